/*
 * Runs one launcher session from the host's call to a result code, by one of two routes chosen at
 * the start. When the hand-off variable holds a path, that record is read, put to the game's
 * callbacks and answered in a reply file, and no window opens. Otherwise the window opens, a model
 * is built from the settings, the installed frame loop runs on it, and the action it returns
 * decides what goes back to the host. Two variables outlive a run: the frame loop, installed
 * before a windowed run, and the program to relaunch, which the host fetches afterwards.
 */
#include "launcher/launcher_entry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_files.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_picker.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_settings.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "shell/rom_resolve.h"

namespace {

constexpr const char* kHandoffVariable = "VANTREL_NETPLAY_LAUNCH";
constexpr size_t kHandoffPathChars = 1023;  // longer record paths are refused
constexpr size_t kIniPathBytes = 1024;
constexpr const char* kIniName = "launcher-window.ini";

// Filled only by a run that ends in a relaunch, so an empty string means there is nothing to
// start. A path beyond 511 characters is cut.
char g_last_relaunch_exe[512];
LauncherFrameLoop s_frame_loop = nullptr;

// Cuts the text to capacity - 1 characters and terminates it; null text gives an empty string. A
// null or zero-sized buffer is skipped, so callers can pass the host's optional buffer straight
// through.
void copy_out(char* out, size_t capacity, const char* text) {
    if (!out || capacity == 0) return;
    std::snprintf(out, capacity, "%s", text ? text : "");
}

// Takes a long so that a parsed number is tested before it is narrowed. The limits are cast to
// long to keep the comparison signed, and a negative value fails the lower one.
bool in_window_range(long v) {
    return v >= static_cast<long>(LAUNCHER_WINDOW_MIN) && v <= static_cast<long>(LAUNCHER_WINDOW_MAX);
}

// Measures with a null buffer first, then prints into a string of that length, so long paths are
// not cut. Patterns may hold at most two %s; with a single one the second argument is ignored.
std::string format(const char* pattern, const std::string& a, const std::string& b = std::string()) {
    const int n = std::snprintf(nullptr, 0, pattern, a.c_str(), b.c_str());
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    std::snprintf(out.data(), out.size() + 1, pattern, a.c_str(), b.c_str());
    return out;
}

// Reads the launch record whole; an empty text with `error` set on failure.
bool read_record(const std::string& path, std::string* text, std::string* error) {
    uint64_t size = 0;
    // The path has to pass as a regular file before fopen, which would wait for a writer on a
    // FIFO.
    if (!platform_regular_file_size(path.c_str(), &size)) {
        *error = format("cannot read the launch record %s", path);
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *error = format("cannot read the launch record %s", path);
        return false;
    }
    // Bounds the allocation below: 4,194,304 bytes still pass, one more is refused.
    if (size == 0 || size > LAUNCHER_HANDOFF_MAX_BYTES) {
        std::fclose(file);
        *error = format("the launch record %s is empty or too large", path);
        return false;
    }
    text->assign(static_cast<size_t>(size), '\0');
    const size_t got = std::fread(text->data(), 1, text->size(), file);
    std::fclose(file);
    // A short read, for example from a file that shrank after it was measured, is refused so that
    // the game never gets part of a record.
    if (got != text->size()) {
        *error = format("cannot read the launch record %s", path);
        return false;
    }
    return true;
}

// The hand-off's steps up to the filled record; the error text when one fails.
bool settle_match(const std::string& path, const LauncherSystemDescriptor* descriptor, const char* rom_path,
                  VantrelLauncherCNetplayLaunch* launch, std::string* error) {
    // These two callbacks are required; last_error and clear_launch_pending are optional and
    // tested where they are used.
    const VantrelLauncherCNetplayCallbacks* cb = descriptor ? descriptor->netplay_callbacks : nullptr;
    if (!cb || !cb->accept_launch_record || !cb->fill_launch) {
        *error = "this build of the game cannot start a match it did not negotiate itself; update the game";
        return false;
    }
    std::string text;
    if (!read_record(path, &text, error)) return false;
    char refusal[512] = {};
    // Mind the opposite senses: accept_launch_record answers 0 for success, while fill_launch and
    // prepare_for_match answer 0 for failure.
    if (cb->accept_launch_record(cb->user_data, text.c_str(), refusal, sizeof refusal) != 0) {
        // The callback wrote this text, so its end is forced before it is read as a string.
        refusal[sizeof refusal - 1] = '\0';
        *error = refusal[0] ? refusal : "the game refused the launch record";
        return false;
    }
    // Fields the callback does not fill stay zero, and so does `valid`, which then counts as a
    // failure.
    std::memset(launch, 0, sizeof *launch);
    if (cb->fill_launch(cb->user_data, launch) == 0 || launch->valid == 0) {
        const char* why = cb->last_error ? cb->last_error(cb->user_data) : nullptr;
        const bool has_why = why && *why;
        *error = format("the game could not settle the match%s%s", has_why ? ": " : "", has_why ? why : "");
        return false;
    }
    // Comes last, so a record refused above leaves the mods as they were. A game without this hook
    // has nothing to clear.
    const VantrelLauncherCModProvider* mods = descriptor->mod_provider;
    if (mods && mods->prepare_for_match &&
        mods->prepare_for_match(mods->user_data, rom_path ? rom_path : "") == 0) {
        *error = "the game's mods could not be cleared for the match";
        return false;
    }
    return true;
}

// Turns the outcome of settle_match into a reply file and a result code. On success the host finds
// the match in settings->netplay_launch and its own rom_path in out_rom; on failure both stay
// untouched.
int run_handoff(const char* variable, LauncherSettings* settings, const LauncherSystemDescriptor* descriptor,
                const char* rom_path, char* out_rom, size_t out_capacity) {
    // Copied before the variable is emptied, since the pointer may lead into the environment's own
    // storage.
    const std::string path = variable;
    // Served once: a later entry in this process, or a child, opens the window.
    platform_env_set(kHandoffVariable, "");
    if (path.size() > kHandoffPathChars) {
        // A cut path could name another file, and the reply beside it would land elsewhere.
        platform_diag(nullptr, "netplay handoff: the launch record path is longer than %zu characters\n",
                      kHandoffPathChars);
        return LAUNCHER_RESULT_QUIT;
    }
    const std::string reply_path = path + ".status";
    VantrelLauncherCNetplayLaunch launch{};
    std::string error;
    if (!settle_match(path, descriptor, rom_path, &launch, &error)) {
        platform_diag(nullptr, "netplay handoff: %s\n", error.c_str());
        const std::string reply = launcher_handoff_reply(error.c_str());
        platform_write_file_atomic(reply_path.c_str(), reply.data(), reply.size());
        return LAUNCHER_RESULT_QUIT;
    }
    const VantrelLauncherCNetplayCallbacks* cb = descriptor->netplay_callbacks;
    if (cb->clear_launch_pending) cb->clear_launch_pending(cb->user_data);
    if (settings) std::memcpy(&settings->netplay_launch, &launch, sizeof launch);
    copy_out(out_rom, out_capacity, rom_path);
    platform_diag(nullptr, "netplay handoff: %s -> session %u, slot %d\n", path.c_str(),
                  launch.session_number, launch.local_slot);
    // Written after the settings and the ROM path are in place, so a process waiting for the file
    // sees success only when the match is ready to be played.
    const std::string reply = launcher_handoff_reply(nullptr);
    platform_write_file_atomic(reply_path.c_str(), reply.data(), reply.size());
    return LAUNCHER_RESULT_PLAY;
}

}  // namespace

