// Guards the rollback core against sealing a guessed remote input as authoritative, letting a
// guess overwrite a real frame, accepting rows of another episode or past the span, growing a
// span past its 64-bit masks, moving the resolved frontier outside its own rules, and peers
// ending an episode with different sealed tables.
#include "netplay/vnet/vnet_rollback.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace {

// By default this builds a real, usable frame: valid set, invented clear. The tests make a guess
// with invented = 1 and an unusable frame with valid = 0. The tick stays 0, so a sealed frame that
// shows the right tick got it from the core and not from here.
VNetInputFrame frame(uint16_t buttons, uint8_t invented = 0, uint8_t valid = 1, int8_t x = 0) {
    VNetInputFrame f{};
    f.buttons = buttons;
    f.stick_x = x;
    f.invented = invented;
    f.valid = valid;
    f.aux1 = 0x5A;
    return f;
}

// What one peer's owner knows: a frame per (seat, tick), or nothing. The tick a frame carries
// is deliberately wrong so the core has to force it.
struct Inputs {
    // A missing key means the owner knows nothing of that cell, which is a different case from a
    // stored frame whose valid flag is 0. Tests use both to reach an empty sealed cell.
    std::map<std::pair<int, uint32_t>, VNetInputFrame> rows;
    // Log of each lookup in call order, hits and misses alike. Tests compare it to prove which
    // cells the core read, and clear it first when they want the reads of a single call.
    std::vector<std::pair<int, uint32_t>> asked;

    // Setting a cell again replaces the earlier frame. Tests rely on this to change what the owner
    // knows between two calls into the core.
    void set(int seat, uint32_t tick, VNetInputFrame f) {
        f.tick = 0xDEAD;
        rows[{seat, tick}] = f;
    }
    // Both ends are included. Adding the tick to the button base gives neighbouring cells
    // different contents, so a row stored at the wrong index shows up: base 0x200 at tick 163
    // holds 0x200 + 163 = 0x2A3.
    void set_range(int seat, uint32_t lo, uint32_t hi, uint16_t buttons, uint8_t invented = 0) {
        for (uint32_t t = lo; t <= hi; ++t) set(seat, t, frame(uint16_t(buttons + t), invented));
    }
};

// The owner's side of the input hook. The user pointer is the Inputs that hooks_for put into the
// hooks. The request is logged before the lookup so that misses are counted as well, and on a miss
// the output is left untouched and 0 is returned.
int get_row(void* user, int seat, uint32_t tick, VNetInputFrame* out) {
    auto* in = static_cast<Inputs*>(user);
    in->asked.push_back({seat, tick});
    auto it = in->rows.find({seat, tick});
    if (it == in->rows.end()) return 0;
    *out = it->second;
    return 1;
}
// Serves as both the snapshot and the advance hook and simply reports success. No game state is
// run in these tests; Match::replay reads the sealed table itself.
int ok_tick(void*, uint32_t) {
    return 1;
}

// Hooks not set here stay null through the value initialisation, including those under stick. The
// core calls back with the pointer given here, so the Inputs must outlive the core.
VNetRbHooks hooks_for(Inputs* in) {
    VNetRbHooks h{};
    h.user = in;
    h.load_snapshot = ok_tick;
    h.advance = ok_tick;
    h.get_input_row = get_row;
    return h;
}

// Fields left at zero ask the core for its defaults: a window of 64 rows, a light tip depth of 16
// and, because the runway is not zero, a seal slack of 2. A test that needs another value changes
// the returned struct before creating its core.
VNetRbConfig config(uint32_t local_seat, uint32_t seat_count) {
    VNetRbConfig c{};
    c.local_seat = local_seat;
    c.seat_count = seat_count;
    c.input_delay = 2;
    c.tip_runway = 12;
    return c;
}

// Exactly one of local_initiator and from_peer is set, since an episode is either opened here or
// announced by the other side. The corr_flags stay 0 unless a test fills them in.
VNetRbEpisode episode(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target,
                      uint8_t from_peer = 0) {
    VNetRbEpisode e{};
    e.epoch_id = epoch;
    e.mismatch_tick = mismatch;
    e.load_tick = load;
    e.target_tick = target;
    e.corrected_slot = 1;
    e.local_initiator = from_peer ? 0 : 1;
    e.from_peer = from_peer;
    return e;
}

// Ties a core to the Inputs its hooks point at. Copying is deleted because a copy would hold the
// same core pointer, destroy it a second time, and still read rows from the first object's Inputs.
struct Core {
    Inputs in;
    VNetRb* rb = nullptr;
    // The hooks and the config are gone when the constructor returns, yet the tests keep sealing
    // through them, so they count on the core holding its own copies. rb may be null after a
    // refused creation, which the destructor can pass on because destroying null is accepted.
    explicit Core(VNetRbConfig c) {
        const VNetRbHooks h = hooks_for(&in);
        rb = vnet_rb_create(&c, &h);
    }
    ~Core() { vnet_rb_destroy(rb); }
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;
};

// Everything the core shows of its episode, for "nothing changed" checks.
struct View {
    uint32_t phase, span, base, target, resolved;
    int sealed;
    uint8_t corr;
    // Frames are kept as raw bytes so that a change in a field no test names still makes two views
    // differ.
    std::vector<uint8_t> cells;
    std::vector<int> authority;
    bool operator==(const View&) const = default;
};

// Reads 70 rows for 8 seats, more than the 64-row window and more than the seat counts in use, so
// a write outside the span or to an unused seat would be noticed if it could be read back. The
// return value is ignored on purpose: a refused read leaves the zeroed frame, which compares equal
// both times.
View view(const VNetRb* rb) {
    View v{vnet_rb_get_phase(rb),
           vnet_rb_get_seal_span(rb),
           vnet_rb_get_seal_base_tick(rb),
           vnet_rb_get_target_tick(rb),
           vnet_rb_resolved_through(rb),
           vnet_rb_inputs_sealed(rb),
           vnet_rb_get_corr_flags(rb),
           {},
           {}};
    const uint32_t base = vnet_rb_get_seal_base_tick(rb);
    for (uint32_t r = 0; r < 70; ++r) {
        for (int s = 0; s < 8; ++s) {
            VNetInputFrame f{};
            vnet_rb_get_sealed_frame(rb, s, base + r, &f);
            const auto* p = reinterpret_cast<const uint8_t*>(&f);
            v.cells.insert(v.cells.end(), p, p + sizeof f);
            v.authority.push_back(vnet_rb_seat_row_authoritative(rb, s, base + r));
        }
    }
    return v;
}

// The order matters where one limit feeds another. With 12 seats the count is first cut to 8, and
// only then is the local seat compared with it: local seat 8 becomes an observer, where against 12
// it would have been an ordinary player. A local seat above the count, such as 3 of 2, is refused.
TEST(VnetRollback, CreationNormalisesInOrder) {
    // The fields up to depth go into the config, the rest is what the core must report. For a
    // refused creation the want fields are not looked at.
    struct Case {
        uint32_t local, seats, window, runway;
        int32_t slack;
        uint32_t depth;
        bool created;
        uint32_t want_window, want_runway;
        int32_t want_slack;
        uint32_t want_depth;
        int observer;
        uint8_t expected_mask;
    };
    // Slack 0 becomes 2 only when there is a runway, and stays 0 without one. Slack -1 asks for
    // none and gives 0, while -2 and 9 both end at the top limit of 8. Depth 0 becomes 16 and 33
    // is cut to 32; runway 40 is cut to 32; window 0 or 65 becomes 64.
    const Case cases[] = {
        // seat count 0 is a two-seat core, so local seat 2 is its observer
        {2, 0, 0, 12, 0, 0, true, 64, 12, 2, 16, 1, 0x03},
        {2, 2, 10, 12, 0, 0, true, 10, 12, 2, 16, 1, 0x03},
        {3, 2, 0, 12, 0, 0, false, 0, 0, 0, 0, 0, 0},
        {1, 12, 65, 40, -1, 33, true, 64, 32, 0, 32, 0, 0xFD},
        {8, 12, 64, 0, 0, 20, true, 64, 0, 0, 20, 1, 0xFF},
        {0, 2, 1, 0, 5, 0, true, 1, 0, 5, 16, 0, 0x02},
        {0, 2, 0, 3, 8, 0, true, 64, 3, 8, 16, 0, 0x02},
        {0, 2, 0, 3, 9, 0, true, 64, 3, 8, 16, 0, 0x02},
        {0, 2, 0, 0, -2, 0, true, 64, 0, 8, 16, 0, 0x02},
        {0, 1, 0, 0, 0, 0, true, 64, 0, 0, 16, 0, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "local " << c.local << " seats " << c.seats << " slack " << c.slack);
        VNetRbConfig cfg = config(c.local, c.seats);
        cfg.window = c.window;
        cfg.tip_runway = c.runway;
        cfg.tip_seal_slack = c.slack;
        cfg.light_tip_max_depth = c.depth;
        Core core(cfg);
        ASSERT_EQ(core.rb != nullptr, c.created);
        if (!c.created) continue;
        EXPECT_EQ(vnet_rb_get_tip_runway(core.rb), c.want_runway);
        EXPECT_EQ(vnet_rb_get_tip_seal_slack(core.rb), c.want_slack);
        EXPECT_EQ(vnet_rb_get_light_tip_max_depth(core.rb), c.want_depth);
        EXPECT_EQ(vnet_rb_is_observer(core.rb), c.observer);
        // Bit s stands for seat s. Eight seats with local seat 1 give 0xFF without bit 1, which is
        // 0xFD, and an observer of the same eight waits for 0xFF.
        EXPECT_EQ(vnet_rb_expected_peer_mask(core.rb), c.expected_mask);
        EXPECT_EQ(vnet_rb_get_phase(core.rb), VNET_RB_PHASE_IDLE);
        EXPECT_EQ(vnet_rb_get_corrected_slot(core.rb), -1);
        // The window shows as the longest span that seals.
        EXPECT_TRUE(vnet_rb_seal_inputs(core.rb, 1000, 1000 + c.want_window - 1));
        // Both ends of a span belong to it, so a window of 64 seals 1000 to 1063 and refuses 1064.
        // No episode was opened here: sealing does not depend on one.
        EXPECT_EQ(vnet_rb_get_seal_span(core.rb), c.want_window);
        EXPECT_FALSE(vnet_rb_seal_inputs(core.rb, 1000, 1000 + c.want_window));
    }
}

