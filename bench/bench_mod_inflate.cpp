// The package archives' DEFLATE decoder over 64 MiB of mixed data compressed by zlib at level 6,
// with zlib's own raw inflate of the same stream beside it. Bytes per second count output.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include "mods/mod_inflate.h"
#include "tests/mods/deflate_fixture.h"

namespace {

struct Corpus {
    deflate_fixture::Bytes data = deflate_fixture::mixed_corpus(64u << 20, 11);
    deflate_fixture::Bytes stream = deflate_fixture::zlib_deflate(data, 6, Z_DEFAULT_STRATEGY);
};

const Corpus& corpus() {
    static const Corpus c;
    return c;
}

void BM_ModInflate(benchmark::State& state) {
    const Corpus& c = corpus();
    std::vector<uint8_t> out;
    for (auto _ : state) {
        if (!Pellory::inflate_deflate(c.stream.data(), c.stream.size(), c.data.size(), out) || out != c.data)
            state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.data.size()));
}
BENCHMARK(BM_ModInflate)->Unit(benchmark::kMillisecond);

void BM_ModInflateZlibReference(benchmark::State& state) {
    const Corpus& c = corpus();
    deflate_fixture::Bytes out;
    for (auto _ : state) {
        if (!deflate_fixture::zlib_inflate(c.stream, c.data.size(), out)) state.SkipWithError("zlib failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.data.size()));
}
BENCHMARK(BM_ModInflateZlibReference)->Unit(benchmark::kMillisecond);

}  // namespace
