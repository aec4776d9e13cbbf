/*
 * Wraps the system's IPv4 UDP and TCP sockets, name look-ups and interface list behind plain
 * integers and a 16-byte address type. That type has the layout of sockaddr_in, so addresses cross
 * the boundary by memcpy. Most calls return -1 on failure and leave the system's error code in a
 * per-thread variable, to be read before the next failing call on that thread replaces it. Name
 * look-ups keep a separate per-thread text. Sockets made by the TCP calls are non-blocking from
 * the start, while a UDP socket blocks until the caller changes it.
 */
#include "platform/platform_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>

// The copies in both directions depend on these three checks; a platform with another layout stops
// the build instead of scrambling ports and addresses.
static_assert(sizeof(sockaddr_in) == sizeof(PlatformSockAddrIn), "sockaddr_in is 16 bytes here");
static_assert(offsetof(sockaddr_in, sin_port) == offsetof(PlatformSockAddrIn, port_be), "port offset");
static_assert(offsetof(sockaddr_in, sin_addr) == offsetof(PlatformSockAddrIn, addr_be), "address offset");

const uint16_t PLATFORM_NET_AF_INET = AF_INET;

namespace {

// Written on failure and not cleared on success, so it means something only right after a call has
// reported an error.
thread_local int s_last_error = 0;
// The system's words for this thread's last failed name look-up.
thread_local const char* s_lookup_error = "";

// The words of a failed getaddrinfo: its own text, or the system error's for EAI_SYSTEM.
void note_lookup_error(int code) {
    // With EAI_SYSTEM the real reason is in errno, so this has to run before another call can
    // change it. Only the pointer is stored, which works because both sources return static text.
    s_lookup_error = code == EAI_SYSTEM ? platform_net_error_text(errno) : gai_strerror(code);
}

// Saves errno and gives the -1 that callers return. It must come before any cleanup such as close,
// which may overwrite errno.
int fail(void) {
    s_last_error = errno;
    return -1;
}

// Copies instead of casting the pointer, which avoids reading one struct type through another. `a`
// must point at a complete address.
sockaddr_in to_system(const PlatformSockAddrIn* a) {
    sockaddr_in s;
    std::memcpy(&s, a, sizeof s);
    return s;
}

}  // namespace

// SOCK_CLOEXEC keeps the descriptor from leaking into programs the process starts.
int64_t platform_net_udp_socket(void) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return fail();
    return fd;
}

// Negative values are ignored, so the -1 of a failed open can be passed here without a check.
void platform_net_close(int64_t fd) {
    if (fd >= 0) close(static_cast<int>(fd));
}

int platform_net_set_option(int64_t fd, PlatformNetOption option, int value) {
    int name = 0;
    switch (option) {
        case PLATFORM_NET_OPT_REUSEADDR: name = SO_REUSEADDR; break;
        case PLATFORM_NET_OPT_BROADCAST: name = SO_BROADCAST; break;
        case PLATFORM_NET_OPT_RECVBUF: name = SO_RCVBUF; break;
        case PLATFORM_NET_OPT_SENDBUF: name = SO_SNDBUF; break;
        // An unknown option is refused without a system call, with the same kind of error code the
        // system would leave.
        default: s_last_error = EINVAL; return -1;
    }
    if (setsockopt(static_cast<int>(fd), SOL_SOCKET, name, &value, sizeof value) != 0) return fail();
    return 0;
}

int platform_net_bind(int64_t fd, const PlatformSockAddrIn* addr) {
    const sockaddr_in s = to_system(addr);
    if (bind(static_cast<int>(fd), reinterpret_cast<const sockaddr*>(&s), sizeof s) != 0) return fail();
    return 0;
}

// On a UDP socket this sends nothing; it fixes the peer for later send and recv calls.
// platform_net_tcp_connect is the one that waits for a TCP connection with a time limit.
int platform_net_connect(int64_t fd, const PlatformSockAddrIn* addr) {
    const sockaddr_in s = to_system(addr);
    if (connect(static_cast<int>(fd), reinterpret_cast<const sockaddr*>(&s), sizeof s) != 0) return fail();
    return 0;
}

