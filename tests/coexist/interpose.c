/*
 * The program defines SHA1_Init, SHA1_Update and SHA1_Final itself and
 * exports them, so they come first in every lookup (as an LD_PRELOAD library
 * or libcrypto loaded earlier would).  libqxsso's own calls must still reach
 * libqxsso's functions: these stand-ins only count and leave the digest zero.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "main.h"
#include "sha1.h"

static int stand_in_calls;

void SHA1_Init(SHA1_ALG_INFO *AlgInfo)
{
    memset(AlgInfo, 0, sizeof *AlgInfo);
    ++stand_in_calls;
}

void SHA1_Update(SHA1_ALG_INFO *AlgInfo, const uint8_t *Message, uint32_t MessageLen)
{
    (void)AlgInfo;
    (void)Message;
    (void)MessageLen;
    ++stand_in_calls;
}

void SHA1_Final(SHA1_ALG_INFO *AlgInfo, uint8_t *Digest)
{
    (void)AlgInfo;
    memset(Digest, 0, 20);
    ++stand_in_calls;
}

int main(void)
{
    char out[41] = {0};
    const uint32_t rc = sha1HashString("abc", out);
    const int ok = rc == 0 && strcmp(out, "a9993e364706816aba3e25717850c26c9cd0d89d") == 0 &&
                   stand_in_calls == 0;
    printf("%s: sha1HashString gives \"%s\", program's SHA1_* called %d times\n",
           ok ? "ok" : "FAIL", out, stand_in_calls);
    return ok ? 0 : 1;
}
