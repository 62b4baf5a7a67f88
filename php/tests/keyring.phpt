--TEST--
Keyring: make, get, pairs, sign and verify round trips; rotation; what a ring refuses
--EXTENSIONS--
qxsso
--FILE--
<?php
require __DIR__ . "/qxsso.inc";

use Qxsso\Keyring;

$ring = new Keyring([KEY, OLD_KEY]);
$old = new Keyring([OLD_KEY]);
echo "keys: ", count($ring), " ", count($old), "\n";

// Order kept, byte strings, a numeric name, an empty value.
$pairs = ["UserID" => "gildong", "Name" => "Hong Gil-dong", "7" => "\xff\x01 bytes", "Nick" => ""];
$cookie = $ring->make($pairs);
var_dump($ring->pairs($cookie) === $pairs, $ring->get($cookie, "7") === "\xff\x01 bytes");
echo "the old key alone: ", outcome(fn() => $old->get($cookie, "UserID")), "\n";

// The first pair of a name wins, in get and in pairs.
$twice = $ring->make(["Role" => "user"]) . "&" . $ring->make(["Role" => "admin"]);
echo $ring->get($twice, "Role"), " ", $ring->pairs($twice)["Role"], "\n";

// Rotation: a cookie of the old key is read and its signature attributed.
$signed = $old->sign($old->make(["UserID" => "gildong"]), 2000);
echo $ring->get($signed, "UserID", true, 1000), " signed by key ", $ring->verify($signed, 1000), "\n";
echo "leeway: ", outcome(fn() => $ring->verify($signed, 2010, 10)), ", ",
     outcome(fn() => $ring->verify($signed, 2011, 10)), "\n";
echo "tampered: ", outcome(fn() => $ring->verify(str_replace("UserID=", "UserId=", $signed), 1000)), "\n";

// What a ring refuses.
foreach ([
    "no key" => fn() => new Keyring([]),
    "empty key" => fn() => new Keyring([KEY, ""]),
    "weak DES key" => fn() => new Keyring([str_repeat("\x01", 8)]),
    "not a string" => fn() => new Keyring([KEY, 42]),
    "value not a string" => fn() => $ring->make(["UserID" => 42]),
    "bad name" => fn() => $ring->make(["User ID" => "x"]),
    "signing under a short key" => fn() => (new Keyring([SHORT_KEY]))->sign($cookie),
    "clone" => fn() => clone $ring,
    "serialize" => fn() => serialize($ring),
    "constructed twice" => fn() => $ring->__construct([KEY]),
] as $what => $f) {
    echo "$what: ", outcome($f), "\n";
}

// The signatures come from the stub, for reflection and IDEs.
echo new ReflectionMethod(Keyring::class, "get");
?>
--EXPECTF--
keys: 2 1
bool(true)
bool(true)
the old key alone: Qxsso\BadValueException (%d): %s
user user
gildong signed by key 1
leeway: returned 1, Qxsso\ExpiredException (%d): %s
tampered: Qxsso\BadSignatureException (%d): %s
no key: Qxsso\InvalidArgumentException (%d): Qxsso\Keyring::__construct(): Argument #1 ($keys) must not be empty
empty key: Qxsso\InvalidArgumentException (%d): Qxsso\Keyring::__construct(): a key string is empty or weak
weak DES key: Qxsso\InvalidArgumentException (%d): Qxsso\Keyring::__construct(): a key string is empty or weak
not a string: TypeError (0): Qxsso\Keyring::__construct(): Argument #1 ($keys) must hold only strings, int given
value not a string: TypeError (0): Qxsso\Keyring::make(): Argument #1 ($pairs) must hold only strings, int given
bad name: Qxsso\InvalidArgumentException (%d): %s
signing under a short key: Qxsso\WeakKeyException (%d): %s
clone: Error (0): Trying to clone an uncloneable object of class Qxsso\Keyring
serialize: Exception (0): Serialization of 'Qxsso\Keyring' is not allowed
constructed twice: Error (0): Qxsso\Keyring object is already initialized
Method [ <internal:qxsso> public method get ] {

  - Parameters [5] {
    Parameter #0 [ <required> string $cookie ]
    Parameter #1 [ <required> string $name ]
    Parameter #2 [ <optional> bool $signed = false ]
    Parameter #3 [ <optional> ?int $now = null ]
    Parameter #4 [ <optional> int $leeway = 0 ]
  }
  - Return [ string ]
}
