// CRC-32 and SHA-256 throughput over 4 MiB, the size class of a ROM image: ROM identity checks
// hash the whole image at start-up, and state traces checksum work RAM every frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "runtime/checksum.h"

namespace {

const std::vector<uint8_t>& bench_data() {
    static const std::vector<uint8_t> s_data = [] {
        std::vector<uint8_t> v(4u << 20);
        std::mt19937 rng(1);
        for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
        return v;
    }();
    return s_data;
}

void BM_Crc32Compute4MiB(benchmark::State& state) {
    const std::vector<uint8_t>& data = bench_data();
    for (auto _ : state) {
        uint32_t crc = crc32_compute(data.data(), data.size());
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Crc32Compute4MiB);

void BM_Sha256Compute4MiB(benchmark::State& state) {
    const std::vector<uint8_t>& data = bench_data();
    uint8_t digest[32];
    for (auto _ : state) {
        sha256_compute(data.data(), data.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Sha256Compute4MiB);

}  // namespace
