// Guards against a "PPU0" chunk or residue block that lays bytes out wrongly, loses state across a
// round trip, lets a forged or short chunk corrupt the PPU, or miscounts VRAM and OAM changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/snapshot_stream.h"
#include "hw/ppu/ppu.h"

namespace {

// Each test gets a freshly reset PPU. The save and load helpers take the PPU as an argument, so a
// test can also move an image into a second one, which it must then free itself.
class PpuSnapshotTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ppu = ppu_init();
        ASSERT_NE(ppu, nullptr);
        ppu_reset(ppu);
    }
    void TearDown() override { ppu_free(ppu); }

    // Runs ppu_saveload on a saving stream and trims the buffer to the stream's cursor, so the
    // size of the result is the number of bytes really written. The 16 spare bytes let a slightly
    // overlong chunk show up as a wrong size.
    static std::vector<uint8_t> save(Ppu* p) {
        std::vector<uint8_t> out(PPU_CHUNK_SIZE + 16);
        SnapshotMemoryStream ms;
        snapshot_memory_stream_init_save(&ms, out.data(), out.size());
        ppu_saveload(p, &ms.hdr);
        EXPECT_FALSE(snapshot_stream_failed(&ms.hdr));
        out.resize(ms.cursor);
        return out;
    }
    // Returns true when the stream is still good after the load.
    static bool load(Ppu* p, const std::vector<uint8_t>& image) {
        SnapshotMemoryStream ms;
        snapshot_memory_stream_init_load(&ms, image.data(), image.size());
        ppu_saveload(p, &ms.hdr);
        return !snapshot_stream_failed(&ms.hdr);
    }

    Ppu* ppu = nullptr;
};

// Pins absolute byte positions, because a round trip alone would not notice two fields swapped the
// same way on save and load. After the 8-byte header come 64 bytes of registers at 8, CGRAM at 72,
// OAM at 584, its high table at 1096 and VRAM at 1128: 64 + 512 + 512 + 32 + 65,536 = 66,656.
TEST_F(PpuSnapshotTest, ChunkLaysOutHeaderRegistersAndMemories) {
    ppu_write(ppu, 0x31, 0xA5);  // CGADSUB lands before CGWSEL
    ppu_write(ppu, 0x30, 0x5A);
    ppu_write(ppu, 0x0F, 0x34);  // BG2HOFS = 0x0234
    ppu_write(ppu, 0x0F, 0x02);
    // Bit 7 selects the blue channel and the low five bits give its level, so the stored word is
    // 31 << 10 = 0x7C00.
    ppu_write(ppu, 0x32, 0x9F);  // fixed colour blue = 31
    ppu->cgram[1] = 0x8123;
    ppu->oam[2] = 0x4567;
    ppu->oam_hi[31] = 0x89;
    // The last VRAM word, so its two bytes must also be the last two of the image: 1128 + 2 ×
    // 0x7FFF = 66,662.
    ppu->vram[0x7FFF] = 0xCDEF;
    const std::vector<uint8_t> image = save(ppu);
    ASSERT_EQ(image.size(), 66664u);
    const uint8_t header[8] = {'P', 'P', 'U', '0', 0x60, 0x04, 0x01, 0x00};  // 66,656 bytes follow
    EXPECT_EQ(std::memcmp(image.data(), header, 8), 0);
    EXPECT_EQ(image[8 + 62], 0xA5);
    EXPECT_EQ(image[8 + 63], 0x5A);
    EXPECT_EQ(image[8 + 16], 0x34);  // hofs[1] little-endian at block offset 16
    EXPECT_EQ(image[8 + 17], 0x02);
    EXPECT_EQ(image[8 + 46], 0x00);  // fixed_color 0x7C00
    EXPECT_EQ(image[8 + 47], 0x7C);
    EXPECT_EQ(image[72 + 2], 0x23);  // cgram[1]
    EXPECT_EQ(image[72 + 3], 0x81);
    EXPECT_EQ(image[584 + 4], 0x67);  // oam[2]
    EXPECT_EQ(image[1096 + 31], 0x89);
    EXPECT_EQ(image[1128 + 65534], 0xEF);
    EXPECT_EQ(image[1128 + 65535], 0xCD);
}

