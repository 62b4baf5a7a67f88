// The sign-on check on hostile Cookie headers: its answer is the one a
// server module would reach by calling the lookups itself (the crumb found
// as qxsso_cookie_from_header finds it, also cut at ","; then the user, the
// exports and a rule through qxsso_cookie_get or qxsso_cookie_get_signed),
// what it hands on holds no control character, and the headers that
// qxsso_cookie_header_remove leaves hold no cookie for it.
//
// Input: flags, a user value length (8 bit) and value, then the header texts
// separated by line feeds.  Flag 1 puts a cookie made under a key of the ring
// (flag 4: the older one) in front of the first text, flag 2 signs it, flag 8
// checks with signatures required; the fuzzer's own text follows it.
#include "fuzz_input.h"
#include "qxsso.h"

#include "url_decode_model.h"

#include <optional>
#include <string>
#include <vector>

namespace {

const char *const key_strings[] = {"fuzz sign-on key one, 24", "fuzz sign-on key two, 24"};
constexpr long long now = 1'800'000'000;
const char *const exports[] = {"Name", "ID"};
const char *const roles[] = {"staff", "admin"};
const qxsso_pair_rule rule{"Role", roles, 2};

struct fixture {
    qxsso_keyring *ring = nullptr;
    qxsso_keyring *single[2] = {};
    qxsso_policy *plain = nullptr;
    qxsso_policy *signed_only = nullptr;
    fixture()
    {
        FUZZ_CHECK(qxsso_keyring_new(&ring, key_strings, 2) == QXSSO_OK);
        for (int i = 0; i < 2; ++i)
            FUZZ_CHECK(qxsso_keyring_new(&single[i], &key_strings[i], 1) == QXSSO_OK);
        qxsso_policy_settings s{};
        s.exports = exports;
        s.export_count = 2;
        s.rules = &rule;
        s.rule_count = 1;
        FUZZ_CHECK(qxsso_policy_new(&plain, ring, &s) == QXSSO_OK);
        s.require_signature = 1;
        s.leeway_seconds = 30;
        FUZZ_CHECK(qxsso_policy_new(&signed_only, ring, &s) == QXSSO_OK);
    }
};

struct verdict {
    int outcome = QXSSO_NOT_SIGNED_ON;
    int reason = QXSSO_REASON_NONE;
    std::optional<std::string> pair, user;
    std::vector<std::optional<std::string>> exports = {std::nullopt, std::nullopt};
    bool operator==(const verdict &) const = default;
};

struct answer {
    int status;
    std::string value;
};

FUZZ_MODEL bool has_control(const std::string &v)
{
    for (unsigned char c : v)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// The first crumb named QXSSO: each text cut at ";" and ",", blanks before
// each crumb skipped.
FUZZ_MODEL std::optional<std::string> crumb(const std::vector<std::string> &headers)
{
    for (const std::string &h : headers)
        for (std::size_t pos = 0; pos <= h.size();) {
            while (pos < h.size() && (h[pos] == ' ' || h[pos] == '\t'))
                ++pos;
            std::size_t end = h.find_first_of(";,", pos);
            end = end == std::string::npos ? h.size() : end;
            if (h.compare(pos, 6, "QXSSO=") == 0 && end - pos >= 6)
                return h.substr(pos + 6, end - pos - 6);
            pos = end + 1;
        }
    return std::nullopt;
}

FUZZ_MODEL verdict model(const fixture &f, const std::vector<std::string> &headers, bool signatures)
{
    verdict v;
    const std::optional<std::string> c = crumb(headers);
    auto refuse = [&](int reason, std::optional<std::string> pair = std::nullopt) {
        v.reason = reason;
        v.pair = std::move(pair);
        return v;
    };
    if (!c || c->empty())
        return refuse(QXSSO_REASON_NO_COOKIE);
    // Too long to decode within the limit, a raw zero byte, too long once
    // decoded, a decoded zero byte: in that order.
    std::vector<char> decoded(10240);
    if (c->size() >= 3 * decoded.size())
        return refuse(QXSSO_REASON_TOO_LONG);
    if (c->find('\0') != std::string::npos)
        return refuse(QXSSO_REASON_BAD_VALUE);
    if (qxsso_cookie_decode(c->c_str(), decoded.data(), decoded.size(), nullptr) == QXSSO_TOO_LONG)
        return refuse(QXSSO_REASON_TOO_LONG);
    if (decodes_to_zero(*c))
        return refuse(QXSSO_REASON_BAD_VALUE);
    if (signatures) {
        switch (qxsso_cookie_verify(f.ring, c->c_str(), now, 30)) {
        case QXSSO_OK: break;
        case QXSSO_UNSIGNED: return refuse(QXSSO_REASON_UNSIGNED);
        case QXSSO_BAD_SIGNATURE: return refuse(QXSSO_REASON_BAD_SIGNATURE);
        case QXSSO_EXPIRED: return refuse(QXSSO_REASON_EXPIRED);
        default: FUZZ_CHECK(false);
        }
    }
    auto get = [&](const char *name) {
        char out[QXSSO_VALUE_SIZE];
        std::size_t len = 0;
        const int status =
            signatures
                ? qxsso_cookie_get_signed(f.ring, c->c_str(), name, now, 30, out, sizeof out, &len)
                : qxsso_cookie_get(f.ring, c->c_str(), name, out, sizeof out, &len);
        return answer{status, status == QXSSO_OK ? std::string(out, len) : std::string()};
    };
    const answer user = get("UserID");
    if (user.status == QXSSO_NOT_FOUND)
        return refuse(QXSSO_REASON_NO_USER);
    if (user.status != QXSSO_OK)
        return refuse(QXSSO_REASON_BAD_VALUE, "UserID");
    if (user.value.empty())
        return refuse(QXSSO_REASON_EMPTY_USER);
    if (has_control(user.value))
        return refuse(QXSSO_REASON_CONTROL_CHAR, "UserID");
    std::vector<std::optional<std::string>> values;
    for (const char *name : exports) {
        const answer a = get(name);
        if (a.status == QXSSO_NOT_FOUND) {
            values.emplace_back();
            continue;
        }
        if (a.status != QXSSO_OK)
            return refuse(QXSSO_REASON_BAD_VALUE, name);
        if (has_control(a.value))
            return refuse(QXSSO_REASON_CONTROL_CHAR, name);
        values.emplace_back(a.value);
    }
    const answer role = get("Role");
    if (role.status != QXSSO_OK && role.status != QXSSO_NOT_FOUND)
        return refuse(QXSSO_REASON_BAD_VALUE, "Role");
    if (role.status == QXSSO_NOT_FOUND || (role.value != "staff" && role.value != "admin")) {
        v.outcome = QXSSO_FORBIDDEN;
        v.user = user.value;
        return refuse(QXSSO_REASON_RULE_FAILED, "Role");
    }
    v.outcome = QXSSO_SIGNED_ON;
    v.user = user.value;
    v.exports = values;
    return v;
}

std::optional<std::string> text_or_none(const char *p)
{
    return p != nullptr ? std::optional<std::string>(p) : std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const fixture f;
    FuzzInput in(data, size);
    const std::uint8_t flags = in.byte();
    const std::string user = c_text(in.take(in.byte()));
    std::vector<std::string> headers;
    const std::string rest = in.rest();
    for (std::size_t start = 0;;) {
        const std::size_t lf = rest.find('\n', start);
        headers.push_back(rest.substr(start, lf == std::string::npos ? lf : lf - start));
        if (lf == std::string::npos)
            break;
        start = lf + 1;
    }
    if (flags & 1) {
        const char *names[] = {"UserID", "Name", "Role"};
        const char *values[] = {user.c_str(), "Hong", flags & 16 ? "guest" : "staff"};
        const qxsso_keyring *maker = f.single[(flags >> 2) & 1];
        char text[4096], cookie[4200];
        FUZZ_CHECK(qxsso_cookie_make(maker, names, values, 3, text, sizeof text, nullptr) ==
                   QXSSO_OK);
        if (flags & 2)
            FUZZ_CHECK(qxsso_cookie_sign(maker, text, flags & 32 ? now - 60 : now + 60, cookie,
                                         sizeof cookie, nullptr) == QXSSO_OK);
        headers[0] = "QXSSO=" + std::string(flags & 2 ? cookie : text) + headers[0];
    }
    const bool signatures = (flags & 8) != 0;

    std::vector<const char *> texts;
    std::vector<std::size_t> lengths;
    for (const std::string &h : headers) {
        texts.push_back(h.data());
        lengths.push_back(h.size());
    }
    qxsso_result *r = nullptr;
    FUZZ_CHECK(qxsso_check(signatures ? f.signed_only : f.plain, texts.data(), lengths.data(),
                           texts.size(), now, &r) == QXSSO_OK);
    verdict got;
    got.outcome = qxsso_result_outcome(r);
    got.reason = qxsso_result_reason(r);
    got.pair = text_or_none(qxsso_result_pair(r));
    got.user = text_or_none(qxsso_result_user(r));
    FUZZ_CHECK(qxsso_result_export_count(r) == 2);
    for (std::size_t i = 0; i < 2; ++i)
        got.exports[i] = text_or_none(qxsso_result_export_value(r, i));
    qxsso_result_free(r);
    FUZZ_CHECK(got == model(f, headers, signatures));
    if (got.outcome == QXSSO_SIGNED_ON) {
        FUZZ_CHECK(!got.user->empty() && !has_control(*got.user));
        for (const auto &e : got.exports)
            FUZZ_CHECK(!e || !has_control(*e));
    }

    // Headers without the sign-on cookie, as an integration hands them on,
    // hold no cookie for the check either.
    std::vector<std::string> stripped;
    for (const std::string &h : headers) {
        std::vector<char> out(h.size() + 1);
        std::size_t len = 0;
        FUZZ_CHECK(qxsso_cookie_header_remove(h.data(), h.size(), "QXSSO", out.data(), out.size(),
                                              &len, nullptr) == QXSSO_OK);
        stripped.emplace_back(out.data(), len);
    }
    texts.clear();
    lengths.clear();
    for (const std::string &h : stripped) {
        texts.push_back(h.data());
        lengths.push_back(h.size());
    }
    FUZZ_CHECK(qxsso_check(f.plain, texts.data(), lengths.data(), texts.size(), now, &r) ==
               QXSSO_OK);
    FUZZ_CHECK(qxsso_result_reason(r) == QXSSO_REASON_NO_COOKIE);
    qxsso_result_free(r);
    return 0;
}
