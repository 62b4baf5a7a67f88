// Key strings and the encryption of texts to hex text and back.
#include "main.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal/cipher.h"
#include "internal/heap_buffer.h"
#include "internal/hex.h"
#include "internal/wipe_guard.h"

namespace {

using qxsso::detail::checked_size;
using qxsso::detail::cipher;
using qxsso::detail::heap_buffer;
using qxsso::detail::wipe_guard;

// The key string itself is the key, blank-filled: no hashing, no parity
// fix-up.  The IV is the same bytes, so one text under one key string always
// gives one ciphertext.
template <std::size_t N>
void fill_key_iv(const char *key_string, std::uint8_t *key, std::uint32_t *key_len,
                 std::uint8_t *iv, std::uint32_t *iv_len) noexcept
{
    std::memset(key, ' ', N);
    std::memset(iv, ' ', N);
    for (std::size_t i = 0; i < N && key_string[i] != '\0'; ++i) {
        key[i] = static_cast<std::uint8_t>(key_string[i]);
        iv[i] = static_cast<std::uint8_t>(key_string[i]);
    }
    *key_len = N;
    *iv_len = N;
}

// Room beyond a text's own length in every temporary, and the largest text
// whose length plus that room still fits the engine's 32-bit counts.
constexpr std::size_t spare = 32;
constexpr std::size_t max_text = UINT32_MAX - spare;

template <typename C>
std::uint32_t encrypt_text(typename C::context &ctx, const char *value, char *out_hex) noexcept
{
    std::uint32_t ret = C::enc_init(&ctx);
    if (ret != CTR_OK)
        return ret;
    const std::size_t len = std::strlen(value);
    if (len > max_text)
        return CTR_FATAL_ERROR;
    const auto src_len = static_cast<std::uint32_t>(len);
    const heap_buffer src(len + spare), tmp(len + spare), dst(len + spare);
    if (!src || !tmp || !dst)
        return CTR_FATAL_ERROR;
    std::memcpy(src.bytes(), value, len);

    // The whole text goes through one update and one final.
    std::uint32_t tmp_len = 0, dst_len = 0;
    if ((ret = C::enc_update(&ctx, src.bytes(), src_len, tmp.bytes(), &tmp_len)) != CTR_OK)
        return ret;
    std::memcpy(dst.bytes(), tmp.bytes(), tmp_len);
    if ((ret = C::enc_final(&ctx, tmp.bytes(), &dst_len)) != CTR_OK)
        return ret;
    std::memcpy(dst.bytes() + tmp_len, tmp.bytes(), dst_len);
    // GetHexFromByte writes nothing at all for no bytes, but the caller
    // reads a text: the empty ciphertext (no padding, OFB, CFB) is "".
    if (tmp_len + dst_len == 0)
        out_hex[0] = '\0';
    else
        GetHexFromByte(dst.bytes(), tmp_len + dst_len, out_hex);
    return CTR_OK;
}

template <typename C>
std::uint32_t decrypt_text(typename C::context &ctx, const char *hex, char *out_text) noexcept
{
    std::uint32_t ret = C::dec_init(&ctx);
    if (ret != CTR_OK)
        return ret;
    const std::size_t len = std::strlen(hex);
    if (len > max_text)
        return CTR_FATAL_ERROR;
    const heap_buffer src(len + spare);
    if (!src)
        return CTR_FATAL_ERROR;
    // Without memory to normalise the separators the text would read as no
    // bytes and "decrypt" to the empty text: report it instead.
    std::uint32_t n = 0;
    if (!qxsso::detail::hex_to_bytes(hex, src.bytes(), &n))
        return CTR_FATAL_ERROR;
    const heap_buffer tmp(std::size_t{n} + spare), dst(std::size_t{n} + spare);
    if (!tmp || !dst)
        return CTR_FATAL_ERROR;

    std::uint32_t tmp_len = 0, dst_len = 0;
    if ((ret = C::dec_update(&ctx, src.bytes(), n, tmp.bytes(), &tmp_len)) != CTR_OK)
        return ret;
    std::memcpy(dst.bytes(), tmp.bytes(), tmp_len);
    if ((ret = C::dec_final(&ctx, tmp.bytes(), &dst_len)) != CTR_OK)
        return ret;
    std::memcpy(dst.bytes() + tmp_len, tmp.bytes(), dst_len);
    // The result is a text: it ends at the first zero byte, and the caller's
    // zero-filled buffer supplies the terminator.
    std::memcpy(out_text, dst.bytes(), std::strlen(dst.chars()));
    return CTR_OK;
}

template <typename C>
std::uint32_t cipher_string(std::uint32_t enc_type, std::uint32_t mode, std::uint32_t pad,
                            const char *key_string, const char *value, char *out) noexcept
{
    std::uint8_t key[C::key_string_chars], iv[C::key_string_chars];
    std::uint32_t key_len = 0, iv_len = 0;
    typename C::context ctx{};
    const wipe_guard wipe_key(key), wipe_iv(iv), wipe_ctx(ctx);

    fill_key_iv<C::key_string_chars>(key_string, key, &key_len, iv, &iv_len);
    C::set_alg_info(mode, pad, iv, &ctx);
    const std::uint32_t ret = qxsso::detail::schedule_key_string(key, key_len, &ctx);
    if (ret != CTR_OK)
        return ret;
    return enc_type == 0 ? encrypt_text<C>(ctx, value, out) : decrypt_text<C>(ctx, value, out);
}

// The one-call forms: CBC with PKCS padding, and always a terminated text in
// sReturn, the empty text on failure.
template <std::uint32_t (*Op)(std::uint32_t, std::uint32_t, std::uint32_t, const char *,
                              const char *, char *),
          std::uint32_t EncType>
std::uint32_t one_call(const char *key, const char *value, char *out) noexcept
{
    const std::size_t len = std::strlen(value);
    if (len > max_text) {
        // The operation refuses such a text before it allocates or writes
        // anything (after the key's own checks): its code, at no cost in memory.
        char unused[1] = {};
        const std::uint32_t err = Op(EncType, MODE_CBC, PAD_PKCS, key, value, unused);
        out[0] = '\0';
        return err;
    }
    const heap_buffer ret(checked_size(len, 3, spare));
    if (!ret) {
        out[0] = '\0';
        return CTR_FATAL_ERROR;
    }
    const std::uint32_t err = Op(EncType, MODE_CBC, PAD_PKCS, key, value, ret.chars());
    if (err == CTR_OK)
        std::strcpy(out, ret.chars());
    else
        out[0] = '\0';
    return err;
}

} // namespace

