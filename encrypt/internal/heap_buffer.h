// A zero-filled heap block that is wiped before it goes back to the heap, so
// plain text and key bytes never outlive the call that held them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "wipe.h"

namespace qxsso::detail {

class heap_buffer {
public:
    // False when the heap is out, or for size 0 (what checked_size gives on overflow).
    explicit heap_buffer(std::size_t size) noexcept
        : data_(size != 0 ? static_cast<std::uint8_t *>(std::calloc(size, 1)) : nullptr),
          size_(data_ != nullptr ? size : 0)
    {
    }
    ~heap_buffer()
    {
        if (data_ != nullptr) {
            wipe(data_, size_);
            std::free(data_);
        }
    }
    heap_buffer(const heap_buffer &) = delete;
    heap_buffer &operator=(const heap_buffer &) = delete;

    explicit operator bool() const noexcept { return data_ != nullptr; }
    std::uint8_t *bytes() const noexcept { return data_; }
    char *chars() const noexcept { return reinterpret_cast<char *>(data_); }
    std::size_t size() const noexcept { return size_; }

private:
    std::uint8_t *data_;
    std::size_t size_;
};

// a * m + extra, or 0 when that does not fit in size_t.
constexpr std::size_t checked_size(std::size_t a, std::size_t m, std::size_t extra) noexcept
{
    if (m != 0 && a > (SIZE_MAX - extra) / m)
        return 0;
    return a * m + extra;
}

} // namespace qxsso::detail
