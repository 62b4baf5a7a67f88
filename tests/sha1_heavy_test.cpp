// A message of 2^29 + 1000 bytes: its bit count, 2^32 + 8000, no longer fits
// the low count word.  Fed in 1 KiB pieces the low word wraps and carries;
// in one call the top bits of the length itself go into the high word.
#include "sha1.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t length = (std::size_t{1} << 29) + 1000;

// The bytes 0, 1, ..., 250 over and over.  Its digest, from
//   python3 -c 'import sys; p=bytes(range(251)); n=2**29+1000;
//               sys.stdout.buffer.write((p*(n//251+1))[:n])' > big.bin
//   sha1sum big.bin; openssl dgst -sha1 big.bin
// (both print the same).
constexpr const char *expected = "2d73557e8ad71941310a54d68b71ac69c62065e1";

struct Case {
    const char *name;
    std::size_t offset;              // of the message in the allocation
    std::vector<std::size_t> pieces; // lengths of the first calls; one call takes the rest
    std::size_t step;                // if not 0: the rest in calls of this size
};

TEST(Sha1Heavy, MessageLongerThanTwoTo29Bytes)
{
    const Case cases[] = {
        {"one call", 0, {}, 0},
        {"1 KiB pieces", 0, {}, 1024},
        {"one call at an odd address", 1, {}, 0},
        {"1000 bytes, then 2^29 in one call at an odd address", 3, {1000}, 0},
        {"2^29 - 24 bytes, then 1 KiB pieces", 0, {(std::size_t{1} << 29) - 24}, 1024},
    };
    std::vector<std::uint8_t> storage(length + 3);
    std::size_t filled_at = 99;

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t *m = storage.data() + c.offset;
        if (filled_at != c.offset) {
            for (std::size_t i = 0; i < length; ++i)
                m[i] = static_cast<std::uint8_t>(i % 251);
            filled_at = c.offset;
        }

        SHA1_ALG_INFO ctx;
        SHA1_Init(&ctx);
        std::size_t at = 0;
        for (std::size_t len : c.pieces) {
            SHA1_Update(&ctx, m + at, static_cast<std::uint32_t>(len));
            at += len;
        }
        if (c.step == 0) {
            SHA1_Update(&ctx, m + at, static_cast<std::uint32_t>(length - at));
        } else {
            for (; at < length; at += c.step)
                SHA1_Update(&ctx, m + at,
                            static_cast<std::uint32_t>(std::min(c.step, length - at)));
        }
        EXPECT_EQ(ctx.Count[1], 1u);
        EXPECT_EQ(ctx.Count[0], 8000u);

        std::uint8_t d[20];
        SHA1_Final(&ctx, d);
        EXPECT_EQ(qxtest::to_hex(d, 20), expected);
    }
}

} // namespace
