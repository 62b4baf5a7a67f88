// The SHA-1 compression functions by name, which of them this CPU can run,
// and one call that runs any of them.  All give the same chaining words.
#pragma once

#include "internal/cpu_features.h"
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

// What each engine needs: SSSE3; AVX2 with BMI1 and BMI2; the SHA extensions
// with SSE4.1 (for PSHUFB and PEXTRD).  Engines are compiled for x86 only.
inline bool sha1_engine_supported(sha1_engine e) noexcept
{
#ifdef QXSSO_SHA1_X86
    switch (e) {
    case sha1_engine::ssse3: return cpu_has(cpu_ssse3);
    case sha1_engine::avx2: return cpu_has(cpu_avx2 | cpu_bmi1 | cpu_bmi2);
    case sha1_engine::sha_ni: return cpu_has(cpu_sha | cpu_sse41);
    default: return true;
    }
#else
    return e == sha1_engine::portable;
#endif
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

// The library's own compiled engine choice (in sha1.cpp): the engine in
// use, and a switch that forces one this CPU can run (false otherwise).
// Internal, not exported: for tests and benchmarks through the archive.
sha1_engine sha1_engine_in_use() noexcept;
bool sha1_force_engine(sha1_engine e) noexcept;
// Runs e over whole blocks as compiled into the library.
void sha1_run_engine(sha1_engine e, std::uint32_t *h, const std::uint8_t *p,
                     std::size_t blocks) noexcept;

} // namespace qxsso::detail
