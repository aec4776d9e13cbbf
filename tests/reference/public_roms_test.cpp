// The published test ROMs and demos of the shared test data, run headless in our console model
// and judged by the best oracle each has: a self-checking ROM by the verdict it writes into its
// text screen, a demo with its author's picture by that picture, every other ROM by the
// reference core's picture (and sound, for the sound demos). Guards against faults of the CPU,
// the coprocessors, the PPU, the APU and the console's timing that programs written for the
// console reveal and our own scene ROMs miss.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "reference/ref_compare.h"
#include "reference/ref_core.h"
#include "reference/romrun_runner.h"
#include "test_support.h"

namespace {

// ---- how a ROM reports -------------------------------------------------------------------

// A self-checking ROM's text screen: a 32x32 map at VRAM word `map` whose tile numbers (low ten
// bits) plus `char_offset` are ASCII codes. The ROM passes when no `fail` text ever shows on
// the screens read during the run and the last one holds the `pass` text.
struct TextScreen {
    // A word address, not a byte address: screen_text doubles it to index the VRAM bytes. The map
    // spans 1,024 words, so 0x7C00 is the last start that fits without wrapping: 0x7C00 + 1,023 =
    // 0x7FFF.
    uint16_t map;
    // Stays 0 when the font's tile numbers already are ASCII codes. A font whose tile 0 is the
    // blank takes 0x20: tile 0x30 then reads as 0x50, "P".
    int char_offset;
    // Matched as a case-sensitive substring of the last screen read. It has to lie within one row,
    // because screen_text ends each row with a line break.
    const char* pass;
    // Searched in each screen read, and before `pass`, so a screen that shows both texts counts as
    // a failure.
    const char* fail;
};

// blargg's console: "Passed", or "Failed" with a code.
const TextScreen kBlargg = {0x0800, 0, "Passed", "Failed"};
// blargg's SPC suite prints upper case.
const TextScreen kBlarggSpc = {0x0800, 0, "PASSED TESTS", "FAILED"};
// PeterLemon's test screens: one line per case ending in PASS or FAIL; each screen replaces the
// one before, and a failing case stops the ROM on its screen.
const TextScreen kPeterLemon = {0x7C00, 0, "PASS", "FAIL"};
// absindx's SA-1 tests: a result line.
const TextScreen kAbsindx = {0x0000, 0, "RESULT  : PASSED", "FAILED"};

// The oracle also decides what the runner has to deliver: Verdict needs VRAM dumps and no picture,
// the other two need the picture after the last frame and no dumps. Reference is the one value
// that needs the reference core to be installed.
enum class Oracle {
    Verdict,    // the ROM's own text screen
    Author,     // the author's picture beside the ROM
    Reference,  // the reference core's picture, and its sound with `audio`
};

// One line of the plan and the parameter of one test. The record owns only its input script; its
// pointers refer to string literals and to the TextScreen constants above, so copies of it stay
// valid.
struct PublicRom {
    // Also the key that known_difference compares character by character, and the source of the
    // test's name, so a renamed ROM needs the same change in both tables.
    const char* path;  // under roms/public
    Oracle oracle;
    // Counted from 1. The same number serves as the key under which the judges look up our
    // picture, so it must be the frame that was requested from the runner.
    int frames;                // frames run; pictures are taken after the last one
    // Null for the other two oracles. judge_verdict dereferences it without a check, so a Verdict
    // line has to carry a screen.
    const TextScreen* screen;  // Verdict

