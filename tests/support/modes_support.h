// Test-side view of the two streaming ciphers: one adapter type per cipher
// over its exported entry points, and a driver that feeds a message to
// Update in given pieces and ends it with Final.
#pragma once

#include "des.h"
#include "des3.h"
#include "main.h"
#include "test_support.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace qxtest {

template <typename Ctx>
using UpdateFn = std::uint32_t (*)(Ctx *, const std::uint8_t *, std::uint32_t, std::uint8_t *,
                                   std::uint32_t *);
template <typename Ctx>
using FinalFn = std::uint32_t (*)(Ctx *, std::uint8_t *, std::uint32_t *);

struct Des3Api {
    using Ctx = DES3_ALG_INFO;
    static constexpr std::array<std::uint32_t, 4> modes{MODE_ECB, MODE_CBC, MODE_OFB, MODE_CFB};
    static constexpr std::array<std::uint32_t, 4> refused_modes{0, 5, 6, 0xFFFFFFFFu};
    static constexpr auto set_alg_info = DES3_SetAlgInfo;
    static constexpr auto enc_init = DES3_EncInit;
    static constexpr auto dec_init = DES3_DecInit;
    static constexpr auto enc_update = DES3_EncUpdate;
    static constexpr auto enc_final = DES3_EncFinal;
    static constexpr auto dec_update = DES3_DecUpdate;
    static constexpr auto dec_final = DES3_DecFinal;
    // The exported per-mode decryption finalisers, by mode.
    static FinalFn<Ctx> mode_dec_final(std::uint32_t mode)
    {
        switch (mode) {
        case MODE_ECB: return ECB_DecFinal;
        case MODE_CBC: return CBC_DecFinal;
        case MODE_OFB: return OFB_DecFinal;
        case MODE_CFB: return CFB_DecFinal;
        default: return nullptr;
        }
    }
    static std::uint32_t schedule(Ctx &ctx, const Bytes &key)
    {
        return DES3_KeySchedule(key.data(), static_cast<std::uint32_t>(key.size()), &ctx);
    }
    static Bytes sample_key()
    {
        return from_hex("0123456789abcdef23456789abcdef01456789abcdef0123");
    }
    static void encrypt_block(const Ctx &ctx, std::uint8_t *b) { DES3_Encrypt(ctx.RoundKey, b); }
    static void decrypt_block(const Ctx &ctx, std::uint8_t *b) { DES3_Decrypt(ctx.RoundKey, b); }
};

struct DesApi {
    using Ctx = DES_ALG_INFO;
    static constexpr std::array<std::uint32_t, 2> modes{MODE_ECB, MODE_CBC};
    static constexpr std::array<std::uint32_t, 5> refused_modes{0, MODE_OFB, MODE_CFB, 5,
                                                                0xFFFFFFFFu};
    static constexpr auto set_alg_info = DES_SetAlgInfo;
    static constexpr auto enc_init = DES_EncInit;
    static constexpr auto dec_init = DES_DecInit;
    static constexpr auto enc_update = DES_EncUpdate;
    static constexpr auto enc_final = DES_EncFinal;
    static constexpr auto dec_update = DES_DecUpdate;
    static constexpr auto dec_final = DES_DecFinal;
    static FinalFn<Ctx> mode_dec_final(std::uint32_t mode)
    {
        switch (mode) {
        case MODE_ECB: return ECB_DecFinal2;
        case MODE_CBC: return CBC_DecFinal2;
        default: return nullptr;
        }
    }
    static std::uint32_t schedule(Ctx &ctx, const Bytes &key)
    {
        return DES_KeySchedule(key.data(), static_cast<std::uint32_t>(key.size()), &ctx);
    }
    static Bytes sample_key() { return from_hex("133457799bbcdff1"); }
    static void encrypt_block(const Ctx &ctx, std::uint8_t *b) { DES_Encrypt(ctx.RoundKey, b); }
    static void decrypt_block(const Ctx &ctx, std::uint8_t *b) { DES_Decrypt(ctx.RoundKey, b); }
};

