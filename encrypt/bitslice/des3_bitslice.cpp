// Choice of the Triple DES multi-block path and the subkey expansion the
// bitsliced kernels run on.
#include "bitslice/des_bitslice.h"

#include "internal/cpu_features.h"
#include "internal/des_core.h"
#include "internal/wipe.h"

#if defined(__x86_64__) && defined(__LP64__)
#include <emmintrin.h>
#define QXSSO_DES3_BITSLICE 1
#endif

namespace qd = qxsso::detail;

namespace {

qd::CachedChoice des3_chosen;

#if QXSSO_DES3_BITSLICE
// Shortest run worth a (short) bitsliced batch rather than the table
// rounds: measured, a batch of AVX2 costs about as much as 40 blocks of the
// table rounds (and two thirds of a batch of AVX-512, so AVX-512 leaves
// runs of up to 256 blocks to AVX2).
constexpr std::size_t min_sliced = 40;

// The 48 round subkeys in the order the rounds use them, each bit as a word
// of 0 or all ones: EDE runs K1 forward, K2 backward, K3 forward; DED the
// reverse.  Each S-box's six key bits sit at bits 2-7 of a byte of the
// round's even word (S1, S3, S5, S7) or of its odd word rotated right by 4
// (S2, S4, S6, S8), as the table rounds read them.  Shifts, masks and
// compares only: no branch or address depends on the key.
void expand_keys(const std::uint32_t *rk, bool decrypt, std::uint32_t *keys) noexcept
{
    const __m128i low = _mm_setr_epi32(1, 2, 4, 8), high = _mm_setr_epi32(16, 32, 0, 0);
    for (int r = 0; r < 48; ++r) {
        const int stage = r / 16, i = r % 16;
        const int base = decrypt ? 64 - 32 * stage : 32 * stage;
        const bool backward = (stage == 1) != decrypt;
        const int round = backward ? 15 - i : i;
        const std::uint32_t k0 = rk[base + 2 * round];
        const std::uint32_t k1 = qd::rotr32(rk[base + 2 * round + 1], 4);
        for (int g = 0; g < 8; ++g) {
            const std::uint32_t bits = ((g % 2 == 0 ? k0 : k1) >> (8 * (g / 2) + 2)) & 63;
            const __m128i v = _mm_set1_epi32(static_cast<int>(bits));
            std::uint32_t *k = keys + 48 * r + 6 * g;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(k),
                             _mm_cmpeq_epi32(_mm_and_si128(v, low), low));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(k + 4),
                             _mm_cmpeq_epi32(_mm_and_si128(v, high), high));
        }
    }
}
#endif

} // namespace

qd::Des3Path qd::des3_cpu_path() noexcept
{
#if QXSSO_DES3_BITSLICE
    if (cpu_has(cpu_avx512f))
        return Des3Path::avx512;
    return cpu_has(cpu_avx2) ? Des3Path::avx2 : Des3Path::table;
#else
    return Des3Path::table;
#endif
}

qd::Des3Path qd::des3_path() noexcept
{
    return static_cast<Des3Path>(des3_chosen.get(des3_cpu_path));
}

bool qd::des3_force_path(Des3Path path) noexcept
{
    if (static_cast<int>(path) > static_cast<int>(des3_cpu_path()))
        return false;
    des3_chosen.force(static_cast<int>(path));
    return true;
}

namespace {

void run_blocks(const std::uint32_t *rk, const std::uint8_t *in, std::uint8_t *out, std::size_t n,
                bool decrypt) noexcept
{
    std::size_t done = 0;
#if QXSSO_DES3_BITSLICE
    const qd::Des3Path path = qd::des3_path();
    // wide: blocks for the path's own kernel, narrow: a tail for AVX2.
    std::size_t wide = 0, narrow = 0;
    if (path == qd::Des3Path::avx512) {
        const std::size_t tail = n % qd::des3_avx512_batch;
        wide = n - tail;
        if (tail > qd::des3_avx2_batch)
            wide = n;
        else if (tail >= min_sliced)
            narrow = tail;
    } else if (path == qd::Des3Path::avx2) {
        const std::size_t tail = n % qd::des3_avx2_batch;
        narrow = tail >= min_sliced ? n : n - tail;
    }
    if (wide + narrow != 0) {
        struct alignas(64) Scratch {
            unsigned char state[qd::des3_bitslice_state_bytes];
            std::uint32_t keys[qd::des3_bitslice_key_words];
        } s;
        expand_keys(rk, decrypt, s.keys);
        if (wide != 0)
            qd::des3_bitslice_avx512(s.keys, in, out, wide, s.state);
        if (narrow != 0)
            qd::des3_bitslice_avx2(s.keys, in + 8 * wide, out + 8 * wide, narrow, s.state);
        qd::wipe(&s, sizeof s);
    }
    done = wide + narrow;
#endif
    if (decrypt)
        qd::des3_decrypt_blocks(rk, in + 8 * done, out + 8 * done, n - done);
    else
        qd::des3_encrypt_blocks(rk, in + 8 * done, out + 8 * done, n - done);
}

} // namespace

void qd::des3_bulk_encrypt(const std::uint32_t *rk, const std::uint8_t *in, std::uint8_t *out,
                           std::size_t n) noexcept
{
    run_blocks(rk, in, out, n, false);
}

void qd::des3_bulk_decrypt(const std::uint32_t *rk, const std::uint8_t *in, std::uint8_t *out,
                           std::size_t n) noexcept
{
    run_blocks(rk, in, out, n, true);
}
