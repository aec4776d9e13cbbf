// Guards the frame drivers against interrupt frames the handler's RTI cannot return through,
// flags and banks left as the interrupted code had them, boot pokes lost or applied twice, frames
// that do not end at vertical blank, IRQs run at the wrong line of the drawing, deferred scroll
// writes applied on the wrong line, and a reset that leaves the interpreted guest where it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bridge_fixture.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/common_rtl.h"
#include "runtime/dma.h"
#include "runtime/generic_frame_driver.h"

namespace {

class DriverTest : public BridgeTest {
   protected:
    void SetUp() override {
        BridgeTest::SetUp();
        snes_frame_driver_reset_cpu(&g_cpu);
        snes_generic_frame_driver_reset();
        snes_generic_frame_driver_set_boot_policy(nullptr);
        snes_beam_frame_driver_reset();
    }
    void TearDown() override {
        RtlRegisterGame(nullptr);
        rtl_reset_host_pacing();
        g_watchdog_enabled = 0;
        snes_generic_frame_driver_reset();
        snes_generic_frame_driver_set_boot_policy(nullptr);
        snes_beam_frame_driver_reset();
        snes_set_raster_irq_beam_enabled(true);
        BridgeTest::TearDown();
    }
    void vector(uint16_t at, uint16_t target) {
        code(at, {static_cast<uint8_t>(target), static_cast<uint8_t>(target >> 8)});
    }
    // Output rows of a drawn picture.
    std::vector<uint32_t> bind_picture() {
        std::vector<uint32_t> px(256 * 224, 0x12345678);
        PpuBeginDrawing(g_ppu, px.data(), 256 * 4, 1);
        return px;
    }
};

TEST_F(DriverTest, InterruptEntryPushesTheFrameTheHandlersRtiTakes) {
    // Each handler: PHP; PLA; STA $61 (its own P); LDA #marker; STA $60; RTI.
    struct Case {
        const char* what;
        bool emulation, nmi;
        uint16_t vector_at, handler;
        uint8_t marker;
    } cases[] = {
        {"native NMI", false, true, 0xFFEA, 0x9000, 0x11},
        {"native IRQ", false, false, 0xFFEE, 0x9100, 0x22},
        {"emulation NMI", true, true, 0xFFFA, 0x9200, 0x33},
        {"emulation IRQ", true, false, 0xFFFE, 0x9300, 0x44},
    };
    for (const Case& k : cases) {
        vector(k.vector_at, k.handler);
        code(k.handler, {0x08, 0x68, 0x85, 0x61, 0xA9, k.marker, 0x85, 0x60, 0x40});
    }
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        g_ram[0x60] = g_ram[0x61] = 0;
        g_cpu.e = k.emulation;
        g_cpu.mf = 1;
        g_cpu.xf = k.emulation ? 1 : 0;
        g_cpu.c = 1;
        g_cpu.v = 1;
        g_cpu.d = 1;
        g_cpu.i = 0;
        g_cpu.pb = 0x01;
        const uint16_t s = k.emulation ? 0x0101 : 0x1F00;
        g_cpu.sp = s;
        uint32_t resume = k.emulation ? 0x00A123 : 0x018123;
        snes_frame_driver_interrupt(&g_cpu, &resume, k.nmi, 0);
        EXPECT_EQ(g_ram[0x60], k.marker) << "the handler of this vector ran";
        EXPECT_EQ(g_ram[0x61] & 0x0C, 0x04) << "I set and D clear in the handler";
        if (k.emulation) {
            EXPECT_EQ(g_ram[0x0101], 0xA1);
            EXPECT_EQ(g_ram[0x0100], 0x23);
            EXPECT_EQ(g_ram[0x01FF], 0x69) << "C, D, V, M set, break bit clear; S wrapped in page 1";
        } else {
            EXPECT_EQ(g_ram[0x1F00], 0x01) << "program bank first";
            EXPECT_EQ(g_ram[0x1EFF], 0x81);
            EXPECT_EQ(g_ram[0x1EFE], 0x23);
            EXPECT_EQ(g_ram[0x1EFD], 0x69);
        }
        EXPECT_EQ(g_cpu.sp, s) << "RTI pulled exactly what was pushed";
        EXPECT_EQ(g_cpu.d, 1);
        EXPECT_EQ(g_cpu.i, 0);
        EXPECT_EQ(g_cpu.c, 1);
        EXPECT_EQ(resume, k.emulation ? 0x00A123u : 0x018123u);
    }
}

