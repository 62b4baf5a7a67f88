// The SHA-1 compression function (FIPS 180-1): the 80 steps every scalar
// form shares, the portable transform and the x86 SHA extensions (the forms
// with a vector schedule are in sha1_simd.h).  Each takes a run of whole
// 64-byte blocks at any address and updates the five chaining words H0..H4
// in place.
#pragma once

#include "internal/bytes.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#define QXSSO_SHA1_X86 1
#include <immintrin.h>
#endif

namespace qxsso::detail {

// The standard's step functions, one per group of 20 steps: Ch, Parity, Maj, Parity.
template <int Group>
[[gnu::always_inline]] constexpr std::uint32_t sha1_f(std::uint32_t b, std::uint32_t c,
                                                      std::uint32_t d) noexcept
{
    if constexpr (Group == 0)
        return d ^ (b & (c ^ d));
    else if constexpr (Group == 2)
        return (b & c) | (d & (b | c));
    else
        return b ^ c ^ d;
}

// Step T, given W[T] + K already summed.  Instead of shifting A..E along
// after every step, the five words stay put and their roles turn: at step T,
// A is s[(0 - T) mod 5], B is s[(1 - T) mod 5] and so on; the new A goes into
// E's slot.  After 80 steps the roles are back where they began.  The new A
// waits on the previous one only through ROTL5(A): that sum comes last.
template <std::size_t T>
[[gnu::always_inline]] inline void sha1_step(std::uint32_t (&s)[5], std::uint32_t wk) noexcept
{
    constexpr std::size_t a = (5 - T % 5) % 5;
    constexpr std::size_t b = (a + 1) % 5, c = (a + 2) % 5, d = (a + 3) % 5, e = (a + 4) % 5;
    s[e] += wk + sha1_f<T / 20>(s[b], s[c], s[d]);
    s[e] += rotl32(s[a], 5);
    s[b] = rotl32(s[b], 30);
}

// No work beside the steps.
struct sha1_no_side_work {
    template <std::size_t T>
    [[gnu::always_inline]] void operator()(std::integral_constant<std::size_t, T>) const noexcept
    {
    }
};

// The 80 steps, unrolled.  wk(T) gives W[T] + K for step T; it is called with
// constants only, so its indexing folds away.  side(T) after step T may do
// unrelated work (the next block's schedule) to fill the gaps between steps.
template <typename WordsPlusConstants, typename SideWork, std::size_t... T>
[[gnu::always_inline]] inline void sha1_steps(std::uint32_t (&s)[5], const WordsPlusConstants &wk,
                                              const SideWork &side,
                                              std::index_sequence<T...>) noexcept
{
    ((sha1_step<T>(s, wk(T)), side(std::integral_constant<std::size_t, T>{})), ...);
}

template <typename WordsPlusConstants, typename SideWork = sha1_no_side_work>
[[gnu::always_inline]] inline void sha1_rounds(std::uint32_t *h, const WordsPlusConstants &wk,
                                               const SideWork &side = {}) noexcept
{
    std::uint32_t s[5] = {h[0], h[1], h[2], h[3], h[4]};
    sha1_steps(s, wk, side, std::make_index_sequence<80>{});
    for (std::size_t i = 0; i < 5; ++i)
        h[i] += s[i];
}

// The constant of each group of 20 steps.
inline constexpr std::uint32_t sha1_k[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};

// Words 16..79 of the message schedule, unrolled: as a loop, GCC turns
// it into two-word vector steps whose 8-byte loads straddle the 4-byte stores
// just made and stall on them.
template <std::size_t... J>
[[gnu::always_inline]] inline void sha1_expand(std::uint32_t (&w)[80],
                                               std::index_sequence<J...>) noexcept
{
    // SHA-1's one-bit rotation, missing from the withdrawn SHA-0.
    ((w[16 + J] = rotl32(w[13 + J] ^ w[8 + J] ^ w[2 + J] ^ w[J], 1)), ...);
}

// One block Y (16 big-endian words) into DigestValue.  The whole message
// schedule first, then the 80 steps.
inline void SHA1_Transform(const std::uint8_t *Y, std::uint32_t *DigestValue) noexcept
{
    std::uint32_t w[80];
    for (std::size_t t = 0; t < 16; ++t)
        w[t] = load_be32(Y + 4 * t);
    sha1_expand(w, std::make_index_sequence<64>{});
    struct {
        const std::uint32_t (&w)[80];
        [[gnu::always_inline]] std::uint32_t operator()(std::size_t t) const noexcept
        {
            return w[t] + sha1_k[t / 20];
        }
    } const wk{w};
    sha1_rounds(DigestValue, wk);
}

inline void sha1_blocks_portable(std::uint32_t *h, const std::uint8_t *p,
                                 std::size_t blocks) noexcept
{
    for (; blocks != 0; --blocks, p += 64)
        SHA1_Transform(p, h);
}

#ifdef QXSSO_SHA1_X86

// SHA1RNDS4 wants its selector as an immediate, and the x86 builds hand the
// helpers the same target so that they inline into the block loop.
#define QXSSO_SHA_NI [[gnu::target("sha,sse4.1")]]

// Four steps 4J..4J+3.  e holds E plus the four schedule words.  Afterwards
// message vector J+1 is made (SHA1MSG1, XOR, SHA1MSG2 compute
// W[t-16] ^ W[t-14], ^ W[t-8], ^ W[t-3] and the rotation) and the E of the next
// four steps is folded into it: SHA1NEXTE takes A from before these steps,
// rotated by 30.  m[j % 4] holds words 4j..4j+3, the first one in the top lane.
template <int J>
QXSSO_SHA_NI [[gnu::always_inline]] inline void sha1_ni_quad(__m128i &abcd, __m128i &e,
                                                             __m128i (&m)[4], __m128i e_in) noexcept
{
    const __m128i a_before = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e, J / 5);
    if constexpr (J < 19) {
        __m128i &next = m[(J + 1) % 4];
        if constexpr (J + 1 >= 4)
            next = _mm_sha1msg2_epu32(
                _mm_xor_si128(_mm_sha1msg1_epu32(next, m[(J + 2) % 4]), m[(J + 3) % 4]), m[J % 4]);
        e = _mm_sha1nexte_epu32(a_before, next);
    } else {
        e = _mm_sha1nexte_epu32(a_before, e_in); // final E plus its starting value
    }
}

