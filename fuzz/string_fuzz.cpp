// String encryption services on arbitrary key strings and texts, for both
// ciphers (one per input, so that each run is short), every mode and
// padding (known or not) and every input form of hex.
// Caller's buffers are heap blocks of exactly the size the header names, so
// any byte written past it shows:
//   decrypting hex of length L: L / 2 + 1 (zero-filled for TripleDESString);
//   encrypting:                 2 * N + 1, N the ciphertext length;
//   wrappers encrypting:        16 * (L / 8 + 1) + 1.
// Encryption must decrypt back to the text (it holds no zero byte).
//
// Input: mode, padding, flags (EncType, separator, cipher), key string
// length, the key string, then the text.
#include "des.h"
#include "fuzz_input.h"
#include "main.h"

#include <optional>
#include <string_view>

namespace {

using StringOp = std::uint32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t, const char *,
                                   const char *, char *);
using Wrapper = std::uint32_t (*)(const char *, const char *, char *);

struct Cipher {
    StringOp op;
    Wrapper encrypt;
    Wrapper decrypt;
    std::size_t key_len; // bytes of the key string that count
    std::uint32_t modes; // highest ModeID the cipher knows
};

const Cipher kTripleDes{TripleDESString, tdesEncryptString, tdesDecryptString, 24, MODE_CFB};
const Cipher kDes{DESString, desEncryptString, desDecryptString, 8, MODE_CBC};

// Key strings refuse a weak DES key in any spelling of the parity bits
// (bit 0 of each byte), which DES never reads.
FUZZ_MODEL bool weak_key(const Cipher &c, const std::string &key_string)
{
    std::string key = key_string.substr(0, c.key_len);
    key.resize(c.key_len, ' ');
    for (std::size_t part = 0; part < c.key_len; part += 8)
        for (const auto &row : des_weak_keys) {
            bool same = true;
            for (std::size_t i = 0; i < 8; ++i)
                same = same && ((static_cast<unsigned char>(key[part + i]) ^ row[i]) & 0xfe) == 0;
            if (same)
                return true;
        }
    return false;
}

// The ciphertext length, or the code encryption must fail with.
struct Outcome {
    std::uint32_t code;
    std::size_t length;
};

FUZZ_MODEL Outcome expected_encryption(const Cipher &c, std::uint32_t mode, std::uint32_t pad,
                                       const std::string &key, std::size_t len)
{
    if (weak_key(c, key))
        return {CTR_WEAK_KEY_ERROR, 0};
    if (mode < MODE_ECB || mode > c.modes)
        return {CTR_FATAL_ERROR, 0};
    if (mode == MODE_OFB || mode == MODE_CFB)
        return {CTR_OK, len};
    if (pad == PAD_NONE)
        return len % 8 == 0 ? Outcome{CTR_OK, len} : Outcome{CTR_DATA_LEN_ERROR, 0};
    if (pad == PAD_PKCS)
        return {CTR_OK, 8 * (len / 8 + 1)};
    return {CTR_FATAL_ERROR, 0};
}

FUZZ_MODEL bool lower_hex(const char *s, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f')))
            return false;
    return s[n] == '\0';
}

// Hex text in one of the forms a caller may hand back.
FUZZ_MODEL std::string separated(const std::string &hex, unsigned form)
{
    static const std::string_view separators[] = {"", " ", "+", "%2B"};
    const std::string_view sep = separators[form % 4];
    std::string out;
    out.reserve(hex.size() / 2 * (2 + sep.size()));
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        if (i != 0)
            out.append(sep);
        out.append(hex, i, 2);
    }
    return out;
}

// Decrypts hex text with the operation itself: the code, and the text.
std::uint32_t decrypt_op(const Cipher &c, std::uint32_t enc_type, std::uint32_t mode,
                         std::uint32_t pad, const std::string &key, const std::string &hex,
                         std::string *plain)
{
    HeapBlock out(hex.size() / 2 + 1, 0);
    std::uint32_t code = c.op(enc_type, mode, pad, key.c_str(), hex.c_str(), out.text());
    if (code != CTR_OK)
        FUZZ_CHECK(out.all(0)); // sReturn untouched
    *plain = std::string(out.text());
    return code;
}

