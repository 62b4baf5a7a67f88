"""Keyrings and the cookie calls: each status as its exception class, round
trips, the library's own known answers, the C tool both ways, threads."""
import os
import re
import threading

import pytest

import qxsso
from qxsso import _errors
from qxsso._native import lib

from conftest import CURRENT_KEY, OLD_KEY, OTHER_KEY, SOURCE_DIR

NOW = 1_800_000_000
LONG_VALUE = "v" * qxsso.VALUE_MAX
UTF8_VALUE = "Zoë Ångström, 김민지 ✓"


def test_version():
    assert qxsso.__version__ == qxsso.library_version()
    assert re.fullmatch(r"\d+\.\d+\.\d+", qxsso.__version__)


@pytest.mark.parametrize("status, cls, bases", [
    (lib.QXSSO_NOT_FOUND, qxsso.NotFound, ()),
    (lib.QXSSO_BAD_VALUE, qxsso.BadValue, ()),
    (lib.QXSSO_TOO_LONG, qxsso.TooLong, ()),
    (lib.QXSSO_INVALID_ARGUMENT, qxsso.InvalidArgument, (ValueError,)),
    (lib.QXSSO_NO_MEMORY, qxsso.NoMemory, (MemoryError,)),
    (lib.QXSSO_UNSIGNED, qxsso.Unsigned, ()),
    (lib.QXSSO_BAD_SIGNATURE, qxsso.BadSignature, ()),
    (lib.QXSSO_EXPIRED, qxsso.Expired, ()),
    (lib.QXSSO_WEAK_KEY, qxsso.WeakKey, ()),
    (lib.QXSSO_BUFFER_TOO_SMALL, qxsso.Error, ()),
])
def test_status_classes(status, cls, bases):
    with pytest.raises(cls) as e:
        _errors.raise_for(status, "context")
    assert type(e.value) is cls and e.value.status == status
    assert isinstance(e.value, (qxsso.Error, *bases))
    assert str(e.value) == "context: " + qxsso.status_text(status)


def signed_cookie(ring, expires=NOW + 3600):
    return ring.sign(ring.make({"UserID": "alice"}), expires=expires)


# Each row provokes a status through the library and names the class raised.
REFUSALS = [
    ("name not in cookie", qxsso.NotFound, lambda r: r.get(r.make({"UserID": "a"}), "Role")),
    ("value under no key", qxsso.BadValue,
     lambda r: r.get(qxsso.Keyring([OTHER_KEY]).make({"UserID": "a"}), "UserID")),
    ("value over 1015 bytes", qxsso.TooLong, lambda r: r.make({"UserID": LONG_VALUE + "v"})),
    ("cookie over the lookup's length", qxsso.TooLong,
     lambda r: r.get("A=" + "0" * qxsso.COOKIE_MAX, "A")),
    ("bad name", qxsso.InvalidArgument, lambda r: r.make({"User=ID": "a"})),
    ("empty name", qxsso.InvalidArgument, lambda r: r.make([("", "a")])),
    ("zero byte in cookie", qxsso.InvalidArgument, lambda r: r.get("UserID=00\0", "UserID")),
    ("zero byte in name", qxsso.InvalidArgument, lambda r: r.get("UserID=00", b"User\0ID")),
    ("zero byte in value", qxsso.InvalidArgument, lambda r: r.make({"UserID": "a\0b"})),
    ("empty key string", qxsso.InvalidArgument, lambda r: qxsso.Keyring([""])),
    ("no key string", qxsso.InvalidArgument, lambda r: qxsso.Keyring([])),
    ("weak DES key string", qxsso.InvalidArgument,
     lambda r: qxsso.Keyring([bytes.fromhex("0101010101010101")])),
    ("unsigned", qxsso.Unsigned, lambda r: r.verify(r.make({"UserID": "a"}), now=NOW)),
    ("unsigned, signed read", qxsso.Unsigned,
     lambda r: r.get(r.make({"UserID": "a"}), "UserID", signed=True, now=NOW)),
    ("signature of no key", qxsso.BadSignature,
     lambda r: r.verify(signed_cookie(qxsso.Keyring([OTHER_KEY])), now=NOW)),
    ("signed text changed", qxsso.BadSignature,
     lambda r: r.verify(signed_cookie(r).replace("QXEXP=18", "QXEXP=19"), now=NOW)),
    ("expired", qxsso.Expired, lambda r: r.verify(signed_cookie(r), now=NOW + 3601)),
    ("expired beyond the leeway", qxsso.Expired,
     lambda r: r.get(signed_cookie(r), "UserID", signed=True, now=NOW + 3611, leeway=10)),
    ("already signed", qxsso.InvalidArgument, lambda r: r.sign(signed_cookie(r))),
]