TEST(VnetRollback, CreationNeedsItsThreeHooks) {
    Inputs in;
    const VNetRbConfig cfg = config(0, 2);
    const VNetRbHooks full = hooks_for(&in);
    VNetRb* rb = vnet_rb_create(&cfg, &full);
    EXPECT_NE(rb, nullptr);
    vnet_rb_destroy(rb);
    // Each round starts from a fresh copy of the full set, so exactly one hook is missing and the
    // refusal can have no other cause.
    for (int missing = 0; missing < 3; ++missing) {
        VNetRbHooks h = full;
        if (missing == 0) h.load_snapshot = nullptr;
        if (missing == 1) h.advance = nullptr;
        if (missing == 2) h.get_input_row = nullptr;
        EXPECT_EQ(vnet_rb_create(&cfg, &h), nullptr) << missing;
    }
    EXPECT_EQ(vnet_rb_create(nullptr, &full), nullptr);
    EXPECT_EQ(vnet_rb_create(&cfg, nullptr), nullptr);
}

// The target is the later of mismatch and tip plus the slack, but only for a core with a runway; a
// null core or one without a runway gets the plain maximum. For example, mismatch 7 and tip 10
// give 12 with the default slack of 2 and 15 with a slack of 5.
TEST(VnetRollback, SuggestTargetAndLightTipRule) {
    Core plain(config(0, 2));
    VNetRbConfig no_runway = config(0, 2);
    no_runway.tip_runway = 0;
    Core bare(no_runway);
    VNetRbConfig wide = config(0, 2);
    wide.tip_seal_slack = 5;
    Core slack5(wide);
    struct Case {
        const VNetRb* rb;
        uint32_t mismatch, tip, want;
    };
    // Near the top of the tick range the sum must not wrap: 0xFFFFFFFD + 2 is exactly the last
    // tick and is allowed, while 0xFFFFFFFE + 2 would wrap to 0 and put the target before the
    // mismatch.
    const Case cases[] = {
        {nullptr, 10, 7, 10},
        {bare.rb, 10, 7, 10},
        {plain.rb, 10, 7, 12},
        {plain.rb, 7, 10, 12},
        {slack5.rb, 7, 10, 15},
        {plain.rb, 0xFFFFFFFDu, 3, 0xFFFFFFFFu},
        {plain.rb, 0xFFFFFFFEu, 3, 0xFFFFFFFEu},  // would pass the top: the plain maximum
        {slack5.rb, 3, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vnet_rb_suggest_target(c.rb, c.mismatch, c.tip), c.want) << c.mismatch << " " << c.tip;

    struct Tip {
        uint32_t load, target, resolved, depth;
        int want;
    };
    // An episode qualifies when its target is not before its load, target minus load is at most
    // the depth, and the frontier is not past the load tick. So 100..116 passes at depth 16 and
    // 100..117 does not. A frontier of 0 allows only two ticks, hence 102 passes and 103 fails.
    const Tip tips[] = {
        {100, 116, 90, 16, 1},  {100, 117, 90, 16, 0}, {100, 99, 90, 16, 0}, {100, 100, 100, 16, 1},
        {100, 110, 101, 16, 0}, {100, 102, 0, 16, 1},  {100, 103, 0, 16, 0}, {100, 130, 50, 32, 1},
    };
    for (const Tip& t : tips) {
        EXPECT_EQ(vnet_rb_is_light_tip_candidate_ex(t.load, t.target, t.resolved, t.depth), t.want)
            << t.load << ".." << t.target << " resolved " << t.resolved << " depth " << t.depth;
        // The three-argument form has a fixed depth of 16, so it can be compared only on the rows
        // that use that depth.
        if (t.depth == 16) {
            EXPECT_EQ(vnet_rb_is_light_tip_candidate(t.load, t.target, t.resolved), t.want);
        }
    }
}

TEST(VnetRollback, BeginEpisodeRecommendsLightTipOnlyForItsOwnEpisodes) {
    Core core(config(0, 2));
    // With the frontier still at 0 only episodes two ticks deep would be recommended, and 100..110
    // is ten deep. Raising it to 90 lets the depth and frontier rules decide, and makes a load at
    // 80 fall before the frontier.
    vnet_rb_set_peer_convergence(core.rb, 90);
    struct Case {
        uint32_t load, target;
        uint8_t from_peer, flags_in, want_flags;
    };
    const Case cases[] = {
        {100, 110, 0, 0x00, 0x01}, {100, 140, 0, 0x00, 0x00},  // deeper than 16
        {80, 90, 0, 0x00, 0x00},                               // loads before the frontier
        {100, 110, 1, 0x00, 0x00},                             // a peer's episode keeps the initiator's flags
        {100, 110, 1, 0x01, 0x01}, {100, 140, 0, 0x01, 0x01},  // set here, never cleared
    };
    for (const Case& c : cases) {
        VNetRbEpisode e = episode(7, c.load, c.load, c.target, c.from_peer);
        e.corr_flags = c.flags_in;
        // Each round opens an episode over the previous one without a reset, so the expected flags
        // also show that none leak from one episode into the next: the third case expects 0
        // although the first had the bit set.
        ASSERT_TRUE(vnet_rb_begin_episode(core.rb, &e));
        EXPECT_EQ(vnet_rb_get_corr_flags(core.rb), c.want_flags) << c.load << ".." << c.target;
        // The recommendation is bit 0 of the correction flags, whether the core set it itself or
        // it arrived with the episode.
        EXPECT_EQ(vnet_rb_recommend_light_tip(core.rb), c.want_flags & 1);
        EXPECT_EQ(vnet_rb_is_from_peer_notify(core.rb), c.from_peer);
        EXPECT_EQ(vnet_rb_get_phase(core.rb), VNET_RB_PHASE_SEALING);
        EXPECT_EQ(vnet_rb_get_epoch_id(core.rb), 7u);
        EXPECT_EQ(vnet_rb_get_mismatch_tick(core.rb), c.load);
        EXPECT_EQ(vnet_rb_get_load_tick(core.rb), c.load);
        EXPECT_EQ(vnet_rb_get_target_tick(core.rb), c.target);
        EXPECT_EQ(vnet_rb_get_corrected_slot(core.rb), 1);
        EXPECT_TRUE(vnet_rb_is_active(core.rb));
    }
}

// The per-seat completeness marks fit one 64-bit word, so 64 rows is the hard limit. The test
// checks a full word, a word with one bit missing, and spans that must be refused.
TEST(VnetRollback, SealingSpanLimits) {
    Core core(config(0, 2));
    core.in.set_range(0, 90, 200, 0x100);
    core.in.set_range(1, 90, 200, 0x200);
    const VNetRbEpisode e = episode(1, 100, 100, 163);
    vnet_rb_begin_episode(core.rb, &e);

    ASSERT_TRUE(vnet_rb_seal_inputs(core.rb, 100, 163));
    EXPECT_EQ(vnet_rb_get_seal_span(core.rb), 64u);
    EXPECT_EQ(vnet_rb_get_seal_base_tick(core.rb), 100u);
    EXPECT_TRUE(vnet_rb_peer_seal_rows_complete(core.rb, 1));  // all 64 mask bits
    EXPECT_TRUE(vnet_rb_all_peer_seal_rows_complete(core.rb));
    EXPECT_TRUE(vnet_rb_tick_in_sealed_span(core.rb, 100));
    EXPECT_TRUE(vnet_rb_tick_in_sealed_span(core.rb, 163));
    EXPECT_FALSE(vnet_rb_tick_in_sealed_span(core.rb, 99));
    EXPECT_FALSE(vnet_rb_tick_in_sealed_span(core.rb, 164));

    // The mask of a 64-row span is the whole word: one missing row still counts.
    core.in.set(1, 163, frame(0x1, 1));
    // Sealing again rebuilds the table from what the owner knows now, so seat 1's mark for tick
    // 163 from the first seal is gone and the guess does not earn a new one.
    ASSERT_TRUE(vnet_rb_seal_inputs(core.rb, 100, 163));
    EXPECT_FALSE(vnet_rb_peer_seal_rows_complete(core.rb, 1));
    const VNetInputFrame last = frame(0x2);
    // Row index 63 is tick 100 + 63 = 163, the top bit of the mask. One row for that cell is
    // enough to complete the seat again.
    ASSERT_TRUE(vnet_rb_apply_peer_seal_rows(core.rb, 1, 100, 163, 1, 63, &last, 1));
    EXPECT_TRUE(vnet_rb_peer_seal_rows_complete(core.rb, 1));

    // Opening the episode left the phase at sealing. Another value is set here so that a refused
    // seal which touched the phase would be seen.
    vnet_rb_set_phase(core.rb, VNET_RB_PHASE_REPLAYING);
    // A refused span has already dropped the previous seal; the phase is left alone.
    for (const auto& [load, target] :
         {std::pair{100u, 164u}, std::pair{100u, 99u}, std::pair{0u, 0xFFFFFFFFu}}) {
        // Sealed afresh in each round so that there is a table for the refused call to drop. The
        // refused spans are 65 rows, a target before the load, and the whole tick range, whose row
        // count wraps to 0 in 32 bits and would slip past a check made on the count alone.
        ASSERT_TRUE(vnet_rb_seal_inputs(core.rb, 100, 163));
        EXPECT_FALSE(vnet_rb_seal_inputs(core.rb, load, target)) << load << ".." << target;
        EXPECT_FALSE(vnet_rb_inputs_sealed(core.rb));
        EXPECT_EQ(vnet_rb_get_seal_span(core.rb), 0u);
        EXPECT_FALSE(vnet_rb_peer_seal_rows_complete(core.rb, 1));
        EXPECT_FALSE(vnet_rb_all_peer_seal_rows_complete(core.rb));
        EXPECT_EQ(vnet_rb_get_phase(core.rb), VNET_RB_PHASE_REPLAYING);
        // The refusal drops the table but not the episode, whose target stays where it was.
        EXPECT_EQ(vnet_rb_get_target_tick(core.rb), 163u);
        VNetInputFrame f{};
        EXPECT_EQ(vnet_rb_get_sealed_frame(core.rb, 0, 100, &f), 0);
    }
}

// A remote frame enters the table only if it is valid and not invented; otherwise the cell stays
// empty until its owner's rows arrive. The local seat is its own authority, so its frames are
// taken even when invented.
TEST(VnetRollback, SealingTakesOnlyRealRemoteInput) {
    Core core(config(0, 3));
    Inputs& in = core.in;
    // tick 50: every seat real; 51: seat 1 invented (valid), seat 2 invalid; 52: no rows at all
    // for the remote seats, and an invented local frame.
    in.set(0, 50, frame(0x10));
    in.set(1, 50, frame(0x11));
    in.set(2, 50, frame(0x12));
    in.set(0, 51, frame(0x20));
    in.set(1, 51, frame(0x21, 1));
    in.set(2, 51, frame(0x22, 0, 0));
    in.set(0, 52, frame(0x30, 1));
    const VNetRbEpisode e = episode(1, 50, 50, 52);
    vnet_rb_begin_episode(core.rb, &e);
    ASSERT_TRUE(vnet_rb_seal_inputs(core.rb, 50, 52));

    struct Cell {
        int seat;
        uint32_t tick;
        uint8_t valid;
        uint16_t buttons;
        uint8_t invented;
        int authoritative;
    };
    // The rejected remote cells expect buttons 0 and not 0x21 or 0x22: nothing of a refused frame
    // may reach the table.
    const Cell cells[] = {
        {0, 50, 1, 0x10, 0, 1},
        {1, 50, 1, 0x11, 0, 1},
        {2, 50, 1, 0x12, 0, 1},
        {0, 51, 1, 0x20, 0, 1},
        {1, 51, 0, 0, 0, 0},
        {2, 51, 0, 0, 0, 0},
        {0, 52, 1, 0x30, 1, 1},  // the local seat's own guess
                                 // is sealed as it is
        {1, 52, 0, 0, 0, 0},
        {2, 52, 0, 0, 0, 0},
    };
    for (const Cell& c : cells) {
        SCOPED_TRACE(testing::Message() << "seat " << c.seat << " tick " << c.tick);
        VNetInputFrame f{};
        // The return value is the frame's valid flag, not a sign that the tick lies in the span.
        // An empty cell inside the span returns 0 and still fills in the frame.
        EXPECT_EQ(vnet_rb_get_sealed_frame(core.rb, c.seat, c.tick, &f), c.valid);
        // The owner's frames carry 0xDEAD as their tick, and some cells had no frame at all, so
        // this holds only if the core writes the tick into each cell itself.
        EXPECT_EQ(f.tick, c.tick);
        EXPECT_EQ(f.buttons, c.buttons);
        EXPECT_EQ(f.invented, c.invented);
        EXPECT_EQ(vnet_rb_seat_row_authoritative(core.rb, c.seat, c.tick), c.authoritative);
    }
    // Every seat below the count, and no other, was asked for every tick, in seat order.
    const std::vector<std::pair<int, uint32_t>> want = {{0, 50}, {1, 50}, {2, 50}, {0, 51}, {1, 51},
                                                        {2, 51}, {0, 52}, {1, 52}, {2, 52}};
    EXPECT_EQ(in.asked, want);
    EXPECT_FALSE(vnet_rb_peer_seal_rows_complete(core.rb, 1));
    EXPECT_FALSE(vnet_rb_all_peer_seal_rows_complete(core.rb));

    // Seats outside 0..7 and a null output must be refused rather than used as an index or written
    // through.
    VNetInputFrame f{};
    EXPECT_EQ(vnet_rb_get_sealed_frame(core.rb, 8, 50, &f), 0);
    EXPECT_EQ(vnet_rb_get_sealed_frame(core.rb, -1, 50, &f), 0);
    EXPECT_EQ(vnet_rb_get_sealed_frame(core.rb, 0, 50, nullptr), 0);
    EXPECT_FALSE(vnet_rb_seat_row_authoritative(core.rb, 8, 50));
    EXPECT_FALSE(vnet_rb_peer_seal_rows_complete(core.rb, 8));
}

// The expected seats are the seat mask cut to the seat count, less the local seat; a mask of 0
// means all seats. For local seat 1 of 4, mask 0x0B is seats 0, 1 and 3, and dropping seat 1
// leaves 0x09.
TEST(VnetRollback, ExpectedPeersAndCompleteness) {
    struct Case {
        uint32_t local, seats, seat_mask;
        uint8_t want;
    };
    const Case cases[] = {
        {0, 4, 0, 0x0E},    {1, 4, 0x0B, 0x09},  // seat mask leaves out seat 2, the local seat is dropped
        {4, 4, 0, 0x0F},                         // an observer waits for every seat
        {4, 4, 0x05, 0x05}, {0, 4, 0xF0, 0x00},  // a mask outside the seat count leaves nobody
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "local " << c.local << " mask " << c.seat_mask);
        VNetRbConfig cfg = config(c.local, c.seats);
        cfg.seat_mask = c.seat_mask;
        Core core(cfg);
        ASSERT_NE(core.rb, nullptr);
        EXPECT_EQ(vnet_rb_expected_peer_mask(core.rb), c.want);
        // Without a sealed table the answer is no, even when nobody is expected.
        EXPECT_FALSE(vnet_rb_all_peer_seal_rows_complete(core.rb));  // nothing sealed yet
        const VNetRbEpisode e = episode(3, 20, 20, 29);
        vnet_rb_begin_episode(core.rb, &e);
        ASSERT_TRUE(vnet_rb_seal_inputs(core.rb, 20, 29));  // no remote input known yet
        // Once sealed, a core that waits for nobody is complete at once; any other still lacks its
        // remote rows because the owner has none.
        EXPECT_EQ(vnet_rb_all_peer_seal_rows_complete(core.rb), c.want == 0);
        // Each expected seat's rows arrive; completeness comes with the last one only.
        const std::vector<VNetInputFrame> rows(10, frame(0x40));
        // Seats are completed one after another, so the check at the top of each round proves that
        // the seats already finished do not stand in for the one still missing.
        for (int s = 0; s < 8; ++s) {
            if (!(c.want >> s & 1)) continue;
            EXPECT_FALSE(vnet_rb_all_peer_seal_rows_complete(core.rb));
            EXPECT_FALSE(vnet_rb_peer_seal_rows_complete(core.rb, s));
            // The span 20..29 has ten rows. Nine arrive first, starting at row 0, and the last
            // comes in a call of its own, so completeness must add up over several chunks.
            ASSERT_TRUE(vnet_rb_apply_peer_seal_rows(core.rb, 3, 20, 29, s, 0, rows.data(), 9));
            EXPECT_FALSE(vnet_rb_peer_seal_rows_complete(core.rb, s));  // row 9 still missing
            ASSERT_TRUE(vnet_rb_apply_peer_seal_rows(core.rb, 3, 20, 29, s, 9, rows.data(), 1));
            EXPECT_TRUE(vnet_rb_peer_seal_rows_complete(core.rb, s));
        }
        EXPECT_TRUE(vnet_rb_all_peer_seal_rows_complete(core.rb));
    }
}

