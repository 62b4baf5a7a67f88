--TEST--
Key files: Keyring::fromFile, and Keyring::fromIni with the ring read at start-up under the owner rule
--EXTENSIONS--
qxsso
--FILE--
<?php
require __DIR__ . "/qxsso.inc";

use Qxsso\Keyring;

$dir = private_dir();
$keys = key_file($dir, "keys", KEY . "\n" . OLD_KEY . "\n");
$loose = key_file($dir, "loose", KEY . "\n", 0644);
$gap = key_file($dir, "gap", KEY . "\n\n" . OLD_KEY . "\n");
$cookie = (new Keyring([OLD_KEY]))->make(["UserID" => "gildong"]);

foreach ([
    "two keys" => fn() => count(Keyring::fromFile($keys)),
    "loose permissions" => fn() => Keyring::fromFile($loose),
    "loose permissions allowed" => fn() => count(Keyring::fromFile($loose, true)),
    "an empty line" => fn() => Keyring::fromFile($gap),
    "missing" => fn() => Keyring::fromFile("$dir/none"),
    "a folder" => fn() => Keyring::fromFile($dir),
] as $what => $f) {
    echo str_replace($dir, "DIR", "$what: " . outcome($f)), "\n";
}

// The ini ring: read when the module starts, shared by the process's scripts.
$script = 'try { $r = Qxsso\Keyring::fromIni(); echo count($r), " ", $r->get($argv[1], "UserID"); }
           catch (Qxsso\Exception $e) { echo get_class($e), ": ", $e->getMessage(); }';
$runs = [
    "not set" => [],
    "set" => ["qxsso.key_file" => $keys],
    "loose" => ["qxsso.key_file" => $loose],
];
foreach ($runs as $what => $settings) {
    [$status, $out, $err] = run_php($settings + ["display_errors" => "stderr", "log_errors" => "0"],
                                    ["-r", $script, $cookie]);
    echo str_replace($dir, "DIR", "ini $what: $status $out" . ($err ? " [stderr: " . trim($err) . "]" : "")), "\n";
}
[, $info] = run_php(["qxsso.key_file" => $keys], ["--ri", "qxsso"]);
// php --ri: the versions, and the ring (never a key).
$v = preg_quote(Qxsso\VERSION);
$shown = preg_match("/^Library version \\(loaded\\) => $v\$/m", $info)
    && preg_match('/^Key file ring => 2 key\(s\)$/m', $info) && !str_contains($info, KEY);
echo $shown ? "php --ri shows the library's version and the ring\n" : $info;
?>
--EXPECTF--
two keys: returned 2
loose permissions: Qxsso\BadKeyFileException (%d): DIR/loose: grants group or others access; allow its owner alone to read it (chmod 600)
loose permissions allowed: returned 1
an empty line: Qxsso\BadKeyFileException (%d): DIR/gap: holds an empty line at line 2
missing: Qxsso\BadKeyFileException (%d): DIR/none: does not exist%s
a folder: Qxsso\BadKeyFileException (%d): DIR: is not a regular file
ini not set: 0 Qxsso\BadKeyFileException: qxsso.key_file is not set
ini set: 0 2 gildong
ini loose: 0 Qxsso\BadKeyFileException: qxsso.key_file DIR/loose: grants group or others access; allow its owner alone to read it (chmod 600) [stderr: Warning: PHP Startup: qxsso.key_file DIR/loose: grants group or others access; allow its owner alone to read it (chmod 600) in Unknown on line 0]
php --ri shows the library's version and the ring
