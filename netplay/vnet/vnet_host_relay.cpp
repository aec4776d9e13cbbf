/*
 * Gives a hosting machine a bound UDP match port and looks for an address under which players can
 * reach it. vnet_host_port_open binds the port and starts the search. Each vnet_host_port_pump
 * call then moves one VNetHostPort record a step along a fixed chain of stages: UPnP, then
 * NAT-PMP, then STUN. A stage that fails or runs out of time starts the next one, and whichever
 * finds an address writes it to the status through finish. From then on the same pump answers
 * probes and renews the router's mappings. The vnet_hr_ functions at the end are parsers and
 * builders that keep no state, so they can be used without a port.
 */
#include "netplay/vnet/vnet_host_relay.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "netplay/vnet/vnet_address.h"
#include "netplay/vnet/vnet_platform.h"
#include "netplay/vnet/vnet_stun.h"
#include "platform/platform_env.h"

namespace {

// Shared by the header block and the body, which are stored one after the other. The buffer has
// one byte more for the terminator.
constexpr int k_response_capacity = 65535;
// The search request asks routers to answer within 2 seconds (MX: 2), so this leaves half a second
// for late answers.
constexpr uint64_t k_ssdp_wait_ms = 2500;
// Slightly longer than the HTTP timeout, so an exchange normally ends by its own deadline and can
// still yield a status before the stage is given up.
constexpr uint64_t k_upnp_stage_ms = 4500;
constexpr uint64_t k_http_timeout_ms = 4000;
// Applies to the address request and to the mapping request separately, so a gateway that answers
// the first and not the second costs at most about twice this.
constexpr uint64_t k_natpmp_stage_ms = 800;
// With three sends the requests leave at about 0, 500 and 1000 ms, and the search gives up at
// about 1500 ms.
constexpr uint64_t k_stun_interval_ms = 500;
constexpr int k_stun_sends = 3;
constexpr uint64_t k_unmap_wait_ms = 600;
// A renewal that gets no answer is tried again this much later.
constexpr uint64_t k_renew_retry_ms = 60000;
// Number of sender addresses whose probe rate is tracked at the same time. When all entries are
// busy, a new sender gets no answer.
constexpr int k_probe_sources = 64;
constexpr uint64_t k_probe_window_ms = 1000;
// Limit for a whole answer, acknowledgement prefix included. A probe that would need more is
// dropped, not cut.
constexpr int k_probe_answer_max = 255;

// In order of preference: vnet_hr_igd_control_url searches the whole description for the first
// entry before it tries the second.
const char* const k_service_types[] = {
    "urn:schemas-upnp-org:service:WANIPConnection:2",
    "urn:schemas-upnp-org:service:WANIPConnection:1",
    "urn:schemas-upnp-org:service:WANPPPConnection:1",
};
// One search request is sent for each target, and a single successful send is enough to wait for
// answers.
const char* const k_search_targets[] = {
    "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
    "urn:schemas-upnp-org:service:WANIPConnection:1",
};
// The messages go through set_message as printf formats with one unsigned argument. A text without
// %u ignores it, and no text may contain another conversion.
const char k_msg_opening[] = "Opening UDP port %u...";
const char k_msg_upnp[] = "Your router forwards UDP port %u (UPnP).";
const char k_msg_natpmp[] = "Your router forwards UDP port %u (NAT-PMP).";
const char k_msg_stun[] =
    "No UPnP or NAT-PMP router answered. Players reach you only if UDP port %u is forwarded to this machine; "
    "otherwise the lobby server relays the match.";
const char k_msg_none[] =
    "Could not find a public address for this machine: the lobby server will relay the match.";
const char k_msg_env[] = "Advertising VNET_HOST_RELAY_ENDPOINT (test override).";
const char k_mapping_description[] = "Velmo netplay host";
const char k_route_table[] = "/proc/net/route";

// ---- small text helpers ------------------------------------------------------------------

void copy_text(char* out, size_t capacity, const char* text, size_t length) {
    if (!out || capacity == 0) return;
    // Text that does not fit is cut, with no sign to the caller: 20 bytes into a 16-byte buffer
    // leave 15 and the terminator. Where a cut value would be wrong, the caller has to check the
    // length first.
    if (length >= capacity) length = capacity - 1;
    if (length) std::memcpy(out, text, length);
    out[length] = '\0';
}

void copy_text(char* out, size_t capacity, const char* text) {
    // A null text is stored as an empty one.
    copy_text(out, capacity, text ? text : "", text ? std::strlen(text) : 0);
}

void format_ipv4(uint32_t a, char* out, size_t capacity) {
    // Takes the address as a number with the first octet on top: 0xC0A80001 gives 192.168.0.1. The
    // longest result is 15 characters, so 16 bytes are enough.
    std::snprintf(out, capacity, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

bool starts_with_nocase(const char* text, const char* prefix) {
    // A text shorter than the prefix fails at its terminator, which differs from every prefix
    // character, so nothing past its end is read.
    for (; *prefix; text++, prefix++)
        if (std::tolower(static_cast<unsigned char>(*text)) !=
            std::tolower(static_cast<unsigned char>(*prefix)))
            return false;
    return true;
}

uint16_t be16(const uint8_t* p) {
    // Reads network byte order at any alignment: the bytes 0x1E 0x61 give 7777.
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t be32(const uint8_t* p) {
    // The casts come before the shifts because a first byte of 128 or more, shifted left by 24 as
    // a plain int, would run into the sign bit.
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// An http URL split into its parts. Anything with a control character or a space is refused,
// so no text taken from a router can add a line to a request.
struct HttpUrl {
    char host[128];
    uint16_t port;
    char path[512];
};

bool parse_http_url(const char* url, HttpUrl* out) {
    if (!url || !starts_with_nocase(url, "http://")) return false;
    for (const char* c = url; *c; c++)
        if (static_cast<unsigned char>(*c) <= 0x20 || *c == 0x7F) return false;
    const char* authority = url + 7;
    const char* slash = std::strchr(authority, '/');
    const char* end = slash ? slash : authority + std::strlen(authority);
    // The colon is searched for only before the first slash, so one inside the path is not taken
    // for a port separator.
    const char* colon =
        static_cast<const char*>(std::memchr(authority, ':', static_cast<size_t>(end - authority)));
    const char* host_end = colon ? colon : end;
    if (host_end == authority) return false;
    copy_text(out->host, sizeof out->host, authority, static_cast<size_t>(host_end - authority));
    out->port = 80;
    if (colon) {
        uint32_t port = 0;
        if (colon + 1 == end) return false;
        for (const char* c = colon + 1; c < end; c++) {
            if (*c < '0' || *c > '9') return false;
            port = port * 10 + static_cast<uint32_t>(*c - '0');
            // Checking after each digit keeps the number small, so a long row of digits cannot
            // overflow and wrap into a valid port.
            if (port > 65535) return false;
        }
        if (port == 0) return false;
        out->port = static_cast<uint16_t>(port);
    }
    copy_text(out->path, sizeof out->path, slash ? slash : "/");
    return true;
}

// ---- HTTP exchanges on libcurl's multi interface --------------------------------------------

enum HttpState : int {
    // The caller polls the state: http_start sets RUNNING, http_pump moves it to DONE or FAILED,
    // and http_close returns it to IDLE from any state.
    HTTP_IDLE = 0,
    HTTP_RUNNING = 1,  // connecting, sending or receiving: libcurl's business
    HTTP_DONE = 4,
    HTTP_FAILED = 5,
};

// Carries one exchange at a time. The easy handle and the header list belong to a single exchange,
// while the multi handle and the response buffer are reused by the next one and freed with the
// whole record in free_port.
struct HttpClient {
    int state;
    CURLM* multi;
    CURL* easy;
    curl_slist* headers;
    char* response;  // k_response_capacity bytes and a terminator, allocated once per record
    // Bytes stored so far. It never exceeds k_response_capacity, and response[held] is kept as the
    // terminator.
    int held;
    // Set at the blank line that ends the header block. Without it http_finish does not accept a
    // response.
    bool headers_done;
    int status;
    // On the monotonic clock, checked by http_pump.
    uint64_t deadline;
};

void curl_init_once(void) {
    // libcurl's global setup must not run twice at the same time, and several ports may be opened
    // from different threads.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t keep_bytes(HttpClient* h, const char* data, size_t length) {
    // Stores what fits and returns that number. A result below `length` tells the callbacks that
    // the buffer is full.
    const size_t room = static_cast<size_t>(k_response_capacity - h->held);
    const size_t n = length < room ? length : room;
    std::memcpy(h->response + h->held, data, n);
    h->held += static_cast<int>(n);
    h->response[h->held] = '\0';
    return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    HttpClient* h = static_cast<HttpClient*>(user);
    const size_t length = size * count;
    // A new status line starts a new response (an interim 1xx answer came before it).
    if (length >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        h->held = 0;
        h->headers_done = false;
    }
    // A callback that returns less than it was given makes libcurl abort the transfer. Headers
    // that overflow the buffer therefore end the exchange without headers_done, and so as failed.
    if (keep_bytes(h, data, length) < length) return 0;
    // libcurl delivers one header line per call, so the end of the block arrives as a line holding
    // nothing but its line break.
    if ((length == 2 && data[0] == '\r' && data[1] == '\n') || (length == 1 && data[0] == '\n'))
        h->headers_done = true;
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    HttpClient* h = static_cast<HttpClient*>(user);
    const size_t length = size * count;
    // Past the stored maximum the transfer is cut short and what is held counts as the answer.
    return keep_bytes(h, data, length) < length ? 0 : length;
}

void http_close(HttpClient* h) {
    // The easy handle has to leave the multi handle before it is cleaned up, and the header list
    // goes last because libcurl uses the caller's list without copying it.
    if (h->easy) {
        if (h->multi) curl_multi_remove_handle(h->multi, h->easy);
        curl_easy_cleanup(h->easy);
        h->easy = nullptr;
    }
    if (h->headers) {
        curl_slist_free_all(h->headers);
        h->headers = nullptr;
    }
    // The multi handle and the response bytes stay, ready for the next http_start.
    h->state = HTTP_IDLE;
}

// Ends the exchange: with the status when a whole header block arrived, else failed.
void http_finish(HttpClient* h) {
    // The stored response is parsed again here, so a header block alone is not enough: it must
    // also begin with a status line that gives a number above zero.
    int status = 0;
    const char* body = nullptr;
    int body_length = 0;
    const bool ok = h->headers_done &&
                    vnet_hr_http_split(h->response, h->held, &status, &body, &body_length) == 1 && status > 0;
    // The connection ends here, but the response stays in the buffer for http_body until the next
    // http_start overwrites it.
    if (h->easy) {
        if (h->multi) curl_multi_remove_handle(h->multi, h->easy);
        curl_easy_cleanup(h->easy);
        h->easy = nullptr;
    }
    h->status = ok ? status : 0;
    h->state = ok ? HTTP_DONE : HTTP_FAILED;
}

// Starts a GET (body null) or a SOAP POST; false when it cannot start.
bool http_start(HttpClient* h, const char* url, const char* soap_action, const char* body,
                uint64_t timeout_ms) {
    // Drops whatever exchange the record still carried, so starting a new one abandons the old
    // one.
    http_close(h);
    HttpUrl u{};
    if (!parse_http_url(url, &u)) return false;
    VNetSockAddr addr{};
    if (vnet_os_resolve_sockaddr(u.host, u.port, &addr) != 0 || vnet_sockaddr_address(&addr) == 0)
        return false;
    curl_init_once();
    if (!h->multi) h->multi = curl_multi_init();
    if (!h->multi) return false;
    h->easy = curl_easy_init();
    if (!h->easy) return false;

    char ip[16], target[600], line[768];
    format_ipv4(vnet_sockaddr_address(&addr), ip, sizeof ip);
    // The request goes to the numeric address found above, so libcurl does no lookup of its own.
    // The name from the URL survives in the Host header.
    std::snprintf(target, sizeof target, "http://%s:%u%s", ip, static_cast<unsigned>(u.port), u.path);
    std::snprintf(line, sizeof line, "Host: %s:%u", u.host, static_cast<unsigned>(u.port));
    curl_slist* list = curl_slist_append(nullptr, line);
    if (list) list = curl_slist_append(list, "User-Agent: vantrel-net");
    if (body) {
        if (list) list = curl_slist_append(list, "Content-Type: text/xml; charset=\"utf-8\"");
        std::snprintf(line, sizeof line, "SOAPAction: \"%s\"", soap_action ? soap_action : "");
        if (list) list = curl_slist_append(list, line);
        // A header name with nothing after the colon removes the one libcurl would add. Without
        // "Expect:" libcurl may ask for an interim 100 answer first and wait for it before sending
        // a larger body.
        if (list) list = curl_slist_append(list, "Accept:");
        if (list) list = curl_slist_append(list, "Expect:");
    } else {
        if (list) list = curl_slist_append(list, "Accept: text/xml");
    }
    if (list) list = curl_slist_append(list, "Connection: close");
    // The easy handle created above stays in the record, and the next http_close releases it.
    if (!list) return false;
    h->headers = list;

    CURL* e = h->easy;
    curl_easy_setopt(e, CURLOPT_URL, target);
    // Together with the next option this keeps the exchange on the one URL given: no other
    // protocol and no redirect. A 3xx answer comes back as its status, which the callers treat as
    // a failure because it is not 200.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // A router on the local network is never reached through a proxy from the environment.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    // Keeps libcurl from using signals for its timeouts, which would affect the other threads of
    // the process.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, h->headers);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, h);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, h);
    if (body) {
        // The size must be set before CURLOPT_COPYPOSTFIELDS, which copies that many bytes at
        // once. The copy is needed because soap_post builds the body in a local buffer that is
        // gone when the transfer runs.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(std::strlen(body)));
        curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body);
    }
    // The callbacks append to the buffer, so it has to be emptied before the handle is added and
    // data can arrive.
    h->held = 0;
    h->response[0] = '\0';
    h->headers_done = false;
    h->status = 0;
    if (curl_multi_add_handle(h->multi, e) != CURLM_OK) {
        http_close(h);
        return false;
    }
    // Counted from here, so the time spent on resolving the name is not part of the timeout.
    h->deadline = vnet_os_monotonic_ms() + timeout_ms;
    h->state = HTTP_RUNNING;
    return true;
}

void http_pump(HttpClient* h) {
    // Does the work that is possible now and returns without waiting. Calling it in any other
    // state changes nothing, so a finished result stays readable.
    if (h->state != HTTP_RUNNING) return;
    int running = 0;
    if (curl_multi_perform(h->multi, &running) != CURLM_OK) {
        http_finish(h);
        return;
    }
    int queued = 0;
    // curl_multi_perform does not say which transfer ended or how, so the messages are read to
    // find the one for this handle.
    while (CURLMsg* m = curl_multi_info_read(h->multi, &queued)) {
        if (m->msg == CURLMSG_DONE && m->easy_handle == h->easy) {
            // A transfer cut short after the header block (closed early, more than the stored
            // maximum, a lying Content-Length) still answers with its status.
            http_finish(h);
            return;
        }
    }
    // Running out of time is not always a failure: if the header block has arrived, http_finish
    // still reports its status with the part of the body received.
    if (vnet_os_monotonic_ms() >= h->deadline) http_finish(h);
}

// The body of a response, after its header block, terminated (the buffer has room for it).
const char* http_body(const HttpClient* h) {
    // The result points into the response buffer, so it must be used before the next http_start on
    // the same record. A response that cannot be split gives an empty text.
    int status = 0, length = 0;
    const char* body = nullptr;
    if (vnet_hr_http_split(h->response, h->held, &status, &body, &length) != 1) return "";
    return body;
}

// Counts the answers given to one address in the current one-second window. See probe_allowed.
struct ProbeSource {
    uint32_t address;
    uint64_t window_start;
    uint32_t count;  // 0: free
};

}  // namespace

// Everything one open port owns, from the bound socket to the mappings made on routers. It is
// created zeroed, and zero means "none" for the mapped ports, the flags and the probe entries, but
// not for sockets, which vnet_host_port_open sets to the invalid value itself.
struct VNetHostPort {
    // Bound for the whole life of the record. STUN requests leave from it too, because the public
    // port a NAT shows belongs to the sending socket.
    uint64_t match_socket;
    uint64_t ssdp_socket;
    uint64_t natpmp_socket;
    int router_allowed;
    int stage;
    // Used by the UPnP and NAT-PMP stages. STUN ends by its count of sends instead.
    uint64_t stage_deadline;

    char stun_server[128];
    VNetSockAddr stun_addr;
    // Drawn once per search and used for all sends, so a late answer to the first request still
    // matches after the second has gone out.
    uint8_t stun_txn[VNET_STUN_TXN_BYTES];
    int stun_sends;
    uint64_t stun_next_send;

    char description_url[512];
    // Not empty only after a usable description. Renewal and unmapping test it to know whether
    // there is a service to ask.
    char control_url[512];
    char service_type[96];
    // This machine's address as the router sees it on the local network. It is the target of the
    // UPnP mapping.
    char local_address[48];

    char gateway[48];
    VNetSockAddr gateway_addr;
    uint8_t gateway_known;
    // Kept from the address answer because the later mapping answer holds a port but no address.
    // Renewals build the endpoint from it again.
    char natpmp_external[16];

    // Both mappings are kept: UPnP may have mapped before it failed to give an address, and
    // NAT-PMP may then have mapped too. Leaving removes each one made.
    uint16_t upnp_mapped_port;
    uint16_t natpmp_mapped_port;
    // When the next renewal request is due. Set to half the lease after a success and to one
    // minute ahead when a request goes out.
    uint64_t upnp_renew_at;
    uint64_t natpmp_renew_at;
    // Set while `http` carries a renewal, so that a second one does not cut it off.
    uint8_t upnp_renewing;

    HttpClient http;
    VNetHostPortStatus status;
    ProbeSource probe_sources[k_probe_sources];
};

namespace {

uint64_t now_ms(void) {
    return vnet_os_monotonic_ms();
}

void set_message(VNetHostPort* p, const char* format, unsigned port) {
    // The port is passed even for texts without a place for it; printf formatting ignores spare
    // arguments.
    std::snprintf(p->status.message, sizeof p->status.message, format, port);
}

void close_search_sockets(VNetHostPort* p) {
    // Ends the traffic of the search but leaves the match socket alone. finish and free_port both
    // use it.
    vnet_os_socket_destroy(&p->ssdp_socket);
    vnet_os_socket_destroy(&p->natpmp_socket);
    http_close(&p->http);
}

void finish(VNetHostPort* p, const char* endpoint, const char* method) {
    // The mapped ports, the control URL and the renewal times are left as they are, because
    // renew_step works from them once the stage is DONE.
    copy_text(p->status.endpoint, sizeof p->status.endpoint, endpoint);
    copy_text(p->status.method, sizeof p->status.method, method);
    copy_text(p->status.stage_name, sizeof p->status.stage_name, "done");
    p->status.done = 1;
    p->stage = VNET_HP_STAGE_DONE;
    close_search_sockets(p);
}

void finish_without_endpoint(VNetHostPort* p) {
    // Still counts as done. A caller tells this outcome from a success by the empty endpoint.
    set_message(p, k_msg_none, 0);
    finish(p, "", "");
}

uint64_t open_udp(void) {
    uint64_t s = vnet_os_socket_create_dgram();
    // The receive loops read until a call fails, so a blocking socket would halt the pump. One
    // that cannot be switched is closed, and the caller sees an invalid socket.
    if (vnet_os_socket_valid(s) && vnet_os_set_nonblocking(s) != 0) vnet_os_socket_destroy(&s);
    return s;
}

// ---- STUN from the match socket ------------------------------------------------------------

void stun_start(VNetHostPort* p) {
    // The last stage of the chain: a failure here ends the search without an endpoint, as there is
    // nothing further to try.
    p->stage = VNET_HP_STAGE_STUN;
    copy_text(p->status.stage_name, sizeof p->status.stage_name, "stun");
    char host[128];
    uint16_t port = 0;
    if (vnet_os_parse_hostport(p->stun_server, host, sizeof host, &port) != 0 || port == 0 ||
        vnet_os_resolve_sockaddr(host, port, &p->stun_addr) != 0 ||
        vnet_sockaddr_address(&p->stun_addr) == 0 ||
        vnet_os_random_bytes(p->stun_txn, sizeof p->stun_txn) != 0) {
        finish_without_endpoint(p);
        return;
    }
    p->stun_sends = 0;
    // Due at once, so the first request leaves on the next stun_step.
    p->stun_next_send = now_ms();
}

void stun_step(VNetHostPort* p) {
    const uint64_t now = now_ms();
    if (now < p->stun_next_send) return;
    // Tested after the interval check, so the last request also gets its full 500 ms for an
    // answer.
    if (p->stun_sends >= k_stun_sends) {
        finish_without_endpoint(p);
        return;
    }
    uint8_t request[VNET_STUN_REQUEST_BYTES];
    vnet_stun_build_binding_request(p->stun_txn, request);
    // The result is not checked: a request that was not sent is covered by the next one, like one
    // lost on the way.
    vnet_os_sendto(p->match_socket, request, sizeof request, &p->stun_addr);
    p->stun_sends++;
    p->stun_next_send = now + k_stun_interval_ms;
}

void stun_answer(VNetHostPort* p, const uint8_t* data, int length, const VNetSockAddr* from) {
    // Only the server asked may answer, as in the stand-alone discovery.
    if (!vnet_sockaddr_equal(from, &p->stun_addr)) return;
    uint32_t address = 0;
    uint16_t port = 0;
    if (vnet_stun_parse_binding_response_ex(data, static_cast<size_t>(length), p->stun_txn, &address,
                                            &port) != 0 ||
        port == 0)
        return;
    char endpoint[32];
    format_ipv4(address, endpoint, sizeof endpoint);
    // The longest address is 15 characters and ":65535" with its terminator takes 7 bytes, so both
    // fit. The port is the one the server saw, which a NAT may have changed. The message names the
    // local port instead, since that is what a user has to forward.
    std::snprintf(endpoint + std::strlen(endpoint), 8, ":%u", static_cast<unsigned>(port));
    set_message(p, k_msg_stun, p->status.port);
    finish(p, endpoint, "stun");
}

// ---- NAT-PMP ---------------------------------------------------------------------------------

bool natpmp_send_mapping(VNetHostPort* p, uint16_t external_port, uint32_t lifetime_s) {
    uint8_t request[12];
    // The internal port is the match port in each request. A send counts only when all 12 bytes
    // were taken.
    vnet_hr_natpmp_mapping_request(request, p->status.port, external_port, lifetime_s);
    return vnet_os_sendto(p->natpmp_socket, request, sizeof request, &p->gateway_addr) ==
           static_cast<int>(sizeof request);
}

void natpmp_start(VNetHostPort* p) {
    // Reached from every UPnP failure, whatever the stage, so it first drops the HTTP exchange and
    // the search socket. A UPnP mapping already made stays recorded for renewal and removal.
    http_close(&p->http);
    vnet_os_socket_destroy(&p->ssdp_socket);
    if (!p->router_allowed) {
        stun_start(p);
        return;
    }
    copy_text(p->status.stage_name, sizeof p->status.stage_name, "nat-pmp");
    p->gateway_known = 0;
    if (vnet_hr_default_gateway(p->gateway, sizeof p->gateway) != 1 ||
        vnet_os_resolve_sockaddr(p->gateway, VNET_NATPMP_PORT, &p->gateway_addr) != 0) {
        stun_start(p);
        return;
    }
    // Also read after the search: renewals and unmapping send to gateway_addr only when this is
    // set.
    p->gateway_known = 1;
    p->natpmp_socket = open_udp();
    // Version 0 and operation 0 ask the gateway for its external address. The mapping is requested
    // only after that is known.
    const uint8_t request[2] = {0, 0};
    if (!vnet_os_socket_valid(p->natpmp_socket) ||
        vnet_os_sendto(p->natpmp_socket, request, sizeof request, &p->gateway_addr) != 2) {
        vnet_os_socket_destroy(&p->natpmp_socket);
        stun_start(p);
        return;
    }
    p->stage = VNET_HP_STAGE_NATPMP_ADDRESS;
    p->stage_deadline = now_ms() + k_natpmp_stage_ms;
}

void natpmp_to_stun(VNetHostPort* p) {
    vnet_os_socket_destroy(&p->natpmp_socket);
    stun_start(p);
}

uint64_t natpmp_renew_delay_ms(const uint8_t* data, int length) {
    // Bytes 12 to 15 hold the granted lifetime in seconds. A short packet or a zero falls back to
    // the lease that was requested.
    uint32_t lifetime = length >= 16 ? be32(data + 12) : 0;
    if (lifetime == 0) lifetime = VNET_HOST_PORT_LEASE_S;
    // Half the lifetime in milliseconds: 3600 s gives 1,800,000 ms. It needs 64 bits because a
    // large lifetime times 500 does not fit in 32. The floor of one second keeps a tiny lease from
    // causing a renewal on each pump.
    const uint64_t half = static_cast<uint64_t>(lifetime) * 500u;
    return half < 1000 ? 1000 : half;
}

void natpmp_step(VNetHostPort* p) {
    uint8_t data[64];
    for (;;) {
        VNetSockAddr from{};
        int would_block = 0;
        const int n = vnet_os_recvfrom(p->natpmp_socket, data, sizeof data, &from, &would_block);
        if (n < 0) break;
        // Only the gateway speaks NAT-PMP to us, and only from its NAT-PMP port.
        if (!vnet_sockaddr_equal(&from, &p->gateway_addr)) continue;
        if (p->stage == VNET_HP_STAGE_NATPMP_ADDRESS) {
            char external[16];
            if (vnet_hr_natpmp_parse_address(data, n, external, sizeof external) != 1 ||
                std::strcmp(external, "0.0.0.0") == 0)
                continue;
            copy_text(p->natpmp_external, sizeof p->natpmp_external, external);
            // Asks for the same number outside as inside. The gateway may choose another one, so
            // the endpoint is built from the port in its answer.
            if (!natpmp_send_mapping(p, p->status.port, VNET_HOST_PORT_LEASE_S)) {
                natpmp_to_stun(p);
                return;
            }
            p->stage = VNET_HP_STAGE_NATPMP_MAPPING;
            p->stage_deadline = now_ms() + k_natpmp_stage_ms;
            // Keeps reading, now in the mapping stage, so a quick mapping answer can be handled in
            // the same call.
            continue;
        }
        uint16_t mapped = 0;
        int result = 0;
        // Unlike the address stage, this one does not wait on: a refusal from the gateway moves
        // straight to STUN.
        if (vnet_hr_natpmp_parse_mapping(data, n, &mapped, &result) != 1) {
            natpmp_to_stun(p);
            return;
        }
        p->natpmp_mapped_port = mapped;
        p->natpmp_renew_at = now_ms() + natpmp_renew_delay_ms(data, n);
        char endpoint[32];
        std::snprintf(endpoint, sizeof endpoint, "%s:%u", p->natpmp_external, static_cast<unsigned>(mapped));
        set_message(p, k_msg_natpmp, mapped);
        finish(p, endpoint, "nat-pmp");
        return;
    }
    // Checked after the socket is drained, so an answer that came in time is used even when the
    // pump was called late.
    if (now_ms() >= p->stage_deadline) natpmp_to_stun(p);
}

// ---- UPnP ------------------------------------------------------------------------------------

// Builds the SOAP request for `action`; false when the whole request would not fit `limit`
// bytes.
bool soap_post(VNetHostPort* p, const char* action, const VNetHrSoapArg* args, int count, size_t limit,
               uint64_t timeout_ms) {
    // `limit` covers the headers and the body together, and both are measured before anything is
    // sent.
    char body[2048];
    if (limit > sizeof body) limit = sizeof body;
    if (vnet_hr_soap_body(p->service_type, action, args, count, body, static_cast<int>(limit)) != 1)
        return false;
    HttpUrl u{};
    if (!parse_http_url(p->control_url, &u)) return false;
    const size_t body_length = std::strlen(body);
    // Only measures the header block; the real one comes from http_start and libcurl. With a limit
    // of 1024, a body of 700 bytes and a head of 324 make exactly 1024 and are refused.
    const int head =
        std::snprintf(nullptr, 0,
                      "POST %s HTTP/1.1\r\nHost: %s:%u\r\nUser-Agent: vantrel-net\r\nContent-Type: "
                      "text/xml; charset=\"utf-8\"\r\nSOAPAction: \"%s#%s\"\r\nContent-Length: "
                      "%u\r\nConnection: close\r\n\r\n",
                      u.path, u.host, static_cast<unsigned>(u.port), p->service_type, action,
                      static_cast<unsigned>(body_length));
    if (head < 0 || static_cast<size_t>(head) + body_length >= limit) return false;
    char soap_action[160];
    std::snprintf(soap_action, sizeof soap_action, "%s#%s", p->service_type, action);
    return http_start(&p->http, p->control_url, soap_action, body, timeout_ms);
}

bool post_add_mapping(VNetHostPort* p, uint64_t timeout_ms) {
    // Serves the first mapping and its renewals alike. Both name the same port, client and lease,
    // so a renewal asks the router for the mapping it already has.
    char port[8];
    std::snprintf(port, sizeof port, "%u", static_cast<unsigned>(p->status.port));
    char lease[12];
    std::snprintf(lease, sizeof lease, "%u", static_cast<unsigned>(VNET_HOST_PORT_LEASE_S));
    // The entries point at local buffers, which is enough because the body is built before
    // soap_post returns.
    const VNetHrSoapArg args[] = {
        {"NewRemoteHost", ""},
        {"NewExternalPort", port},
        {"NewProtocol", "UDP"},
        {"NewInternalPort", port},
        {"NewInternalClient", p->local_address},
        {"NewEnabled", "1"},
        {"NewPortMappingDescription", k_mapping_description},
        {"NewLeaseDuration", lease},
    };
    return soap_post(p, "AddPortMapping", args, 8, 2048, timeout_ms);
}

// This machine's address on the way to the router.
bool learn_local_address(VNetHostPort* p) {
    // Needs control_url to be filled in already, since the router's address comes from it.
    HttpUrl u{};
    VNetSockAddr router{};
    if (!parse_http_url(p->control_url, &u) || vnet_os_resolve_sockaddr(u.host, 9, &router) != 0)
        return false;
    uint64_t s = vnet_os_socket_create_dgram();
    if (!vnet_os_socket_valid(s)) return false;
    VNetSockAddr local{};
    // Connecting a datagram socket sends nothing; it makes the system choose a route and with it
    // the local address. The port number used for the router therefore has no effect. A machine
    // with several networks gets the address on the router's side this way.
    const bool ok = vnet_os_connect(s, &router) == 0 && vnet_os_local_address(s, &local) == 0 &&
                    vnet_sockaddr_address(&local) != 0;
    vnet_os_socket_destroy(&s);
    if (ok) format_ipv4(vnet_sockaddr_address(&local), p->local_address, sizeof p->local_address);
    return ok;
}

void upnp_start(VNetHostPort* p) {
    // With routers switched off the search begins at STUN.
    if (!p->router_allowed) {
        stun_start(p);
        return;
    }
    copy_text(p->status.stage_name, sizeof p->status.stage_name, "upnp");
    VNetSockAddr group{};
    p->ssdp_socket = open_udp();
    // A failure here moves to NAT-PMP, which closes the socket if it was opened.
    if (!vnet_os_socket_valid(p->ssdp_socket) ||
        vnet_os_resolve_sockaddr("239.255.255.250", 1900, &group) != 0) {
        natpmp_start(p);
        return;
    }
    int sent = 0;
    for (const char* target : k_search_targets) {
        char request[256];
        const int n = std::snprintf(request, sizeof request,
                                    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: "
                                    "\"ssdp:discover\"\r\nMX: 2\r\nST: %s\r\n\r\n",
                                    target);
        // Only a send of the full length counts. If none succeeds, for example without a multicast
        // route, there is nothing to wait for.
        if (vnet_os_sendto(p->ssdp_socket, request, n, &group) == n) sent++;
    }
    if (sent == 0) {
        natpmp_start(p);
        return;
    }
    p->stage = VNET_HP_STAGE_UPNP_DISCOVERY;
    p->stage_deadline = now_ms() + k_ssdp_wait_ms;
}

// A LOCATION counts only when it names the very address the answer came from: another machine
// on the network must not send the host to a device of its choosing.
bool location_from_sender(const char* location, const VNetSockAddr* from) {
    HttpUrl u{};
    uint32_t literal = 0;
    return parse_http_url(location, &u) && platform_net_parse_ipv4(u.host, &literal) == 0 &&
           literal == vnet_sockaddr_address(from);
}

void upnp_discovery_step(VNetHostPort* p) {
    // One byte is held back in the receive call for the terminator, because the answer is searched
    // as text.
    char data[2048];
    for (;;) {
        VNetSockAddr from{};
        int would_block = 0;
        const int n =
            vnet_os_recvfrom(p->ssdp_socket, data, static_cast<int>(sizeof data) - 1, &from, &would_block);
        if (n < 0) break;
        data[n] = '\0';
        char location[512];
        if (vnet_hr_ssdp_location(data, location, sizeof location) != 1 ||
            !location_from_sender(location, &from))
            continue;
        // The first acceptable answer wins. Closing the socket discards the others, including the
        // same router's answer to the second search target.
        copy_text(p->description_url, sizeof p->description_url, location);
        vnet_os_socket_destroy(&p->ssdp_socket);
        if (!http_start(&p->http, p->description_url, nullptr, nullptr, k_http_timeout_ms)) {
            natpmp_start(p);
            return;
        }
        p->stage = VNET_HP_STAGE_UPNP_DESCRIPTION;
        p->stage_deadline = now_ms() + k_upnp_stage_ms;
        return;
    }
    if (now_ms() >= p->stage_deadline) natpmp_start(p);
}

void upnp_exchange_step(VNetHostPort* p) {
    // Shared by the three stages that wait for an HTTP answer. They differ only in what a 200
    // leads to; any other outcome moves on to NAT-PMP.
    http_pump(&p->http);
    if (p->http.state == HTTP_RUNNING) {
        if (now_ms() >= p->stage_deadline) natpmp_start(p);
        return;
    }
    if (p->http.state != HTTP_DONE || p->http.status != 200) {
        natpmp_start(p);
        return;
    }
    const uint64_t now = now_ms();
    switch (p->stage) {
        case VNET_HP_STAGE_UPNP_DESCRIPTION: {
            // The order matters: the control URL gives the way to the router, that gives the local
            // address, and the mapping request needs both. The description must also be read
            // first, because the request reuses the response buffer.
            if (vnet_hr_igd_control_url(http_body(&p->http), p->description_url, p->control_url,
                                        sizeof p->control_url, p->service_type,
                                        sizeof p->service_type) != 1 ||
                !learn_local_address(p) || !post_add_mapping(p, k_http_timeout_ms)) {
                // Without this, renewal and unmapping could later take a half-finished attempt for
                // a usable service.
                p->control_url[0] = '\0';
                natpmp_start(p);
                return;
            }
            p->stage = VNET_HP_STAGE_UPNP_ADD_MAPPING;
            p->stage_deadline = now + k_upnp_stage_ms;
            return;
        }
        case VNET_HP_STAGE_UPNP_ADD_MAPPING:
            // Recorded before the external address is asked for, so the mapping is renewed and
            // removed even if that question fails and another method supplies the endpoint.
            p->upnp_mapped_port = p->status.port;
            // Half the lease, in milliseconds: seconds times 1000, divided by 2.
            p->upnp_renew_at = now + VNET_HOST_PORT_LEASE_S * 500ull;
            if (!soap_post(p, "GetExternalIPAddress", nullptr, 0, 1024, k_http_timeout_ms)) {
                natpmp_start(p);
                return;
            }
            p->stage = VNET_HP_STAGE_UPNP_EXTERNAL_IP;
            p->stage_deadline = now + k_upnp_stage_ms;
            return;
        // Only the external address stage is left here, as the pump sends just three stages to
        // this function.
        default: {
            char external[48];
            // A router without an outside connection may report an empty address or 0.0.0.0.
            // Neither can be handed to players, so NAT-PMP gets its turn.
            if (vnet_hr_xml_text(http_body(&p->http), "NewExternalIPAddress", external, sizeof external) !=
                    1 ||
                !external[0] || std::strcmp(external, "0.0.0.0") == 0) {
                natpmp_start(p);
                return;
            }
            char endpoint[64];
            // The external port equals the match port because the mapping was requested that way.
            std::snprintf(endpoint, sizeof endpoint, "%s:%u", external,
                          static_cast<unsigned>(p->status.port));
            set_message(p, k_msg_upnp, p->status.port);
            finish(p, endpoint, "upnp");
            return;
        }
    }
}

// ---- renewals once the search is done -------------------------------------------------------

void renew_step(VNetHostPort* p) {
    // Runs on each pump after the search, also when that ended without an endpoint. Each half does
    // nothing unless its own mapping exists.
    const uint64_t now = now_ms();
    if (p->upnp_renewing) {
        http_pump(&p->http);
        if (p->http.state != HTTP_RUNNING) {
            // On a failure the renewal time stays at the retry time set when the request was
            // started.
            if (p->http.state == HTTP_DONE && p->http.status == 200)
                p->upnp_renew_at = now + VNET_HOST_PORT_LEASE_S * 500ull;
            http_close(&p->http);
            p->upnp_renewing = 0;
        }
    } else if (p->upnp_mapped_port && p->control_url[0] && now >= p->upnp_renew_at) {
        // Moved ahead before the request, so one that cannot even start is also tried again after
        // a minute and not on the next pump.
        p->upnp_renew_at = now + k_renew_retry_ms;
        p->upnp_renewing = post_add_mapping(p, k_http_timeout_ms) ? 1 : 0;
    }

    // finish closed this socket, so here an open one means that a renewal is waiting for its
    // answer.
    if (vnet_os_socket_valid(p->natpmp_socket)) {
        uint8_t data[64];
        for (;;) {
            VNetSockAddr from{};
            int would_block = 0;
            const int n = vnet_os_recvfrom(p->natpmp_socket, data, sizeof data, &from, &would_block);
            if (n < 0) break;
            uint16_t mapped = 0;
            int result = 0;
            // Foreign, damaged or refusing answers are skipped. The socket stays open and the
            // retry time stands.
            if (!vnet_sockaddr_equal(&from, &p->gateway_addr) ||
                vnet_hr_natpmp_parse_mapping(data, n, &mapped, &result) != 1)
                continue;
            p->natpmp_renew_at = now + natpmp_renew_delay_ms(data, n);
            // The gateway may grant another port on renewal. The published endpoint follows it,
            // but only when it came from NAT-PMP; one found by another method is not touched.
            if (mapped != p->natpmp_mapped_port && std::strcmp(p->status.method, "nat-pmp") == 0) {
                std::snprintf(p->status.endpoint, sizeof p->status.endpoint, "%s:%u", p->natpmp_external,
                              static_cast<unsigned>(mapped));
                set_message(p, k_msg_natpmp, mapped);
            }
            p->natpmp_mapped_port = mapped;
            // Marks the renewal as answered, which ends the reading until the next one.
            vnet_os_socket_destroy(&p->natpmp_socket);
            break;
        }
    }
    if (p->natpmp_mapped_port && p->gateway_known && now >= p->natpmp_renew_at) {
        p->natpmp_renew_at = now + k_renew_retry_ms;
        // The socket of an unanswered attempt is used again, so a late answer to it still counts.
        if (!vnet_os_socket_valid(p->natpmp_socket)) p->natpmp_socket = open_udp();
        if (vnet_os_socket_valid(p->natpmp_socket))
            natpmp_send_mapping(p, p->natpmp_mapped_port, VNET_HOST_PORT_LEASE_S);
    }
}

// ---- probes ----------------------------------------------------------------------------------

// The match socket would otherwise answer anyone who names a victim as the sender.
bool probe_allowed(VNetHostPort* p, uint32_t address, uint64_t now) {
    // Allows each address VNET_HOST_PROBE_RATE answers per window of one second. The window starts
    // with the first probe, not on a fixed beat.
    ProbeSource* slot = nullptr;
    ProbeSource* spare = nullptr;
    for (ProbeSource& s : p->probe_sources) {
        if (s.count && s.address == address) {
            slot = &s;
            break;
        }
        // Remembers the first entry that is free or whose window has run out, but the search goes
        // on: the address may have its own entry further back, and a second one would give it a
        // second allowance.
        if (!spare && (!s.count || now - s.window_start >= k_probe_window_ms)) spare = &s;
    }
    if (!slot) {
        // All entries belong to other addresses with a window still open. Refusing keeps their
        // counts intact, where replacing one would reset its limit.
        if (!spare) return false;
        slot = spare;
        slot->address = address;
        slot->window_start = now;
        slot->count = 0;
    } else if (now - slot->window_start >= k_probe_window_ms) {
        slot->window_start = now;
        slot->count = 0;
    }
    // A refused probe is not counted and does not extend the window, so a sender that keeps trying
    // is answered again once the second is over.
    if (slot->count >= VNET_HOST_PROBE_RATE) return false;
    slot->count++;
    return true;
}

void drain_match_socket(VNetHostPort* p) {
    // Runs in each pump whatever the stage, so players can probe the port during the search and
    // after it.
    static const size_t prefix_length = std::strlen(VNET_HOST_PROBE_PREFIX);
    static const size_t ack_length = std::strlen(VNET_HOST_PROBE_ACK_PREFIX);
    uint8_t data[1500];
    for (;;) {
        VNetSockAddr from{};
        int would_block = 0;
        const int n = vnet_os_recvfrom(p->match_socket, data, sizeof data, &from, &would_block);
        if (n < 0) break;
        const size_t length = static_cast<size_t>(n);
        // Must be longer than the prefix: a probe without anything to echo gets no answer.
        if (length > prefix_length && std::memcmp(data, VNET_HOST_PROBE_PREFIX, prefix_length) == 0) {
            const size_t rest = length - prefix_length;
            // The size is tested first, so an oversized probe does not use up the sender's
            // allowance.
            if (ack_length + rest > static_cast<size_t>(k_probe_answer_max) ||
                !probe_allowed(p, vnet_sockaddr_address(&from), now_ms()))
                continue;
            uint8_t answer[k_probe_answer_max];
            std::memcpy(answer, VNET_HOST_PROBE_ACK_PREFIX, ack_length);
            // The answer is the acknowledgement prefix followed by the probe's own remainder,
            // which lets the sender match it to its request.
            std::memcpy(answer + ack_length, data + prefix_length, rest);
            if (vnet_os_sendto(p->match_socket, answer, static_cast<int>(ack_length + rest), &from) > 0)
                p->status.probes_answered++;
            continue;
        }
        // Other datagrams matter only while STUN is waiting. In other stages they are read and
        // dropped, which keeps the queue from filling.
        if (p->stage == VNET_HP_STAGE_STUN) stun_answer(p, data, n, &from);
    }
}

void free_port(VNetHostPort* p) {
    // Also used on a record that is only partly set up, so it has to cope with invalid sockets, a
    // missing multi handle and a null buffer.
    vnet_os_socket_destroy(&p->match_socket);
    close_search_sockets(p);
    // Comes after close_search_sockets, which takes the easy handle out of the multi handle first.
    if (p->http.multi) curl_multi_cleanup(p->http.multi);
    delete[] p->http.response;
    delete p;
}

}  // namespace

int vnet_host_port_open(VNetHostPort** out, uint16_t start_port, const char* stun_server,
                        int router_allowed) {
    // Returns 0 on success, -1 for a null `out` or lack of memory and -2 when no port could be
    // bound. `out` is written only on success.
    if (!out) return -1;
    VNetHostPort* p = new (std::nothrow) VNetHostPort();
    if (!p) return -1;
    p->http.response = new (std::nothrow) char[k_response_capacity + 1];
    // Must happen before the first free_port: zero can be a real socket number, and closing it
    // would hit something this record does not own.
    p->match_socket = p->ssdp_socket = p->natpmp_socket = VNET_OS_INVALID_SOCKET;
    if (!p->http.response) {
        free_port(p);
        return -1;
    }
    // A given start port is the only one tried. Zero means the whole built-in range, lowest first.
    const uint16_t first = start_port ? start_port : VNET_HOST_PORT_FIRST;
    const uint16_t last = start_port ? start_port : VNET_HOST_PORT_LAST;
    // The counter is wider than a port on purpose: with 65535 as the last port a 16-bit counter
    // would wrap to 0 and the loop would not end.
    for (uint32_t port = first; port <= last; port++) {
        uint64_t s = vnet_os_socket_create_dgram();
        if (!vnet_os_socket_valid(s)) continue;
        // Address 0 binds on all interfaces, so players on the local network and those behind the
        // router reach the same socket.
        const VNetSockAddr any = vnet_sockaddr_ipv4(0, static_cast<uint16_t>(port));
        if (vnet_os_bind(s, &any) == 0 && vnet_os_set_nonblocking(s) == 0) {
            p->match_socket = s;
            p->status.port = static_cast<uint16_t>(port);
            break;
        }
        vnet_os_socket_destroy(&s);
    }
    if (!vnet_os_socket_valid(p->match_socket)) {
        free_port(p);
        return -2;
    }
    const char* no_router = platform_env_get(VNET_HOST_RELAY_NO_ROUTER_ENV);
    // The setting can only switch routers off. It cannot turn them on against the caller's
    // argument.
    p->router_allowed = router_allowed && !(no_router && no_router[0] == '1') ? 1 : 0;
    if (stun_server && stun_server[0])
        copy_text(p->stun_server, sizeof p->stun_server, stun_server);
    else if (vnet_stun_default_host()[0])
        std::snprintf(p->stun_server, sizeof p->stun_server, "%s:%u", vnet_stun_default_host(),
                      static_cast<unsigned>(VNET_STUN_DEFAULT_PORT));
    set_message(p, k_msg_opening, p->status.port);
    *out = p;

    const char* endpoint = platform_env_get(VNET_HOST_RELAY_ENDPOINT_ENV);
    // An override ends the search before it starts, so no router or STUN server is contacted. The
    // port is bound all the same, and the pump still answers probes on it.
    if (endpoint && endpoint[0]) {
        set_message(p, k_msg_env, 0);
        finish(p, endpoint, "env");
        return 0;
    }
    // If each stage fails to start, the chain can run to its end within this call, so the status
    // may already be done when it returns.
    upnp_start(p);
    return 0;
}

void vnet_host_port_pump(VNetHostPort* p) {
    if (!p) return;
    // Done before the stage's own step, so a STUN answer already waiting is taken before stun_step
    // can give up.
    drain_match_socket(p);
    switch (p->stage) {
        case VNET_HP_STAGE_UPNP_DISCOVERY: upnp_discovery_step(p); break;
        case VNET_HP_STAGE_UPNP_DESCRIPTION:
        case VNET_HP_STAGE_UPNP_ADD_MAPPING:
        case VNET_HP_STAGE_UPNP_EXTERNAL_IP: upnp_exchange_step(p); break;
        case VNET_HP_STAGE_NATPMP_ADDRESS:
        case VNET_HP_STAGE_NATPMP_MAPPING: natpmp_step(p); break;
        case VNET_HP_STAGE_STUN: stun_step(p); break;
        // Once the stage is DONE, each pump looks after the renewals.
        default: renew_step(p); break;
    }
}

void vnet_host_port_status(const VNetHostPort* p, VNetHostPortStatus* out) {
    if (!out) return;
    // A null port gives an all-zero status, so a caller need not keep track of whether one is
    // open.
    if (!p) {
        *out = VNetHostPortStatus{};
        return;
    }
    *out = p->status;
}

void vnet_host_port_release(VNetHostPort** pp) {
    // Closes everything at once and tells the router nothing; a mapping then lasts until its lease
    // runs out. Use vnet_host_port_unmap_release to remove it.
    if (!pp || !*pp) return;
    free_port(*pp);
    *pp = nullptr;
}

void vnet_host_port_unmap_release(VNetHostPort** pp) {
    if (!pp || !*pp) return;
    VNetHostPort* p = *pp;
    // Unlike the pump this call waits, for about 600 ms at most on the router's answer, so it
    // belongs at the end of hosting and not in a frame loop.
    const uint64_t deadline = now_ms() + k_unmap_wait_ms;
    // A renewal still running would otherwise occupy the HTTP record, and it could set up the
    // mapping again.
    http_close(&p->http);
    if (p->upnp_mapped_port && p->control_url[0]) {
        char port[8];
        std::snprintf(port, sizeof port, "%u", static_cast<unsigned>(p->upnp_mapped_port));
        const VNetHrSoapArg args[] = {
            {"NewRemoteHost", ""}, {"NewExternalPort", port}, {"NewProtocol", "UDP"}};
        if (soap_post(p, "DeletePortMapping", args, 3, 1024, k_unmap_wait_ms)) {
            for (;;) {
                http_pump(&p->http);
                // The outcome is not used. Leaving at the deadline lets the release go on even
                // when the router is silent.
                if (p->http.state != HTTP_RUNNING || now_ms() >= deadline) break;
                vnet_os_sleep_micros(10000);
            }
        }
        http_close(&p->http);
    }
    if (p->natpmp_mapped_port && p->gateway_known) {
        // The fresh socket leaves behind any renewal that was waiting on the old one.
        vnet_os_socket_destroy(&p->natpmp_socket);
        p->natpmp_socket = open_udp();
        // A lifetime of 0 with external port 0 asks the gateway to delete the mapping of this
        // internal port. It is sent once, and no answer is awaited.
        if (vnet_os_socket_valid(p->natpmp_socket)) natpmp_send_mapping(p, 0, 0);
    }
    vnet_host_port_release(pp);
}

// ---- helpers ---------------------------------------------------------------------------------

int vnet_hr_ssdp_location(const char* response, char* out, int capacity) {
    // Returns 1 with the first LOCATION value that is not empty, without the blanks around it.
    // Otherwise it returns 0, with `out` emptied when the arguments are valid.
    if (!response || !out || capacity <= 0) return 0;
    out[0] = '\0';
    for (const char* line = response; *line;) {
        const char* end = line + std::strcspn(line, "\n");
        // The name has 8 letters in any case, so the colon must be at index 8. The length test
        // keeps that index within the line.
        if (static_cast<size_t>(end - line) > 8 && starts_with_nocase(line, "location") && line[8] == ':') {
            const char* v = line + 9;
            const char* e = end;
            if (e > v && e[-1] == '\r') e--;
            while (v < e && (*v == ' ' || *v == '\t')) v++;
            while (e > v && (e[-1] == ' ' || e[-1] == '\t')) e--;
            if (e > v) {
                copy_text(out, static_cast<size_t>(capacity), v, static_cast<size_t>(e - v));
                return 1;
            }
        }
        // Steps over the line break, or stays on the terminator and so ends the loop.
        line = *end ? end + 1 : end;
    }
    return 0;
}

int vnet_hr_xml_text(const char* xml, const char* name, char* out, int capacity) {
    // A plain text search, not an XML parser: it finds the first opening tag written exactly as
    // "<name>" or "<prefix:name>". A tag with attributes does not match.
    if (!xml || !name || !name[0] || !out || capacity <= 0) return 0;
    out[0] = '\0';
    const size_t name_length = std::strlen(name);
    for (const char* at = std::strstr(xml, name); at; at = std::strstr(at + 1, name)) {
        // The test for the very start of the text comes before at[-1] is read below.
        if (at[name_length] != '>' || at == xml) continue;
        bool opening = at[-1] == '<';
        if (!opening && at[-1] == ':') {
            // "<prefix:name>": a prefix without spaces or slashes (a closing tag does not count).
            const char* q = at - 1;
            // Walks back to the start of the prefix. In "<u:name>" it stops at u with "<" before
            // it, which counts. In "</u:name>" it stops at the slash, and "<:name>" is refused for
            // its empty prefix.
            while (q > xml && q[-1] != '<' && q[-1] != ' ' && q[-1] != '/' && q[-1] != '>' && q[-1] != '\t' &&
                   q[-1] != '\r' && q[-1] != '\n')
                q--;
            opening = q > xml && q[-1] == '<' && q < at - 1;
        }
        if (!opening) continue;
        const char* text = at + name_length + 1;
        // The text runs to the next closing tag of any name, so this suits elements without
        // children. Text with no closing tag after it is treated as not found.
        const char* end = std::strstr(text, "</");
        if (!end) return 0;
        copy_text(out, static_cast<size_t>(capacity), text, static_cast<size_t>(end - text));
        return 1;
    }
    return 0;
}

int vnet_hr_absolute_url(const char* url, const char* base, char* out, int capacity) {
    if (!url || !out || capacity <= 0) return 0;
    out[0] = '\0';
    int n = 0;
    // A complete URL is copied as it is, and so is any URL when there is no base to join it with.
    if (std::strstr(url, "://") || !base || !base[0]) {
        n = std::snprintf(out, static_cast<size_t>(capacity), "%s", url);
    } else {
        const char* scheme = std::strstr(base, "://");
        // The search starts behind "://", whose own slashes would otherwise be taken for the end
        // of the authority.
        const char* authority_end = std::strchr(scheme ? scheme + 3 : base, '/');
        const size_t authority_length =
            authority_end ? static_cast<size_t>(authority_end - base) : std::strlen(base);
        char authority[256];
        char path[512];
        copy_text(authority, sizeof authority, base, authority_length);
        copy_text(path, sizeof path, authority_end ? authority_end : "/");
        if (url[0] == '/') {
            n = std::snprintf(out, static_cast<size_t>(capacity), "%s%s", authority, url);
        } else {
            char* last = std::strrchr(path, '/');
            if (last) last[1] = '\0';
            n = std::snprintf(out, static_cast<size_t>(capacity), "%s%s%s", authority, path, url);
        }
    }
    // A result that was cut is emptied, because a shortened URL could still look valid and lead
    // elsewhere.
    if (n < 0 || n >= capacity) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}

int vnet_hr_igd_control_url(const char* description, const char* base_url, char* control_out,
                            int control_capacity, char* service_out, int service_capacity) {
    if (!description || !control_out || control_capacity <= 0 || !service_out || service_capacity <= 0)
        return 0;
    control_out[0] = '\0';
    service_out[0] = '\0';
    char base[512];
    // An address in the description itself takes precedence; without one, relative control URLs
    // are joined to the URL the description came from.
    if (vnet_hr_xml_text(description, "URLBase", base, sizeof base) != 1 || !base[0])
        copy_text(base, sizeof base, base_url);
    // The types form the outer loop so that their order decides, not the order of services in the
    // document.
    for (const char* wanted : k_service_types) {
        for (const char* at = std::strstr(description, "<service>"); at;
             at = std::strstr(at + 1, "<service>")) {
            const char* end = std::strstr(at, "</service>");
            if (!end) break;
            char block[2048];
            // The service is copied out so that a missing field is not picked up from the next
            // service. A block longer than the buffer is cut.
            copy_text(block, sizeof block, at, static_cast<size_t>(end - at));
            char type[128], control[512];
            if (vnet_hr_xml_text(block, "serviceType", type, sizeof type) != 1 ||
                std::strcmp(type, wanted) != 0)
                continue;
            if (vnet_hr_xml_text(block, "controlURL", control, sizeof control) != 1 || !control[0]) continue;
            // A service whose control URL does not fit is passed over, and the search goes on with
            // the next one.
            if (vnet_hr_absolute_url(control, base, control_out, control_capacity) != 1) continue;
            copy_text(service_out, static_cast<size_t>(service_capacity), wanted);
            return 1;
        }
    }
    return 0;
}

int vnet_hr_soap_body(const char* service_type, const char* action, const VNetHrSoapArg* args, int count,
                      char* out, int capacity) {
    // Returns 1 with the complete envelope, or 0. Arguments are written in the order given, and a
    // null `args` is accepted when the count is 0.
    if (!service_type || !action || (count > 0 && !args) || count < 0 || !out || capacity <= 0) return 0;
    out[0] = '\0';
    size_t used = 0;
    // Appends at `used`, which moves only when the whole piece fitted. The first piece that fails
    // stops the rest through `ok`.
    auto put = [&](const char* format, auto... values) {
        if (used >= static_cast<size_t>(capacity)) return false;
        const int n = std::snprintf(out + used, static_cast<size_t>(capacity) - used, format, values...);
        if (n < 0 || static_cast<size_t>(n) >= static_cast<size_t>(capacity) - used) return false;
        used += static_cast<size_t>(n);
        return true;
    };
    bool ok =
        put("<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:%s xmlns:u=\"%s\">",
            action, service_type);
    for (int i = 0; ok && i < count; i++) {
        const char* value = args[i].value ? args[i].value : "";
        // A null value becomes an empty element, but a null name fails the whole body.
        ok = args[i].name && put("<%s>%s</%s>", args[i].name, value, args[i].name);
    }
    ok = ok && put("</u:%s></s:Body></s:Envelope>\r\n", action);
    // No partial envelope is left for a caller to send by mistake.
    if (!ok) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}

int vnet_hr_natpmp_mapping_request(uint8_t out[12], uint16_t internal_port, uint16_t external_port,
                                   uint32_t lifetime_s) {
    if (!out) return 0;
    // Version 0, operation 1 (map a UDP port), two reserved bytes, then the ports and the
    // lifetime, high byte first. Port 7777 is 0x1E61 and becomes the bytes 0x1E, 0x61.
    const uint8_t bytes[12] = {0,
                               1,
                               0,
                               0,
                               static_cast<uint8_t>(internal_port >> 8),
                               static_cast<uint8_t>(internal_port),
                               static_cast<uint8_t>(external_port >> 8),
                               static_cast<uint8_t>(external_port),
                               static_cast<uint8_t>(lifetime_s >> 24),
                               static_cast<uint8_t>(lifetime_s >> 16),
                               static_cast<uint8_t>(lifetime_s >> 8),
                               static_cast<uint8_t>(lifetime_s)};
    std::memcpy(out, bytes, sizeof bytes);
    return 1;
}

int vnet_hr_natpmp_parse_mapping(const uint8_t* data, int length, uint16_t* port_out, int* result_out) {
    // -1 stands for "no result readable", which a caller can tell from a gateway's own code, as
    // those are 0 or more.
    if (result_out) *result_out = -1;
    // An answer carries the request's operation plus 128, so 129 belongs to the mapping request.
    if (!data || length < 4 || data[0] != 0 || data[1] != 129) return 0;
    const int result = be16(data + 2);
    if (result_out) *result_out = result;
    // The code is handed out before this test, so a refusal shorter than a full answer still tells
    // its reason.
    if (length < 16 || result != 0) return 0;
    // The external port that was granted; the internal one stands in the two bytes before it.
    const uint16_t port = be16(data + 10);
    if (port == 0) return 0;
    if (port_out) *port_out = port;
    return 1;
}

int vnet_hr_natpmp_parse_address(const uint8_t* data, int length, char* out, int capacity) {
    if (!data || !out || capacity <= 0) return 0;
    out[0] = '\0';
    // Operation 0 is answered as 128. The answer has 12 bytes, the last four of which are the
    // address.
    if (length < 12 || data[0] != 0 || data[1] != 128 || be16(data + 2) != 0) return 0;
    char text[16];
    format_ipv4(be32(data + 8), text, sizeof text);
    // Refused instead of cut, since a shortened address would be a different one.
    if (std::strlen(text) >= static_cast<size_t>(capacity)) return 0;
    copy_text(out, static_cast<size_t>(capacity), text);
    return 1;
}

int vnet_hr_gateway_from_route(const char* table, char* out, int capacity) {
    if (!table || !out || capacity <= 0) return 0;
    out[0] = '\0';
    // The first line holds the column titles. Each round of the loop begins on a line break and
    // steps over it.
    const char* line = std::strchr(table, '\n');
    while (line && *line) {
        line++;
        const char* end = line + std::strcspn(line, "\n");
        // The columns used are interface, destination and gateway; the rest of the line is not
        // looked at.
        char fields[3][32] = {};
        int found = 0;
        for (const char* c = line; c < end && found < 3;) {
            while (c < end && (*c == ' ' || *c == '\t' || *c == '\r')) c++;
            const char* start = c;
            while (c < end && *c != ' ' && *c != '\t' && *c != '\r') c++;
            if (c > start)
                copy_text(fields[found++], sizeof fields[0], start, static_cast<size_t>(c - start));
        }
        // The default route has destination zero. One with a zero gateway has no router to ask, so
        // the search goes on to later lines.
        if (found == 3 && std::strcmp(fields[1], "00000000") == 0 &&
            std::strcmp(fields[2], "00000000") != 0 && std::strlen(fields[2]) == 8 &&
            std::strspn(fields[2], "0123456789abcdefABCDEF") == 8) {
            const uint32_t v = static_cast<uint32_t>(std::strtoul(fields[2], nullptr, 16));
            char text[16];
            // On a little-endian machine the table prints the address with its bytes reversed, so
            // the lowest byte is the first octet: "0100A8C0" is 192.168.0.1.
            std::snprintf(text, sizeof text, "%u.%u.%u.%u", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF,
                          v >> 24);
            if (std::strlen(text) >= static_cast<size_t>(capacity)) return 0;
            copy_text(out, static_cast<size_t>(capacity), text);
            return 1;
        }
        line = *end ? end : nullptr;
    }
    return 0;
}

int vnet_hr_default_gateway(char* out, int capacity) {
    if (!out || capacity <= 0) return 0;
    out[0] = '\0';
    // The table is a Linux file. Where it cannot be opened the result is 0, and natpmp_start goes
    // on to STUN.
    std::FILE* f = std::fopen(k_route_table, "r");
    if (!f) return 0;
    std::string table(16384, '\0');
    // Reads one byte less than the buffer holds. A longer table is cut, which matters only if the
    // default route stands beyond that point.
    const size_t n = std::fread(table.data(), 1, table.size() - 1, f);
    std::fclose(f);
    table.resize(n);
    return vnet_hr_gateway_from_route(table.c_str(), out, capacity);
}

int vnet_hr_http_split(const char* response, int length, int* status_out, const char** body_out,
                       int* body_length_out) {
    // Returns 1 only for a response with a status line and a complete header block. The outputs
    // stay untouched otherwise, and the body is a pointer into `response`, not a copy.
    if (!response || length < 5 || std::memcmp(response, "HTTP/", 5) != 0) return 0;
    const char* end = response + length;
    const char* line_end = static_cast<const char*>(std::memchr(response, '\n', static_cast<size_t>(length)));
    if (!line_end) return 0;
    // The search ends with the first line, so a space in a later header is not taken for the one
    // before the status.
    const char* space =
        static_cast<const char*>(std::memchr(response, ' ', static_cast<size_t>(line_end - response)));
    if (!space) return 0;
    int status = 0, digits = 0;
    for (const char* c = space + 1; c < line_end && *c >= '0' && *c <= '9' && digits < 3; c++, digits++)
        status = status * 10 + (*c - '0');
    if (digits == 0) return 0;
    const char* body = nullptr;
    // Begins at the end of the status line, so a response without any headers also works. A blank
    // line counts with or without its carriage return.
    for (const char* c = line_end; c < end; c++) {
        if (*c != '\n') continue;
        if (c + 1 < end && c[1] == '\n') {
            body = c + 2;
            break;
        }
        if (c + 2 < end && c[1] == '\r' && c[2] == '\n') {
            body = c + 3;
            break;
        }
    }
    if (!body) return 0;
    if (status_out) *status_out = status;
    if (body_out) *body_out = body;
    // May be 0, when the response ends right after the blank line.
    if (body_length_out) *body_length_out = static_cast<int>(end - body);
    return 1;
}
