/*
 * Keeps plugin activation functions by id and callbacks in ordered lists, all in one process-wide
 * registry. The C functions at the end fill it, find_plugin reads it, and
 * clear_activation_callbacks empties the lists that belong to one activation.
 */
#include "mods/mod_registry.h"

#include <algorithm>

namespace Pellory {

namespace {

template <class Fn>
int add_once(std::vector<Fn>& list, Fn fn) {
    if (fn == nullptr) return 0;
    if (std::find(list.begin(), list.end(), fn) == list.end()) list.push_back(fn);
    return 1;
}

}  // namespace

PluginRegistry& plugin_registry() {
    // Built on first use, so registrations made during static initialisation find it ready.
    static PluginRegistry s_registry;
    return s_registry;
}

const RegisteredPlugin* find_plugin(std::string_view plugin_id) {
    const auto& plugins = plugin_registry().plugins;
    const auto it = plugins.find(plugin_id);
    return it == plugins.end() ? nullptr : &it->second;
}

void clear_activation_callbacks() {
    plugin_registry().frame_callbacks.clear();
    plugin_registry().apu_write_filters.clear();
}

}  // namespace Pellory

int snes_mod_register_activation_plugin(const char* plugin_id, SnesModActivateFn activate) {
    if (plugin_id == nullptr || activate == nullptr || !Pellory::valid_id(plugin_id)) return 0;
    // try_emplace leaves an existing entry alone: repeating the same function succeeds, a
    // different one is refused and the first binding stays.
    auto [it, added] = Pellory::plugin_registry().plugins.try_emplace(plugin_id);
    if (added) {
        it->second.activate = activate;
        return 1;
    }
    return it->second.activate == activate ? 1 : 0;
}

int snes_mod_register_presentation_plugin(const char* plugin_id, SnesModActivateFn activate) {
    if (!snes_mod_register_activation_plugin(plugin_id, activate)) return 0;
    // The lookup cannot miss after a successful registration. An id first registered without the
    // mark gains it here.
    Pellory::plugin_registry().plugins.find(std::string_view(plugin_id))->second.presentation = true;
    return 1;
}

int snes_mod_register_reset_callback(SnesModCallbackFn callback) {
    return Pellory::add_once(Pellory::plugin_registry().reset_callbacks, callback);
}

int snes_mod_register_frame_callback(SnesModCallbackFn callback) {
    return Pellory::add_once(Pellory::plugin_registry().frame_callbacks, callback);
}

int snes_mod_register_apu_write_callback(SnesModApuWriteFn filter) {
    return Pellory::add_once(Pellory::plugin_registry().apu_write_filters, filter);
}