// Null alone means success; an empty string is still an error, with an empty reason.
std::string launcher_handoff_reply(const char* error) {
    if (!error) return "{\"ok\":true}\n";
    std::string out = "{\"ok\":false,\"why\":\"";
    for (const char* p = error; *p; p++) {
        // Where char is signed, bytes from 128 up would be negative and pass for control
        // characters, turning UTF-8 letters into spaces.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 32) {
            out += ' ';
            continue;
        }
        if (c == '"' || c == '\\') out += '\\';
        out += static_cast<char>(c);
    }
    out += "\"}\n";
    return out;
}

// 0 can stand for "not valid" because the range starts at 200. "1100\n" gives 1100, "1100px" stops
// at the p and gives 0, and "199" gives 0. Leading blanks are accepted, as strtol skips them.
unsigned launcher_window_dimension(const char* text) {
    if (!text) return 0;
    // strtol reports overflow through errno but does not reset it on success, so an older error
    // would make a good number fail.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || !in_window_range(v)) return 0;
    for (; *end; end++) {
        if (*end != ' ' && *end != '\t' && *end != '\n' && *end != '\r') return 0;
    }
    return static_cast<unsigned>(v);
}

int launcher_settings_supported(const LauncherSystemDescriptor* descriptor) {
    if (!descriptor || !descriptor->console_name) return 0;
    const char* a = descriptor->console_name;
    const char* b = "SUPER NINTENDO";
    for (; *a && *b; a++, b++) {
        const char c = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 32) : *a;
        if (c != *b) return 0;
    }
    // The loop also stops when one name is the start of the other, so both must have ended:
    // "Super" and "Super Nintendo 2" give 0.
    return *a == '\0' && *b == '\0' ? 1 : 0;
}

