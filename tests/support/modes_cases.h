// Behaviour that DES and Triple DES streaming share, written once as a typed
// test suite; desenc_test and des3enc_test instantiate it for their cipher.
#pragma once

#include "modes_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qxtest {

// One block long, so it can be compared directly with IV and ChainVar. The contexts in these tests
// get this IV, save for the null-IV case and the second IV of the restart test.
inline const Bytes kIv = from_hex("1234567890abcdef");
// Loaded into an output count before a call so that "count not written" can be told from "count
// written as 0". No call here can give this value as a real count, since the messages are a few
// dozen bytes long.
inline constexpr std::uint32_t kUnset = 0xdeadbeef;

// Holds only static helpers; each test builds its own contexts, so no state passes between tests.
// Api supplies the context type, the cipher's calls and its lists of offered and refused modes.
// Test bodies have to write TestFixture:: to reach these helpers, because the base class depends
// on the type parameter.
template <typename Api>
class StreamingModes : public ::testing::Test {
protected:
    // Lets a table shared by both ciphers name modes that one of them may not have; rows for such
    // modes are skipped.
    static bool offers(std::uint32_t mode)
    {
        return std::find(Api::modes.begin(), Api::modes.end(), mode) != Api::modes.end();
    }

    // A message of n bytes whose ciphertext (PAD_NONE for ECB/CBC) is known.
    static Bytes message(std::size_t n)
    {
        // Bytes run 0x0b, 0x30, 0x55, 0x7a and so on, modulo 256. As 37 is odd, values repeat only
        // after 256 bytes, so no two blocks of a test message are alike and a swapped or repeated
        // block shows up. A shorter message is a prefix of a longer one.
        Bytes m(n);
        for (std::size_t i = 0; i < n; ++i)
            m[i] = static_cast<std::uint8_t>(i * 37 + 11);
        return m;
    }

    // Runs a whole encryption on a context of its own and returns the update and final output
    // joined. The result code is checked with EXPECT because ASSERT cannot be used in a function
    // that returns a value; after a failure the caller goes on with whatever output there is.
    static Bytes encrypt(std::uint32_t mode, std::uint32_t pad, const Bytes &m,
                         std::vector<std::size_t> pieces = {})
    {
        auto ctx = make_ctx<Api>(mode, pad, kIv);
        Outcome o = stream<Api>(ctx, Dir::enc, m, std::move(pieces));
        EXPECT_EQ(o.rc, CTR_OK);
        return o.out;
    }
};

// Only declares the suite. The tests below must be defined after this line and then listed in the
// registration at the end before a cipher can instantiate them.
TYPED_TEST_SUITE_P(StreamingModes);

// Fills a context with a known pattern, calls SetAlgInfo and checks that just ModeID, PadType and
// IV have changed. A key schedule already in the context must survive, since the restart test
// changes the IV without setting the key again.
TYPED_TEST_P(StreamingModes, SetAlgInfoStoresModePaddingAndIvOnly)
{
    for (bool with_iv : {true, false}) {
        SCOPED_TRACE(with_iv ? "IV given" : "null IV");
        typename TypeParam::Ctx ctx, before;
        // A non-zero fill is needed for the null IV case: on a zeroed context, an IV set to zeros
        // would look the same as one left alone.
        std::memset(&ctx, 0x5a, sizeof ctx);
        before = ctx;
        // Neither value is validated here.
        TypeParam::set_alg_info(77, 99, with_iv ? kIv.data() : nullptr, &ctx);
        EXPECT_EQ(ctx.ModeID, 77u);
        EXPECT_EQ(ctx.PadType, 99u);
        // A null IV is stored as eight zero bytes; the old IV is not kept.
        EXPECT_EQ(to_hex(ctx.IV, 8), with_iv ? to_hex(kIv) : "0000000000000000");
        // ChainVar still holds the fill pattern, as the IV is copied into it by Init and not here.
        EXPECT_EQ(std::memcmp(ctx.ChainVar, before.ChainVar, 8), 0);
        EXPECT_EQ(std::memcmp(ctx.Buffer, before.Buffer, 8), 0);
        EXPECT_EQ(ctx.BufLen, before.BufLen);
        EXPECT_EQ(std::memcmp(ctx.RoundKey, before.RoundKey, sizeof ctx.RoundKey), 0);
    }
}

// Init must return CTR_OK for each mode value from 0 to 5, whatever modes the cipher offers. A
// refused mode is therefore reported first by update or final, which the next test relies on.
TYPED_TEST_P(StreamingModes, InitLoadsChainVarExceptInEcb)
{
    for (std::uint32_t mode : {0u, 1u, 2u, 3u, 4u, 5u}) {
        for (auto init : {TypeParam::enc_init, TypeParam::dec_init}) {
            SCOPED_TRACE(mode);
            auto ctx = make_ctx<TypeParam>(mode, PAD_PKCS, kIv);
            // Stands for bytes left over from an unfinished message, so that the reset of BufLen
            // to 0 can be seen.
            ctx.BufLen = 5;
            const auto before = ctx;
            EXPECT_EQ(init(&ctx), CTR_OK);
            EXPECT_EQ(ctx.BufLen, 0u);
            // ECB has no chaining, so ChainVar keeps its earlier contents there; in the other
            // modes it starts as the IV.
            EXPECT_EQ(to_hex(ctx.ChainVar, 8),
                      mode == MODE_ECB ? to_hex(before.ChainVar, 8) : to_hex(kIv));
            // Old bytes may stay in Buffer, because BufLen alone says how many of them count.
            EXPECT_EQ(std::memcmp(ctx.Buffer, before.Buffer, 8), 0);
            EXPECT_EQ(std::memcmp(ctx.RoundKey, before.RoundKey, sizeof ctx.RoundKey), 0);
        }
    }
}

