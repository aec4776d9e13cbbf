/*
 * Routes sockets, clocks, sleep, random bytes and name lookup through a replaceable table of
 * functions. The vnet_os functions check or normalise arguments where needed and call the current
 * table with its user pointer; the built-in entries forward to the platform layer. The current
 * table is one plain global shared by the whole process, so it must be swapped while no other
 * thread is calling in. A replacement has to fill every entry except recv_batch, the one that is
 * tested for null.
 */
#include "netplay/vnet/vnet_platform.h"

#include <atomic>
#include <cerrno>

#include "netplay/vnet/vnet_address.h"
#include "platform/platform_random.h"
#include "platform/platform_time.h"

namespace {

std::atomic<int> s_started{0};

// Handles are unsigned with a reserved invalid value, descriptors are signed with -1 for none;
// sys_socket_create does the reverse conversion.
int64_t as_fd(uint64_t handle) {
    return handle == VNET_OS_INVALID_SOCKET ? -1 : static_cast<int64_t>(handle);
}

int sys_startup(void*) {
    // POSIX sockets need no start; the flag keeps the 0-then-1 answer callers rely on.
    return s_started.exchange(1) ? 1 : 0;
}
uint64_t sys_socket_create(void*) {
    const int64_t fd = platform_net_udp_socket();
    return fd < 0 ? VNET_OS_INVALID_SOCKET : static_cast<uint64_t>(fd);
}
void sys_socket_close(void*, uint64_t h) {
    platform_net_close(as_fd(h));
}
int sys_set_option(void*, uint64_t h, VNetOsOption option, int value) {
    // The option is converted by number, so both enumerations must give the same option the same
    // value.
    return platform_net_set_option(as_fd(h), static_cast<PlatformNetOption>(option), value);
}
int sys_bind(void*, uint64_t h, const VNetSockAddr* a) {
    return platform_net_bind(as_fd(h), a);
}
int sys_connect(void*, uint64_t h, const VNetSockAddr* a) {
    return platform_net_connect(as_fd(h), a);
}
int sys_local_address(void*, uint64_t h, VNetSockAddr* out) {
    return platform_net_local_address(as_fd(h), out);
}
int sys_set_nonblocking(void*, uint64_t h) {
    return platform_net_set_nonblocking(as_fd(h));
}
int sys_recvfrom(void*, uint64_t h, void* buf, int cap, VNetSockAddr* from, int* would_block) {
    // A negative capacity becomes 0; cast straight to size_t it would turn into an enormous buffer
    // size.
    return platform_net_recvfrom(as_fd(h), buf, cap < 0 ? 0 : static_cast<size_t>(cap), from, would_block);
}
int sys_recv_batch(void*, uint64_t h, PlatformNetDatagram* out, int count) {
    return platform_net_recv_batch(as_fd(h), out, count);
}
int sys_sendto(void*, uint64_t h, const void* bytes, int len, const VNetSockAddr* to) {
    return platform_net_sendto(as_fd(h), bytes, len < 0 ? 0 : static_cast<size_t>(len), to);
}
int sys_poll_recv(void*, uint64_t h, int timeout_ms) {
    return platform_net_poll_readable(as_fd(h), timeout_ms);
}
int sys_last_error(void*) {
    return platform_net_last_error();
}
uint64_t sys_monotonic_ns(void*) {
    return pellory_host_now_ns();
}
uint64_t sys_wall_ms(void*) {
    return platform_wall_ms();
}
void sys_sleep_micros(void*, uint64_t us) {
    platform_sleep_micros(us);
}
int sys_random_bytes(void*, void* buf, size_t len) {
    return platform_random_bytes(buf, len);
}
int sys_lookup_ipv4(void*, const char* host, uint16_t port, VNetSockAddr* out) {
    if (platform_net_lookup_ipv4(host, port, out) == 0) return 0;
    // The lookup error is recorded before returning, since the result itself says no more than
    // that it failed.
    vnet_os_note_resolve_error(platform_net_lookup_error());
    return -1;
}
int sys_ipv4_interfaces(void*, VNetOsInterface* out, int capacity) {
    return platform_net_ipv4_interfaces(out, capacity);
}

// The entries are positional, starting with the user pointer, and must follow the field order of
// VNetOsTable. The built-in functions ignore that pointer, so null will do.
const VNetOsTable s_system = {
    nullptr,          sys_startup,      sys_socket_create, sys_socket_close,    sys_set_option,
    sys_bind,         sys_connect,      sys_local_address, sys_set_nonblocking, sys_recvfrom,
    sys_sendto,       sys_poll_recv,    sys_last_error,    sys_monotonic_ns,    sys_wall_ms,
    sys_sleep_micros, sys_random_bytes, sys_lookup_ipv4,   sys_ipv4_interfaces, sys_recv_batch,
};

// A copy, so replacing entries never touches the system table, which stays available for restoring
// and for comparing entries.
VNetOsTable s_table = s_system;

}  // namespace

