/*
 * ngx_http_qxsso_module: protects locations with the sign-on cookie.
 *
 * "qxsso on" checks the request's cookie in the access phase with the
 * library's sign-on check, under a policy made once per location when the
 * configuration is parsed (the key file is read then, so "nginx -t" refuses
 * a bad one).  A signed-on request gets $qxsso_user and $qxsso_pair_<name>;
 * any other gets a 401, a 302 to the login URL, or a 403 when a required
 * pair value does not hold.  Every request first loses the identity headers
 * that a client may have forged, in the post-read phase.
 *
 * The library takes every decision on cookies, keys and names; this module
 * does configuration and HTTP.  Values, cookies and key material are never
 * logged; refusals are logged once at info with the library's reason.
 */
#include <ngx_config.h>
#include <ngx_core.h>
#include <ngx_http.h>

#include "qxsso.h"

#include <string.h>

/* The mode steers ngx_http_qxsso_access_handler: off skips the check, on refuses every outcome but
   QXSSO_SIGNED_ON, and optional runs the check for its variables and then declines. Off is the
   default at merging, so a location where no level names a mode is left alone. */
#define NGX_HTTP_QXSSO_OFF 0
#define NGX_HTTP_QXSSO_ON 1
#define NGX_HTTP_QXSSO_OPTIONAL 2

/* A year: more clock skew than that is a mistake, not a clock. */
#define NGX_HTTP_QXSSO_LEEWAY_MAX 31622400

/* Both switches can be written at the http and server levels but not in a location, so all
   locations of one server work under the same two values. */
typedef struct {
    /* A server setting because the post-read phase runs before nginx has chosen a location for the
       request. */
    ngx_flag_t strip_headers;
    /* When 1, signatures are required in each location of the server, and a location whose own or
       inherited "qxsso_require_signature" is an explicit off makes the configuration fail, even
       where the mode is off. */
    ngx_flag_t signatures_only;
} ngx_http_qxsso_srv_conf_t;

/* Where a directive was written, for errors found when merging. */
typedef struct {
    /* Taken from the parser's current position. An empty file name means that no place was noted,
       which ngx_http_qxsso_log_at tests before it prints one. */
    ngx_str_t file;
    ngx_uint_t line;
} ngx_http_qxsso_where_t;

/* One "qxsso_require_pair" line: the pair's name and the values of which one must match.
   "qxsso_require_pair Role staff admin" gives the name "Role" and two values. */
typedef struct {
    ngx_str_t name;
    ngx_array_t *values; /* ngx_str_t */
} ngx_http_qxsso_rule_t;

/* Unset fields inherit from the enclosing level. */
typedef struct {
    ngx_uint_t mode;
    ngx_str_t key_file;
    /* Freed by a cleanup of the configuration pool that the directive's handler registers. Levels
       that inherit the key file copy this pointer and must not free it. */
    qxsso_keyring *ring; /* read when qxsso_key_file is parsed */
    ngx_http_qxsso_where_t key_file_at;
    ngx_str_t cookie_name;
    /* Filled at merging for every mode; ngx_http_qxsso_drop_cookie passes it to the library, which
       takes a terminated name. */
    const char *cookie_cstr; /* cookie_name, terminated */
    ngx_str_t user_pair;
    ngx_array_t *exports; /* ngx_str_t */
    /* Stays NGX_CONF_UNSET after merging when no level names it, so it is compared with 1 and 0
       and never tested for truth: the unset value is not zero. */
    ngx_flag_t require_signature;
    ngx_http_qxsso_where_t require_signature_at;
    time_t leeway;
    ngx_str_t public_url;
    ngx_str_t login_url; /* "off" turns an inherited one off */
    ngx_http_qxsso_where_t login_url_at;
    ngx_str_t realm;
    ngx_array_t *rules; /* ngx_http_qxsso_rule_t */
    ngx_flag_t forward_cookie;
    ngx_str_t logout_url;
    ngx_str_t cookie_domain;
    /* Possibly the parent's pointer. The access handler compares policies by address, so sharing
       the pointer is what lets an internal redirect between two such locations reuse the answer. */
    qxsso_policy *policy; /* made when merging, for "on" and "optional" */
} ngx_http_qxsso_loc_conf_t;

/* One request's answer, kept in a cleanup of the request's pool so that it
 * outlives the module contexts that an internal redirect clears, and so
 * that subrequests (which share the pool, and which nginx runs without an
 * access phase) read the main request's variables. */
typedef struct {
    /* NULL while there is no valid answer. It is set only after a check has succeeded, so policy
       and result always belong together. */
    const qxsso_policy *policy; /* the policy the answer is for */
    qxsso_result *result;
} ngx_http_qxsso_ctx_t;

static ngx_int_t ngx_http_qxsso_add_variables(ngx_conf_t *cf);
static ngx_int_t ngx_http_qxsso_init(ngx_conf_t *cf);
static void *ngx_http_qxsso_create_srv_conf(ngx_conf_t *cf);
static char *ngx_http_qxsso_merge_srv_conf(ngx_conf_t *cf, void *parent, void *child);
static void *ngx_http_qxsso_create_loc_conf(ngx_conf_t *cf);
static char *ngx_http_qxsso_merge_loc_conf(ngx_conf_t *cf, void *parent, void *child);
static char *ngx_http_qxsso_key_file(ngx_conf_t *cf, ngx_command_t *cmd, void *conf);
static char *ngx_http_qxsso_export(ngx_conf_t *cf, ngx_command_t *cmd, void *conf);
static char *ngx_http_qxsso_require_pair(ngx_conf_t *cf, ngx_command_t *cmd, void *conf);
static char *ngx_http_qxsso_flag_at(ngx_conf_t *cf, ngx_command_t *cmd, void *conf);
static char *ngx_http_qxsso_url(ngx_conf_t *cf, ngx_command_t *cmd, void *conf);
static char *ngx_http_qxsso_text(ngx_conf_t *cf, ngx_command_t *cmd, void *conf);
static char *ngx_http_qxsso_logout(ngx_conf_t *cf, ngx_command_t *cmd, void *conf);
static char *ngx_http_qxsso_check_leeway(ngx_conf_t *cf, void *post, void *data);

/* ngx_conf_set_enum_slot walks this table up to the entry with the empty name, so that entry must
   stay last. */
static ngx_conf_enum_t ngx_http_qxsso_modes[] = {{ngx_string("off"), NGX_HTTP_QXSSO_OFF},
                                                 {ngx_string("on"), NGX_HTTP_QXSSO_ON},
                                                 {ngx_string("optional"), NGX_HTTP_QXSSO_OPTIONAL},
                                                 {ngx_null_string, 0}};

/* The post member of a command has to point at an object whose first member is the handler, not at
   the function itself; this variable is that object. */
static ngx_conf_post_handler_pt ngx_http_qxsso_leeway_post = ngx_http_qxsso_check_leeway;

#define NGX_HTTP_QXSSO_ALL_LEVELS (NGX_HTTP_MAIN_CONF | NGX_HTTP_SRV_CONF | NGX_HTTP_LOC_CONF)

/* The offset picks both the configuration struct (server or location) and the field that a generic
   setter writes. Handlers with offset 0 here use the whole location struct and ignore the offset,
   whereas ngx_http_qxsso_text and ngx_http_qxsso_url depend on it to find their field. */
