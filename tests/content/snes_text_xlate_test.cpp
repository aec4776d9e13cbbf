// Guards the translation engine against writing where it must not (unknown bytes, a wrong-length
// target, past the end of a memory or wrapped round to its start), against missing a write it
// owes (a fallback language, a guarded VRAM place, a ROM that appears after the table was
// loaded), and against wrong identity, error and statistics texts.
#include "content/snes_text_xlate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "content/snes_text_xlate_internal.h"
#include "xlate_fixture.h"

namespace {

using Pellory::TextXlate::Bytes;
using Pellory::TextXlate::MachineView;
using Pellory::TextXlate::State;

const Bytes kHello = {0x10, 0x11, 0x12, 0x12, 0x13};
// SALUT as the test font encodes it. It has the same five-byte length as HELLO, which matters
// because a target whose length differs from its source is not written.
const Bytes kSalut = {0x20, 0x21, 0x22, 0x23, 0x24};

// A machine made of plain arrays: 64 KiB of ROM, work RAM and VRAM.
class XlateEngine : public ::testing::Test {
   protected:
    // The sizes put the last valid places at ROM 0xFFFF, work RAM 0x1FFFF and VRAM byte 0xFFFF,
    // which is the high half of word 0x7FFF. The boundary cases below depend on these values. The
    // arrays start out zeroed.
    XlateEngine() : rom(0x10000), wram(0x20000), vram(0x8000) {}

    // The view borrows raw pointers into the vectors, so a test must not resize them while a view
    // is in use. The leading true says that the machine exists.
    MachineView machine() {
        return MachineView{true, rom.data(), static_cast<uint32_t>(rom.size()), wram.data(), vram.data()};
    }
    // Loads the test font followed by `patches`.
    void load(const std::string& patches, const char* language = "fr", const std::string& top = "") {
        // Top-level keys have to precede the first section header, or they would be read as keys
        // of a record; hence top goes before the font. Glyphs passed in top therefore also win
        // over the font's. A failed ASSERT leaves this helper but not the calling test.
        ASSERT_TRUE(engine.init(files.write(top + kXlateFont + patches).c_str(), language))
            << engine.last_error();
    }
    // No bounds check: the caller keeps offset + count within the array, as with put below.
    Bytes at(const std::vector<uint8_t>& memory, size_t offset, size_t count) const {
        return Bytes(memory.begin() + offset, memory.begin() + offset + count);
    }
    void put(std::vector<uint8_t>& memory, size_t offset, const Bytes& bytes) {
        std::copy(bytes.begin(), bytes.end(), memory.begin() + offset);
    }
    // Takes a byte address, as the table does, while the array holds words. Byte 0x401 is the high
    // half of word 0x200, byte 0x400 its low half.
    Bytes vram_bytes(uint32_t address, size_t count) const {
        Bytes out;
        for (uint32_t a = address; a < address + count; a++) {
            out.push_back(static_cast<uint8_t>(a & 1 ? vram[a >> 1] >> 8 : vram[a >> 1] & 0xFF));
        }
        return out;
    }

