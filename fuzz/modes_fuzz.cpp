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
#include "fuzz_engine.h"

namespace {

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
    return stream_pieces(e, &ctx, dir, msg, cuts, try_in_place);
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
