"""mod_qxsso in a real Apache httpd.

Run by CTest with the class to run as argument; the paths come from the
environment: QXSSO_HTTPD (the httpd binary), QXSSO_HTTPD_MODULES (its module
folder), QXSSO_MODULE (mod_qxsso.so), QXSSO_LIBRARY (libqxsso.so.1) and
QXSSO_FUZZ_CORPUS (the lookup fuzz corpus).  Random cases print their seed
and take one from QXSSO_TEST_SEED.
"""

import http.client
import json
import os
import random
import re
import shutil
import subprocess
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import httpd_harness as h  # noqa: E402

HTTPD = os.environ.get("QXSSO_HTTPD", "/usr/sbin/apache2")
MODULES_DIR = os.environ.get("QXSSO_HTTPD_MODULES", "/usr/lib/apache2/modules")
MODULE = os.environ.get("QXSSO_MODULE", "")
LIB = h.Library(os.environ.get("QXSSO_LIBRARY", "libqxsso.so.1"))

KEY = "apache test key, 24 chrs"
OLD = "the older key string 24!"
OTHER = "a key no server here has"
NEW = "freshly rotated key 24ch"

PROTECTED = ["AuthType QXSSO", "Require valid-user"]
GOOD_PAIRS = [("UserID", "alice.k"), ("Name", "Alice K\xe9rouac"), ("Sex", ""),
              ("Age", "41"), ("UniID", "u-7731")]


def httpd(key_lines, locations, **kw):
    return h.Httpd(HTTPD, MODULES_DIR, MODULE, key_lines, locations, **kw)


def seed():
    value = int(os.environ.get("QXSSO_TEST_SEED", random.SystemRandom().randrange(2**32)))
    print("seed %d (set QXSSO_TEST_SEED to repeat)" % value, flush=True)
    return value


def cgi_env(body):
    """The CGI's environment: NAME=value lines as bytes decoded as Latin-1."""
    env = {}
    for line in body.decode("latin-1").split("\n"):
        name, sep, value = line.partition("=")
        if sep:
            env[name] = value
    return env


def get(port, path, headers=()):
    """One request on a fresh connection: (status, headers, body)."""
    client = h.RawClient(port)
    try:
        return client.request(path, headers)
    finally:
        client.close()


def cookie_header(text, name="QXSSO"):
    return ("Cookie", "%s=%s" % (name, text))


