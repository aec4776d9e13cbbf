// Peer session costs: one pump of a four-seat session with 512 datagrams waiting (goal: under
// 2 ms) and admission of one tick by vnet_session_try_admit (goal: under 20 us per tick), both on
// real loopback sockets.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench_vnet_support.h"
#include "netplay/vnet/vnet_address.h"
#include "netplay/vnet/vnet_protocol.h"
#include "netplay/vnet/vnet_session.h"

namespace {

// The pump benchmark searches for its ports from here, and the admission benchmark starts its
// search 20 higher, at 21580.
constexpr int k_ports = 21560;  // after the transport benchmark's ports
constexpr uint32_t k_session = 0xBE4C;
constexpr uint32_t k_loopback = 0x7F000001u;

// Writes the low 16 bits of the tick, low byte first, so each tick gets a small varying payload:
// tick 300 (0x012C) gives 0x2C, 0x01.
void sample(uint32_t tick, VNetInputRow* row, void*) {
    row->payload_length = 2;
    row->payload[0] = static_cast<uint8_t>(tick);
    row->payload[1] = static_cast<uint8_t>(tick >> 8);
}
// Discards the rows, so no consumer's work is counted in the measured times.
void publish(uint32_t, const VNetInputRow*, int, void*) {}

// Sessions that are to talk to each other must come from the same settings here and differ only in
// the seat. The result can be null, and the benchmarks or the pair helper test for that before
// starting it.
VNetSession* make(int seats, int seat) {
    VNetSessionConfig c{};
    c.seat_count = static_cast<uint8_t>(seats);
    c.local_seat = static_cast<uint8_t>(seat);
    c.input_delay = 2;
    c.input_redundancy = 3;
    c.session_number = k_session;
    c.protocol_magic = VNET_PROTO_MAGIC;
    VNetSessionHooks h{};
    h.sample_local = sample;
    h.publish = publish;
    return vnet_session_create(&c, &h);
}

std::string ep(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

void BM_VnetSessionPump512(benchmark::State& state) {
    const int host_port = vnet_udp_find_free_port(k_ports, 20);
    const int guest_port = vnet_udp_find_free_port(host_port + 1, 20);
    VNetSession* host = make(4, 0);
    uint64_t guest = vnet_os_socket_create_dgram();
    const VNetSockAddr guest_at = vnet_sockaddr_ipv4(k_loopback, static_cast<uint16_t>(guest_port));
    const VNetSockAddr host_at = vnet_sockaddr_ipv4(k_loopback, static_cast<uint16_t>(host_port));
    // The chain stops at the first failure, so a negative port, although already cast into an
    // address above, is never bound. The guest is bound before the host session starts, so its
    // port is already held when the host is told of it.
    if (host_port < 0 || guest_port < 0 || !host || vnet_os_bind(guest, &guest_at) != 0 ||
        vnet_os_set_nonblocking(guest) != 0 || vnet_os_setsockopt_recvbuf(guest, 1 << 20) != 0 ||
        vnet_session_start_lan(host, ep(host_port).c_str(), ep(guest_port).c_str()) != 0) {
        state.SkipWithError("no loopback ports");
        vnet_session_destroy(host);
        vnet_os_socket_destroy(&guest);
        return;
    }
    // The guest side (one socket speaking for seats 1 to 3) gets the session running.
    uint8_t dg[VNET_PROTO_MAX_DATAGRAM];
    for (uint8_t seat = 1; seat < 4; seat++) {
        const int n = vnet_proto_encode_ready(dg, sizeof dg, VNET_PROTO_MAGIC, k_session, seat);
        vnet_os_sendto(guest, dg, n, &host_at);
    }
    // Gives the host up to ten rounds with a 1 ms sleep before each, and stops as soon as the
    // three ready messages have brought it to running.
    for (int i = 0; i < 10 && !vnet_session_is_running(host); i++) {
        vnet_os_sleep_micros(1000);
        vnet_session_pump(host);
    }
    if (!vnet_session_is_running(host)) {
        state.SkipWithError("the session did not start");
        vnet_session_destroy(host);
        vnet_os_socket_destroy(&guest);
        return;
    }
    // A full bundle of the three guests' rows with their acknowledgement block, as in play.
    VNetInputRow rows[VNET_PROTO_MAX_INPUT_ROWS] = {};
    for (int i = 0; i < VNET_PROTO_MAX_INPUT_ROWS; i++) {
        rows[i].tick = static_cast<uint32_t>(i);
        rows[i].payload_length = 4;
    }
    // One entry per seat, matching the count of 4 passed to the encoder below.
    const uint32_t acks[4] = {2, 20, 20, 20};
    uint8_t sink[VNET_PROTO_MAX_DATAGRAM];
    int64_t pumps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Empties what the host sent to the guest since the last round, so the guest's receive
        // buffer does not fill up. The socket is non-blocking, so the loop ends with a negative
        // result once nothing waits.
        while (vnet_os_recvfrom(guest, sink, sizeof sink, nullptr, nullptr) >= 0) {
        }
        // The seat byte cycles 1, 2, 3, 1 and so on, which splits the 512 datagrams 171, 171 and
        // 170. The rows are the same in each of them.
        for (int i = 0; i < 512; i++) {
            const int n = vnet_proto_encode_input_acks(dg, sizeof dg, VNET_PROTO_MAGIC, k_session,
                                                       static_cast<uint8_t>(1 + i % 3), 0, 20, rows,
                                                       VNET_PROTO_MAX_INPUT_ROWS, acks, 4);
            vnet_os_sendto(guest, dg, n, &host_at);
        }
        vnet_os_sleep_micros(200);  // let the kernel queue them all
        state.ResumeTiming();
        // The only call inside the timed part; sending, sleeping and draining all happen while the
        // timer is paused.
        vnet_session_pump(host);
        pumps++;
        state.PauseTiming();
        // What one pump left behind is drained untimed, so every pump starts from 512 waiting.
        for (int i = 0; i < 16; i++) vnet_session_pump(host);
        state.ResumeTiming();
    }
    // Counts one item per pump, so the reported rate is pumps per second and not datagrams per
    // second.
    state.SetItemsProcessed(pumps);
    vnet_session_destroy(host);
    vnet_os_socket_destroy(&guest);
}
// The fixed count bounds the untimed work too: 200 iterations send 102,400 datagrams.
BENCHMARK(BM_VnetSessionPump512)->Unit(benchmark::kMicrosecond)->Iterations(200);

// Two sessions on loopback admit in lockstep; only the time inside vnet_session_try_admit counts,
// per admitted tick.
void BM_VnetSessionTryAdmit(benchmark::State& state) {
    VNetSession* s[2] = {make(2, 0), make(2, 1)};
    if (!bench_vnet_start_loopback_pair(s, k_ports + 20)) {
        state.SkipWithError("no loopback ports");
        vnet_session_destroy(s[0]);
        vnet_session_destroy(s[1]);
        return;
    }
    int64_t admitted = 0;
    for (auto _ : state) {
        double seconds = 0;
        int64_t ticks = 0;
        // Counts admissions of both sessions together. The inner loop finishes its pass over both,
        // so a round that starts at 63 can end at 65, which is why the division below uses the
        // real count.
        while (ticks < 64) {
            for (VNetSession* x : s) {
                vnet_session_pump(x);
                const auto t0 = std::chrono::steady_clock::now();
                const int ok = vnet_session_try_admit(x, vnet_session_sim_tick(x));
                // Refused attempts add their time as well, so the result is the full admission
                // cost per tick gained, not the cost of successful calls alone.
                seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                if (ok) {
                    // Called only after an admission; a refused session is pumped again and
                    // retries with its current tick.
                    vnet_session_advance(x);
                    ticks++;
                }
            }
        }
        // Reports the mean for one tick as the iteration's time: 640 us spent over 64 ticks is
        // reported as 10 us.
        state.SetIterationTime(seconds / static_cast<double>(ticks));
        admitted += ticks;
    }
    state.counters["ticks"] = static_cast<double>(admitted);
    vnet_session_destroy(s[0]);
    vnet_session_destroy(s[1]);
}
BENCHMARK(BM_VnetSessionTryAdmit)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(100);

}  // namespace
