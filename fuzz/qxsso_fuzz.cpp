// Cookie lookup on attacker-controlled cookies and keys.
//
// Every answer is checked against a small model of the lookup (decode, find,
// decrypt through tdesDecryptString), the caller's buffer is exactly the 1016
// bytes callers are told to provide, and a failed lookup must leave it as it
// was.  A second shape builds a valid pair from the fuzzer's plain value, so
// the successful path is explored as deeply as the failing ones.
//
// Input: flags, key length (16 bit), a length parameter (16 bit), the key,
// then either the cookie (raw shape) or a plain value length (16 bit), the
// plain value and a tail appended after "&" (pair shape).
#include "fuzz_input.h"
#include "main.h"
#include "qxsso.h"

#include <cstdio>
#include <memory>
#include <optional>

namespace {

constexpr char kCookieKey[] = "fuzz-cookie key 24 chars"; // exactly the 24 that count
constexpr std::size_t kOutSize = 1016;
constexpr std::size_t kMaxDecoded = 10239;
constexpr std::size_t kMaxValue = 2047;
constexpr std::size_t kMaxKey = 1022;
constexpr unsigned char kSentinel = 0xA5;

// What "%x" reads from the (up to) two characters after a '%': for every
// pair a, b (b may be the terminator), worked out once by sscanf itself.
struct EscapeTable {
    std::uint8_t value[256][256];
    EscapeTable()
    {
        for (unsigned a = 0; a < 256; ++a)
            for (unsigned b = 0; b < 256; ++b) {
                const char shex[3] = {static_cast<char>(a), static_cast<char>(b), 0};
                unsigned int n = 0;
                std::sscanf(shex, "%x", &n);
                value[a][b] = static_cast<std::uint8_t>(n & 0xFF);
            }
    }
};
const EscapeTable kEscapes;

// URL decoding as the lookup defines it: only '%' is special, the two
// characters after it are always consumed and scanned with "%x".
FUZZ_MODEL std::string url_decode(const std::string &s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t pct = std::min(s.find('%', i), s.size());
        out.append(s, i, pct - i);
        if (pct == s.size())
            break;
        const std::size_t k = std::min<std::size_t>(2, s.size() - pct - 1);
        if (k == 0) {
            out.push_back(0); // a '%' at the end reads no number
        } else {
            const auto a = static_cast<unsigned char>(s[pct + 1]);
            const auto b = k == 2 ? static_cast<unsigned char>(s[pct + 2]) : 0;
            out.push_back(static_cast<char>(kEscapes.value[a][b]));
        }
        i = pct + 1 + k;
    }
    return out;
}

FUZZ_MODEL std::string ascii_lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return s;
}

// The lookup on an unbounded machine, given the cookie as decoded (empty
// only for the empty cookie): nullopt when it answers 0.
FUZZ_MODEL std::optional<std::string> model_lookup(const std::string &decoded,
                                                   const std::string &key)
{
    if (key.empty() || key.size() > kMaxKey)
        return std::nullopt;
    std::string text = c_text(decoded);
    if (text.empty())
        return std::nullopt;
    // The first place where the key and '=' stand, letters of either case.
    std::size_t i = ascii_lower(text).find(ascii_lower(key + "="));
    if (i == std::string::npos)
        return std::nullopt;
    std::size_t start = i + key.size() + 1;
    std::size_t end = text.find('&', start);
    std::string value =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (value.empty() || value.size() > kMaxValue)
        return std::nullopt;
    // A value that holds no whole byte (one digit, a lone separator) is
    // refused, though tdesDecryptString reads it as the empty text: every
    // value the sign-on service makes has at least one block.
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[value.size() / 2 + 1]);
    std::uint32_t n = 0;
    GetHexArray(value.c_str(), bytes.get(), &n);
    if (n == 0)
        return std::nullopt;
    std::unique_ptr<char[]> plain(new char[value.size() / 2 + 1]);
    if (tdesDecryptString(kCookieKey, value.c_str(), plain.get()) != CTR_OK)
        return std::nullopt;
    return std::string(plain.get());
}

