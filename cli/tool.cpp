/*
 * Gives the commands their common ground: messages with control characters escaped, wiping of
 * secrets, loading of keyrings, files in and out, and the progress line. An input must be opened
 * before its output, because output_file::open compares the two to refuse writing over the input.
 * Output for a regular file goes to a temporary beside the target; commit renames it into place,
 * and destruction without commit removes it. The temporary's name is also kept in static buffers
 * that a signal handler reads, and set_pending keeps these in step.
 */
#include "tool.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "main.h"

namespace qxsso_cli {

namespace {

// The length of the well-formed UTF-8 sequence at p (of n bytes) that is not
// a control character, else 0.
std::size_t printable_sequence(const unsigned char *p, std::size_t n)
{
    // The caller makes sure that at least one byte is left.
    const unsigned char b = p[0];
    if (b < 0x80)
        return b >= 0x20 && b != 0x7f ? 1 : 0;
    // The range of the second byte narrows where a shorter form, a
    // surrogate or a code point past U+10FFFF would begin.
    std::size_t len;
    // These are the usual bounds of a second byte, narrowed below for some first bytes. So c3 a9
    // is accepted with length 2, while e0 80 80 is refused, as its second byte is below a0.
    unsigned char lo = 0x80, hi = 0xbf;
    if (b >= 0xc2 && b <= 0xdf) {
        len = 2;
        if (b == 0xc2)
            lo = 0xa0; // U+0080 to U+009F are the C1 controls
    } else if (b >= 0xe0 && b <= 0xef) {
        len = 3;
        if (b == 0xe0)
            lo = 0xa0;
        else if (b == 0xed)
            hi = 0x9f;
    } else if (b >= 0xf0 && b <= 0xf4) {
        len = 4;
        if (b == 0xf0)
            lo = 0x90;
        else if (b == 0xf4)
            hi = 0x8f;
    } else {
        // A stray continuation byte, c0, c1 or anything from f5 up cannot start a sequence.
        return 0;
    }
    // The length is tested first, so a sequence cut off at the end of the text is refused without
    // reading past it.
    if (n < len || p[1] < lo || p[1] > hi)
        return 0;
    for (std::size_t i = 2; i < len; ++i)
        if (p[i] < 0x80 || p[i] > 0xbf)
            return 0;
    return len;
}

void write_stderr(const std::string &line) { std::fwrite(line.data(), 1, line.size(), stderr); }

} // namespace

void append_wiped(std::string &out, std::string_view text)
{
    // Left to itself, the string would free its old storage with the text still in it. So growth
    // is done by hand: copy to a larger string, wipe the old one, then swap.
    if (out.size() + text.size() > out.capacity()) {
        std::string bigger;
        // Twice the needed size keeps such moves rare: 10 characters plus 10 more reserve 40.
        bigger.reserve(2 * (out.size() + text.size()));
        bigger.append(out);
        wipe(out);
        out.swap(bigger);
    }
    out.append(text);
}

namespace {

void append_escaped(std::string &out, std::string_view text)
{
    static const char digits[] = "0123456789abcdef";
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        // A refused byte is escaped alone and the scan goes on at the next one, so a valid
        // sequence right after a bad byte still comes out whole.
        if (std::size_t len = printable_sequence(p + i, n - i); len != 0) {
            append_wiped(out, text.substr(i, len));
            i += len;
        } else {
            // The byte 1b becomes the four characters \x1b.
            const char code[] = {'\\', 'x', digits[p[i] >> 4], digits[p[i] & 15]};
            append_wiped(out, std::string_view(code, sizeof code));
            ++i;
        }
    }
}

} // namespace

std::string escaped(std::string_view text)
{
    std::string out;
    append_escaped(out, text);
    return out;
}

