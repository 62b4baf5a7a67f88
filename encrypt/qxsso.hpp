/*
 * C++ interface (C++17 or later), header-only and thin: every function calls
 * the C function named beside it and adds no behaviour of its own.
 *
 * It sizes every output buffer by the C functions' rules, so no call can
 * overflow one, and turns outputs into std::string.  Expected failures are
 * returned, never thrown: text operations give a text_result whose code is
 * the C function's CTR_* result, the lookup gives std::nullopt, and the
 * keyring's operations give a cookie_result with the qxsso_status.  (std::string
 * itself may still throw std::bad_alloc or std::length_error.)
 *
 * The C functions read zero-terminated texts, so each std::string_view is
 * copied into a std::string first: a zero byte inside a view ends the text
 * there, exactly as it would for the C function.  Only sha1_hex hashes every
 * byte of its view.  Copies of key strings and plain texts are cleared before
 * their memory is released.
 */
#ifndef QXSSO_QXSSO_HPP
#define QXSSO_QXSSO_HPP

#include "des.h"
#include "des3.h"
#include "main.h"
#include "qxsso.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qxsso {

// Outcome of a text operation: CTR_OK and the text, or the failing CTR_* code
// and an empty text.
struct text_result {
    std::uint32_t code = CTR_OK;
    std::string text;

    bool ok() const noexcept { return code == CTR_OK; }
    explicit operator bool() const noexcept { return ok(); }
};

// EncType of TripleDESString and DESString.
enum class direction : std::uint32_t { encrypt = 0, decrypt = 1 };

namespace interface_detail {

inline void clear(std::string &s) noexcept
{
    volatile char *p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i)
        p[i] = 0;
}

// Zero-terminated copy of a view, cleared when it goes (key strings and
// plain texts are secrets).
class secret_copy {
public:
    explicit secret_copy(std::string_view v) : s_(v) {}
    ~secret_copy() { clear(s_); }
    secret_copy(const secret_copy &) = delete;
    secret_copy &operator=(const secret_copy &) = delete;

    const char *c_str() const noexcept { return s_.c_str(); }
    std::size_t length() const noexcept { return std::strlen(s_.c_str()); }

private:
    std::string s_;
};

// Encrypting L characters writes at most 16 * (L / 8 + 1) hex digits and a
// terminator, whatever the mode and padding.  A size that does not fit in
// size_t saturates, and std::string refuses it (std::length_error) rather
// than a short buffer reaching the C function.
inline std::size_t encrypt_buffer_size(std::size_t length) noexcept
{
    const std::size_t blocks = length / 8 + 1;
    return blocks > (SIZE_MAX - 1) / 16 ? SIZE_MAX : 16 * blocks + 1;
}
// Decrypting L hex characters writes at most L / 2 bytes into a zero-filled buffer.
inline std::size_t decrypt_buffer_size(std::size_t length) noexcept { return length / 2 + 1; }

// The output ends at its first zero byte.  Plain bytes after a zero inside a
// decrypted text are cleared, since the string keeps its capacity.
inline std::string take_text(std::string &buffer)
{
    const std::size_t n = std::strlen(buffer.c_str());
    volatile char *p = buffer.data();
    for (std::size_t i = n; i < buffer.size(); ++i)
        p[i] = 0;
    buffer.resize(n);
    return std::move(buffer);
}

using wrapper = std::uint32_t (*)(const char *, const char *, char *);

inline text_result call_wrapper(wrapper f, bool encrypting, std::string_view key,
                                std::string_view value)
{
    secret_copy k(key), v(value);
    const std::size_t length = v.length();
    std::string out(encrypting ? encrypt_buffer_size(length) : decrypt_buffer_size(length), '\0');
    const std::uint32_t code = f(k.c_str(), v.c_str(), out.data());
    if (code != CTR_OK)
        return {code, {}};
    return {CTR_OK, take_text(out)};
}

using general = std::uint32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t, const char *,
                                  const char *, char *);

inline text_result call_general(general f, direction dir, std::uint32_t mode, std::uint32_t padding,
                                std::string_view key, std::string_view value)
{
    secret_copy k(key), v(value);
    const std::size_t length = v.length();
    const bool encrypting = dir == direction::encrypt;
    std::string out(encrypting ? encrypt_buffer_size(length) : decrypt_buffer_size(length), '\0');
    const std::uint32_t code =
        f(static_cast<std::uint32_t>(dir), mode, padding, k.c_str(), v.c_str(), out.data());
    if (code != CTR_OK)
        return {code, {}};
    return {CTR_OK, take_text(out)};
}

} // namespace interface_detail

