/*
 * Writes a cookie header for the sample driver whose UniID value has the
 * longest plain length a lookup returns (1015 characters), made under the
 * demo key string: "sample_long_cookie OUTPUT.h".
 */
#include <stdio.h>
#include <string.h>

#include "main.h"
#include "qxsso_sample_cookie.h"

int main(int argc, char **argv)
{
    char value[1016];
    static char hex[16 * (1015 / 8 + 1) + 1];
    FILE *out;

    if (argc != 2)
        return 2;
    memset(value, 'L', sizeof value - 1);
    value[sizeof value - 1] = '\0';
    if (tdesEncryptString(demo_cookie_key, value, hex) != CTR_OK)
        return 1;
    out = fopen(argv[1], "w");
    if (out == NULL)
        return 1;
    /* Takes the place of the sample's own cookie header (same guard). */
    fprintf(out, "#define QXSSO_SAMPLE_COOKIE_H\n");
    fprintf(out, "static const char demo_cookie_key[] = \"%s\";\n", demo_cookie_key);
    fprintf(out, "static const char sample_cookie[] = \"Sex=%s&UniID=%s\";\n", "a94c1e77086dee3f",
            hex);
    return fclose(out) == 0 ? 0 : 1;
}
