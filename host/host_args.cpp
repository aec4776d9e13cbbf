/*
 * Sorts the command line in one pass: known options go into HostArgs, and what it does not know is
 * packed towards the front of argv. The paths stay raw argv pointers during that pass and are made
 * absolute only after it, once help and conflicting options are dealt with. The check for unknown
 * options is a separate step meant for the argv the parser leaves behind. One option list serves
 * both the usage printed beside an error and the help on standard output.
 */
#include "host/host_args.h"

#include <cstdio>
#include <cstring>

#include "platform/platform_diag.h"
#include "runtime/tier2_capture.h"
#include "shell/host_paths.h"

static const char kUsageOptions[] =
    "  <rom>                 ROM to run. Optional: the launcher or a\n"
    "                        cached rom.cfg supplies one otherwise.\n"
    "  --rom <path>          the same thing under a flag, for callers\n"
    "                        that build a command line programmatically.\n"
    "  --no-launcher         boot straight into the game.\n"
    "  --launcher            force the launcher even with a ROM given.\n"
    "  --config <path>       use this config.ini instead of anchoring to\n"
    "                        the executable's directory.\n"
    "  --expose-coverage-mod show the optional Coverage Capture mod.\n"
    "  --coverage-capture=on|off override capture for this run.\n"
    "  --paused              start paused.\n"
    "  --script <path>       run an input script.\n"
    "  --framedump <dir>     write frames to this directory.\n"
    "  --resume-state <path> load this save state before the first frame,\n"
    "                        then delete it (the in-game launcher's restart).\n"
    "  --help, -h            this message.\n";

// 941 characters plus the terminator. Any edit to the option list that changes its length stops
// the build until this number is changed with it.
static_assert(sizeof(kUsageOptions) == 941 + 1, "usage option list changed length");

const char kHostArgsHelpNote[] =
    "\n--expose-coverage-mod and --coverage-capture capture nothing in a\n"
    "build without compiled game code (a setup build, which plays the ROM\n"
    "in the interpreter).\n";

static const char* name_or_default(const char* name) {
    return name && *name ? name : "<game>";
}

// Diagnostics are whole lines: an empty one sets the usage and its errors apart.
static void blank_line(void) {
    platform_diag(nullptr, "%s", "");
}

static void print_usage(const char* program_name, const char* extra_text) {
    platform_diag(nullptr, "usage: %s [options] [<rom>]\n", name_or_default(program_name));
    blank_line();
    platform_diag(nullptr, "%s", kUsageOptions);
    if (extra_text && *extra_text) platform_diag(nullptr, "%s", extra_text);
}

void pellory_host_args_usage(const char* program_name, const char* extra_text) {
    print_usage(program_name, extra_text);
}

void pellory_host_args_help(const char* program_name, const char* extra_text) {
    // One printf writes the whole text here, where print_usage sends it through platform_diag in
    // pieces. A null extra text becomes an empty string, because %s needs a valid pointer.
    std::printf("usage: %s [options] [<rom>]\n\n%s%s", name_or_default(program_name), kUsageOptions,
                extra_text ? extra_text : "");
    std::fflush(stdout);
}

// The absolute form of `path` in `buffer`, or the argument itself when it cannot be formed.
static const char* absolute_or_given(const char* path, char* buffer) {
    // Null passes through, so an option that was not given stays null. The buffer must hold
    // HOST_ARGS_PATH_BYTES, as each of the path buffers in HostArgs does.
    if (!path) return nullptr;
    return pellory_abspath(path, buffer, HOST_ARGS_PATH_BYTES) ? buffer : path;
}

