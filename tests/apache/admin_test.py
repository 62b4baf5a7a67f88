"""What an admin relies on in mod_qxsso, through a real httpd: 401 or redirect
by request kind, Require qxsso-pair, guests, logout, the cookie kept from back
ends, logs, the documents' examples and the install.

Run by CTest, the paths from the environment as for apache_test.py, with
QXSSO_DOCS (docs/apache.md) and QXSSO_BUILD_DIR (for the install test).
"""

import http.client
import json
import os
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import apache_test as t  # noqa: E402
import httpd_harness as h  # noqa: E402

KEY = "admin tests key, 24 chrs"
LOGIN = 'QXSSOLoginURL "https://sso.example/login?back=%s"'
VARY = "Cookie, Sec-Fetch-Mode, X-Requested-With"


def cookie(pairs, key=KEY):
    return t.cookie_header(t.LIB.cookie(key, pairs))


def request(port, path, headers=(), method="GET"):
    client = h.RawClient(port)
    try:
        return client.request(path, headers, method)
    finally:
        client.close()


class RefusalTests(unittest.TestCase):
    """A navigation goes to the login page; anything else gets a 401."""

    @classmethod
    def setUpClass(cls):
        cls.server = t.httpd([KEY], {
            "/nav": t.PROTECTED + [LOGIN, "AuthName 'Staff \"area\"'"],
            "/plain": t.PROTECTED})
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_each_request_kind(self):
        xhr = ("X-Requested-With", "XMLHttpRequest")
        cases = [
            ("GET", [], 302), ("HEAD", [], 302),
            ("GET", [xhr], 401), ("HEAD", [xhr], 401),
            ("GET", [("X-Requested-With", "other")], 302),
            ("POST", [], 401), ("PUT", [], 401), ("DELETE", [], 401), ("OPTIONS", [], 401),
            ("BREW", [], 401), ("PROPFIND", [], 401),
            ("POST", [("Sec-Fetch-Mode", "navigate")], 302),
            ("GET", [("Sec-Fetch-Mode", "navigate"), xhr], 302),
            ("GET", [("Sec-Fetch-Mode", "cors")], 401),
            ("GET", [("Sec-Fetch-Mode", "no-cors")], 401),
            ("GET", [("Sec-Fetch-Mode", "same-origin")], 401),
        ]
        for method, headers, expected in cases:
            with self.subTest(method, headers=headers):
                status, response, body = request(self.server.port, "/nav/static.html",
                                                 headers + [("Content-Length", "0")], method)
                self.assertEqual(status, expected)
                self.assertEqual(response["cache-control"], "no-store")
                self.assertEqual(re.split(r"\s*,\s*", response["vary"]), VARY.split(", "))
                self.assertNotIn(b"static /", body)
                if expected == 302:
                    self.assertTrue(response["location"].startswith(
                        "https://sso.example/login?back=http%3A%2F%2Fsso-test.example"))
                    self.assertNotIn("www-authenticate", response)
                else:
                    self.assertEqual(response["www-authenticate"], 'QXSSO realm="Staff \\"area\\""')

    def test_hostile_headers_never_get_a_5xx(self):
        good = t.LIB.cookie(KEY, [("UserID", "alice")])
        cases = [
            [("Cookie", "")], [("Cookie", ";;,, ;")], [("Cookie", "QXSSO")],
            [("Cookie", "QXSSO=")] * 3, [("Cookie", "a=%d" % i) for i in range(100)],
            [("Cookie", "QXSSO=" + good + "; " * 2000)],
            [("Sec-Fetch-Mode", "")], [("Sec-Fetch-Mode", "navigate, cors")],
            [("X-Requested-With", "")], [("X-QXSSO-" + "A" * 4000, "x")],
            [("x.qxsso.", "x")] * 50,
        ]
        for headers in cases:
            for path in ("/nav/static.html", "/plain/env.cgi"):
                with self.subTest(path, headers=[(k[:20], v[:20]) for k, v in headers[:2]]):
                    status = request(self.server.port, path, headers)[0]
                    self.assertIn(status, (200, 302, 400, 401))

    def test_without_auth_name_or_login_url(self):
        for headers in ([], [cookie([("UserID", "")])]):
            with self.subTest(headers=headers):
                status, response, _ = request(self.server.port, "/plain/static.html", headers)
                self.assertEqual(status, 401)
                self.assertEqual(response["www-authenticate"], "QXSSO")
                self.assertEqual(response["cache-control"], "no-store")

    def test_each_refusal_is_logged_once_with_its_reason(self):
        cases = [([], "no cookie"), ([cookie([("Name", "x")])], "no user pair"),
                 ([cookie([("UserID", "")])], "empty user"),
                 ([cookie([("UserID", "x")], t.OTHER)], "does not decrypt")]
        for headers, reason in cases:
            with self.subTest(reason):
                path = "/plain/static.html?case=%d" % len(self.server.log())
                before = len(self.server.log())
                request(self.server.port, path, headers)
                time.sleep(0.05)
                lines = [line for line in self.server.log()[before:].splitlines()
                         if "qxsso:info" in line]
                self.assertEqual(len(lines), 1, lines)
                self.assertIn("qxsso: not signed on: ", lines[0])
                self.assertIn(reason, lines[0])
                self.assertIn("/plain/static.html", lines[0])
                self.assertNotIn(KEY, lines[0])


