// Guards machine snapshots, rollback snapshots and execution-state records against images that
// do not come back byte for byte, loads that leave a half-loaded or changed machine behind when
// they fail or are refused, a failed save that does not say why, residue fields at the wrong
// offsets, audio output that rolls back with the machine, and netplay images that differ between
// peers only by what they played.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/snapshot_stream.h"
#include "file_limit.h"
#include "hw/audio/apu.h"
#include "hw/audio/dsp.h"
#include "hw/ppu/ppu.h"
#include "platform/platform_fs.h"
#include "rtl_fixture.h"
#include "runtime/checksum.h"
#include "runtime/common_cpu_info.h"
#include "runtime/cpu.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"
#include "runtime/snapshot_guard.h"
#include "runtime/snes.h"
#include "runtime/vantrel_hw.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The top byte is widened to unsigned before its shift, because a value of 0x80 or more shifted by
// 24 as an int would run into the sign bit.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}
// Built from two little-endian halves, the low one first.
uint64_t le64(const uint8_t* p) {
    return static_cast<uint64_t>(le32(p)) | static_cast<uint64_t>(le32(p + 4)) << 32;
}

// The game's own state beside the machine, saved through its extra hooks. Two fields, so that a
// load cut between them changes the first before it fails.
struct GameExtra {
    // Saved first, so it is the field that a load cut short has already changed when `b` fails.
    uint32_t a;
    uint32_t b;
};
GameExtra g_extra;
int g_after_loads = 0;
uint32_t g_after_load_version = 0;

// The stream call takes a pointer for both directions, so this hook and extra_load must name the
// same fields in the same order.
void extra_save(SnapshotStream* s) {
    snapshot_stream_u32(s, &g_extra.a);
    snapshot_stream_u32(s, &g_extra.b);
}
void extra_load(SnapshotStream* s, uint32_t) {
    snapshot_stream_u32(s, &g_extra.a);
    snapshot_stream_u32(s, &g_extra.b);
}
// Counts successful loads: tests expect no call after a refusal, and the version passed is the
// loaded image's.
void count_after_load(uint32_t version) {
    g_after_loads++;
    g_after_load_version = version;
}

// Runs each test with the game's extra hooks installed and offers whole-image saves to compare.
// Tests take an image, call disturb to move the machine elsewhere, load, and save again; equal
// bytes mean equal state.
class SnapshotTest : public RtlTest {
   protected:
    void SetUp() override {
        RtlTest::SetUp();
        g_extra = {0x11111111, 0x22222222};
        // The counter is global and must start at zero for each test, as tests compare it with
        // absolute counts.
        g_after_loads = 0;
        s_game.save_extra = extra_save;
        s_game.load_extra = extra_load;
        s_game.after_load = count_after_load;
    }

    void TearDown() override {
        // Root and identity are set through the runtime's own calls, not in s_game, so they are
        // cleared here to keep them out of the next test.
        RtlSetSaveRoot(nullptr);
        RtlSetSaveIdentity(nullptr);
        RtlTest::TearDown();
    }

    // Saves in two passes: a null buffer gives the size, then the same call fills a buffer of
    // exactly that size. Both must agree, so a save whose length changed between the passes fails
    // here.
    Bytes save_image() {
        const size_t need = RtlSaveSnapshotToMemory(nullptr, 0);
        EXPECT_GT(need, 0u);
        Bytes out(need);
        EXPECT_EQ(RtlSaveSnapshotToMemory(out.data(), out.size()), need);
        return out;
    }

    Bytes save_rollback() {
        // The bound is only an upper limit, so the vector is cut to the size written. Tests find
        // the residue by counting back from the end and would miss it with slack left behind.
        Bytes out(RtlRollbackSnapshotBound());
        const size_t used = RtlRollbackSaveToMemory(out.data(), out.size());
        EXPECT_GT(used, 0u);
        out.resize(used);
        return out;
    }

    // Moves work RAM, PPU, DMA, APU, timing, the CPU state and the game's extra away from where
    // they were; `seed` makes each call land somewhere else.
    void disturb(uint8_t seed) {
        // Steps of 37 wrap around work RAM but hit no address twice within the 4096 writes,
        // because 37 is odd and the size a power of two. The XOR value is zero only where i + seed
        // is a multiple of 256, so nearly every byte visited changes.
        for (uint32_t i = 0; i < 4096; i++)
            g_ram[(i * 37 + seed) % SNES_WRAM_SIZE] ^= static_cast<uint8_t>(i + seed);
        snes_write(machine, 0x2100, seed & 0x0F);
        snes_write(machine, 0x2105, seed & 7);
        // The VRAM address must be set before the data write to 0x2118 that uses it.
        snes_write(machine, 0x2116, seed);
        snes_write(machine, 0x2118, seed ^ 0x5A);
        snes_write(machine, 0x4302, seed);
        snes_write(machine, 0x4207, seed);
        apu()->ram[0x1000 + seed] = seed;
        for (int i = 0; i < 64 + seed; i++) apu_cycle(apu());
        // Moves the machine clock by another amount than the CPU clock below, for seed 1 by 2000
        // against 5001, so the two drift apart.
        snes_sync_master_clock(machine, machine->clock + 1000u * (seed + 1));
        g_cpu.a = static_cast<uint16_t>(0x1000 + seed);
        g_cpu.clock += 5000u + seed;
        // The amounts added are never zero, so each call changes both extra fields whatever they
        // held.
        g_extra.a += seed + 1;
        g_extra.b += seed + 7;
    }

    // The raw bytes of the whole struct, pointer and padding included, so a comparison notices a
    // change in any field without naming it.
    static Bytes cpu_bytes() {
        Bytes b(sizeof(CpuState));
        std::memcpy(b.data(), &g_cpu, sizeof g_cpu);
        return b;
    }
};

TEST_F(SnapshotTest, ImageIsHeaderMachineStreamAndGameExtra) {
    const Bytes image = save_image();
    EXPECT_EQ(std::memcmp(image.data(), "SLTR", 4), 0);
    // The header is eight bytes: the magic, then the version as a little-endian 32-bit number.
    EXPECT_EQ(le32(image.data() + 4), 10u);
    uint32_t version = 0;
    const uint64_t guest = RtlSnapshotGuestSize(&version);
    EXPECT_EQ(version, 10u);
    // The guest size counts the header and machine stream but not the game's extra, which adds 8
    // bytes at the end.
    EXPECT_EQ(image.size(), guest + sizeof(GameExtra));
    // `a` is the first of the two extra fields, so it starts 8 bytes before the end.
    EXPECT_EQ(le32(image.data() + image.size() - 8), g_extra.a);

    s_game.save_extra = nullptr;
    EXPECT_EQ(RtlSaveSnapshotToMemory(nullptr, 0), guest);
    // One byte too few must give 0 rather than the size of a cut image.
    Bytes small(guest - 1);
    EXPECT_EQ(RtlSaveSnapshotToMemory(small.data(), small.size()), 0u);
}

TEST_F(SnapshotTest, GuestSizePutsBackVersionAndEmulationFlag) {
    // Version 7 differs from the 10 that the measuring reports, so a version left behind by it
    // would show.
    snes_saveload_set_version(7);
    machine->cpu->e = 1;
    EXPECT_GT(RtlSnapshotGuestSize(nullptr), 0u);
    EXPECT_EQ(snes_saveload_get_version(), 7u);
    EXPECT_EQ(machine->cpu->e, 1);
}

