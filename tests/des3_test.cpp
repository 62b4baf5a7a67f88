// Triple DES: known answers, the key schedule's failure table, keying
// options, the block functions against three DES calls, and the internal
// multi-block functions against the block functions.
#include "des3.h"
#include "main.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal/des_core.h"
#include "guarded_page.h"
#include "test_support.h"

namespace {

using qxtest::Bytes;
using qxtest::from_hex;
using qxtest::to_hex;

using qxtest::GuardedPage;

// EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void. A
// refused key therefore marks the test failed and still returns info, which is zeroed beforehand
// so that the caller never compares indeterminate bytes.
DES3_ALG_INFO scheduled3(const Bytes &key)
{
    DES3_ALG_INFO info;
    std::memset(&info, 0, sizeof info);
    EXPECT_EQ(DES3_KeySchedule(key.data(), static_cast<uint32_t>(key.size()), &info), CTR_OK)
        << to_hex(key);
    return info;
}

// The single-DES counterpart of scheduled3. Its RoundKey is the reference for one 32-word area of
// the Triple DES schedule, and drives the DES block functions that spell out Triple DES below.
DES_ALG_INFO scheduled1(const Bytes &key)
{
    DES_ALG_INFO info;
    std::memset(&info, 0, sizeof info);
    EXPECT_EQ(DES_KeySchedule(key.data(), 8, &info), CTR_OK) << to_hex(key);
    return info;
}

// Takes data by value, so the caller's buffer survives while fn works in place on the copy.
// Writing the bound as i + 8 <= size avoids an unsigned wrap on empty input. A trailing partial
// block is returned unchanged: with 20 bytes, i = 0 and 8 are processed, and 16 + 8 > 20 ends the
// loop.
Bytes ecb(void (*fn)(const void *, uint8_t *), const uint32_t *rk, Bytes data)
{
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8)
        fn(rk, data.data() + i);
    return data;
}

