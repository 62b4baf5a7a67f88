// Triple DES streaming (des3enc): the shared mode behaviour, known answers,
// and what only Triple DES has: OFB, CFB and the two-key form.
#include "modes_cases.h"

#include "internal/cbc_pkcs.h"

#include <gtest/gtest.h>

namespace qxtest {
// GoogleTest wants a typed suite instantiated in the namespace that registered it, so this line
// stands in qxtest and not in the unnamed namespace below.
INSTANTIATE_TYPED_TEST_SUITE_P(Des3enc, StreamingModes, Des3Api);
} // namespace qxtest

namespace {

using namespace qxtest;

// An unknown name throws instead of falling back to some mode, so a misspelt section fails its
// case and is not run under the wrong mode.
std::uint32_t mode_of(const std::string &section)
{
    if (section == "ECB")
        return MODE_ECB;
    if (section == "CBC")
        return MODE_CBC;
    if (section == "OFB")
        return MODE_OFB;
    if (section == "CFB")
        return MODE_CFB;
    throw std::invalid_argument("unknown section " + section);
}

class Des3encVectors : public ::testing::TestWithParam<Vector> {};

TEST_P(Des3encVectors, EncryptAndDecrypt)
{
    const Vector &v = GetParam();
    const Bytes key = from_hex(v.at("key")), iv = from_hex(v.at("iv"));
    const Bytes plain = from_hex(v.at("plain")), cipher = from_hex(v.at("cipher"));
    // PAD_NONE keeps the output as long as the input, with no padding block to spoil the
    // comparison. Both directions share this context: in the chained modes the decryption gives
    // the plain text back only if it starts from the IV again, so leftover chaining state would
    // show here.
    auto ctx = make_ctx<Des3Api>(mode_of(v.section), PAD_NONE, iv, key);
    const Outcome e = stream<Des3Api>(ctx, Dir::enc, plain);
    ASSERT_EQ(e.rc, CTR_OK);
    EXPECT_EQ(to_hex(e.out), to_hex(cipher));
    const Outcome d = stream<Des3Api>(ctx, Dir::dec, cipher);
    ASSERT_EQ(d.rc, CTR_OK);
    EXPECT_EQ(to_hex(d.out), to_hex(plain));
}

INSTANTIATE_TEST_SUITE_P(Known, Des3encVectors, ::testing::ValuesIn(load_vectors("des3enc.vec")));

// Builds a new context on each call, so the chain starts at kIv every time and two results can be
// compared byte for byte. The return code is checked with EXPECT because an ASSERT cannot be used
// in a function that returns a value.
Bytes run(std::uint32_t mode, std::uint32_t pad, Dir dir, const Bytes &in,
          std::vector<std::size_t> pieces = {})
{
    auto ctx = make_ctx<Des3Api>(mode, pad, kIv);
    const Outcome o = stream<Des3Api>(ctx, dir, in, std::move(pieces));
    EXPECT_EQ(o.rc, CTR_OK);
    return o.out;
}

// E applied to ChainVar over and over: the OFB keystream.
Bytes keystream(std::size_t blocks)
{
    auto ctx = make_ctx<Des3Api>(MODE_OFB, PAD_NONE, kIv);
    // The block is encrypted in place and fed back: the first 8 bytes are E(kIv), the next 8 are
    // E(E(kIv)), and so on. The result is whole blocks, so a caller with a partial tail asks for
    // one block more and cuts it.
    Bytes block = kIv, out;
    for (std::size_t i = 0; i < blocks; ++i) {
        Des3Api::encrypt_block(ctx, block.data());
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

TEST(Ofb, EncryptingZerosGivesTheKeystream)
{
    // Zero XOR k is k, so the cipher text is the keystream itself. 29 bytes are three whole blocks
    // and a tail of 5, which takes the update path and the final; of the 32 keystream bytes the
    // last 3 are left out.
    const Bytes zeros(29, 0);
    const Bytes ks = keystream(4);
    EXPECT_EQ(to_hex(run(MODE_OFB, PAD_NONE, Dir::enc, zeros)), to_hex(ks.data(), 29));
}

TEST(Ofb, DecryptionIsEncryption)
{
    // OFB XORs the same keystream in either direction, so the same bytes can be given as plain
    // text and as cipher text. The 21 bytes go in as one piece, cut after the first block, and cut
    // so that the second piece is just the 5-byte tail.
    const Bytes data = from_hex("00112233445566778899aabbccddeeff0102030405");
    for (std::vector<std::size_t> pieces :
         {std::vector<std::size_t>{21}, std::vector<std::size_t>{8, 13},
          std::vector<std::size_t>{16, 5}}) {
        SCOPED_TRACE(testing::PrintToString(pieces));
        EXPECT_EQ(to_hex(run(MODE_OFB, PAD_NONE, Dir::dec, data, pieces)),
                  to_hex(run(MODE_OFB, PAD_NONE, Dir::enc, data, pieces)));
    }
}

TEST(OfbCfb, ShareTheFirstBlock)
{
    // Both modes XOR the first block with E(IV). For the second, OFB encrypts E(IV) and CFB
    // encrypts the first cipher block. These inputs differ because the first message block is not
    // zero, and a block cipher maps different inputs to different outputs, so the inequality below
    // is certain and not merely likely.
    const Bytes m = from_hex("4e6f77206973207468652074696d6520");
    const Bytes ofb = run(MODE_OFB, PAD_NONE, Dir::enc, m);
    const Bytes cfb = run(MODE_CFB, PAD_NONE, Dir::enc, m);
    EXPECT_EQ(to_hex(ofb.data(), 8), to_hex(cfb.data(), 8));
    EXPECT_NE(to_hex(ofb.data() + 8, 8), to_hex(cfb.data() + 8, 8));
}

// An 11-byte message: the last 3 bytes take the first 3 bytes of the second
// keystream block (OFB) or of E(first ciphertext block) (CFB).
TEST(OfbCfb, PartialLastBlock)
{
    const Bytes m = from_hex("0102030405060708a1b2c3");
    // Used for encrypt_block alone, to compute the expected CFB keystream; the messages themselves
    // go through run and its own contexts.
    const auto ctx = make_ctx<Des3Api>(MODE_CFB, PAD_NONE, kIv);
    for (std::uint32_t mode : {std::uint32_t{MODE_OFB}, std::uint32_t{MODE_CFB}}) {
        SCOPED_TRACE(mode);
        const Bytes c = run(mode, PAD_NONE, Dir::enc, m);
        // Fatal, because the code below reads c[8] to c[10].
        ASSERT_EQ(c.size(), 11u);
        Bytes next;
        if (mode == MODE_OFB) {
            const Bytes ks = keystream(2);
            next.assign(ks.begin() + 8, ks.end());
        } else {
            // CFB feeds the cipher text back, so the second keystream block is made from the
            // output just produced, where OFB needs nothing from the message.
            next.assign(c.begin(), c.begin() + 8);
            Des3Api::encrypt_block(ctx, next.data());
        }
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(c[8 + i], m[8 + i] ^ next[i]) << i;
    }
}

TEST(OfbCfb, PaddingTypeIsIgnored)
{
    // 19 bytes are two blocks and 3 bytes. If a padding type took effect the output would grow to
    // 24 bytes, and the comparison would fail on length alone.
    const Bytes m = from_hex("0102030405060708090a0b0c0d0e0f10111213");
    for (std::uint32_t mode : {std::uint32_t{MODE_OFB}, std::uint32_t{MODE_CFB}}) {
        const Bytes c = run(mode, PAD_NONE, Dir::enc, m);
        for (std::uint32_t pad : {std::uint32_t{PAD_PKCS}, 0u, 3u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", pad " << pad);
            EXPECT_EQ(to_hex(run(mode, pad, Dir::enc, m)), to_hex(c));
            EXPECT_EQ(to_hex(run(mode, pad, Dir::dec, c)), to_hex(m));
        }
    }
}

// The finalisers take whatever Buffer holds, 0..8 bytes, and always succeed.
TEST(OfbCfb, FinalisersAlwaysSucceed)
{
    for (std::uint32_t mode : {std::uint32_t{MODE_OFB}, std::uint32_t{MODE_CFB}}) {
        for (std::uint32_t held = 0; held <= 8; ++held) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", held " << held);
            auto ctx = make_ctx<Des3Api>(mode, 0, kIv);
            Des3Api::dec_init(&ctx);
            // The buffer state is planted after dec_init, so that the init call cannot overwrite
            // it. This reaches a held count of 8, a full block, without depending on how the
            // update function fills the buffer.
            ctx.BufLen = held;
            std::memset(ctx.Buffer, 0x6c, 8);
            Bytes ks = kIv;
            Des3Api::encrypt_block(ctx, ks.data());
            Bytes out(8, 0xee);
            std::uint32_t count = kUnset;
            EXPECT_EQ(Des3Api::dec_final(&ctx, out.data(), &count), CTR_OK);
            EXPECT_EQ(count, held);
            // The chain value moves on to E(IV) in both modes and for each held count, even when 0
            // bytes are held and nothing is written.
            EXPECT_EQ(to_hex(ctx.ChainVar, 8), to_hex(ks));
            // With 3 bytes held, out[0] to out[2] are 0x6c XOR the keystream and out[3] to out[7]
            // keep their 0xee fill: the finaliser may not write a whole block for a partial one.
            for (std::uint32_t i = 0; i < 8; ++i)
                EXPECT_EQ(out[i], i < held ? (0x6c ^ ks[i]) : 0xee) << i;
        }
    }
}

// A 16-byte key whose halves are equal is single DES under that half.
TEST(TwoKeyTripleDes, EqualHalvesActAsDes)
{
    // Triple DES computes E(K3, D(K2, E(K1, x))), and a 16-byte key takes K3 = K1. With all three
    // equal the middle step undoes the first and a single encryption is left.
    const Bytes k = from_hex("133457799bbcdff1");
    Bytes k16 = k;
    k16.insert(k16.end(), k.begin(), k.end());
    for (std::uint32_t mode : {std::uint32_t{MODE_ECB}, std::uint32_t{MODE_CBC}}) {
        for (std::uint32_t pad : {std::uint32_t{PAD_PKCS}, std::uint32_t{PAD_NONE}}) {
            // The lengths are the empty message, one block, two blocks with a tail of 3, and five
            // blocks. Without padding 19 is skipped, since ECB and CBC then need whole blocks.
            for (std::size_t len : {0, 8, 19, 40}) {
                if (pad == PAD_NONE && len % 8 != 0)
                    continue;
                SCOPED_TRACE(testing::Message()
                             << "mode " << mode << ", pad " << pad << ", length " << len);
                Bytes m(len);
                // The bytes of a message are all different at these lengths, so a swapped or
                // repeated block cannot go unnoticed.
                for (std::size_t i = 0; i < len; ++i)
                    m[i] = static_cast<std::uint8_t>(i ^ 0xa7);
                auto tdes = make_ctx<Des3Api>(mode, pad, kIv, k16);
                auto des = make_ctx<DesApi>(mode, pad, kIv, k);
                const Outcome c3 = stream<Des3Api>(tdes, Dir::enc, m);
                const Outcome c1 = stream<DesApi>(des, Dir::enc, m);
                EXPECT_EQ(to_hex(c3.out), to_hex(c1.out));
                // Each side decrypts what the other encrypted, so the two must agree in both
                // directions and not just undo themselves.
                EXPECT_EQ(to_hex(stream<Des3Api>(tdes, Dir::dec, c1.out).out), to_hex(m));
                EXPECT_EQ(to_hex(stream<DesApi>(des, Dir::dec, c3.out).out), to_hex(m));
            }
        }
    }
}

// ---- Whole CBC/PKCS messages under a scheduled key, against the streaming
// functions on the same message (one update and the final).

Outcome message_decrypt(const DES3_ALG_INFO &ctx, const Bytes &in)
{
    // The extra byte guards the end of the output, and also keeps the vector non-empty when the
    // input is empty, so that back() is defined.
    Bytes out(in.size() + 1, 0xee);
    // 0xdead is 57005, more than the longest input given here, so a length left unset on success
    // trips the check below.
    std::size_t len = 0xdead;
    Outcome o;
    o.rc = qxsso::detail::des3_cbc_pkcs_decrypt(ctx.RoundKey, ctx.IV, in.data(), in.size(),
                                                out.data(), &len);
    if (o.rc == CTR_OK) {
        EXPECT_LE(len, in.size());
        o.out.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(len));
    }
    EXPECT_EQ(out.back(), 0xee) << "written past n bytes";
    return o;
}

