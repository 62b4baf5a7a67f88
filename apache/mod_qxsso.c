/*
 * mod_qxsso: protects locations with the sign-on cookie.
 *
 * AuthType QXSSO checks the cookie named by QXSSOCookieName with the
 * server's keyring (QXSSOKeyFile, read once at start-up while the server
 * still runs as root).  A good cookie sets REMOTE_USER from the QXSSOUser
 * pair, the QXSSOExport pairs as QXSSO_<NAME> variables and, with
 * QXSSOHeaders On, as X-QXSSO-<Name> request headers for proxied back ends.
 * Anything else is a 401, or a 302 to QXSSOLoginURL.  Every request first
 * loses whatever X-QXSSO- headers the client sent.
 *
 * The library does the cookie work; this module does configuration and HTTP.
 * Decrypted values and key material are never logged; at debug level the
 * module logs pair names and lookup statuses only.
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

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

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

/* Where a section turned signatures off, for the check against
 * QXSSOSignaturesOnly once every section is read. */
typedef struct {
    server_rec *server;
    const char *file;
    unsigned line;
} qxsso_signature_off;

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

/* Why a key file was refused, in words that never quote its content. */
static const char *key_file_reason(apr_pool_t *p, const char *path, int status)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return apr_pstrcat(p, "cannot be read: ", strerror(errno), NULL);
    if (!S_ISREG(st.st_mode))
        return "is not a regular file";
    if (st.st_mode & 077)
        return apr_psprintf(p,
                            "grants group or others access (mode %04o); allow its owner "
                            "alone to read it (chmod 600)",
                            (unsigned)(st.st_mode & 07777));
    if (st.st_size == 0)
        return "is empty";
    if (status == QXSSO_BAD_KEY_FILE || status == QXSSO_INVALID_ARGUMENT)
        return "holds an empty line or a weak key string, or cannot be read";
    return qxsso_status_text(status);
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
    status = qxsso_keyring_from_file(&conf->ring, conf->key_file, 0);
    if (status != QXSSO_OK) {
        conf->ring = NULL;
        return apr_psprintf(cmd->pool, "qxsso: key file %s %s", conf->key_file,
                            key_file_reason(cmd->temp_pool, conf->key_file, status));
    }
    apr_pool_cleanup_register(cmd->pool, conf->ring, free_ring, apr_pool_cleanup_null);
    apr_hash_set(rings, conf->key_file, APR_HASH_KEY_STRING, conf->ring);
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
    ((qxsso_dir_conf *)conf_v)->require_signature = flag;
    if (!flag) {
        apr_array_header_t *offs = NULL;
        qxsso_signature_off *off;
        apr_pool_userdata_get((void **)&offs, "qxsso-signature-off", cmd->pool);
        if (!offs) {
            offs = apr_array_make(cmd->pool, 2, sizeof(qxsso_signature_off));
            apr_pool_userdata_setn(offs, "qxsso-signature-off", NULL, cmd->pool);
        }
        off = apr_array_push(offs);
        off->server = cmd->server;
        off->file = cmd->directive->filename;
        off->line = cmd->directive->line_num;
    }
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

/* An inner "QXSSORequireSignature Off" under QXSSOSignaturesOnly On is a
 * configuration error, found once every section is read (a main-server
 * section applies to every virtual host). */
static int qxsso_check_config(apr_pool_t *pconf, apr_pool_t *plog, apr_pool_t *ptemp,
                              server_rec *main_server)
{
    apr_array_header_t *offs = NULL;
    int i;
    (void)plog;
    (void)ptemp;
    apr_pool_userdata_get((void **)&offs, "qxsso-signature-off", pconf);
    for (i = 0; offs && i < offs->nelts; ++i) {
        const qxsso_signature_off *off = &APR_ARRAY_IDX(offs, i, qxsso_signature_off);
        server_rec *s;
        for (s = main_server; s; s = s->next) {
            const qxsso_server_conf *conf = ap_get_module_config(s->module_config, &qxsso_module);
            if ((s == off->server || !off->server->is_virtual) && conf->signatures_only == 1) {
                ap_log_error(APLOG_MARK, APLOG_STARTUP | APLOG_EMERG, 0, NULL,
                             "qxsso: QXSSORequireSignature Off at %s:%u, in a server with "
                             "QXSSOSignaturesOnly On",
                             off->file, off->line);
                return HTTP_INTERNAL_SERVER_ERROR;
            }
        }
    }
    return OK;
}

