// Sign-on cookie lookup: URL-decode the cookie, find "key=", decrypt the hex
// value under the cookie key string.
//
// The cookie key string is the library's one mutable state.  It lives in two
// slots of lock-free 32-bit atomics and a generation count whose low bit
// names the slot in use.  A setter writes the idle slot, advances the
// generation to it and wipes the slot it left.  A lookup notes the
// generation, copies that slot to its stack and keeps the copy only if the
// generation has not moved: then no setter touched the slot meanwhile.  So a
// setter preempted halfway never holds lookups up, setters wait only for each
// other, and no lookup can use half of one key and half of another.
#include "qxsso.h"

#include "main.h"
#include "qxsso_config.h"

#include "internal/qxsso_url.h"
#include "internal/wipe.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include <sched.h>

namespace {

using qxsso::detail::wipe;

// Only the first 24 characters of a Triple DES key string count.
constexpr std::size_t key_chars = 24;
constexpr std::size_t key_words = 1 + key_chars / 4; // a header word, then the characters

// Header word: this bit when a key is set, the number of characters below it.
constexpr std::uint32_t key_is_set = 0x80000000u;

// Working buffers of a lookup; the limits on input follow from them.
constexpr std::size_t decoded_size = 10240; // the decoded cookie and its terminator
constexpr std::size_t value_size = 2048;    // the hex value and its terminator
constexpr std::size_t plain_size = 1024;    // the plain value, at most 2047 / 2 bytes + terminator
constexpr std::size_t token_size = 1024;    // the key, "=" and the terminator

static_assert(std::atomic<std::uint32_t>::is_always_lock_free,
              "the cookie key must be published without a lock");
static_assert(plain_size >= (value_size - 1) / 2 + 1,
              "tdesDecryptString writes at most half the hex digits and a terminator");

struct KeyWords {
    std::uint32_t w[key_words];
};

// Packs the first 24 characters of a key string, little-endian, into words.
template <typename Char>
constexpr KeyWords pack_key(const Char *s) noexcept
{
    KeyWords k{};
    std::size_t n = 0;
    for (; n < key_chars && s[n] != 0; ++n)
        k.w[1 + n / 4] |= std::uint32_t{static_cast<unsigned char>(s[n])} << (8 * (n % 4));
    k.w[0] = key_is_set | static_cast<std::uint32_t>(n);
    return k;
}

constexpr KeyWords built_in_key() noexcept
{
    // An empty build setting means no key until SetQXCookieKey.
    if (qxsso::config::default_cookie_key[0] == 0)
        return KeyWords{};
    return pack_key(qxsso::config::default_cookie_key);
}

struct KeySlot {
    std::atomic<std::uint32_t> word[key_words];
};

struct KeyCell {
    std::atomic<std::uint32_t> generation; // low bit: the slot lookups read
    std::atomic<std::uint32_t> setting;    // 1 while a setter works
    KeySlot slot[2];
};

template <std::size_t... I>
constexpr KeyCell make_cell(const KeyWords &k, std::index_sequence<I...>) noexcept
{
    return KeyCell{{0}, {0}, {KeySlot{{k.w[I]...}}, KeySlot{}}};
}

// Constant-initialised, so the built-in key is in place before any code runs.
constinit KeyCell cookie_key = make_cell(built_in_key(), std::make_index_sequence<key_words>{});

// Spins briefly, then gives the time slice away in case the thread being
// waited for was preempted.
void back_off(unsigned attempt) noexcept
{
    if (attempt >= 16)
        sched_yield();
}

// Release stores: a lookup that reads any of these words also sees every
// generation advanced before them, so it notices that its slot was reused.
void write_slot(KeySlot &slot, const KeyWords &k) noexcept
{
    for (std::size_t i = 0; i < key_words; ++i)
        slot.word[i].store(k.w[i], std::memory_order_release);
}

void publish_key(const KeyWords &k) noexcept
{
    for (unsigned attempt = 0;
         cookie_key.setting.exchange(1, std::memory_order_acquire) != 0; ++attempt)
        back_off(attempt);
    const std::uint32_t g = cookie_key.generation.load(std::memory_order_relaxed);
    write_slot(cookie_key.slot[(g + 1) & 1], k);
    cookie_key.generation.store(g + 1, std::memory_order_release);
    // Overwriting the slot left behind is what wipes the old key.
    write_slot(cookie_key.slot[g & 1], KeyWords{});
    cookie_key.setting.store(0, std::memory_order_release);
}

// A copy is retried only when a setter switched slots during it; this bound
// is never reached unless setters run back to back for the whole of it.
constexpr unsigned max_read_attempts = 1u << 16;

// Copies the current key string, zero-terminated, into key.  False when no
// key is set (or, never in practice, when setters kept changing it).
bool load_key(char (&key)[key_chars + 1]) noexcept
{
    for (unsigned attempt = 0; attempt < max_read_attempts; ++attempt) {
        const std::uint32_t g = cookie_key.generation.load(std::memory_order_acquire);
        const KeySlot &slot = cookie_key.slot[g & 1];
        KeyWords k;
        // Acquire loads keep the second look at the generation after the
        // copy (no fences: ThreadSanitizer does not model them).
        for (std::size_t i = 0; i < key_words; ++i)
            k.w[i] = slot.word[i].load(std::memory_order_acquire);
        if (cookie_key.generation.load(std::memory_order_relaxed) == g) {
            const bool set = (k.w[0] & key_is_set) != 0;
            const std::size_t n = k.w[0] & 0xff;
            for (std::size_t i = 0; i < key_chars; ++i)
                key[i] = static_cast<char>(k.w[1 + i / 4] >> (8 * (i % 4)));
            key[n < key_chars ? n : key_chars] = '\0';
            wipe(&k, sizeof k);
            return set;
        }
        wipe(&k, sizeof k);
        back_off(attempt);
    }
    return false;
}

// Length of s, but stops counting at limit.
std::size_t bounded_length(const char *s, std::size_t limit) noexcept
{
    std::size_t n = 0;
    while (n < limit && s[n] != '\0')
        ++n;
    return n;
}

constexpr char ascii_lower(char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares n characters without regard to ASCII case; a terminator in s
// mismatches, since the pattern holds none.
bool matches_folded(const char *s, const char *pattern, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        if (ascii_lower(s[i]) != ascii_lower(pattern[i]))
            return false;
    return true;
}

// Decodes URL escapes of szUrl into szDecode (capacity bytes).  Only "%" is
// special and always consumes the two characters after it (fewer only at the
// end of the text); each escape gives the low byte of what "%x" reads from
// them, 0 when it reads nothing.  Returns the bytes written before the
// terminator, 0 for a null pointer, or -1 when the decoded text and its
// terminator would not fit: the bound is checked before every byte.
int URLDecode(const char *szUrl, char *szDecode, std::size_t capacity) noexcept
{
    if (szUrl == nullptr || szDecode == nullptr || capacity == 0)
        return 0;
    std::size_t n = 0;
    for (std::size_t i = 0; szUrl[i] != '\0'; ++i, ++n) {
        if (n + 1 >= capacity)
            return -1;
        if (szUrl[i] == '%') {
            char shex[3] = {};
            std::size_t copied = 0;
            while (copied < 2 && szUrl[i + 1 + copied] != '\0') {
                shex[copied] = szUrl[i + 1 + copied];
                ++copied;
            }
            i += copied;
            szDecode[n] = static_cast<char>(qxsso::detail::escape_value(shex, copied));
        } else {
            szDecode[n] = szUrl[i];
        }
    }
    szDecode[n] = '\0';
    return static_cast<int>(n);
}

// Finds "szToken=" at any position of szString, ASCII case ignored, and
// copies the value up to the next "&" or the end into szRtnVal (capacity
// bytes).  1 when found; 0 when not found, when the key does not fit the
// pattern buffer or when the leftmost value does not fit szRtnVal, with
// szRtnVal untouched.
int GetTokenValue(const char *szString, const char *szToken, char *szRtnVal,
                  std::size_t capacity) noexcept
{
    char str_token[token_size];
    const std::size_t keylen = bounded_length(szToken, token_size - 1);
    if (keylen + 2 > token_size)
        return 0;
    std::memcpy(str_token, szToken, keylen);
    str_token[keylen] = '=';
    str_token[keylen + 1] = '\0';
    const std::size_t toklen = keylen + 1;

    for (const char *p = szString; *p != '\0'; ++p) {
        if (!matches_folded(p, str_token, toklen))
            continue;
        const char *value = p + toklen;
        std::size_t len = 0;
        while (value[len] != '\0' && value[len] != '&') {
            if (len + 1 >= capacity)
                return 0;
            ++len;
        }
        std::memcpy(szRtnVal, value, len);
        szRtnVal[len] = '\0';
        return 1;
    }
    return 0;
}

// 1 when the hex value decrypts under the cookie key string, else 0.  The key
// is copied to the stack for the call and wiped afterwards.
int DecryptQXString(const char *szCookie, char *szDecrypt) noexcept
{
    char key[key_chars + 1];
    int ok = 0;
    if (load_key(key))
        ok = tdesDecryptString(key, szCookie, szDecrypt) == CTR_OK ? 1 : 0;
    wipe(key, sizeof key);
    return ok;
}

} // namespace

extern "C" int SetQXCookieKey(const char *szKeyString)
{
    KeyWords k{}; // all zero: no key
    if (szKeyString != nullptr)
        k = pack_key(szKeyString);
    publish_key(k);
    wipe(&k, sizeof k);
    return szKeyString != nullptr ? 1 : 0;
}

extern "C" int GetQXCookieValue(const char *szQxCookie, const char *szVar, char *pstrRtnValue)
{
    if (szQxCookie == nullptr || szVar == nullptr || pstrRtnValue == nullptr)
        return 0;
    if (szQxCookie[0] == '\0' || szVar[0] == '\0')
        return 0;

    char str_qx[decoded_size];
    if (URLDecode(szQxCookie, str_qx, sizeof str_qx) < 0 || str_qx[0] == '\0')
        return 0;

    char str_temp[value_size];
    if (GetTokenValue(str_qx, szVar, str_temp, sizeof str_temp) != 1 || str_temp[0] == '\0')
        return 0;

    char str_val[plain_size] = {};
    const int ok = DecryptQXString(str_temp, str_val);
    if (ok == 1)
        std::strcpy(pstrRtnValue, str_val);
    wipe(str_val, sizeof str_val);
    return ok;
}
