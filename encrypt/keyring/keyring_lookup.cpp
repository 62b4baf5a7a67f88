// Reading cookies under a keyring: the lookup, the walk over every pair and
// the decoding, with the whole cookie attributed to one key of the ring.
//
// With several keys a value alone cannot tell the keys apart: a wrong key
// leaves a valid pad about once in 256.  All values of a cookie are made
// under one key, so a key counts only if every other value of the cookie
// (16, 32, 48 ... contiguous hex digits, signature pairs aside) also ends in
// a valid pad under it; a six-pair cookie is then misattributed about once
// in 2^48.
#include "qxsso.h"

#include "keyring/keyring.h"
#include "internal/hex.h"
#include "internal/wipe.h"

#include <cstring>

using namespace qxsso::detail;

namespace {

// Whether a piece's value takes part in the attribution: whole blocks of
// contiguous hex digits.
bool counts(const piece &pc) noexcept
{
    return pc.value != nullptr && pc.value_len != 0 && pc.value_len % 16 == 0 &&
           !signature_piece(pc) && all_hex_digits(pc.value, pc.value_len);
}

// Whether every counted value of text[0, len) but those at skip[0, skip_count)
// (already decrypted) ends in a valid pad under key.  *any tells whether some
// value counted.
bool every_value_fits(const cookie_key &key, const char *text, std::size_t len,
                      const char *const *skip = nullptr, std::size_t skip_count = 0,
                      bool *any = nullptr) noexcept
{
    // As many values as values_decrypt takes through the cipher together.
    constexpr std::size_t batch = 64;
    token_span values[batch];
    std::size_t n = 0;
    bool fits = true, counted = false;
    for_each_piece(text, len, [&](const piece &pc) {
        if (!counts(pc))
            return true;
        counted = true;
        for (std::size_t i = 0; i < skip_count; ++i)
            if (pc.value == skip[i])
                return true;
        values[n++] = token_span{pc.value, pc.value_len};
        if (n == batch) {
            fits &= values_decrypt(key, values, n);
            n = 0;
        }
        return true;
    });
    fits &= values_decrypt(key, values, n);
    if (any != nullptr)
        *any = counted;
    return fits;
}

int status_of(value_result r) noexcept
{
    switch (r) {
    case value_result::ok: return QXSSO_OK;
    case value_result::too_long: return QXSSO_TOO_LONG;
    case value_result::bad_value: break;
    }
    return QXSSO_BAD_VALUE;
}

// Copies a plain value of len characters and its terminator to out, or tells
// the size needed.
int deliver(const char *plain, std::size_t len, char *out, std::size_t out_size,
            std::size_t *out_len) noexcept
{
    if (len + 1 > out_size) {
        if (out_len != nullptr)
            *out_len = len + 1;
        return QXSSO_BUFFER_TOO_SMALL;
    }
    std::memcpy(out, plain, len + 1);
    if (out_len != nullptr)
        *out_len = len;
    return QXSSO_OK;
}

bool valid_output(const char *out, std::size_t out_size) noexcept
{
    return out != nullptr || out_size == 0;
}

} // namespace

namespace qxsso::detail {

int find_value(const char *text, std::size_t len, const char *name, token_span &span) noexcept
{
    switch (find_token(text, len, name, span)) {
    case find_result::name_too_long: return QXSSO_TOO_LONG;
    case find_result::not_found: return QXSSO_NOT_FOUND;
    case find_result::found: break;
    }
    if (span.length > value_size - 1)
        return QXSSO_TOO_LONG;
    return span.length == 0 ? QXSSO_BAD_VALUE : QXSSO_OK;
}

int decode_cookie(const char *cookie, char *decoded, std::size_t &len, bool *zero_byte) noexcept
{
    const int decoded_len = URLDecode(cookie, decoded, decoded_size);
    if (decoded_len < 0)
        return QXSSO_TOO_LONG;
    len = std::strlen(decoded);
    if (zero_byte != nullptr)
        *zero_byte = len != static_cast<std::size_t>(decoded_len);
    return QXSSO_OK;
}

int get_under_key(const cookie_key &key, const char *text, std::size_t len, const char *name,
                  char *out, std::size_t out_size, std::size_t *out_len) noexcept
{
    token_span span{};
    int status = find_value(text, len, name, span);
    if (status != QXSSO_OK)
        return status;
    char plain[plain_size];
    std::size_t plain_len = 0;
    status = status_of(decrypt_value(key, span.value, span.length, plain, plain_len));
    if (status == QXSSO_OK) {
        status = deliver(plain, plain_len, out, out_size, out_len);
        wipe(plain, plain_len + 1);
    }
    return status;
}

bool key_fits(const qxsso_keyring &ring, std::size_t k, const char *text, std::size_t len,
              ring_fits &known, const char *const *decrypted, std::size_t decrypted_count) noexcept
{
    // A counted value that decrypts ends in a valid pad, so whether the
    // others fit is whether all fit, the same for every name looked up.
    const std::uint64_t bit = k < 64 ? std::uint64_t{1} << k : 0;
    if ((known.known & bit) != 0)
        return (known.fits & bit) != 0;
    const bool fits = every_value_fits(ring.keys[k].key, text, len, decrypted, decrypted_count);
    known.known |= bit;
    known.fits |= fits ? bit : 0;
    return fits;
}

int get_in_text(const qxsso_keyring &ring, const char *text, std::size_t len, const char *name,
                char *out, std::size_t out_size, std::size_t *out_len, std::size_t &key_index,
                ring_fits *known) noexcept
{
    if (ring.count == 1) {
        key_index = 0;
        return get_under_key(ring.keys[0].key, text, len, name, out, out_size, out_len);
    }

    token_span span{};
    if (const int status = find_value(text, len, name, span); status != QXSSO_OK)
        return status;
    char plain[plain_size];
    for (std::size_t k = 0; k < ring.count; ++k) {
        const cookie_key &key = ring.keys[k].key;
        std::size_t plain_len = 0;
        const value_result r = decrypt_value(key, span.value, span.length, plain, plain_len);
        if (r == value_result::too_long)
            return QXSSO_TOO_LONG;
        if (r != value_result::ok)
            continue;
        const bool fits = known != nullptr ? key_fits(ring, k, text, len, *known)
                                           : every_value_fits(key, text, len, &span.value, 1);
        const int status = fits ? deliver(plain, plain_len, out, out_size, out_len) : QXSSO_OK;
        wipe(plain, plain_len + 1);
        if (fits) {
            key_index = k;
            return status;
        }
    }
    return QXSSO_BAD_VALUE;
}

} // namespace qxsso::detail