const VNetOsTable* vnet_os_system_table(void) {
    return &s_system;
}

// The old table is returned by value, so a caller can keep it and pass it back later to undo the
// change. Null brings back the system table.
VNetOsTable vnet_os_set_table(const VNetOsTable* table) {
    const VNetOsTable previous = s_table;
    s_table = table ? *table : s_system;
    return previous;
}

const VNetOsTable* vnet_os_table(void) {
    // The address stays the same across swaps, so a pointer kept from here shows whichever table
    // is current.
    return &s_table;
}

int vnet_os_startup(void) {
    return s_table.startup(s_table.user);
}

int vnet_os_socket_valid(uint64_t handle) {
    return handle != VNET_OS_INVALID_SOCKET ? 1 : 0;
}

uint64_t vnet_os_socket_create_dgram(void) {
    const int started = vnet_os_startup();
    // Both 0 (first start) and 1 (already started) mean success; any other answer stops before a
    // socket is made.
    if (started != 0 && started != 1) return VNET_OS_INVALID_SOCKET;
    return s_table.socket_create_dgram(s_table.user);
}

void vnet_os_socket_destroy(uint64_t* handle) {
    if (!handle || *handle == VNET_OS_INVALID_SOCKET) return;
    s_table.socket_close(s_table.user, *handle);
    *handle = VNET_OS_INVALID_SOCKET;
}

int vnet_os_setsockopt_reuseaddr(uint64_t handle, int on) {
    return s_table.set_option(s_table.user, handle, VNET_OS_OPT_REUSEADDR, on ? 1 : 0);
}

int vnet_os_setsockopt_broadcast(uint64_t handle, int on) {
    return s_table.set_option(s_table.user, handle, VNET_OS_OPT_BROADCAST, on ? 1 : 0);
}

int vnet_os_setsockopt_recvbuf(uint64_t handle, int bytes) {
    return s_table.set_option(s_table.user, handle, VNET_OS_OPT_RECVBUF, bytes);
}

int vnet_os_bind(uint64_t handle, const VNetSockAddr* addr) {
    if (!addr || handle == VNET_OS_INVALID_SOCKET) return -1;
    return s_table.bind(s_table.user, handle, addr);
}

int vnet_os_connect(uint64_t handle, const VNetSockAddr* addr) {
    if (!addr || handle == VNET_OS_INVALID_SOCKET) return -1;
    return s_table.connect(s_table.user, handle, addr);
}

int vnet_os_local_address(uint64_t handle, VNetSockAddr* out) {
    if (!out || handle == VNET_OS_INVALID_SOCKET) return -1;
    return s_table.local_address(s_table.user, handle, out);
}

int vnet_os_set_nonblocking(uint64_t handle) {
    // The failure here is a positive error code, not the -1 of the neighbouring functions, so a
    // test for a negative result would miss it.
    if (handle == VNET_OS_INVALID_SOCKET) return EBADF;
    return s_table.set_nonblocking(s_table.user, handle);
}

