// Guards against CPU port writes reaching the SPC700 at the wrong cycle, lost or reordered
// queue entries, wrong timer and register behaviour on the SPC700's bus, a boot program that
// breaks the upload protocol, and snapshot images that restore a different machine.
#include "hw/audio/apu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/snapshot_stream.h"
#include "hw/audio/dsp.h"
#include "hw/audio/spc.h"

namespace {

struct ApuFixture : ::testing::Test {
    Apu* apu = nullptr;
    void SetUp() override {
        apu = apu_init();
        ASSERT_NE(apu, nullptr);
        apu_reset(apu);
    }
    void TearDown() override { apu_free(apu); }
    void run(int n) {
        for (int i = 0; i < n; i++) apu_cycle(apu);
    }
};

// The CPU side of the upload protocol, speaking only through the port-write queue and the
// SPC700's output ports, with a guest clock that advances while it polls.
struct CpuSide {
    Apu* apu;
    uint64_t guest = 0;
    void write(uint8_t port, uint8_t value) {
        ASSERT_TRUE(apu_schedulePortWrite(apu, port, value, guest));
        guest += 6;
    }
    bool wait_port(uint8_t port, uint8_t value) {
        for (int i = 0; i < 20000; i++) {
            if (apu->spc_ports[port] == value) return true;
            guest += 12;
            if (!apu->base_valid) {
                // Before the first queued write there is no time base: run the cycles owed.
                for (int c = 0; c < 12; c++) apu_cycle(apu);
            } else if (!apu_runToGuestCycle(apu, guest, 1 << 20)) {
                return false;
            }
        }
        return false;
    }
    // One block; returns the next command byte. `first` starts the transfer with $CC.
    bool block(uint16_t dest, const std::vector<uint8_t>& data, uint8_t* command, bool first) {
        write(2, (uint8_t)dest);
        write(3, (uint8_t)(dest >> 8));
        write(1, 1);
        uint8_t kick = first ? 0xCC : *command;
        write(0, kick);
        if (!wait_port(0, kick)) return false;
        for (size_t i = 0; i < data.size(); i++) {
            write(1, data[i]);
            write(0, (uint8_t)i);
            if (!wait_port(0, (uint8_t)i)) return false;
        }
        uint8_t next = (uint8_t)(data.size() - 1 + 2);
        if (next == 0) next = 1;
        *command = next;
        return true;
    }
    bool finish(uint16_t entry, uint8_t command) {
        write(2, (uint8_t)entry);
        write(3, (uint8_t)(entry >> 8));
        write(1, 0);
        write(0, command);
        return wait_port(0, command);
    }
};

TEST_F(ApuFixture, BootProgramClearsLowPageAndSignalsReady) {
    memset(apu->ram + 1, 0x55, 0xEF);
    apu->ram[0xF0 + 0x20] = 0x77;  // outside the cleared range
    ASSERT_TRUE(apu_waitForTransferReady(apu, 0, 0, 10000));
    EXPECT_EQ(apu->spc->sp, 0xEF);
    for (int a = 1; a <= 0xEF; a++) ASSERT_EQ(apu->ram[a], 0) << a;
    EXPECT_EQ(apu->ram[0x110], 0x77);
    EXPECT_EQ(apu_cpuRead(apu, 0xFFFE), 0xC0);
    EXPECT_EQ(apu_cpuRead(apu, 0xFFFF), 0xFF);
}

TEST_F(ApuFixture, UploadThroughPortsRunsTheProgramWithClearedRegisters) {
    // Program at $0400: MOV $F6,#$5A ; BRA $ (leaves A, X and Y as the loader left them).
    std::vector<uint8_t> program = {0x8F, 0x5A, 0xF6, 0x2F, 0xFE};
    // 300 bytes, so the running index wraps past 255 and the destination crosses a page.
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * 7 + 3);

    CpuSide cpu{apu};
    ASSERT_TRUE(cpu.wait_port(0, 0xAA));
    ASSERT_EQ(apu->spc_ports[1], 0xBB);
    uint8_t command = 0;
    ASSERT_TRUE(cpu.block(0x0400, program, &command, true));
    ASSERT_TRUE(cpu.block(0x20F0, data, &command, false));
    ASSERT_TRUE(cpu.finish(0x0400, command));
    ASSERT_TRUE(cpu.wait_port(2, 0x5A));

