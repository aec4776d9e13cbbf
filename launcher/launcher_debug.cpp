/*
 * A script of commands separated by semicolons drives the launcher as a user would.
 * launcher_debug_load cuts it into commands, and each step then does at most one thing: spend a
 * wait frame, poll an awaited item or carry out a command. Clicks, keys and text go out as SDL
 * events, while views, players and captures are set on the model directly. Once the commands run
 * out the script has ended, which makes launcher_debug_step ask the launcher to quit. Screenshots
 * are read back from OpenGL and written as PNG.
 */
#include "launcher/launcher_debug.h"

#include <stb/stb_image_write.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_gl.h"
#include "platform/platform_sdl.h"
#include "shell/util.h"

namespace {

// g_cmds points into this buffer, so it has to stay unchanged while a script runs.
char g_script[LAUNCHER_DEBUG_MAX_SCRIPT + 1];
const char* g_cmds[LAUNCHER_DEBUG_MAX_COMMANDS];
int g_cmd_count = 0;
int g_cmd_index = 0;
int g_wait_frames = 0;
bool g_active = false;
// The text of the last "text:" command.
char s_text[256];
// While this is null, an "item:" command finds nothing and runs into its time limit.
LauncherDebugItemFinder s_item_finder = nullptr;
constexpr int kItemSettleFrames = 2;
constexpr int kItemStillFrames = 3;
int s_item_seen = 0;  // frames in a row the awaited item was found at (s_item_x, s_item_y)
float s_item_x = 0.0f, s_item_y = 0.0f;
int s_item_waited = 0;  // frames the current "item:" command has waited

// SDL's keycode and scancode of Escape.
constexpr uint32_t kKeyEscape = 27;
constexpr int kScancodeEscape = 41;

struct ViewName {
    const char* name;
    int view;
};
constexpr ViewName kViews[] = {
    {"dashboard", LAUNCHER_VIEW_DASHBOARD},   {"settings", LAUNCHER_VIEW_SETTINGS},
    {"controller", LAUNCHER_VIEW_CONTROLLER}, {"assist_tools", LAUNCHER_VIEW_ASSIST},
    {"credits", LAUNCHER_VIEW_CREDITS},       {"netplay_mode", LAUNCHER_VIEW_NETPLAY_MODE},
    {"lobby", LAUNCHER_VIEW_LOBBY},           {"netplay", LAUNCHER_VIEW_NETPLAY},
};

// The number at the front of `text` (a sign allowed, clamped to int); false when none is there.
bool read_number(const char* text, int* value, const char** end) {
    errno = 0;
    char* stop = nullptr;
    // For "12,34" this reads 12 and leaves stop at the comma, from where do_click goes on.
    long v = std::strtol(text, &stop, 10);
    if (stop == text) {
        *value = 0;
        if (end) *end = text;
        return false;
    }
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    *value = static_cast<int>(v);
    if (end) *end = stop;
    return true;
}

// Text without a number counts as 0, so "player:x" selects player 0.
int number(const char* text) {
    int v = 0;
    read_number(text, &v, nullptr);
    return v;
}

bool starts(const char* text, const char* prefix, const char** rest) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(text, prefix, n) != 0) return false;
    *rest = text + n;
    return true;
}

// The commands listed here work before there is a model. Anything else, unknown commands included,
// holds the script at that command until a model is passed. A new command that does not touch the
// model has to be added to this list.
bool needs_model(const char* cmd) {
    const char* rest = nullptr;
    for (const char* own : {"size:", "click:", "key:", "text:", "wait:", "shot:", "item:"}) {
        if (starts(cmd, own, &rest)) return false;
    }
    return std::strcmp(cmd, "quit") != 0;
}

SDL_Window* window_of(LauncherPlatform* platform) {
    return platform ? platform->window : nullptr;
}

uint32_t window_id(LauncherPlatform* platform) {
    return platform_sdl_get_window_id(window_of(platform));
}

void push(const PlatformSdlEvent& e) {
    platform_sdl_push_event(&e);
}