TEST(CbcPkcsMessage, EncryptEqualsStreamingAndTdesEncryptString)
{
    auto rng = seeded_rng("CbcPkcsMessage.EncryptEqualsStreamingAndTdesEncryptString");
    const char key_string[] = "message test key string!";
    std::uint8_t key[24], iv[24];
    std::uint32_t key_len = 0, iv_len = 0;
    // Key and IV both come from the string, which lets the same message go through the block
    // function, the streaming functions and tdesEncryptString for a three-way comparison. The
    // context takes the first 8 bytes of the IV, one DES block.
    GetKeyIV(key_string, key, &key_len, iv, &iv_len);
    auto ctx = make_ctx<Des3Api>(MODE_CBC, PAD_PKCS, Bytes(iv, iv + 8), Bytes(key, key + key_len));
    // Lengths 0 to 70 meet each remainder modulo 8 many times, from a block that is all padding up
    // to eight whole blocks with a tail of 6.
    for (std::size_t len = 0; len <= 70; ++len) {
        SCOPED_TRACE(testing::Message() << "length " << len);
        Bytes plain = random_bytes(rng, len);
        // The result lies between 32 and 126: 0 becomes 32, 94 becomes 126 and 95 wraps to 32. A
        // zero byte would end the C string early and make the text shorter than len.
        for (auto &b : plain)
            b = static_cast<std::uint8_t>(b % 95 + 32); // a text, for tdesEncryptString
        // Padding adds 1 to 8 bytes, so a length of 16 gives 24, just as 17 does. The last byte is
        // a guard and is dropped before the comparisons.
        Bytes out(8 * (len / 8 + 1) + 1, 0xee);
        std::size_t out_len = 0;
        qxsso::detail::des3_cbc_pkcs_encrypt(ctx.RoundKey, ctx.IV, plain.data(), len, out.data(),
                                             &out_len);
        ASSERT_EQ(out_len, 8 * (len / 8 + 1));
        EXPECT_EQ(out.back(), 0xee);
        out.pop_back();
        EXPECT_EQ(to_hex(out), to_hex(stream<Des3Api>(ctx, Dir::enc, plain).out));
        // Two digits for each byte and one place for the terminator.
        std::string text(plain.begin(), plain.end()), hex(2 * out_len + 1, '\0');
        ASSERT_EQ(tdesEncryptString(key_string, text.c_str(), hex.data()), CTR_OK);
        EXPECT_EQ(hex.c_str(), to_hex(out));
        // In place gives the same bytes.
        Bytes same = plain;
        // The buffer grows to hold the padding, but the length passed on is still that of the
        // text.
        same.resize(out_len);
        qxsso::detail::des3_cbc_pkcs_encrypt(ctx.RoundKey, ctx.IV, same.data(), len, same.data(),
                                             &out_len);
        EXPECT_EQ(to_hex(same), to_hex(out));
    }
}

