// Netplay datagram path: decoding full INPUT datagrams (goal: 2 million or more per second on one
// core) and draining a burst of 512 queued loopback datagrams through the transport (goal: under
// 2 ms for the burst).
#include <benchmark/benchmark.h>

#include <string>

#include "netplay/vnet/vnet_address.h"
#include "netplay/vnet/vnet_protocol.h"
#include "netplay/vnet/vnet_transport.h"

namespace {

void BM_VnetDecodeInput21(benchmark::State& state) {
    VNetInputRow rows[21] = {};
    for (int i = 0; i < 21; i++) {
        rows[i].tick = 1000u + static_cast<uint32_t>(i);
        rows[i].payload_length = 4;  // the game's row: button word and two sync bytes
        rows[i].payload[0] = static_cast<uint8_t>(i);
    }
    uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
    const int n = vnet_proto_encode_input(buf, sizeof buf, VNET_PROTO_MAGIC, 7, 1, 3, 999, rows, 21);
    VNetMsg msg;
    for (auto _ : state) {
        const int r = vnet_proto_decode(buf, n, VNET_PROTO_MAGIC, &msg);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(msg.rows[20].tick);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * n);
}
BENCHMARK(BM_VnetDecodeInput21);

// Ports of this benchmark's own range on 127.0.0.1.
constexpr int k_bench_ports = 21500;

void BM_VnetTransportRecv512(benchmark::State& state) {
    const int rx_port = vnet_udp_find_free_port(k_bench_ports, 50);
    const int tx_port = vnet_udp_find_free_port(rx_port + 1, 50);
    VNetTransport rx, tx;
    vnet_transport_init(&rx);
    vnet_transport_init(&tx);
    const std::string rx_ep = "127.0.0.1:" + std::to_string(rx_port);
    const std::string tx_ep = "127.0.0.1:" + std::to_string(tx_port);
    if (rx_port < 0 || tx_port < 0 || vnet_transport_start_lan(&rx, rx_ep.c_str(), tx_ep.c_str()) != 0 ||
        vnet_transport_start_lan(&tx, tx_ep.c_str(), rx_ep.c_str()) != 0) {
        state.SkipWithError("no loopback ports");
        return;
    }
    VNetInputRow row = {};
    row.payload_length = 4;
    uint8_t dg[VNET_PROTO_MAX_DATAGRAM];
    const int n = vnet_proto_encode_input(dg, sizeof dg, VNET_PROTO_MAGIC, 7, 1, 0, 0, &row, 1);
    uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
    int64_t received = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 512; i++) vnet_transport_send(&tx, dg, n);
        state.ResumeTiming();
        int got = 0;
        while (vnet_transport_recv(&rx, buf, sizeof buf) > 0) got++;
        received += got;
    }
    state.counters["received_per_burst"] =
        benchmark::Counter(static_cast<double>(received) / static_cast<double>(state.iterations()));
    vnet_transport_shutdown(&rx);
    vnet_transport_shutdown(&tx);
}
BENCHMARK(BM_VnetTransportRecv512)->Unit(benchmark::kMicrosecond);

}  // namespace
