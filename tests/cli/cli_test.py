#!/usr/bin/env python3
"""Runs the built qxsso tool as a user would and checks what it prints, the
files it leaves and its exit status, against openssl enc, sha1sum and the
library's own GetQXCookieValue (through a small helper program).

Usage: cli_test.py --qxsso BIN --lookup BIN --source-dir DIR [--wrapper=CMD|ARG...] [TestCase...]

Random inputs come from QXSSO_SEED when set (printed either way).  Every
captured output of every run is checked for key text.
"""
import argparse
import hashlib
import hmac
import os
import pty
import random
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ARGS = None
RNG = None

# Key strings of the tests; none may ever show in any output.
CURRENT_KEY = "K3y-0f-the-tests:current"
OLD_KEY = "0ld-k3y of the tests!!!!"
DEMO_KEY = "qxsso-demo-cookie-key"  # the sample cookie's key string
ALL_KEYS = [CURRENT_KEY, OLD_KEY, DEMO_KEY]

HAVE_OPENSSL = shutil.which("openssl") is not None
HAVE_SHA1SUM = shutil.which("sha1sum") is not None


def key_bytes(key_string, n=24):
    """The key bytes of a key string: its first n characters, space-filled."""
    return key_string.encode()[:n].ljust(n, b" ")


def secret_texts():
    texts = []
    for k in ALL_KEYS:
        texts += [k.encode(), key_bytes(k).hex().encode(), key_bytes(k, 8).hex().encode()]
    return texts


