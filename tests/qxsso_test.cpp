// Cookie lookup: decoding, search, decryption, the cookie key string, the
// buffer limits and concurrent use.
#include "des3.h"
#include "main.h"
#include "qxsso.h"

#include "internal/url_escape.h"

#include "cookie_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using qxtest::encrypt;
using qxtest::escape_all;
using qxtest::join_pairs;

const std::string test_key = "unit-test cookie key 24+ignored tail";
const std::string other_key = "some other key string";

const std::map<std::string, std::string> plain = {
    {"Certificate", "C-77"}, {"Sex", "M"},  {"Name", "Hong Gil-dong"},
    {"UniID", "U000123456"}, {"Age", "41"}, {"UserID", "gildong.hong"},
    {"Empty", ""},
};

// Expands "{Name}" to the value of Name under test_key; a prefix picks a
// variant: other: (under other_key), plus:, blank:, esc2B:, esc252B: (digit
// pairs joined by "+", " ", "%2B", "%252B"), cut24: (the first 24 digits).
std::string expand(const std::string &pattern)
{
    std::string out;
    for (std::size_t i = 0; i < pattern.size();) {
        if (pattern[i] != '{') {
            out += pattern[i++];
            continue;
        }
        const std::size_t close = pattern.find('}', i);
        std::string field = pattern.substr(i + 1, close - i - 1);
        i = close + 1;
        std::string variant;
        if (const auto colon = field.find(':'); colon != std::string::npos) {
            variant = field.substr(0, colon);
            field = field.substr(colon + 1);
        }
        const std::string hex = encrypt(variant == "other" ? other_key : test_key, plain.at(field));
        if (variant == "plus")
            out += join_pairs(hex, "+");
        else if (variant == "blank")
            out += join_pairs(hex, " ");
        else if (variant == "esc2B")
            out += join_pairs(hex, "%2B");
        else if (variant == "esc252B")
            out += join_pairs(hex, "%252B");
        else if (variant == "cut24")
            out += hex.substr(0, 24);
        else
            out += hex;
    }
    return out;
}

// The caller's buffer: the 1016 bytes callers are told to provide and a
// guard beyond them, all sentinel-filled.
struct OutBuffer {
    static constexpr std::size_t size = 1016 + 64;
    char bytes[size];
    OutBuffer() { std::memset(bytes, 0x5a, size); }
    bool untouched() const
    {
        for (char b : bytes)
            if (b != 0x5a)
                return false;
        return true;
    }
    // The value, its terminator, and nothing written after them.
    bool holds(const std::string &value) const
    {
        if (std::memcmp(bytes, value.c_str(), value.size() + 1) != 0)
            return false;
        for (std::size_t i = value.size() + 1; i < size; ++i)
            if (bytes[i] != 0x5a)
                return false;
        return true;
    }
};

class CookieLookup : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SetQXCookieKey(test_key.c_str()), 1); }
    void TearDown() override { SetQXCookieKey(nullptr); }

    // Looks up and checks the whole buffer: value on success, untouched on failure.
    static void expect_lookup(const char *cookie, const char *key, const char *value)
    {
        OutBuffer out;
        const int found = GetQXCookieValue(cookie, key, out.bytes);
        if (value == nullptr) {
            EXPECT_EQ(found, 0);
            EXPECT_TRUE(out.untouched());
        } else {
            EXPECT_EQ(found, 1);
            EXPECT_TRUE(out.holds(value)) << "got [" << std::string(out.bytes, 0, 64) << "]";
        }
    }
};

const char *const six_pairs = "Certificate={Certificate}&Sex={Sex}&Name={Name}&UniID={UniID}"
                              "&Age={Age}&UserID={UserID}";