// The pointer is warped and a motion event sent before the press, so the target is under the
// pointer when the button goes down. Without a window nothing is sent.
void click_at(LauncherPlatform* platform, float fx, float fy) {
    if (!window_of(platform)) return;
    platform_sdl_warp_mouse_in_window(platform->window, fx, fy);
    PlatformSdlEvent e{};
    e.window_id = window_id(platform);
    e.type = PLATFORM_SDL_EVENT_MOUSE_MOTION;
    e.motion = {fx, fy};
    push(e);
    e.type = PLATFORM_SDL_EVENT_MOUSE_BUTTON_DOWN;
    e.motion = {};
    e.button = {PLATFORM_SDL_BUTTON_LEFT, true, 1, fx, fy};
    push(e);
    e.type = PLATFORM_SDL_EVENT_MOUSE_BUTTON_UP;
    e.button.down = false;
    push(e);
}

// Takes "click:120,45" in window coordinates; without a comma or a second number the command does
// nothing.
void do_click(LauncherPlatform* platform, const char* args) {
    int x = 0, y = 0;
    const char* rest = nullptr;
    if (!read_number(args, &x, &rest) || *rest != ',' || !read_number(rest + 1, &y, nullptr)) return;
    click_at(platform, static_cast<float>(x), static_cast<float>(y));
}

// 1 once the item was clicked, 0 while it is awaited, -1 when it never came.
int do_item(LauncherPlatform* platform, const char* label) {
    // An item found at one place in three calls in a row is counted 1, 2, 3 and clicked in the
    // third. Moving restarts the count at 1, vanishing at 0.
    float x = 0.0f, y = 0.0f;
    if (s_item_finder && s_item_finder(platform, label, &x, &y)) {
        // An item is clicked once it stood still for a few frames: one that just came (a button
        // enabled by the popup closing over it) may not take a click yet.
        const bool still = s_item_seen > 0 && x == s_item_x && y == s_item_y;
        s_item_seen = still ? s_item_seen + 1 : 1;
        s_item_x = x;
        s_item_y = y;
    } else {
        s_item_seen = 0;
    }
    if (s_item_seen >= kItemStillFrames) {
        s_item_waited = s_item_seen = 0;
        click_at(platform, x, y);
        // The press reads as held for one frame and the release in the next: a click of the next
        // command before then would merge with this one.
        g_wait_frames = kItemSettleFrames;
        return 1;
    }
    // One line when the wait grows long, so a stuck run tells what it waits for.
    if (++s_item_waited == 600) platform_diag("dbg", "[dbg] waiting for item: %s", label);
    // Frames in which the item was seen but had not yet stood still long enough count as waiting
    // too; the first step past the limit gives up.
    if (s_item_waited <= LAUNCHER_DEBUG_ITEM_WAIT_FRAMES) return 0;
    s_item_waited = 0;
    platform_diag("dbg", "[dbg] no item: %s", label);
    return -1;
}

void do_key(LauncherPlatform* platform, const char* name) {
    uint32_t key = 0;
    int scancode = 0;
    if (std::strcmp(name, "escape") == 0) {
        key = kKeyEscape;
        scancode = kScancodeEscape;
    } else {
        key = platform_sdl_get_key_from_name(name);
        scancode = platform_sdl_get_scancode_from_key(key);
    }
    // Zero means the name is not known. The command is dropped with a message and the script goes
    // on.
    if (key == 0) {
        platform_diag("dbg", "[dbg] unknown key: %s", name);
        return;
    }
    PlatformSdlEvent e{};
    e.window_id = window_id(platform);
    e.type = PLATFORM_SDL_EVENT_KEY_DOWN;
    e.key.scancode = scancode;
    e.key.key = key;
    e.key.down = true;
    push(e);
    e.type = PLATFORM_SDL_EVENT_KEY_UP;
    e.key.down = false;
    push(e);
}

// The text goes out in pieces that each fit one event, cut only between UTF-8 characters.
void do_text(LauncherPlatform* platform, const char* text) {
    utf8_copy(s_text, sizeof s_text, text);
    const size_t length = std::strlen(s_text);
    // One byte is set aside for the NUL. The loop moves on only by n, so an event has to have room
    // for at least one whole character besides it.
    const size_t piece_max = PLATFORM_SDL_TEXT_INPUT_BYTES - 1;
    size_t pos = 0;
    while (pos < length) {
        const size_t n = utf8_prefix_fit(s_text + pos, length - pos, piece_max);
        PlatformSdlEvent e{};
        e.window_id = window_id(platform);
        e.type = PLATFORM_SDL_EVENT_TEXT_INPUT;
        std::memcpy(e.text.text, s_text + pos, n);
        e.text.text[n] = '\0';
        push(e);
        pos += n;
    }
}

