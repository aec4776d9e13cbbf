/*
 * Runs the save-state menu that the players of a match share, as a state machine over one record:
 * the host drives it and the guests react to its probes. The host announces a hold tick, waits
 * until the peers have stopped there, compares state hashes, sends its own state where they
 * differ, and then opens the menu, from which saves, loads and the close go out as command words.
 * A word travels in the hash field of a probe with size 0, and the probe's answer is its
 * acknowledgement. The protocol reaches the session, the emulated machine and the screen through a
 * table of function pointers. The last part binds that table to the running session, and
 * snes_netplay_menu_glue_sync must have bound it before a probe, transfer or step is handled.
 */
#include "netplay/snes_netplay_menu.h"

#include <cstdio>
#include <cstring>

#include "host/osd.h"
#include "host/savestate_menu.h"
#include "netplay/snes_netplay.h"
#include "netplay/snes_netplay_internal.h"
#include "netplay/snes_netplay_rb.h"
#include "netplay/snes_netplay_state.h"
#include "netplay/vnet/vnet_session.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"

// The sequence number fills bits 8 to 27 of a command word, between the command in the top four
// bits and the argument byte.
static constexpr uint32_t SEQ_MASK = 0x0FFFFF00u;
// A hold word has no sequence or argument, so its tick takes the 28 bits below the command.
static constexpr uint32_t TICK_MASK = 0x0FFFFFFFu;
// Words above this (close and resync) are answered before anything is done.
static constexpr uint32_t ANSWER_FIRST_ABOVE = 0x5FFFFFFFu;

// ---- command words ----------------------------------------------------------------------------

uint32_t snes_netplay_menu_word(uint32_t command, uint32_t counter, uint32_t arg) {
    // The sequence starts at 1 and stays in its shifted place: command 6 with counter 2 and
    // argument 1 gives 0x60000301. At counter 0xFFFFF the sum overflows the field, the mask drops
    // the carry and the sequence wraps to 0. An argument above 255 loses its upper bits.
    return command << 28 | ((counter + 1) << 8 & SEQ_MASK) | (arg & 0xFFu);
}

// The top four bits of the tick are lost here; the guest restores them from its own tick in
// snes_netplay_menu_hold_resolve.
uint32_t snes_netplay_menu_hold_word(uint32_t hold_tick) {
    return static_cast<uint32_t>(NP_MENU_HOLD) << 28 | (hold_tick & TICK_MASK);
}

// Leaves `out` untouched when the command is out of range. The sequence is returned still shifted
// by 8, which is the form the guest stores and compares.
bool snes_netplay_menu_word_decode(uint32_t word, SnesNetplayMenuWord* out) {
    const uint32_t command = word >> 28;
    if (command < NP_MENU_HOLD || command > NP_MENU_RESYNC) return false;
    out->command = command;
    if (command == NP_MENU_HOLD) {
        out->seq = 0;
        out->arg = word & TICK_MASK;
    } else {
        out->seq = word & SEQ_MASK;
        out->arg = word & 0xFFu;
    }
    return true;
}

// The hold lies ahead of the host's tick by a fixed lead plus the input delay. A guest that has
// run past it by the time the word arrives still joins, and takes the host's state if its own
// differs.
uint32_t snes_netplay_menu_hold_tick(uint32_t sim_tick, uint32_t input_delay) {
    return sim_tick + NP_MENU_HOLD_LEAD + input_delay;
}

// Rebuilds the full tick from its low 28 bits by taking the candidate nearest to the local tick.
// With local tick 0x0FFFFFFE and a received 8, the masked difference is 10, so the hold is
// 0x10000008. A distance beyond the window either way is refused and `hold_tick` is not written.
bool snes_netplay_menu_hold_resolve(uint32_t tick28, uint32_t local_tick, uint32_t* hold_tick) {
    // Distance in the word's 28-bit space, as a signed number.
    int32_t diff = static_cast<int32_t>(((tick28 - local_tick) & TICK_MASK) << 4) >> 4;
    if (diff > static_cast<int32_t>(NP_MENU_HOLD_WINDOW) || diff < -static_cast<int32_t>(NP_MENU_HOLD_WINDOW))
        return false;
    *hold_tick = local_tick + static_cast<uint32_t>(diff);
    return true;
}

// Both values are peer masks: asked 6 and matched 2 leave 4, so just the peer that differed gets
// the transfer.
uint32_t snes_netplay_menu_receivers(uint32_t asked, uint32_t matched) {
    return asked & ~matched;
}

// ---- shared helpers ---------------------------------------------------------------------------

static void set_state(SnesNetplayMenu* m, int32_t state, uint32_t now) {
    // The time of entry is what the host's timeout is measured from, so entering the same state
    // again restarts that clock.
    m->state = state;
    m->state_time = now;
}

// Asks for the end of the match but keeps the episode open, so the game still counts as paused.
// `failed` then stops the host's steps, later transfers, cursor moves and new actions; it is
// cleared by a new hold or by clearing the record.
static void menu_fail(SnesNetplayMenu* m, const SnesNetplayMenuLink* L, const char* reason, uint32_t now) {
    platform_diag(nullptr, "snes_netplay: menu sync failed: %s\n", reason);
    L->end_match(L->user);
    set_state(m, NP_MENU_RUNNING_TO_HOLD, now);
    m->applied = 1;
    m->failed = 1;
}

// Returns the record to no episode and frees the pause snapshot. The command counter and the
// guest's last sequence are kept on purpose: if they restarted, the first words of the next
// episode would look like repeats to the guest and would not be run.
static void end_episode(SnesNetplayMenu* m, const SnesNetplayMenuLink* L, const char* epoch) {
    m->state = NP_MENU_NONE;
    m->applied = 0;
    m->resynced = 0;
    m->hold_active = 0;
    m->action = 0;
    m->pause_state.clear();
    L->hide(L->user);
    platform_diag(nullptr, "snes_netplay: menu resumed serial=%u hold=%u epoch=%s\n", m->serial, m->hold_tick,
                  epoch);
}

