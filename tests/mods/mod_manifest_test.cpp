// Guards the manifest reader against accepting a manifest it should refuse (or refusing with
// the wrong message or line), against losing or misplacing what a valid manifest declares, and
// against version or save-namespace texts that would step outside their folders.
#include "mods/mod_manifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kSha(64, 'a');

// A valid manifest's first eleven lines: the package, one target, one feature.
const std::string kHead =
    "format_version = 1\n"   // 1
    "id = \"demo\"\n"        // 2
    "version = \"1.0.0\"\n"  // 3
    "name = \"Demo\"\n"      // 4
    "[[target]]\n"           // 5
    "game_id = \"game\"\n"   // 6
    "rom_sha256 = \"" +
    kSha +
    "\"\n"                                              // 7
    "[[feature]]\n"                                     // 8
    "id = \"main\"\n"                                   // 9
    "name = \"Main\"\n"                                 // 10
    "[[feature]]\nid = \"other\"\nname = \"Other\"\n";  // 11-13

// SetUp runs before each test body, so m_dir is set before write or read uses it. All texts of one
// test go through the same manifest.toml, so each must be read before the next one is written.
class ModManifest : public ::testing::Test {
   protected:
    void SetUp() override { m_dir = pellory_test_temp_dir("manifest"); }

    // Binary mode keeps the bytes as given, which the CRLF and non-UTF-8 texts depend on, and
    // trunc drops a longer earlier text. The stream is a temporary, so it is flushed and closed at
    // the end of its statement, before the path reaches the reader.
    fs::path write(const std::string& text) {
        const fs::path path = m_dir / "manifest.toml";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }
    // The reader's message for `text`, or "ok".
    std::string read(const std::string& text, Pellory::Package* out = nullptr) {
        Pellory::Package package;
        std::string error;
        const bool ok = Pellory::read_manifest(write(text), package, &error);
        // Success and an empty error must go together: a refusal without a message, or a message
        // left by a successful read, fails here whichever text is being read.
        EXPECT_EQ(ok, error.empty()) << error;
        // The package is handed over after a refusal too, and the assignment replaces what the
        // caller's object held, so a second read into the same object starts afresh.
        if (out) *out = std::move(package);
        return ok ? "ok" : error;
    }

    fs::path m_dir;
};

std::string field(const char* key, int line) {
    return std::string("invalid or unsupported manifest field '") + key + "' on line " + std::to_string(line);
}

