// Key files read with qxsso_keyring_load: the reason of every refusal beside
// QXSSO_BAD_KEY_FILE, files that are not files (a FIFO is not waited for),
// and the owner check of servers and services, for root and for a user
// without privileges.
#include "cookie_support.h"
#include "files.h"

#include "qxsso.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

using qxtest::cookie_under;
using qxtest::get;

// Builds key files, folders, FIFOs and links under a scratch folder, loads them and compares
// status, reason, errno and line number with tables of expected answers. The rows about file
// contents and file kinds go through load. The owner tables first build a small tree with
// make_nodes, then load from it as root, or through load_as in a forked child that has given up
// root. Both ways end in expect_answer. Trees are made in list order, since a file needs its
// folder first, and the two owner tests skip themselves unless they run as root.
const std::string key_now = "the current cookie key s";
const std::string key_old = "last year's cookie key!!";

// Two user numbers other than root and other than each other. chown takes plain numbers, so no
// account has to exist for them.
constexpr uid_t nobody = 65534;
constexpr uid_t someone = 65533;

// What qxsso_keyring_load answered.
struct loaded {
    // The starting values are ones no table row expects, so a load that leaves its status or its
    // error unwritten fails the comparison instead of passing by luck.
    int status = -1;
    qxsso_key_file_error error{-1, -1, 99};
    std::size_t keys = 0;
    std::string first_value; // "M" when the first key reads a cookie made under key_now
};

// Loads one file and tries the ring out at once: a cookie made under key_now has to come back as
// "M". Every row that expects success therefore needs key_now as its first line. On a refusal the
// ring pointer, which starts out non-null, must have been set to null.
loaded load(const std::string &path, unsigned flags)
{
    loaded l;
    qxsso_keyring *ring = reinterpret_cast<qxsso_keyring *>(&l); // must be reset
    l.status = qxsso_keyring_load(&ring, path.c_str(), flags, &l.error);
    // Takes ownership before the checks. The raw pointer is still used below, so this owner has to
    // live until the function returns.
    const qxtest::ring_ptr owned(ring);
    if (l.status == QXSSO_OK) {
        l.keys = qxsso_keyring_size(ring);
        l.first_value = get(ring, cookie_under(key_now, {{"Sex", "M"}}).c_str(), "Sex").value;
    } else {
        EXPECT_EQ(ring, nullptr);
    }
    return l;
}

// A row that gives just status and reason expects no errno and no line, because those two default
// to 0. Line numbers count from 1, so 0 means that the refusal is not about one line.
struct expected {
    int status;
    int reason;
    int sys_errno = 0;
    std::size_t line = 0;
};

// Uses EXPECT throughout, so one wrong field does not hide the others. The number of keys is not
// compared here, as load_as does not carry it back; the first test compares it itself.
void expect_answer(const loaded &l, const expected &e)
{
    EXPECT_EQ(l.status, e.status);
    EXPECT_EQ(l.error.reason, e.reason) << qxsso_key_file_reason_text(l.error.reason);
    EXPECT_EQ(l.error.sys_errno, e.sys_errno) << std::strerror(l.error.sys_errno);
    EXPECT_EQ(l.error.line, e.line);
    if (e.status == QXSSO_OK) {
        EXPECT_EQ(l.first_value, "M");
    }
}

class KeyFileLoad : public qxtest::ScratchDir {};

