/*
 * The sample driver's cookie and the demo key string it was made under.
 *
 * demo_cookie_key is a demonstration value and nothing more: it is public, so
 * it protects nothing.  Real deployments configure their own secret cookie key
 * string (SetQXCookieKey or the QXSSO_COOKIE_KEY build setting).
 *
 * Each value is tdesEncryptString(demo_cookie_key, plain value):
 *   Certificate "P1023", Sex "F", Name "Kim Min-ji", UniID "UN20240917",
 *   Age "29", UserID "minji.kim".
 */
#ifndef QXSSO_SAMPLE_COOKIE_H
#define QXSSO_SAMPLE_COOKIE_H

static const char demo_cookie_key[] = "qxsso-demo-cookie-key";

static const char sample_cookie[] = "Certificate=a5b38d3e9ff72d43"
                                    "&Sex=a94c1e77086dee3f"
                                    "&Name=752bc72b72781fba5ee551f14a1519b0"
                                    "&UniID=d29f4e9020ebd1f6a8acbc74224b78bd"
                                    "&Age=1d37c666c0734a8f"
                                    "&UserID=5bd7be8b76377d59e43f8bbc3aa4c456";

#endif
