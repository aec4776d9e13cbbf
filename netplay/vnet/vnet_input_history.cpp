/*
 * Keeps a ring of input frames for each seat, where a tick maps to the cell at its remainder by
 * 128. Received frames are stored by put or promote, missing ones are built from the seat's
 * neutral frame and an earlier cell, and get reads them back. A cell still holds its old frame
 * until another tick overwrites it, so readers compare the stored tick as well as the valid flag.
 * Reset has to run before anything else, since it sets the seat count the other calls check.
 */
#include "netplay/vnet/vnet_input_history.h"

#include <cstring>

namespace {

bool seat_ok(const VNetInputHistory* h, int seat) {
    return h && seat >= 0 && seat < h->seat_count && seat < VNET_IH_SEATS;
}

// Leaves tick, invented and valid alone; the caller sets those.
void copy_input(VNetInputFrame* to, const VNetInputFrame& from) {
    to->buttons = from.buttons;
    to->stick_x = from.stick_x;
    to->stick_y = from.stick_y;
    to->aux0 = from.aux0;
    to->aux1 = from.aux1;
    to->aux2 = from.aux2;
}

// The last real frame of `seat` before `tick`, at most 127 ticks back and never below tick 0.
const VNetInputFrame* look_back(const VNetInputHistory* h, int seat, uint32_t tick) {
    // The limit keeps tick - k from wrapping below zero and stops short of the cell about to be
    // filled: for tick 200, 127 back is tick 73, while 128 back would be tick 72, in the same cell
    // as 200.
    const uint32_t steps = tick < 127u ? tick : 127u;
    for (uint32_t k = 1; k <= steps; k++) {
        const VNetInputFrame& f = h->frames[seat][(tick - k) % VNET_IH_TICKS];
        if (f.valid && f.tick == tick - k) return &f;
    }
    return nullptr;
}

int invent(VNetInputHistory* h, int seat, uint32_t tick, VNetInputFrame* out, bool hold_last) {
    if (!seat_ok(h, seat)) return 0;
    VNetInputFrame made;
    std::memset(&made, 0, sizeof made);  // padding bytes too: the cell is compared whole
    // The neutral frame is the base, so a seat with nothing to look back on still gets defined
    // input.
    copy_input(&made, h->neutral[seat]);
    if (const VNetInputFrame* last = look_back(h, seat, tick)) {
        if (hold_last) {
            copy_input(&made, *last);
        } else {
            made.aux0 = last->aux0;
        }
    }
    made.tick = tick;
    made.invented = 1;
    made.valid = 1;
    // Replaces whatever the cell held, including a received frame for the same tick.
    h->frames[seat][tick % VNET_IH_TICKS] = made;
    h->invented_count++;
    if (out) *out = made;
    return 1;
}

}  // namespace

int vnet_ih_reset(VNetInputHistory* h, int seat_count) {
    if (!h) return 0;
    std::memset(h, 0, sizeof *h);
    h->seat_count = seat_count < 1 ? 1 : seat_count > VNET_IH_SEATS ? VNET_IH_SEATS : seat_count;
    // Covers all eight seats, not just those in use, because a neutral frame may be set beyond the
    // seat count. Reset also wipes neutral frames set earlier.
    for (VNetInputFrame& n : h->neutral) n.buttons = 0xFFFF;
    return 1;
}

int vnet_ih_set_neutral(VNetInputHistory* h, int seat, const VNetInputFrame* frame) {
    if (!h || !frame || seat < 0 || seat >= VNET_IH_SEATS) return 0;
    VNetInputFrame& n = h->neutral[seat];
    std::memset(&n, 0, sizeof n);
    copy_input(&n, *frame);
    return 1;
}

int vnet_ih_put(VNetInputHistory* h, int seat, const VNetInputFrame* frame) {
    if (!seat_ok(h, seat) || !frame || !frame->valid) return 0;
    VNetInputFrame& cell = h->frames[seat][frame->tick % VNET_IH_TICKS];
    // The invented flag is stored as given, unlike in promote, which clears it.
    std::memcpy(&cell, frame, sizeof cell);
    cell.valid = 1;
    return 1;
}

int vnet_ih_get(const VNetInputHistory* h, int seat, uint32_t tick, VNetInputFrame* out) {
    if (!seat_ok(h, seat) || !out) return 0;
    const VNetInputFrame& cell = h->frames[seat][tick % VNET_IH_TICKS];
    // Ticks 5 and 133 share cell 5, so asking for 5 after 133 was stored must fail.
    if (!cell.valid || cell.tick != tick) return 0;
    *out = cell;
    return 1;
}

int vnet_ih_invent_hold_last(VNetInputHistory* h, int seat, uint32_t tick, VNetInputFrame* out) {
    return invent(h, seat, tick, out, true);
}

int vnet_ih_invent_idle(VNetInputHistory* h, int seat, uint32_t tick, VNetInputFrame* out) {
    return invent(h, seat, tick, out, false);
}

int vnet_ih_promote(VNetInputHistory* h, int seat, const VNetInputFrame* frame) {
    if (!seat_ok(h, seat) || !frame || !frame->valid) return 0;
    VNetInputFrame& cell = h->frames[seat][frame->tick % VNET_IH_TICKS];
    cell.tick = frame->tick;
    copy_input(&cell, *frame);
    cell.invented = 0;
    cell.valid = 1;
    // Counts every accepted call, whether or not the cell held an invented frame.
    h->promoted_count++;
    return 1;
}

int vnet_ih_frame_to_contract(const VNetInputFrame* frame, VNetContractFrame* out) {
    if (!out) return 0;
    std::memset(out, 0, sizeof *out);
    if (!frame) return 0;
    out->tick = frame->tick;
    out->buttons = frame->buttons;
    out->stick_x = frame->stick_x;
    out->stick_y = frame->stick_y;
    out->invented = frame->invented ? 1 : 0;
    return 1;
}
