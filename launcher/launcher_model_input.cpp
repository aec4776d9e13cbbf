/*
 * Applies launcher input choices to a LauncherModel: which source drives a player, which pad type
 * and deadzone go with it, and which codes land in the binding tables. Setters clamp or drop bad
 * arguments and write to model->settings, while capture state sits beside it in the model. A
 * capture has two halves: a begin call records the target and whether a pad or a key is awaited,
 * then the set_captured call of the same kind writes the code there. Storing leaves the capture
 * active; launcher_model_map_all_advance moves it on or finishes it, and
 * launcher_model_cancel_capture stops it.
 */
#include <cmath>
#include <cstdint>
#include <cstring>

#include "launcher/launcher_files.h"
#include "launcher/launcher_model.h"

namespace {

// The order matters: launcher_model_set_source lowers anything above SOURCE_GAMEPAD to it, so
// SOURCE_GAMEPAD has to stay the highest value.
enum : int32_t { SOURCE_NONE = 0, SOURCE_KEYBOARD = 1, SOURCE_GAMEPAD = 2 };
// launcher_model_set_pad_mode splits these with a <= test, so PAD_ANALOG must stay below
// PAD_DIGITAL.
enum : int32_t { PAD_ANALOG = 1, PAD_DIGITAL = 2 };

// Binding codes: SDL scancodes stop below 512; 512 + n is mouse button n (1..5).
constexpr int kScancodeCount = 512;
constexpr int kMouseFirst = 513;
constexpr int kMouseLast = 517;

int clamp(int value, int lo, int hi) {
    return value < lo ? lo : value > hi ? hi : value;
}

bool valid_player(int player) {
    return player >= 0 && player < LAUNCHER_PLAYERS;
}

bool has_pad_type_list(const LauncherModel* m) {
    return m->profile && m->profile->pad_types && m->profile->pad_type_count > 0;
}

// Pad types follow the source only for hosts with per-player types and no profile list.
bool pad_type_follows_source(const LauncherModel* m) {
    // With a profile list the stored type is an id from that list, so a source change must not
    // overwrite it with PAD_ANALOG or PAD_DIGITAL.
    return m->pad_types_offered && m->pad_type_per_player && !has_pad_type_list(m);
}

// Null means either no list or an id the list lacks. The result points into the profile's own
// array, so it lasts no longer than that array.
const LauncherPadType* find_pad_type(const LauncherModel* m, int32_t id) {
    if (!has_pad_type_list(m)) return nullptr;
    for (int i = 0; i < m->profile->pad_type_count; i++) {
        if (m->profile->pad_types[i].id == id) return &m->profile->pad_types[i];
    }
    return nullptr;
}

// Every button capture starts within this count.
int capture_button_count(const LauncherModel* m) {
    // With no profile to ask, 12 buttons are assumed.
    if (!m->profile) return 12;
    return clamp(m->profile->button_count, 0, LAUNCHER_PAD_BUTTONS);
}

// Buttons a player's pad type can store.
int storable_button_count(const LauncherModel* m, int player) {
    // This count can be smaller than the capture count. If the profile has 12 buttons and the
    // chosen type 8, a capture for button 10 starts, but store_capture drops its code.
    if (const LauncherPadType* type = find_pad_type(m, m->settings.pad_type[player]))
        return clamp(type->button_count, 0, LAUNCHER_PAD_BUTTONS);
    return capture_button_count(m);
}

// Leaves player_source alone; callers set that themselves. The emptied guid also makes
// captures_pads false, so map-all then waits for keys.
void clear_gamepad(LauncherModel* m, int player) {
    m->pad_id[player] = LAUNCHER_NO_PAD;
    m->settings.gamepad_instance[player] = 0;
    m->pad_name[player][0] = '\0';
    m->settings.gamepad_guid[player][0] = '\0';
}

// SOURCE_NONE matches neither test, so a player without a source keeps the last pad type.
void pad_type_for_source(LauncherModel* m, int player) {
    if (!pad_type_follows_source(m)) return;
    const int32_t source = m->settings.player_source[player];
    if (source == SOURCE_KEYBOARD) m->settings.pad_type[player] = PAD_DIGITAL;
    if (source == SOURCE_GAMEPAD) m->settings.pad_type[player] = PAD_ANALOG;
}

bool is_psx(const LauncherModel* m) {
    return m->profile && m->profile->id && std::strcmp(m->profile->id, "vod") == 0;
}

// A gamepad source alone is not enough: until a guid is stored, map-all captures keys for this
// player.
bool captures_pads(const LauncherModel* m, int player) {
    return m->settings.player_source[player] == SOURCE_GAMEPAD && m->settings.gamepad_guid[player][0];
}

// Common start for key, pad and map-all captures. A button outside the range leaves the target
// untouched and returns the button count; a started capture returns 1. With a count of 0, every
// button is refused.
int start_capture(LauncherModel* m, int button, int slot, bool pad) {
    const int n = capture_button_count(m);
    if (button < 0 || button >= n) {
        // A pad capture asked for a button the pad lacks keeps an ongoing capture on pads.
        if (pad && m->capture_active) m->capture_pad = 1;
        return n;
    }
    m->capture_active = 1;
    m->capture_button = button;
    m->capture_slot = slot == 1 ? 1 : 0;
    m->capture_accepts_mouse = 1;
    // Camera, assist and hotkey captures give way here. A leftover assist flag would make
    // store_capture treat the button number as an assist action.
    m->camera_capture = 0;
    m->assist_capture = 0;
    m->hotkey_capture = 0;
    m->capture_pad = pad ? 1 : 0;
    return 1;
}

// Code 512 is refused because mouse buttons count from 1: 513 is button 1 and 517 is button 5.
bool valid_key_code(int key) {
    return (key >= 0 && key < kScancodeCount) || (key >= kMouseFirst && key <= kMouseLast);
}

// Stores a captured code in the assist table or the config player's table.
void store_capture(LauncherModel* m, int32_t* assist_binds, int32_t (*binds)[LAUNCHER_PAD_BUTTONS],
                   int code) {
    // capture_button holds a pad button or an assist action index, and assist_capture tells which,
    // so that flag has to be tested before the number is used.
    const int button = m->capture_button;
    if (m->assist_capture) {
        if (button >= 0 && button < m->assist_action_count && button < LAUNCHER_ASSIST_ACTIONS)
            assist_binds[button] = code;
        return;
    }
    const int player = m->config_player;
    if (!valid_player(player)) return;
    // The limit is looked up again at store time, since it follows the pad type the config player
    // has now, not the one at the start of the capture.
    if (button >= 0 && button < storable_button_count(m, player)) binds[player][button] = code;
}

}  // namespace

