// The hosting side's reachability: the match port (UDP 7777 upward) and the public endpoint to
// advertise for it, found without ever blocking by asking a UPnP Internet Gateway Device (SSDP,
// device description, SOAP), then NAT-PMP on the default gateway, then a STUN server from the
// match socket itself. While open, the match socket answers the guests' reachability probes.
// Router mappings are renewed at half their lease and removed when the host leaves.
#pragma once

#include <cstddef>
#include <cstdint>

static constexpr uint16_t VNET_HOST_PORT_FIRST = 7777;
static constexpr uint16_t VNET_HOST_PORT_LAST = 7808;
static constexpr uint16_t VNET_NATPMP_PORT = 5351;
static constexpr uint32_t VNET_HOST_PORT_LEASE_S = 7200;

// Settings: "1..." keeps the search away from routers; a non-empty endpoint is advertised as is.
#define VNET_HOST_RELAY_NO_ROUTER_ENV "VNET_HOST_RELAY_NO_ROUTER"
#define VNET_HOST_RELAY_ENDPOINT_ENV "VNET_HOST_RELAY_ENDPOINT"

// A guest's probe and the host's answer (the bytes after the prefix are echoed).
#define VNET_HOST_PROBE_PREFIX "VELMO_HOSTPROBE1 "
#define VNET_HOST_PROBE_ACK_PREFIX "VELMO_HOSTPROBE1_ACK "
// Probe answers per second to one source address; the rest are not answered.
static constexpr uint32_t VNET_HOST_PROBE_RATE = 20;

enum VNetHostPortStage : int {
    VNET_HP_STAGE_UPNP_DISCOVERY = 0,
    VNET_HP_STAGE_UPNP_DESCRIPTION = 1,
    VNET_HP_STAGE_UPNP_ADD_MAPPING = 2,
    VNET_HP_STAGE_UPNP_EXTERNAL_IP = 3,
    VNET_HP_STAGE_NATPMP_ADDRESS = 4,
    VNET_HP_STAGE_NATPMP_MAPPING = 5,
    VNET_HP_STAGE_STUN = 6,
    VNET_HP_STAGE_DONE = 7,
};

struct VNetHostPortStatus {
    int32_t done;         // 1 once the search ended
    char endpoint[64];    // "a.b.c.d:port", empty when none was found
    char method[12];      // "upnp", "nat-pmp", "stun", "env" or empty
    char stage_name[32];  // "upnp", "nat-pmp", "stun", "done"
    char message[200];    // for the player
    uint16_t port;        // the match port
    uint32_t probes_answered;
};

struct VNetHostPort;

// One SOAP argument.
struct VNetHrSoapArg {
    const char* name;
    const char* value;
};

// ---- vnet_host_relay.cpp ----------------------------------------------------------------
// Binds the match port (`start_port`, or the first free of 7777..7808 for 0) and starts the
// search. `stun_server` is "host:port" (null or empty: the built-in server). 0, -1 (no memory
// or no place to store), -2 (no port could be bound).
int vnet_host_port_open(VNetHostPort** out, uint16_t start_port, const char* stun_server, int router_allowed);
// One non-blocking step: answers probes, advances the search, renews mappings.
void vnet_host_port_pump(VNetHostPort* port);
// Copies the status block (zeros for a null record).
void vnet_host_port_status(const VNetHostPort* port, VNetHostPortStatus* out);
// Closes every socket and frees the record without touching the router; clears the pointer.
void vnet_host_port_release(VNetHostPort** port);
// Removes the router mappings made (waiting at most 600 ms), then releases as above.
void vnet_host_port_unmap_release(VNetHostPort** port);

// The search's steps on their own. Each is null-safe and returns 0 for failure; text outputs
// take a buffer and its capacity and are always terminated.
// The value of an SSDP response's LOCATION header (any case), trimmed; an empty one is none.
int vnet_hr_ssdp_location(const char* response, char* out, int capacity);
// The text of the first element `name`, with or without a namespace prefix.
int vnet_hr_xml_text(const char* xml, const char* name, char* out, int capacity);
// `url` resolved against `base`; 0 when the result does not fit.
int vnet_hr_absolute_url(const char* url, const char* base, char* out, int capacity);
// The preferred WAN connection service of a device description: its absolute control URL and
// its service type.
int vnet_hr_igd_control_url(const char* description, const char* base_url, char* control_out,
                            int control_capacity, char* service_out, int service_capacity);
