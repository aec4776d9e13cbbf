// One host audio callback: 512 stereo frames at 48 kHz resampled from the S-DSP output ring
// with drift control, as the audio thread asks for them. The ring is held at its target
// occupancy by handing back what each call consumed, so every iteration does the same work.
// Budget: 20 microseconds per callback.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "hw/audio/apu.h"
#include "hw/audio/dsp.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/rtl_machine.h"
#include "runtime/snes.h"

namespace {

void BM_RenderAudio512At48k(benchmark::State& state) {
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

    std::vector<int16_t> out(512 * 2);
    RtlRenderAudio(out.data(), 512, 2);  // ends priming
    int64_t checksum = 0;
    for (auto _ : state) {
        const uint32_t before = dsp->out_read;
        RtlRenderAudio(out.data(), 512, 2);
        dsp->out_read = before;  // keep the occupancy where it was
        checksum += out[1022];
        benchmark::DoNotOptimize(out.data());
    }
    benchmark::DoNotOptimize(checksum);
    rtl_machine_stop(machine);
    RtlSetAudioOutputRate(32040);
}
BENCHMARK(BM_RenderAudio512At48k);

}  // namespace
