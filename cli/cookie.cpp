// qxsso cookie get / make / verify: sign-on cookies read and written through
// the keyring interface.
#include "tool.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <optional>

namespace qxsso_cli {

namespace {

// Where the cookie comes from, and the key options.
struct cookie_options {
    key_options keys;
    std::optional<std::string> cookie;
    std::optional<std::string> cookie_name;
    bool require_signature = false;
    long leeway = 0;
};

constexpr std::size_t stdin_limit = 1 << 20;
constexpr std::size_t value_size = 1016; // the longest value and its terminator

void add_cookie_source(CLI::App &cmd, cookie_options &o)
{
    cmd.add_option("--cookie", o.cookie,
                   "The cookie's pair text (default: standard input, or $HTTP_COOKIE when "
                   "standard input is a terminal)");
    cmd.add_option("--cookie-name", o.cookie_name,
                   "Read a whole Cookie header and pick out this cookie (QXSSO for "
                   "$HTTP_COOKIE)");
    add_key_options(cmd, o.keys);
}

// The pair text from --cookie, standard input or HTTP_COOKIE; nothing after
// saying why, with *status the exit status.
std::optional<std::string> cookie_text(const cookie_options &o, int *status)
{
    *status = exit_usage;
    std::string text;
    bool header = o.cookie_name.has_value();
    std::string name = o.cookie_name.value_or("QXSSO");
    if (o.cookie) {
        text = *o.cookie;
    } else if (isatty(STDIN_FILENO) != 1) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
            text.append(buffer, n);
            if (text.size() > stdin_limit) {
                complain("-", "cookie text over 1 MiB");
                *status = exit_no;
                return std::nullopt;
            }
        }
        if (std::ferror(stdin)) {
            complain("-", "read error");
            *status = exit_no;
            return std::nullopt;
        }
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
    } else if (const char *env = std::getenv("HTTP_COOKIE"); env != nullptr) {
        text = env;
        header = true;
    } else {
        complain("no cookie: give --cookie TEXT, standard input or $HTTP_COOKIE");
        return std::nullopt;
    }
    if (header) {
        const char *value = nullptr;
        std::size_t len = 0;
        int s = qxsso_cookie_from_header(text.c_str(), name.c_str(), &value, &len);
        if (s != QXSSO_OK) {
            complain(name, s == QXSSO_NOT_FOUND ? "no such cookie in the Cookie header"
                                                : qxsso_status_text(s));
            *status = exit_no;
            return std::nullopt;
        }
        text = std::string(value, len);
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
    default: return qxsso_status_text(status);
    }
}

long long now() { return static_cast<long long>(std::time(nullptr)); }

// Prints text on standard output, then wipes it; false on a write error.
bool print_and_wipe(std::string &text)
{
    bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    ok = std::fflush(stdout) == 0 && ok;
    wipe(text);
    if (!ok)
        complain("-", "write error");
    return ok;
}

struct walk_state {
    std::string out;
    int status = exit_ok;
};

extern "C" int collect_pair(void *arg, const char *name, size_t name_len, int status,
                            const char *value, size_t value_len)
{
    auto *w = static_cast<walk_state *>(arg);
    std::string_view n(name, name_len);
    if (status == QXSSO_OK) {
        w->out.append(n).append("=").append(value, value_len).append("\n");
    } else {
        complain(n, lookup_failure(status));
        w->status = exit_no;
    }
    return 0;
}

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

struct get_options : cookie_options {
    std::vector<std::string> names;
    bool all = false;
};

int run_get(const get_options &o)
{
    if (o.names.empty() && !o.all) {
        complain("give the names to look up, or --all");
        return exit_usage;
    }
    int failure = exit_ok;
    keyring_ptr ring;
    auto cookie = cookie_and_ring(o, ring, &failure);
    if (!cookie)
        return failure;
    long long t = now();
    int status = exit_ok;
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
    out.reserve(o.names.size() * value_size);
    char value[value_size];
    for (const std::string &name : o.names) {
        size_t len = 0;
        int s = o.require_signature
                    ? qxsso_cookie_get_signed(ring.get(), cookie->c_str(), name.c_str(), t,
                                              o.leeway, value, sizeof value, &len)
                    : qxsso_cookie_get(ring.get(), cookie->c_str(), name.c_str(), value,
                                       sizeof value, &len);
        if (s == QXSSO_OK) {
            out.append(value, len);
        } else {
            complain(name, lookup_failure(s));
            status = s == QXSSO_INVALID_ARGUMENT ? exit_usage : std::max(status, int{exit_no});
        }
        out.push_back('\n');
    }
    wipe(value, sizeof value);
    if (!print_and_wipe(out))
        return exit_no;
    return status;
}

