// Hex and text helpers on arbitrary text, each against a plain std::string
// model, with every caller's buffer exactly as large as the header asks
// (GetHexArray: strlen / 2 bytes), so that one byte too many shows.
//
// Input: cFind, cReplace, length of sFind, length of sReplace, sFind,
// sReplace, then the text.
#include "fuzz_input.h"
#include "main.h"

#include <cstdio>
#include <optional>
#include <vector>

namespace {

FUZZ_MODEL std::string replace_all(const std::string &s, const std::string &find,
                                   const std::string &rep)
{
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit; (hit = s.find(find, at)) != std::string::npos; at = hit + find.size())
        out += s.substr(at, hit - at) + rep;
    return out + s.substr(at);
}

// One digit pair read as "%X" reads it; no number gives 0.
FUZZ_MODEL std::uint8_t pair_value(char a, char b)
{
    char pair[3] = {a, b, 0};
    unsigned int v = 0;
    if (std::sscanf(pair, "%X", &v) != 1)
        v = 0;
    return static_cast<std::uint8_t>(v);
}

FUZZ_MODEL std::vector<std::uint8_t> model_hex_array(const std::string &text)
{
    std::string norm = replace_all(replace_all(text, " ", "+"), "%2B", "+");
    bool separated = norm.find('+') != std::string::npos;
    std::size_t step = separated ? 3 : 2;
    std::size_t count = separated ? (norm.size() + 1) / 3 : norm.size() / 2;
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(pair_value(norm[step * i], norm[step * i + 1]));
    return out;
}

FUZZ_MODEL bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

FUZZ_MODEL int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The low 8 bits of the number at the start of the text, or nothing when the
// number has more than 8 significant digits: it then no longer fits the
// 32 bits that "%X" converts into, and its value is not defined.
FUZZ_MODEL std::optional<std::uint8_t> model_byte_from_hex(const std::string &s)
{
    std::size_t i = 0;
    while (i < s.size() && is_space(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    if (i + 2 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') &&
        hex_digit(s[i + 2]) >= 0)
        i += 2;
    std::uint32_t value = 0;
    std::size_t significant = 0, digits = 0;
    for (; i < s.size() && hex_digit(s[i]) >= 0; ++i, ++digits) {
        value = value * 16 + static_cast<std::uint32_t>(hex_digit(s[i]));
        if (value != 0)
            ++significant;
    }
    if (digits == 0)
        return std::uint8_t{0};
    if (significant > 8)
        return std::nullopt;
    return static_cast<std::uint8_t>(negative ? 0u - value : value);
}

void check_hex_array(const std::string &text)
{
    std::size_t room = text.size() / 2;
    auto *bytes = static_cast<std::uint8_t *>(std::malloc(room));
    std::uint32_t n = 0xDEADBEEF;
    GetHexArray(text.c_str(), bytes, &n);
    std::vector<std::uint8_t> expected = model_hex_array(text);
    FUZZ_CHECK(n == expected.size());
    FUZZ_CHECK(n <= room);
    FUZZ_CHECK(n == 0 || std::memcmp(bytes, expected.data(), n) == 0);
    std::free(bytes);
}

void check_hex_from_byte(const std::string &raw)
{
    static const char digits[] = "0123456789abcdef";
    auto n = static_cast<std::uint32_t>(raw.size());
    char *hex = static_cast<char *>(std::malloc(2 * raw.size() + 1));
    hex[2 * raw.size()] = 'Z';
    GetHexFromByte(reinterpret_cast<const std::uint8_t *>(raw.data()), n, hex);
    if (n == 0) {
        FUZZ_CHECK(hex[0] == 'Z'); // nothing at all is written
    } else {
        std::string expected;
        for (unsigned char c : raw) {
            expected.push_back(digits[c >> 4]);
            expected.push_back(digits[c & 15]);
        }
        FUZZ_CHECK(std::string(hex) == expected);
        // And back again: the bytes come out as they went in.
        std::vector<std::uint8_t> back(raw.size());
        std::uint32_t m = 0;
        GetHexArray(hex, back.data(), &m);
        FUZZ_CHECK(m == n);
        FUZZ_CHECK(std::memcmp(back.data(), raw.data(), n) == 0);
    }
    std::free(hex);
}

void check_replace1(const std::string &text, char find, char rep)
{
    char *got = Replace1(text.c_str(), find, rep);
    FUZZ_CHECK(got != nullptr);
    std::string expected = text;
    for (char &c : expected)
        if (c == find)
            c = rep;
    // The result has the length of the original even if rep is a zero byte.
    FUZZ_CHECK(std::memcmp(got, expected.data(), expected.size()) == 0);
    FUZZ_CHECK(got[expected.size()] == '\0');
    std::free(got);
}

void check_replace2(const std::string &text, const std::string &find, const std::string &rep)
{
    char *got = Replace2(text.c_str(), find.c_str(), rep.c_str());
    FUZZ_CHECK(got != nullptr);
    // An empty sFind has no defined result; this library returns a copy.
    std::string expected = find.empty() ? text : replace_all(text, find, rep);
    FUZZ_CHECK(std::string(got) == expected);
    std::free(got);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    char find_char = static_cast<char>(in.byte());
    char rep_char = static_cast<char>(in.byte());
    std::size_t find_len = in.byte() % 8;
    std::size_t rep_len = in.byte() % 8;
    std::string find = c_text(in.take(find_len));
    std::string rep = c_text(in.take(rep_len));
    std::string raw = in.rest();
    std::string text = c_text(raw);

    check_hex_array(text);
    check_hex_from_byte(raw);
    check_replace1(text, find_char, rep_char);
    check_replace2(text, find, rep);

    std::optional<std::uint8_t> expected = model_byte_from_hex(text);
    std::uint8_t got = GetByteFromHex(text.c_str());
    if (expected.has_value())
        FUZZ_CHECK(got == *expected);
    return 0;
}
