// Guards the whole machine as an interpreted ROM sees it against interrupts taken at the wrong
// line or not at all, lost DMA and HDMA transfers, wrong arithmetic and pad bits, a wrong
// picture, silence from the sound chip, and CPU or SPC700 instructions that misbehave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "hw/cart/sa1.h"
#include "rom_run_fixture.h"

namespace {

constexpr uint32_t PAD_A = 0x100;

// The console's automatic-read word for a pad word: bit i of the pad lands in bit 15 - i.
uint16_t joy_register(uint16_t pad) {
    uint16_t out = 0;
    for (int i = 0; i < 12; i++) {
        if (pad & (1u << i)) out |= static_cast<uint16_t>(1u << (15 - i));
    }
    return out;
}

class RomRunTest : public RomRun {
   protected:
    // One logged IRQ entry of run_interrupts: the beam counters the handler latched.
    struct Beam {
        uint16_t v, h;
    };
    Beam logged(uint32_t at) const { return {wram16(at), wram16(at + 2)}; }
};

TEST_F(RomRunTest, TimerIrqsWaiAndNmiReachTheGuestAtTheirLines) {
    ASSERT_TRUE(boot("run_interrupts"));
    run(40);
    ASSERT_EQ(wram(0x1F), 0xA5) << "the ROM did not get through every phase";

    // The handler latches the counters a few dozen dots after the IRQ point.
    constexpr uint16_t LATENCY_DOTS = 80;
    for (int i = 0; i < 3; i++) {
        const Beam b = logged(0x0200 + 4 * i);
        EXPECT_EQ(b.v, 100) << "V-IRQ entry " << i;
        EXPECT_LT(b.h, LATENCY_DOTS) << "V-IRQ entry " << i;
    }
    for (int i = 0; i < 5; i++) {
        const Beam b = logged(0x0210 + 4 * i);
        EXPECT_GE(b.h, 0x80) << "H-IRQ entry " << i;
        EXPECT_LT(b.h, 0x80 + LATENCY_DOTS) << "H-IRQ entry " << i;
        if (i > 0) {
            EXPECT_EQ(b.v, logged(0x0210 + 4 * (i - 1)).v + 1) << "one H-IRQ per line";
        }
    }
    for (int i = 0; i < 2; i++) {
        const Beam b = logged(0x0240 + 4 * i);
        EXPECT_EQ(b.v, 60) << "H+V entry " << i;
        EXPECT_GE(b.h, 0x40);
        EXPECT_LT(b.h, 0x40 + LATENCY_DOTS);
    }
    EXPECT_EQ(logged(0x0260).v, 150) << "the IRQ that woke WAI";
    EXPECT_EQ(wram16(0x10), 150) << "WAI returns after the handler, still on the IRQ's line";
    EXPECT_EQ(wram16(0x14), 150) << "WAI with I set ends at the IRQ";
    EXPECT_EQ(wram(0x16), 0x80) << "the IRQ was raised but not taken";
    EXPECT_EQ(wram(0x17), wram(0x18)) << "no handler ran while I was set";
    EXPECT_EQ(static_cast<uint16_t>(wram16(0x1C) - wram16(0x1A)), 10) << "each WAI woken by one NMI";
}

TEST_F(RomRunTest, GeneralDmaAndHdmaMoveTheirBytes) {
    ASSERT_TRUE(boot("run_dma"));
    run(3);
    ASSERT_EQ(wram(0x1F), 0xA5);
    for (uint32_t i = 0; i < 64; i++) {
        const uint8_t want = static_cast<uint8_t>(i * 7 + 3);
        const uint16_t word = g_ppu->vram[0x1000 + i / 2];
        EXPECT_EQ(i & 1 ? word >> 8 : word & 0xFF, want) << "VRAM byte " << i;
    }
    for (uint32_t i = 0; i < 32; i++) EXPECT_EQ(wram(0x3000 + i), static_cast<uint8_t>(i * 11 + 5)) << i;
    EXPECT_EQ(g_ppu->cgram[0], 0x001F);
    for (uint32_t i = 1; i < 16; i++) EXPECT_EQ(g_ppu->cgram[i], i * 0x0421) << "colour " << i;
    // VRAM read back through $2139/$213A: the first word comes from the latch filled when the
    // address was set, and is read again when the first increment refills the latch.
    EXPECT_EQ(wram(0x3100), 3);
    EXPECT_EQ(wram(0x3101), 10);
    for (uint32_t i = 0; i < 60; i++) EXPECT_EQ(wram(0x3104 + i), static_cast<uint8_t>((i + 2) * 7 + 3)) << i;

    // HDMA writes INIDISP per line: brightness 15, 8, 15, 3 in bands of 16 lines of red.
    draw();
    const int band_brightness[4] = {15, 8, 15, 3};
    for (int band = 0; band < 4; band++) {
        const uint32_t want = static_cast<uint32_t>(255 * band_brightness[band] / 15) << 16;
        for (int row = band * 16; row < band * 16 + 16; row++)
            EXPECT_EQ(pixel(40, row), want) << "row " << row;
    }
    EXPECT_EQ(pixel(40, 200), pixel(40, 60)) << "the last value stays";
}

TEST_F(RomRunTest, MultiplierDividerAndBothPadReads) {
    ASSERT_TRUE(boot("run_arith_joypad"));
    const uint16_t pad = 0x949;  // B, Start, Left, A, R
    run(3);
    ASSERT_EQ(wram(0x1F), 0xA5);
    EXPECT_EQ(wram16(0x20), 0x12 * 0x34);
    EXPECT_EQ(wram16(0x22), 0xFE01);
    EXPECT_EQ(wram16(0x24), 0xFFFF / 7);
    EXPECT_EQ(wram16(0x26), 0xFFFF % 7);
    EXPECT_EQ(wram16(0x28), 0xFFFF) << "division by zero";
    EXPECT_EQ(wram16(0x2A), 0x1234) << "the remainder of a division by zero is the dividend";

    run(2, pad);
    EXPECT_EQ(wram16(0x10), joy_register(pad)) << "automatic read";
    EXPECT_EQ(wram16(0x12), joy_register(pad)) << "serial read";
    run(2, 0x30 | 0x01);  // up and down together never reach the console
    EXPECT_EQ(wram16(0x10), joy_register(0x01));
    run(1, 0);
    EXPECT_EQ(wram16(0x10), 0);
    EXPECT_EQ(wram16(0x12), 0);
}

TEST_F(RomRunTest, SceneShowsTilesSpriteAndBackdrop) {
    ASSERT_TRUE(boot("run_scene"));
    ASSERT_EQ(g_ppu->extra_space, 0);
    run(3);
    ASSERT_EQ(wram(0x1F), 0xA5);
    draw();
    // Tile row 3 is background lines 24-31, shown on output rows 23-30.
    EXPECT_EQ(pixel(2 * 8 + 4, 27), 0xFF0000u) << "red tile";
    EXPECT_EQ(pixel(3 * 8 + 4, 27), 0x00FF00u) << "green tile";
    EXPECT_EQ(pixel(4 * 8 + 0, 23), 0xFFFFFFu) << "checkerboard, first tile row: colour 3";
    EXPECT_EQ(pixel(4 * 8 + 1, 23), 0x0000A5u) << "checkerboard, first tile row: transparent";
    EXPECT_EQ(pixel(4 * 8 + 0, 24), 0x0000A5u) << "checkerboard, second tile row";
    EXPECT_EQ(pixel(4 * 8 + 1, 24), 0xFFFFFFu) << "checkerboard, second tile row";
    EXPECT_EQ(pixel(2 * 8 + 4, 22), 0x0000A5u) << "above the tiles";
    // The sprite at Y=50 starts on line 51, output row 50.
    EXPECT_EQ(pixel(104, 53), 0xFFFF00u) << "sprite";
    EXPECT_EQ(pixel(104, 49), 0x0000A5u) << "above the sprite";
    EXPECT_EQ(pixel(108, 53), 0x0000A5u) << "right of the sprite";
    EXPECT_EQ(pixel(200, 150), 0x0000A5u) << "backdrop";
}

// The pad echo ROM that the keyboard tests press: the whole picture follows pad 1, green while A
// is held, red for any other button, dark blue for none; a press shows on the frame it is held.
TEST_F(RomRunTest, PadEchoPaintsTheBackdropFromPadOne) {
    ASSERT_TRUE(boot("host_pad_echo"));
    run(3);
    ASSERT_EQ(wram(0x1F), 0xA5);
    struct Case {
        const char* name;
        uint32_t pads;
        uint32_t colour;
    } cases[] = {
        {"nothing held", 0x000, 0x0000A5u},
        {"A", 0x100, 0x00FF00u},
        {"A with others", 0x100 | 0x001 | 0x010, 0x00FF00u},
        {"B", 0x001, 0xFF0000u},
        {"Start", 0x008, 0xFF0000u},
        {"R", 0x800, 0xFF0000u},
        {"released again", 0x000, 0x0000A5u},
        {"A on pad 2 only", 0x100 << 12, 0x0000A5u},
    };
    for (const Case& c : cases) {
        run(1, c.pads);
        draw();
        EXPECT_EQ(pixel(0, 0), c.colour) << c.name;
        EXPECT_EQ(pixel(255, 223), c.colour) << c.name << ": the whole picture";
        EXPECT_EQ(pixel(128, 100), c.colour) << c.name;
    }
}

TEST_F(RomRunTest, UploadedSoundProgramPlaysATwoKilohertzTone) {
    ASSERT_TRUE(boot("run_spc_tone"));
    run(30);
    ASSERT_EQ(wram(0x1F), 0xA5);
    ASSERT_GT(audio.size(), 2u * 32040 * 4 / 10) << "about 534 output frames a frame";
    // The last tenth of a second: a full-swing square wave of 2,000 Hz, 400 sign changes.
    const size_t frames = audio.size() / 2;
    int peak = 0, crossings = 0;
    for (size_t f = frames - 3204; f < frames; f++) {
        const int left = audio[2 * f];
        peak = std::max(peak, std::abs(left));
        if (f > frames - 3204 && (left >= 0) != (audio[2 * (f - 1)] >= 0)) crossings++;
        EXPECT_EQ(audio[2 * f + 1], left) << "both sides at full volume";
    }
    EXPECT_GT(peak, 12000);
    EXPECT_NEAR(crossings, 400, 4);
}

TEST_F(RomRunTest, Sa1BoardRunsBothProcessorsFromTheMainCpusProgram) {
    ASSERT_TRUE(boot("sa1_interrupts"));
    ASSERT_EQ(machine->cart->type, CART_SA1);
    run(10);
    const uint8_t* iram = machine->cart->sa1->iram;
    EXPECT_GT(iram[0x10] | iram[0x11] << 8, 1000) << "the SA-1's main loop runs";
    EXPECT_EQ(iram[0x20], 1) << "the main CPU sent one NMI";
    EXPECT_EQ(iram[0x30], 10) << "the SA-1's timer IRQ at line 10 of every frame";
    EXPECT_EQ(iram[0x40], 0) << "no interrupt went through the ROM's vectors";
}

TEST_F(RomRunTest, SameRomTwiceGivesTheSameFrames) {
    std::vector<uint32_t> first;
    for (int pass = 0; pass < 2; pass++) {
        if (pass) TearDown();
        ASSERT_TRUE(boot("run_cpu_heavy"));
        std::vector<uint32_t> hashes;
        for (int f = 0; f < 20; f++) {
            run(1);
            uint32_t h = 2166136261u;
            for (uint32_t i = 0; i < SNES_WRAM_SIZE; i++) h = (h ^ g_ram[i]) * 16777619u;
            hashes.push_back(h);
        }
        if (pass == 0)
            first = hashes;
        else
            EXPECT_EQ(hashes, first);
    }
}

// ---- the self-checking CPU and SPC700 test ROMs ----------------------------------------------------

// Text the ROMs print into the BG tilemap: one ASCII character per VRAM word.
std::string vram_text(uint16_t word, int length) {
    std::string s;
    for (int i = 0; i < length; i++) s.push_back(static_cast<char>(g_ppu->vram[word + i] & 0xFF));
    return s;
}

class SelfCheckingRom : public RomRun, public ::testing::WithParamInterface<const char*> {};

TEST_P(SelfCheckingRom, ReachesSuccessWithoutAFailure) {
    const std::string dir = pellory_test_data_dir("roms/gilyon", "PELLORY_TEST_GILYON_DIR");
    if (dir.empty()) PELLORY_TEST_NEEDS("the self-checking ROMs (test-data/roms/gilyon) are not here");
    ASSERT_TRUE(boot_image(pellory_test_read_file(dir + "/" + GetParam())));
    constexpr int MAX_FRAMES = 3000;
    std::set<std::string> failed;
    bool success = false;
    for (int frame = 0; frame < MAX_FRAMES && !success; frame++) {
        // After a failure the ROM waits for A: press it on one frame in thirty.
        run(1, frame % 30 == 29 ? PAD_A : 0);
        const std::string status = vram_text(0x0032, 7);
        if (status.rfind("Failed", 0) == 0) failed.insert(vram_text(0x006E, 4));
        success = status == "Success";
    }
    EXPECT_TRUE(success) << "no \"Success\" after " << MAX_FRAMES << " frames";
    std::string list;
    for (const std::string& t : failed) list += " " + t;
    EXPECT_TRUE(failed.empty()) << "failed tests:" << list;
}

INSTANTIATE_TEST_SUITE_P(Gilyon, SelfCheckingRom, ::testing::Values("cputest.sfc", "spctest.sfc"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).substr(0, 3) == "cpu" ? "Cpu65816" : "Spc700";
                         });

}  // namespace