TEST_F(DriverTest, GenericBootFrameAppliesThePolicyOnce) {
    vector(0xFFFC, 0x8000);
    code(0x008000, {0x80, 0xFE});
    code(0x008010, {0xA9, 0x99, 0x85, 0x70, 0x80, 0xFE});
    FrameDriverBootPolicy policy = {};
    policy.poke_count = 12;
    for (uint32_t i = 0; i < FRAME_DRIVER_MAX_POKES; i++)
        policy.pokes[i] = {0x7E0200 + i, static_cast<uint8_t>(i + 1), {}};
    snes_generic_frame_driver_set_boot_policy(&policy);
    EXPECT_EQ(snes_generic_frame_driver_boot_policy()->poke_count, 8u) << "at most eight kept";

    ::testing::internal::CaptureStderr();
    snes_generic_frame_driver_run_frame();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[frame-driver] boot policy: 8 poke(s), entry $008000\n");
    for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(g_ram[0x0200 + i], i + 1);

    g_ram[0x0200] = 0;
    ::testing::internal::CaptureStderr();
    snes_generic_frame_driver_run_frame();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g_ram[0x0200], 0) << "pokes belong to the boot frame only";

    policy.poke_count = 0;
    policy.entry = 0xFF008010;
    snes_generic_frame_driver_set_boot_policy(&policy);
    snes_generic_frame_driver_reset();
    ::testing::internal::CaptureStderr();
    snes_generic_frame_driver_run_frame();
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[frame-driver] boot policy: 0 poke(s), entry $008010\n");
    EXPECT_EQ(g_ram[0x70], 0x99);

    snes_generic_frame_driver_set_boot_policy(nullptr);
    snes_generic_frame_driver_reset();
    ::testing::internal::CaptureStderr();
    snes_generic_frame_driver_run_frame();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "nothing to tell without pokes or entry";
}

TEST_F(DriverTest, GenericFrameEndsAtAWaitWithoutIrqAndTheNextStartsWithNmi) {
    vector(0xFFFC, 0x8000);
    vector(0xFFEA, 0x9000);
    code(0x008000, {0x18, 0xFB,                    // CLC; XCE
                    0xA9, 0x80, 0x8D, 0x00, 0x42,  // NMI on
                    0xCB, 0x80, 0xFD});            // WAI; BRA back to it
    code(0x009000, {0xE6, 0x10, 0x40});            // INC $10; RTI
    const uint64_t start = g_cpu.clock;
    snes_generic_frame_driver_run_frame();
    EXPECT_LT(g_cpu.clock - start, SNES_FRAME_CLOCKS / 4) << "the WAI ends the frame";
    EXPECT_EQ(g_ram[0x10], 0) << "no NMI on the boot frame";
    snes_generic_frame_driver_run_frame();
    EXPECT_EQ(g_ram[0x10], 1);
    snes_generic_frame_driver_run_frame();
    EXPECT_EQ(g_ram[0x10], 2);
}

TEST_F(DriverTest, GenericDrawRunsTheLineIrqBeforeThatLineIsRendered) {
    vector(0xFFEE, 0x9100);
    code(0x009100, {0xA9, 0x80, 0x8D, 0x00, 0x21, 0x40});  // forced blank; RTI
    g_cpu.e = 0;
    ppu_write(g_ppu, 0x21, 0x00);
    ppu_write(g_ppu, 0x22, 0x1F);  // backdrop red
    ppu_write(g_ppu, 0x22, 0x00);
    ppu_write(g_ppu, 0x00, 0x0F);
    machine->timing.v_irq_enabled = 1;
    machine->timing.v_timer = 100;
    g_pellory_last_hdmaen = 0;
    std::vector<uint32_t> px = bind_picture();
    snes_generic_frame_driver_draw_ppu_frame();
    EXPECT_EQ(px[98 * 256 + 10], 0xFF0000u) << "line 99";
    EXPECT_EQ(px[99 * 256 + 10], 0u) << "line 100 is drawn after the handler";
    EXPECT_EQ(machine->timing.in_irq, 0);
    PpuBeginDrawing(g_ppu, nullptr, 0, 1);
}

