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

TEST(SampleDriver, PrintsEightLinesAndExitsWithZero)
{
    const std::string command = std::string("'") + QXSSO_SAMPLE_EXE + "'";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[256];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        output.append(chunk, n);
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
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

} // namespace