// A terminal gets escaped text, so a value cannot send it control sequences; a pipe or a file gets
// the exact bytes. The answer is looked up once and kept for the process.
void append_for_stdout(std::string &out, std::string_view value)
{
    static const bool terminal = isatty(STDOUT_FILENO) == 1;
    if (terminal)
        append_escaped(out, value);
    else
        append_wiped(out, value);
}

// Subject and reason may hold file names or other outside text, so both are escaped. Only the line
// feed added here ends the line.
void complain(std::string_view subject, std::string_view reason)
{
    write_stderr("qxsso: " + escaped(subject) + ": " + escaped(reason) + "\n");
}

void complain(std::string_view reason) { write_stderr("qxsso: " + escaped(reason) + "\n"); }

std::string errno_text(int error) { return std::strerror(error); }

void wipe(void *p, std::size_t n)
{
    // explicit_bzero is not dropped by the compiler, as a memset just before the memory is freed
    // may be. The test lets an empty container pass a null pointer.
    if (n != 0)
        explicit_bzero(p, n);
}

void wipe(std::string &s)
{
    // Wiping goes by the current length, so it must come before clear sets that to zero.
    wipe(s.data(), s.size());
    s.clear();
}

// The parser keeps references into keys, which must therefore outlive the parsing.
void add_key_options(CLI::App &cmd, key_options &keys)
{
    cmd.add_option("--key-file", keys.key_file,
                   "Key file: one key string a line, the current key first "
                   "(default: $QXSSO_KEY_FILE)");
    cmd.add_flag("--allow-shared-key-file", keys.allow_shared,
                 "Accept a key file that group or others may access");
}

namespace {

std::string key_file_path(const key_options &keys)
{
    // The option wins over the environment, and an empty option counts as not given. With neither,
    // the result is empty and load_keyring reports it.
    if (!keys.key_file.empty())
        return keys.key_file;
    const char *env = std::getenv("QXSSO_KEY_FILE");
    return env != nullptr ? env : "";
}

} // namespace

std::string key_file_name(const key_options &keys) { return key_file_path(keys); }

std::string key_file_problem(int status, const qxsso_key_file_error &error, bool can_allow_shared)
{
    // Only this status comes with details in error; the others have a text of their own.
    if (status != QXSSO_BAD_KEY_FILE)
        return qxsso_status_text(status);
    // A failed system call in strerror's words, as every tool says it.
    if (error.sys_errno != 0 &&
        (error.reason == QXSSO_KEY_FILE_MISSING || error.reason == QXSSO_KEY_FILE_UNREADABLE))
        return errno_text(error.sys_errno);
    std::string text = qxsso_key_file_reason_text(error.reason);
    if (error.line != 0)
        text += " (line " + std::to_string(error.line) + ")";
    switch (error.reason) {
    case QXSSO_KEY_FILE_SHARED:
        // The old command form passes false, as it has no such option to suggest.
        if (can_allow_shared)
            text += ", or give --allow-shared-key-file";
        break;
    case QXSSO_KEY_FILE_EMPTY:
    case QXSSO_KEY_FILE_EMPTY_LINE:
    case QXSSO_KEY_FILE_ZERO_BYTE:
    case QXSSO_KEY_FILE_TOO_LARGE:
        // The reason, with any line number already added, becomes the end of a longer sentence.
        text = "not a key file (one key string a line): it " + text;
        break;
    case QXSSO_KEY_FILE_WEAK_KEY: text += "; make a strong one with 'qxsso key new'"; break;
    default: break;
    }
    return text;
}

