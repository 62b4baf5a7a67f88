--TEST--
The PHP examples of docs/php.md run against the built extension
--EXTENSIONS--
qxsso
--SKIPIF--
<?php if (!getenv("QXSSO_DOCS")) die("skip QXSSO_DOCS (docs/php.md) not set"); ?>
--FILE--
<?php
require __DIR__ . "/qxsso.inc";

use Qxsso\Keyring;

$dir = private_dir();
$keys = key_file($dir, "keys", KEY . "\n" . OLD_KEY . "\n");
$ring = new Keyring([KEY]);
// The request of the page example: a signed cookie with the exported Name.
$cookie = $ring->sign($ring->make(["UserID" => "gildong", "Name" => "Hong Gil-dong"]), time() + 600);
$env = ["HTTP_COOKIE" => "theme=dark; QXSSO=$cookie"];

preg_match_all('/^```php\n(.*?)^```$/ms', file_get_contents(getenv("QXSSO_DOCS")), $blocks);
foreach ($blocks[1] as $i => $code) {
    $file = "$dir/example$i.php";
    file_put_contents($file, str_replace("/etc/qxsso/keys", $keys, $code));
    [$status, $out, $err] = run_php(["qxsso.key_file" => $keys, "display_errors" => "stderr",
                                     "error_log" => "$dir/log"], [$file], null, $env);
    echo "== example ", $i + 1, ": exit $status", $err === "" ? "" : ", stderr: $err", "\n$out";
}
?>
--EXPECT--
== example 1: exit 0
Hello Hong Gil-dong
== example 2: exit 0
0
Hong Gil-dong
Array
(
    [UserID] => gildong
    [Name] => Hong Gil-dong
)
gildong
