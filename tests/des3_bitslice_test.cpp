// The bitsliced Triple DES: the generated S-box circuits against the FIPS
// tables on every input, and every multi-block path (forced in turn) against
// the one-block functions at the lengths around the batch sizes, at odd
// addresses and in place.  Under valgrind the CPU check must pick AVX2.
#include <gtest/gtest.h>
#include <valgrind/valgrind.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "des3.h"
#include "bitslice/des_bitslice.h"
#include "bitslice/des_sbox_circuits.h"
#include "internal/des_tables.h"
#include "main.h"
#include "test_support.h"

namespace {

namespace qd = qxsso::detail;
using qxtest::Bytes;

// The gates on 64-bit words: one bit per S-box input, all 64 inputs at once.
struct WordOps {
    using V = std::uint64_t;
    static V and_(V a, V b) { return a & b; }
    static V or_(V a, V b) { return a | b; }
    static V xor_(V a, V b) { return a ^ b; }
    static V andn(V a, V b) { return ~a & b; }
    static V not_(V a) { return ~a; }
    template <int Imm>
    static V tern(V a, V b, V c)
    {
        V r = 0;
        for (int i = 0; i < 8; ++i)
            if ((Imm >> i) & 1)
                r |= ((i & 4) ? a : ~a) & ((i & 2) ? b : ~b) & ((i & 1) ? c : ~c);
        return r;
    }
};

using Circuit = void (*)(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                         std::uint64_t, std::uint64_t &, std::uint64_t &, std::uint64_t &,
                         std::uint64_t &);

TEST(Des3Bitslice, CircuitsMatchTheSboxesOnEveryInput)
{
    namespace c = qd::des_circuits;
    using O = WordOps;
    using V = std::uint64_t;
    const Circuit gate[8] = {c::gate_s1<O, V>, c::gate_s2<O, V>, c::gate_s3<O, V>,
                             c::gate_s4<O, V>, c::gate_s5<O, V>, c::gate_s6<O, V>,
                             c::gate_s7<O, V>, c::gate_s8<O, V>};
    const Circuit tern[8] = {c::tern_s1<O, V>, c::tern_s2<O, V>, c::tern_s3<O, V>,
                             c::tern_s4<O, V>, c::tern_s5<O, V>, c::tern_s6<O, V>,
                             c::tern_s7<O, V>, c::tern_s8<O, V>};
    // Word bit j is input j: bit m of j is input bit b(m + 1).
    V x[6] = {};
    for (int j = 0; j < 64; ++j)
        for (int m = 0; m < 6; ++m)
            if ((j >> m) & 1)
                x[m] |= V{1} << j;
    for (int g = 0; g < 8; ++g)
        for (const Circuit *set : {gate, tern}) {
            // Outputs are XORed in: start from a pattern to see that too.
            const V start[4] = {0, ~V{0}, 0x0123456789abcdefull, 0xfedcba9876543210ull};
            V y[4] = {start[0], start[1], start[2], start[3]};
            set[g](x[0], x[1], x[2], x[3], x[4], x[5], y[0], y[1], y[2], y[3]);
            for (int j = 0; j < 64; ++j) {
                const int b1 = j & 1, b6 = (j >> 5) & 1, mid = (j >> 1) & 15;
                // b2..b5 are the column, b2 its most significant bit.
                const int col = ((mid & 1) << 3) | ((mid & 2) << 1) | ((mid & 4) >> 1) | (mid >> 3);
                const int v = qd::fips_sbox[g][2 * b1 + b6][col];
                for (int q = 0; q < 4; ++q)
                    ASSERT_EQ(((y[q] ^ start[q]) >> j) & 1, unsigned((v >> (3 - q)) & 1))
                        << "S" << g + 1 << (set == gate ? " gates" : " ternary") << " input " << j
                        << " output bit " << q;
            }
        }
}

const qd::Des3Path kPaths[] = {qd::Des3Path::table, qd::Des3Path::avx2, qd::Des3Path::avx512};

const char *path_name(qd::Des3Path p)
{
    return p == qd::Des3Path::table ? "table" : p == qd::Des3Path::avx2 ? "AVX2" : "AVX-512";
}

// Restores the CPU's own choice after a forced path.
struct ForcedPath {
    ~ForcedPath() { qd::des3_force_path(qd::des3_cpu_path()); }
};

class Des3Paths : public ::testing::TestWithParam<qd::Des3Path> {
protected:
    void SetUp() override
    {
        if (!qd::des3_force_path(GetParam()))
            GTEST_SKIP() << "no " << path_name(GetParam()) << " path on this CPU and build";
        ASSERT_EQ(qd::des3_path(), GetParam());
    }
    ForcedPath restore_;
};

// Lengths in blocks around the batch sizes (256, 512), the shortest run
// worth a batch (40) and the tails that go to each kernel.
const std::size_t kCounts[] = {0,   1,    3,    8,    39,   40,   41,   63,   64,  255, 256,
                               257, 295,  296,  300,  511,  512,  513,  551,  552, 553, 768,
                               769, 1023, 1024, 1025, 1279, 1280, 1281, 2047, 2049};

TEST_P(Des3Paths, EveryCountMatchesTheOneBlockFunctions)
{
    auto rng = qxtest::seeded_rng("bitsliced Triple DES blocks");
    for (const bool decrypt : {false, true})
        for (const std::size_t keylen : {24u, 16u})
            for (const std::size_t n : kCounts) {
                DES3_ALG_INFO info;
                const Bytes key = qxtest::random_bytes(rng, keylen);
                ASSERT_EQ(DES3_KeySchedule(key.data(), static_cast<uint32_t>(keylen), &info),
                          CTR_OK);
                // One byte past an aligned start: the kernels load unaligned.
                Bytes in(8 * n + 1), out(8 * n + 1);
                const Bytes data = qxtest::random_bytes(rng, 8 * n);
                std::copy(data.begin(), data.end(), in.begin() + 1);
                Bytes want = data;
                for (std::size_t i = 0; i < n; ++i)
                    (decrypt ? DES3_Decrypt : DES3_Encrypt)(info.RoundKey, want.data() + 8 * i);
                (decrypt ? qd::des3_bulk_decrypt
                         : qd::des3_bulk_encrypt)(info.RoundKey, in.data() + 1, out.data() + 1, n);
                ASSERT_EQ(qxtest::to_hex(out.data() + 1, 8 * n), qxtest::to_hex(want))
                    << (decrypt ? "decrypt " : "encrypt ") << n << " blocks, key " << keylen;
                // In place gives the same.
                (decrypt ? qd::des3_bulk_decrypt
                         : qd::des3_bulk_encrypt)(info.RoundKey, in.data() + 1, in.data() + 1, n);
                ASSERT_EQ(qxtest::to_hex(in.data() + 1, 8 * n), qxtest::to_hex(want));
            }
}

std::string param_name(const ::testing::TestParamInfo<qd::Des3Path> &p)
{
    return p.param == qd::Des3Path::table  ? "table"
           : p.param == qd::Des3Path::avx2 ? "avx2"
                                           : "avx512";
}

INSTANTIATE_TEST_SUITE_P(Paths, Des3Paths, ::testing::ValuesIn(kPaths), param_name);

TEST(Des3Bitslice, ForcingAPathTheCpuLacksChangesNothing)
{
    ForcedPath restore;
    const qd::Des3Path cpu = qd::des3_cpu_path();
    ASSERT_TRUE(qd::des3_force_path(qd::Des3Path::table));
    for (const qd::Des3Path p : kPaths) {
        const bool runs = static_cast<int>(p) <= static_cast<int>(cpu);
        EXPECT_EQ(qd::des3_force_path(p), runs) << path_name(p);
        if (!runs) {
            EXPECT_EQ(qd::des3_path(), qd::Des3Path::table);
        }
        qd::des3_force_path(qd::Des3Path::table);
    }
}

// valgrind emulates AVX2 but not AVX-512, and says so through CPUID.
TEST(Des3Bitslice, UnderValgrindTheCpuCheckPicksAvx2)
{
    if (!RUNNING_ON_VALGRIND)
        GTEST_SKIP() << "not under valgrind";
#if defined(__x86_64__)
    EXPECT_EQ(qd::des3_cpu_path(), qd::Des3Path::avx2);
#else
    EXPECT_EQ(qd::des3_cpu_path(), qd::Des3Path::table);
#endif
}

} // namespace
