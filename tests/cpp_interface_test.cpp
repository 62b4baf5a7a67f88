// The C++ interface agrees with the C functions it wraps: same texts, same
// result codes, buffers sized so that the longest outputs fit.
#include "qxsso.hpp"
#include "sha1.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_literals;

// The modulus gives 0 to 94, so characters run from 0x20 to 0x7e. Without a zero byte, c_str()
// hands the C functions the same text that the C++ side sees through its length.
std::string random_text(std::mt19937_64 &rng, std::size_t n)
{
    std::string s(n, ' ');
    for (auto &c : s)
        c = static_cast<char>(0x20 + rng() % 0x5f); // printable, never zero
    return s;
}

// The C wrapper into a buffer sized by its own rule (encrypting L characters:
// 16 * (L / 8 + 1) + 1, decrypting: L / 2 + 1).
struct CResult {
    std::uint32_t code;
    std::string text;
};
CResult c_wrapper(std::uint32_t (*f)(const char *, const char *, char *), bool encrypting,
                  const std::string &key, const std::string &value)
{
    // Encrypting 8 characters pads to 16 bytes, so 16 * (8 / 8 + 1) + 1 = 33: 32 hex digits and
    // the terminator. Decrypting those 32 digits needs at most 32 / 2 + 1 = 17.
    const std::size_t n = encrypting ? 16 * (value.size() / 8 + 1) + 1 : value.size() / 2 + 1;
    // The filler is not zero, so the string read back below ends where f itself wrote a
    // terminator. This holds for failing calls too, whose text is read the same way.
    std::vector<char> out(n, 'x');
    const std::uint32_t code = f(key.c_str(), value.c_str(), out.data());
    return {code, std::string(out.data())};
}

CResult c_general(std::uint32_t (*f)(std::uint32_t, std::uint32_t, std::uint32_t, const char *,
                                     const char *, char *),
                  std::uint32_t enc, std::uint32_t mode, std::uint32_t pad, const std::string &key,
                  const std::string &value)
{
    // Here enc 0 encrypts and 1 decrypts. Padding adds at most 8 bytes and each byte becomes two
    // hex digits: 8 characters need 2 * (8 + 8) + 1 = 33.
    const std::size_t n = enc == 0 ? 2 * (value.size() + 8) + 1 : value.size() / 2 + 1;
    // Zero-filled, unlike in c_wrapper: a call that fails without touching the buffer then reads
    // back as an empty text.
    std::vector<char> out(n, '\0');
    const std::uint32_t code = f(enc, mode, pad, key.c_str(), value.c_str(), out.data());
    return {code, std::string(out.data())};
}

TEST(CppInterface, TextWrappersAgreeWithTheCFunctions)
{
    auto rng = qxtest::seeded_rng("CppInterface.TextWrappersAgreeWithTheCFunctions");
    for (int round = 0; round < 200; ++round) {
        // Keys have 0 to 30 characters, so the empty key is covered here; texts have 0 to 69.
        const std::string key = random_text(rng, rng() % 31);
        const std::string text = random_text(rng, rng() % 70);
        SCOPED_TRACE("key \"" + key + "\", text \"" + text + "\"");

        const auto t = qxsso::tdes_encrypt(key, text);
        const CResult ct = c_wrapper(tdesEncryptString, true, key, text);
        // The C++ and C codes must match before a round may be skipped, so a failure on one side
        // alone still ends the test.
        ASSERT_EQ(t.code, ct.code);
        if (!t.ok()) // a key string with a weak DES key
            continue;
        EXPECT_EQ(t.text, ct.text);
        // The padding always adds at least one byte: 7 characters give 16 hex digits, 8 already
        // give 32.
        EXPECT_EQ(t.text.size(), 16 * (text.size() / 8 + 1));
        const auto tb = qxsso::tdes_decrypt(key, t.text);
        EXPECT_EQ(tb.code, CTR_OK);
        EXPECT_EQ(tb.text, text);
        EXPECT_EQ(tb.text, c_wrapper(tdesDecryptString, false, key, t.text).text);

        const auto d = qxsso::des_encrypt(key, text);
        const CResult cd = c_wrapper(desEncryptString, true, key, text);
        // Single DES has no skip of its own: in each round that gets this far, its round trip must
        // succeed.
        ASSERT_EQ(d.code, cd.code);
        EXPECT_EQ(d.text, cd.text);
        const auto db = qxsso::des_decrypt(key, d.text);
        EXPECT_EQ(db.code, CTR_OK);
        EXPECT_EQ(db.text, text);
    }
}

