// Package archives from anywhere (a downloaded mod, a netplay host's package): installing one
// writes nothing outside the mods root, leaves no staging folder behind, and either refuses
// with a message and leaves the temporary folder as it was, or installs exactly one version
// folder at packages/ID/VERSION named by the manifest it holds.
//
// Input: a byte whose low bit asks for replace mode, then the archive's bytes.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mods/mod_archive.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const bool replace = in.u8() & 1;
    const std::vector<uint8_t> archive = in.rest();
    fuzz_temp_clear();
    const std::string path = fuzz_temp_path("in.snesmod");
    FUZZ_CHECK(fuzz_write_file(path, archive.data(), archive.size()));
    FUZZ_CHECK(fuzz_write_file(fuzz_temp_path("mods/packages/demo.pack/1.0/manifest.toml"), "x", 1));
    const auto before = fuzz_temp_listing();

    Pellory::Runtime runtime;
    runtime.root = fuzz_temp_path("mods");
    std::string id, version, error;
    bool ok;
    {
        // Each entry's output is reserved at its declared size, which the reader caps at 256 MiB
        // over the whole archive.
        FuzzGuard guard(size_t{257} << 20);
        ok = Pellory::install_archive(runtime, path, &id, &version, &error, replace);
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(runtime.root, ec)) {
        const std::string name = entry.path().filename().string();
        FUZZ_CHECK(name == "packages");
    }
    if (!ok) {
        FUZZ_CHECK(!error.empty());
        FUZZ_CHECK(fuzz_temp_listing() == before);
        return 0;
    }
    FUZZ_CHECK(!id.empty() && !version.empty());
    const fs::path installed = runtime.root / "packages" / id / version;
    FUZZ_CHECK(installed.parent_path().parent_path() == runtime.root / "packages");
    FUZZ_CHECK(fs::is_regular_file(installed / "manifest.toml"));
    // The version there before is replaced only in replace mode.
    if (id == "demo.pack" && version == "1.0") FUZZ_CHECK(replace);
    // Everything outside the new version folder is as it was.
    const std::string folder = "mods/packages/" + id + "/", prefix = folder + version + "/";
    auto outside = [&](std::vector<std::pair<std::string, std::string>> files) {
        files.erase(
            std::remove_if(files.begin(), files.end(),
                           [&](const auto& f) { return f.first == folder || f.first.rfind(prefix, 0) == 0; }),
            files.end());
        return files;
    };
    FUZZ_CHECK(outside(fuzz_temp_listing()) == outside(before));
    return 0;
}
