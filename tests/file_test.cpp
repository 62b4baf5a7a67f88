// File encryption and digests: round trips over the piece and block edges in
// every mode, the lengths that follow, what each failure leaves on disk, an
// input that is also the output, and lost reads and writes.
#include "des.h"
#include "main.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "file_test_support.h"
#include "test_support.h"

namespace {

using qxtest::read_file;
using qxtest::write_file;

// Drives TripleDESFile and SHA1File on files in a scratch folder and checks the result code
// together with what is left on disk. The tests begin with round trips and known lengths, go on to
// wrong keys and bad settings, then to files that cannot be opened, read or written, and end with
// digests. The state of the output matters as much as the code, because the point where a call
// stops decides whether that file is absent, empty, partly written or unchanged.
constexpr char kKey[] = "file key string of 24 ch";

class FileTest : public qxtest::ScratchDir {};

// One plain file per size is reused for all settings, while the cipher and decrypted files are
// written over in each round. A setting that cannot take the size is checked for its partial
// output and goes no further.
TEST_F(FileTest, RoundTripsEverySizeInEveryModeAndPadding)
{
    auto rng = qxtest::seeded_rng("file round trip");
    for (std::size_t size : qxtest::file_sizes()) {
        const std::string plain = qxtest::random_file_bytes(rng, size);
        write_file(path("plain"), plain);
        for (const auto &s : qxtest::file_settings()) {
            SCOPED_TRACE(std::string(s.name) + ", " + std::to_string(size) + " bytes");
            const std::uint32_t code = TripleDESFile(0, s.mode, s.pad, kKey, path("plain").c_str(),
                                                     path("cipher").c_str());
            if (!qxtest::applies(s, size)) {
                // Everything before the incomplete last block was written.
                EXPECT_EQ(code, CTR_DATA_LEN_ERROR);
                // Rounds down to whole blocks: 1025 bytes would leave 1024.
                EXPECT_EQ(read_file(path("cipher")).size(), size - size % 8);
                continue;
            }
            ASSERT_EQ(code, CTR_OK);
            EXPECT_EQ(read_file(path("cipher")).size(), qxtest::cipher_size(s, size));
            ASSERT_EQ(
                TripleDESFile(1, s.mode, s.pad, kKey, path("cipher").c_str(), path("back").c_str()),
                CTR_OK);
            EXPECT_TRUE(read_file(path("back")) == plain);
        }
    }
}

TEST_F(FileTest, EqualsTheStringServiceOnTheSameBytes)
{
    // The file is the raw ciphertext that tdesEncryptString writes as hex.
    const std::string text = "The quick brown fox";
    // 19 bytes are padded to 24, which gives the 48 hex digits expected below.
    write_file(path("plain"), text);
    ASSERT_EQ(
        TripleDESFile(0, MODE_CBC, PAD_PKCS, "abc", path("plain").c_str(), path("cipher").c_str()),
        CTR_OK);
    const std::string cipher = read_file(path("cipher"));
    EXPECT_EQ(qxtest::to_hex(reinterpret_cast<const std::uint8_t *>(cipher.data()), cipher.size()),
              "3b251d2b72f4adaa834c3e7870be6efd75adaf55cd4c1253");
}

TEST_F(FileTest, LengthsOfEmptyAndWholePieceFiles)
{
    // PKCS padding adds a whole block when the length is already a multiple of 8, so 0 becomes 8
    // and 1024 becomes 1032. OFB works without padding, so PAD_PKCS leaves an empty file empty
    // there.
    const struct {
        std::size_t size;
        std::uint32_t mode, pad;
        std::size_t cipher;
    } cases[] = {
        {0, MODE_CBC, PAD_PKCS, 8},       {0, MODE_CBC, PAD_NONE, 0},
        {0, MODE_ECB, PAD_PKCS, 8},       {0, MODE_OFB, PAD_PKCS, 0},
        {1024, MODE_CBC, PAD_PKCS, 1032}, {1024, MODE_ECB, PAD_PKCS, 1032},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, mode " + std::to_string(c.mode) + ", pad " +
                     std::to_string(c.pad));
        write_file(path("plain"), std::string(c.size, 'p'));
        ASSERT_EQ(
            TripleDESFile(0, c.mode, c.pad, kKey, path("plain").c_str(), path("cipher").c_str()),
            CTR_OK);
        EXPECT_EQ(read_file(path("cipher")).size(), c.cipher);
        ASSERT_EQ(
            TripleDESFile(1, c.mode, c.pad, kKey, path("cipher").c_str(), path("back").c_str()),
            CTR_OK);
        EXPECT_EQ(read_file(path("back")), std::string(c.size, 'p'));
    }
}