class Tool(unittest.TestCase):
    """Common helpers: a scratch folder, key files, running the tool."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qxsso-cli-")
        self.keys = self.key_file("keys", [CURRENT_KEY, OLD_KEY])

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def key_file(self, name, lines, mode=0o600):
        p = self.path(name)
        with open(p, "wb") as f:
            f.write(("\n".join(lines) + "\n").encode())
        os.chmod(p, mode)
        return p

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def qxsso(self, *args, input=b"", env=None, stdin=None, timeout=900):
        """Runs the tool; returns (status, stdout, stderr) and checks that no
        key text shows in either stream."""
        full_env = dict(os.environ)
        full_env.pop("QXSSO_KEY_FILE", None)
        full_env.pop("HTTP_COOKIE", None)
        if env:
            full_env.update(env)
        cmd = ARGS.wrapper + [ARGS.qxsso] + list(args)
        p = subprocess.run(cmd, input=input if stdin is None else None, stdin=stdin,
                           capture_output=True, env=full_env, cwd=self.dir, timeout=timeout)
        self.assert_no_secret(p.stdout, p.stderr)
        self.assert_clean_under_wrapper(p.stderr)
        return p.returncode, p.stdout, p.stderr

    def assert_clean_under_wrapper(self, err):
        # valgrind's error status 1 is also the tool's negative answer: look
        # at its report instead.
        if ARGS.wrapper:
            self.assertNotRegex(err, rb"(?m)^==\d+== ", "valgrind reported an error")

    def assert_no_secret(self, *streams):
        for s in streams:
            for secret in secret_texts():
                self.assertNotIn(secret, s, "key text in the output")

    def assert_runs(self, *args, **kw):
        rc, out, err = self.qxsso(*args, **kw)
        self.assertEqual(rc, 0, err.decode(errors="replace"))
        return out


def quick():
    """Under a wrapper such as valgrind every run is slow: fewer, smaller cases."""
    return bool(ARGS.wrapper)


# ---------------------------------------------------------------- cookies

def sample_cookie():
    with open(os.path.join(ARGS.source_dir, "sample", "qxsso_sample_cookie.h")) as f:
        text = f.read()
    body = text[text.index("sample_cookie[]"):]
    body = body[:body.index(";")]
    return "".join(re.findall(r'"([^"]*)"', body))


SAMPLE_VALUES = {"Certificate": "P1023", "Sex": "F", "Name": "Kim Min-ji",
                 "UniID": "UN20240917", "Age": "29", "UserID": "minji.kim"}


def mac_key(key_string):
    return hashlib.sha1(b"qxsso-mac-v1" + key_bytes(key_string)).digest()


def sign(text, key_string):
    """The signed form of a decoded cookie text, computed here independently."""
    mac = hmac.new(mac_key(key_string), text.encode(), hashlib.sha1).hexdigest()
    return text + "&QXMAC=" + mac


class CookieTest(Tool):
    def setUp(self):
        super().setUp()
        # The sample cookie is under the old key of a two-line key file.
        self.sample_keys = self.key_file("sample-keys", [CURRENT_KEY, DEMO_KEY])
        self.cookie = sample_cookie()

    def test_get_from_each_source(self):
        names = list(SAMPLE_VALUES)
        want = "".join(SAMPLE_VALUES[n] + "\n" for n in names).encode()
        header = "lang=ko; QXSSO=" + self.cookie + "; other=1"
        sources = [
            ("--cookie", ["--cookie", self.cookie], {}, b""),
            ("standard input", [], {}, self.cookie.encode() + b"\n"),
            ("header on standard input", ["--cookie-name", "QXSSO"], {}, header.encode()),
            ("--cookie header", ["--cookie", header, "--cookie-name", "QXSSO"], {}, b""),
        ]
        for what, extra, env, stdin in sources[::3] if quick() else sources:
            with self.subTest(what):
                out = self.assert_runs("cookie", "get", "--key-file", self.sample_keys, *extra,
                                       *names, input=stdin, env=env)
                self.assertEqual(out, want)

    def test_get_from_http_cookie_when_stdin_is_a_terminal(self):
        master, slave = os.openpty()
        try:
            header = "a=1; SSO=x; QXSSO=" + self.cookie + "; b=2"
            env = {"HTTP_COOKIE": header, "QXSSO_KEY_FILE": self.sample_keys}
            rc, out, _ = self.qxsso("cookie", "get", "Name", "Age", env=env, stdin=slave)
            self.assertEqual((rc, out), (0, b"Kim Min-ji\n29\n"))
            other = {"HTTP_COOKIE": "QX=" + self.cookie, "QXSSO_KEY_FILE": self.sample_keys}
            rc, out, _ = self.qxsso("cookie", "get", "--cookie-name", "QX", "Sex", env=other,
                                    stdin=slave)
            self.assertEqual((rc, out), (0, b"F\n"))
            rc, out, err = self.qxsso("cookie", "get", "Sex", env=other, stdin=slave)
            self.assertEqual((rc, out), (1, b""))
            self.assertIn(b"QXSSO", err)
        finally:
            os.close(master)
            os.close(slave)

    def test_get_exit_statuses(self):
        cases = [
            # arguments, exit status, standard output
            (["--key-file", "sample-keys", "Name", "Nope", "Age"], 1, b"Kim Min-ji\n\n29\n"),
            (["--key-file", "keys", "Name"], 1, b"\n"),           # no key of the file fits
            (["--key-file", "missing", "Name"], 2, b""),
            (["Name"], 2, b""),                                  # no key file at all
            (["--key-file", "sample-keys"], 2, b""),             # no names
            (["--key-file", "sample-keys", "--all", "Name"], 2, b""),
        ]
        for args, status, out in cases:
            with self.subTest(args=args):
                rc, got, err = self.qxsso("cookie", "get", "--cookie", self.cookie, *args)
                self.assertEqual((rc, got), (status, out), err)
                if rc != 0:
                    self.assertTrue(err.startswith(b"qxsso: "), err)

    def test_get_all(self):
        out = self.assert_runs("cookie", "get", "--key-file", self.sample_keys, "--all",
                               "--cookie", self.cookie)
        want = "".join(f"{n}={v}\n" for n, v in SAMPLE_VALUES.items()).encode()
        self.assertEqual(out, want)

    def test_make_reads_back_through_get_and_the_contract_lookup(self):
        pairs = [("UserID", "minji.kim"), ("Name", "Kim Min-ji"), ("Empty", ""),
                 ("Seven", "7" * 7), ("Eight", "8" * 8), ("Long", "x" * 1015),
                 ("Bytes", "caf\u00e9 \u00fc")]
        out = self.assert_runs("cookie", "make", "--key-file", self.keys,
                               *[f"{n}={v}" for n, v in pairs])
        self.assertTrue(out.endswith(b"\n") and out.count(b"\n") == 1)
        cookie = out[:-1].decode()
        for n, v in pairs:
            if re.search(r"[^0-9a-f]", v):
                self.assertNotIn(v.encode(), out)
        got = self.assert_runs("cookie", "get", "--key-file", self.keys, "--cookie", cookie,
                               *[n for n, _ in pairs])
        self.assertEqual(got, "".join(v + "\n" for _, v in pairs).encode())
        current = self.key_file("current-only", [CURRENT_KEY])
        for n, v in pairs:
            p = subprocess.run([ARGS.lookup, current, cookie, n], capture_output=True)
            self.assertEqual((p.returncode, p.stdout), (0, v.encode()), n)

    def test_make_refuses(self):
        refused = [["=v"], ["a b=v"], ["a%b=v"], ["a;b=v"], ["novalue"], ["x=" + "y" * 1016], []]
        for args in refused[::3] if quick() else refused:
            with self.subTest(args=[a[:12] for a in args]):
                rc, out, err = self.qxsso("cookie", "make", "--key-file", self.keys, *args)
                self.assertEqual((rc, out), (2, b""), err)
                self.assertNotIn(b"y" * 100, err)

    def signed(self, keys, *pairs, expires=None):
        extra = ["--expires", str(expires)] if expires is not None else []
        out = self.assert_runs("cookie", "make", "--key-file", keys, "--sign", *extra, *pairs)
        return out[:-1].decode()

    def test_signed_cookies(self):
        cookie = self.signed(self.keys, "UserID=minji.kim", "Age=29", expires=3600)
        self.assertRegex(cookie, r"&QXEXP=\d+&QXMAC=[0-9a-f]{40}$")
        text = cookie[:cookie.rindex("&QXMAC=")]
        self.assertEqual(cookie, sign(text, CURRENT_KEY))
        out = self.assert_runs("cookie", "verify", "--key-file", self.keys, "--cookie", cookie)
        self.assertRegex(out, rb"^signed by the key on line 1 of the key file, expires ")
        out = self.assert_runs("cookie", "get", "--key-file", self.keys, "--require-signature",
                               "--cookie", cookie, "UserID", "Age")
        self.assertEqual(out, b"minji.kim\n29\n")
        out = self.assert_runs("cookie", "get", "--key-file", self.keys, "--require-signature",
                               "--all", "--cookie", cookie)
        self.assertTrue(out.startswith(b"UserID=minji.kim\nAge=29\n"), out)

        # Signed under the old key: verify names line 2, never the key.
        old_first = self.key_file("old-first", [OLD_KEY])
        old = self.signed(old_first, "UserID=minji.kim")
        out = self.assert_runs("cookie", "verify", "--key-file", self.keys, "--cookie", old)
        self.assertEqual(out, b"signed by the key on line 2 of the key file, no expiry\n")

    def test_verify_says_what_the_library_reads(self):
        unsigned = self.make("UserID=minji.kim")
        long_expiry = self.signed(self.keys, "UserID=minji.kim", expires=10 ** 18)
        digits = re.search(r"&QXEXP=(\d+)&", long_expiry).group(1)
        self.assertEqual(len(digits), 19)
        cases = [
            # what, cookie, key file, status, the answer
            ("a 19-digit expiry", long_expiry, self.keys, 0,
             f"signed by the key on line 1 of the key file, expires at {digits} seconds since "
             "1970\n"),
            ("a repeated expiry", sign(unsigned + "&QXEXP=1&QXEXP=99999999999", CURRENT_KEY),
             self.keys, 1,
             "signed by the key on line 1 of the key file, expired (its QXEXP is malformed or "
             "repeated)\n"),
            ("an expiry past the end of time", sign(unsigned + "&QXEXP=" + "9" * 19, CURRENT_KEY),
             self.keys, 0, "signed by the key on line 1 of the key file, expires beyond "
             "9223372036854775807 seconds since 1970\n"),
            ("a short signing key", sign(unsigned + "&QXEXP=2000000000", DEMO_KEY),
             self.sample_keys, 1,  # the strength in the library's words
             re.compile(r"signed by the key on line 2 of the key file, expires 2033-05-18 "
                        r"03:33:20 UTC \(2000000000\), but that key is too weak to sign with: "
                        r"shorter than 24 characters[^\n]*\n\Z")),
        ]
        for what, cookie, keys, status, answer in cases:
            with self.subTest(what):
                rc, out, err = self.qxsso("cookie", "verify", "--key-file", keys, "--cookie",
                                          cookie)
                self.assertEqual(rc, status, err)
                if isinstance(answer, str):
                    self.assertEqual(out.decode(), answer)
                else:
                    self.assertRegex(out.decode(), answer)

    def test_signing_needs_a_strong_current_key(self):
        cases = [
            # what, current key, words of the strength
            ("short", "short key", b"shorter than 24 characters"),
            ("one DES key three times", "same DES" * 3, b"single DES"),
        ]
        for what, key, words in cases:
            with self.subTest(what):
                kf = self.key_file("weak", [key, CURRENT_KEY])
                # Reading with the strong key alone warns about nothing.
                self.assertEqual(self.qxsso("cookie", "make", "--key-file",
                                            self.key_file("strong", [CURRENT_KEY]),
                                            "UserID=x")[2], b"")
                rc, out, err = self.qxsso("cookie", "make", "--key-file", kf, "--sign",
                                          "UserID=x")
                self.assertEqual((rc, out), (2, b""), err)
                # The load warns about the key's line, then signing refuses.
                warning, refusal = err.splitlines()
                self.assertTrue(warning.startswith(b"qxsso: " + kf.encode() + b":1: warning: "
                                                   b"the key string is "), err)
                self.assertTrue(refusal.startswith(b"qxsso: " + kf.encode() + b": the current key "
                                                   b"is too weak to sign with: "), err)
                self.assertIn(words, warning)
                self.assertIn(words, refusal)
                self.assertNotIn(key.encode(), err)
                # Unsigned cookies are still made under it.
                self.assert_runs("cookie", "make", "--key-file", kf, "UserID=x")

    def test_signature_refusals(self):
        unsigned = self.assert_runs("cookie", "make", "--key-file", self.keys,
                                    "UserID=minji.kim")[:-1].decode()
        good = self.signed(self.keys, "UserID=minji.kim")
        base = unsigned + "&QXEXP=1000"
        expired = sign(base, CURRENT_KEY)
        flipped = good[:-1] + ("0" if good[-1] != "0" else "1")
        other = sign(unsigned, "a key not in the file!!")
        cases = [("unsigned", unsigned, "not signed"), ("flipped", flipped, "bad signature"),
                 ("other key", other, "bad signature"), ("expired", expired, "expired")]
        for what, cookie, words in cases[1::2] if quick() else cases:
            with self.subTest(what):
                rc, out, err = self.qxsso("cookie", "get", "--key-file", self.keys,
                                          "--require-signature", "--cookie", cookie, "UserID")
                self.assertEqual((rc, out), (1, b""), err)
                self.assertIn(words.encode(), err)
                rc, out, err = self.qxsso("cookie", "verify", "--key-file", self.keys,
                                          "--cookie", cookie)
                self.assertEqual(rc, 1)
                self.assertIn(words.encode(), out)
                # Without signatures required the value still reads.
                out = self.assert_runs("cookie", "get", "--key-file", self.keys, "--cookie",
                                       cookie, "UserID")
                self.assertEqual(out, b"minji.kim\n")
        # Within the leeway an expired cookie is accepted.
        lenient = sign(unsigned + "&QXEXP=" + str(int(time.time()) - 100), CURRENT_KEY)
        out = self.assert_runs("cookie", "get", "--key-file", self.keys, "--require-signature",
                               "--leeway", "3600", "--cookie", lenient, "UserID")
        self.assertEqual(out, b"minji.kim\n")

    def make(self, *pairs):
        return self.assert_runs("cookie", "make", "--key-file", self.keys, *pairs)[:-1].decode()

    def test_cookie_from_the_environment_and_in_cgi(self):
        header = "lang=ko; QXSSO=" + self.cookie + "; b=2"
        cgi = {"GATEWAY_INTERFACE": "CGI/1.1"}
        body = b"UserID=someone-else&Sex=M"
        cases = [
            # what, arguments, environment, standard input, status, standard output
            ("--cookie-env", ["--cookie-env", "MY_COOKIE"], {"MY_COOKIE": self.cookie}, b"",
             0, b"F\n"),
            ("--cookie-env, a header", ["--cookie-env", "MY_HEADER", "--cookie-name", "QXSSO"],
             {"MY_HEADER": header}, b"", 0, b"F\n"),
            ("--cookie-env HTTP_COOKIE", ["--cookie-env", "HTTP_COOKIE"],
             {"HTTP_COOKIE": header}, b"", 0, b"F\n"),
            ("--cookie-env unset", ["--cookie-env", "MY_COOKIE"], {}, b"", 2, b""),
            ("CGI: the body is not the cookie", [], {**cgi, "HTTP_COOKIE": header}, body, 0,
             b"F\n"),
            ("CGI without a cookie", [], cgi, self.cookie.encode(), 1, b""),
            ("--cookie and --cookie-env", ["--cookie", self.cookie, "--cookie-env", "X"],
             {"X": self.cookie}, b"", 2, b""),
        ]
        for what, extra, env, stdin, status, want in cases:
            with self.subTest(what):
                rc, out, err = self.qxsso("cookie", "get", "--key-file", self.sample_keys, *extra,
                                          "Sex", input=stdin, env=env)
                self.assertEqual((rc, out), (status, want), err)

    def test_make_from_standard_input(self):
        pairs = ["UserID=minji.kim", "Eq=a=b", "Empty=", "Blanks=  x ", "Long=" + "x" * 1015]
        want = self.make(*pairs)
        for what, text in (("lines", "\n".join(pairs) + "\n"), ("no last newline",
                                                                 "\n".join(pairs))):
            with self.subTest(what):
                out = self.assert_runs("cookie", "make", "--key-file", self.keys, "--stdin",
                                       input=text.encode())
                self.assertEqual(out.decode(), want + "\n")
        refused = [
            ("a line without =", ["--stdin"], b"UserID=x\nnovalue\n", b"line 2 is not"),
            ("no pairs", ["--stdin"], b"", b"pairs"),
            ("pairs and --stdin", ["--stdin", "UserID=x"], b"Age=29\n", b""),
            ("a value too long", ["--stdin"], b"x=" + b"y" * 1016, b""),
        ]
        for what, args, stdin, words in refused:
            with self.subTest(what):
                rc, out, err = self.qxsso("cookie", "make", "--key-file", self.keys, *args,
                                          input=stdin)
                self.assertEqual((rc, out), (2, b""), err)
                self.assertIn(words, err)
                self.assertNotIn(b"novalue", err)

    def test_secrets_leave_the_process_list(self):
        if quick():
            self.skipTest("the wrapper's own command line still holds the words")
        cookie = self.cookie
        cases = [
            # what, arguments, the secret, exit status
            ("--cookie", ["get", "--key-file", self.sample_keys, "--cookie", cookie, "Name"],
             cookie, 0),
            ("--cookie=", ["get", "--key-file", self.sample_keys, "--cookie=" + cookie, "Name"],
             cookie, 0),
            ("verify --cookie", ["verify", "--key-file", self.sample_keys, "--cookie", cookie],
             cookie, 1),  # not signed
            ("make", ["make", "--key-file", self.keys, "Name=the secret value"],
             "the secret value", 0),
        ]
        for what, args, secret, status in cases:
            with self.subTest(what):
                # Standard output a full pipe: the tool waits at its first write.
                r, w = os.pipe()
                os.set_blocking(w, False)
                filled = 0
                try:
                    while True:
                        filled += os.write(w, b"." * 65536)
                except BlockingIOError:
                    pass
                os.set_blocking(w, True)
                p = subprocess.Popen([ARGS.qxsso, "cookie", *args], stdin=subprocess.DEVNULL,
                                     stdout=w, stderr=subprocess.PIPE, cwd=self.dir)
                os.close(w)
                try:
                    deadline = time.time() + 20
                    while time.time() < deadline:
                        with open(f"/proc/{p.pid}/cmdline", "rb") as f:
                            words = f.read()
                        if secret.encode() not in words and b"cookie" in words:
                            break
                        time.sleep(0.01)
                    self.assertNotIn(secret.encode(), words)
                finally:
                    with os.fdopen(r, "rb") as f:
                        out = f.read()
                    _, err = p.communicate(timeout=60)
                self.assertEqual(p.returncode, status, err)
                self.assertGreater(len(out), filled)

    def test_names_and_messages_are_escaped_for_the_terminal(self):
        title = "\x1b]0;PWNED\x07"
        good = self.make("UserID=minji.kim", "Red=\x1b[31mred\x07")
        hostile = good + "&%1b]0;PWNED%07=00&caf%e9=00&%c2%9b31m=00"
        cases = [
            # what, arguments, words on standard error
            ("a pair name in the cookie", ["--all", "--cookie", hostile],
             [b"qxsso: \\x1b]0;PWNED\\x07: ", b"qxsso: caf\\xe9: ",
              b"qxsso: \\xc2\\x9b31m: "]),
            ("a name looked up", ["--cookie", good, title, "caf\u00e9"],
             [b"qxsso: \\x1b]0;PWNED\\x07: no such pair", "qxsso: caf\u00e9: ".encode()]),
            ("an option", ["--cookie", good, "--" + title],
             [b"--\\x1b]0;PWNED\\x07"]),
        ]
        for what, args, words in cases:
            with self.subTest(what):
                rc, _, err = self.qxsso("cookie", "get", "--key-file", self.keys, *args)
                self.assertNotEqual(rc, 0)
                for w in words:
                    self.assertIn(w, err)
                self.assertNotIn(b"\x1b", err)
                self.assertNotIn(b"\x07", err)
                self.assertNotIn(b"\xc2\x9b", err)
        rc, _, err = self.qxsso("encrypt", "--key-file", self.keys, title + ".txt")
        self.assertEqual((rc, err), (1, b"qxsso: \\x1b]0;PWNED\\x07.txt: No such file or "
                                        b"directory\n"))
        # Values: raw to a pipe, escaped on a terminal.
        args = ["cookie", "get", "--key-file", self.keys, "--cookie", good, "Red"]
        self.assertEqual(self.assert_runs(*args), b"\x1b[31mred\x07\n")
        rc, out = self.run_with_stdout_on_a_terminal(*args)
        self.assertEqual((rc, out), (0, b"\\x1b[31mred\\x07\r\n"))
        rc, out = self.run_with_stdout_on_a_terminal(*args[:-1], "--all")
        self.assertEqual((rc, out), (0, b"UserID=minji.kim\r\nRed=\\x1b[31mred\\x07\r\n"))

    def run_with_stdout_on_a_terminal(self, *args):
        master, slave = os.openpty()
        try:
            p = subprocess.run(ARGS.wrapper + [ARGS.qxsso, *args], stdin=subprocess.DEVNULL,
                               stdout=slave, stderr=subprocess.PIPE, cwd=self.dir, timeout=900)
            os.close(slave)
            slave = None
            chunks = []
            while True:
                try:
                    data = os.read(master, 4096)
                except OSError:
                    break
                if not data:
                    break
                chunks.append(data)
        finally:
            if slave is not None:
                os.close(slave)
            os.close(master)
        out = b"".join(chunks)
        self.assert_no_secret(out, p.stderr)
        return p.returncode, out

    def test_expires_rules(self):
        cases = [
            # --expires, status, standard error (None: any)
            ("0", 2, b"qxsso: use --expires only for a positive lifetime; no flag means no "
                     b"expiry\n"),
            ("-1", 2, None),
            ("9223372036854775807", 2, None),
            ("9223372036854775808", 2, None),
            ("x", 2, None),
        ]
        for expires, status, want in cases:
            with self.subTest(expires=expires):
                rc, out, err = self.qxsso("cookie", "make", "--key-file", self.keys, "--sign",
                                          "--expires", expires, "UserID=minji.kim")
                self.assertEqual((rc, out), (status, b""), err)
                self.assertTrue(err.startswith(b"qxsso: "), err)
                if want is not None:
                    self.assertEqual(err, want)


# ---------------------------------------------------------------- encrypt / decrypt

MODES_3DES = {"ecb": "des-ede3", "cbc": "des-ede3-cbc", "ofb": "des-ede3-ofb",
              "cfb": "des-ede3-cfb"}
MODES_DES = {"ecb": "des-ecb", "cbc": "des-cbc"}


def openssl_enc(data, des, mode, padding=True, decrypt=False):
    n = 8 if des else 24
    cipher = (MODES_DES if des else MODES_3DES)[mode]
    cmd = ["openssl", "enc", "-" + cipher, "-K", key_bytes(CURRENT_KEY, n).hex()]
    if mode != "ecb":
        cmd += ["-iv", key_bytes(CURRENT_KEY, 8).hex()]
    if des:
        cmd += ["-provider", "legacy", "-provider", "default"]
    if not padding:
        cmd.append("-nopad")
    if decrypt:
        cmd.append("-d")
    p = subprocess.run(cmd, input=data, capture_output=True, check=True)
    return p.stdout


@unittest.skipUnless(HAVE_OPENSSL, "the openssl program is not installed")
class CryptTest(Tool):
    def sizes(self, mode):
        if quick():
            # One size a combination, and one of several pieces in CBC.
            return [1024, 100 * 1024] if mode == "cbc" else [1024]
        return [0, 1, 8, 1023, 1024, 1025, 3 * 1024 * 1024 + 5]

    def combos(self):
        if quick():
            # The tool's own code is the same for every mode: one of each shape.
            yield from ((False, "cbc", True), (False, "ofb", True), (True, "ecb", False))
            return
        for mode in MODES_3DES:
            yield False, mode, True
        for mode in MODES_DES:
            yield True, mode, True
        yield False, "cbc", False
        yield True, "ecb", False

    def test_same_bytes_as_openssl_through_files_and_pipes(self):
        seed = RNG.randrange(1 << 32)
        rng = random.Random(seed)
        for des, mode, padding in self.combos():
            opts = (["--des"] if des else []) + ["--mode", mode] + \
                ([] if padding else ["--no-padding"])
            for size in self.sizes(mode):
                if not padding and size % 8:
                    continue
                with self.subTest(des=des, mode=mode, padding=padding, size=size, seed=seed):
                    data = rng.randbytes(size)
                    want = openssl_enc(data, des, mode, padding)
                    self.write("plain", data)
                    self.assert_runs("encrypt", "--key-file", self.keys, *opts, "plain", "ct")
                    self.assertEqual(self.read("ct"), want)
                    self.assert_runs("decrypt", "--key-file", self.keys, *opts, "ct", "back")
                    self.assertEqual(self.read("back"), data)
                    if quick() and size > 2000:
                        continue
                    out = self.assert_runs("encrypt", "--key-file", self.keys, *opts,
                                           input=data)
                    self.assertEqual(out, want)
                    out = self.assert_runs("decrypt", "--key-file", self.keys, *opts, "-", "-",
                                           input=want)
                    self.assertEqual(out, data)

    def test_default_is_triple_des_cbc_pkcs_as_the_old_form(self):
        data = RNG.randbytes(5000)
        self.write("plain", data)
        self.assert_runs("encrypt", "--key-file", self.keys, "plain", "ct")
        self.assertEqual(self.read("ct"), openssl_enc(data, False, "cbc"))
        rc, _, err = self.qxsso("-E", "@" + self.keys, "plain", "ct-old")
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.read("ct-old"), self.read("ct"))

    def test_failures_leave_no_output(self):
        self.write("plain", RNG.randbytes(4000))
        self.write("odd", RNG.randbytes(4003))  # not a whole number of blocks
        self.assert_runs("encrypt", "--key-file", self.keys, "plain", "ct")
        wrong = self.key_file("wrong", [OLD_KEY])
        self.write("kept", b"existing output")
        keys = ["--key-file", self.keys]
        cases = [
            # what, arguments, status
            ("wrong key, new output", ["decrypt", "--key-file", wrong, "ct", "new"], 1),
            ("wrong key, existing output", ["decrypt", "--key-file", wrong, "ct", "kept"], 1),
            ("no padding, odd length",
             ["encrypt", *keys, "--no-padding", "--mode", "ecb", "odd", "new"], 1),
            ("not whole blocks", ["decrypt", *keys, "odd", "new"], 1),
            ("missing input", ["encrypt", *keys, "nothing", "new"], 1),
            ("output is the input", ["encrypt", *keys, "kept", "kept"], 2),
            ("DES has no OFB", ["encrypt", *keys, "--des", "--mode", "ofb", "plain", "new"], 2),
            ("no key file", ["encrypt", "plain", "new"], 2),
        ]
        files = sorted(os.listdir(self.dir))
        for what, args, status in cases:
            with self.subTest(what):
                rc, out, err = self.qxsso(*args)
                self.assertEqual((rc, out), (status, b""), err)
                self.assertTrue(err.startswith(b"qxsso: "), err)
                self.assertEqual(sorted(os.listdir(self.dir)), files)
                self.assertEqual(self.read("kept"), b"existing output")
        # To a device the failure shows in the status alone.
        rc, _, err = self.qxsso("decrypt", "--key-file", wrong, "ct", "/dev/null")
        self.assertEqual(rc, 1, err)

    def test_a_signal_leaves_no_temporary_file(self):
        self.write("kept", b"existing output")
        files = sorted(os.listdir(self.dir))
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                p = subprocess.Popen(ARGS.wrapper + [ARGS.qxsso, "encrypt", "--key-file",
                                                     self.keys, "-", "kept"],
                                     stdin=subprocess.PIPE, stderr=subprocess.PIPE, cwd=self.dir)
                p.stdin.write(b"x" * 100000)
                p.stdin.flush()
                deadline = time.time() + 60
                while sorted(os.listdir(self.dir)) == files and time.time() < deadline:
                    time.sleep(0.02)
                self.assertNotEqual(sorted(os.listdir(self.dir)), files, "no temporary file")
                p.send_signal(sig)
                _, err = p.communicate(timeout=60)
                self.assert_no_secret(err)
                self.assertEqual(p.returncode, -sig)
                self.assertEqual(sorted(os.listdir(self.dir)), files)
                self.assertEqual(self.read("kept"), b"existing output")

    def test_output_replaces_a_file_through_a_link_and_keeps_its_mode(self):
        data = b"some plain text"
        self.write("plain", data)
        self.write("target", b"old")
        os.chmod(self.path("target"), 0o640)
        os.symlink("target", self.path("link"))
        self.assert_runs("encrypt", "--key-file", self.keys, "plain", "link")
        self.assertTrue(os.path.islink(self.path("link")))
        self.assertEqual(self.read("target"), openssl_enc(data, False, "cbc"))
        self.assertEqual(stat.S_IMODE(os.stat(self.path("target")).st_mode), 0o640)

    def test_replacing_a_file_keeps_only_the_permission_bits_of_ones_own(self):
        self.write("plain", b"some plain text")
        umask = os.umask(0o022)
        os.umask(umask)
        cases = [
            # what, mode, owner (None: ours), mode of the new file
            ("own set-ID file", 0o6755, None, 0o755),
            ("own private file", 0o600, None, 0o600),
        ]
        if os.geteuid() == 0:
            cases.append(("another user's set-ID file", 0o6777, 65534, 0o666 & ~umask))
        for what, mode, owner, want in cases:
            for args in (["encrypt", "--key-file", self.keys, "plain", "out"],
                         ["-E", "@" + self.keys, "plain", "out"]):
                with self.subTest(what, command=args[0]):
                    self.write("out", b"old")
                    if owner is not None:
                        os.chown(self.path("out"), owner, owner)
                    os.chmod(self.path("out"), mode)
                    rc, _, err = self.qxsso(*args)
                    self.assertEqual(rc, 0, err)
                    st = os.stat(self.path("out"))
                    self.assertEqual((stat.S_IMODE(st.st_mode), st.st_uid),
                                     (want, os.geteuid()))


# ---------------------------------------------------------------- sha1

@unittest.skipUnless(HAVE_SHA1SUM, "sha1sum is not installed")
class Sha1Test(Tool):
    NAMES = ["plain", "empty", "with space", "back\\slash", "new\nline", "car\rriage", "dash-"]

    def setUp(self):
        super().setUp()
        self.write("plain", RNG.randbytes(70000))
        self.write("empty", b"")
        for n in self.NAMES[2:]:
            self.write(n, n.encode() * 3)
        os.mkdir(self.path("folder"))

    def sha1sum(self, *args, input=b""):
        p = subprocess.run(["sha1sum", *args], input=input, capture_output=True, cwd=self.dir)
        return p.returncode, p.stdout

    def test_digests_as_sha1sum(self):
        data = RNG.randbytes(3000)
        for args in (self.NAMES, ["plain", "missing", "folder", "empty"], [], ["-"],
                     ["plain", "-", "./dash-"]):
            with self.subTest(args=args):
                rc, out, err = self.qxsso("sha1", *args, input=data)
                self.assertEqual((rc, out), self.sha1sum(*args, input=data), err)

    def test_check_as_sha1sum(self):
        _, listing = self.sha1sum(*self.NAMES)
        h = hashlib.sha1(self.read("plain")).hexdigest()
        lines = [
            h + "  plain", "0" * 40 + "  plain", h.upper() + "  plain", h + " *plain",
            "SHA1 (plain) = " + h, "SHA1(plain)= " + h, h + "  missing", h + "  folder",
            "garbage", "", h[:39] + "  plain", h + "  plain\r", "   " + h + "  plain",
            "\\" + h + "  back\\\\slash", "\\" + h + "  bad\\escape", h + "  ",
        ]
        lists = {
            "all": listing + ("\n".join(lines) + "\n").encode(),
            "good": listing,
            "untyped first": ("\n".join([h + " plain", h + "  plain", h + "  "]) + "\n").encode(),
            "typed first": ("\n".join([h + "  plain", h + " plain", h + "  "])).encode(),
            "nothing proper": b"garbage\n\n",
            "empty": b"",
        }
        for what, text in lists.items():
            if quick() and what not in ("all", "typed first"):
                continue
            with self.subTest(what):
                self.write("list", text)
                rc, out, err = self.qxsso("sha1", "--check", "list")
                self.assertEqual((rc, out), self.sha1sum("-c", "list"), err)
                rc, out, err = self.qxsso("sha1", "-c", input=text)
                self.assertEqual((rc, out), self.sha1sum("-c", input=text), err)
        rc, out, _ = self.qxsso("sha1", "--check", "no-such-list")
        self.assertEqual((rc, out), self.sha1sum("-c", "no-such-list"))

    def test_usage_errors_exit_2(self):
        rc, _, err = self.qxsso("sha1", "--no-such-option")
        self.assertEqual(rc, 2)
        self.assertTrue(err.startswith(b"qxsso: "))


# ---------------------------------------------------------------- the old form

class OldFormTest(Tool):
    WARNING = b"visible to other users"

    def test_encrypt_and_decrypt_with_a_key_string_and_a_key_file(self):
        data = RNG.randbytes(2049)
        self.write("plain", data)
        one_key = self.key_file("one", [CURRENT_KEY])
        for switch_e, switch_d, key in (("-E", "-D", CURRENT_KEY), ("-e", "-d", "@" + one_key),
                                        ("-E", "-d", "@" + self.keys)):
            with self.subTest(key="key file" if key.startswith("@") else "key string",
                              switches=switch_e + switch_d):
                rc, out, err = self.qxsso(switch_e, key, "plain", "ct")
                self.assertEqual((rc, out), (0, b""), err)
                self.assertEqual(err.count(self.WARNING), 0 if key.startswith("@") else 1)
                if HAVE_OPENSSL:
                    self.assertEqual(self.read("ct"), openssl_enc(data, False, "cbc"))
                rc, out, err = self.qxsso(switch_d, key, "ct", "back")
                self.assertEqual((rc, out), (0, b""), err)
                self.assertEqual(self.read("back"), data)

    def test_error_texts(self):
        usage = (b"ERROR(CTR_USAGE_ERROR) :::: -E and -D take a key, an input file and an "
                 b"output file\n\nUsage : -[E/D] key infile outfile\n")
        warning = (b"qxsso: warning: a key on the command line is visible to other users; keep "
                   b"it in a key file (@FILE here, or --key-file with encrypt and decrypt)\n")
        # A key string on a wrong command line is still warned about.
        for args, want in ((["-E"], usage), (["-D", CURRENT_KEY], warning + usage),
                           (["-e", CURRENT_KEY, "in"], warning + usage),
                           (["-E", CURRENT_KEY, "a", "b", "c"], warning + usage),
                           (["-E", "@" + self.keys, "a", "b", "c"], usage)):
            with self.subTest(args=len(args)):
                rc, out, err = self.qxsso(*args)
                self.assertEqual((rc, out, err), (2, b"", want))
        self.write("plain", b"x")
        for name, expect in (("missing", b"No such file or directory"),
                             ("shared", b"group or others")):
            with self.subTest(name):
                if name == "shared":
                    self.key_file("shared", [CURRENT_KEY], 0o644)
                rc, out, err = self.qxsso("-E", "@" + self.path(name), "plain", "ct")
                self.assertEqual((rc, out), (2, b""))
                self.assertTrue(err.startswith(b"ERROR(CTR_KEYFILE_ERROR) :::: " +
                                               self.path(name).encode() + b": "), err)
                self.assertIn(expect, err)
                self.assertEqual(err.count(b"\n"), 1)
                self.assertFalse(os.path.exists(self.path("ct")))

    def race(self, attack, ciphertext, attempt):
        """Runs -D with OUT in a folder that an attacker may write to.  The input
        is a FIFO, so that the tool, once past its own open of it, waits at
        TripleDESFile's open for a writer: the attacker then swaps the entry
        that the tool made in the folder for a link to a file of theirs, or for
        a folder of theirs holding such links, and only then feeds the input.
        Returns (status, shared folder, the attacker's file), or None when the
        tool was not caught waiting."""
        shared = self.path(f"shared-{attack}-{attempt}")
        os.mkdir(shared)
        fifo = self.path(f"in-{attack}-{attempt}")
        os.mkfifo(fifo)
        stolen = self.write(f"stolen-{attack}-{attempt}", b"")
        p = subprocess.Popen(ARGS.wrapper + [ARGS.qxsso, "-D", "@" + self.keys, fifo,
                                             os.path.join(shared, "out")],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=self.dir)

        def open_writer():
            # Without blocking: a writer's open waits for no one that way.
            while p.poll() is None:
                try:
                    return os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
                except OSError:
                    time.sleep(0.0005)
            return None

        def inputs_open():
            n = 0
            try:
                for fd in os.listdir(f"/proc/{p.pid}/fd"):
                    try:
                        n += os.readlink(f"/proc/{p.pid}/fd/{fd}") == fifo
                    except OSError:
                        pass
            except OSError:
                pass
            return n

        try:
            fd = open_writer()  # lets the tool's own open of the input return
            if fd is not None:
                os.close(fd)
            entry = None
            deadline = time.time() + 30
            while entry is None and p.poll() is None and time.time() < deadline:
                names = [n for n in os.listdir(shared) if n.startswith(".out.qxsso-")]
                entry = os.path.join(shared, names[0]) if names else None
            if entry is not None:
                os.rename(entry, entry + ".moved")
                if attack == "link":
                    os.symlink(stolen, entry)
                else:
                    os.mkdir(entry)
                    for name in ("data", "out", "tmp"):
                        os.symlink(stolen, os.path.join(entry, name))
            fd = open_writer()
            if fd is not None:
                os.set_blocking(fd, True)
                try:
                    with os.fdopen(fd, "wb") as f:
                        f.write(ciphertext)
                        # Open until TripleDESFile has the input too, which
                        # would otherwise wait for a writer that is gone.
                        while p.poll() is None and inputs_open() < 2:
                            time.sleep(0.001)
                except BrokenPipeError:
                    pass  # the tool gave up on its output
            _, err = p.communicate(timeout=120)
        except BaseException:
            p.kill()
            p.wait()
            raise
        self.assert_no_secret(err)
        leaked = os.path.getsize(stolen) != 0
        if entry is None or (p.returncode != 0 and not leaked):
            return None
        return p.returncode, shared, stolen

    def test_a_writable_output_folder_leaks_nothing(self):
        plain = RNG.randbytes(3000)
        self.write("plain", plain)
        self.assertEqual(self.qxsso("-E", "@" + self.keys, "plain", "ct")[0], 0)
        ciphertext = self.read("ct")
        for attack in ("link", "folder"):
            with self.subTest(attack):
                for attempt in range(20):
                    caught = self.race(attack, ciphertext, attempt)
                    if caught is not None:
                        break
                self.assertIsNotNone(caught, "the tool was never caught waiting")
                rc, shared, stolen = caught
                self.assertEqual(self.read(stolen), b"", "the plain text went to the attacker")
                out = os.path.join(shared, "out")
                self.assertFalse(os.path.islink(out))
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), plain)
                self.assertEqual(rc, 0)

    def test_wrong_key_leaves_no_output(self):
        self.write("plain", RNG.randbytes(100))
        self.assertEqual(self.qxsso("-E", CURRENT_KEY, "plain", "ct")[0], 0)
        rc, _, err = self.qxsso("-D", OLD_KEY, "ct", "back")
        self.assertEqual(rc, 1)
        self.assertIn(b"ERROR(CTR_PAD_CHECK_ERROR) :::: ct: ", err)
        self.assertFalse(os.path.exists(self.path("back")))


# ---------------------------------------------------------------- key files

class KeyFileTest(Tool):
    def test_key_file_rules(self):
        self.write("plain", b"text")
        cases = [
            # what, file lines, mode, extra options, status, words on standard error
            ("private", [CURRENT_KEY], 0o600, [], 0, b""),
            ("group may read", [CURRENT_KEY], 0o640, [], 2, b"group or others"),
            ("others may read", [CURRENT_KEY], 0o604, [], 2, b"group or others"),
            ("shared allowed", [CURRENT_KEY], 0o644, ["--allow-shared-key-file"], 0, b""),
            ("empty line", [CURRENT_KEY, "", OLD_KEY], 0o600, [], 2, b"not a key file"),
        ]
        for what, lines, mode, extra, status, words in cases:
            with self.subTest(what):
                kf = self.key_file("kf", lines, mode)
                rc, _, err = self.qxsso("encrypt", "--key-file", kf, *extra, "plain", "ct")
                self.assertEqual(rc, status, err)
                self.assertIn(words, err)
                if status:
                    self.assertTrue(err.startswith(b"qxsso: " + kf.encode() + b": "), err)
        rc, _, err = self.qxsso("encrypt", "--key-file", "absent", "plain", "ct")
        self.assertEqual((rc, err), (2, b"qxsso: absent: No such file or directory\n"))

    def test_the_reason_a_key_file_is_refused(self):
        self.write("plain", b"text")
        weak = b"\x01" * 8 + b"the other two DES keys!!"
        os.mkfifo(self.path("fifo"))
        os.mkdir(self.path("folder"))
        os.symlink("keys", self.path("link"))
        cases = [
            # what, file (None: made above), its bytes, status, the whole reason
            ("a FIFO", "fifo", None, 2, b"is not a regular file"),
            ("a folder", "folder", None, 2, b"is not a regular file"),
            ("a link to a key file", "link", None, 0, b""),
            ("empty", "kf", b"", 2,
             b"not a key file (one key string a line): it is empty"),
            ("an empty line", "kf", CURRENT_KEY.encode() + b"\n\n" + OLD_KEY.encode(), 2,
             b"not a key file (one key string a line): it holds an empty line (line 2)"),
            ("a zero byte", "kf", CURRENT_KEY.encode() + b"\n" + b"a\0b\n", 2,
             b"not a key file (one key string a line): it holds a zero byte (line 2)"),
            ("too large", "kf", (CURRENT_KEY.encode() + b"\n") * 10000, 2,
             b"not a key file (one key string a line): it is too large for a key file"),
            ("a weak key string", "kf", CURRENT_KEY.encode() + b"\n" + weak + b"\n", 2,
             b"holds a weak key string (line 2); make a strong one with 'qxsso key new'"),
        ]
        for what, name, data, status, reason in cases:
            with self.subTest(what):
                if data is not None:
                    self.write(name, data)
                    os.chmod(self.path(name), 0o600)
                for args in (["encrypt", "--key-file", name, "plain", "ct"],
                             ["-E", "@" + name, "plain", "ct"]):
                    # A FIFO must not make the tool wait for a writer.
                    rc, _, err = self.qxsso(*args, timeout=30)
                    self.assertEqual(rc, status, err)
                    if status == 0:
                        continue
                    if args[0] == "-E":
                        self.assertEqual(err, b"ERROR(CTR_KEYFILE_ERROR) :::: " + name.encode()
                                         + b": " + reason + b"\n")
                    else:
                        self.assertEqual(err, b"qxsso: " + name.encode() + b": " + reason + b"\n")

    def test_key_file_from_the_environment(self):
        self.write("plain", b"text")
        rc, out, err = self.qxsso("encrypt", "plain", env={"QXSSO_KEY_FILE": self.keys})
        self.assertEqual(rc, 0, err)
        self.assertEqual(len(out), 8)
        rc, out, err = self.qxsso("encrypt", "--key-file", "absent", "plain",
                                  env={"QXSSO_KEY_FILE": self.keys})
        self.assertEqual(rc, 2, err)


class KeyTest(Tool):
    ALPHABET = "ABDFHJLNPRTVXZabdfhjlnprtvxz02468%+-.:=_~"

    def assert_strong(self, key):
        self.assertRegex(key, "^[" + re.escape(self.ALPHABET) + "]{24}$")
        des = [bytes(c & 0xfe for c in key[i:i + 8].encode()) for i in (0, 8, 16)]
        self.assertEqual(len(set(des)), 3, "two DES keys are the same")

    def test_new_keys_to_standard_output(self):
        # DES ignores each byte's lowest bit: no two characters may differ only there.
        self.assertEqual(len({ord(c) >> 1 for c in self.ALPHABET}), len(self.ALPHABET))
        keys = [self.assert_runs("key", "new", *(["-"] if i % 2 else [])).decode()
                for i in range(10 if quick() else 100)]
        for k in keys:
            self.assertTrue(k.endswith("\n"))
            self.assert_strong(k[:-1])
        self.assertEqual(len(set(keys)), len(keys))
        if not quick():
            # 2400 draws: each of the 41 characters shows about 58 times.
            self.assertEqual(set("".join(k[:-1] for k in keys)), set(self.ALPHABET))

    def test_new_key_file(self):
        self.write("plain", b"text")
        os.symlink(self.path("victim"), self.path("dangling"))
        self.write("existing", b"kept")
        cases = [
            # what, FILE, umask, status
            ("a new file", "kf", 0o022, 0),
            ("a new file under umask 0", "kf0", 0, 0),
            ("an existing file", "existing", 0o022, 1),
            ("a link left in the way", "dangling", 0o022, 1),
            ("a folder", ".", 0o022, 1),
        ]
        for what, name, mask, status in cases:
            with self.subTest(what):
                old = os.umask(mask)
                try:
                    rc, out, err = self.qxsso("key", "new", name)
                finally:
                    os.umask(old)
                self.assertEqual((rc, out), (status, b""), err)
                if status:
                    self.assertTrue(err.startswith(b"qxsso: " + name.encode() + b": "), err)
                    continue
                st = os.lstat(self.path(name))
                self.assertTrue(stat.S_ISREG(st.st_mode))
                self.assertEqual(stat.S_IMODE(st.st_mode), 0o600)
                key = self.read(name).decode()
                self.assert_strong(key[:-1])
                # A key file as every command reads it, strong enough to sign with.
                self.assert_runs("cookie", "make", "--key-file", name, "--sign", "UserID=x")
        self.assertEqual(self.read("existing"), b"kept")
        self.assertFalse(os.path.exists(self.path("victim")))


# ---------------------------------------------------------------- progress, help

class ProgressTest(Tool):
    def run_on_terminal(self, *args):
        """Runs the tool with standard error on a pseudo-terminal."""
        master, slave = os.openpty()
        chunks = []

        def drain():
            while True:
                try:
                    data = os.read(master, 4096)
                except OSError:
                    return
                if not data:
                    return
                chunks.append(data)

        reader = threading.Thread(target=drain)
        reader.start()
        try:
            p = subprocess.run(ARGS.wrapper + [ARGS.qxsso, *args], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=slave, cwd=self.dir, timeout=900)
        finally:
            os.close(slave)
            reader.join(timeout=60)
            os.close(master)
        err = b"".join(chunks)
        self.assert_no_secret(p.stdout, err)
        self.assert_clean_under_wrapper(err)
        return p.returncode, err

    def test_progress_only_on_a_terminal(self):
        big = (2 if quick() else 9) * 1024 * 1024
        with open(self.path("big"), "wb") as f:
            f.write(RNG.randbytes(1 << 20) * (big >> 20))
        line = re.compile(rb"qxsso: (big|ct): \d+% [\d.]+ MiB of [\d.]+ MiB, [\d.]+ MiB/s")
        commands = [["encrypt", "--key-file", self.keys, "big", "ct"], ["sha1", "big"]]
        if not quick():
            commands.append(["decrypt", "--key-file", self.keys, "ct", "back"])
        for cmd in commands:
            with self.subTest(cmd[0]):
                if not quick():
                    rc, err = self.run_on_terminal(*cmd)
                    self.assertEqual(rc, 0, err)
                    self.assertRegex(err, line)
                    self.assertIn(b"100% 9.0 MiB of 9.0 MiB", err)
                rc, err = self.run_on_terminal(*cmd, "--quiet")
                self.assertEqual((rc, err), (0, b""))
                rc, _, err = self.qxsso(*cmd)
                self.assertEqual((rc, err), (0, b""))


class HelpTest(Tool):
    def test_help_and_version(self):
        commands = [[], ["cookie", "get"]] if quick() else \
            [[], ["cookie"], ["cookie", "get"], ["cookie", "make"], ["cookie", "verify"],
             ["encrypt"], ["decrypt"], ["sha1"], ["key"], ["key", "new"]]
        for cmd in commands:
            with self.subTest(cmd=cmd):
                out = self.assert_runs(*cmd, "--help")
                self.assertIn(b"Usage: qxsso", out)
        self.assertRegex(self.assert_runs("--version"), rb"^qxsso \d+\.\d+\.\d+\n$")
        for args in ([], ["frobnicate"], ["cookie"], ["encrypt", "--mode", "xts"], ["key"],
                     ["key", "new", "a", "b"]):
            with self.subTest(args=args):
                rc, out, err = self.qxsso(*args)
                self.assertEqual((rc, out), (2, b""))
                self.assertTrue(err.startswith(b"qxsso: "), err)


def main():
    global ARGS, RNG
    parser = argparse.ArgumentParser()
    parser.add_argument("--qxsso", required=True)
    parser.add_argument("--lookup", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--wrapper", default="", help="command to run the tool under, "
                        "its words separated by |")
    ARGS, rest = parser.parse_known_args()
    ARGS.wrapper = [w for w in ARGS.wrapper.split("|") if w]
    env = os.environ.get("QXSSO_SEED")
    seed = int(env, 0) if env else random.SystemRandom().randrange(1 << 63)
    print(f"[ seed     ] cli_test: QXSSO_SEED={seed}", flush=True)
    RNG = random.Random(seed)
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
