// The key file's ring and the policy over it, made once per load and shared
// by the requests; the counters and their Prometheus text.
#include "authd.h"

#include <cstring>
#include <utility>

namespace qxsso_authd {

// Also runs when load_policy gives up early, at which point policy may still be null.
keyed_policy::~keyed_policy()
{
    qxsso_policy_free(policy); // before the ring it refers to
    qxsso_keyring_free(ring);
}

namespace {

// Builds "key file PATH: line N: REASON: SYSTEM ERROR". The line is left out when it is 0 and the
// system error when its number is 0, so a failure to open the file need not name a line.
std::string key_file_refusal(const std::string &path, const qxsso_key_file_error &error)
{
    std::string why = "key file " + printable(path, 256) + ": ";
    if (error.line != 0)
        why += "line " + std::to_string(error.line) + ": ";
    why += qxsso_key_file_reason_text(error.reason);
    if (error.sys_errno != 0) {
        why += ": ";
        why += std::strerror(error.sys_errno);
    }
    return why;
}

} // namespace

// Used at start-up and again on each SIGHUP. It builds a separate object and touches nothing in
// use, so a failed reload leaves the service as it was. why must not be null.
std::shared_ptr<const keyed_policy> load_policy(const settings &s, std::string *why)
{
    // Owned by the shared pointer from the start, so every early return below releases what was
    // made so far.
    auto p = std::make_shared<keyed_policy>();
    qxsso_key_file_error error{};
    int status =
        qxsso_keyring_load(&p->ring, s.key_file.c_str(), QXSSO_KEY_FILE_CHECK_OWNER, &error);
    // Only QXSSO_BAD_KEY_FILE is explained from the error details; for other statuses the general
    // text is used.
    if (status != QXSSO_OK) {
        *why = status == QXSSO_BAD_KEY_FILE
                   ? key_file_refusal(s.key_file, error)
                   : "key file " + printable(s.key_file, 256) + ": " + qxsso_status_text(status);
        return nullptr;
    }
    // Set before the policy is made, but if that fails the whole object is dropped, so the time
    // shown in the metrics is that of a load that succeeded.
    p->loaded = std::time(nullptr);

    // The policy copies every text, so these need only outlive the call.
    std::vector<const char *> exports;
    for (const std::string &e : s.exports)
        exports.push_back(e.c_str());
    // Sized once and never grown. Each inner list is filled before its data() goes into a rule,
    // because a later push_back could move the array and leave the rule pointing at freed memory.
    std::vector<std::vector<const char *>> values(s.requirements.size());
    std::vector<qxsso_pair_rule> rules;
    for (std::size_t i = 0; i < s.requirements.size(); ++i) {
        for (const std::string &v : s.requirements[i].values)
            values[i].push_back(v.c_str());
        rules.push_back({s.requirements[i].name.c_str(), values[i].data(), values[i].size()});
    }
    qxsso_policy_settings settings{};
    // Null asks for the library's default name; an empty text stands for "not given" in the
    // settings.
    settings.cookie_name = s.cookie_name.empty() ? nullptr : s.cookie_name.c_str();
    settings.user_pair = s.user_pair.empty() ? nullptr : s.user_pair.c_str();
    settings.exports = exports.data();
    settings.export_count = exports.size();
    settings.rules = rules.data();
    settings.rule_count = rules.size();
    settings.require_signature = s.require_signature ? 1 : 0;
    settings.leeway_seconds = s.leeway;
    // The policy refers to the ring, which is why both live in one keyed_policy.
    status = qxsso_policy_new(&p->policy, p->ring, &settings);
    if (status == QXSSO_WEAK_KEY) {
        // Name the first key that signing cannot trust by its line.
        std::size_t keys = qxsso_keyring_size(p->ring);
        for (std::size_t i = 0; i < keys; ++i) {
            int strength = qxsso_keyring_key_strength(p->ring, i);
            if (strength != QXSSO_KEY_STRONG) {
                *why = "key file " + printable(s.key_file, 256) + ": line " +
                       std::to_string(i + 1) +
                       ": too weak for --require-signature: " + qxsso_key_strength_text(strength);
                return nullptr;
            }
        }
        *why = "key file " + printable(s.key_file, 256) + ": " + qxsso_status_text(status);
        return nullptr;
    }
    // The status alone does not tell which name was refused, so the message covers the cookie and
    // pair names together.
    if (status == QXSSO_INVALID_ARGUMENT) {
        *why = "a cookie or pair name is empty, over " + std::to_string(QXSSO_NAME_MAX) +
               " characters, or holds '=', '&', ';', ',', a blank or a control character";
        return nullptr;
    }
    if (status != QXSSO_OK) {
        *why = std::string("the policy: ") + qxsso_status_text(status);
        return nullptr;
    }
    return p;
}

// Lists each key by its strength only, so the output shows no key text.
std::string describe(const settings &s, const keyed_policy &p)
{
    // The fallback is only for display: load_policy passes null for an empty name and the library
    // fills in its own default, so the names given here must be kept equal to those.
    auto shown = [](const std::string &text, const char *fallback) {
        return text.empty() ? std::string(fallback) + " (default)" : text;
    };
    std::string out;
    out += "listen: " + s.listen + "\n";
    out += "key file: " + s.key_file + "\n";
    std::size_t keys = qxsso_keyring_size(p.ring);
    for (std::size_t i = 0; i < keys; ++i)
        out += "  line " + std::to_string(i + 1) + ": " +
               qxsso_key_strength_text(qxsso_keyring_key_strength(p.ring, i)) +
               (i == 0 ? " (current)" : "") + "\n";
    out += "cookie name: " + shown(s.cookie_name, "QXSSO") + "\n";
    out += "user pair: " + shown(s.user_pair, "UserID") + " -> X-QXSSO-User\n";
    for (const std::string &e : s.exports)
        out += "export: " + e + " -> X-QXSSO-" + e + "\n";
    out += std::string("signatures: ") + (s.require_signature ? "required" : "not required") +
           ", leeway " + std::to_string(s.leeway) + " s\n";
    for (const pair_requirement &r : s.requirements) {
        out += "required pair: " + r.name + " =";
        // Values may hold any bytes from the command line, so they are escaped; an empty one shows
        // as nothing between the commas.
        for (std::size_t i = 0; i < r.values.size(); ++i)
            out += (i ? ", " : " ") + printable(r.values[i], 256);
        out += "\n";
    }
    out += "login URL: " + (s.login_url.empty() ? std::string("none (401)") : s.login_url) + "\n";
    for (const public_url &u : s.public_urls)
        out += "public URL: " + u.base + "\n";
    out += std::string("login mode: ") +
           (s.mode == login_mode::header ? "header (401 with X-QXSSO-Login)" : "redirect (302)") +
           "\n";
    out += std::string("not signed on: ") +
           (s.optional ? "let in with no identity (--optional)" : "refused") + "\n";
    return out;
}

// The settings are never changed after this, so config() can hand out a reference without the
// lock.
service::service(settings s, std::shared_ptr<const keyed_policy> p)
    : settings_(std::move(s)), policy_(std::move(p))
{
}

// The copy made under the lock adds a reference, so the caller's policy and ring stay alive after
// the lock is released, even if replace swaps in another. A caller should take it once and keep it
// for the whole request.
std::shared_ptr<const keyed_policy> service::current() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return policy_;
}

