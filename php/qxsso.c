/*
 * qxsso for PHP: keyrings, cookies and the sign-on check of libqxsso as the
 * Qxsso namespace.  Every rule is the library's: this file only turns PHP
 * values into calls of its C interface and its statuses into exceptions.
 */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php.h"
#include "php_ini.h"
#include "ext/standard/info.h"
#include "zend_exceptions.h"
#include "zend_interfaces.h"

#include <qxsso/qxsso.h>

#include <string.h>
#include <time.h>

#include "php_qxsso.h"
#include "qxsso_arginfo.h"

/* Ties libqxsso handles to PHP objects: a Keyring object wraps a key ring, and a Policy object
   wraps a policy plus a reference to the Keyring it was built from. Methods parse their arguments,
   refuse zero bytes, check that the object holds a handle, call the library, and then return a
   value or throw the exception class chosen from the status. Policy::check goes one step further
   and turns the outcome into an Identity object or a refusal exception. Module start-up must run
   first: it fills these class entries and the handler tables, then loads the ring that fromIni
   lends out until module shutdown. */
static zend_class_entry *qx_keyring_ce;
static zend_class_entry *qx_policy_ce;
static zend_class_entry *qx_identity_ce;
static zend_class_entry *qx_exception_ce;
static zend_class_entry *qx_not_found_ce;
static zend_class_entry *qx_bad_value_ce;
static zend_class_entry *qx_too_long_ce;
static zend_class_entry *qx_invalid_argument_ce;
static zend_class_entry *qx_bad_key_file_ce;
static zend_class_entry *qx_weak_key_ce;
static zend_class_entry *qx_unsigned_ce;
static zend_class_entry *qx_bad_signature_ce;
static zend_class_entry *qx_expired_ce;
static zend_class_entry *qx_not_signed_on_ce;
static zend_class_entry *qx_forbidden_ce;

/* The ring of qxsso.key_file, read once at module start-up (while a server's
 * parent may still run as root) and shared by every request of the process;
 * or why it was refused. */
static qxsso_keyring *qx_ini_ring;
/* An empty text means no load has failed. fromIni and the phpinfo table test the first byte to
   tell a refused key file from a setting that was left empty. */
static char qx_ini_error[512];

/* PHP_INI_SYSTEM keeps scripts from changing the path with ini_set. The file is read once at
   start-up, so a later change would have no effect on the loaded ring. */
PHP_INI_BEGIN()
PHP_INI_ENTRY("qxsso.key_file", "", PHP_INI_SYSTEM, NULL)
PHP_INI_END()

/* Exceptions */

static zend_class_entry *qx_status_class(int status)
{
    /* A status without a class of its own falls back to the base class. The specific classes are
       registered as its children, so catching the base class covers them too. The throwing helpers
       also pass the status on as the exception code. */
    switch (status) {
    case QXSSO_NOT_FOUND: return qx_not_found_ce;
    case QXSSO_BAD_VALUE: return qx_bad_value_ce;
    case QXSSO_TOO_LONG: return qx_too_long_ce;
    case QXSSO_INVALID_ARGUMENT: return qx_invalid_argument_ce;
    case QXSSO_BAD_KEY_FILE: return qx_bad_key_file_ce;
    case QXSSO_WEAK_KEY: return qx_weak_key_ce;
    case QXSSO_UNSIGNED: return qx_unsigned_ce;
    case QXSSO_BAD_SIGNATURE: return qx_bad_signature_ce;
    case QXSSO_EXPIRED: return qx_expired_ce;
    default: return qx_exception_ce;
    }
}

/* Throws the exception of a library status, its text as the message. */
static void qx_throw_status(int status)
{
    zend_throw_exception(qx_status_class(status), qxsso_status_text(status), status);
}

/* The same, naming the pair looked up (the caller's name, never a value). */
static void qx_throw_status_pair(int status, const zend_string *name)
{
    /* The name is printed as a C string, so it must already have passed the zero byte check, as it
       has in get(). For a pair called role the message ends in "(pair role)". */
    zend_throw_exception_ex(qx_status_class(status), status, "%s (pair %s)",
                            qxsso_status_text(status), ZSTR_VAL(name));
}

/* A zero byte would silently cut the text at the C boundary: refuse it. */
static bool qx_has_zero_byte(const zend_string *text, uint32_t arg_num)
{
    /* A true result means an exception is already pending, so the caller has to clean up and
       return without calling the library. */
    if (!zend_str_has_nul_byte(text))
        return false;
    /* This returns a string reference that the function owns, hence the release once the message
       is formatted. arg_num counts from 1 and also selects the parameter name shown in the
       message. */
    zend_string *func = get_active_function_or_method_name();
    zend_throw_exception_ex(qx_invalid_argument_ce, QXSSO_INVALID_ARGUMENT,
                            "%s(): Argument #%u ($%s) must not contain any null bytes",
                            ZSTR_VAL(func), arg_num, get_active_function_arg_name(arg_num));
    zend_string_release(func);
    return true;
}

/* Keyring objects */

typedef struct {
    /* NULL until the constructor succeeds or qx_return_ring fills it in. Methods must go through
       qx_this_ring, which turns NULL into an Error. */
    qxsso_keyring *ring;
    bool borrowed; /* the module's ini ring, freed at shutdown */
    /* Must stay the last member: the engine stores the declared property slots directly behind the
       zend_object. */
    zend_object std;
} qx_keyring_object;

/* Filled at module start-up from the standard handlers. The table has to outlive the objects that
   point to it, so it is static. */
static zend_object_handlers qx_keyring_handlers;

static inline qx_keyring_object *qx_keyring_from(zend_object *obj)
{
    /* The engine passes around the address of std, which lies inside the wrapper. Stepping back by
       the offset of std gives the start of the wrapper. */
    return (qx_keyring_object *)((char *)obj - XtOffsetOf(qx_keyring_object, std));
}

