// The command line: CLI11 parses it, then each setting is checked here so
// that a bad one stops the service at start-up with the reason.
#include "authd.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>

namespace qxsso_authd {

namespace {

constexpr long leeway_max = 31622400; // a year, as mod_qxsso allows

void complain(const std::string &what) { std::fprintf(stderr, "qxsso-authd: %s\n", what.c_str()); }

// Plain range tests keep the answer independent of the locale and defined for negative char
// values, which std::isalnum does not accept.
bool ascii_alnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Folds A-Z only, which is enough for header names: they are ASCII and compare without regard to
// case.
bool equal_case_blind(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y))
            return false;
    }
    return true;
}

// "http://host[:port]" or "https://host[:port]", a trailing "/" allowed.
bool parse_public_url(std::string text, public_url &out, std::string &why)
{
    std::string_view scheme;
    if (text.rfind("https://", 0) == 0)
        scheme = "https://";
    else if (text.rfind("http://", 0) == 0)
        scheme = "http://";
    else {
        why = "needs http:// or https://";
        return false;
    }
    if (text.size() > scheme.size() && text.back() == '/')
        text.pop_back();
    std::string authority = text.substr(scheme.size());
    std::string host = authority, port;
    // A bracketed IPv6 address holds colons of its own, so the port is looked for only after the
    // "]". "[::1]:8443" has its "]" at index 4, which gives host "[::1]" and port "8443".
    if (!authority.empty() && authority[0] == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string::npos) {
            why = "has an unclosed [";
            return false;
        }
        host = authority.substr(0, close + 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                why = "has text after the address";
                return false;
            }
            port = authority.substr(close + 2);
            if (port.empty()) {
                why = "has an empty port";
                return false;
            }
        }
    } else if (std::size_t colon = authority.find(':'); colon != std::string::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (port.empty()) {
            why = "has an empty port";
            return false;
        }
    }
    if (host.empty()) {
        why = "has no host";
        return false;
    }
    // Refusing "/", "?" and "@" here is what keeps a path, query or user out of the base. After a
    // port the digit check does that work: "a:80/x" has the port "80/x".
    for (char c : host)
        if (!ascii_alnum(c) && std::strchr("-._~[]:", c) == nullptr) {
            why = "may hold only a host name or address and a port (no path, query or user)";
            return false;
        }
    // The length test comes first so that std::stol cannot overflow, and the leading "0" gives it
    // a digit to read when the port starts with something else, where it would throw. "8x" reads
    // as 8 and is then refused by the digit check; "70000" fails the range.
    if (port.size() > 5 || (!port.empty() && std::stol("0" + port) > 65535) ||
        port.find_first_not_of("0123456789") != std::string::npos) {
        why = "has a bad port";
        return false;
    }
    // The base keeps the scheme and port but no trailing slash. out is written only on success.
    out.base = text;
    out.host = host;
    out.authority = authority;
    return true;
}

