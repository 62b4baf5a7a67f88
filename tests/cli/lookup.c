/* Reads one value of a cookie with the library's GetQXCookieValue, under the
 * key string on the first line of a key file: lookup KEYFILE COOKIE NAME.
 * Prints the value (no line feed); exit status 1 when it is not found. */
#include <stdio.h>
#include <string.h>

#include "qxsso.h"

int main(int argc, char **argv)
{
    char key[256] = {0};
    char value[1016];
    FILE *f;
    int found;

    if (argc != 4 || (f = fopen(argv[1], "r")) == NULL)
        return 2;
    if (fgets(key, sizeof key, f) == NULL) {
        fclose(f);
        return 2;
    }
    fclose(f);
    key[strcspn(key, "\r\n")] = '\0';
    SetQXCookieKey(key);
    memset(key, 0, sizeof key);
    found = GetQXCookieValue(argv[2], argv[3], value);
    SetQXCookieKey(NULL);
    if (!found)
        return 1;
    fputs(value, stdout);
    return 0;
}