static zend_object *qx_keyring_create(zend_class_entry *ce)
{
    /* zend_object_alloc adds room for the property slots and zeroes the fields ahead of std, so a
       new object starts with ring NULL and borrowed false. */
    qx_keyring_object *o = zend_object_alloc(sizeof(qx_keyring_object), ce);
    zend_object_std_init(&o->std, ce);
    object_properties_init(&o->std, ce);
    o->std.handlers = &qx_keyring_handlers;
    return &o->std;
}

static void qx_keyring_free_obj(zend_object *obj)
{
    qx_keyring_object *o = qx_keyring_from(obj);
    /* Several objects from fromIni can point to the same module ring. Freeing it with one of them
       would leave the others, and later requests, with a dangling pointer. */
    if (o->ring != NULL && !o->borrowed)
        qxsso_keyring_free(o->ring); /* wipes the key material */
    o->ring = NULL;
    zend_object_std_dtor(obj);
}

/* The ring of $this, or NULL with an Error thrown. */
static qxsso_keyring *qx_this_ring(zval *this_ptr)
{
    qx_keyring_object *o = qx_keyring_from(Z_OBJ_P(this_ptr));
    /* Reached when the constructor did not run or ended in an exception. The Policy constructor
       uses the same check on the Keyring it is given. */
    if (o->ring == NULL)
        zend_throw_error(NULL, "Qxsso\\Keyring object is not initialized");
    return o->ring;
}

static void qx_return_ring(zval *return_value, qxsso_keyring *ring, bool borrowed)
{
    /* object_init_ex does not run the PHP constructor, so the ring is placed in the object
       directly. With borrowed false the object becomes the owner and frees the ring when it is
       destroyed. */
    object_init_ex(return_value, qx_keyring_ce);
    qx_keyring_object *o = qx_keyring_from(Z_OBJ_P(return_value));
    o->ring = ring;
    o->borrowed = borrowed;
}

/* Writes "PATH: reason[ at line N][ (system error)]" for a refused key file. */
static void qx_key_file_message(char *out, size_t out_size, const char *path,
                                const struct qxsso_key_file_error *error)
{
    char line[32] = "";
    char sys[160] = "";
    if (error->line != 0)
        snprintf(line, sizeof line, " at line %zu", error->line);
    if (error->sys_errno != 0)
        snprintf(sys, sizeof sys, " (%s)", strerror(error->sys_errno));
    snprintf(out, out_size, "%s: %s%s%s", path, qxsso_key_file_reason_text(error->reason), line,
             sys);
}

ZEND_METHOD(Qxsso_Keyring, __construct)
{
    HashTable *keys;
    ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_ARRAY_HT(keys)
    ZEND_PARSE_PARAMETERS_END();

    qx_keyring_object *self = qx_keyring_from(Z_OBJ_P(ZEND_THIS));
    /* PHP allows __construct to be called again on a live object. Replacing the pointer would leak
       the first ring, or pull it away from a policy that refers to it. */
    if (self->ring != NULL) {
        zend_throw_error(NULL, "Qxsso\\Keyring object is already initialized");
        RETURN_THROWS();
    }
    const uint32_t count = zend_hash_num_elements(keys);
    if (count == 0) {
        zend_throw_exception(qx_invalid_argument_ce,
                             "Qxsso\\Keyring::__construct(): Argument #1 ($keys) must not be empty",
                             QXSSO_INVALID_ARGUMENT);
        RETURN_THROWS();
    }
    /* Holds borrowed pointers only. The texts stay owned by the PHP array, which lives for the
       whole call, so just this list is freed at the end. safe_emalloc guards the size
       multiplication against overflow. */
    const char **strings = safe_emalloc(count, sizeof(*strings), 0);
    uint32_t n = 0;
    zval *key;
    ZEND_HASH_FOREACH_VAL(keys, key)
    {
        /* An array element may be a PHP reference. Without this step a referenced string would
           fail the type test. */
        ZVAL_DEREF(key);
        if (Z_TYPE_P(key) != IS_STRING) {
            zend_argument_type_error(1, "must hold only strings, %s given",
                                     zend_zval_type_name(key));
            goto done;
        }
        if (qx_has_zero_byte(Z_STR_P(key), 1))
            goto done;
        /* n grows only after an element has passed both checks, so once the loop completes it
           equals count. */
        strings[n++] = Z_STRVAL_P(key);
    }
    ZEND_HASH_FOREACH_END();

    qxsso_keyring *ring = NULL;
    const int status = qxsso_keyring_new(&ring, strings, n);
    /* The library's general text for this status is replaced by one that fits key strings. The
       message does not say which string was refused and does not quote it. */
    if (status == QXSSO_INVALID_ARGUMENT)
        zend_throw_exception(qx_invalid_argument_ce,
                             "Qxsso\\Keyring::__construct(): a key string is empty or weak",
                             status);
    else if (status != QXSSO_OK)
        qx_throw_status(status);
    else
        self->ring = ring;
/* Reached on success and on failure alike. The object takes its ring only on QXSSO_OK, so after an
   exception it remains uninitialized. */
done:
    efree(strings);
}