// After a bind to port 0 this tells which port the system picked. `out` is written only on
// success.
int platform_net_local_address(int64_t fd, PlatformSockAddrIn* out) {
    sockaddr_in s{};
    socklen_t len = sizeof s;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&s), &len) != 0) return fail();
    if (s.sin_family != AF_INET) {
        s_last_error = EAFNOSUPPORT;
        return -1;
    }
    std::memcpy(out, &s, sizeof s);
    return 0;
}

// Returns the error code itself on failure, not -1 as its neighbours do, so callers compare with
// 0. The current flags are read first because F_SETFL replaces the whole set.
int platform_net_set_nonblocking(int64_t fd) {
    const int flags = fcntl(static_cast<int>(fd), F_GETFL, 0);
    if (flags < 0 || fcntl(static_cast<int>(fd), F_SETFL, flags | O_NONBLOCK) != 0) {
        fail();
        return s_last_error ? s_last_error : -1;
    }
    return 0;
}

// Returns the datagram's size, and 0 is a valid empty datagram. One longer than `capacity` is cut
// and its rest lost. An empty queue on a non-blocking socket also returns -1, with `would_block`
// telling it from a real error.
int platform_net_recvfrom(int64_t fd, void* buffer, size_t capacity, PlatformSockAddrIn* from,
                          int* would_block) {
    if (would_block) *would_block = 0;
    sockaddr_in s{};
    socklen_t len = sizeof s;
    ssize_t n;
    do {
        n = recvfrom(static_cast<int>(fd), buffer, capacity, 0, reinterpret_cast<sockaddr*>(&s), &len);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (would_block && (errno == EAGAIN || errno == EWOULDBLOCK)) *would_block = 1;
        return fail();
    }
    if (from) {
        if (len >= sizeof s && s.sin_family == AF_INET) {
            std::memcpy(from, &s, sizeof s);
        } else {
            // A source that is not a full IPv4 address is zeroed, so the caller does not read an
            // address left from an earlier call.
            std::memset(from, 0, sizeof *from);
        }
    }
    return static_cast<int>(n);
}

// Takes up to 16 waiting datagrams in one system call, so a count of 40 yields at most 16 and the
// caller asks again for more. Unlike platform_net_recvfrom, an empty queue is 0 and not an error.
int platform_net_recv_batch(int64_t fd, PlatformNetDatagram* out, int count) {
    constexpr int MOST = 16;
    if (!out || count < 1) return 0;
    if (count > MOST) count = MOST;
    mmsghdr headers[MOST];
    iovec vectors[MOST];
    sockaddr_in sources[MOST];
    std::memset(headers, 0, sizeof headers);
    for (int i = 0; i < count; i++) {
        vectors[i].iov_base = out[i].buffer;
        vectors[i].iov_len = out[i].capacity;
        // Each header points at its own entry in the vector and source arrays, so the index ties
        // buffer, length and sender together.
        headers[i].msg_hdr.msg_iov = &vectors[i];
        headers[i].msg_hdr.msg_iovlen = 1;
        headers[i].msg_hdr.msg_name = &sources[i];
        headers[i].msg_hdr.msg_namelen = sizeof sources[i];
    }
    int n;
    do {
        // MSG_DONTWAIT makes this return at once even on a blocking socket.
        n = recvmmsg(static_cast<int>(fd), headers, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : fail();
    // Only the first n entries were filled; the lengths and senders of the others stay as they
    // were.
    for (int i = 0; i < n; i++) {
        out[i].length = headers[i].msg_len;
        if (headers[i].msg_hdr.msg_namelen >= sizeof sources[i] && sources[i].sin_family == AF_INET)
            std::memcpy(&out[i].from, &sources[i], sizeof sources[i]);
        else
            std::memset(&out[i].from, 0, sizeof out[i].from);
    }
    return n;
}

// A full send buffer on a non-blocking socket is reported as -1 with EAGAIN as the last error, as
// there is no separate flag for it here.
int platform_net_sendto(int64_t fd, const void* bytes, size_t length, const PlatformSockAddrIn* to) {
    const sockaddr_in s = to_system(to);
    ssize_t n;
    do {
        n = sendto(static_cast<int>(fd), bytes, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&s),
                   sizeof s);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail();
    return static_cast<int>(n);
}

int platform_net_poll_readable(int64_t fd, int timeout_ms) {
    pollfd p{};
    p.fd = static_cast<int>(fd);
    p.events = POLLIN;
    // poll takes a negative timeout as "wait forever"; here it becomes 0, so a miscounted deadline
    // only checks once.
    const int r = poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    if (r < 0) return fail();
    if (r == 0) return 0;
    // A hang-up or an error counts as readable, so the caller goes on to receive and learns the
    // reason there.
    return (p.revents & (POLLIN | POLLHUP | POLLERR)) ? 1 : 0;
}

int platform_net_last_error(void) {
    return s_last_error;
}

const char* platform_net_error_text(int code) {
    // Gives static, untranslated text, and null for a code it does not know.
    const char* text = strerrordesc_np(code);
    return text ? text : "Unknown error";
}

int platform_net_parse_ipv4(const char* text, uint32_t* out) {
    in_addr a{};
    if (!text || inet_pton(AF_INET, text, &a) != 1) return -1;
    if (out) *out = ntohl(a.s_addr);
    return 0;
}

// Blocks while the resolver works and takes the first IPv4 address it gives. A failure is
// explained by platform_net_lookup_error and leaves platform_net_last_error alone.
int platform_net_lookup_ipv4(const char* host, uint16_t port, PlatformSockAddrIn* out) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    // Room for the longest port, "65535", and its terminator.
    char service[8];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    addrinfo* list = nullptr;
    const int code = getaddrinfo(host, service, &hints, &list);
    if (code != 0 || !list) {
        // A success with an empty list has no error code of its own, so it is reported as an
        // unknown name.
        note_lookup_error(code != 0 ? code : EAI_NONAME);
        return -1;
    }
    int result = -1;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            std::memcpy(out, ai->ai_addr, sizeof(sockaddr_in));
            result = 0;
            break;
        }
    }
    freeaddrinfo(list);
    if (result != 0) note_lookup_error(EAI_NONAME);
    return result;
}