// Builds keys as K1 K2 or K1 K2 K3. The length of the result, 16 or 24 bytes, is what selects the
// keying option in DES3_KeySchedule.
Bytes cat(const Bytes &a, const Bytes &b)
{
    Bytes r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

// A random DES key that the schedule accepts.
Bytes good_key(std::mt19937_64 &rng)
{
    // Draws again until the schedule accepts the key. A refused draw handed to scheduled1 or
    // scheduled3 would fail the calling test for a reason unrelated to what it checks.
    for (;;) {
        Bytes k = qxtest::random_bytes(rng, 8);
        DES_ALG_INFO info;
        if (DES_KeySchedule(k.data(), 8, &info) == CTR_OK)
            return k;
    }
}

// ---- Known answers.

class Des3Vectors : public ::testing::TestWithParam<qxtest::Vector> {};

// Checks both directions from the file's own values: decryption starts from the listed ciphertext,
// not from our output, so an error that cancels out in a round trip still shows.
TEST_P(Des3Vectors, Hold)
{
    const auto &v = GetParam();
    const Bytes key = from_hex(v.at("key"));
    const Bytes pt = from_hex(v.at("plaintext"));
    const Bytes ct = from_hex(v.at("ciphertext"));
    // Only section Option1 carries three keys; vectors of the other sections must hold 16 bytes.
    // The assertion stops a misfiled key from being tested under the wrong option.
    ASSERT_EQ(key.size(), v.section == "Option1" ? 24u : 16u);
    const auto info = scheduled3(key);
    EXPECT_EQ(to_hex(ecb(DES3_Encrypt, info.RoundKey, pt)), to_hex(ct));
    EXPECT_EQ(to_hex(ecb(DES3_Decrypt, info.RoundKey, ct)), to_hex(pt));
}

// gtest needs unique parameter names, and the line number tells apart vectors of the same section
// while pointing to the failing entry.
INSTANTIATE_TEST_SUITE_P(File, Des3Vectors, ::testing::ValuesIn(qxtest::load_vectors("des3.vec")),
                         [](const auto &p) {
                             return p.param.section + "_line" + std::to_string(p.param.line);
                         });

// ---- Key schedule.

TEST(Des3KeySchedule, WrongLengthsAreRefusedUnread)
{
    // Two pointers show that the length is judged first. The guard address gives the function no
    // key to read, and the tail holds 32 bytes of 01, a weak DES key repeated, so a weak-key check
    // made before the length check would return CTR_WEAK_KEY_ERROR instead.
    GuardedPage page;
    const Bytes weak32(32, 0x01);
    const uint8_t *weak_tail = page.tail(weak32);
    // Zero, a single DES key, the neighbours of 16 and 24, and one whole key too many.
    for (uint32_t len : {0u, 8u, 15u, 17u, 23u, 25u, 32u}) {
        SCOPED_TRACE(len);
        DES3_ALG_INFO info;
        std::memset(&info, 0xa7, sizeof info);
        const DES3_ALG_INFO before = info;
        EXPECT_EQ(DES3_KeySchedule(page.guard(), len, &info), CTR_INVALID_USERKEYLEN);
        EXPECT_EQ(DES3_KeySchedule(weak_tail, len, &info), CTR_INVALID_USERKEYLEN);
        EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
    }
}

// The key lies at the tail of the guarded page, so a 16-byte key read as 24 bytes would run past
// its end. Comparing ciphertexts with a schedule made from an ordinary buffer shows that the right
// bytes were used as well.
TEST(Des3KeySchedule, ReadsOnlyTheKeyLength)
{
    GuardedPage page;
    const Bytes k24 = from_hex("0123456789abcdef23456789abcdef01456789abcdef0123");
    const Bytes pt = from_hex("5468652071756663");
    for (std::size_t len : {16u, 24u}) {
        SCOPED_TRACE(len);
        const Bytes key(k24.begin(), k24.begin() + static_cast<std::ptrdiff_t>(len));
        DES3_ALG_INFO info;
        ASSERT_EQ(DES3_KeySchedule(page.tail(key), static_cast<uint32_t>(len), &info), CTR_OK);
        EXPECT_EQ(to_hex(ecb(DES3_Encrypt, info.RoundKey, pt)),
                  to_hex(ecb(DES3_Encrypt, scheduled3(key).RoundKey, pt)));
    }
}

TEST(Des3KeySchedule, WritesOnlyRoundKey)
{
    DES3_ALG_INFO info;
    std::memset(&info, 0x3c, sizeof info);
    DES3_ALG_INFO before = info;
    const Bytes key = from_hex("0123456789abcdef23456789abcdef01456789abcdef0123");
    ASSERT_EQ(DES3_KeySchedule(key.data(), 24, &info), CTR_OK);
    // Copying the new round keys into the old image leaves any other changed byte as the only
    // possible difference, so one comparison covers the rest of the structure.
    std::memcpy(before.RoundKey, info.RoundKey, sizeof info.RoundKey);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
}

TEST(Des3KeySchedule, AreasAreTheDesSchedules)
{
    auto rng = qxtest::seeded_rng("Des3KeySchedule.AreasAreTheDesSchedules");
    for (int i = 0; i < 50; ++i) {
        const Bytes k1 = good_key(rng), k2 = good_key(rng), k3 = good_key(rng);
        const auto three = scheduled3(cat(cat(k1, k2), k3));
        const auto two = scheduled3(cat(k1, k2));
        const auto d1 = scheduled1(k1), d2 = scheduled1(k2), d3 = scheduled1(k3);
        // RoundKey is an array of 32-bit words, so the areas start at words 0, 32 and 64, while
        // memcmp counts bytes: 32 words are 128 bytes, two words for each of the 16 DES rounds.
        EXPECT_EQ(std::memcmp(three.RoundKey, d1.RoundKey, 128), 0);
        EXPECT_EQ(std::memcmp(three.RoundKey + 32, d2.RoundKey, 128), 0);
        EXPECT_EQ(std::memcmp(three.RoundKey + 64, d3.RoundKey, 128), 0);
        // Keying option 2: RK3 is RK1 word for word, as K1 K2 K1 in 24 bytes.
        const auto aba = scheduled3(cat(cat(k1, k2), k1));
        EXPECT_EQ(std::memcmp(two.RoundKey + 64, two.RoundKey, 128), 0);
        EXPECT_EQ(std::memcmp(two.RoundKey, aba.RoundKey, sizeof two.RoundKey), 0);
    }
}

// The failure table: which areas a refused key leaves written.
TEST(Des3KeySchedule, WeakKeysLeaveTheStatedAreas)
{
    const Bytes k1 = from_hex("0123456789abcdef");
    const Bytes k2 = from_hex("23456789abcdef01");
    const Bytes k3 = from_hex("456789abcdef0123");
    // One of the semi-weak DES keys, so refusal here covers more than the four weak keys proper.
    const Bytes weak = from_hex("1fe01fe00ef10ef1");
    struct Row {
        const char *what;
        Bytes key;
        // Keys are scheduled in order and the work stops at the first refused one, so the areas
        // before it hold real round keys and the later ones keep the fill. No flag is needed for
        // the third area: in every row it stays untouched.
        bool rk1_written, rk2_written;
    } rows[] = {
        {"K1 weak, 24 bytes", cat(cat(weak, k2), k3), false, false},
        {"K1 weak, 16 bytes", cat(weak, k2), false, false},
        {"K2 weak, 24 bytes", cat(cat(k1, weak), k3), true, false},
        {"K2 weak, 16 bytes", cat(k1, weak), true, false},
        {"K3 weak, 24 bytes", cat(cat(k1, k2), weak), true, true},
    };
    const auto d1 = scheduled1(k1), d2 = scheduled1(k2);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        DES3_ALG_INFO info;
        std::memset(&info, 0x96, sizeof info);
        const DES3_ALG_INFO before = info;
        // The status alone does not tell a caller that RoundKey is intact. With K3 weak, the first
        // 256 bytes have already been replaced by the schedules of K1 and K2.
        EXPECT_EQ(DES3_KeySchedule(row.key.data(), static_cast<uint32_t>(row.key.size()), &info),
                  CTR_WEAK_KEY_ERROR);
        EXPECT_EQ(std::memcmp(info.RoundKey, row.rk1_written ? d1.RoundKey : before.RoundKey, 128),
                  0);
        EXPECT_EQ(std::memcmp(info.RoundKey + 32,
                              row.rk2_written ? d2.RoundKey : before.RoundKey + 32, 128),
                  0);
        EXPECT_EQ(std::memcmp(info.RoundKey + 64, before.RoundKey + 64, 128), 0);
        // Everything in front of RoundKey. This relies on RoundKey being the last member; a member
        // added after it would shift the compared range.
        const std::size_t rest = sizeof info - sizeof info.RoundKey;
        EXPECT_EQ(std::memcmp(&info, &before, rest), 0);
    }
}