ZEND_METHOD(Qxsso_Keyring, fromFile)
{
    zend_string *path;
    bool allow_shared = false;
    ZEND_PARSE_PARAMETERS_START(1, 2)
    Z_PARAM_STR(path)
    Z_PARAM_OPTIONAL
    Z_PARAM_BOOL(allow_shared)
    ZEND_PARSE_PARAMETERS_END();

    if (qx_has_zero_byte(path, 1))
        RETURN_THROWS();
    /* The library opens the path itself, outside PHP's stream functions, so open_basedir has to be
       applied here. The 0 turns off PHP's own warning, because the failure is reported as an
       exception. */
    if (php_check_open_basedir_ex(ZSTR_VAL(path), 0) != 0) {
        zend_throw_exception_ex(qx_bad_key_file_ce, QXSSO_BAD_KEY_FILE,
                                "%s: lies outside open_basedir", ZSTR_VAL(path));
        RETURN_THROWS();
    }
    qxsso_keyring *ring = NULL;
    /* Starts at zero so that the message leaves out the line number and the system error unless
       the library fills them in. */
    struct qxsso_key_file_error error = {0, 0, 0};
    const int status = qxsso_keyring_load(&ring, ZSTR_VAL(path),
                                          allow_shared ? QXSSO_ALLOW_SHARED_KEY_FILE : 0, &error);
    if (status == QXSSO_BAD_KEY_FILE) {
        char message[640];
        qx_key_file_message(message, sizeof message, ZSTR_VAL(path), &error);
        zend_throw_exception(qx_bad_key_file_ce, message, status);
        RETURN_THROWS();
    }
    if (status != QXSSO_OK) {
        qx_throw_status(status);
        RETURN_THROWS();
    }
    qx_return_ring(return_value, ring, false);
}

ZEND_METHOD(Qxsso_Keyring, fromIni)
{
    ZEND_PARSE_PARAMETERS_NONE();
    /* The ring is NULL both when the setting is empty and when loading failed. The saved error
       text decides which of the two the exception reports. */
    if (qx_ini_ring == NULL) {
        zend_throw_exception(qx_bad_key_file_ce,
                             qx_ini_error[0] ? qx_ini_error : "qxsso.key_file is not set",
                             QXSSO_BAD_KEY_FILE);
        RETURN_THROWS();
    }
    /* Each call makes a new object around the one shared ring, marked as borrowed so that
       destroying the object leaves the ring alone. */
    qx_return_ring(return_value, qx_ini_ring, true);
}

ZEND_METHOD(Qxsso_Keyring, count)
{
    ZEND_PARSE_PARAMETERS_NONE();
    qxsso_keyring *ring = qx_this_ring(ZEND_THIS);
    if (ring == NULL)
        RETURN_THROWS();
    /* The class is registered with the Countable interface, so PHP's count($keyring) ends up here. */
    RETURN_LONG((zend_long)qxsso_keyring_size(ring));
}

ZEND_METHOD(Qxsso_Keyring, get)
{
    zend_string *cookie, *name;
    bool is_signed = false;
    zend_long now = 0, leeway = 0;
    bool now_is_null = true;
    ZEND_PARSE_PARAMETERS_START(2, 5)
    Z_PARAM_STR(cookie)
    Z_PARAM_STR(name)
    Z_PARAM_OPTIONAL
    Z_PARAM_BOOL(is_signed)
    Z_PARAM_LONG_OR_NULL(now, now_is_null)
    Z_PARAM_LONG(leeway)
    ZEND_PARSE_PARAMETERS_END();

    qxsso_keyring *ring = qx_this_ring(ZEND_THIS);
    if (ring == NULL || qx_has_zero_byte(cookie, 1) || qx_has_zero_byte(name, 2))
        RETURN_THROWS();
    char value[QXSSO_VALUE_SIZE];
    size_t len = 0;
    int status;
    /* now and leeway matter only for the signed lookup; the plain one ignores them. A null now
       means the current time, while an explicit 0 is passed on as the time 0. */
    if (is_signed)
        status = qxsso_cookie_get_signed(ring, ZSTR_VAL(cookie), ZSTR_VAL(name),
                                         now_is_null ? (long long)time(NULL) : (long long)now,
                                         (long)leeway, value, sizeof value, &len);
    else
        status =
            qxsso_cookie_get(ring, ZSTR_VAL(cookie), ZSTR_VAL(name), value, sizeof value, &len);
    /* RETVAL rather than RETURN, so that control still reaches the wipe below. The macro copies
       len bytes into a PHP string, which makes the stack buffer free to be cleared. */
    if (status == QXSSO_OK)
        RETVAL_STRINGL(value, len);
    else
        qx_throw_status_pair(status, name);
    /* The buffer held decrypted text. ZEND_SECURE_ZERO is used because a plain memset just before
       the end of a function may be optimized away. */
    ZEND_SECURE_ZERO(value, sizeof value);
}

/* Carries the target array into the callback and the status of a failed pair back out to pairs(). */
struct qx_pairs_walk {
    HashTable *pairs;
    int status;
};

/* Adds one decrypted pair; the first of a name wins, as in a lookup. */
static int qx_add_pair(void *arg, const char *name, size_t name_len, int status, const char *value,
                       size_t value_len)
{
    struct qx_pairs_walk *walk = arg;
    if (status != QXSSO_OK) {
        walk->status = status;
        return 1;
    }
    /* The symtable functions treat names as PHP array keys, so a pair named "7" is stored under
       the integer 7. With a=1 followed by a=2 the second pair finds the key present and is
       skipped, leaving a as 1. */
    if (zend_symtable_str_find(walk->pairs, name, name_len) == NULL) {
        zval text;
        ZVAL_STRINGL(&text, value, value_len);
        zend_symtable_str_update(walk->pairs, name, name_len, &text);
    }
    return 0;
}

