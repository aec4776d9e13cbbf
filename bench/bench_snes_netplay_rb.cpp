// The rollback binding's costs on the real runtime (tests/roms/run_cpu_heavy.s interpreted
// through the beam frame driver): the master state digest, one ring save plus one load through
// the binding's serializer, and eight ticks re-simulated between resim begin and end as the
// driver runs an episode (snapshot per tick, publish, run, master digest), reported per tick.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench_rom.h"
#include "netplay/snes_netplay_rb.h"
#include "netplay/snes_state_digest.h"
#include "vnet_peer_runtime.h"

namespace {

// The machine on the ROM after 20 frames; false (with the reason given to the state) when it
// cannot start.
bool boot(benchmark::State& state, RbRuntimeHost* host) {
    std::string error;
    if (!rb_runtime_host_start(host, bench_rom_path(), 2, 40, bench_no_clock, &error)) {
        state.SkipWithError(error.c_str());
        return false;
    }
    for (uint32_t tick = 0; tick < 20; tick++) rb_runtime_host_run(host, tick);
    return true;
}

void BM_SnesStateDigestMaster(benchmark::State& state) {
    RbRuntimeHost host;
    if (!boot(state, &host)) return;
    for (auto _ : state) benchmark::DoNotOptimize(snes_state_digest(SNES_DIGEST_MASTER));
    rb_runtime_host_stop(&host);
}
BENCHMARK(BM_SnesStateDigestMaster)->Unit(benchmark::kMicrosecond);

void BM_SnesRbRingSaveLoad(benchmark::State& state) {
    RbRuntimeHost host;
    if (!boot(state, &host)) return;
    RbeSnapRing* ring = rbe_snap_ring_create(40);
    uint32_t tick = 0;
    for (auto _ : state) {
        if (!rbe_snap_ring_save(ring, tick, &g_snap_vt) || !rbe_snap_ring_load(ring, tick, &g_snap_vt)) {
            state.SkipWithError("the ring refused a save or a load");
            break;
        }
        tick++;
    }
    rbe_snap_ring_destroy(ring);
    rb_runtime_host_stop(&host);
}
BENCHMARK(BM_SnesRbRingSaveLoad)->Unit(benchmark::kMicrosecond);

VNetSession* s_no_session = nullptr;
uint32_t s_seat = 0;
int32_t s_seats = 2;
int32_t s_delay = 2;
int32_t s_prediction = 0;

void BM_SnesRbResim8(benchmark::State& state) {
    constexpr uint32_t N = 8;
    RbRuntimeHost host;
    if (!boot(state, &host)) return;
    SnesNetplayRbBinding binding{&s_no_session, &s_seat, &s_seats, &s_delay,
                                 &s_prediction, 0,       nullptr,  nullptr};
    snes_netplay_rb_bind(&binding);
    if (!snes_netplay_rb_start()) {
        state.SkipWithError("the binding did not start");
        rb_runtime_host_stop(&host);
        return;
    }
    VNetInputFrame rows[2] = {};
    uint32_t tick = 0;
    for (; tick < N; tick++) {
        rb_host_snap_save(nullptr, tick);
        rb_host_publish(nullptr, tick, rows, 2, 0);
        rb_host_run_tick(nullptr, tick);
    }
    double seconds = 0;
    for (auto _ : state) {
        // Live: one more tick with its snapshot (not timed).
        rb_host_snap_save(nullptr, tick);
        rb_host_run_tick(nullptr, tick);
        tick++;
        const auto t0 = std::chrono::steady_clock::now();
        rb_host_resim_begin(nullptr);
        if (!rb_host_snap_load(nullptr, tick - N)) state.SkipWithError("no snapshot to load");
        for (uint32_t r = tick - N; r < tick; r++) {
            rb_host_snap_save(nullptr, r);
            rows[0].buttons = static_cast<uint16_t>(r & 0x0FFF);
            rb_host_publish(nullptr, r, rows, 2, 1);
            rb_host_run_tick(nullptr, r);
            benchmark::DoNotOptimize(rb_host_digest_master(nullptr));
        }
        rb_host_resim_end(nullptr);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["ms_per_resim_tick"] = seconds * 1e3 / static_cast<double>(state.iterations() * N);
    snes_netplay_rb_shutdown();
    snes_netplay_rb_bind(nullptr);
    rb_runtime_host_stop(&host);
}
BENCHMARK(BM_SnesRbResim8)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