// GetQXCookieValue: the plain value stored under key in the sign-on cookie,
// or std::nullopt (not found, or it does not decrypt under the cookie key).
inline std::optional<std::string> cookie_value(std::string_view cookie, std::string_view key)
{
    const std::string c(cookie), k(key);
    std::string out(QXSSO_VALUE_SIZE, '\0');
    if (GetQXCookieValue(c.c_str(), k.c_str(), out.data()) != 1)
        return std::nullopt;
    return interface_detail::take_text(out);
}

// Sets the cookie key string (SetQXCookieKey) for the guard's lifetime and
// clears it when the guard goes.  The key is one process-wide setting: make
// the guard before lookups start and keep it until they end; guards do not
// nest (the inner one's end clears the key).
class scoped_cookie_key {
public:
    explicit scoped_cookie_key(std::string_view key_string)
    {
        const interface_detail::secret_copy k(key_string);
        SetQXCookieKey(k.c_str());
    }
    ~scoped_cookie_key() { SetQXCookieKey(nullptr); }
    scoped_cookie_key(const scoped_cookie_key &) = delete;
    scoped_cookie_key &operator=(const scoped_cookie_key &) = delete;
};

// tdesEncryptString: Triple DES CBC/PKCS of text under key, as lowercase hex.
inline text_result tdes_encrypt(std::string_view key, std::string_view text)
{
    return interface_detail::call_wrapper(tdesEncryptString, true, key, text);
}
// tdesDecryptString: the text behind Triple DES CBC/PKCS hex (either hex form).
inline text_result tdes_decrypt(std::string_view key, std::string_view hex)
{
    return interface_detail::call_wrapper(tdesDecryptString, false, key, hex);
}
// desEncryptString: DES CBC/PKCS of text under key, as lowercase hex.
inline text_result des_encrypt(std::string_view key, std::string_view text)
{
    return interface_detail::call_wrapper(desEncryptString, true, key, text);
}
// desDecryptString: the text behind DES CBC/PKCS hex.
inline text_result des_decrypt(std::string_view key, std::string_view hex)
{
    return interface_detail::call_wrapper(desDecryptString, false, key, hex);
}

// TripleDESString with any MODE_* and PAD_*: encrypting gives hex, decrypting
// reads hex and gives the plain bytes up to the first zero byte among them.
inline text_result triple_des_string(direction dir, std::uint32_t mode, std::uint32_t padding,
                                     std::string_view key, std::string_view value)
{
    return interface_detail::call_general(TripleDESString, dir, mode, padding, key, value);
}
// DESString (MODE_ECB and MODE_CBC only), as triple_des_string.
inline text_result des_string(direction dir, std::uint32_t mode, std::uint32_t padding,
                              std::string_view key, std::string_view value)
{
    return interface_detail::call_general(DESString, dir, mode, padding, key, value);
}

// SHA-1 of every byte of data as 40 lowercase hex digits (qxsso_sha1,
// GetHexFromByte); for a text without zero bytes this is SHA1String.
inline std::string sha1_hex(std::string_view data)
{
    unsigned char digest[20];
    qxsso_sha1(data.data(), data.size(), digest);
    std::string hex(41, '\0');
    GetHexFromByte(digest, sizeof digest, hex.data());
    hex.resize(40);
    return hex;
}

// Outcome of a keyring operation: QXSSO_OK and the text (a value, a cookie),
// or the failing qxsso_status and an empty text.
struct cookie_result {
    int status = QXSSO_OK;
    std::string text;

    bool ok() const noexcept { return status == QXSSO_OK; }
    explicit operator bool() const noexcept { return ok(); }
    const char *status_text() const noexcept { return qxsso_status_text(status); }
};

// A qxsso_keyring: made from key strings (the first the current key) or a
// key file, never changed afterwards, freed (and wiped) when it goes.
// Move-only.  A ring that could not be made holds its status and no keys;
// every operation on it answers QXSSO_INVALID_ARGUMENT.
class keyring {
public:
    explicit keyring(std::initializer_list<std::string_view> key_strings)
        : keyring(std::vector<std::string_view>(key_strings))
    {
    }
    explicit keyring(const std::vector<std::string_view> &key_strings)
    {
        std::vector<std::unique_ptr<interface_detail::secret_copy>> copies;
        std::vector<const char *> p;
        for (std::string_view k : key_strings) {
            copies.push_back(std::make_unique<interface_detail::secret_copy>(k));
            p.push_back(copies.back()->c_str());
        }
        status_ = qxsso_keyring_new(&ring_, p.data(), p.size());
    }
    // qxsso_keyring_from_file.
    static keyring from_file(const std::string &path, unsigned flags = 0)
    {
        keyring r;
        r.status_ = qxsso_keyring_from_file(&r.ring_, path.c_str(), flags);
        return r;
    }