const char* platform_net_lookup_error(void) {
    return s_lookup_error;
}

// Collects up to `capacity` addresses in the resolver's order, so a caller can try them in turn,
// and returns how many, or -1 for none. The text behind platform_net_lookup_error is not updated
// here.
int platform_net_lookup_ipv4_stream(const char* host, uint16_t port, PlatformSockAddrIn* out, int capacity) {
    if (!host || !out || capacity <= 0) return -1;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    char service[8];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    addrinfo* list = nullptr;
    if (getaddrinfo(host, service, &hints, &list) != 0 || !list) return -1;
    int count = 0;
    for (addrinfo* ai = list; ai && count < capacity; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || !ai->ai_addr || ai->ai_addrlen < sizeof(sockaddr_in)) continue;
        std::memcpy(&out[count++], ai->ai_addr, sizeof(sockaddr_in));
    }
    freeaddrinfo(list);
    return count > 0 ? count : -1;
}

namespace {

// Returns 1 when ready, 0 on timeout and -1 on error. A signal restarts the wait with the full
// timeout. A hang-up or error also counts as ready, so 1 does not yet mean success.
int wait_for(int fd, short events, int timeout_ms) {
    pollfd p{};
    p.fd = fd;
    p.events = events;
    int r;
    do {
        r = poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return fail();
    if (r == 0) return 0;
    return (p.revents & (events | POLLHUP | POLLERR)) ? 1 : 0;
}

}  // namespace

// Connects with a time limit by starting a non-blocking connect and waiting until the socket is
// writable. The returned socket stays non-blocking.
int64_t platform_net_tcp_connect(const PlatformSockAddrIn* addr, int timeout_ms) {
    if (!addr) {
        s_last_error = EINVAL;
        return -1;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return fail();
    const sockaddr_in s = to_system(addr);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&s), sizeof s) != 0) {
        // Both codes mean the attempt goes on in the background; after EINTR a second connect
        // would only fail with EALREADY, so it is waited for as well.
        if (errno != EINPROGRESS && errno != EINTR) {
            fail();
            close(fd);
            return -1;
        }
        const int ready = wait_for(fd, POLLOUT, timeout_ms);
        int err = 0;
        socklen_t len = sizeof err;
        if (ready == 0) {
            err = ETIMEDOUT;
        } else if (ready < 0) {
            err = s_last_error;
        } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
            err = errno;
        }
        if (err != 0) {
            s_last_error = err;
            close(fd);
            return -1;
        }
    }
    // Lobby messages are small and answered interactively; Nagle's delay only adds latency.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int64_t platform_net_tcp_listen(const PlatformSockAddrIn* addr, int backlog) {
    if (!addr) {
        s_last_error = EINVAL;
        return -1;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return fail();
    const int one = 1;
    // Set before the bind, where it takes effect: a restarted server can then take its port again
    // while old connections linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in s = to_system(addr);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&s), sizeof s) != 0 || listen(fd, backlog) != 0) {
        fail();
        close(fd);
        return -1;
    }
    return fd;
}

