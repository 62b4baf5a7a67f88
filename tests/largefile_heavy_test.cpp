// Files past the sizes where counters wrap: SHA-1 of 2^29 bytes and more
// (the bit count leaves its low 32-bit word) and Triple DES of 256 MiB and
// more, in constant memory.  Peak resident memory is printed, not asserted.
#include "des.h"
#include "main.h"
#include "sha1.h"

#include "files.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kTwo29 = std::uint64_t{1} << 29;
constexpr std::size_t kChunk = std::size_t{1} << 20;

// sha1sum (GNU coreutils 9.1) of a sparse file of exactly 2^29 zero bytes,
// made with "truncate -s 536870912", on the machine these tests were written on.
constexpr char kSha1OfTwo29Zeros[] = "5b088492c9f4778f409b7ae61477dec124c99033";

long peak_rss_kib()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void print_rss(const std::string &what, long before)
{
    std::printf("[ peak rss ] %s: %ld KiB before, %ld KiB after\n", what.c_str(), before,
                peak_rss_kib());
}

void make_sparse(const std::string &path, std::uint64_t size)
{
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    close(fd);
}

// Chunk i of a cheap, position-dependent byte pattern; any slip of a block
// shows in the round trip.
void pattern_chunk(std::uint64_t index, std::vector<std::uint8_t> &buf)
{
    std::uint64_t x = 0x9E3779B97F4A7C15ull * (index + 1);
    for (std::size_t i = 0; i + 8 <= buf.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(buf.data() + i, &x, 8);
    }
}

// Writes size bytes of the pattern; the digest of the same bytes is streamed
// on the way in pieces of several sizes, none of them a divisor of 64.
std::string write_pattern(const std::string &path, std::uint64_t size)
{
    static const std::size_t pieces[] = {1, 63, 1000, 4103, 65537};
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        throw std::runtime_error("cannot create " + path);
    SHA1_ALG_INFO ctx;
    SHA1_Init(&ctx);
    std::vector<std::uint8_t> buf(kChunk);
    std::size_t next = 0;
    for (std::uint64_t at = 0, i = 0; at < size; at += buf.size(), ++i) {
        pattern_chunk(i, buf);
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - at));
        if (std::fwrite(buf.data(), 1, n, f) != n)
            throw std::runtime_error("cannot write " + path);
        for (std::size_t off = 0; off < n;) {
            std::size_t piece = std::min(pieces[next++ % std::size(pieces)], n - off);
            SHA1_Update(&ctx, buf.data() + off, static_cast<std::uint32_t>(piece));
            off += piece;
        }
    }
    if (std::fclose(f) != 0)
        throw std::runtime_error("cannot close " + path);
    std::array<std::uint8_t, 20> d;
    SHA1_Final(&ctx, d.data());
    return qxtest::to_hex(d.data(), d.size());
}

std::string digest_file(const std::string &path)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return "(no digest file)";
    std::array<std::uint8_t, 21> d;
    std::size_t n = std::fread(d.data(), 1, d.size(), f);
    std::fclose(f);
    if (n == 20)
        return qxtest::to_hex(d.data(), 20);
    // Built by appending: g++ 12 at -O3 misreads "(" + std::string as an overlapping copy.
    std::string what = "(";
    what.append(std::to_string(n)).append(" bytes)");
    return what;
}

// Offset of the first byte where the files differ, or -1 when they are equal.
std::int64_t first_difference(const std::string &a, const std::string &b)
{
    std::FILE *fa = std::fopen(a.c_str(), "rb");
    std::FILE *fb = std::fopen(b.c_str(), "rb");
    if (fa == nullptr || fb == nullptr)
        throw std::runtime_error("cannot open " + a + " or " + b);
    std::vector<std::uint8_t> ba(kChunk), bb(kChunk);
    std::int64_t at = 0, diff = -1;
    for (;;) {
        std::size_t na = std::fread(ba.data(), 1, ba.size(), fa);
        std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
        std::size_t same = 0;
        while (same < std::min(na, nb) && ba[same] == bb[same])
            ++same;
        if (same < std::max(na, nb)) {
            diff = at + static_cast<std::int64_t>(same);
            break;
        }
        if (na == 0)
            break;
        at += static_cast<std::int64_t>(na);
    }
    std::fclose(fa);
    std::fclose(fb);
    return diff;
}

