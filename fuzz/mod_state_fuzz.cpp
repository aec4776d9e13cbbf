// The mod runtime's "state.toml" as the player, another build or a crash mid-write may have left
// it: reading never fails on its content, only a file that cannot be opened does; whatever the
// reader keeps is written back so that reading and writing again gives the same file byte for
// byte, and reads without a damaged line; a file read with damaged lines is kept beside it as it
// was; the file is replaced inside the mods root and nowhere else.
//
// Input: the file's bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mods/mod_state.h"

namespace {

// One package in the catalog, so a resource block without its feature has something to find.
void install_catalog(Pellory::Runtime& runtime) {
    Pellory::Package package;
    package.id = "a";
    package.version = "1";
    for (const char* id : {"f", "g"}) {
        Pellory::Feature feature;
        feature.id = id;
        package.features.push_back(feature);
    }
    Pellory::Resource resource;
    resource.feature = "g";
    resource.id = "rom";
    package.resources.push_back(resource);
    runtime.catalog["a"]["1"] = package;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_temp_clear();
    const std::string root = fuzz_temp_path("mods");
    FUZZ_CHECK(fuzz_write_file(fuzz_temp_path("mods/state.toml"), data, size));

    FuzzGuard guard(64 * size + (1u << 20));
    Pellory::Runtime runtime;
    runtime.root = root;
    install_catalog(runtime);
    std::string error;
    FUZZ_CHECK(Pellory::read_state(runtime, error));
    for (const auto& [package_id, package] : runtime.selections) {
        for (const auto& [feature_id, feature] : package.feature_selections) {
            // A choice is only ever read together with its feature.
            if (feature.has_choice) FUZZ_CHECK(!package_id.empty() && !feature_id.empty());
        }
    }

    const bool damaged = runtime.state_damaged;
    FUZZ_CHECK(Pellory::save_state(runtime, error));
    const std::vector<std::pair<std::string, std::string>> files = fuzz_temp_listing();
    FUZZ_CHECK(files.size() == (damaged ? 3u : 2u) && files[0].first == "mods/" &&
               files[1].first == "mods/state.toml");
    if (damaged)
        FUZZ_CHECK(files[2].first == "mods/state.toml.damaged" &&
                   files[2].second == std::string(reinterpret_cast<const char*>(data), size));
    const std::string first = files[1].second;
    FUZZ_CHECK(first.rfind("format_version = 1\n", 0) == 0);

    Pellory::Runtime again;
    again.root = root;
    install_catalog(again);
    FUZZ_CHECK(Pellory::read_state(again, error));
    FUZZ_CHECK(!again.state_damaged);
    FUZZ_CHECK(Pellory::state_file_text(again) == first);
    return 0;
}
