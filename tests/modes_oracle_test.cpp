// DES and Triple DES streaming against libcrypto: random keys, IVs and
// messages in every mode and padding, fed to Update in random pieces.
#define OPENSSL_SUPPRESS_DEPRECATED // the DES_* calls stand in when EVP lacks single DES
#include "modes_support.h"

#include <gtest/gtest.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <memory>
#include <optional>

namespace {

using namespace qxtest;

// One row drives both sides of a comparison. mode and pad configure the code under test through
// set_alg_info, while evp yields the libcrypto cipher that has to produce the same bytes. triple
// picks the Api type and the key length, and tells oracle whether the DES_* calls may stand in.
struct Config {
    const char *name;
    bool triple;
    std::uint32_t mode;
    std::uint32_t pad;
    const EVP_CIPHER *(*evp)();
};

// A row with triple false has to be ECB or CBC, because des_crypt runs any mode other than ECB as
// CBC.
const Config kConfigs[] = {
    {"DES ECB PAD_NONE", false, MODE_ECB, PAD_NONE, EVP_des_ecb},
    {"DES ECB PAD_PKCS", false, MODE_ECB, PAD_PKCS, EVP_des_ecb},
    {"DES CBC PAD_NONE", false, MODE_CBC, PAD_NONE, EVP_des_cbc},
    {"DES CBC PAD_PKCS", false, MODE_CBC, PAD_PKCS, EVP_des_cbc},
    {"3DES ECB PAD_NONE", true, MODE_ECB, PAD_NONE, EVP_des_ede3_ecb},
    {"3DES ECB PAD_PKCS", true, MODE_ECB, PAD_PKCS, EVP_des_ede3_ecb},
    {"3DES CBC PAD_NONE", true, MODE_CBC, PAD_NONE, EVP_des_ede3_cbc},
    {"3DES CBC PAD_PKCS", true, MODE_CBC, PAD_PKCS, EVP_des_ede3_cbc},
    {"3DES OFB", true, MODE_OFB, PAD_NONE, EVP_des_ede3_ofb},
    {"3DES CFB", true, MODE_CFB, PAD_PKCS, EVP_des_ede3_cfb64},
};

// Single DES lives in OpenSSL 3's legacy provider; load it beside the default.
class Providers : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Loading any provider explicitly stops OpenSSL from loading the default one by itself, so
        // both are loaded here. A null result is tolerated: if single DES then can't be
        // initialised, evp_crypt returns nullopt and oracle turns to des_crypt.
        legacy_ = OSSL_PROVIDER_load(nullptr, "legacy");
        default_ = OSSL_PROVIDER_load(nullptr, "default");
    }
    void TearDown() override
    {
        if (legacy_ != nullptr)
            OSSL_PROVIDER_unload(legacy_);
        if (default_ != nullptr)
            OSSL_PROVIDER_unload(default_);
    }

private:
    OSSL_PROVIDER *legacy_ = nullptr;
    OSSL_PROVIDER *default_ = nullptr;
};

// The initialiser registers the environment before main runs, so SetUp precedes the first test.
// GoogleTest takes ownership of the object, which is why nothing here deletes it.
const auto *const kProviders = ::testing::AddGlobalTestEnvironment(new Providers);

struct CtxFree {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};

// Returns nullopt when any libcrypto step fails, which includes a bad length or bad padding found
// by the final call.
std::optional<Bytes> evp_crypt(const Config &cfg, const Bytes &key, const Bytes &iv,
                               const Bytes &in, bool enc)
{
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), cfg.evp(), nullptr, key.data(), iv.data(), enc ? 1 : 0) != 1)
        return std::nullopt;
    // EVP pads by default, so this has to be set explicitly, and after the init call. With padding
    // off, the final call fails in ECB or CBC if a partial block is left over.
    EVP_CIPHER_CTX_set_padding(ctx.get(), cfg.pad == PAD_PKCS && padded_mode(cfg.mode) ? 1 : 0);
    // Padding adds at most one 8-byte block, so 16 spare bytes are enough: 16 bytes in give 24
    // out, in a buffer of 32.
    Bytes out(in.size() + 16);
    int n = 0, m = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m) != 1)
        return std::nullopt;
    // Encrypting 13 bytes in CBC with padding gives n = 8 from the update and m = 8 from the final
    // call, so 16 bytes are kept.
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

