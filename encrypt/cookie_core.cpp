// The steps of a sign-on cookie lookup, on a key scheduled beforehand: URL
// decoding, the search for "name=", and the Triple DES CBC/PKCS decryption of
// a hex value on the stack.
#include "cookie_core.h"

#include "des3.h"
#include "main.h"

#include "bitslice/des_bitslice.h"
#include "internal/cbc_pkcs.h"
#include "internal/cipher.h"
#include "internal/hex.h"
#include "internal/modes.h"
#include "internal/url_escape.h"
#include "internal/wipe.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qxsso::detail {

namespace {

static_assert(sizeof(cookie_key::round_keys) == sizeof(DES3_ALG_INFO::RoundKey));

constexpr char ascii_lower(char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares n characters without regard to ASCII case.
bool matches_folded(const char *s, const char *pattern, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        if (ascii_lower(s[i]) != ascii_lower(pattern[i]))
            return false;
    return true;
}

} // namespace

std::uint32_t make_cookie_key(const char *key_string, cookie_key &key) noexcept
{
    std::uint8_t iv[24];
    std::uint32_t key_len = 0, iv_len = 0;
    GetKeyIV(key_string, key.bytes, &key_len, iv, &iv_len);
    wipe(iv, sizeof iv);
    DES3_ALG_INFO ctx;
    const std::uint32_t rc = schedule_key_string(key.bytes, key_len, &ctx);
    if (rc == CTR_OK)
        std::memcpy(key.round_keys, ctx.RoundKey, sizeof key.round_keys);
    else
        wipe(&key, sizeof key);
    wipe(&ctx, sizeof ctx);
    return rc;
}

// Only "%" is special and always consumes the two characters after it (fewer
// only at the end of the text); each escape gives the low byte of what "%x"
// reads from them, 0 when it reads nothing.  The bound is checked before
// every byte.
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
        szDecode[n++] = static_cast<char>(escape_value(shex, copied));
    }
    szDecode[n] = '\0';
    return static_cast<int>(n);
}

find_result find_token(const char *text, std::size_t text_len, const char *name,
                       token_span &span) noexcept
{
    const std::size_t name_len = strnlen(name, token_size - 1);
    if (name_len + 2 > token_size)
        return find_result::name_too_long;
    const std::size_t pattern_len = name_len + 1;
    if (text_len < pattern_len)
        return find_result::not_found;
    const char first = ascii_lower(name_len != 0 ? name[0] : '=');
    // A letter matches in either case: setting bit 5 folds 'A'-'Z' onto
    // 'a'-'z' and maps no other byte there; any other character must match
    // exactly.
    const char fold = first >= 'a' && first <= 'z' ? 0x20 : 0;
    const char *const end = text + text_len;
    constexpr std::uint64_t ones = 0x0101010101010101u;
    const std::uint64_t want = ones * static_cast<unsigned char>(first);
    const std::uint64_t folds = ones * static_cast<unsigned char>(fold);
#if defined(__SSE2__)
    const __m128i want16 = _mm_set1_epi8(first);
    const __m128i folds16 = _mm_set1_epi8(fold);
#endif
    for (const char *p = text; p + pattern_len <= end; ++p) {
#if defined(__SSE2__)
        // Sixteen characters at a time up to the next first character.
        while (end - p >= 16) {
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const unsigned hits = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(w, folds16), want16)));
            if (hits != 0) {
                p += __builtin_ctz(hits);
                break;
            }
            p += 16;
        }
#endif
        // Eight characters at a time while none of them is the first one:
        // a zero byte of x marks a match, and the expression below is
        // nonzero exactly when x has one; its lowest set bit is in the
        // first such byte.
        while (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, sizeof w);
            const std::uint64_t x = (w | folds) ^ want;
            const std::uint64_t hits = (x - ones) & ~x & (ones << 7);
            if (hits != 0) {
                if constexpr (std::endian::native == std::endian::little)
                    p += __builtin_ctzll(hits) / 8;
                break;
            }
            p += 8;
        }
        if (p + pattern_len > end)
            break;
        // The pattern is the name and "="; compare its first character
        // before the rest.
        if (static_cast<char>(*p | fold) != first || !matches_folded(p, name, name_len) ||
            p[name_len] != '=')
            continue;
        const char *value = p + pattern_len;
        const void *amp = std::memchr(value, '&', static_cast<std::size_t>(end - value));
        span.value = value;
        span.length = static_cast<std::size_t>(
            (amp != nullptr ? static_cast<const char *>(amp) : end) - value);
        return find_result::found;
    }
    return find_result::not_found;
}

value_result decrypt_value(const cookie_key &key, const char *hex, std::size_t hex_len, char *plain,
                           std::size_t &plain_len) noexcept
{
    if (hex_len > value_size - 1)
        return value_result::too_long;
    // At most 2047 digits: 1023 bytes.
    std::uint8_t bytes[value_size / 2];
    std::uint8_t out[value_size / 2];
    std::uint32_t n = 0;
    std::size_t len = 0;
    value_result result = value_result::bad_value;
    // No whole byte is no value: every real one has at least one block.
    // The IV is the first 8 key bytes.
    if (hex_span_to_bytes(hex, hex_len, bytes, &n) && n != 0 &&
        des3_cbc_pkcs_decrypt(key.round_keys, key.bytes, bytes, n, out, &len) == CTR_OK) {
        // The plain value is a text: it ends at its first zero byte.
        len = strnlen(reinterpret_cast<const char *>(out), len);
        std::memcpy(plain, out, len);
        plain[len] = '\0';
        plain_len = len;
        result = value_result::ok;
    }
    wipe(bytes, n);
    wipe(out, n);
    return result;
}

