// A one-key ring answers exactly as GetQXCookieValue under that key, on the
// lookup fuzzer's corpus and on seeded random and hostile cookies: found or
// not, and the value.
#include "cookie_support.h"
#include "test_support.h"

#include "main.h"
#include "qxsso.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// The key string the lookup fuzzer's corpus was made under.
const std::string fuzz_key = "fuzz-cookie key 24 chars";

class OneKeyRing : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SetQXCookieKey(fuzz_key.c_str()), 1);
        ring_ = qxtest::make_ring({fuzz_key});
    }
    void TearDown() override { SetQXCookieKey(nullptr); }

    // Both lookups of name in cookie; false (with a message) when they differ.
    ::testing::AssertionResult agree(const std::string &cookie, const std::string &name)
    {
        std::vector<char> old_out(1016, qxtest::sentinel);
        const int found = GetQXCookieValue(cookie.c_str(), name.c_str(), old_out.data());
        const qxtest::answer a = qxtest::get(ring_.get(), cookie.c_str(), name.c_str());
        ++compared_;
        found_ += found;
        if ((found == 1) != (a.status == QXSSO_OK) ||
            (found == 1 && a.value != std::string(old_out.data())))
            return ::testing::AssertionFailure()
                   << "GetQXCookieValue " << found << " [" << old_out.data() << "], ring "
                   << qxsso_status_text(a.status) << " [" << a.value << "] for name [" << name
                   << "] in cookie [" << cookie.substr(0, 200) << "]";
        return ::testing::AssertionSuccess();
    }

    qxtest::ring_ptr ring_;
    int compared_ = 0, found_ = 0;
};

std::string encrypt(const std::string &text) { return qxtest::encrypt(fuzz_key, text); }

// The cookie and name an input of the lookup fuzzer stands for: a flags byte,
// the name's length and a length parameter (16 bit each), the name, then the
// cookie (raw shape), or a plain value's length, the value and a tail that
// follows its pair (pair shape).
std::pair<std::string, std::string> fuzz_case(const std::string &in)
{
    std::size_t at = 0;
    const auto byte = [&]() -> unsigned { return at < in.size() ? std::uint8_t(in[at++]) : 0; };
    const auto u16 = [&] { return byte() | byte() << 8; };
    const auto take = [&](std::size_t n) {
        const std::string s = in.substr(std::min(at, in.size()), n);
        at += s.size();
        return s.substr(0, std::strlen(s.c_str()));
    };
    const unsigned flags = byte();
    const std::size_t name_len = u16() % 1100;
    const unsigned param = u16();
    const std::string name = take(name_len);
    if ((flags & 1) == 0) {
        std::string cookie = take(std::string::npos);
        if ((flags & 2) != 0 && !cookie.empty()) {
            const std::string piece = cookie;
            while (cookie.size() < 10140 + param % 200)
                cookie += piece;
            cookie.resize(10140 + param % 200);
        }
        return {cookie, name};
    }
    const std::string plain = take(u16() % 1100);
    const std::string tail = take(std::string::npos);
    const std::string filler = (flags & 2) != 0 ? std::string(param % 10400, 'x') + "&" : "";
    return {filler + name + "=" + encrypt(plain) + "&" + tail, name};
}

TEST_F(OneKeyRing, AgreesOnTheLookupFuzzCorpus)
{
    namespace fs = std::filesystem;
    const fs::path corpus =
        fs::path(QXSSO_VECTORS_DIR) / ".." / ".." / "fuzz" / "qxsso_fuzz_corpus";
    ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
    for (const auto &entry : fs::directory_iterator(corpus)) {
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream f(entry.path(), std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(f), {});
        const auto [cookie, name] = fuzz_case(bytes);
        // The name of the input, and others the cookie holds.
        for (const std::string &n :
             {name, std::string("Sex"), std::string("ID"), std::string("name"), std::string("x")})
            EXPECT_TRUE(agree(cookie, n));
        EXPECT_TRUE(agree(bytes.substr(0, std::strlen(bytes.c_str())), name));
    }
    EXPECT_GT(found_, 0);
}

// Random cookies made of the pieces that trouble a lookup: values under the
// key and under another, separated and odd hex, escapes of every kind, names
// that are tails or case variants of others, repeated names, pieces without
// "=", and lengths near the limits.
class CookieGenerator {
public:
    explicit CookieGenerator(std::mt19937_64 &rng) : rng_(rng) {}

    std::string name()
    {
        static const char *const names[] = {"Sex", "sex",   "UniID", "UserID", "ID",    "Name",
                                            "a",   "QXMAC", "QXEXP", "x y",    "N%41me"};
        return names[pick(std::size(names))];
    }

    std::string value()
    {
        const std::string plain = text(pick(4) == 0 ? pick(1100) : pick(24));
        std::string hex =
            pick(5) == 0 ? qxtest::encrypt("another key string", plain) : encrypt(plain);
        switch (pick(12)) {
        case 0: return qxtest::join_pairs(hex, "+");
        case 1: return qxtest::join_pairs(hex, " ");
        case 2: return qxtest::join_pairs(hex, "%2B");
        case 3: return hex.substr(0, pick(hex.size() + 1));
        case 4: return hex + "0";
        case 5: return hex.substr(0, 1);
        case 6: return "";
        case 7: return std::string(1, "+ %0"[pick(4)]);
        case 8: return qxtest::escape_all(hex);
        default: return hex;
        }
    }

    std::string cookie()
    {
        std::string c;
        const std::size_t pieces = 1 + pick(7);
        for (std::size_t i = 0; i < pieces; ++i) {
            if (i != 0)
                c += pick(8) == 0 ? "%26" : "&";
            switch (pick(10)) {
            case 0: c += name(); break;                       // no "="
            case 1: c += "%" + text(pick(3)); break;          // a stray escape
            case 2: c += name() + "%3D" + value(); break;     // an escaped "="
            case 3: c += "x" + name() + "=" + value(); break; // a longer name
            default: c += name() + "=" + value(); break;
            }
        }
        if (pick(30) == 0)
            c = std::string(10239 - std::min<std::size_t>(c.size(), 10239) + pick(3), 'f') + c;
        return c;
    }

private:
    std::size_t pick(std::size_t n) { return n == 0 ? 0 : rng_() % n; }

    std::string text(std::size_t n)
    {
        std::string s;
        for (std::size_t i = 0; i < n; ++i)
            s += static_cast<char>(1 + pick(255));
        return s;
    }

    std::mt19937_64 &rng_;
};

TEST_F(OneKeyRing, AgreesOnSeededRandomCookies)
{
    auto rng = qxtest::seeded_rng("keyring differential");
    CookieGenerator gen(rng);
    for (int i = 0; i < 1500; ++i) {
        const std::string cookie = gen.cookie();
        for (int j = 0; j < 3; ++j)
            ASSERT_TRUE(agree(cookie, gen.name())) << "cookie " << i;
    }
    std::cout << "[ compared ] " << compared_ << " lookups, " << found_ << " found\n";
    EXPECT_GT(found_, compared_ / 10);
}

} // namespace