TEST_F(SnapshotTest, LoadBringsEverythingBackByteForByte) {
    disturb(1);
    const Bytes first = save_image();
    const GameExtra extra = g_extra;
    // Without this second move, a load that did nothing would pass.
    disturb(2);
    const uint64_t generation = RtlStateGeneration();

    ASSERT_TRUE(RtlLoadSnapshotFromMemory(first.data(), first.size()));
    // Saving again compares all the state the image carries at once, including fields this test
    // does not name.
    EXPECT_EQ(save_image(), first);
    EXPECT_EQ(g_extra.a, extra.a);
    EXPECT_EQ(g_extra.b, extra.b);
    // An ordinary load raises the generation exactly once; a rollback load leaves it alone.
    EXPECT_EQ(RtlStateGeneration(), generation + 1);
    EXPECT_EQ(g_after_loads, 1);
    EXPECT_EQ(g_after_load_version, 10u);
    // disturb(2) moved the machine clock by 3000 and the CPU's by 5002, so they can be equal here
    // only because the load sets one from the other.
    EXPECT_EQ(machine->clock, g_cpu.clock) << "the machine clock follows the CPU's";
}

// Cuts and damage that each fail somewhere else: in the header, in the APU block, in the PPU
// chunk, in work RAM, between the game's two extra fields.
struct BadImage {
    const char* name;
    void (*damage)(Bytes& image);
};

// Finds the chunk by its magic instead of a fixed offset, so the cases survive a change in the
// size of what comes before it.
size_t find_ppu_chunk(const Bytes& image) {
    // The search starts behind the 8-byte header, and the bound keeps the four-byte compare inside
    // the image.
    for (size_t i = 8; i + 4 <= image.size(); i++) {
        if (std::memcmp(image.data() + i, "PPU0", 4) == 0) return i;
    }
    // Zero can mean "not found" because a real hit is at 8 or later. Callers assert on it first,
    // as the damage would otherwise land in the header.
    return 0;
}

// Byte 4 is the low byte of the version, and in the PPU chunk the length follows the four magic
// bytes. The work RAM cut takes off 78 + 70000 bytes, so the stream ends inside work RAM. Taking
// two bytes off the end leaves `a` whole and `b` half there, so `a` has been read when the load
// fails.
const BadImage BAD_IMAGES[] = {
    {"magic", [](Bytes& b) { b[0] = 'X'; }},
    {"version 5", [](Bytes& b) { b[4] = 5; }},
    {"version 11", [](Bytes& b) { b[4] = 11; }},
    {"header only", [](Bytes& b) { b.resize(8); }},
    {"seven bytes", [](Bytes& b) { b.resize(7); }},
    {"cut inside the APU block", [](Bytes& b) { b.resize(8 + 24 + 1000); }},
    {"cut inside the PPU chunk", [](Bytes& b) { b.resize(find_ppu_chunk(b) + 5000); }},
    {"PPU chunk length changed", [](Bytes& b) { b[find_ppu_chunk(b) + 4] ^= 0x01; }},
    {"PPU chunk magic changed", [](Bytes& b) { b[find_ppu_chunk(b) + 3] = '1'; }},
    // Behind work RAM: port, serial fields, joypad block, RDNMI (70 bytes) and the extra (8).
    {"cut inside work RAM", [](Bytes& b) { b.erase(b.end() - (78 + 70000), b.end()); }},
    {"cut between the extra fields", [](Bytes& b) { b.erase(b.end() - 2, b.end()); }},
};

TEST_F(SnapshotTest, RefusedOrFailedLoadsLeaveMachineAndGameUntouched) {
    disturb(3);
    const Bytes good = save_image();
    ASSERT_GT(find_ppu_chunk(good), 0u);
    // The machine now differs from the good image, so any part of it that a failed load leaves
    // behind changes the comparison with `now`.
    disturb(4);
    const Bytes now = save_image();
    const Bytes cpu = cpu_bytes();
    const GameExtra extra = g_extra;
    const uint64_t generation = RtlStateGeneration();
    // Gives the version a known value, so a refused image that sets its own is noticed.
    snes_saveload_set_version(10);

    for (const BadImage& c : BAD_IMAGES) {
        Bytes image = good;
        c.damage(image);
        EXPECT_FALSE(RtlLoadSnapshotFromMemory(image.data(), image.size())) << c.name;
        EXPECT_EQ(g_extra.a, extra.a) << c.name;
        EXPECT_EQ(g_extra.b, extra.b) << c.name;
        // The live CPU struct is compared besides the image, as it has to come back byte for byte
        // as well.
        EXPECT_EQ(cpu_bytes(), cpu) << c.name;
        EXPECT_EQ(snes_saveload_get_version(), 10u) << c.name;
        EXPECT_EQ(save_image(), now) << c.name << ": the machine changed";
    }
    // Neither the generation nor the game's after-load hook may move for a load that did not
    // happen.
    EXPECT_EQ(RtlStateGeneration(), generation);
    EXPECT_EQ(g_after_loads, 0);
}

TEST_F(SnapshotTest, OldVersionsLoadDownToTheGamesMinimum) {
    // A version-6 image: the same machine stream written at version 6, no game extra.
    s_game.save_extra = nullptr;
    // The hand-made image ends with the machine stream, so a load hook would run out of data.
    s_game.load_extra = nullptr;
    // snes_saveload writes in the layout of the version set here, so it must be set before both
    // passes.
    snes_saveload_set_version(6);
    // The first pass has no buffer and only counts. Its cursor starts at 8 to leave room for the
    // header, so it ends at the size of the whole image.
    SnapshotMemoryStream count;
    snapshot_memory_stream_init_save(&count, nullptr, 0, 8);
    snes_saveload(machine, &count.hdr);
    Bytes v6(count.cursor);
    // snes_saveload writes the machine stream alone, so the header is put in by hand: magic, then
    // version 6 in four bytes.
    std::memcpy(v6.data(), "SLTR\x06\0\0\0", 8);
    SnapshotMemoryStream ms;
    snapshot_memory_stream_init_save(&ms, v6.data(), v6.size(), 8);
    snes_saveload(machine, &ms.hdr);
    // The second pass has to fit exactly into what the first one counted; an overrun marks the
    // stream as failed.
    ASSERT_FALSE(snapshot_stream_failed(&ms.hdr));

    s_game.min_snapshot_version = 6;
    EXPECT_TRUE(RtlLoadSnapshotFromMemory(v6.data(), v6.size()));
    EXPECT_EQ(g_after_load_version, 6u);
    EXPECT_EQ(snes_saveload_get_version(), 6u) << "the loaded version stays set";
    // Raising the minimum by one refuses the very image that just loaded.
    s_game.min_snapshot_version = 7;
    EXPECT_FALSE(RtlLoadSnapshotFromMemory(v6.data(), v6.size()));
    // The version was 6 after the load above, yet this save must not use it: an image of version 6
    // would be refused by the minimum of 7.
    const Bytes v10 = save_image();
    EXPECT_TRUE(RtlLoadSnapshotFromMemory(v10.data(), v10.size()));
}