    bool audio;  // Reference: compare the sound too
    // Pairs of first frame and pad word; a word holds until a later pair replaces it. kHoldBThenA
    // gives B for frames 1-199, B and A for 200-299, A alone for 300-399 and nothing from 400 on.
    // An empty script leaves the pad at 0.
    PadScript input;
};

// Test names and failure lines show the ROM, not the record's bytes.
void PrintTo(const PublicRom& rom, std::ostream* out) {
    *out << rom.path;
}

// blargg's strobe test asks for B held, then A held while B is let go.
const PadScript kHoldBThenA = {{1, 0x0001}, {200, 0x0101}, {300, 0x0100}, {400, 0x0000}};

// Stores the address of `screen`, not a copy, so the argument has to outlive the plan. Pass one of
// the namespace-scope constants; a temporary would leave a dangling pointer once the call's full
// expression ends.
PublicRom verdict(const char* path, int frames, const TextScreen& screen, PadScript input = {}) {
    return {path, Oracle::Verdict, frames, &screen, false, std::move(input)};
}
// The author's picture lies beside the ROM, named as it with ".png".
PublicRom author(const char* path) {
    // The run length is fixed at 600 frames, so the author's picture must show what the demo
    // displays at that point. A demo that needs another length has to be given its own parameter
    // here.
    return {path, Oracle::Author, 600, nullptr, false, {}};
}
// The defaults suit a ROM with a settled picture and no interest in sound. `audio` makes the
// runner record sound and makes the verdict depend on both picture and sound.
PublicRom reference(const char* path, int frames = 600, bool audio = false) {
    return {path, Oracle::Reference, frames, nullptr, audio, {}};
}

// Every ROM of the folder, one line each, sorted by path. The JPEG photos beside some of
// undisbeliever's INIDISP ROMs show a console's glitch that appears on some starts only (their
// README), so those ROMs are judged by the reference core's picture.
std::vector<PublicRom> public_roms() {
    // clang-format off
    return {
        verdict("absindx-sa1/SA1RamProtectionTest.sfc", 600, kAbsindx),
        verdict("blargg/2010-03-14/controller_strobebehavior.smc", 600, kBlargg, kHoldBThenA),
        verdict("blargg/2010-03-14/exec_io_tests/2-test_single_instr.smc", 600, kBlargg),
        verdict("blargg/2010-03-14/exec_io_tests/3-test_write_disable.smc", 600, kBlargg),
        verdict("blargg/2010-03-14/speed_2_freezes2.smc", 600, kBlargg),
        verdict("blargg/2010-03-14/test_ram_disable_ipl.smc", 600, kBlargg),
        verdict("blargg/2010-03-14/test_timer_speed2.smc", 900, kBlargg),
        verdict("blargg/2010-03-14/test_timer_stop.smc", 900, kBlargg),
        verdict("blargg/snes_adc_sbc/test_adc_16.smc", 1200, kBlargg),
        verdict("blargg/snes_adc_sbc/test_sbc.smc", 1200, kBlargg),
        verdict("blargg/spc6/spc_mem_access_times.sfc", 600, kBlarggSpc),
        verdict("blargg/test_adc_sbc/test_sbc.smc", 1200, kBlargg),
        verdict("peterlemon/BANK/HiROMFastROM/BANKHiROMFastROM.sfc", 600, kPeterLemon),
        verdict("peterlemon/BANK/LoROMFastROM/BANKLoROMFastROM.sfc", 600, kPeterLemon),
        author("peterlemon/CHIP/GSU/2BPP/FillPoly/256x160/GSU2BPP256x160FillPoly.sfc"),
        author("peterlemon/CHIP/GSU/2BPP/PlotLine/256x160/GSU2BPP256x160PlotLine.sfc"),
        author("peterlemon/CHIP/GSU/4BPP/PlotLine/256x128/GSU4BPP256x128PlotLine.sfc"),
        author("peterlemon/CHIP/GSU/4BPP/PlotLine/256x160/GSU4BPP256x160PlotLine.sfc"),
        author("peterlemon/CHIP/GSU/4BPP/PlotPixel/256x128/GSU4BPP256x128PlotPixel.sfc"),
        author("peterlemon/CHIP/GSU/8BPP/FillPoly/256x192/GSU8BPP256x192FillPoly.sfc"),
        author("peterlemon/CHIP/GSU/8BPP/PlotLine/256x192/GSU8BPP256x192PlotLine.sfc"),
        author("peterlemon/CHIP/GSU/8BPP/PlotPixel/256x128/GSU8BPP256x128PlotPixel.sfc"),
        verdict("peterlemon/CHIP/GSU/GSUTest/ADC/GSUADC.sfc", 600, kPeterLemon),
        verdict("peterlemon/CHIP/GSU/GSUTest/DEC/GSUDEC.sfc", 600, kPeterLemon),
        verdict("peterlemon/CHIP/GSU/GSUTest/FMULT/GSUFMULT.sfc", 600, kPeterLemon),
        verdict("peterlemon/CHIP/GSU/GSUTest/IBT/GSUIBT.sfc", 600, kPeterLemon),
        verdict("peterlemon/CHIP/GSU/GSUTest/IWT/GSUIWT.sfc", 600, kPeterLemon),
        verdict("peterlemon/CHIP/GSU/GSUTest/LMULT/GSULMULT.sfc", 600, kPeterLemon),
        verdict("peterlemon/CPUTest/CPU/ADC/CPUADC.sfc", 600, kPeterLemon),
        verdict("peterlemon/CPUTest/CPU/AND/CPUAND.sfc", 600, kPeterLemon),
        verdict("peterlemon/CPUTest/CPU/CMP/CPUCMP.sfc", 600, kPeterLemon),
        verdict("peterlemon/CPUTest/CPU/JMP/CPUJMP.sfc", 600, kPeterLemon),
        verdict("peterlemon/CPUTest/CPU/LDR/CPULDR.sfc", 600, kPeterLemon),
        verdict("peterlemon/CPUTest/CPU/PHL/CPUPHL.sfc", 600, kPeterLemon),
        verdict("peterlemon/CPUTest/CPU/ROL/CPUROL.sfc", 600, kPeterLemon),
        verdict("peterlemon/CPUTest/CPU/TRN/CPUTRN.sfc", 600, kPeterLemon),
        verdict("peterlemon/CPUTest/SPC700/SBC/SPC700SBC.sfc", 600, kPeterLemon),
        author("peterlemon/HelloWorld/HelloWorld.sfc"),
        author("peterlemon/PPU/BGMAP/8x8/2BPP/8x8BG4Map2BPP32x328PAL/8x8BG4Map2BPP32x328PAL.sfc"),
        author("peterlemon/PPU/BGMAP/8x8/8BPP/TileFlip/8x8BGMapTileFlip.sfc"),
        author("peterlemon/PPU/GreenSpace/GreenSpace.sfc"),
        author("peterlemon/PPU/HDMA/HiColor64PerTileRow/HiColor64PerTileRow.sfc"),
        author("peterlemon/PPU/HDMA/Mode7HDMA/Mode7HDMA.sfc"),
        author("peterlemon/PPU/HDMA/RedSpace9BitHDMA/RedSpace9BitHDMA.sfc"),
        author("peterlemon/PPU/Interlace/InterlaceFont/InterlaceFont.sfc"),
        author("peterlemon/PPU/Mosaic/Mode5/MosaicMode5.sfc"),
        author("peterlemon/PlotLine/Mode7/PlotLineMode7.sfc"),
        reference("peterlemon/SPC700/PlayBRRSample/PlayBRRSample.sfc", 600, true),
        reference("peterlemon/SPC700/SpeechSynth/SpeechSynth.sfc", 600, true),
        reference("ppu-misc/93143-hblank-dma-vram/hvdma_max.sfc"),
        reference("ppu-misc/hdma_midframe/demo.smc"),
        reference("ppu-misc/motive/HblankEmuTest.sfc"),
        reference("sa1-speedtest/speed_test_v51.sfc"),
        reference("sour/op_timing_test_v2.sfc"),
        reference("timing-misc/blobs/test_irq4200.smc"),
        reference("timing-misc/byuu-snestest_082506/test_dma.smc"),
        reference("timing-misc/byuu-snestest_082506/test_vram.smc"),
        reference("timing-misc/nmi_irq/demo_nmi.smc"),
        reference("timing-misc/nmi_irq/nmi_pf/test_nmi.smc"),
        reference("timing-misc/test_hdmadisable/test_hdmadisable.smc"),
        reference("timing-misc/test_mdrhdma/test_mdrhdma.sfc"),
        reference("undisbeliever/inidisp/hdma-2100-glitch-2ch-0a.sfc"),
        reference("undisbeliever/inidisp/hdma-2100-glitch-2ch-81.sfc"),
        reference("undisbeliever/inidisp/hdma-21ff-2100-0f-glitch.sfc"),
        reference("undisbeliever/inidisp/hdma-21ff-2100-glitch.sfc"),
        reference("undisbeliever/inidisp/hdmaen_latch_test.sfc"),
        reference("undisbeliever/inidisp/hdmaen_latch_test_2.sfc"),
        reference("undisbeliever/inidisp/inidisp_d7_glitch_test.sfc"),
        reference("undisbeliever/inidisp/inidisp_forgot_to_force_blank.sfc"),
        reference("undisbeliever/inidisp/inidisp_hammer_0f.sfc"),
        reference("undisbeliever/inidisp/inidisp_hammer_0f00.sfc"),
        reference("undisbeliever/inidisp/inidisp_hammer_0f0f.sfc"),
        reference("undisbeliever/inidisp/inidisp_hammer_0f8f.sfc"),
        reference("undisbeliever/inidisp/scpu-a-dma-bug-1.sfc"),
        reference("undisbeliever/inidisp/scpu-a-dma-bug-2.sfc"),
        reference("undisbeliever/inidisp/scpu-a-dma-bug-r2.sfc"),
        reference("undisbeliever/inidisp/scpu-a-dma-bug-two-regs.sfc"),
        reference("undisbeliever/ppu-bg/vmain-1bpp-no-remapping.sfc"),
        reference("undisbeliever/ppu-bg/vmain-1bpp-tiles-0.sfc"),
        reference("undisbeliever/ppu-bg/vmain-1bpp-tiles-1.sfc"),
        reference("undisbeliever/ppu-bg/vmain-2bpp-with-remapping.sfc"),
        reference("undisbeliever/ppu-bg/vmain-8bpp-no-remapping.sfc"),
        reference("undisbeliever/ppu-bg/vmain-vertical-scrolling.sfc"),
        reference("undisbeliever/ppu-window/window-shapes-single.sfc"),
    };
    // clang-format on
}

// ---- known differences -------------------------------------------------------------------

// Every ROM that does not pass its oracle, one line each, sorted by path, with the reason. An
// entry whose ROM starts passing fails its test, so the table cannot go stale.
struct KnownDifference {
    // Has to equal the plan's path exactly, folder and extension included. Otherwise the lookup
    // misses it and the ROM is held to its oracle as if it had no entry.
    const char* path;
    // Printed beside the measured outcome when the ROM fails as expected, and in the failure
    // message when it passes. The folder test demands more than 20 characters, so an empty or
    // one-word reason is refused.
    const char* reason;
};

// clang-format off
const KnownDifference kKnownDifferences[] = {
    {"blargg/2010-03-14/exec_io_tests/3-test_write_disable.smc", "the APU shell keeps $F0 (TEST) as plain RAM, as its register table says; the ROM writes it to disable the SPC700's RAM writes and expects them to be dropped"},
    {"blargg/2010-03-14/speed_2_freezes2.smc", "the APU shell keeps $F0 (TEST) as plain RAM, as its register table says; the ROM sets the SPC700's internal speed bits to the setting that freezes the chip and expects it to stop"},
    {"blargg/2010-03-14/test_timer_speed2.smc", "the APU shell keeps $F0 (TEST) as plain RAM, as its register table says; the timers always advance every 128 (16) APU cycles, where the ROM expects the speed bits it writes there to change their rate"},
    {"blargg/2010-03-14/test_timer_stop.smc", "the APU shell keeps $F0 (TEST) as plain RAM, as its register table says; the ROM clears its timer-enable bit and expects the enabled timers to stop counting"},
    {"blargg/spc6/spc_mem_access_times.sfc", "the SPC700 runs each instruction at once, so its memory accesses are not placed at their cycle within the instruction"},
    {"peterlemon/CPUTest/CPU/PHL/CPUPHL.sfc", "RDNMI ($4210) reads $82 or $02 as the CPU register table gives it, bits 4-6 as 0 where the console returns open bus: the BIT $4210 wait before the PLP case leaves V clear instead of set, and the case compares the V that PLP restores"},
    {"peterlemon/PPU/HDMA/RedSpace9BitHDMA/RedSpace9BitHDMA.sfc", "master brightness below 15 scales the 8-bit colour by b / 15 as the colour tables say; the author's picture dims by about (b + 1) / 16, so lines at brightness 13-14 come out one step apart"},
    {"peterlemon/PPU/Interlace/InterlaceFont/InterlaceFont.sfc", "our picture holds one field of 224 lines and the main-screen column of each hi-res pair; it agrees with the reference's odd half-columns in the rows of the matching field"},
    {"peterlemon/PPU/Mosaic/Mode5/MosaicMode5.sfc", "one field and one pixel per console column, as for every hi-res frame; mosaic blocks are whole console columns"},
    {"peterlemon/SPC700/SpeechSynth/SpeechSynth.sfc", "the envelope's per-voice rate counter puts the slow attack after a key-on one step behind the console's global counter: a few windows are too quiet"},
    {"ppu-misc/93143-hblank-dma-vram/hvdma_max.sfc", "interrupt entry pushes its frame and reads its vector without charging time, and the beam follows the CPU's clock after each instruction, so $2137 latches the H counter as of the latching instruction's start: the H-IRQ handler reads H about 31 dots below the console's (124 master clocks), indexes below its cycle-counted jump table, jumps into unused ROM and never lifts forced blank"},
    {"ppu-misc/hdma_midframe/demo.smc", "a channel switched on mid-frame is initialised at its first line, so the gradient shows from line 33; the reference leaves it idle for the rest of the frame"},
    {"sa1-speedtest/speed_test_v51.sfc", "the speeds it measures follow the timing model: HDMA runs when the frame is drawn and takes no time from the CPU (S-CPU with HDMA 2.61 MHz, the console 1.82), the SA-1 waits one cycle per ROM access that meets the main CPU's (ROM/ROM 5.38 MHz, the console about 5.43, the reference 10.74) and I-RAM never waits; the SA-1 version ($230E) is not among the registers the main CPU reads, so it shows dashes"},
    {"sour/op_timing_test_v2.sfc", "DRAM refresh is charged as 40 master clocks per 1,364 clocks of CPU time from a running phase, not at the beam's refresh point of each line; each measurement spans about 3.6 lines, so two of the 8-bit read-modify-write cases (LSR and ROL absolute) hold one refresh fewer and show $04B6 where the console and the reference show $04C0 (10 dots, one refresh); every other count agrees"},
    {"timing-misc/blobs/test_irq4200.smc", "a timer IRQ fires only when the beam walk crosses its point, so a V-IRQ enabled through NMITIMEN with the beam already past position 0 of its line fires next frame; the ROM enables and disables the V-IRQ on its own line just after that line begins and expects an IRQ on each enable, so it records none and shows its failure colour"},
    {"timing-misc/byuu-snestest_082506/test_dma.smc", "a general DMA charges its whole time and then moves all its bytes at once, and the beam frame driver runs HDMA when the frame is drawn, so an HDMA line transfer on the channel of a running general DMA never cuts that DMA short; the ROM starts a general DMA on its HDMA channel just before line 0's HDMA and expects $4305 to keep most of its count, so it stops on its failure screen"},
    {"timing-misc/nmi_irq/demo_nmi.smc", "a write to NMITIMEN only stores the enable bit and the frame driver enters the NMI at the start of vertical blank, the simplified interrupt entry; the ROM's third case enables NMI inside vertical blank with RDNMI still set and expects the NMI at once, so it shows its failure colour where the reference stays black"},
    {"timing-misc/nmi_irq/nmi_pf/test_nmi.smc", "the NMI is entered at the start of a frame run, after the instruction that crosses the start of vertical blank, with no entry time, the simplified interrupt entry; the ROM places the NMI on a chosen instruction with cycle-counted delays across a frame and reads which opcode it interrupted, and its first case does not find the NMI on the expected instruction, so it stops on its failure screen"},
    {"timing-misc/test_mdrhdma/test_mdrhdma.sfc", "the beam frame driver takes HDMA off the beam and runs it when the frame is drawn, so a byte HDMA moves never reaches the CPU's open-bus value; the ROM reads an unmapped B-bus register in a loop until an HDMA transfer changes what it returns, so it never leaves the loop and its screen stays black"},
    {"undisbeliever/inidisp/hdma-2100-glitch-2ch-0a.sfc", "master brightness below 15 scales the expanded 8-bit colour by b / 15 as the colour tables say; the reference dims by (b + 1) / 16, so the lines HDMA dims through INIDISP come out one step apart (no pixel differs by more)"},
    {"undisbeliever/inidisp/hdma-2100-glitch-2ch-81.sfc", "master brightness below 15 scales the expanded 8-bit colour by b / 15 as the colour tables say; the reference dims by (b + 1) / 16, so the lines HDMA dims through INIDISP come out one step apart (no pixel differs by more)"},
    {"undisbeliever/inidisp/hdma-21ff-2100-glitch.sfc", "master brightness below 15 scales the expanded 8-bit colour by b / 15 as the colour tables say; the reference dims by (b + 1) / 16, so the lines HDMA dims through INIDISP come out one step apart (no pixel differs by more)"},
    {"undisbeliever/inidisp/hdmaen_latch_test.sfc", "a channel switched on mid-frame fetches its first descriptor at its next line and transfers nothing there, as the HDMA steps say, and an HDMAEN write reaches the next line's HDMA whatever its H position; the ROM enables a channel near the end of a line and disables it early in the next, so we never transfer, where the console's latch point lets the earlier writes transfer from the channel's current table position"},
    {"undisbeliever/inidisp/hdmaen_latch_test_2.sfc", "a channel switched on mid-frame fetches its first descriptor at its next line and transfers nothing there, as the HDMA steps say, and an HDMAEN write reaches the next line's HDMA whatever its H position; the ROM enables a channel near the end of a line and disables it early in the next, so we never transfer, where the console's latch point lets the earlier writes transfer from the channel's current table position"},
    {"undisbeliever/inidisp/inidisp_forgot_to_force_blank.sfc", "VRAM data writes are stored whatever the beam position, as the PPU's data ports say; the ROM writes its tiles and map with the display on, which the console ignores outside blanking, so the reference shows the uninitialised VRAM where we show the intended picture"},
    {"undisbeliever/ppu-bg/vmain-vertical-scrolling.sfc", "the ROM clears VRAM, CGRAM and work RAM at start-up with four 64 KiB general DMAs, about six frames of bus time; a frame of the beam driver runs to the first vertical blank after its start, so the blanks a long DMA passes over are not counted and the scroll runs two frames ahead (our frame 598 is the reference's 600)"},
};
// clang-format on

const KnownDifference* known_difference(const std::string& path) {
    // The left side is a std::string, so == compares the characters and not the pointers. The scan
    // is linear, which is enough for a table read once per test.
    for (const KnownDifference& k : kKnownDifferences) {
        if (path == k.path) return &k;
    }
    // Null means no difference is on record, and the ROM then has to pass its oracle.
    return nullptr;
}

// ---- reading the results -----------------------------------------------------------------

// The text of a 32x32 screen, one line per row, characters outside printable ASCII as blanks.
std::string screen_text(const std::vector<uint8_t>& vram, const TextScreen& screen) {
    // Ends up 32 rows of 33 characters, 1,056 in all, so row r, column c lies at r * 33 + c.
    // ScreenTextReadsTheMapAsAscii relies on this layout.
    std::string text;
    for (int row = 0; row < 32; row++) {
        for (int col = 0; col < 32; col++) {
            // The mask wraps the address at 32K words, as VRAM does. It also bounds the read: the
            // highest word, 0x7FFF, uses bytes 65,534 and 65,535, so `vram` has to hold the full
            // 64 KiB.
            const size_t word = (screen.map + row * 32 + col) & 0x7FFF;
            // A map entry is little-endian, with the tile number in the low ten bits and flip,
            // priority and palette above them. Entry 0x2430 thus gives tile 0x30, whatever its
            // palette.
            const int tile = (vram[2 * word] | vram[2 * word + 1] << 8) & 0x3FF;
            const int c = tile + screen.char_offset;
            // One character is written for each map entry, even for graphics tiles, so the columns
            // keep their places. Codes from 0x20 to 0x7E are kept; the rest, a negative sum
            // included, become blanks.
            text.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : ' ');
        }
        // The line break keeps a search from joining the end of one row to the start of the next,
        // and lays the screen out readably in a failure message.
        text.push_back('\n');
    }
    return text;
}