// Splits at the first "=", so a value may itself hold "=". The name must not be empty, but a value
// may be: "role=" gives one empty value.
bool parse_requirement(const std::string &text, pair_requirement &out)
{
    std::size_t eq = text.find('=');
    if (eq == 0 || eq == std::string::npos)
        return false;
    out.name = text.substr(0, eq);
    std::string_view rest = std::string_view(text).substr(eq + 1);
    // Takes one value per round: "role=admin,editor" gives "admin", then "editor". With no comma
    // left, substr(0, npos) takes the whole rest and the loop ends. A trailing comma adds an empty
    // last value.
    for (;;) {
        std::size_t comma = rest.find(',');
        out.values.emplace_back(rest.substr(0, comma));
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return true;
}

// An exported pair becomes the header X-QXSSO-<name>: a name a proxy
// passes on unchanged (letters, digits, "-", "_"), and not the user's.
bool check_exports(const std::vector<std::string> &exports)
{
    // Each name is checked for its characters first, so the later messages can print it without
    // escaping.
    for (std::size_t i = 0; i < exports.size(); ++i) {
        const std::string &name = exports[i];
        bool token = !name.empty();
        for (char c : name)
            token = token && (ascii_alnum(c) || c == '-' || c == '_');
        if (!token) {
            complain("--export " + printable(name) +
                     ": a name of letters, digits, '-' and '_' is needed for its header");
            return false;
        }
        // Compared without case because "user" and "User" would make the same header.
        if (equal_case_blind(name, "User")) {
            complain("--export User: X-QXSSO-User carries the user pair (see --user)");
            return false;
        }
        // Looks only at earlier names, so each pair is compared once; "Role" after "role" counts
        // as a repeat.
        for (std::size_t j = 0; j < i; ++j)
            if (equal_case_blind(name, exports[j])) {
                complain("--export " + name + ": named twice");
                return false;
            }
    }
    return true;
}

// Checks the form of the address only; whether it can be bound shows when the HTTP side starts.
bool check_listen(const std::string &listen)
{
    // "unix:" is 5 characters long, so index 5 is the first of the path and must be "/".
    if (listen.rfind("unix:", 0) == 0) {
        if (listen.size() > 5 && listen[5] == '/')
            return true;
        complain("--listen " + printable(listen) + ": unix: needs an absolute path");
        return false;
    }
    // The last colon splits off the port, so an address with colons of its own keeps them. With no
    // colon the port stays empty and is refused, as is ":9190", which has no address.
    std::size_t colon = listen.rfind(':');
    std::string port = colon == std::string::npos ? "" : listen.substr(colon + 1);
    // The order matters: std::stol is reached only with one to five digits, so it can neither
    // throw nor overflow.
    if (colon == 0 || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stol(port) > 65535) {
        complain("--listen " + printable(listen) + ": needs ADDRESS:PORT or unix:PATH");
        return false;
    }
    return true;
}

} // namespace

