// Clearing of secrets in a way the optimiser cannot drop, so that the stores
// happen even when the memory is never read again.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qxsso::detail {

inline void wipe(void *p, std::size_t n) noexcept
{
#if defined(__GNUC__)
    // memset at full width, then an empty asm that may read the memory: the
    // stores cannot be dropped, and large buffers are not cleared a byte at
    // a time.
    __builtin_memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
#else
    auto *v = static_cast<volatile std::uint8_t *>(p);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = 0;
#endif
}

} // namespace qxsso::detail
