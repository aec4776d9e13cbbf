/*
 * Takes one capture or reset, stores it in the binding file of the model's console family and
 * brings the labels back in line. Edits are bracketed by begin_write and end_write, which receives
 * the outcome and the path to name if it failed. Key and pad labels are then read back from the
 * binding modules instead of being built from the capture, so a refused change shows the old
 * binding. The SNES-family keyboard table lives in memory and needs its own snapshot and rollback,
 * while hotkeys are relabelled only after a successful write. Players arrive as 1..8 and are
 * mostly used as the index p = player - 1.
 */
#include <cstdio>
#include <cstring>

#include "launcher/binds/gb_binds.h"
#include "launcher/binds/genesis_binds.h"
#include "launcher/binds/keybinds.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/launcher_binds_internal.h"
#include "launcher/binds/n64_binds.h"
#include "launcher/binds/n64_pad_binds.h"
#include "launcher/binds/nes_binds.h"
#include "launcher/binds/vod_binds.h"
#include "launcher/binds/vod_pad_binds.h"
#include "launcher/launcher_model.h"
#include "platform/platform_sdl.h"

using namespace binds_facade;

namespace {

// The SNES-family keyboard file keeps its table in memory and is saved whole: a row that cannot
// be saved goes back to what the file holds.
bool save_snes_keys(LauncherModel* model, int player, const int32_t (&before)[VANTRELUI_KEYBINDS_BUTTONS]) {
    // Expects the table to hold the change already and `before` to hold the row from ahead of it.
    begin_write();
    if (end_write(model, vantrelui_keybinds_save() != 0, "keybinds.ini")) return true;
    // The whole row goes back, not one button, because a reset changes the row at once and shares
    // this path with single edits.
    for (int b = 0; b < VANTRELUI_KEYBINDS_BUTTONS; b++) vantrelui_keybinds_set_button(player, b, before[b]);
    return false;
}

// `player` is 1-based here, as the keybinds table takes it, unlike the 0-based p given to the
// other binding modules. Call it before changing the row, or the rollback has nothing to return
// to.
void copy_snes_row(int player, int32_t (&row)[VANTRELUI_KEYBINDS_BUTTONS]) {
    for (int b = 0; b < VANTRELUI_KEYBINDS_BUTTONS; b++) row[b] = vantrelui_keybinds_get_button(player, b);
}

// `p` is the 0-based player. Both slots of each input are read again, so the labels match the
// table whichever slot was edited.
void relabel_vod_keys(LauncherModel* model, int p) {
    for (int b = 0; b < VUI_VOD_INPUTS; b++) {
        put_code_label(model->key_labels[p][b], vui_vod_binds_get_slot(vod_keys_path(), p, b, 0));
        put_code_label(model->key2_labels[p][b], vui_vod_binds_get_slot(vod_keys_path(), p, b, 1));
    }
}

// input.cfg's pad-device form of a pad input.
void n64_pad_field(int type, int code, int sign, int32_t* kind, int32_t* value) {
    *kind = VUI_N64_NONE;
    *value = -1;
    // Any other type keeps the pair (VUI_N64_NONE, -1) set above, which is how a cleared input is
    // stored. Axis 1 with sign -1 becomes (VUI_N64_AXIS_MINUS, 1); sign 0 counts as plus.
    if (type == BINDING_PAD_BUTTON) {
        *kind = VUI_N64_BUTTON;
        *value = code;
    } else if (type == BINDING_PAD_AXIS) {
        *kind = sign < 0 ? VUI_N64_AXIS_MINUS : VUI_N64_AXIS_PLUS;
        *value = code;
    }
}

}  // namespace

