// np_peer's room and signal commands (np_peer_room.cpp).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

// Handles a room, signal or hand-over command, reporting through `emit`; false for a command it
// does not know.
bool np_peer_room_command(const std::string& name, const nlohmann::json& cmd,
                          void (*emit)(const nlohmann::json&));
