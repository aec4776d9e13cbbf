// Guards the APU port bridge against port writes stamped past their frame or dropped when the
// queue is full, observers that run in the wrong order or twice, a pace estimate converted at
// the wrong rate, and an SPC upload fast path that reads past the ROM image or half-loads a
// malformed stream.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/rtl_services.h"
#include "hw/audio/audio_trace.h"
#include "hw/audio/audio_trace_clock.h"
#include "hw/audio/spc.h"
#include "platform/platform_env.h"
#include "rtl_fixture.h"
#include "runtime/interp_bridge.h"

namespace {

using PortBridgeTest = RtlTest;

// Checks the conversion from CPU master clocks to APU cycles. In normal timing the result is the
// frame counter times the cycles per frame, plus the scaled distance from the frame start, held
// inside the current frame.
TEST_F(PortBridgeTest, GuestCycleFollowsTheFrameTimeline) {
    g_apu_frame_start_master = 1000000;
    snes_frame_counter = 5;
    const uint64_t base = 5 * RTL_FRAME_APU_CYCLES;
    EXPECT_EQ(rtl_apu_guest_cycle(1000000), base);
    // About 20.9 master clocks make one APU cycle, so 178684 / 20.9 gives 8544. At the same rate
    // the 400000 below would be about 19,100 cycles, which is past the frame's end and is cut to
    // its last cycle.
    EXPECT_EQ(rtl_apu_guest_cycle(1000000 + 178684), base + 8544);
    EXPECT_EQ(rtl_apu_guest_cycle(1000000 + 400000), base + RTL_FRAME_APU_CYCLES - 1)
        << "clamped to the frame's last clock";
    EXPECT_EQ(rtl_apu_guest_cycle(999990), base) << "a clock behind the frame start counts as the start";

    g_extended_frame_timing = 1;
    // In extended timing this pair is the anchor: element 0 holds the master clock and element 1
    // the APU cycle that belongs to it. The frame counter, still 5, no longer enters the result.
    g_apu_frame_clock[0] = 1000000;
    g_apu_frame_clock[1] = 90000;
    EXPECT_EQ(rtl_apu_guest_cycle(999999), 90000u);
    EXPECT_EQ(rtl_apu_guest_cycle(1000000 + 3 * RTL_FRAME_MASTER_CLOCKS), 90000u + 3 * RTL_FRAME_APU_CYCLES)
        << "extended timing is not clamped";
}

// The same write call has two behaviours. With no frame timeline the value is in the port on
// return; with one it waits in the queue until the APU is run up to the CPU.
TEST_F(PortBridgeTest, WritesQueueOnTheTimelineAndLandAtOnceWithoutIt) {
    ASSERT_EQ(g_apu_frame_time_valid, 0);
    RtlApuWrite(0x2141, 0x5A);
    EXPECT_EQ(apu()->cpu_ports[1], 0x5A);
    EXPECT_EQ(apu_portQueueDepth(apu()), 0u);

    RtlRunFrame(0);  // opens the timeline
    ASSERT_EQ(rtl_apu_frame_timeline_active(), 1);
    RtlApuWrite(0x2175, 0xC3);  // mirrors every 4: port 1
    EXPECT_EQ(apu()->cpu_ports[1], 0x5A) << "not applied before the APU gets there";
    EXPECT_EQ(apu_portQueueDepth(apu()), 1u);
    // The sync works on state guarded by the APU lock and expects its caller to hold it, hence the
    // explicit lock and unlock around it.
    RtlApuLock();
    rtl_sync_apu_to_cpu_locked();
    RtlApuUnlock();
    EXPECT_EQ(apu()->cpu_ports[1], 0xC3);
}

TEST_F(PortBridgeTest, AFullQueueRunsTheApuInsteadOfDroppingAWrite) {
    RtlRunFrame(0);
    // Port 0 receives the low byte of each index, so the last value queued is 0xFF. Finding 0xFF
    // there afterwards shows that the whole queue was applied and that the newest write came last.
    for (uint32_t i = 0; i < APU_QUEUE_SIZE; i++) RtlApuWrite(0x2140, static_cast<uint8_t>(i));
    ASSERT_EQ(apu_portQueueDepth(apu()), APU_QUEUE_SIZE);
    RtlApuWrite(0x2142, 0xEE);
    EXPECT_EQ(apu()->cpu_ports[0], 0xFF) << "the queued writes were applied in order";
    // Only the write to port 2 is left: room was made first, then the new write was queued like
    // any other, so it still needs the sync below to land.
    EXPECT_EQ(apu_portQueueDepth(apu()), 1u);
    RtlApuLock();
    rtl_sync_apu_to_cpu_locked();
    RtlApuUnlock();
    EXPECT_EQ(apu()->cpu_ports[2], 0xEE);
}

// Each observer appends its own letter, so one string compare checks which ones ran, how often and
// in what order. It is shared by the callbacks and must be cleared before each measurement.
static std::string s_calls;
static int observer_a(uint16_t, uint8_t) {
    s_calls += 'a';
    return 0;
}
static int observer_b(uint16_t addr, uint8_t value) {
    s_calls += 'b';
    return addr == 0x2143 && value == 0x99;  // swallows one write
}
static int observer_c(uint16_t, uint8_t) {
    s_calls += 'c';
    return 0;
}
static int read_claims(uint16_t, uint8_t* value) {
    s_calls += 'R';
    *value = 0x77;
    return 1;
}
// Changes the value but returns 0, so the chain goes on with the changed value; read_claims
// returns 1 and ends it.
static int read_rewrites_only(uint16_t, uint8_t* value) {
    s_calls += 'r';
    *value ^= 0x01;
    return 0;
}

// Each N yields a separate function with its own address. The registry recognises an observer by
// its pointer, so one function added repeatedly would never fill the table.
template <int N>
static int numbered_observer(uint16_t, uint8_t) {
    return 0;
}

// Covers both observer lists. Write observers are all asked and any one of them can swallow the
// write; read observers form a chain that the first claim cuts short.
TEST_F(PortBridgeTest, ObserversAreOrderedUniqueAndBounded) {
    s_calls.clear();
    EXPECT_EQ(RtlAddApuPortObserver(nullptr), 0);
    EXPECT_EQ(RtlAddApuPortObserver(observer_a), 1);
    EXPECT_EQ(RtlAddApuPortObserver(observer_b), 1);
    EXPECT_EQ(RtlAddApuPortObserver(observer_a), 1) << "already present";
    EXPECT_EQ(RtlAddApuPortObserver(observer_c), 1);
    EXPECT_EQ(rtl_apu_port_observers_filter(0x2140, 0x01), 0);
    EXPECT_EQ(s_calls, "abc") << "each once, in order";

    s_calls.clear();
    RtlApuWrite(0x2143, 0x99);
    EXPECT_EQ(s_calls, "abc") << "every observer is asked even after one claims";
    EXPECT_NE(apu()->cpu_ports[3], 0x99) << "the claimed write never reaches the APU";

    RtlRemoveApuPortObserver(observer_a);
    s_calls.clear();
    rtl_apu_port_observers_filter(0x2140, 0);
    EXPECT_EQ(s_calls, "bc");

    // Observers b and c are still registered, so these six bring the list to its limit of eight
    // and the next one has to be refused.
    const RtlApuPortObserver more[] = {numbered_observer<1>, numbered_observer<2>, numbered_observer<3>,
                                       numbered_observer<4>, numbered_observer<5>, numbered_observer<6>};
    for (RtlApuPortObserver fn : more) EXPECT_EQ(RtlAddApuPortObserver(fn), 1);
    EXPECT_EQ(RtlAddApuPortObserver(numbered_observer<7>), 0) << "a ninth is refused";
    for (RtlApuPortObserver fn : more) RtlRemoveApuPortObserver(fn);
    RtlRemoveApuPortObserver(observer_b);
    RtlRemoveApuPortObserver(observer_c);
    RtlRemoveApuPortObserver(observer_c);  // absent: nothing happens

    s_calls.clear();
    ASSERT_EQ(RtlAddApuPortReadObserver(read_rewrites_only), 1);
    ASSERT_EQ(RtlAddApuPortReadObserver(read_claims), 1);
    // Adding it again succeeds without a second entry. The later read of 0x11 proves it: two
    // entries would flip the low bit twice and give back 0x10.
    ASSERT_EQ(RtlAddApuPortReadObserver(read_rewrites_only), 1);
    EXPECT_EQ(rtl_apu_port_observers_read(0x2140, 0x10), 0x77);
    EXPECT_EQ(s_calls, "rR") << "the chain stops at the first claim";
    RtlRemoveApuPortReadObserver(read_claims);
    EXPECT_EQ(rtl_apu_port_observers_read(0x2140, 0x10), 0x11);
    RtlRemoveApuPortReadObserver(read_rewrites_only);
    EXPECT_EQ(rtl_apu_port_observers_read(0x2140, 0x10), 0x10);
}

// Marks the ring as drained since the last look, so no wall-clock credit is due.
static void drain_one(Dsp* dsp) {
    // Moving both counters by the same amount leaves the fill level alone while the read counter
    // still shows a live consumer.
    dsp->out_write++;
    dsp->out_read++;
}

// CPU cycles from the pace estimate turn into owed APU cycles at a rate of 2/7, multiplied by the
// setting over 256. For example, 1792 cycles give 512, and with the setting at 512 they give 1024.
TEST_F(PortBridgeTest, PortReadEstimateBecomesOwedApuCycles) {
    struct Case {
        const char* touch;  // PELLORY_APU_TOUCH_CYCLES, null unset
        uint64_t estimate;
        double owed;
    };
    const Case cases[] = {
        {nullptr, 7 * 256, 512.0},  // 2/7 of the CPU cycles
        {"512", 7 * 256, 1024.0},   // scale 512/256
        {"-4", 7 * 256, 512.0},     // not positive: scale 1
        {nullptr, 256, 2.0 * 256 / 7},
    };
    for (const Case& c : cases) {
        // The setting is cached after its first use; without this, later cases would still run
        // with the scale of an earlier one.
        rtl_forget_cached_settings();
        if (c.touch) {
            platform_env_set("PELLORY_APU_TOUCH_CYCLES", c.touch);
        } else {
            platform_env_set("PELLORY_APU_TOUCH_CYCLES", nullptr);
        }
        // Starting with the estimate equal to the last sync point makes the difference to convert
        // exactly c.estimate.
        g_apu_pace_cycles_estimate = 1000;
        g_apu_last_sync_cycles = 1000;
        machine->timing.apu_catchup = 0.0;
        drain_one(dsp());
        g_apu_pace_cycles_estimate += c.estimate;
        // The master clock moves by an unrelated amount to show that the debt comes from the
        // estimate alone; the clock is merely noted as the time of the last sync.
        g_cpu.clock += 5000;
        EXPECT_EQ(rtl_accumulate_apu_catchup(), 0);
        EXPECT_DOUBLE_EQ(machine->timing.apu_catchup, c.owed) << (c.touch ? c.touch : "(unset)");
        EXPECT_EQ(g_apu_last_sync_cycles, g_apu_pace_cycles_estimate);
        EXPECT_EQ(g_apu_last_sync_master, g_cpu.clock);
    }

    // While this flag is set the call returns nonzero and leaves the sync point where it was, so
    // the 256 new cycles stay unconverted. The flag is global and has to be cleared before the
    // write test below.
    g_interp_apu_driving = 1;
    g_apu_pace_cycles_estimate += 256;
    const uint64_t converted = g_apu_last_sync_cycles;
    EXPECT_NE(rtl_accumulate_apu_catchup(), 0);
    EXPECT_EQ(g_apu_last_sync_cycles, converted) << "nothing converted while the interpreter drives";
    g_interp_apu_driving = 0;

    // Without a frame timeline a port write runs the owed cycles first.
    drain_one(dsp());
    machine->timing.apu_catchup = 0.0;
    // Again 1792 CPU cycles at 2/7, with the scale back at 1, so the APU clock must advance by
    // exactly 512 during the write.
    g_apu_pace_cycles_estimate = g_apu_last_sync_cycles + 7 * 256;
    platform_env_set("PELLORY_APU_TOUCH_CYCLES", nullptr);
    rtl_forget_cached_settings();
    const uint64_t before = apu()->apu_clock;
    RtlApuWrite(0x2140, 1);
    EXPECT_EQ(apu()->apu_clock - before, 512u);
}

// Regression: the machine's APU port reads never reached the audio trace, and the S-DSP frames
// of the owed-cycle catch-up were counted under no producer.
TEST_F(PortBridgeTest, AudioTraceSeesPortReadsAndTheCatchUpsFrames) {
    apu()->spc->stopped = true;  // the ports stay as set while the APU runs
    AudioTraceStats before;
    audio_trace_get_stats(&before);
    audio_trace_set_producer(AUDIO_PRODUCER_NONE);  // the catch-up tags its own frames
    // The S-DSP makes one frame every 32 APU cycles, so this debt is worth exactly ten frames.
    machine->timing.apu_catchup = 32.0 * 10;
    snes_catchupApu(machine);
    AudioTraceStats caught;
    audio_trace_get_stats(&caught);
    EXPECT_EQ(caught.produced - before.produced, 10u);
    EXPECT_EQ(caught.produced_cpu - before.produced_cpu, 10u) << "frames made for the CPU's catch-up";

    apu()->spc_ports[2] = 0x77;
    EXPECT_EQ(snes_read(machine, 0x2146), 0x77) << "port 2, mirrored every 4";
    AudioTraceStats after;
    audio_trace_get_stats(&after);
    EXPECT_EQ(after.cpu_port_reads_recorded, caught.cpu_port_reads_recorded + 1);
    uint64_t total = 0, oldest = 0;
    AudioPortEvent last = {};
    // A request for zero events only fetches the running total. The newest event is then at index
    // total - 1, which the second call copies.
    audio_trace_copy_port_events(0, 0, &last, &oldest, &total);
    ASSERT_GT(total, 0u);
    ASSERT_EQ(audio_trace_copy_port_events(total - 1, 1, &last, &oldest, nullptr), 1u);
    EXPECT_EQ(last.kind, 7) << "a CPU port read";
    EXPECT_EQ(last.port, 2);
    EXPECT_EQ(last.value, 0x77);
}

// When the ring is no longer being drained, elapsed host time adds to the owed cycles instead. The
// credit starts only after the reader has been idle for 250 ms, and it is capped.
TEST_F(PortBridgeTest, AnUndrainedRingEarnsWallClockCredit) {
    AudioTraceClock clock;
    for (int look = 0; look < 2; look++) {
        // The second look surely sees a read counter that moved: the consumer is alive now.
        dsp()->out_read += 17;
        dsp()->out_write += 17;
        rtl_accumulate_apu_catchup();
    }
    machine->timing.apu_catchup = 0.0;
    clock.advance(249);
    rtl_accumulate_apu_catchup();
    EXPECT_DOUBLE_EQ(machine->timing.apu_catchup, 0.0) << "drained less than 250 ms ago";
    // Uncapped, 260 ms at 1,024 cycles each would be 266,240 cycles; the limit of 32 ms leaves
    // 32,768.
    clock.advance(260);
    rtl_accumulate_apu_catchup();
    EXPECT_DOUBLE_EQ(machine->timing.apu_catchup, 32.0 * 1024)
        << "at most 32 ms of credit at 1,024 cycles each";
}

// The last sync clock serves as the probe: it changes only when a sync took place. A distance of
// 1023 clocks is still too short, and one clock more is enough.
TEST_F(PortBridgeTest, PaceCheckSyncsAtMostOncePer1024Clocks) {
    g_cpu.clock = 50000;
    g_apu_last_sync_master = 0;
    snes_frame_counter = 0;
    rtl_apu_pace_check();
    EXPECT_EQ(g_apu_last_sync_master, 0u) << "nothing before the first frame finished";
    snes_frame_counter = 1;
    rtl_apu_pace_check();
    EXPECT_EQ(g_apu_last_sync_master, 50000u);
    g_cpu.clock += 1023;
    rtl_apu_pace_check();
    EXPECT_EQ(g_apu_last_sync_master, 50000u);
    g_cpu.clock += 1;
    rtl_apu_pace_check();
    EXPECT_EQ(g_apu_last_sync_master, 51024u);
}

TEST_F(PortBridgeTest, PacingSnapshotRoundTrips) {
    EXPECT_DOUBLE_EQ(RtlLastFramePeriods(), 1.0);
    rtl_apu_restore_pacing(4242, 7);
    uint64_t master = 0;
    uint8_t flag = 0;
    rtl_apu_snapshot_pacing(&master, &flag);
    EXPECT_EQ(master, 4242u);
    EXPECT_EQ(flag, 1) << "stored as 0 or 1";
    // Both output pointers are optional, so a null pair must be accepted.
    rtl_apu_snapshot_pacing(nullptr, nullptr);
}

// ---- SPC upload --------------------------------------------------------------------------------------

class SpcUploadTest : public RtlTest {
   protected:
    // Places `stream` at the LoROM address and points the direct page at it.
    void place(uint32_t addr24, const std::vector<uint8_t>& stream) {
        // Each LoROM bank shows 32 KiB of the image in its upper half, so bank and low 15 bits
        // form the offset: 0x02F000 gives 2 * 0x8000 + 0x7000 = 0x17000.
        const uint32_t offset = (addr24 >> 16) * 0x8000 + (addr24 & 0x7FFF);
        ASSERT_LE(offset + stream.size(), machine->cart->romSize);
        std::memcpy(machine->cart->rom + offset, stream.data(), stream.size());
        point_at(addr24);
    }
    // The upload reads a 24-bit little-endian pointer at the start of the direct page. For
    // 0x02F000 the bytes at 0x10 to 0x12 are 00, F0, 02.
    void point_at(uint32_t addr24) {
        g_cpu.dp = 0x0010;
        g_ram[0x10] = static_cast<uint8_t>(addr24);
        g_ram[0x11] = static_cast<uint8_t>(addr24 >> 8);
        g_ram[0x12] = static_cast<uint8_t>(addr24 >> 16);
    }
    // Appends one block: length and destination as little-endian words, then the data. Bytes {1,
    // 2, 3} for 0x0200 become 03 00 00 02 01 02 03. With no data it is the end block.
    static void block(std::vector<uint8_t>* s, uint16_t dst, const std::vector<uint8_t>& bytes) {
        s->push_back(static_cast<uint8_t>(bytes.size()));
        s->push_back(static_cast<uint8_t>(bytes.size() >> 8));
        s->push_back(static_cast<uint8_t>(dst));
        s->push_back(static_cast<uint8_t>(dst >> 8));
        s->insert(s->end(), bytes.begin(), bytes.end());
    }
};

TEST_F(SpcUploadTest, EmptyStreamHandsABootingApuStraightToTheEntry) {
    ASSERT_TRUE(apu()->boot_rom_mapped);
    // Registers and ports start with nonzero values so that clearing them is visible. The stack
    // pointer starts at 0, the case in which the upload supplies 0xEF.
    apu()->spc->a = 0x12;
    apu()->spc->x = 0x34;
    apu()->spc->y = 0x56;
    apu()->spc->sp = 0;
    apu()->cpu_ports[2] = 0x44;
    apu()->spc_ports[1] = 0xBB;
    std::vector<uint8_t> s;
    block(&s, 0x0400, {});  // length 0: the end block, its destination the entry
    place(0x018000, s);
    EXPECT_EQ(RtlUploadSpcImageFromDp(&g_cpu), 1);
    EXPECT_EQ(apu()->spc->pc, 0x0400);
    EXPECT_EQ(apu()->spc->a, 0);
    EXPECT_EQ(apu()->spc->x, 0);
    EXPECT_EQ(apu()->spc->y, 0);
    EXPECT_EQ(apu()->spc->sp, 0xEF);
    EXPECT_FALSE(apu()->boot_rom_mapped);
    EXPECT_EQ(apu()->cpu_ports[2], 0);
    EXPECT_EQ(apu()->spc_ports[1], 0);
}

TEST_F(SpcUploadTest, BlocksLandWithWrapAndTheCallerSeesTheGamesRegisters) {
    std::vector<uint8_t> s;
    block(&s, 0x0200, {1, 2, 3});
    block(&s, 0xFFFE, {4, 5, 6});  // wraps to $0000
    block(&s, 0x0500, {});
    place(0x02F000, s);
    apu()->spc->sp = 0x80;
    // The CPU must come back as if it had just loaded an 8-bit zero: the low byte of A is cleared
    // and its high byte 0x12 kept, Z is set and N cleared. The packed `p` has to agree with the
    // separate flags, so 0x80 turns into 0x02.
    g_cpu.a = 0x1234;
    g_cpu.x = 9;
    g_cpu.y = 9;
    g_cpu.z = 0;
    g_cpu.n = 1;
    g_cpu.p = 0x80;
    EXPECT_EQ(RtlHandleSpcUpload(&g_cpu), 1);
    EXPECT_EQ(apu()->ram[0x0200], 1);
    EXPECT_EQ(apu()->ram[0x0202], 3);
    EXPECT_EQ(apu()->ram[0xFFFE], 4);
    EXPECT_EQ(apu()->ram[0xFFFF], 5);
    EXPECT_EQ(apu()->ram[0x0000], 6);
    EXPECT_EQ(apu()->spc->pc, 0x0500);
    EXPECT_EQ(apu()->spc->sp, 0x80) << "a set stack pointer is kept";
    EXPECT_EQ(g_cpu.a, 0x1200);
    EXPECT_EQ(g_cpu.x, 0);
    EXPECT_EQ(g_cpu.y, 0);
    EXPECT_EQ(g_cpu.z, 1);
    EXPECT_EQ(g_cpu.n, 0);
    EXPECT_EQ(g_cpu.p, 0x02);
}

// With the boot ROM unmapped a program is already running. The data is still copied, but the end
// block's address 0x3000 is not taken as an entry, so the program counter stays put.
TEST_F(SpcUploadTest, ARunningProgramWithoutWaitGetsItsPortsCleared) {
    apu()->boot_rom_mapped = false;
    const uint16_t pc = apu()->spc->pc;
    apu()->cpu_ports[0] = 0xCC;
    apu()->spc_ports[3] = 0x10;
    std::vector<uint8_t> s;
    block(&s, 0x3000, {0xAB});
    block(&s, 0x3000, {});
    place(0x00C000, s);
    EXPECT_EQ(RtlUploadSpcImageFromDp(&g_cpu), 1);
    EXPECT_EQ(apu()->ram[0x3000], 0xAB);
    EXPECT_EQ(apu()->spc->pc, pc);
    EXPECT_EQ(apu()->cpu_ports[0], 0);
    EXPECT_EQ(apu()->spc_ports[3], 0);
}

// Regression: the fast path followed block lengths through a host pointer without a bound, so
// a corrupt stream read past the ROM copy; it also copied blocks before noticing the fault.
TEST_F(SpcUploadTest, MalformedStreamsAreRefusedBeforeTheApuIsTouched) {
    struct Case {
        const char* name;
        uint32_t addr;
        std::vector<uint8_t> stream;
        const char* message;
    };
    std::vector<uint8_t> past_end;
    block(&past_end, 0x0200, std::vector<uint8_t>(0x10, 0xEE));
    // Header and data take 20 bytes; keeping 12 leaves the header and 8 of the 16 data bytes,
    // placed so that the last of them is the final ROM byte.
    past_end.resize(12);                       // the ROM ends inside the block
    std::vector<uint8_t> header_cut = {0x00};  // the last ROM byte: no room for a header
    std::vector<uint8_t> too_many;
    // This stream is well formed and properly ended; only its count is wrong, one above the limit
    // of 512 data blocks.
    for (int i = 0; i < 513; i++) block(&too_many, static_cast<uint16_t>(0x1000 + i), {0xEE});
    block(&too_many, 0x1000, {});
    const Case cases[] = {
        {"block past the ROM end", 0x07FFF4, past_end, "[apu] bad SPC upload stream at 07:FFF4\n"},
        {"header past the ROM end", 0x07FFFF, header_cut, "[apu] bad SPC upload stream at 07:FFFF\n"},
        {"513 data blocks", 0x038000, too_many, "[apu] bad SPC upload stream at 03:8000\n"},
    };
    for (const Case& c : cases) {
        place(c.addr, c.stream);
        // Comparing all 64 KiB shows that the stream is checked in full before the first byte is
        // copied. It also lets the cases share one machine, since a refusal leaves nothing behind
        // for the next.
        const std::vector<uint8_t> ram_before(apu()->ram, apu()->ram + 65536);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(RtlUploadSpcImageFromDpLive(&g_cpu), 0) << c.name;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message) << c.name;
        EXPECT_TRUE(apu()->boot_rom_mapped) << c.name;
        EXPECT_EQ(std::memcmp(ram_before.data(), apu()->ram, 65536), 0) << c.name;
    }

