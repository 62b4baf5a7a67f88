"""Keyrings and the cookie calls made with them.

Every rule (names, limits, key attribution, the signed format) is the
library's; this module turns Python values into the C calls' arguments and
the answers into Python values.  Buffers that receive decrypted values or
cookies are wiped as soon as their contents are turned into the value
returned to the caller.
"""
from __future__ import annotations

import os
import time
from typing import Dict, Iterable, List, Mapping, Optional, Sequence, Tuple, Union

from ._errors import BadKeyFile, KeyFileReason, KeyStrength, raise_for
from ._errors import InvalidArgument
from ._native import ffi, lib

Text = Union[str, bytes]
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

_OK = lib.QXSSO_OK
_BUFFER_TOO_SMALL = lib.QXSSO_BUFFER_TOO_SMALL
_VALUE_SIZE = lib.QXSSO_VALUE_SIZE
_COOKIE_SIZE = lib.QXSSO_COOKIE_SIZE
_ZEROS = bytes(_COOKIE_SIZE)
# Value buffers (and their length words) for lookups, reused so that a
# lookup allocates nothing; each is wiped before it goes back.  A list's pop
# and append are atomic, so threads and re-entrant calls never share one.
_values: list = []
# Pair names as the C calls take them: the same few names come in every
# lookup, so their bytes are made once (at most _NAMES_MAX of them).
_names: Dict[str, bytes] = {}
_NAMES_MAX = 256


def encode(value: object, what: str) -> bytes:
    """A text argument as the C call takes it: str as UTF-8, bytes as they
    are; a zero byte would shorten the call silently, so it is refused."""
    if isinstance(value, str):
        data = value.encode("utf-8")
    elif isinstance(value, bytes):
        data = value
    elif isinstance(value, (bytearray, memoryview)):
        data = bytes(value)
    else:
        raise TypeError(f"{what} must be str or bytes, not {type(value).__name__}")
    if 0 in data:  # an int: a plain byte search, unlike b"\0" in data
        raise InvalidArgument(f"{what} holds a zero byte")
    return data


def wipe(buffer, size: Optional[int] = None) -> None:
    """Wipes a C buffer of the binding's: cffi's memmove at run time, which
    no compiler can leave out."""
    if size is None:
        size = ffi.sizeof(buffer)
    ffi.memmove(buffer, _ZEROS if size <= len(_ZEROS) else bytes(size), size)


def unix_time(now: Optional[int]) -> int:
    """now, or the current time, in whole seconds since 1970."""
    return int(time.time()) if now is None else now


def call_with_output(fn, size: int, *args) -> Tuple[object, int]:
    """Calls fn(*args, out, out_size, out_len) with a buffer of size bytes,
    once more with the size it asks for when that is too small; returns the
    buffer (for the caller to read and wipe) and the length written."""
    out = ffi.new("char[]", size)
    out_len = ffi.new("size_t *")
    status = fn(*args, out, size, out_len)
    if status == _BUFFER_TOO_SMALL:
        size = out_len[0]
        out = ffi.new("char[]", size)
        status = fn(*args, out, size, out_len)
    raise_for(status)
    return out, out_len[0]


def take_text(out, length: int) -> str:
    """The text of a library-filled buffer as str, then the buffer wiped."""
    try:
        return str(ffi.buffer(out, length), "utf-8")
    finally:
        wipe(out, length)


class _Walk:
    """What qxsso_py_pair gathers during one qxsso_cookie_foreach."""

    __slots__ = ("pairs", "as_text", "failure", "exception")

    def __init__(self, as_text: bool):
        self.pairs: Dict[object, object] = {}
        self.as_text = as_text
        self.failure: Optional[Tuple[int, str]] = None
        self.exception: Optional[BaseException] = None


@ffi.def_extern()
def qxsso_py_pair(arg, name, name_len, status, value, value_len):
    walk = ffi.from_handle(arg)
    try:
        raw_name = ffi.buffer(name, name_len)[:]
        if status != _OK:
            walk.failure = (status, raw_name.decode("utf-8", "replace"))
            return 1
        if walk.as_text:
            key: object = raw_name.decode("utf-8")
            if key not in walk.pairs:
                walk.pairs[key] = str(ffi.buffer(value, value_len), "utf-8")
        elif raw_name not in walk.pairs:
            walk.pairs[raw_name] = ffi.buffer(value, value_len)[:]
        return 0
    except BaseException as e:  # carried out of the C call, raised there
        walk.exception = e
        return 1


