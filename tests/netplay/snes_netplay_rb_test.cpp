// Guards the rollback host binding as the driver uses it: a re-simulation from a ring snapshot
// that does not repeat the straight run, leaves sound or the suppress flag behind, input words
// put together from the wrong seats, peer rows whose short payloads or all-ones words reach the
// machine, sync bytes taken from the wrong rows, a snapshot depth setting misread, a second
// start that leaks a driver or a ring, and a quiesce request that a real SIGUSR1 cannot raise.
#include "netplay/snes_netplay_rb.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "netplay/snes_state_digest.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "runtime/rom_run_fixture.h"

namespace {

// The glue state the binding points into; static because the driver keeps the pointers.
VNetSession* s_session = nullptr;
// The binding holds pointers to these four variables, so a test that changes one between calls
// changes what the binding reads without binding again. reset_glue() puts back the values given
// here.
uint32_t s_local_seat = 0;
int32_t s_seat_count = 2;
int32_t s_input_delay = 2;
int32_t s_prediction = 0;

struct Published {
    uint32_t tick;
    uint16_t words[8];
    int count;
};
// One entry per publish callback, in call order, so back() is the latest publish. reset_glue()
// empties it, as it does s_synced.
std::vector<Published> s_published;
std::vector<std::vector<uint8_t>> s_synced;

// Copies all eight words whatever count says. The publish test needs this to see that seats beyond
// count keep their earlier words.
void record_publish(uint32_t tick, const uint16_t words[8], int count) {
    Published p{tick, {}, count};
    std::memcpy(p.words, words, sizeof p.words);
    s_published.push_back(p);
}
void record_sync(const uint8_t sync[2]) {
    s_synced.push_back({sync[0], sync[1]});
}

// Passing false leaves the seat_count pointer null. The run-tick test uses that for a host without
// a seat count, which has to be handled as two seats and not read through.
SnesNetplayRbBinding glue_binding(bool with_seat_count = true) {
    SnesNetplayRbBinding b{};
    b.session = &s_session;
    b.local_seat = &s_local_seat;
    b.seat_count = with_seat_count ? &s_seat_count : nullptr;
    b.input_delay = &s_input_delay;
    b.prediction = &s_prediction;
    b.reserved = 0;
    b.publish = record_publish;
    b.apply_sync = record_sync;
    return b;
}

void reset_glue() {
    s_local_seat = 0;
    s_seat_count = 2;
    s_input_delay = 2;
    s_prediction = 0;
    s_published.clear();
    s_synced.clear();
}

// Publishes seat words the way the driver does before a tick.
void publish(uint32_t tick, std::initializer_list<uint16_t> words) {
    // The array starts zeroed and holds eight frames, so the list may have at most eight words.
    // Only the buttons are filled in, and the number of words becomes the published seat count.
    VNetInputFrame samples[8]{};
    int n = 0;
    for (uint16_t w : words) samples[n++].buttons = w;
    rb_host_publish(nullptr, tick, samples, n, 0);
}

// Builds a valid row whose payload_length grows by one for each byte given. An empty list
// therefore makes a row that is valid but carries no payload, a case which decode and admit both
// have to handle.
VNetInputRow row_of(std::initializer_list<uint8_t> payload) {
    VNetInputRow row{};
    row.valid = 1;
    for (uint8_t b : payload) row.payload[row.payload_length++] = b;
    return row;
}

class RbBinding : public RomRun {
   protected:
    void SetUp() override { reset_glue(); }
    // The binding, the replay hook and the two depth settings outlive a single test, so each is
    // put back here. A hook left set would take over the frames of the next test, and a leftover
    // setting would change its ring depth.
    void TearDown() override {
        snes_netplay_rb_shutdown();
        snes_netplay_rb_bind(nullptr);
        snes_netplay_rb_set_replay_frame(nullptr);
        for (const char* name : {"SNES_RB_SNAP_DEPTH", "VNET_RB_SNAP_DEPTH"}) platform_env_set(name, nullptr);
        RomRun::TearDown();
    }
    // Binds afresh on each call, so a test can call it again to begin another match, even after it
    // has bound null or a different binding.
    bool start() {
        const SnesNetplayRbBinding b = glue_binding();
        snes_netplay_rb_bind(&b);
        return snes_netplay_rb_start() == 1;
    }
    // A host that plays its sound: the output of every live tick is taken from the ring.
    void drain_audio() {
        // Two 16-bit samples for each frame the ring can hold, enough to take a full ring in one
        // read. The read is done under the APU lock.
        std::vector<int16_t> chunk(2 * DSP_RING_FRAMES);
        RtlApuLock();
        dsp_getSamples(machine->apu->dsp, chunk.data(), static_cast<int32_t>(DSP_RING_FRAMES));
        RtlApuUnlock();
    }
    // The pad word depends on nothing but tick and seat, so a replay gets the same input as the
    // straight run without a recording. Tick 10 gives seat 0 index 30 % 7 = 2 (0x0041) and seat 1
    // index 31 % 7 = 3 (0x0800). Since 3 and 7 share no factor, seven ticks in a row use all seven
    // patterns.
    static uint16_t pad_for(uint32_t tick, int seat) {
        static const uint16_t PATTERN[] = {0x0000, 0x0080, 0x0041, 0x0800, 0x0110, 0x0003, 0x0208};
        return PATTERN[(tick * 3 + static_cast<uint32_t>(seat)) % 7];
    }
    // Publishing has to come first, because the tick runs with the words published last. Both the
    // straight run and the replay go through here, so they differ only in what the test does
    // around them.
    void live_tick(uint32_t tick) {
        publish(tick, {pad_for(tick, 0), pad_for(tick, 1)});
        EXPECT_TRUE(rb_host_run_tick(nullptr, tick));
    }
};

// Runs ticks 10 to 14 twice from the same state, once live and once between resim begin and end,
// and compares four digests after each tick. Checking every tick shows the first one that goes
// wrong, where a comparison at the end would show only that something did.
TEST_F(RbBinding, ARollbackAndReplayBetweenResimBeginAndEndRepeatsTheStraightRun) {
    ASSERT_TRUE(boot("run_cpu_heavy"));
    ASSERT_TRUE(start());
    for (uint32_t tick = 0; tick < 10; tick++) {
        live_tick(tick);
        drain_audio();
    }
    // Ticks 0 to 9 have run, so entry 10 holds the machine as it stands before tick 10. Loading it
    // later means that tick 10 is the first to be run again.
    ASSERT_TRUE(rb_host_snap_save(nullptr, 10));
    EXPECT_TRUE(rb_host_snap_has(nullptr, 10));
    uint32_t oldest = 0;
    ASSERT_TRUE(rb_host_snap_oldest(nullptr, &oldest));
    EXPECT_EQ(oldest, 10u);

    // Holds the digests after tick t at index t - 10, which is how the replay loop looks them up.
    std::vector<std::vector<uint32_t>> straight;
    for (uint32_t tick = 10; tick < 15; tick++) {
        live_tick(tick);
        drain_audio();
        std::vector<uint32_t> parts(4);
        rb_host_digest_parts(nullptr, parts.data());
        // Part 0 is the master digest, so the two ways of asking for it have to agree.
        EXPECT_EQ(parts[0], rb_host_digest_master(nullptr));
        straight.push_back(parts);
    }
    // If the ticks changed nothing, the replay would match even if the load did nothing, and the
    // comparison below would prove nothing.
    ASSERT_NE(straight.front()[0], straight.back()[0]) << "the ticks must change the machine";

    ASSERT_TRUE(rb_host_snap_load(nullptr, 10));
    // Cleared by hand so that the 1 seen after resim begin can only have been set by that call,
    // and so that resim end has a 0 to go back to.
    machine->speculative = 0;
    // Read after the load and before resim begin. This is the position the audio producer has to
    // return to once the replay is over.
    const uint32_t cursor = RtlAudioProducerCursor();
    rb_host_resim_begin(nullptr);
    EXPECT_EQ(machine->speculative, 1) << "re-simulated frames are marked while they run";
    // Unlike the straight run, this loop does not drain the audio. The replayed sound has to be
    // still in place when resim end takes it back, and the digests have to match all the same.
    for (uint32_t tick = 10; tick < 15; tick++) {
        live_tick(tick);
        EXPECT_EQ(machine->speculative, 1);
        std::vector<uint32_t> parts(4);
        rb_host_digest_parts(nullptr, parts.data());
        EXPECT_EQ(parts, straight[tick - 10]) << "tick " << tick;
    }
    EXPECT_NE(RtlAudioProducerCursor(), cursor) << "the replay produced sound";
    rb_host_resim_end(nullptr);
    EXPECT_EQ(RtlAudioProducerCursor(), cursor) << "and it is taken back";
    EXPECT_EQ(machine->speculative, 0);

    // A flag the host had set stays set.
    machine->speculative = 1;
    rb_host_resim_begin(nullptr);
    rb_host_resim_end(nullptr);
    EXPECT_EQ(machine->speculative, 1);

    // Drops entries with a tick above 9. Entry 10 was the only one saved, so the ring is left
    // empty and has no oldest tick to report.
    rb_host_snap_drop_after(nullptr, 9);
    EXPECT_FALSE(rb_host_snap_has(nullptr, 10));
    EXPECT_FALSE(rb_host_snap_oldest(nullptr, &oldest));
}

// Puts damaged copies of a good snapshot into the ring and checks that a refused load returns
// false and leaves the master digest as it was. It then runs the snapshot callbacks with no ring
// at all.
TEST_F(RbBinding, ARingEntryTheRuntimeRefusesIsReportedAndLeavesTheMachineAlone) {
    ASSERT_TRUE(boot("run_cpu_heavy"));
    ASSERT_TRUE(start());
    live_tick(0);
    ASSERT_TRUE(rb_host_snap_save(nullptr, 1));
    uint64_t size = 0;
    // Points at the bytes of entry 1, and both passes of the loop copy from it. That works because
    // the damaged copies are stored under tick 7 and entry 1 is left in place.
    const void* good = rbe_snap_ring_peek(snes_netplay_rb_ring(), 1, &size);
    ASSERT_NE(good, nullptr);
    // The same snapshot with its residue marker broken, and one cut short.
    for (uint64_t keep : {size, size / 2}) {
        // The block is allocated at full size in both passes, and keep is only the length given to
        // the ring. The test does not free it, since the store hands it over.
        void* bad = std::malloc(size);
        std::memcpy(bad, good, size);
        // The residue block forms the last RTL_RB_RESIDUE_SIZE bytes of a snapshot, so this is its
        // first byte. XOR with 0xFF changes the byte whatever value it had.
        static_cast<uint8_t*>(bad)[size - RTL_RB_RESIDUE_SIZE] ^= 0xFF;
        ASSERT_EQ(rbe_snap_ring_store(snes_netplay_rb_ring(), 7, bad, keep), 1);
        // Moves the machine away from the state in the snapshot. A load that applied part of the
        // entry before refusing it would then show up as a changed digest.
        live_tick(1);
        const uint32_t before = rb_host_digest_master(nullptr);
        EXPECT_FALSE(rb_host_snap_load(nullptr, 7)) << keep;
        EXPECT_EQ(rb_host_digest_master(nullptr), before) << keep;
    }
    EXPECT_FALSE(rb_host_snap_load(nullptr, 99)) << "a tick the ring does not hold";

    // Without a ring every snapshot callback answers 0.
    snes_netplay_rb_shutdown();
    EXPECT_EQ(snes_netplay_rb_ring(), nullptr);
    uint32_t oldest = 0;
    EXPECT_FALSE(rb_host_snap_save(nullptr, 2));
    EXPECT_FALSE(rb_host_snap_load(nullptr, 1));
    EXPECT_FALSE(rb_host_snap_has(nullptr, 1));
    EXPECT_FALSE(rb_host_snap_oldest(nullptr, &oldest));
    // Returns nothing to check. The call is here to show that dropping entries without a ring
    // simply comes back.
    rb_host_snap_drop_after(nullptr, 0);
}

TEST_F(RbBinding, TheSerializerTableRoundTripsTheMachine) {
    ASSERT_TRUE(boot("ref_spc"));
    run(5);
    EXPECT_EQ(g_snap_vt.user, nullptr);
    void* data = nullptr;
    uint64_t size = 0;
    // The table allocates the snapshot and passes it to the caller, which has to release it with
    // free(), as done at the end of this test.
    ASSERT_EQ(g_snap_vt.save(g_snap_vt.user, 5, &data, &size), 1);
    ASSERT_NE(data, nullptr);
    EXPECT_LE(size, RtlRollbackSnapshotBound());
    const uint32_t at_save = snes_state_digest(SNES_DIGEST_MASTER);
    // Three more frames take the machine away from the saved state, which the assertion below
    // confirms. Without that, a load that did nothing would pass.
    run(3);
    ASSERT_NE(snes_state_digest(SNES_DIGEST_MASTER), at_save);
    EXPECT_EQ(g_snap_vt.load(g_snap_vt.user, 5, data, size), 1);
    EXPECT_EQ(snes_state_digest(SNES_DIGEST_MASTER), at_save);
    // Sixteen bytes cannot hold the snapshot, so the load has to return 0 and not read on past the
    // size it was given.
    EXPECT_EQ(g_snap_vt.load(g_snap_vt.user, 5, data, 16), 0);

    // Later saves (written straight into their allocation) hold what the runtime writes.
    std::vector<uint8_t> reference(RtlRollbackSnapshotBound());
    for (int again = 0; again < 2; again++) {
        run(1);
        // No frame runs between this reference save and the table's save, so both describe the
        // same machine and have to be equal byte for byte.
        const size_t reference_size = RtlRollbackSaveToMemory(reference.data(), reference.size());
        void* next = nullptr;
        uint64_t next_size = 0;
        ASSERT_EQ(g_snap_vt.save(g_snap_vt.user, 6, &next, &next_size), 1);
        // Has to be an assertion that stops the test, because the memcmp below reads
        // reference_size bytes from both buffers.
        ASSERT_EQ(next_size, reference_size);
        EXPECT_EQ(std::memcmp(next, reference.data(), reference_size), 0);
        std::free(next);
    }
    std::free(data);
}

// The replay hook's view of the words a tick runs with.
std::vector<std::pair<uint32_t, uint32_t>> s_replayed;
// Stands in for the frame function and runs no frame. It returns 1 because rb_host_run_tick() is
// expected to report success with the hook in place.
int record_replay(uint32_t word, uint32_t tick) {
    s_replayed.push_back({word, tick});
    return 1;
}

// Runs each seat count through the replay hook and again through the real frame function, so the
// packed word and the pads the machine sees are checked against the same table.
TEST_F(RbBinding, RunTickWordsBySeatCountAndReplayHook) {
    ASSERT_TRUE(boot("run_cpu_heavy"));
    // Seat 0 fills bits 0 to 11 and seat 1 bits 12 to 23, with the top two bits set. 0x0081 and
    // 0x0420 give 0xC0420081, and a count of one leaves seat 1 out, giving 0xC0000081. A missing
    // count is handled like two seats.
    const struct {
        const char* name;
        bool with_count;
        int32_t count;
        uint32_t word;
    } cases[] = {
        {"two seats", true, 2, 0xC0000000u | 0x0420u << 12 | 0x0081u},
        {"one seat (spectating seat 0)", true, 1, 0xC0000000u | 0x0081u},
        {"no seat count", false, 0, 0xC0000000u | 0x0420u << 12 | 0x0081u},
        {"four seats", true, 4, 0xC0000000u | 0x0420u << 12 | 0x0081u},
    };
    for (bool hooked : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (hooked ? ", replay hook" : ", frame function"));
            s_seat_count = c.count;
            const SnesNetplayRbBinding b = glue_binding(c.with_count);
            snes_netplay_rb_bind(&b);
            snes_netplay_rb_set_replay_frame(hooked ? record_replay : nullptr);
            s_replayed.clear();
            // Words for seats 2 and 3 are published as well. They must not appear in the tick's
            // word, not even in the case with four seats.
            publish(33, {0x0081, 0x0420, 0x0F00, 0x0001});
            const int frames = snes_frame_counter;
            EXPECT_TRUE(rb_host_run_tick(nullptr, 33));
            if (hooked) {
                ASSERT_EQ(s_replayed.size(), 1u);
                EXPECT_EQ(s_replayed[0].first, c.word);
                EXPECT_EQ(s_replayed[0].second, 33u);
                EXPECT_EQ(snes_frame_counter, frames) << "the hook runs the frame, not the binding";
            } else {
                EXPECT_EQ(snes_frame_counter, frames + 1);
                // The frame function splits the word again: 0xC0420081 gives pad1 0x081 and pad2
                // 0x420. With one seat pad2 is 0, although seat 1 had a word published.
                EXPECT_EQ(machine->pad1, c.word & 0xFFF);
                EXPECT_EQ(machine->pad2, (c.word >> 12) & 0xFFF);
            }
        }
    }
}