TEST(Des3KeySchedule, EveryWeakRowRefusedInEachPosition)
{
    // This key is accepted on its own, and repeating it is allowed too, so each refusal below can
    // come only from the weak row placed beside it.
    const Bytes k = from_hex("0123456789abcdef");
    for (const auto &row : des_weak_keys) {
        const Bytes w(row, row + 8);
        SCOPED_TRACE(to_hex(w));
        for (const Bytes &key :
             {cat(cat(w, k), k), cat(cat(k, w), k), cat(cat(k, k), w), cat(w, k), cat(k, w)}) {
            DES3_ALG_INFO info;
            EXPECT_EQ(DES3_KeySchedule(key.data(), static_cast<uint32_t>(key.size()), &info),
                      CTR_WEAK_KEY_ERROR);
        }
    }
}

// ---- Block functions.

// EDE of the standard, spelled out with the DES block functions.
TEST(Des3Block, IsEncryptDecryptEncrypt)
{
    auto rng = qxtest::seeded_rng("Des3Block.IsEncryptDecryptEncrypt");
    for (int i = 0; i < 300; ++i) {
        const Bytes k1 = good_key(rng), k2 = good_key(rng), k3 = good_key(rng);
        const auto info = scheduled3(cat(cat(k1, k2), k3));
        const auto d1 = scheduled1(k1), d2 = scheduled1(k2), d3 = scheduled1(k3);
        const Bytes x = qxtest::random_bytes(rng, 8);
        Bytes ede = x;
        DES_Encrypt(d1.RoundKey, ede.data());
        DES_Decrypt(d2.RoundKey, ede.data());
        DES_Encrypt(d3.RoundKey, ede.data());
        // Decryption undoes the steps in reverse, so K3 comes first and K2 is used to encrypt.
        // Both chains start from the same x and are compared separately before the last check
        // closes the round trip.
        Bytes ded = x;
        DES_Decrypt(d3.RoundKey, ded.data());
        DES_Encrypt(d2.RoundKey, ded.data());
        DES_Decrypt(d1.RoundKey, ded.data());
        EXPECT_EQ(to_hex(ecb(DES3_Encrypt, info.RoundKey, x)), to_hex(ede));
        EXPECT_EQ(to_hex(ecb(DES3_Decrypt, info.RoundKey, x)), to_hex(ded));
        EXPECT_EQ(to_hex(ecb(DES3_Decrypt, info.RoundKey, ede)), to_hex(x));
    }
}

