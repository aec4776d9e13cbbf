/*
 * Turns the binding files of several console families into the labels the launcher shows, and
 * edits the SNES pad lines and per-controller profiles in the config file. launcher_binds_load
 * comes first: it keeps both paths, picks the family from the model's profile id, initializes that
 * family's store and then fills the labels. Edits of SNES pads run between begin_write and
 * end_write, which leave any failure in the model's binds_error. The paths and the two installed
 * callbacks are process-wide state that the functions here share.
 */
#include "launcher/binds/launcher_binds.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "host/config.h"
#include "launcher/binds/gb_binds.h"
#include "launcher/binds/genesis_binds.h"
#include "launcher/binds/keybinds.h"
#include "launcher/binds/launcher_binds_internal.h"
#include "launcher/binds/n64_binds.h"
#include "launcher/binds/n64_pad_binds.h"
#include "launcher/binds/nes_binds.h"
#include "launcher/binds/vod_binds.h"
#include "launcher/binds/vod_pad_binds.h"
#include "launcher/launcher_model.h"
#include "platform/platform_diag.h"
#include "platform/platform_sdl.h"

using namespace binds_facade;

namespace {

// Kept as given: the launcher entry owns both texts for the whole run.
const char* s_config_path = nullptr;
const char* s_keybinds_path = nullptr;

// Both stay null until launcher_binds_install_model_ops runs. Until then set_source does nothing
// and visible_players answers 0.
LauncherBindsSetSource s_set_source = nullptr;
LauncherBindsPlayerCount s_visible_players = nullptr;

// The SNES pad line's slots: Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R. The
// default drives each SNES button by the pad button in the same place, so SNES A (right face)
// takes SDL's B.
constexpr const char* kSnesOrderDefaults[SNES_GAMEPAD_SLOTS] = {
    "DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start", "B", "A", "Y", "X", "Lb", "Rb",
};
// Launcher button (Up, Down, Left, Right, A, B, X, Y, L, R, Start, Select) to slot.
constexpr int kLauncherToSlot[SNES_GAMEPAD_SLOTS] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
// Indexed by SDL's gamepad button number, so the order must stay SDL's: 9 is the left shoulder, 11
// the d-pad's up. Numbers past 14 have no token here and snes_gamepad_set_button ignores them.
constexpr const char* kPadButtonTokens[] = {
    "A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",     "L3",
    "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight",
};

// An empty slot still gets its comma, because a reader finds slots by position alone. The cut at
// 767 characters lets the line and its terminator fit the 768-byte buffer that
// launcher_binds_apply_snes_pad_profile reads it back into.
std::string join_order(const char order[SNES_GAMEPAD_SLOTS][SNES_GAMEPAD_TOKEN_BYTES]) {
    std::string line;
    for (int i = 0; i < SNES_GAMEPAD_SLOTS; i++) {
        if (i) line += ", ";
        line += order[i];
    }
    return line.substr(0, 767);
}

// The SNES-family keyboard labels of one player (1 or 2) through the family's order table.
void snes_family_key_labels(LauncherModel* model, int player, const int* order, int count) {
    for (int b = 0; b < count; b++)
        put_code_label(model->key_labels[player - 1][b], vantrelui_keybinds_get_button(player, order[b]));
}

// Players count from 1 here and from 0 in snes_gamepad_read_config_order, hence the subtraction.
// The order is read from the config file each time, so the labels show what is stored there.
void snes_pad_labels(LauncherModel* model, int player) {
    char order[SNES_GAMEPAD_SLOTS][SNES_GAMEPAD_TOKEN_BYTES];
    snes_gamepad_read_config_order(player - 1, order);
    for (int b = 0; b < SNES_GAMEPAD_SLOTS; b++) {
        // The two orders differ from the fifth button on: launcher button 10 is Start and takes
        // slot 5, button 11 is Select and takes slot 4.
        const char* token = order[kLauncherToSlot[b]];
        if (*token)
            snes_gamepad_label(token, model->pad_labels[player - 1][b]);
        else
            put_label(model->pad_labels[player - 1][b], BINDING_UNBOUND);
    }
}

// A hotkey the host carries out shows the host's own built-in key, so that the launcher and the
// game name the same key; the others keep the table's default.
void hotkey_labels_from_config(LauncherModel* model) {
    // This first pass gives each hotkey a label before the file is read, so one without a line in
    // the file still shows a key.
    for (int h = 0; h < LAUNCHER_HOTKEY_COUNT; h++) {
        char builtin[BINDING_LABEL_BYTES];
        put_label(model->hotkey_labels[h],
                  ConfigBuiltinKeyText(kLauncherHotkeys[h].key, builtin, sizeof builtin)
                      ? builtin
                      : kLauncherHotkeys[h].default_label);
    }
    const ConfigIniReader ini(config_path(), ConfigIniReader::kCutValueAtHash);
    // Entries are applied in turn, so when a key appears twice the later line's label stays. The
    // inner loop runs on after a match, which also covers table rows that share a key.
    for (const ConfigIniReader::Entry& e : ini.entries()) {
        if (!binds_equal_no_case(e.section, "KeyMap")) continue;
        for (int h = 0; h < LAUNCHER_HOTKEY_COUNT; h++) {
            if (!binds_equal_no_case(e.key, kLauncherHotkeys[h].key)) continue;
            // A line with nothing after the equals sign counts as unbound; it does not bring the
            // built-in key back.
            const bool unbound = e.value.empty() || binds_equal_no_case(e.value, "None") ||
                                 binds_equal_no_case(e.value, BINDING_UNBOUND);
            put_label(model->hotkey_labels[h], unbound ? BINDING_UNBOUND : e.value.c_str());
        }
    }
}

}  // namespace