TEST(LargeFile, Sha1FileOfTwoTo29ZeroBytes)
{
    const qxtest::ScratchFolder dir;
    const std::string in = dir / "zeros", out = dir / "zeros.sha1";
    make_sparse(in, kTwo29);

    long rss = peak_rss_kib();
    ASSERT_EQ(SHA1File(in.c_str(), out.c_str()), CTR_OK);
    print_rss("SHA1File of 2^29 bytes", rss);
    EXPECT_EQ(digest_file(out), kSha1OfTwo29Zeros);

    // Untouched anonymous pages all map the zero page: 2^29 zero bytes in
    // memory at no cost.
    void *map =
        mmap(nullptr, kTwo29, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    const auto *zeros = static_cast<const std::uint8_t *>(map);
    std::array<std::uint8_t, 20> d;
    SHA1_ALG_INFO ctx;

    // The same bytes in pieces of several sizes, at every alignment.
    static const std::size_t pieces[] = {1, 63, 1024, 4103, 65537, 1u << 20};
    SHA1_Init(&ctx);
    for (std::uint64_t at = 0, i = 0; at < kTwo29; ++i) {
        auto n = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(pieces[i % std::size(pieces)], kTwo29 - at));
        SHA1_Update(&ctx, zeros + at, n);
        at += n;
    }
    SHA1_Final(&ctx, d.data());
    EXPECT_EQ(qxtest::to_hex(d.data(), d.size()), kSha1OfTwo29Zeros) << "in pieces";

    // And in one call: its length alone carries into the high count word.
    SHA1_Init(&ctx);
    SHA1_Update(&ctx, zeros, static_cast<std::uint32_t>(kTwo29));
    SHA1_Final(&ctx, d.data());
    munmap(map, kTwo29);
    EXPECT_EQ(qxtest::to_hex(d.data(), d.size()), kSha1OfTwo29Zeros) << "in one call";
}

TEST(LargeFile, Sha1FileOfPatternPastTwoTo29Bytes)
{
    const qxtest::ScratchFolder dir;
    const std::string in = dir / "pattern", out = dir / "pattern.sha1";
    const std::string streamed = write_pattern(in, kTwo29 + 4099);

    long rss = peak_rss_kib();
    ASSERT_EQ(SHA1File(in.c_str(), out.c_str()), CTR_OK);
    print_rss("SHA1File of 2^29 + 4099 bytes", rss);
    EXPECT_EQ(digest_file(out), streamed);
}

struct Mode {
    const char *name;
    std::uint32_t mode;
    std::uint32_t pad;
};

void PrintTo(const Mode &m, std::ostream *os) { *os << m.name; }

class LargeFileRoundTrip : public testing::TestWithParam<Mode> {};

TEST_P(LargeFileRoundTrip, TripleDesFileOf256MiBAndMore)
{
    const Mode &m = GetParam();
    // Not a whole number of blocks: the padding, or the partial last block of
    // OFB, comes after the counters have run through 2^25 blocks.
    const std::uint64_t size = (std::uint64_t{256} << 20) + 5;
    const char key[] = "large file round trip!!!";
    const qxtest::ScratchFolder dir;
    const std::string plain = dir / "plain", cipher = dir / "cipher", back = dir / "back";
    write_pattern(plain, size);

    long rss = peak_rss_kib();
    ASSERT_EQ(TripleDESFile(0, m.mode, m.pad, key, plain.c_str(), cipher.c_str()), CTR_OK);
    print_rss(std::string("TripleDESFile encrypting 256 MiB, ") + m.name, rss);
    std::uint64_t expected = m.pad == PAD_PKCS ? 8 * (size / 8 + 1) : size;
    EXPECT_EQ(fs::file_size(cipher), expected);

    rss = peak_rss_kib();
    ASSERT_EQ(TripleDESFile(1, m.mode, m.pad, key, cipher.c_str(), back.c_str()), CTR_OK);
    print_rss(std::string("TripleDESFile decrypting 256 MiB, ") + m.name, rss);
    EXPECT_EQ(first_difference(plain, back), -1);
}

INSTANTIATE_TEST_SUITE_P(Modes, LargeFileRoundTrip,
                         testing::Values(Mode{"CbcPkcs", MODE_CBC, PAD_PKCS},
                                         Mode{"Ofb", MODE_OFB, PAD_NONE}),
                         [](const testing::TestParamInfo<Mode> &param_info) {
                             return std::string(param_info.param.name);
                         });

} // namespace
