// One emulated second of the sound unit (1,024,000 APU cycles, 32,000 output frames): the
// SPC700 in a port-polling busy loop, all eight voices keyed on a looping BRR sample, echo
// with feedback and the FIR on. Reported as the fraction of real time the second takes; the
// output is hashed and must be identical and audible on every iteration.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>

#include "hw/audio/apu.h"
#include "hw/audio/dsp.h"
#include "hw/audio/spc.h"

namespace {

constexpr int kCyclesPerSecond = 32000 * 32;

void dsp_reg(Apu* apu, uint8_t reg, uint8_t value) {
    apu_cpuWrite(apu, 0xF2, reg);
    apu_cpuWrite(apu, 0xF3, value);
}

void setup(Apu* apu) {
    apu_reset(apu);
    uint8_t* ram = apu->ram;
    // Four BRR blocks of a ramp with filter 1, the last one ending and looping to the first.
    const uint16_t sample = 0x1000;
    for (int b = 0; b < 4; b++) {
        uint8_t* blk = ram + sample + b * 9;
        blk[0] = (uint8_t)(0xB4 | (b == 3 ? 3 : 0));  // shift 11, filter 1
        for (int i = 1; i < 9; i++) blk[i] = (uint8_t)(((i + b) & 7) << 4 | ((15 - i - b) & 15));
    }
    ram[0x0300] = (uint8_t)sample;  // directory entry 0 at $0300: start and loop
    ram[0x0301] = (uint8_t)(sample >> 8);
    ram[0x0302] = (uint8_t)sample;
    ram[0x0303] = (uint8_t)(sample >> 8);

    dsp_reg(apu, 0x6C, 0x00);  // FLG: running, echo writes on
    dsp_reg(apu, 0x5D, 0x03);  // DIR
    dsp_reg(apu, 0x6D, 0x80);  // ESA $8000
    dsp_reg(apu, 0x7D, 0x04);  // EDL: 2,048 frames
    dsp_reg(apu, 0x0D, 0x50);  // EFB
    dsp_reg(apu, 0x0C, 0x7F);
    dsp_reg(apu, 0x1C, 0x7F);
    dsp_reg(apu, 0x2C, 0x40);
    dsp_reg(apu, 0x3C, 0xC0);
    const int8_t fir[8] = {0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00};
    for (int i = 0; i < 8; i++) dsp_reg(apu, (uint8_t)(i << 4 | 0x0F), (uint8_t)fir[i]);
    for (int v = 0; v < 8; v++) {
        uint8_t base = (uint8_t)(v << 4);
        dsp_reg(apu, base | 0x00, (uint8_t)(0x30 + v));
        dsp_reg(apu, base | 0x01, (uint8_t)(0x38 - v));
        uint16_t pitch = (uint16_t)(0x0800 + v * 0x0170);
        dsp_reg(apu, base | 0x02, (uint8_t)pitch);
        dsp_reg(apu, base | 0x03, (uint8_t)(pitch >> 8));
        dsp_reg(apu, base | 0x04, 0x00);
        dsp_reg(apu, base | 0x05, (uint8_t)(0x80 | 0x0E | (v & 7) << 4));  // ADSR, fast attack
        dsp_reg(apu, base | 0x06, 0xE0 | (uint8_t)(v + 8));
    }
    dsp_reg(apu, 0x2D, 0x00);
    dsp_reg(apu, 0x4D, 0xFF);  // EON: all voices
    dsp_reg(apu, 0x4C, 0xFF);  // KON: all voices

    // Busy loop at $0200: MOV A,$F4 ; INC X ; BNE $0200 ; INC $10 ; BRA $0200
    const uint8_t loop[] = {0xE4, 0xF4, 0x3D, 0xD0, 0xFB, 0xAB, 0x10, 0x2F, 0xF7};
    memcpy(ram + 0x0200, loop, sizeof(loop));
    apu_cpuWrite(apu, 0xF1, 0x00);  // boot ROM off
    apu->spc->pc = 0x0200;
    apu->spc->sp = 0xEF;
}

// Drains the ring into a running FNV-1a hash; returns the largest absolute sample seen.
int drain(Apu* apu, uint64_t* hash) {
    int peak = 0;
    int16_t frame[2 * 256];
    int32_t n;
    while ((n = dsp_getSamples(apu->dsp, frame, 256)) > 0) {
        for (int i = 0; i < 2 * n; i++) {
            uint16_t s = (uint16_t)frame[i];
            *hash = (*hash ^ (s & 0xFF)) * 0x100000001B3ULL;
            *hash = (*hash ^ (s >> 8)) * 0x100000001B3ULL;
            int a = frame[i] < 0 ? -frame[i] : frame[i];
            if (a > peak) peak = a;
        }
    }
    return peak;
}

void BM_ApuOneEmulatedSecond(benchmark::State& state) {
    Apu* apu = apu_init();
    if (!apu) {
        state.SkipWithError("apu_init failed");
        return;
    }
    uint64_t first_hash = 0;
    double busy_seconds = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        setup(apu);
        state.ResumeTiming();
        uint64_t hash = 0xCBF29CE484222325ULL;
        int peak = 0;
        auto t0 = std::chrono::steady_clock::now();
        // Drained every 4,096 cycles (128 frames), as the host's audio thread would.
        for (int c = 0; c < kCyclesPerSecond; c += 4096) {
            for (int k = 0; k < 4096; k++) apu_cycle(apu);
            int p = drain(apu, &hash);
            if (p > peak) peak = p;
        }
        busy_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        runs++;
        if (runs == 1) first_hash = hash;
        if (hash != first_hash) {
            state.SkipWithError("output differs between identical runs");
            break;
        }
        if (peak < 256) {
            state.SkipWithError("output is silent");
            break;
        }
        if (dsp_output_ring_write(apu->dsp) != 32000) {
            state.SkipWithError("expected 32,000 frames in one emulated second");
            break;
        }
    }
    if (runs > 0) {
        state.counters["realtime_fraction"] = busy_seconds / (double)runs;
        state.counters["output_hash_lo32"] = (double)(first_hash & 0xFFFFFFFFu);
    }
    apu_free(apu);
}
BENCHMARK(BM_ApuOneEmulatedSecond)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
