// Cookie lookups per second: GetQXCookieValue on a six-pair cookie beside the
// same lookup written on libcrypto's EVP interface (URL decode, find, unhex,
// des-ede3-cbc with the space-filled key string as key and IV).
#include "qxsso.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char *const key_string = "bench cookie key string";

struct KeyIv {
    unsigned char key[24];
    unsigned char iv[8];
};

KeyIv key_iv(const char *s)
{
    KeyIv k;
    std::memset(k.key, ' ', sizeof k.key);
    const std::size_t n = std::strlen(s) < 24 ? std::strlen(s) : 24;
    std::memcpy(k.key, s, n);
    std::memcpy(k.iv, k.key, sizeof k.iv);
    return k;
}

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
        const char *pairs[][2] = {{"Certificate", "P1023"},   {"Sex", "F"},
                                  {"Name", "Kim Min-ji"},     {"UniID", "UN20240917"},
                                  {"Age", "29"},              {"UserID", "minji.kim"}};
        std::string c;
        for (auto &p : pairs)
            c += std::string(c.empty() ? "" : "&") + p[0] + "=" + evp_encrypt_hex(p[1]);
        return c;
    }();
    return text;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The same lookup on EVP: decode, find "key=" ignoring case, unhex, decrypt.
int evp_lookup(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, const char *text, const char *var,
               char *out)
{
    char decoded[10240];
    std::size_t n = 0;
    for (std::size_t i = 0; text[i] != '\0' && n + 1 < sizeof decoded; ++i, ++n) {
        if (text[i] == '%' && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            decoded[n] = static_cast<char>(hex_value(text[i + 1]) << 4 | hex_value(text[i + 2]));
            i += 2;
        } else {
            decoded[n] = text[i];
        }
    }
    decoded[n] = '\0';

    char token[1024];
    const int toklen = std::snprintf(token, sizeof token, "%s=", var);
    const char *value = nullptr;
    for (const char *p = decoded; *p != '\0'; ++p)
        if (strncasecmp(p, token, static_cast<std::size_t>(toklen)) == 0) {
            value = p + toklen;
            break;
        }
    if (value == nullptr)
        return 0;
    unsigned char bytes[1024];
    int len = 0;
    for (; value[2 * len] != '\0' && value[2 * len] != '&' && value[2 * len + 1] != '\0'; ++len)
        bytes[len] = static_cast<unsigned char>(hex_value(value[2 * len]) << 4 |
                                                hex_value(value[2 * len + 1]));

    const KeyIv k = key_iv(key_string);
    unsigned char plain[1024];
    int n1 = 0, n2 = 0;
    if (EVP_DecryptInit_ex(ctx, cipher, nullptr, k.key, k.iv) != 1 ||
        EVP_DecryptUpdate(ctx, plain, &n1, bytes, len) != 1 ||
        EVP_DecryptFinal_ex(ctx, plain + n1, &n2) != 1)
        return 0;
    std::memcpy(out, plain, static_cast<std::size_t>(n1 + n2));
    out[n1 + n2] = '\0';
    return 1;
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

void BM_EvpLookup(benchmark::State &state)
{
    const char *var = lookup_keys[state.range(0)];
    const std::string &c = cookie();
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    char out[1016], expected[1016];
    SetQXCookieKey(key_string);
    if (cipher == nullptr || ctx == nullptr || evp_lookup(ctx, cipher, c.c_str(), var, out) != 1 ||
        GetQXCookieValue(c.c_str(), var, expected) != 1 || std::strcmp(out, expected) != 0) {
        state.SkipWithError("libcrypto lookup disagrees");
    } else {
        for (auto _ : state) {
            benchmark::DoNotOptimize(evp_lookup(ctx, cipher, c.c_str(), var, out));
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(state.iterations());
        state.SetLabel(var);
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
}
BENCHMARK(BM_EvpLookup)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