TEST_F(FileTest, WrongKeyLeavesAllBlocksButTheLast)
{
    // 5000 is a multiple of 8, so the padding forms a block of its own and the cipher file has
    // 5008 bytes. Text and keys are fixed, so the garbled last block fails its padding check in
    // the same way on each run.
    const std::string plain(5000, 'w');
    write_file(path("plain"), plain);
    ASSERT_EQ(
        TripleDESFile(0, MODE_CBC, PAD_PKCS, kKey, path("plain").c_str(), path("cipher").c_str()),
        CTR_OK);
    // Without padding the wrong key decrypts every block; with it the last
    // block's padding fails and that block is not written.
    ASSERT_EQ(TripleDESFile(1, MODE_CBC, PAD_NONE, "another key", path("cipher").c_str(),
                            path("all").c_str()),
              CTR_OK);
    EXPECT_EQ(TripleDESFile(1, MODE_CBC, PAD_PKCS, "another key", path("cipher").c_str(),
                            path("out").c_str()),
              CTR_PAD_CHECK_ERROR);
    const std::string all = read_file(path("all"));
    ASSERT_EQ(all.size(), 5008u);
    // The unpadded result serves as the reference: the failing call must still have written the
    // same first 625 blocks and held back only the last 8 bytes.
    EXPECT_TRUE(read_file(path("out")) == all.substr(0, 5000));
}

TEST_F(FileTest, WeakKeyLeavesAnEmptyOutput)
{
    write_file(path("plain"), "some bytes");
    // The old content shows that a refused key still costs the earlier output, since the key is
    // checked after both files are open. Only the first key meets this content; the second finds
    // the file already empty.
    write_file(path("out"), "old content");
    // The first key is weak in its first 8 bytes, the second only in its next 8, so a check of the
    // first part alone would let the second key through.
    for (const std::string &key :
         {std::string(8, '\x01'), std::string(8, 'k') + "\xfe\xfe\xfe\xfe\xfe\xfe\xfe\xfe"}) {
        EXPECT_EQ(TripleDESFile(0, MODE_CBC, PAD_PKCS, key.c_str(), path("plain").c_str(),
                                path("out").c_str()),
                  CTR_WEAK_KEY_ERROR);
        EXPECT_TRUE(std::filesystem::exists(path("out")));
        EXPECT_EQ(read_file(path("out")), "");
    }
}

TEST_F(FileTest, UnknownModeIsTheEnginesError)
{
    write_file(path("plain"), std::string(100, 'm'));
    EXPECT_EQ(TripleDESFile(0, 7, PAD_PKCS, kKey, path("plain").c_str(), path("out").c_str()),
              CTR_FATAL_ERROR);
    // The mode is refused before any cipher text reaches the file.
    EXPECT_EQ(read_file(path("out")), "");
}

// ---- opening: missing files and one file as input and output ------------

TEST_F(FileTest, MissingInputOrOutputFolder)
{
    write_file(path("plain"), "x");
    const struct {
        std::string in, out;
        bool output_created;
    } cases[] = {
        {path("missing"), path("out"), false},
        {path("plain"), path("no-such-folder/out"), false},
    };
    // In the first row the missing input must stop the call before it creates an output. In the
    // second the output cannot be created, because its folder does not exist.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in + " -> " + c.out);
        EXPECT_EQ(TripleDESFile(0, MODE_CBC, PAD_PKCS, kKey, c.in.c_str(), c.out.c_str()),
                  CTR_FILE_OPEN_ERROR);
        EXPECT_EQ(SHA1File(c.in.c_str(), c.out.c_str()), CTR_FILE_OPEN_ERROR);
        EXPECT_FALSE(std::filesystem::exists(c.out));
    }
    // The failed output open must not have harmed the input.
    EXPECT_EQ(read_file(path("plain")), "x");
}

