// The sign-on check: one request's Cookie headers, the policy's keyring and
// settings, one answer.  The cookie is read with the keyring's own lookup
// steps (the unsigned lookup, or the signed reader's verification and its
// lookup under the signing key), so the check and those functions agree on
// every cookie.
#include "signon/signon.h"

#include "keyring/cookie_crumbs.h"
#include "keyring/keyring.h"
#include "internal/heap_buffer.h"
#include "internal/wipe_guard.h"
#include "internal/wipe.h"

#include <cstring>

using namespace qxsso::detail;

namespace {

bool control_char(unsigned char c) noexcept { return c < 0x20 || c == 0x7f; }

bool has_control_char(const char *text, std::size_t len) noexcept
{
    for (std::size_t i = 0; i < len; ++i)
        if (control_char(static_cast<unsigned char>(text[i])))
            return true;
    return false;
}

// The first crumb "name=value" of the header texts, cut as
// qxsso_cookie_header_remove cuts them.
bool find_crumb(const char *const *headers, const std::size_t *lengths, std::size_t count,
                const char *name, std::size_t name_len, const char *&value,
                std::size_t &value_len) noexcept
{
    for (std::size_t h = 0; h < count; ++h) {
        const char *text = headers[h];
        bool found = false;
        for_each_crumb(text, lengths != nullptr ? lengths[h] : std::strlen(text),
                       [&](const crumb &c) {
                           if (!crumb_named(text, c, name, name_len))
                               return true;
                           value = text + c.name + name_len + 1;
                           value_len = c.end - c.name - name_len - 1;
                           found = true;
                           return false;
                       });
        if (found)
            return true;
    }
    return false;
}

// Reads the policy's pairs from one decoded cookie.
class pair_reader {
public:
    pair_reader(const qxsso_policy &policy, const char *text, std::size_t len) noexcept
        : policy_(policy), text_(text), len_(len)
    {
    }

    // From now on only the signed text, and only under the key that signed it.
    void signed_by(std::size_t key_index, std::size_t signed_len) noexcept
    {
        signed_ = true;
        signer_ = key_index;
        len_ = signed_len;
    }

    // QXSSO_OK with the value in plain, QXSSO_NOT_FOUND, QXSSO_BAD_VALUE (for
    // any value the lookup would not return) or QXSSO_NO_MEMORY.
    int get(const char *name, char (&plain)[QXSSO_VALUE_SIZE], std::size_t &plain_len,
            std::size_t &key_index) const noexcept
    {
        int status;
        if (signed_) {
            key_index = signer_;
            status = get_under_key(policy_.ring->keys[signer_].key, text_, len_, name, plain,
                                   sizeof plain, &plain_len);
        } else {
            status = get_in_text(*policy_.ring, text_, len_, name, plain, sizeof plain, &plain_len,
                                 key_index, &fits_);
        }
        if (status == QXSSO_OK || status == QXSSO_NOT_FOUND || status == QXSSO_NO_MEMORY)
            return status;
        return QXSSO_BAD_VALUE;
    }

private:
    const qxsso_policy &policy_;
    const char *text_;
    std::size_t len_;
    bool signed_ = false;
    std::size_t signer_ = 0;
    // The cookie is attributed to a key once, for every pair read.
    mutable ring_fits fits_;
};

// Fills a result in as the check goes.
class answer {
public:
    answer(const qxsso_policy &policy, qxsso_result &r) noexcept : policy_(policy), r_(r) {}

    qxsso_result *refuse(int reason, const char *pair = nullptr,
                         int outcome = QXSSO_NOT_SIGNED_ON) noexcept
    {
        r_.outcome = outcome;
        r_.reason = reason;
        if (pair != nullptr) {
            const std::size_t len = strnlen(pair, policy_.longest_name);
            std::memcpy(r_.pair_slot, pair, len);
            r_.pair_slot[len] = '\0';
            r_.pair = r_.pair_slot;
        }
        // Values read before the refusal go no further; a forbidden request
        // keeps its user, for the log.
        const std::size_t keep =
            outcome == QXSSO_FORBIDDEN && r_.user != nullptr ? std::strlen(r_.user) + 1 : 0;
        wipe(r_.values + keep, r_.values_used - keep);
        r_.values_used = keep;
        if (keep == 0)
            r_.user = nullptr;
        for (std::size_t i = 0; i < r_.export_count; ++i)
            r_.export_values[i] = nullptr;
        return &r_;
    }