TEST_F(DriverTest, BeamFrameEndsAtVerticalBlankAndTheNextBeginsWithNmi) {
    vector(0xFFFC, 0x8000);
    vector(0xFFEA, 0x9000);
    code(0x008000, {0x18, 0xFB, 0xA9, 0x80, 0x8D, 0x00, 0x42, 0x80, 0xFE});
    code(0x009000, {0xE6, 0x10, 0x40});
    // A frame ends where vertical blank begins, or within the instruction that crossed it; the
    // next frame's deadline is taken from the beam, so the boundary never drifts.
    constexpr uint16_t ONE_INSTRUCTION = 64;
    snes_beam_frame_driver_run_frame();
    EXPECT_EQ(machine->timing.v_pos, 225);
    EXPECT_LT(machine->timing.h_pos, ONE_INSTRUCTION);
    EXPECT_EQ(g_ram[0x10], 0);
    const uint64_t boundary = machine->clock - machine->timing.h_pos;
    for (int frame = 1; frame <= 3; frame++) {
        snes_beam_frame_driver_run_frame();
        EXPECT_EQ(g_ram[0x10], frame) << "NMI at the start of each frame";
        EXPECT_EQ(machine->timing.v_pos, 225);
        EXPECT_LT(machine->timing.h_pos, ONE_INSTRUCTION);
        EXPECT_EQ(machine->clock - machine->timing.h_pos - boundary, frame * uint64_t{SNES_FRAME_CLOCKS});
        EXPECT_EQ(g_cpu.clock, machine->clock);
    }
}

// Regression: an NMI handler that drops its interrupt frame and carries on as the main program
// ran in the interrupt run until the step cap, frames past the frame's end, and the guest was
// then resumed at the code the NMI had interrupted, with the handler's flags.
TEST_F(DriverTest, BeamHandlerThatNeverReturnsGoesOnNextFrame) {
    vector(0xFFFC, 0x8000);
    vector(0xFFEA, 0x9000);
    // CLC; XCE; LDA #$80; STA $4200; loop: INC $30; BRA loop
    code(0x008000, {0x18, 0xFB, 0xA9, 0x80, 0x8D, 0x00, 0x42, 0xE6, 0x30, 0x80, 0xFC});
    // STZ $4200; PLA x4 (P, PC, bank); loop: INC $20; BRA loop
    code(0x009000, {0x9C, 0x00, 0x42, 0x68, 0x68, 0x68, 0x68, 0xE6, 0x20, 0x80, 0xFC});
    snes_beam_frame_driver_run_frame();
    ASSERT_NE(g_ram[0x30], 0) << "the main loop ran";
    const uint16_t sp = g_cpu.sp;
    snes_beam_frame_driver_run_frame();
    EXPECT_EQ(machine->timing.v_pos, 225) << "the frame ended at vertical blank";
    const uint32_t resume = snes_beam_frame_driver_resume_pc();
    EXPECT_TRUE(resume == 0x009007 || resume == 0x009009) << std::hex << resume;
    EXPECT_EQ(g_cpu.sp, sp) << "the handler dropped its frame";
    const uint8_t main_count = g_ram[0x30];
    const uint8_t handler_count = g_ram[0x20];
    snes_beam_frame_driver_run_frame();
    EXPECT_EQ(g_ram[0x30], main_count) << "the interrupted loop stays abandoned";
    EXPECT_NE(g_ram[0x20], handler_count) << "the handler's loop goes on";
}

// Regression: STP stopped the processor for the rest of the run only; the next frame resumed at
// the instruction after it.
TEST_F(DriverTest, BeamGuestStoppedByStpStaysStopped) {
    vector(0xFFFC, 0x8000);
    // CLC; XCE; STP; loop: INC $10; BRA loop
    code(0x008000, {0x18, 0xFB, 0xDB, 0xE6, 0x10, 0x80, 0xFC});
    for (int frame = 1; frame <= 3; frame++) {
        snes_beam_frame_driver_run_frame();
        EXPECT_EQ(g_ram[0x10], 0) << "frame " << frame << ": code after the STP ran";
        EXPECT_EQ(snes_beam_frame_driver_resume_pc(), 0x008002u) << "frame " << frame;
        EXPECT_EQ(machine->timing.v_pos, 225) << "the stopped frame still ends at vertical blank";
    }
}

// Scroll values each drawn line was rendered with.
struct ScrollLog {
    uint16_t vofs[225];
    uint16_t hofs[225];
    uint32_t held[225];
};
void log_scroll(Ppu* ppu, int line, void* user) {
    ScrollLog* log = static_cast<ScrollLog*>(user);
    log->vofs[line] = ppu->regs.vofs[0];
    log->hofs[line] = ppu->regs.hofs[0];
    log->held[line] = snes_beam_frame_driver_observed_deferred_hofs_mask();
}

// Regression: the beam draw started at line 1 and never ran the PPU's line 0, so the sprite
// range and time flags set in one frame were still reported in every later one.
TEST_F(DriverTest, BeamDrawDoesTheFrameStartWorkOfLineZero) {
    for (int i = 0; i < 128; i++) g_ppu->oam[2 * i] = 0xF000;  // every sprite below the picture
    g_ppu->time_over = 1;
    g_ppu->range_over = 1;
    snes_beam_frame_driver_draw_ppu_frame();
    EXPECT_EQ(g_ppu->time_over, 0);
    EXPECT_EQ(g_ppu->range_over, 0);
}