TEST(CbcPkcsMessage, DecryptAnswersAsStreaming)
{
    auto rng = seeded_rng("CbcPkcsMessage.DecryptAnswersAsStreaming");
    auto ctx = make_ctx<Des3Api>(MODE_CBC, PAD_PKCS, kIv);
    // Has the same key and IV as ctx but adds and checks no padding. It encrypts hand-made endings
    // exactly as they stand, and later decrypts so that the padding bytes can be seen.
    auto raw = make_ctx<Des3Api>(MODE_CBC, PAD_NONE, kIv);
    std::vector<std::pair<std::string, Bytes>> cases;
    // Good messages, and lengths that are not whole blocks (empty included).
    for (std::size_t len : {0, 1, 7, 8, 9, 15, 16, 17, 40, 1000}) {
        cases.emplace_back("good, plain length " + std::to_string(len),
                           stream<Des3Api>(ctx, Dir::enc, random_bytes(rng, len)).out);
        cases.emplace_back("random bytes, length " + std::to_string(len), random_bytes(rng, len));
    }
    // Every value of the last byte over a fixed block, and for each valid
    // pad length one wrong byte at each place of the pad.
    for (std::size_t blocks : {1, 3}) {
        for (int last = 0; last < 256; ++last) {
            // Filling the whole message with one value makes 1 to 8 valid endings and the rest
            // invalid. A value of 3 leaves 8 * blocks - 3 bytes of text; a value of 8 in a single
            // block leaves an empty one.
            Bytes plain(8 * blocks, static_cast<std::uint8_t>(last));
            cases.emplace_back("last byte " + std::to_string(last),
                               stream<Des3Api>(raw, Dir::enc, plain).out);
        }
        for (std::size_t pad = 1; pad <= 8; ++pad) {
            // A wrong value of 1 leaves the padding intact and serves as the good case. With pad 4
            // and wrong 3 the message ends in 04 14 04 04, which a check of the last byte alone
            // would accept.
            for (std::size_t wrong = 1; wrong <= pad; ++wrong) {
                Bytes plain = random_bytes(rng, 8 * blocks);
                for (std::size_t i = 1; i <= pad; ++i)
                    plain[plain.size() - i] = static_cast<std::uint8_t>(pad);
                if (wrong != 1) // the last byte is the pad length itself
                    plain[plain.size() - wrong] ^= 0x10;
                cases.emplace_back("pad " + std::to_string(pad) + ", wrong byte " +
                                       std::to_string(wrong),
                                   stream<Des3Api>(raw, Dir::enc, plain).out);
            }
        }
    }
    for (const auto &[name, in] : cases) {
        SCOPED_TRACE(name);
        const Outcome expected = stream<Des3Api>(ctx, Dir::dec, in);
        const Outcome got = message_decrypt(ctx, in);
        // The error codes must match too, including those for empty input and broken blocks, for
        // which the PKCS reading below has no answer.
        ASSERT_EQ(got.rc, expected.rc);
        if (expected.rc == CTR_OK) {
            EXPECT_EQ(to_hex(got.out), to_hex(expected.out));
        }
        // And as a plain reading of PKCS #5 says, on the undecorated decryption.
        if (in.empty() || in.size() % 8 != 0)
            continue;
        const Bytes plain = stream<Des3Api>(raw, Dir::dec, in).out;
        const std::size_t pad = plain.back();
        // The range test comes first and keeps the index in the loop inside the message, which is
        // at least 8 bytes long here.
        bool valid = pad >= 1 && pad <= 8;
        for (std::size_t i = 1; valid && i <= pad; ++i)
            valid = plain[plain.size() - i] == pad;
        ASSERT_EQ(got.rc, valid ? CTR_OK : CTR_PAD_CHECK_ERROR);
        if (valid) {
            EXPECT_EQ(to_hex(got.out), to_hex(Bytes(plain.begin(), plain.end() - pad)));
        }
    }
}

} // namespace
