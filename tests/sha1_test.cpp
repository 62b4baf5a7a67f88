// SHA-1: known answers, splits, addresses, the bit count, and every
// compression function.
#include "sha1.h"

#include "internal/sha1_engines.h"
#include "sha1_engine_param.h"
#include "guarded_page.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using qxtest::Bytes;

std::string hex_digest(SHA1_ALG_INFO &ctx)
{
    std::uint8_t d[20];
    SHA1_Final(&ctx, d);
    return qxtest::to_hex(d, sizeof d);
}

// Digest of data fed in pieces of the given lengths (the last piece takes the rest).
std::string digest_in_pieces(const std::uint8_t *data, std::size_t n,
                             const std::vector<std::size_t> &pieces = {})
{
    SHA1_ALG_INFO ctx;
    SHA1_Init(&ctx);
    std::size_t at = 0;
    for (std::size_t len : pieces) {
        SHA1_Update(&ctx, data + at, static_cast<std::uint32_t>(len));
        at += len;
    }
    SHA1_Update(&ctx, data + at, static_cast<std::uint32_t>(n - at));
    return hex_digest(ctx);
}

std::string digest_in_pieces(const Bytes &b, const std::vector<std::size_t> &pieces = {})
{
    return digest_in_pieces(b.data(), b.size(), pieces);
}

Bytes pattern(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8) + 7);
    return b;
}

// ---- Known answers -------------------------------------------------------

class Sha1Vectors : public ::testing::TestWithParam<qxtest::Vector> {};

TEST_P(Sha1Vectors, Digest)
{
    const auto &v = GetParam();
    const std::string text = v.at("text");
    const std::size_t repeat = v.has("repeat") ? std::stoul(v.at("repeat")) : 1;
    std::string message;
    for (std::size_t i = 0; i < repeat; ++i)
        message += text;
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(message.data());

    // All in one call.
    SHA1_ALG_INFO ctx;
    SHA1_Init(&ctx);
    SHA1_Update(&ctx, bytes, static_cast<std::uint32_t>(message.size()));
    const std::uint64_t bits = std::uint64_t{message.size()} * 8;
    EXPECT_EQ(ctx.Count[0], static_cast<std::uint32_t>(bits));
    EXPECT_EQ(ctx.Count[1], static_cast<std::uint32_t>(bits >> 32));
    EXPECT_EQ(hex_digest(ctx), v.at("digest"));

    // One call per repetition of the text (a million one-byte calls for "a").
    SHA1_Init(&ctx);
    for (std::size_t i = 0; i < repeat; ++i)
        SHA1_Update(&ctx, reinterpret_cast<const std::uint8_t *>(text.data()),
                    static_cast<std::uint32_t>(text.size()));
    EXPECT_EQ(hex_digest(ctx), v.at("digest"));
}

INSTANTIATE_TEST_SUITE_P(Vectors, Sha1Vectors,
                         ::testing::ValuesIn(qxtest::load_vectors("sha1.vec")));