ZEND_METHOD(Qxsso_Keyring, pairs)
{
    zend_string *cookie;
    ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_STR(cookie)
    ZEND_PARSE_PARAMETERS_END();

    qxsso_keyring *ring = qx_this_ring(ZEND_THIS);
    if (ring == NULL || qx_has_zero_byte(cookie, 1))
        RETURN_THROWS();
    array_init(return_value);
    struct qx_pairs_walk walk = {Z_ARRVAL_P(return_value), QXSSO_OK};
    int status = qxsso_cookie_foreach(ring, ZSTR_VAL(cookie), qx_add_pair, &walk, NULL);
    /* A failure of the walk itself takes precedence. Only when the walk reports success is the
       status saved by the callback consulted. */
    if (status == QXSSO_OK)
        status = walk.status;
    if (status != QXSSO_OK) {
        /* Pairs added before the failure are thrown away, so a script gets either the full array
           or an exception, not a partial result. */
        zval_ptr_dtor(return_value);
        ZVAL_UNDEF(return_value);
        qx_throw_status(status);
    }
}

ZEND_METHOD(Qxsso_Keyring, make)
{
    HashTable *pairs;
    ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_ARRAY_HT(pairs)
    ZEND_PARSE_PARAMETERS_END();

    qxsso_keyring *ring = qx_this_ring(ZEND_THIS);
    if (ring == NULL)
        RETURN_THROWS();
    const uint32_t count = zend_hash_num_elements(pairs);
    /* The extra entry keeps the allocation above zero bytes for an empty array, which is passed on
       to the library with n at 0. */
    const char **names = safe_emalloc(count + 1, sizeof(*names), 0);
    const char **values = safe_emalloc(count + 1, sizeof(*values), 0);
    /* Integer keys (PHP's form of names such as "7") as texts. */
    zend_string **numeric = safe_emalloc(count + 1, sizeof(*numeric), 0);
    /* Counted apart from n because a key text may be created and its value then be refused. The
       cleanup must release that text although its pair was not added. */
    uint32_t n = 0, n_numeric = 0;
    zend_ulong index;
    zend_string *key;
    zval *value;
    ZEND_HASH_FOREACH_KEY_VAL(pairs, index, key, value)
    {
        if (key == NULL) {
            key = numeric[n_numeric++] = zend_ulong_to_str(index);
        } else if (qx_has_zero_byte(key, 1)) {
            goto done;
        }
        ZVAL_DEREF(value);
        if (Z_TYPE_P(value) != IS_STRING) {
            zend_argument_type_error(1, "must hold only strings, %s given",
                                     zend_zval_type_name(value));
            goto done;
        }
        if (qx_has_zero_byte(Z_STR_P(value), 1))
            goto done;
        names[n] = ZSTR_VAL(key);
        values[n++] = Z_STRVAL_P(value);
    }
    ZEND_HASH_FOREACH_END();

    /* zend_string_alloc reserves one byte beyond the given length for the closing zero. The
       library writes straight into the string, which saves a second copy of the cookie. */
    zend_string *out = zend_string_alloc(QXSSO_COOKIE_MAX, 0);
    size_t len = 0;
    const int status =
        qxsso_cookie_make(ring, names, values, n, ZSTR_VAL(out), QXSSO_COOKIE_SIZE, &len);
    if (status == QXSSO_OK) {
        /* Sets the real length and gives back the unused room; ownership passes to the return
           value. On failure the string has no other holder and can be freed directly. */
        RETVAL_STR(zend_string_truncate(out, len, 0));
    } else {
        zend_string_efree(out);
        qx_throw_status(status);
    }
/* The failed checks jump here before out exists, so it is handled above this point. The three
   lists and the texts made for integer keys are released on all paths. */
done:
    for (uint32_t i = 0; i < n_numeric; i++)
        zend_string_release(numeric[i]);
    efree(numeric);
    efree(values);
    efree(names);
}

ZEND_METHOD(Qxsso_Keyring, sign)
{
    zend_string *cookie;
    zend_long expires = 0;
    bool expires_is_null = true;
    ZEND_PARSE_PARAMETERS_START(1, 2)
    Z_PARAM_STR(cookie)
    Z_PARAM_OPTIONAL
    Z_PARAM_LONG_OR_NULL(expires, expires_is_null)
    ZEND_PARSE_PARAMETERS_END();

    qxsso_keyring *ring = qx_this_ring(ZEND_THIS);
    if (ring == NULL || qx_has_zero_byte(cookie, 1))
        RETURN_THROWS();
    /* Room for the signature and expiry pairs; a text over the limit is
     * refused by the library whatever room it gets. */
    const size_t room = MIN(ZSTR_LEN(cookie), (size_t)QXSSO_COOKIE_MAX) + 48 + 26;
    /* A cookie of 100 bytes gives room = 100 + 48 + 26 = 174. The library is told 175, because
       zend_string_alloc adds the byte for the closing zero. The MIN keeps an oversized input from
       causing an equally large allocation. */
    zend_string *out = zend_string_alloc(room, 0);
    size_t len = 0;
    /* A null expiry is passed as 0, so an explicit 0 from a script has the same effect as leaving
       the argument out. */
    const int status =
        qxsso_cookie_sign(ring, ZSTR_VAL(cookie), expires_is_null ? 0 : (long long)expires,
                          ZSTR_VAL(out), room + 1, &len);
    if (status == QXSSO_OK) {
        RETURN_STR(zend_string_truncate(out, len, 0));
    }
    zend_string_efree(out);
    qx_throw_status(status);
}

ZEND_METHOD(Qxsso_Keyring, verify)
{
    zend_string *cookie;
    zend_long now = 0, leeway = 0;
    bool now_is_null = true;
    ZEND_PARSE_PARAMETERS_START(1, 3)
    Z_PARAM_STR(cookie)
    Z_PARAM_OPTIONAL
    Z_PARAM_LONG_OR_NULL(now, now_is_null)
    Z_PARAM_LONG(leeway)
    ZEND_PARSE_PARAMETERS_END();

    qxsso_keyring *ring = qx_this_ring(ZEND_THIS);
    if (ring == NULL || qx_has_zero_byte(cookie, 1))
        RETURN_THROWS();
    int status = qxsso_cookie_verify(
        ring, ZSTR_VAL(cookie), now_is_null ? (long long)time(NULL) : (long long)now, (long)leeway);
    size_t key_index = 0;
    /* Asked only after the cookie has verified, so no key index is returned for a cookie that
       failed the check. A failure of either call is thrown by the branch below. */
    if (status == QXSSO_OK)
        status = qxsso_cookie_signing_key(ring, ZSTR_VAL(cookie), &key_index);
    if (status != QXSSO_OK) {
        qx_throw_status(status);
        RETURN_THROWS();
    }
    /* An index of 0 is a success although PHP treats it as false. Failure shows only as an
       exception, so callers must not test the result for truth. */
    RETURN_LONG((zend_long)key_index);
}