// Ends an episode on either side. With the state unchanged, the hold is released and play goes on
// in the same input epoch. After a state was replaced, the session is resynced unless a RESYNC
// word already did it, rollback is restarted, and the inputs begin anew. The order matters: a
// failed rollback restart must leave before the new epoch starts and the episode is closed.
static void menu_resume(SnesNetplayMenu* m, const SnesNetplayMenuLink* L, bool new_epoch, uint32_t now) {
    const bool rollback = L->rollback(L->user) != 0;
    if (rollback) L->release(L->user);
    if (!new_epoch) {
        end_episode(m, L, "kept");
        return;
    }
    if (!m->resynced) {
        L->hard_resync(L->user);
        m->resynced = 1;
    }
    if (rollback && !L->restart_rollback(L->user)) {
        menu_fail(m, L, "rollback restart", now);
        return;
    }
    L->new_epoch(L->user);
    end_episode(m, L, "new");
}

// The hold is reached: delay-sync stops on the hold tick, rollback when its driver settled there;
// a peer already beyond it answers at once (its state is replaced).
static bool hold_reached(const SnesNetplayMenu* m, const SnesNetplayMenuLink* L) {
    // The difference is taken as a signed number, so the comparison still holds when the tick
    // counter wraps.
    if (!m->hold_active) return false;
    const int32_t ahead = static_cast<int32_t>(L->sim_tick(L->user) - m->hold_tick);
    if (ahead > 0) return true;
    return L->rollback(L->user) ? L->hold_settled(L->user) != 0 : ahead == 0;
}

// ---- host -------------------------------------------------------------------------------------

static bool send_command(SnesNetplayMenu* m, const SnesNetplayMenuLink* L, uint32_t command, uint32_t arg,
                         uint32_t now) {
    // The word goes in the hash argument; size 0 together with NP_MENU_WORD_SLOT is how the guest
    // tells it from a probe about a real slot. The counter advances after the probe was accepted,
    // so a refused send does not use up a sequence number.
    const uint32_t word = snes_netplay_menu_word(command, m->counter, arg);
    if (!L->probe(L->user, NP_KIND_SAVE, NP_MENU_WORD_SLOT, 0, word)) return false;
    m->counter++;
    m->command = command;
    // Kept because the answer carries no argument: when a close is answered, the host reads from
    // this word which kind of resume it asked for.
    m->command_word = word;
    set_state(m, NP_MENU_COMMAND_SENT, now);
    return true;
}

// Starts an episode, and returns 0 when one is already open or the probe is refused. The probe
// goes out before the record changes, so a refusal leaves nothing to undo. Success means the hold
// was announced; the menu is shown later, once the states agree.
int snes_netplay_menu_host_open(SnesNetplayMenu* m, const SnesNetplayMenuLink* L, uint32_t now) {
    if (m->state != NP_MENU_NONE) return 0;
    const uint32_t sim = L->sim_tick(L->user);
    const uint32_t hold = snes_netplay_menu_hold_tick(sim, L->input_delay(L->user));
    if (!L->probe(L->user, NP_KIND_SAVE, NP_MENU_WORD_SLOT, 0, snes_netplay_menu_hold_word(hold))) return 0;
    m->is_host = 1;
    m->serial++;
    m->hold_tick = hold;
    m->hold_active = 1;
    m->applied = 0;
    m->resynced = 0;
    m->failed = 0;
    // Equal values mean that no cursor move is waiting; -1 is below the slot numbers, so the first
    // real move differs from it.
    m->cursor_requested = -1;
    m->cursor_acknowledged = -1;
    m->action = 0;
    set_state(m, NP_MENU_HOLD_SENT, now);
    if (L->rollback(L->user)) L->hold(L->user, hold);
    platform_diag(nullptr, "snes_netplay: menu serial=%u hold at tick %u (sim %u)\n", m->serial, hold, sim);
    return 1;
}

// Sends at most one command per step, because the state leaves OPEN until it is answered. A
// waiting cursor move goes before a queued action, so the guests see the cursor arrive first.
static void host_open_menu_action(SnesNetplayMenu* m, const SnesNetplayMenuLink* L, uint32_t now) {
    if (m->cursor_requested >= 0 && m->cursor_requested != m->cursor_acknowledged) {
        if (!send_command(m, L, NP_MENU_CURSOR, static_cast<uint32_t>(m->cursor_requested), now)) {
            menu_fail(m, L, "cursor command", now);
            return;
        }
        // Marked when sent, not when answered. The menu still does not count as idle during the
        // exchange, since the state is COMMAND_SENT until the answer comes.
        m->cursor_acknowledged = m->cursor_requested;
        return;
    }
    const uint32_t slot = static_cast<uint32_t>(m->action_slot);
    switch (m->action) {
        case NP_MENU_SAVE:
            // The host writes its own slot first. If that fails, no guest has been told anything,
            // so the save is dropped with a message and the match continues.
            if (!L->write_slot(L->user, slot)) {
                L->status(L->user, "SAVE FAILED: SLOT %02d", slot);
                m->action = 0;
                return;
            }
            if (!send_command(m, L, NP_MENU_SAVE, slot, now)) menu_fail(m, L, "save command", now);
            return;
        // A load begins by comparing the slot among the peers; nobody applies it yet. An empty or
        // unreadable host slot therefore costs just a message and leaves the menu open.
        case NP_MENU_LOAD: {
            uint32_t size = 0, hash = 0;
            if (!L->slot_fields(L->user, NP_KIND_LOAD, m->action_slot, &size, &hash) ||
                !L->probe(L->user, NP_KIND_LOAD, static_cast<uint8_t>(slot), size, hash)) {
                L->status(L->user, "LOAD FAILED: SLOT %02d", slot);
                m->action = 0;
                return;
            }
            set_state(m, NP_MENU_VERIFYING_SLOT, now);
            return;
        }
        // A close takes one or two rounds. With no state replaced, CLOSE goes out with argument 0.
        // Otherwise RESYNC goes first, and once it is answered the next step comes back here with
        // `resynced` set and sends CLOSE with argument 1.
        case NP_MENU_CLOSE: {
            const bool resync_first = m->applied && !m->resynced;
            const bool sent = resync_first ? send_command(m, L, NP_MENU_RESYNC, 0, now)
                                           : send_command(m, L, NP_MENU_CLOSE, m->applied ? 1u : 0u, now);
            if (!sent) menu_fail(m, L, "close command", now);
            return;
        }
        default: return;
    }
}

