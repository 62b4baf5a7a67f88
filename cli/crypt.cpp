// qxsso encrypt / decrypt: files and streams under the current key, through
// the library's streaming engine, in constant memory.
#include "tool.h"

#include <map>

#include "des.h"
#include "des3.h"
#include "main.h"

namespace qxsso_cli {

namespace {

// Filled in by the command-line parser and read only when the command runs. The defaults give
// Triple DES in CBC mode with PKCS padding. The parser admits four names for mode, so run_crypt
// can look it up with at() and not miss.
struct crypt_options {
    key_options keys;
    bool des = false;
    std::string mode = "cbc";
    bool no_padding = false;
    bool quiet = false;
    std::string in;
    std::string out;
};

// One streaming interface over the two ciphers' functions.
template <class Ctx>
struct engine;

// The engine functions are bound as constants, so stream calls them directly. Only the key
// schedule needs a wrapper: it fixes the key length at 24 bytes and gives both ciphers the same
// argument list.
template <>
struct engine<DES3_ALG_INFO> {
    static constexpr auto set = DES3_SetAlgInfo;
    static uint32_t schedule(const unsigned char *key, DES3_ALG_INFO *c)
    {
        return DES3_KeySchedule(key, 24, c);
    }
    static constexpr auto enc_init = DES3_EncInit;
    static constexpr auto enc_update = DES3_EncUpdate;
    static constexpr auto enc_final = DES3_EncFinal;
    static constexpr auto dec_init = DES3_DecInit;
    static constexpr auto dec_update = DES3_DecUpdate;
    static constexpr auto dec_final = DES3_DecFinal;
};

// Here the schedule takes the first 8 of the same key bytes and ignores the rest, so stream need
// not know which cipher it runs.
template <>
struct engine<DES_ALG_INFO> {
    static constexpr auto set = DES_SetAlgInfo;
    static uint32_t schedule(const unsigned char *key, DES_ALG_INFO *c)
    {
        return DES_KeySchedule(key, 8, c);
    }
    static constexpr auto enc_init = DES_EncInit;
    static constexpr auto enc_update = DES_EncUpdate;
    static constexpr auto enc_final = DES_EncFinal;
    static constexpr auto dec_init = DES_DecInit;
    static constexpr auto dec_update = DES_DecUpdate;
    static constexpr auto dec_final = DES_DecFinal;
};

// A multiple of the 8-byte block: a full piece is 8192 whole blocks, and only the last piece of an
// input can end inside one.
constexpr std::size_t piece = 64 * 1024;

// Streams input through the engine into output.  Returns the exit status.
template <class Ctx>
int stream(bool decrypt, uint32_t mode, uint32_t padding, const key_bytes &key, input_file &input,
           output_file &output, const crypt_options &o)
{
    using E = engine<Ctx>;
    // The context holds the key schedule, so the guard wipes it on each way out of the function,
    // early returns included.
    Ctx ctx{};
    struct wipe_ctx {
        Ctx &c;
        ~wipe_ctx() { wipe(&c, sizeof c); }
    } guard{ctx};

    // The order is fixed: set, schedule, init, then the updates and one final, all on the same
    // context.
    E::set(mode, padding, key.bytes.data(), &ctx);
    // A key that cannot be scheduled counts as a key error, exit status 2, and is found before any
    // input is read.
    if (uint32_t r = E::schedule(key.bytes.data(), &ctx); r != CTR_OK) {
        complain(key_file_name(o.keys), r == CTR_WEAK_KEY_ERROR
                                            ? "the current key makes a weak DES key"
                                            : "the current key cannot be scheduled");
        return exit_usage;
    }
    decrypt ? E::dec_init(&ctx) : E::enc_init(&ctx);

    // The output has room for one block more than a piece, so an update that also releases a block
    // held back earlier still fits.
    std::vector<unsigned char> in(piece), out(piece + 8);
    // One of the two holds plaintext in either direction, so both are wiped.
    struct wipe_buffers {
        std::vector<unsigned char> &a, &b;
        ~wipe_buffers()
        {
            wipe(a.data(), a.size());
            wipe(b.data(), b.size());
        }
    } buffers{in, out};

    progress meter(input.name, input.size(), o.quiet);
    // A return from inside the loop skips commit, so the output's destructor drops the temporary
    // file and the old target stays as it was. What went to standard output or a device cannot be
    // taken back.
    for (;;) {
        long n = input.read(in.data(), in.size());
        if (n < 0)
            return exit_no;
        // An empty input comes here at once and still goes through final, which decides whether
        // that is valid.
        if (n == 0)
            break;
        uint32_t out_len = 0;
        uint32_t r =
            decrypt
                ? E::dec_update(&ctx, in.data(), static_cast<uint32_t>(n), out.data(), &out_len)
                : E::enc_update(&ctx, in.data(), static_cast<uint32_t>(n), out.data(), &out_len);
        if (r != CTR_OK) {
            complain(input.name, engine_failure(r, decrypt));
            return exit_no;
        }
        if (!output.write(out.data(), out_len))
            return exit_no;
        meter.advance(static_cast<std::size_t>(n));
    }
    // With PKCS padding, encryption fills up to the next whole block, or adds a full one when the
    // input already ends on a block: 5 bytes become 8, and 16 become 24. Decryption finds bad
    // padding only here, after the earlier pieces have been written.
    uint32_t out_len = 0;
    uint32_t r = decrypt ? E::dec_final(&ctx, out.data(), &out_len)
                         : E::enc_final(&ctx, out.data(), &out_len);
    if (r != CTR_OK) {
        complain(input.name, engine_failure(r, decrypt));
        return exit_no;
    }
    // The target is replaced only once final has accepted the data and its last bytes are written.
    if (!output.write(out.data(), out_len) || !output.commit())
        return exit_no;
    meter.finish();
    return exit_ok;
}

int run_crypt(bool decrypt, const crypt_options &o)
{
    static const std::map<std::string, uint32_t> modes = {
        {"ecb", MODE_ECB}, {"cbc", MODE_CBC}, {"ofb", MODE_OFB}, {"cfb", MODE_CFB}};
    uint32_t mode = modes.at(o.mode);
    // Refused before a key or a file is touched.
    if (o.des && mode != MODE_ECB && mode != MODE_CBC) {
        complain("--des works with --mode ecb or cbc only");
        return exit_usage;
    }
    keyring_ptr ring = load_keyring(o.keys);
    if (!ring)
        return exit_usage;
    key_bytes key;
    // Index 0 is the current key, the first in the key file.
    if (int s = qxsso_keyring_key_bytes(ring.get(), 0, key.bytes.data()); s != QXSSO_OK) {
        complain(key_file_name(o.keys), qxsso_status_text(s));
        return exit_usage;
    }
    // Only the copied bytes are needed from here on, so the ring does not stay in memory through a
    // long run.
    ring.reset();

    input_file input;
    // The input comes first: output.open compares its file with the output's, to refuse writing
    // over what is being read.
    if (!input.open(o.in))
        return exit_no;
    output_file output;
    bool usage_error = false;
    if (!output.open(o.out, input, &usage_error))
        return usage_error ? exit_usage : exit_no;
    uint32_t padding = o.no_padding ? PAD_NONE : PAD_PKCS;
    return o.des ? stream<DES_ALG_INFO>(decrypt, mode, padding, key, input, output, o)
                 : stream<DES3_ALG_INFO>(decrypt, mode, padding, key, input, output, o);
}

void add_crypt_command(CLI::App &tool, std::vector<command> &commands, bool decrypt)
{
    // The parser keeps references to these fields after this function returns. The lambda below
    // shares ownership, so they live until the command has run.
    auto o = std::make_shared<crypt_options>();
    CLI::App *cmd = tool.add_subcommand(
        decrypt ? "decrypt" : "encrypt",
        decrypt ? "Decrypt a file or a stream under the current key"
                : "Encrypt a file or a stream under the current key (Triple DES CBC, PKCS "
                  "padding, as TripleDESFile)");
    add_key_options(*cmd, o->keys);
    cmd->add_flag("--des", o->des, "Single DES (first 8 key bytes), with --mode ecb or cbc");
    cmd->add_option("--mode", o->mode, "Mode of operation (default cbc)")
        ->check(CLI::IsMember({"ecb", "cbc", "ofb", "cfb"}));
    cmd->add_flag("--no-padding", o->no_padding,
                  "No PKCS padding: ECB and CBC inputs must be whole 8-byte blocks");
    cmd->add_flag("-q,--quiet", o->quiet, "No progress line");
    cmd->add_option("IN", o->in, "Input file (default or -: standard input)");
    cmd->add_option("OUT", o->out, "Output file (default or -: standard output)");
    commands.push_back({cmd, [o, decrypt] { return run_crypt(decrypt, *o); }});
}

} // namespace

void add_crypt_commands(CLI::App &tool, std::vector<command> &commands)
{
    add_crypt_command(tool, commands, false);
    add_crypt_command(tool, commands, true);
}

} // namespace qxsso_cli
