// qxsso cookie get / make / verify: sign-on cookies read and written through
// the keyring interface.
#include "tool.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <ctime>
#include <optional>

namespace qxsso_cli {

namespace {

// Where the cookie comes from, and the key options.
struct cookie_options {
    key_options keys;
    std::optional<std::string> cookie;
    std::optional<std::string> cookie_env;
    // Its presence matters as well as its value: cookie_text then treats the text as a whole
    // Cookie header, whatever the source, --cookie included.
    std::optional<std::string> cookie_name;
    bool require_signature = false;
    // In seconds. The get command uses it only together with require_signature; verify passes it
    // on whenever it checks a signature.
    long leeway = 0;
};

// 1048576 bytes; read_stdin accepts exactly this many and refuses one more.
constexpr std::size_t stdin_limit = 1 << 20;

void add_cookie_source(CLI::App &cmd, cookie_options &o)
{
    CLI::Option *text =
        cmd.add_option("--cookie", o.cookie,
                       "The cookie's pair text; other users can see it in the process list, "
                       "prefer --cookie-env or standard input (default: standard input, or "
                       "$HTTP_COOKIE in a CGI program or when standard input is a terminal)");
    cmd.add_option("--cookie-env", o.cookie_env,
                   "Read the pair text from this environment variable ($HTTP_COOKIE: a "
                   "Cookie header)")
        ->excludes(text);
    cmd.add_option("--cookie-name", o.cookie_name,
                   "Read a whole Cookie header and pick out this cookie (QXSSO for "
                   "$HTTP_COOKIE)");
    add_key_options(cmd, o.keys);
}

// Whether a word of the command line is the cookie of --cookie.
bool holds_cookie(const cookie_options &o, std::string_view word)
{
    // Without this test an unset or empty --cookie would match an empty word.
    if (!o.cookie || o.cookie->empty())
        return false;
    // Covers both spellings: "--cookie=A=1" is cut to "A=1" before the comparison, while in
    // "--cookie A=1" the second word already is the cookie.
    if (word.substr(0, 9) == "--cookie=")
        word.remove_prefix(9);
    return word == *o.cookie;
}

// Reads standard input into text, up to stdin_limit bytes; false after saying why.
bool read_stdin(std::string &text, std::string_view what)
{
    char buffer[4096];
    std::size_t n;
    bool ok = true;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
        // Tested before appending, so text never grows past the limit. On failure it may still
        // hold what was read so far, which the callers wipe.
        if (text.size() + n > stdin_limit) {
            complain("-", std::string(what) + " over 1 MiB");
            ok = false;
            break;
        }
        append_wiped(text, std::string_view(buffer, n));
    }
    // fread returns 0 both at the end of input and on an error, and only ferror tells them apart.
    // The ok test keeps an oversized input from being reported twice.
    if (ok && std::ferror(stdin)) {
        complain("-", "read error");
        ok = false;
    }
    wipe(buffer, sizeof buffer);
    return ok;
}

// The pair text from --cookie, --cookie-env, standard input or HTTP_COOKIE;
// nothing after saying why, with *status the exit status.
std::optional<std::string> cookie_text(const cookie_options &o, int *status)
{
    *status = exit_usage;
    // The status starts as a usage error, for the paths where no source was given; a failed read
    // or a cookie absent from the header changes it to exit_no. On success it keeps the usage
    // value, so callers may look at it only when nothing is returned.
    std::string text;
    bool header = o.cookie_name.has_value();
    std::string name = o.cookie_name.value_or("QXSSO");
    // Loads the variable into text, empty when unset, and returns whether it exists. HTTP_COOKIE
    // also switches header on, because it holds a whole header and not one cookie's pairs.
    auto from_environment = [&](const std::string &variable) {
        const char *env = std::getenv(variable.c_str());
        text = env != nullptr ? env : "";
        header = header || variable == "HTTP_COOKIE";
        return env != nullptr;
    };
    // The first source that applies wins: --cookie, --cookie-env, HTTP_COOKIE in a CGI program,
    // standard input unless it is a terminal, then HTTP_COOKIE again.
    if (o.cookie) {
        text = *o.cookie;
    } else if (o.cookie_env) {
        // A CGI request without cookies has no HTTP_COOKIE: no such cookie.
        if (!from_environment(*o.cookie_env) && !header) {
            // The call in the condition runs first and may set header, so an unset HTTP_COOKIE
            // does not get here. It goes on with empty text to the header search below and ends
            // with exit_no instead of a usage error.
            complain(*o.cookie_env, "no such environment variable");
            return std::nullopt;
        }
    } else if (std::getenv("GATEWAY_INTERFACE") != nullptr) {
        // A CGI program: standard input is the request's body, never the cookie.
        from_environment("HTTP_COOKIE");
    } else if (isatty(STDIN_FILENO) != 1) {
        text.reserve(4096);
        if (!read_stdin(text, "cookie text")) {
            wipe(text);
            *status = exit_no;
            return std::nullopt;
        }
        // Drops one newline, the one that echo or a text file adds; a second one would stay part
        // of the text.
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
    } else if (!from_environment("HTTP_COOKIE")) {
        complain("no cookie: give --cookie-env NAME, standard input or $HTTP_COOKIE");
        return std::nullopt;
    }
    if (header) {
        const char *value = nullptr;
        std::size_t len = 0;
        int s = qxsso_cookie_from_header(text.c_str(), name.c_str(), &value, &len);
        if (s != QXSSO_OK) {
            wipe(text);
            complain(name, s == QXSSO_NOT_FOUND ? "no such cookie in the Cookie header"
                                                : qxsso_status_text(s));
            *status = exit_no;
            return std::nullopt;
        }
        // Copied before text is wiped, since value may point into it. The swap then makes the
        // chosen cookie's pairs the result.
        std::string pairs(value, len);
        wipe(text);
        text.swap(pairs);
    }
    return text;
}

// The cookie text and the key ring, or nothing after saying why.
std::optional<std::string> cookie_and_ring(const cookie_options &o, keyring_ptr &ring, int *status)
{
    auto cookie = cookie_text(o, status);
    if (!cookie)
        return std::nullopt;
    ring = load_keyring(o.keys);
    if (!ring) {
        *status = exit_usage;
        return std::nullopt;
    }
    return cookie;
}

// Why a lookup of one name found no value.
std::string lookup_failure(int status)
{
    switch (status) {
    case QXSSO_NOT_FOUND: return "no such pair";
    case QXSSO_BAD_VALUE: return "the value does not decrypt under any key of the key file";
    case QXSSO_TOO_LONG: return "over a limit of the lookup";
    case QXSSO_UNSIGNED: return "the cookie is not signed";
    case QXSSO_BAD_SIGNATURE: return "bad signature: no key of the key file made it";
    case QXSSO_EXPIRED: return "the cookie has expired";
    case QXSSO_WEAK_KEY: return "signed by a key too weak to sign with";
    default: return qxsso_status_text(status);
    }
}

// Widened to long long so that expiry_for adds and checks for overflow in 64 bits even where
// time_t has 32.
long long now() { return static_cast<long long>(std::time(nullptr)); }

// Prints text on standard output, then wipes it; false on a write error.
bool print_and_wipe(std::string &text)
{
    bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // fwrite may only fill the stdio buffer, so an error such as a full disk can first show at the
    // flush. fflush stands left of && so that it runs even after a short write.
    ok = std::fflush(stdout) == 0 && ok;
    wipe(text);
    if (!ok)
        complain("-", "write error");
    return ok;
}

// What collect_pair gathers during one walk. A pair that fails sets status to exit_no for good,
// while the pairs that can be read are still added to out.
struct walk_state {
    std::string out;
    int status = exit_ok;
};

// Has C linkage because it is handed to the library as a callback. Names and values come as
// pointer and length, so they are wrapped in views and not read as C strings.
extern "C" int collect_pair(void *arg, const char *name, size_t name_len, int status,
                            const char *value, size_t value_len)
{
    auto *w = static_cast<walk_state *>(arg);
    std::string_view n(name, name_len);
    if (status == QXSSO_OK) {
        // Names are escaped wherever they go; values only for a terminal.
        append_wiped(w->out, escaped(n));
        append_wiped(w->out, "=");
        append_for_stdout(w->out, std::string_view(value, value_len));
        append_wiped(w->out, "\n");
    } else {
        // A bad pair is reported at once on its own, and the 0 returned below is the same as for a
        // good one; the failure reaches get_all through w->status.
        complain(n, lookup_failure(status));
        w->status = exit_no;
    }
    return 0;
}

// Run after run_get has verified the signature and expiry, if one is required. Output is collected
// in full and printed only once the whole walk has succeeded.
int get_all(const qxsso_keyring *ring, const std::string &cookie, const cookie_options &o)
{
    size_t signer = 0;
    if (o.require_signature) {
        int s = qxsso_cookie_signing_key(ring, cookie.c_str(), &signer);
        if (s != QXSSO_OK) {
            complain(lookup_failure(s));
            return exit_no;
        }
    }
    walk_state w;
    // Room for the values, so that the text is not copied (and left behind) as it grows.
    w.out.reserve(2 * cookie.size() + 64);
    size_t attributed = 0;
    int s = qxsso_cookie_foreach(ring, cookie.c_str(), collect_pair, &w, &attributed);
    // With a required signature, the key the walk attributes the values to must be the one that
    // signed. If signer is 0 and attributed is 1, the whole cookie is refused and no value is
    // printed.
    if (s == QXSSO_OK && o.require_signature && attributed != signer)
        s = QXSSO_BAD_VALUE;
    if (s != QXSSO_OK) {
        wipe(w.out);
        complain(lookup_failure(s));
        return exit_no;
    }
    if (!print_and_wipe(w.out))
        return exit_no;
    return w.status;
}

// Derives from cookie_options so that add_cookie_source, holds_cookie and cookie_text serve both
// get and verify.
struct get_options : cookie_options {
    std::vector<std::string> names;
    bool all = false;
};

int run_get(const get_options &o)
{
    // Giving both is already refused by the parser, through the excludes set in
    // add_cookie_commands.
    if (o.names.empty() && !o.all) {
        complain("give the names to look up, or --all");
        return exit_usage;
    }
    int failure = exit_ok;
    keyring_ptr ring;
    auto cookie = cookie_and_ring(o, ring, &failure);
    if (!cookie)
        return failure;
    // Declared as soon as the cookie exists, so that each later return wipes it.
    const wipe_on_exit wipe_cookie{*cookie};
    // Read once, so that the check up front and the lookups of all names judge expiry at the same
    // moment.
    long long t = now();
    int status = exit_ok;
    // Checking here reports a bad cookie once instead of once per name. It is also the only expiry
    // check on the --all path, as get_all receives neither t nor a verdict.
    if (o.require_signature) {
        int s = qxsso_cookie_verify(ring.get(), cookie->c_str(), t, o.leeway);
        if (s != QXSSO_OK) {
            complain(lookup_failure(s));
            return exit_no;
        }
    }
    if (o.all)
        return get_all(ring.get(), *cookie, o);

    std::string out;
    // Room for a full-size value and a newline per name, to keep out from being copied as it
    // grows.
    out.reserve(o.names.size() * (QXSSO_VALUE_SIZE + 1));
    char value[QXSSO_VALUE_SIZE];
    for (const std::string &name : o.names) {
        size_t len = 0;
        int s = o.require_signature
                    ? qxsso_cookie_get_signed(ring.get(), cookie->c_str(), name.c_str(), t,
                                              o.leeway, value, sizeof value, &len)
                    : qxsso_cookie_get(ring.get(), cookie->c_str(), name.c_str(), value,
                                       sizeof value, &len);
        if (s == QXSSO_OK) {
            append_for_stdout(out, std::string_view(value, len));
        } else {
            complain(name, lookup_failure(s));
            // An invalid name sets the usage status whatever came before; other failures keep the
            // larger of the two codes, so a later success never clears an earlier failure.
            status = s == QXSSO_INVALID_ARGUMENT ? exit_usage : std::max(status, int{exit_no});
        }
        // A failed name gets its newline too: "get Sex Nope Age" prints a value, an empty line and
        // a value, so a script can match lines to names.
        append_wiped(out, "\n");
    }
    wipe(value, sizeof value);
    if (!print_and_wipe(out))
        return exit_no;
    return status;
}

struct make_options {
    key_options keys;
    std::vector<std::string> pairs;
    bool from_stdin = false;
    bool sign = false;
    long long expires = 0;
    // Tells an explicit "--expires 0", which expiry_for refuses, from no flag at all, which leaves
    // the same 0 in expires.
    bool has_expires = false;
};

// The NAME=VALUE pairs of the command line or of standard input's lines,
// wiped where they were read; false after saying why.
bool read_pairs(make_options &o, std::vector<std::string> &names, std::vector<std::string> &values)
{
    std::vector<std::string> lines;
    std::string what = "argument ";
    if (o.from_stdin) {
        if (!o.pairs.empty()) {
            complain("give the pairs as arguments or with --stdin, not both");
            return false;
        }
        std::string text;
        text.reserve(4096);
        const wipe_on_exit wipe_text{text};
        if (!read_stdin(text, "pair text"))
            return false;
        // A final newline adds no empty line: "A=1\nB=2\n" is 8 long and gives starts 0 and 4,
        // then 8 ends the loop. Without that newline, end + 1 passes the size and ends it as well.
        // A blank line in between becomes an empty entry, refused below for lack of "=".
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            lines.emplace_back(text, at, end - at);
            at = end + 1;
        }
        what = "line ";
    } else {
        if (o.pairs.empty()) {
            complain("give NAME=VALUE pairs, or --stdin");
            return false;
        }
        // Takes the strings over from o.pairs so that the guard below wipes them. o.pairs is empty
        // afterwards, so the word test registered for make, which searches it, no longer matches
        // anything.
        lines.swap(o.pairs);
    }
    // Wipes the lines on each return from here on, errors included. It holds a reference, so it
    // must be declared after lines in order to be destroyed first.
    struct wipe_lines {
        std::vector<std::string> &v;
        ~wipe_lines()
        {
            for (auto &l : v)
                wipe(l);
        }
    } guard{lines};
    // Only standard input can end up here, since an empty argument list was refused above.
    if (lines.empty()) {
        complain("no pairs on standard input");
        return false;
    }
    // Reserved up front because a growing vector moves its strings, and moving a short string
    // copies its bytes and can leave the old ones behind.
    names.reserve(lines.size());
    values.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Splits at the first "=", so "A=b=c" is the name A with the value "b=c". An empty name
        // passes here and is refused by qxsso_cookie_make.
        auto eq = lines[i].find('=');
        if (eq == std::string::npos) {
            // Names the entry by its position, counted from 1, so that its text is not repeated in
            // the message.
            complain(what + std::to_string(i + 1) + " is not NAME=VALUE");
            return false;
        }
        names.push_back(lines[i].substr(0, eq));
        // Built in place from the tail of the line, which avoids a temporary copy of the value
        // that nobody would wipe.
        values.emplace_back(lines[i], eq + 1);
    }
    return true;
}