class RequestTests(unittest.TestCase):
    """One server with every kind of location, a proxied back end beside it."""

    @classmethod
    def setUpClass(cls):
        cls.backend = h.Backend().__enter__()
        cls.server = httpd([KEY, OLD], {
            "/app": PROTECTED + ["QXSSOUser UserID", "QXSSOExport Name Sex Age",
                                 "QXSSOExport UniID Missing", "QXSSOHeaders On"],
            "/app/inner": ["QXSSOExport Age", "QXSSOHeaders Off"],
            "/named": PROTECTED + ["QXSSOCookieName SSOX", "QXSSOExport Name"],
            "/login": PROTECTED + ['QXSSOLoginURL "https://sso.example/login?back=%s&again=%s"'],
            "/login/inner": ["QXSSOLoginURL None"],
            "/signed": PROTECTED + ["QXSSORequireSignature On", "QXSSOLeeway 60",
                                    "QXSSOExport Name"],
        }, proxied={"/app/proxy": cls.backend.port, "/open/proxy": cls.backend.port})
        try:
            cls.server.start()
        except Exception:
            cls.server.stop()
            cls.backend.__exit__()
            raise
        cls.port = cls.server.port

    @classmethod
    def tearDownClass(cls):
        log = cls.server.log()
        cls.server.stop()
        cls.backend.__exit__()
        # Debug level is on for the module: names and statuses only.
        for secret in [KEY, OLD, "alice.k", "K\xe9rouac", "u-7731", "mallory"]:
            if secret in log:
                raise AssertionError("the error log holds %r:\n%s" % (secret, log))
        if "Segmentation fault" in log or "exit signal" in log:
            raise AssertionError("a child crashed:\n" + log)

    def cgi(self, path, headers=()):
        status, _, body = get(self.port, path, headers)
        return status, cgi_env(body) if status == 200 else None

    def test_good_cookie_reaches_the_cgi(self):
        six = GOOD_PAIRS + [("Other", "x")]
        cases = [
            ("current key", [cookie_header(LIB.cookie(KEY, GOOD_PAIRS))]),
            ("old key of the file", [cookie_header(LIB.cookie(OLD, six))]),
            ("among other cookies", [("Cookie", "a=1; QXSSOX=2; QXSSO=%s; b=3"
                                      % LIB.cookie(KEY, GOOD_PAIRS))]),
            ("URL-escaped", [cookie_header(LIB.cookie(KEY, GOOD_PAIRS).replace("&", "%26"))]),
        ]
        for what, headers in cases:
            with self.subTest(what):
                status, env = self.cgi("/app/env.cgi", headers)
                self.assertEqual(status, 200)
                self.assertEqual(env["REMOTE_USER"], "alice.k")
                self.assertEqual(env["AUTH_TYPE"], "QXSSO")
                self.assertEqual(env["QXSSO_NAME"], "Alice K\xe9rouac")
                self.assertEqual(env["QXSSO_SEX"], "")
                self.assertEqual(env["QXSSO_AGE"], "41")
                self.assertEqual(env["QXSSO_UNIID"], "u-7731")
                self.assertNotIn("QXSSO_MISSING", env)
                self.assertEqual(env["HTTP_X_QXSSO_USER"], "alice.k")

    def test_cookie_name_setting(self):
        text = LIB.cookie(KEY, GOOD_PAIRS)
        status, env = self.cgi("/named/env.cgi", [("Cookie", "QXSSO=%s; SSOX=%s" % (text, text))])
        self.assertEqual(status, 200)
        self.assertEqual((env["REMOTE_USER"], env["QXSSO_NAME"]), ("alice.k", "Alice K\xe9rouac"))
        self.assertEqual(self.cgi("/named/env.cgi", [cookie_header(text)])[0], 401)

    def test_inner_locations_inherit_and_override(self):
        status, env = self.cgi("/app/inner/env.cgi", [cookie_header(LIB.cookie(KEY, GOOD_PAIRS))])
        self.assertEqual(status, 200)
        self.assertEqual(env["REMOTE_USER"], "alice.k")
        self.assertEqual(env["QXSSO_AGE"], "41")
        self.assertNotIn("QXSSO_NAME", env)
        self.assertNotIn("HTTP_X_QXSSO_USER", env)
        self.assertEqual(get(self.port, "/login/inner/static.html")[0], 401)

    def test_no_good_cookie_is_refused(self):
        good = LIB.cookie(KEY, GOOD_PAIRS)
        user_value = good.split("&")[0].split("=")[1]
        damaged = good.replace(user_value, user_value[:-1] + ("0" if user_value[-1] != "0" else "1"))
        cases = [
            ("no cookie", []),
            ("another cookie only", [("Cookie", "a=1; b=2")]),
            ("empty cookie", [cookie_header("")]),
            ("wrong key", [cookie_header(LIB.cookie(OTHER, GOOD_PAIRS))]),
            ("damaged value", [cookie_header(damaged)]),
            ("value cut short", [cookie_header(good.replace(user_value, user_value[:-16]))]),
            ("odd digits", [cookie_header(good.replace(user_value, user_value[:-1]))]),
            ("no UserID pair", [cookie_header(LIB.cookie(KEY, GOOD_PAIRS[1:]))]),
            ("empty UserID", [cookie_header(LIB.cookie(KEY, [("UserID", "")] + GOOD_PAIRS[1:]))]),
            ("plain UserID", [cookie_header("UserID=alice.k")]),
            ("signed with the wrong key", [cookie_header(h.sign(OTHER, "UserID=x"))]),
        ]
        for what, headers in cases:
            for path, expected in [("/app/static.html", 401), ("/app/env.cgi", 401),
                                   ("/login/static.html", 302)]:
                with self.subTest(what, path=path):
                    status, response_headers, body = get(self.port, path, headers)
                    self.assertEqual(status, expected)
                    self.assertNotIn(b"static /", body)
                    if expected == 302:
                        self.assertTrue(response_headers["location"].startswith(
                            "https://sso.example/login?back=http%3A%2F%2Fsso-test.example%3A"))

    def test_request_shapes_never_reach_a_protected_file(self):
        paths = ["/app/static.html", "/app//static.html", "//app/static.html",
                 "/./app/static.html", "/open/../app/static.html", "/%61pp/static.html",
                 "/app/%2e/static.html", "/app/./static.html?x=1", "/app%2fstatic.html",
                 "/app/static.html/", "/app/static.html%00", "/app/", "/app",
                 "http://127.0.0.1/app/static.html", "/app/proxy", "/app/proxy/x"]
        for path in paths:
            for method in ["GET", "HEAD", "POST", "OPTIONS"]:
                with self.subTest(path, method=method):
                    conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
                    try:
                        conn.putrequest(method, path, skip_host=True)
                        conn.putheader("Host", "127.0.0.1")
                        conn.putheader("Content-Length", "0")
                        conn.endheaders()
                        response = conn.getresponse()
                        body = response.read()
                    finally:
                        conn.close()
                    self.assertIn(response.status, (400, 401, 403, 404))
                    self.assertNotIn(b"static /", body)
                    self.assertNotIn(b"headers", body)

    def test_signatures_required(self):
        now = int(time.time())
        text = LIB.cookie(KEY, GOOD_PAIRS)
        signed = h.sign(KEY, text, now + 3600)
        mac = signed[-40:]
        cases = [
            ("signed", signed, 200),
            ("signed, no expiry", h.sign(KEY, text), 200),
            ("signed under the old key", h.sign(OLD, LIB.cookie(OLD, GOOD_PAIRS), now + 60), 200),
            ("expired within the leeway", h.sign(KEY, text, now - 30), 200),
            ("unsigned", text, 401),
            ("expired", h.sign(KEY, text, now - 120), 401),
            ("bad signature", signed[:-40] + ("0" if mac[0] != "0" else "1") + mac[1:], 401),
            ("upper-case signature", signed[:-40] + mac.upper(), 401 if mac != mac.upper() else 200),
            ("a pair after the signature", signed + "&UserID=x", 401),
            ("signed by a stranger", h.sign(OTHER, LIB.cookie(OTHER, GOOD_PAIRS)), 401),
            ("expiry moved", signed.replace("QXEXP=%d" % (now + 3600), "QXEXP=%d" % (now + 7200)),
             401),
        ]
        for what, cookie, expected in cases:
            with self.subTest(what):
                status, env = self.cgi("/signed/env.cgi", [cookie_header(cookie)])
                self.assertEqual(status, expected)
                if expected == 200:
                    self.assertEqual(env["REMOTE_USER"], "alice.k")
                    self.assertEqual(env["QXSSO_NAME"], "Alice K\xe9rouac")

    def test_spoofed_headers_never_reach_the_back_end(self):
        spoofs = [("X-QXSSO-User", "mallory"), ("x-qxsso-user", "mallory"),
                  ("X_QXSSO_User", "mallory"), ("X-Qxsso-Name", "mallory"),
                  ("x_qxsso-name", "mallory"), ("X-QXSSO_Age", "mallory"),
                  ("X-QXSSO-", "mallory")]
        # A header of the same shape that is not ours arrives, so the back end
        # would see the spoofs if they were passed on.
        control = [("X_Other_Header", "kept"), ("X-QXSSOUser", "kept")]
        good = [cookie_header(LIB.cookie(KEY, GOOD_PAIRS))]
        for path, headers in [("/open/proxy", []), ("/app/proxy", good)]:
            with self.subTest(path):
                status, _, body = get(self.port, path, spoofs + control + headers)
                self.assertEqual(status, 200)
                seen = [tuple(kv) for kv in json.loads(body)["headers"]]
                ours = [(k, v) for k, v in seen if h_is_ours(k)]
                self.assertIn(("X_Other_Header", "kept"), seen)
                self.assertIn(("X-QXSSOUser", "kept"), seen)
                if headers:
                    self.assertCountEqual(ours, [("X-QXSSO-User", "alice.k"),
                                                 ("X-QXSSO-Name", "Alice K\xe9rouac"),
                                                 ("X-QXSSO-Sex", ""), ("X-QXSSO-Age", "41"),
                                                 ("X-QXSSO-UniID", "u-7731")])
                else:
                    self.assertEqual(ours, [])
        # The CGI of an open location does not see them either.
        status, _, body = get(self.port, "/open/env.cgi", spoofs)
        self.assertFalse([k for k in cgi_env(body) if "QXSSO" in k])

    def test_control_characters_are_never_passed_on(self):
        cases = [("UserID", [("UserID", "alice\nX-QXSSO-Admin: 1")] + GOOD_PAIRS[1:]),
                 ("UserID", [("UserID", "alice\r")] + GOOD_PAIRS[1:]),
                 ("Name", [GOOD_PAIRS[0], ("Name", "Alice\tK")] + GOOD_PAIRS[2:]),
                 ("Age", GOOD_PAIRS[:3] + [("Age", "41\x7f")] + GOOD_PAIRS[4:])]
        for pair, pairs in cases:
            with self.subTest(pair, value=pairs):
                before = len(self.server.log())
                status, _, body = get(self.port, "/app/proxy", [cookie_header(LIB.cookie(KEY, pairs))])
                self.assertEqual(status, 401)
                log = self.server.log()[before:]
                self.assertRegex(log, r"qxsso: not signed on: .*control character \(pair %s\)"
                                 % pair)

    def test_login_url_is_built_from_the_server_name(self):
        target = "/login/static.html?a=1&b=%22x%20y%22%0d%0a~_.-!*'()$,;:@/"
        expected_url = "http://sso-test.example:%d%s" % (self.port, target)
        expected = ("https://sso.example/login?back=%s&again=%%s"
                    % urllib.parse.quote(expected_url, safe=""))
        for what, path, headers in [
                ("Host names another site", target, [("Host", "evil.example:81")]),
                ("absolute form", "http://evil.example:82" + target, []),
                ("HTTP/1.0 without Host", target, None)]:
            with self.subTest(what):
                client = h.RawClient(self.port)
                try:
                    client.sock = h.socket.create_connection(("127.0.0.1", self.port), 10)
                    if headers is None:
                        head = "GET %s HTTP/1.0\r\n" % path
                    else:
                        head = "GET %s HTTP/1.1\r\n" % path
                        head += "".join("%s: %s\r\n" % kv for kv in headers) or "Host: x\r\n"
                    client.sock.sendall((head + "\r\n").encode("latin-1"))
                    status, response_headers, _ = client._response()
                finally:
                    client.close()
                self.assertEqual(status, 302)
                self.assertEqual(response_headers["location"], expected)