    EXPECT_EQ(0, memcmp(apu->ram + 0x0400, program.data(), program.size()));
    EXPECT_EQ(0, memcmp(apu->ram + 0x20F0, data.data(), data.size()));
    EXPECT_EQ(apu->ram[0x20F0 + 300], 0);
    EXPECT_EQ(apu->spc->a, 0);
    EXPECT_EQ(apu->spc->x, 0);
    EXPECT_EQ(apu->spc->y, 0);
    EXPECT_EQ(apu->spc->sp, 0xEF);
    EXPECT_EQ(apu->spc->pc, 0x0403);
}

// A CPU that answers each echo at once finds the boot program ready for the next byte 25
// cycles after the previous echo, the console loader's pace; a slower loop makes every upload
// that a game runs through it longer than on the console (a 59 KB upload by 230 ms).
TEST_F(ApuFixture, BootProgramTakesTwentyFiveCyclesPerUploadedByte) {
    ASSERT_TRUE(apu_waitForTransferReady(apu, 0, 0, 100000));
    apu_writePortNow(apu, 2, 0x00);
    apu_writePortNow(apu, 3, 0x30);
    apu_writePortNow(apu, 1, 1);
    apu_writePortNow(apu, 0, 0xCC);
    for (int i = 0; i < 100000 && apu->spc_ports[0] != 0xCC; i++) apu_cycle(apu);
    ASSERT_EQ(apu->spc_ports[0], 0xCC);

    std::vector<uint64_t> echoed;
    for (int index = 0; index < 40; index++) {
        apu_writePortNow(apu, 1, static_cast<uint8_t>(0xA0 + index));
        apu_writePortNow(apu, 0, static_cast<uint8_t>(index));
        int guard = 0;
        while (apu->spc_ports[0] != index && guard++ < 1000) apu_cycle(apu);
        ASSERT_EQ(apu->spc_ports[0], index);
        echoed.push_back(apu->apu_clock);
    }
    for (size_t i = 2; i < echoed.size(); i++) EXPECT_EQ(echoed[i] - echoed[i - 1], 25u) << "byte " << i;
    for (int index = 0; index < 39; index++) EXPECT_EQ(apu->ram[0x3000 + index], 0xA0 + index);
}

TEST_F(ApuFixture, HleTransferJumpsThroughTheBootProgram) {
    EXPECT_FALSE(apu_waitForTransferReady(apu, 1, 0x33, 5));  // bound runs out first
    EXPECT_EQ(apu->cpu_ports[1], 0x33);
    ASSERT_TRUE(apu_waitForTransferReady(apu, 1, 0x33, 100000));
    const uint8_t program[] = {0xE8, 0x42, 0xC4, 0xF7, 0x2F, 0xFE};  // MOV A,#$42 ; MOV $F7,A ; BRA $
    memcpy(apu->ram + 0x0600, program, sizeof(program));
    ASSERT_TRUE(apu_finishHleTransfer(apu, 0x0600, 100000));
    for (uint8_t p : apu->cpu_ports) EXPECT_EQ(p, 0);
    run(200);
    EXPECT_EQ(apu->spc_ports[3], 0x42);
}

TEST_F(ApuFixture, ResetTimingFirstSampleThenInstructionInEighthCycle) {
    uint16_t pc0 = apu->spc->pc;
    EXPECT_EQ(pc0, 0xFFC0);
    apu_cycle(apu);
    EXPECT_EQ(dsp_output_ring_write(apu->dsp), 1u);
    run(6);
    EXPECT_EQ(apu->spc->pc, pc0);  // seven cycles: nothing ran yet
    apu_cycle(apu);
    EXPECT_EQ(apu->spc->pc, pc0 + 2);  // MOV X,#imm
    run(32 * 10 - 8);
    EXPECT_EQ(dsp_output_ring_write(apu->dsp), 10u);
}