// The expiry for --expires SECONDS, or nothing after saying why.
std::optional<long long> expiry_for(const make_options &o)
{
    // Here 0 means no expiry, which differs from the empty optional that reports an error.
    if (!o.has_expires)
        return 0;
    if (o.expires <= 0) {
        complain("use --expires only for a positive lifetime; no flag means no expiry");
        return std::nullopt;
    }
    long long expires = 0;
    // A plain sum of a huge lifetime would overflow a signed integer, which is undefined. With the
    // clock at 1000 and --expires 60 the result is 1060.
    if (__builtin_add_overflow(now(), o.expires, &expires)) {
        complain("--expires " + std::to_string(o.expires) + " is past the end of time");
        return std::nullopt;
    }
    return expires;
}

int run_make(make_options &o)
{
    std::vector<std::string> names, values;
    // Declared before read_pairs runs, so values already split off are wiped even when a later
    // line is refused.
    struct wipe_values {
        std::vector<std::string> &v;
        ~wipe_values()
        {
            for (auto &s : v)
                wipe(s);
        }
    } guard{values};
    if (!read_pairs(o, names, values))
        return exit_usage;
    auto expires = expiry_for(o);
    if (!expires)
        return exit_usage;
    keyring_ptr ring = load_keyring(o.keys);
    if (!ring)
        return exit_usage;
    // These pointers refer to the strings in names and values, so neither vector may change until
    // the cookie has been made.
    std::vector<const char *> name_ptrs, value_ptrs;
    for (std::size_t i = 0; i < names.size(); ++i) {
        name_ptrs.push_back(names[i].c_str());
        value_ptrs.push_back(values[i].c_str());
    }
    // Big enough for every cookie a lookup reads, so the text never moves.
    std::string text(QXSSO_COOKIE_SIZE, '\0');
    const wipe_on_exit wipe_text{text};
    size_t len = 0;
    int s = qxsso_cookie_make(ring.get(), name_ptrs.data(), value_ptrs.data(), names.size(),
                              text.data(), text.size(), &len);
    // The buffer is as large as the longest cookie a lookup reads, so not fitting in it means the
    // cookie is too long, and both cases share one message.
    if (s == QXSSO_BUFFER_TOO_SMALL)
        s = QXSSO_TOO_LONG;
    if (s != QXSSO_OK) {
        complain(s == QXSSO_INVALID_ARGUMENT
                     ? "a name is empty or holds =, &, %, ;, a blank or a control character"
                 : s == QXSSO_TOO_LONG ? "a value is longer than a lookup can return, or the "
                                         "cookie longer than a lookup reads"
                                       : qxsso_status_text(s));
        return exit_usage;
    }
    // Cuts off the unused zero bytes, since text was created at full size and c_str, push_back and
    // printing depend on its real length.
    text.resize(len);
    if (o.sign) {
        std::string signed_text(QXSSO_COOKIE_SIZE, '\0');
        const wipe_on_exit wipe_signed{signed_text};
        s = qxsso_cookie_sign(ring.get(), text.c_str(), *expires, signed_text.data(),
                              signed_text.size(), &len);
        if (s == QXSSO_BUFFER_TOO_SMALL)
            s = QXSSO_TOO_LONG;
        // Handled apart from other failures because the message can name the key file and the
        // reason. Index 0 is the current key, the one that signs.
        if (s == QXSSO_WEAK_KEY) {
            complain(key_file_name(o.keys),
                     std::string("the current key is too weak to sign with: ") +
                         qxsso_key_strength_text(qxsso_keyring_key_strength(ring.get(), 0)) +
                         "; make a strong one with 'qxsso key new'");
            return exit_usage;
        }
        if (s != QXSSO_OK) {
            complain(s == QXSSO_TOO_LONG ? "the signed cookie would be longer than a lookup reads"
                                         : qxsso_status_text(s));
            return exit_usage;
        }
        signed_text.resize(len);
        // The unsigned text is wiped before the swap. The wipe_text guard refers to the variable
        // and not to a buffer, so from here on it covers the signed cookie.
        wipe(text);
        text.swap(signed_text);
    }
    text.push_back('\n');
    return print_and_wipe(text) ? exit_ok : exit_no;
}