extern "C" {

void GetKeyIV(const char *sKeyString, std::uint8_t *Key, std::uint32_t *KeyLen, std::uint8_t *IV,
              std::uint32_t *IVLen)
{
    fill_key_iv<cipher<DES3_ALG_INFO>::key_string_chars>(sKeyString, Key, KeyLen, IV, IVLen);
}

void GetDESKeyIV(const char *sKeyString, std::uint8_t *Key, std::uint32_t *KeyLen, std::uint8_t *IV,
                 std::uint32_t *IVLen)
{
    fill_key_iv<cipher<DES_ALG_INFO>::key_string_chars>(sKeyString, Key, KeyLen, IV, IVLen);
}

std::uint32_t TripleDESString(std::uint32_t EncType, std::uint32_t ModeType, std::uint32_t PadType,
                              const char *sKeyString, const char *sValue, char *sReturn)
{
    return cipher_string<cipher<DES3_ALG_INFO>>(EncType, ModeType, PadType, sKeyString, sValue,
                                                sReturn);
}

std::uint32_t DESString(std::uint32_t EncType, std::uint32_t ModeType, std::uint32_t PadType,
                        const char *sKeyString, const char *sValue, char *sReturn)
{
    return cipher_string<cipher<DES_ALG_INFO>>(EncType, ModeType, PadType, sKeyString, sValue,
                                               sReturn);
}

std::uint32_t tdesEncryptString(const char *sKey, const char *sValue, char *sReturn)
{
    return one_call<TripleDESString, 0>(sKey, sValue, sReturn);
}

std::uint32_t tdesDecryptString(const char *sKey, const char *sValue, char *sReturn)
{
    return one_call<TripleDESString, 1>(sKey, sValue, sReturn);
}

std::uint32_t desEncryptString(const char *sKey, const char *sValue, char *sReturn)
{
    return one_call<DESString, 0>(sKey, sValue, sReturn);
}

std::uint32_t desDecryptString(const char *sKey, const char *sValue, char *sReturn)
{
    return one_call<DESString, 1>(sKey, sValue, sReturn);
}

} // extern "C"