    // Keeps a copy of a value; null when the room worked out for the values
    // is exhausted, which the bound on their length rules out.
    const char *keep(const char *value, std::size_t len) noexcept
    {
        if (r_.values_size - r_.values_used < len + 1)
            return nullptr;
        char *copy = r_.values + r_.values_used;
        std::memcpy(copy, value, len);
        copy[len] = '\0';
        r_.values_used += len + 1;
        return copy;
    }

    qxsso_result &result() noexcept { return r_; }

private:
    const qxsso_policy &policy_;
    qxsso_result &r_;
};

bool rule_holds(const pair_rule &rule, const char *value, std::size_t len) noexcept
{
    for (std::size_t i = 0; i < rule.value_count; ++i)
        if (rule.value_lens[i] == len && std::memcmp(rule.values[i], value, len) == 0)
            return true;
    return false;
}

int reason_of_signature(int status) noexcept
{
    switch (status) {
    case QXSSO_UNSIGNED: return QXSSO_REASON_UNSIGNED;
    case QXSSO_BAD_SIGNATURE: return QXSSO_REASON_BAD_SIGNATURE;
    case QXSSO_WEAK_KEY: return QXSSO_REASON_WEAK_KEY;
    case QXSSO_EXPIRED: return QXSSO_REASON_EXPIRED;
    default: return QXSSO_REASON_BAD_VALUE;
    }
}

// The check on the cookie's decoded text, its result made beforehand.
qxsso_result *check_text(const qxsso_policy &policy, const char *text, std::size_t len,
                         long long now, answer &a) noexcept
{
    qxsso_result &r = a.result();
    pair_reader pairs(policy, text, len);
    if (policy.require_signature) {
        std::size_t signed_len = 0, signer = 0;
        const int status =
            verify_text(*policy.ring, text, len, now, policy.leeway, signed_len, signer);
        if (status != QXSSO_OK)
            return a.refuse(reason_of_signature(status));
        pairs.signed_by(signer, signed_len);
        r.key_index = signer;
    }

    char plain[QXSSO_VALUE_SIZE];
    wipe_guard plain_guard(plain);
    std::size_t plain_len = 0, key_index = 0;
    switch (pairs.get(policy.user_pair, plain, plain_len, key_index)) {
    case QXSSO_OK: break;
    case QXSSO_NOT_FOUND: return a.refuse(QXSSO_REASON_NO_USER);
    case QXSSO_NO_MEMORY: return a.refuse(QXSSO_REASON_NO_MEMORY);
    default: return a.refuse(QXSSO_REASON_BAD_VALUE, policy.user_pair);
    }
    if (plain_len == 0)
        return a.refuse(QXSSO_REASON_EMPTY_USER);
    // A line feed in a value could start a header of its own downstream.
    if (has_control_char(plain, plain_len))
        return a.refuse(QXSSO_REASON_CONTROL_CHAR, policy.user_pair);
    r.key_index = key_index;
    r.user = a.keep(plain, plain_len);
    if (r.user == nullptr)
        return a.refuse(QXSSO_REASON_NO_MEMORY);

    // Every export is checked before any is handed on.
    for (std::size_t i = 0; i < policy.export_count; ++i) {
        const char *name = policy.exports[i];
        switch (pairs.get(name, plain, plain_len, key_index)) {
        case QXSSO_OK: break;
        case QXSSO_NOT_FOUND: continue;
        case QXSSO_NO_MEMORY: return a.refuse(QXSSO_REASON_NO_MEMORY);
        default: return a.refuse(QXSSO_REASON_BAD_VALUE, name);
        }
        if (has_control_char(plain, plain_len))
            return a.refuse(QXSSO_REASON_CONTROL_CHAR, name);
        r.export_values[i] = a.keep(plain, plain_len);
        if (r.export_values[i] == nullptr)
            return a.refuse(QXSSO_REASON_NO_MEMORY);
    }

    for (std::size_t i = 0; i < policy.rule_count; ++i) {
        const pair_rule &rule = policy.rules[i];
        switch (pairs.get(rule.name, plain, plain_len, key_index)) {
        case QXSSO_OK: break;
        case QXSSO_NOT_FOUND: return a.refuse(QXSSO_REASON_RULE_FAILED, rule.name, QXSSO_FORBIDDEN);
        case QXSSO_NO_MEMORY: return a.refuse(QXSSO_REASON_NO_MEMORY);
        default: return a.refuse(QXSSO_REASON_BAD_VALUE, rule.name);
        }
        if (!rule_holds(rule, plain, plain_len))
            return a.refuse(QXSSO_REASON_RULE_FAILED, rule.name, QXSSO_FORBIDDEN);
    }

    r.outcome = QXSSO_SIGNED_ON;
    r.reason = QXSSO_REASON_NONE;
    return &r;
}

} // namespace