// An expiry as verify shows it: the date, when the calendar reaches it, and
// the QXEXP value exactly as the library read it.
std::string expiry_text(long long t)
{
    // The largest value is shown as a lower bound, not as an exact time.
    if (t == LLONG_MAX)
        return "beyond " + std::to_string(t) + " seconds since 1970";
    // A 32-bit time_t (i386) cannot hold every 19-digit expiry.
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    char text[64];
    // Falls back to plain seconds if the cast lost digits, the year does not fit in a tm, or
    // formatting fails. Otherwise 86400 becomes "1970-01-02 00:00:00 UTC (86400)".
    if (static_cast<long long>(tt) != t || gmtime_r(&tt, &tm) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0)
        return "at " + std::to_string(t) + " seconds since 1970";
    return std::string(text) + " (" + std::to_string(t) + ")";
}

int run_verify(const cookie_options &o)
{
    int failure = exit_ok;
    keyring_ptr ring;
    auto cookie = cookie_and_ring(o, ring, &failure);
    if (!cookie)
        return failure;
    const wipe_on_exit wipe_cookie{*cookie};
    // What the library reads, in one call: the signing key's line and QXEXP.
    size_t index = 0;
    long long expires = 0;
    // An unsigned cookie and other failures are answered from this status alone. A weak key goes
    // on to the branch that uses index and expires.
    int s = qxsso_cookie_signed_info(ring.get(), cookie->c_str(), &index, &expires);
    std::string answer;
    if (s == QXSSO_UNSIGNED) {
        answer = "not signed";
    } else if (s != QXSSO_OK && s != QXSSO_WEAK_KEY) {
        answer = lookup_failure(s);
    } else {
        answer = "signed by the key on line " + std::to_string(index + 1) + " of the key file";
        // Skipped for a weak key so that s keeps that status for the lines below and for the exit
        // code. Its expiry is then worded "expires" without being compared with the clock.
        if (s != QXSSO_WEAK_KEY)
            s = qxsso_cookie_verify(ring.get(), cookie->c_str(), now(), o.leeway);
        // Other results, such as a bad signature, give their reason in place of the expiry.
        if (s == QXSSO_OK || s == QXSSO_EXPIRED || s == QXSSO_WEAK_KEY) {
            const char *verb = s == QXSSO_EXPIRED ? ", expired " : ", expires ";
            if (expires == 0)
                answer += ", no expiry";
            else if (expires < 0)
                answer += ", expired (its QXEXP is malformed or repeated)";
            else
                answer += verb + expiry_text(expires);
        } else {
            answer += ", " + lookup_failure(s);
        }
        if (s == QXSSO_WEAK_KEY)
            answer += std::string(", but that key is too weak to sign with: ") +
                      qxsso_key_strength_text(qxsso_keyring_key_strength(ring.get(), index));
    }
    answer.push_back('\n');
    if (!print_and_wipe(answer))
        return exit_no;
    // The answer goes to standard output in all cases, but only a cookie that verified exits with
    // exit_ok; unsigned, expired and weakly signed ones give exit_no.
    return s == QXSSO_OK ? exit_ok : exit_no;
}

} // namespace

