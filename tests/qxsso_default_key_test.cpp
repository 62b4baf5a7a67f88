// The cookie key string in place before any SetQXCookieKey: none in a default
// build, the QXSSO_COOKIE_KEY setting in a build made with one.  One test per
// program, since it must see the key as the library starts.
#include "main.h"
#include "qxsso.h"
#include "qxsso_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr bool built_in = qxsso::config::default_cookie_key[0] != 0;

#ifdef QXSSO_TEST_EXPECT_BUILTIN_KEY
static_assert(built_in, "configure with -DQXSSO_COOKIE_KEY=... for this test");
#endif

std::string cookie_under(const char *key)
{
    char hex[64] = {};
    EXPECT_EQ(tdesEncryptString(key, "built-in", hex), CTR_OK);
    return std::string("Sex=0&Name=") + hex;
}

TEST(CookieKey, InPlaceBeforeTheFirstLookupOnlyWhenBuiltIn)
{
    const auto *bytes = qxsso::config::default_cookie_key;
    const std::string key(reinterpret_cast<const char *>(bytes));
    char out[64];
    std::memset(out, 0x5a, sizeof out);

    if (built_in) {
        const std::string cookie = cookie_under(key.c_str());
        // The first lookup schedules the built-in key; the later ones reuse
        // that schedule, also for a value made under another key string.
        for (int i = 0; i < 3; ++i) {
            std::memset(out, 0x5a, sizeof out);
            ASSERT_EQ(GetQXCookieValue(cookie.c_str(), "Name", out), 1);
            EXPECT_STREQ(out, "built-in");
        }
        const std::string other = cookie_under("another key string");
        std::memset(out, 0x5a, sizeof out);
        EXPECT_EQ(GetQXCookieValue(other.c_str(), "Name", out), 0);
        EXPECT_EQ(out[0], 0x5a);
        // Key strings that cannot work leave the built-in key in place.
        EXPECT_EQ(SetQXCookieKey(""), 0);
        EXPECT_EQ(SetQXCookieKey("\x01\x01\x01\x01\x01\x01\x01\x01"), 0);
        std::memset(out, 0x5a, sizeof out);
        EXPECT_EQ(GetQXCookieValue(cookie.c_str(), "Name", out), 1);
        EXPECT_STREQ(out, "built-in");
    } else {
        // Not even the empty key string, whose keys are all spaces.
        const std::string cookie = cookie_under("");
        EXPECT_EQ(GetQXCookieValue(cookie.c_str(), "Name", out), 0);
        EXPECT_EQ(out[0], 0x5a);
    }

    // Clearing removes a built-in key like any other.
    const std::string cookie = cookie_under(key.c_str());
    EXPECT_EQ(SetQXCookieKey(nullptr), 0);
    std::memset(out, 0x5a, sizeof out);
    EXPECT_EQ(GetQXCookieValue(cookie.c_str(), "Name", out), 0);
    EXPECT_EQ(out[0], 0x5a);
}

} // namespace