// Calls f(out, size, &len) with out grown to the size it asks for; on success
// text holds the len bytes written.
template <class F>
int sized_call(std::string &text, F f)
{
    size_t len = 0;
    int s;
    while ((s = f(text.data(), text.size(), &len)) == QXSSO_BUFFER_TOO_SMALL && len > text.size())
        text.resize(len);
    if (s == QXSSO_OK)
        text.resize(len);
    return s;
}

struct make_options {
    key_options keys;
    std::vector<std::string> pairs;
    bool sign = false;
    long long expires = 0;
    bool has_expires = false;
};

int run_make(make_options &o)
{
    std::vector<std::string> names, values;
    for (std::size_t i = 0; i < o.pairs.size(); ++i) {
        auto eq = o.pairs[i].find('=');
        if (eq == std::string::npos) {
            complain("argument " + std::to_string(i + 1) + " is not NAME=VALUE");
            return exit_usage;
        }
        names.push_back(o.pairs[i].substr(0, eq));
        values.push_back(o.pairs[i].substr(eq + 1));
        wipe(o.pairs[i]);
    }
    struct wipe_values {
        std::vector<std::string> &v;
        ~wipe_values()
        {
            for (auto &s : v)
                wipe(s);
        }
    } guard{values};
    keyring_ptr ring = load_keyring(o.keys);
    if (!ring)
        return exit_usage;
    std::vector<const char *> name_ptrs, value_ptrs;
    for (std::size_t i = 0; i < names.size(); ++i) {
        name_ptrs.push_back(names[i].c_str());
        value_ptrs.push_back(values[i].c_str());
    }
    std::string text(256, '\0');
    int s = sized_call(text, [&](char *out, size_t size, size_t *len) {
        return qxsso_cookie_make(ring.get(), name_ptrs.data(), value_ptrs.data(), names.size(), out,
                                 size, len);
    });
    if (s != QXSSO_OK) {
        complain(s == QXSSO_INVALID_ARGUMENT
                     ? "a name is empty or holds =, &, %, ;, a blank or a control character"
                 : s == QXSSO_TOO_LONG ? "a value is longer than a lookup can return"
                                       : qxsso_status_text(s));
        return exit_usage;
    }
    if (o.sign) {
        long long expires = o.has_expires ? now() + o.expires : 0;
        std::string signed_text(text.size() + 128, '\0');
        s = sized_call(signed_text, [&](char *out, size_t size, size_t *len) {
            return qxsso_cookie_sign(ring.get(), text.c_str(), expires, out, size, len);
        });
        if (s != QXSSO_OK) {
            complain(s == QXSSO_TOO_LONG ? "the signed cookie would be longer than a lookup reads"
                                         : qxsso_status_text(s));
            return exit_usage;
        }
        text = signed_text;
    }
    text.push_back('\n');
    return print_and_wipe(text) ? exit_ok : exit_no;
}

// The QXEXP value of a signed cookie's text, if it has exactly one.
std::optional<long long> expiry_of(const std::string &cookie)
{
    std::string decoded(10240, '\0');
    size_t len = 0;
    if (qxsso_cookie_decode(cookie.c_str(), decoded.data(), decoded.size(), &len) != QXSSO_OK)
        return std::nullopt;
    decoded.resize(len);
    auto mac = decoded.rfind("&QXMAC=");
    std::string_view signed_text(decoded.data(), mac == std::string::npos ? 0 : mac);
    std::optional<long long> found;
    int count = 0;
    while (!signed_text.empty()) {
        auto amp = signed_text.find('&');
        std::string_view part = signed_text.substr(0, amp);
        if (part.substr(0, 6) == "QXEXP=") {
            std::string_view digits = part.substr(6);
            ++count;
            if (digits.empty() || digits.size() > 18 ||
                digits.find_first_not_of("0123456789") != std::string_view::npos)
                return std::nullopt;
            found = std::stoll(std::string(digits));
        }
        signed_text = amp == std::string_view::npos ? "" : signed_text.substr(amp + 1);
    }
    return count == 1 ? found : std::nullopt;
}