// Regression: the draw runs HDMA against the field's copy of work RAM and puts the live work RAM
// back afterwards, so what HDMA wrote through WMDATA was lost.
TEST_F(DriverTest, BeamDrawHdmaWritesThroughWmdataReachWorkRam) {
    vector(0xFFFC, 0x8000);
    // clang-format off
    code(0x008000, {0x18, 0xFB,                    // native mode
                    0xA9, 0x00, 0x8D, 0x81, 0x21,  // WMADD = $7E:2000
                    0xA9, 0x20, 0x8D, 0x82, 0x21,
                    0x9C, 0x83, 0x21,
                    0x9C, 0x00, 0x43,              // channel 0: mode 0, direct, A to B
                    0xA9, 0x80, 0x8D, 0x01, 0x43,  // into WMDATA
                    0xA9, 0x00, 0x8D, 0x02, 0x43,  // table at $00:9000
                    0xA9, 0x90, 0x8D, 0x03, 0x43,
                    0x9C, 0x04, 0x43,
                    0xA9, 0x01, 0x8D, 0x0C, 0x42,  // HDMAEN
                    0x80, 0xFE});
    // clang-format on
    code(0x009000, {0x83, 0xAA, 0xBB, 0xCC, 0x00});  // one byte on each of three lines
    std::vector<uint32_t> picture = bind_picture();
    for (int frame = 0; frame < 3; frame++) {
        snes_beam_frame_driver_run_frame();
        snes_beam_frame_driver_draw_ppu_frame();
    }
    EXPECT_EQ(g_ram[0x2000], 0xAA);
    EXPECT_EQ(g_ram[0x2001], 0xBB);
    EXPECT_EQ(g_ram[0x2002], 0xCC);
    EXPECT_GE(machine->wram_port, 0x2003u) << "the port stepped past what was written";
}

TEST_F(DriverTest, DeferredScrollHoldsHdmaScrollWritesBackOneLine) {
    // Channel 0 writes BG1VOFS, channel 1 BG1HOFS (two writes a line), from one table in work
    // RAM: one line each of 10, 20, ... 80, then the end.
    std::vector<uint8_t> table;
    for (int i = 1; i <= 8; i++) table.insert(table.end(), {1, static_cast<uint8_t>(10 * i), 0});
    table.push_back(0);
    std::memcpy(&g_ram[0x0100], table.data(), table.size());
    Dma* dma = machine->dma;
    for (int c = 0; c < 2; c++) {
        const uint16_t base = static_cast<uint16_t>(0x4300 + 16 * c);
        dma_write(dma, base + 0, 0x02);
        dma_write(dma, base + 1, c == 0 ? 0x0E : 0x0D);
        dma_write(dma, base + 2, 0x00);
        dma_write(dma, base + 3, 0x01);
        dma_write(dma, base + 4, 0x7E);
    }
    auto draw = [&](int form, uint32_t vmask, uint32_t hmask) {
        ScrollLog log = {};
        for (int bg = 0; bg < 4; bg++) g_ppu->regs.vofs[bg] = g_ppu->regs.hofs[bg] = 0;
        g_ppu->bgofs_latch = g_ppu->hofs_latch = 0;
        dma_startDma(dma, 0x03, true);
        if (form == 0) snes_beam_frame_driver_draw_ppu_frame_observed(log_scroll, &log);
        if (form == 1)
            snes_beam_frame_driver_draw_ppu_frame_observed_deferred_scroll(log_scroll, &log, vmask, hmask);
        return log;
    };
    const ScrollLog plain = draw(0, 0, 0);
    for (int line = 1; line <= 8; line++) EXPECT_EQ(plain.vofs[line], 10 * line) << line;
    EXPECT_EQ(plain.vofs[20], 80) << "the last value stays";

    const ScrollLog both = draw(1, 1, 1);
    EXPECT_EQ(both.vofs[1], 0) << "line 1 still has the value from before";
    for (int line = 2; line <= 9; line++) {
        EXPECT_EQ(both.vofs[line], plain.vofs[line - 1]) << line;
        EXPECT_EQ(both.hofs[line], plain.hofs[line - 1]) << line;
    }
    EXPECT_EQ(both.held[5], 1u);
    EXPECT_EQ(both.held[20], 0u) << "no write held on a line without one";
    EXPECT_EQ(g_ppu->regs.vofs[0], 80) << "the held values are in place after the frame";

    const ScrollLog h_only = draw(1, 0, 1);
    for (int line = 1; line <= 8; line++) {
        EXPECT_EQ(h_only.hofs[line], plain.hofs[line]) << "horizontal held only with vertical";
        EXPECT_EQ(h_only.held[line], 0u);
    }
}