// ---- what the facade's sources share ---------------------------------------------------------

namespace binds_facade {

// A null model, a model without a profile and an unknown id all give Family::Other, so callers may
// test the family before they touch the model. The comparison is case-sensitive, unlike the ini
// lookups by section and key above.
Family family_of(const LauncherModel* model) {
    const char* id = model && model->profile ? model->profile->id : nullptr;
    if (!id) return Family::Other;
    struct Row {
        const char* id;
        Family family;
    };
    static constexpr Row kRows[] = {
        {"snes", Family::Snes}, {"gba", Family::Gba},         {"vod", Family::Vod}, {"n64", Family::N64},
        {"nes", Family::Nes},   {"genesis", Family::Genesis}, {"gb", Family::Gb},   {"gbc", Family::Gb}};
    for (const Row& r : kRows)
        if (std::strcmp(id, r.id) == 0) return r.family;
    return Family::Other;
}

const char* config_path() {
    return s_config_path && *s_config_path ? s_config_path : "config.ini";
}

// The result is null when no path was given and the fallback is null, as in the default case of
// launcher_binds_load.
const char* keybinds_path(const char* fallback) {
    return s_keybinds_path && *s_keybinds_path ? s_keybinds_path : fallback;
}

// The path text lives inside the returned object. Passing .text straight to a call works because
// the temporary lasts until that statement ends; for use over several statements, keep the
// StorePath itself in a variable.
StorePath store_beside(const char* keys_path) {
    StorePath path;
    vui_pad_binds_sibling_path(keys_path, "input.ini", path.text, sizeof path.text);
    return path;
}

void put_label(char* out, const char* text) {
    binds_copy(out, BINDING_LABEL_BYTES, text);
}

void put_code_label(char* out, int32_t code) {
    binding_code_label(code, out);
}

void set_pad_name(LauncherModel* model, int p, const char* name) {
    binds_copy(model->pad_name[p], sizeof model->pad_name[p], binds_one_line(name));
}

// Drops the failure left by an earlier write. Without this, end_write could name the wrong file
// and reason for a new failure.
void begin_write() {
    binds_clear_failure();
}

// Returns ok unchanged, so callers can wrap a write in it and branch on the result. A success
// empties binds_error, which takes an older message off the model. Without a model nothing is
// recorded.
bool end_write(LauncherModel* model, bool ok, const char* file) {
    if (!model) return ok;
    if (ok) {
        model->binds_error[0] = '\0';
        return true;
    }
    std::string path, reason;
    // The recorded failure is preferred, as it carries a reason; the caller's file name and a
    // general reason stand in when there is none.
    if (!binds_last_failure(&path, &reason)) {
        path = file ? file : "";
        reason = "the file could not be written";
    }
    std::snprintf(model->binds_error, sizeof model->binds_error, "Could not save %s: %s", path.c_str(),
                  reason.c_str());
    platform_diag(nullptr, "%s\n", model->binds_error);
    return false;
}

bool can_set_source() {
    return s_set_source != nullptr;
}

void set_source(LauncherModel* model, int p, int source, int pad_id, const char* name, const char* guid) {
    if (s_set_source) s_set_source(model, p, source, pad_id, name, guid);
}

// The callback's answer is clamped to 0..LAUNCHER_PLAYERS, so it can bound a loop over the model's
// player arrays.
int visible_players(const LauncherModel* model) {
    return s_visible_players ? std::clamp(s_visible_players(model), 0, LAUNCHER_PLAYERS) : 0;
}

}  // namespace binds_facade