enum class Dir { enc, dec };

inline const char *dir_name(Dir d) { return d == Dir::enc ? "encrypt" : "decrypt"; }

inline bool padded_mode(std::uint32_t mode) { return mode == MODE_ECB || mode == MODE_CBC; }

// A context after SetAlgInfo and the key schedule; every byte set first so
// that fields the calls must not touch have a known value.
template <typename Api>
typename Api::Ctx make_ctx(std::uint32_t mode, std::uint32_t pad, const Bytes &iv,
                           const Bytes &key = Api::sample_key())
{
    typename Api::Ctx ctx;
    std::memset(&ctx, 0x5a, sizeof ctx);
    Api::set_alg_info(mode, pad, iv.empty() ? nullptr : iv.data(), &ctx);
    EXPECT_EQ(Api::schedule(ctx, key), CTR_OK);
    return ctx;
}

template <typename Ctx>
bool same_ctx(const Ctx &a, const Ctx &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

struct Outcome {
    std::uint32_t rc = CTR_OK; // first non-OK result, or CTR_OK
    Bytes out;                 // everything the calls counted as written
    std::vector<std::uint32_t> update_counts;
    std::uint32_t final_count = 0;
};

// Init, one Update per piece (the pieces add up to the message; none means
// one call), Final.  Each output lands in its own buffer of the documented
// size, so that an overrun shows under the sanitizers.
template <typename Api>
Outcome stream(typename Api::Ctx &ctx, Dir dir, const Bytes &in,
               std::vector<std::size_t> pieces = {})
{
    if (pieces.empty())
        pieces.push_back(in.size());
    Outcome o;
    (dir == Dir::enc ? Api::enc_init : Api::dec_init)(&ctx);
    const auto update = dir == Dir::enc ? Api::enc_update : Api::dec_update;
    const auto final = dir == Dir::enc ? Api::enc_final : Api::dec_final;
    std::size_t pos = 0;
    for (std::size_t len : pieces) {
        Bytes piece(in.begin() + static_cast<std::ptrdiff_t>(pos),
                    in.begin() + static_cast<std::ptrdiff_t>(pos + len));
        Bytes buf(len + 7);
        std::uint32_t count = 0xdeadbeef;
        const std::uint32_t rc =
            update(&ctx, piece.data(), static_cast<std::uint32_t>(len), buf.data(), &count);
        pos += len;
        if (rc != CTR_OK) {
            o.rc = rc;
            return o;
        }
        o.update_counts.push_back(count);
        EXPECT_LE(count, buf.size());
        o.out.insert(o.out.end(), buf.begin(),
                     buf.begin() + std::min<std::size_t>(count, buf.size()));
    }
    Bytes last(8);
    std::uint32_t count = 0xdeadbeef;
    o.rc = final(&ctx, last.data(), &count);
    o.final_count = count;
    if (o.rc == CTR_OK) {
        EXPECT_LE(count, 8u);
        o.out.insert(o.out.end(), last.begin(), last.begin() + std::min<std::uint32_t>(count, 8));
    }
    return o;
}

// Random cut of n bytes into pieces: single bytes, empty calls, short and
// long runs mixed.
inline std::vector<std::size_t> random_pieces(std::mt19937_64 &rng, std::size_t n)
{
    std::vector<std::size_t> pieces;
    const unsigned style = static_cast<unsigned>(rng() % 4);
    if (style == 0)
        return {n};
    std::size_t left = n;
    while (left > 0) {
        std::size_t len;
        switch (style == 1 ? 0 : rng() % 5) {
        case 0: len = 1; break;
        case 1: len = 0; break;
        case 2: len = rng() % 9; break;
        case 3: len = rng() % 40; break;
        default: len = rng() % (left + 1); break;
        }
        len = std::min(len, left);
        pieces.push_back(len);
        left -= len;
    }
    pieces.push_back(0);
    return pieces;
}

} // namespace qxtest
