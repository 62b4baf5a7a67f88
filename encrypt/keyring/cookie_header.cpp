// Finding one cookie in an HTTP Cookie request header: "a=1; QX=...; b=2".
#include "qxsso.h"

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

// Crumbs are cut at ";" and at the "," that servers put between repeated
// headers, blanks allowed before each, as qxsso_check cuts them.
extern "C" int qxsso_cookie_header_remove(const char *header, size_t header_len,
                                          const char *cookie_name, char *out, size_t out_size,
                                          size_t *out_len)
{
    if (header == nullptr || cookie_name == nullptr || cookie_name[0] == '\0' ||
        (out == nullptr && out_size != 0))
        return QXSSO_INVALID_ARGUMENT;
    const std::size_t name_len = std::strlen(cookie_name);
    // Measured first, so that nothing is written unless all of it fits.
    for (int pass = 0; pass < 2; ++pass) {
        std::size_t n = 0;
        bool first = true;
        for (std::size_t start = 0; start <= header_len;) {
            std::size_t pos = start;
            while (pos < header_len && (header[pos] == ' ' || header[pos] == '\t'))
                ++pos;
            std::size_t end = pos;
            while (end < header_len && header[end] != ';' && header[end] != ',')
                ++end;
            const bool named = end - pos > name_len && header[pos + name_len] == '=' &&
                               std::memcmp(header + pos, cookie_name, name_len) == 0;
            if (!named) {
                // A kept crumb keeps the separator before it and its blanks;
                // the first one kept starts the text.
                const std::size_t from = !first ? start - 1 : start == 0 ? 0 : pos;
                if (pass == 1)
                    std::memcpy(out + n, header + from, end - from);
                n += end - from;
                first = false;
            }
            start = end + 1;
        }
        if (pass == 0 && n + 1 > out_size) {
            if (out_len != nullptr)
                *out_len = n + 1;
            return QXSSO_BUFFER_TOO_SMALL;
        }
        if (pass == 1) {
            out[n] = '\0';
            if (out_len != nullptr)
                *out_len = n;
        }
    }
    return QXSSO_OK;
}
