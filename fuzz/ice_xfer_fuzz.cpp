// The blob channel's datagrams from the other peer (DATA, ACK and FAIL under "VNETXF1"), fed
// to the channel's pump in any order and mixed with blobs of its own to send: no read or write
// outside a datagram or a blob; an acknowledgement never claims more than the peer sent or
// announced; with a lobby that takes completed blobs at once, every blob the channel
// acknowledged whole reaches it; the progress stays a percentage (or -1, -2) and a failure text
// stays terminated within its bound.
//
// The incoming blob is allocated whole from the size the peer announces (up to the package
// limit), so that much is what one DATA justifies here.
//
// Once the receiver limits incoming blobs, nothing larger is acknowledged (but the blob completed
// before, when it is repeated).
//
// Input: a flag byte (bit 0: the lobby takes completed blobs after every pump), then
// operations, each a kind byte and its fields (see the switch); the agent under the channel is
// a stand-in that is always connected and hands the datagrams over one at a time.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "netplay/vnet/vnet_ice_state.h"
#include "netplay/vnet/vnet_ice_xfer.h"

namespace {

struct FakeAgent {
    std::deque<std::vector<uint8_t>> inbox;
    std::vector<std::vector<uint8_t>> sent;
};

FakeAgent* g_agent = nullptr;

void put_le(std::vector<uint8_t>* m, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; i++) m->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint64_t get_le(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; i--) v = v << 8 | p[i];
    return v;
}

std::vector<uint8_t> head(uint8_t kind) {
    const char* magic = VNET_ICE_XFER_MAGIC;
    std::vector<uint8_t> m(magic, magic + 7);
    m.push_back(kind);
    return m;
}

void take_all(VNetIceXfer* x, std::vector<std::vector<uint8_t>>* taken) {
    void* blob = nullptr;
    size_t n = 0;
    while (vnet_ice_xfer_take_blob(x, &blob, &n)) {
        taken->emplace_back(static_cast<uint8_t*>(blob), static_cast<uint8_t*>(blob) + n);
        std::free(blob);
    }
}

}  // namespace

