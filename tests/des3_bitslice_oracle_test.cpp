// Every Triple DES multi-block path (forced in turn) against libcrypto in
// the modes that run independent blocks (ECB both ways, CBC and CFB
// decryption; their encryption is checked once): random keys and messages
// of every length 0-5000 and of a few MiB, fed to Update in random pieces
// at odd addresses.  Under valgrind a sample of the lengths runs and the
// MiB messages are left out (its emulation is about fifty times slower).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <valgrind/valgrind.h>

#include <algorithm>
#include <memory>

#include "bitslice/des_bitslice.h"
#include "modes_support.h"

namespace {

namespace qd = qxsso::detail;
using namespace qxtest;

struct Mode {
    const char *name;
    std::uint32_t id;
    std::uint32_t pad;
    const EVP_CIPHER *(*evp)();
};

const Mode kModes[] = {{"ECB", MODE_ECB, PAD_PKCS, EVP_des_ede3_ecb},
                       {"CBC", MODE_CBC, PAD_PKCS, EVP_des_ede3_cbc},
                       {"CFB", MODE_CFB, PAD_NONE, EVP_des_ede3_cfb64}};

struct CtxFree {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};

Bytes evp_encrypt(const Mode &m, const Bytes &key, const Bytes &iv, const Bytes &in)
{
    Bytes k = key; // libcrypto takes K1 K2 K3; a 16-byte key means K3 = K1
    if (k.size() == 16)
        k.insert(k.end(), key.begin(), key.begin() + 8);
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    Bytes out(in.size() + 16);
    int n = 0, f = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), m.evp(), nullptr, k.data(), iv.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &f) != 1)
        ADD_FAILURE() << "libcrypto failed";
    out.resize(static_cast<std::size_t>(n + f));
    return out;
}

// Init, one Update per piece with input and output at odd offsets, Final;
// the concatenated output.
Bytes run(DES3_ALG_INFO &ctx, bool enc, const Bytes &in, const std::vector<std::size_t> &pieces,
          std::size_t offset)
{
    Bytes src(in.size() + offset), dst(in.size() + 16 + offset);
    std::copy(in.begin(), in.end(), src.begin() + static_cast<std::ptrdiff_t>(offset));
    (enc ? DES3_EncInit : DES3_DecInit)(&ctx);
    std::size_t pos = 0, written = 0;
    for (std::size_t len : pieces) {
        std::uint32_t n = 0;
        const std::uint32_t rc = (enc ? DES3_EncUpdate : DES3_DecUpdate)(
            &ctx, src.data() + offset + pos, static_cast<std::uint32_t>(len),
            dst.data() + offset + written, &n);
        EXPECT_EQ(rc, CTR_OK);
        pos += len;
        written += n;
    }
    std::uint32_t n = 0;
    EXPECT_EQ((enc ? DES3_EncFinal : DES3_DecFinal)(&ctx, dst.data() + offset + written, &n),
              CTR_OK);
    written += n;
    return Bytes(dst.begin() + static_cast<std::ptrdiff_t>(offset),
                 dst.begin() + static_cast<std::ptrdiff_t>(offset + written));
}

// Up to three cuts at random places: long runs, so that the pieces reach the
// batch sizes (the update frame's small pieces are the modes tests' work).
std::vector<std::size_t> few_cuts(std::mt19937_64 &rng, std::size_t n)
{
    std::vector<std::size_t> at{0, n};
    for (int k = static_cast<int>(rng() % 4); k > 0; --k)
        at.push_back(n == 0 ? 0 : rng() % (n + 1));
    std::sort(at.begin(), at.end());
    std::vector<std::size_t> pieces;
    for (std::size_t i = 1; i < at.size(); ++i)
        pieces.push_back(at[i] - at[i - 1]);
    return pieces;
}

