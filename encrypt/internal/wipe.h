// Clearing of secrets in a way the optimiser cannot drop: the stores go
// through a volatile pointer, so they happen even when the memory is never
// read again.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qxsso::detail {

inline void wipe(void *p, std::size_t n) noexcept
{
    auto *v = static_cast<volatile std::uint8_t *>(p);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = 0;
}

// Zeroes scalar working variables (key or block words) and keeps the stores.
template <typename... T>
inline void wipe_values(T &...values) noexcept
{
    ((*static_cast<volatile T *>(&values) = T{}), ...);
}

} // namespace qxsso::detail
