#!/usr/bin/env python3
"""qxsso-authd run as a proxy runs it: the built service on a free port of
127.0.0.1, asked directly and from behind Debian's nginx (auth_request) and
Caddy (forward_auth), each in front of an echo back end.

Usage: authd_test.py TestCase...  with QXSSO_AUTHD (the service) and
QXSSO_TOOL (the qxsso tool, which makes the cookies) in the environment.
Random inputs come from QXSSO_TEST_SEED when set (printed either way).
Exits 77 (skipped) when a proxy a group needs is missing outside CI.
"""

import json
import os
import random
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

KEY = "the authd tests' key, 24"
OLD = "an older key of the tests"
NEW = "a freshly rotated key 24"
OTHER = "a key no service here has"
WEAK = "short key"
SECRETS = [KEY, OLD, NEW, OTHER, "alice.k", "Alice K", "mallory"]

LOGIN = "https://sso.example/login?back=%s"
SITE, OTHER_SITE = "https://site.example", "https://other.example:8443"
GOOD = [("UserID", "alice.k"), ("Name", "Alice K"), ("Role", "ops")]
XHR = [("X-Requested-With", "XMLHttpRequest")]


def seed():
    value = int(os.environ.get("QXSSO_TEST_SEED", random.SystemRandom().randrange(2**32)))
    print("seed %d (set QXSSO_TEST_SEED to repeat)" % value, flush=True)
    return value


def cookie(text, name="QXSSO"):
    return ("Cookie", "%s=%s" % (name, text))


def is_identity_header(name):
    """The shared rule, written again here as the tests' oracle: the name with
    every byte but ASCII letters and digits read as "-" starts X-QXSSO-."""
    folded = "".join(c if c.isascii() and c.isalnum() else "-" for c in name)
    return folded.lower().startswith("x-qxsso-")


def back_of(location):
    """The page URL a login URL carries in back=, decoded once."""
    query = urllib.parse.urlsplit(location).query
    raw = query.split("back=", 1)[1].split("&", 1)[0]
    return urllib.parse.unquote(raw)