TEST_F(PpuSnapshotTest, RoundTripRestoresChunkStateAndKeepsLatches) {
    for (int reg = 0; reg <= 0x33; reg++) {
        // These four are the OAM, VRAM and CGRAM data ports. Leaving them out keeps the loop to
        // register state; VRAM and CGRAM are filled directly below.
        if (reg == 0x04 || reg == 0x18 || reg == 0x19 || reg == 0x22) continue;
        ppu_write(ppu, static_cast<uint8_t>(reg), static_cast<uint8_t>(reg * 7 + 1));
    }
    // The odd factor gives every VRAM word a different value even after truncation to 16 bits, so
    // a shifted or repeated block cannot compare equal.
    for (int i = 0; i < 32768; i++) ppu->vram[i] = static_cast<uint16_t>(i * 31);
    // From entry 251 on (251 × 131 = 32,881) bit 15 is set, so the unused top bit of a colour has
    // to survive as well.
    for (int i = 0; i < 256; i++) ppu->cgram[i] = static_cast<uint16_t>(i * 131);
    const std::vector<uint8_t> image = save(ppu);

    Ppu* other = ppu_init();
    ASSERT_NE(other, nullptr);
    ppu_reset(other);
    other->vram_addr = 0x1234;  // latches are not in the chunk: a load keeps them
    other->cgram_second = 1;
    ASSERT_TRUE(load(other, image));
    EXPECT_EQ(std::memcmp(&other->regs, &ppu->regs, sizeof(PpuRegs)), 0);
    EXPECT_EQ(std::memcmp(other->vram, ppu->vram, sizeof ppu->vram), 0);
    EXPECT_EQ(std::memcmp(other->cgram, ppu->cgram, sizeof ppu->cgram), 0);
    EXPECT_EQ(other->vram_addr, 0x1234);
    EXPECT_EQ(other->cgram_second, 1);
    // Saving the copy again also covers OAM, which has no comparison of its own above.
    EXPECT_EQ(save(other), image);
    ppu_free(other);
}

// A load must take the whole chunk or nothing. The image differs from the live PPU in VRAM and in
// tm, so a load that copied some parts before it found the fault would show in the checks.
TEST_F(PpuSnapshotTest, ForgedOrShortChunksFailAndChangeNothing) {
    ppu->vram[5] = 0x1111;
    ppu->regs.tm = 0x13;
    std::vector<uint8_t> good = save(ppu);
    good[1128 + 11] = 0x22;  // high byte of vram[5] in the image
    good[8 + 58] = 0x1F;     // tm

    struct Case {
        const char* what;
        size_t offset;  // byte to change, or SIZE_MAX for none
        uint8_t value;
        size_t size;
    };
    // Each case spoils one thing: a header byte or the size. The cut at 40 bytes ends 32 bytes
    // into the registers, while the cut in VRAM lacks just the final byte, when everything before
    // it is already readable.
    const Case cases[] = {
        {"wrong magic", 3, '1', good.size()},          {"wrong length", 4, 0x61, good.size()},
        {"length high byte", 7, 0x01, good.size()},    {"cut in the registers", SIZE_MAX, 0, 40},
        {"cut in VRAM", SIZE_MAX, 0, good.size() - 1}, {"header only", SIZE_MAX, 0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        if (c.offset != SIZE_MAX) bad[c.offset] = c.value;
        bad.resize(c.size);
        const uint32_t vram_changes = ppu->vram_changes;
        EXPECT_FALSE(load(ppu, bad));
        EXPECT_EQ(ppu->vram[5], 0x1111);
        EXPECT_EQ(ppu->regs.tm, 0x13);
        EXPECT_EQ(ppu->vram_changes, vram_changes);
    }
    // The same image without the damage loads, which shows that the rejections came from the
    // damage. Only the high byte of vram[5] was edited, hence 0x2211.
    EXPECT_TRUE(load(ppu, good));
    EXPECT_EQ(ppu->vram[5], 0x2211);
    EXPECT_EQ(ppu->regs.tm, 0x1F);
}

// Values from a chunk do not pass through the port writes, so the load itself has to bring them
// into range: 10 bits for scrolls, 13 for the Mode 7 centre and offsets, 15 for the fixed colour.
TEST_F(PpuSnapshotTest, LoadMasksFieldsThatIndexTheRenderers) {
    std::vector<uint8_t> image = save(ppu);
    std::memset(&image[8 + 14], 0xFF, 46 - 14);  // every scroll, matrix and centre word
    image[8 + 30] = 0x34;                        // m7matrix A keeps all 16 bits
    image[8 + 46] = 0xFF;                        // fixed colour with bit 15
    image[8 + 47] = 0xFF;
    image[8 + 51] = 0x77;  // the reserved byte
    ASSERT_TRUE(load(ppu, image));
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(ppu->regs.hofs[i], 0x3FF);
        EXPECT_EQ(ppu->regs.vofs[i], 0x3FF);
    }
    // The matrix is signed and uses its full width: bytes 0x34, 0xFF must come back as -204, not
    // cut down like its neighbours.
    EXPECT_EQ(ppu->regs.m7matrix[0], static_cast<int16_t>(0xFF34));
    EXPECT_EQ(ppu->regs.m7x, 0x1FFF);
    EXPECT_EQ(ppu->regs.m7y, 0x1FFF);
    EXPECT_EQ(ppu->regs.m7hofs, 0x1FFF);
    EXPECT_EQ(ppu->regs.m7vofs, 0x1FFF);
    EXPECT_EQ(ppu->regs.fixed_color, 0x7FFF);
    EXPECT_EQ(ppu->regs.reserved, 0);
}

