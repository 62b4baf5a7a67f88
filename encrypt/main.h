/*
 * Result codes, error text and the text, file and digest services.
 *
 * Every function that can fail returns a CTR_* code (codes.h).  Key strings
 * are zero-terminated texts whose first 24 (Triple DES) or 8 (DES)
 * characters, filled out with spaces, are both the key and the IV.  Ciphertexts and digests are
 * written as lowercase hex text and read back contiguous or with one blank, "+" or "%2B" between
 * digit pairs.
 *
 * No function is told the size of an output buffer; each line below says how
 * large the caller must make it.  Blocks returned by Error, Replace1 and
 * Replace2 belong to the caller, who releases them with free().
 */
#ifndef QXSSO_MAIN_H
#define QXSSO_MAIN_H

#include <stdint.h>

#include "codes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One row of the error text table. */
typedef struct {
    uint32_t ErrorCode;  /* 0 ends the table */
    uint8_t Message[32]; /* the code's name, zero-filled */
} ERROR_MESSAGE;

/* Names of the codes that have one, ended by a row with ErrorCode 0. */
extern const ERROR_MESSAGE ErrorMessage[8];
/* "Usage : -[E/D] key infile outfile\n" */
extern const char Help[35];

/* Error text "ERROR(name) :::: Message\n" (plus usage for CTR_USAGE_ERROR) in a
 * new 1024-byte block the caller frees; null if memory cannot be had. */
char *Error(uint32_t ErrorCode, const char *Message);

/* Writes isize bytes as lowercase hex; sReturn needs 2 * isize + 1 bytes. */
void GetHexFromByte(const uint8_t *bBytes, uint32_t isize, char *sReturn);
/* Reads hex text (either form) into bytes; bReturn needs strlen(sOrg) / 2 bytes. */
void GetHexArray(const char *sOrg, uint8_t *bReturn, uint32_t *nTargetLen);
/* Low 8 bits of the hex number at the start of sHex (0 if there is none). */
uint8_t GetByteFromHex(const char *sHex);
/* New copy of sOrg with every cFind replaced by cReplace; the caller frees it. */
char *Replace1(const char *sOrg, char cFind, char cReplace);
/* New copy of sOrg with every sFind replaced by sReplace; the caller frees it. */
char *Replace2(const char *sOrg, const char *sFind, const char *sReplace);
/* Upper-cases a text that begins with '-', in place. */
void ChangeToCapital(char *String);

/* Triple DES key and IV from a key string; Key and IV need 24 bytes each. */
void GetKeyIV(const char *sKeyString, uint8_t *Key, uint32_t *KeyLen, uint8_t *IV, uint32_t *IVLen);
/* DES key and IV from a key string; Key and IV need 8 bytes each. */
void GetDESKeyIV(const char *sKeyString, uint8_t *Key, uint32_t *KeyLen, uint8_t *IV,
                 uint32_t *IVLen);

/* Triple DES of a text.  EncType 0 encrypts: sReturn needs 2 * N + 1 bytes
 * (N the ciphertext length, at most strlen(sValue) + 8).  Any other EncType
 * decrypts hex text: sReturn must be zero-filled and hold strlen(sValue) / 2 + 1 bytes. */
uint32_t TripleDESString(uint32_t EncType, uint32_t ModeType, uint32_t PadType,
                         const char *sKeyString, const char *sValue, char *sReturn);
/* DES of a text (MODE_ECB and MODE_CBC only); buffers as for TripleDESString. */
uint32_t DESString(uint32_t EncType, uint32_t ModeType, uint32_t PadType, const char *sKeyString,
                   const char *sValue, char *sReturn);

/* Triple DES CBC/PKCS to hex; sReturn needs 16 * (strlen(sValue) / 8 + 1) + 1 bytes. */
uint32_t tdesEncryptString(const char *sKey, const char *sValue, char *sReturn);
/* Triple DES CBC/PKCS from hex; sReturn needs strlen(sValue) / 2 + 1 bytes. */
uint32_t tdesDecryptString(const char *sKey, const char *sValue, char *sReturn);
/* DES CBC/PKCS to hex; sReturn needs 16 * (strlen(sValue) / 8 + 1) + 1 bytes. */
uint32_t desEncryptString(const char *sKey, const char *sValue, char *sReturn);
/* DES CBC/PKCS from hex; sReturn needs strlen(sValue) / 2 + 1 bytes. */
uint32_t desDecryptString(const char *sKey, const char *sValue, char *sReturn);

/* Triple DES of a whole file into another file, any mode and padding. */
uint32_t TripleDESFile(uint32_t EncType, uint32_t ModeType, uint32_t PadType,
                       const char *sKeyString, const char *infile, const char *outfile);
/* Writes the 20-byte SHA-1 digest of infile into outfile. */
uint32_t SHA1File(const char *infile, const char *outfile);
/* SHA-1 of a text as 40 hex digits; sReturn needs 41 bytes.  Always CTR_OK. */
uint32_t SHA1String(const char *sValue, char *sReturn);
/* One-call form of SHA1String; sReturn needs 41 bytes. */
uint32_t sha1HashString(const char *sValue, char *sReturn);

#ifdef __cplusplus
}
#endif

#endif
