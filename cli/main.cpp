// qxsso COMMAND [OPTIONS] [ARGS]: dispatches to the command families.
#include "tool.h"

#include <sys/resource.h>

#include <cstring>

int main(int argc, char **argv)
{
    using namespace qxsso_cli;
    // Key material passes through this process: never write it to a core file.
    struct rlimit no_core {};
    // Both the soft and the hard limit are zero, so an unprivileged process cannot raise them
    // again.
    setrlimit(RLIMIT_CORE, &no_core);

    // A negative status means the arguments are not in the old form. This must come before the
    // parser, which does not know -E and -D.
    if (int status = run_old_form(argc, argv); status >= 0)
        return status;

    CLI::App tool{"Reads and makes sign-on cookies, encrypts and decrypts files and streams "
                  "with the cookie key, prints and checks SHA-1 digests, and makes key strings.",
                  "qxsso"};
    tool.set_version_flag("-V,--version", "qxsso " QXSSO_VERSION);
    tool.require_subcommand(1);
    tool.footer("Keys come from --key-file FILE or $QXSSO_KEY_FILE. The old form\n"
                "  qxsso -E KEY IN OUT / qxsso -D KEY IN OUT\n"
                "encrypts or decrypts with TripleDESFile (KEY, or @FILE for a key file).\n"
                "Exit status: 0 yes, 1 a negative answer or a failure, 2 usage and key errors.");
    // Each family adds its subcommands to the parser and, for each, an entry here with the
    // function to run.
    std::vector<command> commands;
    add_cookie_commands(tool, commands);
    add_crypt_commands(tool, commands);
    add_sha1_command(tool, commands);
    add_key_commands(tool, commands);

    // Help and version requests arrive as exceptions derived from ParseError, so they are caught
    // before it; otherwise they would end as usage errors.
    try {
        tool.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return tool.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return tool.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return tool.exit(e);
    } catch (const CLI::ParseError &e) {
        complain(e.what());
        complain("see 'qxsso --help', or 'qxsso COMMAND --help'");
        return exit_usage;
    }
    // Exactly one subcommand is required, so the first parsed entry is the one to run. Secret
    // arguments are wiped only now, when the parser has its own copies.
    for (const command &c : commands) {
        if (!c.app->parsed())
            continue;
        // Out of the process list (/proc/PID/cmdline) before any work.
        if (c.is_secret)
            for (int i = 1; i < argc; ++i)
                if (c.is_secret(argv[i]))
                    wipe(argv[i], std::strlen(argv[i]));
        return c.run();
    }
    return exit_usage;
}