TEST_F(KeyFileLoad, SaysWhyAFileIsRefused)
{
    // What the path names.
    enum kind {
        text,
        absent,
        under_a_file,
        folder,
        fifo,
        link_to_fifo,
        link_loop,
        device,
        link_to_text
    };
    // For a link row, bytes and mode belong to the file the link leads to. Refused rows leave keys
    // at 0, which is what load reports when there is no ring.
    struct Case {
        const char *what;
        kind k;
        std::string bytes;
        mode_t mode;
        unsigned flags;
        expected want;
        std::size_t keys = 0;
    };
    const std::string now = key_now, old = key_old;
    // One key line of 25 bytes: 24 characters and a line feed.
    const std::string line25 = std::string(24, 'k') + "\n";
    std::string largest;
    // Stops at 2621 lines, or 65525 bytes, since one more line would pass 65536.
    while (largest.size() + line25.size() <= 64 * 1024)
        largest += line25;
    // Swaps the first 25 bytes for key_now and its line feed. Both are 25 bytes long, so the size
    // stays 65525 and load can still read its cookie under the first key.
    largest = now + "\n" + largest.substr(now.size() + 1);
    // Adds the 11 bytes left up to 65536 as a short last key, which makes 2622 keys in a file of
    // exactly the largest size. The row for a file that is too large adds a single byte to this.
    largest += std::string(64 * 1024 - largest.size(), 'k'); // a last line without line feed
    const unsigned shared = QXSSO_ALLOW_SHARED_KEY_FILE;
    const Case cases[] = {
        {"two keys", text, now + "\n" + old + "\n", 0600, 0, {QXSSO_OK, 0}, 2},
        {"carriage returns", text, now + "\r\n" + old, 0400, 0, {QXSSO_OK, 0}, 2},
        {"the largest file", text, largest, 0600, 0, {QXSSO_OK, 0}, 2622},
        {"a link to a key file", link_to_text, now + "\n", 0600, 0, {QXSSO_OK, 0}, 1},
        {"an empty file", text, "", 0600, 0, {QXSSO_BAD_KEY_FILE, QXSSO_KEY_FILE_EMPTY}},
        {"only empty lines", text, "\n\r\n", 0600, 0, {QXSSO_BAD_KEY_FILE, QXSSO_KEY_FILE_EMPTY}},
        {"an empty second line",
         text,
         now + "\n\n" + old,
         0600,
         0,
         {QXSSO_BAD_KEY_FILE, QXSSO_KEY_FILE_EMPTY_LINE, 0, 2}},
        {"an empty first line",
         text,
         "\n" + now,
         0600,
         0,
         {QXSSO_BAD_KEY_FILE, QXSSO_KEY_FILE_EMPTY_LINE, 0, 1}},
        {"a carriage return alone on line 3",
         text,
         now + "\r\n" + old + "\r\n\r\n",
         0600,
         0,
         {QXSSO_BAD_KEY_FILE, QXSSO_KEY_FILE_EMPTY_LINE, 0, 3}},
        {"a zero byte on line 2",
         text,
         now + "\n" + old + std::string(1, '\0') + "\n",
         0600,
         0,
         {QXSSO_BAD_KEY_FILE, QXSSO_KEY_FILE_ZERO_BYTE, 0, 2}},
        {"a zero byte before an empty line",
         text,
         now + "\n" + std::string(1, '\0') + "\n\n",
         0600,
         0,
         {QXSSO_BAD_KEY_FILE, QXSSO_KEY_FILE_ZERO_BYTE, 0, 2}},
        {"a weak key string on line 3",
         text,
         now + "\n" + old + "\n" + std::string(8, '\x01'),
         0600,
         0,
         {QXSSO_BAD_KEY_FILE, QXSSO_KEY_FILE_WEAK_KEY, 0, 3}},
        {"a weak key string in even parity on line 2",
         text,
         now + "\n" + std::string(8, '\xff') + "abcdefgh12345678\n",
         0600,
         0,
         {QXSSO_BAD_KEY_FILE, QXSSO_KEY_FILE_WEAK_KEY, 0, 2}},
        {"a semi-weak third DES key on line 1",
         text,
         "first-k1second-k\xe0\xfe\xe0\xfe\xf1\xfe\xf1\xfe\n",
         0600,
         0,
         {QXSSO_BAD_KEY_FILE, QXSSO_KEY_FILE_WEAK_KEY, 0, 1}},
        {"one byte too large",
         text,
         largest + "k",
         0600,
         0,
         {QXSSO_BAD_KEY_FILE, QXSSO_KEY_FILE_TOO_LARGE}},
        {"group may read", text, now, 0640, 0, {QXSSO_BAD_KEY_FILE, QXSSO_KEY_FILE_SHARED}},
        {"others may write", text, now, 0602, 0, {QXSSO_BAD_KEY_FILE, QXSSO_KEY_FILE_SHARED}},
        {"shared, allowed", text, now, 0644, shared, {QXSSO_OK, 0}, 1},
        {"no such file", absent, "", 0, 0, {QXSSO_BAD_KEY_FILE, QXSSO_KEY_FILE_MISSING, ENOENT}},
        {"a file where a folder should be",
         under_a_file,
         now,
         0600,
         0,
         {QXSSO_BAD_KEY_FILE, QXSSO_KEY_FILE_MISSING, ENOTDIR}},
        {"a folder", folder, "", 0700, 0, {QXSSO_BAD_KEY_FILE, QXSSO_KEY_FILE_NOT_REGULAR}},
        {"a FIFO without a writer",
         fifo,
         "",
         0600,
         0,
         {QXSSO_BAD_KEY_FILE, QXSSO_KEY_FILE_NOT_REGULAR}},
        {"a link to a FIFO",
         link_to_fifo,
         "",
         0600,
         0,
         {QXSSO_BAD_KEY_FILE, QXSSO_KEY_FILE_NOT_REGULAR}},
        {"a device", device, "", 0, shared, {QXSSO_BAD_KEY_FILE, QXSSO_KEY_FILE_NOT_REGULAR}},
        {"a loop of links",
         link_loop,
         "",
         0,
         0,
         {QXSSO_BAD_KEY_FILE, QXSSO_KEY_FILE_UNREADABLE, ELOOP}},
        {"an unknown flag", text, now, 0600, 4, {QXSSO_INVALID_ARGUMENT, 0}},
    };
    // Should an open wait for a FIFO's writer, the test ends here.
    alarm(60);
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh name for each row, so that a FIFO or link left by an earlier row is not in the
        // way.
        std::string p = path("f" + std::to_string(n++));
        switch (c.k) {
        case text:
            qxtest::write_file(p, c.bytes);
            // chmod sets the exact mode, which a mode given at creation would not, as the umask is
            // taken off it. The FIFO and folder rows use modes without group or other bits, so a
            // usual umask leaves them alone.
            ASSERT_EQ(chmod(p.c_str(), c.mode), 0);
            break;
        case absent: break;
        case under_a_file:
            qxtest::write_file(p, c.bytes);
            // The path now runs through a regular file, so opening it fails with ENOTDIR. The row
            // expects the same reason as for a name that does not exist, with the errno telling
            // them apart.
            p += "/keys";
            break;
        case folder: ASSERT_EQ(mkdir(p.c_str(), c.mode), 0); break;
        case fifo: ASSERT_EQ(mkfifo(p.c_str(), c.mode), 0); break;
        case link_to_fifo:
            ASSERT_EQ(mkfifo((p + ".fifo").c_str(), c.mode), 0);
            ASSERT_EQ(symlink((p + ".fifo").c_str(), p.c_str()), 0);
            break;
        case link_loop:
            // The two links point at each other. A link may be made before its target exists, so
            // the order does not matter, and following them ends in ELOOP.
            ASSERT_EQ(symlink((p + ".b").c_str(), p.c_str()), 0);
            ASSERT_EQ(symlink(p.c_str(), (p + ".b").c_str()), 0);
            break;
        // Used as it is, without chmod. The row allows shared files, so the refusal has to come
        // from the kind of file and not from its mode.
        case device: p = "/dev/null"; break;
        case link_to_text:
            qxtest::write_file(p + ".target", c.bytes);
            // The mode goes on the target, since the mode check is about the file that is read,
            // not about the link.
            ASSERT_EQ(chmod((p + ".target").c_str(), c.mode), 0);
            ASSERT_EQ(symlink((p + ".target").c_str(), p.c_str()), 0);
            break;
        }
        const loaded l = load(p, c.flags);
        expect_answer(l, c.want);
        EXPECT_EQ(l.keys, c.keys);
        // The older call answers the same, without the reason.
        if ((c.flags & ~shared) == 0) {
            // The row with an unknown flag does not get here. After a refusal the ring is null,
            // which qxsso_keyring_free accepts.
            qxsso_keyring *ring = nullptr;
            EXPECT_EQ(qxsso_keyring_from_file(&ring, p.c_str(), c.flags), c.want.status);
            qxsso_keyring_free(ring);
        }
    }
    // Takes the alarm back, otherwise its signal would end the process during some later, slower
    // test.
    alarm(0);
}

