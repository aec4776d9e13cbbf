// Guards text translation on the running console against patches that miss the cartridge's own
// ROM image, work RAM or VRAM, against VRAM data-port writes that fail to re-arm the VRAM pass,
// against "off" touching what belongs to the game, and against a table loaded before the
// console starts never reaching the ROM.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "content/snes_text_xlate.h"
#include "hw/ppu/ppu.h"
#include "runtime/common_rtl.h"
#include "runtime/rom_run_fixture.h"
#include "runtime/vantrel_hw.h"
#include "xlate_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// run_xlate keeps HELLO (glyphs $10 $11 $12 $12 $13) at ROM offset $7000, copies it to
// $7E:0200 and stores HELLO and a blank at VRAM word $1000, $A55A at word $1100 and $EEEE twice
// at word $1200 after every NMI while $7E:0010 is zero.
const std::string kTable =
    kXlateFont +
    "[[rom_patch]]\naddress = 0x7000\nsource_hex = \"10 11 12 12 13\"\nfr = \"SALUT\"\n"
    "[[ram_patch]]\naddress = 0x7E0200\nsource_hex = \"10-11-12-12-13\"\nfr = \"SALUT\"\n"
    "[[vram_patch]]\naddress = 0x2000\nsource_hex = \"101112121300\"\nfr = \"SALUT!\"\n"
    "[[vram_patch]]\naddress = 0x2400\nsource_hex = \"01020304\"\n"
    "guard_address = 0x2200\nguard_hex = \"5A A5\"\nfr_hex = \"31 32 33 34\"\n";

const Bytes kHello = {0x10, 0x11, 0x12, 0x12, 0x13};
const Bytes kSalut = {0x20, 0x21, 0x22, 0x23, 0x24};
const Bytes kVramHello = {0x10, 0x11, 0x12, 0x12, 0x13, 0x00};
const Bytes kVramSalut = {0x20, 0x21, 0x22, 0x23, 0x24, '!'};
const Bytes kGuardedSource = {0xEE, 0xEE, 0xEE, 0xEE};
const Bytes kGuardedTarget = {0x31, 0x32, 0x33, 0x34};

class XlateRom : public RomRun {
   protected:
    void SetUp() override {
        RomRun::SetUp();
        snes_text_xlate_install_core_hooks();  // the PPU tells the translation of VRAM writes
    }
    void TearDown() override {
        snes_text_xlate_shutdown_c();
        ppu_set_vram_write_notice_hook(nullptr);
        RomRun::TearDown();
    }
    bool load(const char* language = "fr") {
        return snes_text_xlate_init_c(files.write(kTable).c_str(), language);
    }
    Bytes rom(uint32_t offset, size_t count) const {
        return Bytes(machine->cart->rom + offset, machine->cart->rom + offset + count);
    }
    Bytes ram(uint32_t offset, size_t count) const { return Bytes(g_ram + offset, g_ram + offset + count); }
    Bytes vram(uint32_t word, size_t count) const {
        Bytes out;
        for (size_t i = 0; i < count; i++) {
            const uint16_t w = g_ppu->vram[word + i / 2];
            out.push_back(static_cast<uint8_t>(i & 1 ? w >> 8 : w & 0xFF));
        }
        return out;
    }
    // Stored straight into VRAM, past the data port.
    void put_vram(uint32_t word, const Bytes& bytes) {
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            g_ppu->vram[word + i / 2] = static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8);
        }
    }
    uint64_t stat(const char* name) {
        char buffer[1024];
        snes_text_xlate_debug_json_c("stats", buffer, sizeof buffer);
        return nlohmann::json::parse(buffer)[name].get<uint64_t>();
    }
    // The game's frame, then the frame pass the game code calls between frames.
    void frame() {
        run(1);
        snes_text_xlate_on_frame_c();
    }

    XlateTableFiles files;
};

