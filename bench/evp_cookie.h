// The cookie lookup written on libcrypto's EVP interface, the reference the
// lookup benchmarks run beside GetQXCookieValue: URL decode, find "key="
// ignoring case, unhex, des-ede3-cbc under the blank-filled key string as key
// and IV.  Two forms: the key set up once (the reference) and set up on every
// lookup.
#pragma once

#include <openssl/evp.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

namespace bench {

// Key and IV as the library derives them from a key string.
struct KeyIv {
    unsigned char key[24];
    unsigned char iv[8];
};

inline KeyIv key_iv(const char *s)
{
    KeyIv k;
    std::memset(k.key, ' ', sizeof k.key);
    const std::size_t n = std::strlen(s) < 24 ? std::strlen(s) : 24;
    std::memcpy(k.key, s, n);
    std::memcpy(k.iv, k.key, sizeof k.iv);
    return k;
}

inline int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The lookup's text work written plainly: decode, find "key=" ignoring case,
// unhex into bytes (1024); the number of bytes, -1 when var is not found.
inline int evp_cookie_bytes(const char *text, const char *var, unsigned char *bytes)
{
    char decoded[10240];
    std::size_t n = 0;
    for (std::size_t i = 0; text[i] != '\0' && n + 1 < sizeof decoded; ++i, ++n) {
        if (text[i] == '%' && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            decoded[n] = static_cast<char>(hex_value(text[i + 1]) << 4 | hex_value(text[i + 2]));
            i += 2;
        } else {
            decoded[n] = text[i];
        }
    }
    decoded[n] = '\0';

    char token[1024];
    const int toklen = std::snprintf(token, sizeof token, "%s=", var);
    const char *value = nullptr;
    for (const char *p = decoded; *p != '\0'; ++p)
        if (strncasecmp(p, token, static_cast<std::size_t>(toklen)) == 0) {
            value = p + toklen;
            break;
        }
    if (value == nullptr)
        return -1;
    int len = 0;
    for (; len < 1024 && value[2 * len] != '\0' && value[2 * len] != '&' &&
           value[2 * len + 1] != '\0';
         ++len)
        bytes[len] = static_cast<unsigned char>(hex_value(value[2 * len]) << 4 |
                                                hex_value(value[2 * len + 1]));
    return len;
}

// Decrypts on a context that holds the key: the IV reset, update, final.
inline int evp_cookie_decrypt(EVP_CIPHER_CTX *ctx, const unsigned char *iv,
                              const unsigned char *bytes, int len, char *out)
{
    unsigned char plain[1024];
    int n1 = 0, n2 = 0;
    if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, iv) != 1 ||
        EVP_DecryptUpdate(ctx, plain, &n1, bytes, len) != 1 ||
        EVP_DecryptFinal_ex(ctx, plain + n1, &n2) != 1)
        return 0;
    std::memcpy(out, plain, static_cast<std::size_t>(n1 + n2));
    out[n1 + n2] = '\0';
    return 1;
}

// Sets ctx up once for key_string, as a program that reads many cookies
// under one key does; evp_lookup_keyed then only resets the IV.
inline bool evp_key_once(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, const char *key_string,
                         KeyIv &k)
{
    k = key_iv(key_string);
    return EVP_DecryptInit_ex(ctx, cipher, nullptr, k.key, k.iv) == 1;
}

// The lookup on a context keyed by evp_key_once.
inline int evp_lookup_keyed(EVP_CIPHER_CTX *ctx, const KeyIv &k, const char *text, const char *var,
                            char *out)
{
    unsigned char bytes[1024];
    const int len = evp_cookie_bytes(text, var, bytes);
    return len < 0 ? 0 : evp_cookie_decrypt(ctx, k.iv, bytes, len, out);
}

// The same lookup setting the key up anew on every call (its schedule and
// the context's cipher), as a program that passes the key string each time
// does.
inline int evp_lookup(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, const char *key_string,
                      const char *text, const char *var, char *out)
{
    unsigned char bytes[1024];
    const int len = evp_cookie_bytes(text, var, bytes);
    if (len < 0)
        return 0;
    const KeyIv k = key_iv(key_string);
    if (EVP_DecryptInit_ex(ctx, cipher, nullptr, k.key, k.iv) != 1)
        return 0;
    return evp_cookie_decrypt(ctx, k.iv, bytes, len, out);
}

} // namespace bench
