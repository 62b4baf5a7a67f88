// Sign-on policies: the settings of a check, validated and copied once into
// one block, so the caller's texts need not outlive the call.
#include "signon/signon.h"

#include "keyring/keyring.h"
#include "internal/wipe.h"

#include <cstdlib>
#include <cstring>

using namespace qxsso::detail;

namespace {

// Names are read out of "a=1; b=2, c=3" crumbs and "name=value&..." texts:
// none of the bytes that cut them may be part of one.
bool valid_name(const char *name) noexcept
{
    if (name == nullptr || name[0] == '\0')
        return false;
    const std::size_t len = strnlen(name, QXSSO_NAME_MAX + 1);
    if (len > QXSSO_NAME_MAX)
        return false;
    for (std::size_t i = 0; i < len; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c <= ' ' || c == 0x7f || std::strchr("=&;,", c) != nullptr)
            return false;
    }
    return true;
}

bool valid_settings(const qxsso_policy_settings &s) noexcept
{
    if ((s.cookie_name != nullptr && !valid_name(s.cookie_name)) ||
        (s.user_pair != nullptr && !valid_name(s.user_pair)) || s.leeway_seconds < 0 ||
        (s.export_count != 0 && s.exports == nullptr) || (s.rule_count != 0 && s.rules == nullptr))
        return false;
    for (std::size_t i = 0; i < s.export_count; ++i)
        if (!valid_name(s.exports[i]))
            return false;
    for (std::size_t i = 0; i < s.rule_count; ++i) {
        const qxsso_pair_rule &r = s.rules[i];
        // A rule without values could never hold; a value longer than a
        // lookup returns could never match.
        if (!valid_name(r.name) || r.value_count == 0 || r.values == nullptr)
            return false;
        for (std::size_t j = 0; j < r.value_count; ++j)
            if (r.values[j] == nullptr ||
                strnlen(r.values[j], QXSSO_VALUE_SIZE) >= QXSSO_VALUE_SIZE)
                return false;
    }
    return true;
}

// Lays the policy out in the block at base (or measures it, base null).
qxsso_policy *lay_out(bump &b, const qxsso_keyring *ring, const qxsso_policy_settings &s) noexcept
{
    auto *p = b.take<qxsso_policy>(1);
    auto *exports = b.take<const char *>(s.export_count);
    auto *rules = b.take<pair_rule>(s.rule_count);
    const char *cookie_name = s.cookie_name != nullptr ? s.cookie_name : "QXSSO";
    const char *user_pair = s.user_pair != nullptr ? s.user_pair : "UserID";
    const std::size_t cookie_name_len = std::strlen(cookie_name);
    const char *cookie_copy = b.copy(cookie_name, cookie_name_len);
    std::size_t longest = std::strlen(user_pair);
    const char *user_copy = b.copy(user_pair, longest);
    std::size_t names_size = 0;
    for (std::size_t i = 0; i < s.export_count; ++i) {
        const std::size_t len = std::strlen(s.exports[i]);
        longest = len > longest ? len : longest;
        names_size += len + 1;
        const char *copy = b.copy(s.exports[i], len);
        if (exports != nullptr)
            exports[i] = copy;
    }
    for (std::size_t i = 0; i < s.rule_count; ++i) {
        const qxsso_pair_rule &r = s.rules[i];
        const std::size_t name_len = std::strlen(r.name);
        longest = name_len > longest ? name_len : longest;
        auto *values = b.take<const char *>(r.value_count);
        auto *lens = b.take<std::size_t>(r.value_count);
        const char *name = b.copy(r.name, name_len);
        for (std::size_t j = 0; j < r.value_count; ++j) {
            const std::size_t len = std::strlen(r.values[j]);
            const char *copy = b.copy(r.values[j], len);
            if (values != nullptr) {
                values[j] = copy;
                lens[j] = len;
            }
        }
        if (rules != nullptr)
            rules[i] = pair_rule{name, values, lens, r.value_count};
    }
    if (p == nullptr)
        return nullptr;
    *p = qxsso_policy{ring,
                      cookie_copy,
                      cookie_name_len,
                      user_copy,
                      exports,
                      s.export_count,
                      rules,
                      s.rule_count,
                      s.require_signature != 0,
                      s.leeway_seconds,
                      names_size,
                      longest,
                      b.used()};
    return p;
}

} // namespace

extern "C" int qxsso_policy_new(qxsso_policy **policy, const qxsso_keyring *ring,
                                const qxsso_policy_settings *settings)
{
    if (policy == nullptr)
        return QXSSO_INVALID_ARGUMENT;
    *policy = nullptr;
    if (ring == nullptr || ring->count == 0 || settings == nullptr || !valid_settings(*settings))
        return QXSSO_INVALID_ARGUMENT;
    // Signatures are only as good as the weakest key that may give one.
    if (settings->require_signature != 0)
        for (std::size_t i = 0; i < ring->count; ++i)
            if (key_strength(ring->keys[i]) != QXSSO_KEY_STRONG)
                return QXSSO_WEAK_KEY;

    *policy = make_block<qxsso_policy>([&](bump &b) { return lay_out(b, ring, *settings); });
    return *policy != nullptr ? QXSSO_OK : QXSSO_NO_MEMORY;
}

extern "C" void qxsso_policy_free(qxsso_policy *policy)
{
    if (policy == nullptr)
        return;
    // Required values may say more about a site than it wants known.
    wipe(policy, policy->size);
    std::free(policy);
}