    XlateTableFiles files;
    // An engine of its own for each test, since gtest builds a new fixture every time; the
    // entry-point tests further down share one per process instead.
    State engine;
    std::vector<uint8_t> rom;
    std::vector<uint8_t> wram;
    std::vector<uint16_t> vram;
};

TEST_F(XlateEngine, LanguageChainFollowsFallbacksWithoutLoopingOrGrowingPastEight) {
    load(
        "", "fr",
        "default_lang = \"de\"\nfallback_fr = \"de\"\nde_fallback = \"fr\"\n"
        "fallback_a = \"b\"\nfallback_b = \"c\"\nfallback_c = \"d\"\nfallback_d = \"e\"\nfallback_e = \"f\"\n"
        "fallback_f = \"g\"\nfallback_g = \"h\"\nfallback_h = \"i\"\nfallback_i = \"j\"\n"
        "fallback_it = \"off\"\nfallback_es = \"\"\nfallback_pt = \"pt\"\n");
    using Chain = std::vector<std::string>;
    // fr leads to de and stops there because de points back to fr. From a the links run through
    // ten languages to j, and the chain is cut after the eighth, h. A fallback of off, an empty
    // one and one naming itself each end the chain, and xx shows that the default is not appended.
    const struct {
        const char* language;
        Chain chain;
    } cases[] = {
        {"fr", {"fr", "de"}},
        {"de", {"de", "fr"}},
        {"", {"de", "fr"}},  // the default only starts the chain
        {"a", {"a", "b", "c", "d", "e", "f", "g", "h"}},
        {"it", {"it"}},
        {"es", {"es"}},
        {"pt", {"pt"}},
        {"off", {}},
        {"xx", {"xx"}},
    };
    for (const auto& c : cases) EXPECT_EQ(engine.language_chain(c.language), c.chain) << c.language;
}

TEST_F(XlateEngine, EncodesCharactersByLeadByteThroughTheFirstMatchingGlyph) {
    // These glyphs go in as top-level text, ahead of the font, so S becomes 0x99 and not the
    // font's 0x20.
    load("", "fr", "[[glyph]]\nchar = \"S\"\nhex = \"99\"\n[[glyph]]\nchar = \"AB\"\nhex = \"98\"\n");
    const struct {
        std::string text;
        bool ok;
        Bytes bytes;
        std::string error;
    } cases[] = {
        {"SALUT", true, {0x99, 0x21, 0x22, 0x23, 0x24}, ""},  // the earlier S record wins
        {"\xC3\x89t\xC3\x9F", true, {0x30, 0x31, 't', 0x40, 0x41, 0x42}, ""},
        {"AB", true, {0x21, 'B'}, ""},  // a record of two characters never matches
        {"", true, {}, ""},
        {"a\xC3\xA9", false, {}, "missing glyph mapping for '\xC3\xA9'"},
        {"A\xC3", false, {}, "missing glyph mapping for '\xC3'"},  // a lead byte at the end stands alone
        {"\xE2\x82\xAC!", false, {}, "missing glyph mapping for '\xE2\x82\xAC'"},
        {"\xF0\x9F\x98\x80", false, {}, "missing glyph mapping for '\xF0\x9F\x98\x80'"},
    };
    // A character without a glyph passes through as its own code when it is ASCII, such as t and
    // B, and fails otherwise. The lead byte sets how many bytes the error quotes: two from C3,
    // three from E2, four from F0. One glyph may yield several bytes, as the three for C3 9F show.
    for (const auto& c : cases) {
        Bytes out;
        std::string error;
        EXPECT_EQ(engine.encode_text(c.text, out, error), c.ok) << c.text;
        // The output is compared on success alone; what a failed call leaves in it is not part of
        // the contract tested here.
        if (c.ok) {
            EXPECT_EQ(out, c.bytes) << c.text;
        }
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST_F(XlateEngine, TargetsByLanguageHexBeforeTextAndTheNextLanguageAfterAMissingGlyph) {
    load(
        "[[rom_patch]]\naddress = 0x100\nsource_hex = \"1011121213\"\nde = \"SALUT\"\nfr_hex = "
        "\"0102030405\"\n"
        "[[rom_patch]]\naddress = 0x200\nsource_hex = \"1011121213\"\nde = \"SALUT\"\n"
        "[[rom_patch]]\naddress = 0x300\nsource_hex = \"1011121213\"\nfr = \"\xC3\xA0SALU\"\nde = \"SALUT\"\n"
        "[[rom_patch]]\naddress = 0x400\nsource_hex = \"1011121213\"\nfr = \"\xC3\xA0SALU\"\n",
        "fr", "fallback_fr = \"de\"\n");
    // The chain is fr, then de. Patch 0 takes its French bytes although German text exists, and
    // patch 1 has German only. In patch 2 the French text holds a character without a glyph, so
    // German is tried next; patch 3 has no German to turn to and finds nothing.
    const std::vector<std::string> chain = engine.language_chain("fr");
    const struct {
        size_t patch;
        bool found;
        Bytes bytes;
    } cases[] = {
        {0, true, {1, 2, 3, 4, 5}},
        {1, true, kSalut},
        {2, true, kSalut},
        {3, false, {}},
    };
    for (const auto& c : cases) {
        Bytes out;
        EXPECT_EQ(engine.patch_native_target(engine.table().rom_patches[c.patch], chain, out), c.found)
            << c.patch;
        if (c.found) {
            EXPECT_EQ(out, c.bytes) << c.patch;
        }
    }
    // A missing glyph is recorded even though the search goes on to the next language.
    EXPECT_EQ(engine.last_error(), "missing glyph mapping for '\xC3\xA0'");
}

TEST_F(XlateEngine, RomPassWritesKnownPlacesOnceAndOffRestoresThem) {
    load(
        "[[rom_patch]]\naddress = 0x100\nsource_hex = \"1011121213\"\nfr = \"SALUT\"\n"
        "[[rom_patch]]\naddress = 0x200\nsource_hex = \"1011121213\"\nfr = \"SALUT\"\n"  // holds other bytes
        "[[rom_patch]]\naddress = 0x300\nsource_hex = \"101112121314\"\nfr = \"SALUT\"\n"  // 5 for 6
        "[[rom_patch]]\naddress = 0x400\nsource_hex = \"1011121213\"\nde_hex = \"0102030405\"\nfr = "
        "\"\xC3\xA0\"\n"
        "[[rom_patch]]\naddress = 0xFFFB\nsource_hex = \"1011121213\"\nfr = \"SALUT\"\n"   // ends at 64 KiB
        "[[rom_patch]]\naddress = 0xFFFFFFFE\nsource_hex = \"10111212\"\nfr = \"SALU\"\n"  // ends past 2^32
        "[[rom_patch]]\naddress = 0x500\n");
    put(rom, 0x100, kHello);
    // Neither source nor target of its patch, so the pass cannot tell what this place holds and
    // must leave it.
    put(rom, 0x200, {9, 9, 9, 9, 9});
    put(rom, 0x300, {0x10, 0x11, 0x12, 0x12, 0x13, 0x14});
    put(rom, 0x400, {1, 2, 3, 4, 5});
    // The five bytes end exactly at 0x10000, the size of the image, so an end check that is one
    // too strict would miss this patch.
    put(rom, 0xFFFB, kHello);
    engine.on_frame(machine());
    EXPECT_EQ(at(rom, 0x100, 5), kSalut);
    EXPECT_EQ(at(rom, 0x200, 5), (Bytes{9, 9, 9, 9, 9})) << "unknown bytes are the game's";
    EXPECT_EQ(at(rom, 0x300, 6), (Bytes{0x10, 0x11, 0x12, 0x12, 0x13, 0x14}))
        << "a short target is never written";
    EXPECT_EQ(at(rom, 0x400, 5), kHello) << "a known target of another language, no French bytes: the source";
    EXPECT_EQ(engine.last_error(), "missing glyph mapping for '\xC3\xA0'");
    EXPECT_EQ(at(rom, 0xFFFB, 5), kSalut);
    // The three are 0x100, 0x400 and 0xFFFB. The patch at 0xFFFFFFFE ends at 0x100000002, which is
    // 2 in 32 bits and would slip past an end check done in that width.
    EXPECT_EQ(engine.rom_applies(), 3u) << "one more: an address near 2^32 wrapped round";
    EXPECT_FALSE(engine.rom_pass_pending());

    put(rom, 0x100, kHello);
    engine.on_frame(machine());
    EXPECT_EQ(at(rom, 0x100, 5), kHello) << "the ROM pass runs only after a load or a language change";
    // Setting the same language again is enough to arm the pass.
    engine.set_language("fr");
    engine.on_frame(machine());
    EXPECT_EQ(at(rom, 0x100, 5), kSalut);
    // One more, not three: the places at 0x400 and 0xFFFB already hold what they should and are
    // not counted.
    EXPECT_EQ(engine.rom_applies(), 4u);

    engine.set_language("off");
    engine.on_frame(machine());
    EXPECT_EQ(at(rom, 0x100, 5), kHello);
    EXPECT_EQ(at(rom, 0xFFFB, 5), kHello);
    // Two restores, 0x100 and 0xFFFB. The place at 0x400 went back to its source in the first
    // pass, so nothing is written there.
    EXPECT_EQ(engine.rom_applies(), 6u);
}

TEST_F(XlateEngine, RomPassWaitsForTheMachineAndItsRomImage) {
    load("[[rom_patch]]\naddress = 0x100\nsource_hex = \"1011121213\"\nfr = \"SALUT\"\n");
    put(rom, 0x100, kHello);
    // Three frames run on a single load. The pass may be spent only once there is a ROM image to
    // write; otherwise the text would stay untranslated until the next language change.
    engine.on_frame(MachineView{});
    EXPECT_TRUE(engine.rom_pass_pending()) << "a pass before the console started was spent";
    engine.on_frame(MachineView{true, nullptr, 0, wram.data(), vram.data()});
    EXPECT_TRUE(engine.rom_pass_pending()) << "a pass before the ROM was loaded was spent";
    engine.on_frame(machine());
    EXPECT_EQ(at(rom, 0x100, 5), kSalut);
    EXPECT_FALSE(engine.rom_pass_pending());
}

TEST_F(XlateEngine, RamPassRewritesEveryFrameAndNeverRestores) {
    load(
        "[[ram_patch]]\naddress = 0x7E0100\nsource_hex = \"1011121213\"\nfr = \"SALUT\"\n"
        "[[entry]]\naddress = 0x200\nsource_hex = \"1011121213\"\nfr = \"SALUT\"\n"
        "[[glyph_label]]\naddress = 0x7F0300\nsource_hex = \"1011121213\"\nfr_hex = \"0102030405\"\n"
        "[[ram_patch]]\naddress = 0x7FFFFF\nsource_hex = \"1011\"\nfr = \"SA\"\n"
        "[[ram_patch]]\naddress = 0xFFFFFFFF\nsource_hex = \"1011\"\nfr = \"SA\"\n"
        "[[ram_patch]]\naddress = 0x400\nsource_hex = \"1011121213\"\nde = \"SALUT\"\n"
        "[[ram_patch]]\naddress = 0x500\nsource_hex = \"101112121314\"\nfr = \"SALUT\"\n");
    put(wram, 0x100, kHello);
    put(wram, 0x200, kHello);
    put(wram, 0x10300, kHello);
    // Work RAM ends here, so this is the first byte of a two-byte source whose second byte has no
    // place. A check of the start address alone would let the write run over the end.
    put(wram, 0x1FFFF, {0x10});
    put(wram, 0x400, kHello);
    put(wram, 0x500, {0x10, 0x11, 0x12, 0x12, 0x13, 0x14});
    engine.on_frame(machine());
    EXPECT_EQ(at(wram, 0x100, 5), kSalut) << "bus address";
    EXPECT_EQ(at(wram, 0x200, 5), kSalut) << "plain offset";
    EXPECT_EQ(at(wram, 0x10300, 5), (Bytes{1, 2, 3, 4, 5})) << "bank $7F";
    EXPECT_EQ(at(wram, 0x1FFFF, 1), Bytes{0x10}) << "a place past the end of work RAM";
    EXPECT_EQ(at(wram, 0x400, 5), kHello) << "no French target";
    EXPECT_EQ(at(wram, 0x500, 6), (Bytes{0x10, 0x11, 0x12, 0x12, 0x13, 0x14})) << "5 bytes for 6";
    // Written are 0x100, 0x200 and 0x10300, the last from bus address 0x7F0300, because bank 0x7F
    // is the upper 64 KiB of the array.
    EXPECT_EQ(engine.ram_applies(), 3u) << "more: an address near 2^32 wrapped round";
    EXPECT_EQ(engine.last_error(), "") << "a target of the wrong length is no error";

    engine.on_frame(machine());
    EXPECT_EQ(engine.ram_applies(), 3u) << "a place that holds its target is not written again";
    put(wram, 0x100, kHello);
    put(wram, 0x200, {7, 7, 7, 7, 7});
    // Nothing armed this pass: unlike the ROM pass it runs on every frame, because the game may
    // copy its text back at any time. The count rises by one, since the bytes 7 at 0x200 are
    // unknown and stay.
    engine.on_frame(machine());
    EXPECT_EQ(at(wram, 0x100, 5), kSalut) << "the game put its text back";
    EXPECT_EQ(at(wram, 0x200, 5), (Bytes{7, 7, 7, 7, 7}));
    EXPECT_EQ(engine.ram_applies(), 4u);

    engine.set_language("off");
    engine.on_frame(machine());
    EXPECT_EQ(at(wram, 0x100, 5), kSalut) << "work RAM is left to the game";

    engine.on_frame(MachineView{false, rom.data(), 0x10000, wram.data(), vram.data()});
    engine.set_language("fr");
    put(wram, 0x100, kHello);
    // The pointers are valid and HELLO is in place, so the false flag is the one thing that holds
    // the write back.
    engine.on_frame(MachineView{false, rom.data(), 0x10000, wram.data(), vram.data()});
    EXPECT_EQ(at(wram, 0x100, 5), kHello) << "nothing is written while the machine does not exist";
}

TEST_F(XlateEngine, VramPassWritesBytesIntoWordHalvesWhenArmed) {
    load(
        "[[vram_patch]]\naddress = 0x2001\nsource_hex = \"101112\"\nfr = \"SAL\"\n"
        "[[vram_patch]]\naddress = 0xFFFFFFFE\nsource_hex = \"1011\"\nfr_hex = \"0506\"\n"
        "[[vram_patch]]\naddress = 0xFFFE\nsource_hex = \"1011\"\nfr = \"SA\"\n");
    // The patch at 0x2001 covers three bytes: the high half of word 0x1000 and both halves of word
    // 0x1001. The halves next to them hold other values to show that a write keeps its neighbours.
    vram[0x1000] = 0x10AA;  // byte 0x2000 = $AA, 0x2001 = $10
    vram[0x1001] = 0x1211;  // byte 0x2002 = $11, 0x2003 = $12
    vram[0x1002] = 0xCC12;
    vram[0x7FFF] = 0x1110;
    // No VRAM write has been reported yet; loading the table is what arms this first pass.
    engine.on_frame(machine());
    EXPECT_EQ(vram[0x1000], 0x20AA) << "odd address: the high byte, the low byte kept";
    EXPECT_EQ(vram[0x1001], 0x2221) << "even address: the low byte first";
    EXPECT_EQ(vram[0x1002], 0xCC12) << "past the end of the patch";
    // Both patches look for 10 11. If the one at 0xFFFFFFFE were cut to 16 bits, it would land on
    // this word first and leave 0x0605 here.
    EXPECT_EQ(vram[0x7FFF], 0x2120) << "the last word, not the patch whose end wraps past 2^32";
    EXPECT_EQ(engine.vram_applies(), 2u);
    EXPECT_FALSE(engine.vram_pass_pending());

    vram[0x1000] = 0x10AA;
    vram[0x1001] = 0x1211;
    engine.on_frame(machine());
    EXPECT_EQ(vram[0x1000], 0x10AA) << "not armed";
    engine.on_vram_write();
    EXPECT_TRUE(engine.vram_pass_pending());
    engine.on_frame(machine());
    EXPECT_EQ(vram[0x1000], 0x20AA);

    engine.on_vram_write();
    // The ROM pass waits for its image, but the VRAM pass does not wait for VRAM: it needs a new
    // write notice, load or language change to run again.
    engine.on_frame(MachineView{true, rom.data(), 0x10000, wram.data(), nullptr});
    EXPECT_FALSE(engine.vram_pass_pending()) << "the pass is spent without a PPU";
}

TEST_F(XlateEngine, GuardedVramPatchFollowsItsGuardNotItsPlace) {
    load(
        "[[vram_patch]]\naddress = 0x400\nsource_hex = \"01020304\"\nguard_address = 0x200\n"
        "guard_hex = \"5AA5\"\nfr_hex = \"31323334\"\n"
        "[[vram_patch]]\naddress = 0x500\nsource_hex = \"0102\"\nguard_address = 0xFFFF\n"
        "guard_hex = \"0000\"\nfr_hex = \"3132\"\n");
    const struct {
        uint16_t guard;
        Bytes place;
        Bytes after;
    } cases[] = {
        {0xA55A, {0xEE, 0xEE, 0xEE, 0xEE}, {0x31, 0x32, 0x33, 0x34}},  // neither source nor target
        {0xA55B, {0x01, 0x02, 0x03, 0x04}, {0x01, 0x02, 0x03, 0x04}},  // guard differs: even the source stays
        {0xA55A, {0x31, 0x32, 0x33, 0x34}, {0x31, 0x32, 0x33, 0x34}},
    };
    // The guard at byte 0x200 is word 0x100, so the bytes 5A A5 read as 0xA55A. Place bytes are
    // packed the same way, low half first.
    for (const auto& c : cases) {
        vram[0x100] = c.guard;
        vram[0x200] = static_cast<uint16_t>(c.place[0] | c.place[1] << 8);
        vram[0x201] = static_cast<uint16_t>(c.place[2] | c.place[3] << 8);
        // The source of the second patch, so its bytes alone would invite a write. Its guard
        // starts at the last byte of VRAM and would match zeros if the read wrapped to the start,
        // hence the expectation that this word stays.
        vram[0x280] = 0x0201;
        const uint64_t applies = engine.vram_applies();
        engine.set_language("fr");
        engine.on_frame(machine());
        EXPECT_EQ(vram_bytes(0x400, 4), c.after) << std::hex << c.guard;
        // The counter runs on through the loop, so the difference is compared. The third row
        // already holds its target and must not count as a write.
        EXPECT_EQ(engine.vram_applies() - applies, c.place == c.after ? 0u : 1u);
        EXPECT_EQ(vram[0x280], 0x0201) << "a guard past the end of VRAM";
    }
}

TEST_F(XlateEngine, NothingIsAppliedWithoutAWholeTable) {
    const std::string text = kXlateFont +
                             "[[rom_patch]]\naddress = 0x100\nsource_hex = \"1011121213\"\nfr = \"SALUT\"\n"
                             "[[ram_patch]]\naddress = 0x100\nsource_hex = \"1011121213\"\nfr = \"SALUT\"\n"
                             "not a key line\n";
    EXPECT_FALSE(engine.init(files.write(text).c_str(), "fr"));
    // The font fills 21 lines and the two patches four each, which puts the bad line at 30. Adding
    // lines to the shared font moves this number.
    EXPECT_EQ(engine.last_error(), "invalid translation line 30");
    EXPECT_EQ(engine.table().rom_patches.size(), 1u) << "what came before the bad line stays";
    put(rom, 0x100, kHello);
    put(wram, 0x100, kHello);
    // The ROM patch read before the error is still in the table, so it is the failed load, not an
    // empty list, that has to stop the passes.
    engine.on_frame(machine());
    EXPECT_EQ(at(rom, 0x100, 5), kHello);
    EXPECT_EQ(at(wram, 0x100, 5), kHello);
    EXPECT_EQ(engine.identity(), "off");

    engine.set_language("de");
    EXPECT_EQ(engine.language(), "de");
    EXPECT_TRUE(engine.rom_pass_pending());
    EXPECT_FALSE(engine.loaded());
    engine.on_frame(machine());
    // The language change armed the pass, but a frame without a loaded table must not spend it.
    EXPECT_TRUE(engine.rom_pass_pending());
}

// The entry points the game calls, on the process's one engine.
class XlateEntryPoints : public ::testing::Test {
   protected:
    // The engine outlives the test, so without this its table and language would carry over into
    // the next one.
    void TearDown() override { snes_text_xlate_shutdown_c(); }
    // Returns all 16 characters, so a test can see which ones were left as #. Tests after the text
    // itself cut it at the terminator with c_str(). A capacity above 16 would allow writes past
    // the buffer.
    std::string identity(int capacity) {
        std::string buffer(16, '#');
        snes_text_xlate_identity_c(buffer.data(), capacity);
        return buffer;
    }
    XlateTableFiles files;
};

TEST_F(XlateEntryPoints, InitIdentityAndLastError) {
    EXPECT_EQ(snes_text_xlate_init_c(nullptr, "fr"), 0);
    EXPECT_STREQ(snes_text_xlate_last_error_c(), "missing translation table path");
    EXPECT_EQ(snes_text_xlate_init_c("", "fr"), 0);
    EXPECT_EQ(identity(16).c_str(), std::string("off"));

    const std::string missing = files.dir() + "/none.toml";
    EXPECT_EQ(snes_text_xlate_init_c(missing.c_str(), "fr"), 0);
    EXPECT_EQ(snes_text_xlate_last_error_c(), "cannot open translation table: " + missing);

    const std::string path = files.write(kXlateFont);
    ASSERT_EQ(snes_text_xlate_init_c(path.c_str(), "abcde"), 1);
    EXPECT_STREQ(snes_text_xlate_last_error_c(), "") << "a load starts from a reset state";
    // The explicit length of 4 keeps the terminator and the # after it in the expected string;
    // without it the literal would end at ab.
    EXPECT_EQ(identity(3).substr(0, 4), std::string("ab\0#", 4)) << "cut to capacity - 1 and terminated";
    EXPECT_EQ(identity(0), std::string(16, '#'));
    EXPECT_EQ(identity(-1), std::string(16, '#'));
    // Nothing to compare: the call passes by returning without a write through the null pointer.
    snes_text_xlate_identity_c(nullptr, 8);
    snes_text_xlate_set_language_c(nullptr);
    EXPECT_EQ(identity(16).c_str(), std::string("off"));
    snes_text_xlate_set_language_c("de");
    EXPECT_EQ(identity(16).c_str(), std::string("de"));
    snes_text_xlate_shutdown_c();
    EXPECT_EQ(identity(16).c_str(), std::string("off"));
}

TEST_F(XlateEntryPoints, StatsAreValidJsonEvenWithControlBytesAndCutBuffersKeepTheirLength) {
    const std::string path = files.write(
        "fallback_x = \"y\"\n" + kXlateFont + "[[rom_patch]]\n[[entry]]\n[[vram_patch]]\n[[vram_patch]]\n",
        "tab\there\x01\"q\\.toml");
    // The file name and the language both hold control bytes, and the name a quote and a backslash
    // too. The parser rejects them unescaped, so a successful parse with equal values proves the
    // escaping.
    ASSERT_EQ(snes_text_xlate_init_c(path.c_str(), "x\x1F\n"), 1);
    char buffer[1024];
    const int length = snes_text_xlate_debug_json_c(nullptr, buffer, sizeof buffer);
    ASSERT_EQ(length, static_cast<int>(std::strlen(buffer)));
    const nlohmann::json stats = nlohmann::json::parse(buffer);
    EXPECT_EQ(stats["ok"], true);
    EXPECT_EQ(stats["language"], "x\x1F\n");
    EXPECT_EQ(stats["effective_language"], "x\x1F\n");
    EXPECT_EQ(stats["table"], path);
    // Records without any fields still count as patches, whereas incomplete glyph records are
    // dropped by the reader.
    EXPECT_EQ(stats["rom_patches"], 1);
    EXPECT_EQ(stats["ram_patches"], 1);
    EXPECT_EQ(stats["vram_patches"], 2);
    EXPECT_EQ(stats["glyphs"], 7);
    EXPECT_EQ(stats["language_fallbacks"], 1);
    EXPECT_EQ(stats["rom_applies"], 0);
    // The null command above and stats give the same report.
    EXPECT_EQ(snes_text_xlate_debug_json_c("stats", buffer, sizeof buffer), length);

    snes_text_xlate_set_language_c("x");
    ASSERT_GT(snes_text_xlate_debug_json_c("stats", buffer, sizeof buffer), 0);
    // x has the fallback y, which is reported in its place; the earlier language has no fallback
    // and is reported as itself.
    EXPECT_EQ(nlohmann::json::parse(buffer)["effective_language"], "y");

    char small[10];
    // The return value is the full length, as with snprintf, so a result of at least the capacity
    // tells the caller that the text was cut. Ten bytes hold nine characters and the terminator.
    EXPECT_GT(snes_text_xlate_debug_json_c("stats", small, sizeof small), 9);
    EXPECT_STREQ(small, "{\"ok\":tru");

    const std::string unsupported = "{\"ok\":false,\"error\":\"unsupported xlate command\"}";
    EXPECT_EQ(snes_text_xlate_debug_json_c("dump", buffer, sizeof buffer), 48);
    EXPECT_EQ(buffer, unsupported);
    EXPECT_EQ(snes_text_xlate_debug_json_c("dump", small, sizeof small), 48);
    EXPECT_STREQ(small, "{\"ok\":fal");
    // Here the snprintf likeness ends: a null buffer or a capacity of 0 gives 0, so such a call
    // cannot be used to ask for the needed size.
    EXPECT_EQ(snes_text_xlate_debug_json_c("stats", nullptr, 10), 0);
    EXPECT_EQ(snes_text_xlate_debug_json_c("stats", small, 0), 0);
}

}  // namespace
