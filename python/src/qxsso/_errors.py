"""The library's statuses as exceptions, and its reason lists as enums.

Every number and every text comes from the library: the enums take their
values from qxsso.h through the extension, their str() from the library's
text functions.
"""
from __future__ import annotations

import enum
import os
from typing import Dict, Optional, Type

from ._native import ffi, lib


def _text(fn, value: int) -> str:
    return ffi.string(fn(value)).decode("ascii", "replace")


class _LibraryEnum(enum.Enum):
    """An enum over a list of the library's that later releases may extend:
    a value this package does not know yet still converts, as UNKNOWN_<n>."""

    @classmethod
    def _missing_(cls, value: object):
        if not isinstance(value, int):
            return None
        member = object.__new__(cls)
        member._name_ = f"UNKNOWN_{value}"
        member._value_ = value
        return member


class Reason(_LibraryEnum):
    """Why a request is not signed on (or is forbidden); str() is the
    library's text, such as "no cookie"."""

    NONE = lib.QXSSO_REASON_NONE
    NO_COOKIE = lib.QXSSO_REASON_NO_COOKIE
    TOO_LONG = lib.QXSSO_REASON_TOO_LONG
    NO_USER = lib.QXSSO_REASON_NO_USER
    EMPTY_USER = lib.QXSSO_REASON_EMPTY_USER
    BAD_VALUE = lib.QXSSO_REASON_BAD_VALUE
    UNSIGNED = lib.QXSSO_REASON_UNSIGNED
    BAD_SIGNATURE = lib.QXSSO_REASON_BAD_SIGNATURE
    EXPIRED = lib.QXSSO_REASON_EXPIRED
    WEAK_KEY = lib.QXSSO_REASON_WEAK_KEY
    CONTROL_CHAR = lib.QXSSO_REASON_CONTROL_CHAR
    RULE_FAILED = lib.QXSSO_REASON_RULE_FAILED
    NO_MEMORY = lib.QXSSO_REASON_NO_MEMORY

    def __str__(self) -> str:
        return _text(lib.qxsso_reason_text, self.value)


class KeyFileReason(_LibraryEnum):
    """Why a key file was refused; str() is the library's text, such as
    "is empty"."""

    OK = lib.QXSSO_KEY_FILE_OK
    MISSING = lib.QXSSO_KEY_FILE_MISSING
    UNREADABLE = lib.QXSSO_KEY_FILE_UNREADABLE
    NOT_REGULAR = lib.QXSSO_KEY_FILE_NOT_REGULAR
    SHARED = lib.QXSSO_KEY_FILE_SHARED
    EMPTY = lib.QXSSO_KEY_FILE_EMPTY
    EMPTY_LINE = lib.QXSSO_KEY_FILE_EMPTY_LINE
    ZERO_BYTE = lib.QXSSO_KEY_FILE_ZERO_BYTE
    TOO_LARGE = lib.QXSSO_KEY_FILE_TOO_LARGE
    WEAK_KEY = lib.QXSSO_KEY_FILE_WEAK_KEY
    WRONG_OWNER = lib.QXSSO_KEY_FILE_WRONG_OWNER
    UNSAFE_FOLDER = lib.QXSSO_KEY_FILE_UNSAFE_FOLDER
    NO_MEMORY = lib.QXSSO_KEY_FILE_NO_MEMORY

    def __str__(self) -> str:
        return _text(lib.qxsso_key_file_reason_text, self.value)


class KeyStrength(_LibraryEnum):
    """How strong a key string of a ring is for signing; str() is the
    library's text."""

    STRONG = lib.QXSSO_KEY_STRONG
    SHORT = lib.QXSSO_KEY_SHORT
    TWO_KEY = lib.QXSSO_KEY_TWO_KEY
    SINGLE_DES = lib.QXSSO_KEY_SINGLE_DES

    def __str__(self) -> str:
        return _text(lib.qxsso_key_strength_text, self.value)


def status_text(status: int) -> str:
    """The library's English text of a status, such as "not found"."""
    return _text(lib.qxsso_status_text, status)


class Error(Exception):
    """A call of the library answered a status other than success; .status
    is that status (a number of qxsso.h's enum qxsso_status)."""

    status: int = -1

    def __init__(self, message: Optional[str] = None, *, status: Optional[int] = None):
        if status is not None:
            self.status = status
        text = status_text(self.status)
        super().__init__(f"{message}: {text}" if message else text)


class NotFound(Error):
    """No pair of that name in the cookie, or no such cookie."""

    status = lib.QXSSO_NOT_FOUND


class BadValue(Error):
    """The value does not decrypt under any key of the ring."""

    status = lib.QXSSO_BAD_VALUE


class TooLong(Error):
    """An input is over one of the library's limits."""

    status = lib.QXSSO_TOO_LONG


class InvalidArgument(Error, ValueError):
    """An argument the library refuses: a bad name, an empty or weak key
    string, a zero byte in a text."""

    status = lib.QXSSO_INVALID_ARGUMENT


class NoMemory(Error, MemoryError):
    """The library ran out of memory."""

    status = lib.QXSSO_NO_MEMORY


class BadKeyFile(Error):
    """A key file was refused.  .reason is a KeyFileReason, .errno the
    system's error number when a system call failed (else 0), .line the
    1-based line the reason is about (else 0), .path the file."""

    status = lib.QXSSO_BAD_KEY_FILE

    def __init__(self, path: str, reason: KeyFileReason, errno: int = 0, line: int = 0):
        self.path = path
        self.reason = reason
        self.errno = errno
        self.line = line
        where = f"{path}: line {line}" if line else path
        why = str(reason)
        if errno:
            why += f" ({os.strerror(errno)})"
        Exception.__init__(self, f"{where}: {why}")


class WeakKey(Error):
    """Signing and verifying need key strings of 24 characters or more
    whose three DES keys differ."""

    status = lib.QXSSO_WEAK_KEY


class Unsigned(Error):
    """Signatures are required and the cookie has none."""

    status = lib.QXSSO_UNSIGNED


class BadSignature(Error):
    """No key of the ring gives the cookie's signature, or it is malformed."""

    status = lib.QXSSO_BAD_SIGNATURE


class Expired(Error):
    """The signed cookie's expiry has passed, beyond the leeway."""

    status = lib.QXSSO_EXPIRED


_BY_STATUS: Dict[int, Type[Error]] = {
    cls.status: cls
    for cls in (NotFound, BadValue, TooLong, InvalidArgument, NoMemory, BadKeyFile, WeakKey,
                Unsigned, BadSignature, Expired)
}


def raise_for(status: int, message: Optional[str] = None) -> None:
    """Raises the exception of a status other than QXSSO_OK."""
    if status == lib.QXSSO_OK:
        return
    cls = _BY_STATUS.get(status)
    if cls is None or cls is BadKeyFile:
        raise Error(message, status=status)
    raise cls(message)
