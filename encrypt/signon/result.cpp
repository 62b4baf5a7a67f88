// The answer of a sign-on check: one block holding every text it hands out,
// wiped when it is freed.
#include "signon/signon.h"

#include "internal/wipe.h"

#include <cstdlib>

namespace qxsso::detail {

namespace {

// Runs once with no memory behind the bump, to measure, and once to fill the block; both passes
// must make the same takes in the same order, or the size and the layout disagree.
qxsso_result *lay_out(bump &b, const qxsso_policy &policy, std::size_t values_size) noexcept
{
    auto *r = b.take<qxsso_result>(1);
    auto *names = b.take<const char *>(policy.export_count);
    auto *values = b.take<const char *>(policy.export_count);
    // The longest of the user, export and rule names, plus its terminator, so a refusal can name
    // any pair of the policy without allocating.
    char *pair_slot = b.take<char>(policy.longest_name + 1);
    for (std::size_t i = 0; i < policy.export_count; ++i) {
        const char *name = b.copy(policy.exports[i], std::strlen(policy.exports[i]));
        if (names != nullptr)
            names[i] = name;
    }
    char *value_texts = b.take<char>(values_size);
    if (r == nullptr)
        return nullptr;
    *r = qxsso_result{QXSSO_NOT_SIGNED_ON,
                      QXSSO_REASON_NONE,
                      0,
                      nullptr,
                      nullptr,
                      policy.export_count,
                      names,
                      values,
                      pair_slot,
                      value_texts,
                      0,
                      values_size,
                      b.used()};
    return r;
}

} // namespace

// Reserves value_count texts of value_max bytes plus a terminator each: a 100-byte crumb gives
// value_max 50, so a user and two exports get 3 * 51 = 153 bytes. Null when that product overflows
// or memory runs out.
qxsso_result *new_result(const qxsso_policy &policy, std::size_t value_count,
                         std::size_t value_max) noexcept
{
    std::size_t values_size = 0;
    if (__builtin_mul_overflow(value_count, value_max + 1, &values_size))
        return nullptr;
    return make_block<qxsso_result>([&](bump &b) { return lay_out(b, policy, values_size); });
}

} // namespace qxsso::detail

extern "C" {

void qxsso_result_free(qxsso_result *result)
{
    if (result == nullptr)
        return;
    // The size lies inside the block, so it is read before the wipe clears it; every text the
    // accessors returned ends here too.
    qxsso::detail::wipe(result, result->size);
    std::free(result);
}

int qxsso_result_outcome(const qxsso_result *result)
{
    return result != nullptr ? result->outcome : QXSSO_NOT_SIGNED_ON;
}

int qxsso_result_reason(const qxsso_result *result)
{
    return result != nullptr ? result->reason : QXSSO_REASON_NO_MEMORY;
}

const char *qxsso_result_pair(const qxsso_result *result)
{
    return result != nullptr ? result->pair : nullptr;
}

// A forbidden result keeps its user, so a non-null user does not mean signed on; the outcome
// decides.
const char *qxsso_result_user(const qxsso_result *result)
{
    return result != nullptr ? result->user : nullptr;
}

size_t qxsso_result_export_count(const qxsso_result *result)
{
    return result != nullptr ? result->export_count : 0;
}

const char *qxsso_result_export_name(const qxsso_result *result, size_t index)
{
    return result != nullptr && index < result->export_count ? result->export_names[index]
                                                             : nullptr;
}

// Null for an index out of range, and for every index once the check has refused.
const char *qxsso_result_export_value(const qxsso_result *result, size_t index)
{
    return result != nullptr && index < result->export_count ? result->export_values[index]
                                                             : nullptr;
}

// 0 is also the answer when no key was settled on, so it means the first key only for a signed-on
// result.
size_t qxsso_result_key_index(const qxsso_result *result)
{
    return result != nullptr ? result->key_index : 0;
}

} // extern "C"
