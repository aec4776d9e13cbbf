// Guards the shared save-state menu's protocol against peers that stop on different ticks, pause
// states or slots sent to peers that already hold them (or withheld from one that differs), a
// command run twice when its answer is asked again, stale or unknown words acted on, a resume
// that skips or repeats the hard resync, and a host that waits forever. The peers run in one
// process over an in-memory stand-in for the engine's probes and transfers.
#include "netplay/snes_netplay_menu.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "netplay/snes_netplay_state.h"
#include "netplay/support/state_probe_fake.h"
#include "netplay/vnet/vnet_session.h"

namespace {

struct Net;

// One peer: its episode record, a machine reduced to a byte string and a tick, slot files and
// what the on-screen menu was told.
struct Peer {
    Net* net = nullptr;
    int seat = 0;
    SnesNetplayMenu m{};
    SnesNetplayMenuLink link{};
    uint32_t tick = 0;
    std::vector<uint8_t> machine = std::vector<uint8_t>(64, 0x11);
    std::map<int, std::vector<uint8_t>> slots;
    bool rollback = false;
    bool shown = false;
    bool deaf = false;  // never answers probes
    std::string status;
    // Holds -1 until the answer callback runs; it is reset before each guest probe, so a call that
    // returns 1 without answering is noticed.
    int pending_answer = -1;
    int hard_resyncs = 0, new_epochs = 0, ended = 0, writes = 0, applies = 0, loaded_toasts = 0,
        saved_toasts = 0;
    int pause_loads = 0, blob_stores = 0;
    std::vector<uint32_t> cursor_moves;
};

struct Transfer {
    uint8_t kind, slot;
    std::vector<uint8_t> data;
    // Bit i stands for seat i: 12, binary 1100, addresses seats 2 and 3. Bit 0 is the host, which
    // pump does not look up here.
    uint32_t receivers;
};

// The engine's state channel between the host (seat 0) and its guests: one probe at a time,
// asked again each pump until every guest answered, and transfers delivered on the next pump.
struct Net {
    std::vector<std::unique_ptr<Peer>> peers;
    uint32_t delay = 2;
    StateProbeFake probe;
    std::vector<uint32_t> host_words;  // command words in the order the host sent them
    std::vector<Transfer> transfers;
    std::vector<Transfer> sent_log;
    uint32_t now = 5000;

    Peer& host() { return *peers[0]; }
    Peer& guest(int seat) { return *peers[static_cast<size_t>(seat)]; }