std::string utc(long long t)
{
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    char text[64];
    if (gmtime_r(&tt, &tm) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0)
        return std::to_string(t);
    return text;
}

int run_verify(const cookie_options &o)
{
    int failure = exit_ok;
    keyring_ptr ring;
    auto cookie = cookie_and_ring(o, ring, &failure);
    if (!cookie)
        return failure;
    size_t index = 0;
    int s = qxsso_cookie_signing_key(ring.get(), cookie->c_str(), &index);
    std::string answer;
    if (s == QXSSO_UNSIGNED) {
        answer = "not signed";
    } else if (s != QXSSO_OK) {
        answer = lookup_failure(s);
    } else {
        answer = "signed by the key on line " + std::to_string(index + 1) + " of the key file";
        s = qxsso_cookie_verify(ring.get(), cookie->c_str(), now(), o.leeway);
        auto expiry = expiry_of(*cookie);
        if (s == QXSSO_EXPIRED)
            answer += expiry ? ", expired " + utc(*expiry) : ", expiry not readable (expired)";
        else if (s == QXSSO_OK)
            answer += expiry ? ", expires " + utc(*expiry) : ", no expiry";
        else
            answer += ", " + lookup_failure(s);
    }
    answer.push_back('\n');
    if (!print_and_wipe(answer))
        return exit_no;
    return s == QXSSO_OK ? exit_ok : exit_no;
}

} // namespace

void add_cookie_commands(CLI::App &tool, std::vector<command> &commands)
{
    CLI::App *cookie = tool.add_subcommand("cookie", "Read, make and verify sign-on cookies");
    cookie->require_subcommand(1);

    auto g = std::make_shared<get_options>();
    CLI::App *get = cookie->add_subcommand("get", "Print the value of each name, one a line");
    add_cookie_source(*get, *g);
    CLI::Option *all = get->add_flag("--all", g->all, "Print every pair as name=value");
    get->add_option("NAME", g->names, "Names to look up")->excludes(all);
    CLI::Option *req = get->add_flag("--require-signature", g->require_signature,
                                     "Refuse unsigned, badly signed and expired cookies");
    get->add_option("--leeway", g->leeway, "Seconds an expired signed cookie is still accepted")
        ->needs(req)
        ->check(CLI::NonNegativeNumber);
    commands.push_back({get, [g] { return run_get(*g); }});

    auto m = std::make_shared<make_options>();
    CLI::App *make = cookie->add_subcommand(
        "make", "Print the cookie text of NAME=VALUE pairs under the current key");
    add_key_options(*make, m->keys);
    make->add_option("NAME=VALUE", m->pairs, "The pairs, in order")->required();
    CLI::Option *sign = make->add_flag("--sign", m->sign, "Add the signature pair QXMAC");
    make->add_option("--expires", m->expires, "With --sign: expiry pair QXEXP, SECONDS from now")
        ->needs(sign)
        ->check(CLI::NonNegativeNumber)
        ->each([m](const std::string &) { m->has_expires = true; });
    commands.push_back({make, [m] { return run_make(*m); }});

    auto v = std::make_shared<cookie_options>();
    CLI::App *verify = cookie->add_subcommand(
        "verify", "Say whether the cookie is signed, by which key, and whether it has expired");
    add_cookie_source(*verify, *v);
    verify->add_option("--leeway", v->leeway, "Seconds an expired signed cookie is still accepted")
        ->check(CLI::NonNegativeNumber);
    commands.push_back({verify, [v] { return run_verify(*v); }});
}

} // namespace qxsso_cli
