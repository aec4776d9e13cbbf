// The mod voice mix on the audio thread: 8 looping voices (44.1 kHz clips, mono and stereo, at
// several pitches) added into 48 kHz stereo blocks of 512 frames. The goal is at most 100 ns an
// output frame, under 0.5 % of a core in real time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "content/mod_audio.h"
#include "core/rtl_services.h"

namespace {

void BM_ModAudioMix8Voices48kStereo(benchmark::State& state) {
    std::mt19937 rng(3);
    std::vector<int> clips;
    for (uint32_t i = 0; i < 8; i++) {
        const uint32_t channels = 1 + i % 2, frames = 44100;
        std::vector<int16_t> s(frames * channels);
        for (int16_t& x : s) x = static_cast<int16_t>(static_cast<int>(rng() % 8000) - 4000);
        clips.push_back(snes_mod_audio_register_pcm_s16(s.data(), frames, 44100, channels));
    }
    for (uint32_t i = 0; i < 8; i++) {
        const int v = snes_mod_audio_play_loop(clips[i], 60, 0, 0);
        snes_mod_audio_set_voice_pitch(v, 768 + 128 * static_cast<int>(i));
    }
    std::vector<int16_t> out(512 * 2, 0);
    RtlApuLock();
    for (auto _ : state) {
        snes_mod_audio_mix(out.data(), 512, 48000, 2);
        benchmark::DoNotOptimize(out.data());
    }
    RtlApuUnlock();
    // Output frames per second; 1e9 over it is the time per frame.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 512);
    snes_mod_audio_stop_all();
    for (int h : clips) snes_mod_audio_unregister(h);
}
BENCHMARK(BM_ModAudioMix8Voices48kStereo);

}  // namespace