TEST_F(CookieLookup, EdgeCases)
{
    struct Case {
        const char *what;
        const char *cookie; // expanded; nullptr passes a null pointer
        const char *key;
        const char *value; // nullptr: the lookup fails
        bool escape = false;
    };
    const Case cases[] = {
        {"null cookie", nullptr, "Sex", nullptr},
        {"null key", six_pairs, nullptr, nullptr},
        {"empty cookie", "", "Sex", nullptr},
        {"empty key", six_pairs, "", nullptr},
        {"first pair", six_pairs, "Certificate", "C-77"},
        {"middle pair", six_pairs, "Name", "Hong Gil-dong"},
        {"last pair, no & after it", six_pairs, "UserID", "gildong.hong"},
        {"key not in cookie", six_pairs, "IDState", nullptr},
        {"lower-case key", six_pairs, "sex", "M"},
        {"upper-case key", six_pairs, "USERID", "gildong.hong"},
        {"ID matches the tail of UniID first", six_pairs, "ID", "U000123456"},
        {"ID with UserID first", "UserID={UserID}&UniID={UniID}", "ID", "gildong.hong"},
        {"two pairs with one key: the first counts", "Sex={Sex}&Sex={Age}", "Sex", "M"},
        {"a blank before = is part of the key", "Sex ={Sex}&Age={Age}", "Sex", nullptr},
        {"which the key may contain", "Sex ={Sex}&Age={Age}", "Sex ", "M"},
        {"a value runs to the & (blank kept)", "Sex={Sex} &Age={Age}", "Sex", nullptr},
        {"empty value", "Certificate={Certificate}&Sex=&Name={Name}", "Sex", nullptr},
        {"empty value at the end", "Certificate={Certificate}&Sex=", "Sex", nullptr},
        {"12 bytes of value", "Name={cut24:Name}", "Name", nullptr},
        {"odd digit count", "Sex={Sex}0", "Sex", "M"},
        {"not hex", "Sex=zzzzzzzzzzzzzzzz", "Sex", nullptr},
        {"value under another key string", "Name={other:Name}&Sex={Sex}", "Name", nullptr},
        {"empty plain value", "Nick={Empty}&Sex={Sex}", "Nick", ""},
        {"%00 at the start", "%00Sex={Sex}", "Sex", nullptr},
        {"%zz at the start", "%zzSex={Sex}", "Sex", nullptr},
        {"% alone", "%", "Sex", nullptr},
        {"%00 after the first pair: first still found", "Sex={Sex}%00&Age={Age}", "Sex", "M"},
        {"%00 after the first pair: later lost", "Sex={Sex}%00&Age={Age}", "Age", nullptr},
        {"%zz after the first pair: first still found", "Sex={Sex}&%zzAge={Age}", "Sex", "M"},
        {"%zz after the first pair: later lost", "Sex={Sex}&%zzAge={Age}", "Age", nullptr},
        {"%26 joins pairs", "Sex={Sex}%26Age={Age}", "Age", "41"},
        {"%26 ends a value", "Sex={Sex}%26Age={Age}", "Sex", "M"},
        {"%3D ends a key", "Sex%3D{Sex}&Age%3d{Age}", "Age", "41"},
        {"%53 is a key letter", "%53ex={Sex}", "Sex", "M"},
        {"escape consumes two characters", "%5Sex={Sex}", "Sex", nullptr},
        {"+-separated value", "Sex={plus:Sex}&Name={plus:Name}", "Name", "Hong Gil-dong"},
        {"blank-separated value", "Sex={blank:Sex}", "Sex", "M"},
        {"%2B-separated value (decoded to +)", "Name={esc2B:Name}", "Name", "Hong Gil-dong"},
        {"%252B-separated value (read as %2B)", "Name={esc252B:Name}", "Name", "Hong Gil-dong"},
        {"fully escaped cookie", six_pairs, "UniID", "U000123456", true},
        {"fully escaped cookie, last pair", six_pairs, "UserID", "gildong.hong", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string cookie;
        if (c.cookie != nullptr) {
            cookie = expand(c.cookie);
            if (c.escape)
                cookie = escape_all(cookie);
        }
        expect_lookup(c.cookie != nullptr ? cookie.c_str() : nullptr, c.key, c.value);
    }
}

TEST_F(CookieLookup, NullOutputBufferIsRefused)
{
    const std::string cookie = expand(six_pairs);
    EXPECT_EQ(GetQXCookieValue(cookie.c_str(), "Sex", nullptr), 0);
}

// Every escape reads its two characters as "%x" does: compared with the C
// library on all inputs of one and two characters.
TEST(UrlEscape, EqualsScanfHex)
{
    for (int a = 1; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            const char text[3] = {static_cast<char>(a), static_cast<char>(b), '\0'};
            const std::size_t n = b == 0 ? 1 : 2;
            unsigned int scanned = 0;
            std::sscanf(text, "%x", &scanned);
            ASSERT_EQ(qxsso::detail::escape_value(text, n), static_cast<std::uint8_t>(scanned))
                << "escape %" << text;
        }
    }
}