// Families with their own key file are finished inside the switch; Gba, Snes and Other leave it by
// break and share the in-memory keybinds table below. PlayStation and Game Boy keys go on as slot
// 0 of the two-slot setter.
void launcher_binds_set_button(LauncherModel* model, int player, int button, int32_t code) {
    if (!model || player < 1 || player > LAUNCHER_PLAYERS) return;
    const int p = player - 1;
    switch (family_of(model)) {
        case Family::N64: {
            if (button < 0 || button >= VUI_N64_INPUTS) return;
            // A cleared key is stored as no binding, the form the file reads back.
            begin_write();
            // Device 0 is the keyboard shared by all players, so `player` does not reach the file
            // and the refresh covers the whole model. Code 4 is stored as (VUI_N64_KEY, 4), code 0
            // as (VUI_N64_NONE, -1).
            end_write(model,
                      vui_n64_binds_set(n64_cfg_path(), 0, button, 0, code ? VUI_N64_KEY : VUI_N64_NONE,
                                        code ? code : -1) != 0,
                      n64_cfg_path());
            launcher_binds_refresh(model);
            return;
        }
        case Family::Vod: launcher_binds_set_button_slot(model, player, button, 0, code); return;
        case Family::Nes:
            if (button < 0 || button >= VUI_NES_BUTTONS) return;
            begin_write();
            end_write(model, vui_nes_binds_set(nes_keys_path(), p, button, code) != 0, nes_keys_path());
            put_code_label(model->key_labels[p][button], vui_nes_binds_get(nes_keys_path(), p, button));
            return;
        case Family::Genesis:
            if (player > 2 || button < 0 || button >= VUI_GENESIS_BUTTONS) return;
            begin_write();
            end_write(model, vui_genesis_binds_set_key(genesis_path(), p, button, code) != 0, genesis_path());
            put_code_label(model->key_labels[p][button],
                           vui_genesis_binds_get_key(genesis_path(), p, button));
            return;
        case Family::Gb:
            if (player <= 2) launcher_binds_set_button_slot(model, player, button, 0, code);
            return;
        case Family::Gba:
        case Family::Snes:
        case Family::Other: break;
    }
    // The launcher's button order differs from the table's, so `button` indexes the labels and
    // `file_button` the table. Gba has 10 buttons and its own order, the other two families 12.
    // The range check must come before the order lookup.
    const bool gba = family_of(model) == Family::Gba;
    if (player > 2 || button < 0 || button >= (gba ? 10 : 12)) return;
    const int file_button = (gba ? kGbaKeyOrder : kSnesKeyOrder)[button];
    int32_t before[VANTRELUI_KEYBINDS_BUTTONS];
    // Taken before the table changes, since save_snes_keys restores from it.
    copy_snes_row(player, before);
    vantrelui_keybinds_set_button(player, file_button, code);
    save_snes_keys(model, player, before);
    // Runs after a failed save too: the row has been rolled back by then, so this shows the former
    // key.
    put_code_label(model->key_labels[p][button], vantrelui_keybinds_get_button(player, file_button));
}

// Only the two families with a second key per button are served; for the rest the call does
// nothing.
void launcher_binds_set_button_slot(LauncherModel* model, int player, int button, int slot, int32_t code) {
    if (!model || player < 1 || player > LAUNCHER_PLAYERS) return;
    const int p = player - 1;
    switch (family_of(model)) {
        case Family::Gb:
            // The Game Boy file is set without a player number, so it belongs to player 1 alone.
            if (player != 1 || button < 0 || button >= VUI_GB_ACTIONS) return;
            begin_write();
            end_write(model, vui_gb_binds_set_slot(gb_path(), button, slot, code) != 0, gb_path());
            reload_player_display(model, 1);
            return;
        case Family::Vod:
            if (button < 0 || button >= VUI_VOD_INPUTS) return;
            begin_write();
            end_write(model, vui_vod_binds_set_slot(vod_keys_path(), p, button, slot, code) != 0,
                      vod_keys_path());
            relabel_vod_keys(model, p);
            return;
        default: return;
    }
}

void launcher_binds_set_field(LauncherModel* model, int player, int field, int slot, int kind, int value) {
    if (!model || family_of(model) != Family::N64 || player < 1 || player > LAUNCHER_PLAYERS) return;
    if (field < 0 || field >= VUI_N64_INPUTS) return;
    const bool pad_player = model->settings.player_source[player - 1] == kSourceGamepad;
    // Keys go to device 0 whoever the player is. A pad button from a gamepad player goes to device
    // 1, from a keyboard player to device 0; a cleared field follows the same split, as its kind
    // is not VUI_N64_KEY either.
    const int device = kind != VUI_N64_KEY && pad_player ? 1 : 0;
    begin_write();
    end_write(model, vui_n64_binds_set(n64_cfg_path(), device, field, slot, kind, value) != 0,
              n64_cfg_path());
    launcher_binds_refresh(model);
}