// The stand-in agent: the channel's calls into the ICE agent land here (ld's --wrap, see
// fuzz/CMakeLists.txt).
extern "C" {
VNetIceAgent* __wrap_vnet_ice_agent_create(const VNetIceConfig*, VNetIceEmitFn, void*) {
    return reinterpret_cast<VNetIceAgent*>(g_agent);
}
int __wrap_vnet_ice_agent_start_gathering(VNetIceAgent*) {
    return 0;
}
void __wrap_vnet_ice_agent_destroy(VNetIceAgent*) {}
void __wrap_vnet_ice_agent_poll(VNetIceAgent*) {}
void __wrap_vnet_ice_agent_push_signal(VNetIceAgent*, const VNetIceSignal*) {}
uint32_t __wrap_vnet_ice_agent_state(const VNetIceAgent*) {
    return VNET_ICE_STATE_CONNECTED;
}
int __wrap_vnet_ice_agent_send(VNetIceAgent* agent, const void* bytes, int length) {
    FUZZ_CHECK(reinterpret_cast<FakeAgent*>(agent) == g_agent && length > 0 &&
               length <= VNET_ICE_DATAGRAM_MAX);
    const auto* p = static_cast<const uint8_t*>(bytes);
    g_agent->sent.emplace_back(p, p + length);
    return length;
}
int __wrap_vnet_ice_agent_recv(VNetIceAgent* agent, void* buffer, int capacity, int* length_out) {
    FakeAgent* a = reinterpret_cast<FakeAgent*>(agent);
    if (a->inbox.empty()) return -1;
    std::vector<uint8_t>& m = a->inbox.front();
    const int n = static_cast<int>(m.size()) < capacity ? static_cast<int>(m.size()) : capacity;
    // Exactly the datagram's bytes where the channel can see them, so that a read past its end
    // is caught: the rest of the caller's buffer is poisoned garbage it must not use.
    std::memset(buffer, 0xEE, static_cast<size_t>(capacity));
    std::memcpy(buffer, m.data(), static_cast<size_t>(n));
    *length_out = n;
    a->inbox.pop_front();
    return 0;
}
int __wrap_vnet_ice_agent_selected_info(VNetIceAgent*, char* kind, int kind_size, char* local, int local_size,
                                        char* remote, int remote_size) {
    if (kind && kind_size > 0) std::snprintf(kind, static_cast<size_t>(kind_size), "host");
    if (local && local_size > 0) local[0] = 0;
    if (remote && remote_size > 0) remote[0] = 0;
    return 0;
}
}  // extern "C"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FakeAgent agent;
    g_agent = &agent;
    FuzzReader in(data, size);
    // The sizes the peer announced, by blob id.
    std::map<uint32_t, std::set<uint64_t>> announced;
    uint64_t peer_bytes = 0;
    const bool eager = in.u8() & 1;
    FuzzGuard guard(static_cast<size_t>(VNET_ICE_XFER_MAX_TOTAL) + 64 * 1024);

    VNetIceXfer* x = nullptr;
    VNetIceConfig config{};
    FUZZ_CHECK(vnet_ice_xfer_open(&x, &config, nullptr, nullptr) == 0 && x);

    std::vector<std::vector<uint8_t>> taken;
    std::vector<std::pair<uint32_t, uint64_t>> whole_acks;  // (id, total) acknowledged whole
    // The incoming limit, once set, and every acknowledgement sent so far (a completed blob is
    // acknowledged again when it is repeated, also after a lower limit).
    bool limit_set = false;
    uint64_t limit = 0;
    std::set<std::pair<uint32_t, uint64_t>> acked_before;
    while (in.left() > 0) {
        const uint8_t op = in.u8();
        switch (op % 6) {
            case 0: {  // a DATA chunk
                // Mostly sizes below 64 KiB (a size up to the limit is allocated whole, which is
                // slow under the sanitizers); a set bit 7 of the id byte reads 32 bits.
                const uint8_t id_byte = in.u8();
                const uint32_t id = id_byte % 4;
                const uint64_t total = (id_byte & 0x80) ? in.u32() : in.u16();
                const uint64_t offset = in.u32();
                const uint16_t length = in.u16();
                std::vector<uint8_t> m = head(1);
                put_le(&m, id, 4);
                put_le(&m, total, 8);
                put_le(&m, offset, 8);
                put_le(&m, length, 2);
                const std::vector<uint8_t> body = in.bytes(length % (VNET_ICE_XFER_CHUNK + 2));
                m.insert(m.end(), body.begin(), body.end());
                peer_bytes += body.size();
                announced[id].insert(total);
                agent.inbox.push_back(m);
                break;
            }
            case 1: {  // an ACK
                std::vector<uint8_t> m = head(2);
                put_le(&m, in.u8() % 4, 4);
                put_le(&m, in.u32(), 8);
                agent.inbox.push_back(m);
                break;
            }
            case 2: {  // raw bytes, magic or not
                const std::vector<uint8_t> raw = in.bytes(in.u8());
                std::vector<uint8_t> m = (in.u8() & 1) ? head(in.u8()) : std::vector<uint8_t>();
                m.insert(m.end(), raw.begin(), raw.end());
                if (!m.empty()) agent.inbox.push_back(m);
                break;
            }
            case 3: {  // a blob of our own to send
                const size_t n = 1 + in.u16() % 40000;
                // Its bytes do not matter here; only its first is set.
                auto* blob = static_cast<uint8_t*>(std::malloc(n));
                FUZZ_CHECK(blob != nullptr);
                blob[0] = static_cast<uint8_t>(n);
                vnet_ice_xfer_queue_blob(x, blob, n);
                break;
            }
            case 4: take_all(x, &taken); break;  // the lobby takes what completed
            case 5:                              // the receiver was told how much is coming
                limit = in.u16();
                limit_set = true;
                vnet_ice_xfer_limit_incoming(x, limit, nullptr);
                break;
            default: break;
        }
        vnet_ice_xfer_pump(x);
        if (eager) take_all(x, &taken);
        const int32_t progress = vnet_ice_xfer_progress(x);
        FUZZ_CHECK(progress == -1 || progress == -2 || (progress >= 0 && progress <= 100));
        char text[128];
        std::memset(text, 0x5A, sizeof text);
        if (vnet_ice_xfer_failed(x, text, sizeof text)) {
            FUZZ_CHECK(progress == -2);
            FUZZ_CHECK(std::memchr(text, 0, sizeof text) != nullptr);
        }
        for (const std::vector<uint8_t>& m : agent.sent) {
            FUZZ_CHECK(m.size() > 8 && std::memcmp(m.data(), VNET_ICE_XFER_MAGIC, 7) == 0);
            if (m[7] != 2) continue;
            FUZZ_CHECK(m.size() == 20);
            const uint32_t id = static_cast<uint32_t>(get_le(m.data() + 8, 4));
            const uint64_t value = get_le(m.data() + 12, 8);
            // An acknowledgement covers bytes the peer sent for a blob it announced.
            FUZZ_CHECK(announced.count(id) && value <= *announced[id].rbegin() && value <= peer_bytes);
            // Past the limit nothing new is taken in.
            if (limit_set) FUZZ_CHECK(value <= limit || acked_before.count(std::make_pair(id, value)));
            acked_before.insert(std::make_pair(id, value));
            // With one size ever announced under the id, an acknowledgement of all of it says
            // the blob arrived whole (a repeat of the last one says it again).
            if (announced[id].size() == 1 && value == *announced[id].begin() && value > 0 &&
                (whole_acks.empty() || whole_acks.back() != std::make_pair(id, value)))
                whole_acks.emplace_back(id, value);
        }
        agent.sent.clear();
    }
    take_all(x, &taken);
    size_t whole = 0;
    for (const auto& t : taken) {
        if (!t.empty()) whole++;
        FUZZ_CHECK(t.size() <= peer_bytes);
    }
    // A lobby that takes every blob at once gets every blob acknowledged whole (the peer counts
    // it as delivered); one that lets four wait loses later ones by design.
    if (eager) FUZZ_CHECK(whole >= whole_acks.size());
    vnet_ice_xfer_close(&x);
    FUZZ_CHECK(x == nullptr);
    g_agent = nullptr;
    return 0;
}