void service::replace(std::shared_ptr<const keyed_policy> p)
{
    // Declared outside the inner block so that it is destroyed after the lock is released: freeing
    // a ring and policy then never holds up a thread waiting in current().
    std::shared_ptr<const keyed_policy> old;
    {
        std::lock_guard<std::mutex> hold(lock_);
        old = std::exchange(policy_, std::move(p));
    }
    // old goes here, or with the last request that still holds it.
}

namespace {

// A reason's label: the library's text in snake case ("no cookie" ->
// "no_cookie"), so the names live in one place.
std::string reason_label(int reason)
{
    // The last slot gathers reasons newer than QXSSO_REASON_NO_MEMORY; the test comes first
    // because that index is not one reason the library could name.
    if (reason >= counters::reasons - 1)
        return "other";
    std::string label;
    for (const char *p = qxsso_reason_text(reason); *p != '\0'; ++p) {
        // Letters are lowered, digits kept, and a run of anything else becomes one "_". "A, b."
        // gives "a", then "_" for the comma, nothing for the blank, then "b" and "_", which the
        // trim below removes: "a_b".
        char c = *p;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
        bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (keep)
            label += c;
        else if (!label.empty() && label.back() != '_')
            label += '_';
    }
    while (!label.empty() && label.back() == '_')
        label.pop_back();
    return label;
}

} // namespace

