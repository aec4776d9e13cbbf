// State transfer throughput: an 8 MiB blob to one receiver over loopback UDP without loss (goal:
// under 1 s of wall time), and on the in-memory network with 5 % loss each way (goal: under 3 s
// of the network's virtual time, reported as the iteration time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_vnet_support.h"
#include "netplay/vnet/vnet_protocol.h"
#include "netplay/vnet/vnet_session.h"
#include "vnet_memnet.h"

namespace {

constexpr int k_ports = 21640;  // after the session benchmark's ports
constexpr uint32_t k_session = 0xB10B;
constexpr uint32_t k_size = 8388608;

// With a network, the session reads its time from that network's virtual clock, and the user
// pointer carries the network to the clock hook. With null, neither is set. The input hooks ignore
// the user pointer, so they work in both cases.
VNetSession* make(int seat, VNetMemNet* net) {
    VNetSessionConfig c{};
    c.seat_count = 2;
    c.local_seat = static_cast<uint8_t>(seat);
    c.input_delay = 2;
    c.input_redundancy = 2;
    c.session_number = k_session;
    c.protocol_magic = VNET_PROTO_MAGIC;
    VNetSessionHooks h{};
    h.sample_local = [](uint32_t, VNetInputRow* row, void*) { row->payload_length = 0; };
    h.publish = [](uint32_t, const VNetInputRow*, int, void*) {};
    if (net) {
        h.now_ms = vnet_memnet_now_ms_hook;
        h.user = net;
    }
    return vnet_session_create(&c, &h);
}

std::vector<uint8_t> blob() {
    std::vector<uint8_t> b(k_size);
    // The product wraps at 32 bits and its top byte is kept, which gives varied but repeatable
    // data: index 1 gives 0x9E and index 2 gives 0x3C.
    for (uint32_t i = 0; i < k_size; i++) b[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    return b;
}

// Pumps both sides until the receiver holds the blob; false after `limit` rounds.
template <typename Step>
bool transfer(VNetSession* s[2], const std::vector<uint8_t>& data, int limit, Step step) {
    if (vnet_session_state_begin(s[0], 2, 0, data.data(), k_size) != 0) return false;
    bool done = false;
    for (int i = 0; i < limit && !done; i++) {
        // The receiver is pumped before the sender, then the step runs, and only then is the
        // sender asked whether a receiver is still pending.
        vnet_session_pump(s[1]);
        vnet_session_pump(s[0]);
        // Moves the virtual clock by 1 ms per round on the in-memory network; over UDP it is empty
        // and real time passes by itself.
        step();
        done = vnet_session_state_pending_receivers(s[0]) == 0;
    }
    const uint8_t* got = nullptr;
    uint32_t size = 0;
    // Success needs no pending receiver, a blob ready on the other side and the full length; after
    // a timeout the blob is not even asked for.
    done = done && vnet_session_state_take_ready(s[1], nullptr, nullptr, &got, &size) == 1 && size == k_size;
    // Both ends are finished after a timeout too, since the same two sessions are used again by
    // the next iteration.
    vnet_session_state_finish(s[0], 0);
    vnet_session_state_finish(s[1], 0);
    return done;
}

void BM_VnetStateTransferUdp8MiB(benchmark::State& state) {
    VNetSession* s[2] = {make(0, nullptr), make(1, nullptr)};
    if (!bench_vnet_start_loopback_pair(s, k_ports)) {
        state.SkipWithError("no loopback ports");
        vnet_session_destroy(s[0]);
        vnet_session_destroy(s[1]);
        return;
    }
    // Built once before the loop, so filling 8 MiB is not part of the measured time.
    const std::vector<uint8_t> data = blob();
    for (auto _ : state) {
        if (!transfer(s, data, 2000000, [] {})) state.SkipWithError("the blob did not arrive");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * k_size);
    vnet_session_destroy(s[0]);
    vnet_session_destroy(s[1]);
}
BENCHMARK(BM_VnetStateTransferUdp8MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_VnetStateTransferMemnetLoss5(benchmark::State& state) {
    VNetMemNet* net = vnet_memnet_create(5);
    // The network is installed before the sessions are created and started, and its clock already
    // stands 1000 ms further on when they first run.
    vnet_memnet_install(net);
    vnet_memnet_advance_ms(net, 1000);
    VNetSession* s[2] = {make(0, net), make(1, net)};
    vnet_session_start_lan(s[0], "127.0.0.1:7000", "");
    vnet_session_start_lan(s[1], "127.0.0.1:7001", "127.0.0.1:7000");
    // Each round is one virtual millisecond, so the pair has at most 1000 of them to reach
    // running.
    for (int i = 0; i < 1000 && !(vnet_session_is_running(s[0]) && vnet_session_is_running(s[1])); i++) {
        vnet_session_pump(s[0]);
        vnet_session_pump(s[1]);
        vnet_memnet_advance_ms(net, 1);
    }
    const VNetMemLink lossy{2, 1, 5, 0};
    // Set only after the start loop, so the sessions come up on the network's initial link and the
    // loss applies to the transfers.
    vnet_memnet_set_link(net, 0, 0, lossy);
    const std::vector<uint8_t> data = blob();
    for (auto _ : state) {
        const uint64_t start = vnet_memnet_now_ms(net);
        // One round is 1 ms, so the limit of 600000 rounds equals 600 virtual seconds.
        if (!transfer(s, data, 600000, [net] { vnet_memnet_advance_ms(net, 1); }))
            state.SkipWithError("the blob did not arrive");
        // The library expects seconds, so 2500 virtual milliseconds are passed as 2.5. How long
        // the host machine took plays no part.
        state.SetIterationTime(static_cast<double>(vnet_memnet_now_ms(net) - start) / 1000.0);
    }
    // The sessions go before the network, because their clock hook points to it.
    vnet_session_destroy(s[0]);
    vnet_session_destroy(s[1]);
    vnet_memnet_destroy(net);
}
BENCHMARK(BM_VnetStateTransferMemnetLoss5)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