class PairRuleTests(unittest.TestCase):
    """Require qxsso-pair in <RequireAll>, <RequireAny> and <RequireNone>."""

    @classmethod
    def setUpClass(cls):
        base = ["AuthType QXSSO", "AuthzSendForbiddenOnFailure On", LOGIN]
        cls.server = t.httpd([KEY], {
            "/staff": base + ["<RequireAll>", "    Require valid-user",
                              "    Require qxsso-pair Role admin editor", "</RequireAll>",
                              # The rule reads the client's cookie, which the
                              # application no longer gets.
                              "QXSSOForwardCookie Off"],
            "/any": ["AuthType QXSSO", "<RequireAny>", "    Require user bob",
                     "    Require qxsso-pair Role admin", "</RequireAny>"],
            "/none": base + ["<RequireAll>", "    Require valid-user", "    <RequireNone>",
                             "        Require qxsso-pair Role banned", "    </RequireNone>",
                             "</RequireAll>"]})
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_rules_on_the_cookie_values(self):
        def user(name, role=None):
            return cookie([("UserID", name)] + ([("Role", role)] if role is not None else []))

        cases = [
            ("/staff", user("alice", "admin"), 200), ("/staff", user("alice", "editor"), 200),
            ("/staff", user("alice", "user"), 403), ("/staff", user("alice"), 403),
            ("/staff", user("alice", "Admin"), 403), ("/staff", user("alice", "admin "), 403),
            ("/staff", user("alice", "admin editor"), 403),
            ("/staff", cookie([("Role", "admin")]), 302),  # not signed on
            ("/staff", None, 302),
            ("/any", user("bob", "user"), 200), ("/any", user("alice", "admin"), 200),
            ("/any", user("alice", "user"), 401),
            ("/none", user("alice", "user"), 200), ("/none", user("alice"), 200),
            ("/none", user("alice", "banned"), 403),
        ]
        for path, header, expected in cases:
            with self.subTest(path, cookie=header):
                status, response, body = request(self.server.port, path + "/env.cgi",
                                                 [header] if header else [])
                self.assertEqual(status, expected)
                if expected == 200:
                    self.assertIn("REMOTE_USER", t.cgi_env(body))
                else:
                    self.assertNotIn(b"REMOTE_USER", body)
                if expected == 401:
                    self.assertTrue(response["www-authenticate"].startswith("QXSSO"))
                if expected == 403:
                    # Signed on: never sent to the login page, so no loop.
                    self.assertNotIn("location", response)

    def test_bad_rules_fail_configtest(self):
        cases = [("Require qxsso-pair", "a pair name and at least one value"),
                 ("Require qxsso-pair Role", "Require qxsso-pair Role: at least one value"),
                 ("Require qxsso-pair Ro=le admin", "pair name Ro=le")]
        for line, message in cases:
            with self.subTest(line), t.httpd([KEY], {"/x": ["AuthType QXSSO", line]}) as server:
                status, err = server.configtest()
                self.assertNotEqual(status, 0)
                self.assertIn(message, err)


class OptionalTests(unittest.TestCase):
    def test_guests_pass_with_nothing(self):
        with t.httpd([KEY], {
                "/guest": ["AuthType QXSSO", "Require all granted", "QXSSOOptional On",
                           "QXSSOExport Name", "QXSSOHeaders On"],
                "/members": t.PROTECTED + ["QXSSOOptional On"]}) as server:
            server.start()
            spoof = ("X-QXSSO-User", "mallory")
            good = cookie([("UserID", "alice"), ("Name", "Alice")])
            status, _, body = request(server.port, "/guest/env.cgi", [good, spoof])
            env = t.cgi_env(body)
            self.assertEqual((status, env["REMOTE_USER"], env["QXSSO_NAME"],
                              env["HTTP_X_QXSSO_USER"]), (200, "alice", "Alice", "alice"))
            for headers in ([], [cookie([("UserID", "x")], t.OTHER)], [("Cookie", "QXSSO=%zz")]):
                with self.subTest(headers=headers):
                    status, _, body = request(server.port, "/guest/env.cgi", headers + [spoof])
                    self.assertEqual(status, 200)
                    self.assertEqual([k for k in t.cgi_env(body)
                                      if "QXSSO" in k or k in ("REMOTE_USER", "AUTH_TYPE")], [])
            # Under Require valid-user a guest gets the 401.
            status, response, _ = request(server.port, "/members/static.html")
            self.assertEqual((status, response["www-authenticate"]), (401, "QXSSO"))
            self.assertEqual(request(server.port, "/members/static.html", [good])[0], 200)


