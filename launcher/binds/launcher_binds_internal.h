// What the facade's sources share: the console a model is for, the kept paths, label helpers,
// the error text of failed writes and the model operations installed from above. Included only
// by the facade's own sources in launcher/binds/.
#pragma once

#include <cstdint>

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/pad_binds.h"
#include "launcher/launcher_model.h"

namespace binds_facade {

// Input sources of the settings block.
inline constexpr int32_t kSourceKeyboard = 1;
inline constexpr int32_t kSourceGamepad = 2;

// Launcher button (Up, Down, Left, Right, A, B, X, Y, L, R, Start, Select) to the SNES-family
// keyboard file's button (a 0, b 1, x 2, y 3, l 4, r 5, start 6, select 7, up 8, down 9, left
// 10, right 11); the GBA pad has no X and Y.
inline constexpr int kSnesKeyOrder[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
inline constexpr int kGbaKeyOrder[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};

enum class Family { Snes, Gba, Vod, N64, Nes, Genesis, Gb, Other };
// By the profile id; no model, no profile or no id is Other.
Family family_of(const LauncherModel* model);

// The kept config path, else "config.ini".
const char* config_path();
// The kept keybinds path, else `fallback`.
const char* keybinds_path(const char* fallback);
inline const char* vod_keys_path() {
    return keybinds_path("keybinds.ini");
}
inline const char* n64_cfg_path() {
    return keybinds_path("input.cfg");
}
inline const char* nes_keys_path() {
    return keybinds_path("keybinds.ini");
}
inline const char* genesis_path() {
    return keybinds_path("settings.ini");
}
inline const char* gb_path() {
    return keybinds_path("runtime_prefs.ini");
}
// "input.ini" beside a console's keybinds file, worked out afresh at each use.
struct StorePath {
    char text[VUI_PAD_PATH_BYTES];
};
StorePath store_beside(const char* keys_path);

void put_label(char* out, const char* text);
void put_code_label(char* out, int32_t code);
// Cut at a line break and to the 63 characters the model keeps.
void set_pad_name(LauncherModel* model, int p, const char* name);

// A change is framed by begin_write and end_write. A failure sets the model's error text to
// "Could not save <file>: <reason>" (the file that failed and the system's reason, else
// `file`) and prints the same line on standard error; success clears the text. Answers `ok`.
void begin_write();
bool end_write(LauncherModel* model, bool ok, const char* file);

// The installed model operations; without them no pad is assigned and no player is visible.
bool can_set_source();
void set_source(LauncherModel* model, int p, int source, int pad_id, const char* name, const char* guid);
int visible_players(const LauncherModel* model);

}  // namespace binds_facade