void launcher_binds_set_pad_button(LauncherModel* model, int player, int button, int type, int code,
                                   int sign) {
    if (!model || player < 1 || player > LAUNCHER_PLAYERS) return;
    const int p = player - 1;
    const char* guid = model->settings.gamepad_guid[p];
    switch (family_of(model)) {
        case Family::Vod: {
            // Pad bindings are filed under the pad's GUID, so a player without one has no place to
            // store them.
            if (button < 0 || button >= VUI_VOD_INPUTS || !*guid) return;
            const StorePath store = store_beside(vod_keys_path());
            begin_write();
            // The pad is remembered under its current name only once the binding itself is stored;
            // either step failing makes the whole edit fail.
            end_write(model,
                      vui_vod_pad_binds_set(store.text, guid, button, type, code, sign) &&
                          vui_vod_pad_binds_remember(store.text, guid, model->pad_name[p], -1),
                      store.text);
            vui_vod_pad_binds_label(store.text, guid, button, model->pad_labels[p][button],
                                    BINDING_LABEL_BYTES);
            return;
        }
        case Family::N64: {
            if (button < 0 || button >= VUI_N64_INPUTS || !*guid) return;
            const StorePath store = store_beside(n64_cfg_path());
            int32_t kind = 0, value = -1;
            // The same input is kept in two forms: type, code and sign in the store under the
            // GUID, kind and value in device 1 of input.cfg.
            n64_pad_field(type, code, sign, &kind, &value);
            begin_write();
            // The && chain fixes the order: input.cfg is touched only after both store writes
            // succeeded.
            end_write(model,
                      vui_n64_pad_binds_set(store.text, guid, button, type, code, sign) &&
                          vui_n64_pad_binds_remember(store.text, guid, model->pad_name[p], -1) &&
                          vui_n64_binds_set(n64_cfg_path(), 1, button, 0, kind, value),
                      store.text);
            vui_n64_pad_binds_source(store.text, guid, button, model->pad_labels[p][button],
                                     BINDING_LABEL_BYTES);
            return;
        }
        case Family::Snes:
            // From here the player is the 0-based index, which is what the SNES pad functions
            // take.
            if (player <= 2) snes_gamepad_set_button(model, p, button, type, code, sign);
            return;
        case Family::Genesis: {
            if (player > 2 || button < 0 || button >= VUI_GENESIS_BUTTONS) return;
            begin_write();
            end_write(model, vui_genesis_binds_set_pad(genesis_path(), p, button, type, code, sign) != 0,
                      genesis_path());
            int32_t kind = 0, index = 0, dir = 0;
            // Asks for the binding the file now holds, so the label is right after a clear or a
            // failed write as well.
            vui_genesis_binds_get_pad(genesis_path(), p, button, &kind, &index, &dir);
            genesis_pad_label(kind, index, dir, model->pad_labels[p][button]);
            return;
        }
        default: return;
    }
}

void launcher_binds_set_hotkey(LauncherModel* model, int hotkey, int32_t keycode, uint16_t modifiers) {
    if (!model || hotkey < 0 || hotkey >= LAUNCHER_HOTKEY_COUNT) return;
    char chord[BINDING_CHORD_BYTES];
    binding_chord_text(keycode, modifiers, chord);
    // config.ini's readers end a value at '#' and the host splits [KeyMap] values at ',', so a
    // key named with either would be read back as something else.
    if (std::strpbrk(chord, "#,")) {
        // Refused before any write: config.ini and the hotkey's label stay as they were, and only
        // the message changes.
        std::snprintf(model->binds_error, sizeof model->binds_error, "The key \"%s\" cannot be a hotkey.",
                      platform_sdl_get_key_name(keycode));
        return;
    }
    begin_write();
    if (!end_write(model, launcher_ini_kv_write(config_path(), "KeyMap", kLauncherHotkeys[hotkey].key, chord),
                   config_path()))
        return;
    // Reached only after a successful write, so a failed one keeps the old label. The label comes
    // from the chord just stored: "None" shows as "(unbound)", and a longer text is cut to 31
    // characters.
    binding_chord_label(chord, model->hotkey_labels[hotkey]);
}

