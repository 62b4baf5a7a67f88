// The login redirect: the template's "%s" becomes the request's absolute URL,
// escaped once more so that the login service, decoding it once, gets back
// the very bytes the client sent (its escapes included).
#include "qxsso.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

bool unreserved(unsigned char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool has_control_char(const char *text) noexcept
{
    for (; *text != '\0'; ++text) {
        const auto c = static_cast<unsigned char>(*text);
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

// Length of text[0, len) once escaped.
std::size_t escaped_length(const char *text, std::size_t len) noexcept
{
    std::size_t n = len;
    for (std::size_t i = 0; i < len; ++i)
        n += unreserved(static_cast<unsigned char>(text[i])) ? 0 : 2;
    return n;
}

char *escape(char *out, const char *text, std::size_t len) noexcept
{
    static constexpr char hex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < len; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (unreserved(c)) {
            *out++ = static_cast<char>(c);
        } else {
            *out++ = '%';
            *out++ = hex[c >> 4];
            *out++ = hex[c & 15];
        }
    }
    return out;
}

} // namespace

extern "C" int qxsso_login_url(const char *template_url, const char *public_base,
                               const char *target, size_t target_len, char *out, size_t out_size,
                               size_t *out_len)
{
    if (template_url == nullptr || public_base == nullptr ||
        (target == nullptr && target_len != 0) || (out == nullptr && out_size != 0))
        return QXSSO_INVALID_ARGUMENT;
    // A line break in the template or the base would split the Location
    // header; a target is the request's own and is escaped.
    if (has_control_char(template_url) || has_control_char(public_base))
        return QXSSO_INVALID_ARGUMENT;
    if (target_len == 0) {
        target = "/";
        target_len = 1;
    }
    if (target[0] != '/')
        return QXSSO_INVALID_ARGUMENT;

    const std::size_t template_len = std::strlen(template_url);
    const char *mark = std::strstr(template_url, "%s");
    const std::size_t base_len = std::strlen(public_base);
    std::size_t total = template_len;
    if (mark != nullptr) {
        // At most 3 bytes out for each byte in: sizes that overflow are
        // refused rather than wrapped.
        if (base_len > (SIZE_MAX / 4) || target_len > (SIZE_MAX / 4) - base_len)
            return QXSSO_TOO_LONG;
        total = template_len - 2 + escaped_length(public_base, base_len) +
                escaped_length(target, target_len);
    }
    if (total + 1 > out_size) {
        if (out_len != nullptr)
            *out_len = total + 1;
        return QXSSO_BUFFER_TOO_SMALL;
    }
    if (mark == nullptr) {
        std::memcpy(out, template_url, template_len + 1);
    } else {
        const auto head = static_cast<std::size_t>(mark - template_url);
        std::memcpy(out, template_url, head);
        char *o = escape(out + head, public_base, base_len);
        o = escape(o, target, target_len);
        std::memcpy(o, mark + 2, template_len - head - 2);
        out[total] = '\0';
    }
    if (out_len != nullptr)
        *out_len = total;
    return QXSSO_OK;
}
