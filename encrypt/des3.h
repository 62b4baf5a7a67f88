/*
 * Triple DES (TDEA, encrypt-decrypt-encrypt) and its streaming modes.
 *
 * Keys are 24 bytes (K1, K2, K3) or 16 bytes (K1, K2, and K3 = K1).  The
 * calling order and the output sizes are those of DES (see des.h):
 *   DES3_SetAlgInfo -> DES3_KeySchedule -> DES3_EncInit / DES3_DecInit
 *   -> DES3_EncUpdate / DES3_DecUpdate -> DES3_EncFinal / DES3_DecFinal.
 * Triple DES streams in MODE_ECB, MODE_CBC, MODE_OFB and MODE_CFB; OFB and
 * CFB use 64-bit feedback, need no padding and end in a partial block.
 */
#ifndef QXSSO_DES3_H
#define QXSSO_DES3_H

#include <stdint.h>

#include "codes.h"
#include "des.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Streaming context of Triple DES; plain record owned by the caller. */
typedef struct {
    uint32_t ModeID;       /* MODE_* */
    uint32_t PadType;      /* PAD_* */
    uint8_t IV[8];         /* initial chaining value */
    uint8_t ChainVar[8];   /* current chaining / feedback value */
    uint8_t Buffer[8];     /* bytes not yet processed */
    uint32_t BufLen;       /* bytes held in Buffer */
    uint32_t RoundKey[96]; /* K1, K2, K3 schedules, written by DES3_KeySchedule */
} DES3_ALG_INFO;

/* Schedules a 16- or 24-byte key into AlgInfo->RoundKey. */
uint32_t DES3_KeySchedule(const uint8_t *UserKey, uint32_t UserKeyLen, DES3_ALG_INFO *AlgInfo);
/* Encrypts the 8 bytes at Data in place under a 96-word round-key area. */
void DES3_Encrypt(const void *CipherKey, uint8_t *Data);
/* Decrypts the 8 bytes at Data in place under a 96-word round-key area. */
void DES3_Decrypt(const void *CipherKey, uint8_t *Data);

/* Stores mode and padding and copies 8 bytes of IV (8 zero bytes if IV is null). */
void DES3_SetAlgInfo(uint32_t ModeID, uint32_t PadType, const uint8_t *IV, DES3_ALG_INFO *AlgInfo);
/* Starts a message to encrypt; always CTR_OK. */
uint32_t DES3_EncInit(DES3_ALG_INFO *AlgInfo);
/* Encrypts PlainTxtLen bytes; CipherTxt needs PlainTxtLen + 7 bytes. */
uint32_t DES3_EncUpdate(DES3_ALG_INFO *AlgInfo, const uint8_t *PlainTxt, uint32_t PlainTxtLen,
                        uint8_t *CipherTxt, uint32_t *CipherTxtLen);
/* Ends the message (padding or last partial block); CipherTxt needs 8 bytes. */
uint32_t DES3_EncFinal(DES3_ALG_INFO *AlgInfo, uint8_t *CipherTxt, uint32_t *CipherTxtLen);
/* Starts a message to decrypt; always CTR_OK. */
uint32_t DES3_DecInit(DES3_ALG_INFO *AlgInfo);
/* Decrypts CipherTxtLen bytes, holding back the last 1..8; PlainTxt needs CipherTxtLen + 7 bytes.
 */
uint32_t DES3_DecUpdate(DES3_ALG_INFO *AlgInfo, const uint8_t *CipherTxt, uint32_t CipherTxtLen,
                        uint8_t *PlainTxt, uint32_t *PlainTxtLen);
/* Decrypts the held last block (stripping padding in ECB/CBC); PlainTxt needs 8 bytes. */
uint32_t DES3_DecFinal(DES3_ALG_INFO *AlgInfo, uint8_t *PlainTxt, uint32_t *PlainTxtLen);

/* Per-mode decryption finalisers, each as DES3_DecFinal in its mode. */
/* ECB: decrypts the held block and strips its padding; PlainTxt needs 8 bytes. */
uint32_t ECB_DecFinal(DES3_ALG_INFO *AlgInfo, uint8_t *PlainTxt, uint32_t *PlainTxtLen);
/* CBC: decrypts and unchains the held block, strips its padding; PlainTxt needs 8 bytes. */
uint32_t CBC_DecFinal(DES3_ALG_INFO *AlgInfo, uint8_t *PlainTxt, uint32_t *PlainTxtLen);
/* OFB: decrypts the held 0..8 bytes, no padding; PlainTxt needs 8 bytes. */
uint32_t OFB_DecFinal(DES3_ALG_INFO *AlgInfo, uint8_t *PlainTxt, uint32_t *PlainTxtLen);
/* CFB: decrypts the held 0..8 bytes, no padding; PlainTxt needs 8 bytes. */
uint32_t CFB_DecFinal(DES3_ALG_INFO *AlgInfo, uint8_t *PlainTxt, uint32_t *PlainTxtLen);

#ifdef __cplusplus
}
#endif

#endif