/* "X-QXSSO-" at the start of a header name, case-blind and with "_" read as
 * "-", as back ends that map headers to variables read it. */
static int is_qxsso_header(const char *name)
{
    const char *prefix = QXSSO_HEADER_PREFIX;
    for (; *prefix; ++prefix, ++name) {
        char c = *name == '_' ? '-' : ascii_upper(*name);
        if (c != *prefix)
            return 0;
    }
    return 1;
}

static int collect_qxsso_header(void *names, const char *key, const char *value)
{
    (void)value;
    if (is_qxsso_header(key))
        *(const char **)apr_array_push(names) = key;
    return 1;
}

/* No client may pose as a signed-on user to a back end: every request loses
 * the headers that this module sets. */
static int qxsso_strip_headers(request_rec *r)
{
    apr_array_header_t *names = apr_array_make(r->pool, 2, sizeof(const char *));
    int i;
    apr_table_do(collect_qxsso_header, names, r->headers_in, NULL);
    for (i = 0; i < names->nelts; ++i) {
        const char *name = APR_ARRAY_IDX(names, i, const char *);
        ap_log_rerror(APLOG_MARK, APLOG_DEBUG, 0, r, "qxsso: removed request header %s", name);
        apr_table_unset(r->headers_in, name);
    }
    return DECLINED;
}

static const char *conf_cookie_name(const qxsso_dir_conf *conf)
{
    return conf->cookie_name ? conf->cookie_name : "QXSSO";
}

static const char *conf_user_pair(const qxsso_dir_conf *conf)
{
    return conf->user_pair ? conf->user_pair : "UserID";
}

typedef struct {
    const char *name;
    const char *value;
    size_t len;
} cookie_search;

static int find_cookie_in_header(void *search_v, const char *key, const char *header)
{
    cookie_search *search = search_v;
    (void)key;
    return qxsso_cookie_from_header(header, search->name, &search->value, &search->len) != QXSSO_OK;
}

/* The cookie's text from the first Cookie header that holds it, or NULL. */
static const char *find_cookie(request_rec *r, const char *name)
{
    cookie_search search = {name, NULL, 0};
    apr_table_do(find_cookie_in_header, &search, r->headers_in, "Cookie", NULL);
    if (!search.value || search.len == 0)
        return NULL;
    return apr_pstrmemdup(r->pool, search.value, search.len);
}

static apr_status_t wipe_value(void *value)
{
    explicit_bzero(value, strlen(value));
    return APR_SUCCESS;
}

static int sconf_signatures_only(request_rec *r)
{
    const qxsso_server_conf *sconf = ap_get_module_config(r->server->module_config, &qxsso_module);
    return sconf->signatures_only == 1;
}

/* Looks one pair up; on success *value is a copy in the request's pool,
 * wiped when the request ends. */
static int lookup_pair(request_rec *r, const qxsso_dir_conf *conf, const qxsso_keyring *ring,
                       const char *cookie, const char *pair, char **value)
{
    char out[QXSSO_VALUE_SIZE];
    size_t len = 0;
    int status;
    if (conf->require_signature == 1 || sconf_signatures_only(r))
        status =
            qxsso_cookie_get_signed(ring, cookie, pair, apr_time_sec(r->request_time),
                                    conf->leeway > 0 ? conf->leeway : 0, out, sizeof out, &len);
    else
        status = qxsso_cookie_get(ring, cookie, pair, out, sizeof out, &len);
    ap_log_rerror(APLOG_MARK, APLOG_DEBUG, 0, r, "qxsso: pair %s: %s", pair,
                  qxsso_status_text(status));
    if (status == QXSSO_OK) {
        *value = apr_pstrmemdup(r->pool, out, len);
        apr_pool_cleanup_register(r->pool, *value, wipe_value, apr_pool_cleanup_null);
        explicit_bzero(out, len);
    }
    return status;
}