class Keys:
    """Key files in a private folder, and cookies under them."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="qxsso-authd-keys-")
        self.files = {}
        for name, keys in {"main": [KEY, OLD], "other": [OTHER], "new": [NEW]}.items():
            self.files[name] = h.write_key_file(os.path.join(self.dir, name), keys)

    def file(self, name, lines=None, mode=0o600):
        path = os.path.join(self.dir, name)
        if lines is not None:
            h.write_key_file(path, lines, mode)
        return path

    def cookie(self, pairs, under="main", **kw):
        return h.make_cookie(self.files[under], pairs, **kw)

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class ServiceTest(unittest.TestCase):
    maxDiff = None
    """Each test class gets the key files; services are checked for secrets
    in their logs when they stop."""

    @classmethod
    def setUpClass(cls):
        cls.keys = Keys()
        cls.services = []

    @classmethod
    def tearDownClass(cls):
        for service in cls.services:
            service.stop()
            log = service.log()
            service.close()
            for secret in SECRETS:
                if secret in log:
                    raise AssertionError("the log holds %r:\n%s" % (secret, log))
        cls.keys.close()

    @classmethod
    def service(cls, args=(), key="main", **kw):
        s = h.Authd(cls.keys.files.get(key, key), args, **kw)
        cls.services.append(s)
        return s.start()


class DirectTests(ServiceTest):
    """One service with exports and a login URL, asked directly."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.authd = cls.service(["--export", "Name", "--export", "Missing", "--login-url", LOGIN,
                                 "--public-url", SITE, "--public-url", OTHER_SITE])

    def test_signed_on_answers_the_identity(self):
        text = self.keys.cookie(GOOD)
        cases = [
            ("current key", [cookie(text)]),
            ("old key of the file", [cookie(h.make_cookie(self.keys.file("old", [OLD]), GOOD))]),
            ("among other cookies", [("Cookie", "a=1; QXSSOX=2; QXSSO=%s; b=3" % text)]),
            ("a second Cookie header", [("Cookie", "theme=dark"), cookie(text)]),
            ("headers joined with ', '", [("Cookie", "theme=dark, QXSSO=" + text)]),
            ("headers joined with ','", [("Cookie", "theme=dark,QXSSO=" + text)]),
            ("the first of two", [cookie(text), cookie(self.keys.cookie(GOOD, "other"))]),
        ]
        for what, headers in cases:
            with self.subTest(what):
                status, answer, body = self.authd.get("/check", headers + XHR)
                self.assertEqual(status, 200)
                self.assertEqual(h.header(answer, "X-QXSSO-User"), "alice.k")
                self.assertEqual(h.header(answer, "X-QXSSO-Name"), "Alice K")
                # Present and empty, so no proxy fills it with text of its own.
                self.assertEqual(h.header(answer, "X-QXSSO-Missing"), "")
                self.assertIsNone(h.header(answer, "X-QXSSO-Role"))
                self.assertEqual(body, b"")

    def test_each_refusal_is_a_401_that_names_no_reason(self):
        good = self.keys.cookie(GOOD)
        user_hex = good.split("&")[0].split("=")[1]
        flipped = user_hex[:-1] + ("0" if user_hex[-1] != "0" else "1")
        cases = [
            ("no cookie", [], "no_cookie"),
            ("another cookie only", [("Cookie", "a=1; QXSSOX=2")], "no_cookie"),
            ("empty cookie", [cookie("")], "no_cookie"),
            ("no user pair", [cookie(self.keys.cookie(GOOD[1:]))], "no_user_pair"),
            ("empty user", [cookie(self.keys.cookie([("UserID", "")] + GOOD[1:]))], "empty_user"),
            ("wrong key", [cookie(self.keys.cookie(GOOD, "other"))], "a_value_does_not_decrypt"),
            ("damaged value", [cookie(good.replace(user_hex, flipped))],
             "a_value_does_not_decrypt"),
            ("plain value", [cookie("UserID=alice.k")], "a_value_does_not_decrypt"),
            ("control character", [cookie(self.keys.cookie([("UserID", "alice\x01")]))],
             "a_value_holds_a_control_character"),
            ("over the cookie limit", [cookie(good + "&Pad=" + "0" * 10240)], "cookie_too_long"),
        ]
        for what, headers, reason in cases:
            with self.subTest(what):
                label = 'qxsso_authd_checks_total{outcome="not_signed_on",reason="%s"}' % reason
                before = self.authd.metrics().get(label, 0)
                status, answer, body = self.authd.get("/check", headers + XHR)
                self.assertEqual(status, 401)
                self.assertEqual(h.header(answer, "WWW-Authenticate"), "QXSSO")
                self.assertEqual(h.header(answer, "Cache-Control"), "no-store")
                self.assertEqual(h.header(answer, "Vary"),
                                 "Cookie, Sec-Fetch-Mode, X-Requested-With")
                self.assertIsNone(h.header(answer, "Location"))
                self.assertFalse(any(is_identity_header(n) for n, _ in answer))
                self.assertEqual(body, b"not signed on\n")
                self.assertEqual(self.authd.metrics().get(label, 0), before + 1)
                # The reason goes to the log, one line per refusal.
                last = [line for line in self.authd.log().splitlines()
                        if "not signed on:" in line][-1]
                self.assertIn("info: not signed on: " + reason.replace("_", " "), last)

    def test_navigations_get_the_redirect(self):
        P = "POST"
        cases = [
            ("GET", [], 302), ("HEAD", [], 302), (P, [], 401), ("OPTIONS", [], 401),
            ("GET", [("X-Forwarded-Method", "POST")], 401),
            (P, [("X-Forwarded-Method", "GET")], 302),
            ("GET", XHR, 401), ("GET", [("X-Requested-With", "xmlhttprequest")], 401),
            ("GET", [("X-Requested-With", "fetch")], 302),
            (P, [("Sec-Fetch-Mode", "navigate")], 302),
            ("GET", [("Sec-Fetch-Mode", "cors")], 401),
            ("GET", [("Sec-Fetch-Mode", "navigate")] + XHR, 302),
        ]
        for method, headers, expected in cases:
            with self.subTest(method, headers=headers):
                status, answer, _ = self.authd.get("/check", headers, method=method)
                self.assertEqual(status, expected)
                self.assertEqual(h.header(answer, "Location") is not None, expected == 302)
                self.assertEqual(h.header(answer, "Cache-Control"), "no-store")

    def test_login_url_takes_the_site_from_the_settings(self):
        target = "/a%0d%0ab/%3F%23%25?x=%25&y=1"
        cases = [
            ("nginx's header", [("X-Original-URI", target)], SITE + target),
            ("Caddy's header", [("X-Forwarded-Uri", target)], SITE + target),
            ("nginx's before Caddy's", [("X-Original-URI", target), ("X-Forwarded-Uri", "/x")],
             SITE + target),
            ("forged Host", [("Host", "evil.example"), ("X-Forwarded-Uri", "/p")], SITE + "/p"),
            ("unknown forwarded host", [("X-Forwarded-Host", "evil.example"),
                                        ("X-Forwarded-Uri", "/p")], SITE + "/p"),
            ("second site by host and port", [("X-Forwarded-Host", "other.example:8443"),
                                              ("X-Forwarded-Uri", "/p")], OTHER_SITE + "/p"),
            ("second site by host", [("X-Forwarded-Host", "OTHER.example"),
                                     ("X-Forwarded-Uri", "/p")], OTHER_SITE + "/p"),
            ("no forwarded URI", [], SITE + "/"),
            ("an absolute URI", [("X-Original-URI", "http://evil.example/p")], SITE + "/"),
        ]
        for what, headers, page in cases:
            with self.subTest(what):
                status, answer, _ = self.authd.get("/check", headers)
                self.assertEqual(status, 302)
                location = h.header(answer, "Location")
                self.assertTrue(location.startswith("https://sso.example/login?back="), location)
                self.assertEqual(back_of(location), page)
                self.assertNotIn("\r", location)

    def test_own_paths(self):
        cases = [("GET", "/healthz", 200, b"ok\n"), ("HEAD", "/healthz", 200, b""),
                 ("POST", "/healthz", 405, None), ("POST", "/metrics", 405, None)]
        for method, path, expected, body in cases:
            with self.subTest(method, path=path):
                status, _, answer = self.authd.get(path, method=method)
                self.assertEqual(status, expected)
                if body is not None:
                    self.assertEqual(answer, body)
        status, answer, body = self.authd.get("/metrics")
        self.assertEqual(status, 200)
        self.assertTrue(h.header(answer, "Content-Type").startswith("text/plain"))
        self.assertIn(b"# TYPE qxsso_authd_checks_total counter", body)

    def test_a_request_body_is_not_read(self):
        status, answer, _ = self.authd.get(
            "/check", [cookie(self.keys.cookie(GOOD))], method="POST", body=b"x" * 100000)
        self.assertEqual(status, 200)
        self.assertEqual(h.header(answer, "X-QXSSO-User"), "alice.k")


