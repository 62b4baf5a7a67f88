// Cookie lookups per second: GetQXCookieValue on a six-pair cookie beside the
// same lookup written on libcrypto's EVP interface (URL decode, find, unhex,
// des-ede3-cbc with the space-filled key string as key and IV), with its key
// set up once and, as a second row, on every lookup.
#include "qxsso.h"

#include "evp_cookie.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using bench::evp_lookup;
using bench::key_iv;
using bench::KeyIv;

const char *const key_string = "bench cookie key string";

std::string evp_encrypt_hex(const std::string &plain)
{
    const KeyIv k = key_iv(key_string);
    unsigned char out[1024];
    int n1 = 0, n2 = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr || EVP_EncryptInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, k.key, k.iv) != 1 ||
        EVP_EncryptUpdate(ctx, out, &n1, reinterpret_cast<const unsigned char *>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx, out + n1, &n2) != 1) {
        std::fprintf(stderr, "libcrypto encryption failed\n");
        std::abort();
    }
    EVP_CIPHER_CTX_free(ctx);
    std::string hex;
    char digits[3];
    for (int i = 0; i < n1 + n2; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", out[i]);
        hex += digits;
    }
    return hex;
}

// The six pairs of a sign-on cookie, values made with libcrypto.
const std::string &cookie()
{
    static const std::string text = [] {
        const char *pairs[][2] = {{"Certificate", "P1023"}, {"Sex", "F"},  {"Name", "Kim Min-ji"},
                                  {"UniID", "UN20240917"},  {"Age", "29"}, {"UserID", "minji.kim"}};
        std::string c;
        for (auto &p : pairs)
            c += std::string(c.empty() ? "" : "&") + p[0] + "=" + evp_encrypt_hex(p[1]);
        return c;
    }();
    return text;
}

const char *const lookup_keys[] = {"Sex", "UserID"};

void BM_GetQXCookieValue(benchmark::State &state)
{
    SetQXCookieKey(key_string);
    const char *var = lookup_keys[state.range(0)];
    const std::string &c = cookie();
    char out[1016];
    if (GetQXCookieValue(c.c_str(), var, out) != 1) {
        state.SkipWithError("lookup failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(GetQXCookieValue(c.c_str(), var, out));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(var);
}
BENCHMARK(BM_GetQXCookieValue)->Arg(0)->Arg(1);

// The libcrypto lookup with its key set up once (the reference), or with
// range(1) set, setting the key up on every lookup.
void BM_EvpLookup(benchmark::State &state)
{
    const bool keyed = state.range(1) == 0;
    const char *var = lookup_keys[state.range(0)];
    const std::string &c = cookie();
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    char out[1016], expected[1016];
    KeyIv k{};
    const auto lookup = [&] {
        return keyed ? bench::evp_lookup_keyed(ctx, k, c.c_str(), var, out)
                     : evp_lookup(ctx, cipher, key_string, c.c_str(), var, out);
    };
    SetQXCookieKey(key_string);
    if (cipher == nullptr || ctx == nullptr || !bench::evp_key_once(ctx, cipher, key_string, k) ||
        lookup() != 1 || GetQXCookieValue(c.c_str(), var, expected) != 1 ||
        std::strcmp(out, expected) != 0) {
        state.SkipWithError("libcrypto lookup disagrees");
    } else {
        for (auto _ : state) {
            benchmark::DoNotOptimize(lookup());
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(state.iterations());
        state.SetLabel(std::string(var) +
                       (keyed ? ", key set up once" : ", key set up per lookup"));
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
}
BENCHMARK(BM_EvpLookup)->ArgsProduct({{0, 1}, {0, 1}});

} // namespace

BENCHMARK_MAIN();