// Runs all four streaming calls on each refused mode and expects the same result from each:
// CTR_FATAL_ERROR, with count, output and context as they were.
TYPED_TEST_P(StreamingModes, RefusedModesWriteNothing)
{
    const Bytes in = TestFixture::message(20);
    for (std::uint32_t mode : TypeParam::refused_modes) {
        // Tried with nothing held and with a full block held, so that the refusal does not hang on
        // whether a block is waiting in Buffer.
        for (std::uint32_t held : {0u, 8u}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", held " << held);
            using Ctx = typename TypeParam::Ctx;
            Ctx ctx = make_ctx<TypeParam>(mode, PAD_PKCS, kIv);
            TypeParam::enc_init(&ctx);
            // Must come after Init, which sets BufLen to 0.
            ctx.BufLen = held;
            const Ctx before = ctx;
            // Gives update and final one signature so that a single loop can drive them. The
            // lambdas capture nothing, which is what lets them convert to plain function pointers;
            // the final ones ignore the input argument.
            struct Call {
                const char *name;
                std::uint32_t (*run)(Ctx *, const Bytes &, std::uint8_t *, std::uint32_t *);
            };
            const Call calls[] = {
                {"EncUpdate",
                 [](Ctx *c, const Bytes &i, std::uint8_t *o, std::uint32_t *n) {
                     return TypeParam::enc_update(c, i.data(), 20, o, n);
                 }},
                {"DecUpdate",
                 [](Ctx *c, const Bytes &i, std::uint8_t *o, std::uint32_t *n) {
                     return TypeParam::dec_update(c, i.data(), 20, o, n);
                 }},
                {"EncFinal", [](Ctx *c, const Bytes &, std::uint8_t *o,
                                std::uint32_t *n) { return TypeParam::enc_final(c, o, n); }},
                {"DecFinal", [](Ctx *c, const Bytes &, std::uint8_t *o,
                                std::uint32_t *n) { return TypeParam::dec_final(c, o, n); }},
            };
            for (const Call &call : calls) {
                SCOPED_TRACE(call.name);
                // Larger than the 28 bytes that 8 held and 20 new bytes could yield, so a stray
                // write would land in the buffer and show against the 0xee fill.
                Bytes out(32, 0xee);
                std::uint32_t count = kUnset;
                EXPECT_EQ(call.run(&ctx, in, out.data(), &count), CTR_FATAL_ERROR);
                EXPECT_EQ(count, kUnset);
                EXPECT_EQ(out, Bytes(32, 0xee));
                // The four calls share one context, so this check also guarantees that the next
                // call starts from the same state.
                EXPECT_TRUE(same_ctx(ctx, before));
            }
        }
    }
}

// Output count and bytes held after each update call of the frame.
TYPED_TEST_P(StreamingModes, UpdateCounts)
{
    // Here counts has one entry for each piece, and held is BufLen after the last one.
    struct Row {
        Dir dir;
        std::vector<std::size_t> pieces;
        std::vector<std::uint32_t> counts;
        std::uint32_t held;
    };
    // Encryption releases each block once it is full: 5 then 18 bytes make 23, so 16 come out and
    // 7 stay. Decryption keeps the last block back, even a full one, because final may have to
    // strip padding from it: 8 then 8 bytes make 16, so 8 come out and 8 stay. After any input,
    // decryption thus holds 1 to 8 bytes, encryption 0 to 7.
    const Row rows[] = {
        {Dir::enc, {7}, {0}, 7},         {Dir::enc, {8}, {8}, 0},
        {Dir::enc, {15}, {8}, 7},        {Dir::enc, {16}, {16}, 0},
        {Dir::enc, {0}, {0}, 0},         {Dir::enc, {3, 4}, {0, 0}, 7},
        {Dir::enc, {3, 5}, {0, 8}, 0},   {Dir::enc, {7, 1, 0}, {0, 8, 0}, 0},
        {Dir::enc, {5, 18}, {0, 16}, 7}, {Dir::dec, {8}, {0}, 8},
        {Dir::dec, {9}, {8}, 1},         {Dir::dec, {16}, {8}, 8},
        {Dir::dec, {17}, {16}, 1},       {Dir::dec, {0}, {0}, 0},
        {Dir::dec, {5, 3}, {0, 0}, 8},   {Dir::dec, {8, 1}, {0, 8}, 1},
        {Dir::dec, {8, 8}, {0, 8}, 8},   {Dir::dec, {8, 0}, {0, 0}, 8},
        {Dir::dec, {3, 21}, {0, 16}, 8},
    };
    // The same table serves every offered mode, so OFB and CFB must also buffer by whole blocks
    // and hold back the last one when decrypting.
    for (std::uint32_t mode : TypeParam::modes) {
        for (const Row &row : rows) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << dir_name(row.dir)
                                            << ", pieces " << testing::PrintToString(row.pieces));
            auto ctx = make_ctx<TypeParam>(mode, PAD_NONE, kIv);
            (row.dir == Dir::enc ? TypeParam::enc_init : TypeParam::dec_init)(&ctx);
            const auto update = row.dir == Dir::enc ? TypeParam::enc_update : TypeParam::dec_update;
            std::vector<std::uint32_t> counts;
            for (std::size_t len : row.pieces) {
                // Each piece starts the pattern afresh, so the pieces do not form one running
                // message; only the counts matter here.
                const Bytes in = TestFixture::message(len);
                // Seven spare bytes are the most an update can need. When encrypting, up to 7
                // bytes are held beforehand; when decrypting, up to 8 are, but at least one stays
                // behind. For example, 8 held plus 1 new byte gives 8 bytes of output, which is 1
                // + 7.
                Bytes out(len + 7);
                std::uint32_t count = kUnset;
                ASSERT_EQ(
                    update(&ctx, in.data(), static_cast<std::uint32_t>(len), out.data(), &count),
                    CTR_OK);
                counts.push_back(count);
            }
            EXPECT_EQ(counts, row.counts);
            EXPECT_EQ(ctx.BufLen, row.held);
        }
    }
}

