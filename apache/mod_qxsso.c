/*
 * mod_qxsso: protects locations with the sign-on cookie.
 *
 * AuthType QXSSO asks the library's sign-on check (qxsso_check) about every
 * Cookie header of the request, under a policy made of the section's
 * settings and the server's keyring (QXSSOKeyFile, read when the directive
 * is parsed, while the server still runs as root).  Signed on: REMOTE_USER
 * from the QXSSOUser pair, the QXSSOExport pairs as QXSSO_<NAME> variables
 * and, with QXSSOHeaders On, as X-QXSSO-<Name> request headers for proxied
 * back ends.  Not signed on: a 302 to QXSSOLoginURL for a navigation, a 401
 * for anything else.  Require qxsso-pair adds rules on the cookie's values;
 * QXSSOOptional lets guests through; SetHandler qxsso-logout clears the
 * cookie.  Every request and subrequest first loses whatever headers a back
 * end could read as the ones this module sets.
 *
 * The library does the cookie work and takes the decisions; this module does
 * configuration and HTTP.  Decrypted values, cookies and key material are
 * never logged: refusals are logged at info with the library's reason.
 */
#include "apr_hash.h"
#include "apr_lib.h"
#include "apr_strings.h"
#include "ap_config.h"
#include "ap_provider.h"
#include "httpd.h"
#include "http_config.h"
#include "http_core.h"
#include "http_log.h"
#include "http_protocol.h"
#include "http_request.h"
#include "mod_auth.h"

#include "qxsso.h"

#include <string.h>

module AP_MODULE_DECLARE_DATA qxsso_module;

#define QXSSO_AUTH_TYPE "QXSSO"
#define QXSSO_HEADER_PREFIX "X-QXSSO-"
#define QXSSO_ENV_PREFIX "QXSSO_"
#define QXSSO_LOGOUT_HANDLER "qxsso-logout"
/* What a refusal's answer depends on, for caches between client and server. */
#define QXSSO_VARY "Cookie, Sec-Fetch-Mode, X-Requested-With"

typedef struct {
    const char *key_file; /* absolute path, or NULL when not set */
    qxsso_keyring *ring;  /* read when QXSSOKeyFile is parsed */
    int signatures_only;  /* -1 unset */
} qxsso_server_conf;

/* Unset fields (NULL or -1) inherit from the enclosing section. */
typedef struct {
    const char *cookie_name;
    const char *user_pair;
    apr_array_header_t *exports; /* pair names, const char * */
    const char *login_url;       /* "" turns an inherited login URL off */
    const char *logout_url;      /* "" likewise */
    const char *cookie_path;
    const char *cookie_domain; /* "" likewise */
    int headers;
    int require_signature;
    int optional;
    int forward_cookie;
    long leeway;
} qxsso_dir_conf;

/* Where a section set QXSSORequireSignature, for the checks once every
 * section is read. */
typedef struct {
    server_rec *server;
    const char *file;
    unsigned line;
    int on;
} qxsso_signature_setting;

static void *create_server_conf(apr_pool_t *p, server_rec *s)
{
    qxsso_server_conf *conf = apr_pcalloc(p, sizeof *conf);
    (void)s;
    conf->signatures_only = -1;
    return conf;
}

static void *merge_server_conf(apr_pool_t *p, void *base_v, void *add_v)
{
    const qxsso_server_conf *base = base_v;
    const qxsso_server_conf *add = add_v;
    qxsso_server_conf *conf = apr_pcalloc(p, sizeof *conf);
    if (add->key_file) {
        conf->key_file = add->key_file;
        conf->ring = add->ring;
    } else {
        conf->key_file = base->key_file;
        conf->ring = base->ring;
    }
    conf->signatures_only =
        add->signatures_only != -1 ? add->signatures_only : base->signatures_only;
    return conf;
}

static void *create_dir_conf(apr_pool_t *p, char *dir)
{
    qxsso_dir_conf *conf = apr_pcalloc(p, sizeof *conf);
    (void)dir;
    conf->headers = -1;
    conf->require_signature = -1;
    conf->optional = -1;
    conf->forward_cookie = -1;
    conf->leeway = -1;
    return conf;
}

#define MERGE_PTR(field) conf->field = add->field ? add->field : base->field
#define MERGE_INT(field) conf->field = add->field != -1 ? add->field : base->field

static void *merge_dir_conf(apr_pool_t *p, void *base_v, void *add_v)
{
    const qxsso_dir_conf *base = base_v;
    const qxsso_dir_conf *add = add_v;
    qxsso_dir_conf *conf = apr_pcalloc(p, sizeof *conf);
    MERGE_PTR(cookie_name);
    MERGE_PTR(user_pair);
    MERGE_PTR(exports);
    MERGE_PTR(login_url);
    MERGE_PTR(logout_url);
    MERGE_PTR(cookie_path);
    MERGE_PTR(cookie_domain);
    MERGE_INT(headers);
    MERGE_INT(require_signature);
    MERGE_INT(optional);
    MERGE_INT(forward_cookie);
    MERGE_INT(leeway);
    return conf;
}

static apr_status_t free_ring(void *ring)
{
    qxsso_keyring_free(ring);
    return APR_SUCCESS;
}

/* Why the library refused a key file, in words that never quote it. */
static const char *key_file_reason(apr_pool_t *p, const struct qxsso_key_file_error *error,
                                   int status)
{
    const char *reason = error->reason != QXSSO_KEY_FILE_OK
                             ? qxsso_key_file_reason_text(error->reason)
                             : qxsso_status_text(status);
    if (error->line)
        reason = apr_psprintf(p, "%s (line %lu)", reason, (unsigned long)error->line);
    if (error->sys_errno)
        reason = apr_pstrcat(p, reason, ": ", strerror(error->sys_errno), NULL);
    return reason;
}

/* One warning for each key that is too weak to sign with, once per start
 * or restart: httpd parses its configuration twice when it starts. */