extern "C" int qxsso_check(const qxsso_policy *policy, const char *const *headers,
                           const size_t *lengths, size_t count, long long now,
                           qxsso_result **result)
{
    if (result == nullptr)
        return QXSSO_INVALID_ARGUMENT;
    *result = nullptr;
    if (policy == nullptr || (count != 0 && headers == nullptr))
        return QXSSO_INVALID_ARGUMENT;
    for (std::size_t i = 0; i < count; ++i)
        if (headers[i] == nullptr)
            return QXSSO_INVALID_ARGUMENT;

    const char *value = nullptr;
    std::size_t value_len = 0;
    const bool found = find_crumb(headers, lengths, count, policy->cookie_name,
                                  policy->cookie_name_len, value, value_len);
    // Each plain value is shorter than half its hex digits, which the
    // cookie's text holds: that bounds the room the values need.
    std::size_t value_max = value_len / 2;
    value_max = value_max < QXSSO_VALUE_SIZE - 1 ? value_max : QXSSO_VALUE_SIZE - 1;
    qxsso_result *r = new_result(*policy, 1 + policy->export_count, found ? value_max : 0);
    if (r == nullptr)
        return QXSSO_NO_MEMORY;
    *result = r;
    answer a(*policy, *r);
    if (!found || value_len == 0) {
        a.refuse(QXSSO_REASON_NO_COOKIE);
        return QXSSO_OK;
    }
    // Each escape is three characters: a longer text cannot decode within
    // the limit.
    if (value_len >= 3 * decoded_size) {
        a.refuse(QXSSO_REASON_TOO_LONG);
        return QXSSO_OK;
    }
    // A zero byte, raw or decoded, would end the lookup's text where a back
    // end that reads the header itself goes on.
    if (std::memchr(value, '\0', value_len) != nullptr) {
        a.refuse(QXSSO_REASON_BAD_VALUE);
        return QXSSO_OK;
    }
    // The lookup reads a terminated text: a copy of the crumb, on the stack
    // when it is short, as sign-on cookies are.
    char small[2048];
    heap_buffer large(value_len < sizeof small ? 0 : value_len + 1);
    char *cookie = value_len < sizeof small ? small : large.chars();
    if (cookie == nullptr) {
        a.refuse(QXSSO_REASON_NO_MEMORY);
        return QXSSO_OK;
    }
    std::memcpy(cookie, value, value_len);
    cookie[value_len] = '\0';
    char text[decoded_size];
    std::size_t len = 0;
    bool zero_byte = false;
    if (decode_cookie(cookie, text, len, &zero_byte) != QXSSO_OK)
        a.refuse(QXSSO_REASON_TOO_LONG);
    else if (zero_byte)
        a.refuse(QXSSO_REASON_BAD_VALUE);
    else
        check_text(*policy, text, len, now, a);
    // The decoding is never longer than the crumb.
    wipe(text, value_len < sizeof text ? value_len + 1 : sizeof text);
    if (cookie == small)
        wipe(small, value_len + 1);
    return QXSSO_OK;
}

extern "C" int qxsso_cookie_from_headers(const char *const *headers, const size_t *lengths,
                                         size_t count, const char *cookie_name, const char **value,
                                         size_t *value_len)
{
    if ((count != 0 && headers == nullptr) || cookie_name == nullptr || cookie_name[0] == '\0' ||
        value == nullptr || value_len == nullptr)
        return QXSSO_INVALID_ARGUMENT;
    for (std::size_t i = 0; i < count; ++i)
        if (headers[i] == nullptr)
            return QXSSO_INVALID_ARGUMENT;
    return find_crumb(headers, lengths, count, cookie_name, std::strlen(cookie_name), *value,
                      *value_len)
               ? QXSSO_OK
               : QXSSO_NOT_FOUND;
}
