// Guards run-ahead against leaving any trace of its hidden frames: after every shown frame the
// machine, the frame counter and the audio must be those of a plain run, while the shown
// picture is the one the held input gives that many frames later. Also guards its settings
// messages and the ways it turns itself off.
#include "host/runahead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/rtl_services.h"
#include "hw/audio/apu.h"
#include "hw/audio/dsp.h"
#include "runtime/checksum.h"
#include "runtime/common_rtl.h"
#include "runtime/rom_run_fixture.h"
#include "test_support.h"

namespace {

// What a frame leaves behind, and the picture shown after it.
struct FrameTrace {
    // Memory and sound are kept as checksums, so a whole plain run can be stored and compared
    // frame by frame with the second run.
    uint32_t wram;
    uint32_t vram;
    uint32_t audio;
    // The sample count stands beside the checksum so that a difference in length is compared in
    // its own right.
    size_t audio_frames;
    int frame_counter;
    // In the plain run this is the frame's own picture; under run-ahead it is the one captured for
    // showing, which belongs to a later frame.
    uint32_t picture;
};

// Six blocks of six frames. At depth 4 the input is held long enough from the first two frames of
// a block, which gives 12 comparable pictures, just above the 10 the test demands.
constexpr int FRAMES = 36;

// Scripted pad words: held for a few frames each, so that some windows of held input exist
// for every run-ahead depth, and changing often enough to reach the game's state.
uint32_t scripted_input(int frame) {
    // Frames 0 to 5 use the first word and 6 to 11 the second. Neighbouring words differ, so a
    // window that crosses a block boundary does not count as held.
    static const uint32_t WORDS[] = {0x000, 0x100, 0x100 | 0x020, 0x800, 0x001, 0x004 | 0x010, 0x080};
    return WORDS[(frame / 6) % (sizeof WORDS / sizeof WORDS[0])];
}

struct Depth {
    const char* rom;
    int frames;
};

class RunaheadReplay : public RomRun, public ::testing::WithParamInterface<Depth> {
   protected:
    // The capture hook holds a pointer to this fixture, so run-ahead is reset before the fixture
    // goes away.
    void TearDown() override {
        snes_runahead_reset();
        RomRun::TearDown();
    }

    uint32_t crc_picture() const { return crc32_compute(pixels.data(), pixels.size() * sizeof pixels[0]); }

    // The S-DSP output the frame left in the ring.
    uint32_t take_audio(size_t* frames) {
        // Samples pile up in `audio` over the run, and the checksum covers those added from this
        // index on, which are this frame's.
        const size_t before = audio.size();
        Dsp* dsp = machine->apu->dsp;
        // The chunk has room for a full ring of stereo frames, so one call can drain it and leave
        // nothing to be counted with the next frame.
        std::vector<int16_t> chunk(2 * DSP_RING_FRAMES);
        // The lock covers the read from the ring; copying and checksumming work on the fixture's
        // own buffers and stay outside it.
        RtlApuLock();
        const int32_t got = dsp_getSamples(dsp, chunk.data(), static_cast<int32_t>(DSP_RING_FRAMES));
        RtlApuUnlock();
        // `got` counts stereo frames, and a frame is two samples.
        audio.insert(audio.end(), chunk.begin(), chunk.begin() + 2 * got);
        *frames = (audio.size() - before) / 2;
        return crc32_compute(audio.data() + before, (audio.size() - before) * sizeof audio[0]);
    }

    // Taking a trace empties the audio ring, so it must happen once per frame in both runs; a
    // second call would find no sound.
    FrameTrace trace(uint32_t picture) {
        FrameTrace t;
        t.wram = crc32_compute(g_ram, SNES_WRAM_SIZE);
        t.vram = crc32_compute(g_ppu->vram, sizeof g_ppu->vram);
        t.audio = take_audio(&t.audio_frames);
        t.frame_counter = snes_frame_counter;
        t.picture = picture;
        return t;
    }

