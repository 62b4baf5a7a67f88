/*
 * Sample driver: looks up eight keys in one sign-on cookie and prints one
 * line per key.  Keys not in the cookie print empty brackets.
 */
#include <stdio.h>
#include <string.h>

#include "qxsso.h" /* SetQXCookieKey, GetQXCookieValue, QXSSO_VALUE_SIZE */
#include "qxsso_sample_cookie.h"

int main(int argc, char **argv)
{
    static const char *const keys[] = {"Sex",    "Name",    "UniID",      "Age",
                                       "UserID", "IDState", "UniqueNick", "QXTS"};
    char sTemp[QXSSO_VALUE_SIZE]; /* the longest value a lookup writes, and its terminator */
    int bRet;
    size_t i;

    (void)argc;
    (void)argv;

    /* A demo value; a real deployment sets its own secret key string. */
    SetQXCookieKey(demo_cookie_key);

    for (i = 0; i < sizeof keys / sizeof keys[0]; ++i) {
        /* A failed lookup leaves the buffer as it was, so clear it first:
         * otherwise a missing key would show the previous key's value. */
        memset(sTemp, 0, sizeof sTemp);
        bRet = GetQXCookieValue(sample_cookie, keys[i], sTemp);
        (void)bRet;
        printf("%s=[%s]\n", keys[i], sTemp);
    }
    return 0;
}