// Turns an engine code into words for the user. The same length error reads differently by
// direction, since only in encryption is --no-padding the cause to name.
std::string engine_failure(uint32_t code, bool decrypting)
{
    switch (code) {
    case CTR_PAD_CHECK_ERROR: return "bad padding: wrong key, mode or padding, or a damaged input";
    case CTR_CIPHER_LEN_ERROR:
        return "not a whole number of 8-byte blocks: wrong mode, or a damaged input";
    case CTR_DATA_LEN_ERROR:
        return decrypting ? "not a whole number of 8-byte blocks"
                          : "not a whole number of 8-byte blocks, which --no-padding needs";
    case CTR_WEAK_KEY_ERROR: return "the key makes a weak DES key";
    case CTR_FILE_OPEN_ERROR: return "cannot open the input or the output";
    case CTR_FILE_IO_ERROR: return "read or write error";
    default: {
        char text[64];
        // An unlisted code is shown in at least four hex digits: 26 appears as 0x001a.
        std::snprintf(text, sizeof text, "the cipher engine failed (code 0x%04x)",
                      static_cast<unsigned>(code));
        return text;
    }
    }
}

// Gives the caller ownership of the ring, or null once the reason has been reported.
keyring_ptr load_keyring(const key_options &keys)
{
    std::string path = key_file_path(keys);
    if (path.empty()) {
        complain("no key file: give --key-file FILE or set QXSSO_KEY_FILE");
        return nullptr;
    }
    qxsso_keyring *ring = nullptr;
    qxsso_key_file_error error{};
    int status = qxsso_keyring_load(&ring, path.c_str(),
                                    keys.allow_shared ? QXSSO_ALLOW_SHARED_KEY_FILE : 0, &error);
    if (status != QXSSO_OK) {
        complain(path, key_file_problem(status, error, true));
        return nullptr;
    }
    // Such keys still read unsigned cookies, but an unsigned reader gives
    // their first 8 characters away and they cannot sign.
    for (std::size_t i = 0; i < qxsso_keyring_size(ring); ++i) {
        const int strength = qxsso_keyring_key_strength(ring, i);
        if (strength != QXSSO_KEY_STRONG)
            complain(path + ":" + std::to_string(i + 1),
                     std::string("warning: the key string is ") +
                         qxsso_key_strength_text(strength));
    }
    return keyring_ptr(ring);
}

// ---- inputs

input_file::~input_file()
{
    // Standard input is not ours to close, and a failed open leaves a negative descriptor.
    if (fd >= 0 && !is_stdin)
        ::close(fd);
}

bool input_file::open(const std::string &path)
{
    if (path.empty() || path == "-") {
        fd = STDIN_FILENO;
        is_stdin = true;
        name = "-";
    } else {
        name = path;
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            complain(name, errno_text(errno));
            return false;
        }
    }
    // The result is kept in info, for size() and for the comparison with the output file.
    if (fstat(fd, &info) != 0) {
        complain(name, errno_text(errno));
        return false;
    }
    // Opening a folder for reading succeeds, so it has to be refused here rather than at the first
    // read.
    if (S_ISDIR(info.st_mode)) {
        complain(name, errno_text(EISDIR));
        return false;
    }
    return true;
}