TEST_F(CookieLookup, EscapesDecodeAsScanned)
{
    // "%x" semantics seen through a lookup: each escape writes one byte of
    // the key or the value.
    struct Case {
        const char *cookie;
        const char *key;
        const char *value;
    };
    const Case cases[] = {
        {"%53ex={Sex}", "Sex", "M"}, // %53 is S
        {"S%65x={Sex}", "Sex", "M"}, // %65 is e
        {"% 53ex={Sex}",
         "\x05"
         "3ex",
         "M"}, // " 5" gives 5, the 3 is plain text
        {"%+53ex={Sex}",
         "\x05"
         "3ex",
         "M"}, // so does "+5"
        {"%-1ex={Sex}",
         "\xff"
         "ex",
         "M"}, // "-1" gives 0xff
        {"%5Sex={Sex}",
         "\x05"
         "ex",
         "M"},                               // "5S" gives 5: two characters go
        {"Sex=%61%39{Sex}", "Sex", nullptr}, // value now 18 digits, 9 bytes
        {"Sex={Sex}%4", "Sex", "M"},         // %4 at the end: one byte, an odd digit
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cookie);
        const std::string cookie = expand(c.cookie);
        expect_lookup(cookie.c_str(), c.key, c.value);
    }
}

TEST_F(CookieLookup, DecodedCookieOf10239CharactersFitsAnd10240DoesNot)
{
    const std::string pair = expand("&Sex={Sex}");
    const std::string fits = std::string(10239 - pair.size(), 'x') + pair;
    ASSERT_EQ(fits.size(), 10239u);
    expect_lookup(fits.c_str(), "Sex", "M");
    const std::string over = "x" + fits;
    expect_lookup(over.c_str(), "Sex", nullptr);

    // The decoded length decides, not the length received.
    std::string escaped = fits;
    escaped.replace(0, 100, escape_all(std::string(100, 'x')));
    ASSERT_GT(escaped.size(), 10239u);
    expect_lookup(escaped.c_str(), "Sex", "M");
    const std::string escaped_over = "%78" + escaped;
    expect_lookup(escaped_over.c_str(), "Sex", nullptr);

    // Far over the limit, with the pair the lookup would find at the start.
    const std::string huge = pair.substr(1) + "&" + std::string(100000, 'x');
    expect_lookup(huge.c_str(), "Sex", nullptr);
}

TEST_F(CookieLookup, ValueOf2047CharactersFitsAnd2048DoesNot)
{
    // 416 bytes of ciphertext (a plain value of 410 characters) written in
    // the separated form: 416 digit pairs, 15 "+" and 400 "%2B" separators
    // make 2047 characters, which the hex reader normalises to whole pairs.
    const std::string text(410, 'p');
    const std::string hex = encrypt(test_key, text);
    ASSERT_EQ(hex.size(), 832u);
    std::string value;
    for (std::size_t i = 0; i < 416; ++i) {
        if (i > 0)
            value += i <= 400 ? "%2B" : "+";
        value += hex.substr(2 * i, 2);
    }
    ASSERT_EQ(value.size(), 2047u);
    // In the cookie "%2B" is written "%252B" so that decoding leaves it.
    auto cookie_of = [](const std::string &v) {
        std::string c = "Long=";
        for (char ch : v)
            c += ch == '%' ? std::string("%25") : std::string(1, ch);
        return c + "&Sex=0";
    };
    const std::string fits = cookie_of(value);
    expect_lookup(fits.c_str(), "Long", text.c_str());
    // A trailing digit after the last pair is ignored by the hex reader, so
    // only the length refuses this one.
    const std::string over = cookie_of(value + "0");
    expect_lookup(over.c_str(), "Long", nullptr);
}

