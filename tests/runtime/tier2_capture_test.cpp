// Guards tier-2 coverage capture against settings that resolve to the wrong source or value,
// journals that repeat or miss lines, manifests that are half-written, unparsable or replaced
// when a checkpoint fails, full tables that grow past their limits, and work-RAM routines whose
// changes are noticed at the wrong hits.
#include "runtime/tier2_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cpu_bus_fixture.h"
#include "file_limit.h"
#include "hw/cart/sa1.h"
#include "platform/platform_env.h"
#include "test_support.h"

namespace {

using nlohmann::json;

// Each variable that these tests set has to be listed here. The fixture and the settings loop
// clear the list, so a value from the shell or from an earlier case cannot decide a result.
constexpr const char* ENV[] = {"PELLORY_TIER2_CAPTURE",  "PELLORY_TIER2",        "PELLORY_TIER2_JOURNAL",
                               "PELLORY_TIER2_MANIFEST", "PELLORY_COVERAGE_DIR", "PELLORY_TIER2_VERBOSE"};

// Capture state and environment variables belong to the whole process, so the fixture resets both
// before and after each test. A test that ends early on a failed assertion therefore leaves
// nothing for the next one.
class Tier2Test : public CpuBusTest {
   protected:
    void SetUp() override {
        CpuBusTest::SetUp();
        for (const char* v : ENV) platform_env_set(v, nullptr);
        tier2_capture_forget_everything();
        dir = pellory_test_temp_dir("tier2");
    }
    void TearDown() override {
        tier2_capture_forget_everything();
        for (const char* v : ENV) platform_env_set(v, nullptr);
        CpuBusTest::TearDown();
    }

    // Capture on through the launch option, writing under the test folder.
    void start_capture() {
        platform_env_set("PELLORY_COVERAGE_DIR", dir.c_str());
        // A config value of -1 means no opinion and a launch value of 1 means on. The launch
        // option outranks the other sources, so capture starts whatever they say.
        tier2_capture_configure(0, -1, 1);
        ASSERT_EQ(tier2_capture_enabled(), 1);
        // The journal test expects these strings back in the identity of each row: "ab12" as
        // rom_sha256 and "lorom" as mapper.
        tier2_capture_set_identity("ab12", "main", "pd", "lorom");
    }

    // Temporaries of the file writer left anywhere under the test folder.
    int temporaries() const {
        int n = 0;
        // The search is recursive because capture makes a subfolder per title. Calling rfind with
        // position 0 tests for a prefix, and the comparison adds 0 or 1 to the count.
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
            n += e.path().filename().string().rfind(".pellory-tmp", 0) == 0;
        return n;
    }

    // Each line has to be a whole JSON document of its own. json::parse throws on a torn or blank
    // line, which fails the calling test, while the newline at the end of the file adds no extra
    // entry.
    static std::vector<json> read_lines(const std::string& path) {
        std::vector<json> out;
        std::istringstream in(pellory_test_read_file(path));
        for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
        return out;
    }

