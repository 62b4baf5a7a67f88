// Triple DES streaming throughput, each mode and direction, beside
// libcrypto's EVP doing the same work: an 8 MiB message fed in 16 KiB
// updates.  Rows pair up by name: BM_Cbc_Dec/qxsso and BM_Cbc_Dec/openssl.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "des3.h"
#include "main.h"

namespace {

// The three 8-byte keys differ, since with the first two equal the encrypt and decrypt stages
// would cancel and leave single DES.
const std::uint8_t kKey[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                               0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01,
                               0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23};
const std::uint8_t kIv[8] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab, 0xcd, 0xef};
// Must be a multiple of kPiece, because run always passes a full piece: 8,388,608 / 16,384 gives
// 512 updates. kPiece in turn must be a multiple of the 8-byte block.
constexpr std::size_t kMessage = 8u << 20;
constexpr std::size_t kPiece = 16u << 10;

enum class Impl { qxsso, openssl };

const std::vector<std::uint8_t> &message()
{
    static const std::vector<std::uint8_t> m = [] {
        std::vector<std::uint8_t> v(kMessage);
        // The cast keeps the low eight bits: i = 0, 1, 2 give 7, 138 and 269 - 256 = 13. As 131 is
        // odd, the pattern takes 256 bytes to repeat.
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<std::uint8_t>(i * 131 + 7);
        return v;
    }();
    // The static vector is filled on the first call, which run makes before its timed loop, and
    // the reference stays valid for later benchmarks.
    return m;
}

const EVP_CIPHER *evp_cipher(std::uint32_t mode)
{
    switch (mode) {
    case MODE_ECB: return EVP_des_ede3_ecb();
    case MODE_CBC: return EVP_des_ede3_cbc();
    case MODE_OFB: return EVP_des_ede3_ofb();
    // MODE_CFB lands here, as would an unknown mode; cfb64 feeds back whole 8-byte blocks.
    default: return EVP_des_ede3_cfb64();
    }
}

void run(benchmark::State &state, Impl impl, std::uint32_t mode, bool enc)
{
    // Whole blocks and no padding, so that the input to decryption is the
    // message itself and both libraries do exactly the same work.
    const std::vector<std::uint8_t> &in = message();
    std::vector<std::uint8_t> out(kMessage + 16);
    if (impl == Impl::qxsso) {
        DES3_ALG_INFO ctx;
        // Mode, padding, IV and round keys are set once, outside the timed loop.
        DES3_SetAlgInfo(mode, PAD_NONE, kIv, &ctx);
        if (DES3_KeySchedule(kKey, sizeof kKey, &ctx) != CTR_OK) {
            state.SkipWithError("key schedule failed");
            return;
        }
        const auto update = enc ? DES3_EncUpdate : DES3_DecUpdate;
        const auto final = enc ? DES3_EncFinal : DES3_DecFinal;
        for (auto _ : state) {
            DES3_EncInit(&ctx);
            std::size_t done = 0;
            std::uint32_t n = 0;
            for (std::size_t pos = 0; pos < kMessage; pos += kPiece) {
                update(&ctx, in.data() + pos, kPiece, out.data() + done, &n);
                // The output position advances by the count the update reports, not by kPiece, so
                // the pieces stay contiguous whatever each call writes.
                done += n;
            }
            final(&ctx, out.data() + done, &n);
            benchmark::DoNotOptimize(out.data());
            // Makes the compiler treat the output as read, so the writes to it can't be dropped.
            benchmark::ClobberMemory();
        }
    } else {
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        for (auto _ : state) {
            // Key and IV are given anew for each message, so EVP's key setup is timed once per 8
            // MiB.
            EVP_CipherInit_ex(ctx, evp_cipher(mode), nullptr, kKey, kIv, enc ? 1 : 0);
            // EVP pads by default; in ECB and CBC that would add a block when encrypting and make
            // the final call reject this unpadded input when decrypting.
            EVP_CIPHER_CTX_set_padding(ctx, 0);
            std::size_t done = 0;
            int n = 0;
            for (std::size_t pos = 0; pos < kMessage; pos += kPiece) {
                EVP_CipherUpdate(ctx, out.data() + done, &n, in.data() + pos,
                                 static_cast<int>(kPiece));
                done += static_cast<std::size_t>(n);
            }
            EVP_CipherFinal_ex(ctx, out.data() + done, &n);
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
        EVP_CIPHER_CTX_free(ctx);
    }
    // The product needs 64 bits: 256 iterations of 8 MiB already reach 2^31.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kMessage));
}

void BM_Ecb_Enc(benchmark::State &s, Impl i) { run(s, i, MODE_ECB, true); }
void BM_Ecb_Dec(benchmark::State &s, Impl i) { run(s, i, MODE_ECB, false); }
void BM_Cbc_Enc(benchmark::State &s, Impl i) { run(s, i, MODE_CBC, true); }
void BM_Cbc_Dec(benchmark::State &s, Impl i) { run(s, i, MODE_CBC, false); }
void BM_Ofb_Enc(benchmark::State &s, Impl i) { run(s, i, MODE_OFB, true); }
void BM_Ofb_Dec(benchmark::State &s, Impl i) { run(s, i, MODE_OFB, false); }
void BM_Cfb_Enc(benchmark::State &s, Impl i) { run(s, i, MODE_CFB, true); }
void BM_Cfb_Dec(benchmark::State &s, Impl i) { run(s, i, MODE_CFB, false); }

// The function name becomes the first half of the row name, hence one wrapper per mode and
// direction. The last line has no semicolon because each use supplies it.
#define QXSSO_PAIR(fn)                                                                             \
    BENCHMARK_CAPTURE(fn, qxsso, Impl::qxsso)->Unit(benchmark::kMillisecond);                      \
    BENCHMARK_CAPTURE(fn, openssl, Impl::openssl)->Unit(benchmark::kMillisecond)

QXSSO_PAIR(BM_Ecb_Enc);
QXSSO_PAIR(BM_Ecb_Dec);
QXSSO_PAIR(BM_Cbc_Enc);
QXSSO_PAIR(BM_Cbc_Dec);
QXSSO_PAIR(BM_Ofb_Enc);
QXSSO_PAIR(BM_Ofb_Dec);
QXSSO_PAIR(BM_Cfb_Enc);
QXSSO_PAIR(BM_Cfb_Dec);

} // namespace

BENCHMARK_MAIN();
