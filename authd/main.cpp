// qxsso-authd [OPTIONS]: reads the settings and the key file, then serves
// until SIGTERM or SIGINT; SIGHUP reads the key file again.
#include "authd.h"

#include <csignal>
#include <cstdio>

#include <sys/prctl.h>
#include <sys/resource.h>

int main(int argc, char **argv)
{
    using namespace qxsso_authd;
    // Key material lives in this process: never write it to a core file,
    // nor let another process of the same user read its memory.
    struct rlimit no_core {};
    setrlimit(RLIMIT_CORE, &no_core);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // The signals are taken by sigwait below, so every thread (libmicrohttpd's
    // too, which inherit this mask) leaves them alone.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    settings s;
    if (int status = parse_command_line(argc, argv, s); status >= 0)
        return status;
    set_log_level(s.log_level);

    std::string why;
    std::shared_ptr<const keyed_policy> policy = load_policy(s, &why);
    if (!policy) {
        log(level::error, why);
        return exit_config;
    }
    if (s.check_config) {
        std::fputs(describe(s, *policy).c_str(), stdout);
        return exit_ok;
    }

    service svc(s, std::move(policy));
    auto server = start_http(svc);
    if (!server)
        return exit_failure;

    for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0)
            continue;
        if (signal != SIGHUP) {
            log(level::notice, signal == SIGTERM ? "stopping on SIGTERM" : "stopping on SIGINT");
            break;
        }
        std::shared_ptr<const keyed_policy> fresh = load_policy(svc.config(), &why);
        if (!fresh) {
            svc.counts().reloads_failed.fetch_add(1);
            log(level::error, "SIGHUP: " + why + "; the keys already loaded stay in use");
            continue;
        }
        std::size_t keys = qxsso_keyring_size(fresh->ring);
        svc.replace(std::move(fresh));
        svc.counts().reloads_ok.fetch_add(1);
        log(level::notice, "SIGHUP: key file read again, " + std::to_string(keys) +
                               (keys == 1 ? " key" : " keys"));
    }
    server.reset(); // waits for the requests under way
    return exit_ok;
}