TEST(Sha1, EmptyMessageWithNoUpdate)
{
    SHA1_ALG_INFO ctx;
    SHA1_Init(&ctx);
    EXPECT_EQ(hex_digest(ctx), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// ---- Padding ---------------------------------------------------------------

// The standard's padding built here block by block and compressed with the
// portable transform: 0x80, zeros up to 56 mod 64, the 64-bit bit count.
// Around 55/56 and 119/120 waiting bytes the length moves into an extra block.
TEST(Sha1, PaddingOfEveryLengthUpToThreeBlocks)
{
    const Bytes message = pattern(192);
    for (std::size_t n = 0; n <= message.size(); ++n) {
        SCOPED_TRACE(n);
        Bytes padded(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(n));
        padded.push_back(0x80);
        while (padded.size() % 64 != 56)
            padded.push_back(0);
        const std::uint64_t bits = std::uint64_t{n} * 8;
        for (int shift = 56; shift >= 0; shift -= 8)
            padded.push_back(static_cast<std::uint8_t>(bits >> shift));
        ASSERT_EQ(padded.size(), n < 56 ? 64u : n < 120 ? 128u : n < 184 ? 192u : 256u);

        std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
        qxsso::detail::sha1_blocks_portable(h, padded.data(), padded.size() / 64);
        std::uint8_t expected[20];
        for (int i = 0; i < 5; ++i)
            qxsso::detail::store_be32(expected + 4 * i, h[i]);

        EXPECT_EQ(digest_in_pieces(message.data(), n), qxtest::to_hex(expected, 20));
    }
}

// ---- Splits ----------------------------------------------------------------

TEST(Sha1, EverySplitIntoTwoAndThreePieces)
{
    const Bytes m = pattern(200);
    const std::string whole = digest_in_pieces(m);
    for (std::size_t i = 0; i <= m.size(); ++i) {
        ASSERT_EQ(digest_in_pieces(m, {i}), whole) << "split at " << i;
        for (std::size_t j = i; j <= m.size(); ++j)
            ASSERT_EQ(digest_in_pieces(m, {i, j - i}), whole) << "splits at " << i << ", " << j;
    }
}

TEST(Sha1, ByteByByteWithEmptyCallsBetween)
{
    const Bytes m = pattern(300);
    SHA1_ALG_INFO ctx;
    SHA1_Init(&ctx);
    SHA1_Update(&ctx, nullptr, 0);
    for (std::uint8_t b : m) {
        SHA1_Update(&ctx, &b, 1);
        SHA1_Update(&ctx, m.data(), 0);
        SHA1_Update(&ctx, nullptr, 0);
    }
    EXPECT_EQ(ctx.Count[0], 300u * 8);
    EXPECT_EQ(hex_digest(ctx), digest_in_pieces(m));
}

TEST(Sha1, PiecesOnBlockBoundaries)
{
    const Bytes m = pattern(64 * 12 + 17);
    const std::string whole = digest_in_pieces(m);
    const std::vector<std::vector<std::size_t>> cases = {
        {64},
        {64, 64, 64},
        {128, 0, 256},
        {64 * 12},
        {0, 64, 0, 192, 0},
        {63, 1, 64, 65, 63},
        {1, 63, 127, 1},
    };
    for (const auto &pieces : cases) {
        SCOPED_TRACE(::testing::PrintToString(pieces));
        EXPECT_EQ(digest_in_pieces(m, pieces), whole);
    }
}

// ---- Addresses -------------------------------------------------------------

// Whole blocks are read straight from the caller's memory, at any address:
// both right at the start and after a partial block has been completed.
TEST(Sha1, AnyAddressGivesTheSameDigest)
{
    const Bytes m = pattern(64 * 9 + 5);
    const std::string whole = digest_in_pieces(m);
    for (std::size_t offset : {1u, 2u, 3u, 5u, 7u}) {
        std::vector<std::uint8_t> shifted(m.size() + offset);
        std::memcpy(shifted.data() + offset, m.data(), m.size());
        const std::uint8_t *p = shifted.data() + offset;
        for (const std::vector<std::size_t> &pieces :
             std::vector<std::vector<std::size_t>>{{}, {1}, {3}, {63}, {64}, {65, 130}}) {
            SCOPED_TRACE(::testing::Message()
                         << "offset " << offset << " pieces " << ::testing::PrintToString(pieces));
            EXPECT_EQ(digest_in_pieces(p, m.size(), pieces), whole);
        }
    }
}

// ---- The context -----------------------------------------------------------

TEST(Sha1, CountTwoAndThreeAreNeverTouchedAndFinalKeepsTheCount)
{
    const Bytes m = pattern(1000);
    SHA1_ALG_INFO ctx;
    std::memset(&ctx, 0x5C, sizeof ctx);
    SHA1_Init(&ctx);
    EXPECT_EQ(ctx.Count[0], 0u);
    EXPECT_EQ(ctx.Count[1], 0u);
    SHA1_Update(&ctx, m.data(), 1);
    SHA1_Update(&ctx, m.data() + 1, 999);
    const std::array<std::uint32_t, 4> before = {ctx.Count[0], ctx.Count[1], ctx.Count[2],
                                                 ctx.Count[3]};
    EXPECT_EQ(before[0], 8000u);
    EXPECT_EQ(before[1], 0u);
    EXPECT_EQ(before[2], 0x5C5C5C5Cu);
    EXPECT_EQ(before[3], 0x5C5C5C5Cu);
    hex_digest(ctx);
    const std::array<std::uint32_t, 4> after = {ctx.Count[0], ctx.Count[1], ctx.Count[2],
                                                ctx.Count[3]};
    EXPECT_EQ(after, before);
}

// The 64-bit bit count: the carry out of the low word and the top bits of a
// length.  (Lengths of 2^29 bytes and more are in sha1_heavy_test.)
TEST(Sha1, BitCountCarriesIntoTheHighWord)
{
    const struct {
        std::uint32_t low, high, length, want_low, want_high;
    } cases[] = {
        {0, 0, 1000, 8000, 0},
        {0xFFFFFFF8u, 0, 1, 0, 1},           // wraps exactly
        {0xFFFFFE00u, 7, 100, 0x120u, 8},    // wraps past zero
        {0xFFFFFFF8u, 0xFFFFFFFFu, 1, 0, 0}, // the whole count wraps modulo 2^64
        {0x7FFFFFF8u, 3, 1, 0x80000000u, 3}, // no carry
    };
    const Bytes m = pattern(1000);
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.low << " " << c.high << " + " << std::dec
                                          << c.length << " bytes");
        SHA1_ALG_INFO ctx;
        SHA1_Init(&ctx);
        ctx.Count[0] = c.low;
        ctx.Count[1] = c.high;
        SHA1_Update(&ctx, m.data(), c.length);
        EXPECT_EQ(ctx.Count[0], c.want_low);
        EXPECT_EQ(ctx.Count[1], c.want_high);
    }
}

