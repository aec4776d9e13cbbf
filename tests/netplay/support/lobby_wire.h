// The client side of a lobby websocket as a test reads it: the text frames the client wrote
// onto one end of a socket pair, unmasked and parsed.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

class LobbyWire {
   public:
    explicit LobbyWire(int fd = -1) : m_fd(fd) {}
    void reset(int fd) {
        m_fd = fd;
        m_bytes.clear();
    }
    // Every whole text message written since the last call (a text that is no JSON reads as a
    // discarded value); a partial frame waits for the next call.
    std::vector<nlohmann::json> read();

   private:
    int m_fd;
    std::vector<uint8_t> m_bytes;
};
