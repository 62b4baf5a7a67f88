// File services when the file system works against them: a full disk, an
// input nobody may read, an output folder that is gone, directories where
// files belong.  Each gives its result code and loses nothing that existed
// before: the input's bytes and any file the call had no business changing.
#include "des.h"
#include "files.h"
#include "main.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qxtest::read_file;
using qxtest::write_file;

constexpr char kKey[] = "fault test key string!!!";
constexpr uid_t kNobody = 65534; // uid and gid of nobody / nogroup

std::string pattern(std::size_t n)
{
    std::string s(n, '\0');
    std::uint32_t x = 0x9E3779B9u;
    for (auto &c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// What a fault scene hands to the call, and what it must leave as it was.
struct Scene {
    fs::path in;
    fs::path out;
    std::vector<fs::path> kept;   // files whose bytes must survive
    std::vector<fs::path> absent; // paths that must not exist afterwards
    bool unprivileged = false;    // run the call as a user that permissions bind
};

struct Fault {
    const char *name;
    std::size_t input_size;
    std::function<void(const fs::path &dir, Scene &scene)> setup;
    std::vector<std::uint32_t> codes; // the code, or the codes either of which is sound
};

struct Operation {
    const char *name;
    std::function<std::uint32_t(const char *in, const char *out)> call;
};

const Operation kOperations[] = {
    {"EncryptCbcPkcs",
     [](const char *in, const char *out) {
         return TripleDESFile(0, MODE_CBC, PAD_PKCS, kKey, in, out);
     }},
    // OFB so that arbitrary input decrypts without an engine error of its own.
    {"DecryptOfb",
     [](const char *in, const char *out) {
         return TripleDESFile(1, MODE_OFB, PAD_NONE, kKey, in, out);
     }},
    {"Digest", [](const char *in, const char *out) { return SHA1File(in, out); }},
};

void write_input(const fs::path &dir, Scene &s, std::size_t size)
{
    s.in = dir / "input.bin";
    write_file(s.in, pattern(size));
    s.kept.push_back(s.in);
}

const Fault kFaults[] = {
    // The write that fails may be the last flush, at close: small and large inputs.
    {"DiskFullSmall",
     100,
     [](const fs::path &, Scene &s) { s.out = "/dev/full"; },
     {CTR_FILE_IO_ERROR}},
    {"DiskFullLarge",
     (1u << 20) + 3,
     [](const fs::path &, Scene &s) { s.out = "/dev/full"; },
     {CTR_FILE_IO_ERROR}},
    // The input fails to open before the output is touched: an existing
    // output file keeps its bytes.
    {"UnreadableInput",
     5000,
     [](const fs::path &dir, Scene &s) {
         fs::permissions(s.in, fs::perms::none);
         s.out = dir / "existing-output.bin";
         write_file(s.out, "bytes from before");
         s.kept.push_back(s.out);
         s.unprivileged = true;
     },
     {CTR_FILE_OPEN_ERROR}},
    {"OutputFolderRemoved",
     5000,
     [](const fs::path &dir, Scene &s) {
         fs::create_directory(dir / "gone");
         s.out = dir / "gone" / "output.bin";
         fs::remove(dir / "gone");
         s.absent.push_back(dir / "gone");
     },
     {CTR_FILE_OPEN_ERROR}},
    // The folder is moved away with an earlier output in it: the call must
    // not find its way to that file.
    {"OutputFolderMovedAway",
     5000,
     [](const fs::path &dir, Scene &s) {
         fs::create_directory(dir / "out");
         write_file(dir / "out" / "output.bin", "an earlier output");
         fs::rename(dir / "out", dir / "moved");
         s.out = dir / "out" / "output.bin";
         s.kept.push_back(dir / "moved" / "output.bin");
         s.absent.push_back(dir / "out");
     },
     {CTR_FILE_OPEN_ERROR}},
    // A directory opens for reading on Linux and the read fails (EISDIR): a
    // read error, or refused at open; both are sound.
    {"InputIsDirectory",
     0,
     [](const fs::path &dir, Scene &s) {
         s.in = dir / "input-dir";
         fs::create_directory(s.in);
         write_file(s.in / "inside.bin", "inside the input folder");
         s.kept.push_back(s.in / "inside.bin");
         s.out = dir / "output.bin";
     },
     {CTR_FILE_IO_ERROR, CTR_FILE_OPEN_ERROR}},
    // Nothing can be read from it, so an earlier output must not be emptied
    // for it either.
    {"InputIsDirectoryOutputExists",
     0,
     [](const fs::path &dir, Scene &s) {
         s.in = dir / "input-dir";
         fs::create_directory(s.in);
         s.out = dir / "existing-output.bin";
         write_file(s.out, "bytes from before");
         s.kept.push_back(s.out);
     },
     {CTR_FILE_IO_ERROR, CTR_FILE_OPEN_ERROR}},
    {"OutputIsDirectory",
     5000,
     [](const fs::path &dir, Scene &s) {
         s.out = dir / "output-dir";
         fs::create_directory(s.out);
         write_file(s.out / "inside.bin", "inside the output folder");
         s.kept.push_back(s.out / "inside.bin");
     },
     {CTR_FILE_OPEN_ERROR}},
};

// Runs the call in a child that has dropped to nobody, so that file
// permissions bind even when the tests run as root.  The code comes back
// through a pipe; nullopt when the child could not drop its privileges.
std::optional<std::uint32_t> call_as_nobody(const Operation &op, const Scene &s)
{
    int fds[2];
    if (pipe(fds) != 0)
        return std::nullopt;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::uint32_t code = 0xFFFFFFFFu;
        if (setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0)
            code = op.call(s.in.c_str(), s.out.c_str());
        ssize_t w = write(fds[1], &code, sizeof code);
        _exit(w == sizeof code ? 0 : 1);
    }
    close(fds[1]);
    std::uint32_t code = 0xFFFFFFFFu;
    ssize_t r = read(fds[0], &code, sizeof code);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (r != sizeof code || code == 0xFFFFFFFFu)
        return std::nullopt;
    return code;
}

// Test names and failure messages show the rows by name.
void PrintTo(const Fault &f, std::ostream *os) { *os << f.name; }
void PrintTo(const Operation &op, std::ostream *os) { *os << op.name; }

using FaultCase = std::tuple<Fault, Operation>;

class FileFault : public testing::TestWithParam<FaultCase> {};

TEST_P(FileFault, GivesItsCodeAndLosesNothing)
{
    const auto &[fault, op] = GetParam();
    const qxtest::ScratchFolder dir(true); // a child without privileges enters it
    Scene scene;
    write_input(dir.path(), scene, fault.input_size);
    fault.setup(dir.path(), scene);

    std::map<fs::path, std::string> before;
    for (const auto &p : scene.kept)
        before[p] = read_file(p);

    std::uint32_t code;
    if (scene.unprivileged && geteuid() == 0) {
        auto child = call_as_nobody(op, scene);
        if (!child)
            GTEST_SKIP() << "cannot drop to uid " << kNobody << " here";
        code = *child;
    } else {
        code = op.call(scene.in.c_str(), scene.out.c_str());
    }

    EXPECT_NE(std::find(fault.codes.begin(), fault.codes.end(), code), fault.codes.end())
        << "result 0x" << std::hex << code;
    for (const auto &[p, bytes] : before)
        EXPECT_EQ(read_file(p), bytes) << p << " changed";
    for (const auto &p : scene.absent)
        EXPECT_FALSE(fs::exists(p)) << p << " was created";
}

INSTANTIATE_TEST_SUITE_P(Faults, FileFault,
                         testing::Combine(testing::ValuesIn(kFaults),
                                          testing::ValuesIn(kOperations)),
                         [](const testing::TestParamInfo<FaultCase> &param_info) {
                             return std::string(std::get<0>(param_info.param).name) + "_" +
                                    std::get<1>(param_info.param).name;
                         });

} // namespace
