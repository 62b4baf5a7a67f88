// HMAC-SHA1 (RFC 2104) over the library's SHA-1.  The key is turned once
// into the two SHA-1 states after the inner and outer pad blocks; each MAC
// then starts from copies of them.
#pragma once

#include "sha1.h"

#include "wipe.h"

#include <cstddef>
#include <cstdint>

namespace qxsso::detail {

inline constexpr std::size_t sha1_block_size = 64;
inline constexpr std::size_t sha1_digest_size = 20;

// SHA1_Update counts its length in 32 bits.
inline void sha1_update(SHA1_ALG_INFO &ctx, const std::uint8_t *p, std::size_t n) noexcept
{
    constexpr std::size_t piece = std::size_t{1} << 30;
    for (; n > piece; n -= piece, p += piece)
        SHA1_Update(&ctx, p, static_cast<std::uint32_t>(piece));
    SHA1_Update(&ctx, p, static_cast<std::uint32_t>(n));
}

// The inner and outer states of HMAC-SHA1 under key; a key longer than a
// block is hashed first, as RFC 2104 says.
inline void hmac_sha1_key(const std::uint8_t *key, std::size_t key_len, SHA1_ALG_INFO &inner,
                          SHA1_ALG_INFO &outer) noexcept
{
    std::uint8_t block[sha1_block_size] = {};
    if (key_len > sha1_block_size) {
        SHA1_ALG_INFO ctx;
        SHA1_Init(&ctx);
        sha1_update(ctx, key, key_len);
        SHA1_Final(&ctx, block);
        wipe(&ctx, sizeof ctx);
    } else {
        for (std::size_t i = 0; i < key_len; ++i)
            block[i] = key[i];
    }
    for (auto &b : block)
        b ^= 0x36;
    SHA1_Init(&inner);
    SHA1_Update(&inner, block, sha1_block_size);
    // 0x36 ^ 0x5c turns the inner pad into the outer one.
    for (auto &b : block)
        b ^= 0x36 ^ 0x5c;
    SHA1_Init(&outer);
    SHA1_Update(&outer, block, sha1_block_size);
    wipe(block, sizeof block);
}

// The MAC of message from the states hmac_sha1_key made; mac needs 20 bytes.
inline void hmac_sha1(const SHA1_ALG_INFO &inner, const SHA1_ALG_INFO &outer,
                      const std::uint8_t *message, std::size_t len, std::uint8_t *mac) noexcept
{
    SHA1_ALG_INFO ctx = inner;
    sha1_update(ctx, message, len);
    std::uint8_t digest[sha1_digest_size];
    SHA1_Final(&ctx, digest);
    ctx = outer;
    SHA1_Update(&ctx, digest, sizeof digest);
    SHA1_Final(&ctx, mac);
    wipe(&ctx, sizeof ctx);
    wipe(digest, sizeof digest);
}

// Whether two MACs are equal, in time that depends only on their length.
inline bool equal_macs(const std::uint8_t *a, const std::uint8_t *b, std::size_t n) noexcept
{
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < n; ++i)
        diff |= a[i] ^ b[i];
    // Keeps the compiler from ending the loop at the first difference.
    __asm__ __volatile__("" : "+r"(diff));
    return diff == 0;
}

} // namespace qxsso::detail
