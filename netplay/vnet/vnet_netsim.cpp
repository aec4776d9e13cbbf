/*
 * Sits between the socket and the receiver: hold takes in a received datagram and drops it or
 * parks it in a slot with a release time, and due later hands parked datagrams back in order of
 * that time. Create reads the settings once and returns null when nothing is to be simulated,
 * which the other calls accept. Slots, counters and random state are plain fields, so calls on one
 * simulator must not overlap. The caller has to keep polling due, as nothing is released by
 * itself.
 */
#include "netplay/vnet/vnet_netsim.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform_diag.h"
#include "platform/platform_env.h"

namespace {

// A whole base-10 unsigned number (saturating at 2^32-1); false when unset or not one.
bool env_number(const char* name, uint32_t* out) {
    const char* text = platform_env_get(name);
    // An empty value counts as unset. Signs, spaces and any other non-digit reject the whole value
    // and leave the output as it was.
    if (!text || !*text) return false;
    uint64_t v = 0;
    for (const char* p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10u + static_cast<uint64_t>(*p - '0');
        // Clamping at every digit keeps v small enough that the next multiplication by ten cannot
        // overflow 64 bits, however long the text is.
        if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

// Advances the state and returns it. Zero would map to zero forever, which is why create never
// stores a zero seed. The same seed and the same sequence of calls give the same draws.
uint32_t draw(VNetNetsim* sim) {
    uint32_t x = sim->rng;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    sim->rng = x;
    return x;
}

void banner(const VNetNetsim* sim) {
    platform_diag(
        "vnet",
        "vnet: *** LINK SIMULATOR ENGAGED *** +%ums recv delay, +/-%ums jitter, %u%% loss (this side "
        "only; peer adds its own). held=%llu dropped=%llu overflow=%llu queue=%u/%u\n",
        sim->latency_ms, sim->jitter_ms, sim->loss_pct, static_cast<unsigned long long>(sim->held),
        static_cast<unsigned long long>(sim->dropped), static_cast<unsigned long long>(sim->overflow),
        sim->peak, static_cast<unsigned>(VNET_NETSIM_SLOTS));
}

}  // namespace

VNetNetsim* vnet_netsim_create(void) {
    uint32_t latency = 0, loss = 0, jitter = 0, seed = 0;
    const bool have_latency = env_number("VNET_SIM_LATENCY_MS", &latency);
    const bool have_loss = env_number("VNET_SIM_LOSS_PCT", &loss);
    // A latency given alone engages the simulator, even at 0. An explicit 0 for both latency and
    // loss turns it off, and without a latency a nonzero loss is needed.
    if (have_latency) {
        if (!have_loss) loss = 0;
        if (have_loss && latency == 0 && loss == 0) return nullptr;
    } else {
        if (!have_loss || loss == 0) return nullptr;
        latency = 0;
    }
    if (loss > VNET_NETSIM_MAX_LOSS_PCT) {
        platform_diag(
            "vnet",
            "vnet: VNET_SIM_LOSS_PCT=%u clamped to 90 — above that the handshakes never complete and the "
            "run measures nothing\n",
            loss);
        loss = VNET_NETSIM_MAX_LOSS_PCT;
    }
    if (latency > VNET_NETSIM_MAX_LATENCY_MS) {
        platform_diag(
            "vnet",
            "vnet: VNET_SIM_LATENCY_MS=%u exceeds the %u ms ceiling — refusing to engage (a hold that "
            "long is indistinguishable from a hung link)\n",
            latency, VNET_NETSIM_MAX_LATENCY_MS);
        return nullptr;
    }
    if (!env_number("VNET_SIM_JITTER_MS", &jitter)) jitter = 0;
    // Keeps latency minus jitter from going below zero: latency 50 with jitter 80 becomes jitter
    // 50, for delays of 0 to 100 ms.
    if (jitter > latency) {
        platform_diag("vnet",
                      "vnet: VNET_SIM_JITTER_MS=%u clamped to the %u ms latency (a wider spread would need "
                      "negative delay)\n",
                      jitter, latency);
        jitter = latency;
    }
    if (!env_number("VNET_SIM_SEED", &seed) || seed == 0) seed = VNET_NETSIM_DEFAULT_SEED;

    // Zeroed memory is the valid empty state: all slots unused, all counters 0. It comes from
    // calloc, so destroy must use free.
    auto* sim = static_cast<VNetNetsim*>(std::calloc(1, sizeof(VNetNetsim)));
    if (!sim) return nullptr;
    sim->latency_ms = latency;
    sim->jitter_ms = jitter;
    sim->loss_pct = loss;
    sim->rng = seed;
    banner(sim);
    sim->next_report_ms = vnet_os_monotonic_ms() + VNET_NETSIM_REPORT_MS;
    return sim;
}

void vnet_netsim_destroy(VNetNetsim* sim) {
    if (!sim) return;
    platform_diag("vnet",
                  "vnet: link simulator released — held=%llu dropped=%llu overflow=%llu peak queue=%u\n",
                  static_cast<unsigned long long>(sim->held), static_cast<unsigned long long>(sim->dropped),
                  static_cast<unsigned long long>(sim->overflow), sim->peak);
    std::free(sim);
}

int vnet_netsim_hold(VNetNetsim* sim, const void* datagram, int length, const VNetSockAddr* source) {
    // Anything a slot cannot store goes back to the caller as not consumed, before a random number
    // is spent on it.
    if (!sim || !datagram || length < 1 || length > static_cast<int>(sizeof sim->slots[0].data)) return 0;
    // The remainder is 0 to 99, so a loss of 5 drops on 0 to 4. With no loss configured nothing is
    // drawn, which leaves the sequence to the jitter.
    if (sim->loss_pct && draw(sim) % 100u < sim->loss_pct) {
        sim->dropped++;
        return 1;
    }
    for (VNetNetsimSlot& slot : sim->slots) {
        if (slot.used) continue;
        // Signed, because the jitter term can be negative. For jitter 10 the spread is 21, so the
        // remainder 0 to 20 minus 10 gives -10 to +10.
        int64_t delay = sim->latency_ms;
        if (sim->jitter_ms) {
            const uint32_t spread = 2u * sim->jitter_ms + 1u;
            delay += static_cast<int64_t>(draw(sim) % spread) - static_cast<int64_t>(sim->jitter_ms);
        }
        slot.release_ms = vnet_os_monotonic_ms() + static_cast<uint64_t>(delay);
        std::memcpy(slot.data, datagram, static_cast<size_t>(length));
        slot.length = length;
        if (source) {
            slot.source = *source;
        } else {
            std::memset(&slot.source, 0, sizeof slot.source);
        }
        slot.used = 1;
        sim->held++;
        sim->depth++;
        if (sim->depth > sim->peak) sim->peak = sim->depth;
        return 1;
    }
    // With no free slot the answer is 0, so the caller keeps the datagram and it is neither
    // delayed nor lost.
    sim->overflow++;
    platform_diag("vnet",
                  "vnet: LINK SIMULATOR OVERFLOW — hold queue full at %u, delivering undelayed (total %llu). "
                  "Timings in this run are NOT the configured ones.\n",
                  static_cast<unsigned>(VNET_NETSIM_SLOTS), static_cast<unsigned long long>(sim->overflow));
    return 0;
}

int vnet_netsim_due(VNetNetsim* sim, void* buffer, int capacity, VNetSockAddr* source) {
    if (!sim) return 0;
    const uint64_t now = vnet_os_monotonic_ms();
    VNetNetsimSlot* best = nullptr;
    for (VNetNetsimSlot& slot : sim->slots) {
        if (!slot.used || slot.release_ms > now) continue;
        // Picks by release time, not arrival, so jitter can reorder datagrams. On a tie the lower
        // slot index wins, which need not be the one that came first.
        if (!best || slot.release_ms < best->release_ms) best = &slot;
    }
    if (!best) return 0;
    // The slot is given up before the size check, so a datagram that does not fit is discarded
    // instead of coming up again on every call. Its bytes stay readable below because nothing
    // refills the slot in between.
    best->used = 0;
    sim->depth--;
    if (!buffer || best->length > capacity) {
        platform_diag(
            "vnet",
            "vnet: link simulator dropping a %u-byte datagram into a %u-byte buffer — this is a caller "
            "bug, not simulated loss\n",
            static_cast<unsigned>(best->length), static_cast<unsigned>(capacity < 0 ? 0 : capacity));
        return -1;
    }
    std::memcpy(buffer, best->data, static_cast<size_t>(best->length));
    if (source) *source = best->source;
    return best->length;
}

void vnet_netsim_heartbeat(VNetNetsim* sim) {
    if (!sim) return;
    const uint64_t now = vnet_os_monotonic_ms();
    if (now < sim->next_report_ms) return;
    banner(sim);
    // Counts from now rather than from the missed deadline, so a long gap between calls yields one
    // report and not a burst.
    sim->next_report_ms = now + VNET_NETSIM_REPORT_MS;
}
