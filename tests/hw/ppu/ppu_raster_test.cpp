// Guards against a raster capture that records the wrong writes, replays them on the wrong line,
// loses writes without saying so, or leaves the replayed field in the live machine.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "hw/ppu/ppu.h"
#include "runtime/dma.h"
#include "runtime/machine_fixture.h"

namespace {

struct LineState {
    PpuRegs regs;
    std::array<uint16_t, 256> cgram;
    std::array<uint16_t, 256> oam;
    std::array<uint8_t, 32> oam_hi;
    uint64_t vram_hash;
};

uint64_t hash_words(const uint16_t* w, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; i++) h = (h ^ w[i]) * 1099511628211ull;
    return h;
}

LineState state_of(const Ppu* p) {
    LineState s;
    s.regs = p->regs;
    std::memcpy(s.cgram.data(), p->cgram, sizeof p->cgram);
    std::memcpy(s.oam.data(), p->oam, sizeof p->oam);
    std::memcpy(s.oam_hi.data(), p->oam_hi, sizeof p->oam_hi);
    s.vram_hash = hash_words(p->vram, 32768);
    return s;
}

void expect_same(const LineState& want, const Ppu* p) {
    EXPECT_EQ(std::memcmp(&want.regs, &p->regs, sizeof(PpuRegs)), 0);
    EXPECT_EQ(std::memcmp(want.cgram.data(), p->cgram, sizeof p->cgram), 0);
    EXPECT_EQ(std::memcmp(want.oam.data(), p->oam, sizeof p->oam), 0);
    EXPECT_EQ(std::memcmp(want.oam_hi.data(), p->oam_hi, sizeof p->oam_hi), 0);
    EXPECT_EQ(want.vram_hash, hash_words(p->vram, 32768));
}

std::vector<int> g_phases;

class RasterTest : public MachineTest {
   protected:
    void SetUp() override {
        MachineTest::SetUp();
        ppu = machine->ppu;
        g_ppu_wlog_src = 0;
        g_phases.clear();
        ppu_set_raster_probe_observer(nullptr);
    }
    void TearDown() override {
        ppu_rasterRenderEnd(ppu);
        ppu_rasterReset();
        ppu_set_raster_probe_observer(nullptr);
        g_ppu_wlog_src = 0;
        MachineTest::TearDown();
    }

    void w(uint8_t reg, uint8_t v) { write(0x2100u + reg, v); }
    void boundary() {
        place_beam(225, 0);
        ppu_rasterFieldBoundary();
    }
    // Writes of every kind the capture handles, varying with the line.
    void line_writes(uint16_t line) {
        const uint8_t k = static_cast<uint8_t>(line * 7);
        w(0x0D, k);  // BG1HOFS / M7HOFS pair
        w(0x0D, static_cast<uint8_t>(line & 3));
        if (line % 3 == 0) w(0x2C, static_cast<uint8_t>(line & 0x1F));  // TM
        if (line % 5 == 0) w(0x00, static_cast<uint8_t>(line & 0x0F));  // INIDISP
        if (line % 4 == 1) {                                            // a CGRAM word
            w(0x21, k);
            w(0x22, static_cast<uint8_t>(line));
            w(0x22, static_cast<uint8_t>(line >> 1));
        }
        if (line % 6 == 2) {  // a remapped VRAM word
            w(0x15, 0x84);
            w(0x16, k);
            w(0x17, static_cast<uint8_t>(line >> 2));
            w(0x18, static_cast<uint8_t>(line));
            w(0x19, 0xA0);
        }
        if (line % 8 == 3) {  // an OAM low-table word, then a high-table byte
            w(0x02, static_cast<uint8_t>(line));
            w(0x03, 0x00);
            w(0x04, k);
            w(0x04, 0x5A);
            w(0x02, static_cast<uint8_t>(line & 15));
            w(0x03, 0x01);
            w(0x04, k);
        }
    }

    Ppu* ppu = nullptr;
};

