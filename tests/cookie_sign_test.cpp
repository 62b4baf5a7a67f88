// Signed cookies: HMAC-SHA1 and signed-text known answers, sign -> verify ->
// get round trips, every way a signature fails, the expiry rules, the
// signer's argument checks, old readers, and the attacks that signatures stop.
#include "qxsso.h"
#include "qxsso.hpp"
#include "sha1.h"

#include "internal/hmac_sha1.h"
#include "cookie_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using qxtest::Bytes;

using qxtest::make_ring;
using qxtest::ring_ptr;

// Checks the signed cookie functions through small helpers that build a cookie, sign it and read
// it back as a status with a value. Most tests make a ring, build a cookie from pairs, sign it,
// alter it or move the time, and compare the answer of the signed reader with that of the verifier
// or of the unsigned readers. Texts the signer refuses are signed by the test's own code. The time
// is passed in, so no result depends on the clock, but the key for GetQXCookieValue is set by a
// separate call and must be set before that reader runs.
std::string make_cookie(const qxsso_keyring *ring,
                        const std::vector<std::pair<std::string, std::string>> &pairs)
{
    std::vector<const char *> names, values;
    for (const auto &[n, v] : pairs) {
        names.push_back(n.c_str());
        values.push_back(v.c_str());
    }
    std::vector<char> out(16384);
    std::size_t len = 0;
    EXPECT_EQ(qxsso_cookie_make(ring, names.data(), values.data(), pairs.size(), out.data(),
                                out.size(), &len),
              QXSSO_OK);
    return std::string(out.data(), len);
}

std::string sign(const qxsso_keyring *ring, const std::string &text, long long expires = 0)
{
    // The signer adds at most 74 bytes: "&QXEXP=" with up to 19 digits is 26, "&QXMAC=" with 40
    // digits is 47, and the terminator is 1.
    std::vector<char> out(text.size() + 100);
    std::size_t len = 0;
    EXPECT_EQ(qxsso_cookie_sign(ring, text.c_str(), expires, out.data(), out.size(), &len),
              QXSSO_OK);
    return std::string(out.data(), len);
}

// The signed form of any text T under a key string, made by the test itself
// (the known answers below show it agrees with the scheme): the signer
// refuses some texts a reader must still judge.
std::string sign_raw(const std::string &key_string, const std::string &text)
{
    // The key string is cut or filled with blanks to 24 bytes, so characters past the 24th have no
    // effect on the signature.
    std::string key_bytes = key_string.substr(0, 24);
    key_bytes.resize(24, ' ');
    const std::string km_input = "qxsso-mac-v1" + key_bytes;
    SHA1_ALG_INFO ctx, inner, outer;
    std::uint8_t km[20], mac[20];
    SHA1_Init(&ctx);
    // 36 is the 12 characters of the prefix and the 24 key bytes.
    SHA1_Update(&ctx, reinterpret_cast<const std::uint8_t *>(km_input.data()), 36);
    SHA1_Final(&ctx, km);
    // The MAC key is the 20-byte digest, not the key string itself.
    qxsso::detail::hmac_sha1_key(km, sizeof km, inner, outer);
    qxsso::detail::hmac_sha1(inner, outer, reinterpret_cast<const std::uint8_t *>(text.data()),
                             text.size(), mac);
    // The added part is always 47 characters, 7 for the tag and 40 for the digits. Tests below
    // rely on this when they cut size() - 47 to get the signed text back.
    return text + "&QXMAC=" + qxtest::to_hex(mac, sizeof mac);
}

// A status with the value read. The helpers leave the value empty on failure, so two failures
// compare equal when their statuses do.
struct answer {
    int status;
    std::string value;
    bool operator==(const answer &) const = default;
};

// Lets a failed comparison print the status text and the value instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const answer &a)
{
    return os << qxsso_status_text(a.status) << " [" << a.value << "]";
}

constexpr long long now = 1'800'000'000; // 2027-01-15, before the vectors' expiry

answer get_signed(const qxsso_keyring *ring, const std::string &cookie, const std::string &name,
                  long long at = now, long leeway = 0)
{
    char out[1016];
    // The fill pattern makes a write of any other byte visible when the call fails.
    std::memset(out, 0x5a, sizeof out);
    std::size_t len = 0;
    const int status = qxsso_cookie_get_signed(ring, cookie.c_str(), name.c_str(), at, leeway, out,
                                               sizeof out, &len);
    if (status != QXSSO_OK) {
        // Nothing is written on failure.
        for (char c : out)
            EXPECT_EQ(c, 0x5a);
        return {status, ""};
    }
    // A zero byte inside the value would make strlen shorter than the reported length.
    EXPECT_EQ(std::strlen(out), len);
    return {status, std::string(out, len)};
}

answer get_unsigned(const qxsso_keyring *ring, const std::string &cookie, const std::string &name)
{
    char out[1016];
    std::size_t len = 0;
    const int status = qxsso_cookie_get(ring, cookie.c_str(), name.c_str(), out, sizeof out, &len);
    return {status, status == QXSSO_OK ? std::string(out, len) : ""};
}

int verify(const qxsso_keyring *ring, const std::string &cookie, long long at = now,
           long leeway = 0)
{
    return qxsso_cookie_verify(ring, cookie.c_str(), at, leeway);
}

// ---- Known answers -------------------------------------------------------

class HmacSha1Vectors : public ::testing::TestWithParam<qxtest::Vector> {};

TEST_P(HmacSha1Vectors, Mac)
{
    const auto &v = GetParam();
    const Bytes key = qxtest::from_hex(v.at("key"));
    const Bytes data = qxtest::from_hex(v.at("data"));
    SHA1_ALG_INFO inner, outer;
    // The key is worked into two hash states once; each MAC then starts from them, so they must
    // come before any hmac_sha1 call.
    qxsso::detail::hmac_sha1_key(key.data(), key.size(), inner, outer);
    std::uint8_t mac[20];
    qxsso::detail::hmac_sha1(inner, outer, data.data(), data.size(), mac);
    EXPECT_EQ(qxtest::to_hex(mac, sizeof mac), v.at("mac"));
    // The states are only read: a second MAC from them is the same.
    qxsso::detail::hmac_sha1(inner, outer, data.data(), data.size(), mac);
    EXPECT_EQ(qxtest::to_hex(mac, sizeof mac), v.at("mac"));
}