class ModeTests(ServiceTest):
    """The settings that change the answers, one service each."""

    def test_header_mode_for_nginx(self):
        authd = self.service(["--login-mode", "header", "--login-url", LOGIN,
                              "--public-url", SITE])
        status, answer, _ = authd.get("/check", [("X-Original-URI", "/p?q=1")])
        self.assertEqual(status, 401)
        self.assertEqual(back_of(h.header(answer, "X-QXSSO-Login")), SITE + "/p?q=1")
        self.assertEqual(h.header(answer, "WWW-Authenticate"), "QXSSO")
        self.assertIsNone(h.header(answer, "Location"))
        status, answer, _ = authd.get("/check", XHR)
        self.assertEqual(status, 401)
        self.assertIsNone(h.header(answer, "X-QXSSO-Login"))

    def test_optional_lets_guests_in_with_no_identity(self):
        authd = self.service(["--optional", "--export", "Name", "--login-url", LOGIN,
                              "--public-url", SITE])
        cases = [("no cookie", [], ""), ("wrong key", [cookie(self.keys.cookie(GOOD, "other"))], ""),
                 ("signed on", [cookie(self.keys.cookie(GOOD))], "alice.k")]
        for what, headers, user in cases:
            with self.subTest(what):
                status, answer, _ = authd.get("/check", headers)
                self.assertEqual(status, 200)
                self.assertEqual(h.header(answer, "X-QXSSO-User"), user)
                self.assertEqual(h.header(answer, "X-QXSSO-Name"), "Alice K" if user else "")

    def test_required_pairs(self):
        authd = self.service(["--require-pair", "Role=admin,ops", "--require-pair", "Name=Alice K",
                              "--login-url", LOGIN, "--public-url", SITE])
        cases = [
            ("one value", GOOD, 200),
            ("the other value", [("UserID", "bob"), ("Name", "Alice K"), ("Role", "admin")], 200),
            ("another value", [("UserID", "bob"), ("Name", "Alice K"), ("Role", "opsx")], 403),
            ("pair absent", [("UserID", "bob"), ("Name", "Alice K")], 403),
            ("second rule fails", [("UserID", "bob"), ("Name", "Bob"), ("Role", "ops")], 403),
        ]
        for what, pairs, expected in cases:
            with self.subTest(what):
                # A navigation: a signed-on user refused gets 403, never the
                # login page (which would send them straight back).
                status, answer, body = authd.get("/check", [cookie(self.keys.cookie(pairs))])
                self.assertEqual(status, expected)
                if expected == 403:
                    self.assertEqual(h.header(answer, "Cache-Control"), "no-store")
                    self.assertEqual(h.header(answer, "Vary"),
                                     "Cookie, Sec-Fetch-Mode, X-Requested-With")
                    self.assertIsNone(h.header(answer, "Location"))
                    self.assertIsNone(h.header(answer, "X-QXSSO-User"))
                    self.assertEqual(body, b"forbidden\n")

    def test_signatures(self):
        authd = self.service(["--require-signature", "--leeway", "600"])
        text = self.keys.cookie(GOOD[:1])
        now = int(time.time())
        cases = [
            ("signed by the tool", self.keys.cookie(GOOD[:1], sign=True, expires=300), 200),
            ("signed with no expiry", h.sign(KEY, text), 200),
            ("signed by the old key", h.sign(OLD, h.make_cookie(self.keys.file("old", [OLD]),
                                                                 GOOD[:1])), 200),
            ("expired within the leeway", h.sign(KEY, text, now - 60), 200),
            ("unsigned", text, 401),
            ("signed by another key", h.sign(OTHER, text), 401),
            ("expired", h.sign(KEY, text, now - 3600), 401),
            ("signature cut", h.sign(KEY, text)[:-2], 401),
        ]
        for what, value, expected in cases:
            with self.subTest(what):
                status, answer, _ = authd.get("/check", [cookie(value)])
                self.assertEqual(status, expected)
                self.assertEqual(h.header(answer, "X-QXSSO-User"),
                                 "alice.k" if expected == 200 else None)

    def test_metrics_after_a_known_sequence(self):
        authd = self.service(["--require-pair", "Role=admin"])
        good = self.keys.cookie([("UserID", "a"), ("Role", "admin")])
        for headers in [[cookie(good)], [cookie(good)], [], [], [cookie("UserID=00")],
                        [cookie(self.keys.cookie([("UserID", "a"), ("Role", "ops")]))]]:
            authd.get("/check", headers)
        m = authd.metrics()
        counts = {k: v for k, v in m.items() if k.startswith("qxsso_authd_checks_total") and v}
        self.assertEqual(counts, {
            'qxsso_authd_checks_total{outcome="signed_on",reason="signed_on"}': 2,
            'qxsso_authd_checks_total{outcome="not_signed_on",reason="no_cookie"}': 2,
            'qxsso_authd_checks_total{outcome="not_signed_on",reason="a_value_does_not_decrypt"}':
                1,
            'qxsso_authd_checks_total{outcome="forbidden",'
            'reason="a_required_pair_value_does_not_hold"}': 1,
        })
        self.assertEqual(m["qxsso_authd_keys"], 2)
        self.assertGreater(m["qxsso_authd_key_file_loaded_seconds"], 1.6e9)
        self.assertEqual(m['qxsso_authd_key_reloads_total{result="ok"}'], 0)

    def test_metrics_for_loopback_clients_only(self):
        # The host's own address that is not a loopback one, if it has one.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            try:
                probe.connect(("192.0.2.1", 9))  # no packet is sent
                address = probe.getsockname()[0]
            except OSError:
                address = "127.0.0.1"
        if address.startswith("127."):
            self.skipTest("no address but loopback")
        port = h.free_port()
        self.service(listen="0.0.0.0:%d" % port)
        for host, expected in [(address, 403), ("127.0.0.1", 200)]:
            with self.subTest(host):
                status, _, body = h.request(port, "/metrics", host=host)
                self.assertEqual(status, expected)
                self.assertEqual(b"qxsso_authd" in body, expected == 200)
        self.assertEqual(h.request(port, "/healthz", host=address)[0], 200)

    def test_unix_socket(self):
        folder = tempfile.mkdtemp(prefix="qxsso-authd-sock-")
        path = os.path.join(folder, "authd.sock")
        try:
            self.service(listen="unix:" + path)
            self.assertTrue(stat.S_ISSOCK(os.stat(path).st_mode))
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o660)
            for target, expected in [("/healthz", b"200"), ("/metrics", b"200"),
                                     ("/check", b"401")]:
                with socket.socket(socket.AF_UNIX) as s:
                    s.connect(path)
                    s.sendall(b"GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
                              % target.encode())
                    self.assertEqual(s.makefile("rb").readline().split()[1], expected)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


