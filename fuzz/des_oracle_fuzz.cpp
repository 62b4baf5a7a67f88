// DES and Triple DES against libcrypto's EVP on arbitrary keys, IVs and
// messages: every mode of both ciphers (DES: ECB, CBC; Triple DES with 16-
// and 24-byte keys: ECB, CBC, OFB, CFB) and both paddings, through
//   - the streaming functions, the message cut into arbitrary pieces:
//     encryption, decryption of libcrypto's ciphertext, and decryption of
//     the message itself as ciphertext (bad padding and lengths included);
//   - the single-block functions at any address alignment, both ways;
//   - TripleDESString and DESString on the message read as a text, under
//     a key string read from the key bytes, and on the message as hex.
// Every byte and every result must be libcrypto's.  A key that is weak or
// semi-weak for DES (libcrypto's DES_is_weak_key; for the string functions,
// in any spelling of the parity bits) must be refused; the checks then run
// under another key.
//
// Each input takes one cipher and mode, and either the streaming and block
// functions or the string functions.
//
// Input: flags (cipher and mode, padding, 16-byte key, null IV, strings or
// not, OFB and CFB padding types), flags (the block functions' address
// offset or the decrypting EncType, the key string's length), key (24
// bytes), IV (8), number of cut lengths, the cut lengths (16 bit each), then
// the message.
#define OPENSSL_SUPPRESS_DEPRECATED // DES_is_weak_key: the independent weak-key list
#include "fuzz_engine.h"

#include <openssl/des.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

