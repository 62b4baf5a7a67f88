--TEST--
A null byte in any string argument is an InvalidArgumentException, never a shorter text
--EXTENSIONS--
qxsso
--FILE--
<?php
require __DIR__ . "/qxsso.inc";

use Qxsso\{Keyring, Policy};
use function Qxsso\cookie_from_header;

$ring = new Keyring([KEY]);
$cookie = $ring->make(["UserID" => "gildong"]);
$signed = $ring->sign($cookie);
$dir = private_dir();
key_file($dir, "keys", KEY . "\n");

// Each would succeed on the text before the null byte.
$cases = [
    fn() => new Keyring([KEY, "x\0"]),
    fn() => Keyring::fromFile("$dir/keys\0.old"),
    fn() => $ring->get("$cookie\0&UserID=00", "UserID"),
    fn() => $ring->get($cookie, "UserID\0Nick"),
    fn() => $ring->pairs("$cookie\0"),
    fn() => $ring->make(["UserID\0" => "admin"]),
    fn() => $ring->make(["UserID" => "admin\0gildong"]),
    fn() => $ring->sign("UserID=26bede3e81ab4d4b\0&Role=00"),
    fn() => $ring->verify("$signed\0"),
    fn() => cookie_from_header("QXSSO=$cookie\0; theme=dark"),
    fn() => cookie_from_header("QXSSO=$cookie", "QXSSO\0x"),
    fn() => new Policy($ring, ["cookieName" => "QXSSO\0x"]),
    fn() => new Policy($ring, ["user" => "UserID\0x"]),
    fn() => new Policy($ring, ["export" => ["Role\0x"]]),
    fn() => new Policy($ring, ["requirePairs" => ["UserID\0x" => "gildong"]]),
    fn() => new Policy($ring, ["requirePairs" => ["UserID" => ["gildong\0x"]]]),
    fn() => (new Policy($ring))->check("QXSSO=$cookie\0; theme=dark"),
];
foreach ($cases as $f) {
    try {
        $f();
        echo "nothing thrown\n";
    } catch (Qxsso\InvalidArgumentException $e) {
        echo $e->getCode() === Qxsso\STATUS_INVALID_ARGUMENT ? "" : "wrong code: ", $e->getMessage(), "\n";
    }
}
?>
--EXPECT--
Qxsso\Keyring::__construct(): Argument #1 ($keys) must not contain any null bytes
Qxsso\Keyring::fromFile(): Argument #1 ($path) must not contain any null bytes
Qxsso\Keyring::get(): Argument #1 ($cookie) must not contain any null bytes
Qxsso\Keyring::get(): Argument #2 ($name) must not contain any null bytes
Qxsso\Keyring::pairs(): Argument #1 ($cookie) must not contain any null bytes
Qxsso\Keyring::make(): Argument #1 ($pairs) must not contain any null bytes
Qxsso\Keyring::make(): Argument #1 ($pairs) must not contain any null bytes
Qxsso\Keyring::sign(): Argument #1 ($cookie) must not contain any null bytes
Qxsso\Keyring::verify(): Argument #1 ($cookie) must not contain any null bytes
Qxsso\cookie_from_header(): Argument #1 ($header) must not contain any null bytes
Qxsso\cookie_from_header(): Argument #2 ($name) must not contain any null bytes
Qxsso\Policy::__construct(): Argument #2 ($options) must not contain any null bytes
Qxsso\Policy::__construct(): Argument #2 ($options) must not contain any null bytes
Qxsso\Policy::__construct(): Argument #2 ($options) must not contain any null bytes
Qxsso\Policy::__construct(): Argument #2 ($options) must not contain any null bytes
Qxsso\Policy::__construct(): Argument #2 ($options) must not contain any null bytes
Qxsso\Policy::check(): Argument #1 ($cookieHeader) must not contain any null bytes
