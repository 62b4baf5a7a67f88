// The value of one URL escape, read the way "%x" of the formatted-input
// functions reads the at most two characters that follow a "%".
#pragma once

#include <cstddef>
#include <cstdint>

#include "hex.h"

namespace qxsso::detail {

// Low byte of what "%x" stores for the n (1 or 2) characters at s, or 0 when
// it converts nothing.  "%x" skips leading white space, takes one optional
// sign and then hex digits; a minus sign negates modulo 2^32.  So " 4" and
// "+4" give 4, "-1" gives 0xff, "-f" gives 0xf1, "4z" gives 4, "0x" gives 0,
// and "zz", "+", "-" and blanks give 0.  A "0x" prefix needs a third
// character to matter, so it never arises here.
constexpr std::uint8_t escape_value(const char *s, std::size_t n) noexcept
{
    std::size_t i = 0;
    while (i < n && scan_space(s[i]))
        ++i;
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    std::uint32_t value = 0;
    for (; i < n && hex_digit(s[i]) >= 0; ++i)
        value = value << 4 | static_cast<std::uint32_t>(hex_digit(s[i]));
    if (negative)
        value = 0u - value;
    return static_cast<std::uint8_t>(value);
}

static_assert(escape_value("41", 2) == 0x41);
static_assert(escape_value("4z", 2) == 0x04);
static_assert(escape_value("-1", 2) == 0xff);
static_assert(escape_value(" 4", 2) == 0x04);
static_assert(escape_value("zz", 2) == 0x00);

} // namespace qxsso::detail