static ngx_command_t ngx_http_qxsso_commands[] = {
    {ngx_string("qxsso"), NGX_HTTP_QXSSO_ALL_LEVELS | NGX_CONF_TAKE1, ngx_conf_set_enum_slot,
     NGX_HTTP_LOC_CONF_OFFSET, offsetof(ngx_http_qxsso_loc_conf_t, mode), &ngx_http_qxsso_modes},
    {ngx_string("qxsso_key_file"), NGX_HTTP_QXSSO_ALL_LEVELS | NGX_CONF_TAKE1,
     ngx_http_qxsso_key_file, NGX_HTTP_LOC_CONF_OFFSET, 0, NULL},
    {ngx_string("qxsso_cookie_name"), NGX_HTTP_QXSSO_ALL_LEVELS | NGX_CONF_TAKE1,
     ngx_http_qxsso_text, NGX_HTTP_LOC_CONF_OFFSET,
     offsetof(ngx_http_qxsso_loc_conf_t, cookie_name), NULL},
    {ngx_string("qxsso_user"), NGX_HTTP_QXSSO_ALL_LEVELS | NGX_CONF_TAKE1, ngx_http_qxsso_text,
     NGX_HTTP_LOC_CONF_OFFSET, offsetof(ngx_http_qxsso_loc_conf_t, user_pair), NULL},
    {ngx_string("qxsso_export"), NGX_HTTP_QXSSO_ALL_LEVELS | NGX_CONF_1MORE, ngx_http_qxsso_export,
     NGX_HTTP_LOC_CONF_OFFSET, 0, NULL},
    {ngx_string("qxsso_require_signature"), NGX_HTTP_QXSSO_ALL_LEVELS | NGX_CONF_FLAG,
     ngx_http_qxsso_flag_at, NGX_HTTP_LOC_CONF_OFFSET,
     offsetof(ngx_http_qxsso_loc_conf_t, require_signature), NULL},
    {ngx_string("qxsso_signatures_only"), NGX_HTTP_MAIN_CONF | NGX_HTTP_SRV_CONF | NGX_CONF_FLAG,
     ngx_conf_set_flag_slot, NGX_HTTP_SRV_CONF_OFFSET,
     offsetof(ngx_http_qxsso_srv_conf_t, signatures_only), NULL},
    {ngx_string("qxsso_leeway"), NGX_HTTP_QXSSO_ALL_LEVELS | NGX_CONF_TAKE1, ngx_conf_set_sec_slot,
     NGX_HTTP_LOC_CONF_OFFSET, offsetof(ngx_http_qxsso_loc_conf_t, leeway),
     &ngx_http_qxsso_leeway_post},
    {ngx_string("qxsso_public_url"), NGX_HTTP_QXSSO_ALL_LEVELS | NGX_CONF_TAKE1, ngx_http_qxsso_url,
     NGX_HTTP_LOC_CONF_OFFSET, offsetof(ngx_http_qxsso_loc_conf_t, public_url), NULL},
    {ngx_string("qxsso_login_url"), NGX_HTTP_QXSSO_ALL_LEVELS | NGX_CONF_TAKE1, ngx_http_qxsso_url,
     NGX_HTTP_LOC_CONF_OFFSET, offsetof(ngx_http_qxsso_loc_conf_t, login_url), NULL},
    {ngx_string("qxsso_realm"), NGX_HTTP_QXSSO_ALL_LEVELS | NGX_CONF_TAKE1, ngx_http_qxsso_text,
     NGX_HTTP_LOC_CONF_OFFSET, offsetof(ngx_http_qxsso_loc_conf_t, realm), NULL},
    {ngx_string("qxsso_require_pair"), NGX_HTTP_QXSSO_ALL_LEVELS | NGX_CONF_2MORE,
     ngx_http_qxsso_require_pair, NGX_HTTP_LOC_CONF_OFFSET, 0, NULL},
    {ngx_string("qxsso_forward_cookie"), NGX_HTTP_QXSSO_ALL_LEVELS | NGX_CONF_FLAG,
     ngx_conf_set_flag_slot, NGX_HTTP_LOC_CONF_OFFSET,
     offsetof(ngx_http_qxsso_loc_conf_t, forward_cookie), NULL},
    {ngx_string("qxsso_logout"), NGX_HTTP_LOC_CONF | NGX_CONF_NOARGS, ngx_http_qxsso_logout,
     NGX_HTTP_LOC_CONF_OFFSET, 0, NULL},
    {ngx_string("qxsso_logout_url"), NGX_HTTP_QXSSO_ALL_LEVELS | NGX_CONF_TAKE1, ngx_http_qxsso_url,
     NGX_HTTP_LOC_CONF_OFFSET, offsetof(ngx_http_qxsso_loc_conf_t, logout_url), NULL},
    {ngx_string("qxsso_cookie_domain"), NGX_HTTP_QXSSO_ALL_LEVELS | NGX_CONF_TAKE1,
     ngx_http_qxsso_text, NGX_HTTP_LOC_CONF_OFFSET,
     offsetof(ngx_http_qxsso_loc_conf_t, cookie_domain), NULL},
    {ngx_string("qxsso_strip_headers"), NGX_HTTP_MAIN_CONF | NGX_HTTP_SRV_CONF | NGX_CONF_FLAG,
     ngx_conf_set_flag_slot, NGX_HTTP_SRV_CONF_OFFSET,
     offsetof(ngx_http_qxsso_srv_conf_t, strip_headers), NULL},
    ngx_null_command};

static ngx_http_module_t ngx_http_qxsso_module_ctx = {
    ngx_http_qxsso_add_variables,   /* preconfiguration */
    ngx_http_qxsso_init,            /* postconfiguration */
    NULL,                           /* create main configuration */
    NULL,                           /* init main configuration */
    ngx_http_qxsso_create_srv_conf, /* create server configuration */
    ngx_http_qxsso_merge_srv_conf,  /* merge server configuration */
    ngx_http_qxsso_create_loc_conf, /* create location configuration */
    ngx_http_qxsso_merge_loc_conf   /* merge location configuration */
};

ngx_module_t ngx_http_qxsso_module = {NGX_MODULE_V1,
                                      &ngx_http_qxsso_module_ctx, /* module context */
                                      ngx_http_qxsso_commands,    /* module directives */
                                      NGX_HTTP_MODULE,            /* module type */
                                      NULL,                       /* init master */
                                      NULL,                       /* init module */
                                      NULL,                       /* init process */
                                      NULL,                       /* init thread */
                                      NULL,                       /* exit thread */
                                      NULL,                       /* exit process */
                                      NULL,                       /* exit master */
                                      NGX_MODULE_V1_PADDING};

static ngx_str_t ngx_http_qxsso_user_name = ngx_string("qxsso_user");
/* Registered as a prefix variable, and its length is what ngx_http_qxsso_pair_variable skips to
   reach the pair's name. Both uses must keep the same text. */
static ngx_str_t ngx_http_qxsso_pair_prefix = ngx_string("qxsso_pair_");

/* Configuration */

static void *ngx_http_qxsso_create_srv_conf(ngx_conf_t *cf)
{
    ngx_http_qxsso_srv_conf_t *conf = ngx_pcalloc(cf->pool, sizeof(ngx_http_qxsso_srv_conf_t));
    if (conf == NULL) {
        return NULL;
    }
    /* Unset rather than 0, so that merging can tell a switch nobody wrote from an explicit "off". */
    conf->strip_headers = NGX_CONF_UNSET;
    conf->signatures_only = NGX_CONF_UNSET;
    return conf;
}

static char *ngx_http_qxsso_merge_srv_conf(ngx_conf_t *cf, void *parent, void *child)
{
    ngx_http_qxsso_srv_conf_t *prev = parent;
    ngx_http_qxsso_srv_conf_t *conf = child;
    (void)cf;
    /* Identity headers are stripped unless a level says off; unsigned cookies are accepted unless
       a level says otherwise. */
    ngx_conf_merge_value(conf->strip_headers, prev->strip_headers, 1);
    ngx_conf_merge_value(conf->signatures_only, prev->signatures_only, 0);
    return NGX_CONF_OK;
}

static void *ngx_http_qxsso_create_loc_conf(ngx_conf_t *cf)
{
    /* ngx_pcalloc leaves the strings empty, the arrays and pointers NULL. */
    ngx_http_qxsso_loc_conf_t *conf = ngx_pcalloc(cf->pool, sizeof(ngx_http_qxsso_loc_conf_t));
    if (conf == NULL) {
        return NULL;
    }
    /* Numbers, flags and arrays need an explicit unset mark because 0 and NULL are real values for
       them. The strings use a NULL data pointer as their mark, which the zeroed memory already
       holds. */
    conf->mode = NGX_CONF_UNSET_UINT;
    conf->exports = NGX_CONF_UNSET_PTR;
    conf->rules = NGX_CONF_UNSET_PTR;
    conf->require_signature = NGX_CONF_UNSET;
    conf->leeway = NGX_CONF_UNSET;
    conf->forward_cookie = NGX_CONF_UNSET;
    return conf;
}

/* Pool cleanups call a function that takes void *, so the typed free functions of the library need
   these two adapters. */
static void ngx_http_qxsso_free_ring(void *data) { qxsso_keyring_free(data); }

static void ngx_http_qxsso_free_policy(void *data) { qxsso_policy_free(data); }

static void ngx_http_qxsso_note_where(ngx_conf_t *cf, ngx_http_qxsso_where_t *where)
{
    where->file = cf->conf_file->file.name;
    where->line = cf->conf_file->line;
}

/* Reads the key file now: nginx parses its configuration as root, before
 * any worker runs, and "nginx -t" and a reload refuse a bad file. */