class LogoutTests(unittest.TestCase):
    def test_logout_clears_the_cookie(self):
        expires = "; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT; HttpOnly; SameSite=Lax"
        with t.httpd([KEY], {
                "/logout/": ["SetHandler qxsso-logout"],
                "/bye/": ["SetHandler qxsso-logout", "QXSSOCookieName SSOX",
                         "QXSSOCookiePath /app", "QXSSOCookieDomain example.org",
                         'QXSSOLogoutURL "https://sso.example/bye"']}) as server:
            server.start()
            for method in ("GET", "POST"):
                with self.subTest(method):
                    status, response, body = request(server.port, "/logout/", [], method)
                    self.assertEqual((status, body), (204, b""))
                    self.assertEqual(response["set-cookie"], "QXSSO=; Path=/" + expires)
                    self.assertEqual(response["cache-control"], "no-store")
                    status, response, _ = request(server.port, "/bye/", [], method)
                    self.assertEqual((status, response["location"]),
                                     (302, "https://sso.example/bye"))
                    self.assertEqual(response["set-cookie"],
                                     "SSOX=; Path=/app; Domain=example.org" + expires)
            self.assertEqual(request(server.port, "/logout/", [], "DELETE")[0], 405)
        for line in ("QXSSOCookiePath", "QXSSOCookiePath /a;b", "QXSSOCookieDomain a,b",
                     'QXSSOLogoutURL "https://x/\x01"'):
            with self.subTest(line), t.httpd([KEY], {"/x": [line]}) as server:
                self.assertNotEqual(server.configtest()[0], 0)


    @unittest.skipUnless(shutil.which("openssl"), "openssl is not installed")
    def test_over_https_the_cookie_is_secure(self):
        with t.httpd([KEY], {"/logout/": ["SetHandler qxsso-logout"]}) as server:
            cert, key = (os.path.join(server.dir, name) for name in ("tls.crt", "tls.key"))
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days",
                            "1", "-subj", "/CN=sso-test.example", "-keyout", key, "-out", cert],
                           check=True, capture_output=True)
            with open(server.conf_file, "a") as f:
                f.write("LoadModule ssl_module %s/mod_ssl.so\nSSLEngine on\n"
                        "SSLCertificateFile %s\nSSLCertificateKeyFile %s\n"
                        % (t.MODULES_DIR, cert, key))
            server.start()
            context = ssl.create_default_context()
            context.check_hostname, context.verify_mode = False, ssl.CERT_NONE
            conn = http.client.HTTPSConnection("127.0.0.1", server.port, context=context,
                                               timeout=10)
            try:
                conn.request("GET", "/logout/")
                response = conn.getresponse()
                response.read()
            finally:
                conn.close()
            self.assertEqual(response.status, 204)
            self.assertTrue(response.getheader("Set-Cookie").endswith("; SameSite=Lax; Secure"))


class ForwardCookieTests(unittest.TestCase):
    def test_the_sign_on_cookie_stays_here(self):
        with h.Backend() as backend:
            proxy = "ProxyPass http://127.0.0.1:%d/echo" % backend.port
            with t.httpd([KEY], {"/off": t.PROTECTED + ["QXSSOForwardCookie Off", proxy],
                                 "/on": t.PROTECTED + [proxy]}) as server:
                server.start()
                good = t.LIB.cookie(KEY, [("UserID", "alice")])
                cases = [
                    ("/off", [("Cookie", "a=1; QXSSO=%s; b=\"x y\"" % good)], ["a=1; b=\"x y\""]),
                    ("/off", [("Cookie", "QXSSO=" + good)], []),
                    ("/off", [("Cookie", "theme=dark"), ("Cookie", "QXSSO=" + good)],
                     ["theme=dark"]),
                    ("/on", [("Cookie", "a=1; QXSSO=" + good)], ["a=1; QXSSO=" + good]),
                ]
                for path, headers, expected in cases:
                    with self.subTest(path, headers=headers):
                        status, _, body = request(server.port, path, headers)
                        self.assertEqual(status, 200)
                        seen = [v for k, v in json.loads(body)["headers"] if k.lower() == "cookie"]
                        self.assertEqual(", ".join(seen).split(", ") if seen else [],
                                         expected)


