/*
 * Keeps one ICE agent per listed lobby member and drives it to a completed path.
 * vnet_host_ice_update is the pump and must be called repeatedly: it rereads the config, drops and
 * adds slots, polls agents, serves probes and, on a guest, reports paths and retries. Lobby
 * signals enter through vnet_host_ice_push_signal and go to the member's agent, or are held until
 * its slot is built. A generation number ties signals to one build of an agent, so those of
 * another build are not mixed in. vnet_host_ice_take_completed hands a completed agent to the
 * caller, who then owns it.
 */
#include "netplay/vnet/vnet_host_ice.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "netplay/vnet/vnet_platform.h"
#include "netplay/vnet/vnet_stun.h"
#include "platform/platform_env.h"

namespace {

// How long a signal may wait in the hold for its member's slot.
constexpr uint64_t k_hold_age_ms = 30000;
// A guest's agent that has not completed this long after it was built is treated like a failed
// one.
constexpr uint64_t k_stall_ms = 25000;
// The pause between noting a failure and building the next agent.
constexpr uint64_t k_retry_ms = 20000;
constexpr uint64_t k_rereport_ms = 45000;
constexpr uint64_t k_probe_interval_ms = 1000;
// The longest text report_path produces, "direct" with a five-letter kind, is 50 characters.
constexpr int k_report_text = 96;

// One member's place in the hub. The agent's callback is given the slot's address, so slots sit in
// a fixed array inside the hub and must not move while an agent exists.
struct Slot {
    VNetHostIce* hub;
    uint8_t used;
    char key[VNET_HOST_ICE_KEY_TEXT];
    int32_t seat;
    uint32_t session;
    VNetIceAgent* agent;
    uint32_t generation;  // 1..255, 0 while not known
    uint64_t built_ms;
    char path[8];  // "direct" or "fail" as last reported
    uint64_t report_at;
    // 0 until this build's failure has been noted, then the time of the rebuild.
    uint64_t retry_at;
    int32_t rtt_ms;
    uint64_t probe_at;
};

void copy_text(char* out, size_t capacity, const char* text) {
    if (!text) text = "";
    // The capacity must be at least 1, since one byte is set aside for the terminator; longer text
    // is cut.
    const size_t n = strnlen(text, capacity - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace

struct VNetHostIce {
    int32_t mode;
    Slot slots[VNET_HOST_ICE_SLOTS];
    VNetSigHold held;

    VNetHostIceEmitFn emit;
    VNetHostIceReportFn report;
    void* user;
    char stun_host[128];
    // With 1 and an empty stun_host, no STUN server is given to the agent at all. The host text
    // alone could not tell that from nothing configured.
    uint8_t stun_configured;  // 0: the built-in public server
    uint16_t stun_port;
    char bind_address[64];
    char host_key[VNET_HOST_ICE_KEY_TEXT];  // a guest's: the first member listed

    // These totals run on through clear_all and mode changes; only last_path is emptied when the
    // mode changes.
    uint32_t refused;
    uint32_t reports;
    char last_path[8];
};

namespace {

// Goes from 255 back to 1. 0 is skipped because it stands for not known, and 255 is the highest
// number vnet_host_ice_push_signal accepts.
uint32_t next_generation(uint32_t g) {
    return g >= 255 ? 1 : g + 1;
}

bool completed(const VNetIceAgent* agent) {
    return vnet_ice_agent_state(agent) == VNET_ICE_STATE_COMPLETED;
}

// The agent goes first, as wiping the slot loses its pointer. The hub link is put back because the
// slot will be reused and relay_local_signal follows it.
void clear_slot(Slot* s) {
    vnet_ice_agent_destroy(s->agent);
    VNetHostIce* hub = s->hub;
    *s = Slot{};
    s->hub = hub;
}

void clear_all(VNetHostIce* hub) {
    for (Slot& s : hub->slots) clear_slot(&s);
    vnet_sig_hold_clear(&hub->held);
}

Slot* slot_by_key(VNetHostIce* hub, const char* key) {
    for (Slot& s : hub->slots)
        if (s.used && vnet_sig_hold_key_equal(s.key, key)) return &s;
    return nullptr;
}

// Casts const away only to share the search above; the slot is handed back as const.
const Slot* slot_by_key(const VNetHostIce* hub, const char* key) {
    return slot_by_key(const_cast<VNetHostIce*>(hub), key);
}

// The agent's local signals leave through the lobby only once the slot's generation is known,
// so a host says nothing to a guest before that guest's first description arrived.
void relay_local_signal(const VNetIceSignal* signal, void* user) {
    const Slot* s = static_cast<const Slot*>(user);
    const uint32_t t = signal->type;
    if (t != VNET_ICE_SIGNAL_LOCAL_DESCRIPTION && t != VNET_ICE_SIGNAL_LOCAL_CANDIDATE &&
        t != VNET_ICE_SIGNAL_GATHERING_DONE)
        return;
    if (s->generation == 0 || !s->hub->emit) return;
    // The lobby's type number is the agent's own plus 130, so the two numberings must change
    // together.
    s->hub->emit(s->key, static_cast<int>(t + 130), static_cast<int>(s->generation), signal->text,
                 s->hub->user);
}

// Replaces the slot's agent with a new one that is already gathering. Key, seat and generation are
// kept, while path, timers and round-trip time start afresh. On false the slot has no agent but is
// still marked used, so the caller must clear it.
bool build_agent(VNetHostIce* hub, Slot* s, uint8_t gather_early, uint64_t now) {
    vnet_ice_agent_destroy(s->agent);
    s->agent = nullptr;
    VNetIceConfig c{};
    if (!hub->stun_configured) {
        const char* builtin = vnet_stun_default_host();
        if (builtin[0]) {
            c.stun_host = builtin;
            c.stun_port = VNET_STUN_DEFAULT_PORT;
        }
    } else if (hub->stun_host[0]) {
        c.stun_host = hub->stun_host;
        c.stun_port = hub->stun_port ? hub->stun_port : 3478;
    }
    c.bind_address = hub->bind_address[0] ? hub->bind_address : nullptr;
    c.gather_early = gather_early;
    s->agent = vnet_ice_agent_create(&c, relay_local_signal, s);
    if (!s->agent) return false;
    s->path[0] = '\0';
    s->built_ms = now;
    // Marks that there is no sample yet, so take_sample adopts the first one as it is.
    s->rtt_ms = -1;
    s->probe_at = s->report_at = s->retry_at = 0;
    if (vnet_ice_agent_start_gathering(s->agent) != 0) {
        vnet_ice_agent_destroy(s->agent);
        s->agent = nullptr;
        return false;
    }
    return true;
}

// The generation rule and the hand-over to the agent, for pushed and replayed signals.
void route(VNetHostIce* hub, Slot* s, const VNetIceSignal* signal, uint64_t now) {
    const uint32_t g = signal->flag;
    // On a host, only a description can move the slot to another generation. At generation 3, a
    // description numbered 3 is a repeat and is ignored, one numbered 4 rebuilds the agent, and a
    // candidate numbered 4 that overtakes its description is dropped.
    if (hub->mode == VNET_HOST_ICE_MODE_HOST && signal->type == VNET_ICE_SIGNAL_REMOTE_DESCRIPTION) {
        if (g == 0 || g == s->generation) return;
        // A guest that restarted offers anew: its old path is useless to the new offer.
        if (s->generation != 0 && !build_agent(hub, s, 0, now)) {
            clear_slot(s);
            return;
        }
        // The very first description finds generation 0 and goes to the agent add_members built,
        // without a rebuild.
        s->generation = g;
    } else if (g != s->generation) {
        return;
    }
    // The hub freezes an agent once it has completed, so signals that arrive later end here.
    if (!vnet_ice_agent_is_frozen(s->agent)) vnet_ice_agent_push_signal(s->agent, signal);
}

void take_sample(int32_t sample, void* user) {
    Slot* s = static_cast<Slot*>(user);
    // Three parts old value to one part new, with 2 added for rounding: 40 ms and a sample of 60
    // give (120 + 60 + 2) / 4 = 45.
    s->rtt_ms = s->rtt_ms < 0 ? sample : (3 * s->rtt_ms + sample + 2) / 4;
}

// Every datagram on a completed agent the hub holds is a probe or noise: nothing else reads it.
void serve_probes(Slot* s, uint64_t now) {
    vnet_ice_probe_serve(s->agent, VNET_HOST_ICE_PROBE_MAGIC, now, take_sample, s);
    // probe_at is 0 after a build, so the first probe goes out in the update that sees the agent
    // completed, and later ones at least a second apart.
    if (now >= s->probe_at) {
        vnet_ice_probe_send(s->agent, VNET_HOST_ICE_PROBE_MAGIC, 'P', now, 0);
        s->probe_at = now + k_probe_interval_ms;
    }
}

void report_path(VNetHostIce* hub, Slot* s, const char* path, const char* kind, uint64_t now) {
    char text[k_report_text];
    vnet_path_report_text(path, kind, text, sizeof text);
    // Nothing is recorded unless the callback returns 0. An undelivered "direct" is therefore
    // tried again on the next update, while "fail" is offered once per build because guest_paths
    // sets retry_at either way.
    if (!hub->report || hub->report(text, hub->user) != 0) return;
    hub->reports++;
    copy_text(hub->last_path, sizeof hub->last_path, path);
    copy_text(s->path, sizeof s->path, path);
    if (std::strcmp(path, "direct") == 0) s->report_at = now + k_rereport_ms;
}

void guest_paths(VNetHostIce* hub, Slot* s, uint64_t now) {
    const uint32_t state = vnet_ice_agent_state(s->agent);
    if (state == VNET_ICE_STATE_COMPLETED) {
        // Reported on the first pass after completion, then repeated every 45 seconds while the
        // agent stays in the hub.
        if (std::strcmp(s->path, "direct") != 0 || now >= s->report_at) {
            char kind[16];
            vnet_ice_agent_selected_info(s->agent, kind, sizeof kind, nullptr, 0, nullptr, 0);
            report_path(hub, s, "direct", kind, now);
        }
        return;
    }
    // The difference is unsigned, so now must be shown to be later than built_ms before
    // subtracting.
    if (state != VNET_ICE_STATE_FAILED && !(now > s->built_ms && now - s->built_ms > k_stall_ms)) return;
    // The first pass only notes the failure and sets the time. An agent built at 0 s that stalls
    // is reported just after 25 s and rebuilt about 20 s later. If it completes during the wait,
    // the branch above reports it and no rebuild happens.
    if (s->retry_at == 0) {
        if (std::strcmp(s->path, "fail") != 0) report_path(hub, s, "fail", nullptr, now);
        s->retry_at = now + k_retry_ms;
        return;
    }
    if (now < s->retry_at) return;
    // The generation moves before the rebuild: the new agent offers its description while it
    // is built, and the host must see that offer under the new generation.
    s->generation = next_generation(s->generation);
    if (!build_agent(hub, s, 1, now)) clear_slot(s);
}

// Reads hub->mode, so the mode must be set first. New addresses take effect only for agents built
// afterwards; running ones are not restarted.
void read_config(VNetHostIce* hub, const VNetHostIceConfig* c) {
    hub->emit = c->emit;
    hub->report = c->report;
    hub->user = c->user;
    hub->stun_configured = c->stun_host != nullptr;
    copy_text(hub->stun_host, sizeof hub->stun_host, c->stun_host);
    hub->stun_port = c->stun_port;
    copy_text(hub->bind_address, sizeof hub->bind_address, c->bind_address);
    const char* bind = platform_env_get(VNET_HOST_ICE_BIND_ENV);
    // The environment's address only fills a gap in the config, whereas the no-STUN setting below
    // overrides it.
    if (!hub->bind_address[0] && bind && bind[0])
        copy_text(hub->bind_address, sizeof hub->bind_address, bind);
    const char* no_stun = platform_env_get(VNET_HOST_ICE_NO_STUN_ENV);
    if (no_stun && no_stun[0] == '1') {
        hub->stun_configured = 1;
        hub->stun_host[0] = '\0';
    }
    hub->host_key[0] = '\0';
    if (hub->mode == VNET_HOST_ICE_MODE_GUEST && c->peer_count > 0 && c->peers[0].key)
        copy_text(hub->host_key, sizeof hub->host_key, c->peers[0].key);
}

// The seat must match as well as the key, so a member who changed seats loses the old slot and
// add_members builds a new one.
bool listed(const VNetHostIceConfig* c, const Slot& s) {
    for (int i = 0; i < c->peer_count; i++) {
        const VNetHostIcePeer& p = c->peers[i];
        if (p.key && p.seat == s.seat && vnet_sig_hold_key_equal(s.key, p.key)) return true;
    }
    return false;
}

void add_members(VNetHostIce* hub, const VNetHostIceConfig* c, uint64_t now) {
    const int n = c->peer_count < VNET_HOST_ICE_SLOTS ? c->peer_count : VNET_HOST_ICE_SLOTS;
    const bool guest = hub->mode == VNET_HOST_ICE_MODE_GUEST;
    for (int i = 0; i < n; i++) {
        const VNetHostIcePeer& p = c->peers[i];
        // Skipping members that already have a slot is what lets update run again and again
        // without restarting their agents.
        if (!p.key || !p.key[0] || p.seat < 0 || slot_by_key(hub, p.key)) continue;
        Slot* s = nullptr;
        for (Slot& free_one : hub->slots)
            if (!free_one.used) {
                s = &free_one;
                break;
            }
        if (!s) return;
        s->used = 1;
        copy_text(s->key, sizeof s->key, p.key);
        s->seat = p.seat;
        s->session = c->session;
        // A guest starts at generation 1 and gathers early, so its offer can go out unasked. A
        // host starts at 0 and takes its number from that offer.
        s->generation = guest ? 1 : 0;
        if (!build_agent(hub, s, guest ? 1 : 0, now)) {
            clear_slot(s);
            continue;
        }
        const int held = vnet_sig_hold_count(&hub->held, s->key);
        // Replays what arrived before the slot existed. route clears the slot when a rebuild
        // fails, so both tests are repeated on each round.
        for (int k = 0; k < held && s->used && s->agent; k++) {
            const VNetSigHoldItem* item = vnet_sig_hold_get(&hub->held, s->key, k);
            if (item->seat != s->seat) continue;
            route(hub, s, &item->signal, now);
        }
        // Takes the config's key, not the slot's, because route may have wiped the slot during the
        // replay.
        vnet_sig_hold_drop(&hub->held, p.key);
    }
}

}  // namespace

int vnet_host_ice_available(void) {
    return 1;
}

VNetHostIce* vnet_host_ice_create(void) {
    VNetHostIce* hub = new (std::nothrow) VNetHostIce();
    if (!hub) return nullptr;
    // Set once here for every slot; clear_slot preserves the link from then on.
    for (Slot& s : hub->slots) s.hub = hub;
    return hub;
}

// Agents already taken by the caller are no longer in a slot and are not touched.
void vnet_host_ice_destroy(VNetHostIce** hub) {
    if (!hub || !*hub) return;
    clear_all(*hub);
    delete *hub;
    *hub = nullptr;
}

void vnet_host_ice_update(VNetHostIce* hub, const VNetHostIceConfig* c) {
    if (!hub) return;
    const uint64_t now = vnet_os_monotonic_ms();
    // Turning the hub off also discards held signals, and with no mode set new ones are refused
    // until an enabled update.
    if (!c || !c->enabled || !c->peers) {
        clear_all(hub);
        hub->mode = VNET_HOST_ICE_MODE_NONE;
        return;
    }
    const int32_t mode = c->is_host ? VNET_HOST_ICE_MODE_HOST : VNET_HOST_ICE_MODE_GUEST;
    if (mode != hub->mode) {
        clear_all(hub);
        hub->mode = mode;
        hub->last_path[0] = '\0';
    }
    read_config(hub, c);
    const bool guest = mode == VNET_HOST_ICE_MODE_GUEST;
    // Departed members go before new ones are added, so their slots can be reused in the same
    // pass. A new session makes a guest start over, while a host keeps its slots and follows the
    // guest's generation.
    for (Slot& s : hub->slots)
        if (s.used && (!listed(c, s) || (guest && s.session != c->session))) clear_slot(&s);
    add_members(hub, c, now);

    for (Slot& s : hub->slots) {
        if (!s.used || !s.agent) continue;
        vnet_ice_agent_poll(s.agent);
        if (!completed(s.agent)) continue;
        vnet_ice_agent_freeze(s.agent);
        serve_probes(&s, now);
    }
    // Runs after the polling above, so a path that completed in this pass is reported in this
    // pass.
    if (guest)
        for (Slot& s : hub->slots)
            if (s.used && s.agent) guest_paths(hub, &s, now);
    vnet_sig_hold_expire(&hub->held, now, k_hold_age_ms);
}

// Gives -1 for a refused signal, which is counted, and 0 once the signal reached route, even if
// the generation rule then dropped it. For a held signal it passes on the hold's own result.
int vnet_host_ice_push_signal(VNetHostIce* hub, const char* key, int seat, int type, int generation,
                              const char* text) {
    if (!hub) return -1;
    // Of the family's range 131 to 136, only 131, 133 and 135 pass. A guest listens only to the
    // first member listed, its host.
    const bool refused =
        hub->mode == VNET_HOST_ICE_MODE_NONE || !key || !key[0] || seat < 0 ||
        !vnet_host_ice_sig_is_ours(type) || generation < 0 || generation > 255 || type == 132 ||
        type == 134 || type == 136 ||
        (hub->mode == VNET_HOST_ICE_MODE_GUEST && !vnet_sig_hold_key_equal(hub->host_key, key));
    if (refused) {
        hub->refused++;
        return -1;
    }
    VNetIceSignal signal{};
    signal.type = type == VNET_HOST_ICE_SIG_DESCRIPTION ? VNET_ICE_SIGNAL_REMOTE_DESCRIPTION
                  : type == VNET_HOST_ICE_SIG_CANDIDATE ? VNET_ICE_SIGNAL_REMOTE_CANDIDATE
                                                        : VNET_ICE_SIGNAL_GATHERING_DONE;
    signal.flag = static_cast<uint8_t>(generation);
    signal.sender = VNET_ICE_SENDER_UNKNOWN;
    copy_text(signal.text, sizeof signal.text, text);
    const uint64_t now = vnet_os_monotonic_ms();
    Slot* s = slot_by_key(hub, key);
    // A signal whose seat differs from the slot's is held too: the lobby may have moved the member
    // before the next update rebuilds the slot, and add_members replays only items for the new
    // seat.
    if (!s || !s->agent || s->seat != seat) return vnet_sig_hold_push(&hub->held, key, seat, &signal, now);
    route(hub, s, &signal, now);
    return 0;
}

int vnet_host_ice_sig_is_ours(int type) {
    return type >= 131 && type <= 136 ? 1 : 0;
}

VNetIceAgent* vnet_host_ice_take_completed(VNetHostIce* hub, const char* key) {
    if (!hub || !key) return nullptr;
    Slot* s = slot_by_key(hub, key);
    if (!s || !s->agent || !completed(s->agent)) return nullptr;
    VNetIceAgent* agent = s->agent;
    // Emptied first, or clear_slot would destroy the agent being returned. The agent's callback
    // points at this slot, so it is unhooked before the slot is reused. A member still listed at
    // the next update gets a new slot and agent.
    s->agent = nullptr;
    vnet_ice_agent_set_emit(agent, nullptr, nullptr);
    vnet_ice_agent_freeze(agent);
    clear_slot(s);
    return agent;
}

void vnet_host_ice_destroy_agent(VNetIceAgent* agent) {
    vnet_ice_agent_destroy(agent);
}

int32_t vnet_host_ice_peer_rtt_ms(const VNetHostIce* hub, int seat) {
    if (!hub) return -1;
    for (const Slot& s : hub->slots)
        if (s.used && s.seat == seat) return s.rtt_ms;
    return -1;
}

void vnet_host_ice_status(const VNetHostIce* hub, VNetHostIceStatus* out) {
    if (!out) return;
    *out = VNetHostIceStatus{};
    if (!hub) return;
    out->mode = hub->mode;
    for (const Slot& s : hub->slots) {
        // Unused slots leave no gap in the rows, so a row's index is not a slot's index.
        if (!s.used) continue;
        VNetHostIceStatusRow& row = out->row[out->rows++];
        copy_text(row.key, sizeof row.key, s.key);
        row.seat = s.seat;
        row.state = static_cast<int32_t>(vnet_ice_agent_state(s.agent));
        row.generation = static_cast<int32_t>(s.generation);
        if (s.agent && completed(s.agent)) {
            out->completed++;
            vnet_ice_agent_selected_info(s.agent, row.kind, sizeof row.kind, nullptr, 0, nullptr, 0);
        }
    }
    out->held_dropped = static_cast<int32_t>(hub->held.dropped);
    out->refused = static_cast<int32_t>(hub->refused);
    out->reports = static_cast<int32_t>(hub->reports);
    copy_text(out->last_path, sizeof out->last_path, hub->last_path);
}

int vnet_host_ice_held_count(const VNetHostIce* hub, const char* key) {
    return hub ? vnet_sig_hold_count(&hub->held, key) : 0;
}

int vnet_host_ice_peer_completed(const VNetHostIce* hub, const char* key) {
    if (!hub || !key) return 0;
    const Slot* s = slot_by_key(hub, key);
    return s && s->agent && completed(s->agent) ? 1 : 0;
}

// ---- texts ----------------------------------------------------------------------------------

int vnet_host_ice_probe_parse(const void* data, int length, VNetHostIceProbe* out) {
    return vnet_ice_probe_parse(VNET_HOST_ICE_PROBE_MAGIC, data, length, out);
}

int vnet_host_ice_probe_sample(const VNetHostIceProbe* reply, uint64_t arrival_ms, int32_t* sample_ms) {
    return vnet_ice_probe_sample(reply, arrival_ms, sample_ms);
}

int vnet_path_report_text(const char* path, const char* ice_kind, char* out, int capacity) {
    if (!path || !out || capacity <= 0) return 0;
    // Any other kind, or null, leaves the "ice" field out. `path` is inserted as it stands, so it
    // must be a plain word that needs no escaping.
    const bool with_kind =
        ice_kind && (std::strcmp(ice_kind, "host") == 0 || std::strcmp(ice_kind, "srflx") == 0 ||
                     std::strcmp(ice_kind, "prflx") == 0);
    const int n =
        with_kind ? std::snprintf(out, static_cast<size_t>(capacity),
                                  "{\"op\":\"path_report\",\"path\":\"%s\",\"ice\":\"%s\"}", path, ice_kind)
                  : std::snprintf(out, static_cast<size_t>(capacity),
                                  "{\"op\":\"path_report\",\"path\":\"%s\"}", path);
    // This is the length of the full text, so a result equal to or above `capacity` means that
    // `out` was cut short.
    return n < 0 ? 0 : n;
}