const char* identity_a() {
    return "game-a";
}
// As long as identity_a and different only in the last letter, so neither length nor beginning
// tells them apart.
const char* identity_b() {
    return "game-b";
}
// One character more than the longest valid identity of 31.
const char* identity_too_long() {
    return "0123456789abcdef0123456789abcdef";  // 32 characters
}
bool g_verify_answer = true;
uint64_t g_verified_size = 0;
// Notes the size only when the image starts with the snapshot magic, so a test can tell both that
// it was asked and that it saw a real image. The answer is set by the test.
bool verify(const uint8_t* image, uint64_t size) {
    g_verified_size = std::memcmp(image, "SLTR", 4) == 0 ? size : 0;
    return g_verify_answer;
}
bool g_precheck_answer = true;
// Stands for a game that cannot be saved or loaded at the moment; the answer is set by the test.
bool precheck() {
    return g_precheck_answer;
}

TEST_F(SnapshotTest, GuardedImagesCarryTheIdentityAndRefuseOthers) {
    const Bytes plain = save_image();
    s_game.snapshot_identity = identity_a;
    const Bytes guarded = save_image();
    // The envelope adds a 48-byte header and a 4-byte CRC around the unchanged plain image.
    ASSERT_EQ(guarded.size(), plain.size() + 52);
    EXPECT_EQ(std::memcmp(guarded.data(), "RSGUARD\x01", 8), 0);
    EXPECT_EQ(RtlSaveSnapshotToMemory(nullptr, 0), plain.size() + 52);
    // Too small even for the 48-byte header, so there is no room to start an image in.
    Bytes tiny(47);
    EXPECT_EQ(RtlSaveSnapshotToMemory(tiny.data(), tiny.size()), 0u);

    EXPECT_TRUE(RtlLoadSnapshotFromMemory(guarded.data(), guarded.size()));
    EXPECT_FALSE(RtlLoadSnapshotFromMemory(plain.data(), plain.size()))
        << "a game with an identity refuses plain";
    Bytes flipped = guarded;
    // Byte 100 of the image inside the envelope, behind the 48 header bytes; the CRC has to catch
    // it.
    flipped[48 + 100] ^= 1;
    EXPECT_FALSE(RtlLoadSnapshotFromMemory(flipped.data(), flipped.size()));
    s_game.snapshot_identity = identity_b;
    EXPECT_FALSE(RtlLoadSnapshotFromMemory(guarded.data(), guarded.size()));
    s_game.snapshot_identity = nullptr;
    EXPECT_FALSE(RtlLoadSnapshotFromMemory(guarded.data(), guarded.size()))
        << "no identity refuses envelopes";
    s_game.snapshot_identity = identity_too_long;
    EXPECT_EQ(RtlSaveSnapshotToMemory(nullptr, 0), 0u);
    // 100 spare bytes are more than the 52 an envelope needs, so the 0 below comes from the
    // identity and not from the room.
    Bytes big(plain.size() + 100);
    EXPECT_EQ(RtlSaveSnapshotToMemory(big.data(), big.size()), 0u);
    // Only the first load above succeeded; each refusal must leave the count alone.
    EXPECT_EQ(g_after_loads, 1);
}

TEST_F(SnapshotTest, PrecheckAndVerifierCanRefuse) {
    const Bytes image = save_image();
    s_game.snapshot_precheck = precheck;
    s_game.snapshot_verify = verify;
    g_precheck_answer = false;
    // The precheck also stops a mere size query, so a caller learns of the refusal before it
    // allocates.
    EXPECT_EQ(RtlSaveSnapshotToMemory(nullptr, 0), 0u);
    EXPECT_FALSE(RtlLoadSnapshotFromMemory(image.data(), image.size()));
    g_precheck_answer = true;
    g_verify_answer = false;
    EXPECT_FALSE(RtlLoadSnapshotFromMemory(image.data(), image.size()));
    // The load was refused, but the recorded size shows that the verifier was asked and got the
    // full image.
    EXPECT_EQ(g_verified_size, image.size());
    // The answers are globals that SetUp does not reset, so they go back to true here.
    g_verify_answer = true;
    EXPECT_TRUE(RtlLoadSnapshotFromMemory(image.data(), image.size()));
    EXPECT_EQ(g_after_loads, 1);
}

// Adds a folder and helpers for writing and reading files, for the tests that save to disk rather
// than to memory.
class SnapshotFileTest : public SnapshotTest {
   protected:
    void SetUp() override {
        SnapshotTest::SetUp();
        dir = pellory_test_temp_dir("snapshot");
    }
    void TearDown() override { SnapshotTest::TearDown(); }
    // Tests compare the whole listing, so a temporary file left beside a save makes them fail.
    std::vector<std::string> listing(const std::string& folder) const {
        std::vector<std::string> names;
        EXPECT_TRUE(platform_list_dir(folder.c_str(), &names));
        return names;
    }
    static Bytes file_bytes(const std::string& path) {
        const std::string text = pellory_test_read_file(path);
        return Bytes(text.begin(), text.end());
    }
    // Writes the damaged bytes to `path`; loading them must say so and leave the machine at `now`.
    void expect_damaged_refused(const std::string& path, const Bytes& bytes, const Bytes& now) {
        // Overwrites whatever the path held, so one path can serve a whole list of damages.
        write_file(path, bytes);
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(RtlLoadSnapshot(path.c_str()));
        // The whole output is compared, so a second message or a missing one fails too.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "Save file " + path + " is damaged; it was not loaded\n");
        // `now` has to be an image taken just before, with the machine in another state than the
        // file's.
        EXPECT_EQ(save_image(), now) << "the machine is as it was";
    }
    void write_file(const std::string& path, const Bytes& bytes) {
        FILE* f = std::fopen(path.c_str(), "wb");
        // An assertion in a helper ends only the helper; the calling test goes on, marked as
        // failed.
        ASSERT_NE(f, nullptr);
        // An empty vector may have a null data pointer, so for an empty file opening and closing
        // is enough.
        if (!bytes.empty()) {
            ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        }
        std::fclose(f);
    }
    std::string dir;
};

TEST_F(SnapshotFileTest, FileHoldsTheMemoryImageAndLoadsBack) {
    disturb(5);
    const Bytes image = save_image();
    const std::string path = dir + "/one.sav";
    ASSERT_TRUE(RtlSaveSnapshot(path.c_str()));
    const std::string on_disk = pellory_test_read_file(path);
    // The image, then its check block: the length, the CRC-32 of image and length, the magic.
    ASSERT_EQ(on_disk.size(), image.size() + RTL_SNAPSHOT_CHECK_BYTES);
    const Bytes file(on_disk.begin(), on_disk.end());
    EXPECT_EQ(Bytes(file.begin(), file.begin() + image.size()), image);
    EXPECT_EQ(le64(file.data() + image.size()), image.size());
    // The CRC runs over the image and the length field behind it, so a changed length is caught as
    // well.
    EXPECT_EQ(le32(file.data() + image.size() + 8), crc32_compute(file.data(), image.size() + 8));
    EXPECT_EQ(on_disk.substr(image.size() + 12), std::string("SLTRCHK\x01", 8));
    // The exact listing proves that the save cleaned up anything it wrote under another name.
    EXPECT_EQ(listing(dir), std::vector<std::string>{"one.sav"}) << "no temporary left";

    disturb(6);
    ASSERT_TRUE(RtlLoadSnapshot(path.c_str()));
    EXPECT_EQ(save_image(), image);

    s_game.snapshot_identity = identity_a;
    const std::string guarded = dir + "/guarded.sav";
    ASSERT_TRUE(RtlSaveSnapshot(guarded.c_str()));
    // With an identity the file starts with the envelope's magic instead of the snapshot's.
    EXPECT_EQ(pellory_test_read_file(guarded).substr(0, 7), "RSGUARD");
    disturb(7);
    // An identity in s_game makes plain files unacceptable, unlike one given by
    // RtlSetSaveIdentity, under which they still load.
    EXPECT_FALSE(RtlLoadSnapshot(path.c_str())) << "plain file refused under an identity";
    ASSERT_TRUE(RtlLoadSnapshot(guarded.c_str()));
    // One load of the plain file and one of the guarded file; the refused one does not count.
    EXPECT_EQ(g_after_loads, 2);
}