// Counts from update and final for whole messages, and the round trip.
TYPED_TEST_P(StreamingModes, MessageCounts)
{
    // The decryption counts are those for the ciphertext that the same row has just produced, not
    // for a ciphertext of len bytes.
    struct Row {
        std::uint32_t mode;
        std::uint32_t pad;
        std::size_t len;
        std::uint32_t enc_update, enc_final, dec_update, dec_final;
    };
    // Take ECB with PKCS padding and 20 bytes: update gives 16 and holds 4, and final pads those
    // to 8, making 24. Decrypting 24 gives 16 from update, and final turns the held block into 4
    // bytes. The OFB and CFB rows add no padding, and the CFB rows do so although PAD_PKCS is set:
    // 5 bytes in, 5 bytes out.
    const Row rows[] = {
        {MODE_ECB, PAD_PKCS, 0, 0, 8, 0, 0},    {MODE_ECB, PAD_PKCS, 5, 0, 8, 0, 5},
        {MODE_ECB, PAD_PKCS, 8, 8, 8, 8, 0},    {MODE_ECB, PAD_PKCS, 20, 16, 8, 16, 4},
        {MODE_ECB, PAD_NONE, 0, 0, 0, 0, 0},    {MODE_ECB, PAD_NONE, 16, 16, 0, 8, 8},
        {MODE_CBC, PAD_PKCS, 0, 0, 8, 0, 0},    {MODE_CBC, PAD_PKCS, 7, 0, 8, 0, 7},
        {MODE_CBC, PAD_PKCS, 8, 8, 8, 8, 0},    {MODE_CBC, PAD_PKCS, 23, 16, 8, 16, 7},
        {MODE_CBC, PAD_NONE, 0, 0, 0, 0, 0},    {MODE_CBC, PAD_NONE, 16, 16, 0, 8, 8},
        {MODE_OFB, PAD_NONE, 0, 0, 0, 0, 0},    {MODE_OFB, PAD_NONE, 5, 0, 5, 0, 5},
        {MODE_OFB, PAD_NONE, 8, 8, 0, 0, 8},    {MODE_OFB, PAD_NONE, 16, 16, 0, 8, 8},
        {MODE_OFB, PAD_NONE, 20, 16, 4, 16, 4}, {MODE_CFB, PAD_PKCS, 0, 0, 0, 0, 0},
        {MODE_CFB, PAD_PKCS, 5, 0, 5, 0, 5},    {MODE_CFB, PAD_PKCS, 8, 8, 0, 0, 8},
        {MODE_CFB, PAD_PKCS, 16, 16, 0, 8, 8},  {MODE_CFB, PAD_PKCS, 20, 16, 4, 16, 4},
    };
    for (const Row &row : rows) {
        if (!TestFixture::offers(row.mode))
            continue;
        SCOPED_TRACE(testing::Message()
                     << "mode " << row.mode << ", pad " << row.pad << ", length " << row.len);
        const Bytes m = TestFixture::message(row.len);
        auto ctx = make_ctx<TypeParam>(row.mode, row.pad, kIv);
        const Outcome e = stream<TypeParam>(ctx, Dir::enc, m);
        ASSERT_EQ(e.rc, CTR_OK);
        // With no pieces given, the message goes through one update call, an empty message
        // included, so exactly one count is expected.
        EXPECT_EQ(e.update_counts, std::vector<std::uint32_t>{row.enc_update});
        EXPECT_EQ(e.final_count, row.enc_final);
        // Decrypts with the context that has just encrypted, so Init must be enough to switch
        // direction without building the context again.
        const Outcome d = stream<TypeParam>(ctx, Dir::dec, e.out);
        ASSERT_EQ(d.rc, CTR_OK);
        EXPECT_EQ(d.update_counts, std::vector<std::uint32_t>{row.dec_update});
        EXPECT_EQ(d.final_count, row.dec_final);
        EXPECT_EQ(to_hex(d.out), to_hex(m));
    }
}

// Identical input and output addresses are fine while bytes only go into
// Buffer, and refused, with nothing changed, once a block is due.
TYPED_TEST_P(StreamingModes, SameAddressRefusedOnlyWhenABlockIsDue)
{
    // The held bytes are fed in first through a separate buffer; len is the size of the call that
    // then uses one address for both input and output.
    struct Row {
        Dir dir;
        std::uint32_t held, len;
        bool refused;
    };
    // The two directions have different limits. Encryption has a block due once held + len reaches
    // 8, so 3 + 4 passes and 7 + 1 is refused. Decryption has one due only beyond 8, so 5 + 3 and
    // 8 + 0 pass and 8 + 1 is refused.
    const Row rows[] = {
        {Dir::enc, 0, 7, false}, {Dir::enc, 3, 4, false}, {Dir::enc, 0, 0, false},
        {Dir::enc, 0, 8, true},  {Dir::enc, 7, 1, true},  {Dir::enc, 2, 30, true},
        {Dir::dec, 0, 8, false}, {Dir::dec, 5, 3, false}, {Dir::dec, 8, 0, false},
        {Dir::dec, 0, 9, true},  {Dir::dec, 8, 1, true},  {Dir::dec, 4, 30, true},
    };
    for (std::uint32_t mode : TypeParam::modes) {
        for (const Row &row : rows) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << dir_name(row.dir)
                                            << ", held " << row.held << ", new " << row.len);
            const bool enc = row.dir == Dir::enc;
            const auto update = enc ? TypeParam::enc_update : TypeParam::dec_update;
            auto ctx = make_ctx<TypeParam>(mode, PAD_NONE, kIv);
            (enc ? TypeParam::enc_init : TypeParam::dec_init)(&ctx);
            const Bytes head = TestFixture::message(row.held);
            Bytes sink(16);
            std::uint32_t count = kUnset;
            ASSERT_EQ(update(&ctx, head.data(), row.held, sink.data(), &count), CTR_OK);
            // Each held value is small enough that this first call only buffers, so a later count
            // belongs wholly to the call under test.
            ASSERT_EQ(count, 0u);

            const auto before = ctx;
            Bytes data(row.len + 7, 0x33);
            // The same pointer is passed as input and output; the buffer has the usual 7 spare
            // bytes, so lack of room is not what causes a refusal.
            std::uint32_t rc = update(&ctx, data.data(), row.len, data.data(), &count);
            if (!row.refused) {
                EXPECT_EQ(rc, CTR_OK);
                EXPECT_EQ(count, 0u);
                EXPECT_EQ(ctx.BufLen, row.held + row.len);
                // The new bytes are appended after those already held, without disturbing the
                // start of Buffer.
                EXPECT_EQ(to_hex(ctx.Buffer + row.held, row.len), to_hex(data.data(), row.len));
                continue;
            }
            EXPECT_EQ(rc, CTR_FATAL_ERROR);
            // This refusal does write the count, unlike one for a bad mode or BufLen. It is the
            // number of bytes held plus new: 2 held and 30 new give 32.
            EXPECT_EQ(count, row.held + row.len);
            EXPECT_EQ(data, Bytes(row.len + 7, 0x33));
            EXPECT_TRUE(same_ctx(ctx, before));
            // The context is as it was, so the call can be repeated with an
            // output buffer of its own.
            Bytes out(row.len + 7);
            EXPECT_EQ(update(&ctx, data.data(), row.len, out.data(), &count), CTR_OK);
            // The reference is one update over the held bytes followed by the new ones. Its single
            // count can be compared with that of the repeated call because the call that filled
            // Buffer gave no output.
            auto fresh = make_ctx<TypeParam>(mode, PAD_NONE, kIv);
            Bytes whole = head;
            whole.insert(whole.end(), data.begin(), data.begin() + row.len);
            const Outcome ref = stream<TypeParam>(fresh, row.dir, whole, {whole.size()});
            EXPECT_EQ(to_hex(out.data(), count), to_hex(ref.out.data(), ref.update_counts[0]));
        }
    }
}

