// Picking a ROM in the launcher: the file is read and its body hashed with CRC-32, SHA-256 and
// SHA-1 while the user waits. Goal: a 4 MiB ROM (with a copier header) in at most 20 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"

namespace {

void BM_RomVerify4MiB(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("pellory-bench-verify-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    const std::string path = (dir / "game.sfc").string();
    std::vector<uint8_t> data((size_t{4} << 20) + 512);
    std::mt19937 rng(7);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size()) {
        if (f) std::fclose(f);
        state.SkipWithError("cannot write the ROM file");
        return;
    }
    std::fclose(f);

    // The host declares all three digests, so all three are worked out; none matches.
    static const uint8_t kSha256[32] = {};
    static const char* const kSha1[] = {"0000000000000000000000000000000000000000"};
    auto model = std::make_unique<LauncherModel>();
    model->profile = &kSystemProfileSnes;
    model->disc_selected = -1;
    model->expected_crc32_known = 1;
    model->expected_sha256 = kSha256;
    model->expected_sha256_count = 1;
    model->expected_sha1 = kSha1;
    model->expected_sha1_count = 1;
    for (auto _ : state) {
        launcher_model_set_rom(model.get(), path.c_str());
        benchmark::DoNotOptimize(model->rom_sha1_hex);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
    fs::remove_all(dir);
}
BENCHMARK(BM_RomVerify4MiB)->Unit(benchmark::kMillisecond);

}  // namespace
