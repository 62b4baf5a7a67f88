// English text of the qxsso_status values.
#include "qxsso.h"

// Maps a status code to a string literal through one switch, so the result is never null, lives
// for the whole program and must not be freed or modified.
extern "C" const char *qxsso_status_text(int status)
{
    switch (status) {
    case QXSSO_OK: return "success";
    case QXSSO_NOT_FOUND: return "not found";
    case QXSSO_BAD_VALUE: return "the value does not decrypt under the keys";
    case QXSSO_TOO_LONG: return "input over a limit of the lookup";
    case QXSSO_BUFFER_TOO_SMALL: return "output buffer too small";
    case QXSSO_INVALID_ARGUMENT: return "invalid argument";
    case QXSSO_NO_MEMORY: return "out of memory";
    case QXSSO_BAD_KEY_FILE: return "bad key file";
    case QXSSO_UNSIGNED: return "cookie not signed";
    case QXSSO_BAD_SIGNATURE: return "bad signature";
    case QXSSO_EXPIRED: return "cookie expired";
    // Catches any int without a case, so a newly added status compiles quietly and reads as
    // unknown until it is listed above.
    default: return "unknown status";
    }
}