// Every failure of the ECB and CBC finalisers, with what each leaves behind.
TYPED_TEST_P(StreamingModes, PaddedFinalFailures)
{
    // Says what a failing final has done to the output block: left it alone, or written the
    // decrypted block there before finding the fault.
    enum class Out { untouched, decrypted };
    struct Row {
        const char *name;
        Dir dir;
        std::uint32_t pad;
        std::size_t len;  // message length (enc) or ciphertext length (dec)
        Bytes last_block; // dec: plaintext of the last whole block
        std::uint32_t rc;
        std::uint32_t count; // kUnset: not written
        Out out;
    };
    // Encryption rejects a bad length or padding type before it changes anything, even with
    // nothing held. Decryption with a partial block also leaves output and context alone but sets
    // count to 8: 12 bytes leave 4 held after update. With a full block held it decrypts first, so
    // a bad pad byte or unknown padding type is reported after the block has been written and
    // counted as 8.
    const Row rows[] = {
        {"PAD_NONE, 1 byte held",
         Dir::enc,
         PAD_NONE,
         9,
         {},
         CTR_DATA_LEN_ERROR,
         kUnset,
         Out::untouched},
        {"PAD_NONE, 7 bytes held",
         Dir::enc,
         PAD_NONE,
         7,
         {},
         CTR_DATA_LEN_ERROR,
         kUnset,
         Out::untouched},
        {"padding type 0", Dir::enc, 0, 5, {}, CTR_FATAL_ERROR, kUnset, Out::untouched},
        {"padding type 3, nothing held",
         Dir::enc,
         3,
         8,
         {},
         CTR_FATAL_ERROR,
         kUnset,
         Out::untouched},
        {"1 byte held", Dir::dec, PAD_PKCS, 1, {}, CTR_CIPHER_LEN_ERROR, 8, Out::untouched},
        {"12 bytes, PAD_NONE", Dir::dec, PAD_NONE, 12, {}, CTR_CIPHER_LEN_ERROR, 8, Out::untouched},
        {"pad byte 0", Dir::dec, PAD_PKCS, 16, from_hex("0102030405060700"), CTR_PAD_CHECK_ERROR, 8,
         Out::decrypted},
        {"pad byte 9", Dir::dec, PAD_PKCS, 16, from_hex("0909090909090909"), CTR_PAD_CHECK_ERROR, 8,
         Out::decrypted},
        {"pad bytes disagree", Dir::dec, PAD_PKCS, 8, from_hex("0102030405040303"),
         CTR_PAD_CHECK_ERROR, 8, Out::decrypted},
        {"padding type 0", Dir::dec, 0, 16, from_hex("0808080808080808"), CTR_FATAL_ERROR, 8,
         Out::decrypted},
        {"padding type 3", Dir::dec, 3, 8, from_hex("0102030405060701"), CTR_FATAL_ERROR, 8,
         Out::decrypted},
    };
    for (std::uint32_t mode : {std::uint32_t{MODE_ECB}, std::uint32_t{MODE_CBC}}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(testing::Message()
                         << "mode " << mode << ", " << dir_name(row.dir) << ": " << row.name);
            Bytes input = TestFixture::message(row.len);
            // Overwrites the end of the message so that the final call meets exactly this
            // plaintext block.
            if (!row.last_block.empty())
                std::copy(row.last_block.begin(), row.last_block.end(), input.end() - 8);
            // Encrypting without padding keeps the crafted block as it is. The partial ciphertexts
            // of 1 and 12 bytes stay raw: they could not be encrypted with PAD_NONE, and their
            // contents do not matter because the length is what fails.
            if (row.dir == Dir::dec && row.len % 8 == 0)
                input = TestFixture::encrypt(mode, PAD_NONE, input);

            // The padding type under test comes in only here; the ciphertext above was made with
            // PAD_NONE.
            auto ctx = make_ctx<TypeParam>(mode, row.pad, kIv);
            const bool enc = row.dir == Dir::enc;
            (enc ? TypeParam::enc_init : TypeParam::dec_init)(&ctx);
            Bytes sink(row.len + 7);
            std::uint32_t count = kUnset;
            // Update must succeed in each row, even with an unknown padding type, so that the
            // error can come only from final.
            ASSERT_EQ(
                (enc ? TypeParam::enc_update : TypeParam::dec_update)(
                    &ctx, input.data(), static_cast<std::uint32_t>(row.len), sink.data(), &count),
                CTR_OK);
            // Taken after update, so the comparisons below show what final alone has changed.
            const auto before = ctx;

            Bytes out(8, 0xee);
            count = kUnset;
            EXPECT_EQ((enc ? TypeParam::enc_final : TypeParam::dec_final)(&ctx, out.data(), &count),
                      row.rc);
            EXPECT_EQ(count, row.count);
            if (row.out == Out::untouched) {
                EXPECT_EQ(out, Bytes(8, 0xee));
                EXPECT_TRUE(same_ctx(ctx, before));
            } else {
                // The whole block is written, pad bytes included, although final returns an error.
                // A caller must go by the return code and not by the presence of output.
                EXPECT_EQ(to_hex(out), to_hex(row.last_block));
                // CBC chains on to the ciphertext block just decrypted.
                EXPECT_EQ(to_hex(ctx.ChainVar, 8), mode == MODE_CBC ? to_hex(&*(input.end() - 8), 8)
                                                                    : to_hex(before.ChainVar, 8));
            }
        }
    }
}

