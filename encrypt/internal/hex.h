// Hex reading shared by GetHexArray, the string services (which must tell
// "no bytes" from "no memory for the normalised copies") and the cookie
// lookup (its values and its URL escapes).
#pragma once

#include <cstddef>
#include <cstdint>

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

// Whether the len characters at text are all hex digits.
constexpr bool all_hex_digits(const char *text, std::size_t len) noexcept
{
    std::uint8_t bad = 0;
    for (std::size_t i = 0; i < len; ++i)
        bad |= hex_digit_of(text[i]);
    return (bad & 0xf0) == 0;
}

// Reads pairs bytes from 2 * pairs hex digits (all_hex_digits holds).
constexpr void read_hex_pairs(const char *text, std::size_t pairs, std::uint8_t *out) noexcept
{
    for (std::size_t i = 0; i < pairs; ++i)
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
