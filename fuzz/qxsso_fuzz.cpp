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

// URL decoding as the lookup defines it: only '%' is special, the two
// characters after it are always consumed and scanned with "%x".
std::string url_decode(const std::string &s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        char shex[3] = {0, 0, 0};
        std::size_t k = 0;
        while (k < 2 && i + 1 + k < s.size()) {
            shex[k] = s[i + 1 + k];
            ++k;
        }
        i += k;
        unsigned int n = 0;
        if (k > 0)
            std::sscanf(shex, "%x", &n);
        out.push_back(static_cast<char>(n & 0xFF));
    }
    return out;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The lookup on an unbounded machine: nullopt when it answers 0.
std::optional<std::string> model_lookup(const std::string &cookie, const std::string &key)
{
    if (cookie.empty() || key.empty() || key.size() > kMaxKey)
        return std::nullopt;
    std::string text = c_text(url_decode(cookie));
    if (text.empty())
        return std::nullopt;
    std::string pattern = key + "=";
    for (std::size_t i = 0; i + pattern.size() <= text.size(); ++i) {
        bool match = true;
        for (std::size_t j = 0; j < pattern.size() && match; ++j)
            match = ascii_lower(text[i + j]) == ascii_lower(pattern[j]);
        if (!match)
            continue;
        std::size_t start = i + pattern.size();
        std::size_t end = text.find('&', start);
        std::string value =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (value.empty() || value.size() > kMaxValue)
            return std::nullopt;
        // A value that yields no whole byte is no value.
        std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[value.size() / 2 + 1]);
        std::uint32_t nbytes = 0;
        GetHexArray(value.c_str(), bytes.get(), &nbytes);
        if (nbytes == 0)
            return std::nullopt;
        std::unique_ptr<char[]> plain(new char[value.size() / 2 + 1]);
        if (tdesDecryptString(kCookieKey, value.c_str(), plain.get()) != CTR_OK)
            return std::nullopt;
        return std::string(plain.get());
    }
    return std::nullopt;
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
    std::optional<std::string> expected = model_lookup(cookie, key);
    bool fits = url_decode(cookie).size() <= kMaxDecoded;
    if (found == 1) {
        FUZZ_CHECK(expected.has_value());
        FUZZ_CHECK(*value == *expected);
    } else {
        FUZZ_CHECK(!expected.has_value() || !fits);
    }
    return found;
}

std::string to_hex(const std::string &s)
{
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h.push_back(digits[c >> 4]);
        h.push_back(digits[c & 15]);
    }
    return h;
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
        std::string escaped;
        for (char c : cookie)
            escaped += "%" + to_hex(std::string(1, c));
        std::string again;
        FUZZ_CHECK(checked_lookup(escaped, key, &again) == 1);
        FUZZ_CHECK(again == plain);
    }
    return 0;
}
