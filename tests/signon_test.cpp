// The sign-on check: its answers on a table of requests, its agreement with
// the lookups it is built on over random cookies, its policy's refusals, a
// policy shared by threads; the identity-header predicate and the login URL.
#include "cookie_support.h"
#include "test_support.h"

#include "qxsso.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using qxtest::cookie_under;
using qxtest::make_ring;
using qxtest::ring_ptr;

using pairs_t = std::vector<std::pair<std::string, std::string>>;

// Each of the three keys is 24 characters long. The first two go into rings whose policies require
// signatures, and PolicyRefusals shows that a short key in such a ring is refused with
// QXSSO_WEAK_KEY, so a shortened key here would break the signed policies.
const std::string key_now = "the current cookie key s";
const std::string key_old = "last year's cookie key!!";
const std::string key_other = "a key no policy here has";
// A fixed clock passed to each check, so that expiry times can be written as offsets from it and
// the answers do not depend on when the test runs.
constexpr long long now = 1'800'000'000;

// The base cookie that the tests vary through with() and without(). Sex is empty to carry an empty
// value along, Role is there for the pair rule, and there is no pair called Missing although the
// fixture's policies export one.
const pairs_t good = {{"UserID", "gildong.hong"},
                      {"Name", "Hong Gil-dong"},
                      {"Age", "41"},
                      {"Sex", ""},
                      {"Role", "admin"}};

// unique_ptr does not call its deleter for a null pointer, so a policy that was refused leaves
// nothing to free.
struct policy_deleter {
    void operator()(qxsso_policy *p) const noexcept { qxsso_policy_free(p); }
};
using policy_ptr = std::unique_ptr<qxsso_policy, policy_deleter>;

struct result_deleter {
    void operator()(qxsso_result *r) const noexcept { qxsso_result_free(r); }
};
using result_ptr = std::unique_ptr<qxsso_result, result_deleter>;

// The status is tested with EXPECT because gtest's ASSERT macros can only be used in functions
// returning void. The ring is borrowed from the caller, and the tests keep it alive for as long as
// they use the policy.
policy_ptr make_policy(const qxsso_keyring *ring, const qxsso_policy_settings &s)
{
    qxsso_policy *p = nullptr;
    EXPECT_EQ(qxsso_policy_new(&p, ring, &s), QXSSO_OK);
    return policy_ptr(p);
}

// Everything a result says, copied out.
struct verdict {
    // The optionals keep an absent text apart from an empty one: a missing export is nullopt,
    // while a pair whose value is empty would be an empty string. exports has one slot for each
    // name the policy exports, in the policy's order, even when the request is refused.
    int outcome = -1;
    int reason = -1;
    std::optional<std::string> pair;
    std::optional<std::string> user;
    std::vector<std::optional<std::string>> exports;
    // Meaningful only when the outcome is QXSSO_SIGNED_ON; read() leaves it 0 otherwise, so that
    // refusals compare equal whatever the accessor returns for them.
    std::size_t key_index = 0;

    // Compares member by member, so each expected verdict in the tests must state the whole
    // answer, including the empty slots of exports.
    bool operator==(const verdict &) const = default;
};

// gtest picks this up to print both sides of a failed EXPECT_EQ. The reason appears as the
// library's own text, the outcome as its number.
std::ostream &operator<<(std::ostream &os, const verdict &v)
{
    os << "{outcome " << v.outcome << ", " << qxsso_reason_text(v.reason);
    if (v.pair)
        os << ", pair " << *v.pair;
    if (v.user)
        os << ", user " << *v.user;
    for (const auto &e : v.exports)
        os << ", " << (e ? *e : "(none)");
    return os << ", key " << v.key_index << "}";
}

// Makes a copy, because the text the pointer leads to is not to be used once qxsso_result_free has
// run, and the verdict outlives the result.
std::optional<std::string> text_or_none(const char *p)
{
    return p != nullptr ? std::optional<std::string>(p) : std::nullopt;
}

// Uses only the public accessors and takes no ownership: whoever got the result from qxsso_check
// must still free it.
verdict read(const qxsso_result *r)
{
    verdict v;
    v.outcome = qxsso_result_outcome(r);
    v.reason = qxsso_result_reason(r);
    v.pair = text_or_none(qxsso_result_pair(r));
    v.user = text_or_none(qxsso_result_user(r));
    for (std::size_t i = 0; i < qxsso_result_export_count(r); ++i)
        v.exports.push_back(text_or_none(qxsso_result_export_value(r, i)));
    v.key_index = v.outcome == QXSSO_SIGNED_ON ? qxsso_result_key_index(r) : 0;
    return v;
}

// Checks the request whose Cookie headers are headers; the header texts are
// passed with their lengths, so a zero byte inside one reaches the check.
verdict check(const qxsso_policy *policy, const std::vector<std::string> &headers,
              long long at = now)
{
    // The pointers lead into the strings of headers, which stay unchanged during the call. With no
    // headers the arrays are empty and data() may be null, which qxsso_check accepts for a count
    // of 0.
    std::vector<const char *> texts;
    std::vector<std::size_t> lengths;
    for (const auto &h : headers) {
        texts.push_back(h.data());
        lengths.push_back(h.size());
    }
    qxsso_result *r = nullptr;
    EXPECT_EQ(qxsso_check(policy, texts.data(), lengths.data(), texts.size(), at, &r), QXSSO_OK);
    EXPECT_NE(r, nullptr);
    // The copy has to be taken before the result is freed on the next line.
    const verdict v = read(r);
    qxsso_result_free(r);
    return v;
}

// Signs with a ring of just one key, so the caller decides which key's signature the cookie
// carries. An expires of 0 makes a signature without an expiry time.
std::string sign(const std::string &key, const std::string &text, long long expires = 0)
{
    auto ring = make_ring({key});
    // The extra 80 bytes leave room for what signing appends and for the terminator. If they were
    // too few, the status check below would fail rather than let a cut text through.
    std::vector<char> out(text.size() + 80);
    std::size_t len = 0;
    EXPECT_EQ(qxsso_cookie_sign(ring.get(), text.c_str(), expires, out.data(), out.size(), &len),
              QXSSO_OK);
    return std::string(out.data(), len);
}

// The expected answer for a request that passes: no reason, no pair named. key_index is the
// position in the policy's ring of the key that read the cookie, 0 for key_now and 1 for key_old
// in the fixture's ring.
verdict signed_on(const std::string &user, std::vector<std::optional<std::string>> exports,
                  std::size_t key_index = 0)
{
    return verdict{QXSSO_SIGNED_ON,    QXSSO_REASON_NONE, std::nullopt, user,
                   std::move(exports), key_index};
}

// The expected answer for a refusal. exports is the number of names the policy exports: the result
// still has that many slots, all without a value, and no user. pair names the pair at fault, or is
// nullopt when the reason is not tied to one, as with a missing cookie or a bad signature.
verdict refused(int reason, std::optional<std::string> pair, std::size_t exports)
{
    return verdict{QXSSO_NOT_SIGNED_ON,
                   reason,
                   std::move(pair),
                   std::nullopt,
                   std::vector<std::optional<std::string>>(exports),
                   0};
}

