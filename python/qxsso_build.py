"""cffi build script (API mode): the extension qxsso._native over the
library's public header qxsso.h, compiled and linked with the flags that
pkg-config gives for qxsso (an installed qxsso.pc, or the qxsso-uninstalled.pc
a build tree writes).

The declarations below are the part of qxsso.h the package calls.  Values of
enums and macros are left to the compiler ("..."), so every number comes from
the header itself; a declaration that disagrees with the header fails the
compile.
"""
import os
import shlex
import subprocess

from cffi import FFI

CDEF = r"""
#define QXSSO_VALUE_SIZE ...
#define QXSSO_COOKIE_MAX ...
#define QXSSO_COOKIE_SIZE ...
#define QXSSO_NAME_MAX ...
#define QXSSO_SIGNING_KEY_MIN ...
#define QXSSO_ALLOW_SHARED_KEY_FILE ...
#define QXSSO_KEY_FILE_CHECK_OWNER ...

static const char *const QXSSO_VERSION_STRING;

typedef struct qxsso_keyring qxsso_keyring;
typedef struct qxsso_policy qxsso_policy;
typedef struct qxsso_result qxsso_result;

enum qxsso_status {
    QXSSO_OK, QXSSO_NOT_FOUND, QXSSO_BAD_VALUE, QXSSO_TOO_LONG, QXSSO_BUFFER_TOO_SMALL,
    QXSSO_INVALID_ARGUMENT, QXSSO_NO_MEMORY, QXSSO_BAD_KEY_FILE, QXSSO_UNSIGNED,
    QXSSO_BAD_SIGNATURE, QXSSO_EXPIRED, QXSSO_WEAK_KEY, ...
};
enum qxsso_key_file_reason {
    QXSSO_KEY_FILE_OK, QXSSO_KEY_FILE_MISSING, QXSSO_KEY_FILE_UNREADABLE,
    QXSSO_KEY_FILE_NOT_REGULAR, QXSSO_KEY_FILE_SHARED, QXSSO_KEY_FILE_EMPTY,
    QXSSO_KEY_FILE_EMPTY_LINE, QXSSO_KEY_FILE_ZERO_BYTE, QXSSO_KEY_FILE_TOO_LARGE,
    QXSSO_KEY_FILE_WEAK_KEY, QXSSO_KEY_FILE_WRONG_OWNER, QXSSO_KEY_FILE_UNSAFE_FOLDER,
    QXSSO_KEY_FILE_NO_MEMORY, ...
};
enum qxsso_key_strength {
    QXSSO_KEY_STRONG, QXSSO_KEY_SHORT, QXSSO_KEY_TWO_KEY, QXSSO_KEY_SINGLE_DES, ...
};
enum qxsso_outcome { QXSSO_SIGNED_ON, QXSSO_NOT_SIGNED_ON, QXSSO_FORBIDDEN, ... };
enum qxsso_reason {
    QXSSO_REASON_NONE, QXSSO_REASON_NO_COOKIE, QXSSO_REASON_TOO_LONG, QXSSO_REASON_NO_USER,
    QXSSO_REASON_EMPTY_USER, QXSSO_REASON_BAD_VALUE, QXSSO_REASON_UNSIGNED,
    QXSSO_REASON_BAD_SIGNATURE, QXSSO_REASON_EXPIRED, QXSSO_REASON_WEAK_KEY,
    QXSSO_REASON_CONTROL_CHAR, QXSSO_REASON_RULE_FAILED, QXSSO_REASON_NO_MEMORY, ...
};

struct qxsso_key_file_error {
    int reason;
    int sys_errno;
    size_t line;
    ...;
};
struct qxsso_pair_rule {
    const char *name;
    const char *const *values;
    size_t value_count;
    ...;
};
struct qxsso_policy_settings {
    const char *cookie_name;
    const char *user_pair;
    const char *const *exports;
    size_t export_count;
    const struct qxsso_pair_rule *rules;
    size_t rule_count;
    int require_signature;
    long leeway_seconds;
    ...;
};

typedef int (*qxsso_pair_fn)(void *arg, const char *name, size_t name_len, int status,
                             const char *value, size_t value_len);

int qxsso_keyring_new(qxsso_keyring **ring, const char *const *key_strings, size_t count);
int qxsso_keyring_load(qxsso_keyring **ring, const char *path, unsigned flags,
                       struct qxsso_key_file_error *error);
void qxsso_keyring_free(qxsso_keyring *ring);
size_t qxsso_keyring_size(const qxsso_keyring *ring);
int qxsso_keyring_key_strength(const qxsso_keyring *ring, size_t index);

int qxsso_cookie_get(const qxsso_keyring *ring, const char *cookie, const char *name, char *out,
                     size_t out_size, size_t *out_len);
int qxsso_cookie_make(const qxsso_keyring *ring, const char *const *names,
                      const char *const *values, size_t count, char *out, size_t out_size,
                      size_t *out_len);
int qxsso_cookie_from_header(const char *header, const char *cookie_name, const char **value,
                             size_t *value_len);
int qxsso_cookie_foreach(const qxsso_keyring *ring, const char *cookie, qxsso_pair_fn fn,
                         void *arg, size_t *key_index);
int qxsso_cookie_sign(const qxsso_keyring *ring, const char *cookie, long long expires, char *out,
                      size_t out_size, size_t *out_len);
int qxsso_cookie_verify(const qxsso_keyring *ring, const char *cookie, long long now,
                        long leeway_seconds);
int qxsso_cookie_signing_key(const qxsso_keyring *ring, const char *cookie, size_t *key_index);
int qxsso_cookie_get_signed(const qxsso_keyring *ring, const char *cookie, const char *name,
                            long long now, long leeway_seconds, char *out, size_t out_size,
                            size_t *out_len);

int qxsso_cookie_header_remove(const char *header, size_t header_len, const char *cookie_name,
                               char *out, size_t out_size, size_t *out_len, size_t *removed);
int qxsso_is_identity_header(const char *name, size_t name_len);
int qxsso_login_url(const char *template_url, const char *public_base, const char *target,
                    size_t target_len, char *out, size_t out_size, size_t *out_len);

int qxsso_policy_new(qxsso_policy **policy, const qxsso_keyring *ring,
                     const struct qxsso_policy_settings *settings);
void qxsso_policy_free(qxsso_policy *policy);
int qxsso_check(const qxsso_policy *policy, const char *const *headers, const size_t *lengths,
                size_t count, long long now, qxsso_result **result);
void qxsso_result_free(qxsso_result *result);
int qxsso_result_outcome(const qxsso_result *result);
int qxsso_result_reason(const qxsso_result *result);
const char *qxsso_result_pair(const qxsso_result *result);
const char *qxsso_result_user(const qxsso_result *result);
size_t qxsso_result_export_count(const qxsso_result *result);
const char *qxsso_result_export_name(const qxsso_result *result, size_t index);
const char *qxsso_result_export_value(const qxsso_result *result, size_t index);
size_t qxsso_result_key_index(const qxsso_result *result);

const char *qxsso_status_text(int status);
const char *qxsso_reason_text(int reason);
const char *qxsso_key_file_reason_text(int reason);
const char *qxsso_key_strength_text(int strength);
const char *qxsso_version(void);

/* Called by qxsso_cookie_foreach for each pair (see qxsso._keyring). */
extern "Python" int qxsso_py_pair(void *arg, const char *name, size_t name_len, int status,
                                  const char *value, size_t value_len);
"""