    keyring(keyring &&other) noexcept
        : ring_(std::exchange(other.ring_, nullptr)),
          status_(std::exchange(other.status_, QXSSO_INVALID_ARGUMENT))
    {
    }
    keyring &operator=(keyring &&other) noexcept
    {
        if (this != &other) {
            qxsso_keyring_free(ring_);
            ring_ = std::exchange(other.ring_, nullptr);
            status_ = std::exchange(other.status_, QXSSO_INVALID_ARGUMENT);
        }
        return *this;
    }
    keyring(const keyring &) = delete;
    keyring &operator=(const keyring &) = delete;
    ~keyring() { qxsso_keyring_free(ring_); }

    // QXSSO_OK when the ring was made, else why not.
    int status() const noexcept { return status_; }
    explicit operator bool() const noexcept { return ring_ != nullptr; }
    std::size_t size() const noexcept { return qxsso_keyring_size(ring_); }
    // The C ring, for the C functions; it belongs to this object.
    const qxsso_keyring *c_ring() const noexcept { return ring_; }

    // qxsso_cookie_get: the plain value of name in the cookie, or the status.
    cookie_result get(std::string_view cookie, std::string_view name) const
    {
        const std::string c(cookie), n(name);
        std::string out(QXSSO_VALUE_SIZE, '\0');
        std::size_t len = 0;
        const int status =
            qxsso_cookie_get(ring_, c.c_str(), n.c_str(), out.data(), out.size(), &len);
        if (status != QXSSO_OK)
            return {status, {}};
        out.resize(len);
        return {QXSSO_OK, std::move(out)};
    }

    // qxsso_cookie_make: the cookie text of the pairs under the current key.
    cookie_result
    make(const std::vector<std::pair<std::string_view, std::string_view>> &pairs) const
    {
        std::vector<std::string> names;
        std::vector<std::unique_ptr<interface_detail::secret_copy>> values;
        std::vector<const char *> n, v;
        for (const auto &[name, value] : pairs) {
            names.emplace_back(name);
            values.push_back(std::make_unique<interface_detail::secret_copy>(value));
        }
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            n.push_back(names[i].c_str());
            v.push_back(values[i]->c_str());
        }
        std::size_t need = 0;
        int status = qxsso_cookie_make(ring_, n.data(), v.data(), n.size(), nullptr, 0, &need);
        if (status != QXSSO_BUFFER_TOO_SMALL)
            return {status, {}};
        std::string out(need, '\0');
        std::size_t len = 0;
        status =
            qxsso_cookie_make(ring_, n.data(), v.data(), n.size(), out.data(), out.size(), &len);
        if (status != QXSSO_OK)
            return {status, {}};
        out.resize(len);
        return {QXSSO_OK, std::move(out)};
    }

    // qxsso_cookie_sign: the signed cookie text under the current key, with
    // the expiry (seconds since 1970) unless it is 0.
    cookie_result sign(std::string_view cookie, long long expires = 0) const
    {
        const std::string c(cookie);
        std::size_t need = 0;
        int status = qxsso_cookie_sign(ring_, c.c_str(), expires, nullptr, 0, &need);
        if (status != QXSSO_BUFFER_TOO_SMALL)
            return {status, {}};
        std::string out(need, '\0');
        std::size_t len = 0;
        status = qxsso_cookie_sign(ring_, c.c_str(), expires, out.data(), out.size(), &len);
        if (status != QXSSO_OK)
            return {status, {}};
        out.resize(len);
        return {QXSSO_OK, std::move(out)};
    }

    // qxsso_cookie_verify: QXSSO_OK, QXSSO_UNSIGNED, QXSSO_BAD_SIGNATURE or
    // QXSSO_EXPIRED at time now.
    int verify(std::string_view cookie, long long now, long leeway_seconds = 0) const
    {
        const std::string c(cookie);
        return qxsso_cookie_verify(ring_, c.c_str(), now, leeway_seconds);
    }

    // qxsso_keyring_key_strength: a qxsso_key_strength, -1 for an index out
    // of range.
    int key_strength(std::size_t index) const noexcept
    {
        return qxsso_keyring_key_strength(ring_, index);
    }

    // qxsso_cookie_signed_info: the key that signed the cookie and its
    // expiry (0: none, -1: malformed), expiry not checked.
    struct signed_info {
        int status = QXSSO_INVALID_ARGUMENT;
        std::size_t key_index = 0;
        long long expires = 0;

        bool ok() const noexcept { return status == QXSSO_OK; }
        explicit operator bool() const noexcept { return ok(); }
    };
    signed_info info(std::string_view cookie) const
    {
        const std::string c(cookie);
        signed_info i;
        i.status = qxsso_cookie_signed_info(ring_, c.c_str(), &i.key_index, &i.expires);
        return i;
    }

    // qxsso_cookie_get_signed: the plain value of name in a cookie whose
    // signature holds at time now, or the status.
    cookie_result get_signed(std::string_view cookie, std::string_view name, long long now,
                             long leeway_seconds = 0) const
    {
        const std::string c(cookie), n(name);
        std::string out(QXSSO_VALUE_SIZE, '\0');
        std::size_t len = 0;
        const int status = qxsso_cookie_get_signed(ring_, c.c_str(), n.c_str(), now, leeway_seconds,
                                                   out.data(), out.size(), &len);
        if (status != QXSSO_OK)
            return {status, {}};
        out.resize(len);
        return {QXSSO_OK, std::move(out)};
    }