// Works on its own copy, so good stays as it is. An existing pair gets the new value in its old
// place, which keeps the order of the cookie; a new name goes to the end. For example, with(good,
// "Other", ...) adds a sixth pair after Role.
pairs_t with(pairs_t pairs, const std::string &name, const std::string &value)
{
    for (auto &[n, v] : pairs)
        if (n == name) {
            v = value;
            return pairs;
        }
    pairs.emplace_back(name, value);
    return pairs;
}

// Removes each pair of that name, so a later lookup cannot find a second one.
pairs_t without(pairs_t pairs, const std::string &name)
{
    std::erase_if(pairs, [&](const auto &p) { return p.first == name; });
    return pairs;
}

// The hex value of pair name in a cookie text, with its last digit changed.
std::string damage(const std::string &cookie, const std::string &name)
{
    // The changed digit is still a hex digit and the length stays the same, so the value fails for
    // its content and not for its form. The name must occur in the text: if it did not, both
    // searches would end at npos and the last character of the whole text would be changed
    // instead.
    std::string c = cookie;
    const std::size_t at = c.find(name + "=");
    std::size_t end = c.find('&', at);
    end = end == std::string::npos ? c.size() : end;
    // Picks a digit that surely differs: 0 becomes 1, and anything else becomes 0.
    c[end - 1] = c[end - 1] == '0' ? '1' : '0';
    return c;
}

// gtest builds a new fixture for each test, so no test sees a ring another one used. The settings
// functions return structures that point into these members, which is why the members must live at
// least until the policy has been made.
class SignOn : public ::testing::Test {
protected:
    // The order fixes the key indexes the tests expect: 0 for key_now, 1 for key_old.
    ring_ptr ring = make_ring({key_now, key_old});
    // The last name is in no cookie made from good alone. Its slot comes back without a value and
    // does not keep the user from being signed on.
    const char *exports[3] = {"Name", "Age", "Missing"};
    const char *const roles[2] = {"admin", "ops"};
    // Holds when Role equals one of the two values exactly; the Table test shows that "Admin" with
    // a capital letter fails.
    const qxsso_pair_rule rule{"Role", roles, 2};

    // Everything not set here is zero or null, which leaves the library's defaults in force: the
    // cookie QXSSO, the user pair UserID, no rules and no signature needed.
    qxsso_policy_settings plain_settings() const
    {
        qxsso_policy_settings s{};
        s.exports = exports;
        s.export_count = 3;
        return s;
    }
    // With 60 seconds of leeway a signature that expired at now - 60 still passes and one from now
    // - 61 does not; the Table test has a row on each side.
    qxsso_policy_settings signed_settings() const
    {
        qxsso_policy_settings s = plain_settings();
        s.require_signature = 1;
        s.leeway_seconds = 60;
        return s;
    }
    // Stores the address of the fixture's rule, which in turn points at roles, so neither may be
    // replaced by a temporary.
    qxsso_policy_settings rule_settings() const
    {
        qxsso_policy_settings s = plain_settings();
        s.rules = &rule;
        s.rule_count = 1;
        return s;
    }
};

