// SHA-1 against libcrypto's EVP interface on the same bytes.  (Only EVP is
// used: <openssl/sha.h> declares SHA1_Init and the rest with other types.)
#include "sha1.h"

#include "sha1_engine_param.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using qxtest::Bytes;

std::string oracle(const std::uint8_t *p, std::size_t n)
{
    std::uint8_t d[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(p, n, d, &len, EVP_sha1(), nullptr) != 1 || len != 20)
        ADD_FAILURE() << "EVP_Digest failed";
    return qxtest::to_hex(d, 20);
}

std::string ours(const std::uint8_t *p, const std::vector<std::size_t> &pieces)
{
    SHA1_ALG_INFO ctx;
    SHA1_Init(&ctx);
    for (std::size_t len : pieces) {
        SHA1_Update(&ctx, p, static_cast<std::uint32_t>(len));
        p += len;
    }
    std::uint8_t d[20];
    SHA1_Final(&ctx, d);
    return qxtest::to_hex(d, 20);
}

// Around the places where the length fits beside the 0x80 or needs a block
// of its own, in one call and in single bytes.
TEST(Sha1Oracle, LengthsAroundTheBlockEdges)
{
    auto rng = qxtest::seeded_rng("LengthsAroundTheBlockEdges");
    std::vector<std::size_t> lengths = {0, 1, 55, 56, 57, 63, 64, 65};
    for (std::size_t n = 119; n <= 129; ++n)
        lengths.push_back(n);
    for (std::size_t n : lengths) {
        SCOPED_TRACE(n);
        const Bytes m = qxtest::random_bytes(rng, n);
        const std::string want = oracle(m.data(), n);
        EXPECT_EQ(ours(m.data(), {n}), want);
        EXPECT_EQ(ours(m.data(), std::vector<std::size_t>(n, 1)), want);
    }
}

// Random lengths (many blocks too), random pieces including empty ones, at
// random offsets from an aligned start.
TEST(Sha1Oracle, RandomMessagesInRandomPieces)
{
    auto rng = qxtest::seeded_rng("RandomMessagesInRandomPieces");
    for (int round = 0; round < 1500; ++round) {
        const std::size_t n = round % 10 == 0 ? rng() % 70000 : rng() % 1200;
        const std::size_t offset = rng() % 8;
        const Bytes storage = qxtest::random_bytes(rng, n + offset);
        const std::uint8_t *m = storage.data() + offset;

        std::vector<std::size_t> pieces;
        for (std::size_t left = n; left != 0;) {
            std::size_t len;
            switch (rng() % 4) {
            case 0: len = 0; break;
            case 1: len = rng() % 8; break;
            case 2: len = 64 * (rng() % 4); break;
            default: len = rng() % (left + 1); break;
            }
            len = std::min(len, left);
            pieces.push_back(len);
            left -= len;
        }
        ASSERT_EQ(ours(m, pieces), oracle(m, n)) << "length " << n << ", offset " << offset
                                                 << ", pieces " << ::testing::PrintToString(pieces);
    }
}

// Each engine, forced by name, over the whole blocks of random messages
// (lengths 0..5000 and a few MiB, odd addresses); the context then holds its
// chaining words, the bit count and the waiting bytes, and SHA1_Final adds
// the padding.  The digest must be libcrypto's.
using Sha1EngineOracle = qxtest::Sha1EngineTest;

TEST_P(Sha1EngineOracle, WholeBlocksThenFinal)
{
    auto rng = qxtest::seeded_rng("Sha1EngineOracle");
    for (int round = 0; round < 400; ++round) {
        const std::size_t n = round == 0 ? (std::size_t{2} << 20) + rng() % 200 : rng() % 5001;
        const std::size_t offset = rng() % 8;
        // The long message repeats a random piece whose length is no multiple
        // of 64, so that no two blocks are alike.
        const Bytes piece = qxtest::random_bytes(rng, std::min<std::size_t>(n + offset, 4099));
        Bytes storage(n + offset);
        for (std::size_t i = 0; i < storage.size(); ++i)
            storage[i] = piece[i % piece.size()];
        const std::uint8_t *m = storage.data() + offset;

        SHA1_ALG_INFO ctx;
        SHA1_Init(&ctx);
        const std::size_t whole = n / 64 * 64;
        qxsso::detail::sha1_run_engine(GetParam(), ctx.ChainVar, m, n / 64);
        ctx.Count[0] = static_cast<std::uint32_t>(std::uint64_t{n} * 8);
        ctx.Count[1] = static_cast<std::uint32_t>(std::uint64_t{n} >> 29);
        std::memcpy(ctx.Buffer, m + whole, n - whole);
        std::uint8_t d[20];
        SHA1_Final(&ctx, d);
        ASSERT_EQ(qxtest::to_hex(d, 20), oracle(m, n)) << "length " << n << ", offset " << offset;
    }
}

QXTEST_ALL_SHA1_ENGINES(Sha1EngineOracle);

} // namespace
