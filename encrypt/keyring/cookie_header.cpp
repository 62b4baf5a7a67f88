// Finding one cookie in an HTTP Cookie request header: "a=1; QX=...; b=2".
#include "qxsso.h"

#include "keyring/cookie_crumbs.h"

#include <cstring>

extern "C" int qxsso_cookie_from_header(const char *header, const char *cookie_name,
                                        const char **value, size_t *value_len)
{
    if (header == nullptr || cookie_name == nullptr || cookie_name[0] == '\0' || value == nullptr ||
        value_len == nullptr)
        return QXSSO_INVALID_ARGUMENT;
    const std::size_t name_len = std::strlen(cookie_name);
    for (const char *p = header;;) {
        // Blanks may follow each ";" (and begin the header).
        while (*p == ' ' || *p == '\t')
            ++p;
        const char *end = std::strchr(p, ';');
        if (end == nullptr)
            end = p + std::strlen(p);
        // Names are compared exactly, from the start of the cookie, so a
        // name never matches the tail of another.
        if (static_cast<std::size_t>(end - p) > name_len && p[name_len] == '=' &&
            std::memcmp(p, cookie_name, name_len) == 0) {
            *value = p + name_len + 1;
            *value_len = static_cast<std::size_t>(end - *value);
            return QXSSO_OK;
        }
        if (*end == '\0')
            return QXSSO_NOT_FOUND;
        p = end + 1;
    }
}

extern "C" int qxsso_cookie_header_remove(const char *header, size_t header_len,
                                          const char *cookie_name, char *out, size_t out_size,
                                          size_t *out_len, size_t *removed)
{
    if ((header == nullptr && header_len != 0) || cookie_name == nullptr ||
        cookie_name[0] == '\0' || (out == nullptr && out_size != 0))
        return QXSSO_INVALID_ARGUMENT;
    const std::size_t name_len = std::strlen(cookie_name);
    // Two passes over the crumbs: the length of the text that stays, then
    // (with room for it) the text itself.
    std::size_t left_out = 0;
    std::size_t kept = 0;
    for (int pass = 0; pass < 2; ++pass) {
        std::size_t n = 0;
        left_out = 0;
        qxsso::detail::for_each_crumb(header, header_len, [&](const qxsso::detail::crumb &c) {
            if (qxsso::detail::crumb_named(header, c, cookie_name, name_len)) {
                ++left_out;
                return true;
            }
            // A crumb keeps the separator before it, unless it is now the
            // first, which loses its blanks instead.
            const std::size_t from = n == 0 ? c.name : c.start - 1;
            if (pass == 1 && c.end > from)
                std::memcpy(out + n, header + from, c.end - from);
            n += c.end - from;
            return true;
        });
        if (left_out == 0)
            n = header_len; // copied unchanged
        if (pass == 0) {
            kept = n;
            if (out_size < kept + 1) {
                if (out_len != nullptr)
                    *out_len = kept + 1;
                return QXSSO_BUFFER_TOO_SMALL;
            }
            if (left_out == 0) {
                if (header_len != 0)
                    std::memcpy(out, header, header_len);
                break;
            }
        }
    }
    out[kept] = '\0';
    if (out_len != nullptr)
        *out_len = kept;
    if (removed != nullptr)
        *removed = left_out;
    return QXSSO_OK;
}