// Frames at which a verdict ROM's screen is read: every half second and the last frame.
std::vector<int> verdict_frames(int frames) {
    std::vector<int> f;
    // The comparison is strict so that a length divisible by 30 does not list its last frame
    // twice: 600 gives 30, 60 ... 570 and then 600, 20 reads in all. A length of 30 or less gives
    // just the last frame.
    for (int k = 30; k < frames; k += 30) f.push_back(k);
    // judge_verdict looks for the pass text in the last dump, so this entry has to be there
    // whatever the length.
    f.push_back(frames);
    return f;
}

// The authors' pictures come from other emulators whose 5-to-8-bit colour expansion can put a
// channel one 5-bit step off ours; beyond that the pictures must agree.
size_t differing_beyond_one_step(const Picture15& a, const Picture15& b) {
    // Pictures of different sizes cannot be compared pixel by pixel, so they yield a count that is
    // never zero. The + 1 matters when both are empty: without it two missing pictures would count
    // as equal.
    if (a.pixels.empty() || a.width != b.width || a.height != b.height)
        return a.pixels.size() + b.pixels.size() + 1;
    size_t n = 0;
    for (size_t i = 0; i < a.pixels.size(); i++) {
        // Walks the three 5-bit channels at bits 0, 5 and 10. The break below leaves after the
        // first channel that is too far off, so the result counts pixels and not channels.
        for (int shift = 0; shift < 15; shift += 5) {
            const int ca = a.pixels[i] >> shift & 31, cb = b.pixels[i] >> shift & 31;
            // A distance of exactly one step is accepted. For 0x0421 against 0x0463 the lowest
            // channel is 1 against 3, two steps apart, so the pixel counts once and its second
            // channel, also 1 against 3, is not looked at.
            if (std::abs(ca - cb) > 1) {
                n++;
                break;
            }
        }
    }
    return n;
}