bool pellory_host_args_parse(int* argc, char** argv, HostArgs* args) {
    if (!argc || !argv || !args) return false;
    std::memset(args, 0, sizeof(*args));
    // Zero already means "off", so the cleared struct needs -1 here to tell "not given" apart.
    args->coverage_capture = -1;

    const char* program = *argc > 0 ? argv[0] : nullptr;
    const char* rom_flag = nullptr;
    const char* rom_positional = nullptr;
    struct PathOption {
        const char* name;
        const char** target;
    };
    // Options that take the next argument as a path. --rom goes to a local instead of a field, so
    // that it can be weighed against the positional ROM after the loop.
    const PathOption path_options[] = {
        {"--rom", &rom_flag},
        {"--config", &args->config},
        {"--script", &args->script},
        {"--framedump", &args->framedump},
        {"--resume-state", &args->resume_state},
    };

    // Next free slot for an argument that is not taken; argv[0] stays in place. For {game,
    // --paused, -x, a.sfc}, -x moves to argv[1], argv[2] becomes null and the count ends at 2.
    int write = *argc > 0 ? 1 : 0;
    for (int i = 1; i < *argc; i++) {
        const char* arg = argv[i];
        if (!arg) continue;
        if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) {
            // Only noted here: the scan goes on, so the arguments after it are still sorted and a
            // later option error still returns false.
            args->help = 1;
            continue;
        }
        if (!std::strcmp(arg, "--no-launcher")) {
            args->no_launcher = 1;
            continue;
        }
        if (!std::strcmp(arg, "--launcher")) {
            args->launcher = 1;
            continue;
        }
        if (!std::strcmp(arg, "--paused")) {
            args->paused = 1;
            continue;
        }
        if (!std::strcmp(arg, "--expose-coverage-mod")) {
            args->expose_coverage_mod = 1;
            continue;
        }
        // 19 is the length of the prefix with its equals sign. Without that sign the argument
        // matches nothing here and stays in argv as a leftover.
        if (!std::strncmp(arg, "--coverage-capture=", 19)) {
            const char* value = arg + 19;
            if (!std::strcmp(value, "on")) {
                args->coverage_capture = 1;
            } else if (!std::strcmp(value, "off")) {
                args->coverage_capture = 0;
            } else {
                platform_diag(nullptr, "--coverage-capture requires on or off\n");
                return false;
            }
            continue;
        }
        bool taken = false;
        for (const PathOption& option : path_options) {
            if (std::strcmp(arg, option.name) != 0) continue;
            // The next argument is taken whatever it looks like, so "--rom --paused" names a ROM
            // called "--paused". When an option is repeated, the last path wins.
            if (i + 1 >= *argc || !argv[i + 1]) {
                platform_diag(nullptr, "%s requires a path\n", arg);
                blank_line();
                print_usage(program, nullptr);
                // Leaving from inside the loop skips the update of *argc, while earlier leftovers
                // may already have moved within argv.
                return false;
            }
            *option.target = argv[++i];
            taken = true;
            break;
        }
        if (taken) continue;
        // Only the first plain argument becomes the ROM. A second one, an empty string and a lone
        // "-" stay in argv.
        if (!rom_positional && arg[0] && arg[0] != '-') {
            rom_positional = arg;
            continue;
        }
        // The write index never passes i, so no argument is overwritten before it has been read.
        argv[write++] = argv[i];
    }
    // When nothing was taken this is argv[argc], so the array must have that slot, as the one
    // given to main does.
    if (*argc > 0) argv[write] = nullptr;
    *argc = write;

    // Help returns before the ROM is chosen, the paths are made absolute or the coverage capture
    // is configured; args->rom is still null here even if a ROM was named.
    if (args->help) return true;
    if (args->launcher && args->no_launcher) {
        platform_diag(nullptr, "--launcher and --no-launcher are mutually exclusive\n");
        blank_line();
        print_usage(program, nullptr);
        return false;
    }
    // Compares the text as typed, before either is made absolute, so "a.sfc" and "./a.sfc" count
    // as different and bring the note.
    if (rom_flag && rom_positional && std::strcmp(rom_flag, rom_positional) != 0) {
        platform_diag(nullptr, "note: --rom %s overrides the positional ROM %s\n", rom_flag, rom_positional);
    }
    args->rom = absolute_or_given(rom_flag ? rom_flag : rom_positional, args->rom_buf);
    args->config = absolute_or_given(args->config, args->config_buf);
    args->script = absolute_or_given(args->script, args->script_buf);
    args->framedump = absolute_or_given(args->framedump, args->framedump_buf);
    args->resume_state = absolute_or_given(args->resume_state, args->resume_state_buf);
    // The launch's say on the coverage capture; the start-up adds the configuration's later.
    tier2_capture_configure(args->expose_coverage_mod, -1, args->coverage_capture);
    return true;
}

// Stops at the first leftover that starts with "-" and has more after it. A lone "-" and extra
// plain arguments pass. Without a program name, the usage falls back to argv[0].
bool pellory_host_args_reject_unknown(int argc, char** argv, const char* program_name,
                                      const char* extra_text) {
    if (argc < 2 || !argv) return true;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (arg && arg[0] == '-' && arg[1]) {
            platform_diag(nullptr, "unknown option: %s\n", arg);
            blank_line();
            print_usage(program_name && *program_name ? program_name : argv[0], extra_text);
            return false;
        }
    }
    return true;
}