TEST_F(RasterTest, ReplayReproducesTheFieldsStateLineByLine) {
    ppu_rasterBegin(ppu);
    w(0x0D, 0x9B);  // the field starts with the write-twice latches half-way through a pair
    boundary();     // the field to be replayed starts here
    std::vector<LineState> after_line(262);
    std::vector<uint16_t> order;
    for (uint16_t l = 225; l < 262; l++) order.push_back(l);
    for (uint16_t l = 0; l <= 224; l++) order.push_back(l);
    for (uint16_t l : order) {
        place_beam(l, 100);
        if (l == 225) {
            w(0x0F, 0x40);  // BG2HOFS and M7X take their low bits from the latches left before
            w(0x1F, 0x12);
        }
        line_writes(l);
        if (l == 10) write(0x420C, 0x06);
        after_line[l] = state_of(ppu);
    }
    boundary();
    // The next field changes the live PPU further; the replay must not see it.
    place_beam(230, 0);
    w(0x2C, 0x1F);
    w(0x21, 0);
    w(0x22, 0xFF);
    w(0x22, 0x7F);
    ppu->vram_addr = 0x4321;
    ppu->oam_addr = 0x12;
    const LineState live = state_of(ppu);
    const uint32_t vram_changes = ppu->vram_changes;

    ppu_rasterRenderBegin(ppu);
    uint8_t hdmaen = 0;
    ppu_rasterApplyLine(ppu, 0);  // vertical blank and line 0
    EXPECT_EQ(ppu_rasterTakeHdmaen(&hdmaen), 0);
    {
        SCOPED_TRACE("line 0");
        expect_same(after_line[0], ppu);
    }
    for (int line = 1; line <= 224; line++) {
        ppu_rasterApplyLine(ppu, line - 1);
        SCOPED_TRACE(line - 1);
        expect_same(after_line[line - 1], ppu);
        if (line - 1 == 10) {
            EXPECT_EQ(ppu_rasterTakeHdmaen(&hdmaen), 1);
            EXPECT_EQ(hdmaen, 0x06);
        }
        EXPECT_EQ(ppu_rasterTakeHdmaen(&hdmaen), 0);
        if (::testing::Test::HasFailure()) break;
    }
    ppu_rasterApplyLine(ppu, 224);
    expect_same(after_line[224], ppu);
    ppu_rasterRenderEnd(ppu);
    expect_same(live, ppu);
    EXPECT_EQ(ppu->vram_addr, 0x4321);
    EXPECT_EQ(ppu->oam_addr, 0x12);
    EXPECT_EQ(ppu->vram_changes, vram_changes);
}

TEST_F(RasterTest, RecordsOnlyWhatTheReplayNeeds) {
    ppu_rasterBegin(ppu);
    uint32_t logged = 0;
    RasterMemoryProbe mem;
    struct Step {
        const char* what;
        uint16_t addr;
        uint8_t value;
        uint32_t reg_grow;  // register-log entries added
        uint32_t mem_grow;  // memory-log entries added
    };
    const Step steps[] = {
        // Where a data port stands is noted once a line: the first move adds an entry, later
        // moves on the same line update it.
        {"VMADDL: the VRAM port's place", 0x2116, 0x10, 1, 0},
        {"VMADDH: the same line's place", 0x2117, 0x00, 0, 0},
        {"VMAIN", 0x2115, 0x80, 1, 0},
        {"VMDATAL: the whole word", 0x2118, 0x11, 0, 1},
        {"VMDATAH: the whole word, the port steps on this line", 0x2119, 0x22, 0, 1},
        {"CGADD: the CGRAM port's place", 0x2121, 0x05, 1, 0},
        {"CGDATA first byte", 0x2122, 0x33, 0, 0},
        {"CGDATA second byte", 0x2122, 0x44, 0, 1},
        {"OAMADDL: the register and the OAM port's place", 0x2102, 0x00, 2, 0},
        {"OAMDATA first byte", 0x2104, 0x01, 0, 0},
        {"OAMDATA second byte: the word, the port steps on this line", 0x2104, 0x02, 1, 0},
        {"BGMODE", 0x2105, 0x01, 1, 0},
        {"MPYL (read-only)", 0x2134, 0x01, 0, 0},
        {"HDMAEN", 0x420C, 0x00, 1, 0},
        {"SETINI", 0x2133, 0x00, 1, 0},
    };
    uint32_t reg_total = 0, mem_total = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        write(s.addr, s.value);
        reg_total += s.reg_grow;
        mem_total += s.mem_grow;
        ppu_rasterStats(&logged, nullptr, nullptr, nullptr);
        ppu_rasterMemoryProbe(&mem);
        EXPECT_EQ(logged, reg_total + mem_total);
        EXPECT_EQ(mem.mem_count, mem_total);
    }
    // Replay writes and writes to a PPU that is not the machine's are not recorded.
    g_ppu_wlog_src = 3;
    w(0x00, 0x0F);
    g_ppu_wlog_src = 0;
    Ppu* other = ppu_init();
    ASSERT_NE(other, nullptr);
    ppu_reset(other);
    ppu_write(other, 0x00, 0x0F);
    ppu_write(other, 0x18, 0x0F);
    ppu_free(other);
    ppu_rasterStats(&logged, nullptr, nullptr, nullptr);
    EXPECT_EQ(logged, reg_total + mem_total);
}