// The rows under Reading fail on a line or table as it is taken in, and most name the line; those
// under Checking fail on what was declared and name no line. The package fields are checked first:
// a text with an empty [[target]] and no feature is refused for its package fields, not for its
// target.
TEST_F(ModManifest, EveryRefusalHasItsMessage) {
    // The label in what is printed only when a row fails. The message must match in full, so a
    // changed wording in the reader has to be changed here as well.
    struct Row {
        const char* what;
        std::string text;
        std::string message;
    };
    const std::string opt = "[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"Opt\"\n";
    // [[external_rom]] shares its ids with [[resource]] inside a feature, so a second r in main is
    // a duplicate under either header.
    const std::string res = "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"Res\"\n";
    // A key given twice takes its last value, so a row that appends another file line replaces
    // p.bps and tests only the path rule. The path a/../../x is refused because it goes down one
    // folder and up two, ending outside the package.
    const std::string pat = "[[patch]]\nfeature = \"main\"\nid = \"p\"\nfile = \"p.bps\"\n";
    // Variant ids are unique across the package, not per feature: appending feature = "other" to
    // the second v moves it and it is still a duplicate. Several rows sit one past the last
    // accepted value: address 0x20000 after 0x1FFFF, value 0x100 after 0xFF, nine pokes after
    // eight, and 9223372036854775808, which is 2^63 and one more than int64 holds.
    const std::string var = "[[variant]]\nfeature = \"main\"\nid = \"v\"\nmodule = \"m\"\n";
    // Some versions reach the rule only after unescaping: the file holds 1\\2 and 1\t2, which
    // decode to a backslash and a tab, while C:\Games fails because \G is no accepted escape. The
    // byte-order mark is a separate literal before format_version because f is a hex digit and
    // would be read as part of \xBF. A plugin may only name a feature already declared above it,
    // so the row that declares late afterwards is refused.
    const Row rows[] = {
        // Reading.
        {"plugin naming no feature", kHead + "[[plugin]]\nfeature = \"nope\"\nid = \"p\"\n",
         "plugin has an invalid feature or id"},
        {"plugin id failing the id rule", kHead + "[[plugin]]\nfeature = \"main\"\nid = \"P\"\n[[feature]]\n",
         "plugin has an invalid feature or id"},
        {"plugin before its feature",
         "[[plugin]]\nfeature = \"late\"\nid = \"p\"\n[[feature]]\nid = \"late\"\n",
         "plugin has an invalid feature or id"},
        {"plugin with only an id", kHead + "[[plugin]]\nid = \"p\"\n", "plugin has an invalid feature or id"},
        {"choice before any option", kHead + "[[option.choice]]\n", "option.choice appears before option"},
        {"unknown section", kHead + "[[tables]]\n", "unsupported manifest section [[tables]]"},
        {"empty section name", kHead + "[[ ]]\n", "unsupported manifest section [[]]"},
        {"single-bracket table", kHead + "[feature]\n", "invalid manifest line 14"},
        {"unclosed header", kHead + "\n# gap\n[[feature\n", "invalid manifest line 16"},
        {"format_version 2", "format_version = 2\n", field("format_version", 1)},
        {"format_version quoted", "format_version = \"1\"\n", field("format_version", 1)},
        {"unknown package key", "\n\nauthors = \"x\"\n", field("authors", 3)},
        {"author after a header", kHead + "author = \"x\"\n", field("author", 14)},
        {"array value", "name = [\"a\"]\n", field("name", 1)},
        {"inline table value", "name = { a = 1 }\n", field("name", 1)},
        {"a = b = c", "name = b = c\n", field("name", 1)},
        {"unclosed string", "name = \"abc\n", field("name", 1)},
        {"bad escape", "name = \"C:\\Games\"\n", field("name", 1)},
        {"unicode escape", "name = \"\\u0041\"\n", field("name", 1)},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         "format_version = 1\n",
         field("\xEF\xBB\xBF"
               "format_version",
               1)},
        {"byte-order mark before a comment", "\xEF\xBB\xBF# comment\n", "invalid manifest line 1"},
        {"non-UTF-8 key", "n\xFFme = \"x\"\n", field("n\xFFme", 1)},
        {"very long line", kHead + std::string(1 << 20, 'x') + "\n", "invalid manifest line 14"},
        {"resolver", "resolver = \"imperative\"\n", field("resolver", 1)},
        {"save_compatibility not a string", "save_compatibility = 5\n", field("save_compatibility", 1)},
        {"version with a slash", "version = \"1/2\"\n", field("version", 1)},
        {"version with a backslash", "version = \"1\\\\2\"\n", field("version", 1)},
        {"version with a colon", "version = \"c:1\"\n", field("version", 1)},
        {"version with a control byte", "version = \"1\\t2\"\n", field("version", 1)},
        {"version dot", "version = \".\"\n", field("version", 1)},
        {"version dot dot", "version = \"..\"\n", field("version", 1)},
        {"boolean in quotes", kHead + "default_enabled = \"true\"\n", field("default_enabled", 14)},
        {"boolean capitalised", kHead + "presentation_only = True\n", field("presentation_only", 14)},
        {"option type", kHead + opt + "type = \"float\"\n", field("type", 18)},
        {"option type bare", kHead + opt + "type = boolean\n", field("type", 18)},
        {"option default in brackets", kHead + opt + "default = [1]\n", field("default", 18)},
        {"option min in hexadecimal", kHead + opt + "min = 0x10\n", field("min", 18)},
        {"option max quoted", kHead + opt + "max = \"5\"\n", field("max", 18)},
        {"resource size 0", kHead + res + "size = 0\n", field("size", 18)},
        {"resource size negative", kHead + res + "size = -1\n", field("size", 18)},
        {"resource required quoted", kHead + res + "required = \"true\"\n", field("required", 18)},
        {"selector_wram address", kHead + var + "selector_wram = \"0x20000=1\"\n",
         field("selector_wram", 18)},
        {"selector_wram value", kHead + var + "selector_wram = \"0x10=0x100\"\n", field("selector_wram", 18)},
        {"selector_wram without =", kHead + var + "selector_wram = \"0x10\"\n", field("selector_wram", 18)},
        {"selector_wram bare", kHead + var + "selector_wram = 0x10=1\n", field("selector_wram", 18)},
        {"selector_order beyond int64", kHead + var + "selector_order = 9223372036854775808\n",
         field("selector_order", 18)},
        {"nine boot pokes", kHead + var + "boot_pokes = \"1=1,2=2,3=3,4=4,5=5,6=6,7=7,8=8,9=9\"\n",
         field("boot_pokes", 18)},
        {"boot poke address", kHead + var + "boot_pokes = \"0x1000000=1\"\n", field("boot_pokes", 18)},
        {"boot poke value", kHead + var + "boot_pokes = \"0x10=0x100\"\n", field("boot_pokes", 18)},
        {"boot poke without =", kHead + var + "boot_pokes = \"0x10\"\n", field("boot_pokes", 18)},
        {"boot_entry", kHead + var + "boot_entry = 0x1000000\n", field("boot_entry", 18)},
        {"variant key in a patch", kHead + pat + "module = \"m\"\n", field("module", 18)},
        // Checking.
        {"no format_version",
         "id = \"demo\"\nversion = \"1\"\nname = \"D\"\n[[target]]\ngame_id = \"g\"\n"
         "rom_sha256 = \"" +
             kSha + "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n",
         "manifest is missing required package fields"},
        {"capital id", "format_version = 1\nid = \"Demo\"\n", "manifest is missing required package fields"},
        {"empty version", "format_version = 1\nid = \"d\"\nversion = \"\"\nname = \"D\"\n",
         "manifest is missing required package fields"},
        {"no target",
         "format_version = 1\nid = \"d\"\nversion = \"1\"\nname = \"D\"\n[[feature]]\nid = \"f\"\n",
         "manifest is missing required package fields"},
        {"no feature", "format_version = 1\nid = \"d\"\nversion = \"1\"\nname = \"D\"\n[[target]]\n",
         "manifest is missing required package fields"},
        {"upper-case rom digest",
         kHead + "[[target]]\ngame_id = \"g\"\nrom_sha256 = \"" + std::string(64, 'A') + "\"\n",
         "manifest has an invalid target"},
        {"target without game", kHead + "[[target]]\nrom_sha256 = \"" + kSha + "\"\n",
         "manifest has an invalid target"},
        {"duplicate feature", kHead + "[[feature]]\nid = \"main\"\nname = \"Again\"\n",
         "manifest has an invalid or duplicate feature"},
        {"feature without name", kHead + "[[feature]]\nid = \"x\"\n",
         "manifest has an invalid or duplicate feature"},
        {"option of no feature", kHead + "[[option]]\nfeature = \"nope\"\nid = \"o\"\nlabel = \"L\"\n",
         "manifest has an invalid option"},
        {"duplicate option", kHead + opt + opt, "manifest has an invalid option"},
        {"option without label", kHead + "[[option]]\nfeature = \"main\"\nid = \"o\"\n",
         "manifest has an invalid option"},
        {"boolean default", kHead + opt + "default = \"yes\"\n", "Opt must be true or false"},
        {"choice default not a choice", kHead + opt + "type = \"choice\"\ndefault = \"z\"\n",
         "Opt has an unknown choice"},
        {"integer step 0", kHead + opt + "type = \"integer\"\ndefault = 0\nstep = 0\n",
         "Opt is outside its allowed range"},
        {"integer default off the step",
         kHead + opt + "type = \"integer\"\ndefault = 3\nmax = 10\nstep = 2\n",
         "Opt is outside its allowed range"},
        {"choice without label",
         kHead + opt + "type = \"choice\"\ndefault = \"a\"\n[[option.choice]]\nvalue = \"a\"\n",
         "choice option has no valid choices"},
        {"capital shared key", kHead + res + "shared_key = \"Rom\"\n",
         "manifest has an invalid shared resource key or sha256"},
        {"short normalized digest", kHead + res + "normalized_sha256 = \"abc\"\n",
         "manifest has an invalid shared resource key or sha256"},
        {"resource of no feature", kHead + "[[resource]]\nfeature = \"nope\"\nid = \"r\"\nlabel = \"L\"\n",
         "manifest has an invalid resource"},
        {"duplicate resource",
         kHead + res + "[[external_rom]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"Again\"\n",
         "manifest has an invalid resource"},
        {"resource sha1", kHead + res + "normalized_sha1 = \"" + std::string(40, 'g') + "\"\n",
         "manifest has an invalid resource sha1"},
        {"resource sha256", kHead + res + "sha256 = \"" + std::string(63, 'a') + "\"\n",
         "manifest has an invalid resource sha256"},
        {"patch climbing out", kHead + pat + "file = \"a/../../x\"\n", "manifest has an invalid patch"},
        {"patch from the root", kHead + pat + "file = \"/x\"\n", "manifest has an invalid patch"},
        {"patch from a backslash", kHead + pat + "file = \"\\\\x\"\n", "manifest has an invalid patch"},
        {"patch on a drive", kHead + pat + "file = \"c:x\"\n", "manifest has an invalid patch"},
        {"patch without file", kHead + pat + "file = \"\"\n", "manifest has an invalid patch"},
        {"duplicate patch", kHead + pat + pat, "manifest has an invalid patch"},
        {"patch target digest", kHead + pat + "target_sha256 = \"x\"\n",
         "manifest has an invalid patch target_sha256"},
        {"variant without module", kHead + var + "module = \"\"\n",
         "manifest has an invalid or duplicate variant"},
        {"variant id across features", kHead + var + var + "feature = \"other\"\n",
         "manifest has an invalid or duplicate variant"},
        {"save namespace with a slash", kHead + var + "save_namespace = \"a/b\"\n",
         "manifest has an invalid or duplicate variant"},
        {"save namespace dot dot", kHead + var + "save_namespace = \"..\"\n",
         "manifest has an invalid or duplicate variant"},
        {"source_rom of another feature",
         kHead + "[[external_rom]]\nfeature = \"other\"\nid = \"rom\"\nlabel = \"R\"\n" + var +
             "source_rom = \"rom\"\n",
         "variant 'v' names a source_rom that is not an external_rom of its feature"},
        {"undeclared patch", kHead + pat + var + "patch = \"q\"\n",
         "variant 'v' names a patch that is not declared by its feature"},
    };
    // EXPECT lets the remaining rows run after a failure, and row.what tells which one it was.
    for (const Row& row : rows) EXPECT_EQ(read(row.text), row.message) << row.what;

    // The path used here does not exist, because write stores its texts under another name.
    Pellory::Package package;
    std::string error;
    EXPECT_FALSE(Pellory::read_manifest(m_dir / "missing.toml", package, &error));
    EXPECT_EQ(error, "cannot open manifest: " + (m_dir / "missing.toml").string());
    // The error pointer is optional: with null the refusal is still reported through the result.
    EXPECT_FALSE(Pellory::read_manifest(m_dir / "missing.toml", package, nullptr));

    // A caller's earlier text is no reason to keep it.
    error = "stale";
    // The package has been through two failed reads and is passed again as it is. The exact
    // comparison that follows would also fail if the new message were appended to the stale one.
    EXPECT_FALSE(Pellory::read_manifest(write(kHead + "[[option]]\nfeature = \"nope\"\n"), package, &error));
    EXPECT_EQ(error, "manifest has an invalid option");
}

