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

// Both key strings are 24 characters long. The sign-on test below builds a policy that requires
// signatures from them, and such a policy refuses a ring holding a short key.
const std::string key_now = "the current cookie key s";
const std::string key_old = "last year's cookie key!!";

// A ring is the sole owner of its C handle, so it can be moved but not copied. The noexcept move
// lets a std::vector of rings grow at all.
static_assert(!std::is_copy_constructible_v<qxsso::keyring>);
static_assert(std::is_nothrow_move_constructible_v<qxsso::keyring>);

TEST(CppKeyring, ReadsAndMakesAsTheCFunctions)
{
    // Order matters: make() encrypts under the first key, while get() also tries the later ones.
    const qxsso::keyring ring{key_now, key_old};
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring.status(), QXSSO_OK);
    EXPECT_EQ(ring.size(), 2u);

    // 1015 characters is the longest value accepted; 1016 is refused as too long at the end of
    // this test.
    const auto made = ring.make({{"Sex", "M"}, {"Name", std::string(1015, 'n')}});
    ASSERT_TRUE(made);
    // Encryption gives the same hex each time, so the made text can be compared whole, with its
    // pairs in the order given.
    EXPECT_EQ(made.text, "Sex=" + qxtest::encrypt(key_now, "M") +
                             "&Name=" + qxtest::encrypt(key_now, std::string(1015, 'n')));
    EXPECT_EQ(ring.get(made.text, "Name").text, std::string(1015, 'n'));

    // Made under the second key alone, so the lookup succeeds only by going past the first.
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
    // One refused key fails the whole ring, even beside a good one. Eight 0x01 bytes are a DES
    // weak key.
    const qxsso::keyring weak{"good key string", std::string(8, '\x01')};
    EXPECT_FALSE(weak);
    EXPECT_EQ(weak.status(), QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(weak.size(), 0u);
    // Calls on a failed ring return a status too, so a caller that skipped the check above still
    // gets an answer.
    EXPECT_EQ(weak.get("Sex=00", "Sex").status, QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(weak.make({{"Sex", "M"}}).status, QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(qxsso::keyring(std::vector<std::string_view>{}).status(), QXSSO_INVALID_ARGUMENT);
}

TEST(CppKeyring, OwnershipMoves)
{
    qxsso::keyring a{key_now};
    // Noted before the moves, so that equal addresses later prove the handle itself was handed on,
    // not rebuilt.
    const qxsso_keyring *c = a.c_ring();
    qxsso::keyring b = std::move(a);
    EXPECT_EQ(b.c_ring(), c);
    EXPECT_FALSE(a); // NOLINT(bugprone-use-after-move): moved-from is empty
    qxsso::keyring d{key_old};
    // The target already holds a ring for key_old; afterwards it must read cookies under key_now.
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
    // Set explicitly because the umask decides the mode of a new file. Readable by group and
    // others, the file is refused unless the flag allows it.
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
    // "a=1; QX=" takes 8 characters, so the value starts at offset 8. The view points into header,
    // which must outlive it.
    EXPECT_EQ(v->data(), header.data() + 8);
    EXPECT_FALSE(qxsso::cookie_from_header(header, "q"));
}

static_assert(!std::is_copy_constructible_v<qxsso::policy>);
static_assert(std::is_nothrow_move_constructible_v<qxsso::policy>);
static_assert(std::is_nothrow_move_constructible_v<qxsso::check_result>);

// The policy and its results answer as qxsso_check does.
TEST(CppSignOn, ChecksAsTheCFunctions)
{
    const qxsso::keyring ring{key_now, key_old};
    qxsso::policy_settings settings;
    // "Missing" is in no cookie here: it still counts as an export, but its value is nullopt.
    settings.exports = {"Name", "Missing"};
    settings.rules = {{"Role", {"staff", "admin"}}};
    settings.require_signature = true;
    settings.leeway_seconds = 60;
    const qxsso::policy policy(ring, settings);
    ASSERT_TRUE(policy);
    EXPECT_EQ(policy.status(), QXSSO_OK);

    // A fixed time passed to each check keeps the results independent of the clock.
    const long long now = 1'800'000'000;
    // Signs under key_old alone, which is index 1 in the checking ring.
    const qxsso::keyring old_service{key_old};
    const auto text =
        old_service.make({{"UserID", "gildong"}, {"Name", "Hong"}, {"Role", "staff"}});
    const auto cookie = old_service.sign(text.text, now + 60);
    ASSERT_TRUE(cookie);

    // The cookie sits in the second header value, after a comma, so the check must search past the
    // first value and split at commas.
    const qxsso::check_result good = policy.check({"a=1", "theme=dark, QXSSO=" + cookie.text}, now);
    EXPECT_EQ(good.status(), QXSSO_OK);
    ASSERT_TRUE(good);
    EXPECT_EQ(good.user(), "gildong");
    EXPECT_EQ(good.export_count(), 2u);
    EXPECT_EQ(good.export_name(0), "Name");
    EXPECT_EQ(good.export_value("Name"), "Hong");
    EXPECT_EQ(good.export_value(1), std::nullopt);
    EXPECT_EQ(good.export_value("Other"), std::nullopt);
    EXPECT_EQ(good.key_index(), 1u);
    EXPECT_EQ(good.pair(), std::nullopt);

    // The same pairs without a signature: the UserID would decrypt, yet no user is reported.
    const auto unsigned_answer = policy.check("QXSSO=" + text.text, now);
    EXPECT_FALSE(unsigned_answer);
    EXPECT_EQ(unsigned_answer.outcome(), QXSSO_NOT_SIGNED_ON);
    EXPECT_EQ(unsigned_answer.reason(), QXSSO_REASON_UNSIGNED);
    EXPECT_STREQ(unsigned_answer.reason_text(), qxsso_reason_text(QXSSO_REASON_UNSIGNED));
    EXPECT_EQ(unsigned_answer.user(), std::nullopt);

    // The signature is good but "guest" is not among the allowed roles, so the answer names the
    // failing pair and still gives the user.
    const auto guest = old_service.make({{"UserID", "gildong"}, {"Role", "guest"}});
    const auto forbidden = policy.check("QXSSO=" + old_service.sign(guest.text).text, now);
    EXPECT_EQ(forbidden.outcome(), QXSSO_FORBIDDEN);
    EXPECT_EQ(forbidden.pair(), "Role");
    EXPECT_EQ(forbidden.user(), "gildong");

    // Moved results keep their texts.
    qxsso::check_result moved = policy.check("QXSSO=" + cookie.text, now);
    const qxsso::check_result kept = std::move(moved);
    EXPECT_EQ(kept.user(), "gildong");

    // A weak key in the ring: no policy that requires signatures.
    const qxsso::keyring weak{key_now, "short"};
    EXPECT_EQ(weak.key_strength(1), QXSSO_KEY_SHORT);
    EXPECT_EQ(weak.key_strength(0), QXSSO_KEY_STRONG);
    // An index past the last key gives -1.
    EXPECT_EQ(weak.key_strength(2), -1);
    const qxsso::policy refused(weak, settings);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.status(), QXSSO_WEAK_KEY);
    // Checking with a refused policy reports an invalid argument, not the weak key status the
    // policy itself holds.
    const auto nothing = refused.check("QXSSO=" + cookie.text, now);
    EXPECT_EQ(nothing.status(), QXSSO_INVALID_ARGUMENT);
    EXPECT_FALSE(nothing);
    EXPECT_EQ(nothing.user(), std::nullopt);

    const auto info = ring.info(cookie.text);
    EXPECT_TRUE(info);
    EXPECT_EQ(info.key_index, 1u);
    EXPECT_EQ(info.expires, now + 60);
    EXPECT_EQ(ring.info(text.text).status, QXSSO_UNSIGNED);
}

TEST(CppSignOn, IdentityHeadersAndTheLoginUrl)
{
    EXPECT_TRUE(qxsso::is_identity_header("X.QXSSO.User"));
    // The explicit length of 13 takes in the trailing NUL, which a plain literal would drop.
    EXPECT_TRUE(qxsso::is_identity_header(std::string_view("x_qxsso-name\0", 13)));
    EXPECT_FALSE(qxsso::is_identity_header("X-QXSSOUser"));
    EXPECT_FALSE(qxsso::is_identity_header({}));

    // The path is escaped as it stands: the "%" of "%20" becomes "%25", giving "%2520", and the
    // NUL counted in the length of 9 becomes "%00".
    const auto url = qxsso::login_url("https://sso.example/?back=%s", "http://app.example:8080",
                                      std::string_view("/a%20b?c\0", 9));
    ASSERT_TRUE(url);
    EXPECT_EQ(url.text,
              "https://sso.example/?back=http%3A%2F%2Fapp.example%3A8080%2Fa%2520b%3Fc%00");
    // An empty path is sent as "/", hence the final "%2F".
    EXPECT_EQ(qxsso::login_url("%s", "http://app.example", "").text, "http%3A%2F%2Fapp.example%2F");
    EXPECT_EQ(qxsso::login_url("%s", "http://app\n", "/").status, QXSSO_INVALID_ARGUMENT);
}

} // namespace
