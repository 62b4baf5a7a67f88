// The one description of DES and Triple DES that the block functions, the
// streaming modes and the text and file services share: cipher<DES_ALG_INFO>
// and cipher<DES3_ALG_INFO>, chosen by the context type.
//
// Each gives
//   context, triple (16 or 48 rounds), feedback_modes (OFB and CFB offered),
//   key_string_chars (key and IV bytes a key string gives),
//   encrypt / decrypt (one block in place under a round-key area),
//   encrypt_blocks / decrypt_blocks (independent blocks, in == out allowed),
//   and the exported key schedule and streaming functions by their own names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "des.h"
#include "des3.h"
#include "bitslice/des_bitslice.h"
#include "des_core.h"

namespace qxsso::detail {

template <typename Context>
struct cipher;

template <>
struct cipher<DES_ALG_INFO> {
    using context = DES_ALG_INFO;
    static constexpr bool triple = false;
    static constexpr bool feedback_modes = false;
    static constexpr std::size_t key_string_chars = 8;
    static constexpr auto encrypt = DES_Encrypt;
    static constexpr auto decrypt = DES_Decrypt;
    static constexpr auto encrypt_blocks = des_encrypt_blocks;
    static constexpr auto decrypt_blocks = des_decrypt_blocks;
    static constexpr auto key_schedule = DES_KeySchedule;
    static constexpr auto set_alg_info = DES_SetAlgInfo;
    static constexpr auto enc_init = DES_EncInit;
    static constexpr auto enc_update = DES_EncUpdate;
    static constexpr auto enc_final = DES_EncFinal;
    static constexpr auto dec_init = DES_DecInit;
    static constexpr auto dec_update = DES_DecUpdate;
    static constexpr auto dec_final = DES_DecFinal;
};

template <>
struct cipher<DES3_ALG_INFO> {
    using context = DES3_ALG_INFO;
    static constexpr bool triple = true;
    static constexpr bool feedback_modes = true;
    static constexpr std::size_t key_string_chars = 24;
    static constexpr auto encrypt = DES3_Encrypt;
    static constexpr auto decrypt = DES3_Decrypt;
    static constexpr auto encrypt_blocks = des3_bulk_encrypt;
    static constexpr auto decrypt_blocks = des3_bulk_decrypt;
    static constexpr auto key_schedule = DES3_KeySchedule;
    static constexpr auto set_alg_info = DES3_SetAlgInfo;
    static constexpr auto enc_init = DES3_EncInit;
    static constexpr auto enc_update = DES3_EncUpdate;
    static constexpr auto enc_final = DES3_EncFinal;
    static constexpr auto dec_init = DES3_DecInit;
    static constexpr auto dec_update = DES3_DecUpdate;
    static constexpr auto dec_final = DES3_DecFinal;
};

using des_cipher = cipher<DES_ALG_INFO>;
using des3_cipher = cipher<DES3_ALG_INFO>;

// Schedules the key bytes of a key string (8 for DES, 24 for Triple DES).
// A key string is refused when one of its DES keys is weak or semi-weak in
// any spelling of the parity bits, before anything is scheduled; the
// exported schedules, which it then calls, compare the odd-parity spellings
// alone.
template <typename Context>
std::uint32_t schedule_key_string(const std::uint8_t *key, std::uint32_t key_len,
                                  Context *ctx) noexcept
{
    bool weak = false;
    for (std::uint32_t i = 0; i + 8 <= key_len; i += 8)
        weak |= des_key_weak(key + i);
    if (weak)
        return CTR_WEAK_KEY_ERROR;
    return cipher<Context>::key_schedule(key, key_len, ctx);
}

// The block functions: IP, the cipher's rounds, FP, on one block at any
// address; the working words are wiped.
template <typename C, bool Decrypt>
void transform_block(const void *round_keys, std::uint8_t *block) noexcept
{
    const auto *rk = static_cast<const std::uint32_t *>(round_keys);
    std::uint32_t l[1], r[1];
    des_load_ip(block, l[0], r[0]);
    des_any_rounds<C::triple, Decrypt>(rk, l, r);
    des_fp_store(l[0], r[0], block);
    des_wipe(l, r);
}

} // namespace qxsso::detail
