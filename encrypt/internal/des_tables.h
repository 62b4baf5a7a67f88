// The DES tables, derived at compile time from the FIPS 46-3 S-boxes, P and
// PC-2.  Nothing here is typed bit by bit: SPtrans and skb follow from the
// standard's tables and the fixed word layouts of the rounds and the schedule.
//
// Layouts (word bit 0 is the least significant; standard bits count from 1):
//   half-block word in the rounds: standard bit n at word bit (n + 2) mod 32;
//   key halves c, d: bit n of C or D (after PC-1) at word bit n - 1;
//   schedule word s (from C): subkey bits 1-6 at 0-5, 13-18 at 8-13,
//                             7-12 at 16-21, 19-24 at 24-29;
//   schedule word t (from D): subkey bits 25-30 at 0-5, 37-42 at 8-13,
//                             31-36 at 16-21, 43-48 at 24-29.
#pragma once

#include <array>
#include <cstdint>

namespace qxsso::detail {

using des_table = std::array<std::array<std::uint32_t, 64>, 8>;

// FIPS 46-3 S-boxes S1..S8, four rows of sixteen.
inline constexpr std::uint8_t fips_sbox[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}},
};

// FIPS 46-3 permutation P: output bit n of f is input bit fips_p[n - 1].
inline constexpr std::uint8_t fips_p[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23,
                                            26, 5, 18, 31, 10, 2,  8,  24, 14, 32, 27,
                                            3,  9, 19, 13, 30, 6,  22, 11, 4,  25};

// FIPS 46-3 permuted choice 2: subkey bit k is bit fips_pc2[k - 1] of C followed by D.
inline constexpr std::uint8_t fips_pc2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The c (rows 0-3) or d (rows 4-7) word bits that form each skb row's index,
// index bit 0 first.  The eight bits left out are the ones PC-2 drops.
inline constexpr std::uint8_t skb_index_bits[8][6] = {
    {0, 1, 2, 3, 4, 5}, {6, 7, 9, 10, 11, 12},  {13, 14, 15, 16, 18, 19}, {20, 22, 23, 25, 26, 27},
    {0, 1, 2, 3, 4, 5}, {7, 8, 10, 11, 12, 13}, {15, 16, 17, 18, 19, 20}, {21, 22, 23, 24, 26, 27},
};

// Index of skb row `row` taken from the key-half word (c for rows 0-3, d for
// 4-7): the shifts and masks the schedule runs, checked below against
// skb_index_bits.
constexpr std::uint32_t skb_index(int row, std::uint32_t w) noexcept
{
    switch (row) {
    case 0:
    case 4: return w & 0x3f;
    case 1: return ((w >> 6) & 0x03) | ((w >> 7) & 0x3c);
    case 2: return ((w >> 13) & 0x0f) | ((w >> 14) & 0x30);
    case 3: return ((w >> 20) & 0x01) | ((w >> 21) & 0x06) | ((w >> 22) & 0x38);
    case 5: return ((w >> 7) & 0x03) | ((w >> 8) & 0x3c);
    case 6: return (w >> 15) & 0x3f;
    default: return ((w >> 21) & 0x0f) | ((w >> 22) & 0x30);
    }
}

// Output position n (1..32) of f at which P puts input bit `bit`.
constexpr int p_position(int bit) noexcept
{
    for (int n = 1; n <= 32; ++n)
        if (fips_p[n - 1] == bit)
            return n;
    return 0;
}

// Subkey bit k (1..48) that PC-2 takes from bit `bit` (1..56) of C and D; 0 if dropped.
constexpr int pc2_position(int bit) noexcept
{
    for (int k = 1; k <= 48; ++k)
        if (fips_pc2[k - 1] == bit)
            return k;
    return 0;
}

// Word bit of the s layout (subkey bits 1-24) or t layout (25-48) holding subkey bit k.
constexpr int schedule_word_bit(int k) noexcept
{
    const int group = ((k - 1) / 6) % 4; // 6-bit group within s or t
    const int base = (group & 1) * 16 + (group >> 1) * 8;
    return base + (k - 1) % 6;
}

// S-box g (0-based) merged with P: entry j has S-box input b1..b6 = bits 0..5
// of j; the four output bits land where P puts them, in the half-block layout.
constexpr des_table make_sptrans() noexcept
{
    des_table t{};
    for (int g = 0; g < 8; ++g) {
        for (int j = 0; j < 64; ++j) {
            const int b1 = j & 1, b2 = (j >> 1) & 1, b3 = (j >> 2) & 1;
            const int b4 = (j >> 3) & 1, b5 = (j >> 4) & 1, b6 = (j >> 5) & 1;
            const int value = fips_sbox[g][2 * b1 + b6][8 * b2 + 4 * b3 + 2 * b4 + b5];
            std::uint32_t entry = 0;
            for (int q = 0; q < 4; ++q) {
                if ((value >> (3 - q)) & 1) {
                    const int n = p_position(4 * g + q + 1);
                    entry |= std::uint32_t{1} << ((n + 2) % 32);
                }
            }
            t[g][j] = entry;
        }
    }
    return t;
}

