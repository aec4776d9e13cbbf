// The game netplay glue's own work per frame in a running delay-sync LAN session on loopback:
// stage the local pad, the barrier's admission (pump, admit, publish) and the finish, with no
// emulation. The other seat is an engine session in the same process, pumped outside the timed
// part.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "netplay/snes_host_app.h"
#include "netplay/snes_host_session.h"
#include "netplay/snes_netplay.h"
#include "netplay/vnet/vnet_session.h"
#include "platform/platform_time.h"
#include "test_ports.h"

namespace {

// Runs both seats of one session from a single loop: the glue under test on one side, a
// hand-driven engine session on the other. After a shared handshake, each pass lets the far
// session advance a tick untimed, then times the glue's admission and finish. The frame counter
// feeds both pads, through the barrier's user pointer for the local seat and through this variable
// for the far one.
uint16_t s_far_pad = 0;

// Packs the 12-bit pad low byte first and leaves the last two payload bytes zero. At frame 100 the
// pad is 500, or 0x1F4, which gives the bytes F4 and 01.
void far_sample(uint32_t tick, VNetInputRow* row, void*) {
    std::memset(row, 0, sizeof *row);
    row->tick = tick;
    row->payload_length = 4;
    row->payload[0] = static_cast<uint8_t>(s_far_pad);
    row->payload[1] = static_cast<uint8_t>(s_far_pad >> 8 & 0x0F);
    row->valid = 1;
}

void far_publish(uint32_t, const VNetInputRow*, int, void*) {}

// The multiplication comes before the mask, so the pad changes every frame and wraps within 12
// bits: frame 600 gives 4200, masked to 104.
uint16_t bench_pad(void* user) {
    return static_cast<uint16_t>(*static_cast<uint32_t*>(user) * 7u & 0xFFFu);
}

void bench_quit(void*, int* code) {
    *code = 0;
}

void BM_SnesNetplayGlueFrame(benchmark::State& state) {
    const int port = vnet_test_ephemeral_port();
    char a[32], b[32];
    std::snprintf(a, sizeof a, "127.0.0.1:%d", port);
    std::snprintf(b, sizeof b, "127.0.0.1:%d", port + 1);

    VNetSessionConfig fc{};
    fc.seat_count = 2;
    fc.local_seat = 1;
    fc.input_delay = 2;
    fc.input_redundancy = 3;
    fc.session_number = 1;
    fc.protocol_magic = 0x564E4554u;
    VNetSessionHooks fh{};
    fh.sample_local = far_sample;
    fh.publish = far_publish;
    VNetSession* far = vnet_session_create(&fc, &fh);
    SnesNetplayConfig config;
    snes_netplay_config_defaults(&config);
    config.enabled = 1;
    config.rollback = 0;
    // The glue gets the same two addresses as the far session, the other way round, so that each
    // end talks to the other.
    std::snprintf(config.bind, sizeof config.bind, "%s", a);
    std::snprintf(config.peer, sizeof config.peer, "%s", b);
    if (!far || vnet_session_start_lan(far, b, a) != 0 || snes_netplay_start(&config) != 0) {
        state.SkipWithError("no loopback session");
        if (far) vnet_session_destroy(far);
        return;
    }
    const uint64_t deadline = platform_ticks_ms() + 5000;
    // Both ends must be pumped in turn, because the handshake needs answers from each; the wait
    // lasts at most about five seconds.
    while (!(snes_netplay_is_running() && vnet_session_is_running(far)) && platform_ticks_ms() < deadline) {
        snes_netplay_pump();
        vnet_session_pump(far);
        platform_sleep_ms(1);
    }
    if (!snes_netplay_is_running()) {
        state.SkipWithError("the session did not start");
        snes_netplay_shutdown();
        vnet_session_destroy(far);
        return;
    }
    uint32_t frame = 0;
    SnesHostBarrierHooks hooks{};
    hooks.sample_pad = bench_pad;
    hooks.poll_quit = bench_quit;
    hooks.user = &frame;
    int running = 1;
    uint64_t stalls = 0;
    for (auto _ : state) {
        // The far seat runs its tick first, so the glue's admission finds every input there.
        state.PauseTiming();
        // Pumping repeats until the far session's current tick is admitted, and it advances once
        // at most per pass, which keeps it in step with the glue.
        for (int spin = 0; spin < 2000; spin++) {
            vnet_session_pump(far);
            if (vnet_session_try_admit(far, vnet_session_sim_tick(far))) {
                vnet_session_advance(far);
                break;
            }
        }
        state.ResumeTiming();
        int admitted = 0;
        // Stalls count refused attempts, not frames: a frame admitted on its fourth try adds
        // three.
        for (int tries = 0; tries < 2000 && !admitted && running; tries++) {
            admitted = snes_host_barrier_admit(0, &running, &hooks);
            if (!admitted) stalls++;
        }
        benchmark::DoNotOptimize(snes_netplay_published_inputs() | snes_netplay_active_mask());
        snes_netplay_finish_frame();
        // The counter moves only after the frame is finished, so repeated admission attempts
        // sample the same local pad. The new far pad is for the next pass.
        frame++;
        s_far_pad = static_cast<uint16_t>(frame * 5u);
        if (!running) {
            state.SkipWithError("the session ended");
            break;
        }
    }
    state.counters["stalls"] = static_cast<double>(stalls);
    snes_netplay_shutdown();
    vnet_session_destroy(far);
}
BENCHMARK(BM_SnesNetplayGlueFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
