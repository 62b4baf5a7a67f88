// The streaming engine shared by DES and Triple DES: context set-up, the
// update frame, PKCS #5 padding and the ECB, CBC, OFB and CFB modes of
// FIPS 81 (64-bit feedback), written once over the cipher.
//
// A cipher is a traits type with
//   using Context = DES_ALG_INFO or DES3_ALG_INFO;
//   static void encrypt(const Context &, std::uint8_t *block);  // in place
//   static void decrypt(const Context &, std::uint8_t *block);  // in place
//   static void encrypt_blocks(const Context &, const std::uint8_t *in,
//                              std::uint8_t *out, std::size_t n);  // ECB, in == out allowed
//   static void decrypt_blocks(same);
//   static constexpr bool feedback_modes;  // whether OFB and CFB are offered
//
// Each mode's block step is one function, blocks(), over a run of whole
// blocks; the update frame and the finalisers reach the cipher only through
// it, so a multi-block cipher call changes that function alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "des.h"
#include "main.h"
#include "wipe.h"

namespace qxsso::detail {

inline constexpr std::uint32_t BlockLen = 8;

// memcpy with a length of zero may still be handed a null pointer by a
// caller passing an empty input; skip the call then.
inline void copy_bytes(std::uint8_t *dst, const std::uint8_t *src, std::size_t n) noexcept
{
    if (n != 0)
        std::memcpy(dst, src, n);
}

inline void xor_block(std::uint8_t *dst, const std::uint8_t *a, const std::uint8_t *b) noexcept
{
    for (std::uint32_t i = 0; i < BlockLen; ++i)
        dst[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
}

// ---------------------------------------------------------------------------
// Context set-up

template <typename Ctx>
void set_alg_info(std::uint32_t ModeID, std::uint32_t PadType, const std::uint8_t *IV,
                  Ctx *AlgInfo) noexcept
{
    AlgInfo->ModeID = ModeID;
    AlgInfo->PadType = PadType;
    if (IV != nullptr)
        std::memcpy(AlgInfo->IV, IV, BlockLen);
    else
        std::memset(AlgInfo->IV, 0, BlockLen);
}

// EncInit and DecInit alike: the context does not record the direction.
template <typename Ctx>
std::uint32_t init(Ctx *AlgInfo) noexcept
{
    AlgInfo->BufLen = 0;
    if (AlgInfo->ModeID != MODE_ECB)
        std::memcpy(AlgInfo->ChainVar, AlgInfo->IV, BlockLen);
    return CTR_OK;
}

// ---------------------------------------------------------------------------
// Padding.  Every result code is above dBlockLen, so one return value carries
// either a byte count (0..8) or a code.

inline std::uint32_t PaddSet(std::uint8_t *pbOutBuffer, std::uint32_t dRmdLen,
                             std::uint32_t dBlockLen, std::uint32_t dPaddingType) noexcept
{
    switch (dPaddingType) {
    case PAD_NONE:
        if (dRmdLen != 0)
            return CTR_DATA_LEN_ERROR;
        return 0;
    case PAD_PKCS: {
        // A whole block of padding when nothing is held, so that the last
        // byte always tells the count.
        const std::uint32_t dPadLen = dBlockLen - dRmdLen;
        std::memset(pbOutBuffer + dRmdLen, static_cast<int>(dPadLen), dPadLen);
        return dPadLen;
    }
    default: return CTR_FATAL_ERROR;
    }
}

inline std::uint32_t PaddCheck(const std::uint8_t *pbOutBuffer, std::uint32_t dBlockLen,
                               std::uint32_t dPaddingType) noexcept
{
    switch (dPaddingType) {
    case PAD_NONE: return 0;
    case PAD_PKCS: {
        const std::uint32_t dPadLen = pbOutBuffer[dBlockLen - 1];
        if (dPadLen == 0 || dPadLen > dBlockLen)
            return CTR_PAD_CHECK_ERROR;
        for (std::uint32_t i = 1; i <= dPadLen; ++i)
            if (pbOutBuffer[dBlockLen - i] != dPadLen)
                return CTR_PAD_CHECK_ERROR;
        return dPadLen;
    }
    default: return CTR_FATAL_ERROR;
    }
}

// ---------------------------------------------------------------------------
// Block steps.  blocks() transforms n whole blocks from in to out and carries
// ChainVar along.  in may be the context's Buffer (the first block of a call
// and the last block of a message); otherwise in and out never overlap.
// ECB both ways and CBC decryption hand whole runs to the cipher's multi-block
// functions, which keep several independent blocks in flight; CFB
// decryption does the same with its keystream blocks.

template <typename C>
struct EcbEncrypt {
    using Context = typename C::Context;
    static constexpr bool holds_last_block = false;
    static void blocks(Context &ctx, const std::uint8_t *in, std::uint8_t *out,
                       std::size_t n) noexcept
    {
        C::encrypt_blocks(ctx, in, out, n);
    }
};

template <typename C>
struct EcbDecrypt {
    using Context = typename C::Context;
    static constexpr bool holds_last_block = true;
    static void blocks(Context &ctx, const std::uint8_t *in, std::uint8_t *out,
                       std::size_t n) noexcept
    {
        C::decrypt_blocks(ctx, in, out, n);
    }
};

template <typename C>
struct CbcEncrypt {
    using Context = typename C::Context;
    static constexpr bool holds_last_block = false;
    static void blocks(Context &ctx, const std::uint8_t *in, std::uint8_t *out,
                       std::size_t n) noexcept
    {
        const std::uint8_t *prev = ctx.ChainVar;
        for (; n != 0; --n, in += BlockLen, out += BlockLen) {
            xor_block(out, in, prev);
            C::encrypt(ctx, out);
            prev = out;
        }
        if (prev != ctx.ChainVar)
            std::memcpy(ctx.ChainVar, prev, BlockLen);
    }
};

template <typename C>
struct CbcDecrypt {
    using Context = typename C::Context;
    static constexpr bool holds_last_block = true;
    // The chaining value is the previous ciphertext block, read where it
    // lies; ChainVar takes the last one before the caller refills Buffer.
    static void blocks(Context &ctx, const std::uint8_t *in, std::uint8_t *out,
                       std::size_t n) noexcept
    {
        if (n == 0)
            return;
        // The blocks are independent until the XOR: decrypt them all, then
        // add the ciphertext one block behind (in and out never overlap).
        C::decrypt_blocks(ctx, in, out, n);
        xor_block(out, out, ctx.ChainVar);
        for (std::size_t i = 1; i < n; ++i)
            xor_block(out + BlockLen * i, out + BlockLen * i, in + BlockLen * (i - 1));
        std::memcpy(ctx.ChainVar, in + BlockLen * (n - 1), BlockLen);
    }
};

// OFB is its own inverse; only the block held back differs by direction.
template <typename C, bool Decrypting>
struct OfbStep {
    using Context = typename C::Context;
    static constexpr bool holds_last_block = Decrypting;
    static void blocks(Context &ctx, const std::uint8_t *in, std::uint8_t *out,
                       std::size_t n) noexcept
    {
        for (; n != 0; --n, in += BlockLen, out += BlockLen) {
            C::encrypt(ctx, ctx.ChainVar);
            xor_block(out, in, ctx.ChainVar);
        }
    }
};

template <typename C>
struct CfbEncrypt {
    using Context = typename C::Context;
    static constexpr bool holds_last_block = false;
    static void blocks(Context &ctx, const std::uint8_t *in, std::uint8_t *out,
                       std::size_t n) noexcept
    {
        for (; n != 0; --n, in += BlockLen, out += BlockLen) {
            C::encrypt(ctx, ctx.ChainVar);
            xor_block(ctx.ChainVar, ctx.ChainVar, in);
            std::memcpy(out, ctx.ChainVar, BlockLen);
        }
    }
};

template <typename C>
struct CfbDecrypt {
    using Context = typename C::Context;
    static constexpr bool holds_last_block = true;
    static void blocks(Context &ctx, const std::uint8_t *in, std::uint8_t *out,
                       std::size_t n) noexcept
    {
        // Every keystream block is E(previous ciphertext block), all known
        // up front: encrypt a run of them together, then add the input.  In
        // is read before out is written, block by block, as one at a time
        // would.
        constexpr std::size_t run = 64;
        std::uint8_t ks[run * BlockLen];
        const std::size_t used = BlockLen * (n < run ? n : run);
        while (n != 0) {
            const std::size_t k = n < run ? n : run;
            std::memcpy(ks, ctx.ChainVar, BlockLen);
            std::memcpy(ks + BlockLen, in, BlockLen * (k - 1));
            std::memcpy(ctx.ChainVar, in + BlockLen * (k - 1), BlockLen);
            C::encrypt_blocks(ctx, ks, ks, k);
            for (std::size_t i = 0; i < k; ++i)
                xor_block(out + BlockLen * i, in + BlockLen * i, ks + BlockLen * i);
            in += BlockLen * k;
            out += BlockLen * k;
            n -= k;
        }
        wipe(ks, used);
    }
};

// ---------------------------------------------------------------------------
// The update frame.  Encryption processes every complete block; decryption
// keeps the last 1..8 bytes seen so that the finaliser gets the last block
// (and its padding) once the message is known to be complete.

template <typename Step>
std::uint32_t update(typename Step::Context *AlgInfo, const std::uint8_t *In, std::uint32_t InLen,
                     std::uint8_t *Out, std::uint32_t *OutLen) noexcept
{
    auto &ctx = *AlgInfo;
    // Counted in 64 bits: should a caller exceed the 32-bit limit on
    // BufLen + InLen, a wrapped sum must not send InLen bytes into Buffer.
    const std::uint64_t total = std::uint64_t{ctx.BufLen} + InLen;
    *OutLen = static_cast<std::uint32_t>(total);

    const bool block_due = Step::holds_last_block ? total > BlockLen : total >= BlockLen;
    if (!block_due) {
        copy_bytes(ctx.Buffer + ctx.BufLen, In, InLen);
        ctx.BufLen = static_cast<std::uint32_t>(total);
        *OutLen = 0;
        return CTR_OK;
    }
    // Blocks are transformed in the output buffer, which would clobber the
    // input still to be read; refuse before anything changes.
    if (In == Out)
        return CTR_FATAL_ERROR;

    const std::uint32_t head = BlockLen - ctx.BufLen;
    copy_bytes(ctx.Buffer + ctx.BufLen, In, head);
    Step::blocks(ctx, ctx.Buffer, Out, 1);

    In += head;
    const std::uint32_t rest = InLen - head;
    // Decrypting, rest is at least 1 here and the last 1..8 bytes stay back.
    const std::size_t n = Step::holds_last_block ? (rest - 1) / BlockLen : rest / BlockLen;
    Step::blocks(ctx, In, Out + BlockLen, n);

    const std::uint32_t r = rest - static_cast<std::uint32_t>(n * BlockLen);
    copy_bytes(ctx.Buffer, In + n * BlockLen, r);
    ctx.BufLen = r;
    *OutLen = static_cast<std::uint32_t>(total - r);
    return CTR_OK;
}

// ---------------------------------------------------------------------------
// Finalisers

// ECB and CBC encryption: pad the held bytes into a last block.
template <typename Step>
std::uint32_t padded_enc_final(typename Step::Context *AlgInfo, std::uint8_t *Out,
                               std::uint32_t *OutLen) noexcept
{
    auto &ctx = *AlgInfo;
    const std::uint32_t PaddByte = PaddSet(ctx.Buffer, ctx.BufLen, BlockLen, ctx.PadType);
    if (PaddByte > BlockLen)
        return PaddByte;
    if (PaddByte == 0) {
        *OutLen = 0;
        return CTR_OK;
    }
    Step::blocks(ctx, ctx.Buffer, Out, 1);
    *OutLen = BlockLen;
    return CTR_OK;
}

// ECB and CBC decryption: the held block is the last one; check and strip its
// padding.  On a padding error the decrypted block stays in Out and CBC's
// ChainVar has advanced, as for a good block.
template <typename Step>
std::uint32_t padded_dec_final(typename Step::Context *AlgInfo, std::uint8_t *Out,
                               std::uint32_t *OutLen) noexcept
{
    auto &ctx = *AlgInfo;
    if (ctx.BufLen == 0) {
        *OutLen = 0;
        return CTR_OK;
    }
    *OutLen = BlockLen;
    if (ctx.BufLen != BlockLen)
        return CTR_CIPHER_LEN_ERROR;
    Step::blocks(ctx, ctx.Buffer, Out, 1);
    const std::uint32_t n = PaddCheck(Out, BlockLen, ctx.PadType);
    if (n > BlockLen)
        return n;
    *OutLen = BlockLen - n;
    return CTR_OK;
}

// OFB and CFB, both directions: the held 0..8 bytes take the leading bytes of
// the next keystream block (OFB) or of the encrypted last ciphertext block
// (CFB); either is E(ChainVar).  No padding, so this cannot fail.
template <typename C>
std::uint32_t stream_final(typename C::Context *AlgInfo, std::uint8_t *Out,
                           std::uint32_t *OutLen) noexcept
{
    auto &ctx = *AlgInfo;
    const std::uint32_t n = ctx.BufLen;
    C::encrypt(ctx, ctx.ChainVar);
    for (std::uint32_t i = 0; i < n; ++i)
        Out[i] = static_cast<std::uint8_t>(ctx.Buffer[i] ^ ctx.ChainVar[i]);
    *OutLen = n;
    return CTR_OK;
}

// ---------------------------------------------------------------------------
// Dispatch on ModeID.  A mode the cipher does not offer writes nothing, not
// even the output count.

template <typename C>
std::uint32_t enc_update(typename C::Context *AlgInfo, const std::uint8_t *PlainTxt,
                         std::uint32_t PlainTxtLen, std::uint8_t *CipherTxt,
                         std::uint32_t *CipherTxtLen) noexcept
{
    switch (AlgInfo->ModeID) {
    case MODE_ECB:
        return update<EcbEncrypt<C>>(AlgInfo, PlainTxt, PlainTxtLen, CipherTxt, CipherTxtLen);
    case MODE_CBC:
        return update<CbcEncrypt<C>>(AlgInfo, PlainTxt, PlainTxtLen, CipherTxt, CipherTxtLen);
    case MODE_OFB:
        if constexpr (C::feedback_modes)
            return update<OfbStep<C, false>>(AlgInfo, PlainTxt, PlainTxtLen, CipherTxt,
                                             CipherTxtLen);
        else
            return CTR_FATAL_ERROR;
    case MODE_CFB:
        if constexpr (C::feedback_modes)
            return update<CfbEncrypt<C>>(AlgInfo, PlainTxt, PlainTxtLen, CipherTxt, CipherTxtLen);
        else
            return CTR_FATAL_ERROR;
    default: return CTR_FATAL_ERROR;
    }
}

template <typename C>
std::uint32_t enc_final(typename C::Context *AlgInfo, std::uint8_t *CipherTxt,
                        std::uint32_t *CipherTxtLen) noexcept
{
    switch (AlgInfo->ModeID) {
    case MODE_ECB: return padded_enc_final<EcbEncrypt<C>>(AlgInfo, CipherTxt, CipherTxtLen);
    case MODE_CBC: return padded_enc_final<CbcEncrypt<C>>(AlgInfo, CipherTxt, CipherTxtLen);
    case MODE_OFB:
    case MODE_CFB:
        if constexpr (C::feedback_modes)
            return stream_final<C>(AlgInfo, CipherTxt, CipherTxtLen);
        else
            return CTR_FATAL_ERROR;
    default: return CTR_FATAL_ERROR;
    }
}

template <typename C>
std::uint32_t dec_update(typename C::Context *AlgInfo, const std::uint8_t *CipherTxt,
                         std::uint32_t CipherTxtLen, std::uint8_t *PlainTxt,
                         std::uint32_t *PlainTxtLen) noexcept
{
    switch (AlgInfo->ModeID) {
    case MODE_ECB:
        return update<EcbDecrypt<C>>(AlgInfo, CipherTxt, CipherTxtLen, PlainTxt, PlainTxtLen);
    case MODE_CBC:
        return update<CbcDecrypt<C>>(AlgInfo, CipherTxt, CipherTxtLen, PlainTxt, PlainTxtLen);
    case MODE_OFB:
        if constexpr (C::feedback_modes)
            return update<OfbStep<C, true>>(AlgInfo, CipherTxt, CipherTxtLen, PlainTxt,
                                            PlainTxtLen);
        else
            return CTR_FATAL_ERROR;
    case MODE_CFB:
        if constexpr (C::feedback_modes)
            return update<CfbDecrypt<C>>(AlgInfo, CipherTxt, CipherTxtLen, PlainTxt, PlainTxtLen);
        else
            return CTR_FATAL_ERROR;
    default: return CTR_FATAL_ERROR;
    }
}

template <typename C>
std::uint32_t dec_final(typename C::Context *AlgInfo, std::uint8_t *PlainTxt,
                        std::uint32_t *PlainTxtLen) noexcept
{
    switch (AlgInfo->ModeID) {
    case MODE_ECB: return padded_dec_final<EcbDecrypt<C>>(AlgInfo, PlainTxt, PlainTxtLen);
    case MODE_CBC: return padded_dec_final<CbcDecrypt<C>>(AlgInfo, PlainTxt, PlainTxtLen);
    case MODE_OFB:
    case MODE_CFB:
        if constexpr (C::feedback_modes)
            return stream_final<C>(AlgInfo, PlainTxt, PlainTxtLen);
        else
            return CTR_FATAL_ERROR;
    default: return CTR_FATAL_ERROR;
    }
}

} // namespace qxsso::detail