// ---- pad types, sources, deadzones ------------------------------------------------------------

void launcher_model_set_pad_mode(LauncherModel* model, int player, int type) {
    if (!model || !model->pad_types_offered || !model->pad_type_per_player) return;
    player = clamp(player, 0, 1);
    int32_t& stored = model->settings.pad_type[player];
    // With a profile list only its ids are accepted; an unknown id leaves the stored type as it
    // was.
    if (has_pad_type_list(model)) {
        if (find_pad_type(model, type)) stored = type;
        return;
    }
    if (model->settings.player_source[player] == SOURCE_KEYBOARD) {
        if (type == PAD_DIGITAL) stored = PAD_DIGITAL;  // a keyboard has no analog sticks
        return;
    }
    // Any other number still gives a valid type: 0 or a negative one becomes PAD_ANALOG, 7 becomes
    // PAD_DIGITAL.
    stored = type <= PAD_ANALOG ? PAD_ANALOG : PAD_DIGITAL;
}

int launcher_model_active_button_count(const LauncherModel* model, int player) {
    if (!model) return 0;
    return storable_button_count(model, clamp(player, 0, LAUNCHER_PLAYERS - 1));
}

// Steps none, keyboard, gamepad and back to none. The pad's id, name and guid are not touched, so
// cycling round to gamepad finds the same pad again.
int launcher_model_cycle_player_src(LauncherModel* model, int player) {
    if (!model) return 0;
    player = clamp(player, 0, LAUNCHER_PLAYERS - 1);
    int32_t& source = model->settings.player_source[player];
    source = source == SOURCE_NONE       ? SOURCE_KEYBOARD
             : source == SOURCE_KEYBOARD ? SOURCE_GAMEPAD
                                         : SOURCE_NONE;
    pad_type_for_source(model, player);
    return source;
}