// The other side names its epoch, base tick and target with each chunk, and all three are checked
// before a row is written. Within an accepted chunk, invalid rows are skipped and a guess may fill
// an empty cell but not replace a real frame.
TEST(VnetRollback, MergingPeerRows) {
    Core core(config(0, 2));
    core.in.set(1, 10, frame(0x0A));  // seat 1's real frame for tick 10 is already known
    const VNetRbEpisode e = episode(9, 10, 10, 14);
    vnet_rb_begin_episode(core.rb, &e);
    ASSERT_TRUE(vnet_rb_seal_inputs(core.rb, 10, 14));

    // Taken after sealing, so it holds the real tick-10 frame and four empty cells for seat 1.
    // Each refused call must leave exactly this.
    const View before = view(core.rb);
    const VNetInputFrame rows[3] = {frame(0x01), frame(0x02), frame(0x03)};
    struct Bad {
        uint32_t epoch, base, target;
        int seat;
        const VNetInputFrame* rows;
    };
    // Each entry breaks one condition and keeps the others right, so the refusal can be traced to
    // it. Target 74 from base 10 would need 65 rows, one more than the window holds.
    const Bad bad[] = {
        {8, 10, 14, 1, rows},     // another epoch
        {9, 11, 14, 1, rows},     // another base tick
        {9, 10, 13, 1, rows},     // a target below ours
        {9, 10, 14, 8, rows},     // no such seat
        {9, 10, 14, -1, rows},    // no such seat
        {9, 10, 14, 1, nullptr},  // no rows
        {9, 10, 74, 1, rows},     // extension past the window
    };
    for (const Bad& b : bad) {
        EXPECT_FALSE(vnet_rb_apply_peer_seal_rows(core.rb, b.epoch, b.base, b.target, b.seat, 0, b.rows, 3))
            << b.epoch << " " << b.base << " " << b.target << " " << b.seat;
        EXPECT_EQ(view(core.rb), before);
    }

    // An invented row for the real tick-10 cell, an invalid row, then a real row.
    const VNetInputFrame chunk[3] = {frame(0x77, 1), frame(0x78, 0, 0), frame(0x79)};
    // Row 0 is tick 10, so the three rows aim at ticks 10, 11 and 12.
    ASSERT_TRUE(vnet_rb_apply_peer_seal_rows(core.rb, 9, 10, 14, 1, 0, chunk, 3));
    VNetInputFrame f{};
    EXPECT_EQ(vnet_rb_get_sealed_frame(core.rb, 1, 10, &f), 1);
    EXPECT_EQ(f.buttons, 0x0A);  // the real frame stays
    EXPECT_EQ(f.invented, 0);
    EXPECT_TRUE(vnet_rb_seat_row_authoritative(core.rb, 1, 10));
    EXPECT_EQ(vnet_rb_get_sealed_frame(core.rb, 1, 11, &f), 0);  // invalid rows are skipped
    EXPECT_FALSE(vnet_rb_seat_row_authoritative(core.rb, 1, 11));
    EXPECT_EQ(vnet_rb_get_sealed_frame(core.rb, 1, 12, &f), 1);
    EXPECT_EQ(f.buttons, 0x79);
    // The sent frame carried tick 0; the core derives the tick from base 10 plus row 2.
    EXPECT_EQ(f.tick, 12u);

    // An invented row where the cell is empty is stored, and its owner's word makes it
    // authoritative.
    const VNetInputFrame guess = frame(0x55, 1);
    // First row 3 is tick 13. Receiving an invented row from the seat's owner differs from reading
    // one out of the local store: there it is only a prediction and is turned away at sealing.
    ASSERT_TRUE(vnet_rb_apply_peer_seal_rows(core.rb, 9, 10, 14, 1, 3, &guess, 1));
    EXPECT_EQ(vnet_rb_get_sealed_frame(core.rb, 1, 13, &f), 1);
    EXPECT_EQ(f.invented, 1);
    EXPECT_TRUE(vnet_rb_seat_row_authoritative(core.rb, 1, 13));

    // Rows past the span are ignored; a row count of 0 is accepted.
    const VNetInputFrame tail[3] = {frame(0x90), frame(0x91), frame(0x92)};
    // Starting at row 4 of a five-row span, only the first of the three rows has a place, at tick
    // 14. The target sent equals ours, so the surplus rows do not widen the span.
    ASSERT_TRUE(vnet_rb_apply_peer_seal_rows(core.rb, 9, 10, 14, 1, 4, tail, 3));
    EXPECT_EQ(vnet_rb_get_seal_span(core.rb), 5u);
    EXPECT_FALSE(vnet_rb_peer_seal_rows_complete(core.rb, 1));  // row 1 never came valid
    // Fills the hole the invalid row left at tick 11. With that, rows 0 to 4 all carry a mark, the
    // guessed one at tick 13 included.
    ASSERT_TRUE(vnet_rb_apply_peer_seal_rows(core.rb, 9, 10, 14, 1, 1, tail, 1));
    EXPECT_TRUE(vnet_rb_peer_seal_rows_complete(core.rb, 1));
    // A first row beyond the span is not an error: the chunk is accepted and nothing is stored.
    EXPECT_TRUE(vnet_rb_apply_peer_seal_rows(core.rb, 9, 10, 14, 1, 99, tail, 3));
    EXPECT_TRUE(vnet_rb_apply_peer_seal_rows(core.rb, 9, 10, 14, 1, 0, tail, 0));
    EXPECT_EQ(vnet_rb_get_seal_span(core.rb), 5u);

    // A later target extends first: the new rows are read from the owner, then merged.
    core.in.set(1, 15, frame(0xF5));
    const VNetInputFrame late[2] = {frame(0xA5), frame(0xA6)};
    // Target 16 from base 10 makes seven rows. The extension has to come before the merge, since
    // rows 5 and 6 would otherwise lie past the span and be ignored.
    ASSERT_TRUE(vnet_rb_apply_peer_seal_rows(core.rb, 9, 10, 16, 1, 5, late, 2));
    EXPECT_EQ(vnet_rb_get_seal_span(core.rb), 7u);
    EXPECT_EQ(vnet_rb_get_target_tick(core.rb), 16u);
    EXPECT_EQ(vnet_rb_get_sealed_frame(core.rb, 1, 15, &f), 1);
    EXPECT_EQ(f.buttons, 0xA5);  // a real row overwrites a real row
    EXPECT_EQ(vnet_rb_get_sealed_frame(core.rb, 1, 16, &f), 1);
    EXPECT_EQ(f.buttons, 0xA6);
    EXPECT_TRUE(vnet_rb_peer_seal_rows_complete(core.rb, 1));
}

