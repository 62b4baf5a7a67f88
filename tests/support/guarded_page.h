// A page that faults on any access, right after an accessible one: a pointer
// into it proves that bytes are never read.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace qxtest {

struct GuardedPage {
    std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::uint8_t *base = nullptr;
    GuardedPage()
    {
        void *p =
            mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        base = static_cast<std::uint8_t *>(p);
        mprotect(base + size, size, PROT_NONE);
    }
    GuardedPage(const GuardedPage &) = delete;
    GuardedPage &operator=(const GuardedPage &) = delete;
    ~GuardedPage() { munmap(base, 2 * size); }
    std::uint8_t *guard() const { return base + size; }
    // The bytes, copied so that they end where the guard begins.
    std::uint8_t *tail(const std::vector<std::uint8_t> &bytes) const
    {
        std::uint8_t *p = guard() - bytes.size();
        std::memcpy(p, bytes.data(), bytes.size());
        return p;
    }
};

} // namespace qxtest
