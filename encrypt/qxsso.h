/*
 * Sign-on cookie lookup.
 *
 * A sign-on cookie is a text of URL-escaped key=value pairs joined by "&";
 * each value is the Triple DES CBC/PKCS ciphertext, as hex, of the plain
 * value under the deployment's cookie key string.  Set that key string once
 * with SetQXCookieKey (or build the library with QXSSO_COOKIE_KEY), then look
 * values up with GetQXCookieValue from any number of threads.
 */
#ifndef QXSSO_QXSSO_H
#define QXSSO_QXSSO_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the cookie key string (its first 24 characters are kept) and returns 1;
 * a null pointer clears the key and returns 0.  The empty key string and a
 * weak one (a weak or semi-weak DES key among its three) are refused: 0, and
 * the key in place stays. */
int SetQXCookieKey(const char *szKeyString);
/* Finds szVar in the cookie and decrypts its value into pstrRtnValue, which
 * needs 1016 bytes; returns 1 if found, else 0 with pstrRtnValue untouched.
 * Answers 0 for a decoded cookie over 10239 characters, a value over 2047 hex
 * digits or a key over 1022 characters. */
int GetQXCookieValue(const char *szQxCookie, const char *szVar, char *pstrRtnValue);

/*
 * Keyrings (since 1.1, symbol version QXSSO_1.1).
 *
 * A keyring holds one or more cookie key strings, the first the current one,
 * each scheduled once when the ring is made.  A ring never changes after it
 * is made, so any number of threads may use one at once; qxsso_keyring_free
 * wipes every copy of key material.  Every qxsso_ function returns a
 * qxsso_status; outputs are sized by the caller (out_size bytes, terminator
 * included), and on any status but QXSSO_OK nothing is written to out.
 *
 * Key rotation: with several keys, a lookup attributes the whole cookie to
 * the first key under which the value looked up and every other value of
 * the cookie decrypt with valid padding.  A wrong key passes that check for
 * one value about once in 256 tries, so a six-pair cookie is misattributed
 * about once in 2^48, but a one-pair cookie keeps the one-in-256 risk for
 * each wrong key of the ring.  Signed cookies (below) have no such risk.
 */
typedef struct qxsso_keyring qxsso_keyring;

enum qxsso_status {
    QXSSO_OK = 0,
    QXSSO_NOT_FOUND,        /* no pair of that name, or no such cookie in the header */
    QXSSO_BAD_VALUE,        /* the value does not decrypt under any key of the ring */
    QXSSO_TOO_LONG,         /* an input is over a limit of the lookup */
    QXSSO_BUFFER_TOO_SMALL, /* out is too small; *out_len is the size needed */
    QXSSO_INVALID_ARGUMENT, /* a null pointer, an empty or weak key string, a bad name */
    QXSSO_NO_MEMORY,
    QXSSO_BAD_KEY_FILE,  /* missing, unreadable, empty, an empty line, or shared */
    QXSSO_UNSIGNED,      /* signatures required and the cookie has none */
    QXSSO_BAD_SIGNATURE, /* no key of the ring gives the signature, or it is malformed */
    QXSSO_EXPIRED        /* the signed expiry has passed (beyond the leeway) */
};

/* qxsso_keyring_from_file flag: accept a key file that group or others may read. */
#define QXSSO_ALLOW_SHARED_KEY_FILE 1u

/* Makes a ring of count key strings (count >= 1), the first the current key. */
int qxsso_keyring_new(qxsso_keyring **ring, const char *const *key_strings, size_t count);
/* Makes a ring from a key file: one key string a line (LF, or CR LF; the last
 * line may lack it), current key first.  QXSSO_BAD_KEY_FILE for an empty line,
 * no key string, a weak key string, a zero byte, a file that cannot be read or
 * is not a regular file, and one on which group or others have any permission
 * unless flags holds QXSSO_ALLOW_SHARED_KEY_FILE. */
int qxsso_keyring_from_file(qxsso_keyring **ring, const char *path, unsigned flags);
/* Wipes and releases a ring; a null ring is ignored. */
void qxsso_keyring_free(qxsso_keyring *ring);
/* Number of key strings in the ring (0 for a null ring). */
size_t qxsso_keyring_size(const qxsso_keyring *ring);
/* The 24 key bytes of key string `index` as GetKeyIV makes them (the first 24
 * characters, space-filled); the first 8 are also the IV, and the DES key of
 * DESString.  key needs 24 bytes; the caller wipes it after use. */
int qxsso_keyring_key_bytes(const qxsso_keyring *ring, size_t index, unsigned char *key);

/* Looks name up as GetQXCookieValue does, under the ring's keys (see key
 * rotation above).  out needs the value's length + 1 bytes (at most 1016);
 * *out_len is the value's length, or with QXSSO_BUFFER_TOO_SMALL the size
 * needed (out may be null when out_size is 0; out_len may be null). */
