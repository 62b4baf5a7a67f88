// Keyrings: one or more cookie key strings, each scheduled once when the ring
// is made, the first the current key.
#include "qxsso.h"

#include "main.h"

#include "keyring/keyring.h"
#include "internal/wipe.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace qxsso::detail;

namespace {

void release(qxsso_keyring *ring) noexcept
{
    if (ring->keys != nullptr) {
        wipe(ring->keys, ring->count * sizeof *ring->keys);
        std::free(ring->keys);
    }
    wipe(ring, sizeof *ring);
    std::free(ring);
}

// Whether DES keys a and b of the 24 key bytes are one key: their parity bits
// (the low bit of each byte) take no part in it.
bool same_des_key(const std::uint8_t *x, int a, const std::uint8_t *y, int b) noexcept
{
    std::uint8_t diff = 0;
    for (int i = 0; i < 8; ++i)
        diff |= static_cast<std::uint8_t>(x[8 * a + i] ^ y[8 * b + i]);
    return (diff & 0xfe) == 0;
}

} // namespace

namespace qxsso::detail {

int key_strength(const ring_key &k) noexcept
{
    // Under 24 characters the third DES key (and with 16 or fewer, the
    // second) is blanks, and the first 8 characters are the IV, which an
    // unsigned reader's padding answers give away.
    const std::uint8_t *b = k.key.bytes;
    // Eight blanks are the filler of a short key string, which anyone can
    // guess, wherever they stand.
    static constexpr std::uint8_t blanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    if (k.short_string || same_des_key(b, 0, blanks, 0) || same_des_key(b, 1, blanks, 0) ||
        same_des_key(b, 2, blanks, 0))
        return QXSSO_KEY_SHORT;
    // Encrypt-decrypt-encrypt with two adjacent keys equal cancels to one DES.
    if (same_des_key(b, 0, b, 1) || same_des_key(b, 1, b, 2))
        return QXSSO_KEY_SINGLE_DES;
    if (same_des_key(b, 0, b, 2))
        return QXSSO_KEY_TWO_KEY;
    return QXSSO_KEY_STRONG;
}

} // namespace qxsso::detail

int qxsso::detail::new_keyring(qxsso_keyring **ring, const char *const *key_strings,
                               std::size_t count, std::size_t *weak) noexcept
{
    *weak = count;
    if (ring == nullptr)
        return QXSSO_INVALID_ARGUMENT;
    *ring = nullptr;
    if (key_strings == nullptr || count == 0)
        return QXSSO_INVALID_ARGUMENT;
    // The empty key string makes every key eight blanks, which anyone can
    // compute; a weak one makes every lookup fail.
    for (std::size_t i = 0; i < count; ++i)
        if (key_strings[i] == nullptr || key_strings[i][0] == '\0')
            return QXSSO_INVALID_ARGUMENT;

    auto *r = static_cast<qxsso_keyring *>(std::calloc(1, sizeof(qxsso_keyring)));
    if (r == nullptr)
        return QXSSO_NO_MEMORY;
    r->keys = static_cast<ring_key *>(std::calloc(count, sizeof(ring_key)));
    if (r->keys == nullptr) {
        release(r);
        return QXSSO_NO_MEMORY;
    }
    r->count = count;
    for (std::size_t i = 0; i < count; ++i) {
        if (make_cookie_key(key_strings[i], r->keys[i].key) != CTR_OK) {
            *weak = i;
            release(r);
            return QXSSO_INVALID_ARGUMENT;
        }
        prepare_mac(r->keys[i]);
        r->keys[i].short_string =
            strnlen(key_strings[i], QXSSO_SIGNING_KEY_MIN) < QXSSO_SIGNING_KEY_MIN;
    }
    *ring = r;
    return QXSSO_OK;
}

extern "C" int qxsso_keyring_new(qxsso_keyring **ring, const char *const *key_strings, size_t count)
{
    std::size_t weak = 0;
    return new_keyring(ring, key_strings, count, &weak);
}

extern "C" void qxsso_keyring_free(qxsso_keyring *ring)
{
    if (ring != nullptr)
        release(ring);
}

extern "C" size_t qxsso_keyring_size(const qxsso_keyring *ring)
{
    return ring != nullptr ? ring->count : 0;
}

extern "C" int qxsso_keyring_key_bytes(const qxsso_keyring *ring, size_t index, unsigned char *key)
{
    if (ring == nullptr || key == nullptr || index >= ring->count)
        return QXSSO_INVALID_ARGUMENT;
    std::memcpy(key, ring->keys[index].key.bytes, sizeof ring->keys[index].key.bytes);
    return QXSSO_OK;
}

extern "C" int qxsso_keyring_key_strength(const qxsso_keyring *ring, size_t index)
{
    if (ring == nullptr || index >= ring->count)
        return -1;
    return key_strength(ring->keys[index]);
}