// Continues after the guests answered the last command. The state goes back to OPEN first, and the
// branches that need another exchange or fail then overwrite it. A cursor command has no branch
// because it needs nothing more.
static void host_command_answered(SnesNetplayMenu* m, const SnesNetplayMenuLink* L, bool all_matched,
                                  uint32_t now) {
    set_state(m, NP_MENU_OPEN, now);
    const int32_t slot = m->action_slot;
    switch (m->command) {
        // `all_matched` is not consulted here: a guest that could not write its slot will differ
        // in the comparison that follows and be sent the host's copy. That comparison uses the
        // real slot number and size, so the guest does not take it for a command word.
        case NP_MENU_SAVE: {
            uint32_t size = 0, hash = 0;
            if (!L->slot_fields(L->user, NP_KIND_SAVE, slot, &size, &hash) ||
                !L->probe(L->user, NP_KIND_SAVE, static_cast<uint8_t>(slot), size, hash)) {
                menu_fail(m, L, "save verify probe", now);
                return;
            }
            set_state(m, NP_MENU_VERIFYING_SLOT, now);
            return;
        }
        // The guests apply the slot before the host does. One refusal ends the match, because the
        // guests that did apply it have already left the common state.
        case NP_MENU_LOAD:
            if (!all_matched) {
                menu_fail(m, L, "guest could not apply the slot", now);
                return;
            }
            m->action = 0;
            if (!L->apply_slot(L->user, slot)) {
                menu_fail(m, L, "host could not apply the slot", now);
                return;
            }
            m->applied = 1;
            platform_diag(nullptr, "snes_netplay: menu load slot=%d applied on every peer\n",
                          static_cast<int>(slot));
            L->loaded_toast(L->user, slot);
            // A load closes the menu by itself. The following steps send RESYNC, then CLOSE with
            // argument 1, and its answer resumes play in a new epoch.
            m->action = NP_MENU_CLOSE;
            return;
        case NP_MENU_CLOSE:
            m->action = 0;
            // The low byte of the word sent decides the epoch, the same byte the guest reads, so
            // both sides resume the same way.
            menu_resume(m, L, (m->command_word & 0xFFu) != 0, now);
            return;
        // `action` stays at CLOSE, so the next step in OPEN sends the close itself.
        case NP_MENU_RESYNC:
            if (!m->resynced) {
                L->hard_resync(L->user);
                m->resynced = 1;
            }
            return;
        default: return;
    }
}

// Handles the comparison for a save and a load alike, told apart by the queued action. On a match,
// a save is finished and a load goes on to its command. On a mismatch the host's slot file is sent
// to the peers that differed, and snes_netplay_menu_transfer_done takes up the same thread when it
// has arrived.
static void host_slot_verified(SnesNetplayMenu* m, const SnesNetplayMenuLink* L, uint32_t asked,
                               uint32_t matched, uint32_t now) {
    const bool load = m->action == NP_MENU_LOAD;
    const int32_t slot = m->action_slot;
    if (matched == asked) {
        platform_diag(nullptr, "snes_netplay: menu %s slot=%d verify peers %s\n", load ? "load" : "save",
                      static_cast<int>(slot), "match");
        set_state(m, NP_MENU_OPEN, now);
        if (load) {
            if (!send_command(m, L, NP_MENU_LOAD, static_cast<uint32_t>(slot), now))
                menu_fail(m, L, "load command", now);
        } else {
            m->action = 0;
            L->status(L->user, "SAVED SLOT %02d ON EVERY PEER", static_cast<uint32_t>(slot));
            L->saved_toast(L->user, slot);
        }
        return;
    }
    platform_diag(nullptr, "snes_netplay: menu %s slot=%d verify peers %s\n", load ? "load" : "save",
                  static_cast<int>(slot), "MISMATCH - sending host slot");
    std::vector<uint8_t> blob;
    if (!L->build_blob(L->user, slot, &blob) ||
        !L->send(L->user, load ? NP_KIND_LOAD : NP_KIND_SAVE, static_cast<uint8_t>(slot), blob.data(),
                 static_cast<uint32_t>(blob.size()), snes_netplay_menu_receivers(asked, matched))) {
        menu_fail(m, L, "slot transfer", now);
        return;
    }
    set_state(m, NP_MENU_SENDING_SLOT, now);
}