class OptionTests(ServiceTest):
    """The command line and the key file at start-up."""

    def run_authd(self, args, env=None):
        result = subprocess.run([h.AUTHD] + args, capture_output=True, timeout=30,
                                env=dict(os.environ, **(env or {})))
        out = (result.stdout + result.stderr).decode()
        for secret in SECRETS:
            self.assertNotIn(secret, out)
        return result.returncode, result.stdout.decode(), result.stderr.decode()

    def test_refused_settings(self):
        key = self.keys.files["main"]
        k = ["--key-file", key, "--check-config"]
        weak = self.keys.file("weak", [KEY, WEAK])
        cases = [
            ("no key file", ["--check-config"], "no key file"),
            ("a missing key file", ["--key-file", self.keys.file("absent"), "--check-config"],
             "absent"),
            ("a shared key file", ["--key-file", self.keys.file("shared", [KEY], 0o644),
                                   "--check-config"], "group or others"),
            ("an empty key file", ["--key-file", self.keys.file("empty", []),
                                   "--check-config"], "empty"),
            ("a weak key for signatures", ["--key-file", weak, "--require-signature",
                                           "--check-config"], "line 2"),
            ("login URL without public URL", k + ["--login-url", LOGIN], "--public-url"),
            ("public URL of another scheme", k + ["--public-url", "ftp://x"], "http"),
            ("public URL with a path", k + ["--public-url", "https://x.example/app"], "path"),
            ("public URL with a user", k + ["--public-url", "https://u@x.example"], "path"),
            ("public URL with a bad port", k + ["--public-url", "https://x.example:99999"],
             "port"),
            ("a control character in the login URL", k + ["--login-url", "https://s/\x01%s",
                                                          "--public-url", SITE], "--login-url"),
            ("an export no header can carry", k + ["--export", "Bad:Name"], "--export"),
            ("an export of the user's header", k + ["--export", "user"], "X-QXSSO-User"),
            ("an export named twice", k + ["--export", "A", "--export", "a"], "twice"),
            ("a bad cookie name", k + ["--cookie-name", "QX;SSO"], "name"),
            ("a negative leeway", k + ["--leeway", "-1"], "leeway"),
            ("a leeway over a year", k + ["--leeway", "99999999"], "leeway"),
            ("an unknown login mode", k + ["--login-mode", "popup"], "login-mode"),
            ("a requirement without a value", k + ["--require-pair", "Role"], "NAME=VALUE"),
            ("a listen address without port", k + ["--listen", "127.0.0.1"], "ADDRESS:PORT"),
            ("a relative unix socket", k + ["--listen", "unix:x.sock"], "absolute"),
            ("an unknown option", k + ["--key-string"], "--key-string"),
        ]
        for what, args, message in cases:
            with self.subTest(what):
                code, out, err = self.run_authd(args)
                self.assertEqual(code, 2, err)
                self.assertIn(message, err)
                self.assertEqual(out, "")

    def test_check_config_prints_what_would_be_served(self):
        code, out, err = self.run_authd(
            ["--check-config", "--export", "Name", "--require-pair", "Role=admin,ops",
             "--login-url", LOGIN, "--public-url", SITE, "--login-mode", "header"],
            env={"QXSSO_KEY_FILE": self.keys.files["main"]})
        self.assertEqual((code, err), (0, ""))
        for line in ["listen: 127.0.0.1:9190", "key file: " + self.keys.files["main"],
                     "  line 1: ", "  line 2: ", "export: Name -> X-QXSSO-Name",
                     "required pair: Role = admin, ops", "login URL: " + LOGIN,
                     "public URL: " + SITE, "login mode: header"]:
            self.assertIn("\n" + line, "\n" + out)

    def test_help_version_and_a_taken_address(self):
        self.assertEqual(self.run_authd(["--help"])[0], 0)
        code, out, _ = self.run_authd(["--version"])
        self.assertEqual(code, 0)
        self.assertTrue(out.startswith("qxsso-authd "))
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            code, _, err = self.run_authd(["--key-file", self.keys.files["main"], "--listen",
                                           "127.0.0.1:%d" % taken.getsockname()[1]])
            self.assertEqual(code, 1)
            self.assertIn("in use", err)