TEST_F(SnapshotFileTest, BadFilesAreRefusedWithTheMachineUntouched) {
    disturb(8);
    const Bytes good = save_image();
    disturb(9);
    const Bytes now = save_image();
    Bytes oversized = good;
    // Starts as a good image and grows one byte past the cap.
    oversized.resize(RTL_SNAPSHOT_FILE_CAP + 1);
    const struct {
        const char* name;
        Bytes bytes;
    } files[] = {
        {"empty", {}},
        {"truncated", Bytes(good.begin(), good.begin() + good.size() / 2)},
        {"legacy magic", Bytes{'S', 'T', 'R', 'C', 1, 0, 0, 0, 0, 0}},
        {"over the size cap", oversized},
    };
    for (const auto& f : files) {
        const std::string path = dir + "/bad.sav";
        write_file(path, f.bytes);
        EXPECT_FALSE(RtlLoadSnapshot(path.c_str())) << f.name;
        EXPECT_EQ(save_image(), now) << f.name;
    }
    // A path with no file is refused like a bad one.
    EXPECT_FALSE(RtlLoadSnapshot((dir + "/missing.sav").c_str()));
    EXPECT_EQ(g_after_loads, 0);
}

// Any file in a slot's place that is no save state at all was reported as "legacy StateRecorder
// format no longer supported", which sent the player looking for an old format. It now says the
// file is not a save state; a save state of a version before the oldest one still loaded is
// still called legacy.
TEST_F(SnapshotFileTest, AFileThatIsNoSaveStateIsCalledSo) {
    const std::string path = dir + "/slot.sav";
    const std::string not_a_state = "Save file " + path + " is not a save state; it was not loaded\n";
    const std::string legacy =
        "Save file " + path + ": bad magic/version (legacy StateRecorder format no longer supported)\n";
    // A proper magic with a version one below the oldest that loads, which is what sets the legacy
    // message apart from the other.
    Bytes old_state = {'S', 'L', 'T', 'R', RTL_SNAPSHOT_OLDEST_VERSION - 1, 0, 0, 0};
    old_state.resize(4096, 0x11);
    const struct {
        const char* what;
        Bytes bytes;
        // A reference to one of the two strings above, which therefore have to outlive the table.
        const std::string& says;
    } files[] = {
        {"a text", Bytes{'n', 'o', 't', 'e', 's', '\n'}, not_a_state},
        {"another program's magic", Bytes{'S', 'T', 'R', 'C', 1, 0, 0, 0, 0, 0}, not_a_state},
        {"a picture's header", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13}, not_a_state},
        {"a save state older than the oldest loaded", old_state, legacy},
    };
    disturb(24);
    const Bytes now = save_image();
    for (const auto& f : files) {
        SCOPED_TRACE(f.what);
        write_file(path, f.bytes);
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(RtlLoadSnapshot(path.c_str()));
        // Checks the exact text, so the two messages cannot be swapped.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), f.says);
        EXPECT_EQ(save_image(), now);
    }
}

// Slot files carried no check of their own: flipped bits, stomped fields and appended bytes
// loaded silently. Then a file whose check block was damaged in its marker, or cut, was taken
// for a file from before the block existed, and for a game with extra state that loaded the
// damage in its body; so did such an older file with bytes appended. A file loads only when it
// ends in a whole, valid block, or, without one, when its state ends exactly where the file
// does; anything else is refused with a message (and from memory too), the machine as it was.
TEST_F(SnapshotFileTest, DamagedFilesAreRefusedAndOldFilesStillLoad) {
    const std::string path = dir + "/slot.sav";
    // The block starts where the image ends, so the offsets `image` + 0, + 8 and + 12 are its
    // length, CRC and marker.
    const size_t block = RTL_SNAPSHOT_CHECK_BYTES;
    struct Damage {
        const char* what;
        // A std::function because some of the edits capture locals, which a plain function pointer
        // cannot take. `image` is the size of the state in the file, and so the offset of the
        // check block.
        std::function<void(Bytes&, size_t image)> apply;
    };
    // The cases hit each part of the block, the state before it and the end of the file. For
    // example, `image` + 9 is the second CRC byte, and cutting to `image` + 10 leaves the length
    // and half the CRC.
    const Damage damages[] = {
        {"a bit flipped in the machine stream", [](Bytes& b, size_t image) { b[image / 2] ^= 0x10; }},
        {"a field stomped", [](Bytes& b, size_t) { std::memset(b.data() + 200, 0xFF, 4); }},
        {"the version stomped", [](Bytes& b, size_t) { b[4] = 9; }},
        {"1 MiB appended", [](Bytes& b, size_t) { b.resize(b.size() + (1u << 20), 0x5A); }},
        {"three bytes appended",
         [](Bytes& b, size_t) {
             b.insert(b.end(), {1, 2, 3});
         }},
        {"the check's CRC flipped", [](Bytes& b, size_t image) { b[image + 9] ^= 1; }},
        {"the check's length off by one", [](Bytes& b, size_t image) { b[image] ^= 1; }},
        {"the check's marker flipped", [](Bytes& b, size_t) { b.back() ^= 0x80; }},
        {"the check's marker wiped", [&](Bytes& b, size_t) { std::memset(b.data() + b.size() - 8, 0, 8); }},
        {"the marker and a bit of the body flipped",
         [](Bytes& b, size_t image) {
             // With the marker broken, the CRC is no longer known to be one, so the flipped body
             // bit must be refused because of the bytes that follow the state.
             b[image / 2] ^= 0x10;
             b[image + 12] ^= 0x01;
         }},
        {"cut by one byte", [](Bytes& b, size_t) { b.pop_back(); }},
        {"cut to the check's first byte", [&](Bytes& b, size_t image) { b.resize(image + 1); }},
        {"cut inside the check's CRC", [&](Bytes& b, size_t image) { b.resize(image + 10); }},
        {"an older file with three bytes appended",
         [](Bytes& b, size_t image) {
             // Cutting the block off gives an older file, which would load as it is; the three
             // bytes then make it end after its state.
             b.resize(image);
             b.insert(b.end(), {1, 2, 3});
         }},
        {"an older file with a whole check block's worth of zeros appended",
         [&](Bytes& b, size_t image) {
             // Cut first and grown afterwards, as the file already has this length: a single
             // resize would leave the valid block in place.
             b.resize(image);
             b.resize(image + block, 0);
         }},
    };
    // Both kinds of game are tried because extra state is read behind the machine stream, just
    // where a broken check block would lie.
    for (const bool with_extra : {false, true}) {
        // The setup build's game keeps no extra state beside the machine.
        s_game.save_extra = with_extra ? extra_save : nullptr;
        s_game.load_extra = with_extra ? extra_load : nullptr;
        disturb(20);
        // The state in the file is the one of seed 20, while `now` is of seed 21, so even a silent
        // load of slightly damaged data shows.
        const Bytes image = save_image();
        ASSERT_TRUE(RtlSaveSnapshot(path.c_str()));
        const std::string text = pellory_test_read_file(path);
        const Bytes whole(text.begin(), text.end());
        ASSERT_EQ(whole.size(), image.size() + block);
        disturb(21);
        const Bytes now = save_image();
        // Taken anew in each round, since the good loads at the end of the round before raised the
        // count.
        const int loads = g_after_loads;
        for (const Damage& d : damages) {
            SCOPED_TRACE(std::string(d.what) + (with_extra ? " (game with extra state)" : ""));
            // Each damage starts from a fresh copy, so the edits do not add up.
            Bytes bytes = whole;
            d.apply(bytes, image.size());
            expect_damaged_refused(path, bytes, now);
            // The same bytes handed over in memory must be refused as well, because slot files
            // also travel that way.
            EXPECT_FALSE(RtlLoadSnapshotFromMemory(bytes.data(), bytes.size()));
            EXPECT_EQ(save_image(), now) << "the machine is as it was after the load from memory";
            EXPECT_EQ(g_after_loads, loads);
        }
        // Old files: the image alone, ending exactly where its state does.
        write_file(path, image);
        // The machine is still at seed 21, so the image must really have been loaded for the next
        // check to hold.
        ASSERT_TRUE(RtlLoadSnapshot(path.c_str()));
        EXPECT_EQ(save_image(), image);
        write_file(path, whole);
        // The older file just brought the machine to the saved state; it has to leave it again
        // before the whole file can prove anything.
        disturb(22);
        ASSERT_TRUE(RtlLoadSnapshot(path.c_str()));
        EXPECT_EQ(save_image(), image);
        // A file's bytes load from memory too (netplay sends slot files to peers).
        disturb(23);
        ASSERT_TRUE(RtlLoadSnapshotFromMemory(whole.data(), whole.size()));
        EXPECT_EQ(save_image(), image);
    }
}

