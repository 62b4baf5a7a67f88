// The MAC key of a ring key against libcrypto: finishing HMAC-SHA1 from the
// prepared inner and outer states gives HMAC(Km, T) with Km = SHA-1 of
// "qxsso-mac-v1" and the 24 key bytes, for random key strings and texts.
//
// The preparation is internal to the library, so its source is compiled into
// this test; the SHA-1 it calls is the library's.
#include "keyring/keyring_mac_key.cpp"

#include "test_support.h"

#include "main.h"

#include <gtest/gtest.h>
// Only EVP and HMAC: <openssl/sha.h> declares SHA1_Init and the rest with
// other types.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

namespace {

TEST(MacKey, FinishesToLibcryptoHmac)
{
    auto rng = qxtest::seeded_rng("MAC key");
    for (int i = 0; i < 300; ++i) {
        std::string key_string(1 + rng() % 30, ' ');
        for (char &c : key_string)
            c = static_cast<char>(1 + rng() % 255);
        const qxtest::Bytes text = qxtest::random_bytes(rng, rng() % 300);

        qxsso::detail::ring_key k{};
        std::uint8_t iv[24];
        std::uint32_t key_len = 0, iv_len = 0;
        GetKeyIV(key_string.c_str(), k.key.bytes, &key_len, iv, &iv_len);
        qxsso::detail::prepare_mac(k);
        std::uint8_t inner[20], mac[20];
        SHA1_ALG_INFO ctx = k.mac_inner;
        SHA1_Update(&ctx, text.data(), static_cast<std::uint32_t>(text.size()));
        SHA1_Final(&ctx, inner);
        ctx = k.mac_outer;
        SHA1_Update(&ctx, inner, sizeof inner);
        SHA1_Final(&ctx, mac);

        std::string km_input = "qxsso-mac-v1";
        km_input.append(reinterpret_cast<const char *>(k.key.bytes), 24);
        unsigned char km[EVP_MAX_MD_SIZE];
        unsigned int km_len = 0;
        ASSERT_EQ(EVP_Digest(km_input.data(), km_input.size(), km, &km_len, EVP_sha1(), nullptr),
                  1);
        unsigned char expected[20];
        unsigned int expected_len = 0;
        HMAC(EVP_sha1(), km, static_cast<int>(km_len), text.data(), text.size(), expected,
             &expected_len);
        ASSERT_EQ(expected_len, 20u);
        ASSERT_EQ(qxtest::to_hex(mac, 20), qxtest::to_hex(expected, 20)) << "case " << i;
    }
}

} // namespace
