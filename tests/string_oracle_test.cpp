// Text encryption against libcrypto on random texts and key strings: the
// key and IV are the blank-filled key string, the ciphertext plain EDE
// Triple DES (or DES) in the mode asked for.
#include "des.h"
#include "main.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>

#include "test_support.h"

namespace {

using qxtest::Bytes;

// Lets unique_ptr release the cipher context on each way out of the function that holds it.
struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};

// Computes the reference ciphertext as raw bytes, not hex. The key must hold as many bytes as the
// cipher reads, 24 for EDE; ECB ignores the IV.
Bytes evp_encrypt(const EVP_CIPHER *cipher, bool pad, const Bytes &key, const Bytes &iv,
                  const std::string &text)
{
    std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter> ctx(EVP_CIPHER_CTX_new());
    EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data()), 1);
    EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0);
    // Padding adds at most one 8-byte block, so 16 spare bytes are enough for both calls below.
    Bytes out(text.size() + 16);
    int n1 = 0, n2 = 0;
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &n1,
                                reinterpret_cast<const unsigned char *>(text.data()),
                                static_cast<int>(text.size())),
              1);
    // The final call writes the last padded block, so it must start right after the n1 bytes
    // already there.
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), out.data() + n1, &n2), 1);
    out.resize(static_cast<std::size_t>(n1 + n2));
    return out;
}

// The key string blank-filled to n bytes.
Bytes filled(const std::string &key_string, std::size_t n)
{
    Bytes b(n, ' ');
    // A longer key string is cut at n bytes: with n = 8, "ab" gets six blanks and a 24-character
    // string keeps its first 8.
    for (std::size_t i = 0; i < n && i < key_string.size(); ++i)
        b[i] = static_cast<std::uint8_t>(key_string[i]);
    return b;
}

std::string random_text(std::mt19937_64 &rng, std::size_t n)
{
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(1 + rng() % 255); // no zero byte: it ends a text
    return s;
}

std::string random_key_string(std::mt19937_64 &rng)
{
    // Printable characters never make a weak DES key.
    std::string s(rng() % 31, ' ');
    // Lengths run from 0 to 30, which covers an empty key string, ones shorter than 8 or 24 bytes,
    // and ones that get cut.
    for (auto &c : s)
        c = static_cast<char>(0x20 + rng() % 95);
    return s;
}

std::string encrypt(bool tdes, std::uint32_t mode, std::uint32_t pad, const std::string &key,
                    const std::string &text)
{
    // Each byte becomes two hex digits; padding adds at most 16 digits and the terminator one
    // more, within the 40 spare.
    std::string out(2 * text.size() + 40, '\0');
    const auto op = tdes ? TripleDESString : DESString;
    EXPECT_EQ(op(0, mode, pad, key.c_str(), text.c_str(), out.data()), CTR_OK);
    // Going through c_str() drops the unused tail of the buffer, since the string ends at the
    // first zero byte.
    return out.c_str();
}

std::string decrypt(bool tdes, std::uint32_t mode, std::uint32_t pad, const std::string &key,
                    const std::string &hex)
{
    std::string out(hex.size() / 2 + 1, '\0');
    const auto op = tdes ? TripleDESString : DESString;
    EXPECT_EQ(op(1, mode, pad, key.c_str(), hex.c_str(), out.data()), CTR_OK);
    return out.c_str();
}

TEST(StringOracle, MatchesLibcryptoOnRandomTexts)
{
    // Single DES is EDE with one key three times (libcrypto keeps plain DES
    // in its legacy provider).
    const struct {
        bool tdes;
        std::uint32_t mode;
        const EVP_CIPHER *(*cipher)();
    } settings[] = {
        {true, MODE_CBC, EVP_des_ede3_cbc},  {true, MODE_ECB, EVP_des_ede3_ecb},
        {true, MODE_OFB, EVP_des_ede3_ofb},  {true, MODE_CFB, EVP_des_ede3_cfb64},
        {false, MODE_CBC, EVP_des_ede3_cbc}, {false, MODE_ECB, EVP_des_ede3_ecb},
    };
    auto rng = qxtest::seeded_rng("string oracle");
    for (int round = 0; round < 300; ++round) {
        const std::string key = random_key_string(rng);
        // The first 40 rounds take lengths 0 to 39 in turn, so each remainder modulo 8 occurs,
        // including whole blocks, where PKCS padding adds a full block.
        const std::size_t len = round < 40 ? static_cast<std::size_t>(round) : rng() % 3000;
        const std::string text = random_text(rng, len);
        for (const auto &s : settings) {
            SCOPED_TRACE(std::string(s.tdes ? "TripleDES" : "DES") + " mode " +
                         std::to_string(s.mode) + " key [" + key + "] length " +
                         std::to_string(len));
            const Bytes iv = filled(key, 8);
            Bytes k = s.tdes ? filled(key, 24) : iv;
            // With three equal keys the decrypt step undoes the first encrypt, leaving one DES
            // pass. Copying from iv keeps the source apart from the vector that grows.
            if (!s.tdes)
                for (int copy = 0; copy < 2; ++copy)
                    k.insert(k.end(), iv.begin(), iv.end());
            // Libcrypto pads only the block modes: 5 bytes of text give 16 hex digits in CBC but
            // 10 in OFB or CFB, so PAD_PKCS must change nothing there.
            const std::string expected = qxtest::to_hex(evp_encrypt(s.cipher(), true, k, iv, text));
            const std::string got = encrypt(s.tdes, s.mode, PAD_PKCS, key, text);
            ASSERT_EQ(got, expected);
            ASSERT_TRUE(decrypt(s.tdes, s.mode, PAD_PKCS, key, got) == text);
        }
        // The one-call forms are CBC with PKCS padding.
        char out[2 * 3000 + 40];
        // The longest text, 2999 bytes, pads to 3000 and fills 6000 digits plus the terminator,
        // which fits in out.
        ASSERT_EQ(tdesEncryptString(key.c_str(), text.c_str(), out), CTR_OK);
        ASSERT_EQ(out, encrypt(true, MODE_CBC, PAD_PKCS, key, text));
        ASSERT_EQ(desEncryptString(key.c_str(), text.c_str(), out), CTR_OK);
        ASSERT_EQ(out, encrypt(false, MODE_CBC, PAD_PKCS, key, text));
    }
}

} // namespace