// Regression: the draw replays a field's HDMA against that field's copy of work RAM and then
// puts the live work RAM back, so what HDMA wrote through WMDATA was lost.
TEST_F(DriverTest, HdmaWritesThroughWmdataInTheDrawReachWorkRam) {
    vector(0xFFFC, 0x8000);
    vector(0xFFEA, 0x9000);
    code(0x008000, {
                       0x18, 0xFB,                    // CLC; XCE
                       0x9C, 0x00, 0x43,              // STZ $4300: mode 0, A to B
                       0xA9, 0x80, 0x8D, 0x01, 0x43,  // B-bus $2180 (WMDATA)
                       0x9C, 0x02, 0x43,              // table at $00:8100
                       0xA9, 0x81, 0x8D, 0x03, 0x43,  //
                       0x9C, 0x04, 0x43,              //
                       0xA9, 0x01, 0x8D, 0x0C, 0x42,  // HDMAEN: channel 0
                       0xA9, 0x80, 0x8D, 0x00, 0x42,  // NMI on
                       0x80, 0xFE,                    // BRA $
                   });
    // Three lines of one byte each, then the end.
    code(0x008100, {0x83, 0x11, 0x22, 0x33, 0x00});
    // NMI: WMADD = $7E:2000 for the next field's transfers.
    code(0x009000, {0x9C, 0x81, 0x21, 0xA9, 0x20, 0x8D, 0x82, 0x21, 0x9C, 0x83, 0x21, 0x40});
    for (int frame = 0; frame < 4; frame++) {
        snes_beam_frame_driver_run_frame();
        snes_beam_frame_driver_draw_ppu_frame();
    }
    EXPECT_EQ(g_ram[0x2000], 0x11);
    EXPECT_EQ(g_ram[0x2001], 0x22);
    EXPECT_EQ(g_ram[0x2002], 0x33);
    EXPECT_EQ(g_ram[0x2003], 0x00) << "the NMI starts each field's transfers at $2000 again";
    EXPECT_EQ(machine->wram_port, 0x2003u) << "the port stepped past what the last draw wrote";
}

// Regression: the draw replays a field's HDMA against that field's copy of VRAM and CGRAM and
// then puts the live state back, so what HDMA wrote through the data ports was lost. HDMA starts
// from the port addresses the CPU set before its line (not those it left at the field's end),
// and a word the CPU writes after HDMA's line keeps the CPU's value.
TEST_F(DriverTest, HdmaWritesThroughTheDataPortsInTheDrawReachVramAndCgram) {
    vector(0xFFFC, 0x8000);
    vector(0xFFEA, 0x9000);
    vector(0xFFEE, 0x9100);
    code(0x008000, {
                       0x18, 0xFB,                    // CLC; XCE
                       0xA9, 0x01, 0x8D, 0x00, 0x43,  // channel 0: mode 1
                       0xA9, 0x18, 0x8D, 0x01, 0x43,  // to VMDATAL/H
                       0x9C, 0x02, 0x43,              // table at $00:8100
                       0xA9, 0x81, 0x8D, 0x03, 0x43,  //
                       0x9C, 0x04, 0x43,              //
                       0xA9, 0x02, 0x8D, 0x10, 0x43,  // channel 1: mode 2
                       0xA9, 0x22, 0x8D, 0x11, 0x43,  // to CGDATA twice
                       0xA9, 0x10, 0x8D, 0x12, 0x43,  // table at $00:8110
                       0xA9, 0x81, 0x8D, 0x13, 0x43,  //
                       0x9C, 0x14, 0x43,              //
                       0xA9, 0x03, 0x8D, 0x0C, 0x42,  // HDMAEN: channels 0 and 1
                       0xA9, 0x80, 0x8D, 0x15, 0x21,  // VMAIN: step after the high byte
                       0xA9, 0x64, 0x8D, 0x09, 0x42,  // V-IRQ at line 100
                       0x9C, 0x0A, 0x42,              //
                       0xA9, 0xA0, 0x8D, 0x00, 0x42,  // NMI and V-IRQ on
                       0x58,                          // CLI
                       0x80, 0xFE,                    // BRA $
                   });
    // Two lines of one word each to VRAM, one colour to CGRAM.
    code(0x008100, {0x82, 0x16, 0x17, 0x18, 0x19, 0x00});
    code(0x008110, {0x81, 0x34, 0x12, 0x00});
    // NMI: VMADD = $0100, CGADD = 5 for the next field's transfers.
    code(0x009000, {0x9C, 0x16, 0x21, 0xA9, 0x01, 0x8D, 0x17, 0x21, 0xA9, 0x05, 0x8D, 0x21, 0x21, 0x40});
    // IRQ at line 100: the word at $0101 becomes $ABCD.
    code(0x009100, {0xA9, 0x01, 0x8D, 0x16, 0x21, 0x8D, 0x17, 0x21, 0xA9, 0xCD, 0x8D,
                    0x18, 0x21, 0xA9, 0xAB, 0x8D, 0x19, 0x21, 0xAD, 0x11, 0x42, 0x40});
    for (int frame = 0; frame < 4; frame++) {
        snes_beam_frame_driver_run_frame();
        snes_beam_frame_driver_draw_ppu_frame();
    }
    EXPECT_EQ(g_ppu->vram[0x0100], 0x1716);
    EXPECT_EQ(g_ppu->vram[0x0101], 0xABCD) << "the CPU wrote this word after HDMA's line";
    EXPECT_EQ(g_ppu->cgram[5], 0x1234);
}

