// SHA-1 compression with the message schedule in vector registers and the 80
// steps in scalar ones: SSSE3 for one block at a time, AVX2 (with BMI1/BMI2
// for the steps) for two blocks side by side, one per 128-bit lane.  The
// schedule words go to the stack with K already added, each step adds its
// word from there, and the next blocks' schedule is made between the steps of
// the current ones, where the scalar steps leave the vector units idle.
#pragma once

#include "internal/sha1_transform.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

#ifdef QXSSO_SHA1_X86

namespace qxsso::detail {

// The vector operations, one set per instruction set.  Each vector holds
// four schedule words per block, the first in the lowest lane.  The members
// carry their target but are not forced inline, as that would need the same
// target on the shared code that calls them; the entry points are flattened
// instead, which inlines them all.  Vectors pass by reference: by value they
// would cross code built without the target, with another calling convention.

#define QXSSO_SSSE3 [[gnu::target("ssse3")]]
#define QXSSO_AVX2 [[gnu::target("avx2,bmi,bmi2")]]

struct sha1_vec_ssse3 {
    using vec = __m128i;
    static constexpr std::size_t blocks = 1;

    // Words 4j..4j+3 of the block at p (q is for the two-block form).
    QXSSO_SSSE3 static void load(vec &r, const std::uint8_t *p, const std::uint8_t *,
                                 int j) noexcept
    {
        const __m128i order = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
        r = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * j)), order);
    }
    QXSSO_SSSE3 static void exor(vec &r, const vec &a, const vec &b) noexcept
    {
        r = _mm_xor_si128(a, b);
    }
    QXSSO_SSSE3 static void exor(vec &r, const vec &a, const vec &b, const vec &c,
                                 const vec &d) noexcept
    {
        r = _mm_xor_si128(_mm_xor_si128(a, b), _mm_xor_si128(c, d));
    }
    // Words 2, 3 of lo and 0, 1 of hi.
    QXSSO_SSSE3 static void middle(vec &r, const vec &hi, const vec &lo) noexcept
    {
        r = _mm_alignr_epi8(hi, lo, 8);
    }
    QXSSO_SSSE3 static void down_one(vec &r, const vec &x) noexcept { r = _mm_srli_si128(x, 4); }
    QXSSO_SSSE3 static void first_to_last(vec &r, const vec &x) noexcept
    {
        r = _mm_slli_si128(x, 12);
    }
    template <int N>
    QXSSO_SSSE3 static void rotl(vec &r, const vec &x) noexcept
    {
        r = _mm_or_si128(_mm_slli_epi32(x, N), _mm_srli_epi32(x, 32 - N));
    }
    QXSSO_SSSE3 static void store_plus(std::uint32_t *wk, const vec &x, std::uint32_t k) noexcept
    {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(wk),
                         _mm_add_epi32(x, _mm_set1_epi32(static_cast<int>(k))));
    }
};

// Block p in the low 128-bit lane, block q in the high one.  AVX2's byte
// shifts and PALIGNR work within each 128-bit lane, so the blocks stay apart.
struct sha1_vec_avx2 {
    using vec = __m256i;
    static constexpr std::size_t blocks = 2;

    QXSSO_AVX2 static void load(vec &r, const std::uint8_t *p, const std::uint8_t *q,
                                int j) noexcept
    {
        const __m256i order = _mm256_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL,
                                                0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
        r = _mm256_shuffle_epi8(_mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(q + 16 * j),
                                                    reinterpret_cast<const __m128i *>(p + 16 * j)),
                                order);
    }
    QXSSO_AVX2 static void exor(vec &r, const vec &a, const vec &b) noexcept
    {
        r = _mm256_xor_si256(a, b);
    }
    QXSSO_AVX2 static void exor(vec &r, const vec &a, const vec &b, const vec &c,
                                const vec &d) noexcept
    {
        r = _mm256_xor_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d));
    }
    QXSSO_AVX2 static void middle(vec &r, const vec &hi, const vec &lo) noexcept
    {
        r = _mm256_alignr_epi8(hi, lo, 8);
    }
    QXSSO_AVX2 static void down_one(vec &r, const vec &x) noexcept { r = _mm256_srli_si256(x, 4); }
    QXSSO_AVX2 static void first_to_last(vec &r, const vec &x) noexcept
    {
        r = _mm256_slli_si256(x, 12);
    }
    template <int N>
    QXSSO_AVX2 static void rotl(vec &r, const vec &x) noexcept
    {
        r = _mm256_or_si256(_mm256_slli_epi32(x, N), _mm256_srli_epi32(x, 32 - N));
    }
    QXSSO_AVX2 static void store_plus(std::uint32_t *wk, const vec &x, std::uint32_t k) noexcept
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(wk),
                            _mm256_add_epi32(x, _mm256_set1_epi32(static_cast<int>(k))));
    }
};