// Each row sends one request to one of four policies and compares the whole verdict. The rows also
// pin down which reason wins when several would apply, so moving a step inside the check can make
// them fail even if each step still works.
TEST_F(SignOn, Table)
{
    const policy_ptr plain = make_policy(ring.get(), plain_settings());
    const policy_ptr sig = make_policy(ring.get(), signed_settings());
    const policy_ptr rules = make_policy(ring.get(), rule_settings());
    // A ring of one key makes a damaged value traceable to its pair. With two keys the damaged Age
    // makes the check name UserID, while this policy names Age.
    const ring_ptr one_key = make_ring({key_now});
    const policy_ptr single = make_policy(one_key.get(), rule_settings());
    const std::string c = cookie_under(key_now, good);
    const std::string old = cookie_under(key_old, good);
    // Expires ten minutes after now, so the rows built on it do not depend on the leeway.
    const std::string s = sign(key_now, c, now + 600);
    // Shared by the rows that must be signed on under key_now. The third slot is nullopt because
    // no pair is called Missing.
    const verdict alice = signed_on("gildong.hong", {"Hong Gil-dong", "41", std::nullopt});
    // The offending value itself is not reported: the refusal names the pair and leaves the user
    // empty.
    const verdict control_user = refused(QXSSO_REASON_CONTROL_CHAR, "UserID", 3);

    // The policy pointers are borrowed from the locals above, which are declared earlier and so
    // outlive the rows.
    struct row {
        const char *what;
        const qxsso_policy *policy;
        std::vector<std::string> headers;
        verdict expected;
    };
    // For the decoded limit, "&x=" takes 3 characters, so 10239 - c.size() - 3 letters bring the
    // cookie's value to exactly 10239, which passes. A decoded zero byte is refused before the
    // signature is looked at, the signature before the pairs, and the user before the rule. A
    // failed rule gives QXSSO_FORBIDDEN and keeps the user but no export values, while a rule pair
    // that cannot be read means not signed on at all. An encrypted empty user is an empty user; a
    // bare "UserID=" is a bad value.
    const std::vector<row> rows = {
        {"one cookie", plain.get(), {"QXSSO=" + c}, alice},
        {"under the old key",
         plain.get(),
         {"QXSSO=" + old},
         signed_on("gildong.hong", {"Hong Gil-dong", "41", std::nullopt}, 1)},
        {"among other cookies", plain.get(), {"a=1; QXSSOX=2;QXSSO=" + c + "; b=3"}, alice},
        {"URL-escaped", plain.get(), {"QXSSO=" + qxtest::escape_all(c)}, alice},
        {"headers joined with \", \"", plain.get(), {"theme=dark, QXSSO=" + c}, alice},
        {"headers joined with \",\"", plain.get(), {"theme=dark,QXSSO=" + c + ",x=1"}, alice},
        {"the second header", plain.get(), {"theme=dark", "\tQXSSO=" + c}, alice},
        {"the first crumb wins", plain.get(), {"QXSSO=" + c, "QXSSO=" + old}, alice},
        {"the first crumb wins, empty",
         plain.get(),
         {"QXSSO=; QXSSO=" + c},
         refused(QXSSO_REASON_NO_COOKIE, std::nullopt, 3)},
        {"no header", plain.get(), {}, refused(QXSSO_REASON_NO_COOKIE, std::nullopt, 3)},
        {"other cookies only",
         plain.get(),
         {"a=1; QXSSOX=" + c, "b=2, xQXSSO=" + c},
         refused(QXSSO_REASON_NO_COOKIE, std::nullopt, 3)},
        {"a name without \"=\"",
         plain.get(),
         {"QXSSO"},
         refused(QXSSO_REASON_NO_COOKIE, std::nullopt, 3)},
        {"over the decoded limit",
         plain.get(),
         {"QXSSO=" + c + "&x=" + std::string(10240, 'a')},
         refused(QXSSO_REASON_TOO_LONG, std::nullopt, 3)},
        {"far over the decoded limit",
         plain.get(),
         {"QXSSO=" + std::string(40000, '%')},
         refused(QXSSO_REASON_TOO_LONG, std::nullopt, 3)},
        {"at the decoded limit",
         plain.get(),
         {"QXSSO=" + c + "&x=" + std::string(10239 - c.size() - 3, 'a')},
         alice},
        {"an escaped zero byte",
         plain.get(),
         {"QXSSO=" + c + "%00&xUserID=00"},
         refused(QXSSO_REASON_BAD_VALUE, std::nullopt, 3)},
        {"an escape decoding to zero",
         plain.get(),
         {"QXSSO=" + c + "%zz"},
         refused(QXSSO_REASON_BAD_VALUE, std::nullopt, 3)},
        {"a raw zero byte",
         plain.get(),
         {"QXSSO=" + c + std::string(1, '\0') + "&x=1"},
         refused(QXSSO_REASON_BAD_VALUE, std::nullopt, 3)},
        {"no user pair",
         plain.get(),
         {"QXSSO=" + cookie_under(key_now, without(good, "UserID"))},
         refused(QXSSO_REASON_NO_USER, std::nullopt, 3)},
        {"empty user",
         plain.get(),
         {"QXSSO=" + cookie_under(key_now, with(good, "UserID", ""))},
         refused(QXSSO_REASON_EMPTY_USER, std::nullopt, 3)},
        {"damaged user",
         plain.get(),
         {"QXSSO=" + damage(c, "UserID")},
         refused(QXSSO_REASON_BAD_VALUE, "UserID", 3)},
        {"plain user",
         plain.get(),
         {"QXSSO=UserID=gildong.hong"},
         refused(QXSSO_REASON_BAD_VALUE, "UserID", 3)},
        {"empty user value",
         plain.get(),
         {"QXSSO=UserID=&Name=x"},
         refused(QXSSO_REASON_BAD_VALUE, "UserID", 3)},
        {"a key not in the ring",
         plain.get(),
         {"QXSSO=" + cookie_under(key_other, good)},
         refused(QXSSO_REASON_BAD_VALUE, "UserID", 3)},
        // Under several keys a lookup attributes the whole cookie to one
        // key: no key reads the user of a cookie with a damaged value.
        {"damaged export, two keys",
         plain.get(),
         {"QXSSO=" + damage(c, "Age")},
         refused(QXSSO_REASON_BAD_VALUE, "UserID", 3)},
        {"damaged export, one key",
         single.get(),
         {"QXSSO=" + damage(c, "Age")},
         refused(QXSSO_REASON_BAD_VALUE, "Age", 3)},
        {"line feed in the user",
         plain.get(),
         {"QXSSO=" + cookie_under(key_now, with(good, "UserID", "a\nX-QXSSO-Admin: 1"))},
         control_user},
        {"carriage return in the user",
         plain.get(),
         {"QXSSO=" + cookie_under(key_now, with(good, "UserID", "a\r"))},
         control_user},
        {"tab in an export",
         plain.get(),
         {"QXSSO=" + cookie_under(key_now, with(good, "Name", "Hong\tGil-dong"))},
         refused(QXSSO_REASON_CONTROL_CHAR, "Name", 3)},
        {"DEL in the last export",
         plain.get(),
         {"QXSSO=" + cookie_under(key_now, with(good, "Missing", "x\x7f"))},
         refused(QXSSO_REASON_CONTROL_CHAR, "Missing", 3)},
        {"a control character in a pair not read",
         plain.get(),
         {"QXSSO=" + cookie_under(key_now, with(good, "Other", "\n"))},
         alice},
        {"Latin-1 text passes",
         plain.get(),
         {"QXSSO=" + cookie_under(key_now, with(good, "Name", "K\xe9rouac"))},
         signed_on("gildong.hong", {"K\xe9rouac", "41", std::nullopt})},

        {"signed", sig.get(), {"QXSSO=" + s}, alice},
        {"signed, no expiry", sig.get(), {"QXSSO=" + sign(key_now, c)}, alice},
        {"signed by the old key",
         sig.get(),
         {"QXSSO=" + sign(key_old, old)},
         signed_on("gildong.hong", {"Hong Gil-dong", "41", std::nullopt}, 1)},
        {"expired within the leeway", sig.get(), {"QXSSO=" + sign(key_now, c, now - 60)}, alice},
        {"expired",
         sig.get(),
         {"QXSSO=" + sign(key_now, c, now - 61)},
         refused(QXSSO_REASON_EXPIRED, std::nullopt, 3)},
        {"unsigned", sig.get(), {"QXSSO=" + c}, refused(QXSSO_REASON_UNSIGNED, std::nullopt, 3)},
        {"bad signature",
         sig.get(),
         {"QXSSO=" + damage(s, "QXMAC")},
         refused(QXSSO_REASON_BAD_SIGNATURE, std::nullopt, 3)},
        {"signed by a stranger",
         sig.get(),
         {"QXSSO=" + sign(key_other, c)},
         refused(QXSSO_REASON_BAD_SIGNATURE, std::nullopt, 3)},
        {"a pair after the signature",
         sig.get(),
         {"QXSSO=" + s + "&UserID=00"},
         refused(QXSSO_REASON_BAD_SIGNATURE, std::nullopt, 3)},
        {"a zero byte after the signature",
         sig.get(),
         {"QXSSO=" + s + "%00&xUserID=" + cookie_under(key_now, {{"x", "mallory"}}).substr(2)},
         refused(QXSSO_REASON_BAD_VALUE, std::nullopt, 3)},
        {"signed, a value after it unread",
         sig.get(),
         {"QXSSO=" + sign(key_now, cookie_under(key_now, without(good, "Age"))) + "%26Age%3D00"},
         refused(QXSSO_REASON_BAD_SIGNATURE, std::nullopt, 3)},
        {"signed, with a damaged export",
         sig.get(),
         {"QXSSO=" + sign(key_now, damage(c, "Name"))},
         refused(QXSSO_REASON_BAD_VALUE, "Name", 3)},
        {"signed, control character",
         sig.get(),
         {"QXSSO=" + sign(key_now, cookie_under(key_now, with(good, "UserID", "a\n")))},
         control_user},

        {"rule holds", rules.get(), {"QXSSO=" + c}, alice},
        {"rule holds, second value",
         rules.get(),
         {"QXSSO=" + cookie_under(key_now, with(good, "Role", "ops"))},
         alice},
        {"rule fails",
         rules.get(),
         {"QXSSO=" + cookie_under(key_now, with(good, "Role", "Admin"))},
         verdict{QXSSO_FORBIDDEN, QXSSO_REASON_RULE_FAILED, "Role", "gildong.hong",
                 std::vector<std::optional<std::string>>(3), 0}},
        {"rule pair missing",
         rules.get(),
         {"QXSSO=" + cookie_under(key_now, without(good, "Role"))},
         verdict{QXSSO_FORBIDDEN, QXSSO_REASON_RULE_FAILED, "Role", "gildong.hong",
                 std::vector<std::optional<std::string>>(3), 0}},
        {"rule pair damaged",
         single.get(),
         {"QXSSO=" + damage(c, "Role")},
         refused(QXSSO_REASON_BAD_VALUE, "Role", 3)},
        {"not signed on before the rule",
         rules.get(),
         {"QXSSO=" + cookie_under(key_now, with(without(good, "UserID"), "Role", "guest"))},
         refused(QXSSO_REASON_NO_USER, std::nullopt, 3)},
    };
    for (const row &r : rows) {
        // Names the row in the failure message, since the verdicts alone do not tell which request
        // was checked.
        SCOPED_TRACE(r.what);
        EXPECT_EQ(check(r.policy, r.headers), r.expected);
    }
}

