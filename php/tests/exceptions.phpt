--TEST--
Each refusal throws its own Qxsso exception, the library's status (or the check's reason) its code
--EXTENSIONS--
qxsso
--FILE--
<?php
require __DIR__ . "/qxsso.inc";

use Qxsso\{Keyring, Policy};

$ring = new Keyring([KEY]);
$other = new Keyring([OLD_KEY]);
$cookie = $ring->make(["UserID" => "gildong", "Role" => "user"]);
$signed = $ring->sign($cookie, 2000);
$dir = private_dir();

$cases = [
    "NotFoundException" => [Qxsso\STATUS_NOT_FOUND, fn() => $ring->get($cookie, "Nick")],
    "BadValueException" => [Qxsso\STATUS_BAD_VALUE, fn() => $other->get($cookie, "UserID")],
    "TooLongException" => [Qxsso\STATUS_TOO_LONG, fn() => $ring->get(str_repeat("a", 10240), "UserID")],
    "InvalidArgumentException" => [Qxsso\STATUS_INVALID_ARGUMENT, fn() => $ring->make(["a=b" => "x"])],
    "BadKeyFileException" => [Qxsso\STATUS_BAD_KEY_FILE, fn() => Keyring::fromFile("$dir/missing")],
    "WeakKeyException" => [Qxsso\STATUS_WEAK_KEY,
        fn() => new Policy(new Keyring([SHORT_KEY]), ["requireSignature" => true])],
    "UnsignedException" => [Qxsso\STATUS_UNSIGNED, fn() => $ring->get($cookie, "UserID", true)],
    "BadSignatureException" => [Qxsso\STATUS_BAD_SIGNATURE, fn() => $other->verify($signed, 1000)],
    "ExpiredException" => [Qxsso\STATUS_EXPIRED, fn() => $ring->verify($signed, 3000)],
    "NotSignedOnException" => [Qxsso\REASON_NO_COOKIE, fn() => (new Policy($ring))->check("theme=dark")],
    "ForbiddenException" => [Qxsso\REASON_RULE_FAILED,
        fn() => (new Policy($ring, ["requirePairs" => ["Role" => "admin"]]))->check("QXSSO=$cookie")],
];
foreach ($cases as $class => [$code, $f]) {
    try {
        $f();
        echo "$class: nothing thrown\n";
    } catch (Qxsso\Exception $e) {
        $ok = get_class($e) === "Qxsso\\$class" && $e->getCode() === $code
            && $e instanceof \Exception && $e->getMessage() !== "";
        echo "$class: ", $ok ? "ok" : get_class($e) . " (" . $e->getCode() . ")", "\n";
    }
}
?>
--EXPECT--
NotFoundException: ok
BadValueException: ok
TooLongException: ok
InvalidArgumentException: ok
BadKeyFileException: ok
WeakKeyException: ok
UnsignedException: ok
BadSignatureException: ok
ExpiredException: ok
NotSignedOnException: ok
ForbiddenException: ok
