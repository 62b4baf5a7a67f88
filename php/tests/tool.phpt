--TEST--
Round trips with the qxsso tool, both ways: plain and signed cookies, under a two-key file
--EXTENSIONS--
qxsso
--SKIPIF--
<?php if (!getenv("QXSSO_TOOL")) die("skip QXSSO_TOOL (the built qxsso tool) not set"); ?>
--FILE--
<?php
require __DIR__ . "/qxsso.inc";

use Qxsso\Keyring;

$dir = private_dir();
$keys = key_file($dir, "keys", KEY . "\n" . OLD_KEY . "\n");
$ring = Keyring::fromFile($keys);
$tool = fn(string $stdin, string ...$args) => run([getenv("QXSSO_TOOL"), "cookie", ...$args, "--key-file", $keys], $stdin);
$pairs = ["UserID" => "gildong", "Name" => "Hong Gil-dong", "Mail" => "gd+hong@example.org"];
$args = array_map(fn($n, $v) => "$n=$v", array_keys($pairs), $pairs);

// The tool writes, the extension reads.
[$status, $made] = $tool("", "make", ...$args);
$made = rtrim($made, "\n");
echo "tool make: $status, ", $ring->pairs($made) === $pairs ? "read back" : "differs: $made", "\n";
[$status, $signed] = $tool("", "make", "--sign", "--expires", "600", ...$args);
$signed = rtrim($signed, "\n");
echo "tool make --sign: $status, key ", $ring->verify($signed), ", ", $ring->get($signed, "Mail", true), "\n";

// The extension writes, the tool reads (the cookie on standard input).
$cookie = $ring->make($pairs);
echo "same text: ", var_export($cookie === $made, true), "\n";
[$status, $out] = $tool($cookie, "get", "--all");
echo "tool get --all: $status\n$out";
[$status, $out] = $tool($ring->sign($cookie, time() + 600), "get", "--require-signature", "Name");
echo "tool get --require-signature: $status $out";
[$status] = $tool($ring->sign($cookie, time() - 600), "verify");
echo "tool verify, expired: $status\n";
?>
--EXPECT--
tool make: 0, read back
tool make --sign: 0, key 0, gd+hong@example.org
same text: true
tool get --all: 0
UserID=gildong
Name=Hong Gil-dong
Mail=gd+hong@example.org
tool get --require-signature: 0 Hong Gil-dong
tool verify, expired: 1
