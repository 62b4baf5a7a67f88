// Whole Triple DES CBC/PKCS messages under an already scheduled key, for
// callers that hold the schedule (the cookie lookup and the keyring).  They
// give the bytes and answers of DES3_EncUpdate + DES3_EncFinal and of
// DES3_DecUpdate + DES3_DecFinal on the same message.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qxsso::detail {

// Decrypts n bytes under the 96-word round keys rk and the 8-byte IV:
// CTR_OK with *plain_len the plain length (no bytes are the empty text),
// CTR_CIPHER_LEN_ERROR when n is not whole blocks (nothing written), or
// CTR_PAD_CHECK_ERROR (out holds the n decrypted bytes).  The padding is
// checked in constant time.  out needs n bytes and must not overlap in.
[[gnu::visibility("hidden")]] std::uint32_t
des3_cbc_pkcs_decrypt(const std::uint32_t *rk, const std::uint8_t *iv, const std::uint8_t *in,
                      std::size_t n, std::uint8_t *out, std::size_t *plain_len) noexcept;

// Encrypts n bytes with PKCS padding; out needs 8 * (n / 8 + 1) bytes, which
// *out_len receives.  in may equal out; otherwise they must not overlap.
[[gnu::visibility("hidden")]] void
des3_cbc_pkcs_encrypt(const std::uint32_t *rk, const std::uint8_t *iv, const std::uint8_t *in,
                      std::size_t n, std::uint8_t *out, std::size_t *out_len) noexcept;

} // namespace qxsso::detail
