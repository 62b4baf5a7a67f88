// What the URL decoding of a cookie yields, as the fuzz targets' models need
// it: each "%" takes the (at most) two characters after it.
#pragma once

#include "fuzz_input.h"
#include "internal/url_escape.h"

#include <algorithm>
#include <cstddef>
#include <string>

// Whether decoding cookie yields a zero byte, which the signed reader and the
// sign-on check refuse.
FUZZ_MODEL inline bool decodes_to_zero(const std::string &cookie)
{
    for (std::size_t i = 0; i < cookie.size(); ++i) {
        if (cookie[i] != '%')
            continue;
        const std::size_t n = std::min<std::size_t>(2, cookie.size() - i - 1);
        if (qxsso::detail::escape_value(cookie.c_str() + i + 1, n) == 0)
            return true;
        i += n;
    }
    return false;
}