class ReloadTests(ServiceTest):
    """SIGHUP replaces the keys whole, and keeps them when the file is bad."""

    def test_good_and_bad_key_files(self):
        path = self.keys.file("rotating", [KEY])
        authd = self.service(key=path)
        fresh = [cookie(self.keys.cookie(GOOD, "new"))]
        self.assertEqual(authd.get("/check", fresh)[0], 401)
        h.write_key_file(path, [NEW, KEY])
        authd.reload()
        self.assertEqual(authd.get("/check", fresh)[0], 200)
        steps = [("empty", b""), ("shared", None), ("an empty line", (NEW + "\n\n" + KEY + "\n").encode())]
        for what, data in steps:
            with self.subTest(what):
                if data is None:
                    h.write_key_file(path, [OTHER], 0o644)
                else:
                    with open(path, "wb") as f:
                        f.write(data)
                    os.chmod(path, 0o600)
                authd.reload()
                self.assertEqual(authd.get("/check", fresh)[0], 200)
                self.assertEqual(authd.get("/check", [cookie(self.keys.cookie(GOOD))])[0], 200)
                last = [line for line in authd.log().splitlines() if "SIGHUP:" in line][-1]
                self.assertIn("error: SIGHUP: key file " + path, last)
                self.assertIn("the keys already loaded stay in use", last)
        m = authd.metrics()
        self.assertEqual(m['qxsso_authd_key_reloads_total{result="ok"}'], 1)
        self.assertEqual(m['qxsso_authd_key_reloads_total{result="failed"}'], len(steps))

    def test_requests_under_way_during_reloads(self):
        # The ring changes order on every reload; a cookie under a key of
        # both must get 200 from every request whichever ring it meets.
        path = self.keys.file("swapping", [KEY, NEW])
        authd = self.service(key=path, log_level="notice")
        good = [cookie(self.keys.cookie(GOOD))]
        failures, stop = [], threading.Event()

        def ask():
            while not stop.is_set():
                status = authd.get("/check", good)[0]
                if status != 200:
                    failures.append(status)

        threads = [threading.Thread(target=ask) for _ in range(4)]
        for t in threads:
            t.start()
        try:
            for i in range(20):
                h.write_key_file(path, [NEW, KEY] if i % 2 == 0 else [KEY, NEW])
                authd.reload()
        finally:
            stop.set()
            for t in threads:
                t.join()
        self.assertEqual(failures, [])
        self.assertEqual(authd.metrics()['qxsso_authd_key_reloads_total{result="ok"}'], 20)


