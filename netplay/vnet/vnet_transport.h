// The datagram transport: the session's one send and one receive over a UDP socket (a direct
// peer, a peer learned from its first valid datagram, or a LAN hub forwarding between guests),
// a single ICE agent, or an ICE hub holding one agent per guest seat. The UDP and single-agent
// carriers receive through the optional link simulator.
#pragma once

#include <cstdint>

#include "netplay/vnet/vnet_netsim.h"
#include "netplay/vnet/vnet_platform.h"

struct VNetIceAgent;

// The ICE agent's send (bytes sent or negative) and receive (0 when a datagram was taken).
typedef int (*VNetTransportSendFn)(VNetIceAgent* agent, const void* bytes, int length);
typedef int (*VNetTransportRecvFn)(VNetIceAgent* agent, void* buffer, int capacity, int* length_out);

enum VNetTransportMode : int {
    VNET_TRANSPORT_NONE = 0,
    VNET_TRANSPORT_UDP = 1,
    VNET_TRANSPORT_ICE = 2,
    VNET_TRANSPORT_ICE_HUB = 3,
};

static constexpr int VNET_TRANSPORT_SEATS = 8;
static constexpr int VNET_TRANSPORT_RECVBUF = 262144;
// Datagrams taken from a UDP socket in one call, each of the protocol's largest size.
static constexpr int VNET_TRANSPORT_RX_BATCH = 8;
static constexpr int VNET_TRANSPORT_RX_BYTES = 1200;

struct VNetTransport {
    int mode;
    uint64_t socket;
    VNetSockAddr peer;
    uint8_t peer_known;
    VNetSockAddr pending;
    uint8_t pending_known;
    uint8_t learn_peer;
    uint8_t hub;
    // A LAN hub under a match key takes no seat from a datagram: a datagram from a source that
    // holds no seat is handed on unforwarded, its source left pending for the session to challenge,
    // and a seat is taken only through vnet_transport_hub_take_seat once its source proved the key.
    uint8_t hub_keyed;
    uint8_t seat_known[VNET_TRANSPORT_SEATS];
    VNetSockAddr seat_addr[VNET_TRANSPORT_SEATS];
    VNetTransportSendFn send_fn;
    VNetTransportRecvFn recv_fn;
    VNetIceAgent* agent;
    VNetIceAgent* hub_agents[VNET_TRANSPORT_SEATS];  // slots 1..7
    int hub_next;
    VNetNetsim* netsim;
    uint8_t netsim_tried;
    // What the hubs check before learning or forwarding: the session's magic and number (the
    // LAN hub takes only datagrams that decode with them) and its seat count (the ICE hub drops
    // a guest's datagram naming another player's seat). Kept across starts; 0 until set.
    uint32_t filter_magic;
    uint32_t filter_session;
    uint8_t filter_set;
    uint8_t seat_count;
    // Datagrams either hub dropped for naming another player's seat than the one their source
    // holds; the first of a start is logged.
    uint32_t foreign_seat_drops;
    // A UDP socket is read a batch at a time: the datagrams taken and not yet handed out, and,
    // inside a receive pass, whether the batch left the socket empty (the pass then ends without
    // another call that would find nothing).
    uint8_t rx_data[VNET_TRANSPORT_RX_BATCH][VNET_TRANSPORT_RX_BYTES];
    uint16_t rx_length[VNET_TRANSPORT_RX_BATCH];
    VNetSockAddr rx_from[VNET_TRANSPORT_RX_BATCH];
    uint8_t rx_next;
    uint8_t rx_count;
    uint8_t rx_in_pass;
    uint8_t rx_drained;
    // Why the last LAN start failed, for the log; empty when it did not.
    char start_error[160];
};

// ---- vnet_transport.cpp -----------------------------------------------------------------
void vnet_transport_init(VNetTransport* t);
void vnet_transport_shutdown(VNetTransport* t);
// Why the last start of a LAN transport or hub failed: what failed, the endpoint and the system's
// reason ("cannot bind 0.0.0.0:7777: Address already in use"); empty when it did not.
const char* vnet_transport_start_error(const VNetTransport* t);
// The session the hubs serve (magic, session number, seat count 1..8).
void vnet_transport_set_session(VNetTransport* t, uint32_t magic, uint32_t session, int seat_count);
int vnet_transport_start_lan(VNetTransport* t, const char* bind_endpoint, const char* peer_endpoint);
int vnet_transport_start_lan_hub(VNetTransport* t, const char* bind_endpoint);
int vnet_transport_start_ice(VNetTransport* t, VNetTransportSendFn send, VNetTransportRecvFn recv,
                             VNetIceAgent* agent);
int vnet_transport_start_ice_hub(VNetTransport* t, VNetTransportSendFn send, VNetTransportRecvFn recv,
                                 VNetIceAgent* const agents[VNET_TRANSPORT_SEATS]);
int vnet_transport_send(VNetTransport* t, const void* bytes, int length);
// The same to the seats in `seats` only (bit n for seat n): a hub skips its other guests; a
// carrier with one peer sends when any bit is set.
int vnet_transport_send_seats(VNetTransport* t, uint32_t seats, const void* bytes, int length);
// Bytes received, 0 or negative when nothing was.
int vnet_transport_recv(VNetTransport* t, void* buffer, int capacity);
void vnet_transport_accept_pending_peer(VNetTransport* t);
// A UDP transport that still learns its peer (started without one, not a hub, none taken yet).
bool vnet_transport_learning(const VNetTransport* t);
// A LAN hub under a match key (vnet_transport_set_hub_keyed after its start). The datagram handed
// out last came from a source that holds no seat when `pending_known` is set; `pending` is it.
bool vnet_transport_hub_keyed(const VNetTransport* t);
void vnet_transport_set_hub_keyed(VNetTransport* t);
// A keyed hub gives guest seat `seat` (1..7, below the seat count) to `from`: false for another
// seat, or when the seat or the source is taken already (a seat is learned once, as an unkeyed
// hub learns it).
bool vnet_transport_hub_take_seat(VNetTransport* t, int seat, const VNetSockAddr* from);
// Sends to `to` over the UDP socket, whoever the peer is: bytes sent or -1.
int vnet_transport_send_to(VNetTransport* t, const VNetSockAddr* to, const void* bytes, int length);
// Brackets one pass of receives that runs until vnet_transport_recv reports nothing; inside it a
// UDP batch that left the socket empty ends the pass without another system call.
void vnet_transport_begin_recv_pass(VNetTransport* t);
void vnet_transport_end_recv_pass(VNetTransport* t);
// Whether datagrams already taken from the socket wait to be handed out.
bool vnet_transport_has_queued(const VNetTransport* t);