// What one run of the reference core left behind. `ok` says that a picture was delivered; it does
// not vouch for the sound, which judge_reference compares itself. `error` is meant to be read when
// `ok` is false.
struct ReferenceRun {
    bool ok = false;
    std::string error;
    RefFrame picture;
    Audio audio;
};

// Drives the core through open, load, frames and close. The calls take no handle, so they share
// one core: a run has to close it before the next one opens it, and each return after a successful
// open does so.
ReferenceRun run_reference(const std::string& core, const std::string& rom, const PublicRom& plan,
                           const std::string& system_dir) {
    ReferenceRun out;
    // Nothing was opened when this fails, so it returns without a close, unlike the failed load
    // below it.
    if (!ref_core_open(core, system_dir, &out.error)) return out;
    if (!ref_core_load_rom(rom, &out.error)) {
        ref_core_close();
        return out;
    }
    // Declared outside the frame loop because the script lists changes only; the last word has to
    // carry over to frames that have no entry.
    uint16_t pad = 0;
    // Frames count from 1 to match the script and the runner's frame numbers. A script entry for
    // frame 0 would never be applied here.
    for (int frame = 1; frame <= plan.frames; frame++) {
        // The whole script is scanned on each frame, so its order matters only when two entries
        // name the same frame: the later one wins.
        for (const auto& [first, word] : plan.input) {
            if (first == frame) pad = word;
        }
        // Set before the frame runs, so that an entry for frame 200 is already in force while
        // frame 200 is emulated.
        ref_core_set_pad(pad);
        ref_core_run_frame();
    }
    // Picture, rate and samples are all stored in `out` before the core is closed; keep that order
    // when adding another result.
    out.picture = ref_core_frame();
    out.audio.rate = ref_core_sample_rate();
    out.audio.samples = ref_core_audio();
    ref_core_close();
    out.ok = !out.picture.pixels.empty();
    if (!out.ok) out.error = "the reference core delivered no picture";
    return out;
}

// What a ROM showed: whether it passed its oracle and how it went.
struct Outcome {
    // Starts as false, so a judge that returns early, for instance on an unreadable picture,
    // reports a failure without setting it.
    bool passed = false;
    std::string detail;
};

// Reads the dumps twice over: first all of them for the fail text, then the last one for the pass
// text. A ROM that shows neither fails too, which covers one that hangs or never reaches its
// result.
Outcome judge_verdict(const PublicRom& plan, const RomrunResult& ours) {
    Outcome o;
    const TextScreen& s = *plan.screen;
    // The intermediate dumps matter for ROMs that replace their screens: a failure shown at frame
    // 90 is still caught if the text is gone by frame 600.
    for (const auto& [frame, vram] : ours.vram) {
        const std::string text = screen_text(vram, s);
        if (text.find(s.fail) != std::string::npos) {
            o.detail =
                "\"" + std::string(s.fail) + "\" shown after frame " + std::to_string(frame) + ":\n" + text;
            return o;
        }
    }
    // Takes the last dump without testing for an empty set. That holds because verdict_frames
    // always requests at least one frame and the test stops first if the run was not ok.
    const std::string last = screen_text(ours.vram.rbegin()->second, s);
    // Earlier screens do not count here: a test with one PASS line per case can show PASS long
    // before its final case.
    o.passed = last.find(s.pass) != std::string::npos;
    o.detail = (o.passed ? "passed:\n" : "no \"" + std::string(s.pass) + "\" after the last frame:\n") + last;
    return o;
}

