// Bitsliced Triple DES for runs of independent blocks (ECB both ways, and
// the block runs of CBC and CFB decryption): 256 blocks at a time with AVX2,
// 512 with AVX-512, chosen once at run time by CPUID and XGETBV; without
// either (and on 32-bit x86) the table rounds of des_core.h do the work.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qxsso::detail {

enum class Des3Path : int { table = 1, avx2 = 2, avx512 = 3 };

// The widest path this CPU and system run.
Des3Path des3_cpu_path() noexcept;
// The path in use: des3_cpu_path() unless forced.
Des3Path des3_path() noexcept;
// Tests and benchmarks: makes every later call take `path`; false, and
// nothing changes, when the CPU lacks it.
bool des3_force_path(Des3Path path) noexcept;

// Encrypt or decrypt n independent blocks under the 96-word Triple DES
// round-key area rk; in == out allowed, otherwise the two do not overlap.
// Whole batches go through the bitsliced path, a short tail through the
// table rounds.
void des3_bulk_encrypt(const std::uint32_t *rk, const std::uint8_t *in, std::uint8_t *out,
                       std::size_t n) noexcept;
void des3_bulk_decrypt(const std::uint32_t *rk, const std::uint8_t *in, std::uint8_t *out,
                       std::size_t n) noexcept;

// The kernels: n blocks (any count; the last batch may be short) under the
// expanded subkeys, with `state` as working planes (64-byte aligned,
// des3_bitslice_state_bytes).  The subkeys are the 48 rounds' 48 bits in the
// order the rounds use them, each bit a word of 0 or all ones (bit k of a
// round at word 48 * round + k - 1).
inline constexpr std::size_t des3_bitslice_key_words = 48 * 48;
inline constexpr std::size_t des3_avx2_batch = 256;
inline constexpr std::size_t des3_avx512_batch = 512;
inline constexpr std::size_t des3_bitslice_state_bytes = 128 * 64;
void des3_bitslice_avx2(const std::uint32_t *keys, const std::uint8_t *in, std::uint8_t *out,
                        std::size_t n, void *state) noexcept;
void des3_bitslice_avx512(const std::uint32_t *keys, const std::uint8_t *in, std::uint8_t *out,
                          std::size_t n, void *state) noexcept;

} // namespace qxsso::detail
