/*
 * Routes each SDL event either into an active input capture, which turns it into a binding, or
 * back to the caller for normal handling. launcher_handle_event settles close requests first, then
 * a running job, then picks key_rules or non_key_rules from the model's capture flags. These rules
 * write most bindings through s_sink and assist captures through the launcher_model setters, then
 * end the capture or advance a map-all run. launcher_poll_pad_capture works beside them, binding
 * d-pad slots from held buttons instead of events.
 */
#include <cstring>

#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_platform.h"
#include "launcher/ui/launcher_imgui.h"
#include "platform/platform_gamepad.h"

namespace {

// Escape and Backspace are matched against the event's key code, the modifier range below against
// its scancode.
constexpr int32_t kKeyEscape = 27;
constexpr int32_t kKeyBackspace = 8;
// Scancodes of left and right Ctrl, Shift, Alt and GUI.
constexpr int32_t kFirstModifierScancode = 224;
constexpr int32_t kLastModifierScancode = 231;
// An axis binds only beyond this far from the centre.
constexpr int kAxisThreshold = 19999;
// SDL's gamepad buttons, 0..25.
constexpr int kPadButtons = PLATFORM_GAMEPAD_BUTTON_MAX;
// The PlayStation profile's binding slots 0..3 take the d-pad: up, down, left, right.
constexpr int kExpect[4] = {PLATFORM_GAMEPAD_BUTTON_DPAD_UP, PLATFORM_GAMEPAD_BUTTON_DPAD_DOWN,
                            PLATFORM_GAMEPAD_BUTTON_DPAD_LEFT, PLATFORM_GAMEPAD_BUTTON_DPAD_RIGHT};

// Filled by position, so the order must follow the fields of LauncherCaptureSink.
const LauncherCaptureSink kBindingLayer = {
    launcher_binds_set_button,     launcher_binds_set_button_slot, launcher_binds_set_field,
    launcher_binds_set_pad_button, launcher_binds_set_camera,      launcher_binds_set_hotkey,
};
// Never null, since launcher_capture_set_sink puts the default back for null; the rules call
// through it unchecked.
const LauncherCaptureSink* s_sink = &kBindingLayer;

// Set by a pad press that neither a job nor a capture took, and kept until launcher_pad_nav_reset.
bool s_pad_nav_armed = false;

bool profile_is(const LauncherModel* model, const char* id) {
    return model->profile && model->profile->id && std::strcmp(model->profile->id, id) == 0;
}

// Without a profile this is 0, which sends bind_key down its single-key route and refuses mouse
// buttons.
int key_columns(const LauncherModel* model) {
    return model->profile ? model->profile->key_slot_count : 0;
}

// Clamps to a zero-based index that fits the per-player arrays; sink calls take the player counted
// from 1, hence the + 1 at each of them.
int player_of(const LauncherModel* model) {
    const int p = model->config_player;
    return p < 0 ? 0 : (p >= LAUNCHER_PLAYERS ? LAUNCHER_PLAYERS - 1 : p);
}

bool any_capture(const LauncherModel* model) {
    return model->capture_active || model->hotkey_capture || model->camera_capture;
}

bool job_running(void) {
    return s_launch_commit && s_launch_commit->job.running;
}

bool is_pad_event(uint32_t type) {
    switch (type) {
        case PLATFORM_SDL_EVENT_GAMEPAD_BUTTON_DOWN:
        case PLATFORM_SDL_EVENT_GAMEPAD_BUTTON_UP:
        case PLATFORM_SDL_EVENT_GAMEPAD_AXIS_MOTION: return true;
        default: return false;
    }
}

// A key or mouse event that names another window than the launcher's (the game's, when the
// launcher runs over it) is no input for a capture.
bool for_other_window(const LauncherPlatform* platform, const PlatformSdlEvent& event) {
    // A window id of 0 names no window, so such an event counts as the launcher's own.
    if (!platform || !platform->window || event.window_id == 0) return false;
    return event.window_id != platform_sdl_get_window_id(platform->window);
}

void finish_binding_capture(LauncherModel* model) {
    if (model->map_all_active)
        launcher_model_map_all_advance(model);
    else
        launcher_model_cancel_capture(model);
}

// A key for a keyboard binding capture (code 0 clears).
void bind_key(LauncherModel* model, int32_t code) {
    const int player = player_of(model) + 1;
    const int slot = model->capture_button;
    // With fewer than two key columns no capture slot is passed. For n64 a key and a clear differ
    // in two arguments: code 44 is sent as 1 and 44, code 0 as 0 and -1.
    if (key_columns(model) < 2)
        s_sink->set_button(model, player, slot, code);
    else if (profile_is(model, "n64"))
        s_sink->set_field(model, player, slot, model->capture_slot, code ? 1 : 0, code ? code : -1);
    else
        s_sink->set_button_slot(model, player, slot, model->capture_slot, code);
}

// Reached only while some capture is on, and swallows every key. If several flags are set, the
// camera capture goes first, then the binding capture, then the hotkey.
LauncherEventFate key_rules(LauncherModel* model, const PlatformSdlKeyboardEvent& key) {
    // Escape leaves the binding as it was and cancels even a map-all run instead of advancing it,
    // so it can't be bound itself.
    if (static_cast<int32_t>(key.key) == kKeyEscape) {
        launcher_model_cancel_capture(model);
        launcher_model_cancel_hk_capture(model);
        launcher_model_cancel_camera_capture(model);
        return LAUNCHER_EVENT_SWALLOW;
    }
    // Backspace clears the binding. Skipping repeats keeps one long press from clearing slot after
    // slot in a map-all run.
    if (static_cast<int32_t>(key.key) == kKeyBackspace && !key.repeat) {
        if (model->camera_capture) {
            s_sink->set_camera(model, model->camera_action, 0);
            launcher_model_cancel_camera_capture(model);
        } else if (model->hotkey_capture && !model->capture_active) {
            s_sink->set_hotkey(model, model->hotkey_index, 0, 0);
            launcher_model_cancel_hk_capture(model);
        } else if (model->capture_active) {
            // Key events come here for pad captures too, so Backspace can clear a pad binding from
            // the keyboard.
            if (model->capture_pad) {
                if (model->assist_capture)
                    launcher_model_set_captured_pad(model, 0);
                else
                    s_sink->set_pad_button(model, player_of(model) + 1, model->capture_button, 0, 0, 0);
            } else if (model->assist_capture) {
                launcher_model_set_captured_key(model, 0);
            } else {
                bind_key(model, 0);
            }
            finish_binding_capture(model);
        }
        return LAUNCHER_EVENT_SWALLOW;
    }
    if (model->camera_capture) {
        s_sink->set_camera(model, model->camera_action, key.scancode);
        launcher_model_cancel_camera_capture(model);
        return LAUNCHER_EVENT_SWALLOW;
    }
    if (model->hotkey_capture && !model->capture_active) {
        if (key.scancode >= kFirstModifierScancode && key.scancode <= kLastModifierScancode)
            return LAUNCHER_EVENT_SWALLOW;  // a modifier alone: the chord goes on
        // A hotkey is passed as key code plus modifiers, whereas the other captures pass
        // scancodes.
        s_sink->set_hotkey(model, model->hotkey_index, static_cast<int32_t>(key.key), key.mod);
        launcher_model_cancel_hk_capture(model);
        return LAUNCHER_EVENT_SWALLOW;
    }
    if (!model->capture_active || model->capture_pad) return LAUNCHER_EVENT_SWALLOW;
    // Otherwise a key still held from one slot would fill the next ones through auto-repeat.
    if (model->map_all_active && key.repeat) return LAUNCHER_EVENT_SWALLOW;
    if (model->bindings_in_settings && model->assist_capture)
        launcher_model_set_captured_key(model, key.scancode);
    else
        bind_key(model, key.scancode);
    finish_binding_capture(model);
    return LAUNCHER_EVENT_SWALLOW;
}

// The pad a strict capture listens to: the player's assigned one, else the first connected pad
// with the player's remembered GUID; -1 for none.
int64_t capture_pad_id(const LauncherModel* model, int player) {
    if (model->pad_id[player] != LAUNCHER_NO_PAD) return model->pad_id[player];
    const char* guid = model->settings.gamepad_guid[player];
    // The remembered GUID counts only while the player's source is 2 and the GUID is not empty.
    if (model->settings.player_source[player] != 2 || !guid[0]) return -1;
    for (int i = 0; i < g_pad_count && i < 8; i++)
        if (std::strncmp(g_pads[i].guid, guid, sizeof g_pads[i].guid) == 0) return g_pads[i].id;
    return -1;
}

// Packs a button, a chord or an axis into one number. It takes events from whichever pad sends
// them and ends the capture without advancing.
LauncherEventFate assist_pad_rules(LauncherModel* model, const PlatformSdlEvent& event) {
    const PlatformSdlDeviceEvent& d = event.device;
    if (event.type == PLATFORM_SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
        uint32_t mask = d.which >= 0 ? launcher_input_gamepad_button_mask(static_cast<unsigned>(d.which)) : 0;
        // Adds the button just pressed in case the polled mask doesn't show it yet; the range test
        // keeps the shift inside the mask.
        if (d.button < kPadButtons) mask |= 1u << d.button;
        mask &= (1u << kPadButtons) - 1;
        int held = 0;
        // Each pass drops the lowest set bit, so the loop runs once per held button.
        for (uint32_t m = mask; m; m &= m - 1) held++;
        if (held >= 2) {
            // A chord is 1000 plus its button mask: buttons 1 and 3 give mask 10, stored as 1010.
            launcher_model_set_captured_pad(model, static_cast<int>(1000u + mask));
        } else {
            // Select alone binds nothing and leaves the capture open, so it can be held as the
            // first button of a chord.
            if (std::strcmp(settings_pad_button_label(d.button), "select") == 0)
                return LAUNCHER_EVENT_SWALLOW;
            launcher_model_set_captured_pad(model, launcher_model_assist_pad_button_capture_binding(
                                                       model, model->capture_button, d.button));
        }
        launcher_model_cancel_capture(model);
        return LAUNCHER_EVENT_SWALLOW;
    }
    if (event.type == PLATFORM_SDL_EVENT_GAMEPAD_AXIS_MOTION &&
        (d.value > kAxisThreshold || d.value < -kAxisThreshold)) {
        // Two numbers per axis, the odd one for the positive side: axis 2 gives 104 when negative
        // and 105 when positive.
        launcher_model_set_captured_pad(model, 100 + 2 * d.axis + (d.value > 0 ? 1 : 0));
        launcher_model_cancel_capture(model);
    }
    return LAUNCHER_EVENT_SWALLOW;
}

LauncherEventFate pad_rules(LauncherModel* model, const PlatformSdlEvent& event) {
    if (!is_pad_event(event.type)) return LAUNCHER_EVENT_SWALLOW;
    const PlatformSdlDeviceEvent& d = event.device;
    const int player = player_of(model);
    const bool vod = profile_is(model, "vod");
    const bool strict = vod || profile_is(model, "n64");
    const int64_t pad = capture_pad_id(model, player);
    // A known pad shuts out all others. With none known, vod and n64 take nothing, while other
    // profiles accept any pad.
    if (pad >= 0 ? d.which != pad : strict) return LAUNCHER_EVENT_SWALLOW;
    // Nothing binds until the pad is at rest, so a button or stick still held can't fill the next
    // slot. The event that finds it at rest is swallowed too.
    if (model->map_all_pad) {
        if (d.which >= 0 && launcher_input_gamepad_at_rest(static_cast<unsigned>(d.which)))
            model->map_all_pad = 0;
        return LAUNCHER_EVENT_SWALLOW;
    }
    const int slot = model->capture_button;
    if (event.type == PLATFORM_SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
        if (vod) {
            const bool dpad =
                d.button >= PLATFORM_GAMEPAD_BUTTON_DPAD_UP && d.button <= PLATFORM_GAMEPAD_BUTTON_DPAD_RIGHT;
            // Slots 0 to 3 accept only their own d-pad button and the other slots refuse the
            // d-pad. The sum relies on the button values running up, down, left, right: slot 2
            // takes left.
            if (slot >= 0 && slot <= 3 ? d.button != slot + PLATFORM_GAMEPAD_BUTTON_DPAD_UP : dpad)
                return LAUNCHER_EVENT_SWALLOW;
        }
        // The last three arguments are 1, the button and 0 here, 2, the axis and its sign for an
        // axis, and all zeros for a clear.
        s_sink->set_pad_button(model, player + 1, slot, 1, d.button, 0);
        finish_binding_capture(model);
        return LAUNCHER_EVENT_SWALLOW;
    }
    if (event.type == PLATFORM_SDL_EVENT_GAMEPAD_AXIS_MOTION &&
        (d.value > kAxisThreshold || d.value < -kAxisThreshold)) {
        // For vod the stick axes bind only in slots 16 to 23; the axes after them, SDL's triggers,
        // skip this test.
        if (vod && d.axis <= PLATFORM_GAMEPAD_AXIS_RIGHTY && (slot < 16 || slot > 23))
            return LAUNCHER_EVENT_SWALLOW;
        s_sink->set_pad_button(model, player + 1, slot, 2, d.axis, d.value < 0 ? -1 : 1);
        finish_binding_capture(model);
    }
    return LAUNCHER_EVENT_SWALLOW;
}

LauncherEventFate non_key_rules(LauncherModel* model, const PlatformSdlEvent& event) {
    if (model->camera_capture) return LAUNCHER_EVENT_SWALLOW;
    if (model->capture_pad) {
        if (model->bindings_in_settings && model->assist_capture) return assist_pad_rules(model, event);
        return pad_rules(model, event);
    }
    // Mouse buttons are stored as 512 plus their number, so button 1 becomes 513. SDL scancodes
    // stay below 512, so the two can't clash.
    if (event.type == PLATFORM_SDL_EVENT_MOUSE_BUTTON_DOWN && key_columns(model) >= 2 &&
        model->capture_accepts_mouse && event.button.button >= 1 && event.button.button <= 5) {
        s_sink->set_button_slot(model, player_of(model) + 1, model->capture_button, model->capture_slot,
                                512 + event.button.button);
        finish_binding_capture(model);
    }
    return LAUNCHER_EVENT_SWALLOW;
}

}  // namespace