// Returns fewer than n bytes only at the end of the input, 0 when nothing is left, and -1 after
// reporting an error. A pipe that gives 4096 bytes at a time is read 16 times for a 65536-byte
// piece.
long input_file::read(unsigned char *p, std::size_t n)
{
    std::size_t got = 0;
    // Fill the whole buffer where the input allows, so pipes give full pieces.
    while (got < n) {
        ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            complain(name, errno_text(errno));
            return -1;
        }
        if (r == 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<long>(got);
}

long long input_file::size() const
{
    // A pipe or device has no size known ahead; -1 makes the progress line show no percentage.
    return S_ISREG(info.st_mode) ? static_cast<long long>(info.st_size) : -1;
}

// ---- outputs

namespace {

// The temporary file of the output under way (and its private folder),
// removed if a signal ends the process before the output is complete.
char pending_temp[PATH_MAX + 1];
char pending_folder[PATH_MAX + 1];

// Only async-signal-safe calls and plain arrays are used here, as the signal may come in the
// middle of any other work. The file goes before its folder, which must be empty to be removed.
// Raising the signal again under its default action lets the parent see what ended the process.
extern "C" void remove_pending_temp(int sig)
{
    if (pending_temp[0] != '\0')
        ::unlink(pending_temp);
    if (pending_folder[0] != '\0')
        ::rmdir(pending_folder);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void watch_signals()
{
    // One installation serves the whole process; the handler does nothing with empty names.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    struct sigaction sa {};
    sa.sa_handler = remove_pending_temp;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ})
        sigaction(sig, &sa, nullptr);
}

void set_pending(const std::string &temp, const std::string &folder = "")
{
    // With all signals blocked, the handler cannot see a half-written name or a file and folder
    // that do not belong together. The previous mask is put back afterwards.
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    std::snprintf(pending_temp, sizeof pending_temp, "%s", temp.c_str());
    std::snprintf(pending_folder, sizeof pending_folder, "%s", folder.c_str());
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

bool same_file(const struct stat &a, const struct stat &b)
{
    // Device and inode together identify a file, so hard links and other spellings of a path are
    // recognized too.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string folder_of(const std::string &path)
{
    // "a" gives ".", "/a" gives "/", and "x/a" gives "x".
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t new_file_mode()
{
    // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives 0666
    // & ~022 = 0644.
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

} // namespace

output_file::~output_file() { discard(); }

// Returns the object to its unopened state and may be called again, as each part is reset once
// dealt with. The temporary is removed first, while folder_fd_ is still open to reach it and
// because its folder must be empty.
void output_file::discard()
{
    if (fd_ >= 0 && fd_ != STDOUT_FILENO)
        ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) {
        ::unlinkat(temp_folder(), temp_.c_str(), 0);
        temp_.clear();
    }
    if (!folder_.empty()) {
        // Removed by name only while the name is still our folder's.
        struct stat ours {
        }, there{};
        if (folder_fd_ < 0 || (fstat(folder_fd_, &ours) == 0 &&
                               lstat(folder_.c_str(), &there) == 0 && same_file(ours, there)))
            ::rmdir(folder_.c_str());
        folder_.clear();
    }
    if (folder_fd_ >= 0)
        ::close(folder_fd_);
    folder_fd_ = -1;
    fd_path_.clear();
    // Last, so the signal handler knows the names until the files are gone.
    set_pending("");
}

bool output_file::open(const std::string &path, const input_file &input, bool *usage_error,
                       bool by_path)
{
    *usage_error = false;
    // Only a regular file can be spoiled by being both input and output; a terminal may well be
    // both.
    bool input_regular = S_ISREG(input.info.st_mode);
    if (path.empty() || path == "-") {
        name_ = "-";
        struct stat st {};
        // Catches a redirection such as "qxsso encrypt a >> a", which would read back its own
        // output.
        if (input_regular && fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode) &&
            same_file(st, input.info)) {
            complain(input.name, "input file is output file");
            *usage_error = true;
            return false;
        }
        fd_ = STDOUT_FILENO;
        fd_path_ = fd_path(fd_);
        return true;
    }
    name_ = path;
    struct stat st {};
    bool exists = stat(path.c_str(), &st) == 0;
    // A missing file is fine, as it will be created; any other failure of stat ends here.
    if (!exists && errno != ENOENT) {
        complain(name_, errno_text(errno));
        return false;
    }
    if (exists && input_regular && same_file(st, input.info)) {
        complain(name_, "is the input file");
        *usage_error = true;
        return false;
    }
    if (exists && S_ISDIR(st.st_mode)) {
        complain(name_, errno_text(EISDIR));
        return false;
    }
    // No temporary is set for these, so commit has nothing to rename and a failure leaves what was
    // already written.
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe: written as it is, failure shown by the status.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) {
            complain(name_, errno_text(errno));
            return false;
        }
        fd_path_ = fd_path(fd_);
        return true;
    }
    // A regular file is replaced where it lies, also through a symbolic link.
    target_ = path;
    // The mode for a new file; an existing one's own bits may take its place below.
    mode_ = new_file_mode();
    if (exists) {
        char resolved[PATH_MAX];
        // With the link resolved, the rename in commit replaces the file it points to, not the
        // link.
        if (realpath(path.c_str(), resolved) != nullptr)
            target_ = resolved;
        // The permission bits of one's own file only: another user's
        // set-user-ID file must not come back as one's own.
        if (st.st_uid == geteuid())
            mode_ = st.st_mode & 0777;
    }
    // The handler must stand before there is anything to remove. The temporary lies in the
    // target's folder, so that the rename stays within one file system: out/a.bin gives
    // out/.a.bin.qxsso- and six random characters.
    watch_signals();
    // Short enough for any file name's limit.
    std::string temp = folder_of(target_) + "/." + base_of(target_).substr(0, 64) + ".qxsso-XXXXXX";
    // Asked for when the library opens the output itself by name, as in the old command form. It
    // then gets a private folder to create its file in.
    if (by_path)
        return open_private_folder(temp);
    // The name is fixed before the file exists, so a signal in between finds it.
    set_pending(temp);
    fd_ = mkostemp(temp.data(), O_CLOEXEC);
    if (fd_ < 0) {
        // Saved first, since the calls in set_pending may change errno.
        int error = errno;
        set_pending("");
        complain(name_, errno_text(error));
        return false;
    }
    temp_ = temp;
    set_pending(temp_);
    return true;
}