// Equal neighbouring keys cancel: K1 = K2 leaves DES under K3, K2 = K3 DES under K1.
TEST(Des3Block, EqualNeighboursGiveSingleDes)
{
    auto rng = qxtest::seeded_rng("Des3Block.EqualNeighboursGiveSingleDes");
    for (int i = 0; i < 100; ++i) {
        const Bytes a = good_key(rng), b = good_key(rng);
        const Bytes x = qxtest::random_bytes(rng, 8);
        const auto des_a = scheduled1(a), des_b = scheduled1(b);
        struct Case {
            Bytes key;
            // For the key a a b, encryption is E_b(D_a(E_a(x))), and the inner pair cancels to
            // leave E_b(x). The 16-byte key a a also has K3 = a, which leaves single DES under a.
            const DES_ALG_INFO *single;
        } cases[] = {{cat(cat(a, a), b), &des_b}, {cat(cat(a, b), b), &des_a}, {cat(a, a), &des_a}};
        for (const auto &c : cases) {
            const auto info = scheduled3(c.key);
            EXPECT_EQ(to_hex(ecb(DES3_Encrypt, info.RoundKey, x)),
                      to_hex(ecb(DES_Encrypt, c.single->RoundKey, x)));
            EXPECT_EQ(to_hex(ecb(DES3_Decrypt, info.RoundKey, x)),
                      to_hex(ecb(DES_Decrypt, c.single->RoundKey, x)));
        }
    }
}

TEST(Des3Block, AnyAddressOnlyItsEightBytes)
{
    const auto info = scheduled3(from_hex("0123456789abcdef23456789abcdef01456789abcdef0123"));
    const Bytes pt = from_hex("5468652071756663");
    const Bytes ct = from_hex("a826fd8ce53b855f");
    for (std::size_t off = 0; off < 8; ++off) {
        SCOPED_TRACE(off);
        // The filler on both sides exposes stray writes. At off = 3 the block covers bytes 3 to
        // 10, so bytes 0 to 2 and 11 to 23 must still be 11; offsets 1 to 7 also try unaligned
        // addresses.
        Bytes buf(24, 0x11);
        std::memcpy(buf.data() + off, pt.data(), 8);
        DES3_Encrypt(info.RoundKey, buf.data() + off);
        Bytes expected(24, 0x11);
        std::memcpy(expected.data() + off, ct.data(), 8);
        EXPECT_EQ(to_hex(buf), to_hex(expected));
        DES3_Decrypt(info.RoundKey, buf.data() + off);
        std::memcpy(expected.data() + off, pt.data(), 8);
        EXPECT_EQ(to_hex(buf), to_hex(expected));
    }
}

// ---- Internal multi-block functions against the block functions.