def h_is_ours(name):
    return name.upper().replace("_", "-").startswith("X-QXSSO-")


class RotationTests(unittest.TestCase):
    def test_graceful_restart_rereads_the_key_file(self):
        with httpd([KEY, OLD], {"/app": PROTECTED}) as server:
            server.start()
            cookies = {k: [cookie_header(LIB.cookie(k, GOOD_PAIRS))] for k in (KEY, OLD, NEW)}

            def status(key):
                return get(server.port, "/app/static.html", cookies[key])[0]

            self.assertEqual([status(KEY), status(OLD), status(NEW)], [200, 200, 401])
            server.write_key_file([NEW, KEY])
            server.graceful()
            # Children of the old generation may finish their connections;
            # every new request is served by the new one.
            self.assertEqual([status(NEW), status(KEY), status(OLD)], [200, 200, 401])


    def test_apache2ctl_graceful_keeps_serving_on_a_bad_key_file(self):
        if not shutil.which("apache2ctl"):
            self.skipTest("no apache2ctl")
        with httpd([KEY], {"/app": PROTECTED}) as server:
            server.start()
            cookie = [cookie_header(LIB.cookie(KEY, GOOD_PAIRS))]
            server.write_key_file([KEY, ""])
            status, out = server.apachectl("graceful")
            self.assertNotEqual(status, 0)
            self.assertIn("qxsso: key file %s " % server.key_file, out)
            self.assertNotIn(KEY, out)
            time.sleep(0.5)  # a restart, had there been one, would have begun
            self.assertIsNone(server.process.poll())
            self.assertEqual(get(server.port, "/app/static.html", cookie)[0], 200)
            server.write_key_file([KEY])
            self.assertEqual(server.apachectl("graceful")[0], 0)


