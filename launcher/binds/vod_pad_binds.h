// The PlayStation game runtime's gamepad mapping store: 24 inputs, the face buttons by shape and
// both sticks in eight directions.
#pragma once

#include "launcher/binds/pad_binds.h"

extern const PadBindsSpec kVodPadSpec;

extern "C" {
// ---- vod_pad_binds.cpp: the store's operations with kVodPadSpec -----------------------------
VUI_PAD_BINDS_DECLARE_ENTRY_POINTS(vod, label)
}
