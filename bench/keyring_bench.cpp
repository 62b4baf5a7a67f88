// Lookups per second on a six-pair cookie: qxsso_cookie_get with a one-key
// ring and with a two-key ring (the cookie under the current key, and under
// the old key, which the lookup reaches after the current one fails), beside
// GetQXCookieValue under the same key; and the same cookie signed, read with
// signatures required; and the sign-on check of one request on it.
#include "main.h"
#include "qxsso.h"

#include <benchmark/benchmark.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

const char *const key_now = "bench cookie key string!";
const char *const key_old = "last year's bench cookie";

// The six pairs of the sample, then (for more than six) pairs Extra7,
// Extra8 ... before them, so that UserID stays last.
std::string cookie_under(const char *key, int pairs = 6)
{
    const char *sample[][2] = {{"Certificate", "P1023"}, {"Sex", "F"},  {"Name", "Kim Min-ji"},
                               {"UniID", "UN20240917"},  {"Age", "29"}, {"UserID", "minji.kim"}};
    std::string c;
    char hex[64];
    for (int i = 6; i < pairs; ++i) {
        tdesEncryptString(key, ("value " + std::to_string(i)).c_str(), hex);
        c += "Extra" + std::to_string(i + 1) + "=" + hex + "&";
    }
    for (std::size_t i = 0; i < std::size(sample); ++i) {
        tdesEncryptString(key, sample[i][1], hex);
        c += std::string(i == 0 ? "" : "&") + sample[i][0] + "=" + hex;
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

// Arguments: the number of keys in the ring, the key the cookie is under,
// and the number of pairs of the cookie.
void BM_qxsso_cookie_get(benchmark::State &state)
{
    const char *keys[] = {key_now, key_old};
    qxsso_keyring *ring = nullptr;
    if (qxsso_keyring_new(&ring, keys, static_cast<std::size_t>(state.range(0))) != QXSSO_OK) {
        state.SkipWithError("no ring");
        return;
    }
    const std::string c = cookie_under(keys[state.range(1)], static_cast<int>(state.range(2)));
    char out[QXSSO_VALUE_SIZE];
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
    state.SetLabel(ring_label(state) + ", " + std::to_string(state.range(2)) + " pairs");
    qxsso_keyring_free(ring);
}
BENCHMARK(BM_qxsso_cookie_get)
    ->ArgsProduct({{1}, {0}, {6, 20, 50}})
    ->ArgsProduct({{2}, {0, 1}, {6, 20, 50}});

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

// The sign-on check of one request on the same cookie: the user and two
// exported pairs, as a server module hands them on, unsigned or with
// signatures required.  Arguments: the number of keys, the key the cookie is
// under, and whether it is signed.
void BM_qxsso_check(benchmark::State &state)
{
    const char *keys[] = {key_now, key_old};
    const char *exports[] = {"Name", "Age"};
    qxsso_keyring *ring = nullptr, *signer = nullptr;
    qxsso_policy *policy = nullptr;
    qxsso_policy_settings settings{};
    settings.exports = exports;
    settings.export_count = 2;
    settings.require_signature = static_cast<int>(state.range(2));
    settings.leeway_seconds = 60;
    const long long now = 1'800'000'000;
    if (qxsso_keyring_new(&ring, keys, static_cast<std::size_t>(state.range(0))) != QXSSO_OK ||
        qxsso_keyring_new(&signer, &keys[state.range(1)], 1) != QXSSO_OK ||
        qxsso_policy_new(&policy, ring, &settings) != QXSSO_OK) {
        state.SkipWithError("no ring or policy");
    } else {
        std::string c = cookie_under(keys[state.range(1)]);
        if (state.range(2) != 0) {
            std::vector<char> out(c.size() + 100);
            std::size_t len = 0;
            qxsso_cookie_sign(signer, c.c_str(), now + 3600, out.data(), out.size(), &len);
            c.assign(out.data(), len);
        }
        const std::string header = "theme=dark; QXSSO=" + c + "; lang=ko";
        const char *headers[] = {header.c_str()};
        qxsso_result *r = nullptr;
        if (qxsso_check(policy, headers, nullptr, 1, now, &r) != QXSSO_OK ||
            qxsso_result_outcome(r) != QXSSO_SIGNED_ON) {
            state.SkipWithError("not signed on");
        } else {
            for (auto _ : state) {
                qxsso_result_free(r);
                benchmark::DoNotOptimize(qxsso_check(policy, headers, nullptr, 1, now, &r));
                benchmark::ClobberMemory();
            }
            state.SetItemsProcessed(state.iterations());
            state.SetLabel((state.range(2) != 0 ? "signed, " : "unsigned, ") + ring_label(state));
        }
        qxsso_result_free(r);
    }
    qxsso_policy_free(policy);
    qxsso_keyring_free(signer);
    qxsso_keyring_free(ring);
}
BENCHMARK(BM_qxsso_check)
    ->Args({1, 0, 0})
    ->Args({2, 0, 0})
    ->Args({2, 1, 0})
    ->Args({1, 0, 1})
    ->Args({2, 1, 1});

} // namespace

BENCHMARK_MAIN();
