// Result codes and error text.
#include "main.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t error_text_size = 1024;

// One table row: the name zero-filled to the full 32 bytes.
template <std::size_t N>
constexpr ERROR_MESSAGE row(std::uint32_t code, const char (&name)[N]) noexcept
{
    static_assert(N <= sizeof(ERROR_MESSAGE::Message));
    ERROR_MESSAGE r{code, {}};
    for (std::size_t i = 0; i < N; ++i)
        r.Message[i] = static_cast<std::uint8_t>(name[i]);
    return r;
}

} // namespace

extern "C" {

const ERROR_MESSAGE ErrorMessage[8] = {
    row(CTR_FATAL_ERROR, "CTR_FATAL_ERROR"),
    row(CTR_INVALID_USERKEYLEN, "CTR_INVALID_USERKEYLEN"),
    row(CTR_PAD_CHECK_ERROR, "CTR_PAD_CHECK_ERROR"),
    row(CTR_DATA_LEN_ERROR, "CTR_DATA_LEN_ERROR"),
    row(CTR_CIPHER_LEN_ERROR, "CTR_CIPHER_LEN_ERROR"),
    row(CTR_USAGE_ERROR, "CTR_USAGE_ERROR"),
    row(CTR_KEYFILE_ERROR, "CTR_KEYFILE_ERROR"),
    row(0, ""),
};

const char Help[35] = "Usage : -[E/D] key infile outfile\n";

char *Error(std::uint32_t ErrorCode, const char *Message)
{
    auto *text = static_cast<char *>(std::calloc(error_text_size, 1));
    if (text == nullptr)
        return nullptr;

    // The walk stops at the end row or at the code's row, whichever comes first;
    // codes without a row get the end row's empty name.
    const ERROR_MESSAGE *r = ErrorMessage;
    while (r->ErrorCode != 0 && r->ErrorCode != ErrorCode)
        ++r;

    const char *name = reinterpret_cast<const char *>(r->Message);
    int n = std::snprintf(text, error_text_size, "ERROR(%s) :::: %s\n", name,
                          Message != nullptr ? Message : "");
    // snprintf cuts after 1023 characters; a cut line leaves no room for the usage text.
    if (ErrorCode == CTR_USAGE_ERROR && n >= 0 && static_cast<std::size_t>(n) < error_text_size - 1)
        std::snprintf(text + n, error_text_size - static_cast<std::size_t>(n), "\n%s", Help);
    return text;
}

} // extern "C"
