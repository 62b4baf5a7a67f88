// The streaming engine of DES and Triple DES as one table per cipher, and a
// driver that feeds a message to it in given pieces, each output landing in
// a heap block of exactly the size callers are promised (input + 7 bytes
// for an update, 8 for a final), so that a byte written past it shows.
#pragma once

#include "des.h"
#include "des3.h"
#include "fuzz_input.h"
#include "main.h"

#include <vector>

using Bytes = std::vector<std::uint8_t>;

template <class Ctx>
struct Engine {
    void (*set)(std::uint32_t, std::uint32_t, const std::uint8_t *, Ctx *);
    std::uint32_t (*schedule)(const std::uint8_t *, std::uint32_t, Ctx *);
    std::uint32_t key_len; // the longest key the schedule takes
    std::uint32_t (*init[2])(Ctx *);
    std::uint32_t (*update[2])(Ctx *, const std::uint8_t *, std::uint32_t, std::uint8_t *,
                               std::uint32_t *);
    std::uint32_t (*final[2])(Ctx *, std::uint8_t *, std::uint32_t *);
    void (*block[2])(const void *, std::uint8_t *);
};

inline const Engine<DES_ALG_INFO> kDes{DES_SetAlgInfo,
                                       DES_KeySchedule,
                                       8,
                                       {DES_EncInit, DES_DecInit},
                                       {DES_EncUpdate, DES_DecUpdate},
                                       {DES_EncFinal, DES_DecFinal},
                                       {DES_Encrypt, DES_Decrypt}};
inline const Engine<DES3_ALG_INFO> kTripleDes{DES3_SetAlgInfo,
                                              DES3_KeySchedule,
                                              24,
                                              {DES3_EncInit, DES3_DecInit},
                                              {DES3_EncUpdate, DES3_DecUpdate},
                                              {DES3_EncFinal, DES3_DecFinal},
                                              {DES3_Encrypt, DES3_Decrypt}};

enum Direction { kEncrypt = 0, kDecrypt = 1 };

// Never a null pointer, not even for an empty message.
inline const std::uint8_t *bytes_of(const Bytes &b)
{
    static const std::uint8_t none = 0;
    return b.empty() ? &none : b.data();
}

// What a message's calls gave: the first code that is not CTR_OK (or CTR_OK)
// and every byte the calls counted as written, the final's included.
struct Run {
    std::uint32_t code = CTR_OK;
    Bytes out;
    bool operator==(const Run &o) const { return code == o.code && out == o.out; }
};

// Init, the pieces of the given lengths (the last one takes the rest)
// through the updates, and the final, on a context that is set up and
// scheduled.  Checked on the way, as for any message: each update succeeds
// and counts whole blocks, all that the context does not hold back, at most
// its input + 7; a final that fails for the length writes nothing.  With
// try_in_place each piece is first offered with the same buffer as input
// and output: refused once a block is due (nothing written, the context
// unchanged), accepted while the bytes are only held.
template <class Ctx>
Run stream_pieces(const Engine<Ctx> &e, Ctx *ctx, Direction dir, const Bytes &msg,
                  const std::vector<std::size_t> &cuts, bool try_in_place)
{
    FUZZ_CHECK(e.init[dir](ctx) == CTR_OK);

    Run run;
    run.out.reserve(msg.size() + 8);
    std::size_t at = 0;
    std::size_t cut = 0;
    do {
        std::size_t n = msg.size() - at;
        if (cut < cuts.size())
            n = std::min(n, cuts[cut++]);
        auto len = static_cast<std::uint32_t>(n);
        std::uint32_t total = ctx->BufLen + len;
        bool block_due = dir == kEncrypt ? total >= 8 : total > 8;

        if (try_in_place) {
            HeapBlock same(n + 7, 0xA5);
            if (n != 0)
                std::memcpy(same.bytes(), bytes_of(msg) + at, n);
            Ctx before = *ctx;
            std::uint32_t count = 0xFFFFFFFF;
            std::uint32_t code = e.update[dir](ctx, same.bytes(), len, same.bytes(), &count);
            if (block_due) {
                FUZZ_CHECK(code == CTR_FATAL_ERROR);
                FUZZ_CHECK(count == total);
                FUZZ_CHECK(std::memcmp(&before, ctx, sizeof *ctx) == 0);
                FUZZ_CHECK(n == 0 || std::memcmp(same.bytes(), bytes_of(msg) + at, n) == 0);
            } else {
                // Only buffered: accepted, and the piece is taken.
                FUZZ_CHECK(code == CTR_OK);
                FUZZ_CHECK(count == 0);
                at += n;
                continue;
            }
        }

        HeapBlock out(n + 7, 0xA5);
        std::uint32_t count = 0xFFFFFFFF;
        run.code = e.update[dir](ctx, bytes_of(msg) + at, len, out.bytes(), &count);
        FUZZ_CHECK(run.code == CTR_OK);
        FUZZ_CHECK(count <= n + 7 && count % 8 == 0);
        FUZZ_CHECK(count == total - ctx->BufLen);
        if (dir == kEncrypt)
            FUZZ_CHECK(ctx->BufLen <= 7);
        else
            FUZZ_CHECK(ctx->BufLen <= 8 && (ctx->BufLen >= 1 || total == 0));
        run.out.insert(run.out.end(), out.bytes(), out.bytes() + count);
        at += n;
    } while (at < msg.size());

    HeapBlock last(8, 0xA5);
    std::uint32_t count = 0xFFFFFFFF;
    run.code = e.final[dir](ctx, last.bytes(), &count);
    if (run.code == CTR_OK || run.code == CTR_PAD_CHECK_ERROR) {
        FUZZ_CHECK(count <= 8);
        run.out.insert(run.out.end(), last.bytes(), last.bytes() + count);
    } else if (run.code == CTR_CIPHER_LEN_ERROR) {
        FUZZ_CHECK(count == 8);
        FUZZ_CHECK(last.all(0xA5)); // nothing written
    }
    return run;
}
