// Result codes and the error text of Error().
#include "main.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Pins the result codes, the message table, the usage text and the exact strings that Error()
// builds. Error() returns a block that the caller must release with free, so most tests hold it in
// a unique_ptr with this deleter and one frees its blocks by hand. The text checks start with
// short messages and end at the 1023-character limit, where the message or the appended usage text
// is cut.
struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};

// Copies the text out and frees the block on return. A null block is recorded as a failure and
// gives an empty string, so nothing reads through null.
std::string error_text(std::uint32_t code, const char *message)
{
    std::unique_ptr<char, FreeDeleter> block(Error(code, message));
    EXPECT_NE(block, nullptr);
    return block ? std::string(block.get()) : std::string();
}

TEST(ResultCodes, HaveTheirValues)
{
    EXPECT_EQ(CTR_OK, 0x0000u);
    EXPECT_EQ(CTR_FATAL_ERROR, 0x1001u);
    EXPECT_EQ(CTR_INVALID_USERKEYLEN, 0x1002u);
    EXPECT_EQ(CTR_PAD_CHECK_ERROR, 0x1003u);
    EXPECT_EQ(CTR_DATA_LEN_ERROR, 0x1004u);
    EXPECT_EQ(CTR_CIPHER_LEN_ERROR, 0x1005u);
    EXPECT_EQ(CTR_WEAK_KEY_ERROR, 0x1006u);
    EXPECT_EQ(CTR_USAGE_ERROR, 0x2001u);
    EXPECT_EQ(CTR_KEYFILE_ERROR, 0x2002u);
    EXPECT_EQ(CTR_FILE_OPEN_ERROR, 0x2003u);
    EXPECT_EQ(CTR_FILE_IO_ERROR, 0x2004u);
}

TEST(ErrorMessageTable, HasEightZeroFilledRows)
{
    // The loop below relies on these sizes: it indexes eight rows and compares 32 bytes of each.
    static_assert(sizeof(ErrorMessage) / sizeof(ErrorMessage[0]) == 8);
    static_assert(sizeof(ERROR_MESSAGE::Message) == 32);
    const struct {
        std::uint32_t code;
        const char *name;
    } rows[8] = {{0x1001, "CTR_FATAL_ERROR"},      {0x1002, "CTR_INVALID_USERKEYLEN"},
                 {0x1003, "CTR_PAD_CHECK_ERROR"},  {0x1004, "CTR_DATA_LEN_ERROR"},
                 {0x1005, "CTR_CIPHER_LEN_ERROR"}, {0x2001, "CTR_USAGE_ERROR"},
                 {0x2002, "CTR_KEYFILE_ERROR"},    {0, ""}};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ErrorMessage[i].ErrorCode, rows[i].code);
        // The buffer starts as zeros and takes the name without its terminator, so memcmp also
        // checks the fill: CTR_USAGE_ERROR is 15 characters and needs 17 zeros after it.
        unsigned char expected[32] = {};
        std::memcpy(expected, rows[i].name, std::strlen(rows[i].name));
        EXPECT_EQ(std::memcmp(ErrorMessage[i].Message, expected, 32), 0);
    }
}

TEST(Help, IsTheUsageText)
{
    // 34 characters and the terminator.
    static_assert(sizeof(Help) == 35);
    EXPECT_STREQ(Help, "Usage : -[E/D] key infile outfile\n");
}

TEST(Error, NamesEveryRowAndLeavesOthersEmpty)
{
    // CTR_OK equals the code of the table's nameless last row, while the weak-key, file-open and
    // file I/O codes have no row; either way the parentheses stay empty.
    const struct {
        std::uint32_t code;
        const char *expected;
    } cases[] = {
        {CTR_FATAL_ERROR, "ERROR(CTR_FATAL_ERROR) :::: m\n"},
        {CTR_INVALID_USERKEYLEN, "ERROR(CTR_INVALID_USERKEYLEN) :::: m\n"},
        {CTR_PAD_CHECK_ERROR, "ERROR(CTR_PAD_CHECK_ERROR) :::: m\n"},
        {CTR_DATA_LEN_ERROR, "ERROR(CTR_DATA_LEN_ERROR) :::: m\n"},
        {CTR_CIPHER_LEN_ERROR, "ERROR(CTR_CIPHER_LEN_ERROR) :::: m\n"},
        {CTR_KEYFILE_ERROR, "ERROR(CTR_KEYFILE_ERROR) :::: m\n"},
        {CTR_USAGE_ERROR, "ERROR(CTR_USAGE_ERROR) :::: m\n\nUsage : -[E/D] key infile outfile\n"},
        {CTR_OK, "ERROR() :::: m\n"},
        {CTR_WEAK_KEY_ERROR, "ERROR() :::: m\n"},
        {CTR_FILE_OPEN_ERROR, "ERROR() :::: m\n"},
        {CTR_FILE_IO_ERROR, "ERROR() :::: m\n"},
        {0xFFFFFFFFu, "ERROR() :::: m\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(error_text(c.code, "m"), c.expected);
    }
}

TEST(Error, EmptyMessage)
{
    EXPECT_EQ(error_text(CTR_PAD_CHECK_ERROR, ""), "ERROR(CTR_PAD_CHECK_ERROR) :::: \n");
}

TEST(Error, CutsAfter1023Characters)
{
    const std::string message(2000, 'x');
    // The usage code runs too because it appends text: a message that already fills the block must
    // leave no room for it.
    for (std::uint32_t code : {CTR_PAD_CHECK_ERROR, CTR_USAGE_ERROR}) {
        SCOPED_TRACE(code);
        std::unique_ptr<char, FreeDeleter> block(Error(code, message.c_str()));
        ASSERT_NE(block, nullptr);
        const std::string text(block.get());
        EXPECT_EQ(text.size(), 1023u);
        EXPECT_EQ(block.get()[1023], '\0');
        const std::string head = code == CTR_USAGE_ERROR ? "ERROR(CTR_USAGE_ERROR) :::: "
                                                         : "ERROR(CTR_PAD_CHECK_ERROR) :::: ";
        EXPECT_EQ(text.substr(0, head.size()), head);
        EXPECT_EQ(text.find("Usage"), std::string::npos);
    }
}

TEST(Error, UsageTextIsCutWhenTheLineNearlyFills)
{
    // The error line leaves room for only part of the usage text.
    const std::string head = "ERROR(CTR_USAGE_ERROR) :::: ";
    // The head is 28 characters, so the message gets 1023 - 28 - 1 - 10 = 984. With its newline
    // the line takes 1013, and the 10 places left hold an empty line's newline and "Usage : -".
    const std::string message(1023 - head.size() - 1 - 10, 'y');
    std::unique_ptr<char, FreeDeleter> block(Error(CTR_USAGE_ERROR, message.c_str()));
    ASSERT_NE(block, nullptr);
    const std::string text(block.get());
    EXPECT_EQ(text, head + message + "\n" + "\nUsage : -");
}

TEST(Error, EveryCallReturnsItsOwnBlock)
{
    // Both blocks are alive at once, so a shared buffer would show up as equal pointers.
    char *a = Error(CTR_FATAL_ERROR, "same");
    char *b = Error(CTR_FATAL_ERROR, "same");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_STREQ(a, b);
    std::free(a);
    std::free(b);
}

} // namespace