class StartupTests(unittest.TestCase):
    """The configuration test and the server refuse a key file they must not use."""

    def test_refusals(self):
        cases = [
            ("missing", None, 0o600, "does not exist: No such file or directory"),
            ("empty", b"", 0o600, "is empty"),
            ("an empty line", (KEY + "\n\n" + OLD + "\n").encode(), 0o600,
             "holds an empty line (line 2)"),
            ("weak", b"\xfe" * 24 + b"\n", 0o600, "weak key string (line 1)"),
            ("world-readable", (KEY + "\n").encode(), 0o644, "grants group or others access"),
            ("group-readable", (KEY + "\n").encode(), 0o640, "grants group or others access"),
            ("others may write", (KEY + "\n").encode(), 0o602, "grants group or others access"),
        ]
        for what, content, mode, reason in cases:
            with self.subTest(what), httpd(None, {"/app": PROTECTED}) as server:
                if content is not None:
                    server.write_key_file(content, mode)
                # The configuration test reads the file, and says why it
                # refuses it on standard error.
                status, log = server.configtest()
                self.assertNotEqual(status, 0, "configtest passed a key file that is " + what)
                line = "qxsso: key file %s " % server.key_file
                self.assertIn(line, log)
                self.assertIn(reason, log[log.index(line):].split("\n")[0])
                self.assertNotIn(KEY, log)
                self.assertNotIn(server.start_refused(), (0, None))

    def test_a_good_file_starts(self):
        with httpd((KEY + "\r\n" + OLD).encode(), {"/app": PROTECTED}) as server:
            server.start()
            for key in (KEY, OLD):
                self.assertEqual(get(server.port, "/app/static.html",
                                     [cookie_header(LIB.cookie(key, GOOD_PAIRS))])[0], 200)


