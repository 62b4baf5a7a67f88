// Cutting the sign-on cookie out of a Cookie header, the other bytes kept.
#include "qxsso.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Runs a table of headers through qxsso_cookie_header_remove, each with a buffer that is large
// enough and then with one a byte short. The cases fix which separator goes with a removed crumb:
// a first crumb takes the one after it, a last crumb the one before it. The other tests cover the
// length argument and refused arguments.
TEST(CookieHeaderRemove, KeepsEveryOtherCookieByteForByte)
{
    struct Case {
        const char *header;
        const char *left;
    };
    const Case cases[] = {
        {"QX=v", ""},
        {"a=1; QX=v; b=2", "a=1; b=2"},
        {"a=1;QX=v;b=2", "a=1;b=2"},
        {"QX=v; b=2", "b=2"},
        {"a=1; QX=v", "a=1"},
        {"a=1;\tQX=v", "a=1"},
        {"theme=dark, QX=v", "theme=dark"}, // repeated headers joined with ", "
        {"theme=dark,QX=v,b=2", "theme=dark,b=2"},
        {"QX=1; a=x; QX=2", "a=x"},                           // every crumb of the name goes
        {"xQX=1; QXa=2; qx=3; QX", "xQX=1; QXa=2; qx=3; QX"}, // names compared exactly
        {"a=QX=v", "a=QX=v"},
        {"a=1;  b=\"x y\" ;", "a=1;  b=\"x y\" ;"},
        {"QX=v;", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header);
        const std::size_t len = std::strlen(c.header);
        // The result is never longer than the header, so its length plus a terminator is enough.
        std::string out(len + 1, '#');
        std::size_t out_len = 99;
        ASSERT_EQ(qxsso_cookie_header_remove(c.header, len, "QX", out.data(), out.size(), &out_len),
                  QXSSO_OK);
        // On success the length leaves out the terminator; when the buffer is too small it counts
        // it. For "a=1; b=2" that is 8 here and 9 below.
        EXPECT_EQ(out_len, std::strlen(c.left));
        EXPECT_STREQ(out.c_str(), c.left);

        // One byte short: the size needed, nothing written.
        const std::size_t needed = std::strlen(c.left) + 1;
        // When nothing is left, needed is 1 and this buffer has size 0, which must still be
        // answered as too small.
        std::string small(needed - 1, '#');
        EXPECT_EQ(
            qxsso_cookie_header_remove(c.header, len, "QX", small.data(), small.size(), &out_len),
            QXSSO_BUFFER_TOO_SMALL);
        EXPECT_EQ(out_len, needed);
        EXPECT_EQ(small, std::string(needed - 1, '#'));
    }
}

TEST(CookieHeaderRemove, ReadsOnlyHeaderLenBytes)
{
    const char text[] = "a=1; QX=v; b=2";
    char out[16];
    std::size_t len = 0;
    // Nine bytes end right after "QX=v". Reading on would leave "a=1; b=2" instead.
    ASSERT_EQ(qxsso_cookie_header_remove(text, 9, "QX", out, sizeof out, &len), QXSSO_OK);
    EXPECT_STREQ(out, "a=1");
}

TEST(CookieHeaderRemove, RefusesBadArguments)
{
    char out[8];
    std::size_t len = 0;
    // A null header is refused even with length 0, while the empty string in the table above is
    // accepted.
    EXPECT_EQ(qxsso_cookie_header_remove(nullptr, 0, "QX", out, sizeof out, &len),
              QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(qxsso_cookie_header_remove("a=1", 3, "", out, sizeof out, &len),
              QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(qxsso_cookie_header_remove("a=1", 3, nullptr, out, sizeof out, &len),
              QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(qxsso_cookie_header_remove("a=1", 3, "QX", nullptr, 4, &len), QXSSO_INVALID_ARGUMENT);
}

} // namespace
