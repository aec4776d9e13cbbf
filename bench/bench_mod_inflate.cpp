// The package archives' DEFLATE decoder over 64 MiB of mixed data compressed by zlib at level 6,
// with zlib's own raw inflate of the same stream beside it, and the installation of an archive
// of 1,000 entries holding 64 MiB. Bytes per second count output.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "mods/mod_archive.h"
#include "mods/mod_inflate.h"
#include "runtime/checksum.h"
#include "tests/mods/deflate_fixture.h"

namespace {

// Both decoding benchmarks take their input from one Corpus, built on first use and then only
// read. The installation benchmark makes its own input instead: it assembles a ZIP file byte by
// byte with put16 and put32, writes it to a temporary folder and has install_archive process it on
// every pass. The inputs are built ahead of the timed loops, so making them adds nothing to the
// measured time.
struct Corpus {
    deflate_fixture::Bytes data = deflate_fixture::mixed_corpus(64u << 20, 11);
    // Members are initialised in the order of their declaration, so data must stay above stream,
    // which is compressed from it.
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

namespace {

// Installing a package archive of 1,000 deflate entries holding 64 MiB.

void put16(std::vector<uint8_t>& b, uint32_t v) {
    // Low byte first, as ZIP wants: 0x1234 becomes 34 12. The casts drop bits above the low 16.
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& b, uint32_t v) {
    // Low half first, so 0x04034B50 comes out as 50 4B 03 04.
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

std::vector<uint8_t> thousand_entry_archive() {
    // Rounds down: 67,108,864 / 1000 gives 67,108. The last slice, for i = 999, ends at
    // 67,108,000, still inside the corpus.
    const size_t entry_size = (64u << 20) / 1000;
    const deflate_fixture::Bytes data = deflate_fixture::mixed_corpus(64u << 20, 5);
    const std::string manifest = std::string("format_version = 1\nid = \"bench.pack\"\nversion = \"1.0\"\n") +
                                 "name = \"B\"\n[[target]]\ngame_id = \"game\"\nrom_sha256 = \"" +
                                 std::string(64, 'c') + "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n";
    std::vector<uint8_t> zip, central;
    for (int i = 0; i < 1000; ++i) {
        const std::string name =
            i == 0 ? "manifest.toml" : "data/" + std::to_string(i / 100) + "/e" + std::to_string(i);
        const deflate_fixture::Bytes plain =
            i == 0
                ? deflate_fixture::Bytes(manifest.begin(), manifest.end())
                : deflate_fixture::Bytes(data.begin() + i * entry_size, data.begin() + (i + 1) * entry_size);
        const deflate_fixture::Bytes packed = deflate_fixture::zlib_deflate(plain, 6, Z_DEFAULT_STRATEGY);
        // The checksum covers the unpacked bytes. The offset must be read before this entry's
        // local header is appended, because the central record points to that header.
        const uint32_t crc = crc32_compute(plain.data(), plain.size()),
                       offset = static_cast<uint32_t>(zip.size());
        // The local header and the central record share the fields from the needed version to the
        // extra-field length, so one body writes both and the flag adds what differs.
        for (std::vector<uint8_t>* b : {&zip, &central}) {
            const bool local = b == &zip;
            put32(*b, local ? 0x04034B50 : 0x02014B50);
            if (!local) put16(*b, 20);
            // Needed version 2.0, no flags, method 8 (deflate), zero time and date. Without flags,
            // the checksum and sizes belong in the header, not after the data.
            put16(*b, 20), put16(*b, 0), put16(*b, 8), put16(*b, 0), put16(*b, 0);
            put32(*b, crc), put32(*b, static_cast<uint32_t>(packed.size())),
                put32(*b, static_cast<uint32_t>(plain.size()));
            put16(*b, static_cast<uint32_t>(name.size())), put16(*b, 0);
            if (!local) put16(*b, 0), put16(*b, 0), put16(*b, 0), put32(*b, 0), put32(*b, offset);
            b->insert(b->end(), name.begin(), name.end());
            if (local) b->insert(b->end(), packed.begin(), packed.end());
        }
    }
    // Taken before the append, since the end record must give the position of the first central
    // record.
    const uint32_t start = static_cast<uint32_t>(zip.size());
    zip.insert(zip.end(), central.begin(), central.end());
    // Both entry counts must equal the number of passes of the loop above.
    put32(zip, 0x06054B50), put16(zip, 0), put16(zip, 0), put16(zip, 1000), put16(zip, 1000);
    put32(zip, static_cast<uint32_t>(central.size())), put32(zip, start), put16(zip, 0);
    return zip;
}

void BM_ModInstallArchive(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() /
                         ("pellory-bench-archive-" +
                          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir);
    const std::vector<uint8_t> zip = thousand_entry_archive();
    // The temporary stream is closed at the end of this statement, so the archive is written out
    // before it is installed.
    std::ofstream(dir / "big.snesmod", std::ios::binary)
        .write(reinterpret_cast<const char*>(zip.data()), zip.size());
    Pellory::Runtime runtime;
    runtime.root = dir / "mods";
    for (auto _ : state) {
        std::string error;
        if (!Pellory::install_archive(runtime, dir / "big.snesmod", nullptr, nullptr, &error, true))
            state.SkipWithError(error.c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (64 << 20));
    fs::remove_all(dir);
}
// Wall-clock time, so that waiting for the disk counts in the rate and not just CPU time.
BENCHMARK(BM_ModInstallArchive)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
