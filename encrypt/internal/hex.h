// Hex reading shared by GetHexArray, the string services (which must tell
// "no bytes" from "no memory for the normalised copies") and the cookie
// lookup's URL escapes.
#pragma once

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

// GetHexArray's conversion; false (and *count 0) when a copy cannot be had.
bool hex_to_bytes(const char *text, std::uint8_t *out, std::uint32_t *count) noexcept;

} // namespace qxsso::detail