// PKCS #5 padding as the encryption finalisers add it: seen by decrypting
// the whole ciphertext without padding.
TYPED_TEST_P(StreamingModes, PkcsPaddingAdded)
{
    // The number of bytes added is 8 - len % 8, and each has that number as its value. For length
    // 13, 13 % 8 is 5, so three bytes of 03 follow. A length that is a multiple of 8 gets a whole
    // block of 08, so that there is padding to remove in every case.
    const struct {
        std::size_t len;
        const char *tail; // hex of the padding bytes after the message
    } rows[] = {
        {0, "0808080808080808"}, {1, "07070707070707"}, {7, "01"},
        {8, "0808080808080808"}, {13, "030303"},        {16, "0808080808080808"},
    };
    for (std::uint32_t mode : {std::uint32_t{MODE_ECB}, std::uint32_t{MODE_CBC}}) {
        for (const auto &row : rows) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", length " << row.len);
            const Bytes m = TestFixture::message(row.len);
            const Bytes c = TestFixture::encrypt(mode, PAD_PKCS, m);
            // PAD_NONE makes the decryption return the padding bytes as data instead of removing
            // them.
            auto ctx = make_ctx<TypeParam>(mode, PAD_NONE, kIv);
            const Outcome d = stream<TypeParam>(ctx, Dir::dec, c);
            ASSERT_EQ(d.rc, CTR_OK);
            EXPECT_EQ(to_hex(d.out), to_hex(m) + row.tail);
        }
    }
}

// The padding check on crafted last blocks, through DecFinal.
TYPED_TEST_P(StreamingModes, PkcsPaddingChecked)
{
    // The last byte p must be 1 to 8 and the last p bytes must all equal p; then count is 8 - p.
    // In a1b2c3d4e5030303 p is 3 and three bytes match, so 5 are counted. 0102030405070303 fails
    // because the third byte from the end is 07. In 0303030303030303 only the last three are
    // padding, so 5 bytes remain. A failed check counts 8, and PAD_NONE looks at no pad byte.
    const struct {
        std::uint32_t pad;
        const char *last_block;
        std::uint32_t rc;
        std::uint32_t count; // bytes of the last block that DecFinal counts
    } rows[] = {
        {PAD_PKCS, "0102030405060700", CTR_PAD_CHECK_ERROR, 8},
        {PAD_PKCS, "0102030405060709", CTR_PAD_CHECK_ERROR, 8},
        {PAD_PKCS, "ffffffffffffffff", CTR_PAD_CHECK_ERROR, 8},
        {PAD_PKCS, "a1b2c3d4e5030303", CTR_OK, 5},
        {PAD_PKCS, "0303030303030303", CTR_OK, 5},
        {PAD_PKCS, "0102030405070303", CTR_PAD_CHECK_ERROR, 8},
        {PAD_PKCS, "0102030405030203", CTR_PAD_CHECK_ERROR, 8},
        {PAD_PKCS, "0808080808080808", CTR_OK, 0},
        {PAD_PKCS, "0708080808080808", CTR_PAD_CHECK_ERROR, 8},
        {PAD_PKCS, "ffffffffffffff01", CTR_OK, 7},
        {PAD_PKCS, "ffffffffffff0202", CTR_OK, 6},
        {PAD_PKCS, "ffffffffffff0102", CTR_PAD_CHECK_ERROR, 8},
        {PAD_NONE, "0102030405060700", CTR_OK, 8},
        {PAD_NONE, "0808080808080808", CTR_OK, 8},
    };
    for (std::uint32_t mode : {std::uint32_t{MODE_ECB}, std::uint32_t{MODE_CBC}}) {
        for (const auto &row : rows) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", pad " << row.pad
                                            << ", last block " << row.last_block);
            // The first block is ordinary data that update releases; the crafted one comes second
            // and is the one held for final. Having two blocks also makes CBC decrypt the crafted
            // block against a ciphertext block rather than the IV.
            Bytes m = TestFixture::message(16);
            const Bytes last = from_hex(row.last_block);
            std::copy(last.begin(), last.end(), m.begin() + 8);
            const Bytes c = TestFixture::encrypt(mode, PAD_NONE, m);
            auto ctx = make_ctx<TypeParam>(mode, row.pad, kIv);
            const Outcome d = stream<TypeParam>(ctx, Dir::dec, c);
            EXPECT_EQ(d.rc, row.rc);
            EXPECT_EQ(d.final_count, row.count);
            // The plaintext is compared only on success: 8 bytes from update and row.count from
            // final.
            if (row.rc == CTR_OK) {
                EXPECT_EQ(to_hex(d.out), to_hex(m.data(), 8 + row.count));
            }
        }
    }
}

// Builds the expected ciphertext by hand from a single raw block encryption, so padding and
// chaining are checked without going through the streaming code.
TYPED_TEST_P(StreamingModes, EmptyPkcsMessageIsOnePaddingBlock)
{
    for (std::uint32_t mode : {std::uint32_t{MODE_ECB}, std::uint32_t{MODE_CBC}}) {
        SCOPED_TRACE(mode);
        auto ctx = make_ctx<TypeParam>(mode, PAD_PKCS, kIv);
        // The padding block for an empty message. In CBC it is XORed with the IV before
        // encryption, so its first byte becomes 0x08 ^ 0x12 = 0x1a; in ECB it goes in unchanged.
        Bytes expected = from_hex("0808080808080808");
        if (mode == MODE_CBC)
            for (int i = 0; i < 8; ++i)
                expected[i] ^= kIv[i];
        // Encrypts the block in place, which turns expected from cipher input into the ciphertext
        // to compare with.
        TypeParam::encrypt_block(ctx, expected.data());
        EXPECT_EQ(to_hex(TestFixture::encrypt(mode, PAD_PKCS, {})), to_hex(expected));
    }
}

