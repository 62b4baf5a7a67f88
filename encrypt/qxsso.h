/*
 * Sign-on cookie lookup.
 *
 * A sign-on cookie is a text of URL-escaped key=value pairs joined by "&";
 * each value is the Triple DES CBC/PKCS ciphertext, as hex, of the plain
 * value under the deployment's cookie key string.  Set that key string once
 * with SetQXCookieKey (or build the library with QXSSO_COOKIE_KEY), then look
 * values up with GetQXCookieValue from any number of threads.
 */
#ifndef QXSSO_QXSSO_H
#define QXSSO_QXSSO_H

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the cookie key string (its first 24 characters are kept) and returns 1;
 * a null pointer clears the key and returns 0. */
int SetQXCookieKey(const char *szKeyString);
/* Finds szVar in the cookie and decrypts its value into pstrRtnValue, which
 * needs 1016 bytes; returns 1 if found, else 0 with pstrRtnValue untouched.
 * Answers 0 for a decoded cookie over 10239 characters, a value over 2047 hex
 * digits or a key over 1022 characters. */
int GetQXCookieValue(const char *szQxCookie, const char *szVar, char *pstrRtnValue);

#ifdef __cplusplus
}
#endif

#endif