void launcher_model_deadzone_delta(LauncherModel* model, int player, int delta) {
    if (!model || !valid_player(player)) return;
    // Added in 64 bits so that a huge delta cannot overflow before the limits apply: 95 plus 10
    // gives 105, stored as 100.
    const int64_t value = int64_t{model->settings.deadzone_pct[player]} + delta;
    model->settings.deadzone_pct[player] = static_cast<int32_t>(value < 0 ? 0 : value > 100 ? 100 : value);
}

void launcher_model_set_deadzone(LauncherModel* model, int player, int value) {
    if (!model || !valid_player(player)) return;
    model->settings.deadzone_pct[player] = clamp(value, 0, 100);
}

void launcher_model_set_source(LauncherModel* model, int player, int source, int pad_id, const char* pad_name,
                               const char* guid) {
    if (!model) return;
    player = clamp(player, 0, LAUNCHER_PLAYERS - 1);
    // A negative source means none, and the pad name and guid arguments are ignored.
    if (source < 0) {
        model->settings.player_source[player] = SOURCE_NONE;
        clear_gamepad(model, player);
        return;
    }
    source = source > SOURCE_GAMEPAD ? SOURCE_GAMEPAD : source;
    model->settings.player_source[player] = source;
    if (source == SOURCE_GAMEPAD) {
        // pad_id keeps the raw number while the instance is shifted: id 3 becomes instance 4. A
        // negative id gives 0, and so does INT32_MAX, where adding one would overflow.
        model->pad_id[player] = pad_id;
        // The instance is stored one up so that 0 can mean none.
        model->settings.gamepad_instance[player] = pad_id >= 0 && pad_id < INT32_MAX ? pad_id + 1 : 0;
        safe_copy(model->pad_name[player], sizeof model->pad_name[player], pad_name ? pad_name : "Gamepad");
        safe_copy(model->settings.gamepad_guid[player], sizeof model->settings.gamepad_guid[player], guid);
    } else {
        clear_gamepad(model, player);
    }
    pad_type_for_source(model, player);
}

// ---- mouse, gyro -----------------------------------------------------------------------------

void launcher_model_set_mouse_source(LauncherModel* model, int on) {
    // The mouse goes with player 0's keyboard source, so that player's gamepad is dropped as well.
    if (!model || !model->mouse_offered) return;
    model->settings.player_source[0] = SOURCE_KEYBOARD;
    clear_gamepad(model, 0);
    if (pad_type_follows_source(model)) model->settings.pad_type[0] = PAD_DIGITAL;
    model->settings.mouse_enabled = on ? 1 : 0;
}

// Returns the value actually stored, which may differ from the request: 0.9 comes back as 0.5.
float launcher_model_set_mouse_sensitivity(LauncherModel* model, float value) {
    if (!model) return 0.0f;
    // Written so that a NaN lands on the low end.
    value = !(value >= 0.01f) ? 0.01f : value > 0.5f ? 0.5f : value;
    model->settings.mouse_sensitivity = value;
    return value;
}

