// Files past 2 GiB, which a 32-bit build opens and reads only through the
// large-file interfaces.  The file is sparse: it costs no disk, only time.
#include "main.h"
#include "sha1.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "file_test_support.h"
#include "test_support.h"

namespace {

using qxtest::read_file;

constexpr std::uint64_t kSize = (std::uint64_t{1} << 31) + 4096 + 5;

class FileHeavy : public qxtest::ScratchDir {
protected:
    void SetUp() override
    {
        qxtest::ScratchDir::SetUp();
        {
            std::ofstream(path("big"), std::ios::binary);
        }
        std::filesystem::resize_file(path("big"), kSize);
        ASSERT_EQ(std::filesystem::file_size(path("big")), kSize);
    }
};

TEST_F(FileHeavy, OpensAnInputPastTwoGiB)
{
    // A weak key stops the call right after both files are open.
    EXPECT_EQ(TripleDESFile(0, MODE_CBC, PAD_PKCS, "\x01\x01\x01\x01\x01\x01\x01\x01",
                            path("big").c_str(), path("out").c_str()),
              CTR_WEAK_KEY_ERROR);
}

TEST_F(FileHeavy, DigestOfAFilePastTwoGiB)
{
    ASSERT_EQ(SHA1File(path("big").c_str(), path("digest").c_str()), CTR_OK);

    SHA1_ALG_INFO ctx;
    SHA1_Init(&ctx);
    static const std::uint8_t zeros[1 << 16] = {};
    for (std::uint64_t left = kSize; left != 0;) {
        const auto n = static_cast<std::uint32_t>(left < sizeof zeros ? left : sizeof zeros);
        SHA1_Update(&ctx, zeros, n);
        left -= n;
    }
    std::uint8_t expected[20];
    SHA1_Final(&ctx, expected);
    const std::string digest = read_file(path("digest"));
    EXPECT_EQ(qxtest::to_hex(reinterpret_cast<const std::uint8_t *>(digest.data()), digest.size()),
              qxtest::to_hex(expected, sizeof expected));
}

} // namespace
