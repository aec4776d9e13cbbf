// The code-generation host's first half: its configuration and process-wide state, finding the
// game's source tree (the project root), and finding, downloading, unpacking, updating and
// activating the portable toolchain pack (cmake with Ninja, clang, Python) that the generator
// and the build need.
//
// Nothing here runs a shell or changes this process's environment: programs run from argument
// vectors, and activating a pack builds an environment for the tool children alone.
//
// Threads: the state is written while the launcher is prepared on the main thread and then by
// the launcher's one job thread; never by both at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"

// The host's configuration (caller-owned, kept by pointer). A null or empty text takes its
// default; `cmake_target` and `exe_name` have none.
struct CodegenHostConfig {
    const char* display_name;      // "Game"
    const char* root_env;          // "PELLORY_PROJECT_ROOT"
    const char* build_dir_env;     // "PELLORY_BUILD_DIR"
    const char* force_setup_env;   // "PELLORY_FORCE_SETUP"
    const char* generator_script;  // "pellory/pellory_cli.py", relative to the root
    const char* project_marker;    // "vantrel/bank00.cfg", relative to the root
    const char* cfg_dir;           // "vantrel"
    const char* out_dir;           // "src/gen"
    const char* funcs_h;           // null: "vantrel/funcs.h"; empty: none
    const char* sources_marker;    // "src/gen/dispatch_v2.c"
    const char* build_dir_name;    // "build"
    const char* cmake_target;
    const char* exe_name;
    const char* expected_crc32;   // 8 hex digits, optional
    const char* expected_sha256;  // 64 hex digits, optional
    int32_t cfg_roots;
    const char* rebuild_tooltip;
    const char* generate_tooltip;
};

