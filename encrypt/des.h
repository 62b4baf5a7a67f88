/*
 * DES: key schedule, single-block transform and the DES streaming modes.
 *
 * Block ciphers take a round-key area (32 words for DES) and transform one
 * 8-byte block in place; the block may lie at any address.  Streaming runs in
 * one fixed order on a caller-owned DES_ALG_INFO:
 *   DES_SetAlgInfo -> DES_KeySchedule -> DES_EncInit / DES_DecInit
 *   -> DES_EncUpdate / DES_DecUpdate (any number of times)
 *   -> DES_EncFinal / DES_DecFinal (once).
 * DES streams in MODE_ECB and MODE_CBC only.  No function is told an output
 * buffer's size: an update writes at most its input length plus 7 bytes, a
 * final at most 8.  Every function that can fail returns a CTR_* result code
 * (codes.h); 0 is success.
 */
#ifndef QXSSO_DES_H
#define QXSSO_DES_H

#include <stdint.h>

#include "codes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Modes of operation (ModeID). */
enum {
    MODE_ECB = 1,
    MODE_CBC = 2,
    MODE_OFB = 3, /* Triple DES only */
    MODE_CFB = 4  /* Triple DES only */
};

/* Padding types (PadType). */
enum {
    PAD_NONE = 1, /* ECB/CBC messages must be whole 8-byte blocks */
    PAD_PKCS = 2  /* PKCS #5: 1 to 8 bytes, each holding the count */
};

/* Streaming context of DES; plain record owned by the caller. */
typedef struct {
    uint32_t ModeID;       /* MODE_* */
    uint32_t PadType;      /* PAD_* */
    uint8_t IV[8];         /* initial chaining value */
    uint8_t ChainVar[8];   /* current chaining value */
    uint8_t Buffer[8];     /* bytes not yet processed */
    uint32_t BufLen;       /* bytes held in Buffer */
    uint32_t RoundKey[32]; /* scheduled key, written by DES_KeySchedule */
} DES_ALG_INFO;

/* The 4 weak and 12 semi-weak DES keys (odd parity), refused by the schedule. */
extern const uint8_t des_weak_keys[16][8];
/* S-boxes merged with P, one row of 64 words per S-box. */
extern const uint32_t des_SPtrans[8][64];
/* PC-2 split by 6-bit pieces of the key halves C (rows 0-3) and D (4-7). */
extern const uint32_t des_skb[8][64];

/* Schedules an 8-byte key into AlgInfo->RoundKey; on failure nothing is written. */
uint32_t DES_KeySchedule(const uint8_t *UserKey, uint32_t UserKeyLen, DES_ALG_INFO *AlgInfo);
/* Encrypts the 8 bytes at Data in place under a 32-word round-key area. */
void DES_Encrypt(const void *CipherKey, uint8_t *Data);
/* Decrypts the 8 bytes at Data in place under a 32-word round-key area. */
void DES_Decrypt(const void *CipherKey, uint8_t *Data);

/* Stores mode and padding and copies 8 bytes of IV (8 zero bytes if IV is null). */
void DES_SetAlgInfo(uint32_t ModeID, uint32_t PadType, const uint8_t *IV, DES_ALG_INFO *AlgInfo);
/* Starts a message to encrypt; always CTR_OK. */
uint32_t DES_EncInit(DES_ALG_INFO *AlgInfo);
/* Encrypts PlainTxtLen bytes; CipherTxt needs PlainTxtLen + 7 bytes. */
uint32_t DES_EncUpdate(DES_ALG_INFO *AlgInfo, const uint8_t *PlainTxt, uint32_t PlainTxtLen,
                       uint8_t *CipherTxt, uint32_t *CipherTxtLen);
/* Ends the message (padding); CipherTxt needs 8 bytes. */
uint32_t DES_EncFinal(DES_ALG_INFO *AlgInfo, uint8_t *CipherTxt, uint32_t *CipherTxtLen);
/* Starts a message to decrypt; always CTR_OK. */
uint32_t DES_DecInit(DES_ALG_INFO *AlgInfo);
/* Decrypts CipherTxtLen bytes, holding back the last 1..8; PlainTxt needs CipherTxtLen + 7 bytes.
 */
uint32_t DES_DecUpdate(DES_ALG_INFO *AlgInfo, const uint8_t *CipherTxt, uint32_t CipherTxtLen,
                       uint8_t *PlainTxt, uint32_t *PlainTxtLen);
/* Decrypts the held last block and strips its padding; PlainTxt needs 8 bytes. */
uint32_t DES_DecFinal(DES_ALG_INFO *AlgInfo, uint8_t *PlainTxt, uint32_t *PlainTxtLen);

/* ECB decryption finaliser of DES, as DES_DecFinal in MODE_ECB; PlainTxt needs 8 bytes. */
uint32_t ECB_DecFinal2(DES_ALG_INFO *AlgInfo, uint8_t *PlainTxt, uint32_t *PlainTxtLen);
/* CBC decryption finaliser of DES, as DES_DecFinal in MODE_CBC; PlainTxt needs 8 bytes. */
uint32_t CBC_DecFinal2(DES_ALG_INFO *AlgInfo, uint8_t *PlainTxt, uint32_t *PlainTxtLen);

#ifdef __cplusplus
}
#endif

#endif
