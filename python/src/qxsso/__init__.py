"""qxsso: the cookie sign-on library for Python.

The library itself, through cffi: keyrings (Keyring), the cookie calls made
with them (get, pairs, make, sign, verify), the sign-on check that every
qxsso integration shares (Policy.check), and a WSGI middleware
(qxsso.wsgi.SignOn).  Text goes in as str (UTF-8) or bytes and comes out as
str; the *_bytes calls give raw values.  Each status of the library is an
exception class under qxsso.Error.

    ring = qxsso.Keyring.from_file("/etc/qxsso/keys")
    user = ring.get(qxsso.cookie_from_header(cookie_header), "UserID")
"""
from ._errors import (BadKeyFile, BadSignature, BadValue, Error, Expired, InvalidArgument,
                      KeyFileReason, KeyStrength, NoMemory, NotFound, Reason, TooLong, Unsigned,
                      WeakKey, status_text)
from ._keyring import Keyring, cookie_from_header
from ._native import ffi as _ffi, lib as _lib
from ._policy import Forbidden, Identity, NotSignedOn, Policy

__all__ = [
    "BadKeyFile", "BadSignature", "BadValue", "Error", "Expired", "Forbidden", "Identity",
    "InvalidArgument", "KeyFileReason", "KeyStrength", "Keyring", "NoMemory", "NotFound",
    "NotSignedOn", "Policy", "Reason", "TooLong", "Unsigned", "WeakKey", "VALUE_MAX",
    "COOKIE_MAX", "NAME_MAX", "SIGNING_KEY_MIN", "cookie_from_header", "library_version",
    "status_text",
]

#: The version of the library this package was built against.
__version__: str = _ffi.string(_lib.QXSSO_VERSION_STRING).decode("ascii")

#: The longest value a cookie pair may hold, in bytes.
VALUE_MAX: int = _lib.QXSSO_VALUE_SIZE - 1
#: The longest cookie text a lookup reads, once decoded.
COOKIE_MAX: int = _lib.QXSSO_COOKIE_MAX
#: The longest pair name.
NAME_MAX: int = _lib.QXSSO_NAME_MAX
#: The fewest characters of a key string used for signing.
SIGNING_KEY_MIN: int = _lib.QXSSO_SIGNING_KEY_MIN


def library_version() -> str:
    """The version of the qxsso library loaded at run time, such as "1.2.0"."""
    return _ffi.string(_lib.qxsso_version()).decode("ascii")
