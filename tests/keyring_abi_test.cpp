// The library's symbol versions as a program sees them: every name of the
// export list resolves under its own version node, so a program linked
// against 1.0's names (name@QXSSO_1.0) still runs with this library, and the
// 1.1 names are found only under QXSSO_1.1.
#include "qxsso.h"
#include "qxsso_version.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct versioned_name {
    std::string name, node;
};

std::vector<versioned_name> export_list()
{
    std::ifstream in(std::string(QXSSO_VECTORS_DIR) + "/../../encrypt/exports.txt");
    EXPECT_TRUE(in.good());
    std::vector<versioned_name> names;
    std::string line, node;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line.back() == ':')
            node = line.substr(0, line.size() - 1);
        else
            names.push_back({line, node});
    }
    return names;
}

TEST(SymbolVersions, EveryNameResolvesUnderItsNode)
{
    // A call, so that the linker keeps the library loaded.
    ASSERT_STREQ(qxsso_status_text(QXSSO_OK), "success");
    const auto names = export_list();
    ASSERT_GT(names.size(), 60u);
    int in_1_0 = 0, in_1_1 = 0;
    for (const auto &[name, node] : names) {
        SCOPED_TRACE(name + "@" + node);
        void *versioned = dlvsym(RTLD_DEFAULT, name.c_str(), node.c_str());
        ASSERT_NE(versioned, nullptr);
        EXPECT_EQ(versioned, dlsym(RTLD_DEFAULT, name.c_str()));
        const char *other = node == "QXSSO_1.0" ? "QXSSO_1.1" : "QXSSO_1.0";
        EXPECT_EQ(dlvsym(RTLD_DEFAULT, name.c_str(), other), nullptr);
        (node == "QXSSO_1.0" ? in_1_0 : in_1_1)++;
    }
    EXPECT_GT(in_1_0, 0);
    EXPECT_GT(in_1_1, 0);
}

// A 1.0 program's lookup reached through its versioned name works as before.
TEST(SymbolVersions, AOneZeroProgramStillLooksUp)
{
    using set_fn = int (*)(const char *);
    using get_fn = int (*)(const char *, const char *, char *);
    using enc_fn = unsigned (*)(const char *, const char *, char *);
    auto set = reinterpret_cast<set_fn>(dlvsym(RTLD_DEFAULT, "SetQXCookieKey", "QXSSO_1.0"));
    auto get = reinterpret_cast<get_fn>(dlvsym(RTLD_DEFAULT, "GetQXCookieValue", "QXSSO_1.0"));
    auto enc = reinterpret_cast<enc_fn>(dlvsym(RTLD_DEFAULT, "tdesEncryptString", "QXSSO_1.0"));
    ASSERT_TRUE(set && get && enc);
    char hex[64] = {};
    ASSERT_EQ(enc("old program key", "value", hex), 0u);
    ASSERT_EQ(set("old program key"), 1);
    const std::string cookie = std::string("A=1&Name=") + hex;
    char out[1016] = {};
    EXPECT_EQ(get(cookie.c_str(), "Name", out), 1);
    EXPECT_STREQ(out, "value");
    set(nullptr);
}

// The loaded library says which version it is, and it is the one the
// header describes.
TEST(SymbolVersions, TheLibraryNamesItsVersion)
{
    char expected[32];
    std::snprintf(expected, sizeof expected, "%d.%d.%d", QXSSO_VERSION_MAJOR, QXSSO_VERSION_MINOR,
                  QXSSO_VERSION_PATCH);
    EXPECT_STREQ(QXSSO_VERSION_STRING, expected);
    EXPECT_STREQ(qxsso_version(), QXSSO_VERSION_STRING);
    EXPECT_EQ(dlvsym(RTLD_DEFAULT, "qxsso_version", "QXSSO_1.1"),
              reinterpret_cast<void *>(&qxsso_version));
}

} // namespace
