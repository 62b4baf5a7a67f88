// The bitsliced Triple DES kernel on AVX-512: 512 blocks per batch, the
// S-boxes as circuits of three-input gates (vpternlogq).  Compiled with
// -mavx512f; reached only after the dispatcher has seen AVX-512 F in CPUID
// and the ZMM and opmask state enabled in XCR0.
#include <immintrin.h>

#include "bitslice/des_bitslice.h"
#include "bitslice/des_bitslice_kernel.h"

namespace {

// Shifts through the vector extension: g++ 12's _mm512_s{l,r}li_epi64 pass an
// undefined vector that trips -Wmaybe-uninitialized.
typedef unsigned long long U64x8 __attribute__((vector_size(64)));

struct Avx512 {
    using V = __m512i;
    static constexpr bool ternary = true;
    static V and_(V a, V b) noexcept { return _mm512_and_si512(a, b); }
    static V or_(V a, V b) noexcept { return _mm512_or_si512(a, b); }
    static V xor_(V a, V b) noexcept { return _mm512_xor_si512(a, b); }
    static V andn(V a, V b) noexcept { return _mm512_andnot_si512(a, b); }
    static V not_(V a) noexcept { return _mm512_ternarylogic_epi64(a, a, a, 0x55); }
    template <int Imm>
    static V tern(V a, V b, V c) noexcept
    {
        return _mm512_ternarylogic_epi64(a, b, c, Imm);
    }
    template <int D>
    static V shr(V a) noexcept
    {
        return reinterpret_cast<V>(reinterpret_cast<U64x8>(a) >> D);
    }
    template <int D>
    static V shl(V a) noexcept
    {
        return reinterpret_cast<V>(reinterpret_cast<U64x8>(a) << D);
    }
    static V splat64(std::uint64_t m) noexcept
    {
        return _mm512_set1_epi64(static_cast<long long>(m));
    }
    static V splat32(const std::uint32_t *p) noexcept
    {
        return _mm512_set1_epi32(static_cast<int>(*p));
    }
    // The length is public, so the mask is no secret.
    static __mmask8 lane_mask(int lanes) noexcept
    {
        return static_cast<__mmask8>((1u << lanes) - 1);
    }
    static V load(const std::uint8_t *p, int lanes) noexcept
    {
        if (lanes == 8)
            return _mm512_loadu_si512(p);
        return _mm512_maskz_loadu_epi64(lane_mask(lanes), p);
    }
    static void store(std::uint8_t *p, V v, int lanes) noexcept
    {
        if (lanes == 8)
            _mm512_storeu_si512(p, v);
        else
            _mm512_mask_storeu_epi64(p, lane_mask(lanes), v);
    }
};

using Kernel = qxsso::detail::bitslice::Kernel<Avx512>;
static_assert(Kernel::batch == qxsso::detail::des3_avx512_batch);
static_assert(Kernel::state_bytes <= qxsso::detail::des3_bitslice_state_bytes);

} // namespace

void qxsso::detail::des3_bitslice_avx512(const std::uint32_t *keys, const std::uint8_t *in,
                                         std::uint8_t *out, std::size_t n, void *state) noexcept
{
    Kernel::blocks(keys, in, out, n, state);
}