namespace {

// libcrypto's answer: whether both calls succeeded, and the bytes of the
// update and, when it succeeded, of the final.
struct Evp {
    bool ok;
    Bytes out;
};

EVP_CIPHER_CTX *evp_ctx;

Evp evp_run(const EVP_CIPHER *cipher, const std::uint8_t *key, const std::uint8_t *iv,
            Direction dir, bool padding, const Bytes &in)
{
    FUZZ_CHECK(EVP_CipherInit_ex2(evp_ctx, cipher, key, iv, dir == kEncrypt ? 1 : 0, nullptr) == 1);
    EVP_CIPHER_CTX_set_padding(evp_ctx, padding ? 1 : 0);
    Evp r{true, Bytes(in.size() + 8)};
    int n = 0, m = 0;
    FUZZ_CHECK(EVP_CipherUpdate(evp_ctx, r.out.data(), &n, bytes_of(in),
                                static_cast<int>(in.size())) == 1);
    r.ok = EVP_CipherFinal_ex(evp_ctx, r.out.data() + n, &m) == 1;
    r.out.resize(static_cast<std::size_t>(n + (r.ok ? m : 0)));
    ERR_clear_error();
    return r;
}

// The EVP ciphers by mode (index MODE_ECB .. MODE_CFB), fetched once.
struct Ciphers {
    const EVP_CIPHER *des[3];
    const EVP_CIPHER *ede[5];  // Triple DES, 16-byte key (K3 = K1)
    const EVP_CIPHER *ede3[5]; // Triple DES, 24-byte key
};
Ciphers evp;

const EVP_CIPHER *fetch(const char *name)
{
    EVP_CIPHER *c = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (c == nullptr)
        std::fprintf(stderr, "des_oracle_fuzz: libcrypto has no %s\n", name);
    return c;
}

bool padded_mode(std::uint32_t mode) { return mode == MODE_ECB || mode == MODE_CBC; }

// One cipher, mode and padding with a key and IV, and libcrypto's ciphers
// for them: in the mode, in ECB (the block functions) and in the mode with
// the key a key string makes (always 24 bytes for Triple DES).
struct Case {
    std::uint32_t mode;
    std::uint32_t pad; // any value in OFB and CFB, which never read it
    bool pkcs;         // whether libcrypto pads
    Bytes key;         // 8, 16 or 24 bytes
    Bytes iv;          // 8 bytes, zero when the library is given no IV
    bool null_iv;
    const EVP_CIPHER *cipher;
    const EVP_CIPHER *ecb;
    const EVP_CIPHER *text_cipher;
};

// Whether a DES part of key is weak or semi-weak as written, or (for key
// strings, which refuse every spelling of the parity bits) once its parity
// bits are set odd.
bool weak_parts(const Bytes &key, bool any_parity = false)
{
    for (std::size_t part = 0; part < key.size(); part += 8) {
        DES_cblock k;
        std::memcpy(k, key.data() + part, 8);
        if (any_parity)
            DES_set_odd_parity(&k);
        if (DES_is_weak_key(&k) == 1)
            return true;
    }
    return false;
}

// The one intended difference: libcrypto refuses to decrypt an empty PKCS
// ciphertext (there is no padding to strip); the library reads it as the
// empty text.
bool empty_pkcs_ciphertext(const Case &c, Direction dir, const Bytes &in)
{
    return dir == kDecrypt && c.pkcs && in.empty();
}

template <class Ctx>
Ctx scheduled(const Engine<Ctx> &e, const Case &c)
{
    Ctx ctx;
    std::memset(&ctx, 0, sizeof ctx);
    e.set(c.mode, c.pad, c.null_iv ? nullptr : c.iv.data(), &ctx);
    FUZZ_CHECK(e.schedule(c.key.data(), static_cast<std::uint32_t>(c.key.size()), &ctx) == CTR_OK);
    return ctx;
}

// The streaming functions in one direction against EVP on the same input;
// returns libcrypto's answer.
template <class Ctx>
Evp check_stream(const Engine<Ctx> &e, const Case &c, Direction dir, const Bytes &in,
                 const std::vector<std::size_t> &cuts)
{
    Ctx ctx = scheduled(e, c);
    Run got = stream_pieces(e, &ctx, dir, in, cuts, false);
    Evp want = evp_run(c.cipher, c.key.data(), c.iv.data(), dir, c.pkcs, in);

    if (empty_pkcs_ciphertext(c, dir, in)) {
        FUZZ_CHECK(!want.ok);
        FUZZ_CHECK(got.code == CTR_OK && got.out.empty());
        return want;
    }
    if (want.ok) {
        FUZZ_CHECK(got.code == CTR_OK);
        FUZZ_CHECK(got.out == want.out);
        return want;
    }
    // Only ECB and CBC fail, in the final: the updates' blocks are libcrypto's.
    FUZZ_CHECK(padded_mode(c.mode));
    std::uint32_t code = CTR_PAD_CHECK_ERROR;
    if (in.size() % 8 != 0)
        code = dir == kEncrypt ? CTR_DATA_LEN_ERROR : CTR_CIPHER_LEN_ERROR;
    FUZZ_CHECK(got.code == code);
    if (code == CTR_PAD_CHECK_ERROR) {
        // The final has written its block as decrypted, padding unchecked.
        Evp raw = evp_run(c.cipher, c.key.data(), c.iv.data(), dir, false, in);
        FUZZ_CHECK(raw.ok);
        FUZZ_CHECK(got.out == raw.out);
    } else {
        Bytes whole(in.begin(), in.end() - static_cast<std::ptrdiff_t>(in.size() % 8));
        Evp blocks = evp_run(c.cipher, c.key.data(), c.iv.data(), dir, false, whole);
        FUZZ_CHECK(blocks.ok);
        FUZZ_CHECK(got.out == blocks.out);
    }
    return want;
}

// The single-block functions on the message's first blocks, `offset` bytes
// past an allocation's start, against EVP in ECB without padding.
template <class Ctx>
void check_blocks(const Engine<Ctx> &e, const Case &c, const Bytes &msg, std::size_t offset)
{
    const Ctx ctx = scheduled(e, c);
    constexpr std::size_t kMaxBlocks = 32; // the block functions keep no state
    Bytes whole(msg.begin(), msg.begin() + static_cast<std::ptrdiff_t>(
                                               std::min(msg.size() / 8, kMaxBlocks) * 8));
    for (Direction dir : {kEncrypt, kDecrypt}) {
        Evp want = evp_run(c.ecb, c.key.data(), nullptr, dir, false, whole);
        FUZZ_CHECK(want.ok);
        HeapBlock at(offset + whole.size(), 0);
        std::uint8_t *data = at.bytes() + offset;
        std::memcpy(data, bytes_of(whole), whole.size());
        for (std::size_t i = 0; i < whole.size(); i += 8)
            e.block[dir](ctx.RoundKey, data + i);
        FUZZ_CHECK(std::memcmp(data, bytes_of(want.out), whole.size()) == 0);
    }
}

FUZZ_MODEL std::string to_hex(const Bytes &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string h(2 * b.size(), '\0');
    for (std::size_t i = 0; i < b.size(); ++i) {
        h[2 * i] = digits[b[i] >> 4];
        h[2 * i + 1] = digits[b[i] & 15];
    }
    return h;
}

using StringOp = std::uint32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t, const char *,
                                   const char *, char *);

