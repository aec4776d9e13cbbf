#include "host/host_relaunch.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/rtl_services.h"
#include "host/host_main.h"
#include "platform/platform_diag.h"
#include "platform/platform_fs.h"
#include "platform/platform_process.h"
#include "shell/host_paths.h"

HostRelaunch g_relaunch;
static int64_t s_started = -1;  // the process the last relaunch started

static bool fits(const char* text) {
    return std::strlen(text) < static_cast<size_t>(HOST_RELAUNCH_PATH_BYTES);
}

bool host_relaunch_request(int launcher, const char* rom, const char* resume_path, const char* reason) {
    if (!rom || !fits(rom) || (resume_path && !fits(resume_path))) return false;
    g_relaunch.requested = 1;
    g_relaunch.launcher = launcher ? 1 : 0;
    std::strcpy(g_relaunch.rom, rom);
    g_relaunch.resume = resume_path ? 1 : 0;
    std::strcpy(g_relaunch.resume_path, resume_path ? resume_path : "");
    std::snprintf(g_relaunch.reason, sizeof g_relaunch.reason, "%s", reason ? reason : "");
    return true;
}

std::string host_relaunch_description(const HostRelaunch* relaunch) {
    if (relaunch->reason[0]) return std::string("in-game launcher: the restart for ") + relaunch->reason;
    return relaunch->launcher ? "the restart into the launcher" : "the restart";
}

const char* host_relaunch_restarted_text(void) {
    if (g_relaunch.reason[0]) return "in-game launcher: restarted";
    return g_relaunch.launcher ? "restarted into the launcher" : "restarted";
}

bool host_relaunch_left_resume_state(char* out, size_t capacity) {
    return pellory_abspath(HOST_RELAUNCH_RESUME_FILE, out, capacity) &&
           platform_regular_file_size(out, nullptr);
}

int host_relaunch_build_args(const HostRelaunch* relaunch, const char* config_path,
                             const char* args[HOST_RELAUNCH_MAX_ARGS]) {
    if (!relaunch || !args) return 0;
    int n = 0;
    args[n++] = relaunch->launcher ? "--launcher" : "--no-launcher";
    if (config_path) {
        args[n++] = "--config";
        args[n++] = config_path;
    }
    if (relaunch->resume) {
        args[n++] = "--resume-state";
        args[n++] = relaunch->resume_path;
    }
    args[n++] = "--rom";
    args[n++] = relaunch->rom;
    return n;
}

int host_relaunch_start(const char* exe_path, int argc, const char* const* argv) {
    if (!exe_path || !exe_path[0] || argc < 0 || (argc > 0 && !argv)) return 0;
    std::vector<std::string> command = {exe_path};
    for (int i = 0; i < argc; i++) {
        if (!argv[i]) return 0;
        command.emplace_back(argv[i]);
    }
    int error = 0;
    s_started = platform_start_detached(command, &error);
    if (s_started >= 0) return 1;
    // The command as a person would read it; the process itself got the arguments unquoted.
    std::string shown;
    for (const std::string& a : command) {
        if (!shown.empty()) shown += ' ';
        shown += '"' + a + '"';
    }
    platform_diag(nullptr, "[relaunch] %s failed: %s (%d): %s\n", platform_start_call(), std::strerror(error),
                  error, shown.c_str());
    return 0;
}

int pellory_host_relaunch(int argc, const char* const* argv) {
    char exe[1024];
    if (!pellory_exe_path(exe, sizeof exe)) {
        platform_diag(nullptr, "[relaunch] cannot determine this executable's path\n");
        return 0;
    }
    return host_relaunch_start(exe, argc, argv);
}

bool host_relaunch_at_shutdown(const char* config_path) {
    if (!g_relaunch.requested) return true;
    // A self-test switch: read here and not handed on, so the next run does not wait in its turn.
    const bool outlive = HostGetenv("RELAUNCH_SELFTEST_OUTLIVE") != nullptr;
    HostClearenv("RELAUNCH_SELFTEST_OUTLIVE");
    const char* args[HOST_RELAUNCH_MAX_ARGS];
    const int count = host_relaunch_build_args(&g_relaunch, config_path, args);
    if (!pellory_host_relaunch(count, args)) {
        // The game was ended for the run that did not start: the snapshot written for it is the
        // only record of the play since the last save, and the next start takes it up.
        if (g_relaunch.resume)
            host_report_breadcrumb("resume state %s: %s", "kept for the next start, which continues from it",
                                   g_relaunch.resume_path);
        host_report_breadcrumb("%s FAILED; start the game again%s",
                               host_relaunch_description(&g_relaunch).c_str(),
                               g_relaunch.resume ? ": it continues from this moment" : "");
        return false;
    }
    host_report_breadcrumb("%s", host_relaunch_restarted_text());
    // For tests of what runs leave behind: this run ends only after the run it started.
    if (outlive) platform_wait_process(s_started, -1);
    return true;
}
