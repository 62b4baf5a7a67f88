"""qxsso.wsgi.SignOn: the sign-on check in front of any WSGI application,
with mod_qxsso's rules: identity headers removed from every request, the
library's check on the Cookie header, REMOTE_USER and the identity for a
signed-on request, and for any other a 401, a 403 or the redirect to the
login page.

Refusals are logged through the logging module, logger "qxsso.wsgi", at INFO
with the reason and the path (never a value, a cookie or key material);
settings that cannot work raise when the middleware is made.
"""
from __future__ import annotations

import logging
from typing import Callable, Iterable, List, Optional, Tuple
from urllib.parse import quote

from ._errors import InvalidArgument, raise_for
from ._keyring import Text, call_with_output, encode, take_text, wipe
from ._native import ffi, lib
from ._policy import Forbidden, Identity, NotSignedOn, Policy

__all__ = ["SignOn", "AUTH_TYPE", "IDENTITY_KEY"]

log = logging.getLogger("qxsso.wsgi")

#: environ["AUTH_TYPE"] of a signed-on request.
AUTH_TYPE = "QXSSO"
#: The environ key holding a signed-on request's qxsso.Identity.
IDENTITY_KEY = "qxsso.identity"

_VARY = ("Vary", "Cookie, Sec-Fetch-Mode, X-Requested-With")
_NO_STORE = ("Cache-Control", "no-store")
_TEXT = ("Content-Type", "text/plain; charset=utf-8")
# Bytes a path keeps when it is escaped again (RFC 3986 pchar and "/").
_PATH_SAFE = "/!$&'()*+,;=:@~"


def _raw(value: str) -> bytes:
    """An environ text as the bytes the client sent: WSGI servers hand them
    on as latin-1 (PEP 3333)."""
    try:
        return value.encode("latin-1")
    except UnicodeEncodeError:
        return value.encode("utf-8", "surrogateescape")


def login_location(template: Text, public_url: Text, target: Text) -> str:
    """The library's login URL: template with its "%s" replaced by
    public_url and target (the path and query as sent), escaped once more."""
    t = encode(target, "target")
    out, length = call_with_output(lib.qxsso_login_url, lib.QXSSO_COOKIE_SIZE,
                                   encode(template, "login_url"), encode(public_url, "public_url"),
                                   t, len(t))
    return take_text(out, length)


def is_navigation(environ: dict) -> bool:
    """A request a browser makes to show a page, which gets the redirect:
    Sec-Fetch-Mode: navigate, or, without Sec-Fetch-Mode, a GET or HEAD that
    is not an XMLHttpRequest."""
    mode = environ.get("HTTP_SEC_FETCH_MODE")
    if mode is not None:
        return mode.strip().lower() == "navigate"
    return (environ.get("REQUEST_METHOD", "GET") in ("GET", "HEAD")
            and environ.get("HTTP_X_REQUESTED_WITH", "").strip().lower() != "xmlhttprequest")


def request_target(environ: dict) -> bytes:
    """The request's path and query as the client sent them: RAW_URI or
    REQUEST_URI where the server gives one, else SCRIPT_NAME and PATH_INFO
    escaped again, with QUERY_STRING."""
    for key in ("RAW_URI", "REQUEST_URI"):
        raw = environ.get(key)
        if raw and raw.startswith("/"):
            return _raw(raw)
    path = quote(_raw(environ.get("SCRIPT_NAME", "") + environ.get("PATH_INFO", "")) or b"/",
                 safe=_PATH_SAFE)
    query = environ.get("QUERY_STRING", "")
    return (path + ("?" + query if query else "")).encode("latin-1", "replace")


def strip_identity_headers(environ: dict) -> List[str]:
    """Removes every environ key that comes from an identity header (the
    library's predicate on the header name the key was made from); returns
    the keys removed."""
    removed = []
    for key in [k for k in environ if isinstance(k, str) and k.startswith("HTTP_")]:
        name = _raw(key[5:])
        if lib.qxsso_is_identity_header(name, len(name)):
            del environ[key]
            removed.append(key)
    return removed


StartResponse = Callable[..., Callable[[bytes], object]]


