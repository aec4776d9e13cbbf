// np_peer's mod transfer commands (np_peer_modxfer.cpp).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

// Handles a mod transfer command, reporting through `emit`; false for a command it does not know.
bool np_peer_mod_command(const std::string& name, const nlohmann::json& cmd,
                         void (*emit)(const nlohmann::json&));
