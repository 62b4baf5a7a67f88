// The sign-on check's policy and result, as their sources share them: each is
// one heap block, laid out by a bump allocator that can also measure.
#pragma once

#include "qxsso.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace qxsso::detail {

// Carves typed pieces out of one block, in order.  With a null base it only
// measures: run the same code twice, once to size the block, once to fill it.
class bump {
public:
    explicit bump(unsigned char *base) noexcept : base_(base) {}

    template <typename T>
    T *take(std::size_t n) noexcept
    {
        std::size_t at = 0, bytes = 0, end = 0;
        if (__builtin_add_overflow(used_, alignof(T) - 1, &at) ||
            __builtin_mul_overflow(n, sizeof(T), &bytes) ||
            __builtin_add_overflow(at & ~(alignof(T) - 1), bytes, &end)) {
            overflow_ = true;
            return nullptr;
        }
        at &= ~(alignof(T) - 1);
        used_ = end;
        return base_ != nullptr && !overflow_ ? reinterpret_cast<T *>(base_ + at) : nullptr;
    }

    // A terminated copy of text[0, len), or null while measuring.
    char *copy(const char *text, std::size_t len) noexcept
    {
        char *p = take<char>(len + 1);
        if (p != nullptr) {
            std::memcpy(p, text, len);
            p[len] = '\0';
        }
        return p;
    }

    std::size_t used() const noexcept { return used_; }
    bool overflow() const noexcept { return overflow_; }

private:
    unsigned char *base_;
    std::size_t used_ = 0;
    bool overflow_ = false;
};

// Lays a block out twice with lay_out(bump &): once to measure it, once to
// fill a zeroed block of that size.  Null when the size overflows or the heap
// is out.
template <typename T, typename F>
T *make_block(F lay_out) noexcept
{
    bump measure(nullptr);
    lay_out(measure);
    if (measure.overflow())
        return nullptr;
    auto *block = static_cast<unsigned char *>(std::calloc(1, measure.used()));
    if (block == nullptr)
        return nullptr;
    bump fill(block);
    return lay_out(fill);
}

// A required pair value rule as the policy keeps it.
struct pair_rule {
    const char *name;
    const char *const *values;
    const std::size_t *value_lens;
    std::size_t value_count;
};

} // namespace qxsso::detail

// Made once, never changed: any number of threads may check with one.  Every
// text is the policy's own copy, in the block that holds the struct.
struct qxsso_policy {
    const qxsso_keyring *ring;
    const char *cookie_name;
    std::size_t cookie_name_len;
    const char *user_pair;
    const char *const *exports;
    std::size_t export_count;
    const qxsso::detail::pair_rule *rules;
    std::size_t rule_count;
    bool require_signature;
    long leeway;
    std::size_t export_names_size; // the export names with their terminators
    std::size_t longest_name;      // of the user pair, the exports and the rules
    std::size_t size;              // of the whole block
};

// One answer, in one block that qxsso_result_free wipes: the struct, the
// export tables, then the texts (export names, the pair a reason names, the
// values).
struct qxsso_result {
    int outcome;
    int reason;
    std::size_t key_index;
    const char *pair;
    const char *user;
    std::size_t export_count;
    const char **export_names;
    const char **export_values;
    char *pair_slot; // longest_name + 1 bytes for the pair named
    char *values;    // the user and export values, one after the other
    std::size_t values_used;
    std::size_t values_size;
    std::size_t size;
};

namespace qxsso::detail {

// A result for policy with room for value_count values of at most value_max
// characters each; null when the heap is out.
qxsso_result *new_result(const qxsso_policy &policy, std::size_t value_count,
                         std::size_t value_max) noexcept;

} // namespace qxsso::detail
