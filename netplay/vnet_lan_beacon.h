// LAN room discovery by broadcast. A hosting instance announces its room once a second as one
// text datagram to the limited broadcast address; every instance listens on the beacon port,
// keeps the rooms it heard in a table of 32 slots and lists those heard within the last five
// seconds. Only private IPv4 endpoints are announced or accepted. The listener files a room by
// the address it came from and its checked endpoint, never by the id it sent: a datagram changes
// only its own sender's slots, and one sender holds at most four of them. One object serves as
// publisher or listener, chosen when it is opened. Nothing blocks; sockets go through the
// engine's OS layer.
#pragma once

#include <cstdint>

constexpr uint16_t VNET_LAN_BEACON_PORT = 48777;
constexpr int VNET_LAN_BEACON_SLOTS = 32;
// Slots one sender address may hold: a machine running a few instances, each hosting a room.
constexpr int VNET_LAN_BEACON_SLOTS_PER_SENDER = 4;
constexpr uint64_t VNET_LAN_BEACON_LIVE_MS = 5000;
constexpr uint64_t VNET_LAN_BEACON_INTERVAL_MS = 1000;
constexpr int VNET_LAN_BEACON_DATAGRAM = 512;  // the sender's buffer; receivers read 511 bytes

// One announced room.
struct VNetLanBeaconRow {
    char room_id[40];   // as sent: the host uses "lan:" and the endpoint; anyone may send any
    char endpoint[64];  // private "a.b.c.d:port"
    char game_name[64];
    char game_version[32];
    char room_name[64];
    int32_t password;
    int32_t players;
    int32_t max_players;
    int32_t started;
};

struct VNetLanBeaconSlot {
    VNetLanBeaconRow row;  // free while the room id is empty
    uint64_t heard_ms;
    uint32_t sender;  // the IPv4 address the room was heard from (host order)
};

struct VNetLanBeacon {
    uint64_t socket;
    uint16_t port;
    int32_t publisher;  // 1 publisher, 0 listener
    // Publisher.
    VNetLanBeaconRow announced;
    uint64_t next_send_ms;
    // Listener.
    VNetLanBeaconSlot slots[VNET_LAN_BEACON_SLOTS];
};

// The clock liveness and sending read (milliseconds, monotonic); null restores the OS layer's.
void vnet_lan_beacon_set_clock(uint64_t (*now_ms)(void* user), void* user);

// 1 when `endpoint` is exactly "a.b.c.d:port" with a private address (10/8, 172.16/12,
// 192.168/16), numbers at most 255 and a port 1..65535, nothing after the port.
int vnet_lan_beacon_endpoint_ok(const char* endpoint);
// The address of an endpoint that passes the check (host order), else 0.
uint32_t vnet_lan_beacon_endpoint_address(const char* endpoint);

// The datagram text of `row` into `buffer`: its length, or -1 (capacity below 32, a missing
// argument, an empty room id, an endpoint that fails the check, or a text that does not fit).
int vnet_lan_beacon_format_announce(const VNetLanBeaconRow* row, char* buffer, int capacity);

// A publisher (port 0: 48777) on a non-blocking UDP socket with broadcast permission bound to an
// ephemeral port. 0, or -1 with nothing left open.
int vnet_lan_beacon_publish_open(VNetLanBeacon** out, uint16_t port);
// Sets the announced row and makes the next send due at once: 0; -1 (and nothing announced) for
// an empty room id, an endpoint that fails the check, or an object that is not a publisher.
int vnet_lan_beacon_publish_set_room(VNetLanBeacon* beacon, const VNetLanBeaconRow* row);
// The same from three texts; the other fields zero.
int vnet_lan_beacon_publish_set(VNetLanBeacon* beacon, const char* room_id, const char* endpoint,
                                const char* game_name);
// Sends the row to 255.255.255.255 when a send is due: 0 (also when nothing was due), -1 for a
// listener, an invalid socket, or a failed format or send (the send stays due).
int vnet_lan_beacon_publish_tick(VNetLanBeacon* beacon);

// A listener (port 0: 48777) on a non-blocking UDP socket with address reuse and broadcast
// permission bound to any address on the port. 0, or -1 with nothing left open.
int vnet_lan_beacon_listen_open(VNetLanBeacon** out, uint16_t port);
// Reads every waiting datagram into the table, each as heard from the address it came from: the
// number accepted.
int vnet_lan_beacon_listen_pump(VNetLanBeacon* listener);
// Takes one datagram text heard from `sender` (an IPv4 address, host order): 1 when accepted
// into the table, else 0. It goes to the sender's slot of the same endpoint; else, while the
// sender holds fewer than VNET_LAN_BEACON_SLOTS_PER_SENDER slots, to the first free slot or,
// with none, to the slot heard longest ago; else to the sender's own slot heard longest ago.
int vnet_lan_beacon_listen_inject_from(VNetLanBeacon* listener, uint32_t sender, const void* data,
                                       int length);
// The same, heard from the address 0 (a sender like any other).
int vnet_lan_beacon_listen_inject(VNetLanBeacon* listener, const void* data, int length);
// Live slots: heard at most 5000 ms ago.
int vnet_lan_beacon_count(const VNetLanBeacon* listener);
// The index-th live slot in table order: 1, or 0.
int vnet_lan_beacon_get(const VNetLanBeacon* listener, int index, VNetLanBeaconRow* out);
// The same with the address the row was heard from into `sender` (when not null).
int vnet_lan_beacon_get_from(const VNetLanBeacon* listener, int index, VNetLanBeaconRow* out,
                             uint32_t* sender);
// The endpoint the live announcements of `room_id` give (cut to capacity - 1): 1 when they
// give one, non-empty; 0 when none is live or they give different endpoints.
int vnet_lan_beacon_lookup(const VNetLanBeacon* listener, const char* room_id, char* endpoint_out,
                           int capacity);
// Closes the socket, frees the object and nulls the pointer.
void vnet_lan_beacon_close(VNetLanBeacon** beacon);
