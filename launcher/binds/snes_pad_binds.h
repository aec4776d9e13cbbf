// The SNES game runtime's gamepad mapping store: the pad's twelve buttons, face buttons by
// position (the SNES A, on the right, is SDL's "b").
#pragma once

#include "launcher/binds/pad_binds.h"

extern const PadBindsSpec kSnesPadSpec;

extern "C" {
// ---- snes_pad_binds.cpp: the store's operations with kSnesPadSpec -----------------------------
VUI_PAD_BINDS_DECLARE_ENTRY_POINTS(snes, label)
// The input shown at a controller page's row: the pages list Up, Down, Left, Right, A, B, X, Y,
// L, R, Start, Select. -1 outside 0..11.
int vui_snes_pad_binds_index_from_ui(int ui_index);
// The current source name of a token of the older naming ("DpadLeft", "LB", "R2"; case
// ignored), or null.
const char* vui_snes_pad_binds_legacy_token(const char* token);
}
