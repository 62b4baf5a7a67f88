// SHA-1 throughput beside libcrypto's in the same run: 64 MiB in one call and
// in 16 KiB updates, and each compression function alone (the library
// uses the fastest one the CPU has).  Figures in bytes
// per second (Google Benchmark's bytes_per_second counter).  libcrypto is
// reached through EVP only: <openssl/sha.h> declares SHA1_Init and the rest
// with other types.
#include "sha1.h"

#include "internal/sha1_engines.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr std::size_t total = std::size_t{64} << 20;

const std::vector<std::uint8_t> &message()
{
    static const std::vector<std::uint8_t> m = [] {
        std::vector<std::uint8_t> v(total);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
        return v;
    }();
    return m;
}

void qxsso_sha1(benchmark::State &state)
{
    const auto &m = message();
    const std::size_t piece = static_cast<std::size_t>(state.range(0));
    std::uint8_t d[20];
    for (auto _ : state) {
        SHA1_ALG_INFO ctx;
        SHA1_Init(&ctx);
        for (std::size_t at = 0; at < m.size(); at += piece)
            SHA1_Update(&ctx, m.data() + at,
                        static_cast<std::uint32_t>(std::min(piece, m.size() - at)));
        SHA1_Final(&ctx, d);
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.size()));
}

void libcrypto_sha1(benchmark::State &state)
{
    const auto &m = message();
    const std::size_t piece = static_cast<std::size_t>(state.range(0));
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    std::uint8_t d[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    for (auto _ : state) {
        if (piece >= m.size()) {
            EVP_Digest(m.data(), m.size(), d, &len, EVP_sha1(), nullptr);
        } else {
            EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
            for (std::size_t at = 0; at < m.size(); at += piece)
                EVP_DigestUpdate(ctx, m.data() + at, std::min(piece, m.size() - at));
            EVP_DigestFinal_ex(ctx, d, &len);
        }
        benchmark::DoNotOptimize(d);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.size()));
}

// Each compression function alone; range(0) is its sha1_engine.
void compress_only(benchmark::State &state)
{
    const auto &m = message();
    const auto engine = static_cast<qxsso::detail::sha1_engine>(state.range(0));
    state.SetLabel(qxsso::detail::sha1_engine_name(engine));
    if (!qxsso::detail::sha1_engine_supported(engine)) {
        state.SkipWithError("this CPU cannot run it");
        return;
    }
    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    for (auto _ : state) {
        qxsso::detail::sha1_blocks(engine, h, m.data(), m.size() / 64);
        benchmark::DoNotOptimize(h);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.size()));
}

// range(0): the size of each update; 64 MiB means one call.
BENCHMARK(qxsso_sha1)->Arg(total)->Arg(16 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(libcrypto_sha1)->Arg(total)->Arg(16 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(compress_only)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