class HostileTests(ServiceTest):
    """10 000 hostile requests; the service answers each or closes, and lives."""

    def test_hostile_requests(self):
        authd = self.service(["--export", "Name", "--login-url", LOGIN, "--public-url", SITE],
                             log_level="warning")
        rng = random.Random(seed())
        good = self.keys.cookie(GOOD)

        def junk(n):
            return bytes(rng.randrange(256) for _ in range(n))

        def hostile():
            kind = rng.randrange(10)
            if kind == 0:
                return junk(rng.randrange(1, 400))
            if kind == 1:  # headers over the limit
                return b"GET / HTTP/1.1\r\nHost: x\r\nCookie: QXSSO=" + b"a" * 70000 + b"\r\n\r\n"
            if kind == 2:  # many Cookie headers
                return b"GET / HTTP/1.1\r\nHost: x\r\n" + b"Cookie: a=1\r\n" * 300 + b"\r\n"
            if kind == 3:  # a damaged good cookie
                text = bytearray(good.encode())
                for _ in range(rng.randrange(1, 5)):
                    text[rng.randrange(len(text))] = rng.choice(b"0123456789abcdef%&=;, \x00")
                return b"GET / HTTP/1.1\r\nHost: x\r\nCookie: QXSSO=" + bytes(text) + b"\r\n\r\n"
            if kind == 4:  # escapes and control bytes in the forwarded URI
                return (b"GET / HTTP/1.1\r\nHost: x\r\nX-Forwarded-Uri: /" + junk(60)
                        .replace(b"\r", b"%").replace(b"\n", b"%") + b"\r\n\r\n")
            if kind == 5:  # a cut request
                return b"GET / HTTP/1.1\r\nHost: x\r\nCookie: QXSSO=" + good.encode()[:30]
            if kind == 6:  # an odd method and version
                return b"BREW /" + junk(8).replace(b" ", b"_") + b" HTTP/9.9\r\n\r\n"
            if kind == 7:  # a body announced and not sent
                return b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 999999\r\n\r\nabc"
            if kind == 8:  # pipelined requests
                return b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n" * 5
            return (b"GET /%s HTTP/1.1\r\nHost: x\r\nCookie: %s\r\n\r\n"
                    % (b"x" * rng.randrange(5000), b"QXSSO=" + "%25%00%ZZ".encode() * 200))

        requests = [hostile() for _ in range(10000)]
        def send(batch):
            for data in batch:
                try:
                    # The first bytes of the answer, or the service closing;
                    # a connection it keeps open ends with its idle timeout.
                    with socket.create_connection(("127.0.0.1", authd.port), timeout=10) as s:
                        s.sendall(data)
                        s.shutdown(socket.SHUT_WR)
                        s.recv(65536)
                except OSError:
                    pass  # the service may close on what it refuses

        threads = [threading.Thread(target=send, args=(requests[i::4],)) for i in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertIsNone(authd.process.poll(), authd.log())
        self.assertEqual(authd.get("/healthz")[0], 200)
        status, answer, _ = authd.get("/check", [cookie(good)])
        self.assertEqual((status, h.header(answer, "X-QXSSO-User")), (200, "alice.k"))
        self.assertEqual(authd.stop(), 0)


# The proxies: each group skips (exit 77) only outside CI when its server is
# missing.
PROXY = {"NginxTests": "nginx", "CaddyTests": "caddy", "LoadTests": "nginx"}

NGINX_SITE = """
  upstream qxsso_authd { server 127.0.0.1:%(authd)d; keepalive 16; }
  server {
    listen 127.0.0.1:@PORT@;
    location / {
      auth_request /qxsso-check;
      auth_request_set $qxsso_user $upstream_http_x_qxsso_user;
      auth_request_set $qxsso_name $upstream_http_x_qxsso_name;
      auth_request_set $qxsso_missing $upstream_http_x_qxsso_missing;
      auth_request_set $qxsso_login $upstream_http_x_qxsso_login;
      error_page 401 = @qxsso_login;
      proxy_set_header X-QXSSO-User $qxsso_user;
      proxy_set_header X-QXSSO-Name $qxsso_name;
      proxy_set_header X-QXSSO-Missing $qxsso_missing;
      proxy_pass http://127.0.0.1:%(backend)d;
    }
    location /open/ {
      proxy_pass http://127.0.0.1:%(backend)d;
    }
    location = /qxsso-check {
      internal;
      proxy_pass http://qxsso_authd/check;
      proxy_http_version 1.1;
      proxy_pass_request_body off;
      proxy_set_header Content-Length "";
      proxy_set_header Connection "";
      proxy_set_header X-Original-URI $request_uri;
      proxy_set_header X-Forwarded-Method $request_method;
      proxy_set_header X-Forwarded-Host $host;
    }
    location @qxsso_login {
      if ($qxsso_login) { return 302 $qxsso_login; }
      return 401;
    }
  }
"""

def nginx_load_config(authd_port):
    """NGINX_SITE whose back end is a second server of the same nginx, which
    answers "ok": a back end that is never the bottleneck of a load run."""
    backend = h.free_port()
    return h.Nginx.wrap(NGINX_SITE % {"authd": authd_port, "backend": backend} + """
  server {
    listen 127.0.0.1:%d;
    location / { return 200 "ok\\n"; }
  }
""" % backend)


CADDY_SITE = """{
	admin off
	auto_https off
}
http://127.0.0.1:@PORT@ {
	route {
		request_header -*qxsso*
		forward_auth 127.0.0.1:%(authd)d {
			uri /check
			copy_headers X-QXSSO-User X-QXSSO-Name X-QXSSO-Missing
		}
		reverse_proxy 127.0.0.1:%(backend)d
	}
}
"""

FORGED = [("X-QXSSO-User", "mallory"), ("X-Qxsso-Name", "mallory"),
          ("X-QXSSO-Missing", "mallory"), ("X.QXSSO.User", "mallory"),
          ("x_qxsso_user", "mallory"), ("X_QXSSO-Name", "mallory")]


class ProxyTests(ServiceTest):
    """What a client of the proxy sees, and what reaches the back end."""

    server = None  # harness class
    site = None
    mode = "redirect"
    # How an exported pair the cookie lacks reaches the back end.
    absent = {"x-qxsso-missing": ""}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.backend = h.Backend().__enter__()
        cls.authd = cls.service(["--export", "Name", "--export", "Missing", "--require-pair",
                                 "Role=ops,admin", "--login-mode", cls.mode, "--login-url",
                                 LOGIN, "--public-url", SITE])
        config = cls.site % {"authd": cls.authd.port, "backend": cls.backend.port}
        if cls.server is h.Nginx:
            config = h.Nginx.wrap(config)
        cls.proxy = cls.server(config).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.proxy.__exit__()
        cls.backend.__exit__()
        super().tearDownClass()

    def backend_headers(self, status, body):
        self.assertEqual(status, 200, body)
        return json.loads(body)["headers"]

    def test_identity_reaches_the_back_end_and_forgeries_do_not(self):
        text = self.keys.cookie(GOOD)
        status, _, body = self.proxy.get("/app/page?x=1", [cookie(text)] + FORGED)
        received = self.backend_headers(status, body)
        identity = {n.lower(): v for n, v in received if is_identity_header(n)}
        self.assertEqual(identity, {"x-qxsso-user": "alice.k", "x-qxsso-name": "Alice K",
                                    **self.absent})
        self.assertNotIn("mallory", body.decode())

    def test_not_signed_on_never_reaches_the_back_end(self):
        page = "/app/a%20b/%3F?q=%25&r=1"
        for what, headers, expected in [("navigation", FORGED, 302),
                                        ("XMLHttpRequest", FORGED + XHR, 401),
                                        ("wrong key", [cookie(self.keys.cookie(GOOD, "other"))],
                                         302)]:
            with self.subTest(what):
                status, answer, body = self.proxy.get(page, headers)
                self.assertEqual(status, expected)
                self.assertNotIn(b'"headers"', body)
                if expected == 302:
                    self.assertEqual(back_of(h.header(answer, "Location")), SITE + page)

    def test_fails_closed_without_the_service(self):
        config = self.site % {"authd": h.free_port(), "backend": self.backend.port}
        if self.server is h.Nginx:
            config = h.Nginx.wrap(config)
        with self.server(config) as proxy:
            status, _, body = proxy.get("/app/", [cookie(self.keys.cookie(GOOD))])
            self.assertGreaterEqual(status, 500)
            self.assertNotIn(b'"headers"', body)

    def test_a_refused_pair_is_a_403(self):
        pairs = [("UserID", "bob"), ("Role", "guest")]
        status, _, body = self.proxy.get("/app/", [cookie(self.keys.cookie(pairs))])
        self.assertEqual(status, 403)
        self.assertNotIn(b'"headers"', body)


class NginxTests(ProxyTests):
    server = h.Nginx
    site = NGINX_SITE
    mode = "header"
    # proxy_set_header passes no header for an empty value; the client's own
    # header of that name is replaced all the same.
    absent = {}


class CaddyTests(ProxyTests):
    server = h.Caddy
    site = CADDY_SITE

    def test_guests_arrive_with_empty_identity(self):
        # Caddy 2.6 hands the placeholder's text on for a header the answer
        # leaves out; the service's empty headers keep it from the back end.
        authd = self.service(["--optional", "--export", "Name"])
        config = self.site % {"authd": authd.port, "backend": self.backend.port}
        config = config.replace("X-QXSSO-Missing", "")
        with h.Caddy(config) as caddy:
            status, _, body = caddy.get("/app/", FORGED)
            identity = {n.lower(): v for n, v in self.backend_headers(status, body)
                        if is_identity_header(n)}
            self.assertEqual(identity, {"x-qxsso-user": "", "x-qxsso-name": ""})


class LoadTests(ServiceTest):
    """ab: 100 000 signed-on requests at 50 at once through nginx, none failed."""

    def test_ab_through_nginx(self):
        ab = shutil.which("ab")
        if not ab:
            self.skipTest("ab (apache2-utils) is not installed")
        authd = self.service(["--export", "Name"], log_level="warning")
        with h.Nginx(nginx_load_config(authd.port)) as nginx:
            result = subprocess.run(
                [ab, "-q", "-n", "100000", "-c", "50", "-k", "-H",
                 "Cookie: QXSSO=" + self.keys.cookie(GOOD),
                 "http://127.0.0.1:%d/app/" % nginx.port],
                capture_output=True, text=True, timeout=900)
        print(result.stdout)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stdout, r"Complete requests:\s+100000")
        self.assertRegex(result.stdout, r"Failed requests:\s+0\n")
        self.assertNotIn("Non-2xx responses", result.stdout)


def main():
    groups = sys.argv[1:]
    for group in groups:
        needed = PROXY.get(group)
        if needed and not shutil.which(needed) and not os.path.exists("/usr/sbin/" + needed):
            if os.environ.get("CI"):
                print("%s is missing, and CI needs it" % needed)
                return 1
            print("skipped: %s is not installed" % needed)
            return 77
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromName(g, sys.modules[__name__])
                               for g in groups)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.exit(main())
