// Signed cookies under attack: a cookie signed under one key of a ring, then
// mutated by the fuzzer, is never accepted unless it still decodes to the
// very text that was signed; no other text verifies; a reader's answer
// on an intact signed cookie is the lookup's answer within the signed text.
//
// Input: flags, the signing key (index into a fixed list), a text length
// (16 bit), the text, a plain value length (8 bit) and plain value, a name
// length (8 bit) and the name looked up, then mutations of 4 bytes each
// (kind, position 16 bit, byte).
#include "fuzz_input.h"
#include "qxsso.h"

#include "url_decode_model.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char *const key_strings[] = {"fuzz signing key one, 24", "fuzz signing key two, 24",
                                   "fuzz signing key three24", "fuzz signing key four 24"};
constexpr std::size_t key_count = sizeof key_strings / sizeof key_strings[0];
constexpr long long now = 1'800'000'000;

struct rings {
    qxsso_keyring *single[key_count] = {};
    qxsso_keyring *all = nullptr;
    rings()
    {
        for (std::size_t i = 0; i < key_count; ++i)
            FUZZ_CHECK(qxsso_keyring_new(&single[i], &key_strings[i], 1) == QXSSO_OK);
        FUZZ_CHECK(qxsso_keyring_new(&all, key_strings, key_count) == QXSSO_OK);
    }
};

std::string decoded(const std::string &cookie)
{
    std::vector<char> out(10240);
    std::size_t len = 0;
    if (qxsso_cookie_decode(cookie.c_str(), out.data(), out.size(), &len) != QXSSO_OK)
        return "(too long)";
    return std::string(out.data(), len);
}

struct answer {
    int status;
    std::string value;
    bool operator==(const answer &) const = default;
};

answer get_signed(const qxsso_keyring *ring, const std::string &cookie, const std::string &name)
{
    char out[1016];
    std::size_t len = 0;
    const int status =
        qxsso_cookie_get_signed(ring, cookie.c_str(), name.c_str(), now, 0, out, sizeof out, &len);
    return {status, status == QXSSO_OK ? std::string(out, len) : ""};
}

answer get(const qxsso_keyring *ring, const std::string &cookie, const std::string &name)
{
    char out[1016];
    std::size_t len = 0;
    const int status = qxsso_cookie_get(ring, cookie.c_str(), name.c_str(), out, sizeof out, &len);
    return {status, status == QXSSO_OK ? std::string(out, len) : ""};
}

