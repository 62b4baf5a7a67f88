// File encryption, file and text digests.

// Large-file interfaces on 32-bit hosts too: without them fopen refuses files
// past 2 GiB and stat fails on inode numbers past 32 bits, which would hide
// an input that is also the output.
#define _FILE_OFFSET_BITS 64

#include "main.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "des3.h"
#include "internal/cipher.h"
#include "internal/file.h"
#include "internal/heap_buffer.h"
#include "internal/wipe_guard.h"
#include "sha1.h"

namespace {

using qxsso::detail::heap_buffer;
using qxsso::detail::stdio_file;
using qxsso::detail::wipe_guard;

// Files are read 16 KiB at a time; each piece's output is written before
// the next piece is read, so memory stays constant whatever the file size.
// 16 KiB puts all but one block of a piece through whole bitsliced batches
// of Triple DES (512 blocks with AVX-512, 256 with AVX2) and spreads their
// per-call set-up over enough blocks; larger pieces would mostly cost stack.
constexpr std::size_t piece_size = 16384;
constexpr std::size_t piece_room = piece_size + 32;
constexpr std::size_t digest_size = 20;

// SHA1File writes nothing until the end, so it reads larger pieces: at twice
// the stream buffer's size stdio reads straight into them, one copy fewer.
constexpr std::size_t sha1_piece_size = 32768;

// The streams buffer in stack memory of ours rather than stdio's heap, so
// that the plain text passing through can be wiped before the call returns
// (about 64 KiB of stack in all for TripleDESFile, and 17 KiB more in the
// bitsliced Triple DES below it).
constexpr std::size_t stream_buffer_size = 16384;

// Checks made before the output is opened, since opening it with "wb"
// empties it.  The input must be something to read: a folder opens with
// "rb" but gives only read errors.  And an input that is a regular file must
// not be the output (same path, a hard link or a symbolic link), which would
// destroy it unread; a device or pipe loses nothing that way.
bool input_refused(std::FILE *in, const char *outfile) noexcept
{
    struct stat in_st {
    }, out_st{};
    if (fstat(fileno(in), &in_st) != 0 || S_ISDIR(in_st.st_mode))
        return true;
    if (!S_ISREG(in_st.st_mode) || stat(outfile, &out_st) != 0)
        return false;
    return in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino;
}

bool write_all(std::FILE *out, const std::uint8_t *p, std::uint32_t n) noexcept
{
    return n == 0 || std::fwrite(p, 1, n, out) == n;
}

// A read that ends early may be an error rather than the end of the file.
bool read_piece(std::FILE *in, std::uint8_t *p, std::uint32_t *n,
                std::size_t size = piece_size) noexcept
{
    *n = static_cast<std::uint32_t>(std::fread(p, 1, size, in));
    return std::ferror(in) == 0;
}

// Runs the whole input through the engine; the first failure ends it, and
// nothing of the failing call is written.
template <bool Decrypt>
std::uint32_t stream_file(DES3_ALG_INFO &ctx, std::FILE *in, std::FILE *out, std::uint8_t *piece,
                          std::uint8_t *result) noexcept
{
    using C = qxsso::detail::cipher<DES3_ALG_INFO>;
    constexpr auto init = Decrypt ? C::dec_init : C::enc_init;
    constexpr auto update = Decrypt ? C::dec_update : C::enc_update;
    constexpr auto finish = Decrypt ? C::dec_final : C::enc_final;
    std::uint32_t ret = init(&ctx);
    if (ret != CTR_OK)
        return ret;
    for (;;) {
        std::uint32_t got = 0, made = 0;
        if (!read_piece(in, piece, &got))
            return CTR_FILE_IO_ERROR;
        if (got == 0)
            break;
        if ((ret = update(&ctx, piece, got, result, &made)) != CTR_OK)
            return ret;
        if (!write_all(out, result, made))
            return CTR_FILE_IO_ERROR;
    }
    std::uint32_t made = 0;
    if ((ret = finish(&ctx, result, &made)) != CTR_OK)
        return ret;
    return write_all(out, result, made) ? CTR_OK : CTR_FILE_IO_ERROR;
}

// The output's close is the last write; it counts unless an earlier error came first.
std::uint32_t close_output(stdio_file &out, std::uint32_t ret) noexcept
{
    const bool closed = out.close();
    if (ret == CTR_OK && !closed)
        return CTR_FILE_IO_ERROR;
    return ret;
}

} // namespace

