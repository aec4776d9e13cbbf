/*
 * Keeps a fixed table of open gamepads in step with the devices SDL reports. launcher_input_poll
 * does the upkeep: it lists the pads, opens new ones, reads motion and closes those that are gone.
 * The button and rest queries only look a pad up in that table, so they know a pad once a poll has
 * opened it.
 */
#include "launcher/launcher_input.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "launcher/launcher_model.h"
#include "platform/platform_diag.h"
#include "platform/platform_gamepad.h"

namespace {

constexpr int kSlots = 8;
// An axis beyond this (either way) means the stick or trigger is being used.
constexpr int kRestLimit = 7999;

struct OpenPad {
    uint32_t id;
    PlatformGamepad* gamepad;  // null: the slot is free
    bool gyro_enabled;
};

OpenPad s_open[kSlots];

// The gamepad pointer is tested first because a freed slot has id 0 and would otherwise match a
// search for id 0.
OpenPad* find_slot(uint32_t id) {
    for (OpenPad& slot : s_open)
        if (slot.gamepad && slot.id == id) return &slot;
    return nullptr;
}

OpenPad* free_slot() {
    for (OpenPad& slot : s_open)
        if (!slot.gamepad) return &slot;
    return nullptr;
}

// The gyro is switched off while the handle is still open; the reset then marks the slot free.
void close_slot(OpenPad* slot) {
    if (slot->gyro_enabled) platform_gamepad_set_gyro_enabled(slot->gamepad, false);
    platform_gamepad_close(slot->gamepad);
    *slot = OpenPad{};
}

// The ids of the attached devices that SDL maps as gamepads, in SDL's order.
std::vector<int32_t> gamepad_ids() {
    // The first call only counts. If a device goes away before the second call, the list is cut to
    // the number returned, so leftover zeros are not taken for ids.
    std::vector<int32_t> ids(static_cast<size_t>(platform_gamepad_joystick_ids(nullptr, 0)));
    const int n = platform_gamepad_joystick_ids(ids.data(), static_cast<int>(ids.size()));
    if (n < static_cast<int>(ids.size())) ids.resize(static_cast<size_t>(n));
    std::vector<int32_t> pads;
    for (int32_t id : ids)
        if (platform_gamepad_is_gamepad(id)) pads.push_back(id);
    return pads;
}

void describe(int32_t id, LauncherGamepadInfo* info) {
    info->id = static_cast<uint32_t>(id);
    const char* name = platform_gamepad_name_for_id(id);
    std::snprintf(info->name, sizeof info->name, "%s", name && *name ? name : "Gamepad");
    platform_gamepad_guid_for_id(id, info->guid, sizeof info->guid);
}

// When opening fails the slot stays free, and since the id is then in no slot, the next poll tries
// again.
void open_in(OpenPad* slot, const LauncherGamepadInfo& info) {
    PlatformGamepad* gamepad = platform_gamepad_open(static_cast<int32_t>(info.id));
    if (!gamepad) return;
    *slot = OpenPad{info.id, gamepad, false};
    platform_diag("launcher", "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"", info.id,
                  info.name, info.guid[0] ? info.guid : "unknown", platform_gamepad_mapping(gamepad).c_str());
}

// The gyro is switched on once and remembered in the slot; a refused switch-on is tried again at
// the next poll. Without a reading the record keeps the zeros the poll put there, so motion_valid
// stays 0.
void update_motion(OpenPad* slot, bool want_motion, LauncherGamepadInfo* info) {
    if (!want_motion) {
        if (slot->gyro_enabled) {
            platform_gamepad_set_gyro_enabled(slot->gamepad, false);
            slot->gyro_enabled = false;
        }
        return;
    }
    if (!slot->gyro_enabled && platform_gamepad_has_gyro(slot->gamepad) &&
        platform_gamepad_set_gyro_enabled(slot->gamepad, true))
        slot->gyro_enabled = true;
    float rates[3] = {};
    if (slot->gyro_enabled && platform_gamepad_read_gyro(slot->gamepad, rates)) {
        info->motion_valid = 1;
        info->motion = rates[2];
    }
}

bool listed(const LauncherGamepadInfo* out, int count, uint32_t id) {
    for (int i = 0; i < count; i++)
        if (out[i].id == id) return true;
    return false;
}

}  // namespace

int launcher_input_poll(LauncherGamepadInfo* out, int max, int want_motion) {
    if (!out || max < 1) return 0;
    if (max > kSlots) max = kSlots;
    std::memset(out, 0, sizeof *out * static_cast<size_t>(max));

    int count = 0;
    for (int32_t id : gamepad_ids()) {
        if (count == max) break;
        LauncherGamepadInfo* info = &out[count++];
        describe(id, info);
        OpenPad* slot = find_slot(info->id);
        if (!slot) {
            slot = free_slot();
            if (slot) open_in(slot, *info);
            if (slot && !slot->gamepad) slot = nullptr;
        }
        if (slot) update_motion(slot, want_motion != 0, info);
    }

    // Closing comes after opening. If all eight slots are held and one pad is swapped for another
    // between polls, the new one is listed now but gets its slot in the next poll.
    for (OpenPad& slot : s_open)
        if (slot.gamepad && !listed(out, count, slot.id)) close_slot(&slot);
    return count;
}

uint32_t launcher_input_gamepad_button_mask(unsigned id) {
    const OpenPad* slot = find_slot(id);
    if (!slot) return 0;
    uint32_t mask = 0;
    // Buttons 0 and 3 held give 1 + 8 = 9.
    for (int b = 0; b < PLATFORM_GAMEPAD_BUTTON_MAX; b++)
        if (platform_gamepad_button(slot->gamepad, b)) mask |= 1u << b;
    return mask;
}

int launcher_input_gamepad_at_rest(unsigned id) {
    const OpenPad* slot = find_slot(id);
    if (!slot) return 1;
    if (launcher_input_gamepad_button_mask(id) != 0) return 0;
    // Triggers count as well as sticks: a value of 7999 is still at rest, 8000 is not.
    for (int a = 0; a < PLATFORM_GAMEPAD_AXIS_COUNT; a++) {
        const int v = platform_gamepad_axis(slot->gamepad, a);
        if (v < -kRestLimit || v > kRestLimit) return 0;
    }
    return 1;
}

void launcher_input_shutdown(void) {
    for (OpenPad& slot : s_open)
        if (slot.gamepad) close_slot(&slot);
}
