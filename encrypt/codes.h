/*
 * Result codes of every family: the block ciphers, the streaming modes and
 * SHA-1 below, the text, file and digest services (main.h) above.
 *
 * Every function that can fail returns one of these as an unsigned 32-bit
 * value: 0 (CTR_OK) is success, the 0x1000 series comes from the cipher
 * engine, the 0x2000 series from the services.
 */
#ifndef QXSSO_CODES_H
#define QXSSO_CODES_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
    CTR_OK = 0x0000,
    CTR_FATAL_ERROR = 0x1001,        /* unknown mode or padding, overlapping buffers, bad context */
    CTR_INVALID_USERKEYLEN = 0x1002, /* DES key not 8 bytes, Triple DES key not 16 or 24 */
    CTR_PAD_CHECK_ERROR = 0x1003,    /* invalid padding in the last decrypted block */
    CTR_DATA_LEN_ERROR = 0x1004,     /* PAD_NONE and the plain text is not whole blocks */
    CTR_CIPHER_LEN_ERROR = 0x1005,   /* ECB/CBC ciphertext is not whole blocks */
    CTR_WEAK_KEY_ERROR = 0x1006,     /* a DES key is weak or semi-weak */
    CTR_USAGE_ERROR = 0x2001,        /* for callers only */
    CTR_KEYFILE_ERROR = 0x2002,      /* for callers only */
    CTR_FILE_OPEN_ERROR = 0x2003,    /* a file cannot be opened, or input and output are one file */
    CTR_FILE_IO_ERROR = 0x2004       /* a read, write or close of a file failed */
};

#ifdef __cplusplus
}
#endif

#endif
