// What an ICE agent's owner decides from plain values: state names, the candidate texts the
// agents exchange (address classification, stripping non-relay candidates), and the automatic
// relay fallback rule with its settings. No library types and no threads.
#pragma once

#include <cstddef>
#include <cstdint>

enum VNetIceState : uint32_t {
    VNET_ICE_STATE_IDLE = 0,
    VNET_ICE_STATE_GATHERING = 1,
    VNET_ICE_STATE_CONNECTING = 2,
    VNET_ICE_STATE_CONNECTED = 3,
    VNET_ICE_STATE_COMPLETED = 4,
    VNET_ICE_STATE_FAILED = 5,
};

// A description or stripped description never exceeds this with its terminator.
static constexpr int VNET_ICE_DESCRIPTION_MAX = 4096;

enum VNetIceAddressClass : int {
    VNET_ICE_ADDRESS_OTHER = 0,  // too few fields, IPv6, a host name
    VNET_ICE_ADDRESS_PRIVATE = 1,
    VNET_ICE_ADDRESS_PUBLIC = 2,
};

#define VNET_ICE_NO_RELAY_FALLBACK_ENV "VNET_ICE_NO_RELAY_FALLBACK"
#define VNET_ICE_RELAY_FALLBACK_MS_ENV "VNET_ICE_RELAY_FALLBACK_MS"
#define VNET_ICE_RELAY_PRIVATE_MS_ENV "VNET_ICE_RELAY_PRIVATE_MS"
#define VNET_ICE_RELAY_DEAD_MS_ENV "VNET_ICE_RELAY_DEAD_MS"

struct VNetIceFallbackSettings {
    uint64_t stall_ms;    // no connection for this long: relay
    uint64_t private_ms;  // earlier when every remote candidate is private
    uint64_t dead_ms;     // completed this long ago without a word from the peer
};

// What the fallback rule looks at, as the owner sees it at one pump.
struct VNetIceFallbackView {
    uint32_t state;
    uint8_t remote_only_private;
    uint8_t peer_heard;     // any message received from the peer
    const char* path_kind;  // the selected pair's kind ("unknown" included), may be null
    uint64_t now_ms;
    uint64_t started_ms;    // ICE started or last restarted; 0 while unknown
    uint64_t completed_ms;  // completion first seen; 0 while not seen
};

enum VNetIceFallbackCause : int {
    VNET_ICE_FALLBACK_NONE = 0,
    VNET_ICE_FALLBACK_FAILED = 1,
    VNET_ICE_FALLBACK_DEAD = 2,
    VNET_ICE_FALLBACK_PRIVATE = 3,
    VNET_ICE_FALLBACK_STALL = 4,
};

// A round-trip probe datagram: a 7-character magic, 'P' (ping) or 'Q' (reply), then
// "<timestamp ms> <hold ms>"; at most VNET_ICE_PROBE_MAX bytes.
static constexpr int VNET_ICE_PROBE_MAX = 63;

struct VNetIceProbe {
    char kind;  // 'P' or 'Q'
    uint64_t stamp_ms;
    uint32_t hold_ms;
};

// ---- vnet_ice_state.cpp -----------------------------------------------------------------
// 1 for a well-formed probe under `magic`, else 0.
int vnet_ice_probe_parse(const char* magic, const void* data, int length, VNetIceProbe* out);
// The round-trip sample of a reply that arrived at `arrival_ms`: 1 and the sample, or 0 for a
// reply stamped after its arrival or 60 s or more before it.
int vnet_ice_probe_sample(const VNetIceProbe* reply, uint64_t arrival_ms, int32_t* sample_ms);
// The datagram's text; its length, 0 when it does not fit.
int vnet_ice_probe_format(const char* magic, char kind, uint64_t stamp_ms, uint32_t hold_ms, char* out,
                          int capacity);
// "idle", "gathering", "connecting", "connected", "completed", "failed", else "unknown".
const char* vnet_ice_state_name(uint32_t state);
// The address class of one candidate line ("a=candidate:", "candidate:" or neither).
int vnet_ice_candidate_address_class(const char* candidate);
// Line walking shared by the ICE texts: a line ends at LF, CR, CRLF or the end of the text.
size_t vnet_ice_line_length(const char* s);
// The start of the line after the one of `length` bytes at `s`.
const char* vnet_ice_line_next(const char* s, size_t length);
// 1 when the line begins, after spaces and tabs, with "a=candidate:" or "candidate:".
int vnet_ice_line_is_candidate(const char* s, size_t length);
// 1 when `line` (up to its first CR, LF or terminator) contains " typ relay".
int vnet_ice_line_is_relay(const char* line);
// Copies `text` without its candidate lines that are not relay candidates, each kept line
// ending in one LF. 0, or -1 when the result with its terminator would not fit
// min(capacity, VNET_ICE_DESCRIPTION_MAX) (then `out` holds nothing usable).
int vnet_ice_strip_non_relay(const char* text, char* out, int capacity);
// Fits a description into one signal text of `head_capacity` bytes. When it fits it is copied
// and 0 returned. Otherwise `head` gets the whole lines that fit (its end-of-candidates and
// options lines left out) and "a=ice-options:ice2,trickle", CRLF each, and the candidate lines
// left over go to `rest` one after another, each NUL-terminated: their count. A line is never
// cut; one that fits nowhere is dropped. -1 for bad arguments.
int vnet_ice_description_fit(const char* text, char* head, int head_capacity, char* rest, int rest_capacity);
// 1 unless VNET_ICE_NO_RELAY_FALLBACK has a value not beginning with '0'.
int vnet_ice_fallback_enabled(void);
// The three times, each its default when unset, not a number or out of its range.
void vnet_ice_fallback_settings_read(VNetIceFallbackSettings* out);
// The rule for an agent that may still fall back (TURN configured, not in force-relay mode, not
// yet used): the cause to fall back for, or VNET_ICE_FALLBACK_NONE.
int vnet_ice_fallback_decide(const VNetIceFallbackView* view, const VNetIceFallbackSettings* settings);