TEST_F(CookieLookup, KeyOf1022CharactersFitsAnd1023DoesNot)
{
    const std::string value = expand("={Sex}");
    const std::string key1022(1022, 'k');
    const std::string fits = "a=b&" + key1022 + value;
    expect_lookup(fits.c_str(), key1022.c_str(), "M");

    const std::string key1023(1023, 'k');
    const std::string over = "a=b&" + key1023 + value;
    expect_lookup(over.c_str(), key1023.c_str(), nullptr);
}

TEST_F(CookieLookup, NoKeySet)
{
    const std::string cookie = expand(six_pairs);
    EXPECT_EQ(SetQXCookieKey(nullptr), 0);
    expect_lookup(cookie.c_str(), "Sex", nullptr);
    // Cleared is not the same as the empty key string.
    const std::string under_empty = "Sex=" + encrypt("", "M");
    expect_lookup(under_empty.c_str(), "Sex", nullptr);
    // The empty key string is refused: no key is set.
    EXPECT_EQ(SetQXCookieKey(""), 0);
    expect_lookup(under_empty.c_str(), "Sex", nullptr);
}

// Key strings that cannot work are refused and leave the key in place: the
// empty one (all keys eight blanks) and weak ones (no lookup could succeed).
TEST_F(CookieLookup, UnusableKeyStringsLeaveTheKeyInPlace)
{
    const std::string cookie = expand(six_pairs);
    const char *const refused[] = {
        "",
        "\x01\x01\x01\x01\x01\x01\x01\x01"
        "abcdefghijklmnop", // weak K1
        "abcdefgh"
        "\x1f\x1f\x1f\x1f\x0e\x0e\x0e\x0e"
        "ijklmnop", // weak K2
        "abcdefghijklmnop"
        "\xfe\x01\xfe\x01\xfe\x01\xfe\x01", // semi-weak K3
    };
    for (const char *k : refused) {
        SCOPED_TRACE(std::strlen(k));
        EXPECT_EQ(SetQXCookieKey(k), 0);
        expect_lookup(cookie.c_str(), "Sex", "M");
    }
    // Short key strings stay accepted (peers use them).
    for (const std::string k : {"k", "sixteen-chars-ok"}) {
        SCOPED_TRACE(k);
        const std::string under = "Sex=" + encrypt(k, "F");
        ASSERT_EQ(SetQXCookieKey(k.c_str()), 1);
        expect_lookup(under.c_str(), "Sex", "F");
    }
}

// A value that yields no whole byte is no value: every real one, even of the
// empty text, has 16 digits.
TEST_F(CookieLookup, ValueOfNoWholeByteIsNotFound)
{
    for (const char *cookie : {"Sex=0", "Sex=+", "Sex= ", "Sex=0&Age=1", "Sex=%2"}) {
        SCOPED_TRACE(cookie);
        expect_lookup(cookie, "Sex", nullptr);
    }
}

TEST_F(CookieLookup, KeyChangedBetweenLookups)
{
    const std::string cookie = expand(six_pairs);
    const std::string under_other = "Sex=" + encrypt(other_key, "F");
    expect_lookup(cookie.c_str(), "Sex", "M");
    expect_lookup(under_other.c_str(), "Sex", nullptr);

    ASSERT_EQ(SetQXCookieKey(other_key.c_str()), 1);
    expect_lookup(cookie.c_str(), "Sex", nullptr);
    expect_lookup(under_other.c_str(), "Sex", "F");

    ASSERT_EQ(SetQXCookieKey(test_key.c_str()), 1);
    expect_lookup(cookie.c_str(), "Sex", "M");
}