// Decrypts hex text: the code and the text left in the zero-filled buffer.
std::uint32_t decrypt_text(StringOp op, std::uint32_t enc_type, const Case &c,
                           const std::string &key_string, const std::string &hex, std::string *text)
{
    HeapBlock out(hex.size() / 2 + 1, 0);
    std::uint32_t code = op(enc_type, c.mode, c.pad, key_string.c_str(), hex.c_str(), out.text());
    if (code != CTR_OK)
        FUZZ_CHECK(out.all(0)); // sReturn untouched
    *text = out.text();
    return code;
}

// TripleDESString or DESString: the key and IV are the key string's first
// key_len characters filled out with blanks; the text is the message up to
// its first zero byte.
void check_strings(StringOp op, std::size_t key_len, Case c, const std::string &key_string,
                   std::uint32_t enc_type, const Bytes &msg)
{
    std::string filled = key_string.substr(0, key_len);
    filled.resize(key_len, ' ');
    c.key.assign(filled.begin(), filled.end());
    c.iv.assign(filled.begin(), filled.begin() + 8);
    c.cipher = c.text_cipher;
    std::string text = c_text(std::string(msg.begin(), msg.end()));
    Bytes plain(text.begin(), text.end());

    if (weak_parts(c.key, true)) {
        HeapBlock out(2 * text.size() + 17, 'Z');
        FUZZ_CHECK(op(0, c.mode, c.pad, key_string.c_str(), text.c_str(), out.text()) ==
                   CTR_WEAK_KEY_ERROR);
        FUZZ_CHECK(out.all('Z'));
        return;
    }

    // Encryption: libcrypto's ciphertext as lowercase hex.
    Evp want = evp_run(c.cipher, c.key.data(), c.iv.data(), kEncrypt, c.pkcs, plain);
    std::size_t n = want.ok ? want.out.size() : 0;
    HeapBlock out(want.ok ? 2 * n + 1 : 2 * text.size() + 17, 'Z');
    std::uint32_t code = op(0, c.mode, c.pad, key_string.c_str(), text.c_str(), out.text());
    if (!want.ok) {
        FUZZ_CHECK(code == CTR_DATA_LEN_ERROR);
        FUZZ_CHECK(out.all('Z'));
    } else if (n == 0) {
        FUZZ_CHECK(code == CTR_OK);
        FUZZ_CHECK(out.text()[0] == '\0'); // the empty text, in the one byte it needs
    } else {
        FUZZ_CHECK(code == CTR_OK);
        FUZZ_CHECK(std::memcmp(out.text(), to_hex(want.out).c_str(), 2 * n + 1) == 0);
    }

    // Decryption of libcrypto's ciphertext gives the text back.
    std::string back;
    if (want.ok) {
        FUZZ_CHECK(decrypt_text(op, enc_type, c, key_string, to_hex(want.out), &back) == CTR_OK);
        FUZZ_CHECK(back == text);
    }

    // The message's bytes as ciphertext: libcrypto's verdict, and its text up
    // to the first zero byte.
    code = decrypt_text(op, enc_type, c, key_string, to_hex(msg), &back);
    Evp raw = evp_run(c.cipher, c.key.data(), c.iv.data(), kDecrypt, c.pkcs, msg);
    if (empty_pkcs_ciphertext(c, kDecrypt, msg)) {
        FUZZ_CHECK(code == CTR_OK && back.empty());
    } else if (raw.ok) {
        FUZZ_CHECK(code == CTR_OK);
        FUZZ_CHECK(back == c_text(std::string(raw.out.begin(), raw.out.end())));
    } else {
        FUZZ_CHECK(code == (msg.size() % 8 != 0 ? CTR_CIPHER_LEN_ERROR : CTR_PAD_CHECK_ERROR));
    }
}

// What an input asks for beyond the cipher, mode and key: the streaming
// functions and the block functions, or the string functions (one or the
// other, so that each run is short).
struct Plan {
    bool strings;
    std::vector<std::size_t> cuts;
    std::size_t offset; // of the blocks from an allocation's start
    std::string key_string;
    std::uint32_t enc_type; // with which the string functions decrypt
};