static char *ngx_http_qxsso_key_file(ngx_conf_t *cf, ngx_command_t *cmd, void *conf)
{
    ngx_http_qxsso_loc_conf_t *lcf = conf;
    ngx_str_t *value = cf->args->elts;
    struct qxsso_key_file_error error;
    ngx_pool_cleanup_t *cln;
    size_t i, count;
    int status;
    (void)cmd;

    /* A second key file at the same level would overwrite the ring pointer of the first one, so it
       is refused before anything is loaded. */
    if (lcf->key_file.data) {
        return "is duplicate";
    }
    lcf->key_file = value[1];
    /* A relative name is resolved against the directory of the configuration file. The result is
       zero-terminated, which the cast to a C string below relies on. */
    if (ngx_conf_full_name(cf->cycle, &lcf->key_file, 1) != NGX_OK) {
        return NGX_CONF_ERROR;
    }
    ngx_http_qxsso_note_where(cf, &lcf->key_file_at);

    /* The cleanup is added before the ring exists, so that running out of memory here cannot leave
       a ring that nobody frees. Until its handler is set, nginx skips the entry, so the error
       returns below need no undoing. */
    cln = ngx_pool_cleanup_add(cf->pool, 0);
    if (cln == NULL) {
        return NGX_CONF_ERROR;
    }
    /* Zeroed so that the choice of message below reads defined values even when the load fails
       without filling it in. */
    ngx_memzero(&error, sizeof error);
    status = qxsso_keyring_load(&lcf->ring, (const char *)lcf->key_file.data,
                                QXSSO_KEY_FILE_CHECK_OWNER, &error);
    if (status != QXSSO_OK) {
        /* The most exact message wins: a fault on a certain line names the line, a fault of the
           file as a whole gives the reason alone, and a failure with neither falls back to the
           text of the status. */
        if (error.line) {
            ngx_conf_log_error(NGX_LOG_EMERG, cf, error.sys_errno, "key file \"%V\": line %uz %s",
                               &lcf->key_file, error.line,
                               qxsso_key_file_reason_text(error.reason));
        } else if (error.reason != QXSSO_KEY_FILE_OK) {
            ngx_conf_log_error(NGX_LOG_EMERG, cf, error.sys_errno, "key file \"%V\" %s",
                               &lcf->key_file, qxsso_key_file_reason_text(error.reason));
        } else {
            ngx_conf_log_error(NGX_LOG_EMERG, cf, 0, "key file \"%V\": %s", &lcf->key_file,
                               qxsso_status_text(status));
        }
        return NGX_CONF_ERROR;
    }
    cln->handler = ngx_http_qxsso_free_ring;
    cln->data = lcf->ring;

    /* Weak keys still read unsigned cookies; say so once, at parse time. */
    count = qxsso_keyring_size(lcf->ring);
    /* Every weak key gets its own warning and parsing goes on. Only a policy that requires
       signatures turns a weak key into an error, in ngx_http_qxsso_make_policy. */
    for (i = 0; i < count; ++i) {
        int strength = qxsso_keyring_key_strength(lcf->ring, i);
        if (strength != QXSSO_KEY_STRONG) {
            ngx_conf_log_error(NGX_LOG_WARN, cf, 0,
                               "key file \"%V\": the key string on line %uz is too weak for "
                               "signed cookies: %s",
                               &lcf->key_file, i + 1, qxsso_key_strength_text(strength));
        }
    }
    return NGX_CONF_OK;
}

/* The names of one level accumulate; an inner level's list replaces the
 * inherited one.  The library checks each name when the policy is made. */
static char *ngx_http_qxsso_export(ngx_conf_t *cf, ngx_command_t *cmd, void *conf)
{
    ngx_http_qxsso_loc_conf_t *lcf = conf;
    ngx_str_t *value = cf->args->elts;
    ngx_uint_t i;
    (void)cmd;

    /* The first line at this level creates the array and later lines append to it. Once created,
       the array no longer equals the unset mark, so merging keeps it instead of the parent's. */
    if (lcf->exports == NGX_CONF_UNSET_PTR) {
        lcf->exports = ngx_array_create(cf->pool, 4, sizeof(ngx_str_t));
        if (lcf->exports == NULL) {
            return NGX_CONF_ERROR;
        }
    }
    /* Element 0 is the directive's own name, so the arguments start at 1. NGX_CONF_1MORE
       guarantees at least one. */
    for (i = 1; i < cf->args->nelts; ++i) {
        ngx_str_t *name = ngx_array_push(lcf->exports);
        if (name == NULL) {
            return NGX_CONF_ERROR;
        }
        *name = value[i];
    }
    return NGX_CONF_OK;
}

static char *ngx_http_qxsso_require_pair(ngx_conf_t *cf, ngx_command_t *cmd, void *conf)
{
    ngx_http_qxsso_loc_conf_t *lcf = conf;
    ngx_str_t *value = cf->args->elts;
    ngx_http_qxsso_rule_t *rule;
    ngx_uint_t i;
    (void)cmd;

    if (lcf->rules == NGX_CONF_UNSET_PTR) {
        lcf->rules = ngx_array_create(cf->pool, 2, sizeof(ngx_http_qxsso_rule_t));
        if (lcf->rules == NULL) {
            return NGX_CONF_ERROR;
        }
    }
    rule = ngx_array_push(lcf->rules);
    if (rule == NULL) {
        return NGX_CONF_ERROR;
    }
    rule->name = value[1];
    /* The directive's name and the pair's name are not values, hence the 2. NGX_CONF_2MORE
       guarantees at least three elements here, so the capacity is never 0. */
    rule->values = ngx_array_create(cf->pool, cf->args->nelts - 2, sizeof(ngx_str_t));
    if (rule->values == NULL) {
        return NGX_CONF_ERROR;
    }
    for (i = 2; i < cf->args->nelts; ++i) {
        ngx_str_t *v = ngx_array_push(rule->values);
        if (v == NULL) {
            return NGX_CONF_ERROR;
        }
        *v = value[i];
    }
    return NGX_CONF_OK;
}

/* A flag whose place in the file a later error names. */
static char *ngx_http_qxsso_flag_at(ngx_conf_t *cf, ngx_command_t *cmd, void *conf)
{
    ngx_http_qxsso_loc_conf_t *lcf = conf;
    /* The value goes to the field given by cmd->offset, but the place always goes to
       require_signature_at, so this handler fits only the directive that sets require_signature.
       The place is noted only when the value was accepted. */
    char *rv = ngx_conf_set_flag_slot(cf, cmd, conf);
    if (rv == NGX_CONF_OK) {
        ngx_http_qxsso_note_where(cf, &lcf->require_signature_at);
    }
    return rv;
}

static ngx_int_t ngx_http_qxsso_has_control(ngx_str_t *s)
{
    size_t i;
    /* The bytes are unsigned, so those from 0x80 up, such as UTF-8 text, pass; only 0x00 to 0x1f
       and 0x7f count as control characters. */
    for (i = 0; i < s->len; ++i) {
        if (s->data[i] < 0x20 || s->data[i] == 0x7f) {
            return 1;
        }
    }
    return 0;
}

/* Texts that go into response headers: no control characters, and no
 * quote or backslash, which would end the realm's quoted string. */
static char *ngx_http_qxsso_text(ngx_conf_t *cf, ngx_command_t *cmd, void *conf)
{
    ngx_str_t *value = cf->args->elts;
    ngx_uint_t i;

    if (value[1].len == 0 || ngx_http_qxsso_has_control(&value[1])) {
        return "takes a non-empty text without control characters";
    }
    /* The semicolon is refused because the cookie name and domain are written into Set-Cookie,
       where it would end the value and start another attribute. */
    for (i = 0; i < value[1].len; ++i) {
        if (value[1].data[i] == '"' || value[1].data[i] == '\\' || value[1].data[i] == ';') {
            return "takes a text without quotes, backslashes or \";\"";
        }
    }
    return ngx_conf_set_str_slot(cf, cmd, conf);
}

/* Absolute http(s) URLs.  qxsso_public_url is the scheme, host and port
 * alone (a trailing "/" is dropped); "off" turns an inherited login or
 * logout URL off. */