// Compares with a tolerance of one 5-bit step per channel. The count from
// differing_beyond_one_step alone decides; ref_compare_pictures only adds a description to the
// message.
Outcome judge_author(const PublicRom& plan, const RomrunResult& ours, const std::string& folder) {
    Outcome o;
    std::vector<uint32_t> pixels;
    uint32_t width = 0, height = 0;
    std::string path = folder + "/" + plan.path;
    // Only the part from the last dot is replaced: ".../HelloWorld.sfc" becomes
    // ".../HelloWorld.png". The plan's path needs an extension for this, since otherwise the cut
    // could fall at a dot in a folder name.
    path = path.substr(0, path.rfind('.')) + ".png";
    // A missing or unreadable picture is a failure and not a skip, because the plan line claims
    // that the author supplied one.
    if (!ref_read_png(path, &pixels, &width, &height)) {
        o.detail = "cannot read the author's picture " + path;
        return o;
    }
    // Our side has a fixed height of 224 lines, while the PNG brings its own size; if the
    // normalised sizes differ, the count below cannot be zero. at() throws if the runner returned
    // no picture under this frame.
    const Picture15 a =
        ref_picture_normalised(ours.pictures.at(plan.frames), ours.picture_width.at(plan.frames), 224, 1);
    const Picture15 b = ref_picture_normalised(pixels, width, height, 1);
    const size_t n = differing_beyond_one_step(a, b);
    o.passed = n == 0;
    o.detail = std::to_string(n) + " pixels more than one step from the author's picture (" +
               ref_describe(ref_compare_pictures(a, b)) + ")";
    return o;
}