// Output does not depend on how a message is split across update calls, in
// either direction, and decryption undoes encryption.
TYPED_TEST_P(StreamingModes, AnySplitGivesTheSameOutput)
{
    for (std::uint32_t mode : TypeParam::modes) {
        for (std::uint32_t pad : {std::uint32_t{PAD_NONE}, std::uint32_t{PAD_PKCS}}) {
            // ECB and CBC without padding need whole blocks, or final would return an error, hence
            // 32. In the other cases 29 leaves a 5-byte tail (3 * 8 + 5), so final has a partial
            // block to deal with.
            const std::size_t len = padded_mode(mode) && pad == PAD_NONE ? 32 : 29;
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", pad " << pad);
            const Bytes m = TestFixture::message(len);
            // The reference is made without a split; each split below is compared with it.
            const Bytes c = TestFixture::encrypt(mode, pad, m);
            // Starts with one byte per call, then the whole message between two empty calls.
            std::vector<std::vector<std::size_t>> splits{std::vector<std::size_t>(len, 1),
                                                         {0, len, 0}};
            // Each possible cut into two parts, including k = 0 and k = len, where one part is
            // empty.
            for (std::size_t k = 0; k <= len; ++k)
                splits.push_back({k, len - k});
            // These add up to less than the message length; the loop below adds a last piece for
            // the rest.
            for (auto three :
                 std::vector<std::vector<std::size_t>>{{3, 6, 7}, {8, 8, 8}, {1, 7, 9}, {5, 0, 11}})
                splits.push_back(three);
            // Taken by value because a piece is appended to it.
            for (auto pieces : splits) {
                SCOPED_TRACE(testing::PrintToString(pieces));
                // Appends the remainder: the new piece starts at len and each earlier piece is
                // taken off. With {3, 6, 7} and len 29 it goes 29, 26, 20, 13. The min stops the
                // unsigned value from wrapping below 0. A split that already covers the message
                // gets a closing empty piece.
                pieces.push_back(len);
                for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
                    pieces.back() -= std::min(pieces.back(), pieces[i]);
                auto ctx = make_ctx<TypeParam>(mode, pad, kIv);
                const Outcome e = stream<TypeParam>(ctx, Dir::enc, m, pieces);
                EXPECT_EQ(e.rc, CTR_OK);
                EXPECT_EQ(to_hex(e.out), to_hex(c));
                std::vector<std::size_t> cpieces = pieces;
                // Ciphertext can be longer than the message, and the last piece takes the
                // difference. With PKCS padding 29 bytes become 32, so it grows by 3; where
                // nothing is added it stays the same.
                cpieces.back() += c.size() - len;
                const Outcome d = stream<TypeParam>(ctx, Dir::dec, c, cpieces);
                EXPECT_EQ(d.rc, CTR_OK);
                EXPECT_EQ(to_hex(d.out), to_hex(m));
            }
        }
    }
}

// Between calls ChainVar holds the last ciphertext block produced (CBC
// encryption) or processed (CBC decryption), or the IV before the first.
TYPED_TEST_P(StreamingModes, CbcChainVarAfterEachUpdate)
{
    // Four whole blocks, so PAD_NONE is accepted and c has one ciphertext block for each message
    // block. The test uses CBC without looking at the mode list, so each cipher instantiated must
    // offer it.
    const Bytes m = TestFixture::message(32);
    const Bytes c = TestFixture::encrypt(MODE_CBC, PAD_NONE, m);
    // Some splits cover only part of the message, which is allowed because final is not called
    // here. The empty piece in {9, 0, 7, 16} checks that a call without input leaves ChainVar
    // alone.
    const std::vector<std::vector<std::size_t>> splits{
        {16}, {8, 8}, {3, 6, 7}, {3, 21}, {3, 21, 8}, {1, 15, 16}, {32}, {9, 0, 7, 16}};
    for (Dir dir : {Dir::enc, Dir::dec}) {
        const Bytes &in = dir == Dir::enc ? m : c;
        for (const auto &pieces : splits) {
            SCOPED_TRACE(testing::Message()
                         << dir_name(dir) << " " << testing::PrintToString(pieces));
            auto ctx = make_ctx<TypeParam>(MODE_CBC, PAD_NONE, kIv);
            (dir == Dir::enc ? TypeParam::enc_init : TypeParam::dec_init)(&ctx);
            // pos counts input consumed and done counts output produced. They differ by the bytes
            // held in Buffer, and ChainVar follows done.
            std::size_t pos = 0, done = 0;
            for (std::size_t len : pieces) {
                Bytes out(len + 7);
                std::uint32_t count = 0;
                ASSERT_EQ(
                    (dir == Dir::enc ? TypeParam::enc_update : TypeParam::dec_update)(
                        &ctx, in.data() + pos, static_cast<std::uint32_t>(len), out.data(), &count),
                    CTR_OK);
                pos += len;
                done += count;
                // The expected block is the ciphertext block that ends at done. After one 16-byte
                // piece, encryption has done = 16 and expects the second block; decryption still
                // holds a block, so done = 8 and it expects the first.
                EXPECT_EQ(to_hex(ctx.ChainVar, 8),
                          done == 0 ? to_hex(kIv) : to_hex(c.data() + done - 8, 8));
            }
        }
    }
}

