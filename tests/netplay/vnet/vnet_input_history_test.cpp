// Guards the input history against reading a stale frame as the asked tick, looking back past
// its own slot, inventing from the wrong source, and writing for a seat it does not hold.
#include "netplay/vnet/vnet_input_history.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The fixed nonzero aux1 and aux2 let whole-frame comparisons notice if either gets lost on the
// way. Passing valid as 0 builds a frame the history must refuse.
VNetInputFrame frame(uint32_t tick, uint16_t buttons, int8_t x = 0, int8_t y = 0, uint8_t aux0 = 0,
                     uint8_t valid = 1) {
    VNetInputFrame f{};
    f.tick = tick;
    f.buttons = buttons;
    f.stick_x = x;
    f.stick_y = y;
    f.aux0 = aux0;
    f.aux1 = 0x11;
    f.aux2 = 0x22;
    f.valid = valid;
    return f;
}

TEST(VnetInputHistory, SeatCountClampsAndRefusals) {
    VNetInputHistory h;
    struct Case {
        int asked, got;
    };
    // Seat counts are clamped to 1 through 8 rather than rejected, so 0 and -3 become 1, 12
    // becomes 8, and the reset still reports success.
    for (const Case c : {Case{0, 1}, Case{-3, 1}, Case{1, 1}, Case{8, 8}, Case{12, 8}}) {
        ASSERT_EQ(vnet_ih_reset(&h, c.asked), 1);
        EXPECT_EQ(h.seat_count, c.got) << c.asked;
    }
    EXPECT_EQ(vnet_ih_reset(nullptr, 2), 0);

    vnet_ih_reset(&h, 2);
    const VNetInputFrame f = frame(5, 0x0001);
    // A byte copy of the whole record, so the comparison after the refusals covers counters and
    // neutral frames as well as stored input.
    VNetInputHistory before;
    std::memcpy(&before, &h, sizeof h);
    VNetInputFrame out{};
    // With two seats, 2 is the first index past the end, while 8 and 12 also lie beyond the
    // largest seat count.
    for (int seat : {-1, 2, 8, 12}) {
        SCOPED_TRACE(seat);
        EXPECT_EQ(vnet_ih_put(&h, seat, &f), 0);
        EXPECT_EQ(vnet_ih_promote(&h, seat, &f), 0);
        EXPECT_EQ(vnet_ih_invent_hold_last(&h, seat, 5, &out), 0);
        EXPECT_EQ(vnet_ih_invent_idle(&h, seat, 5, nullptr), 0);
        EXPECT_EQ(vnet_ih_get(&h, seat, 5, &out), 0);
    }
    const VNetInputFrame unset = frame(5, 0x0001, 0, 0, 0, 0);
    EXPECT_EQ(vnet_ih_put(&h, 0, &unset), 0);
    EXPECT_EQ(vnet_ih_promote(&h, 0, &unset), 0);
    EXPECT_EQ(vnet_ih_put(&h, 0, nullptr), 0);
    EXPECT_EQ(vnet_ih_put(nullptr, 0, &f), 0);
    EXPECT_EQ(vnet_ih_set_neutral(&h, 8, &f), 0);
    EXPECT_EQ(vnet_ih_set_neutral(&h, -1, &f), 0);
    EXPECT_EQ(vnet_ih_set_neutral(&h, 0, nullptr), 0);
    EXPECT_EQ(0, std::memcmp(&before, &h, sizeof h)) << "a refusal changed the record";
    // The neutral frame's seat is tested against 7, not the seat count.
    EXPECT_EQ(vnet_ih_set_neutral(&h, 7, &f), 1);
    EXPECT_EQ(h.neutral[7].buttons, 0x0001);
    EXPECT_EQ(vnet_ih_get(&h, 0, 5, nullptr), 0);  // no output
}

// Ticks share slots modulo 128: 44, 172 and 300 all fall on slot 44. A lookup must therefore
// compare the stored tick with the asked one, or it would hand out input from 128 ticks earlier or
// later.
TEST(VnetInputHistory, StoredFramesAndStaleSlots) {
    VNetInputHistory h;
    vnet_ih_reset(&h, 2);
    VNetInputFrame f = frame(172, 0x0123, 5, -6, 7);
    // Put keeps this flag as given, unlike promotion, which clears it.
    f.invented = 1;
    ASSERT_EQ(vnet_ih_put(&h, 1, &f), 1);
    VNetInputFrame out{};
    EXPECT_EQ(vnet_ih_get(&h, 1, 300, &out), 0);  // slot 44 holds tick 172
    EXPECT_EQ(vnet_ih_get(&h, 0, 172, &out), 0);  // another seat
    ASSERT_EQ(vnet_ih_get(&h, 1, 172, &out), 1);
    EXPECT_EQ(0, std::memcmp(&out, &f, sizeof f));  // all 16 bytes as put, invented kept
    EXPECT_EQ(vnet_ih_get(&h, 1, 44, &out), 0);
}