static char *ngx_http_qxsso_url(ngx_conf_t *cf, ngx_command_t *cmd, void *conf)
{
    ngx_http_qxsso_loc_conf_t *lcf = conf;
    /* One handler serves three directives; the offset tells which field to fill, and comparing
       that address with the struct's members below selects the rules for that field. */
    ngx_str_t *field = (ngx_str_t *)((char *)conf + cmd->offset);
    ngx_str_t *value = cf->args->elts;
    ngx_str_t url = value[1];
    size_t scheme;

    if (field->data) {
        return "is duplicate";
    }
    /* The word is stored as it stands instead of emptying the field: a NULL data pointer means
       "not set", and merging would then bring the outer URL back. ngx_http_qxsso_merge_loc_conf
       empties it after inheritance is settled. */
    if (field != &lcf->public_url && url.len == 3 && ngx_strncmp(url.data, "off", 3) == 0) {
        *field = url;
        return NGX_CONF_OK;
    }
    if (url.len > 7 && ngx_strncasecmp(url.data, (u_char *)"http://", 7) == 0) {
        scheme = 7;
    } else if (url.len > 8 && ngx_strncasecmp(url.data, (u_char *)"https://", 8) == 0) {
        scheme = 8;
    } else {
        return "takes an absolute http:// or https:// URL";
    }
    if (ngx_http_qxsso_has_control(&url) || ngx_strlchr(url.data, url.data + url.len, ' ')) {
        return "takes a URL without blanks or control characters";
    }
    if (field == &lcf->public_url) {
        if (url.data[url.len - 1] == '/') {
            url.len--;
        }
        if (url.len <= scheme || ngx_strlchr(url.data + scheme, url.data + url.len, '/') ||
            ngx_strlchr(url.data + scheme, url.data + url.len, '?') ||
            ngx_strlchr(url.data + scheme, url.data + url.len, '#')) {
            return "takes the scheme, host and port alone, such as https://www.example.org";
        }
    }
    if (field == &lcf->login_url) {
        ngx_http_qxsso_note_where(cf, &lcf->login_url_at);
    }
    *field = url;
    return NGX_CONF_OK;
}

static char *ngx_http_qxsso_check_leeway(ngx_conf_t *cf, void *post, void *data)
{
    time_t *leeway = data;
    (void)cf;
    (void)post;
    /* ngx_conf_set_sec_slot has already stored the value when it calls this, so data points at the
       field itself. The limit is 366 days of 86400 seconds. */
    if (*leeway < 0 || *leeway > NGX_HTTP_QXSSO_LEEWAY_MAX) {
        return "takes at most 31622400 seconds (a year)";
    }
    return NGX_CONF_OK;
}

static ngx_int_t ngx_http_qxsso_logout_handler(ngx_http_request_t *r);

static char *ngx_http_qxsso_logout(ngx_conf_t *cf, ngx_command_t *cmd, void *conf)
{
    ngx_http_core_loc_conf_t *clcf = ngx_http_conf_get_module_loc_conf(cf, ngx_http_core_module);
    (void)cmd;
    (void)conf;
    /* Makes logout the content handler of the location. The access phase runs before it, so a
       "qxsso on" in force there still asks for a sign-on first. */
    clcf->handler = ngx_http_qxsso_logout_handler;
    return NGX_CONF_OK;
}

static const char *ngx_http_qxsso_cstr(ngx_pool_t *pool, ngx_str_t *s)
{
    /* nginx strings carry a length and need no terminator, while the library takes C strings. The
       copy lives as long as the pool, and callers must check for NULL. */
    u_char *p = ngx_pnalloc(pool, s->len + 1);
    if (p == NULL) {
        return NULL;
    }
    ngx_memcpy(p, s->data, s->len);
    p[s->len] = '\0';
    return (const char *)p;
}

static void ngx_http_qxsso_log_at(ngx_conf_t *cf, ngx_http_qxsso_where_t *where, const char *what)
{
    if (where->file.len) {
        ngx_log_error(NGX_LOG_EMERG, cf->log, 0, "%s in %V:%ui", what, &where->file, where->line);
    } else {
        ngx_log_error(NGX_LOG_EMERG, cf->log, 0, "%s", what);
    }
}

/* Makes the location's policy from its merged settings. */
static char *ngx_http_qxsso_make_policy(ngx_conf_t *cf, ngx_http_qxsso_loc_conf_t *conf,
                                        ngx_flag_t require_signature)
{
    struct qxsso_policy_settings settings;
    ngx_pool_cleanup_t *cln;
    const char **exports = NULL;
    struct qxsso_pair_rule *rules = NULL;
    ngx_uint_t i, j;
    int status;

    ngx_memzero(&settings, sizeof settings);
    settings.cookie_name = ngx_http_qxsso_cstr(cf->pool, &conf->cookie_name);
    settings.user_pair = ngx_http_qxsso_cstr(cf->pool, &conf->user_pair);
    if (settings.cookie_name == NULL || settings.user_pair == NULL) {
        return NGX_CONF_ERROR;
    }
    /* After merging, NULL means that no level listed any names; settings then keeps its zeroed
       count and pointer. */
    if (conf->exports && conf->exports->nelts) {
        ngx_str_t *names = conf->exports->elts;
        exports = ngx_palloc(cf->pool, conf->exports->nelts * sizeof(char *));
        if (exports == NULL) {
            return NGX_CONF_ERROR;
        }
        for (i = 0; i < conf->exports->nelts; ++i) {
            exports[i] = ngx_http_qxsso_cstr(cf->pool, &names[i]);
            if (exports[i] == NULL) {
                return NGX_CONF_ERROR;
            }
        }
        settings.exports = exports;
        settings.export_count = conf->exports->nelts;
    }
    if (conf->rules && conf->rules->nelts) {
        ngx_http_qxsso_rule_t *rule = conf->rules->elts;
        rules = ngx_pcalloc(cf->pool, conf->rules->nelts * sizeof(struct qxsso_pair_rule));
        if (rules == NULL) {
            return NGX_CONF_ERROR;
        }
        for (i = 0; i < conf->rules->nelts; ++i) {
            ngx_str_t *values = rule[i].values->elts;
            /* Each rule gets its own array of C strings. It is taken from the configuration pool
               rather than the stack, as are the names and the rule table, so all of it outlasts
               this function. */
            const char **texts = ngx_palloc(cf->pool, rule[i].values->nelts * sizeof(char *));
            if (texts == NULL) {
                return NGX_CONF_ERROR;
            }
            for (j = 0; j < rule[i].values->nelts; ++j) {
                texts[j] = ngx_http_qxsso_cstr(cf->pool, &values[j]);
                if (texts[j] == NULL) {
                    return NGX_CONF_ERROR;
                }
            }
            rules[i].name = ngx_http_qxsso_cstr(cf->pool, &rule[i].name);
            if (rules[i].name == NULL) {
                return NGX_CONF_ERROR;
            }
            rules[i].values = texts;
            rules[i].value_count = rule[i].values->nelts;
        }
        settings.rules = rules;
        settings.rule_count = conf->rules->nelts;
    }
    settings.require_signature = require_signature ? 1 : 0;
    settings.leeway_seconds = (long)conf->leeway;

    /* Reserved before the policy is made, for the same reason as in ngx_http_qxsso_key_file: after
       qxsso_policy_new succeeds, nothing can fail before the policy has an owner. */
    cln = ngx_pool_cleanup_add(cf->pool, 0);
    if (cln == NULL) {
        return NGX_CONF_ERROR;
    }
    status = qxsso_policy_new(&conf->policy, conf->ring, &settings);
    if (status == QXSSO_WEAK_KEY) {
        size_t n = qxsso_keyring_size(conf->ring);
        /* Names the first key that is too weak and stops, as one is enough to refuse the
           configuration. Key i is reported as line i + 1 of the key file. */
        for (i = 0; i < n; ++i) {
            int strength = qxsso_keyring_key_strength(conf->ring, i);
            if (strength != QXSSO_KEY_STRONG) {
                ngx_log_error(NGX_LOG_EMERG, cf->log, 0,
                              "signatures are required, but the key string on line %ui of key "
                              "file \"%V\" (given in %V:%ui) is too weak for them: %s",
                              i + 1, &conf->key_file, &conf->key_file_at.file,
                              conf->key_file_at.line, qxsso_key_strength_text(strength));
                break;
            }
        }
        return NGX_CONF_ERROR;
    }
    if (status != QXSSO_OK) {
        ngx_log_error(NGX_LOG_EMERG, cf->log, 0,
                      "qxsso: cannot use cookie \"%V\", user pair \"%V\" and the exported and "
                      "required pair names of this location: %s",
                      &conf->cookie_name, &conf->user_pair, qxsso_status_text(status));
        return NGX_CONF_ERROR;
    }
    /* Only the level that made the policy registers its release. Levels that share the pointer
       register nothing, which keeps it from being freed twice. */
    cln->handler = ngx_http_qxsso_free_policy;
    cln->data = conf->policy;
    return NGX_CONF_OK;
}