TEST_F(ApuFixture, WritesAreAppliedAtTheirTargetCycle) {
    apu->spc->stopped = true;
    run(100);
    ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 0x11, 5000));  // base: guest 5000 = clock 100
    ASSERT_TRUE(apu_schedulePortWrite(apu, 1, 0x22, 5040));  // due at clock 140
    ASSERT_TRUE(apu_schedulePortWrite(apu, 6, 0x33, 5040));  // port masked to 2, same cycle
    apu_cycle(apu);
    EXPECT_EQ(apu->cpu_ports[0], 0x11);
    while (apu->apu_clock < 140) {
        apu_cycle(apu);
        ASSERT_EQ(apu->cpu_ports[1], 0) << apu->apu_clock;
    }
    apu_cycle(apu);
    EXPECT_EQ(apu->cpu_ports[1], 0x22);
    EXPECT_EQ(apu->cpu_ports[2], 0x33);
    EXPECT_EQ(apu_portQueueDepth(apu), 0u);
}

TEST_F(ApuFixture, TimeBaseRules) {
    apu->spc->stopped = true;
    run(1000);
    // New base at clock 1000; +50 guest = +50 APU cycles.
    ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 1, 20000));
    ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 2, 20050));
    // Same guest cycle: same target.
    ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 3, 20050));
    // Backwards: a new base at the current clock, but never before the previous target.
    ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 4, 100));
    const uint64_t want[] = {1000, 1050, 1050, 1050};
    for (int i = 0; i < 4; i++) EXPECT_EQ(apu->port_queue[i].target_cycle, want[i]) << i;
    EXPECT_EQ(apu->base_guest, 100u);
    EXPECT_EQ(apu->base_apu, 1000u);

    // Two writes in the same cycle: the SPC700 sees only the later value.
    ASSERT_TRUE(apu_runToGuestCycle(apu, 100, 1 << 20));
    EXPECT_EQ(apu->cpu_ports[0], 4);
    EXPECT_EQ(apu->apu_clock, 1051u);

    // A guest cycle that maps behind the APU is due at once.
    run(500);
    ASSERT_TRUE(apu_schedulePortWrite(apu, 1, 9, 150));  // would be clock 1050
    EXPECT_EQ(apu->port_queue[4].target_cycle, 1551u);
    EXPECT_EQ(apu->base_apu, 1551u);
}

TEST_F(ApuFixture, RunToGuestCycleBounds) {
    apu->spc->stopped = true;
    // No base: nothing runs.
    EXPECT_TRUE(apu_runToGuestCycle(apu, 1000, 1 << 20));
    EXPECT_EQ(apu->apu_clock, 0u);
    ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 1, 500));
    // Before the base: nothing runs.
    EXPECT_TRUE(apu_runToGuestCycle(apu, 499, 1 << 20));
    EXPECT_EQ(apu->apu_clock, 0u);
    // Bound 0 with work left fails, then succeeds once the work is done.
    EXPECT_FALSE(apu_runToGuestCycle(apu, 600, 0));
    EXPECT_FALSE(apu_runToGuestCycle(apu, 600, 50));
    EXPECT_EQ(apu->apu_clock, 50u);
    EXPECT_TRUE(apu_runToGuestCycle(apu, 600, 1 << 20));
    EXPECT_EQ(apu->apu_clock, 100u);
    EXPECT_TRUE(apu_runToGuestCycle(apu, 600, 0));
    // The runner does not stop while a write due by the target is still pending.
    ASSERT_TRUE(apu_schedulePortWrite(apu, 2, 7, 700));
    EXPECT_TRUE(apu_runToGuestCycle(apu, 700, 1 << 20));
    EXPECT_EQ(apu->cpu_ports[2], 7);
    EXPECT_EQ(apu->apu_clock, 201u);
}

