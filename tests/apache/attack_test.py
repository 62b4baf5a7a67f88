"""Attacks on a site protected by mod_qxsso, each sent through a real httpd.

Each case is what an attacker measured against an earlier module; the tests
assert that the server now refuses it.  Run by CTest with the class to run as
argument, the paths from the environment as for apache_test.py.
"""

import json
import os
import pwd
import random
import shutil
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import apache_test as t  # noqa: E402
import httpd_harness as h  # noqa: E402

# Keys that sign are 24 characters or more.
SIGN_KEY = "signing key of 24 chars!"
SHORT_KEY = "8chars!!"

GOOD = t.GOOD_PAIRS
SIGNED = t.PROTECTED + ["QXSSORequireSignature On"]


def good_cookie(key=SIGN_KEY):
    return t.cookie_header(t.LIB.cookie(key, GOOD))


@unittest.skipUnless(shutil.which("php") or os.environ.get("CI"), "php (php-cli) is not installed")
class IdentityHeaderTests(unittest.TestCase):
    """A header that a back end reads as X-QXSSO-User never comes from the
    client, whatever bytes stand between its words."""

    SPOOFS = ["X-QXSSO-User", "x_qxsso-user", "X.QXSSO.User", "X_QXSSO_User", "x.qxsso_name",
              "X~QXSSO~User", "X-QXSSO.Age"]

    @classmethod
    def setUpClass(cls):
        cls.php = h.PhpBackend().__enter__()
        cls.echo = h.Backend().__enter__()
        cls.server = t.httpd([SIGN_KEY], {
            "/app": t.PROTECTED + ["QXSSOExport Name Age", "QXSSOHeaders On"]},
            proxied={"/app/echo": cls.echo.port, "/open/echo": cls.echo.port},
            global_conf="\n".join(
                "<Location %s>\n    ProxyPass http://127.0.0.1:%d/page.php\n</Location>"
                % (path, cls.php.port) for path in ("/app/php", "/open/php")))
        try:
            cls.server.start()
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.php.__exit__()
        cls.echo.__exit__()

    def test_spoofed_identity_headers_reach_no_back_end(self):
        spoofs = [(name, "mallory") for name in self.SPOOFS]
        ours = {"HTTP_X_QXSSO_USER": "alice.k", "HTTP_X_QXSSO_NAME": "Alice K\xe9rouac",
                "HTTP_X_QXSSO_AGE": "41"}
        for path, cookie, expected in [("/open/php", [], {}), ("/app/php", [good_cookie()], ours)]:
            with self.subTest(path):
                status, _, body = t.get(self.server.port, path, spoofs + cookie)
                self.assertEqual(status, 200)
                seen = h.php_answer(body)[0]
                qxsso = {k: v for k, v in seen.items() if "QXSSO" in k}
                self.assertEqual(qxsso, expected)
        for path, cookie in [("/open/echo", []), ("/app/echo", [good_cookie()])]:
            with self.subTest(path):
                status, _, body = t.get(self.server.port, path, spoofs + cookie)
                self.assertEqual(status, 200)
                values = [v for k, v in json.loads(body)["headers"] if "qxsso" in k.lower()]
                self.assertNotIn("mallory", values)

    def test_a_header_name_with_blanks_is_refused_by_httpd(self):
        # httpd answers 400 to a field name with blanks, before any module.
        status, _, body = t.get(self.server.port, "/open/php", [("X QXSSO User", "mallory")])
        self.assertEqual(status, 400)
        self.assertNotIn(b"mallory", body)


