/*
 * The static library beside libcrypto in one program: the program's plain
 * SHA1_* calls reach libqxsso's (whose sha1.h it includes), while libcrypto's
 * own digests still run on libcrypto's SHA1_*: the archive's names must not
 * be exported from the program, where libcrypto's internal calls would find
 * them first.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <openssl/evp.h>

#include "sha1.h"

static const char long_msg[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
static const char long_hex[] = "84983e441c3bd26ebaae4aa1f95129e5e54670f1";

static void to_hex(const unsigned char *d, char *out)
{
    int i;
    for (i = 0; i < 20; ++i)
        snprintf(out + 2 * i, 3, "%02x", d[i]);
}

int main(void)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    char hex[41];
    SHA1_ALG_INFO ctx;
    int failures = 0;

    SHA1_Init(&ctx);
    SHA1_Update(&ctx, (const uint8_t *)long_msg, (uint32_t)strlen(long_msg));
    SHA1_Final(&ctx, d);
    to_hex(d, hex);
    if (strcmp(hex, long_hex) != 0) {
        printf("FAIL: libqxsso's SHA1_* give %s\n", hex);
        ++failures;
    }
    if (EVP_Digest(long_msg, strlen(long_msg), d, &n, EVP_sha1(), NULL) != 1 || n != 20) {
        printf("FAIL: EVP_Digest failed\n");
        ++failures;
    } else {
        to_hex(d, hex);
        if (strcmp(hex, long_hex) != 0) {
            printf("FAIL: libcrypto's EVP SHA-1 gives %s\n", hex);
            ++failures;
        }
    }
    if (failures == 0)
        printf("ok: both libraries' SHA-1 in one statically linked program\n");
    return failures == 0 ? 0 : 1;
}
