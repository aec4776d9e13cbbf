// Mod-set texts and cosmetic allowlists from netplay peers and the lobby: the comparison answers
// one of its five codes with a message exactly when the code is not 0, adoption stops at the same
// code for a missing package, version or an oversized local set, an adopted set compares as
// available afterwards, allowlist matching never reads past its text, and the only file written
// is the state file inside the mods root.
//
// Input: the allowlist, a line "\n====\n", then the peer's (or host's) set.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mods/mod_package.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime_c.h"
#include "mods/mod_selection.h"
#include "mods/mod_state.h"

namespace {

void presentation() {}

Pellory::Feature feature(const char* id, bool on, bool cosmetic, const char* plugin = nullptr) {
    Pellory::Feature f;
    f.id = id;
    f.name = id;
    f.default_enabled = on;
    f.presentation_only = cosmetic;
    if (plugin) f.plugins.push_back(plugin);
    return f;
}

Pellory::Option option(const char* feature, const char* id, Pellory::OptionType type, const char* value) {
    Pellory::Option o;
    o.feature = feature;
    o.id = id;
    o.label = id;
    o.type = type;
    o.default_value = value;
    o.max = type == Pellory::OptionType::integer ? 8 : 1;
    if (type == Pellory::OptionType::choice) o.choices = {{"bold", "B"}, {"thin", "T"}};
    return o;
}

// Two packages, one with two versions and options, one cosmetic with its folder on disk.
void fill(Pellory::Runtime& runtime) {
    runtime = Pellory::Runtime{};
    runtime.root = fuzz_temp_path("mods");
    runtime.game_id = "game";
    runtime.rom_sha256 = std::string(64, 'c');
    for (const char* version : {"1.0", "2.0"}) {
        Pellory::Package p;
        p.id = "demo.hud";
        p.version = version;
        p.features = {feature("font", true, false), feature("extra", false, false)};
        p.options = {option("font", "style", Pellory::OptionType::choice, "bold"),
                     option("font", "scale", Pellory::OptionType::integer, "2"),
                     option("extra", "on", Pellory::OptionType::boolean, "false")};
        runtime.catalog[p.id][version] = p;
    }
    Pellory::Package cosm;
    cosm.id = "cosm";
    cosm.version = "1";
    cosm.folder = fuzz_temp_path("mods/packages/cosm/1");
    fuzz_write_file((cosm.folder / "manifest.toml").string(), "m", 1);
    cosm.features = {feature("look", true, true, "fuzz.present")};
    runtime.catalog["cosm"]["1"] = cosm;
    for (const auto& entry : runtime.catalog)
        Pellory::package_selection(runtime, *Pellory::selected_package(runtime, entry.first));
    runtime.initialized = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = snes_mod_register_presentation_plugin("fuzz.present", presentation) == 1;
    FUZZ_CHECK(registered);
    const std::vector<std::string> parts = fuzz_split(data, size, "\n====\n");
    const std::string allow = parts[0];
    const std::string peer = parts.size() > 1 ? parts[1] : std::string();
    fuzz_temp_clear();
    Pellory::Runtime& runtime = Pellory::state();
    fill(runtime);

    FuzzGuard guard(64 * size + (1u << 20));
    snes_mod_runtime_set_cosmetic_allow_c(allow.c_str());
    char got[64];
    FUZZ_CHECK(snes_mod_runtime_get_cosmetic_allow_c(got, sizeof got) == std::strlen(allow.c_str()));
    (void)Pellory::cosmetic_allowed(runtime, runtime.catalog["cosm"]["1"]);

    char message[96];
    std::memset(message, '#', sizeof message);
    const int code = snes_mod_runtime_check_set_c(peer.c_str(), message, sizeof message);
    FUZZ_CHECK(code >= 0 && code <= 4);
    FUZZ_CHECK(fuzz_terminated(message));
    FUZZ_CHECK((code == 0) == (message[0] == '\0'));

    const int adopted = snes_mod_runtime_adopt_set_c(peer.c_str(), message, sizeof message);
    FUZZ_CHECK(fuzz_terminated(message));
    if (code != 3) FUZZ_CHECK(adopted == code);
    // Everything an adopted host set names is here.
    if (adopted == 0) FUZZ_CHECK(snes_mod_runtime_check_set_c(peer.c_str(), nullptr, 0) % 3 == 0);
    for (const auto& [name, bytes] : fuzz_temp_listing()) {
        (void)bytes;
        FUZZ_CHECK(name.back() == '/' || name == "mods/state.toml" ||
                   name == "mods/packages/cosm/1/manifest.toml");
    }

    SnesModPackageRow rows[4];
    const int planned = snes_mod_runtime_plan_rows_c(rows, 4);
    FUZZ_CHECK(planned >= 0 && planned <= 2);
    for (int i = 0; i < planned; i++)
        FUZZ_CHECK(fuzz_terminated(rows[i].id) && fuzz_terminated(rows[i].features));
    char listing[256];
    snes_mod_runtime_exempted_packages_c(listing, sizeof listing);
    snes_mod_runtime_unapproved_cosmetics_c(listing, sizeof listing);
    runtime = Pellory::Runtime{};
    return 0;
}