namespace codegen_host {

// ---- codegen_host.cpp: the state ------------------------------------------------------------
inline constexpr size_t kRootCapacity = 1024;
inline constexpr size_t kPathCapacity = 1100;
inline constexpr size_t kToolCapacity = 512;
inline constexpr size_t kCacheBaseCapacity = 1400;
inline constexpr int kMaxCacheBases = 5;

extern const CodegenHostConfig* g_cfg;
extern char g_project_root[kRootCapacity];  // empty until found
extern char g_exe_dir[kPathCapacity];       // the running executable's folder; empty when unknown
extern char g_toolchain_root[kPathCapacity];
extern char g_cmake[kToolCapacity];   // full path of the cmake to run
extern char g_python[kToolCapacity];  // full path of the interpreter for the generator
// The environment every tool child runs with once a pack is active ("NAME=value" entries);
// empty while none is, and children then inherit this process's environment.
extern std::vector<std::string> g_tool_env;

// Takes `config` (null: every default) as the one in use, sets the executable's folder and
// forgets root, pack, tools and tool environment.
void load_config(const CodegenHostConfig* config);

// ---- codegen_host.cpp: the release service (build settings) -----------------------------------
struct ReleaseService {
    std::string web_base;      // "https://" and the code-hosting service's web host
    std::string api_base;      // "https://" and its API host
    std::string owner;         // owner account of the "tavrik-toolchains" repository
    std::string asset_sha256;  // pinned digest of the pack zip (64 hex digits); empty: published
    bool configured() const { return !web_base.empty() && !api_base.empty() && !owner.empty(); }
};
// The service this build was configured with; a test points it at a local server.
const ReleaseService& release_service(void);
void set_release_service(const ReleaseService& service);

// ---- codegen_host.cpp: project root -----------------------------------------------------------
// 1 when folder/generator_script and folder/project_marker are both regular files.
int looks_like_project_root(const char* folder);
// The root variable when it names a root, else the executable's folder or one of its seven
// ancestors; 1 and g_project_root filled, or 0.
int discover_project_root(void);

// ---- codegen_host.cpp: the toolchain pack -----------------------------------------------------
// 1 when pack/bin/{name} is a regular file, its path written to `out`.
int pack_tool(const char* pack, const char* name, char* out, size_t capacity);
// 1 and the pack folder in `out` when a pack (a folder with bin/cmake) is the folder itself,
// its "latest" or "offline" subfolder or another subfolder not starting with '.'.
int resolve_pack_under(const char* folder, char* out, size_t capacity);
// The cache bases from the environment, in search order, written to `out`; their number.
int collect_cache_bases(char out[kMaxCacheBases][kCacheBaseCapacity]);
// 1 and g_toolchain_root filled with the first pack found, or 0.
int resolve_toolchain_root(void);
// Builds g_tool_env for the pack in g_toolchain_root.
void activate_toolchain(void);
// 1 when cmake, Python and a C compiler are available (g_cmake and g_python filled); otherwise
// 0 and the missing tool named in `error`.
int resolve_tools(char* error, size_t capacity);

// ---- codegen_host.cpp: the launcher's toolchain callbacks -------------------------------------
int host_toolchain_is_ready(void);
// mode 0: what is there or the given zip, never a download; 1: download when nothing usable is
// found; 2: download even when the tools resolve. Downloads stop when the launcher's job is
// asked to stop.
int host_ensure_toolchain_with_progress(int mode, const char* zip_path, char* error, int error_capacity,
                                        LauncherProgressFn progress, void* user);
int host_toolchain_update_available(char* installed_version, int installed_capacity, char* latest_tag,
                                    int latest_capacity);

// ---- codegen_host.cpp: helpers ----------------------------------------------------------------
// Unpacks the zip beside `destination` and moves it into place once it holds a pack; a failure
// keeps what was there. An existing destination is replaced only inside a cache base.
int extract_zip(const char* zip_path, const char* destination, char* error, int error_capacity);
// Runs the program (argv[0]; a bare name is looked up on the tool environment's PATH) with the
// tool environment and waits: 1 with its exit status in `exit_code`, 0 when it cannot start.
int run_cmdline_wait(const std::vector<std::string>& argv, unsigned long* exit_code);
// 1 when the JSON object `text` has a top-level member `key` holding a non-empty string, copied
// to `out` (at most capacity-1 characters, terminated) with every character outside printable
// ASCII but tab, newline, carriage return, backspace and form feed turned into '?'.
int json_get_string(const char* text, const char* key, char* out, size_t capacity);
// 1 when the release tag `latest` names a newer version than `installed` ("v1.2" < "1.2.1").
int version_is_newer(const char* installed, const char* latest);

// ---- codegen_host_generate.cpp: running the generator ------------------------------------------
inline constexpr int kStepErrCount = 6;
inline constexpr size_t kStepErrBytes = 200;
inline constexpr size_t kLineBytes = 1024;  // a generator line keeps its first 1,023 characters
// Without output for this long the generator counts as hung and is killed.
inline constexpr int kGeneratorIdleLimitMs = 20 * 60 * 1000;

extern char g_display[128];
extern char g_cli_path[kPathCapacity];  // the generator script
extern char g_cfg_dir[kPathCapacity];
extern char g_out_dir[kPathCapacity];
extern char g_funcs_h[kPathCapacity];
extern int g_has_funcs_h;
extern int g_cfg_roots;
extern char g_build_dir[kPathCapacity];                 // empty while unknown
extern int g_ready;                                     // the generator and its tools were found
extern char g_step_errs[kStepErrCount][kStepErrBytes];  // the last error-looking lines, oldest first
extern int g_step_err_n;
extern char g_step_hint[256];
// The last lines the generator wrote on its standard error, oldest first: its reason when it fails.
inline constexpr int kStepStderrCount = 3;
extern char g_step_stderr[kStepStderrCount][kStepErrBytes];
extern int g_step_stderr_n;
extern char g_step_log_path[kPathCapacity];  // the rebuild log, once opened

// Takes the generator's settings from the configuration (null: every default): display name,
// configuration and output folders, the functions header (null: "vantrel/funcs.h"; empty:
// none) and the cfg-roots switch.
void take_generate_settings(const CodegenHostConfig* config);
// The generator's argument vector for a ROM, in the order the generator expects.
std::vector<std::string> generator_argv(const char* rom_path);
// Forgets the hint, the kept error lines and the standard-error lines.
void step_reset(void);
// One line of tool output: echoed, logged, and kept when it looks like an error.
void step_log_line(const char* line);
// One line of the generator's standard error: as step_log_line, and kept among the last lines
// of standard error.
void step_stderr_line(const char* line);
// One generator line that begins with '{': a phase, log or error event.
void handle_progress_line(const char* line, LauncherProgressFn progress, void* user);
// Cuts a byte stream into lines ("\r" dropped, at most 1,023 characters kept) and hands each
// completed one to `on_line`; finish() hands over a last line without an end.
class GeneratorLines final {
   public:
    template <class F>
    void feed(const char* bytes, size_t n, F on_line) {
        for (size_t i = 0; i < n; i++) {
            const char c = bytes[i];
            if (c == '\r') continue;
            if (c == '\n') {
                on_line(m_line);
                m_line.clear();
                m_pending = false;
                continue;
            }
            m_pending = true;
            if (m_line.size() < kLineBytes - 1) m_line.push_back(c);
        }
    }
    template <class F>
    void finish(F on_line) {
        if (m_pending) on_line(m_line);
        m_line.clear();
        m_pending = false;
    }