// Single DES through the legacy DES_* calls, for a libcrypto without it in EVP.
Bytes des_crypt(const Config &cfg, const Bytes &key, const Bytes &iv, Bytes data, bool enc)
{
    DES_cblock k;
    std::memcpy(k, key.data(), 8);
    DES_key_schedule ks;
    // The unchecked call skips the parity test, which random key bytes would usually fail.
    DES_set_key_unchecked(&k, &ks);
    // 13 bytes gain three bytes of value 3. A message of 16 gains a whole block of eight 8s, so
    // the last byte is a pad count at every length.
    if (enc && cfg.pad == PAD_PKCS)
        data.insert(data.end(), 8 - data.size() % 8,
                    static_cast<std::uint8_t>(8 - data.size() % 8));
    Bytes out(data.size());
    if (cfg.mode == MODE_ECB) {
        for (std::size_t i = 0; i < data.size(); i += 8)
            DES_ecb_encrypt(reinterpret_cast<const_DES_cblock *>(data.data() + i),
                            reinterpret_cast<DES_cblock *>(out.data() + i), &ks,
                            enc ? DES_ENCRYPT : DES_DECRYPT);
    } else {
        DES_cblock ivec;
        // DES_ncbc_encrypt writes the next chaining value back into ivec, so it works on a copy of
        // the caller's IV.
        std::memcpy(ivec, iv.data(), 8);
        DES_ncbc_encrypt(data.data(), out.data(), static_cast<long>(data.size()), &ks, &ivec,
                         enc ? DES_ENCRYPT : DES_DECRYPT);
    }
    // The last byte is the pad count: 16 bytes ending in 3 shrink to 13.
    if (!enc && cfg.pad == PAD_PKCS && !out.empty())
        out.resize(out.size() - out.back());
    return out;
}

Bytes oracle(const Config &cfg, const Bytes &key, const Bytes &iv, const Bytes &in, bool enc)
{
    // libcrypto takes Triple DES keys as K1 K2 K3; a 16-byte key means K3 = K1.
    Bytes k = key;
    if (k.size() == 16)
        k.insert(k.end(), key.begin(), key.begin() + 8);
    if (auto out = evp_crypt(cfg, k, iv, in, enc))
        return *out;
    // des_crypt reads just the first 8 key bytes, so it can't replace Triple DES. Reaching this
    // point with a triple row is recorded as a failure.
    EXPECT_FALSE(cfg.triple) << "libcrypto refused " << cfg.name;
    return des_crypt(cfg, k, iv, in, enc);
}

template <typename Api>
void check_config(const Config &cfg, std::mt19937_64 &rng, int messages)
{
    for (int i = 0; i < messages; ++i) {
        const std::size_t key_len = cfg.triple ? (rng() % 2 ? 24 : 16) : 8;
        typename Api::Ctx ctx;
        Bytes key;
        // A weak or semi-weak DES key is refused by the schedule: draw again.
        do
            key = random_bytes(rng, key_len);
        while (Api::schedule(ctx, key) == CTR_WEAK_KEY_ERROR);
        // About one message in eight passes a null IV to set_alg_info while the oracle gets eight
        // zero bytes, which pins null to mean a zero IV.
        const bool null_iv = rng() % 8 == 0;
        const Bytes iv = null_iv ? Bytes(8, 0) : random_bytes(rng, 8);
        // Three quarters of the messages stay below 80 bytes, so empty ones and those near a block
        // boundary come up often.
        std::size_t len = rng() % 4 == 0 ? rng() % 3000 : rng() % 80;
        // Unpadded ECB and CBC need whole blocks, so 77 becomes 72. OFB keeps its odd lengths.
        if (padded_mode(cfg.mode) && cfg.pad == PAD_NONE)
            len -= len % 8;
        const Bytes m = random_bytes(rng, len);
        SCOPED_TRACE(testing::Message() << cfg.name << ", key " << to_hex(key) << ", iv "
                                        << to_hex(iv) << ", length " << len);

        Api::set_alg_info(cfg.mode, cfg.pad, null_iv ? nullptr : iv.data(), &ctx);
        // The loop above has already ruled out a weak key, so this schedule has to succeed.
        ASSERT_EQ(Api::schedule(ctx, key), CTR_OK);
        const Bytes expected = oracle(cfg, key, iv, m, true);

        const Outcome whole = stream<Api>(ctx, Dir::enc, m);
        ASSERT_EQ(whole.rc, CTR_OK);
        ASSERT_EQ(to_hex(whole.out), to_hex(expected));
        const auto pieces = random_pieces(rng, m.size());
        const Outcome split = stream<Api>(ctx, Dir::enc, m, pieces);
        ASSERT_EQ(split.rc, CTR_OK) << testing::PrintToString(pieces);
        ASSERT_EQ(to_hex(split.out), to_hex(expected)) << testing::PrintToString(pieces);

        const Outcome dwhole = stream<Api>(ctx, Dir::dec, expected);
        ASSERT_EQ(dwhole.rc, CTR_OK);
        ASSERT_EQ(to_hex(dwhole.out), to_hex(m));
        const auto cpieces = random_pieces(rng, expected.size());
        const Outcome dsplit = stream<Api>(ctx, Dir::dec, expected, cpieces);
        ASSERT_EQ(dsplit.rc, CTR_OK) << testing::PrintToString(cpieces);
        ASSERT_EQ(to_hex(dsplit.out), to_hex(m)) << testing::PrintToString(cpieces);
        // Decrypting with the oracle too checks its own inverse path against the original message.
        ASSERT_EQ(to_hex(oracle(cfg, key, iv, expected, false)), to_hex(m));
    }
}

