// Peer datagrams as a running peer session receives them: handshakes out of order, inputs for
// any seat and tick, delay changes, confirmations and goodbyes, from a peer the session knows.
// The session reads each one within its bytes, publishes only whole rows for its own seat count,
// never takes a delay from the wire outside 2..20, and its statistics stay within their ranges.
//
// Input: a setup byte (bit 0: the session is seat 1, else seat 0; bit 1: three seats; bit 2:
// the session observes), then records: an op byte and its operands.
//   op 0: a datagram as given (u16 length, bytes);
//   op 1: the same with magic, session number, the peer's seat and the trailer made right;
//   op 2: one the session sent the peer (u8: how many back from the latest), sent back as the
//         peer's with one byte replaced (u16 offset, u8 value) and the trailer made right;
//   op 3: the clock moves on (u8 times 8 ms) and the session is pumped;
//   op 4: the session tries to admit its next tick and advances when it may;
//   op 5: everything the session received is taken: rollback control, mod sets and their
//         answers (into small buffers), the SIO mailbox, finished state transfers, probes (a
//         probe of ours that every peer answered is finished);
//   op 6: the session sends: a state transfer of the next u8 bytes (op and slot from the two
//         bytes before), a probe, a mod set of those bytes and rollback control.
// Everything runs on an in-memory network with a virtual clock.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_net.h"
#include "fuzz/fuzz_support.h"
#include "netplay/vnet/vnet_protocol.h"
#include "netplay/vnet/vnet_session.h"
#include "netplay/vnet/vnet_session_internal.h"

