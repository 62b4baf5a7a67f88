// Hex text in both reading forms, and the text helpers it rests on.
#include "main.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "internal/hex.h"
#include "test_support.h"

namespace {

struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

TEST(GetHexFromByte, WritesLowercasePairsAndOneTerminator)
{
    const std::uint8_t bytes[] = {0x00, 0x7F, 0x80, 0xFF, 0x0A, 0xAB};
    char out[16];
    std::memset(out, '#', sizeof out);
    GetHexFromByte(bytes, sizeof bytes, out);
    EXPECT_STREQ(out, "007f80ff0aab");
    EXPECT_EQ(out[13], '#'); // nothing past the terminator
}

TEST(GetHexFromByte, WritesNothingForNoBytes)
{
    const std::uint8_t bytes[] = {0x12};
    char out[4] = {'#', '#', '#', '#'};
    GetHexFromByte(bytes, 0, out);
    EXPECT_EQ(std::string(out, 4), "####");
}

// Both forms, as one table for the whole-text and the in-place readers.
const struct HexCase {
    const char *text;
    const char *bytes; // as hex
} hex_cases[] = {
    {"01ab", "01ab"},
    {"01AB", "01ab"},
    {"01ab5", "01ab"}, // a lone last digit is ignored
    {"", ""},
    {"5", ""},
    {"0a00ff", "0a00ff"},
    {"01 ab", "01ab"},
    {"01+ab", "01ab"},
    {"01%2Bab", "01ab"},
    {"01 ab+cd%2Bef", "01abcdef"}, // separators may be mixed
    {"01+ab+", "01ab"},            // a trailing separator adds nothing
    {"01+ab+c", "01ab"},           // nor does an incomplete last pair
    {"+", ""},                     // a single plus sign: separated form, no pair
    {"01%2bab", "0100ba"},         // lowercase %2b is no separator: pairs 01, %2, ba
    {"0102+ab", "0102"},           // one "+" makes it separated: pairs 01 and 2+
};

TEST(GetHexArray, ReadsBothForms)
{
    for (const auto &c : hex_cases) {
        SCOPED_TRACE(c.text);
        std::uint8_t out[32];
        std::memset(out, 0xEE, sizeof out);
        std::uint32_t n = 12345;
        GetHexArray(c.text, out, &n);
        EXPECT_EQ(qxtest::to_hex(out, n), c.bytes);
        EXPECT_EQ(out[n], 0xEE) << "no terminator, nothing past the bytes";
    }
}

// A value inside a longer text (a cookie) reads as the same text alone would.
TEST(GetHexArray, SpanReadsAsTheTextAlone)
{
    for (const auto &c : hex_cases) {
        for (const char *after : {"", "&ab", "ff", " 12"}) {
            SCOPED_TRACE(std::string(c.text) + "|" + after);
            const std::string longer = std::string(c.text) + after;
            std::uint8_t alone[32], span[32];
            std::memset(span, 0xEE, sizeof span);
            std::uint32_t n_alone = 0, n_span = 12345;
            GetHexArray(c.text, alone, &n_alone);
            ASSERT_TRUE(qxsso::detail::hex_span_to_bytes(longer.data(), std::strlen(c.text), span,
                                                         &n_span));
            EXPECT_EQ(qxtest::to_hex(span, n_span), qxtest::to_hex(alone, n_alone));
            EXPECT_EQ(span[n_span], 0xEE);
        }
    }
}

TEST(GetHexArray, PassesOverSeparatorsUnexamined)
{
    // Any character at the separator positions is skipped once a "+" is present.
    std::uint8_t out[8];
    std::uint32_t n = 0;
    GetHexArray("01zab+cd", out, &n);
    EXPECT_EQ(qxtest::to_hex(out, n), "01abcd");
}

TEST(GetByteFromHex, ReadsLikeScanfHexAndKeepsTheLowByte)
{
    const struct {
        const char *text;
        unsigned value;
    } cases[] = {
        {"ab", 0xAB}, {"AB", 0xAB},  {"1234", 0x34}, {"0x1f", 0x1F}, {"0X1F", 0x1F},
        {" 7", 0x07}, {"\t7", 0x07}, {"zz", 0x00},   {"", 0x00},     {"%2", 0x00},
        {"2+", 0x02}, {"+f", 0x0F},  {"-1", 0xFF},   {"-0x1", 0xFF}, {"-ff", 0x01},
        {"0x", 0x00}, {"0xg", 0x00}, {"1g", 0x01},   {"+", 0x00},    {"-", 0x00},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(GetByteFromHex(c.text), c.value);
    }
}

TEST(GetByteFromHex, AgreesWithScanfOnRandomShortTexts)
{
    // Short texts keep every number inside 32 bits, where "%X" is exact.
    auto rng = qxtest::seeded_rng("GetByteFromHex vs sscanf");
    const char alphabet[] = " \t+-0xX19afAFgz%";
    for (int i = 0; i < 20000; ++i) {
        char text[7] = {};
        const std::size_t len = rng() % 7;
        for (std::size_t j = 0; j < len; ++j)
            text[j] = alphabet[rng() % (sizeof alphabet - 1)];
        unsigned value = 0;
        const unsigned expected = std::sscanf(text, "%X", &value) == 1 ? value & 0xFF : 0;
        ASSERT_EQ(GetByteFromHex(text), expected) << "text [" << text << "]";
    }
}

TEST(Replace1, ReplacesEveryCharacterInAZeroFilledCopy)
{
    const struct {
        const char *text;
        char find, replace;
        const char *expected;
    } cases[] = {
        {"01 ab cd", ' ', '+', "01+ab+cd"}, {"abc", 'x', 'y', "abc"}, {"", ' ', '+', ""},
        {"   ", ' ', '+', "+++"},           {"a+b", '+', '+', "a+b"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const HeapText out(Replace1(c.text, c.find, c.replace));
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out.get(), c.expected);
        const std::size_t len = std::strlen(c.text);
        for (std::size_t i = len; i < len + 32; ++i)
            EXPECT_EQ(out.get()[i], '\0') << "at " << i;
    }
}

TEST(Replace2, ReplacesWithoutOverlapInABlockLargeEnough)
{
    const struct {
        const char *text, *find, *replace, *expected;
    } cases[] = {
        {"aaa", "aa", "X", "Xa"},
        {"abc", "zz", "X", "abc"},
        {"a%2Bb%2Bc", "%2B", "", "abc"},
        {"01%2Bab%2B", "%2B", "+", "01+ab+"},
        {"01%2bab", "%2B", "+", "01%2bab"},
        {"abab", "ab", "xyz", "xyzxyz"},
        {"aaaa", "aa", "bbb", "bbbbbb"},
        {"aaaaaa", "a", "XYZ", "XYZXYZXYZXYZXYZXYZ"},
        {"", "a", "b", ""},
        {"abc", "", "X", "abc"}, // empty sFind: a copy
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.find + " / " + c.replace);
        const HeapText out(Replace2(c.text, c.find, c.replace));
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out.get(), c.expected);
        // Zero-filled to the size promised: text + 32 at least.
        const std::size_t len = std::strlen(c.expected);
        for (std::size_t i = len; i < std::strlen(c.text) + 32; ++i)
            EXPECT_EQ(out.get()[i], '\0') << "at " << i;
    }
}