// PC-2 split by the 6-bit index pieces of c (rows 0-3) and d (rows 4-7).
constexpr des_table make_skb() noexcept
{
    des_table t{};
    for (int row = 0; row < 8; ++row) {
        for (int j = 0; j < 64; ++j) {
            std::uint32_t entry = 0;
            for (int m = 0; m < 6; ++m) {
                if ((j >> m) & 1) {
                    const int bit = skb_index_bits[row][m] + (row < 4 ? 1 : 29);
                    entry |= std::uint32_t{1} << schedule_word_bit(pc2_position(bit));
                }
            }
            t[row][j] = entry;
        }
    }
    return t;
}

// Hidden: the rounds reach them directly, not through the GOT.
[[gnu::visibility("hidden")]] inline constexpr des_table sptrans_table = make_sptrans();
[[gnu::visibility("hidden")]] inline constexpr des_table skb_table = make_skb();

// SPtrans indexed by a whole byte whose bits 2-7 are the S-box input: the
// multi-block rounds take each index with one byte extraction, no mask.
constexpr std::array<std::array<std::uint32_t, 256>, 8> make_sptrans_bytes() noexcept
{
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    for (int g = 0; g < 8; ++g)
        for (int b = 0; b < 256; ++b)
            t[g][b] = sptrans_table[g][b >> 2];
    return t;
}

[[gnu::visibility("hidden")]] inline constexpr auto sptrans_bytes_table = make_sptrans_bytes();

// Every S-box row is a permutation of 0..15: catches a mistyped entry.
constexpr bool sbox_rows_are_permutations() noexcept
{
    for (const auto &box : fips_sbox)
        for (const auto &row : box) {
            unsigned seen = 0;
            for (std::uint8_t v : row)
                seen |= 1u << v;
            if (seen != 0xffffu)
                return false;
        }
    return true;
}

// P and PC-2 are one-to-one, PC-2 takes subkey bits 1-24 from C and 25-48 from D.
constexpr bool p_and_pc2_are_consistent() noexcept
{
    for (int bit = 1; bit <= 32; ++bit)
        if (p_position(bit) == 0)
            return false;
    int taken = 0;
    for (int bit = 1; bit <= 56; ++bit) {
        const int k = pc2_position(bit);
        if (k != 0) {
            ++taken;
            if ((bit <= 28) != (k <= 24))
                return false;
        }
    }
    return taken == 48;
}

// The schedule's shifts and masks pick exactly the listed bits, in order, and
// ignore the bits PC-2 drops; and the listed bits are the ones PC-2 keeps.
constexpr bool skb_index_matches_bits() noexcept
{
    for (int row = 0; row < 8; ++row) {
        std::uint32_t used = 0;
        for (int m = 0; m < 6; ++m) {
            const int w = skb_index_bits[row][m];
            used |= std::uint32_t{1} << w;
            if (skb_index(row, std::uint32_t{1} << w) != (1u << m))
                return false;
            if (pc2_position(w + (row < 4 ? 1 : 29)) == 0)
                return false;
        }
        for (int w = 0; w < 32; ++w)
            if (!((used >> w) & 1) && skb_index(row, std::uint32_t{1} << w) != 0)
                return false;
    }
    return true;
}

static_assert(sbox_rows_are_permutations());
static_assert(p_and_pc2_are_consistent());
static_assert(skb_index_matches_bits());

static_assert(sptrans_table[0][0] == 0x02080800 && sptrans_table[0][1] == 0x00080000 &&
              sptrans_table[0][2] == 0x02000002 && sptrans_table[0][3] == 0x02080802);
static_assert(sptrans_table[7][0] == 0x20800080 && sptrans_table[7][1] == 0x20820000 &&
              sptrans_table[7][2] == 0x00020080 && sptrans_table[7][3] == 0);
static_assert(skb_table[0][0] == 0 && skb_table[0][1] == 0x00000010 &&
              skb_table[0][2] == 0x20000000 && skb_table[0][3] == 0x20000010);
static_assert(skb_table[4][0] == 0 && skb_table[4][1] == 0x10000000 &&
              skb_table[4][2] == 0x00010000 && skb_table[4][3] == 0x10010000);
static_assert(skb_table[1][0] == 0 && skb_table[2][0] == 0 && skb_table[3][0] == 0 &&
              skb_table[5][0] == 0 && skb_table[6][0] == 0 && skb_table[7][0] == 0);

} // namespace qxsso::detail
