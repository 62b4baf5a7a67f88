// Triple DES streaming: ECB, CBC, OFB and CFB over DES3_Encrypt/DES3_Decrypt,
// and the whole-message CBC/PKCS functions of the cookie lookup.
#include "des3.h"
#include "internal/cbc_pkcs.h"
#include "internal/modes.h"

namespace m = qxsso::detail;

// Works straight from a 96-word schedule and an IV, so the caller needs no DES3_ALG_INFO and none
// of the init, update and final calls.
std::uint32_t m::des3_cbc_pkcs_decrypt(const std::uint32_t *rk, const std::uint8_t *iv,
                                       const std::uint8_t *in, std::size_t n, std::uint8_t *out,
                                       std::size_t *plain_len) noexcept
{
    return cbc_pkcs_decrypt_message<des3_cipher>(rk, iv, in, n, out, plain_len);
}

// Returns nothing, so there is no failure to handle. PKCS padding adds 1 to 8 bytes even to whole
// blocks, so out needs room beyond n: 13 bytes give 16, and 16 give 24.
void m::des3_cbc_pkcs_encrypt(const std::uint32_t *rk, const std::uint8_t *iv,
                              const std::uint8_t *in, std::size_t n, std::uint8_t *out,
                              std::size_t *out_len) noexcept
{
    cbc_pkcs_encrypt_message<des3_cipher>(rk, iv, in, n, out, out_len);
}

extern "C" {

void DES3_SetAlgInfo(uint32_t ModeID, uint32_t PadType, const uint8_t *IV, DES3_ALG_INFO *AlgInfo)
{
    m::set_alg_info(ModeID, PadType, IV, AlgInfo);
}

// Both directions start alike: the context has no field for the direction, which the update and
// final calls fix by their template argument. A message must therefore stay with Enc or Dec calls
// to its end.
uint32_t DES3_EncInit(DES3_ALG_INFO *AlgInfo) { return m::init(AlgInfo); }

uint32_t DES3_DecInit(DES3_ALG_INFO *AlgInfo) { return m::init(AlgInfo); }

// Output can exceed the input of one call, because up to 7 bytes may be waiting in Buffer: 7 held
// and 9 new bytes make two blocks, 16 bytes.
uint32_t DES3_EncUpdate(DES3_ALG_INFO *AlgInfo, const uint8_t *PlainTxt, uint32_t PlainTxtLen,
                        uint8_t *CipherTxt, uint32_t *CipherTxtLen)
{
    return m::mode_update<false>(AlgInfo, PlainTxt, PlainTxtLen, CipherTxt, CipherTxtLen);
}

uint32_t DES3_EncFinal(DES3_ALG_INFO *AlgInfo, uint8_t *CipherTxt, uint32_t *CipherTxtLen)
{
    return m::mode_final<false>(AlgInfo, CipherTxt, CipherTxtLen);
}

// The last block may carry padding, so it waits for the final call: 16 bytes in a first ECB or CBC
// call give 8 out and leave 8 held.
uint32_t DES3_DecUpdate(DES3_ALG_INFO *AlgInfo, const uint8_t *CipherTxt, uint32_t CipherTxtLen,
                        uint8_t *PlainTxt, uint32_t *PlainTxtLen)
{
    return m::mode_update<true>(AlgInfo, CipherTxt, CipherTxtLen, PlainTxt, PlainTxtLen);
}

uint32_t DES3_DecFinal(DES3_ALG_INFO *AlgInfo, uint8_t *PlainTxt, uint32_t *PlainTxtLen)
{
    return m::mode_final<true>(AlgInfo, PlainTxt, PlainTxtLen);
}

uint32_t ECB_DecFinal(DES3_ALG_INFO *AlgInfo, uint8_t *PlainTxt, uint32_t *PlainTxtLen)
{
    return m::padded_dec_final<m::ecb_decrypt<m::des3_cipher>>(AlgInfo, PlainTxt, PlainTxtLen);
}

uint32_t CBC_DecFinal(DES3_ALG_INFO *AlgInfo, uint8_t *PlainTxt, uint32_t *PlainTxtLen)
{
    return m::padded_dec_final<m::cbc_decrypt<m::des3_cipher>>(AlgInfo, PlainTxt, PlainTxtLen);
}

// Shares its finaliser with CFB: neither mode has padding to strip.
uint32_t OFB_DecFinal(DES3_ALG_INFO *AlgInfo, uint8_t *PlainTxt, uint32_t *PlainTxtLen)
{
    return m::stream_final<true>(AlgInfo, PlainTxt, PlainTxtLen);
}

uint32_t CFB_DecFinal(DES3_ALG_INFO *AlgInfo, uint8_t *PlainTxt, uint32_t *PlainTxtLen)
{
    return m::stream_final<true>(AlgInfo, PlainTxt, PlainTxtLen);
}

} // extern "C"
