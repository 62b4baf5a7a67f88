// The streaming engine on arbitrary messages cut into arbitrary pieces, for
// every mode of both ciphers and both paddings.  Each update writes into a
// heap block of exactly its input length + 7 bytes and each final into one
// of exactly 8, the limits callers are promised.  Properties:
//   - any split gives the output and the result code of one call;
//   - decryption undoes encryption;
//   - the same buffer as input and output is refused once a block is due,
//     with nothing written and the context unchanged, and accepted before;
//   - arbitrary bytes decrypt the same however they are split.
//
// Input: key (24 bytes), IV (8), flags (cipher and mode, padding, whether
// to try the same buffer first), number of cut lengths, the cut lengths
// (16 bit each), then the message.
#include "des.h"
#include "des3.h"
#include "fuzz_input.h"
#include "main.h"

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

template <class Ctx>
struct Engine {
    void (*set)(std::uint32_t, std::uint32_t, const std::uint8_t *, Ctx *);
    std::uint32_t (*schedule)(const std::uint8_t *, std::uint32_t, Ctx *);
    std::uint32_t key_len;
    std::uint32_t (*init[2])(Ctx *);
    std::uint32_t (*update[2])(Ctx *, const std::uint8_t *, std::uint32_t, std::uint8_t *,
                               std::uint32_t *);
    std::uint32_t (*final[2])(Ctx *, std::uint8_t *, std::uint32_t *);
};

const Engine<DES_ALG_INFO> kDes{DES_SetAlgInfo,
                                DES_KeySchedule,
                                8,
                                {DES_EncInit, DES_DecInit},
                                {DES_EncUpdate, DES_DecUpdate},
                                {DES_EncFinal, DES_DecFinal}};
const Engine<DES3_ALG_INFO> kTripleDes{DES3_SetAlgInfo,
                                       DES3_KeySchedule,
                                       24,
                                       {DES3_EncInit, DES3_DecInit},
                                       {DES3_EncUpdate, DES3_DecUpdate},
                                       {DES3_EncFinal, DES3_DecFinal}};

enum Direction { kEncrypt = 0, kDecrypt = 1 };

struct Run {
    std::uint32_t code = CTR_OK;
    Bytes out;
    bool operator==(const Run &o) const { return code == o.code && out == o.out; }
};

struct Heap {
    explicit Heap(std::size_t n) : p(static_cast<std::uint8_t *>(std::malloc(n))), size(n)
    {
        std::memset(p, 0xA5, n);
    }
    ~Heap() { std::free(p); }
    Heap(const Heap &) = delete;
    Heap &operator=(const Heap &) = delete;
    std::uint8_t *p;
    std::size_t size;
};

// Never a null pointer, not even for an empty message.
const std::uint8_t *bytes_of(const Bytes &b)
{
    static const std::uint8_t none = 0;
    return b.empty() ? &none : b.data();
}

struct Params {
    std::uint32_t mode;
    std::uint32_t pad;
    const std::uint8_t *iv;
    const std::uint8_t *key;
};

// Streams msg in pieces of the given lengths (the last piece takes the rest).
template <class Ctx>
Run stream(const Engine<Ctx> &e, const Params &p, Direction dir, const Bytes &msg,
           const std::vector<std::size_t> &cuts, bool try_in_place)
{
    Ctx ctx;
    std::memset(&ctx, 0, sizeof ctx);
    e.set(p.mode, p.pad, p.iv, &ctx);
    FUZZ_CHECK(e.schedule(p.key, e.key_len, &ctx) == CTR_OK);
    FUZZ_CHECK(e.init[dir](&ctx) == CTR_OK);

    Run run;
    std::size_t at = 0;
    std::size_t cut = 0;
    do {
        std::size_t n = msg.size() - at;
        if (cut < cuts.size())
            n = std::min(n, cuts[cut++]);
        auto len = static_cast<std::uint32_t>(n);
        std::uint32_t total = ctx.BufLen + len;
        bool block_due = dir == kEncrypt ? total >= 8 : total > 8;

        if (try_in_place) {
            Heap same(n + 7);
            if (n != 0)
                std::memcpy(same.p, bytes_of(msg) + at, n);
            Ctx before = ctx;
            std::uint32_t count = 0xFFFFFFFF;
            std::uint32_t code = e.update[dir](&ctx, same.p, len, same.p, &count);
            if (block_due) {
                FUZZ_CHECK(code == CTR_FATAL_ERROR);
                FUZZ_CHECK(count == total);
                FUZZ_CHECK(std::memcmp(&before, &ctx, sizeof ctx) == 0);
                FUZZ_CHECK(n == 0 || std::memcmp(same.p, bytes_of(msg) + at, n) == 0);
            } else {
                // Only buffered: accepted, and the piece is taken.
                FUZZ_CHECK(code == CTR_OK);
                FUZZ_CHECK(count == 0);
                at += n;
                continue;
            }
        }

        Heap out(n + 7);
        std::uint32_t count = 0xFFFFFFFF;
        run.code = e.update[dir](&ctx, bytes_of(msg) + at, len, out.p, &count);
        FUZZ_CHECK(run.code == CTR_OK);
        FUZZ_CHECK(count <= n + 7 && count % 8 == 0);
        FUZZ_CHECK(count == total - ctx.BufLen);
        if (dir == kEncrypt)
            FUZZ_CHECK(ctx.BufLen <= 7);
        else
            FUZZ_CHECK(ctx.BufLen <= 8 && (ctx.BufLen >= 1 || total == 0));
        run.out.insert(run.out.end(), out.p, out.p + count);
        at += n;
    } while (at < msg.size());

    Heap last(8);
    std::uint32_t count = 0xFFFFFFFF;
    run.code = e.final[dir](&ctx, last.p, &count);
    if (run.code == CTR_OK || run.code == CTR_PAD_CHECK_ERROR) {
        FUZZ_CHECK(count <= 8);
        run.out.insert(run.out.end(), last.p, last.p + count);
    } else if (run.code == CTR_CIPHER_LEN_ERROR) {
        FUZZ_CHECK(count == 8);
        for (std::size_t i = 0; i < 8; ++i)
            FUZZ_CHECK(last.p[i] == 0xA5); // nothing written
    }
    return run;
}