void do_size(LauncherPlatform* platform, const char* args) {
    int w = 0, h = 0;
    const char* rest = nullptr;
    // read_number sets rest even when it finds no number, so reading *rest is valid. "size:1280"
    // leaves h at 0 and is ignored.
    read_number(args, &w, &rest);
    if (*rest == 'x') read_number(rest + 1, &h, nullptr);
    if (w <= 0 || h <= 0 || !window_of(platform)) return;
    platform_sdl_set_window_size(platform->window, w, h);
    launcher_platform_refresh_metrics(platform);
}

void do_shot(LauncherPlatform* platform, const char* path) {
    int w = 0, h = 0;
    // The size in pixels, which can exceed the window size on a high-density display. Without a
    // window it stays 0 by 0 and the capture reports failure.
    if (window_of(platform)) platform_gl_get_drawable_size(platform->window, &w, &h);
    launcher_capture_png(path, w, h);
}

void do_view(LauncherModel* model, const char* name) {
    for (const ViewName& v : kViews) {
        if (std::strcmp(name, v.name) != 0) continue;
        // Cleared before the switch, so launcher_model_set_view already finds it 0.
        if (v.view == LAUNCHER_VIEW_NETPLAY) model->netplay_opened_at_start = 0;
        launcher_model_set_view(model, v.view);
        return;
    }
}

// Carries out one command; true for "quit".
bool run_command(LauncherPlatform* platform, LauncherModel* model, const char* cmd) {
    // model may be null here: the branches up to "quit" do not use it, and step holds back the
    // later ones until there is a model. "item:" never gets here, since step handles it.
    const char* arg = nullptr;
    if (starts(cmd, "size:", &arg)) {
        do_size(platform, arg);
    } else if (starts(cmd, "click:", &arg)) {
        do_click(platform, arg);
    } else if (starts(cmd, "key:", &arg)) {
        do_key(platform, arg);
    } else if (starts(cmd, "text:", &arg)) {
        do_text(platform, arg);
    } else if (starts(cmd, "wait:", &arg)) {
        g_wait_frames = number(arg);
    } else if (starts(cmd, "shot:", &arg)) {
        do_shot(platform, arg);
    } else if (std::strcmp(cmd, "quit") == 0) {
        return true;
    } else if (starts(cmd, "view:", &arg)) {
        do_view(model, arg);
    } else if (starts(cmd, "player:", &arg)) {
        const int player = number(arg);
        model->config_player = player < 0 ? 0 : player > LAUNCHER_PLAYERS - 1 ? LAUNCHER_PLAYERS - 1 : player;
    } else if (starts(cmd, "capbtn:", &arg)) {
        launcher_model_begin_capture(model, number(arg));
    } else if (starts(cmd, "caphk:", &arg)) {
        launcher_model_begin_hk_capture(model, number(arg));
    } else {
        platform_diag("dbg", "[dbg] unknown command: %s", cmd);
    }
    return false;
}

int step(LauncherPlatform* platform, LauncherModel* model) {
    // A pending action on the model pauses the script, waits included.
    if (!g_active || (model && model->action != LAUNCHER_ACTION_NONE)) return 0;
    // Waits run down before the end is tested, so a final "wait:" is still served. After "wait:2"
    // two steps do nothing and the third runs the next command.
    if (g_wait_frames > 0) {
        g_wait_frames--;
        return 0;
    }
    if (g_cmd_index >= g_cmd_count) return 1;
    const char* cmd = g_cmds[g_cmd_index];
    if (!model && needs_model(cmd)) return 0;
    const char* label = nullptr;
    if (starts(cmd, "item:", &label)) {
        const int clicked = do_item(platform, label);
        if (clicked == 0) return 0;
        // An item that never came ends the whole script; the commands after it are skipped.
        g_cmd_index = clicked > 0 ? g_cmd_index + 1 : g_cmd_count;
        return clicked > 0 ? 0 : 1;
    }
    g_cmd_index++;
    if (run_command(platform, model, cmd)) {
        g_cmd_index = g_cmd_count;  // ended: every later step answers 1
        return 1;
    }
    return 0;
}

}  // namespace

