--TEST--
Keyring::fromIni: a key file owned by another user than the one starting PHP is refused, even for root
--EXTENSIONS--
qxsso
--SKIPIF--
<?php if (trim(shell_exec("id -u")) !== "0") die("skip needs root, to give the key file to another user"); ?>
--FILE--
<?php
require __DIR__ . "/qxsso.inc";

$dir = private_dir();
$theirs = key_file($dir, "theirs", KEY . "\n");
chown($theirs, 65534);
$mine = key_file($dir, "mine", KEY . "\n");
$script = 'try { echo count(Qxsso\Keyring::fromIni()); }
           catch (Qxsso\Exception $e) { echo get_class($e), ": ", $e->getMessage(); }';
foreach (["root's" => $mine, "another user's" => $theirs] as $what => $path) {
    [$status, $out] = run_php(["qxsso.key_file" => $path, "display_errors" => "stderr"], ["-r", $script]);
    echo str_replace($dir, "DIR", "$what: $status $out"), "\n";
}
// Writable by that user is the same as owned by it: the folder is refused.
chown($dir, 65534);
[$status, $out] = run_php(["qxsso.key_file" => $mine, "display_errors" => "stderr"], ["-r", $script]);
chown($dir, 0);
echo str_replace($dir, "DIR", "in another user's folder: $status $out"), "\n";
?>
--EXPECT--
root's: 0 1
another user's: 0 Qxsso\BadKeyFileException: qxsso.key_file DIR/theirs: is not owned by the user reading it
in another user's folder: 0 Qxsso\BadKeyFileException: qxsso.key_file DIR/mine: lies under a folder that another user may write