@pytest.mark.parametrize("what, cls, call", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refusals(ring, what, cls, call):
    with pytest.raises(cls) as e:
        call(ring)
    assert type(e.value) is cls
    for key in (CURRENT_KEY, OLD_KEY):
        assert key not in str(e.value)


@pytest.mark.parametrize("key", ["short key string", "abcdefghABCDEFGHabcdefgh"])
def test_signing_refuses_weak_keys(key):
    ring = qxsso.Keyring([key])
    assert ring.key_strength() is not qxsso.KeyStrength.STRONG
    with pytest.raises(qxsso.WeakKey):
        ring.sign(ring.make({"UserID": "a"}))


@pytest.mark.parametrize("value", ["alice", "", UTF8_VALUE, LONG_VALUE, "a&b=c%d;e f+g"])
@pytest.mark.parametrize("as_bytes", [False, True])
def test_round_trips(ring, old_ring, value, as_bytes):
    args = {"UserID": "alice", "Value": value}
    if as_bytes:
        args = {k.encode(): v.encode() for k, v in args.items()}
    cookie = ring.make(args)
    assert isinstance(cookie, str)
    assert ring.get(cookie, "Value") == value
    assert ring.get_bytes(cookie, b"Value") == value.encode()
    assert ring.pairs(cookie) == {"UserID": "alice", "Value": value}
    signed = ring.sign(cookie, expires=NOW + 60)
    assert ring.verify(signed, now=NOW) == 0
    assert ring.get(signed, "Value", signed=True, now=NOW + 70, leeway=10) == value
    # A cookie of the old key reads on the two-key ring, attributed to it.
    old_signed = old_ring.sign(old_ring.make(args))
    assert ring.verify(old_signed, now=NOW) == 1
    assert ring.get(old_signed, "Value", signed=True, now=NOW) == value


def test_make_keeps_order_and_accepts_sequences(ring):
    cookie = ring.make([("b", "2"), ("a", "1"), ("c", "3")])
    assert re.fullmatch(r"b=[0-9a-f]+&a=[0-9a-f]+&c=[0-9a-f]+", cookie)
    assert list(ring.pairs(cookie)) == ["b", "a", "c"]
    assert ring.pairs_bytes(cookie) == {b"b": b"2", b"a": b"1", b"c": b"3"}


def test_value_not_utf8(ring):
    cookie = ring.make({b"Name": b"caf\xe9"})
    with pytest.raises(UnicodeDecodeError):
        ring.get(cookie, "Name")
    assert ring.get_bytes(cookie, "Name") == b"caf\xe9"


def test_pairs_refuses_a_pair_that_does_not_decrypt(ring):
    cookie = ring.make({"UserID": "a"}) + "&Role=00112233445566778899"
    with pytest.raises(qxsso.BadValue, match="Role"):
        ring.pairs(cookie)


@pytest.mark.parametrize("bad", ["key", b"key", None, 3])
def test_keyring_arguments(bad):
    with pytest.raises(TypeError):
        qxsso.Keyring(bad)


def test_len_and_repr(ring):
    assert len(ring) == 2 and len(qxsso.Keyring([CURRENT_KEY])) == 1
    assert CURRENT_KEY not in repr(ring)


def sample_cookie():
    """The sample driver's cookie and key string, with the plain values its
    header lists."""
    with open(os.path.join(SOURCE_DIR, "sample", "qxsso_sample_cookie.h")) as f:
        text = f.read()
    key = re.search(r'demo_cookie_key\[\] = "([^"]*)"', text).group(1)
    body = text[text.index("sample_cookie[]"):]
    cookie = "".join(re.findall(r'"([^"]*)"', body[:body.index(";")]))
    plain = dict(re.findall(r'(\w+) "([^"]*)"', text[:text.index("#ifndef")]))
    return key, cookie, plain


def test_sample_cookie_known_answer():
    key, cookie, plain = sample_cookie()
    ring = qxsso.Keyring([key])
    assert len(plain) == 6
    assert ring.pairs(cookie) == plain
    assert ring.make(plain) == cookie


def signed_vectors():
    with open(os.path.join(SOURCE_DIR, "tests", "vectors", "cookie_sign.vec")) as f:
        section, entry, out = None, {}, []
        for line in f.read().splitlines() + [""]:
            if line.startswith("["):
                section = line.strip("[]")
            elif " = " in line and section == "Signed":
                k, v = line.split(" = ", 1)
                entry[k] = v
            elif not line.strip() and entry:
                out.append(entry)
                entry = {}
    return out


@pytest.mark.parametrize("v", signed_vectors(), ids=lambda v: v["key"])
def test_signed_known_answers(v):
    ring = qxsso.Keyring([v["key"]])
    expires = int(v["expires"])
    now = expires - 1 if expires else NOW
    assert ring.get(v["cookie"], v["name"]) == v["plain"]
    assert ring.sign(v["cookie"], expires=expires or None) == v["signed"]
    assert ring.verify(v["signed"], now=now) == 0
    assert ring.get(v["signed"], v["name"], signed=True, now=now) == v["plain"]


@pytest.mark.parametrize("header, name, value", [
    ("QXSSO=abc", "QXSSO", "abc"),
    ("theme=dark; QXSSO=abc; b=2", "QXSSO", "abc"),
    ("XQXSSO=no; QXSSO=yes; QXSSO=second", "QXSSO", "yes"),
    ("theme=dark", "QXSSO", None),
    ("", "QXSSO", None),
    ("Other=1; qxsso=lower", "QXSSO", None),
    ("Other=1; SSO=x", b"SSO", "x"),
])
def test_cookie_from_header(header, name, value):
    assert qxsso.cookie_from_header(header, name) == value


def test_tool_and_binding_read_each_other(ring, tool, key_file):
    keys = str(key_file([CURRENT_KEY, OLD_KEY]))
    pairs = {"UserID": "alice", "Name": UTF8_VALUE, "Long": LONG_VALUE}
    made = tool("cookie", "make", "--key-file", keys, *(f"{k}={v}" for k, v in pairs.items()))
    assert made.returncode == 0, made.stderr
    assert ring.pairs(made.stdout.strip()) == pairs
    for signed in (False, True):
        cookie = ring.make(pairs)
        if signed:
            cookie = ring.sign(cookie)
        args = ["--require-signature"] if signed else []
        got = tool("cookie", "get", "--key-file", keys, *args, *pairs, stdin=cookie)
        assert got.returncode == 0, got.stderr
        assert got.stdout.splitlines() == list(pairs.values())


@pytest.mark.parametrize("lines, mode, reason, line", [
    ([CURRENT_KEY, "", OLD_KEY], 0o600, qxsso.KeyFileReason.EMPTY_LINE, 2),
    ([], 0o600, qxsso.KeyFileReason.EMPTY, 0),
    ([CURRENT_KEY], 0o640, qxsso.KeyFileReason.SHARED, 0),
    ([CURRENT_KEY, b"zero\0byte"], 0o600, qxsso.KeyFileReason.ZERO_BYTE, 2),
])
def test_key_file_refusals(key_file, lines, mode, reason, line):
    path = key_file(lines, mode)
    with pytest.raises(qxsso.BadKeyFile) as e:
        qxsso.Keyring.from_file(path)
    assert (e.value.reason, e.value.line) == (reason, line)
    assert e.value.status == lib.QXSSO_BAD_KEY_FILE
    assert str(reason) in str(e.value) and str(path) in str(e.value)
    assert CURRENT_KEY not in str(e.value)


def test_key_file(ring, key_file, tmp_path):
    path = key_file([CURRENT_KEY, OLD_KEY], 0o640)
    loaded = qxsso.Keyring.from_file(path, allow_shared=True)
    assert len(loaded) == 2
    assert loaded.get(ring.make({"UserID": "bob"}), "UserID") == "bob"
    with pytest.raises(qxsso.BadKeyFile) as e:
        qxsso.Keyring.from_file(tmp_path / "missing")
    assert e.value.reason is qxsso.KeyFileReason.MISSING and e.value.errno
    with pytest.raises(qxsso.InvalidArgument):
        qxsso.Keyring.from_file("keys\0")


def test_sixteen_threads_on_one_ring(ring, old_ring):
    cookies = [(r.sign(r.make({"UserID": f"user{i}", "N": str(i) * 40})), f"user{i}")
               for i, r in enumerate([ring, old_ring] * 8)]
    start = threading.Barrier(len(cookies))
    failures = []

    def work(cookie, user):
        start.wait()
        for _ in range(2000):
            if ring.get(cookie, "UserID", signed=True) != user:
                failures.append(user)
                return

    threads = [threading.Thread(target=work, args=c) for c in cookies]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures
