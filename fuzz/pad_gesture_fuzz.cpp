// A pad gesture setting ([Controller] RewindGesture or LauncherGesture) as the host reads it at
// start-up: any text leaves either a disabled gesture or an armed one of at least two known
// buttons (the default when the text was no usable chord), with no bit outside the pad buttons
// and the two stick clicks; the same text always gives the same gesture.
//
// Input: the setting's text (the configuration keeps at most 63 characters of it); the whole
// input is also parsed as it stands, at any length.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_input.h"

namespace {

int buttons_of(const PadGesture& g) {
    return __builtin_popcount(g.pad_mask) + __builtin_popcount(g.gamepad_mask);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string whole(reinterpret_cast<const char*>(data), size);
    PadGesture parsed{};
    const int count = PadGestureParse(whole.c_str(), &parsed, "fuzz", "RewindGesture");
    if (count < -1) std::abort();
    if ((parsed.pad_mask & ~0xFFFu) != 0 || (parsed.gamepad_mask & ~0x180u) != 0) std::abort();

    char setting[PAD_GESTURE_TEXT_BYTES];
    std::snprintf(setting, sizeof setting, "%s", whole.c_str());
    PadGesture a{}, b{};
    PadGestureConfigure(&a, setting, "Select+R3", "fuzz", "RewindGesture");
    PadGestureConfigure(&b, setting, "Select+R3", "fuzz", "RewindGesture");
    if (std::memcmp(&a, &b, sizeof a) != 0) std::abort();
    if (a.latched) std::abort();
    if (!a.armed) {
        if (a.pad_mask || a.gamepad_mask) std::abort();
    } else if (buttons_of(a) < 2 || (a.pad_mask & ~0xFFFu) != 0 || (a.gamepad_mask & ~0x180u) != 0) {
        std::abort();
    }
    return 0;
}