// The exported per-mode finalisers are the ones DecFinal dispatches to.
TYPED_TEST_P(StreamingModes, ModeFinalisersMatchDecFinal)
{
    // Feeds two equal contexts to the mode's own finaliser and to DecFinal, and requires the same
    // code, count, output and context afterwards. Failing cases are compared too, so the two must
    // also agree on errors.
    for (std::uint32_t mode : TypeParam::modes) {
        const auto direct = TypeParam::mode_dec_final(mode);
        ASSERT_NE(direct, nullptr);
        for (std::uint32_t pad : {std::uint32_t{PAD_PKCS}, std::uint32_t{PAD_NONE}, 3u}) {
            // After decrypting updates these lengths leave 0, 5, 8, 5, 8 and 8 bytes held, so
            // final meets an empty, a partial and a full Buffer.
            for (std::size_t len : {0, 5, 8, 13, 16, 24}) {
                SCOPED_TRACE(testing::Message()
                             << "mode " << mode << ", pad " << pad << ", length " << len);
                // Pattern bytes serve directly as ciphertext. What they decrypt to does not
                // matter, since both calls get the same input.
                const Bytes c = TestFixture::message(len);
                auto a = make_ctx<TypeParam>(mode, pad, kIv);
                TypeParam::dec_init(&a);
                Bytes sink(len + 7);
                std::uint32_t count = 0;
                ASSERT_EQ(TypeParam::dec_update(&a, c.data(), static_cast<std::uint32_t>(len),
                                                sink.data(), &count),
                          CTR_OK);
                // Copied after update, so both finalisers start from the same held bytes and
                // ChainVar.
                auto b = a;
                Bytes out_a(8, 0xee), out_b(8, 0xee);
                std::uint32_t count_a = kUnset, count_b = kUnset;
                EXPECT_EQ(direct(&a, out_a.data(), &count_a),
                          TypeParam::dec_final(&b, out_b.data(), &count_b));
                EXPECT_EQ(count_a, count_b);
                EXPECT_EQ(out_a, out_b);
                EXPECT_TRUE(same_ctx(a, b));
            }
        }
    }
}

// Final leaves the context to be restarted by Init: the same message again
// gives the same output, and a new IV needs only SetAlgInfo.
TYPED_TEST_P(StreamingModes, InitRestartsAfterFinal)
{
    // Two blocks and 5 more bytes, so both update and final contribute to the output that is
    // compared.
    const Bytes m = TestFixture::message(21);
    const Bytes iv2 = from_hex("0f1e2d3c4b5a6978");
    for (std::uint32_t mode : TypeParam::modes) {
        SCOPED_TRACE(mode);
        auto ctx = make_ctx<TypeParam>(mode, PAD_PKCS, kIv);
        const Outcome first = stream<TypeParam>(ctx, Dir::enc, m);
        // Reuses the context just as final left it; leftovers in ChainVar or BufLen would change
        // this output if Init did not reset them.
        const Outcome again = stream<TypeParam>(ctx, Dir::enc, m);
        EXPECT_EQ(to_hex(again.out), to_hex(first.out));
        // Changes the IV on the used context without setting up the key again; the result must
        // match a context built with that IV from the start.
        TypeParam::set_alg_info(mode, PAD_PKCS, iv2.data(), &ctx);
        const Outcome other = stream<TypeParam>(ctx, Dir::enc, m);
        auto fresh = make_ctx<TypeParam>(mode, PAD_PKCS, iv2);
        EXPECT_EQ(to_hex(other.out), to_hex(stream<TypeParam>(fresh, Dir::enc, m).out));
        // ECB does not use the IV, so its output must stay the same. In each other mode the new IV
        // must change it, which shows that the IV was really taken up.
        EXPECT_EQ(mode == MODE_ECB, other.out == first.out);
    }
}

// A context that was never initialised or has been damaged holds more bytes
// than any call leaves behind (7 encrypting, 8 decrypting): every update and
// final refuses it, writing nothing and changing nothing.
TYPED_TEST_P(StreamingModes, DamagedBufLenIsRefused)
{
    for (std::uint32_t mode : TypeParam::modes) {
        for (Dir dir : {Dir::enc, Dir::dec}) {
            const bool enc = dir == Dir::enc;
            // The lowest value that is out of range: encryption holds at most 7 bytes between
            // calls, while decryption may rightly hold 8.
            const std::uint32_t first_bad = enc ? 8 : 9;
            // The large values catch arithmetic slips. 0xFFFFFFFF plus 1 new byte wraps to 0 in 32
            // bits, and plus 16 it wraps to 15, so a check on the sum alone would let them pass.
            // 0x80000000 would be negative if read as a signed number.
            for (std::uint32_t buf_len : {first_bad, 12u, 0x80000000u, 0xFFFFFFFFu}) {
                SCOPED_TRACE(testing::Message()
                             << "mode " << mode << ", " << dir_name(dir) << ", BufLen " << buf_len);
                auto ctx = make_ctx<TypeParam>(mode, PAD_PKCS, kIv);
                (enc ? TypeParam::enc_init : TypeParam::dec_init)(&ctx);
                // Set after Init, which would otherwise put BufLen back to 0.
                ctx.BufLen = buf_len;
                const auto before = ctx;
                const Bytes in = TestFixture::message(16);
                // An empty update is refused as well, so BufLen has to be checked before any
                // shortcut for zero length.
                for (std::uint32_t len : {0u, 1u, 16u}) {
                    Bytes out(len + 7, 0x33);
                    std::uint32_t count = kUnset;
                    EXPECT_EQ((enc ? TypeParam::enc_update : TypeParam::dec_update)(
                                  &ctx, in.data(), len, out.data(), &count),
                              CTR_FATAL_ERROR);
                    EXPECT_EQ(count, kUnset);
                    EXPECT_EQ(out, Bytes(len + 7, 0x33));
                    EXPECT_TRUE(same_ctx(ctx, before));
                }
                // When decrypting, the mode's exported finaliser joins the list, since it can be
                // called directly and so has to check BufLen itself.
                std::vector<FinalFn<typename TypeParam::Ctx>> finals = {enc ? TypeParam::enc_final
                                                                            : TypeParam::dec_final};
                if (!enc)
                    finals.push_back(TypeParam::mode_dec_final(mode));
                for (const auto final : finals) {
                    Bytes out(8, 0x33);
                    std::uint32_t count = kUnset;
                    EXPECT_EQ(final(&ctx, out.data(), &count), CTR_FATAL_ERROR);
                    EXPECT_EQ(count, kUnset);
                    EXPECT_EQ(out, Bytes(8, 0x33));
                    EXPECT_TRUE(same_ctx(ctx, before));
                }
            }
        }
    }
}

