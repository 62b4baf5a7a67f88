// The library beside libcrypto on the same work, in one process: Triple DES
// in every mode and direction (8 MiB in 16 KiB updates; ECB and CBC
// decryption also in 64-byte updates), SHA-1 on 64 MiB,
// and the cookie lookup on the six-pair sample cookie and on 20 and 50 pairs
// against the same lookup written on EVP with its key set up once (and, as a
// second row, set up on every lookup).  Every row has a qxsso and an openssl
// benchmark registered next to each other; with repetitions (5 unless given)
// and random interleaving the medians go into a table of throughputs and
// their ratio.
//
// The independent-block rows of Triple DES (ECB, CBC and CFB decryption)
// run on the path the CPU gets and, below AVX-512, again forced to AVX2.
//
// The portable SHA-1 row runs in a second process of this program with
// OPENSSL_ia32cap masking the SHA extensions, as libcrypto reads that
// variable only when it loads: then both sides use their scalar code.
//   compare_bench [benchmark flags]        every row, then the table
//   compare_bench --no-masked ...          without the second process
//   compare_bench --des3-path=table|avx2|avx512 ...  every Triple DES row on that path
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <strings.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "des3.h"
#include "bitslice/des_bitslice.h"
#include "internal/sha1_engines.h"
#include "main.h"
#include "qxsso.h"
#include "sha1.h"

#include "evp_cookie.h"

