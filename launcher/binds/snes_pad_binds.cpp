/*
 * Supplies the SNES key names, default sources and new-file header to the shared gamepad store as
 * one constant record, and defines the console-named entry points that pass it on. Two stateless
 * lookups sit beside them: one turns a controller page's row into a store input, the other an
 * older token into a current source name.
 */
#include "launcher/binds/snes_pad_binds.h"

#include <cctype>
#include <cstring>
#include <iterator>

namespace {

constexpr const char* kSnesPadKeyName[] = {
    "up", "down", "left", "right", "select", "start", "a", "b", "x", "y", "l", "r",
};
// Paired with the key names by index: input 6, "a", defaults to "b".
constexpr const char* kSnesPadDefaults[] = {
    "dpup", "dpdown", "dpleft", "dpright", "back",         "start",
    "b",    "a",      "y",      "x",       "leftshoulder", "rightshoulder",
};
static_assert(std::size(kSnesPadKeyName) == 12 && std::size(kSnesPadDefaults) == 12);

constexpr const char kSnesSeed[] =
    "; pellory input mapping. A SNES button is active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>],\n"
    "; keyed by SDL joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n";

// Indexed by page row, holding indices into the key names: row 10 (Start) gives 5, row 11 (Select)
// gives 4. Reordering the keys means redoing this table.
constexpr int kUiToStore[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

struct LegacyToken {
    const char* token;
    const char* source;
};
constexpr LegacyToken kLegacyToken[] = {
    {"dpadup", "dpup"},
    {"dpaddown", "dpdown"},
    {"dpadleft", "dpleft"},
    {"dpadright", "dpright"},
    {"a", "a"},
    {"b", "b"},
    {"x", "x"},
    {"y", "y"},
    {"back", "back"},
    {"start", "start"},
    {"guide", "guide"},
    {"l1", "leftshoulder"},
    {"lb", "leftshoulder"},
    {"r1", "rightshoulder"},
    {"rb", "rightshoulder"},
    {"l2", "lefttrigger"},
    {"r2", "righttrigger"},
    {"l3", "leftstick"},
    {"r3", "rightstick"},
};

}  // namespace

const PadBindsSpec kSnesPadSpec = {kSnesPadKeyName, kSnesPadDefaults, 12, 4, 10, 0, kSnesSeed, nullptr, 0};

extern "C" {
VUI_PAD_BINDS_ENTRY_POINTS(snes, label, kSnesPadSpec)

int vui_snes_pad_binds_index_from_ui(int ui_index) {
    return ui_index >= 0 && ui_index < 12 ? kUiToStore[ui_index] : -1;
}

const char* vui_snes_pad_binds_legacy_token(const char* token) {
    // 23 characters plus the terminator exactly fill `lower`, so this check must come before the
    // copy.
    if (!token || !*token || std::strlen(token) > 23) return nullptr;
    char lower[24];
    size_t n = 0;
    // The cast keeps bytes above 127 from reaching tolower as negative values, which is undefined.
    for (; token[n]; n++) lower[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(token[n])));
    lower[n] = '\0';
    for (const LegacyToken& t : kLegacyToken)
        if (std::strcmp(lower, t.token) == 0) return t.source;
    return nullptr;
}
}