   private:
    std::string m_line;
    bool m_pending = false;
};
// Runs the generator on the ROM and waits: 1 when it exited with 0; else 0 with the failure text.
// It is killed with its process group when the launcher's job is asked to stop or when it writes
// nothing for the idle limit.
int run_generate_win(const char* rom_path, LauncherProgressFn progress, void* user, char* error,
                     int error_capacity);
// The launcher's generate callback: 1 with the ROM path in `out`.
int host_prepare_generate(const char* rom_path, char* out, int out_capacity, char* error, int error_capacity,
                          LauncherProgressFn progress, void* user);
// Tests shorten the idle limit (0: the default).
void set_generator_idle_limit_ms(int ms);

// ---- codegen_host_rebuild.cpp: the deferred rebuild ---------------------------------------------
inline constexpr size_t kNameCapacity = 256;

extern char g_exe_path[kPathCapacity];     // the rebuilt executable; empty while unknown
extern char g_helper_path[kPathCapacity];  // the rebuild script, once written
extern int g_relaunch_is_helper;           // the relaunch path is the rebuild script
extern char g_cmake_target[kNameCapacity];
extern char g_exe_name[kNameCapacity];

// What the rebuild script is written with.
struct RebuildScript {
    int64_t parent_pid = 0;     // the process the script waits for ...
    uint64_t parent_start = 0;  // ... named by its id and start time together
    std::string cmake, build_dir, exe, root, target, display, pack;
    // The tool children's environment ("NAME=value"); the entries this process's own
    // environment does not hold are set for the cmake steps.
    std::vector<std::string> tool_env;
};
// `value` as one word of a POSIX shell: within single quotes, each quote written as '\''.
std::string shell_quote(const std::string& value);
// The POSIX sh script that waits for the process to end, configures (first build only, after
// future file times in the source tree became now) and builds the target with cmake and Ninja,
// and starts the rebuilt game with "--launcher" from the root; on a failure it writes
// pellory_rebuild.status (the step and the log) in the build folder instead.
std::string rebuild_script_text(const RebuildScript& script);
// The launcher's rebuild callback: writes {build folder}/vantrel_deferred_rebuild.sh (mode 0700)
// and gives its path in `out`. `rom_path` is not used.
int host_rebuild_game(const char* rom_path, char* out, int out_capacity, char* error, int error_capacity,
                      LauncherProgressFn progress, void* user);
// 1 when the last rebuild left a status file in `build_dir`: it is removed and the text that
// reports it goes to `message`.
bool take_rebuild_status(const char* build_dir, std::string* message);

// ---- codegen_host_handoff.cpp: the setup build and the rebuilt game ---------------------------------
// What the setup build does at start-up about the rebuilt game.
enum class Handoff {
    Start,         // start the rebuilt game instead
    Switched,      // PELLORY_NO_HANDOFF or PELLORY_SETUP_HANDOFF says no
    NoTarget,      // no rebuilt game
    SameFile,      // the running program is the rebuilt one
    RunningNewer,  // the running program is newer: the rebuilt one is stale (warned)
};
// Decides for the rebuilt executable `rebuilt` and the running one `running` (null or empty:
// unknown). Equal or unreadable times hand off.
Handoff handoff_decision(const char* rebuilt, const char* running);
// The first-run setup opens when the generated sources are missing or the force variable is set.
bool setup_wanted(const CodegenHostConfig* config);
// How the start-up reports a failed last rebuild besides standard error (a message box; tests
// put their own in its place, null puts the box back).
using StatusNotice = void (*)(const char* title, const char* text);
void set_status_notice(StatusNotice notice);
// Starts the rebuilt game (g_exe_path) with "--launcher" from the project root, with
// PELLORY_SETUP_HANDOFF=1 in its environment alone: its process id, or -1 with the system's
// error number in `*error`.
int64_t handoff_start(int* error);
// At start-up: hands off to the rebuilt game when the rules allow it, ending this process once
// it started; otherwise returns.
void handoff_to_rebuilt_or_return(void);
// The relaunch after a setup: remembers a non-empty ROM in rom.cfg, then starts `path` (the
// rebuild script when g_relaunch_is_helper is set, detached with its output appended to the
// rebuild log; otherwise the program itself with "--launcher") from the project root. The exit
// code the process ends with: 0 when it started, else 1. The child's id goes to `pid`.
int relaunch_start(const char* path, const char* rom_path, int64_t* pid);

}  // namespace codegen_host

// 1 when the generated sources of the configuration's project root are missing (the root joined
// with `sources_marker` is no file or too long a path); 0 otherwise, also for a configuration
// without `cmake_target` or `exe_name` and when no project root is found.
int pellory_codegen_host_sources_missing(const CodegenHostConfig* config);
// Wires the generate-and-rebuild steps into the launcher's descriptor with a configuration of
// the executable's own name as target and program; nothing for a null descriptor or an unknown
// name. May hand off to the rebuilt game and end the process.
void pellory_codegen_host_autowire(LauncherSystemDescriptor* descriptor, const char* display_name);
// The same with the caller's configuration, which must live as long as the process; nothing
// unless both are given and the configuration names a target and a program.
void pellory_codegen_host_apply(LauncherSystemDescriptor* descriptor, const CodegenHostConfig* config);
// After the launcher asked for a relaunch: starts the rebuild script or the rebuilt game and
// ends the process (1 when nothing could be started).
[[noreturn]] void pellory_codegen_host_relaunch_or_exit(const char* rom_path);
