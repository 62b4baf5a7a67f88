// The bitsliced Triple DES kernel on AVX2: 256 blocks per batch, the S-boxes
// as and/or/xor/andnot circuits.  Compiled with -mavx2; reached only after
// the dispatcher has seen AVX2 in CPUID and the YMM state enabled in XCR0.
#include <immintrin.h>

#include "bitslice/des_bitslice.h"
#include "bitslice/des_bitslice_kernel.h"

namespace {

struct Avx2 {
    using V = __m256i;
    static constexpr bool ternary = false;
    static V and_(V a, V b) noexcept { return _mm256_and_si256(a, b); }
    static V or_(V a, V b) noexcept { return _mm256_or_si256(a, b); }
    static V xor_(V a, V b) noexcept { return _mm256_xor_si256(a, b); }
    static V andn(V a, V b) noexcept { return _mm256_andnot_si256(a, b); }
    static V not_(V a) noexcept { return _mm256_xor_si256(a, _mm256_set1_epi64x(-1)); }
    template <int D>
    static V shr(V a) noexcept
    {
        return _mm256_srli_epi64(a, D);
    }
    template <int D>
    static V shl(V a) noexcept
    {
        return _mm256_slli_epi64(a, D);
    }
    static V splat64(std::uint64_t m) noexcept
    {
        return _mm256_set1_epi64x(static_cast<long long>(m));
    }
    static V splat32(const std::uint32_t *p) noexcept
    {
        return _mm256_set1_epi32(static_cast<int>(*p));
    }
    // Lanes below `lanes` set; the length is public, so this is no secret branch.
    static V lane_mask(int lanes) noexcept
    {
        return _mm256_cmpgt_epi64(_mm256_set1_epi64x(lanes), _mm256_setr_epi64x(0, 1, 2, 3));
    }
    static V load(const std::uint8_t *p, int lanes) noexcept
    {
        if (lanes == 4)
            return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        if (lanes == 0)
            return _mm256_setzero_si256();
        return _mm256_maskload_epi64(reinterpret_cast<const long long *>(p), lane_mask(lanes));
    }
    static void store(std::uint8_t *p, V v, int lanes) noexcept
    {
        if (lanes == 4)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
        else
            _mm256_maskstore_epi64(reinterpret_cast<long long *>(p), lane_mask(lanes), v);
    }
};

using Kernel = qxsso::detail::bitslice::Kernel<Avx2>;
static_assert(Kernel::batch == qxsso::detail::des3_avx2_batch);
static_assert(Kernel::state_bytes <= qxsso::detail::des3_bitslice_state_bytes);

} // namespace

void qxsso::detail::des3_bitslice_avx2(const std::uint32_t *keys, const std::uint8_t *in,
                                       std::uint8_t *out, std::size_t n, void *state) noexcept
{
    Kernel::blocks(keys, in, out, n, state);
}