template <class Ctx>
void check_cipher(const Engine<Ctx> &e, StringOp op, Case c, const Plan &plan, const Bytes &msg)
{
    if (plan.strings) {
        check_strings(op, e.key_len, c, plan.key_string, plan.enc_type, msg);
        return;
    }
    if (weak_parts(c.key)) {
        Ctx ctx;
        std::memset(&ctx, 0x5A, sizeof ctx);
        Ctx before = ctx;
        FUZZ_CHECK(e.schedule(c.key.data(), static_cast<std::uint32_t>(c.key.size()), &ctx) ==
                   CTR_WEAK_KEY_ERROR);
        // A refused K1 leaves the schedule as it was.
        if (weak_parts(Bytes(c.key.begin(), c.key.begin() + 8)))
            FUZZ_CHECK(std::memcmp(&ctx, &before, sizeof ctx) == 0);
        // The rest runs under a key that is not weak.
        static const std::uint8_t kOther[24] = {'q', 'x', 's', 's', 'o', ' ', 'f', 'z',
                                                'o', 'r', 'a', 'c', 'l', 'e', ' ', '2',
                                                'k', 'e', 'y', ' ', '3', '3', '3', '.'};
        c.key.assign(kOther, kOther + c.key.size());
        FUZZ_CHECK(!weak_parts(c.key));
    }

    if (Evp ct = check_stream(e, c, kEncrypt, msg, plan.cuts); ct.ok)
        check_stream(e, c, kDecrypt, ct.out, plan.cuts);
    check_stream(e, c, kDecrypt, msg, plan.cuts);
    check_blocks(e, c, msg, plan.offset);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Single DES lives in OpenSSL 3's legacy provider; load it beside the default.
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
    evp.des[MODE_ECB] = fetch("DES-ECB");
    evp.des[MODE_CBC] = fetch("DES-CBC");
    const char *const ede[] = {nullptr, "DES-EDE-ECB", "DES-EDE-CBC", "DES-EDE-OFB", "DES-EDE-CFB"};
    const char *const ede3[] = {nullptr, "DES-EDE3-ECB", "DES-EDE3-CBC", "DES-EDE3-OFB",
                                "DES-EDE3-CFB"};
    for (std::uint32_t mode = MODE_ECB; mode <= MODE_CFB; ++mode) {
        evp.ede[mode] = fetch(ede[mode]);
        evp.ede3[mode] = fetch(ede3[mode]);
        FUZZ_CHECK(evp.ede[mode] != nullptr && evp.ede3[mode] != nullptr);
    }
    evp_ctx = EVP_CIPHER_CTX_new();
    FUZZ_CHECK(evp_ctx != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    std::uint8_t flags = in.byte();
    std::uint8_t flags2 = in.byte();
    std::string k = in.take(24);
    std::string v = in.take(8);
    Plan plan;
    plan.cuts.resize(in.byte() % 16);
    for (auto &cut : plan.cuts)
        cut = in.u16() % 600;
    std::string m = in.rest();

    Bytes key(k.begin(), k.end()), iv(v.begin(), v.end());
    key.resize(24, 0x5A);
    iv.resize(8, 0);
    plan.strings = (flags & 64) != 0;
    plan.offset = flags2 & 7;
    plan.enc_type = 1 + (flags2 & 3); // every EncType but 0 decrypts
    // The key string may run past the 24 characters that count, into the IV.
    plan.key_string = c_text((k + v).substr(0, (flags2 >> 3) % 32));
    Bytes msg(m.begin(), m.end());

    // One cipher and mode per input, so that each run is short.
    unsigned which = (flags & 7) % 6;
    bool pkcs = (flags & 8) != 0;
    bool null_iv = (flags & 32) != 0;
    if (null_iv)
        iv.assign(8, 0);
    if (which < 2) {
        std::uint32_t mode = MODE_ECB + which;
        if (evp.des[mode] == nullptr)
            return 0; // this libcrypto has no single DES
        key.resize(8);
        Case c{mode,          pkcs ? PAD_PKCS : PAD_NONE, pkcs,         key, iv, null_iv,
               evp.des[mode], evp.des[MODE_ECB],          evp.des[mode]};
        check_cipher(kDes, DESString, c, plan, msg);
        return 0;
    }
    std::uint32_t mode = MODE_ECB + which - 2;
    std::uint32_t pad = pkcs ? PAD_PKCS : PAD_NONE;
    if (!padded_mode(mode)) {
        // OFB and CFB never read the padding type, whatever it holds.
        static const std::uint32_t any_pad[] = {PAD_NONE, PAD_PKCS, 0, 3};
        pad = any_pad[(pkcs ? 1 : 0) + ((flags >> 7) & 1) * 2];
        pkcs = false;
    }
    bool short_key = (flags & 16) != 0;
    if (short_key)
        key.resize(16);
    const EVP_CIPHER *const *by_mode = short_key ? evp.ede : evp.ede3;
    Case c{mode, pad, pkcs, key, iv, null_iv, by_mode[mode], by_mode[MODE_ECB], evp.ede3[mode]};
    check_cipher(kTripleDes, TripleDESString, c, plan, msg);
    return 0;
}
