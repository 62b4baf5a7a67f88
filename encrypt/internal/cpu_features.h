// What this CPU, and the operating system that saves its registers, let the
// library run; and the cached, forceable choice of an engine made from it.
// Triple DES (its bitsliced paths) and SHA-1 (its engines) both choose here.
#pragma once

#include <atomic>

namespace qxsso::detail {

// Feature bits; a vector set counts only when the system saves its registers.
enum cpu_feature : unsigned {
    cpu_ssse3 = 1u << 0,
    cpu_sse41 = 1u << 1,
    cpu_avx2 = 1u << 2, // with the YMM state saved (XCR0 bits 1-2)
    cpu_bmi1 = 1u << 3,
    cpu_bmi2 = 1u << 4,
    cpu_avx512f = 1u << 5, // with the opmask and ZMM states saved (XCR0 bits 5-7)
    cpu_sha = 1u << 6,
};

// The features of this CPU, read with CPUID and XGETBV on the first call and
// cached (CPUID is slow, in a virtual machine very slow).  0 off x86.
unsigned cpu_features() noexcept;

inline bool cpu_has(unsigned features) noexcept { return (cpu_features() & features) == features; }

// An engine chosen on first use and kept: 0 until then, afterwards one more
// than the engine's number.  Racing first calls store the same answer, so
// relaxed order is enough; constant initialisation needs no guard variable.
class CachedChoice {
public:
    constexpr CachedChoice() noexcept = default;

    // The kept choice, or best() kept now.
    template <typename Best>
    int get(Best best) noexcept
    {
        int v = value_.load(std::memory_order_relaxed);
        if (v == 0) {
            v = 1 + static_cast<int>(best());
            value_.store(v, std::memory_order_relaxed);
        }
        return v - 1;
    }
    // Replaces the choice (tests and benchmarks force each engine in turn).
    void force(int engine) noexcept { value_.store(1 + engine, std::memory_order_relaxed); }

private:
    std::atomic<int> value_{0};
};

} // namespace qxsso::detail
