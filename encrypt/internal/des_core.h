// DES building blocks shared by the block functions and the mode engine:
// the initial and final permutations, the round function and 16- or
// 48-round runs over one or several independent blocks ("lanes").
//
// Between IP and FP a block is a pair of half-block words (l, r) in the
// rounds' layout (standard bit n at word bit (n + 2) mod 32).  The rounds
// never exchange l and r; a DES stage that follows another one instead runs
// with the two words' roles swapped.
//
// Entry points (all inline, namespace qxsso::detail):
//   des_load_ip / des_fp_store       load + IP, FP + store of one block
//   des_rounds<Decrypt>(rk, l, r)    16 rounds on uint32_t l[N], r[N]
//   des3_rounds<Decrypt>(rk, l, r)   48 rounds (EDE / DED), one IP, one FP
//   des{,3}_{en,de}crypt_blocks(rk, in, out, nblocks)   ECB, in == out allowed
// N = 1 is the latency path (the block functions, CBC encryption, OFB, CFB
// encryption), N > 1 interleaves independent blocks (ECB, CBC and CFB
// decryption).  The four multi-block functions are the one place per cipher
// and direction where the modes hand over runs of independent blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "bytes.h"
#include "des_tables.h"
#include "wipe.h"

namespace qxsso::detail {

#define QXSSO_DES_INLINE [[gnu::always_inline]] inline

// Zeroes working words with stores the optimiser keeps.
template <typename... T>
inline void des_wipe(T &...words) noexcept
{
    (wipe(&words, sizeof words), ...);
}

// Exchanges the bits of b selected by m with the bits of a that lie n places higher.
QXSSO_DES_INLINE constexpr void swap_move(std::uint32_t &a, std::uint32_t &b, unsigned n,
                                          std::uint32_t m) noexcept
{
    const std::uint32_t x = ((a >> n) ^ b) & m;
    b ^= x;
    a ^= x << n;
}

// Initial permutation of a block loaded as r = bytes 0-3, l = bytes 4-7
// (little-endian); leaves L0 in l and R0 in r in the rounds' layout.
QXSSO_DES_INLINE constexpr void des_ip(std::uint32_t &l, std::uint32_t &r) noexcept
{
    swap_move(l, r, 4, 0x0f0f0f0f);
    swap_move(r, l, 16, 0x0000ffff);
    swap_move(l, r, 2, 0x33333333);
    swap_move(r, l, 8, 0x00ff00ff);
    swap_move(l, r, 1, 0x55555555);
    r = rotl32(r, 3);
    l = rotl32(l, 3);
}

// Final permutation, the inverse of des_ip with the roles of l and r
// exchanged; the block is then stored as l = bytes 0-3, r = bytes 4-7.
QXSSO_DES_INLINE constexpr void des_fp(std::uint32_t &l, std::uint32_t &r) noexcept
{
    l = rotr32(l, 3);
    r = rotr32(r, 3);
    swap_move(r, l, 1, 0x55555555);
    swap_move(l, r, 8, 0x00ff00ff);
    swap_move(r, l, 2, 0x33333333);
    swap_move(l, r, 16, 0x0000ffff);
    swap_move(r, l, 4, 0x0f0f0f0f);
}

QXSSO_DES_INLINE void des_load_ip(const std::uint8_t *in, std::uint32_t &l,
                                  std::uint32_t &r) noexcept
{
    r = load_le32(in);
    l = load_le32(in + 4);
    des_ip(l, r);
}

// FP on copies of (l, r) and store; the caller wipes its own words.
QXSSO_DES_INLINE void des_fp_store(std::uint32_t l, std::uint32_t r, std::uint8_t *out) noexcept
{
    des_fp(l, r);
    store_le32(out, l);
    store_le32(out + 4, r);
}

// One S-box lookup from the byte offset of its entry (the 6-bit index times
// 4): the index sits at bits 2-7 of the shifted word, so one mask gives the
// offset without the shift back and forth that table[(y >> 2) & 63] costs.
template <int Box>
QXSSO_DES_INLINE std::uint32_t des_sp(std::uint32_t offset) noexcept
{
    const auto *row = reinterpret_cast<const unsigned char *>(sptrans_table[Box].data());
    std::uint32_t v;
    __builtin_memcpy(&v, row + offset, sizeof v);
    return v;
}

// Keeps a partial XOR as it is: left alone, compilers fold the eight table
// words into one serial chain, which doubles the latency of a round.
QXSSO_DES_INLINE std::uint32_t des_keep(std::uint32_t x) noexcept
{
#if defined(__GNUC__)
    __asm__("" : "+r"(x));
#endif
    return x;
}

// f for the multi-lane rounds, built for throughput: the other lanes hide
// the latency, so the table words are folded in as two plain chains (one
// per index word), which lets each load merge into its XOR, and the
// indices are machine words, which spares the zero extensions.
QXSSO_DES_INLINE std::uint32_t des_f_lanes(std::uint32_t x, std::uint32_t k0,
                                           std::uint32_t k1) noexcept
{
    const std::size_t u = x ^ k0;
    const std::size_t v = rotr32(x ^ k1, 4);
    const auto &t = sptrans_bytes_table;
    const std::uint32_t a =
        t[0][u & 0xff] ^ t[2][(u >> 8) & 0xff] ^ t[4][(u >> 16) & 0xff] ^ t[6][u >> 24];
    const std::uint32_t b =
        t[1][v & 0xff] ^ t[3][(v >> 8) & 0xff] ^ t[5][(v >> 16) & 0xff] ^ t[7][v >> 24];
    return a ^ b;
}

// One round on N lanes: even rounds of a stage update a from b, odd rounds
// b from a; k0, k1 are the round's even and odd key words.
template <bool UpdateA, std::size_t N, std::size_t... J>
QXSSO_DES_INLINE void des_round(std::uint32_t k0, std::uint32_t k1, std::uint32_t (&a)[N],
                                std::uint32_t (&b)[N], std::index_sequence<J...>) noexcept
{
    if constexpr (UpdateA)
        ((a[J] ^= des_f_lanes(b[J], k0, k1)), ...);
    else
        ((b[J] ^= des_f_lanes(a[J], k0, k1)), ...);
}

// The order of the rounds of one block: for each round, the index of its
// even key word in the round-key area and the word it updates.  Within a
// stage the rounds alternate between l and r; a stage that follows another
// one starts on the word the previous stage ended on (its FP and the next
// IP cancel up to exchanging l and r).
struct round_step {
    int key;
    bool to_l;
};

template <int Rounds>
struct round_plan {
    round_step round[Rounds];
};

constexpr round_step des_stage_round(int base, bool decrypt, bool swapped, int i) noexcept
{
    return {base + (decrypt ? 30 - 2 * i : 2 * i), (i % 2 == 0) != swapped};
}

template <bool Triple, bool Decrypt>
constexpr auto des_plan() noexcept
{
    round_plan<Triple ? 48 : 16> plan{};
    struct stage {
        int base;
        bool decrypt, swapped;
    };
    // EDE with K1, K2, K3 to encrypt; DED with K3, K2, K1 to decrypt.
    const stage des3[2][3] = {{{0, false, false}, {32, true, true}, {64, false, false}},
                              {{64, true, false}, {32, false, true}, {0, true, false}}};
    for (int st = 0; st < (Triple ? 3 : 1); ++st) {
        const stage g = Triple ? des3[Decrypt][st] : stage{0, Decrypt, false};
        for (int i = 0; i < 16; ++i)
            plan.round[16 * st + i] = des_stage_round(g.base, g.decrypt, g.swapped, i);
    }
    return plan;
}

// One round of a single block, built for latency.  The words that the next
// round's S-box indices come from (its source XOR its two key words) are
// formed straight from the table words with the next keys folded in early,
// so the key addition drops off the chain from one round to the next:
// index, load, three levels of XOR.  cu, cw carry them between rounds.
template <bool Triple, bool Decrypt, int G>
QXSSO_DES_INLINE void des_chain_round(const std::uint32_t *rk, std::uint32_t &l, std::uint32_t &r,
                                      std::uint32_t &cu, std::uint32_t &cw) noexcept
{
    constexpr auto plan = des_plan<Triple, Decrypt>();
    constexpr int count = Triple ? 48 : 16;
    constexpr round_step cur = plan.round[G];
    constexpr bool carry_in = G > 0 && plan.round[G - 1].to_l != cur.to_l;
    constexpr bool carry_out = G + 1 < count && plan.round[G + 1].to_l != cur.to_l;
    std::uint32_t &t = cur.to_l ? l : r;
    const std::uint32_t src = cur.to_l ? r : l;

    std::uint32_t u, w;
    if constexpr (carry_in) {
        u = cu;
        w = cw;
    } else {
        u = src ^ rk[cur.key];
        w = src ^ rk[cur.key + 1];
    }
    // S1 and S7 need one operation for their index, the others two: their
    // words arrive first and take the next keys.
    const std::uint32_t early = des_keep(des_sp<0>(u & 0xfc) ^ sptrans_table[6][u >> 26]);
    const std::uint32_t x2 = des_keep(des_sp<2>((u >> 8) & 0xfc) ^ des_sp<4>((u >> 16) & 0xfc));
    const std::uint32_t x3 = des_keep(des_sp<1>((w >> 4) & 0xfc) ^ des_sp<3>((w >> 12) & 0xfc));
    const std::uint32_t x4 = des_keep(des_sp<5>((w >> 20) & 0xfc) ^ des_sp<7>(rotl32(w, 4) & 0xfc));
    const std::uint32_t x34 = des_keep(x3 ^ x4);
    if constexpr (carry_out) {
        constexpr int next = plan.round[G + 1].key;
        const std::uint32_t k0 = rk[next];
        const std::uint32_t k1 = rk[next + 1];
        const std::uint32_t a = des_keep(des_keep(t ^ k0) ^ early);
        const std::uint32_t b = des_keep(des_keep(t ^ k1) ^ early);
        cu = des_keep(des_keep(a ^ x2) ^ x34);
        cw = des_keep(des_keep(b ^ x2) ^ x34);
        t = cu ^ k0;
    } else {
        t ^= des_keep(early ^ x2) ^ x34;
    }
}

template <bool Triple, bool Decrypt, int... G>
QXSSO_DES_INLINE void des_chain(const std::uint32_t *rk, std::uint32_t &l, std::uint32_t &r,
                                std::integer_sequence<int, G...>) noexcept
{
    std::uint32_t cu = 0, cw = 0;
    (des_chain_round<Triple, Decrypt, G>(rk, l, r, cu, cw), ...);
    des_wipe(cu, cw);
}

// The 16 rounds of one DES stage as a loop over round pairs, on N lanes.
template <bool Decrypt, std::size_t N>
QXSSO_DES_INLINE void des_rounds_looped(const std::uint32_t *rk, std::uint32_t (&a)[N],
                                        std::uint32_t (&b)[N]) noexcept
{
    constexpr auto lanes = std::make_index_sequence<N>{};
    for (int p = 0; p < 8; ++p) {
        const std::uint32_t *k = rk + (Decrypt ? 28 - 4 * p : 4 * p);
        if constexpr (!Decrypt) {
            des_round<true>(k[0], k[1], a, b, lanes);
            des_round<false>(k[2], k[3], a, b, lanes);
        } else {
            des_round<true>(k[2], k[3], a, b, lanes);
            des_round<false>(k[0], k[1], a, b, lanes);
        }
    }
}

// The 16 rounds of DES on (l, r).  One lane: all rounds written out, built
// for latency (the block functions, CBC encryption).  Several lanes: a loop
// over round pairs on the byte-indexed table, built for throughput; written
// out over several lanes the rounds would overflow the instruction cache.
template <bool Decrypt, std::size_t N>
QXSSO_DES_INLINE void des_rounds(const std::uint32_t *rk, std::uint32_t (&l)[N],
                                 std::uint32_t (&r)[N]) noexcept
{
    if constexpr (N == 1)
        des_chain<false, Decrypt>(rk, l[0], r[0], std::make_integer_sequence<int, 16>{});
    else
        des_rounds_looped<Decrypt>(rk, l, r);
}

// The 48 rounds of Triple DES (EDE, or DED when decrypting) between one IP
// and one FP.  rk is the 96-word area K1, K2, K3.  The FP/IP pair between
// two stages is the identity up to exchanging l and r, so the middle stage
// runs on (r, l).
template <bool Decrypt, std::size_t N>
QXSSO_DES_INLINE void des3_rounds(const std::uint32_t *rk, std::uint32_t (&l)[N],
                                  std::uint32_t (&r)[N]) noexcept
{
    if constexpr (N == 1) {
        des_chain<true, Decrypt>(rk, l[0], r[0], std::make_integer_sequence<int, 48>{});
    } else if constexpr (!Decrypt) {
        des_rounds_looped<false>(rk, l, r);
        des_rounds_looped<true>(rk + 32, r, l);
        des_rounds_looped<false>(rk + 64, l, r);
    } else {
        des_rounds_looped<true>(rk + 64, l, r);
        des_rounds_looped<false>(rk + 32, r, l);
        des_rounds_looped<true>(rk, l, r);
    }
}

// Lanes processed together by the multi-block functions: enough independent
// blocks to hide the latency of a round, few enough to stay (mostly) in
// registers.  Measured: 4 on x86-64, 3 on i386, where more lanes spill.
#if defined(__x86_64__) || defined(__aarch64__)
inline constexpr std::size_t des_lanes = 4;
#else
inline constexpr std::size_t des_lanes = 3;
#endif

// DES (16 rounds) or Triple DES (48) on N lanes.
template <bool Triple, bool Decrypt, std::size_t N>
QXSSO_DES_INLINE void des_any_rounds(const std::uint32_t *rk, std::uint32_t (&l)[N],
                                     std::uint32_t (&r)[N]) noexcept
{
    if constexpr (Triple)
        des3_rounds<Decrypt>(rk, l, r);
    else
        des_rounds<Decrypt>(rk, l, r);
}

// K blocks from in to out (in == out allowed) through the rounds together.
template <bool Triple, bool Decrypt, std::size_t K>
QXSSO_DES_INLINE void des_group(const std::uint32_t *rk, const std::uint8_t *in,
                                std::uint8_t *out) noexcept
{
    std::uint32_t l[K], r[K];
    for (std::size_t j = 0; j < K; ++j)
        des_load_ip(in + 8 * j, l[j], r[j]);
    des_any_rounds<Triple, Decrypt>(rk, l, r);
    for (std::size_t j = 0; j < K; ++j)
        des_fp_store(l[j], r[j], out + 8 * j);
    des_wipe(l, r);
}

// ECB over nblocks blocks from in to out (in == out allowed), des_lanes
// blocks at a time; a tail of two or more blocks goes through the rounds
// together too, which costs little more than one block alone.
template <bool Triple, bool Decrypt>
inline void des_blocks(const std::uint32_t *rk, const std::uint8_t *in, std::uint8_t *out,
                       std::size_t nblocks) noexcept
{
    constexpr std::size_t N = des_lanes;
    static_assert(N == 3 || N == 4);
    for (; nblocks >= N; nblocks -= N, in += 8 * N, out += 8 * N)
        des_group<Triple, Decrypt, N>(rk, in, out);
    if constexpr (N > 3) {
        if (nblocks == 3)
            return des_group<Triple, Decrypt, 3>(rk, in, out);
    }
    if (nblocks == 2)
        des_group<Triple, Decrypt, 2>(rk, in, out);
    else if (nblocks == 1)
        des_group<Triple, Decrypt, 1>(rk, in, out);
}

// Multi-block ECB entry points for the modes.  rk is a 32-word (DES) or
// 96-word (Triple DES) round-key area; in and out may be the same buffer.
inline void des_encrypt_blocks(const std::uint32_t *rk, const std::uint8_t *in, std::uint8_t *out,
                               std::size_t nblocks) noexcept
{
    des_blocks<false, false>(rk, in, out, nblocks);
}

inline void des_decrypt_blocks(const std::uint32_t *rk, const std::uint8_t *in, std::uint8_t *out,
                               std::size_t nblocks) noexcept
{
    des_blocks<false, true>(rk, in, out, nblocks);
}

inline void des3_encrypt_blocks(const std::uint32_t *rk, const std::uint8_t *in, std::uint8_t *out,
                                std::size_t nblocks) noexcept
{
    des_blocks<true, false>(rk, in, out, nblocks);
}

inline void des3_decrypt_blocks(const std::uint32_t *rk, const std::uint8_t *in, std::uint8_t *out,
                                std::size_t nblocks) noexcept
{
    des_blocks<true, true>(rk, in, out, nblocks);
}

#undef QXSSO_DES_INLINE

// Checks and schedules one 8-byte DES key into rk[0..31]: CTR_OK, or
// CTR_WEAK_KEY_ERROR with rk untouched.  The length is the caller's to check.
[[gnu::visibility("hidden")]] std::uint32_t des_key_schedule(const std::uint8_t *key,
                                                             std::uint32_t *rk) noexcept;

// Whether the 8-byte DES key is weak or semi-weak in any spelling of its
// parity bits, which DES never reads (des_key_schedule compares the
// odd-parity spellings alone).
[[gnu::visibility("hidden")]] bool des_key_weak(const std::uint8_t *key) noexcept;

} // namespace qxsso::detail