void add_cookie_commands(CLI::App &tool, std::vector<command> &commands)
{
    CLI::App *cookie = tool.add_subcommand("cookie", "Read, make and verify sign-on cookies");
    cookie->require_subcommand(1);

    // The parser stores into this object after the function has returned, so it lives in a
    // shared_ptr that the lambdas below capture and keep alive. The options of make and verify are
    // held the same way.
    auto g = std::make_shared<get_options>();
    CLI::App *get = cookie->add_subcommand("get", "Print the value of each name, one a line");
    add_cookie_source(*get, *g);
    CLI::Option *all = get->add_flag("--all", g->all, "Print every pair as name=value");
    get->add_option("NAME", g->names, "Names to look up")->excludes(all);
    CLI::Option *req = get->add_flag("--require-signature", g->require_signature,
                                     "Refuse unsigned, badly signed and expired cookies");
    // Refused without --require-signature, as a plain lookup checks no expiry. The verify command
    // has no such condition, because checking the signature is its purpose.
    get->add_option("--leeway", g->leeway, "Seconds an expired signed cookie is still accepted")
        ->needs(req)
        ->check(CLI::NonNegativeNumber);
    commands.push_back({get, [g] { return run_get(*g); },
                        [g](std::string_view word) { return holds_cookie(*g, word); }});

    auto m = std::make_shared<make_options>();
    CLI::App *make = cookie->add_subcommand(
        "make", "Print the cookie text of NAME=VALUE pairs under the current key");
    add_key_options(*make, m->keys);
    CLI::Option *stdin_pairs = make->add_flag(
        "--stdin", m->from_stdin,
        "Read the pairs from standard input, one NAME=VALUE a line (arguments are visible to "
        "other users in the process list)");
    make->add_option("NAME=VALUE", m->pairs, "The pairs, in order")->excludes(stdin_pairs);
    CLI::Option *sign = make->add_flag("--sign", m->sign, "Add the signature pair QXMAC");
    // The each callback runs only when a value was given, and that is how has_expires records the
    // presence of the flag.
    make->add_option("--expires", m->expires,
                     "With --sign: the expiry pair QXEXP, a positive number of SECONDS from now")
        ->needs(sign)
        ->each([m](const std::string &) { m->has_expires = true; });
    // The second function tells whether a command line word is one of the pairs, which carry
    // values; it compares whole words, unlike holds_cookie, which also strips an option prefix.
    commands.push_back({make, [m] { return run_make(*m); },
                        [m](std::string_view word) {
                            return std::find(m->pairs.begin(), m->pairs.end(), word) !=
                                   m->pairs.end();
                        }});

    auto v = std::make_shared<cookie_options>();
    CLI::App *verify = cookie->add_subcommand(
        "verify", "Say whether the cookie is signed, by which key, and whether it has expired");
    add_cookie_source(*verify, *v);
    verify->add_option("--leeway", v->leeway, "Seconds an expired signed cookie is still accepted")
        ->check(CLI::NonNegativeNumber);
    commands.push_back({verify, [v] { return run_verify(*v); },
                        [v](std::string_view word) { return holds_cookie(*v, word); }});
}

} // namespace qxsso_cli
