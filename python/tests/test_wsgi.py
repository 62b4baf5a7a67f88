"""The middleware in real WSGI servers (gunicorn and waitress, as Debian
ships them), each started here on a free port of 127.0.0.1 and stopped
after: forged identity headers, refusals by request kind, guests, required
pairs, repeated Cookie headers, and logs that say why without a secret."""
import http.client
import json
import os
import socket
import subprocess
import sys
import time
from urllib.parse import parse_qs, urlsplit

import pytest

import qxsso
from conftest import CURRENT_KEY, OLD_KEY

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = os.environ.get("QXSSO_PYTHON", "/usr/bin/python3")
sys.path.insert(0, HERE)
import wsgi_app  # noqa: E402  (its LOGIN and PUBLIC)


class Server:
    """One WSGI server serving wsgi_app on a socket bound here (port 0), so
    no other process can take the port between choosing and binding it."""

    def __init__(self, kind, key_file, log_path):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        fd = self.sock.fileno()
        env = dict(os.environ, QXSSO_TEST_KEY_FILE=str(key_file),
                   PYTHONPATH=os.pathsep.join([HERE, os.environ.get("PYTHONPATH", "")]))
        if kind == "gunicorn":
            cmd = [PYTHON, "-m", "gunicorn", "--bind", f"fd://{fd}", "--workers", "2",
                   "--log-level", "warning", "wsgi_app:app"]
        else:
            cmd = [PYTHON, os.path.join(HERE, "wsgi_app.py"), "waitress", str(fd)]
        self.log = open(log_path, "wb")
        self.proc = subprocess.Popen(cmd, pass_fds=[fd], env=env, cwd=HERE, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 30
        while True:
            try:
                self.request("/open/")
                break
            except (ConnectionError, http.client.HTTPException):
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError(f"{kind} did not start: " + open(log_path).read())
                time.sleep(0.05)

    def request(self, path, headers=(), method="GET"):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            conn.putrequest(method, path, skip_accept_encoding=True)
            for name, value in headers:
                conn.putheader(name, value)
            conn.endheaders()
            r = conn.getresponse()
            body = r.read()
            return r.status, r.headers, body
        finally:
            conn.close()

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.sock.close()
        self.log.close()


@pytest.fixture(scope="module", params=["gunicorn", "waitress"])
def server(request, tmp_path_factory):
    folder = tmp_path_factory.mktemp(request.param)
    keys = folder / "keys"
    keys.write_text(f"{CURRENT_KEY}\n{OLD_KEY}\n")
    keys.chmod(0o600)
    s = Server(request.param, keys, folder / "server.log")
    s.log_path = folder / "server.log"
    yield s
    s.stop()


@pytest.fixture(scope="module")
def cookies(ring):
    def make(**pairs):
        return ring.sign(ring.make({"UserID": "alice", **pairs}))
    return {"user": make(Name="Alice Example", Role="user"), "admin": make(Role="admin"),
            "no user": ring.make({"Name": "Alice Example"})}


def json_of(body):
    return json.loads(body)


FORGED = ["X-QXSSO-User", "x-qxsso-user", "X_QXSSO_User", "X.QXSSO.User", "x-QxSsO-role"]


@pytest.mark.parametrize("path", ["/protected/", "/optional/", "/api/"])
def test_forged_identity_headers_never_arrive(server, cookies, path):
    headers = [(h, "mallory") for h in FORGED] + [("Cookie", "QXSSO=" + cookies["user"])]
    status, _, body = server.request(path, headers)
    assert status == 200
    seen = json_of(body)
    assert seen["user"] == "alice" and seen["auth_type"] == "QXSSO"
    assert seen["pairs"] == {"Name": "Alice Example", "Role": "user"}
    for key in seen["headers"]:
        assert "QXSSO" not in key.upper().replace(".", "_").replace("-", "_"), key


@pytest.mark.parametrize("what, path, headers, method, status", [
    ("navigation", "/protected/page", [], "GET", 302),
    ("HEAD navigation", "/protected/page", [], "HEAD", 302),
    ("fetch navigation", "/protected/page", [("Sec-Fetch-Mode", "navigate")], "POST", 302),
    ("XHR", "/protected/page", [("X-Requested-With", "XMLHttpRequest")], "GET", 401),
    ("fetch", "/protected/page", [("Sec-Fetch-Mode", "cors")], "GET", 401),
    ("POST", "/protected/page", [], "POST", 401),
    ("no login URL", "/api/page", [], "GET", 401),
    ("cookie of another name", "/protected/", [("Cookie", "XQXSSO=1")], "GET", 302),
    ("bad cookie", "/api/", [("Cookie", "QXSSO=UserID=00112233445566778899")], "GET", 401),
])
def test_refusals_by_request_kind(server, what, path, headers, method, status):
    got, h, _ = server.request(path, headers, method)
    assert got == status
    assert h["Cache-Control"] == "no-store"
    assert "Sec-Fetch-Mode" in h["Vary"] and "Cookie" in h["Vary"]
    if status == 401:
        expected = 'QXSSO realm="test"' if path.startswith("/protected/") else "QXSSO"
        assert h["WWW-Authenticate"] == expected
    else:
        assert "WWW-Authenticate" not in h


@pytest.mark.parametrize("target", [
    "/protected/page",
    "/protected/a%0d%0ab%3Fc%23d%25e?x=1&y=%20z",
    "/protected/caf%C3%A9/..%2f/x;p=1?q=a+b&r=/",
])
def test_login_url_is_the_request_as_sent(server, target):
    status, h, _ = server.request(target, [("Host", "evil.example.net")])
    assert status == 302
    location = h["Location"]
    assert location.startswith(wsgi_app.LOGIN.split("%s")[0])
    assert all(32 < ord(c) < 127 for c in location)
    back = parse_qs(urlsplit(location).query, keep_blank_values=True)["back"]
    assert back == [wsgi_app.PUBLIC + target]


def test_guests(server, cookies):
    status, _, body = server.request("/optional/x", [("X-QXSSO-User", "mallory")])
    assert status == 200
    seen = json_of(body)
    assert seen["user"] is None and seen["pairs"] is None
    assert not [k for k in seen["headers"] if "QXSSO" in k]


@pytest.mark.parametrize("cookie, status", [("user", 403), ("admin", 200)])
def test_required_pairs(server, cookies, cookie, status):
    got, _, body = server.request("/admin/", [("Cookie", "QXSSO=" + cookies[cookie]),
                                              ("Sec-Fetch-Mode", "navigate")])
    assert got == status
    if status == 200:
        assert json_of(body)["user"] == "alice"


def test_repeated_cookie_headers(server, cookies):
    status, _, body = server.request("/api/", [("Cookie", "theme=dark"),
                                               ("Cookie", "QXSSO=" + cookies["user"])])
    assert status == 200 and json_of(body)["user"] == "alice"


@pytest.mark.parametrize("headers, left", [
    (["theme=dark; QXSSO={user}; lang=en"], "theme=dark; lang=en"),
    (["QXSSO={user}"], None),
    (["theme=dark", "QXSSO={user}"], "theme=dark"),
    (["QXSSO=guest; theme=dark"], "theme=dark"),  # a guest's cookie goes too
    (["XQXSSO=1;  QXSSOx=2"], "XQXSSO=1;  QXSSOx=2"),
])
def test_cookie_kept_from_the_application(server, cookies, headers, left):
    status, _, body = server.request("/private/", [
        ("Cookie", h.format(user=cookies["user"])) for h in headers])
    assert status == 200
    assert json_of(body)["cookie"] == left


def test_refusals_are_logged_without_secrets(server, cookies):
    server.request("/api/logged", [("Cookie", "QXSSO=" + cookies["no user"])])
    line = f"qxsso.wsgi INFO qxsso: not signed on: {qxsso.Reason.NO_USER}, path '/api/logged'"
    deadline = time.monotonic() + 10
    while line not in server.log_path.read_text() and time.monotonic() < deadline:
        time.sleep(0.05)  # the server may not have flushed its log yet
    log = server.log_path.read_text()
    assert line in log
    for secret in (CURRENT_KEY, OLD_KEY, cookies["no user"][:40], cookies["user"][:40]):
        assert secret not in log


def test_settings_refused_at_start(ring):
    policy = qxsso.Policy(ring)
    app = wsgi_app.echo
    with pytest.raises(qxsso.InvalidArgument, match="public_url"):
        qxsso.wsgi.SignOn(app, policy, login_url="https://login/?b=%s")
    with pytest.raises(qxsso.InvalidArgument):
        qxsso.wsgi.SignOn(app, policy, login_url="https://login/\r\n?b=%s", public_url="https://a")


# The middleware called directly, for what no server lets through.
@pytest.mark.parametrize("key, identity", [
    ("HTTP_X_QXSSO_USER", True),
    ("HTTP_X.QXSSO.USER", True),          # gunicorn keeps the dots
    ("HTTP_X QXSSO USER", True),
    ("HTTP_x_qxsso_role", True),
    ("HTTP_X_QXSSO_", True),
    ("HTTP_X_QXSSOUSER", False),
    ("HTTP_XX_QXSSO_USER", False),
    ("HTTP_COOKIE", False),
    ("X_QXSSO_USER", False),              # not from a header
])
def test_identity_keys(key, identity):
    environ = {key: "mallory", "SERVER_NAME": "x"}
    qxsso.wsgi.strip_identity_headers(environ)
    assert (key not in environ) == identity


def test_direct_calls(ring, cookies):
    seen = []

    def app(environ, start_response):
        seen.append(environ)
        start_response("200 OK", [])
        return [b""]

    middleware = qxsso.wsgi.SignOn(app, qxsso.Policy(ring, export=["Name"]))
    answers = []

    def call(**environ):
        answers.clear()
        list(middleware(dict(environ), lambda status, headers: answers.append(status)))
        return answers[0]

    latin = ring.sign(ring.make({b"UserID": "zoë".encode()}))
    assert call(HTTP_COOKIE="QXSSO=" + latin) == "200 OK"
    assert seen[-1]["REMOTE_USER"] == "zoë".encode().decode("latin-1")  # PEP 3333's native str
    assert seen[-1]["qxsso.identity"].user == "zoë"
    assert call(HTTP_COOKIE="QXSSO=" + cookies["user"] + "\0") == "400 Bad Request"
    assert call(HTTP_COOKIE="QXSSO=" + "A=" + "0" * 40000) == "401 Unauthorized"
    forged = object()
    assert call(HTTP_COOKIE="x=1", **{"qxsso.identity": forged}) == "401 Unauthorized"
    guest = qxsso.wsgi.SignOn(app, qxsso.Policy(ring), optional=True)
    list(guest({"qxsso.identity": forged}, lambda status, headers: None))
    assert "qxsso.identity" not in seen[-1]