ZEND_FUNCTION(Qxsso_cookie_from_header)
{
    zend_string *header;
    zend_string *name = NULL;
    ZEND_PARSE_PARAMETERS_START(1, 2)
    Z_PARAM_STR(header)
    Z_PARAM_OPTIONAL
    Z_PARAM_STR(name)
    ZEND_PARSE_PARAMETERS_END();

    if (qx_has_zero_byte(header, 1) || (name != NULL && qx_has_zero_byte(name, 2)))
        RETURN_THROWS();
    /* Read as the sign-on check reads it, repeated headers included. */
    const char *headers[1] = {ZSTR_VAL(header)};
    /* The library takes a list of headers with their lengths; a script supplies one header text,
       so the list has one entry. */
    const size_t lengths[1] = {ZSTR_LEN(header)};
    const char *value = NULL;
    size_t len = 0;
    const int status = qxsso_cookie_from_headers(headers, lengths, 1,
                                                 name ? ZSTR_VAL(name) : "QXSSO", &value, &len);
    /* A missing cookie is an ordinary case here and gives null, whereas a missing pair in get()
       throws. */
    if (status == QXSSO_NOT_FOUND)
        RETURN_NULL();
    if (status != QXSSO_OK) {
        qx_throw_status(status);
        RETURN_THROWS();
    }
    /* The library hands back a pointer and a length, which need not end in a zero byte. The bytes
       are copied into a new PHP string, and nothing has to be freed here. */
    RETURN_STRINGL(value, len);
}

/* Policy objects */

typedef struct {
    /* NULL until the constructor has fully succeeded; check() refuses to run before that. It is
       set together with ring. */
    qxsso_policy *policy;
    zend_object *ring; /* a Keyring, held as long as the policy refers to it */
    zend_object std;
} qx_policy_object;

static zend_object_handlers qx_policy_handlers;

static inline qx_policy_object *qx_policy_from(zend_object *obj)
{
    return (qx_policy_object *)((char *)obj - XtOffsetOf(qx_policy_object, std));
}

static zend_object *qx_policy_create(zend_class_entry *ce)
{
    qx_policy_object *o = zend_object_alloc(sizeof(qx_policy_object), ce);
    zend_object_std_init(&o->std, ce);
    object_properties_init(&o->std, ce);
    o->std.handlers = &qx_policy_handlers;
    return &o->std;
}

static void qx_policy_free_obj(zend_object *obj)
{
    qx_policy_object *o = qx_policy_from(obj);
    /* The policy goes first because it refers to the ring. Dropping the reference below may
       destroy the Keyring object and its ring with it. */
    qxsso_policy_free(o->policy);
    o->policy = NULL;
    if (o->ring != NULL)
        OBJ_RELEASE(o->ring);
    o->ring = NULL;
    zend_object_std_dtor(obj);
}

/* Texts of the options, gathered for qxsso_policy_new and freed after it
 * (the policy keeps its own copies). */
struct qx_options {
    /* The entries point into the strings of the PHP options array, so that array must stay alive
       while these lists are in use. */
    const char **exports;
    struct qxsso_pair_rule *rules;
    uint32_t rule_count;
};

static void qx_options_free(struct qx_options *o)
{
    /* Frees the lists but not the texts in them, which belong to the options array. It also works
       after parsing stopped halfway, since rule_count covers just the rules that were begun. */
    for (uint32_t i = 0; i < o->rule_count; i++)
        efree((void *)o->rules[i].values);
    if (o->rules != NULL)
        efree(o->rules);
    if (o->exports != NULL)
        efree(o->exports);
}

/* The text of an option, or NULL with an exception thrown. */
static const char *qx_option_text(zval *value, const char *option)
{
    /* No conversion takes place: an integer such as 7 is refused where a text is expected. The
       errors name argument 2, so this helper suits only the Policy constructor. */
    if (Z_TYPE_P(value) != IS_STRING) {
        zend_argument_type_error(2, "option \"%s\" must be of type string, %s given", option,
                                 zend_zval_type_name(value));
        return NULL;
    }
    if (qx_has_zero_byte(Z_STR_P(value), 2))
        return NULL;
    return Z_STRVAL_P(value);
}

/* Fills list (count + 1 entries) with the strings of an array option. */
static bool qx_option_texts(HashTable *array, const char **list, const char *option)
{
    uint32_t n = 0;
    zval *item;
    ZEND_HASH_FOREACH_VAL(array, item)
    {
        ZVAL_DEREF(item);
        /* On failure the list holds a NULL entry, and the caller has to give up on it. The spare
           entry at the end is not a terminator; the length is passed to the library separately. */
        if ((list[n++] = qx_option_text(item, option)) == NULL)
            return false;
    }
    ZEND_HASH_FOREACH_END();
    return true;
}

