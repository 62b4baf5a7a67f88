// Shared helpers of the test programs: hex conversion, a seeded random
// source that prints its seed, and the reader of the known-answer files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace qxtest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes from_hex(const std::string &hex)
{
    if (hex.size() % 2 != 0)
        throw std::invalid_argument("odd hex length: " + hex);
    Bytes out(hex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return out;
}

inline std::string to_hex(const std::uint8_t *p, std::size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

inline std::string to_hex(const Bytes &b) { return to_hex(b.data(), b.size()); }

// Random source for property tests.  The seed comes from QXSSO_SEED when set,
// otherwise from the clock; it is printed so that a failure can be replayed.
inline std::mt19937_64 seeded_rng(const char *what)
{
    std::uint64_t seed;
    if (const char *env = std::getenv("QXSSO_SEED"); env != nullptr && *env != '\0')
        seed = std::strtoull(env, nullptr, 0);
    else
        seed = std::random_device{}() ^ (std::uint64_t{std::random_device{}()} << 32);
    std::cout << "[ seed     ] " << what << ": QXSSO_SEED=" << seed << "\n";
    return std::mt19937_64(seed);
}

inline Bytes random_bytes(std::mt19937_64 &rng, std::size_t n)
{
    Bytes b(n);
    for (auto &x : b)
        x = static_cast<std::uint8_t>(rng());
    return b;
}

// One record of a known-answer file: its section and its "name = value" fields.
struct Vector {
    std::string section;
    std::map<std::string, std::string> fields;
    int line = 0;

    const std::string &at(const std::string &k) const
    {
        auto it = fields.find(k);
        if (it == fields.end())
            throw std::out_of_range("field " + k + " missing in record at line " +
                                    std::to_string(line));
        return it->second;
    }
    bool has(const std::string &k) const { return fields.count(k) != 0; }
};

inline std::ostream &operator<<(std::ostream &os, const Vector &v)
{
    return os << "[" << v.section << "] record at line " << v.line;
}

// Reads tests/vectors/<file>: "#" starts a comment line, "[Name]" opens a
// section, "name = value" lines make up a record, a blank line ends it.
inline std::vector<Vector> load_vectors(const std::string &file)
{
    std::ifstream in(std::string(QXSSO_VECTORS_DIR) + "/" + file);
    if (!in)
        throw std::runtime_error("cannot open vector file " + file);
    std::vector<Vector> out;
    std::string section, line;
    Vector cur;
    int lineno = 0;
    auto flush = [&] {
        if (!cur.fields.empty())
            out.push_back(cur);
        cur = Vector{};
    };
    auto trim = [](std::string s) {
        auto b = s.find_first_not_of(" \t\r");
        auto e = s.find_last_not_of(" \t\r");
        return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    while (std::getline(in, line)) {
        ++lineno;
        std::string t = trim(line);
        if (!t.empty() && t[0] == '#')
            continue;
        if (t.empty()) {
            flush();
            continue;
        }
        if (t.front() == '[' && t.back() == ']') {
            flush();
            section = t.substr(1, t.size() - 2);
            continue;
        }
        auto eq = t.find('=');
        if (eq == std::string::npos)
            throw std::runtime_error(file + ":" + std::to_string(lineno) +
                                     ": expected name = value");
        if (cur.fields.empty()) {
            cur.section = section;
            cur.line = lineno;
        }
        cur.fields[trim(t.substr(0, eq))] = trim(t.substr(eq + 1));
    }
    flush();
    return out;
}

inline std::vector<Vector> vectors_in(const std::string &file, const std::string &section)
{
    std::vector<Vector> out;
    for (auto &v : load_vectors(file))
        if (v.section == section)
            out.push_back(v);
    return out;
}

} // namespace qxtest
