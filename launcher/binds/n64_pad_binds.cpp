/*
 * Supplies the N64 tables (ini key names, default sources, seed text) that the shared pad store
 * works from and stamps out its C entry points by macro, so loading, healing and saving all run in
 * pad_binds.cpp.
 */
#include "launcher/binds/n64_pad_binds.h"

#include <iterator>

namespace {

constexpr const char* kN64PadKeyName[] = {
    "a", "b",    "z",      "start",  "dpad_up", "dpad_down", "dpad_left",  "dpad_right", "l",
    "r", "c_up", "c_down", "c_left", "c_right", "stick_up",  "stick_down", "stick_left", "stick_right",
};
// Z is the left trigger's travel, not a button.
constexpr const char* kN64PadDefaults[] = {
    "a",       "b",       "lefttrigger+", "start",         "dpup",    "dpdown",
    "dpleft",  "dpright", "leftshoulder", "rightshoulder", "righty-", "righty+",
    "rightx-", "rightx+", "lefty-",       "lefty+",        "leftx-",  "leftx+",
};
// Both tables are indexed by input number: entry 2 ties key "z" to "lefttrigger+".
static_assert(std::size(kN64PadKeyName) == 18 && std::size(kN64PadDefaults) == 18);

constexpr const char kN64Seed[] =
    "; tarnwick input mapping. An N64 input is active when its listed source is\n"
    "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
    "; joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are NOT here \xE2\x80\x94 they stay in the runners' own input.cfg.\n"
    "\n";

}  // namespace

// The store is found by this object's address, so the entry points must all pass this one spec.
const PadBindsSpec kN64PadSpec = {kN64PadKeyName, kN64PadDefaults, 18, 4, 15, 0, kN64Seed, nullptr, 4};

extern "C" {
VUI_PAD_BINDS_ENTRY_POINTS(n64, source, kN64PadSpec)

void vui_n64_pad_binds_path(const char* base, char* out, int capacity) {
    vui_pad_binds_sibling_path(base, "input.ini", out, capacity);
}
}
