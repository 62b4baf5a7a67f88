--TEST--
PHP's built-in server: a page signs the user on from the request's Cookie header (and what $_COOKIE would give)
--EXTENSIONS--
qxsso
--FILE--
<?php
require __DIR__ . "/qxsso.inc";

use Qxsso\Keyring;

$dir = private_dir();
$keys = key_file($dir, "keys", KEY . "\n");
mkdir("$dir/www", 0700);
file_put_contents("$dir/www/index.php", <<<'PAGE'
<?php
// The ring was read when the server started; each request is checked.
$ring = Qxsso\Keyring::fromIni();
$header = $_SERVER["HTTP_COOKIE"] ?? "";
try {
    $id = (new Qxsso\Policy($ring, ["export" => ["Name"]]))->check($header);
    echo "signed on as ", $id->user, ", ", json_encode($id->pairs), "\n";
} catch (Qxsso\NotSignedOnException $e) {
    http_response_code(401);
    echo "not signed on: ", $e->getMessage(), "\n";
}
// The cookie as the client sent it, and as $_COOKIE has it (URL-decoded once).
function pairs_of(Qxsso\Keyring $ring, ?string $cookie): string
{
    try {
        return $cookie === null ? "no cookie" : json_encode($ring->pairs($cookie));
    } catch (Qxsso\Exception $e) {
        return get_class($e);
    }
}
echo "from the header: ", pairs_of($ring, Qxsso\cookie_from_header($header)), "\n";
echo "from \$_COOKIE: ", pairs_of($ring, $_COOKIE["QXSSO"] ?? null), "\n";
PAGE);

// A free port: the system picks one, which the server then takes.
$probe = stream_socket_server("tcp://127.0.0.1:0");
$port = (int)substr(strrchr(stream_socket_get_name($probe, false), ":"), 1);
fclose($probe);
$cmd = [PHP_BINARY, "-n", "-d", "extension=" . qxsso_extension(), "-d", "qxsso.key_file=$keys",
        "-d", "display_errors=stderr", "-S", "127.0.0.1:$port", "-t", "$dir/www"];
$server = proc_open($cmd, [["file", "/dev/null", "r"], ["file", "$dir/log", "w"], ["file", "$dir/log", "a"]], $pipes);
$up = false;
for ($i = 0; $i < 600 && !$up && proc_get_status($server)["running"]; $i++) {
    $up = @fsockopen("127.0.0.1", $port, $errno, $errstr, 1) !== false;
    $up || usleep(100000);
}
if (!$up) {
    echo "server did not start: ", file_get_contents("$dir/log");
}

function request(int $port, array $cookies): string
{
    $headers = implode("\r\n", array_map(fn($c) => "Cookie: $c", $cookies));
    $context = stream_context_create(["http" => ["header" => $headers, "ignore_errors" => true, "timeout" => 60]]);
    $body = @file_get_contents("http://127.0.0.1:$port/", false, $context);
    return $body === false ? "no answer\n" : explode(" ", $http_response_header[0])[1] . " " . $body;
}

$ring = new Keyring([KEY]);
$cookie = $ring->make(["UserID" => "gildong", "Name" => "Hong Gil-dong"]);
// The issuer escaped a "%" in a pair name and joined hex digits with "+":
// decoded once, the pair text reads right; decoded twice, "%=" eats a pair.
[$user, $name] = explode("&", $cookie);
$trap = "$user&Note%25=" . substr($name, 5) . "&Name=" . implode("%2B", str_split(substr($name, 5), 2));
$cases = [
    "the sign-on cookie" => ["QXSSO=$cookie"],
    "no cookie" => [],
    "another cookie first, in its own header" => ["theme=dark", "QXSSO=$cookie"],
    "%25 and %2B in the cookie text" => ["QXSSO=$trap"],
    "a forged value" => ["QXSSO=" . str_replace(substr($user, 7, 4), "0000", $cookie)],
];
foreach ($cases as $what => $cookies) {
    echo "== $what\n", request($port, $cookies);
}

proc_terminate($server, 2); // SIGINT: the server shuts down cleanly
proc_close($server);
?>
--EXPECT--
== the sign-on cookie
200 signed on as gildong, {"Name":"Hong Gil-dong"}
from the header: {"UserID":"gildong","Name":"Hong Gil-dong"}
from $_COOKIE: {"UserID":"gildong","Name":"Hong Gil-dong"}
== no cookie
401 not signed on: no cookie
from the header: no cookie
from $_COOKIE: no cookie
== another cookie first, in its own header
200 signed on as gildong, {"Name":"Hong Gil-dong"}
from the header: {"UserID":"gildong","Name":"Hong Gil-dong"}
from $_COOKIE: no cookie
== %25 and %2B in the cookie text
200 signed on as gildong, {"Name":"Hong Gil-dong"}
from the header: {"UserID":"gildong","Note%":"Hong Gil-dong","Name":"Hong Gil-dong"}
from $_COOKIE: {"UserID":"gildong"}
== a forged value
401 not signed on: a value does not decrypt (pair UserID)
from the header: Qxsso\BadValueException
from $_COOKIE: Qxsso\BadValueException
