// Differential tests: our console model (through the headless runner) against an independent,
// accuracy-focused reference core on the same ROMs and pad input. Guards against every fault
// in the modelled console that changes the picture, work RAM or sound a game would see.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "reference/ref_compare.h"
#include "reference/ref_core.h"
#include "reference/romrun_runner.h"
#include "test_support.h"

namespace {

// ---- what is compared, and how closely -----------------------------------------------------

// Pictures: exact at 15-bit colour after both sides went through ref_picture_from_xrgb; of an
// interlaced picture of the reference, the lines of the field ours shows.
// Audio: envelope and pitch, as ref_compare_emulator_audio compares them.

enum class Check {
    Picture,    // frames first-last of the ROM differ
    Hires,      // frames first-last are hi-res: only the reference's main-screen columns compare
    Interlace,  // frames first-last are interlaced with two different fields: ours shows one of them
    Wram,       // the bits `mask` of the bytes first-last (the first `span` of every `step`) differ
    Audio,      // the sound differs
};

// Every known disagreement with the reference, with its reason: this table and the tolerances
// above are all that sets a result apart. An entry that stops disagreeing fails its test, so
// the table cannot go stale.
struct KnownMismatch {
    const char* rom;
    Check check;
    uint32_t first;
    uint32_t last;
    uint32_t step;
    uint32_t span;
    uint8_t mask;
    const char* reason;
};

constexpr const char* kHiresHalfColumns =
    "the picture holds one pixel per console column, the main screen's, so hi-res shows half its columns";

const KnownMismatch kKnownMismatches[] = {
    // Hi-res: the console interleaves sub-screen (even) and main-screen (odd) half-columns.
    {"ref_bgmodes", Check::Hires, 76, 100, 0, 0, 0, kHiresHalfColumns},
    {"ref_windows", Check::Hires, 116, 116, 0, 0, 0, kHiresHalfColumns},
    {"ref_mosaic", Check::Hires, 44, 44, 0, 0, 0, kHiresHalfColumns},
    {"ref_interlace", Check::Hires, 8, 8, 0, 0, 0, kHiresHalfColumns},
    {"ref_interlace", Check::Hires, 24, 24, 0, 0, 0,
     "the picture holds one pixel per console column, the main screen's, so pseudo hi-res shows the main "
     "screen only and the sub screen's half-columns with their colour math are missing"},
    // Interlace.
    {"ref_interlace", Check::Interlace, 8, 8, 0, 0, 0,
     "the picture holds 224 lines, one per console line, so an interlaced frame shows the field just drawn; "
     "the console's frame weaves both fields into 448 lines"},
    {"ref_interlace", Check::Picture, 24, 24, 0, 0, 0,
     "HDMA runs while a field is replayed, and the replay puts the live PPU state back afterwards, so what "
     "HDMA wrote last in one frame is not carried into the next: line 1's COLDATA entry sets red only, and "
     "the blue that the previous frame's last entry wrote is 0 here where the console keeps it"},
    {"ref_bgmodes", Check::Picture, 92, 92, 0, 0, 0,
     "mode 6 offset-per-tile: ours takes one BG3 entry per 8-pixel column and doubles its offset into "
     "hi-res pixels, as the per-pixel renderer's rule says; the reference looks the entries up in 16-pixel "
     "steps (one entry for two columns), adds the offset undoubled to the hi-res position and shows the "
     "first 8 hi-res pixels of each column twice"},
    {"ref_sprites", Check::Wram, 0x0106, 0x0106, 1, 1, 0x80,
     "the OBSEL size 6 scene's time-over flag follows from its square sprites"},
    {"ref_mosaic", Check::Picture, 44, 44, 0, 0, 0,
     "mosaic in hi-res mode 5: the reference makes its blocks of hi-res half-columns, ours of whole "
     "console columns (the picture has no half-columns)"},
    // Sprites.
    {"ref_obj_dropout", Check::Picture, 8, 8, 0, 0, 0,
     "the sprite evaluation skips a sprite that lies wholly left of the picture, as its rules say, and so "
     "one parked at X -256 (ninth X bit set, low byte 0); the console counts such a sprite on its line, "
     "so 32 of them ahead in OAM fill the 32-sprite list and it shows none of the 8 visible sprites"},
    {"ref_obj_dropout", Check::Wram, 0x0100, 0x0102, 1, 1, 0xC0,
     "STAT77 range and time flags: sprites parked at X -256 count for neither limit here (skipped by the "
     "evaluation), so the flags stay clear where the console's count of them sets them"},
    {"ref_sprites", Check::Picture, 60, 68, 0, 0, 0,
     "OBSEL sizes 6 and 7 (16x32, 32x64, 32x32) are drawn square by design, as 16 and 32"},
    {"ref_sprites", Check::Picture, 44, 44, 0, 0, 0,
     "a sprite at X -256 (ninth X bit set, low byte 0) on lines past the 34-sliver limit: the "
     "reference counts its slivers and drops another sprite's, ours skips it as wholly off-screen "
     "(40 pixels on lines 211-223)"},
    // Colour.
    {"ref_windows", Check::Picture, 124, 124, 0, 0, 0,
     "master brightness below 15 scales the 8-bit colour by b / 15 and rounds down, as the colour "
     "tables say; the reference dims by about (b + 1) / 16: dimmed colours come out one step apart"},
    // APU.
    {"ref_spc_timing", Check::Wram, 0x2000, 0x203F, 1, 1, 0xFF,
     "timer 2's counter read every 17 cycles steps one read early: the SPC700 runs each instruction at "
     "once, when it starts, so the $F1 write that starts the timer and each read of $FF happen a few "
     "cycles before their own bus cycles on the console (timer 0 at target 2 agrees)"},
    {"ref_spc_timing", Check::Wram, 0x2080, 0x213F, 1, 1, 0xFF,
     "ENVX and OUTX after a key-on: the S-DSP takes a key-on at its next even sample, as its steps say, "
     "where the console holds the voice silent for about five samples first, so the envelope rises seven "
     "reads earlier and the output follows it"},
    // HDMA and DMA.
    {"ref_raster_timing", Check::Picture, 10, 14, 0, 0, 0,
     "register writes reach the picture a line at a time: the capture notes each write with the line the "
     "beam is on and the replay applies it before the next line is drawn, so a brightness the CPU writes "
     "early in a line or in its middle (from an H+V IRQ, or right after a general DMA) shows from the next "
     "line, where the console changes it from the dot the write lands on"},
    {"ref_dma", Check::Wram, 0x3001, 0x321F, 2, 1, 0x80,
     "CGDATAREAD ($213B) returns bit 7 of the high byte as 0; the console returns PPU2 open bus"},
    // CPU registers.
    {"ref_cpu_flags", Check::Wram, 0x0210, 0x0217, 1, 1, 0x70,
     "RDNMI ($4210) reads $82 or $02 as the CPU register table gives it; the console leaves bits 4-6 to the "
     "bus's last byte (the address's high byte $42 after an absolute read, the bank byte after a long one)"},
    {"ref_cpu_flags", Check::Wram, 0x0220, 0x0227, 1, 1, 0x7F,
     "TIMEUP ($4211) reads $80 or 0 as the CPU register table gives it; the console leaves bits 0-6 to the "
     "bus's last byte"},
    {"ref_cpu_flags", Check::Wram, 0x0230, 0x023B, 1, 1, 0x7F,
     "HVBJOY ($4212) as the CPU register table gives it: bits 1-5 read 0 where the console leaves them to "
     "the "
     "bus's last byte; bit 0 shows the automatic joypad read only while $4200 enables it, where the "
     "reference "
     "shows it busy at the start of vertical blank regardless; bit 6 rises at position 1,024, before the "
     "console's horizontal blank, so the fourth read in horizontal blank still sees it"},
    {"ref_muldiv", Check::Wram, 0x1009, 0x13FF, 16, 4, 0xFF,
     "multiplication and division finish at the write, so reading $4214-$4217 early gives the final "
     "result, not the console's partial one"},
    {"ref_irq", Check::Wram, 0x0200, 0x02FF, 8, 5, 0xFF,
     "beam position when a timer IRQ or NMI handler runs: the frame driver's interrupt entry charges "
     "no time for its pushes and vector fetch (about 60 master clocks on the console), and HVBJOY "
     "bits 1-5 read 0 where the console returns open bus"},
    {"ref_irq", Check::Wram, 0x0180, 0x0183, 1, 1, 0xFF,
     "loop passes polling HVBJOY differ by one: instruction timing at the edges of the blanks"},
    {"ref_irq", Check::Wram, 0x1FF0, 0x1FFF, 1, 1, 0xFF,
     "the stack holds the return address of whichever instruction the interrupt arrived at"},
};

// ---- the ROMs ----------------------------------------------------------------------------

struct RomPlan {
    const char* rom;
    int frames;
    std::vector<int> pictures;  // frames whose pictures are compared
    PadScript input;
    bool audio;
};

// Frames in the middle of each 8-frame scene of the scene-engine ROMs. Their start-up clears
// and fills memory by DMA for about 7 frames (first NMI after frame 7 or 8), so scene k shows
// from frame 8k + 8 or 8k + 9 to 8k + 15 or 8k + 16.
std::vector<int> scene_frames(int scenes) {
    std::vector<int> f;
    for (int k = 0; k < scenes; k++) f.push_back(8 * k + 12);
    return f;
}

const PadScript kJoypadScript = {
    {10, 0x0100},                  // A
    {25, 0x0081},                  // B + Right
    {40, 0x000C},                  // Select + Start
    {55, 0x0E02},                  // Y + X + L + R
    {70, 0x0050},                  // Up + Left
    {85, 0x0000},  {100, 0x0F5F},  // all buttons with Up and Left
    {120, 0x0020},                 // Down
    {135, 0x0000},
};

// Test names and failure lines show the ROM, not the record's bytes.
void PrintTo(const RomPlan& plan, std::ostream* out) {
    *out << plan.rom;
}

std::vector<RomPlan> plans() {
    return {
        {"ref_bgmodes", 136, scene_frames(15), {}, false},
        {"ref_sprites", 128, scene_frames(14), {}, false},
        {"ref_windows", 144, scene_frames(16), {}, false},
        {"ref_mosaic", 80, scene_frames(8), {}, false},
        {"ref_mode7", 80, scene_frames(8), {}, false},
        {"ref_hdma", 80, scene_frames(7), {}, false},
        {"ref_irq", 40, {}, {}, false},
        {"ref_dma", 12, {}, {}, false},
        {"ref_muldiv", 12, {}, {}, false},
        {"ref_joypad", 160, {}, kJoypadScript, false},
        {"ref_spc", 190, {}, {}, true},
        {"ref_vram_sram", 12, {}, {}, false},
        // Without the random block these start about four frames sooner: scene k shows from
        // frame 8k + 4 to 8k + 11.
        {"ref_obj_dropout", 32, {8, 16, 24}, {}, false},
        {"ref_cpu_flags", 20, {}, {}, false},
        {"ref_raster_timing", 30, {10, 14}, {}, false},
        {"ref_interlace", 34, {8, 16, 24}, {}, false},
        {"ref_spc_timing", 30, {}, {}, true},
    };
}

const KnownMismatch* known(const std::string& rom, Check check, uint32_t value) {
    for (const KnownMismatch& k : kKnownMismatches) {
        if (rom == k.rom && k.check == check && value >= k.first && value <= k.last) return &k;
    }
    return nullptr;
}

std::vector<ByteRange> known_wram_ranges(const std::string& rom) {
    std::vector<ByteRange> r;
    for (const KnownMismatch& k : kKnownMismatches) {
        if (rom == k.rom && k.check == Check::Wram) r.push_back({k.first, k.last, k.step, k.span, k.mask});
    }
    return r;
}

// ---- the reference side ------------------------------------------------------------------

struct ReferenceRun {
    bool ok = false;
    std::string error;
    std::map<int, RefFrame> pictures;
    std::vector<uint8_t> wram;
    Audio audio;
};

ReferenceRun run_reference(const std::string& core, const std::string& rom, const RomPlan& plan,
                           const std::string& system_dir) {
    ReferenceRun out;
    if (!ref_core_open(core, system_dir, &out.error)) return out;
    if (!ref_core_load_rom(rom, &out.error)) {
        ref_core_close();
        return out;
    }
    uint16_t pad = 0;
    for (int frame = 1; frame <= plan.frames; frame++) {
        for (const auto& [first, word] : plan.input) {
            if (first == frame) pad = word;
        }
        ref_core_set_pad(pad);
        ref_core_run_frame();
        if (std::find(plan.pictures.begin(), plan.pictures.end(), frame) != plan.pictures.end()) {
            out.pictures[frame] = ref_core_frame();
        }
    }
    size_t size = 0;
    const uint8_t* wram = ref_core_wram(&size);
    if (wram) out.wram.assign(wram, wram + size);
    out.audio.rate = ref_core_sample_rate();
    out.audio.samples = ref_core_audio();
    ref_core_close();
    out.ok = !out.wram.empty();
    if (!out.ok) out.error = "the reference core exposes no work RAM";
    return out;
}

// The harness itself: every option the core declares gets its first value, the core runs a
// ROM and shows its memories, pictures and sound in the forms the comparison expects.
TEST(ReferenceCore, AnswersItsOptionsAndShowsPictureSoundAndMemory) {
    const std::string core = ref_core_path();
    if (core.empty())
        PELLORY_TEST_NEEDS(
            "reference core not found: run scripts/fetch_reference_core.sh BUILD_DIR "
            "or set PELLORY_REFERENCE_CORE");
    const std::string dir = pellory_test_temp_dir("refcore");
    std::string error;
    ASSERT_TRUE(ref_core_open(core, dir, &error)) << error;
    ASSERT_TRUE(ref_core_load_rom(pellory_test_rom_path("ref_spc"), &error)) << error;
    for (const std::string& o : ref_core_options()) {
        const size_t eq = o.find('=');
        EXPECT_TRUE(eq != std::string::npos && eq > 0 && eq + 1 < o.size()) << o;
    }
    for (int i = 0; i < 30; i++) ref_core_run_frame();
    EXPECT_EQ(ref_core_frame().width, 512u);
    EXPECT_EQ(ref_core_frame().height, 224u);
    EXPECT_EQ(ref_core_frame().pixels.size(), 512u * 224u);
    EXPECT_NEAR(ref_core_sample_rate(), 32040.0, 50.0);
    EXPECT_NEAR(static_cast<double>(ref_core_audio().size()) / 2, 30 * 534.0, 30 * 10.0);
    size_t wram_size = 0, vram_size = 0;
    const uint8_t* wram = ref_core_wram(&wram_size);
    ASSERT_NE(wram, nullptr);
    EXPECT_EQ(wram_size, 131072u);
    EXPECT_NE(ref_core_vram(&vram_size), nullptr);
    EXPECT_EQ(vram_size, 65536u);
    EXPECT_GE(wram[0], 20) << "the ROM's frame counter in work RAM advances";
    std::string second;
    EXPECT_FALSE(ref_core_open(core, dir, &second)) << "one core per process";
    ref_core_close();
}

class ReferenceDiff : public testing::TestWithParam<RomPlan> {};

TEST_P(ReferenceDiff, AgreesWithTheReferenceCore) {
    const RomPlan& plan = GetParam();
    const std::string core = ref_core_path();
    if (core.empty())
        PELLORY_TEST_NEEDS(
            "reference core not found: run scripts/fetch_reference_core.sh BUILD_DIR "
            "or set PELLORY_REFERENCE_CORE");
    if (romrun_path().empty()) PELLORY_TEST_NEEDS("the headless runner tools/romrun is not built");
    const std::string rom = pellory_test_rom_path(plan.rom);
    ASSERT_FALSE(pellory_test_read_file(rom).empty()) << rom;
    const std::string dir = pellory_test_temp_dir(plan.rom);

    const RomrunResult ours = romrun_run(rom, plan.frames, plan.pictures, plan.input, plan.audio, dir);
    ASSERT_TRUE(ours.ok) << ours.error;
    const ReferenceRun ref = run_reference(core, rom, plan, dir);
    ASSERT_TRUE(ref.ok) << ref.error;
    // Every ROM marks $7E:001F with $A5 at its end; a ROM that does not get there on the
    // reference is broken or given too few frames, and agreement would prove nothing.
    ASSERT_EQ(ref.wram[0x1F], 0xA5) << plan.rom << " did not finish on the reference core";

    // Pictures.
    for (int frame : plan.pictures) {
        const RefFrame& r = ref.pictures.at(frame);
        const uint32_t our_width = ours.picture_width.at(frame);
        // The runner writes a hi-res picture 512 columns wide, each console column twice.
        const bool hires = our_width == 512;
        const KnownMismatch* h = known(plan.rom, Check::Hires, static_cast<uint32_t>(frame));
        EXPECT_EQ(hires, h != nullptr)
            << plan.rom << " frame " << frame
            << (hires ? " is hi-res but has no entry in the table" : " is listed as hi-res but is not");
        const uint32_t phase = h ? 1 : 0;
        const Picture15 a = ref_picture_from_xrgb(ours.pictures.at(frame), our_width, 224, 256);
        // An interlaced picture of the reference is 448 lines, both fields woven; ours is the one
        // field just drawn, and must be one of the two.
        const Picture15 field0 = ref_picture_normalised(r.pixels, r.width, r.height, phase, 0);
        const Picture15 field1 = ref_picture_normalised(r.pixels, r.width, r.height, phase, 1);
        const bool two_fields = r.height >= 448 && ref_compare_pictures(field0, field1).differing > 0;
        const KnownMismatch* il = known(plan.rom, Check::Interlace, static_cast<uint32_t>(frame));
        EXPECT_EQ(two_fields, il != nullptr) << plan.rom << " frame " << frame
                                             << (two_fields ? " shows two fields but has no interlace entry"
                                                            : " is listed as interlaced but is not");
        const PictureDiff d0 = ref_compare_pictures(a, field0);
        const PictureDiff d1 = two_fields ? ref_compare_pictures(a, field1) : d0;
        const uint32_t field = d1.differing < d0.differing ? 1 : 0;
        const PictureDiff& d = field ? d1 : d0;
        if (il) {
            EXPECT_TRUE(d0.differing == 0 || d1.differing == 0 ||
                        known(plan.rom, Check::Picture, static_cast<uint32_t>(frame)))
                << plan.rom << " frame " << frame << " agrees with neither field: " << ref_describe(d);
            std::printf("[known] %s frame %d shows field %u; the other: %s (%s)\n", plan.rom, frame, field,
                        ref_describe(field ? d0 : d1).c_str(), il->reason);
        }
        if (h) {
            const PictureDiff sub =
                ref_compare_pictures(a, ref_picture_normalised(r.pixels, r.width, r.height, 0, field));
            EXPECT_GT(sub.differing, 0u) << plan.rom << " frame " << frame
                                         << " agrees in the sub-screen columns too; drop its hi-res entry";
            std::printf("[known] %s frame %d sub-screen columns: %s (%s)\n", plan.rom, frame,
                        ref_describe(sub).c_str(), h->reason);
        }
        const KnownMismatch* k = known(plan.rom, Check::Picture, static_cast<uint32_t>(frame));
        if (k) {
            EXPECT_TRUE(d.size_mismatch || d.differing > 0)
                << plan.rom << " frame " << frame << " now agrees; drop it from the known mismatches ("
                << k->reason << ")";
            std::printf("[known] %s frame %d: %s (%s)\n", plan.rom, frame, ref_describe(d).c_str(),
                        k->reason);
        } else {
            EXPECT_TRUE(!d.size_mismatch && d.differing == 0)
                << plan.rom << " frame " << frame << " (" << our_width << " columns ours, " << r.width << "x"
                << r.height << " reference): " << ref_describe(d);
        }
    }

    // Work RAM after the last frame, exact outside the known bits.
    const std::vector<ByteRange> excluded = known_wram_ranges(plan.rom);
    const MemoryDiff m =
        ref_compare_memory(ours.wram.data(), ours.wram.size(), ref.wram.data(), ref.wram.size(), excluded);
    EXPECT_TRUE(!m.size_mismatch && m.differing == 0) << plan.rom << " work RAM: " << ref_describe(m);
    for (const KnownMismatch& k : kKnownMismatches) {
        if (plan.rom != std::string(k.rom) || k.check != Check::Wram) continue;
        size_t n = 0;
        for (uint32_t a = k.first; a <= k.last && a < ours.wram.size() && a < ref.wram.size(); a++) {
            if ((a - k.first) % k.step < k.span && ((ours.wram[a] ^ ref.wram[a]) & k.mask)) n++;
        }
        EXPECT_GT(n, 0u) << plan.rom << " work RAM $" << std::hex << k.first << "-$" << k.last
                         << " now agrees; drop it from the known mismatches (" << k.reason << ")";
        std::printf("[known] %s work RAM $%04X-$%04X: %zu bytes differ (%s)\n", plan.rom, k.first, k.last, n,
                    k.reason);
    }

    // Audio.
    if (plan.audio) {
        ASSERT_FALSE(ours.audio.samples.empty()) << plan.rom << ": the runner produced no audio";
        const AudioDiff a = ref_compare_emulator_audio(ours.audio, ref.audio);
        const KnownMismatch* k = known(plan.rom, Check::Audio, 0);  // none listed today
        const bool agrees = ref_audio_agrees(a);
        if (k) {
            EXPECT_FALSE(agrees) << plan.rom << " audio now agrees; drop it from the known mismatches";
            std::printf("[known] %s audio: %s (%s)\n", plan.rom, ref_describe(a).c_str(), k->reason);
        } else {
            EXPECT_TRUE(agrees) << plan.rom << " audio: " << ref_describe(a);
        }
        std::printf("%s audio: %s\n", plan.rom, ref_describe(a).c_str());
    }
}

std::string plan_name(const testing::TestParamInfo<RomPlan>& info) {
    return info.param.rom;
}

INSTANTIATE_TEST_SUITE_P(Roms, ReferenceDiff, testing::ValuesIn(plans()), plan_name);

}  // namespace
