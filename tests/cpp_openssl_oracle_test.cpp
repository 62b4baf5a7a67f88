// The C++ interface beside OpenSSL's own SHA-1 header in one file: qxsso.hpp
// brings in none of sha1.h's names, so the two cannot clash, and its digest
// agrees with libcrypto's on every length around the block boundaries.
#include "qxsso.hpp"

#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string openssl_sha1_hex(const std::string &data)
{
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(data.data()), data.size(), digest);
    std::string hex;
    char pair[3];
    for (unsigned char b : digest) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        hex += pair;
    }
    return hex;
}

TEST(CppInterfaceBesideOpenssl, Sha1HexAgreesWithLibcrypto)
{
    std::string data;
    for (int n = 0; n <= 130; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(qxsso::sha1_hex(data), openssl_sha1_hex(data));
        data += static_cast<char>(n * 37); // zero bytes included
    }
}

} // namespace
