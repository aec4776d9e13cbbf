// Guards the path from the emulated S-DSP to the audio device against samples that reach the
// device at the wrong rate, in the wrong order or not at all: a test ROM plays a tone while
// SDL's disk driver pulls through the device callback and records what it was handed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/rtl_services.h"
#include "host/host_audio.h"
#include "platform/platform_sdl.h"
#include "runtime/rom_run_fixture.h"
#include "test_wait.h"

namespace {

// The tone's peak is measured at unity gain, whatever volume was applied before.
class HostAudioDisk : public RomRun {
   protected:
    void SetUp() override { gain_ = g_sdl_audio_mixer_volume.exchange(HOST_AUDIO_UNITY_GAIN); }
    void TearDown() override {
        g_sdl_audio_mixer_volume.store(gain_);
        RomRun::TearDown();
    }

    int gain_ = HOST_AUDIO_UNITY_GAIN;
};

TEST_F(HostAudioDisk, DevicePlaysTheRomsTwoKilohertzTone) {
    const std::string dir = pellory_test_temp_dir("audio-disk");
    const std::string file = dir + "/out.raw";
    PelloryScopedEnv driver("SDL_AUDIODRIVER", "disk");
    PelloryScopedEnv out("SDL_DISKAUDIOFILE", file.c_str());
    ASSERT_TRUE(platform_sdl_init(PLATFORM_SDL_INIT_AUDIO)) << platform_sdl_get_error();
    ASSERT_TRUE(boot("run_spc_tone"));
    ASSERT_TRUE(host_audio_open(48000));
    const int rate = g_audio_rate;
    host_audio_resume();

    // Frames as fast as the producer's wait lets them while the device pulls on its own thread:
    // the wait keeps more than 4,096 frames unread, so the device is not left short by a machine
    // that is slow to run them, until it has written 1.5 s.
    const uintmax_t enough = static_cast<uintmax_t>(rate) * 4 * 3 / 2;
    g_audio_producer_active = 1;
    const bool written = pellory_test_wait_until(
        [&] {
            RtlRunFrame(0);
            std::error_code ec;
            const uintmax_t size = std::filesystem::file_size(file, ec);
            return !ec && size >= enough;
        },
        PELLORY_TEST_PATIENCE_MS, 0);
    g_audio_producer_active = 0;
    host_audio_close();
    platform_sdl_quit_subsystem(PLATFORM_SDL_INIT_AUDIO);
    RtlSetAudioOutputRate(32040);
    ASSERT_TRUE(written) << "the device wrote 1.5 s";
    ASSERT_EQ(wram(0x1F), 0xA5) << "the sound program started";

    const std::string raw = pellory_test_read_file(file);
    const size_t frames = raw.size() / 4;
    ASSERT_GT(frames, static_cast<size_t>(rate)) << "more than a second reached the device";
    std::vector<int16_t> pcm(frames * 2);
    std::memcpy(pcm.data(), raw.data(), frames * 4);

    // A tenth of a second well after priming and before the end: a 2,000 Hz square wave at the
    // device rate makes 400 sign changes in it.
    const size_t window = static_cast<size_t>(rate) / 10;
    const size_t first = frames - 3 * window;
    int peak = 0, crossings = 0;
    for (size_t f = first; f < first + window; f++) {
        const int left = pcm[2 * f];
        peak = std::max(peak, std::abs(left));
        if (f > first && (left >= 0) != (pcm[2 * (f - 1)] >= 0)) crossings++;
    }
    EXPECT_GT(peak, 8000) << "not silent";
    EXPECT_NEAR(crossings, 400, 4) << "2,000 Hz within 1 %";
    std::remove(file.c_str());
    std::remove(dir.c_str());
}

}  // namespace