TEST_F(DriverTest, HdmaInTheDrawFollowsTheVramPortPastAWordStore) {
    vector(0xFFFC, 0x8000);
    vector(0xFFEA, 0x9000);
    vector(0xFFEE, 0x9100);
    code(0x008000, {
                       0x18, 0xFB,                    // CLC; XCE
                       0xA9, 0x01, 0x8D, 0x00, 0x43,  // channel 0: mode 1
                       0xA9, 0x18, 0x8D, 0x01, 0x43,  // to VMDATAL/H
                       0x9C, 0x02, 0x43,              // table at $00:8100
                       0xA9, 0x81, 0x8D, 0x03, 0x43,  //
                       0x9C, 0x04, 0x43,              //
                       0xA9, 0x01, 0x8D, 0x0C, 0x42,  // HDMAEN: channel 0
                       0xA9, 0x80, 0x8D, 0x15, 0x21,  // VMAIN: step after the high byte
                       0xA9, 0x64, 0x8D, 0x09, 0x42,  // V-IRQ at line 100
                       0x9C, 0x0A, 0x42,              //
                       0xA9, 0xA0, 0x8D, 0x00, 0x42,  // NMI and V-IRQ on
                       0x58,                          // CLI
                       0x80, 0xFE,                    // BRA $
                   });
    // One word on line 0, the next on line 112.
    code(0x008100, {0x70, 0x16, 0x17, 0x01, 0x18, 0x19, 0x00});
    // NMI: VMADD = $0100.
    code(0x009000, {0x9C, 0x16, 0x21, 0xA9, 0x01, 0x8D, 0x17, 0x21, 0x40});
    // IRQ at line 100: VMADD = $0200, then one 16-bit store of $ABCD to VMDATA, which takes the
    // word store's own path and leaves the port at $0201.
    code(0x009100, {0x9C, 0x16, 0x21, 0xA9, 0x02, 0x8D, 0x17, 0x21, 0xC2, 0x20, 0xA9,
                    0xCD, 0xAB, 0x8D, 0x18, 0x21, 0xE2, 0x20, 0xAD, 0x11, 0x42, 0x40});
    for (int frame = 0; frame < 4; frame++) {
        snes_beam_frame_driver_run_frame();
        snes_beam_frame_driver_draw_ppu_frame();
    }
    EXPECT_EQ(g_ppu->vram[0x0100], 0x1716);
    EXPECT_EQ(g_ppu->vram[0x0200], 0xABCD);
    EXPECT_EQ(g_ppu->vram[0x0201], 0x1918) << "HDMA on line 112 writes where the word store left the port";
}