/* Control characters (a line feed could start a header of its own) never
 * reach a header or a variable. */
static int has_control_char(const char *value)
{
    const unsigned char *c;
    for (c = (const unsigned char *)value; *c; ++c)
        if (*c < 0x20 || *c == 0x7f)
            return 1;
    return 0;
}

/* Every byte outside A-Z a-z 0-9 - . _ ~ as %XX, upper-case hex. */
static char *escape_url(apr_pool_t *p, const char *text)
{
    static const char hex[] = "0123456789ABCDEF";
    char *out = apr_palloc(p, 3 * strlen(text) + 1);
    char *o = out;
    const unsigned char *c;
    for (c = (const unsigned char *)text; *c; ++c) {
        if (ascii_alnum(*c) || *c == '-' || *c == '.' || *c == '_' || *c == '~') {
            *o++ = (char)*c;
        } else {
            *o++ = '%';
            *o++ = hex[*c >> 4];
            *o++ = hex[*c & 15];
        }
    }
    *o = '\0';
    return out;
}

/* The request's absolute URL as UseCanonicalName On builds it: scheme,
 * ServerName and the configured port, never the client's Host header; then
 * the path and query as the client sent them. */
static const char *canonical_url(request_rec *r)
{
    const char *host = r->server->server_hostname ? r->server->server_hostname : "localhost";
    apr_port_t port = r->server->port ? r->server->port : ap_default_port(r);
    const char *path = r->parsed_uri.path;
    const char *url;
    if (!path || path[0] != '/')
        path = "/";
    url = apr_pstrcat(r->pool, ap_http_scheme(r), "://",
                      strchr(host, ':') ? apr_pstrcat(r->pool, "[", host, "]", NULL) : host,
                      ap_is_default_port(port, r) ? "" : apr_psprintf(r->pool, ":%u", port), path,
                      NULL);
    if (r->parsed_uri.query)
        url = apr_pstrcat(r->pool, url, "?", r->parsed_uri.query, NULL);
    return url;
}

/* QXSSOLoginURL with its first "%s" replaced by the escaped request URL. */
static const char *login_location(request_rec *r, const char *login_url)
{
    const char *mark = strstr(login_url, "%s");
    if (!mark)
        return login_url;
    return apr_pstrcat(r->pool, apr_pstrmemdup(r->pool, login_url, (apr_size_t)(mark - login_url)),
                       escape_url(r->pool, canonical_url(r)), mark + 2, NULL);
}

static int not_signed_on(request_rec *r, const qxsso_dir_conf *conf)
{
    if (conf->login_url && *conf->login_url) {
        apr_table_setn(r->headers_out, "Location", login_location(r, conf->login_url));
        return HTTP_MOVED_TEMPORARILY;
    }
    return HTTP_UNAUTHORIZED;
}

static const char *env_name(apr_pool_t *p, const char *pair)
{
    char *name = apr_pstrcat(p, QXSSO_ENV_PREFIX, pair, NULL);
    char *c;
    for (c = name; *c; ++c)
        *c = *c == '-' ? '_' : ascii_upper(*c);
    return name;
}