// Applies one mutation; positions wrap around the text.
void mutate(std::string &s, std::uint8_t kind, std::uint32_t pos, std::uint8_t byte)
{
    const std::size_t at = s.empty() ? 0 : pos % (s.size() + 1);
    switch (kind % 6) {
    case 0:
        if (at < s.size())
            s[at] = static_cast<char>(s[at] ^ (1u << (byte % 8)));
        break;
    case 1:
        if (at < s.size())
            s[at] = static_cast<char>(byte);
        break;
    case 2: s.insert(at, 1, static_cast<char>(byte)); break;
    case 3:
        if (at < s.size())
            s.erase(at, 1 + byte % 8);
        break;
    case 4: s.resize(at); break;
    default: {
        // Moves a slice elsewhere, as a value swap does.
        const std::size_t len = std::min<std::size_t>(byte, s.size() - at);
        const std::string slice = s.substr(at, len);
        s.erase(at, len);
        s.insert(s.empty() ? 0 : pos % (s.size() + 1), slice);
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const rings r;
    FuzzInput in(data, size);
    const std::uint8_t flags = in.byte();
    const std::size_t signer = in.byte() % key_count;
    std::string text = c_text(in.take(in.u16()));
    const std::string plain = c_text(in.take(in.byte()));
    const std::string name = c_text(in.take(in.byte()));

    // Raw: whatever the fuzzer wrote verifies only if it decodes to what the
    // signer makes of its signed text (the fuzzer may have learnt a MAC from
    // an earlier run of the signer).
    const int raw = qxsso_cookie_verify(r.all, text.c_str(), now, 0);
    const std::string raw_text = decoded(text);
    if (raw_text != "(too long)")
        FUZZ_CHECK((raw == QXSSO_BAD_VALUE) == decodes_to_zero(text));
    // A zero byte is refused before the signature is looked for.
    if (raw != QXSSO_BAD_VALUE)
        FUZZ_CHECK((raw == QXSSO_UNSIGNED) == (raw_text.find("&QXMAC=") == std::string::npos));
    if (raw == QXSSO_OK || raw == QXSSO_EXPIRED) {
        std::size_t index = key_count;
        FUZZ_CHECK(qxsso_cookie_signing_key(r.all, text.c_str(), &index) == QXSSO_OK);
        std::string t = raw_text.substr(0, raw_text.size() - 47);
        long long expires = 0;
        if (const std::size_t at = t.rfind("&QXEXP="); at != std::string::npos) {
            expires = std::strtoll(t.c_str() + at + 7, nullptr, 10);
            t.resize(at);
        }
        std::vector<char> again(t.size() + 100);
        std::size_t n = 0;
        FUZZ_CHECK(qxsso_cookie_sign(r.single[index], t.c_str(), expires, again.data(),
                                     again.size(), &n) == QXSSO_OK);
        FUZZ_CHECK(std::string(again.data(), n) == raw_text);
    } else {
        FUZZ_CHECK(raw == QXSSO_UNSIGNED || raw == QXSSO_BAD_SIGNATURE || raw == QXSSO_TOO_LONG ||
                   raw == QXSSO_BAD_VALUE);
    }

    // A real value in front, so lookups also succeed.
    if (flags & 1) {
        const char *names[] = {"Fz"}, *values[] = {plain.c_str()};
        char pair[4096];
        std::size_t len = 0;
        FUZZ_CHECK(qxsso_cookie_make(r.single[signer], names, values, 1, pair, sizeof pair, &len) ==
                   QXSSO_OK);
        text = std::string(pair, len) + (text.empty() ? "" : "&") + text;
    }
    const long long expires = flags & 2 ? now + 1 + (flags >> 2) : 0;
    std::vector<char> out(text.size() + 100);
    std::size_t len = 0;
    const int status =
        qxsso_cookie_sign(r.single[signer], text.c_str(), expires, out.data(), out.size(), &len);
    if (status != QXSSO_OK) {
        FUZZ_CHECK(status == QXSSO_INVALID_ARGUMENT || status == QXSSO_TOO_LONG);
        return 0;
    }
    const std::string cookie(out.data(), len);
    const std::string t = cookie.substr(0, cookie.size() - 47);
    std::size_t index = key_count;
    FUZZ_CHECK(qxsso_cookie_signing_key(r.all, cookie.c_str(), &index) == QXSSO_OK);
    FUZZ_CHECK(index == signer);
    FUZZ_CHECK(qxsso_cookie_verify(r.all, cookie.c_str(), now, 0) == QXSSO_OK);
    // Another key never accepts it.
    FUZZ_CHECK(qxsso_cookie_verify(r.single[(signer + 1) % key_count], cookie.c_str(), now, 0) ==
               QXSSO_BAD_SIGNATURE);
    // The answer within T, under the key that signed it.
    const std::string looked_up = name.empty() ? "Fz" : name;
    FUZZ_CHECK(get_signed(r.all, cookie, looked_up) == get(r.single[signer], t, looked_up));
    if (flags & 1)
        FUZZ_CHECK(get_signed(r.all, cookie, "Fz") == (answer{QXSSO_OK, c_text(plain)}));

    std::string forged = cookie;
    for (std::string op; (op = in.take(4)).size() == 4;)
        mutate(forged, static_cast<std::uint8_t>(op[0]),
               static_cast<std::uint8_t>(op[1]) | std::uint32_t{static_cast<std::uint8_t>(op[2])}
                                                      << 8,
               static_cast<std::uint8_t>(op[3]));
    forged = c_text(forged);
    const int verdict = qxsso_cookie_verify(r.all, forged.c_str(), now, 0);
    if (decodes_to_zero(forged) && decoded(forged) != "(too long)") {
        FUZZ_CHECK(verdict == QXSSO_BAD_VALUE);
        FUZZ_CHECK(get_signed(r.all, forged, looked_up).status == verdict);
    } else if (decoded(forged) == decoded(cookie)) {
        FUZZ_CHECK(verdict == QXSSO_OK);
    } else {
        FUZZ_CHECK(verdict != QXSSO_OK);
        FUZZ_CHECK(get_signed(r.all, forged, looked_up).status == verdict);
    }
    return 0;
}