extern "C" int qxsso_cookie_get(const qxsso_keyring *ring, const char *cookie, const char *name,
                                char *out, size_t out_size, size_t *out_len)
{
    if (ring == nullptr || cookie == nullptr || name == nullptr || name[0] == '\0' ||
        !valid_output(out, out_size))
        return QXSSO_INVALID_ARGUMENT;
    char text[decoded_size];
    std::size_t len = 0;
    if (const int status = decode_cookie(cookie, text, len); status != QXSSO_OK)
        return status;
    std::size_t key_index = 0;
    return get_in_text(*ring, text, len, name, out, out_size, out_len, key_index);
}

extern "C" int qxsso_cookie_foreach(const qxsso_keyring *ring, const char *cookie, qxsso_pair_fn fn,
                                    void *arg, size_t *key_index)
{
    if (ring == nullptr || cookie == nullptr || fn == nullptr)
        return QXSSO_INVALID_ARGUMENT;
    char text[decoded_size];
    std::size_t len = 0;
    if (const int status = decode_cookie(cookie, text, len); status != QXSSO_OK)
        return status;
    // In a signed cookie the pairs are those of the signed text.
    len = signed_text_length(text, len);

    bool any_pair = false;
    for_each_piece(text, len, [&](const piece &pc) {
        any_pair = pc.value != nullptr && !signature_piece(pc);
        return !any_pair;
    });
    if (!any_pair)
        return QXSSO_NOT_FOUND;

    char plain[plain_size];
    // The key: the first under which every counted value fits and, when no
    // value counts, some value decrypts.
    // A one-key ring reads every value under its key, as its lookups do.
    std::size_t chosen = ring->count == 1 ? 0 : ring->count;
    for (std::size_t k = 0; k < ring->count && chosen == ring->count; ++k) {
        const cookie_key &key = ring->keys[k].key;
        bool any_counted = false;
        const bool fits = every_value_fits(key, text, len, nullptr, 0, &any_counted);
        if (fits && any_counted) {
            chosen = k;
            break;
        }
        if (any_counted)
            continue;
        for_each_piece(text, len, [&](const piece &pc) {
            std::size_t n = 0;
            if (pc.value != nullptr && !signature_piece(pc) &&
                decrypt_value(key, pc.value, pc.value_len, plain, n) == value_result::ok) {
                wipe(plain, n + 1);
                chosen = k;
            }
            return chosen == ring->count;
        });
    }
    if (chosen == ring->count)
        return QXSSO_BAD_VALUE;
    if (key_index != nullptr)
        *key_index = chosen;

    const cookie_key &key = ring->keys[chosen].key;
    for_each_piece(text, len, [&](const piece &pc) {
        if (pc.value == nullptr || signature_piece(pc))
            return true;
        std::size_t n = 0;
        const int status = status_of(decrypt_value(key, pc.value, pc.value_len, plain, n));
        if (status != QXSSO_OK) {
            plain[0] = '\0';
            n = 0;
        }
        const int stop = fn(arg, pc.name, pc.name_len, status, plain, n);
        wipe(plain, n + 1);
        return stop == 0;
    });
    return QXSSO_OK;
}

extern "C" int qxsso_cookie_decode(const char *cookie, char *out, size_t out_size, size_t *out_len)
{
    if (cookie == nullptr || !valid_output(out, out_size))
        return QXSSO_INVALID_ARGUMENT;
    char text[decoded_size];
    std::size_t len = 0;
    if (const int status = decode_cookie(cookie, text, len); status != QXSSO_OK)
        return status;
    return deliver(text, len, out, out_size, out_len);
}
