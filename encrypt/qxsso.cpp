// Sign-on cookie lookup under the cookie key string: URL-decode the cookie,
// find "key=", decrypt the hex value.
#include "qxsso.h"

#include "cookie_core.h"
#include "cookie_key.h"
#include "internal/wipe.h"

#include <cstring>

namespace {

using namespace qxsso::detail;

// Finds "szToken=" at any position of szString, ASCII case ignored, and
// copies the value up to the next "&" or the end into szRtnVal (capacity
// bytes).  1 when found; 0 when not found, when the key does not fit the
// search pattern or when the leftmost value does not fit szRtnVal, with
// szRtnVal untouched.
int GetTokenValue(const char *szString, const char *szToken, char *szRtnVal,
                  std::size_t capacity) noexcept
{
    token_span span{};
    if (find_token(szString, std::strlen(szString), szToken, span) != find_result::found ||
        span.length + 1 > capacity)
        return 0;
    std::memcpy(szRtnVal, span.value, span.length);
    szRtnVal[span.length] = '\0';
    return 1;
}

// 1 when the hex value decrypts under the cookie key string, else 0; the
// plain value, up to its first zero byte, goes to szDecrypt (plain_size
// bytes), terminated.
int DecryptQXString(const char *szCookie, char *szDecrypt) noexcept
{
    cookie_key key;
    std::size_t len = 0;
    const int ok = load_cookie_key(key) && decrypt_value(key, szCookie, std::strlen(szCookie),
                                                         szDecrypt, len) == value_result::ok;
    wipe(&key, sizeof key);
    return ok;
}

} // namespace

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
