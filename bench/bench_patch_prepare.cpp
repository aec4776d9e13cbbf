// Pressing PLAY with a ROM patch on: the verified ROM and the patch are read, the BPS patch is
// applied, both SHA-1s and the result's CRC-32 are worked out and the cache file is written and
// synced before the game may start. Goal: a 4 MiB ROM with a 64 KiB BPS patch in at most 100 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "launcher/launcher_checksum.h"
#include "launcher/launcher_model.h"
#include "tests/shell/bps_fixture.h"

namespace {

namespace fs = std::filesystem;

bool write_file(const std::string& path, const std::vector<uint8_t>& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

void BM_PatchPrepare(benchmark::State& state) {
    const fs::path dir =
        fs::temp_directory_path() / ("pellory-bench-patch-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir / "cache");
    const std::string rom_path = (dir / "game.sfc").string();
    const std::string patch_path = (dir / "fix.bps").string();
    const std::string cache = (dir / "cache").string();

    constexpr size_t kRomBytes = size_t{4} << 20;
    constexpr size_t kLiteralBytes = (size_t{64} << 10) - 64;  // the patch's header and footer fill the rest
    constexpr size_t kLiteralAt = size_t{1} << 20;
    std::vector<uint8_t> rom(kRomBytes);
    std::mt19937 rng(11);
    for (uint8_t& b : rom) b = static_cast<uint8_t>(rng());
    std::string literal(kLiteralBytes, '\0');
    for (char& c : literal) c = static_cast<char>(rng());
    std::vector<uint8_t> target = rom;
    std::copy(literal.begin(), literal.end(), target.begin() + kLiteralAt);
    bps_fixture::BpsWriter bps;
    bps.header(kRomBytes, kRomBytes);
    bps.source_read(kLiteralAt);
    bps.target_read(literal);
    bps.source_read(kRomBytes - kLiteralAt - kLiteralBytes);
    const std::vector<uint8_t> patch = bps.finish(rom, target);
    if (!write_file(rom_path, rom) || !write_file(patch_path, patch)) {
        state.SkipWithError("cannot write the ROM or the patch");
        return;
    }

    uint8_t digest[20];
    char sha1[41];
    vantrelui_sha1_compute(rom.data(), rom.size(), digest);
    vantrelui_sha1_hex(digest, sha1);
    const char* sha1_list[] = {sha1};
    auto model = std::make_unique<LauncherModel>();
    model->profile = &kSystemProfileSnes;
    model->disc_selected = -1;
    model->sidecars_by_host = 1;
    model->expected_sha1 = sha1_list;
    model->expected_sha1_count = 1;
    model->rom_patches_allowed = 1;
    model->patch_cache_dir = cache.c_str();
    model->settings.rom_patch_enabled = 1;
    std::snprintf(model->settings.rom_patch_path, sizeof model->settings.rom_patch_path, "%s",
                  patch_path.c_str());
    launcher_model_set_rom(model.get(), rom_path.c_str());

    for (auto _ : state) {
        if (!launcher_model_prepare_rom_patch(model.get())) {
            state.SkipWithError(model->rom_patch_status);
            break;
        }
        benchmark::DoNotOptimize(model->patched_sha1);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kRomBytes));
    fs::remove_all(dir);
}
BENCHMARK(BM_PatchPrepare)->Name("bench_patch_prepare")->Unit(benchmark::kMillisecond);

}  // namespace
