// The SHA-1 compression functions by name, which of them this CPU can run,
// and one call that runs any of them.  All give the same chaining words.
#pragma once

#include "internal/sha1_simd.h"
#include "internal/sha1_transform.h"

#include <cstddef>
#include <cstdint>

namespace qxsso::detail {

// Slowest first: the library takes the last one the CPU can run.
enum class sha1_engine { portable, ssse3, avx2, sha_ni };

inline constexpr sha1_engine sha1_engines[] = {sha1_engine::portable, sha1_engine::ssse3,
                                               sha1_engine::avx2, sha1_engine::sha_ni};

inline const char *sha1_engine_name(sha1_engine e) noexcept
{
    switch (e) {
    case sha1_engine::ssse3: return "ssse3";
    case sha1_engine::avx2: return "avx2";
    case sha1_engine::sha_ni: return "sha-ni";
    default: return "portable";
    }
}

#ifdef QXSSO_SHA1_X86

// SSSE3: CPUID leaf 1, ECX bit 9.
inline bool cpu_has_ssse3() noexcept
{
    unsigned int a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & (1u << 9)) != 0;
}

// AVX2 with BMI1 and BMI2 (leaf 7, EBX bits 5, 3 and 8), and a system that
// saves the YMM registers: OSXSAVE (leaf 1, ECX bit 27) and XCR0 bits 1-2.
inline bool cpu_has_avx2() noexcept
{
    unsigned int a = 0, b = 0, c = 0, d = 0;
    constexpr unsigned int osxsave = 1u << 27, avx = 1u << 28;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & (osxsave | avx)) != (osxsave | avx))
        return false;
    unsigned int xcr0 = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
    if ((xcr0 & 6) != 6)
        return false;
    constexpr unsigned int needed = 1u << 3 | 1u << 5 | 1u << 8;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & needed) == needed;
}

#else

inline bool cpu_has_ssse3() noexcept { return false; }
inline bool cpu_has_avx2() noexcept { return false; }

#endif

// Asks CPUID each time: callers cache the answer.
inline bool sha1_engine_supported(sha1_engine e) noexcept
{
    switch (e) {
    case sha1_engine::ssse3: return cpu_has_ssse3();
    case sha1_engine::avx2: return cpu_has_avx2();
    case sha1_engine::sha_ni: return cpu_has_sha_ni();
    default: return true;
    }
}

inline sha1_engine sha1_best_engine() noexcept
{
    sha1_engine best = sha1_engine::portable;
    for (const sha1_engine e : sha1_engines)
        if (sha1_engine_supported(e))
            best = e;
    return best;
}

// Runs e, which the caller has checked this CPU supports.
inline void sha1_blocks(sha1_engine e, std::uint32_t *h, const std::uint8_t *p,
                        std::size_t blocks) noexcept
{
    switch (e) {
#ifdef QXSSO_SHA1_X86
    case sha1_engine::ssse3: sha1_blocks_ssse3(h, p, blocks); return;
    case sha1_engine::avx2: sha1_blocks_avx2(h, p, blocks); return;
    case sha1_engine::sha_ni: sha1_blocks_sha_ni(h, p, blocks); return;
#endif
    default: sha1_blocks_portable(h, p, blocks); return;
    }
}

} // namespace qxsso::detail
