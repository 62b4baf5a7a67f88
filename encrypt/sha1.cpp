// SHA-1 (FIPS 180-1) streaming over SHA1_ALG_INFO.
#include "sha1.h"

#include "internal/bytes.h"
#include "internal/sha1_engines.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using qxsso::detail::store_be32;

// Which compression function this CPU gets: 0 until the first block asks,
// then 1 + its sha1_engine.  Racing first calls all store the same answer, so
// relaxed order is enough; constant initialisation keeps it free of a guard
// variable.
std::atomic<int> sha1_choice{0};

void compress(std::uint32_t *h, const std::uint8_t *p, std::size_t blocks) noexcept
{
    using qxsso::detail::sha1_engine;
    int choice = sha1_choice.load(std::memory_order_relaxed);
    if (choice == 0) {
        choice = 1 + static_cast<int>(qxsso::detail::sha1_best_engine());
        sha1_choice.store(choice, std::memory_order_relaxed);
    }
    qxsso::detail::sha1_blocks(static_cast<sha1_engine>(choice - 1), h, p, blocks);
}

} // namespace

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
