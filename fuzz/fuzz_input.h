// The fuzzer's bytes read as a short stream of choices followed by byte
// strings, a stop that libFuzzer reports as a crash with the input saved,
// and heap blocks of exactly the size a caller is told to provide.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);          \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// Marks a harness's own model of the library: its edges and comparisons
// repeat those of the library, which is instrumented itself, and would only
// cost time (AddressSanitizer still checks the model).
#define FUZZ_MODEL __attribute__((no_sanitize("coverage")))

class FuzzInput {
public:
    FuzzInput(const std::uint8_t *data, std::size_t size) : p_(data), n_(size) {}

    // Past the end every choice reads as 0, so short inputs still run.
    std::uint8_t byte()
    {
        if (n_ == 0)
            return 0;
        --n_;
        return *p_++;
    }

    std::uint32_t u16()
    {
        std::uint32_t lo = byte();
        return lo | (std::uint32_t{byte()} << 8);
    }

    std::string take(std::size_t len)
    {
        len = std::min(len, n_);
        std::string s(reinterpret_cast<const char *>(p_), len);
        p_ += len;
        n_ -= len;
        return s;
    }

    std::string rest() { return take(n_); }

private:
    const std::uint8_t *p_;
    std::size_t n_;
};

// What a C function sees of these bytes: the text up to the first zero byte.
inline std::string c_text(std::string s)
{
    s.resize(std::strlen(s.c_str()));
    return s;
}

// n bytes on the heap, each set to fill: AddressSanitizer reports the first
// byte written past them, and all() shows whether any was written at all.
class HeapBlock {
public:
    HeapBlock(std::size_t n, unsigned char fill)
        : p_(static_cast<unsigned char *>(std::malloc(n == 0 ? 1 : n))), n_(n)
    {
        FUZZ_CHECK(p_ != nullptr);
        std::memset(p_, fill, n_);
    }
    ~HeapBlock() { std::free(p_); }
    HeapBlock(const HeapBlock &) = delete;
    HeapBlock &operator=(const HeapBlock &) = delete;

    std::uint8_t *bytes() { return p_; }
    char *text() { return reinterpret_cast<char *>(p_); }
    std::size_t size() const { return n_; }
    bool all(unsigned char fill) const
    {
        for (std::size_t i = 0; i < n_; ++i)
            if (p_[i] != fill)
                return false;
        return true;
    }

private:
    unsigned char *p_;
    std::size_t n_;
};