template <std::size_t... J>
QXSSO_SHA_NI [[gnu::always_inline]] inline void sha1_ni_rounds(__m128i &abcd, __m128i &e,
                                                               __m128i (&m)[4], __m128i e_in,
                                                               std::index_sequence<J...>) noexcept
{
    (sha1_ni_quad<static_cast<int>(J)>(abcd, e, m, e_in), ...);
}

// The whole run of blocks stays in registers; only the ends touch h.
#if defined(__i386__)
[[gnu::force_align_arg_pointer]] // 32-bit callers may not keep the stack 16-aligned
#endif
QXSSO_SHA_NI inline void
sha1_blocks_sha_ni(std::uint32_t *h, const std::uint8_t *p, std::size_t blocks) noexcept
{
    // Reverses all 16 bytes: four big-endian words with the first in the top lane.
    const __m128i order = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    // A in the top lane, D in the bottom; E alone in the top lane.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);

    for (; blocks != 0; --blocks, p += 64) {
        const __m128i abcd_in = abcd, e_in = e0;
        __m128i m[4];
        for (int i = 0; i < 4; ++i)
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i)),
                                    order);
        __m128i e = _mm_add_epi32(e0, m[0]);
        sha1_ni_rounds(abcd, e, m, e_in, std::make_index_sequence<20>{});
        abcd = _mm_add_epi32(abcd, abcd_in);
        e0 = e;
    }

    _mm_storeu_si128(reinterpret_cast<__m128i *>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}

#undef QXSSO_SHA_NI

#endif

} // namespace qxsso::detail
