// Hex reading shared by GetHexArray, the string services (which must tell
// "no bytes" from "no memory for the normalised copies") and the cookie
// lookup (its values and its URL escapes).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "bytes.h"

namespace qxsso::detail {

// The white space that the formatted-input functions skip in the C locale.
constexpr bool scan_space(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Value of one hex digit of either case, or -1.
constexpr int hex_digit(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// hex_digit for every byte value, 0xff for a non-digit: the lookup's values
// are read through it without a branch per character.
struct hex_digit_table {
    std::uint8_t v[256];
};

constexpr hex_digit_table make_hex_digit_table() noexcept
{
    hex_digit_table t{};
    for (int c = 0; c < 256; ++c) {
        const int d = hex_digit(static_cast<char>(c));
        t.v[c] = static_cast<std::uint8_t>(d < 0 ? 0xff : d);
    }
    return t;
}

inline constexpr hex_digit_table hex_digits = make_hex_digit_table();

constexpr std::uint8_t hex_digit_of(char c) noexcept
{
    return hex_digits.v[static_cast<unsigned char>(c)];
}

// Eight characters as one word, the first in the low byte.
constexpr std::uint64_t load_chars8(const char *text) noexcept
{
    if (!std::is_constant_evaluated()) {
        std::uint64_t w;
        __builtin_memcpy(&w, text, sizeof w);
        if constexpr (std::endian::native == std::endian::big)
            w = __builtin_bswap64(w);
        return w;
    }
    std::uint8_t b[8] = {};
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<std::uint8_t>(text[i]);
    return load_le64(b);
}

inline constexpr std::uint64_t byte_ones = 0x0101010101010101u;

// Bit 7 of each byte of w set where that byte is a hex digit of either case.
// Each range test adds to the bytes with bit 7 cleared, so no sum carries
// into the next byte; bytes of 0x80 and above are ruled out last.
constexpr std::uint64_t hex_digit_bytes(std::uint64_t w) noexcept
{
    const std::uint64_t low7 = w & byte_ones * 0x7f;
    const auto in_range = [](std::uint64_t x, unsigned lo, unsigned hi) {
        return (x + byte_ones * (0x80 - lo)) & ~(x + byte_ones * (0x7f - hi));
    };
    const std::uint64_t digit = in_range(low7, '0', '9');
    const std::uint64_t letter = in_range(low7 | byte_ones * 0x20, 'a', 'f');
    return (digit | letter) & ~w & byte_ones * 0x80;
}

// Whether the len characters at text are all hex digits: eight at a time,
// the rest one by one.
constexpr bool all_hex_digits(const char *text, std::size_t len) noexcept
{
    std::uint64_t good = byte_ones * 0x80;
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8)
        good &= hex_digit_bytes(load_chars8(text + i));
    std::uint8_t bad = 0;
    for (; i < len; ++i)
        bad |= hex_digit_of(text[i]);
    return good == byte_ones * 0x80 && (bad & 0xf0) == 0;
}

// The four bytes of eight hex digits (the first in the low byte of w): a
// digit's value is its low four bits, plus 9 for a letter (bit 6 set).
constexpr std::uint32_t hex8_value(std::uint64_t w) noexcept
{
    const std::uint64_t v = (w & byte_ones * 0x0f) + ((w >> 6) & byte_ones) * 9;
    // Each 16-bit lane: the first digit's value times 16 plus the second's.
    std::uint64_t t = (v & 0x00ff00ff00ff00ffu) << 4 | ((v >> 8) & 0x00ff00ff00ff00ffu);
    t = (t | t >> 8) & 0x0000ffff0000ffffu;
    return static_cast<std::uint32_t>(t | t >> 16);
}

// Reads pairs bytes from 2 * pairs hex digits (all_hex_digits holds).
constexpr void read_hex_pairs(const char *text, std::size_t pairs, std::uint8_t *out) noexcept
{
    const std::size_t words = pairs / 4;
    for (std::size_t j = 0; j < words; ++j)
        store_le32(out + 4 * j, hex8_value(load_chars8(text + 8 * j)));
    for (std::size_t i = 4 * words; i < pairs; ++i)
        out[i] = static_cast<std::uint8_t>(hex_digit_of(text[2 * i]) << 4 |
                                           hex_digit_of(text[2 * i + 1]));
}

// GetHexArray's conversion; false (and *count 0) when a copy cannot be had,
// which contiguous digits never need.
bool hex_to_bytes(const char *text, std::uint8_t *out, std::uint32_t *count) noexcept;

// The same for the len characters at text, which need not be terminated
// there (a value inside a longer text).  Nothing but a text in another form
// than contiguous digits takes a copy.
bool hex_span_to_bytes(const char *text, std::size_t len, std::uint8_t *out,
                       std::uint32_t *count) noexcept;

// Writes the n bytes at p as 2n lowercase hex digits at out (no terminator):
// GetHexFromByte's and the signature's form.
constexpr void write_hex_lower(const std::uint8_t *p, std::size_t n, char *out) noexcept
{
    constexpr char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[p[i] >> 4];
        out[2 * i + 1] = digits[p[i] & 15];
    }
}

} // namespace qxsso::detail
