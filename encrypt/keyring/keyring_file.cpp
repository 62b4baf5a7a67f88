// Key files: one key string a line, the current key first.  A line ends with
// a line feed (one carriage return before it is dropped); the last may lack
// it.  An empty line, or no key string at all, makes the file bad; nothing
// else is special.  The text is read without stdio, whose buffer could not
// be wiped, and wiped as soon as the ring is made.
#include "qxsso.h"

#include "internal/wipe.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using qxsso::detail::wipe;

namespace {

// Key files are a few lines; a larger one is not a key file.
constexpr std::size_t max_file = 64 * 1024;

class file_text {
public:
    ~file_text()
    {
        if (bytes_ != nullptr) {
            wipe(bytes_, max_file + 1);
            std::free(bytes_);
        }
        if (fd_ >= 0)
            close(fd_);
    }

    // Reads the whole file; false when it cannot be opened or read, is not a
    // regular file, is over the limit, or (unless shared) grants group or
    // others any permission.
    bool read(const char *path, bool shared) noexcept
    {
        fd_ = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
        struct stat st;
        if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) ||
            (!shared && (st.st_mode & 077) != 0))
            return false;
        bytes_ = static_cast<char *>(std::calloc(max_file + 1, 1));
        if (bytes_ == nullptr)
            return false;
        for (;;) {
            const ssize_t n = ::read(fd_, bytes_ + len_, max_file + 1 - len_);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                break;
            len_ += static_cast<std::size_t>(n);
            if (len_ > max_file)
                return false;
        }
        return true;
    }

    char *bytes() const noexcept { return bytes_; }
    std::size_t length() const noexcept { return len_; }

private:
    int fd_ = -1;
    char *bytes_ = nullptr;
    std::size_t len_ = 0;
};

// Cuts text into zero-terminated lines in place and points keys at them;
// the number of lines, 0 for a file with an empty line or a zero byte.
std::size_t split_lines(char *text, std::size_t len, const char **keys) noexcept
{
    if (std::memchr(text, '\0', len) != nullptr)
        return 0; // a key string cannot hold a zero byte
    std::size_t count = 0;
    for (std::size_t start = 0; start < len;) {
        char *line = text + start;
        char *lf = static_cast<char *>(std::memchr(line, '\n', len - start));
        std::size_t n = lf != nullptr ? static_cast<std::size_t>(lf - line) : len - start;
        start += n + 1;
        if (n > 0 && line[n - 1] == '\r')
            --n;
        if (n == 0)
            return 0;
        line[n] = '\0'; // the line feed, the carriage return, or the calloc'd byte past the end
        keys[count++] = line;
    }
    return count;
}

} // namespace

extern "C" int qxsso_keyring_from_file(qxsso_keyring **ring, const char *path, unsigned flags)
{
    if (ring == nullptr)
        return QXSSO_INVALID_ARGUMENT;
    *ring = nullptr;
    if (path == nullptr || (flags & ~QXSSO_ALLOW_SHARED_KEY_FILE) != 0)
        return QXSSO_INVALID_ARGUMENT;
    file_text file;
    if (!file.read(path, (flags & QXSSO_ALLOW_SHARED_KEY_FILE) != 0))
        return QXSSO_BAD_KEY_FILE;
    // At most one key string per two bytes of text.
    const std::size_t most = file.length() / 2 + 1;
    auto *keys = static_cast<const char **>(std::calloc(most, sizeof(const char *)));
    if (keys == nullptr)
        return QXSSO_NO_MEMORY;
    const std::size_t count = split_lines(file.bytes(), file.length(), keys);
    int status = QXSSO_BAD_KEY_FILE;
    if (count != 0) {
        status = qxsso_keyring_new(ring, keys, count);
        // A key string the ring refuses (a weak one) is the file's fault.
        if (status == QXSSO_INVALID_ARGUMENT)
            status = QXSSO_BAD_KEY_FILE;
    }
    std::free(keys);
    return status;
}
