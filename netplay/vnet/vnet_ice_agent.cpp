// The ICE library here is libnice. Each of its agents gets a main context of its own, iterated
// by a thread of its own; its signal handlers are this file's four callbacks. libnice also emits
// queued signals on whichever thread leaves one of its calls, so the handlers may run on the
// owner's thread as well: the owner never calls libnice while it holds the agent's lock.
#include "netplay/vnet/vnet_ice_agent.h"

#include <glib-object.h>
#include <glib.h>
#include <nice/agent.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "netplay/vnet/vnet_address.h"
#include "netplay/vnet/vnet_platform.h"
#include "platform/platform_diag.h"

namespace {

// Bounds both the table of signalled lines and the number of candidates put into one description.
constexpr int KNOWN_LINES = 64;
constexpr int CAND_LINE_MAX = VNET_ICE_CANDIDATE_TEXT;
constexpr int ADDRESS_TEXT = 64;

// One libnice agent with the context and thread it lives on.
struct NiceSide {
    GMainContext* context = nullptr;
    NiceAgent* agent = nullptr;
    // Zero until libnice has given out a stream; nice_side_destroy relies on that to know whether
    // there is a receive callback to detach.
    guint stream = 0;
    std::thread thread;
    // Set by nice_side_destroy on the owner's thread and read by the context's thread between
    // iterations.
    std::atomic<bool> stop{false};
};

// One received datagram. The arrival time is taken in the receive handler, so the time a datagram
// then waits in the ring can be told apart from network time.
struct RecvSlot {
    uint8_t data[VNET_ICE_DATAGRAM_MAX];
    uint16_t length;
    uint64_t arrival_ms;
};

// What the library thread reports about the selected pair.
struct PairInfo {
    // Zero until a pair has been reported; the texts below mean nothing before that.
    uint8_t known;
    char local_type[8];
    char remote_type[8];
    char local_line[CAND_LINE_MAX];
    char remote_line[CAND_LINE_MAX];
    char local_address[ADDRESS_TEXT];
    char remote_address[ADDRESS_TEXT];
};

}  // namespace

// The record shared by the owner's thread and libnice's handlers. Fields used by both are either
// atomic or guarded by the lock; the rest belongs to the owner's thread. The record outlives the
// NiceSide it points to, which recreate replaces during a restart while the configuration stays.
struct VNetIceAgent {
    NiceSide* nice;

    // The configuration's copies.
    char stun_host[128];
    uint16_t stun_port;
    char turn_host[128];
    uint16_t turn_port;
    char turn_user[192];
    char turn_pass[128];
    char bind_address[64];
    uint16_t local_port;
    uint8_t gather_early;
    std::atomic<uint8_t> force_relay;  // also read by the candidate handler
    uint8_t has_turn;

    VNetIceEmitFn emit;
    void* emit_user;
    // Written by the state handler and read by the owner without the lock, hence atomic.
    std::atomic<uint32_t> state;

    // Owner-thread flags.
    uint8_t gathering_started;
    // Set when gathering was asked for while the gate was closed; a remote description or an
    // opened gate then starts it.
    uint8_t gathering_deferred;
    uint8_t remote_applied;
    // The ICE role is set once per libnice agent, by whichever comes first: gathering makes this
    // side controlling, a remote description makes it controlled.
    uint8_t role_decided;
    // While set, remote descriptions and remote candidates are ignored; sending and receiving go
    // on.
    uint8_t frozen;
    // Allows one switch to relay only. It survives recreate, so a restarted agent does not fall
    // back again.
    uint8_t relay_fallback_done;
    // These two count the candidates that arrive as signals of their own, and how many of them
    // have a public address.
    uint32_t remote_candidates;
    uint32_t remote_public;
    std::atomic<uint8_t> selected_logged;

    // Everything below is guarded by `lock`.
    std::mutex lock;
    uint8_t gathering_done_pending;
    RecvSlot recv[VNET_ICE_RECV_SLOTS];
    // The read index is the oldest slot and the write index the next one to fill. They are equal
    // both when the ring is empty and when it is full, so the count decides.
    int recv_read, recv_write, recv_count;
    uint32_t recv_drops;
    char candidates[VNET_ICE_CANDIDATE_SLOTS][VNET_ICE_CANDIDATE_TEXT];
    int cand_read, cand_write, cand_count;
    // Local candidate lines already signalled (in a description or queued), so that a candidate
    // libnice reports after it was put into the description is not sent twice.
    char known[KNOWN_LINES][CAND_LINE_MAX];
    int known_count;
    PairInfo pair;

    // Owner-thread scratch, so that nothing is allocated after creation.
    char desc[VNET_ICE_DESCRIPTION_MAX * 2];
    char stripped[VNET_ICE_DESCRIPTION_MAX];
    char lines[KNOWN_LINES][CAND_LINE_MAX];
    char polled[VNET_ICE_CANDIDATE_SLOTS][VNET_ICE_CANDIDATE_TEXT];
    char kept[VNET_ICE_CANDIDATE_SLOTS][VNET_ICE_CANDIDATE_TEXT];
    // Holds the candidates that did not fit into a description signal, as terminated strings one
    // after another.
    char spill[VNET_ICE_DESCRIPTION_MAX];
};