TEST_F(RbBinding, PublishMasksWordsKeepsUncoveredSeatsAndPassesTheHostsSyncBytes) {
    const SnesNetplayRbBinding b = glue_binding();
    snes_netplay_rb_bind(&b);
    // Bits 12 to 15 are cut off each word, so 0x1ABC becomes 0x0ABC and 0x8001 becomes 0x0001. An
    // all-ones word comes out as 0x0FFF here, while sanitize turns it into 0.
    publish(1, {0xFFFF, 0x1ABC, 0x0123, 0x0FFF, 0x8001, 0x0002, 0x0003, 0x0004});
    ASSERT_EQ(s_published.size(), 1u);
    const uint16_t first[8] = {0x0FFF, 0x0ABC, 0x0123, 0x0FFF, 0x0001, 0x0002, 0x0003, 0x0004};
    EXPECT_EQ(std::memcmp(s_published[0].words, first, sizeof first), 0);
    EXPECT_EQ(s_published[0].count, 8);
    EXPECT_EQ(s_published[0].tick, 1u);
    EXPECT_TRUE(s_synced.empty()) << "no sync bytes before the host sent any";

    // Two seats published: the other six keep their words.
    publish(2, {0x0010, 0x0020});
    const uint16_t second[8] = {0x0010, 0x0020, 0x0123, 0x0FFF, 0x0001, 0x0002, 0x0003, 0x0004};
    EXPECT_EQ(std::memcmp(s_published[1].words, second, sizeof second), 0);
    EXPECT_EQ(s_published[1].count, 2);

    // Only a seat-0 row with at least four payload bytes carries sync bytes.
    const struct {
        int seat;
        VNetInputRow row;
        bool taken;
    } rows[] = {
        {1, row_of({1, 2, 0x33, 0x44}), false},
        {0, row_of({1, 2, 0x55}), false},
        {0, row_of({}), false},
        {0, row_of({1, 2, 0x66, 0x77}), true},
        {0, row_of({9, 9, 0x88, 0x99, 0xAA}), true},
    };
    for (const auto& r : rows) {
        s_synced.clear();
        // An accepted row hands over payload bytes 2 and 3, and the next publish delivers them to
        // apply_sync. The row {1, 2, 0x66, 0x77} gives 0x66 and 0x77.
        rb_host_admit_sample(nullptr, r.seat, 5, &r.row);
        publish(3, {0, 0});
        if (!r.taken) continue;
        ASSERT_EQ(s_synced.size(), 1u);
        EXPECT_EQ(s_synced[0], (std::vector<uint8_t>{r.row.payload[2], r.row.payload[3]}));
    }
    // The last row has five payload bytes. The pair still comes from bytes 2 and 3, and the fifth
    // byte, 0xAA, is not used.
    EXPECT_EQ(s_synced[0], (std::vector<uint8_t>{0x88, 0x99}));

    // Without a bound apply-sync callback the publish still goes out.
    SnesNetplayRbBinding no_sync = glue_binding();
    no_sync.apply_sync = nullptr;
    snes_netplay_rb_bind(&no_sync);
    s_synced.clear();
    publish(4, {1});
    EXPECT_TRUE(s_synced.empty());
    EXPECT_EQ(s_published.back().tick, 4u);
}

