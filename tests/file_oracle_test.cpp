// File encryption against libcrypto: the same bytes under the same key and
// IV give the same file in every mode and padding, and files that libcrypto
// encrypted decrypt back to the input.
#include "des.h"
#include "main.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>

#include "file_test_support.h"
#include "test_support.h"

namespace {

using qxtest::read_file;
using qxtest::write_file;

// Compares TripleDESFile with libcrypto's triple DES on random data over the shared sizes and
// settings. For each pair the expected cipher text is built in memory and compared with the
// encrypted file, then libcrypto's own bytes are written to disk and decrypted. Decrypting the
// library's output matters because an error that cancels itself out would pass a plain round trip.
struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};

// A mode not named in a case is compared as CFB, so a new mode needs its own case first.
const EVP_CIPHER *evp_cipher(std::uint32_t mode)
{
    switch (mode) {
    case MODE_ECB: return EVP_des_ede3_ecb();
    case MODE_CBC: return EVP_des_ede3_cbc();
    case MODE_OFB: return EVP_des_ede3_ofb();
    default: return EVP_des_ede3_cfb64(); // 64-bit feedback
    }
}

std::string evp_encrypt(const qxtest::Setting &s, const std::string &key_string,
                        const std::string &plain)
{
    unsigned char key[24];
    // Short keys are filled with spaces and long ones cut at 24: "abc" is followed by 21 spaces.
    for (std::size_t i = 0; i < 24; ++i)
        key[i] = static_cast<unsigned char>(i < key_string.size() ? key_string[i] : ' ');
    std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter> ctx(EVP_CIPHER_CTX_new());
    // The key buffer also serves as the IV. DES has 8-byte blocks, so only the first 8 key bytes
    // are used for it, and ECB uses none.
    EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), evp_cipher(s.mode), nullptr, key, key), 1);
    // This affects ECB and CBC only; libcrypto adds no padding in OFB or CFB.
    EVP_CIPHER_CTX_set_padding(ctx.get(), s.pad == PAD_PKCS ? 1 : 0);
    // Padding adds at most 8 bytes, so 16 spare bytes are enough.
    std::string out(plain.size() + 16, '\0');
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    int n1 = 0, n2 = 0;
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), o, &n1,
                                reinterpret_cast<const unsigned char *>(plain.data()),
                                static_cast<int>(plain.size())),
              1);
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), o + n1, &n2), 1);
    out.resize(static_cast<std::size_t>(n1 + n2));
    return out;
}

class FileOracle : public qxtest::ScratchDir {};

TEST_F(FileOracle, MatchesLibcryptoInEveryModeAndPadding)
{
    auto rng = qxtest::seeded_rng("file oracle");
    for (std::size_t size : qxtest::file_sizes()) {
        const std::string plain = qxtest::random_file_bytes(rng, size);
        // Lengths run from 0 to 30, so both filled and cut keys can occur. The characters run from
        // 0x21 to 0x7e: no null ends the C string early, and no space can pass for fill.
        std::string key(rng() % 31, ' ');
        for (auto &c : key)
            c = static_cast<char>(0x21 + rng() % 94);
        write_file(path("plain"), plain);
        for (const auto &s : qxtest::file_settings()) {
            // Such a pair has no complete cipher text to compare; the round-trip test in
            // file_test.cpp expects CTR_DATA_LEN_ERROR for it.
            if (!qxtest::applies(s, size))
                continue;
            SCOPED_TRACE(std::string(s.name) + ", " + std::to_string(size) + " bytes, key [" + key +
                         "]");
            const std::string expected = evp_encrypt(s, key, plain);
            ASSERT_EQ(TripleDESFile(0, s.mode, s.pad, key.c_str(), path("plain").c_str(),
                                    path("ours").c_str()),
                      CTR_OK);
            ASSERT_TRUE(read_file(path("ours")) == expected);

            write_file(path("theirs"), expected);
            ASSERT_EQ(TripleDESFile(1, s.mode, s.pad, key.c_str(), path("theirs").c_str(),
                                    path("back").c_str()),
                      CTR_OK);
            ASSERT_TRUE(read_file(path("back")) == plain);
        }
    }
}

} // namespace
