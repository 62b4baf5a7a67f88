// The bitsliced Triple DES batch, written once over a vector type: each bit
// of a block lives in its own vector ("plane"), one block per vector bit, so
// the S-boxes become gate circuits over whole planes, and IP, E, P and FP
// become the choice of which plane to read or write.  No table is indexed
// by key or data: the path is constant-time by construction.
//
// Included only by the files compiled for one instruction set; everything it
// instantiates takes that file's Ops type (internal linkage), so no inline
// function compiled for a wider instruction set can leak to other callers.
//
// Ops provides, with V its vector of 64-bit lanes:
//   the gates of des_sbox_circuits.h, ternary (whether it has tern<>),
//   load(p, lanes) / store(p, v, lanes): the first `lanes` lanes, the rest zero / untouched,
//   shr<d> / shl<d>: shifts of each 64-bit lane, splat64(m), splat32(p): *p in every word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "des_sbox_circuits.h"
#include "internal/des_tables.h"

namespace qxsso::detail::bitslice {
namespace { // internal linkage: see above

// Bit of a block read as a little-endian 64-bit word that holds standard bit n (1..64).
constexpr int block_bit(int n) { return 8 * ((n - 1) / 8) + 7 - (n - 1) % 8; }

// IP: bit i (1..64) of the permuted block is input bit ip(i).
constexpr int ip(int i)
{
    const int row = (i - 1) / 8, col = (i - 1) % 8;
    return (row < 4 ? 58 + 2 * row : 57 + 2 * (row - 4)) - 8 * col;
}

// E: S-box g's (0-based) input bit m (0-based) is bit e(g, m) (1..32) of R.
constexpr int e(int g, int m) { return (4 * g + m + 31) % 32 + 1; }

static_assert(ip(1) == 58 && ip(8) == 2 && ip(25) == 64 && ip(33) == 57 && ip(64) == 7);
static_assert(e(0, 0) == 32 && e(0, 5) == 5 && e(1, 0) == 4 && e(7, 5) == 1);

// The fixed permutations as plane numbers, all resolved at compile time.
struct Planes {
    int ip[64];  // word plane of IP output bit i + 1
    int e[8][6]; // half-block plane feeding S-box g's input bit m
    int p[32];   // half-block plane that P sends S-box output bit b + 1 to
};

constexpr Planes make_planes()
{
    Planes t{};
    for (int i = 0; i < 64; ++i)
        t.ip[i] = block_bit(ip(i + 1));
    for (int g = 0; g < 8; ++g)
        for (int m = 0; m < 6; ++m)
            t.e[g][m] = e(g, m) - 1;
    for (int b = 0; b < 32; ++b)
        t.p[b] = p_position(b + 1) - 1;
    return t;
}

constexpr Planes kPlanes = make_planes();

constexpr std::uint64_t kTransposeMask[6] = {0x00000000ffffffffull, 0x0000ffff0000ffffull,
                                             0x00ff00ff00ff00ffull, 0x0f0f0f0f0f0f0f0full,
                                             0x3333333333333333ull, 0x5555555555555555ull};

template <typename Ops>
struct Kernel {
    using V = typename Ops::V;
    static constexpr int lanes = sizeof(V) / 8;
    static constexpr std::size_t batch = 64 * lanes;
    // Planes: 64 for the block words being transposed, 64 for the rounds.
    static constexpr std::size_t state_bytes = 128 * sizeof(V);

    // Row i holds the 64-bit words of blocks lanes * i .. lanes * i + lanes - 1;
    // afterwards word j of row k holds bit k of those blocks, as bits j.
    template <int D>
    [[gnu::always_inline]] static void transpose_step(V *w) noexcept
    {
        constexpr int level = D == 32 ? 0 : D == 16 ? 1 : D == 8 ? 2 : D == 4 ? 3 : D == 2 ? 4 : 5;
        const V m = Ops::splat64(kTransposeMask[level]);
        for (int i = 0; i < 64; ++i) {
            if (i & D)
                continue;
            const V t = Ops::and_(Ops::xor_(Ops::template shr<D>(w[i]), w[i + D]), m);
            w[i + D] = Ops::xor_(w[i + D], t);
            w[i] = Ops::xor_(w[i], Ops::template shl<D>(t));
        }
    }