class CookieHeaderTests(unittest.TestCase):
    """Repeated Cookie headers, which httpd joins with ", "."""

    def test_the_cookie_in_a_second_header_counts(self):
        good = t.LIB.cookie(SIGN_KEY, GOOD)
        cases = [
            ("after another cookie header", [("Cookie", "theme=dark"), ("Cookie", "QXSSO=" + good)],
             200),
            ("before another cookie header", [("Cookie", "QXSSO=" + good), ("Cookie", "theme=dark")],
             200),
            ("joined with a bare comma", [("Cookie", "theme=dark,QXSSO=" + good)], 200),
            ("the first of two wins", [("Cookie", "QXSSO=" + t.LIB.cookie(t.OTHER, GOOD)),
                                       ("Cookie", "QXSSO=" + good)], 401),
        ]
        with t.httpd([SIGN_KEY], {"/app": t.PROTECTED}) as server:
            server.start()
            for what, headers, expected in cases:
                with self.subTest(what):
                    status, _, body = t.get(server.port, "/app/env.cgi", headers)
                    self.assertEqual(status, expected)
                    if expected == 200:
                        self.assertEqual(t.cgi_env(body)["REMOTE_USER"], "alice.k")


class LoginUrlTests(unittest.TestCase):
    """The login service, decoding back once, gets the URL the client sent."""

    def test_back_is_the_request_url_byte_for_byte(self):
        targets = ["/login/a%0d%0aSet-Cookie:%20x=1", "/login/a%3Fx=1", "/login/a%23frag",
                   "/login/100%25", "/login/%2541", "/login/caf%C3%A9?q=%23%25&r=%0d%0a",
                   "/login/plain?a=1&b=2", "/login/x?"]
        with t.httpd([SIGN_KEY], {"/login": t.PROTECTED + [
                'QXSSOLoginURL "https://sso.example/login?back=%s"']}) as server:
            server.start()
            base = "http://sso-test.example:%d" % server.port
            for target in targets:
                with self.subTest(target):
                    status, headers, _ = t.get(server.port, target)
                    self.assertEqual(status, 302)
                    location = headers["location"]
                    self.assertTrue(location.startswith("https://sso.example/login?back="))
                    back = location[len("https://sso.example/login?back="):]
                    self.assertRegex(back, r"^[A-Za-z0-9._~%-]*$")
                    self.assertEqual(urllib.parse.unquote(back, errors="strict"), base + target)


class HtaccessTests(unittest.TestCase):
    """What .htaccess (AllowOverride AuthConfig) may not change."""

    def test_htaccess_cannot_weaken_the_check(self):
        now = int(time.time())
        text = t.LIB.cookie(SIGN_KEY, GOOD)
        other_user = t.LIB.cookie(SIGN_KEY, [("UserID", "alice.k"), ("Boss", "root")])
        cases = [
            ("QXSSORequireSignature Off", t.cookie_header(text)),
            ("QXSSOLeeway 31622400", t.cookie_header(h.sign(SIGN_KEY, text, now - 86400))),
            ("QXSSOUser Boss", t.cookie_header(h.sign(SIGN_KEY, other_user))),
            ("QXSSOCookieName Other", ("Cookie", "Other=" + h.sign(SIGN_KEY, text))),
            ("QXSSOExport Boss", t.cookie_header(h.sign(SIGN_KEY, other_user))),
        ]
        with t.httpd([SIGN_KEY], {}, allow_override="AuthConfig") as server:
            folder = server.docs + "/dir"
            with open(server.conf_file, "a") as f:
                f.write("<Directory %s>\n    AuthType QXSSO\n    Require valid-user\n"
                        "    QXSSORequireSignature On\n</Directory>\n" % folder)
            server.write_doc("/dir/env.cgi", h.ENV_CGI, 0o755)
            server.start()
            for directive, cookie in cases:
                with self.subTest(directive):
                    server.write_doc("/dir/.htaccess", directive + "\n")
                    status, _, body = t.get(server.port, "/dir/env.cgi", [cookie])
                    self.assertEqual(status, 500)
                    self.assertNotIn(b"REMOTE_USER", body)
                    self.assertIn("%s not allowed here" % directive.split()[0], server.log())
            # Access rules stay the .htaccess author's to set.
            server.write_doc("/dir/.htaccess", "Require qxsso-pair Role admin\n")
            for role, expected in [("admin", 200), ("user", 401)]:
                with self.subTest("Require qxsso-pair", role=role):
                    pairs = [("UserID", "alice.k"), ("Role", role)]
                    value = h.sign(SIGN_KEY, t.LIB.cookie(SIGN_KEY, pairs))
                    self.assertEqual(t.get(server.port, "/dir/env.cgi",
                                           [t.cookie_header(value)])[0], expected)
            # Without the .htaccess, the signed cookie is still good.
            os.unlink(folder + "/.htaccess")
            status, _, body = t.get(server.port, "/dir/env.cgi",
                                    [t.cookie_header(h.sign(SIGN_KEY, text))])
            self.assertEqual((status, t.cgi_env(body)["REMOTE_USER"]), (200, "alice.k"))