// Extending keeps the rows already sealed and adds new ones behind them, as far as the 64-row
// window reaches from the base tick. The can_extend query gives the same verdict without changing
// anything.
TEST(VnetRollback, ExtendingTheTarget) {
    Core core(config(0, 2));
    core.in.set_range(0, 0, 200, 0x100);
    core.in.set_range(1, 0, 200, 0x200);
    const VNetRbEpisode e = episode(2, 100, 100, 110);

    EXPECT_FALSE(vnet_rb_extend_target(core.rb, 120));  // nothing sealed
    vnet_rb_begin_episode(core.rb, &e);
    // An open episode is not enough; there must be a sealed table to grow.
    EXPECT_FALSE(vnet_rb_can_extend_target(core.rb, 105));
    ASSERT_TRUE(vnet_rb_seal_inputs(core.rb, 100, 110));

    // Not beyond the target: true, no new rows, and a verifying episode replays again.
    vnet_rb_set_phase(core.rb, VNET_RB_PHASE_VERIFYING);
    EXPECT_TRUE(vnet_rb_can_extend_target(core.rb, 110));
    EXPECT_EQ(vnet_rb_get_phase(core.rb), VNET_RB_PHASE_VERIFYING);
    // A target before the current one does not shrink the span: it stays at the 11 rows of
    // 100..110.
    EXPECT_TRUE(vnet_rb_extend_target(core.rb, 105));
    EXPECT_EQ(vnet_rb_get_phase(core.rb), VNET_RB_PHASE_REPLAYING);
    EXPECT_EQ(vnet_rb_get_seal_span(core.rb), 11u);
    EXPECT_EQ(vnet_rb_get_target_tick(core.rb), 110u);

    // Up to the window's last row and no further; a refusal changes nothing.
    const View before = view(core.rb);
    EXPECT_FALSE(vnet_rb_can_extend_target(core.rb, 164));
    // Tick 164 would be row 64 counted from base 100, one past the last row the window has.
    EXPECT_FALSE(vnet_rb_extend_target(core.rb, 164));
    EXPECT_EQ(view(core.rb), before);
    EXPECT_TRUE(vnet_rb_can_extend_target(core.rb, 163));
    EXPECT_EQ(view(core.rb), before);

    // Drops the reads made by the first seal, so that the log afterwards shows only what the
    // extension asked for.
    core.in.asked.clear();
    vnet_rb_set_phase(core.rb, VNET_RB_PHASE_VERIFYING);
    ASSERT_TRUE(vnet_rb_extend_target(core.rb, 163));
    EXPECT_EQ(vnet_rb_get_phase(core.rb), VNET_RB_PHASE_REPLAYING);
    EXPECT_EQ(vnet_rb_get_seal_span(core.rb), 64u);
    EXPECT_EQ(vnet_rb_get_target_tick(core.rb), 163u);
    // The new ticks are 111 to 163, which is 53, and both seats are asked for each. Reading old
    // rows again could overwrite frames that had already been agreed.
    EXPECT_EQ(core.in.asked.size(), 53u * 2);  // only the new rows are read
    EXPECT_EQ(core.in.asked.front(), (std::pair<int, uint32_t>{0, 111}));
    VNetInputFrame f{};
    EXPECT_EQ(vnet_rb_get_sealed_frame(core.rb, 1, 163, &f), 1);
    EXPECT_EQ(f.buttons, 0x200 + 163);
    EXPECT_TRUE(vnet_rb_all_peer_seal_rows_complete(core.rb));

    // Ended episodes cannot grow; other phases keep theirs.
    for (uint32_t phase : {0u, 6u, 7u}) {
        vnet_rb_set_phase(core.rb, phase);
        EXPECT_FALSE(vnet_rb_can_extend_target(core.rb, 150)) << phase;
        EXPECT_FALSE(vnet_rb_extend_target(core.rb, 150)) << phase;
    }
    // Phase 4 is missing because it is the verifying phase, the one an extension moves to
    // replaying, as shown above. Target 150 is already inside the span, so the calls succeed
    // without adding rows.
    for (uint32_t phase : {1u, 2u, 3u, 5u}) {
        vnet_rb_set_phase(core.rb, phase);
        EXPECT_TRUE(vnet_rb_extend_target(core.rb, 150)) << phase;
        EXPECT_EQ(vnet_rb_get_phase(core.rb), phase);
    }
}

