// What every command of the qxsso tool shares: exit statuses, messages, the
// key options and the key ring, wiping, inputs and outputs, the progress line.
#pragma once

#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qxsso.h"

namespace qxsso_cli {

// 0: yes; 1: a negative answer or a failed operation; 2: usage and key errors.
enum exit_status { exit_ok = 0, exit_no = 1, exit_usage = 2 };

// Text safe to show on a terminal: every byte below 0x20, DEL, every C1
// control and every byte of an invalid UTF-8 sequence as \xNN.
std::string escaped(std::string_view text);
// Appends text to out, which may hold secrets: when out must grow, the
// buffer it leaves is wiped.
void append_wiped(std::string &out, std::string_view text);
// Appends a value meant for standard output: raw, or escaped when standard
// output is a terminal.
void append_for_stdout(std::string &out, std::string_view value);

// "qxsso: SUBJECT: REASON" or "qxsso: REASON" on standard error, both escaped.
void complain(std::string_view subject, std::string_view reason);
void complain(std::string_view reason);
// The reason of errno as strerror words it ("Permission denied").
std::string errno_text(int error);

// A command after parsing: the subcommand, what running it does, and which
// words of its command line hold a secret (wiped before it runs).
struct command {
    CLI::App *app;
    std::function<int()> run;
    std::function<bool(std::string_view word)> is_secret = nullptr;
};

void add_cookie_commands(CLI::App &tool, std::vector<command> &commands);
void add_crypt_commands(CLI::App &tool, std::vector<command> &commands);
void add_sha1_command(CLI::App &tool, std::vector<command> &commands);
void add_key_commands(CLI::App &tool, std::vector<command> &commands);
// The usage text's own form "-E KEY IN OUT" / "-D KEY IN OUT"; -1 when argv is
// not in that form, else the exit status.
int run_old_form(int argc, char **argv);

// Zeroes memory in a way the optimiser keeps.
void wipe(void *p, std::size_t n);
void wipe(std::string &s);
// Wipes a string when the scope ends.
struct wipe_on_exit {
    std::string &s;
    ~wipe_on_exit() { wipe(s); }
};

// Where the key file comes from: --key-file, else QXSSO_KEY_FILE.
struct key_options {
    std::string key_file;
    bool allow_shared = false;
};
void add_key_options(CLI::App &cmd, key_options &keys);

struct keyring_free {
    void operator()(qxsso_keyring *ring) const { qxsso_keyring_free(ring); }
};
using keyring_ptr = std::unique_ptr<qxsso_keyring, keyring_free>;

// The ring of the key file, or null after saying why on standard error.
keyring_ptr load_keyring(const key_options &keys);
// The key file's name as messages show it.
std::string key_file_name(const key_options &keys);
// Why qxsso_keyring_load refused a key file; can_allow_shared when the
// command has --allow-shared-key-file.
std::string key_file_problem(int status, const qxsso_key_file_error &error, bool can_allow_shared);
// The words for a CTR_* result code of a file or stream operation.
std::string engine_failure(uint32_t code, bool decrypting);

// The 24 key bytes of one key of a ring, wiped when it goes.
struct key_bytes {
    std::array<unsigned char, 24> bytes{};
    ~key_bytes() { wipe(bytes.data(), bytes.size()); }
};

// An input stream: a file, or standard input for "-" or no name.
struct input_file {
    int fd = -1;
    std::string name; // as messages show it
    struct stat info {};
    bool is_stdin = false;

    ~input_file();
    // Opens path ("" or "-": standard input); false after saying why.
    bool open(const std::string &path);
    // Reads up to n bytes: the count, 0 at the end, -1 after saying why.
    long read(unsigned char *p, std::size_t n);
    // The size when the input is a regular file, else -1.
    long long size() const;
};

// An output stream.  A regular or missing file is written through a temporary
// file in the same folder that replaces it only on commit(), so a failure
// leaves no half-written output and an existing file untouched; standard
// output and devices are written directly.
class output_file {
public:
    ~output_file();
    // Opens path ("" or "-": standard output); refuses the input's own file.
    // False after saying why; *usage_error then tells whether it was one.
    // With by_path the bytes are written by someone else through
    // path_for_writing(): the temporary file then lies in a fresh private
    // folder that is reached only through a descriptor held open, so that no
    // one who may write to the output's folder can swap a link or a folder in.
    bool open(const std::string &path, const input_file &input, bool *usage_error,
              bool by_path = false);
    bool write(const unsigned char *p, std::size_t n);
    // Completes the output: renames the temporary over the file.
    bool commit();

    const std::string &name() const { return name_; }
    // With by_path: where the bytes go, a /proc/self/fd path.
    const std::string &path_for_writing() const { return fd_path_; }

private:
    void discard();
    bool open_private_folder(std::string folder);
    // Where the temporary file is: a descriptor of its folder and its name.
    int temp_folder() const { return folder_fd_ >= 0 ? folder_fd_ : AT_FDCWD; }

    int fd_ = -1;
    std::string name_;
    std::string target_; // the file that commit() replaces
    std::string temp_;   // the temporary, while one exists (in its folder)
    std::string folder_; // the private folder, while one exists
    int folder_fd_ = -1;
    std::string fd_path_;
    mode_t mode_ = 0;
};

// A progress line on standard error, when it is a terminal and not --quiet:
// percent, bytes, rate and time left, redrawn a few times a second, for inputs
// of known size of at least 8 MiB and for any input still running after 1 s.
class progress {
public:
    progress(std::string name, long long total, bool quiet);
    ~progress();
    void advance(std::size_t bytes)
    {
        done_ += static_cast<long long>(bytes);
        if (enabled_ && done_ >= next_check_)
            tick();
    }
    // Draws the last line, after the whole input (if a line was drawn).
    void finish();

private:
    void tick();
    void draw(bool last);

    std::string name_;
    long long total_;
    long long done_ = 0;
    long long next_check_ = 0;
    bool enabled_;
    bool shown_ = false;
    double start_ = 0;
    double last_draw_ = 0;
};

} // namespace qxsso_cli
