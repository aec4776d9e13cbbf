// Differential tests: our console model (through the headless runner) against an independent,
// accuracy-focused reference core on the same ROMs and pad input. Guards against every fault
// in the modelled console that changes the picture, work RAM or sound a game would see.
#include <gtest/gtest.h>

#include <zlib.h>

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

// Pictures: exact at 15-bit colour after both sides went through ref_picture_from_xrgb.
// Audio: 10 ms windows after the best alignment within 100 ms; loudness within 10 % (+ 48,
// about -57 dBFS, for the quantisation of quiet tails); pitch within 1 %; windows quieter than
// 32 on both sides count as silence. The two emulators' S-DSPs are not expected to agree
// sample for sample (their APUs start at different phases of the master clock), so only
// envelope and pitch are compared.
constexpr double kAudioWindow = 0.010;
constexpr long kAudioMaxLag = 3204;
constexpr AudioTolerance kAudioTolerance = {32.0, 0.10, 48.0, 0.01};

enum class Check { Picture, Wram, Audio };

// Every known disagreement with the reference, with its reason. A picture entry names a range
// of compared frames, a work RAM entry a range of addresses; an audio entry the whole stream.
// An entry that stops disagreeing fails its test, so the table cannot go stale.
struct KnownMismatch {
    const char* rom;
    Check check;
    uint32_t first;
    uint32_t last;
    const char* reason;
};

const KnownMismatch kKnownMismatches[] = {
    {nullptr, Check::Picture, 0, 0, nullptr},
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
    {10, 0x0100},  // A
    {25, 0x0081},  // B + Right
    {40, 0x000C},  // Select + Start
    {55, 0x0E02},  // Y + X + L + R
    {70, 0x0050},  // Up + Left
    {85, 0x0000},
    {100, 0x0F5F},  // all buttons with Up and Left
    {120, 0x0020},  // Down
    {135, 0x0000},
};

// Test names and failure lines show the ROM, not the record's bytes.
void PrintTo(const RomPlan& plan, std::ostream* out) { *out << plan.rom; }

std::vector<RomPlan> plans() {
    return {
        {"ref_bgmodes", 136, scene_frames(15), {}, false},
        {"ref_sprites", 128, scene_frames(14), {}, false},
        {"ref_windows", 144, scene_frames(16), {}, false},
        {"ref_mosaic", 80, scene_frames(8), {}, false},
        {"ref_mode7", 80, scene_frames(8), {}, false},
        {"ref_hdma", 56, scene_frames(5), {}, false},
        {"ref_irq", 40, {}, {}, false},
        {"ref_dma", 12, {}, {}, false},
        {"ref_muldiv", 12, {}, {}, false},
        {"ref_joypad", 160, {}, kJoypadScript, false},
        {"ref_spc", 190, {}, {}, true},
    };
}

const KnownMismatch* known(const std::string& rom, Check check, uint32_t value) {
    for (const KnownMismatch& k : kKnownMismatches) {
        if (k.rom && rom == k.rom && k.check == check && value >= k.first && value <= k.last) return &k;
    }
    return nullptr;
}

std::vector<ByteRange> known_wram_ranges(const std::string& rom) {
    std::vector<ByteRange> r;
    for (const KnownMismatch& k : kKnownMismatches) {
        if (k.rom && rom == k.rom && k.check == Check::Wram) r.push_back({k.first, k.last});
    }
    return r;
}

// ---- the reference side ------------------------------------------------------------------