// A sender walks its seat's rows by raising the first row until a call succeeds with a count of 0;
// Match::send_rows does just that. Running past the end must therefore be a success and not a
// failure.
TEST(VnetRollback, ExportingChunks) {
    Core core(config(1, 2));
    core.in.set_range(1, 0, 100, 0x300);
    VNetInputFrame out[64];
    uint32_t n = 99;
    EXPECT_FALSE(vnet_rb_export_seal_rows_chunk(core.rb, 1, 0, 24, out, &n));  // not sealed
    const VNetRbEpisode e = episode(4, 20, 20, 49);
    vnet_rb_begin_episode(core.rb, &e);
    ASSERT_TRUE(vnet_rb_seal_inputs(core.rb, 20, 49));  // 30 rows

    struct Case {
        uint32_t first, most, want;
    };
    // From 30 rows, a start at 24 leaves 6. Starts at 30 and 500 must give 0: an unsigned 30 - 500
    // would wrap to a huge count and read far outside the table.
    for (const Case c : {Case{0, 24, 24}, Case{24, 24, 6}, Case{29, 24, 1}, Case{30, 24, 0}, Case{500, 24, 0},
                         Case{5, 0, 0}}) {
        // Set to a value that no case expects, so a call that succeeds without writing the count
        // is caught.
        n = 99;
        ASSERT_TRUE(vnet_rb_export_seal_rows_chunk(core.rb, 1, c.first, c.most, out, &n)) << c.first;
        EXPECT_EQ(n, c.want) << c.first;
        for (uint32_t k = 0; k < n; ++k) {
            EXPECT_EQ(out[k].tick, 20 + c.first + k);
            EXPECT_EQ(out[k].buttons, 0x300 + 20 + c.first + k);
        }
    }
    EXPECT_FALSE(vnet_rb_export_seal_rows_chunk(core.rb, 8, 0, 24, out, &n));
    EXPECT_FALSE(vnet_rb_export_seal_rows_chunk(core.rb, 1, 0, 24, nullptr, &n));
    EXPECT_FALSE(vnet_rb_export_seal_rows_chunk(core.rb, 1, 0, 24, out, nullptr));
}

// Reads one seat's cells again from the owner after sealing, under the same rules as sealing: the
// local seat takes what it is given, a remote seat only real frames.
TEST(VnetRollback, ResigningOneSeat) {
    Core core(config(0, 2));
    const VNetRbEpisode e = episode(5, 30, 30, 35);
    vnet_rb_begin_episode(core.rb, &e);
    core.in.set(1, 31, frame(0x31));
    ASSERT_TRUE(vnet_rb_seal_inputs(core.rb, 30, 35));  // the local seat has nothing yet
    EXPECT_FALSE(vnet_rb_seat_row_authoritative(core.rb, 0, 32));

    // A range whose end lies before its start is refused, and so is a seat outside the table, even
    // while the table is sealed.
    EXPECT_FALSE(vnet_rb_resign_slot_range(core.rb, 0, 33, 32));
    EXPECT_FALSE(vnet_rb_resign_slot_range(core.rb, 8, 30, 35));

    // Local seat: valid frames are taken (invented ones too) and marked.
    core.in.set(0, 32, frame(0x32, 1));
    core.in.set(0, 33, frame(0x33));
    core.in.set(0, 34, frame(0x34, 0, 0));
    core.in.asked.clear();
    ASSERT_TRUE(vnet_rb_resign_slot_range(core.rb, 0, 32, 40));
    // Ticks 36 to 40 are never asked for. Unlike a merge with a later target, a resign does not
    // extend the span.
    EXPECT_EQ(core.in.asked.size(), 4u);  // 32..35: the range is cut to the span
    VNetInputFrame f{};
    EXPECT_EQ(vnet_rb_get_sealed_frame(core.rb, 0, 32, &f), 1);
    EXPECT_EQ(f.buttons, 0x32);
    EXPECT_EQ(f.tick, 32u);
    EXPECT_TRUE(vnet_rb_seat_row_authoritative(core.rb, 0, 33));
    // The invalid frame's buttons are readable although the call returns 0, so callers have to
    // look at the return value before using the frame.
    EXPECT_EQ(vnet_rb_get_sealed_frame(core.rb, 0, 34, &f), 0);  // an invalid local frame is stored
    EXPECT_EQ(f.buttons, 0x34);

    // The local seat's rows count as complete only once every one of them is valid.
    core.in.set(0, 30, frame(0x30));
    core.in.set(0, 31, frame(0x31));
    core.in.set(0, 35, frame(0x35));
    ASSERT_TRUE(vnet_rb_resign_slot_range(core.rb, 0, 30, 35));
    EXPECT_FALSE(vnet_rb_peer_seal_rows_complete(core.rb, 0));  // 34 is still invalid
    core.in.set(0, 34, frame(0x34));
    // A range of one tick is enough to replace the invalid row, and the seat becomes complete
    // without reading the others again.
    ASSERT_TRUE(vnet_rb_resign_slot_range(core.rb, 0, 34, 34));
    EXPECT_TRUE(vnet_rb_peer_seal_rows_complete(core.rb, 0));

    // Remote seat: only real frames replace a cell; nothing ever clears a mark.
    core.in.set(1, 31, frame(0x99, 1));
    core.in.set(1, 33, frame(0x43));
    core.in.set(1, 34, frame(0x44, 0, 0));
    // Seat 1 is offered a guess at 31, where a real frame already sits, nothing at 32, a real
    // frame at 33 and an invalid one at 34. Only 33 may change, and the mark at 31 must survive.
    ASSERT_TRUE(vnet_rb_resign_slot_range(core.rb, 1, 31, 34));
    EXPECT_EQ(vnet_rb_get_sealed_frame(core.rb, 1, 31, &f), 1);
    EXPECT_EQ(f.buttons, 0x31);
    EXPECT_TRUE(vnet_rb_seat_row_authoritative(core.rb, 1, 31));
    EXPECT_EQ(vnet_rb_get_sealed_frame(core.rb, 1, 33, &f), 1);
    EXPECT_EQ(f.buttons, 0x43);
    EXPECT_EQ(vnet_rb_get_sealed_frame(core.rb, 1, 34, &f), 0);
    EXPECT_FALSE(vnet_rb_seat_row_authoritative(core.rb, 1, 34));
}

