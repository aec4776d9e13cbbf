// A launch record as a test writes it: "key=value" lines named after the record's fields (valid,
// local_slot, input_player, bind, peer, session_number, input_delay, input_prediction, rollback,
// lan_hub, force_input_relay, spectator, spectator_wire_seat, match_key in hex). The test programs that start
// a match as the launcher does read it with this.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/launcher_records.h"

// False when the file cannot be read; unknown keys and lines without '=' are skipped.
inline bool np_read_launch_file(const char* path, VantrelLauncherCNetplayLaunch* launch) {
    FILE* f = std::fopen(path, "r");
    if (!f) return false;
    std::memset(launch, 0, sizeof *launch);
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        line[std::strcspn(line, "\r\n")] = 0;
        char* eq = std::strchr(line, '=');
        if (!eq) continue;
        *eq = 0;
        const char* key = line;
        const char* value = eq + 1;
        const int32_t v = static_cast<int32_t>(std::strtol(value, nullptr, 10));
        if (!std::strcmp(key, "valid")) launch->valid = v;
        if (!std::strcmp(key, "local_slot")) launch->local_slot = v;
        if (!std::strcmp(key, "input_player")) launch->input_player = v;
        if (!std::strcmp(key, "session_number")) launch->session_number = static_cast<uint32_t>(v);
        if (!std::strcmp(key, "input_delay")) launch->input_delay = v;
        if (!std::strcmp(key, "input_prediction")) launch->input_prediction = v;
        if (!std::strcmp(key, "rollback")) launch->rollback = v;
        if (!std::strcmp(key, "lan_hub")) launch->lan_hub = v;
        if (!std::strcmp(key, "force_input_relay")) launch->force_input_relay = v;
        if (!std::strcmp(key, "spectator")) launch->spectator = v;
        if (!std::strcmp(key, "spectator_wire_seat")) launch->spectator_wire_seat = v;
        if (!std::strcmp(key, "match_key")) {
            const unsigned long long k = std::strtoull(value, nullptr, 16);
            launch->match_key_lo = static_cast<uint32_t>(k);
            launch->match_key_hi = static_cast<uint32_t>(k >> 32);
        }
        if (!std::strcmp(key, "bind")) std::snprintf(launch->bind, sizeof launch->bind, "%s", value);
        if (!std::strcmp(key, "peer")) std::snprintf(launch->peer, sizeof launch->peer, "%s", value);
    }
    std::fclose(f);
    return true;
}