TEST(DesMultiBlock, EqualsOneBlockAtATime)
{
    namespace qd = qxsso::detail;
    auto rng = qxtest::seeded_rng("DesMultiBlock.EqualsOneBlockAtATime");
    const auto info3 = scheduled3(cat(cat(good_key(rng), good_key(rng)), good_key(rng)));
    const auto info1 = scheduled1(good_key(rng));
    // Pairs each multi-block function with its one-block reference and the schedule both use. The
    // DES rows need info1, whose round keys cover one key only.
    struct Fn {
        const char *name;
        void (*blocks)(const uint32_t *, const uint8_t *, uint8_t *, std::size_t);
        void (*one)(const void *, uint8_t *);
        const uint32_t *rk;
    } fns[] = {
        {"des3 encrypt", qd::des3_encrypt_blocks, DES3_Encrypt, info3.RoundKey},
        {"des3 decrypt", qd::des3_decrypt_blocks, DES3_Decrypt, info3.RoundKey},
        {"des encrypt", qd::des_encrypt_blocks, DES_Encrypt, info1.RoundKey},
        {"des decrypt", qd::des_decrypt_blocks, DES_Decrypt, info1.RoundKey},
    };
    for (const auto &fn : fns) {
        // Starts at zero blocks, where nothing may be written, and passes through odd and even
        // counts so that leftovers after any grouping of blocks are covered.
        for (std::size_t n = 0; n <= 13; ++n) {
            SCOPED_TRACE(std::string(fn.name) + ", blocks " + std::to_string(n));
            const Bytes in = qxtest::random_bytes(rng, 8 * n);
            const Bytes expected = ecb(fn.one, fn.rk, in);
            // Out of place, at odd addresses, nothing written past the end.
            Bytes src(8 * n + 3), dst(8 * n + 5, 0x77);
            // An empty vector may return a null data pointer, which memcpy must not be given even
            // for zero bytes.
            if (!in.empty())
                std::memcpy(src.data() + 3, in.data(), in.size());
            // dst has one filler byte in front and four behind: for n = 2 it is 21 bytes long,
            // with output in bytes 1 to 16 and 17 to 20 left for the overrun check.
            fn.blocks(fn.rk, src.data() + 3, dst.data() + 1, n);
            EXPECT_EQ(to_hex(dst.data() + 1, 8 * n), to_hex(expected));
            EXPECT_EQ(dst[0], 0x77);
            EXPECT_EQ(to_hex(dst.data() + 1 + 8 * n, 4), "77777777");
            // In place.
            Bytes same = in;
            fn.blocks(fn.rk, same.data(), same.data(), n);
            EXPECT_EQ(to_hex(same), to_hex(expected));
        }
    }
    Bytes data = qxtest::random_bytes(rng, 8 * 7);
    const Bytes orig = data;
    qd::des3_encrypt_blocks(info3.RoundKey, data.data(), data.data(), 7);
    EXPECT_EQ(to_hex(data), to_hex(ecb(DES3_Encrypt, info3.RoundKey, orig)));
    qd::des3_decrypt_blocks(info3.RoundKey, data.data(), data.data(), 7);
    EXPECT_EQ(to_hex(data), to_hex(orig));
}

// CBC encryption kept between IP and FP: a block leaves the rounds as
// IP(C) with l and r exchanged, so the next block's words take it in
// exchanged; the result is CBC of the block functions.
TEST(DesMultiBlock, ChainingBetweenIpAndFpIsCbc)
{
    namespace qd = qxsso::detail;
    auto rng = qxtest::seeded_rng("DesMultiBlock.ChainingBetweenIpAndFpIsCbc");
    const auto info = scheduled3(cat(cat(good_key(rng), good_key(rng)), good_key(rng)));
    const Bytes iv = qxtest::random_bytes(rng, 8);
    const Bytes pt = qxtest::random_bytes(rng, 8 * 9);
    Bytes expected = pt;
    Bytes chain = iv;
    // The reference CBC: XOR the chain into the block, encrypt it in place, then keep the
    // ciphertext as the next chain value.
    for (std::size_t i = 0; i < pt.size(); i += 8) {
        for (int j = 0; j < 8; ++j)
            expected[i + j] ^= chain[j];
        DES3_Encrypt(info.RoundKey, expected.data() + i);
        std::memcpy(chain.data(), expected.data() + i, 8);
    }
    Bytes out(pt.size());
    uint32_t l[1], r[1], cl, cr;
    qd::des_load_ip(iv.data(), cr, cl); // IP(IV) as (l, r) = (cr, cl), stored exchanged
    for (std::size_t i = 0; i < pt.size(); i += 8) {
        qd::des_load_ip(pt.data() + i, l[0], r[0]);
        // IP only moves bits, so IP(P ^ C) equals IP(P) ^ IP(C), and the chain can be added after
        // IP. That saves applying FP and then IP again to the chain value. The halves cross over:
        // l takes cr and r takes cl.
        l[0] ^= cr;
        r[0] ^= cl;
        qd::des3_rounds<false>(info.RoundKey, l, r);
        // The chain is the raw output of the rounds, not what FP stores. Keeping it in this order
        // matches how the IV was loaded, so the first block needs no special case.
        cl = l[0];
        cr = r[0];
        qd::des_fp_store(l[0], r[0], out.data() + i);
    }
    EXPECT_EQ(to_hex(out), to_hex(expected));
}

} // namespace