    std::string dir;
};

// One row of inputs and the result expected from them. A null environment string leaves that
// variable unset; config and launch take -1 for no opinion, 0 for off and 1 for on.
struct SettingCase {
    const char* name;
    const char* capture_env;  // PELLORY_TIER2_CAPTURE
    const char* short_env;    // PELLORY_TIER2
    const char* journal_env;  // PELLORY_TIER2_JOURNAL
    int config;
    int launch;
    bool selection;
    bool game_default;
    int active;
    const char* source;
};

// Together the rows fix the order: launch beats the environment variables, these beat config, and
// config beats the mod selection and the game default. For example, "off" with config 1, a mod
// selection and a game default still gives 0 from "environment", while adding launch 0 to "on"
// gives 0 from "launch".
const SettingCase SETTINGS[] = {
    {"nothing set", nullptr, nullptr, nullptr, -1, -1, false, false, 0, "default"},
    {"game default", nullptr, nullptr, nullptr, -1, -1, false, true, 1, "default"},
    {"mod selection", nullptr, nullptr, nullptr, -1, -1, true, false, 1, "mod"},
    {"config off beats the mod", nullptr, nullptr, nullptr, 0, -1, true, true, 0, "config"},
    {"config on", nullptr, nullptr, nullptr, 1, -1, false, false, 1, "config"},
    {"journal variable turns it on", nullptr, nullptr, "/tmp/j.jsonl", 0, -1, false, false, 1,
     "journal environment"},
    {"journal variable 0 does not", nullptr, nullptr, "0", -1, -1, false, false, 0, "default"},
    {"environment YES", "YES", nullptr, nullptr, 0, -1, false, false, 1, "environment"},
    {"environment off beats config", "off", nullptr, nullptr, 1, -1, true, true, 0, "environment"},
    {"short name when the long is empty", "", "true", nullptr, -1, -1, false, false, 1, "environment"},
    {"launch beats environment", "on", nullptr, nullptr, -1, 0, false, false, 0, "launch"},
    {"launch beats journal variable", nullptr, nullptr, "/tmp/j.jsonl", -1, 0, false, false, 0, "launch"},
    {"launch alone", nullptr, nullptr, nullptr, 0, 1, false, false, 1, "launch"},
    {"seven letters are checked and fall through", "enabled", nullptr, "/tmp/j.jsonl", 0, -1, false, false, 1,
     "journal environment"},
    {"eight letters are ignored", "disabled", nullptr, nullptr, 1, -1, false, false, 1, "config"},
};

TEST_F(Tier2Test, SettingsResolveByPrecedence) {
    for (const SettingCase& c : SETTINGS) {
        // Without a fresh start, the selection, default or launch value of the previous row would
        // carry over and could hide a wrong precedence.
        tier2_capture_forget_everything();
        for (const char* v : ENV) platform_env_set(v, nullptr);
        if (c.capture_env) platform_env_set("PELLORY_TIER2_CAPTURE", c.capture_env);
        if (c.short_env) platform_env_set("PELLORY_TIER2", c.short_env);
        if (c.journal_env) platform_env_set("PELLORY_TIER2_JOURNAL", c.journal_env);
        tier2_capture_set_default_enabled(c.game_default);
        // Selection and default are given before configure, which has to weigh them and not
        // overwrite them: the "mod selection" row passes -1 for both config and launch and still
        // expects capture on.
        tier2_capture_set_selection(c.selection);
        // The warning is printed while the settings are resolved, so the capture of stderr has to
        // begin before configure. GoogleTest allows one stderr capture at a time, so each row also
        // has to collect its own.
        testing::internal::CaptureStderr();
        tier2_capture_configure(1, c.config, c.launch);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(tier2_capture_enabled(), c.active) << c.name;
        EXPECT_STREQ(tier2_capture_setting_source(), c.source) << c.name;
        const bool invalid_line =
            err.find("[coverage] invalid boolean 'enabled'; override ignored") != std::string::npos;
        // The comparison works both ways: "enabled" has to give the warning and the other rows
        // must not. That includes "disabled", which is one letter longer and is passed over
        // silently.
        EXPECT_EQ(invalid_line, c.capture_env && std::string(c.capture_env) == "enabled") << c.name;
    }
    EXPECT_TRUE(tier2_capture_exposed());
}

// The hook is a plain function without a context argument, so its count lives in a global. It
// outlives a test, which is why the test sets it to zero first.
int g_hook_calls = 0;
void count_hook() {
    g_hook_calls++;
}

TEST_F(Tier2Test, SwitchingOffRunsTheCheckpointHookOnce) {
    g_hook_calls = 0;
    tier2_capture_set_checkpoint_hook(count_hook);
    // No configure call is made here; the mod selection alone moves the switch. The hook belongs
    // to the change from on to off, so switching on must leave the count at 0.
    tier2_capture_set_selection(true);
    EXPECT_EQ(g_hook_calls, 0);
    tier2_capture_set_selection(false);
    EXPECT_EQ(g_hook_calls, 1);
    tier2_capture_set_selection(false);
    EXPECT_EQ(g_hook_calls, 1) << "already off";
    EXPECT_EQ(tier2_capture_enabled(), 0);
}

TEST_F(Tier2Test, PathsFollowTheVariablesAndTheTitle) {
    platform_env_set("PELLORY_COVERAGE_DIR", dir.c_str());
    tier2_capture_configure(0, -1, 1);
    const std::string manifest = tier2_capture_manifest_path("My Game: Part 2!");
    const std::string folder = dir + "/My_Game__Part_2_/";
    // Spaces, the colon and the exclamation mark each become one underscore, so ": " gives two and
    // the folder name ends in one.
    ASSERT_EQ(manifest.substr(0, folder.size()), folder);
    EXPECT_EQ(manifest.substr(manifest.size() - 5), ".json");
    // The second underscore at the end separates the name from the rest of the capture id. The
    // folder has a single one there, so this text can match in the file name alone.
    EXPECT_NE(manifest.find("My_Game__Part_2__"), std::string::npos) << "capture id starts with the name";
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // A null title is enough here because the manifest call above has already settled both paths.
    // The journal takes the manifest's name, with the five characters of ".json" replaced by
    // ".jsonl".
    EXPECT_EQ(std::string(tier2_capture_journal_path(nullptr)),
              manifest.substr(0, manifest.size() - 5) + ".jsonl");

    // The journal follows the manifest unless its own variable names a file. A ".json" ending is
    // replaced, a name without one gets ".jsonl" appended, and "0" counts as no file name.
    const struct {
        const char* manifest;
        const char* journal_env;
        std::string journal;
    } cases[] = {
        {"/x/cov.json", nullptr, "/x/cov.jsonl"},
        {"/x/cov", nullptr, "/x/cov.jsonl"},
        {"/x/cov.json", "/y/j.log", "/y/j.log"},
        {"/x/cov.json", "0", "/x/cov.jsonl"},
    };
    for (const auto& c : cases) {
        platform_env_set("PELLORY_TIER2_MANIFEST", c.manifest);
        if (c.journal_env) {
            platform_env_set("PELLORY_TIER2_JOURNAL", c.journal_env);
        } else {
            platform_env_set("PELLORY_TIER2_JOURNAL", nullptr);
        }
        tier2_capture_set_identity("sha", nullptr, nullptr, nullptr);  // paths are settled again
        EXPECT_STREQ(tier2_capture_manifest_path("t"), c.manifest);
        EXPECT_EQ(std::string(tier2_capture_journal_path("t")), c.journal) << c.manifest;
    }

    // A path of 1100 characters is too long to be taken. The expected answer is an empty string
    // and not a shortened path, which could name some other file, and the journal counts as failed
    // as well.
    platform_env_set("PELLORY_TIER2_MANIFEST", std::string(1100, 'a').c_str());
    platform_env_set("PELLORY_TIER2_JOURNAL", nullptr);
    tier2_capture_set_identity("sha", nullptr, nullptr, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_STREQ(tier2_capture_manifest_path("t"), "");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot create capture directory/path"),
              std::string::npos);
    EXPECT_NE(tier2_capture_journal_failed(), 0);
}

TEST_F(Tier2Test, JournalGetsADiscoveryLineAndOneLinePerFirstOutcome) {
    start_capture();
    const uint32_t site = 0x808123, target = 0x80A000;
    const uint8_t mode = 0x06;  // e and m
    // Six calls should give three lines. Round one writes the discovery and the first completion,
    // round two repeats both and writes nothing, and round three adds a line for the first bail.
    for (int outcome : {TIER2_OUTCOME_COMPLETED, TIER2_OUTCOME_COMPLETED, TIER2_OUTCOME_BAIL}) {
        tier2_discover(site, target, mode, 2, TIER2_PENDING_HIT);
        tier2_record(site, target, mode, 2, outcome);
    }
    // Lines may still be waiting in a buffer, so they are flushed before the file is read back.
    tier2_capture_flush();
    const std::vector<json> lines = read_lines(tier2_capture_journal_path(nullptr));
    ASSERT_EQ(lines.size(), 3u);
    for (const json& l : lines) {
        EXPECT_EQ(l["schema"], "pellory tier2 discovery v2");
        EXPECT_EQ(l["identity"]["rom_sha256"], "ab12");
        EXPECT_EQ(l["identity"]["mapper"], "lorom");
        EXPECT_EQ(l["identity"]["build_digest"].get<std::string>().size(), 64u) << "executable digest";
        EXPECT_EQ(l["row"]["site_pc24"], "0x808123");
        EXPECT_EQ(l["row"]["target_pc24"], "0x80A000");
        EXPECT_EQ(l["row"]["entry_mx"], "M1X0");
        EXPECT_EQ(l["row"]["emulation"], 1);
        EXPECT_EQ(l["row"]["site_kind"], "bank_miss");
        // This test sets no entry probe, so the row carries the general reason. The manifest test
        // shows a reason supplied by a probe.
        EXPECT_EQ(l["row"]["fallback_reason"], "exact_entry_unavailable");
    }
    EXPECT_EQ(lines[0]["row"]["pending_hits"], 1);
    EXPECT_EQ(lines[1]["row"]["completed_hits"], 1);
    // Recording an outcome settles the pending hit of the discovery, so the count goes from 1 on
    // the first line back to 0 here.
    EXPECT_EQ(lines[1]["row"]["pending_hits"], 0);
    // Rows carry running totals, not steps. The second completion wrote no line of its own, yet it
    // shows up in this one.
    EXPECT_EQ(lines[2]["row"]["completed_hits"], 2);
    EXPECT_EQ(lines[2]["row"]["bail_hits"], 1);
    EXPECT_LT(lines[0]["sequence"].get<uint64_t>(), lines[2]["sequence"].get<uint64_t>());

    int count = 0;
    uint64_t completed = 0, bail = 0;
    interp_tier2_stats(&count, &completed, &bail);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(completed, 2u);
    EXPECT_EQ(bail, 1u);
    // Each output pointer is optional, so a call with three nulls must not write through them.
    interp_tier2_stats(nullptr, nullptr, nullptr);
}

TEST_F(Tier2Test, NothingIsRecordedWhileCaptureIsOff) {
    EXPECT_EQ(tier2_discover(1, 2, 0, 0, TIER2_PENDING_HIT), -1);
    tier2_record(1, 2, 0, 0, TIER2_OUTCOME_COMPLETED);
    tier2_capture_instruction(0x8000, 3, 0, 2);
    // Starting from -1 shows that the 0 checked below was really written by the call.
    int count = -1;
    interp_tier2_stats(&count, nullptr, nullptr);
    EXPECT_EQ(count, 0);
    // With capture off there is nothing to write, and the result is still 1, the value the other
    // tests take as success. A caller need not ask first whether capture is on.
    EXPECT_EQ(tier2_capture_write_cost_checkpoint("t"), 1);
    EXPECT_EQ(tier2_capture_append_discovery("t", 1, 2, "M0X0", "call_gap", 1, 0), 1);
}

// Gives a reason for one target and null for the rest. The quotes are there on purpose: the
// manifest is expected to turn them into underscores, so the text cannot break its JSON.
const char* probe(uint32_t target, uint8_t) {
    return target == 0x7E2000 ? "guard \"mismatch\"" : nullptr;
}

TEST_F(Tier2Test, ManifestIsCompleteJsonAndReplacedAtomically) {
    start_capture();
    tier2_capture_set_entry_probe(probe);
    tier2_capture_set_build_digest("gen-digest");
    // Work-RAM offset $2000 is address $7E:2000, the target discovered below, so the exported
    // bytes should begin with A0A1A2A3.
    for (int i = 0; i < 8; i++) g_ram[0x2000 + i] = static_cast<uint8_t>(0xA0 + i);
    tier2_discover(0x808000, 0x7E2000, 0x01, 3, TIER2_PENDING_HIT);
    tier2_record(0x808000, 0x7E2000, 0x01, 3, TIER2_OUTCOME_YIELDED);
    // No discovery comes before this record. It has to create the tuple itself, which makes the
    // second of the two distinct sites.
    tier2_record(0x808010, 0x80C000, 0x00, 0, TIER2_OUTCOME_OBSERVED);
    tier2_capture_instruction(0x80C000, 3, 0, 6);
    // Same address and same mode as the line above, so both fall into one cost row: 2 instructions
    // and 6 + 8 = 14 cycles.
    tier2_capture_instruction(0x80C000, 3, 0, 8);
    tier2_capture_cpu_instruction(1, 0x00D000, 0, 1, 4);

    const std::string path = dir + "/manifest.json";
    Tier2CoverageWriteManifest(path.c_str(), "Game");
    EXPECT_EQ(temporaries(), 0);
    const json m = json::parse(pellory_test_read_file(path));
    EXPECT_EQ(m["schema"], "pellory tier2 coverage v2");
    EXPECT_EQ(m["rom_title"], "Game");
    EXPECT_EQ(m["identity"]["generation_digest"], "gen-digest");
    EXPECT_EQ(m["distinct_sites"], 2);
    EXPECT_EQ(m["checkpoint_complete"], true);
    ASSERT_EQ(m["discoveries"].size(), 2u);
    EXPECT_EQ(m["discoveries"][0]["fallback_reason"], "guard _mismatch_");
    EXPECT_EQ(m["discoveries"][0]["yielded_hits"], 1);
    EXPECT_EQ(m["discoveries"][0]["site_kind"], "call_gap");
    EXPECT_EQ(m["discoveries"][1]["observed_hits"], 1);
    ASSERT_EQ(m["ram_routines"].size(), 1u) << "only the work-RAM target";
    const json& r = m["ram_routines"][0];
    EXPECT_EQ(r["entry_pc24"], "0x7E2000");
    // No end of the routine was found, so 512 bytes are exported. At two hex digits per byte that
    // makes the 1024 characters checked below.
    EXPECT_EQ(r["likely_len"], 512);
    EXPECT_EQ(r["terminated"], false);
    EXPECT_EQ(r["first_caller"], "0x808000");
    EXPECT_EQ(r["bytes"].get<std::string>().size(), 1024u);
    EXPECT_EQ(r["bytes"].get<std::string>().substr(0, 8), "A0A1A2A3");
    ASSERT_EQ(m["costs"].size(), 2u);
    // The rows are told apart by processor and not by index, so the test does not depend on the
    // order of the cost table.
    for (const json& c : m["costs"]) {
        if (c["processor"] == "snes_cpu") {
            EXPECT_EQ(c["target_pc24"], "0x80C000");
            EXPECT_EQ(c["entry_mx"], "M1X1");
            EXPECT_EQ(c["interpreted_instructions"], 2);
            EXPECT_EQ(c["guest_cycles"], 14);
        } else {
            EXPECT_EQ(c["processor"], "sa1");
            EXPECT_EQ(c["emulation"], 1);
        }
    }

    // A checkpoint that cannot be written (a full disk) keeps the previous one whole and leaves
    // nothing of itself behind.
    const std::string before = pellory_test_read_file(path);
    testing::internal::CaptureStderr();
    // A new tuple makes the next manifest differ from the saved one. Without it, a write that
    // wrongly went through could produce the same text and pass the comparison.
    tier2_record(0x808020, 0x80D000, 0, 0, TIER2_OUTCOME_BAIL);
    {
        ScopedFileSizeLimit full(64);
        ASSERT_TRUE(full.ok());
        Tier2CoverageWriteManifest(path.c_str(), "Game");
    }
    EXPECT_NE(
        testing::internal::GetCapturedStderr().find("[coverage] checkpoint failed; previous export retained"),
        std::string::npos);
    EXPECT_EQ(pellory_test_read_file(path), before);
    EXPECT_EQ(temporaries(), 0);

    Tier2CoverageWriteManifest(path.c_str(), "Game");
    // The retry holds the two earlier sites and the one recorded before the failed write, so a
    // failed checkpoint loses no collected data.
    EXPECT_EQ(json::parse(pellory_test_read_file(path))["distinct_sites"], 3);
}

TEST_F(Tier2Test, CostCheckpointAndDiscoveryRowsUseTheSettledPaths) {
    platform_env_set("PELLORY_TIER2_MANIFEST", (dir + "/cov.json").c_str());
    tier2_capture_configure(0, 1, -1);
    tier2_capture_set_identity("ab12", "main", "pd", "lorom");
    // One instruction cost and no tuple, which is why the manifest below has one cost row and an
    // empty list of discoveries.
    tier2_capture_instruction(0x808000, 0, 0, 3);
    ASSERT_EQ(tier2_capture_write_cost_checkpoint("Game"), 1);
    const json m = json::parse(pellory_test_read_file(dir + "/cov.json"));
    EXPECT_EQ(m["capture_scope"], "instruction_costs_only");
    EXPECT_EQ(m["costs"].size(), 1u);
    EXPECT_TRUE(m["discoveries"].empty());

    // An outcome of -1 stands for a hit not yet settled: the row shows one pending hit and no
    // bail. The last argument is the frame, used as both first and last frame of a new row.
    ASSERT_EQ(tier2_capture_append_discovery("Game", 0x1234, 0x5678, "M0X1", "goto_gap", -1, 42), 1);
    tier2_capture_flush();
    const std::vector<json> lines = read_lines(dir + "/cov.jsonl");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["row"]["pending_hits"], 1);
    EXPECT_EQ(lines[0]["row"]["bail_hits"], 0);
    EXPECT_EQ(lines[0]["row"]["first_frame"], 42);
    EXPECT_EQ(lines[0]["row"]["last_frame"], 42);