TEST_F(FileTest, RefusesAnOutputThatIsTheInput)
{
    const std::string plain(3000, 's');
    write_file(path("plain"), plain);
    ASSERT_EQ(link(path("plain").c_str(), path("hard").c_str()), 0);
    ASSERT_EQ(symlink(path("plain").c_str(), path("soft").c_str()), 0);
    // The folder has to exist for the spelling sub/../plain to resolve to the input.
    ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
    // Four ways to reach one file: its own name, a hard link, a symbolic link and a longer path.
    // Comparing the names as text would catch only the first.
    for (const std::string &out :
         {path("plain"), path("hard"), path("soft"), path("sub/../plain")}) {
        SCOPED_TRACE(out);
        EXPECT_EQ(TripleDESFile(0, MODE_CBC, PAD_PKCS, kKey, path("plain").c_str(), out.c_str()),
                  CTR_FILE_OPEN_ERROR);
        EXPECT_EQ(SHA1File(path("plain").c_str(), out.c_str()), CTR_FILE_OPEN_ERROR);
        // The input read through the link is refused the same way.
        EXPECT_EQ(TripleDESFile(1, MODE_OFB, PAD_NONE, kKey, out.c_str(), path("plain").c_str()),
                  CTR_FILE_OPEN_ERROR);
        // The result code alone would not show damage: opening the input for writing would already
        // have emptied it.
        EXPECT_TRUE(read_file(path("plain")) == plain);
    }
}

// Only a regular file is destroyed by opening it as the output: a device
// named as both input and output works as any other pair of names.
TEST_F(FileTest, ADeviceMayBeInputAndOutput)
{
    ASSERT_EQ(symlink("/dev/null", path("null-link").c_str()), 0);
    for (const std::string &out : {std::string("/dev/null"), path("null-link")}) {
        SCOPED_TRACE(out);
        EXPECT_EQ(TripleDESFile(0, MODE_CBC, PAD_PKCS, kKey, "/dev/null", out.c_str()), CTR_OK);
        // /dev/null reads as an empty file, and decrypting no bytes with PAD_PKCS gives CTR_OK,
        // not a padding or length error.
        EXPECT_EQ(TripleDESFile(1, MODE_CBC, PAD_PKCS, kKey, "/dev/null", out.c_str()), CTR_OK);
        EXPECT_EQ(TripleDESFile(0, MODE_OFB, PAD_NONE, kKey, "/dev/null", out.c_str()), CTR_OK);
        EXPECT_EQ(SHA1File("/dev/null", out.c_str()), CTR_OK);
    }
}

// ---- lost reads and writes -----------------------------------------------

TEST_F(FileTest, FailedWritesAreReported)
{
    // /dev/full takes the open and refuses every byte: small outputs fail at
    // the close that flushes them, large ones in the writes themselves.
    for (std::size_t size : {0, 10, 5000, 300000}) {
        SCOPED_TRACE(size);
        // Size 0 belongs here too: padding still produces 8 bytes and the digest 20, so there is
        // something to lose.
        write_file(path("plain"), std::string(size, 'f'));
        EXPECT_EQ(TripleDESFile(0, MODE_CBC, PAD_PKCS, kKey, path("plain").c_str(), "/dev/full"),
                  CTR_FILE_IO_ERROR);
        EXPECT_EQ(SHA1File(path("plain").c_str(), "/dev/full"), CTR_FILE_IO_ERROR);
    }
}