namespace {

// Copies at most size - 1 bytes and terminates.
void copy_bounded(char* dst, size_t size, const char* src) {
    if (!src) src = "";
    const size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// An unknown type gives an empty text, which format_candidate takes as a reason to refuse the
// candidate.
const char* type_name(NiceCandidateType type) {
    switch (type) {
        case NICE_CANDIDATE_TYPE_HOST: return "host";
        case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE: return "srflx";
        case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE: return "prflx";
        case NICE_CANDIDATE_TYPE_RELAYED: return "relay";
        default: return "";
    }
}

void format_address(const NiceAddress* a, char* out, size_t size) {
    char ip[NICE_ADDRESS_STRING_LEN];
    nice_address_to_string(a, ip);
    std::snprintf(out, size, "%s:%u", ip, nice_address_get_port(a));
}

// The agent's own candidate line; false for what it never signals (TCP, IPv6, prflx, other
// components).
bool format_candidate(const NiceCandidate* c, char* out, size_t size) {
    if (c->transport != NICE_CANDIDATE_TRANSPORT_UDP || c->component_id != 1 ||
        nice_address_ip_version(&c->addr) != 4)
        return false;
    const char* type = type_name(c->type);
    if (c->type == NICE_CANDIDATE_TYPE_PEER_REFLEXIVE || !type[0]) return false;
    char ip[NICE_ADDRESS_STRING_LEN];
    nice_address_to_string(&c->addr, ip);
    const bool related = c->type != NICE_CANDIDATE_TYPE_HOST;
    const int n = std::snprintf(out, size, "a=candidate:%s 1 UDP %u %s %u typ %s%s", c->foundation,
                                static_cast<unsigned>(c->priority), ip, nice_address_get_port(&c->addr), type,
                                related ? " raddr 0.0.0.0 rport 0" : "");
    // A line that was cut short counts as a failure, so half a candidate is never signalled.
    return n > 0 && static_cast<size_t>(n) < size;
}

// Compares whole lines, so the same address with another priority counts as a new candidate. The
// caller holds the lock.
bool is_known(VNetIceAgent* a, const char* line) {
    for (int i = 0; i < a->known_count; i++)
        if (std::strcmp(a->known[i], line) == 0) return true;
    return false;
}

// Once all 64 entries are used, further lines are not recorded and can no longer be recognised as
// repeats. The caller holds the lock.
void remember(VNetIceAgent* a, const char* line) {
    if (is_known(a, line) || a->known_count >= KNOWN_LINES) return;
    copy_bounded(a->known[a->known_count++], CAND_LINE_MAX, line);
}

// Queues a line for the owner's next poll. When the ring is full the oldest line gives way, so the
// handler neither waits nor allocates. The caller holds the lock.
void push_candidate_locked(VNetIceAgent* a, const char* line) {
    if (a->cand_count == VNET_ICE_CANDIDATE_SLOTS) {
        a->cand_read = (a->cand_read + 1) % VNET_ICE_CANDIDATE_SLOTS;
        a->cand_count--;
    }
    copy_bounded(a->candidates[a->cand_write], VNET_ICE_CANDIDATE_TEXT, line);
    a->cand_write = (a->cand_write + 1) % VNET_ICE_CANDIDATE_SLOTS;
    a->cand_count++;
}

// Forgets what belonged to one libnice agent. The drop counter is left alone, so it keeps counting
// across restarts. The caller holds the lock.
void clear_rings_locked(VNetIceAgent* a) {
    a->recv_read = a->recv_write = a->recv_count = 0;
    a->cand_read = a->cand_write = a->cand_count = 0;
    a->gathering_done_pending = 0;
    a->known_count = 0;
    std::memset(&a->pair, 0, sizeof a->pair);
}

// Called by both the state handler and the pair handler, because either event may come first. It
// prints only when a pair is known and the state is connected or completed. The pair is copied
// under the lock and printed without it.
void log_selected_pair(VNetIceAgent* a) {
    PairInfo p;
    {
        std::lock_guard<std::mutex> g(a->lock);
        p = a->pair;
    }
    const uint32_t st = a->state.load();
    if (!p.known || (st != VNET_ICE_STATE_CONNECTED && st != VNET_ICE_STATE_COMPLETED)) return;
    // The exchange lets one caller through even if both handlers get here together; recreate
    // resets the flag for the next agent.
    if (a->selected_logged.exchange(1)) return;
    platform_diag("vnet_ice", "vnet_ice: selected candidates\n  local:  %s\n  remote: %s\n",
                  p.local_line[0] ? p.local_line : "(none)", p.remote_line[0] ? p.remote_line : "(none)");
    if (a->force_relay.load() &&
        !(std::strcmp(p.local_type, "relay") == 0 && std::strcmp(p.remote_type, "relay") == 0))
        platform_diag(
            "vnet_ice",
            "vnet_ice: force_relay but pair is local=%s remote=%s (libjuice still gathers local host; "
            "non-relay was stripped from signaled SDP/trickle)\n",
            p.local_type[0] ? p.local_type : "unknown", p.remote_type[0] ? p.remote_type : "unknown");
    platform_diag("vnet_ice", "vnet_ice: selected addresses local=%s remote=%s\n",
                  p.local_address[0] ? p.local_address : "(none)",
                  p.remote_address[0] ? p.remote_address : "(none)");
}

// ---- libnice's handlers (its thread, or the owner's inside a libnice call) ----------------

void on_candidate(NiceAgent*, NiceCandidate* c, gpointer user) {
    auto* a = static_cast<VNetIceAgent*>(user);
    char line[CAND_LINE_MAX];
    if (!format_candidate(c, line, sizeof line)) return;
    if (a->force_relay.load() && !vnet_ice_line_is_relay(line)) return;
    // The check, the record and the queue entry happen under one lock, so gather_now sees a
    // candidate either both known and queued or not at all.
    std::lock_guard<std::mutex> g(a->lock);
    if (is_known(a, line)) return;
    remember(a, line);
    push_candidate_locked(a, line);
}

// Only leaves a note. The owner reports the end of gathering, either inside the description
// (gather_now) or as a signal of its own (poll), so the emit callback is not run from a handler.
void on_gathering_done(NiceAgent*, guint, gpointer user) {
    auto* a = static_cast<VNetIceAgent*>(user);
    std::lock_guard<std::mutex> g(a->lock);
    a->gathering_done_pending = 1;
}

void on_state(NiceAgent*, guint, guint component, guint state, gpointer user) {
    auto* a = static_cast<VNetIceAgent*>(user);
    if (component != 1) return;
    {
        std::lock_guard<std::mutex> g(a->lock);
        // States 1 to 5 are stored under libnice's own numbers and anything else becomes 0. The
        // block ends before the logging call because log_selected_pair takes the same lock, which
        // is not recursive.
        a->state.store(state >= 1 && state <= 5 ? state : 0);
    }
    if (state == VNET_ICE_STATE_CONNECTED || state == VNET_ICE_STATE_COMPLETED) log_selected_pair(a);
    if (state == VNET_ICE_STATE_FAILED)
        platform_diag("vnet_ice", "vnet_ice: state=FAILED (check STUN/TURN / NAT path)\n");
}

void on_selected_pair(NiceAgent*, guint, guint component, NiceCandidate* local, NiceCandidate* remote,
                      gpointer user) {
    auto* a = static_cast<VNetIceAgent*>(user);
    if (component != 1 || !local || !remote) return;
    PairInfo p{};
    p.known = 1;
    copy_bounded(p.local_type, sizeof p.local_type, type_name(local->type));
    copy_bounded(p.remote_type, sizeof p.remote_type, type_name(remote->type));
    // A peer reflexive or IPv6 candidate gets no line here, so its text stays empty and the log
    // prints "(none)"; the type and address fields are filled all the same.
    format_candidate(local, p.local_line, sizeof p.local_line);
    format_candidate(remote, p.remote_line, sizeof p.remote_line);
    format_address(&local->addr, p.local_address, sizeof p.local_address);
    format_address(&remote->addr, p.remote_address, sizeof p.remote_address);
    {
        std::lock_guard<std::mutex> g(a->lock);
        a->pair = p;
    }
    log_selected_pair(a);
}

// One filter for the whole process: the datagrams of all agents pass through it.
std::atomic<VNetIceRecvFilterFn> s_recv_filter{nullptr};
std::atomic<void*> s_recv_filter_user{nullptr};

// Puts one datagram into the receive ring. Empty and oversized ones are dropped at the door, which
// keeps the copy within a slot.
void on_datagram(NiceAgent*, guint, guint component, guint length, gchar* bytes, gpointer user) {
    auto* a = static_cast<VNetIceAgent*>(user);
    if (component != 1 || length == 0 || length > VNET_ICE_DATAGRAM_MAX) return;
    const VNetIceRecvFilterFn filter = s_recv_filter.load();
    // Runs before the lock is taken, on whichever thread delivers the datagram. A result of 0
    // keeps the datagram out of the ring.
    if (filter && !filter(bytes, static_cast<int>(length), s_recv_filter_user.load())) return;
    const uint64_t now = vnet_os_monotonic_ms();
    std::lock_guard<std::mutex> g(a->lock);
    // A full ring gives up its oldest datagram for the new one and counts the loss, so a slow
    // owner sees recent traffic rather than stale traffic.
    if (a->recv_count == VNET_ICE_RECV_SLOTS) {
        a->recv_read = (a->recv_read + 1) % VNET_ICE_RECV_SLOTS;
        a->recv_count--;
        a->recv_drops++;
    }
    RecvSlot& s = a->recv[a->recv_write];
    std::memcpy(s.data, bytes, length);
    s.length = static_cast<uint16_t>(length);
    s.arrival_ms = now;
    a->recv_write = (a->recv_write + 1) % VNET_ICE_RECV_SLOTS;
    a->recv_count++;
}

// ---- the libnice side ---------------------------------------------------------------------

void run_context(NiceSide* side) {
    // Each iteration blocks until the context has work, so setting the stop flag alone would not
    // end the loop; nice_side_destroy also wakes the context.
    g_main_context_push_thread_default(side->context);
    while (!side->stop.load()) g_main_context_iteration(side->context, TRUE);
    g_main_context_pop_thread_default(side->context);
}

// Stops every handler of `side` for good, then frees it. Handlers are disconnected first, so no
// new emission reaches the agent; joining the context's thread waits out one that is running.
// A TURN allocation is left to expire on its server: libnice's graceful close takes about two
// seconds on loopback, too long for the owner's loop (libnice warns about it when freeing).
void nice_side_destroy(VNetIceAgent* a, NiceSide* side) {
    // Null is normal here: a failed recreate leaves the agent without a side. The caller must not
    // hold the agent's lock, because the join below waits for a running handler that may need it.
    if (!side) return;
    if (side->agent) {
        // Matches on the user pointer, so it removes the handlers that nice_side_create connected
        // with this agent.
        g_signal_handlers_disconnect_by_data(side->agent, a);
        // A null function detaches on_datagram, which is attached separately and is not one of the
        // signal handlers.
        if (side->stream)
            nice_agent_attach_recv(side->agent, side->stream, 1, side->context, nullptr, nullptr);
    }
    // The thread is not joinable when creation failed before starting it. The flag is set before
    // the wakeup, so the iteration that returns finds it set.
    if (side->thread.joinable()) {
        side->stop.store(true);
        g_main_context_wakeup(side->context);
        side->thread.join();
    }
    // Released only after the join, so the context's thread is no longer running inside libnice;
    // the context goes after the agent that uses it.
    if (side->agent) g_object_unref(side->agent);
    if (side->context) g_main_context_unref(side->context);
    delete side;
}

// The local addresses libnice gathers on: the bind address, else the machine's IPv4 interface
// addresses other than loopback, else loopback (a machine or namespace with nothing else).
bool add_local_addresses(VNetIceAgent* a, NiceAgent* agent) {
    int added = 0;
    auto add = [&](uint32_t host_order) {
        VNetSockAddr sa = vnet_sockaddr_ipv4(host_order, 0);
        char text[32];
        vnet_sockaddr_format(&sa, text, sizeof text);
        // The formatted text is "a.b.c.d:0", and libnice wants the address alone, so the port is
        // cut off.
        char* colon = std::strrchr(text, ':');
        if (colon) *colon = '\0';
        NiceAddress addr;
        nice_address_init(&addr);
        if (nice_address_set_from_string(&addr, text) && nice_agent_add_local_address(agent, &addr)) added++;
    };
    if (a->bind_address[0]) {
        VNetSockAddr sa;
        if (vnet_os_resolve_sockaddr(a->bind_address, 0, &sa) != 0) return false;
        const uint32_t host = vnet_sockaddr_address(&sa);
        if (host != 0) {
            add(host);
            return added > 0;
        }
    }
    VNetOsInterface found[32];
    const VNetOsTable* t = vnet_os_table();
    int n = t->ipv4_interfaces(t->user, found, 32);
    // Keeps the loop inside the array whatever count the table returns.
    if (n > 32) n = 32;
    uint32_t loopback = 0;
    for (int i = 0; i < n; i++) {
        const int cls = vnet_ipv4_address_class(found[i].addr);
        // Class 4 is loopback. The first such address is only remembered, to be used if nothing
        // else could be added; negative classes are passed over.
        if (cls == 4) {
            if (!loopback) loopback = found[i].addr;
        } else if (cls >= 0) {
            add(found[i].addr);
        }
    }
    if (added == 0 && loopback) add(loopback);
    return added > 0;
}

// Resolves a server through the OS layer into libnice's dotted text.
bool server_ip(const char* host, uint16_t port, char* out, size_t size) {
    VNetSockAddr sa;
    // A zero address counts as a failure, since no server can be reached there.
    if (vnet_os_resolve_sockaddr(host, port, &sa) != 0 || vnet_sockaddr_address(&sa) == 0) return false;
    char text[32];
    vnet_sockaddr_format(&sa, text, sizeof text);
    char* colon = std::strrchr(text, ':');
    if (colon) *colon = '\0';
    copy_bounded(out, size, text);
    return true;
}

// Builds a ready libnice side from the agent's configuration, or returns null after undoing what
// was built. It reads force_relay, so a caller that changes the mode must do so first. Gathering
// is not started here.
NiceSide* nice_side_create(VNetIceAgent* a) {
    auto* side = new (std::nothrow) NiceSide;
    if (!side) return nullptr;
    side->context = g_main_context_new();
    // The trickle option suits gather_now, which sends its description before gathering has ended
    // and leaves later candidates to poll.
    side->agent =
        nice_agent_new_full(side->context, NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_ICE_TRICKLE);
    if (!side->agent) {
        nice_side_destroy(a, side);
        return nullptr;
    }
    GObjectClass* klass = G_OBJECT_GET_CLASS(side->agent);
    // The property exists only where libnice was built with UPnP support, and setting an unknown
    // property makes GLib print a warning.
    if (g_object_class_find_property(klass, "upnp")) g_object_set(side->agent, "upnp", FALSE, nullptr);
    g_object_set(side->agent, "ice-tcp", FALSE, "ice-udp", TRUE, nullptr);
    const bool relay_only = a->force_relay.load() != 0;
    // Set only when there is a TURN server. Without one, the filters on lines and descriptions
    // still apply, but libnice is not told to use relays alone.
    if (relay_only && a->has_turn) g_object_set(side->agent, "force-relay", TRUE, nullptr);
    // With relay only, server reflexive candidates would be filtered out later, so STUN is not
    // asked at all. A STUN server that does not resolve is merely logged, whereas a TURN server
    // that does not resolve fails the creation.
    if (a->stun_host[0] && !relay_only) {
        char ip[32];
        if (server_ip(a->stun_host, a->stun_port, ip, sizeof ip))
            g_object_set(side->agent, "stun-server", ip, "stun-server-port", static_cast<guint>(a->stun_port),
                         nullptr);
        else
            platform_diag("vnet_ice", "vnet_ice: STUN server %s not resolved; gathering without it\n",
                          a->stun_host);
    }
    side->stream = nice_agent_add_stream(side->agent, 1);
    bool ok = side->stream != 0 && add_local_addresses(a, side->agent);
    // A range with equal ends pins the stream to the configured port; with port 0 libnice chooses.
    if (ok && a->local_port)
        nice_agent_set_port_range(side->agent, side->stream, 1, a->local_port, a->local_port);
    if (ok && a->has_turn) {
        char ip[32];
        ok = server_ip(a->turn_host, a->turn_port, ip, sizeof ip) &&
             nice_agent_set_relay_info(side->agent, side->stream, 1, ip, a->turn_port, a->turn_user,
                                       a->turn_pass, NICE_RELAY_TYPE_TURN_UDP);
    }
    if (ok) {
        // The handlers are connected before anything gathers and before the thread runs, so no
        // event can come too early to be seen.
        g_signal_connect(side->agent, "new-candidate-full", G_CALLBACK(on_candidate), a);
        g_signal_connect(side->agent, "candidate-gathering-done", G_CALLBACK(on_gathering_done), a);
        g_signal_connect(side->agent, "component-state-changed", G_CALLBACK(on_state), a);
        g_signal_connect(side->agent, "new-selected-pair-full", G_CALLBACK(on_selected_pair), a);
        ok = nice_agent_attach_recv(side->agent, side->stream, 1, side->context, on_datagram, a);
    }
    if (!ok) {
        nice_side_destroy(a, side);
        return nullptr;
    }
    // Started last: until here the context is not iterated and the agent can be set up
    // undisturbed, and the failure paths above have no thread to join.
    side->thread = std::thread(run_context, side);
    return side;
}

// ---- owner-thread helpers -------------------------------------------------------------------

void emit_signal(VNetIceAgent* a, uint32_t type, const char* text) {
    if (!a->emit) return;
    VNetIceSignal s{};
    s.type = type;
    s.sender = VNET_ICE_SENDER_UNKNOWN;
    copy_bounded(s.text, sizeof s.text, text);
    a->emit(&s, a->emit_user);
}

// Emits a local description; one too long for a signal goes out in parts (see
// vnet_ice_description_fit), followed by the end of gathering when the description carried it.
void emit_description(VNetIceAgent* a, const char* text, bool gathering_done) {
    char head[VNET_ICE_SIGNAL_TEXT];
    const int spilled = vnet_ice_description_fit(text, head, sizeof head, a->spill, sizeof a->spill);
    // A negative result means the description could not be split to fit, and nothing is sent.
    if (spilled < 0) return;
    emit_signal(a, VNET_ICE_SIGNAL_LOCAL_DESCRIPTION, head);
    if (spilled == 0) return;
    const char* at = a->spill;
    // The parts lie back to back, so the next one starts just after the terminator of the current
    // one.
    for (int i = 0; i < spilled; i++, at += std::strlen(at) + 1)
        emit_signal(a, VNET_ICE_SIGNAL_LOCAL_CANDIDATE, at);
    // The end goes after the last part, so the peer does not hear of it while candidates are still
    // to come. When everything fitted into one signal, the marker inside the description is
    // enough.
    if (gathering_done) emit_signal(a, VNET_ICE_SIGNAL_GATHERING_DONE, "");
}

// Starts gathering and emits the local description with the candidates known so far; poll sends
// the later ones. Returns 0 without doing anything if gathering has already started, so the
// several places that may trigger it need not coordinate. -1 means there is no libnice side or
// libnice refused.
int gather_now(VNetIceAgent* a) {
    if (!a->nice) return -1;
    if (a->gathering_started) return 0;
    NiceSide* side = a->nice;
    // No remote description has come yet, so this side makes the offer and takes the controlling
    // role.
    if (!a->role_decided) {
        g_object_set(side->agent, "controlling-mode", TRUE, nullptr);
        a->role_decided = 1;
    }
    if (!nice_agent_gather_candidates(side->agent, side->stream)) return -1;
    a->gathering_started = 1;
    a->gathering_deferred = 0;

    // Read before the candidates are fetched: if the end was already signalled, the list fetched
    // afterwards is complete. Read later, the flag could vouch for a candidate that the list
    // lacks.
    bool done;
    {
        std::lock_guard<std::mutex> g(a->lock);
        done = a->gathering_done_pending != 0;
    }
    gchar* ufrag = nullptr;
    gchar* pwd = nullptr;
    nice_agent_get_local_credentials(side->agent, side->stream, &ufrag, &pwd);
    GSList* cands = nice_agent_get_local_candidates(side->agent, side->stream, 1);

    char* desc = a->desc;
    const size_t desc_size = sizeof a->desc;
    auto& lines = a->lines;
    int line_count = 0;
    int used = std::snprintf(desc, desc_size, "a=ice-ufrag:%s\r\na=ice-pwd:%s\r\n", ufrag ? ufrag : "",
                             pwd ? pwd : "");
    g_free(ufrag);
    g_free(pwd);
    for (GSList* i = cands; i; i = i->next) {
        char line[CAND_LINE_MAX];
        if (line_count >= KNOWN_LINES) break;
        if (!format_candidate(static_cast<NiceCandidate*>(i->data), line, sizeof line)) continue;
        if (a->force_relay.load() && !vnet_ice_line_is_relay(line)) continue;
        // The 64 spare bytes cover this line's break and the longest ending added below: 2 + 41 =
        // 43 bytes. A candidate left out here stays in the queue if the handler put it there, and
        // poll sends it.
        if (used + static_cast<int>(std::strlen(line)) + 64 >= VNET_ICE_DESCRIPTION_MAX) break;
        copy_bounded(lines[line_count++], CAND_LINE_MAX, line);
        used += std::snprintf(desc + used, desc_size - static_cast<size_t>(used), "%s\r\n", line);
    }
    // libnice handed out copies, so both the list and its candidates are freed here.
    g_slist_free_full(cands, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
    {
        std::lock_guard<std::mutex> g(a->lock);
        // A candidate that the handler reports after this is recognised as already sent and is not
        // queued again.
        for (int i = 0; i < line_count; i++) remember(a, lines[i]);
        // Drop queued candidates that the description carries already.
        auto& keep = a->kept;
        int kept = 0;
        while (a->cand_count > 0) {
            const char* c = a->candidates[a->cand_read];
            bool in_description = false;
            for (int i = 0; i < line_count && !in_description; i++)
                in_description = std::strcmp(lines[i], c) == 0;
            if (!in_description) copy_bounded(keep[kept++], VNET_ICE_CANDIDATE_TEXT, c);
            a->cand_read = (a->cand_read + 1) % VNET_ICE_CANDIDATE_SLOTS;
            a->cand_count--;
        }
        // The queue is empty at this point, so it is refilled from slot 0. No more lines come back
        // than were taken out, so none is pushed over the edge.
        a->cand_read = a->cand_write = 0;
        for (int i = 0; i < kept; i++) push_candidate_locked(a, keep[i]);
        // The end of gathering goes into the description only when nothing is left to trickle.
        done = done && kept == 0;
        // The description now carries the end of gathering; left set, the flag would make poll
        // signal it a second time.
        if (done) a->gathering_done_pending = 0;
    }
    std::snprintf(desc + used, desc_size - static_cast<size_t>(used), "%s",
                  done ? "a=end-of-candidates\r\na=ice-options:ice2\r\n" : "a=ice-options:ice2,trickle\r\n");
    if (a->force_relay.load()) {
        if (vnet_ice_strip_non_relay(desc, a->stripped, sizeof a->stripped) == 0)
            copy_bounded(desc, desc_size, a->stripped);
    }
    emit_description(a, desc, done);
    return 0;
}

// Ufrag and password texts: ICE characters only, of a sane length.
bool credential_ok(const char* s, size_t n, size_t min) {
    // The upper limit of 256 lets the text and its terminator fit the 260-byte buffers of
    // apply_remote_description.
    if (n < min || n > 256) return false;
    for (size_t i = 0; i < n; i++) {
        const char c = s[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '+' || c == '/';
        if (!ok) return false;
    }
    return true;
}

// A remote candidate line ready for libnice: "a=candidate:" form, component 1, UDP, a dotted
// IPv4 address and a port; null otherwise (IPv6, host names, TCP and torn lines are refused).
NiceCandidate* parse_remote_candidate(VNetIceAgent* a, const char* s, size_t n) {
    while (n > 0 && (*s == ' ' || *s == '\t')) {
        s++;
        n--;
    }
    // The prefix is removed here and put back below, so "candidate:..." and "a=candidate:..." end
    // up as the same line.
    if (n >= 2 && std::memcmp(s, "a=", 2) == 0) {
        s += 2;
        n -= 2;
    }
    // At most 480 characters plus "a=" and the terminator make 483, so the copy into the 512-byte
    // line is never cut.
    if (n < 10 || std::memcmp(s, "candidate:", 10) != 0 || n > 480) return nullptr;
    char line[512];
    std::snprintf(line, sizeof line, "a=%.*s", static_cast<int>(n), s);
    char foundation[64], transport[16], address[64], typ[8], type[16];
    unsigned component = 0, port = 0;
    unsigned long priority = 0;
    // Reading starts after the 12 characters of "a=candidate:". Each width is one less than its
    // array. All eight fields must be there; anything after the type, such as a related address,
    // is not examined here but still reaches libnice in the line.
    if (std::sscanf(line + 12, "%63s %u %15s %lu %63s %u %7s %15s", foundation, &component, transport,
                    &priority, address, &port, typ, type) != 8)
        return nullptr;
    uint32_t ip = 0;
    if (component != 1 || g_ascii_strcasecmp(transport, "udp") != 0 || port == 0 || port > 65535 ||
        std::strcmp(typ, "typ") != 0 || platform_net_parse_ipv4(address, &ip) != 0)
        return nullptr;
    NiceCandidate* c = nice_agent_parse_remote_candidate_sdp(a->nice->agent, a->nice->stream, line);
    // Checks what libnice made of the line, too, so only UDP over IPv4 gets through.
    if (c && (c->transport != NICE_CANDIDATE_TRANSPORT_UDP || nice_address_ip_version(&c->addr) != 4)) {
        nice_candidate_free(c);
        return nullptr;
    }
    return c;
}

// Takes over the list: its nodes and candidates are freed here whether or not libnice was given
// them. An empty list does nothing.
void add_remote_candidates(VNetIceAgent* a, GSList* list) {
    if (list) nice_agent_set_remote_candidates(a->nice->agent, a->nice->stream, 1, list);
    g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
}

// Applies a remote description: 0, or -1 when it lacks credentials (then nothing changed).
int apply_remote_description(VNetIceAgent* a, const char* text) {
    const char *ufrag = nullptr, *pwd = nullptr;
    size_t ufrag_n = 0, pwd_n = 0;
    bool end = false;
    // The first pass only looks for credentials and the end marker. The candidates wait for a
    // second pass, since the credentials may stand below them in the text.
    for (const char* s = text; *s;) {
        const size_t n = vnet_ice_line_length(s);
        if (n > 12 && std::memcmp(s, "a=ice-ufrag:", 12) == 0) {
            ufrag = s + 12;
            ufrag_n = n - 12;
        } else if (n > 10 && std::memcmp(s, "a=ice-pwd:", 10) == 0) {
            pwd = s + 10;
            pwd_n = n - 10;
        } else if (n >= 19 && std::memcmp(s, "a=end-of-candidates", 19) == 0) {
            end = true;
        }
        s = vnet_ice_line_next(s, n);
    }
    // ICE asks for at least 4 characters of ufrag and 22 of password. The test comes before any
    // call that changes the agent, so a refused description leaves no trace.
    if (!ufrag || !pwd || !credential_ok(ufrag, ufrag_n, 4) || !credential_ok(pwd, pwd_n, 22)) return -1;
    char u[260], p[260];
    std::snprintf(u, sizeof u, "%.*s", static_cast<int>(ufrag_n), ufrag);
    std::snprintf(p, sizeof p, "%.*s", static_cast<int>(pwd_n), pwd);
    // A description that arrives before this side has gathered is an offer, so this side is
    // controlled. If it gathered first, it is already controlling and stays so.
    if (!a->role_decided) {
        g_object_set(a->nice->agent, "controlling-mode", FALSE, nullptr);
        a->role_decided = 1;
    }
    if (!nice_agent_set_remote_credentials(a->nice->agent, a->nice->stream, u, p)) return -1;
    GSList* list = nullptr;
    for (const char* s = text; *s;) {
        const size_t n = vnet_ice_line_length(s);
        if (vnet_ice_line_is_candidate(s, n)) {
            NiceCandidate* c = parse_remote_candidate(a, s, n);
            if (c) list = g_slist_append(list, c);
        }
        s = vnet_ice_line_next(s, n);
    }
    add_remote_candidates(a, list);
    // Tells libnice that no more remote candidates will come, so it need not keep waiting for them
    // before giving up.
    if (end) nice_agent_peer_candidate_gathering_done(a->nice->agent, a->nice->stream);
    return 0;
}

// Recreates the libnice side in place: rings, flags, counts and state start anew; the record,
// callback, configuration and drop count stay.
bool recreate(VNetIceAgent* a, bool unfreeze) {
    // The old side has to be gone before the rings are cleared, or one of its handlers could still
    // add an old candidate or datagram.
    nice_side_destroy(a, a->nice);
    a->nice = nullptr;
    {
        std::lock_guard<std::mutex> g(a->lock);
        clear_rings_locked(a);
    }
    // The new libnice agent has no role, no remote description and no candidates, so the flags
    // about them go back too. relay_fallback_done is left as it is.
    a->remote_applied = a->gathering_started = a->gathering_deferred = a->role_decided = 0;
    a->selected_logged.store(0);
    a->remote_candidates = a->remote_public = 0;
    a->state.store(0);
    if (unfreeze) a->frozen = 0;
    // On failure the agent stays without a side, which the functions that use it check for.
    a->nice = nice_side_create(a);
    return a->nice != nullptr;
}

// Applies a remote description. The first one answers or opens the session; any later one is taken
// as a restart by the peer, for which the libnice side is built anew, since the old one holds the
// old credentials.
void apply_remote_description_signal(VNetIceAgent* a, const char* text) {
    if (a->frozen || !text[0]) return;
    bool regather = false;
    if (a->remote_applied) {
        // The peer restarted and waits for a new description from this side: an agent that had
        // gathered gathers again, whatever its gate says.
        regather = a->gathering_started != 0;
        // A peer that restarts may have fallen back to relay, so this side follows if it has a
        // TURN server. Marking the fallback as done keeps it from starting a restart of its own
        // afterwards. The mode must be set before recreate, which reads it.
        if (a->has_turn && !a->force_relay.load()) {
            a->force_relay.store(1);
            a->relay_fallback_done = 1;
            platform_diag("vnet_ice", "vnet_ice: peer ICE restart — adopting force_relay\n");
        }
        if (!recreate(a, false)) return;
    }
    if (!a->nice) return;
    const char* use = text;
    if (a->force_relay.load() && vnet_ice_strip_non_relay(text, a->stripped, sizeof a->stripped) == 0)
        use = a->stripped;
    if (apply_remote_description(a, use) != 0) return;
    a->remote_applied = 1;
    // Answers when gathering was put off, when the gate had been waiting for this description, or
    // after a restart. If gathering is already running, gather_now returns without sending again.
    if (a->gathering_deferred || !a->gather_early || regather) gather_now(a);
}

void apply_remote_candidate(VNetIceAgent* a, const char* text) {
    if (a->frozen || !a->nice || !text[0]) return;
    if (a->force_relay.load() && !vnet_ice_line_is_relay(text)) return;
    // Counted before the line is parsed, so a candidate that libnice is not given, such as an IPv6
    // one, still counts as a remote candidate.
    a->remote_candidates++;
    if (vnet_ice_candidate_address_class(text) == VNET_ICE_ADDRESS_PUBLIC) a->remote_public++;
    NiceCandidate* c = parse_remote_candidate(a, text, vnet_ice_line_length(text));
    if (c) add_remote_candidates(a, g_slist_append(nullptr, c));
}

}  // namespace

VNetIceAgent* vnet_ice_agent_create(const VNetIceConfig* config, VNetIceEmitFn emit, void* user) {
    if (!config) return nullptr;
    auto* a = new (std::nothrow) VNetIceAgent();
    if (!a) return nullptr;
    a->emit = emit;
    a->emit_user = user;
    if (config->stun_host && config->stun_host[0]) {
        copy_bounded(a->stun_host, sizeof a->stun_host, config->stun_host);
        a->stun_port = config->stun_port ? config->stun_port : 3478;
    }
    // TURN needs a host, a user and a password; if one is missing, the agent works as if no relay
    // had been configured.
    if (config->turn_host && config->turn_host[0] && config->turn_user && config->turn_pass) {
        copy_bounded(a->turn_host, sizeof a->turn_host, config->turn_host);
        copy_bounded(a->turn_user, sizeof a->turn_user, config->turn_user);
        copy_bounded(a->turn_pass, sizeof a->turn_pass, config->turn_pass);
        // 3478 is the standard port of both STUN and TURN.
        a->turn_port = config->turn_port ? config->turn_port : 3478;
        a->has_turn = 1;
    }
    if (config->bind_address && config->bind_address[0])
        copy_bounded(a->bind_address, sizeof a->bind_address, config->bind_address);
    a->local_port = config->local_port;
    a->gather_early = config->gather_early;
    // Set before the libnice side is created, because the choice of servers and the relay-only
    // property depend on it.
    a->force_relay.store(config->force_relay ? 1 : 0);
    a->nice = nice_side_create(a);
    if (!a->nice) {
        delete a;
        return nullptr;
    }
    if (a->force_relay.load()) {
        if (a->has_turn)
            platform_diag(
                "vnet_ice",
                "vnet_ice: force_relay — strip non-relay from SDP/trickle (no STUN/srflx; libjuice may "
                "still gather local host)\n");
        else
            platform_diag(
                "vnet_ice",
                "vnet_ice: force_relay set but no TURN server in VNetIceConfig — agent created without "
                "relay\n");
    }
    return a;
}

void vnet_ice_agent_set_recv_filter(VNetIceRecvFilterFn filter, void* user) {
    // The function is cleared first and set last, so the new filter becomes visible only once its
    // user pointer is in place.
    s_recv_filter.store(nullptr);
    s_recv_filter_user.store(user);
    s_recv_filter.store(filter);
}

void vnet_ice_agent_destroy(VNetIceAgent* agent) {
    if (!agent) return;
    nice_side_destroy(agent, agent->nice);
    agent->nice = nullptr;
    delete agent;
}

void vnet_ice_agent_set_emit(VNetIceAgent* agent, VNetIceEmitFn emit, void* user) {
    if (!agent) return;
    agent->emit = emit;
    agent->emit_user = user;
}

int vnet_ice_agent_start_gathering(VNetIceAgent* agent) {
    if (!agent || !agent->nice) return -1;
    // With the gate closed and no remote description yet, the request is only noted and reported
    // as a success; the description or the gate signal starts gathering later.
    if (!agent->gather_early && !agent->remote_applied) {
        agent->gathering_deferred = 1;
        return 0;
    }
    return gather_now(agent);
}

// Hands queued candidates and the end of gathering to the emit callback, on the owner's thread.
// All of it is copied out under the lock and emitted after the lock is released, so the callback
// may call into the agent.
void vnet_ice_agent_poll(VNetIceAgent* agent) {
    if (!agent) return;
    auto& out = agent->polled;
    int count = 0;
    bool done;
    {
        std::lock_guard<std::mutex> g(agent->lock);
        while (agent->cand_count > 0) {
            copy_bounded(out[count++], VNET_ICE_CANDIDATE_TEXT, agent->candidates[agent->cand_read]);
            agent->cand_read = (agent->cand_read + 1) % VNET_ICE_CANDIDATE_SLOTS;
            agent->cand_count--;
        }
        done = agent->gathering_done_pending != 0;
        agent->gathering_done_pending = 0;
    }
    for (int i = 0; i < count && agent->emit; i++)
        emit_signal(agent, VNET_ICE_SIGNAL_LOCAL_CANDIDATE, out[i]);
    // Comes after the candidates, so the peer is not told of the end before it has the last of
    // them.
    if (done && agent->emit) emit_signal(agent, VNET_ICE_SIGNAL_GATHERING_DONE, "");
}

void vnet_ice_agent_push_signal(VNetIceAgent* agent, const VNetIceSignal* signal) {
    if (!agent || !signal) return;
    // The text may arrive from the network unterminated.
    char text[VNET_ICE_SIGNAL_TEXT];
    std::memcpy(text, signal->text, sizeof text);
    text[sizeof text - 1] = '\0';
    switch (signal->type) {
        case VNET_ICE_SIGNAL_REMOTE_DESCRIPTION: apply_remote_description_signal(agent, text); break;
        case VNET_ICE_SIGNAL_REMOTE_CANDIDATE: apply_remote_candidate(agent, text); break;
        case VNET_ICE_SIGNAL_GATHERING_DONE:
            // The peer has no more candidates; libnice is told directly, even when the agent is
            // frozen.
            if (agent->nice)
                nice_agent_peer_candidate_gathering_done(agent->nice->agent, agent->nice->stream);
            break;
        case VNET_ICE_SIGNAL_GATHERING_GATE:
            agent->gather_early = signal->flag != 0 ? 1 : 0;
            // Opening the gate starts gathering only if it was asked for earlier; otherwise the
            // new setting waits for vnet_ice_agent_start_gathering.
            if (agent->gather_early && agent->gathering_deferred && agent->nice) gather_now(agent);
            break;
        default: break;
    }
}

uint32_t vnet_ice_agent_state(const VNetIceAgent* agent) {
    return agent ? agent->state.load() : 0;
}

int vnet_ice_agent_send(VNetIceAgent* agent, const void* bytes, int length) {
    if (!agent || !agent->nice || !bytes || length <= 0) return -1;
    const uint32_t st = agent->state.load();
    // Nothing is queued for later: before a pair is connected the datagram is refused, and the
    // caller decides whether to send it again.
    if (st != VNET_ICE_STATE_CONNECTED && st != VNET_ICE_STATE_COMPLETED) return -1;
    const gint sent = nice_agent_send(agent->nice->agent, agent->nice->stream, 1, static_cast<guint>(length),
                                      static_cast<const gchar*>(bytes));
    return sent == length ? length : -1;
}

int vnet_ice_agent_recv_at(VNetIceAgent* agent, void* buffer, int capacity, int* length_out,
                           uint64_t* arrival_ms) {
    if (!agent || !buffer || capacity <= 0 || !length_out) return -1;
    std::lock_guard<std::mutex> g(agent->lock);
    if (agent->recv_count == 0) return -1;
    const RecvSlot& s = agent->recv[agent->recv_read];
    // A datagram longer than the buffer is cut and the rest is lost, because the slot is released
    // below either way.
    const int n = s.length < capacity ? s.length : capacity;
    std::memcpy(buffer, s.data, static_cast<size_t>(n));
    *length_out = n;
    if (arrival_ms) *arrival_ms = s.arrival_ms;
    agent->recv_read = (agent->recv_read + 1) % VNET_ICE_RECV_SLOTS;
    agent->recv_count--;
    return 0;
}

int vnet_ice_agent_recv(VNetIceAgent* agent, void* buffer, int capacity, int* length_out) {
    return vnet_ice_agent_recv_at(agent, buffer, capacity, length_out, nullptr);
}

uint32_t vnet_ice_agent_recv_drops(VNetIceAgent* agent) {
    if (!agent) return 0;
    std::lock_guard<std::mutex> g(agent->lock);
    return agent->recv_drops;
}

int vnet_ice_agent_selected_info(VNetIceAgent* agent, char* kind, int kind_size, char* local, int local_size,
                                 char* remote, int remote_size) {
    if (kind && kind_size > 0) kind[0] = '\0';
    if (local && local_size > 0) local[0] = '\0';
    if (remote && remote_size > 0) remote[0] = '\0';
    if (!agent) return -1;
    PairInfo p;
    {
        std::lock_guard<std::mutex> g(agent->lock);
        p = agent->pair;
    }
    // The outputs are written even when the result is -1: for an agent without a pair the kind
    // reads "unknown", which vnet_ice_agent_relay_fallback_pump passes on as it is.
    const char* k = "unknown";
    if (p.known) {
        // A relay on either end makes the whole path a relay path. Otherwise the remote type names
        // it: local host with remote srflx gives "srflx".
        if (std::strcmp(p.local_type, "relay") == 0 || std::strcmp(p.remote_type, "relay") == 0)
            k = "relay";
        else if (p.remote_type[0])
            k = p.remote_type;
        else if (p.local_type[0])
            k = p.local_type;
    }
    if (kind && kind_size > 0) copy_bounded(kind, static_cast<size_t>(kind_size), k);
    if (local && local_size > 0) copy_bounded(local, static_cast<size_t>(local_size), p.local_address);
    if (remote && remote_size > 0) copy_bounded(remote, static_cast<size_t>(remote_size), p.remote_address);
    return p.known ? 0 : -1;
}

int vnet_ice_agent_has_turn(const VNetIceAgent* agent) {
    return agent && agent->has_turn ? 1 : 0;
}

int vnet_ice_agent_is_force_relay(const VNetIceAgent* agent) {
    return agent && agent->force_relay.load() ? 1 : 0;
}

int vnet_ice_agent_remote_only_private(const VNetIceAgent* agent) {
    // With no remote candidate counted the answer is 0, because nothing is known about the peer
    // yet.
    return agent && agent->remote_candidates > 0 && agent->remote_public == 0 ? 1 : 0;
}

int vnet_ice_agent_relay_fallback_done(const VNetIceAgent* agent) {
    return agent && agent->relay_fallback_done ? 1 : 0;
}

void vnet_ice_agent_mark_relay_fallback_done(VNetIceAgent* agent) {
    if (agent) agent->relay_fallback_done = 1;
}

int vnet_ice_agent_restart_force_relay(VNetIceAgent* agent) {
    // Needs a TURN server and works once per agent; a second call returns -1 and leaves the
    // running session alone.
    if (!agent || !agent->has_turn || agent->relay_fallback_done) return -1;
    agent->force_relay.store(1);
    agent->relay_fallback_done = 1;
    platform_diag("vnet_ice",
                  "vnet_ice: auto TURN fallback — restarting ICE with force_relay (STUN/host path failed or "
                  "stalled)\n");
    if (!recreate(agent, true)) return -1;
    // recreate cleared remote_applied, so with the gate closed this only defers gathering until
    // the peer's next description.
    return vnet_ice_agent_start_gathering(agent);
}

void vnet_ice_agent_freeze(VNetIceAgent* agent) {
    if (agent) agent->frozen = 1;
}

int vnet_ice_agent_is_frozen(const VNetIceAgent* agent) {
    return agent && agent->frozen ? 1 : 0;
}

int vnet_ice_agent_relay_fallback_left(const VNetIceAgent* agent) {
    return agent && agent->has_turn && !agent->force_relay.load() && !agent->relay_fallback_done &&
                   vnet_ice_fallback_enabled()
               ? 1
               : 0;
}

// Called regularly by the owner, with the track carrying the times between calls. Returns 1 when
// it restarted the agent with relay only, else 0.
int vnet_ice_agent_relay_fallback_pump(VNetIceAgent* agent, VNetIceFallbackTrack* track, uint64_t now_ms) {
    if (!agent || !track) return 0;
    const uint32_t st = agent->state.load();
    if ((st == VNET_ICE_STATE_CONNECTED || st == VNET_ICE_STATE_COMPLETED) && track->completed_ms == 0)
        track->completed_ms = now_ms ? now_ms : 1;
    if (!vnet_ice_agent_relay_fallback_left(agent)) return 0;
    VNetIceFallbackSettings settings;
    vnet_ice_fallback_settings_read(&settings);
    char kind[16];
    vnet_ice_agent_selected_info(agent, kind, sizeof kind, nullptr, 0, nullptr, 0);
    VNetIceFallbackView view{};
    view.state = st;
    view.remote_only_private = static_cast<uint8_t>(vnet_ice_agent_remote_only_private(agent));
    view.peer_heard = track->peer_heard;
    view.path_kind = kind;
    view.now_ms = now_ms;
    view.started_ms = track->started_ms;
    view.completed_ms = track->completed_ms;
    if (vnet_ice_fallback_decide(&view, &settings) == VNET_ICE_FALLBACK_NONE) return 0;
    const uint64_t early = settings.private_ms < settings.stall_ms ? settings.private_ms : settings.stall_ms;
    if (view.remote_only_private)
        platform_diag(
            "vnet_ice",
            "vnet_ice: TURN fallback with RFC1918-only remotes so far — restarting force_relay so both "
            "sides can gather typ relay (early=%llums stall=%llums)\n",
            static_cast<unsigned long long>(early), static_cast<unsigned long long>(settings.stall_ms));
    else
        platform_diag("vnet_ice",
                      "vnet_ice: TURN fallback after host/STUN stall (%llums) — restarting force_relay\n",
                      static_cast<unsigned long long>(settings.stall_ms));
    if (vnet_ice_agent_restart_force_relay(agent) != 0) return 0;
    // The new attempt gets its own start time; with the old one, the time already spent would
    // count against it.
    track->started_ms = now_ms;
    track->completed_ms = 0;
    return 1;
}

void vnet_ice_probe_send(VNetIceAgent* agent, const char* magic, char kind, uint64_t stamp_ms,
                         uint32_t hold_ms) {
    char text[VNET_ICE_PROBE_MAX + 1];
    const int n = vnet_ice_probe_format(magic, kind, stamp_ms, hold_ms, text, sizeof text);
    if (n > 0) vnet_ice_agent_send(agent, text, n);
}

// Drains the receive ring, answers each 'P' probe with a 'Q' that carries the same stamp, and
// turns each usable answer into a sample. Datagrams that are not probes for this magic are
// consumed and dropped, so it must not run while other traffic is expected in the ring.
void vnet_ice_probe_serve(VNetIceAgent* agent, const char* magic, uint64_t now_ms,
                          void (*on_sample)(int32_t sample_ms, void* user), void* user) {
    uint8_t data[VNET_ICE_PROBE_MAX];
    int length = 0;
    uint64_t arrival = 0;
    while (vnet_ice_agent_recv_at(agent, data, sizeof data, &length, &arrival) == 0) {
        VNetIceProbe p;
        if (!vnet_ice_probe_parse(magic, data, length, &p)) continue;
        if (p.kind == 'P') {
            // The time the request lay in the ring goes back with the answer: arrived at 1000 and
            // served at 1012 gives 12 ms. An arrival later than now_ms gives 0 instead of
            // wrapping.
            const uint64_t waited = now_ms > arrival ? now_ms - arrival : 0;
            vnet_ice_probe_send(agent, magic, 'Q', p.stamp_ms,
                                waited > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(waited));
            continue;
        }
        int32_t sample = 0;
        // Uses the arrival time rather than now_ms, so the wait in this side's ring does not
        // lengthen the sample.
        if (vnet_ice_probe_sample(&p, arrival, &sample) && on_sample) on_sample(sample, user);
    }
}