class SignaturesOnlyTests(unittest.TestCase):
    def test_every_reader_of_the_server_requires_signatures(self):
        text = t.LIB.cookie(SIGN_KEY, GOOD)
        with t.httpd([SIGN_KEY], {"/app": t.PROTECTED, "/app/off": ["QXSSORequireSignature On"]},
                     server_conf="QXSSOSignaturesOnly On") as server:
            server.start()
            for path in ("/app/static.html", "/app/off/static.html"):
                with self.subTest(path):
                    self.assertEqual(t.get(server.port, path, [t.cookie_header(text)])[0], 401)
                    self.assertEqual(t.get(server.port, path,
                                           [t.cookie_header(h.sign(SIGN_KEY, text))])[0], 200)

    def test_an_inner_section_cannot_turn_signatures_off(self):
        with t.httpd([SIGN_KEY], {"/app": t.PROTECTED + ["QXSSORequireSignature Off"]},
                     server_conf="QXSSOSignaturesOnly On") as server:
            status, err = server.configtest()
            self.assertNotEqual(status, 0)
            self.assertRegex(err, r"QXSSORequireSignature Off .*httpd\.conf:\d+.*QXSSOSignaturesOnly")


class ShortKeyTests(unittest.TestCase):
    """A key string too short to sign with never verifies a signature."""

    def test_requiring_signatures_under_a_weak_key_is_refused(self):
        cases = [(SHORT_KEY, 2, "shorter than 24 characters"),
                 ("a" * 24, 2, "single DES"),
                 ("12345678abcdefgh12345678", 2, "two-key")]
        for key, line, reason in cases:
            with self.subTest(key), t.httpd([SIGN_KEY, key], {"/app": SIGNED}) as server:
                status, err = server.configtest()
                self.assertNotEqual(status, 0)
                self.assertIn("%s:%d" % (server.key_file, line), err)
                self.assertIn(reason, err)
                self.assertNotIn(key, err.replace(server.key_file, ""))

    def test_an_unsigned_reader_under_a_short_key_starts(self):
        with t.httpd([SHORT_KEY], {"/app": t.PROTECTED}) as server:
            status, err = server.configtest()
            self.assertEqual(status, 0, err)
            self.assertIn("shorter than 24 characters", err)


