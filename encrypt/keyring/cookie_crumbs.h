// The crumbs of a Cookie header text: "a=1; QX=...; b=2" cut at ";", and at
// the "," that servers put between repeated headers ("theme=dark, QX=...").
// The sign-on check and qxsso_cookie_header_remove cut them alike.
#pragma once

#include <cstddef>
#include <cstring>

namespace qxsso::detail {

// text[start, end) is one crumb with the blanks before it; its name begins at
// name, after them.
struct crumb {
    std::size_t start;
    std::size_t name;
    std::size_t end;
};

// Calls f(crumb) for each crumb of text[0, len), in order, while f returns
// true; a text of n separators has n + 1 crumbs.
template <typename F>
void for_each_crumb(const char *text, std::size_t len, F f) noexcept
{
    // The next ";" and the next ",", each looked for once (len: none left).
    std::size_t semicolon = 0, comma = 0;
    bool looked = false;
    auto next = [&](std::size_t from, char c, std::size_t &found) {
        if (!looked || (found != len && found < from)) {
            const void *p = from < len ? std::memchr(text + from, c, len - from) : nullptr;
            found =
                p != nullptr ? static_cast<std::size_t>(static_cast<const char *>(p) - text) : len;
        }
    };
    for (std::size_t pos = 0;;) {
        std::size_t name = pos;
        while (name < len && (text[name] == ' ' || text[name] == '\t'))
            ++name;
        next(pos, ';', semicolon);
        next(pos, ',', comma);
        looked = true;
        const std::size_t end = semicolon < comma ? semicolon : comma;
        if (!f(crumb{pos, name, end}) || end == len)
            return;
        pos = end + 1;
    }
}

// Whether the crumb is "name=...", the name compared exactly.
inline bool crumb_named(const char *text, const crumb &c, const char *name,
                        std::size_t name_len) noexcept
{
    return c.end - c.name > name_len && text[c.name + name_len] == '=' &&
           std::memcmp(text + c.name, name, name_len) == 0;
}

} // namespace qxsso::detail
