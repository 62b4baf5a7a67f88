// Keyring lookups on attacker-controlled cookies, with rings of one to four
// keys.
//
// Every answer of qxsso_cookie_get is checked against a model built from the
// one-key rings, and those against GetQXCookieValue: a one-key ring answers
// as GetQXCookieValue under its key; a ring of several keys answers as the
// first of its keys whose one-key ring finds the value and under which every
// other value of the cookie (16, 32, 48 ... hex digits, QXMAC and QXEXP
// aside) decrypts.  The output rules are checked on every call (nothing
// written but on success, the size needed when the buffer is short), and
// cookies made by qxsso_cookie_make read back by the any-position search.
//
// Input: the ring size, a flags byte (bit 0: a cookie made from pairs rather
// than raw bytes; bits 1-2: the key it is made under; bit 3: every byte
// escaped), an output size (16 bit), then for raw cookies the name's length
// (16 bit), the name and the cookie; for made ones a pair count, per pair a
// name length, the name, a value length (16 bit) and the value, then the
// index of the pair looked up.
#include "fuzz_input.h"
#include "main.h"
#include "qxsso.h"

#include <optional>
#include <vector>

namespace {

const char *const kKeys[4] = {"fuzz key one, the newest", "fuzz key two", "fuzz key 3 of four",
                              "the oldest fuzz key str!"};
constexpr char kSentinel = 0x5a;

qxsso_keyring *g_rings[4];  // the first 1, 2, 3, 4 keys
qxsso_keyring *g_single[4]; // each key alone

struct answer {
    int status;
    std::string value;
};

// qxsso_cookie_get into a sentinel-filled buffer of out_size bytes, with the
// output rules checked.
answer checked_get(const qxsso_keyring *ring, const std::string &cookie, const std::string &name,
                   std::size_t out_size)
{
    std::vector<char> out(out_size + 16, kSentinel);
    std::size_t len = 0x1234567;
    const int status = qxsso_cookie_get(ring, cookie.c_str(), name.c_str(),
                                        out_size != 0 ? out.data() : nullptr, out_size, &len);
    answer a{status, {}};
    std::size_t written = 0;
    if (status == QXSSO_OK) {
        a.value.assign(out.data());
        FUZZ_CHECK(len == a.value.size());
        FUZZ_CHECK(len + 1 <= out_size);
        written = len + 1;
    } else if (status == QXSSO_BUFFER_TOO_SMALL) {
        FUZZ_CHECK(len > out_size && len <= 1016);
    } else {
        FUZZ_CHECK(len == 0x1234567);
    }
    for (std::size_t i = written; i < out.size(); ++i)
        FUZZ_CHECK(out[i] == kSentinel);
    return a;
}

// The answer with room for any value; a short buffer must have said exactly
// how much room this one needs.
answer full_get(const qxsso_keyring *ring, const std::string &cookie, const std::string &name,
                std::size_t out_size)
{
    const answer a = checked_get(ring, cookie, name, out_size);
    const answer full = checked_get(ring, cookie, name, 1016);
    FUZZ_CHECK(full.status != QXSSO_BUFFER_TOO_SMALL);
    if (a.status == QXSSO_BUFFER_TOO_SMALL) {
        FUZZ_CHECK(full.status == QXSSO_OK && full.value.size() + 1 > out_size);
        const answer exact = checked_get(ring, cookie, name, full.value.size() + 1);
        FUZZ_CHECK(exact.status == QXSSO_OK && exact.value == full.value);
    } else {
        FUZZ_CHECK(a.status == full.status && a.value == full.value);
    }
    return full;
}

std::string c_text_of(std::vector<char> &buf) { return std::string(buf.data()); }

std::optional<std::string> decoded(const std::string &cookie)
{
    std::vector<char> out(10240);
    std::size_t len = 0;
    if (qxsso_cookie_decode(cookie.c_str(), out.data(), out.size(), &len) != QXSSO_OK)
        return std::nullopt;
    return c_text_of(out);
}

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether every value of the decoded text that takes part in the attribution
// decrypts under key (tdesDecryptString: valid padding).
bool every_value_decrypts(const std::string &text, const char *key)
{
    std::size_t start = 0;
    for (;;) {
        const std::size_t amp = text.find('&', start);
        const std::string piece = text.substr(start, amp - start);
        const std::size_t eq = piece.find('=');
        if (eq != std::string::npos) {
            const std::string name = piece.substr(0, eq), value = piece.substr(eq + 1);
            bool counts =
                !value.empty() && value.size() % 16 == 0 && name != "QXMAC" && name != "QXEXP";
            for (char c : value)
                counts = counts && is_hex(c);
            std::vector<char> plain(value.size() / 2 + 1);
            if (counts && tdesDecryptString(key, value.c_str(), plain.data()) != CTR_OK)
                return false;
        }
        if (amp == std::string::npos)
            return true;
        start = amp + 1;
    }
}

// Checks a lookup with every ring size against the model; returns the
// answer of the ring of ring_size keys.
answer check_lookup(const std::string &cookie, const std::string &name, std::size_t ring_size,
                    std::size_t out_size)
{
    // One key: GetQXCookieValue's answer (its key is the first).
    std::vector<char> old_out(1016, kSentinel);
    const int found = GetQXCookieValue(cookie.c_str(), name.c_str(), old_out.data());
    answer single[4];
    for (int k = 0; k < 4; ++k)
        single[k] = full_get(g_single[k], cookie, name, out_size);
    FUZZ_CHECK((found == 1) == (single[0].status == QXSSO_OK));
    if (found == 1)
        FUZZ_CHECK(single[0].value == c_text_of(old_out));
    else
        FUZZ_CHECK(old_out[0] == kSentinel);

    const answer got = full_get(g_rings[ring_size - 1], cookie, name, out_size);
    if (ring_size == 1) {
        FUZZ_CHECK(got.status == single[0].status && got.value == single[0].value);
        return got;
    }
    // Not found, too long and invalid do not depend on the key.
    const int shared = single[0].status;
    if (shared == QXSSO_NOT_FOUND || shared == QXSSO_TOO_LONG || shared == QXSSO_INVALID_ARGUMENT) {
        FUZZ_CHECK(got.status == shared);
        return got;
    }
    const std::optional<std::string> text = decoded(cookie);
    FUZZ_CHECK(text.has_value());
    for (std::size_t k = 0; k < ring_size; ++k) {
        if (single[k].status == QXSSO_OK && every_value_decrypts(*text, kKeys[k])) {
            FUZZ_CHECK(got.status == QXSSO_OK && got.value == single[k].value);
            return got;
        }
    }
    FUZZ_CHECK(got.status == QXSSO_BAD_VALUE);
    return got;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool ends_with_folded(const std::string &s, const std::string &tail)
{
    if (tail.size() > s.size())
        return false;
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (ascii_lower(s[s.size() - tail.size() + i]) != ascii_lower(tail[i]))
            return false;
    return true;
}

std::string escape_all(const std::string &s)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out += '%';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    SetQXCookieKey(kKeys[0]);
    for (std::size_t n = 1; n <= 4; ++n)
        FUZZ_CHECK(qxsso_keyring_new(&g_rings[n - 1], kKeys, n) == QXSSO_OK);
    for (int k = 0; k < 4; ++k)
        FUZZ_CHECK(qxsso_keyring_new(&g_single[k], &kKeys[k], 1) == QXSSO_OK);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    const std::size_t ring_size = 1 + in.byte() % 4;
    const std::uint8_t flags = in.byte();
    const std::size_t out_size = in.u16() % 1100;

    if ((flags & 1) == 0) {
        const std::string name = c_text(in.take(in.u16() % 1100));
        std::string cookie = c_text(in.rest());
        if ((flags & 8) != 0 && cookie.size() < 4000)
            cookie = escape_all(cookie);
        check_lookup(cookie, name, ring_size, out_size);
        return 0;
    }

    // A cookie made under one key from the fuzzer's pairs.
    const std::size_t key = (flags >> 1) & 3;
    const std::size_t count = in.byte() % 8;
    std::vector<std::string> names, values;
    for (std::size_t i = 0; i < count; ++i) {
        names.push_back(c_text(in.take(in.byte() % 40)));
        values.push_back(c_text(in.take(in.u16() % 1100)));
    }
    std::vector<const char *> n, v;
    for (std::size_t i = 0; i < count; ++i) {
        n.push_back(names[i].c_str());
        v.push_back(values[i].c_str());
    }
    std::vector<char> out(12000, kSentinel);
    std::size_t len = 0;
    const int made =
        qxsso_cookie_make(g_single[key], n.data(), v.data(), count, out.data(), out.size(), &len);
    if (made != QXSSO_OK) {
        FUZZ_CHECK(made == QXSSO_INVALID_ARGUMENT || made == QXSSO_TOO_LONG);
        FUZZ_CHECK(out[0] == kSentinel);
        return 0;
    }
    FUZZ_CHECK(len == std::strlen(out.data()));
    std::string cookie = c_text_of(out);
    if ((flags & 8) != 0)
        cookie = escape_all(cookie);
    if (count == 0)
        return 0;

    // The name is found at the first pair whose name ends with it.
    const std::string &asked = names[in.byte() % count];
    std::size_t first = 0;
    while (!ends_with_folded(names[first], asked))
        ++first;
    check_lookup(cookie, asked, ring_size, out_size);
    FUZZ_CHECK(checked_get(g_single[key], cookie, asked, 1016).value == values[first]);
    // With five values under the same key, a wrong key passes all their pads
    // about once in 2^40: the ring must find the key the cookie was made under.
    if (key < ring_size && count >= 5)
        FUZZ_CHECK(checked_get(g_rings[ring_size - 1], cookie, asked, 1016).value == values[first]);
    return 0;
}
