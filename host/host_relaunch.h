// Restarting the program: some changes cannot reach a running game (another ROM, the audio
// device, the renderer, mods), and a lobby session may ask to go back to the lobby. The host
// then shuts down and starts its own executable again with a command line that recreates the
// situation. The new process gets exactly the arguments built here, each one as it is (no
// quoting, no shell), in its own session, with this process's environment and working folder.
#pragma once

#include <cstdint>

// A restart of the program at shutdown with a command line that recreates the situation.
constexpr int HOST_RELAUNCH_PATH_BYTES = 1024;
struct HostRelaunch {
    uint8_t requested;
    uint8_t resume;    // resume_path holds a snapshot written for this relaunch
    uint8_t launcher;  // start the new instance in the launcher
    char rom[HOST_RELAUNCH_PATH_BYTES];
    char resume_path[HOST_RELAUNCH_PATH_BYTES];
};

// The most arguments the shutdown's command line holds: a launcher switch and three options
// with their values.
constexpr int HOST_RELAUNCH_MAX_ARGS = 7;

// The breadcrumb of a next run started at shutdown.
inline constexpr char HOST_RELAUNCH_RESTARTED[] = "in-game launcher: restarted";

// ---- host_relaunch.cpp ---------------------------------------------------------------------------
extern HostRelaunch g_relaunch;

// Asks for a restart at shutdown: into the launcher or the game, with `rom`, and with the resume
// snapshot `resume_path` when that is not null. False, with nothing changed, for a null ROM or a
// path that does not fit its field (a cut path would name another file).
bool host_relaunch_request(int launcher, const char* rom, const char* resume_path);

// The restart's arguments in their order: "--launcher" or "--no-launcher"; "--config" and
// `config_path` when that is not null; "--resume-state" and the resume path when a snapshot was
// written; "--rom" and the ROM. Pointers into `relaunch` and `config_path`. Returns the count.
int host_relaunch_build_args(const HostRelaunch* relaunch, const char* config_path,
                             const char* args[HOST_RELAUNCH_MAX_ARGS]);

// Starts this program's executable anew with `argv` (argc entries, the program's name not among
// them), without waiting for it. 1 when it started; 0, after a message, when the executable's
// path is unknown or it could not be started (the message names the system call that failed and
// its error); 0 without a message for a null argument.
int pellory_host_relaunch(int argc, const char* const* argv);
// The same with a given executable.
int host_relaunch_start(const char* exe_path, int argc, const char* const* argv);

// The shutdown's last step: nothing when no restart was requested (true); otherwise the restart
// with g_relaunch and the active configuration path, and the breadcrumb
// "in-game launcher: restarted" or "in-game launcher: restart FAILED; start the game again".
// False when the restart failed; the resume snapshot written for it is then removed, and the
// breadcrumb "resume state" says so. With the self-test switch RELAUNCH_SELFTEST_OUTLIVE set (read
// through HostGetenv, and unset before the new run starts), a restart returns only once the new
// run has ended.
bool host_relaunch_at_shutdown(const char* config_path);