// Plain TEST without the fixture, since decode, sanitize and neutral are called here with neither
// a machine nor a binding set up.
TEST(RbBindingSamples, PeerRowsAndWordsAreDecodedToTwelveBitsWithoutSticks) {
    // The first two payload bytes form a little-endian word cut to twelve bits: 0x34, 0x12 reads
    // as 0x1234 and gives 0x0234. Fewer than two bytes give 0, and a third byte is ignored.
    const struct {
        const char* name;
        VNetInputRow row;
        uint16_t buttons;
    } decoded[] = {
        {"empty payload", row_of({}), 0},
        {"one byte", row_of({0xFF}), 0},
        {"two bytes", row_of({0x34, 0x12}), 0x0234},
        {"all ones", row_of({0xFF, 0xFF}), 0x0FFF},
        {"three bytes", row_of({0x81, 0x00, 0x7E}), 0x0081},
    };
    for (const auto& d : decoded) {
        VNetInputFrame sample{};
        // Filled with junk first, so a decode that returned early on a short payload without
        // writing its result would be noticed.
        sample.buttons = 0xBEEF;
        sample.stick_x = 17;
        sample.stick_y = -9;
        rb_host_decode(nullptr, 1, &d.row, &sample);
        EXPECT_EQ(sample.buttons, d.buttons) << d.name;
        EXPECT_EQ(sample.stick_x, 0) << d.name;
        EXPECT_EQ(sample.stick_y, 0) << d.name;
    }

    // The all-ones test applies to the full 16-bit word before masking. 0xFFFF becomes 0, while
    // 0xFFFE is only masked to 0x0FFE, and 0x0FFF passes as all twelve buttons held.
    const struct {
        uint16_t in, out;
    } sanitized[] = {{0xFFFF, 0}, {0xFFFE, 0x0FFE}, {0x1234, 0x0234}, {0x0FFF, 0x0FFF}, {0, 0}};
    for (const auto& s : sanitized) {
        VNetInputFrame sample{};
        sample.buttons = s.in;
        sample.stick_x = -128;
        sample.stick_y = 127;
        rb_host_sanitize(nullptr, 0, &sample);
        EXPECT_EQ(sample.buttons, s.out) << std::hex << s.in;
        EXPECT_EQ(sample.stick_x, 0);
        EXPECT_EQ(sample.stick_y, 0);
    }

    VNetInputFrame neutral{};
    neutral.buttons = 0xFFFF;
    rb_host_neutral(nullptr, 3, &neutral);
    EXPECT_EQ(neutral.buttons, 0);
}

