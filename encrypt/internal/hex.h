// Hex reading shared by GetHexArray and the string services, which must tell
// "no bytes" from "no memory for the normalised copies".
#pragma once

#include <cstdint>

namespace qxsso::detail {

// GetHexArray's conversion; false (and *count 0) when a copy cannot be had.
bool hex_to_bytes(const char *text, std::uint8_t *out, std::uint32_t *count) noexcept;

} // namespace qxsso::detail