TEST(ChangeToCapital, UpperCasesOnlyASwitch)
{
    const struct {
        const char *text, *expected;
    } cases[] = {
        {"-e", "-E"},     {"-abc1z", "-ABC1Z"}, {"e", "e"},         {"", ""},           {"-", "-"},
        {"-e-d", "-E-D"}, {"x-abc", "x-abc"},   {"-`az{", "-`AZ{"}, {"-\xe9", "-\xe9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string buffer(c.text);
        ChangeToCapital(buffer.data());
        EXPECT_EQ(buffer, c.expected);
    }
}

// The table and the word reads the lookup reads hex through, over every byte
// value: exactly the 22 digit characters pass, and each pair reads as the
// byte it spells.
TEST(HexDigits, EveryByteValue)
{
    const std::string digits = "0123456789abcdefABCDEF";
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        const bool digit = digits.find(ch) != std::string::npos;
        EXPECT_EQ(qxsso::detail::all_hex_digits(&ch, 1), digit) << "byte " << c;
        const std::string text = std::string("00") + ch + "0";
        EXPECT_EQ(qxsso::detail::all_hex_digits(text.data(), text.size()), digit) << "byte " << c;
        // Read eight at a time: the byte at every place of a word, beside
        // digits and letters of both cases.
        for (std::size_t at = 0; at < 16; ++at) {
            std::string word = "09afAF7e3D09afAF";
            word[at] = ch;
            EXPECT_EQ(qxsso::detail::all_hex_digits(word.data(), word.size()), digit)
                << "byte " << c << " at " << at;
        }
    }
    for (int b = 0; b < 256; ++b) {
        char lower[3], upper[3];
        std::snprintf(lower, sizeof lower, "%02x", b);
        std::snprintf(upper, sizeof upper, "%02X", b);
        std::uint8_t out[2] = {0, 0};
        const std::string pair = std::string(lower) + upper;
        qxsso::detail::read_hex_pairs(pair.data(), 2, out);
        EXPECT_EQ(out[0], b);
        EXPECT_EQ(out[1], b);
        // The same byte at every place of eight pairs, read four at a time.
        for (std::size_t at = 0; at < 8; ++at) {
            std::string pairs = "00FF7a8B0fF0c3D4";
            const std::uint8_t before[8] = {0x00, 0xff, 0x7a, 0x8b, 0x0f, 0xf0, 0xc3, 0xd4};
            pairs.replace(2 * at, 2, at % 2 == 0 ? lower : upper);
            std::uint8_t got[8];
            qxsso::detail::read_hex_pairs(pairs.data(), 8, got);
            for (std::size_t i = 0; i < 8; ++i)
                EXPECT_EQ(got[i], i == at ? b : before[i]) << "byte " << b << " at " << at;
        }
    }
}

} // namespace