// The frontier, read with vnet_rb_resolved_through, is the tick up to which inputs count as
// settled. Ending an episode well raises it to the target, a peer's report can raise it too, and
// only an explicit demotion lowers it.
TEST(VnetRollback, PhasesTipHoldAndFrontier) {
    Core core(config(0, 2));
    core.in.set_range(0, 0, 100, 0);
    core.in.set_range(1, 0, 100, 0);

    // Tip hold is entered from verifying with a sealed table, from nothing else.
    const VNetRbEpisode e = episode(6, 40, 40, 50);
    vnet_rb_begin_episode(core.rb, &e);
    EXPECT_EQ(vnet_rb_get_target_tick(core.rb), 50u);
    vnet_rb_set_phase(core.rb, VNET_RB_PHASE_VERIFYING);
    // The phase is right here and only the table is missing. The frontier must stay at 0, so a
    // refused hold does not count as a commit.
    EXPECT_FALSE(vnet_rb_enter_tip_hold(core.rb));  // unsealed
    EXPECT_EQ(vnet_rb_resolved_through(core.rb), 0u);
    ASSERT_TRUE(vnet_rb_seal_inputs(core.rb, 40, 50));
    vnet_rb_set_peer_convergence(core.rb, 60);  // above the target: phases 6 and 7 move nothing
    for (uint32_t phase : {0u, 1u, 2u, 3u, 5u, 6u, 7u, 8u}) {
        vnet_rb_set_phase(core.rb, phase);
        const View before = view(core.rb);
        EXPECT_FALSE(vnet_rb_enter_tip_hold(core.rb)) << phase;
        EXPECT_EQ(view(core.rb), before) << phase;
    }
    // Takes back the 60 set above so that the check after the flag table starts from a frontier of
    // 0.
    vnet_rb_demote_resolved_through(core.rb, 0);

    struct Flag {
        uint32_t phase;
        int active, resim, holding;
    };
    // Phases 6 and 7 are left out because entering them raises the frontier to the target, which
    // would spoil the check for 0 after the loop. Resimulating covers phases 2 to 4, while the tip
    // hold is active without replaying.
    for (const Flag fl : {Flag{0, 0, 0, 0}, Flag{1, 1, 0, 0}, Flag{2, 1, 1, 0}, Flag{3, 1, 1, 0},
                          Flag{4, 1, 1, 0}, Flag{5, 1, 0, 1}, Flag{8, 1, 0, 0}}) {
        vnet_rb_set_phase(core.rb, fl.phase);
        EXPECT_EQ(vnet_rb_is_active(core.rb), fl.active) << fl.phase;
        EXPECT_EQ(vnet_rb_is_resimulating(core.rb), fl.resim) << fl.phase;
        EXPECT_EQ(vnet_rb_is_tip_holding(core.rb), fl.holding) << fl.phase;
    }
    EXPECT_EQ(vnet_rb_resolved_through(core.rb), 0u);

    // Every raise goes to the target and only up; demotion is the only way down.
    using Raise = void (*)(VNetRb*);
    const Raise raises[] = {
        [](VNetRb* rb) { vnet_rb_commit_promote_sealed(rb); },
        [](VNetRb* rb) { vnet_rb_on_post_match(rb); },
        [](VNetRb* rb) {
            // The hold can be entered only from verifying, and this function runs twice per round,
            // the second time with the hold already in place, so the phase is put back first.
            vnet_rb_set_phase(rb, VNET_RB_PHASE_VERIFYING);
            EXPECT_TRUE(vnet_rb_enter_tip_hold(rb));
            EXPECT_EQ(vnet_rb_get_phase(rb), VNET_RB_PHASE_TIP_HOLD);
        },
        [](VNetRb* rb) { vnet_rb_set_phase(rb, VNET_RB_PHASE_RESOLVED); },
        [](VNetRb* rb) { vnet_rb_set_phase(rb, VNET_RB_PHASE_CLOSED); },
    };
    for (const Raise raise : raises) {
        // Demotion only lowers and convergence only raises, so the pair brings the frontier to
        // exactly 10 from either side: the first round comes up from 0, the later ones down from
        // 70.
        vnet_rb_demote_resolved_through(core.rb, 10);
        vnet_rb_set_peer_convergence(core.rb, 10);
        EXPECT_EQ(vnet_rb_resolved_through(core.rb), 10u);
        raise(core.rb);
        EXPECT_EQ(vnet_rb_resolved_through(core.rb), 50u);
        // With the frontier at 70, above the target of 50, the same action must not pull it back.
        vnet_rb_set_peer_convergence(core.rb, 70);
        raise(core.rb);
        EXPECT_EQ(vnet_rb_resolved_through(core.rb), 70u);
    }
    vnet_rb_on_post_match(core.rb);
    EXPECT_EQ(vnet_rb_get_phase(core.rb), VNET_RB_PHASE_RESOLVED);
    vnet_rb_on_post_diverge(core.rb);
    // Divergence moves even a resolved episode back to verifying, and the frontier does not
    // follow.
    EXPECT_EQ(vnet_rb_get_phase(core.rb), VNET_RB_PHASE_VERIFYING);

    // Both calls are against their direction: a convergence of 60 is below 70 and a demotion to 80
    // is above it, so neither may change anything.
    vnet_rb_set_peer_convergence(core.rb, 60);
    EXPECT_EQ(vnet_rb_resolved_through(core.rb), 70u);
    vnet_rb_demote_resolved_through(core.rb, 80);
    EXPECT_EQ(vnet_rb_resolved_through(core.rb), 70u);
    // Nothing else moves it: a new episode, sealing, a reset.
    const VNetRbEpisode later = episode(7, 90, 90, 95);
    vnet_rb_begin_episode(core.rb, &later);
    // The target is now 95. If opening or sealing counted as proof, the frontier would move from
    // 70 to 95.
    vnet_rb_seal_inputs(core.rb, 90, 95);
    vnet_rb_on_post_diverge(core.rb);
    vnet_rb_session_reset(core.rb);
    EXPECT_EQ(vnet_rb_resolved_through(core.rb), 70u);
    vnet_rb_demote_resolved_through(core.rb, 0);
    EXPECT_EQ(vnet_rb_resolved_through(core.rb), 0u);
}

// A reset ends one episode, not the match. Phase, table, marks and queued events go, but the
// frontier stays, because ticks already settled remain so for the next episode.
TEST(VnetRollback, SessionResetClearsTheEpisodeOnly) {
    Core core(config(0, 2));
    core.in.set_range(0, 0, 100, 0x10);
    core.in.set_range(1, 0, 100, 0x20);
    const VNetRbEpisode e = episode(8, 20, 20, 25);
    vnet_rb_begin_episode(core.rb, &e);
    ASSERT_TRUE(vnet_rb_seal_inputs(core.rb, 20, 25));
    vnet_rb_set_peer_convergence(core.rb, 15);
    // In order: kind, epoch, tick, seat.
    const VNetRbEvent ev{1, 8, 20, 0};
    ASSERT_TRUE(vnet_rb_enqueue_event(core.rb, &ev));

    vnet_rb_session_reset(core.rb);
    EXPECT_EQ(vnet_rb_get_phase(core.rb), VNET_RB_PHASE_IDLE);
    EXPECT_FALSE(vnet_rb_is_active(core.rb));
    EXPECT_EQ(vnet_rb_get_corrected_slot(core.rb), -1);
    EXPECT_EQ(vnet_rb_get_epoch_id(core.rb), 0u);
    EXPECT_EQ(vnet_rb_get_target_tick(core.rb), 0u);
    EXPECT_FALSE(vnet_rb_inputs_sealed(core.rb));
    EXPECT_EQ(vnet_rb_get_seal_span(core.rb), 0u);
    EXPECT_EQ(vnet_rb_get_seal_base_tick(core.rb), 0u);
    EXPECT_FALSE(vnet_rb_peer_seal_rows_complete(core.rb, 1));
    EXPECT_FALSE(vnet_rb_has_pending_events(core.rb));
    EXPECT_EQ(vnet_rb_resolved_through(core.rb), 15u);
    // The table was dropped along with its base tick, so there is nothing left to extend until a
    // new seal.
    EXPECT_FALSE(vnet_rb_extend_target(core.rb, 30));
}

// First in, first out. The eighth event is refused while seven wait, and the refusal must not
// overwrite any of them, which the drain loop checks field by field.
TEST(VnetRollback, EventQueueHoldsSeven) {
    Core core(config(0, 2));
    VNetRbEvent out{};
    EXPECT_FALSE(vnet_rb_drain_next_event(core.rb, &out));
    // Twice round, so the indices wrap.
    for (int round = 0; round < 2; ++round) {
        for (uint32_t k = 0; k < 8; ++k) {
            const VNetRbEvent ev{k, 100 + k, 200 + k, int32_t(k)};
            EXPECT_EQ(vnet_rb_enqueue_event(core.rb, &ev), k < 7 ? 1 : 0) << k;
        }
        for (uint32_t k = 0; k < 7; ++k) {
            EXPECT_TRUE(vnet_rb_has_pending_events(core.rb));
            ASSERT_TRUE(vnet_rb_drain_next_event(core.rb, &out));
            EXPECT_EQ(out.kind, k);
            EXPECT_EQ(out.epoch_id, 100 + k);
            EXPECT_EQ(out.tick, 200 + k);
            EXPECT_EQ(out.seat, int32_t(k));
        }
        EXPECT_FALSE(vnet_rb_has_pending_events(core.rb));
        EXPECT_FALSE(vnet_rb_drain_next_event(core.rb, &out));
        // After running full and then empty, the queue must accept events again. The kind 50 is
        // used by no other event, so a stale entry cannot pass for this one.
        const VNetRbEvent one{50, 0, 0, 0};
        ASSERT_TRUE(vnet_rb_enqueue_event(core.rb, &one));
        ASSERT_TRUE(vnet_rb_drain_next_event(core.rb, &out));
        EXPECT_EQ(out.kind, 50u);
    }
}

