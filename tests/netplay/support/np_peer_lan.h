// np_peer's LAN commands (np_peer_lan.cpp).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

// Handles a LAN, port or Direct IP command, reporting through `emit`; false for a command it
// does not know.
bool np_peer_lan_command(const std::string& name, const nlohmann::json& cmd,
                         void (*emit)(const nlohmann::json&));
// Closes the Direct IP contexts and the held sockets.
void np_peer_lan_shutdown(void);
