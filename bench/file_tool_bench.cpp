// Command-line driver of the file services for whole-process comparisons
// (bench/file_bench.sh times it beside openssl and sha1sum):
//   file_tool_bench enc KEY IN OUT   Triple DES CBC with PKCS padding
//   file_tool_bench dec KEY IN OUT
//   file_tool_bench sha1 IN OUT      20-byte digest file
// Prints nothing on success; a failure prints the result code and exits 1.
// It is a plain program, not a Google Benchmark one.
#include "des.h"
#include "main.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    std::uint32_t code = 0;
    if (argc == 5 && std::strcmp(argv[1], "enc") == 0)
        code = TripleDESFile(0, MODE_CBC, PAD_PKCS, argv[2], argv[3], argv[4]);
    else if (argc == 5 && std::strcmp(argv[1], "dec") == 0)
        code = TripleDESFile(1, MODE_CBC, PAD_PKCS, argv[2], argv[3], argv[4]);
    else if (argc == 4 && std::strcmp(argv[1], "sha1") == 0)
        code = SHA1File(argv[2], argv[3]);
    else {
        std::fprintf(stderr, "usage: %s enc|dec KEY IN OUT | sha1 IN OUT\n", argv[0]);
        // Run without arguments (as by a loop over every benchmark) it has nothing to do.
        return argc == 1 ? 0 : 2;
    }
    if (code != CTR_OK) {
        std::fprintf(stderr, "%s: result code 0x%04x\n", argv[1], static_cast<unsigned>(code));
        return 1;
    }
    return 0;
}
