// Making a cookie under a ring's current key, as the sign-on service writes
// it: "name=hex" pairs joined by "&", each value as tdesEncryptString gives it.
#include "qxsso.h"

#include "main.h"

#include "internal/cbc_pkcs.h"
#include "keyring/keyring.h"

#include <cstdint>
#include <cstring>

using namespace qxsso::detail;

namespace {

// The longest plain value a lookup can return (1016 bytes with its terminator).
constexpr std::size_t max_plain = 1015;

constexpr std::size_t hex_length(std::size_t plain_len) noexcept
{
    return 16 * (plain_len / 8 + 1);
}

// A name the lookup can find as written: not empty, and none of the
// characters that end a name or a pair, start an escape, end a cookie in a
// header, or that headers do not carry.
bool valid_name(const char *name) noexcept
{
    if (name == nullptr || name[0] == '\0')
        return false;
    for (const char *p = name; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f || c == ' ' || c == '=' || c == '&' || c == '%' || c == ';')
            return false;
    }
    return true;
}

// Triple DES CBC/PKCS of value under key (the IV: the first 8 key bytes), as
// hex at out (hex_length + 1 bytes).
void write_value(const cookie_key &key, const char *value, std::size_t len, char *out) noexcept
{
    std::uint8_t cipher[max_plain + 1 + 8];
    std::size_t n = 0;
    des3_cbc_pkcs_encrypt(key.round_keys, key.bytes, reinterpret_cast<const std::uint8_t *>(value),
                          len, cipher, &n);
    GetHexFromByte(cipher, static_cast<std::uint32_t>(n), out);
}

} // namespace

extern "C" int qxsso_cookie_make(const qxsso_keyring *ring, const char *const *names,
                                 const char *const *values, size_t count, char *out,
                                 size_t out_size, size_t *out_len)
{
    if (ring == nullptr || (count != 0 && (names == nullptr || values == nullptr)) ||
        (out == nullptr && out_size != 0))
        return QXSSO_INVALID_ARGUMENT;
    // Checked in full before anything is written.
    std::size_t total = 0;
    bool too_long = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (!valid_name(names[i]) || values[i] == nullptr)
            return QXSSO_INVALID_ARGUMENT;
        const std::size_t name_len = std::strlen(names[i]);
        const std::size_t value_len = strnlen(values[i], max_plain + 1);
        if (name_len > token_size - 2 || value_len > max_plain) {
            too_long = true;
            continue;
        }
        total += (i != 0 ? 1 : 0) + name_len + 1 + hex_length(value_len);
    }
    // The whole text must also fit the lookup's decoded cookie.
    if (too_long || total > decoded_size - 1)
        return QXSSO_TOO_LONG;
    if (total + 1 > out_size) {
        if (out_len != nullptr)
            *out_len = total + 1;
        return QXSSO_BUFFER_TOO_SMALL;
    }

    const cookie_key &key = ring->keys[0].key;
    std::size_t pos = 0;
    out[0] = '\0';
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0)
            out[pos++] = '&';
        const std::size_t name_len = std::strlen(names[i]);
        std::memcpy(out + pos, names[i], name_len);
        pos += name_len;
        out[pos++] = '=';
        const std::size_t value_len = std::strlen(values[i]);
        write_value(key, values[i], value_len, out + pos);
        pos += hex_length(value_len);
    }
    out[pos] = '\0';
    if (out_len != nullptr)
        *out_len = pos;
    return QXSSO_OK;
}
