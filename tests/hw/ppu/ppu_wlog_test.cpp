// Guards against a register write log that records the wrong registers, tags writes with the
// wrong line or source, or hands back the wrong writes for a frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hw/ppu/ppu.h"
#include "hw/ppu/ppu_internal.h"
#include "hw/ppu/ppu_test_view.h"
#include "runtime/cpu_state.h"
#include "runtime/rtl_machine.h"
#include "runtime/snes.h"

namespace {

// The log is process-wide and never cleared: every test works in frames of its own.
class PpuWlogTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ppu = ppu_init();
        ASSERT_NE(ppu, nullptr);
        ppu_reset(ppu);
        ppu_set_machine_view(&kTestPpuView);
        g_ppu_wlog_src = 0;
    }
    void TearDown() override {
        ppu_free(ppu);
        ppu_set_machine_view(nullptr);
        g_ppu_wlog_src = 0;
    }

    std::vector<PpuWlogEntry> collect(uint32_t frame, int32_t capacity = 4096, int32_t* truncated = nullptr) {
        std::vector<PpuWlogEntry> out(capacity > 0 ? capacity : 1);
        const int32_t n = ppu_wlog_collect(frame, out.data(), capacity, truncated);
        out.resize(n);
        return out;
    }

    Ppu* ppu = nullptr;
};

TEST_F(PpuWlogTest, LogsRegisterWritesButNotDataPortsOrReadRegisters) {
    g_test_ppu_frame = 1001;
    g_ppu_wlog_src = 2;
    for (int reg = 0; reg < 0x40; reg++)
        ppu_write(ppu, static_cast<uint8_t>(reg), static_cast<uint8_t>(reg ^ 0x55));
    const std::vector<PpuWlogEntry> got = collect(1001);
    std::vector<uint16_t> expected;
    for (int reg = 0; reg <= 0x33; reg++) {
        if (reg == 0x04 || reg == 0x18 || reg == 0x19 || reg == 0x22) continue;
        expected.push_back(static_cast<uint16_t>(0x2100 + reg));
    }
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].reg, expected[i]);
        EXPECT_EQ(got[i].value, (expected[i] & 0xFF) ^ 0x55);
        EXPECT_EQ(got[i].source, 2);
        EXPECT_EQ(got[i].frame, 1001u);
    }
}

TEST_F(PpuWlogTest, CollectGivesTheVblankSetUpFirstThenTheFramesVisibleLines) {
    g_test_ppu_frame = 2000;
    ppu_write(ppu, 0x2C, 0x01);  // frame 2000, visible: not part of frame 2001
    ppu_wlog_set_line(224);      // from here on tagged 225: vertical blank before frame 2001
    ppu_write(ppu, 0x2C, 0x02);
    g_test_ppu_frame = 2001;
    ppu_write(ppu, 0x2C, 0x03);  // the line tag is of frame 2000: line 0
    ppu_wlog_set_line(0);
    ppu_write(ppu, 0x2C, 0x04);
    ppu_wlog_set_line(99);
    g_ppu_wlog_src = 1;
    ppu_write(ppu, 0x2C, 0x05);
    ppu_wlog_set_line(224);
    ppu_write(ppu, 0x2C, 0x06);  // vertical blank after frame 2001: belongs to 2002
    g_test_ppu_frame = 2002;
    ppu_write(ppu, 0x2C, 0x07);

    struct Want {
        int16_t line;
        uint8_t value;
        uint8_t source;
    };
    const Want want[] = {{-1, 0x02, 0}, {0, 0x03, 0}, {1, 0x04, 0}, {100, 0x05, 1}};
    const std::vector<PpuWlogEntry> got = collect(2001);
    ASSERT_EQ(got.size(), std::size(want));
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].frame, 2001u);
        EXPECT_EQ(got[i].line, want[i].line);
        EXPECT_EQ(got[i].value, want[i].value);
        EXPECT_EQ(got[i].source, want[i].source);
    }
    const std::vector<PpuWlogEntry> next = collect(2002);
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0].value, 0x06);
    EXPECT_EQ(next[0].line, -1);
    EXPECT_EQ(next[1].value, 0x07);
    EXPECT_EQ(next[1].line, 0);  // no line started in frame 2002 yet

    EXPECT_EQ(collect(2001, 2).size(), 2u);
    EXPECT_EQ(collect(2001, 0).size(), 0u);
    EXPECT_EQ(ppu_wlog_collect(2001, nullptr, 10, nullptr), 0);

    uint32_t frame = 0;
    uint16_t line = 77;
    EXPECT_EQ(ppu_wlog_position(&frame, &line), 2002u);
    EXPECT_EQ(frame, 2002u);
    EXPECT_EQ(line, 0);
    ppu_wlog_set_line(40);
    EXPECT_EQ(ppu_wlog_position(nullptr, &line), 2002u);
    EXPECT_EQ(line, 41);
}

