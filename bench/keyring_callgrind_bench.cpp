// A fixed number of lookups for callgrind, which counts instructions where
// the clock on a shared machine cannot be trusted: qxsso_cookie_get on
// keyring_bench's cookies, GetQXCookieValue, or the sign-on check with four
// exports.  bench/callgrind.sh runs it and prints instructions per call.
//
//   keyring_callgrind_bench get|value|check KEYS UNDER PAIRS CALLS
#include "main.h"
#include "qxsso.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// The two keys in the order the ring receives them. KEYS takes the first one or two, and UNDER is
// the index of the key that encrypts the cookie, so "2 1" measures a cookie made with the second
// key of two.
const char *const keys[] = {"bench cookie key string!", "last year's bench cookie"};

// keyring_bench's cookie: Extra7, Extra8 ... before the six pairs of the sample.
std::string cookie_under(const char *key, int pairs)
{
    const char *sample[][2] = {{"Certificate", "P1023"}, {"Sex", "F"},  {"Name", "Kim Min-ji"},
                               {"UniID", "UN20240917"},  {"Age", "29"}, {"UserID", "minji.kim"}};
    std::string c;
    char hex[64];
    // Extras start at index 6, so PAIRS is the size of the whole cookie: 8 puts Extra7 and Extra8
    // in front of the six, and 6 or less adds nothing. UserID, the name looked up, stays last.
    for (int i = 6; i < pairs; ++i) {
        tdesEncryptString(key, ("value " + std::to_string(i)).c_str(), hex);
        c += "Extra" + std::to_string(i + 1) + "=" + hex + "&";
    }
    // An extra pair already ends in "&", so the first sample pair takes no separator; without
    // extras the text then starts with "Certificate=".
    for (std::size_t i = 0; i < std::size(sample); ++i) {
        tdesEncryptString(key, sample[i][1], hex);
        c += std::string(i == 0 ? "" : "&") + sample[i][0] + "=" + hex;
    }
    return c;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s get|value|check KEYS UNDER PAIRS CALLS\n", argv[0]);
        return 2;
    }
    const std::string what = argv[1];
    const std::size_t count = std::strtoul(argv[2], nullptr, 10);
    const int under = std::atoi(argv[3]), pairs = std::atoi(argv[4]), calls = std::atoi(argv[5]);
    qxsso_keyring *ring = nullptr;
    // These range tests run before the ring is made and before keys[under] is read, so neither
    // reaches past the array. A KEYS that is not a number parses as 0 and is refused here.
    if (count < 1 || count > 2 || under < 0 || under > 1 ||
        qxsso_keyring_new(&ring, keys, count) != QXSSO_OK)
        return 2;
    const std::string c = cookie_under(keys[under], pairs);
    char out[QXSSO_VALUE_SIZE];
    std::size_t len = 0;
    int failed = 0;
    if (what == "get") {
        for (int i = 0; i < calls; ++i)
            failed +=
                qxsso_cookie_get(ring, c.c_str(), "UserID", out, sizeof out, &len) != QXSSO_OK;
    } else if (what == "value") {
        // Set once, outside the loop. The ring made above plays no part in this mode.
        SetQXCookieKey(keys[under]);
        for (int i = 0; i < calls; ++i)
            failed += GetQXCookieValue(c.c_str(), "UserID", out) != 1;
    } else if (what == "check") {
        const char *exports[] = {"Name", "Sex", "Age", "UniID"};
        qxsso_policy_settings settings{};
        settings.exports = exports;
        settings.export_count = std::size(exports);
        qxsso_policy *policy = nullptr;
        if (qxsso_policy_new(&policy, ring, &settings) != QXSSO_OK)
            return 2;
        const std::string header = "QXSSO=" + c;
        const char *headers[] = {header.c_str()};
        for (int i = 0; i < calls; ++i) {
            qxsso_result *r = nullptr;
            // The || skips the outcome when the check itself failed, and r starts null in each
            // round so that no result carries over.
            failed += qxsso_check(policy, headers, nullptr, 1, 0, &r) != QXSSO_OK ||
                      qxsso_result_outcome(r) != QXSSO_SIGNED_ON;
            qxsso_result_free(r);
        }
        qxsso_policy_free(policy);
    } else {
        return 2;
    }
    qxsso_keyring_free(ring);
    if (failed != 0)
        std::fprintf(stderr, "keyring_callgrind_bench: %d calls failed\n", failed);
    return failed != 0;
}
