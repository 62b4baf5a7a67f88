// qxsso sha1: digests in sha1sum's lines, and their check as sha1sum -c
// does it (the same standard output and exit status; standard error is ours).
#include "tool.h"

#include <cstdio>
#include <optional>

#include "main.h"
#include "sha1.h"

namespace qxsso_cli {

namespace {

// The same list of files is hashed, or with check read as checksum lists.
struct sha1_options {
    bool check = false;
    bool quiet = false;
    std::vector<std::string> files;
};

// Inputs are hashed piece by piece, so memory use does not grow with the file.
constexpr std::size_t piece = 64 * 1024;

// The digest of one input as 40 lowercase hex digits, or nothing after
// saying why on standard error.
std::optional<std::string> digest_of(const std::string &path, bool quiet)
{
    input_file input;
    // open and read have already reported the failure, so the callers add no reason of their own.
    if (!input.open(path))
        return std::nullopt;
    std::vector<unsigned char> buffer(piece);
    SHA1_ALG_INFO ctx;
    SHA1_Init(&ctx);
    progress meter(input.name, input.size(), quiet);
    for (;;) {
        long n = input.read(buffer.data(), buffer.size());
        if (n < 0)
            return std::nullopt;
        // An empty input skips the update and still yields a digest, that of zero bytes.
        if (n == 0)
            break;
        SHA1_Update(&ctx, buffer.data(), static_cast<uint32_t>(n));
        meter.advance(static_cast<std::size_t>(n));
    }
    unsigned char digest[20];
    SHA1_Final(&ctx, digest);
    meter.finish();
    // Two digits a byte and the terminator: 2 * 20 + 1 = 41 characters.
    char hex[2 * sizeof digest + 1];
    GetHexFromByte(digest, sizeof digest, hex); // the library's lowercase hex
    return std::string(hex);
}

// A name as sha1sum writes it: with a leading backslash on the line and
// escapes when it holds one of the characters in special.
bool escape_name(const std::string &name, std::string_view special, std::string &out)
{
    // The result tells the caller whether to put a backslash before the whole line.
    if (name.find_first_of(special) == std::string::npos) {
        out = name;
        return false;
    }
    out.clear();
    for (char c : name) {
        // Once a name is escaped at all, its backslashes are doubled even when special does not
        // list them, or the escapes could not be undone. A lone backslash does not by itself start
        // escaping then: with special holding just a newline, a\b stays as it is.
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r' && special.find('\r') != std::string_view::npos)
            out += "\\r";
        else
            out += c;
    }
    return true;
}

bool write_stdout(const std::string &text)
{
    // The callers ignore a short write, because the stream keeps its error flag until
    // finish_stdout looks at it.
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

int finish_stdout(int status)
{
    // Output is buffered, so a full disk may show only at the flush. A write error overrides the
    // status, even a successful one.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        complain("-", "write error");
        return exit_no;
    }
    return status;
}

int run_digests(const sha1_options &o)
{
    std::vector<std::string> files = o.files;
    // No names at all means standard input, shown as "-".
    if (files.empty())
        files.push_back("-");
    int status = exit_ok;
    for (const std::string &file : files) {
        auto hex = digest_of(file, o.quiet);
        if (!hex) {
            // One unreadable file fails the run, but the others are still hashed.
            status = exit_no;
            continue;
        }
        std::string name;
        // A name of a, newline, b is printed as a\nb, with a backslash before the digest to mark
        // it.
        bool escaped = escape_name(file, "\\\n\r", name);
        write_stdout((escaped ? "\\" : "") + *hex + "  " + name + "\n");
    }
    return finish_stdout(status);
}

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Both letter cases pass here; parse_line lowers them afterwards.
bool is_digest(std::string_view s)
{
    if (s.size() != 40)
        return false;
    for (char c : s)
        if (!is_hex(c))
            return false;
    return true;
}

// As parse_line returns it, hex is in lower case and name has its escapes undone and is not empty.
struct check_line {
    std::string hex;
    std::string name;
};

// Undoes the escapes of an escaped name ("\\\\", "\\n", "\\r").
bool unescape(std::string &name)
{
    // The result is built aside, so a refused name is left unchanged.
    std::string plain;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            plain += name[i];
            continue;
        }
        // A backslash at the very end escapes nothing, so the line is malformed, as with an
        // unknown letter after it.
        if (++i == name.size())
            return false;
        switch (name[i]) {
        case '\\': plain += '\\'; break;
        case 'n': plain += '\n'; break;
        case 'r': plain += '\r'; break;
        default: return false;
        }
    }
    name = plain;
    return true;
}

