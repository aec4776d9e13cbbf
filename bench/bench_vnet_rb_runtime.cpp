// One rollback episode re-simulating N = 8 ticks on the real runtime (vnet_peer's runtime host
// over tests/roms/run_cpu_heavy.s, interpreted through the beam frame driver): load the
// snapshot, replay eight frames with their state digests, rewind the audio producer. Reported in
// milliseconds per episode against one 60 Hz frame (16.7 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench_rom.h"
#include "vnet_peer_runtime.h"

namespace {

void BM_VnetRbRuntimeEpisode8(benchmark::State& state) {
    constexpr uint32_t N = 8;
    RbRuntimeHost host;
    std::string error;
    if (!rb_runtime_host_start(&host, bench_rom_path(), 2, 40, bench_no_clock, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const VNetRbHost t = rb_runtime_host_table(&host);
    uint32_t tick = 0;
    for (; tick < 20; tick++) {
        t.snap_save(t.user, tick);
        rb_runtime_host_run(&host, tick);
    }
    VNetInputFrame rows[2] = {};
    double seconds = 0;
    for (auto _ : state) {
        // Live: one more tick with its snapshot (not timed).
        t.snap_save(t.user, tick);
        rb_runtime_host_run(&host, tick);
        tick++;
        const auto t0 = std::chrono::steady_clock::now();
        t.resim_begin(t.user);
        if (!t.snap_load(t.user, tick - N)) state.SkipWithError("no snapshot to load");
        uint32_t parts[4];
        t.digest_parts(t.user, parts);
        for (uint32_t r = tick - N; r < tick; r++) {
            t.snap_save(t.user, r);
            rows[0].buttons = static_cast<uint16_t>(r & 0x0FFF);
            t.publish(t.user, r, rows, 2, 1);
            t.run_tick(t.user, r);
            benchmark::DoNotOptimize(t.digest_master(t.user));
        }
        t.resim_end(t.user);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["ms_per_episode"] = seconds * 1e3 / static_cast<double>(state.iterations());
    state.counters["ms_per_replayed_tick"] = seconds * 1e3 / static_cast<double>(state.iterations() * N);
    rb_runtime_host_stop(&host);
}
BENCHMARK(BM_VnetRbRuntimeEpisode8)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
