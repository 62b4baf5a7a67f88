// DES and Triple DES speed beside libcrypto: single blocks through the
// exported functions (each block depends on the one before, so this is the
// latency of one block), and 4 KiB messages through the internal multi-block
// functions and a CBC chain built from the in-permutation primitives.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <benchmark/benchmark.h>
#include <openssl/des.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "des.h"
#include "des3.h"
#include "internal/des_core.h"

namespace {

// The single DES rows use the first 8 bytes; the Triple DES rows use all 24, as three different
// keys at offsets 0, 8 and 16.
const uint8_t key24[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x23, 0x45, 0x67, 0x89,
                           0xab, 0xcd, 0xef, 0x01, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23};
// Must stay a multiple of 8, since the block functions take message_len / 8 = 512 blocks and the
// CBC loop steps 8 bytes at a time.
constexpr std::size_t message_len = 4096;

// libcrypto's key type is a non-const 8-byte array.
void ossl_key(DES_key_schedule *ks, const uint8_t *key)
{
    DES_cblock k;
    std::memcpy(k, key, 8);
    // The unchecked form skips the parity and weak-key tests, so there is no result to look at.
    DES_set_key_unchecked(&k, ks);
}

void set_bytes(benchmark::State &state, std::size_t per_iteration)
{
    // per_iteration must match the bytes one pass of the caller's loop handles, or the reported
    // rate is wrong: 8 for the block rows, 4096 for the message rows.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * per_iteration));
}

void BM_qxsso_des_block(benchmark::State &state)
{
    DES_ALG_INFO info{};
    DES_KeySchedule(key24, 8, &info);
    uint8_t block[8] = {};
    for (auto _ : state) {
        // Works in place, so the ciphertext of this pass is the input of the next and passes can't
        // overlap.
        DES_Encrypt(info.RoundKey, block);
        benchmark::DoNotOptimize(block);
    }
    set_bytes(state, 8);
}

void BM_libcrypto_des_block(benchmark::State &state)
{
    DES_key_schedule ks;
    ossl_key(&ks, key24);
    DES_cblock block = {};
    for (auto _ : state) {
        // Input and output are the same array, to keep the same dependency between passes as in
        // BM_qxsso_des_block.
        DES_ecb_encrypt(&block, &block, &ks, DES_ENCRYPT);
        benchmark::DoNotOptimize(block);
    }
    set_bytes(state, 8);
}

void BM_qxsso_des3_block(benchmark::State &state)
{
    DES3_ALG_INFO info{};
    DES3_KeySchedule(key24, 24, &info);
    uint8_t block[8] = {};
    for (auto _ : state) {
        DES3_Encrypt(info.RoundKey, block);
        benchmark::DoNotOptimize(block);
    }
    set_bytes(state, 8);
}

void BM_libcrypto_des3_block(benchmark::State &state)
{
    DES_key_schedule ks1, ks2, ks3;
    ossl_key(&ks1, key24);
    ossl_key(&ks2, key24 + 8);
    ossl_key(&ks3, key24 + 16);
    DES_cblock block = {};
    for (auto _ : state) {
        // Encrypts under ks1, decrypts under ks2, encrypts under ks3, so the schedules must follow
        // the order of the key's thirds.
        DES_ecb3_encrypt(&block, &block, &ks1, &ks2, &ks3, DES_ENCRYPT);
        benchmark::DoNotOptimize(block);
    }
    set_bytes(state, 8);
}

void BM_qxsso_des3_ecb(benchmark::State &state)
{
    DES3_ALG_INFO info{};
    DES3_KeySchedule(key24, 24, &info);
    std::vector<uint8_t> in(message_len, 0x5a), out(message_len);
    for (auto _ : state) {
        // The last argument counts blocks, not bytes. ECB blocks don't depend on each other, which
        // is what lets a multi-block function work on several together.
        qxsso::detail::des3_encrypt_blocks(info.RoundKey, in.data(), out.data(), message_len / 8);
        benchmark::DoNotOptimize(out.data());
    }
    set_bytes(state, message_len);
}

void BM_qxsso_des3_ecb_decrypt(benchmark::State &state)
{
    DES3_ALG_INFO info{};
    DES3_KeySchedule(key24, 24, &info);
    std::vector<uint8_t> in(message_len, 0x5a), out(message_len);
    for (auto _ : state) {
        // The input is plain filler rather than real ciphertext; any 8-byte block can be
        // decrypted, and no padding is checked here.
        qxsso::detail::des3_decrypt_blocks(info.RoundKey, in.data(), out.data(), message_len / 8);
        benchmark::DoNotOptimize(out.data());
    }
    set_bytes(state, message_len);
}

// CBC encryption kept in the permuted domain: IP(P ^ C) = IP(P) ^ IP(C), and
// the previous block's words before FP are IP(C) with l and r exchanged.
void BM_qxsso_des3_cbc(benchmark::State &state)
{
    namespace qd = qxsso::detail;
    DES3_ALG_INFO info{};
    DES3_KeySchedule(key24, 24, &info);
    std::vector<uint8_t> in(message_len, 0x5a), out(message_len);
    for (auto _ : state) {
        // cl and cr hold the previous ciphertext block in permuted form. They start at zero for a
        // zero IV, which IP leaves unchanged because it only moves bits. Each pass over the
        // message starts the chain again.
        uint32_t l[1], r[1], cl = 0, cr = 0;
        for (std::size_t off = 0; off < message_len; off += 8) {
            qd::des_load_ip(in.data() + off, l[0], r[0]);
            // The halves cross over: if the last block's rounds ended with l = A and r = B, IP of
            // its ciphertext is (B, A), so B goes into l and A into r.
            l[0] ^= cr;
            r[0] ^= cl;
            qd::des3_rounds<false>(info.RoundKey, l, r);
            // Saving the words before FP spares the next block from running IP over the stored
            // ciphertext.
            cl = l[0];
            cr = r[0];
            qd::des_fp_store(l[0], r[0], out.data() + off);
        }
        benchmark::DoNotOptimize(out.data());
    }
    set_bytes(state, message_len);
}

void evp_run(benchmark::State &state, const EVP_CIPHER *cipher)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    const uint8_t iv[8] = {};
    // Key and IV are set once, so the timed loop holds only updates. Under CBC each pass therefore
    // chains on from the last block of the pass before.
    EVP_EncryptInit_ex(ctx, cipher, nullptr, key24, iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<uint8_t> in(message_len, 0x5a), out(message_len);
    for (auto _ : state) {
        int n = 0;
        // Whole blocks go in and 4096 bytes come out, so out needs no spare block and nothing is
        // left for a final call.
        EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(message_len));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    set_bytes(state, message_len);
}

void BM_libcrypto_des3_ecb(benchmark::State &state) { evp_run(state, EVP_des_ede3_ecb()); }
void BM_libcrypto_des3_cbc(benchmark::State &state) { evp_run(state, EVP_des_ede3_cbc()); }

// Registration order is the order of the report, which puts compared rows next to each other; the
// ECB decrypt row has no libcrypto partner.
BENCHMARK(BM_qxsso_des_block);
BENCHMARK(BM_libcrypto_des_block);
BENCHMARK(BM_qxsso_des3_block);
BENCHMARK(BM_libcrypto_des3_block);
BENCHMARK(BM_qxsso_des3_ecb);
BENCHMARK(BM_qxsso_des3_ecb_decrypt);
BENCHMARK(BM_libcrypto_des3_ecb);
BENCHMARK(BM_qxsso_des3_cbc);
BENCHMARK(BM_libcrypto_des3_cbc);

} // namespace

BENCHMARK_MAIN();
