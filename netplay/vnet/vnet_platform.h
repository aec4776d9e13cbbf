// The netplay library's only road to the operating system: IPv4 UDP sockets, clocks, a precise
// sleep and system random bytes. Every vnet_os_* call goes through one function table; the
// system's is installed by default and a test backend (an in-memory network with a virtual
// clock) can replace it for the whole process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform_net.h"

// The platform's 16-byte IPv4 socket address (family, port and address in network order).
typedef PlatformSockAddrIn VNetSockAddr;
// An up interface's IPv4 address (host order) and its name.
typedef PlatformNetIfAddr VNetOsInterface;

static constexpr uint64_t VNET_OS_INVALID_SOCKET = ~0ull;

enum VNetOsOption : int {
    VNET_OS_OPT_REUSEADDR = 1,
    VNET_OS_OPT_BROADCAST = 2,
    VNET_OS_OPT_RECVBUF = 3,
};

// Each entry receives `user` first. Results follow the vnet_os_* functions of the same name.
struct VNetOsTable {
    void* user;
    int (*startup)(void* user);
    uint64_t (*socket_create_dgram)(void* user);
    void (*socket_close)(void* user, uint64_t handle);
    int (*set_option)(void* user, uint64_t handle, VNetOsOption option, int value);
    int (*bind)(void* user, uint64_t handle, const VNetSockAddr* addr);
    int (*connect)(void* user, uint64_t handle, const VNetSockAddr* addr);
    int (*local_address)(void* user, uint64_t handle, VNetSockAddr* out);
    int (*set_nonblocking)(void* user, uint64_t handle);
    int (*recvfrom)(void* user, uint64_t handle, void* buffer, int capacity, VNetSockAddr* from,
                    int* would_block);
    int (*sendto)(void* user, uint64_t handle, const void* bytes, int length, const VNetSockAddr* to);
    int (*poll_recv)(void* user, uint64_t handle, int timeout_ms);
    int (*last_error)(void* user);
    uint64_t (*monotonic_ns)(void* user);
    uint64_t (*wall_ms)(void* user);
    void (*sleep_micros)(void* user, uint64_t micros);
    int (*random_bytes)(void* user, void* buffer, size_t length);
    // Name look-up of a host that is not a dotted literal; 0 or -1.
    int (*lookup_ipv4)(void* user, const char* host, uint16_t port, VNetSockAddr* out);
    // Interface addresses; the count (may exceed `capacity`) or -1.
    int (*ipv4_interfaces)(void* user, VNetOsInterface* out, int capacity);
    // Several waiting datagrams in one call (optional; without it recvfrom is called per
    // datagram): the number taken, 0 when none waits, or -1.
    int (*recv_batch)(void* user, uint64_t handle, PlatformNetDatagram* out, int count);
};

// Socket addresses from and to host-order values (byte order fixed by the wire, not the CPU).
inline VNetSockAddr vnet_sockaddr_ipv4(uint32_t address, uint16_t port) {
    VNetSockAddr a{};
    a.family = PLATFORM_NET_AF_INET;
    const uint8_t p[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
    const uint8_t b[4] = {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                          static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    __builtin_memcpy(&a.port_be, p, 2);
    __builtin_memcpy(&a.addr_be, b, 4);
    return a;
}
inline uint32_t vnet_sockaddr_address(const VNetSockAddr* a) {
    uint8_t b[4];
    __builtin_memcpy(b, &a->addr_be, 4);
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}
inline uint16_t vnet_sockaddr_port(const VNetSockAddr* a) {
    uint8_t p[2];
    __builtin_memcpy(p, &a->port_be, 2);
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// ---- vnet_platform.cpp ------------------------------------------------------------------
// The system's table.
const VNetOsTable* vnet_os_system_table(void);
// Installs `table` (copied; null restores the system's) and returns the one it replaced.
VNetOsTable vnet_os_set_table(const VNetOsTable* table);
const VNetOsTable* vnet_os_table(void);

// 0 when this call started the socket layer, 1 when it was already started, else an error code.
int vnet_os_startup(void);
int vnet_os_socket_valid(uint64_t handle);
uint64_t vnet_os_socket_create_dgram(void);
// Closes a valid socket and sets the variable to invalid; null or invalid is ignored.
void vnet_os_socket_destroy(uint64_t* handle);
int vnet_os_setsockopt_reuseaddr(uint64_t handle, int on);
int vnet_os_setsockopt_broadcast(uint64_t handle, int on);
int vnet_os_setsockopt_recvbuf(uint64_t handle, int bytes);
int vnet_os_bind(uint64_t handle, const VNetSockAddr* addr);
int vnet_os_connect(uint64_t handle, const VNetSockAddr* addr);
int vnet_os_local_address(uint64_t handle, VNetSockAddr* out);
// 0 or the platform's error.
int vnet_os_set_nonblocking(uint64_t handle);
// Bytes or -1; on -1 `would_block` is 1 when nothing was waiting (cleared to 0 first).
int vnet_os_recvfrom(uint64_t handle, void* buffer, int capacity, VNetSockAddr* from, int* would_block);
// Up to `count` waiting datagrams, in arrival order: the number taken, 0 when none waits, or -1
// (after at least one datagram, a failure is left to the next call). A table without a batch
// call, or a copy of the system's whose recvfrom was replaced, is read through its recvfrom, one
// datagram at a time.
int vnet_os_recv_batch(uint64_t handle, PlatformNetDatagram* out, int count);
int vnet_os_sendto(uint64_t handle, const void* bytes, int length, const VNetSockAddr* to);
// 1 readable (or hang-up/error) within the timeout (negative counts as 0), 0 not, -1 for the
// invalid handle or a failed poll.
int vnet_os_poll_recv(uint64_t handle, int timeout_ms);
int vnet_os_last_error(void);
// The system's text for a code of vnet_os_last_error (a test backend gives the system's codes).
const char* vnet_os_error_text(int code);
uint64_t vnet_os_wall_ms(void);
uint64_t vnet_os_monotonic_ms(void);
// Monotonic nanoseconds of the installed table (rbe_mono_ms derives from it).
uint64_t vnet_os_monotonic_ns(void);
// Returns at once for 0.
void vnet_os_sleep_micros(uint64_t micros);
// 0 at once for length 0; -1 for a null buffer or a failed generator.
int vnet_os_random_bytes(void* buffer, size_t length);
