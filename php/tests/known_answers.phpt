--TEST--
The C tests' known answers: Triple DES cookie values and signed cookies (tests/vectors)
--EXTENSIONS--
qxsso
--SKIPIF--
<?php if (!getenv("QXSSO_VECTORS")) die("skip QXSSO_VECTORS (tests/vectors) not set"); ?>
--FILE--
<?php
require __DIR__ . "/qxsso.inc";

use Qxsso\Keyring;

/** The entries of one [section] of a vector file, as name => value arrays. */
function vectors(string $file, string $section): array
{
    $entries = [];
    $in = false;
    $entry = [];
    foreach (file(getenv("QXSSO_VECTORS") . "/$file", FILE_IGNORE_NEW_LINES) as $line) {
        if (preg_match('/^\[(.*)\]$/', $line, $m)) {
            $in = $m[1] === $section;
        } elseif ($in && preg_match('/^(\w+) =(?: (.*))?$/', $line, $m)) {
            if (isset($entry[$m[1]])) {
                $entries[] = $entry;
                $entry = [];
            }
            $entry[$m[1]] = $m[2] ?? "";
        }
    }
    return $entry ? [...$entries, $entry] : $entries;
}

$failures = 0;
$check = function (string $what, $got, $want) use (&$failures) {
    if ($got !== $want) {
        $failures++;
        echo "$what: got ", var_export($got, true), ", want ", var_export($want, true), "\n";
    }
};

// A cookie value is the tdesEncryptString ciphertext of the plain value.
$values = array_filter(vectors("string.vec", "TripleDES"), fn($v) => $v["key"] !== "");
foreach ($values as $v) {
    $ring = new Keyring([$v["key"]]);
    $check("get under '$v[key]'", $ring->get("V=$v[cipher]", "V"), $v["text"]);
    $check("make under '$v[key]'", $ring->make(["V" => $v["text"]]), "V=$v[cipher]");
}

foreach (vectors("cookie_sign.vec", "Signed") as $v) {
    $ring = new Keyring([$v["key"]]);
    $expires = (int)$v["expires"];
    $check("sign under '$v[key]'", outcome(fn() => $ring->sign($v["cookie"], $expires ?: null)),
           "returned " . var_export($v["signed"], true));
    $check("verify under '$v[key]'", outcome(fn() => $ring->verify($v["signed"], 1700000000)), "returned 0");
    $check("signed get under '$v[key]'", outcome(fn() => $ring->get($v["signed"], $v["name"], true, 1700000000)),
           "returned " . var_export($v["plain"], true));
    $check("get under '$v[key]'", $ring->get($v["cookie"], $v["name"]), $v["plain"]);
}
echo count($values) > 0 ? "" : "no values read\n", "failures: $failures\n";
?>
--EXPECT--
failures: 0