TEST(VnetInputHistory, InventionTable) {
    struct Case {
        const char* name;
        bool set_neutral;
        int real_back;  // ticks before the target where a real frame sits (0: none)
        uint32_t target;
        bool idle;
        uint16_t want_buttons;
        int8_t want_x;
        uint8_t want_aux0;
    };
    // Holding the last input copies the whole earlier frame; idle takes the neutral frame and
    // keeps just aux0, hence -3 with 77. The search stops at 127 ticks: for target 300 that is
    // tick 173 in slot 45, whereas 128 back is tick 172 in slot 44, the slot about to be written.
    // Without a neutral frame the fallback is buttons 0xFFFF and a centred stick.
    const Case cases[] = {
        {"tick 0 never looks back, unset neutral", false, 0, 0, false, 0xFFFF, 0, 0},
        {"tick 0 with a neutral frame", true, 0, 0, false, 0x0800, -3, 9},
        {"real frame 1 back", true, 1, 200, false, 0x0040, 50, 77},
        {"real frame 127 back is found", true, 127, 300, false, 0x0040, 50, 77},
        {"real frame 128 back is not (its slot is the target's)", true, 128, 300, false, 0x0800, -3, 9},
        {"never below tick 0", true, 0, 5, false, 0x0800, -3, 9},
        {"idle keeps only aux0 of the real frame", true, 1, 200, true, 0x0800, -3, 77},
        {"idle without a real frame", false, 0, 10, true, 0xFFFF, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VNetInputHistory h;
        vnet_ih_reset(&h, 3);
        if (c.set_neutral) {
            VNetInputFrame n = frame(0, 0x0800, -3, 4, 9);
            vnet_ih_set_neutral(&h, 2, &n);
        }
        if (c.real_back) {
            const VNetInputFrame real =
                frame(c.target - static_cast<uint32_t>(c.real_back), 0x0040, 50, 60, 77);
            ASSERT_EQ(vnet_ih_put(&h, 2, &real), 1);
        }
        VNetInputFrame out;
        // Filled with a nonzero pattern so that a field the invention forgets to write shows up in
        // the checks below.
        std::memset(&out, 0xEE, sizeof out);
        const int ok = c.idle ? vnet_ih_invent_idle(&h, 2, c.target, &out)
                              : vnet_ih_invent_hold_last(&h, 2, c.target, &out);
        ASSERT_EQ(ok, 1);
        EXPECT_EQ(out.tick, c.target);
        EXPECT_EQ(out.buttons, c.want_buttons);
        EXPECT_EQ(out.stick_x, c.want_x);
        EXPECT_EQ(out.aux0, c.want_aux0);
        EXPECT_EQ(out.invented, 1);
        EXPECT_EQ(out.valid, 1);
        EXPECT_EQ(h.invented_count, 1u);
        // Invention also stores its frame, so reading the target tick back must give the same
        // bytes the caller received.
        VNetInputFrame stored{};
        ASSERT_EQ(vnet_ih_get(&h, 2, c.target, &stored), 1);
        EXPECT_EQ(0, std::memcmp(&stored, &out, sizeof out));
        // The fields take 13 of the 16 bytes: 4 for the tick, 2 for buttons, 2 for the stick, 3
        // for aux and 2 for the flags. The remaining three must be zero for byte comparisons of
        // frames to be meaningful.
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(&stored);
        EXPECT_EQ(raw[13] | raw[14] | raw[15], 0) << "padding bytes are zero";
    }
}

TEST(VnetInputHistory, InventedFramesCountAsLastInputAndPromotionReplacesThem) {
    VNetInputHistory h;
    vnet_ih_reset(&h, 1);
    const VNetInputFrame real = frame(10, 0x0002, 1, 2, 3);
    vnet_ih_put(&h, 0, &real);
    VNetInputFrame out{};
    // The output is optional here; the frame is stored all the same, and the next call depends on
    // finding it at tick 11.
    vnet_ih_invent_hold_last(&h, 0, 11, nullptr);
    vnet_ih_invent_hold_last(&h, 0, 12, &out);  // found tick 11, itself invented
    EXPECT_EQ(out.buttons, 0x0002);
    EXPECT_EQ(h.invented_count, 2u);

    VNetInputFrame arrived = frame(12, 0x0100, -9, 9, 4);
    arrived.invented = 1;  // promotion always stores a real frame
    ASSERT_EQ(vnet_ih_promote(&h, 0, &arrived), 1);
    ASSERT_EQ(vnet_ih_get(&h, 0, 12, &out), 1);
    EXPECT_EQ(out.buttons, 0x0100);
    EXPECT_EQ(out.stick_x, -9);
    EXPECT_EQ(out.invented, 0);
    EXPECT_EQ(out.valid, 1);
    EXPECT_EQ(h.promoted_count, 1u);
    // Promoting the same tick again succeeds and is counted again, so the counter follows
    // successful calls, not distinct ticks.
    ASSERT_EQ(vnet_ih_promote(&h, 0, &arrived), 1);
    EXPECT_EQ(h.promoted_count, 2u);
}

TEST(VnetInputHistory, ContractView) {
    VNetInputFrame f = frame(77, 0x0FFF, -128, 127);
    // Any nonzero flag has to arrive as exactly 1 in the contract frame, so that peers compare
    // equal values.
    f.invented = 5;
    VNetContractFrame c;
    std::memset(&c, 0xAB, sizeof c);
    ASSERT_EQ(vnet_ih_frame_to_contract(&f, &c), 1);
    EXPECT_EQ(c.tick, 77u);
    EXPECT_EQ(c.buttons, 0x0FFF);
    EXPECT_EQ(c.stick_x, -128);
    EXPECT_EQ(c.stick_y, 127);
    EXPECT_EQ(c.invented, 1);
    // Refilled with the pattern because a null source must leave a cleared frame behind, not
    // whatever the output held before, even though the call returns 0.
    std::memset(&c, 0xAB, sizeof c);
    EXPECT_EQ(vnet_ih_frame_to_contract(nullptr, &c), 0);
    EXPECT_EQ(c.tick, 0u);
    EXPECT_EQ(c.buttons, 0);
    EXPECT_EQ(c.invented, 0);
    EXPECT_EQ(vnet_ih_frame_to_contract(&f, nullptr), 0);
}

}  // namespace