TEST_F(SnapshotFileTest, AFailedSaveKeepsTheOldFile) {
    const std::string path = dir + "/keep.sav";
    ASSERT_TRUE(RtlSaveSnapshot(path.c_str()));
    // Kept as bytes, so the check at the end compares content and not just that the file exists.
    const std::string before = pellory_test_read_file(path);
    s_game.snapshot_precheck = precheck;
    g_precheck_answer = false;
    // The precheck refuses before anything is written.
    EXPECT_FALSE(RtlSaveSnapshot(path.c_str()));
    g_precheck_answer = true;
    // A full disk stops the new file part-way: the old one stays whole, no temporary is left.
    disturb(10);
    {
        // No file may grow past 64 bytes within this block, so the save breaks off early. The
        // limit ends with the block, before the old file is read back.
        ScopedFileSizeLimit full(64);
        ASSERT_TRUE(full.ok());
        EXPECT_FALSE(RtlSaveSnapshot(path.c_str()));
    }
    EXPECT_EQ(pellory_test_read_file(path), before);
    EXPECT_EQ(listing(dir), std::vector<std::string>{"keep.sav"});
    // A missing folder makes the save fail; it is not created.
    EXPECT_FALSE(RtlSaveSnapshot((dir + "/no/such/folder.sav").c_str()));
}

// A slot save that failed said only "Save write error: <path>" on the terminal, never why. The
// system's reason follows the path now, as in the program's other outputs.
TEST_F(SnapshotFileTest, AFailedSaveSaysTheSystemsReason) {
    const std::string slot = dir + "/slot.sav", missing = dir + "/no/such/folder.sav";
    struct Case {
        const char* what;
        // Refers to one of the two paths above.
        const std::string& path;
        // The limit counts for the captured output too, because GoogleTest collects it in a file.
        // Hence 4096 bytes and not the 64 of the test before.
        size_t room;  // the disk's room for one file; 0: no limit
        std::string says;
    };
    const Case cases[] = {
        // Room for the line said, not for the save.
        {"a full disk", slot, 4096, "Save write error: " + slot + " (File too large)\n"},
        {"a folder that is not there", missing, 0,
         "Failed fopen for save: " + missing + " (No such file or directory)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::testing::internal::CaptureStdout();
        {
            // Held by pointer so that the limit exists only in cases that ask for one, and is gone
            // before the captured output is read.
            std::unique_ptr<ScopedFileSizeLimit> full;
            if (c.room) full = std::make_unique<ScopedFileSizeLimit>(c.room);
            EXPECT_TRUE(!full || full->ok());
            EXPECT_FALSE(RtlSaveSnapshot(c.path.c_str()));
        }
        // Path and reason are compared as a whole, with the system's own wording.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.says);
    }
    // Neither failure leaves a file behind, not even a partial one.
    EXPECT_EQ(listing(dir), std::vector<std::string>{});
}

// A slot file that is a symbolic link was replaced by a regular file, so the linked file kept the
// old state. The save goes through the link: the link stays, its file is replaced in its folder.
TEST_F(SnapshotFileTest, ALinkedSlotFileIsWrittenThroughTheLink) {
    namespace fs = std::filesystem;
    const std::string path = dir + "/slot.sav";
    fs::create_directories(dir + "/synced");
    write_file(dir + "/synced/slot.sav", Bytes{'o', 'l', 'd'});
    // The target is relative, so it is resolved from the folder the link is in and not from the
    // working directory.
    fs::create_symlink("synced/slot.sav", path);
    disturb(13);
    const Bytes image = save_image();
    ASSERT_TRUE(RtlSaveSnapshot(path.c_str()));
    EXPECT_TRUE(fs::is_symlink(path));
    // The new content is made in the linked folder, and nothing else may remain there.
    EXPECT_EQ(listing(dir + "/synced"), std::vector<std::string>{"slot.sav"});
    disturb(14);
    // Loads by the real file's path, around the link, to show that the state landed there.
    ASSERT_TRUE(RtlLoadSnapshot((dir + "/synced/slot.sav").c_str()));
    EXPECT_EQ(save_image(), image);
}

// In a program that names no game every ROM loaded the slot files of every other. The files now
// carry the identity the program gives them (the ROM's): another ROM's file is refused with a
// message and the machine stays as it was. Memory snapshots (rewind, rollback) stay plain, and
// plain files from before still load.
TEST_F(SnapshotFileTest, SlotFilesCarryTheRomsIdentityAndAnotherRomsAreRefused) {
    const std::string path = dir + "/slot.sav";
    disturb(30);
    const Bytes image = save_image();
    RtlSetSaveIdentity("rom 0123");
    // This identity applies to files alone; one in s_game would have wrapped this image as well.
    EXPECT_EQ(save_image(), image) << "memory images stay plain";
    ASSERT_TRUE(RtlSaveSnapshot(path.c_str()));
    const Bytes file = file_bytes(path);
    // Exactly the envelope's 52 bytes are added: such a file carries no separate check block, as
    // the envelope has its own CRC.
    ASSERT_EQ(file.size(), image.size() + SNAPSHOT_GUARD_OVERHEAD);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 7), "RSGUARD");
    // The identity begins at byte 16, and the zero padding behind it ends the string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + 16)), "rom 0123");
    disturb(31);
    ASSERT_TRUE(RtlLoadSnapshot(path.c_str()));
    EXPECT_EQ(save_image(), image);

    // From here the file on disk is whole but belongs to another ROM, which needs its own message
    // and not the one for damage.
    RtlSetSaveIdentity("rom 4567");
    disturb(32);
    const Bytes now = save_image();
    const int loads = g_after_loads;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(RtlLoadSnapshot(path.c_str()));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Save file " + path + " was written for another game; it was not loaded\n");
    EXPECT_FALSE(RtlLoadSnapshotFromMemory(file.data(), file.size())) << "nor when a peer sends it";
    EXPECT_EQ(save_image(), now) << "the machine is as it was";
    EXPECT_EQ(g_after_loads, loads);

    // Only a file that names another identity is refused; one that names none is accepted under a
    // save identity.
    write_file(path, image);
    ASSERT_TRUE(RtlLoadSnapshot(path.c_str())) << "a plain file from before";
    EXPECT_EQ(save_image(), image);
}