TEST(ModesOracle, RandomMessagesInRandomPieces)
{
    auto rng = seeded_rng("ModesOracle");
    for (const Config &cfg : kConfigs) {
        if (cfg.triple)
            check_config<Des3Api>(cfg, rng, 300);
        else
            check_config<DesApi>(cfg, rng, 300);
        // A failed ASSERT in check_config leaves that function alone, so the loop has to stop
        // itself.
        if (HasFatalFailure())
            return;
    }
}

// Every piece size from 1 to 300 bytes: each update completes the held block
// and runs its whole blocks from a different offset, so every split of an
// update's blocks into the held one, the groups and the rest comes up.
TEST(ModesOracle, EveryPieceSizeUpTo300)
{
    auto rng = seeded_rng("ModesOracle.EveryPieceSizeUpTo300");
    constexpr std::size_t len = 600; // whole blocks, so PAD_NONE fits every mode
    for (const Config &cfg : kConfigs) {
        SCOPED_TRACE(cfg.name);
        const Bytes key = random_bytes(rng, cfg.triple ? 24 : 8);
        const Bytes iv = random_bytes(rng, 8);
        const Bytes m = random_bytes(rng, len);
        // The ciphertext must not depend on the split, so one expected value serves all 300 piece
        // sizes.
        const Bytes expected = oracle(cfg, key, iv, m, true);
        for (std::size_t piece = 1; piece <= 300; ++piece) {
            SCOPED_TRACE(testing::Message() << "pieces of " << piece);
            // For piece = 7 this is 85 pieces of 7 and a rest of 5. When piece divides 600, as 8
            // does, the list ends with a piece of 0.
            std::vector<std::size_t> with_rest(len / piece, piece);
            with_rest.push_back(len % piece);
            // Padding makes the ciphertext 608 bytes, so decryption needs its own list: 86 pieces
            // of 7 and a rest of 6.
            std::vector<std::size_t> cpieces(expected.size() / piece, piece);
            cpieces.push_back(expected.size() % piece);
            // The argument matters just for its type, which decltype recovers, so one body serves
            // both APIs. A failed ASSERT returns from the lambda, not from the test.
            const auto run = [&](auto api) {
                using Api = decltype(api);
                typename Api::Ctx ctx;
                Api::set_alg_info(cfg.mode, cfg.pad, iv.data(), &ctx);
                ASSERT_EQ(Api::schedule(ctx, key), CTR_OK);
                const Outcome enc = stream<Api>(ctx, Dir::enc, m, with_rest);
                ASSERT_EQ(enc.rc, CTR_OK);
                ASSERT_EQ(to_hex(enc.out), to_hex(expected));
                const Outcome dec = stream<Api>(ctx, Dir::dec, expected, cpieces);
                ASSERT_EQ(dec.rc, CTR_OK);
                ASSERT_EQ(to_hex(dec.out), to_hex(m));
            };
            if (cfg.triple)
                run(Des3Api{});
            else
                run(DesApi{});
            if (HasFatalFailure())
                return;
        }
    }
}

} // namespace
