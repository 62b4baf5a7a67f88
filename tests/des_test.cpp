// DES: known answers, the key schedule's refusals, the tables and the block
// functions against a slow bit-by-bit FIPS 46-3 model written here.
#include "des.h"
#include "main.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "guarded_page.h"
#include "test_support.h"

namespace {

using qxtest::Bytes;
using qxtest::from_hex;
using qxtest::to_hex;

// ---- A slow model of FIPS 46-3, bit by bit, standard bit 1 = most significant.

const int ip_table[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                          62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                          57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                          61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// Widens 32 bits to eight groups of six. Neighbouring groups share two bits: the first is 32 1 2 3
// 4 5, the second 4 5 6 7 8 9, and the last wraps round to bit 1. As in the other permutation
// tables, entries count from 1.
const int e_table[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                         12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                         22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
// Output bit 1 takes input bit 16, bit 2 takes bit 7, and so on. It spreads the four bits of each
// S-box over the half block.
const int p_table[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                         2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Bits 8, 16, 24 and so on up to 64 do not appear here. These are the parity bits, so the model
// ignores parity with no further code.
const int pc1_table[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                           10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                           63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                           14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// The first 24 entries lie in 1 to 28, the C half, and the last 24 in 29 to 56, the D half. Eight
// of the 56 bits are left out. The skb test relies on this split.
const int pc2_table[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                           26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                           51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The steps add up to 28, the width of a half, so C and D are back where they began after round
// 16.
const int shift_table[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Each box is four rows of 16 laid end to end, read as 16 * row + column. The line breaks in the
// source do not follow the rows.
const int s_table[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// Output bit i of n (MSB first) is input bit table[i] of a width-bit input.
uint64_t permute(uint64_t in, int width, const int *table, int n)
{
    // The shift width - table[i] turns a 1-based position counted from the top into a shift from
    // the bottom. In a 64-bit input, position 58 is reached by shifting right by 6. The width must
    // be the real width of the input, or each position is off by the difference.
    uint64_t out = 0;
    for (int i = 0; i < n; ++i)
        out = (out << 1) | ((in >> (width - table[i])) & 1);
    return out;
}

uint64_t be64(const uint8_t *p)
{
    // The first byte ends up on top, so the standard's bit 1 is bit 63 here, as permute expects
    // with a width of 64.
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Output of S-box g (0-based) for a 6-bit input, b1 the most significant bit.
uint32_t ref_sbox(int g, uint32_t six)
{
    // The outer two bits choose the row and the inner four the column. For box 0 and 011011 (27)
    // the row is 1 and the column 13, so entry 29 is read, which is 5.
    const uint32_t row = ((six >> 4) & 2) | (six & 1);
    const uint32_t col = (six >> 1) & 15;
    return static_cast<uint32_t>(s_table[g][16 * row + col]);
}

uint32_t ref_f(uint32_t r, uint64_t k)
{
    const uint64_t e = permute(r, 32, e_table, 48) ^ k;
    uint32_t s = 0;
    // Group 0 sits in bits 47 to 42 and is shifted down by 42, group 7 by 0. Pushing s left by 4
    // each time leaves the result of box 0 in the top four bits, the order in which p_table counts
    // them.
    for (int g = 0; g < 8; ++g)
        s = (s << 4) | ref_sbox(g, static_cast<uint32_t>((e >> (42 - 6 * g)) & 63));
    return static_cast<uint32_t>(permute(s, 32, p_table, 32));
}

std::array<uint64_t, 16> ref_subkeys(const uint8_t *key)
{
    const uint64_t cd = permute(be64(key), 64, pc1_table, 56);
    uint32_t c = static_cast<uint32_t>(cd >> 28), d = static_cast<uint32_t>(cd & 0x0fffffff);
    std::array<uint64_t, 16> ks{};
    for (int i = 0; i < 16; ++i) {
        for (int s = 0; s < shift_table[i]; ++s) {
            // A rotation of 28 bits inside a 32-bit word: bit 27 returns at the bottom, and the
            // mask drops the copy that moved up to bit 28. Without the mask later shifts would
            // carry stray bits along.
            c = ((c << 1) | (c >> 27)) & 0x0fffffff;
            d = ((d << 1) | (d >> 27)) & 0x0fffffff;
        }
        // C and D are not reset, so each round rotates on from the round before. The widening of c
        // comes before the shift by 28, which would push bits out of a 32-bit word.
        ks[i] = permute((uint64_t{c} << 28) | d, 56, pc2_table, 48);
    }
    return ks;
}

Bytes ref_des(const uint8_t *key, const uint8_t *block, bool decrypt)
{
    const auto ks = ref_subkeys(key);
    const uint64_t ip = permute(be64(block), 64, ip_table, 64);
    uint32_t l = static_cast<uint32_t>(ip >> 32), r = static_cast<uint32_t>(ip);
    for (int i = 0; i < 16; ++i) {
        // Decryption is the same network with the subkeys taken from last to first.
        const uint32_t t = l ^ ref_f(r, ks[decrypt ? 15 - i : i]);
        l = r;
        r = t;
    }
    // The loop swaps the halves after round 16 as well, but DES does not. Putting r on top undoes
    // that last swap, and this is what lets the same code decrypt.
    const uint64_t pre = (uint64_t{r} << 32) | l;
    int fp_table[64];
    // Builds the final permutation as the inverse of the initial one, which saves a second table
    // to get wrong. ip_table[0] is 58, meaning bit 58 moves to place 1, so fp_table[57] becomes 1
    // and brings it back.
    for (int i = 0; i < 64; ++i)
        fp_table[ip_table[i] - 1] = i + 1;
    const uint64_t out = permute(pre, 64, fp_table, 64);
    Bytes b(8);
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<uint8_t>(out >> (56 - 8 * i));
    return b;
}

// A standard 32-bit quantity (bit 1 = MSB) in the rounds' half-block layout.
uint32_t to_layout(uint32_t standard)
{
    // Standard bit n lands on word bit (n + 2) % 32: bit 1 on 3, bit 29 on 31, bit 30 on 0 and bit
    // 32 on 2. The six bits that E gives the first S-box, 32 and 1 to 5, then lie together in bits
    // 2 to 7 and can be taken with one shift and mask.
    uint32_t w = 0;
    for (int n = 1; n <= 32; ++n)
        if ((standard >> (32 - n)) & 1)
            w |= uint32_t{1} << ((n + 2) % 32);
    return w;
}

// A 48-bit subkey in the even/odd round-key word layout.
std::array<uint32_t, 2> subkey_words(uint64_t k)
{
    std::array<uint32_t, 2> w{};
    for (int g = 0; g < 8; ++g) {
        // Groups 0, 2, 4 and 6 go to word 0 from bits 2, 10, 18 and 26; groups 1, 3, 5 and 7 go to
        // word 1 from bits 6, 14, 22 and 30, the last wrapping round to bit 3. These are the
        // places where to_layout puts the matching half-block bits, so a plain XOR combines the
        // two.
        const int base = g % 2 == 0 ? 2 + 8 * (g / 2) : 6 + 8 * (g / 2);
        for (int j = 0; j < 6; ++j)
            if ((k >> (47 - (6 * g + j))) & 1)
                w[g % 2] |= uint32_t{1} << ((base + j) % 32);
    }
    return w;
}

// ---- Helpers.

DES_ALG_INFO scheduled(const Bytes &key)
{
    // Cleared first so that the fields the key schedule does not fill have a known value when the
    // struct is returned.
    DES_ALG_INFO info;
    std::memset(&info, 0, sizeof info);
    EXPECT_EQ(DES_KeySchedule(key.data(), 8, &info), CTR_OK) << to_hex(key);
    return info;
}

// Takes the data by value, so the caller's bytes are unchanged and calls can be nested. Blocks are
// independent of each other, and bytes after the last whole block are returned as they came.
Bytes encrypt(const DES_ALG_INFO &info, Bytes data)
{
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8)
        DES_Encrypt(info.RoundKey, data.data() + i);
    return data;
}

Bytes decrypt(const DES_ALG_INFO &info, Bytes data)
{
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8)
        DES_Decrypt(info.RoundKey, data.data() + i);
    return data;
}

using qxtest::GuardedPage;

// Bit i of the mask flips the lowest bit of byte i, which is the parity bit of that byte. Mask
// bits above 7 have no effect, so a full random number may be passed.
Bytes flip_parity(Bytes key, unsigned mask)
{
    for (int i = 0; i < 8; ++i)
        if ((mask >> i) & 1)
            key[i] ^= 1;
    return key;
}

// ---- Known answers.

class DesVectors : public ::testing::TestWithParam<qxtest::Vector> {};

TEST_P(DesVectors, Hold)
{
    const auto &v = GetParam();
    const Bytes key = from_hex(v.at("key"));
    if (v.section == "WeakKey") {
        const Bytes dual = from_hex(v.at("dual"));
        DES_ALG_INFO info;
        // The fill is a pattern that a partly written schedule would disturb, so the comparison
        // with the copy shows that a refused key changes nothing.
        std::memset(&info, 0x5c, sizeof info);
        const DES_ALG_INFO before = info;
        EXPECT_EQ(DES_KeySchedule(key.data(), 8, &info), CTR_WEAK_KEY_ERROR);
        EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
        // Parity bits aside the same key: accepted, and still a weak or
        // semi-weak key, undone by its dual.
        for (unsigned mask : {0x01u, 0x80u, 0xffu}) {
            SCOPED_TRACE(mask);
            const auto a = scheduled(flip_parity(key, mask));
            const auto b = scheduled(flip_parity(dual, mask));
            const Bytes x = from_hex("0123456789abcdef");
            // Encrypting under the dual undoes encrypting under the key, so two encryptions and no
            // decryption give x back.
            EXPECT_EQ(to_hex(encrypt(b, encrypt(a, x))), to_hex(x));
        }
        return;
    }
    const Bytes pt = from_hex(v.at("plaintext"));
    const Bytes ct = from_hex(v.at("ciphertext"));
    const auto info = scheduled(key);
    EXPECT_EQ(to_hex(encrypt(info, pt)), to_hex(ct));
    EXPECT_EQ(to_hex(decrypt(info, ct)), to_hex(pt));
    // The model handles a single block, so it is compared with the first 16 hex digits, however
    // long the record's text is.
    EXPECT_EQ(to_hex(ref_des(key.data(), pt.data(), false)), to_hex(ct).substr(0, 16));
}

INSTANTIATE_TEST_SUITE_P(File, DesVectors, ::testing::ValuesIn(qxtest::load_vectors("des.vec")),
                         [](const auto &p) {
                             // GoogleTest needs parameter names to be unique and made of letters,
                             // digits and underscores. The line number tells apart records of one
                             // section.
                             return p.param.section + "_line" + std::to_string(p.param.line);
                         });

TEST(DesWeakKeys, TableHoldsTheFileKeysInOrder)
{
    const auto records = qxtest::vectors_in("des.vec", "WeakKey");
    // Fatal, because the loop indexes 16 records.
    ASSERT_EQ(records.size(), 16u);
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_EQ(to_hex(des_weak_keys[i], 8), records[i].at("key")) << "row " << i;
}

TEST(DesWeakKeys, RefusalKeepsTheOldSchedule)
{
    const Bytes good = from_hex("133457799bbcdff1");
    DES_ALG_INFO info = scheduled(good);
    const Bytes x = from_hex("0123456789abcdef");
    const Bytes expected = encrypt(info, x);
    // One context goes through all the refusals in turn and must still encrypt as before after
    // each of them, so a caller may go on using its old key after a failed change.
    for (const auto &row : des_weak_keys) {
        EXPECT_EQ(DES_KeySchedule(row, 8, &info), CTR_WEAK_KEY_ERROR);
        EXPECT_EQ(to_hex(encrypt(info, x)), to_hex(expected));
    }
}

// ---- Key lengths: refused first, without reading a byte.

TEST(DesKeySchedule, WrongLengthsAreRefusedUnread)
{
    GuardedPage page;
    // Three weak keys in a row. If the weak-key test ran before the length test, the call would
    // answer CTR_WEAK_KEY_ERROR, so the code that comes back shows the order of the two.
    const Bytes weak24 = from_hex("0101010101010101fefefefefefefefe1f1f1f1f0e0e0e0e");
    const uint8_t *weak_tail = page.tail(weak24);
    // 7 and 9 stand on either side of the valid length; 16 and 24 are key lengths for Triple DES
    // and must not be cut down to 8 here.
    for (uint32_t len : {0u, 7u, 9u, 16u, 24u}) {
        SCOPED_TRACE(len);
        DES_ALG_INFO info;
        std::memset(&info, 0xa7, sizeof info);
        const DES_ALG_INFO before = info;
        EXPECT_EQ(DES_KeySchedule(page.guard(), len, &info), CTR_INVALID_USERKEYLEN);
        EXPECT_EQ(DES_KeySchedule(weak_tail, len, &info), CTR_INVALID_USERKEYLEN);
        EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
    }
}

TEST(DesKeySchedule, ReadsExactlyEightBytes)
{
    GuardedPage page;
    const Bytes key = from_hex("0123456789abcdef");
    DES_ALG_INFO info;
    ASSERT_EQ(DES_KeySchedule(page.tail(key), 8, &info), CTR_OK);
    // The known answer shows that all the key bits came from the right place, which a return code
    // of CTR_OK would not.
    EXPECT_EQ(to_hex(encrypt(info, from_hex("4e6f772069732074"))), "3fa40e8a984d4815");
}

TEST(DesKeySchedule, WritesOnlyRoundKey)
{
    DES_ALG_INFO info;
    std::memset(&info, 0x3c, sizeof info);
    DES_ALG_INFO before = info;
    ASSERT_EQ(DES_KeySchedule(from_hex("0123456789abcdef").data(), 8, &info), CTR_OK);
    // With the new round keys copied into the old image, a difference that remains must lie in
    // some other field.
    std::memcpy(before.RoundKey, info.RoundKey, sizeof info.RoundKey);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
}

TEST(DesKeySchedule, ParityBitsAreIgnored)
{
    auto rng = qxtest::seeded_rng("DesKeySchedule.ParityBitsAreIgnored");
    for (int i = 0; i < 200; ++i) {
        const Bytes key = qxtest::random_bytes(rng, 8);
        const Bytes other = flip_parity(key, static_cast<unsigned>(rng()));
        DES_ALG_INFO a, b;
        const uint32_t ra = DES_KeySchedule(key.data(), 8, &a);
        const uint32_t rb = DES_KeySchedule(other.data(), 8, &b);
        // Changing parity can move a key into the table of refused keys or out of it. The refused
        // one then has no schedule, and there is nothing to compare.
        if (ra != CTR_OK || rb != CTR_OK)
            continue; // one of them is a table row
        EXPECT_EQ(std::memcmp(a.RoundKey, b.RoundKey, sizeof a.RoundKey), 0) << to_hex(key);
    }
    // Eight zero bytes are the first weak key less its parity: accepted.
    DES_ALG_INFO z;
    EXPECT_EQ(DES_KeySchedule(Bytes(8, 0).data(), 8, &z), CTR_OK);
}

// The round-key words are the standard's subkeys in the layout of E.
TEST(DesKeySchedule, RoundKeysAreTheSubkeysInLayout)
{
    auto rng = qxtest::seeded_rng("DesKeySchedule.RoundKeysAreTheSubkeysInLayout");
    for (int i = 0; i < 100; ++i) {
        const Bytes key = qxtest::random_bytes(rng, 8);
        DES_ALG_INFO info;
        if (DES_KeySchedule(key.data(), 8, &info) != CTR_OK)
            continue;
        const auto ks = ref_subkeys(key.data());
        for (int n = 0; n < 16; ++n) {
            // Round n uses words 2n and 2n + 1, the even S-box groups first. Comparing each word
            // names the round that goes wrong, where a block test would show just a wrong result.
            const auto w = subkey_words(ks[n]);
            ASSERT_EQ(info.RoundKey[2 * n], w[0]) << to_hex(key) << " round " << n + 1;
            ASSERT_EQ(info.RoundKey[2 * n + 1], w[1]) << to_hex(key) << " round " << n + 1;
        }
    }
}

// ---- Tables.

TEST(DesTables, Checkpoints)
{
    // Literal values that do not pass through the model, so an error made alike in the model's
    // layout and in the tables would still show here.
    const uint32_t sp0[4] = {0x02080800, 0x00080000, 0x02000002, 0x02080802};
    const uint32_t sp7[4] = {0x20800080, 0x20820000, 0x00020080, 0};
    const uint32_t skb0[4] = {0, 0x00000010, 0x20000000, 0x20000010};
    const uint32_t skb4[4] = {0, 0x10000000, 0x00010000, 0x10010000};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(des_SPtrans[0][i], sp0[i]);
        EXPECT_EQ(des_SPtrans[7][i], sp7[i]);
        EXPECT_EQ(des_skb[0][i], skb0[i]);
        EXPECT_EQ(des_skb[4][i], skb4[i]);
    }
    // Index 0 selects no key bits, so it must contribute none.
    for (int row = 0; row < 8; ++row)
        EXPECT_EQ(des_skb[row][0], 0u) << row;
}

// Entry j of row g: S-box g+1 at row 2*b1+b6, column b2..b5 (b1 = bit 0 of
// j), through P into the half-block layout.
TEST(DesTables, SPtransFollowsItsRule)
{
    for (int g = 0; g < 8; ++g) {
        for (uint32_t j = 0; j < 64; ++j) {
            uint32_t six = 0; // b1 as the most significant bit
            for (int b = 0; b < 6; ++b)
                six |= ((j >> b) & 1) << (5 - b);
            // Moves the four output bits to where ref_f would have them, box 0 at the top and box
            // 7 at the bottom, with the other boxes zero. For g = 0 and j = 1, six is 32, which
            // gives row 2, column 0 and the value 4. That is standard bit 2, which P sends to bit
            // 17 and the layout to word bit 19, hence 0x00080000.
            const uint32_t s_out = ref_sbox(g, six) << (28 - 4 * g);
            const uint32_t f = static_cast<uint32_t>(permute(s_out, 32, p_table, 32));
            ASSERT_EQ(des_SPtrans[g][j], to_layout(f)) << "row " << g << " entry " << j;
        }
    }
}

// Entry j of an skb row: for each index bit set, the s/t layout bit of the
// subkey bit that PC-2 takes from the C or D bit behind it.
TEST(DesTables, SkbFollowsItsRule)
{
    // Positions in C for the first four rows and in D for the last four, counted from 0. The gaps,
    // 8, 17, 21 and 24 in C and 6, 9, 14 and 25 in D, are the bits that PC-2 leaves out.
    const int index_bits[8][6] = {{0, 1, 2, 3, 4, 5},       {6, 7, 9, 10, 11, 12},
                                  {13, 14, 15, 16, 18, 19}, {20, 22, 23, 25, 26, 27},
                                  {0, 1, 2, 3, 4, 5},       {7, 8, 10, 11, 12, 13},
                                  {15, 16, 17, 18, 19, 20}, {21, 22, 23, 24, 26, 27}};
    // s layout: subkey bits 1-6, 13-18, 7-12, 19-24 at 0, 8, 16, 24; t the same from 25.
    auto layout_bit = [](int k) {
        // The middle two groups of six change places: subkey bit 7 goes to 16 and bit 13 to 8. The
        // modulo lets bit 25 start again at 0, in the other word.
        const int first[4] = {0, 16, 8, 24};
        return first[((k - 1) / 6) % 4] + (k - 1) % 6;
    };
    for (int row = 0; row < 8; ++row) {
        for (int j = 0; j < 64; ++j) {
            uint32_t expected = 0;
            for (int m = 0; m < 6; ++m) {
                if (!((j >> m) & 1))
                    continue;
                // Turns the position into the 1-based number that pc2_table uses. Row 0, entry 1
                // is C bit 1, the fifth entry of PC-2, so k is 5, the layout bit is 4 and the
                // table must hold 0x00000010.
                const int cd_bit = index_bits[row][m] + (row < 4 ? 1 : 29);
                // Subkey bits count from 1, so 0 can stand for not found.
                int k = 0;
                for (int i = 0; i < 48; ++i)
                    if (pc2_table[i] == cd_bit)
                        k = i + 1;
                ASSERT_NE(k, 0) << "PC-2 drops a listed bit, row " << row;
                expected |= uint32_t{1} << layout_bit(k);
            }
            ASSERT_EQ(des_skb[row][j], expected) << "row " << row << " entry " << j;
        }
    }
}

// The round function as eight reads of the exported table equals f(R, K).
TEST(DesTables, RoundFormulaGivesF)
{
    auto rng = qxtest::seeded_rng("DesTables.RoundFormulaGivesF");
    for (int i = 0; i < 2000; ++i) {
        const uint32_t r = static_cast<uint32_t>(rng());
        // Any 48-bit value serves as a subkey here, so the formula is tried on more than the
        // subkeys that real keys produce.
        const uint64_t k = rng() & 0xffffffffffffULL;
        const auto kw = subkey_words(k);
        const uint32_t x = to_layout(r);
        const uint32_t u = x ^ kw[0];
        const uint32_t t = x ^ kw[1];
        // Turning right by 4 brings the odd groups from bits 6, 14, 22 and 30 to 2, 10, 18 and 26,
        // so both words are read with the same four shifts.
        const uint32_t v = (t >> 4) | (t << 28);
        // P gives each S-box its own four output bits, so the eight entries never overlap and XOR
        // joins them without loss.
        const uint32_t f = des_SPtrans[0][(u >> 2) & 63] ^ des_SPtrans[2][(u >> 10) & 63] ^
                           des_SPtrans[4][(u >> 18) & 63] ^ des_SPtrans[6][(u >> 26) & 63] ^
                           des_SPtrans[1][(v >> 2) & 63] ^ des_SPtrans[3][(v >> 10) & 63] ^
                           des_SPtrans[5][(v >> 18) & 63] ^ des_SPtrans[7][(v >> 26) & 63];
        ASSERT_EQ(f, to_layout(ref_f(r, k)));
    }
}

// ---- Block functions.

TEST(DesBlock, AgreesWithTheBitModel)
{
    auto rng = qxtest::seeded_rng("DesBlock.AgreesWithTheBitModel");
    for (int i = 0; i < 500; ++i) {
        const Bytes key = qxtest::random_bytes(rng, 8);
        const Bytes block = qxtest::random_bytes(rng, 8);
        DES_ALG_INFO info;
        if (DES_KeySchedule(key.data(), 8, &info) != CTR_OK)
            continue;
        Bytes b = block;
        DES_Encrypt(info.RoundKey, b.data());
        ASSERT_EQ(to_hex(b), to_hex(ref_des(key.data(), block.data(), false))) << to_hex(key);
        // The random block is decrypted directly, so an error that encryption and decryption share
        // cannot cancel out.
        b = block;
        DES_Decrypt(info.RoundKey, b.data());
        ASSERT_EQ(to_hex(b), to_hex(ref_des(key.data(), block.data(), true))) << to_hex(key);
    }
}

TEST(DesBlock, DecryptUndoesEncrypt)
{
    auto rng = qxtest::seeded_rng("DesBlock.DecryptUndoesEncrypt");
    for (int i = 0; i < 1000; ++i) {
        DES_ALG_INFO info;
        const Bytes key = qxtest::random_bytes(rng, 8);
        if (DES_KeySchedule(key.data(), 8, &info) != CTR_OK)
            continue;
        const Bytes x = qxtest::random_bytes(rng, 8);
        // Both orders are tried, since each function must be the inverse of the other on any block
        // and not just on cipher text.
        EXPECT_EQ(to_hex(decrypt(info, encrypt(info, x))), to_hex(x));
        EXPECT_EQ(to_hex(encrypt(info, decrypt(info, x))), to_hex(x));
    }
}

TEST(DesBlock, AnyAddressOnlyItsEightBytes)
{
    const auto info = scheduled(from_hex("0123456789abcdef"));
    const Bytes pt = from_hex("4e6f772069732074");
    // Offsets 0 to 7 cover each alignment within 8 bytes, so a block function that needed an
    // aligned address would be found out.
    for (std::size_t off = 0; off < 8; ++off) {
        SCOPED_TRACE(off);
        // Even at offset 7 the block ends at byte 15, which leaves 9 filler bytes behind it. The
        // whole buffer is compared, so a write before or after the block shows up.
        Bytes buf(24, 0xee);
        std::memcpy(buf.data() + off, pt.data(), 8);
        DES_Encrypt(info.RoundKey, buf.data() + off);
        Bytes expected(24, 0xee);
        const Bytes ct = from_hex("3fa40e8a984d4815");
        std::memcpy(expected.data() + off, ct.data(), 8);
        EXPECT_EQ(to_hex(buf), to_hex(expected));
        DES_Decrypt(info.RoundKey, buf.data() + off);
        std::memcpy(expected.data() + off, pt.data(), 8);
        EXPECT_EQ(to_hex(buf), to_hex(expected));
    }
}

} // namespace
