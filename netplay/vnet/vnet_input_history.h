// The rollback engine's input history: per seat, the decoded input frame of each of the last
// 128 ticks, received or invented by prediction. Fixed-size, no allocation; every refusal
// returns 0 and changes nothing.
#pragma once

#include <cstdint>

static constexpr int VNET_IH_SEATS = 8;
static constexpr int VNET_IH_TICKS = 128;

// One seat's decoded input for one tick (16 bytes with its padding).
struct VNetInputFrame {
    uint32_t tick;
    uint16_t buttons;  // 0xFFFF in a neutral frame that was never set
    int8_t stick_x;
    int8_t stick_y;
    uint8_t invented;  // made up by prediction
    uint8_t valid;     // holds input
    uint8_t aux0;
    uint8_t aux1;
    uint8_t aux2;
};
static_assert(sizeof(VNetInputFrame) == 16, "an input frame is 16 bytes");

// The view of a frame that the stick rules take.
struct VNetContractFrame {
    uint32_t tick;
    uint16_t buttons;
    int8_t stick_x;
    int8_t stick_y;
    uint8_t invented;  // 0 or 1
};

struct VNetInputHistory {
    VNetInputFrame frames[VNET_IH_SEATS][VNET_IH_TICKS];  // seat s, tick t in [s][t % 128]
    int32_t seat_count;                                   // 1..8
    uint32_t invented_count;                              // since the last reset
    uint32_t promoted_count;
    VNetInputFrame neutral[VNET_IH_SEATS];  // buttons, sticks and aux bytes only
};

// ---- vnet_input_history.cpp -------------------------------------------------------------
// Zeroes the record; the seat count is clamped to 1..8; every neutral frame's buttons 0xFFFF.
int vnet_ih_reset(VNetInputHistory* h, int seat_count);
// Seat 0..7 (not bounded by the seat count): the frame's buttons, sticks and aux bytes.
int vnet_ih_set_neutral(VNetInputHistory* h, int seat, const VNetInputFrame* frame);
// Stores a valid frame as it is (valid forced to 1).
int vnet_ih_put(VNetInputHistory* h, int seat, const VNetInputFrame* frame);
// 1 and a copy when the cell holds that very tick.
int vnet_ih_get(const VNetInputHistory* h, int seat, uint32_t tick, VNetInputFrame* out);
// Invents the frame of `tick` from the last real input found up to 127 ticks back (else the
// neutral frame); `out` may be null.
int vnet_ih_invent_hold_last(VNetInputHistory* h, int seat, uint32_t tick, VNetInputFrame* out);
// Invents an idle frame: the neutral frame with aux0 of the last input found.
int vnet_ih_invent_idle(VNetInputHistory* h, int seat, uint32_t tick, VNetInputFrame* out);
// Overwrites the cell with a received frame (invented 0, valid 1).
int vnet_ih_promote(VNetInputHistory* h, int seat, const VNetInputFrame* frame);
// Zeroes `out`, then copies the frame's view (a null frame leaves it zero and returns 0).
int vnet_ih_frame_to_contract(const VNetInputFrame* frame, VNetContractFrame* out);