// One line of a checksum list, in sha1sum's form ("HEX  NAME", "HEX *NAME")
// or the BSD form ("SHA1 (NAME) = HEX"); nothing when it is neither.  As in
// sha1sum, the first line of sha1sum's form settles whether the lines carry a
// type character (" " or "*") before the name: *typed holds that answer.
std::optional<check_line> parse_line(std::string_view s, std::optional<bool> &typed)
{
    // Lists with CR LF line ends are accepted; the caller has removed the line feed.
    if (!s.empty() && s.back() == '\r')
        s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    // The mark stands before the digest or the SHA1 tag, so it is taken off before either form is
    // tried.
    bool escaped = !s.empty() && s.front() == '\\';
    if (escaped)
        s.remove_prefix(1);
    check_line line;
    if (s.substr(0, 4) == "SHA1") {
        std::string_view rest = s.substr(4);
        if (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
        // At least 41 characters, the parenthesis and 40 digits, keep both lengths below from
        // wrapping round.
        if (rest.empty() || rest.front() != '(' || rest.size() < 41)
            return std::nullopt;
        // The line is taken apart from its end, because the name may itself contain ") = ". For
        // "(a) = HEX", head starts as "a) = ", and losing the spaces, the equals sign, one more
        // space and the parenthesis leaves "a".
        std::string_view hex = rest.substr(rest.size() - 40);
        std::string_view head = rest.substr(1, rest.size() - 41);
        while (!head.empty() && head.back() == ' ')
            head.remove_suffix(1);
        if (!is_digest(hex) || head.empty() || head.back() != '=')
            return std::nullopt;
        head.remove_suffix(1);
        if (!head.empty() && head.back() == ' ')
            head.remove_suffix(1);
        if (head.empty() || head.back() != ')')
            return std::nullopt;
        head.remove_suffix(1);
        line.hex = hex;
        line.name = head;
    } else {
        // 42 is the least possible: 40 digits, a separator and one character of name. The length
        // test comes first, so s[40] exists.
        if (s.size() < 42 || !is_digest(s.substr(0, 40)) || (s[40] != ' ' && s[40] != '\t'))
            return std::nullopt;
        std::string_view rest = s.substr(41);
        bool type_char = !rest.empty() && (rest.front() == ' ' || rest.front() == '*');
        // After "HEX  NAME" the rest is " NAME", so typed becomes true and a later "HEX NAME" is
        // refused. When "HEX NAME" comes first, typed is false and a later second space belongs to
        // the name.
        if (!typed)
            typed = type_char && rest.size() > 1;
        if (*typed) {
            if (!type_char)
                return std::nullopt;
            rest.remove_prefix(1);
        }
        line.hex = s.substr(0, 40);
        line.name = rest;
    }
    if (line.name.empty() || (escaped && !unescape(line.name)))
        return std::nullopt;
    // digest_of gives lower case, and check_list compares the two as plain strings.
    for (char &c : line.hex)
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    return line;
}

std::string plural(long n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Checks one list; false when a file did not match or could not be read.
bool check_list(const std::string &list, bool quiet)
{
    std::FILE *f = list == "-" ? stdin : std::fopen(list.c_str(), "r");
    std::string shown = list == "-" ? "standard input" : list;
    if (f == nullptr) {
        complain(list, errno_text(errno));
        return false;
    }
    // good counts well-formed lines, whatever their files turn out to be; failed and unreadable
    // are parts of it, improper is not.
    long good = 0, failed = 0, unreadable = 0, improper = 0;
    std::optional<bool> typed;
    char *text = nullptr;
    std::size_t cap = 0;
    ssize_t len;
    // getline reuses and enlarges one buffer, freed once after the loop. The views into it last
    // only until the next call; parse_line copies what must stay.
    while ((len = getline(&text, &cap, f)) >= 0) {
        std::string_view s(text, static_cast<std::size_t>(len));
        if (!s.empty() && s.back() == '\n')
            s.remove_suffix(1);
        // Blank lines are passed over and not counted as improper.
        if (s.empty())
            continue;
        auto line = parse_line(s, typed);
        if (!line) {
            ++improper;
            continue;
        }
        ++good;
        std::string name;
        // Only a newline in the name starts escaping here, unlike in run_digests, where a
        // backslash or carriage return does too.
        bool escaped = escape_name(line->name, "\n", name);
        std::string head = (escaped ? "\\" : "") + name + ": ";
        auto hex = digest_of(line->name, quiet);
        if (!hex) {
            ++unreadable;
            write_stdout(head + "FAILED open or read\n");
        } else if (*hex != line->hex) {
            ++failed;
            write_stdout(head + "FAILED\n");
        } else {
            write_stdout(head + "OK\n");
        }
    }
    // The error flag has to be read before the stream is closed.
    bool read_error = std::ferror(f) != 0;
    std::free(text);
    if (f != stdin)
        std::fclose(f);
    if (read_error) {
        complain(list, "read error");
        return false;
    }
    // A list without one usable line fails, so an empty or wrong file does not pass as a
    // successful check.
    if (good == 0) {
        complain(shown, "no properly formatted checksum lines found");
        return false;
    }
    if (improper > 0)
        complain("WARNING: " + plural(improper, "line is improperly formatted",
                                      "lines are improperly formatted"));
    if (unreadable > 0)
        complain("WARNING: " + plural(unreadable, "listed file could not be read",
                                      "listed files could not be read"));
    if (failed > 0)
        complain("WARNING: " + plural(failed, "computed checksum did NOT match",
                                      "computed checksums did NOT match"));
    // Improper lines bring a warning but do not change the result.
    return failed == 0 && unreadable == 0;
}

int run_check(const sha1_options &o)
{
    std::vector<std::string> lists = o.files;
    if (lists.empty())
        lists.push_back("-");
    bool all = true;
    // The call stands to the left of &&, so every list is checked even after one has failed.
    for (const std::string &list : lists)
        all = check_list(list, o.quiet) && all;
    return finish_stdout(all ? exit_ok : exit_no);
}

} // namespace

void add_sha1_command(CLI::App &tool, std::vector<command> &commands)
{
    auto o = std::make_shared<sha1_options>();
    CLI::App *cmd = tool.add_subcommand(
        "sha1", "Print SHA-1 digests as sha1sum does, or check them (--check LIST)");
    cmd->add_flag("-c,--check", o->check, "Read digests from the files given and check them");
    cmd->add_flag("-q,--quiet", o->quiet, "No progress line");
    cmd->add_option("FILE", o->files, "Files (default or -: standard input)");
    // The flag is read when the command runs, since parsing has not happened yet at this point.
    commands.push_back({cmd, [o] { return o->check ? run_check(*o) : run_digests(*o); }});
}

} // namespace qxsso_cli