    // One 16 ms round: host step, guest answers, transfer delivery, then at most one frame per
    // peer. Frames come last so that a hold accepted in this round already limits the tick that
    // follows.
    void pump() {
        now += 16;
        snes_netplay_menu_host_step(&host().m, &host().link, now);
        for (size_t i = 1; i < peers.size(); i++) {
            Peer& g = *peers[i];
            // Skipping a deaf guest leaves its answer outstanding, so the host's probe stays open
            // and its timeout is what must end the episode.
            if (!probe.waiting_for(static_cast<int>(i)) || g.deaf) continue;
            g.pending_answer = -1;
            if (snes_netplay_menu_guest_probe(&g.m, &g.link, probe.kind, probe.slot, probe.size, probe.hash,
                                              now) == 1) {
                EXPECT_NE(g.pending_answer, -1) << "answered without an answer";
                probe.record(static_cast<int>(i), g.pending_answer);
            }
        }
        std::vector<Transfer> due;
        // Taking the list first means a transfer sent while these are delivered goes into the
        // emptied list and waits for the next round.
        due.swap(transfers);
        for (const Transfer& t : due) {
            for (size_t i = 1; i < peers.size(); i++) {
                // The shift binds before the mask. For receivers 12, seat 2 gives 3 & 1 = 1 and is
                // served, while seat 1 gives 6 & 1 = 0 and is passed over.
                if (!(t.receivers >> i & 1)) continue;
                Peer& g = *peers[i];
                snes_netplay_menu_transfer_done(&g.m, &g.link, t.kind, t.slot, t.data.data(), t.data.size(),
                                                now);
            }
            // The host is told last and gets no bytes. When it has to reload what it sent, the
            // data must come from its own copy.
            snes_netplay_menu_transfer_done(&host().m, &host().link, t.kind, t.slot, nullptr, 0, now);
        }
        // Frames run up to the hold while an episode is on, and freely otherwise.
        for (auto& p : peers) {
            // The signed difference keeps the comparison right when ticks wrap. With a hold at
            // 1018, tick 1017 gives -1 and runs one more frame, 1018 gives 0 and stops, and a peer
            // already at 1030 stays at 1030.
            if (!p->m.hold_active || static_cast<int32_t>(p->tick - p->m.hold_tick) < 0) p->tick++;
        }
    }
    // Gives up silently after limit rounds, by default 400 of 16 ms or 6.4 s, so callers have to
    // assert the condition they waited for.
    void pump_until(const std::function<bool()>& done, int limit = 400) {
        for (int i = 0; i < limit && !done(); i++) pump();
    }
};

Peer* self(void* user) {
    return static_cast<Peer*>(user);
}

// Connects the menu code to the fake peer. Each callback is a captureless lambda that finds its
// peer through user, which lets a test replace a single one, such as write_slot, on one peer.
void fill_link(Peer* p) {
    SnesNetplayMenuLink& L = p->link;
    L.user = p;
    L.probe = [](void* u, uint8_t kind, uint8_t slot, uint32_t size, uint32_t hash) {
        Net* n = self(u)->net;
        // A probe the channel turns down is reported as 0 and not logged, so host_words lists
        // accepted commands without the failed attempts.
        if (!n->probe.send(kind, slot, size, hash)) return 0;
        // Commands travel as probes of kind NP_KIND_SAVE with the reserved slot NP_MENU_WORD_SLOT,
        // and the word sits in the hash field. The slot is what separates them from a check of a
        // real saved slot.
        if (kind == NP_KIND_SAVE && slot == NP_MENU_WORD_SLOT) n->host_words.push_back(hash);
        return 1;
    };
    L.probe_answered = [](void* u, uint32_t* asked, uint32_t* matched) {
        return self(u)->net->probe.take(asked, matched) ? 1 : 0;
    };
    L.answer = [](void* u, int match) { self(u)->pending_answer = match; };
    L.send = [](void* u, uint8_t kind, uint8_t slot, const uint8_t* data, uint32_t size, uint32_t receivers) {
        Net* n = self(u)->net;
        Transfer t{kind, slot, std::vector<uint8_t>(data, data + size), receivers};
        n->transfers.push_back(t);
        n->sent_log.push_back(t);
        return 1;
    };
    L.sim_tick = [](void* u) { return self(u)->tick; };
    L.input_delay = [](void* u) { return self(u)->net->delay; };
    L.rollback = [](void* u) { return self(u)->rollback ? 1 : 0; };
    // Hold and release do nothing here because pump reads hold_active and hold_tick from the
    // episode record to decide whether a peer runs a frame.
    L.hold = [](void*, uint32_t) {};
    L.release = [](void*) {};
    // Equality, not "at or past": a peer that overshot the hold does not count as settled, since
    // its machine belongs to a later tick than the host's.
    L.hold_settled = [](void* u) { return self(u)->tick == self(u)->m.hold_tick ? 1 : 0; };
    L.restart_rollback = [](void*) { return 1; };
    L.hard_resync = [](void* u) { self(u)->hard_resyncs++; };
    L.new_epoch = [](void* u) { self(u)->new_epochs++; };
    L.end_match = [](void* u) { self(u)->ended++; };
    // The checksum covers all machine bytes, so flipping a single one is enough to make a guest
    // differ from the host.
    L.take_pause_state = [](void* u, std::vector<uint8_t>* out, uint32_t* hash) {
        *out = self(u)->machine;
        *hash = vnet_checksum(out->data(), static_cast<int>(out->size()));
        return 1;
    };
    // Fewer than 8 bytes are refused before the machine or the counter changes.
    L.load_pause_state = [](void* u, const uint8_t* data, size_t size) {
        if (size < 8) return 0;
        self(u)->machine.assign(data, data + size);
        self(u)->pause_loads++;
        return 1;
    };
    // A missing slot returns 0 and leaves size and hash unset, so the caller must check the result
    // before using them.
    L.slot_fields = [](void* u, uint8_t, int32_t slot, uint32_t* size, uint32_t* hash) {
        auto it = self(u)->slots.find(slot);
        if (it == self(u)->slots.end()) return 0;
        *size = static_cast<uint32_t>(it->second.size());
        *hash = vnet_checksum(it->second.data(), static_cast<int>(it->second.size()));
        return 1;
    };
    // Replaces the whole machine with the slot's bytes; an absent slot fails without counting as
    // an apply.
    L.apply_slot = [](void* u, int32_t slot) {
        auto it = self(u)->slots.find(slot);
        if (it == self(u)->slots.end()) return 0;
        self(u)->machine = it->second;
        self(u)->applies++;
        return 1;
    };
    L.build_blob = [](void* u, int32_t slot, std::vector<uint8_t>* out) {
        auto it = self(u)->slots.find(slot);
        if (it == self(u)->slots.end()) return 0;
        *out = it->second;
        return 1;
    };
    // Creates the slot if the peer has none and otherwise replaces it entirely, so nothing of a
    // longer old copy remains.
    L.store_blob = [](void* u, int32_t slot, const uint8_t* data, size_t size) {
        self(u)->slots[slot].assign(data, data + size);
        self(u)->blob_stores++;
        return 1;
    };
    L.show = [](void* u) { self(u)->shown = true; };
    L.hide = [](void* u) { self(u)->shown = false; };
    L.cursor = [](void* u, uint32_t slot) { self(u)->cursor_moves.push_back(slot); };
    // The slot is handed to the format as an int and the text is kept rendered, so tests compare
    // what a player would read. Text beyond 95 characters is cut.
    L.status = [](void* u, const char* format, uint32_t slot) {
        char text[96];
        std::snprintf(text, sizeof text, format, static_cast<int>(slot));
        self(u)->status = text;
    };
    // Saves the machine as it stands, so peers paused on equal machines produce equal slots
    // without a transfer.
    L.write_slot = [](void* u, uint32_t slot) {
        self(u)->slots[static_cast<int>(slot)] = self(u)->machine;
        self(u)->writes++;
        return 1;
    };
    L.saved_toast = [](void* u, int32_t) { self(u)->saved_toasts++; };
    L.loaded_toast = [](void* u, int32_t) { self(u)->loaded_toasts++; };
}

// All peers start on the same tick with equal machines; tests introduce differences afterwards.
// Peers live on the heap, so the pointers stored in their links stay valid while the vector grows.
std::unique_ptr<Net> make_net(int peers, uint32_t tick) {
    auto net = std::make_unique<Net>();
    net->probe.peers = peers;
    for (int i = 0; i < peers; i++) {
        auto p = std::make_unique<Peer>();
        p->net = net.get();
        p->seat = i;
        p->tick = tick;
        fill_link(p.get());
        net->peers.push_back(std::move(p));
    }
    return net;
}

// Opens the menu on the host and runs until every peer shows it.
void open_menu(Net& net, bool already_open = false) {
    // A second open during an episode returns 0, so a test that already opened it passes true and
    // just waits.
    if (!already_open) {
        ASSERT_EQ(snes_netplay_menu_host_open(&net.host().m, &net.host().link, net.now), 1);
    }
    net.pump_until([&] {
        for (auto& p : net.peers)
            if (!p->shown) return false;
        // Being on screen everywhere is not enough: the host must also have no command
        // outstanding, so that tests start from a settled menu.
        return snes_netplay_menu_is_idle(&net.host().m) != 0;
    });
    for (auto& p : net.peers) ASSERT_TRUE(p->shown) << "seat " << p->seat;
}

// Queues the close and runs until every peer has left the episode. The checks afterwards name the
// seat that is stuck, or whose menu is still shown, if the wait ran out.
void close_menu(Net& net) {
    ASSERT_EQ(snes_netplay_menu_queue_close(&net.host().m), 1);
    net.pump_until([&] {
        for (auto& p : net.peers)
            if (p->m.state != NP_MENU_NONE) return false;
        return true;
    });
    for (auto& p : net.peers) {
        EXPECT_EQ(p->m.state, NP_MENU_NONE) << "seat " << p->seat;
        EXPECT_FALSE(p->shown) << "seat " << p->seat;
    }
}

TEST(NetplayMenuWords, EncodeDecodeAndHoldTicks) {
    // A word has the command in the top 4 bits, the counter in the next 20 and the argument in the
    // low 8. Counter 0 is sent as 1, so command 4 with argument 7 gives 0x40000107; counter
    // 0xFFFFF steps over to 0.
    const uint32_t save = snes_netplay_menu_word(NP_MENU_SAVE, 0, 7);
    EXPECT_EQ(save, 0x40000107u);
    EXPECT_EQ(snes_netplay_menu_word(NP_MENU_CLOSE, 0xFFFFF, 1), 0x60000001u)
        << "the counter wraps in 20 bits";
    SnesNetplayMenuWord w;
    ASSERT_TRUE(snes_netplay_menu_word_decode(save, &w));
    EXPECT_EQ(w.command, NP_MENU_SAVE);
    // The decoded seq keeps its place in the word, so a counter of 1 reads as 0x100.
    EXPECT_EQ(w.seq, 0x100u);
    EXPECT_EQ(w.arg, 7u);
    // A hold word uses all 28 bits below the command for the tick, so the top digit of 0x12345678
    // is lost and the receiver has to restore it from its own tick.
    ASSERT_TRUE(snes_netplay_menu_word_decode(snes_netplay_menu_hold_word(0x12345678u), &w));
    EXPECT_EQ(w.command, NP_MENU_HOLD);
    EXPECT_EQ(w.arg, 0x02345678u);
    for (uint32_t bad : {0x00000000u, 0x0FFFFFFFu, 0x80000100u, 0xF0000100u})
        EXPECT_FALSE(snes_netplay_menu_word_decode(bad, &w)) << std::hex << bad;

    EXPECT_EQ(snes_netplay_menu_hold_tick(1000, 2), 1018u);
    // Resolving picks the full tick near the local one whose low 28 bits match. For 5 seen from
    // 0x1FFFFFFA that is 0x20000005, 11 ticks ahead, and not 0x10000005 far behind. A distance of
    // exactly the window ahead is accepted; one more is refused.
    const struct {
        uint32_t tick28, local;
        bool ok;
        uint32_t hold;
    } holds[] = {
        {1018, 1000, true, 1018},
        {1018, 1100, true, 1018},  // already past
        {1000 + NP_MENU_HOLD_WINDOW, 1000, true, 1000 + NP_MENU_HOLD_WINDOW},
        {1001 + NP_MENU_HOLD_WINDOW, 1000, false, 0},    // far ahead
        {100, 100 + NP_MENU_HOLD_WINDOW + 1, false, 0},  // far behind
        {0x0000005u, 0x1FFFFFFAu, true, 0x20000005u},    // the word's 28 bits wrapped
        {0x0FFFFFF0u, 0x30000010u, true, 0x2FFFFFF0u},
    };
    for (const auto& h : holds) {
        uint32_t hold = 0;
        EXPECT_EQ(snes_netplay_menu_hold_resolve(h.tick28, h.local, &hold), h.ok)
            << h.tick28 << " " << h.local;
        // The output is compared on success alone, because a refused word gives no hold to use.
        if (h.ok) {
            EXPECT_EQ(hold, h.hold) << h.tick28 << " " << h.local;
        }
    }
    // Seats 1 to 3 were asked and seat 2 matched, so seats 1 and 3 are left to receive.
    EXPECT_EQ(snes_netplay_menu_receivers(0b1110, 0b0100), 0b1010u);
}

TEST(NetplayMenuEpisode, MatchingPeersPauseOnOneTickAndResumeWithoutNewEpoch) {
    auto net = make_net(3, 1000);
    open_menu(*net);
    // Opened at tick 1000 with a delay of 2, the hold falls 18 ticks ahead, which leaves the
    // guests time to hear of it before they reach it.
    EXPECT_EQ(net->host().m.hold_tick, 1018u);
    for (auto& p : net->peers) {
        EXPECT_EQ(p->tick, 1018u) << "seat " << p->seat;
        EXPECT_EQ(p->m.hold_tick, 1018u) << "seat " << p->seat;
        EXPECT_TRUE(snes_netplay_menu_is_ready(&p->m)) << "seat " << p->seat;
    }
    EXPECT_TRUE(net->sent_log.empty()) << "equal pause states need no transfer";
    close_menu(*net);
    for (auto& p : net->peers) {
        EXPECT_EQ(p->hard_resyncs, 0) << "seat " << p->seat;
        EXPECT_EQ(p->new_epochs, 0) << "seat " << p->seat;
        EXPECT_EQ(p->pause_loads, 0) << "seat " << p->seat;
    }
    // The close word's argument tells guests whether any state was applied during the episode.
    // With 0 they resume without a resync or a new epoch.
    const uint32_t close_word = net->host_words.back();
    EXPECT_EQ(close_word >> 28, NP_MENU_CLOSE);
    EXPECT_EQ(close_word & 0xFF, 0u) << "nothing applied";
}

TEST(NetplayMenuEpisode, DivergentOrLateGuestsAloneReceiveTheHostState) {
    for (const bool rollback : {false, true}) {
        SCOPED_TRACE(rollback ? "rollback" : "delay-sync");
        auto net = make_net(4, 1000);
        for (auto& p : net->peers) p->rollback = rollback;
        // One changed byte on a guest that stops on time separates the diverged case from the late
        // one set up below.
        net->guest(2).machine[5] ^= 0x5A;  // diverged
        net->guest(3).tick = 1030;         // already past the hold
        net->guest(3).machine[9] ^= 0x33;
        open_menu(*net);
        ASSERT_EQ(net->sent_log.size(), 1u);
        EXPECT_EQ(net->sent_log[0].kind, NP_KIND_PAUSE);
        // Both guests are served by one transfer with mask 12; guest 1 matched and must not load
        // anything.
        EXPECT_EQ(net->sent_log[0].receivers, (1u << 2) | (1u << 3));
        EXPECT_EQ(net->guest(1).pause_loads, 0);
        EXPECT_EQ(net->host().pause_loads, 1) << "the host continues from the bytes it sent";
        for (auto& p : net->peers) EXPECT_EQ(p->machine, net->host().machine) << "seat " << p->seat;

        close_menu(*net);
        for (auto& p : net->peers) {
            // Guest 1 and the host resync too: once a state was applied to one peer, all of them
            // have to restart from the same point together.
            EXPECT_EQ(p->hard_resyncs, 1) << "seat " << p->seat;
            EXPECT_EQ(p->new_epochs, 1) << "seat " << p->seat;
        }
        // Resync first, then close carrying the applied flag.
        ASSERT_GE(net->host_words.size(), 2u);
        EXPECT_EQ(net->host_words[net->host_words.size() - 2] >> 28, NP_MENU_RESYNC);
        EXPECT_EQ(net->host_words.back() & 0xFF, 1u);
    }
}

TEST(NetplayMenuEpisode, LoadInsideTheMenuSendsTheSlotOnlyWhereItDiffersAndResumesInANewEpoch) {
    auto net = make_net(3, 200);
    const std::vector<uint8_t> saved(64, 0x77);
    for (auto& p : net->peers) p->slots[4] = saved;
    // Same size, different first byte, so the difference has to be found by the hash.
    net->guest(2).slots[4][0] = 0;  // an older copy
    open_menu(*net);
    ASSERT_EQ(snes_netplay_menu_queue(&net->host().m, NP_MENU_LOAD, 4), 1);
    EXPECT_EQ(snes_netplay_menu_queue(&net->host().m, NP_MENU_SAVE, 4), 0) << "one action at a time";
    // The wait watches the host alone, yet the guests are checked right after it, so the host may
    // not finish before they have closed.
    net->pump_until([&] { return net->host().m.state == NP_MENU_NONE; });
    ASSERT_EQ(net->host().m.state, NP_MENU_NONE) << "the load closes the menu by itself";
    ASSERT_EQ(net->sent_log.size(), 1u);
    EXPECT_EQ(net->sent_log[0].kind, NP_KIND_LOAD);
    EXPECT_EQ(net->sent_log[0].receivers, 1u << 2);
    for (auto& p : net->peers) {
        // Guest 2 also ends with 0x77 throughout, which shows that its slot was replaced before
        // the load was applied.
        EXPECT_EQ(p->machine, saved) << "seat " << p->seat;
        EXPECT_EQ(p->applies, 1) << "seat " << p->seat;
        EXPECT_EQ(p->loaded_toasts, 1) << "seat " << p->seat;
        EXPECT_EQ(p->hard_resyncs, 1) << "seat " << p->seat;
        EXPECT_EQ(p->new_epochs, 1) << "seat " << p->seat;
        EXPECT_EQ(p->m.state, NP_MENU_NONE) << "seat " << p->seat;
    }
}

TEST(NetplayMenuEpisode, CursorGoesBeforeSaveAndDivergentSaveIsReplaced) {
    auto net = make_net(3, 50);
    open_menu(*net);
    // Opening the menu has already sent words, so this index marks the first one caused by the
    // steps below.
    const size_t words_before = net->host_words.size();
    snes_netplay_menu_set_cursor(&net->host().m, 3);
    EXPECT_FALSE(snes_netplay_menu_is_idle(&net->host().m)) << "the cursor is not acknowledged yet";
    ASSERT_EQ(snes_netplay_menu_queue(&net->host().m, NP_MENU_SAVE, 3), 1);
    // Guest 2 writes a different slot (a machine that differs outside the compared state).
    net->guest(2).link.write_slot = [](void* u, uint32_t slot) {
        self(u)->slots[static_cast<int>(slot)] = std::vector<uint8_t>(8, 0xEE);
        return 1;
    };
    // Idle covers both the cursor and the save, including the transfer that repairs guest 2.
    net->pump_until([&] { return snes_netplay_menu_is_idle(&net->host().m) != 0; });
    ASSERT_GE(net->host_words.size(), words_before + 2);
    EXPECT_EQ(net->host_words[words_before] >> 28, NP_MENU_CURSOR);
    EXPECT_EQ(net->host_words[words_before] & 0xFF, 3u);
    EXPECT_EQ(net->host_words[words_before + 1] >> 28, NP_MENU_SAVE);
    EXPECT_EQ(net->guest(1).cursor_moves.front(), 3u);
    ASSERT_EQ(net->sent_log.size(), 1u);
    EXPECT_EQ(net->sent_log[0].kind, NP_KIND_SAVE);
    EXPECT_EQ(net->sent_log[0].receivers, 1u << 2);
    // The host's copy decides: guest 2's 8 bytes are overwritten with the 64 the host wrote.
    for (auto& p : net->peers) EXPECT_EQ(p->slots[3], net->host().slots[3]) << "seat " << p->seat;
    EXPECT_EQ(net->host().status, "SAVED SLOT 03 (SENT TO PEERS)");
    EXPECT_EQ(net->guest(2).status, "SLOT 03: HOST COPY RECEIVED");
    EXPECT_EQ(net->guest(1).status, "SAVED SLOT 03 (VERIFIED)");
    close_menu(*net);
    for (auto& p : net->peers) EXPECT_EQ(p->hard_resyncs, 0) << "a save changes no machine";
}

TEST(NetplayMenuGuest, RepeatedStaleAndBadWordsRunNothing) {
    auto net = make_net(2, 100);
    Peer& g = net->guest(1);
    open_menu(*net);
    // Starting 5 above the host's counter makes these words newer than those the guest has already
    // run, so they are not taken for repeats.
    const uint32_t counter = net->host().m.counter + 5;
    const uint32_t save = snes_netplay_menu_word(NP_MENU_SAVE, counter, 2);
    const uint32_t load = snes_netplay_menu_word(NP_MENU_LOAD, counter + 1, 2);
    // Asks the guest directly, without the host or the shared probe, and insists on an immediate
    // answer, since a return other than 1 would mean "ask again".
    auto ask = [&](uint32_t word) {
        g.pending_answer = -1;
        EXPECT_EQ(
            snes_netplay_menu_guest_probe(&g.m, &g.link, NP_KIND_SAVE, NP_MENU_WORD_SLOT, 0, word, net->now),
            1);
        return g.pending_answer;
    };
    EXPECT_EQ(ask(save), 1);
    EXPECT_EQ(ask(save), 1) << "asked again";
    EXPECT_EQ(g.writes, 1);
    // From here a load fails on this guest. The second ask must repeat the stored 0 and not call
    // apply_slot anew.
    g.link.apply_slot = [](void*, int32_t) { return 0; };
    EXPECT_EQ(ask(load), 0) << "the load failed";
    EXPECT_EQ(ask(load), 0) << "asked again: the same answer, not a second try";
    // The save word is now older than the load that was run last. It is still answered with 1, so
    // that a late repeat does no harm, but nothing is written.
    EXPECT_EQ(ask(save), 1) << "stale";
    EXPECT_EQ(g.writes, 1);

    // Each word must be turned down for its content. The save for slot 12 carries a counter above
    // those used so far, so being stale cannot be the reason.
    const struct {
        const char* name;
        uint32_t word;
    } refused[] = {
        {"command 0", 0x00000F00u},
        {"command 9", 0x90000F00u},
        {"save slot 12", snes_netplay_menu_word(NP_MENU_SAVE, counter + 10, 12)},
        {"hold far ahead", snes_netplay_menu_hold_word(g.tick + NP_MENU_HOLD_WINDOW + 5)},
        {"hold far behind", snes_netplay_menu_hold_word(g.tick - NP_MENU_HOLD_WINDOW - 5)},
    };
    // The serial is compared afterwards because a hold word that was wrongly accepted would begin
    // a new hold and change it.
    const uint32_t serial = g.m.serial;
    for (const auto& r : refused) EXPECT_EQ(ask(r.word), 0) << r.name;
    EXPECT_EQ(g.writes, 1);
    EXPECT_EQ(g.m.serial, serial) << "no new hold";

    // Probes a peer may not send.
    g.pending_answer = -1;
    // One byte over the limit. The guest returns 1 with answer 0: a refusal is still an answer, so
    // the asking side is not left waiting.
    EXPECT_EQ(
        snes_netplay_menu_guest_probe(&g.m, &g.link, NP_KIND_PAUSE, 0, NP_STATE_MAX_BYTES + 1, 1, net->now),
        1);
    EXPECT_EQ(g.pending_answer, 0);
    g.pending_answer = -1;
    EXPECT_EQ(snes_netplay_menu_guest_probe(&g.m, &g.link, NP_KIND_LOAD, 15, 64, 1, net->now), 1);
    EXPECT_EQ(g.pending_answer, 0) << "no slot 15 in the menu";
}

TEST(NetplayMenuEpisode, SilentGuestFailsTheEpisodeAfterThirtySeconds) {
    auto net = make_net(3, 10);
    net->guest(2).deaf = true;
    ASSERT_EQ(snes_netplay_menu_host_open(&net->host().m, &net->host().link, net->now), 1);
    const uint32_t opened = net->now;
    // 3000 rounds of 16 ms allow 48 s; the default of 6.4 s would stop before the timeout.
    net->pump_until([&] { return net->host().ended != 0; }, 3000);
    EXPECT_EQ(net->host().ended, 1);
    EXPECT_GE(net->now - opened, NP_MENU_TIMEOUT_MS);
    // The slack of 64 ms is four rounds, enough for a timeout that is noticed on a step after the
    // limit but not for one that is badly late.
    EXPECT_LE(net->now - opened, NP_MENU_TIMEOUT_MS + 64);
    EXPECT_TRUE(snes_netplay_menu_is_paused(&net->host().m)) << "frames stay held until the match ends";
    EXPECT_EQ(snes_netplay_menu_queue_close(&net->host().m), 0);
}

TEST(NetplayMenuOps, HostOperationsFollowTheEpisode) {
    auto net = make_net(2, 10);
    SnesNetplayMenu& m = net->host().m;
    EXPECT_EQ(snes_netplay_menu_queue(&m, NP_MENU_SAVE, 0), 0) << "no episode";
    EXPECT_EQ(snes_netplay_menu_queue_close(&m), 0);
    EXPECT_FALSE(snes_netplay_menu_is_paused(&m));
    ASSERT_EQ(snes_netplay_menu_host_open(&m, &net->host().link, net->now), 1);
    EXPECT_EQ(snes_netplay_menu_host_open(&m, &net->host().link, net->now), 0) << "one episode at a time";
    EXPECT_TRUE(snes_netplay_menu_is_paused(&m));
    EXPECT_FALSE(snes_netplay_menu_is_ready(&m));
    EXPECT_EQ(snes_netplay_menu_queue(&m, NP_MENU_SAVE, 0), 0) << "not on screen yet";
    // The episode was opened above, so this just runs it until the menu is on screen, the point
    // from which actions are accepted.
    open_menu(*net, true);
    EXPECT_EQ(snes_netplay_menu_queue(&m, NP_MENU_LOAD, 12), 0) << "slots 0..11";
    EXPECT_EQ(snes_netplay_menu_queue_close(&m), 1);
    EXPECT_EQ(snes_netplay_menu_queue_close(&m), 1) << "a pending close is accepted again";
    // No round runs after the close was queued, so it is still pending, and a pending close shuts
    // out further actions.
    EXPECT_EQ(snes_netplay_menu_queue(&m, NP_MENU_SAVE, 0), 0);
}

}  // namespace
