// The sample driver: its cookie is what tdesEncryptString makes under the
// demo key string, and its output is exactly eight lines.
#include "main.h"

#include "qxsso_sample_cookie.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

namespace {

TEST(SampleDriver, CookieIsMadeUnderTheDemoKeyString)
{
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"Certificate", "P1023"}, {"Sex", "F"},  {"Name", "Kim Min-ji"},
        {"UniID", "UN20240917"},  {"Age", "29"}, {"UserID", "minji.kim"},
    };
    std::string cookie;
    for (const auto &[key, value] : pairs) {
        char hex[64] = {};
        ASSERT_EQ(tdesEncryptString(demo_cookie_key, value.c_str(), hex), CTR_OK);
        // 16 digits for up to 7 characters, 32 for 8 to 15.
        EXPECT_EQ(std::string(hex).size(), value.size() < 8 ? 16u : 32u) << key;
        cookie += (cookie.empty() ? "" : "&") + key + "=" + hex;
    }
    EXPECT_EQ(cookie, sample_cookie);
}

// Runs a driver; its output, and its exit status (-1 when it did not exit).
std::pair<std::string, int> run_driver(const char *exe)
{
    const std::string command = std::string("'") + exe + "'";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {"", -1};
    std::string output;
    char chunk[256];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        output.append(chunk, n);
    const int status = pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(SampleDriver, PrintsEightLinesAndExitsWithZero)
{
    const auto [output, status] = run_driver(QXSSO_SAMPLE_EXE);
    EXPECT_EQ(status, 0);
    // Keys not in the cookie show empty brackets, not the previous value.
    EXPECT_EQ(output, "Sex=[F]\n"
                      "Name=[Kim Min-ji]\n"
                      "UniID=[UN20240917]\n"
                      "Age=[29]\n"
                      "UserID=[minji.kim]\n"
                      "IDState=[]\n"
                      "UniqueNick=[]\n"
                      "QXTS=[]\n");
}

// Its buffer holds the longest value a lookup writes (1015 characters and
// the terminator), as every caller's must.
TEST(SampleDriver, HoldsTheLongestValue)
{
    const auto [output, status] = run_driver(QXSSO_SAMPLE_LONG_EXE);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "Sex=[F]\n"
                      "Name=[]\n"
                      "UniID=[" +
                          std::string(1015, 'L') +
                          "]\n"
                          "Age=[]\n"
                          "UserID=[]\n"
                          "IDState=[]\n"
                          "UniqueNick=[]\n"
                          "QXTS=[]\n");
}

} // namespace
