"""The built qxsso-authd, nginx and Caddy in front of it, and an echo back
end, each on a free port of 127.0.0.1 and stopped by the test.

Cookies are made with the built qxsso tool (encryption and signing under the
key file); expired and forged signatures are made here with hmac, apart from
the library.
"""

import contextlib
import hashlib
import hmac
import http.client
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

AUTHD = os.environ.get("QXSSO_AUTHD", "qxsso-authd")
TOOL = os.environ.get("QXSSO_TOOL", "qxsso")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_key_file(path, lines, mode=0o600):
    with open(path, "wb") as f:
        f.write(("\n".join(lines) + "\n").encode())
    os.chmod(path, mode)
    return path


def make_cookie(key_file, pairs, sign=False, expires=None):
    """The cookie text of (name, value) pairs, made by the qxsso tool."""
    args = [TOOL, "cookie", "make", "--key-file", key_file]
    if sign:
        args.append("--sign")
        if expires is not None:
            args += ["--expires", str(expires)]
    args += ["%s=%s" % pair for pair in pairs]
    out = subprocess.run(args, check=True, capture_output=True).stdout
    return out.decode().strip()


def sign(key, text, expires=0):
    """text with an optional QXEXP pair and its QXMAC: HMAC-SHA1 under
    SHA-1("qxsso-mac-v1" || the 24 key bytes, space-filled)."""
    key24 = key.encode()[:24].ljust(24, b" ")
    mac_key = hashlib.sha1(b"qxsso-mac-v1" + key24).digest()
    if expires:
        text += "&QXEXP=%d" % expires
    return text + "&QXMAC=" + hmac.new(mac_key, text.encode(), hashlib.sha1).hexdigest()


def request(port, path="/check", headers=(), method="GET", host="127.0.0.1", body=None):
    """One request on a fresh connection: (status, [(name, value)], body).
    headers is a list of pairs, so a name may repeat."""
    conn = http.client.HTTPConnection(host, port, timeout=20)
    try:
        conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        if not any(name.lower() == "host" for name, _ in headers):
            conn.putheader("Host", "127.0.0.1:%d" % port)
        for name, value in headers:
            conn.putheader(name, value)
        if body is not None:
            conn.putheader("Content-Length", str(len(body)))
        conn.endheaders(body)
        response = conn.getresponse()
        return response.status, response.getheaders(), response.read()
    finally:
        conn.close()


def header(headers, name):
    """The value of the first header of that name, or None."""
    for n, v in headers:
        if n.lower() == name.lower():
            return v
    return None


def wait_for(port, process, log_path, what):
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError("%s exited with %d:\n%s" % (what, process.returncode,
                                                           read(log_path)))
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.02)
    raise RuntimeError("%s did not start:\n%s" % (what, read(log_path)))


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return ""


def stop(process, timeout=20):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return process.returncode