private:
    keyring() = default;

    qxsso_keyring *ring_ = nullptr;
    int status_ = QXSSO_INVALID_ARGUMENT;
};

// What a qxsso::policy checks; the defaults are those of the C settings.
struct policy_settings {
    std::string cookie_name = "QXSSO";
    std::string user_pair = "UserID";
    std::vector<std::string> exports;                                    // handed on when present
    std::vector<std::pair<std::string, std::vector<std::string>>> rules; // pair, allowed values
    bool require_signature = false;
    long leeway_seconds = 0;
};

// The answer of qxsso::policy::check (a qxsso_result), move-only, wiped when
// it goes.  Its views are into the result and live as long as it does.
class check_result {
public:
    // QXSSO_OK when there is an answer; else the check itself failed
    // (QXSSO_INVALID_ARGUMENT, QXSSO_NO_MEMORY) and the request is not
    // signed on.
    int status() const noexcept { return status_; }
    // A qxsso_outcome and a qxsso_reason.
    int outcome() const noexcept { return qxsso_result_outcome(result_.get()); }
    int reason() const noexcept { return qxsso_result_reason(result_.get()); }
    const char *reason_text() const noexcept { return qxsso_reason_text(reason()); }
    bool signed_on() const noexcept { return result_ && outcome() == QXSSO_SIGNED_ON; }
    explicit operator bool() const noexcept { return signed_on(); }
    // The pair the reason is about.
    std::optional<std::string_view> pair() const noexcept
    {
        return view(qxsso_result_pair(result_.get()));
    }
    // The user value when signed on or forbidden.
    std::optional<std::string_view> user() const noexcept
    {
        return view(qxsso_result_user(result_.get()));
    }
    std::size_t export_count() const noexcept { return qxsso_result_export_count(result_.get()); }
    std::string_view export_name(std::size_t index) const noexcept
    {
        return view(qxsso_result_export_name(result_.get(), index)).value_or(std::string_view());
    }
    // Export index's value, or the first export of that name's.
    std::optional<std::string_view> export_value(std::size_t index) const noexcept
    {
        return view(qxsso_result_export_value(result_.get(), index));
    }
    std::optional<std::string_view> export_value(std::string_view name) const noexcept
    {
        for (std::size_t i = 0; i < export_count(); ++i)
            if (export_name(i) == name)
                return export_value(i);
        return std::nullopt;
    }
    std::size_t key_index() const noexcept { return qxsso_result_key_index(result_.get()); }
    // The C result, for the C functions; it belongs to this object.
    const qxsso_result *c_result() const noexcept { return result_.get(); }

private:
    friend class policy;
    struct result_free {
        void operator()(qxsso_result *r) const noexcept { qxsso_result_free(r); }
    };
    check_result(int status, qxsso_result *r) noexcept : status_(status), result_(r) {}
    static std::optional<std::string_view> view(const char *p) noexcept
    {
        return p != nullptr ? std::optional<std::string_view>(p) : std::nullopt;
    }

    int status_;
    std::unique_ptr<qxsso_result, result_free> result_;
};

