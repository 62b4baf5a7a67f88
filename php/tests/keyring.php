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
    "no pairs" => fn() => $ring->make([]),
    "bad name" => fn() => $ring->make(["User ID" => "x"]),
    "clone" => fn() => clone $ring,
    "serialize" => fn() => serialize($ring),
    "constructed twice" => fn() => $ring->__construct([KEY]),
] as $what => $f) {
    echo "$what: ", outcome($f), "\n";
}

// The signatures come from the stub, for reflection and IDEs.
echo new ReflectionMethod(Keyring::class, "get");
?>
