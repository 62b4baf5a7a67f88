// Lookups per second on a six-pair cookie: qxsso_cookie_get with a one-key
// ring and with a two-key ring (the cookie under the current key, and under
// the old key, which the lookup reaches after the current one fails), beside
// GetQXCookieValue under the same key; and the same cookie signed, read with
// signatures required.
#include "main.h"
#include "qxsso.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

const char *const key_now = "bench cookie key string!";
const char *const key_old = "last year's bench cookie";

std::string cookie_under(const char *key)
{
    const char *pairs[][2] = {{"Certificate", "P1023"}, {"Sex", "F"},  {"Name", "Kim Min-ji"},
                              {"UniID", "UN20240917"},  {"Age", "29"}, {"UserID", "minji.kim"}};
    std::string c;
    for (auto &p : pairs) {
        char hex[64];
        tdesEncryptString(key, p[1], hex);
        c += std::string(c.empty() ? "" : "&") + p[0] + "=" + hex;
    }
    return c;
}

// Arguments of the ring benchmarks: the number of keys in the ring, and the
// key the cookie is under.
std::string ring_label(const benchmark::State &state)
{
    return state.range(0) == 1   ? "one key"
           : state.range(1) == 0 ? "two keys, cookie under the current"
                                 : "two keys, cookie under the old";
}

void BM_GetQXCookieValue(benchmark::State &state)
{
    SetQXCookieKey(key_now);
    const std::string c = cookie_under(key_now);
    char out[1016];
    if (GetQXCookieValue(c.c_str(), "UserID", out) != 1) {
        state.SkipWithError("lookup failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(GetQXCookieValue(c.c_str(), "UserID", out));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    SetQXCookieKey(nullptr);
}
BENCHMARK(BM_GetQXCookieValue);

// Arguments: the number of keys in the ring, and the key the cookie is under.
void BM_qxsso_cookie_get(benchmark::State &state)
{
    const char *keys[] = {key_now, key_old};
    qxsso_keyring *ring = nullptr;
    if (qxsso_keyring_new(&ring, keys, static_cast<std::size_t>(state.range(0))) != QXSSO_OK) {
        state.SkipWithError("no ring");
        return;
    }
    const std::string c = cookie_under(keys[state.range(1)]);
    char out[1016];
    std::size_t len = 0;
    if (qxsso_cookie_get(ring, c.c_str(), "UserID", out, sizeof out, &len) != QXSSO_OK) {
        state.SkipWithError("lookup failed");
        qxsso_keyring_free(ring);
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            qxsso_cookie_get(ring, c.c_str(), "UserID", out, sizeof out, &len));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(ring_label(state));
    qxsso_keyring_free(ring);
}
BENCHMARK(BM_qxsso_cookie_get)->Args({1, 0})->Args({2, 0})->Args({2, 1});

// The same cookie signed (with an expiry) and read with signatures required:
// the MAC under each key of the ring up to the one that signed it, then one
// value decrypted under that key alone.
void BM_qxsso_cookie_get_signed(benchmark::State &state)
{
    const char *keys[] = {key_now, key_old};
    qxsso_keyring *ring = nullptr, *signer = nullptr;
    if (qxsso_keyring_new(&ring, keys, static_cast<std::size_t>(state.range(0))) != QXSSO_OK ||
        qxsso_keyring_new(&signer, &keys[state.range(1)], 1) != QXSSO_OK) {
        state.SkipWithError("no ring");
        qxsso_keyring_free(ring);
        return;
    }
    const long long now = 1'800'000'000;
    const std::string text = cookie_under(keys[state.range(1)]);
    std::vector<char> c(text.size() + 100);
    std::size_t len = 0;
    char out[1016];
    if (qxsso_cookie_sign(signer, text.c_str(), now + 3600, c.data(), c.size(), &len) != QXSSO_OK ||
        qxsso_cookie_get_signed(ring, c.data(), "UserID", now, 60, out, sizeof out, &len) !=
            QXSSO_OK) {
        state.SkipWithError("signed lookup failed");
    } else {
        for (auto _ : state) {
            benchmark::DoNotOptimize(
                qxsso_cookie_get_signed(ring, c.data(), "UserID", now, 60, out, sizeof out, &len));
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(state.iterations());
        state.SetLabel("signed, " + ring_label(state));
    }
    qxsso_keyring_free(signer);
    qxsso_keyring_free(ring);
}
BENCHMARK(BM_qxsso_cookie_get_signed)->Args({1, 0})->Args({2, 0})->Args({2, 1});

} // namespace

BENCHMARK_MAIN();
