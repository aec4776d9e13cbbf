// The netplay cases that run both against the scripted glue (host_netplay_test.cpp) and against
// real sessions between hosts (netplay/host_netplay_glue_test.cpp): one table, two drivers.
#pragma once

#include <vector>

// How a lobby match ends, and whether the host then goes back to the lobby.
struct NetplayEndingCase {
    const char* what;
    const char* scripted;  // the scripted glue's switch that brings the ending
    bool own_window;       // real sessions: this peer's window closes (else its peer's)
    bool relaunched;       // the host starts again into the launcher's lobby
};

inline const std::vector<NetplayEndingCase>& netplay_lobby_ending_cases() {
    static const std::vector<NetplayEndingCase> cases = {
        {"the window closes while the barrier waits", "NP_QUIT_IN_BARRIER=3", true, false},
        {"the peer leaves", "NP_END_AT=3", false, true},
    };
    return cases;
}