// Pieces of up to 64 KiB.
std::vector<std::size_t> long_pieces(std::mt19937_64 &rng, std::size_t n)
{
    std::vector<std::size_t> pieces;
    for (std::size_t left = n; left > 0;) {
        const std::size_t len = std::min<std::size_t>(left, rng() % (64u << 10));
        pieces.push_back(len);
        left -= len;
    }
    return pieces;
}

const qd::Des3Path kPaths[] = {qd::Des3Path::table, qd::Des3Path::avx2, qd::Des3Path::avx512};

const char *path_name(qd::Des3Path p)
{
    return p == qd::Des3Path::table ? "table" : p == qd::Des3Path::avx2 ? "AVX2" : "AVX-512";
}

// One mode per test; each message is checked on every path the CPU has,
// against one libcrypto encryption.
class Des3PathsOracle : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        for (const qd::Des3Path p : kPaths) {
            if (qd::des3_force_path(p))
                paths_.push_back(p);
            else
                std::cout << "[ skipped  ] no " << path_name(p) << " path on this CPU and build\n";
        }
    }
    void TearDown() override { qd::des3_force_path(qd::des3_cpu_path()); }

    // libcrypto's ciphertext; ours on each path in random pieces, and ours
    // decrypting it in other pieces.
    void check(std::mt19937_64 &rng, std::size_t len,
               std::vector<std::size_t> (*cut)(std::mt19937_64 &, std::size_t))
    {
        const Mode &m = GetParam();
        const Bytes key = random_bytes(rng, rng() % 2 ? 24 : 16);
        const Bytes iv = random_bytes(rng, 8), msg = random_bytes(rng, len);
        const Bytes want = evp_encrypt(m, key, iv, msg);
        for (const qd::Des3Path p : paths_) {
            SCOPED_TRACE(testing::Message()
                         << m.name << " on " << path_name(p) << ", length " << len << ", key "
                         << to_hex(key) << ", iv " << to_hex(iv));
            qd::des3_force_path(p);
            DES3_ALG_INFO ctx;
            DES3_SetAlgInfo(m.id, m.pad, iv.data(), &ctx);
            ASSERT_EQ(Des3Api::schedule(ctx, key), CTR_OK);
            // CBC and CFB encryption chain block to block and never reach the
            // multi-block paths: one path checks them.
            if (m.id == MODE_ECB || p == paths_.front()) {
                const Bytes got = run(ctx, true, msg, cut(rng, msg.size()), 1 + rng() % 7);
                ASSERT_EQ(got.size(), want.size());
                ASSERT_TRUE(got == want) << "encryption differs from libcrypto's";
            }
            const Bytes back = run(ctx, false, want, cut(rng, want.size()), 1 + rng() % 7);
            ASSERT_TRUE(back == msg) << "decryption of libcrypto's ciphertext differs";
        }
    }

    std::vector<qd::Des3Path> paths_;
};

TEST_P(Des3PathsOracle, EveryLengthUpTo5000)
{
    auto rng = seeded_rng("bitsliced Triple DES, every length");
    // Under valgrind: every 61st length, and the block counts around the
    // batch sizes and the shortest sliced run.
    const std::size_t step = RUNNING_ON_VALGRIND ? 61 : 1;
    for (std::size_t len = 0; len <= 5000; ++len) {
        const std::size_t blocks = len / 8;
        const bool edge = len % 8 == 0 &&
                          (blocks % 256 < 2 || blocks % 256 > 253 || blocks == 40 || blocks == 41);
        if (len % step != 0 && !edge)
            continue;
        check(rng, len, few_cuts);
        if (HasFatalFailure())
            return;
    }
}

TEST_P(Des3PathsOracle, MebibyteMessage)
{
    if (RUNNING_ON_VALGRIND)
        GTEST_SKIP() << "too slow under valgrind; the length sweep covers the paths";
    auto rng = seeded_rng("bitsliced Triple DES, MiB message");
    check(rng, (3u << 20) + rng() % 4096, long_pieces);
}

INSTANTIATE_TEST_SUITE_P(Modes, Des3PathsOracle, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode> &p) {
                             return std::string(p.param.name);
                         });

} // namespace