TEST_F(KeyFileLoad, ArgumentsAndTheOptionalError)
{
    const std::string p = path("keys");
    qxtest::write_file(p, key_now + "\n");
    ASSERT_EQ(chmod(p.c_str(), 0600), 0);
    qxsso_keyring *ring = nullptr;
    ASSERT_EQ(qxsso_keyring_load(&ring, p.c_str(), 0, nullptr), QXSSO_OK);
    EXPECT_EQ(qxsso_keyring_size(ring), 1u);
    qxsso_keyring_free(ring);
    // ring still holds the pointer just freed, so finding null afterwards shows that the failed
    // load reset it.
    EXPECT_EQ(qxsso_keyring_load(&ring, path("absent").c_str(), 0, nullptr), QXSSO_BAD_KEY_FILE);
    EXPECT_EQ(ring, nullptr);

    // Starts at 7 to show that the error is written even when the arguments are refused. The
    // reason is then QXSSO_KEY_FILE_OK, because nothing was wrong with a file.
    qxsso_key_file_error error{7, 7, 7};
    EXPECT_EQ(qxsso_keyring_load(nullptr, p.c_str(), 0, &error), QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(error.reason, QXSSO_KEY_FILE_OK);
    EXPECT_EQ(qxsso_keyring_load(&ring, nullptr, 0, &error), QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(ring, nullptr);
    // The owner check is asked for through qxsso_keyring_load alone.
    EXPECT_EQ(qxsso_keyring_from_file(&ring, p.c_str(), QXSSO_KEY_FILE_CHECK_OWNER),
              QXSSO_INVALID_ARGUMENT);
    EXPECT_EQ(ring, nullptr);
}

// ---- the owner check ------------------------------------------------------

// One thing to make under the scratch folder, in order: a folder, a key file
// (holding key_now) or a symbolic link (to target), with its owner and mode.
struct node {
    enum { folder, file, link } kind;
    // Counted from the scratch folder. A folder has to stand in the list before the things inside
    // it.
    const char *path;
    // Also used as the group number. Links ignore both owner and mode.
    uid_t owner = 0;
    mode_t mode = 0700;
    const char *target = nullptr; // relative to the link, or from the scratch folder with '@'
};

// One tree and one load from it. load_path is counted from the scratch folder and may name a link.
struct layout_case {
    const char *what;
    std::vector<node> nodes;
    const char *load_path;
    unsigned flags;
    expected want;
};

// Returns void because the ASSERT macros can leave only a void function.
void make_nodes(const qxtest::ScratchFolder &root, const std::vector<node> &nodes)
{
    for (const node &n : nodes) {
        const std::string p = root / n.path;
        switch (n.kind) {
        // The folder starts private and gets its real mode from chmod below, where neither the
        // umask nor the sticky bit of a mode such as 01777 is a concern.
        case node::folder: ASSERT_EQ(mkdir(p.c_str(), 0700), 0) << p; break;
        case node::file: qxtest::write_file(p, key_now + "\n"); break;
        case node::link: {
            // "@open/k" becomes the scratch folder's path followed by open/k. "../safe/k" is
            // stored as written and is resolved from the folder that holds the link.
            const std::string target = n.target[0] == '@' ? root / (n.target + 1) : n.target;
            ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0) << p;
            // Links must skip the two calls below. chown and chmod follow a link, so a link node's
            // mode of 0 would land on the key file it points to.
            continue;
        }
        }
        ASSERT_EQ(chown(p.c_str(), n.owner, n.owner), 0) << p;
        ASSERT_EQ(chmod(p.c_str(), n.mode), 0) << p;
    }
}

constexpr unsigned check = QXSSO_KEY_FILE_CHECK_OWNER;

TEST(KeyFileOwner, ARootServerReadsOnlyRootsFilesUnderFoldersNoOtherUserMayWrite)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving files to other users needs root";
    using N = node;
    const expected ok{QXSSO_OK, 0};
    const expected wrong_owner{QXSSO_BAD_KEY_FILE, QXSSO_KEY_FILE_WRONG_OWNER};
    const expected unsafe{QXSSO_BAD_KEY_FILE, QXSSO_KEY_FILE_UNSAFE_FOLDER};
    // The rows fix these rules for root. The file and the folders above it must be root's, and a
    // folder that group or others may write is refused unless it is root's and sticky. The folders
    // of the file finally reached count, not those of a link on the way: open/k in another user's
    // folder is accepted because it leads to safe/k. The owner check does not replace the mode
    // check, as the 0640 rows show.
    const layout_case cases[] = {
        {"root's file in root's folder",
         {{N::folder, "d"}, {N::file, "d/k", 0, 0600}},
         "d/k",
         check,
         ok},
        {"root's folder others may read",
         {{N::folder, "d", 0, 0755}, {N::file, "d/k", 0, 0400}},
         "d/k",
         check,
         ok},
        {"root's sticky folder anyone may write",
         {{N::folder, "d", 0, 01777}, {N::file, "d/k", 0, 0600}},
         "d/k",
         check,
         ok},
        {"another user's file",
         {{N::folder, "d"}, {N::file, "d/k", nobody, 0600}},
         "d/k",
         check,
         wrong_owner},
        {"another user's folder",
         {{N::folder, "d", nobody}, {N::file, "d/k", 0, 0600}},
         "d/k",
         check,
         unsafe},
        {"another user's sticky folder",
         {{N::folder, "d", nobody, 01777}, {N::file, "d/k", 0, 0600}},
         "d/k",
         check,
         unsafe},
        {"a folder its group may write",
         {{N::folder, "d", 0, 0770}, {N::file, "d/k", 0, 0600}},
         "d/k",
         check,
         unsafe},
        {"a folder others may write",
         {{N::folder, "d", 0, 0703}, {N::file, "d/k", 0, 0600}},
         "d/k",
         check,
         unsafe},
        {"a folder two levels up others may write",
         {{N::folder, "d", 0, 0777}, {N::folder, "d/e"}, {N::file, "d/e/k", 0, 0600}},
         "d/e/k",
         check,
         unsafe},
        {"a link in an unsafe folder to a safe file",
         {{N::folder, "safe"},
          {N::file, "safe/k", 0, 0600},
          {N::folder, "open", nobody, 0777},
          {N::link, "open/k", 0, 0, "../safe/k"}},
         "open/k",
         check,
         ok},
        {"links to links, as mounted secrets are",
         {{N::folder, "secret"},
          {N::folder, "secret/..2026"},
          {N::file, "secret/..2026/k", 0, 0400},
          {N::link, "secret/..data", 0, 0, "..2026"},
          {N::link, "secret/k", 0, 0, "..data/k"}},
         "secret/k",
         check,
         ok},
        {"a safe link to a file in an unsafe folder",
         {{N::folder, "open", someone, 0755},
          {N::file, "open/k", 0, 0600},
          {N::folder, "safe"},
          {N::link, "safe/k", 0, 0, "@open/k"}},
         "safe/k",
         check,
         unsafe},
        {"a shared file, checked",
         {{N::folder, "d"}, {N::file, "d/k", 0, 0640}},
         "d/k",
         check,
         {QXSSO_BAD_KEY_FILE, QXSSO_KEY_FILE_SHARED}},
        {"a shared file, checked and allowed",
         {{N::folder, "d"}, {N::file, "d/k", 0, 0640}},
         "d/k",
         check | QXSSO_ALLOW_SHARED_KEY_FILE,
         ok},
        // Without the flag, the owner alone may read it, whoever that is.
        {"another user's file in their folder, unchecked",
         {{N::folder, "d", nobody, 0777}, {N::file, "d/k", nobody, 0600}},
         "d/k",
         0,
         ok},
    };
    for (const layout_case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each row, so the rows can use the same names again.
        const qxtest::ScratchFolder root;
        make_nodes(root, c.nodes);
        expect_answer(load(root / c.load_path, c.flags), c.want);
    }
}

