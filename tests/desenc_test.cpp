// DES streaming (desenc): the shared mode behaviour and the FIPS 81 answers.
#include "modes_cases.h"

#include <gtest/gtest.h>

namespace qxtest {
// Runs the shared streaming suite for DES, then checks known answers from desenc.vec in both
// directions. Each row becomes one test, and a single context serves its encryption and then its
// decryption.
INSTANTIATE_TYPED_TEST_SUITE_P(Desenc, StreamingModes, DesApi);
} // namespace qxtest

namespace {

using namespace qxtest;

class DesencVectors : public ::testing::TestWithParam<Vector> {};

TEST_P(DesencVectors, EncryptAndDecrypt)
{
    const Vector &v = GetParam();
    // Any section other than ECB runs as CBC, so rows for another mode would need a branch here.
    const std::uint32_t mode = v.section == "ECB" ? MODE_ECB : MODE_CBC;
    const Bytes key = from_hex(v.at("key")), iv = from_hex(v.at("iv"));
    const Bytes plain = from_hex(v.at("plain")), cipher = from_hex(v.at("cipher"));
    auto ctx = make_ctx<DesApi>(mode, PAD_NONE, iv, key);
    const Outcome e = stream<DesApi>(ctx, Dir::enc, plain);
    ASSERT_EQ(e.rc, CTR_OK);
    EXPECT_EQ(to_hex(e.out), to_hex(cipher));
    const Outcome d = stream<DesApi>(ctx, Dir::dec, cipher);
    ASSERT_EQ(d.rc, CTR_OK);
    EXPECT_EQ(to_hex(d.out), to_hex(plain));
}

INSTANTIATE_TEST_SUITE_P(Known, DesencVectors, ::testing::ValuesIn(load_vectors("desenc.vec")));

} // namespace
