// Helpers of the cookie lookup and keyring tests: values made as the sign-on
// service makes them and written in the other forms a cookie may carry them
// in, rings that free themselves, and lookups whose whole output buffer is
// checked.
#pragma once

#include <gtest/gtest.h>

#include "main.h"
#include "qxsso.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qxtest {

struct ring_deleter {
    void operator()(qxsso_keyring *r) const noexcept { qxsso_keyring_free(r); }
};
using ring_ptr = std::unique_ptr<qxsso_keyring, ring_deleter>;

inline ring_ptr make_ring(const std::vector<std::string> &keys)
{
    std::vector<const char *> p;
    for (const auto &k : keys)
        p.push_back(k.c_str());
    qxsso_keyring *r = nullptr;
    EXPECT_EQ(qxsso_keyring_new(&r, p.data(), p.size()), QXSSO_OK);
    return ring_ptr(r);
}

// tdesEncryptString of text under key.
inline std::string encrypt(const std::string &key, const std::string &text)
{
    std::vector<char> out(16 * (text.size() / 8 + 1) + 1);
    EXPECT_EQ(tdesEncryptString(key.c_str(), text.c_str(), out.data()), CTR_OK);
    return out.data();
}

// The hex digit pairs of hex joined by separator ("+", " ", "%2B" ...).
inline std::string join_pairs(const std::string &hex, const std::string &separator)
{
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        out += (i == 0 ? "" : separator) + hex.substr(i, 2);
    return out;
}

// Every character of text as a URL escape.
inline std::string escape_all(const std::string &text)
{
    std::string out;
    char escape[4];
    for (unsigned char c : text) {
        std::snprintf(escape, sizeof escape, "%%%02x", c);
        out += escape;
    }
    return out;
}

// "name=hex&..." of the pairs, every value under key.
inline std::string cookie_under(const std::string &key,
                                const std::vector<std::pair<std::string, std::string>> &pairs)
{
    std::string c;
    for (const auto &[name, value] : pairs)
        c += (c.empty() ? "" : "&") + name + "=" + encrypt(key, value);
    return c;
}

constexpr char sentinel = 0x5a;

// What qxsso_cookie_get answered, checked against its output rules: on
// QXSSO_OK the value and its terminator and nothing after them, on any other
// status the buffer untouched.
struct answer {
    int status = -1;
    std::string value;
    std::size_t out_len = 0;
};

inline answer get(const qxsso_keyring *ring, const char *cookie, const char *name,
                  std::size_t out_size = 1016)
{
    std::vector<char> out(out_size + 64, sentinel);
    answer a;
    a.out_len = 0x7777;
    a.status = qxsso_cookie_get(ring, cookie, name, out_size != 0 ? out.data() : nullptr, out_size,
                                &a.out_len);
    std::size_t first_unwritten = 0;
    if (a.status == QXSSO_OK) {
        a.value = out.data();
        EXPECT_EQ(a.out_len, a.value.size());
        first_unwritten = a.value.size() + 1;
    } else if (a.status != QXSSO_BUFFER_TOO_SMALL) {
        EXPECT_EQ(a.out_len, 0x7777u) << "out_len written with status " << a.status;
    }
    for (std::size_t i = first_unwritten; i < out.size(); ++i)
        if (out[i] != sentinel) {
            ADD_FAILURE() << "byte " << i << " of out written with status " << a.status;
            break;
        }
    return a;
}

} // namespace qxtest