static int qxsso_check_authn(request_rec *r)
{
    const char *type = ap_auth_type(r);
    const qxsso_dir_conf *conf;
    const qxsso_server_conf *sconf;
    const char *cookie;
    const char *user_pair;
    char *user = NULL;
    char **values;
    int i, nexports, status;

    if (!type || ap_cstr_casecmp(type, QXSSO_AUTH_TYPE))
        return DECLINED;
    conf = ap_get_module_config(r->per_dir_config, &qxsso_module);
    sconf = ap_get_module_config(r->server->module_config, &qxsso_module);
    r->ap_auth_type = (char *)QXSSO_AUTH_TYPE;
    if (!sconf->ring) {
        ap_log_rerror(APLOG_MARK, APLOG_ERR, 0, r,
                      "qxsso: AuthType QXSSO without a QXSSOKeyFile for this server");
        return HTTP_INTERNAL_SERVER_ERROR;
    }

    cookie = find_cookie(r, conf_cookie_name(conf));
    if (!cookie) {
        ap_log_rerror(APLOG_MARK, APLOG_DEBUG, 0, r, "qxsso: no cookie %s", conf_cookie_name(conf));
        return not_signed_on(r, conf);
    }
    user_pair = conf_user_pair(conf);
    status = lookup_pair(r, conf, sconf->ring, cookie, user_pair, &user);
    if (status == QXSSO_NO_MEMORY)
        return HTTP_INTERNAL_SERVER_ERROR;
    if (status != QXSSO_OK || !*user)
        return not_signed_on(r, conf);
    if (has_control_char(user)) {
        ap_log_rerror(APLOG_MARK, APLOG_ERR, 0, r,
                      "qxsso: pair %s holds a control character; not signed on", user_pair);
        return not_signed_on(r, conf);
    }

    /* Every exported value is checked before any is handed on. */
    nexports = conf->exports ? conf->exports->nelts : 0;
    values = apr_pcalloc(r->pool, sizeof(char *) * (apr_size_t)(nexports + 1));
    for (i = 0; i < nexports; ++i) {
        const char *pair = APR_ARRAY_IDX(conf->exports, i, const char *);
        status = lookup_pair(r, conf, sconf->ring, cookie, pair, &values[i]);
        if (status == QXSSO_NO_MEMORY)
            return HTTP_INTERNAL_SERVER_ERROR;
        if (status == QXSSO_OK && has_control_char(values[i])) {
            ap_log_rerror(APLOG_MARK, APLOG_ERR, 0, r,
                          "qxsso: pair %s holds a control character; not signed on", pair);
            return not_signed_on(r, conf);
        }
    }

    r->user = user;
    if (conf->headers == 1)
        apr_table_setn(r->headers_in, QXSSO_HEADER_PREFIX "User", user);
    for (i = 0; i < nexports; ++i) {
        const char *pair = APR_ARRAY_IDX(conf->exports, i, const char *);
        if (!values[i])
            continue;
        apr_table_setn(r->subprocess_env, env_name(r->pool, pair), values[i]);
        if (conf->headers == 1)
            apr_table_setn(r->headers_in, apr_pstrcat(r->pool, QXSSO_HEADER_PREFIX, pair, NULL),
                           values[i]);
    }
    return OK;
}

/* Authorization failures (Require user ... naming someone else) land here;
 * there is no challenge to add, but the auth type is handled. */
static int qxsso_note_auth_failure(request_rec *r, const char *type)
{
    (void)r;
    return ap_cstr_casecmp(type, QXSSO_AUTH_TYPE) ? DECLINED : OK;
}

static void qxsso_register_hooks(apr_pool_t *p)
{
    (void)p;
    ap_hook_check_config(qxsso_check_config, NULL, NULL, APR_HOOK_MIDDLE);
    ap_hook_post_read_request(qxsso_strip_headers, NULL, NULL, APR_HOOK_REALLY_FIRST);
    /* Per URI, so that an internal redirect, whose headers were stripped
     * again, is checked again. */
    ap_hook_check_authn(qxsso_check_authn, NULL, NULL, APR_HOOK_MIDDLE, AP_AUTH_INTERNAL_PER_URI);
    ap_hook_note_auth_failure(qxsso_note_auth_failure, NULL, NULL, APR_HOOK_MIDDLE);
}

AP_DECLARE_MODULE(qxsso) = {
    STANDARD20_MODULE_STUFF, create_dir_conf, merge_dir_conf,       create_server_conf,
    merge_server_conf,       qxsso_cmds,      qxsso_register_hooks, AP_MODULE_FLAG_NONE,
};