// A damaged file in the identity envelope (what a program that names no game writes, and a game
// with an identity of its own) was refused without a word, where a damaged plain file says so.
// Both now say the same, and the machine stays as it was.
TEST_F(SnapshotFileTest, ADamagedEnvelopeFileSaysItIsDamaged) {
    const std::string path = dir + "/slot.sav";
    struct Damage {
        const char* what;
        void (*apply)(Bytes& b);
    };
    // A flipped identity byte turns "rom 0123" into "som 0123", which looks like another game's
    // name. It must still be called damaged, since the CRC no longer fits. The header cut leaves
    // 47 bytes, with the magic still readable.
    const Damage damages[] = {
        {"three bytes appended",
         [](Bytes& b) {
             b.insert(b.end(), {1, 2, 3});
         }},
        {"a body byte flipped", [](Bytes& b) { b[SNAPSHOT_GUARD_HEADER_BYTES + b.size() / 2] ^= 0x10; }},
        {"cut by one byte", [](Bytes& b) { b.pop_back(); }},
        {"the CRC flipped", [](Bytes& b) { b.back() ^= 0x01; }},
        {"the length off by one", [](Bytes& b) { b[8] ^= 0x01; }},
        {"an identity byte flipped", [](Bytes& b) { b[16] ^= 0x01; }},
        {"cut inside the header", [](Bytes& b) { b.resize(SNAPSHOT_GUARD_HEADER_BYTES - 1); }},
    };
    for (const bool own_identity : {false, true}) {
        SCOPED_TRACE(own_identity ? "a game with an identity of its own" : "the identity the program gives");
        // Just one of the two sources of an identity is set in each round, so each is shown to
        // give the same messages.
        s_game.snapshot_identity = own_identity ? identity_a : nullptr;
        RtlSetSaveIdentity(own_identity ? nullptr : "rom 0123");
        disturb(40);
        ASSERT_TRUE(RtlSaveSnapshot(path.c_str()));
        const Bytes whole = file_bytes(path);
        ASSERT_EQ(std::string(whole.begin(), whole.begin() + 7), "RSGUARD");
        disturb(41);
        const Bytes now = save_image();
        // The undamaged load at the end of each round raises the count, so it is read again here.
        const int loads = g_after_loads;
        for (const Damage& d : damages) {
            SCOPED_TRACE(d.what);
            Bytes bytes = whole;
            d.apply(bytes);
            expect_damaged_refused(path, bytes, now);
            EXPECT_EQ(g_after_loads, loads);
        }
        // Shows that the refusals came from the damage and not from the identity or the path.
        write_file(path, whole);
        ASSERT_TRUE(RtlLoadSnapshot(path.c_str())) << "the undamaged file";
    }
}

TEST_F(SnapshotFileTest, NumberedSlotsLiveUnderTheSaveRoot) {
    // Puts the numbered slots below the test's own folder; TearDown takes the setting back.
    RtlSetSaveRoot((dir + "/root").c_str());
    disturb(11);
    const Bytes image = save_image();
    // The first argument picks the action, 1 to save and 2 to load; the second is the slot.
    ASSERT_EQ(RtlSaveLoad(1, 3), 1);
    char path[128];
    ASSERT_GT(RtlSaveSlotPath(3, path, sizeof path), 0);
    EXPECT_TRUE(std::filesystem::exists(path));
    disturb(12);
    ASSERT_EQ(RtlSaveLoad(2, 3), 1);
    EXPECT_EQ(save_image(), image);
    // Slot 4 was never written, so the load reports 0.
    EXPECT_EQ(RtlSaveLoad(2, 4), 0) << "an empty slot";
}

// ---- rollback snapshots -------------------------------------------------------------------------

TEST_F(SnapshotTest, RollbackResidueFieldsSitAtTheirOffsets) {
    // Each field gets a value of its own, so one stored at a neighbour's offset cannot pass by
    // chance.
    g_cpu.a = 0xA1A2;
    g_cpu.x = 0xB1B2;
    g_cpu.sp = 0x01FD;
    g_cpu.db = 0x7E;
    g_cpu.pb = 0x81;
    g_cpu.mf = 1;
    g_cpu.e = 0;
    g_cpu.clock = 0x1122334455667788ull;
    machine->clock = 0x0102030405060708ull;
    snes_frame_counter = 4242;
    g_apu_frame_time_valid = 1;
    g_memsel = 1;
    g_pellory_last_hdmaen = 0x5A;
    snes_refresh_state_set(77, 0xABCDEF);
    g_apu_frame_clock[0] = 1;
    g_apu_frame_clock[3] = 0xFEDCBA9876543210ull;

    const Bytes rb = save_rollback();
    const Bytes image = save_image();
    // A rollback image is the plain image, four bytes for the length of the game's rollback extra,
    // and 18568 bytes of residue.
    ASSERT_EQ(rb.size(), image.size() + 4 + 18568);
    // The residue is located from the end because the parts before it vary in length.
    const uint8_t* r = rb.data() + rb.size() - 18568;
    EXPECT_EQ(le32(rb.data() + image.size()), 0u) << "no game rollback extra";
    EXPECT_EQ(std::memcmp(r, "RBRS", 4), 0);
    EXPECT_EQ(le32(r + 4), 7u);
    EXPECT_EQ(r[8], 0xA2);
    // Low byte first: 0xA1A2 is stored as A2, A1.
    EXPECT_EQ(r[9], 0xA1);
    EXPECT_EQ(r[10], 0xB2);
    EXPECT_EQ(r[14], 0xFD);
    EXPECT_EQ(r[18], 0x7E);
    EXPECT_EQ(r[19], 0x81);
    EXPECT_EQ(r[22], 1) << "m flag";
    // The pointer has a meaning only within this process, which suits an image that stays in it;
    // execution-state records store zero here.
    EXPECT_EQ(le64(r + 32), reinterpret_cast<uintptr_t>(g_cpu.ram)) << "the work-RAM pointer as it is";
    EXPECT_EQ(le64(r + 48), 0x1122334455667788ull);
    EXPECT_EQ(le64(r + 16504), 0x0102030405060708ull);
    EXPECT_EQ(le32(r + 16552), 4242u);
    EXPECT_EQ(r[16556], 1);
    EXPECT_EQ(std::memcmp(r + 16560, "SRBI", 4), 0);
    // Bytes 17144 to 17583 belong to no field. They must be zero, as leftover memory there would
    // make images of the same state differ.
    for (int i = 16560 + 584; i < 17584; i++) ASSERT_EQ(r[i], 0) << "gap byte " << i;
    EXPECT_EQ(r[17584], 1);
    EXPECT_EQ(r[17585], 0x5A);
    EXPECT_EQ(le64(r + 17592), 77u);
    EXPECT_EQ(le64(r + 17600), 0xABCDEFu);
    EXPECT_EQ(le64(r + 18536), 1u);
    // The last of four 8-byte frame clocks, at 18536 + 3 * 8, which ends exactly at 18568.
    EXPECT_EQ(le64(r + 18560), 0xFEDCBA9876543210ull);
}