class HostileTests(unittest.TestCase):
    """10 000 hostile cookies: no 5xx, no crashed child."""

    COUNT = 10000

    def cookies(self, rng):
        return h.hostile_cookies(rng, LIB, KEY, GOOD_PAIRS, self.COUNT)

    def test_hostile_cookies(self):
        rng = random.Random(seed())
        cookies = list(self.cookies(rng))
        with h.Backend() as backend, httpd([KEY, OLD], {
                "/app": PROTECTED + ["QXSSOExport Name Age", "QXSSOHeaders On"],
                "/signed": PROTECTED + ["QXSSORequireSignature On", "QXSSOExport Name"]},
                proxied={"/app/proxy": backend.port}) as server:
            server.start()
            statuses, failures = h.send_cookies(
                lambda: h.RawClient(server.port), cookies,
                ["/app/static.html", "/signed/static.html", "/app/proxy"])
            print("statuses:", dict(sorted(statuses.items())), flush=True)
            self.assertEqual(failures, [])
            self.assertEqual(sum(statuses.values()), len(cookies))
            # The server still serves a good cookie.
            self.assertEqual(get(server.port, "/app/static.html",
                                 [cookie_header(LIB.cookie(KEY, GOOD_PAIRS))])[0], 200)
            log = server.log()
            self.assertNotIn("Segmentation fault", log)
            self.assertNotIn("exit signal", log)


class LoadTests(unittest.TestCase):
    def test_ab_with_a_good_cookie(self):
        ab = shutil.which("ab")
        self.assertIsNotNone(ab, "ab (apache2-utils) is needed")
        with httpd([KEY, OLD], {"/app": PROTECTED + ["QXSSOExport Name Age"]},
                   log_level="notice") as server:
            server.start()
            out = subprocess.run([ab, "-q", "-k", "-n", "100000", "-c", "50", "-C",
                                  "QXSSO=" + LIB.cookie(KEY, GOOD_PAIRS),
                                  "http://127.0.0.1:%d/app/static.html" % server.port],
                                 capture_output=True, text=True, timeout=600)
            print(out.stdout, flush=True)
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertRegex(out.stdout, r"Complete requests:\s+100000\b")
            self.assertRegex(out.stdout, r"Failed requests:\s+0\b")
            self.assertNotIn("Non-2xx responses", out.stdout)
            log = server.log()
            self.assertNotIn("Segmentation fault", log)
            self.assertNotIn("exit signal", log)


if __name__ == "__main__":
    unittest.main(verbosity=2)
