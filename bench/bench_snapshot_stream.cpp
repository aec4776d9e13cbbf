// Snapshot stream throughput: rollback and run-ahead save the machine every frame, so the
// memory stream's per-field cost matters. One pass moves a work-RAM-sized block and a few
// thousand small fields, the shape of a machine snapshot.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/snapshot_stream.h"

namespace {

struct Fields {
    uint16_t words[2048];
    uint8_t bytes[2048];
};

void saveload(SnapshotStream* s, std::vector<uint8_t>& wram, Fields& f) {
    snapshot_stream_bytes(s, wram.data(), wram.size());
    for (uint16_t& w : f.words) snapshot_stream_u16(s, &w);
    for (uint8_t& b : f.bytes) snapshot_stream_u8(s, &b);
}

void BM_SnapshotStreamSaveLoad(benchmark::State& state) {
    std::vector<uint8_t> wram(128 * 1024, 0x5A);
    Fields f{};
    for (int i = 0; i < 2048; i++) {
        f.words[i] = static_cast<uint16_t>(i * 31);
        f.bytes[i] = static_cast<uint8_t>(i);
    }
    std::vector<uint8_t> image(wram.size() + sizeof(Fields));
    for (auto _ : state) {
        SnapshotMemoryStream ms;
        snapshot_memory_stream_init_save(&ms, image.data(), image.size());
        saveload(&ms.hdr, wram, f);
        SnapshotMemoryStream ls;
        snapshot_memory_stream_init_load(&ls, image.data(), image.size());
        saveload(&ls.hdr, wram, f);
        if (snapshot_stream_failed(&ms.hdr) || snapshot_stream_failed(&ls.hdr)) {
            state.SkipWithError("stream failed");
            break;
        }
        benchmark::DoNotOptimize(image.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * image.size());
}
BENCHMARK(BM_SnapshotStreamSaveLoad);

}  // namespace