TEST_F(FileTest, AnEarlierEngineErrorOutranksAFailedWrite)
{
    // 1025 bytes without padding: 1024 bytes wait in the stream's buffer when
    // the final step fails; the flush at close fails too, but comes second.
    write_file(path("plain"), std::string(1025, 'e'));
    // 1025 bytes are 128 whole blocks and one byte over, which PAD_NONE cannot encrypt.
    EXPECT_EQ(TripleDESFile(0, MODE_CBC, PAD_NONE, kKey, path("plain").c_str(), "/dev/full"),
              CTR_DATA_LEN_ERROR);
}

TEST_F(FileTest, FailedReadsAreReported)
{
    // /proc/self/mem opens, and reading its first page (never mapped) fails.
    const struct {
        // enc is the first argument of TripleDESFile: 0 encrypts and 1 decrypts.
        std::uint32_t enc, mode;
    } settings[] = {{0, MODE_CBC}, {1, MODE_OFB}};
    for (const auto &s : settings) {
        EXPECT_EQ(
            TripleDESFile(s.enc, s.mode, PAD_PKCS, kKey, "/proc/self/mem", path("out").c_str()),
            CTR_FILE_IO_ERROR);
        // A failed read taken for the end of the file would look like an empty input, and CBC with
        // PKCS padding would then write 8 bytes.
        EXPECT_EQ(read_file(path("out")), "") << "no padding block for an unread input";
    }
    EXPECT_EQ(SHA1File("/proc/self/mem", path("digest").c_str()), CTR_FILE_IO_ERROR);
    // In the same way, a read error taken for an empty file would leave the valid digest of the
    // empty message.
    EXPECT_EQ(read_file(path("digest")), "") << "no digest of an unread input";
}

TEST_F(FileTest, AFolderIsNoInputAndLeavesTheOutputAlone)
{
    ASSERT_EQ(mkdir(path("folder").c_str(), 0700), 0);
    // These bytes survive only if the folder is refused before the output is opened for writing.
    // This test insists on the open error, where fault_test.cpp also accepts an I/O error.
    write_file(path("out"), "bytes from before");
    EXPECT_EQ(
        TripleDESFile(0, MODE_CBC, PAD_PKCS, kKey, path("folder").c_str(), path("out").c_str()),
        CTR_FILE_OPEN_ERROR);
    EXPECT_EQ(SHA1File(path("folder").c_str(), path("out").c_str()), CTR_FILE_OPEN_ERROR);
    EXPECT_EQ(read_file(path("out")), "bytes from before");
}

// ---- digests -------------------------------------------------------------

const struct {
    // Used by the file test and the string test. The string functions get no length, so a message
    // with a null byte in it would be cut short there.
    std::string message;
    const char *digest;
} kDigests[] = {
    // FIPS 180-1, appendices A and B, and the empty message.
    {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

TEST_F(FileTest, SHA1FileWritesTheTwentyDigestBytes)
{
    for (const auto &d : kDigests) {
        SCOPED_TRACE(d.digest);
        write_file(path("message"), d.message);
        ASSERT_EQ(SHA1File(path("message").c_str(), path("digest").c_str()), CTR_OK);
        // The file holds raw bytes, so they are turned into hex here. Comparing the whole file
        // also catches missing or extra bytes.
        const std::string digest = read_file(path("digest"));
        EXPECT_EQ(
            qxtest::to_hex(reinterpret_cast<const std::uint8_t *>(digest.data()), digest.size()),
            d.digest);
    }
}

TEST(SHA1String, WritesFortyLowercaseDigits)
{
    for (const auto &d : kDigests) {
        SCOPED_TRACE(d.digest);
        // Both functions must give the same text and result code.
        for (auto op : {SHA1String, sha1HashString}) {
            // The filler makes a write past the end visible: digits take indexes 0 to 39, the
            // terminator 40, and index 41 must still be '#'.
            std::string out(48, '#');
            EXPECT_EQ(op(d.message.c_str(), out.data()), CTR_OK);
            // Adding '\0' as a character makes the expected string 41 long, so the terminator is
            // compared as well.
            EXPECT_EQ(out.substr(0, 41), std::string(d.digest) + '\0');
            EXPECT_EQ(out[41], '#');
        }
    }
}

} // namespace
