/*
 * The public headers as a C99 caller sees them: every header together in one
 * translation unit (each one also alone, in the generated units beside this
 * one), the record layouts the C++ side was built with, and every exported
 * name reached through the headers and resolved by the C linker.
 */
#include "codes.h"
#include "des.h"
#include "des3.h"
#include "main.h"
#include "qxsso.h"
#include "sha1.h"

#include <stddef.h>
#include <stdio.h>

#define QX_CHECK(name, cond) typedef char qx_check_##name[(cond) ? 1 : -1]

QX_CHECK(des_info_size, sizeof(DES_ALG_INFO) == 4 + 4 + 8 + 8 + 8 + 4 + 32 * 4);
QX_CHECK(des_info_key, offsetof(DES_ALG_INFO, RoundKey) == 36);
QX_CHECK(des3_info_size, sizeof(DES3_ALG_INFO) == 36 + 96 * 4);
QX_CHECK(des3_info_key, offsetof(DES3_ALG_INFO, RoundKey) == 36);
QX_CHECK(sha1_info_size, sizeof(SHA1_ALG_INFO) == 5 * 4 + 4 * 4 + 64);
QX_CHECK(error_row_size, sizeof(ERROR_MESSAGE) == 36);
QX_CHECK(error_table, sizeof(ErrorMessage) == 8 * sizeof(ERROR_MESSAGE));
QX_CHECK(help_size, sizeof(Help) == 35);
QX_CHECK(weak_keys, sizeof(des_weak_keys) == 16 * 8);
QX_CHECK(sp_trans, sizeof(des_SPtrans) == 8 * 64 * 4);
QX_CHECK(skb, sizeof(des_skb) == 8 * 64 * 4);

typedef void (*any_function)(void);
#define FN(f) (any_function)(f)

int main(void)
{
    /* Every exported function and table, through the declarations above. */
    const any_function functions[] = {
        FN(GetQXCookieValue),  FN(SetQXCookieKey),   FN(tdesEncryptString),
        FN(tdesDecryptString), FN(desEncryptString), FN(desDecryptString),
        FN(TripleDESString),   FN(DESString),        FN(GetKeyIV),
        FN(GetDESKeyIV),       FN(TripleDESFile),    FN(SHA1File),
        FN(SHA1String),        FN(sha1HashString),   FN(GetHexArray),
        FN(GetHexFromByte),    FN(GetByteFromHex),   FN(Replace1),
        FN(Replace2),          FN(ChangeToCapital),  FN(Error),
        FN(DES3_SetAlgInfo),   FN(DES3_EncInit),     FN(DES3_EncUpdate),
        FN(DES3_EncFinal),     FN(DES3_DecInit),     FN(DES3_DecUpdate),
        FN(DES3_DecFinal),     FN(DES_SetAlgInfo),   FN(DES_EncInit),
        FN(DES_EncUpdate),     FN(DES_EncFinal),     FN(DES_DecInit),
        FN(DES_DecUpdate),     FN(DES_DecFinal),     FN(ECB_DecFinal),
        FN(CBC_DecFinal),      FN(ECB_DecFinal2),    FN(CBC_DecFinal2),
        FN(OFB_DecFinal),      FN(CFB_DecFinal),     FN(DES_KeySchedule),
        FN(DES_Encrypt),       FN(DES_Decrypt),      FN(DES3_KeySchedule),
        FN(DES3_Encrypt),      FN(DES3_Decrypt),     FN(SHA1_Init),
        FN(SHA1_Update),       FN(SHA1_Final),
    };
    const void *const tables[] = {ErrorMessage, Help, des_weak_keys, des_skb, des_SPtrans};
    size_t i;
    int failed = 0;

    for (i = 0; i < sizeof functions / sizeof functions[0]; ++i)
        if (functions[i] == NULL) {
            printf("function %u is not resolved\n", (unsigned)i);
            failed = 1;
        }
    for (i = 0; i < sizeof tables / sizeof tables[0]; ++i)
        if (tables[i] == NULL) {
            printf("table %u is not resolved\n", (unsigned)i);
            failed = 1;
        }
    return failed;
}
