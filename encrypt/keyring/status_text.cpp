// English text of the qxsso_status values.
#include "qxsso.h"

// Turns the library's integer codes into fixed English text, with one switch per family of codes.
// The functions share no state and call nothing, so order and threads do not matter. Each result
// is a string literal, never null, which the caller must not free or change. A number outside the
// family gets an "unknown" text.
extern "C" const char *qxsso_status_text(int status)
{
    switch (status) {
    case QXSSO_OK: return "success";
    case QXSSO_NOT_FOUND: return "not found";
    // Also the code for an empty value, which find_value refuses before a key is tried.
    case QXSSO_BAD_VALUE: return "the value does not decrypt under the keys";
    case QXSSO_TOO_LONG: return "input over a limit of the lookup";
    // The size needed counts the terminator: a 10-character value reports 11 through out_len.
    case QXSSO_BUFFER_TOO_SMALL: return "output buffer too small";
    case QXSSO_INVALID_ARGUMENT: return "invalid argument";
    case QXSSO_NO_MEMORY: return "out of memory";
    case QXSSO_BAD_KEY_FILE: return "bad key file";
    case QXSSO_UNSIGNED: return "cookie not signed";
    case QXSSO_BAD_SIGNATURE: return "bad signature";
    case QXSSO_EXPIRED: return "cookie expired";
    case QXSSO_WEAK_KEY: return "key string too weak for signing";
    default: return "unknown status";
    }
}

// Most texts are predicates without a subject, so they read on after a file name.
extern "C" const char *qxsso_key_file_reason_text(int reason)
{
    switch (reason) {
    case QXSSO_KEY_FILE_OK: return "can be used";
    case QXSSO_KEY_FILE_MISSING: return "does not exist";
    case QXSSO_KEY_FILE_UNREADABLE: return "cannot be read";
    case QXSSO_KEY_FILE_NOT_REGULAR: return "is not a regular file";
    case QXSSO_KEY_FILE_SHARED:
        return "grants group or others access; allow its owner alone to read it (chmod 600)";
    case QXSSO_KEY_FILE_EMPTY: return "is empty";
    case QXSSO_KEY_FILE_EMPTY_LINE: return "holds an empty line";
    case QXSSO_KEY_FILE_ZERO_BYTE: return "holds a zero byte";
    case QXSSO_KEY_FILE_TOO_LARGE: return "is too large for a key file";
    case QXSSO_KEY_FILE_WEAK_KEY: return "holds a weak key string";
    case QXSSO_KEY_FILE_WRONG_OWNER: return "is not owned by the user reading it";
    case QXSSO_KEY_FILE_UNSAFE_FOLDER: return "lies under a folder that another user may write";
    case QXSSO_KEY_FILE_NO_MEMORY: return "could not be read: out of memory";
    default: return "unknown reason";
    }
}

extern "C" const char *qxsso_key_strength_text(int strength)
{
    switch (strength) {
    case QXSSO_KEY_STRONG: return "strong";
    // Blanks fill a short string to 24, so 20 characters give the same key bytes with or without
    // four trailing blanks.
    case QXSSO_KEY_SHORT: return "shorter than 24 characters, or blank-filled";
    case QXSSO_KEY_TWO_KEY: return "two-key Triple DES (first and third DES keys equal)";
    // Encrypt, decrypt, encrypt: with the first two keys equal, the first two steps cancel and
    // only the third key acts.
    case QXSSO_KEY_SINGLE_DES: return "no stronger than single DES (adjacent DES keys equal)";
    default: return "unknown strength";
    }
}

// Several texts repeat those of qxsso_status_text word for word; a rewording belongs in both.
extern "C" const char *qxsso_reason_text(int reason)
{
    switch (reason) {
    case QXSSO_REASON_NONE: return "signed on";
    case QXSSO_REASON_NO_COOKIE: return "no cookie";
    case QXSSO_REASON_TOO_LONG: return "cookie too long";
    case QXSSO_REASON_NO_USER: return "no user pair";
    case QXSSO_REASON_EMPTY_USER: return "empty user";
    case QXSSO_REASON_BAD_VALUE: return "a value does not decrypt";
    case QXSSO_REASON_UNSIGNED: return "cookie not signed";
    case QXSSO_REASON_BAD_SIGNATURE: return "bad signature";
    case QXSSO_REASON_EXPIRED: return "cookie expired";
    case QXSSO_REASON_WEAK_KEY: return "key string too weak for signing";
    case QXSSO_REASON_CONTROL_CHAR: return "a value holds a control character";
    case QXSSO_REASON_RULE_FAILED: return "a required pair value does not hold";
    case QXSSO_REASON_NO_MEMORY: return "out of memory";
    default: return "unknown reason";
    }
}
