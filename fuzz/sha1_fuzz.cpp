// SHA-1 on arbitrary messages: any split over SHA1_Update, with zero-length
// calls and at any address alignment, gives the digest of one call; the
// string digests agree with it.
//
// Input: alignment offset, number of cut lengths, the cut lengths (16 bit
// each), then the message.
#include "fuzz_input.h"
#include "main.h"
#include "sha1.h"

#include <array>
#include <vector>

namespace {

using Digest = std::array<std::uint8_t, 20>;

Digest one_call(const std::uint8_t *msg, std::size_t n)
{
    SHA1_ALG_INFO ctx;
    SHA1_Init(&ctx);
    SHA1_Update(&ctx, msg, static_cast<std::uint32_t>(n));
    Digest d;
    SHA1_Final(&ctx, d.data());
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    std::size_t offset = in.byte() % 8;
    std::vector<std::size_t> cuts(in.byte() % 24);
    for (auto &c : cuts)
        c = in.u16() % 300;
    std::string m = in.rest();

    // The message at an address `offset` bytes past an allocation's start.
    std::vector<std::uint8_t> storage(offset + m.size() + 1);
    std::uint8_t *msg = storage.data() + offset;
    std::memcpy(msg, m.data(), m.size());
    Digest whole = one_call(msg, m.size());

    SHA1_ALG_INFO ctx;
    SHA1_Init(&ctx);
    std::size_t at = 0;
    for (std::size_t c : cuts) {
        std::size_t n = std::min(c, m.size() - at);
        SHA1_Update(&ctx, msg + at, static_cast<std::uint32_t>(n));
        at += n;
    }
    SHA1_Update(&ctx, msg + at, static_cast<std::uint32_t>(m.size() - at));
    Digest split;
    SHA1_Final(&ctx, split.data());
    FUZZ_CHECK(split == whole);

    // The same bytes at another alignment.
    std::vector<std::uint8_t> aligned(m.begin(), m.end());
    aligned.push_back(0);
    FUZZ_CHECK(one_call(aligned.data(), m.size()) == whole);

    // The text digests hash the bytes before the first zero byte.
    std::string text = c_text(m);
    Digest of_text = one_call(reinterpret_cast<const std::uint8_t *>(text.c_str()), text.size());
    char expected[41];
    for (std::size_t i = 0; i < 20; ++i)
        std::snprintf(expected + 2 * i, 3, "%02x", of_text[i]);
    char *hex = static_cast<char *>(std::malloc(41));
    FUZZ_CHECK(SHA1String(text.c_str(), hex) == CTR_OK);
    FUZZ_CHECK(std::memcmp(hex, expected, 41) == 0);
    std::memset(hex, 'Z', 41);
    FUZZ_CHECK(sha1HashString(text.c_str(), hex) == CTR_OK);
    FUZZ_CHECK(std::memcmp(hex, expected, 41) == 0);
    std::free(hex);
    return 0;
}
