// Guards the mod voices as the runtime uses them: a clip that does not reach the rendered
// output, voices that survive a reset or a state load, and races between the audio thread's
// mix and the emulation thread's clip and voice changes (freed samples read, a lock lost).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "content/mod_audio.h"
#include "core/rtl_services.h"
#include "rom_run_fixture.h"

namespace {

class ModAudioRender : public RomRun {
   protected:
    void SetUp() override {
        snes_mod_audio_install_core_hooks();  // the runtime's output mixes the voices from here on
        ASSERT_TRUE(boot("boot_loop"));
        RtlSetAudioOutputRate(48000);
        // The boot's reset leaves the last frame an earlier machine rendered to fade out over 64
        // output frames; it is played out while the ring is still short of priming, so that
        // only the voices can sound.
        render(64);
        for (int i = 0; i < 8; i++) RtlRunFrame(0);
    }
    void TearDown() override {
        snes_mod_audio_stop_all();
        for (int h = 1; h <= 64; h++) snes_mod_audio_unregister(h);
        RtlSetAudioOutputRate(static_cast<uint32_t>(RTL_AUDIO_SOURCE_RATE));
        rtl_services_set_mod_audio(nullptr, nullptr);
        RomRun::TearDown();
    }
    static std::vector<int16_t> render(int frames) {
        std::vector<int16_t> out(static_cast<size_t>(frames) * 2, 0x1234);
        RtlRenderAudio(out.data(), frames, 2);
        return out;
    }
};

// The ROM makes no sound, so at an output rate equal to the clip's the rendered block is the
// clip itself, sample for sample.
TEST_F(ModAudioRender, RenderedOutputCarriesTheClip) {
    ASSERT_EQ(render(1024), std::vector<int16_t>(2048, 0)) << "the game's own output is silent";
    std::vector<int16_t> clip(2 * 600);
    for (size_t i = 0; i < clip.size(); i++)
        clip[i] = static_cast<int16_t>((i % 2 ? -1 : 1) * (37 * i % 9000));
    const int h = snes_mod_audio_register_pcm_s16(clip.data(), 600, 48000, 2);
    ASSERT_GT(h, 0);
    const int v = snes_mod_audio_play_voice(h, 100);
    ASSERT_GT(v, 0);
    const std::vector<int16_t> out = render(512);
    EXPECT_EQ(out, std::vector<int16_t>(clip.begin(), clip.begin() + 1024));
    const std::vector<int16_t> rest = render(100);
    EXPECT_EQ(std::vector<int16_t>(rest.begin(), rest.begin() + 176),
              std::vector<int16_t>(clip.begin() + 1024, clip.end()));
    EXPECT_EQ(std::vector<int16_t>(rest.begin() + 176, rest.end()), std::vector<int16_t>(24, 0))
        << "the clip ended";
    EXPECT_EQ(snes_mod_audio_voice_active(v), 0);
}

TEST_F(ModAudioRender, ResetAndStateLoadStopEveryVoice) {
    std::vector<uint8_t> image(RtlSaveSnapshotToMemory(nullptr, 0));
    ASSERT_EQ(RtlSaveSnapshotToMemory(image.data(), image.size()), image.size());
    const std::vector<int16_t> tone(4000, 9000);
    const int h = snes_mod_audio_register_pcm_s16(tone.data(), 4000, 48000, 1);
    ASSERT_GT(h, 0);

    const int a = snes_mod_audio_play_loop(h, 100, 0, 0);
    const int b = snes_mod_audio_play_voice(h, 100);
    const uint32_t generation = snes_mod_audio_reset_generation();
    RtlReset(0);
    EXPECT_EQ(snes_mod_audio_voice_active(a), 0);
    EXPECT_EQ(snes_mod_audio_voice_active(b), 0);
    EXPECT_EQ(snes_mod_audio_reset_generation(), generation + 1);

    const int c = snes_mod_audio_play_loop(h, 100, 0, 0);
    ASSERT_TRUE(RtlLoadSnapshotFromMemory(image.data(), image.size()));
    EXPECT_EQ(snes_mod_audio_voice_active(c), 0);
    EXPECT_EQ(snes_mod_audio_reset_generation(), generation + 2);
    EXPECT_EQ(render(256), std::vector<int16_t>(512, 0));
    EXPECT_GT(snes_mod_audio_play_voice(h, 100), 0) << "clips outlive a reset and a load";
}

// The audio thread renders while this thread registers, plays, changes, stops and unregisters
// clips and runs frames. Under the sanitizers any read of released samples fails the run;
// afterwards the lock must be free and no depth left on this thread. The audio thread keeps at
// most a few blocks ahead of this thread's steps: the APU lock is not fair, and a thread that
// takes it again at once can keep a frame, which takes it many times, from ever finishing.
TEST_F(ModAudioRender, ConcurrentMixAndClipChanges) {
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<int> steps{0};
    std::thread audio([&] {
        std::vector<int16_t> out(2 * 256);
        while (!stop.load(std::memory_order_relaxed)) {
            RtlRenderAudio(out.data(), 256, 2);
            const int done = blocks.fetch_add(1, std::memory_order_relaxed) + 1;
            while (!stop.load(std::memory_order_relaxed) &&
                   done > 4 * (steps.load(std::memory_order_relaxed) + 1))
                std::this_thread::yield();
        }
    });
    std::mt19937 rng(7);
    std::vector<int> clips, voices;
    for (int i = 0; i < 3000; i++, steps.fetch_add(1, std::memory_order_relaxed)) {
        switch (rng() % 6) {
            case 0:
            case 1: {
                const uint32_t frames = 1 + rng() % 4096;
                std::vector<int16_t> s(frames * 2);
                for (int16_t& x : s) x = static_cast<int16_t>(rng());
                const int h =
                    snes_mod_audio_register_pcm_s16(s.data(), frames, 8000 + rng() % 184001, 1 + rng() % 2);
                if (h) clips.push_back(h);
                break;
            }
            case 2:
                if (!clips.empty()) {
                    const int h = clips[rng() % clips.size()];
                    voices.push_back(rng() % 2 ? snes_mod_audio_play_voice(h, rng() % 250)
                                               : snes_mod_audio_play_loop(h, 100, rng() % 100, rng() % 200));
                }
                break;
            case 3:
                if (!voices.empty()) {
                    const int v = voices[rng() % voices.size()];
                    snes_mod_audio_set_voice_pitch(v, 256 + rng() % 4000);
                    if (rng() % 3 == 0) snes_mod_audio_stop_voice(v);
                }
                break;
            case 4:
                if (!clips.empty()) {
                    const size_t k = rng() % clips.size();
                    snes_mod_audio_unregister(clips[k]);
                    clips.erase(clips.begin() + static_cast<long>(k));
                }
                break;
            case 5:
                if (i % 10 == 0) RtlRunFrame(0);
                break;
        }
    }
    stop = true;
    audio.join();
    EXPECT_GT(blocks.load(), 0);
    EXPECT_EQ(g_apu_lock_depth, 0);
    bool free_lock = false;
    std::thread probe([&] {
        free_lock = g_audio_mutex.try_lock();
        if (free_lock) g_audio_mutex.unlock();
    });
    probe.join();
    EXPECT_TRUE(free_lock) << "the APU lock was left held";
}

}  // namespace
