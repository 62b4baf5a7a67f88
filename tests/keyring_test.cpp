// Keyrings: creation, every status of the lookup with its output rules,
// making cookies, the Cookie header parser, key files, rotation and the walk
// over every pair.
#include "cookie_support.h"
#include "files.h"

#include "main.h"
#include "qxsso.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using qxtest::answer;
using qxtest::cookie_under;
using qxtest::encrypt;
using qxtest::get;
using qxtest::make_ring;

// Checks the keyring calls against independent references: cookies and values made by the test
// helpers, key bytes from GetKeyIV, and tables of expected statuses. Rings are mostly built from
// lists of key strings, whose first entry is the current key that new cookies are made under; the
// key file tests build theirs from text. Most tests then send cookies through get, make or walk,
// which also check what a call does to its outputs. The rotation tests depend on the order of the
// keys in a ring, and the last test shares one ring between threads.
const std::string key_now = "the current cookie key s";
const std::string key_old = "last year's cookie key!!";
// Serves both as the third key of a ring and as a key that is in neither ring of the lookup and
// walk tests.
const std::string key_older = "an even older key string";

// The order matters. UniID stands before UserID, so a lookup of "ID" finds UniID first, and the
// rotation test picks Name by its position.
const std::vector<std::pair<std::string, std::string>> six_pairs = {
    {"Certificate", "C-77"}, {"Sex", "M"},  {"Name", "Hong Gil-dong"},
    {"UniID", "U000123456"}, {"Age", "41"}, {"UserID", "gildong.hong"},
};