TEST_F(CookieLookup, OnlyTheFirst24CharactersCount)
{
    const std::string cookie = expand(six_pairs);
    const std::string head = test_key.substr(0, 24);
    for (const std::string &k : {head, head + "x", head + std::string(1000, 'y')}) {
        SCOPED_TRACE(k.size());
        ASSERT_EQ(SetQXCookieKey(k.c_str()), 1);
        expect_lookup(cookie.c_str(), "Name", "Hong Gil-dong");
    }
    // The 24th character does count (bit 0 of each key byte is DES parity,
    // which the cipher ignores, so change another bit).
    std::string changed = head;
    changed[23] ^= 2;
    ASSERT_EQ(SetQXCookieKey(changed.c_str()), 1);
    expect_lookup(cookie.c_str(), "Name", nullptr);
}

TEST_F(CookieLookup, KeepsItsOwnCopyOfTheKeyString)
{
    const std::string cookie = expand(six_pairs);
    std::vector<char> caller(test_key.begin(), test_key.end());
    caller.push_back('\0');
    ASSERT_EQ(SetQXCookieKey(caller.data()), 1);
    std::memset(caller.data(), 'z', caller.size() - 1);
    caller.clear();
    caller.shrink_to_fit();
    expect_lookup(cookie.c_str(), "Age", "41");
}