// Demands an exact match of the normalised pictures, without the step of tolerance that
// judge_author allows, and for sound demos an agreeing sound as well.
Outcome judge_reference(const PublicRom& plan, const RomrunResult& ours, const ReferenceRun& ref) {
    Outcome o;
    const uint32_t our_width = ours.picture_width.at(plan.frames);
    const RefFrame& r = ref.picture;
    // The runner writes a hi-res picture 512 columns wide, each console column twice; the
    // reference's hi-res picture holds the sub screen in even and the main screen in odd
    // half-columns, and both must match.
    const bool hires = our_width == 512;
    const Picture15 a = ref_picture_normalised(ours.pictures.at(plan.frames), our_width, 224, 0);
    // For a 512-column picture the last argument selects the reference's odd half-columns, the
    // main screen; otherwise it is 0.
    const PictureDiff main =
        ref_compare_pictures(a, ref_picture_normalised(r.pixels, r.width, r.height, hires ? 1 : 0));
    // In a normal-width picture this repeats the comparison above with the same arguments, so it
    // cannot change the result. It only adds a condition for hi-res, where the even half-columns
    // are compared with the same picture of ours.
    const PictureDiff sub = ref_compare_pictures(a, ref_picture_normalised(r.pixels, r.width, r.height, 0));
    // The size flags are tested beside the counts so that a result of zero differing pixels is not
    // taken as a match when the sizes disagree.
    o.passed = !main.size_mismatch && main.differing == 0 && !sub.size_mismatch && sub.differing == 0;
    o.detail = "picture after frame " + std::to_string(plan.frames) + ": " + ref_describe(main);
    if (hires) o.detail += "; hi-res, sub-screen half-columns: " + ref_describe(sub);
    if (plan.audio) {
        // An empty recording is reported by itself and fails the ROM, even with a perfect picture;
        // it never reaches the comparison.
        if (ours.audio.samples.empty()) {
            o.passed = false;
            o.detail += "; the runner produced no audio";
        } else {
            const AudioDiff d = ref_compare_emulator_audio(ours.audio, ref.audio);
            // Combined with the picture's result and not assigned over it, so that good sound
            // cannot hide a wrong picture.
            o.passed = o.passed && ref_audio_agrees(d);
            o.detail += "; audio: " + ref_describe(d);
        }
    }
    return o;
}

// An empty string means that the folder was not found. Both tests that use it check for that
// before they build a path from it.
std::string public_folder() {
    return pellory_test_data_dir("roms/public", "PELLORY_PUBLIC_ROMS");
}

// ---- the tests ---------------------------------------------------------------------------

// The plan table and the known differences name each ROM of the folder once, in path order,
// and name nothing else.
TEST(PublicRoms, EveryRomOfTheFolderHasOnePlanLine) {
    const std::string folder = public_folder();
    if (folder.empty())
        PELLORY_TEST_NEEDS("the published test ROMs (roms/public of the shared test data) are absent");
    // A set, because directory iteration has no fixed order and the plan is compared by its paths
    // alone.
    std::set<std::string> on_disk;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string ext = e.path().extension().string();
        // The extension is compared with its case, so ".SFC" would not be seen. Pictures and notes
        // beside the ROMs are left out here and need no plan line.
        if (e.is_regular_file() && (ext == ".sfc" || ext == ".smc"))
            on_disk.insert(std::filesystem::relative(e.path(), folder).string());
    }
    std::vector<std::string> planned;
    for (const PublicRom& r : public_roms()) planned.push_back(r.path);
    // The order is by byte, with capitals before small letters: "peterlemon/PPU/..." comes before
    // "peterlemon/PlotLine/..." because "P" sorts before "l".
    EXPECT_TRUE(std::is_sorted(planned.begin(), planned.end())) << "keep the plan sorted by path";
    // Equality works in both directions: a new ROM without a plan line fails it, and so does a
    // plan line whose ROM is gone.
    EXPECT_EQ(std::set<std::string>(planned.begin(), planned.end()), on_disk);
    // The set above merges repeated paths, and is_sorted accepts equal neighbours, so a ROM
    // planned twice would pass both checks. Only the count of lines shows it.
    EXPECT_EQ(planned.size(), on_disk.size()) << "a ROM planned twice";

    std::vector<std::string> known;
    for (const KnownDifference& k : kKnownDifferences) {
        known.push_back(k.path);
        // Checked against the folder and not the plan; as the two must be equal, an entry here
        // also has a test that uses it.
        EXPECT_TRUE(on_disk.count(k.path))
            << k.path << " is listed as a known difference but is not in the folder";
        EXPECT_GT(std::strlen(k.reason), 20u) << k.path << " needs its reason";
    }
    EXPECT_TRUE(std::is_sorted(known.begin(), known.end())) << "keep the known differences sorted by path";
    // The same test for repeats as for the plan. known_difference returns the first match, so a
    // second entry's reason would never be shown.
    EXPECT_EQ(std::set<std::string>(known.begin(), known.end()).size(), known.size()) << "a ROM listed twice";
}

