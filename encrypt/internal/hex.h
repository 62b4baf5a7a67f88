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

// Whether the len characters at text are all hex digits.
constexpr bool all_hex_digits(const char *text, std::size_t len) noexcept
{
    for (std::size_t i = 0; i < len; ++i)
        if (hex_digit(text[i]) < 0)
            return false;
    return true;
}

// Reads pairs bytes from 2 * pairs hex digits (all_hex_digits holds).
constexpr void read_hex_pairs(const char *text, std::size_t pairs, std::uint8_t *out) noexcept
{
    for (std::size_t i = 0; i < pairs; ++i)
        out[i] =
            static_cast<std::uint8_t>(hex_digit(text[2 * i]) << 4 | hex_digit(text[2 * i + 1]));
}

// GetHexArray's conversion; false (and *count 0) when a copy cannot be had,
// which contiguous digits never need.
bool hex_to_bytes(const char *text, std::uint8_t *out, std::uint32_t *count) noexcept;

// The same for the len characters at text, which need not be terminated
// there (a value inside a longer text).  Nothing but a text in another form
// than contiguous digits takes a copy.
bool hex_span_to_bytes(const char *text, std::size_t len, std::uint8_t *out,
                       std::uint32_t *count) noexcept;

} // namespace qxsso::detail