    point_at(0x7E2000);  // work RAM is no ROM stream
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RtlUploadSpcImageFromDp(&g_cpu), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[apu] bad SPC upload stream at 7E:2000\n");
}

TEST_F(SpcUploadTest, AStreamMayEndOnTheLastRomByteAndHold512Blocks) {
    std::vector<uint8_t> last;
    block(&last, 0x0600, {});
    // The four header bytes fill offsets 0x3FFFC to 0x3FFFF, so the stream ends exactly at the
    // image's end and must still be accepted.
    place(0x07FFFC, last);
    EXPECT_EQ(RtlUploadSpcImageFromDp(&g_cpu), 1);
    EXPECT_EQ(apu()->spc->pc, 0x0600);

    std::vector<uint8_t> full;
    // The end block does not count towards the 512. Each block writes one byte to its own address,
    // so the check on the last address, 0x11FF, shows that block 511 was copied too.
    for (int i = 0; i < 512; i++) block(&full, static_cast<uint16_t>(0x1000 + i), {static_cast<uint8_t>(i)});
    block(&full, 0x1000, {});
    place(0x038000, full);
    apu()->boot_rom_mapped = false;
    EXPECT_EQ(RtlUploadSpcImageFromDp(&g_cpu), 1);
    EXPECT_EQ(apu()->ram[0x1000 + 511], 511 & 0xFF);
}

}  // namespace