static char *ngx_http_qxsso_merge_loc_conf(ngx_conf_t *cf, void *parent, void *child)
{
    ngx_http_qxsso_loc_conf_t *prev = parent;
    ngx_http_qxsso_loc_conf_t *conf = child;
    /* nginx merges a server's own settings before those of its locations, so signatures_only is
       already 0 or 1 here and never unset. */
    ngx_http_qxsso_srv_conf_t *sscf = ngx_http_conf_get_module_srv_conf(cf, ngx_http_qxsso_module);
    ngx_flag_t own, require_signature;

    /* A level that names none of the policy's settings shares its parent's
     * policy, and with it the parent's answer to a request. */
    own = conf->key_file.data || conf->cookie_name.data || conf->user_pair.data ||
          conf->exports != NGX_CONF_UNSET_PTR || conf->rules != NGX_CONF_UNSET_PTR ||
          conf->require_signature != NGX_CONF_UNSET || conf->leeway != NGX_CONF_UNSET;

    /* From here on the fields are filled with inherited values, so own had to be worked out before
       this line; computed later it would be true for nearly every level and no policy would be
       shared. */
    ngx_conf_merge_uint_value(conf->mode, prev->mode, NGX_HTTP_QXSSO_OFF);
    /* Name, place and ring move together. Inheriting the name without the ring would leave the
       level without keys, and without the place the weak-key message could not say where the file
       was given. */
    if (conf->key_file.data == NULL) {
        conf->key_file = prev->key_file;
        conf->key_file_at = prev->key_file_at;
        conf->ring = prev->ring;
    }
    ngx_conf_merge_str_value(conf->cookie_name, prev->cookie_name, "QXSSO");
    conf->cookie_cstr = ngx_http_qxsso_cstr(cf->pool, &conf->cookie_name);
    if (conf->cookie_cstr == NULL) {
        return NGX_CONF_ERROR;
    }
    ngx_conf_merge_str_value(conf->user_pair, prev->user_pair, "UserID");
    ngx_conf_merge_ptr_value(conf->exports, prev->exports, NULL);
    ngx_conf_merge_ptr_value(conf->rules, prev->rules, NULL);
    /* Merged by hand for two reasons: the place has to follow the value, and the value must stay
       unset when no level wrote it, so that the check against signatures_only can tell silence
       from an explicit off. */
    if (conf->require_signature == NGX_CONF_UNSET) {
        conf->require_signature = prev->require_signature;
        conf->require_signature_at = prev->require_signature_at;
    }
    ngx_conf_merge_sec_value(conf->leeway, prev->leeway, 0);
    ngx_conf_merge_str_value(conf->public_url, prev->public_url, "");
    if (conf->login_url.data == NULL) {
        conf->login_url = prev->login_url;
        conf->login_url_at = prev->login_url_at;
    }
    ngx_conf_merge_str_value(conf->realm, prev->realm, "");
    ngx_conf_merge_value(conf->forward_cookie, prev->forward_cookie, 1);
    ngx_conf_merge_str_value(conf->logout_url, prev->logout_url, "");
    ngx_conf_merge_str_value(conf->cookie_domain, prev->cookie_domain, "");
    /* Done after inheriting, so an "off" has already stopped the outer URL. For example, with a
       login URL at the http level and "off" in a server, the server ends with an empty one, and
       its locations inherit that. */
    if (conf->login_url.len == 3 && ngx_strncmp(conf->login_url.data, "off", 3) == 0) {
        ngx_str_null(&conf->login_url);
    }
    if (conf->logout_url.len == 3 && ngx_strncmp(conf->logout_url.data, "off", 3) == 0) {
        ngx_str_null(&conf->logout_url);
    }

    /* The login URL's host comes from the configuration alone: a
     * server_name may be "_", a wildcard or a pattern, and Host is the
     * client's to choose. */
    if (conf->login_url.len && conf->public_url.len == 0 &&
        ngx_strnstr(conf->login_url.data, "%s", conf->login_url.len)) {
        ngx_http_qxsso_log_at(cf, &conf->login_url_at,
                              "\"qxsso_login_url\" with \"%s\" needs \"qxsso_public_url\" (the "
                              "scheme, host and port the request's URL is built from)");
        return NGX_CONF_ERROR;
    }

    /* Only a written or inherited off conflicts. With signatures_only on, an unset flag passes
       this test and the next statement turns signatures on. */
    if (sscf->signatures_only == 1 && conf->require_signature == 0) {
        ngx_http_qxsso_log_at(cf, &conf->require_signature_at,
                              "\"qxsso_require_signature off\" under \"qxsso_signatures_only on\"");
        return NGX_CONF_ERROR;
    }
    require_signature = conf->require_signature == 1 || sscf->signatures_only == 1;

    /* Everything above runs for mode off too, because inner levels inherit from this one and the
       logout handler uses the cookie settings whatever the mode. */
    if (conf->mode == NGX_HTTP_QXSSO_OFF) {
        return NGX_CONF_OK;
    }
    if (conf->ring == NULL) {
        ngx_log_error(NGX_LOG_EMERG, cf->log, 0,
                      "\"qxsso on\" or \"qxsso optional\" without a \"qxsso_key_file\"");
        return NGX_CONF_ERROR;
    }
    /* The http level never has a policy of its own (it is never merged), so
     * sharing stays within one server and its signatures-only switch. */
    if (!own && prev->policy) {
        conf->policy = prev->policy;
        return NGX_CONF_OK;
    }
    /* Reached when this level changes one of the policy's settings, or when the parent has no
       policy to share, as when the parent's mode is off. */
    return ngx_http_qxsso_make_policy(cf, conf, require_signature);
}

/* Requests */

static void ngx_http_qxsso_cleanup(void *data)
{
    ngx_http_qxsso_ctx_t *ctx = data;
    qxsso_result_free(ctx->result);
    ctx->result = NULL;
}

static ngx_http_qxsso_ctx_t *ngx_http_qxsso_get_ctx(ngx_http_request_t *r, ngx_flag_t create)
{
    ngx_http_qxsso_ctx_t *ctx = ngx_http_get_module_ctx(r, ngx_http_qxsso_module);
    ngx_pool_cleanup_t *cln;

    /* The pointer kept in the request is the quick way. It is missing after an internal redirect
       and in a subrequest, and then the search below finds the same struct through the shared
       pool. */
    if (ctx) {
        return ctx;
    }
    for (cln = r->pool->cleanup; cln; cln = cln->next) {
        /* The handler's address serves as the tag that tells this module's entry from the others
           on the pool, so no other cleanup may use this function with different data. */
        if (cln->handler == ngx_http_qxsso_cleanup) {
            ctx = cln->data;
            ngx_http_set_ctx(r, ctx, ngx_http_qxsso_module);
            return ctx;
        }
    }
    /* Variables pass 0: reading one before any check has run must not create an entry, and the
       caller treats NULL as not signed on. */
    if (!create) {
        return NULL;
    }
    cln = ngx_pool_cleanup_add(r->pool, sizeof(ngx_http_qxsso_ctx_t));
    if (cln == NULL) {
        return NULL;
    }
    ctx = cln->data;
    /* Memory from a cleanup entry is not zeroed, and both the release and the access handler test
       these pointers. It is cleared before the handler is set, so the release never sees garbage. */
    ngx_memzero(ctx, sizeof(ngx_http_qxsso_ctx_t));
    cln->handler = ngx_http_qxsso_cleanup;
    ngx_http_set_ctx(r, ctx, ngx_http_qxsso_module);
    return ctx;
}

/* Removes the headers for which drop() answers 1 from a request's header
 * list.  nginx's lists cannot remove an element in place, so the list is
 * rebuilt; the fields of headers_in that point at the old elements keep
 * pointing at unchanged copies. */
static ngx_int_t ngx_http_qxsso_rebuild_headers(ngx_http_request_t *r,
                                                ngx_int_t (*drop)(ngx_http_request_t *r,
                                                                  ngx_table_elt_t *h))
{
    /* A copy of the list's head, since ngx_list_init below overwrites the original. The first part
       lies inside that head, so walking the request's own struct would lose the old elements. */
    ngx_list_t old = r->headers_in.headers;
    ngx_list_part_t *part = &old.part;
    ngx_table_elt_t *h = part->elts;
    ngx_uint_t i, n = 0;

    for (; part; part = part->next) {
        n += part->nelts;
    }
    /* Sized for all the old elements, so the survivors fit in one part. A size of 0 is avoided for
       an empty list. */
    if (ngx_list_init(&r->headers_in.headers, r->pool, n ? n : 1, sizeof(ngx_table_elt_t)) !=
        NGX_OK) {
        return NGX_ERROR;
    }
    part = &old.part;
    h = part->elts;
    for (i = 0;; i++) {
        ngx_table_elt_t *copy;
        if (i >= part->nelts) {
            if (part->next == NULL) {
                break;
            }
            part = part->next;
            h = part->elts;
            i = 0;
            /* For an empty part the loop's i++ makes i 1, which is past its 0 elements, so the
               next turn moves on to the following part without reading an element. */
            if (part->nelts == 0) {
                continue;
            }
        }
        if (drop(r, &h[i])) {
            continue;
        }
        copy = ngx_list_push(&r->headers_in.headers);
        if (copy == NULL) {
            return NGX_ERROR;
        }
        *copy = h[i];
    }
    return NGX_OK;
}