std::size_t expected_length(const Params &p, std::size_t len, std::uint32_t *code)
{
    *code = CTR_OK;
    if (p.mode == MODE_OFB || p.mode == MODE_CFB)
        return len;
    if (p.pad == PAD_PKCS)
        return 8 * (len / 8 + 1);
    if (len % 8 != 0)
        *code = CTR_DATA_LEN_ERROR;
    return len;
}

template <class Ctx>
void check_engine(const Engine<Ctx> &e, const Params &given, const Bytes &msg,
                  const std::vector<std::size_t> &cuts, bool in_place)
{
    static const std::uint8_t kFallbackKey[24] = {'q', 'x', 's', 's', 'o', ' ', 'f', 'z',
                                                  'k', 'e', 'y', ' ', 't', 'w', 'o', '!',
                                                  'k', 'e', 'y', ' ', '3', '3', '3', '.'};
    Params p = given;
    Ctx probe;
    if (e.schedule(p.key, e.key_len, &probe) != CTR_OK)
        p.key = kFallbackKey; // a weak or semi-weak part; refused, as it must be

    std::uint32_t want_code;
    std::size_t want_len = expected_length(p, msg.size(), &want_code);

    Run whole = stream(e, p, kEncrypt, msg, {}, false);
    Run pieces = stream(e, p, kEncrypt, msg, cuts, in_place);
    FUZZ_CHECK(whole.code == want_code);
    if (want_code == CTR_OK)
        FUZZ_CHECK(whole.out.size() == want_len);
    FUZZ_CHECK(pieces == whole);

    if (whole.code == CTR_OK) {
        Run back = stream(e, p, kDecrypt, whole.out, cuts, in_place);
        FUZZ_CHECK(back.code == CTR_OK);
        FUZZ_CHECK(back.out == msg);
    }

    Run garbage = stream(e, p, kDecrypt, msg, {}, false);
    FUZZ_CHECK(stream(e, p, kDecrypt, msg, cuts, in_place) == garbage);
    // OFB is its own inverse: decrypting is encrypting.
    if (p.mode == MODE_OFB)
        FUZZ_CHECK(garbage == whole);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    std::string k = in.take(24);
    std::string v = in.take(8);
    Bytes key(k.begin(), k.end()), iv(v.begin(), v.end());
    key.resize(24, 0x5A);
    iv.resize(8, 0);
    std::uint8_t flags = in.byte();
    std::vector<std::size_t> cuts(in.byte() % 16);
    for (auto &c : cuts)
        c = in.u16() % 600;
    std::string m = in.rest();
    Bytes msg(m.begin(), m.end());

    // One cipher, mode and padding per input, so that each run is short.
    bool in_place = (flags & 1) != 0;
    std::uint32_t pad = (flags & 2) != 0 ? PAD_PKCS : PAD_NONE;
    unsigned which = (flags >> 2) % 6;
    if (which < 2) {
        check_engine(kDes, Params{MODE_ECB + which, pad, iv.data(), key.data()}, msg, cuts,
                     in_place);
    } else {
        check_engine(kTripleDes, Params{MODE_ECB + which - 2, pad, iv.data(), key.data()}, msg,
                     cuts, in_place);
    }
    return 0;
}