TEST_F(RasterTest, ReplayBeforeTheFirstBoundaryDrawsTheFieldSoFar) {
    w(0x2C, 0x01);
    ppu_rasterBegin(ppu);
    place_beam(50, 0);
    w(0x2C, 0x02);
    w(0x2C, 0x03);  // live TM ends at 3
    ppu_rasterRenderBegin(ppu);
    EXPECT_EQ(ppu->regs.tm, 0x01);  // the start snapshot
    ppu_rasterApplyLine(ppu, 49);
    EXPECT_EQ(ppu->regs.tm, 0x01);
    ppu_rasterApplyLine(ppu, 50);
    EXPECT_EQ(ppu->regs.tm, 0x03);
    ppu_rasterApplyLine(ppu, -1);  // ignored
    RasterProbe probe;
    ppu_rasterProbe(ppu, &probe);
    EXPECT_EQ(probe.rendering, 1u);
    EXPECT_EQ(probe.have_completed, 0u);
    EXPECT_EQ(probe.replayed, 2u);
    EXPECT_EQ(probe.bank0[1], 0x01);
    ppu_rasterRenderEnd(ppu);
    EXPECT_EQ(ppu->regs.tm, 0x03);
}

TEST_F(RasterTest, FullLogsAreReportedOnceAndTheFieldIsDrawnFromTheLiveState) {
    ppu_rasterBegin(ppu);
    boundary();
    place_beam(20, 0);
    ::testing::internal::CaptureStderr();
    // The stored words also note the VRAM port's place: one register entry for the line.
    for (uint32_t i = 0; i < RASTER_MEM_LOG_ENTRIES + 1; i++)
        ppu_rasterRecordVram(ppu, static_cast<uint16_t>(i), 1);
    for (uint32_t i = 0; i < RASTER_REG_LOG_ENTRIES + 1; i++) w(0x05, static_cast<uint8_t>(i));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[raster] register log full"), std::string::npos) << err;
    EXPECT_NE(err.find("[raster] memory log full"), std::string::npos) << err;
    EXPECT_EQ(err.find("[raster] register log full"), err.rfind("[raster] register log full"));
    uint32_t logged = 0, dropped = 0;
    ppu_rasterStats(&logged, &dropped, nullptr, nullptr);
    EXPECT_EQ(logged, RASTER_REG_LOG_ENTRIES + RASTER_MEM_LOG_ENTRIES);
    EXPECT_EQ(dropped, 3u);
    boundary();

    w(0x05, 0x33);  // the live state at drawing time
    ppu_rasterRenderBegin(ppu);
    EXPECT_EQ(ppu->regs.bgmode, 0x33);  // not the field's start (0) and not a half replay
    ppu_rasterApplyLine(ppu, 100);
    EXPECT_EQ(ppu->regs.bgmode, 0x33);
    g_ppu_wlog_src = 2;
    w(0x05, 0x44);  // HDMA while drawing changes only the drawing state
    g_ppu_wlog_src = 0;
    ppu_rasterRenderEnd(ppu);
    EXPECT_EQ(ppu->regs.bgmode, 0x33);
}