// Only the pointer is kept, so the sink must outlive its use here; null restores the default.
void launcher_capture_set_sink(const LauncherCaptureSink* sink) {
    s_sink = sink ? sink : &kBindingLayer;
}

bool launcher_pad_nav_armed(void) {
    return s_pad_nav_armed;
}

void launcher_pad_nav_reset(void) {
    s_pad_nav_armed = false;
}

// Never returns null or an empty string. assist_pad_rules compares the result with "select", so
// renaming that label changes which button it refuses.
const char* settings_pad_button_label(int button) {
    const char* name = platform_sdl_gamepad_button_name(button);
    if (!name || !name[0]) return "button";
    static constexpr const char* kShown[][2] = {
        {"back", "select"},     {"leftstick", "l3"},     {"rightstick", "r3"},
        {"leftshoulder", "l1"}, {"rightshoulder", "r1"},
    };
    for (const auto& row : kShown)
        if (std::strcmp(name, row[0]) == 0) return row[1];
    return name;
}

LauncherEventFate launcher_handle_event(LauncherPlatform* platform, LauncherModel* model,
                                        const PlatformSdlEvent& event) {
    if (event.type == PLATFORM_SDL_EVENT_QUIT ||
        (event.type == PLATFORM_SDL_EVENT_WINDOW_CLOSE_REQUESTED && !for_other_window(platform, event))) {
        // During a job the request is noted on the job's record and the platform's own flag stays
        // untouched.
        if (job_running()) {
            s_launch_commit->close_requested = true;
            return LAUNCHER_EVENT_FORWARD;
        }
        platform->close_requested = 1;
        // The close flag is already set by now; a capture only keeps the event from going further.
        return any_capture(model) ? LAUNCHER_EVENT_SWALLOW : LAUNCHER_EVENT_FORWARD;
    }
    if (job_running()) return LAUNCHER_EVENT_FORWARD;
    const bool key_down = event.type == PLATFORM_SDL_EVENT_KEY_DOWN;
    // Must come before the capture rules, or a key typed in another window would be bound.
    if (any_capture(model) && (key_down || event.type == PLATFORM_SDL_EVENT_MOUSE_BUTTON_DOWN) &&
        for_other_window(platform, event))
        return LAUNCHER_EVENT_SWALLOW;
    if (model->capture_active) return key_down ? key_rules(model, event.key) : non_key_rules(model, event);
    // Hotkey and camera captures take keys only, so pad and mouse events are swallowed without
    // ending them.
    if (model->hotkey_capture || model->camera_capture)
        return key_down ? key_rules(model, event.key) : LAUNCHER_EVENT_SWALLOW;
    if (event.type == PLATFORM_SDL_EVENT_JOYSTICK_BUTTON_DOWN ||
        event.type == PLATFORM_SDL_EVENT_GAMEPAD_BUTTON_DOWN)
        s_pad_nav_armed = true;
    return LAUNCHER_EVENT_FORWARD;
}

// Binds vod's d-pad slots from the held state, so a press counts even if no button event arrives
// for it.
void launcher_poll_pad_capture(LauncherModel* model) {
    if (!model->capture_active || !model->capture_pad) return;
    const int player = player_of(model);
    const int32_t pad = model->pad_id[player];
    // Lifts the wait for rest without needing a pad event, which a pad lying still may not send.
    if (model->map_all_pad && pad != LAUNCHER_NO_PAD &&
        launcher_input_gamepad_at_rest(static_cast<unsigned>(pad)))
        model->map_all_pad = 0;
    const int slot = model->capture_button;
    // The slot range test also guards the index into kExpect below.
    if (model->map_all_pad || slot < 0 || slot > 3 || !profile_is(model, "vod") || pad == LAUNCHER_NO_PAD)
        return;
    const uint32_t held = launcher_input_gamepad_button_mask(static_cast<unsigned>(pad));
    if (!(held >> kExpect[slot] & 1u)) return;
    s_sink->set_pad_button(model, player + 1, slot, 1, kExpect[slot], 0);
    finish_binding_capture(model);
}