TEST_F(ApuFixture, FullQueueRefusesAndRecovers) {
    apu->spc->stopped = true;
    for (uint32_t i = 0; i < APU_QUEUE_SIZE; i++)
        ASSERT_TRUE(apu_schedulePortWrite(apu, i & 3, (uint8_t)i, 10 + i)) << i;
    EXPECT_EQ(apu_portQueueDepth(apu), 1024u);
    ApuPortWrite before = apu->port_queue[0];
    EXPECT_FALSE(apu_schedulePortWrite(apu, 0, 0xEE, 5000));
    EXPECT_EQ(apu_portQueueDepth(apu), 1024u);
    EXPECT_EQ(apu->port_queue[0].target_cycle, before.target_cycle);
    EXPECT_EQ(apu->port_queue[0].value, before.value);
    apu_cycle(apu);  // applies the entry due at clock 0
    EXPECT_EQ(apu_portQueueDepth(apu), 1023u);
    EXPECT_TRUE(apu_schedulePortWrite(apu, 0, 0xEE, 5000));
    EXPECT_FALSE(apu_runUntilPortQueueEmpty(apu, 10));
    EXPECT_TRUE(apu_runUntilPortQueueEmpty(apu, 1 << 20));
    EXPECT_EQ(apu->cpu_ports[0], 0xEE);
    apu_clearPortQueue(apu);
    EXPECT_FALSE(apu->base_valid);
    EXPECT_EQ(apu_portQueueDepth(apu), 0u);
    EXPECT_GT(apu->apu_clock, 0u);
}

TEST_F(ApuFixture, TimersTickAtTheirRates) {
    apu->spc->stopped = true;
    apu_cpuWrite(apu, 0xFA, 0);  // timer 0: 256 periods of 128 cycles
    apu_cpuWrite(apu, 0xFC, 1);  // timer 2: every 16 cycles
    apu_cpuWrite(apu, 0xF1, 0x85);
    run(16 * 10);
    EXPECT_EQ(apu_cpuRead(apu, 0xFF), 10);
    EXPECT_EQ(apu_cpuRead(apu, 0xFF), 0);  // reading clears
    // The counter is four bits.
    run(16 * 20);
    EXPECT_EQ(apu_cpuRead(apu, 0xFF), 20 % 16);
    uint64_t t0 = g_apu_timer0_total_ticks;
    // Timer 0's divider steps in cycles 1, 129, ...; the 256th step (cycle 32,641) wraps to 0.
    run(255 * 128 - 16 * 30);
    EXPECT_EQ(apu_cpuRead(apu, 0xFD), 0);
    // Rewriting CONTROL with the bit already set does not restart the divider.
    apu_cpuWrite(apu, 0xF1, 0x85);
    run(1);
    EXPECT_EQ(apu_cpuRead(apu, 0xFD), 1);
    EXPECT_EQ(g_apu_timer0_total_ticks, t0 + 1);
    // Disabling and re-enabling does restart it.
    apu_cpuWrite(apu, 0xF1, 0x80);
    apu_cpuWrite(apu, 0xF1, 0x84);
    run(16 * 3);
    EXPECT_EQ(apu_cpuRead(apu, 0xFF), 3);
}