static void warn_weak_keys(const qxsso_server_conf *conf)
{
    size_t i, n = qxsso_keyring_size(conf->ring);
    if (ap_state_query(AP_SQ_MAIN_STATE) != AP_SQ_MS_CREATE_PRE_CONFIG &&
        ap_state_query(AP_SQ_CONFIG_GEN) == 0)
        return;
    for (i = 0; i < n; ++i) {
        int strength = qxsso_keyring_key_strength(conf->ring, i);
        if (strength != QXSSO_KEY_STRONG)
            ap_log_error(APLOG_MARK, APLOG_WARNING, 0, NULL,
                         "qxsso: key file %s:%lu: the key string is %s; signing needs a fresh "
                         "one of 24 characters (qxsso key new)",
                         conf->key_file, (unsigned long)(i + 1), qxsso_key_strength_text(strength));
    }
}

/* The key file is read when the directive is parsed, in the parent while it
 * still runs as root, so that "apachectl configtest" (and the test that
 * "apachectl graceful" runs first) refuses a file the server could not use.
 * Servers naming the same file share one ring, which lives as long as the
 * configuration. */
static const char *set_key_file(cmd_parms *cmd, void *dummy, const char *arg)
{
    qxsso_server_conf *conf = ap_get_module_config(cmd->server->module_config, &qxsso_module);
    apr_hash_t *rings = NULL;
    struct qxsso_key_file_error error;
    int status;
    (void)dummy;
    conf->key_file = ap_server_root_relative(cmd->pool, arg);
    if (!conf->key_file)
        return apr_pstrcat(cmd->pool, "QXSSOKeyFile: invalid path ", arg, NULL);
    apr_pool_userdata_get((void **)&rings, "qxsso-rings", cmd->pool);
    if (!rings) {
        rings = apr_hash_make(cmd->pool);
        apr_pool_userdata_setn(rings, "qxsso-rings", NULL, cmd->pool);
    }
    conf->ring = apr_hash_get(rings, conf->key_file, APR_HASH_KEY_STRING);
    if (conf->ring)
        return NULL;
    /* The file must be the reading user's (root's, for a server started as
     * root), under folders no other user may write: a file that httpd's
     * User could read or replace would hand the key to every CGI program. */
    memset(&error, 0, sizeof error);
    status = qxsso_keyring_load(&conf->ring, conf->key_file, QXSSO_KEY_FILE_CHECK_OWNER, &error);
    if (status != QXSSO_OK) {
        conf->ring = NULL;
        return apr_psprintf(cmd->pool, "qxsso: key file %s %s", conf->key_file,
                            key_file_reason(cmd->temp_pool, &error, status));
    }
    apr_pool_cleanup_register(cmd->pool, conf->ring, free_ring, apr_pool_cleanup_null);
    apr_hash_set(rings, conf->key_file, APR_HASH_KEY_STRING, conf->ring);
    warn_weak_keys(conf);
    return NULL;
}

static const char *set_signatures_only(cmd_parms *cmd, void *dummy, int flag)
{
    qxsso_server_conf *conf = ap_get_module_config(cmd->server->module_config, &qxsso_module);
    (void)dummy;
    conf->signatures_only = flag;
    return NULL;
}

