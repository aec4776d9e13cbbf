// A minimal STUN client (Binding requests over IPv4 UDP): this machine's public IPv4 address,
// or the public endpoint a NAT maps a given local socket address to. The discovery calls block
// for at most their timeout (one second at most) plus name resolution.
#pragma once

#include <cstddef>
#include <cstdint>

// The built-in public STUN server, used when a caller names none: the build setting
// PELLORY_PUBLIC_STUN_HOST, empty unless the build names one. With it empty, discovery that
// names no server of its own finds no answer and ICE gathers host candidates only. Tests always
// pass their own server.
const char* vnet_stun_default_host();
static constexpr uint16_t VNET_STUN_DEFAULT_PORT = 19302;

static constexpr int VNET_STUN_REQUEST_BYTES = 20;
static constexpr int VNET_STUN_TXN_BYTES = 12;
static constexpr int32_t VNET_STUN_TIMEOUT_DEFAULT_MS = 750;
static constexpr int32_t VNET_STUN_TIMEOUT_MAX_MS = 1000;

struct VNetExternalIpv4Config {
    const char* stun_host;  // null or empty: the built-in server (none when the build names none)
    uint16_t stun_port;     // 0: 19302
    int32_t timeout_ms;     // 0 or less: 750; above 1000: 1000
};

// Discovery results.
enum VNetStunResult : int {
    VNET_STUN_OK = 0,
    VNET_STUN_BAD_ARGUMENT = -1,   // bad arguments, bind text that does not parse, result too long
    VNET_STUN_UNRESOLVED = -2,     // the STUN host or the bind host does not resolve
    VNET_STUN_SOCKET_FAILED = -3,  // socket, send or receive failure
    VNET_STUN_NO_ANSWER = -4,      // nothing acceptable within the timeout
    VNET_STUN_MALFORMED = -5,      // the same, after at least one malformed response
    VNET_STUN_NO_RANDOM = -6,      // no random transaction identifier
    VNET_STUN_BIND_FAILED = -7,    // the local bind failed
};

// ---- vnet_stun.cpp ----------------------------------------------------------------------
void vnet_external_ipv4_config_init(VNetExternalIpv4Config* config);
// 0 and the dotted address in `out`, or a VNetStunResult. `out` is emptied first.
int vnet_external_ipv4_discover(const VNetExternalIpv4Config* config, char* out, int capacity);
// As above from a socket bound to `bind_hostport` ("host:port", empty host = 0.0.0.0); the
// result is "a.b.c.d:port".
int vnet_external_udp_endpoint_discover(const VNetExternalIpv4Config* config, const char* bind_hostport,
                                        char* out, int capacity);
// The 20-byte Binding request carrying the given transaction identifier.
void vnet_stun_build_binding_request(const uint8_t txn[VNET_STUN_TXN_BYTES],
                                     uint8_t out[VNET_STUN_REQUEST_BYTES]);
// 0 accepted (address in host order, port when asked), 1 a response to another transaction,
// -1 malformed or not a Binding success response.
int vnet_stun_parse_binding_response_ex(const uint8_t* data, size_t length,
                                        const uint8_t txn[VNET_STUN_TXN_BYTES], uint32_t* address_out,
                                        uint16_t* port_out);
int vnet_stun_parse_binding_response(const uint8_t* data, size_t length,
                                     const uint8_t txn[VNET_STUN_TXN_BYTES], uint32_t* address_out);