// Accepts whole decimal numbers from 16 to 240 and uses 40 for everything else, including trailing
// letters and a leading space. The SNES_ name wins as soon as it is set, even to an empty string,
// so an empty value beside "64" gives 40.
TEST_F(RbBinding, SnapshotDepthSettingTable) {
    const struct {
        const char* snes;  // null: unset
        const char* vnet;
        uint32_t depth;
    } cases[] = {
        {nullptr, nullptr, 40}, {"16", nullptr, 16},  {"240", nullptr, 240}, {"100", nullptr, 100},
        {"15", nullptr, 40},    {"241", nullptr, 40}, {"32x", nullptr, 40},  {"", nullptr, 40},
        {"-20", nullptr, 40},   {" 32", nullptr, 40}, {nullptr, "64", 64},   {nullptr, "15", 40},
        {"32", "64", 32},       {"", "64", 40},
    };
    for (const auto& c : cases) {
        const std::string label =
            std::string(c.snes ? c.snes : "(unset)") + " / " + (c.vnet ? c.vnet : "(unset)");
        // A null value unsets the variable. Both have to be in place before start(), which picks
        // the depth for the ring it creates.
        platform_env_set("SNES_RB_SNAP_DEPTH", c.snes);
        platform_env_set("VNET_RB_SNAP_DEPTH", c.vnet);
        ASSERT_TRUE(start()) << label;
        EXPECT_EQ(snes_netplay_rb_snap_depth(), c.depth) << label;
        EXPECT_EQ(rbe_snap_ring_depth(snes_netplay_rb_ring()), c.depth) << label;
    }
}

