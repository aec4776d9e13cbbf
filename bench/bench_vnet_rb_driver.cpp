// Rollback driver costs. One live tick: vnet_rb_driver_poll_admit plus
// vnet_rb_driver_finish_frame with four seats over the in-memory network and the deterministic
// test host (goal: under 20 us of driver time per tick). The host's own callbacks (snapshot copy,
// state digest over 64 KiB, publish) are timed apart and left out of the driver time.
#include <benchmark/benchmark.h>

#include <chrono>

#include "netplay/vnet/vnet_protocol.h"
#include "netplay/vnet/vnet_rb_driver.h"
#include "netplay/vnet/vnet_session.h"
#include "rb_test_host.h"
#include "vnet_memnet.h"

namespace {

using Clock = std::chrono::steady_clock;

// The test host's table with every callback timed into `host_seconds`.
struct Timed {
    // Copy of the wrapped host's table. The wrappers call through it with inner.user, so the host
    // still receives its own pointer and not the Timed.
    VNetRbHost inner;
    // Running total that is never reset. A reader notes it before a measured stretch and subtracts
    // afterwards, as both benchmarks do with host_before.
    double host_seconds = 0;
    // Times one callback by its own lifetime. The start is taken when the object is built, and the
    // destructor adds the difference once the return expression has been evaluated, so the whole
    // inner call is counted even in a wrapper that returns its result directly.
    struct Scope {
        Timed* t;
        Clock::time_point start = Clock::now();
        ~Scope() { t->host_seconds += std::chrono::duration<double>(Clock::now() - start).count(); }
    };
    static Timed* of(void* u) { return static_cast<Timed*>(u); }
    // Builds the table handed to the driver. The entries are captureless lambdas, as plain
    // function pointers need, so each one finds its state through the user argument. The result
    // points back at this object, which must stay in place for as long as the table is used.
    VNetRbHost table() {
        VNetRbHost h = inner;
        // From here on callbacks receive the Timed. An entry left as copied from inner would be
        // passed this pointer where the host's function expects its own user, so a new callback in
        // the table needs a forwarding lambda here too.
        h.user = this;
        h.snap_save = [](void* u, uint32_t t) {
            Scope s{of(u)};
            return of(u)->inner.snap_save(of(u)->inner.user, t);
        };
        h.publish = [](void* u, uint32_t t, const VNetInputFrame* rows, int n, int replay) {
            Scope s{of(u)};
            of(u)->inner.publish(of(u)->inner.user, t, rows, n, replay);
        };
        h.digest_master = [](void* u) {
            Scope s{of(u)};
            return of(u)->inner.digest_master(of(u)->inner.user);
        };
        // Forwarded without a Scope, as are the other light callbacks below, so their cost stays
        // inside the reported driver time.
        h.decode_sample = [](void* u, int seat, const VNetInputRow* row, VNetInputFrame* out) {
            of(u)->inner.decode_sample(of(u)->inner.user, seat, row, out);
        };
        h.neutral_row = [](void* u, int seat, VNetInputFrame* out) {
            of(u)->inner.neutral_row(of(u)->inner.user, seat, out);
        };
        h.sanitize = [](void* u, int seat, VNetInputFrame* f) {
            of(u)->inner.sanitize(of(u)->inner.user, seat, f);
        };
        h.admit_sample = [](void* u, int seat, uint32_t t, const VNetInputRow* row) {
            of(u)->inner.admit_sample(of(u)->inner.user, seat, t, row);
        };
        h.now_ms = [](void* u) { return of(u)->inner.now_ms(of(u)->inner.user); };
        h.snap_load = [](void* u, uint32_t t) {
            Scope s{of(u)};
            return of(u)->inner.snap_load(of(u)->inner.user, t);
        };
        h.snap_has = [](void* u, uint32_t t) { return of(u)->inner.snap_has(of(u)->inner.user, t); };
        h.snap_oldest = [](void* u, uint32_t* t) { return of(u)->inner.snap_oldest(of(u)->inner.user, t); };
        h.snap_drop_after = [](void* u, uint32_t t) { of(u)->inner.snap_drop_after(of(u)->inner.user, t); };
        // Reached when the driver itself runs a tick, as in a replay. The Scope keeps the
        // machine's work out of the driver's figure.
        h.run_tick = [](void* u, uint32_t t) {
            Scope s{of(u)};
            return of(u)->inner.run_tick(of(u)->inner.user, t);
        };
        h.resim_begin = [](void* u) { of(u)->inner.resim_begin(of(u)->inner.user); };
        h.resim_end = [](void* u) { of(u)->inner.resim_end(of(u)->inner.user); };
        h.digest_parts = [](void* u, uint32_t out[4]) {
            Scope s{of(u)};
            of(u)->inner.digest_parts(of(u)->inner.user, out);
        };
        h.request_return_to_lobby = [](void* u) { of(u)->inner.request_return_to_lobby(of(u)->inner.user); };
        h.boot_digest_noted = nullptr;
        return h;
    }
};

// Host clock taken from the in-memory network and narrowed to 32 bits. The benchmarks move that
// time by hand, so it does not follow the wall clock used for the measurements.
uint32_t clock_of(void* user) {
    return static_cast<uint32_t>(vnet_memnet_now_ms(static_cast<VNetMemNet*>(user)));
}

// User data of one session's hooks: the network gives the time, the seat number selects the
// scripted input. Sessions keep a pointer to it, so the array must outlive them.
struct Seat {
    VNetMemNet* net;
    int seat;
};

// The buttons depend on nothing but the fixed first argument, the seat and the tick, so every run
// asks the script for the same input.
void sample(uint32_t tick, VNetInputRow* row, void* user) {
    rb_test_row(rb_test_script_buttons(9, static_cast<Seat*>(user)->seat, tick), row);
}

// Sets up four sessions and puts a driver on seat 0 alone; the other three only supply input. Wall
// time is summed by hand around the two driver calls, because the loop also does peer work that
// must not count.
void BM_VnetRbDriverLiveTick(benchmark::State& state) {
    VNetMemNet* net = vnet_memnet_create(13);
    vnet_memnet_install(net);
    vnet_memnet_advance_ms(net, 1000);
    VNetSession* s[4];
    Seat seat_of[4];
    for (int i = 0; i < 4; i++) {
        seat_of[i] = Seat{net, i};
        VNetSessionConfig c{};
        c.seat_count = 4;
        c.local_seat = static_cast<uint8_t>(i);
        c.input_delay = 3;
        c.input_redundancy = 3;
        c.session_number = 0xBE7C;
        c.protocol_magic = VNET_PROTO_MAGIC;
        VNetSessionHooks h{};
        h.sample_local = sample;
        // The session's own publish hook does nothing here. The driver has a separate publish
        // entry in the host table.
        h.publish = [](uint32_t, const VNetInputRow*, int, void*) {};
        h.now_ms = [](void* u) { return vnet_memnet_now_ms(static_cast<Seat*>(u)->net); };
        h.user = &seat_of[i];
        s[i] = vnet_session_create(&c, &h);
    }
    vnet_session_start_lan_hub(s[0], "127.0.0.1:7000");
    for (int i = 1; i < 4; i++)
        vnet_session_start_lan(s[i], ("127.0.0.1:" + std::to_string(7000 + i)).c_str(), "127.0.0.1:7000");
    // Brings the sessions up in at most 1000 steps of one simulated millisecond, leaving early
    // once all four are running.
    for (int step = 0; step < 1000; step++) {
        bool all = true;
        for (VNetSession* x : s) {
            // Pumping stands apart from the test below, whose short circuit would otherwise skip
            // the remaining sessions after the first one that is not yet running.
            vnet_session_pump(x);
            all = all && vnet_session_is_running(x);
        }
        vnet_memnet_advance_ms(net, 1);
        if (all) break;
    }
    RbTestHost host;
    rb_test_host_init(&host, 4, 40, clock_of, net);
    Timed timed{rb_test_host_table(&host)};
    const VNetRbHost table = timed.table();
    VNetRbDriver* d = vnet_rb_driver_create();
    uint32_t seat = 0;
    int32_t seats = 4, delay = 3;
    VNetRbDriverConfig cfg{};
    // The config takes addresses of locals, so the session array, seat, seat count and delay have
    // to stay in scope until the driver is destroyed.
    cfg.session = &s[0];
    cfg.local_seat = &seat;
    cfg.seat_count = &seats;
    cfg.input_delay = &delay;
    cfg.log_tag = "bench";
    if (vnet_rb_driver_start(d, &cfg, &table) != 1) state.SkipWithError("the driver did not start");
    double driver_seconds = 0;
    int64_t ticks = 0;
    for (auto _ : state) {
        // The peers sample ahead and everyone pumps: not timed.
        const uint32_t sim = vnet_rb_driver_sim_tick(d);
        // Each peer is stepped up to the driver's tick and prepares its input for it before the
        // pump, so the rows can travel before the driver is asked to admit that tick.
        for (int i = 1; i < 4; i++) {
            while (vnet_session_sim_tick(s[i]) < sim)
                vnet_session_set_sim_tick(s[i], vnet_session_sim_tick(s[i]) + 1);
            vnet_session_prepare_local_tip(s[i], sim);
        }
        for (VNetSession* x : s) vnet_session_pump(x);
        vnet_memnet_advance_ms(net, 16);
        const double host_before = timed.host_seconds;
        const auto t0 = Clock::now();
        // A poll that does not admit the tick adds neither time nor a tick, so the average covers
        // admitted ticks only.
        if (vnet_rb_driver_poll_admit(d) == 1) {
            const auto t1 = Clock::now();
            // Runs on the host directly, not through the timed table, and falls between t1 and t2.
            // It is therefore outside the summed intervals and needs no subtraction.
            rb_test_host_run(&host, sim);
            const auto t2 = Clock::now();
            vnet_rb_driver_finish_frame(d);
            const auto t3 = Clock::now();
            // Two driver intervals less the callbacks that ran inside them. If the poll took 30
            // us, the finish 20 us and the timed callbacks 35 us, 15 us are added.
            driver_seconds += std::chrono::duration<double>((t1 - t0) + (t3 - t2)).count() -
                              (timed.host_seconds - host_before);
            ticks++;
        }
    }
    if (ticks == 0) state.SkipWithError("no tick was admitted");
    state.counters["driver_us_per_tick"] = ticks ? driver_seconds * 1e6 / static_cast<double>(ticks) : 0;
    state.counters["ticks"] = static_cast<double>(ticks);
    state.counters["invented"] = vnet_rb_driver_invent_count(d);
    // The driver goes first, since it was given pointers to the sessions and the host table; the
    // network goes last because the sessions and the host's clock use it.
    vnet_rb_driver_destroy(d);
    rb_test_host_free(&host);
    for (VNetSession* x : s) vnet_session_destroy(x);
    vnet_memnet_destroy(net);
}
// The benchmark's own time column includes the peers' work and the host's tick, so
// driver_us_per_tick is the figure to compare.
BENCHMARK(BM_VnetRbDriverLiveTick)->Iterations(3000);

// One followed episode re-simulating N = 8 ticks inline: the BEGIN is drained, the span sealed,
// the load snapshot loaded and compared, eight ticks replayed with their digests, verification
// entered (goal: under 5 us of driver time per replayed tick). The host's callbacks (snapshot
// copies, 64 KiB digests, the toy machine's ticks) are timed apart and left out.
void BM_VnetRbDriverEpisode8(benchmark::State& state) {
    constexpr uint32_t N = 8;
    VNetMemNet* net = vnet_memnet_create(17);
    vnet_memnet_install(net);
    vnet_memnet_advance_ms(net, 1000);
    VNetSession* s[2];
    Seat seat_of[2];
    for (int i = 0; i < 2; i++) {
        seat_of[i] = Seat{net, i};
        VNetSessionConfig c{};
        c.seat_count = 2;
        c.local_seat = static_cast<uint8_t>(i);
        c.input_delay = 3;
        c.input_redundancy = 3;
        c.session_number = 0xBE7D;
        c.protocol_magic = VNET_PROTO_MAGIC;
        VNetSessionHooks h{};
        h.sample_local = sample;
        h.publish = [](uint32_t, const VNetInputRow*, int, void*) {};
        h.now_ms = [](void* u) { return vnet_memnet_now_ms(static_cast<Seat*>(u)->net); };
        h.user = &seat_of[i];
        s[i] = vnet_session_create(&c, &h);
    }
    vnet_session_start_lan(s[0], "127.0.0.1:7100", "");
    vnet_session_start_lan(s[1], "127.0.0.1:7101", "127.0.0.1:7100");
    for (int step = 0; step < 1000 && !(vnet_session_is_running(s[0]) && vnet_session_is_running(s[1]));
         step++) {
        for (VNetSession* x : s) vnet_session_pump(x);
        vnet_memnet_advance_ms(net, 1);
    }
    RbTestHost host;
    rb_test_host_init(&host, 2, 40, clock_of, net);
    Timed timed{rb_test_host_table(&host)};
    const VNetRbHost table = timed.table();
    VNetRbDriver* d = vnet_rb_driver_create();
    uint32_t seat = 0;
    int32_t seats = 2, delay = 3;
    VNetRbDriverConfig cfg{};
    cfg.session = &s[0];
    cfg.local_seat = &seat;
    cfg.seat_count = &seats;
    cfg.input_delay = &delay;
    cfg.log_tag = "bench";
    if (vnet_rb_driver_start(d, &cfg, &table) != 1) state.SkipWithError("the driver did not start");
    // Live ticks, not timed: the peer keeps up and reports matching digests.
    auto live = [&](int ticks) {
        // A pass whose tick is not admitted still pumps and moves the clock by 16 ms before trying
        // the same tick again.
        for (int n = 0; n < ticks * 4; n++) {
            const uint32_t sim = vnet_rb_driver_sim_tick(d);
            while (vnet_session_sim_tick(s[1]) < sim)
                vnet_session_set_sim_tick(s[1], vnet_session_sim_tick(s[1]) + 1);
            vnet_session_prepare_local_tip(s[1], sim);
            for (VNetSession* x : s) vnet_session_pump(x);
            vnet_memnet_advance_ms(net, 16);
            if (vnet_rb_driver_poll_admit(d) == 1) {
                rb_test_host_run(&host, sim);
                vnet_rb_driver_finish_frame(d);
                // The digest is read from the local host's record of this tick, so the peer needs
                // no machine of its own to agree.
                vnet_session_send_rb_frame_commit(s[1], sim, host.digests[sim]);
                if (--ticks == 0) return;
            }
        }
    };
    // Episodes start from sim - N in unsigned arithmetic, so at least N ticks must have been
    // played before the first one or the subtraction wraps.
    live(40);
    double driver_seconds = 0;
    uint64_t replayed = 0;
    uint32_t counter = 0;
    for (auto _ : state) {
        const uint32_t sim = vnet_rb_driver_sim_tick(d);
        // The shift binds before the or, so successive episodes get 9, 17, 25 and so on: a new
        // number each time, with the low three bits fixed at 1.
        const uint32_t epoch = 1u | ++counter << 3;
        // With sim at 40 the ticks sent are 32, 32 and 39; the span from 32 to 39 inclusive is the
        // eight ticks to replay.
        vnet_session_send_rb_sync(s[1], epoch, sim - N, sim - N, sim - 1, 1, 1, 0);
        // Done before the clock starts, so this pump is not charged to the driver.
        for (VNetSession* x : s) vnet_session_pump(x);
        const uint64_t before = vnet_rb_driver_resim_ticks(d);
        const double host_before = timed.host_seconds;
        const auto t0 = Clock::now();
        // The replay happens inside this one call. Its result is not needed, as the change in the
        // driver's resim counter tells how many ticks were replayed.
        vnet_rb_driver_poll_admit(d);
        const auto t1 = Clock::now();
        // Unlike in the live benchmark, the machine's ticks run inside the measured interval,
        // through the table's run_tick, so they have to be subtracted along with the snapshots and
        // digests.
        driver_seconds += std::chrono::duration<double>(t1 - t0).count() - (timed.host_seconds - host_before);
        replayed += vnet_rb_driver_resim_ticks(d) - before;
        // The peer drops the episode; play on.
        vnet_session_send_rb_sync(s[1], epoch, 0, sim, 0, 1, 2, 0);
        for (VNetSession* x : s) vnet_session_pump(x);
        live(N + 2);
    }
    if (replayed == 0) state.SkipWithError("no tick was replayed");
    // Divides by ticks, not episodes: 300 episodes of eight ticks would give 2400. The test avoids
    // a division by zero when nothing was replayed.
    state.counters["driver_us_per_replayed_tick"] =
        replayed ? driver_seconds * 1e6 / static_cast<double>(replayed) : 0;
    state.counters["replayed"] = static_cast<double>(replayed);
    vnet_rb_driver_destroy(d);
    rb_test_host_free(&host);
    for (VNetSession* x : s) vnet_session_destroy(x);
    vnet_memnet_destroy(net);
}
// The time column also covers the live play between episodes; the counter above holds the driver's
// share.
BENCHMARK(BM_VnetRbDriverEpisode8)->Iterations(300);

}  // namespace