TEST_F(SignOn, SettingsNameTheCookieAndPairs)
{
    // The user pair is also exported here, to show that one pair can serve both purposes.
    const char *exports_in[] = {"ID", "Name"};
    qxsso_policy_settings s{};
    // A cookie name other than the default. Both cookies are sent in the first check below, so the
    // text read must belong to a cookie the policy accepts.
    s.cookie_name = "SSOX";
    s.user_pair = "Name";
    s.exports = exports_in;
    s.export_count = 2;
    const policy_ptr p = make_policy(ring.get(), s);
    const std::string c = cookie_under(key_now, good);
    // "ID" is looked up as the lookup finds it: "UserID=" holds "ID=".
    EXPECT_EQ(check(p.get(), {"QXSSO=" + c + "; SSOX=" + c}),
              signed_on("Hong Gil-dong", {"gildong.hong", "Hong Gil-dong"}));
    // The same text under the default name is not picked up once the settings name another cookie.
    // Two slots are expected because this policy exports two names.
    EXPECT_EQ(check(p.get(), {"QXSSO=" + c}), refused(QXSSO_REASON_NO_COOKIE, std::nullopt, 2));
}

// The check against what the lookups answer, as a server module that called
// them itself would decide: over random cookies of good, damaged, foreign
// and hostile pairs, with and without signatures.
TEST_F(SignOn, AgreesWithTheLookups)
{
    // The expected verdict is worked out from the lookups' answers in each round, so the test need
    // not know in advance how a name or a damaged value is treated.
    auto rng = qxtest::seeded_rng("SignOn.AgreesWithTheLookups");
    // A ring of two keys reads pair by pair; one key, or the key that signed,
    // reads the pairs together.
    const ring_ptr one_key = make_ring({key_now});
    // One way of reading the cookie: the ring for the direct lookups, the policy made from that
    // same ring, and whether both demand a signature. Policy and flag must match, or the two sides
    // would answer different questions.
    struct reader {
        const qxsso_keyring *ring;
        policy_ptr policy;
        bool signatures;
    };
    // The four combinations of two keys or one key with and without signatures. Each random cookie
    // is put to all of them.
    const reader readers[] = {{ring.get(), make_policy(ring.get(), plain_settings()), false},
                              {ring.get(), make_policy(ring.get(), signed_settings()), true},
                              {one_key.get(), make_policy(one_key.get(), plain_settings()), false},
                              {one_key.get(), make_policy(one_key.get(), signed_settings()), true}};
    // The position in this list is later used as the expected key index, so the first two must
    // stay in the order of the fixture's ring. The third is in no ring and makes cookies that
    // nobody here should be able to read.
    const std::vector<std::string> keys = {key_now, key_old, key_other};
    // "userid" differs from the user pair only in case, and "Other" is not exported. Names are
    // drawn independently, so a cookie may also hold the same name twice.
    const std::vector<std::string> names = {"UserID", "Name", "Age", "Other", "userid", "Missing"};
    // Covers an empty value, a control character in the middle, DEL at the end, and a byte above
    // 0x7f, which has to pass.
    const std::vector<std::string> values = {"gildong.hong", "", "41", "a\nb", "x\x7f", "K\xe9"};
    // Returns a copy, since plain auto drops the reference. That lets it be used on a temporary
    // vector, as for the header prefix below, and a reference bound to its result keeps the copy
    // alive.
    auto pick = [&](const auto &v) { return v[rng() % v.size()]; };

    for (int round = 0; round < 3000; ++round) {
        const std::string &key = pick(keys);
        pairs_t pairs;
        // Makes between one and four pairs.
        for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n)
            pairs.emplace_back(pick(names), pick(values));
        std::string text = cookie_under(key, pairs);
        // Only names that were put into the cookie are damaged, as damage() needs. This happens
        // before signing, so a cookie can have a good signature over a value that cannot be read.
        if (rng() % 4 == 0)
            text = damage(text, pairs[rng() % pairs.size()].first);
        bool zero = false;
        // A third of the cookies are signed. Against the 60 seconds of leeway, now + 5 is still
        // valid and now - 100 has expired. The foreign key gives signatures that do not verify
        // even where the pairs can be read.
        if (rng() % 3 == 0)
            text = sign(rng() % 4 == 0 ? key_other : key, text, rng() % 2 ? now + 5 : now - 100);
        if (rng() % 8 == 0) {
            // Puts an escaped zero byte and a readable UserID pair behind the finished text. The
            // flag is needed because the expected answer for this case is set by hand and not
            // taken from a lookup.
            text += "%00&UserID=" + qxtest::encrypt(key, "mallory");
            zero = true;
        }
        // The prefixes cover no earlier cookie and the separators "; ", ", " and ",".
        const std::string header =
            pick(std::vector<std::string>{"", "a=1; ", "a=1, ", "b=2,"}) + "QXSSO=" + text;
        SCOPED_TRACE(header);

        for (const reader &rd : readers) {
            const qxsso_keyring *const lookup_ring = rd.ring;
            const qxsso_policy *const policy = rd.policy.get();
            const bool signatures = rd.signatures;
            // Starts as a refusal without a reason. The branches below either fill in the reason,
            // which leaves the pair unnamed, or replace the whole verdict when a pair has to be
            // named.
            verdict expected = refused(QXSSO_REASON_NONE, std::nullopt, 3);
            // The lookup a caller would use for this reader: the plain one, or the one that
            // verifies the signature first with the same clock and leeway as the policy.
            auto get = [&](const char *name) {
                if (!signatures)
                    return qxtest::get(lookup_ring, text.c_str(), name);
                std::vector<char> out(QXSSO_VALUE_SIZE);
                qxtest::answer a;
                a.status = qxsso_cookie_get_signed(lookup_ring, text.c_str(), name, now, 60,
                                                   out.data(), out.size(), &a.out_len);
                // The value is taken only on success and by its length, so a failed lookup leaves
                // it empty and no old buffer content is compared.
                if (a.status == QXSSO_OK)
                    a.value.assign(out.data(), a.out_len);
                return a;
            };
            auto has_control = [](const std::string &v) {
                // The loop variable is unsigned on purpose. Where char is signed, a byte such as
                // 0xe9 would be negative, count as less than 0x20 and turn a valid Latin-1 name
                // into a refusal.
                for (unsigned char ch : v)
                    if (ch < 0x20 || ch == 0x7f)
                        return true;
                return false;
            };
            // Computed for each reader but used only where signatures are required.
            const int verified = qxsso_cookie_verify(lookup_ring, text.c_str(), now, 60);
            const qxtest::answer user = get("UserID");
            // The branches stand in the order in which the check decides, and the first that
            // applies gives the reason. A cookie with a zero byte and a bad signature, for
            // example, must come out as a bad value.
            if (zero) {
                expected.reason = QXSSO_REASON_BAD_VALUE;
            } else if (signatures && verified != QXSSO_OK) {
                // After the success and the two named failures the remaining case is taken to be
                // an expired signature, the only other failure these cookies are built to cause.
                expected.reason = verified == QXSSO_UNSIGNED        ? QXSSO_REASON_UNSIGNED
                                  : verified == QXSSO_BAD_SIGNATURE ? QXSSO_REASON_BAD_SIGNATURE
                                                                    : QXSSO_REASON_EXPIRED;
                // Ties the two library functions together: a signed lookup must fail with the same
                // status as the verification on its own.
                EXPECT_EQ(user.status, verified);
            } else if (user.status == QXSSO_NOT_FOUND) {
                expected.reason = QXSSO_REASON_NO_USER;
            } else if (user.status != QXSSO_OK) {
                // An unreadable user names the pair, while a missing or an empty one does not.
                expected = refused(QXSSO_REASON_BAD_VALUE, "UserID", 3);
            } else if (user.value.empty()) {
                expected.reason = QXSSO_REASON_EMPTY_USER;
            } else if (has_control(user.value)) {
                expected = refused(QXSSO_REASON_CONTROL_CHAR, "UserID", 3);
            } else {
                // Begins with no exports and gains one slot per name in the loop, so a fully
                // readable cookie ends with three slots, as the policy exports three names.
                expected = signed_on(user.value, {});
                for (const char *name : exports) {
                    const qxtest::answer a = get(name);
                    if (a.status == QXSSO_NOT_FOUND) {
                        // A pair that is not there adds an empty slot and the loop goes on; it is
                        // no reason to refuse.
                        expected.exports.emplace_back();
                    } else if (a.status != QXSSO_OK) {
                        // One unreadable export refuses the whole request and discards the user
                        // and the values gathered so far. The loop must stop here, because another
                        // round would add a fourth slot to a verdict that already has three, and
                        // because the first bad name is the one reported.
                        expected = refused(QXSSO_REASON_BAD_VALUE, name, 3);
                        break;
                    } else if (has_control(a.value)) {
                        expected = refused(QXSSO_REASON_CONTROL_CHAR, name, 3);
                        break;
                    } else {
                        expected.exports.emplace_back(a.value);
                    }
                }
                // The key that read the user pair: the one whose MAC signs
                // it, or for an unsigned reader the first that reads it.
                if (expected.outcome == QXSSO_SIGNED_ON) {
                    // With signatures the library is asked which key signed, since the round may
                    // have signed with another key than the one that encrypted the pairs.
                    if (signatures) {
                        ASSERT_EQ(qxsso_cookie_signing_key(lookup_ring, text.c_str(),
                                                           &expected.key_index),
                                  QXSSO_OK);
                    } else {
                        // Without signatures the index follows from the key that encrypted the
                        // cookie: 0 for key_now and 1 for key_old. A cookie that reaches this
                        // point was readable, so its key is normally in the reader's ring.
                        for (std::size_t k = 0; k < keys.size(); ++k)
                            if (key == keys[k])
                                expected.key_index = k;
                    }
                }
            }
            // The header holds the prefix and the cookie, whereas the lookups above were given the
            // cookie's text alone. Agreement therefore also covers finding the cookie.
            const verdict got = check(policy, {header});
            if (expected.outcome == QXSSO_SIGNED_ON && !signatures && got == expected)
                continue;
            // A one-in-256 chance: a wrong key of the ring may read an
            // unsigned value; the check then agrees with the lookup's value.
            if (expected.outcome == QXSSO_SIGNED_ON && !signatures)
                expected.key_index = got.key_index;
            EXPECT_EQ(got, expected) << (signatures ? "signed" : "plain");
        }
    }
}