extern "C" {

std::uint32_t TripleDESFile(std::uint32_t EncType, std::uint32_t ModeType, std::uint32_t PadType,
                            const char *sKeyString, const char *infile, const char *outfile)
{
    std::uint8_t key[24], iv[24];
    std::uint32_t key_len = 0, iv_len = 0;
    DES3_ALG_INFO ctx{};
    std::uint8_t piece[piece_room], result[piece_room];
    char in_buffer[stream_buffer_size], out_buffer[stream_buffer_size];
    const wipe_guard wipe_key(key), wipe_iv(iv), wipe_ctx(ctx), wipe_piece(piece),
        wipe_result(result), wipe_in(in_buffer), wipe_out(out_buffer);

    GetKeyIV(sKeyString, key, &key_len, iv, &iv_len);
    stdio_file in(infile, "rb", in_buffer, sizeof in_buffer);
    if (!in || input_refused(in.get(), outfile))
        return CTR_FILE_OPEN_ERROR;
    stdio_file out(outfile, "wb", out_buffer, sizeof out_buffer);
    if (!out)
        return CTR_FILE_OPEN_ERROR;

    DES3_SetAlgInfo(ModeType, PadType, iv, &ctx);
    std::uint32_t ret = qxsso::detail::schedule_key_string(key, key_len, &ctx);
    if (ret == CTR_OK)
        ret = EncType == 0 ? stream_file<false>(ctx, in.get(), out.get(), piece, result)
                           : stream_file<true>(ctx, in.get(), out.get(), piece, result);
    return close_output(out, ret);
}

std::uint32_t SHA1File(const char *infile, const char *outfile)
{
    SHA1_ALG_INFO ctx{};
    std::uint8_t piece[sha1_piece_size], digest[digest_size];
    char in_buffer[stream_buffer_size];
    const wipe_guard wipe_ctx(ctx), wipe_piece(piece), wipe_in(in_buffer);

    stdio_file in(infile, "rb", in_buffer, sizeof in_buffer);
    if (!in || input_refused(in.get(), outfile))
        return CTR_FILE_OPEN_ERROR;
    stdio_file out(outfile, "wb");
    if (!out)
        return CTR_FILE_OPEN_ERROR;

    // A digest of part of the file would be a wrong digest: a read error
    // leaves the output empty.
    SHA1_Init(&ctx);
    std::uint32_t ret = CTR_OK;
    for (std::uint32_t got = 1; got != 0;) {
        if (!read_piece(in.get(), piece, &got, sizeof piece)) {
            ret = CTR_FILE_IO_ERROR;
            break;
        }
        SHA1_Update(&ctx, piece, got);
    }
    if (ret == CTR_OK) {
        SHA1_Final(&ctx, digest);
        if (std::fwrite(digest, 1, digest_size, out.get()) != digest_size)
            ret = CTR_FILE_IO_ERROR;
    }
    return close_output(out, ret);
}

void qxsso_sha1(const void *data, size_t len, unsigned char *digest)
{
    SHA1_ALG_INFO ctx{};
    const wipe_guard wipe_ctx(ctx);

    SHA1_Init(&ctx);
    // One update for any length that fits the 32-bit count; longer inputs
    // (64-bit hosts) go in pieces that do.
    const auto *p = static_cast<const std::uint8_t *>(data);
    std::size_t left = len;
    while (left != 0) {
        const std::size_t n = left < UINT32_MAX ? left : UINT32_MAX;
        SHA1_Update(&ctx, p, static_cast<std::uint32_t>(n));
        p += n;
        left -= n;
    }
    SHA1_Final(&ctx, digest);
}

std::uint32_t SHA1String(const char *sValue, char *sReturn)
{
    std::uint8_t digest[digest_size];
    qxsso_sha1(sValue, std::strlen(sValue), digest);
    GetHexFromByte(digest, digest_size, sReturn);
    return CTR_OK;
}

std::uint32_t sha1HashString(const char *sValue, char *sReturn)
{
    // Sized by the one-call rule: three times the digest plus 32.
    const heap_buffer ret(3 * digest_size + 32);
    if (!ret) {
        sReturn[0] = '\0';
        return CTR_FATAL_ERROR;
    }
    const std::uint32_t err = SHA1String(sValue, ret.chars());
    if (err == CTR_OK)
        std::strcpy(sReturn, ret.chars());
    else
        sReturn[0] = '\0';
    return err;
}

} // extern "C"