class Keyring:
    """One or more cookie key strings, the first the current one (the one
    that makes and signs cookies; the others still read).

    A ring never changes once made; any number of threads may use one at
    once (the library's calls run without the GIL).  The key material lives
    in the library's memory, wiped when the ring is freed.
    """

    __slots__ = ("_ring", "__weakref__")

    def __init__(self, keys: Sequence[Text]):
        """Makes a ring of the key strings keys (str or bytes), current first.

        Raises InvalidArgument for no key, an empty key string or a weak one.
        The key strings are copied into buffers wiped after the ring is made;
        the objects passed stay the caller's (Keyring.from_file keeps key
        material out of Python altogether).
        """
        if isinstance(keys, (str, bytes, bytearray)):
            raise TypeError("keys must be a sequence of key strings, not one key string")
        buffers = []
        try:
            for i, key in enumerate(keys):
                buffers.append(ffi.new("char[]", encode(key, f"key string {i}")))
            if not buffers:
                raise InvalidArgument("a keyring needs at least one key string")
            array = ffi.new("char *[]", buffers)
            ring = ffi.new("qxsso_keyring **")
            raise_for(lib.qxsso_keyring_new(ring, array, len(buffers)))
        finally:
            for b in buffers:
                wipe(b)
        self._ring = ffi.gc(ring[0], lib.qxsso_keyring_free)

    @classmethod
    def from_file(cls, path: PathLike, *, allow_shared: bool = False,
                  check_owner: bool = False) -> "Keyring":
        """Reads a ring from a key file: one key string a line, current first.

        The file may not be readable or writable by group or others unless
        allow_shared; with check_owner (for servers and services) it must be
        owned by the user reading it and sit in folders no other user may
        write.  Raises BadKeyFile with the reason, never the file's text.
        """
        raw_path = os.fsencode(path)
        if b"\0" in raw_path:
            raise InvalidArgument("the key file's path holds a zero byte")
        flags = 0
        if allow_shared:
            flags |= lib.QXSSO_ALLOW_SHARED_KEY_FILE
        if check_owner:
            flags |= lib.QXSSO_KEY_FILE_CHECK_OWNER
        ring = ffi.new("qxsso_keyring **")
        error = ffi.new("struct qxsso_key_file_error *")
        status = lib.qxsso_keyring_load(ring, raw_path, flags, error)
        if status == lib.QXSSO_BAD_KEY_FILE:
            raise BadKeyFile(os.fsdecode(raw_path), KeyFileReason(error.reason), error.sys_errno,
                             error.line)
        raise_for(status, os.fsdecode(raw_path))
        self = cls.__new__(cls)
        self._ring = ffi.gc(ring[0], lib.qxsso_keyring_free)
        return self

    def __len__(self) -> int:
        """The number of key strings in the ring."""
        return lib.qxsso_keyring_size(self._ring)

    def __repr__(self) -> str:
        """How many keys, never which."""
        return f"<qxsso.Keyring of {len(self)} key{'s' if len(self) != 1 else ''}>"

    def key_strength(self, index: int = 0) -> KeyStrength:
        """How strong key string index is for signing (KeyStrength.STRONG:
        24 characters or more, three different DES keys)."""
        if not 0 <= index < len(self):
            raise IndexError("no key string of that index in the ring")
        return KeyStrength(lib.qxsso_keyring_key_strength(self._ring, index))

    def _lookup(self, cookie: Text, name: Text, signed: bool, now: Optional[int],
                leeway: int):
        """Looks name up into a value buffer taken from the pool; the caller
        reads it, wipes it and puts it back."""
        # A str cookie, the usual case, without the general conversion.
        if type(cookie) is str:
            c = cookie.encode("utf-8")
            if 0 in c:
                raise InvalidArgument("cookie holds a zero byte")
        else:
            c = encode(cookie, "cookie")
        n = _names.get(name) if type(name) is str else None
        if n is None:
            n = encode(name, "name")
            if type(name) is str and len(_names) < _NAMES_MAX:
                _names[name] = n
        slot = _values.pop() if _values else (ffi.new("char[]", _VALUE_SIZE), ffi.new("size_t *"))
        out, out_len = slot
        if signed:
            status = lib.qxsso_cookie_get_signed(self._ring, c, n, unix_time(now), leeway, out,
                                                 _VALUE_SIZE, out_len)
        else:
            status = lib.qxsso_cookie_get(self._ring, c, n, out, _VALUE_SIZE, out_len)
        if status != _OK:
            _values.append(slot)  # nothing was written
            raise_for(status, f"pair {n.decode('utf-8', 'replace')!r}")
        return slot

    def get(self, cookie: Text, name: Text, *, signed: bool = False, now: Optional[int] = None,
            leeway: int = 0) -> str:
        """The decrypted value of pair name in the cookie text (the value of
        the sign-on cookie, not the whole Cookie header), as str.

        With signed, the cookie must carry a good signature of a key of the
        ring, not expired at now (default: the current time) with leeway
        seconds allowed, and the value is read under the key that signed it.
        Raises NotFound, BadValue, TooLong, InvalidArgument, Unsigned,
        BadSignature, Expired, WeakKey; UnicodeDecodeError for a value that
        is not UTF-8 (get_bytes gives it raw).
        """
        slot = self._lookup(cookie, name, signed, now, leeway)
        out, length = slot[0], slot[1][0]
        try:
            return str(ffi.buffer(out, length), "utf-8")
        finally:
            ffi.memmove(out, _ZEROS, length)
            _values.append(slot)

    def get_bytes(self, cookie: Text, name: Text, *, signed: bool = False,
                  now: Optional[int] = None, leeway: int = 0) -> bytes:
        """get's value as the bytes it decrypts to."""
        slot = self._lookup(cookie, name, signed, now, leeway)
        out, length = slot[0], slot[1][0]
        try:
            return ffi.buffer(out, length)[:]
        finally:
            ffi.memmove(out, _ZEROS, length)
            _values.append(slot)

    def _walk(self, cookie: Text, as_text: bool) -> dict:
        walk = _Walk(as_text)
        handle = ffi.new_handle(walk)
        status = lib.qxsso_cookie_foreach(self._ring, encode(cookie, "cookie"), lib.qxsso_py_pair,
                                          handle, ffi.NULL)
        if walk.exception is not None:
            raise walk.exception
        if walk.failure is not None:
            raise_for(walk.failure[0], f"pair {walk.failure[1]!r}")
        raise_for(status)
        return walk.pairs

    def pairs(self, cookie: Text) -> Dict[str, str]:
        """Every pair of the cookie text, decrypted, in the cookie's order (the
        first of a repeated name wins, as in get).  The pieces QXMAC and QXEXP
        of a signed cookie are left out; the signature is not checked (use
        verify first).  Raises BadValue when a pair does not decrypt under
        the key the cookie is attributed to, NotFound for a cookie without
        pairs."""
        return self._walk(cookie, True)

    def pairs_bytes(self, cookie: Text) -> Dict[bytes, bytes]:
        """pairs with names and values as bytes."""
        return self._walk(cookie, False)

    def make(self, pairs: Union[Mapping[Text, Text], Iterable[Tuple[Text, Text]]]) -> str:
        """The cookie text "name=hex&..." of the pairs (a mapping, or a
        sequence of (name, value)), in their order, under the current key.

        Raises InvalidArgument for a bad name, TooLong for a value over 1015
        bytes or a cookie over the length a lookup reads.
        """
        items = pairs.items() if isinstance(pairs, Mapping) else pairs
        names: List[object] = []
        values: List[object] = []
        try:
            for name, value in items:
                names.append(ffi.new("char[]", encode(name, "name")))
                values.append(ffi.new("char[]", encode(value, "value")))
            out, length = call_with_output(lib.qxsso_cookie_make, _COOKIE_SIZE, self._ring,
                                           ffi.new("char *[]", names),
                                           ffi.new("char *[]", values), len(names))
            return take_text(out, length)
        finally:
            for v in values:
                wipe(v)

    def sign(self, cookie: Text, *, expires: Optional[int] = None) -> str:
        """The cookie text signed under the current key, with the expiry pair
        QXEXP when expires (an absolute Unix time) is given.  Raises WeakKey
        for a current key too weak to sign with, InvalidArgument for a text
        already signed or holding "%", TooLong."""
        out, length = call_with_output(lib.qxsso_cookie_sign, _COOKIE_SIZE, self._ring,
                                       encode(cookie, "cookie"),
                                       0 if expires is None else expires)
        return take_text(out, length)

    def verify(self, cookie: Text, *, now: Optional[int] = None, leeway: int = 0) -> int:
        """Checks the cookie's signature and expiry at now (default: the
        current time), with leeway seconds allowed; returns the index of the
        key that signed it.  Raises Unsigned, BadSignature, Expired, WeakKey."""
        c = encode(cookie, "cookie")
        raise_for(lib.qxsso_cookie_verify(self._ring, c, unix_time(now), leeway))
        index = ffi.new("size_t *")
        raise_for(lib.qxsso_cookie_signing_key(self._ring, c, index))
        return index[0]


def cookie_from_header(header: Text, name: Text = "QXSSO") -> Optional[str]:
    """The value of cookie name in a Cookie header text ("a=1; QXSSO=...";
    the first of that name wins), or None when it has none."""
    h = encode(header, "header")
    value = ffi.new("char **")
    length = ffi.new("size_t *")
    status = lib.qxsso_cookie_from_header(h, encode(name, "cookie name"), value, length)
    if status == lib.QXSSO_NOT_FOUND:
        return None
    raise_for(status)
    return str(ffi.buffer(value[0], length[0]), "utf-8")