// Bytes held plus an input that brings the total past 2^32 - 1 cannot be
// counted: refused before anything is read or written.
TYPED_TEST_P(StreamingModes, TotalsPast32BitsAreRefused)
{
    for (std::uint32_t mode : TypeParam::modes) {
        for (Dir dir : {Dir::enc, Dir::dec}) {
            // Both values are below a block, so the call that feeds them in only fills Buffer and
            // gives no output in either direction.
            for (std::uint32_t held : {1u, 7u}) {
                SCOPED_TRACE(testing::Message()
                             << "mode " << mode << ", " << dir_name(dir) << ", held " << held);
                const bool enc = dir == Dir::enc;
                const auto update = enc ? TypeParam::enc_update : TypeParam::dec_update;
                auto ctx = make_ctx<TypeParam>(mode, PAD_NONE, kIv);
                (enc ? TypeParam::enc_init : TypeParam::dec_init)(&ctx);
                const Bytes head = TestFixture::message(held);
                Bytes sink(16);
                std::uint32_t count = kUnset;
                ASSERT_EQ(update(&ctx, head.data(), held, sink.data(), &count), CTR_OK);
                const auto before = ctx;
                // Neither buffer is that long: nothing may be touched.
                const Bytes in(16, 0x44);
                Bytes out(16, 0x33);
                count = kUnset;
                // The length is 2^32 - held, the smallest one that is too large. With 7 held it is
                // 4294967289, and the sum is exactly 2^32, which wraps to 0 in 32 bits.
                EXPECT_EQ(update(&ctx, in.data(), UINT32_MAX - held + 1, out.data(), &count),
                          CTR_FATAL_ERROR);
                // The unset count tells this refusal apart from the one for overlapping buffers,
                // which writes the total.
                EXPECT_EQ(count, kUnset);
                EXPECT_EQ(out, Bytes(16, 0x33));
                EXPECT_TRUE(same_ctx(ctx, before));
            }
        }
    }
}

// Input and output that share any byte are refused as identical addresses
// are (same code and count, context and buffer unchanged); buffers that
// merely touch work.
TYPED_TEST_P(StreamingModes, OverlappingBuffersAreRefused)
{
    // Three whole blocks with nothing held beforehand: encryption writes 24 bytes, and decryption
    // writes 16 and holds 8.
    constexpr std::uint32_t len = 24;
    // With offsets from -40 to 40 the output starts between 8 and 88. Even with 31 bytes of room
    // it ends by 119, inside the 128-byte buffer.
    constexpr std::ptrdiff_t at = 48; // where the input lies in the shared buffer
    for (std::uint32_t mode : TypeParam::modes) {
        for (Dir dir : {Dir::enc, Dir::dec}) {
            const bool enc = dir == Dir::enc;
            const auto update = enc ? TypeParam::enc_update : TypeParam::dec_update;
            const Bytes in = TestFixture::message(len);
            auto ref_ctx = make_ctx<TypeParam>(mode, PAD_NONE, kIv);
            (enc ? TypeParam::enc_init : TypeParam::dec_init)(&ref_ctx);
            Bytes expected(len + 7);
            std::uint32_t written = kUnset;
            // A run with separate buffers supplies both the right output and the number of bytes
            // written, from which the overlap is worked out below.
            ASSERT_EQ(update(&ref_ctx, in.data(), len, expected.data(), &written), CTR_OK);
            expected.resize(written);
            for (std::ptrdiff_t delta = -40; delta <= 40; ++delta) {
                SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << dir_name(dir)
                                                << ", output at input " << delta);
                Bytes buf(128, 0x33);
                std::copy(in.begin(), in.end(), buf.begin() + at);
                const Bytes orig = buf;
                auto ctx = make_ctx<TypeParam>(mode, PAD_NONE, kIv);
                (enc ? TypeParam::enc_init : TypeParam::dec_init)(&ctx);
                const auto before = ctx;
                std::uint32_t count = kUnset;
                const std::uint32_t rc =
                    update(&ctx, buf.data() + at, len, buf.data() + at + delta, &count);
                // The input covers [0, 24) and the output [delta, delta + written), so they meet
                // when delta lies between -written and 24, ends excluded. What counts is the bytes
                // really written, not the room for them: decryption writes 16, so -16 only touches
                // the input and works, while -15 is refused. For encryption the limits are -24 and
                // -23.
                const bool shared = delta < static_cast<std::ptrdiff_t>(len) &&
                                    delta > -static_cast<std::ptrdiff_t>(written);
                if (shared) {
                    EXPECT_EQ(rc, CTR_FATAL_ERROR);
                    // Nothing was held, so the total of held and new bytes is just len.
                    EXPECT_EQ(count, len);
                    EXPECT_EQ(buf, orig);
                    EXPECT_TRUE(same_ctx(ctx, before));
                } else {
                    EXPECT_EQ(rc, CTR_OK);
                    EXPECT_EQ(to_hex(buf.data() + at + delta, count), to_hex(expected));
                }
            }
        }
    }
}

// A new TYPED_TEST_P must be added to this list as well as defined above. The names here have to
// match the tests, and each cipher that instantiates the suite then runs them all.
REGISTER_TYPED_TEST_SUITE_P(StreamingModes, SetAlgInfoStoresModePaddingAndIvOnly,
                            InitLoadsChainVarExceptInEcb, RefusedModesWriteNothing, UpdateCounts,
                            MessageCounts, SameAddressRefusedOnlyWhenABlockIsDue,
                            PaddedFinalFailures, PkcsPaddingAdded, PkcsPaddingChecked,
                            EmptyPkcsMessageIsOnePaddingBlock, AnySplitGivesTheSameOutput,
                            CbcChainVarAfterEachUpdate, ModeFinalisersMatchDecFinal,
                            InitRestartsAfterFinal, DamagedBufLenIsRefused,
                            TotalsPast32BitsAreRefused, OverlappingBuffersAreRefused);

} // namespace qxtest