TEST_F(RbBinding, StartingTwiceKeepsOneDriverAndOneRingAndNeedsASession) {
    ASSERT_TRUE(boot("run_cpu_heavy"));
    ASSERT_TRUE(start());
    VNetRbDriver* driver = snes_netplay_rb_driver();
    ASSERT_NE(driver, nullptr);
    // Puts one entry into the first ring, so that the count of 0 after the second start shows the
    // old contents are gone.
    ASSERT_TRUE(rb_host_snap_save(nullptr, 0));
    ASSERT_EQ(rbe_snap_ring_count(snes_netplay_rb_ring()), 1u);
    ASSERT_TRUE(start());
    EXPECT_EQ(snes_netplay_rb_driver(), driver);
    ASSERT_NE(snes_netplay_rb_ring(), nullptr);
    EXPECT_EQ(rbe_snap_ring_count(snes_netplay_rb_ring()), 0u)
        << "the second start begins with an empty ring";

    // The mod set and identity reach the driver that exists, not a new one.
    snes_netplay_rb_set_modset("(none)\n", nullptr, nullptr);
    snes_netplay_rb_set_identity(1, 2);
    EXPECT_EQ(snes_netplay_rb_driver(), driver);

    PlatformDiagCapture capture;
    // Taking the binding away makes the next start fail. That start still gives up the old ring
    // but keeps the driver, as the last two checks show.
    snes_netplay_rb_bind(nullptr);
    EXPECT_EQ(snes_netplay_rb_start(), 0);
    EXPECT_EQ(capture.count_containing("snes_netplay: RB start with no session binding — call "
                                       "snes_netplay_rb_bind() before snes_netplay_rb_start()."),
              1u);
    EXPECT_EQ(snes_netplay_rb_ring(), nullptr);
    EXPECT_EQ(snes_netplay_rb_driver(), driver);
}

