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
//
// Next to the key string each slot keeps its Triple DES schedule (and the
// schedule's result code), so a lookup does not schedule the same key again.
// A setter schedules before it publishes; the built-in key, set before any
// code runs, is scheduled by the first lookup that finds it without one.
// The schedule is part of the slot: wiping the slot left behind wipes it too.
#include "qxsso.h"

#include "des3.h"
#include "main.h"
#include "qxsso_config.h"

#include "internal/des_core.h"
#include "internal/hex.h"
#include "internal/modes.h"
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

constexpr std::size_t schedule_words = sizeof(DES3_ALG_INFO::RoundKey) / 4;

// The schedule of a key string, as DES3_KeySchedule leaves it.
struct Schedule {
    std::uint32_t rc;
    std::uint32_t rk[schedule_words];
};

struct KeySlot {
    std::atomic<std::uint32_t> word[key_words];
    std::atomic<std::uint32_t> scheduled; // 1 once rc and rk hold the schedule of word
    std::atomic<std::uint32_t> rc;
    std::atomic<std::uint32_t> rk[schedule_words];
};

struct KeyCell {
    std::atomic<std::uint32_t> generation; // low bit: the slot lookups read
    std::atomic<std::uint32_t> setting;    // 1 while a setter works
    KeySlot slot[2];
};

