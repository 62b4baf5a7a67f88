// DES streaming: ECB and CBC over DES_Encrypt/DES_Decrypt.  OFB and CFB are
// offered by Triple DES only.
#include "des.h"
#include "internal/modes.h"

namespace m = qxsso::detail;

extern "C" {

void DES_SetAlgInfo(uint32_t ModeID, uint32_t PadType, const uint8_t *IV, DES_ALG_INFO *AlgInfo)
{
    m::set_alg_info(ModeID, PadType, IV, AlgInfo);
}

uint32_t DES_EncInit(DES_ALG_INFO *AlgInfo) { return m::init(AlgInfo); }

uint32_t DES_DecInit(DES_ALG_INFO *AlgInfo) { return m::init(AlgInfo); }

uint32_t DES_EncUpdate(DES_ALG_INFO *AlgInfo, const uint8_t *PlainTxt, uint32_t PlainTxtLen,
                       uint8_t *CipherTxt, uint32_t *CipherTxtLen)
{
    return m::mode_update<false>(AlgInfo, PlainTxt, PlainTxtLen, CipherTxt, CipherTxtLen);
}

// With PAD_PKCS, 3 leftover bytes are followed by five bytes of value 5, and no leftover gives a
// whole block of eights, so a padded message always ends with 8 bytes from here.
uint32_t DES_EncFinal(DES_ALG_INFO *AlgInfo, uint8_t *CipherTxt, uint32_t *CipherTxtLen)
{
    return m::mode_final<false>(AlgInfo, CipherTxt, CipherTxtLen);
}

uint32_t DES_DecUpdate(DES_ALG_INFO *AlgInfo, const uint8_t *CipherTxt, uint32_t CipherTxtLen,
                       uint8_t *PlainTxt, uint32_t *PlainTxtLen)
{
    return m::mode_update<true>(AlgInfo, CipherTxt, CipherTxtLen, PlainTxt, PlainTxtLen);
}

// For a 13-byte PKCS message the updates release 8 bytes and hold a block ending in three bytes of
// value 3; stripping those leaves 5 to write.
uint32_t DES_DecFinal(DES_ALG_INFO *AlgInfo, uint8_t *PlainTxt, uint32_t *PlainTxtLen)
{
    return m::mode_final<true>(AlgInfo, PlainTxt, PlainTxtLen);
}

// The 2 keeps this symbol apart from the ECB_DecFinal of Triple DES: extern "C" functions cannot
// be overloaded on the context type.
uint32_t ECB_DecFinal2(DES_ALG_INFO *AlgInfo, uint8_t *PlainTxt, uint32_t *PlainTxtLen)
{
    return m::padded_dec_final<m::ecb_decrypt<m::des_cipher>>(AlgInfo, PlainTxt, PlainTxtLen);
}

uint32_t CBC_DecFinal2(DES_ALG_INFO *AlgInfo, uint8_t *PlainTxt, uint32_t *PlainTxtLen)
{
    return m::padded_dec_final<m::cbc_decrypt<m::des_cipher>>(AlgInfo, PlainTxt, PlainTxtLen);
}

} // extern "C"