static ngx_int_t ngx_http_qxsso_is_identity(ngx_http_request_t *r, ngx_table_elt_t *h)
{
    if (!qxsso_is_identity_header((const char *)h->key.data, h->key.len)) {
        return 0;
    }
    ngx_log_debug1(NGX_LOG_DEBUG_HTTP, r->connection->log, 0, "qxsso: removed request header %V",
                   &h->key);
    return 1;
}

/* No client may pose as a signed-on user to anything behind nginx: the
 * headers that integrations set are removed from every request, before the
 * later phases (and every module that reads headers there) run. */
static ngx_int_t ngx_http_qxsso_strip_handler(ngx_http_request_t *r)
{
    ngx_http_qxsso_srv_conf_t *sscf = ngx_http_get_module_srv_conf(r, ngx_http_qxsso_module);
    ngx_list_part_t *part;
    ngx_table_elt_t *h;
    ngx_uint_t i;

    /* Subrequests use the main request's headers, which were dealt with when the main request came
       in. */
    if (!sscf->strip_headers || r != r->main) {
        return NGX_DECLINED;
    }
    part = &r->headers_in.headers.part;
    h = part->elts;
    /* Looks first and rebuilds only on a match, so an ordinary request, which has no such header,
       costs no allocation. */
    for (i = 0;; i++) {
        if (i >= part->nelts) {
            if (part->next == NULL) {
                return NGX_DECLINED;
            }
            part = part->next;
            h = part->elts;
            i = 0;
            if (part->nelts == 0) {
                continue;
            }
        }
        if (qxsso_is_identity_header((const char *)h[i].key.data, h[i].key.len)) {
            break;
        }
    }
    if (ngx_http_qxsso_rebuild_headers(r, ngx_http_qxsso_is_identity) != NGX_OK) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }
    /* Declining lets the other handlers of the phase run. NGX_OK would make nginx skip the rest of
       the post-read phase, realip included. */
    return NGX_DECLINED;
}

/* Walks the raw list, for headers that have no field of their own in headers_in. Names match
   without regard to case, and the first match wins when a header is repeated. */
static ngx_table_elt_t *ngx_http_qxsso_find_header(ngx_http_request_t *r, const char *name,
                                                   size_t len)
{
    ngx_list_part_t *part = &r->headers_in.headers.part;
    ngx_table_elt_t *h = part->elts;
    ngx_uint_t i;

    for (i = 0;; i++) {
        if (i >= part->nelts) {
            if (part->next == NULL) {
                return NULL;
            }
            part = part->next;
            h = part->elts;
            i = 0;
            if (part->nelts == 0) {
                continue;
            }
        }
        if (h[i].key.len == len && ngx_strncasecmp(h[i].key.data, (u_char *)name, len) == 0) {
            return &h[i];
        }
    }
}

/* A navigation is sent to the login page; anything else (a script's
 * request, a form's POST) gets the 401 that it can act on. */
static ngx_int_t ngx_http_qxsso_is_navigation(ngx_http_request_t *r)
{
    ngx_table_elt_t *mode = ngx_http_qxsso_find_header(r, "Sec-Fetch-Mode", 14);
    ngx_table_elt_t *xrw;

    /* When the browser sends this header it decides alone: "navigate" gives 1, while "cors" or
       "same-origin" gives 0. The tests below are for clients that do not send it. */
    if (mode) {
        return mode->value.len == 8 &&
               ngx_strncasecmp(mode->value.data, (u_char *)"navigate", 8) == 0;
    }
    if (!(r->method & (NGX_HTTP_GET | NGX_HTTP_HEAD))) {
        return 0;
    }
    /* Scripts often mark their requests with this header. A GET that carries "XMLHttpRequest"
       gives 0; a GET without it, or with another value, counts as a navigation. */
    xrw = ngx_http_qxsso_find_header(r, "X-Requested-With", 16);
    return !(xrw && xrw->value.len == 14 &&
             ngx_strncasecmp(xrw->value.data, (u_char *)"XMLHttpRequest", 14) == 0);
}

/* Stores the name and value pointers without copying, so both must last until the response has
   been sent: callers pass literals, static arrays, configuration strings or memory of the
   request's pool. */
static ngx_int_t ngx_http_qxsso_add_header(ngx_http_request_t *r, const char *name, u_char *value,
                                           size_t len, ngx_table_elt_t **out)
{
    ngx_table_elt_t *h = ngx_list_push(&r->headers_out.headers);
    if (h == NULL) {
        return NGX_ERROR;
    }
    /* nginx skips response headers whose hash is 0, and a pushed element is not zeroed, so each
       field that nginx reads has to be set here. */
    h->hash = 1;
    h->key.data = (u_char *)name;
    h->key.len = ngx_strlen(name);
    h->value.data = value;
    h->value.len = len;
    h->lowcase_key = NULL;
    if (out) {
        *out = h;
    }
    return NGX_OK;
}

/* The login page's URL, with the request's URL built from
 * qxsso_public_url and the request target exactly as the client sent it. */
static ngx_int_t ngx_http_qxsso_login_location(ngx_http_request_t *r,
                                               ngx_http_qxsso_loc_conf_t *lcf, ngx_str_t *out)
{
    ngx_http_request_t *m = r->main;
    const char *tmpl = ngx_http_qxsso_cstr(r->pool, &lcf->login_url);
    /* Empty when "qxsso_public_url" is not set. Merging allows that only for a login URL without
       "%s", which has no place for the request's URL. */
    const char *base = ngx_http_qxsso_cstr(r->pool, &lcf->public_url);
    size_t len = 0;
    int status;

    if (tmpl == NULL || base == NULL) {
        return NGX_ERROR;
    }
    /* Called twice: this call has no buffer and only learns the size needed, so "too small" is the
       expected answer. Any other status means that no URL can be made, and the caller then sends
       the 401. */
    status = qxsso_login_url(tmpl, base, (const char *)m->unparsed_uri.data, m->unparsed_uri.len,
                             NULL, 0, &len);
    if (status != QXSSO_BUFFER_TOO_SMALL) {
        return NGX_DECLINED;
    }
    out->data = ngx_pnalloc(r->pool, len);
    if (out->data == NULL) {
        return NGX_ERROR;
    }
    status = qxsso_login_url(tmpl, base, (const char *)m->unparsed_uri.data, m->unparsed_uri.len,
                             (char *)out->data, len, &out->len);
    return status == QXSSO_OK ? NGX_OK : NGX_DECLINED;
}

/* A refusal is not to be cached, and differs by cookie and request kind.
 * Under "satisfy any" a later "allow" may still grant the request, whose
 * response then must not carry them. */
static ngx_int_t ngx_http_qxsso_refusal_headers(ngx_http_request_t *r)
{
    ngx_http_core_loc_conf_t *clcf = ngx_http_get_module_loc_conf(r, ngx_http_core_module);
    /* Static because the header list keeps the pointers after this function has returned. */
    static u_char no_store[] = "no-store";
    static u_char vary[] = "Cookie, Sec-Fetch-Mode, X-Requested-With";

    /* NGX_DECLINED means that nothing was added. ngx_http_qxsso_refuse takes it as a sign not to
       redirect, while the 403 path treats only NGX_ERROR as a failure. */
    if (clcf->satisfy != NGX_HTTP_SATISFY_ALL) {
        return NGX_DECLINED;
    }
    if (ngx_http_qxsso_add_header(r, "Cache-Control", no_store, sizeof no_store - 1, NULL) !=
            NGX_OK ||
        ngx_http_qxsso_add_header(r, "Vary", vary, sizeof vary - 1, NULL) != NGX_OK) {
        return NGX_ERROR;
    }
    return NGX_OK;
}

