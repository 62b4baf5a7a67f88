/*
 * An application of the installed library, in C99: every public header, and
 * one call of each family checked against a known answer or against another
 * family.  Built outside the tree with find_package and with pkg-config.
 * Prints one line per failed check and exits 1 if any failed.
 */
#ifdef QXSSO_PREFIXED_INCLUDES
#include <qxsso/codes.h>
#include <qxsso/des.h>
#include <qxsso/des3.h>
#include <qxsso/main.h>
#include <qxsso/qxsso.h>
#include <qxsso/sha1.h>
#else
#include "codes.h"
#include "des.h"
#include "des3.h"
#include "main.h"
#include "qxsso.h"
#include "sha1.h"
#endif

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Exercises the C interface as an outside program would, passing the result of each call to check.
   A failed check only prints and counts here, so the later checks still run and one run shows
   every failure. The groups of checks share just this counter and the key string, and main turns
   the counter into the exit status. */
static int failures = 0;

static void check(int ok, const char *what)
{
    if (!ok) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

static const char key_string[] = "consumer key string";

/* Cookie lookup: a value made by the text service is found by any case of its key. */
static void cookie_lookup(void)
{
    /* Five characters pad to one 8-byte block: 16 hex digits and the terminator, 17 bytes. */
    char value[16 * (5 / 8 + 1) + 1];
    char cookie[256];
    char out[1016];

    check(tdesEncryptString(key_string, "Alice", value) == CTR_OK, "tdesEncryptString");
    sprintf(cookie, "Sex=00&Name=%s", value);
    /* GetQXCookieValue takes no key argument, so the key has to be set before the lookups. */
    check(SetQXCookieKey(key_string) == 1, "SetQXCookieKey");
    /* A marker that tells a written buffer from one left alone. */
    strcpy(out, "untouched");
    check(GetQXCookieValue(cookie, "name", out) == 1 && strcmp(out, "Alice") == 0,
          "GetQXCookieValue finds Name");
    strcpy(out, "untouched");
    check(GetQXCookieValue(cookie, "Age", out) == 0 && strcmp(out, "untouched") == 0,
          "GetQXCookieValue misses Age");
    SetQXCookieKey(NULL);
}

/* Text services: each wrapper pair gives the text back. */
static void text_services(void)
{
    const char text[] = "Now is the time for all ";
    /* sizeof text is 25 with its terminator, so this is 16 * 4 + 1 = 65 bytes, and plain below
       gets 33. */
    char hex[16 * (sizeof text / 8 + 1) + 1];
    char plain[sizeof hex / 2 + 1];

    /* The text has 24 characters, a whole number of blocks, so padding adds a full block: 32
       bytes, 64 digits. */
    check(desEncryptString(key_string, text, hex) == CTR_OK && strlen(hex) == 64,
          "desEncryptString");
    check(desDecryptString(key_string, hex, plain) == CTR_OK && strcmp(plain, text) == 0,
          "desDecryptString");
    /* Twelve digits are 6 bytes, less than a block. plain still holds the text decrypted above, so
       finding it empty shows that the failing call wrote a terminator. */
    check(tdesDecryptString(key_string, "0123456789ab", plain) == CTR_CIPHER_LEN_ERROR &&
              plain[0] == '\0',
          "tdesDecryptString refuses 6 bytes");
}

static void error_text(void)
{
    char *text = Error(CTR_PAD_CHECK_ERROR, "bad value");
    check(text != NULL && strcmp(text, "ERROR(CTR_PAD_CHECK_ERROR) :::: bad value\n") == 0,
          "Error");
    /* Error returns a heap string that the caller must free. */
    free(text);
}

static void hex(void)
{
    const uint8_t bytes[4] = {0x00, 0x7f, 0x80, 0xff};
    char text[2 * 4 + 1];
    uint8_t back[4] = {0};
    uint32_t n = 0;

    GetHexFromByte(bytes, 4, text);
    check(strcmp(text, "007f80ff") == 0, "GetHexFromByte");
    /* A blank, a plus sign and the escape %2B each part two bytes here, and digits of either case
       are read. */
    GetHexArray("00 7F+80%2Bff", back, &n);
    check(n == 4 && memcmp(back, bytes, 4) == 0, "GetHexArray, separated form");
}

/* DES and Triple DES blocks: the FIPS 81 ECB example, Triple DES with K1 = K2 = K3. */
static void blocks(void)
{
    const uint8_t key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    const uint8_t plain[8] = {'N', 'o', 'w', ' ', 'i', 's', ' ', 't'};
    const uint8_t cipher[8] = {0x3f, 0xa4, 0x0e, 0x8a, 0x98, 0x4d, 0x48, 0x15};
    uint8_t key3[24];
    uint8_t block[8];
    DES_ALG_INFO des;
    DES3_ALG_INFO des3;

    check(DES_KeySchedule(key, 8, &des) == CTR_OK, "DES_KeySchedule");
    memcpy(block, plain, 8);
    DES_Encrypt(des.RoundKey, block);
    check(memcmp(block, cipher, 8) == 0, "DES_Encrypt");
    DES_Decrypt(des.RoundKey, block);
    check(memcmp(block, plain, 8) == 0, "DES_Decrypt");

    memcpy(key3, key, 8);
    memcpy(key3 + 8, key, 8);
    memcpy(key3 + 16, key, 8);
    /* Triple DES encrypts, decrypts and encrypts again; with three equal keys two of the steps
       cancel, so the single DES answer must come out. */
    check(DES3_KeySchedule(key3, 24, &des3) == CTR_OK, "DES3_KeySchedule");
    memcpy(block, plain, 8);
    DES3_Encrypt(des3.RoundKey, block);
    check(memcmp(block, cipher, 8) == 0, "DES3_Encrypt");
    DES3_Decrypt(des3.RoundKey, block);
    check(memcmp(block, plain, 8) == 0, "DES3_Decrypt");
}

/* Streaming: Triple DES CBC/PKCS in pieces equals the text service, and decrypts back. */
static void streaming(void)
{
    const char text[] = "Now is the time for all good men";
    const uint32_t len = (uint32_t)strlen(text);
    uint8_t key[24], iv[24];
    uint32_t key_len, iv_len, n, total = 0, back_len = 0;
    uint8_t cipher[64], back[64];
    char hex[2 * sizeof cipher + 1], expected[2 * sizeof cipher + 1];
    DES3_ALG_INFO info;

    /* The comparison with tdesEncryptString below holds only if that service derives the same key
       and IV from the string. */
    GetKeyIV(key_string, key, &key_len, iv, &iv_len);
    DES3_SetAlgInfo(MODE_CBC, PAD_PKCS, iv, &info);
    check(DES3_KeySchedule(key, key_len, &info) == CTR_OK, "DES3_KeySchedule of the key string");
    check(DES3_EncInit(&info) == CTR_OK, "DES3_EncInit");
    /* Five bytes do not fill a block, so info must carry them into the next call. n is the output
       of one call only, hence the running total. */
    check(DES3_EncUpdate(&info, (const uint8_t *)text, 5, cipher, &n) == CTR_OK,
          "DES3_EncUpdate 1");
    total += n;
    check(DES3_EncUpdate(&info, (const uint8_t *)text + 5, len - 5, cipher + total, &n) == CTR_OK,
          "DES3_EncUpdate 2");
    total += n;
    check(DES3_EncFinal(&info, cipher + total, &n) == CTR_OK, "DES3_EncFinal");
    total += n;
    /* 32 characters fill four blocks, and the padding adds a fifth: 40 bytes. */
    check(total == 40, "Triple DES CBC/PKCS length");
    GetHexFromByte(cipher, total, hex);
    check(tdesEncryptString(key_string, text, expected) == CTR_OK && strcmp(hex, expected) == 0,
          "streaming equals tdesEncryptString");

    /* The same info is started again for decryption, with no new key schedule. */
    check(DES3_DecInit(&info) == CTR_OK, "DES3_DecInit");
    check(DES3_DecUpdate(&info, cipher, total, back, &n) == CTR_OK, "DES3_DecUpdate");
    back_len += n;
    check(DES3_DecFinal(&info, back + back_len, &n) == CTR_OK, "DES3_DecFinal");
    back_len += n;
    check(back_len == len && memcmp(back, text, len) == 0, "Triple DES CBC/PKCS decrypts back");
}

static void sha1(void)
{
    const char *abc_digest = "a9993e364706816aba3e25717850c26c9cd0d89d"; /* FIPS 180-1 */
    char text[41];
    uint8_t digest[20];
    SHA1_ALG_INFO info;

    check(sha1HashString("abc", text) == CTR_OK && strcmp(text, abc_digest) == 0, "sha1HashString");
    SHA1_Init(&info);
    /* Where the input is split must not change the digest. */
    SHA1_Update(&info, (const uint8_t *)"a", 1);
    SHA1_Update(&info, (const uint8_t *)"bc", 2);
    SHA1_Final(&info, digest);
    GetHexFromByte(digest, 20, text);
    check(strcmp(text, abc_digest) == 0, "SHA1_Update in pieces");
}

int main(void)
{
    cookie_lookup();
    text_services();
    error_text();
    hex();
    blocks();
    streaming();
    sha1();
    if (failures != 0)
        return 1;
    printf("qxsso C consumer: all checks passed\n");
    return 0;
}