// Builds the whole text in Prometheus format. The counters are read one by one while requests go
// on, so the figures are not a snapshot of a single moment.
std::string service::metrics() const
{
    // Indexed by the outcome number, so the order must follow the library's outcome codes.
    static constexpr const char *outcomes[] = {"signed_on", "not_signed_on", "forbidden"};
    std::string out = "# HELP qxsso_authd_checks_total Checks answered, by outcome and reason.\n"
                      "# TYPE qxsso_authd_checks_total counter\n";
    for (int o = 0; o < counters::outcomes; ++o)
        for (int r = 0; r < counters::reasons; ++r) {
            unsigned long long n = counts_.checks[o][r].load(std::memory_order_relaxed);
            // The pairs that can occur, and any other that did.
            bool possible = o == QXSSO_SIGNED_ON ? r == QXSSO_REASON_NONE
                            : o == QXSSO_FORBIDDEN
                                ? r == QXSSO_REASON_RULE_FAILED
                                : r != QXSSO_REASON_NONE && r != QXSSO_REASON_RULE_FAILED &&
                                      r < counters::reasons - 1;
            // Pairs that can occur are printed even at 0, so their series exist before the first
            // event. Others appear only once counted, which keeps impossible combinations out of
            // the output.
            if (n == 0 && !possible)
                continue;
            out += std::string("qxsso_authd_checks_total{outcome=\"") + outcomes[o] +
                   "\",reason=\"" + reason_label(r) + "\"} " + std::to_string(n) + "\n";
        }
    out += "# HELP qxsso_authd_errors_total Checks that failed inside the service (500).\n"
           "# TYPE qxsso_authd_errors_total counter\n"
           "qxsso_authd_errors_total " +
           std::to_string(counts_.errors.load()) + "\n";
    out += "# HELP qxsso_authd_key_reloads_total Key file reloads on SIGHUP, by result.\n"
           "# TYPE qxsso_authd_key_reloads_total counter\n"
           "qxsso_authd_key_reloads_total{result=\"ok\"} " +
           std::to_string(counts_.reloads_ok.load()) +
           "\n"
           "qxsso_authd_key_reloads_total{result=\"failed\"} " +
           std::to_string(counts_.reloads_failed.load()) + "\n";
    // Taken once for both gauges, so the load time and the number of keys belong to the same ring
    // even if a reload happens in between.
    std::shared_ptr<const keyed_policy> p = current();
    out += "# HELP qxsso_authd_key_file_loaded_seconds When the key file in use was read "
           "(seconds since 1970).\n"
           "# TYPE qxsso_authd_key_file_loaded_seconds gauge\n"
           "qxsso_authd_key_file_loaded_seconds " +
           std::to_string(static_cast<long long>(p->loaded)) + "\n";
    out += "# HELP qxsso_authd_keys Key strings of the ring in use.\n"
           "# TYPE qxsso_authd_keys gauge\n"
           "qxsso_authd_keys " +
           std::to_string(qxsso_keyring_size(p->ring)) + "\n";
    return out;
}

} // namespace qxsso_authd
