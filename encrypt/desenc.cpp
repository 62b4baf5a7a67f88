// DES streaming: ECB and CBC over DES_Encrypt/DES_Decrypt.  OFB and CFB are
// offered by Triple DES only.
#include "des.h"
#include "internal/des_core.h"
#include "internal/modes.h"

namespace {

struct SingleDes {
    using Context = DES_ALG_INFO;
    static constexpr bool feedback_modes = false;
    static void encrypt(const Context &ctx, std::uint8_t *block) noexcept
    {
        DES_Encrypt(ctx.RoundKey, block);
    }
    static void decrypt(const Context &ctx, std::uint8_t *block) noexcept
    {
        DES_Decrypt(ctx.RoundKey, block);
    }
    static void encrypt_blocks(const Context &ctx, const std::uint8_t *in, std::uint8_t *out,
                               std::size_t n) noexcept
    {
        qxsso::detail::des_encrypt_blocks(ctx.RoundKey, in, out, n);
    }
    static void decrypt_blocks(const Context &ctx, const std::uint8_t *in, std::uint8_t *out,
                               std::size_t n) noexcept
    {
        qxsso::detail::des_decrypt_blocks(ctx.RoundKey, in, out, n);
    }
};

namespace m = qxsso::detail;

} // namespace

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
    return m::enc_update<SingleDes>(AlgInfo, PlainTxt, PlainTxtLen, CipherTxt, CipherTxtLen);
}

uint32_t DES_EncFinal(DES_ALG_INFO *AlgInfo, uint8_t *CipherTxt, uint32_t *CipherTxtLen)
{
    return m::enc_final<SingleDes>(AlgInfo, CipherTxt, CipherTxtLen);
}

uint32_t DES_DecUpdate(DES_ALG_INFO *AlgInfo, const uint8_t *CipherTxt, uint32_t CipherTxtLen,
                       uint8_t *PlainTxt, uint32_t *PlainTxtLen)
{
    return m::dec_update<SingleDes>(AlgInfo, CipherTxt, CipherTxtLen, PlainTxt, PlainTxtLen);
}

uint32_t DES_DecFinal(DES_ALG_INFO *AlgInfo, uint8_t *PlainTxt, uint32_t *PlainTxtLen)
{
    return m::dec_final<SingleDes>(AlgInfo, PlainTxt, PlainTxtLen);
}

uint32_t ECB_DecFinal2(DES_ALG_INFO *AlgInfo, uint8_t *PlainTxt, uint32_t *PlainTxtLen)
{
    return m::padded_dec_final<m::EcbDecrypt<SingleDes>>(AlgInfo, PlainTxt, PlainTxtLen);
}

uint32_t CBC_DecFinal2(DES_ALG_INFO *AlgInfo, uint8_t *PlainTxt, uint32_t *PlainTxtLen)
{
    return m::padded_dec_final<m::CbcDecrypt<SingleDes>>(AlgInfo, PlainTxt, PlainTxtLen);
}

} // extern "C"
