// SHA-1 (FIPS 180-1) streaming over SHA1_ALG_INFO.
#include "sha1.h"

#include "internal/bytes.h"
#include "internal/sha1_engines.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using qxsso::detail::store_be32;

// Which compression function this CPU gets.
qxsso::detail::CachedChoice sha1_choice;

void compress(std::uint32_t *h, const std::uint8_t *p, std::size_t blocks) noexcept
{
    qxsso::detail::sha1_blocks(qxsso::detail::sha1_engine_in_use(), h, p, blocks);
}

} // namespace

qxsso::detail::sha1_engine qxsso::detail::sha1_engine_in_use() noexcept
{
    return static_cast<sha1_engine>(sha1_choice.get(sha1_best_engine));
}

bool qxsso::detail::sha1_force_engine(sha1_engine e) noexcept
{
    if (!sha1_engine_supported(e))
        return false;
    sha1_choice.force(static_cast<int>(e));
    return true;
}

void qxsso::detail::sha1_run_engine(sha1_engine e, std::uint32_t *h, const std::uint8_t *p,
                                    std::size_t blocks) noexcept
{
    sha1_blocks(e, h, p, blocks);
}

extern "C" {

void SHA1_Init(SHA1_ALG_INFO *AlgInfo)
{
    AlgInfo->ChainVar[0] = 0x67452301;
    AlgInfo->ChainVar[1] = 0xEFCDAB89;
    AlgInfo->ChainVar[2] = 0x98BADCFE;
    AlgInfo->ChainVar[3] = 0x10325476;
    AlgInfo->ChainVar[4] = 0xC3D2E1F0;
    AlgInfo->Count[0] = 0;
    AlgInfo->Count[1] = 0;
}

void SHA1_Update(SHA1_ALG_INFO *AlgInfo, const std::uint8_t *Message, std::uint32_t MessageLen)
{
    if (MessageLen == 0)
        return; // nothing to count, and Message may be null

    const std::uint32_t waiting = (AlgInfo->Count[0] >> 3) & 63;

    // 64-bit bit count: the carry out of the low word, and the top three bits
    // of the length that the multiplication by 8 pushes out of it.
    const std::uint32_t low = AlgInfo->Count[0] + (MessageLen << 3);
    if (low < AlgInfo->Count[0])
        ++AlgInfo->Count[1];
    AlgInfo->Count[1] += MessageLen >> 29;
    AlgInfo->Count[0] = low;

    if (waiting != 0) {
        const std::uint32_t room = 64 - waiting;
        if (MessageLen < room) {
            std::memcpy(AlgInfo->Buffer + waiting, Message, MessageLen);
            return;
        }
        std::memcpy(AlgInfo->Buffer + waiting, Message, room);
        compress(AlgInfo->ChainVar, AlgInfo->Buffer, 1);
        Message += room;
        MessageLen -= room;
    }

    // Whole blocks straight from the caller's memory: the transforms load
    // bytewise, so any address will do.
    const std::size_t blocks = MessageLen / 64;
    if (blocks != 0) {
        compress(AlgInfo->ChainVar, Message, blocks);
        Message += blocks * 64;
        MessageLen -= static_cast<std::uint32_t>(blocks * 64);
    }
    if (MessageLen != 0)
        std::memcpy(AlgInfo->Buffer, Message, MessageLen);
}

void SHA1_Final(SHA1_ALG_INFO *AlgInfo, std::uint8_t *Digest)
{
    std::uint8_t *const buf = AlgInfo->Buffer;
    std::uint32_t used = (AlgInfo->Count[0] >> 3) & 63;
    buf[used++] = 0x80;

    // The 64-bit length takes bytes 56..63.  After 56 to 63 waiting bytes and
    // the 0x80 it no longer fits, and an extra block carries it.
    if (used > 56) {
        std::memset(buf + used, 0, 64 - used);
        compress(AlgInfo->ChainVar, buf, 1);
        std::memset(buf, 0, 56);
    } else {
        std::memset(buf + used, 0, 56 - used);
    }
    store_be32(buf + 56, AlgInfo->Count[1]);
    store_be32(buf + 60, AlgInfo->Count[0]);
    compress(AlgInfo->ChainVar, buf, 1);

    for (std::size_t i = 0; i < 5; ++i)
        store_be32(Digest + 4 * i, AlgInfo->ChainVar[i]);
}

} // extern "C"
