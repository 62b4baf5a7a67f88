// The HMAC-SHA1 key of a ring key: Km = SHA-1("qxsso-mac-v1" || the 24 key
// bytes), kept as the digest states after Km ^ ipad and Km ^ opad, so that
// each MAC starts from them instead of hashing the pads again.
#include "internal/hmac_sha1.h"
#include "keyring/keyring.h"

#include "internal/wipe.h"

#include <cstdint>

namespace qxsso::detail {

void prepare_mac(ring_key &k) noexcept
{
    static constexpr char label[] = "qxsso-mac-v1";
    SHA1_ALG_INFO ctx;
    SHA1_Init(&ctx);
    SHA1_Update(&ctx, reinterpret_cast<const std::uint8_t *>(label), sizeof label - 1);
    SHA1_Update(&ctx, k.key.bytes, sizeof k.key.bytes);
    std::uint8_t km[sha1_digest_size];
    SHA1_Final(&ctx, km);
    hmac_sha1_key(km, sizeof km, k.mac_inner, k.mac_outer);
    wipe(&ctx, sizeof ctx);
    wipe(km, sizeof km);
}

} // namespace qxsso::detail
