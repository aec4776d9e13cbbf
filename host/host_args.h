// The desktop host's command line: a fixed set of options sorted into `HostArgs`, the usage
// text, and the check that refuses options nobody understood.
#pragma once

#include <cstdint>

enum { HOST_ARGS_PATH_BYTES = 1024 };

struct HostArgs {
    // Each path points into its buffer below when it could be made absolute, else at the
    // argument itself; null when not given.
    const char* rom;
    const char* config;
    const char* script;
    const char* framedump;
    const char* resume_state;
    int32_t paused;
    int32_t launcher;
    int32_t no_launcher;
    int32_t expose_coverage_mod;
    int32_t coverage_capture;  // -1 not given, 0 off, 1 on
    int32_t help;
    char rom_buf[HOST_ARGS_PATH_BYTES];
    char config_buf[HOST_ARGS_PATH_BYTES];
    char script_buf[HOST_ARGS_PATH_BYTES];
    char framedump_buf[HOST_ARGS_PATH_BYTES];
    char resume_state_buf[HOST_ARGS_PATH_BYTES];
};

// ---- host_args.cpp --------------------------------------------------------------------------
// Fills `args` from argv[1..argc-1] and leaves in argv (null-terminated, *argc updated) only
// the arguments it did not take. False, after a message on stderr, for a missing path, a bad
// --coverage-capture value, or --launcher with --no-launcher; true at once when help is asked.
bool pellory_host_args_parse(int* argc, char** argv, HostArgs* args);
// False, after the message and the usage, when a leftover argument is an option ("-x...").
bool pellory_host_args_reject_unknown(int argc, char** argv, const char* program_name,
                                      const char* extra_text);
// Prints the usage to stderr, then `extra_text` when it is not empty: beside a refusal.
void pellory_host_args_usage(const char* program_name, const char* extra_text);
// The same text on standard output: the answer to --help.
void pellory_host_args_help(const char* program_name, const char* extra_text);
// What --help adds after the usage: the coverage options record only where compiled game code
// falls back to the interpreter, so a build without such code captures nothing.
extern const char kHostArgsHelpNote[];