// The SOAP 1.1 envelope for `action` of `service_type`; 0 when it does not fit.
int vnet_hr_soap_body(const char* service_type, const char* action, const VNetHrSoapArg* args, int count,
                      char* out, int capacity);
// A NAT-PMP UDP mapping request (12 bytes).
int vnet_hr_natpmp_mapping_request(uint8_t out[12], uint16_t internal_port, uint16_t external_port,
                                   uint32_t lifetime_s);
// 1 for an accepted UDP mapping response: the mapped external port; `result_out` gets the
// response's result code (-1 when it is no mapping response at all).
int vnet_hr_natpmp_parse_mapping(const uint8_t* data, int length, uint16_t* port_out, int* result_out);
// 1 for an accepted external address response, with the dotted address.
int vnet_hr_natpmp_parse_address(const uint8_t* data, int length, char* out, int capacity);
// The default gateway of this machine's IPv4 route table (/proc/net/route).
int vnet_hr_default_gateway(char* out, int capacity);
// The default gateway of a route table in the /proc/net/route form.
int vnet_hr_gateway_from_route(const char* table, char* out, int capacity);
// 1 for a response that begins with an HTTP status line and has its blank line: the status,
// and where the body starts and how long it is.
int vnet_hr_http_split(const char* response, int length, int* status_out, const char** body_out,
                       int* body_length_out);

// ---- the lobby's relay decision (vnet_host_relay_probe.cpp) ------------------------------------
// Pumped by the lobby client with its role. Hosting: keeps the match port open and advertises
// the endpoint found to the lobby service ("set_host_endpoint"), again whenever it changes or
// until the service takes it. As a guest: probes the host's advertised endpoint from a socket
// of its own (six requests 400 ms apart) and reports "direct" or "fail" ("path_report"),
// probing again 45 s after a success and 20 s after a failure.

// Sends a text message to the lobby service; 0 when sent.
typedef int (*VNetHostRelaySendFn)(const char* text, void* user);

struct VNetHostRelayConfig {
    int32_t enabled;           // 0 stops everything
    int32_t is_host;           // not 0: host, else guest
    uint16_t port;             // the match port; 0: the first free of 7777..7808
    const char* probe_target;  // a guest's: the host's advertised "host:port"; null or empty: none
    const char* stun_server;   // "host:port" for the port search
    VNetHostRelaySendFn send;
    void* user;
};

enum VNetHostRelayMode : uint32_t {
    VNET_HOST_RELAY_OFF = 0,
    VNET_HOST_RELAY_HOST = 1,
    VNET_HOST_RELAY_GUEST = 2,
};

struct VNetHostRelayStatus {
    uint32_t mode;
    VNetHostPortStatus port;
    char advertised[64];  // the endpoint the lobby service last took
    uint32_t probing;     // 1 while a probe runs
    char probe_target[64];
    char last_path[8];  // "direct", "fail", or empty while none was reported
    uint32_t reports;
};

struct VNetHostRelay;
struct VNetHostProbe;

// Six attempts unless asked otherwise; 400 ms apart.
static constexpr int VNET_HOST_PROBE_ATTEMPTS = 6;
static constexpr uint64_t VNET_HOST_PROBE_INTERVAL_MS = 400;

VNetHostRelay* vnet_host_relay_create(void);
void vnet_host_relay_update(VNetHostRelay* relay, const VNetHostRelayConfig* config);
// Zeros for a null record.
void vnet_host_relay_status(const VNetHostRelay* relay, VNetHostRelayStatus* out);
// Closes the port and the probe without touching the router (the match takes the port over).
void vnet_host_relay_release_port(VNetHostRelay* relay);
// Removes the router mapping, closes the probe and forgets everything.
void vnet_host_relay_leave(VNetHostRelay* relay);
// Leaves, frees the record and clears the caller's pointer.
void vnet_host_relay_destroy(VNetHostRelay** relay);
// On a guest with no probe running and a path reported: forgets the path, so the next update
// probes at once.
void vnet_host_relay_path_cleared(VNetHostRelay* relay);

// A reachability probe of "host:port": 0, or -1 when the target does not parse or resolve or
// no socket could be had. `attempts` of 0 or less means six.
int vnet_host_probe_open(VNetHostProbe** out, const char* target, int attempts);
// 1 answered, 0 still waiting, -1 no answer after every attempt.
int vnet_host_probe_pump(VNetHostProbe* probe);
void vnet_host_probe_close(VNetHostProbe** probe);
