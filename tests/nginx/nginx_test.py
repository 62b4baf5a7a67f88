"""ngx_http_qxsso_module in a real nginx.

Run by CTest with the class to run as argument; the paths come from the
environment: QXSSO_NGINX (the nginx binary), QXSSO_NGINX_MODULE (the built
module), QXSSO_LIBRARY (libqxsso.so.1) and QXSSO_FUZZ_CORPUS (the lookup fuzz
corpus).  Random cases print their seed and take one from QXSSO_TEST_SEED.
"""

import ctypes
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
import nginx_harness as h  # noqa: E402

LIB = h.Library(h.LIBRARY)
_C = ctypes.CDLL(h.LIBRARY)
for _name in ("qxsso_reason_text", "qxsso_key_file_reason_text", "qxsso_key_strength_text"):
    getattr(_C, _name).restype = ctypes.c_char_p
    getattr(_C, _name).argtypes = [ctypes.c_int]

# Reasons and texts come from the library, the one source of them.
NO_COOKIE, TOO_LONG, NO_USER, EMPTY_USER, BAD_VALUE, UNSIGNED, BAD_SIGNATURE, EXPIRED, \
    WEAK_KEY, CONTROL_CHAR, RULE_FAILED = range(1, 12)
(KF_MISSING, KF_UNREADABLE, KF_NOT_REGULAR, KF_SHARED, KF_EMPTY, KF_EMPTY_LINE, KF_ZERO_BYTE,
 KF_TOO_LARGE, KF_WEAK_KEY, KF_WRONG_OWNER, KF_UNSAFE_FOLDER) = range(1, 12)


def reason(n):
    return _C.qxsso_reason_text(n).decode()


def key_file_reason(n):
    return _C.qxsso_key_file_reason_text(n).decode()


KEY = "nginx test key, 24 chars"
OLD = "the older key string 24!"
OTHER = "a key no server here has"
NEW = "freshly rotated key 24ch"
SHORT = "short key"
for _k in (KEY, OLD, OTHER, NEW):
    assert len(_k) >= 24, _k

GOOD_PAIRS = [("UserID", "alice.k"), ("Name", "Alice K\xe9rouac"), ("Sex", ""),
              ("Age", "41"), ("UniID", "u-7731"), ("Role", "staff")]
PUBLIC = "http://sso-test.example:8443"
LOGIN = "https://sso.example/login?back=%s"


def cookie(text, name="QXSSO"):
    return ("Cookie", "%s=%s" % (name, text))


def good(key=KEY, pairs=GOOD_PAIRS):
    return cookie(LIB.cookie(key, pairs))


def seed():
    value = int(os.environ.get("QXSSO_TEST_SEED", random.SystemRandom().randrange(2**32)))
    print("seed %d (set QXSSO_TEST_SEED to repeat)" % value, flush=True)
    return value


def forwarded(backend_port, extra=""):
    """A location body that hands the identity on to the echo back end."""
    return ("proxy_set_header X-QXSSO-User $qxsso_user; "
            "proxy_set_header X-QXSSO-Name $qxsso_pair_name; "
            "proxy_set_header X-QXSSO-Uni-ID $qxsso_pair_uniid; "
            "proxy_set_header X-QXSSO-Missing $qxsso_pair_missing; %s "
            "proxy_pass http://127.0.0.1:%d;" % (extra, backend_port))


def crashed(log):
    return "exited on signal" in log or "Segmentation fault" in log


def identity_headers(headers):
    """The (name, value) pairs of the back end's request that the library's
    predicate calls identity headers (re-derived here as the rule says)."""
    return [(k, v) for k, v in headers
            if re.sub(r"[^A-Za-z0-9]", "-", k).upper().startswith("X-QXSSO-")]