int g_drift_calls;
// Accepts any stick change put to it and counts the calls, so the test can tell a decision made by
// the hook from one made by the built-in rules.
int drift_yes(void*) {
    ++g_drift_calls;
    return 1;
}

TEST(VnetRollback, StickDecisionUsesDefaultsAndTheCoreHooks) {
    Core plain(config(0, 2));
    Inputs in;
    const VNetRbConfig cfg = config(0, 2);
    VNetRbHooks h = hooks_for(&in);
    h.stick.drift = drift_yes;
    // Created by hand because Core always builds plain hooks, so it has to be destroyed at the end
    // of the test.
    VNetRb* hooked = vnet_rb_create(&cfg, &h);
    ASSERT_NE(hooked, nullptr);

    // Only stick_x, the invented flag and the buttons vary. Tick and the other stick axis are the
    // same in all frames and so cannot influence the result.
    auto cf = [](int8_t x, uint8_t invented = 0, uint16_t buttons = 0) {
        return VNetContractFrame{10, buttons, x, 0, invented};
    };
    struct Case {
        const VNetRb* rb;
        VNetContractFrame p, a;
        int flag, want;
    };
    // From a stick of 40, a step of 1 is jitter, 8 is drift and 20 is a replacement. Different
    // buttons or an invented prediction force a replacement however small the step; the hook turns
    // the same invented pair, 40 against 41, into an accepted drift. Without a core even equal
    // frames are replaced.
    const Case cases[] = {
        {plain.rb, cf(40), cf(40), 1, VNET_STICK_SAME},
        {plain.rb, cf(40), cf(41), 1, VNET_STICK_JITTER},
        {plain.rb, cf(40), cf(48), 1, VNET_STICK_DRIFT},
        {plain.rb, cf(40), cf(60), 1, VNET_STICK_REPLACE},  // dash gate
        {plain.rb, cf(40, 0, 1), cf(40, 0, 2), 1, VNET_STICK_REPLACE},
        {plain.rb, cf(40, 1), cf(41), 1, VNET_STICK_REPLACE},
        {plain.rb, cf(0), cf(5), 0, VNET_STICK_NOT_SIGNIFICANT},
        {hooked, cf(40, 1), cf(41), 1, VNET_STICK_DRIFT_HOOK},
        {nullptr, cf(40), cf(40), 1, VNET_STICK_REPLACE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vnet_rb_decide_stick_replace(c.rb, &c.p, &c.a, c.flag), c.want)
            << int(c.p.stick_x) << " -> " << int(c.a.stick_x);
    // Exactly one call: the cases on the plain core must not reach a hook that belongs to another
    // core.
    EXPECT_EQ(g_drift_calls, 1);
    vnet_rb_destroy(hooked);
}

// Getters answer with the value of an idle core, actions refuse, and functions without a result do
// nothing. Three answers are not plain zeros by nature: the corrected slot is -1, the light tip
// depth is its default of 16, and the phase 0 is idle.
TEST(VnetRollback, NullCoreIsInert) {
    VNetInputFrame f{};
    VNetRbEvent ev{};
    uint32_t n = 0;
    // The arguments passed below are real objects, so the null core is what makes each call
    // refuse.
    const VNetRbEpisode e = episode(1, 1, 1, 2);
    vnet_rb_destroy(nullptr);
    vnet_rb_session_reset(nullptr);
    EXPECT_EQ(vnet_rb_get_phase(nullptr), 0u);
    EXPECT_FALSE(vnet_rb_is_active(nullptr));
    EXPECT_FALSE(vnet_rb_is_resimulating(nullptr));
    EXPECT_FALSE(vnet_rb_is_tip_holding(nullptr));
    EXPECT_EQ(vnet_rb_get_tip_runway(nullptr), 0u);
    EXPECT_EQ(vnet_rb_get_tip_seal_slack(nullptr), 0);
    EXPECT_EQ(vnet_rb_get_light_tip_max_depth(nullptr), 16u);
    EXPECT_EQ(vnet_rb_get_epoch_id(nullptr), 0u);
    EXPECT_EQ(vnet_rb_get_mismatch_tick(nullptr), 0u);
    EXPECT_EQ(vnet_rb_get_load_tick(nullptr), 0u);
    EXPECT_EQ(vnet_rb_get_target_tick(nullptr), 0u);
    EXPECT_EQ(vnet_rb_get_corrected_slot(nullptr), -1);
    EXPECT_FALSE(vnet_rb_is_from_peer_notify(nullptr));
    EXPECT_EQ(vnet_rb_get_corr_flags(nullptr), 0);
    EXPECT_FALSE(vnet_rb_recommend_light_tip(nullptr));
    EXPECT_FALSE(vnet_rb_is_observer(nullptr));
    EXPECT_FALSE(vnet_rb_begin_episode(nullptr, &e));
    EXPECT_FALSE(vnet_rb_seal_inputs(nullptr, 1, 2));
    EXPECT_FALSE(vnet_rb_inputs_sealed(nullptr));
    EXPECT_FALSE(vnet_rb_tick_in_sealed_span(nullptr, 1));
    EXPECT_EQ(vnet_rb_get_sealed_frame(nullptr, 0, 1, &f), 0);
    EXPECT_EQ(vnet_rb_get_seal_span(nullptr), 0u);
    EXPECT_EQ(vnet_rb_get_seal_base_tick(nullptr), 0u);
    EXPECT_FALSE(vnet_rb_can_extend_target(nullptr, 3));
    EXPECT_FALSE(vnet_rb_extend_target(nullptr, 3));
    EXPECT_FALSE(vnet_rb_apply_peer_seal_rows(nullptr, 1, 1, 2, 0, 0, &f, 1));
    EXPECT_FALSE(vnet_rb_export_seal_rows_chunk(nullptr, 0, 0, 1, &f, &n));
    EXPECT_FALSE(vnet_rb_seat_row_authoritative(nullptr, 0, 1));
    EXPECT_FALSE(vnet_rb_peer_seal_rows_complete(nullptr, 0));
    EXPECT_EQ(vnet_rb_expected_peer_mask(nullptr), 0);
    EXPECT_FALSE(vnet_rb_all_peer_seal_rows_complete(nullptr));
    EXPECT_FALSE(vnet_rb_resign_slot_range(nullptr, 0, 1, 2));
    vnet_rb_set_phase(nullptr, 3);
    EXPECT_FALSE(vnet_rb_enter_tip_hold(nullptr));
    vnet_rb_on_post_match(nullptr);
    vnet_rb_on_post_diverge(nullptr);
    vnet_rb_commit_promote_sealed(nullptr);
    EXPECT_EQ(vnet_rb_resolved_through(nullptr), 0u);
    vnet_rb_set_peer_convergence(nullptr, 5);
    vnet_rb_demote_resolved_through(nullptr, 5);
    EXPECT_FALSE(vnet_rb_enqueue_event(nullptr, &ev));
    EXPECT_FALSE(vnet_rb_drain_next_event(nullptr, &ev));
    EXPECT_FALSE(vnet_rb_has_pending_events(nullptr));
}

// Two peers, seats 0 and 1, run one episode through the driver's calling order, each sealing
// what it knows and sending its own seat's rows in chunks of 24. Seat 1's inputs from tick 40 on
// were only guessed on peer 0 (and differ from what seat 1 really pressed); after the exchange
// both peers must replay the same table.
struct Match {
    // Each core has its own Inputs, as two machines would. The only way a frame gets from one to
    // the other is through send_rows.
    Core a{config(0, 2)};
    Core b{config(1, 2)};
    static constexpr uint32_t load = 30, mismatch = 40;

    // The 200 ticks reach well past the largest target used, 85, so a missing cell comes from the
    // gaps set here and not from the end of the data. The stick value runs from 0 to 49 and so
    // fits in 8 bits.
    Match() {
        for (uint32_t t = 0; t < 200; ++t) {
            const VNetInputFrame s0 = frame(uint16_t(0x1000 + t), 0, 1, int8_t(t % 50));
            const VNetInputFrame s1 = frame(uint16_t(0x2000 + t));
            a.in.set(0, t, s0);
            b.in.set(1, t, s1);
            a.in.set(1, t, t < mismatch ? s1 : frame(0x0BAD, 1));  // peer 0's guesses
            if (t < 35) b.in.set(0, t, s0);                        // peer 1 has seat 0's input through 34
        }
    }

    // Sends one seat's whole table, starting at row 0 each time. The 52 rows of 30..81 go out as
    // 24, 24 and 4, and the next export returns 0 and ends the loop. Epoch, base and target are
    // read from the sender for each chunk, so the receiver can check them or extend to a later
    // target.
    void send_rows(Core& from, Core& to, int seat) {
        VNetInputFrame chunk[24];
        uint32_t n = 0;
        for (uint32_t first = 0;; first += n) {
            ASSERT_TRUE(vnet_rb_export_seal_rows_chunk(from.rb, seat, first, 24, chunk, &n));
            if (n == 0) break;
            ASSERT_TRUE(vnet_rb_apply_peer_seal_rows(
                to.rb, vnet_rb_get_epoch_id(from.rb), vnet_rb_get_seal_base_tick(from.rb),
                vnet_rb_get_target_tick(from.rb), seat, first, chunk, n));
        }
    }

    // Opens and seals on both peers; peer 0 initiates at its tip 79.
    void open() {
        // The tip 79 is later than the mismatch 40, so the target is 79 plus the default slack of
        // 2.
        const uint32_t target = vnet_rb_suggest_target(a.rb, mismatch, 79);
        ASSERT_EQ(target, 81u);
        const VNetRbEpisode ea = episode(0x11, mismatch, load, target);
        ASSERT_TRUE(vnet_rb_begin_episode(a.rb, &ea));
        // Sealing comes after opening on each side and before any rows are sent, because a core
        // without a sealed table refuses them.
        ASSERT_TRUE(vnet_rb_seal_inputs(a.rb, load, target));
        const VNetRbEpisode eb = episode(0x11, mismatch, load, target, 1);
        ASSERT_TRUE(vnet_rb_begin_episode(b.rb, &eb));
        ASSERT_TRUE(vnet_rb_seal_inputs(b.rb, load, target));
        for (Core* c : {&a, &b}) {
            EXPECT_EQ(vnet_rb_get_phase(c->rb), VNET_RB_PHASE_SEALING);
            // Each side lacks something: peer 0 has only guesses for seat 1 from tick 40, which
            // are not sealed, and peer 1 has nothing of seat 0 from tick 35.
            EXPECT_FALSE(vnet_rb_all_peer_seal_rows_complete(c->rb));
        }
        send_rows(a, b, 0);
        send_rows(b, a, 1);
        for (Core* c : {&a, &b}) {
            ASSERT_TRUE(vnet_rb_all_peer_seal_rows_complete(c->rb));
            // The phase advances only once all rows are present. Replaying earlier would feed the
            // game empty cells.
            vnet_rb_set_phase(c->rb, VNET_RB_PHASE_SEALED);
            EXPECT_TRUE(vnet_rb_is_resimulating(c->rb));
        }
    }

    // The replay: every seat's sealed frame of every tick, as the driver feeds the game.
    static std::vector<VNetInputFrame> replay(VNetRb* rb) {
        // The caller must have completed the table first, as each cell read below is required to
        // be both valid and authoritative.
        vnet_rb_set_phase(rb, VNET_RB_PHASE_REPLAYING);
        std::vector<VNetInputFrame> out;
        for (uint32_t t = vnet_rb_get_load_tick(rb); t <= vnet_rb_get_target_tick(rb); ++t) {
            for (int s = 0; s < 2; ++s) {
                VNetInputFrame f{};
                EXPECT_EQ(vnet_rb_get_sealed_frame(rb, s, t, &f), 1) << s << "@" << t;
                EXPECT_TRUE(vnet_rb_seat_row_authoritative(rb, s, t)) << s << "@" << t;
                out.push_back(f);
            }
        }
        // Left in verifying, the phase from which the tip hold can be entered.
        vnet_rb_set_phase(rb, VNET_RB_PHASE_VERIFYING);
        return out;
    }
};

// Sizes are compared first, both as a result in itself and so that the byte comparison stays
// inside the two vectors. Comparing bytes covers ticks and flags too, not just buttons.
bool same_frames(const std::vector<VNetInputFrame>& x, const std::vector<VNetInputFrame>& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(VNetInputFrame)) == 0;
}

