--TEST--
Policy::check: the library's sign-on check, its options, and what it answers
--EXTENSIONS--
qxsso
--FILE--
<?php
require __DIR__ . "/qxsso.inc";

use Qxsso\{Keyring, Policy};

$ring = new Keyring([KEY]);
$now = 1700000000;
$cookie = $ring->make(["UserID" => "gildong", "Role" => "staff", "Dept" => "Sales"]);
$signed = $ring->sign($cookie, $now + 60);
$expired = $ring->sign($cookie, $now - 60);
$plain = new Policy($ring, ["export" => ["Role", "Dept", "Mail"]]);
$strict = new Policy($ring, ["requireSignature" => true, "leeway" => 30, "cookieName" => "SSO",
                             "requirePairs" => ["Role" => ["staff", "admin"]]]);
$admins = new Policy($ring, ["requirePairs" => ["Role" => "admin"]]);
$byName = new Policy($ring, ["user" => "Dept"]);

$cases = [
    "signed on, exports present" => [$plain, "QXSSO=$cookie"],
    "repeated Cookie headers joined by ', '" => [$plain, "theme=dark, QXSSO=$cookie"],
    "the first cookie of the name wins" => [$plain, "QXSSO=$cookie; QXSSO=x"],
    "no cookie" => [$plain, "theme=dark"],
    "empty header" => [$plain, ""],
    "unsigned where signatures are required" => [$strict, "SSO=$cookie"],
    "signed" => [$strict, "SSO=$signed"],
    "expired, beyond the leeway" => [$strict, "SSO=$expired"],
    "required value missing" => [$admins, "QXSSO=$cookie"],
    "another user pair" => [$byName, "QXSSO=$cookie"],
    "a value that does not decrypt" => [$plain, "QXSSO=UserID=0011223344556677"],
];
foreach ($cases as $what => [$policy, $header]) {
    echo "$what: ";
    try {
        $id = $policy->check($header, $now);
        echo "user ", $id->user, ", pairs ", json_encode($id->pairs), "\n";
    } catch (Qxsso\NotSignedOnException | Qxsso\ForbiddenException $e) {
        echo get_class($e), " (", $e->getMessage(), ")\n";
    }
}

$id = $plain->check("QXSSO=$cookie", $now);
echo "read-only: ", outcome(function () use ($id) { $id->user = "admin"; }), "\n";
echo "no public constructor: ", outcome(fn() => new Qxsso\Identity()), "\n";

// The ring stays alive as long as a policy refers to it.
$kept = new Policy(new Keyring([KEY]));
echo "kept ring: ", $kept->check("QXSSO=$cookie", $now)->user, "\n";

foreach ([
    "unknown option" => ["requireSignatures" => true],
    "bad cookie name" => ["cookieName" => "QX SSO"],
    "negative leeway" => ["leeway" => -1],
    "wrong type" => ["leeway" => "30"],
    "weak key with signatures required" => "weak",
] as $what => $options) {
    echo "$what: ", outcome(fn() => $options === "weak"
        ? new Policy(new Keyring([SHORT_KEY]), ["requireSignature" => true])
        : new Policy($ring, $options)), "\n";
}
?>
--EXPECTF--
signed on, exports present: user gildong, pairs {"Role":"staff","Dept":"Sales"}
repeated Cookie headers joined by ', ': user gildong, pairs {"Role":"staff","Dept":"Sales"}
the first cookie of the name wins: user gildong, pairs {"Role":"staff","Dept":"Sales"}
no cookie: Qxsso\NotSignedOnException (no cookie)
empty header: Qxsso\NotSignedOnException (no cookie)
unsigned where signatures are required: Qxsso\NotSignedOnException (cookie not signed)
signed: user gildong, pairs []
expired, beyond the leeway: Qxsso\NotSignedOnException (cookie expired)
required value missing: Qxsso\ForbiddenException (a required pair value does not hold (pair Role))
another user pair: user Sales, pairs []
a value that does not decrypt: Qxsso\NotSignedOnException (a value does not decrypt (pair UserID))
read-only: Error (0): Cannot modify readonly property Qxsso\Identity::$user
no public constructor: Error (0): Call to private Qxsso\Identity::__construct() from global scope
kept ring: gildong
unknown option: Qxsso\InvalidArgumentException (%d): Qxsso\Policy::__construct(): unknown option "requireSignatures"
bad cookie name: Qxsso\InvalidArgumentException (%d): %s
negative leeway: Qxsso\InvalidArgumentException (%d): %s
wrong type: TypeError (0): Qxsso\Policy::__construct(): Argument #2 ($options) option "leeway" must be of type int, string given
weak key with signatures required: Qxsso\WeakKeyException (%d): %s