TEST(CppInterface, FailuresCarryTheCCodeAndNoText)
{
    // Eight 0x01 bytes are one of the well-known weak keys of DES. The s suffix makes the first
    // literal a std::string, so that + can join the second.
    const std::string weak = "\x01\x01\x01\x01\x01\x01\x01\x01"s + "rest of the key";
    const std::string key = "sign-on key string";
    // A well-formed ciphertext made under a third key. Its length is valid, so the rows that use
    // it get past the length check and fail for their key instead.
    const std::string other = qxsso::tdes_encrypt("another key string", "some value").text;
    // Each row pairs a C++ function with its C counterpart; encrypting picks the buffer rule in
    // c_wrapper and must match the direction of both pointers.
    const struct {
        const char *name;
        qxsso::text_result (*cpp)(std::string_view, std::string_view);
        std::uint32_t (*c)(const char *, const char *, char *);
        bool encrypting;
        std::string key, value;
        std::uint32_t code; // 0: whatever the C function answers, which must fail
    } rows[] = {
        {"six bytes", qxsso::tdes_decrypt, tdesDecryptString, false, key, "0123456789ab",
         CTR_CIPHER_LEN_ERROR},
        {"DES six bytes", qxsso::des_decrypt, desDecryptString, false, key, "0123456789ab",
         CTR_CIPHER_LEN_ERROR},
        {"weak key", qxsso::tdes_encrypt, tdesEncryptString, true, weak, "text",
         CTR_WEAK_KEY_ERROR},
        {"DES weak key", qxsso::des_encrypt, desEncryptString, true, weak, "text",
         CTR_WEAK_KEY_ERROR},
        {"weak key decrypting", qxsso::tdes_decrypt, tdesDecryptString, false, weak, other,
         CTR_WEAK_KEY_ERROR},
        {"other key", qxsso::tdes_decrypt, tdesDecryptString, false, key, other, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const auto got = r.cpp(r.key, r.value);
        const CResult c = c_wrapper(r.c, r.encrypting, r.key, r.value);
        // Agreement alone would also hold if both sides succeeded, hence the separate check
        // against CTR_OK.
        EXPECT_EQ(got.code, c.code);
        EXPECT_NE(got.code, CTR_OK);
        // A row with code 0 leaves the exact error open; the two checks above still apply to it.
        if (r.code != 0) {
            EXPECT_EQ(got.code, r.code);
        }
        // The result converts to bool, and a failed one must be false as well as carry no text.
        EXPECT_FALSE(got);
        EXPECT_TRUE(got.text.empty());
    }
}

TEST(CppInterface, GeneralFormsAgreeInEveryModeAndPadding)
{
    auto rng = qxtest::seeded_rng("CppInterface.GeneralFormsAgreeInEveryModeAndPadding");
    // The bare 0 and 5 go in next to the named modes, as 0 does for the paddings. No outcome is
    // fixed for them: C++ and C must agree, and whatever encrypts must decrypt again.
    const std::uint32_t modes[] = {MODE_ECB, MODE_CBC, MODE_OFB, MODE_CFB, 0, 5};
    const std::uint32_t pads[] = {PAD_NONE, PAD_PKCS, 0};
    for (int round = 0; round < 20; ++round) {
        // The key has at least one character here. Even rounds then take a text of 0, 8, 16, 24 or
        // 32 characters, odd rounds one of 0 to 39.
        const std::string key = random_text(rng, 1 + rng() % 30);
        // Whole blocks now and then, so that PAD_NONE also succeeds.
        const std::string text = random_text(rng, round % 2 == 0 ? 8 * (rng() % 5) : rng() % 40);
        for (const std::uint32_t mode : modes)
            for (const std::uint32_t pad : pads) {
                SCOPED_TRACE("mode " + std::to_string(mode) + ", padding " + std::to_string(pad) +
                             ", key \"" + key + "\", text \"" + text + "\"");
                const auto t =
                    qxsso::triple_des_string(qxsso::direction::encrypt, mode, pad, key, text);
                const CResult ct = c_general(TripleDESString, 0, mode, pad, key, text);
                EXPECT_EQ(t.code, ct.code);
                // Compared for failures as well, where the zero-filled buffer of c_general stands
                // for no text.
                EXPECT_EQ(t.text, ct.text);
                // Only a successful encryption has something to decrypt; a combination that both
                // sides reject is done at this point.
                if (t.ok()) {
                    const auto back =
                        qxsso::triple_des_string(qxsso::direction::decrypt, mode, pad, key, t.text);
                    EXPECT_EQ(back.code,
                              c_general(TripleDESString, 1, mode, pad, key, t.text).code);
                    EXPECT_EQ(back.code, CTR_OK);
                    EXPECT_EQ(back.text, text);
                }

                // The same key, text, mode and padding go through single DES.
                const auto d = qxsso::des_string(qxsso::direction::encrypt, mode, pad, key, text);
                const CResult cd = c_general(DESString, 0, mode, pad, key, text);
                EXPECT_EQ(d.code, cd.code);
                EXPECT_EQ(d.text, cd.text);
                if (d.ok()) {
                    const auto back =
                        qxsso::des_string(qxsso::direction::decrypt, mode, pad, key, d.text);
                    EXPECT_EQ(back.code, CTR_OK);
                    EXPECT_EQ(back.text, text);
                }
            }
    }
    // The loop compares the two interfaces with each other; this pins one refusal to a definite
    // code.
    EXPECT_EQ(qxsso::des_string(qxsso::direction::encrypt, MODE_OFB, PAD_NONE, "key", "text").code,
              CTR_FATAL_ERROR);
}

TEST(CppInterface, AZeroByteEndsTheTextButNotTheDigest)
{
    const std::string key = "sign-on key string";
    // The s suffix keeps all five bytes. Built from a plain literal, the string would stop at the
    // zero and hold only "ab", and the test would compare equal inputs.
    const std::string with_zero = "ab\0cd"s;
    EXPECT_EQ(qxsso::tdes_encrypt(key, with_zero).text, qxsso::tdes_encrypt(key, "ab").text);
    // The key is cut at its zero byte in the same way, so the tail has no effect.
    EXPECT_EQ(qxsso::tdes_encrypt(key + "\0tail"s, "ab").text, qxsso::tdes_encrypt(key, "ab").text);

    SHA1_ALG_INFO info;
    SHA1_Init(&info);
    // The length is passed explicitly, so the reference digest covers the zero and the two bytes
    // after it.
    SHA1_Update(&info, reinterpret_cast<const std::uint8_t *>(with_zero.data()), 5);
    std::uint8_t digest[20];
    SHA1_Final(&info, digest);
    EXPECT_EQ(qxsso::sha1_hex(with_zero), qxtest::to_hex(digest, 20));
    // If sha1_hex stopped at the zero, these two digests would be equal.
    EXPECT_NE(qxsso::sha1_hex(with_zero), qxsso::sha1_hex("ab"));
}

TEST(CppInterface, Sha1HexIsSha1String)
{
    EXPECT_EQ(qxsso::sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"); // FIPS 180-1
    auto rng = qxtest::seeded_rng("CppInterface.Sha1HexIsSha1String");
    // The lengths surround the block edges. SHA-1 appends one marker byte and an 8-byte length, so
    // 55 bytes just fill a block (55 + 1 + 8 = 64) and 56 spill into a second.
    for (std::size_t n : {0, 1, 55, 56, 63, 64, 65, 200}) {
        const std::string text = random_text(rng, n);
        // 40 hex digits and the terminator.
        char c[41];
        ASSERT_EQ(SHA1String(text.c_str(), c), CTR_OK);
        EXPECT_EQ(qxsso::sha1_hex(text), c) << n << " bytes";
    }
}

TEST(CppInterface, ErrorTextIsErrorsTextAndFreesIt)
{
    // The string from Error belongs to the caller and is released with free, not delete. Holding
    // it in a unique_ptr also frees it when the ASSERT below leaves the test early.
    struct FreeDeleter {
        void operator()(char *p) const { std::free(p); }
    };
    // Far longer than the other messages, to show that neither side cuts it off.
    const std::string long_message(2000, 'm');
    const struct {
        std::uint32_t code;
        std::string message;
    } rows[] = {
        {CTR_PAD_CHECK_ERROR, "bad value"},
        {CTR_USAGE_ERROR, "no key"},
        {CTR_OK, ""},
        {0xdeadbeef, "unknown"},
        {CTR_USAGE_ERROR, long_message},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.code);
        const std::unique_ptr<char, FreeDeleter> c(Error(r.code, r.message.c_str()));
        // This has to stop the test, since comparing a std::string with a null char pointer is
        // undefined.
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(qxsso::error_text(r.code, r.message), c.get());
    }
    EXPECT_EQ(qxsso::error_text(CTR_PAD_CHECK_ERROR, "m"), "ERROR(CTR_PAD_CHECK_ERROR) :::: m\n");
}

class CppCookieValue : public ::testing::Test {
protected:
    static constexpr const char *key_string = "cookie key string";

    // Joins name=hex pairs with &. "Alice" becomes 16 hex digits and "0123456789" 32. The key
    // string is passed directly, so no scoped_cookie_key has to be alive here.
    std::string cookie_of(const std::vector<std::pair<std::string, std::string>> &pairs)
    {
        std::string cookie;
        for (const auto &[name, plain] : pairs) {
            const auto hex = qxsso::tdes_encrypt(key_string, plain);
            EXPECT_TRUE(hex);
            cookie += (cookie.empty() ? "" : "&") + name + "=" + hex.text;
        }
        return cookie;
    }

    // Any answer but 1 becomes nullopt, which keeps a missing value apart from one that is present
    // but empty.
    static std::optional<std::string> c_lookup(const std::string &cookie, const std::string &key)
    {
        // Room for the longest plain value, 1015 characters, and its terminator.
        std::vector<char> out(1016, '\0');
        if (GetQXCookieValue(cookie.c_str(), key.c_str(), out.data()) != 1)
            return std::nullopt;
        return std::string(out.data());
    }
};

TEST_F(CppCookieValue, AgreesWithTheLookupWhileTheKeyIsSet)
{
    // 16 * (1015 / 8 + 1) = 16 * 127 = 2032. One more character fills the last block and adds
    // another: 16 * 128 = 2048.
    const std::string longest(1015, 'L'); // 2032 hex digits, the longest plain value
    const std::string cookie = cookie_of({{"Name", "Alice"},
                                          {"UniID", "0123456789"},
                                          {"Empty", ""},
                                          {"Long", longest},
                                          {"TooLong", longest + "L"}});
    {
        // Neither lookup takes a key string as an argument; both depend on the one this guard
        // sets. The inner braces end its life before the last two checks.
        const qxsso::scoped_cookie_key guard(key_string);
        for (const char *key :
             {"Name", "name", "UniID", "ID", "Empty", "Long", "TooLong", "Age", ""}) {
            SCOPED_TRACE(key);
            // Comparing optionals checks presence and value together. The names include another
            // letter case, "ID" as the tail of "UniID", an absent name and the empty one.
            EXPECT_EQ(qxsso::cookie_value(cookie, key), c_lookup(cookie, key));
        }
        // Stored as "Name", so letter case does not matter in the match.
        EXPECT_EQ(qxsso::cookie_value(cookie, "NAME"), "Alice");
        EXPECT_EQ(qxsso::cookie_value(cookie, "Empty"), "");
        EXPECT_EQ(qxsso::cookie_value(cookie, "Long"), longest);
        EXPECT_EQ(qxsso::cookie_value(cookie, "TooLong"), std::nullopt); // 2048 hex digits
        EXPECT_EQ(qxsso::cookie_value(cookie, "Age"), std::nullopt);
    }
    // The guard cleared the key on its way out.
    EXPECT_EQ(qxsso::cookie_value(cookie, "Name"), std::nullopt);
    // The C lookup loses the key too, so the state the guard clears is shared by both interfaces.
    EXPECT_EQ(c_lookup(cookie, "Name"), std::nullopt);
}

TEST_F(CppCookieValue, OtherKeyStringFindsNothing)
{
    const std::string cookie = cookie_of({{"Name", "Alice"}});
    // The cookie was encrypted under key_string, so both lookups now work with the wrong key and
    // have to give the same answer.
    const qxsso::scoped_cookie_key guard("a different key string");
    EXPECT_EQ(qxsso::cookie_value(cookie, "Name"), c_lookup(cookie, "Name"));
}

} // namespace