// Loads path in a child process whose effective user is uid.
loaded load_as(uid_t uid, const std::string &path, unsigned flags)
{
    // Carries the answer back from the child. Forking keeps the change of user out of the test
    // process, which still needs root to make the next tree.
    int fds[2];
    loaded l;
    if (pipe(fds) != 0)
        return l;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        loaded child;
        // If this fails, the status stays -1, which no row expects. The group is not changed, so a
        // file that root's group may read would stay readable to the child.
        if (seteuid(uid) == 0) {
            qxsso_keyring *ring = nullptr;
            child.status = qxsso_keyring_load(&ring, path.c_str(), flags, &child.error);
            child.keys = qxsso_keyring_size(ring);
            qxsso_keyring_free(ring);
        }
        // Plain numbers, as the strings in loaded live in the child's own memory and cannot be
        // sent as they are.
        const int answer[4] = {child.status, child.error.reason, child.error.sys_errno,
                               static_cast<int>(child.error.line)};
        // _exit skips exit handlers and the flushing of stdio buffers, which are copies of the
        // parent's, so test output is not printed twice.
        _exit(write(fds[1], answer, sizeof answer) == sizeof answer ? 0 : 1);
    }
    // The parent has to close its writing end too. Otherwise the read below would wait for ever if
    // the child died without writing.
    close(fds[1]);
    int answer[4] = {-1, -1, -1, -1};
    const bool read_all = read(fds[0], answer, sizeof answer) == sizeof answer;
    close(fds[0]);
    int wstatus = 0;
    EXPECT_EQ(waitpid(pid, &wstatus, 0), pid);
    EXPECT_TRUE(read_all && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    l.status = answer[0];
    l.error = {answer[1], answer[2], static_cast<std::size_t>(answer[3])};
    // The child reads no cookie, so this is filled in from the status to suit expect_answer. What
    // these rows test is the status and the error.
    l.first_value = l.status == QXSSO_OK ? "M" : "";
    return l;
}

