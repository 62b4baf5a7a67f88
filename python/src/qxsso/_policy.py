"""The sign-on check: a policy made once, checked against each request's
Cookie headers by the library, so that every integration decides alike."""
from __future__ import annotations

from typing import Dict, Iterable, List, Mapping, Optional, Sequence, Union

from ._errors import NoMemory, Reason, raise_for
from ._keyring import Keyring, Text, encode, unix_time
from ._native import ffi, lib


class Identity:
    """A signed-on request's identity: the user pair's value and the
    exported pairs the cookie holds (those it lacks are left out).  .user and
    .pairs decode UTF-8 (UnicodeDecodeError otherwise); .user_bytes and
    .pairs_bytes are the values as decrypted.  .key_index is the ring's key
    that read (or signed) the cookie."""

    __slots__ = ("user_bytes", "pairs_bytes", "key_index")

    def __init__(self, user_bytes: bytes, pairs_bytes: Dict[str, bytes], key_index: int):
        self.user_bytes = user_bytes
        self.pairs_bytes = pairs_bytes
        self.key_index = key_index

    @property
    def user(self) -> str:
        """The user pair's value."""
        return self.user_bytes.decode("utf-8")

    @property
    def pairs(self) -> Dict[str, str]:
        """The exported pairs present in the cookie, by name, in the policy's order."""
        return {k: v.decode("utf-8") for k, v in self.pairs_bytes.items()}

    def __repr__(self) -> str:
        # No values: an identity may end up in a log.
        return f"<qxsso.Identity with {len(self.pairs_bytes)} exported pairs>"


class NotSignedOn(Exception):
    """The request is not signed on.  .reason (a Reason) says why, .pair
    names the pair the reason is about (or is None); neither holds a value."""

    def __init__(self, reason: Reason, pair: Optional[str] = None):
        self.reason = reason
        self.pair = pair
        super().__init__(f"not signed on: {reason}" + (f" (pair {pair})" if pair else ""))


class Forbidden(Exception):
    """The request is signed on, but a required pair value does not hold.
    .reason and .pair as for NotSignedOn; .identity is who was refused."""

    def __init__(self, reason: Reason, pair: Optional[str], identity: Identity):
        self.reason = reason
        self.pair = pair
        self.identity = identity
        super().__init__(f"forbidden: {reason}" + (f" (pair {pair})" if pair else ""))


def _name(value: Optional[object]) -> Optional[str]:
    return None if value == ffi.NULL else ffi.string(value).decode("utf-8", "replace")


class Policy:
    """What the sign-on check accepts: the ring, the cookie's name, the user
    pair, the pairs handed on (export), whether only signed cookies count,
    the leeway on expiry, and required pair values (require_pairs: a mapping
    of pair name to a value or a sequence of accepted values; all must hold).

    A policy never changes once made and may be shared between threads; it
    keeps its ring alive.  Raises InvalidArgument for a bad name or a
    negative leeway, WeakKey when signatures are required and a key of the
    ring is too weak to sign with.
    """

    __slots__ = ("_policy", "ring", "cookie_name", "__weakref__")

    def __init__(self, ring: Keyring, *, cookie_name: Text = "QXSSO", user: Text = "UserID",
                 export: Iterable[Text] = (), require_signature: bool = False, leeway: int = 0,
                 require_pairs: Optional[Mapping[Text, Union[Text, Sequence[Text]]]] = None):
        if not isinstance(ring, Keyring):
            raise TypeError("ring must be a qxsso.Keyring")
        if isinstance(export, (str, bytes)):
            export = (export,)
        keep: List[object] = []  # every C text, alive until the policy has copied it

        def text(value: object, what: str):
            buffer = ffi.new("char[]", encode(value, what))
            keep.append(buffer)
            return buffer

        settings = ffi.new("struct qxsso_policy_settings *")
        settings.cookie_name = text(cookie_name, "cookie_name")
        settings.user_pair = text(user, "user")
        exports = [text(e, "export name") for e in export]
        if exports:
            array = ffi.new("char *[]", exports)
            keep.append(array)
            settings.exports = array
            settings.export_count = len(exports)
        rules_in = list((require_pairs or {}).items())
        if rules_in:
            rules = ffi.new("struct qxsso_pair_rule[]", len(rules_in))
            for rule, (name, accepted) in zip(rules, rules_in):
                if isinstance(accepted, (str, bytes)):
                    accepted = (accepted,)
                values = [text(v, f"required value of {name!r}") for v in accepted]
                array = ffi.new("char *[]", values)
                keep.append(array)
                rule.name = text(name, "required pair name")
                rule.values = array
                rule.value_count = len(values)
            settings.rules = rules
            settings.rule_count = len(rules_in)
        settings.require_signature = 1 if require_signature else 0
        settings.leeway_seconds = leeway
        policy = ffi.new("qxsso_policy **")
        raise_for(lib.qxsso_policy_new(policy, ring._ring, settings))
        ring_cdata = ring._ring

        def free(p, _ring=ring_cdata):  # the ring outlives the policy
            lib.qxsso_policy_free(p)

        self._policy = ffi.gc(policy[0], free)
        self.ring = ring
        self.cookie_name = cookie_name

    def check(self, cookie_headers: Union[Text, Sequence[Text]], *,
              now: Optional[int] = None) -> Identity:
        """Checks one request by the text of its Cookie headers (one str, or a
        sequence of them, one per header; headers a server joined with ","
        read the same) at now (default: the current time).

        Returns the Identity of a signed-on request; raises NotSignedOn with
        the reason, or Forbidden for a signed-on user whose required pair
        values do not hold.
        """
        if isinstance(cookie_headers, (str, bytes)):
            cookie_headers = (cookie_headers,)
        texts = [encode(h, "cookie header") for h in cookie_headers]
        headers = ffi.new("char *[]", [ffi.from_buffer(t) for t in texts])
        lengths = ffi.new("size_t[]", [len(t) for t in texts])
        result = ffi.new("qxsso_result **")
        raise_for(lib.qxsso_check(self._policy, headers, lengths, len(texts), unix_time(now),
                                  result))
        r = result[0]
        try:
            outcome = lib.qxsso_result_outcome(r)
            reason = Reason(lib.qxsso_result_reason(r))
            if reason is Reason.NO_MEMORY:
                raise NoMemory("the sign-on check")
            if outcome == lib.QXSSO_NOT_SIGNED_ON:
                raise NotSignedOn(reason, _name(lib.qxsso_result_pair(r)))
            user = lib.qxsso_result_user(r)
            exported: Dict[str, bytes] = {}
            for i in range(lib.qxsso_result_export_count(r)):
                value = lib.qxsso_result_export_value(r, i)
                if value != ffi.NULL:
                    exported[_name(lib.qxsso_result_export_name(r, i))] = ffi.string(value)
            identity = Identity(b"" if user == ffi.NULL else ffi.string(user), exported,
                                lib.qxsso_result_key_index(r))
            if outcome != lib.QXSSO_SIGNED_ON:
                raise Forbidden(reason, _name(lib.qxsso_result_pair(r)), identity)
            return identity
        finally:
            lib.qxsso_result_free(r)
