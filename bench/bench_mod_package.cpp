// The package digest of a 64 MiB package of 500 files, which the netplay lobby waits on: the
// first computation packs the whole folder and hashes it (under 0.5 s wanted); every later
// query for the version is a memo look-up.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "mods/mod_package.h"
#include "mods/mod_state.h"

namespace {

namespace fs = std::filesystem;

// A temporary folder of random files and a runtime whose catalog lists it as package "big",
// version "1.0". Both benchmarks share one instance, built on first use and deleted at exit. They
// differ in how they treat the runtime's digest_cache: one empties it before each query, the other
// fills it once and then leaves it alone.
struct BigPackage {
    fs::path dir;
    Pellory::Runtime runtime;

    BigPackage() {
        dir = fs::temp_directory_path() / ("pellory-bench-package-" + std::to_string(std::random_device{}()));
        const fs::path folder = dir / "packages" / "big" / "1.0";
        std::mt19937 rng(11);
        std::vector<char> bytes((64u << 20) / 500);
        for (int i = 0; i < 500; i++) {
            for (char& b : bytes) b = static_cast<char>(rng());
            // Spreads the files over 20 folders of 25: file 47 becomes d7/file47.bin.
            std::string sub = "d", name = "file";
            sub.append(std::to_string(i % 20));
            name.append(std::to_string(i)).append(".bin");
            const fs::path file = folder / sub / name;
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary)
                .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        Pellory::Package package;
        package.id = "big";
        package.version = "1.0";
        package.folder = folder;
        runtime.catalog["big"]["1.0"] = package;
    }
    ~BigPackage() {
        // With an error code, a file that cannot be removed does not throw out of the destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

BigPackage& big_package() {
    static BigPackage s_package;
    return s_package;
}

void BM_PackageDigestFirst(benchmark::State& st) {
    BigPackage& big = big_package();
    std::string digest;
    for (auto _ : st) {
        // Without this, only the first pass would pack and hash; the rest would be look-ups.
        big.runtime.digest_cache.clear();
        if (!Pellory::package_digest(big.runtime, "big", "1.0", digest)) st.SkipWithError("cannot pack");
        benchmark::DoNotOptimize(digest);
    }
}
BENCHMARK(BM_PackageDigestFirst)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PackageDigestMemo(benchmark::State& st) {
    BigPackage& big = big_package();
    std::string digest;
    // Fills the memo outside the timed loop, so the result holds even when this benchmark runs
    // alone.
    Pellory::package_digest(big.runtime, "big", "1.0", digest);
    for (auto _ : st) {
        Pellory::package_digest(big.runtime, "big", "1.0", digest);
        benchmark::DoNotOptimize(digest);
    }
}
BENCHMARK(BM_PackageDigestMemo);

}  // namespace
