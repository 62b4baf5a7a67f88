"""A private Apache httpd with mod_qxsso for tests and benchmarks.

Each Httpd runs Debian's httpd in the foreground from a configuration
generated in its own temporary folder, on a free port of 127.0.0.1, as an
unprivileged user when started as root.  A Backend is a tiny HTTP server on
127.0.0.1 that answers every request with the headers it received, as JSON,
standing in for an application behind mod_proxy.  Cookies are made with the
library's tdesEncryptString (through ctypes) and signed by an HMAC computed
here, independently of the library.
"""

import contextlib
import ctypes
import hashlib
import hmac
import http.server
import json
import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

MODULES = ("mpm_event", "authn_core", "authz_core", "authz_user", "authz_host", "cgid", "proxy",
           "proxy_http", "dir", "mime")


class Library:
    """The parts of libqxsso a test needs to make cookies."""

    def __init__(self, path):
        self._lib = ctypes.CDLL(path)
        self._lib.tdesEncryptString.argtypes = [ctypes.c_char_p] * 3
        self._lib.tdesEncryptString.restype = ctypes.c_uint32

    def encrypt(self, key, value):
        key, value = _bytes(key), _bytes(value)
        out = ctypes.create_string_buffer(16 * (len(value) // 8 + 1) + 1)
        status = self._lib.tdesEncryptString(key, value, out)
        if status != 0:
            raise ValueError("tdesEncryptString: %#x" % status)
        return out.value.decode()

    def cookie(self, key, pairs):
        """The cookie text "name=hex&..." for (name, plain value) pairs."""
        return "&".join("%s=%s" % (name, self.encrypt(key, value)) for name, value in pairs)


def _bytes(text):
    return text if isinstance(text, bytes) else text.encode("latin-1")


def sign(key, text, expires=0):
    """text with an optional QXEXP pair and its QXMAC pair: HMAC-SHA1 under
    SHA-1("qxsso-mac-v1" || the 24 key bytes, space-filled)."""
    key24 = _bytes(key)[:24].ljust(24, b" ")
    mac_key = hashlib.sha1(b"qxsso-mac-v1" + key24).digest()
    if expires:
        text += "&QXEXP=%d" % expires
    return text + "&QXMAC=" + hmac.new(mac_key, _bytes(text), hashlib.sha1).hexdigest()



def send_cookies(make_client, cookies, paths, workers=4):
    """Sends cookie i to paths[i % len(paths)] from workers clients at once;
    returns the count of each status and the failures (5xx answers and
    exceptions, which a thread would otherwise lose)."""
    import threading
    statuses, failures = {}, []
    lock = threading.Lock()

    def run(part):
        client = make_client()
        try:
            for i in range(part, len(cookies), workers):
                path = paths[i % len(paths)]
                status = client.request(path, [(b"Cookie", cookies[i])])[0]
                with lock:
                    statuses[status] = statuses.get(status, 0) + 1
                    if status >= 500:
                        failures.append((status, path, cookies[i][:200]))
        except Exception as e:
            with lock:
                failures.append(("exception", repr(e)))
        finally:
            client.close()

    threads = [threading.Thread(target=run, args=(k,)) for k in range(workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return statuses, failures


def hostile_cookies(rng, lib, key, good_pairs, count, name=b"QXSSO"):
    """count hostile Cookie header texts for a server under key: random bytes,
    the fuzz corpus (QXSSO_FUZZ_CORPUS), damaged and cut good cookies, texts
    past every limit, runs of "%", crumbs joined as servers join repeated
    headers, damaged signatures, and cookies whose user holds any bytes."""
    text = lib.cookie(key, good_pairs)
    corpus_dir = os.environ.get("QXSSO_FUZZ_CORPUS", "")
    corpus = []
    if os.path.isdir(corpus_dir):
        for entry in sorted(os.listdir(corpus_dir)):
            with open(os.path.join(corpus_dir, entry), "rb") as f:
                corpus.append(f.read())
    if not corpus:
        raise AssertionError("no fuzz corpus at " + corpus_dir)
    legal = bytes(b for b in range(256) if b >= 0x20 and b != 0x7f) + b"\t"
    crumb = name + b"="
    for i in range(count):
        kind = i % 9
        if kind == 0:
            yield crumb + bytes(rng.choice(legal) for _ in range(rng.randrange(1, 400)))
        elif kind == 1:
            raw = corpus[i // 9 % len(corpus)]
            yield crumb + bytes(b if b in legal else 0x25 for b in raw)
        elif kind == 2:
            t = bytearray(text.encode())
            for _ in range(rng.randrange(1, 6)):
                t[rng.randrange(len(t))] = rng.choice(b"0123456789abcdef%&=;,+ ")
            yield crumb + bytes(t)
        elif kind == 3:
            yield crumb + text.encode()[:rng.randrange(len(text))]
        elif kind == 4:
            # Past the lookup's limits, and past the servers' header buffers.
            yield crumb + (b"UserID=" + b"0" * rng.choice([2048, 4096, 7000, 9000])
                           + b"&" * rng.randrange(3))
        elif kind == 5:
            yield crumb + b"%" * rng.randrange(1, 3000) + b"UserID=%41"
        elif kind == 6:
            yield rng.choice([b"; ", b", ", b","]).join(
                crumb + text.encode()[:rng.randrange(len(text))]
                for _ in range(rng.randrange(1, 8)))
        elif kind == 7:
            t = bytearray(sign(key, text, rng.choice([0, 1, 2**31, 2**63 - 1])).encode())
            t[rng.randrange(len(t))] = rng.choice(b"0123456789abcdefQX%&=")
            yield crumb + bytes(t)
        else:
            pairs = [("UserID", bytes(rng.randrange(256) for _ in range(rng.randrange(40))))]
            yield crumb + lib.cookie(key, pairs).encode()

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class _EchoHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in two writes; with Nagle's algorithm each
    # proxied request would wait for a delayed acknowledgement.
    disable_nagle_algorithm = True

    def do_GET(self):
        body = json.dumps({"path": self.path, "headers": list(self.headers.items())}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Backend:
    """Echoes each request's headers; runs in a thread of this process."""

    def __enter__(self):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _EchoHandler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


ENV_CGI = "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\nexec env\n"


class Httpd:
    """Debian's httpd with mod_qxsso, from a generated configuration.

    locations maps a path under the document root to the directives of its
    <Location>; each such folder gets static.html and env.cgi.  proxied maps
    a path to the back end's port for ProxyPass.
    """

    def __init__(self, httpd, modules_dir, module, key_lines, locations,
                 proxied=None, server_name="sso-test.example", global_conf="",
                 log_level="notice qxsso:debug", server_conf="", allow_override="None"):
        self.httpd, self.modules_dir, self.module = httpd, modules_dir, module
        self.dir = tempfile.mkdtemp(prefix="qxsso-httpd-")
        os.chmod(self.dir, 0o755)
        self.port = free_port()
        self.server_name = server_name
        self.key_file = os.path.join(self.dir, "cookie.key")
        self.error_log = os.path.join(self.dir, "error.log")
        self.process = None
        self.log_level = log_level
        if key_lines is not None:
            self.write_key_file(key_lines)
        docs = os.path.join(self.dir, "htdocs")
        os.makedirs(os.path.join(self.dir, "run"))
        for path in ["open"] + list(locations):
            folder = os.path.join(docs, path.strip("/"))
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "static.html"), "w") as f:
                f.write("static %s\n" % path)
            cgi = os.path.join(folder, "env.cgi")
            with open(cgi, "w") as f:
                f.write(ENV_CGI)
            os.chmod(cgi, 0o755)
        self.docs = docs
        self.conf_file = os.path.join(self.dir, "httpd.conf")
        self.server_conf, self.allow_override = server_conf, allow_override
        with open(self.conf_file, "w") as f:
            f.write(self._config(docs, locations, proxied or {}, global_conf))

    def write_doc(self, path, text, mode=0o644):
        """Writes a file under the document root (a path such as /app/x.cgi)."""
        name = os.path.join(self.docs, path.lstrip("/"))
        os.makedirs(os.path.dirname(name), exist_ok=True)
        with open(name, "wb") as f:
            f.write(_bytes(text))
        os.chmod(name, mode)

    def write_key_file(self, key_lines, mode=0o600):
        """Writes the key file (lines of bytes or text, joined with LF) anew."""
        data = key_lines if isinstance(key_lines, bytes) else \
            b"".join(_bytes(line) + b"\n" for line in key_lines)
        tmp = self.key_file + ".new"
        with open(tmp, "wb") as f:
            f.write(data)
        os.chmod(tmp, mode)
        os.replace(tmp, self.key_file)

    def _config(self, docs, locations, proxied, global_conf):
        lines = ["ServerRoot %s" % self.dir,
                 "ServerName %s:%d" % (self.server_name, self.port),
                 "Listen 127.0.0.1:%d" % self.port,
                 "PidFile %s/run/httpd.pid" % self.dir,
                 "DefaultRuntimeDir %s/run" % self.dir,
                 "ScriptSock %s/run/cgid.sock" % self.dir,
                 "ErrorLog %s" % self.error_log,
                 "LogLevel %s" % self.log_level,
                 # A fixed set of processes: none is stopped for being idle,
                 # which would close its keep-alive connections under load.
                 "StartServers 2", "ServerLimit 2", "ThreadsPerChild 64",
                 "MaxRequestWorkers 128", "MinSpareThreads 1", "MaxSpareThreads 128",
                 "MaxKeepAliveRequests 0",
                 "TypesConfig /etc/mime.types", "DirectoryIndex static.html",
                 "DocumentRoot %s" % docs]
        lines += ["LoadModule %s_module %s/mod_%s.so" % (m, self.modules_dir, m) for m in MODULES]
        lines.append("LoadModule qxsso_module %s" % self.module)
        if os.geteuid() == 0:
            lines += ["User nobody", "Group %s" % _group_of("nobody")]
        lines += ["QXSSOKeyFile %s" % self.key_file, self.server_conf,
                  "<Directory %s>" % docs,
                  "    Options +ExecCGI",
                  "    AllowOverride %s" % self.allow_override,
                  "    <FilesMatch \\.cgi$>",
                  "        SetHandler cgi-script",
                  "    </FilesMatch>",
                  "</Directory>"]
        for path, directives in locations.items():
            lines.append("<Location %s>" % path)
            lines += ["    " + d for d in directives]
            lines.append("</Location>")
        for path, port in proxied.items():
            lines += ["<Location %s>" % path,
                      "    ProxyPass http://127.0.0.1:%d/echo" % port,
                      "</Location>"]
        lines.append(global_conf)
        return "\n".join(lines) + "\n"

    def start(self, timeout=20):
        """Starts httpd; returns once it answers, or raises with its log."""
        self.process = subprocess.Popen([self.httpd, "-d", self.dir, "-f",
                                         os.path.join(self.dir, "httpd.conf"), "-DFOREGROUND"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("httpd exited with %d:\n%s\n%s" % (
                    self.process.returncode, self.process.stderr.read().decode(errors="replace"),
                    self.log()))
            with contextlib.suppress(OSError), socket.create_connection(
                    ("127.0.0.1", self.port), timeout=1):
                return self
            time.sleep(0.05)
        raise RuntimeError("httpd did not answer within %d s:\n%s" % (timeout, self.log()))

    def configtest(self):
        """httpd -t on the configuration: (exit status, standard error)."""
        out = subprocess.run([self.httpd, "-t", "-d", self.dir, "-f", self.conf_file],
                             capture_output=True, text=True, errors="replace", timeout=30)
        return out.returncode, out.stderr

    def apachectl(self, command, apachectl="apache2ctl"):
        """Debian's apache2ctl COMMAND on this server: (exit status, output)."""
        env = dict(os.environ, APACHE_CONFDIR=self.dir, APACHE_HTTPD=self.httpd,
                   APACHE_ARGUMENTS="-f " + self.conf_file)
        out = subprocess.run([apachectl, command], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, errors="replace", timeout=60)
        return out.returncode, out.stdout

    def start_refused(self, timeout=20):
        """Starts httpd expecting it to refuse; returns its exit status."""
        self.process = subprocess.Popen([self.httpd, "-d", self.dir, "-f",
                                         os.path.join(self.dir, "httpd.conf"), "-DFOREGROUND"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def graceful(self):
        """A graceful restart (SIGUSR1); returns once the new generation runs."""
        before = self.log().count("resuming normal operations")
        self.process.send_signal(signal.SIGUSR1)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.log().count("resuming normal operations") > before:
                return
            time.sleep(0.05)
        raise RuntimeError("no new generation after a graceful restart:\n" + self.log())

    def log(self):
        try:
            with open(self.error_log, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stop(self):
        """Stops httpd and its children (on every path, also after failures)."""
        if self.process and self.process.poll() is None:
            self.process.terminate()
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


def _group_of(user):
    import grp
    return grp.getgrgid(pwd.getpwnam(user).pw_gid).gr_name


class RawClient:
    """HTTP/1.1 over one keep-alive connection, with request bytes as given
    (http.client refuses the malformed headers that hostile tests send)."""

    def __init__(self, port, timeout=10):
        self.port, self.timeout, self.sock, self.buf = port, timeout, None, b""

    def request(self, path, headers=(), method="GET"):
        """Returns (status, headers dict with lower-case names, body); a
        repeated response header's values are joined with "\\n"."""
        self.method = method
        head = _bytes(method) + b" " + _bytes(path) + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        head += b"".join(_bytes(k) + b": " + _bytes(v) + b"\r\n" for k, v in headers) + b"\r\n"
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

    def _read_until(self, mark):
        while mark not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.buf += chunk
        i = self.buf.index(mark) + len(mark)
        data, self.buf = self.buf[:i], self.buf[i:]
        return data

    def _read(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.buf += chunk
        data, self.buf = self.buf[:n], self.buf[n:]
        return data

    def _response(self):
        lines = self._read_until(b"\r\n\r\n").decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1])
        headers = {}
        for line in lines[1:]:
            if line:
                name, _, value = line.partition(":")
                name = name.strip().lower()
                headers[name] = (headers[name] + "\n" if name in headers else "") + value.strip()
        if getattr(self, "method", "GET") == "HEAD" or status in (204, 304):
            body = b""
        elif "content-length" in headers:
            body = self._read(int(headers["content-length"]))
        elif headers.get("transfer-encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self._read_until(b"\r\n").split(b";")[0], 16)
                body += self._read(size)
                self._read_until(b"\r\n")
                if size == 0:
                    break
        else:
            body = b""
        if headers.get("connection", "").lower() == "close":
            self.close()
        return status, headers, body

    def close(self):
        if self.sock:
            self.sock.close()
        self.sock = None


# Answers with the HTTP_ variables PHP made of the request's headers and the
# headers themselves, as JSON, each value in hex (they need not be UTF-8).
PHP_PAGE = r"""<?php
$vars = [];
foreach ($_SERVER as $name => $value)
    if (strncmp($name, 'HTTP_', 5) == 0)
        $vars[$name] = bin2hex($value);
header('Content-Type: application/json');
echo json_encode(['server' => $vars, 'headers' => array_map('bin2hex', getallheaders())]);
"""


def php_answer(body):
    """PHP_PAGE's answer: (HTTP_ variables, headers), values as Latin-1 text."""
    answer = json.loads(body)
    return tuple({k: bytes.fromhex(v).decode("latin-1") for k, v in answer[part].items()}
                 for part in ("server", "headers"))


class PhpBackend:
    """PHP's built-in server (php -S) with PHP_PAGE for every path, standing
    in for a PHP application behind ProxyPass."""

    def __init__(self, php="php"):
        self.php = shutil.which(php)

    def __enter__(self):
        if not self.php:
            raise FileNotFoundError("php (php-cli) is needed")
        self.dir = tempfile.mkdtemp(prefix="qxsso-php-")
        page = os.path.join(self.dir, "page.php")
        with open(page, "w") as f:
            f.write(PHP_PAGE)
        self.port = free_port()
        self.process = subprocess.Popen([self.php, "-n", "-S", "127.0.0.1:%d" % self.port, page],
                                        cwd=self.dir, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            with contextlib.suppress(OSError), socket.create_connection(
                    ("127.0.0.1", self.port), timeout=1):
                return self
            time.sleep(0.05)
        self.__exit__()
        raise RuntimeError("php -S did not answer")

    def __exit__(self, *exc):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)