// HDMA stores through the OAM port in the low table (false) or the high table (true).
class DriverOamPortTest : public DriverTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DriverOamPortTest, HdmaWritesThroughTheOamPortInTheDrawReachOam) {
    const bool high = GetParam();
    // Three 16-bit slots from the port's start: OAM words $10-$12, or high-table bytes 4-9
    // (OAM address $102-$104).
    const uint8_t start = high ? 0x02 : 0x10, table = high ? 0x01 : 0x00;
    const auto slot = [&](int k) -> uint16_t {
        if (!high) return g_ppu->oam[start + k];
        const int i = 2 * (start + k);
        return static_cast<uint16_t>(g_ppu->oam_hi[i] | g_ppu->oam_hi[i + 1] << 8);
    };
    vector(0xFFFC, 0x8000);
    vector(0xFFEA, 0x9000);
    vector(0xFFEE, 0x9100);
    code(0x008000, {
                       0x18, 0xFB,                    // CLC; XCE
                       0xA9, 0x02, 0x8D, 0x00, 0x43,  // channel 0: mode 2
                       0xA9, 0x04, 0x8D, 0x01, 0x43,  // to OAMDATA twice
                       0x9C, 0x02, 0x43,              // table at $00:8100
                       0xA9, 0x81, 0x8D, 0x03, 0x43,  //
                       0x9C, 0x04, 0x43,              //
                       0xA9, 0x01, 0x8D, 0x0C, 0x42,  // HDMAEN: channel 0
                       0xA9, 0x64, 0x8D, 0x09, 0x42,  // V-IRQ at line 100
                       0x9C, 0x0A, 0x42,              //
                       0xA9, 0xA0, 0x8D, 0x00, 0x42,  // NMI and V-IRQ on
                       0x58,                          // CLI
                       0x80, 0xFE,                    // BRA $
                   });
    // Lines 0 and 1, line 2, then line 112 over line 2's slot.
    code(0x008100, {0x82, 0x11, 0x12, 0x21, 0x22, 0x6E, 0x31, 0x32, 0x01, 0x41, 0x42, 0x00});
    // NMI: the port at the first slot.
    code(0x009000, {0xA9, start, 0x8D, 0x02, 0x21, 0xA9, table, 0x8D, 0x03, 0x21, 0x40});
    // IRQ at line 100: the CPU stores $ABCD over the second slot, leaving the port at the third.
    code(0x009100, {0xA9,  static_cast<uint8_t>(start + 1),
                    0x8D,  0x02,
                    0x21,  0xA9,
                    table, 0x8D,
                    0x03,  0x21,
                    0xA9,  0xCD,
                    0x8D,  0x04,
                    0x21,  0xA9,
                    0xAB,  0x8D,
                    0x04,  0x21,
                    0xAD,  0x11,
                    0x42,  0x40});
    for (int frame = 0; frame < 4; frame++) {
        snes_beam_frame_driver_run_frame();
        snes_beam_frame_driver_draw_ppu_frame();
    }
    EXPECT_EQ(slot(0), 0x1211);
    EXPECT_EQ(slot(1), 0xABCD) << "the CPU stored this slot after HDMA's line";
    EXPECT_EQ(slot(2), 0x4241) << "HDMA on line 112 stores where the CPU left the port";
}

INSTANTIATE_TEST_SUITE_P(Tables, DriverOamPortTest, ::testing::Bool());

// ---- records and reset ----------------------------------------------------------------------------

class DriverRecordTest : public DriverTest, public ::testing::WithParamInterface<bool> {
   protected:
    const RtlGameInfo* record(const char* title) {
        return GetParam() ? snes_beam_frame_driver_game_info(title)
                          : snes_generic_frame_driver_game_info(title);
    }
    // The driver's resume state; the generic driver keeps no WAI halt across frames.
    void set_state(uint32_t pc, bool wai) {
        if (GetParam()) {
            snes_beam_frame_driver_set_resume_state(pc, wai);
        } else {
            snes_generic_frame_driver_set_resume_pc(pc);
        }
    }
    uint32_t resume_pc() {
        return GetParam() ? snes_beam_frame_driver_resume_pc() : snes_generic_frame_driver_resume_pc();
    }
    bool wai() { return GetParam() && snes_beam_frame_driver_wai_halted(); }
};

TEST_P(DriverRecordTest, RtlResetBootsTheGuestAgainInResetState) {
    vector(0xFFFC, 0x8000);
    code(0x008000, {0x08, 0x68, 0x8D, 0x10, 0x00,  // PHP; PLA; STA $0010: P at reset
                    0xEE, 0x11, 0x00,              // INC $0011: boots counted
                    0x18, 0xFB, 0xC2, 0x30,        // native mode, 16-bit registers
                    0x80, 0xFE});
    RtlRegisterGame(record("reset test"));
    RtlReset(0);
    RtlRunFrame(0);
    ASSERT_EQ(g_ram[0x11], 1);
    EXPECT_EQ(g_ram[0x10], 0x34) << "emulation mode: I, and M and X as ones";
    ASSERT_EQ(g_cpu.e, 0);
    ASSERT_EQ(g_cpu.mf, 0);
    RtlRunFrame(0);
    ASSERT_EQ(g_ram[0x11], 1) << "booted once";

    RtlReset(0);
    EXPECT_EQ(g_cpu.e, 1);
    EXPECT_EQ(g_cpu.mf, 1);
    EXPECT_EQ(g_cpu.xf, 1);
    EXPECT_EQ(g_cpu.i, 1);
    EXPECT_EQ(g_cpu.d, 0);
    EXPECT_EQ(g_cpu.sp >> 8, 0x01);
    RtlRunFrame(0);
    EXPECT_EQ(g_ram[0x11], 1) << "work RAM was cleared and the guest booted again";
    EXPECT_EQ(g_ram[0x10], 0x34) << "from the reset state, not the native mode it was left in";
}

