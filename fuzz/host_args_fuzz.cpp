// The desktop host's command line as whatever started it (a shortcut, a script, the launcher's
// relaunch) put it together: options are taken only whole and with their path, every argument
// not taken is left in argv in its order with the terminating null after it, every path comes
// out absolute and terminated or as the argument itself, and the check of what is left refuses
// exactly the leftovers that look like options (all this for a command line it accepts).
//
// Input: the arguments after the program name, each ended by a NUL byte.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/host_args.h"

namespace {

void check_path(const char* path, const char* buffer, const std::vector<std::string>& given) {
    if (!path) return;
    if (path == buffer) {
        FUZZ_CHECK(std::memchr(buffer, 0, HOST_ARGS_PATH_BYTES) != nullptr);
        FUZZ_CHECK(buffer[0] == '/');
        return;
    }
    // Not made absolute: it is one of the arguments itself.
    bool found = false;
    for (const std::string& g : given) found = found || g == path;
    FUZZ_CHECK(found);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> given = fuzz_split(data, size, std::string(1, '\0'));
    if (!given.empty() && given.back().empty()) given.pop_back();
    if (given.size() > 64) return 0;
    std::vector<std::string> storage = given;
    std::vector<char*> argv;
    std::string program = "pellory";
    argv.push_back(program.data());
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(argv.size()) - 1;
    FuzzGuard guard(64 * 1024);

    HostArgs args;
    std::memset(&args, 0x5A, sizeof args);
    const bool ok = pellory_host_args_parse(&argc, argv.data(), &args);
    // A refused command line ends the program; what argv holds then is not used.
    if (!ok) return 0;
    FUZZ_CHECK(argc >= 1 && argc <= static_cast<int>(given.size()) + 1);
    FUZZ_CHECK(argv[argc] == nullptr);
    FUZZ_CHECK(argv[0] == program.data());
    // What is left is a subsequence of the arguments, in order.
    size_t at = 0;
    for (int i = 1; i < argc; i++) {
        while (at < storage.size() && argv[i] != storage[at].data()) at++;
        FUZZ_CHECK(at < storage.size());
        at++;
    }
    FUZZ_CHECK(args.coverage_capture >= -1 && args.coverage_capture <= 1);
    FUZZ_CHECK(args.help || !(args.launcher && args.no_launcher));
    if (args.help) return 0;
    check_path(args.rom, args.rom_buf, given);
    check_path(args.config, args.config_buf, given);
    check_path(args.script, args.script_buf, given);
    check_path(args.framedump, args.framedump_buf, given);
    check_path(args.resume_state, args.resume_state_buf, given);

    bool option_left = false;
    for (int i = 1; i < argc; i++) option_left = option_left || (argv[i][0] == '-' && argv[i][1]);
    FUZZ_CHECK(pellory_host_args_reject_unknown(argc, argv.data(), "pellory", "") == !option_left);
    return 0;
}
