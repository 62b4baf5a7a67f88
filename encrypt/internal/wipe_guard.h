// Wipes a stack object (key bytes, IV, a cipher or digest context) when the
// scope that owns it ends, on every return path.
#pragma once

#include <cstddef>

#include "wipe.h"

namespace qxsso::detail {

class wipe_guard {
public:
    template <typename T>
    explicit wipe_guard(T &object) noexcept : p_(&object), n_(sizeof(T))
    {
    }
    ~wipe_guard() { wipe(p_, n_); }
    wipe_guard(const wipe_guard &) = delete;
    wipe_guard &operator=(const wipe_guard &) = delete;

private:
    void *p_;
    std::size_t n_;
};

} // namespace qxsso::detail