/* ASCII alone, whatever locale another module may have set. */
static int ascii_alnum(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

static char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

/* Cookie names are HTTP tokens. */
static const char *set_cookie_name(cmd_parms *cmd, void *conf_v, const char *arg)
{
    qxsso_dir_conf *conf = conf_v;
    const char *c;
    (void)cmd;
    if (!*arg)
        return "QXSSOCookieName must not be empty";
    for (c = arg; *c; ++c)
        if ((unsigned char)*c <= ' ' || (unsigned char)*c >= 0x7f ||
            strchr("()<>@,;:\\\"/[]?={}", *c))
            return "QXSSOCookieName must be an HTTP token (no blanks, \";\", \"=\" or quotes)";
    conf->cookie_name = arg;
    return NULL;
}

/* Pair names become variable and header names, so they are kept to letters,
 * digits, "-" and "_". */
static const char *check_pair_name(cmd_parms *cmd, const char *name)
{
    const char *c;
    if (!*name)
        return apr_pstrcat(cmd->pool, cmd->cmd->name, ": empty pair name", NULL);
    for (c = name; *c; ++c)
        if (!ascii_alnum((unsigned char)*c) && *c != '-' && *c != '_')
            return apr_pstrcat(cmd->pool, cmd->cmd->name, ": pair name ", name,
                               " may hold only letters, digits, \"-\" and \"_\"", NULL);
    return NULL;
}

static const char *set_user_pair(cmd_parms *cmd, void *conf_v, const char *arg)
{
    qxsso_dir_conf *conf = conf_v;
    const char *err = check_pair_name(cmd, arg);
    if (err)
        return err;
    conf->user_pair = arg;
    return NULL;
}

/* Called once per name; the names of one section accumulate, an inner
 * section's list replaces the inherited one. */
static const char *add_export(cmd_parms *cmd, void *conf_v, const char *arg)
{
    qxsso_dir_conf *conf = conf_v;
    const char *err = check_pair_name(cmd, arg);
    if (err)
        return err;
    /* X-QXSSO-User carries REMOTE_USER. */
    if (!ap_cstr_casecmp(arg, "User"))
        return "QXSSOExport: the name User is taken by the X-QXSSO-User header";
    if (!conf->exports)
        conf->exports = apr_array_make(cmd->pool, 4, sizeof(const char *));
    *(const char **)apr_array_push(conf->exports) = arg;
    return NULL;
}

static const char *set_require_signature(cmd_parms *cmd, void *conf_v, int flag)
{
    apr_array_header_t *seen = NULL;
    qxsso_signature_setting *setting;
    ((qxsso_dir_conf *)conf_v)->require_signature = flag;
    apr_pool_userdata_get((void **)&seen, "qxsso-signature-settings", cmd->pool);
    if (!seen) {
        seen = apr_array_make(cmd->pool, 2, sizeof(qxsso_signature_setting));
        apr_pool_userdata_setn(seen, "qxsso-signature-settings", NULL, cmd->pool);
    }
    setting = apr_array_push(seen);
    setting->server = cmd->server;
    setting->file = cmd->directive->filename;
    setting->line = cmd->directive->line_num;
    setting->on = flag;
    return NULL;
}

/* "None" turns an inherited URL off. */
static const char *set_url(cmd_parms *cmd, void *conf_v, const char *arg)
{
    const char *url = ap_cstr_casecmp(arg, "None") ? arg : "";
    const char *c;
    for (c = url; *c; ++c)
        if ((unsigned char)*c < 0x20 || *c == 0x7f)
            return apr_pstrcat(cmd->pool, cmd->cmd->name, ": a control character in the URL", NULL);
    *(const char **)((char *)conf_v + (apr_size_t)cmd->info) = url;
    return NULL;
}

/* A Set-Cookie attribute value: no blanks, ";", "," or control characters. */
static const char *set_cookie_attribute(cmd_parms *cmd, void *conf_v, const char *arg)
{
    const char *c;
    if (!*arg)
        return apr_pstrcat(cmd->pool, cmd->cmd->name, " must not be empty", NULL);
    for (c = arg; *c; ++c)
        if ((unsigned char)*c <= ' ' || (unsigned char)*c >= 0x7f || *c == ';' || *c == ',')
            return apr_pstrcat(cmd->pool, cmd->cmd->name,
                               ": no blanks, \";\", \",\" or control characters", NULL);
    *(const char **)((char *)conf_v + (apr_size_t)cmd->info) = arg;
    return NULL;
}

static const char *set_leeway(cmd_parms *cmd, void *conf_v, const char *arg)
{
    const char *c;
    apr_int64_t seconds;
    (void)cmd;
    for (c = arg; *c; ++c)
        if (!apr_isdigit(*c))
            break;
    seconds = apr_atoi64(arg);
    if (!*arg || *c || strlen(arg) > 9 || seconds > 86400 * 366)
        return "QXSSOLeeway takes a number of seconds, at most 31622400 (a year)";
    ((qxsso_dir_conf *)conf_v)->leeway = (long)seconds;
    return NULL;
}

/* The settings that decide who is signed on are the server admin's: allowed
 * in the server, virtual hosts, <Directory> and <Location>, never in
 * .htaccess, whatever AllowOverride says. */
#define QXSSO_ADMIN_CONF (RSRC_CONF | ACCESS_CONF)

static const command_rec qxsso_cmds[] = {
    AP_INIT_TAKE1("QXSSOKeyFile", set_key_file, NULL, RSRC_CONF,
                  "File of cookie key strings, one a line, the current key first"),
    AP_INIT_FLAG("QXSSOSignaturesOnly", set_signatures_only, NULL, RSRC_CONF,
                 "On: every section of this server requires signed cookies"),
    AP_INIT_TAKE1("QXSSOCookieName", set_cookie_name, NULL, QXSSO_ADMIN_CONF,
                  "Name of the cookie that holds the pairs (default QXSSO)"),
    AP_INIT_TAKE1("QXSSOUser", set_user_pair, NULL, QXSSO_ADMIN_CONF,
                  "Pair whose value becomes REMOTE_USER (default UserID)"),
    AP_INIT_ITERATE("QXSSOExport", add_export, NULL, QXSSO_ADMIN_CONF,
                    "Pairs exported as QXSSO_<NAME> variables (and X-QXSSO-<Name> headers)"),
    AP_INIT_FLAG("QXSSORequireSignature", set_require_signature, NULL, QXSSO_ADMIN_CONF,
                 "On: accept only signed cookies"),
    AP_INIT_TAKE1("QXSSOLeeway", set_leeway, NULL, QXSSO_ADMIN_CONF,
                  "Seconds of clock skew allowed on a signed cookie's expiry (default 0)"),
    AP_INIT_FLAG("QXSSOHeaders", ap_set_flag_slot, (void *)APR_OFFSETOF(qxsso_dir_conf, headers),
                 OR_AUTHCFG,
                 "On: also pass the user and exported pairs as X-QXSSO- request headers"),
    AP_INIT_FLAG("QXSSOOptional", ap_set_flag_slot, (void *)APR_OFFSETOF(qxsso_dir_conf, optional),
                 OR_AUTHCFG, "On: a request without a good cookie passes as a guest"),
    AP_INIT_FLAG("QXSSOForwardCookie", ap_set_flag_slot,
                 (void *)APR_OFFSETOF(qxsso_dir_conf, forward_cookie), OR_AUTHCFG,
                 "Off: remove the sign-on cookie from the Cookie headers passed on"),
    AP_INIT_TAKE1("QXSSOLoginURL", set_url, (void *)APR_OFFSETOF(qxsso_dir_conf, login_url),
                  OR_AUTHCFG,
                  "Redirect navigations here instead of answering 401; %s is the request URL"),
    AP_INIT_TAKE1("QXSSOLogoutURL", set_url, (void *)APR_OFFSETOF(qxsso_dir_conf, logout_url),
                  OR_AUTHCFG, "Where the qxsso-logout handler redirects (default: 204)"),
    AP_INIT_TAKE1("QXSSOCookiePath", set_cookie_attribute,
                  (void *)APR_OFFSETOF(qxsso_dir_conf, cookie_path), OR_AUTHCFG,
                  "Path attribute of the cookie that qxsso-logout clears (default /)"),
    AP_INIT_TAKE1("QXSSOCookieDomain", set_cookie_attribute,
                  (void *)APR_OFFSETOF(qxsso_dir_conf, cookie_domain), OR_AUTHCFG,
                  "Domain attribute of the cookie that qxsso-logout clears (default none)"),
    {NULL, {NULL}, NULL, 0, RAW_ARGS, NULL}};

/* A ring that signatures are required under must be strong: one line for
 * each key that is not, naming its line of the key file. */
static int check_signing_ring(const qxsso_server_conf *conf, const char *where)
{
    size_t i, n = qxsso_keyring_size(conf->ring);
    int weak = 0;
    for (i = 0; i < n; ++i) {
        int strength = qxsso_keyring_key_strength(conf->ring, i);
        if (strength == QXSSO_KEY_STRONG)
            continue;
        ap_log_error(APLOG_MARK, APLOG_STARTUP | APLOG_EMERG, 0, NULL,
                     "qxsso: key file %s:%lu: the key string is %s; %s needs keys of 24 "
                     "characters or more whose three DES keys differ",
                     conf->key_file, (unsigned long)(i + 1), qxsso_key_strength_text(strength),
                     where);
        weak = 1;
    }
    return weak;
}

/* Checks once every section is read (a main-server section applies to every
 * virtual host): no "QXSSORequireSignature Off" under QXSSOSignaturesOnly
 * On, and no signatures required under a weak key. */
static int qxsso_check_config(apr_pool_t *pconf, apr_pool_t *plog, apr_pool_t *ptemp,
                              server_rec *main_server)
{
    apr_array_header_t *seen = NULL;
    server_rec *s;
    int i, failed = 0;
    (void)plog;
    apr_pool_userdata_get((void **)&seen, "qxsso-signature-settings", pconf);
    apr_hash_t *checked = apr_hash_make(ptemp);
    for (s = main_server; s; s = s->next) {
        const qxsso_server_conf *conf = ap_get_module_config(s->module_config, &qxsso_module);
        /* A ring shared by several servers is reported once. */
        int unchecked = conf->ring && !apr_hash_get(checked, &conf->ring, sizeof conf->ring);
        if (conf->ring)
            apr_hash_set(checked, &conf->ring, sizeof conf->ring, conf);
        if (conf->signatures_only == 1 && unchecked) {
            failed |= check_signing_ring(conf, "QXSSOSignaturesOnly On");
            unchecked = 0;
        }
        for (i = 0; seen && i < seen->nelts; ++i) {
            const qxsso_signature_setting *setting =
                &APR_ARRAY_IDX(seen, i, qxsso_signature_setting);
            if (s != setting->server && setting->server->is_virtual)
                continue;
            if (!setting->on && conf->signatures_only == 1) {
                ap_log_error(APLOG_MARK, APLOG_STARTUP | APLOG_EMERG, 0, NULL,
                             "qxsso: QXSSORequireSignature Off at %s:%u, in a server with "
                             "QXSSOSignaturesOnly On",
                             setting->file, setting->line);
                failed = 1;
            }
            if (setting->on && unchecked) {
                failed |= check_signing_ring(conf, apr_psprintf(ptemp,
                                                                "QXSSORequireSignature On at %s:%u",
                                                                setting->file, setting->line));
                unchecked = 0;
            }
        }
    }
    return failed ? HTTP_INTERNAL_SERVER_ERROR : OK;
}

typedef struct {
    apr_pool_t *pool;
    apr_array_header_t *names; /* made on the first one found */
} identity_headers;

static int collect_identity_header(void *found_v, const char *key, const char *value)
{
    identity_headers *found = found_v;
    (void)value;
    if (qxsso_is_identity_header(key, strlen(key))) {
        if (!found->names)
            found->names = apr_array_make(found->pool, 2, sizeof(const char *));
        *(const char **)apr_array_push(found->names) = key;
    }
    return 1;
}

/* No client may pose as a signed-on user to a back end: every request loses
 * every header that a back end could read as one this module sets. */
static void strip_identity_headers(request_rec *r)
{
    identity_headers found = {r->pool, NULL};
    int i;
    apr_table_do(collect_identity_header, &found, r->headers_in, NULL);
    for (i = 0; found.names && i < found.names->nelts; ++i) {
        const char *name = APR_ARRAY_IDX(found.names, i, const char *);
        ap_log_rerror(APLOG_MARK, APLOG_DEBUG, 0, r, "qxsso: removed request header %s",
                      ap_escape_logitem(r->pool, name));
        apr_table_unset(r->headers_in, name);
    }
}

static int qxsso_post_read_request(request_rec *r)
{
    strip_identity_headers(r);
    return DECLINED;
}

/* Subrequests and internal redirects start from a copy of the headers that
 * the main request had, with this module's own among them. */
static int qxsso_post_perdir_config(request_rec *r)
{
    if (r->main || r->prev)
        strip_identity_headers(r);
    return OK;
}

/* Policies, one per distinct ring and settings, made on first use and kept
 * for the configuration's life, so that a subrequest under the same settings
 * gets the same policy object (and reuses its main request's answer). */
static struct {
    apr_pool_t *pool;
    apr_hash_t *policies;
#if APR_HAS_THREADS
    apr_thread_mutex_t *lock;
#endif
} policy_cache;

/* Require qxsso-pair's rule; one from .htaccess, parsed anew for each
 * request, gets a policy of its own that lives as long as the request. */
typedef struct {
    struct qxsso_pair_rule rule;
    int from_config;
} pair_rule;

/* What a cached policy is made of, compared byte for byte. */
typedef struct {
    const qxsso_keyring *ring;
    const char *cookie_name;
    const char *user_pair;
    const apr_array_header_t *exports;
    const pair_rule *rule;
    long leeway;
    int require_signature;
} policy_key;

static apr_status_t free_policy(void *policy)
{
    qxsso_policy_free(policy);
    return APR_SUCCESS;
}

static int conf_requires_signature(request_rec *r, const qxsso_dir_conf *conf)
{
    const qxsso_server_conf *sconf = ap_get_module_config(r->server->module_config, &qxsso_module);
    return conf->require_signature == 1 || sconf->signatures_only == 1;
}

/* The policy for a request's settings (and one required pair, for Require
 * qxsso-pair), or NULL after logging why none could be made. */
static const qxsso_policy *get_policy(request_rec *r, const qxsso_dir_conf *conf,
                                      const qxsso_keyring *ring, const pair_rule *rule)
{
    struct qxsso_policy_settings settings;
    qxsso_policy *policy = NULL;
    policy_key key;
    int status, cached;

    memset(&settings, 0, sizeof settings);
    settings.cookie_name = conf->cookie_name;
    settings.user_pair = conf->user_pair;
    if (conf->exports) {
        settings.exports = (const char *const *)conf->exports->elts;
        settings.export_count = (size_t)conf->exports->nelts;
    }
    settings.rules = rule ? &rule->rule : NULL;
    settings.rule_count = rule ? 1 : 0;
    settings.require_signature = conf_requires_signature(r, conf);
    settings.leeway_seconds = conf->leeway > 0 ? conf->leeway : 0;

    /* The settings' texts and lists are the configuration's own, shared by
     * every merge that inherits them, so their addresses identify them. */
    memset(&key, 0, sizeof key);
    key.ring = ring;
    key.cookie_name = conf->cookie_name;
    key.user_pair = conf->user_pair;
    key.exports = conf->exports;
    key.rule = rule;
    key.leeway = settings.leeway_seconds;
    key.require_signature = settings.require_signature;
    cached = policy_cache.pool && (!rule || rule->from_config);

#if APR_HAS_THREADS
    if (policy_cache.lock)
        apr_thread_mutex_lock(policy_cache.lock);
#endif
    if (cached)
        policy = apr_hash_get(policy_cache.policies, &key, sizeof key);
    if (!policy) {
        status = qxsso_policy_new(&policy, ring, &settings);
        if (status == QXSSO_OK && cached) {
            apr_pool_cleanup_register(policy_cache.pool, policy, free_policy,
                                      apr_pool_cleanup_null);
            apr_hash_set(policy_cache.policies, apr_pmemdup(policy_cache.pool, &key, sizeof key),
                         sizeof key, policy);
        } else if (status == QXSSO_OK) {
            apr_pool_cleanup_register(r->pool, policy, free_policy, apr_pool_cleanup_null);
        } else {
            ap_log_rerror(APLOG_MARK, APLOG_ERR, 0, r, "qxsso: cannot check requests here: %s",
                          qxsso_status_text(status));
            policy = NULL;
        }
    }
#if APR_HAS_THREADS
    if (policy_cache.lock)
        apr_thread_mutex_unlock(policy_cache.lock);
#endif
    return policy;
}

static int qxsso_post_config(apr_pool_t *pconf, apr_pool_t *plog, apr_pool_t *ptemp, server_rec *s)
{
    (void)plog;
    (void)ptemp;
    (void)s;
    if (apr_pool_create(&policy_cache.pool, pconf) != APR_SUCCESS)
        return HTTP_INTERNAL_SERVER_ERROR;
    policy_cache.policies = apr_hash_make(policy_cache.pool);
#if APR_HAS_THREADS
    policy_cache.lock = NULL;
#endif
    /* Policies refer to rings: a subpool of pconf is destroyed before pconf
     * runs its own cleanups, the rings' among them. */
    return OK;
}

static void qxsso_child_init(apr_pool_t *pchild, server_rec *s)
{
    (void)s;
#if APR_HAS_THREADS
    if (apr_thread_mutex_create(&policy_cache.lock, APR_THREAD_MUTEX_DEFAULT, pchild) !=
        APR_SUCCESS)
        policy_cache.lock = NULL;
#else
    (void)pchild;
#endif
}

static apr_status_t wipe_value(void *value)
{
    explicit_bzero(value, strlen(value));
    return APR_SUCCESS;
}

/* A copy of a decrypted value in the request's pool, wiped when it ends. */
static char *copy_value(apr_pool_t *p, const char *value)
{
    char *copy;
    if (!value)
        return NULL;
    copy = apr_pstrdup(p, value);
    apr_pool_cleanup_register(p, copy, wipe_value, apr_pool_cleanup_null);
    return copy;
}

/* One request's answer, kept with the request so that a subrequest or an
 * internal redirect under the same policy reuses it. */
typedef struct {
    const qxsso_policy *policy;
    int outcome;
    int reason;
    const char *pair; /* the pair the reason is about, or NULL */
    const char *user;
    const char **values; /* one per exported pair, NULL where absent */
    size_t key_index;
} qxsso_answer;

static int collect_cookie_header(void *texts, const char *key, const char *value)
{
    (void)key;
    *(const char **)apr_array_push(texts) = value;
    return 1;
}

/* Runs the library's check on every Cookie header of the request; NULL
 * after logging when it could not run. */
static qxsso_answer *check_request(request_rec *r, const qxsso_policy *policy)
{
    apr_array_header_t *texts = apr_array_make(r->pool, 2, sizeof(const char *));
    qxsso_answer *answer = apr_pcalloc(r->pool, sizeof *answer);
    qxsso_result *result = NULL;
    request_rec *q;
    size_t i, count;
    int status;

    /* The client's Cookie headers, also where an earlier check of the same
     * request took the sign-on cookie out of what the application gets. */
    for (q = r; q; q = q->main ? q->main : q->prev) {
        apr_array_header_t *saved = NULL;
        apr_pool_userdata_get((void **)&saved, "qxsso-cookies", q->pool);
        if (saved) {
            texts = saved;
            break;
        }
    }
    if (!q)
        apr_table_do(collect_cookie_header, texts, r->headers_in, "Cookie", NULL);
    status = qxsso_check(policy, (const char *const *)texts->elts, NULL, (size_t)texts->nelts,
                         (long long)apr_time_sec(r->request_time), &result);
    if (status != QXSSO_OK) {
        ap_log_rerror(APLOG_MARK, APLOG_ERR, 0, r, "qxsso: cannot check the request: %s",
                      qxsso_status_text(status));
        return NULL;
    }
    answer->policy = policy;
    answer->outcome = qxsso_result_outcome(result);
    answer->reason = qxsso_result_reason(result);
    if (qxsso_result_pair(result))
        answer->pair = apr_pstrdup(r->pool, qxsso_result_pair(result));
    answer->key_index = qxsso_result_key_index(result);
    if (answer->outcome != QXSSO_NOT_SIGNED_ON) {
        answer->user = copy_value(r->pool, qxsso_result_user(result));
        count = qxsso_result_export_count(result);
        answer->values = apr_pcalloc(r->pool, sizeof(char *) * (count + 1));
        for (i = 0; i < count; ++i)
            answer->values[i] = copy_value(r->pool, qxsso_result_export_value(result, i));
    }
    qxsso_result_free(result);
    return answer;
}

/* The answer of the request this one derives from (its main request, or the
 * one it was redirected from), when that one was checked under policy. */
static qxsso_answer *prior_answer(request_rec *r, const qxsso_policy *policy)
{
    request_rec *q;
    for (q = r->main ? r->main : r->prev; q; q = q->main ? q->main : q->prev) {
        qxsso_answer *answer = ap_get_module_config(q->request_config, &qxsso_module);
        if (answer && answer->policy == policy)
            return answer;
    }
    return NULL;
}

/* Logged once per answer, at info: the reason and the URI, never a value. */
static void log_refusal(request_rec *r, const char *what, const qxsso_answer *answer)
{
    ap_log_rerror(APLOG_MARK, APLOG_INFO, 0, r, "qxsso: %s: %s%s%s%s: %s", what,
                  qxsso_reason_text(answer->reason), answer->pair ? " (pair " : "",
                  answer->pair ? answer->pair : "", answer->pair ? ")" : "",
                  ap_escape_logitem(r->pool, r->uri));
}

/* A navigation (a page the browser shows) is redirected to the login page;
 * scripts, form posts and other requests get a 401 they can act on. */
static int is_navigation(request_rec *r)
{
    const char *mode = apr_table_get(r->headers_in, "Sec-Fetch-Mode");
    const char *requested_with;
    if (mode)
        return !ap_cstr_casecmp(mode, "navigate");
    if (r->method_number != M_GET) /* HEAD is M_GET too */
        return 0;
    requested_with = apr_table_get(r->headers_in, "X-Requested-With");
    return !requested_with || ap_cstr_casecmp(requested_with, "XMLHttpRequest");
}

/* scheme://host[:port] as UseCanonicalName On builds it, from ServerName and
 * the configured port, never from the client's Host header. */
static const char *public_base(request_rec *r)
{
    const char *host = r->server->server_hostname ? r->server->server_hostname : "localhost";
    apr_port_t port = r->server->port ? r->server->port : ap_default_port(r);
    return apr_pstrcat(r->pool, ap_http_scheme(r), "://",
                       strchr(host, ':') ? apr_pstrcat(r->pool, "[", host, "]", NULL) : host,
                       ap_is_default_port(port, r) ? "" : apr_psprintf(r->pool, ":%u", port), NULL);
}

/* The path and query exactly as the client sent them, still escaped; an
 * absolute-form request target loses its scheme and authority. */
static const char *request_target(request_rec *r)
{
    const char *target = r->unparsed_uri ? r->unparsed_uri : "/";
    if (*target != '/') {
        const char *authority = strstr(target, "://");
        target = authority ? authority + 3 + strcspn(authority + 3, "/?") : "";
        if (*target != '/')
            target = apr_pstrcat(r->pool, "/", target, NULL);
    }
    return target;
}

/* QXSSOLoginURL with its "%s" made by the library, or NULL. */
static const char *login_location(request_rec *r, const char *login_url)
{
    const char *base = public_base(r);
    const char *target = request_target(r);
    size_t needed = 0;
    char *out;
    int status = qxsso_login_url(login_url, base, target, strlen(target), NULL, 0, &needed);
    if (status == QXSSO_BUFFER_TOO_SMALL) {
        out = apr_palloc(r->pool, needed);
        status = qxsso_login_url(login_url, base, target, strlen(target), out, needed, &needed);
        if (status == QXSSO_OK)
            return out;
    }
    ap_log_rerror(APLOG_MARK, APLOG_INFO, 0, r, "qxsso: no login URL for this request: %s",
                  qxsso_status_text(status));
    return NULL;
}

/* WWW-Authenticate: QXSSO realm="<AuthName>" (AuthName already has its
 * quotes escaped by mod_authn_core). */
static void add_challenge(request_rec *r)
{
    const char *realm = ap_auth_name(r);
    apr_table_setn(r->err_headers_out,
                   r->proxyreq == PROXYREQ_PROXY ? "Proxy-Authenticate" : "WWW-Authenticate",
                   realm ? apr_pstrcat(r->pool, QXSSO_AUTH_TYPE " realm=\"", realm, "\"", NULL)
                         : QXSSO_AUTH_TYPE);
}

static void add_refusal_headers(request_rec *r)
{
    apr_table_setn(r->err_headers_out, "Cache-Control", "no-store");
    apr_table_setn(r->err_headers_out, "Vary", QXSSO_VARY);
}

/* A request that is not signed on: a navigation goes to the login page when
 * one is set, anything else gets a 401. */
static int not_signed_on(request_rec *r, const qxsso_dir_conf *conf)
{
    add_refusal_headers(r);
    if (conf->login_url && *conf->login_url && is_navigation(r)) {
        const char *location = login_location(r, conf->login_url);
        if (location) {
            apr_table_setn(r->headers_out, "Location", location);
            return HTTP_MOVED_TEMPORARILY;
        }
    }
    add_challenge(r);
    return HTTP_UNAUTHORIZED;
}

/* QXSSOForwardCookie Off: the application and back ends get every Cookie
 * header without the sign-on cookie (a header left empty is dropped). */
static void remove_sign_on_cookie(request_rec *r, const qxsso_dir_conf *conf)
{
    apr_array_header_t *texts = apr_array_make(r->pool, 2, sizeof(const char *));
    const char *name = conf->cookie_name ? conf->cookie_name : "QXSSO";
    int i;
    apr_table_do(collect_cookie_header, texts, r->headers_in, "Cookie", NULL);
    if (!texts->nelts)
        return;
    apr_pool_userdata_setn(texts, "qxsso-cookies", NULL, r->pool);
    apr_table_unset(r->headers_in, "Cookie");
    for (i = 0; i < texts->nelts; ++i) {
        const char *text = APR_ARRAY_IDX(texts, i, const char *);
        size_t len = strlen(text), out_len = 0;
        char *out = apr_palloc(r->pool, len + 1);
        if (qxsso_cookie_header_remove(text, len, name, out, len + 1, &out_len, NULL) == QXSSO_OK &&
            out_len > 0)
            apr_table_addn(r->headers_in, "Cookie", out);
    }
}

static const char *env_name(apr_pool_t *p, const char *pair)
{
    char *name = apr_pstrcat(p, QXSSO_ENV_PREFIX, pair, NULL);
    char *c;
    for (c = name; *c; ++c)
        *c = *c == '-' ? '_' : ascii_upper(*c);
    return name;
}

static int is_qxsso_request(request_rec *r)
{
    const char *type = ap_auth_type(r);
    return type && !ap_cstr_casecmp(type, QXSSO_AUTH_TYPE);
}

static const qxsso_keyring *request_ring(request_rec *r)
{
    const qxsso_server_conf *sconf = ap_get_module_config(r->server->module_config, &qxsso_module);
    if (!sconf->ring)
        ap_log_rerror(APLOG_MARK, APLOG_ERR, 0, r,
                      "qxsso: AuthType QXSSO without a QXSSOKeyFile for this server");
    return sconf->ring;
}

/* Checks the request (or reuses the answer it derives from) and hands the
 * user and the exports on; OK, or the refusal's status (OK for a guest). */
static int sign_on(request_rec *r, const qxsso_dir_conf *conf, int guest)
{
    const qxsso_keyring *ring;
    const qxsso_policy *policy;
    qxsso_answer *answer;
    int i, nexports;

    ring = request_ring(r);
    if (!ring)
        return HTTP_INTERNAL_SERVER_ERROR;
    policy = get_policy(r, conf, ring, NULL);
    if (!policy)
        return HTTP_INTERNAL_SERVER_ERROR;

    answer = prior_answer(r, policy);
    if (!answer) {
        answer = check_request(r, policy);
        if (!answer)
            return HTTP_INTERNAL_SERVER_ERROR;
        if (answer->outcome == QXSSO_NOT_SIGNED_ON)
            log_refusal(r, guest ? "guest" : "not signed on", answer);
        else
            ap_log_rerror(APLOG_MARK, APLOG_DEBUG, 0, r, "qxsso: signed on under key %lu",
                          (unsigned long)answer->key_index);
    }
    ap_set_module_config(r->request_config, &qxsso_module, answer);
    if (answer->reason == QXSSO_REASON_NO_MEMORY)
        return HTTP_INTERNAL_SERVER_ERROR;
    if (answer->outcome == QXSSO_NOT_SIGNED_ON && !guest)
        return not_signed_on(r, conf);
    if (conf->forward_cookie == 0)
        remove_sign_on_cookie(r, conf);
    if (answer->outcome == QXSSO_NOT_SIGNED_ON)
        return OK;

    r->user = (char *)answer->user;
    r->ap_auth_type = (char *)QXSSO_AUTH_TYPE;
    if (conf->headers == 1)
        apr_table_setn(r->headers_in, QXSSO_HEADER_PREFIX "User", answer->user);
    nexports = conf->exports ? conf->exports->nelts : 0;
    for (i = 0; i < nexports; ++i) {
        const char *pair = APR_ARRAY_IDX(conf->exports, i, const char *);
        if (!answer->values[i])
            continue;
        apr_table_setn(r->subprocess_env, env_name(r->pool, pair), answer->values[i]);
        if (conf->headers == 1)
            apr_table_setn(r->headers_in, apr_pstrcat(r->pool, QXSSO_HEADER_PREFIX, pair, NULL),
                           answer->values[i]);
    }
    return OK;
}

static int qxsso_check_authn(request_rec *r)
{
    if (!is_qxsso_request(r))
        return DECLINED;
    /* Here authorization needs a user, so a guest is refused (httpd would
     * answer 500 to an authentication that found none). */
    return sign_on(r, ap_get_module_config(r->per_dir_config, &qxsso_module), 0);
}

/* With QXSSOOptional On under "Require all granted", httpd runs no
 * authentication (and refuses a forced one that finds no user): the check
 * runs here instead, before the handler, so that a signed-on visitor is
 * known and a guest passes with nothing. */
static int qxsso_fixups(request_rec *r)
{
    const qxsso_dir_conf *conf = ap_get_module_config(r->per_dir_config, &qxsso_module);
    if (!is_qxsso_request(r) || conf->optional != 1 || r->user ||
        ap_get_module_config(r->request_config, &qxsso_module))
        return DECLINED;
    return sign_on(r, conf, 1) == HTTP_INTERNAL_SERVER_ERROR ? HTTP_INTERNAL_SERVER_ERROR
                                                             : DECLINED;
}

/* A signed-on user refused by authorization, under
 * AuthzSendForbiddenOnFailure Off: the 401 gets its challenge. */
static int qxsso_note_auth_failure(request_rec *r, const char *type)
{
    if (ap_cstr_casecmp(type, QXSSO_AUTH_TYPE))
        return DECLINED;
    add_refusal_headers(r);
    add_challenge(r);
    return OK;
}

/* Require qxsso-pair NAME VALUE [VALUE ...] */
static const char *parse_pair_rule(cmd_parms *cmd, const char *line, const void **parsed)
{
    pair_rule *rule = apr_pcalloc(cmd->pool, sizeof *rule);
    apr_array_header_t *values = apr_array_make(cmd->pool, 2, sizeof(const char *));
    const char *name = ap_getword_conf(cmd->pool, &line);
    const char *c;
    if (!*name)
        return "Require qxsso-pair: a pair name and at least one value are needed";
    for (c = name; *c; ++c)
        if (!ascii_alnum((unsigned char)*c) && *c != '-' && *c != '_')
            return apr_pstrcat(cmd->pool, "Require qxsso-pair: pair name ", name,
                               " may hold only letters, digits, \"-\" and \"_\"", NULL);
    while (*line) {
        const char *value = ap_getword_conf(cmd->pool, &line);
        if (!*value && !*line)
            break;
        *(const char **)apr_array_push(values) = value;
    }
    if (!values->nelts)
        return apr_pstrcat(cmd->pool, "Require qxsso-pair ", name, ": at least one value is needed",
                           NULL);
    rule->rule.name = name;
    rule->rule.values = (const char *const *)values->elts;
    rule->rule.value_count = (size_t)values->nelts;
    rule->from_config = ap_state_query(AP_SQ_MAIN_STATE) != AP_SQ_MS_RUN_MPM;
    *parsed = rule;
    return NULL;
}

static authz_status check_pair_rule(request_rec *r, const char *line, const void *parsed)
{
    const pair_rule *rule = parsed;
    const qxsso_dir_conf *conf = ap_get_module_config(r->per_dir_config, &qxsso_module);
    const qxsso_answer *signed_on = ap_get_module_config(r->request_config, &qxsso_module);
    const qxsso_keyring *ring;
    const qxsso_policy *policy;
    qxsso_answer *answer;
    (void)line;
    if (!r->user)
        return AUTHZ_DENIED_NO_USER;
    if (!rule || !is_qxsso_request(r) || !signed_on || signed_on->outcome != QXSSO_SIGNED_ON) {
        ap_log_rerror(APLOG_MARK, APLOG_INFO, 0, r,
                      "qxsso: Require qxsso-pair without a QXSSO sign-on: %s",
                      ap_escape_logitem(r->pool, r->uri));
        return AUTHZ_DENIED;
    }
    ring = request_ring(r);
    policy = ring ? get_policy(r, conf, ring, rule) : NULL;
    answer = policy ? check_request(r, policy) : NULL;
    if (!answer)
        return AUTHZ_GENERAL_ERROR;
    if (answer->outcome == QXSSO_SIGNED_ON)
        return AUTHZ_GRANTED;
    log_refusal(r, "forbidden", answer);
    return AUTHZ_DENIED;
}

static const authz_provider qxsso_pair_provider = {check_pair_rule, parse_pair_rule};

/* SetHandler qxsso-logout: clears the cookie, then redirects to
 * QXSSOLogoutURL or answers 204. */
static int qxsso_logout_handler(request_rec *r)
{
    const qxsso_dir_conf *conf;
    const char *cookie;
    if (!r->handler || strcmp(r->handler, QXSSO_LOGOUT_HANDLER))
        return DECLINED;
    r->allowed |= (AP_METHOD_BIT << M_GET) | (AP_METHOD_BIT << M_POST);
    if (r->method_number != M_GET && r->method_number != M_POST)
        return HTTP_METHOD_NOT_ALLOWED;
    conf = ap_get_module_config(r->per_dir_config, &qxsso_module);
    cookie =
        apr_pstrcat(r->pool, conf->cookie_name ? conf->cookie_name : "QXSSO",
                    "=; Path=", conf->cookie_path ? conf->cookie_path : "/",
                    conf->cookie_domain && *conf->cookie_domain ? "; Domain=" : "",
                    conf->cookie_domain ? conf->cookie_domain : "",
                    "; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT; HttpOnly; SameSite=Lax",
                    ap_cstr_casecmp(ap_http_scheme(r), "https") ? "" : "; Secure", NULL);
    apr_table_addn(r->err_headers_out, "Set-Cookie", cookie);
    apr_table_setn(r->err_headers_out, "Cache-Control", "no-store");
    ap_log_rerror(APLOG_MARK, APLOG_INFO, 0, r, "qxsso: signed out: %s",
                  ap_escape_logitem(r->pool, r->uri));
    if (conf->logout_url && *conf->logout_url) {
        apr_table_setn(r->headers_out, "Location", conf->logout_url);
        return HTTP_MOVED_TEMPORARILY;
    }
    r->status = HTTP_NO_CONTENT;
    return OK;
}

static void qxsso_register_hooks(apr_pool_t *p)
{
    ap_hook_check_config(qxsso_check_config, NULL, NULL, APR_HOOK_MIDDLE);
    ap_hook_post_config(qxsso_post_config, NULL, NULL, APR_HOOK_MIDDLE);
    ap_hook_child_init(qxsso_child_init, NULL, NULL, APR_HOOK_MIDDLE);
    ap_hook_post_read_request(qxsso_post_read_request, NULL, NULL, APR_HOOK_REALLY_FIRST);
    ap_hook_post_perdir_config(qxsso_post_perdir_config, NULL, NULL, APR_HOOK_REALLY_FIRST);
    /* Per URI: a subrequest or internal redirect under other settings is
     * checked again; under the same policy it reuses the answer. */
    ap_hook_check_authn(qxsso_check_authn, NULL, NULL, APR_HOOK_MIDDLE, AP_AUTH_INTERNAL_PER_URI);
    ap_hook_fixups(qxsso_fixups, NULL, NULL, APR_HOOK_FIRST);
    ap_hook_note_auth_failure(qxsso_note_auth_failure, NULL, NULL, APR_HOOK_MIDDLE);
    ap_register_auth_provider(p, AUTHZ_PROVIDER_GROUP, "qxsso-pair", AUTHZ_PROVIDER_VERSION,
                              &qxsso_pair_provider, AP_AUTH_INTERNAL_PER_CONF);
    ap_hook_handler(qxsso_logout_handler, NULL, NULL, APR_HOOK_MIDDLE);
}

AP_DECLARE_MODULE(qxsso) = {
    STANDARD20_MODULE_STUFF, create_dir_conf, merge_dir_conf,       create_server_conf,
    merge_server_conf,       qxsso_cmds,      qxsso_register_hooks, AP_MODULE_FLAG_NONE,
};
