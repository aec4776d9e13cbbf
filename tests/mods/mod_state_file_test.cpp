// Guards the state file against a selection that does not come back as it was saved (values
// with escapes, options that share a name with a key, resource paths, the "has_choice" mark),
// against text a TOML reader reads differently, against a reader that lets malformed or
// misplaced lines change the selection, against a failed or interrupted save that leaves a
// missing or half file, against a damaged file skipped silently and written over without a copy,
// and against a temporary selection that leaks into the player's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "file_limit.h"
#include "mod_fixture.h"
#include "mods/mod_commit.h"
#include "mods/mod_runtime_c.h"
#include "mods/mod_state.h"
#include "platform/platform_diag.h"
#include "platform/platform_process.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Pellory::FeatureSelection;
using Pellory::PackageSelection;
using Pellory::Runtime;
using Selections = std::map<std::string, PackageSelection>;

// One line per fact of a selection, in map order, so a table can say what a reading gave.
std::string describe(const Runtime& runtime) {
    // Keys and values go in raw, without escaping, so a value that holds a newline spreads over
    // two lines of the result. That does no harm here, because both sides of a comparison go
    // through the same code or are written out by hand.
    std::string out;
    for (const auto& [key, path] : runtime.shared_resources) out += "shared " + key + "=" + path + "\n";
    for (const auto& [package_id, package] : runtime.selections) {
        out += "package " + package_id + "@" + package.version + "\n";
        // A package gets its own line before its features, so one with no features at all still
        // differs from one that is absent.
        for (const auto& [feature_id, feature] : package.feature_selections) {
            // " chosen" appears only when has_choice is set. "off" alone is an entry that came
            // into being without a decision, while "off chosen" is one that was switched off.
            out += "feature " + package_id + "/" + feature_id + (feature.enabled ? " on" : " off") +
                   (feature.has_choice ? " chosen" : "") + "\n";
            for (const auto& [key, value] : feature.values) out += "  value " + key + "=" + value + "\n";
            for (const auto& [key, path] : feature.resource_paths)
                out += "  resource " + key + "=" + path + "\n";
        }
    }
    return out;
}

// Feeds the parser from memory, past the opening of the file, so it has no result to check: what
// the parser made of the text shows only in the runtime.
void read_text(Runtime& runtime, const std::string& text) {
    std::istringstream in(text);
    Pellory::read_state_stream(runtime, in);
}

// Builds an entry as if somebody had decided on it. has_choice is set even when enabled is false,
// because a deliberate "off" has to survive a save as well.
FeatureSelection feature(bool enabled, std::map<std::string, std::string> values = {},
                         std::map<std::string, std::string> paths = {}) {
    FeatureSelection f;
    f.enabled = enabled;
    f.has_choice = true;
    f.values = std::move(values);
    f.resource_paths = std::move(paths);
    return f;
}