static ngx_int_t ngx_http_qxsso_refuse(ngx_http_request_t *r, ngx_http_qxsso_loc_conf_t *lcf)
{
    ngx_table_elt_t *h;
    ngx_str_t location;
    u_char *p;
    size_t len;

    /* Under "satisfy any" a 302 would end the access phase at once; the
     * 401 leaves a later "allow" the chance to grant the request. */
    switch (ngx_http_qxsso_refusal_headers(r)) {
    case NGX_ERROR: return NGX_HTTP_INTERNAL_SERVER_ERROR;
    case NGX_OK:
        if (lcf->login_url.len && ngx_http_qxsso_is_navigation(r)) {
            switch (ngx_http_qxsso_login_location(r, lcf, &location)) {
            case NGX_OK:
                /* Drops a Location set earlier, so that the response carries just one. */
                ngx_http_clear_location(r);
                if (ngx_http_qxsso_add_header(r, "Location", location.data, location.len, &h) !=
                    NGX_OK) {
                    return NGX_HTTP_INTERNAL_SERVER_ERROR;
                }
                /* Recorded in headers_out as well as in the list, so that nginx's own code, such
                   as a later ngx_http_clear_location, can find the header. */
                r->headers_out.location = h;
                return NGX_HTTP_MOVED_TEMPORARILY;
            case NGX_ERROR: return NGX_HTTP_INTERNAL_SERVER_ERROR;
            default: break; /* a target the URL cannot carry: the 401 */
            }
        }
        break;
    default: break;
    }
    /* Room for the longer form: 14 fixed characters plus the realm, so "Staff" needs 19 bytes.
       ngx_sprintf writes no terminator, and len is then set to what was really written. */
    len = sizeof("QXSSO realm=\"\"") - 1 + lcf->realm.len;
    p = ngx_pnalloc(r->pool, len);
    if (p == NULL) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }
    if (lcf->realm.len) {
        len = ngx_sprintf(p, "QXSSO realm=\"%V\"", &lcf->realm) - p;
    } else {
        len = ngx_sprintf(p, "QXSSO") - p;
    }
    if (ngx_http_qxsso_add_header(r, "WWW-Authenticate", p, len, &h) != NGX_OK) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }
    /* nginx uses this pointer to withdraw the header when another access module grants the request
       under "satisfy any"; without it a granted response would still carry the challenge. */
    r->headers_out.www_authenticate = h;
    return NGX_HTTP_UNAUTHORIZED;
}

/* The Cookie header without the sign-on cookie, by the library's rule (the
 * crumbs the check reads): NGX_DECLINED when it holds none. */
static ngx_int_t ngx_http_qxsso_without_cookie(ngx_http_request_t *r, ngx_str_t *value,
                                               const char *name)
{
    size_t len = 0, removed = 0;
    /* Removing a cookie cannot lengthen the header, so its own length and one byte more for a
       terminator are enough. */
    u_char *out = ngx_pnalloc(r->pool, value->len + 1);

    if (out == NULL) {
        return NGX_ERROR;
    }
    if (qxsso_cookie_header_remove((const char *)value->data, value->len, name, (char *)out,
                                   value->len + 1, &len, &removed) != QXSSO_OK) {
        return NGX_ERROR;
    }
    /* The value is replaced only when something was taken out; otherwise the header keeps its
       original bytes and the new buffer is left to the pool. */
    if (removed == 0) {
        return NGX_DECLINED;
    }
    value->data = out;
    value->len = len;
    return NGX_OK;
}

/* Passed to ngx_http_qxsso_rebuild_headers once the sign-on cookie is gone, so that no Cookie
   header with an empty value is forwarded. */
static ngx_int_t ngx_http_qxsso_is_empty_cookie(ngx_http_request_t *r, ngx_table_elt_t *h)
{
    (void)r;
    return h->value.len == 0 && h->key.len == 6 &&
           ngx_strncasecmp(h->key.data, (u_char *)"Cookie", 6) == 0;
}

/* qxsso_forward_cookie off: the application and back ends never see the
 * bearer cookie; every other cookie reaches them byte for byte. */
static ngx_int_t ngx_http_qxsso_drop_cookie(ngx_http_request_t *r, ngx_http_qxsso_loc_conf_t *lcf)
{
    ngx_table_elt_t **cookies = r->headers_in.cookies.elts;
    ngx_uint_t i, n = 0, emptied = 0;

    /* Shortens the array of cookie pointers in place. n never passes i, so no unread entry is
       overwritten: if the second of three headers ends up empty, entries 0 and 2 remain and n is
       2. The new values are written to the elements of the header list itself, so that list
       changes too. */
    for (i = 0; i < r->headers_in.cookies.nelts; ++i) {
        switch (ngx_http_qxsso_without_cookie(r, &cookies[i]->value, lcf->cookie_cstr)) {
        case NGX_ERROR: return NGX_ERROR;
        case NGX_OK:
            if (cookies[i]->value.len == 0) {
                emptied = 1;
                continue;
            }
            break;
        default: break;
        }
        cookies[n++] = cookies[i];
    }
    r->headers_in.cookies.nelts = n;
    /* The pointer array no longer names the emptied headers, but the header list still holds them,
       and that list is what goes to a back end. The values were changed before this, so the
       rebuilt list copies the shortened ones. */
    if (emptied) {
        return ngx_http_qxsso_rebuild_headers(r, ngx_http_qxsso_is_empty_cookie);
    }
    return NGX_OK;
}

static void ngx_http_qxsso_log_refusal(ngx_http_request_t *r, qxsso_result *result)
{
    /* The pair's name, not its value. It is NULL when the reason does not concern a certain pair,
       for example when there is no cookie. */
    const char *pair = qxsso_result_pair(result);
    const char *what =
        qxsso_result_outcome(result) == QXSSO_FORBIDDEN ? "forbidden" : "not signed on";
    if (pair) {
        ngx_log_error(NGX_LOG_INFO, r->connection->log, 0, "qxsso: %s: %s (pair %s)", what,
                      qxsso_reason_text(qxsso_result_reason(result)), pair);
    } else {
        ngx_log_error(NGX_LOG_INFO, r->connection->log, 0, "qxsso: %s: %s", what,
                      qxsso_reason_text(qxsso_result_reason(result)));
    }
}

static ngx_int_t ngx_http_qxsso_check(ngx_http_request_t *r, ngx_http_qxsso_loc_conf_t *lcf,
                                      ngx_http_qxsso_ctx_t *ctx)
{
    ngx_table_elt_t **cookies = r->headers_in.cookies.elts;
    ngx_uint_t count = r->headers_in.cookies.nelts, i;
    /* With no Cookie header the library gets a count of 0 together with valid pointers to an empty
       text and a zero length, rather than NULL arrays. */
    const char *none = "";
    const char **texts = &none;
    size_t *lengths = NULL;
    size_t zero = 0;
    int status;

    if (count) {
        texts = ngx_palloc(r->pool, count * sizeof(char *));
        lengths = ngx_palloc(r->pool, count * sizeof(size_t));
        if (texts == NULL || lengths == NULL) {
            return NGX_ERROR;
        }
        for (i = 0; i < count; ++i) {
            texts[i] = (const char *)cookies[i]->value.data;
            lengths[i] = cookies[i]->value.len;
        }
    } else {
        lengths = &zero;
    }
    /* The old answer is dropped and both fields cleared before the new check. If the check fails,
       the pool's cleanup then has nothing to free twice, and no later pass can take the stale
       answer for a current one. */
    qxsso_result_free(ctx->result);
    ctx->result = NULL;
    ctx->policy = NULL;
    status = qxsso_check(lcf->policy, texts, lengths, count, (long long)ngx_time(), &ctx->result);
    if (status != QXSSO_OK) {
        ngx_log_error(NGX_LOG_ERR, r->connection->log, 0, "qxsso: the check failed: %s",
                      qxsso_status_text(status));
        return NGX_ERROR;
    }
    ctx->policy = lcf->policy;
    return NGX_OK;
}

static ngx_int_t ngx_http_qxsso_access_handler(ngx_http_request_t *r)
{
    ngx_http_qxsso_loc_conf_t *lcf = ngx_http_get_module_loc_conf(r, ngx_http_qxsso_module);
    ngx_http_qxsso_ctx_t *ctx;
    ngx_flag_t fresh = 0;
    int outcome;

    if (lcf->mode == NGX_HTTP_QXSSO_OFF || lcf->policy == NULL) {
        return NGX_DECLINED;
    }
    ctx = ngx_http_qxsso_get_ctx(r, 1);
    if (ctx == NULL) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }
    /* An internal redirect reuses the answer only under the same policy;
     * under other settings it is checked again. */
    if (ctx->policy != lcf->policy || ctx->result == NULL) {
        if (ngx_http_qxsso_check(r, lcf, ctx) != NGX_OK) {
            return NGX_HTTP_INTERNAL_SERVER_ERROR;
        }
        fresh = 1;
    }
    outcome = qxsso_result_outcome(ctx->result);
    /* Logged only when the check really ran, so a reused answer does not repeat the line. This
       comes before the test for "optional", so guests there are logged too. */
    if (outcome != QXSSO_SIGNED_ON && fresh) {
        ngx_http_qxsso_log_refusal(r, ctx->result);
    }
    /* Must come after the check, which reads the same cookie headers. It also runs for a reused
       answer, because an internal redirect may lead from a location that forwards the cookie to
       one that does not. */
    if (outcome == QXSSO_SIGNED_ON && !lcf->forward_cookie &&
        ngx_http_qxsso_drop_cookie(r, lcf) != NGX_OK) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }
    /* "optional" identifies and never refuses: a guest passes with empty
     * variables, and the decision stays with the other access modules. */
    if (lcf->mode == NGX_HTTP_QXSSO_OPTIONAL) {
        return NGX_DECLINED;
    }
    switch (outcome) {
    /* NGX_OK is this module's consent: under "satisfy any" it is enough to grant the request, and
       under "satisfy all" the other access modules still have their say. */
    case QXSSO_SIGNED_ON: return NGX_OK;
    case QXSSO_FORBIDDEN:
        return ngx_http_qxsso_refusal_headers(r) == NGX_ERROR ? NGX_HTTP_INTERNAL_SERVER_ERROR
                                                              : NGX_HTTP_FORBIDDEN;
    default: return ngx_http_qxsso_refuse(r, lcf);
    }
}