    // A new identity archives the checkpoint of the old one beside it.
    const std::string id = json::parse(pellory_test_read_file(dir + "/cov.json"))["capture_id"];
    tier2_capture_set_identity("cd34", nullptr, nullptr, nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir + "/cov.json"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/cov.json." + id + ".previous.json"));
    EXPECT_EQ(tier2_capture_dropped_costs(), 0u);
}

// Regression: the SA-1's instructions never reached the capture's cost table.
TEST_F(Tier2Test, Sa1InstructionsAreCostedAsTheSa1s) {
    platform_env_set("PELLORY_TIER2_MANIFEST", (dir + "/cov.json").c_str());
    tier2_capture_configure(0, 1, -1);
    tier2_capture_set_identity("ab12", "main", "pd", "sa1");
    std::vector<uint8_t> rom(0x8000, 0);
    rom[0x7FFC] = 0x00;
    rom[0x7FFD] = 0x80;
    rom[0] = 0x80;  // $00:8000 BRA $8000: three cycles
    // The operand $FE is -2, counted from the next instruction at $8002, so the branch lands on
    // $8000 again and the whole run falls on a single address.
    rom[1] = 0xFE;
    Sa1* sa1 = sa1_create(rom.data(), static_cast<uint32_t>(rom.size()), nullptr, 0);
    ASSERT_NE(sa1, nullptr);
    // The vector is written low byte first, $00 then $80, and before the write to $2200, because
    // the processor takes its start address when it leaves reset.
    sa1_cpu_write(sa1, 0, 0x2203, 0x00);  // reset vector $8000, then out of reset
    sa1_cpu_write(sa1, 0, 0x2204, 0x80);
    sa1_cpu_write(sa1, 0, 0x2200, 0x00);
    sa1_sync(sa1, 60);  // ten BRAs of six master clocks
    sa1_destroy(sa1);
    ASSERT_EQ(tier2_capture_write_cost_checkpoint("Game"), 1);
    const json m = json::parse(pellory_test_read_file(dir + "/cov.json"));
    ASSERT_EQ(m["costs"].size(), 1u);
    EXPECT_EQ(m["costs"][0]["processor"], "sa1");
    EXPECT_EQ(m["costs"][0]["target_pc24"], "0x008000");
    EXPECT_EQ(m["costs"][0]["emulation"], 1);
    EXPECT_EQ(m["costs"][0]["interpreted_instructions"], 10);
    // Ten branches of three cycles give 30. The row counts the SA-1's own cycles, not the 60
    // master clocks handed to sa1_sync.
    EXPECT_EQ(m["costs"][0]["guest_cycles"], 30);
}

TEST_F(Tier2Test, TheTupleAfterTheLimitIsCountedNotStored) {
    start_capture();
    for (uint32_t i = 0; i < static_cast<uint32_t>(TIER2_TUPLE_LIMIT); i++) {
        // A new tuple returns its index, and indexes run from 0 without gaps. The assertion stops
        // at the first wrong one instead of repeating the failure for the rest of the table.
        ASSERT_EQ(tier2_discover(0x800000 + i, 0x810000, 0, 0, 0), static_cast<int>(i));
    }
    EXPECT_EQ(tier2_discover(0x800000, 0x810000, 0, 0, 0), 0) << "known tuples are still found";
    EXPECT_EQ(tier2_discover(0x900000, 0x810000, 0, 0, 0), -1);
    const std::string path = dir + "/full.json";
    Tier2CoverageWriteManifest(path.c_str(), "Game");
    const json m = json::parse(pellory_test_read_file(path));
    EXPECT_EQ(m["distinct_sites"], TIER2_TUPLE_LIMIT);
    // Only the refused site counts as overflow. Looking up site $800000 again in the full table
    // found its entry and added nothing.
    EXPECT_EQ(m["overflowed_tuples"], 1);
    Tier2CoverageReset();
    int count = -1;
    interp_tier2_stats(&count, nullptr, nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(Tier2Test, WorkRamRoutinesAreRehashedEarlyThenEvery256thHit) {
    start_capture();
    const std::string path = dir + "/ram.json";
    // Each call writes a new manifest and reads the flag of the first work-RAM routine, so it
    // reports the state at that moment.
    auto nondeterministic = [&]() {
        Tier2CoverageWriteManifest(path.c_str(), "Game");
        return json::parse(pellory_test_read_file(path))["ram_routines"][0]["nondeterministic"].get<bool>();
    };
    auto hit = [](int n) {
        for (int i = 0; i < n; i++) tier2_record(0x808000, 0x7F1000, 0, 0, TIER2_OUTCOME_COMPLETED);
    };
    hit(64);  // hits 1-64; the last rehash looked at hit 63
    // Address $7F:1000 lies at offset $10000 + $1000 in work RAM, so this flips the first byte of
    // the routine.
    g_ram[0x11000] ^= 0xFF;
    // Counted from zero, the first 64 calls are 0 to 63, these are 64 to 255, and the single call
    // further down is 256, where the next look is due.
    hit(192);  // hits 64-255 are not looked at
    // The byte has already changed and a manifest is written here, yet the flag must stay false:
    // exporting alone does not compare the routine again.
    EXPECT_FALSE(nondeterministic());
    hit(1);  // the 256th
    EXPECT_TRUE(nondeterministic());

    // A second routine changed on an early hit is caught at once.
    tier2_record(0x808000, 0x7E3000, 0, 0, TIER2_OUTCOME_COMPLETED);
    // Offset $3010 is 16 bytes into the routine at $7E:3000, well within the stretch that is
    // hashed. The very next hit has to notice it.
    g_ram[0x3010] ^= 1;
    tier2_record(0x808000, 0x7E3000, 0, 0, TIER2_OUTCOME_COMPLETED);
    Tier2CoverageWriteManifest(path.c_str(), "Game");
    EXPECT_TRUE(json::parse(pellory_test_read_file(path))["ram_routines"][1]["nondeterministic"].get<bool>());
}

TEST_F(Tier2Test, ReportBlockIsValidInsideAnObject) {
    start_capture();
    tier2_record(0x808000, 0x80A000, 0, 1, TIER2_OUTCOME_OBSERVED);
    const std::string path = dir + "/report.json";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("{\n", f);
    // The block is one member of an object and brings its own trailing comma. The caller supplies
    // the braces and a further member after it, or the parser would reject the text.
    Tier2CoverageDumpJson(f);
    std::fputs("  \"end\": true\n}\n", f);
    // Closing writes out what stdio still holds, so it has to come before the file is read.
    std::fclose(f);
    const json r = json::parse(pellory_test_read_file(path));
    EXPECT_EQ(r["tier2_coverage"]["distinct_sites"], 1);
    EXPECT_EQ(r["tier2_coverage"]["discoveries"][0]["site_kind"], "indirect_goto");
}

}  // namespace
