// An application of the installed library in C++17 through qxsso.hpp, with
// the C families the C++ interface leaves to the C headers.  Built outside the
// tree with find_package and with pkg-config.  Exits 1 if a check fails.
#include <qxsso/qxsso.hpp>
#include <qxsso/sha1.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Runs the C++ wrappers first, then calls the C functions directly, and compares both with fixed
// answers or with each other. Wrapper results carry a status and a string, so no buffer sizes are
// worked out on that side, while the C calls in the last group need sized arrays. Failures are
// counted here and do not stop the run; main reads the count at the end.
int failures = 0;

void check(bool ok, const char *what)
{
    if (!ok) {
        std::printf("FAILED: %s\n", what);
        ++failures;
    }
}

constexpr const char *key_string = "consumer key string";

void cookie_lookup()
{
    const qxsso::text_result value = qxsso::tdes_encrypt(key_string, "Alice");
    // Five characters pad to one block of 8 bytes, which is 16 digits.
    check(value.ok() && value.text.size() == 16, "tdes_encrypt");
    const std::string cookie = "Sex=00&Name=" + value.text;
    // cookie_value takes no key, so this object must exist before the lookups; as a named local it
    // lives until the function returns.
    const qxsso::scoped_cookie_key key(key_string);
    const auto name = qxsso::cookie_value(cookie, "NAME");
    // The result is tested before it is dereferenced, since a missing name gives an empty one, as
    // the next check shows.
    check(name && *name == "Alice", "cookie_value finds Name");
    check(!qxsso::cookie_value(cookie, "Age"), "cookie_value misses Age");
}

void text_services()
{
    const std::string text = "Now is the time for all ";
    const auto hex = qxsso::des_encrypt(key_string, text);
    check(hex.ok() && hex.text.size() == 64, "des_encrypt");
    const auto back = qxsso::des_decrypt(key_string, hex.text);
    check(back.ok() && back.text == text, "des_decrypt");
    // OFB needs no padding: 24 characters give 48 digits, where the padded des_encrypt above gives
    // 64.
    const auto ofb =
        qxsso::triple_des_string(qxsso::direction::encrypt, MODE_OFB, PAD_NONE, key_string, text);
    check(ofb.ok() && ofb.text.size() == 2 * text.size(), "triple_des_string OFB");
    const auto bad = qxsso::tdes_decrypt(key_string, "0123456789ab");
    // A failed call reports its code and leaves the text empty.
    check(bad.code == CTR_CIPHER_LEN_ERROR && bad.text.empty(), "tdes_decrypt refuses 6 bytes");
}

void error_and_digest()
{
    check(qxsso::error_text(CTR_PAD_CHECK_ERROR, "bad value") ==
              "ERROR(CTR_PAD_CHECK_ERROR) :::: bad value\n",
          "error_text");
    check(qxsso::sha1_hex("abc") == "a9993e364706816aba3e25717850c26c9cd0d89d",
          "sha1_hex"); // FIPS 180-1
}

// The C families the C++ interface does not wrap, reached through its includes
// (and sha1.h, which it leaves out so that it can sit beside OpenSSL's).
void c_families()
{
    const std::uint8_t bytes[4] = {0x00, 0x7f, 0x80, 0xff};
    char text[2 * 4 + 1];
    GetHexFromByte(bytes, 4, text);
    check(std::strcmp(text, "007f80ff") == 0, "GetHexFromByte");

    const std::uint8_t key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    const std::uint8_t cipher[8] = {0x3f, 0xa4, 0x0e, 0x8a, 0x98, 0x4d, 0x48, 0x15}; // FIPS 81, ECB
    std::uint8_t block[8] = {'N', 'o', 'w', ' ', 'i', 's', ' ', 't'};
    DES_ALG_INFO des;
    check(DES_KeySchedule(key, 8, &des) == CTR_OK, "DES_KeySchedule");
    DES_Encrypt(des.RoundKey, block);
    check(std::memcmp(block, cipher, 8) == 0, "DES_Encrypt");

    // ECB without padding, two blocks in one update.
    std::uint8_t key3[16];
    std::memcpy(key3, key, 8);
    std::memcpy(key3 + 8, key, 8);
    DES3_ALG_INFO info;
    // ECB uses no IV, so none is passed.
    DES3_SetAlgInfo(MODE_ECB, PAD_NONE, nullptr, &info);
    // A 16-byte key holds K1 and K2 only, with K1 used again for the third step; equal halves
    // reduce it to single DES.
    check(DES3_KeySchedule(key3, 16, &info) == CTR_OK, "DES3_KeySchedule");
    const std::uint8_t plain[16] = {'N', 'o', 'w', ' ', 'i', 's', ' ', 't',
                                    'N', 'o', 'w', ' ', 'i', 's', ' ', 't'};
    std::uint8_t out[16 + 7 + 8];
    std::uint32_t n = 0, m = 0;
    // The order matters: the final call writes at out + n, and n is known only after the update.
    // The && operators keep that order and stop at the first failure.
    check(DES3_EncInit(&info) == CTR_OK && DES3_EncUpdate(&info, plain, 16, out, &n) == CTR_OK &&
              DES3_EncFinal(&info, out + n, &m) == CTR_OK,
          "DES3 ECB streaming");
    // Only the sum of n and m is checked, so it does not matter which call puts out the last
    // block. Equal plain blocks give equal cipher blocks in ECB.
    check(n + m == 16 && std::memcmp(out, cipher, 8) == 0 && std::memcmp(out + 8, cipher, 8) == 0,
          "DES3 ECB with K1 = K2 is DES");

    SHA1_ALG_INFO sha;
    std::uint8_t digest[20];
    SHA1_Init(&sha);
    SHA1_Update(&sha, reinterpret_cast<const std::uint8_t *>("abc"), 3);
    SHA1_Final(&sha, digest);
    char digest_hex[41];
    GetHexFromByte(digest, 20, digest_hex);
    check(qxsso::sha1_hex("abc") == digest_hex, "SHA1_Final equals sha1_hex");
}

} // namespace

int main()
{
    cookie_lookup();
    text_services();
    error_and_digest();
    c_families();
    if (failures != 0)
        return 1;
    std::printf("qxsso C++ consumer: all checks passed\n");
    return 0;
}
