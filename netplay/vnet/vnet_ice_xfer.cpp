/*
 * Carries blobs in both directions over one ICE agent, driven wholly by the pump. Each step polls
 * the agent, reads datagrams and then sends: ACKs advance the blob at the head of the send queue,
 * and data chunks fill the single incoming buffer, which moves to the completed list when full.
 * The channel owns its agent and each buffer until a completed one is taken. The first failure is
 * kept and stops all further pumping. Nothing here locks, so calls on one channel must not
 * overlap.
 */
#include "netplay/vnet/vnet_ice_xfer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "netplay/vnet/vnet_platform.h"

namespace {

constexpr int k_magic_length = 7;
// Magic 7, kind 1, id 4, total 8, offset 8 and length 2 make 30; the ACK is 7 + 1 + 4 + 8 = 20,
// and the FAIL head 7 + 1 + 1 = 9. The fixed offsets in the handlers and senders depend on these.
constexpr int k_data_head = 30;
constexpr int k_ack_size = 20;
constexpr int k_fail_head = 9;
constexpr uint8_t k_kind_data = 1;
constexpr uint8_t k_kind_ack = 2;
constexpr uint8_t k_kind_fail = 3;
constexpr uint64_t k_connect_timeout_ms = 25000;
// Compared with >, so going back starts at 200 ms.
constexpr uint64_t k_go_back_ms = 199;
constexpr size_t k_text_size = 96;

// The bytes from `acked` up to `next` are in flight, and `next` is never left below `acked`. The
// buffer is owned here until the whole size is acknowledged or the channel closes.
struct OutBlob {
    uint8_t* data;
    uint64_t size;
    uint32_t id;
    uint64_t acked;
    uint64_t next;
    uint64_t last_send_ms;
};

// Chunks are accepted only in order, so `received` is both the count and the one offset that can
// come next.
struct InBlob {
    uint8_t* buffer;
    uint64_t total;
    uint64_t received;
    uint32_t id;
    uint8_t active;
};

struct DoneBlob {
    uint8_t* data;
    uint64_t size;
};

// Works byte by byte, so neither the host's byte order nor the alignment of `p` matters: 0x0201 in
// two bytes is written 01 02.
void put_le(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t get_le(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; i--) v = v << 8 | p[i];
    return v;
}

// `text` needs no terminator, as with a peer's failure text. Text that is too long is cut and the
// result is still terminated.
void copy_text(char* out, size_t capacity, const char* text, size_t length) {
    if (!out || capacity == 0) return;
    const size_t n = length < capacity - 1 ? length : capacity - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace

// The used entries of `queue` and `done` are packed at the front, oldest first. Only queue[0] is
// ever being sent.
struct VNetIceXfer {
    VNetIceAgent* agent;
    uint64_t open_ms;
    uint8_t failed;
    char fail_text[k_text_size];
    uint32_t next_id;
    OutBlob queue[VNET_ICE_XFER_QUEUE];
    int queued;
    InBlob in;
    // The last blob this side completed: a chunk of it repeated after its final ACK was lost
    // gets that ACK again instead of starting the blob anew.
    uint32_t done_id;
    uint64_t done_total;
    DoneBlob done[VNET_ICE_XFER_COMPLETED];
    int done_count;
    // Starts at VNET_ICE_XFER_MAX_TOTAL with an empty limit_text. The text is not needed then,
    // because on_data refuses larger totals before it looks at this limit.
    uint64_t in_limit;
    char limit_text[k_text_size];
};

namespace {

void mark_failed(VNetIceXfer* x, const char* text, size_t length) {
    // The first reason is kept; later ones are often only its consequences.
    if (x->failed) return;
    x->failed = 1;
    copy_text(x->fail_text, sizeof x->fail_text, text, length);
}

// The count is cumulative, so a lost ACK is made good by any later one.
void send_ack(VNetIceXfer* x, uint32_t id, uint64_t received) {
    uint8_t m[k_ack_size];
    std::memcpy(m, VNET_ICE_XFER_MAGIC, k_magic_length);
    m[7] = k_kind_ack;
    put_le(m + 8, id, 4);
    put_le(m + 12, received, 8);
    vnet_ice_agent_send(x->agent, m, sizeof m);
}

void drop_incoming(VNetIceXfer* x) {
    std::free(x->in.buffer);
    x->in = InBlob{};
}

// Needs at least one queued blob, or the memmove size would wrap. The vacated slot is cleared so
// that no second copy of a buffer pointer remains.
void finish_head(VNetIceXfer* x) {
    std::free(x->queue[0].data);
    std::memmove(&x->queue[0], &x->queue[1], sizeof(OutBlob) * static_cast<size_t>(x->queued - 1));
    x->queued--;
    x->queue[x->queued] = OutBlob{};
}

// Only marks the channel and sends nothing, so that two sides cannot answer each other's FAIL. The
// length byte may say up to 255, but no more than 80 characters are kept.
void on_fail(VNetIceXfer* x, const uint8_t* m, int n) {
    const int length = m[8];
    if (length == 0 || n < k_fail_head + length) {
        mark_failed(x, "peer failed", std::strlen("peer failed"));
        return;
    }
    const int kept = length < VNET_ICE_XFER_FAIL_TEXT ? length : VNET_ICE_XFER_FAIL_TEXT;
    mark_failed(x, reinterpret_cast<const char*>(m + k_fail_head), static_cast<size_t>(kept));
}

void on_ack(VNetIceXfer* x, const uint8_t* m) {
    if (x->queued == 0) return;
    OutBlob& b = x->queue[0];
    const uint32_t id = static_cast<uint32_t>(get_le(m + 8, 4));
    const uint64_t value = get_le(m + 12, 8);
    // A late ACK for a finished blob, or one overtaken by a newer ACK, must not move the offset
    // back.
    if (id != b.id || value < b.acked) return;
    b.acked = value;
    // After going back to 4096, a delayed ACK for 8192 shows that those bytes did arrive, so
    // sending resumes at 8192.
    if (b.next < value) b.next = value;
    if (b.acked >= b.size) finish_head(x);
}

// True when the chunk completed a blob.
bool on_data(VNetIceXfer* x, const uint8_t* m, int n) {
    const uint32_t id = static_cast<uint32_t>(get_le(m + 8, 4));
    // A u64 with the top bit set turns negative here and is refused below.
    const int64_t total = static_cast<int64_t>(get_le(m + 12, 8));
    const uint64_t offset = get_le(m + 20, 8);
    const int length = static_cast<int>(get_le(m + 28, 2));
    // The claimed length must lie within the datagram, or the copy below would read past what was
    // received.
    if (length > VNET_ICE_XFER_CHUNK || n < k_data_head + length) return false;
    // A peer names the size it is about to send; nothing that large is ever allocated.
    if (total < 0 || total > VNET_ICE_XFER_MAX_TOTAL) {
        vnet_ice_xfer_fail(x, "package too large");
        return false;
    }
    // Ids start at 1, so 0 means that nothing has completed yet.
    if (x->done_id != 0 && id == x->done_id) {
        send_ack(x, id, x->done_total);
        return false;
    }
    // A repeat of the blob just completed was answered above: it may be larger than a limit
    // set after it arrived.
    if (static_cast<uint64_t>(total) > x->in_limit) {
        vnet_ice_xfer_fail(x, x->limit_text);
        return false;
    }
    // A new id replaces a blob that was only partly received; the partial buffer is freed.
    if (!x->in.active || x->in.id != id) {
        drop_incoming(x);
        // malloc(0) may give null; an empty blob still needs a buffer to hand over.
        uint8_t* buffer = static_cast<uint8_t*>(std::malloc(total > 0 ? static_cast<size_t>(total) : 1));
        if (!buffer) {
            vnet_ice_xfer_fail(x, "out of memory");
            return false;
        }
        x->in.buffer = buffer;
        x->in.total = static_cast<uint64_t>(total);
        x->in.id = id;
        x->in.active = 1;
    }
    InBlob& in = x->in;
    // A repeat or a gap is not stored. With 2048 bytes received, a chunk at 4096 is answered with
    // ACK 2048, and the sender goes back to there.
    if (offset != in.received) {
        send_ack(x, id, in.received);
        return false;
    }
    if (in.received + static_cast<uint64_t>(length) > in.total) {
        vnet_ice_xfer_fail(x, "chunk overrun");
        return false;
    }
    std::memcpy(in.buffer + in.received, m + k_data_head, static_cast<size_t>(length));
    in.received += static_cast<uint64_t>(length);
    send_ack(x, id, in.received);
    if (in.received < in.total) return false;
    if (x->done_count < VNET_ICE_XFER_COMPLETED)
        x->done[x->done_count++] = DoneBlob{in.buffer, in.total};
    else
        std::free(in.buffer);
    // The id and total must be noted before `in` is cleared. Clearing it without a free is right
    // here, since its buffer has already been handed on or freed.
    x->done_id = in.id;
    x->done_total = in.total;
    in = InBlob{};
    return true;
}

// Reading stops at a completed blob: the receiver takes it, and sets the limit of the next
// from what it said, before a chunk of the next one is looked at.
void receive(VNetIceXfer* x) {
    uint8_t m[VNET_ICE_DATAGRAM_MAX];
    int n = 0;
    while (!x->failed && vnet_ice_agent_recv(x->agent, m, sizeof m, &n) == 0) {
        // More than 7 bytes are needed for the kind in m[7] to exist. Each case then checks its
        // own fixed size, which the handlers rely on.
        if (n <= k_magic_length || std::memcmp(m, VNET_ICE_XFER_MAGIC, k_magic_length) != 0) continue;
        switch (m[7]) {
            case k_kind_fail:
                if (n >= k_fail_head) on_fail(x, m, n);
                break;
            case k_kind_ack:
                if (n >= k_ack_size) on_ack(x, m);
                break;
            case k_kind_data:
                if (n >= k_data_head && on_data(x, m, n)) return;
                break;
            default: break;
        }
    }
}

void send_window(VNetIceXfer* x, uint64_t now) {
    if (x->failed || x->queued == 0) return;
    OutBlob& b = x->queue[0];
    if (b.acked >= b.size) return;
    // Rewinds to the acknowledged offset when nothing was sent for 200 ms and bytes are still
    // unacknowledged. With acked 4096 and next 16384, next returns to 4096 and the loop sends up
    // to 20480. Each send restarts the timer.
    if (b.next > b.acked + VNET_ICE_XFER_WINDOW || (now - b.last_send_ms > k_go_back_ms && b.next > b.acked))
        b.next = b.acked;
    uint8_t m[k_data_head + VNET_ICE_XFER_CHUNK];
    while (b.next < b.size && b.next < b.acked + VNET_ICE_XFER_WINDOW) {
        const uint64_t left = b.size - b.next;
        // A blob of 2500 bytes goes out as 1024, 1024 and 452.
        const int length = left < VNET_ICE_XFER_CHUNK ? static_cast<int>(left) : VNET_ICE_XFER_CHUNK;
        std::memcpy(m, VNET_ICE_XFER_MAGIC, k_magic_length);
        m[7] = k_kind_data;
        put_le(m + 8, b.id, 4);
        put_le(m + 12, b.size, 8);
        put_le(m + 20, b.next, 8);
        put_le(m + 28, static_cast<uint64_t>(length), 2);
        std::memcpy(m + k_data_head, b.data + b.next, static_cast<size_t>(length));
        vnet_ice_agent_send(x->agent, m, k_data_head + length);
        b.last_send_ms = now;
        // Advances without knowing whether the chunk arrived; a lost one is repeated by the rewind
        // above.
        b.next += static_cast<uint64_t>(length);
    }
}

}  // namespace

int vnet_ice_xfer_open(VNetIceXfer** out, const VNetIceConfig* config, VNetIceEmitFn emit, void* user) {
    if (!out) return -1;
    *out = nullptr;
    auto* x = new (std::nothrow) VNetIceXfer();
    if (!x) return -1;
    x->agent = vnet_ice_agent_create(config, emit, user);
    // *out is still null during this call, so an `emit` made from inside it cannot reach the
    // channel through that pointer.
    if (!x->agent || vnet_ice_agent_start_gathering(x->agent) != 0) {
        vnet_ice_agent_destroy(x->agent);
        delete x;
        return -1;
    }
    x->open_ms = vnet_os_monotonic_ms();
    x->next_id = 1;
    x->in_limit = VNET_ICE_XFER_MAX_TOTAL;
    *out = x;
    return 0;
}

// Blobs already taken have left `done` and remain the caller's to free.
void vnet_ice_xfer_close(VNetIceXfer** channel) {
    if (!channel || !*channel) return;
    VNetIceXfer* x = *channel;
    vnet_ice_agent_destroy(x->agent);
    for (int i = 0; i < x->queued; i++) std::free(x->queue[i].data);
    std::free(x->in.buffer);
    for (int i = 0; i < x->done_count; i++) std::free(x->done[i].data);
    delete x;
    *channel = nullptr;
}

void vnet_ice_xfer_push_signal(VNetIceXfer* channel, const VNetIceSignal* signal) {
    if (channel) vnet_ice_agent_push_signal(channel->agent, signal);
}

void vnet_ice_xfer_pump(VNetIceXfer* channel) {
    VNetIceXfer* x = channel;
    if (!x || !x->agent || x->failed) return;
    vnet_ice_agent_poll(x->agent);
    const uint32_t state = vnet_ice_agent_state(x->agent);
    const uint64_t now = vnet_os_monotonic_ms();
    if (state == VNET_ICE_STATE_FAILED) {
        mark_failed(x, "ICE failed", std::strlen("ICE failed"));
        return;
    }
    if (state != VNET_ICE_STATE_CONNECTED && state != VNET_ICE_STATE_COMPLETED) {
        // The 25 s run from the opening of the channel, gathering included.
        if (now - x->open_ms >= k_connect_timeout_ms)
            mark_failed(x, "ICE connect timed out", std::strlen("ICE connect timed out"));
        return;
    }
    // Receiving comes first so that ACKs just read open the window for the sending in the same
    // step.
    receive(x);
    send_window(x, now);
}

int vnet_ice_xfer_queue_blob(VNetIceXfer* channel, void* data, size_t size) {
    VNetIceXfer* x = channel;
    // An empty blob would block the queue: send_window sends nothing for size 0, so no ACK would
    // ever come to remove it.
    if (!x || x->failed || !data || size == 0 || x->queued >= VNET_ICE_XFER_QUEUE) {
        std::free(data);
        return -1;
    }
    OutBlob& b = x->queue[x->queued++];
    b = OutBlob{};
    b.data = static_cast<uint8_t*>(data);
    b.size = size;
    b.id = x->next_id++;
    return 0;
}

bool vnet_ice_xfer_send_idle(const VNetIceXfer* channel) {
    return !channel || channel->queued == 0;
}

// Ownership passes to the caller. The rest move down to keep the oldest first, and the freed slot
// is cleared so that closing cannot meet the pointer again.
bool vnet_ice_xfer_take_blob(VNetIceXfer* channel, void** data, size_t* size) {
    if (!channel || !data || !size || channel->done_count == 0) return false;
    *data = channel->done[0].data;
    *size = static_cast<size_t>(channel->done[0].size);
    channel->done_count--;
    std::memmove(&channel->done[0], &channel->done[1],
                 sizeof(DoneBlob) * static_cast<size_t>(channel->done_count));
    channel->done[channel->done_count] = DoneBlob{};
    return true;
}

// Receiving takes precedence over sending, and a completed blob still waiting to be taken gives 0
// instead of -1. With 3072 of 10000 bytes the result is 30, rounded down.
int32_t vnet_ice_xfer_progress(const VNetIceXfer* channel) {
    const VNetIceXfer* x = channel;
    if (!x) return -1;
    if (x->failed) return -2;
    if (x->in.active) return x->in.total == 0 ? 0 : static_cast<int32_t>(x->in.received * 100 / x->in.total);
    if (x->queued == 0) return x->done_count > 0 ? 0 : -1;
    const OutBlob& b = x->queue[0];
    return b.size == 0 ? 0 : static_cast<int32_t>(b.acked * 100 / b.size);
}

void vnet_ice_xfer_limit_incoming(VNetIceXfer* channel, uint64_t max_total, const char* text) {
    VNetIceXfer* x = channel;
    if (!x) return;
    if (!text || !text[0]) text = "blob too large";
    // Copied because on_data may need the text long after this call.
    copy_text(x->limit_text, sizeof x->limit_text, text, std::strlen(text));
    const uint64_t cap = static_cast<uint64_t>(VNET_ICE_XFER_MAX_TOTAL);
    x->in_limit = max_total < cap ? max_total : cap;
    if (x->in.active && x->in.total > x->in_limit) vnet_ice_xfer_fail(x, x->limit_text);
}

// `text` may be null when only the answer matters, as copy_text then does nothing.
bool vnet_ice_xfer_failed(const VNetIceXfer* channel, char* text, size_t size) {
    if (!channel || !channel->failed) return false;
    copy_text(text, size, channel->fail_text, std::strlen(channel->fail_text));
    return true;
}

// On a channel that has already failed, the stored first reason goes to the peer and `text` is
// ignored. Up to 95 characters are stored, but at most 80 are sent.
void vnet_ice_xfer_fail(VNetIceXfer* channel, const char* text) {
    VNetIceXfer* x = channel;
    if (!x) return;
    if (!text || !text[0]) text = "transfer failed";
    mark_failed(x, text, std::strlen(text));
    if (!x->agent) return;
    const size_t stored = std::strlen(x->fail_text);
    const size_t length = stored < VNET_ICE_XFER_FAIL_TEXT ? stored : VNET_ICE_XFER_FAIL_TEXT;
    uint8_t m[k_fail_head + VNET_ICE_XFER_FAIL_TEXT];
    std::memcpy(m, VNET_ICE_XFER_MAGIC, k_magic_length);
    m[7] = k_kind_fail;
    m[8] = static_cast<uint8_t>(length);
    std::memcpy(m + k_fail_head, x->fail_text, length);
    vnet_ice_agent_send(x->agent, m, k_fail_head + static_cast<int>(length));
}

void vnet_ice_xfer_path(VNetIceXfer* channel, char* text, size_t size) {
    if (!text || size == 0) return;
    if (!channel) {
        copy_text(text, size, "unknown", 7);
        return;
    }
    vnet_ice_agent_selected_info(channel->agent, text, static_cast<int>(size), nullptr, 0, nullptr, 0);
}

uint32_t vnet_ice_xfer_state(const VNetIceXfer* channel) {
    // The 0 for a null channel equals VNET_ICE_STATE_IDLE.
    return channel ? vnet_ice_agent_state(channel->agent) : 0;
}