// The good path in full: exchange, replay, commit, hold, extension, a second exchange and commit,
// and the end of the hold.
TEST(VnetRollbackEpisode, CommitsAndHoldsTheTip) {
    Match m;
    m.open();
    const std::vector<VNetInputFrame> ra = Match::replay(m.a.rb);
    const std::vector<VNetInputFrame> rb = Match::replay(m.b.rb);
    ASSERT_EQ(ra.size(), 52u * 2);
    EXPECT_TRUE(same_frames(ra, rb));
    // Peer 0's guesses are gone from its table: seat 1 replays what seat 1 pressed.
    EXPECT_EQ(ra[(45 - Match::load) * 2 + 1].buttons, 0x2000 + 45);
    // Frames are stored two per tick with seat 0 first, so seat 1 at tick 45 is at (45 - 30) * 2 +
    // 1 = 31.
    EXPECT_EQ(ra[(45 - Match::load) * 2 + 1].invented, 0);
    EXPECT_EQ(vnet_rb_resolved_through(m.a.rb), 0u);  // replaying proves nothing yet

    // POST digests agree: commit, then the tip hold.
    for (Core* c : {&m.a, &m.b}) {
        // The commit alone raises the frontier to the target; entering the hold afterwards finds
        // it already there.
        vnet_rb_commit_promote_sealed(c->rb);
        EXPECT_EQ(vnet_rb_resolved_through(c->rb), 81u);
        ASSERT_TRUE(vnet_rb_enter_tip_hold(c->rb));
        EXPECT_TRUE(vnet_rb_is_tip_holding(c->rb));
        EXPECT_EQ(vnet_rb_get_tip_runway(c->rb), 12u);
    }

    // A late input extends the held episode at its tip; the rows are sent again and the peers
    // still agree.
    ASSERT_TRUE(vnet_rb_extend_target(m.a.rb, 85));
    ASSERT_TRUE(vnet_rb_extend_target(m.b.rb, 85));
    // Extending a held episode leaves the phase at tip hold, so the driver's step back to sealing
    // is made by hand before the rows go out again.
    vnet_rb_set_phase(m.a.rb, VNET_RB_PHASE_SEALING);
    vnet_rb_set_phase(m.b.rb, VNET_RB_PHASE_SEALING);
    EXPECT_FALSE(vnet_rb_all_peer_seal_rows_complete(m.b.rb));  // seat 0 of 82..85 unknown to b
    // The whole span 30..85 is sent again, not just the four new rows. Merging a real row over the
    // same real row changes nothing, so resending does no harm.
    m.send_rows(m.a, m.b, 0);
    m.send_rows(m.b, m.a, 1);
    EXPECT_TRUE(vnet_rb_all_peer_seal_rows_complete(m.a.rb));
    EXPECT_TRUE(vnet_rb_all_peer_seal_rows_complete(m.b.rb));
    EXPECT_TRUE(same_frames(Match::replay(m.a.rb), Match::replay(m.b.rb)));
    for (Core* c : {&m.a, &m.b}) {
        // The extension and the second replay must not count the new ticks as settled; only the
        // commit below moves the frontier from 81 to 85.
        EXPECT_EQ(vnet_rb_resolved_through(c->rb), 81u);
        vnet_rb_commit_promote_sealed(c->rb);
        ASSERT_TRUE(vnet_rb_enter_tip_hold(c->rb));
        EXPECT_EQ(vnet_rb_resolved_through(c->rb), 85u);
        vnet_rb_session_reset(c->rb);  // the hold runs out
        EXPECT_EQ(vnet_rb_resolved_through(c->rb), 85u);
        EXPECT_FALSE(vnet_rb_is_active(c->rb));
    }
}

// The failure path: the peers replay, find a mismatch and abort. The replayed tables are equal
// here, since the core does not judge the outcome itself but is told of it by the caller.
TEST(VnetRollbackEpisode, DivergesWithoutMovingTheFrontier) {
    Match m;
    // Starts both frontiers at 20, below the load tick of 30, so that a wrong raise to 81 and the
    // later demotion to 12 can both be seen.
    vnet_rb_set_peer_convergence(m.a.rb, 20);
    vnet_rb_set_peer_convergence(m.b.rb, 20);
    m.open();
    EXPECT_TRUE(same_frames(Match::replay(m.a.rb), Match::replay(m.b.rb)));
    for (Core* c : {&m.a, &m.b}) {
        // POST digests differ.
        vnet_rb_on_post_diverge(c->rb);
        EXPECT_EQ(vnet_rb_get_phase(c->rb), VNET_RB_PHASE_VERIFYING);
        EXPECT_EQ(vnet_rb_resolved_through(c->rb), 20u);
        vnet_rb_session_reset(c->rb);  // the driver aborts
        EXPECT_EQ(vnet_rb_resolved_through(c->rb), 20u);
    }
    // A peer's NACK carries a lower frontier.
    vnet_rb_demote_resolved_through(m.a.rb, 12);
    EXPECT_EQ(vnet_rb_resolved_through(m.a.rb), 12u);
    // Rows of the aborted episode find nothing to merge into.
    const VNetInputFrame row = frame(1);
    // Epoch, base and target are those the episode had. They are refused because the reset cleared
    // the table and the epoch, so late packets cannot revive an aborted episode.
    EXPECT_FALSE(vnet_rb_apply_peer_seal_rows(m.a.rb, 0x11, Match::load, 81, 1, 0, &row, 1));
}

}  // namespace
