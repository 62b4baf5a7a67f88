// Signed cookies against libcrypto: the HMAC-SHA1 helper against HMAC(), and
// whole signed texts against a signer built from libcrypto's SHA-1 and HMAC
// (through EVP: <openssl/sha.h> declares SHA1_Init and the rest with other
// types).
#include "qxsso.h"

#include "internal/hmac_sha1.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using qxtest::Bytes;

std::string oracle_hmac(const void *key, std::size_t key_len, const void *data, std::size_t len)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_len = 0;
    // libcrypto refuses a null key even of length 0, which an empty vector gives.
    static const unsigned char no_byte = 0;
    const void *k = key_len != 0 ? key : &no_byte;
    const unsigned char *d = len != 0 ? static_cast<const unsigned char *>(data) : &no_byte;
    HMAC(EVP_sha1(), k, static_cast<int>(key_len), d, len, mac, &mac_len);
    return qxtest::to_hex(mac, mac_len);
}

TEST(HmacSha1Oracle, RandomKeysAndMessages)
{
    auto rng = qxtest::seeded_rng("HmacSha1Oracle");
    for (int i = 0; i < 3000; ++i) {
        // Keys around the block size, messages around block boundaries.
        const Bytes key = qxtest::random_bytes(rng, rng() % 150);
        const Bytes data = qxtest::random_bytes(rng, rng() % 300);
        SHA1_ALG_INFO inner, outer;
        qxsso::detail::hmac_sha1_key(key.data(), key.size(), inner, outer);
        std::uint8_t mac[20];
        qxsso::detail::hmac_sha1(inner, outer, data.data(), data.size(), mac);
        ASSERT_EQ(qxtest::to_hex(mac, sizeof mac),
                  oracle_hmac(key.data(), key.size(), data.data(), data.size()))
            << "key " << qxtest::to_hex(key) << " data " << qxtest::to_hex(data);
    }
}

// The signed text as the format defines it, from libcrypto alone.
std::string oracle_sign(const std::string &key_string, std::string text, long long expires)
{
    std::string key_bytes = key_string.substr(0, 24);
    key_bytes.resize(24, ' ');
    const std::string km_input = "qxsso-mac-v1" + key_bytes;
    unsigned char km[EVP_MAX_MD_SIZE];
    unsigned int km_len = 0;
    EVP_Digest(km_input.data(), km_input.size(), km, &km_len, EVP_sha1(), nullptr);
    if (expires != 0)
        text += "&QXEXP=" + std::to_string(expires);
    return text + "&QXMAC=" + oracle_hmac(km, km_len, text.data(), text.size());
}

TEST(SignedCookieOracle, RandomKeysTextsAndExpiries)
{
    auto rng = qxtest::seeded_rng("SignedCookieOracle");
    const std::string alphabet = "abcdefABCDEF0123456789=&+ ;:/._-~!QXMACEP";
    for (int i = 0; i < 500; ++i) {
        // Signing keys have at least 24 characters (more are ignored).
        std::string key;
        for (std::size_t n = 24 + rng() % 7; key.size() < n;)
            key.push_back(static_cast<char>(' ' + rng() % 95));
        std::string text;
        for (std::size_t n = rng() % 400; text.size() < n;)
            text.push_back(alphabet[rng() % alphabet.size()]);
        long long expires = 0;
        if (rng() % 2)
            expires = static_cast<long long>(rng() >> (1 + rng() % 63));
        // A second key in the ring: only the current one signs.
        const char *strings[] = {key.c_str(), "another key string 24 ch"};
        qxsso_keyring *ring = nullptr;
        if (qxsso_keyring_new(&ring, strings, 2) != QXSSO_OK)
            continue; // a weak key string
        std::vector<char> out(text.size() + 100);
        std::size_t len = 0;
        const int status =
            qxsso_cookie_sign(ring, text.c_str(), expires, out.data(), out.size(), &len);
        bool refused = false;
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = std::min(text.find('&', start), text.size());
            const std::string piece = text.substr(start, end - start);
            const std::string name = piece.substr(0, piece.find('='));
            refused |= name == "QXMAC" || name == "QXEXP";
            if (end == text.size())
                break;
            start = end + 1;
        }
        if (refused) {
            EXPECT_EQ(status, QXSSO_INVALID_ARGUMENT) << text;
        } else {
            ASSERT_EQ(status, QXSSO_OK) << text;
            ASSERT_EQ(std::string(out.data(), len), oracle_sign(key, text, expires))
                << "key [" << key << "]";
            EXPECT_EQ(qxsso_cookie_verify(ring, out.data(), 0, 0), QXSSO_OK);
        }
        qxsso_keyring_free(ring);
        // Any shorter key string may not sign.
        const std::string short_key = key.substr(0, 1 + rng() % 23);
        strings[0] = short_key.c_str();
        if (qxsso_keyring_new(&ring, strings, 2) != QXSSO_OK)
            continue;
        EXPECT_EQ(qxsso_cookie_sign(ring, "a=1", expires, out.data(), out.size(), &len),
                  QXSSO_WEAK_KEY)
            << "key [" << short_key << "]";
        qxsso_keyring_free(ring);
    }
}

} // namespace
