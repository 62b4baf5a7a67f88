// Helpers of the file service tests: the scratch folders and file access of
// files.h, and the file sizes and settings every file test covers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "des.h"
#include "files.h"

namespace qxtest {

inline std::string random_file_bytes(std::mt19937_64 &rng, std::size_t n)
{
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(rng());
    return s;
}

// Around the piece size of 1024 and the block size of 8, and one of a few MiB
// (a whole number of blocks, so every mode and padding applies).
inline const std::vector<std::size_t> &file_sizes()
{
    static const std::vector<std::size_t> sizes = {0,    1,    7,    8,    9,
                                                   1023, 1024, 1025, 5000, (2u << 20) + 24};
    return sizes;
}

struct Setting {
    std::uint32_t mode, pad;
    const char *name;
};

inline const std::vector<Setting> &file_settings()
{
    static const std::vector<Setting> settings = {
        {MODE_ECB, PAD_NONE, "ECB/none"}, {MODE_ECB, PAD_PKCS, "ECB/PKCS"},
        {MODE_CBC, PAD_NONE, "CBC/none"}, {MODE_CBC, PAD_PKCS, "CBC/PKCS"},
        {MODE_OFB, PAD_NONE, "OFB/none"}, {MODE_OFB, PAD_PKCS, "OFB/PKCS"},
        {MODE_CFB, PAD_NONE, "CFB/none"}, {MODE_CFB, PAD_PKCS, "CFB/PKCS"},
    };
    return settings;
}

// ECB and CBC without padding take whole blocks only.
inline bool applies(const Setting &s, std::size_t size)
{
    return !(s.pad == PAD_NONE && s.mode <= MODE_CBC && size % 8 != 0);
}

inline std::size_t cipher_size(const Setting &s, std::size_t size)
{
    return s.mode <= MODE_CBC && s.pad == PAD_PKCS ? 8 * (size / 8 + 1) : size;
}

} // namespace qxtest
