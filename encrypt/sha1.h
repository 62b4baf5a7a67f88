/*
 * SHA-1 (FIPS 180-1), streaming over a caller-owned SHA1_ALG_INFO:
 *   SHA1_Init -> SHA1_Update (any number of times) -> SHA1_Final (once).
 * Message bytes may lie at any address.  The digest is 20 bytes, H0..H4
 * each most significant byte first.  Nothing can fail.
 *
 * libcrypto exports functions of the same names with other types; this
 * library's symbols carry their own version node, so each caller reaches the
 * library it was linked against.
 */
#ifndef QXSSO_SHA1_H
#define QXSSO_SHA1_H

#include <stdint.h>

#include "codes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t ChainVar[5]; /* running hash value H0..H4 */
    uint32_t Count[4];    /* [0] low, [1] high 32 bits of the bit count; [2], [3] unused */
    uint8_t Buffer[64];   /* the incomplete block */
} SHA1_ALG_INFO;

/* Sets up AlgInfo for a new message. */
void SHA1_Init(SHA1_ALG_INFO *AlgInfo);
/* Hashes the next MessageLen bytes of the message. */
void SHA1_Update(SHA1_ALG_INFO *AlgInfo, const uint8_t *Message, uint32_t MessageLen);
/* Pads the message and writes the digest; Digest needs 20 bytes. */
void SHA1_Final(SHA1_ALG_INFO *AlgInfo, uint8_t *Digest);

#ifdef __cplusplus
}
#endif

#endif