int qxsso_cookie_get(const qxsso_keyring *ring, const char *cookie, const char *name, char *out,
                     size_t out_size, size_t *out_len);
/* Writes the cookie text "name=hex&name=hex..." under the ring's current key,
 * each value as tdesEncryptString writes it.  A name that is empty or holds
 * "=", "&", "%", ";", a blank or a control character is QXSSO_INVALID_ARGUMENT;
 * a value over 1015 characters, a name over 1022, or a text over the 10239
 * characters a lookup reads is QXSSO_TOO_LONG.  *out_len as for
 * qxsso_cookie_get. */
int qxsso_cookie_make(const qxsso_keyring *ring, const char *const *names,
                      const char *const *values, size_t count, char *out, size_t out_size,
                      size_t *out_len);
/* Finds the cookie cookie_name in an HTTP Cookie header ("a=1; QX=...; b=2";
 * names compared exactly, the first wins, blanks allowed after ";") and points
 * *value at its value (not terminated; *value_len bytes, up to the next ";"). */
int qxsso_cookie_from_header(const char *header, const char *cookie_name, const char **value,
                             size_t *value_len);
/* URL-decodes a cookie text as the lookup does, up to the first zero byte the
 * decoding yields (where the lookup's text ends); out needs at most 10240 bytes. */
int qxsso_cookie_decode(const char *cookie, char *out, size_t out_size, size_t *out_len);

/* Called by qxsso_cookie_foreach for each piece of the decoded cookie text, in
 * order: its name, and its value decrypted (status QXSSO_OK) or the reason it
 * is not (QXSSO_BAD_VALUE, QXSSO_TOO_LONG).  The value is wiped after the
 * call returns; a non-zero return stops the walk. */
typedef int (*qxsso_pair_fn)(void *arg, const char *name, size_t name_len, int status,
                             const char *value, size_t value_len);
/* Walks every name=value piece of the decoded cookie (pieces cut at "&", the
 * name before the first "="; pieces without "=" and those named QXMAC or QXEXP
 * are passed over; in a signed cookie, the pieces before the signature).
 * With several keys the whole cookie is attributed to the first key under
 * which every value of 16, 32, 48 ... hex digits decrypts (when there is no
 * such value, under which some value decrypts); QXSSO_BAD_VALUE and no call
 * when there is none.  QXSSO_NOT_FOUND when the cookie has no pair.
 * *key_index (may be null) is that key's position in the ring. */
int qxsso_cookie_foreach(const qxsso_keyring *ring, const char *cookie, qxsso_pair_fn fn, void *arg,
                         size_t *key_index);

/*
 * Signed cookies (since 1.1).  A signed cookie is a cookie text T followed by
 * "&QXMAC=" and 40 lowercase hex digits: HMAC-SHA1 of T under the key
 * SHA-1("qxsso-mac-v1" || the 24 key bytes).  T may end with "QXEXP=" and the
 * expiry in seconds since 1970-01-01 UTC.  Old readers never look the pair up.
 */
/* Signs a decoded cookie text under the current key; expires 0 adds no QXEXP
 * pair.  out needs strlen(cookie) + 48 bytes (+ 26 with an expiry); *out_len
 * as for qxsso_cookie_get.  QXSSO_INVALID_ARGUMENT for a text holding "%" or
 * a piece named QXMAC or QXEXP, or a negative expires; QXSSO_TOO_LONG when
 * the signed text would be over the 10239 characters a lookup reads. */
int qxsso_cookie_sign(const qxsso_keyring *ring, const char *cookie, long long expires, char *out,
                      size_t out_size, size_t *out_len);
/* QXSSO_OK, QXSSO_UNSIGNED, QXSSO_BAD_SIGNATURE or QXSSO_EXPIRED at time now
 * (seconds since 1970), the expiry extended by leeway_seconds (>= 0); MACs are
 * compared in constant time.  QXSSO_TOO_LONG for a decoded cookie over 10239
 * characters. */
int qxsso_cookie_verify(const qxsso_keyring *ring, const char *cookie, long long now,
                        long leeway_seconds);
/* Which key signed the cookie (its position in the ring), expiry not checked:
 * QXSSO_OK, QXSSO_UNSIGNED or QXSSO_BAD_SIGNATURE. */
int qxsso_cookie_signing_key(const qxsso_keyring *ring, const char *cookie, size_t *key_index);
/* Verifies, then looks name up in the signed text under the key that signed
 * it; out as for qxsso_cookie_get. */
int qxsso_cookie_get_signed(const qxsso_keyring *ring, const char *cookie, const char *name,
                            long long now, long leeway_seconds, char *out, size_t out_size,
                            size_t *out_len);

/* English text of a qxsso_status ("unknown status" for any other value). */
const char *qxsso_status_text(int status);

/* The version of the library loaded at run time, such as "1.1.0"; the one a
 * program was compiled against is QXSSO_VERSION_STRING (qxsso_version.h). */
const char *qxsso_version(void);

#ifdef __cplusplus
}
#endif

#endif
