// The N64 game runtime's gamepad mapping store: 18 inputs, the C buttons and the stick as axis
// directions. Keyboard bindings live in the runtime's own input.cfg instead.
#pragma once

#include "launcher/binds/pad_binds.h"

extern const PadBindsSpec kN64PadSpec;

extern "C" {
// ---- n64_pad_binds.cpp: the store's operations with kN64PadSpec; the controller page shows
// the raw source, hence vui_n64_pad_binds_source ----------------------------------------------
VUI_PAD_BINDS_DECLARE_ENTRY_POINTS(n64, source)
// input.ini in the folder of `base`.
void vui_n64_pad_binds_path(const char* base, char* out, int capacity);
}