int vnet_os_recvfrom(uint64_t handle, void* buffer, int capacity, VNetSockAddr* from, int* would_block) {
    // Cleared before the argument check, so a refused call is not mistaken for an empty socket.
    if (would_block) *would_block = 0;
    if (handle == VNET_OS_INVALID_SOCKET || !buffer || capacity < 0) return -1;
    return s_table.recvfrom(s_table.user, handle, buffer, capacity, from, would_block);
}

int vnet_os_recv_batch(uint64_t handle, PlatformNetDatagram* out, int count) {
    if (handle == VNET_OS_INVALID_SOCKET || !out || count < 1) return -1;
    // The system's batch would bypass a recvfrom a caller put in place of the system's.
    const bool bypasses = s_table.recv_batch == s_system.recv_batch && s_table.recvfrom != s_system.recvfrom;
    // The fallback below receives one datagram at a time, and is used when the table has no batch
    // entry or when its recvfrom alone was replaced.
    if (s_table.recv_batch && !bypasses) return s_table.recv_batch(s_table.user, handle, out, count);
    int n = 0;
    for (; n < count; n++) {
        int would_block = 0;
        // recvfrom takes an int, so a larger capacity is capped rather than converted to a
        // negative number.
        const int capacity = out[n].capacity > INT32_MAX ? INT32_MAX : static_cast<int>(out[n].capacity);
        const int got =
            s_table.recvfrom(s_table.user, handle, out[n].buffer, capacity, &out[n].from, &would_block);
        // Datagrams already received are reported ahead of an error: a failure after three returns
        // 3. On the first receive, an empty socket returns 0 and a real error -1. Entries from the
        // returned count onward have no length set.
        if (got < 0) return n > 0 || would_block ? n : -1;
        out[n].length = static_cast<size_t>(got);
    }
    return n;
}

int vnet_os_sendto(uint64_t handle, const void* bytes, int length, const VNetSockAddr* to) {
    // A length of 0 is accepted, as an empty datagram is legal in UDP, but a destination is
    // required even on a connected socket.
    if (handle == VNET_OS_INVALID_SOCKET || !bytes || length < 0 || !to) return -1;
    return s_table.sendto(s_table.user, handle, bytes, length, to);
}

int vnet_os_poll_recv(uint64_t handle, int timeout_ms) {
    if (handle == VNET_OS_INVALID_SOCKET) return -1;
    // A negative timeout is turned into 0, an immediate check, because poll-style calls commonly
    // read it as waiting without end.
    return s_table.poll_recv(s_table.user, handle, timeout_ms < 0 ? 0 : timeout_ms);
}

int vnet_os_last_error(void) {
    return s_table.last_error(s_table.user);
}

const char* vnet_os_error_text(int code) {
    // Goes straight to the platform layer, so a replaced table has no say in the text.
    return platform_net_error_text(code);
}

uint64_t vnet_os_wall_ms(void) {
    return s_table.wall_ms(s_table.user);
}

uint64_t vnet_os_monotonic_ns(void) {
    return s_table.monotonic_ns(s_table.user);
}

uint64_t vnet_os_monotonic_ms(void) {
    // Division rounds down: 1999999 ns is 1 ms. It uses the same table entry as the nanosecond
    // clock, so replacing that one entry moves both.
    return s_table.monotonic_ns(s_table.user) / 1000000ull;
}

void vnet_os_sleep_micros(uint64_t micros) {
    if (micros == 0) return;
    s_table.sleep_micros(s_table.user, micros);
}

int vnet_os_random_bytes(void* buffer, size_t length) {
    // Tested before the buffer, so a null buffer with length 0 succeeds.
    if (length == 0) return 0;
    if (!buffer) return -1;
    // Any nonzero answer from the table becomes -1, so callers see just two results.
    return s_table.random_bytes(s_table.user, buffer, length) == 0 ? 0 : -1;
}
