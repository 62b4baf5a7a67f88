// The streaming engine shared by DES and Triple DES: context set-up, the
// update frame, PKCS #5 padding and the ECB, CBC, OFB and CFB modes of
// FIPS 81 (64-bit feedback), written once over the cipher (cipher.h), and
// the whole-message CBC/PKCS functions built on the same block steps.
//
// Each mode's block step is one function, blocks(), over a run of whole
// blocks; the update frame and the finalisers reach the cipher only through
// it.  Runs of independent blocks (ECB both ways, CBC and CFB decryption)
// go to the cipher's encrypt_blocks / decrypt_blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cipher.h"
#include "codes.h"
#include "des.h"
#include "wipe.h"

namespace qxsso::detail {

inline constexpr std::uint32_t block_len = 8;

// memcpy with a length of zero may still be handed a null pointer by a
// caller passing an empty input; skip the call then.
inline void copy_bytes(std::uint8_t *dst, const std::uint8_t *src, std::size_t n) noexcept
{
    if (n != 0)
        std::memcpy(dst, src, n);
}

inline void xor_block(std::uint8_t *dst, const std::uint8_t *a, const std::uint8_t *b) noexcept
{
    for (std::uint32_t i = 0; i < block_len; ++i)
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
        std::memcpy(AlgInfo->IV, IV, block_len);
    else
        std::memset(AlgInfo->IV, 0, block_len);
}

// EncInit and DecInit alike: the context does not record the direction.
template <typename Ctx>
std::uint32_t init(Ctx *AlgInfo) noexcept
{
    AlgInfo->BufLen = 0;
    if (AlgInfo->ModeID != MODE_ECB)
        std::memcpy(AlgInfo->ChainVar, AlgInfo->IV, block_len);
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

// All ones when a < b, else zero; a and b below 2^31.
constexpr std::uint32_t below_mask(std::uint32_t a, std::uint32_t b) noexcept
{
    return 0u - ((a - b) >> 31);
}

// The PKCS #5 pad length of a decrypted last block of n bytes, or 0 when the
// padding is not valid.  Every byte is examined whatever the pad byte says,
// with no branch and no index on its value, so neither time nor memory
// access tells where the padding went wrong.
inline std::uint32_t pkcs_pad_length(const std::uint8_t *block, std::uint32_t n) noexcept
{
    std::uint32_t pad = block[n - 1];
#if defined(__GNUC__)
    __asm__("" : "+r"(pad)); // keeps the compiler from branching on it
#endif
    std::uint32_t bad = ~below_mask(0, pad) | below_mask(n, pad);
    for (std::uint32_t i = 1; i <= n; ++i) {
        const std::uint32_t in_pad = ~below_mask(pad, i); // i <= pad
        const std::uint32_t x = block[n - i] ^ pad;
        bad |= in_pad & (0u - ((x | (0u - x)) >> 31)); // all ones when x != 0
    }
    return pad & ~bad;
}

inline std::uint32_t PaddCheck(const std::uint8_t *pbOutBuffer, std::uint32_t dBlockLen,
                               std::uint32_t dPaddingType) noexcept
{
    switch (dPaddingType) {
    case PAD_NONE: return 0;
    case PAD_PKCS: {
        const std::uint32_t dPadLen = pkcs_pad_length(pbOutBuffer, dBlockLen);
        if (dPadLen == 0)
            return CTR_PAD_CHECK_ERROR;
        return dPadLen;
    }
    default: return CTR_FATAL_ERROR;
    }
}

// ---------------------------------------------------------------------------
// CBC over runs of whole blocks, from the chaining value chain.

// Returns the last ciphertext block written (chain itself for no blocks).
// in may equal out.
template <typename C>
const std::uint8_t *cbc_encrypt_run(const std::uint32_t *rk, const std::uint8_t *chain,
                                    const std::uint8_t *in, std::uint8_t *out,
                                    std::size_t n) noexcept
{
    for (; n != 0; --n, in += block_len, out += block_len) {
        xor_block(out, in, chain);
        C::encrypt(rk, out);
        chain = out;
    }
    return chain;
}

// The blocks are independent until the XOR: decrypt them all, then add the
// ciphertext one block behind.  in and out must not overlap.
template <typename C>
void cbc_decrypt_run(const std::uint32_t *rk, const std::uint8_t *chain, const std::uint8_t *in,
                     std::uint8_t *out, std::size_t n) noexcept
{
    if (n == 0)
        return;
    C::decrypt_blocks(rk, in, out, n);
    xor_block(out, out, chain);
    for (std::size_t i = 1; i < n; ++i)
        xor_block(out + block_len * i, out + block_len * i, in + block_len * (i - 1));
}

// ---------------------------------------------------------------------------
// Block steps.  blocks() transforms n whole blocks from in to out and carries
// ChainVar along; feedback marks the modes that end in a partial block
// rather than padding; independent_blocks marks the steps whose blocks go to
// the cipher's multi-block functions.  in may be the context's Buffer or a
// copy on the stack (the first blocks of a call, the last block of a
// message); otherwise in and out never overlap.

template <typename C>
struct ecb_encrypt {
    using context = typename C::context;
    static constexpr bool feedback = false;
    static constexpr bool holds_last_block = false;
    static constexpr bool independent_blocks = true;
    static void blocks(context &ctx, const std::uint8_t *in, std::uint8_t *out,
                       std::size_t n) noexcept
    {
        C::encrypt_blocks(ctx.RoundKey, in, out, n);
    }
};

template <typename C>
struct ecb_decrypt {
    using context = typename C::context;
    static constexpr bool feedback = false;
    static constexpr bool holds_last_block = true;
    static constexpr bool independent_blocks = true;
    static void blocks(context &ctx, const std::uint8_t *in, std::uint8_t *out,
                       std::size_t n) noexcept
    {
        C::decrypt_blocks(ctx.RoundKey, in, out, n);
    }
};

template <typename C>
struct cbc_encrypt {
    using context = typename C::context;
    static constexpr bool feedback = false;
    static constexpr bool holds_last_block = false;
    static constexpr bool independent_blocks = false;
    static void blocks(context &ctx, const std::uint8_t *in, std::uint8_t *out,
                       std::size_t n) noexcept
    {
        const std::uint8_t *last = cbc_encrypt_run<C>(ctx.RoundKey, ctx.ChainVar, in, out, n);
        if (last != ctx.ChainVar)
            std::memcpy(ctx.ChainVar, last, block_len);
    }
};

template <typename C>
struct cbc_decrypt {
    using context = typename C::context;
    static constexpr bool feedback = false;
    static constexpr bool holds_last_block = true;
    static constexpr bool independent_blocks = true;
    // The chaining value is the previous ciphertext block, read where it
    // lies; ChainVar takes the last one before the caller refills Buffer.
    static void blocks(context &ctx, const std::uint8_t *in, std::uint8_t *out,
                       std::size_t n) noexcept
    {
        if (n == 0)
            return;
        cbc_decrypt_run<C>(ctx.RoundKey, ctx.ChainVar, in, out, n);
        std::memcpy(ctx.ChainVar, in + block_len * (n - 1), block_len);
    }
};

// OFB is its own inverse; only the block held back differs by direction.
template <typename C, bool Decrypting>
struct ofb_step {
    using context = typename C::context;
    static constexpr bool feedback = true;
    static constexpr bool holds_last_block = Decrypting;
    static constexpr bool independent_blocks = false;
    static void blocks(context &ctx, const std::uint8_t *in, std::uint8_t *out,
                       std::size_t n) noexcept
    {
        for (; n != 0; --n, in += block_len, out += block_len) {
            C::encrypt(ctx.RoundKey, ctx.ChainVar);
            xor_block(out, in, ctx.ChainVar);
        }
    }
};

template <typename C>
struct cfb_encrypt {
    using context = typename C::context;
    static constexpr bool feedback = true;
    static constexpr bool holds_last_block = false;
    static constexpr bool independent_blocks = false;
    static void blocks(context &ctx, const std::uint8_t *in, std::uint8_t *out,
                       std::size_t n) noexcept
    {
        for (; n != 0; --n, in += block_len, out += block_len) {
            C::encrypt(ctx.RoundKey, ctx.ChainVar);
            xor_block(ctx.ChainVar, ctx.ChainVar, in);
            std::memcpy(out, ctx.ChainVar, block_len);
        }
    }
};

template <typename C>
struct cfb_decrypt {
    using context = typename C::context;
    static constexpr bool feedback = true;
    static constexpr bool holds_last_block = true;
    static constexpr bool independent_blocks = true;
    static void blocks(context &ctx, const std::uint8_t *in, std::uint8_t *out,
                       std::size_t n) noexcept
    {
        // Every keystream block is E(previous ciphertext block), all known
        // up front: encrypt a run of them together, then add the input.  In
        // is read before out is written, block by block, as one at a time
        // would.  A run is long enough for a bitsliced batch.
        constexpr std::size_t run = 512;
        std::uint8_t ks[run * block_len];
        const std::size_t used = block_len * (n < run ? n : run);
        while (n != 0) {
            const std::size_t k = n < run ? n : run;
            std::memcpy(ks, ctx.ChainVar, block_len);
            std::memcpy(ks + block_len, in, block_len * (k - 1));
            std::memcpy(ctx.ChainVar, in + block_len * (k - 1), block_len);
            C::encrypt_blocks(ctx.RoundKey, ks, ks, k);
            for (std::size_t i = 0; i < k; ++i)
                xor_block(out + block_len * i, in + block_len * i, ks + block_len * i);
            in += block_len * k;
            out += block_len * k;
            n -= k;
        }
        wipe(ks, used);
    }
};

// ---------------------------------------------------------------------------
// The update frame.  Encryption processes every complete block; decryption
// keeps the last 1..8 bytes seen so that the finaliser gets the last block
// (and its padding) once the message is known to be complete.

// The most bytes a context may hold between calls: encryption passes on
// every whole block, decryption keeps the last one back.  A context that
// holds more was never initialised or has been damaged.
template <bool Decrypt>
constexpr std::uint32_t max_held = Decrypt ? block_len : block_len - 1;

// Whether [a, a + a_len) and [b, b + b_len) share a byte.
inline bool overlap(const std::uint8_t *a, std::size_t a_len, const std::uint8_t *b,
                    std::size_t b_len) noexcept
{
    const auto x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
    return x < y + b_len && y < x + a_len;
}

template <typename Step>
std::uint32_t update(typename Step::context *AlgInfo, const std::uint8_t *in, std::uint32_t in_len,
                     std::uint8_t *out, std::uint32_t *out_len) noexcept
{
    auto &ctx = *AlgInfo;
    // A damaged BufLen would index past Buffer, and a total past 32 bits
    // could not be counted: refuse both before anything is written.
    if (ctx.BufLen > max_held<Step::holds_last_block>)
        return CTR_FATAL_ERROR;
    const std::uint64_t total = std::uint64_t{ctx.BufLen} + in_len;
    if (total > UINT32_MAX)
        return CTR_FATAL_ERROR;
    *out_len = static_cast<std::uint32_t>(total);

    const bool block_due = Step::holds_last_block ? total > block_len : total >= block_len;
    if (!block_due) {
        copy_bytes(ctx.Buffer + ctx.BufLen, in, in_len);
        ctx.BufLen = static_cast<std::uint32_t>(total);
        *out_len = 0;
        return CTR_OK;
    }

    const std::uint32_t head = block_len - ctx.BufLen;
    const std::uint32_t rest = in_len - head;
    // Decrypting, rest is at least 1 here and the last 1..8 bytes stay back.
    const std::size_t n = Step::holds_last_block ? (rest - 1) / block_len : rest / block_len;
    // Blocks are transformed in the output buffer, which would clobber input
    // still to be read; refuse any overlap before anything changes.
    if (overlap(in, in_len, out, block_len * (n + 1)))
        return CTR_FATAL_ERROR;

    copy_bytes(ctx.Buffer + ctx.BufLen, in, head);
    in += head;
    if constexpr (Step::independent_blocks) {
        // The completed block and the next n mod des_lanes blocks go through
        // the rounds together, from a copy, and the rest in whole groups: a
        // short update then costs about as many groups as blocks / lanes.
        const std::size_t lead = n % des_lanes;
        std::uint8_t first[des_lanes * block_len];
        std::memcpy(first, ctx.Buffer, block_len);
        copy_bytes(first + block_len, in, block_len * lead);
        Step::blocks(ctx, first, out, lead + 1);
        wipe(first, block_len * (lead + 1));
        Step::blocks(ctx, in + block_len * lead, out + block_len * (lead + 1), n - lead);
    } else {
        Step::blocks(ctx, ctx.Buffer, out, 1);
        Step::blocks(ctx, in, out + block_len, n);
    }

    const std::uint32_t r = rest - static_cast<std::uint32_t>(n * block_len);
    copy_bytes(ctx.Buffer, in + n * block_len, r);
    ctx.BufLen = r;
    *out_len = static_cast<std::uint32_t>(total - r);
    return CTR_OK;
}

// ---------------------------------------------------------------------------
// Finalisers

// ECB and CBC encryption: pad the held bytes into a last block.
template <typename Step>
std::uint32_t padded_enc_final(typename Step::context *AlgInfo, std::uint8_t *out,
                               std::uint32_t *out_len) noexcept
{
    auto &ctx = *AlgInfo;
    if (ctx.BufLen > max_held<false>)
        return CTR_FATAL_ERROR;
    const std::uint32_t pad_len = PaddSet(ctx.Buffer, ctx.BufLen, block_len, ctx.PadType);
    if (pad_len > block_len)
        return pad_len;
    if (pad_len == 0) {
        *out_len = 0;
        return CTR_OK;
    }
    Step::blocks(ctx, ctx.Buffer, out, 1);
    *out_len = block_len;
    return CTR_OK;
}

// ECB and CBC decryption: the held block is the last one; check and strip its
// padding.  On a padding error the decrypted block stays in out and CBC's
// ChainVar has advanced, as for a good block.
template <typename Step>
std::uint32_t padded_dec_final(typename Step::context *AlgInfo, std::uint8_t *out,
                               std::uint32_t *out_len) noexcept
{
    auto &ctx = *AlgInfo;
    if (ctx.BufLen > max_held<true>)
        return CTR_FATAL_ERROR;
    if (ctx.BufLen == 0) {
        *out_len = 0;
        return CTR_OK;
    }
    *out_len = block_len;
    if (ctx.BufLen != block_len)
        return CTR_CIPHER_LEN_ERROR;
    Step::blocks(ctx, ctx.Buffer, out, 1);
    const std::uint32_t n = PaddCheck(out, block_len, ctx.PadType);
    if (n > block_len)
        return n;
    *out_len = block_len - n;
    return CTR_OK;
}

// OFB and CFB, both directions: the held 0..8 bytes take the leading bytes of
// the next keystream block (OFB) or of the encrypted last ciphertext block
// (CFB); either is E(ChainVar).  No padding, so only a damaged context fails.
template <bool Decrypt, typename Ctx>
std::uint32_t stream_final(Ctx *AlgInfo, std::uint8_t *out, std::uint32_t *out_len) noexcept
{
    auto &ctx = *AlgInfo;
    const std::uint32_t n = ctx.BufLen;
    if (n > max_held<Decrypt>)
        return CTR_FATAL_ERROR;
    cipher<Ctx>::encrypt(ctx.RoundKey, ctx.ChainVar);
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(ctx.Buffer[i] ^ ctx.ChainVar[i]);
    *out_len = n;
    return CTR_OK;
}

// ---------------------------------------------------------------------------
// Dispatch on ModeID.  A mode the cipher does not offer writes nothing, not
// even the output count.

template <typename Step>
struct step_tag {
    using type = Step;
};

// Calls f(step_tag<Step>) for the block step of AlgInfo's mode in the given
// direction, or refuses the mode.
template <bool Decrypt, typename Ctx, typename F>
std::uint32_t with_mode_step(const Ctx *AlgInfo, F f) noexcept
{
    using C = cipher<Ctx>;
    switch (AlgInfo->ModeID) {
    case MODE_ECB:
        if constexpr (Decrypt)
            return f(step_tag<ecb_decrypt<C>>{});
        else
            return f(step_tag<ecb_encrypt<C>>{});
    case MODE_CBC:
        if constexpr (Decrypt)
            return f(step_tag<cbc_decrypt<C>>{});
        else
            return f(step_tag<cbc_encrypt<C>>{});
    case MODE_OFB:
        if constexpr (C::feedback_modes)
            return f(step_tag<ofb_step<C, Decrypt>>{});
        else
            return CTR_FATAL_ERROR;
    case MODE_CFB:
        if constexpr (!C::feedback_modes)
            return CTR_FATAL_ERROR;
        else if constexpr (Decrypt)
            return f(step_tag<cfb_decrypt<C>>{});
        else
            return f(step_tag<cfb_encrypt<C>>{});
    default: return CTR_FATAL_ERROR;
    }
}

// EncUpdate and DecUpdate.
template <bool Decrypt, typename Ctx>
std::uint32_t mode_update(Ctx *AlgInfo, const std::uint8_t *in, std::uint32_t in_len,
                          std::uint8_t *out, std::uint32_t *out_len) noexcept
{
    return with_mode_step<Decrypt>(AlgInfo, [&](auto tag) noexcept {
        return update<typename decltype(tag)::type>(AlgInfo, in, in_len, out, out_len);
    });
}

// EncFinal and DecFinal: padding in ECB and CBC, the last partial block in
// OFB and CFB.
template <bool Decrypt, typename Ctx>
std::uint32_t mode_final(Ctx *AlgInfo, std::uint8_t *out, std::uint32_t *out_len) noexcept
{
    return with_mode_step<Decrypt>(AlgInfo, [&](auto tag) noexcept {
        using Step = typename decltype(tag)::type;
        if constexpr (Step::feedback)
            return stream_final<Decrypt>(AlgInfo, out, out_len);
        else if constexpr (Decrypt)
            return padded_dec_final<Step>(AlgInfo, out, out_len);
        else
            return padded_enc_final<Step>(AlgInfo, out, out_len);
    });
}

// ---------------------------------------------------------------------------
// Whole CBC/PKCS messages under a scheduled key, with the answers the
// streaming functions give for the same message in one update and a final.

// Decrypts n bytes: CTR_OK with *plain_len the plain length (0 for no
// bytes), CTR_CIPHER_LEN_ERROR when n is not whole blocks (nothing written),
// CTR_PAD_CHECK_ERROR when the padding is bad (out holds the n decrypted
// bytes, as the streaming functions leave them).  The padding is checked in
// constant time.  out needs n bytes and must not overlap in.
template <typename C>
std::uint32_t cbc_pkcs_decrypt_message(const std::uint32_t *rk, const std::uint8_t *iv,
                                       const std::uint8_t *in, std::size_t n, std::uint8_t *out,
                                       std::size_t *plain_len) noexcept
{
    *plain_len = 0;
    if (n == 0)
        return CTR_OK;
    if (n % block_len != 0)
        return CTR_CIPHER_LEN_ERROR;
    cbc_decrypt_run<C>(rk, iv, in, out, n / block_len);
    const std::uint32_t pad = pkcs_pad_length(out + n - block_len, block_len);
    if (pad == 0)
        return CTR_PAD_CHECK_ERROR;
    *plain_len = n - pad;
    return CTR_OK;
}

// Encrypts n bytes with PKCS padding into 8 * (n / 8 + 1) bytes of out,
// the count in *out_len.  in may equal out; otherwise they must not overlap.
template <typename C>
void cbc_pkcs_encrypt_message(const std::uint32_t *rk, const std::uint8_t *iv,
                              const std::uint8_t *in, std::size_t n, std::uint8_t *out,
                              std::size_t *out_len) noexcept
{
    const std::size_t whole = n / block_len;
    const std::uint8_t *chain = cbc_encrypt_run<C>(rk, iv, in, out, whole);
    const std::uint32_t held = static_cast<std::uint32_t>(n - whole * block_len);
    std::uint8_t last[block_len];
    copy_bytes(last, in + whole * block_len, held);
    PaddSet(last, held, block_len, PAD_PKCS);
    cbc_encrypt_run<C>(rk, chain, last, out + whole * block_len, 1);
    wipe(last, sizeof last);
    *out_len = (whole + 1) * block_len;
}

} // namespace qxsso::detail