void launcher_model_toggle_mouse_invert_x(LauncherModel* model) {
    if (model) model->settings.mouse_invert_x = model->settings.mouse_invert_x ? 0 : 1;
}

void launcher_model_toggle_mouse_invert_y(LauncherModel* model) {
    if (model) model->settings.mouse_invert_y = model->settings.mouse_invert_y ? 0 : 1;
}

void launcher_model_set_mouse_bind(LauncherModel* model, int mouse_button, int pad_button) {
    if (!model || mouse_button < 0 || mouse_button > 2) return;
    // Every negative pad button is stored as -1, so there is a single unbound value.
    model->settings.mouse_bind[mouse_button] = pad_button < 0 ? -1 : pad_button;
}

void launcher_model_set_gyro_sensitivity(LauncherModel* model, float value) {
    if (!model || !model->gyro_offered) return;
    // The negated comparison sends a NaN to 0.25, as in the mouse sensitivity setter.
    model->settings.gyro_sensitivity = !(value >= 0.25f) ? 0.25f : value > 4.0f ? 4.0f : value;
}

// ---- skipping the launcher ---------------------------------------------------------------------

void launcher_model_request_skip_toggle(LauncherModel* model) {
    if (!model) return;
    if (model->settings.skip_launcher) {
        model->settings.skip_launcher = 0;
    } else {
        model->skip_confirm_open = 1;
    }
}

void launcher_model_skip_confirm(LauncherModel* model) {
    if (!model) return;
    model->settings.skip_launcher = 1;
    model->skip_confirm_open = 0;
}

void launcher_model_skip_cancel(LauncherModel* model) {
    if (model) model->skip_confirm_open = 0;
}

// ---- button capture ------------------------------------------------------------------------------

int launcher_model_begin_capture(LauncherModel* model, int button) {
    return model ? start_capture(model, button, 0, false) : 0;
}

int launcher_model_begin_capture_slot(LauncherModel* model, int button, int slot) {
    return model ? start_capture(model, button, slot, false) : 0;
}

int launcher_model_begin_pad_capture(LauncherModel* model, int button) {
    return model ? start_capture(model, button, 0, true) : 0;
}

// Walks the config player through the pad buttons one capture at a time; the caller calls
// launcher_model_map_all_advance after each. Profiles with an id other than "vod" are ignored.
void launcher_model_begin_map_all(LauncherModel* model) {
    if (!model || !is_psx(model)) return;
    const int player = clamp(model->config_player, 0, LAUNCHER_PLAYERS - 1);
    model->map_all_active = 1;
    model->map_all_pad = 0;
    model->map_all_step = 0;
    start_capture(model, 0, 0, captures_pads(model, player));
}

void launcher_model_map_all_advance(LauncherModel* model) {
    if (!model || !model->map_all_active) return;
    model->map_all_step++;
    // Checked before the step is used as an index into kVodGamepadBindOrder. Past the last step
    // the capture ends too, not just the walk.
    if (model->map_all_step >= LAUNCHER_PAD_BUTTONS) {
        model->map_all_active = 0;
        model->map_all_pad = 0;
        model->map_all_step = 0;
        model->capture_active = 0;
        model->capture_pad = 0;
        return;
    }
    const int player = clamp(model->config_player, 0, LAUNCHER_PLAYERS - 1);
    // Decided afresh at each step, so a source change midway switches the remaining steps between
    // pad and key.
    const bool pad = captures_pads(model, player);
    model->map_all_pad = pad ? 1 : 0;
    start_capture(model, kVodGamepadBindOrder[model->map_all_step], 0, pad);
}

void launcher_model_begin_assist_capture(LauncherModel* model, int action, int pad) {
    if (!model || !model->bindings_in_settings) return;
    // The action must fit both the count in the model and the fixed table size, whichever is
    // smaller.
    if (action < 0 || action >= model->assist_action_count || action >= LAUNCHER_ASSIST_ACTIONS) return;
    model->capture_active = 1;
    model->assist_capture = 1;
    model->hotkey_capture = 0;
    model->capture_pad = pad ? 1 : 0;
    model->capture_button = action;
    model->capture_slot = 0;
}