TEST_F(ApuFixture, BusRegistersAndBootRomOverlay) {
    apu->spc->stopped = true;
    apu_cpuWrite(apu, 0xFFC0, 0x99);  // lands in RAM under the ROM
    EXPECT_EQ(apu_cpuRead(apu, 0xFFC0), 0xCD);
    apu_cpuWrite(apu, 0xF1, 0x00);
    EXPECT_EQ(apu_cpuRead(apu, 0xFFC0), 0x99);
    // Registers that read as 0, with their RAM copies still written.
    for (uint16_t a : {0xF0, 0xF1, 0xFA, 0xFB, 0xFC}) {
        apu_cpuWrite(apu, a, 0x5A);
        EXPECT_EQ(apu_cpuRead(apu, a), 0) << a;
        EXPECT_EQ(apu->ram[a], 0x5A) << a;
    }
    // Port clearing through CONTROL bits 4 and 5.
    for (int p = 0; p < 4; p++) apu_writePortNow(apu, (uint8_t)p, (uint8_t)(0x10 + p));
    apu_cpuWrite(apu, 0xF1, 0x10);
    EXPECT_EQ(apu_cpuRead(apu, 0xF4), 0);
    EXPECT_EQ(apu_cpuRead(apu, 0xF5), 0);
    EXPECT_EQ(apu_cpuRead(apu, 0xF6), 0x12);
    apu_cpuWrite(apu, 0xF1, 0x20);
    EXPECT_EQ(apu_cpuRead(apu, 0xF7), 0);
    // SPC-side port writes go to the CPU's side only.
    apu_cpuWrite(apu, 0xF5, 0x66);
    EXPECT_EQ(apu->spc_ports[1], 0x66);
    EXPECT_EQ(apu_cpuRead(apu, 0xF5), 0);
    // S-DSP window: addresses of $80 and up do not reach the registers.
    apu_cpuWrite(apu, 0xF2, 0x0C);
    apu_cpuWrite(apu, 0xF3, 0x7F);
    EXPECT_EQ(apu_cpuRead(apu, 0xF3), 0x7F);
    apu_cpuWrite(apu, 0xF2, 0x8C);
    EXPECT_EQ(apu_cpuRead(apu, 0xF3), 0x7F);  // reads mirror $00-$7F
    apu_cpuWrite(apu, 0xF3, 0x01);
    EXPECT_EQ(dsp_read(apu->dsp, 0x0C), 0x7F);
    EXPECT_EQ(apu->ram[0xF3], 0x01);
    apu_cpuWrite(apu, 0xF8, 0xAB);
    EXPECT_EQ(apu_cpuRead(apu, 0xF8), 0xAB);
}

TEST_F(ApuFixture, SpcReadsTimerCounterBeforeStoringToIt) {
    // MOV $FD,A reads the counter (clearing it); MOV dd,ds to $FD does not read it.
    apu_cpuWrite(apu, 0xFA, 0);  // no tick for 256 periods
    apu_cpuWrite(apu, 0xF1, 0x81);
    apu->timers[0].counter = 5;
    const uint8_t program[] = {0xC4, 0xFD, 0xFA, 0x10, 0xFD, 0x2F, 0xFE};
    memcpy(apu->ram + 0x300, program, sizeof(program));
    apu->spc->pc = 0x300;
    apu->spc_wait = 0;
    apu_cycle(apu);  // MOV $FD,A
    EXPECT_EQ(apu->timers[0].counter, 0);
    apu->timers[0].counter = 6;
    run(3);
    apu_cycle(apu);  // MOV $FD,$10
    EXPECT_EQ(apu->timers[0].counter, 6);
}

TEST_F(ApuFixture, SnapshotBlockSizeAndRoundTrip) {
    SnapshotMemoryStream count;
    snapshot_memory_stream_init_save(&count, nullptr, 0);
    apu_saveload(apu, &count.hdr);
    EXPECT_EQ(count.cursor, (uint64_t)APU_BLOCK_SIZE + DSP_BLOCK_SIZE + SPC_BLOCK_SIZE);

    run(5000);
    apu_cpuWrite(apu, 0xFB, 0x21);
    apu->ram[0x1234] = 0x56;
    apu->aux_regs[1] = 0x9A;
    std::vector<uint8_t> image(count.cursor);
    SnapshotMemoryStream save;
    snapshot_memory_stream_init_save(&save, image.data(), image.size());
    apu_saveload(apu, &save.hdr);
    ASSERT_FALSE(snapshot_stream_failed(&save.hdr));
    // Fixed offsets of the APU block.
    EXPECT_EQ(image[0x1234], 0x56);
    EXPECT_EQ(image[65536], 1);  // boot ROM still mapped
    EXPECT_EQ(image[65549], 0x9A);
    EXPECT_EQ(image[65554 + 5 + 2], 0x21);  // timer 1 target
    uint16_t pc = apu->spc->pc;
    EXPECT_EQ(image[APU_BLOCK_SIZE + DSP_BLOCK_SIZE + 4], (uint8_t)pc);

    apu_reset(apu);
    SnapshotMemoryStream load;
    snapshot_memory_stream_init_load(&load, image.data(), image.size());
    apu_saveload(apu, &load.hdr);
    ASSERT_FALSE(snapshot_stream_failed(&load.hdr));
    EXPECT_EQ(apu->spc->pc, pc);
    EXPECT_EQ(apu->ram[0x1234], 0x56);
    EXPECT_EQ(apu->timers[1].target, 0x21);
    EXPECT_EQ(apu->aux_regs[1], 0x9A);

    // Verify mode: saving again gives the same image.
    SnapshotMemoryStream verify;
    snapshot_memory_stream_init_verify(&verify, image.data(), image.size());
    apu_saveload(apu, &verify.hdr);
    EXPECT_FALSE(snapshot_stream_failed(&verify.hdr));

    // A truncated image fails.
    SnapshotMemoryStream shortload;
    snapshot_memory_stream_init_load(&shortload, image.data(), 1000);
    apu_saveload(apu, &shortload.hdr);
    EXPECT_TRUE(snapshot_stream_failed(&shortload.hdr));
}