// Cuts after the last separator of either kind: "conf/config.ini" gives
// "conf/launcher-window.ini".
bool launcher_window_ini_path(const char* config_path, char* out, size_t capacity) {
    if (!config_path || !*config_path) return false;
    size_t folder = 0;
    for (size_t i = 0; config_path[i]; i++) {
        if (config_path[i] == '/' || config_path[i] == '\\') folder = i + 1;
    }
    // This limit also keeps `folder` small enough for the cast to int that the print precision
    // needs.
    if (folder + 21 > kIniPathBytes) return false;
    const int n = std::snprintf(out, capacity, "%.*s%s", static_cast<int>(folder), config_path, kIniName);
    // A cut path could name another file, so it counts as a failure.
    return n > 0 && static_cast<size_t>(n) < capacity;
}

// Lines with neither key are ignored, and a bad value does not undo an earlier good one: 900
// followed by 5 for the width leaves 900.
bool launcher_window_ini_read(const char* path, int* w, int* h) {
    FILE* file = platform_open_regular(path, nullptr);
    if (!file) return false;
    unsigned width = 0, height = 0;
    std::string line;
    int c = 0;
    // `c` keeps the character that ended the last line, so a final line without a newline is still
    // parsed before the loop ends.
    while (c != EOF) {
        // Lines of at most 255 characters; a longer one is passed over whole.
        line.clear();
        bool too_long = false;
        while ((c = std::fgetc(file)) != EOF) {
            if (line.size() < 255) {
                line.push_back(static_cast<char>(c));
            } else {
                // The rest is read and dropped up to the line end, so that the tail is not taken
                // for a line of its own.
                too_long = true;
            }
            if (c == '\n') break;
        }
        if (too_long) continue;
        const char* text = line.c_str();  // a NUL inside ends the line
        static const char kW[] = "logical_width=";
        static const char kH[] = "logical_height=";
        // sizeof counts the terminator, so one less is the key's length, 14 characters here, and
        // also where the value starts.
        if (std::strncmp(text, kW, sizeof kW - 1) == 0) {
            if (unsigned v = launcher_window_dimension(text + sizeof kW - 1)) width = v;
        } else if (std::strncmp(text, kH, sizeof kH - 1) == 0) {
            if (unsigned v = launcher_window_dimension(text + sizeof kH - 1)) height = v;
        }
    }
    std::fclose(file);
    if (!width || !height) return false;
    *w = static_cast<int>(width);
    *h = static_cast<int>(height);
    return true;
}

bool launcher_window_ini_write(const char* path, int w, int h) {
    char text[128];
    // The fixed text takes 74 characters and two ints add at most 22, so the result fits and `n`
    // is the exact size to write.
    const int n = std::snprintf(
        text, sizeof text,
        "# Launcher dimensions in logical UI units.\nlogical_width=%d\nlogical_height=%d\n", w, h);
    return platform_write_file_atomic(path, text, static_cast<size_t>(n));
}

void launcher_entry_set_frame_loop(LauncherFrameLoop loop) {
    s_frame_loop = loop;
}

void vantrel_launcher_set_preserve_sdl(int preserve) {
    // The sense is reversed: the host asks to keep SDL, the platform is told whether to quit it.
    launcher_platform_set_quit_sdl(preserve ? 0 : 1);
}

int vantrel_launcher_relaunch_exe(char* out, size_t capacity) {
    // Reading does not clear the path, so it can be fetched again until the next run starts.
    if (!out || capacity == 0 || !g_last_relaunch_exe[0]) return 0;
    copy_out(out, capacity, g_last_relaunch_exe);
    return 1;
}