// Advances the episode by at most one exchange per call, and never blocks: each state checks
// whether its answer has come and returns if not. It does nothing on a guest, without an episode
// or after a failure.
void snes_netplay_menu_host_step(SnesNetplayMenu* m, const SnesNetplayMenuLink* L, uint32_t now) {
    if (!m->is_host || m->state == NP_MENU_NONE || m->failed) return;
    // OPEN has no limit, since a player may stay in the menu at will; the other states wait on a
    // peer or a transfer. The unsigned subtraction survives a wrap of the clock: entered at
    // 0xFFFFFFF0 and checked at 0x10 gives 32 ms.
    if (m->state != NP_MENU_OPEN && now - m->state_time > NP_MENU_TIMEOUT_MS) {
        menu_fail(m, L, "timeout", now);
        return;
    }
    uint32_t asked = 0, matched = 0;
    switch (m->state) {
        case NP_MENU_HOLD_SENT:
            if (L->probe_answered(L->user, &asked, &matched)) set_state(m, NP_MENU_RUNNING_TO_HOLD, now);
            return;
        case NP_MENU_RUNNING_TO_HOLD:
            if (!hold_reached(m, L)) return;
            if (!send_command(m, L, NP_MENU_PAUSE, 0, now)) {
                menu_fail(m, L, "pause command", now);
                return;
            }
            // Replaces the COMMAND_SENT that send_command has just set. Otherwise the answer would
            // go to host_command_answered, which has no branch for a pause, and the state
            // comparison would be skipped.
            set_state(m, NP_MENU_PAUSE_SENT, now);
            return;
        // A guest in the episode holds back its answer to PAUSE until it has reached the hold, so
        // the snapshot is taken after those guests have stopped too.
        case NP_MENU_PAUSE_SENT:
            if (!L->probe_answered(L->user, &asked, &matched)) return;
            if (!L->take_pause_state(L->user, &m->pause_state, &m->pause_hash)) {
                menu_fail(m, L, "snapshot", now);
                return;
            }
            if (!L->probe(L->user, NP_KIND_PAUSE, 0, static_cast<uint32_t>(m->pause_state.size()),
                          m->pause_hash)) {
                menu_fail(m, L, "verify probe", now);
                return;
            }
            set_state(m, NP_MENU_VERIFYING_STATE, now);
            return;
        case NP_MENU_VERIFYING_STATE: {
            if (!L->probe_answered(L->user, &asked, &matched)) return;
            const bool all = matched == asked;
            platform_diag(nullptr, "snes_netplay: menu paused at tick %u hash=%08x peers %s\n", m->hold_tick,
                          m->pause_hash, all ? "match" : "MISMATCH - sending host state");
            if (all) {
                set_state(m, NP_MENU_OPEN, now);
                L->show(L->user);
                return;
            }
            if (!L->send(L->user, NP_KIND_PAUSE, 0, m->pause_state.data(),
                         static_cast<uint32_t>(m->pause_state.size()),
                         snes_netplay_menu_receivers(asked, matched))) {
                menu_fail(m, L, "state transfer", now);
                return;
            }
            // Marks that a machine state was replaced, which later makes the close resync the
            // session and start a new input epoch.
            m->applied = 1;
            set_state(m, NP_MENU_SENDING_STATE, now);
            return;
        }
        case NP_MENU_OPEN: host_open_menu_action(m, L, now); return;
        case NP_MENU_COMMAND_SENT:
            if (L->probe_answered(L->user, &asked, &matched))
                host_command_answered(m, L, matched == asked, now);
            return;
        case NP_MENU_VERIFYING_SLOT:
            if (L->probe_answered(L->user, &asked, &matched)) host_slot_verified(m, L, asked, matched, now);
            return;
        default:  // 5 and 9 end when the transfer completes
            return;
    }
}

// ---- guest ------------------------------------------------------------------------------------

static void answer(SnesNetplayMenu* m, const SnesNetplayMenuLink* L, uint32_t word, int match) {
    m->last_answer = match;
    m->last_word = word;
    L->answer(L->user, match);
}

// Joins the host's episode. The tick is checked first, and one too far from the local tick is
// refused without touching the record.
static int guest_hold(SnesNetplayMenu* m, const SnesNetplayMenuLink* L, uint32_t tick28, uint32_t now) {
    const uint32_t sim = L->sim_tick(L->user);
    uint32_t hold = 0;
    if (!snes_netplay_menu_hold_resolve(tick28, sim, &hold)) {
        platform_diag(nullptr, "snes_netplay: menu hold at tick %u refused (sim %u)\n", tick28, sim);
        L->answer(L->user, 0);
        return 1;
    }
    // A repeat of the hold already being followed is acknowledged without starting over, which
    // would raise the serial and reset the episode's flags. A different tick does start the
    // episode again.
    if (m->state != NP_MENU_NONE && m->hold_active && m->hold_tick == hold) {
        L->answer(L->user, 1);
        return 1;
    }
    m->serial++;
    set_state(m, NP_MENU_RUNNING_TO_HOLD, now);
    m->applied = 0;
    m->resynced = 0;
    m->failed = 0;
    m->hold_tick = hold;
    m->hold_active = 1;
    if (L->rollback(L->user)) L->hold(L->user, hold);
    platform_diag(nullptr, "snes_netplay: menu serial=%u hold at tick %u (sim %u%s)\n", m->serial, hold, sim,
                  static_cast<int32_t>(sim - hold) > 0 ? ", already past - host state will follow" : "");
    L->answer(L->user, 1);
    return 1;
}

static bool episode(const SnesNetplayMenu* m) {
    return m->state != NP_MENU_NONE;
}

