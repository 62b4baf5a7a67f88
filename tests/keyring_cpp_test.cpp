// The C++ keyring: the same answers as the C functions it calls, statuses
// instead of exceptions, and ownership that moves.
#include "qxsso.hpp"

#include "cookie_support.h"
#include "files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

const std::string key_now = "the current cookie key s";
const std::string key_old = "last year's cookie key!!";

static_assert(!std::is_copy_constructible_v<qxsso::keyring>);
static_assert(std::is_nothrow_move_constructible_v<qxsso::keyring>);

TEST(CppKeyring, ReadsAndMakesAsTheCFunctions)
{
    const qxsso::keyring ring{key_now, key_old};
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring.status(), QXSSO_OK);
    EXPECT_EQ(ring.size(), 2u);

    const auto made = ring.make({{"Sex", "M"}, {"Name", std::string(1015, 'n')}});
    ASSERT_TRUE(made);
    EXPECT_EQ(made.text, "Sex=" + qxtest::encrypt(key_now, "M") +
                             "&Name=" + qxtest::encrypt(key_now, std::string(1015, 'n')));
    EXPECT_EQ(ring.get(made.text, "Name").text, std::string(1015, 'n'));

    const std::string old_cookie = qxtest::cookie_under(key_old, {{"UserID", "gildong"}});
    const auto got = ring.get(old_cookie, "UserID");
    EXPECT_TRUE(got.ok());
    EXPECT_EQ(got.text, "gildong");
    EXPECT_EQ(got.text, qxtest::get(ring.c_ring(), old_cookie.c_str(), "UserID").value);

    const auto missing = ring.get(old_cookie, "Sex");
    EXPECT_EQ(missing.status, QXSSO_NOT_FOUND);
    EXPECT_TRUE(missing.text.empty());
    EXPECT_STREQ(missing.status_text(), "not found");
    EXPECT_EQ(ring.make({{"a b", "v"}}).status, QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(ring.make({{"a", std::string(1016, 'v')}}).status, QXSSO_TOO_LONG);
}

TEST(CppKeyring, AFailedRingHoldsItsStatus)
{
    const qxsso::keyring weak{"good key string", std::string(8, '\x01')};
    EXPECT_FALSE(weak);
    EXPECT_EQ(weak.status(), QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(weak.size(), 0u);
    EXPECT_EQ(weak.get("Sex=00", "Sex").status, QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(weak.make({{"Sex", "M"}}).status, QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(qxsso::keyring(std::vector<std::string_view>{}).status(), QXSSO_INVALID_ARGUMENT);
}

TEST(CppKeyring, OwnershipMoves)
{
    qxsso::keyring a{key_now};
    const qxsso_keyring *c = a.c_ring();
    qxsso::keyring b = std::move(a);
    EXPECT_EQ(b.c_ring(), c);
    EXPECT_FALSE(a); // NOLINT(bugprone-use-after-move): moved-from is empty
    qxsso::keyring d{key_old};
    d = std::move(b);
    EXPECT_EQ(d.c_ring(), c);
    const std::string cookie = qxtest::cookie_under(key_now, {{"Sex", "F"}});
    EXPECT_EQ(d.get(cookie, "Sex").text, "F");
}

class CppKeyFile : public qxtest::ScratchDir {};

TEST_F(CppKeyFile, FromFile)
{
    const std::string p = path("keys");
    qxtest::write_file(p, key_now + "\n" + key_old + "\n");
    ASSERT_EQ(chmod(p.c_str(), 0644), 0);
    EXPECT_EQ(qxsso::keyring::from_file(p).status(), QXSSO_BAD_KEY_FILE);
    const auto ring = qxsso::keyring::from_file(p, QXSSO_ALLOW_SHARED_KEY_FILE);
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring.size(), 2u);
}

TEST(CppCookieHeader, ViewsIntoTheHeader)
{
    const std::string header = "a=1; QX=Sex=00; b=2";
    const auto v = qxsso::cookie_from_header(header, "QX");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, "Sex=00");
    EXPECT_EQ(v->data(), header.data() + 8);
    EXPECT_FALSE(qxsso::cookie_from_header(header, "q"));
}

} // namespace
