// Triple DES streaming: ECB, CBC, OFB and CFB over DES3_Encrypt/DES3_Decrypt.
#include "des3.h"
#include "internal/des_core.h"
#include "internal/modes.h"

namespace {

struct TripleDes {
    using Context = DES3_ALG_INFO;
    static constexpr bool feedback_modes = true;
    static void encrypt(const Context &ctx, std::uint8_t *block) noexcept
    {
        DES3_Encrypt(ctx.RoundKey, block);
    }
    static void decrypt(const Context &ctx, std::uint8_t *block) noexcept
    {
        DES3_Decrypt(ctx.RoundKey, block);
    }
    static void encrypt_blocks(const Context &ctx, const std::uint8_t *in, std::uint8_t *out,
                               std::size_t n) noexcept
    {
        qxsso::detail::des3_encrypt_blocks(ctx.RoundKey, in, out, n);
    }
    static void decrypt_blocks(const Context &ctx, const std::uint8_t *in, std::uint8_t *out,
                               std::size_t n) noexcept
    {
        qxsso::detail::des3_decrypt_blocks(ctx.RoundKey, in, out, n);
    }
};

namespace m = qxsso::detail;

} // namespace

extern "C" {

void DES3_SetAlgInfo(uint32_t ModeID, uint32_t PadType, const uint8_t *IV, DES3_ALG_INFO *AlgInfo)
{
    m::set_alg_info(ModeID, PadType, IV, AlgInfo);
}

uint32_t DES3_EncInit(DES3_ALG_INFO *AlgInfo) { return m::init(AlgInfo); }

uint32_t DES3_DecInit(DES3_ALG_INFO *AlgInfo) { return m::init(AlgInfo); }

uint32_t DES3_EncUpdate(DES3_ALG_INFO *AlgInfo, const uint8_t *PlainTxt, uint32_t PlainTxtLen,
                        uint8_t *CipherTxt, uint32_t *CipherTxtLen)
{
    return m::enc_update<TripleDes>(AlgInfo, PlainTxt, PlainTxtLen, CipherTxt, CipherTxtLen);
}

uint32_t DES3_EncFinal(DES3_ALG_INFO *AlgInfo, uint8_t *CipherTxt, uint32_t *CipherTxtLen)
{
    return m::enc_final<TripleDes>(AlgInfo, CipherTxt, CipherTxtLen);
}

uint32_t DES3_DecUpdate(DES3_ALG_INFO *AlgInfo, const uint8_t *CipherTxt, uint32_t CipherTxtLen,
                        uint8_t *PlainTxt, uint32_t *PlainTxtLen)
{
    return m::dec_update<TripleDes>(AlgInfo, CipherTxt, CipherTxtLen, PlainTxt, PlainTxtLen);
}

uint32_t DES3_DecFinal(DES3_ALG_INFO *AlgInfo, uint8_t *PlainTxt, uint32_t *PlainTxtLen)
{
    return m::dec_final<TripleDes>(AlgInfo, PlainTxt, PlainTxtLen);
}

uint32_t ECB_DecFinal(DES3_ALG_INFO *AlgInfo, uint8_t *PlainTxt, uint32_t *PlainTxtLen)
{
    return m::padded_dec_final<m::EcbDecrypt<TripleDes>>(AlgInfo, PlainTxt, PlainTxtLen);
}

uint32_t CBC_DecFinal(DES3_ALG_INFO *AlgInfo, uint8_t *PlainTxt, uint32_t *PlainTxtLen)
{
    return m::padded_dec_final<m::CbcDecrypt<TripleDes>>(AlgInfo, PlainTxt, PlainTxtLen);
}

uint32_t OFB_DecFinal(DES3_ALG_INFO *AlgInfo, uint8_t *PlainTxt, uint32_t *PlainTxtLen)
{
    return m::stream_final<TripleDes>(AlgInfo, PlainTxt, PlainTxtLen);
}

uint32_t CFB_DecFinal(DES3_ALG_INFO *AlgInfo, uint8_t *PlainTxt, uint32_t *PlainTxtLen)
{
    return m::stream_final<TripleDes>(AlgInfo, PlainTxt, PlainTxtLen);
}

} // extern "C"