class RequestTests(unittest.TestCase):
    """One nginx with every kind of location, an echo back end beside it."""

    @classmethod
    def setUpClass(cls):
        cls.backend = h.Backend().__enter__()
        b = cls.backend.port
        conf = """
    server {
        listen 127.0.0.1:{port};
        server_name _;
        root {dir}/html;
        qxsso_key_file {key};
        qxsso_public_url %(public)s;
        qxsso_realm "Staff pages";
        location /open/ { }
        location /open/proxy { %(fwd)s }
        location /app/ { qxsso on; qxsso_export Name Sex Age UniID Missing; %(fwd)s
            location /app/inner/ { qxsso_export Age; %(fwd)s }
        }
        location /static/ { qxsso on; }
        location /named/ { qxsso on; qxsso_cookie_name SSOX; qxsso_user Name; %(fwd)s }
        location /login/ { qxsso on; qxsso_login_url "%(login)s"; qxsso_export Name; %(fwd)s
            location /login/off/ { qxsso_login_url off; %(fwd)s }
        }
        location /signed/ { qxsso on; qxsso_require_signature on; qxsso_leeway 60;
                            qxsso_export Name; %(fwd)s }
        location /pair/ { qxsso on; qxsso_login_url "%(login)s";
                          qxsso_require_pair Role admin staff; qxsso_require_pair Age 41; %(fwd)s }
        location /optional/ { qxsso optional; qxsso_export Name; %(fwd)s }
        location /nofwd/ { qxsso on; qxsso_forward_cookie off; %(fwd)s }
        location = /logout { qxsso_logout; qxsso_cookie_domain example.org; }
        location = /logout/away { qxsso_logout; qxsso_logout_url https://sso.example/bye; }
        location /any/ { satisfy any; allow 127.0.0.1; deny all; qxsso on;
                         qxsso_login_url "%(login)s"; %(fwd)s }
        location /ix/ { qxsso optional; index static.html; }
        location /redir/ { qxsso on; try_files $uri /sig/static.html; }
        location /sig/ { qxsso on; qxsso_require_signature on; }
        location /anydeny/ { satisfy any; deny all; qxsso on; qxsso_login_url "%(login)s";
                             %(fwd)s }
    }
    server {
        listen 127.0.0.1:{port};
        server_name signed.example;
        qxsso_key_file {key};
        qxsso_signatures_only on;
        location /app/ { qxsso on; %(fwd)s }
        location /open/ { %(fwd)s }
    }
    server {
        listen 127.0.0.1:{port};
        server_name under.example;
        underscores_in_headers on;
        qxsso_key_file {key};
        location /app/ { qxsso on; %(fwd)s }
        location /open/ { %(fwd)s }
    }
    server {
        listen 127.0.0.1:{port};
        server_name trusted.example;
        qxsso_strip_headers off;
        location /open/ { proxy_pass http://127.0.0.1:%(backend)d; }
    }
    server {
        listen 127.0.0.1:{port};
        server_name invalid.example;
        ignore_invalid_headers off;
        qxsso_key_file {key};
        location /app/ { qxsso on; %(fwd)s }
        location /open/ { %(fwd)s }
    }
""" % {"public": PUBLIC, "login": LOGIN, "fwd": forwarded(b), "backend": b}
        cls.server = h.Nginx([KEY, OLD], conf, folders=("static", "ix", "sig", "redir"))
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
        for secret in [KEY, OLD, "alice.k", "K\xe9rouac", "u-7731", LIB.cookie(KEY, GOOD_PAIRS)]:
            if secret in log:
                raise AssertionError("the error log holds %r:\n%s" % (secret, log))
        if crashed(log):
            raise AssertionError("a worker crashed:\n" + log)

    def get(self, path, headers=(), **kw):
        return h.get(self.port, path, headers, **kw)

    def echo(self, path, headers=(), **kw):
        """The back end's view: (status, dict of the headers it received)."""
        status, _, body = self.get(path, headers, **kw)
        if status != 200:
            return status, None
        got = json.loads(body)["headers"]
        return status, got

    def test_good_cookie_reaches_the_back_end(self):
        text = LIB.cookie(KEY, GOOD_PAIRS)
        cases = [
            ("current key", [good()]),
            ("old key of the file", [good(OLD, GOOD_PAIRS + [("Other", "x")])]),
            ("among other cookies", [("Cookie", "a=1; QXSSOX=2; QXSSO=%s; b=3" % text)]),
            ("two Cookie headers", [("Cookie", "theme=dark"), cookie(text)]),
            ("joined with a comma", [("Cookie", "theme=dark, QXSSO=%s" % text)]),
            ("URL-escaped", [cookie(text.replace("&", "%26"))]),
        ]
        for what, headers in cases:
            with self.subTest(what):
                status, got = self.echo("/app/x", headers)
                self.assertEqual(status, 200)
                ids = dict(identity_headers(got))
                self.assertEqual(ids, {"X-QXSSO-User": "alice.k", "X-QXSSO-Uni-ID": "u-7731",
                                       "X-QXSSO-Name": "Alice K\xe9rouac"})
        # Static files too; an inner location's export list replaces the outer one.
        self.assertEqual(self.get("/static/static.html", [good()])[:1], (200,))
        status, got = self.echo("/app/inner/x", [good()])
        self.assertEqual(dict(identity_headers(got)), {"X-QXSSO-User": "alice.k"})

    def test_cookie_and_user_names(self):
        text = LIB.cookie(KEY, GOOD_PAIRS)
        status, got = self.echo("/named/x", [("Cookie", "QXSSO=%s; SSOX=%s" % (text, text))])
        self.assertEqual(dict(identity_headers(got))["X-QXSSO-User"], "Alice K\xe9rouac")
        self.assertEqual(self.get("/named/x", [cookie(text)])[0], 401)

    def test_no_good_cookie_is_refused(self):
        cases = [
            ("no cookie", [], NO_COOKIE),
            ("another cookie only", [("Cookie", "theme=dark")], NO_COOKIE),
            ("wrong key", [good(OTHER)], BAD_VALUE),
            ("damaged user value", [cookie(LIB.cookie(KEY, GOOD_PAIRS).replace("=", "=0", 1))],
             BAD_VALUE),
            ("no user pair", [good(KEY, [("Name", "x")])], NO_USER),
            ("empty user", [good(KEY, [("UserID", "")])], EMPTY_USER),
            ("line feed in the user", [good(KEY, [("UserID", "a\nX-Evil: 1")])], CONTROL_CHAR),
            ("control character in an export", [good(KEY, [("UserID", "a"), ("Name", "b\r")])],
             CONTROL_CHAR),
        ]
        kinds = [  # (method, headers, 302 with a login URL?)
            ("GET", [], True),
            ("HEAD", [], True),
            ("GET", [("X-Requested-With", "XMLHttpRequest")], False),
            ("POST", [], False),
            ("POST", [("Sec-Fetch-Mode", "navigate")], True),
            ("GET", [("Sec-Fetch-Mode", "cors")], False),
        ]
        for what, headers, why in cases:
            for method, extra, navigation in kinds:
                with self.subTest(what, method=method, extra=extra):
                    before = self.server.log()
                    status, out, _ = self.get("/login/x", headers + extra, method=method)
                    self.assertEqual(status, 302 if navigation else 401)
                    self.assertEqual(out["cache-control"], "no-store")
                    self.assertEqual(out["vary"], "Cookie, Sec-Fetch-Mode, X-Requested-With")
                    if navigation:
                        self.assertTrue(out["location"].startswith("https://sso.example/login?"))
                    else:
                        self.assertEqual(out["www-authenticate"], 'QXSSO realm="Staff pages"')
                    time.sleep(0.05)
                    new = self.server.log()[len(before):]
                    self.assertEqual(new.count("qxsso: not signed on: " + reason(why)), 1, new)
                status, out, _ = self.get("/app/x", headers)
                self.assertEqual(status, 401)
                self.assertNotIn("location", out)
                self.assertEqual(self.get("/login/off/x", headers)[0], 401)

    def test_login_url_carries_the_exact_request(self):
        targets = ["/login/x", "/login/a%20b/c", "/login/p%0d%0aq%3F%23%25?a=1&b=%2F&c",
                   "/login/?", "/login/%E2%82%AC?q=%26&r=a+b"]
        for target in targets:
            for host in ("127.0.0.1", "evil.example", "sso-test.example:1"):
                with self.subTest(target, host=host):
                    status, out, _ = self.get(target, host=host)
                    self.assertEqual(status, 302)
                    query = urllib.parse.urlsplit(out["location"]).query
                    self.assertTrue(query.startswith("back="))
                    back = urllib.parse.unquote(query[len("back="):])
                    self.assertEqual(back, PUBLIC + target)

    def test_signatures_required(self):
        now = int(time.time())
        text = LIB.cookie(KEY, GOOD_PAIRS)
        signed = h.sign(KEY, text)
        cases = [
            ("signed", cookie(signed), 200, None),
            ("signed under the old key", cookie(h.sign(OLD, LIB.cookie(OLD, GOOD_PAIRS))), 200,
             None),
            ("expiry ahead", cookie(h.sign(KEY, text, now + 600)), 200, None),
            ("expired within the leeway", cookie(h.sign(KEY, text, now - 20)), 200, None),
            ("unsigned", cookie(text), 401, UNSIGNED),
            ("signed under another key", cookie(h.sign(OTHER, text)), 401, BAD_SIGNATURE),
            ("MAC altered", cookie(signed[:-1] + ("0" if signed[-1] != "0" else "1")), 401,
             BAD_SIGNATURE),
            ("expired", cookie(h.sign(KEY, text, now - 600)), 401, EXPIRED),
            ("pairs after a zero byte", cookie(signed + "%00&xUserID=" + LIB.encrypt(KEY, "x")),
             401, None),
        ]
        for what, header, expected, why in cases:
            with self.subTest(what):
                before = self.server.log()
                status, got = self.echo("/signed/x", [header])
                self.assertEqual(status, expected)
                if status == 200:
                    self.assertEqual(dict(identity_headers(got))["X-QXSSO-User"], "alice.k")
                if why:
                    time.sleep(0.05)
                    self.assertIn("qxsso: not signed on: " + reason(why),
                                  self.server.log()[len(before):])
        # The server-level switch: every reader of that server requires signatures.
        self.assertEqual(self.get("/app/x", [cookie(text)], host="signed.example")[0], 401)
        self.assertEqual(self.get("/app/x", [cookie(signed)], host="signed.example")[0], 200)

    def test_identity_headers_never_reach_the_back_end(self):
        forged = [("X-QXSSO-User", "mallory"), ("x-qxsso-user", "mallory"),
                  ("X_QXSSO_User", "mallory"), ("X.QXSSO.User", "mallory"),
                  ("X-Qxsso-Name", "mallory"), ("x_qxsso-uni-id", "mallory"),
                  ("X-QXSSO-", "mallory"), ("X-QXSSO-Role", "admin")]
        for host in ("127.0.0.1", "signed.example", "under.example", "invalid.example"):
            for path, headers, user in [("/open/proxy" if host == "127.0.0.1" else "/open/x",
                                         [], None),
                                        ("/app/x", [cookie(h.sign(KEY, LIB.cookie(
                                            KEY, GOOD_PAIRS)))], "alice.k")]:
                with self.subTest(host=host, path=path):
                    status, got = self.echo(path, forged + headers, host=host)
                    self.assertEqual(status, 200)
                    ids = identity_headers(got)
                    self.assertNotIn("mallory", [v for _, v in ids])
                    self.assertNotIn("admin", [v for _, v in ids])
                    self.assertEqual(dict(ids).get("X-QXSSO-User"), user)
                    self.assertIn(["X-Other", "kept"], self.echo(
                        path, forged + headers + [("X-Other", "kept")], host=host)[1])

    def test_strip_headers_off(self):
        # A server whose clients are trusted to set them passes them on.
        status, got = self.echo("/open/x", [("X-QXSSO-User", "proxy-checked")],
                                host="trusted.example")
        self.assertIn(["X-QXSSO-User", "proxy-checked"], got)

    def test_required_pairs(self):
        cases = [
            ("both pairs hold", GOOD_PAIRS, 200),
            ("other allowed value", [("UserID", "bob"), ("Role", "admin"), ("Age", "41")], 200),
            ("value not allowed", [("UserID", "bob"), ("Role", "guest"), ("Age", "41")], 403),
            ("second rule fails", [("UserID", "bob"), ("Role", "admin"), ("Age", "42")], 403),
            ("pair absent", [("UserID", "bob"), ("Age", "41")], 403),
            ("case differs", [("UserID", "bob"), ("Role", "Admin"), ("Age", "41")], 403),
        ]
        for what, pairs, expected in cases:
            with self.subTest(what):
                before = self.server.log()
                # A navigation with a login URL set: never the redirect for a signed-on user.
                status, out, _ = self.get("/pair/x", [good(KEY, pairs)])
                self.assertEqual(status, expected)
                self.assertNotIn("location", out)
                if expected == 403:
                    self.assertEqual(out["cache-control"], "no-store")
                    time.sleep(0.05)
                    self.assertIn("qxsso: forbidden: " + reason(RULE_FAILED),
                                  self.server.log()[len(before):])
        self.assertEqual(self.get("/pair/x")[0], 302)

    def test_optional(self):
        cases = [("no cookie", [], None), ("bad cookie", [good(OTHER)], None),
                 ("good cookie", [good()], "alice.k")]
        for what, headers, user in cases:
            with self.subTest(what):
                status, got = self.echo("/optional/x", headers)
                self.assertEqual(status, 200)
                self.assertEqual(dict(identity_headers(got)).get("X-QXSSO-User"), user)

    def test_forward_cookie_off(self):
        text = LIB.cookie(KEY, GOOD_PAIRS)
        cases = [
            ("alone", [cookie(text)], []),
            ("between others", [("Cookie", "a=1; QXSSO=%s; b=2" % text)], ["a=1; b=2"]),
            ("first", [("Cookie", "QXSSO=%s; b=2" % text)], ["b=2"]),
            ("comma-joined", [("Cookie", "a=1,QXSSO=%s,b=2" % text)], ["a=1,b=2"]),
            ("two headers", [("Cookie", "theme=dark"), cookie(text)], ["theme=dark"]),
            ("twice", [("Cookie", "QXSSO=%s; x=1; QXSSO=junk" % text)], ["x=1"]),
        ]
        for what, headers, expected in cases:
            with self.subTest(what):
                status, got = self.echo("/nofwd/x", headers)
                self.assertEqual(status, 200)
                self.assertEqual([v for k, v in got if k.lower() == "cookie"], expected)
                self.assertEqual(dict(identity_headers(got))["X-QXSSO-User"], "alice.k")
        # The default hands the cookie on untouched.
        status, got = self.echo("/app/x", [("Cookie", "a=1; QXSSO=%s" % text)])
        self.assertIn(["Cookie", "a=1; QXSSO=%s" % text], got)

    def test_logout(self):
        status, out, _ = self.get("/logout", [good()])
        self.assertEqual(status, 204)
        self.assertEqual(out["set-cookie"],
                         "QXSSO=; Path=/; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT; "
                         "HttpOnly; SameSite=Lax; Domain=example.org")
        self.assertEqual(out["cache-control"], "no-store")
        status, out, _ = self.get("/logout/away", method="POST")
        self.assertEqual(status, 302)
        self.assertEqual(out["location"], "https://sso.example/bye")
        self.assertTrue(out["set-cookie"].startswith("QXSSO=; Path=/; Max-Age=0;"))

    def test_internal_redirects(self):
        # The index's internal redirect stays in the location: the answer is
        # reused, and the refusal logged once.
        before = self.server.log()
        self.assertEqual(self.get("/ix/", [good(OTHER)])[0], 200)
        self.assertEqual(self.server.log()[len(before):].count("qxsso: not signed on"), 1)
        # try_files lands where signatures are required: checked again there.
        text = LIB.cookie(KEY, GOOD_PAIRS)
        self.assertEqual(self.get("/redir/none", [cookie(text)])[0], 401)
        self.assertEqual(self.get("/redir/none", [cookie(h.sign(KEY, text))])[0], 200)
        self.assertEqual(self.get("/redir/none")[0], 401)

    def test_satisfy_any(self):
        # Without a good cookie, allow 127.0.0.1 grants: no identity, and no
        # refusal left behind.
        status, out, body = self.get("/any/x")
        self.assertEqual(status, 200)
        self.assertNotIn("www-authenticate", out)
        self.assertNotIn("cache-control", out)
        self.assertEqual(identity_headers(json.loads(body)["headers"]), [])
        # The module runs before allow and grants a good cookie itself.
        status, got = self.echo("/any/x", [good()])
        self.assertEqual(dict(identity_headers(got))["X-QXSSO-User"], "alice.k")
        # deny all: the module decides, with a 401 (never the redirect).
        status, out, _ = self.get("/anydeny/x")
        self.assertEqual(status, 401)
        self.assertNotIn("location", out)
        status, got = self.echo("/anydeny/x", [good()])
        self.assertEqual(dict(identity_headers(got))["X-QXSSO-User"], "alice.k")


