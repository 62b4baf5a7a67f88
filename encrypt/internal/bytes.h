// Byte loads and stores of 32- and 64-bit words at any address, in a fixed byte
// order whatever the host's, and the word rotations of the ciphers and SHA-1.
#pragma once

#include <cstdint>

namespace qxsso::detail {

constexpr std::uint32_t load_le32(const std::uint8_t *p) noexcept
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

constexpr void store_le32(std::uint8_t *p, std::uint32_t v) noexcept
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

constexpr std::uint64_t load_le64(const std::uint8_t *p) noexcept
{
    return std::uint64_t{load_le32(p)} | std::uint64_t{load_le32(p + 4)} << 32;
}

constexpr std::uint32_t load_be32(const std::uint8_t *p) noexcept
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

constexpr void store_be32(std::uint8_t *p, std::uint32_t v) noexcept
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

[[gnu::always_inline]] constexpr std::uint32_t rotl32(std::uint32_t x, unsigned n) noexcept
{
    return (x << n) | (x >> ((32 - n) & 31));
}

[[gnu::always_inline]] constexpr std::uint32_t rotr32(std::uint32_t x, unsigned n) noexcept
{
    return (x >> n) | (x << ((32 - n) & 31));
}

} // namespace qxsso::detail