void launcher_model_set_captured_key(LauncherModel* model, int key) {
    // A key arriving while a pad is awaited is ignored, and launcher_model_set_captured_pad does
    // the reverse, so a code cannot land in the wrong table.
    if (!model || !model->capture_active || model->capture_pad || !valid_key_code(key)) return;
    store_capture(model, model->settings.assist_key_binds, model->settings.key_binds, key);
}

void launcher_model_set_captured_pad(LauncherModel* model, int input) {
    if (!model || !model->capture_active || !model->capture_pad || input < 0) return;
    store_capture(model, model->settings.assist_pad_binds, model->settings.pad_binds, input);
}

int launcher_model_assist_pad_button_capture_binding(const LauncherModel* model, int action, int button) {
    // 1000 + a one-bit mask must stay a positive 32-bit value: button 31 would wrap negative.
    if (button < 0 || button >= 31) return 0;
    // For button 3 this gives 1008 when the action is the pad capture one, otherwise 4. Ordinary
    // results stop at 31, well clear of the 1000 range.
    if (model && action == model->assist_pad_capture_index) return 1000 + (1 << button);
    return button + 1;
}

// Needs the default settings to have been loaded, since both tables are copied from them. Other
// players' bindings stay as they are.
void launcher_model_reset_player_bindings(LauncherModel* model, int player) {
    if (!model || !model->bindings_in_settings || !model->has_default_settings) return;
    player = clamp(player, 0, LAUNCHER_PLAYERS - 1);
    std::memcpy(model->settings.key_binds[player], model->default_settings.key_binds[player],
                sizeof model->settings.key_binds[player]);
    std::memcpy(model->settings.pad_binds[player], model->default_settings.pad_binds[player],
                sizeof model->settings.pad_binds[player]);
}

void launcher_model_reset_assist_bindings(LauncherModel* model) {
    if (!model || !model->bindings_in_settings) return;
    // The sizes come from the default tables, so the tables in settings must be at least as large.
    std::memcpy(model->settings.assist_key_binds, model->assist_default_keys,
                sizeof model->assist_default_keys);
    std::memcpy(model->settings.assist_pad_binds, model->assist_default_pads,
                sizeof model->assist_default_pads);
}

// Also abandons a map-all walk; codes already stored by earlier steps are kept.
void launcher_model_cancel_capture(LauncherModel* model) {
    if (!model) return;
    model->capture_active = 0;
    model->assist_capture = 0;
    model->capture_pad = 0;
    model->map_all_active = 0;
    model->map_all_pad = 0;
    model->map_all_step = 0;
}

// ---- hotkey and camera capture ---------------------------------------------------------------------

void launcher_model_begin_hk_capture(LauncherModel* model, int hotkey) {
    if (!model || hotkey < 0 || hotkey >= LAUNCHER_HOTKEYS) return;
    // A button capture still marked active would go on accepting keys through
    // launcher_model_set_captured_key, so it is switched off first.
    model->capture_active = 0;
    model->camera_capture = 0;
    model->hotkey_capture = 1;
    model->hotkey_index = hotkey;
}

void launcher_model_cancel_hk_capture(LauncherModel* model) {
    if (model) model->hotkey_capture = 0;
}

void launcher_model_begin_camera_capture(LauncherModel* model, int action) {
    // Camera actions run from 0 to 11; anything else leaves a running capture undisturbed.
    if (!model || action < 0 || action > 11) return;
    model->capture_active = 0;
    model->capture_pad = 0;
    model->hotkey_capture = 0;
    model->camera_capture = 1;
    model->camera_action = action;
}

void launcher_model_cancel_camera_capture(LauncherModel* model) {
    if (model) model->camera_capture = 0;
}