bool output_file::open_private_folder(std::string folder)
{
    set_pending("", folder);
    if (mkdtemp(folder.data()) == nullptr) {
        int error = errno;
        set_pending("");
        complain(name_, errno_text(error));
        return false;
    }
    folder_ = folder;
    set_pending("", folder_);
    // Opened once; from here on only the descriptor counts, whatever the
    // folder's name comes to mean.
    folder_fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (folder_fd_ < 0 || fstat(folder_fd_, &st) != 0) {
        complain(name_, errno_text(errno));
        discard();
        return false;
    }
    // mkdtemp makes a folder of our own with mode 0700, so another owner or any bit for group or
    // others shows that the name now leads elsewhere.
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        complain(name_, "the private folder for the output was swapped for another; someone "
                        "else writes to the output's folder");
        discard();
        return false;
    }
    std::string through = fd_path(folder_fd_);
    struct stat via {};
    // The library will be given this path, so it must lead to the very folder held open; without
    // /proc it would not.
    if (stat(through.c_str(), &via) != 0 || !same_file(via, st)) {
        complain(name_, "cannot reach the output's private folder through /proc/self/fd");
        discard();
        return false;
    }
    // The file does not exist yet: its name is relative to folder_fd_, and whoever writes the
    // output creates it. With descriptor 5 the full path is /proc/self/fd/5/data.
    temp_ = "data";
    fd_path_ = through + "/" + temp_;
    set_pending(fd_path_, folder_);
    return true;
}

