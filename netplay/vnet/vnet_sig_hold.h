// ICE signals that reached this side before the agent they are meant for exists, held by the
// peer key they came from: at most eight keys and 24 signals each, dropped as a whole bucket
// once the key's first signal is older than the owner's limit.
#pragma once

#include <cstdint>

#include "netplay/vnet/vnet_ice_agent.h"

static constexpr int VNET_SIG_HOLD_KEYS = 8;
static constexpr int VNET_SIG_HOLD_ITEMS = 24;
static constexpr int VNET_SIG_HOLD_KEY_TEXT = 64;

struct VNetSigHoldItem {
    VNetIceSignal signal;
    int32_t seat;  // the seat the signal was addressed to
};

struct VNetSigHoldBucket {
    char key[VNET_SIG_HOLD_KEY_TEXT];  // cut to 63 characters
    VNetSigHoldItem* items;            // VNET_SIG_HOLD_ITEMS places while open, null while free
    int32_t count;
    uint64_t opened_ms;  // never refreshed by later pushes
};

// Zeroed is empty. Buckets own their items: clear before dropping the record.
struct VNetSigHold {
    VNetSigHoldBucket buckets[VNET_SIG_HOLD_KEYS];
    uint32_t dropped;  // signals refused for a full bucket or a ninth key
};

// ---- vnet_sig_hold.cpp ------------------------------------------------------------------
// 0, or -1 for a null argument or an empty key (not counted), or a full bucket, no free bucket
// or no memory (counted in `dropped`).
int vnet_sig_hold_push(VNetSigHold* hold, const char* key, int seat, const VNetIceSignal* signal,
                       uint64_t now_ms);
int vnet_sig_hold_count(const VNetSigHold* hold, const char* key);
// Oldest first; null outside 0..count-1.
const VNetSigHoldItem* vnet_sig_hold_get(const VNetSigHold* hold, const char* key, int index);
void vnet_sig_hold_drop(VNetSigHold* hold, const char* key);
void vnet_sig_hold_clear(VNetSigHold* hold);
// Frees every bucket opened more than `age_ms` before `now_ms` (none opened after it).
void vnet_sig_hold_expire(VNetSigHold* hold, uint64_t now_ms, uint64_t age_ms);
// 1 when `key` cut to 63 characters equals a stored (already cut) key.
int vnet_sig_hold_key_equal(const char* stored, const char* key);