void check_cipher(const Cipher &c, std::uint32_t mode, std::uint32_t pad, std::uint32_t dec_type,
                  unsigned form, const std::string &key, const std::string &text)
{
    bool weak = weak_key(c, key);

    // Arbitrary text as hex to decrypt.
    std::string got;
    std::uint32_t code = decrypt_op(c, dec_type, mode, pad, key, text, &got);
    FUZZ_CHECK(code == CTR_OK || code == CTR_WEAK_KEY_ERROR || code == CTR_FATAL_ERROR ||
               code == CTR_CIPHER_LEN_ERROR || code == CTR_PAD_CHECK_ERROR);
    FUZZ_CHECK((code == CTR_WEAK_KEY_ERROR) == weak);
    if (!weak && (mode < MODE_ECB || mode > c.modes))
        FUZZ_CHECK(code == CTR_FATAL_ERROR);

    // The wrapper agrees with the operation it wraps and always leaves a text.
    std::string via_op;
    std::uint32_t op_code = decrypt_op(c, 1, MODE_CBC, PAD_PKCS, key, text, &via_op);
    {
        HeapBlock out(text.size() / 2 + 1, 0xA5);
        FUZZ_CHECK(c.decrypt(key.c_str(), text.c_str(), out.text()) == op_code);
        FUZZ_CHECK(std::memchr(out.text(), 0, out.size()) != nullptr);
        FUZZ_CHECK(std::string(out.text()) == (op_code == CTR_OK ? via_op : ""));
    }

    // Encryption in the chosen mode and padding, and back.
    Outcome want = expected_encryption(c, mode, pad, key, text.size());
    {
        HeapBlock out(want.code == CTR_OK ? 2 * want.length + 1 : 2 * (text.size() + 8) + 1, 'Z');
        code = c.op(0, mode, pad, key.c_str(), text.c_str(), out.text());
        FUZZ_CHECK(code == want.code);
        if (code != CTR_OK) {
            FUZZ_CHECK(out.all('Z')); // nothing at all is written
        } else if (want.length == 0) {
            FUZZ_CHECK(out.text()[0] == '\0'); // the empty text, in the one byte it needs
        } else {
            FUZZ_CHECK(lower_hex(out.text(), 2 * want.length));
            std::string back;
            FUZZ_CHECK(decrypt_op(c, dec_type, mode, pad, key, separated(out.text(), form),
                                  &back) == CTR_OK);
            FUZZ_CHECK(back == text);
        }
    }

    // The wrappers round-trip every text under every key string that is not weak.
    std::size_t hex_len = 16 * (text.size() / 8 + 1);
    HeapBlock hex(hex_len + 1, 'Z');
    code = c.encrypt(key.c_str(), text.c_str(), hex.text());
    FUZZ_CHECK(code == (weak ? CTR_WEAK_KEY_ERROR : CTR_OK));
    if (weak) {
        FUZZ_CHECK(hex.text()[0] == '\0');
        return;
    }
    FUZZ_CHECK(lower_hex(hex.text(), hex_len));
    std::string sep = separated(hex.text(), form);
    HeapBlock plain(sep.size() / 2 + 1, 0xA5);
    FUZZ_CHECK(c.decrypt(key.c_str(), sep.c_str(), plain.text()) == CTR_OK);
    FUZZ_CHECK(std::string(plain.text()) == text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    std::uint32_t mode = in.byte() % 6; // 0 and 5 are no mode at all
    std::uint32_t pad = in.byte() % 4;  // 0 and 3 are no padding type
    std::uint8_t flags = in.byte();
    std::uint32_t dec_type = 1 + (flags & 3); // every EncType but 0 decrypts
    unsigned form = (flags >> 2) & 3;
    std::string key = c_text(in.take(in.byte() % 40));
    std::string text = c_text(in.rest());

    check_cipher((flags & 16) != 0 ? kDes : kTripleDes, mode, pad, dec_type, form, key, text);
    return 0;
}