TEST_F(PpuWlogTest, FullRingReportsTheFrameItOverwrote) {
    g_test_ppu_frame = 3000;
    ppu_wlog_set_line(224);
    ppu_wlog_note_reg(0x420C, 0x01);  // vertical blank before 3001
    g_test_ppu_frame = 3001;
    for (uint32_t i = 0; i < PPU_WLOG_ENTRIES; i++) ppu_wlog_note_reg(0x2100, 0x0F);
    int32_t truncated = -1;
    const std::vector<PpuWlogEntry> got = collect(3001, 16, &truncated);
    EXPECT_EQ(truncated, 1);  // frame 3000's set-up is gone
    EXPECT_EQ(got.size(), 16u);
    truncated = -1;
    collect(3002, 16, &truncated);
    EXPECT_EQ(truncated, 0);  // the ring still starts at frame 3001, before 3002's set-up
    g_test_ppu_frame = 3002;
    ppu_wlog_note_reg(0x2100, 0x80);
    truncated = -1;
    ppu_wlog_collect(3001, nullptr, 0, &truncated);  // the flag is given even without room
    EXPECT_EQ(truncated, 1);
}

TEST_F(PpuWlogTest, MachineHdmaenWritesAreLogged) {
    RtlMachineStart start;
    start.reset = RTL_MACHINE_RESET_CHIPS;
    Snes* m = rtl_machine_start(&start, nullptr);
    ASSERT_NE(m, nullptr);
    const int saved_frame = snes_frame_counter;
    snes_frame_counter = 4000;  // the machine's own view shows the runtime's counter
    snes_write(m, 0x420C, 0x00);
    snes_write(m, 0x2105, 0x07);
    const std::vector<PpuWlogEntry> got = collect(4000);
    snes_frame_counter = saved_frame;
    rtl_machine_stop(m);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].reg, 0x420C);
    EXPECT_EQ(got[1].reg, 0x2105);
    EXPECT_EQ(got[1].value, 0x07);
}

TEST_F(PpuWlogTest, HooksSeeVramWritesAndMachineRegisterWrites) {
    struct VramCall {
        uint16_t byte_address;
        uint8_t value;
        uint16_t word;
    };
    static std::vector<VramCall> s_vram;
    static std::vector<std::pair<int, uint16_t>> s_display;
    s_vram.clear();
    s_display.clear();
    ppu_set_vram_write_log_hook([](uint16_t byte_address, uint8_t value, uint16_t word, Ppu*) {
        s_vram.push_back({byte_address, value, word});
    });
    ppu_set_display_observer([](int kind, uint16_t reg, uint8_t, Ppu*) { s_display.push_back({kind, reg}); });

    ppu_write(ppu, 0x15, 0x84);  // remap mode 1, step after the high byte
    ppu_write(ppu, 0x16, 0x21);  // translated word 0x0009
    ppu_write(ppu, 0x17, 0x00);
    ppu_write(ppu, 0x18, 0xAB);
    ppu_write(ppu, 0x19, 0xCD);
    EXPECT_TRUE(s_display.empty());  // not the machine's PPU

    RtlMachineStart start;
    start.reset = RTL_MACHINE_RESET_CHIPS;
    Snes* m = rtl_machine_start(&start, nullptr);
    ASSERT_NE(m, nullptr);
    snes_write(m, 0x2100, 0x80);
    snes_write(m, 0x2134, 0x00);  // above $2133: no observer call
    ppu_rasterFieldBoundary();
    rtl_machine_stop(m);
    ppu_set_vram_write_log_hook(nullptr);
    ppu_set_display_observer(nullptr);

    ASSERT_EQ(s_vram.size(), 2u);
    EXPECT_EQ(s_vram[0].byte_address, 0x0012);
    EXPECT_EQ(s_vram[0].value, 0xAB);
    EXPECT_EQ(s_vram[0].word, 0x00AB);
    EXPECT_EQ(s_vram[1].byte_address, 0x0013);
    EXPECT_EQ(s_vram[1].word, 0xCDAB);
    ASSERT_EQ(s_display.size(), 2u);
    EXPECT_EQ(s_display[0], std::make_pair(0, uint16_t{0x2100}));
    EXPECT_EQ(s_display[1], std::make_pair(1, uint16_t{0}));
}

}  // namespace