@unittest.skipUnless(os.environ.get("QXSSO_HEAVY"), "a long run: set QXSSO_HEAVY=1")
class PaddingOracleTests(unittest.TestCase):
    """An unsigned reader's 200 or 401 tells whether a value's padding is
    valid, which gives away the decryption of the attacker's own first block
    and so the IV: the key string's first 8 characters, all of an 8-character
    key.  Signing under such a key is refused, so what it gives away cannot
    sign anyone on."""

    def test_the_iv_leaks_and_signing_under_it_is_refused(self):
        rng = random.Random(t.seed())
        # The attacker's own cookie, for the user pair alone: its first block
        # is "mallory" and its padding byte.
        known = b"mallory\x01"
        target = bytes.fromhex(t.LIB.cookie(SHORT_KEY, [("UserID", "mallory")]).split("=")[1])
        requests = 0
        with t.httpd([SHORT_KEY], {"/app": t.PROTECTED}, log_level="warn") as server:
            server.start()
            client = h.RawClient(server.port)

            def padding_valid(block, before=b""):
                nonlocal requests
                requests += 1
                value = "UserID=" + (before + block + target).hex()
                return client.request("/app/static.html", [t.cookie_header(value)])[0] == 200

            def filler(n):
                return bytearray(rng.randrange(256) for _ in range(n))

            def one_byte_padding(v):
                # A last byte of 0x01, not 0x02 0x02 by chance: it stays
                # valid with the byte before it changed (some tries, as a
                # control character in the garbage block hides a hit).
                return any(padding_valid(bytes(filler(6) + bytes([rng.randrange(256), v])))
                           for _ in range(40))

            # The decryption of target, byte by byte from the last; a hit may
            # be hidden by a control character in the garbage block before,
            # so each round draws new filler bytes (for the first byte, a
            # block of its own in front, as the block before is all fixed).
            inter = bytearray(8)
            for j in range(7, -1, -1):
                pad = 8 - j
                found = None
                for _ in range(400):
                    block = filler(8)
                    before = bytes(filler(8)) if j == 0 else b""
                    for k in range(j + 1, 8):
                        block[k] = inter[k] ^ pad
                    for v in range(256):
                        block[j] = v
                        if padding_valid(bytes(block), before) and (j < 7 or one_byte_padding(v)):
                            found = v
                            break
                    if found is not None:
                        break
                self.assertIsNotNone(found, "no valid padding for byte %d" % j)
                inter[j] = found ^ pad
            client.close()
        iv = bytes(a ^ b for a, b in zip(inter, known))
        print("recovered the IV in %d requests" % requests, flush=True)
        self.assertEqual(iv, SHORT_KEY.encode()[:8])
        # With it, an attacker signs UserID=admin; no server may accept that.
        with t.httpd([iv.decode()], {"/app": SIGNED}) as server:
            status, err = server.configtest()
            self.assertNotEqual(status, 0)
            self.assertIn("shorter than 24 characters", err)


class ZeroByteTests(unittest.TestCase):
    def test_a_decoded_zero_byte_is_refused(self):
        signed = h.sign(SIGN_KEY, t.LIB.cookie(SIGN_KEY, GOOD))
        admin = t.LIB.cookie(SIGN_KEY, [("xUserID", "admin")])
        with t.httpd([SIGN_KEY], {"/app": SIGNED}) as server:
            server.start()
            for what, cookie in [("after the signature", signed + "%00&" + admin),
                                 ("in the signed text", signed.replace("&", "%00&", 1))]:
                with self.subTest(what):
                    self.assertEqual(t.get(server.port, "/app/static.html",
                                           [t.cookie_header(cookie)])[0], 401)
            self.assertEqual(t.get(server.port, "/app/static.html",
                                   [t.cookie_header(signed)])[0], 200)


@unittest.skipUnless(os.geteuid() == 0, "needs root: httpd's User must differ from the owner")
class KeyFileOwnerTests(unittest.TestCase):
    """A key file that the server's User could read or replace is refused."""

    def test_a_key_file_the_children_own_is_refused(self):
        nobody = pwd.getpwnam("nobody")
        for what, reason in [("file", "owned"), ("folder", "folder")]:
            with self.subTest(what), t.httpd(None, {"/app": t.PROTECTED}) as server:
                if what == "folder":
                    folder = os.path.join(server.dir, "keys")
                    os.mkdir(folder, 0o700)
                    os.chown(folder, nobody.pw_uid, nobody.pw_gid)
                    server.key_file = os.path.join(folder, "cookie.key")
                    with open(server.conf_file) as f:
                        conf = f.read().replace(os.path.join(server.dir, "cookie.key"),
                                                server.key_file)
                    with open(server.conf_file, "w") as f:
                        f.write(conf)
                server.write_key_file([SIGN_KEY])
                if what == "file":
                    os.chown(server.key_file, nobody.pw_uid, nobody.pw_gid)
                status, err = server.configtest()
                self.assertNotEqual(status, 0)
                self.assertIn("qxsso: key file %s" % server.key_file, err)
                self.assertIn(reason, err)
                self.assertNotIn(SIGN_KEY, err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