bool value_batch::add(const char *hex, std::size_t hex_len) noexcept
{
    if (count_ == max_values)
        return false;
    entry &e = entries_[count_];
    e = entry{static_cast<std::uint16_t>(used_), 0, 0, value_result::bad_value, false};
    if (hex_len > value_size - 1) {
        e.result = value_result::too_long;
        ++count_;
        return true;
    }
    // No form of hex gives more bytes than half its characters, rounded up.
    if (used_ + (hex_len + 1) / 2 > capacity)
        return false;
    std::uint32_t n = 0;
    if (hex_span_to_bytes(hex, hex_len, cipher_ + used_, &n) && n != 0 && n % block_len == 0) {
        e.bytes = static_cast<std::uint16_t>(n);
        e.pending = true;
        used_ += n;
    } else {
        wipe(cipher_ + used_, n);
    }
    ++count_;
    return true;
}

void value_batch::run(const cookie_key &key) noexcept
{
    std::size_t first = count_;
    for (std::size_t i = done_; i < count_ && first == count_; ++i)
        if (entries_[i].pending)
            first = i;
    if (first < count_) {
        // ECB over every new block, then each value's CBC chain: its first
        // block takes the IV (the first 8 key bytes), every other one the
        // ciphertext block before it.
        const std::size_t from = entries_[first].offset;
        des3_bulk_decrypt(key.round_keys, cipher_ + from, plain_ + from,
                          (used_ - from) / block_len);
        for (std::size_t i = first; i < count_; ++i) {
            entry &e = entries_[i];
            if (!e.pending)
                continue;
            e.pending = false;
            std::uint8_t *p = plain_ + e.offset;
            for (std::size_t j = 0; j < block_len; ++j)
                p[j] ^= key.bytes[j];
            for (std::size_t j = block_len; j < e.bytes; ++j)
                p[j] ^= cipher_[e.offset + j - block_len];
            const std::uint32_t pad = pkcs_pad_length(p + e.bytes - block_len, block_len);
            if (pad == 0)
                continue;
            // The plain value is a text: it ends at its first zero byte.
            e.plain_len = static_cast<std::uint16_t>(
                strnlen(reinterpret_cast<const char *>(p), e.bytes - pad));
            e.result = value_result::ok;
        }
    }
    done_ = count_;
}

value_result value_batch::get(std::size_t i, const char *&plain,
                              std::size_t &plain_len) const noexcept
{
    const entry &e = entries_[i];
    if (e.result == value_result::ok) {
        plain = reinterpret_cast<const char *>(plain_ + e.offset);
        plain_len = e.plain_len;
    }
    return e.result;
}

void value_batch::clear() noexcept
{
    wipe(cipher_, used_);
    wipe(plain_, used_);
    count_ = used_ = done_ = 0;
}

namespace {

// Whether a decrypted last block ends in valid PKCS padding (1 to 8 bytes of
// the pad's value), in constant time.
bool pad_valid(const std::uint8_t *block) noexcept
{
    const unsigned pad = block[block_len - 1];
    unsigned bad = static_cast<unsigned>(pad == 0) | static_cast<unsigned>(pad > block_len);
    for (unsigned i = 0; i < block_len; ++i) {
        const unsigned covered = 0u - static_cast<unsigned>(block_len - 1 - i < pad);
        bad |= covered & (block[i] ^ pad);
    }
    return bad == 0;
}

} // namespace

bool values_decrypt(const cookie_key &key, const token_span *values, std::size_t n) noexcept
{
    // Only the last block of a value carries the pad: decrypt it, the block
    // before it (the IV for a one-block value) as its chain.  The last blocks
    // of many values go through the cipher together, in lanes (four at a
    // time through the table rounds, a bitsliced batch from 40 on), which is
    // what makes a ring of several keys nearly as fast as one.  Every value
    // is checked, failed or not.
    constexpr std::size_t lanes = 64;
    std::uint8_t last[lanes * block_len], chain[lanes * block_len];
    bool ok = true;
    std::size_t used = 0;
    for (std::size_t j = 0; j < n;) {
        std::size_t m = 0;
        for (; j < n && m < lanes; ++j) {
            const char *hex = values[j].value;
            const std::size_t len = values[j].length;
            if (len == 0 || len % (2 * block_len) != 0) {
                ok = false;
                continue;
            }
            read_hex_pairs(hex + len - 2 * block_len, block_len, last + m * block_len);
            if (len > 2 * block_len)
                read_hex_pairs(hex + len - 4 * block_len, block_len, chain + m * block_len);
            else
                std::memcpy(chain + m * block_len, key.bytes, block_len);
            ++m;
        }
        if (m == 0)
            continue;
        used = m > used ? m : used;
        des3_bulk_decrypt(key.round_keys, last, last, m);
        for (std::size_t i = 0; i < m * block_len; ++i)
            last[i] ^= chain[i];
        for (std::size_t k = 0; k < m; ++k)
            ok &= pad_valid(last + k * block_len);
    }
    // Only the blocks used hold anything.
    wipe(last, used * block_len);
    wipe(chain, used * block_len);
    return ok;
}

std::size_t signed_text_length(const char *text, std::size_t text_len) noexcept
{
    for (std::size_t i = text_len; i >= mac_tag_len; --i)
        if (std::memcmp(text + i - mac_tag_len, mac_tag, mac_tag_len) == 0)
            return i - mac_tag_len;
    return text_len;
}

} // namespace qxsso::detail
