"""The application the middleware tests serve: an echo of what reaches it,
behind SignOn under a few settings, one per path prefix.  Run as
"wsgi_app.py waitress FD" or loaded by gunicorn ("wsgi_app:app"); the key
file comes from QXSSO_TEST_KEY_FILE.

  /protected/  login URL, realm "test"       /api/      no login URL
  /optional/   guests pass                   /admin/    Role must be admin
  /private/    the sign-on cookie kept from the application
  /open/       no sign-on at all
"""
import json
import logging
import os
import sys

import qxsso
import qxsso.wsgi

logging.basicConfig(stream=sys.stderr, level=logging.INFO, format="%(name)s %(levelname)s %(message)s")
LOGIN = "https://login.example.org/signon?back=%s"
PUBLIC = "https://app.example.org:8443"


def echo(environ, start_response):
    identity = environ.get("qxsso.identity")
    body = json.dumps({
        "user": environ.get("REMOTE_USER"),
        "auth_type": environ.get("AUTH_TYPE"),
        "pairs": identity.pairs if identity else None,
        "cookie": environ.get("HTTP_COOKIE"),
        "headers": sorted(k for k in environ if k.startswith("HTTP_")),
    }).encode()
    start_response("200 OK", [("Content-Type", "application/json"),
                              ("Content-Length", str(len(body)))])
    return [body]


def make_app():
    ring = qxsso.Keyring.from_file(os.environ["QXSSO_TEST_KEY_FILE"], check_owner=True)
    policy = qxsso.Policy(ring, export=("Name", "Role"))
    admin = qxsso.Policy(ring, require_pairs={"Role": ["admin", "root"]})
    routes = {
        "/protected/": qxsso.wsgi.SignOn(echo, policy, login_url=LOGIN, public_url=PUBLIC,
                                         realm="test"),
        "/api/": qxsso.wsgi.SignOn(echo, policy),
        "/optional/": qxsso.wsgi.SignOn(echo, policy, optional=True, login_url=LOGIN,
                                        public_url=PUBLIC),
        "/admin/": qxsso.wsgi.SignOn(echo, admin, login_url=LOGIN, public_url=PUBLIC),
        "/private/": qxsso.wsgi.SignOn(echo, policy, forward_cookie=False, optional=True),
    }

    def app(environ, start_response):
        path = environ.get("PATH_INFO", "")
        for prefix, handler in routes.items():
            if path.startswith(prefix):
                return handler(environ, start_response)
        return echo(environ, start_response)
    return app


app = make_app() if "QXSSO_TEST_KEY_FILE" in os.environ else None

if __name__ == "__main__":
    import socket
    import waitress
    server, fd = sys.argv[1], int(sys.argv[2])
    assert server == "waitress"
    waitress.serve(app, sockets=[socket.socket(fileno=fd)], threads=4, _quiet=True)