TEST_F(RasterTest, ReplayLeftOpenAtABoundaryGivesTheLiveStateBack) {
    snes_set_hdma_beam_enabled(machine, false);
    // One completed field that started with TM 1 and work RAM of 0x11 at its frame wrap; the
    // live machine has moved on to TM 2, work RAM of 0x22 and another DMA table address.
    auto prepare = [&] {
        ppu_rasterReset();
        w(0x2C, 0x01);
        ppu_rasterBegin(ppu);
        std::fill(ram, ram + SNES_WRAM_SIZE, 0x11);
        machine->dma->channels[3].a_addr = 0x1111;
        ppu_rasterCaptureHdmaSources();
        boundary();
        w(0x2C, 0x02);
        std::fill(ram, ram + SNES_WRAM_SIZE, 0x22);
        machine->dma->channels[3].a_addr = 0x4444;
        ppu->vram[9] = 0x9999;
    };
    struct Case {
        const char* what;
        void (*interrupt)(Ppu*);
    };
    const Case cases[] = {
        {"field boundary", [](Ppu*) { ppu_rasterFieldBoundary(); }},
        {"second replay", [](Ppu* p) { ppu_rasterRenderBegin(p); }},
        {"re-arm", [](Ppu* p) { ppu_rasterBegin(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prepare();
        ppu_rasterRenderBegin(ppu);
        ASSERT_EQ(ppu->regs.tm, 0x01);
        ASSERT_EQ(ram[0], 0x11);  // the captured work RAM stands in during the replay
        ASSERT_EQ(machine->dma->channels[3].a_addr, 0x1111);
        ppu->vram[9] = 0;  // drawing-time changes
        c.interrupt(ppu);
        ppu_rasterRenderEnd(ppu);
        EXPECT_EQ(ppu->regs.tm, 0x02);
        EXPECT_EQ(ppu->vram[9], 0x9999);
        EXPECT_EQ(ram[0], 0x22);
        EXPECT_EQ(machine->dma->channels[3].a_addr, 0x4444);
        EXPECT_EQ(machine->dma->machine, machine);
    }
}

TEST_F(RasterTest, TheBeamMarksFieldsAndCapturesHdmaSources) {
    ppu_set_raster_probe_observer([](int phase) { g_phases.push_back(phase); });
    snes_set_hdma_beam_enabled(machine, false);
    place_beam(224, 0);
    snes_advance_master_cycles(machine, SNES_LINE_CLOCKS);  // not armed: phase 1 only
    EXPECT_EQ(g_phases, std::vector<int>({1}));
    ppu_rasterBegin(ppu);
    place_beam(224, 0);
    snes_advance_master_cycles(machine, SNES_LINE_CLOCKS);
    EXPECT_EQ(g_phases, std::vector<int>({1, 1, 2}));
    RasterMemoryProbe mem;
    EXPECT_EQ(ppu_rasterMemoryProbe(&mem), 0u);
    const uint64_t serial = mem.recording_serial;
    ram[0x1234] = 0x77;
    place_beam(261, 0);
    snes_advance_master_cycles(machine, SNES_LINE_CLOCKS);  // frame wrap
    EXPECT_EQ(ppu_rasterMemoryProbe(&mem), 1u);
    EXPECT_EQ(mem.used_serial, serial);
    ram[0x1234] = 0;
    place_beam(224, 0);
    snes_advance_master_cycles(machine, SNES_LINE_CLOCKS);
    g_phases.clear();
    ppu_rasterRenderBegin(ppu);
    EXPECT_EQ(ram[0x1234], 0x77);
    ppu_rasterMemoryProbe(&mem);
    EXPECT_EQ(mem.used_serial, serial);
    EXPECT_EQ(mem.recording_serial, serial + 1);
    ppu_rasterRenderEnd(ppu);
    EXPECT_EQ(ram[0x1234], 0);
    EXPECT_EQ(g_phases, std::vector<int>({3, 4, 5, 6}));
}

TEST_F(RasterTest, DumpDescribesBothBanksAsJson) {
    ppu_rasterBegin(ppu);
    place_beam(230, 0);
    w(0x2C, 0x15);
    place_beam(12, 0);
    w(0x02, 0x00);
    w(0x04, 0x01);
    w(0x04, 0x02);
    w(0x18, 0x01);
    boundary();
    w(0x00, 0x0F);

    std::vector<char> buf(1 << 16);
    const size_t n = ppu_rasterDebugDump(buf.data(), buf.size());
    ASSERT_EQ(n, std::strlen(buf.data()));
    const nlohmann::json j = nlohmann::json::parse(std::string(buf.data(), n));
    EXPECT_EQ(j["armed"], 1);
    EXPECT_EQ(j["have_completed"], 1);
    const nlohmann::json& done = j["completed"];
    EXPECT_EQ(done["count"], 6);  // five register-log entries and one VRAM word
    EXPECT_EQ(done["memory_count"], 1);
    EXPECT_EQ(done["dropped"], 0);
    ASSERT_EQ(done["entries"].size(), 5u);
    EXPECT_EQ(done["entries"][0], nlohmann::json::parse(R"({"l":230,"r":"0x212C","v":"0x15"})"));
    EXPECT_EQ(done["entries"][1], nlohmann::json::parse(R"({"l":12,"r":"0x2102","v":"0x00"})"));
    // The OAM port, noted with OAMADDL, stepped past the word written on the same line.
    EXPECT_EQ(done["entries"][2], nlohmann::json::parse(R"({"l":12,"r":"0x2102","port":"0x0001"})"));
    EXPECT_EQ(done["entries"][3], nlohmann::json::parse(R"({"l":12,"r":"0x2104","oam":true})"));
    // The VRAM port stepped past the word written.
    EXPECT_EQ(done["entries"][4], nlohmann::json::parse(R"({"l":12,"r":"0x2116","port":"0x0001"})"));
    EXPECT_EQ(j["recording"]["base"]["tm"], "0x15");
    EXPECT_EQ(j["recording"]["entries"].size(), 1u);

    // Too little room for the banks: only the opening; and never past the buffer.
    std::vector<char> small(40, '#');
    const size_t opening = ppu_rasterDebugDump(small.data(), small.size());
    EXPECT_EQ(std::string(small.data(), opening), "{\"armed\":1,\"have_completed\":1,");
    for (size_t size : {size_t{1}, size_t{33}, size_t{300}, size_t{700}}) {
        std::vector<char> b(size + 8, '#');
        const size_t len = ppu_rasterDebugDump(b.data(), size);
        EXPECT_LT(len, size);
        EXPECT_EQ(b[len], '\0');
        for (size_t i = size; i < b.size(); i++) EXPECT_EQ(b[i], '#') << size;
    }
}

}  // namespace