template <std::size_t... I>
constexpr KeyCell make_cell(const KeyWords &k, std::index_sequence<I...>) noexcept
{
    return KeyCell{{0}, {0}, {KeySlot{{k.w[I]...}, {0}, {0}, {}}, KeySlot{}}};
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

// Unpacks key words into the zero-terminated key string.
void unpack_key(const KeyWords &k, char (&key)[key_chars + 1]) noexcept
{
    const std::size_t n = k.w[0] & 0xff;
    for (std::size_t i = 0; i < key_chars; ++i)
        key[i] = static_cast<char>(k.w[1 + i / 4] >> (8 * (i % 4)));
    key[n < key_chars ? n : key_chars] = '\0';
}

// The Triple DES key and IV of a key string, as the string services derive
// them; sched.rk is the schedule only when sched.rc is CTR_OK.
void schedule_key(const char *key_string, DES3_ALG_INFO &ctx, Schedule &sched) noexcept
{
    std::uint8_t key[24], iv[24];
    std::uint32_t key_len = 0, iv_len = 0;
    GetKeyIV(key_string, key, &key_len, iv, &iv_len);
    DES3_SetAlgInfo(MODE_CBC, PAD_PKCS, iv, &ctx);
    sched.rc = DES3_KeySchedule(key, key_len, &ctx);
    std::memcpy(sched.rk, ctx.RoundKey, sizeof sched.rk);
    wipe(key, sizeof key);
    wipe(iv, sizeof iv);
}

// Release stores: a lookup that reads any of these words also sees every
// generation advanced before them, so it notices that its slot was reused.
void write_schedule(KeySlot &slot, const Schedule &sched) noexcept
{
    for (std::size_t i = 0; i < schedule_words; ++i)
        slot.rk[i].store(sched.rk[i], std::memory_order_release);
    slot.rc.store(sched.rc, std::memory_order_release);
    // Last: a lookup that sees the flag sees the schedule written before it.
    slot.scheduled.store(1, std::memory_order_release);
}

void write_slot(KeySlot &slot, const KeyWords &k, const Schedule &sched) noexcept
{
    slot.scheduled.store(0, std::memory_order_release);
    for (std::size_t i = 0; i < key_words; ++i)
        slot.word[i].store(k.w[i], std::memory_order_release);
    for (std::size_t i = 0; i < schedule_words; ++i)
        slot.rk[i].store(sched.rk[i], std::memory_order_release);
    slot.rc.store(sched.rc, std::memory_order_release);
}

void lock_setting() noexcept
{
    for (unsigned attempt = 0; cookie_key.setting.exchange(1, std::memory_order_acquire) != 0;
         ++attempt)
        back_off(attempt);
}

void publish_key(const KeyWords &k) noexcept
{
    // Scheduled before the lock is taken: setters hold each other up no
    // longer than it takes to copy a slot.
    Schedule sched{};
    DES3_ALG_INFO ctx;
    char key[key_chars + 1];
    const bool set = (k.w[0] & key_is_set) != 0;
    if (set) {
        unpack_key(k, key);
        schedule_key(key, ctx, sched);
    }
    lock_setting();
    const std::uint32_t g = cookie_key.generation.load(std::memory_order_relaxed);
    KeySlot &next = cookie_key.slot[(g + 1) & 1];
    write_slot(next, k, sched);
    if (set)
        next.scheduled.store(1, std::memory_order_release);
    cookie_key.generation.store(g + 1, std::memory_order_release);
    // Overwriting the slot left behind is what wipes the old key and its schedule.
    write_slot(cookie_key.slot[g & 1], KeyWords{}, Schedule{});
    cookie_key.setting.store(0, std::memory_order_release);
    wipe(&sched, sizeof sched);
    wipe(&ctx, sizeof ctx);
    wipe(key, sizeof key);
}

// Gives the slot of generation g the schedule a lookup has made, unless a
// setter is at work or has moved on; another lookup will try again.
void offer_schedule(std::uint32_t g, const Schedule &sched) noexcept
{
    if (cookie_key.setting.exchange(1, std::memory_order_acquire) != 0)
        return;
    KeySlot &slot = cookie_key.slot[g & 1];
    if (cookie_key.generation.load(std::memory_order_relaxed) == g &&
        slot.scheduled.load(std::memory_order_relaxed) == 0)
        write_schedule(slot, sched);
    cookie_key.setting.store(0, std::memory_order_release);
}

// A copy is retried only when a setter switched slots during it; this bound
// is never reached unless setters run back to back for the whole of it.
constexpr unsigned max_read_attempts = 1u << 16;

// Sets ctx up for decrypting under the current key string: its schedule
// and IV, CBC with PKCS padding, as tdesDecryptString would.  Returns
// DES3_KeySchedule's result for the key; false when no key is set (or, never
// in practice, when setters kept changing it).
bool load_key(DES3_ALG_INFO &ctx, std::uint32_t &rc) noexcept
{
    for (unsigned attempt = 0; attempt < max_read_attempts; ++attempt) {
        const std::uint32_t g = cookie_key.generation.load(std::memory_order_acquire);
        KeySlot &slot = cookie_key.slot[g & 1];
        KeyWords k;
        Schedule sched;
        // Acquire loads keep the second look at the generation after the
        // copy (no fences: ThreadSanitizer does not model them).
        for (std::size_t i = 0; i < key_words; ++i)
            k.w[i] = slot.word[i].load(std::memory_order_acquire);
        const bool scheduled = slot.scheduled.load(std::memory_order_acquire) != 0;
        if (scheduled) {
            sched.rc = slot.rc.load(std::memory_order_acquire);
            for (std::size_t i = 0; i < schedule_words; ++i)
                sched.rk[i] = slot.rk[i].load(std::memory_order_acquire);
        }
        if (cookie_key.generation.load(std::memory_order_relaxed) == g) {
            const bool set = (k.w[0] & key_is_set) != 0;
            if (set) {
                char key[key_chars + 1];
                unpack_key(k, key);
                if (scheduled) {
                    std::uint8_t key_bytes[24], iv[24];
                    std::uint32_t key_len = 0, iv_len = 0;
                    GetKeyIV(key, key_bytes, &key_len, iv, &iv_len);
                    DES3_SetAlgInfo(MODE_CBC, PAD_PKCS, iv, &ctx);
                    std::memcpy(ctx.RoundKey, sched.rk, sizeof ctx.RoundKey);
                    wipe(key_bytes, sizeof key_bytes);
                    wipe(iv, sizeof iv);
                } else {
                    schedule_key(key, ctx, sched);
                    offer_schedule(g, sched);
                }
                rc = sched.rc;
                wipe(key, sizeof key);
            }
            wipe(&k, sizeof k);
            wipe(&sched, sizeof sched);
            return set;
        }
        wipe(&k, sizeof k);
        wipe(&sched, sizeof sched);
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
constexpr char ascii_upper(char c) noexcept
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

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
    const char *p = szUrl;
    for (;;) {
        // The characters up to the next "%" go over as they are, in one
        // copy; a byte at n needs n + 1 < capacity.
        const std::size_t run = std::strcspn(p, "%");
        if (n + run >= capacity)
            return -1;
        std::memcpy(szDecode + n, p, run);
        n += run;
        p += run;
        if (*p == '\0')
            break;
        if (n + 1 >= capacity)
            return -1;
        char shex[3] = {};
        std::size_t copied = 0;
        while (copied < 2 && p[1 + copied] != '\0') {
            shex[copied] = p[1 + copied];
            ++copied;
        }
        p += 1 + copied;
        szDecode[n++] = static_cast<char>(qxsso::detail::escape_value(shex, copied));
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

    // Only positions that hold the pattern's first character, in either
    // case, are worth a full comparison; the C library finds them fast.
    const char first[3] = {ascii_lower(str_token[0]), ascii_upper(str_token[0]), '\0'};
    for (const char *p = szString; (p = std::strpbrk(p, first)) != nullptr; ++p) {
        if (!matches_folded(p, str_token, toklen))
            continue;
        const char *value = p + toklen;
        const std::size_t len = std::strcspn(value, "&");
        if (len + 1 > capacity)
            return 0;
        std::memcpy(szRtnVal, value, len);
        szRtnVal[len] = '\0';
        return 1;
    }
    return 0;
}

constexpr bool is_hex_digit(char c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr std::uint8_t hex_digit(char c) noexcept
{
    return static_cast<std::uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
}

// The bytes of a hex value as GetHexArray reads it.  A text of hex digits
// alone (what tdesEncryptString writes) is read here in pairs; any other
// text takes the general reader.  False only when that reader has no memory.
bool value_bytes(const char *hex, std::size_t len, std::uint8_t *out, std::uint32_t *count) noexcept
{
    for (std::size_t i = 0; i < len; ++i)
        if (!is_hex_digit(hex[i]))
            return qxsso::detail::hex_to_bytes(hex, out, count);
    const std::size_t n = len / 2;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(hex_digit(hex[2 * i]) << 4 | hex_digit(hex[2 * i + 1]));
    *count = static_cast<std::uint32_t>(n);
    return true;
}

// Triple DES CBC decryption with PKCS padding of a whole message, as
// DES3_DecUpdate and DES3_DecFinal give it: no bytes are the empty text, a
// length that is not whole blocks fails, and so does bad padding.  The
// blocks are independent before the chaining XOR, so they go through the
// cipher together.  On success *len is the plain length.
bool cbc_decrypt(const DES3_ALG_INFO &ctx, const std::uint8_t *in, std::uint32_t n,
                 std::uint8_t *out, std::size_t *len) noexcept
{
    namespace qd = qxsso::detail;
    *len = 0;
    if (n == 0)
        return true;
    if (n % qd::block_len != 0)
        return false;
    qd::des3_decrypt_blocks(ctx.RoundKey, in, out, n / qd::block_len);
    qd::xor_block(out, out, ctx.IV);
    for (std::uint32_t i = qd::block_len; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(out[i] ^ in[i - qd::block_len]);
    const std::uint32_t pad = qd::PaddCheck(out + n - qd::block_len, qd::block_len, PAD_PKCS);
    if (pad > qd::block_len)
        return false;
    *len = n - pad;
    return true;
}

// 1 when the hex value decrypts under the cookie key string, else 0; the
// plain value, up to its first zero byte, goes to szDecrypt, terminated.
// This is tdesDecryptString's decryption under the cookie key string, on
// stack buffers and with the schedule kept beside the key.
int DecryptQXString(const char *szCookie, char *szDecrypt) noexcept
{
    DES3_ALG_INFO ctx;
    std::uint32_t rc = CTR_FATAL_ERROR;
    // At most 2047 digits reach here: 1023 bytes.
    std::uint8_t bytes[value_size / 2];
    std::uint8_t plain[value_size / 2];
    std::uint32_t n = 0;
    std::size_t len = 0;
    int ok = 0;
    if (load_key(ctx, rc) && rc == CTR_OK &&
        value_bytes(szCookie, bounded_length(szCookie, value_size - 1), bytes, &n) &&
        cbc_decrypt(ctx, bytes, n, plain, &len)) {
        len = bounded_length(reinterpret_cast<const char *>(plain), len);
        std::memcpy(szDecrypt, plain, len);
        szDecrypt[len] = '\0';
        ok = 1;
    }
    wipe(&ctx, sizeof ctx);
    wipe(bytes, n);
    wipe(plain, n);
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

    // DecryptQXString terminates what it writes, so str_val is not
    // zero-filled first, and only the bytes written need wiping.
    char str_val[plain_size];
    const int ok = DecryptQXString(str_temp, str_val);
    std::size_t used = 0;
    if (ok == 1) {
        used = std::strlen(str_val) + 1;
        std::memcpy(pstrRtnValue, str_val, used);
    }
    wipe(str_val, used);
    return ok;
}
