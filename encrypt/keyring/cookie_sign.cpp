// Signed cookies: a cookie text T followed by "&QXMAC=" and the HMAC-SHA1 of
// T, as 40 lowercase hex digits, under a MAC key derived from the key string.
// Readers that do not know the pair never look it up; a reader that requires
// it checks the MAC before it decrypts anything, so forged, swapped or
// reflected values are refused before the cipher can answer for them.
#include "qxsso.h"

#include "cookie_core.h"
#include "internal/hex.h"
#include "internal/hmac_sha1.h"
#include "keyring/keyring.h"
#include "internal/wipe.h"

#include <cstddef>
#include <cstdint>
#include <climits>
#include <cstring>

namespace {

using namespace qxsso::detail;

constexpr std::size_t mac_hex_len = 2 * sha1_digest_size;

bool valid_ring(const qxsso_keyring *ring) noexcept { return ring != nullptr && ring->count != 0; }

int lower_hex_digit(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Finds the signature of a decoded text (the last "&QXMAC=", which must be
// followed by exactly 40 lowercase hex digits and the end) and the first key
// of the ring whose MAC of T is that signature.
int find_signer(const qxsso_keyring &ring, const char *text, std::size_t len,
                std::size_t &signed_len, std::size_t &key_index) noexcept
{
    signed_len = signed_text_length(text, len);
    if (signed_len == len)
        return QXSSO_UNSIGNED;
    const char *hex = text + signed_len + mac_tag_len;
    if (len - signed_len != mac_tag_len + mac_hex_len)
        return QXSSO_BAD_SIGNATURE;
    std::uint8_t given[sha1_digest_size];
    for (std::size_t i = 0; i < sha1_digest_size; ++i) {
        const int hi = lower_hex_digit(hex[2 * i]);
        const int lo = lower_hex_digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return QXSSO_BAD_SIGNATURE;
        given[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    const auto *t = reinterpret_cast<const std::uint8_t *>(text);
    // A MAC under a key that did not sign the cookie would sign T under
    // that key: it is wiped, not left behind.
    std::uint8_t mac[sha1_digest_size];
    int status = QXSSO_BAD_SIGNATURE;
    for (std::size_t i = 0; i < ring.count; ++i) {
        hmac_sha1(ring.keys[i].mac_inner, ring.keys[i].mac_outer, t, signed_len, mac);
        if (equal_macs(mac, given, sizeof mac)) {
            key_index = i;
            status = QXSSO_OK;
            break;
        }
    }
    wipe(mac, sizeof mac);
    return status;
}

// The QXEXP rule of a signed text: exactly one piece named QXEXP, whose
// value is 1 to 19 digits, or none.
enum class expiry_form { none, valid, malformed };

expiry_form read_expiry(const char *t, std::size_t len, std::uint64_t &expiry) noexcept
{
    std::size_t found = 0;
    bool well_formed = true;
    expiry = 0;
    for_each_piece(t, len, [&](const piece &pc) {
        if (!named(pc, expiry_name))
            return true;
        ++found;
        const std::size_t digits = pc.value != nullptr ? pc.value_len : 0;
        well_formed = digits >= 1 && digits <= max_expiry_digits;
        expiry = 0;
        for (std::size_t i = 0; well_formed && i < digits; ++i) {
            const char c = pc.value[i];
            well_formed = c >= '0' && c <= '9';
            expiry = expiry * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return true;
    });
    if (found == 0)
        return expiry_form::none;
    return found == 1 && well_formed ? expiry_form::valid : expiry_form::malformed;
}

// A malformed or repeated QXEXP has expired.
bool has_expired(const char *t, std::size_t len, long long now, long leeway) noexcept
{
    std::uint64_t expiry = 0;
    switch (read_expiry(t, len, expiry)) {
    case expiry_form::none: return false;
    case expiry_form::malformed: return true;
    case expiry_form::valid: break;
    }
    // Expired when expiry < now - leeway; a limit below the range of time
    // (now near its minimum) leaves nothing expired.
    long long limit;
    if (__builtin_sub_overflow(now, static_cast<long long>(leeway), &limit) || limit <= 0)
        return false;
    return expiry < static_cast<std::uint64_t>(limit);
}

// Decodes a cookie for a signature-checking reader: a decoded zero byte,
// where the lookup's text would end and a back end's need not, does not
// decrypt.
int decode_signed(const char *cookie, char *text, std::size_t &len) noexcept
{
    bool zero_byte = false;
    if (const int status = decode_cookie(cookie, text, len, &zero_byte); status != QXSSO_OK)
        return status;
    return zero_byte ? QXSSO_BAD_VALUE : QXSSO_OK;
}

// A cookie as a signature-checking reader reads it, wiped when it goes.
struct signed_reading {
    char text[decoded_size];
    std::size_t len = 0;
    std::size_t signed_len = 0;
    std::size_t key_index = 0;

    signed_reading() noexcept = default;
    signed_reading(const signed_reading &) = delete;
    signed_reading &operator=(const signed_reading &) = delete;
    ~signed_reading() { wipe(text, sizeof text); }

    // Decodes the cookie (a zero byte refused, unless zero_byte_ends) and
    // finds the key that signed it.
    int find(const qxsso_keyring &ring, const char *cookie, bool zero_byte_ends = false) noexcept
    {
        const int status =
            zero_byte_ends ? decode_cookie(cookie, text, len) : decode_signed(cookie, text, len);
        return status == QXSSO_OK ? find_signer(ring, text, len, signed_len, key_index) : status;
    }

    // Decodes and verifies the cookie as qxsso_cookie_verify does.
    int verify(const qxsso_keyring &ring, const char *cookie, long long now, long leeway) noexcept
    {
        const int status = decode_signed(cookie, text, len);
        return status == QXSSO_OK ? verify_text(ring, text, len, now, leeway, signed_len, key_index)
                                  : status;
    }
};

// Digits of a positive value, most significant first; returns their count.
std::size_t decimal(long long value, char (&digits)[max_expiry_digits]) noexcept
{
    char reversed[max_expiry_digits];
    std::size_t n = 0;
    for (auto v = static_cast<unsigned long long>(value); v != 0; v /= 10)
        reversed[n++] = static_cast<char>('0' + v % 10);
    for (std::size_t i = 0; i < n; ++i)
        digits[i] = reversed[n - 1 - i];
    return n;
}

} // namespace

namespace qxsso::detail {

int verify_text(const qxsso_keyring &ring, const char *text, std::size_t len, long long now,
                long leeway, std::size_t &signed_len, std::size_t &key_index) noexcept
{
    if (const int status = find_signer(ring, text, len, signed_len, key_index); status != QXSSO_OK)
        return status;
    // A key that may not sign may have been recovered by an attacker, who
    // could then sign anything under it.
    if (key_strength(ring.keys[key_index]) != QXSSO_KEY_STRONG)
        return QXSSO_WEAK_KEY;
    return has_expired(text, signed_len, now, leeway) ? QXSSO_EXPIRED : QXSSO_OK;
}

} // namespace qxsso::detail

extern "C" {

int qxsso_cookie_sign(const qxsso_keyring *ring, const char *cookie, long long expires, char *out,
                      std::size_t out_size, std::size_t *out_len)
{
    if (!valid_ring(ring) || cookie == nullptr || (out == nullptr && out_size != 0) || expires < 0)
        return QXSSO_INVALID_ARGUMENT;
    // The signature covers the text a reader sees after URL decoding, so
    // the text must decode to itself, and may not carry the signed pairs.
    const std::size_t len = std::strlen(cookie);
    bool carries_signature = false;
    for_each_piece(cookie, len, [&](const piece &pc) {
        carries_signature = signature_piece(pc);
        return !carries_signature;
    });
    if (std::memchr(cookie, '%', len) != nullptr || carries_signature)
        return QXSSO_INVALID_ARGUMENT;
    // A signature under a key that an unsigned reader's padding answers may
    // give away is worth nothing.
    if (key_strength(ring->keys[0]) != QXSSO_KEY_STRONG)
        return QXSSO_WEAK_KEY;

    char digits[max_expiry_digits];
    const std::size_t digit_count = expires != 0 ? decimal(expires, digits) : 0;
    const std::size_t signed_len = len + (expires != 0 ? expiry_tag_len + digit_count : 0);
    const std::size_t total = signed_len + mac_tag_len + mac_hex_len;
    // A reader could not decode more.
    if (total >= decoded_size)
        return QXSSO_TOO_LONG;
    if (total + 1 > out_size) {
        if (out_len != nullptr)
            *out_len = total + 1;
        return QXSSO_BUFFER_TOO_SMALL;
    }

    // out may be the cookie itself.
    std::memmove(out, cookie, len);
    if (expires != 0) {
        std::memcpy(out + len, expiry_tag, expiry_tag_len);
        std::memcpy(out + len + expiry_tag_len, digits, digit_count);
    }
    std::uint8_t mac[sha1_digest_size];
    const ring_key &current = ring->keys[0];
    hmac_sha1(current.mac_inner, current.mac_outer, reinterpret_cast<std::uint8_t *>(out),
              signed_len, mac);
    char *tail = out + signed_len;
    std::memcpy(tail, mac_tag, mac_tag_len);
    write_hex_lower(mac, sizeof mac, tail + mac_tag_len);
    out[total] = '\0';
    if (out_len != nullptr)
        *out_len = total;
    return QXSSO_OK;
}

int qxsso_cookie_verify(const qxsso_keyring *ring, const char *cookie, long long now,
                        long leeway_seconds)
{
    if (!valid_ring(ring) || cookie == nullptr || leeway_seconds < 0)
        return QXSSO_INVALID_ARGUMENT;
    signed_reading s;
    return s.verify(*ring, cookie, now, leeway_seconds);
}

int qxsso_cookie_signing_key(const qxsso_keyring *ring, const char *cookie, std::size_t *key_index)
{
    if (!valid_ring(ring) || cookie == nullptr || key_index == nullptr)
        return QXSSO_INVALID_ARGUMENT;
    // Which key's MAC it is, whatever else the cookie holds, for the logs.
    signed_reading s;
    const int status = s.find(*ring, cookie, true);
    if (status == QXSSO_OK)
        *key_index = s.key_index;
    return status;
}

int qxsso_cookie_signed_info(const qxsso_keyring *ring, const char *cookie, std::size_t *key_index,
                             long long *expires)
{
    if (!valid_ring(ring) || cookie == nullptr)
        return QXSSO_INVALID_ARGUMENT;
    signed_reading s;
    const int status = s.find(*ring, cookie);
    if (status != QXSSO_OK)
        return status;
    std::uint64_t expiry = 0;
    long long value = 0;
    switch (read_expiry(s.text, s.signed_len, expiry)) {
    case expiry_form::none: break;
    case expiry_form::malformed: value = -1; break;
    case expiry_form::valid:
        value = expiry > static_cast<std::uint64_t>(LLONG_MAX) ? LLONG_MAX
                                                               : static_cast<long long>(expiry);
        break;
    }
    if (key_index != nullptr)
        *key_index = s.key_index;
    if (expires != nullptr)
        *expires = value;
    return key_strength(ring->keys[s.key_index]) == QXSSO_KEY_STRONG ? QXSSO_OK : QXSSO_WEAK_KEY;
}

int qxsso_cookie_get_signed(const qxsso_keyring *ring, const char *cookie, const char *name,
                            long long now, long leeway_seconds, char *out, std::size_t out_size,
                            std::size_t *out_len)
{
    if (!valid_ring(ring) || cookie == nullptr || leeway_seconds < 0 || name == nullptr ||
        name[0] == '\0' || (out == nullptr && out_size != 0))
        return QXSSO_INVALID_ARGUMENT;
    signed_reading s;
    if (const int status = s.verify(*ring, cookie, now, leeway_seconds); status != QXSSO_OK)
        return status;
    // Only T is searched, and only the key that signed it decrypts: no
    // padding guess across keys.
    return get_under_key(ring->keys[s.key_index].key, s.text, s.signed_len, name, out, out_size,
                         out_len);
}

} // extern "C"
