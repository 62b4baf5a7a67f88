// qxsso-authd: a forward-authentication service.  A proxy asks it about each
// request; the answer comes from the library's sign-on check.  The settings
// from the command line, the log, the key file's ring and policy (replaced
// whole on SIGHUP), and the HTTP side on GNU libmicrohttpd.
#pragma once

#include <atomic>
#include <cstddef>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "qxsso.h"

namespace qxsso_authd {

// 0: served and stopped on request, or --check-config found everything in
// order; 1: the service could not run (the address is taken); 2: usage,
// settings and key file errors.
enum exit_status { exit_ok = 0, exit_failure = 1, exit_config = 2 };

// Levels of the log on standard error, most severe first.
enum class level { error, warning, notice, info, debug };

void set_log_level(level l);
bool logs(level l);
// One line "qxsso-authd: LEVEL: message" when l is at or above the log level.
void log(level l, std::string_view message);
// Text from outside (a header, a pair name) as a log shows it: printable
// ASCII kept, anything else as \xHH, at most limit bytes.
std::string printable(std::string_view text, std::size_t limit = 64);

enum class login_mode { redirect, header };

// One --public-url: "scheme://host[:port]" and its host and authority, which
// X-Forwarded-Host is compared with.
struct public_url {
    std::string base;
    std::string host;
    std::string authority;
};

// One --require-pair NAME=VALUE[,VALUE...].
struct pair_requirement {
    std::string name;
    std::vector<std::string> values;
};

struct settings {
    std::string listen = "127.0.0.1:9190";
    std::string key_file;
    std::string cookie_name; // empty: the library's default
    std::string user_pair;   // empty: the library's default
    std::vector<std::string> exports;
    bool require_signature = false;
    long leeway = 0;
    std::vector<pair_requirement> requirements;
    std::string login_url;
    std::vector<public_url> public_urls;
    login_mode mode = login_mode::redirect;
    bool optional = false;
    level log_level = level::notice;
    bool check_config = false;
};

// Parses and checks the command line into s.  -1 to go on, else the exit
// status (after --help or --version, or after saying what is wrong).
int parse_command_line(int argc, char **argv, settings &s);

// A key file's ring and the policy made over it, released together.
struct keyed_policy {
    qxsso_keyring *ring = nullptr;
    qxsso_policy *policy = nullptr;
    std::time_t loaded = 0; // when the key file was read
    keyed_policy() = default;
    keyed_policy(const keyed_policy &) = delete;
    keyed_policy &operator=(const keyed_policy &) = delete;
    ~keyed_policy();
};

// Reads the key file and makes the policy: null after putting the reason,
// naming the file and line but never a key, in *why.
std::shared_ptr<const keyed_policy> load_policy(const settings &s, std::string *why);

// What --check-config prints: everything the service would serve with.
std::string describe(const settings &s, const keyed_policy &p);

// Counts of the answers, for /metrics.
struct counters {
    static constexpr int outcomes = 3;
    // Reasons the library knows of now, and one slot for any later one.
    static constexpr int reasons = QXSSO_REASON_NO_MEMORY + 2;
    std::atomic<unsigned long long> checks[outcomes][reasons] = {};
    std::atomic<unsigned long long> reloads_ok{0};
    std::atomic<unsigned long long> reloads_failed{0};
    std::atomic<unsigned long long> errors{0};
};

// The service: the settings, the policy in use and the counters.  Requests
// take the policy through current(), so a reload swaps it whole while the
// requests under way finish with the one they took.
class service {
public:
    explicit service(settings s, std::shared_ptr<const keyed_policy> p);
    std::shared_ptr<const keyed_policy> current() const;
    void replace(std::shared_ptr<const keyed_policy> p);
    const settings &config() const { return settings_; }
    counters &counts() { return counts_; }
    std::string metrics() const;

private:
    settings settings_;
    mutable std::mutex lock_;
    std::shared_ptr<const keyed_policy> policy_;
    counters counts_;
};

// The HTTP daemon on s.config().listen; null after logging why.
struct http_server;
std::unique_ptr<http_server, void (*)(http_server *)> start_http(service &s);

} // namespace qxsso_authd
