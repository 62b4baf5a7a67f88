// Key files: one key string a line, the current key first.  A line ends with
// a line feed (one carriage return before it is dropped); the last may lack
// it.  An empty line, or no key string at all, makes the file bad; nothing
// else is special.  The text is read without stdio, whose buffer could not
// be wiped, and wiped as soon as the ring is made.
//
// Every check is made on the descriptor that is read, never on the name
// again: what is checked is what is read.
#include "qxsso.h"

#include "keyring/keyring.h"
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

constexpr unsigned known_flags = QXSSO_ALLOW_SHARED_KEY_FILE | QXSSO_KEY_FILE_CHECK_OWNER;

#ifdef O_PATH
// Folders are only walked through, never listed.
constexpr int folder_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

class descriptor {
public:
    explicit descriptor(int fd) noexcept : fd_(fd) {}
    ~descriptor()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    descriptor(const descriptor &) = delete;
    descriptor &operator=(const descriptor &) = delete;
    void reset(int fd) noexcept
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

// Says why the file is refused; the status to return.
int refuse(qxsso_key_file_error &error, int reason, int sys_errno = 0, std::size_t line = 0,
           int status = QXSSO_BAD_KEY_FILE) noexcept
{
    error.reason = reason;
    error.sys_errno = sys_errno;
    error.line = line;
    return status;
}

// A folder that no user but the reader and root can change: theirs, and
// writable by its owner alone, or root's and sticky (as /tmp is), where
// nobody else may rename or remove the reader's file.
bool safe_folder(const struct stat &st, uid_t reader) noexcept
{
    if (st.st_uid != reader && st.st_uid != 0)
        return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return true;
    return st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0;
}

// Walks from "/" to the file that path names after its symbolic links,
// one folder descriptor at a time, checking each folder on the way; the
// walk must end at the file already open (file), or something changed
// while it was read.
int check_folders(const char *path, const struct stat &file, uid_t reader,
                  qxsso_key_file_error &error) noexcept
{
    char *real = realpath(path, nullptr);
    if (real == nullptr)
        return errno == ENOMEM ? refuse(error, QXSSO_KEY_FILE_NO_MEMORY, 0, 0, QXSSO_NO_MEMORY)
                               : refuse(error, QXSSO_KEY_FILE_UNREADABLE, errno);
    int status = QXSSO_OK;
    descriptor folder(open("/", folder_flags));
    char *name = real + 1; // a real path is absolute, without ".", ".." or links
    for (;;) {
        struct stat st;
        if (folder.get() < 0 || fstat(folder.get(), &st) != 0) {
            status = refuse(error, QXSSO_KEY_FILE_UNREADABLE, errno);
            break;
        }
        if (!safe_folder(st, reader)) {
            status = refuse(error, QXSSO_KEY_FILE_UNSAFE_FOLDER);
            break;
        }
        char *slash = std::strchr(name, '/');
        if (slash == nullptr) {
            // The last name: the file itself.
            if (fstatat(folder.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                status = refuse(error, QXSSO_KEY_FILE_UNREADABLE, errno);
            else if (st.st_dev != file.st_dev || st.st_ino != file.st_ino)
                status = refuse(error, QXSSO_KEY_FILE_UNREADABLE);
            break;
        }
        *slash = '\0';
        const int next = openat(folder.get(), name, folder_flags);
        if (next < 0) {
            status = refuse(error, QXSSO_KEY_FILE_UNREADABLE, errno);
            break;
        }
        folder.reset(next);
        name = slash + 1;
    }
    std::free(real);
    return status;
}

class file_text {
public:
    ~file_text()
    {
        if (bytes_ != nullptr) {
            wipe(bytes_, max_file + 1);
            std::free(bytes_);
        }
    }

    // Opens, checks and reads the whole file.  Opening does not wait, so a
    // FIFO is refused instead of waiting for a writer.
    int read(const char *path, unsigned flags, qxsso_key_file_error &error) noexcept
    {
        fd_.reset(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (fd_.get() < 0)
            return refuse(error,
                          errno == ENOENT || errno == ENOTDIR ? QXSSO_KEY_FILE_MISSING
                                                              : QXSSO_KEY_FILE_UNREADABLE,
                          errno);
        struct stat st;
        if (fstat(fd_.get(), &st) != 0)
            return refuse(error, QXSSO_KEY_FILE_UNREADABLE, errno);
        if (!S_ISREG(st.st_mode))
            return refuse(error, QXSSO_KEY_FILE_NOT_REGULAR);
        // The reads of a regular file may then wait as usual (under a
        // mandatory lock they would fail with EAGAIN otherwise).
        const int status_flags = fcntl(fd_.get(), F_GETFL);
        if (status_flags < 0 || fcntl(fd_.get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0)
            return refuse(error, QXSSO_KEY_FILE_UNREADABLE, errno);
        const bool check_owner = (flags & QXSSO_KEY_FILE_CHECK_OWNER) != 0;
        const uid_t reader = geteuid();
        if (check_owner && st.st_uid != reader)
            return refuse(error, QXSSO_KEY_FILE_WRONG_OWNER);
        if ((flags & QXSSO_ALLOW_SHARED_KEY_FILE) == 0 && (st.st_mode & 077) != 0)
            return refuse(error, QXSSO_KEY_FILE_SHARED);
        if (check_owner) {
            if (const int status = check_folders(path, st, reader, error); status != QXSSO_OK)
                return status;
        }
        if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > max_file)
            return refuse(error, QXSSO_KEY_FILE_TOO_LARGE);

        bytes_ = static_cast<char *>(std::calloc(max_file + 1, 1));
        if (bytes_ == nullptr)
            return refuse(error, QXSSO_KEY_FILE_NO_MEMORY, 0, 0, QXSSO_NO_MEMORY);
        for (;;) {
            const ssize_t n = ::read(fd_.get(), bytes_ + len_, max_file + 1 - len_);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return refuse(error, QXSSO_KEY_FILE_UNREADABLE, errno);
            if (n == 0)
                break;
            len_ += static_cast<std::size_t>(n);
            if (len_ > max_file)
                return refuse(error, QXSSO_KEY_FILE_TOO_LARGE); // it grew while read
        }
        return QXSSO_OK;
    }

    char *bytes() const noexcept { return bytes_; }
    std::size_t length() const noexcept { return len_; }

private:
    descriptor fd_{-1};
    char *bytes_ = nullptr;
    std::size_t len_ = 0;
};

// Cuts text into zero-terminated lines in place and points keys at them
// (*count of them); a refusal for the first line that is empty or holds a
// zero byte, or for a file without any key string.
int split_lines(char *text, std::size_t len, const char **keys, std::size_t *count,
                qxsso_key_file_error &error) noexcept
{
    *count = 0;
    std::size_t bad_line = 0;
    int bad_reason = QXSSO_KEY_FILE_OK;
    bool any_key = false;
    std::size_t number = 0;
    for (std::size_t start = 0; start < len;) {
        ++number;
        char *line = text + start;
        char *lf = static_cast<char *>(std::memchr(line, '\n', len - start));
        std::size_t n = lf != nullptr ? static_cast<std::size_t>(lf - line) : len - start;
        start += n + 1;
        if (n > 0 && line[n - 1] == '\r')
            --n;
        if (n != 0)
            any_key = true;
        if (bad_reason != QXSSO_KEY_FILE_OK)
            continue;
        if (n == 0) {
            bad_reason = QXSSO_KEY_FILE_EMPTY_LINE;
            bad_line = number;
        } else if (std::memchr(line, '\0', n) != nullptr) {
            // A key string cannot hold a zero byte.
            bad_reason = QXSSO_KEY_FILE_ZERO_BYTE;
            bad_line = number;
        } else {
            line[n] = '\0'; // the line feed, the carriage return, or the calloc'd byte past the end
            keys[(*count)++] = line;
        }
    }
    if (!any_key)
        return refuse(error, QXSSO_KEY_FILE_EMPTY);
    if (bad_reason != QXSSO_KEY_FILE_OK)
        return refuse(error, bad_reason, 0, bad_line);
    return QXSSO_OK;
}

int load(qxsso_keyring **ring, const char *path, unsigned flags,
         qxsso_key_file_error &error) noexcept
{
    file_text file;
    if (const int status = file.read(path, flags, error); status != QXSSO_OK)
        return status;
    // At most one key string per two bytes of text.
    const std::size_t most = file.length() / 2 + 1;
    auto *keys = static_cast<const char **>(std::calloc(most, sizeof(const char *)));
    if (keys == nullptr)
        return refuse(error, QXSSO_KEY_FILE_NO_MEMORY, 0, 0, QXSSO_NO_MEMORY);
    std::size_t count = 0;
    int status = split_lines(file.bytes(), file.length(), keys, &count, error);
    if (status == QXSSO_OK) {
        std::size_t weak = count;
        status = qxsso::detail::new_keyring(ring, keys, count, &weak);
        // A key string the ring refuses (a weak one) is the file's fault.
        if (status == QXSSO_INVALID_ARGUMENT)
            status = refuse(error, QXSSO_KEY_FILE_WEAK_KEY, 0, weak + 1);
        else if (status == QXSSO_NO_MEMORY)
            refuse(error, QXSSO_KEY_FILE_NO_MEMORY, 0, 0, QXSSO_NO_MEMORY);
    }
    std::free(keys);
    return status;
}

} // namespace

extern "C" int qxsso_keyring_load(qxsso_keyring **ring, const char *path, unsigned flags,
                                  qxsso_key_file_error *error)
{
    qxsso_key_file_error ignored;
    qxsso_key_file_error &e = error != nullptr ? *error : ignored;
    e = qxsso_key_file_error{QXSSO_KEY_FILE_OK, 0, 0};
    if (ring == nullptr)
        return QXSSO_INVALID_ARGUMENT;
    *ring = nullptr;
    if (path == nullptr || (flags & ~known_flags) != 0)
        return QXSSO_INVALID_ARGUMENT;
    return load(ring, path, flags, e);
}

extern "C" int qxsso_keyring_from_file(qxsso_keyring **ring, const char *path, unsigned flags)
{
    // The owner check came later: it is asked for through qxsso_keyring_load.
    if (ring != nullptr && (flags & ~QXSSO_ALLOW_SHARED_KEY_FILE) != 0) {
        *ring = nullptr;
        return QXSSO_INVALID_ARGUMENT;
    }
    return qxsso_keyring_load(ring, path, flags, nullptr);
}