// Two reads share p. The first shows that line ends and odd bytes do not disturb the reader; the
// second replaces p and puts several values right on the accepted side of the limits that the
// refusal table steps over.
TEST_F(ModManifest, ValidManifestFillsThePackage) {
    // CRLF line ends and non-UTF-8 bytes in a value.
    std::string crlf;
    // Each \n becomes \r\n and other characters pass unchanged. The description line follows the
    // last table of kHead, the feature other, so it belongs to that feature and is found with
    // features.back().
    for (char c : kHead + "description = \"caf\xE9\"\n")
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    Pellory::Package p;
    ASSERT_EQ(read(crlf, &p), "ok");
    // E9 alone is not valid UTF-8, yet it is kept as it stands, and no \r is left at the end of
    // the value. A stray byte in a key makes the key unknown instead.
    EXPECT_EQ(p.features.back().description, "caf\xE9");

    // ASSERT stops the test here, since the checks below index into vectors that a refused
    // manifest may leave short. Option c names its default y before either choice appears, so the
    // default can only be judged once the choices are read. The source_rom of v1 is met by main's
    // rom, declared under [[resource]]; side may have its own rom because resource ids need to
    // differ only within a feature.
    ASSERT_EQ(
        read("format_version = 1\n"
             "id = \"demo\"\n"
             "version = \"2.0\"\n"
             "name = \"First\"\n"
             "name = \"Demo # kept\" # later line wins, comment dropped\n"
             "resolver = \"declarative\"\n"
             "save_compatibility = \"anything\"\n"
             "[[target]]\ngame_id = \"game\"\nrom_sha256 = \"" +
                 kSha +
                 "\"\n"
                 "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
                 "[[plugin]]\n"  // an empty plugin table is harmless
                 "[[plugin]]\nfeature = \"main\"\nid = \"pl.one\"\n"
                 "[[plugin]]\nfeature = \"main\"\nid = \"pl.one\"\n"
                 "[[option]]\nfeature = \"main\"\nid = \"b\"\nlabel = \"B\"\n"
                 "[[option]]\nfeature = \"main\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\n"
                 "min = 0\nmax = 10\ndefault = +5\n"
                 "[[option]]\nfeature = \"main\"\nid = \"q\"\nlabel = \"Q\"\ntype = \"integer\"\nmax = 9\n"
                 "default = \"5\"\n"
                 "[[option]]\nfeature = \"main\"\nid = \"t\"\nlabel = \"T\"\ndefault = true\n"
                 "[[option]]\nfeature = \"main\"\nid = \"c\"\nlabel = \"C\"\ntype = \"choice\"\ndefault = "
                 "\"y\"\n"
                 "[[option.choice]]\nvalue = \"x\"\nlabel = \"X\"\n"
                 "[[feature]]\nid = \"side\"\nname = \"Side\"\ngroup = \"Extras\"\npresentation_only = true\n"
                 "[[option.choice]]\nvalue = \"y\"\nlabel = \"Y\"\n"  // still the last option's
                 "[[resource]]\nfeature = \"main\"\nid = \"rom\"\nlabel = \"ROM\"\nformat = \"n64\"\n"
                 "size = 8388608\nnormalized_sha1 = \"" +
                 std::string(40, 'b') +
                 "\"\n"
                 "[[resource]]\nfeature = \"main\"\nid = \"dir\"\nlabel = \"Dir\"\nformat = \"folder\"\n"
                 "required = false\nshared_key = \"shared.dir\"\n"
                 "[[external_rom]]\nfeature = \"side\"\nid = \"rom\"\nlabel = \"Other\"\n"
                 "[[patch]]\nfeature = \"main\"\nid = \"fix\"\nfile = \"patches/fix.bps\"\n"
                 "[[variant]]\nfeature = \"main\"\nid = \"v1\"\nmodule = \"mod.v1\"\nsource_rom = \"rom\"\n"
                 "patch = \"fix\"\nselector_wram = \" 0x1FFFF = 0xFF \"\nselector_order = -3\n"
                 "boot_pokes = \"1=1\"\n"
                 "boot_pokes = \"0x7E0000=1, ,0x7E0001=2,3=3,4=4,5=5,6=6,7=7,0xFFFFFF=0xFF,\"\n"
                 "boot_entry = \"0xFFFFFF\"\n"
                 "[[variant]]\nfeature = \"side\"\nid = \"v2\"\nmodule = \"mod.v2\"\ndisplay_name = \"Two\"\n"
                 "boot_pokes = \"\"\nboot_entry = 0x8000\n",
             &p),
        "ok");

    EXPECT_FALSE(p.builtin);
    EXPECT_EQ(p.format_version, 1);
    // The second name line replaced the first. The # inside the quotes belongs to the value, and
    // the one after the closing quote starts a comment.
    EXPECT_EQ(p.name, "Demo # kept");
    EXPECT_EQ(p.version, "2.0");
    // The reader does not fill in folder, although it was given a path inside m_dir.
    EXPECT_TRUE(p.folder.empty());
    ASSERT_EQ(p.features.size(), 2u);
    // The feature main gives no group and falls back to General.
    EXPECT_EQ(p.features[0].group, "General");
    EXPECT_TRUE(p.features[0].default_enabled);
    // Three [[plugin]] tables yield two entries: the empty one adds nothing, and the repeated id
    // is kept twice rather than merged.
    EXPECT_EQ(p.features[0].plugins, (std::vector<std::string>{"pl.one", "pl.one"}));
    EXPECT_EQ(p.features[1].group, "Extras");
    EXPECT_TRUE(p.features[1].presentation_only);
    // The preceding feature set default_enabled = true; that must not carry over to side, which
    // leaves the key out.
    EXPECT_FALSE(p.features[1].default_enabled);

    // Options keep the order of the text, b, n, q, t, c, and the indices below rely on it.
    ASSERT_EQ(p.options.size(), 5u);
    // Option b states only its feature, id and label, so its type, default, range and step are all
    // defaults.
    EXPECT_EQ(p.options[0].type, Pellory::OptionType::boolean);
    EXPECT_EQ(p.options[0].default_value, "false");
    EXPECT_EQ(p.options[0].min, 0);
    EXPECT_EQ(p.options[0].max, 1);
    EXPECT_EQ(p.options[0].step, 1);
    // The text +5 is stored as 5, without its sign. Option q writes its default in quotes and gets
    // the same result, and the bare true of t is stored as text.
    EXPECT_EQ(p.options[1].default_value, "5");
    EXPECT_EQ(p.options[2].default_value, "5");
    EXPECT_EQ(p.options[3].default_value, "true");
    // The choice y stands after [[feature]] side but still goes to c, because a feature header
    // does not end the current option.
    ASSERT_EQ(p.options[4].choices.size(), 2u);
    EXPECT_EQ(p.options[4].choices[1].value, "y");

    // Both kinds of header fill one vector in text order: main's rom, main's dir, then side's rom
    // from [[external_rom]].
    ASSERT_EQ(p.resources.size(), 3u);
    // Patterns and description follow from the format: n64 gives three patterns, folder leaves
    // both texts empty, and a resource without a format gets the general ones.
    EXPECT_EQ(p.resources[0].file_patterns, "*.z64,*.v64,*.n64");
    EXPECT_EQ(p.resources[0].file_description, "Nintendo 64 ROM");
    EXPECT_EQ(p.resources[0].size, 8388608);
    // This resource does not write required, so true is the default; dir has to turn it off.
    EXPECT_TRUE(p.resources[0].required);
    EXPECT_EQ(p.resources[1].file_patterns, "");
    EXPECT_EQ(p.resources[1].file_description, "");
    EXPECT_FALSE(p.resources[1].required);
    EXPECT_EQ(p.resources[1].shared_key, "shared.dir");
    EXPECT_EQ(p.resources[2].file_patterns, "*");
    EXPECT_EQ(p.resources[2].file_description, "Owner resource");
    // A size of 0 means that none was declared; writing size = 0 in the manifest is refused.
    EXPECT_EQ(p.resources[2].size, 0);

    ASSERT_EQ(p.patches.size(), 1u);
    EXPECT_EQ(p.patches[0].file, "patches/fix.bps");
    ASSERT_EQ(p.variants.size(), 2u);
    const Pellory::PackageVariant& v1 = p.variants[0];
    // The variant v1 sets neither a display name nor a save namespace, so both take its id.
    EXPECT_EQ(v1.display_name, "v1");
    EXPECT_EQ(v1.save_namespace, "v1");
    EXPECT_TRUE(v1.has_selector_wram);
    // Spaces around both numbers of the selector text are ignored, and each number is the highest
    // one accepted.
    EXPECT_EQ(v1.selector_wram_address, 0x1FFFFu);
    EXPECT_EQ(v1.selector_wram_value, 0xFF);
    EXPECT_EQ(v1.selector_order, -3);
    // The later boot_pokes line replaces the earlier one, so 1=1 is gone. The blank item and the
    // trailing comma are skipped: 0x7E0000, 0x7E0001, 3, 4, 5, 6, 7 and 0xFFFFFF make exactly the
    // eight that are allowed.
    ASSERT_EQ(v1.boot_pokes.size(), 8u);
    EXPECT_EQ(v1.boot_pokes[0].address, 0x7E0000u);
    EXPECT_EQ(v1.boot_pokes[1].value, 2);
    EXPECT_EQ(v1.boot_pokes[7].address, 0xFFFFFFu);
    EXPECT_EQ(v1.boot_pokes[7].value, 0xFF);
    // A quoted number is accepted here just like the bare 0x8000 of v2.
    EXPECT_EQ(v1.boot_entry, 0xFFFFFFu);
    const Pellory::PackageVariant& v2 = p.variants[1];
    EXPECT_EQ(v2.display_name, "Two");
    EXPECT_FALSE(v2.has_selector_wram);
    // An empty boot_pokes text is accepted and means no pokes.
    EXPECT_TRUE(v2.boot_pokes.empty());
    EXPECT_EQ(v2.boot_entry, 0x8000u);
}

}  // namespace