// Runs set(i) for i = 0, 1, 2 ... on one thread while 16 threads each make
// lookups(t, i) for i below count; returns how many lookups answered false.
template <typename Set, typename Lookup>
int wrong_lookups_while_setting(Set set, Lookup lookup, int count)
{
    constexpr int threads = 16;
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread setter([&] {
        for (unsigned i = 0; !done.load(std::memory_order_relaxed); ++i)
            set(i);
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < threads; ++t)
        readers.emplace_back([&, t] {
            for (int i = 0; i < count; ++i)
                if (!lookup(t, i))
                    wrong.fetch_add(1);
        });
    for (auto &r : readers)
        r.join();
    done = true;
    setter.join();
    return wrong.load();
}

// Lookups from many threads, each with its own buffer, while another thread
// keeps setting the same key (from changing text whose first 24 characters
// agree).  Run under ThreadSanitizer in CI.
TEST_F(CookieLookup, ConcurrentLookupsWhileTheKeyIsSet)
{
    const std::string cookie = expand(six_pairs);
    std::string k = test_key;
    const auto set = [&](unsigned i) {
        k[30] = static_cast<char>('a' + i % 26); // beyond the 24 that count
        SetQXCookieKey(k.c_str());
    };
    const auto lookup = [&](int t, int i) {
        const char *keys[] = {"Name", "UserID", "Sex", "Age"};
        const char *key = keys[(t + i) % 4];
        char out[1016];
        std::memset(out, 0x5a, sizeof out);
        return GetQXCookieValue(cookie.c_str(), key, out) == 1 && plain.at(key) == out;
    };
    EXPECT_EQ(wrong_lookups_while_setting(set, lookup, 500), 0);
}

// What a lookup of one value gives under one key string: the plain text, or
// nothing when it does not decrypt.
std::optional<std::string> decrypted_under(const std::string &key, const std::string &hex)
{
    std::vector<char> out(hex.size() + 32, '\0');
    if (tdesDecryptString(key.c_str(), hex.c_str(), out.data()) != CTR_OK)
        return std::nullopt;
    return std::string(out.data());
}

// A two-block value whose padding is valid under both key strings, so that
// it decrypts under each to a different text: the last byte of the second
// block decrypted is the same under both for about one block in 256, and the
// first block then sets the pad byte to 1 under both.
std::string value_valid_under_both(const std::string &a, const std::string &b)
{
    DES3_ALG_INFO ka{}, kb{};
    std::uint8_t key[24], iv[24];
    std::uint32_t key_len = 0, iv_len = 0;
    GetKeyIV(a.c_str(), key, &key_len, iv, &iv_len);
    EXPECT_EQ(DES3_KeySchedule(key, key_len, &ka), CTR_OK);
    GetKeyIV(b.c_str(), key, &key_len, iv, &iv_len);
    EXPECT_EQ(DES3_KeySchedule(key, key_len, &kb), CTR_OK);
    for (std::uint32_t counter = 0;; ++counter) {
        std::uint8_t c[16] = {'f', 'i', 'r', 's', 't', 'b', 'l', 'k'};
        std::memcpy(c + 8, &counter, sizeof counter);
        std::uint8_t da[8], db[8];
        std::memcpy(da, c + 8, 8);
        std::memcpy(db, c + 8, 8);
        DES3_Decrypt(ka.RoundKey, da);
        DES3_Decrypt(kb.RoundKey, db);
        if (da[7] != db[7])
            continue;
        c[7] = static_cast<std::uint8_t>(da[7] ^ 1);
        char hex[33];
        GetHexFromByte(c, sizeof c, hex);
        return hex;
    }
}

// Lookups from many threads while another thread keeps switching between two
// key strings that differ in each of their three DES keys.  Every result must
// be what exactly one of the two keys gives: a lookup that mixed the two, or
// used a key half written, would give a third answer.  Run under
// ThreadSanitizer in CI.
TEST_F(CookieLookup, ConcurrentLookupsWhileTheKeySwitches)
{
    const std::string key_a = "alpha-01"
                              "alpha-02"
                              "alpha-03";
    const std::string key_b = "bravo-01"
                              "bravo-02"
                              "bravo-03";
    const std::map<std::string, std::string> values = {
        {"Both", value_valid_under_both(key_a, key_b)},
        {"Name", encrypt(key_a, "value under alpha")},
        {"Nick", encrypt(key_b, "value under bravo")},
    };
    std::string cookie;
    std::map<std::string, std::optional<std::string>> under_a, under_b;
    for (const auto &[name, hex] : values) {
        cookie += (cookie.empty() ? "" : "&") + name + "=" + hex;
        under_a[name] = decrypted_under(key_a, hex);
        under_b[name] = decrypted_under(key_b, hex);
        ASSERT_NE(under_a[name], under_b[name]) << name;
    }
    ASSERT_TRUE(under_a["Both"] && under_b["Both"]);
    ASSERT_EQ(SetQXCookieKey(key_a.c_str()), 1);

    const auto set = [&](unsigned i) { SetQXCookieKey((i % 2 == 0 ? key_a : key_b).c_str()); };
    const auto lookup = [&](int t, int i) {
        const char *names[] = {"Both", "Name", "Nick"};
        const char *name = names[(t + i) % 3];
        char out[1016];
        std::memset(out, 0x5a, sizeof out);
        std::optional<std::string> got;
        if (GetQXCookieValue(cookie.c_str(), name, out) == 1)
            got = out;
        return (got == under_a.at(name)) + (got == under_b.at(name)) == 1;
    };
    EXPECT_EQ(wrong_lookups_while_setting(set, lookup, 400), 0);
}

// The search for the key's first character at every offset from the start
// and through a text longer than eight characters, after near misses: the
// other case of the letter, the bytes one bit away from it, and a non-letter
// key whose character differs from a near miss in bit 5 only.
TEST_F(CookieLookup, KeyFoundAfterNearMissesAtEveryOffset)
{
    struct Case {
        const char *filler;
        const char *pair;
        const char *key;
        bool found;
    };
    const Case cases[] = {
        {"x", "Sex={Sex}", "sex", true},
        {"S", "sEx={Sex}", "Sex", true},
        {"\xd3", "Sex={Sex}", "Sex", true},
        {"3", "Sex={Sex}", "Sex", true},
        {"s", "Sex={Sex}", "Sex", true},
        {"Se", "Sex={Sex}", "SEX", true},
        {"x",
         "\x7f"
         "ex={Sex}",
         "_ex", false},
        {"\x7f", "_ex={Sex}", "_ex", true},
        {"@", "`ex={Sex}", "@ex", false},
        {"`", "@ex={Sex}", "@ex", true},
    };
    for (const Case &c : cases)
        for (std::size_t k = 0; k <= 40; ++k) {
            std::string filler;
            while (filler.size() < k)
                filler += c.filler;
            filler.resize(k);
            const std::string cookie = filler + expand(c.pair);
            SCOPED_TRACE(testing::Message() << c.key << " after " << k << " of " << c.filler);
            expect_lookup(cookie.c_str(), c.key, c.found ? "M" : nullptr);
        }
}

} // namespace
