// Trusted plugins compiled into the executable: the registry that validation resolves a
// feature's plugin ids against, and the reset, per-frame and APU-write callback lists through
// which an activated plugin hooks the running game.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mods/mod_state.h"

// ---- mod_registry.cpp: the plugin interface -----------------------------------------------------
// Binds a plugin id (Pellory::valid_id) to its activation function. 1 when registered or
// already bound to this function; 0 for a null or invalid id, a null function or an id bound
// to another function.
int snes_mod_register_activation_plugin(const char* plugin_id, SnesModActivateFn activate);
// As above, and marks the plugin as affecting only presentation.
int snes_mod_register_presentation_plugin(const char* plugin_id, SnesModActivateFn activate);
// Appends to a callback list unless already there. 1 when it is in the list, 0 for null.
int snes_mod_register_reset_callback(SnesModCallbackFn callback);
int snes_mod_register_frame_callback(SnesModCallbackFn callback);
int snes_mod_register_apu_write_callback(SnesModApuWriteFn filter);

namespace Pellory {

struct RegisteredPlugin {
    SnesModActivateFn activate = nullptr;  // never null in a stored entry
    bool presentation = false;
};

// Process-wide, unlocked: registration, the frame tick and the APU-write filter all run on
// the main thread. The registry and the reset list only grow.
struct PluginRegistry {
    std::map<std::string, RegisteredPlugin, std::less<>> plugins;
    std::vector<SnesModCallbackFn> reset_callbacks;
    std::vector<SnesModCallbackFn> frame_callbacks;
    std::vector<SnesModApuWriteFn> apu_write_filters;
};

// ---- mod_registry.cpp -----------------------------------------------------------------------------
PluginRegistry& plugin_registry();
// Null when the id is not registered.
const RegisteredPlugin* find_plugin(std::string_view plugin_id);
// Empties the frame and APU-write lists; each activation starts them afresh.
void clear_activation_callbacks();

// ---- mod_runtime.cpp ------------------------------------------------------------------------------
// Drops the pending synthetic SRAM request; each activation starts without one.
void clear_synthetic_sram_request();

}  // namespace Pellory