class SignOn:
    """WSGI middleware: app behind the sign-on check of policy.

    login_url, with "%s" for the URL the user asked for, turns refusals of
    navigations into a 302 to the login page; it needs public_url, the
    scheme, host and port of this site as users reach it
    ("https://app.example.org"), since the request's Host header is the
    client's to choose.  Other refusals are 401 with WWW-Authenticate (realm
    as its realm when given); a signed-on user refused by the policy's
    required pairs gets 403.  With optional, every request that is not
    signed on reaches the application without an identity.  Every request
    first loses the identity headers (X-QXSSO-..., however spelled) that the
    client sent.

    With forward_cookie=False the application never sees the sign-on
    cookie: it is taken out of HTTP_COOKIE (every other cookie kept byte for
    byte; a header left empty is removed).
    """

    def __init__(self, app: Callable, policy: Policy, *, login_url: Optional[Text] = None,
                 public_url: Optional[Text] = None, optional: bool = False,
                 forward_cookie: bool = True, realm: Optional[str] = None):
        if not isinstance(policy, Policy):
            raise TypeError("policy must be a qxsso.Policy")
        if login_url is not None:
            if not public_url:
                raise InvalidArgument(
                    "login_url needs public_url (the scheme, host and port of this site), "
                    "never the request's Host")
            login_location(login_url, public_url, "/")  # refuses a bad template now
        challenge = AUTH_TYPE
        if realm is not None:
            if any(ord(c) < 32 or ord(c) == 127 for c in realm):
                raise InvalidArgument("realm holds a control character")
            challenge += ' realm="%s"' % realm.replace("\\", "\\\\").replace('"', '\\"')
        self.app = app
        self.policy = policy
        self.login_url = login_url
        self.public_url = public_url
        self.optional = optional
        self.forward_cookie = forward_cookie
        self._challenge = challenge
        self._cookie_name = encode(policy.cookie_name, "cookie_name")

    def __call__(self, environ: dict, start_response: StartResponse) -> Iterable[bytes]:
        strip_identity_headers(environ)
        environ.pop(IDENTITY_KEY, None)
        try:
            identity = self.policy.check(_raw(environ.get("HTTP_COOKIE", "")))
        except NotSignedOn as e:
            self._log(environ, "not signed on", e.reason, e.pair)
            if self.optional:
                return self._pass_on(environ, start_response)
            return self._not_signed_on(environ, start_response)
        except Forbidden as e:
            self._log(environ, "forbidden", e.reason, e.pair)
            if self.optional:
                return self._pass_on(environ, start_response)
            return self._answer(start_response, "403 Forbidden", [])
        except InvalidArgument:
            # A zero byte in the Cookie header: nothing the check can read.
            self._log(environ, "not signed on", "the Cookie header holds a zero byte", None)
            if self.optional:
                return self._pass_on(environ, start_response)
            return self._answer(start_response, "400 Bad Request", [])
        self._sign_on(environ, identity)
        return self._pass_on(environ, start_response)

    def _pass_on(self, environ: dict, start_response: StartResponse) -> Iterable[bytes]:
        if not self.forward_cookie:
            self._drop_cookie(environ)
        return self.app(environ, start_response)

    def _drop_cookie(self, environ: dict) -> None:
        header = environ.get("HTTP_COOKIE")
        if header is None:
            return
        raw = _raw(header)
        out = ffi.new("char[]", len(raw) + 1)
        out_len = ffi.new("size_t *")
        removed = ffi.new("size_t *")
        try:
            raise_for(lib.qxsso_cookie_header_remove(raw, len(raw), self._cookie_name, out,
                                                     len(raw) + 1, out_len, removed))
            if removed[0] == 0:
                return
            left = ffi.buffer(out, out_len[0])[:].decode("latin-1")
        finally:
            wipe(out)
        if left:
            environ["HTTP_COOKIE"] = left
        else:
            del environ["HTTP_COOKIE"]

    def _sign_on(self, environ: dict, identity: Identity) -> None:
        environ["REMOTE_USER"] = identity.user_bytes.decode("latin-1")
        environ["AUTH_TYPE"] = AUTH_TYPE
        environ[IDENTITY_KEY] = identity

    def _not_signed_on(self, environ: dict, start_response: StartResponse) -> Iterable[bytes]:
        if self.login_url is not None and is_navigation(environ):
            try:
                location = login_location(self.login_url, self.public_url,
                                          request_target(environ))
            except InvalidArgument:
                location = login_location(self.login_url, self.public_url, "/")
            return self._answer(start_response, "302 Found", [("Location", location)])
        return self._answer(start_response, "401 Unauthorized",
                            [("WWW-Authenticate", self._challenge)])

    @staticmethod
    def _answer(start_response: StartResponse, status: str,
                headers: List[Tuple[str, str]]) -> Iterable[bytes]:
        body = (status[4:] + "\n").encode()
        start_response(status, headers + [_NO_STORE, _VARY, _TEXT,
                                          ("Content-Length", str(len(body)))])
        return [body]

    def _log(self, environ: dict, what: str, reason, pair: Optional[str]) -> None:
        # A guest is no event where guests are welcome.
        log.log(logging.DEBUG if self.optional else logging.INFO, "qxsso: %s: %s%s, path %r",
                what, reason, f" (pair {pair})" if pair else "", environ.get("PATH_INFO", ""))