TEST_F(XlateRom, TranslatesRomRamAndVramAndOffRestoresOnlyTheRom) {
    ASSERT_TRUE(boot("run_xlate"));
    run(2);
    ASSERT_EQ(wram(0x1F), 0xA5);
    ASSERT_EQ(ram(0x200, 5), kHello);
    ASSERT_EQ(vram(0x1000, 6), kVramHello);
    ASSERT_EQ(vram(0x1200, 4), kGuardedSource);

    ASSERT_EQ(load(), 1) << snes_text_xlate_last_error_c();
    snes_text_xlate_on_frame_c();
    EXPECT_EQ(rom(0x7000, 5), kSalut);
    EXPECT_EQ(ram(0x200, 5), kSalut);
    EXPECT_EQ(vram(0x1000, 6), kVramSalut);
    EXPECT_EQ(vram(0x1200, 4), kGuardedTarget) << "the guard the game wrote matches";

    frame();
    EXPECT_EQ(ram(0x200, 5), kSalut) << "the game copied HELLO again";
    EXPECT_EQ(vram(0x1000, 6), kVramSalut);
    EXPECT_EQ(stat("rom_applies"), 1u);
    EXPECT_EQ(stat("ram_applies"), 2u);
    EXPECT_EQ(stat("vram_applies"), 4u);

    snes_text_xlate_set_language_c("off");
    snes_text_xlate_on_frame_c();
    EXPECT_EQ(rom(0x7000, 5), kHello);
    EXPECT_EQ(ram(0x200, 5), kSalut) << "work RAM is left to the game";
    EXPECT_EQ(vram(0x1000, 6), kVramSalut) << "VRAM is left to the game";
    frame();
    EXPECT_EQ(ram(0x200, 5), kHello);
    EXPECT_EQ(vram(0x1000, 6), kVramHello);
    EXPECT_EQ(vram(0x1200, 4), kGuardedSource);
    EXPECT_EQ(stat("rom_applies"), 2u);
}

TEST_F(XlateRom, TheGamesVramWritesReArmTheVramPass) {
    ASSERT_TRUE(boot("run_xlate"));
    run(2);
    ASSERT_EQ(load(), 1);
    snes_text_xlate_on_frame_c();
    ASSERT_EQ(vram(0x1000, 6), kVramSalut);

    g_ram[0x10] = 1;  // the game stops writing
    frame();
    put_vram(0x1000, kVramHello);
    snes_text_xlate_on_frame_c();
    EXPECT_EQ(vram(0x1000, 6), kVramHello) << "no data-port write, no VRAM pass";
    frame();
    EXPECT_EQ(vram(0x1000, 6), kVramHello);

    g_ram[0x10] = 0;
    frame();
    EXPECT_EQ(vram(0x1000, 6), kVramSalut);

    // Generated code stores whole words through a path of its own.
    g_ram[0x10] = 1;
    frame();
    put_vram(0x1000, kVramHello);
    snes_text_xlate_on_frame_c();
    ASSERT_EQ(vram(0x1000, 6), kVramHello);
    WriteReg(0x2116, 0x00);
    WriteReg(0x2117, 0x30);
    WriteRegWord(0x2118, 0x1234);
    snes_text_xlate_on_frame_c();
    EXPECT_EQ(vram(0x1000, 6), kVramSalut) << "a word store of compiled code did not re-arm the pass";
}

// A loaded state brings VRAM back as it was saved, past the data port; the translation used to
// stay away until the game next wrote VRAM.
TEST_F(XlateRom, ALoadedStateIsTranslatedWithoutWaitingForTheGame) {
    ASSERT_TRUE(boot("run_xlate"));
    run(2);
    g_ram[0x10] = 1;  // the game stops writing VRAM, in the saved state too
    frame();
    std::vector<uint8_t> saved(RtlSaveSnapshotToMemory(nullptr, 0));
    ASSERT_FALSE(saved.empty());
    ASSERT_EQ(RtlSaveSnapshotToMemory(saved.data(), saved.size()), saved.size());
    ASSERT_EQ(vram(0x1000, 6), kVramHello) << "saved untranslated";

    ASSERT_EQ(load(), 1);
    snes_text_xlate_on_frame_c();
    ASSERT_EQ(vram(0x1000, 6), kVramSalut);
    ASSERT_TRUE(RtlLoadSnapshotFromMemory(saved.data(), saved.size()));
    ASSERT_EQ(vram(0x1000, 6), kVramHello);
    frame();
    EXPECT_EQ(vram(0x1000, 6), kVramSalut) << "the frame after the load";
}

// A frame pass before the console exists used to spend the ROM pass, so the ROM stayed
// untranslated until the next language change.
TEST_F(XlateRom, ATableLoadedBeforeTheConsoleReachesItsRom) {
    ASSERT_EQ(load(), 1);
    snes_text_xlate_on_frame_c();
    snes_text_xlate_on_vram_write_c(0);
    snes_text_xlate_on_frame_c();
    ASSERT_TRUE(boot("run_xlate"));
    ASSERT_EQ(rom(0x7000, 5), kHello);
    frame();
    frame();
    EXPECT_EQ(rom(0x7000, 5), kSalut);
    EXPECT_EQ(ram(0x200, 5), kSalut);
    EXPECT_EQ(vram(0x1000, 6), kVramSalut);
}

}  // namespace
