// Validation of a mod selection whose one enabled feature needs a 64 MiB ROM checked by digest:
// the launcher revalidates after every change, so a repeated check of the unchanged file must
// cost file queries, not a hash. The first check of a path hashes the whole file.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host/checksum.h"
#include "mods/mod_selection.h"
#include "mods/mod_toml.h"
#include "mods/mod_validation.h"

namespace {

namespace fs = std::filesystem;

// A 64 MiB file of random bytes and a selection that requires it, removed at exit.
struct RomSelection {
    fs::path dir;
    fs::path rom;
    Pellory::Runtime runtime;

    RomSelection() {
        dir = fs::temp_directory_path() / ("pellory-bench-mods-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        rom = dir / "rom.sfc";
        std::vector<uint8_t> bytes(Pellory::kResourceHashLimit);
        std::mt19937 rng(7);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
        std::ofstream(rom, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        uint8_t sum[32];
        sha256_compute(bytes.data(), bytes.size(), sum);

        runtime.game_id = "game";
        runtime.rom_sha256 = std::string(64, 'a');
        Pellory::Package p;
        p.id = "bench";
        p.version = "1";
        p.targets.push_back({runtime.game_id, runtime.rom_sha256});
        Pellory::Feature f;
        f.id = "f";
        f.default_enabled = true;
        p.features.push_back(f);
        Pellory::Resource r;
        r.feature = "f";
        r.id = "rom";
        r.normalized_sha256 = Pellory::hex32(sum);
        p.resources.push_back(r);
        runtime.catalog["bench"]["1"] = std::move(p);
        choose(rom.string());
    }
    ~RomSelection() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void choose(const std::string& path) {
        const Pellory::Package& p = *Pellory::selected_package(runtime, "bench");
        Pellory::feature_selection(runtime, p, "f").resource_paths["rom"] = path;
    }
};

RomSelection& selection() {
    static RomSelection s_selection;
    return s_selection;
}

void BM_ModValidateRememberedRom64MiB(benchmark::State& state) {
    RomSelection& s = selection();
    if (!Pellory::validate(s.runtime).ok) state.SkipWithError("the ROM does not verify");
    for (auto _ : state) {
        Pellory::Validation v = Pellory::validate(s.runtime);
        benchmark::DoNotOptimize(v.ok);
    }
}
BENCHMARK(BM_ModValidateRememberedRom64MiB)->Unit(benchmark::kMicrosecond);

// Each pass names the file by a path text not seen before, so the digest is computed afresh.
void BM_ModValidateFirstHashRom64MiB(benchmark::State& state) {
    RomSelection& s = selection();
    static int s_pass = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string path = s.dir.string();
        for (int i = 0; i <= s_pass; i++) path += "/.";
        s_pass++;
        s.choose(path + "/rom.sfc");
        state.ResumeTiming();
        Pellory::Validation v = Pellory::validate(s.runtime);
        if (!v.ok) state.SkipWithError("the ROM does not verify");
    }
    s.choose(s.rom.string());
}
BENCHMARK(BM_ModValidateFirstHashRom64MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
