// The command line of the library's usage text: "-E KEY IN OUT" encrypts and
// "-D KEY IN OUT" decrypts with TripleDESFile (CBC, PKCS padding).
#include "tool.h"

#include <cstdlib>
#include <cstring>

#include "des.h"
#include "main.h"

namespace qxsso_cli {

namespace {

// Prints Error's text for code on standard error.
void print_error(uint32_t code, const std::string &message)
{
    char *text = Error(code, escaped(message).c_str());
    if (text == nullptr) {
        complain(message);
        return;
    }
    std::fputs(text, stderr);
    std::free(text);
}

// A file name as TripleDESFile takes it: "-" is a file here, not a stream.
std::string as_file(const char *name)
{
    return std::strcmp(name, "-") == 0 ? std::string("./-") : std::string(name);
}

} // namespace

int run_old_form(int argc, char **argv)
{
    if (argc < 2 || argv[1][0] != '-')
        return -1;
    std::string option = argv[1];
    ChangeToCapital(option.data());
    if (option != "-E" && option != "-D")
        return -1;
    bool decrypt = option == "-D";

    // The key string, kept here and wiped from the argument list at once, so
    // that it shows in the process list as briefly as possible: also when the
    // command line is wrong.
    std::array<char, 25> key{};
    struct wipe_key {
        std::array<char, 25> &k;
        ~wipe_key() { wipe(k.data(), k.size()); }
    } guard{key};
    const bool key_string = argc >= 3 && argv[2][0] != '@';
    if (key_string) {
        std::strncpy(key.data(), argv[2], 24);
        wipe(argv[2], std::strlen(argv[2]));
        complain("warning: a key on the command line is visible to other users; "
                 "keep it in a key file (@FILE here, or --key-file with encrypt and decrypt)");
    }
    if (argc != 5) {
        print_error(CTR_USAGE_ERROR, "-E and -D take a key, an input file and an output file");
        return exit_usage;
    }

    if (!key_string) {
        std::string path = argv[2] + 1;
        qxsso_keyring *ring = nullptr;
        qxsso_key_file_error error{};
        int status = qxsso_keyring_load(&ring, path.c_str(), 0, &error);
        key_bytes bytes;
        if (status == QXSSO_OK)
            status = qxsso_keyring_key_bytes(ring, 0, bytes.bytes.data());
        qxsso_keyring_free(ring);
        if (status != QXSSO_OK) {
            print_error(CTR_KEYFILE_ERROR, path + ": " + key_file_problem(status, error, false));
            return exit_usage;
        }
        std::memcpy(key.data(), bytes.bytes.data(), 24);
    }

    std::string in = as_file(argv[3]), out = as_file(argv[4]);
    input_file input;
    if (!input.open(in))
        return exit_no;
    output_file output;
    bool usage_error = false;
    if (!output.open(out, input, &usage_error, true))
        return usage_error ? exit_usage : exit_no;
    // TripleDESFile opens both files by name: it is given the ones opened
    // here, through their descriptors.
    const std::string in_path = "/proc/self/fd/" + std::to_string(input.fd);
    uint32_t r = TripleDESFile(decrypt ? 1 : 0, MODE_CBC, PAD_PKCS, key.data(), in_path.c_str(),
                               output.path_for_writing().c_str());
    if (r != CTR_OK) {
        print_error(r, input.name + ": " + engine_failure(r, decrypt));
        return r == CTR_WEAK_KEY_ERROR ? exit_usage : exit_no;
    }
    return output.commit() ? exit_ok : exit_no;
}

} // namespace qxsso_cli
