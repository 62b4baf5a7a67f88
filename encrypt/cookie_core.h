// The steps of a sign-on cookie lookup, shared by GetQXCookieValue and the
// keyring: URL-decode the cookie, find "name=" in (part of) the decoded text,
// decrypt the hex value under an already scheduled key string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qxsso::detail {

// Working buffers of a lookup; the input limits follow from them.
inline constexpr std::size_t decoded_size = 10240; // the decoded cookie and its terminator
inline constexpr std::size_t value_size = 2048;    // the hex value and its terminator
inline constexpr std::size_t plain_size = 1024;    // the plain value and its terminator
inline constexpr std::size_t token_size = 1024;    // the name, "=" and the terminator

// A cookie key string made ready for lookups: its 24 key bytes (the first 24
// characters, space-filled, as GetKeyIV makes them; the first 8 are the IV)
// and their Triple DES schedule.
struct cookie_key {
    std::uint8_t bytes[24];
    std::uint32_t round_keys[96];
};

// Schedules key_string into key; CTR_OK, or CTR_WEAK_KEY_ERROR for a weak or
// semi-weak DES key among its three in any parity spelling
// (schedule_key_string).  key is wiped on failure.
std::uint32_t make_cookie_key(const char *key_string, cookie_key &key) noexcept;

// Decodes URL escapes of szUrl into szDecode (capacity bytes): only "%" is
// special.  The decoded length, 0 for a null pointer, -1 when the text and
// its terminator would not fit.
int URLDecode(const char *szUrl, char *szDecode, std::size_t capacity) noexcept;

// Where a value sits in the decoded text.
struct token_span {
    const char *value;
    std::size_t length;
};

enum class find_result { found, not_found, name_too_long };

// Finds the leftmost "name=" in text[0, text_len), ASCII case folded, at any
// position (so "ID" finds "UniID="'s value); the value runs to the next "&"
// or to text_len.
find_result find_token(const char *text, std::size_t text_len, const char *name,
                       token_span &span) noexcept;

enum class value_result { ok, bad_value, too_long };

// Decrypts a hex value (any form GetHexArray reads) under key, CBC with PKCS
// padding, into plain (plain_size bytes): the plain text up to its first zero
// byte, terminated, its length in plain_len.  bad_value when it yields no
// whole byte or does not decrypt; too_long past value_size - 1 digits.
// Nothing is written to plain unless ok.
value_result decrypt_value(const cookie_key &key, const char *hex, std::size_t hex_len, char *plain,
                           std::size_t &plain_len) noexcept;

// Hex values under one key, decrypted together: the blocks of all of them go
// through the cipher in one run, in lanes, which costs little more than the
// longest one alone.  Each answer is decrypt_value's on that value.  The
// plain values stay in the batch until clear() or its end, which wipe them.
class value_batch {
public:
    static constexpr std::size_t max_values = 32;
    // The bytes of the values of one batch: any one value has room.
    static constexpr std::size_t capacity = value_size;

    value_batch() noexcept = default;
    value_batch(const value_batch &) = delete;
    value_batch &operator=(const value_batch &) = delete;
    ~value_batch() { clear(); }

    // Adds a value; false, adding nothing, when the batch has no room for it
    // (an empty batch always has).
    bool add(const char *hex, std::size_t hex_len) noexcept;
    // Decrypts the values added since the last run.
    void run(const cookie_key &key) noexcept;
    // Value i's answer; on ok, plain[0, plain_len) holds it (no terminator).
    value_result get(std::size_t i, const char *&plain, std::size_t &plain_len) const noexcept;
    std::size_t size() const noexcept { return count_; }
    void clear() noexcept;

private:
    struct entry {
        std::uint16_t offset, bytes, plain_len;
        value_result result;
        bool pending;
    };
    entry entries_[max_values];
    std::size_t count_ = 0, used_ = 0, done_ = 0;
    std::uint8_t cipher_[capacity], plain_[capacity];
};

// Whether every one of the n values (each 16, 32, 48 ... contiguous hex
// digits, which the caller has checked) decrypts with valid padding under
// key.  Only the last block of each is decrypted, every value is checked and
// each pad in constant time, so the time taken does not show which one
// failed.  For the keyring's attribution of a whole cookie to one key.
bool values_decrypt(const cookie_key &key, const token_span *values, std::size_t n) noexcept;

// The syntax of a signed cookie: its text T, then optionally "&QXEXP=" and
// the expiry's decimal digits (at most 19: any signed 64-bit time), then
// "&QXMAC=" and 40 lowercase hex digits.  Said here alone.
inline constexpr char mac_tag[] = "&QXMAC=";
inline constexpr std::size_t mac_tag_len = sizeof mac_tag - 1;
inline constexpr char expiry_tag[] = "&QXEXP=";
inline constexpr std::size_t expiry_tag_len = sizeof expiry_tag - 1;
inline constexpr std::size_t max_expiry_digits = 19;
// The names of the two pairs above, without "&" and "=".
inline constexpr char mac_name[] = "QXMAC";
inline constexpr char expiry_name[] = "QXEXP";

// The length of the text T of a signed cookie, the part before its last
// "&QXMAC="; text_len when there is none (an unsigned cookie).
std::size_t signed_text_length(const char *text, std::size_t text_len) noexcept;

// One piece of the decoded text between "&"s: the name before its first "="
// and the value after it.
struct piece {
    const char *name;
    std::size_t name_len;
    const char *value; // nullptr when the piece has no "="
    std::size_t value_len;
};

// Calls f(piece) for each piece of text[0, len), in order, while f returns true.
template <typename F>
void for_each_piece(const char *text, std::size_t len, F f) noexcept
{
    for (std::size_t start = 0;;) {
        const char *p = text + start;
        const auto *amp = static_cast<const char *>(std::memchr(p, '&', len - start));
        const std::size_t piece_len =
            amp != nullptr ? static_cast<std::size_t>(amp - p) : len - start;
        const auto *eq = static_cast<const char *>(std::memchr(p, '=', piece_len));
        piece pc{p, eq != nullptr ? static_cast<std::size_t>(eq - p) : piece_len, nullptr, 0};
        if (eq != nullptr) {
            pc.value = eq + 1;
            pc.value_len = piece_len - pc.name_len - 1;
        }
        if (!f(pc) || amp == nullptr)
            return;
        start += piece_len + 1;
    }
}

inline bool named(const piece &pc, const char *name) noexcept
{
    return pc.name_len == std::strlen(name) && std::memcmp(pc.name, name, pc.name_len) == 0;
}

// The pairs of a signed cookie, which carry no encrypted value.
inline bool signature_piece(const piece &pc) noexcept
{
    return named(pc, mac_name) || named(pc, expiry_name);
}

} // namespace qxsso::detail
