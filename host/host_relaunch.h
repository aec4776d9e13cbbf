// Restarting the program: some changes cannot reach a running game (another ROM, the audio
// device, the renderer, mods), and a lobby session may ask to go back to the lobby. The host
// then shuts down and starts its own executable again with a command line that recreates the
// situation. The new process gets exactly the arguments built here, each one as it is (no
// quoting, no shell), in its own session, with this process's environment and working folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A restart of the program at shutdown with a command line that recreates the situation.
constexpr int HOST_RELAUNCH_PATH_BYTES = 1024;
constexpr int HOST_RELAUNCH_REASON_BYTES = 96;
struct HostRelaunch {
    uint8_t requested;
    uint8_t resume;    // resume_path holds a snapshot written for this relaunch
    uint8_t launcher;  // start the new instance in the launcher
    char rom[HOST_RELAUNCH_PATH_BYTES];
    char resume_path[HOST_RELAUNCH_PATH_BYTES];
    // What the in-game launcher restarts for ("the audio rate"); empty for any other restart.
    char reason[HOST_RELAUNCH_REASON_BYTES];
};

// Where the in-game launcher writes the game's state for the run that takes over from it, below
// the working folder. The run started with it loads and deletes it; when that run never started,
// the next start of the game does (host_relaunch_left_resume_state).
inline constexpr char HOST_RELAUNCH_RESUME_FILE[] = "saves/resume.sav";

// The most arguments the shutdown's command line holds: a launcher switch and three options
// with their values.
constexpr int HOST_RELAUNCH_MAX_ARGS = 7;

// ---- host_relaunch.cpp ---------------------------------------------------------------------------
extern HostRelaunch g_relaunch;

// Asks for a restart at shutdown: into the launcher or the game, with `rom`, and with the resume
// snapshot `resume_path` when that is not null; `reason`, when not null, is the change the
// in-game launcher restarts for (cut to its field). False, with nothing changed, for a null ROM
// or a path that does not fit its field (a cut path would name another file).
bool host_relaunch_request(int launcher, const char* rom, const char* resume_path,
                           const char* reason = nullptr);

// The breadcrumb of the requested restart once it started: "in-game launcher: restarted" for the
// in-game launcher's, "restarted into the launcher" for one into the launcher, else "restarted".
const char* host_relaunch_restarted_text(void);

// The absolute path of the resume state a restart that did not happen left, when there is a
// file there; false when there is none (or the path does not fit `capacity`).
bool host_relaunch_left_resume_state(char* out, size_t capacity);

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
// with g_relaunch and the active configuration path, and the breadcrumb of
// host_relaunch_restarted_text, or, when it failed, one that names the restart that failed
// ("in-game launcher: the restart for the audio rate FAILED; start the game again"). False when
// the restart failed; the resume snapshot written for it then stays for the next start, which
// continues from it, and the breadcrumbs say so. With the self-test switch
// RELAUNCH_SELFTEST_OUTLIVE set (read through HostGetenv, and unset before the new run starts), a
// restart returns only once the new run has ended.
bool host_relaunch_at_shutdown(const char* config_path);

// The restart the breadcrumbs name: "in-game launcher: the restart for %s" with the reason,
// "the restart into the launcher" or "the restart".
std::string host_relaunch_description(const HostRelaunch* relaunch);
