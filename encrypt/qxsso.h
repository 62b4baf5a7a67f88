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
 * weak one (a weak or semi-weak DES key among its three, whatever its parity
 * bits) are refused: 0, and the key in place stays. */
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
    QXSSO_EXPIRED,       /* the signed expiry has passed (beyond the leeway) */
    QXSSO_WEAK_KEY       /* signing needs 24-character keys whose three DES keys differ */
};

/* Limits of the lookup (since 1.2), in bytes.  A value never needs more than
 * QXSSO_VALUE_SIZE bytes of out (its 1015 characters and the terminator); a
 * cookie text is read up to QXSSO_COOKIE_MAX characters once decoded; a pair
 * name is at most QXSSO_NAME_MAX characters; a key string used for signing has
 * at least QXSSO_SIGNING_KEY_MIN characters. */
#define QXSSO_VALUE_SIZE 1016
#define QXSSO_COOKIE_MAX 10239
#define QXSSO_COOKIE_SIZE 10240
#define QXSSO_NAME_MAX 1022
#define QXSSO_SIGNING_KEY_MIN 24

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
 * characters; QXSSO_BAD_VALUE (since 1.2) for one that decodes to a zero
 * byte anywhere, where a lookup's text would end but a back end's need not. */
int qxsso_cookie_verify(const qxsso_keyring *ring, const char *cookie, long long now,
                        long leeway_seconds);
/* Which key signed the cookie (its position in the ring), expiry not checked:
 * QXSSO_OK, QXSSO_UNSIGNED or QXSSO_BAD_SIGNATURE. */
int qxsso_cookie_signing_key(const qxsso_keyring *ring, const char *cookie, size_t *key_index);
/* Verifies as qxsso_cookie_verify does, then looks name up in the signed text
 * under the key that signed it; out as for qxsso_cookie_get. */
int qxsso_cookie_get_signed(const qxsso_keyring *ring, const char *cookie, const char *name,
                            long long now, long leeway_seconds, char *out, size_t out_size,
                            size_t *out_len);

/*
 * Since 1.2: why a key file was refused, the strength of a ring's keys, what
 * a signed cookie carries, and the sign-on check that every integration
 * (mod_qxsso, the nginx module, qxsso-authd, the bindings) shares.
 */

/* Why qxsso_keyring_load refused a key file; later releases may add reasons. */
enum qxsso_key_file_reason {
    QXSSO_KEY_FILE_OK = 0,
    QXSSO_KEY_FILE_MISSING,       /* no such file (sys_errno ENOENT or ENOTDIR) */
    QXSSO_KEY_FILE_UNREADABLE,    /* open or read failed; sys_errno says why */
    QXSSO_KEY_FILE_NOT_REGULAR,   /* a folder, a FIFO, a device... */
    QXSSO_KEY_FILE_SHARED,        /* group or others may read or write it */
    QXSSO_KEY_FILE_EMPTY,         /* no key string at all */
    QXSSO_KEY_FILE_EMPTY_LINE,    /* line `line` is empty */
    QXSSO_KEY_FILE_ZERO_BYTE,     /* line `line` holds a zero byte */
    QXSSO_KEY_FILE_TOO_LARGE,     /* over the size a key file may have */
    QXSSO_KEY_FILE_WEAK_KEY,      /* line `line` is a weak key string */
    QXSSO_KEY_FILE_WRONG_OWNER,   /* not owned by the reading user (with the owner check) */
    QXSSO_KEY_FILE_UNSAFE_FOLDER, /* a folder above it is writable by another user */
    QXSSO_KEY_FILE_NO_MEMORY
};

/* Filled by qxsso_keyring_load when it refuses a file. */
struct qxsso_key_file_error {
    int reason;    /* a qxsso_key_file_reason */
    int sys_errno; /* the errno of a failed system call, else 0 */
    size_t line;   /* the 1-based line the reason is about, else 0 */
};

/* qxsso_keyring_load flag for servers and services: the file (after symbolic
 * links) must be owned by the reading user, and no folder above it writable
 * by a user other than that one and root, unless it is root's and sticky. */
#define QXSSO_KEY_FILE_CHECK_OWNER 2u

/* qxsso_keyring_from_file that also says why it refused: error (may be
 * NULL) gets the reason; returns the same status qxsso_keyring_from_file
 * would, QXSSO_BAD_KEY_FILE for every refusal of the file itself. */
int qxsso_keyring_load(qxsso_keyring **ring, const char *path, unsigned flags,
                       struct qxsso_key_file_error *error);
/* English text of a qxsso_key_file_reason, such as "is empty" (never quoting
 * the file); "unknown reason" for any other value. */
const char *qxsso_key_file_reason_text(int reason);

