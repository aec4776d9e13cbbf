// Guards the mod PCM voice mixer against wrong arithmetic (resampling step, interpolation,
// channel mapping, gain, clamping, loops), voice handles that stay alive after their sound
// ended or was replaced, refusals that change state, a clip budget that can be passed, and
// sizes that wrap into small allocations.
#include "content/mod_audio.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "core/rtl_services.h"

namespace {

// Registers short PCM clips through the mixer's calls, starts voices on them and compares the
// mixed samples with values worked out by hand. The mixer keeps its clips, voices and replacement
// cursor in state that outlives a test, so the order of calls matters and teardown has to empty
// it. Mixing moves the playing voices on by the frames it renders, so a second mix continues where
// the first one stopped. With clip and output both at 48000 and the pitch left alone, one output
// frame reads one clip frame, and a ramp's sample value then names the frame that was read.
struct ModAudioTest : ::testing::Test {
    void TearDown() override {
        snes_mod_audio_stop_all();
        // Handles run from 1 to 64. Unregistering the whole range, used or not, gives the next
        // test handle 1 and the full clip budget again; tests that compare exact handles, such as
        // MonoClipResampledIntoStereo and SixtyFourClipSlots, depend on it.
        for (int h = 1; h <= 64; h++) snes_mod_audio_unregister(h);
    }
    // Mixes into silence (or into `base`) under the APU lock, as the audio renderer does.
    static std::vector<int16_t> mix(int frames, int rate, int channels, int16_t base = 0) {
        // The size counts samples, not frames: 4 stereo frames need 8. A negative frame count
        // would turn into a huge size here, which is why MixRefusesBadBlocksWithoutAdvancing calls
        // the mixer directly.
        std::vector<int16_t> out(static_cast<size_t>(frames) * channels, base);
        RtlApuLock();
        snes_mod_audio_mix(out.data(), frames, rate, channels);
        RtlApuUnlock();
        return out;
    }
    // A mono ramp: frame n holds n x step.
    static std::vector<int16_t> ramp(uint32_t frames, int step) {
        std::vector<int16_t> v(frames);
        // The product has to stay within 32767 or the ramp would wrap; the largest one used here
        // is 15 x 1000 = 15000.
        for (uint32_t i = 0; i < frames; i++) v[i] = static_cast<int16_t>(i * step);
        return v;
    }
    // Registers the vector as a clip, deriving the frame count from its size, so channels must not
    // be 0. Many callers pass a temporary that is gone before the first mix, so these tests also
    // depend on the registration keeping its own copy of the samples.
    static int clip(const std::vector<int16_t>& s, uint32_t rate, uint32_t channels = 1) {
        return snes_mod_audio_register_pcm_s16(s.data(), static_cast<uint32_t>(s.size() / channels), rate,
                                               channels);
    }
};

// step = (44100 << 32) / 48000 = 3,946,001,203 (0.91875 frames). Output frame 1 sits 0.91875
// past frame 0 of a ramp of 1000 a frame: 918 (918.7499..., truncated); frame 2 at 1.8375:
// 1000 + 837; frame 3 at 2.75625: 2000 + 756. Both channels carry the mono sample.
TEST_F(ModAudioTest, MonoClipResampledIntoStereo) {
    const int h = clip(ramp(16, 1000), 44100);
    ASSERT_EQ(h, 1);
    // This call reports 1 for a started sound and gives no voice handle; tests that need to steer
    // or query the voice use snes_mod_audio_play_voice.
    ASSERT_EQ(snes_mod_audio_play(h, 100), 1);
    const std::vector<int16_t> out = mix(4, 48000, 2);
    EXPECT_EQ(out, (std::vector<int16_t>{0, 0, 918, 918, 1837, 1837, 2756, 2756}));
}

TEST_F(ModAudioTest, ChannelMapping) {
    // Stereo frames (3, -6) and (5, 8); equal rates, so no interpolation.
    const std::vector<int16_t> stereo = {3, -6, 5, 8};
    const int h = clip(stereo, 48000, 2);
    ASSERT_GT(h, 0);
    ASSERT_EQ(snes_mod_audio_play(h, 100), 1);
    EXPECT_EQ(mix(2, 48000, 1), (std::vector<int16_t>{-1, 6})) << "(3 - 6) / 2 truncates toward zero";
    // The two-frame voice ran out during the mix above, so the new one sounds alone. At gain 50
    // the first frame is 3 x 0.5 = 1.5, cut to 1, and -6 x 0.5 = -3.
    ASSERT_EQ(snes_mod_audio_play(h, 50), 1);
    EXPECT_EQ(mix(2, 48000, 2), (std::vector<int16_t>{1, -3, 2, 4})) << "each side x 50 / 100, toward zero";
    const int m = clip({7, -9}, 48000, 1);
    ASSERT_EQ(snes_mod_audio_play(m, 100), 1);
    EXPECT_EQ(mix(2, 48000, 1), (std::vector<int16_t>{7, -9}));
}

// At pitch 2048 and equal rates a 1,000-frame clip advances two frames per output frame: output
// frame 499 reads frame 998, and the voice ends after 500 output frames.
TEST_F(ModAudioTest, PitchDoublesTheSpeed) {
    const int h = clip(ramp(1000, 7), 48000);
    const int v = snes_mod_audio_play_voice(h, 100);
    ASSERT_GT(v, 0);
    ASSERT_EQ(snes_mod_audio_set_voice_pitch(v, 2048), 1);
    // Frames 0, 2, 4 up to 996 are read here. The voice then stands at frame 998 of 1000, so it
    // must still be active.
    const std::vector<int16_t> out = mix(499, 48000, 1);
    EXPECT_EQ(out[1], 14);
    EXPECT_EQ(out[498], 7 * 996);
    EXPECT_EQ(snes_mod_audio_voice_active(v), 1);
    EXPECT_EQ(mix(1, 48000, 1)[0], 7 * 998);
    // Reading frame 998 moved the position to 1000, the clip's length. The voice has to end within
    // that same mix, not at the start of the next one.
    EXPECT_EQ(snes_mod_audio_voice_active(v), 0);

    // Out-of-range pitches clamp: 100000 is 4096 (four frames a step), -5 is 256 (a quarter).
    const int w = snes_mod_audio_play_voice(h, 100);
    // Pitch 1024 is normal speed, so 4096 steps four frames at a time: frame 0, then frame 4 with
    // the sample 4 x 7 = 28.
    ASSERT_EQ(snes_mod_audio_set_voice_pitch(w, 100000), 1);
    EXPECT_EQ(mix(2, 48000, 1), (std::vector<int16_t>{0, 28}));
    // A pitch change keeps the position: two steps of four frames have brought the voice to frame
    // 8, and the quarter steps go on from there.
    ASSERT_EQ(snes_mod_audio_set_voice_pitch(w, -5), 1);
    EXPECT_EQ(mix(2, 48000, 1), (std::vector<int16_t>{56, 57})) << "frame 8, then 8.25: 56 + trunc(7 x 0.25)";
}

TEST_F(ModAudioTest, GainZeroRunsSilentlyAndGainIsClamped) {
    const int h = clip(std::vector<int16_t>(100, 1000), 48000);
    const int v = snes_mod_audio_play_voice(h, 0);
    ASSERT_GT(v, 0);
    // A voice at gain 0 still moves through its clip, so these 10 frames are used up although
    // nothing is heard.
    EXPECT_EQ(mix(10, 48000, 2), std::vector<int16_t>(20, 0));
    EXPECT_EQ(snes_mod_audio_voice_active(v), 1) << "silent but running";
    ASSERT_EQ(snes_mod_audio_set_voice_gain(v, 250), 1);
    // 1000 x 200 / 100 = 2000. Without the clamp the result would be 2500.
    EXPECT_EQ(mix(1, 48000, 2), (std::vector<int16_t>{2000, 2000})) << "250 is stored as 200";
    ASSERT_EQ(snes_mod_audio_set_voice_gain(v, INT_MIN), 1);
    EXPECT_EQ(mix(1, 48000, 2), (std::vector<int16_t>{0, 0}));
    // The first voice is still running at gain 0 beside this one, so the silent mix below needs
    // both of them to add nothing.
    const int w = snes_mod_audio_play_voice(h, -40);
    ASSERT_GT(w, 0);
    EXPECT_EQ(mix(1, 48000, 2), (std::vector<int16_t>{0, 0})) << "a negative start gain is 0";
}

TEST_F(ModAudioTest, SumsClampAtTheSampleRange) {
    const int loud = clip(std::vector<int16_t>(10, 30000), 48000);
    const int quiet = clip(std::vector<int16_t>(10, -30000), 48000);
    ASSERT_EQ(snes_mod_audio_play(loud, 100), 1);
    // A clip can sound on several voices at once: the two copies add up to 60000, which has to
    // stop at 32767 rather than wrap to a negative sample.
    ASSERT_EQ(snes_mod_audio_play(loud, 100), 1);
    EXPECT_EQ(mix(1, 48000, 2), (std::vector<int16_t>{32767, 32767}));
    // Stopping clears the voices but leaves the clips registered, so both handles can be played
    // again below.
    snes_mod_audio_stop_all();
    ASSERT_EQ(snes_mod_audio_play(quiet, 100), 1);
    ASSERT_EQ(snes_mod_audio_play(quiet, 10), 1);
    // -30000 from the first voice, -3000 from the second at gain 10 and -1000 already in the
    // output make -34000, below the lowest sample.
    EXPECT_EQ(mix(1, 48000, 1, -1000), (std::vector<int16_t>{-32768}));
    snes_mod_audio_stop_all();
    ASSERT_EQ(snes_mod_audio_play(quiet, 100), 1);
    EXPECT_EQ(mix(1, 48000, 1, 1000), (std::vector<int16_t>{-29000})) << "added to what the output holds";
}

TEST_F(ModAudioTest, LoopsWrapIntoTheirRange) {
    const int h = clip(ramp(10, 100), 48000);
    // The end is exclusive: frames 0 and 1 play once as a lead-in, then frames 2 to 5 repeat.
    const int v = snes_mod_audio_play_loop(h, 100, 2, 6);
    ASSERT_GT(v, 0);
    EXPECT_EQ(mix(12, 48000, 1),
              (std::vector<int16_t>{0, 100, 200, 300, 400, 500, 200, 300, 400, 500, 200, 300}));
    // A loop does not run out by itself, and left running it would be added to the next mix.
    snes_mod_audio_stop_voice(v);
    EXPECT_EQ(snes_mod_audio_voice_active(v), 0);

    // Steps of 1.5 frames (72 kHz into 48 kHz): 0, 1.5, 3, 4.5, then 6 - 4 = 2, 3.5, 5, 6.5 - 4.
    const int fast = clip(ramp(10, 100), 72000);
    ASSERT_GT(snes_mod_audio_play_loop(fast, 100, 2, 6), 0);
    // Wrapping subtracts the loop length and keeps the fraction. Jumping back to the loop's start
    // instead would make the last sample 200, not 250.
    EXPECT_EQ(mix(8, 48000, 1), (std::vector<int16_t>{0, 150, 300, 450, 200, 350, 500, 250}));
}

TEST_F(ModAudioTest, LoopRangeRules) {
    const int h = clip(ramp(4000, 1), 48000);
    const int tiny = clip(ramp(1, 1), 48000);
    struct Case {
        const char* what;
        int clip;
        uint32_t start, end;
        bool starts;
    };
    // The cases fix an order of steps: an end of 0 or past the clip becomes the clip's end, a
    // start not before the end becomes 0, and only then is a range shorter than two frames
    // refused. For start 5 and end 1 that gives 0 to 1, one frame, so nothing starts; for start
    // 5000 and end 0 it gives 0 to 4000, which plays.
    const Case cases[] = {
        {"start 100, end 101: one frame", h, 100, 101, false},
        {"start past the end of the clip, end 0: the whole clip", h, 5000, 0, true},
        {"start past end 1: from 0 to 1", h, 5, 1, false},
        {"a one-frame clip cannot loop", tiny, 0, 0, false},
        {"end beyond the clip is its end", h, 3990, 9999, true},
        {"two frames", h, 7, 9, true},
    };
    for (const Case& c : cases) {
        const int v = snes_mod_audio_play_loop(c.clip, 100, c.start, c.end);
        EXPECT_EQ(v > 0, c.starts) << c.what;
        snes_mod_audio_stop_all();
    }
    // The whole-clip loop from frame 0 comes back to frame 0 after 4,000 frames.
    ASSERT_GT(snes_mod_audio_play_loop(h, 100, 5000, 0), 0);
    const std::vector<int16_t> out = mix(4002, 48000, 1);
    EXPECT_EQ(out[3999], 3999);
    EXPECT_EQ(out[4000], 0);
    EXPECT_EQ(out[4001], 1);
}

TEST_F(ModAudioTest, NinthSoundReplacesAtTheCursor) {
    const int h = clip(ramp(1000, 1), 48000);
    int handles[8];
    for (int i = 0; i < 8; i++) handles[i] = snes_mod_audio_play_voice(h, 100);
    // The low four bits of a voice handle hold the voice number plus 1, so 1 to 8 are the values
    // in use. The bits above them tell one sound from a later one on the same voice.
    for (int i = 0; i < 8; i++) ASSERT_EQ(handles[i] & 0xF, i + 1);
    const int ninth = snes_mod_audio_play_voice(h, 100);
    EXPECT_EQ(ninth & 0xF, 1) << "the cursor starts at voice 0";
    EXPECT_EQ(snes_mod_audio_voice_active(handles[0]), 0) << "the replaced sound's handle dies";
    EXPECT_EQ(snes_mod_audio_set_voice_gain(handles[0], 50), 0);
    EXPECT_EQ(snes_mod_audio_voice_active(ninth), 1);
    EXPECT_EQ(snes_mod_audio_play_voice(h, 100) & 0xF, 2) << "the cursor moved on";

    // Looping voices are passed over; when all 8 loop, the voice at the cursor is taken again.
    snes_mod_audio_stop_all();
    int loops[8];
    for (int i = 0; i < 8; i++) loops[i] = snes_mod_audio_play_loop(h, 100, 0, 0);
    snes_mod_audio_stop_voice(loops[2]);
    ASSERT_GT(snes_mod_audio_play_voice(h, 100), 0);  // fills voice 2, not looping
    EXPECT_EQ(snes_mod_audio_play_voice(h, 100) & 0xF, 3) << "the only voice that does not loop";
    // Voice 2 still holds the one sound that does not loop, so this loop replaces it. From here on
    // all eight voices loop and the cursor stands at voice 3, low bits 4.
    const int a = snes_mod_audio_play_loop(h, 100, 0, 0);
    EXPECT_EQ(a & 0xF, 3);
    const int b = snes_mod_audio_play_loop(h, 100, 0, 0);
    const int c = snes_mod_audio_play_loop(h, 100, 0, 0);
    EXPECT_EQ(b & 0xF, 4) << "all loop: the voice at the cursor, which stays";
    EXPECT_EQ(c & 0xF, 4);
    EXPECT_EQ(snes_mod_audio_voice_active(b), 0);
    EXPECT_EQ(snes_mod_audio_voice_active(c), 1);
}

TEST_F(ModAudioTest, ForgedAndStaleHandlesAreDead) {
    const int h = clip(ramp(100, 1), 48000);
    const int v = snes_mod_audio_play_voice(h, 100);
    ASSERT_GT(v, 0);
    // In order: no handle, two negative values, the right upper bits with voice numbers that do
    // not exist (0, 9 and 15), a later and an earlier sound on the same voice, and the right upper
    // bits with the neighbouring voice.
    const int forged[] = {0, -1, INT_MIN, v & ~0xF, (v & ~0xF) | 9, (v & ~0xF) | 15, v + 16, v - 16, v + 1};
    for (int f : forged) {
        EXPECT_EQ(snes_mod_audio_voice_active(f), 0) << f;
        EXPECT_EQ(snes_mod_audio_set_voice_gain(f, 0), 0) << f;
        EXPECT_EQ(snes_mod_audio_set_voice_pitch(f, 300), 0) << f;
        snes_mod_audio_stop_voice(f);
    }
    EXPECT_EQ(snes_mod_audio_voice_active(v), 1) << "the real handle survived every forgery";
    EXPECT_EQ(mix(1, 48000, 1)[0], 0);
    // The first sample of the ramp is 0 at any gain, so this second one is the proof. Gain 0 would
    // give 0, and pitch 300 would read frame 0.29, also cut to 0.
    EXPECT_EQ(mix(1, 48000, 1)[0], 1) << "gain and pitch untouched";

    // A voice reused by a later sound: the old handle names the same voice, not the same sound.
    snes_mod_audio_stop_voice(v);
    const int later = snes_mod_audio_play_voice(h, 100);
    ASSERT_EQ(later & 0xF, v & 0xF);
    EXPECT_NE(later, v);
    EXPECT_EQ(snes_mod_audio_voice_active(v), 0);
    snes_mod_audio_stop_voice(v);
    EXPECT_EQ(snes_mod_audio_voice_active(later), 1);
    EXPECT_EQ(snes_mod_audio_play_voice(0, 100), 0);
    EXPECT_EQ(snes_mod_audio_play(65, 100), 0);
    EXPECT_EQ(snes_mod_audio_play_loop(-3, 100, 0, 0), 0);
    EXPECT_EQ(snes_mod_audio_play(h + 1, 100), 0) << "a free slot";
}

TEST_F(ModAudioTest, RegistrationRefusals) {
    // The buffer holds 64 samples, far fewer than the oversized frame counts claim, so those cases
    // have to be refused before any sample is read.
    std::vector<int16_t> s(64, 1);
    struct Case {
        const char* what;
        const int16_t* samples;
        uint32_t frames, rate, channels;
    };
    const Case cases[] = {
        {"null samples", nullptr, 4, 48000, 1},
        {"0 frames", s.data(), 0, 48000, 1},
        {"rate 7999", s.data(), 4, 7999, 1},
        {"rate 192001", s.data(), 4, 192001, 1},
        {"3 channels", s.data(), 4, 48000, 3},
        {"0 channels", s.data(), 4, 48000, 0},
        // 2^30 stereo frames are 2^32 bytes: wrapped in 32 bits they would be an empty clip.
        {"frame count near 2^32", s.data(), 0x40000000u, 48000, 2},
        {"frames x 4 wraps to 4 bytes", s.data(), 0x40000001u, 48000, 2},
        {"the largest frame count", s.data(), 0xFFFFFFFFu, 48000, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(snes_mod_audio_register_pcm_s16(c.samples, c.frames, c.rate, c.channels), 0) << c.what;
    // Getting handle 1 shows that none of the refused calls took a slot.
    EXPECT_EQ(snes_mod_audio_register_pcm_s16(s.data(), 4, 8000, 2), 1) << "the lowest rate";
    EXPECT_EQ(snes_mod_audio_register_pcm_s16(s.data(), 4, 192000, 1), 2) << "the highest";
}

// 16 MiB in all: one stereo clip of 4,194,304 frames fits alone, one frame more does not; two
// clips of 8 MiB fit, and after them not even one frame.
TEST_F(ModAudioTest, ClipBudgetIsSixteenMebibytes) {
    // One stereo frame more than the budget holds, so the calls below do not claim more samples
    // than the buffer has.
    std::vector<int16_t> big((4194304u + 1) * 2, 3);
    EXPECT_EQ(snes_mod_audio_register_pcm_s16(big.data(), 4194305, 48000, 2), 0);
    EXPECT_EQ(snes_mod_audio_register_pcm_s16(big.data(), 8388609, 48000, 1), 0) << "16 MiB and 2 bytes";
    const int whole = snes_mod_audio_register_pcm_s16(big.data(), 4194304, 48000, 2);
    ASSERT_GT(whole, 0);
    EXPECT_EQ(snes_mod_audio_register_pcm_s16(big.data(), 1, 48000, 1), 0) << "the budget is used up";
    snes_mod_audio_unregister(whole);
    // 2,097,152 stereo frames of 4 bytes and 4,194,304 mono frames of 2 bytes are 8 MiB each.
    const int half1 = snes_mod_audio_register_pcm_s16(big.data(), 2097152, 48000, 2);
    const int half2 = snes_mod_audio_register_pcm_s16(big.data(), 4194304, 48000, 1);
    EXPECT_GT(half1, 0);
    EXPECT_GT(half2, 0);
    EXPECT_EQ(snes_mod_audio_register_pcm_s16(big.data(), 1, 48000, 1), 0);
    snes_mod_audio_unregister(half1);
    EXPECT_GT(snes_mod_audio_register_pcm_s16(big.data(), 1, 48000, 1), 0)
        << "unregistering returns the bytes";
}

TEST_F(ModAudioTest, SixtyFourClipSlots) {
    const std::vector<int16_t> s = {1, 2};
    for (int i = 1; i <= 64; i++) ASSERT_EQ(clip(s, 48000), i);
    EXPECT_EQ(clip(s, 48000), 0);
    snes_mod_audio_unregister(17);
    EXPECT_EQ(clip(s, 48000), 17) << "the first free slot";
    // All 64 slots are taken again at this point, so if one of these handles reached a real slot,
    // the next registration would succeed.
    snes_mod_audio_unregister(0);
    snes_mod_audio_unregister(65);
    snes_mod_audio_unregister(-1);
    EXPECT_EQ(clip(s, 48000), 0) << "ignored handles freed nothing";
}

TEST_F(ModAudioTest, UnregisteringSilencesItsVoicesAtOnce) {
    const int a = clip(std::vector<int16_t>(100, 500), 48000);
    const int b = clip(std::vector<int16_t>(100, 7), 48000);
    const int va = snes_mod_audio_play_voice(a, 100);
    const int va2 = snes_mod_audio_play_voice(a, 100);
    const int vb = snes_mod_audio_play_voice(b, 100);
    // 500 + 500 + 7: both voices on the first clip and the one on the second are heard before the
    // first clip goes.
    EXPECT_EQ(mix(1, 48000, 1)[0], 1007);
    snes_mod_audio_unregister(a);
    EXPECT_EQ(snes_mod_audio_voice_active(va), 0);
    EXPECT_EQ(snes_mod_audio_voice_active(va2), 0);
    EXPECT_EQ(snes_mod_audio_voice_active(vb), 1);
    EXPECT_EQ(mix(1, 48000, 1)[0], 7);
}

TEST_F(ModAudioTest, StopAllKillsEveryHandleAndKeepsClips) {
    const int h = clip(ramp(100, 1), 48000);
    const int v = snes_mod_audio_play_voice(h, 100);
    const int w = snes_mod_audio_play_loop(h, 100, 0, 0);
    // Teardown also stops all voices, so the counter's value depends on the tests that ran before;
    // the test compares it with a reading taken just before the stop.
    const uint32_t generation = snes_mod_audio_reset_generation();
    snes_mod_audio_stop_all();
    EXPECT_EQ(snes_mod_audio_reset_generation(), generation + 1);
    EXPECT_EQ(snes_mod_audio_voice_active(v), 0);
    EXPECT_EQ(snes_mod_audio_voice_active(w), 0);
    EXPECT_EQ(mix(4, 48000, 2), std::vector<int16_t>(8, 0));
    EXPECT_EQ(snes_mod_audio_play_voice(h, 100) & 0xF, 1) << "the clip stays; voices start over at 0";
}

TEST_F(ModAudioTest, MixRefusesBadBlocksWithoutAdvancing) {
    const int h = clip(ramp(100, 10), 48000);
    ASSERT_EQ(snes_mod_audio_play(h, 100), 1);
    const struct {
        int frames, rate, channels;
    } bad[] = {{0, 48000, 2}, {-5, 48000, 2}, {4, 7999, 2}, {4, 192001, 2}, {4, 48000, 3}, {4, 48000, 0}};
    for (const auto& c : bad) {
        // The fill value 5 makes any write visible, even one of silence. 16 samples leave room for
        // 4 frames of 3 channels.
        std::vector<int16_t> out(16, 5);
        RtlApuLock();
        snes_mod_audio_mix(out.data(), c.frames, c.rate, c.channels);
        RtlApuUnlock();
        EXPECT_EQ(out, std::vector<int16_t>(16, 5)) << c.frames << " " << c.rate << " " << c.channels;
    }
    RtlApuLock();
    snes_mod_audio_mix(nullptr, 4, 48000, 2);
    RtlApuUnlock();
    EXPECT_EQ(mix(2, 48000, 1), (std::vector<int16_t>{0, 10})) << "no refused block moved the voice";
}

}  // namespace
