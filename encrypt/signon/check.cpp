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

// Reads the policy's pairs from one decoded cookie, in the order the check
// asks for them: the user, the exports, the rules.  The values are read
// ahead and decrypted together, in lanes, under one key after another: the
// key that signed the cookie, the one key of a one-key ring, or each key of
// a ring in turn, where a value is read under the first key it decrypts
// under and the whole cookie fits, as the lookup reads it.  A key is tried
// only on the values no key before it has read.
class pair_reader {
public:
    pair_reader(const qxsso_policy &policy, const char *text, std::size_t len) noexcept
        : policy_(policy), text_(text), len_(len),
          key_(policy.ring->count == 1 ? &policy.ring->keys[0].key : nullptr)
    {
    }
    pair_reader(const pair_reader &) = delete;
    pair_reader &operator=(const pair_reader &) = delete;
    ~pair_reader() { wipe(plain_, plain_used_); }

    // From now on only the signed text, and only under the key that signed it.
    void signed_by(std::size_t key_index, std::size_t signed_len) noexcept
    {
        signer_ = key_index;
        len_ = signed_len;
        key_ = &policy_.ring->keys[key_index].key;
        slot_count_ = 0;
    }

    // Pair i: QXSSO_OK with the value in plain and the key that read it,
    // QXSSO_NOT_FOUND, or QXSSO_BAD_VALUE for any value the lookup would not
    // return.
    int get(std::size_t i, char (&plain)[QXSSO_VALUE_SIZE], std::size_t &plain_len,
            std::size_t &key_index) noexcept
    {
        if (i < first_ || i >= first_ + slot_count_)
            read_ahead(i);
        const slot &s = slots_[i - first_];
        if (s.status != QXSSO_OK)
            return s.status == QXSSO_NOT_FOUND ? QXSSO_NOT_FOUND : QXSSO_BAD_VALUE;
        std::memcpy(plain, plain_ + s.offset, s.len);
        plain[s.len] = '\0';
        plain_len = s.len;
        key_index = s.key;
        return QXSSO_OK;
    }

private:
    struct slot {
        int status; // the search's answer, then the decryption's
        token_span span;
        bool read;
        std::size_t key, offset, len; // once read: the key and where its plain text is
    };

    const char *name(std::size_t i) const noexcept
    {
        if (i == 0)
            return policy_.user_pair;
        if (i <= policy_.export_count)
            return policy_.exports[i - 1];
        return policy_.rules[i - 1 - policy_.export_count].name;
    }

    // Finds the values of pairs from on, as many as one batch takes, and
    // reads them.
    void read_ahead(std::size_t from) noexcept
    {
        wipe(plain_, plain_used_);
        plain_used_ = 0;
        first_ = from;
        slot_count_ = 0;
        const std::size_t total = 1 + policy_.export_count + policy_.rule_count;
        std::size_t room = 0;
        for (std::size_t i = from; i < total && slot_count_ < value_batch::max_values; ++i) {
            slot s{};
            s.status = find_value(text_, len_, name(i), s.span);
            // Each value fits a batch of its own; several share one while
            // their bytes (at most half their digits, rounded up) do.
            const std::size_t bytes = s.status == QXSSO_OK ? (s.span.length + 1) / 2 : 0;
            if (slot_count_ != 0 && room + bytes > value_batch::capacity)
                break;
            room += bytes;
            slots_[slot_count_++] = s;
        }
        if (key_ != nullptr) {
            read_under(*key_, signer_, false);
        } else {
            for (std::size_t k = 0; k < policy_.ring->count && unread(); ++k)
                read_under(policy_.ring->keys[k].key, k, true);
        }
        for (std::size_t j = 0; j < slot_count_; ++j)
            if (slots_[j].status == QXSSO_OK && !slots_[j].read)
                slots_[j].status = QXSSO_BAD_VALUE;
    }

    bool unread() const noexcept
    {
        for (std::size_t j = 0; j < slot_count_; ++j)
            if (slots_[j].status == QXSSO_OK && !slots_[j].read)
                return true;
        return false;
    }

    // Decrypts every value not yet read under key k together; with several
    // keys a value is read under k only when the whole cookie fits it.
    void read_under(const cookie_key &key, std::size_t k, bool ring) noexcept
    {
        value_batch batch;
        std::size_t entry[value_batch::max_values];
        for (std::size_t j = 0; j < slot_count_; ++j) {
            const slot &s = slots_[j];
            if (s.status == QXSSO_OK && !s.read) {
                entry[j] = batch.size();
                batch.add(s.span.value, s.span.length);
            }
        }
        batch.run(key);
        // Whether the whole cookie fits k, asked only when some value
        // decrypts under it; those values' pads need no second look.
        const char *decrypted[value_batch::max_values];
        std::size_t decrypted_count = 0;
        for (std::size_t j = 0; j < slot_count_; ++j) {
            const char *value = nullptr;
            std::size_t len = 0;
            const slot &s = slots_[j];
            if (s.status == QXSSO_OK && !s.read &&
                batch.get(entry[j], value, len) == value_result::ok)
                decrypted[decrypted_count++] = s.span.value;
        }
        const bool fits =
            !ring || (decrypted_count != 0 &&
                      key_fits(*policy_.ring, k, text_, len_, fits_, decrypted, decrypted_count));
        for (std::size_t j = 0; j < slot_count_; ++j) {
            slot &s = slots_[j];
            if (s.status != QXSSO_OK || s.read)
                continue;
            const char *value = nullptr;
            std::size_t len = 0;
            const value_result r = batch.get(entry[j], value, len);
            if (r == value_result::too_long)
                s.status = QXSSO_TOO_LONG;
            if (r != value_result::ok || !fits)
                continue;
            std::memcpy(plain_ + plain_used_, value, len);
            s.read = true;
            s.key = k;
            s.offset = plain_used_;
            s.len = len;
            plain_used_ += len;
        }
    }

    const qxsso_policy &policy_;
    const char *text_;
    std::size_t len_;
    const cookie_key *key_;
    std::size_t signer_ = 0;
    // Which keys the whole cookie fits, found once for every pair read.
    ring_fits fits_;
    slot slots_[value_batch::max_values];
    std::size_t first_ = 0, slot_count_ = 0;
    // The plain texts of the values read, one after another.
    char plain_[value_batch::capacity];
    std::size_t plain_used_ = 0;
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
    switch (pairs.get(0, plain, plain_len, key_index)) {
    case QXSSO_OK: break;
    case QXSSO_NOT_FOUND: return a.refuse(QXSSO_REASON_NO_USER);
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
        switch (pairs.get(1 + i, plain, plain_len, key_index)) {
        case QXSSO_OK: break;
        case QXSSO_NOT_FOUND: continue;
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
        switch (pairs.get(1 + policy.export_count + i, plain, plain_len, key_index)) {
        case QXSSO_OK: break;
        case QXSSO_NOT_FOUND: return a.refuse(QXSSO_REASON_RULE_FAILED, rule.name, QXSSO_FORBIDDEN);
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
