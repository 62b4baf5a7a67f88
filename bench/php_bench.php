<?php
// Lookups per second from PHP through the extension, beside the same lookups
// in C (keyring_bench's figures, run here on the same machine), and the
// extension's cost per call: the difference of the two times per lookup.
// The cookie, keys and rings are keyring_bench's: a six-pair cookie, a
// one-key ring, a two-key ring with the cookie under the current key and
// under the old one, unsigned and signed (read with signatures required);
// and the sign-on check of the same signed cookie in a whole Cookie header.
//
// Usage (from a build tree made with the extension and the benchmarks):
//   php -n -d extension=BUILD/php/ext/modules/qxsso.so bench/php_bench.php BUILD/bench/keyring_bench [SECONDS]

use Qxsso\{Keyring, Policy};

const KEY_NOW = "bench cookie key string!";
const KEY_OLD = "last year's bench cookie";
const PAIRS = ["Certificate" => "P1023", "Sex" => "F", "Name" => "Kim Min-ji",
               "UniID" => "UN20240917", "Age" => "29", "UserID" => "minji.kim"];
const NOW = 1800000000;

// C benchmark name => [label, ring keys, the key the cookie is under, signed]
const CASES = [
    "BM_qxsso_cookie_get/1/0/6" => ["one key", [KEY_NOW], 0, false],
    "BM_qxsso_cookie_get/2/0/6" => ["two keys, cookie under the current", [KEY_NOW, KEY_OLD], 0, false],
    "BM_qxsso_cookie_get/2/1/6" => ["two keys, cookie under the old", [KEY_NOW, KEY_OLD], 1, false],
    "BM_qxsso_cookie_get_signed/1/0" => ["signed, one key", [KEY_NOW], 0, true],
    "BM_qxsso_cookie_get_signed/2/1" => ["signed, two keys, under the old", [KEY_NOW, KEY_OLD], 1, true],
    "check" => ["Policy::check, signed, one key", [KEY_NOW], 0, true],
];

/** The best rate of five runs of $f (the machine may be shared). */
function rate(callable $f, float $seconds): float
{
    $best = 0.0;
    for ($run = 0; $run < 5; $run++) {
        $n = 0;
        $start = hrtime(true);
        do {
            for ($i = 0; $i < 1000; $i++) {
                $f();
            }
            $n += 1000;
            $elapsed = (hrtime(true) - $start) / 1e9;
        } while ($elapsed < $seconds / 5);
        $best = max($best, $n / $elapsed);
    }
    return $best;
}

function c_rates(string $program, float $seconds): array
{
    $cmd = [$program, "--benchmark_filter=BM_qxsso_cookie_get", "--benchmark_min_time=" . $seconds / 5,
            "--benchmark_repetitions=5", "--benchmark_format=json"];
    $p = proc_open($cmd, [1 => ["pipe", "w"]], $pipes);
    $out = stream_get_contents($pipes[1]);
    if (proc_close($p) !== 0) {
        exit("$program failed\n");
    }
    // The best of the five repetitions, as for PHP.
    $rates = [];
    foreach (json_decode($out, true)["benchmarks"] as $b) {
        if (($b["run_type"] ?? "") === "iteration") {
            $rates[$b["run_name"]] = max($rates[$b["run_name"]] ?? 0, $b["items_per_second"]);
        }
    }
    return $rates;
}

if ($argc < 2 || !is_executable($argv[1])) {
    exit("usage: php -d extension=qxsso.so bench/php_bench.php BUILD/bench/keyring_bench [SECONDS]\n");
}
$seconds = (float)($argv[2] ?? 2.0);
$c = c_rates($argv[1], $seconds);
printf("qxsso extension %s, PHP %s: lookups of UserID in a six-pair cookie\n", Qxsso\VERSION,
       PHP_VERSION);
printf("%-38s %12s %12s %17s\n", "lookup", "PHP /s", "C /s", "extension per call");
foreach (CASES as $name => [$label, $keys, $under, $signed]) {
    $ring = new Keyring($keys);
    $maker = new Keyring([$keys[$under]]);
    $cookie = $maker->make(PAIRS);
    if ($signed) {
        $cookie = $maker->sign($cookie, NOW + 3600);
    }
    if ($name === "check") {
        $policy = new Policy($ring, ["requireSignature" => true, "leeway" => 60]);
        $header = "theme=dark; QXSSO=$cookie";
        $f = fn() => $policy->check($header, NOW);
        assert($f()->user === "minji.kim");
    } else {
        $f = fn() => $ring->get($cookie, "UserID", $signed, NOW, 60);
        if ($f() !== "minji.kim") {
            exit("$label: lookup failed\n");
        }
    }
    $php = rate($f, $seconds);
    $ref = $c[$name] ?? null;
    printf("%-38s %12s %12s %17s\n", $label, number_format($php), $ref ? number_format($ref) : "-",
           $ref ? number_format((1 / $php - 1 / $ref) * 1e9) . " ns" : "-");
}
