// The HTTP side on GNU libmicrohttpd: a pool of threads, each request
// answered on its first call from its headers alone.  /healthz and /metrics
// are the service's own; every other path is a check.
#include "authd.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace qxsso_authd {

// Limits against hostile clients: the headers of one request (a cookie of
// QXSSO_COOKIE_MAX characters escaped three times over fits), connections
// at once, and seconds a connection may stay idle.
constexpr std::size_t connection_memory = 64 * 1024;
constexpr unsigned connection_limit = 1000;
constexpr unsigned connection_timeout = 30;
// Cookie headers read per request; the library's crumb rule covers more.
constexpr std::size_t max_cookie_headers = 32;

struct http_server {
    MHD_Daemon *daemon = nullptr;
    int fd = -1;
    std::string unix_path; // removed at the end
    ~http_server()
    {
        if (daemon != nullptr)
            MHD_stop_daemon(daemon);
        if (fd >= 0)
            ::close(fd);
        if (!unix_path.empty())
            ::unlink(unix_path.c_str());
    }
};

namespace {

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

// The first header of that name, with its length; null when absent.
std::string_view header(MHD_Connection *c, const char *name)
{
    const char *value = nullptr;
    std::size_t size = 0;
    if (MHD_lookup_connection_value_n(c, MHD_HEADER_KIND, name, std::strlen(name), &value, &size) !=
            MHD_YES ||
        value == nullptr)
        return {};
    return {value, size};
}

bool has_header(MHD_Connection *c, const char *name)
{
    return MHD_lookup_connection_value_n(c, MHD_HEADER_KIND, name, std::strlen(name), nullptr,
                                         nullptr) == MHD_YES;
}

struct cookie_texts {
    const char *texts[max_cookie_headers];
    std::size_t lengths[max_cookie_headers];
    std::size_t count = 0;
};

MHD_Result collect_cookie(void *cls, MHD_ValueKind, const char *key, std::size_t key_size,
                          const char *value, std::size_t value_size)
{
    auto *out = static_cast<cookie_texts *>(cls);
    if (equal_case_blind({key, key_size}, "Cookie") && value != nullptr &&
        out->count < max_cookie_headers) {
        out->texts[out->count] = value;
        out->lengths[out->count] = value_size;
        ++out->count;
    }
    return MHD_YES;
}

// The request's cookie texts sit in the connection's memory, which
// libmicrohttpd reuses for the next request without clearing: once decided,
// the bearer cookie is wiped there, in the Cookie headers and in the copy
// that libmicrohttpd cut into cookies.
MHD_Result wipe_value(void *, MHD_ValueKind kind, const char *key, std::size_t key_size,
                      const char *value, std::size_t value_size)
{
    if (value != nullptr &&
        (kind == MHD_COOKIE_KIND || equal_case_blind({key, key_size}, "Cookie")))
        explicit_bzero(const_cast<char *>(value), value_size);
    return MHD_YES;
}

void wipe_cookies(MHD_Connection *c)
{
    MHD_get_connection_values_n(c, static_cast<MHD_ValueKind>(MHD_HEADER_KIND | MHD_COOKIE_KIND),
                                wipe_value, nullptr);
}

// mod_qxsso's rule: a navigation goes to the login page, anything else gets
// the 401.  Sec-Fetch-Mode decides when the browser sends it; otherwise a
// GET or HEAD that is not an XMLHttpRequest (the method as the proxy saw it).
bool is_navigation(MHD_Connection *c, const char *method)
{
    if (has_header(c, "Sec-Fetch-Mode"))
        return header(c, "Sec-Fetch-Mode") == "navigate";
    std::string_view m = method;
    if (has_header(c, "X-Forwarded-Method"))
        m = header(c, "X-Forwarded-Method");
    if (m != "GET" && m != "HEAD")
        return false;
    return !equal_case_blind(header(c, "X-Requested-With"), "XMLHttpRequest");
}

// The scheme and host come from --public-url only: the one whose host or
// host:port is the request's X-Forwarded-Host, else the first.
const public_url &public_base(MHD_Connection *c, const settings &s)
{
    std::string_view forwarded = header(c, "X-Forwarded-Host");
    for (const public_url &u : s.public_urls)
        if (!forwarded.empty() &&
            (equal_case_blind(forwarded, u.host) || equal_case_blind(forwarded, u.authority)))
            return u;
    return s.public_urls.front();
}

// The login URL for this request, or "" when the library refuses to build
// one (then the answer is the 401).
std::string login_location(MHD_Connection *c, const settings &s)
{
    std::string_view target;
    if (has_header(c, "X-Original-URI"))
        target = header(c, "X-Original-URI");
    else if (has_header(c, "X-Forwarded-Uri"))
        target = header(c, "X-Forwarded-Uri");
    // The library takes the path and query as sent; anything else (an
    // absolute URI, an empty header, no header) sends the user to the root.
    if (target.empty() || target[0] != '/')
        target = "/";
    const std::string &base = public_base(c, s).base;
    std::string out(256 + target.size() * 3 + s.login_url.size(), '\0');
    std::size_t length = 0;
    int status = qxsso_login_url(s.login_url.c_str(), base.c_str(), target.data(), target.size(),
                                 out.data(), out.size(), &length);
    if (status == QXSSO_BUFFER_TOO_SMALL) {
        out.assign(length, '\0');
        status = qxsso_login_url(s.login_url.c_str(), base.c_str(), target.data(), target.size(),
                                 out.data(), out.size(), &length);
    }
    if (status == QXSSO_INVALID_ARGUMENT && target != "/") {
        log(level::debug, "the forwarded URI is not a path; the login URL sends to /");
        status = qxsso_login_url(s.login_url.c_str(), base.c_str(), "/", 1, out.data(), out.size(),
                                 &length);
    }
    if (status != QXSSO_OK) {
        log(level::warning, std::string("no login URL: ") + qxsso_status_text(status));
        return {};
    }
    out.resize(length);
    return out;
}

struct result_free {
    void operator()(qxsso_result *r) const { qxsso_result_free(r); }
};

// An answer under construction: a short text body and headers.
class answer {
public:
    answer(unsigned status, std::string_view body) : status_(status)
    {
        response_ = MHD_create_response_from_buffer(body.size(), const_cast<char *>(body.data()),
                                                    MHD_RESPMEM_MUST_COPY);
    }
    ~answer()
    {
        if (response_ != nullptr)
            MHD_destroy_response(response_);
    }
    answer(const answer &) = delete;
    answer &operator=(const answer &) = delete;
    // False when libmicrohttpd refuses the header (a CR or LF in it).
    bool add(const char *name, const char *value)
    {
        return response_ != nullptr && MHD_add_response_header(response_, name, value) == MHD_YES;
    }
    MHD_Result send(MHD_Connection *c)
    {
        if (response_ == nullptr)
            return MHD_NO;
        return MHD_queue_response(c, status_, response_);
    }
    void set_status(unsigned status) { status_ = status; }

private:
    unsigned status_;
    MHD_Response *response_ = nullptr;
};

MHD_Result plain(MHD_Connection *c, unsigned status, std::string_view body)
{
    answer a(status, body);
    a.add(MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
    a.add(MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    return a.send(c);
}

bool from_loopback(MHD_Connection *c)
{
    const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr)
        return false;
    const sockaddr *a = info->client_addr;
    if (a->sa_family == AF_UNIX)
        return true;
    if (a->sa_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(a);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (a->sa_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(a);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

// The 200: X-QXSSO-User and one X-QXSSO-<name> for every exported name,
// each empty when the pair is absent, and all of them empty for a guest
// (result null): a proxy that copies a header the answer leaves out may
// hand its own placeholder text on as the user (Caddy 2.6 does).
MHD_Result identity(service &svc, MHD_Connection *c, const qxsso_result *result)
{
    // libmicrohttpd refuses an empty value; a blank is what HTTP parsers
    // strip from around a value, so the proxy reads "".
    auto text = [](const char *value) { return value != nullptr && *value != '\0' ? value : " "; };
    const std::vector<std::string> &exports = svc.config().exports;
    answer a(MHD_HTTP_OK, "");
    bool ok = a.add("X-QXSSO-User", text(result ? qxsso_result_user(result) : nullptr));
    for (std::size_t i = 0; i < exports.size() && ok; ++i) {
        const char *value = nullptr;
        if (result != nullptr && i < qxsso_result_export_count(result))
            value = qxsso_result_export_value(result, i);
        ok = a.add(("X-QXSSO-" + exports[i]).c_str(), text(value));
    }
    a.add(MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    if (!ok) {
        svc.counts().errors.fetch_add(1, std::memory_order_relaxed);
        log(level::error, "an identity header could not be set");
        return plain(c, MHD_HTTP_INTERNAL_SERVER_ERROR, "the check failed\n");
    }
    return a.send(c);
}

// What a refusal depends on, for caches between the proxy and the browser.
constexpr const char *refusal_vary = "Cookie, Sec-Fetch-Mode, X-Requested-With";

MHD_Result check(service &svc, MHD_Connection *c, const char *method)
{
    const settings &s = svc.config();
    std::shared_ptr<const keyed_policy> p = svc.current();
    cookie_texts cookies;
    MHD_get_connection_values_n(c, MHD_HEADER_KIND, collect_cookie, &cookies);
    qxsso_result *raw = nullptr;
    int status = qxsso_check(p->policy, cookies.texts, cookies.lengths, cookies.count,
                             static_cast<long long>(std::time(nullptr)), &raw);
    std::unique_ptr<qxsso_result, result_free> result(raw);
    wipe_cookies(c);
    if (status != QXSSO_OK) {
        svc.counts().errors.fetch_add(1, std::memory_order_relaxed);
        log(level::error, std::string("the check failed: ") + qxsso_status_text(status));
        return plain(c, MHD_HTTP_INTERNAL_SERVER_ERROR, "the check failed\n");
    }
    int outcome = qxsso_result_outcome(result.get());
    int reason = qxsso_result_reason(result.get());
    int slot = reason >= 0 && reason < counters::reasons - 1 ? reason : counters::reasons - 1;
    if (outcome >= 0 && outcome < counters::outcomes)
        svc.counts().checks[outcome][slot].fetch_add(1, std::memory_order_relaxed);

    if (outcome == QXSSO_SIGNED_ON) {
        if (logs(level::debug))
            log(level::debug,
                "signed on (key " + std::to_string(qxsso_result_key_index(result.get()) + 1) + ")");
        return identity(svc, c, result.get());
    }

    // The reason goes to the log only, never into the answer.
    if (logs(level::info)) {
        const char *pair = qxsso_result_pair(result.get());
        log(level::info,
            std::string(outcome == QXSSO_FORBIDDEN ? "forbidden: " : "not signed on: ") +
                qxsso_reason_text(reason) +
                (pair != nullptr ? " (pair " + printable(pair) + ")" : ""));
    }
    if (outcome == QXSSO_FORBIDDEN) {
        answer a(MHD_HTTP_FORBIDDEN, "forbidden\n");
        a.add(MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
        a.add(MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        a.add(MHD_HTTP_HEADER_VARY, refusal_vary);
        return a.send(c);
    }
    if (s.optional)
        return identity(svc, c, nullptr);

    std::string location;
    if (!s.login_url.empty() && is_navigation(c, method))
        location = login_location(c, s);
    answer a(MHD_HTTP_UNAUTHORIZED, "not signed on\n");
    a.add(MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
    a.add(MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    a.add(MHD_HTTP_HEADER_VARY, refusal_vary);
    if (location.empty()) {
        a.add(MHD_HTTP_HEADER_WWW_AUTHENTICATE, "QXSSO");
    } else if (s.mode == login_mode::redirect) {
        a.set_status(MHD_HTTP_FOUND);
        a.add(MHD_HTTP_HEADER_LOCATION, location.c_str());
    } else {
        a.add(MHD_HTTP_HEADER_WWW_AUTHENTICATE, "QXSSO");
        a.add("X-QXSSO-Login", location.c_str());
    }
    return a.send(c);
}

// Marks of a request's progress in libmicrohttpd's per-request pointer.
char seen_headers, answered;

MHD_Result handle(void *cls, MHD_Connection *c, const char *url, const char *method, const char *,
                  const char *, std::size_t *upload_size, void **request)
{
    auto &svc = *static_cast<service *>(cls);
    if (*request == &answered) {
        *upload_size = 0; // a body is never read
        return MHD_YES;
    }
    // A request without a body is answered on the second call, which keeps
    // the connection open for the proxy's next one; a request with a body
    // is answered at once, and the connection closed after it.
    bool body = has_header(c, MHD_HTTP_HEADER_TRANSFER_ENCODING) ||
                (has_header(c, MHD_HTTP_HEADER_CONTENT_LENGTH) &&
                 header(c, MHD_HTTP_HEADER_CONTENT_LENGTH) != "0");
    if (*request == nullptr && !body) {
        *request = &seen_headers;
        return MHD_YES;
    }
    *request = &answered;
    std::string_view path = url != nullptr ? url : "";
    bool get = std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0;
    if (path == "/healthz")
        return get ? plain(c, MHD_HTTP_OK, "ok\n") : plain(c, 405, "GET or HEAD\n");
    if (path == "/metrics") {
        if (!from_loopback(c))
            return plain(c, MHD_HTTP_FORBIDDEN, "loopback clients only\n");
        if (!get)
            return plain(c, 405, "GET or HEAD\n");
        answer a(MHD_HTTP_OK, svc.metrics());
        a.add(MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; version=0.0.4");
        a.add(MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        return a.send(c);
    }
    return check(svc, c, method);
}

void mhd_log(void *, const char *format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string_view line = text;
    while (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    // Client faults (bad requests, timeouts) are frequent and the admin's
    // business only when looking for them.
    log(level::info, std::string("http: ") + printable(line, 400));
}

// A socket on a unix path, mode 0660 from the start; a stale socket left by
// an earlier run is replaced, anything else at the path is not.
int unix_listener(const std::string &path)
{
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) {
        log(level::error, "--listen unix:" + printable(path, 256) + ": the path is too long");
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    mode_t old = ::umask(0117);
    int bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    int error = errno;
    ::umask(old);
    if (bound != 0 || ::chmod(path.c_str(), 0660) != 0 || ::listen(fd, 128) != 0) {
        error = bound != 0 ? error : errno;
        log(level::error, "--listen unix:" + printable(path, 256) + ": " + std::strerror(error));
        ::close(fd);
        return -1;
    }
    return fd;
}

int inet_listener(const std::string &listen)
{
    std::size_t colon = listen.rfind(':');
    std::string host = listen.substr(0, colon), port = listen.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (int e = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
        e != 0) {
        log(level::error, "--listen " + printable(listen) + ": " + ::gai_strerror(e));
        return -1;
    }
    int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    int error = 0;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
        error = errno;
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(found);
    if (fd < 0)
        log(level::error, "--listen " + printable(listen) + ": " + std::strerror(error));
    return fd;
}

} // namespace

std::unique_ptr<http_server, void (*)(http_server *)> start_http(service &svc)
{
    std::unique_ptr<http_server, void (*)(http_server *)> server(new http_server,
                                                                 [](http_server *h) { delete h; });
    const std::string &listen = svc.config().listen;
    if (listen.rfind("unix:", 0) == 0) {
        server->fd = unix_listener(listen.substr(5));
        if (server->fd >= 0)
            server->unix_path = listen.substr(5);
    } else {
        server->fd = inet_listener(listen);
    }
    if (server->fd < 0)
        return {nullptr, [](http_server *h) { delete h; }};
    unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    // poll(), not epoll: libmicrohttpd 0.9.75 under epoll can miss a client's
    // end of stream that comes with its last bytes, and then keeps the
    // connection until the idle timeout.
    server->daemon = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ERROR_LOG, 0, nullptr, nullptr,
        handle, &svc, MHD_OPTION_EXTERNAL_LOGGER, mhd_log, nullptr, MHD_OPTION_LISTEN_SOCKET,
        server->fd, MHD_OPTION_THREAD_POOL_SIZE, threads, MHD_OPTION_CONNECTION_LIMIT,
        connection_limit, MHD_OPTION_CONNECTION_TIMEOUT, connection_timeout,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, connection_memory, MHD_OPTION_END);
    if (server->daemon == nullptr) {
        log(level::error, "--listen " + printable(listen) + ": libmicrohttpd did not start");
        return {nullptr, [](http_server *h) { delete h; }};
    }
    server->fd = -1; // the daemon's now, closed when it stops
    log(level::notice,
        "listening on " + printable(listen, 256) + " with " + std::to_string(threads) + " threads");
    return server;
}

} // namespace qxsso_authd