/* requirePairs: name => allowed value, or name => [allowed values]. */
static bool qx_parse_rules(HashTable *rules, struct qx_options *o)
{
    /* For ["role" => ["a", "b"], "site" => "x"] this ends with two rules, having value_count 2 and
       1. The list is stored in o at once, so the caller can free it if a later entry is refused. */
    o->rules = safe_emalloc(zend_hash_num_elements(rules) + 1, sizeof(*o->rules), 0);
    zend_string *name;
    zval *allowed;
    ZEND_HASH_FOREACH_STR_KEY_VAL(rules, name, allowed)
    {
        ZVAL_DEREF(allowed);
        /* Integer keys arrive here as NULL. PHP turns a key such as "7" into an integer, so a pair
           of that name is refused as well. */
        if (name == NULL) {
            zend_throw_exception(qx_invalid_argument_ce,
                                 "Qxsso\\Policy::__construct(): option \"requirePairs\" must be "
                                 "keyed by pair names",
                                 QXSSO_INVALID_ARGUMENT);
            return false;
        }
        if (qx_has_zero_byte(name, 2))
            return false;
        /* The rule is counted only after its name has passed, and its values list is attached
           before the texts are checked. A counted rule therefore has a list to free when a text is
           refused. */
        struct qxsso_pair_rule *rule = &o->rules[o->rule_count++];
        rule->name = ZSTR_VAL(name);
        if (Z_TYPE_P(allowed) == IS_ARRAY) {
            HashTable *list = Z_ARRVAL_P(allowed);
            const char **texts = safe_emalloc(zend_hash_num_elements(list) + 1, sizeof(char *), 0);
            rule->values = texts;
            /* An empty list is not refused here; it goes to the library as a rule with value_count
               0. */
            rule->value_count = zend_hash_num_elements(list);
            if (!qx_option_texts(list, texts, "requirePairs"))
                return false;
        } else {
            /* A single value becomes a list of one, so the library and the cleanup see the same
               shape in both cases. */
            const char **texts = emalloc(sizeof(char *));
            rule->values = texts;
            rule->value_count = 1;
            if ((texts[0] = qx_option_text(allowed, "requirePairs")) == NULL)
                return false;
        }
    }
    ZEND_HASH_FOREACH_END();
    return true;
}

static bool qx_parse_options(HashTable *options, struct qxsso_policy_settings *s,
                             struct qx_options *o)
{
    zend_string *key;
    zval *value;
    ZEND_HASH_FOREACH_STR_KEY_VAL(options, key, value)
    {
        ZVAL_DEREF(value);
        if (key == NULL) {
            zend_throw_exception(qx_invalid_argument_ce,
                                 "Qxsso\\Policy::__construct(): Argument #2 ($options) must be "
                                 "keyed by option names",
                                 QXSSO_INVALID_ARGUMENT);
            return false;
        }
        if (zend_string_equals_literal(key, "cookieName")) {
            if ((s->cookie_name = qx_option_text(value, "cookieName")) == NULL)
                return false;
        } else if (zend_string_equals_literal(key, "user")) {
            if ((s->user_pair = qx_option_text(value, "user")) == NULL)
                return false;
        } else if (zend_string_equals_literal(key, "export")) {
            if (Z_TYPE_P(value) != IS_ARRAY) {
                zend_argument_type_error(2, "option \"export\" must be of type array, %s given",
                                         zend_zval_type_name(value));
                return false;
            }
            HashTable *names = Z_ARRVAL_P(value);
            /* Recorded in o before the names are read, so a refused name does not leak the list.
               The settings receive the pointer only once all names are valid. */
            o->exports = safe_emalloc(zend_hash_num_elements(names) + 1, sizeof(char *), 0);
            if (!qx_option_texts(names, o->exports, "export"))
                return false;
            s->exports = o->exports;
            s->export_count = zend_hash_num_elements(names);
        } else if (zend_string_equals_literal(key, "requireSignature")) {
            /* The engine has separate type tags for true and false, so both are tested. Values
               such as 1 or "1" are refused rather than converted. */
            if (Z_TYPE_P(value) != IS_TRUE && Z_TYPE_P(value) != IS_FALSE) {
                zend_argument_type_error(
                    2, "option \"requireSignature\" must be of type bool, %s given",
                    zend_zval_type_name(value));
                return false;
            }
            s->require_signature = Z_TYPE_P(value) == IS_TRUE;
        } else if (zend_string_equals_literal(key, "leeway")) {
            if (Z_TYPE_P(value) != IS_LONG) {
                zend_argument_type_error(2, "option \"leeway\" must be of type int, %s given",
                                         zend_zval_type_name(value));
                return false;
            }
            s->leeway_seconds = (long)Z_LVAL_P(value);
        } else if (zend_string_equals_literal(key, "requirePairs")) {
            if (Z_TYPE_P(value) != IS_ARRAY) {
                zend_argument_type_error(2,
                                         "option \"requirePairs\" must be of type array, %s given",
                                         zend_zval_type_name(value));
                return false;
            }
            if (!qx_parse_rules(Z_ARRVAL_P(value), o))
                return false;
            /* The settings now point into o, so qx_options_free must not run until
               qxsso_policy_new has returned. */
            s->rules = o->rules;
            s->rule_count = o->rule_count;
        } else {
            /* Refusing unknown names keeps a misspelled option, such as "requireSignatures", from
               silently leaving out a check the script asked for. */
            zend_throw_exception_ex(qx_invalid_argument_ce, QXSSO_INVALID_ARGUMENT,
                                    "Qxsso\\Policy::__construct(): unknown option \"%s\"",
                                    ZSTR_VAL(key));
            return false;
        }
    }
    ZEND_HASH_FOREACH_END();
    return true;
}