// An accepted socket does not inherit the listener's non-blocking mode on Linux, so both flags are
// asked for again. With no connection waiting it returns -1 and sets `would_block`.
int64_t platform_net_tcp_accept(int64_t fd, int* would_block) {
    if (would_block) *would_block = 0;
    int c;
    do {
        c = accept4(static_cast<int>(fd), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (c < 0 && errno == EINTR);
    if (c < 0) {
        if (would_block && (errno == EAGAIN || errno == EWOULDBLOCK)) *would_block = 1;
        return fail();
    }
    return c;
}

// May take fewer bytes than given, so the caller sends the rest later. The length is capped at
// INT_MAX so that the count fits the return type, and MSG_NOSIGNAL turns a closed peer into an
// error instead of a SIGPIPE.
int platform_net_send(int64_t fd, const void* bytes, size_t length, int* would_block) {
    if (would_block) *would_block = 0;
    ssize_t n;
    do {
        n = send(static_cast<int>(fd), bytes, std::min<size_t>(length, INT_MAX), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (would_block && (errno == EAGAIN || errno == EWOULDBLOCK)) *would_block = 1;
        return fail();
    }
    return static_cast<int>(n);
}

// On a TCP socket, 0 for a nonzero capacity means the peer has finished sending; nothing to read
// yet is -1 with `would_block` set.
int platform_net_recv(int64_t fd, void* buffer, size_t capacity, int* would_block) {
    if (would_block) *would_block = 0;
    ssize_t n;
    do {
        n = recv(static_cast<int>(fd), buffer, std::min<size_t>(capacity, INT_MAX), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (would_block && (errno == EAGAIN || errno == EWOULDBLOCK)) *would_block = 1;
        return fail();
    }
    return static_cast<int>(n);
}

int platform_net_poll_writable(int64_t fd, int timeout_ms) {
    return wait_for(static_cast<int>(fd), POLLOUT, timeout_ms);
}

// Returns how many addresses exist, not how many were stored: with five found and room for three,
// three are filled and 5 is returned. A null `out` just counts. An interface with two IPv4
// addresses is counted twice.
int platform_net_ipv4_interfaces(PlatformNetIfAddr* out, int capacity) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return fail();
    int count = 0;
    for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET || !(ifa->ifa_flags & IFF_UP)) continue;
        if (out && count < capacity) {
            sockaddr_in s;
            std::memcpy(&s, ifa->ifa_addr, sizeof s);
            out[count].addr = ntohl(s.sin_addr.s_addr);
            std::snprintf(out[count].name, sizeof out[count].name, "%s", ifa->ifa_name ? ifa->ifa_name : "");
        }
        count++;
    }
    freeifaddrs(list);
    return count;
}

// Moves the calling thread into a new, empty network namespace and returns 0 or the error code.
// Sockets opened earlier stay in the old one. A failure after the first step leaves the thread in
// the new namespace.
int platform_net_enter_private_namespace(void) {
    if (unshare(CLONE_NEWNET) != 0) return errno;
    // Opened after the move, so that the requests below act on the new namespace's loopback, which
    // starts out down.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    ifreq req{};
    std::snprintf(req.ifr_name, sizeof req.ifr_name, "lo");
    int err = 0;
    if (ioctl(fd, SIOCGIFFLAGS, &req) != 0) {
        err = errno;
    } else {
        // The flags were read first because setting them replaces them all; only IFF_UP is added.
        req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
        if (ioctl(fd, SIOCSIFFLAGS, &req) != 0) err = errno;
    }
    close(fd);
    return err;
}