// Any nonzero flag reads back as 1, so 7 and -1 both count as enabled. The flag outlives the test,
// which is why it is set to 0 at the end.
TEST(RbBindingDefaults, TheDefaultFlagIsNormalised) {
    for (int flag : {0, 1, 7, -1}) {
        snes_netplay_rb_set_default(flag);
        EXPECT_EQ(snes_netplay_rb_enabled(), flag != 0 ? 1 : 0) << flag;
    }
    snes_netplay_rb_set_default(0);
}

TEST_F(RbBinding, ARealSigusr1DrainsTheMatchAtTheNextPoll) {
    // Has to come before the first kill(), because the default action of SIGUSR1 ends the process
    // and would take the whole test run with it.
    ASSERT_TRUE(start());
    EXPECT_FALSE(snes_netplay_rb_draining());
    PlatformDiagCapture capture;
    snes_netplay_rb_poll_admit();
    EXPECT_FALSE(snes_netplay_rb_draining()) << "no request yet";

    // The signal only leaves a request behind. The drain begins, and the line is logged, when the
    // next poll finds it.
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    snes_netplay_rb_poll_admit();
    EXPECT_EQ(capture.count_containing("snes_netplay: SIGUSR1 — draining rollback, then exiting"), 1u);
    EXPECT_TRUE(snes_netplay_rb_draining());
    snes_netplay_rb_poll_admit();
    EXPECT_EQ(capture.count_containing("SIGUSR1"), 1u) << "asked once";

    // The next match starts without the old request.
    ASSERT_TRUE(start());
    snes_netplay_rb_poll_admit();
    EXPECT_FALSE(snes_netplay_rb_draining());
    // A signal that arrives between matches does not end the next one either.
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    // Starting a match discards a request that is still pending, so the poll after it finds
    // nothing to act on.
    ASSERT_TRUE(start());
    snes_netplay_rb_poll_admit();
    EXPECT_FALSE(snes_netplay_rb_draining());
}

