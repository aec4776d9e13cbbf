// Direct IP room datagrams from the LAN, at a hosting room and at a joining guest: joins, pings,
// chat, seat swaps, room and match settings, starts, kicks and leaves, from the peer and from
// elsewhere. What either side keeps stays within its records: room texts terminated, delay 2..20
// and prediction 2..16 as taken from the wire, chat lines cleaned of control bytes and cut to
// 255, a guest that only its dialled host can admit or refuse, and a host whose room changes
// only through its guest.
//
// Input: a password length (u8, the password follows), then records of an op byte and operands:
//   op 0-3: a datagram (a flag byte: bit 0 puts "VNETDJ1\n" in front; u16 length; bytes) to the
//           host from its would-be guest (0) or from elsewhere (1), or to the guest from its
//           host (2) or from elsewhere (3);
//   op 4:   the clock moves on (u8 times 50 ms);
//   op 5:   the host pings, sends its room, caps, start and a chat line of the next u8 bytes;
//   op 6:   the guest pings, asks for a swap and sends a chat line of the next u8 bytes.
// Both sides are pumped after every record, on an in-memory network with a virtual clock.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_lan_room.h"
#include "fuzz/fuzz_net.h"
#include "fuzz/fuzz_support.h"
#include "netplay/vnet_lan_direct.h"

namespace {

constexpr uint32_t LOOPBACK = 0x7F000001u;
constexpr uint16_t HOST_PORT = 7300, WOULD_BE_GUEST = 7301, STRANGER = 7302;
constexpr uint16_t FAKE_HOST = 7310, GUEST_PORT = 7311, OTHER_HOST = 7312;

uint64_t socket_at(uint16_t port) {
    uint64_t s = vnet_os_socket_create_dgram();
    const VNetSockAddr at = vnet_sockaddr_ipv4(LOOPBACK, port);
    FUZZ_CHECK(vnet_os_bind(s, &at) == 0);
    return s;
}

void check_chat(const VNetLanChatLine& line) {
    FUZZ_CHECK(fuzz_terminated(line.sender_id) && fuzz_terminated(line.sender_name) &&
               fuzz_terminated(line.text));
    FUZZ_CHECK(std::strlen(line.text) <= VNET_LAN_CHAT_TEXT);
    for (const char* p = line.text; *p; p++) FUZZ_CHECK(static_cast<unsigned char>(*p) >= 0x20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const std::vector<uint8_t> password_bytes = in.bytes(in.u8() % 24);
    const std::string password(password_bytes.begin(), password_bytes.end());
    VNetMemNet* net = fuzz_network();
    FuzzGuard guard(1u << 20);

    VNetLanRoom room{};
    std::strcpy(room.room_name, "Room");
    std::strcpy(room.game_name, "Game");
    std::strcpy(room.game_version, "1.0");
    std::strcpy(room.host_endpoint, "127.0.0.1:7300");
    std::strcpy(room.host_name, "Host");
    std::snprintf(room.password, sizeof room.password, "%s", password.c_str());
    room.input_delay = 3;
    room.prediction = 4;
    VNetLanDirectHost* host = nullptr;
    FUZZ_CHECK(vnet_lan_direct_host_open(&host, "127.0.0.1:7300", &room) == VNET_LAN_DIRECT_OK);
    VNetLanDirectGuest* guest = nullptr;
    FUZZ_CHECK(vnet_lan_direct_guest_join_begin("127.0.0.1:7310", "Game", "1.0", password.c_str(), "Guest",
                                                "127.0.0.1:7311", &guest) == VNET_LAN_DIRECT_OK);
    VNetLanRoom guest_room{};
    guest_room.input_delay = 2;
    guest_room.prediction = 4;
    int join = 1;

    uint64_t senders[4] = {socket_at(WOULD_BE_GUEST), socket_at(STRANGER), socket_at(FAKE_HOST),
                           socket_at(OTHER_HOST)};
    const uint16_t targets[4] = {HOST_PORT, HOST_PORT, GUEST_PORT, GUEST_PORT};
    for (int records = 0; in.left() > 0 && records < 48; records++) {
        const uint8_t op = in.u8() % 7;
        if (op < 4) {
            const uint8_t flags = in.u8();
            std::string text = (flags & 1) ? "VNETDJ1\n" : "";
            const std::vector<uint8_t> bytes = in.bytes(in.u16() % 2200);
            text.append(bytes.begin(), bytes.end());
            const VNetSockAddr to = vnet_sockaddr_ipv4(LOOPBACK, targets[op]);
            vnet_os_sendto(senders[op], text.data(), static_cast<int>(text.size()), &to);
        } else if (op == 4) {
            vnet_memnet_advance_ms(net, 50u * in.u8());
        } else {
            const std::vector<uint8_t> chat = in.bytes(in.u8());
            const std::string text(chat.begin(), chat.end());
            if (op == 5) {
                vnet_lan_direct_host_ping(host);
                vnet_lan_direct_host_notify_room(host, &room);
                vnet_lan_direct_host_notify_caps(host, &room);
                vnet_lan_direct_host_send_chat(host, "h", "Host", text.c_str());
            } else {
                vnet_lan_direct_guest_ping(guest);
                vnet_lan_direct_guest_send_swap_request(guest);
                vnet_lan_direct_guest_send_chat(guest, "g", text.c_str());
            }
        }
        int round_trip = -1;
        vnet_lan_direct_host_pump(host, &room, &round_trip);
        FUZZ_CHECK(round_trip >= -1 && round_trip <= 60000);
        fuzz_check_lan_room(room);
        FUZZ_CHECK(std::strcmp(room.game_name, "Game") == 0 &&
                   std::strcmp(room.password, password.c_str()) == 0);
        if (join == 1) {
            join = vnet_lan_direct_guest_join_poll(guest, &guest_room);
            FUZZ_CHECK(join == 1 || join == VNET_LAN_DIRECT_OK ||
                       (join <= VNET_LAN_DIRECT_FAILED && join >= VNET_LAN_DIRECT_STARTED));
        } else if (join == VNET_LAN_DIRECT_OK) {
            const int pumped = vnet_lan_direct_guest_pump(guest, &guest_room, &round_trip);
            FUZZ_CHECK(pumped >= -1 && pumped <= VNET_LAN_GUEST_ROUND_TRIP);
        }
        fuzz_check_lan_room(guest_room);
        VNetLanChatLine line;
        while (vnet_lan_direct_host_take_chat(host, &line)) check_chat(line);
        while (vnet_lan_direct_guest_take_chat(guest, &line)) check_chat(line);
    }
    vnet_lan_direct_guest_leave(guest);
    vnet_lan_direct_guest_close(&guest);
    vnet_lan_direct_host_close(&host);
    for (uint64_t& s : senders) vnet_os_socket_destroy(&s);
    return 0;
}
