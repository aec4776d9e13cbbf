/*
 * Connects the setup host to the launcher and hands over to a rebuilt game where there is one.
 * pellory_codegen_host_autowire makes a config from the program's own name and passes it to
 * pellory_codegen_host_apply, which sets the global paths, fills the launcher's descriptor,
 * reports a finished rebuild and may end this process by starting the rebuilt game. The child is
 * started with PELLORY_SETUP_HANDOFF set, which keeps it from handing over again.
 * pellory_codegen_host_relaunch_or_exit is the other way out: it starts the rebuild helper or the
 * game and exits.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/codegen_host.h"
#include "launcher/launcher_entry.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_process.h"
#include "platform/platform_sdl.h"
#include "shell/host_paths.h"
#include "shell/rom_resolve.h"

namespace codegen_host {

namespace {

// Set to a value that does not begin with '0'.
bool switch_on(const char* name) {
    const char* v = platform_env_get(name);
    // Only the first character counts: "0" and "0x1" are off, while "no" and "false" are on.
    return v && *v && *v != '0';
}

// folder + "/" + part, unless the folder already ends in one.
std::string joined(const std::string& folder, const char* part) {
    if (!folder.empty() && folder.back() != '/') return folder + "/" + part;
    // An empty folder gives the part alone, which is then a relative path.
    return folder + part;
}

// Longest path accepted, in characters without the terminator. Callers treat a longer one as
// unusable, because a cut path could name a different file.
constexpr size_t kJoinedLimit = 1099;
// SDL's flag of an error message box.
constexpr uint32_t kMessageBoxError = 0x00000010u;

void show_status_box(const char* title, const char* text) {
    platform_sdl_show_simple_message_box(kMessageBoxError, title, text, nullptr);
}
// Not null at any time: set_status_notice puts the message box back when it is given null.
StatusNotice s_notice = show_status_box;

// Fills one of two forms. Without a usable build folder the descriptor offers generation alone and
// tells the user to rebuild by hand; the rebuild and relaunch fields then keep what the caller had
// in them.
void fill_descriptor(LauncherSystemDescriptor* d, const CodegenHostConfig* c, bool build_folder) {
    d->setup_offered = 1;
    d->toolchain_step = 1;
    d->toolchain_probe = host_toolchain_is_ready;
    d->toolchain_ensure = host_ensure_toolchain_with_progress;
    d->toolchain_update = host_toolchain_update_available;
    d->generate_step = 1;
    d->generate_title = "2. Generate C sources & rebuild";
    d->prepare_disc_status = "Generating sources\xE2\x80\xA6";
    d->prepare_disc_progress = host_prepare_generate;
    if (!build_folder) {
        d->disc_ready_text = "Sources generated. Rebuild manually, then relaunch.";
        d->generate_button = "Generate sources\xE2\x80\xA6";
        d->generate_help = c->generate_tooltip && *c->generate_tooltip
                               ? c->generate_tooltip
                               : "Regenerates sources with the local pellory SDK. CMake/build dir not found "
                                 "\xE2\x80\x94 rebuild manually with cmake --build, then relaunch.";
        return;
    }
    d->disc_ready_text = "Sources ready \xE2\x80\x94 building\xE2\x80\xA6";
    d->generate_button = "Generate & rebuild\xE2\x80\xA6";
    d->generate_help = c->rebuild_tooltip && *c->rebuild_tooltip
                           ? c->rebuild_tooltip
                           : "Regenerates sources with the local pellory SDK, then quits and rebuilds via a "
                             "helper so the running program is not replaced while it runs. You must legally "
                             "own this ROM.";
    d->rebuild = host_rebuild_game;
    d->rebuild_after_prepare = 1;
    d->relaunch_after_build = 1;
    d->building_text = "Scheduling rebuild\xE2\x80\xA6";
    d->build_complete_text = "Exiting for the rebuild \xE2\x80\x94 it finishes in the background\xE2\x80\xA6";
}

}  // namespace

void set_status_notice(StatusNotice notice) {
    s_notice = notice ? notice : show_status_box;
}

// Only decides and starts nothing. The switches are tested first, so a child started by
// handoff_start gets Switched before a file is looked at.
Handoff handoff_decision(const char* rebuilt, const char* running) {
    if (switch_on("PELLORY_NO_HANDOFF") || switch_on("PELLORY_SETUP_HANDOFF")) return Handoff::Switched;
    if (!rebuilt || !*rebuilt || !platform_regular_file_stat(rebuilt, nullptr, nullptr))
        return Handoff::NoTarget;
    // With no running path there is nothing to compare, so an existing rebuilt game is enough.
    if (!running || !*running) return Handoff::Start;
    // Without this test a program already running from the build folder would start itself once
    // more, as its two times are equal.
    if (platform_same_file(rebuilt, running)) return Handoff::SameFile;
    int64_t rebuilt_time = 0, running_time = 0;
    // The running program must be strictly newer: times of 200 against 100 give RunningNewer,
    // while equal times or a time that cannot be read lead to Start.
    if (platform_regular_file_stat(rebuilt, nullptr, &rebuilt_time) &&
        platform_regular_file_stat(running, nullptr, &running_time) && running_time > rebuilt_time) {
        platform_diag(
            nullptr,
            "pellory-codegen: %s is newer than the rebuilt game in build/ \xE2\x80\x94 rebuild before "
            "playing, or the update does nothing\n",
            running);
        return Handoff::RunningNewer;
    }
    return Handoff::Start;
}

// Missing sources ask for setup on their own; the variable can force it when they are there. A
// variable named by the config replaces PELLORY_FORCE_SETUP, which is then not read.
bool setup_wanted(const CodegenHostConfig* config) {
    const char* force = config && config->force_setup_env && *config->force_setup_env
                            ? config->force_setup_env
                            : "PELLORY_FORCE_SETUP";
    return pellory_codegen_host_sources_missing(config) == 1 || switch_on(force);
}

// Starts the rebuilt game with this program's environment plus the handoff mark. A negative result
// means failure, with the reason in error.
int64_t handoff_start(int* error) {
    PlatformStartOptions options;
    options.cwd = g_project_root;
    options.new_session = false;  // it takes this program's place in the same terminal
    options.env = platform_env_list();
    bool replaced = false;
    for (std::string& e : options.env) {
        // The 22 characters include the equals sign, so a longer name with the same beginning does
        // not match. An entry can be present here with an empty value or one that begins with 0,
        // as handoff_decision lets those through; it is overwritten, since a second entry of the
        // same name would leave it open which one the child reads.
        if (e.compare(0, 22, "PELLORY_SETUP_HANDOFF=") == 0) {
            e = "PELLORY_SETUP_HANDOFF=1";
            replaced = true;
        }
    }
    if (!replaced) options.env.emplace_back("PELLORY_SETUP_HANDOFF=1");
    return platform_start_program({g_exe_path, "--launcher"}, options, error);
}

// Does not return once the game has started: this process then exits with 0. In the other cases it
// returns and the setup host carries on.
void handoff_to_rebuilt_or_return(void) {
    std::string running;
    if (g_exe_dir[0] && g_exe_name[0]) {
        running = joined(g_exe_dir, g_exe_name);
        // An empty path makes handoff_decision skip the comparisons with the running program.
        if (running.size() > kJoinedLimit) running.clear();
    }
    if (handoff_decision(g_exe_path, running.c_str()) != Handoff::Start) return;
    platform_diag(nullptr,
                  "pellory-codegen: this is the setup build; the rebuilt game is %s \xE2\x80\x94 starting it "
                  "instead\n",
                  g_exe_path);
    int error = 0;
    if (handoff_start(&error) >= 0) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::exit(0);
    }
    platform_diag(nullptr,
                  "pellory-codegen: could not start it (%d: %s) \xE2\x80\x94 staying in the setup host\n",
                  error, std::strerror(error));
}

// Returns 0 when the child was started and 1 when not, which pellory_codegen_host_relaunch_or_exit
// uses as its exit code. A pid that is asked for is -1 unless there is a child.
int relaunch_start(const char* path, const char* rom_path, int64_t* pid) {
    if (pid) *pid = -1;
    if (!path || !*path) {
        platform_diag(nullptr, "pellory-codegen: relaunch requested but no path\n");
        return 1;
    }
    // The next start finds the chosen ROM (a path that could not be read back is not kept).
    if (rom_path && *rom_path) pellory_rom_cache_write(rom_path);
    PlatformStartOptions options;
    options.cwd = g_project_root;
    std::vector<std::string> argv;
    // The helper is a script run through /bin/sh, so it needs no execute permission. Its output is
    // added to the log name that host_prepare_generate also writes. The game is started directly
    // and stays in this program's session.
    if (g_relaunch_is_helper) {
        platform_diag(nullptr, "pellory-codegen: starting deferred rebuild helper\n");
        argv = {"/bin/sh", path};
        if (g_build_dir[0]) options.append_output = joined(g_build_dir, "pellory_rebuild.log");
    } else {
        platform_diag(nullptr, "pellory-codegen: relaunching %s\n", path);
        argv = {path, "--launcher"};
        options.new_session = false;
    }
    int error = 0;
    const int64_t child = platform_start_program(argv, options, &error);
    if (child < 0) {
        platform_diag(nullptr, "pellory-codegen: could not start %s (%s)\n", path, std::strerror(error));
        return 1;
    }
    if (pid) *pid = child;
    return 0;
}

}  // namespace codegen_host

// Returns 1 when the marker file is absent. The result 0 means either that it is there or that it
// cannot be told, because the config is incomplete or no project root was found. The one marker
// stands for the whole set of generated sources.
int pellory_codegen_host_sources_missing(const CodegenHostConfig* config) {
    using namespace codegen_host;
    if (!config || !config->cmake_target || !*config->cmake_target || !config->exe_name || !*config->exe_name)
        return 0;
    if (!g_project_root[0] && !discover_project_root()) return 0;
    const char* marker =
        config->sources_marker && *config->sources_marker ? config->sources_marker : "src/gen/dispatch_v2.c";
    const std::string path = joined(g_project_root, marker);
    // A path too long to use counts as missing, so setup is offered.
    if (path.size() > kJoinedLimit) return 1;
    return platform_regular_file_stat(path.c_str(), nullptr, nullptr) ? 0 : 1;
}

// The order of the steps matters, as later ones read the globals set by earlier ones. An early
// return leaves the descriptor as it came; once the state is cleared it also leaves g_ready at 0,
// which makes host_prepare_generate refuse to run.
void pellory_codegen_host_apply(LauncherSystemDescriptor* descriptor, const CodegenHostConfig* config) {
    using namespace codegen_host;
    if (!descriptor || !config || !config->cmake_target || !*config->cmake_target || !config->exe_name ||
        !*config->exe_name)
        return;
    load_config(config);
    // Cleared before anything can fail, so that an early return does not leave paths from a
    // previous call in place.
    g_cli_path[0] = 0;
    g_build_dir[0] = 0;
    g_exe_path[0] = 0;
    g_helper_path[0] = 0;
    g_ready = 0;
    g_relaunch_is_helper = 0;
    take_generate_settings(config);
    std::snprintf(g_cmake_target, sizeof g_cmake_target, "%s", config->cmake_target);
    std::snprintf(g_exe_name, sizeof g_exe_name, "%s", config->exe_name);

    if (!discover_project_root()) return;
    const char* script = config->generator_script && *config->generator_script ? config->generator_script
                                                                               : "pellory/pellory_cli.py";
    const std::string cli = joined(g_project_root, script);
    // Without the generator script in the project no setup steps are offered.
    if (cli.size() > kJoinedLimit || !platform_regular_file_size(cli.c_str(), nullptr)) return;
    std::snprintf(g_cli_path, sizeof g_cli_path, "%s", cli.c_str());
    char scratch[256];
    resolve_tools(scratch, sizeof scratch);  // activates a pack that is there; the answer waits for the jobs
    // Says that the script was found, not that the tools work: host_prepare_generate calls
    // resolve_tools again and checks the answer.
    g_ready = 1;

    const char* build_env =
        config->build_dir_env && *config->build_dir_env ? config->build_dir_env : "PELLORY_BUILD_DIR";
    const char* named = platform_env_get(build_env);
    // A folder from the environment is taken as it stands, not joined to the project root; the
    // config's name, or "build", is placed under the root.
    std::string build =
        named && *named
            ? std::string(named)
            : joined(g_project_root,
                     config->build_dir_name && *config->build_dir_name ? config->build_dir_name : "build");
    // The rebuild script works from the root: a relative build folder is made absolute here, where
    // it was meant.
    char absolute[kPathCapacity];
    if (build.size() <= kJoinedLimit && platform_abspath(build.c_str(), absolute, sizeof absolute))
        build = absolute;
    const std::string exe = joined(build, config->exe_name);
    // If either path is too long, g_build_dir and g_exe_path stay empty, the descriptor gets its
    // generate-only form and no handoff is tried.
    const bool fits = build.size() <= kJoinedLimit && exe.size() <= kJoinedLimit;
    fill_descriptor(descriptor, config, fits);
    if (fits) {
        std::snprintf(g_build_dir, sizeof g_build_dir, "%s", build.c_str());
        std::snprintf(g_exe_path, sizeof g_exe_path, "%s", exe.c_str());
        std::string message;
        // Comes before the handoff, which may end this process before the message could be shown.
        if (take_rebuild_status(g_build_dir, &message)) {
            platform_diag(nullptr, "pellory-codegen: %s\n", message.c_str());
            s_notice(g_display, message.c_str());
        }
        // Needs g_exe_path and g_exe_name, both set above. When the rebuilt game starts, nothing
        // below this call runs.
        handoff_to_rebuilt_or_return();
    }
    // The first-run setup opens only when there is something to set up, not at every start.
    const int wanted = setup_wanted(config) ? 1 : 0;
    descriptor->setup_required = wanted;
    descriptor->setup_requires_build = wanted;
}

void pellory_codegen_host_autowire(LauncherSystemDescriptor* descriptor, const char* display_name) {
    // Static, because the config points into these buffers and they must outlive this call for
    // code that holds on to it.
    static char s_name[codegen_host::kNameCapacity];
    static char s_display[sizeof codegen_host::g_display];
    static CodegenHostConfig s_config;
    if (!descriptor) return;
    if (!pellory_exe_basename(s_name, sizeof s_name)) return;
    std::snprintf(s_display, sizeof s_display, "%s", display_name ? display_name : "");
    // Drops values from an earlier call; the fields not set below go back to their initial state.
    s_config = CodegenHostConfig{};
    s_config.display_name = s_display;
    s_config.cfg_roots = 1;
    // The running program's base name serves as both the build target and the file looked for in
    // the build folder.
    s_config.cmake_target = s_name;
    s_config.exe_name = s_name;
    pellory_codegen_host_apply(descriptor, &s_config);
}

void pellory_codegen_host_relaunch_or_exit(const char* rom_path) {
    char path[512] = {0};
    // A failed lookup leaves the path empty; relaunch_start then reports that there is no path and
    // the process exits with 1.
    if (!vantrel_launcher_relaunch_exe(path, sizeof path)) path[0] = 0;
    const int code = codegen_host::relaunch_start(path, rom_path, nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(code);
}