// Works in two stages: CLI11 fills s and a few local texts, then the checks below turn those texts
// into typed settings. On a failure s may be partly filled, so the caller must not use it.
int parse_command_line(int argc, char **argv, settings &s)
{
    CLI::App app{"Answers a proxy's forward-authentication requests with the sign-on check of "
                 "the qxsso library: 200 with the identity headers, 401 or a login redirect, "
                 "403.",
                 "qxsso-authd"};
    app.set_version_flag("-V,--version", "qxsso-authd " QXSSO_VERSION);
    // These hold the raw texts until parsing is done. CLI11 keeps references to them, so they must
    // outlive app.parse.
    std::vector<std::string> requirements, public_urls;
    std::string mode = "redirect", log_level = "notice";
    app.add_option("--listen", s.listen, "ADDRESS:PORT or unix:PATH to listen on")
        ->capture_default_str();
    app.add_option("--key-file", s.key_file,
                   "Key file: one key string a line, the current key first")
        ->envname("QXSSO_KEY_FILE");
    app.add_option("--cookie-name", s.cookie_name, "The sign-on cookie's name (default: QXSSO)");
    app.add_option("--user", s.user_pair, "The pair that holds the user (default: UserID)");
    // A vector option would otherwise take several arguments after one flag; with extra arguments
    // off, each --export takes exactly one.
    app.add_option("--export", s.exports, "A pair handed on as X-QXSSO-NAME (repeatable)")
        ->allow_extra_args(false);
    app.add_flag("--require-signature", s.require_signature, "Accept signed cookies only");
    // The range check runs during parsing, so a negative or too large leeway is reported as a
    // usage error.
    app.add_option("--leeway", s.leeway, "Seconds of clock skew allowed on a signed expiry")
        ->check(CLI::Range(0L, leeway_max))
        ->capture_default_str();
    app.add_option("--require-pair", requirements,
                   "NAME=VALUE[,VALUE...]: the pair must hold one of the values, else 403 "
                   "(repeatable)")
        ->allow_extra_args(false);
    app.add_option("--login-url", s.login_url,
                   "Where a navigation that is not signed on goes; %s becomes the page's URL");
    app.add_option("--public-url", public_urls,
                   "https://host[:port] of the site for the login URL; the one whose host is "
                   "the request's X-Forwarded-Host, else the first (repeatable)")
        ->allow_extra_args(false);
    // IsMember lets no other word through, which the conversion after parsing relies on.
    app.add_option("--login-mode", mode,
                   "redirect: a 302 (Caddy, Traefik); header: a 401 with X-QXSSO-Login (nginx)")
        ->check(CLI::IsMember({"redirect", "header"}))
        ->capture_default_str();
    app.add_flag("--optional", s.optional,
                 "Let a request that is not signed on in, with no identity");
    app.add_option("--log-level", log_level, "error, warning, notice, info (refusals) or debug")
        ->check(CLI::IsMember({"error", "warning", "notice", "info", "debug"}))
        ->capture_default_str();
    app.add_flag("--check-config", s.check_config,
                 "Read everything, print what would be served, and exit");
    app.footer("Exit status: 0 stopped by SIGTERM or SIGINT, or a good --check-config; 1 the\n"
               "service could not run; 2 usage, settings and key file errors.  SIGHUP reads\n"
               "the key file again.");
    try {
        // Help and version requests arrive as exceptions derived from ParseError, so their
        // handlers must stand before the general one, or --help would end as a usage error.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        complain(e.what());
        complain("see 'qxsso-authd --help'");
        return exit_config;
    }

    // Anything but "header" means redirect, since the membership check has left only two words.
    s.mode = mode == "header" ? login_mode::header : login_mode::redirect;
    static constexpr std::pair<const char *, level> levels[] = {{"error", level::error},
                                                                {"warning", level::warning},
                                                                {"notice", level::notice},
                                                                {"info", level::info},
                                                                {"debug", level::debug}};
    // One entry always matches, as the option accepts just these five words. A level added to the
    // enum needs a place here and in the option's list.
    for (const auto &[name, l] : levels)
        if (log_level == name)
            s.log_level = l;

    // Tested after parsing rather than with a required option, so that the message can name both
    // the flag and the environment variable.
    if (s.key_file.empty()) {
        complain("no key file: give --key-file or set QXSSO_KEY_FILE");
        return exit_config;
    }
    // The || stops at the first failure, so only one complaint is printed.
    if (!check_listen(s.listen) || !check_exports(s.exports))
        return exit_config;
    for (const std::string &text : requirements) {
        pair_requirement r;
        if (!parse_requirement(text, r)) {
            complain("--require-pair " + printable(text) + ": needs NAME=VALUE[,VALUE...]");
            return exit_config;
        }
        s.requirements.push_back(std::move(r));
    }
    for (const std::string &text : public_urls) {
        public_url u;
        std::string why;
        if (!parse_public_url(text, u, why)) {
            complain("--public-url " + printable(text) + ": " + why);
            return exit_config;
        }
        s.public_urls.push_back(std::move(u));
    }
    if (!s.login_url.empty()) {
        // Checked even in header mode, since the login URL needs a page address there too.
        if (s.public_urls.empty()) {
            complain("--login-url needs --public-url: the page's scheme and host come from it, "
                     "never from the request");
            return exit_config;
        }
        // The library builds every redirect; let it judge the template now.
        for (const public_url &u : s.public_urls) {
            // A null buffer of size 0 makes this a trial run: QXSSO_BUFFER_TOO_SMALL then means
            // the URL could be built but had nowhere to go, so it counts as success. Each public
            // URL is tried, as any of them may be the base.
            std::size_t needed = 0;
            int status =
                qxsso_login_url(s.login_url.c_str(), u.base.c_str(), "/", 1, nullptr, 0, &needed);
            if (status != QXSSO_OK && status != QXSSO_BUFFER_TOO_SMALL) {
                complain("--login-url with --public-url " + u.base + ": " +
                         qxsso_status_text(status) + " (a control character?)");
                return exit_config;
            }
        }
    }
    // Not an exit status: main goes on only when the result is negative.
    return -1;
}

} // namespace qxsso_authd
