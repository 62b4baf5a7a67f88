// Triple DES (TDEA): encrypt-decrypt-encrypt over three DES schedules.
// 24-byte keys are keying option 1 (K1, K2, K3), 16-byte keys option 2
// (K3 = K1).
#include "des3.h"

#include "internal/cipher.h"
#include "internal/des_core.h"

namespace qd = qxsso::detail;

namespace {

// The 96-word area holds the three DES schedules side by side, no gaps:
// RK1 (K1), RK2 (K2), RK3 (K3).
constexpr uint32_t rk1 = 0;
constexpr uint32_t rk2 = 32;
constexpr uint32_t rk3 = 64;
static_assert(sizeof(DES3_ALG_INFO::RoundKey) == 3 * sizeof(DES_ALG_INFO::RoundKey));

} // namespace

extern "C" {

uint32_t DES3_KeySchedule(const uint8_t *UserKey, uint32_t UserKeyLen, DES3_ALG_INFO *AlgInfo)
{
    if (UserKeyLen != 16 && UserKeyLen != 24)
        return CTR_INVALID_USERKEYLEN;
    uint32_t *rk = AlgInfo->RoundKey;
    // Each key goes straight into its area once it has passed, so a refused
    // K2 leaves RK1 written and RK2, RK3 as they were; a refused K3 leaves RK3.
    if (const uint32_t rc = qd::des_key_schedule(UserKey, rk + rk1); rc != CTR_OK)
        return rc;
    if (const uint32_t rc = qd::des_key_schedule(UserKey + 8, rk + rk2); rc != CTR_OK)
        return rc;
    if (UserKeyLen == 24)
        return qd::des_key_schedule(UserKey + 16, rk + rk3);
    // K3 = K1, which has passed already.
    for (uint32_t i = 0; i < 32; ++i)
        rk[rk3 + i] = rk[rk1 + i];
    return CTR_OK;
}

void DES3_Encrypt(const void *CipherKey, uint8_t *Data)
{
    qd::transform_block<qd::des3_cipher, false>(CipherKey, Data);
}

void DES3_Decrypt(const void *CipherKey, uint8_t *Data)
{
    qd::transform_block<qd::des3_cipher, true>(CipherKey, Data);
}

} // extern "C"