// Runs one command word. A result of 1 means it was answered; 0 means it must be offered again
// later, with nothing recorded about it.
static int guest_command(SnesNetplayMenu* m, const SnesNetplayMenuLink* L, uint32_t word, uint32_t now) {
    SnesNetplayMenuWord w;
    if (!snes_netplay_menu_word_decode(word, &w)) {
        platform_diag(nullptr, "snes_netplay: menu word %08x refused\n", word);
        L->answer(L->user, 0);
        return 1;
    }
    if (w.command == NP_MENU_HOLD) return guest_hold(m, L, w.arg, now);
    // The shift by 4 moves the top bit of the sequence into the sign bit, so the order survives a
    // wrap. After 0x500, a new 0x600 gives a negative value and is run; 0x500 again gives 0 and is
    // only answered. After 0x0FFFFF00, a new 0 is also negative, hence newer.
    if (m->seen_any) {
        // Sequence numbers are 20 bits wide; one at or behind the last word run was answered.
        const int32_t behind = static_cast<int32_t>((m->last_seq - w.seq) << 4);
        if (behind >= 0) {
            L->answer(L->user, word == m->last_word ? m->last_answer : 1);
            return 1;
        }
    }
    // Close and resync are acknowledged even without an episode, as when this guest has already
    // resumed; the other commands make sense only inside one and are refused.
    const bool answer_first = word > ANSWER_FIRST_ABOVE;
    if (!episode(m) && !answer_first) {
        L->answer(L->user, 0);
        return 1;
    }
    // This must come before the sequence is recorded. Otherwise the next offer of the same pause
    // would look like a repeat and be answered yes while the game is still running towards the
    // hold.
    if (w.command == NP_MENU_PAUSE && !hold_reached(m, L)) return 0;
    m->seen_any = 1;
    m->last_seq = w.seq;
    // The work of these two follows the acknowledgement, so their answer says that the word
    // arrived, not how the work went.
    if (answer_first) answer(m, L, word, 1);
    const uint32_t slot = w.arg;
    switch (w.command) {
        case NP_MENU_PAUSE: answer(m, L, word, 1); return 1;
        case NP_MENU_CURSOR:
            L->cursor(L->user, slot);
            answer(m, L, word, 1);
            return 1;
        // The guest writes the slot from its own machine state, which was made equal to the host's
        // when the menu opened. The host compares the resulting files afterwards.
        case NP_MENU_SAVE: {
            if (slot >= static_cast<uint32_t>(NP_MENU_SLOT_COUNT)) {
                answer(m, L, word, 0);
                return 1;
            }
            L->cursor(L->user, slot);
            const int ok = L->write_slot(L->user, slot);
            if (ok) platform_diag(nullptr, "snes_netplay: menu save slot=%u written locally\n", slot);
            answer(m, L, word, ok ? 1 : 0);
            return 1;
        }
        // The host has already compared the slot or sent its copy, so the guest loads from its own
        // storage. A refusal here makes the host end the match.
        case NP_MENU_LOAD: {
            const int ok = slot < static_cast<uint32_t>(NP_MENU_SLOT_COUNT) &&
                           L->apply_slot(L->user, static_cast<int32_t>(slot));
            if (ok) {
                m->applied = 1;
                platform_diag(nullptr, "snes_netplay: menu load slot=%u applied\n", slot);
                L->loaded_toast(L->user, static_cast<int32_t>(slot));
            }
            answer(m, L, word, ok ? 1 : 0);
            return 1;
        }
        // The argument is a flag here, not a slot: nonzero asks for a new epoch. The guest follows
        // the host's choice rather than its own `applied`.
        case NP_MENU_CLOSE:
            if (episode(m)) menu_resume(m, L, slot != 0, now);
            return 1;
        case NP_MENU_RESYNC:
            if (episode(m) && !m->resynced) {
                L->hard_resync(L->user);
                m->resynced = 1;
            }
            return 1;
        default: return 1;
    }
}

// Entry for the host's probes on a guest: 1 when answered, 0 when it must wait for the hold, -1
// when the probe is not the menu's and is left to the caller. Command words, the pause state
// comparison and slot comparisons are told apart by kind, slot and size.
int snes_netplay_menu_guest_probe(SnesNetplayMenu* m, const SnesNetplayMenuLink* L, uint8_t kind,
                                  uint8_t slot, uint32_t size, uint32_t hash, uint32_t now) {
    if (kind == NP_KIND_SAVE && slot == NP_MENU_WORD_SLOT && size == 0) return guest_command(m, L, hash, now);
    if (kind == NP_KIND_PAUSE) {
        if (!episode(m) || size == 0 || size > NP_STATE_MAX_BYTES || slot != 0) {
            L->answer(L->user, 0);
            return 1;
        }
        // The two snapshots can be compared only once this machine has stopped, so an early probe
        // is left unanswered.
        if (!hold_reached(m, L)) return 0;
        std::vector<uint8_t> mine;
        uint32_t mine_hash = 0;
        // The sizes must agree as well as the hashes, and a snapshot that could not be taken
        // counts as a mismatch, which asks the host for its state.
        const bool match =
            L->take_pause_state(L->user, &mine, &mine_hash) && mine.size() == size && mine_hash == hash;
        platform_diag(nullptr, "snes_netplay: menu paused at tick %u hash=%08x host=%08x %s\n", m->hold_tick,
                      mine_hash, hash, match ? "match" : "MISMATCH - waiting for host state");
        // On a match the guest opens its menu at once. Otherwise it stays hidden until the host's
        // state has been loaded in snes_netplay_menu_transfer_done.
        if (match) {
            set_state(m, NP_MENU_OPEN, now);
            L->show(L->user);
        } else {
            set_state(m, NP_MENU_VERIFYING_STATE, now);
        }
        L->answer(L->user, match ? 1 : 0);
        return 1;
    }
    // Slot probes outside an episode are passed on, since saves and loads are also compared
    // without the menu.
    if ((kind != NP_KIND_SAVE && kind != NP_KIND_LOAD) || !episode(m)) return -1;
    if (size == 0 || !snes_netplay_probe_valid(kind, slot, size, true)) {
        L->answer(L->user, 0);
        return 1;
    }
    const bool save = kind == NP_KIND_SAVE;
    uint32_t mine_size = 0, mine_hash = 0;
    const bool match =
        L->slot_fields(L->user, kind, slot, &mine_size, &mine_hash) && mine_size == size && mine_hash == hash;
    platform_diag(nullptr, "snes_netplay: menu %s slot=%u verify %s\n", save ? "save" : "load", slot,
                  match ? "match" : "MISMATCH - waiting for host copy");
    if (match && save) L->status(L->user, "SAVED SLOT %02d (VERIFIED)", slot);
    L->answer(L->user, match ? 1 : 0);
    return 1;
}

