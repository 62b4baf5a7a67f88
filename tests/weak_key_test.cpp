// Weak and semi-weak DES keys in every spelling of their parity bits, which
// DES never reads: every key-string path refuses them all, while
// DES_KeySchedule refuses the odd-parity spelling alone, as it always has.
#include "cookie_support.h"
#include "files.h"
#include "test_support.h"

#include "des.h"
#include "main.h"
#include "qxsso.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The 8 bytes of weak key w with the parity bit (bit 0) of byte i taken from
// bit i of spelling.
std::string spelled(const std::uint8_t *w, unsigned spelling)
{
    std::string k(8, '\0');
    for (int i = 0; i < 8; ++i)
        k[i] = static_cast<char>((w[i] & 0xfe) | ((spelling >> i) & 1));
    return k;
}

// Each DES key of a Triple DES key string beside the weak one.
const std::string other_k1 = "abcdefgh", other_k2 = "12345678";

// The results of every key-string path for a key string holding k as its
// DES key (k1 position) or as one of the three.
void expect_every_path(const std::string &k, bool weak)
{
    const std::uint32_t code = weak ? CTR_WEAK_KEY_ERROR : CTR_OK;
    std::vector<char> out(256, 'x');
    EXPECT_EQ(DESString(0, MODE_CBC, PAD_PKCS, k.c_str(), "text", out.data()), code);
    EXPECT_EQ(desEncryptString(k.c_str(), "text", out.data()), code);
    const std::string des_hex = weak ? "0011223344556677" : out.data();
    EXPECT_EQ(desDecryptString(k.c_str(), des_hex.c_str(), out.data()), code);
    for (const std::string &key :
         {k + other_k1 + other_k2, other_k1 + k + other_k2, other_k1 + other_k2 + k}) {
        EXPECT_EQ(TripleDESString(0, MODE_ECB, PAD_PKCS, key.c_str(), "text", out.data()), code);
        EXPECT_EQ(tdesEncryptString(key.c_str(), "text", out.data()), code);
        const std::string hex = weak ? "0011223344556677" : out.data();
        EXPECT_EQ(tdesDecryptString(key.c_str(), hex.c_str(), out.data()), code);
        if (weak) {
            EXPECT_EQ(out[0], '\0');
        }
        EXPECT_EQ(SetQXCookieKey(key.c_str()), weak ? 0 : 1);
        qxsso_keyring *ring = nullptr;
        const char *keys[] = {"a good cookie key string", key.c_str()};
        EXPECT_EQ(qxsso_keyring_new(&ring, keys, 2), weak ? QXSSO_INVALID_ARGUMENT : QXSSO_OK);
        qxsso_keyring_free(ring);
    }
}

TEST(WeakKeys, EveryParitySpellingIsRefusedByEveryKeyStringPath)
{
    for (const auto &w : des_weak_keys) {
        for (unsigned spelling = 0; spelling < 256; ++spelling) {
            const std::string k = spelled(w, spelling);
            SCOPED_TRACE(qxtest::to_hex(reinterpret_cast<const std::uint8_t *>(k.data()), 8));
            // The block schedule keeps comparing the odd-parity spelling alone.
            DES_ALG_INFO ctx{};
            const bool odd = std::memcmp(k.data(), w, 8) == 0;
            EXPECT_EQ(DES_KeySchedule(reinterpret_cast<const std::uint8_t *>(k.data()), 8, &ctx),
                      odd ? CTR_WEAK_KEY_ERROR : CTR_OK);
            // A key string ends at a zero byte, so a spelling with one is
            // no key string.
            if (k.find('\0') == std::string::npos)
                expect_every_path(k, true);
        }
    }
}

TEST(WeakKeys, KeysOneKeyBitAwayAreAccepted)
{
    for (const auto &w : des_weak_keys)
        for (int i = 0; i < 8; ++i) {
            std::string k(reinterpret_cast<const char *>(w), 8);
            k[i] = static_cast<char>(k[i] ^ 0x02);
            SCOPED_TRACE(qxtest::to_hex(reinterpret_cast<const std::uint8_t *>(k.data()), 8));
            expect_every_path(k, false);
        }
}

class WeakKeyFiles : public qxtest::ScratchDir {};

// The file reader and the file cipher, once for each weak key, in the
// spelling with the parity bit flipped in every byte where that leaves no
// zero byte.
TEST_F(WeakKeyFiles, ARefusedSpellingIsNamedWithItsLine)
{
    const std::string plain = path("plain"), out = path("out");
    qxtest::write_file(plain, "text");
    for (const auto &w : des_weak_keys) {
        unsigned flipped = 0;
        for (int i = 0; i < 8; ++i)
            flipped |= (w[i] == 0x01 ? 1u : ~w[i] & 1u) << i;
        const std::string k = spelled(w, flipped);
        SCOPED_TRACE(qxtest::to_hex(reinterpret_cast<const std::uint8_t *>(k.data()), 8));
        const std::string key = other_k1 + other_k2 + k;
        EXPECT_EQ(TripleDESFile(0, MODE_CBC, PAD_PKCS, key.c_str(), plain.c_str(), out.c_str()),
                  CTR_WEAK_KEY_ERROR);
        const std::string file = path("keys");
        qxtest::write_file(file, "a good cookie key string\n" + key + "\n");
        ASSERT_EQ(chmod(file.c_str(), 0600), 0);
        qxsso_keyring *ring = nullptr;
        qxsso_key_file_error error{};
        EXPECT_EQ(qxsso_keyring_load(&ring, file.c_str(), 0, &error), QXSSO_BAD_KEY_FILE);
        EXPECT_EQ(error.reason, QXSSO_KEY_FILE_WEAK_KEY);
        EXPECT_EQ(error.line, 2u);
        EXPECT_EQ(ring, nullptr);
    }
}

} // namespace