namespace {

constexpr uint32_t SESSION = 0x51A7u;
constexpr uint32_t LOOPBACK = 0x7F000001u;
constexpr uint16_t SESSION_PORT = 7100;
constexpr uint16_t PEER_PORT = 7101;

struct Seat {
    VNetMemNet* net = nullptr;
    int seat_count = 2;
    uint32_t published = 0;
    static uint64_t now(void* user) { return vnet_memnet_now_ms(static_cast<Seat*>(user)->net); }
    static void sample(uint32_t tick, VNetInputRow* row, void*) {
        row->payload_length = 2;
        row->payload[0] = static_cast<uint8_t>(tick);
        row->payload[1] = static_cast<uint8_t>(tick >> 8);
    }
    static void publish(uint32_t, const VNetInputRow* rows, int n, void* user) {
        auto* me = static_cast<Seat*>(user);
        FUZZ_CHECK(n == me->seat_count);
        for (int i = 0; i < n; i++) FUZZ_CHECK(rows[i].payload_length <= VNET_ROW_PAYLOAD_MAX);
        me->published++;
    }
};

void seal(std::vector<uint8_t>* d, uint8_t seat) {
    if (d->size() < VNET_PROTO_HEADER + 4) return;
    const uint32_t magic = VNET_PROTO_MAGIC;
    for (int i = 0; i < 4; i++) (*d)[i] = static_cast<uint8_t>(magic >> (8 * i));
    for (int i = 0; i < 4; i++) (*d)[6 + i] = static_cast<uint8_t>(SESSION >> (8 * i));
    (*d)[10] = seat;
    const int body = static_cast<int>(d->size()) - 4;
    const uint32_t sum = vnet_proto_checksum(d->data(), body);
    for (int i = 0; i < 4; i++) (*d)[static_cast<size_t>(body) + i] = static_cast<uint8_t>(sum >> (8 * i));
}

// Takes what every queue holds, into buffers of exactly their stated size.
void take_everything(VNetSession* s) {
    uint32_t a, b, c, d, e, f;
    uint8_t x, y, z;
    while (vnet_session_take_rb_sync(s, &a, &b, &c, &d, &x, &y, &z)) {
    }
    VNetInputFrame rows[24];
    int count = -1;
    while (vnet_session_take_rb_seal_rows(s, &a, &b, &c, &x, &d, rows, &count))
        FUZZ_CHECK(count >= 0 && count <= 24);
    while (vnet_session_take_rb_baseline(s, &a, &b, &c, &d, &e, &f)) {
    }
    while (vnet_session_take_rb_post(s, &a, &b, &c, &d, &x)) {
    }
    while (vnet_session_take_rb_frame_commit(s, &a, &b)) {
    }
    while (vnet_session_take_rb_resolved(s, &a)) {
    }
    std::vector<char> text(16);
    while (vnet_session_take_modset(s, text.data(), static_cast<int>(text.size())))
        FUZZ_CHECK(std::memchr(text.data(), 0, text.size()) != nullptr);
    int accepted = -1;
    while (vnet_session_take_modset_ack(s, &accepted, text.data(), static_cast<int>(text.size())))
        FUZZ_CHECK(std::memchr(text.data(), 0, text.size()) != nullptr);
    uint16_t w1, w2;
    while (vnet_session_poll_sio_multi_xfer(s, &x, &a, &w1, &w2)) {
    }
    const int from = vnet_session_rb_last_take_from(s);
    FUZZ_CHECK(from >= -1 && from < VNET_SESSION_SEATS);

    int seat = -1;
    uint8_t transfer_op = 0, slot = 0;
    const uint8_t* blob = nullptr;
    uint32_t size = 0;
    if (vnet_session_state_take_ready_from(s, &seat, &transfer_op, &slot, &blob, &size)) {
        FUZZ_CHECK(blob != nullptr && size >= 1 && size <= vnet_session_detail::XFER_MAX);
        uint32_t sum = 0;
        for (uint32_t i = 0; i < size; i++) sum += blob[i];  // every byte must be readable
        (void)sum;
        vnet_session_state_finish_from(s, seat, 0);
    }
    uint32_t length = 0, checksum = 0;
    if (vnet_session_state_probe_pending(s, &transfer_op, &slot, &length, &checksum))
        vnet_session_state_probe_reply(s, length & 1);
    // A probe every peer answered keeps its answer until the host finishes the probe, as the
    // game's glue does once it has read it.
    int match = -1;
    if (vnet_session_state_probe_take_reply(s, &match)) {
        FUZZ_CHECK(match == 0 || match == 1);
        vnet_session_state_probe_finish(s);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const uint8_t setup = in.u8();
    VNetMemNet* net = fuzz_network();

    Seat seat;
    seat.net = net;
    seat.seat_count = (setup & 2) ? 3 : 2;
    VNetSessionConfig config{};
    config.seat_count = static_cast<uint8_t>(seat.seat_count);
    config.local_seat = static_cast<uint8_t>((setup & 4) ? seat.seat_count : (setup & 1));
    config.observer_wire_seat = (setup & 4) ? static_cast<uint8_t>(seat.seat_count) : 0;
    config.input_delay = 2;
    config.input_redundancy = 3;
    config.session_number = SESSION;
    config.protocol_magic = VNET_PROTO_MAGIC;
    const uint8_t peer_seat = config.local_seat == 0 ? 1 : 0;
    VNetSessionHooks hooks{};
    hooks.sample_local = Seat::sample;
    hooks.publish = Seat::publish;
    hooks.now_ms = Seat::now;
    hooks.user = &seat;

    // A state transfer reserves the size its BEGIN announces, up to 8 MiB per sending seat.
    FuzzGuard guard(vnet_session_detail::XFER_MAX + (1u << 20));
    VNetSession* s = vnet_session_create(&config, &hooks);
    FUZZ_CHECK(s != nullptr);
    FUZZ_CHECK(vnet_session_start_lan(s, "127.0.0.1:7100", "127.0.0.1:7101") == 0);
    uint64_t peer = vnet_os_socket_create_dgram();
    const VNetSockAddr peer_at = vnet_sockaddr_ipv4(LOOPBACK, PEER_PORT);
    const VNetSockAddr session_at = vnet_sockaddr_ipv4(LOOPBACK, SESSION_PORT);
    FUZZ_CHECK(vnet_os_bind(peer, &peer_at) == 0);

    std::vector<std::vector<uint8_t>> heard;  // what the session sent the peer
    auto listen = [&] {
        uint8_t buffer[1500];
        int n;
        while ((n = vnet_os_recvfrom(peer, buffer, sizeof buffer, nullptr, nullptr)) >= 0)
            heard.emplace_back(buffer, buffer + n);
        if (heard.size() > 64) heard.erase(heard.begin(), heard.end() - 64);
    };
    vnet_session_pump(s);
    for (int records = 0; in.left() > 0 && records < 64; records++) {
        const uint8_t op = in.u8() % 7;
        std::vector<uint8_t> d;
        if (op <= 1) {
            d = in.bytes(in.u16() % (VNET_PROTO_MAX_DATAGRAM + 64));
            if (op == 1) seal(&d, peer_seat);
        } else if (op == 2) {
            const uint8_t back = in.u8();
            const uint16_t at = in.u16();
            const uint8_t value = in.u8();
            listen();
            if (heard.empty()) continue;
            d = heard[heard.size() - 1 - back % heard.size()];
            if (!d.empty()) d[at % d.size()] = value;
            seal(&d, peer_seat);
        } else if (op == 3) {
            vnet_memnet_advance_ms(net, 8u * in.u8());
        } else if (op == 4) {
            const uint32_t tick = vnet_session_sim_tick(s);
            if (vnet_session_try_admit(s, tick) == VNET_ADMIT_OK) vnet_session_advance(s);
        } else if (op == 5) {
            take_everything(s);
        } else {
            const uint8_t transfer_op = in.u8() % 7;
            const uint8_t slot = in.u8();
            const std::vector<uint8_t> blob = in.bytes(in.u8());
            if (!blob.empty())
                vnet_session_state_begin(s, transfer_op, slot, blob.data(),
                                         static_cast<uint32_t>(blob.size()));
            vnet_session_state_probe(s, transfer_op, slot, static_cast<uint32_t>(blob.size()),
                                     vnet_checksum(blob.data(), static_cast<int>(blob.size())));
            const std::string text(blob.begin(), blob.end());
            vnet_session_send_modset(s, text.c_str());
            vnet_session_send_modset_ack(s, slot & 1, text.c_str());
            vnet_session_send_rb_sync(s, slot, 1, 2, 3, slot, transfer_op, slot);
            vnet_session_send_rb_frame_commit(s, slot, 0x1234);
            vnet_session_send_sio_multi_xfer(s, slot, 5, 6, 7);
        }
        if (!d.empty()) vnet_os_sendto(peer, d.data(), static_cast<int>(d.size()), &session_at);
        vnet_session_pump(s);
        listen();
    }

    VNetSessionStats stats{};
    vnet_session_get_stats(s, &stats);
    FUZZ_CHECK(stats.seat_count == seat.seat_count && stats.local_seat == config.local_seat);
    FUZZ_CHECK(stats.input_delay >= 2 && stats.input_delay <= 20);
    FUZZ_CHECK(vnet_session_committed_delay(s) >= 2 && vnet_session_committed_delay(s) <= 20);
    FUZZ_CHECK(std::memchr(stats.path, 0, sizeof stats.path) &&
               std::memchr(stats.local_address, 0, sizeof stats.local_address));
    for (int seat_index = 0; seat_index < seat.seat_count; seat_index++) {
        VNetInputRow row{};
        if (vnet_session_peek_input(s, seat_index, stats.tick, &row))
            FUZZ_CHECK(row.payload_length <= VNET_ROW_PAYLOAD_MAX);
    }
    vnet_session_destroy(s);
    vnet_os_socket_destroy(&peer);
    return 0;
}
