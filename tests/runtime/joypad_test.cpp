// Guards the controller ports against pads the game cannot read: strobe writes that never
// latch, bits shifted out in the wrong order or from the wrong player, multitap lines and
// signatures mixed up, and auto-read registers showing stale or unreversed words.
#include "runtime/joypad.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/snapshot_stream.h"
#include "machine_fixture.h"
#include "runtime/snes.h"

namespace {

// Controller bits from bit 0: B, Y, Select, Start, Up, Down, Left, Right, A, X, L, R.
constexpr uint16_t B = 1 << 0, SELECT = 1 << 2, START = 1 << 3, RIGHT = 1 << 7, A = 1 << 8, R = 1 << 11;

// The helpers reach the ports through bus reads and writes, so address decoding is tested together
// with the joypad code. Tests set machine->pad1 and pad2 for plain ports and joypad_set_pad for
// numbered players behind a multitap.
class JoypadTest : public MachineTest {
   protected:
    // Both writes matter: while the line is high, reads keep returning the live B, and the drop to
    // 0 starts the shift from bit 0.
    void strobe() {
        write(0x4016, 1);
        write(0x4016, 0);
    }
    // Each read consumes a bit, so a call moves the port on by n. The values are ints because a
    // multitap port returns two lines at once, d0 and d1, giving 0 to 3.
    std::vector<int> shift_out(uint32_t port_addr, int n) {
        std::vector<int> bits;
        for (int i = 0; i < n; i++) bits.push_back(read(port_addr));
        return bits;
    }
    // Bit 0 comes first, so B | SELECT becomes 1, 0, 1, 0 and so on. The result has 16 entries;
    // the upper four are 0 for a twelve-button word.
    static std::vector<int> serial_bits(uint16_t word) {
        std::vector<int> bits;
        for (int i = 0; i < 16; i++) bits.push_back((word >> i) & 1);
        return bits;
    }
};

// Regression: a game that reads the pads by hand strobes $4016 itself; the write must latch.
TEST_F(JoypadTest, ManualReadShiftsOutTheLatchedWordThenOnes) {
    machine->pad1 = B | SELECT | RIGHT | R;
    machine->pad2 = A | START;
    strobe();
    std::vector<int> want = serial_bits(B | SELECT | RIGHT | R);
    // After the 16 data bits a plain pad answers 1, so reads 17 to 19 must all be 1.
    want.insert(want.end(), {1, 1, 1});
    EXPECT_EQ(shift_out(0x4016, 19), want);
    want = serial_bits(A | START);
    want.push_back(1);
    EXPECT_EQ(shift_out(0x4017, 17), want);
    EXPECT_EQ(machine->serial_latch1, B | SELECT | RIGHT | R);
    // The counts stop at 16 although port 1 was read 19 times and port 2 17 times.
    EXPECT_EQ(machine->serial_count1, 16);
    EXPECT_EQ(machine->serial_count2, 16);
}

TEST_F(JoypadTest, LatchedWordIgnoresLaterPadChangesUntilTheNextStrobe) {
    machine->pad1 = B;
    strobe();
    // B is released after the strobe, yet the next read still gives 1 because the word was
    // captured by the strobe.
    machine->pad1 = 0;
    EXPECT_EQ(read(0x4016), 1);
    strobe();
    EXPECT_EQ(read(0x4016), 0);
    // One read since the second strobe: the strobe set the count back to 0 as well as taking a new
    // word.
    EXPECT_EQ(machine->serial_count1, 1);
}

TEST_F(JoypadTest, StrobeHeldHighPresentsLiveB) {
    write(0x4016, 1);
    // The pad changes with no further write to $4016, and repeated reads do not move on to Y,
    // which would read 0.
    machine->pad1 = B;
    EXPECT_EQ(read(0x4016), 1);
    EXPECT_EQ(read(0x4016), 1);
    machine->pad1 = 0;
    EXPECT_EQ(read(0x4016), 0);
}

TEST_F(JoypadTest, MultitapOnPort2ShiftsTwoPlayersPerSelectLevel) {
    // Ports are numbered from 0 here, so 1 means port 2. Player 0 stays on port 1 and players 1 to
    // 4 sit behind the multitap.
    joypad_set_multitap(1, true);
    joypad_set_pad(1, B);
    joypad_set_pad(2, 1 << 1);  // Y
    joypad_set_pad(3, R);
    joypad_set_pad(4, B | R);
    write(0x4016, 1);
    EXPECT_EQ(read(0x4017), 2);  // a multitap with the latch open
    // The direct serial read gives 0 in the same state in which the bus read of $4017 gives 2.
    EXPECT_EQ(joypad_read_serial(machine, 1), 0);
    write(0x4016, 0);

    write(0x4201, 0x80);  // port 2 select high: players 1 and 2
    std::vector<int> hi = shift_out(0x4017, 18);
    EXPECT_EQ(hi[0], 0b01);  // B of player 1 on d0
    EXPECT_EQ(hi[1], 0b10);  // Y of player 2 on d1
    // R is held only by players 3 and 4, so a set bit here would mean the wrong pair is selected.
    EXPECT_EQ(hi[11], 0b00);
    EXPECT_EQ(hi[16], 0b11);  // both present
    EXPECT_EQ(hi[17], 0b11);

    write(0x4201, 0x00);  // select low: players 3 and 4, with their own bit counter
    // There is no new strobe, yet this pair starts at bit 0 after 18 reads of the other one. A
    // shared counter would give 0b11 from the first read.
    std::vector<int> lo = shift_out(0x4017, 17);
    EXPECT_EQ(lo[0], 0b10);
    EXPECT_EQ(lo[11], 0b11);
    EXPECT_EQ(lo[16], 0b11);
}

TEST_F(JoypadTest, MultitapSignatureReportsWhichPadsArePresent) {
    joypad_set_multitap(1, true);
    // Player 2 is on d1 of the select-high pair, so its absence clears d1 in bit 16, leaving 0b01.
    // Bit 17 reads 0b11 whether or not the pad is there.
    joypad_set_connected(2, false);
    strobe();
    write(0x4201, 0x80);
    std::vector<int> bits = shift_out(0x4017, 18);
    EXPECT_EQ(bits[16], 0b01);
    EXPECT_EQ(bits[17], 0b11);
}

TEST_F(JoypadTest, PortBesideAMultitapCarriesItsOwnPlayer) {
    joypad_set_multitap(0, true);
    // The multitap on port 1 takes players 0 to 3, which makes player 4 the one on port 2. START
    // is bit 3 and so appears on the fourth read.
    joypad_set_pad(4, START);
    strobe();
    EXPECT_EQ(shift_out(0x4017, 4), (std::vector<int>{0, 0, 0, 1}));
}

// Two plain ports seat 2 players and each multitap adds 3, giving 2, 5, 5 and 8.
struct SeatCase {
    bool port1, port2;
    int seats;
};
class SeatTest : public JoypadTest, public ::testing::WithParamInterface<SeatCase> {};

TEST_P(SeatTest, MultitapsSetSeatsAndConnectionDefaults) {
    joypad_set_multitap(0, GetParam().port1);
    joypad_set_multitap(1, GetParam().port2);
    EXPECT_EQ(joypad_player_count(), GetParam().seats);
    for (int p = 0; p < GetParam().seats; p++) EXPECT_TRUE(joypad_get_connected(p)) << p;
    // A state reset keeps the multitap configuration, so the seat count must come out the same
    // afterwards.
    joypad_reset_state();
    EXPECT_EQ(joypad_get_multitap(0), GetParam().port1);
    EXPECT_EQ(joypad_get_multitap(1), GetParam().port2);
    EXPECT_EQ(joypad_player_count(), GetParam().seats);
}

INSTANTIATE_TEST_SUITE_P(Table, SeatTest,
                         ::testing::Values(SeatCase{false, false, 2}, SeatCase{true, false, 5},
                                           SeatCase{false, true, 5}, SeatCase{true, true, 8}),
                         [](const ::testing::TestParamInfo<SeatCase>& i) {
                             return std::string(i.param.port1 ? "Tap1" : "Pad1") +
                                    (i.param.port2 ? "Tap2" : "Pad2");
                         });

TEST_F(JoypadTest, HostSideSettersKeepTwelveBitsAndIgnoreOtherPlayers) {
    joypad_set_pad(3, 0xFFFF);
    EXPECT_EQ(joypad_get_pad(3), 0x0FFF);
    // Players 8 and -1 lie just outside the valid range 0 to 7; the writes are dropped and a read
    // of player 8 gives 0.
    joypad_set_pad(8, 0x0123);
    joypad_set_pad(-1, 0x0123);
    EXPECT_EQ(joypad_get_pad(8), 0);
    joypad_set_connected(9, true);
    EXPECT_FALSE(joypad_get_connected(9));
    joypad_set_multitap(2, true);
    EXPECT_EQ(joypad_player_count(), 2);
    // A null machine and a port other than 0 or 1 both read as 1.
    EXPECT_EQ(joypad_read_port(nullptr, 0), 1);
    EXPECT_EQ(joypad_read_port(machine, 2), 1);
}

TEST_F(JoypadTest, WithoutMultitapsTheAutoReadRegistersShowTheLivePads) {
    // No strobe and no auto-read happens in this test; the registers follow the pads directly.
    // Reversal moves bit n to bit 15 - n, with the low byte at the even address.
    machine->pad1 = B | R;
    machine->pad2 = A;
    EXPECT_EQ(read(0x4218), 0x10);  // R: reversed bit 4
    EXPECT_EQ(read(0x4219), 0x80);  // B: reversed bit 15
    EXPECT_EQ(read(0x421A), 0x80);  // A: reversed bit 7
    EXPECT_EQ(read(0x421B), 0x00);
    for (uint32_t a = 0x421C; a <= 0x421F; a++) EXPECT_EQ(read(a), 0);
}

TEST_F(JoypadTest, MultitapAutoReadRegistersWaitForTheFirstAutoRead) {
    joypad_set_multitap(0, true);
    // Player p holds only bit p, so each register value identifies the player it came from.
    for (int p = 0; p < 5; p++) joypad_set_pad(p, static_cast<uint16_t>(1 << p));
    EXPECT_EQ(read(0x4219), 0);
    write(0x4201, 0x40);  // port 1 select high: players 0 and 1
    write(0x4200, 0x01);
    place_beam(225, 0);
    snes_advance_master_cycles(machine, 1);
    EXPECT_EQ(read(0x4218) | read(0x4219) << 8, SwapInputBits(1 << 0));  // JOY1
    EXPECT_EQ(read(0x421A) | read(0x421B) << 8, SwapInputBits(1 << 4));  // JOY2: port 2's player
    EXPECT_EQ(read(0x421C) | read(0x421D) << 8, SwapInputBits(1 << 1));  // JOY3
    EXPECT_EQ(read(0x421E) | read(0x421F) << 8, 0);                      // JOY4: no multitap on port 2
    // Auto-read clocks the same serial port as a manual read, so all 16 bits are used up.
    EXPECT_EQ(machine->serial_count1, 16);
}

TEST_F(JoypadTest, BothMultitapsAutoReadTheSelectLowPlayers) {
    joypad_set_multitap(0, true);
    joypad_set_multitap(1, true);
    for (int p = 0; p < 8; p++) joypad_set_pad(p, static_cast<uint16_t>(1 << p));
    write(0x4201, 0x00);
    // Called directly, without the beam. With select low, port 1 supplies players 2 and 3 and port
    // 2 players 6 and 7, the second of each pair going to JOY3 and JOY4.
    joypad_auto_read(machine);
    EXPECT_EQ(read(0x4218) | read(0x4219) << 8, SwapInputBits(1 << 2));
    EXPECT_EQ(read(0x421A) | read(0x421B) << 8, SwapInputBits(1 << 6));
    EXPECT_EQ(read(0x421C) | read(0x421D) << 8, SwapInputBits(1 << 3));
    EXPECT_EQ(read(0x421E) | read(0x421F) << 8, SwapInputBits(1 << 7));
    joypad_set_pad(2, 0);  // registers hold the last auto-read, not the live pads
    EXPECT_EQ(read(0x4219), SwapInputBits(1 << 2) >> 8);
}

TEST_F(JoypadTest, AutoReadLeavesTheSerialPortsPastTheirDataBits) {
    machine->pad1 = B;
    joypad_auto_read(machine);
    EXPECT_EQ(machine->serial_latch1, B);
    // The 1 alone proves little, since B is held and bit 0 would read 1 too. Position 17 does: 16
    // bits taken by the auto-read plus this read.
    EXPECT_EQ(read(0x4016), 1);
    EXPECT_EQ(g_jp.serial_pos[0], 17);
}

TEST_F(JoypadTest, StateBlobIsTheSnapshotBlock) {
    joypad_set_multitap(1, true);
    joypad_set_pad(3, 0x0ABC);
    strobe();
    size_t len = 0;
    const uint8_t* blob = joypad_state_blob(&len);
    ASSERT_EQ(len, 58u);
    // The buffer is exactly the size of the block, so a longer block could not be saved into it
    // and a shorter one would leave the cursor below 58.
    std::vector<uint8_t> image(58);
    SnapshotMemoryStream ms;
    snapshot_memory_stream_init_save(&ms, image.data(), image.size());
    joypad_saveload(&ms.hdr);
    ASSERT_FALSE(snapshot_stream_failed(&ms.hdr));
    EXPECT_EQ(ms.cursor, 58u);
    EXPECT_EQ(std::vector<uint8_t>(blob, blob + 58), image);
    EXPECT_EQ(image[6], 0xBC);  // player 3's word, little-endian
    EXPECT_EQ(image[7], 0x0A);
    EXPECT_EQ(image[25], 1);  // multitap on port 2

    // The reset wipes the pad words, so the values checked after the load can only come from the
    // image. The latched word is there because strobe() ran before saving.
    joypad_reset_state();
    SnapshotMemoryStream ls;
    snapshot_memory_stream_init_load(&ls, image.data(), image.size());
    joypad_saveload(&ls.hdr);
    EXPECT_EQ(joypad_get_pad(3), 0x0ABC);
    EXPECT_EQ(g_jp.latched[3], 0x0ABC);
    // A null stream must be accepted and do nothing.
    joypad_saveload(nullptr);
}

}  // namespace