def key_file_line(conf_file):
    with open(conf_file) as f:
        for number, line in enumerate(f, 1):
            if "qxsso_key_file" in line:
                return number
    raise AssertionError("no qxsso_key_file in " + conf_file)


SIMPLE = """
    server {
        listen 127.0.0.1:{port};
        root {dir}/html;
        qxsso_key_file %s;
        location /app/ { qxsso on; }
        %s
    }
"""


class ConfigTests(unittest.TestCase):
    """nginx -t refuses what would fail later, naming the file and line."""

    def test_key_file_refusals(self):
        cases = [  # (what, key file bytes or None for no file, mode, reason, line)
            ("missing", None, 0o600, KF_MISSING, 0),
            ("shared with the group", KEY.encode() + b"\n", 0o640, KF_SHARED, 0),
            ("readable by others", KEY.encode() + b"\n", 0o604, KF_SHARED, 0),
            ("empty", b"", 0o600, KF_EMPTY, 0),
            ("empty line", b"%s\n\n%s\n" % (KEY.encode(), OLD.encode()), 0o600, KF_EMPTY_LINE, 2),
            ("zero byte", b"%s\n%s\0x\n" % (KEY.encode(), OLD.encode()), 0o600, KF_ZERO_BYTE, 2),
            ("weak key string", b"%s\n\x01\x01\x01\x01\x01\x01\x01\x01\n" % KEY.encode(), 0o600,
             KF_WEAK_KEY, 2),
        ]
        for what, data, mode, why, line in cases:
            with self.subTest(what), h.Nginx(None, SIMPLE % ("{key}", "")) as server:
                if data is not None:
                    server.write_key_file(data, mode)
                status, out = server.config_test()
                self.assertNotEqual(status, 0, out)
                self.assertIn("[emerg]", out)
                self.assertIn(key_file_reason(why), out)
                if line:
                    self.assertIn("line %d " % line, out)
                self.assertIn("%s:%d" % (server.conf_file, key_file_line(server.conf_file)), out)
                self.assertNotIn(KEY, out)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to give files away")
    def test_owner_and_folder_refusals(self):
        import pwd
        nobody = pwd.getpwnam("nobody")
        with h.Nginx([KEY], SIMPLE % ("{key}", "")) as server:
            os.chown(server.key_file, nobody.pw_uid, nobody.pw_gid)
            status, out = server.config_test()
            self.assertNotEqual(status, 0)
            self.assertIn(key_file_reason(KF_WRONG_OWNER), out)
        with h.Nginx(None, SIMPLE % ("{dir}/keys/cookie.key", "")) as server:
            os.makedirs(os.path.join(server.dir, "keys"))
            os.chmod(os.path.join(server.dir, "keys"), 0o777)
            server.write_key_file([KEY], path=os.path.join(server.dir, "keys", "cookie.key"))
            status, out = server.config_test()
            self.assertNotEqual(status, 0)
            self.assertIn(key_file_reason(KF_UNSAFE_FOLDER), out)

    def test_configuration_refusals(self):
        cases = [
            ("login URL without a public URL",
             'location /login/ { qxsso on; qxsso_login_url "https://sso.example/?back=%s"; }',
             "qxsso_public_url"),
            ("signatures required under a short key",
             "location /s/ { qxsso on; qxsso_require_signature on; }",
             "key string on line 2 of key file"),
            ("signatures-only server and an inner off",
             "qxsso_signatures_only on; location /s/ { qxsso on; qxsso_require_signature off; }",
             "qxsso_require_signature off"),
            ("bad pair name", "location /p/ { qxsso on; qxsso_export \"a=b\"; }", "[emerg]"),
            ("public URL with a path", "qxsso_public_url https://a.example/x;",
             "qxsso_public_url"),
            ("leeway over a year", "qxsso_leeway 400d;", "qxsso_leeway"),
            ("realm with a quote", "qxsso_realm 'a\"b';", "qxsso_realm"),
        ]
        for what, extra, expected in cases:
            keys = [KEY, SHORT] if "short key" in what else [KEY]
            with self.subTest(what), h.Nginx(keys, SIMPLE % ("{key}", extra)) as server:
                status, out = server.config_test()
                self.assertNotEqual(status, 0, out)
                self.assertIn(expected, out)
                self.assertNotIn(SHORT, out)

    def test_weak_keys_warn_but_start(self):
        with h.Nginx([KEY, SHORT], SIMPLE % ("{key}", "")) as server:
            status, out = server.config_test()
            self.assertEqual(status, 0, out)
            self.assertIn("[warn]", out)
            self.assertIn("line 2 is too weak for signed cookies", out)
            self.assertNotIn(SHORT, out)


