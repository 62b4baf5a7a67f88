// Key strings and text encryption: known answers, round trips, the key-string
// rules, both hex reading forms, and every failure with what it leaves behind.
#include "des.h"
#include "des3.h"
#include "main.h"

#include <gtest/gtest.h>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
// Without the valgrind header the macro is plain 0, so the runtime check in the last test is false
// and that test runs.
#define RUNNING_ON_VALGRIND 0
#endif

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using Op = std::uint32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t, const char *,
                             const char *, char *);
using Wrapper = std::uint32_t (*)(const char *, const char *, char *);

// The letter Z is neither zero nor a hex digit, so a byte still holding it cannot pass for a
// terminator or for part of a hex result.
constexpr char kSentinel = '\x5a';

// Runs an operation into a sentinel-filled buffer large enough for any result.
struct Outcome {
    std::uint32_t code;
    std::string buffer; // the whole buffer after the call
    // Cut at the first zero byte. If the call wrote no terminator, the string's own one ends the
    // read, so the leftover sentinels show up in the text.
    std::string text() const { return std::string(buffer.c_str()); }
    // Meaningful only after a run with the sentinel fill; a zero-filled buffer never counts as
    // untouched.
    bool untouched() const { return buffer.find_first_not_of(kSentinel) == std::string::npos; }
};

// Padded encryption needs 16 * (n / 8 + 1) + 1 bytes, the most of any operation here. For 5
// characters that is 17, and this gives 79, so there is room to see a write past the end.
std::size_t room_for(const std::string &value) { return 3 * value.size() + 64; }

// Key and value are passed as C strings, so a zero byte inside either would cut it short. The fill
// is a parameter because the decrypting calls need zeros where the others are checked against
// sentinels.
Outcome run(Op op, std::uint32_t enc, std::uint32_t mode, std::uint32_t pad, const std::string &key,
            const std::string &value, char fill = kSentinel)
{
    std::string buf(room_for(value), fill);
    const std::uint32_t code = op(enc, mode, pad, key.c_str(), value.c_str(), buf.data());
    return {code, buf};
}

// Overload for the three-argument forms. The fill is always the sentinel here, so these calls must
// write their own terminator.
Outcome run(Wrapper w, const std::string &key, const std::string &value)
{
    std::string buf(room_for(value), kSentinel);
    const std::uint32_t code = w(key.c_str(), value.c_str(), buf.data());
    return {code, buf};
}

// TripleDESString and DESString decrypt into a buffer the caller zero-fills.
std::string decrypt(Op op, std::uint32_t mode, std::uint32_t pad, const std::string &key,
                    const std::string &hex, std::uint32_t *code)
{
    // An enc of 1 decrypts. With the zero fill, text() ends where the call stopped writing.
    const Outcome o = run(op, 1, mode, pad, key, hex, '\0');
    *code = o.code;
    return o.text();
}

// One general operation with its two one-call forms, so that a single loop can put both ciphers
// through the same checks.
struct Cipher {
    const char *name;
    Op op;
    Wrapper enc, dec;
};
const Cipher kTdes{"TripleDES", TripleDESString, tdesEncryptString, tdesDecryptString};
const Cipher kDes{"DES", DESString, desEncryptString, desDecryptString};

std::string long_text(std::size_t n, std::uint8_t seed)
{
    // Every byte value but zero, high bytes included.
    std::string s(n, '\0');
    // The remainder lies in 0..254 and the added 1 moves it to 1..255, so no zero can cut the
    // text. With seed 7 the first bytes are 8 and 45. Since 37 and 255 share no factor, 255 steps
    // in a row visit each value once.
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(1 + (i * 37 + seed) % 255);
    return s;
}

