// CPUID and XGETBV, read once.
#include "internal/cpu_features.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <cstdint>
#endif

namespace {

// 0 until read; then the features with this bit set.
constexpr unsigned known = 1u << 31;
std::atomic<unsigned> cached{0};

unsigned read_features() noexcept
{
    unsigned f = 0;
#if defined(__i386__) || defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0)
        return f;
    if (c & (1u << 9))
        f |= qxsso::detail::cpu_ssse3;
    if (c & (1u << 19))
        f |= qxsso::detail::cpu_sse41;
    const bool osxsave = (c >> 27) & 1, avx = (c >> 28) & 1;
    std::uint64_t xcr0 = 0;
    // XGETBV is an invalid opcode unless the system has enabled XSAVE, so without that bit xcr0
    // stays 0 and both AVX sets stay off.
    if (osxsave) {
        std::uint32_t lo = 0, hi = 0;
        __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        xcr0 = (std::uint64_t{hi} << 32) | lo;
    }
    // Leaf 7 may be queried only when the CPU reports it; an older one keeps just the leaf 1 bits.
    if (__get_cpuid_max(0, nullptr) < 7)
        return f;
    __cpuid_count(7, 0, a, b, c, d);
    if (b & (1u << 3))
        f |= qxsso::detail::cpu_bmi1;
    if (b & (1u << 8))
        f |= qxsso::detail::cpu_bmi2;
    if (b & (1u << 29))
        f |= qxsso::detail::cpu_sha;
    const bool ymm = osxsave && avx && (xcr0 & 0x6) == 0x6;
    if (ymm && (b & (1u << 5)))
        f |= qxsso::detail::cpu_avx2;
    // The mask 0xe6 adds bits 5-7 to the YMM test: XCR0 = 0x07 passes 0x6, so AVX2 can count, but
    // gives 0x06 here and rules AVX-512 out.
    if (ymm && (b & (1u << 16)) && (xcr0 & 0xe6) == 0xe6)
        f |= qxsso::detail::cpu_avx512f;
#endif
    return f;
}

} // namespace

unsigned qxsso::detail::cpu_features() noexcept
{
    unsigned f = cached.load(std::memory_order_relaxed);
    if (f == 0) {
        // The mark keeps a CPU with no features from storing 0 and running CPUID on each call;
        // racing first calls store equal values.
        f = read_features() | known;
        cached.store(f, std::memory_order_relaxed);
    }
    return f & ~known;
}
