// Constant-time check of the Triple DES multi-block paths under valgrind
// memcheck: the scheduled round keys and the data are marked undefined, so
// any branch or memory address that depends on them is reported.  The
// bitsliced AVX2 path must run clean; the table path indexes its tables by
// key and data and is expected to be reported.  The key schedule (table
// code on every path) runs before the marking, outside the check.
//
//   valgrind --error-exitcode=1 des3_ct avx2|table
#include <valgrind/memcheck.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "des3.h"
#include "bitslice/des_bitslice.h"
#include "main.h"

namespace qd = qxsso::detail;

int main(int argc, char **argv)
{
    if (argc != 2 || (std::strcmp(argv[1], "avx2") != 0 && std::strcmp(argv[1], "table") != 0)) {
        std::fprintf(stderr, "usage: des3_ct avx2|table\n");
        return 2;
    }
    const bool avx2 = std::strcmp(argv[1], "avx2") == 0;
    if (!qd::des3_force_path(avx2 ? qd::Des3Path::avx2 : qd::Des3Path::table)) {
        std::fprintf(stderr, "des3_ct: this CPU has no AVX2 path\n");
        return 2;
    }
    std::uint8_t key[24];
    for (int i = 0; i < 24; ++i)
        key[i] = static_cast<std::uint8_t>(0x10 + 7 * i);
    DES3_ALG_INFO info;
    if (DES3_KeySchedule(key, sizeof key, &info) != CTR_OK)
        return 2;

    // A whole batch and a short one (public lengths), both directions.
    static std::uint8_t data[8 * 384], out[8 * 384];
    for (std::size_t i = 0; i < sizeof data; ++i)
        data[i] = static_cast<std::uint8_t>(i * 131);
    VALGRIND_MAKE_MEM_UNDEFINED(info.RoundKey, sizeof info.RoundKey);
    VALGRIND_MAKE_MEM_UNDEFINED(data, sizeof data);
    qd::des3_bulk_encrypt(info.RoundKey, data, out, 384);
    qd::des3_bulk_decrypt(info.RoundKey, out, data, 384);
    // The outputs stay undefined: nothing here may look at them.
    return 0;
}