TEST(KeyFileOwner, AServiceUserReadsOnlyItsOwnFiles)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving files to other users needs root";
    using N = node;
    const expected ok{QXSSO_OK, 0};
    // For a service user the file must be its own; even a readable file of root's is refused. Its
    // folder may be root's or its own. Its own sticky folder with mode 01777 is refused, unlike
    // root's in the test above. The last row asks for no owner check, so its refusal comes from
    // the system, with EACCES.
    const layout_case cases[] = {
        {"its own file in root's folder",
         {{N::folder, "d", 0, 0755}, {N::file, "d/k", nobody, 0600}},
         "d/k",
         check,
         ok},
        {"its own file in its own folder",
         {{N::folder, "d", nobody, 0700}, {N::file, "d/k", nobody, 0400}},
         "d/k",
         check,
         ok},
        {"root's file it may read",
         {{N::folder, "d", 0, 0755}, {N::file, "d/k", 0, 0644}},
         "d/k",
         check | QXSSO_ALLOW_SHARED_KEY_FILE,
         {QXSSO_BAD_KEY_FILE, QXSSO_KEY_FILE_WRONG_OWNER}},
        {"its own sticky folder anyone may write",
         {{N::folder, "d", nobody, 01777}, {N::file, "d/k", nobody, 0600}},
         "d/k",
         check,
         {QXSSO_BAD_KEY_FILE, QXSSO_KEY_FILE_UNSAFE_FOLDER}},
        {"its own file in another user's folder",
         {{N::folder, "d", someone, 0755}, {N::file, "d/k", nobody, 0600}},
         "d/k",
         check,
         {QXSSO_BAD_KEY_FILE, QXSSO_KEY_FILE_UNSAFE_FOLDER}},
        {"root's private file",
         {{N::folder, "d", 0, 0755}, {N::file, "d/k", 0, 0600}},
         "d/k",
         0,
         {QXSSO_BAD_KEY_FILE, QXSSO_KEY_FILE_UNREADABLE, EACCES}},
    };
    for (const layout_case &c : cases) {
        SCOPED_TRACE(c.what);
        const qxtest::ScratchFolder root(true);
        make_nodes(root, c.nodes);
        expect_answer(load_as(nobody, root / c.load_path, c.flags), c.want);
    }
}

} // namespace