static ngx_int_t ngx_http_qxsso_logout_handler(ngx_http_request_t *r)
{
    ngx_http_qxsso_loc_conf_t *lcf = ngx_http_get_module_loc_conf(r, ngx_http_qxsso_module);
    static u_char no_store[] = "no-store";
    ngx_table_elt_t *h;
    ngx_int_t rc;
    u_char *p, *last;
    size_t len;

    if (!(r->method & (NGX_HTTP_GET | NGX_HTTP_HEAD | NGX_HTTP_POST))) {
        return NGX_HTTP_NOT_ALLOWED;
    }
    /* An unread POST body would otherwise stay on a kept-alive connection and be taken for the
       start of the next request. */
    rc = ngx_http_discard_request_body(r);
    if (rc != NGX_OK) {
        return rc;
    }
    /* Counts both optional attributes whether or not they are written, and sizeof adds one spare
       byte for the terminator. An attribute added to the text below has to be added here as well. */
    len = lcf->cookie_name.len +
          sizeof("=; Path=/; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT; HttpOnly; "
                 "SameSite=Lax; Domain=; Secure") +
          lcf->cookie_domain.len;
    p = ngx_pnalloc(r->pool, len);
    if (p == NULL) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }
    /* A cookie is deleted by setting it again already expired. Browsers replace it only when name,
       path and domain all match, so the sign-on cookie must have been set with Path=/ and with the
       domain configured here. */
    last = ngx_sprintf(p,
                       "%V=; Path=/; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT; HttpOnly; "
                       "SameSite=Lax",
                       &lcf->cookie_name);
    if (lcf->cookie_domain.len) {
        last = ngx_sprintf(last, "; Domain=%V", &lcf->cookie_domain);
    }
#if (NGX_HTTP_SSL)
    /* Secure is added only on a TLS connection, since browsers ignore a Secure cookie set over
       plain HTTP, and the sign-on cookie would then stay. */
    if (r->connection->ssl) {
        last = ngx_cpymem(last, "; Secure", 8);
    }
#endif
    if (ngx_http_qxsso_add_header(r, "Set-Cookie", p, last - p, NULL) != NGX_OK ||
        ngx_http_qxsso_add_header(r, "Cache-Control", no_store, sizeof no_store - 1, NULL) !=
            NGX_OK) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }
    if (lcf->logout_url.len) {
        ngx_http_clear_location(r);
        if (ngx_http_qxsso_add_header(r, "Location", lcf->logout_url.data, lcf->logout_url.len,
                                      &h) != NGX_OK) {
            return NGX_HTTP_INTERNAL_SERVER_ERROR;
        }
        r->headers_out.location = h;
        return NGX_HTTP_MOVED_TEMPORARILY;
    }
    /* Without a logout URL the answer is an empty 204; header_only tells nginx that no body
       follows. */
    r->headers_out.status = NGX_HTTP_NO_CONTENT;
    r->headers_out.content_length_n = 0;
    r->header_only = 1;
    return ngx_http_send_header(r);
}

/* Variables */

static ngx_int_t ngx_http_qxsso_set_value(ngx_http_variable_value_t *v, const char *value)
{
    v->valid = 1;
    /* An internal redirect can replace the answer, so nginx is told not to keep the value but to
       ask the handler again. */
    v->no_cacheable = 1;
    v->not_found = 0;
    /* Points into the result without a copy, so it is valid only as long as that result. NULL
       becomes a valid empty text rather than "not found". */
    v->data = (u_char *)(value ? value : "");
    v->len = value ? ngx_strlen(value) : 0;
    return NGX_OK;
}

static const qxsso_result *ngx_http_qxsso_signed_on(ngx_http_request_t *r)
{
    ngx_http_qxsso_ctx_t *ctx = ngx_http_qxsso_get_ctx(r, 0);
    /* The single gate for both variables: a forbidden user, though known to the result, reads as
       empty just like a guest. */
    if (ctx == NULL || ctx->result == NULL ||
        qxsso_result_outcome(ctx->result) != QXSSO_SIGNED_ON) {
        return NULL;
    }
    return ctx->result;
}

static ngx_int_t ngx_http_qxsso_user_variable(ngx_http_request_t *r, ngx_http_variable_value_t *v,
                                              uintptr_t data)
{
    const qxsso_result *result = ngx_http_qxsso_signed_on(r);
    (void)data;
    return ngx_http_qxsso_set_value(v, result ? qxsso_result_user(result) : NULL);
}

/* $qxsso_pair_<name>: the exported pair whose name, lower-cased and with
 * "-" as "_", is <name>. */
static ngx_int_t ngx_http_qxsso_pair_variable(ngx_http_request_t *r, ngx_http_variable_value_t *v,
                                              uintptr_t data)
{
    ngx_str_t *var = (ngx_str_t *)data;
    const qxsso_result *result = ngx_http_qxsso_signed_on(r);
    /* nginx passes the full variable name, prefix included, and has already lower-cased it, so
       only the exported name needs folding below. */
    u_char *want = var->data + ngx_http_qxsso_pair_prefix.len;
    size_t want_len = var->len - ngx_http_qxsso_pair_prefix.len;
    size_t i, j, count;

    if (result == NULL) {
        return ngx_http_qxsso_set_value(v, NULL);
    }
    count = qxsso_result_export_count(result);
    for (i = 0; i < count; ++i) {
        const char *name = qxsso_result_export_name(result, i);
        /* Compares while both names have characters left: an exported "Dept-Code" is read as
           "dept_code" and matches $qxsso_pair_dept_code. */
        for (j = 0; j < want_len && name[j]; ++j) {
            u_char c = ngx_tolower((u_char)name[j]);
            if ((c == '-' ? '_' : c) != want[j]) {
                break;
            }
        }
        /* Both names must end together. For $qxsso_pair_name, an exported "Names" stops at j = 4
           with an "s" left over and is passed by. If two exported names fold to the same text, the
           first one wins. */
        if (j == want_len && name[j] == '\0') {
            return ngx_http_qxsso_set_value(v, qxsso_result_export_value(result, i));
        }
    }
    /* A name that is not exported gives an empty value, not an error, so a misspelt variable shows
       only as an empty text. */
    return ngx_http_qxsso_set_value(v, NULL);
}

static ngx_int_t ngx_http_qxsso_add_variables(ngx_conf_t *cf)
{
    /* Runs before the http block is parsed, so the names exist by the time directives refer to
       them. */
    ngx_http_variable_t *var =
        ngx_http_add_variable(cf, &ngx_http_qxsso_user_name, NGX_HTTP_VAR_NOCACHEABLE);
    if (var == NULL) {
        return NGX_ERROR;
    }
    var->get_handler = ngx_http_qxsso_user_variable;
    /* As a prefix variable it answers for each name that starts with this text, so the pairs need
       not be known here; the handler looks the name up in the result on each read. */
    var = ngx_http_add_variable(cf, &ngx_http_qxsso_pair_prefix,
                                NGX_HTTP_VAR_NOCACHEABLE | NGX_HTTP_VAR_PREFIX);
    if (var == NULL) {
        return NGX_ERROR;
    }
    var->get_handler = ngx_http_qxsso_pair_variable;
    return NGX_OK;
}

static ngx_int_t ngx_http_qxsso_init(ngx_conf_t *cf)
{
    ngx_http_core_main_conf_t *cmcf = ngx_http_conf_get_module_main_conf(cf, ngx_http_core_module);
    ngx_http_handler_pt *h;

    /* Handlers added last run first: this one runs before every other
     * post-read handler, realip's included. */
    h = ngx_array_push(&cmcf->phases[NGX_HTTP_POST_READ_PHASE].handlers);
    if (h == NULL) {
        return NGX_ERROR;
    }
    *h = ngx_http_qxsso_strip_handler;
    /* The check belongs in the access phase because only there does nginx combine the answer with
       those of other modules by the "satisfy" directive, and because the location, and so its
       policy, is settled by then. */
    h = ngx_array_push(&cmcf->phases[NGX_HTTP_ACCESS_PHASE].handlers);
    if (h == NULL) {
        return NGX_ERROR;
    }
    *h = ngx_http_qxsso_access_handler;
    return NGX_OK;
}
