// The launcher reads every feature row of the mod table each frame it draws its mod pages:
// one pass over a catalog of 50 packages with 10 features each must stay well inside a frame
// (under 2 ms).
#include <benchmark/benchmark.h>

#include <string>

#include "mods/launcher_mod_provider.h"
#include "mods/mod_provider.h"
#include "mods/mod_state.h"
#include "mods/mod_validation.h"

namespace {

// Fills the process-wide mod state with a made-up catalog and reads it back through the launcher's
// C function table, as one frame of the mod pages would. The provider is fetched without a runtime
// argument, so the catalog has to be in Pellory::state() and validation refreshed before the timed
// loop starts. Each pass asks for the count and then copies every row into the same buffer.
void fill_catalog(Pellory::Runtime& runtime) {
    runtime = Pellory::Runtime{};
    runtime.game_id = "game";
    runtime.rom_sha256 = std::string(64, 'a');
    for (int p = 0; p < 50; p++) {
        Pellory::Package package;
        package.format_version = 1;
        package.id = "bench.package" + std::to_string(p);
        package.version = "1.0." + std::to_string(p);
        package.name = "Package " + std::to_string(p);
        package.author = "Bench";
        package.targets.push_back({runtime.game_id, runtime.rom_sha256});
        for (int f = 0; f < 10; f++) {
            Pellory::Feature feature;
            feature.id = "feature" + std::to_string(f);
            feature.name = "Feature " + std::to_string(f);
            feature.description = std::string(200, 'd');
            feature.default_enabled = f % 2 == 0;
            package.features.push_back(feature);
            Pellory::Option option;
            option.feature = feature.id;
            option.id = "option";
            option.label = "Option";
            package.options.push_back(option);
        }
        // Copies, so that the catalog keys do not depend on package, which the next statement
        // moves from.
        const std::string id = package.id, version = package.version;
        runtime.catalog[id][version] = std::move(package);
    }
    runtime.initialized = true;
}

void BM_ModProviderFeatureRows(benchmark::State& st) {
    fill_catalog(Pellory::state());
    Pellory::refresh_validation();
    const VantrelLauncherCModProvider* provider = Pellory::mod_runtime_launcher_provider();
    VantrelLauncherCModFeature row;
    for (auto _ : st) {
        const int count = provider->feature_count(provider->user_data);
        for (int i = 0; i < count; i++) {
            provider->feature_get(provider->user_data, i, &row);
            benchmark::DoNotOptimize(row);
        }
        // 50 packages of 10 features; with any other count the times would not be comparable.
        if (count != 500) st.SkipWithError("the catalog lost features");
    }
    // The state outlives this benchmark, so it is emptied for whatever runs next in the process.
    Pellory::state() = Pellory::Runtime{};
}
// One reported time covers all 500 rows, so 2 ms would be 4 µs a row.
BENCHMARK(BM_ModProviderFeatureRows)->Unit(benchmark::kMicrosecond);

}  // namespace
