// The HMAC-SHA1 key of a ring key (RFC 2104): Km = SHA-1("qxsso-mac-v1" ||
// the 24 key bytes), and the digest states after Km ^ ipad and Km ^ opad, so
// that each MAC starts from them instead of hashing the pads again.
#include "internal/keyring.h"

#include "internal/wipe.h"

#include <cstdint>
#include <cstring>

namespace qxsso::detail {

namespace {

constexpr std::size_t sha1_block = 64;
constexpr std::size_t sha1_digest = 20;

void start_with_pad(SHA1_ALG_INFO &ctx, const std::uint8_t *km, std::uint8_t pad) noexcept
{
    std::uint8_t block[sha1_block];
    std::memset(block, pad, sizeof block);
    for (std::size_t i = 0; i < sha1_digest; ++i)
        block[i] = static_cast<std::uint8_t>(km[i] ^ pad);
    SHA1_Init(&ctx);
    SHA1_Update(&ctx, block, sizeof block);
    wipe(block, sizeof block);
}

} // namespace

void prepare_mac(ring_key &k) noexcept
{
    static constexpr char label[] = "qxsso-mac-v1";
    SHA1_ALG_INFO ctx;
    SHA1_Init(&ctx);
    SHA1_Update(&ctx, reinterpret_cast<const std::uint8_t *>(label), sizeof label - 1);
    SHA1_Update(&ctx, k.key.bytes, sizeof k.key.bytes);
    std::uint8_t km[sha1_digest];
    SHA1_Final(&ctx, km);
    start_with_pad(k.mac_inner, km, 0x36);
    start_with_pad(k.mac_outer, km, 0x5c);
    wipe(&ctx, sizeof ctx);
    wipe(km, sizeof km);
}

} // namespace qxsso::detail