// Called on both sides when a transfer completes. On the host it means the peers have the data,
// and on a guest it delivers the bytes. After a failure it is ignored.
void snes_netplay_menu_transfer_done(SnesNetplayMenu* m, const SnesNetplayMenuLink* L, uint8_t kind,
                                     uint8_t slot, const uint8_t* data, size_t size, uint32_t now) {
    if (m->failed) return;
    if (m->is_host) {
        // The state is checked too, so a completion that does not belong to the current step
        // changes nothing. The host then loads the very bytes it sent, and play resumes from that
        // restored state.
        if (kind == NP_KIND_PAUSE && m->state == NP_MENU_SENDING_STATE) {
            if (!L->load_pause_state(L->user, m->pause_state.data(), m->pause_state.size())) {
                menu_fail(m, L, "host could not apply its pause state", now);
                return;
            }
            platform_diag(nullptr, "snes_netplay: menu state sent; every peer paused on host state\n");
            set_state(m, NP_MENU_OPEN, now);
            L->show(L->user);
        } else if ((kind == NP_KIND_SAVE || kind == NP_KIND_LOAD) && m->state == NP_MENU_SENDING_SLOT) {
            set_state(m, NP_MENU_OPEN, now);
            // The peers now hold the host's slot, so a load can go on to its command, while a save
            // is finished.
            if (m->action == NP_MENU_LOAD) {
                if (!send_command(m, L, NP_MENU_LOAD, static_cast<uint32_t>(m->action_slot), now))
                    menu_fail(m, L, "load command", now);
            } else {
                m->action = 0;
                L->status(L->user, "SAVED SLOT %02d (SENT TO PEERS)", static_cast<uint32_t>(m->action_slot));
                L->saved_toast(L->user, m->action_slot);
            }
        }
        return;
    }
    if (!episode(m)) return;
    if (kind == NP_KIND_PAUSE) {
        // Without the host's state this guest cannot continue in step with the others, so a
        // missing or unusable snapshot ends the match.
        if (!data || !L->load_pause_state(L->user, data, size)) {
            menu_fail(m, L, "invalid snapshot", now);
            return;
        }
        m->applied = 1;
        set_state(m, NP_MENU_OPEN, now);
        platform_diag(nullptr, "snes_netplay: menu applied host state at tick %u (%zu bytes)\n", m->hold_tick,
                      size);
        L->show(L->user);
        return;
    }
    // The copy is only stored here. For a load, the machine state changes later, when the LOAD
    // command arrives and reads the slot.
    const bool ok = slot < NP_MENU_SLOT_COUNT && data && L->store_blob(L->user, slot, data, size);
    if (kind == NP_KIND_SAVE) {
        if (!ok) return;
        platform_diag(nullptr, "snes_netplay: menu save slot=%u replaced by host copy\n",
                      static_cast<unsigned>(slot));
        L->status(L->user, "SLOT %02d: HOST COPY RECEIVED", slot);
    } else if (kind == NP_KIND_LOAD) {
        if (!ok) {
            menu_fail(m, L, "load slot transfer", now);
            return;
        }
        platform_diag(nullptr, "snes_netplay: menu load slot=%u received host copy\n",
                      static_cast<unsigned>(slot));
    }
}

// ---- operations and views ---------------------------------------------------------------------

void snes_netplay_menu_set_cursor(SnesNetplayMenu* m, int32_t slot) {
    // Just records the wish; the next step in OPEN sends it. Several moves between two steps
    // merge: 2, 3, then 4 sends only 4.
    if (episode(m) && !m->failed) m->cursor_requested = slot;
}

// Accepts one action at a time, and only with the menu open. 1 means queued; the work is spread
// over later steps, and the menu is idle again when it is done.
int snes_netplay_menu_queue(SnesNetplayMenu* m, int32_t action, uint32_t slot) {
    if (slot >= static_cast<uint32_t>(NP_MENU_SLOT_COUNT) || m->state != NP_MENU_OPEN || m->action ||
        m->failed)
        return 0;
    m->action = action;
    m->action_slot = static_cast<int32_t>(slot);
    return 1;
}

// Unlike a save or load, a close may be queued before the menu is open, and it waits in `action`
// until then. Asking again while it waits also returns 1, but a pending save or load is not
// displaced.
int snes_netplay_menu_queue_close(SnesNetplayMenu* m) {
    if (!episode(m) || m->failed || (m->action && m->action != NP_MENU_CLOSE)) return 0;
    m->action = NP_MENU_CLOSE;
    return 1;
}

// True from the moment the hold is announced, while the game may still be running towards it.
int snes_netplay_menu_is_paused(const SnesNetplayMenu* m) {
    return episode(m) ? 1 : 0;
}

// Relies on the numeric order of the states: the ones from OPEN to SENDING_SLOT are those in which
// the menu is on screen.
int snes_netplay_menu_is_ready(const SnesNetplayMenu* m) {
    return m->state >= NP_MENU_OPEN && m->state <= NP_MENU_SENDING_SLOT ? 1 : 0;
}

int snes_netplay_menu_is_idle(const SnesNetplayMenu* m) {
    return m->state == NP_MENU_OPEN && !m->action && m->cursor_requested == m->cursor_acknowledged ? 1 : 0;
}

// Also forgets the command counter and the last sequence seen, so both ends must start again
// together, as they do with a new session.
void snes_netplay_menu_clear(SnesNetplayMenu* m) {
    *m = SnesNetplayMenu{};
}

// ---- the machine link -------------------------------------------------------------------------

static int s_guest;
// -1 means the environment has not been read yet; the result is then kept for the life of the
// process.
static int s_knob = -1;
// Each forced difference happens once per process, so the repair that follows is not disturbed by
// a second one.
static bool s_forced_state, s_forced_save, s_forced_empty;

// A validation aid that makes a guest differ on purpose, to exercise the transfer paths. It is off
// when the variable is unset, empty or begins with '0', and has no effect on a host.
static bool knob_on(void) {
    if (s_knob < 0) {
        const char* v = platform_env_get("SNES_NET_MENU_FORCE_MISMATCH");
        s_knob = v && v[0] && v[0] != '0' ? 1 : 0;
    }
    return s_guest && s_knob;
}