struct ReferenceRun {
    bool ok = false;
    std::string error;
    std::map<int, RefFrame> pictures;
    std::vector<uint8_t> wram;
    std::map<int, uint32_t> wram_crc;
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
        size_t size = 0;
        const uint8_t* wram = ref_core_wram(&size);
        if (wram) out.wram_crc[frame] = static_cast<uint32_t>(crc32(0, wram, static_cast<uInt>(size)));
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

// The first frame whose work RAM hash differs, as a hint at where two runs part.
int first_wram_divergence(const std::map<int, uint32_t>& ours, const std::map<int, uint32_t>& reference) {
    for (const auto& [frame, crc] : ours) {
        const auto it = reference.find(frame);
        if (it != reference.end() && it->second != crc) return frame;
    }
    return 0;
}

class ReferenceDiff : public testing::TestWithParam<RomPlan> {};

TEST_P(ReferenceDiff, AgreesWithTheReferenceCore) {
    const RomPlan& plan = GetParam();
    const std::string core = ref_core_path();
    if (core.empty()) GTEST_SKIP() << "reference core not found: run scripts/fetch_reference_core.sh BUILD_DIR "
                                      "or set PELLORY_REFERENCE_CORE";
    if (romrun_path().empty()) GTEST_SKIP() << "the headless runner tools/romrun is not built";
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
        // A 512-column picture from the runner is a hi-res line; 256 columns are shown at 256.
        const Picture15 a = ref_picture_from_xrgb(ours.pictures.at(frame), our_width, 224, 256);
        const Picture15 b = ref_picture_from_xrgb(r.pixels, r.width, std::min<uint32_t>(r.height, 224), 256);
        const PictureDiff d = ref_compare_pictures(a, b);
        const KnownMismatch* k = known(plan.rom, Check::Picture, static_cast<uint32_t>(frame));
        if (k) {
            EXPECT_TRUE(d.size_mismatch || d.differing > 0)
                << plan.rom << " frame " << frame << " now agrees; drop it from the known mismatches (" << k->reason
                << ")";
            std::printf("[known] %s frame %d: %s (%s)\n", plan.rom, frame, ref_describe(d).c_str(), k->reason);
        } else {
            EXPECT_TRUE(!d.size_mismatch && d.differing == 0)
                << plan.rom << " frame " << frame << " (" << our_width << " columns ours, " << r.width << "x" << r.height
                << " reference): " << ref_describe(d);
        }
    }

    // Work RAM after the last frame, exact outside the known ranges.
    const std::vector<ByteRange> excluded = known_wram_ranges(plan.rom);
    const MemoryDiff m =
        ref_compare_memory(ours.wram.data(), ours.wram.size(), ref.wram.data(), ref.wram.size(), excluded);
    EXPECT_TRUE(!m.size_mismatch && m.differing == 0)
        << plan.rom << " work RAM: " << ref_describe(m) << " (hashes first differ after frame "
        << first_wram_divergence(ours.wram_crc, ref.wram_crc) << ")";
    if (!excluded.empty()) {
        EXPECT_GT(m.differing_excluded, 0u)
            << plan.rom << " work RAM now agrees inside its known ranges; drop them from the known mismatches";
        std::printf("[known] %s work RAM: %zu bytes differ inside known ranges\n", plan.rom, m.differing_excluded);
    }

    // Audio.
    if (plan.audio) {
        ASSERT_FALSE(ours.audio.samples.empty()) << plan.rom << ": the runner produced no audio";
        const AudioDiff a = ref_compare_audio(ours.audio, ref.audio, kAudioWindow, kAudioMaxLag, kAudioTolerance);
        const KnownMismatch* k = known(plan.rom, Check::Audio, 0);
        const bool agrees = a.envelope_failures == 0 && a.pitch_failures == 0 && a.loud_windows > 0;
        if (k) {
            EXPECT_FALSE(agrees) << plan.rom << " audio now agrees; drop it from the known mismatches";
            std::printf("[known] %s audio: %s (%s)\n", plan.rom, ref_describe(a).c_str(), k->reason);
        } else {
            EXPECT_TRUE(agrees) << plan.rom << " audio: " << ref_describe(a);
        }
        std::printf("%s audio: %s\n", plan.rom, ref_describe(a).c_str());
    }
}

std::string plan_name(const testing::TestParamInfo<RomPlan>& info) { return info.param.rom; }

INSTANTIATE_TEST_SUITE_P(Roms, ReferenceDiff, testing::ValuesIn(plans()), plan_name);

}  // namespace
