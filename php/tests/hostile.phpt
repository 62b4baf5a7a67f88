--TEST--
Hostile cookies and headers: every call returns or throws a Qxsso exception (random inputs, seed printed on failure)
--EXTENSIONS--
qxsso
--FILE--
<?php
require __DIR__ . "/qxsso.inc";

use Qxsso\{Keyring, Policy};
use function Qxsso\cookie_from_header;

$seed = (int)(getenv("QXSSO_SEED") ?: random_int(1, PHP_INT_MAX));
mt_srand($seed);
$ring = new Keyring([KEY, OLD_KEY]);
$policies = [new Policy($ring, ["export" => ["Name", "Role"]]),
             new Policy($ring, ["requireSignature" => true, "requirePairs" => ["Role" => ["a", "b"]]])];
$good = $ring->sign($ring->make(["UserID" => "gildong", "Name" => "Hong Gil-dong", "Role" => "a"]), 2000);

// Bytes of the cookie syntax, escapes, and the good cookie cut and spliced.
function hostile(string $good): string
{
    $alphabet = ["%", "%2", "%25", "%00", "%zz", "&", "=", ";", ",", " ", "\t", "+", "QXSSO=",
                 "QXMAC=", "QXEXP=", "UserID=", "0", "f", "\x80", "\xff", "\r\n", "\x01"];
    $text = "";
    for ($n = mt_rand(0, 40); $n > 0; $n--) {
        $text .= match (mt_rand(0, 3)) {
            0 => $alphabet[mt_rand(0, count($alphabet) - 1)],
            1 => substr($good, mt_rand(0, strlen($good)), mt_rand(0, 40)),
            2 => chr(mt_rand(1, 255)),
            3 => bin2hex(random_bytes(mt_rand(1, 16))),
        };
    }
    return $text;
}

$unexpected = 0;
for ($i = 0; $i < 400; $i++) {
    $text = hostile($good);
    $calls = [
        fn() => $ring->get($text, "UserID"),
        fn() => $ring->get($text, "UserID", true, 1000, 10),
        fn() => $ring->pairs($text),
        fn() => $ring->verify($text, 1000),
        fn() => $ring->sign($text),
        fn() => cookie_from_header($text),
        fn() => $policies[$i % 2]->check($text, 1000),
        fn() => $policies[$i % 2]->check("a=1, QXSSO=$text", 1000),
    ];
    foreach ($calls as $f) {
        try {
            $f();
        } catch (Qxsso\Exception $e) {
        } catch (Throwable $e) {
            $unexpected++;
            echo "seed $seed: ", get_class($e), ": ", $e->getMessage(), " for ", bin2hex($text), "\n";
        }
    }
}
echo "unexpected: $unexpected\n";
?>
--EXPECT--
unexpected: 0
