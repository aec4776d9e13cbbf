/*
 * Builds WebSocket frames, queues and sends them, and computes the handshake's accept value. A
 * queued message is framed straight into the tail of the VNetWsTx buffer; vnet_ws_tx_flush sends
 * what the link takes and is called again for the rest. The queue keeps frame_end <= sent <= len:
 * the end of the last wholly sent frame, the next byte to send, and the end of the queued bytes.
 * vnet_ws_write_text bypasses the queue and sends one frame directly.
 */
#include "netplay/vnet_ws.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "netplay/vnet_sha1.h"
#include "platform/platform_net.h"
#include "platform/platform_tls.h"

namespace {

constexpr size_t MAX_HEADER = 8;  // 2 + 16-bit length + masking key
constexpr char ACCEPT_GUID[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Offset just past the frame that starts at `at` (the queue only holds frames of its own
// making: 7- or 16-bit lengths).
uint64_t frame_end_after(const uint8_t* data, uint64_t at) {
    // A masked 300-byte payload has b1 = 0xFE and length bytes 01 2C, so its frame takes 4 + 4 +
    // 300 = 308 bytes.
    const uint8_t b1 = data[at + 1];
    uint64_t header = 2;
    uint64_t payload = b1 & 0x7F;
    if (payload == 126) {
        payload = static_cast<uint64_t>(data[at + 2]) << 8 | data[at + 3];
        header = 4;
    }
    if (b1 & 0x80) header += 4;
    return at + header + payload;
}

}  // namespace

int vnet_ws_random(void* out, size_t length) {
    if (length == 0) return 0;
    // RAND_bytes takes its count as an int, hence the upper bound.
    if (!out || length > 0x7FFFFFFF) return -1;
    return RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(length)) == 1 ? 0 : -1;
}

int vnet_ws_frame(int opcode, const void* payload, size_t length, int mask, uint8_t* out, size_t capacity) {
    // The longer header has two length bytes, so VNET_WS_MAX_TEXT must not exceed 65,535.
    if (!out || (!payload && length > 0) || length > VNET_WS_MAX_TEXT || opcode < 0 || opcode > 0xF)
        return -1;
    const size_t header = (length <= 125 ? 2 : 4) + (mask ? 4 : 0);
    if (capacity < header + length) return -1;
    // The top bit is FIN: each message travels as one unfragmented frame.
    out[0] = static_cast<uint8_t>(0x80 | opcode);
    const uint8_t mask_bit = mask ? 0x80 : 0;
    size_t at = 2;
    if (length <= 125) {
        out[1] = static_cast<uint8_t>(mask_bit | length);
    } else {
        out[1] = static_cast<uint8_t>(mask_bit | 126);
        out[2] = static_cast<uint8_t>(length >> 8);
        out[3] = static_cast<uint8_t>(length);
        at = 4;
    }
    const uint8_t* in = static_cast<const uint8_t*>(payload);
    if (!mask) {
        if (length > 0) std::memcpy(out + at, in, length);
        return static_cast<int>(at + length);
    }
    // RFC 6455 5.3: a fresh, unpredictable key per frame, so a page script cannot steer the
    // bytes an intermediary sees.
    uint8_t key[4];
    if (vnet_ws_random(key, sizeof key) != 0) return -1;
    std::memcpy(out + at, key, 4);
    at += 4;
    // The key repeats every four bytes, counted from the start of the payload.
    for (size_t i = 0; i < length; i++) out[at + i] = in[i] ^ key[i & 3];
    return static_cast<int>(at + length);
}

int vnet_ws_frame_text(const char* text, int mask, uint8_t* out, size_t capacity) {
    if (!text) return -1;
    return vnet_ws_frame(VNET_WS_OP_TEXT, text, std::strlen(text), mask, out, capacity);
}

int vnet_ws_tx_queue_frame(VNetWsTx* tx, int opcode, const void* payload, size_t length, int mask) {
    if (!tx || (!payload && length > 0) || length > VNET_WS_MAX_TEXT) return -1;
    const uint64_t cap = tx->cap ? tx->cap : VNET_WS_DEFAULT_CAP;
    // The cap counts unsent bytes plus the largest header, even if the real one is shorter. On -2
    // the queue is unchanged, so the caller can flush and try again.
    if ((tx->len - tx->sent) + length + MAX_HEADER > cap) return -2;
    // Whole frames already written make room; a partly written frame stays where it is.
    if (tx->frame_end != 0) {
        // With frames of 10 and 20 bytes and 15 bytes sent, frame_end is 10: the second frame
        // moves to the front, leaving len 20 and sent 5. Moving by sent instead would leave the
        // buffer starting inside a frame, where frame_end_after cannot read a header.
        std::memmove(tx->data, tx->data + tx->frame_end, tx->len - tx->frame_end);
        tx->len -= tx->frame_end;
        tx->sent -= tx->frame_end;
        tx->frame_end = 0;
    }
    const uint64_t need = tx->len + length + MAX_HEADER;
    if (tx->capacity < need) {
        uint64_t grown = tx->capacity;
        // Doubling from here, a first need of 10,000 bytes allocates 16,384.
        if (grown == 0) grown = need <= 4096 ? 4096 : 8192;
        while (grown < need) grown *= 2;
        uint8_t* data = static_cast<uint8_t*>(std::realloc(tx->data, grown));
        // A failed realloc leaves the old block valid, so the queued frames survive.
        if (!data) return -3;
        tx->data = data;
        tx->capacity = grown;
    }
    const int n = vnet_ws_frame(opcode, payload, length, mask, tx->data + tx->len, tx->capacity - tx->len);
    // len has not moved yet, so whatever was written past it is overwritten by the next frame.
    if (n < 0) return -1;
    tx->len += static_cast<uint64_t>(n);
    tx->frames_queued++;
    tx->high_water = std::max(tx->high_water, tx->len - tx->sent);
    return 0;
}

int vnet_ws_tx_queue_text(VNetWsTx* tx, const char* text, int mask) {
    if (!text) return -1;
    return vnet_ws_tx_queue_frame(tx, VNET_WS_OP_TEXT, text, std::strlen(text), mask);
}

// Returns 0 once the queue is empty, the number of unsent bytes when the link would block, and -1
// when the link fails.
int64_t vnet_ws_tx_flush(VNetWsTx* tx, const VNetWsLink* link) {
    if (!tx || !link) return -1;
    while (tx->sent < tx->len) {
        int would_block = 0;
        const int n = vnet_ws_link_send(link, tx->data + tx->sent, tx->len - tx->sent, &would_block);
        if (n > 0) {
            tx->sent += static_cast<uint64_t>(n);
            // One send can finish several frames or none. With frames of 10 and 20 bytes and 15
            // sent, the first step reaches 10 and the next end, 30, stops the loop.
            while (tx->frame_end < tx->len) {
                const uint64_t next = frame_end_after(tx->data, tx->frame_end);
                if (next > tx->sent) break;
                tx->frame_end = next;
            }
            continue;
        }
        if (n == 0) return -1;
        if (!would_block) return -1;
        tx->would_blocks++;
        // sent lies past frame_end only when a frame is partly out.
        if (tx->sent != tx->frame_end) tx->mid_frame_blocks++;
        return static_cast<int64_t>(tx->len - tx->sent);
    }
    // The buffer and its capacity are kept for the next frames.
    tx->len = 0;
    tx->sent = 0;
    tx->frame_end = 0;
    return 0;
}

uint64_t vnet_ws_tx_pending(const VNetWsTx* tx) {
    return tx ? tx->len - tx->sent : 0;
}

void vnet_ws_tx_free(VNetWsTx* tx) {
    if (!tx) return;
    std::free(tx->data);
    // The cap is the caller's setting and outlives the reset; the counters start again from zero.
    const uint64_t cap = tx->cap;
    *tx = VNetWsTx{};
    tx->cap = cap;
}

int vnet_ws_write_text(int64_t sock, const char* text, int mask) {
    if (!text) return -1;
    const size_t length = std::strlen(text);
    if (length > VNET_WS_MAX_TEXT) return -1;
    uint8_t local[2048];
    uint8_t* frame = local;
    // Texts up to 2,040 bytes fit the stack buffer with the largest header; longer ones go to the
    // heap.
    if (length + MAX_HEADER > sizeof local) {
        frame = static_cast<uint8_t*>(std::malloc(length + MAX_HEADER));
        if (!frame) return -1;
    }
    int result = -1;
    const int n = vnet_ws_frame_text(text, mask, frame, length + MAX_HEADER);
    if (n >= 0) {
        const VNetWsLink link{sock, nullptr};
        size_t done = 0;
        result = 0;
        while (done < static_cast<size_t>(n)) {
            const int w = vnet_ws_link_send(&link, frame + done, static_cast<size_t>(n) - done, nullptr);
            // Without a queue there is nowhere to keep the rest, so a send that takes nothing ends
            // the call, perhaps with part of the frame already out.
            if (w <= 0) {
                result = -1;
                break;
            }
            done += static_cast<size_t>(w);
        }
    }
    if (frame != local) std::free(frame);
    return result;
}

// Each started group of three bytes gives four characters, and a terminator follows: 20 bytes need
// 29 in out.
size_t vnet_ws_base64(const uint8_t* bytes, size_t length, char* out) {
    static const char s_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t o = 0;
    for (size_t i = 0; i < length; i += 3) {
        const uint32_t b0 = bytes[i];
        const uint32_t b1 = i + 1 < length ? bytes[i + 1] : 0;
        const uint32_t b2 = i + 2 < length ? bytes[i + 2] : 0;
        const uint32_t v = b0 << 16 | b1 << 8 | b2;
        out[o++] = s_alphabet[v >> 18 & 63];
        out[o++] = s_alphabet[v >> 12 & 63];
        // A missing byte was read as zero above and is marked by '=' here; 20 bytes end in a group
        // of two, so in one '='.
        out[o++] = i + 1 < length ? s_alphabet[v >> 6 & 63] : '=';
        out[o++] = i + 2 < length ? s_alphabet[v & 63] : '=';
    }
    out[o] = 0;
    return o;
}

int vnet_ws_accept_key(const char* client_key, char* out) {
    if (!client_key || !out) return -1;
    char combined[128];
    const size_t key_len = std::strlen(client_key);
    // sizeof counts the GUID's terminator, which is taken off here but copied below. A
    // 24-character key gives 24 + 36 = 60 bytes to hash.
    const size_t total = key_len + sizeof ACCEPT_GUID - 1;
    if (key_len == 0 || total >= sizeof combined) return -1;
    std::memcpy(combined, client_key, key_len);
    std::memcpy(combined + key_len, ACCEPT_GUID, sizeof ACCEPT_GUID);
    uint8_t digest[20];
    vnet_sha1(combined, total, digest);
    vnet_ws_base64(digest, sizeof digest, out);
    return 0;
}

int vnet_ws_link_send(const VNetWsLink* link, const void* bytes, size_t length, int* would_block) {
    if (would_block) *would_block = 0;
    // The socket must be valid even when the bytes go through TLS.
    if (!link || link->sock < 0) return -1;
    if (link->tls) return platform_tls_send(link->tls, bytes, length, would_block);
    return platform_net_send(link->sock, bytes, length, would_block);
}

int vnet_ws_link_recv(const VNetWsLink* link, void* buffer, size_t capacity, int* would_block) {
    if (would_block) *would_block = 0;
    if (!link || link->sock < 0) return -1;
    if (link->tls) return platform_tls_recv(link->tls, buffer, capacity, would_block);
    return platform_net_recv(link->sock, buffer, capacity, would_block);
}