bool is_lower_hex(const std::string &s)
{
    // The empty string passes too, so callers check the length separately.
    return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// ---- known answers -------------------------------------------------------

class StringVectors : public testing::TestWithParam<qxtest::Vector> {};

TEST_P(StringVectors, EncryptAndDecrypt)
{
    const auto &v = GetParam();
    // Any section name other than "DES" runs triple DES.
    const Cipher &c = v.section == "DES" ? kDes : kTdes;
    const std::string key = v.at("key"), text = v.at("text"), cipher = v.at("cipher");

    const Outcome e = run(c.enc, key, text);
    ASSERT_EQ(e.code, CTR_OK);
    EXPECT_EQ(e.text(), cipher);
    // Decrypts the ciphertext from the vector, not the one just produced, so each direction is
    // measured against the known answer by itself.
    const Outcome d = run(c.dec, key, cipher);
    ASSERT_EQ(d.code, CTR_OK);
    EXPECT_EQ(d.text(), text);
}

INSTANTIATE_TEST_SUITE_P(Known, StringVectors,
                         testing::ValuesIn(qxtest::load_vectors("string.vec")));

// ---- key strings ---------------------------------------------------------

TEST(GetKeyIV, FillsWithBlanksAndCutsAfterTheKeyLength)
{
    // The key string also serves as the initial vector, so each expected value is compared with
    // both the key and the iv. The rows of 9 and 30 characters show the cut: DES drops the ninth
    // character, triple DES whatever follows the 24th.
    const struct {
        const char *key_string;
        const char *tdes; // 24 bytes
        const char *des;  // 8 bytes
    } cases[] = {
        {"", "                        ", "        "},
        {"abc", "abc                     ", "abc     "},
        {"12345678", "12345678                ", "12345678"},
        {"123456789", "123456789               ", "12345678"},
        {"0123456789abcdefghijklmn", "0123456789abcdefghijklmn", "01234567"},
        {"0123456789abcdefghijklmnopqrst", "0123456789abcdefghijklmn", "01234567"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key_string);
        // Eight bytes more than the longest key, filled with a value that occurs in no expected
        // string, so an overrun is visible.
        std::uint8_t key[32], iv[32];
        std::uint32_t key_len = 0, iv_len = 0;
        std::memset(key, 0xEE, sizeof key);
        std::memset(iv, 0xEE, sizeof iv);
        GetKeyIV(c.key_string, key, &key_len, iv, &iv_len);
        EXPECT_EQ(key_len, 24u);
        EXPECT_EQ(iv_len, 24u);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(key), 24), c.tdes);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(iv), 24), c.tdes);
        // The byte just past the key keeps its fill: the key is raw bytes and gets no terminator.
        EXPECT_EQ(key[24], 0xEE);
        EXPECT_EQ(iv[24], 0xEE);

        // Fill again, because the first eight bytes left by the triple DES call are already what
        // DES should produce and would hide a call that wrote nothing.
        std::memset(key, 0xEE, sizeof key);
        std::memset(iv, 0xEE, sizeof iv);
        GetDESKeyIV(c.key_string, key, &key_len, iv, &iv_len);
        EXPECT_EQ(key_len, 8u);
        EXPECT_EQ(iv_len, 8u);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(key), 8), c.des);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(iv), 8), c.des);
        EXPECT_EQ(key[8], 0xEE);
        EXPECT_EQ(iv[8], 0xEE);
    }
}

TEST(KeyString, OnlyTheBlankFilledFirst24Or8CharactersCount)
{
    const std::string text = "a text of some length, 33 chars.";
    // The pairs that must differ end in a and b, 0x61 and 0x62, which differ in more than the
    // lowest bit. DES treats that bit of a key byte as parity and ignores it, so a pair differing
    // there alone could still encrypt alike.
    const struct {
        const Cipher *c;
        std::string a, b;
        bool same;
    } cases[] = {
        {&kTdes, "abc", "abc" + std::string(21, ' '), true},
        {&kTdes, std::string(24, 'k'), std::string(24, 'k') + "XYZ", true},
        {&kTdes, std::string(23, 'k') + "a", std::string(23, 'k') + "b", false},
        {&kTdes, std::string(16, 'k') + "a", std::string(16, 'k') + "b", false},
        {&kDes, "abc", "abc     ", true},
        {&kDes, "12345678", "12345678zzz", true},
        {&kDes, "1234567a", "1234567b", false},
    };
    for (const auto &c : cases) {
        // The parentheses make a std::string first; name is a plain pointer and could not be added
        // to a literal.
        SCOPED_TRACE(c.c->name + (": [" + c.a + "] vs [" + c.b + "]"));
        const Outcome x = run(c.c->enc, c.a, text), y = run(c.c->enc, c.b, text);
        ASSERT_EQ(x.code, CTR_OK);
        ASSERT_EQ(y.code, CTR_OK);
        // One comparison serves both kinds of row: equal ciphertexts where same is true, different
        // ones where it is false.
        EXPECT_EQ(x.text() == y.text(), c.same);
    }
}

