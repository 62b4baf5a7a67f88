// Scratch folders and whole-file reads and writes, for every test program
// that works on files.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

namespace qxtest {

namespace fs = std::filesystem;

// A fresh folder under the temporary directory, removed with everything in
// it when the object goes.  open_to_all lets anyone enter it, so that a
// child without privileges reaches the files inside.
class ScratchFolder {
public:
    explicit ScratchFolder(bool open_to_all = false)
    {
        std::string templ = (fs::temp_directory_path() / "qxsso-test-XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = templ;
        if (open_to_all)
            fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    const fs::path &path() const { return path_; }
    std::string operator/(const std::string &name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// A scratch folder for each test of a fixture; path(name) lies inside it.
class ScratchDir : public testing::Test {
protected:
    void SetUp() override { folder_.emplace(); }
    void TearDown() override { folder_.reset(); }
    std::string path(const std::string &name) const { return *folder_ / name; }

private:
    std::optional<ScratchFolder> folder_;
};

inline std::string read_file(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path &p, const std::string &bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << p;
}

} // namespace qxtest
