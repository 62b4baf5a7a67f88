// Key rotation at scale: cookies made under the old key, read with the new
// key first.  Six-pair cookies must all be attributed to the old key; for
// one-pair cookies the rate of wrong attribution is measured and printed
// (a wrong key leaves a valid pad about once in 256).
#include "cookie_support.h"
#include "test_support.h"

#include "qxsso.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const std::string key_new = "this year's cookie key!!";
const std::string key_old = "last year's cookie key!!";

std::string random_value(std::mt19937_64 &rng)
{
    std::string v(1 + rng() % 20, ' ');
    for (char &c : v)
        c = static_cast<char>('!' + rng() % 94);
    return v;
}

// Makes count cookies of pairs values each under the old key and counts the
// lookups (through the new key first) that do not give back the value made.
int misread(std::size_t count, std::size_t pairs, std::mt19937_64 &rng)
{
    const auto old_only = qxtest::make_ring({key_old});
    const auto rotating = qxtest::make_ring({key_new, key_old});
    const char *const all_names[] = {"Certificate", "Sex", "Name", "UniID", "Age", "UserID"};
    int wrong = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<std::string> values;
        std::vector<const char *> names, value_ptrs;
        for (std::size_t p = 0; p < pairs; ++p)
            values.push_back(random_value(rng));
        for (std::size_t p = 0; p < pairs; ++p) {
            names.push_back(all_names[p]);
            value_ptrs.push_back(values[p].c_str());
        }
        char cookie[1024];
        EXPECT_EQ(qxsso_cookie_make(old_only.get(), names.data(), value_ptrs.data(), pairs, cookie,
                                    sizeof cookie, nullptr),
                  QXSSO_OK);
        const std::size_t p = rng() % pairs;
        char out[1016];
        if (qxsso_cookie_get(rotating.get(), cookie, names[p], out, sizeof out, nullptr) !=
                QXSSO_OK ||
            values[p] != out)
            ++wrong;
    }
    return wrong;
}

TEST(KeyRotation, SixPairCookiesUnderTheOldKeyAreAllAttributedToIt)
{
    auto rng = qxtest::seeded_rng("six-pair rotation");
    EXPECT_EQ(misread(100000, 6, rng), 0);
}

TEST(KeyRotation, OnePairCookiesAreMisattributedAboutOnceIn256)
{
    auto rng = qxtest::seeded_rng("one-pair rotation");
    constexpr int count = 100000;
    const int wrong = misread(count, 1, rng);
    std::printf("[ measured ] one-pair cookies under the old key read as the new key's: "
                "%d of %d (1 in %.0f; expected about 1 in 256)\n",
                wrong, count, wrong != 0 ? double(count) / wrong : 0.0);
    // About 390 expected, with a standard deviation of about 20.
    EXPECT_GT(wrong, 250);
    EXPECT_LT(wrong, 550);
}

} // namespace
