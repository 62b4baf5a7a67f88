// qxsso key new [FILE]: a fresh key string from the system's random source,
// written to a new private file or to standard output, never on a command line.
#include "tool.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace qxsso_cli {

namespace {

// One character of each pair that differs only in the lowest bit, which DES
// ignores: letters without I and O, even digits, and punctuation that needs no
// quoting in a shell or a configuration file.
constexpr std::string_view alphabet = "ABDFHJLNPRTVXZabdfhjlnprtvxz02468%+-.:=_~";

constexpr bool one_of_each_pair(std::string_view a)
{
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = i + 1; j < a.size(); ++j)
            if ((a[i] | 1) == (a[j] | 1))
                return false;
    return true;
}
static_assert(one_of_each_pair(alphabet), "two characters would give the same DES key bits");

// The key bytes are the first 24 characters: more would add nothing.
constexpr std::size_t key_length = 24;

// Fills p with n bytes from getrandom; false after saying why.
bool random_bytes(unsigned char *p, std::size_t n)
{
    while (n > 0) {
        ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            complain("the system's random source", errno_text(errno));
            return false;
        }
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// Whether the library counts the key string strong enough to sign with.
bool strong(const char *key)
{
    qxsso_keyring *ring = nullptr;
    if (qxsso_keyring_new(&ring, &key, 1) != QXSSO_OK)
        return false;
    const bool ok = qxsso_keyring_key_strength(ring, 0) == QXSSO_KEY_STRONG;
    qxsso_keyring_free(ring);
    return ok;
}

// A key string of key_length characters drawn without bias from the
// alphabet, terminated, whose three DES keys all differ; false after saying why.
bool new_key(std::array<char, key_length + 1> &key)
{
    // Bytes at or past the last whole multiple of the alphabet's size are
    // drawn again, so every character is equally likely.
    constexpr unsigned limit = 256 - 256 % alphabet.size();
    std::array<unsigned char, 64> pool{};
    const struct wipe_pool {
        std::array<unsigned char, 64> &p;
        ~wipe_pool() { wipe(p.data(), p.size()); }
    } guard{pool};
    for (int draw = 0; draw < 100; ++draw) {
        std::size_t filled = 0;
        while (filled < key_length) {
            if (!random_bytes(pool.data(), pool.size()))
                return false;
            for (unsigned char b : pool)
                if (b < limit && filled < key_length)
                    key[filled++] = alphabet[b % alphabet.size()];
        }
        key[key_length] = '\0';
        // Three equal or two equal DES keys: about one draw in 2^40.
        if (strong(key.data()))
            return true;
    }
    complain("no strong key string in 100 draws: the library refuses them");
    return false;
}

bool write_all(int fd, const char *p, std::size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

int run_new(const std::string &path)
{
    std::array<char, key_length + 1> line{};
    const struct wipe_line {
        std::array<char, key_length + 1> &l;
        ~wipe_line() { wipe(l.data(), l.size()); }
    } guard{line};
    std::array<char, key_length + 1> key{};
    const bool made = new_key(key);
    std::copy(key.begin(), key.begin() + key_length, line.begin());
    wipe(key.data(), key.size());
    if (!made)
        return exit_no;
    line[key_length] = '\n';

    if (path.empty() || path == "-") {
        if (!write_all(STDOUT_FILENO, line.data(), line.size())) {
            complain("-", errno_text(errno));
            return exit_no;
        }
        return exit_ok;
    }
    // A new file only: never an existing one, nor through a link someone left.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        complain(path, errno_text(errno));
        return exit_no;
    }
    // 0600 whatever the umask, as a key file must be.
    bool ok = fchmod(fd, 0600) == 0 && write_all(fd, line.data(), line.size()) && fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(path.c_str());
        complain(path, errno_text(error));
        return exit_no;
    }
    return exit_ok;
}

} // namespace

void add_key_commands(CLI::App &tool, std::vector<command> &commands)
{
    CLI::App *key = tool.add_subcommand("key", "Make key strings");
    key->require_subcommand(1);
    auto path = std::make_shared<std::string>();
    CLI::App *make = key->add_subcommand(
        "new", "Make a fresh key string: 24 characters from the system's random source, each "
               "one of 41 that DES tells apart (letters but I and O, even digits, %+-.:=_~), "
               "about 128 bits in all, three different DES keys");
    make->add_option("FILE", *path,
                     "A new file to write it to, mode 0600; never an existing one (default or "
                     "-: standard output)");
    commands.push_back({make, [path] { return run_new(*path); }});
}

} // namespace qxsso_cli