namespace {

using bench::evp_lookup;

// SHA-1 is CPUID.(EAX=7):EBX bit 29, the second word of the mask.
const char *const kMaskSha = ":~0x20000000";
const char *const kMaskedRowFlag = "--masked-row";

// ---------------------------------------------------------------------------
// Buffers

std::vector<std::uint8_t> make_message(std::size_t size)
{
    std::vector<std::uint8_t> v(size);
    std::uint32_t x = 0x9e3779b9;
    for (auto &b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return v;
}

const std::vector<std::uint8_t> &tdes_message()
{
    static const std::vector<std::uint8_t> m = make_message(8u << 20);
    return m;
}

const std::vector<std::uint8_t> &sha1_message()
{
    static const std::vector<std::uint8_t> m = make_message(64u << 20);
    return m;
}

// ---------------------------------------------------------------------------
// Triple DES

const std::uint8_t kKey[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                               0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01,
                               0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23};
const std::uint8_t kIv[8] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab, 0xcd, 0xef};
constexpr std::size_t kPiece = 16u << 10;

const EVP_CIPHER *evp_cipher(std::uint32_t mode)
{
    switch (mode) {
    case MODE_ECB: return EVP_des_ede3_ecb();
    case MODE_CBC: return EVP_des_ede3_cbc();
    case MODE_OFB: return EVP_des_ede3_ofb();
    default: return EVP_des_ede3_cfb64();
    }
}

// Whole blocks, no padding: the input to decryption is the message itself
// and both libraries do exactly the same work.
bool tdes_qxsso(std::uint32_t mode, bool enc, std::size_t piece,
                const std::vector<std::uint8_t> &in, std::vector<std::uint8_t> &out)
{
    DES3_ALG_INFO ctx;
    DES3_SetAlgInfo(mode, PAD_NONE, kIv, &ctx);
    if (DES3_KeySchedule(kKey, sizeof kKey, &ctx) != CTR_OK)
        return false;
    const auto update = enc ? DES3_EncUpdate : DES3_DecUpdate;
    if ((enc ? DES3_EncInit : DES3_DecInit)(&ctx) != CTR_OK)
        return false;
    std::size_t done = 0;
    for (std::size_t off = 0; off < in.size(); off += piece) {
        std::uint32_t n = 0;
        if (update(&ctx, in.data() + off, static_cast<std::uint32_t>(piece), out.data() + done,
                   &n) != CTR_OK)
            return false;
        done += n;
    }
    std::uint32_t n = 0;
    if ((enc ? DES3_EncFinal : DES3_DecFinal)(&ctx, out.data() + done, &n) != CTR_OK)
        return false;
    return done + n == in.size();
}

bool tdes_openssl(EVP_CIPHER_CTX *ctx, std::uint32_t mode, bool enc, std::size_t piece,
                  const std::vector<std::uint8_t> &in, std::vector<std::uint8_t> &out)
{
    if (EVP_CipherInit_ex(ctx, evp_cipher(mode), nullptr, kKey, kIv, enc ? 1 : 0) != 1)
        return false;
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::size_t done = 0;
    for (std::size_t off = 0; off < in.size(); off += piece) {
        int n = 0;
        if (EVP_CipherUpdate(ctx, out.data() + done, &n, in.data() + off,
                             static_cast<int>(piece)) != 1)
            return false;
        done += static_cast<std::size_t>(n);
    }
    int n = 0;
    if (EVP_CipherFinal_ex(ctx, out.data() + done, &n) != 1)
        return false;
    return done + static_cast<std::size_t>(n) == in.size();
}

namespace qd = qxsso::detail;

// The Triple DES path of the rows that name none (--des3-path, or the CPU's).
qd::Des3Path default_path = qd::des3_cpu_path();

const char *path_name(qd::Des3Path p)
{
    return p == qd::Des3Path::table ? "table" : p == qd::Des3Path::avx2 ? "avx2" : "avx512";
}

void BM_Tdes(benchmark::State &state, bool ours, std::uint32_t mode, bool enc, qd::Des3Path path,
             std::size_t piece = kPiece)
{
    if (!qd::des3_force_path(path)) {
        state.SkipWithError("this CPU lacks the path");
        return;
    }
    const std::vector<std::uint8_t> &in = tdes_message();
    std::vector<std::uint8_t> out(in.size() + 16), other(in.size() + 16);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // Both sides must give the same bytes before either is timed.
    if (ctx == nullptr || !tdes_qxsso(mode, enc, piece, in, out) ||
        !tdes_openssl(ctx, mode, enc, piece, in, other) ||
        std::memcmp(out.data(), other.data(), in.size()) != 0) {
        state.SkipWithError("the two libraries disagree");
    } else {
        for (auto _ : state) {
            const bool ok = ours ? tdes_qxsso(mode, enc, piece, in, out)
                                 : tdes_openssl(ctx, mode, enc, piece, in, out);
            benchmark::DoNotOptimize(ok);
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    }
    EVP_CIPHER_CTX_free(ctx);
    qd::des3_force_path(default_path);
}

// ---------------------------------------------------------------------------
// SHA-1

void sha1_qxsso(const std::vector<std::uint8_t> &m, std::uint8_t *digest)
{
    SHA1_ALG_INFO ctx;
    SHA1_Init(&ctx);
    SHA1_Update(&ctx, m.data(), static_cast<std::uint32_t>(m.size()));
    SHA1_Final(&ctx, digest);
}

void sha1_openssl(const std::vector<std::uint8_t> &m, std::uint8_t *digest)
{
    unsigned int n = 0;
    EVP_Digest(m.data(), m.size(), digest, &n, EVP_sha1(), nullptr);
}

void BM_Sha1(benchmark::State &state, bool ours)
{
    const std::vector<std::uint8_t> &m = sha1_message();
    std::uint8_t a[20], b[20];
    sha1_qxsso(m, a);
    sha1_openssl(m, b);
    if (std::memcmp(a, b, sizeof a) != 0) {
        state.SkipWithError("the two digests differ");
        return;
    }
    for (auto _ : state) {
        (ours ? sha1_qxsso : sha1_openssl)(m, a);
        benchmark::DoNotOptimize(a);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.size()));
}

// The fastest engine without SHA extensions, as libcrypto has none then, or
// the one QXSSO_SHA1_ENGINE names (portable, ssse3, avx2).
qxsso::detail::sha1_engine sha1_portable_engine()
{
    using qxsso::detail::sha1_engine;
    const char *forced = std::getenv("QXSSO_SHA1_ENGINE");
    for (const sha1_engine e : {sha1_engine::avx2, sha1_engine::ssse3, sha1_engine::portable})
        if (forced == nullptr ? qxsso::detail::sha1_engine_supported(e)
                              : std::strcmp(forced, qxsso::detail::sha1_engine_name(e)) == 0)
            return e;
    return sha1_engine::portable;
}

// That engine over the same whole blocks (the masked process).
void BM_Sha1Portable(benchmark::State &state, bool ours)
{
    const std::vector<std::uint8_t> &m = sha1_message();
    const qxsso::detail::sha1_engine engine = sha1_portable_engine();
    if (!qxsso::detail::sha1_engine_supported(engine)) {
        state.SkipWithError("this CPU cannot run that engine");
        return;
    }
    state.SetLabel(qxsso::detail::sha1_engine_name(engine));
    std::uint8_t d[20];
    for (auto _ : state) {
        if (ours) {
            std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
            qxsso::detail::sha1_blocks(engine, h, m.data(), m.size() / 64);
            benchmark::DoNotOptimize(h);
        } else {
            sha1_openssl(m, d);
            benchmark::DoNotOptimize(d);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.size()));
}

// ---------------------------------------------------------------------------
// Cookie lookup

const char *const kCookieKey = "bench cookie key string";

// The six pairs of the sample, after pairs Extra7, Extra8 ... for more.
std::string make_cookie(int pairs)
{
    const char *sample[][2] = {
        {"Certificate", "P1023"}, {"Sex", "F"},  {"Name", "Kim Min-ji"},
        {"UniID", "UN20240917"},  {"Age", "29"}, {"UserID", "minji.kim@example.org"}};
    std::string c;
    char hex[2048];
    for (int i = 6; i < pairs; ++i) {
        if (tdesEncryptString(kCookieKey, ("value " + std::to_string(i)).c_str(), hex) != CTR_OK)
            std::abort();
        c += "Extra" + std::to_string(i + 1) + "=" + hex + "&";
    }
    for (std::size_t i = 0; i < 6; ++i) {
        if (tdesEncryptString(kCookieKey, sample[i][1], hex) != CTR_OK)
            std::abort();
        c += std::string(i == 0 ? "" : "&") + sample[i][0] + "=" + hex;
    }
    return c;
}

// The last pair: the whole cookie is decoded and searched.
const char *const kLookupVar = "UserID";

// keyed: libcrypto's context keeps the key between lookups (the reference
// row); otherwise each lookup sets the key up again.
void BM_Cookie(benchmark::State &state, bool ours, int pairs, bool keyed)
{
    const std::string c = make_cookie(pairs);
    SetQXCookieKey(kCookieKey);
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    bench::KeyIv k{};
    char out[1016], expected[1016];
    const auto theirs = [&] {
        return keyed ? bench::evp_lookup_keyed(ctx, k, c.c_str(), kLookupVar, out)
                     : evp_lookup(ctx, cipher, kCookieKey, c.c_str(), kLookupVar, out);
    };
    if (cipher == nullptr || ctx == nullptr || !bench::evp_key_once(ctx, cipher, kCookieKey, k) ||
        theirs() != 1 || GetQXCookieValue(c.c_str(), kLookupVar, expected) != 1 ||
        std::strcmp(out, expected) != 0) {
        state.SkipWithError("the two lookups disagree");
    } else {
        for (auto _ : state) {
            benchmark::DoNotOptimize(ours ? GetQXCookieValue(c.c_str(), kLookupVar, out)
                                          : theirs());
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(state.iterations());
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
}

// ---------------------------------------------------------------------------
// Rows, the reporter and the table

struct Row {
    std::string name;
    double goal;
    const char *unit; // "MB/s" or "lookups/s"
};

std::vector<Row> &rows()
{
    static std::vector<Row> r;
    return r;
}

template <typename F>
void add_row(const std::string &name, double goal, const char *unit, F body)
{
    rows().push_back({name, goal, unit});
    benchmark::RegisterBenchmark((name + "/qxsso").c_str(),
                                 [body](benchmark::State &s) { body(s, true); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((name + "/openssl").c_str(),
                                 [body](benchmark::State &s) { body(s, false); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

void register_main_rows()
{
    struct Mode {
        const char *name;
        std::uint32_t id;
        bool enc_independent, dec_independent; // runs of independent blocks
    };
    const Mode modes[] = {{"ECB", MODE_ECB, true, true},
                          {"CBC", MODE_CBC, false, true},
                          {"OFB", MODE_OFB, false, false},
                          {"CFB", MODE_CFB, false, true}};
    // Goals of the independent-block rows by path.
    const auto goal = [](qd::Des3Path p) {
        return p == qd::Des3Path::avx512 ? 15.0 : p == qd::Des3Path::avx2 ? 8.0 : 2.5;
    };
    for (const Mode &m : modes)
        for (const bool enc : {true, false}) {
            const std::uint32_t id = m.id;
            const std::string name = std::string("3DES-") + m.name + (enc ? "-enc" : "-dec");
            const bool independent = enc ? m.enc_independent : m.dec_independent;
            std::vector<qd::Des3Path> paths{default_path};
            if (independent && default_path == qd::Des3Path::avx512)
                paths.push_back(qd::Des3Path::avx2);
            for (const qd::Des3Path p : paths)
                add_row(independent ? name + "-" + path_name(p) : name, independent ? goal(p) : 1.3,
                        "MB/s", [id, enc, p](benchmark::State &s, bool ours) {
                            BM_Tdes(s, ours, id, enc, p);
                        });
        }
    // Short updates: the same message in 64-byte pieces, where the update
    // frame and the first and last blocks of each call weigh most.
    for (const Mode &m : {modes[0], modes[1]})
        for (const bool enc : {true, false}) {
            if (!(enc ? m.enc_independent : m.dec_independent))
                continue;
            const std::uint32_t id = m.id;
            add_row(std::string("3DES-") + m.name + (enc ? "-enc" : "-dec") + "-64B", 2.5, "MB/s",
                    [id, enc](benchmark::State &s, bool ours) {
                        BM_Tdes(s, ours, id, enc, default_path, 64);
                    });
        }
    add_row("SHA-1", 0.98, "MB/s", BM_Sha1);
    // The lookup beside libcrypto with its key set up once, on the sample
    // cookie and on longer ones; then beside libcrypto setting the key up on
    // every lookup.
    for (const int pairs : {6, 20, 50})
        add_row(pairs == 6 ? std::string("cookie-lookup")
                           : "cookie-lookup-" + std::to_string(pairs),
                3.0, "lookups/s",
                [pairs](benchmark::State &s, bool ours) { BM_Cookie(s, ours, pairs, true); });
    add_row("cookie-lookup-key-per-call", 3.5, "lookups/s",
            [](benchmark::State &s, bool ours) { BM_Cookie(s, ours, 6, false); });
}

// Medians by benchmark name, from the aggregates (or the single run).
class TableReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rate;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (!median && !(r.run_type == Run::RT_Iteration && r.repetitions <= 1))
                continue;
            for (const char *c : {"bytes_per_second", "items_per_second"}) {
                const auto it = r.counters.find(c);
                if (it != r.counters.end())
                    rate[r.run_name.function_name] = it->second.value;
            }
        }
    }
};

struct Result {
    Row row;
    double ours, theirs;
};

std::vector<Result> collect(const TableReporter &rep)
{
    std::vector<Result> out;
    for (const Row &row : rows()) {
        const auto a = rep.rate.find(row.name + "/qxsso");
        const auto b = rep.rate.find(row.name + "/openssl");
        if (a == rep.rate.end() || b == rep.rate.end())
            continue;
        const double scale = row.unit[0] == 'M' ? 1.0 / (1 << 20) : 1.0;
        out.push_back({row, a->second * scale, b->second * scale});
    }
    return out;
}

// Runs the masked row in a child process of this program; its results come
// back as "row" lines.
std::vector<Result> run_masked(const std::vector<char *> &args)
{
    std::string cmd = std::string("OPENSSL_ia32cap='") + kMaskSha + "' /proc/" +
                      std::to_string(getpid()) + "/exe " + kMaskedRowFlag;
    for (std::size_t i = 1; i < args.size(); ++i)
        cmd += std::string(" '") + args[i] + "'";
    std::vector<Result> out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    char line[512], name[128];
    double goal = 0, a = 0, b = 0;
    while (std::fgets(line, sizeof line, p) != nullptr) {
        std::fputs(line, stdout);
        // The console reporter may leave a colour reset in front of it.
        const char *row = std::strstr(line, "row ");
        if (row != nullptr && std::sscanf(row, "row %127s %lf %lf %lf", name, &goal, &a, &b) == 4)
            out.push_back({{name, goal, "MB/s"}, a, b});
    }
    pclose(p);
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    bool masked_row = false, no_masked = false, reps_given = false;
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], kMaskedRowFlag) == 0) {
            masked_row = true;
            continue;
        }
        if (std::strcmp(argv[i], "--no-masked") == 0) {
            no_masked = true;
            continue;
        }
        if (std::strncmp(argv[i], "--des3-path=", 12) == 0) {
            const char *p = argv[i] + 12;
            default_path = std::strcmp(p, "table") == 0  ? qd::Des3Path::table
                           : std::strcmp(p, "avx2") == 0 ? qd::Des3Path::avx2
                                                         : qd::Des3Path::avx512;
            if (!qd::des3_force_path(default_path)) {
                std::fprintf(stderr, "compare_bench: this CPU has no %s path\n", p);
                return 2;
            }
            continue;
        }
        if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0)
            reps_given = true;
        args.push_back(argv[i]);
    }
    const std::vector<char *> user_args = args;
    static char reps[] = "--benchmark_repetitions=5";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    if (!reps_given)
        args.push_back(reps);
    args.push_back(interleave);
    args.push_back(aggregates);
    int n = static_cast<int>(args.size());
    args.push_back(nullptr);

