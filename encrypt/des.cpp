// DES (FIPS 46-3): key schedule with weak-key refusal and the single-block
// transform.  IP, FP and PC-1 are swap-moves; E, the S-boxes, P and PC-2 are
// the des_SPtrans and des_skb tables, derived at compile time.
#include "des.h"

#include <cstring>

#include "internal/bytes.h"
#include "internal/cipher.h"
#include "internal/des_core.h"
#include "internal/des_tables.h"
#include "internal/wipe.h"

namespace qd = qxsso::detail;

// The exported tables are copies of the compile-time results, spelled out
// entry by entry by the preprocessor.
#define QXSSO_ROW4(t, g, i) t[g][i], t[g][i + 1], t[g][i + 2], t[g][i + 3]
#define QXSSO_ROW16(t, g, i)                                                                       \
    QXSSO_ROW4(t, g, i), QXSSO_ROW4(t, g, i + 4), QXSSO_ROW4(t, g, i + 8), QXSSO_ROW4(t, g, i + 12)
#define QXSSO_ROW(t, g)                                                                            \
    {                                                                                              \
        QXSSO_ROW16(t, g, 0), QXSSO_ROW16(t, g, 16), QXSSO_ROW16(t, g, 32), QXSSO_ROW16(t, g, 48)  \
    }
#define QXSSO_TABLE(t)                                                                             \
    {                                                                                              \
        QXSSO_ROW(t, 0), QXSSO_ROW(t, 1), QXSSO_ROW(t, 2), QXSSO_ROW(t, 3), QXSSO_ROW(t, 4),       \
            QXSSO_ROW(t, 5), QXSSO_ROW(t, 6), QXSSO_ROW(t, 7)                                      \
    }

extern "C" {

// The four weak keys, then the six semi-weak pairs (each key beside its
// dual), in odd parity: the schedule compares byte for byte, des_key_weak
// without the parity bits.
const uint8_t des_weak_keys[16][8] = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01},
    {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E},
    {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1},
    {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE},
    {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
    {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1},
    {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
    {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1},
    {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
    {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE},
    {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
    {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E},
    {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
    {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE},
    {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
};

const uint32_t des_SPtrans[8][64] = QXSSO_TABLE(qd::sptrans_table);
const uint32_t des_skb[8][64] = QXSSO_TABLE(qd::skb_table);

} // extern "C"

#undef QXSSO_TABLE
#undef QXSSO_ROW
#undef QXSSO_ROW16
#undef QXSSO_ROW4

namespace {

// The standard's shift schedule (1, 1, 2, 2, ...) less one: 1 = rotate by two.
constexpr uint8_t shifts2[16] = {0, 0, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0};

// The standard's left shift of C and D is a right rotation within 28 bits
// here (bit 1 sits at word bit 0); bits 28-31 must stay clear, since the
// next rotation would bring them back in.
constexpr uint32_t rotr28(uint32_t x, unsigned n) noexcept
{
    return ((x >> n) | (x << (28 - n))) & 0x0fffffff;
}

} // namespace

bool qd::des_key_weak(const uint8_t *key) noexcept
{
    // Bit 0 of each byte is its parity bit.  Every table row is compared in
    // full, with no early exit on the key's bytes.
    bool weak = false;
    for (const auto &w : des_weak_keys) {
        unsigned diff = 0;
        for (int i = 0; i < 8; ++i)
            diff |= (key[i] ^ w[i]) & 0xfeu;
        weak |= diff == 0;
    }
    return weak;
}

uint32_t qd::des_key_schedule(const uint8_t *key, uint32_t *rk) noexcept
{
    for (const auto &weak : des_weak_keys)
        if (std::memcmp(key, weak, sizeof weak) == 0)
            return CTR_WEAK_KEY_ERROR;

    uint32_t c = load_le32(key);
    uint32_t d = load_le32(key + 4);

    // PC-1: parity bits out, C0 and D0 into bits 0-27 of c and d.
    swap_move(d, c, 4, 0x0f0f0f0f);
    uint32_t x = ((c << 18) ^ c) & 0xcccc0000;
    c ^= x ^ (x >> 18);
    x = ((d << 18) ^ d) & 0xcccc0000;
    d ^= x ^ (x >> 18);
    swap_move(d, c, 1, 0x55555555);
    swap_move(c, d, 8, 0x00ff00ff);
    swap_move(d, c, 1, 0x55555555);
    d = ((d & 0x000000ff) << 16) | (d & 0x0000ff00) | ((d & 0x00ff0000) >> 16) |
        ((c & 0xf0000000) >> 4);
    c &= 0x0fffffff;

    uint32_t s = 0, t = 0, t2 = 0;
    for (int i = 0; i < 16; ++i) {
        const unsigned n = shifts2[i] ? 2 : 1;
        c = rotr28(c, n);
        d = rotr28(d, n);
        // PC-2, six bits of C or D per table read.
        s = skb_table[0][skb_index(0, c)] | skb_table[1][skb_index(1, c)] |
            skb_table[2][skb_index(2, c)] | skb_table[3][skb_index(3, c)];
        t = skb_table[4][skb_index(4, d)] | skb_table[5][skb_index(5, d)] |
            skb_table[6][skb_index(6, d)] | skb_table[7][skb_index(7, d)];
        // Regroup into the two round-key words, each subkey group where the
        // expansion E puts the half-block bits that meet it.
        t2 = (t << 16) | (s & 0x0000ffff);
        rk[2 * i] = rotl32(t2, 2);
        t2 = (s >> 16) | (t & 0xffff0000);
        rk[2 * i + 1] = rotl32(t2, 6);
    }

    des_wipe(c, d, x, s, t, t2);
    return CTR_OK;
}

extern "C" {

// Refuses odd-parity weak keys alone, as des.h tells callers; key strings refuse every parity.
uint32_t DES_KeySchedule(const uint8_t *UserKey, uint32_t UserKeyLen, DES_ALG_INFO *AlgInfo)
{
    // The length comes first: a wrong one means the key bytes are not read.
    if (UserKeyLen != 8)
        return CTR_INVALID_USERKEYLEN;
    // All checks happen before the first store, so a refusal leaves RoundKey as it was.
    return qd::des_key_schedule(UserKey, AlgInfo->RoundKey);
}

void DES_Encrypt(const void *CipherKey, uint8_t *Data)
{
    qd::transform_block<qd::des_cipher, false>(CipherKey, Data);
}

void DES_Decrypt(const void *CipherKey, uint8_t *Data)
{
    qd::transform_block<qd::des_cipher, true>(CipherKey, Data);
}

} // extern "C"