static int m_take_pause_state(void*, std::vector<uint8_t>* out, uint32_t* hash) {
    if (knob_on() && !s_forced_state) {
        s_forced_state = true;
        // Changes the live memory before the snapshot, so the machine truly differs until the
        // host's state is loaded.
        g_ram[0x1FFF0] ^= 0x5A;
        platform_diag(nullptr, "snes_netplay: menu FORCED state divergence (validation knob)\n");
    }
    // The call with a null buffer asks for the plain snapshot's size. The buffer gets
    // NP_MENU_PAUSE_EXTRA on top for the netplay form and is then cut to what was written.
    const size_t plain = RtlSaveSnapshotToMemory(nullptr, 0);
    if (!plain) return 0;
    out->resize(plain + NP_MENU_PAUSE_EXTRA);
    const size_t n = RtlNetplaySnapshotToMemory(out->data(), out->size());
    out->resize(n);
    // The hash covers only this leading part, while the whole snapshot is sent; what lies behind
    // it can differ without causing a mismatch.
    const size_t hashed = RtlNetplaySnapshotHashedBytes(n);
    if (!n || !hashed) return 0;
    *hash = vnet_checksum(out->data(), static_cast<int>(hashed));
    return 1;
}

static int m_load_pause_state(void*, const uint8_t* data, size_t size) {
    return RtlRollbackLoadFromMemory(data, size) ? 1 : 0;
}

static int m_slot_fields(void*, uint8_t kind, int32_t slot, uint32_t* size, uint32_t* hash) {
    // Removing the guest's file just before it is read makes the comparison fail and the host send
    // its copy.
    if (kind == NP_KIND_LOAD && knob_on() && !s_forced_empty) {
        s_forced_empty = true;
        char path[128];
        if (snes_netplay_slot_path(slot, path, sizeof path)) platform_remove_file(path);
        platform_diag(nullptr, "snes_netplay: menu FORCED empty slot=%u (validation knob)\n",
                      static_cast<unsigned>(slot));
    }
    return snes_netplay_slot_probe_fields(slot, size, hash) ? 1 : 0;
}

static int m_apply_slot(void*, int32_t slot) {
    return snes_netplay_slot_apply(slot) ? 1 : 0;
}

static int m_build_blob(void*, int32_t slot, std::vector<uint8_t>* out) {
    return snes_netplay_slot_blob_build(slot, out) ? 1 : 0;
}

static int m_store_blob(void*, int32_t slot, const uint8_t* data, size_t size) {
    return snes_netplay_slot_blob_store(slot, data, size) ? 1 : 0;
}

static void m_show(void*) {
    snes_savestate_menu_netplay_show();
}

static void m_hide(void*) {
    snes_savestate_menu_netplay_hide();
}

static void m_cursor(void*, uint32_t slot) {
    snes_savestate_menu_netplay_cursor(slot);
}

static void m_status(void*, const char* format, uint32_t slot) {
    snes_savestate_menu_netplay_status(format, slot);
}

// With the knob on, one byte in the middle of the file is changed after a successful write. The
// result stays 1, so the difference is found by the comparison and not by the command.
static int m_write_slot(void*, uint32_t slot) {
    if (!snes_savestate_menu_netplay_write_slot(slot)) return 0;
    std::vector<uint8_t> bytes;
    if (knob_on() && !s_forced_save && snes_netplay_slot_read(static_cast<int32_t>(slot), &bytes) &&
        bytes.size() > 64) {
        s_forced_save = true;
        bytes[bytes.size() / 2] ^= 0x5A;
        char path[128];
        if (snes_netplay_slot_path(static_cast<int32_t>(slot), path, sizeof path))
            platform_write_file_atomic(path, bytes.data(), bytes.size());
        platform_diag(nullptr, "snes_netplay: menu FORCED save divergence (validation knob)\n");
    }
    return 1;
}

static void m_saved_toast(void*, int32_t slot) {
    snes_osd_push_slot_saved(slot);
}

static void m_loaded_toast(void*, int32_t slot) {
    snes_osd_push_slot_loaded(slot);
}

// Fills the machine and screen entries and leaves the session entries alone, so the protocol can
// run over another transport. `guest` also decides whether the validation knob may act.
void snes_netplay_menu_machine_link(SnesNetplayMenuLink* link, int guest) {
    s_guest = guest;
    link->take_pause_state = m_take_pause_state;
    link->load_pause_state = m_load_pause_state;
    link->slot_fields = m_slot_fields;
    link->apply_slot = m_apply_slot;
    link->build_blob = m_build_blob;
    link->store_blob = m_store_blob;
    link->show = m_show;
    link->hide = m_hide;
    link->cursor = m_cursor;
    link->status = m_status;
    link->write_slot = m_write_slot;
    link->saved_toast = m_saved_toast;
    link->loaded_toast = m_loaded_toast;
}

// ---- the menu over the game glue's session ----------------------------------------------------

static SnesNetplayMenu s_menu;
static SnesNetplayMenuLink s_link;
static uint32_t s_menu_generation;
// Starts at -1, which is neither role, so the first snes_netplay_menu_glue_sync builds the link
// even when the generation is 0.
static int s_link_guest = -1;

static uint32_t g_sim_tick(void*) {
    return snes_netplay_sim_tick();
}

static uint32_t g_input_delay(void*) {
    return static_cast<uint32_t>(snes_netplay_input_delay());
}

static int g_rollback(void*) {
    return snes_netplay_rollback_active() ? 1 : 0;
}

static void g_hold(void*, uint32_t tick) {
    snes_netplay_rb_set_hold(tick);
}

static void g_release(void*) {
    snes_netplay_rb_clear_hold();
}

static int g_hold_settled(void*) {
    return snes_netplay_rb_hold_settled();
}

