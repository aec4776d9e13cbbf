// np_peer's netplay host commands (np_peer_host.cpp).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

// Handles a command that drives the netplay host's table, reporting through `emit`; false for a
// command it does not know.
bool np_peer_host_command(const std::string& name, const nlohmann::json& cmd,
                          void (*emit)(const nlohmann::json&));
// Leaves any room and shuts the host down.
void np_peer_host_shutdown(void);
