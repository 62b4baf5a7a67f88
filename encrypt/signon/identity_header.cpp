// The request headers that the integrations set, in every spelling that a
// back end may map onto theirs: CGI-style back ends turn ".", "_" and blanks
// into "_", so any byte but a letter or a digit may stand for the "-".
#include "qxsso.h"

#include <cstddef>

extern "C" int qxsso_is_identity_header(const char *name, size_t name_len)
{
    static constexpr char prefix[] = "X-QXSSO-";
    constexpr std::size_t prefix_len = sizeof prefix - 1;
    if (name == nullptr || name_len < prefix_len)
        return 0;
    for (std::size_t i = 0; i < prefix_len; ++i) {
        const char c = name[i];
        const bool digit = c >= '0' && c <= '9';
        const bool upper = c >= 'A' && c <= 'Z';
        const bool lower = c >= 'a' && c <= 'z';
        const char read = upper || digit ? c : lower ? static_cast<char>(c - 'a' + 'A') : '-';
        if (read != prefix[i])
            return 0;
    }
    return 1;
}
