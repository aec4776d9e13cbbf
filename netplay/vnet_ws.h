// Websocket (RFC 6455) pieces of the lobby connection: framing, the non-blocking send queue, a
// blocking text send and the handshake's accept value. The connection itself (upgrade, frame
// decoding) is the lobby client's.
#pragma once

#include <cstddef>
#include <cstdint>

struct PlatformTls;

enum VNetWsOpcode : int {
    VNET_WS_OP_CONTINUATION = 0x0,
    VNET_WS_OP_TEXT = 0x1,
    VNET_WS_OP_BINARY = 0x2,
    VNET_WS_OP_CLOSE = 0x8,
    VNET_WS_OP_PING = 0x9,
    VNET_WS_OP_PONG = 0xA,
};

// Close status codes this side sends.
enum VNetWsCloseCode : uint16_t {
    VNET_WS_CLOSE_NORMAL = 1000,
    VNET_WS_CLOSE_PROTOCOL_ERROR = 1002,
    VNET_WS_CLOSE_TOO_BIG = 1009,
};

// Largest text this side frames (the 16-bit length form at most).
constexpr size_t VNET_WS_MAX_TEXT = 65535;
// Unsent bytes the queue holds at most when its cap is 0.
constexpr uint64_t VNET_WS_DEFAULT_CAP = 262144;

// The send queue. Bytes in [sent, len) are unsent; bytes before frame_end belong to frames
// written completely and may be discarded.
struct VNetWsTx {
    uint8_t* data;
    uint64_t len;
    uint64_t sent;
    uint64_t frame_end;
    uint64_t capacity;
    uint64_t cap;  // limit on unsent bytes; 0 means VNET_WS_DEFAULT_CAP
    uint64_t frames_queued;
    uint64_t would_blocks;      // sends refused with would-block
    uint64_t mid_frame_blocks;  // ... of which left a frame partly written
    uint64_t high_water;        // most unsent bytes seen
};

// Where a websocket's bytes go: a TCP socket, through a TLS session when `tls` is set.
struct VNetWsLink {
    int64_t sock;
    PlatformTls* tls;
};

// ---- vnet_ws.cpp ------------------------------------------------------------------------
// Frames one message with FIN set: 0x80 | opcode, then the 7- or 16-bit length form, then (when
// `mask`) a fresh 4-byte masking key from OpenSSL's generator and the masked payload. The frame
// length, or -1 (payload over 65,535 bytes, no room, no random bytes).
int vnet_ws_frame(int opcode, const void* payload, size_t length, int mask, uint8_t* out, size_t capacity);
int vnet_ws_frame_text(const char* text, int mask, uint8_t* out, size_t capacity);
// Appends one framed text: 0, -1 (bad argument, over 65,535 bytes, framing failed), -2 (the
// unsent bytes would pass the cap; nothing changes), -3 (no memory; nothing changes).
int vnet_ws_tx_queue_text(VNetWsTx* tx, const char* text, int mask);
// The same for any opcode (control frames: pong, close).
int vnet_ws_tx_queue_frame(VNetWsTx* tx, int opcode, const void* payload, size_t length, int mask);
// Writes queued bytes: 0 when all are written, the count still unsent after a would-block, or -1
// on an error or a closed peer.
int64_t vnet_ws_tx_flush(VNetWsTx* tx, const VNetWsLink* link);
uint64_t vnet_ws_tx_pending(const VNetWsTx* tx);
// Frees the buffer and zeroes every field but cap.
void vnet_ws_tx_free(VNetWsTx* tx);
// Frames and writes one text completely on a blocking socket: 0 or -1.
int vnet_ws_write_text(int64_t sock, const char* text, int mask);
// The Sec-WebSocket-Accept value of a client key into `out` (at least 29 bytes): 0, or -1 when
// the key is empty or key plus the protocol's GUID reaches 128 characters.
int vnet_ws_accept_key(const char* client_key, char* out);
// Standard base64 with padding; `out` holds 4 * ceil(length / 3) + 1 bytes. The text's length.
size_t vnet_ws_base64(const uint8_t* bytes, size_t length, char* out);
// Bytes from OpenSSL's generator: 0 or -1.
int vnet_ws_random(void* out, size_t length);
// One send or receive on the link; results as platform_net_send and platform_net_recv.
int vnet_ws_link_send(const VNetWsLink* link, const void* bytes, size_t length, int* would_block);
int vnet_ws_link_recv(const VNetWsLink* link, void* buffer, size_t capacity, int* would_block);