TEST(Keyring, RefusesWhatCannotBeAKeyString)
{
    // keys goes to the call as it stands, so it may hold null pointers. null_list replaces the
    // array with null but keeps its count of 1, so that row is not refused merely for having no
    // keys.
    struct Case {
        const char *what;
        std::vector<const char *> keys;
        bool null_list = false;
    };
    // In two rows a good key comes before the bad one, which shows that one bad entry refuses the
    // whole ring. The weak bytes fill the first eight places of a key string in one row and the
    // third eight in the other, so a check of the first DES key alone would not do.
    const Case cases[] = {
        {"no key", {}},
        {"null list", {"k"}, true},
        {"null key string", {"good key", nullptr}},
        {"empty key string", {"good key", ""}},
        {"weak first DES key",
         {"\x01\x01\x01\x01\x01\x01\x01\x01"
          "second-k"}},
        {"semi-weak third DES key",
         {"first-k1second-k"
          "\xe0\xfe\xe0\xfe\xf1\xfe\xf1\xfe"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Points at itself just to be non-null, so that the null found afterwards must have been
        // written by the call.
        qxsso_keyring *ring = reinterpret_cast<qxsso_keyring *>(&ring); // must be reset
        EXPECT_EQ(qxsso_keyring_new(&ring, c.null_list ? nullptr : c.keys.data(), c.keys.size()),
                  QXSSO_INVALID_ARGUMENT);
        EXPECT_EQ(ring, nullptr);
    }
    const char *one[] = {"k"};
    EXPECT_EQ(qxsso_keyring_new(nullptr, one, 1), QXSSO_INVALID_ARGUMENT);
    // Freeing null has to be harmless, as callers may free a ring after a refusal.
    qxsso_keyring_free(nullptr);
}

TEST(Keyring, KeyBytesAreTheSpaceFilledFirst24Characters)
{
    // The first string is filled up with 19 spaces. The second has its first 24 characters taken,
    // so its tail must make no difference.
    const std::vector<std::string> keys = {"short", key_now + "tail that does not count"};
    const auto ring = make_ring(keys);
    ASSERT_EQ(qxsso_keyring_size(ring.get()), 2u);
    EXPECT_EQ(qxsso_keyring_size(nullptr), 0u);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // GetKeyIV supplies the reference bytes. It fills an IV as well, which the comparison
        // leaves aside.
        std::uint8_t expected[24], iv[24];
        std::uint32_t key_len = 0, iv_len = 0;
        GetKeyIV(keys[i].c_str(), expected, &key_len, iv, &iv_len);
        unsigned char got[24];
        ASSERT_EQ(qxsso_keyring_key_bytes(ring.get(), i, got), QXSSO_OK);
        EXPECT_EQ(std::memcmp(got, expected, 24), 0) << i;
    }
    unsigned char got[24];
    // Index 2 is just past the end of a ring of two keys.
    EXPECT_EQ(qxsso_keyring_key_bytes(ring.get(), 2, got), QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(qxsso_keyring_key_bytes(ring.get(), 0, nullptr), QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(qxsso_keyring_key_bytes(nullptr, 0, got), QXSSO_INVALID_ARGUMENT);
}

// Every status of the lookup, each with the output untouched (checked by get).
TEST(KeyringGet, EveryStatus)
{
    // Many rows run with one key and again with two, because a ring of several keys first has to
    // work out which key a cookie belongs to, and its answers must not differ for that.
    const auto one = make_ring({key_now});
    const auto two = make_ring({key_now, key_old});
    const std::string cookie = cookie_under(key_now, six_pairs);
    const std::string pair = "Sex=" + encrypt(key_now, "M");
    // 2048 hex digits is the first length refused. The longest value that make accepts, 1015
    // characters, takes 2032.
    const std::string long_value = "Long=" + std::string(2048, 'a');
    struct Case {
        const char *what;
        const qxsso_keyring *ring;
        const char *cookie;
        const char *name;
        int status;
        const char *value = nullptr;
    };
    // pair is 20 characters, so 10220 x's bring the text to 10240, one more than the lookup takes.
    // The pair's name is now a run of x's ending in "Sex", which still matches, as names are
    // compared from their end.
    const std::string over_10239 = std::string(10240 - pair.size(), 'x') + pair;
    // Drops one x to reach 10239, the longest cookie that can be read.
    const std::string fits_10239 = over_10239.substr(1);
    const std::string name_1022(1022, 'n'), name_1023(1023, 'n');
    // substr(3) leaves the = and the encrypted value, to which the long name is put in front. Name
    // and lookup are then equally long, 1022 or 1023 characters.
    const std::string at_1022 = name_1022 + pair.substr(3);
    const std::string at_1023 = name_1023 + pair.substr(3);
    // Made under a key that is in neither ring, so the value is found but cannot be decrypted to a
    // valid padding.
    const std::string wrong_key = "Sex=" + encrypt(key_older, "M");
    // The rows separate "not there" from "there but unreadable". "%00Sex=00" is not found because
    // the decoded text ends at the zero byte. "Sex=" is found, but even an empty string encrypts
    // to a whole block, so no digits at all is a bad value. 24 digits are 12 bytes, which is not a
    // multiple of the 8-byte block.
    const Case cases[] = {
        {"found", one.get(), cookie.c_str(), "Name", QXSSO_OK, "Hong Gil-dong"},
        {"found with two keys", two.get(), cookie.c_str(), "Name", QXSSO_OK, "Hong Gil-dong"},
        {"tail match", one.get(), cookie.c_str(), "ID", QXSSO_OK, "U000123456"},
        {"null ring", nullptr, cookie.c_str(), "Sex", QXSSO_INVALID_ARGUMENT},
        {"null cookie", one.get(), nullptr, "Sex", QXSSO_INVALID_ARGUMENT},
        {"null name", one.get(), cookie.c_str(), nullptr, QXSSO_INVALID_ARGUMENT},
        {"empty name", one.get(), cookie.c_str(), "", QXSSO_INVALID_ARGUMENT},
        {"empty cookie", one.get(), "", "Sex", QXSSO_NOT_FOUND},
        {"%00 first", one.get(), "%00Sex=00", "Sex", QXSSO_NOT_FOUND},
        {"no such pair", one.get(), cookie.c_str(), "IDState", QXSSO_NOT_FOUND},
        {"empty value", one.get(), "Sex=&Age=1", "Sex", QXSSO_BAD_VALUE},
        {"no whole byte", one.get(), "Sex=0", "Sex", QXSSO_BAD_VALUE},
        {"a lone +", one.get(), "Sex=+", "Sex", QXSSO_BAD_VALUE},
        {"12 bytes", one.get(), "Sex=000000000000000000000000", "Sex", QXSSO_BAD_VALUE},
        {"another key", one.get(), wrong_key.c_str(), "Sex", QXSSO_BAD_VALUE},
        {"another key, two-key ring", two.get(), wrong_key.c_str(), "Sex", QXSSO_BAD_VALUE},
        {"decoded cookie of 10239", one.get(), fits_10239.c_str(), "Sex", QXSSO_OK, "M"},
        {"decoded cookie of 10240", one.get(), over_10239.c_str(), "Sex", QXSSO_TOO_LONG},
        {"value of 2048 digits", one.get(), long_value.c_str(), "Long", QXSSO_TOO_LONG},
        {"value of 2048 digits, two keys", two.get(), long_value.c_str(), "Long", QXSSO_TOO_LONG},
        {"name of 1022", one.get(), at_1022.c_str(), name_1022.c_str(), QXSSO_OK, "M"},
        {"name of 1023", one.get(), at_1023.c_str(), name_1023.c_str(), QXSSO_TOO_LONG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const answer a = get(c.ring, c.cookie, c.name);
        EXPECT_EQ(a.status, c.status) << qxsso_status_text(a.status);
        // Rows that expect a failure give no value; for those the status alone is compared here.
        if (c.value != nullptr) {
            EXPECT_EQ(a.value, c.value);
        }
    }
}

TEST(KeyringGet, BufferTooSmallTellsTheSizeNeeded)
{
    const auto ring = make_ring({key_now});
    const std::string cookie = cookie_under(key_now, {{"Name", "Hong"}});
    // "Hong" and its terminator fill 5 bytes exactly.
    const answer exact = get(ring.get(), cookie.c_str(), "Name", 5);
    EXPECT_EQ(exact.status, QXSSO_OK);
    EXPECT_EQ(exact.value, "Hong");
    // Whatever the size offered, the answer is the same 5, terminator included, so a caller can
    // ask once with size 0 and then allocate.
    for (std::size_t size : {4u, 1u, 0u}) {
        SCOPED_TRACE(size);
        const answer short_by = get(ring.get(), cookie.c_str(), "Name", size);
        EXPECT_EQ(short_by.status, QXSSO_BUFFER_TOO_SMALL);
        EXPECT_EQ(short_by.out_len, 5u);
    }
    // A null out is only for asking the size; out_len may be left out.
    char out[8];
    EXPECT_EQ(qxsso_cookie_get(ring.get(), cookie.c_str(), "Name", nullptr, 8, nullptr),
              QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(qxsso_cookie_get(ring.get(), cookie.c_str(), "Name", out, sizeof out, nullptr),
              QXSSO_OK);
    EXPECT_STREQ(out, "Hong");
}

// Calls qxsso_cookie_make and returns the text, or an empty string for an expected refusal. A
// refusal must leave the first byte of the buffer alone, so that a caller never finds half a
// cookie there. On success the length leaves out the terminator.
std::string make(const qxsso_keyring *ring, const std::vector<const char *> &names,
                 const std::vector<const char *> &values, int expected = QXSSO_OK)
{
    // Larger than the longest cookie the lookup reads, 10239 characters, so that limit is reached
    // before the buffer runs out.
    std::vector<char> out(12000, qxtest::sentinel);
    std::size_t len = 0;
    EXPECT_EQ(qxsso_cookie_make(ring, names.data(), values.data(), names.size(), out.data(),
                                out.size(), &len),
              expected);
    if (expected != QXSSO_OK) {
        EXPECT_EQ(out[0], qxtest::sentinel);
        return {};
    }
    EXPECT_EQ(len, std::strlen(out.data()));
    return out.data();
}

TEST(KeyringMake, RoundTripsUnderTheCurrentKey)
{
    // The 128 bytes from 0x80 to 0xff, which go wrong wherever a char is taken for a negative
    // number.
    std::string high;
    for (int c = 0x80; c <= 0xff; ++c)
        high += static_cast<char>(c);
    // Lengths around the 8-byte block: 7 characters and one byte of padding fill a block, while 8
    // characters need a second block for the padding alone. 1015 is the longest value accepted.
    // The other strings hold separators, an escape and control bytes, which must survive since the
    // cookie carries them as hex digits.
    const std::string values[] = {"",   "seven77",      "eight888",    std::string(1015, 'v'),
                                  high, "a=b&c%20d; e", "\x01\x1f\x7f"};
    // With three keys the result must be the same as with one, as the first key alone makes
    // cookies.
    for (const auto &keys : {std::vector<std::string>{key_now},
                             std::vector<std::string>{key_now, key_old, key_older}}) {
        const auto ring = make_ring(keys);
        for (const std::string &v : values) {
            SCOPED_TRACE(v.size());
            // The value under test is in the second pair, so the joining & is covered as well.
            const std::string cookie = make(ring.get(), {"Name", "UserID"}, {"x", v.c_str()});
            // Byte for byte what the sign-on service writes.
            EXPECT_EQ(cookie, "Name=" + encrypt(key_now, "x") + "&UserID=" + encrypt(key_now, v));
            const answer a = get(ring.get(), cookie.c_str(), "UserID");
            EXPECT_EQ(a.status, QXSSO_OK);
            EXPECT_EQ(a.value, v);
        }
    }
}

TEST(KeyringMake, RefusesNamesTheLookupCannotFindAndValuesItCannotReturn)
{
    const auto ring = make_ring({key_now});
    for (const char *name :
         {"", "a=b", "a&b", "a%b", "a;b", "a b", "a\tb", "\x01", "a\x7f", "\n"}) {
        SCOPED_TRACE(name);
        // The name under test comes second, after a good pair. make checks that the good pair was
        // not written before the bad name was noticed. =, & and % have a meaning in the cookie
        // text itself, and ; ends a cookie in a header.
        make(ring.get(), {"Sex", name}, {"M", "v"}, QXSSO_INVALID_ARGUMENT);
    }
    make(ring.get(), {"Sex", nullptr}, {"M", "v"}, QXSSO_INVALID_ARGUMENT);
    make(ring.get(), {"Sex", "Age"}, {"M", nullptr}, QXSSO_INVALID_ARGUMENT);
    make(nullptr, {"Sex"}, {"M"}, QXSSO_INVALID_ARGUMENT);

    // 1016 characters are pushed to 1024 bytes by the padding, or 2048 digits, the length the
    // lookup refuses.
    const std::string v1016(1016, 'v'), n1022(1022, 'n'), n1023(1023, 'n');
    make(ring.get(), {"Sex"}, {v1016.c_str()}, QXSSO_TOO_LONG);
    make(ring.get(), {n1023.c_str()}, {"M"}, QXSSO_TOO_LONG);
    // The longest name allowed has to be readable again, so that making and looking up share one
    // limit.
    EXPECT_EQ(
        get(ring.get(), make(ring.get(), {n1022.c_str()}, {"M"}).c_str(), n1022.c_str()).value,
        "M");
    // Five values of 1015 characters make 10184 characters and fit the
    // lookup's decoded cookie; a sixth does not.
    const std::string v1015(1015, 'v');
    const std::vector<const char *> names = {"a", "b", "c", "d", "e", "f"};
    // The six pointers share one string, which must outlive the calls that use them.
    const std::vector<const char *> values(6, v1015.c_str());
    const std::string five =
        make(ring.get(), {names.begin(), names.begin() + 5}, {values.begin(), values.begin() + 5});
    EXPECT_EQ(get(ring.get(), five.c_str(), "e").value, v1015);
    // Six pairs, at 2034 characters for each and five & between them, come to 12209. That is more
    // than make's buffer holds too, so this also shows that "too long" is answered ahead of
    // "buffer too small".
    make(ring.get(), names, values, QXSSO_TOO_LONG);
}

TEST(KeyringMake, BufferTooSmallTellsTheSizeNeeded)
{
    const auto ring = make_ring({key_now});
    const char *names[] = {"Sex", "Age"};
    const char *values[] = {"M", "41"};
    // "Sex=" and 16 digits, the &, "Age=" and 16 digits, and the terminator: 42 bytes.
    const std::size_t need = 4 + 16 + 1 + 4 + 16 + 1;
    std::vector<char> out(need, qxtest::sentinel);
    std::size_t len = 0;
    // With 41 bytes the text itself would fit but not its terminator, so the call has to refuse
    // and leave the buffer as it was.
    EXPECT_EQ(qxsso_cookie_make(ring.get(), names, values, 2, out.data(), need - 1, &len),
              QXSSO_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, need);
    EXPECT_EQ(out[0], qxtest::sentinel);
    EXPECT_EQ(qxsso_cookie_make(ring.get(), names, values, 2, out.data(), need, &len), QXSSO_OK);
    // The length means two things: 42 after a refusal, the size to allocate, and 41 after success,
    // the characters written.
    EXPECT_EQ(len, need - 1);
    // No pairs is not an error; the result is an empty string.
    EXPECT_EQ(qxsso_cookie_make(ring.get(), names, values, 0, out.data(), need, &len), QXSSO_OK);
    EXPECT_EQ(len, 0u);
    EXPECT_STREQ(out.data(), "");
}

TEST(CookieHeader, FindsOneCookieOfARequestHeader)
{
    // value stays null in rows that expect no cookie. An empty string is a different thing, a
    // cookie that is there with nothing in it.
    struct Case {
        const char *header;
        const char *name;
        int status;
        const char *value = nullptr;
    };
    // Blanks and tabs before a name are skipped, and a value runs to the next semicolon, so the =
    // and & inside a sign-on cookie stay part of it. Unlike the pair names inside the cookie, a
    // header name has to match in full: xQX is not QX. Of two cookies with the same name the first
    // is taken.
    const Case cases[] = {
        {"QX=abc", "QX", QXSSO_OK, "abc"},
        {"a=1; QX=Sex=00&Age=11; b=2", "QX", QXSSO_OK, "Sex=00&Age=11"},
        {"a=1;QX=v;b=2", "QX", QXSSO_OK, "v"},
        {"a=1;   QX=v", "QX", QXSSO_OK, "v"},
        {"a=1;\tQX=v", "QX", QXSSO_OK, "v"},
        {"  QX=v", "QX", QXSSO_OK, "v"},
        {"xQX=1; QX=2", "QX", QXSSO_OK, "2"}, // a name ending in the one asked for
        {"QXa=1; QX=2", "QX", QXSSO_OK, "2"}, // one starting with it
        {"QX=first; QX=second", "QX", QXSSO_OK, "first"},
        {"a=1; QX=; b=2", "QX", QXSSO_OK, ""}, // an empty value
        {"a=1; QX=", "QX", QXSSO_OK, ""},
        {"a=1; qx=v", "QX", QXSSO_NOT_FOUND}, // names are compared exactly
        {"a=1; QX v", "QX", QXSSO_NOT_FOUND},
        {"a=1; QX", "QX", QXSSO_NOT_FOUND},
        {"a=QX=v", "QX", QXSSO_NOT_FOUND},
        {"", "QX", QXSSO_NOT_FOUND},
        {"a=1", "", QXSSO_INVALID_ARGUMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header);
        const char *value = nullptr;
        // 77 is a mark. When nothing is found the length has to stay as it was, while the value
        // pointer is set to null.
        std::size_t len = 77;
        EXPECT_EQ(qxsso_cookie_from_header(c.header, c.name, &value, &len), c.status);
        if (c.value != nullptr) {
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(std::string(value, len), c.value);
            // The result is a view that ends without a terminator, so it needs its length and is
            // good only as long as the header is.
            EXPECT_GE(value, c.header); // into the header, not a copy
            EXPECT_LE(value + len, c.header + std::strlen(c.header));
        } else {
            EXPECT_EQ(value, nullptr);
            EXPECT_EQ(len, 77u);
        }
    }
    const char *value = nullptr;
    std::size_t len = 0;
    EXPECT_EQ(qxsso_cookie_from_header(nullptr, "QX", &value, &len), QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(qxsso_cookie_from_header("QX=1", "QX", nullptr, &len), QXSSO_INVALID_ARGUMENT);
}

// The sign-on cookie taken out of a Cookie header, every other byte kept.
TEST(CookieHeader, RemoveKeepsEveryOtherCookie)
{
    using namespace std::string_literals;
    // header is a std::string and not a char pointer, because one row holds a zero byte in the
    // middle. The s suffix on that literal keeps what follows the zero.
    struct Case {
        std::string header;
        std::string left; // what stays
        std::size_t removed;
    };
    // A cookie takes the separator before it along, so "a=1,QX=v;b=2" keeps the semicolon. At the
    // start there is none before it, so the separators and blanks that follow go instead, as in
    // "QX=v;;b=2". When nothing matches, even odd spacing is left alone.
    const Case cases[] = {
        {"a=1; QX=v; b=2", "a=1; b=2", 1},
        {"QX=v; b=2", "b=2", 1},
        {"a=1; QX=v", "a=1", 1},
        {"QX=v", "", 1},
        {"  QX=v", "", 1},
        {"QX=", "", 1},                    // an empty value is still the cookie
        {"a=1, QX=v, b=2", "a=1, b=2", 1}, // headers a server joined
        {"a=1,QX=v;b=2", "a=1;b=2", 1},
        {"QX=1; a=1;  b=2; QX=2", "a=1;  b=2", 2}, // every crumb of the name
        {"a=1;\tQX=v;b=2", "a=1;b=2", 1},
        {"QX=v;;b=2", "b=2", 1},
        {"xQX=1; QXa=2; qx=3; QX v", "xQX=1; QXa=2; qx=3; QX v", 0}, // names exactly
        {" a=1;; b=QX=v ;", " a=1;; b=QX=v ;", 0},                   // unchanged, byte for byte
        {"", "", 0},
        {"a=\0; QX=v; b=2"s, "a=\0; b=2"s, 1}, // lengths, not terminators
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header);
        // Removing can only shorten the text, so the header's size and one byte for the terminator
        // is enough room.
        std::string out(c.header.size() + 1, '#');
        std::size_t len = 77, removed = 77;
        ASSERT_EQ(qxsso_cookie_header_remove(c.header.data(), c.header.size(), "QX", out.data(),
                                             out.size(), &len, &removed),
                  QXSSO_OK);
        EXPECT_EQ(std::string(out.data(), len), c.left);
        // The terminator is written but is not part of the length.
        EXPECT_EQ(out[len], '\0');
        EXPECT_EQ(removed, c.removed);
        // One byte less than the text and its terminator is too small, and
        // the answer says how much is needed.
        std::size_t need = 0;
        // Offers len bytes, which leaves no room for the terminator. Where nothing is left of the
        // header that is a size of 0. The count of removed cookies is optional and is left out
        // here.
        EXPECT_EQ(qxsso_cookie_header_remove(c.header.data(), c.header.size(), "QX", out.data(),
                                             len, &need, nullptr),
                  QXSSO_BUFFER_TOO_SMALL);
        EXPECT_EQ(need, len + 1);
    }
    char out[8];
    std::size_t len = 0;
    EXPECT_EQ(qxsso_cookie_header_remove("a=1", 3, "", out, sizeof out, &len, nullptr),
              QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(qxsso_cookie_header_remove(nullptr, 3, "QX", out, sizeof out, &len, nullptr),
              QXSSO_INVALID_ARGUMENT);
}

// Writes key files for the tests below and loads them with the older call,
// qxsso_keyring_from_file.
class KeyFile : public qxtest::ScratchDir {
protected:
    // Writes text to a new file with the given mode and loads it. The caller's ring takes
    // ownership, and is emptied when the file is refused. Returns the status rather than checking
    // it, so that each row can state its own.
    int read_ring(const std::string &text, mode_t mode, unsigned flags, qxtest::ring_ptr &ring)
    {
        const std::string p = path("keys" + std::to_string(files_++));
        qxtest::write_file(p, text);
        EXPECT_EQ(chmod(p.c_str(), mode), 0);
        qxsso_keyring *r = nullptr;
        const int status = qxsso_keyring_from_file(&r, p.c_str(), flags);
        // Hand the ring over before any check, so it is freed whatever follows. r is only compared
        // with null after this.
        ring.reset(r);
        if (status != QXSSO_OK) {
            EXPECT_EQ(r, nullptr);
        }
        return status;
    }
    // Gives each file its own name. It starts at 0 in each test, as googletest makes a new fixture
    // object for each.
    int files_ = 0;
};

TEST_F(KeyFile, OneKeyStringALineCurrentFirst)
{
    struct Case {
        const char *what;
        std::string text;
        mode_t mode;
        unsigned flags;
        int status;
        std::size_t keys = 0;
    };
    const std::string now = key_now, old = key_old;
    // An empty line is refused even at the end of the file, while one last line feed is fine. Any
    // group or other bit counts as shared, even execute alone in 0610. Blanks are kept: the padded
    // row is a key of 26 characters whose leading space moves the rest along, so it differs from
    // key_now.
    const Case cases[] = {
        {"line feeds", now + "\n" + old + "\n", 0600, 0, QXSSO_OK, 2},
        {"carriage returns dropped", now + "\r\n" + old + "\r\n", 0600, 0, QXSSO_OK, 2},
        {"no last line feed", now + "\n" + old, 0600, 0, QXSSO_OK, 2},
        {"one key, no line feed", now, 0400, 0, QXSSO_OK, 1},
        {"blanks are part of the key", " " + now + " \n", 0600, 0, QXSSO_OK, 1},
        {"an empty line", now + "\n\n" + old + "\n", 0600, 0, QXSSO_BAD_KEY_FILE},
        {"an empty last line", now + "\n\n", 0600, 0, QXSSO_BAD_KEY_FILE},
        {"a line of a carriage return", now + "\n\r\n", 0600, 0, QXSSO_BAD_KEY_FILE},
        {"an empty file", "", 0600, 0, QXSSO_BAD_KEY_FILE},
        {"a lone line feed", "\n", 0600, 0, QXSSO_BAD_KEY_FILE},
        {"a zero byte", now + std::string(1, '\0') + "x\n", 0600, 0, QXSSO_BAD_KEY_FILE},
        {"a weak key string", std::string(8, '\x01') + "\n", 0600, 0, QXSSO_BAD_KEY_FILE},
        {"group may read", now + "\n", 0640, 0, QXSSO_BAD_KEY_FILE},
        {"others may read", now + "\n", 0604, 0, QXSSO_BAD_KEY_FILE},
        {"group may only execute", now + "\n", 0610, 0, QXSSO_BAD_KEY_FILE},
        {"group may read, allowed", now + "\n", 0640, QXSSO_ALLOW_SHARED_KEY_FILE, QXSSO_OK, 1},
        {"others may read, allowed", now + "\n", 0644, QXSSO_ALLOW_SHARED_KEY_FILE, QXSSO_OK, 1},
        {"an unknown flag", now + "\n", 0600, 2, QXSSO_INVALID_ARGUMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qxtest::ring_ptr ring;
        ASSERT_EQ(read_ring(c.text, c.mode, c.flags, ring), c.status);
        if (c.status != QXSSO_OK)
            continue;
        ASSERT_EQ(qxsso_keyring_size(ring.get()), c.keys);
        // The file's first key is the current one; each line is a key string.
        const std::string first = c.text.substr(0, c.text.find_first_of("\r\n"));
        // The key string is cut from the file's text at the first line end, so the check follows
        // what the row wrote, blanks included.
        const std::string cookie = cookie_under(first, {{"Sex", "M"}});
        EXPECT_EQ(get(ring.get(), cookie.c_str(), "Sex").value, "M");
        const char *name[] = {"Sex"}, *value[] = {"F"};
        char out[64];
        // Reading alone would not show which key is current, as a ring reads under all its keys.
        // Making a cookie does, because it uses the first.
        ASSERT_EQ(qxsso_cookie_make(ring.get(), name, value, 1, out, sizeof out, nullptr),
                  QXSSO_OK);
        EXPECT_EQ(out, "Sex=" + encrypt(first, "F"));
        if (c.keys == 2) {
            // The second line must be a working key too, so that cookies from before a rotation
            // can still be read.
            EXPECT_EQ(get(ring.get(), cookie_under(old, six_pairs).c_str(), "UserID").value,
                      "gildong.hong");
        }
    }
}

TEST_F(KeyFile, MissingFileOrNotAFile)
{
    qxsso_keyring *ring = nullptr;
    EXPECT_EQ(qxsso_keyring_from_file(&ring, path("absent").c_str(), 0), QXSSO_BAD_KEY_FILE);
    const std::string dir = path("folder");
    ASSERT_TRUE(qxtest::fs::create_directory(dir));
    // Shared files are allowed here, so that the folder's mode cannot be the cause of the refusal.
    EXPECT_EQ(qxsso_keyring_from_file(&ring, dir.c_str(), QXSSO_ALLOW_SHARED_KEY_FILE),
              QXSSO_BAD_KEY_FILE);
    EXPECT_EQ(qxsso_keyring_from_file(&ring, nullptr, 0), QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(ring, nullptr);
}

// Each cookie is read under the key it was made with, whatever its place in
// the ring.
TEST(KeyringRotation, CookiesOfEveryKeyReadBackUnderTheirKey)
{
    const std::vector<std::string> keys = {key_now, key_old, key_older};
    const auto ring = make_ring(keys);
    for (std::size_t k = 0; k < keys.size(); ++k) {
        SCOPED_TRACE(k);
        // Six values give plenty of evidence for the right key; a single one has to do on its own.
        // These are fixed strings, so the outcome is the same in each run.
        for (const auto &pairs : {six_pairs, decltype(six_pairs){six_pairs[2]}}) {
            const std::string cookie = cookie_under(keys[k], pairs);
            for (const auto &[name, value] : pairs)
                EXPECT_EQ(get(ring.get(), cookie.c_str(), name.c_str()).value, value);
            // 99 is no place in this ring, so an index left unwritten would show.
            std::size_t index = 99;
            EXPECT_EQ(qxsso_cookie_foreach(
                          ring.get(), cookie.c_str(),
                          [](void *, const char *, size_t, int, const char *, size_t) { return 0; },
                          nullptr, &index),
                      QXSSO_OK);
            EXPECT_EQ(index, k);
        }
    }
}

// A value whose padding is valid under a wrong key as well: alone it would
// read as garbage under the first key; beside the cookie's other values it is
// attributed to the key they all fit.
TEST(KeyringRotation, OtherValuesDecideBetweenKeys)
{
    const auto ring = make_ring({key_now, key_old});
    // Holds key_now alone and so tells whether a value made under key_old happens to pad under
    // key_now too.
    const auto now_only = make_ring({key_now});
    const std::string other_pairs = cookie_under(key_old, {{"Sex", "M"}, {"Age", "41"}});
    // Search values made under key_old for one that also pads under key_now.
    for (int i = 0;; ++i) {
        // About one value in 256 pads under a wrong key, so 20000 tries are ample. The limit turns
        // a search that could not end into a failure.
        ASSERT_LT(i, 20000) << "no value that pads under both keys";
        const std::string value = "value " + std::to_string(i);
        const std::string pair = "Name=" + encrypt(key_old, value);
        const answer alone = get(now_only.get(), pair.c_str(), "Name");
        if (alone.status != QXSSO_OK)
            continue;
        // Alone, the two-key ring takes the first key that pads: garbage.
        EXPECT_NE(get(ring.get(), pair.c_str(), "Name").value, value);
        // With the others it is attributed to the key they all fit.
        const std::string cookie = pair + "&" + other_pairs;
        // Sex and Age fit key_old alone, so together they outweigh the first key, which fits just
        // the one value.
        EXPECT_EQ(get(ring.get(), cookie.c_str(), "Name").value, value);
        // Signature pairs and values that are not whole hex blocks do not
        // count: here they would all point to key_old, as they do not pad
        // under key_now.
        const std::string m = encrypt(key_old, "M"), n = encrypt(key_old, "41");
        // Makes sure of the ground for the next check: had these values padded under key_now as
        // well, leaving them out or counting them would give the same result.
        for (const std::string &v : {m, n})
            ASSERT_EQ(get(now_only.get(), ("v=" + v).c_str(), "v").status, QXSSO_BAD_VALUE);
        // Five ways not to count: the two signature names, 17 digits, 8 digits (half a block), and
        // digits without a name. What is left is the one ambiguous pair, so the ring takes its
        // first key again.
        const std::string not_counted =
            pair + "&QXEXP=" + m + "&QXMAC=" + n + "&x=" + m + "0&y=" + m.substr(0, 8) + "&" + m;
        EXPECT_NE(get(ring.get(), not_counted.c_str(), "Name").value, value);
        // One ordinary pair more is enough to turn the choice to key_old.
        EXPECT_EQ(get(ring.get(), (not_counted + "&z=" + m).c_str(), "Name").value, value);
        break;
    }
}

// One call of the walk's callback, copied into strings so that it can be compared after the walk.
// The comparison operator lets whole lists be checked at once, order and length included.
struct walked_pair {
    std::string name;
    int status;
    std::string value;
    bool operator==(const walked_pair &) const = default;
};

// Collects the pairs in the order they are walked. The callback captures nothing, as it has to
// become a plain function pointer, so the vector travels through the arg pointer. It returns 0 to
// go on to the next pair.
std::vector<walked_pair> walk(const qxsso_keyring *ring, const std::string &cookie,
                              int expected = QXSSO_OK, std::size_t *key = nullptr)
{
    std::vector<walked_pair> pairs;
    const auto fn = [](void *arg, const char *name, size_t name_len, int status, const char *value,
                       size_t value_len) {
        static_cast<std::vector<walked_pair> *>(arg)->push_back(
            {std::string(name, name_len), status, std::string(value, value_len)});
        return 0;
    };
    EXPECT_EQ(qxsso_cookie_foreach(ring, cookie.c_str(), fn, &pairs, key), expected);
    return pairs;
}

TEST(KeyringForeach, WalksEveryPairOfTheDecodedCookie)
{
    const auto ring = make_ring({key_now, key_old});
    const std::string cookie = cookie_under(key_old, {{"Sex", "M"}, {"Name", "Hong"}});
    // Mixes in what the walk passes over, a word without = and the two signature pairs, with what
    // it must report: a bad value, one that is too long, and a pair whose = is written %3D and
    // appears only after decoding.
    const std::string text = "flag&" + cookie + "&Bad=00&Long=" + std::string(2048, 'z') +
                             "&QXEXP=99&" + "Sex%3D" + encrypt(key_old, "F") +
                             "&QXMAC=" + std::string(40, '0');
    std::size_t key = 9;
    // A pair that cannot be read does not end the walk; it is reported with its status and an
    // empty value. The second Sex is reported too, where a lookup would stop at the first.
    const std::vector<walked_pair> expected = {
        {"Sex", QXSSO_OK, "M"},       {"Name", QXSSO_OK, "Hong"}, {"Bad", QXSSO_BAD_VALUE, ""},
        {"Long", QXSSO_TOO_LONG, ""}, {"Sex", QXSSO_OK, "F"},
    };
    EXPECT_EQ(walk(ring.get(), text, QXSSO_OK, &key), expected);
    EXPECT_EQ(key, 1u);

    // The callback stops the walk by returning non-zero.
    int calls = 0;
    // The counter returns 1 at its first call, so the second pair is not visited. Stopping early
    // is still a success.
    EXPECT_EQ(qxsso_cookie_foreach(
                  ring.get(), cookie.c_str(),
                  [](void *arg, const char *, size_t, int, const char *, size_t) {
                      return ++*static_cast<int *>(arg);
                  },
                  &calls, nullptr),
              QXSSO_OK);
    EXPECT_EQ(calls, 1);

    // Under no key of a ring of several, nothing is walked.
    EXPECT_TRUE(walk(ring.get(), cookie_under(key_older, six_pairs), QXSSO_BAD_VALUE).empty());
    // A one-key ring walks whatever it is given, as its lookups read it.
    const auto one = make_ring({key_now});
    // "00" is no whole block, yet Age after it is still read. With one key there is no choice of
    // key to fail first.
    EXPECT_EQ(walk(one.get(), "Sex=00&Age=" + encrypt(key_now, "41")),
              (std::vector<walked_pair>{{"Sex", QXSSO_BAD_VALUE, ""}, {"Age", QXSSO_OK, "41"}}));
    EXPECT_TRUE(walk(one.get(), "no pairs&at all", QXSSO_NOT_FOUND).empty());
    EXPECT_TRUE(walk(one.get(), std::string(10240, 'x'), QXSSO_TOO_LONG).empty());
    EXPECT_TRUE(walk(nullptr, cookie, QXSSO_INVALID_ARGUMENT).empty());
}

TEST(KeyringDecode, DecodesAsTheLookupDoes)
{
    struct Case {
        std::string cookie;
        int status;
        std::string text;
    };
    // A + stays a + and does not become a space, so "%2B+d" gives "++d". An escape that is not hex
    // ends the text, as a zero byte does. The last two rows lie on either side of the lookup's
    // limit of 10239.
    const Case cases[] = {
        {"a%3Db%26c=%2B+d", QXSSO_OK, "a=b&c=++d"},
        {"a=1%00b=2", QXSSO_OK, "a=1"}, // the lookup's text ends at a zero byte
        {"%zz", QXSSO_OK, ""},
        {"", QXSSO_OK, ""},
        {std::string(10239, 'x'), QXSSO_OK, std::string(10239, 'x')},
        {std::string(10240, 'x'), QXSSO_TOO_LONG, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cookie.substr(0, 20));
        // Just enough for the longest text, 10239 characters, and its terminator.
        std::vector<char> out(10240, qxtest::sentinel);
        std::size_t len = 0;
        ASSERT_EQ(qxsso_cookie_decode(c.cookie.c_str(), out.data(), out.size(), &len), c.status);
        if (c.status == QXSSO_OK) {
            EXPECT_EQ(std::string(out.data()), c.text);
            EXPECT_EQ(len, c.text.size());
        }
    }
    char small[3];
    std::size_t len = 0;
    // "a%3Db" decodes to "a=b", which needs 4 bytes with its terminator. The size asked for is
    // that of the decoded text, not of the cookie.
    EXPECT_EQ(qxsso_cookie_decode("a%3Db", small, sizeof small, &len), QXSSO_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 4u);
}

// Each text function names every value of its list once and says "unknown"
// just past either end.
TEST(StatusText, NamesEveryValueOnce)
{
    // last is the highest value of a list. When a list grows, its entry has to move along, or the
    // check just past the end meets a real text and fails.
    struct Family {
        const char *(*text)(int);
        int last;
        const char *unknown;
    };
    const Family families[] = {
        {qxsso_status_text, QXSSO_WEAK_KEY, "unknown status"},
        {qxsso_key_file_reason_text, QXSSO_KEY_FILE_NO_MEMORY, "unknown reason"},
        {qxsso_key_strength_text, QXSSO_KEY_SINGLE_DES, "unknown strength"},
        {qxsso_reason_text, QXSSO_REASON_NO_MEMORY, "unknown reason"},
    };
    for (const Family &f : families) {
        std::map<std::string, int> seen;
        for (int v = 0; v <= f.last; ++v) {
            const std::string text = f.text(v);
            EXPECT_NE(text, f.unknown) << v;
            // emplace does not insert a text that is already there, so two values with the same
            // wording are caught.
            EXPECT_TRUE(seen.emplace(text, v).second) << v << " repeats " << text;
        }
        EXPECT_STREQ(f.text(-1), f.unknown);
        EXPECT_STREQ(f.text(f.last + 1), f.unknown);
    }
}

// One ring shared by 16 threads that read cookies of both its keys, make
// cookies and walk them at once.  Run under ThreadSanitizer in CI.
TEST(KeyringThreads, SixteenThreadsShareOneRing)
{
    const auto ring = make_ring({key_now, key_old});
    const std::string cookies[] = {cookie_under(key_now, six_pairs),
                                   cookie_under(key_old, six_pairs)};
    // The threads only count what goes wrong; the one check is made after they have finished.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Threads start at different pairs and change cookie with each step, so lookups
                // under both keys overlap.
                const auto &[name, value] = six_pairs[(t + i) % six_pairs.size()];
                char out[1016];
                std::size_t len = 0;
                if (qxsso_cookie_get(ring.get(), cookies[i % 2].c_str(), name.c_str(), out,
                                     sizeof out, &len) != QXSSO_OK ||
                    value != out)
                    wrong.fetch_add(1);
                const char *n[] = {name.c_str()}, *v[] = {value.c_str()};
                // The longest cookie made here is that of UserID: 7 characters, 32 digits and the
                // terminator, 40 bytes.
                char made[64];
                if (i % 10 == 0 &&
                    (qxsso_cookie_make(ring.get(), n, v, 1, made, sizeof made, &len) != QXSSO_OK ||
                     qxsso_cookie_get(ring.get(), made, name.c_str(), out, sizeof out, &len) !=
                         QXSSO_OK ||
                     value != out))
                    wrong.fetch_add(1);
                // cookies[1] was made under the second key, so the walk must report index 1. 9
                // stands for an index not written. Of each thread's 200 rounds, 20 walk and
                // another 20 make a cookie.
                std::size_t key = 9;
                if (i % 10 == 5 && (qxsso_cookie_foreach(
                                        ring.get(), cookies[1].c_str(),
                                        [](void *, const char *, size_t, int status, const char *,
                                           size_t) { return status; },
                                        nullptr, &key) != QXSSO_OK ||
                                    key != 1))
                    wrong.fetch_add(1);
            }
        });
    // The threads use the ring, the cookies and the counter by reference, so they have to end
    // before these go out of scope.
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