TEST(KeyString, UpToEightCharactersTripleDesEqualsDes)
{
    // K2 = K3 = eight blanks, and EDE with equal second and third keys is E(K1).
    for (const char *key : {"", "abc", "12345678"}) {
        SCOPED_TRACE(key);
        // The results can match only because the initial vector agrees as well: both ciphers take
        // it from the first eight characters of the same key string.
        const Outcome t = run(tdesEncryptString, key, "the same text");
        const Outcome d = run(desEncryptString, key, "the same text");
        EXPECT_EQ(t.text(), d.text());
    }
}

// ---- round trips ---------------------------------------------------------

TEST(Wrappers, RoundTripEveryTextUnderEveryKeyString)
{
    // Lengths 0, 7, 8 and 9 sit around the block boundary. Of the long texts, 100000 is a whole
    // number of blocks and 100003 leaves three bytes over.
    const std::vector<std::string> texts = {
        "", "seven c", "eight ch", "nine char", long_text(100000, 1), long_text(100003, 2)};
    // Empty, shorter than a DES key, exactly 8, exactly 24, and longer than 24, so both filling
    // and cutting are exercised for each cipher.
    const std::vector<std::string> keys = {"", "k3!", "8 chars.",
                                           std::string("24 characters of key str"),
                                           "a key string of thirty chars."};
    for (const Cipher *c : {&kTdes, &kDes}) {
        for (const auto &key : keys) {
            for (const auto &text : texts) {
                SCOPED_TRACE(std::string(c->name) + " key [" + key + "] text length " +
                             std::to_string(text.size()));
                const Outcome e = run(c->enc, key, text);
                ASSERT_EQ(e.code, CTR_OK);
                const std::string hex = e.text();
                // Padding adds at least one byte, so a text of whole blocks grows by a full block:
                // 7 characters give 16 digits, 8 give 32.
                EXPECT_EQ(hex.size(), 16 * (text.size() / 8 + 1));
                EXPECT_TRUE(is_lower_hex(hex));
                EXPECT_EQ(run(c->enc, key, text).text(), hex) << "deterministic";

                const Outcome d = run(c->dec, key, hex);
                ASSERT_EQ(d.code, CTR_OK);
                // Compared inside EXPECT_TRUE so that a failure does not print 100000 characters.
                EXPECT_TRUE(d.text() == text);
                EXPECT_EQ(d.buffer[text.size()], '\0');
                // The padding is removed before the text reaches the caller's buffer. For a
                // 7-character text, byte 7 is the terminator and byte 8 must still be the
                // sentinel.
                EXPECT_EQ(d.buffer[text.size() + 1], kSentinel) << "one terminator";
            }
        }
    }
}

