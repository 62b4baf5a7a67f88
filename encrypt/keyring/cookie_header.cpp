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
