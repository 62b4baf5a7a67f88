/*
 * libqxsso and libcrypto in one process.  Both export SHA1_Init, SHA1_Update
 * and SHA1_Final, with different types.  Built twice: QXSSO_FIRST names
 * libqxsso first on the link line, otherwise libcrypto comes first (and is
 * loaded first).  In either order:
 *   - the program's own plain SHA1_* calls reach the library named first,
 *     whose declarations it was compiled with;
 *   - dlvsym reaches each library's functions by their version node;
 *   - libqxsso's own calls (sha1HashString) reach libqxsso's functions.
 * The two SHA1_Init are told apart by what they leave in the context:
 * libqxsso's leaves Count[2], Count[3] and Buffer alone, libcrypto's clears
 * its whole SHA_CTX.
 */
#define _GNU_SOURCE
/* libcrypto's SHA1_* are deprecated, and this program calls them on purpose. */
#define OPENSSL_SUPPRESS_DEPRECATED
#include <dlfcn.h>
#include <link.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <openssl/evp.h>

#include "main.h"

#ifdef QXSSO_FIRST
#include "sha1.h"
#else
#include <openssl/sha.h>
#endif

/* libqxsso's context, declared here as well: with libcrypto first its
 * sha1.h cannot be included beside <openssl/sha.h>. */
typedef struct {
    uint32_t ChainVar[5];
    uint32_t Count[4];
    uint8_t Buffer[64];
} qx_ctx;

typedef void (*qx_init_fn)(qx_ctx *);
typedef void (*qx_update_fn)(qx_ctx *, const uint8_t *, uint32_t);
typedef void (*qx_final_fn)(qx_ctx *, uint8_t *);

static const char abc[] = "abc";
static const char abc_hex[] = "a9993e364706816aba3e25717850c26c9cd0d89d";
static const char long_msg[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
static const char long_hex[] = "84983e441c3bd26ebaae4aa1f95129e5e54670f1";
static const uint32_t sentinel = 0xA5A5A5A5u;

static int failures;

static void check(int ok, const char *what)
{
    printf("%s: %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok)
        ++failures;
}

static void to_hex(const unsigned char *d, char *out)
{
    int i;
    for (i = 0; i < 20; ++i)
        sprintf(out + 2 * i, "%02x", d[i]);
}

/* ISO C has no conversion from void * to a function pointer; copy the bits. */
static void *versioned(const char *name, const char *version)
{
    void *p = dlvsym(RTLD_DEFAULT, name, version);
    if (p == NULL)
        printf("dlvsym(%s, %s): %s\n", name, version, dlerror());
    return p;
}

static void check_qxsso_by_version(void)
{
    void *pi = versioned("SHA1_Init", "QXSSO_1.0");
    void *pu = versioned("SHA1_Update", "QXSSO_1.0");
    void *pf = versioned("SHA1_Final", "QXSSO_1.0");
    qx_init_fn init;
    qx_update_fn update;
    qx_final_fn final;
    qx_ctx ctx;
    unsigned char d[20];
    char hex[41];

    check(pi != NULL && pu != NULL && pf != NULL, "dlvsym finds SHA1_* at QXSSO_1.0");
    if (pi == NULL || pu == NULL || pf == NULL)
        return;
    memcpy(&init, &pi, sizeof init);
    memcpy(&update, &pu, sizeof update);
    memcpy(&final, &pf, sizeof final);
    check(pi != versioned("SHA1_Init", "OPENSSL_3.0.0"), "the two SHA1_Init are distinct");

    memset(&ctx, 0xA5, sizeof ctx);
    init(&ctx);
    update(&ctx, (const uint8_t *)abc, 3);
    final(&ctx, d);
    to_hex(d, hex);
    check(strcmp(hex, abc_hex) == 0, "libqxsso SHA1 by version: digest of \"abc\"");
    check(ctx.Count[0] == 24 && ctx.Count[1] == 0 && ctx.Count[2] == sentinel &&
              ctx.Count[3] == sentinel,
          "libqxsso SHA1 by version: its own context layout");
}

static void check_libcrypto_evp(void)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    char hex[41];
    int ok = EVP_Digest(long_msg, strlen(long_msg), d, &n, EVP_sha1(), NULL);
    to_hex(d, hex);
    check(ok == 1 && n == 20 && strcmp(hex, long_hex) == 0, "libcrypto EVP_Digest SHA-1");
}

static void check_plain_names(void)
{
    unsigned char d[20];
    char hex[41];
#ifdef QXSSO_FIRST
    SHA1_ALG_INFO ctx;
    memset(&ctx, 0xA5, sizeof ctx);
    SHA1_Init(&ctx);
    check(ctx.Count[2] == sentinel && ctx.Count[3] == sentinel && ctx.Buffer[0] == 0xA5,
          "plain SHA1_Init is libqxsso's");
    SHA1_Update(&ctx, (const uint8_t *)long_msg, (uint32_t)strlen(long_msg));
    SHA1_Final(&ctx, d);
    check(ctx.Count[0] == 448 && ctx.Count[2] == sentinel, "plain SHA1_Update is libqxsso's");
#else
    SHA_CTX ctx;
    memset(&ctx, 0xA5, sizeof ctx);
    SHA1_Init(&ctx);
    check(ctx.data[0] == 0 && ctx.num == 0, "plain SHA1_Init is libcrypto's");
    SHA1_Update(&ctx, long_msg, strlen(long_msg));
    check(ctx.num == strlen(long_msg), "plain SHA1_Update is libcrypto's");
    SHA1_Final(d, &ctx);
#endif
    to_hex(d, hex);
    check(strcmp(hex, long_hex) == 0, "plain SHA1_*: digest of the 448-bit message");
}

static void check_library_internal_calls(void)
{
    char out[41] = {0};
    check(sha1HashString(abc, out) == 0 && strcmp(out, abc_hex) == 0,
          "sha1HashString (libqxsso calling its own SHA1_*)");
}

struct load_order {
    int index, qxsso, crypto;
};

static int note_object(struct dl_phdr_info *info, size_t size, void *data)
{
    struct load_order *o = data;
    (void)size;
    if (strstr(info->dlpi_name, "libqxsso.so") != NULL && o->qxsso < 0)
        o->qxsso = o->index;
    if (strstr(info->dlpi_name, "libcrypto.so") != NULL && o->crypto < 0)
        o->crypto = o->index;
    ++o->index;
    return 0;
}

int main(void)
{
    struct load_order o = {0, -1, -1};
    dl_iterate_phdr(note_object, &o);
    check(o.qxsso >= 0 && o.crypto >= 0, "both libraries are loaded");
#ifdef QXSSO_FIRST
    check(o.qxsso < o.crypto, "libqxsso is loaded before libcrypto");
#else
    check(o.crypto < o.qxsso, "libcrypto is loaded before libqxsso");
#endif

    check_qxsso_by_version();
    check_libcrypto_evp();
    check_plain_names();
    check_library_internal_calls();
    return failures == 0 ? 0 : 1;
}