    static void transpose(V *w) noexcept
    {
        transpose_step<32>(w);
        transpose_step<16>(w);
        transpose_step<8>(w);
        transpose_step<4>(w);
        transpose_step<2>(w);
        transpose_step<1>(w);
    }

    template <int G>
    [[gnu::always_inline]] static void sbox(V x0, V x1, V x2, V x3, V x4, V x5, V &y0, V &y1, V &y2,
                                            V &y3) noexcept
    {
        if constexpr (Ops::ternary)
            des_circuits::tern_sbox<G, Ops>(x0, x1, x2, x3, x4, x5, y0, y1, y2, y3);
        else
            des_circuits::gate_sbox<G, Ops>(x0, x1, x2, x3, x4, x5, y0, y1, y2, y3);
    }

    // target ^= f(source, K) for S-box G: planes 0..31 are bits 1..32 of each half.
    template <int G>
    [[gnu::always_inline]] static void round_box(V *__restrict target, const V *__restrict source,
                                                 const std::uint32_t *key) noexcept
    {
        constexpr const int *in = kPlanes.e[G];
        constexpr const int *out = kPlanes.p + 4 * G;
        const std::uint32_t *k = key + 6 * G;
        sbox<G>(Ops::xor_(source[in[0]], Ops::splat32(k + 0)),
                Ops::xor_(source[in[1]], Ops::splat32(k + 1)),
                Ops::xor_(source[in[2]], Ops::splat32(k + 2)),
                Ops::xor_(source[in[3]], Ops::splat32(k + 3)),
                Ops::xor_(source[in[4]], Ops::splat32(k + 4)),
                Ops::xor_(source[in[5]], Ops::splat32(k + 5)), target[out[0]], target[out[1]],
                target[out[2]], target[out[3]]);
    }

    static void round(V *__restrict target, const V *__restrict source,
                      const std::uint32_t *key) noexcept
    {
        round_box<0>(target, source, key);
        round_box<1>(target, source, key);
        round_box<2>(target, source, key);
        round_box<3>(target, source, key);
        round_box<4>(target, source, key);
        round_box<5>(target, source, key);
        round_box<6>(target, source, key);
        round_box<7>(target, source, key);
    }

    // n (1..batch) blocks from in to out; in == out allowed.  Blocks past n
    // are zero in the planes and never stored.
    static void run(const std::uint32_t *keys, const std::uint8_t *in, std::uint8_t *out,
                    std::size_t n, V *state) noexcept
    {
        V *w = state, *a = state + 64, *b = state + 96;
        for (std::size_t i = 0; i < 64; ++i) {
            const std::size_t first = lanes * i;
            const int have = first >= n ? 0 : n - first >= lanes ? lanes : int(n - first);
            w[i] = Ops::load(in + 8 * first, have);
        }
        transpose(w);
        for (int i = 0; i < 32; ++i) {
            a[i] = w[kPlanes.ip[i]];
            b[i] = w[kPlanes.ip[i + 32]];
        }
        // The stages: A from B first, then alternating; the second stage
        // starts on B (its L is the first stage's R16).
        for (int r = 0; r < 48; ++r) {
            const bool to_b = ((r / 16) == 1) != ((r % 16) % 2 == 1);
            if (to_b)
                round(b, a, keys + 48 * r);
            else
                round(a, b, keys + 48 * r);
        }
        // The output before FP is R16 L16, that is (B, A).
        for (int i = 0; i < 32; ++i) {
            w[kPlanes.ip[i]] = b[i];
            w[kPlanes.ip[i + 32]] = a[i];
        }
        transpose(w);
        for (std::size_t i = 0; i < 64; ++i) {
            const std::size_t first = lanes * i;
            if (first >= n)
                break;
            Ops::store(out + 8 * first, w[i], n - first >= lanes ? lanes : int(n - first));
        }
    }

    // Every block of in, batch blocks at a time (the last batch may be short).
    static void blocks(const std::uint32_t *keys, const std::uint8_t *in, std::uint8_t *out,
                       std::size_t n, void *state) noexcept
    {
        for (; n != 0;) {
            const std::size_t k = n < batch ? n : batch;
            run(keys, in, out, k, static_cast<V *>(state));
            in += 8 * k;
            out += 8 * k;
            n -= k;
        }
    }
};

} // namespace
} // namespace qxsso::detail::bitslice