bool output_file::write(const unsigned char *p, std::size_t n)
{
    // A pipe or a nearly full disk may take only part of the bytes, so the rest is offered again.
    while (n > 0) {
        ssize_t w = ::write(fd_, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            complain(name_, errno_text(errno));
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool output_file::commit()
{
    // Standard output, devices and pipes were written directly and are complete already.
    if (temp_.empty())
        return true;
    if (folder_fd_ >= 0) {
        // Written by someone else: the mode is set through a descriptor of
        // our own, on the regular file only.
        fd_ = ::openat(folder_fd_, temp_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        // errno if the open or fstat failed, 0 for a regular file, and EINVAL for anything else in
        // its place.
        const int error = fd_ < 0 || fstat(fd_, &st) != 0 ? errno
                          : S_ISREG(st.st_mode)           ? 0
                                                          : EINVAL;
        if (error != 0) {
            complain(name_, errno_text(error));
            discard();
            return false;
        }
    }
    // The mode is set before the rename, so the target never appears with the temporary's
    // permissions. The result of close counts too, because some file systems report a failed write
    // only there.
    if (fchmod(fd_, mode_) != 0 || ::close(fd_) != 0) {
        fd_ = -1;
        complain(name_, errno_text(errno));
        discard();
        return false;
    }
    fd_ = -1;
    // The rename is one step: others see the whole old file or the whole new one.
    if (::renameat(temp_folder(), temp_.c_str(), AT_FDCWD, target_.c_str()) != 0) {
        complain(name_, errno_text(errno));
        discard();
        return false;
    }
    // The name is gone after the rename, so discard must not try to remove it. What is left for
    // discard is the private folder and the names kept for signals.
    temp_.clear();
    discard();
    return true;
}

// ---- progress

namespace {

double now_seconds()
{
    // The monotonic clock does not jump when the system time is set, so elapsed times stay right.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// From 8 MiB on the line is drawn at once; for smaller or unknown sizes it waits until a second
// has passed.
constexpr long long progress_large = 8ll << 20;
constexpr long long progress_step = 1ll << 20; // bytes between looks at the clock

std::string mib(long long bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

std::string minutes(double seconds)
{
    // Rounds to the nearest second and shows a negative time as zero: 75.4 seconds become 1:15.
    long s = seconds < 0 ? 0 : static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

} // namespace

progress::progress(std::string name, long long total, bool quiet)
    : name_(escaped(name)), total_(total), enabled_(!quiet && isatty(STDERR_FILENO) == 1)
{
    // When disabled, the clock is never read and no line is drawn.
    if (!enabled_)
        return;
    start_ = now_seconds();
    if (total_ >= progress_large)
        draw(false);
    next_check_ = progress_step;
}

void progress::tick()
{
    next_check_ = done_ + progress_step;
    double t = now_seconds();
    // Work that ends within a second leaves no line behind.
    if (!shown_ && t - start_ < 1.0)
        return;
    // Once shown, the line is redrawn at most five times a second.
    if (shown_ && t - last_draw_ < 0.2)
        return;
    draw(false);
}

void progress::draw(bool last)
{
    double t = now_seconds();
    last_draw_ = t;
    shown_ = true;
    double elapsed = t - start_;
    // A draw in the first instant may find no time elapsed, which must not become a divisor.
    double rate = elapsed > 0 ? static_cast<double>(done_) / elapsed : 0;
    // The carriage return and the erase sequence clear the previous line, so a shorter one leaves
    // no remains.
    std::string line = "\r\033[Kqxsso: " + name_ + ": ";
    if (total_ > 0) {
        // Whole percent, rounded down: 3 of 8 MiB show as 37%. A file that grows while being read
        // stays at 100%.
        long long percent = done_ >= total_ ? 100 : done_ * 100 / total_;
        line += std::to_string(percent) + "% " + mib(done_) + " of " + mib(total_);
    } else {
        line += mib(done_);
    }
    char r[48];
    std::snprintf(r, sizeof r, ", %.1f MiB/s", rate / (1 << 20));
    line += r;
    if (last)
        line += ", " + minutes(elapsed) + " in all\n";
    else if (total_ > 0 && rate > 0)
        line += ", " + minutes(static_cast<double>(total_ - done_) / rate) + " left";
    // A failed write of the progress line must not disturb the work itself, so its result is
    // dropped.
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

void progress::finish()
{
    if (enabled_ && shown_)
        draw(true);
    // Keeps the destructor from adding a second line end.
    enabled_ = false;
}

progress::~progress()
{
    // Stopped by a failure: end the line so that the message starts afresh.
    if (enabled_ && shown_) {
        ssize_t ignored = ::write(STDERR_FILENO, "\n", 1);
        (void)ignored;
    }
}

} // namespace qxsso_cli
