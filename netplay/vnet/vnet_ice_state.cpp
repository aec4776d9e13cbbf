/*
 * Works on plain values and text, keeping nothing between calls; its only outside input is the
 * environment. Descriptions are walked line by line with the length and next-line pair, and the
 * candidate test on top of it decides what stripping keeps and what fitting spills. For the relay
 * fallback, settings are read from the environment and then passed with a snapshot of the agent to
 * a rule that returns a cause. Probe datagrams are formatted as text, parsed back strictly, and a
 * reply is turned into a round-trip sample.
 */
#include "netplay/vnet/vnet_ice_state.h"

#include <cstdio>
#include <cstring>

#include "platform/platform_env.h"

namespace {

// The length is compared first because `s` is a slice of a longer text: memcmp must not read past
// its `n` bytes.
bool starts_with(const char* s, size_t n, const char* prefix) {
    const size_t p = std::strlen(prefix);
    return n >= p && std::memcmp(s, prefix, p) == 0;
}

bool contains(const char* s, size_t n, const char* needle) {
    const size_t k = std::strlen(needle);
    // Written as i + k <= n because n - k is unsigned and would wrap when the needle is longer
    // than the line.
    for (size_t i = 0; i + k <= n; i++)
        if (std::memcmp(s + i, needle, k) == 0) return true;
    return false;
}

// Four dotted numbers 0..255 and nothing else; the address in host order.
bool parse_dotted(const char* s, uint32_t* out) {
    uint32_t value = 0;
    for (int part = 0; part < 4; part++) {
        if (part > 0) {
            if (*s != '.') return false;
            s++;
        }
        if (*s < '0' || *s > '9') return false;
        uint32_t n = 0;
        int digits = 0;
        while (*s >= '0' && *s <= '9') {
            n = n * 10 + static_cast<uint32_t>(*s - '0');
            // Checked after each digit, so n never exceeds 2559 and cannot overflow. "256" is
            // refused at its third digit, "0001" at its fourth.
            if (++digits > 3 || n > 255) return false;
            s++;
        }
        value = value << 8 | n;
    }
    if (*s) return false;
    *out = value;
    return true;
}

// Decimal digits up to the next space or the end, refusing an empty run or a value above `max`.
bool read_number(const char*& p, const char* end, uint64_t max, uint64_t* out) {
    uint64_t v = 0;
    const char* start = p;
    for (; p < end && *p >= '0' && *p <= '9'; p++) {
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        // Tests before multiplying, so v cannot wrap. With max 4294967295 and v 429496729, a digit
        // 5 passes and a digit 6 is refused. `max` must be at least 9, or max - digit itself would
        // wrap.
        if (v > (max - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *out = v;
    return p > start;
}

constexpr int k_probe_magic_length = 7;
constexpr uint64_t k_probe_max_age_ms = 60000;

// A value outside the range is replaced by the fallback, not clamped: with a range of 2000 to
// 60000 and a fallback of 5000, 1999 gives 5000.
uint64_t ranged(const char* name, int64_t lo, int64_t hi, int64_t fallback) {
    const int64_t v = platform_env_int(name, fallback);
    return static_cast<uint64_t>(v < lo || v > hi ? fallback : v);
}

}  // namespace

size_t vnet_ice_line_length(const char* s) {
    size_t n = 0;
    while (s[n] && s[n] != '\r' && s[n] != '\n') n++;
    return n;
}

// `length` must come from vnet_ice_line_length for the same `s`, so that s[length] is a line end
// or the terminator. At the terminator the pointer stays there, which is what ends the callers'
// loops. CRLF is stepped over as one ending, so it yields no extra empty line.
const char* vnet_ice_line_next(const char* s, size_t length) {
    s += length;
    if (*s == '\r' && s[1] == '\n') return s + 2;
    if (*s == '\r' || *s == '\n') return s + 1;
    return s;
}

int vnet_ice_line_is_candidate(const char* s, size_t n) {
    while (n > 0 && (*s == ' ' || *s == '\t')) {
        s++;
        n--;
    }
    return starts_with(s, n, "a=candidate:") || starts_with(s, n, "candidate:") ? 1 : 0;
}

const char* vnet_ice_state_name(uint32_t state) {
    switch (state) {
        case VNET_ICE_STATE_IDLE: return "idle";
        case VNET_ICE_STATE_GATHERING: return "gathering";
        case VNET_ICE_STATE_CONNECTING: return "connecting";
        case VNET_ICE_STATE_CONNECTED: return "connected";
        case VNET_ICE_STATE_COMPLETED: return "completed";
        case VNET_ICE_STATE_FAILED: return "failed";
        default: return "unknown";
    }
}

int vnet_ice_candidate_address_class(const char* candidate) {
    if (!candidate) return VNET_ICE_ADDRESS_OTHER;
    const char* s = candidate;
    if (std::strncmp(s, "a=", 2) == 0) s += 2;
    if (std::strncmp(s, "candidate:", 10) == 0) s += 10;
    // Fields: foundation, component, transport, priority, address.
    for (int field = 0; field < 5; field++) {
        while (*s == ' ' || *s == '\t') s++;
        if (!*s) return VNET_ICE_ADDRESS_OTHER;
        if (field == 4) break;
        while (*s && *s != ' ' && *s != '\t') s++;
    }
    char address[128];
    size_t n = 0;
    // A longer field is cut at 127 characters. That cannot change the class, since a dotted
    // address has at most 15.
    while (s[n] && s[n] != ' ' && s[n] != '\t' && n < sizeof address - 1) {
        address[n] = s[n];
        n++;
    }
    address[n] = '\0';
    uint32_t a = 0;
    if (!parse_dotted(address, &a)) return VNET_ICE_ADDRESS_OTHER;
    const uint32_t first = a >> 24, second = (a >> 16) & 0xFF;
    const bool is_private = first == 10 || first == 127 || (first == 169 && second == 254) ||
                            (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168);
    return is_private ? VNET_ICE_ADDRESS_PRIVATE : VNET_ICE_ADDRESS_PUBLIC;
}

int vnet_ice_line_is_relay(const char* line) {
    return line && contains(line, vnet_ice_line_length(line), " typ relay") ? 1 : 0;
}

int vnet_ice_strip_non_relay(const char* text, char* out, int capacity) {
    if (!text || !out || capacity <= 0) return -1;
    const size_t room =
        static_cast<size_t>(capacity < VNET_ICE_DESCRIPTION_MAX ? capacity : VNET_ICE_DESCRIPTION_MAX);
    size_t used = 0;
    const char* s = text;
    while (*s) {
        const size_t n = vnet_ice_line_length(s);
        if (!vnet_ice_line_is_candidate(s, n) || contains(s, n, " typ relay")) {
            // The two extra bytes are the LF and the final terminator. Reserving the terminator
            // for each line keeps the write after the loop in bounds: with room for 10, a first
            // line of 8 fits and one of 9 does not.
            if (used + n + 1 + 1 > room) {
                out[0] = '\0';
                return -1;
            }
            std::memcpy(out + used, s, n);
            used += n;
            out[used++] = '\n';
        }
        s = vnet_ice_line_next(s, n);
    }
    out[used] = '\0';
    return 0;
}

int vnet_ice_description_fit(const char* text, char* head, int head_capacity, char* rest, int rest_capacity) {
    static const char kTrickle[] = "a=ice-options:ice2,trickle\r\n";
    constexpr size_t kTrickleLength = sizeof kTrickle - 1;
    // The head must hold more than the 28 bytes of the trickle line, otherwise the unsigned `room`
    // below would wrap.
    if (!text || !head || head_capacity <= static_cast<int>(kTrickleLength) || !rest || rest_capacity <= 0)
        return -1;
    const size_t length = std::strlen(text);
    if (length < static_cast<size_t>(head_capacity)) {
        std::memcpy(head, text, length + 1);
        return 0;
    }
    const size_t room = static_cast<size_t>(head_capacity) - 1 - kTrickleLength;
    size_t used = 0, spilled_bytes = 0;
    int spilled = 0;
    bool full = false;
    for (const char* s = text; *s;) {
        const size_t n = vnet_ice_line_length(s);
        const bool options = starts_with(s, n, "a=ice-options:");
        const bool end = starts_with(s, n, "a=end-of-candidates");
        const bool candidate = vnet_ice_line_is_candidate(s, n) != 0;
        // The end-of-candidates line would be untrue while candidates are still to follow, and the
        // options line is replaced by the one appended at the end.
        if (n > 0 && !options && !end) {
            // Lines stay in order: once one has not fitted, the rest of the candidates trickle.
            if (!full && used + n + 2 <= room) {
                std::memcpy(head + used, s, n);
                used += n;
                head[used++] = '\r';
                head[used++] = '\n';
            } else {
                full = true;
                // Once the head is full, a line that is not a candidate is dropped. A candidate
                // too long for what is left of `rest` is skipped, but a shorter one after it may
                // still go in.
                if (candidate && spilled_bytes + n + 1 <= static_cast<size_t>(rest_capacity)) {
                    std::memcpy(rest + spilled_bytes, s, n);
                    spilled_bytes += n;
                    rest[spilled_bytes++] = '\0';
                    spilled++;
                }
            }
        }
        s = vnet_ice_line_next(s, n);
    }
    std::memcpy(head + used, kTrickle, kTrickleLength + 1);
    return spilled;
}

int vnet_ice_fallback_enabled(void) {
    const char* v = platform_env_get(VNET_ICE_NO_RELAY_FALLBACK_ENV);
    return !v || !v[0] || v[0] == '0' ? 1 : 0;
}

void vnet_ice_fallback_settings_read(VNetIceFallbackSettings* out) {
    if (!out) return;
    out->stall_ms = ranged(VNET_ICE_RELAY_FALLBACK_MS_ENV, 2000, 60000, 5000);
    out->private_ms = ranged(VNET_ICE_RELAY_PRIVATE_MS_ENV, 1000, 30000, 2500);
    out->dead_ms = ranged(VNET_ICE_RELAY_DEAD_MS_ENV, 2000, 30000, 6000);
}

// The order of the tests picks the cause. A failed agent falls back at once, a connected one only
// when its path is silent and not relayed, and the rest by elapsed time.
int vnet_ice_fallback_decide(const VNetIceFallbackView* v, const VNetIceFallbackSettings* settings) {
    if (!v || !settings) return VNET_ICE_FALLBACK_NONE;
    if (v->state == VNET_ICE_STATE_FAILED) return VNET_ICE_FALLBACK_FAILED;
    if (v->state == VNET_ICE_STATE_CONNECTED || v->state == VNET_ICE_STATE_COMPLETED) {
        // With completion at 10000 and dead_ms 6000, a silent peer counts as dead from 16000 on.
        // Hearing the peer once rules this out for good as long as peer_heard stays set.
        const bool dead = !v->peer_heard && v->completed_ms != 0 && v->now_ms >= v->completed_ms &&
                          v->now_ms - v->completed_ms >= settings->dead_ms;
        // "unknown" counts as direct, while a null or empty kind does not.
        const bool direct = v->path_kind && v->path_kind[0] && std::strcmp(v->path_kind, "relay") != 0;
        return dead && direct ? VNET_ICE_FALLBACK_DEAD : VNET_ICE_FALLBACK_NONE;
    }
    // An unknown start, or one later than now, gives 0 instead of a huge wrapped difference.
    const uint64_t elapsed = v->started_ms != 0 && v->now_ms >= v->started_ms ? v->now_ms - v->started_ms : 0;
    // The private delay can only shorten the wait: 10000 with a stall of 5000 acts as 5000.
    const uint64_t early =
        settings->private_ms < settings->stall_ms ? settings->private_ms : settings->stall_ms;
    if (v->remote_only_private && elapsed >= early) return VNET_ICE_FALLBACK_PRIVATE;
    if (elapsed >= settings->stall_ms) return VNET_ICE_FALLBACK_STALL;
    return VNET_ICE_FALLBACK_NONE;
}

// The data has no terminator, so reading is bounded by `end`. "VNETIR2P1500 20" gives kind 'P',
// stamp 1500 and hold 20; a trailing byte, even a space, refuses it. `out` is written only on
// success.
int vnet_ice_probe_parse(const char* magic, const void* data, int length, VNetIceProbe* out) {
    if (!magic || std::strlen(magic) != k_probe_magic_length || !data || !out ||
        length <= k_probe_magic_length + 1 || length > VNET_ICE_PROBE_MAX)
        return 0;
    const char* p = static_cast<const char*>(data);
    const char* end = p + length;
    if (std::memcmp(p, magic, k_probe_magic_length) != 0) return 0;
    const char kind = p[k_probe_magic_length];
    if (kind != 'P' && kind != 'Q') return 0;
    p += k_probe_magic_length + 1;
    uint64_t stamp = 0, hold = 0;
    if (!read_number(p, end, ~0ull, &stamp) || p >= end || *p++ != ' ' ||
        !read_number(p, end, 0xFFFFFFFFull, &hold) || p != end)
        return 0;
    out->kind = kind;
    out->stamp_ms = stamp;
    out->hold_ms = static_cast<uint32_t>(hold);
    return 1;
}

// The stamp must come from the same clock as `arrival_ms`. Stamp 1000, hold 30 and arrival 1120
// give a flight of 120 and a sample of 90. A hold as long as the flight gives 0, never a negative
// sample, and the age limit keeps the result within int32_t.
int vnet_ice_probe_sample(const VNetIceProbe* reply, uint64_t arrival_ms, int32_t* sample_ms) {
    if (!reply || !sample_ms || reply->stamp_ms > arrival_ms ||
        arrival_ms - reply->stamp_ms >= k_probe_max_age_ms)
        return 0;
    const uint64_t flight = arrival_ms - reply->stamp_ms;
    *sample_ms = reply->hold_ms < flight ? static_cast<int32_t>(flight - reply->hold_ms) : 0;
    return 1;
}

int vnet_ice_probe_format(const char* magic, char kind, uint64_t stamp_ms, uint32_t hold_ms, char* out,
                          int capacity) {
    if (!magic || !out || capacity <= 0) return 0;
    const int n = std::snprintf(out, static_cast<size_t>(capacity), "%s%c%llu %u", magic, kind,
                                static_cast<unsigned long long>(stamp_ms), hold_ms);
    // snprintf returns the length it needed, so a result of `capacity` or more means the text was
    // cut.
    return n > 0 && n < capacity && n <= VNET_ICE_PROBE_MAX ? n : 0;
}
