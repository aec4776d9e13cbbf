// One audio device callback: 512 stereo frames at 48 kHz at volume 50, so every sample goes
// through SDL's mixer, fed in 800-frame blocks from a primed S-DSP ring. The ring's read
// position is put back after each call so every iteration finds the same occupancy.
// Budget: 30 microseconds per callback.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "host/host_audio.h"
#include "hw/audio/apu.h"
#include "hw/audio/dsp.h"
#include "runtime/common_rtl.h"
#include "runtime/rtl_machine.h"
#include "runtime/snes.h"

namespace {

void bench_audio_callback(benchmark::State& state) {
    RtlMachineStart start;
    start.reset = RTL_MACHINE_RESET_CHIPS;
    Snes* machine = rtl_machine_start(&start, nullptr);
    if (!machine) {
        state.SkipWithError("the machine cannot be built");
        return;
    }
    Dsp* dsp = machine->apu->dsp;
    dsp->out_read = 0;
    for (uint32_t i = 0; i < 3000; i++) {
        dsp->out_frames[i][0] = static_cast<int16_t>(i * 37);
        dsp->out_frames[i][1] = static_cast<int16_t>(-static_cast<int>(i) * 11);
    }
    dsp->out_write = 3000;
    RtlSetAudioOutputRate(48000);
    host_audio_prepare_block(48000);
    host_audio_set_volume(50);

    std::vector<uint8_t> out(512 * 4);
    const int bytes = static_cast<int>(out.size());
    AudioStreamCallback(nullptr, out.data(), bytes);  // primes the output and the renderer
    int64_t checksum = 0;
    for (auto _ : state) {
        const uint32_t before = dsp->out_read;
        AudioStreamCallback(nullptr, out.data(), bytes);
        dsp->out_read = before;
        checksum += out[2046];
        benchmark::DoNotOptimize(out.data());
    }
    benchmark::DoNotOptimize(checksum);
    host_audio_close();
    host_audio_set_volume(100);
    rtl_machine_stop(machine);
    RtlSetAudioOutputRate(32040);
}
BENCHMARK(bench_audio_callback);

}  // namespace
