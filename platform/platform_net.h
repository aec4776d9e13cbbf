// IPv4 UDP and TCP sockets, name look-up, the machine's interface addresses and a private network
// namespace for tests. Handles are the system's descriptors widened to int64 (-1: none); every
// call that fails leaves its error code for platform_net_last_error() on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>

// The system's 16-byte IPv4 socket address, field for field: family, port in network order,
// address in network order, eight zero bytes.
struct PlatformSockAddrIn {
    uint16_t family;
    uint16_t port_be;
    uint32_t addr_be;
    uint8_t zero[8];
};
static_assert(sizeof(PlatformSockAddrIn) == 16, "the IPv4 socket address is 16 bytes");

extern const uint16_t PLATFORM_NET_AF_INET;

enum PlatformNetOption : int {
    PLATFORM_NET_OPT_REUSEADDR = 1,
    PLATFORM_NET_OPT_BROADCAST = 2,
    PLATFORM_NET_OPT_RECVBUF = 3,
    PLATFORM_NET_OPT_SENDBUF = 4,
};

// One up interface's IPv4 address, as getifaddrs lists it.
struct PlatformNetIfAddr {
    uint32_t addr;   // host order
    char name[128];  // the interface name, terminated (cut to fit)
};

// ---- platform_net.cpp -------------------------------------------------------------------
int64_t platform_net_udp_socket(void);
void platform_net_close(int64_t fd);
// 0 or -1.
int platform_net_set_option(int64_t fd, PlatformNetOption option, int value);
int platform_net_bind(int64_t fd, const PlatformSockAddrIn* addr);
int platform_net_connect(int64_t fd, const PlatformSockAddrIn* addr);
int platform_net_local_address(int64_t fd, PlatformSockAddrIn* out);
// 0, or the system's error code.
int platform_net_set_nonblocking(int64_t fd);
// Bytes received or -1; `would_block` (when given) is 1 when -1 only means nothing waits.
// A datagram longer than `capacity` is cut, as the system does.
int platform_net_recvfrom(int64_t fd, void* buffer, size_t capacity, PlatformSockAddrIn* from,
                          int* would_block);
// One datagram of a batch receive: the caller's buffer and capacity, then the length received
// (cut at the capacity, as recvfrom cuts) and the sender.
struct PlatformNetDatagram {
    void* buffer;
    size_t capacity;
    size_t length;
    PlatformSockAddrIn from;
};
// Up to `count` waiting datagrams in one system call, in arrival order: the number taken, 0 when
// none waits, or -1.
int platform_net_recv_batch(int64_t fd, PlatformNetDatagram* out, int count);
int platform_net_sendto(int64_t fd, const void* bytes, size_t length, const PlatformSockAddrIn* to);
// 1 readable (or hang-up, or error) within the timeout, 0 not, -1 failure.
int platform_net_poll_readable(int64_t fd, int timeout_ms);
// The error code of this thread's last failed call above.
int platform_net_last_error(void);
// The system's text for such a code ("Address already in use").
const char* platform_net_error_text(int code);
// A dotted IPv4 literal in host order; 0 or -1.
int platform_net_parse_ipv4(const char* text, uint32_t* out);
// Blocks for the system's name look-up (IPv4, datagram, UDP); the first IPv4 result. 0 or -1.
int platform_net_lookup_ipv4(const char* host, uint16_t port, PlatformSockAddrIn* out);
// Why this thread's last failed platform_net_lookup_ipv4 failed, in the system's words ("Name or
// service not known", "Temporary failure in name resolution"); "" before any failed.
const char* platform_net_lookup_error(void);
// Blocks for the system's name look-up of a TCP server (IPv4 only): up to `capacity` addresses
// in the order the system gives them; their count, or -1 when the name does not resolve.
int platform_net_lookup_ipv4_stream(const char* host, uint16_t port, PlatformSockAddrIn* out, int capacity);

// TCP. Sockets from these calls are non-blocking.
// Connects to `addr`, waiting at most `timeout_ms`: the connected socket, or -1 (the error code
// is ETIMEDOUT's when the time ran out).
int64_t platform_net_tcp_connect(const PlatformSockAddrIn* addr, int timeout_ms);
// A socket listening on `addr` (port 0: any free port), address reuse on. -1 on failure.
int64_t platform_net_tcp_listen(const PlatformSockAddrIn* addr, int backlog);
// A waiting connection, or -1 (`would_block` set when none waits).
int64_t platform_net_tcp_accept(int64_t fd, int* would_block);
// Bytes written (possibly fewer than `length`) or -1; `would_block` as for recvfrom. A peer that
// has gone away gives -1, never SIGPIPE.
int platform_net_send(int64_t fd, const void* bytes, size_t length, int* would_block);
// Bytes read, 0 once the peer closed its side, or -1 (`would_block` as above).
int platform_net_recv(int64_t fd, void* buffer, size_t capacity, int* would_block);
// 1 writable (or in error) within the timeout, 0 not, -1 failure.
int platform_net_poll_writable(int64_t fd, int timeout_ms);

// Every IPv4 address of an interface that is up; returns how many there are (more than
// `capacity` when they do not all fit; the first `capacity` are written), -1 on failure.
int platform_net_ipv4_interfaces(PlatformNetIfAddr* out, int capacity);
// Moves the calling process into a network namespace of its own with only a loopback
// interface, brought up. Must run before the process starts threads. 0, or the system's error.
int platform_net_enter_private_namespace(void);