void launcher_binds_set_camera(LauncherModel* model, int action, int32_t code) {
    // Models whose bindings are kept by the host are left alone, as in
    // launcher_binds_refresh_camera.
    if (family_of(model) != Family::Nes || model->bindings_in_settings) return;
    if (action < 0 || action >= VUI_NES_CAMERA_ACTIONS) return;
    begin_write();
    end_write(model, vui_nes_camera_bind_set(nes_keys_path(), action, code) != 0, nes_keys_path());
    put_code_label(model->camera_labels[action], vui_nes_camera_bind_get(nes_keys_path(), action));
}

void launcher_binds_reset_camera(LauncherModel* model) {
    if (family_of(model) != Family::Nes || model->bindings_in_settings) return;
    begin_write();
    end_write(model, vui_nes_camera_bind_reset(nes_keys_path()) != 0, nes_keys_path());
    launcher_binds_refresh_camera(model);
}

void launcher_binds_reset_player(LauncherModel* model, int player) {
    if (!model || player < 1 || player > LAUNCHER_PLAYERS) return;
    const int p = player - 1;
    const char* guid = model->settings.gamepad_guid[p];
    const Family family = family_of(model);
    switch (family) {
        case Family::N64: {
            begin_write();
            bool ok;
            // Resetting a pad takes both a gamepad source and a GUID, and then covers the store
            // entry and device 1. Otherwise the keyboard device is reset, which changes the keys
            // of every player using it.
            if (model->settings.player_source[p] == kSourceGamepad && *guid)
                ok = vui_n64_pad_binds_reset(store_beside(n64_cfg_path()).text, guid) &&
                     vui_n64_binds_reset_device(n64_cfg_path(), 1);
            else
                ok = vui_n64_binds_reset_device(n64_cfg_path(), 0) != 0;
            end_write(model, ok, n64_cfg_path());
            launcher_binds_refresh(model);
            return;
        }
        case Family::Vod: {
            begin_write();
            const StorePath store = store_beside(vod_keys_path());
            // The GUID alone decides here: with one, that pad's stored bindings are reset and the
            // player's keys stay; without one, the keys of player p are reset.
            if (*guid)
                end_write(model, vui_vod_pad_binds_reset(store.text, guid) != 0, store.text);
            else
                end_write(model, vui_vod_binds_reset(vod_keys_path(), p) != 0, vod_keys_path());
            reload_player_display(model, player);
            return;
        }
        case Family::Nes:
            begin_write();
            end_write(model, vui_nes_binds_reset(nes_keys_path(), p) != 0, nes_keys_path());
            reload_player_display(model, player);
            return;
        case Family::Genesis:
            if (player > 2) return;
            begin_write();
            end_write(model, vui_genesis_binds_reset(genesis_path(), p) != 0, genesis_path());
            reload_player_display(model, player);
            return;
        case Family::Gb:
            // This reset takes no player and covers the whole file, so only player 1 may start it.
            if (player != 1) return;
            begin_write();
            end_write(model, vui_gb_binds_reset(gb_path()) != 0, gb_path());
            reload_player_display(model, player);
            return;
        case Family::Gba:
        case Family::Snes:
        case Family::Other: break;
    }
    if (player > 2) return;
    int32_t before[VANTRELUI_KEYBINDS_BUTTONS];
    // Must precede the reset, which overwrites the row that a failed save has to bring back.
    copy_snes_row(player, before);
    vantrelui_keybinds_reset_player(player);
    // The pad line in config.ini is reset only after the keys were saved. Going on after a failed
    // save could also let the second write, if it succeeded, empty the error message of the first.
    // Gba and Other have no pad line to reset.
    if (save_snes_keys(model, player, before) && family == Family::Snes) {
        begin_write();
        end_write(model, snes_gamepad_reset_player(p), config_path());
    }
    reload_player_display(model, player);
}

void launcher_binds_save_vod_keyboard(LauncherModel* model, int player) {
    if (family_of(model) != Family::Vod || player < 1 || player > LAUNCHER_PLAYERS) return;
    begin_write();
    // The save is given the path alone; `player` only chooses whose labels are reloaded
    // afterwards.
    end_write(model, vui_vod_binds_save(vod_keys_path()) != 0, vod_keys_path());
    reload_player_display(model, player);
}