// Each row sets one thing wrong in otherwise default settings, so a refusal can be traced to it.
// The calls after the table cover null arguments of qxsso_policy_new and qxsso_check.
TEST_F(SignOn, PolicyRefusals)
{
    // The first key is long enough, so the refusal with signatures required shows that one short
    // key in the ring is sufficient to cause it. The same ring is accepted when signatures are not
    // required.
    auto weak = make_ring({key_now, "short key"});
    // The faulty name stands second, which makes the test fail if only the first export were
    // examined.
    const char *bad_export[] = {"Name", "Na me"};
    const char *null_value[] = {nullptr};
    // One character over the limit. Starting at its second character gives a name of exactly
    // QXSSO_NAME_MAX, so one string serves both the longest accepted name and the first refused
    // one.
    const std::string long_name(QXSSO_NAME_MAX + 1, 'n');
    // As long as the whole value buffer, and so one character more than such a buffer can hold
    // together with its terminator.
    const std::string long_value(QXSSO_VALUE_SIZE, 'v');
    const char *long_value_p[] = {long_value.c_str()};
    // The array is valid but its count is 0. Such a rule could never hold, and the policy is
    // refused instead of being made with it.
    const qxsso_pair_rule no_values{"Role", roles, 0};
    const qxsso_pair_rule null_values{"Role", null_value, 1};
    const qxsso_pair_rule too_long{"Role", long_value_p, 1};
    const qxsso_pair_rule bad_rule_name{"Ro;le", roles, 2};
    struct row {
        const char *what;
        qxsso_policy_settings settings;
        int status;
        // Null stands for the fixture's ring; only the rows about short keys name another.
        const qxsso_keyring *ring = nullptr;
    };
    // Builds settings from all zeros and lets the row change what it is about. The arrays that the
    // changes refer to are locals of this test, so the pointers stay valid until the loop has run.
    auto s = [](auto change) {
        qxsso_policy_settings settings{};
        change(settings);
        return settings;
    };
    const std::vector<row> rows = {
        {"defaults", s([](auto &) {}), QXSSO_OK},
        {"empty cookie name", s([](auto &x) { x.cookie_name = ""; }), QXSSO_INVALID_ARGUMENT},
        {"cookie name with \",\"", s([](auto &x) { x.cookie_name = "a,b"; }),
         QXSSO_INVALID_ARGUMENT},
        {"cookie name with \"=\"", s([](auto &x) { x.cookie_name = "a=b"; }),
         QXSSO_INVALID_ARGUMENT},
        {"user pair with \"&\"", s([](auto &x) { x.user_pair = "a&b"; }), QXSSO_INVALID_ARGUMENT},
        {"user pair with a tab", s([](auto &x) { x.user_pair = "a\tb"; }), QXSSO_INVALID_ARGUMENT},
        {"user pair with DEL", s([](auto &x) { x.user_pair = "a\x7f"; }), QXSSO_INVALID_ARGUMENT},
        {"longest name", s([&](auto &x) { x.user_pair = long_name.c_str() + 1; }), QXSSO_OK},
        {"name too long", s([&](auto &x) { x.user_pair = long_name.c_str(); }),
         QXSSO_INVALID_ARGUMENT},
        {"export with a blank", s([&](auto &x) {
             x.exports = bad_export;
             x.export_count = 2;
         }),
         QXSSO_INVALID_ARGUMENT},
        {"exports missing", s([](auto &x) { x.export_count = 1; }), QXSSO_INVALID_ARGUMENT},
        {"rules missing", s([](auto &x) { x.rule_count = 1; }), QXSSO_INVALID_ARGUMENT},
        {"rule without values", s([&](auto &x) {
             x.rules = &no_values;
             x.rule_count = 1;
         }),
         QXSSO_INVALID_ARGUMENT},
        {"rule with a null value", s([&](auto &x) {
             x.rules = &null_values;
             x.rule_count = 1;
         }),
         QXSSO_INVALID_ARGUMENT},
        {"rule value too long", s([&](auto &x) {
             x.rules = &too_long;
             x.rule_count = 1;
         }),
         QXSSO_INVALID_ARGUMENT},
        {"rule name with \";\"", s([&](auto &x) {
             x.rules = &bad_rule_name;
             x.rule_count = 1;
         }),
         QXSSO_INVALID_ARGUMENT},
        {"negative leeway", s([](auto &x) { x.leeway_seconds = -1; }), QXSSO_INVALID_ARGUMENT},
        {"a short key, unsigned", s([](auto &) {}), QXSSO_OK, weak.get()},
        {"a short key, signatures required", s([](auto &x) { x.require_signature = 1; }),
         QXSSO_WEAK_KEY, weak.get()},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // Any non-null value will do here. If it started as null, a refusal that forgot to clear
        // the output would go unnoticed.
        qxsso_policy *p = reinterpret_cast<qxsso_policy *>(&p); // must be reset
        EXPECT_EQ(qxsso_policy_new(&p, r.ring != nullptr ? r.ring : ring.get(), &r.settings),
                  r.status);
        // Demands both directions: a policy on success and null on each refusal, which also makes
        // the following call to free valid for both.
        EXPECT_EQ(p == nullptr, r.status != QXSSO_OK);
        qxsso_policy_free(p);
    }
    qxsso_policy *p = nullptr;
    const qxsso_policy_settings defaults{};
    EXPECT_EQ(qxsso_policy_new(&p, nullptr, &defaults), QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(qxsso_policy_new(&p, ring.get(), nullptr), QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(qxsso_policy_new(nullptr, ring.get(), &defaults), QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(p, nullptr);
    // Freeing null must do nothing, as must qxsso_result_free at the end of this test.
    qxsso_policy_free(nullptr);

    const policy_ptr policy = make_policy(ring.get(), defaults);
    const char *header = "QXSSO=x";
    const char *null_header[] = {nullptr};
    // Again a non-null start, so the first refused call proves that the output is cleared even
    // when the policy is null.
    qxsso_result *r = reinterpret_cast<qxsso_result *>(&r);
    EXPECT_EQ(qxsso_check(nullptr, &header, nullptr, 1, now, &r), QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(r, nullptr);
    // A null array with a count of 1 is refused, and so is a null entry inside an array. A null
    // array with a count of 0 is a request without Cookie headers, and is answered further down.
    EXPECT_EQ(qxsso_check(policy.get(), nullptr, nullptr, 1, now, &r), QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(qxsso_check(policy.get(), null_header, nullptr, 1, now, &r), QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(qxsso_check(policy.get(), &header, nullptr, 1, now, nullptr), QXSSO_INVALID_ARGUMENT);
    // No header at all, terminated texts.
    EXPECT_EQ(qxsso_check(policy.get(), nullptr, nullptr, 0, now, &r), QXSSO_OK);
    EXPECT_EQ(qxsso_result_reason(r), QXSSO_REASON_NO_COOKIE);
    qxsso_result_free(r);
    // Without a lengths array the header is read up to its terminator. The cookie is found but has
    // no UserID pair, and since this policy exports nothing the verdict has no slots.
    EXPECT_EQ(qxsso_check(policy.get(), &header, nullptr, 1, now, &r), QXSSO_OK);
    EXPECT_EQ(read(r), refused(QXSSO_REASON_NO_USER, std::nullopt, 0));
    qxsso_result_free(r);
    qxsso_result_free(nullptr);
}

// A policy and a result keep their own copies: the caller's texts and the
// policy itself may go before the result is read.
TEST_F(SignOn, PolicyAndResultOwnTheirTexts)
{
    // These are strings and not literals so that they can be overwritten after the policy has been
    // made.
    std::string cookie_name = "QXSSO", user = "UserID", name = "Name", role = "Role",
                value = "admin";
    const char *export_names[] = {name.c_str()};
    const char *values[] = {value.c_str()};
    const qxsso_pair_rule r{role.c_str(), values, 1};
    qxsso_policy_settings s{};
    s.cookie_name = cookie_name.c_str();
    s.user_pair = user.c_str();
    s.exports = export_names;
    s.export_count = 1;
    s.rules = &r;
    s.rule_count = 1;
    policy_ptr policy = make_policy(ring.get(), s);
    // std::fill writes in place, so the addresses given in the settings stay the same and now show
    // only x characters. A policy that had kept a pointer would look for the wrong cookie, pair or
    // rule value in the check below.
    for (std::string *t : {&cookie_name, &user, &name, &role, &value})
        std::fill(t->begin(), t->end(), 'x');

    std::string header = "QXSSO=" + cookie_under(key_now, good);
    const char *h = header.c_str();
    qxsso_result *result = nullptr;
    ASSERT_EQ(qxsso_check(policy.get(), &h, nullptr, 1, now, &result), QXSSO_OK);
    // The policy goes first and the header is overwritten next. Everything read from the result
    // afterwards has to come from the result itself.
    policy.reset();
    std::fill(header.begin(), header.end(), 'x');
    const result_ptr owned(result);
    EXPECT_EQ(read(result), signed_on("gildong.hong", {"Hong Gil-dong"}));
    EXPECT_STREQ(qxsso_result_export_name(result, 0), "Name");
    // An index past the last export gives null from both accessors, so a caller may stop at the
    // first null name.
    EXPECT_EQ(qxsso_result_export_name(result, 1), nullptr);
    EXPECT_EQ(qxsso_result_export_value(result, 1), nullptr);
}

// One policy shared by threads that check requests of both keys, good and
// bad, signed and not: each gets its own answer.
TEST_F(SignOn, OnePolicySharedByThreads)
{
    const policy_ptr plain = make_policy(ring.get(), rule_settings());
    const policy_ptr sig = make_policy(ring.get(), signed_settings());
    // The policy is borrowed; the two policies above must live until the threads have been joined.
    struct request {
        const qxsso_policy *policy;
        std::string header;
        verdict expected;
    };
    // Filled before the first thread starts and only read after that, so it needs no lock. The
    // last request has both a control character and no signature, and the missing signature is
    // what gets reported.
    const std::vector<request> requests = {
        {plain.get(), "QXSSO=" + cookie_under(key_now, good),
         signed_on("gildong.hong", {"Hong Gil-dong", "41", std::nullopt})},
        {plain.get(), "a=1, QXSSO=" + cookie_under(key_old, with(good, "UserID", "dong")),
         signed_on("dong", {"Hong Gil-dong", "41", std::nullopt}, 1)},
        {plain.get(), "QXSSO=" + cookie_under(key_now, with(good, "Role", "guest")),
         verdict{QXSSO_FORBIDDEN, QXSSO_REASON_RULE_FAILED, "Role", "gildong.hong",
                 std::vector<std::optional<std::string>>(3), 0}},
        {sig.get(), "QXSSO=" + sign(key_old, cookie_under(key_old, good)),
         signed_on("gildong.hong", {"Hong Gil-dong", "41", std::nullopt}, 1)},
        {sig.get(), "QXSSO=" + cookie_under(key_now, good),
         refused(QXSSO_REASON_UNSIGNED, std::nullopt, 3)},
        {sig.get(), "QXSSO=" + cookie_under(key_now, with(good, "Name", "a\nb")),
         refused(QXSSO_REASON_UNSIGNED, std::nullopt, 3)},
    };
    // The threads only count, and the one gtest assertion runs on the main thread after the joins.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // t is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference and outlives them, as the joins below come before the end of the
    // function.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // Each thread starts one request further on, so that different requests are
                // checked at the same time. With six requests and 300 rounds, a thread makes each
                // request 50 times.
                const request &r = requests[static_cast<std::size_t>(t + i) % requests.size()];
                const char *h = r.header.c_str();
                qxsso_result *result = nullptr;
                // If the call fails, the second condition is skipped and no result is read.
                if (qxsso_check(r.policy, &h, nullptr, 1, now, &result) != QXSSO_OK ||
                    !(read(result) == r.expected))
                    ++failures;
                qxsso_result_free(result);
            }
        });
    // The joins must come before the vector goes out of scope, since destroying a std::thread that
    // is still joinable ends the program.
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

// qxsso_cookie_from_headers finds the crumb the check reads, for bindings
// that hand the cookie to a lookup: the check signs on exactly when it finds
// the cookie.
TEST_F(SignOn, CookieFromHeadersFindsWhatTheCheckReads)
{
    using namespace std::string_literals;
    const policy_ptr plain = make_policy(ring.get(), plain_settings());
    const std::string c = cookie_under(key_now, good);
    struct row {
        std::vector<std::string> headers;
        // An empty string means the cookie is there with an empty value, nullopt that it is not
        // there. The function keeps the two apart, while the check answers both with
        // QXSSO_REASON_NO_COOKIE.
        std::optional<std::string> value;
    };
    // The row with a zero byte needs the s suffix: without it the literal would end at that byte
    // and the cookie behind it would be lost.
    const std::vector<row> rows = {
        {{"QXSSO=" + c}, c},
        {{"a=1; QXSSOX=2;QXSSO=" + c + "; b=3"}, c},
        {{"theme=dark, QXSSO=" + c}, c},
        {{"theme=dark,QXSSO=" + c + ",x=1"}, c},
        {{"theme=dark", "\tQXSSO=" + c}, c},
        {{"QXSSO=" + c, "QXSSO=x"}, c},
        {{"QXSSO=; QXSSO=" + c}, ""},
        {{}, std::nullopt},
        {{"a=1; QXSSOX=" + c, "b=2, xQXSSO=" + c, "qxsso=" + c}, std::nullopt},
        {{"QXSSO"}, std::nullopt},
        {{"a=\0, QXSSO="s + c}, c}, // lengths, not terminators
    };
    for (const row &r : rows) {
        std::vector<const char *> texts;
        std::vector<std::size_t> lengths;
        std::string trace;
        for (const auto &h : r.headers) {
            texts.push_back(h.data());
            lengths.push_back(h.size());
            // The trace lists all headers of the row, each in brackets, so that a request of two
            // headers can be told from one joined header.
            trace += "[" + h + "]";
        }
        SCOPED_TRACE(trace);
        const char *value = nullptr;
        std::size_t len = 0;
        const int status = qxsso_cookie_from_headers(texts.data(), lengths.data(), texts.size(),
                                                     "QXSSO", &value, &len);
        ASSERT_EQ(status, r.value ? QXSSO_OK : QXSSO_NOT_FOUND);
        if (r.value) {
            // Built from pointer and length, with no terminator assumed after the value.
            EXPECT_EQ(std::string(value, len), *r.value);
        }
        // Comparing the optional with c is false both for nullopt and for the empty value, so in
        // those rows the check must not sign on.
        EXPECT_EQ(check(plain.get(), r.headers).outcome == QXSSO_SIGNED_ON, r.value == c);
    }
    const char *one[] = {"QXSSO=1"};
    const char *none[] = {nullptr};
    const char *value = nullptr;
    std::size_t len = 0;
    // Without lengths the headers are taken as terminated texts. The calls below each change one
    // argument of this accepted call: the name, an entry, the array and the place for the value.
    EXPECT_EQ(qxsso_cookie_from_headers(one, nullptr, 1, "QXSSO", &value, &len), QXSSO_OK);
    EXPECT_EQ(qxsso_cookie_from_headers(one, nullptr, 1, "", &value, &len), QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(qxsso_cookie_from_headers(none, nullptr, 1, "QXSSO", &value, &len),
              QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(qxsso_cookie_from_headers(nullptr, nullptr, 1, "QXSSO", &value, &len),
              QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(qxsso_cookie_from_headers(one, nullptr, 1, "QXSSO", nullptr, &len),
              QXSSO_INVALID_ARGUMENT);
}

TEST(IdentityHeader, Table)
{
    // A std::string can hold the names with zero bytes inside; its size, not a terminator, is
    // passed on.
    struct row {
        std::string name;
        int expected;
    };
    // In the rows that match, X and QXSSO may be in either case and each is followed by a byte
    // that is neither letter nor digit: a hyphen, underscore, dot, blank, zero byte or a byte
    // above 0x7f. "X-QXSSO-" alone is enough, but without that last separator, or with anything in
    // front of the X, the name does not match.
    const std::vector<row> rows = {
        {"X-QXSSO-User", 1},   {"x-qxsso-user", 1},   {"X_QXSSO_User", 1},
        {"X.QXSSO.User", 1},   {"X QXSSO User", 1},   {"x_qxsso-user", 1},
        {"X-QXSSO-", 1},       {"X\xc3QXSSO\x80", 1}, {std::string("X\0QXSSO\0Name", 12), 1},
        {"X-QXSSO", 0},        {"X-QXSSOUser", 0},    {"X-QXSSO1User", 0},
        {"XX-QXSSO-User", 0},  {"-X-QXSSO-User", 0},  {"X-QXSS0-User", 0},
        {"X_Other_Header", 0}, {"Cookie", 0},         {"", 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(qxsso_is_identity_header(r.name.data(), r.name.size()), r.expected);
    }
    // Only the first name_len bytes count.
    EXPECT_EQ(qxsso_is_identity_header("X-QXSSO-User", 7), 0);
    // A null name is answered with 0 even though a length is given.
    EXPECT_EQ(qxsso_is_identity_header(nullptr, 12), 0);
}

// One URL decoding, as the login service does with its "back" parameter.
std::string url_decode(const std::string &s)
{
    // Makes a single pass, so "%2522" gives "%22" and not a quotation mark. Each percent sign must
    // be followed by two hex digits; at the end of the text std::stoi would throw. A plus sign
    // stays as it is.
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            // Skips the two digits; the loop's own increment then moves past the percent sign.
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

struct login_answer {
    int status = -1;
    std::string url;
    std::size_t out_len = 0;
};

// Calls qxsso_login_url and also watches its writes: on success nothing after the terminator may
// change, on failure nothing at all. The target goes in with its length, so it may contain zero
// bytes.
login_answer login_url(const char *templ, const char *base, const std::string &target,
                       std::size_t out_size = 4096)
{
    // The 16 bytes beyond out_size are not announced to the function, so a write past the end
    // shows up there as a lost sentinel.
    std::vector<char> out(out_size + 16, qxtest::sentinel);
    login_answer a;
    a.out_len = 0x7777;
    // An out_size of 0 is tried together with a null buffer, as a caller would do to ask for the
    // size needed.
    a.status = qxsso_login_url(templ, base, target.data(), target.size(),
                               out_size != 0 ? out.data() : nullptr, out_size, &a.out_len);
    std::size_t first_unwritten = 0;
    if (a.status == QXSSO_OK) {
        a.url = out.data();
        // On success the length leaves out the terminator. When the buffer is too small it
        // includes it, as OutputAndRefusals expects.
        EXPECT_EQ(a.out_len, a.url.size());
        // The terminator belongs to the output. For a URL of 20 characters, bytes 0 to 20 may be
        // written and the scan begins at 21; after a failure it begins at 0.
        first_unwritten = a.url.size() + 1;
    }
    for (std::size_t i = first_unwritten; i < out.size(); ++i)
        if (out[i] != qxtest::sentinel) {
            ADD_FAILURE() << "byte " << i << " of out written with status " << a.status;
            // One report per call is enough; an overrun would otherwise give a message for each
            // byte.
            break;
        }
    return a;
}

TEST(LoginUrl, EscapesTheRequestOnceMore)
{
    const char *base = "http://sso-test.example:8080";
    // Only the first %s is replaced. The second stays in the URL as it is, and the tail compared
    // below proves it.
    const char *templ = "https://sso.example/login?back=%s&again=%s";
    std::string every_byte = "/?";
    // c is an int because a char type could not reach 256 and the loop would not end.
    for (int c = 1; c < 256; ++c)
        every_byte += static_cast<char>(c);
    // The zero byte is added apart from the loop and followed by more text, which would be missing
    // from the result if the target were read as a terminated string.
    every_byte += std::string(1, '\0') + "end";
    const std::vector<std::string> targets = {
        "/app/static.html?a=1&b=%22x%20y%22%0d%0a~_.-!*'()$,;:@/",
        "/a%3Fb%23c%25d%2F..%2f",
        "/",
        every_byte,
    };
    for (const std::string &target : targets) {
        SCOPED_TRACE(target);
        const login_answer a = login_url(templ, base, target);
        ASSERT_EQ(a.status, QXSSO_OK);
        const std::string head = "https://sso.example/login?back=";
        const std::string tail = "&again=%s";
        ASSERT_EQ(a.url.substr(0, head.size()), head);
        ASSERT_EQ(a.url.substr(a.url.size() - tail.size()), tail);
        // What lies between the fixed head and tail is the escaped address, the part under test.
        const std::string back =
            a.url.substr(head.size(), a.url.size() - head.size() - tail.size());
        for (unsigned char c : back)
            EXPECT_TRUE(std::isalnum(c) || std::strchr("-._~%", c) != nullptr) << c;
        // An escape already in the target has to survive: "%22" goes out as "%2522", and one
        // decoding gives "%22" back. If the function left existing escapes alone, the decoded text
        // would hold a bare quotation mark and differ from the request.
        EXPECT_EQ(url_decode(back), base + target);
        // Upper-case hex digits in every escape.
        for (std::size_t i = back.find('%'); i != std::string::npos; i = back.find('%', i + 1))
            EXPECT_EQ(back.substr(i + 1, 2).find_first_of("abcdef"), std::string::npos) << i;
    }
    // One result spelled out in full, independent of url_decode above: a blank becomes %20 and not
    // a plus sign, and the colons and slashes of the base are escaped too.
    EXPECT_EQ(login_url(templ, base, "/a b").url,
              "https://sso.example/login?back=http%3A%2F%2Fsso-test.example%3A8080%2Fa%20b"
              "&again=%s");
}

TEST(LoginUrl, OutputAndRefusals)
{
    const char *base = "https://app.example";
    // A template without %s is used as it stands, and the request is left out.
    EXPECT_EQ(login_url("https://sso.example/", base, "/x").url, "https://sso.example/");
    // An empty target counts as "/", which is where the last %2F comes from.
    EXPECT_EQ(login_url("%s", base, "").url, "https%3A%2F%2Fapp.example%2F");
    EXPECT_EQ(login_url("%s", "", "/").url, "%2F");

    const std::string full = login_url("/login?u=%s", base, "/p?q").url;
    // Exactly as many bytes as the URL has characters, so one is missing for the terminator. The
    // call must fail, leave the buffer alone and report the size that would do; with that size the
    // call below succeeds.
    const login_answer small = login_url("/login?u=%s", base, "/p?q", full.size());
    EXPECT_EQ(small.status, QXSSO_BUFFER_TOO_SMALL);
    EXPECT_EQ(small.out_len, full.size() + 1);
    EXPECT_EQ(login_url("/login?u=%s", base, "/p?q", 0).status, QXSSO_BUFFER_TOO_SMALL);
    EXPECT_EQ(login_url("/login?u=%s", base, "/p?q", full.size() + 1).url, full);

    struct row {
        const char *what;
        const char *templ;
        const char *base;
        // A std::string, because login_url passes its size along; template and base stay plain
        // pointers so that rows can give null for them.
        std::string target;
    };
    // Control characters are refused in the template and the base, whereas in the target they are
    // escaped, as the test before this one shows. The target has to begin with a slash, which also
    // rules out a complete address in its place.
    const std::vector<row> rows = {
        {"line feed in the template", "https://sso.example/\n%s", base, "/"},
        {"carriage return in the base", "%s", "https://app.example\r", "/"},
        {"DEL in the base", "%s", "https://app\x7f", "/"},
        {"a target without \"/\"", "%s", base, "app"},
        {"an absolute target", "%s", base, "http://evil.example/"},
        {"a null template", nullptr, base, "/"},
        {"a null base", "%s", nullptr, "/"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(login_url(r.templ, r.base, r.target).status, QXSSO_INVALID_ARGUMENT);
    }
    char out[8];
    // A null target with a length of 1 and, below it, a null buffer with a size of 8 are invalid
    // arguments. A null buffer with size 0 is different: it gives QXSSO_BUFFER_TOO_SMALL.
    EXPECT_EQ(qxsso_login_url("%s", base, nullptr, 1, out, sizeof out, nullptr),
              QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(qxsso_login_url("%s", base, "/", 1, nullptr, 8, nullptr), QXSSO_INVALID_ARGUMENT);
}

TEST(SignOnText, EveryReasonHasItsOwnText)
{
    std::vector<std::string> seen;
    // Relies on the reasons being consecutive numbers with QXSSO_REASON_NO_MEMORY as the last. A
    // reason added behind it would not be visited here, and the check of the number after it would
    // fail once that reason had a text.
    for (int reason = QXSSO_REASON_NONE; reason <= QXSSO_REASON_NO_MEMORY; ++reason) {
        const std::string text = qxsso_reason_text(reason);
        EXPECT_NE(text, "unknown reason") << reason;
        // seen holds the texts of the smaller reasons, so a text used twice is reported at its
        // second use.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), text), 0) << text;
        seen.push_back(text);
    }
    EXPECT_STREQ(qxsso_reason_text(QXSSO_REASON_NO_MEMORY + 1), "unknown reason");
    // Numbers outside the range on either side still get a text and not null, so the result can be
    // printed unchecked, as the output operator for verdict does.
    EXPECT_STREQ(qxsso_reason_text(-1), "unknown reason");
}

} // namespace
