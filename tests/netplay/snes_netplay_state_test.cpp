// Guards netplay slot files and the "PNST" slot blob against peer input that writes where it
// should not (slots outside 0..19, malformed blobs partly stored), a trailing tail that is not a
// picture written over a good one, slot files too large for a transfer read as present, and a
// load cooldown or "LOAD" wait that misses its bound across the clock's wrap.
#include "netplay/snes_netplay_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/savestate_menu.h"
#include "netplay/vnet/vnet_session.h"
#include "platform/platform_fs.h"
#include "runtime/common_rtl.h"
#include "test_support.h"

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Writes the low byte first whatever the host's byte order, so 0x54534E51 goes out as 51 4E 53 54.
void put_u32(std::vector<uint8_t>* v, uint32_t x) {
    for (int i = 0; i < 4; i++) v->push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// The length field n is written as given and not worked out from rest. The malformed cases depend
// on this to claim more or fewer bytes than the blob has.
std::vector<uint8_t> blob(uint32_t magic, uint32_t n, const std::vector<uint8_t>& rest) {
    std::vector<uint8_t> b;
    put_u32(&b, magic);
    put_u32(&b, n);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

// A whole "STHB" picture whose pixels all hold `colour`.
std::vector<uint8_t> thumb_file(uint32_t colour) {
    // Three 32-bit header words, magic, width and height, come before four bytes for each pixel.
    // The tests for damaged pictures start from this and change a single byte or the length.
    std::vector<uint8_t> t;
    put_u32(&t, SLOT_THUMB_MAGIC);
    put_u32(&t, SLOT_THUMB_W);
    put_u32(&t, SLOT_THUMB_H);
    for (int i = 0; i < SLOT_THUMB_W * SLOT_THUMB_H; i++) put_u32(&t, colour);
    return t;
}

// Gives each test an empty save root of its own, so slot files left by one test cannot be seen by
// another.
class NetplaySlots : public ::testing::Test {
   protected:
    void SetUp() override {
        root = pellory_test_temp_dir("npslots");
        // Keeps paths inside the 128-byte buffer the path test uses. The longest name,
        // "/save19.sav.thumb", adds 17 characters, so a root of 89 gives 106 plus the terminator.
        ASSERT_LT(root.size(), 90u);
        RtlSetSaveRoot(root.c_str());
    }
    // The save root is global, so it must not go on pointing at this test's directory.
    void TearDown() override { RtlSetSaveRoot(nullptr); }

    // The names are spelled out here and not asked of the code under test, so a change to the file
    // naming fails the path test.
    std::string slot_file(int slot) const { return root + "/save" + std::to_string(slot) + ".sav"; }
    std::string thumb(int slot) const { return slot_file(slot) + ".thumb"; }
    // Returns void because ASSERT_TRUE needs that. A failed write leaves only this helper, and the
    // test itself runs on with the failure recorded.
    void write(const std::string& path, const std::vector<uint8_t>& data) const {
        ASSERT_TRUE(platform_write_file_atomic(path.c_str(), data.data(), data.size()));
    }
    std::string read(const std::string& path) const { return pellory_test_read_file(path); }

    std::string root;
};

TEST(NetplaySlotNumbers, LocalRequestsClampAndPeerProbesAreCheckedFirst) {
    // A local request outside 0 to 19 moves to the nearest end, so 25 becomes 19 and INT32_MIN
    // becomes 0. Numbers from a peer are refused instead, as the probe table below shows.
    const struct {
        int32_t in, out;
    } clamps[] = {{25, 19}, {-4, 0}, {0, 0}, {19, 19}, {20, 19}, {INT32_MIN, 0}};
    for (const auto& c : clamps) EXPECT_EQ(snes_netplay_slot_clamp(c.in), c.out) << c.in;

    // The size limit is 8 << 20 = 8,388,608 bytes, and one byte more is refused. A load made in
    // the menu reaches slot 11 but not 12, SRAM is taken for slot 0 only, and the kinds 3, 5 and
    // 255 are turned away whatever their slot and size.
    const struct {
        uint8_t kind;
        uint32_t slot, size;
        bool in_menu, ok;
    } probes[] = {
        {NP_KIND_SAVE, 19, 100, false, true},
        {NP_KIND_SAVE, 20, 100, false, false},
        {NP_KIND_LOAD, 11, 100, true, true},
        {NP_KIND_LOAD, 12, 100, true, false},
        {NP_KIND_LOAD, 0, 8u << 20, false, true},
        {NP_KIND_LOAD, 0, (8u << 20) + 1, false, false},
        {NP_KIND_SRAM, 0, 8192, false, true},
        {NP_KIND_SRAM, 1, 8192, false, false},
        {NP_KIND_PAUSE, 0, 300000, true, true},
        {3, 0, 10, false, false},
        {5, 0, 10, false, false},
        {255, 0, 10, true, false},
    };
    for (const auto& p : probes) {
        EXPECT_EQ(snes_netplay_probe_valid(p.kind, p.slot, p.size, p.in_menu), p.ok)
            << "kind " << int(p.kind) << " slot " << p.slot << " size " << p.size;
    }
}

// During an episode, save and load go to the menu route, while SRAM keeps its own. A pause state
// goes to the menu with or without an episode. Kinds 4 and 5 take the load route, 5 even while an
// episode runs.
TEST(NetplayTransferRoute, EpisodesTakeSlotsAndPauseStatesOthersGoByKind) {
    const struct {
        uint8_t kind;
        bool episode;
        SnesNetplayTransferRoute route;
    } cases[] = {
        {NP_KIND_PAUSE, false, NP_ROUTE_MENU},
        {NP_KIND_PAUSE, true, NP_ROUTE_MENU},
        {NP_KIND_SAVE, true, NP_ROUTE_MENU},
        {NP_KIND_LOAD, true, NP_ROUTE_MENU},
        {NP_KIND_SAVE, false, NP_ROUTE_SAVE},
        {NP_KIND_LOAD, false, NP_ROUTE_LOAD},
        {NP_KIND_SRAM, false, NP_ROUTE_SRAM},
        {NP_KIND_SRAM, true, NP_ROUTE_SRAM},
        {4, false, NP_ROUTE_LOAD},
        {5, true, NP_ROUTE_LOAD},
    };
    for (const auto& c : cases)
        EXPECT_EQ(snes_netplay_transfer_route(c.kind, c.episode), c.route) << int(c.kind) << " " << c.episode;
}

TEST_F(NetplaySlots, PathsExistOnlyForSlotsZeroToNineteen) {
    char buf[128];
    ASSERT_TRUE(snes_netplay_slot_path(19, buf, sizeof buf));
    EXPECT_EQ(std::string(buf), slot_file(19));
    ASSERT_TRUE(snes_netplay_slot_thumb_path(0, buf, sizeof buf));
    EXPECT_EQ(std::string(buf), thumb(0));
    for (int32_t bad : {-1, 20, 255}) {
        // Puts known text in the buffer first, so the empty string after a refusal shows that the
        // call cleared it. A caller that ignores the result then gets no stale path.
        std::strcpy(buf, "untouched");
        EXPECT_FALSE(snes_netplay_slot_path(bad, buf, sizeof buf)) << bad;
        EXPECT_STREQ(buf, "") << bad;
    }
    // "/save1.sav" alone is ten characters, so eight bytes cannot hold the path. The call has to
    // fail and not return a shortened one.
    EXPECT_FALSE(snes_netplay_slot_path(1, buf, 8));
}

TEST_F(NetplaySlots, SlotFilesReadWholeWithinTheTransferBound) {
    std::vector<uint8_t> out;
    EXPECT_FALSE(snes_netplay_slot_read(0, &out)) << "missing";
    // A file of zero bytes is treated like a missing one, so a read that succeeds has at least one
    // byte to send.
    write(slot_file(1), {});
    EXPECT_FALSE(snes_netplay_slot_read(1, &out)) << "empty";
    // The file limit is 8,388,600 bytes, which is the 8,388,608 of a transfer less the 8 bytes of
    // the blob header. One byte over counts as missing, and exactly the limit, written below for
    // slot 3, is read whole.
    write(slot_file(2), std::vector<uint8_t>(NP_SLOT_FILE_MAX + 1, 7));
    EXPECT_FALSE(snes_netplay_slot_read(2, &out)) << "8,388,601 bytes count as missing";
    uint32_t size = 0, hash = 0;
    EXPECT_FALSE(snes_netplay_slot_probe_fields(2, &size, &hash));
    write(slot_file(3), std::vector<uint8_t>(NP_SLOT_FILE_MAX, 9));
    ASSERT_TRUE(snes_netplay_slot_read(3, &out));
    EXPECT_EQ(out.size(), NP_SLOT_FILE_MAX);

    const std::vector<uint8_t> small = bytes_of("slot four");
    write(slot_file(4), small);
    ASSERT_TRUE(snes_netplay_slot_probe_fields(4, &size, &hash));
    EXPECT_EQ(size, small.size());
    // The probe hash covers the whole file. The cast to int is harmless, since a file that can be
    // read has at most 8,388,600 bytes.
    EXPECT_EQ(hash, vnet_checksum(small.data(), static_cast<int>(small.size())));
}

// Builds a blob from slot 7 under one root and stores it under another, then compares both files
// byte for byte, as when a host passes a slot to a guest.
TEST_F(NetplaySlots, BlobCarriesSlotAndPictureToAnotherRoot) {
    const std::vector<uint8_t> state = bytes_of("SLTR snapshot bytes");
    const std::vector<uint8_t> pic = thumb_file(0xFF336699u);
    write(slot_file(7), state);
    write(thumb(7), pic);
    std::vector<uint8_t> b;
    ASSERT_TRUE(snes_netplay_slot_blob_build(7, &b));
    // The picture follows the state without a length of its own. The receiver finds it from N, the
    // state's size, and takes what is left over as the picture.
    EXPECT_EQ(b, blob(NP_SLOT_BLOB_MAGIC, static_cast<uint32_t>(state.size()), [&] {
                  std::vector<uint8_t> r = state;
                  r.insert(r.end(), pic.begin(), pic.end());
                  return r;
              }()));

    // Only the temporary directory exists at this point. The test does not create the netplay
    // directory below it, so the store has to work with a root that is new.
    const std::string guest = pellory_test_temp_dir("npslots_guest");
    RtlSetSaveRoot((guest + "/netplay").c_str());
    ASSERT_TRUE(snes_netplay_slot_blob_store(7, b.data(), b.size()));
    EXPECT_EQ(read(guest + "/netplay/save7.sav"), std::string(state.begin(), state.end()));
    EXPECT_EQ(read(guest + "/netplay/save7.sav.thumb"), std::string(pic.begin(), pic.end()));

    // A picture that is not whole is left out of the blob.
    RtlSetSaveRoot(root.c_str());
    // The builder goes by the size limit and does not look inside the picture, so one that is a
    // byte short is still sent. Refusing it falls to the storing side, which the next test covers.
    write(thumb(7), std::vector<uint8_t>(pic.begin(), pic.end() - 1));
    ASSERT_TRUE(snes_netplay_slot_blob_build(7, &b));
    EXPECT_EQ(b.size(), NP_SLOT_BLOB_HEADER + state.size() + pic.size() - 1) << "read whole as it is";
    // One byte over the size of a whole picture, so the builder sends the state alone.
    write(thumb(7), std::vector<uint8_t>(SLOT_THUMB_FILE_BYTES + 1, 0));
    ASSERT_TRUE(snes_netplay_slot_blob_build(7, &b));
    EXPECT_EQ(b.size(), NP_SLOT_BLOB_HEADER + state.size()) << "an oversized picture is not sent";
    EXPECT_FALSE(snes_netplay_slot_blob_build(8, &b)) << "no slot file, no blob";
}

// A bad tail does not fail the store. The state is written and the call returns true, while the
// old picture stays, since losing a thumbnail is no reason to lose the slot.
TEST_F(NetplaySlots, TailThatIsNotAWholePictureKeepsTheOldOne) {
    const std::vector<uint8_t> old_pic = thumb_file(0xFF010203u);
    const std::vector<uint8_t> state = bytes_of("new state");
    std::vector<uint8_t> wrong_magic = thumb_file(0xFFFFFFFFu);
    wrong_magic[0] = 'X';
    // One byte too many and one too few, both with a correct header. A check of the magic alone,
    // or of a minimum size, would let one of them through.
    std::vector<uint8_t> too_long = thumb_file(0xFFFFFFFFu);
    too_long.push_back(0);
    std::vector<uint8_t> short_pic = thumb_file(0xFFFFFFFFu);
    short_pic.pop_back();
    const struct {
        const char* name;
        std::vector<uint8_t> tail;
    } tails[] = {
        {"none (exactly 8 + N bytes)", {}}, {"garbage", bytes_of("garbage after the slot")},
        {"wrong magic", wrong_magic},       {"one byte short", short_pic},
        {"one byte long", too_long},
    };
    for (const auto& t : tails) {
        // Both old files are written again in each round, because the store in the round before
        // has already replaced the slot file.
        write(slot_file(2), bytes_of("old state"));
        write(thumb(2), old_pic);
        std::vector<uint8_t> rest = state;
        rest.insert(rest.end(), t.tail.begin(), t.tail.end());
        // N is 9, the length of "new state", so with the 8-byte header the tail starts at byte 17
        // of the blob.
        const std::vector<uint8_t> b = blob(NP_SLOT_BLOB_MAGIC, static_cast<uint32_t>(state.size()), rest);
        EXPECT_TRUE(snes_netplay_slot_blob_store(2, b.data(), b.size())) << t.name;
        EXPECT_EQ(read(slot_file(2)), "new state") << t.name;
        EXPECT_EQ(read(thumb(2)), std::string(old_pic.begin(), old_pic.end())) << t.name;
    }
}

// Each blob has to be refused before anything is written. The length 0xFFFFFFFC is there because
// adding the 8-byte header in 32 bits wraps to 4, which would look like a fit in a blob of 12
// bytes.
TEST_F(NetplaySlots, MalformedBlobsWriteNothing) {
    const std::vector<uint8_t> four = bytes_of("abcd");
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } bad[] = {
        {"empty", {}},
        {"seven bytes", bytes_of("PNST\x04\0\0")},
        {"other magic", blob(0x54534E51u, 4, four)},
        {"N zero", blob(NP_SLOT_BLOB_MAGIC, 0, four)},
        {"N beyond the data", blob(NP_SLOT_BLOB_MAGIC, 5, four)},
        {"N near 2^32", blob(NP_SLOT_BLOB_MAGIC, 0xFFFFFFFCu, four)},
        {"N above 8,388,600",
         blob(NP_SLOT_BLOB_MAGIC, NP_SLOT_FILE_MAX + 1, std::vector<uint8_t>(NP_SLOT_FILE_MAX + 1, 1))},
    };
    // Slot 5 has a file that must survive, and slot 6 has none and must not gain one. Together
    // they catch a store that writes over a slot and one that creates it before checking.
    write(slot_file(5), bytes_of("kept"));
    for (const auto& b : bad) {
        SnesNetplaySlotBlob view;
        EXPECT_FALSE(snes_netplay_slot_blob_parse(b.bytes.data(), b.bytes.size(), &view)) << b.name;
        EXPECT_FALSE(snes_netplay_slot_blob_store(5, b.bytes.data(), b.bytes.size())) << b.name;
        EXPECT_FALSE(snes_netplay_slot_blob_store(6, b.bytes.data(), b.bytes.size())) << b.name;
        EXPECT_EQ(read(slot_file(5)), "kept") << b.name;
        EXPECT_FALSE(platform_file_exists(slot_file(6).c_str())) << b.name;
    }
    // A good blob for a slot a peer may not name writes nothing either.
    const std::vector<uint8_t> good = blob(NP_SLOT_BLOB_MAGIC, 4, four);
    // Slots 20 and -1 are refused and not clamped. Clamping would write the peer's data over slot
    // 19 or slot 0.
    EXPECT_FALSE(snes_netplay_slot_blob_store(20, good.data(), good.size()));
    EXPECT_FALSE(snes_netplay_slot_blob_store(-1, good.data(), good.size()));
    std::vector<std::string> names;
    ASSERT_TRUE(platform_list_dir(root.c_str(), &names));
    // Lists the whole directory, so a stray picture, temporary file or oddly numbered slot would
    // show up too.
    EXPECT_EQ(names, std::vector<std::string>{"save5.sav"});
}

TEST(NetplaySram, CopyFitsOurSramAndProbeComparesWholeSram) {
    // Filled with 0xEE to tell bytes that were cleared from bytes that were left alone. Longer
    // data is cut at the 8 bytes of our SRAM, and after shorter data the rest is set to zero.
    std::vector<uint8_t> sram(8, 0xEE);
    const std::vector<uint8_t> longer = bytes_of("0123456789");
    snes_netplay_sram_copy(sram.data(), sram.size(), longer.data(), longer.size());
    EXPECT_EQ(std::string(sram.begin(), sram.end()), "01234567");
    std::fill(sram.begin(), sram.end(), 0xEE);
    snes_netplay_sram_copy(sram.data(), sram.size(), longer.data(), 3);
    EXPECT_EQ(sram, (std::vector<uint8_t>{'0', '1', '2', 0, 0, 0, 0, 0}));

    // A match needs SRAM to be present, equal sizes and an equal hash. In the last check size and
    // hash agree, yet the answer is no because there is no SRAM.
    const uint32_t h = vnet_checksum(sram.data(), 8);
    EXPECT_TRUE(snes_netplay_sram_probe_match(sram.data(), 8, 8, h));
    EXPECT_FALSE(snes_netplay_sram_probe_match(sram.data(), 8, 8, h ^ 1));
    EXPECT_FALSE(snes_netplay_sram_probe_match(sram.data(), 8, 9, h));
    EXPECT_FALSE(snes_netplay_sram_probe_match(nullptr, 0, 0, vnet_checksum(nullptr, 0))) << "no SRAM";
}

TEST(NetplayLoadTimers, CooldownAndReadyWaitHoldAcrossTheClockWrap) {
    // Adding 1500 ms to these clocks gives 2500, then 799 just past the wrap, then exactly 0. The
    // last is the awkward one, since a deadline of 0 reads as no cooldown and has to be moved off
    // zero.
    for (uint32_t commit : {1000u, 0xFFFFFFFFu - 700u, 0xFFFFFFFFu - 1499u}) {
        SnesNetplayLoad load{NP_LOAD_READY, 3, 1, 0, 1, commit};
        snes_netplay_load_committed(&load, commit);
        EXPECT_EQ(load.phase, NP_LOAD_NONE);
        EXPECT_EQ(load.applied, 0);
        EXPECT_NE(load.cooldown_deadline, 0u) << "a deadline of 0 would mean none";
        EXPECT_EQ(snes_netplay_load_cooldown_ok(&load, commit + 1), 0) << commit;
        // Checked at 1498 and 1501 ms and not at 1500 itself, which leaves room for a deadline
        // moved by one to avoid zero.
        EXPECT_EQ(snes_netplay_load_cooldown_ok(&load, commit + 1498), 0) << commit;
        EXPECT_NE(load.cooldown_deadline, 0u);
        EXPECT_EQ(snes_netplay_load_cooldown_ok(&load, commit + 1501), 1) << commit;
        // Clearing matters with a clock that wraps: an old deadline left in place would seem to
        // lie ahead again about half a clock range later.
        EXPECT_EQ(load.cooldown_deadline, 0u) << "a passed deadline is cleared";
    }

    SnesNetplayLoad load{NP_LOAD_READY, 0, 1, 0, 0, 0};
    EXPECT_FALSE(snes_netplay_load_wait_expired(&load, 100000)) << "the probe is not out yet";
    // Lies 10,001 ms before the clock wraps to 0. The wait has to be measured as a difference, and
    // it ends at exactly the limit, not one millisecond earlier.
    const uint32_t sent = 0xFFFFFFFFu - 10000;
    snes_netplay_load_wait_ready(&load, sent);
    EXPECT_FALSE(snes_netplay_load_wait_expired(&load, sent + NP_LOAD_WAIT_LIMIT_MS - 1));
    EXPECT_TRUE(snes_netplay_load_wait_expired(&load, sent + NP_LOAD_WAIT_LIMIT_MS));
    // The sent time is still stored, but with no load in progress it must not expire anything.
    load.phase = NP_LOAD_NONE;
    EXPECT_FALSE(snes_netplay_load_wait_expired(&load, sent + NP_LOAD_WAIT_LIMIT_MS)) << "no load";
}

}  // namespace
