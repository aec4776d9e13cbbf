/*
 * Describes the PlayStation pad to the shared gamepad store: 24 inputs with their keys and default
 * sources, the head of a new file, and the prefixes that mark an up-to-date one. The entry points
 * at the end hand this constant record to the store, which does all the work.
 */
#include "launcher/binds/vod_pad_binds.h"

#include <iterator>

namespace {

constexpr const char* kVodPadKeyName[] = {
    "up",    "down",    "left",    "right",    "triangle", "circle",  "cross",   "square",
    "l1",    "l2",      "r1",      "r2",       "l3",       "r3",      "start",   "select",
    "ls_up", "ls_down", "ls_left", "ls_right", "rs_up",    "rs_down", "rs_left", "rs_right",
};
// Same order as the key names. Inputs 16 to 23 are stick directions, where up is the axis's minus
// side: "ls_up" gets "lefty-".
constexpr const char* kVodPadDefaults[] = {
    "dpup",
    "dpdown",
    "dpleft",
    "dpright",
    "y",
    "b",
    "a",
    "x",
    "leftshoulder",
    "lefttrigger",
    "rightshoulder",
    "righttrigger",
    "leftstick",
    "rightstick",
    "start",
    "back",
    "lefty-",
    "lefty+",
    "leftx-",
    "leftx+",
    "righty-",
    "righty+",
    "rightx-",
    "rightx+",
};
// The spec states 24 as a plain number, so a shorter table would otherwise be read past its end.
static_assert(std::size(kVodPadKeyName) == 24 && std::size(kVodPadDefaults) == 24);

// Files written before the sticks were mappable have neither prefix and are rewritten whole.
constexpr const char* kVodLegacyProbe[] = {"ls_", "rs_", nullptr};

constexpr const char kVodSeed[] =
    "; Corvelle input mapping. VOD buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";

}  // namespace

// Key width 9 leaves one column after the longest key, "rs_right", with 8 characters.
const PadBindsSpec kVodPadSpec = {kVodPadKeyName, kVodPadDefaults, 24, 4, 10, 9,
                                  kVodSeed,       kVodLegacyProbe, 0};

extern "C" {
VUI_PAD_BINDS_ENTRY_POINTS(vod, label, kVodPadSpec)
}