    // Phase 1 brings the picture to show, and its checksum is kept. Phase 0 precedes it when
    // hidden frames follow, and is drawn but not recorded.
    static void capture(void* context, int32_t phase) {
        auto* self = static_cast<RunaheadReplay*>(context);
        self->draw();
        if (phase == 1) {
            self->shown = self->crc_picture();
            self->shown_count++;
        }
    }

    uint32_t shown = 0;
    // Lets the test tell a missing capture from a repeated one, which the checksum alone could not
    // show.
    int shown_count = 0;
};

TEST_P(RunaheadReplay, ShownFramesLeaveThePlainRunsMachineAndShowTheHeldInputsFuture) {
    const Depth d = GetParam();
    ASSERT_TRUE(boot(d.rom));
    std::vector<FrameTrace> plain;
    for (int f = 0; f < FRAMES; f++) {
        RtlRunFrame(scripted_input(f));
        draw();
        plain.push_back(trace(crc_picture()));
    }
    // The base version is called by name to shut the machine down in mid-test, so that the second
    // run boots afresh like the first. The fixture's own TearDown still follows at the end.
    RomRun::TearDown();
    audio.clear();

    ASSERT_TRUE(boot(d.rom));
    snes_runahead_set_capture(capture, this);
    testing::internal::CaptureStdout();
    snes_runahead_set_frames(d.frames);
    testing::internal::GetCapturedStdout();
    int compared_pictures = 0, differing = 0;
    for (int f = 0; f < FRAMES; f++) {
        const int shown_before = shown_count;
        ASSERT_EQ(snes_runahead_run_frame(scripted_input(f)), 1) << "frame " << f;
        ASSERT_EQ(shown_count, shown_before + 1) << "one picture is shown per real frame";
        const FrameTrace t = trace(shown);
        const FrameTrace& p = plain[f];
        bool same = t.wram == p.wram && t.vram == p.vram && t.audio == p.audio &&
                    t.audio_frames == p.audio_frames && t.frame_counter == p.frame_counter;
        // The picture is the plain run's `frames` later when the input was held meanwhile.
        bool held = f + d.frames < FRAMES;
        // At depth 4, frame 1 is held because frames 2 to 5 share its word; frame 2 is not, since
        // frame 6 has another. The bound on `held` also keeps the lookup in `plain` inside the
        // recorded run.
        for (int k = 1; held && k <= d.frames; k++) held = scripted_input(f + k) == scripted_input(f);
        if (held) {
            compared_pictures++;
            same = same && t.picture == plain[f + d.frames].picture;
        }
        // The first difference is described and later ones are merely counted, because one stray
        // change tends to carry into the frames after it.
        if (!same && differing++ == 0) {
            ADD_FAILURE() << "frame " << f
                          << " differs from the plain run:" << (t.wram != p.wram ? " work RAM" : "")
                          << (t.vram != p.vram ? " VRAM" : "")
                          << (t.audio != p.audio || t.audio_frames != p.audio_frames ? " audio" : "")
                          << (t.frame_counter != p.frame_counter ? " frame counter" : "")
                          << (held && t.picture != plain[f + d.frames].picture ? " shown picture" : "");
        }
    }
    EXPECT_EQ(differing, 0);
    // Guards against a pass in which hardly any shown picture was compared.
    EXPECT_GT(compared_pictures, 10);
    EXPECT_EQ(snes_runahead_frames(), d.frames) << "run-ahead stayed on";
}

// A moving picture with HDMA, VRAM and sound that follow the CPU; a ROM that folds the pads into
// work RAM every frame; a ROM whose S-DSP is driven by a script every frame.
INSTANTIATE_TEST_SUITE_P(Depths, RunaheadReplay,
                         ::testing::Values(Depth{"snap_replay", 1}, Depth{"snap_replay", 2},
                                           Depth{"snap_replay", 3}, Depth{"snap_replay", 4},
                                           Depth{"run_pad_fold", 1}, Depth{"run_pad_fold", 4},
                                           Depth{"ref_spc", 2}, Depth{"ref_spc", 4}),
                         [](const ::testing::TestParamInfo<Depth>& info) {
                             // GoogleTest allows letters, digits and underscores in these names
                             // and needs them unique, so ROM and depth together make one such as
                             // snap_replay_3.
                             return std::string(info.param.rom) + "_" + std::to_string(info.param.frames);
                         });

// Whether the PPU had a picture bound, for every frame the runtime ran.
std::vector<bool> g_bound;
// Called through the frame dump hook for real and hidden frames alike, which makes it a record of
// the order in which they ran.
void note_binding(uint32_t, const uint8_t*) {
    g_bound.push_back(g_ppu->host.out_pixels != nullptr);
}

class Runahead : public RomRun {
   protected:
    // These hooks are globals, and the capture context is a vector local to the test body, already
    // gone by now. They are dropped before anything else can run a frame.
    void TearDown() override {
        g_framedump_callback = nullptr;
        rtl_services_set_netplay(nullptr);
        snes_runahead_reset();
        RomRun::TearDown();
    }
    static void count_capture(void* context, int32_t phase) {
        static_cast<std::vector<int>*>(context)->push_back(phase);
    }
    static std::string set_frames(int32_t n) {
        testing::internal::CaptureStdout();
        snes_runahead_set_frames(n);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(Runahead, OnlyTheLastHiddenFrameDrawsAndThePictureBindingComesBack) {
    ASSERT_TRUE(boot("snap_replay"));
    uint32_t* bound = g_ppu->host.out_pixels;
    ASSERT_NE(bound, nullptr);
    std::vector<int> phases;
    snes_runahead_set_capture(count_capture, &phases);
    g_framedump_callback = note_binding;
    struct Case {
        int frames;
        std::vector<bool> bound;  // the real frame, then the hidden ones
    };
    // A depth of 3 runs four frames: the real one draws, two hidden ones run with no picture
    // bound, and the last draws what is shown.
    const Case cases[] = {
        {1, {true, true}},
        {3, {true, false, false, true}},
        {4, {true, false, false, false, true}},
    };
    for (const Case& c : cases) {
        set_frames(c.frames);
        g_bound.clear();
        phases.clear();
        const int counter = snes_frame_counter;
        ASSERT_EQ(snes_runahead_run_frame(0), 1);
        EXPECT_EQ(g_bound, c.bound) << c.frames << " frame(s)";
        EXPECT_EQ(phases, (std::vector<int>{0, 1})) << c.frames << " frame(s)";
        EXPECT_EQ(snes_frame_counter, counter + 1) << "the hidden frames are not counted";
        EXPECT_EQ(g_ppu->host.out_pixels, bound);
        // The mark for a hidden frame must be gone, or the next real frame would be taken for one.
        EXPECT_EQ(RtlSpeculativeFrame(), 0);
    }
    // The buffer that holds the real frame's state must take the largest snapshot the runtime says
    // it may produce.
    EXPECT_GE(snes_runahead_buffer_capacity(), RtlRollbackSnapshotBound());
}

TEST_F(Runahead, SettingFramesClampsAndReportsChangesOnly) {
    struct Case {
        int32_t n;
        int32_t frames;
        const char* printed;
    };
    // The rows build on one another: 9 is clamped to 4, so asking for 4 next changes nothing and
    // prints nothing.
    const Case cases[] = {
        {9, 4, "[runahead] 4 frame(s)\n"}, {4, 4, ""}, {-2, 0, "[runahead] 0 frame(s) (off)\n"}, {0, 0, ""},
        {2, 2, "[runahead] 2 frame(s)\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(set_frames(c.n), c.printed) << c.n;
        EXPECT_EQ(snes_runahead_frames(), c.frames) << c.n;
    }
    struct EnvCase {
        const char* value;
        int32_t frames;
    };
    // Order matters here too: the empty value leaves the 3 of the row before in place, while text
    // without digits counts as 0.
    const EnvCase env[] = {{"3", 3}, {"", 3}, {"7", 4}, {"junk", 0}};
    for (const EnvCase& e : env) {
        PelloryScopedEnv var("PELLORY_RUNAHEAD", e.value);
        testing::internal::CaptureStdout();
        snes_runahead_configure();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(snes_runahead_frames(), e.frames) << "PELLORY_RUNAHEAD=" << e.value;
    }
}

TEST_F(Runahead, DeclinesWithoutAMachineOrDuringNetplayAndGivesUpWithoutACapture) {
    // The setting is accepted before a boot, but run-ahead stays inactive until there is a
    // machine.
    set_frames(2);
    EXPECT_FALSE(snes_runahead_active()) << "no machine";
    EXPECT_EQ(snes_runahead_run_frame(0), 0);
    ASSERT_TRUE(boot("snap_replay"));
    EXPECT_TRUE(snes_runahead_active());

    rtl_services_set_netplay([] { return true; });
    std::vector<int> phases;
    snes_runahead_set_capture(count_capture, &phases);
    const int counter = snes_frame_counter;
    EXPECT_FALSE(snes_runahead_active());
    // A result of 0 means that no frame was run and the caller must run it, which is why the
    // counter has to stand still.
    EXPECT_EQ(snes_runahead_run_frame(0), 0);
    EXPECT_EQ(snes_frame_counter, counter) << "the caller runs the frame";
    rtl_services_set_netplay(nullptr);

    // The first call finds no hook, prints and turns run-ahead off. Turning it on again fails as
    // before but silently. The stderr capture spans both calls, so comparing the whole text shows
    // a single message.
    snes_runahead_set_capture(nullptr, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(snes_runahead_run_frame(0), 0);
    set_frames(2);
    EXPECT_EQ(snes_runahead_run_frame(0), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[runahead] host provided no frame capture; disabling run-ahead\n") << "said once";
    EXPECT_EQ(snes_runahead_frames(), 0);
    EXPECT_EQ(snes_frame_counter, counter);
    EXPECT_TRUE(phases.empty());
}

// A bound of 0 is how a game's record says that it cannot be rolled back.
uint64_t no_rollback_extra(void) {
    return 0;
}

TEST_F(Runahead, AGameThatCannotRewindRunsPlainlyAndTurnsItOffOnTheHundredAndTwentiethFrame) {
    static RtlGameInfo game;
    game = *snes_beam_frame_driver_game_info("rom test");
    game.rollback_extra_bound = no_rollback_extra;
    ASSERT_TRUE(boot_image(pellory_test_read_file(pellory_test_rom_path("snap_replay")), true, &game));
    std::vector<int> phases;
    snes_runahead_set_capture(count_capture, &phases);
    set_frames(3);
    testing::internal::CaptureStderr();
    // Run-ahead stays set through the frames below the limit and drops to 0 on the last one. That
    // frame was still run, so the call returns 1.
    for (int i = 1; i <= RUNAHEAD_UNREWINDABLE_LIMIT; i++) {
        const int counter = snes_frame_counter;
        ASSERT_EQ(snes_runahead_run_frame(0), 1);
        ASSERT_EQ(snes_frame_counter, counter + 1) << "no hidden frames at frame " << i;
        ASSERT_EQ(snes_runahead_frames(), i < RUNAHEAD_UNREWINDABLE_LIMIT ? 3 : 0) << "frame " << i;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[runahead] this build cannot rewind the game's execution position; disabling run-ahead\n");
    // With no hidden frames there is no phase 0: the real frame's own picture is the one shown.
    EXPECT_EQ(phases, std::vector<int>(RUNAHEAD_UNREWINDABLE_LIMIT, 1)) << "every real frame is shown";
    // Once it is off, running the frame falls back to the caller.
    EXPECT_EQ(snes_runahead_run_frame(0), 0);
}

}  // namespace
