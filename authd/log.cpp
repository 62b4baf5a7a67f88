// The log: one line per event on standard error, written at once so that the
// threads' lines never interleave.
#include "authd.h"

#include <unistd.h>

namespace qxsso_authd {

namespace {

// Atomic because threads may log at once; relaxed order is enough, as no other data is published
// through it.
std::atomic<level> threshold{level::notice};

// Indexed by the numeric value of level, so the order must stay that of the enum.
constexpr const char *level_names[] = {"error", "warning", "notice", "info", "debug"};

} // namespace

void set_log_level(level l) { threshold.store(l, std::memory_order_relaxed); }

// A smaller value is more severe: at notice (2), warning (1) passes and info (3) does not.
bool logs(level l) { return l <= threshold.load(std::memory_order_relaxed); }

void log(level l, std::string_view message)
{
    if (!logs(l))
        return;
    std::string line = "qxsso-authd: ";
    line += level_names[static_cast<int>(l)];
    line += ": ";
    line += message;
    line += '\n';
    for (std::size_t done = 0; done < line.size();) {
        ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
}

std::string printable(std::string_view text, std::size_t limit)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Tested before each byte: with a limit of 64, 64 plain bytes pass whole and a 65th
        // becomes "...".
        if (out.size() >= limit) {
            out += "...";
            break;
        }
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The backslash is escaped too, as \x5c, so text that already looks like an escape stays
        // distinct.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace qxsso_authd