void launcher_binds_install_model_ops(LauncherBindsSetSource set_source,
                                      LauncherBindsPlayerCount visible_players) {
    s_set_source = set_source;
    s_visible_players = visible_players;
}

// ---- SNES pad order ---------------------------------------------------------------------------

void snes_gamepad_read_config_order(int player, char order[SNES_GAMEPAD_SLOTS][SNES_GAMEPAD_TOKEN_BYTES]) {
    // The defaults go in first, so a missing line gives the default pad and a short line changes
    // only the slots it names. With "A, B", slots 0 and 1 become A and B while slot 2 stays
    // DpadLeft.
    for (int i = 0; i < SNES_GAMEPAD_SLOTS; i++)
        binds_copy(order[i], SNES_GAMEPAD_TOKEN_BYTES, kSnesOrderDefaults[i]);
    std::string value;
    if (!ConfigIniReader::lookup(config_path(), ConfigIniReader::kCutValueAtHash, "GamepadMap",
                                 player == 1 ? "ControlsP2" : "Controls", &value))
        return;
    std::string_view rest = value;
    // An empty field between two commas overwrites its slot with an empty token, which means
    // unbound, unlike a field the line does not reach. Fields after the twelfth are ignored.
    for (int slot = 0; slot < SNES_GAMEPAD_SLOTS; slot++) {
        const size_t comma = rest.find(',');
        // A token cut to fit loses the blanks the cut leaves at its end, as a reread would.
        const std::string_view token = binds_trim(rest.substr(0, comma));
        binds_copy(
            order[slot], SNES_GAMEPAD_TOKEN_BYTES,
            binds_trim(token.substr(0, std::min(token.find('\0'), size_t{SNES_GAMEPAD_TOKEN_BYTES - 1}))));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
}

// The player counts from 0, as in the other snes_gamepad functions, so 1 is the second player's
// line. All twelve slots are written, so start from the order read back if only one is to change.
bool snes_gamepad_write_config_order(int player,
                                     const char order[SNES_GAMEPAD_SLOTS][SNES_GAMEPAD_TOKEN_BYTES]) {
    return launcher_ini_kv_write(config_path(), "GamepadMap", player == 1 ? "ControlsP2" : "Controls",
                                 join_order(order).c_str());
}

// Works on the file alone and has no model to report to. A failure comes back only as false, and
// labels already shown stay until they are reloaded.
bool snes_gamepad_reset_player(int player) {
    char order[SNES_GAMEPAD_SLOTS][SNES_GAMEPAD_TOKEN_BYTES];
    for (int i = 0; i < SNES_GAMEPAD_SLOTS; i++)
        binds_copy(order[i], SNES_GAMEPAD_TOKEN_BYTES, kSnesOrderDefaults[i]);
    return snes_gamepad_write_config_order(player, order);
}

// Tokens missing from the table, such as A or X, are shown as they stand. Both spellings of a
// shoulder, L1 and Lb, give the same label.
void snes_gamepad_label(const char* token, char label[BINDING_LABEL_BYTES]) {
    struct Row {
        const char* token;
        const char* label;
    };
    static constexpr Row kRows[] = {
        {"L1", "L1"},
        {"Lb", "L1"},
        {"R1", "R1"},
        {"Rb", "R1"},
        {"L2", "L2"},
        {"R2", "R2"},
        {"L3", "L3"},
        {"R3", "R3"},
        {"Back", "Back"},
        {"Guide", "Guide"},
        {"Start", "Start"},
        {"DpadUp", "D-Pad Up"},
        {"DpadDown", "D-Pad Down"},
        {"DpadLeft", "D-Pad Left"},
        {"DpadRight", "D-Pad Right"},
    };
    if (!label) return;
    const char* text = token ? token : "";
    // The search does not stop at a match and goes on with the label as the new text. This works
    // because no label equals a later row's token with a different label; a new row must keep to
    // that.
    for (const Row& r : kRows)
        if (binds_equal_no_case(text, r.token)) text = r.label;
    put_label(label, text);
}

// Sets one button in the player's stored line, for example button 4 (A) with pad button 1 puts "B"
// in slot 6. Arguments that have no token are dropped before the file is read or written.
void snes_gamepad_set_button(LauncherModel* model, int player, int button, int type, int code, int sign) {
    if (!model || player < 0 || player > 1 || button < 0 || button >= SNES_GAMEPAD_SLOTS) return;
    const char* token = nullptr;
    if (type == BINDING_PAD_NONE) {
        token = "";
    } else if (type == BINDING_PAD_BUTTON) {
        if (code < 0 || code >= static_cast<int>(std::size(kPadButtonTokens))) return;
        token = kPadButtonTokens[code];
    } else if (type == BINDING_PAD_AXIS) {
        // SDL's axes 4 and 5 are the left and right triggers, the only axes with a token here.
        // They rest at zero and move one way, so a negative sign has no meaning for them.
        if (sign < 0 || (code != 4 && code != 5)) return;
        token = code == 4 ? "L2" : "R2";
    } else {
        return;
    }
    char order[SNES_GAMEPAD_SLOTS][SNES_GAMEPAD_TOKEN_BYTES];
    // The stored order is reread just before the change, so the other eleven slots go back as the
    // file had them.
    snes_gamepad_read_config_order(player, order);
    std::snprintf(order[kLauncherToSlot[button]], SNES_GAMEPAD_TOKEN_BYTES, "%s", token);
    begin_write();
    // The label changes only after the write succeeded, so after a failure the model goes on
    // showing the old binding.
    if (!end_write(model, snes_gamepad_write_config_order(player, order), config_path())) return;
    char* label = model->pad_labels[player][button];
    if (*token)
        snes_gamepad_label(token, label);
    else
        put_label(label, BINDING_UNBOUND);
}

// ---- the facade -------------------------------------------------------------------------------

void reload_player_display(LauncherModel* model, int player) {
    // Players count from 1 here, while the stores and the model's arrays use p, counted from 0.
    // The null check lets launcher_binds_refresh pass its model on unchecked.
    if (!model || player < 1 || player > LAUNCHER_PLAYERS) return;
    const int p = player - 1;
    switch (family_of(model)) {
        case Family::Vod: {
            const char* path = vod_keys_path();
            const StorePath store = store_beside(path);
            for (int b = 0; b < VUI_VOD_INPUTS; b++) {
                put_code_label(model->key_labels[p][b], vui_vod_binds_get_slot(path, p, b, 0));
                put_code_label(model->key2_labels[p][b], vui_vod_binds_get_slot(path, p, b, 1));
                vui_vod_pad_binds_label(store.text, model->settings.gamepad_guid[p], b,
                                        model->pad_labels[p][b], BINDING_LABEL_BYTES);
            }
            return;
        }
        case Family::Nes:
            // With the bindings kept in the settings, the key file is not consulted and the labels
            // stay as they are.
            if (model->bindings_in_settings) return;
            for (int b = 0; b < VUI_NES_BUTTONS; b++)
                put_code_label(model->key_labels[p][b], vui_nes_binds_get(nes_keys_path(), p, b));
            return;
        case Family::Genesis:
            for (int b = 0; b < VUI_GENESIS_BUTTONS; b++) {
                put_code_label(model->key_labels[p][b], vui_genesis_binds_get_key(genesis_path(), p, b));
                int32_t kind = 0, index = 0, dir = 0;
                vui_genesis_binds_get_pad(genesis_path(), p, b, &kind, &index, &dir);
                genesis_pad_label(kind, index, dir, model->pad_labels[p][b]);
            }
            return;
        case Family::Gb:
            // This family has one set of keys, shown in the first player's row; the other rows are
            // left untouched.
            if (player != 1) return;
            for (int a = 0; a < VUI_GB_ACTIONS; a++) {
                put_code_label(model->key_labels[0][a], vui_gb_binds_get_slot(gb_path(), a, 0));
                put_code_label(model->key2_labels[0][a], vui_gb_binds_get_slot(gb_path(), a, 1));
            }
            return;
        case Family::N64: {
            const char* path = n64_cfg_path();
            const StorePath store = store_beside(path);
            for (int f = 0; f < VUI_N64_INPUTS; f++) {
                int32_t kind = 0, value = -1;
                // The call does not depend on p, so every player's row shows the same keys. Only
                // the pad labels below differ, by the GUID of each player's controller.
                vui_n64_binds_get(path, 0, f, 0, &kind, &value);
                vui_n64_binds_label(kind, value, model->key_labels[p][f], BINDING_LABEL_BYTES);
                vui_n64_pad_binds_source(store.text, model->settings.gamepad_guid[p], f,
                                         model->pad_labels[p][f], BINDING_LABEL_BYTES);
            }
            return;
        }
        case Family::Gba:
            if (player <= 2) snes_family_key_labels(model, player, kGbaKeyOrder, 10);
            return;
        case Family::Snes:
            // The key table and the pad lines know two players, so rows 3 and up are not filled.
            if (player > 2) return;
            snes_family_key_labels(model, player, kSnesKeyOrder, 12);
            snes_pad_labels(model, player);
            return;
        case Family::Other:
            if (player <= 2) snes_family_key_labels(model, player, kSnesKeyOrder, 12);
            return;
    }
}

void launcher_binds_refresh(LauncherModel* model) {
    for (int p = 1; p <= LAUNCHER_PLAYERS; p++) reload_player_display(model, p);
}

void launcher_binds_refresh_camera(LauncherModel* model) {
    // The family test comes first because it also rejects a null model, which the second test
    // would dereference.
    if (family_of(model) != Family::Nes || model->bindings_in_settings) return;
    for (int a = 0; a < VUI_NES_CAMERA_ACTIONS; a++)
        put_code_label(model->camera_labels[a], vui_nes_camera_bind_get(nes_keys_path(), a));
}

// An axis reads as its name plus its direction, such as "leftx-" for leftx with sign -1; a sign of
// 0 gives a plus. A button number without a name shows as unbound, but an unnamed axis still shows
// as "axis" with its direction.
void genesis_pad_label(int type, int code, int sign, char label[BINDING_LABEL_BYTES]) {
    if (!label) return;
    if (type == BINDING_PAD_BUTTON) {
        const char* name = platform_sdl_gamepad_button_name(code);
        put_label(label, name && *name ? name : BINDING_UNBOUND);
    } else if (type == BINDING_PAD_AXIS) {
        const char* name = platform_sdl_gamepad_axis_name(code);
        std::snprintf(label, BINDING_LABEL_BYTES, "%s%c", name ? name : "axis", sign < 0 ? '-' : '+');
    } else {
        put_label(label, BINDING_UNBOUND);
    }
}

void launcher_binds_load(LauncherModel* model, const char* config, const char* keybinds) {
    // The pointers are kept, not copied, so both texts must outlive every later call here. They
    // are stored before the null check, so a call without a model still sets the paths.
    s_config_path = config;
    s_keybinds_path = keybinds;
    if (!model) return;
    switch (family_of(model)) {
        case Family::Vod:
            vui_vod_binds_init(vod_keys_path());
            vui_vod_pad_binds_init(store_beside(vod_keys_path()).text);
            launcher_binds_hydrate_vod_pad_names(model);
            break;
        case Family::N64:
            vui_n64_binds_init(n64_cfg_path());
            vui_n64_pad_binds_init(store_beside(n64_cfg_path()).text);
            break;
        case Family::Nes:
            if (model->bindings_in_settings) {
                // Zero already counts as on here; only a negative setting turns the flag off.
                model->zapper_mouse = model->settings.zapper_mouse >= 0 ? 1 : 0;
                model->zapper_crosshair = model->settings.zapper_crosshair >= 0 ? 1 : 0;
            } else {
                vui_nes_binds_init(nes_keys_path());
                int mouse = 0, crosshair = 0;
                vui_nes_zapper_get(nes_keys_path(), &mouse, &crosshair);
                model->zapper_mouse = mouse ? 1 : 0;
                model->zapper_crosshair = crosshair ? 1 : 0;
            }
            break;
        case Family::Genesis: vui_genesis_binds_init(genesis_path()); break;
        case Family::Gb: vui_gb_binds_init(gb_path()); break;
        // The host names its own keybinds.ini; without one the file is the working folder's.
        default: vantrelui_keybinds_init(keybinds_path(nullptr)); break;
    }
    // The labels come after the store's init, since the refresh reads the bindings back from that
    // store.
    launcher_binds_refresh(model);
    launcher_binds_refresh_camera(model);
    hotkey_labels_from_config(model);
}

void launcher_binds_set_zapper(int mouse, int crosshair) {
    vui_nes_zapper_set(nes_keys_path(), mouse, crosshair);
}

// ---- SNES pad profiles --------------------------------------------------------------------------

namespace {

// The buffer holds "Controller." and 84 more characters. SDL's GUID text has 32 hex digits, so a
// normal name takes 43; anything beyond the buffer is cut.
std::string profile_section(const char* guid) {
    char section[96];
    std::snprintf(section, sizeof section, "Controller.%s", guid);
    return section;
}

// The player's (1 or 2) pad GUID on an SNES model, or null.
const char* snes_player_guid(const LauncherModel* model, int player) {
    // Each profile function that takes a model starts with this check, and null makes it return
    // without touching the file.
    if (family_of(model) != Family::Snes || player < 1 || player > 2) return nullptr;
    const char* guid = model->settings.gamepad_guid[player - 1];
    return *guid ? guid : nullptr;
}

bool profile_write(const char* guid, const char* key, const char* value) {
    return launcher_ini_kv_write(config_path(), profile_section(guid).c_str(), key, value);
}

}  // namespace

int snes_profile_get(const char* guid, const char* key, char* value, int capacity) {
    if (!value || capacity <= 0) return 0;
    // Emptied first, so the caller has a valid string even when the lookup fails.
    value[0] = '\0';
    if (!guid || !*guid || !key) return 0;
    std::string found;
    if (!ConfigIniReader::lookup(config_path(), ConfigIniReader::kSemicolonComments, profile_section(guid),
                                 key, &found))
        return 0;
    binds_copy(value, static_cast<size_t>(capacity), binds_trim(found));
    // An entry that is blank after trimming counts as absent. Deleting a profile relies on this,
    // as it writes empty values.
    return value[0] != '\0';
}

int launcher_binds_snes_profile_exists(const LauncherModel* model, int player) {
    const char* guid = snes_player_guid(model, player);
    if (!guid) return 0;
    char value[768];
    // Either entry is enough, so a controller that was only renamed has a profile too. A deadzone
    // alone does not count.
    return snes_profile_get(guid, "Controls", value, sizeof value) ||
           snes_profile_get(guid, "Name", value, 64);
}

void launcher_binds_save_snes_gamepad(LauncherModel* model, int player) {
    const char* guid = snes_player_guid(model, player);
    if (!guid) return;
    char order[SNES_GAMEPAD_SLOTS][SNES_GAMEPAD_TOKEN_BYTES];
    // The order comes from the config file's current line for this player, not from the labels in
    // the model.
    snes_gamepad_read_config_order(player - 1, order);
    const int deadzone = std::clamp(model->settings.deadzone_pct[player - 1], 0, 100);
    begin_write();
    // The chain stops at the first failed write. Entries written before it stay in the file, so a
    // failed save can leave a profile with only its first entries new.
    bool ok = profile_write(guid, "Controls", join_order(order).c_str()) &&
              profile_write(guid, "Deadzone", std::to_string(deadzone).c_str());
    // Without a name in the model the entry is not touched, so a name saved earlier is not
    // blanked.
    if (ok && model->pad_name[player - 1][0]) ok = profile_write(guid, "Name", model->pad_name[player - 1]);
    end_write(model, ok, config_path());
}

void launcher_binds_rename_snes_gamepad(LauncherModel* model, int player, const char* name) {
    const char* guid = snes_player_guid(model, player);
    if (!guid || !name || !*name) return;
    begin_write();
    // Both entries must be written before the model takes the new name; otherwise the old one
    // stays, with the error beside it.
    if (!end_write(model, profile_write(guid, "Name", name) && profile_write(guid, "NameCustom", "1"),
                   config_path()))
        return;
    set_pad_name(model, player - 1, name);
}

void launcher_binds_delete_snes_gamepad(LauncherModel* model, int player) {
    const char* guid = snes_player_guid(model, player);
    if (!guid) return;
    begin_write();
    bool ok = true;
    // Empty values make snes_profile_get report these entries as absent, so
    // launcher_binds_snes_profile_exists then answers 0. After one failure the remaining entries
    // are skipped.
    for (const char* key : {"Controls", "Name", "Deadzone"}) ok = ok && profile_write(guid, key, "");
    end_write(model, ok && profile_write(guid, "NameCustom", "0"), config_path());
}

void launcher_binds_apply_snes_pad_profile(LauncherModel* model, int player) {
    const char* guid = snes_player_guid(model, player);
    if (!guid) return;
    const int p = player - 1;
    char controls[768];
    // The stored text is copied whole into the player's own line. A profile without an order
    // leaves that line alone, and a failed write is reported while the deadzone and name below are
    // still applied.
    if (snes_profile_get(guid, "Controls", controls, sizeof controls)) {
        begin_write();
        end_write(
            model,
            launcher_ini_kv_write(config_path(), "GamepadMap", p == 1 ? "ControlsP2" : "Controls", controls),
            config_path());
    }
    char deadzone[32];
    // A profile without a deadzone gives 10, not the value of the previous controller. Stored text
    // is forced into range: "150" becomes 100, and text that is no number becomes 0.
    model->settings.deadzone_pct[p] =
        snes_profile_get(guid, "Deadzone", deadzone, sizeof deadzone)
            ? static_cast<int32_t>(std::clamp(std::strtol(deadzone, nullptr, 10), 0L, 100L))
            : 10;
    char name[64];
    if (snes_profile_get(guid, "Name", name, sizeof name)) set_pad_name(model, p, name);
    // Comes last because the pad labels are read from the line written above.
    reload_player_display(model, player);
}