SOURCE = r"""
#include "qxsso.h"
#include "qxsso_version.h"
"""


def pkg_config(*args):
    """Runs pkg-config for qxsso; PKG_CONFIG names another program."""
    program = os.environ.get("PKG_CONFIG", "pkg-config")
    try:
        out = subprocess.run([program, *args, "qxsso"], check=True, capture_output=True,
                             text=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        raise SystemExit(
            "qxsso: pkg-config does not find the library (install libqxsso-dev, or set "
            f"PKG_CONFIG_PATH to a folder holding qxsso.pc or qxsso-uninstalled.pc): {e}")
    return shlex.split(out)


def _flags():
    include_dirs, libraries, library_dirs, extra_compile, extra_link = [], [], [], [], []
    for flag in pkg_config("--cflags"):
        if flag.startswith("-I"):
            include_dirs.append(flag[2:])
        else:
            extra_compile.append(flag)
    for flag in pkg_config("--libs"):
        if flag.startswith("-l"):
            libraries.append(flag[2:])
        elif flag.startswith("-L"):
            library_dirs.append(flag[2:])
        else:
            extra_link.append(flag)
    return dict(include_dirs=include_dirs, libraries=libraries, library_dirs=library_dirs,
                extra_compile_args=extra_compile, extra_link_args=extra_link)


ffibuilder = FFI()
ffibuilder.cdef(CDEF)
ffibuilder.set_source("qxsso._native", SOURCE, **_flags())

if __name__ == "__main__":
    ffibuilder.compile(verbose=True)