TEST_F(SnapshotTest, RollbackLoadRestoresExecutionStateButNotGenerationOrAudio) {
    disturb(13);
    g_cpu.sp = 0x1FF0;
    snes_frame_counter = 100;
    const Bytes rb = save_rollback();
    const Bytes image = save_image();
    DspOutputRing ring_saved;
    // The ring as it was at the save. The plain image includes it, so it is needed for the
    // comparison at the end.
    dsp_output_ring_save(dsp(), &ring_saved);
    const Bytes cpu = cpu_bytes();
    uint64_t phase, charged;
    snes_refresh_state_get(&phase, &charged);

    disturb(14);
    snes_frame_counter = 107;
    snes_refresh_state_set(phase + 3, charged + 3);
    // Plays something after the save, so a load that also took the ring back would show.
    push_ring(300, [](uint32_t i, int side) { return static_cast<int16_t>(i * 3 + side); });
    DspOutputRing ring_before;
    dsp_output_ring_save(dsp(), &ring_before);
    const uint64_t generation = RtlStateGeneration();

    ASSERT_TRUE(RtlRollbackLoadFromMemory(rb.data(), rb.size()));
    // All of the CPU struct returns, including fields that an ordinary image does not promise.
    EXPECT_EQ(cpu_bytes(), cpu);
    EXPECT_EQ(snes_frame_counter, 100);
    uint64_t phase_after, charged_after;
    snes_refresh_state_get(&phase_after, &charged_after);
    EXPECT_EQ(phase_after, phase);
    EXPECT_EQ(charged_after, charged);
    // Unlike an ordinary load, a rollback does not count as a new state.
    EXPECT_EQ(RtlStateGeneration(), generation);
    DspOutputRing ring_after;
    dsp_output_ring_save(dsp(), &ring_after);
    EXPECT_EQ(std::memcmp(&ring_after, &ring_before, sizeof ring_after), 0) << "audio never rolls back";
    // Apart from the ring, the machine is the one saved.
    dsp_output_ring_restore(dsp(), &ring_saved);
    EXPECT_EQ(save_image(), image);
}

TEST_F(SnapshotTest, RollbackImagesOfOtherShapesAreRefusedUntouched) {
    const Bytes good = save_rollback();
    disturb(15);
    const Bytes now = save_image();
    const Bytes cpu = cpu_bytes();
    // Offsets count from the end. The extra length is the four bytes before the residue, so -1 is
    // its high byte, where 0x7F claims about 2 GB, and -4 its low byte, which claims four bytes
    // that no hook here can take. 18572 is the residue plus that length field.
    const struct {
        const char* name;
        void (*damage)(Bytes& b);
    } cases[] = {
        {"residue version 6", [](Bytes& b) { b[b.size() - 18568 + 4] = 6; }},
        {"residue magic", [](Bytes& b) { b[b.size() - 18568] = 'X'; }},
        {"extra length beyond the data", [](Bytes& b) { b[b.size() - 18568 - 1] = 0x7F; }},
        {"extra length without a hook", [](Bytes& b) { b[b.size() - 18568 - 4] = 4; }},
        {"residue only", [](Bytes& b) { b.erase(b.begin(), b.end() - 18572); }},
        {"image cut in the middle", [](Bytes& b) { b.erase(b.begin() + 1000, b.begin() + 2000); }},
    };
    for (const auto& c : cases) {
        Bytes b = good;
        c.damage(b);
        EXPECT_FALSE(RtlRollbackLoadFromMemory(b.data(), b.size())) << c.name;
        EXPECT_EQ(save_image(), now) << c.name;
        EXPECT_EQ(cpu_bytes(), cpu) << c.name;
    }
    EXPECT_FALSE(RtlRollbackLoadFromMemory(nullptr, 0));
    // As long as the residue and the length field, but taken from the front, so there is no
    // residue where it is looked for.
    EXPECT_FALSE(RtlRollbackLoadFromMemory(good.data(), 18572));
}

// The game's rollback extra: a counter it can refuse to take back.
uint32_t g_rb_counter = 0;
bool g_rb_accept = true;
// An upper limit that only sizes the buffer; rb_save uses 4 of the 16 bytes.
uint64_t rb_bound() {
    return 16;
}
uint64_t rb_save(uint8_t* dst, uint64_t capacity) {
    // Zero bytes written means that the extra did not fit.
    if (capacity < 4) return 0;
    std::memcpy(dst, &g_rb_counter, 4);
    return 4;
}
int rb_load(const uint8_t* src, uint64_t size) {
    // Refuses before it touches the counter, so a refusal leaves the game's side as it was.
    if (size != 4 || !g_rb_accept) return 0;
    std::memcpy(&g_rb_counter, src, 4);
    return 1;
}

TEST_F(SnapshotTest, RollbackCarriesTheGamesExtraAndUndoesAllWhenItIsRefused) {
    s_game.rollback_extra_bound = rb_bound;
    s_game.rollback_extra_save = rb_save;
    s_game.rollback_extra_load = rb_load;
    g_rb_accept = true;
    g_rb_counter = 5;
    // 1 MiB for the image, the length field, the residue and the 16 bytes of the hook: 1067164 in
    // all.
    EXPECT_EQ(RtlRollbackSnapshotBound(), 1048576u + 4 + 18568 + 16);
    const Bytes rb = save_rollback();
    const Bytes image = save_image();
    ASSERT_EQ(rb.size(), image.size() + 4 + 4 + 18568);
    // The length stands behind the extra, right before the residue, where it can be found from the
    // end. The counter holds 5 and the length is 4, so the two cannot be confused.
    EXPECT_EQ(le32(rb.data() + image.size() + 4), 4u);

    DspOutputRing ring_saved;
    dsp_output_ring_save(dsp(), &ring_saved);
    disturb(16);
    g_rb_counter = 9;
    ASSERT_TRUE(RtlRollbackLoadFromMemory(rb.data(), rb.size()));
    EXPECT_EQ(g_rb_counter, 5u);
    dsp_output_ring_restore(dsp(), &ring_saved);  // the ring alone stays live
    EXPECT_EQ(save_image(), image);

    disturb(17);
    g_rb_counter = 11;
    const Bytes now = save_image();
    const Bytes cpu = cpu_bytes();
    const GameExtra extra = g_extra;
    // The bytes are good, but the game now declines its part, which has to fail the whole load.
    g_rb_accept = false;
    EXPECT_FALSE(RtlRollbackLoadFromMemory(rb.data(), rb.size()));
    // Machine, CPU and extra must be as just before the call, even if they were already replaced
    // when the hook was asked.
    EXPECT_EQ(save_image(), now) << "the machine load is undone";
    EXPECT_EQ(cpu_bytes(), cpu);
    EXPECT_EQ(g_extra.a, extra.a);
    EXPECT_EQ(g_rb_counter, 11u);
}