    if (masked_row)
        add_row("SHA-1-portable", 0.9, "MB/s", BM_Sha1Portable);
    else
        register_main_rows();
    benchmark::Initialize(&n, args.data());
    TableReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    std::vector<Result> results = collect(rep);

    if (masked_row) {
        for (const Result &r : results)
            std::printf("row %s %.2f %.3f %.3f\n", r.row.name.c_str(), r.row.goal, r.ours,
                        r.theirs);
        benchmark::Shutdown();
        return 0;
    }
    if (!no_masked) {
        std::fflush(stdout);
        for (const Result &r : run_masked(user_args))
            results.push_back(r);
    }

    std::printf("\n%-28s %14s %14s %7s %6s %5s\n", "work", "qxsso", "libcrypto", "ratio", "goal",
                "met?");
    for (const Result &r : results) {
        const double ratio = r.ours / r.theirs;
        std::printf("%-28s %10.1f %-3s %10.1f %-3s %6.2fx %5.2fx %5s\n", r.row.name.c_str(), r.ours,
                    r.row.unit[0] == 'M' ? "MB" : "/s", r.theirs,
                    r.row.unit[0] == 'M' ? "MB" : "/s", ratio, r.row.goal,
                    ratio >= r.row.goal ? "yes" : "NO");
    }
    std::printf("(MB = MiB/s; medians of the repetitions; SHA-1-portable runs with "
                "OPENSSL_ia32cap=%s)\n",
                kMaskSha);
    benchmark::Shutdown();
    return 0;
}