TEST_F(RbBinding, TheBootDigestLinesNameEveryPartAndTheBeam) {
    ASSERT_TRUE(boot("run_cpu_heavy"));
    run(3);
    SnesStateDigestSet set;
    // Taken with no frame between it and the call below, so the logged digests have to be these.
    // Running three frames first is also what makes the second line say frame=3.
    snes_state_digest_parts(&set);
    PlatformDiagCapture capture;
    rb_host_boot_digest_noted(nullptr);
    char parts[160];
    std::snprintf(
        parts, sizeof parts,
        "snes_netplay: RB boot parts master=%08x cpu=%08x wram=%08x apu=%08x ppu=%08x dma=%08x cart=%08x",
        set.master, set.cpu, set.wram, set.apu, set.ppu, set.dma, set.cart);
    EXPECT_EQ(capture.count_containing(parts), 1u);
    char taken[96];
    std::snprintf(taken, sizeof taken,
                  "snes_netplay: RB boot taken at frame=3 apu_catchup=%.3f vpos=%u hpos=%u",
                  machine->timing.apu_catchup, machine->timing.v_pos, machine->timing.h_pos);
    EXPECT_EQ(capture.count_containing(taken), 1u);

    // Sets a request that the first take returns and clears, so the second take answers false and
    // the host goes back to the lobby once.
    rb_host_return_to_lobby(nullptr);
    EXPECT_TRUE(snes_netplay_rb_take_return_to_lobby());
    EXPECT_FALSE(snes_netplay_rb_take_return_to_lobby());
}

}  // namespace