class Authd:
    """qxsso-authd on a free port (or listen="unix:PATH") with these options."""

    def __init__(self, key_file, args=(), listen=None, log_level="debug"):
        self.dir = tempfile.mkdtemp(prefix="qxsso-authd-")
        self.port = free_port()
        self.listen = listen or "127.0.0.1:%d" % self.port
        if not self.listen.startswith("unix:"):
            self.port = int(self.listen.rsplit(":", 1)[1])
        self.log_path = os.path.join(self.dir, "authd.log")
        self.argv = [AUTHD, "--listen", self.listen, "--key-file", key_file,
                     "--log-level", log_level] + list(args)
        self.process = None

    def start(self):
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen(self.argv, stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=log)
        if self.listen.startswith("unix:"):
            deadline = time.monotonic() + 20
            while not os.path.exists(self.listen[5:]):
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("qxsso-authd did not start:\n" + self.log())
                time.sleep(0.02)
        else:
            wait_for(self.port, self.process, self.log_path, "qxsso-authd")
        return self

    def stop(self):
        code = stop(self.process) if self.process else None
        return code

    def close(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    def log(self):
        return read(self.log_path)

    def get(self, path="/check", headers=(), method="GET", body=None):
        return request(self.port, path, headers, method, body=body)

    def metrics(self):
        """The counters of /metrics as {"name{labels}": value}."""
        status, _, body = self.get("/metrics")
        assert status == 200, status
        values = {}
        for line in body.decode().splitlines():
            if line and not line.startswith("#"):
                name, value = line.rsplit(" ", 1)
                values[name] = float(value)
        return values

    def reload(self):
        """SIGHUP, then waits until the log tells the outcome."""
        before = self.log().count("SIGHUP:")
        self.process.send_signal(signal.SIGHUP)
        deadline = time.monotonic() + 20
        while self.log().count("SIGHUP:") == before:
            if time.monotonic() > deadline:
                raise RuntimeError("no reload:\n" + self.log())
            time.sleep(0.02)


class _EchoHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def answer(self):
        body = json.dumps({"path": self.path, "method": self.command,
                           "headers": list(self.headers.items())}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    do_GET = do_POST = do_HEAD = answer

    def log_message(self, *args):
        pass


class Backend:
    """Answers every request with the headers it received, as JSON."""

    def __enter__(self):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _EchoHandler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


class Proxy:
    """A proxy server from a configuration text, run in the foreground."""

    what = "proxy"

    def __init__(self, config):
        self.dir = tempfile.mkdtemp(prefix="qxsso-%s-" % self.what)
        os.chmod(self.dir, 0o755)  # nginx's workers run as nobody under root
        self.port = free_port()
        self.log_path = os.path.join(self.dir, "error.log")
        self.config = config.replace("@DIR@", self.dir).replace("@PORT@", str(self.port))
        self.process = None

    def __enter__(self):
        with open(self.config_path, "w") as f:
            f.write(self.config)
        with open(os.path.join(self.dir, "stdout.log"), "ab") as out:
            self.process = subprocess.Popen(self.argv(), stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=out, env=self.env(), cwd=self.dir)
        try:
            wait_for(self.port, self.process, os.path.join(self.dir, "stdout.log"), self.what)
        except Exception:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        if self.process:
            stop(self.process)
        shutil.rmtree(self.dir, ignore_errors=True)

    def env(self):
        return dict(os.environ)

    def log(self):
        return read(self.log_path) + read(os.path.join(self.dir, "stdout.log"))

    def get(self, path="/", headers=(), method="GET"):
        return request(self.port, path, headers, method)


class Nginx(Proxy):
    what = "nginx"

    @property
    def config_path(self):
        return os.path.join(self.dir, "nginx.conf")

    def argv(self):
        return [shutil.which("nginx") or "/usr/sbin/nginx", "-p", self.dir + "/", "-c",
                self.config_path, "-e", self.log_path, "-g", "daemon off;"]

    @staticmethod
    def wrap(http_block):
        """A whole nginx.conf around the given http-level text."""
        temp = " ".join("%s_temp_path @DIR@/%s;" % (t, t) for t in
                        ["client_body", "proxy", "fastcgi", "uwsgi", "scgi"])
        return ("pid @DIR@/nginx.pid;\nerror_log @DIR@/error.log info;\nworker_processes 2;\n"
                "events { worker_connections 1024; }\n"
                "http {\n  access_log off;\n  %s\n%s\n}\n" % (temp, http_block))


class Caddy(Proxy):
    what = "caddy"

    @property
    def config_path(self):
        return os.path.join(self.dir, "Caddyfile")

    def argv(self):
        return [shutil.which("caddy") or "/usr/bin/caddy", "run", "--config", self.config_path,
                "--adapter", "caddyfile"]

    def env(self):
        env = dict(os.environ)
        # Caddy keeps its state under these; none of it outlives the test.
        env["XDG_DATA_HOME"] = os.path.join(self.dir, "data")
        env["XDG_CONFIG_HOME"] = os.path.join(self.dir, "config")
        env["HOME"] = self.dir
        return env

    def log(self):
        return read(os.path.join(self.dir, "stdout.log"))


@contextlib.contextmanager
def temp_dir():
    d = tempfile.mkdtemp(prefix="qxsso-authd-test-")
    try:
        yield d
    finally:
        shutil.rmtree(d, ignore_errors=True)
