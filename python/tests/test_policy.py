"""The sign-on check through Policy: each answer of the library's check as
the Identity returned or the exception raised, and the settings it refuses."""
import pytest

import qxsso
from conftest import CURRENT_KEY, OLD_KEY, OTHER_KEY

NOW = 1_800_000_000
R = qxsso.Reason


@pytest.fixture(scope="module")
def c(ring):
    """Cookies of the table, by name."""
    other = qxsso.Keyring([OTHER_KEY])
    old = qxsso.Keyring([OLD_KEY])
    alice = ring.make({"UserID": "alice", "Name": "Alice", "Role": "admin"})
    return {
        "alice": alice,
        "signed": ring.sign(alice, expires=NOW + 60),
        "old signed": old.sign(old.make({"UserID": "bob"})),
        "expired": ring.sign(alice, expires=NOW - 60),
        "no user": ring.make({"Name": "Alice"}),
        "empty user": ring.make({"UserID": "", "Name": "Alice"}),
        "other key": other.make({"UserID": "alice"}),
        "user role": ring.make({"UserID": "carol", "Role": "user"}),
        "control": ring.make({"UserID": "alice", "Name": "a\nb"}),
    }


def header(cookie):
    return "QXSSO=" + cookie


CASES = [
    # what, policy settings, headers (cookie names), answer
    ("signed on", {}, lambda c: header(c["alice"]), ("alice", {}, 0)),
    ("exports present", {"export": ["Name", "Missing"]}, lambda c: header(c["alice"]),
     ("alice", {"Name": "Alice"}, 0)),
    ("other cookies first", {}, lambda c: "theme=dark; QXSSO=" + c["alice"], ("alice", {}, 0)),
    ("headers joined with a comma", {}, lambda c: "theme=dark, QXSSO=" + c["alice"],
     ("alice", {}, 0)),
    ("one str per header", {}, lambda c: ["theme=dark", header(c["alice"])], ("alice", {}, 0)),
    ("first crumb wins", {}, lambda c: [header(c["alice"]), header(c["other key"])],
     ("alice", {}, 0)),
    ("own cookie name", {"cookie_name": "SSO", "user": "Name"}, lambda c: "SSO=" + c["alice"],
     ("Alice", {}, 0)),
    ("signature required", {"require_signature": True}, lambda c: header(c["signed"]),
     ("alice", {}, 0)),
    ("signed by the old key", {"require_signature": True}, lambda c: header(c["old signed"]),
     ("bob", {}, 1)),
    ("leeway", {"require_signature": True, "leeway": 120}, lambda c: header(c["expired"]),
     ("alice", {}, 0)),
    ("required pair holds", {"require_pairs": {"Role": ["user", "admin"]}},
     lambda c: header(c["alice"]), ("alice", {}, 0)),
    ("required single value", {"require_pairs": {"Role": "admin"}},
     lambda c: header(c["alice"]), ("alice", {}, 0)),
    ("no cookie", {}, lambda c: "theme=dark", (R.NO_COOKIE, None)),
    ("no header", {}, lambda c: [], (R.NO_COOKIE, None)),
    ("no user", {}, lambda c: header(c["no user"]), (R.NO_USER, None)),
    ("empty user", {}, lambda c: header(c["empty user"]), (R.EMPTY_USER, None)),
    ("other key", {}, lambda c: header(c["other key"]), (R.BAD_VALUE, "UserID")),
    ("unsigned", {"require_signature": True}, lambda c: header(c["alice"]), (R.UNSIGNED, None)),
    ("expired", {"require_signature": True}, lambda c: header(c["expired"]), (R.EXPIRED, None)),
    ("bad signature", {"require_signature": True},
     lambda c: header(c["signed"][:-1] + ("0" if c["signed"][-1] != "0" else "1")),
     (R.BAD_SIGNATURE, None)),
    ("control character", {"export": ["Name"]}, lambda c: header(c["control"]),
     (R.CONTROL_CHAR, "Name")),
    ("too long", {}, lambda c: "QXSSO=" + "A=" + "0" * qxsso.COOKIE_MAX, (R.TOO_LONG, None)),
    ("required pair fails", {"require_pairs": {"Role": ["admin"]}},
     lambda c: header(c["user role"]), ("forbidden", "Role", "carol")),
    ("required pair absent", {"require_pairs": {"Dept": ["x"]}}, lambda c: header(c["alice"]),
     ("forbidden", "Dept", "alice")),
]


@pytest.mark.parametrize("what, settings, headers, answer", CASES, ids=[x[0] for x in CASES])
def test_check(ring, c, what, settings, headers, answer):
    policy = qxsso.Policy(ring, **settings)
    if answer[0] == "forbidden":
        with pytest.raises(qxsso.Forbidden) as e:
            policy.check(headers(c), now=NOW)
        assert e.value.reason is R.RULE_FAILED and e.value.pair == answer[1]
        assert e.value.identity.user == answer[2]
    elif isinstance(answer[0], R):
        with pytest.raises(qxsso.NotSignedOn) as e:
            policy.check(headers(c), now=NOW)
        assert (e.value.reason, e.value.pair) == answer
        assert CURRENT_KEY not in str(e.value)
    else:
        identity = policy.check(headers(c), now=NOW)
        assert (identity.user, identity.pairs, identity.key_index) == answer


@pytest.mark.parametrize("settings, error", [
    ({"cookie_name": "a b"}, qxsso.InvalidArgument),
    ({"cookie_name": ""}, qxsso.InvalidArgument),
    ({"user": "a;b"}, qxsso.InvalidArgument),
    ({"export": ["ok", "not,ok"]}, qxsso.InvalidArgument),
    ({"leeway": -1}, qxsso.InvalidArgument),
    ({"user": "User\0ID"}, qxsso.InvalidArgument),
])
def test_policy_refusals(ring, settings, error):
    with pytest.raises(error):
        qxsso.Policy(ring, **settings)


def test_weak_key_refused_when_signatures_are_required():
    with pytest.raises(qxsso.WeakKey):
        qxsso.Policy(qxsso.Keyring(["short key"]), require_signature=True)


def test_reasons_have_the_library_texts():
    for reason in R:
        assert str(reason) and str(reason) != "unknown reason"
    assert str(R(999)) == "unknown reason" and R(999).name == "UNKNOWN_999"


def test_identity_keeps_no_secret_in_repr(ring, c):
    identity = qxsso.Policy(ring, export=["Name"]).check(header(c["alice"]), now=NOW)
    assert "alice" not in repr(identity) and "Alice" not in repr(identity)


def test_policy_keeps_its_ring(c):
    policy = qxsso.Policy(qxsso.Keyring([CURRENT_KEY]))
    import gc
    gc.collect()
    assert policy.check(header(c["alice"]), now=NOW).user == "alice"