// Runs the lookup into a sentinel-filled buffer of exactly kOutSize bytes.
// Returns the answer; checks everything that holds whatever the input.
int checked_lookup(const std::string &cookie, const std::string &key, std::string *value)
{
    unsigned char *out = static_cast<unsigned char *>(std::malloc(kOutSize));
    std::memset(out, kSentinel, kOutSize);
    int found = GetQXCookieValue(cookie.c_str(), key.c_str(), reinterpret_cast<char *>(out));
    FUZZ_CHECK(found == 0 || found == 1);
    if (found == 0) {
        for (std::size_t i = 0; i < kOutSize; ++i)
            FUZZ_CHECK(out[i] == kSentinel);
    } else {
        const void *nul = std::memchr(out, 0, kOutSize);
        FUZZ_CHECK(nul != nullptr);
        *value = std::string(reinterpret_cast<char *>(out));
        FUZZ_CHECK(value->size() <= kOutSize - 1);
    }
    std::free(out);

    // The model is exact while the decoded cookie fits; beyond that a refusal
    // is as sound as an answer, but no other answer is.
    std::string decoded = url_decode(cookie);
    std::optional<std::string> expected = model_lookup(decoded, key);
    bool fits = decoded.size() <= kMaxDecoded;
    if (found == 1) {
        FUZZ_CHECK(expected.has_value());
        FUZZ_CHECK(*value == *expected);
    } else {
        FUZZ_CHECK(!expected.has_value() || !fits);
    }
    return found;
}

// Every byte as "%" and two hex digits.
FUZZ_MODEL std::string escape_all(const std::string &s)
{
    static const char digits[] = "0123456789abcdef";
    std::string e;
    e.reserve(3 * s.size());
    for (unsigned char c : s) {
        e.push_back('%');
        e.push_back(digits[c >> 4]);
        e.push_back(digits[c & 15]);
    }
    return e;
}

// A valid pair for the plain value, made the way the sign-on service makes it.
std::string encrypted_value(const std::string &plain)
{
    std::unique_ptr<char[]> hex(new char[16 * (plain.size() / 8 + 1) + 1]);
    FUZZ_CHECK(tdesEncryptString(kCookieKey, plain.c_str(), hex.get()) == CTR_OK);
    return std::string(hex.get());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    SetQXCookieKey(kCookieKey);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    std::uint8_t flags = in.byte();
    std::size_t key_len = in.u16() % 1100; // past the 1022 that fit
    std::uint32_t param = in.u16();
    std::string key = c_text(in.take(key_len));
    std::string value;

    if ((flags & 1) == 0) {
        std::string cookie = c_text(in.rest());
        // Stretch the cookie around the 10239 characters that fit once decoded.
        if ((flags & 2) != 0 && !cookie.empty()) {
            std::size_t target = 10140 + param % 200;
            std::string piece = cookie;
            while (cookie.size() < target)
                cookie += piece;
            cookie.resize(target);
        }
        checked_lookup(cookie, key, &value);
        return 0;
    }

    std::size_t plain_len = in.u16() % 1100; // past the 1015 that fit
    std::string plain = c_text(in.take(plain_len));
    std::string tail = c_text(in.rest());
    std::string filler = (flags & 2) != 0 ? std::string(param % 10400, 'x') + "&" : "";
    std::string cookie = filler + key + "=" + encrypted_value(plain) + "&" + tail;
    int found = checked_lookup(cookie, key, &value);

    // Nothing in the filler holds an '=', so the pair's own key is the first
    // match; a key without '%' survives decoding unchanged.
    bool must_find = !key.empty() && key.size() <= kMaxKey && key.find('%') == std::string::npos &&
                     plain.size() <= 1015 && cookie.size() <= kMaxDecoded;
    if (must_find) {
        FUZZ_CHECK(found == 1);
        FUZZ_CHECK(value == plain);
    }
    // The same cookie, every byte escaped as a browser may send it, reads the
    // same: the limit is on the decoded text, not on what arrives.
    if (must_find && (flags & 4) != 0) {
        std::string again;
        FUZZ_CHECK(checked_lookup(escape_all(cookie), key, &again) == 1);
        FUZZ_CHECK(again == plain);
    }
    return 0;
}