/* How strong key string `index` of a ring is for signing. */
enum qxsso_key_strength {
    QXSSO_KEY_STRONG = 0, /* 24 characters or more, three different DES keys */
    QXSSO_KEY_SHORT,      /* under 24 characters, or a DES key of eight blanks (filler) */
    QXSSO_KEY_TWO_KEY,    /* the first and third DES keys are equal */
    QXSSO_KEY_SINGLE_DES  /* two adjacent DES keys are equal: no better than DES */
};
/* A qxsso_key_strength, or -1 for a null ring or an index out of range.  DES
 * keys are compared with their parity bits cleared. */
int qxsso_keyring_key_strength(const qxsso_keyring *ring, size_t index);
/* English text of a qxsso_key_strength ("unknown strength" for others). */
const char *qxsso_key_strength_text(int strength);

/* Reads what a signed cookie carries, expiry not checked: *key_index the key
 * that signed it, *expires its QXEXP value as qxsso_cookie_verify reads it (0
 * when it has none, -1 for a malformed or repeated one, which has expired;
 * LLONG_MAX for one beyond it).  QXSSO_OK, QXSSO_UNSIGNED,
 * QXSSO_BAD_SIGNATURE, QXSSO_BAD_VALUE (a decoded zero byte), QXSSO_TOO_LONG,
 * or QXSSO_WEAK_KEY (the outputs set: signed by a key that may not sign);
 * either output may be NULL. */
int qxsso_cookie_signed_info(const qxsso_keyring *ring, const char *cookie, size_t *key_index,
                             long long *expires);

/* 1 when a request header of that name is one the integrations set: the name,
 * with every byte that is not an ASCII letter or digit read as "-", begins
 * case-blind with "X-QXSSO-".  Every integration removes every such header
 * from every request.  name need not be terminated. */
int qxsso_is_identity_header(const char *name, size_t name_len);

/* The Cookie header text header (header_len bytes) without the cookie
 * cookie_name, for integrations that keep the sign-on cookie from the
 * application: every crumb of that name (cut at ";" and "," as qxsso_check
 * cuts them, blanks allowed before each) is left out with the separator
 * before it, and the blanks that begin the crumb then first; every other
 * byte is kept, and with no such crumb the text is copied unchanged.  out
 * needs header_len + 1 bytes; *out_len as for qxsso_cookie_get (0 when
 * nothing is left: drop the header).  *removed (may be NULL) is the number
 * of crumbs left out.  QXSSO_INVALID_ARGUMENT for an empty cookie_name. */
int qxsso_cookie_header_remove(const char *header, size_t header_len, const char *cookie_name,
                               char *out, size_t out_size, size_t *out_len, size_t *removed);

/* Finds the cookie cookie_name in a request's Cookie headers as qxsso_check
 * reads them (headers and lengths as for it): crumbs cut at ";" and at ","
 * as servers join repeated headers, blanks allowed before each, names
 * compared exactly, the first crumb of the name wins.  *value points at its
 * value, not copied (*value_len bytes, not terminated); QXSSO_NOT_FOUND when
 * there is none, QXSSO_INVALID_ARGUMENT for an empty cookie_name. */
int qxsso_cookie_from_headers(const char *const *headers, const size_t *lengths, size_t count,
                              const char *cookie_name, const char **value, size_t *value_len);

/* Builds the login redirect: template with its first "%s" replaced by
 * public_base (scheme://host[:port], from the server's configuration, never
 * the client's Host header) followed by target (the path and query exactly as
 * the client sent them, "/" when empty), every byte of that URL outside
 * A-Z a-z 0-9 - . _ ~ escaped once more as %XX.  A template without "%s" is
 * copied.  out as for qxsso_cookie_get; QXSSO_INVALID_ARGUMENT for a control
 * character in template or public_base, or a target not starting with "/". */
int qxsso_login_url(const char *template_url, const char *public_base, const char *target,
                    size_t target_len, char *out, size_t out_size, size_t *out_len);

/* Pair values a policy requires: the pair `name` must decrypt to one of
 * values (exact match) for the request to be allowed. */
struct qxsso_pair_rule {
    const char *name;
    const char *const *values;
    size_t value_count;
};

/* What a policy checks; zero it, then set what differs from the defaults. */
struct qxsso_policy_settings {
    const char *cookie_name;    /* NULL: "QXSSO" */
    const char *user_pair;      /* NULL: "UserID" */
    const char *const *exports; /* pairs handed on when present */
    size_t export_count;
    const struct qxsso_pair_rule *rules; /* all must hold */
    size_t rule_count;
    int require_signature; /* nonzero: only signed cookies */
    long leeway_seconds;   /* clock skew allowed on expiry, >= 0 */
};

/* An immutable policy, safe to share between threads; it keeps copies of the
 * settings' texts and refers to the ring, which must outlive it. */
typedef struct qxsso_policy qxsso_policy;