void launcher_debug_set_item_finder(LauncherDebugItemFinder finder) {
    s_item_finder = finder;
}

void launcher_debug_load(const char* script) {
    g_cmd_count = g_cmd_index = g_wait_frames = s_item_waited = s_item_seen = 0;
    g_active = false;
    std::memset(g_script, 0, sizeof g_script);
    if (!script) return;
    utf8_copy(g_script, sizeof g_script, script);
    char* pos = g_script;
    while (*pos) {
        // Cuts in place: " click:1,2; ;quit" gives two commands, as leading spaces are skipped and
        // empty parts dropped. A semicolon cannot be part of a command, not even in "text:".
        char* end = std::strchr(pos, ';');
        if (end) *end = '\0';
        while (*pos == ' ') pos++;
        if (*pos) {
            if (g_cmd_count == LAUNCHER_DEBUG_MAX_COMMANDS) break;
            g_cmds[g_cmd_count++] = pos;
        }
        if (!end) break;
        pos = end + 1;
    }
    if (g_cmd_count > 0) {
        g_active = true;
        platform_diag("dbg", "[dbg] script: %d commands", g_cmd_count);
    }
}

void launcher_debug_init(void) {
    const char* script = platform_env_get("ZID_SCRIPT");
    launcher_debug_load(script && *script ? script : nullptr);
}

int launcher_debug_active(void) {
    return g_active ? 1 : 0;
}

int launcher_debug_command_count(void) {
    return g_cmd_count;
}

int launcher_debug_step(LauncherPlatform* platform, LauncherModel* model) {
    if (!model) return launcher_debug_step_pending(platform);
    const int ended = step(platform, model);
    // While this action stands, later steps stop at the first check in step and answer 0.
    if (ended) model->action = LAUNCHER_ACTION_QUIT;
    return ended;
}

int launcher_debug_step_pending(LauncherPlatform* platform) {
    return step(platform, nullptr);
}

int launcher_capture_png(const char* path, int width, int height) {
    const char* shown = path ? path : "";
    // The two GL functions are pointers, tested so that a capture without them fails instead of
    // crashing. A current GL context is needed.
    bool ok = path && *path && width > 0 && height > 0 && g_gl.ReadPixels && g_gl.PixelStorei;
    std::string png;
    if (ok) {
        std::vector<uint8_t> rgba, rgb;
        try {
            rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
            rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        if (ok) {
            // Rows without padding, as the indexing below expects: an alignment of 8 would pad
            // rows of an odd width. The setting stays changed afterwards.
            g_gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
            g_gl.ReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
            // GL's rows start at the bottom; the PNG's at the top.
            const size_t row = static_cast<size_t>(width);
            for (size_t y = 0; y < static_cast<size_t>(height); y++) {
                // At height 3, output row 0 takes source row 2. Alpha is dropped.
                const uint8_t* src = rgba.data() + (static_cast<size_t>(height) - 1 - y) * row * 4;
                uint8_t* dst = rgb.data() + y * row * 3;
                for (size_t x = 0; x < row; x++) {
                    dst[x * 3 + 0] = src[x * 4 + 0];
                    dst[x * 3 + 1] = src[x * 4 + 1];
                    dst[x * 3 + 2] = src[x * 4 + 2];
                }
            }
            // The encoder's output is collected in memory, so the file is written only once
            // encoding has succeeded.
            const auto sink = [](void* context, void* data, int size) {
                static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                                           static_cast<size_t>(size));
            };
            ok = stbi_write_png_to_func(sink, &png, width, height, 3, rgb.data(), width * 3) != 0 &&
                 platform_write_file_atomic(path, png.data(), png.size());
        }
    }
    if (!ok) {
        platform_diag("dbg", "[dbg] shot FAILED -> %s", shown);
        return 0;
    }
    platform_diag("dbg", "[dbg] shot -> %s (%dx%d)", path, width, height);
    return 1;
}