TEST(TripleDESString, RoundTripsInEveryModeAndPadding)
{
    // The three 8-byte parts all differ, so no two of the DES steps cancel out.
    const std::string key = "mode key string, 24 ch!!";
    const struct {
        // OFB and CFB do not pad whatever the pad value says, which is why one is paired with
        // PAD_NONE and the other with PAD_PKCS.
        std::uint32_t mode, pad;
    } settings[] = {{MODE_ECB, PAD_PKCS}, {MODE_CBC, PAD_PKCS}, {MODE_ECB, PAD_NONE},
                    {MODE_CBC, PAD_NONE}, {MODE_OFB, PAD_NONE}, {MODE_CFB, PAD_PKCS}};
    for (const auto &s : settings) {
        for (std::size_t len : {0, 5, 8, 16, 21, 1000}) {
            // ECB and CBC without padding accept whole blocks only; other lengths are an error,
            // covered by the failure table. The comparison relies on those two modes being
            // numbered below OFB and CFB.
            const bool whole = len % 8 == 0;
            if (s.pad == PAD_NONE && !whole && s.mode <= MODE_CBC)
                continue;
            SCOPED_TRACE("mode " + std::to_string(s.mode) + " pad " + std::to_string(s.pad) +
                         " length " + std::to_string(len));
            const std::string text = long_text(len, 7);
            // Zero-filled, so the text ends where the call stopped writing.
            const Outcome e = run(TripleDESString, 0, s.mode, s.pad, key, text, '\0');
            ASSERT_EQ(e.code, CTR_OK);
            // Ciphertext length in bytes, two hex digits each. For 21 characters, CBC with padding
            // gives 24 bytes and 48 digits, while OFB gives 21 bytes and 42 digits.
            const std::size_t n = s.mode >= MODE_OFB || s.pad == PAD_NONE ? len : 8 * (len / 8 + 1);
            EXPECT_EQ(e.text().size(), 2 * n);
            std::uint32_t code = 0;
            EXPECT_TRUE(decrypt(TripleDESString, s.mode, s.pad, key, e.text(), &code) == text);
            EXPECT_EQ(code, CTR_OK);
        }
    }
}

TEST(DESString, RoundTripsInEcbAndCbc)
{
    for (std::uint32_t mode : {MODE_ECB, MODE_CBC}) {
        for (std::uint32_t pad : {PAD_NONE, PAD_PKCS}) {
            SCOPED_TRACE(mode * 10 + pad);
            // 64 characters are eight whole blocks, so PAD_NONE is valid as well.
            const std::string text = long_text(64, 3);
            // The buffer starts full of sentinels here, so e.text() is clean hex only if
            // encryption writes its own terminator.
            const Outcome e = run(DESString, 0, mode, pad, "des key", text);
            ASSERT_EQ(e.code, CTR_OK);
            std::uint32_t code = 0;
            EXPECT_EQ(decrypt(DESString, mode, pad, "des key", e.text(), &code), text);
            EXPECT_EQ(code, CTR_OK);
        }
    }
}

TEST(TripleDESString, EncTypeTwoDecrypts)
{
    const Outcome e = run(tdesEncryptString, "key", "some text");
    // Zero-filled because the general operation leaves ending the decrypted text to its caller.
    std::string buf(64, '\0');
    EXPECT_EQ(TripleDESString(2, MODE_CBC, PAD_PKCS, "key", e.text().c_str(), buf.data()), CTR_OK);
    EXPECT_STREQ(buf.c_str(), "some text");
}

// The empty ciphertext is the empty text: the terminator alone, in the one
// byte the caller sized for it.
TEST(TripleDESString, EmptyTextWithoutPaddingWritesTheTerminator)
{
    const struct {
        std::uint32_t mode, pad;
    } settings[] = {
        {MODE_ECB, PAD_NONE}, {MODE_CBC, PAD_NONE}, {MODE_OFB, PAD_PKCS}, {MODE_CFB, PAD_PKCS}};
    for (const auto &s : settings) {
        SCOPED_TRACE(s.mode);
        const Outcome o = run(TripleDESString, 0, s.mode, s.pad, "key", "");
        EXPECT_EQ(o.code, CTR_OK);
        EXPECT_EQ(o.buffer[0], '\0');
        // Searching from index 1 shows that the terminator is the only byte written.
        EXPECT_EQ(o.buffer.find_first_not_of(kSentinel, 1), std::string::npos);
    }
}

TEST(DESString, EmptyTextWithoutPaddingWritesTheTerminator)
{
    // Only these two modes, because DESString answers OFB and CFB with CTR_FATAL_ERROR.
    for (std::uint32_t mode : {MODE_ECB, MODE_CBC}) {
        SCOPED_TRACE(mode);
        const Outcome o = run(DESString, 0, mode, PAD_NONE, "key", "");
        EXPECT_EQ(o.code, CTR_OK);
        EXPECT_EQ(o.buffer[0], '\0');
        EXPECT_EQ(o.buffer.find_first_not_of(kSentinel, 1), std::string::npos);
    }
}