class SubrequestTests(unittest.TestCase):
    """A directory URL is checked once, unless its index needs other settings."""

    def test_directory_index(self):
        with t.httpd([KEY], {"/app": t.PROTECTED, "/idx": t.PROTECTED,
                             "/fwd": t.PROTECTED + ["QXSSOForwardCookie Off"]}, global_conf=(
                "<LocationMatch ^/(idx|fwd)/static.html$>\n    QXSSORequireSignature On\n"
                "</LocationMatch>")) as server:
            server.start()
            text = t.LIB.cookie(KEY, [("UserID", "alice")])

            def run(path, value):
                before = len(server.log())
                status, _, body = request(server.port, path, [t.cookie_header(value)])
                time.sleep(0.05)
                checks = server.log()[before:].count("qxsso: signed on under key")
                return status, body, checks

            status, body, checks = run("/app/", text)
            self.assertEqual((status, body, checks), (200, b"static /app\n", 1))
            status, body, _ = run("/idx/", text)
            self.assertNotEqual(body, b"static /idx\n")
            status, body, checks = run("/idx/", h.sign(KEY, text))
            self.assertEqual((status, body, checks), (200, b"static /idx\n", 2))
            # The second check reads the client's cookies, also where the
            # first took the sign-on cookie out of what the application gets.
            status, body, checks = run("/fwd/", h.sign(KEY, text))
            self.assertEqual((status, body, checks), (200, b"static /fwd\n", 2))


class DocsTests(unittest.TestCase):
    """Every ```apache block of docs/apache.md passes httpd's configuration
    test with the module loaded and a test key file."""

    def blocks(self):
        path = os.environ.get("QXSSO_DOCS", os.path.join(
            os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "apache.md"))
        with open(path) as f:
            text = f.read()
        found = [(text[:m.start()].count("\n") + 2, m.group(1))
                 for m in re.finditer(r"^```apache\n(.*?)^```", text, re.S | re.M)]
        self.assertTrue(found, "no apache block in " + path)
        return path, found

    def test_every_directive_has_one_row(self):
        path, _ = self.blocks()
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "apache",
                              "mod_qxsso.c")
        with open(source) as f:
            names = re.findall(r'AP_INIT_\w+\(\s*"(\w+)"', f.read())
        with open(path) as f:
            rows = re.findall(r"^\| `(\w+)[ `]", f.read(), re.M)
        self.assertTrue(names)
        for name in names:
            with self.subTest(name):
                self.assertEqual(rows.count(name), 1)

    def test_every_example_passes_configtest(self):
        path, blocks = self.blocks()
        for line, block in blocks:
            with self.subTest("%s:%d" % (path, line)), t.httpd([KEY], {}) as server:
                # The example's key file is the test's; a second QXSSOKeyFile
                # for the same server replaces the harness's.
                block = re.sub(r"/etc/qxsso/[\w.-]+", server.key_file, block)
                with open(server.conf_file, "a") as f:
                    f.write("\n" + block + "\n")
                status, err = server.configtest()
                self.assertEqual(status, 0, "%s:%d:\n%s\n%s" % (path, line, block, err))


@unittest.skipUnless(os.environ.get("QXSSO_BUILD_DIR"), "QXSSO_BUILD_DIR not set")
class InstallTests(unittest.TestCase):
    def test_an_edited_qxsso_conf_is_kept(self):
        build = os.environ["QXSSO_BUILD_DIR"]
        with tempfile.TemporaryDirectory() as root:
            def install():
                subprocess.run(["cmake", "--install", build, "--component", "apache"],
                               env=dict(os.environ, DESTDIR=root), check=True,
                               stdout=subprocess.DEVNULL)
                found = [os.path.join(d, "qxsso.conf") for d, _, files in os.walk(root)
                         if "qxsso.conf" in files]
                self.assertEqual(len(found), 1, found)
                return found[0]

            conf = install()
            self.assertFalse(os.path.exists(conf + ".dist"))
            with open(conf) as f:
                shipped = f.read()
            with open(conf, "w") as f:
                f.write("# edited by the admin\n")
            self.assertEqual(install(), conf)
            with open(conf) as f:
                self.assertEqual(f.read(), "# edited by the admin\n")
            with open(conf + ".dist") as f:
                self.assertEqual(f.read(), shipped)


if __name__ == "__main__":
    unittest.main(verbosity=2)