// Each test gets a mods root inside its own temporary folder. SetUp sets only the path of that
// root and does not create it, so the tests that save first also rely on save_state to make the
// folder.
class ModStateFile : public ::testing::Test {
   protected:
    void SetUp() override {
        m_dir = pellory_test_temp_dir("modstate");
        m_runtime.root = m_dir / "mods";
    }
    std::string saved() const { return pellory_test_read_file((m_runtime.root / "state.toml").string()); }
    // Lists bare names, sorted because a directory iterator promises no order. Comparing the whole
    // list catches a leftover temporary or an unexpected copy, whatever it is called.
    static std::vector<std::string> entries(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Helper files such as out.json and the log go here, beside the mods root and not in it, so
    // they cannot show up in entries().
    fs::path m_dir;
    Runtime m_runtime;
};

TEST_F(ModStateFile, SaveWritesTheBlocksInOrderByteForByte) {
    std::string error;
    // An empty selection still writes the format line, so the file exists and is valid after the
    // first save.
    ASSERT_TRUE(Pellory::save_state(m_runtime, error)) << error;
    EXPECT_EQ(saved(), "format_version = 1\n");

    // "shared.rom" is given before "empty.key" and b.pkg before a.pkg, yet the file lists them in
    // key order, since the maps sort them. An empty shared path is written out as path = "".
    m_runtime.shared_resources = {{"shared.rom", "/roms/base.sfc"}, {"empty.key", ""}};
    m_runtime.selections["b.pkg"].version = "";
    m_runtime.selections["b.pkg"].feature_selections["z"] = feature(false);
    m_runtime.selections["a.pkg"].version = "1.2.0";
    // The name holds a quote, a backslash, a tab, a newline and a carriage return, each of which
    // needs an escape in the file. "blank" has an empty path and gets no resource block below,
    // unlike the shared resource with an empty path.
    m_runtime.selections["a.pkg"].feature_selections["main"] =
        feature(true, {{"speed", "2"}, {"name", "say \"hi\"\\\t\n\r"}}, {{"rom", "/x/y.sfc"}, {"blank", ""}});
    ASSERT_TRUE(Pellory::save_state(m_runtime, error)) << error;
    // The order matters to a reader that works line by line: shared resources, then the packages,
    // then each feature with its values and its resources directly behind it. [feature.values] has
    // no id of its own and belongs to the feature block above it.
    EXPECT_EQ(
        saved(),
        "format_version = 1\n"
        "\n[[shared_resource]]\nid = \"empty.key\"\npath = \"\"\n"
        "\n[[shared_resource]]\nid = \"shared.rom\"\npath = \"/roms/base.sfc\"\n"
        "\n[[package]]\nid = \"a.pkg\"\nversion = \"1.2.0\"\n"
        "\n[[package]]\nid = \"b.pkg\"\nversion = \"\"\n"
        "\n[[feature]]\npackage_id = \"a.pkg\"\nid = \"main\"\nenabled = true\n"
        "\n[feature.values]\nname = \"say \\\"hi\\\"\\\\\\t\\n\\r\"\nspeed = \"2\"\n"
        "\n[[resource]]\npackage_id = \"a.pkg\"\nfeature_id = \"main\"\nid = \"rom\"\npath = \"/x/y.sfc\"\n"
        "\n[[feature]]\npackage_id = \"b.pkg\"\nid = \"z\"\nenabled = false\n");
    EXPECT_EQ(entries(m_runtime.root), std::vector<std::string>{"state.toml"}) << "no temporary left";
}

TEST_F(ModStateFile, WhatIsSavedReadsBackAsTheSameSelection) {
    // Picks values that a careless parser would break: a '#' inside quotes, an option named like
    // the key "enabled", multi-byte UTF-8, an empty value, and a path with the byte 0xff, which is
    // not valid UTF-8. No resource path is empty here, because a save drops those and the
    // comparison would fail.
    const Selections original = {
        {"a.pkg",
         {"1.0.0",
          {{"main", feature(true,
                            {{"text", "q\" b\\ t\t n\n r\r # not a comment"},
                             {"enabled", "an option called enabled"},
                             {"utf8", "\xc3\xa9\xe2\x82\xac"},
                             {"empty", ""}},
                            {{"rom", "/path with spaces/\xff.sfc"}, {"dir", "C:\\mods\\x"}})},
           {"off", feature(false)}}}},
        {"b.pkg", {"", {}}},
    };
    m_runtime.selections = original;
    m_runtime.shared_resources = {{"k", "/shared/path"}};
    std::string error;
    ASSERT_TRUE(Pellory::save_state(m_runtime, error)) << error;

    // A second runtime that shares only the root, so what it holds can have come from nowhere but
    // the file.
    Runtime back;
    back.root = m_runtime.root;
    back.selections["stale"].version = "9";  // reading starts from nothing
    ASSERT_TRUE(Pellory::read_state(back, error)) << error;
    EXPECT_EQ(describe(back), describe(m_runtime));
    // has_choice has no key in the file. It comes back from the mere presence of an "enabled"
    // line, even when that line says false.
    EXPECT_TRUE(back.selections.at("a.pkg").feature_selections.at("off").has_choice);
}

TEST_F(ModStateFile, PythonsTomlReaderReadsTheSameSelection) {
#ifndef PELLORY_PYTHON3
    PELLORY_TEST_NEEDS("no python3");
#else
    // The selection has at least one entry of each block kind, because the at() calls below throw
    // on an array that the file does not contain. It also stays within valid UTF-8, which TOML
    // demands, so the 0xff path of the round-trip test has no place here.
    m_runtime.shared_resources = {{"shared.a", "/s/a"}, {"shared.b", ""}};
    m_runtime.selections = {
        {"a.pkg",
         {"2.0",
          {{"f1", feature(true, {{"speed", "3"}, {"label_text", "x \"y\" \\z\\"}, {"dash-id", "\xc3\xa9"}},
                          {{"rom", "/r.sfc"}, {"pack", "/p.msu"}})},
           {"f2", feature(false, {}, {{"rom", "/other.sfc"}})}}}},
        {"b.pkg", {"", {{"g", feature(true, {{"v", ""}})}}}},
        {"c.pkg", {"1", {}}},
    };
    std::string error;
    ASSERT_TRUE(Pellory::save_state(m_runtime, error)) << error;
    const std::string out = (m_dir / "out.json").string();
    const std::string file = (m_runtime.root / "state.toml").string();
    // The script takes the output path first and then the file to parse. Its result is a JSON
    // object keyed by that file's path, hence the at(file) below.
    const int status =
        platform_run_process({PELLORY_PYTHON3, PELLORY_TEST_SOURCE_DIR "/mods/toml_reference.py", out, file},
                             (m_dir / "log").string());
    // Exit status 3 means that this Python lacks the module, which says nothing about the state
    // file, so it is handled before the check for 0.
    if (status == 3) PELLORY_TEST_NEEDS("python3 has no tomllib");
    ASSERT_EQ(status, 0) << pellory_test_read_file((m_dir / "log").string());
    const json result = json::parse(pellory_test_read_file(out)).at(file);
    ASSERT_TRUE(result.at("ok").get<bool>()) << result.dump();
    const json& doc = result.at("value");

    // Rebuilds a selection from the parsed document without using the project's own reader. A
    // mistake that the writer and the reader share would pass the round-trip test but not this
    // one.
    Runtime seen;
    EXPECT_EQ(doc.at("format_version"), 1);
    for (const json& s : doc.at("shared_resource")) seen.shared_resources[s.at("id")] = s.at("path");
    for (const json& p : doc.at("package")) seen.selections[p.at("id")].version = p.at("version");
    for (const json& f : doc.at("feature")) {
        FeatureSelection& entry = seen.selections[f.at("package_id")].feature_selections[f.at("id")];
        entry.enabled = f.at("enabled").get<bool>();
        entry.has_choice = true;
        // A feature without options has no values table, as with f2 here, and at() would throw on
        // it.
        if (f.contains("values")) {
            for (const auto& [key, value] : f.at("values").items()) entry.values[key] = value;
        }
    }
    // Resources form one top-level array and name their owner by two ids. This loop has to look
    // the feature up again, as nesting does not tell where a resource belongs.
    for (const json& r : doc.at("resource"))
        seen.selections[r.at("package_id")]
            .feature_selections[r.at("feature_id")]
            .resource_paths[r.at("id")] = r.at("path");
    EXPECT_EQ(describe(seen), describe(m_runtime));
#endif
}

TEST_F(ModStateFile, TheReaderSkipsWhatItCannotPlace) {
    // A catalog for the search of a resource block without its feature: "late" is the first
    // feature of a.pkg's selected version that declares the resource "rom".
    Pellory::Package a = mod_fixture::package(
        "a.pkg", "1.0",
        {mod_fixture::feature("early"), mod_fixture::feature("late"), mod_fixture::feature("later")});
    // "early" declares nothing and both "late" and "later" declare "rom". Taking the first feature
    // of the package would give "early", and letting the last match win would give "later", so
    // only the right search ends at "late".
    for (const char* owner : {"late", "later"}) {
        Pellory::Resource rom;
        rom.feature = owner;
        rom.id = "rom";
        a.resources.push_back(rom);
    }
    mod_fixture::install(m_runtime, a);

    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // The two prefixes open a block and give its ids, so a row need only add the lines it is
    // about. Neither sets a version or "enabled", which is why such rows expect an empty version
    // and "off" without "chosen".
    const std::string pkg = "[[package]]\nid = \"a.pkg\"\n";
    const std::string feat = "[[feature]]\npackage_id = \"a.pkg\"\nid = \"f\"\n";
    // Lines take effect in the order they stand. With "enabled = true" before "id", no feature
    // exists yet to switch on, so the result is "off" and not chosen. An unknown header leaves the
    // previous block open, so "version" after [[other]] still lands on a.pkg. The NUL row passes
    // lengths, 16 and 18, because a plain literal would end at the NUL: version = "a, the NUL, b"
    // and the newline make 16 bytes.
    const Case cases[] = {
        {"empty file", "", ""},
        {"keys before any header", "id = \"x\"\nversion = \"1\"\nformat_version = 1\n", ""},
        {"the head line only", "format_version = 1\n", ""},
        {"version before id", "[[package]]\nversion = \"1\"\nid = \"a.pkg\"\n", "package a.pkg@\n"},
        {"unknown header keeps the section", pkg + "[[other]]\nversion = \"2\"\n", "package a.pkg@2\n"},
        {"unknown key and a key of another section",
         pkg + "colour = \"red\"\nenabled = true\npath = \"/p\"\n", "package a.pkg@\n"},
        {"bad escape and unquoted text are ignored",
         pkg + "version = \"1\\q\"\nversion = 1.0\nversion = \"ok\" trailing\nversion = \"2\"\n",
         "package a.pkg@2\n"},
        {"comments, CRLF and blanks around '='",
         "[[package]]\r\n  id=\"a.pkg\"   # note\r\nversion   =   \"#1\"\r\n", "package a.pkg@#1\n"},
        {"a header with spaces is no header", pkg + "[[ feature ]]\nversion = \"3\"\n", "package a.pkg@3\n"},
        {"enabled before id", "[[feature]]\npackage_id = \"a.pkg\"\nenabled = true\nid = \"f\"\n",
         "package a.pkg@\nfeature a.pkg/f off\n"},
        {"enabled that is not a boolean", feat + "enabled = \"true\"\nenabled = yes\n",
         "package a.pkg@\nfeature a.pkg/f off\n"},
        {"feature without package", "[[feature]]\nid = \"f\"\nenabled = true\n[feature.values]\nk = \"v\"\n",
         ""},
        {"values taken literally, last one wins",
         feat +
             "enabled = true\n[feature.values]\n\"quoted\" = \"1\"\nk = \"a\"\nk = \"b\"\nenabled = \"s\"\n",
         "package a.pkg@\nfeature a.pkg/f on chosen\n  value \"quoted\"=1\n  value enabled=s\n  value k=b\n"},
        {"values after a package block", pkg + "[feature.values]\nk = \"v\"\n", "package a.pkg@\n"},
        {"duplicate blocks merge, later values win",
         pkg + "version = \"1\"\n" + pkg + "version = \"2\"\n" + feat + "enabled = true\n" + feat +
             "enabled = false\n",
         "package a.pkg@2\nfeature a.pkg/f off chosen\n"},
        {"resource path before its id",
         "[[resource]]\npackage_id = \"a.pkg\"\nfeature_id = \"f\"\npath = \"/early\"\nid = \"rom\"\n",
         "package a.pkg@\nfeature a.pkg/f off\n  resource rom=\n"},
        {"resource without feature id finds the first declaring feature",
         "[[resource]]\npackage_id = \"a.pkg\"\nid = \"rom\"\npath = \"/r.sfc\"\n",
         "package a.pkg@\nfeature a.pkg/late off\n  resource rom=/r.sfc\n"},
        {"resource that no feature declares",
         "[[resource]]\npackage_id = \"a.pkg\"\nid = \"nothing\"\npath = \"/r.sfc\"\n", "package a.pkg@\n"},
        {"resource of a package not in the catalog",
         "[[resource]]\npackage_id = \"gone\"\nfeature_id = \"x\"\nid = \"r\"\npath = \"/p\"\n",
         "package gone@\nfeature gone/x off\n  resource r=/p\n"},
        {"shared path before id, then after",
         "[[shared_resource]]\npath = \"/lost\"\nid = \"k\"\npath = \"/kept\"\n[[shared_resource]]\nid = "
         "\"\"\n"
         "path = \"/no-id\"\n",
         "shared k=/kept\n"},
        {"non-UTF-8 bytes pass through", pkg + "version = \"\xff\xfe\x80\"\n\xc0\xc1 = junk\n",
         "package a.pkg@\xff\xfe\x80\n"},
        {"a NUL in a line", pkg + std::string("version = \"a\0b\"\n", 16),
         std::string("package a.pkg@a\0b\n", 18)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same runtime serves each row, so the reader has to drop the previous selection
        // itself. The catalog installed above must outlive that, or the row that searches for the
        // declaring feature would find nothing.
        read_text(m_runtime, c.text);
        EXPECT_EQ(describe(m_runtime), c.expected);
    }
}

TEST_F(ModStateFile, ReadingTheFileFromDisk) {
    std::string error;
    // Nothing there: an empty selection.
    m_runtime.selections["old"].version = "1";
    // A missing file is the normal state before the first save and counts as success, but it must
    // still clear what the runtime held before.
    ASSERT_TRUE(Pellory::read_state(m_runtime, error)) << error;
    EXPECT_TRUE(m_runtime.selections.empty());

    // A folder where the file should be cannot be read.
    fs::create_directories(m_runtime.root / "state.toml");
    // Something is there but cannot be read, which must not pass for a missing file: taken as
    // empty, the next save would start from a lost selection.
    EXPECT_FALSE(Pellory::read_state(m_runtime, error));
    EXPECT_EQ(error, "cannot read mod state");
    fs::remove(m_runtime.root / "state.toml");

    // 50 MB of junk before one block is read to its end.
    {
        std::ofstream out(m_runtime.root / "state.toml", std::ios::binary);
        // One line of 1,048,576 bytes, written 50 times with a newline each, makes 52,428,850
        // bytes. That tests very long lines as well as a large file.
        const std::string junk(1 << 20, 'x');
        for (int i = 0; i < 50; i++) out << junk << "\n";
        out << "[[package]]\nid = \"late.pkg\"\nversion = \"7\"\n";
    }
    // Drops the message left by the failed reading above, so that a failure here does not print
    // the old one.
    error.clear();
    ASSERT_TRUE(Pellory::read_state(m_runtime, error)) << error;
    EXPECT_EQ(describe(m_runtime), "package late.pkg@7\n");
}

// A damaged line or a cut file is said, file and line, and the rest is read as before; the file as
// it was is kept beside it once before the first save writes over it, never over a copy kept
// earlier. A key this build does not know (a later build's, or a misspelt one) is said and passed
// over, but it is no damage: it had the file set aside as one.
TEST_F(ModStateFile, ADamagedFileIsSaidLineByLineAndKeptAsideOnceBeforeASaveWritesOverIt) {
    const std::string good =
        "format_version = 1\n"
        "\n[[package]]\nid = \"a.pkg\"\nversion = \"1\"\n"
        "\n[[feature]]\npackage_id = \"a.pkg\"\nid = \"f\"\nenabled = true\n"
        "\n[[feature]]\npackage_id = \"a.pkg\"\nid = \"g\"\nenabled = true\n";
    const std::string read_good = "package a.pkg@1\nfeature a.pkg/f on chosen\nfeature a.pkg/g on chosen\n";
    const std::string path = (m_runtime.root / "state.toml").string();
    struct Case {
        const char* what;
        std::string text;
        std::string read;               // what the reading gave
        std::vector<std::string> said;  // the lines said, after "mods: <path>:"
        // Whether the first save must set the file aside. It is a field of its own because a line
        // can be reported without being damage, as the rows with unknown keys show.
        bool damaged;
    };
    const Case cases[] = {
        {"a whole file", good, read_good, {}, false},
        {"a misspelt value",
         good.substr(0, good.size() - 5) + "tlue\n",
         "package a.pkg@1\nfeature a.pkg/f on chosen\nfeature a.pkg/g off\n",
         {"15: skipped a damaged line (the value is neither true nor false)"},
         true},
        {"cut inside a line",
         good.substr(0, good.size() - 3),
         "package a.pkg@1\nfeature a.pkg/f on chosen\nfeature a.pkg/g off\n",
         {"15: skipped a damaged line (the value is neither true nor false; the file ends inside it)"},
         true},
        {"cut after a whole value",
         good.substr(0, good.size() - 1),
         read_good,
         {"15: the file ends inside this line; it may have been cut short"},
         true},
        {"cut inside a header",
         good.substr(0, good.find("[[feature]]") + 5),
         "package a.pkg@1\n",
         {"7: skipped a damaged line (neither a block's header nor 'key = value'; the file ends inside it)"},
         true},
        {"a misspelt key",
         "format_version = 1\n\n[[package]]\nid = \"a.pkg\"\nversoin = \"1\"\n",
         "package a.pkg@\n",
         {"5: ignored the key 'versoin', which this build does not know"},
         false},
        {"a key of a later build",
         good + "sticker = \"blue\"\n",
         read_good,
         {"16: ignored the key 'sticker', which this build does not know"},
         false},
        {"a string without its quotes",
         "format_version = 1\n\n[[package]]\nid = a.pkg\n",
         "",
         {"4: skipped a damaged line (the value is no quoted text)"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the copies kept by the previous row, which would otherwise take the name
        // "state.toml.damaged" and push this row's copy to the next one.
        fs::remove_all(m_runtime.root);
        fs::create_directories(m_runtime.root);
        // The unnamed stream closes at the end of this statement, so the bytes are in the file
        // before read_state opens it.
        std::ofstream(path, std::ios::binary) << c.text;
        // Made anew for each row and before the reading, so it holds this row's messages and none
        // from earlier rows.
        PlatformDiagCapture diag;
        std::string error;
        ASSERT_TRUE(Pellory::read_state(m_runtime, error)) << error;
        EXPECT_EQ(describe(m_runtime), c.read);
        std::vector<std::string> said;
        for (const std::string& line : c.said) said.push_back("mods: " + path + ":" + line);
        // Compares the full list, so an extra message fails as surely as a missing one, and the
        // whole file must give none.
        EXPECT_EQ(diag.texts("mods"), said);

        // The first save keeps the file as it was; later ones keep nothing more.
        ASSERT_TRUE(Pellory::save_state(m_runtime, error)) << error;
        // The second save writes over a file that is whole again. Setting that one aside too would
        // leave a second copy, which the list of entries below would show.
        ASSERT_TRUE(Pellory::save_state(m_runtime, error)) << error;
        const std::string written = saved();
        if (!c.damaged) {
            EXPECT_EQ(entries(m_runtime.root), std::vector<std::string>{"state.toml"});
            continue;
        }
        EXPECT_EQ(entries(m_runtime.root), (std::vector<std::string>{"state.toml", "state.toml.damaged"}));
        // The copy has to hold the bytes as they were read, cut end included, not a cleaned-up
        // rewrite.
        EXPECT_EQ(pellory_test_read_file(path + ".damaged"), c.text);
        EXPECT_EQ(diag.count_containing(("kept the damaged " + path + " as " + path + ".damaged").c_str()),
                  1u);

        // Damaged again in a later run: kept under the next free name, the first copy untouched.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text << "\njunk\n";
        // Reading the damage anew is what makes the next save keep a copy again. Without this call
        // the runtime would know only the file it wrote itself.
        ASSERT_TRUE(Pellory::read_state(m_runtime, error)) << error;
        ASSERT_TRUE(Pellory::save_state(m_runtime, error)) << error;
        EXPECT_EQ(entries(m_runtime.root),
                  (std::vector<std::string>{"state.toml", "state.toml.damaged", "state.toml.damaged.1"}));
        EXPECT_EQ(pellory_test_read_file(path + ".damaged"), c.text);
        EXPECT_EQ(pellory_test_read_file(path + ".damaged.1"), c.text + "\njunk\n");
        // The added junk line changes nothing in the selection, so this save must give the same
        // bytes as the first one did.
        EXPECT_EQ(saved(), written);
    }
}

TEST_F(ModStateFile, AFailedSaveLeavesThePreviousFileWhole) {
    std::string error;
    m_runtime.selections["a.pkg"].version = "1";
    ASSERT_TRUE(Pellory::save_state(m_runtime, error)) << error;

    m_runtime.selections["a.pkg"].version = "2";
    // The first save had no file to replace; this one does, so it shows that publishing works over
    // an existing file before the failures below are tried.
    ASSERT_TRUE(Pellory::save_state(m_runtime, error)) << error;
    EXPECT_NE(saved().find("version = \"2\""), std::string::npos);

    // A full disk: the write fails, the old file stays whole and no temporary is left (an empty
    // "state.toml.tmp" stayed behind).
    const std::string two = saved();
    m_runtime.selections["a.pkg"].version = "3";
    {
        // The limit holds only inside these braces, so the checks afterwards and the later saves
        // run without it. ok() keeps a limit that could not be set from looking like a save that
        // wrongly succeeded.
        ScopedFileSizeLimit full(16);
        ASSERT_TRUE(full.ok());
        EXPECT_FALSE(Pellory::save_state(m_runtime, error));
    }
    EXPECT_EQ(error, "cannot finish writing mod state");
    EXPECT_EQ(saved(), two);
    EXPECT_EQ(entries(m_runtime.root), std::vector<std::string>{"state.toml"});

    // The file cannot be put in place: the system's reason is given and nothing is half written.
    Runtime blocked;
    blocked.root = m_dir / "blocked";
    // A folder with something in it stands where the file belongs, and a file cannot be renamed
    // over that. The writing itself can succeed, so this reaches the last step of the save.
    fs::create_directories(blocked.root / "state.toml" / "inside");
    EXPECT_FALSE(Pellory::save_state(blocked, error));
    // rfind with position 0 tests for a prefix. The next line then asks for more text behind it,
    // since the wording of the system's reason differs between platforms.
    EXPECT_EQ(error.rfind("cannot publish mod state: ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("cannot publish mod state: ").size());
    EXPECT_TRUE(fs::is_directory(blocked.root / "state.toml" / "inside"));
    EXPECT_EQ(entries(blocked.root), std::vector<std::string>{"state.toml"});

    // A mods root that cannot be made.
    Runtime nowhere;
    // The parent of this root is a regular file, so the folder cannot be created and the save
    // fails before anything is written.
    nowhere.root = m_dir / "a-file" / "mods";
    std::ofstream(m_dir / "a-file") << "x";
    EXPECT_FALSE(Pellory::save_state(nowhere, error));
    EXPECT_EQ(error, "cannot write mod state");
}

TEST_F(ModStateFile, ATemporarySelectionSavesThePlayersOwnWithTheNewFiles) {
    // The C functions take no runtime and work on this shared one, so the test cannot use
    // m_runtime beyond borrowing its root.
    Runtime& runtime = Pellory::state();
    runtime = Runtime{};
    runtime.root = m_runtime.root;
    EXPECT_EQ(snes_mod_runtime_begin_temporary_c(), 0);  // not initialised
    EXPECT_FALSE(runtime.temporary);

    runtime.initialized = true;
    runtime.selections["a.pkg"].version = "1.0";
    runtime.selections["a.pkg"].feature_selections["main"] =
        feature(true, {{"speed", "1"}}, {{"rom", "/own.sfc"}, {"pack", "/own.msu"}});
    ASSERT_EQ(snes_mod_runtime_begin_temporary_c(), 1);

    // The match changes versions, options and files, and adds a feature and a package.
    runtime.selections["a.pkg"].version = "2.0";
    FeatureSelection& main = runtime.selections["a.pkg"].feature_selections["main"];
    main.values["speed"] = "9";
    // Replaces the whole map, so "pack" is gone as well as "rom" changed. The checks below rely on
    // both.
    main.resource_paths = {{"rom", "/match.sfc"}};
    runtime.selections["a.pkg"].feature_selections["extra"] = feature(true, {{"x", "1"}}, {{"r", "/extra"}});
    runtime.selections["b.pkg"].version = "3";
    runtime.selections["b.pkg"].feature_selections["g"] = feature(true);

    // A second begin keeps the first copy.
    ASSERT_EQ(snes_mod_runtime_begin_temporary_c(), 1);
    // The live version is already "2.0" at this point. A second copy taken now would make the
    // match's selection the player's own.
    EXPECT_EQ(runtime.kept_selections.at("a.pkg").version, "1.0");

    std::string error;
    ASSERT_TRUE(Pellory::save_state(runtime, error)) << error;
    Runtime file;
    file.root = runtime.root;
    ASSERT_TRUE(Pellory::read_state(file, error));
    // The file mixes two sources. Version and options come from the kept copy (1.0, speed=1),
    // while resource paths come from the match (/match.sfc, and no pack). "extra" and b.pkg appear
    // because the match gave them entries, but switched off and without the option x or version 3.
    const std::string expected =
        "package a.pkg@1.0\n"
        "feature a.pkg/extra off chosen\n  resource r=/extra\n"
        "feature a.pkg/main on chosen\n  value speed=1\n  resource rom=/match.sfc\n"
        "package b.pkg@\n"
        "feature b.pkg/g off chosen\n";
    EXPECT_EQ(describe(file), expected);

    // Puts in leftovers of a match, a plugin, a failed commit and a cosmetic setting, so that the
    // checks after the end can tell a reset from values that were clean all along.
    runtime.committed.plugins.push_back({"p", "a.pkg", "main", nullptr});
    runtime.committed.ok = false;
    runtime.cosmetic_allow = "x";
    snes_mod_runtime_end_temporary_c();
    EXPECT_FALSE(runtime.temporary);
    EXPECT_TRUE(runtime.kept_selections.empty());
    EXPECT_TRUE(runtime.committed.ok);
    EXPECT_TRUE(runtime.committed.plugins.empty());
    EXPECT_TRUE(runtime.cosmetic_allow.empty());
    // The player's selection is back, with the files chosen during the match; "extra" and
    // b.pkg were created with nothing chosen.
    EXPECT_EQ(runtime.selections.at("a.pkg").version, "1.0");
    EXPECT_EQ(runtime.selections.at("a.pkg").feature_selections.at("main").values.at("speed"), "1");
    EXPECT_EQ(runtime.selections.at("a.pkg").feature_selections.at("main").resource_paths,
              (std::map<std::string, std::string>{{"rom", "/match.sfc"}}));
    // The entry read from the file above said "chosen", because the save writes "enabled = false"
    // and reading that line sets the mark. In memory nothing was decided, so the mark stays off.
    EXPECT_FALSE(runtime.selections.at("a.pkg").feature_selections.at("extra").has_choice);
    EXPECT_EQ(runtime.selections.at("b.pkg").version, "");

    // Ending again does nothing.
    runtime.selections["a.pkg"].version = "5";
    // The kept copy is empty by now. Restoring it again would wipe the selection, and "5" would be
    // lost.
    snes_mod_runtime_end_temporary_c();
    EXPECT_EQ(runtime.selections.at("a.pkg").version, "5");
    // The shared runtime outlives this test, so it is emptied for whichever test runs next in the
    // same process.
    runtime = Runtime{};
}

}  // namespace