TEST_F(SnapshotTest, NetplaySnapshotsHideWhatWasPlayed) {
    push_ring(500, [](uint32_t i, int side) { return static_cast<int16_t>(i + side); });
    DspOutputRing live;
    dsp_output_ring_save(dsp(), &live);
    Bytes a(RtlRollbackSnapshotBound());
    const size_t a_size = RtlNetplaySnapshotToMemory(a.data(), a.size());
    ASSERT_GT(a_size, 0u);
    DspOutputRing after;
    dsp_output_ring_save(dsp(), &after);
    // Whatever is hidden in the image, the ring that is being played has to be the same
    // afterwards.
    EXPECT_EQ(std::memcmp(&after, &live, sizeof live), 0) << "the live ring comes back";

    // Another peer in the same state that played something else.
    push_ring(77, [](uint32_t i, int) { return static_cast<int16_t>(-static_cast<int>(i)); });
    // This ring has another length and other samples than the first, while the rest of the machine
    // has not moved.
    Bytes b(RtlRollbackSnapshotBound());
    const size_t b_size = RtlNetplaySnapshotToMemory(b.data(), b.size());
    ASSERT_EQ(a_size, b_size);
    const size_t hashed = RtlNetplaySnapshotHashedBytes(a_size);
    // The residue is left out of the hash, as it holds things like the work RAM pointer that
    // differ between peers in the same state.
    EXPECT_EQ(hashed, a_size - 18568);
    EXPECT_EQ(crc32_compute(a.data(), hashed), crc32_compute(b.data(), hashed));
    EXPECT_EQ(RtlNetplaySnapshotHashedBytes(18567), 0u);
    // A snapshot needs more than the residue, so exactly 18568 bytes leave nothing to hash, and
    // fewer must not wrap below zero.
    EXPECT_EQ(RtlNetplaySnapshotHashedBytes(18568), 0u);
}

TEST_F(SnapshotTest, ProducerCursorRewindsHiddenFrames) {
    push_ring(100, [](uint32_t, int) { return int16_t{1}; });
    const uint32_t cursor = RtlAudioProducerCursor();
    EXPECT_EQ(cursor, dsp()->out_write);
    push_ring(40, [](uint32_t, int) { return int16_t{2}; });
    // The 40 frames pushed after the cursor was read are taken back, so the next ones overwrite
    // them.
    RtlAudioRewindProducer(cursor);
    EXPECT_EQ(dsp()->out_write, cursor);
}

// ---- execution-state records ----------------------------------------------------------------------

TEST_F(SnapshotTest, ExecutionStateRecordRoundTripsThroughTheGameExtra) {
    // The three hooks work as a set: one writes the record, one reads it during the load, and one
    // takes part after the load.
    s_game.save_extra = RtlSaveExecutionState;
    s_game.load_extra = rtl_execution_state_load_extra;
    s_game.after_load = rtl_execution_state_after_load;
    g_cpu.a = 0x4321;
    g_cpu.pb = 0x80;
    g_cpu.clock = 123456789;
    // 6789 behind the CPU clock on purpose, so that a load that merely copies the CPU's clock is
    // noticed.
    machine->clock = 123450000;
    snes_frame_counter = 55;
    const Bytes image = save_image();
    const Bytes cpu = cpu_bytes();

    // The record: length, residue with the pointer zeroed; no CX4 on this board.
    const uint8_t* rec = image.data() + image.size() - 4 - 18568;
    EXPECT_EQ(le32(rec), 18568u);
    EXPECT_EQ(std::memcmp(rec + 4, "RBRS", 4), 0);
    // Zeroed because these images go to files and other processes, where the address would mean
    // nothing.
    EXPECT_EQ(le64(rec + 4 + 32), 0u);
    EXPECT_EQ(le64(rec + 4 + 48), 123456789u);

    disturb(18);
    snes_frame_counter = 90;
    ASSERT_TRUE(RtlLoadSnapshotFromMemory(image.data(), image.size()));
    // The comparison includes the work RAM pointer, so the load must keep the live one and not
    // take the zero from the record.
    EXPECT_EQ(cpu_bytes(), cpu);
    EXPECT_EQ(snes_frame_counter, 55);
    EXPECT_EQ(machine->clock, 123450000u) << "the machine clock of the record, after the CPU's";
    EXPECT_EQ(save_image(), image);
}

// The smallest record to test with: length, magic and version, and zeros for the rest. `length`
// counts the bytes after the length field and must be at least 8 to hold the two others.
Bytes record_bytes(uint32_t length, uint32_t version) {
    Bytes b(4 + length);
    std::memcpy(b.data(), &length, 4);
    std::memcpy(b.data() + 4, "RBRS", 4);
    std::memcpy(b.data() + 8, &version, 4);
    return b;
}

// Version 6 ends at 18536, just before the four 8-byte frame clocks that version 7 adds, which
// makes 18568.
TEST_F(SnapshotTest, ExecutionStateRecordsOfVersionSixKeepTheLiveFrameClock) {
    struct Case {
        const char* name;
        uint32_t length, version;
        bool valid;
    };
    // Length and version have to belong together, so each valid value is also tried with the
    // other's partner.
    const Case cases[] = {
        {"version 7", 18568, 7, true},        {"version 6", 18536, 6, true},
        {"7 in a 6 length", 18536, 7, false}, {"6 in a 7 length", 18568, 6, false},
        {"other length", 18000, 7, false},
    };
    for (const Case& c : cases) {
        Bytes b = record_bytes(c.length, c.version);
        b.push_back(0xEE);  // a byte after the record stays unread
        SnapshotMemoryStream ms;
        snapshot_memory_stream_init_load(&ms, b.data(), b.size());
        EXPECT_EQ(RtlLoadExecutionState(&ms.hdr), c.valid) << c.name;
        if (c.length == 18000) {
            // An unknown length is refused at once, since the size of what follows cannot be
            // relied on.
            EXPECT_EQ(ms.cursor, 4u) << "nothing read past the length";
        }
    }

    Bytes v6 = record_bytes(18536, 6);
    // The low byte of the CPU clock, behind the 4-byte length and at offset 48 of the residue.
    v6[4 + 48] = 0x77;  // CpuState clock
    SnapshotMemoryStream ms;
    snapshot_memory_stream_init_load(&ms, v6.data(), v6.size());
    ASSERT_TRUE(RtlLoadExecutionState(&ms.hdr));
    // Set after the record was read and before it is applied: the old record has no frame clocks,
    // so applying it must leave these alone.
    for (int i = 0; i < 4; i++) g_apu_frame_clock[i] = 1000 + i;
    RtlApplyExecutionState();
    EXPECT_EQ(g_cpu.clock, 0x77u);
    for (int i = 0; i < 4; i++) EXPECT_EQ(g_apu_frame_clock[i], 1000u + i);
    // Applying uses the record up, so a second call must not bring 0x77 back.
    g_cpu.clock = 5;
    RtlApplyExecutionState();
    EXPECT_EQ(g_cpu.clock, 5u) << "applied once";
}

TEST_F(SnapshotTest, AnInvalidExecutionRecordFailsTheWholeLoad) {
    s_game.save_extra = RtlSaveExecutionState;
    s_game.load_extra = rtl_execution_state_load_extra;
    s_game.after_load = rtl_execution_state_after_load;
    Bytes image = save_image();
    // The low byte of the version in the residue that ends the image. The machine stream before it
    // is intact, so the load fails only at the game's extra.
    image[image.size() - 18568 + 4] = 9;  // residue version
    disturb(19);
    const Bytes now = save_image();
    const Bytes cpu = cpu_bytes();
    EXPECT_FALSE(RtlLoadSnapshotFromMemory(image.data(), image.size()));
    // What was already read from the good part of the image has to be undone too.
    EXPECT_EQ(save_image(), now);
    EXPECT_EQ(cpu_bytes(), cpu);
}

}  // namespace