INSTANTIATE_TEST_SUITE_P(RFC2202, HmacSha1Vectors,
                         ::testing::ValuesIn(qxtest::vectors_in("hmac_sha1.vec", "RFC2202")));

class SignedCookieVectors : public ::testing::TestWithParam<qxtest::Vector> {};

TEST_P(SignedCookieVectors, SignVerifyGet)
{
    const auto &v = GetParam();
    const std::string key = v.at("key");
    auto ring = make_ring({key});
    const long long expires = std::stoll(v.at("expires"));
    EXPECT_EQ(sign(ring.get(), v.at("cookie"), expires), v.at("signed"));
    // Cutting 47 characters leaves the text with its expiry pair, which is what the MAC covers.
    // Signing that again has to give the vector, which ties sign_raw to the same scheme as the
    // library.
    EXPECT_EQ(sign_raw(key, v.at("signed").substr(0, v.at("signed").size() - 47)), v.at("signed"));
    EXPECT_EQ(verify(ring.get(), v.at("signed")), QXSSO_OK);
    EXPECT_EQ(get_signed(ring.get(), v.at("signed"), v.at("name")),
              (answer{QXSSO_OK, v.at("plain")}));
    // Old readers read the signed cookie as before.
    char out[1016] = {};
    // This reader takes no ring, so it needs the key string set beforehand.
    ASSERT_EQ(SetQXCookieKey(key.c_str()), 1);
    EXPECT_EQ(GetQXCookieValue(v.at("signed").c_str(), v.at("name").c_str(), out), 1);
    EXPECT_EQ(out, v.at("plain"));
    SetQXCookieKey(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Vectors, SignedCookieVectors,
                         ::testing::ValuesIn(qxtest::vectors_in("cookie_sign.vec", "Signed")));

// 24 characters whose three 8-byte parts all differ, which is what a ring needs to sign.
const std::string strong_key = "a strong key of 24 chars";

class WeakKeyVectors : public ::testing::TestWithParam<qxtest::Vector> {};

TEST_P(WeakKeyVectors, RefusedForSigningReadWithout)
{
    const auto &v = GetParam();
    const std::string key = v.at("key");
    const std::string &cookie = v.at("signed");
    auto ring = make_ring({key});
    EXPECT_EQ(qxsso_keyring_key_strength(ring.get(), 0), std::stoi(v.at("strength")));
    // The library will not sign under this key, so sign_raw stands in to show that the vector's
    // MAC is correct. The refusals below are then due to the key and not to a wrong signature.
    EXPECT_EQ(sign_raw(key, cookie.substr(0, cookie.size() - 47)), cookie);
    std::vector<char> out(cookie.size() + 100);
    std::size_t len = 0;
    EXPECT_EQ(qxsso_cookie_sign(ring.get(), "UserID=00", 0, out.data(), out.size(), &len),
              QXSSO_WEAK_KEY);
    EXPECT_EQ(verify(ring.get(), cookie), QXSSO_WEAK_KEY);
    EXPECT_EQ(get_signed(ring.get(), cookie, v.at("name")), (answer{QXSSO_WEAK_KEY, ""}));
    // Values the call would not produce here, so the checks show that both outputs are written
    // even though the status is a refusal.
    std::size_t index = 9;
    long long expires = -9;
    EXPECT_EQ(qxsso_cookie_signed_info(ring.get(), cookie.c_str(), &index, &expires),
              QXSSO_WEAK_KEY);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(expires, cookie.find("QXEXP=") != std::string::npos ? 1893456000 : 0);
    // Which key's MAC it is stays known, for the logs.
    EXPECT_EQ(qxsso_cookie_signing_key(ring.get(), cookie.c_str(), &index), QXSSO_OK);
    // A weak key among strong ones refuses only what it signed.
    auto mixed = make_ring({strong_key, key});
    // The key at index 1 made this signature, so the strong key at index 0 does not help it.
    // Signing uses index 0 and therefore still works with the same ring.
    EXPECT_EQ(verify(mixed.get(), cookie), QXSSO_WEAK_KEY);
    EXPECT_EQ(qxsso_keyring_key_strength(mixed.get(), 0), QXSSO_KEY_STRONG);
    EXPECT_EQ(qxsso_cookie_sign(mixed.get(), "UserID=00", 0, out.data(), out.size(), &len),
              QXSSO_OK);

    // Unsigned readers keep reading under such keys.
    EXPECT_EQ(get_unsigned(ring.get(), cookie, v.at("name")), (answer{QXSSO_OK, v.at("plain")}));
    char plain[1016] = {};
    ASSERT_EQ(SetQXCookieKey(key.c_str()), 1);
    EXPECT_EQ(GetQXCookieValue(cookie.c_str(), v.at("name").c_str(), plain), 1);
    EXPECT_EQ(plain, v.at("plain"));
    SetQXCookieKey(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Vectors, WeakKeyVectors,
                         ::testing::ValuesIn(qxtest::vectors_in("cookie_sign.vec", "WeakKey")));

TEST(KeyStrength, Table)
{
    struct row {
        std::string key;
        int strength;
    };
    // A key string counts as three 8-byte parts, compared without the low bit of each byte. A
    // missing or blank part makes it short; "!" is 0x21 and a blank 0x20, so a part mixing the two
    // is blank as well. Equal first and third parts leave two keys. If the middle part equals
    // either neighbour, two steps of Triple DES cancel and single DES remains.
    const std::vector<row> rows = {
        {"abcdefghijklmnopqrstuvwx", QXSSO_KEY_STRONG},
        {"abcdefghijklmnopqrstuvwx and more ignored", QXSSO_KEY_STRONG},
        {"abcdefghijklmnopqrstuvw", QXSSO_KEY_SHORT},
        {"abcdefghijklmnop", QXSSO_KEY_SHORT},
        {"k", QXSSO_KEY_SHORT},
        // The bytes of a 16-character key string, written out.
        {"abcdefghijklmnop        ", QXSSO_KEY_SHORT},
        {"        abcdefghijklmnop", QXSSO_KEY_SHORT},
        {"abcdefgh!! ! !!!ijklmnop", QXSSO_KEY_SHORT},
        {"abcdefghijklmnopabcdefgh", QXSSO_KEY_TWO_KEY},
        // Parity bits (the low bit of each byte) are no part of a DES key.
        {"abcdefghijklmnop`cbedgfi", QXSSO_KEY_TWO_KEY},
        {"abcdefghabcdefghijklmnop", QXSSO_KEY_SINGLE_DES},
        {"ijklmnopabcdefgh`cbedgfi", QXSSO_KEY_SINGLE_DES},
        {"abcdefghabcdefghabcdefgh", QXSSO_KEY_SINGLE_DES},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.key);
        // The row's key goes to index 1, which also shows that its strength does not change the
        // answer for index 0.
        auto ring = make_ring({strong_key, r.key});
        EXPECT_EQ(qxsso_keyring_key_strength(ring.get(), 1), r.strength);
        EXPECT_EQ(qxsso_keyring_key_strength(ring.get(), 0), QXSSO_KEY_STRONG);
        EXPECT_STRNE(qxsso_key_strength_text(r.strength), "unknown strength");
    }
    auto ring = make_ring({strong_key});
    // The ring has one key, so index 1 is out of range and gives -1, as a null ring does.
    EXPECT_EQ(qxsso_keyring_key_strength(ring.get(), 1), -1);
    EXPECT_EQ(qxsso_keyring_key_strength(nullptr, 0), -1);
    EXPECT_STREQ(qxsso_key_strength_text(4), "unknown strength");
}

// What qxsso_cookie_signed_info reads back is what the signer wrote and
// what qxsso_cookie_verify judges by.
TEST(SignedInfo, ReadsWhatTheSignerWrote)
{
    auto ring = make_ring({strong_key, "the next signing key, 24"});
    // Signs with the key that sits at index 1 of the other ring, so a reader that looked only at
    // the first key would fail.
    auto next = make_ring({"the next signing key, 24"});
    // 0 means no expiry pair is written. The others run up to the largest long long, which has 19
    // digits.
    for (const long long expires : {0LL, 1LL, 1'893'456'000LL, 999'999'999'999'999'999LL,
                                    1'000'000'000'000'000'000LL, 9'223'372'036'854'775'807LL}) {
        SCOPED_TRACE(expires);
        const std::string cookie = sign(next.get(), "UserID=00", expires);
        std::size_t index = 9;
        long long read = -9;
        EXPECT_EQ(qxsso_cookie_signed_info(ring.get(), cookie.c_str(), &index, &read), QXSSO_OK);
        EXPECT_EQ(index, 1u);
        EXPECT_EQ(read, expires);
        // Expired exactly when the expiry read back is before now.
        if (expires != LLONG_MAX) {
            // An expiry of 1893456000 still holds at that second and has passed at 1893456001. For
            // 0 there is no expiry to pass. The largest value is left out because adding 1 would
            // overflow.
            EXPECT_EQ(verify(ring.get(), cookie, expires + 1),
                      expires == 0 ? QXSSO_OK : QXSSO_EXPIRED);
        }
        EXPECT_EQ(verify(ring.get(), cookie, expires), QXSSO_OK);
    }

    struct row {
        const char *what;
        std::string cookie;
        int status;
        long long expires;
    };
    // Up to 19 digits are read, and a value beyond long long becomes LLONG_MAX, as with 19 nines.
    // Anything malformed or repeated reads as -1 while the signature itself is still good. The
    // failures listed here leave the caller's -9 in place.
    const std::vector<row> rows = {
        {"19 nines", sign_raw(strong_key, "a=1&QXEXP=9999999999999999999"), QXSSO_OK, LLONG_MAX},
        {"20 digits", sign_raw(strong_key, "a=1&QXEXP=10000000000000000000"), QXSSO_OK, -1},
        {"two expiries", sign_raw(strong_key, "QXEXP=5&a=1&QXEXP=5"), QXSSO_OK, -1},
        {"no digits", sign_raw(strong_key, "a=1&QXEXP="), QXSSO_OK, -1},
        {"a sign", sign_raw(strong_key, "a=1&QXEXP=+5"), QXSSO_OK, -1},
        {"unsigned", "a=1&QXEXP=5", QXSSO_UNSIGNED, -9},
        {"bad signature", sign_raw("a key not in the ring 24!", "a=1"), QXSSO_BAD_SIGNATURE, -9},
        {"a zero byte", sign_raw(strong_key, "a=1") + "%00", QXSSO_BAD_VALUE, -9},
        {"too long", sign_raw(strong_key, "a=" + std::string(10240, '1')), QXSSO_TOO_LONG, -9},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        long long read = -9;
        EXPECT_EQ(qxsso_cookie_signed_info(ring.get(), r.cookie.c_str(), nullptr, &read), r.status);
        EXPECT_EQ(read, r.expires);
        if (r.expires == -1) {
            // Even at time 0 an expiry that reads as -1 counts as passed.
            EXPECT_EQ(verify(ring.get(), r.cookie, 0), QXSSO_EXPIRED);
        }
    }
    const std::string cookie = sign(ring.get(), "a=1", 5);
    // Either output may be null when the caller wants only the status.
    EXPECT_EQ(qxsso_cookie_signed_info(ring.get(), cookie.c_str(), nullptr, nullptr), QXSSO_OK);
    EXPECT_EQ(qxsso_cookie_signed_info(nullptr, cookie.c_str(), nullptr, nullptr),
              QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(qxsso_cookie_signed_info(ring.get(), nullptr, nullptr, nullptr),
              QXSSO_INVALID_ARGUMENT);
}

// ---- Round trips ---------------------------------------------------------

const std::vector<std::string> keys = {"current key string 24 ch", "previous key, 24 chars!!",
                                       "oldest key string, 24 ch"};

// The empty value matters: it has to be found with QXSSO_OK and an empty text, which differs from
// a name that is not there.
const std::vector<std::pair<std::string, std::string>> pairs = {
    {"UserID", "gildong.hong"},
    {"Name", "Hong Gil-dong"},
    {"UniID", "U000123456"},
    {"Sex", "M"},
    {"Age", "41"},
    {"Empty", ""},
};

TEST(SignedCookie, RoundTripsUnderEachKeyOfARing)
{
    auto ring = make_ring(keys);
    for (std::size_t k = 0; k < keys.size(); ++k) {
        SCOPED_TRACE("signed under key " + std::to_string(k));
        // The sign-on service of that key's time: its key is the current one.
        auto service = make_ring({keys[k]});
        // Once without an expiry and once with one an hour ahead of the fixed time.
        for (long long expires : {0LL, now + 3600}) {
            const std::string cookie =
                sign(service.get(), make_cookie(service.get(), pairs), expires);
            // 99 is no valid index, so a call that leaves it alone is noticed, even for key 0.
            std::size_t index = 99;
            EXPECT_EQ(qxsso_cookie_signing_key(ring.get(), cookie.c_str(), &index), QXSSO_OK);
            EXPECT_EQ(index, k);
            EXPECT_EQ(verify(ring.get(), cookie), QXSSO_OK);
            EXPECT_EQ(verify(service.get(), cookie), QXSSO_OK);
            for (const auto &[name, value] : pairs) {
                EXPECT_EQ(get_signed(ring.get(), cookie, name), (answer{QXSSO_OK, value})) << name;
                EXPECT_EQ(get_signed(service.get(), cookie, name), (answer{QXSSO_OK, value}));
            }
            // Only the signed text is searched: not the signature pair.
            for (const char *name : {"Missing", "QXMAC", "MAC"})
                EXPECT_EQ(get_signed(ring.get(), cookie, name).status, QXSSO_NOT_FOUND) << name;
        }
    }
}

TEST(SignedCookie, OldReadersReadSignedCookiesAsBefore)
{
    auto ring = make_ring({keys[0]});
    const std::string plain_cookie = make_cookie(ring.get(), pairs);
    const std::string signed_cookie = sign(ring.get(), plain_cookie, now + 60);
    ASSERT_EQ(SetQXCookieKey(keys[0].c_str()), 1);
    // The first three names can match inside the added pairs, and "ID" matches inside "UserID" if
    // a name is searched at any position. The old reader must answer alike for the plain and the
    // signed cookie in every case.
    std::vector<std::string> names = {"QXMAC", "QXEXP", "MAC", "Missing", "ID"};
    for (const auto &p : pairs)
        names.push_back(p.first);
    for (const auto &name : names) {
        SCOPED_TRACE(name);
        char a[1016], b[1016];
        std::memset(a, 1, sizeof a);
        std::memset(b, 1, sizeof b);
        const int found = GetQXCookieValue(plain_cookie.c_str(), name.c_str(), a);
        EXPECT_EQ(GetQXCookieValue(signed_cookie.c_str(), name.c_str(), b), found);
        if (found == 1) {
            EXPECT_STREQ(a, b);
        }
        // Names that can match the added pairs are left out here, since this comparison covers the
        // exact status and not just found or not found.
        if (name.find("MAC") == std::string::npos && name.find("QX") == std::string::npos) {
            EXPECT_EQ(get_unsigned(ring.get(), signed_cookie, name),
                      get_unsigned(ring.get(), plain_cookie, name));
        }
    }
    SetQXCookieKey(nullptr);
}

TEST(SignedCookie, OutputBufferSizes)
{
    auto ring = make_ring({keys[0]});
    const std::string text = "a=0123456789abcdef";
    for (long long expires : {0LL, 7LL, 9'223'372'036'854'775'807LL}) {
        const std::string expected = sign(ring.get(), text, expires);
        const std::size_t needed = expected.size() + 1;
        // The text has 18 characters: 66 bytes without an expiry, 74 with "&QXEXP=7" and 92 with
        // the largest one. The last of these meets the bound exactly.
        EXPECT_LE(needed, text.size() + 48 + (expires != 0 ? 26 : 0));
        std::vector<char> out(needed, 'x');
        std::size_t len = 0;
        EXPECT_EQ(
            qxsso_cookie_sign(ring.get(), text.c_str(), expires, out.data(), needed - 1, &len),
            QXSSO_BUFFER_TOO_SMALL);
        // When the buffer is too small the length counts the terminator, so it can be used
        // directly as the next buffer size. On success, below, it is one less.
        EXPECT_EQ(len, needed);
        EXPECT_EQ(std::string(out.data(), needed), std::string(needed, 'x'));
        // A null buffer of size 0 is a way to ask for the size, not a bad argument.
        EXPECT_EQ(qxsso_cookie_sign(ring.get(), text.c_str(), expires, nullptr, 0, &len),
                  QXSSO_BUFFER_TOO_SMALL);
        EXPECT_EQ(qxsso_cookie_sign(ring.get(), text.c_str(), expires, out.data(), needed, &len),
                  QXSSO_OK);
        EXPECT_EQ(len, expected.size());
        EXPECT_EQ(std::string(out.data()), expected);
    }
    // In place: the text in the output buffer.
    std::vector<char> buf(text.size() + 48);
    // The terminator is copied too, because the signer takes the text as a C string and gets no
    // length.
    std::memcpy(buf.data(), text.c_str(), text.size() + 1);
    std::size_t len = 0;
    // Input and output are the same memory, and the buffer is exactly the 66 bytes needed.
    EXPECT_EQ(qxsso_cookie_sign(ring.get(), buf.data(), 0, buf.data(), buf.size(), &len), QXSSO_OK);
    EXPECT_EQ(std::string(buf.data()), sign(ring.get(), text));
}

TEST(SignedCookie, CppKeyringAgreesWithTheCFunctions)
{
    // The first key is the current one and signs, so the same order is needed in both rings for
    // equal signatures.
    const qxsso::keyring ring{keys[1], keys[0]};
    auto c_ring = make_ring({keys[1], keys[0]});
    const std::string text = make_cookie(c_ring.get(), pairs);
    const qxsso::cookie_result signed_cookie = ring.sign(text, now + 60);
    ASSERT_TRUE(signed_cookie.ok()) << signed_cookie.status_text();
    EXPECT_EQ(signed_cookie.text, sign(c_ring.get(), text, now + 60));
    EXPECT_EQ(ring.verify(signed_cookie.text, now), QXSSO_OK);
    EXPECT_EQ(ring.verify(signed_cookie.text, now + 61), QXSSO_EXPIRED);
    // The expiry is now + 60; a leeway of 1 second stretches it to now + 61, which is the time
    // asked about.
    EXPECT_EQ(ring.verify(signed_cookie.text, now + 61, 1), QXSSO_OK);
    EXPECT_EQ(ring.verify(text, now), QXSSO_UNSIGNED);
    const qxsso::cookie_result name = ring.get_signed(signed_cookie.text, "Name", now);
    EXPECT_TRUE(name.ok());
    EXPECT_EQ(name.text, "Hong Gil-dong");
    EXPECT_EQ(ring.get_signed(text, "Name", now).status, QXSSO_UNSIGNED);
    EXPECT_EQ(ring.get_signed(signed_cookie.text, "Name", now + 61).status, QXSSO_EXPIRED);
    // The signer refuses a percent sign, because readers decode escapes and would see "a=1A".
    EXPECT_EQ(ring.sign("a=1%41").status, QXSSO_INVALID_ARGUMENT);
    // A ring that could not be made answers QXSSO_INVALID_ARGUMENT.
    const qxsso::keyring empty{std::vector<std::string_view>{}};
    EXPECT_EQ(empty.sign(text).status, QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(empty.verify(signed_cookie.text, now), QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(empty.get_signed(signed_cookie.text, "Name", now).status, QXSSO_INVALID_ARGUMENT);
}

// ---- Failures ------------------------------------------------------------

class SignedCookieFailures : public ::testing::Test {
protected:
    // Members are initialized in the order they are declared: text needs service, and cookie needs
    // both. Moving one up would use an object that is not yet made. service holds only the first
    // key of ring, so ring can verify what service signs.
    ring_ptr ring = make_ring(keys);
    ring_ptr service = make_ring({keys[0]});
    std::string text = make_cookie(service.get(), pairs);
    std::string cookie = sign(service.get(), text, now + 600);
};

TEST_F(SignedCookieFailures, EveryFlippedBitIsRefused)
{
    // Start of "&QXMAC=", 47 characters before the end.
    const std::size_t tag = cookie.size() - 47;
    for (std::size_t i = 0; i < cookie.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string forged = cookie;
            forged[i] = static_cast<char>(forged[i] ^ (1 << bit));
            // A zero byte would end the C string early and test a shorter cookie instead of a
            // changed one. The condition is true when the flipped bit was the only one set in the
            // character.
            if (forged[i] == '\0')
                continue;
            // Breaking the tag leaves no signature at all.  A "%" made by
            // the flip turns what follows into an escape: it may swallow the
            // tag's "&", or decode to a zero byte, which is refused.
            const int status = verify(ring.get(), forged);
            // The seven tag characters are what marks a cookie as signed, so a change there makes
            // it unsigned. A change before or after them leaves a signature that no longer
            // matches.
            int expected = i >= tag && i < tag + 7 ? QXSSO_UNSIGNED : QXSSO_BAD_SIGNATURE;
            if (forged[i] == '%' && (status == QXSSO_UNSIGNED || status == QXSSO_BAD_VALUE))
                expected = status;
            ASSERT_EQ(status, expected) << "position " << i << " bit " << bit;
            // Reading a value must give the same refusal as verifying, before any lookup result is
            // shown.
            ASSERT_EQ(get_signed(ring.get(), forged, "UserID").status, expected);
        }
    }
}

TEST_F(SignedCookieFailures, Table)
{
    const std::string mac = cookie.substr(cookie.size() - 40);
    std::string upper = cookie;
    for (std::size_t i = upper.size() - 40; i < upper.size(); ++i)
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    // Without a letter among the digits, the upper-case row would equal the original cookie and
    // would be accepted.
    ASSERT_NE(upper, cookie) << "the MAC has no letter digit";
    auto other = make_ring({"a key string not in ring!"});
    const std::size_t first_amp = text.find('&');
    struct row {
        const char *what;
        std::string cookie;
        int status;
    };
    // The digits must be exactly 40, lower case, and run to the end of the text, so anything
    // added, removed or changed in case fails. Escapes are decoded before the check, which is why
    // a digit written as an escape is accepted. Removing the expiry fails because that pair is
    // part of what was signed.
    const std::vector<row> rows = {
        {"unsigned", text, QXSSO_UNSIGNED},
        {"unsigned, QXMAC without the ampersand", "QXMAC=" + mac, QXSSO_UNSIGNED},
        {"a pair appended after the signature", cookie + "&Role=0123456789abcdef",
         QXSSO_BAD_SIGNATURE},
        {"a second signature appended", cookie + "&QXMAC=" + mac, QXSSO_BAD_SIGNATURE},
        {"the first pair removed", cookie.substr(first_amp + 1), QXSSO_BAD_SIGNATURE},
        {"the expiry removed", text + cookie.substr(cookie.size() - 47), QXSSO_BAD_SIGNATURE},
        {"a pair removed from the middle",
         text.substr(0, first_amp) + cookie.substr(text.find('&', first_amp + 1)),
         QXSSO_BAD_SIGNATURE},
        {"the signature of a key not in the ring", sign(other.get(), text, now + 600),
         QXSSO_BAD_SIGNATURE},
        {"39 digits", cookie.substr(0, cookie.size() - 1), QXSSO_BAD_SIGNATURE},
        {"41 digits", cookie + "0", QXSSO_BAD_SIGNATURE},
        {"no digits", text + "&QXMAC=", QXSSO_BAD_SIGNATURE},
        {"upper-case digits", upper, QXSSO_BAD_SIGNATURE},
        {"a blank after the digits", cookie + " ", QXSSO_BAD_SIGNATURE},
        // The lookup's text would end at a decoded zero byte, a back end's
        // need not: the signed reader refuses it as a value that does not
        // decrypt.
        {"an escaped zero byte after the digits", cookie + "%00&Role=00", QXSSO_BAD_VALUE},
        {"an escaped zero byte in the digits", cookie.substr(0, cookie.size() - 1) + "%00",
         QXSSO_BAD_VALUE},
        {"an escape decoding to a zero byte", cookie + "%zz", QXSSO_BAD_VALUE},
        {"a digit escaped",
         cookie.substr(0, cookie.size() - 1) + "%" +
             qxtest::to_hex(reinterpret_cast<const std::uint8_t *>(&cookie.back()), 1),
         QXSSO_OK},
        {"expired", sign(service.get(), text, now - 1), QXSSO_EXPIRED},
        {"expiry now", sign(service.get(), text, now), QXSSO_OK},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(verify(ring.get(), r.cookie), r.status) << r.what;
        // The verifier and the reader have to agree on each row; otherwise a caller using only one
        // of them would get a different judgement.
        const answer a = get_signed(ring.get(), r.cookie, "UserID");
        EXPECT_EQ(a.status, r.status) << r.what;
        if (r.status == QXSSO_OK) {
            EXPECT_EQ(a.value, "gildong.hong") << r.what;
        }
    }
}

TEST(SignedCookie, ExpiryAndLeeway)
{
    auto ring = make_ring({keys[0]});
    const std::string cookie = sign(ring.get(), "a=1", 1000);
    struct row {
        long long now;
        long leeway;
        int status;
    };
    // A cookie holds while now is at most expiry plus leeway: 1300 with 300 is accepted, 1301 is
    // not. In the two rows at the ends of long long, plain arithmetic can go wrong: the smallest
    // value minus 300 would overflow. The smallest value is written as a subtraction because its
    // digits alone do not fit the type.
    for (const row &r : std::vector<row>{{999, 0, QXSSO_OK},
                                         {1000, 0, QXSSO_OK},
                                         {1001, 0, QXSSO_EXPIRED},
                                         {1001, 1, QXSSO_OK},
                                         {1002, 1, QXSSO_EXPIRED},
                                         {1300, 300, QXSSO_OK},
                                         {1301, 300, QXSSO_EXPIRED},
                                         {-9'223'372'036'854'775'807LL - 1, 300, QXSSO_OK},
                                         {9'223'372'036'854'775'807LL, 0, QXSSO_EXPIRED}})
        EXPECT_EQ(verify(ring.get(), cookie, r.now, r.leeway), r.status)
            << "now " << r.now << " leeway " << r.leeway;
    // Without an expiry a signed cookie never expires.
    EXPECT_EQ(verify(ring.get(), sign(ring.get(), "a=1"), 9'223'372'036'854'775'807LL, 0),
              QXSSO_OK);
}

TEST(SignedCookie, ExpiryPiecesFailClosed)
{
    const std::string key = keys[0];
    auto ring = make_ring({key});
    struct row {
        const char *text;
        int status; // at now = 2000, leeway 0
    };
    // Accepted is one QXEXP piece with 1 to 19 digits and nothing else. Leading zeros count as
    // digits, so "0002000" is read as 2000 while the same number in 20 digits has expired. Two
    // pieces fail even when they agree. A written 0 is a real expiry, unlike the argument 0 of the
    // signer, which writes no pair. The signer refuses these texts, hence sign_raw.
    const std::vector<row> rows = {
        {"a=1&QXEXP=2000", QXSSO_OK},
        {"QXEXP=2000&a=1", QXSSO_OK},
        {"a=1&QXEXP=0002000", QXSSO_OK},
        {"a=1&QXEXP=1999", QXSSO_EXPIRED},
        {"a=1&QXEXP=0", QXSSO_EXPIRED},
        {"a=1&QXEXP=9999999999999999999", QXSSO_OK},       // 19 digits, beyond long long
        {"a=1&QXEXP=00000000000000002000", QXSSO_EXPIRED}, // 20 digits
        {"a=1&QXEXP=", QXSSO_EXPIRED},
        {"a=1&QXEXP", QXSSO_EXPIRED},
        {"a=1&QXEXP=2000x", QXSSO_EXPIRED},
        {"a=1&QXEXP=+2000", QXSSO_EXPIRED},
        {"a=1&QXEXP= 2000", QXSSO_EXPIRED},
        {"a=1&QXEXP=2000=", QXSSO_EXPIRED},
        {"a=1&QXEXP=3000&QXEXP=3000", QXSSO_EXPIRED},
        {"QXEXP=3000&a=1&QXEXP=1", QXSSO_EXPIRED},
        // Only a piece named exactly QXEXP is the expiry.
        {"a=1&qxexp=1", QXSSO_OK},
        {"a=1&xQXEXP=1", QXSSO_OK},
        {"a=1&QXEXPx=1", QXSSO_OK},
        {"a=QXEXP=1", QXSSO_OK},
    };
    for (const auto &r : rows)
        EXPECT_EQ(verify(ring.get(), sign_raw(key, r.text), 2000, 0), r.status) << r.text;
    // A malformed expiry has expired whatever the time.
    for (const char *text : {"a=1&QXEXP=", "a=1&QXEXP", "a=1&QXEXP=x", "a=1&QXEXP=1&QXEXP=1"})
        EXPECT_EQ(verify(ring.get(), sign_raw(key, text), 0, 0), QXSSO_EXPIRED) << text;
}

TEST(SignedCookie, SignerRefusesTextsReadersWouldSeeOtherwise)
{
    auto ring = make_ring({keys[0]});
    char out[256];
    // Both markers are checked after the refusals, which must leave the buffer and the length as
    // they were.
    std::memset(out, 'x', sizeof out);
    std::size_t len = 7;
    for (const char *text : {"a=1%26b=2", "%", "QXMAC=00", "a=1&QXMAC=00", "a=1&QXMAC",
                             "QXEXP=5&a=1", "a=1&QXEXP=5", "a=1&QXEXP&b=2"}) {
        // "a=1%26b=2" is one pair as written, but %26 decodes to "&" and a reader would find two.
        // A text that already has a QXMAC or QXEXP piece is refused because the signer adds those
        // itself.
        EXPECT_EQ(qxsso_cookie_sign(ring.get(), text, 0, out, sizeof out, &len),
                  QXSSO_INVALID_ARGUMENT)
            << text;
    }
    EXPECT_EQ(qxsso_cookie_sign(ring.get(), "a=1", -1, out, sizeof out, &len),
              QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(qxsso_cookie_sign(nullptr, "a=1", 0, out, sizeof out, &len), QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(qxsso_cookie_sign(ring.get(), nullptr, 0, out, sizeof out, &len),
              QXSSO_INVALID_ARGUMENT);
    // A null buffer with a size above 0 is an error; with size 0 it asks for the length needed.
    EXPECT_EQ(qxsso_cookie_sign(ring.get(), "a=1", 0, nullptr, 10, &len), QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(len, 7u);
    EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, 'x'));
    // Names that merely resemble the signed pairs are ordinary.
    for (const char *text : {"qxmac=1", "xQXMAC=1", "QXMACx=1", "a=QXMAC=1", "QXEXPIRY=2", ""})
        EXPECT_EQ(verify(ring.get(), sign(ring.get(), text)), QXSSO_OK) << text;
}

TEST(SignedCookie, LengthLimits)
{
    auto ring = make_ring({keys[0]});
    // A signed text a reader can still decode: 10239 characters in all.
    const std::string longest(10239 - 47, 'a');
    // Larger than the limit, so the refusal below comes from the length of the text and not from
    // the buffer.
    std::vector<char> out(10300);
    std::size_t len = 0;
    ASSERT_EQ(qxsso_cookie_sign(ring.get(), longest.c_str(), 0, out.data(), out.size(), &len),
              QXSSO_OK);
    // 10192 characters of text and 47 of signature. One more would make 10240, which the signer
    // refuses.
    EXPECT_EQ(len, 10239u);
    EXPECT_EQ(verify(ring.get(), out.data()), QXSSO_OK);
    EXPECT_EQ(
        qxsso_cookie_sign(ring.get(), (longest + "a").c_str(), 0, out.data(), out.size(), &len),
        QXSSO_TOO_LONG);
    // The length is judged before the signature: the added character also spoils the MAC, yet the
    // answer is QXSSO_TOO_LONG.
    EXPECT_EQ(verify(ring.get(), std::string(out.data()) + "a"), QXSSO_TOO_LONG);
}

TEST(SignedCookie, ArgumentsOfTheReaders)
{
    auto ring = make_ring({keys[0]});
    const std::string cookie = sign(ring.get(), make_cookie(ring.get(), pairs));
    char out[16];
    std::size_t len = 0, index = 0;
    EXPECT_EQ(qxsso_cookie_verify(nullptr, cookie.c_str(), now, 0), QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(qxsso_cookie_verify(ring.get(), nullptr, now, 0), QXSSO_INVALID_ARGUMENT);
    // A leeway may lengthen the life of a cookie but not shorten it, so a negative one is refused.
    EXPECT_EQ(qxsso_cookie_verify(ring.get(), cookie.c_str(), now, -1), QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(qxsso_cookie_signing_key(ring.get(), cookie.c_str(), nullptr),
              QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(qxsso_cookie_signing_key(nullptr, cookie.c_str(), &index), QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(
        qxsso_cookie_get_signed(ring.get(), cookie.c_str(), nullptr, now, 0, out, sizeof out, &len),
        QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(
        qxsso_cookie_get_signed(ring.get(), cookie.c_str(), "", now, 0, out, sizeof out, &len),
        QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(
        qxsso_cookie_get_signed(ring.get(), cookie.c_str(), "UserID", now, 0, nullptr, 1, &len),
        QXSSO_INVALID_ARGUMENT);
    // out_len may be null, as for qxsso_cookie_get.
    EXPECT_EQ(qxsso_cookie_get_signed(ring.get(), cookie.c_str(), "UserID", now, 0, out, sizeof out,
                                      nullptr),
              QXSSO_OK);
    // Buffer sizes as for qxsso_cookie_get: "gildong.hong" needs 13 bytes.
    EXPECT_EQ(qxsso_cookie_get_signed(ring.get(), cookie.c_str(), "UserID", now, 0, out, 12, &len),
              QXSSO_BUFFER_TOO_SMALL);
    // 12 characters and the terminator. On success the same output holds 12.
    EXPECT_EQ(len, 13u);
    EXPECT_EQ(qxsso_cookie_get_signed(ring.get(), cookie.c_str(), "UserID", now, 0, out, 13, &len),
              QXSSO_OK);
    EXPECT_EQ(len, 12u);
    EXPECT_STREQ(out, "gildong.hong");
    // A value inside the signed text that does not decrypt.
    EXPECT_EQ(get_signed(ring.get(), sign(ring.get(), "a=0123456789abcd"), "a").status,
              QXSSO_BAD_VALUE);
}

// ---- The attacks on unsigned cookies, against a reader requiring signatures

class SignedCookieAttacks : public ::testing::Test {
protected:
    // Declared in the order they depend on each other: text needs ring, and cookie needs ring and
    // text.
    ring_ptr ring = make_ring({keys[0]});
    std::string text = make_cookie(
        ring.get(), {{"UserID", "visitor"}, {"Name", "admin"}, {"Role", ";role=user;exp=2030"}});
    std::string cookie = sign(ring.get(), text);

    // Takes the digits after the first "name=" up to the next "&". The name must be in the cookie,
    // as a failed search is not checked. A following "&" is always there for the pairs, since the
    // signature comes last.
    std::string value_of(const std::string &name) const
    {
        const std::size_t at = cookie.find(name + "=") + name.size() + 1;
        return cookie.substr(at, cookie.find('&', at) - at);
    }
    // Replaces one value in a copy and leaves the signature as it was, so the result is a changed
    // text under an old MAC. The new value may have another length.
    std::string with_value(const std::string &name, const std::string &value) const
    {
        std::string c = cookie;
        const std::size_t at = c.find(name + "=") + name.size() + 1;
        return c.replace(at, c.find('&', at) - at, value);
    }
};

TEST_F(SignedCookieAttacks, PaddingOracleGetsOneAnswerForEveryForgery)
{
    // The oracle changes the last byte of the block before the last and asks
    // whether the value still decrypts.  Unsigned, the answers differ (that
    // is the oracle); signed, every forgery gets the same refusal.
    const std::string role = value_of("Role");
    // 19 characters pad to 24 bytes, three blocks, which is 48 digits. The positions used below
    // depend on this.
    ASSERT_EQ(role.size(), 48u);
    std::set<int> unsigned_answers;
    for (int guess = 0; guess < 256; ++guess) {
        std::string forged = role;
        const std::uint8_t b = static_cast<std::uint8_t>(guess);
        const std::string byte = qxtest::to_hex(&b, 1);
        // Digits 30 and 31 are byte 15, the last of the second block. In CBC it is combined with
        // the last byte of the third block, which holds padding: five bytes of 05. Changing byte
        // 15 by XOR 04 turns that last byte into 01, and the padding holds again.
        forged[30] = byte[0];
        forged[31] = byte[1];
        // One of the 256 guesses is the byte already there, which leaves the cookie unchanged and
        // correctly signed.
        if (forged == role)
            continue;
        const std::string forged_cookie = with_value("Role", forged);
        unsigned_answers.insert(get_unsigned(ring.get(), forged_cookie, "Role").status);
        ASSERT_EQ(get_signed(ring.get(), forged_cookie, "Role").status, QXSSO_BAD_SIGNATURE)
            << "guess " << guess;
    }
    // Two answers, one for padding that holds and one for padding that does not, are the
    // difference an unsigned reader gives away.
    EXPECT_EQ(unsigned_answers.size(), 2u);
}

TEST_F(SignedCookieAttacks, ReflectionValueIsRefused)
{
    // A chosen block Z in front of the visitor's own one-block value decrypts,
    // in its second block, to the known plain text XOR the IV XOR Z; the
    // padding holds for one last byte of Z.  The IV is the key string's first
    // 8 bytes.  (A zero in the garbage first block cuts the answer short: then
    // the next Z.)
    const std::string own = value_of("UserID");
    // "visitor" has 7 characters, so it fills one block with a single padding byte of 01.
    ASSERT_EQ(own.size(), 16u);
    const std::string known = "visitor";
    std::string iv, reflected_cookie;
    for (int a = 0; a < 16 && iv.empty(); ++a) {
        for (int z = 0; z < 256 && iv.empty(); ++z) {
            const std::uint8_t block[8] = {static_cast<std::uint8_t>(a), 0, 0, 0, 0, 0, 0,
                                           static_cast<std::uint8_t>(z)};
            reflected_cookie = with_value("UserID", qxtest::to_hex(block, 8) + own);
            const answer shown = get_unsigned(ring.get(), reflected_cookie, "UserID");
            // The wanted text has 8 bytes from the chosen block and 7 from the known one. Other
            // lengths mean that a zero byte cut the text or that longer padding happened to hold.
            if (shown.status != QXSSO_OK || shown.value.size() != 15)
                continue;
            for (std::size_t i = 0; i < 7; ++i)
                iv.push_back(static_cast<char>(shown.value[8 + i] ^ known[i]));
            // The padding byte 01 comes out unchanged just when z equals the last IV byte. For
            // this key string, which starts with "current ", that is the blank, 32.
            iv.push_back(static_cast<char>(z));
        }
    }
    EXPECT_EQ(iv, keys[0].substr(0, 8)); // the unsigned reader leaks it
    // The loops stop at the first hit, so this is the very cookie that the unsigned reader
    // accepted.
    EXPECT_EQ(get_signed(ring.get(), reflected_cookie, "UserID").status, QXSSO_BAD_SIGNATURE);
}

TEST_F(SignedCookieAttacks, SwappedValuesAreRefused)
{
    // Both values are encrypted under the same key and IV, and nothing in a value says which name
    // it belongs to. Without a signature the visitor is therefore read as "admin".
    const std::string swapped = with_value("UserID", value_of("Name"));
    ASSERT_EQ(get_unsigned(ring.get(), swapped, "UserID"), (answer{QXSSO_OK, "admin"}));
    EXPECT_EQ(get_signed(ring.get(), swapped, "UserID").status, QXSSO_BAD_SIGNATURE);
    // A pair that the any-position search finds before the real one.
    const std::string shadowed = "xUserID=" + value_of("Name") + "&" + cookie;
    ASSERT_EQ(get_unsigned(ring.get(), shadowed, "UserID"), (answer{QXSSO_OK, "admin"}));
    // The original pairs are all still there, but the signature covers the text from its first
    // character, so a pair put in front changes the MAC.
    EXPECT_EQ(get_signed(ring.get(), shadowed, "UserID").status, QXSSO_BAD_SIGNATURE);
}

TEST(SignedCookieRotation, NoWrongKeyAccept)
{
    // A one-pair cookie under the old key whose value also decrypts with
    // valid padding under the new key: the unsigned lookup of a two-key ring
    // attributes it to the new key and hands out garbage.
    auto old_ring = make_ring({keys[1]});
    auto ring = make_ring({keys[0], keys[1]});
    // Used twice: to find a value that decrypts by chance under the new key, and at the end to
    // show that a ring without the signing key refuses the cookie.
    auto new_only = make_ring({keys[0]});
    std::string cookie, plain;
    // A wrong key leaves a random last byte, and 01 there is enough for valid padding, so about
    // one try in 256 succeeds. The limit only keeps the loop from running on without end.
    for (int i = 0; i < 100000 && cookie.empty(); ++i) {
        const std::string p = "user" + std::to_string(i);
        const std::string c = make_cookie(old_ring.get(), {{"UserID", p}});
        if (get_unsigned(new_only.get(), c, "UserID").status == QXSSO_OK) {
            cookie = c;
            plain = p;
        }
    }
    ASSERT_FALSE(cookie.empty());
    // Confirms the starting point: the unsigned lookup does not return the right value from the
    // two-key ring.
    ASSERT_NE(get_unsigned(ring.get(), cookie, "UserID"), (answer{QXSSO_OK, plain}));

    const std::string signed_cookie = sign(old_ring.get(), cookie);
    // The matching MAC names the key, and the value is decrypted with that one, not with the first
    // key whose padding holds.
    EXPECT_EQ(get_signed(ring.get(), signed_cookie, "UserID"), (answer{QXSSO_OK, plain}));
    std::size_t index = 0;
    EXPECT_EQ(qxsso_cookie_signing_key(ring.get(), signed_cookie.c_str(), &index), QXSSO_OK);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(get_signed(new_only.get(), signed_cookie, "UserID").status, QXSSO_BAD_SIGNATURE);
}

} // namespace