int vantrel_launcher_run_window(const char* title, LauncherSettings* settings,
                                const LauncherSystemDescriptor* descriptor, const char* base_dir,
                                const char* rom_path, char* out_rom, size_t out_capacity) {
    (void)base_dir;
    // Done before any return, so a run that ends another way cannot report the program of an
    // earlier one.
    g_last_relaunch_exe[0] = '\0';
    if (launcher_file_picker_selftest()) return LAUNCHER_RESULT_NO_WINDOW;

    const char* record = platform_env_get(kHandoffVariable);
    // An empty value counts as unset, which is how run_handoff marks a record as served.
    if (record && *record) return run_handoff(record, settings, descriptor, rom_path, out_rom, out_capacity);
    if (!s_frame_loop) return LAUNCHER_RESULT_NO_WINDOW;

    launcher_boot_timing_mark("vui:run_window:enter");
    char ini_path[kIniPathBytes + 32];
    const bool has_ini =
        descriptor && launcher_window_ini_path(descriptor->config_path, ini_path, sizeof ini_path);
    int width = LAUNCHER_WINDOW_DEFAULT_W, height = LAUNCHER_WINDOW_DEFAULT_H;
    if (has_ini && !launcher_window_ini_read(ini_path, &width, &height)) {
        width = LAUNCHER_WINDOW_DEFAULT_W;
        height = LAUNCHER_WINDOW_DEFAULT_H;
    }

    LauncherPlatform platform{};
    if (!launcher_platform_open(&platform, title, width, height)) return LAUNCHER_RESULT_NO_WINDOW;

    auto model = std::make_unique<LauncherModel>();
    if (descriptor) {
        launcher_platform_set_icon(&platform, descriptor->icon_path);
        // In game the host's block is used as it comes, without loading stored values over it.
        if (!descriptor->in_game) launcher_settings_load(settings, descriptor);
        launcher_model_init(model.get(), settings, descriptor, rom_path);
        model->settings_mapped = launcher_console_is_snes(descriptor->console_name) ? 1 : 0;
        launcher_binds_load(model.get(), descriptor->config_path, descriptor->keybinds_path);
    } else {
        launcher_model_init(model.get(), settings, nullptr, rom_path);
        model->settings_mapped = 0;
        launcher_binds_load(model.get(), nullptr, nullptr);
    }
    // Taken after loading and before the frame loop, so the save below gets the values from before
    // the user's changes beside the final ones.
    auto baseline = std::make_unique<LauncherSettings>(model->settings);
    launcher_boot_timing_mark("vui:model+binds_ready");

    const int action = s_frame_loop(&platform, model.get(), descriptor ? descriptor->system_id : nullptr);

    // The size is read while the platform is still open. One outside the range would be refused at
    // the next start, so the old file is kept instead.
    if (has_ini && in_window_range(platform.logical_width) && in_window_range(platform.logical_height))
        launcher_window_ini_write(ini_path, platform.logical_width, platform.logical_height);
    launcher_platform_close(&platform);
    // No setup job outlives the run: it reads the model that goes away below.
    launcher_prep_shutdown();
    launcher_boot_timing_mark("vui:platform_closed");

    // A quit hands no ROM over. Under the host's hold of rom.cfg the host gives rom.cfg back what
    // it held, so the ROM closed on is not written there first only to be taken back (or left
    // remembered by a crash in between); a launcher with no such host remembers it for next time.
    const bool hands_over = action == LAUNCHER_ACTION_PLAY || action == LAUNCHER_ACTION_RELAUNCH;
    if (hands_over || !pellory_rom_cache_held()) {
        launcher_model_commit(model.get(), settings);
    } else if (settings) {
        // Gives the host the same settings as the commit does, but records no ROM.
        launcher_settings_copy(settings, &model->settings);
    }
    // Runs after a quit too, so changed settings are kept whichever way the window closes.
    launcher_settings_save(&model->settings, baseline.get(), descriptor);

    // Any other action falls through and counts as a quit.
    if (action == LAUNCHER_ACTION_PLAY || action == LAUNCHER_ACTION_RELAUNCH) {
        if (out_rom && out_capacity) {
            const char* effective = launcher_model_effective_rom_path(model.get());
            // Falls back to the ROM the host passed in when the model has none.
            copy_out(out_rom, out_capacity, effective && *effective ? effective : rom_path);
        }
        if (action == LAUNCHER_ACTION_PLAY) return LAUNCHER_RESULT_PLAY;
        copy_out(g_last_relaunch_exe, sizeof g_last_relaunch_exe, model->rebuilt_program_path);
        return LAUNCHER_RESULT_RELAUNCH;
    }
    // The copy above may have brought a match along; after a quit the host must not find one to
    // start.
    if (settings) std::memset(&settings->netplay_launch, 0, sizeof settings->netplay_launch);
    return LAUNCHER_RESULT_QUIT;
}