TEST_P(DriverRecordTest, RecordKeepsItsTitleAndSlots) {
    const RtlGameInfo* info = record("Variant One");
    EXPECT_STREQ(info->title, "Variant One");
    EXPECT_STREQ(record(nullptr)->title, "Variant One");
    EXPECT_STREQ(record("")->title, "Variant One");
    const std::string longer(100, 'x');
    EXPECT_EQ(std::strlen(record(longer.c_str())->title), 63u);
    EXPECT_STREQ(info->save_prefix, "save");
    EXPECT_NE(info->run_frame, nullptr);
    EXPECT_NE(info->draw_ppu_frame, nullptr);
    EXPECT_NE(info->reset, nullptr);
    EXPECT_EQ(info->soft_reset, GetParam() ? snes_beam_frame_driver_reset : snes_generic_frame_driver_reset);
    EXPECT_EQ(info->save_extra, RtlSaveExecutionState);
    EXPECT_EQ(info->load_extra, rtl_execution_state_load_extra);
    EXPECT_EQ(info->after_load, rtl_execution_state_after_load);
    EXPECT_EQ(info->snapshot_identity, nullptr);
}

// The driver's record sits in the residue at 17,144: "FDRS", resume PC, WAI halt, booted, driver.
TEST_P(DriverRecordTest, ResidueCarriesTheResumeStateAndRefusesWhatNoDriverWrites) {
    RtlRegisterGame(record("residue"));
    const bool beam = GetParam();
    set_state(0x81A234, true);
    RtlRollbackResidue saved;
    rtl_rb_residue_capture(&saved);
    const uint8_t* r = saved.bytes + 17144;
    ASSERT_EQ(std::memcmp(r, "FDRS", 4), 0);
    EXPECT_EQ(r[4] | r[5] << 8 | r[6] << 16 | r[7] << 24, 0x81A234);
    EXPECT_EQ(r[8], beam ? 1 : 0);
    EXPECT_EQ(r[9], 1);
    EXPECT_EQ(r[10], beam ? 1 : 2);

    struct Case {
        const char* what;
        uint32_t at;  // offset in the driver record
        uint8_t value;
        bool taken;
        uint32_t pc;
    } cases[] = {
        {"as written", 0, 'F', true, 0x81A234},        {"an older residue without the tag", 0, 0, false, 0},
        {"PC above 24 bits", 7, 0xFF, true, 0x81A234}, {"a WAI flag of 2", 8, 2, false, 0},
        {"booted but no PC", 9, 0, false, 0},          {"an unknown driver", 10, 3, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        RtlRollbackResidue changed = saved;
        changed.bytes[17144 + k.at] = k.value;
        set_state(0x00C000, false);
        rtl_rb_residue_apply(&changed);
        EXPECT_EQ(resume_pc(), k.taken ? k.pc : 0x00C000u);
        EXPECT_EQ(wai(), k.taken && beam);
    }

    // A record of a driver that had not booted yet: the next frame boots.
    RtlRollbackResidue unbooted = saved;
    std::memset(unbooted.bytes + 17144 + 4, 0, 6);
    rtl_rb_residue_apply(&unbooted);
    EXPECT_EQ(resume_pc(), 0u);
    EXPECT_FALSE(wai());

    // Under a game that no frame driver runs, the record stays empty and a load keeps the driver.
    RtlGameInfo other = {};
    RtlRegisterGame(&other);
    RtlRollbackResidue none;
    rtl_rb_residue_capture(&none);
    EXPECT_EQ(std::memcmp(none.bytes + 17144, std::vector<uint8_t>(11, 0).data(), 11), 0);
}

// A process that never ran the guest (the driver would boot) loads a snapshot: the guest goes on
// where the save stood.
TEST_P(DriverRecordTest, SnapshotLoadBringsBackTheResumeStateOfTheSave) {
    RtlRegisterGame(record("snapshot"));
    set_state(0x00B456, true);
    std::vector<uint8_t> image(RtlSaveSnapshotToMemory(nullptr, 0));
    ASSERT_GT(image.size(), 0u);
    ASSERT_EQ(RtlSaveSnapshotToMemory(image.data(), image.size()), image.size());
    GetParam() ? snes_beam_frame_driver_reset() : snes_generic_frame_driver_reset();
    ASSERT_TRUE(RtlLoadSnapshotFromMemory(image.data(), image.size()));
    EXPECT_EQ(resume_pc(), 0x00B456u);
    EXPECT_EQ(wai(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Drivers, DriverRecordTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Beam" : "Generic";
                         });

}  // namespace