TEST(Wrappers, DecryptingTheEmptyTextGivesTheEmptyText)
{
    for (const Cipher *c : {&kTdes, &kDes}) {
        // Padded encryption never yields an empty ciphertext, yet an empty one is accepted here,
        // unlike a partial block such as 12 digits.
        const Outcome o = run(c->dec, "key", "");
        EXPECT_EQ(o.code, CTR_OK);
        EXPECT_EQ(o.buffer[0], '\0');
    }
}

// ---- hex forms -----------------------------------------------------------

std::string separated(const std::string &hex, const std::string &sep)
{
    std::string out;
    // The separator goes between pairs only: "a1b2c3" with "+" becomes "a1+b2+c3".
    for (std::size_t i = 0; i < hex.size(); i += 2)
        out += (i == 0 ? "" : sep) + hex.substr(i, 2);
    return out;
}

TEST(Wrappers, DecryptTheSeparatedForms)
{
    const std::string text = "separated ciphertext, three blocks";
    for (const Cipher *c : {&kTdes, &kDes}) {
        const std::string hex = run(c->enc, "sep key", text).text();
        std::string upper = hex;
        for (auto &ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // "%2B" is the URL escape of "+". The last form also has a separator after the final pair,
        // which must not turn into an extra byte.
        for (const std::string &form : {upper, separated(hex, " "), separated(hex, "+"),
                                        separated(hex, "%2B"), separated(upper, "+") + "+"}) {
            SCOPED_TRACE(std::string(c->name) + " " + form);
            const Outcome d = run(c->dec, "sep key", form);
            EXPECT_EQ(d.code, CTR_OK);
            EXPECT_EQ(d.text(), text);
        }
    }
}

TEST(Wrappers, DecryptedTextEndsAtAZeroByte)
{
    // Make a ciphertext of bytes with a zero inside through the engine.
    const std::uint8_t plain[] = {'a', 'b', 0, 'c', 'd'};
    std::uint8_t key[24], iv[24];
    std::uint32_t key_len = 0, iv_len = 0;
    GetKeyIV("zero key", key, &key_len, iv, &iv_len);
    DES3_ALG_INFO ctx{};
    // The engine calls build on one another through ctx: settings, key schedule, init, update,
    // final.
    DES3_SetAlgInfo(MODE_CBC, PAD_PKCS, iv, &ctx);
    ASSERT_EQ(DES3_KeySchedule(key, key_len, &ctx), CTR_OK);
    ASSERT_EQ(DES3_EncInit(&ctx), CTR_OK);
    std::uint8_t cipher[16];
    std::uint32_t n1 = 0, n2 = 0;
    ASSERT_EQ(DES3_EncUpdate(&ctx, plain, sizeof plain, cipher, &n1), CTR_OK);
    // Final appends after the n1 bytes update has already written. Five bytes of plain text pad to
    // one block, so n1 + n2 is 8.
    ASSERT_EQ(DES3_EncFinal(&ctx, cipher + n1, &n2), CTR_OK);
    const Outcome d = run(tdesDecryptString, "zero key", qxtest::to_hex(cipher, n1 + n2));
    EXPECT_EQ(d.code, CTR_OK);
    // The letters c and d are decrypted too, but a C string ends at the zero before them.
    EXPECT_EQ(d.text(), "ab");
}

// ---- failures ------------------------------------------------------------

TEST(StringFailures, ReturnTheEngineCodeAndLeaveTheirMark)
{
    // Eight bytes of 0x01 are one of the weak keys of DES. As a triple DES key string they make
    // the first key weak, and after sixteen other characters the third.
    const std::string weak(8, '\x01');
    // A wrong key is noticed only when the decrypted padding is malformed. Another choice of keys
    // or text could by chance end in valid padding and return CTR_OK, so take care when changing
    // these strings.
    const std::string good_hex = run(tdesEncryptString, "right key", "a secret value").text();
    const std::string good_des_hex = run(desEncryptString, "right ke", "a secret value").text();
    const struct {
        const char *what;
        Op op;
        std::uint32_t enc, mode, pad;
        std::string key, value;
        std::uint32_t code;
    } cases[] = {
        {"weak key, encrypt", TripleDESString, 0, MODE_CBC, PAD_PKCS, weak, "text",
         CTR_WEAK_KEY_ERROR},
        {"weak key, decrypt", TripleDESString, 1, MODE_CBC, PAD_PKCS, weak, good_hex,
         CTR_WEAK_KEY_ERROR},
        {"weak third key", TripleDESString, 0, MODE_CBC, PAD_PKCS, std::string(16, 'k') + weak,
         "text", CTR_WEAK_KEY_ERROR},
        {"DES weak key", DESString, 0, MODE_CBC, PAD_PKCS, weak, "text", CTR_WEAK_KEY_ERROR},
        {"12 digits", TripleDESString, 1, MODE_CBC, PAD_PKCS, "k", "0123456789ab",
         CTR_CIPHER_LEN_ERROR},
        {"DES 12 digits", DESString, 1, MODE_ECB, PAD_PKCS, "k", "0123456789ab",
         CTR_CIPHER_LEN_ERROR},
        {"wrong key", TripleDESString, 1, MODE_CBC, PAD_PKCS, "wrong key", good_hex,
         CTR_PAD_CHECK_ERROR},
        {"DES wrong key", DESString, 1, MODE_CBC, PAD_PKCS, "wrong ke", good_des_hex,
         CTR_PAD_CHECK_ERROR},
        {"DES OFB encrypt", DESString, 0, MODE_OFB, PAD_PKCS, "k", "text", CTR_FATAL_ERROR},
        {"DES OFB decrypt", DESString, 1, MODE_OFB, PAD_PKCS, "k", good_des_hex, CTR_FATAL_ERROR},
        {"DES CFB encrypt", DESString, 0, MODE_CFB, PAD_PKCS, "k", "text", CTR_FATAL_ERROR},
        {"mode 0", TripleDESString, 0, 0, PAD_PKCS, "k", "text", CTR_FATAL_ERROR},
        {"mode 5", TripleDESString, 1, 5, PAD_PKCS, "k", good_hex, CTR_FATAL_ERROR},
        {"pad 0, encrypt", TripleDESString, 0, MODE_CBC, 0, "k", "text", CTR_FATAL_ERROR},
        {"pad 3, decrypt", TripleDESString, 1, MODE_ECB, 3, "k", good_hex, CTR_FATAL_ERROR},
        {"DES pad 3", DESString, 0, MODE_ECB, 3, "k", "text", CTR_FATAL_ERROR},
        {"no padding, 5 chars", TripleDESString, 0, MODE_CBC, PAD_NONE, "k", "abcde",
         CTR_DATA_LEN_ERROR},
        {"DES no padding, 9", DESString, 0, MODE_ECB, PAD_NONE, "k", "abcdefghi",
         CTR_DATA_LEN_ERROR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = run(c.op, c.enc, c.mode, c.pad, c.key, c.value);
        EXPECT_EQ(o.code, c.code);
        // The general operations must not touch the output on failure, not even to write a
        // terminator.
        EXPECT_TRUE(o.untouched()) << "sReturn must stay as it was";

        // The one-call form of the same failure leaves the empty text.
        if (c.mode == MODE_CBC && c.pad == PAD_PKCS) {
            // The one-call forms have no mode or padding arguments and work in CBC with PKCS
            // padding, so only rows with those settings can be repeated through them.
            const Cipher &w = c.op == TripleDESString ? kTdes : kDes;
            const Outcome wo = run(c.enc == 0 ? w.enc : w.dec, c.key, c.value);
            EXPECT_EQ(wo.code, c.code);
            EXPECT_EQ(wo.buffer[0], '\0');
            EXPECT_EQ(wo.buffer.find_first_not_of(kSentinel, 1), std::string::npos);
        }
    }
}

// ---- exhausted memory --------------------------------------------------

// Sanitizers keep shadow memory that does not fit under an address-space limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QXSSO_TEST_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang reports sanitizers through __has_feature. The test is nested because a preprocessor
// without that macro could not parse the call.
#define QXSSO_TEST_SANITIZER 1
#endif
#endif

#ifndef QXSSO_TEST_SANITIZER
// Address space in use now, in bytes.
std::size_t address_space_in_use()
{
    // The first number in statm is the total size of the process's address space in pages.
    std::FILE *f = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (f != nullptr) {
        // A failed read leaves 0, so the limit computed by the callers would be their margin
        // alone.
        if (std::fscanf(f, "%lu", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// In a child process whose address space leaves room for the text but not
// for the temporaries of its length: each operation fails as a failure does.
int failures_without_memory()
{
    // 48 MiB, more than the 40 MiB left under the limit below, so not even one copy of this length
    // fits.
    const std::size_t len = 48u << 20;
    std::string text(len, 'm');
    // Separated pairs, since contiguous digits are read without any copy.
    const auto separated = [](std::size_t n) {
        std::string s;
        // Reserving first and stopping before n is exceeded keeps the string in one allocation of
        // known size.
        s.reserve(n);
        while (s.size() + 3 <= n)
            s += "aa+";
        return s;
    };
    const std::string hex = separated(len);
    // Room for its own copy and the first normalised one, not the second.
    const std::string hex16 = separated(16u << 20);
    // 64 bytes are enough because at most a terminator may be written by calls that are meant to
    // fail.
    std::string out(64, kSentinel);
    // Measured after the long strings exist, so that they are already counted and the margin is
    // what the tested calls can still get.
    const rlimit limit{address_space_in_use() + (40u << 20), RLIM_INFINITY};
    // Results of 10 and above mean the setup failed; lower ones name the check that did. Setting
    // the hard limit to unlimited fails for an unprivileged process that already has a lower one.
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        return 10;
    if (std::malloc(len) != nullptr) // the limit must bite
        return 11;

    // The general operations report the failure and leave all 64 sentinels in place.
    if (TripleDESString(0, MODE_CBC, PAD_PKCS, "k", text.c_str(), out.data()) != CTR_FATAL_ERROR ||
        out != std::string(64, kSentinel))
        return 1;
    if (DESString(1, MODE_CBC, PAD_PKCS, "k", hex.c_str(), out.data()) != CTR_FATAL_ERROR ||
        out != std::string(64, kSentinel))
        return 2;
    if (TripleDESString(1, MODE_CBC, PAD_PKCS, "k", hex16.c_str(), out.data()) != CTR_FATAL_ERROR ||
        out != std::string(64, kSentinel))
        return 7; // not an empty "plain text" from no bytes read
    // The one-call form differs: it leaves the empty text, so only the first byte is checked.
    if (tdesEncryptString("k", text.c_str(), out.data()) != CTR_FATAL_ERROR || out[0] != '\0')
        return 3;
    // Puts the sentinel back, or the zero from the previous call would satisfy the next check.
    out[0] = kSentinel;
    if (desDecryptString("k", hex.c_str(), out.data()) != CTR_FATAL_ERROR || out[0] != '\0')
        return 4;
    if (Replace1(text.c_str(), 'm', 'n') != nullptr || Replace2(hex.c_str(), "a", "") != nullptr)
        return 5;
    // Starts at a wrong count, so the 0 expected below must have been written by the call.
    std::uint32_t n = 99;
    std::uint8_t bytes[8];
    GetHexArray(hex.c_str(), bytes, &n);
    if (n != 0)
        return 6;
    // Sixteen digits make 8 bytes, the last one 0xef, even under the same limit.
    GetHexArray("0123456789abcdef", bytes, &n); // contiguous digits need no memory
    if (n != 8 || bytes[7] != 0xef)
        return 8;
    return 0;
}
#endif

TEST(StringFailures, ExhaustedMemoryIsAFatalErrorNotAResult)
{
#ifdef QXSSO_TEST_SANITIZER
    GTEST_SKIP() << "a sanitizer's shadow memory does not live under an address-space limit";
#else
    // The child takes the address-space limit with it when it ends, so later tests are unaffected.
    // _Exit passes the number on without running destructors or exit handlers in the starved
    // process.
    EXPECT_EXIT(std::_Exit(failures_without_memory()), testing::ExitedWithCode(0), "");
#endif
}

#if !defined(QXSSO_TEST_SANITIZER) && SIZE_MAX > UINT32_MAX
// A text of 2^32 - 32 characters, one more than the engine's 32-bit counts
// take, in 4 MiB of memory: one piece of "a"s mapped over and over, then a
// piece holding the terminator.  Null when it cannot be made.
const char *text_too_long_for_the_engine()
{
    constexpr std::size_t piece = 2u << 20;
    constexpr std::size_t len = (std::size_t{1} << 32) - 32;
    // 2047 full pieces and one partly used. The length is 32 short of 2048 pieces, so the last one
    // holds 2097120 characters before its terminator.
    constexpr std::size_t pieces = len / piece + 1;
    const int fd = memfd_create("text", 0);
    if (fd < 0 || ftruncate(fd, 2 * piece) != 0)
        return nullptr;
    std::string bytes(2 * piece, 'a');
    // The file's second half is the final piece. The zero goes at the remainder's offset within
    // it, so the whole text measures exactly len.
    bytes[piece + len % piece] = '\0';
    if (pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        return nullptr;
    // Reserves one contiguous range without access or memory behind it. The fixed mappings below
    // then replace only pages of this range and nothing else in the process.
    void *area = mmap(nullptr, pieces * piece, PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (area == MAP_FAILED)
        return nullptr;
    auto *base = static_cast<char *>(area);
    // All pieces but the last map the first half of the file, so they share the same 2 MiB of
    // memory; the last maps the second half.
    for (std::size_t i = 0; i < pieces; ++i)
        if (mmap(base + i * piece, piece, PROT_READ, MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd,
                 i + 1 == pieces ? piece : 0) == MAP_FAILED)
            return nullptr;
    // The mappings stay valid after the descriptor is closed. They are never unmapped and last
    // until the child exits.
    close(fd);
    return base;
}

// In a child whose address space has room for the text but not for three
// times its length: the one-call forms refuse it before allocating, with
// the code their engine gives (a weak key is named first, as it always is).
int too_long_without_memory()
{
    // Must come before the limit is set: the mapped text takes 4 GiB of address space, which then
    // counts as already in use.
    const char *text = text_too_long_for_the_engine();
    if (text == nullptr)
        return 10;
    const rlimit limit{address_space_in_use() + (64u << 20), RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        return 11;
    const std::string weak(8, '\x01');
    // The weak-key rows show that the key is checked before the length, since the same text with
    // key "k" gives CTR_FATAL_ERROR.
    const struct {
        Wrapper op;
        const char *key;
        std::uint32_t code;
    } cases[] = {
        {tdesEncryptString, weak.c_str(), CTR_WEAK_KEY_ERROR},
        {tdesDecryptString, weak.c_str(), CTR_WEAK_KEY_ERROR},
        {desEncryptString, weak.c_str(), CTR_WEAK_KEY_ERROR},
        {desDecryptString, weak.c_str(), CTR_WEAK_KEY_ERROR},
        {tdesEncryptString, "k", CTR_FATAL_ERROR},
        {desDecryptString, "k", CTR_FATAL_ERROR},
    };
    int row = 0;
    for (const auto &c : cases) {
        // Rows count from 1 so that 0 can mean success, and the six rows stay below the setup
        // codes 10 and 11.
        ++row;
        // Seven letters and a terminator fill the array, and the first byte is not zero, so the
        // empty text must come from the call.
        char out[8] = "sentine";
        if (c.op(c.key, text, out) != c.code || out[0] != '\0')
            return row;
    }
    return 0;
}
#endif

TEST(StringFailures, ATextTooLongIsRefusedBeforeAnyAllocation)
{
#if defined(QXSSO_TEST_SANITIZER)
    GTEST_SKIP() << "a sanitizer's shadow memory does not live under an address-space limit";
#elif SIZE_MAX <= UINT32_MAX
    GTEST_SKIP() << "no text can be that long in a 32-bit address space";
#else
    // Decided at run time, since a program built with the header may or may not be running under
    // valgrind.
    if (RUNNING_ON_VALGRIND)
        GTEST_SKIP() << "reading 2^32 characters is too slow under valgrind";
    EXPECT_EXIT(std::_Exit(too_long_without_memory()), testing::ExitedWithCode(0), "");
#endif
}

} // namespace