// The driver is taken down first so that it starts anew from the replaced state, with nothing kept
// from before the load.
static int g_restart_rollback(void*) {
    snes_netplay_rb_shutdown();
    return snes_netplay_rb_start();
}

static void g_hard_resync(void*) {
    if (g_snes_netplay.session) vnet_session_hard_resync(g_snes_netplay.session);
}

static void g_new_epoch(void*) {
    snes_netplay_session_new_epoch();
}

static void g_end_match(void*) {
    snes_netplay_request_return_to_lobby();
}

static int g_send(void* user, uint8_t kind, uint8_t slot, const uint8_t* data, uint32_t size,
                  uint32_t receivers) {
    return snes_netplay_session_send_to(user, kind, slot, data, size, receivers);
}

// Copies the record into the glue's shared fields for its other sources. The record is the
// authority: a value written directly to those fields is overwritten by the next copy.
static void mirror_menu(void) {
    SnesNetplayGlue& G = g_snes_netplay;
    G.menu_state = s_menu.state;
    G.menu_serial = s_menu.serial;
    G.menu_stamp = s_menu.state_time;
    G.menu_hold_tick = s_menu.hold_tick;
    G.menu_hold_active = s_menu.hold_active;
    G.menu_state_applied = s_menu.applied;
    G.menu_command = static_cast<int32_t>(s_menu.command);
    G.menu_host_action = s_menu.action;
}

// Does nothing while the session and the role are unchanged, so it can be called repeatedly
// without disturbing an open episode. Otherwise the record and the link are rebuilt from zero.
void snes_netplay_menu_glue_sync(uint32_t generation) {
    const int guest = g_snes_netplay.local_seat != 0 ? 1 : 0;
    if (s_menu_generation == generation && s_link_guest == guest) return;
    s_menu_generation = generation;
    s_link_guest = guest;
    snes_netplay_menu_clear(&s_menu);
    s_menu.is_host = !guest;
    s_link = SnesNetplayMenuLink{};
    s_link.probe = snes_netplay_session_probe;
    s_link.probe_answered = snes_netplay_session_probe_answered;
    s_link.answer = snes_netplay_session_answer;
    s_link.send = g_send;
    s_link.sim_tick = g_sim_tick;
    s_link.input_delay = g_input_delay;
    s_link.rollback = g_rollback;
    s_link.hold = g_hold;
    s_link.release = g_release;
    s_link.hold_settled = g_hold_settled;
    s_link.restart_rollback = g_restart_rollback;
    s_link.hard_resync = g_hard_resync;
    s_link.new_epoch = g_new_epoch;
    s_link.end_match = g_end_match;
    snes_netplay_menu_machine_link(&s_link, guest);
    mirror_menu();
}

bool snes_netplay_menu_glue_episode(void) {
    return s_menu.state != NP_MENU_NONE;
}

int snes_netplay_menu_glue_probe(uint8_t kind, uint8_t slot, uint32_t size, uint32_t hash, uint32_t now) {
    const int r = snes_netplay_menu_guest_probe(&s_menu, &s_link, kind, slot, size, hash, now);
    mirror_menu();
    return r;
}

void snes_netplay_menu_glue_transfer(uint8_t kind, uint8_t slot, const uint8_t* data, size_t size,
                                     uint32_t now) {
    snes_netplay_menu_transfer_done(&s_menu, &s_link, kind, slot, data, size, now);
    mirror_menu();
}

void snes_netplay_menu_glue_step(uint32_t now) {
    if (s_menu.state != NP_MENU_NONE) snes_netplay_menu_host_step(&s_menu, &s_link, now);
    mirror_menu();
}

// The host's operations: only the session's host, and only while the session runs.
static bool host_session(void) {
    // The generation must match as well: until the record has been synced to a new session, it
    // still describes the previous one.
    return snes_netplay_is_host() && snes_netplay_is_running() &&
           s_menu_generation == g_snes_netplay.generation;
}

int32_t snes_netplay_menu_open(void) {
    if (!host_session()) return 0;
    const SnesNetplayGlue& G = g_snes_netplay;
    // Refused while a synced load or another state transfer is under way, or before the starting
    // SRAM has been synced, because the menu needs the same session channel and a common state.
    if (G.load_phase || !G.sram_synced || vnet_session_state_busy(G.session)) return 0;
    const int opened = snes_netplay_menu_host_open(&s_menu, &s_link, snes_netplay_state_now_ms());
    mirror_menu();
    return opened;
}

int32_t snes_netplay_menu_paused(void) {
    return snes_netplay_active() ? snes_netplay_menu_is_paused(&s_menu) : 0;
}

int32_t snes_netplay_menu_ready(void) {
    return snes_netplay_active() ? snes_netplay_menu_is_ready(&s_menu) : 0;
}

int32_t snes_netplay_menu_idle(void) {
    // Without a netplay session nothing is pending, so the answer is idle, whereas the paused and
    // ready queries answer 0.
    return snes_netplay_active() ? snes_netplay_menu_is_idle(&s_menu) : 1;
}

void snes_netplay_menu_cursor(int32_t slot) {
    if (host_session()) snes_netplay_menu_set_cursor(&s_menu, slot);
}

int32_t snes_netplay_menu_save(uint32_t slot) {
    // 1 means the save was accepted, not that it is on disk; the outcome shows later as a message
    // in the menu.
    return host_session() ? snes_netplay_menu_queue(&s_menu, NP_MENU_SAVE, slot) : 0;
}

int32_t snes_netplay_menu_load(uint32_t slot) {
    return host_session() ? snes_netplay_menu_queue(&s_menu, NP_MENU_LOAD, slot) : 0;
}

int32_t snes_netplay_menu_close(void) {
    if (!host_session()) return 0;
    const int closed = snes_netplay_menu_queue_close(&s_menu);
    mirror_menu();
    return closed;
}