// ---- Every compression function --------------------------------------------

// The library takes the fastest one the CPU allows; here each is run directly.
TEST(Sha1Transform, PortableMatchesTheStandardsFirstBlock)
{
    // "abc" padded to one block (FIPS 180-1, Appendix A).
    std::uint8_t block[64] = {'a', 'b', 'c', 0x80};
    block[63] = 24;
    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    qxsso::detail::SHA1_Transform(block, h);
    const std::uint32_t expected[5] = {0xA9993E36, 0x4706816A, 0xBA3E2571, 0x7850C26C, 0x9CD0D89D};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(h[i], expected[i]) << "H" << i;
}

// Every engine the library may choose, forced by name, against the portable
// one on random runs of blocks (none, one, odd and even counts for the
// two-block AVX2 form) at random addresses from random chaining words.
using Sha1Engines = qxtest::Sha1EngineTest;

TEST_P(Sha1Engines, MatchPortableOnRandomRuns)
{
    const auto engine = GetParam();
    auto rng = qxtest::seeded_rng("Sha1Engines");
    const Bytes data = qxtest::random_bytes(rng, 64 * 40 + 7);
    for (int round = 0; round < 300; ++round) {
        const std::size_t blocks = round < 8 ? static_cast<std::size_t>(round) : rng() % 41;
        const std::size_t offset = rng() % 8;
        std::uint32_t a[5], b[5];
        for (int i = 0; i < 5; ++i)
            a[i] = b[i] = static_cast<std::uint32_t>(rng());
        qxsso::detail::sha1_blocks_portable(a, data.data() + offset, blocks);
        qxsso::detail::sha1_run_engine(engine, b, data.data() + offset, blocks);
        ASSERT_EQ(std::vector<std::uint32_t>(a, a + 5), std::vector<std::uint32_t>(b, b + 5))
            << blocks << " blocks at offset " << offset;
    }
}

// The exported streaming functions on each engine the library may choose:
// FIPS 180-1's two multi-block messages, fed whole and in uneven pieces.
TEST_P(Sha1Engines, StreamTheFipsMessagesThroughTheLibrary)
{
    ASSERT_EQ(qxsso::detail::sha1_engine_in_use(), GetParam());
    const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const std::string million(1000000, 'a');
    const struct {
        const std::string &message;
        const char *digest;
    } cases[] = {
        {two_blocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto &c : cases) {
        for (const std::size_t piece : {c.message.size(), std::size_t{1}, std::size_t{63},
                                        std::size_t{65}, std::size_t{4099}}) {
            SHA1_ALG_INFO ctx;
            SHA1_Init(&ctx);
            for (std::size_t at = 0; at < c.message.size(); at += piece) {
                const std::size_t n = std::min(piece, c.message.size() - at);
                SHA1_Update(&ctx, reinterpret_cast<const std::uint8_t *>(c.message.data()) + at,
                            static_cast<std::uint32_t>(n));
            }
            std::uint8_t d[20];
            SHA1_Final(&ctx, d);
            EXPECT_EQ(qxtest::to_hex(d, 20), c.digest)
                << c.message.size() << " in pieces of " << piece;
        }
    }
}

// The engines that schedule the next blocks ahead must not read past the
// last one: each run ends where a page that faults on any access begins.
TEST_P(Sha1Engines, ReadNothingPastTheLastBlock)
{
    const auto engine = GetParam();
    const qxtest::GuardedPage page;
    for (std::size_t blocks = 0; blocks <= 5; ++blocks) {
        SCOPED_TRACE(blocks);
        const Bytes m = pattern(64 * blocks);
        std::uint32_t a[5] = {1, 2, 3, 4, 5}, b[5] = {1, 2, 3, 4, 5};
        qxsso::detail::sha1_blocks_portable(a, m.data(), blocks);
        // No blocks: the pointer is the guard itself.
        qxsso::detail::sha1_run_engine(engine, b, blocks == 0 ? page.guard() : page.tail(m),
                                       blocks);
        EXPECT_EQ(std::vector<std::uint32_t>(a, a + 5), std::vector<std::uint32_t>(b, b + 5));
    }
}

QXTEST_ALL_SHA1_ENGINES(Sha1Engines);

} // namespace