// The change counters move only when a load really alters that memory; loading identical contents
// leaves them alone.
TEST_F(PpuSnapshotTest, LoadCountsVramAndOamChangesButNotCgram) {
    struct Case {
        const char* what;
        size_t offset;
        uint32_t vram_grow;
        uint32_t oam_grow;
    };
    const Case cases[] = {
        {"nothing", SIZE_MAX, 0, 0},        {"CGRAM only", 72 + 9, 0, 0}, {"OAM low table", 584 + 100, 0, 1},
        {"OAM high table", 1096 + 3, 0, 1}, {"VRAM", 1128 + 4000, 1, 0},  {"register block", 8 + 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> image = save(ppu);
        // The image was just saved from this PPU, and an XOR with a nonzero value always changes
        // the byte, so exactly one byte differs from the live state.
        if (c.offset != SIZE_MAX) image[c.offset] ^= 0x5A;
        const uint32_t vram_before = ppu->vram_changes;
        const uint32_t oam_before = ppu->oam_changes;
        ASSERT_TRUE(load(ppu, image));
        EXPECT_EQ(ppu->vram_changes - vram_before, c.vram_grow);
        EXPECT_EQ(ppu->oam_changes - oam_before, c.oam_grow);
    }
    // Saving never counts.
    const uint32_t vram_before = ppu->vram_changes;
    save(ppu);
    EXPECT_EQ(ppu->vram_changes, vram_before);
}

// What lies under host survives a reset. tile_source, the overlay captures and the widescreen
// settings lie outside it and are cleared, so they must be set again afterwards.
TEST_F(PpuSnapshotTest, ResetKeepsHostBindingsAndClearsTheRest) {
    uint32_t frame[4];
    uint32_t overlay[4];
    const uint16_t tiles[1] = {};
    // The buffer is far smaller than its stated pitch. Only the pointer is compared, so no line
    // may be run in this test.
    PpuBeginDrawing(ppu, frame, 1024, 0x9);
    ppu->host.m7hd_pixels = frame;
    ppu->host.m7hd_pitch = 4096;
    ppu->host.m7hd_width = 1024;
    ppu->host.m7hd_height = 896;
    ppu->host.m7hd_scale = 4;
    ppu->host.overlay_pixels[3] = overlay;
    ppu->host.overlay_pitch[3] = 2048;
    ppu->overlay_captures[3].x1 = 50;
    ppu->tile_source = tiles;
    ppu->extra_space = 64;
    ppu->hud_split = 0x85;
    ppu->regs.inidisp = 0x0F;
    ppu->vram[7] = 7;
    ppu->oam_history_line = 100;
    ppu->oam_history_enabled = 0;
    ppu_write(ppu, 0x15, 0x02);

    ppu_reset(ppu);
    EXPECT_EQ(ppu->host.out_pixels, frame);
    EXPECT_EQ(ppu->host.out_pitch, 1024u);
    EXPECT_EQ(ppu->host.render_flags, 0x9u);
    EXPECT_EQ(ppu->host.m7hd_pixels, frame);
    EXPECT_EQ(ppu->host.m7hd_pitch, 4096u);
    EXPECT_EQ(ppu->host.m7hd_width, 1024u);
    EXPECT_EQ(ppu->host.m7hd_height, 896u);
    EXPECT_EQ(ppu->host.m7hd_scale, 4u);
    EXPECT_EQ(ppu->host.overlay_pixels[3], overlay);
    EXPECT_EQ(ppu->host.overlay_pitch[3], 2048u);
    EXPECT_EQ(ppu->overlay_captures[3].x1, 0);
    EXPECT_EQ(ppu->tile_source, nullptr);
    EXPECT_EQ(ppu->extra_space, 0);
    EXPECT_EQ(ppu->hud_split, 0);
    EXPECT_EQ(ppu->regs.inidisp, 0);
    EXPECT_EQ(ppu->vram[7], 0);
    EXPECT_EQ(ppu->vram_incr, 1);
    EXPECT_EQ(ppu->oam_history_enabled, 1);
    EXPECT_EQ(ppu->oam_history_line, -1);
}

TEST_F(PpuSnapshotTest, ResidueCarriesOamPortAndSpriteHistory) {
    ppu->oam_addr = 0x7E;
    ppu->oam_high = 1;
    ppu->oam_second = 1;
    ppu->oam_latch = 0x5C;
    ppu->oam_history_line = 117;
    ppu->oam_prev_x[127] = -300;
    ppu->oam_prev_attr[64] = 0x01ABCDEF;
    ppu->oam_seen[15] = 0x80;
    ppu->oam_glide[3] = 4;
    PpuRbResidue res;
    // The fill pattern makes any byte that ppu_rb_residue_get leaves unwritten visible, the
    // reserved ones included.
    std::memset(&res, 0xEE, sizeof res);
    ppu_rb_residue_get(ppu, &res);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&res);
    EXPECT_EQ(bytes[0], 0x7E);
    EXPECT_EQ(bytes[3], 0x5C);
    EXPECT_EQ(bytes[4] | bytes[5] << 8, 117);
    // prev_x starts at byte 6 with two bytes per sprite, so sprite 127 is at 6 + 254. The negative
    // value checks that the sign survives.
    EXPECT_EQ(static_cast<int16_t>(bytes[6 + 254] | bytes[6 + 255] << 8), -300);
    EXPECT_EQ(bytes[262], 0);  // reserved bytes go out as zero
    EXPECT_EQ(bytes[263], 0);
    // Four bytes per sprite put entry 64 at 264 + 256, lowest byte first.
    EXPECT_EQ(bytes[264 + 256], 0xEF);
    EXPECT_EQ(bytes[264 + 259], 0x01);
    EXPECT_EQ(bytes[776 + 15], 0x80);
    EXPECT_EQ(bytes[792 + 3], 4);

    Ppu* other = ppu_init();
    ASSERT_NE(other, nullptr);
    res.oam_high = 0x40;  // flags from a blob become 0 or 1
    res.oam_second = 0xFF;
    ppu_rb_residue_set(other, &res);
    EXPECT_EQ(other->oam_addr, 0x7E);
    EXPECT_EQ(other->oam_high, 1);
    EXPECT_EQ(other->oam_second, 1);
    EXPECT_EQ(other->oam_history_line, 117);
    EXPECT_EQ(other->oam_prev_x[127], -300);
    EXPECT_EQ(other->oam_prev_attr[64], 0x01ABCDEFu);
    EXPECT_EQ(other->oam_glide[3], 4);
    ppu_free(other);

    // A null PPU or a null block must be accepted and do nothing; the address set at the top is
    // still there afterwards.
    ppu_rb_residue_get(nullptr, &res);
    ppu_rb_residue_set(nullptr, &res);
    ppu_rb_residue_set(ppu, nullptr);
    EXPECT_EQ(ppu->oam_addr, 0x7E);
}

// Clearing the sprite history also switches it back on and sets its line to -1, the same state a
// full reset leaves. The left hints are separate and must stay.
TEST_F(PpuSnapshotTest, SpriteHistoryResetKeepsHints) {
    ppu->oam_history_enabled = 0;
    ppu->oam_history_line = 50;
    ppu->oam_prev_x[0] = 12;
    ppu->oam_prev_attr[1] = 9;
    ppu->oam_seen[2] = 1;
    ppu->oam_glide[3] = 2;
    ppu->left_hints_on = 1;
    ppu->left_hints[4] = 0x10;
    PpuResetWidescreenOamHistory(ppu);
    PpuResetWidescreenOamHistory(nullptr);
    EXPECT_EQ(ppu->oam_history_enabled, 1);
    EXPECT_EQ(ppu->oam_history_line, -1);
    EXPECT_EQ(ppu->oam_prev_x[0], 0);
    EXPECT_EQ(ppu->oam_prev_attr[1], 0u);
    EXPECT_EQ(ppu->oam_seen[2], 0);
    EXPECT_EQ(ppu->oam_glide[3], 0);
    EXPECT_EQ(ppu->left_hints_on, 1);
    EXPECT_EQ(ppu->left_hints[4], 0x10);
}

}  // namespace