// The text reader finds a verdict where the ROM's console puts it and nowhere else, whatever
// the font's first tile and the attribute bits.
TEST(PublicRoms, ScreenTextReadsTheMapAsAscii) {
    // All 64 KiB of VRAM, as screen_text may address any word of it. The zero bytes are tile 0,
    // which reads as a blank with the offset 0x20.
    std::vector<uint8_t> vram(65536, 0);
    const char* word = "Passed";
    for (int i = 0; word[i]; i++) {
        // Row 5, column 1 of the map at word 0x0800: the first letter goes to word 0x08A1, byte
        // 0x1142. The column after it is 2, and so on.
        const size_t at = 2 * (0x0800 + 5 * 32 + 1 + i);
        vram[at] = static_cast<uint8_t>(word[i] - 0x20);  // the font starts at the blank
        vram[at + 1] = 0x24;                              // palette 1, priority: not part of the tile number
    }
    const std::string text = screen_text(vram, {0x0800, 0x20, "Passed", "Failed"});
    ASSERT_EQ(text.size(), 32u * 33u);
    // Row 5 starts at character 165. The blanks on both sides show that the word sits at column 1
    // and that the reader neither shifts nor runs over.
    EXPECT_EQ(text.substr(5 * 33, 8), " Passed ");
    EXPECT_EQ(text.find_first_not_of(" \n"), 5u * 33 + 1) << "blank tiles read as blanks";
    // The map at 0x0C00 begins right after the 1,024 words of the first one, so it holds only tile
    // 0 and no text may appear.
    EXPECT_EQ(screen_text(vram, {0x0C00, 0x20, "Passed", "Failed"}).find("Passed"), std::string::npos);
    // With offset 0 the same tiles read as "0ASSED", since 0x30 is the digit zero and the small
    // letters fall to capitals. A wrong offset must not produce the verdict.
    EXPECT_EQ(screen_text(vram, {0x0800, 0, "Passed", "Failed"}).find("Passed"), std::string::npos);
}

// Holds no state of its own; it exists to give each test its plan line through GetParam().
class PublicRomRun : public testing::TestWithParam<PublicRom> {};

// The run goes in a fixed order: check what is needed, run the ROM in our model, judge it, and
// then compare the verdict with the known differences.
TEST_P(PublicRomRun, PassesItsOracle) {
    const PublicRom& plan = GetParam();
    const std::string folder = public_folder();
    if (folder.empty())
        PELLORY_TEST_NEEDS("the published test ROMs (roms/public of the shared test data) are absent");
    if (romrun_path().empty()) PELLORY_TEST_NEEDS("the headless runner tools/romrun is not built");
    const std::string core = ref_core_path();
    // Only the Reference ROMs depend on the core, so the verdict and author ROMs still run on a
    // machine without it.
    if (plan.oracle == Oracle::Reference && core.empty())
        PELLORY_TEST_NEEDS(
            "reference core not found: run scripts/fetch_reference_core.sh BUILD_DIR "
            "or set PELLORY_REFERENCE_CORE");
    const std::string rom = folder + "/" + plan.path;
    // Named after the ROM, so that runs of different ROMs do not write over each other's files.
    // The reference core gets the same folder as its system folder.
    const std::string dir = pellory_test_temp_dir(pellory_test_name(plan.path).c_str());

    // The dumps and the picture exclude each other: a verdict ROM asks for VRAM only, the other
    // two for the one picture after their last frame.
    const std::vector<int> vram_frames =
        plan.oracle == Oracle::Verdict ? verdict_frames(plan.frames) : std::vector<int>{};
    const std::vector<int> pictures =
        plan.oracle == Oracle::Verdict ? std::vector<int>{} : std::vector<int>{plan.frames};
    const RomrunResult ours =
        romrun_run(rom, plan.frames, pictures, plan.input, plan.audio, dir, vram_frames);
    // Has to stop the test here, because the judges read the result's maps without checking them.
    // It also comes before the known differences, so an entry there never excuses a runner that
    // failed.
    ASSERT_TRUE(ours.ok) << ours.error;

    Outcome outcome;
    switch (plan.oracle) {
        case Oracle::Verdict: outcome = judge_verdict(plan, ours); break;
        case Oracle::Author: outcome = judge_author(plan, ours, folder); break;
        case Oracle::Reference: {
            const ReferenceRun ref = run_reference(core, rom, plan, dir);
            // A reference run that breaks is an error even for a ROM with a known difference;
            // otherwise a core that delivers nothing would pass for the expected mismatch.
            ASSERT_TRUE(ref.ok) << ref.error;
            outcome = judge_reference(plan, ours, ref);
            break;
        }
    }

    const KnownDifference* k = known_difference(plan.path);
    if (k) {
        // The expectation is turned round for a listed ROM: it has to fail. Once it passes, the
        // test goes red until its entry is removed.
        EXPECT_FALSE(outcome.passed) << plan.path << " now passes; drop it from the known differences ("
                                     << k->reason << ")";
        // The test checks that the ROM fails, not how, so the listed reason and the present
        // outcome are printed together for a reader to compare.
        std::printf("[known] %s: %s\n  (%s)\n", plan.path, k->reason, outcome.detail.c_str());
    } else {
        EXPECT_TRUE(outcome.passed) << plan.path << ": " << outcome.detail;
    }
}

// Names each test after its ROM and not by its index, so that adding a plan line does not rename
// the others. GoogleTest requires these names to be unique and free of characters such as "/" and
// ".".
std::string rom_name(const testing::TestParamInfo<PublicRom>& info) {
    return pellory_test_name(info.param.path);
}

INSTANTIATE_TEST_SUITE_P(Public, PublicRomRun, testing::ValuesIn(public_roms()), rom_name);

}  // namespace
