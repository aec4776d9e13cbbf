// What np_game_peer prints, read back by the match tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "lab_process.h"

// The "tick crc" lines of a peer's output file: the work RAM's CRC-32 after each tick it counted.
inline std::map<uint32_t, std::string> np_peer_frame_crcs(const std::string& path) {
    std::map<uint32_t, std::string> out;
    for (const std::string& line : vnet_lab_lines(path)) {
        unsigned t = 0;
        char crc[16];
        if (std::sscanf(line.c_str(), "%u %8[0-9a-f]", &t, crc) == 2 &&
            line.size() == std::to_string(t).size() + 9)
            out[t] = crc;
    }
    return out;
}