ZEND_METHOD(Qxsso_Policy, __construct)
{
    zval *ring_zv;
    HashTable *options = NULL;
    ZEND_PARSE_PARAMETERS_START(1, 2)
    Z_PARAM_OBJECT_OF_CLASS(ring_zv, qx_keyring_ce)
    Z_PARAM_OPTIONAL
    Z_PARAM_ARRAY_HT(options)
    ZEND_PARSE_PARAMETERS_END();

    qx_policy_object *self = qx_policy_from(Z_OBJ_P(ZEND_THIS));
    /* As with the keyring, a repeated __construct call would overwrite the policy and the held
       Keyring without releasing them. */
    if (self->policy != NULL) {
        zend_throw_error(NULL, "Qxsso\\Policy object is already initialized");
        RETURN_THROWS();
    }
    qxsso_keyring *ring = qx_this_ring(ring_zv);
    if (ring == NULL)
        RETURN_THROWS();
    struct qxsso_policy_settings settings;
    /* Options that the script leaves out reach the library as zero or NULL. With no options array
       at all, the settings stay zero throughout. */
    memset(&settings, 0, sizeof settings);
    struct qx_options texts = {NULL, NULL, 0};
    if (options != NULL && !qx_parse_options(options, &settings, &texts)) {
        qx_options_free(&texts);
        RETURN_THROWS();
    }
    qxsso_policy *policy = NULL;
    const int status = qxsso_policy_new(&policy, ring, &settings);
    qx_options_free(&texts);
    if (status != QXSSO_OK) {
        qx_throw_status(status);
        RETURN_THROWS();
    }
    /* Both fields are set only now, so a failed constructor leaves the object empty with no
       reference to undo. The added reference keeps the ring alive even if the script drops its own
       Keyring variable. */
    self->policy = policy;
    self->ring = Z_OBJ_P(ring_zv);
    GC_ADDREF(self->ring);
}

ZEND_METHOD(Qxsso_Policy, check)
{
    zend_string *header;
    zend_long now = 0;
    bool now_is_null = true;
    ZEND_PARSE_PARAMETERS_START(1, 2)
    Z_PARAM_STR(header)
    Z_PARAM_OPTIONAL
    Z_PARAM_LONG_OR_NULL(now, now_is_null)
    ZEND_PARSE_PARAMETERS_END();

    qx_policy_object *self = qx_policy_from(Z_OBJ_P(ZEND_THIS));
    if (self->policy == NULL) {
        zend_throw_error(NULL, "Qxsso\\Policy object is not initialized");
        RETURN_THROWS();
    }
    if (qx_has_zero_byte(header, 1))
        RETURN_THROWS();
    const char *headers[1] = {ZSTR_VAL(header)};
    const size_t lengths[1] = {ZSTR_LEN(header)};
    qxsso_result *result = NULL;
    const int status = qxsso_check(self->policy, headers, lengths, 1,
                                   now_is_null ? (long long)time(NULL) : (long long)now, &result);
    /* A bad status means the check could not be carried out. A visitor who is refused is a
       completed check with QXSSO_OK, and is told apart by the outcome below. */
    if (status != QXSSO_OK) {
        qx_throw_status(status);
        RETURN_THROWS();
    }
    const int outcome = qxsso_result_outcome(result);
    if (outcome == QXSSO_SIGNED_ON) {
        /* Creates the Identity without running its constructor; the two properties are then
           written directly, with the class itself as the scope. */
        object_init_ex(return_value, qx_identity_ce);
        zend_object *identity = Z_OBJ_P(return_value);
        zend_update_property_string(qx_identity_ce, identity, "user", sizeof("user") - 1,
                                    qxsso_result_user(result));
        zval pairs;
        array_init(&pairs);
        const size_t exports = qxsso_result_export_count(result);
        for (size_t i = 0; i < exports; i++) {
            const char *name = qxsso_result_export_name(result, i);
            /* An export without a value is left out, so the script finds the key missing from
               pairs rather than set to null. */
            const char *value = qxsso_result_export_value(result, i);
            if (value != NULL)
                add_assoc_string(&pairs, name, value);
        }
        zend_update_property(qx_identity_ce, identity, "pairs", sizeof("pairs") - 1, &pairs);
        /* The property has taken its own reference to the array, so the local one is given up
           here. */
        zval_ptr_dtor(&pairs);
    } else {
        /* The reason and the configured pair it names; never a value. */
        const int reason = qxsso_result_reason(result);
        const char *pair = qxsso_result_pair(result);
        /* Only QXSSO_FORBIDDEN selects the Forbidden class; other outcomes count as not signed on.
           Both exceptions carry the reason as their code, not a library status as elsewhere. */
        zend_class_entry *ce = outcome == QXSSO_FORBIDDEN ? qx_forbidden_ce : qx_not_signed_on_ce;
        if (pair != NULL)
            zend_throw_exception_ex(ce, reason, "%s (pair %s)", qxsso_reason_text(reason), pair);
        else
            zend_throw_exception(ce, qxsso_reason_text(reason), reason);
    }
    /* Comes last because the user, export and pair texts are read from the result. By now they
       have been copied into PHP values or into the exception message. */
    qxsso_result_free(result);
}

/* Sets nothing, since check() fills in user and pairs itself. */
ZEND_METHOD(Qxsso_Identity, __construct) { ZEND_PARSE_PARAMETERS_NONE(); }

/* Module */

static void qx_load_ini_ring(void)
{
    const char *path = INI_STR("qxsso.key_file");
    /* An empty setting leaves both the ring and the error text empty, which fromIni reports as not
       set and phpinfo shows as "none". */
    if (path == NULL || path[0] == '\0')
        return;
    struct qxsso_key_file_error error = {0, 0, 0};
    /* Asks the library for the owner check, which fromFile does not request. No open_basedir test
       is made, as the path comes from the system configuration and not from a script. */
    const int status = qxsso_keyring_load(&qx_ini_ring, path, QXSSO_KEY_FILE_CHECK_OWNER, &error);
    if (status == QXSSO_OK)
        return;
    /* Keeps the rule that a non-NULL ring is one that loaded successfully; fromIni and phpinfo
       rely on it. */
    qx_ini_ring = NULL;
    char reason[640];
    if (status == QXSSO_BAD_KEY_FILE)
        qx_key_file_message(reason, sizeof reason, path, &error);
    else
        snprintf(reason, sizeof reason, "%s: %s", path, qxsso_status_text(status));
    /* Kept for the life of the process, so later fromIni calls can repeat the reason given in the
       start-up warning. A longer text is cut to fit the buffer. */
    snprintf(qx_ini_error, sizeof qx_ini_error, "qxsso.key_file %s", reason);
    php_error_docref(NULL, E_CORE_WARNING, "%s", qx_ini_error);
}

