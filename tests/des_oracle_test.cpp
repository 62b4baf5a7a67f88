// DES and Triple DES against libcrypto on random keys and blocks, and the
// known-answer files through libcrypto too.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "des.h"
#include "des3.h"
#include "main.h"

#include <gtest/gtest.h>
#include <openssl/des.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "internal/des_core.h"
#include "test_support.h"

namespace {

using qxtest::Bytes;
using qxtest::from_hex;
using qxtest::to_hex;

// The unchecked call makes a schedule from any 8 bytes, whatever their parity and even for a weak
// key. Refusals are therefore compared separately through ossl_weak, and random keys need no
// parity repair first.
struct OsslKey {
    DES_key_schedule ks;
    explicit OsslKey(const uint8_t *key)
    {
        DES_cblock k;
        std::memcpy(k, key, 8);
        DES_set_key_unchecked(&k, &ks);
    }
};

// Encrypts block by block with no chaining. Bytes after the last whole block are not processed and
// stay zero in the result. Writing the bound as i + 8 <= size avoids the unsigned wrap that size -
// 8 would give on a short input.
Bytes ossl_des(const uint8_t *key, const Bytes &in, bool encrypt)
{
    OsslKey k(key);
    Bytes out(in.size());
    for (std::size_t i = 0; i + 8 <= in.size(); i += 8) {
        DES_cblock a, b;
        std::memcpy(a, in.data() + i, 8);
        DES_ecb_encrypt(&a, &b, &k.ks, encrypt ? DES_ENCRYPT : DES_DECRYPT);
        std::memcpy(out.data() + i, b, 8);
    }
    return out;
}

// key: 24 bytes, or 16 with K3 = K1.
Bytes ossl_des3(const Bytes &key, const Bytes &in, bool encrypt)
{
    // For a 16-byte key the third schedule is read from offset 0, which is K1 again, and nothing
    // past the end of the key is touched.
    OsslKey k1(key.data()), k2(key.data() + 8), k3(key.data() + (key.size() == 24 ? 16 : 0));
    Bytes out(in.size());
    for (std::size_t i = 0; i + 8 <= in.size(); i += 8) {
        DES_cblock a, b;
        std::memcpy(a, in.data() + i, 8);
        DES_ecb3_encrypt(&a, &b, &k1.ks, &k2.ks, &k3.ks, encrypt ? DES_ENCRYPT : DES_DECRYPT);
        std::memcpy(out.data() + i, b, 8);
    }
    return out;
}

// The comparison covers whole bytes, parity bits included, so a weak key with changed parity
// counts as ordinary. DES_KeySchedule is held to the same rule below.
bool ossl_weak(const uint8_t *key)
{
    DES_cblock k;
    std::memcpy(k, key, 8);
    return DES_is_weak_key(&k) != 0;
}

TEST(DesOracle, KnownAnswerFilesAgree)
{
    for (const auto &v : qxtest::load_vectors("des.vec")) {
        // These records are about a refused key and not about encrypting a block.
        if (v.section == "WeakKey")
            continue;
        SCOPED_TRACE(::testing::PrintToString(v));
        const Bytes key = from_hex(v.at("key"));
        EXPECT_EQ(to_hex(ossl_des(key.data(), from_hex(v.at("plaintext")), true)),
                  v.at("ciphertext"));
    }
    for (const auto &v : qxtest::load_vectors("des3.vec")) {
        SCOPED_TRACE(::testing::PrintToString(v));
        EXPECT_EQ(to_hex(ossl_des3(from_hex(v.at("key")), from_hex(v.at("plaintext")), true)),
                  v.at("ciphertext"));
    }
}

// Checks one direction, that each row of our table is weak for libcrypto. A key weak there but
// absent here would show up as a differing return code in the random tests.
TEST(DesOracle, WeakKeysAreLibcryptosWeakKeys)
{
    for (const auto &row : des_weak_keys)
        EXPECT_TRUE(ossl_weak(row)) << to_hex(row, 8);
}

TEST(DesOracle, RandomKeysAndBlocks)
{
    auto rng = qxtest::seeded_rng("DesOracle.RandomKeysAndBlocks");
    for (int i = 0; i < 4000; ++i) {
        Bytes key = qxtest::random_bytes(rng, 8);
        // A random key hits one of the 16 rows with odds of about 16 in 2^64, so without this the
        // refusal would go untested. Over 4000 rounds i / 500 runs from 0 to 7, which picks the
        // first eight rows.
        if (i % 500 == 0) // now and then a table row
            key.assign(des_weak_keys[i / 500 % 16], des_weak_keys[i / 500 % 16] + 8);
        const Bytes block = qxtest::random_bytes(rng, 8);
        DES_ALG_INFO info;
        const uint32_t rc = DES_KeySchedule(key.data(), 8, &info);
        ASSERT_EQ(rc, ossl_weak(key.data()) ? CTR_WEAK_KEY_ERROR : CTR_OK) << to_hex(key);
        if (rc != CTR_OK)
            continue;
        Bytes b = block;
        DES_Encrypt(info.RoundKey, b.data());
        ASSERT_EQ(to_hex(b), to_hex(ossl_des(key.data(), block, true))) << to_hex(key);
        // Decryption starts from the same random block and not from the cipher text, so it is
        // judged against libcrypto on its own.
        b = block;
        DES_Decrypt(info.RoundKey, b.data());
        ASSERT_EQ(to_hex(b), to_hex(ossl_des(key.data(), block, false))) << to_hex(key);
    }
}

TEST(Des3Oracle, RandomKeysAndBlocks)
{
    auto rng = qxtest::seeded_rng("Des3Oracle.RandomKeysAndBlocks");
    for (int i = 0; i < 3000; ++i) {
        // Even rounds take three separate keys, odd rounds the two-key form.
        const Bytes key = qxtest::random_bytes(rng, i % 2 == 0 ? 24 : 16);
        const Bytes block = qxtest::random_bytes(rng, 8);
        DES3_ALG_INFO info;
        const uint32_t rc = DES3_KeySchedule(key.data(), static_cast<uint32_t>(key.size()), &info);
        bool weak = false;
        // One weak 8-byte part is enough to refuse the whole key, wherever it stands.
        for (std::size_t k = 0; k < key.size(); k += 8)
            weak = weak || ossl_weak(key.data() + k);
        ASSERT_EQ(rc, weak ? CTR_WEAK_KEY_ERROR : CTR_OK) << to_hex(key);
        if (rc != CTR_OK)
            continue;
        Bytes b = block;
        DES3_Encrypt(info.RoundKey, b.data());
        ASSERT_EQ(to_hex(b), to_hex(ossl_des3(key, block, true))) << to_hex(key);
        b = block;
        DES3_Decrypt(info.RoundKey, b.data());
        ASSERT_EQ(to_hex(b), to_hex(ossl_des3(key, block, false))) << to_hex(key);
    }
}

// The multi-block functions against EVP des-ede3 (ECB) on messages of many lengths.
TEST(Des3Oracle, MultiBlockAgreesWithEvp)
{
    auto rng = qxtest::seeded_rng("Des3Oracle.MultiBlockAgreesWithEvp");
    for (int i = 0; i < 200; ++i) {
        Bytes key;
        DES3_ALG_INFO info;
        // Draws again until the key is accepted, so that info holds a schedule that belongs to key
        // when the loop ends.
        do
            key = qxtest::random_bytes(rng, 24);
        while (DES3_KeySchedule(key.data(), 24, &info) != CTR_OK);
        // 0 to 39 blocks, so the empty message is among the lengths.
        const std::size_t n = rng() % 40;
        const Bytes in = qxtest::random_bytes(rng, 8 * n);
        // EVP may write up to a block more than it was given, hence the 8 spare bytes; they are
        // cut off once the length is checked.
        Bytes ours(in.size()), theirs(in.size() + 8);
        qxsso::detail::des3_encrypt_blocks(info.RoundKey, in.data(), ours.data(), n);
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        ASSERT_NE(ctx, nullptr);
        int len = 0;
        ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, key.data(), nullptr), 1);
        // The input is whole blocks and padding is off, so the update call yields all of the
        // output and no final call is needed.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        ASSERT_EQ(
            EVP_EncryptUpdate(ctx, theirs.data(), &len, in.data(), static_cast<int>(in.size())), 1);
        EVP_CIPHER_CTX_free(ctx);
        ASSERT_EQ(static_cast<std::size_t>(len), in.size());
        theirs.resize(in.size());
        ASSERT_EQ(to_hex(ours), to_hex(theirs)) << to_hex(key) << " blocks " << n;
        Bytes back(in.size());
        qxsso::detail::des3_decrypt_blocks(info.RoundKey, ours.data(), back.data(), n);
        ASSERT_EQ(to_hex(back), to_hex(in));
    }
}

} // namespace
