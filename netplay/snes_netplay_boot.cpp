// The delay-sync start check: every peer sends the machine-state digest it holds after tick 0,
// and admission waits at tick 1 until the digest of every other player is in. Peers that did not
// start from the same state (another ROM, another revision of it) would play on with their
// pictures apart from the first frame, so a difference refuses the match with the reason a
// rollback match gives for it. The digest travels as the rollback driver's tick-0 frame commit,
// which a delay-sync session leaves unread otherwise. A peer that never sends one (a build that
// predates the check) is waited for a few seconds, then the match starts unverified.
#include <cstdio>

#include "netplay/snes_netplay.h"
#include "netplay/snes_netplay_end_reason.h"
#include "netplay/snes_netplay_internal.h"
#include "netplay/snes_state_digest.h"
#include "netplay/vnet/vnet_session.h"
#include "platform/platform_diag.h"
#include "platform/platform_time.h"

namespace {

constexpr uint64_t WAIT_MS = 4000;
// Our digest goes out again at this interval while a peer may still wait for it: while we wait,
// and until our tick passes the input delay plus one. A peer that waits at tick 1 has sampled its
// rows up to tick 1 + D - 1 only, so in lockstep no other peer gets past tick D + 1 before every
// peer has taken the digests it waited for.
constexpr uint64_t RESEND_MS = 100;

SnesNetplayGlue& s_glue = g_snes_netplay;

// The other players' seats.
uint32_t remote_seats(void) {
    const int n = s_glue.seat_count < SNES_NETPLAY_SEATS ? s_glue.seat_count : SNES_NETPLAY_SEATS;
    const uint32_t all = n > 0 ? (1u << n) - 1u : 0u;
    return all & ~(1u << s_glue.local_seat);
}

uint64_t now_ms(void) {
    const uint64_t now = platform_ticks_ms();
    return now ? now : 1;
}

void send_ours(uint64_t now) {
    if (vnet_session_send_rb_frame_commit(s_glue.session, 0, s_glue.boot_ours) == 0)
        s_glue.boot_sent_ms = now;
}

// Two other players whose digests differ: whatever ours is, the peers did not all start alike.
bool peers_differ(void) {
    int first = -1;
    for (int seat = 0; seat < SNES_NETPLAY_SEATS; seat++) {
        if (!(s_glue.boot_peer_mask >> seat & 1u)) continue;
        if (first < 0) {
            first = seat;
            continue;
        }
        if (s_glue.boot_peer[seat] == s_glue.boot_peer[first]) continue;
        platform_diag(nullptr,
                      "snes_netplay: BOOT DIGEST MISMATCH between peers: seat %d=%08x seat %d=%08x — the "
                      "peers did not start from the same state (another ROM, or another revision of it), "
                      "so this match cannot be played.\n",
                      first, s_glue.boot_peer[first], seat, s_glue.boot_peer[seat]);
        return true;
    }
    return false;
}

// Before this peer's own tick 0 has run, the other players' digests are compared among
// themselves: a peer that is slow to start refuses as soon as they are in, as the others did,
// rather than finding them gone.
void decide(uint64_t now) {
    const uint32_t remote = remote_seats();
    bool differs = false;
    if (!s_glue.boot_known) {
        differs = peers_differ();
    } else {
        for (int seat = 0; seat < SNES_NETPLAY_SEATS; seat++) {
            if (!(s_glue.boot_peer_mask >> seat & 1u) || s_glue.boot_peer[seat] == s_glue.boot_ours) continue;
            differs = true;
            platform_diag(
                nullptr,
                "snes_netplay: BOOT DIGEST MISMATCH ours=%08x peer=%08x (seat %d) — the peers did not "
                "start from the same state (another ROM, or another revision of it), so this match "
                "cannot be played.\n",
                s_glue.boot_ours, s_glue.boot_peer[seat], seat);
        }
    }
    if (differs) {
        s_glue.boot_done = 1;
        s_glue.boot_refused = 1;
        snes_netplay_refuse(VNET_END_BOOT_DIGEST_MISMATCH);
        return;
    }
    if (!s_glue.boot_known) return;
    const uint32_t missing = remote & ~s_glue.boot_peer_mask;
    if (!missing) {
        s_glue.boot_done = 1;
        platform_diag(nullptr, "snes_netplay: boot digest agreed (%08x)%s\n", s_glue.boot_ours,
                      remote & (remote - 1) ? " with every peer" : "");
        return;
    }
    if (!s_glue.boot_wait_logged) {
        s_glue.boot_wait_logged = 1;
        platform_diag(nullptr, "snes_netplay: boot digest wait — ours=%08x, peer tick 0 not in yet\n",
                      s_glue.boot_ours);
    }
    if (now - s_glue.boot_wait_ms <= WAIT_MS) return;
    s_glue.boot_done = 1;
    platform_diag(
        nullptr,
        "snes_netplay: boot digest TIMED OUT after %u ms — starting UNVERIFIED (seats %x never sent "
        "tick 0; a build that predates the check does not send it)\n",
        static_cast<unsigned>(WAIT_MS), missing);
}

}  // namespace

void snes_netplay_boot_note_local(void) {
    if (!s_glue.session || s_glue.spectator || s_glue.boot_known) return;
    SnesStateDigestSet set;
    snes_state_digest_parts(&set);
    s_glue.boot_ours = set.master;
    s_glue.boot_known = 1;
    const uint64_t now = now_ms();
    s_glue.boot_wait_ms = now;
    platform_diag(nullptr,
                  "snes_netplay: boot parts master=%08x cpu=%08x wram=%08x apu=%08x ppu=%08x dma=%08x "
                  "cart=%08x\n",
                  set.master, set.cpu, set.wram, set.apu, set.ppu, set.dma, set.cart);
    send_ours(now);
    decide(now);
}

void snes_netplay_boot_pump(void) {
    if (!s_glue.session || s_glue.spectator) return;
    uint32_t tick = 0, digest = 0;
    while (vnet_session_take_rb_frame_commit(s_glue.session, &tick, &digest)) {
        const int seat = vnet_session_rb_last_take_from(s_glue.session);
        if (tick != 0 || seat < 0 || !(remote_seats() >> seat & 1u) || (s_glue.boot_peer_mask >> seat & 1u))
            continue;
        s_glue.boot_peer[seat] = digest;
        s_glue.boot_peer_mask |= 1u << seat;
    }
    const uint64_t now = now_ms();
    if (!s_glue.boot_known) {
        if (!s_glue.boot_done) decide(now);
        return;
    }
    const uint32_t reach = static_cast<uint32_t>(vnet_session_committed_delay(s_glue.session)) + 1;
    if ((!s_glue.boot_done || vnet_session_sim_tick(s_glue.session) <= reach) &&
        now - s_glue.boot_sent_ms >= RESEND_MS)
        send_ours(now);
    if (!s_glue.boot_done) decide(now);
}

bool snes_netplay_boot_holds(void) {
    // A refused start admits nothing more, also in the pump that refused it.
    return s_glue.boot_refused || (s_glue.boot_known && !s_glue.boot_done);
}