/* Makes a policy.  QXSSO_INVALID_ARGUMENT for a null ring or settings, a bad
 * name (empty, over QXSSO_NAME_MAX, or holding "=", "&", ";", ",", blanks or
 * control characters), a rule without values or with a value over
 * QXSSO_VALUE_SIZE - 1 characters, or a negative leeway; QXSSO_WEAK_KEY when
 * signatures are required and a key of the ring is not QXSSO_KEY_STRONG. */
int qxsso_policy_new(qxsso_policy **policy, const qxsso_keyring *ring,
                     const struct qxsso_policy_settings *settings);
/* Releases a policy; a null policy is ignored. */
void qxsso_policy_free(qxsso_policy *policy);

/* The answer of qxsso_check. */
enum qxsso_outcome {
    QXSSO_SIGNED_ON = 0, /* user (and exports) valid: let the request in */
    QXSSO_NOT_SIGNED_ON, /* send to the login page (or 401); reason says why */
    QXSSO_FORBIDDEN      /* signed on, but a required pair value does not hold (403) */
};

/* Why a request is not signed on or forbidden; later releases may add. */
enum qxsso_reason {
    QXSSO_REASON_NONE = 0,      /* signed on */
    QXSSO_REASON_NO_COOKIE,     /* no cookie of that name, or an empty one */
    QXSSO_REASON_TOO_LONG,      /* the cookie is over QXSSO_COOKIE_MAX decoded */
    QXSSO_REASON_NO_USER,       /* the user pair is absent */
    QXSSO_REASON_EMPTY_USER,    /* the user pair decrypts to "" */
    QXSSO_REASON_BAD_VALUE,     /* pair `pair` does not decrypt (or a zero byte) */
    QXSSO_REASON_UNSIGNED,      /* signatures required, none present */
    QXSSO_REASON_BAD_SIGNATURE, /* no key of the ring gives the signature */
    QXSSO_REASON_EXPIRED,       /* the signed expiry has passed */
    QXSSO_REASON_WEAK_KEY,      /* the signing key is too weak to trust */
    QXSSO_REASON_CONTROL_CHAR,  /* pair `pair` holds a control character */
    QXSSO_REASON_RULE_FAILED,   /* pair `pair` misses its required values */
    QXSSO_REASON_NO_MEMORY
};

/* One request's answer; free it with qxsso_result_free, which wipes it. */
typedef struct qxsso_result qxsso_result;

/* Checks one request: headers are the texts of its Cookie headers (count of
 * them; lengths may be NULL for terminated texts), cut into crumbs at ";" and
 * at "," as servers join repeated headers, blanks allowed before each; the
 * first crumb "name=..." of the cookie name wins (names compared exactly).
 * now is seconds since 1970.  The user pair and the exports are looked up as
 * qxsso_cookie_get does (qxsso_cookie_get_signed with signatures required);
 * the user, then every export, then every rule is checked, and the first
 * failure is the answer.  An export the cookie lacks is passed over; a rule
 * pair the cookie lacks fails the rule.  Returns QXSSO_OK with *result set
 * (even when not signed on), or QXSSO_INVALID_ARGUMENT / QXSSO_NO_MEMORY. */
int qxsso_check(const qxsso_policy *policy, const char *const *headers, const size_t *lengths,
                size_t count, long long now, qxsso_result **result);
/* Wipes and releases a result; a null result is ignored. */
void qxsso_result_free(qxsso_result *result);
/* A qxsso_outcome (QXSSO_NOT_SIGNED_ON for a null result). */
int qxsso_result_outcome(const qxsso_result *result);
/* A qxsso_reason (QXSSO_REASON_NO_MEMORY for a null result: no answer). */
int qxsso_result_reason(const qxsso_result *result);
/* English text of a qxsso_reason, such as "no cookie" (never a value). */
const char *qxsso_reason_text(int reason);
/* The pair a reason is about (BAD_VALUE, CONTROL_CHAR, RULE_FAILED), else
 * NULL (also for BAD_VALUE given for a zero byte in the decoded cookie). */
const char *qxsso_result_pair(const qxsso_result *result);
/* The user value when signed on (or forbidden), else NULL. */
const char *qxsso_result_user(const qxsso_result *result);
/* Number of exported pairs of the policy; export i's name and value (NULL
 * when the cookie does not hold it or the request is not signed on). */
size_t qxsso_result_export_count(const qxsso_result *result);
const char *qxsso_result_export_name(const qxsso_result *result, size_t index);
const char *qxsso_result_export_value(const qxsso_result *result, size_t index);
/* The key that decrypted (or signed) the cookie, for rotation logs. */
size_t qxsso_result_key_index(const qxsso_result *result);

/* English text of a qxsso_status ("unknown status" for any other value). */
const char *qxsso_status_text(int status);

/* The version of the library loaded at run time, such as "1.1.0"; the one a
 * program was compiled against is QXSSO_VERSION_STRING (qxsso_version.h). */
const char *qxsso_version(void);

#ifdef __cplusplus
}
#endif

#endif
