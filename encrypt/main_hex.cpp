// Hex text and the small text operations it rests on.
#include "main.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "internal/heap_buffer.h"
#include "internal/hex.h"

namespace {

using qxsso::detail::checked_size;
using qxsso::detail::heap_buffer;
using qxsso::detail::hex_digit;
using qxsso::detail::scan_space;

// A zero-filled copy of len + extra bytes; the caller frees it.
char *new_text(std::size_t len, std::size_t extra) noexcept
{
    const std::size_t size = checked_size(len, 1, extra);
    return size != 0 ? static_cast<char *>(std::calloc(size, 1)) : nullptr;
}

// The text is normalised to "+" separators before it is read; both copies
// are released on every path.
struct owned_text {
    char *p;
    ~owned_text() { std::free(p); }
};

// Digits alone (what GetHexFromByte writes) are read in place, without the
// normalised copies; false for any other form.
bool read_contiguous(const char *text, std::size_t len, std::uint8_t *out,
                     std::uint32_t *count) noexcept
{
    if (!qxsso::detail::all_hex_digits(text, len))
        return false;
    qxsso::detail::read_hex_pairs(text, len / 2, out);
    *count = static_cast<std::uint32_t>(len / 2);
    return true;
}

} // namespace

namespace qxsso::detail {

bool hex_to_bytes(const char *text, std::uint8_t *out, std::uint32_t *count) noexcept
{
    if (read_contiguous(text, std::strlen(text), out, count))
        return true;
    *count = 0;
    const owned_text blanks{Replace1(text, ' ', '+')};
    if (blanks.p == nullptr)
        return false;
    const owned_text norm{Replace2(blanks.p, "%2B", "+")};
    if (norm.p == nullptr)
        return false;

    // One "+" anywhere makes the whole text the separated form: pairs every
    // three characters, the separators themselves never looked at.
    const std::size_t len = std::strlen(norm.p);
    const bool separated = std::strchr(norm.p, '+') != nullptr;
    const std::size_t step = separated ? 3 : 2;
    const std::size_t n = separated ? (len + 1) / 3 : len / 2;

    for (std::size_t i = 0; i < n; ++i) {
        // Exactly two characters reach the number reader.
        const char pair[3] = {norm.p[step * i], norm.p[step * i + 1], '\0'};
        out[i] = GetByteFromHex(pair);
    }
    *count = static_cast<std::uint32_t>(n);
    return true;
}

bool hex_span_to_bytes(const char *text, std::size_t len, std::uint8_t *out,
                       std::uint32_t *count) noexcept
{
    if (read_contiguous(text, len, out, count))
        return true;
    *count = 0;
    const heap_buffer copy(checked_size(len, 1, 1));
    if (!copy)
        return false;
    std::memcpy(copy.bytes(), text, len);
    return hex_to_bytes(copy.chars(), out, count);
}

} // namespace qxsso::detail

extern "C" {

void GetHexFromByte(const std::uint8_t *bBytes, std::uint32_t isize, char *sReturn)
{
    // Nothing at all for no bytes, not even the terminator.
    if (isize == 0)
        return;
    qxsso::detail::write_hex_lower(bBytes, isize, sReturn);
    sReturn[2 * std::size_t{isize}] = '\0';
}

void GetHexArray(const char *sOrg, std::uint8_t *bReturn, std::uint32_t *nTargetLen)
{
    // Without memory for the normalised copies this yields no bytes.
    (void)qxsso::detail::hex_to_bytes(sOrg, bReturn, nTargetLen);
}

std::uint8_t GetByteFromHex(const char *sHex)
{
    // Read as scanf's "%X" reads: white space, a sign, an optional 0x, digits.
    // The value is taken modulo 2^32 and a minus sign negates it, so only the
    // last two digits and the sign decide the low byte.
    const char *p = sHex;
    while (scan_space(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // "0x" followed by no digit still reads as the number 0.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    std::uint32_t value = 0;
    for (int d; (d = hex_digit(*p)) >= 0; ++p)
        value = value * 16 + static_cast<std::uint32_t>(d);
    if (negative)
        value = 0u - value;
    return static_cast<std::uint8_t>(value);
}

char *Replace1(const char *sOrg, char cFind, char cReplace)
{
    const std::size_t len = std::strlen(sOrg);
    char *result = new_text(len, 32);
    if (result == nullptr)
        return nullptr;
    for (std::size_t i = 0; i < len; ++i)
        result[i] = sOrg[i] == cFind ? cReplace : sOrg[i];
    return result;
}

char *Replace2(const char *sOrg, const char *sFind, const char *sReplace)
{
    const std::size_t len = std::strlen(sOrg);
    const std::size_t find_len = std::strlen(sFind);
    const std::size_t repl_len = std::strlen(sReplace);
    if (find_len == 0) {
        char *copy = new_text(len, 32);
        return copy != nullptr ? std::strcpy(copy, sOrg) : nullptr;
    }

    // Overlapping places count for the size, which therefore never falls short.
    std::size_t places = 0;
    for (const char *p = std::strstr(sOrg, sFind); p != nullptr; p = std::strstr(p + 1, sFind))
        ++places;
    const std::size_t grow = checked_size(places, repl_len, 32);
    if (grow == 0)
        return nullptr;
    char *result = new_text(len, grow);
    if (result == nullptr)
        return nullptr;

    // Replacement itself resumes after each occurrence, so those do not overlap.
    char *out = result;
    const char *from = sOrg;
    for (const char *hit; (hit = std::strstr(from, sFind)) != nullptr; from = hit + find_len) {
        std::memcpy(out, from, static_cast<std::size_t>(hit - from));
        out += hit - from;
        std::memcpy(out, sReplace, repl_len);
        out += repl_len;
    }
    std::strcpy(out, from);
    return result;
}

void ChangeToCapital(char *String)
{
    if (String[0] != '-')
        return;
    for (char *p = String + 1; *p != '\0'; ++p)
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 0x20);
}

} // extern "C"