// Schedule vector J (W[4J..4J+3] of each block) into w[J], and with K added
// into wk, where the words of vector J sit at wk[4 * blocks * J], one block
// after the other.  W[16..31] follow the standard's recurrence, whose W[t-3]
// term makes the fourth word of a vector depend on the first: it is computed
// without that term, then mended by XORing in ROTL1 of the first new word.
// From W[32] on, the equivalent W[t] = ROTL2(W[t-6] ^ W[t-16] ^ W[t-28] ^
// W[t-32]) has no such term, so whole vectors follow from earlier ones.
template <typename V, int J>
[[gnu::always_inline]] inline void sha1_schedule(typename V::vec (&w)[20], std::uint32_t *wk,
                                                 const std::uint8_t *p,
                                                 const std::uint8_t *q) noexcept
{
    typename V::vec x, y;
    if constexpr (J < 4) {
        V::load(w[J], p, q, J);
    } else if constexpr (J < 8) {
        V::middle(x, w[J - 3], w[J - 4]);
        V::down_one(y, w[J - 1]);
        V::exor(x, w[J - 4], x, w[J - 2], y);
        V::first_to_last(y, x);
        V::template rotl<2>(y, y);
        V::template rotl<1>(x, x);
        V::exor(w[J], x, y);
    } else {
        V::middle(x, w[J - 1], w[J - 2]);
        V::exor(x, x, w[J - 4], w[J - 7], w[J - 8]);
        V::template rotl<2>(w[J], x);
    }
    V::store_plus(wk + 4 * V::blocks * J, w[J], sha1_k[J / 5]);
}

template <typename V, std::size_t... J>
[[gnu::always_inline]] inline void sha1_schedule_all(typename V::vec (&w)[20], std::uint32_t *wk,
                                                     const std::uint8_t *p, const std::uint8_t *q,
                                                     std::index_sequence<J...>) noexcept
{
    (sha1_schedule<V, static_cast<int>(J)>(w, wk, p, q), ...);
}

// The steps of block Lane of a group read its words of each schedule vector.
template <std::size_t Blocks, std::size_t Lane>
struct sha1_group_words {
    const std::uint32_t *wk;
    [[gnu::always_inline]] std::uint32_t operator()(std::size_t t) const noexcept
    {
        return wk[t / 4 * 4 * Blocks + 4 * Lane + t % 4];
    }
};

// While block Lane of a group takes its 80 steps, the 20 vectors of the next
// group's schedule are made, one after every 4 * Blocks steps.
template <typename V, std::size_t Lane>
struct sha1_next_schedule {
    typename V::vec (&w)[20];
    std::uint32_t *wk;
    const std::uint8_t *p, *q;

    template <std::size_t T>
    [[gnu::always_inline]] void operator()(std::integral_constant<std::size_t, T>) const noexcept
    {
        constexpr std::size_t every = 4 * V::blocks, at = Lane * 80 + T;
        if constexpr (at % every == every - 1)
            sha1_schedule<V, static_cast<int>(at / every)>(w, wk, p, q);
    }
};

template <typename V, std::size_t Lane>
[[gnu::always_inline]] inline void sha1_group_lane(std::uint32_t *h, const std::uint32_t *wk,
                                                   const sha1_next_schedule<V, Lane> &next) noexcept
{
    sha1_rounds(h, sha1_group_words<V::blocks, Lane>{wk}, next);
}

// Groups of V::blocks blocks; a short last group repeats its first block in
// the lanes it lacks and takes steps for the real ones only.
template <typename V>
[[gnu::always_inline]] inline void sha1_blocks_simd(std::uint32_t *h, const std::uint8_t *p,
                                                    std::size_t blocks) noexcept
{
    constexpr std::size_t n = V::blocks;
    static_assert(n == 1 || n == 2);
    if (blocks == 0)
        return;
    alignas(32) std::uint32_t wk[2][80 * n];
    typename V::vec w[20];
    auto second = [](const std::uint8_t *g, std::size_t left) { return left >= 2 ? g + 64 : g; };
    sha1_schedule_all<V>(w, wk[0], p, second(p, blocks), std::make_index_sequence<20>{});

    for (std::size_t cur = 0;; cur ^= 1, p += 64 * n) {
        const std::size_t here = blocks < n ? blocks : n;
        blocks -= here;
        // With no group after this one, the side work schedules this one again.
        const std::uint8_t *const np = blocks != 0 ? p + 64 * n : p;
        const std::uint8_t *const nq = second(np, blocks != 0 ? blocks : here);
        sha1_group_lane<V, 0>(h, wk[cur], {w, wk[cur ^ 1], np, nq});
        if constexpr (n == 2) {
            if (here == 2)
                sha1_group_lane<V, 1>(h, wk[cur], {w, wk[cur ^ 1], np, nq});
        }
        if (blocks == 0)
            return;
    }
}

#if defined(__i386__)
#define QXSSO_SHA1_ALIGN_STACK [[gnu::force_align_arg_pointer]] // 32-bit callers keep 4 bytes
#else
#define QXSSO_SHA1_ALIGN_STACK
#endif

QXSSO_SHA1_ALIGN_STACK QXSSO_SSSE3 [[gnu::flatten]] inline void
sha1_blocks_ssse3(std::uint32_t *h, const std::uint8_t *p, std::size_t blocks) noexcept
{
    sha1_blocks_simd<sha1_vec_ssse3>(h, p, blocks);
}

QXSSO_SHA1_ALIGN_STACK QXSSO_AVX2 [[gnu::flatten]] inline void
sha1_blocks_avx2(std::uint32_t *h, const std::uint8_t *p, std::size_t blocks) noexcept
{
    sha1_blocks_simd<sha1_vec_avx2>(h, p, blocks);
}

#undef QXSSO_SHA1_ALIGN_STACK
#undef QXSSO_AVX2
#undef QXSSO_SSSE3

} // namespace qxsso::detail

#endif