class RotationTests(unittest.TestCase):
    def test_reload_rereads_the_key_file(self):
        with h.Nginx([KEY, OLD], SIMPLE % ("{key}", ""), folders=("app",)) as server:
            server.start()

            def status(key):
                return h.get(server.port, "/app/static.html", [good(key)])[0]

            self.assertEqual((status(KEY), status(OLD), status(NEW)), (200, 200, 401))
            # A file that has gone bad: the reload is refused, the old workers serve on.
            server.write_key_file([NEW, KEY], mode=0o644)
            self.assertFalse(server.reload())
            self.assertIn(key_file_reason(KF_SHARED), server.log())
            self.assertEqual((status(KEY), status(OLD), status(NEW)), (200, 200, 401))
            server.write_key_file([NEW, KEY])
            self.assertTrue(server.reload())
            self.assertEqual((status(KEY), status(OLD), status(NEW)), (200, 401, 200))
            self.assertFalse(crashed(server.log()))


class HostileTests(unittest.TestCase):
    """10 000 hostile cookies: no 5xx, no worker exiting on a signal."""

    COUNT = 10000

    def cookies(self, rng):
        return h.hostile_cookies(rng, LIB, KEY, GOOD_PAIRS, self.COUNT)

    def test_hostile_cookies(self):
        rng = random.Random(seed())
        cookies = list(self.cookies(rng))
        with h.Backend() as backend, h.Nginx([KEY, OLD], """
    server {
        listen 127.0.0.1:{port};
        root {dir}/html;
        qxsso_key_file {key};
        location /app/ { qxsso on; qxsso_export Name Age; qxsso_forward_cookie off;
            location /app/proxy { %s }
        }
        location /signed/ { qxsso on; qxsso_require_signature on; qxsso_export Name; }
    }""" % forwarded(backend.port), folders=("app", "signed"), log_level="notice") as server:
            server.start()
            statuses, failures = h.send_cookies(
                lambda: h.Client(server.port), cookies,
                ["/app/static.html", "/signed/static.html", "/app/proxy"])
            print("statuses:", dict(sorted(statuses.items())), flush=True)
            self.assertEqual(failures, [])
            self.assertEqual(sum(statuses.values()), len(cookies))
            self.assertEqual(h.get(server.port, "/app/static.html", [good()])[0], 200)
            self.assertFalse(crashed(server.log()), server.log())


class LoadTests(unittest.TestCase):
    def test_ab_with_a_good_cookie(self):
        ab = shutil.which("ab")
        self.assertIsNotNone(ab, "ab (apache2-utils) is needed")
        with h.Nginx([KEY, OLD], SIMPLE % ("{key}", ""), folders=("app",),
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
            self.assertFalse(crashed(server.log()))


if __name__ == "__main__":
    unittest.main(verbosity=2)
