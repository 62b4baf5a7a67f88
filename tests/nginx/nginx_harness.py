"""A private nginx with ngx_http_qxsso_module for tests and benchmarks.

Each Nginx runs Debian's nginx (master in the foreground, daemon off) from a
configuration generated in its own temporary folder, with its own prefix,
pid file, temporary folders and error log, on a free port of 127.0.0.1; its
workers run as nobody when the test runs as root.  The cookie makers, the
echo back end and the raw HTTP client are the Apache tests' (httpd_harness).
"""

import contextlib
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apache"))
from httpd_harness import (Backend, Library, RawClient, free_port, hostile_cookies,  # noqa: E402,F401
                           send_cookies, sign)

NGINX = os.environ.get("QXSSO_NGINX", "/usr/sbin/nginx")
MODULE = os.environ.get("QXSSO_NGINX_MODULE", "")
LIBRARY = os.environ.get("QXSSO_LIBRARY", "libqxsso.so.1")


def _env():
    """nginx's environment: the build tree's library found before any other."""
    env = dict(os.environ)
    folder = os.path.dirname(os.path.abspath(LIBRARY))
    env["LD_LIBRARY_PATH"] = folder + (":" + env["LD_LIBRARY_PATH"]
                                       if env.get("LD_LIBRARY_PATH") else "")
    return env


def _bytes(text):
    return text if isinstance(text, bytes) else text.encode("latin-1")


class Nginx:
    """nginx with the module, from a generated configuration.

    http_conf is the text inside http { }; in it {port}, {dir} and {key}
    name the listening port, the prefix folder and the key file.  The prefix
    has html/ with static.html in each of folders.
    """

    def __init__(self, key_lines, http_conf, folders=(), main_conf="", log_level="info",
                 workers=2):
        self.workers = workers
        self.dir = tempfile.mkdtemp(prefix="qxsso-nginx-")
        os.chmod(self.dir, 0o755)
        self.port = free_port()
        self.key_file = os.path.join(self.dir, "cookie.key")
        self.error_log = os.path.join(self.dir, "error.log")
        self.conf_file = os.path.join(self.dir, "nginx.conf")
        self.process = None
        if key_lines is not None:
            self.write_key_file(key_lines)
        html = os.path.join(self.dir, "html")
        for folder in ("open",) + tuple(folders):
            path = os.path.join(html, folder.strip("/"))
            os.makedirs(path, exist_ok=True)
            with open(os.path.join(path, "static.html"), "w") as f:
                f.write("static %s\n" % folder)
        self.write_config(http_conf, main_conf, log_level)

    def write_key_file(self, key_lines, mode=0o600, path=None):
        """Writes a key file (lines of bytes or text, joined with LF) anew."""
        path = path or self.key_file
        data = key_lines if isinstance(key_lines, bytes) else \
            b"".join(_bytes(line) + b"\n" for line in key_lines)
        tmp = path + ".new"
        with open(tmp, "wb") as f:
            f.write(data)
        os.chmod(tmp, mode)
        os.replace(tmp, path)

    def write_config(self, http_conf, main_conf="", log_level="info"):
        d = self.dir
        lines = ["load_module %s;" % os.path.abspath(MODULE),
                 "daemon off;",
                 "master_process on;",
                 "worker_processes %d;" % self.workers,
                 "pid %s/nginx.pid;" % d,
                 "lock_file %s/nginx.lock;" % d,
                 "error_log %s %s;" % (self.error_log, log_level)]
        if os.geteuid() == 0:
            lines.append("user nobody nogroup;")
        lines += [main_conf,
                  "events { worker_connections 1024; }",
                  "http {",
                  "    access_log off;",
                  "    default_type text/plain;",
                  "    keepalive_requests 1000000;"]
        for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"):
            lines.append("    %s_temp_path %s/tmp/%s;" % (kind, d, kind))
        lines.append(http_conf.replace("{port}", str(self.port)).replace("{dir}", d)
                     .replace("{key}", self.key_file))
        lines.append("}")
        os.makedirs(os.path.join(d, "tmp"), exist_ok=True)
        with open(self.conf_file, "w") as f:
            f.write("\n".join(lines) + "\n")

    def _command(self, *extra, error_log=None):
        return [NGINX, "-p", self.dir + "/", "-c", self.conf_file,
                "-e", error_log or self.error_log] + list(extra)

    def config_test(self):
        """nginx -t: (exit status, its messages on standard error)."""
        out = subprocess.run(self._command("-t", error_log="stderr"), env=_env(),
                             capture_output=True, text=True, timeout=60)
        return out.returncode, out.stdout + out.stderr

    def start(self, timeout=20):
        """Starts nginx; returns once it answers, or raises with its log."""
        self.process = subprocess.Popen(self._command(), env=_env(), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("nginx exited with %d:\n%s\n%s" % (
                    self.process.returncode, self.process.stderr.read().decode(errors="replace"),
                    self.log()))
            with contextlib.suppress(OSError), socket.create_connection(
                    ("127.0.0.1", self.port), timeout=1):
                return self
            time.sleep(0.05)
        raise RuntimeError("nginx did not answer within %d s:\n%s" % (timeout, self.log()))

    def reload(self, timeout=20):
        """nginx -s reload (SIGHUP to the master): True once new workers run,
        False when the master refused the new configuration."""
        mark = len(self.log())
        self.process.send_signal(signal.SIGHUP)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            new = self.log()[mark:]
            if "[emerg]" in new:
                return False
            if "start worker process" in new:
                time.sleep(0.2)  # the old workers finish their connections
                return True
            time.sleep(0.05)
        raise RuntimeError("no answer to a reload:\n" + self.log())

    def log(self):
        try:
            with open(self.error_log, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stop(self):
        """Stops nginx and its workers (on every path, also after failures)."""
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGQUIT)
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process and self.process.stderr:
            self.process.stderr.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Client(RawClient):
    """RawClient with a method and a Host of the test's choosing."""

    def request(self, path, headers=(), method="GET", host="127.0.0.1"):
        head = _bytes(method) + b" " + _bytes(path) + b" HTTP/1.1\r\nHost: " + _bytes(host) + \
            b"\r\n" + b"".join(_bytes(k) + b": " + _bytes(v) + b"\r\n" for k, v in headers)
        if method == "POST":
            head += b"Content-Length: 0\r\n"
        head += b"\r\n"
        self._head_only = method == "HEAD"
        for attempt in (0, 1):
            if self.sock is None:
                self.sock = socket.create_connection(("127.0.0.1", self.port), self.timeout)
                self.buf = b""
            try:
                self.sock.sendall(head)
                return self._response()
            except (ConnectionError, EOFError):
                self.close()
                if attempt:
                    raise
        raise AssertionError("unreachable")

    def _read(self, n):
        # A response to HEAD announces a length but has no body.
        return b"" if getattr(self, "_head_only", False) else super()._read(n)


def get(port, path, headers=(), **kw):
    """One request on a fresh connection: (status, headers, body)."""
    client = Client(port)
    try:
        return client.request(path, headers, **kw)
    finally:
        client.close()
