/*
 * Decodes websocket frames from a file descriptor into JSON values. Each read() first drains the
 * descriptor into m_bytes, then cuts whole frames off the front and leaves an unfinished one for
 * later. The descriptor should be non-blocking, since draining goes on until a read returns
 * nothing or fails.
 */
#include "lobby_wire.h"

#include <unistd.h>

#include <string>

std::vector<nlohmann::json> LobbyWire::read() {
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
        if (n <= 0) break;
        m_bytes.insert(m_bytes.end(), chunk, chunk + n);
    }
    std::vector<nlohmann::json> out;
    size_t at = 0;
    while (m_bytes.size() - at >= 2) {
        const uint8_t* b = m_bytes.data() + at;
        const int opcode = b[0] & 0x0F;
        uint64_t length = b[1] & 0x7F;
        size_t head = 2;
        // 126 says that the real length is in the next two bytes, high byte first: 0x01 0x2C is
        // 300. 127 says the same of the next eight.
        if (length == 126) {
            if (m_bytes.size() - at < 4) break;
            length = (uint64_t{b[2]} << 8) | b[3];
            head = 4;
        } else if (length == 127) {
            if (m_bytes.size() - at < 10) break;
            length = 0;
            for (int i = 0; i < 8; i++) length = (length << 8) | b[2 + i];
            head = 10;
        }
        const bool masked = b[1] & 0x80;
        const size_t key_at = head;
        if (masked) head += 4;
        // Nothing has been consumed yet, so the next call decodes this frame again from its first
        // byte.
        if (m_bytes.size() - at < head + length) break;
        std::string payload(reinterpret_cast<const char*>(b + head), length);
        if (masked)
            for (size_t i = 0; i < payload.size(); i++)
                payload[i] = static_cast<char>(payload[i] ^ b[key_at + i % 4]);
        // Frames with other opcodes, such as ping or close, are skipped but still consumed.
        if (opcode == 1) out.push_back(nlohmann::json::parse(payload, nullptr, false));
        at += head + length;
    }
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<long>(at));
    return out;
}
