// Guards the translation table reader against values landing in the wrong field (a number read
// as octal, a hex string with separators refused, a quoted '#' cut as a comment), against rules
// applied out of order, and against bad lines that are accepted or reported at the wrong line.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "content/snes_text_xlate_internal.h"
#include "xlate_fixture.h"

namespace {

using Pellory::TextXlate::Bytes;
using Pellory::TextXlate::parse_table;
using Pellory::TextXlate::Patch;
using Pellory::TextXlate::Table;

// The text passes through two layers of escaping: a doubled backslash in the C++ literal is one
// backslash in the file, which the reader then decodes itself. A null check is allowed for a case
// where the error text is the whole result.
struct ReaderCase {
    const char* name;
    std::string text;
    std::string error;  // empty: the read succeeds
    std::function<void(const Table&)> check;
};

// Falls back to an empty static patch, so a case whose record was lost fails its expectations
// instead of calling front() on an empty list. The size check is an EXPECT because ASSERT macros
// need a function returning void.
const Patch& only_rom_patch(const Table& t) {
    static const Patch none;
    EXPECT_EQ(t.rom_patches.size(), 1u);
    return t.rom_patches.empty() ? none : t.rom_patches.front();
}

std::vector<ReaderCase> reader_cases() {
    return {
        {"header names are trimmed",
         "[[ glyph ]]\nchar = \"A\"\nhex = \"41\"\n[[  rom_patch  ]]\naddress = 1\n", "",
         [](const Table& t) {
             ASSERT_EQ(t.glyphs.size(), 1u);
             EXPECT_EQ(t.glyphs[0].character, "A");
             EXPECT_EQ(only_rom_patch(t).address, 1u);
         }},
        {"a quoted # is text, a # after the closing quote a comment",
         "[[rom_patch]]\nfr = \"N#1\" # comment \"x\"\nde = \"a\\\"#b\"#c\n", "",
         [](const Table& t) {
             // The quotes inside the comment must not stretch the value: the string ends at the
             // first unescaped quote.
             EXPECT_EQ(only_rom_patch(t).text_targets.at("fr"), "N#1");
             // The escaped quote leaves the string open, so the first # is still text. The second
             // # follows the closing quote with no space between and starts the comment.
             EXPECT_EQ(only_rom_patch(t).text_targets.at("de"), "a\"#b");
         }},
        {"separators and white space between hex pairs",
         "[[rom_patch]]\nsource_hex = \"0a-0B:0c_0D \\t0e\"\nfr_hex = \"\"\n", "",
         [](const Table& t) {
             // The tab stands in the file as a backslash and a t, so escapes have to be decoded
             // before the hex pairs are read. Case of the digits does not matter.
             EXPECT_EQ(only_rom_patch(t).source, (Bytes{0x0A, 0x0B, 0x0C, 0x0D, 0x0E}));
             // An empty hex string is a valid value of zero bytes: the entry exists, and at()
             // would throw if it did not.
             EXPECT_TRUE(only_rom_patch(t).hex_targets.at("fr").empty());
         }},
        {"odd hex falls through to a text target under the key's name",
         "[[rom_patch]]\nsource_hex = \"0a0b0\"\nfr_hex = \"0g\"\n", "",
         [](const Table& t) {
             const Patch& p = only_rom_patch(t);
             EXPECT_TRUE(p.source.empty());
             // Five digits leave half a byte over, and g is no hex digit. Such a value is kept
             // whole under its full key, so fr_hex appears here as a language name with its suffix
             // still on.
             EXPECT_EQ(p.text_targets.at("source_hex"), "0a0b0");
             EXPECT_EQ(p.text_targets.at("fr_hex"), "0g");
             EXPECT_TRUE(p.hex_targets.empty());
         }},
        {"a quoted address is a text target and the address stays 0",
         "[[rom_patch]]\naddress = \"16\"\nguard_address = \"2\"\n", "",
         [](const Table& t) {
             const Patch& p = only_rom_patch(t);
             // A number has to be unquoted. Quoting moves the value to the text targets, which is
             // why a stray address of 0 and an extra target appear together.
             EXPECT_EQ(p.address, 0u);
             EXPECT_EQ(p.guard_address, 0u);
             EXPECT_EQ(p.text_targets.at("address"), "16");
             EXPECT_EQ(p.text_targets.at("guard_address"), "2");
         }},
        {"numbers: hex prefix, decimal with leading zeros, a sign wrapping modulo 2^32",
         "[[rom_patch]]\naddress = 0x1F\n[[rom_patch]]\naddr = 31\n[[rom_patch]]\naddress = 010\n"
         "[[rom_patch]]\naddress = -1\n[[rom_patch]]\naddress = +0XfFfFfFfF\n"
         "[[rom_patch]]\naddress = 4294967296\n[[rom_patch]]\naddress = 0x\n"
         "[[rom_patch]]\naddress = 12abc\n",
         "",
         [](const Table& t) {
             ASSERT_EQ(t.rom_patches.size(), 8u);
             // 010 is ten, not octal eight; -1 wraps to 0xFFFFFFFF. The last three, 2^32, a prefix
             // without digits and digits followed by letters, end as 0.
             const uint32_t want[] = {31, 31, 10, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0};
             for (size_t i = 0; i < 8; i++) EXPECT_EQ(t.rom_patches[i].address, want[i]) << "patch " << i;
             // Unlike a quoted address, a malformed bare number leaves no text target behind.
             for (size_t i = 5; i < 8; i++) EXPECT_TRUE(t.rom_patches[i].text_targets.empty()) << i;
         }},
        {"an unquoted hex value is nothing, not even a text",
         "[[rom_patch]]\nsource_hex = 0102\nfr_hex = 0102\n", "",
         [](const Table& t) {
             const Patch& p = only_rom_patch(t);
             // The mirror image of a quoted address: hex bytes need quotes, and the bare 0102 is
             // dropped from both kinds of target.
             EXPECT_TRUE(p.source.empty());
             EXPECT_TRUE(p.hex_targets.empty());
             EXPECT_TRUE(p.text_targets.empty());
         }},
        {"guard keys; a bare _hex key is too short for a hex target",
         "[[vram_patch]]\nguard_address = 0x20\nguard_hex = \"aa bb\"\n_hex = \"01\"\nfr_hex = \"02\"\n", "",
         [](const Table& t) {
             ASSERT_EQ(t.vram_patches.size(), 1u);
             const Patch& p = t.vram_patches[0];
             EXPECT_EQ(p.guard_address, 0x20u);
             EXPECT_EQ(p.guard, (Bytes{0xAA, 0xBB}));
             // With nothing in front of the suffix there is no language to file the bytes under,
             // so the key stays whole and its value stays text. fr_hex on the next line becomes
             // bytes for fr.
             EXPECT_EQ(p.text_targets.at("_hex"), "01");
             EXPECT_EQ(p.hex_targets.at("fr"), Bytes{0x02});
         }},
        {"a later line for a language replaces the earlier one; bad escapes are ignored",
         "[[rom_patch]]\nfr = \"one\"\nfr = \"two\"\nde = \"ok\"\nde = \"c:\\path\"\nit = \"x\\\"\n", "",
         [](const Table& t) {
             const Patch& p = only_rom_patch(t);
             EXPECT_EQ(p.text_targets.at("fr"), "two");
             // Backslash p is no known escape, so the second de line is dropped as a whole and the
             // earlier value survives.
             EXPECT_EQ(p.text_targets.at("de"), "ok");
             // The backslash escapes the last quote, which leaves the string without an end; the
             // line yields no entry, yet the read goes on.
             EXPECT_EQ(p.text_targets.count("it"), 0u);
         }},
        {"ram_patch, entry and glyph_label fill one list in file order",
         "[[ram_patch]]\naddress = 1\n[[entry]]\naddress = 2\n[[vram_patch]]\naddress = 9\n"
         "[[glyph_label]]\naddress = 3\n",
         "",
         [](const Table& t) {
             ASSERT_EQ(t.ram_patches.size(), 3u);
             // The three spellings carry addresses 1, 2 and 3 in file order, so index i must hold
             // i + 1. The VRAM record between them goes to its own list and leaves no gap.
             for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(t.ram_patches[i].address, i + 1);
             ASSERT_EQ(t.vram_patches.size(), 1u);
         }},
        {"glyphs: aliases, file order, records without a character or bytes dropped",
         "[[glyph]]\nutf8 = \"A\"\nbytes_hex = \"01\"\n[[glyph]]\nchar = \"B\"\n[[glyph]]\nchar = \"C\"\n"
         "hex = \"\"\n[[glyph]]\nhex = \"04\"\n[[glyph]]\nchar = \"DE\"\nhex = \"05 06\"\n"
         "[[glyph]]\nchar = \"A\"\nhex = \"07\"\n",
         "",
         [](const Table& t) {
             // Six records go in. B has no bytes, C has an empty hex string and the fourth has no
             // character, which leaves A, DE and the second A. Duplicates are kept here; the
             // encoder settles them by order.
             ASSERT_EQ(t.glyphs.size(), 3u);
             EXPECT_EQ(t.glyphs[0].character, "A");
             EXPECT_EQ(t.glyphs[0].bytes, Bytes{0x01});
             EXPECT_EQ(t.glyphs[1].character, "DE");
             EXPECT_EQ(t.glyphs[2].bytes, Bytes{0x07});
         }},
        {"top level: default and both fallback spellings; [[]] returns to it",
         "default_lang = \"de\"\nfallback_fr = \"de\"\nit_fallback = \"fr\"\nfallback_ = \"x\"\n"
         "_fallback = \"y\"\nfallback_fr = \"en\"\n[[rom_patch]]\n[[]]\nes_fallback = \"fr\"\n",
         "",
         [](const Table& t) {
             EXPECT_EQ(t.default_language, "de");
             // The bare prefix fallback_ files x under the empty name, while the bare suffix
             // _fallback adds nothing. For fr the later line wins, so de becomes en.
             const std::map<std::string, std::string> want = {
                 {"", "x"}, {"es", "fr"}, {"fr", "en"}, {"it", "fr"}};
             EXPECT_EQ(t.fallbacks, want);
             // Had [[]] not closed the record, es_fallback would have become a text target of this
             // patch.
             EXPECT_TRUE(only_rom_patch(t).text_targets.empty());
         }},
        {"an invalid default is ignored; an invalid fallback_ value tried as _fallback is still invalid",
         "default_lang = de\nfallback_x_fallback = 1\n", "",
         [](const Table& t) {
             // Both values lack quotes. The second key fits the prefix form and the suffix form,
             // and neither may accept the bare 1.
             EXPECT_EQ(t.default_language, "en");
             EXPECT_TRUE(t.fallbacks.empty());
         }},
        {"key lines of unknown sections and stray top-level keys count for nothing",
         "fr = \"top\"\n[[font]]\nchar = \"A\"\nhex = \"41\"\n[rom_patch]x = 1\n", "",
         [](const Table& t) {
             // The char and hex lines would make a valid glyph if an unknown section were mistaken
             // for one. The last line contains an equals sign after its single brackets, so it
             // passes as a key line of that section and opens no record.
             EXPECT_TRUE(t.glyphs.empty());
             EXPECT_TRUE(t.rom_patches.empty());
         }},
        {"CRLF lines", "[[rom_patch]]\r\naddress = 7\r\nfr = \"x\"\r\n", "",
         [](const Table& t) {
             // The carriage return has to go before the number is read, since trailing characters
             // turn a number into 0, as 12abc shows.
             EXPECT_EQ(only_rom_patch(t).address, 7u);
             EXPECT_EQ(only_rom_patch(t).text_targets.at("fr"), "x");
         }},
        {"a byte-order mark fails a comment on line 1", "\xEF\xBB\xBF# made by hand\n[[glyph]]\n",
         "invalid translation line 1", nullptr},
        {"a byte-order mark makes a first key line unknown",
         "\xEF\xBB\xBF"
         "default_lang = \"fr\"\n",
         "", [](const Table& t) { EXPECT_EQ(t.default_language, "en"); }},
        {"a line without '=' stops the read at its physical line; what came before stays",
         "# comment\n\n[[rom_patch]]\naddress = 5\n[[glyph]]\nchar = \"B\"\n[rom_patch]\naddress = 6\n",
         "invalid translation line 7",
         [](const Table& t) {
             EXPECT_EQ(only_rom_patch(t).address, 5u);
             EXPECT_EQ(t.glyphs.size(), 1u) << "records are only dropped at the end of a whole read";
         }},
        {"a line without '=' in an unknown section is still an error", "[[notes]]\nfree text\n",
         "invalid translation line 2", nullptr},
        {"an escaped backslash closes no string; a backslash ending a line keeps it whole",
         "[[rom_patch]]\nfr = \"a\\\\\" # \"b\nde = \"z#\\\n", "",
         [](const Table& t) {
             // The pair of backslashes is one literal backslash, so the quote after it does close
             // the string, and the unpaired quote in the comment is ignored.
             EXPECT_EQ(only_rom_patch(t).text_targets.at("fr"), "a\\");
             // An unterminated value is dropped without an error because the line does have its
             // equals sign.
             EXPECT_EQ(only_rom_patch(t).text_targets.count("de"), 0u);
         }},
    };
}

TEST(XlateTableReader, ReadsEachFormAndRule) {
    XlateTableFiles files;
    for (const ReaderCase& c : reader_cases()) {
        SCOPED_TRACE(c.name);
        // A fresh table and error for each case are needed because the reader adds to what it is
        // given.
        Table table;
        std::string error;
        const bool ok = parse_table(files.write(c.text), table, error);
        EXPECT_EQ(ok, c.error.empty());
        EXPECT_EQ(error, c.error);
        if (c.check) c.check(table);
    }
}

TEST(XlateTableReader, AFileThatCannotBeReadNamesItsPath) {
    XlateTableFiles files;
    // The directory is here because opening one as a stream can succeed on some platforms and fail
    // at the first read; both failures must give the same message.
    for (const std::string& path : {files.dir() + "/missing.toml", files.dir()}) {
        Table table;
        std::string error;
        EXPECT_FALSE(parse_table(path, table, error)) << path;
        EXPECT_EQ(error, "cannot open translation table: " + path);
    }
}

TEST(XlateTableReader, AddsToWhatTheTableHolds) {
    XlateTableFiles files;
    Table table;
    std::string error;
    ASSERT_TRUE(parse_table(files.write("[[rom_patch]]\naddress = 1\n"), table, error));
    // The second read must append, not clear, so the first patch keeps index 0 and the new one
    // follows it.
    ASSERT_TRUE(parse_table(files.write("[[rom_patch]]\naddress = 2\n", "second.toml"), table, error));
    ASSERT_EQ(table.rom_patches.size(), 2u);
    EXPECT_EQ(table.rom_patches[1].address, 2u);
}

}  // namespace