TEST_F(ApuFixture, PendingWritesSurviveSnapshotLoad) {
    apu->spc->stopped = true;
    ASSERT_TRUE(apu_schedulePortWrite(apu, 3, 0x44, 1000));
    ASSERT_TRUE(apu_schedulePortWrite(apu, 3, 0x45, 1300));
    std::vector<uint8_t> image(APU_BLOCK_SIZE + DSP_BLOCK_SIZE + SPC_BLOCK_SIZE);
    SnapshotMemoryStream save;
    snapshot_memory_stream_init_save(&save, image.data(), image.size());
    apu_saveload(apu, &save.hdr);
    run(10);
    SnapshotMemoryStream load;
    snapshot_memory_stream_init_load(&load, image.data(), image.size());
    apu_saveload(apu, &load.hdr);
    EXPECT_EQ(apu_portQueueDepth(apu), 1u);
    EXPECT_EQ(apu->port_queue[1].target_cycle, 300u);
    EXPECT_EQ(apu->apu_clock, 10u);
}

TEST_F(ApuFixture, PortSchedImageLayoutAndUntrustedRestore) {
    apu->spc->stopped = true;
    run(77);
    ASSERT_TRUE(apu_schedulePortWrite(apu, 2, 0xB7, 0x123456789ULL));
    ApuPortSched blob;
    memset(&blob, 0xCD, sizeof(blob));
    apu_port_sched_save(apu, &blob);
    const uint8_t* b = blob.bytes;
    EXPECT_EQ(b[0], 77);  // target cycle, little-endian
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(b[8], 2);
    EXPECT_EQ(b[9], 0xB7);
    for (int i = 10; i < 16; i++) EXPECT_EQ(b[i], 0);
    EXPECT_EQ(b[16388], 1);   // queue_write
    EXPECT_EQ(b[16392], 77);  // apu_clock
    EXPECT_EQ(b[16400], 0x89);
    EXPECT_EQ(b[16404], 0x01);  // base_guest high bits
    EXPECT_EQ(b[16432], 1);
    EXPECT_EQ(b[16433], 0xCD);  // reserved tail untouched

    Apu* fresh = apu_init();
    apu_reset(fresh);
    apu_port_sched_restore(fresh, &blob);
    EXPECT_EQ(apu_portQueueDepth(fresh), 1u);
    EXPECT_EQ(fresh->apu_clock, 77u);
    EXPECT_EQ(fresh->base_guest, 0x123456789ULL);
    EXPECT_TRUE(fresh->base_valid);

    // A blob claiming more pending entries than the ring holds, with a bad port number.
    blob.bytes[16384] = 0;
    blob.bytes[16388] = 0;
    blob.bytes[16389] = 0x80;  // queue_write = 0x8000
    blob.bytes[8] = 0xFE;
    apu_port_sched_restore(fresh, &blob);
    EXPECT_EQ(apu_portQueueDepth(fresh), APU_QUEUE_SIZE);
    EXPECT_LT(fresh->port_queue[0].port, 4);
    fresh->spc->stopped = true;
    EXPECT_TRUE(apu_runUntilPortQueueEmpty(fresh, 1 << 20));

    apu_port_sched_save(nullptr, &blob);
    apu_port_sched_restore(fresh, nullptr);
    apu_free(fresh);
}

}  // namespace
