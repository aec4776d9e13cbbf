// Small packages built in code for the selection, validation and plugin tests: one target, the
// given features, installed straight into a runtime's catalog.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "mods/mod_state.h"

namespace mod_fixture {

inline const std::string kRomSha(64, 'c');

inline Pellory::Feature feature(const char* id, std::vector<std::string> plugins = {},
                                bool default_enabled = false) {
    Pellory::Feature f;
    f.id = id;
    f.name = id;
    f.plugins = std::move(plugins);
    f.default_enabled = default_enabled;
    return f;
}

inline Pellory::Package package(const char* id, const char* version, std::vector<Pellory::Feature> features,
                                const std::string& game = "game", const std::string& rom = kRomSha) {
    Pellory::Package p;
    p.format_version = 1;
    p.id = id;
    p.version = version;
    p.name = id;
    p.targets.push_back({game, rom});
    p.features = std::move(features);
    return p;
}

inline void install(Pellory::Runtime& runtime, Pellory::Package p) {
    std::string id = p.id;
    std::string version = p.version;
    runtime.catalog[id][version] = std::move(p);
}

}  // namespace mod_fixture