// A qxsso_policy: the sign-on check's settings over a keyring, which must
// outlive it; never changed once made, so threads may share one.  Move-only.
// A policy that could not be made holds its status; its checks answer
// QXSSO_INVALID_ARGUMENT.
class policy {
public:
    policy(const keyring &ring, const policy_settings &settings)
    {
        std::vector<const char *> exports;
        for (const auto &e : settings.exports)
            exports.push_back(e.c_str());
        std::vector<std::vector<const char *>> values(settings.rules.size());
        std::vector<qxsso_pair_rule> rules;
        for (std::size_t i = 0; i < settings.rules.size(); ++i) {
            for (const auto &v : settings.rules[i].second)
                values[i].push_back(v.c_str());
            rules.push_back({settings.rules[i].first.c_str(), values[i].data(), values[i].size()});
        }
        qxsso_policy_settings s{};
        s.cookie_name = settings.cookie_name.c_str();
        s.user_pair = settings.user_pair.c_str();
        s.exports = exports.data();
        s.export_count = exports.size();
        s.rules = rules.data();
        s.rule_count = rules.size();
        s.require_signature = settings.require_signature ? 1 : 0;
        s.leeway_seconds = settings.leeway_seconds;
        qxsso_policy *p = nullptr;
        status_ = qxsso_policy_new(&p, ring.c_ring(), &s);
        policy_.reset(p);
    }

    // QXSSO_OK when the policy was made, else why not (QXSSO_WEAK_KEY...).
    int status() const noexcept { return status_; }
    explicit operator bool() const noexcept { return policy_ != nullptr; }
    // The C policy, for the C functions; it belongs to this object.
    const qxsso_policy *c_policy() const noexcept { return policy_.get(); }

    // qxsso_check on the texts of a request's Cookie headers, at time now
    // (seconds since 1970).  The texts are read in place, not copied.
    check_result check(const std::vector<std::string_view> &cookie_headers, long long now) const
    {
        std::vector<const char *> texts;
        std::vector<std::size_t> lengths;
        for (std::string_view h : cookie_headers) {
            texts.push_back(h.data() != nullptr ? h.data() : "");
            lengths.push_back(h.size());
        }
        qxsso_result *r = nullptr;
        const int status =
            qxsso_check(policy_.get(), texts.data(), lengths.data(), texts.size(), now, &r);
        return check_result(status, r);
    }
    check_result check(std::string_view cookie_header, long long now) const
    {
        return check(std::vector<std::string_view>{cookie_header}, now);
    }

private:
    struct policy_free {
        void operator()(qxsso_policy *p) const noexcept { qxsso_policy_free(p); }
    };
    int status_ = QXSSO_INVALID_ARGUMENT;
    std::unique_ptr<qxsso_policy, policy_free> policy_;
};

// qxsso_is_identity_header: whether no client may send a header of that name.
inline bool is_identity_header(std::string_view name) noexcept
{
    return qxsso_is_identity_header(name.data(), name.size()) != 0;
}

// qxsso_login_url: the login redirect for the request target (its path and
// query as the client sent them) under the configured public base.
inline cookie_result login_url(std::string_view template_url, std::string_view public_base,
                               std::string_view target)
{
    const std::string t(template_url), b(public_base);
    std::size_t need = 0;
    int status =
        qxsso_login_url(t.c_str(), b.c_str(), target.data(), target.size(), nullptr, 0, &need);
    if (status != QXSSO_BUFFER_TOO_SMALL)
        return {status, {}};
    std::string out(need, '\0');
    std::size_t len = 0;
    status = qxsso_login_url(t.c_str(), b.c_str(), target.data(), target.size(), out.data(),
                             out.size(), &len);
    if (status != QXSSO_OK)
        return {status, {}};
    out.resize(len);
    return {QXSSO_OK, std::move(out)};
}

// qxsso_cookie_from_header: the value of the cookie cookie_name in an HTTP
// Cookie header, a view into header; std::nullopt when there is none.
inline std::optional<std::string_view> cookie_from_header(const std::string &header,
                                                          const std::string &cookie_name)
{
    const char *value = nullptr;
    std::size_t len = 0;
    if (qxsso_cookie_from_header(header.c_str(), cookie_name.c_str(), &value, &len) != QXSSO_OK)
        return std::nullopt;
    return std::string_view(value, len);
}

// Error: "ERROR(name) :::: message\n" (and the usage text for CTR_USAGE_ERROR),
// in a std::string; the C block is freed here.  Empty only if Error could not
// get its memory.
inline std::string error_text(std::uint32_t code, std::string_view message)
{
    struct free_block {
        void operator()(char *p) const noexcept { std::free(p); }
    };
    const std::string m(message);
    const std::unique_ptr<char, free_block> block(Error(code, m.c_str()));
    return block ? std::string(block.get()) : std::string();
}

} // namespace qxsso

#endif
