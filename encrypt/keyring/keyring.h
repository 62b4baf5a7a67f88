// The layout of a keyring, shared by the keyring, its key file reader and the
// signed cookies, and the lookup steps they have in common.
#pragma once

#include "cookie_core.h"
#include "qxsso.h"
#include "sha1.h"

#include <cstddef>
#include <cstdint>

struct qxsso_keyring;

namespace qxsso::detail {

// One key string of a ring: its lookup key and its HMAC-SHA1 states after the
// inner and outer pads of the MAC key SHA-1("qxsso-mac-v1" || the 24 key bytes).
struct ring_key {
    cookie_key key;
    SHA1_ALG_INFO mac_inner;
    SHA1_ALG_INFO mac_outer;
    bool short_string; // under 24 characters: the key bytes end in filler blanks
};

// A qxsso_key_strength: whether k may sign (QXSSO_KEY_STRONG) or why not.
int key_strength(const ring_key &k) noexcept;

// Fills k.mac_inner and k.mac_outer from k.key.bytes.
void prepare_mac(ring_key &k) noexcept;

// qxsso_keyring_new, which also tells the position of the key string it
// refused as weak in *weak (count when it refused none).
int new_keyring(qxsso_keyring **ring, const char *const *key_strings, std::size_t count,
                std::size_t *weak) noexcept;

// URL-decodes cookie into decoded (decoded_size bytes); *len is the length of
// the text as the lookup sees it (up to its first zero byte), and *zero_byte
// (may be null) tells whether the decoding yielded a zero byte, where the
// lookup's text ends early.  QXSSO_OK or QXSSO_TOO_LONG.
int decode_cookie(const char *cookie, char *decoded, std::size_t &len,
                  bool *zero_byte = nullptr) noexcept;

// Finds name's value in text[0, len) as the lookup does: QXSSO_OK,
// QXSSO_NOT_FOUND, QXSSO_TOO_LONG (a name or a value over the lookup's
// limits) or QXSSO_BAD_VALUE (empty).
int find_value(const char *text, std::size_t len, const char *name, token_span &span) noexcept;

// Looks name up in text[0, len) and decrypts its value under key, with the
// statuses and the output rules of qxsso_cookie_get (out may be null when
// out_size is 0; out_len may be null).
int get_under_key(const cookie_key &key, const char *text, std::size_t len, const char *name,
                  char *out, std::size_t out_size, std::size_t *out_len) noexcept;

// Which of the first 64 keys of a ring every counted value of one text fits
// (see get_in_text), as far as it is known: several lookups in the same text
// then decrypt the cookie's values under each key once.
struct ring_fits {
    std::uint64_t known = 0;
    std::uint64_t fits = 0;
};

// Whether every counted value of text[0, len) ends in a valid pad under key
// k of the ring: a value that decrypts under k is read under it only then.
// known carries what earlier calls on the same text found.  The values
// starting at decrypted[0, decrypted_count) are known to decrypt under k,
// so their pads need no second look.
bool key_fits(const qxsso_keyring &ring, std::size_t k, const char *text, std::size_t len,
              ring_fits &known, const char *const *decrypted = nullptr,
              std::size_t decrypted_count = 0) noexcept;

// qxsso_cookie_get on a decoded text: name looked up under the ring's keys,
// the whole cookie attributed to one key, whose position goes to *key_index.
// fits, when given, carries what earlier lookups in the same text found.
int get_in_text(const qxsso_keyring &ring, const char *text, std::size_t len, const char *name,
                char *out, std::size_t out_size, std::size_t *out_len, std::size_t &key_index,
                ring_fits *fits = nullptr) noexcept;

// qxsso_cookie_verify on a decoded text[0, len): QXSSO_OK, QXSSO_UNSIGNED,
// QXSSO_BAD_SIGNATURE, QXSSO_WEAK_KEY (the signing key may not sign) or
// QXSSO_EXPIRED; on QXSSO_OK *signed_len is the length of the signed text
// and *key_index the key that signed it.
int verify_text(const qxsso_keyring &ring, const char *text, std::size_t len, long long now,
                long leeway, std::size_t &signed_len, std::size_t &key_index) noexcept;

} // namespace qxsso::detail

// Made once, never changed: any number of threads may read one.  keys[0] is
// the current key.  The whole block is wiped before it is released.
struct qxsso_keyring {
    std::size_t count;
    qxsso::detail::ring_key *keys;
};