static PHP_MINIT_FUNCTION(qxsso)
{
    /* Must come before qx_load_ini_ring, which reads the setting through the entry registered
       here. */
    REGISTER_INI_ENTRIES();
    register_qxsso_symbols(module_number);

    qx_keyring_ce = register_class_Qxsso_Keyring(zend_ce_countable);
    qx_keyring_ce->create_object = qx_keyring_create;
    memcpy(&qx_keyring_handlers, zend_get_std_object_handlers(), sizeof(zend_object_handlers));
    /* Tells the engine where std sits inside the wrapper, so that it frees the allocation from its
       true start. */
    qx_keyring_handlers.offset = XtOffsetOf(qx_keyring_object, std);
    qx_keyring_handlers.free_obj = qx_keyring_free_obj;
    /* Makes the clone operator throw. A copy of the ring pointer would give one ring two owners
       and free it twice. */
    qx_keyring_handlers.clone_obj = NULL;

    qx_policy_ce = register_class_Qxsso_Policy();
    qx_policy_ce->create_object = qx_policy_create;
    memcpy(&qx_policy_handlers, zend_get_std_object_handlers(), sizeof(zend_object_handlers));
    qx_policy_handlers.offset = XtOffsetOf(qx_policy_object, std);
    qx_policy_handlers.free_obj = qx_policy_free_obj;
    /* Cloning is barred here as well, because the policy handle and the counted Keyring reference
       belong to one object. */
    qx_policy_handlers.clone_obj = NULL;

    qx_identity_ce = register_class_Qxsso_Identity();

    /* Registered before the classes below, which take it as their parent. */
    qx_exception_ce = register_class_Qxsso_Exception(zend_ce_exception);
    qx_not_found_ce = register_class_Qxsso_NotFoundException(qx_exception_ce);
    qx_bad_value_ce = register_class_Qxsso_BadValueException(qx_exception_ce);
    qx_too_long_ce = register_class_Qxsso_TooLongException(qx_exception_ce);
    qx_invalid_argument_ce = register_class_Qxsso_InvalidArgumentException(qx_exception_ce);
    qx_bad_key_file_ce = register_class_Qxsso_BadKeyFileException(qx_exception_ce);
    qx_weak_key_ce = register_class_Qxsso_WeakKeyException(qx_exception_ce);
    qx_unsigned_ce = register_class_Qxsso_UnsignedException(qx_exception_ce);
    qx_bad_signature_ce = register_class_Qxsso_BadSignatureException(qx_exception_ce);
    qx_expired_ce = register_class_Qxsso_ExpiredException(qx_exception_ce);
    qx_not_signed_on_ce = register_class_Qxsso_NotSignedOnException(qx_exception_ce);
    qx_forbidden_ce = register_class_Qxsso_ForbiddenException(qx_exception_ce);

    /* A refused key file gives a warning but does not stop the module from loading: start-up still
       succeeds, and only fromIni fails later. */
    qx_load_ini_ring();
    return SUCCESS;
}

static PHP_MSHUTDOWN_FUNCTION(qxsso)
{
    /* Request objects are gone by module shutdown, so no borrowed pointer to this ring is still in
       use. */
    qxsso_keyring_free(qx_ini_ring);
    qx_ini_ring = NULL;
    UNREGISTER_INI_ENTRIES();
    return SUCCESS;
}

static PHP_MINFO_FUNCTION(qxsso)
{
    /* Larger than the saved error text, so that text fits whole. For a loaded ring only the number
       of keys is shown. */
    char ring[600];
    if (qx_ini_ring != NULL)
        snprintf(ring, sizeof ring, "%zu key(s)", qxsso_keyring_size(qx_ini_ring));
    else
        snprintf(ring, sizeof ring, "%s", qx_ini_error[0] ? qx_ini_error : "none");
    php_info_print_table_start();
    php_info_print_table_row(2, "qxsso support", "enabled");
    php_info_print_table_row(2, "Extension version", PHP_QXSSO_VERSION);
    php_info_print_table_row(2, "Library version (compiled against)", QXSSO_VERSION_STRING);
    /* Asked of the library at run time. It can differ from the row above when the shared library
       has been replaced since the extension was built. */
    php_info_print_table_row(2, "Library version (loaded)", qxsso_version());
    php_info_print_table_row(2, "Key file ring", ring);
    php_info_print_table_end();
    DISPLAY_INI_ENTRIES();
}

/* The two NULL entries are the request start-up and shutdown hooks. None are needed, because the
   ini ring lasts for the whole process and other handles are freed with their objects. */
zend_module_entry qxsso_module_entry = {STANDARD_MODULE_HEADER,
                                        "qxsso",
                                        ext_functions,
                                        PHP_MINIT(qxsso),
                                        PHP_MSHUTDOWN(qxsso),
                                        NULL,
                                        NULL,
                                        PHP_MINFO(qxsso),
                                        PHP_QXSSO_VERSION,
                                        STANDARD_MODULE_PROPERTIES};

#ifdef COMPILE_DL_QXSSO
/* Exports the get_module function that PHP looks up when it loads the extension as a shared
   object; a build into PHP itself does not need it. */
ZEND_GET_MODULE(qxsso)
#endif
