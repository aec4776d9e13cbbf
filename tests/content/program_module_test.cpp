// Guards the program module registry against a second tree taking over an id, a module lost or
// let in past the 16th, a ROM accepted by size alone or by digest despite the wrong size, and a
// selection that never reaches the CPU dispatcher or that lingers after it was cleared.
#include "content/program_module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform_diag.h"
#include "platform/platform_fs.h"
#include "platform/platform_process.h"
#include "runtime/checksum.h"
#include "runtime/rom_run_fixture.h"
#include "test_support.h"

namespace {

SnesProgramModule module_named(const char* id) {
    SnesProgramModule m = {};
    m.id = id;
    return m;
}

// The registry lives for the process and has no unregister, and the variant tests of this
// program register modules of their own: the whole life of a registry is walked in a process of
// its own, started with this case alone, whose records end with it.
using ProgramModuleRegistryProcess = ::testing::Test;
PELLORY_TEST_CHILD_F(ProgramModuleRegistryProcess, WholeLife, "PELLORY_PROGRAM_MODULE_CHILD") {
    PlatformDiagCapture diag;
    ASSERT_EQ(snes_program_module_count(), 0u);

    const SnesProgramModule empty_id = module_named("");
    const SnesProgramModule null_id = module_named(nullptr);
    EXPECT_EQ(snes_program_module_register(nullptr), 0);
    EXPECT_EQ(snes_program_module_register(&null_id), 0);
    EXPECT_EQ(snes_program_module_register(&empty_id), 0);
    EXPECT_EQ(diag.count_containing("[program-module] refusing a module with no id"), 3u);
    EXPECT_EQ(snes_program_module_count(), 0u);

    const SnesProgramModule main_first = module_named("main");
    const SnesProgramModule main_second = module_named("main");
    EXPECT_EQ(snes_program_module_register(&main_first), 1);
    diag.clear();
    EXPECT_EQ(snes_program_module_register(&main_second), 0);
    ASSERT_EQ(diag.lines().size(), 1u);
    EXPECT_EQ(diag.lines()[0].text,
              "[program-module] duplicate module id 'main' -- two generated trees claim the same identity; "
              "the second is ignored");
    EXPECT_EQ(snes_program_module_find("main"), &main_first);
    EXPECT_EQ(snes_program_module_find("Main"), nullptr) << "ids compare exactly";
    EXPECT_EQ(snes_program_module_find("mai"), nullptr);
    EXPECT_EQ(snes_program_module_find(nullptr), nullptr);

    // Fifteen more fill the registry, in order.
    std::vector<std::string> ids;
    for (int i = 1; i <= 15; i++) ids.push_back("variant-" + std::to_string(i));
    std::vector<SnesProgramModule> more;
    for (const std::string& id : ids) more.push_back(module_named(id.c_str()));
    for (const SnesProgramModule& m : more) EXPECT_EQ(snes_program_module_register(&m), 1) << m.id;
    ASSERT_EQ(snes_program_module_count(), 16u);
    EXPECT_EQ(snes_program_module_at(0), &main_first);
    for (uint32_t i = 1; i < 16; i++) EXPECT_EQ(snes_program_module_at(i), &more[i - 1]);
    EXPECT_EQ(snes_program_module_at(16), nullptr);
    EXPECT_EQ(snes_program_module_find("variant-15"), &more[14]);

    const SnesProgramModule extra = module_named("extra");
    diag.clear();
    EXPECT_EQ(snes_program_module_register(&extra), 0);
    ASSERT_EQ(diag.lines().size(), 1u);
    EXPECT_EQ(diag.lines()[0].text, "[program-module] registry full (16); module 'extra' dropped");
    EXPECT_EQ(snes_program_module_find("extra"), nullptr);

    // With the registry full, an id already taken still gets the duplicate line: that test
    // comes first.
    const SnesProgramModule late_duplicate = module_named("variant-3");
    diag.clear();
    EXPECT_EQ(snes_program_module_register(&late_duplicate), 0);
    ASSERT_EQ(diag.lines().size(), 1u);
    EXPECT_NE(diag.lines()[0].text.find("duplicate module id 'variant-3'"), std::string::npos);
    EXPECT_EQ(snes_program_module_count(), 16u);
    EXPECT_EQ(snes_program_module_find("variant-3"), &more[2]);
}

TEST(ProgramModule, RegistryKeepsTheFirstOfAnIdAndSixteenAtMost) {
    const std::string dir = pellory_test_temp_dir("program_module");
    char exe[4096];
    ASSERT_TRUE(platform_exe_path(exe, sizeof exe));
    PelloryScopedEnv child("PELLORY_PROGRAM_MODULE_CHILD", "1");
    const std::string log = dir + "/child.log";
    EXPECT_EQ(platform_run_process({exe, "--gtest_filter=ProgramModuleRegistryProcess.WholeLife"}, log), 0)
        << pellory_test_read_file(log);
    EXPECT_NE(pellory_test_read_file(log).find("[  PASSED  ] 1 test."), std::string::npos)
        << "the case ran in the child: " << pellory_test_read_file(log);
}

TEST(ProgramModule, RomMatchesBySizeThenDigest) {
    std::vector<uint8_t> rom(1048576);
    for (size_t i = 0; i < rom.size(); i++) rom[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    std::vector<uint8_t> longer = rom;
    longer.push_back(0x5A);
    std::vector<uint8_t> other = rom;
    other[0x7FC0] ^= 1;

    SnesProgramModule any_size = module_named("any");
    sha256_compute(rom.data(), rom.size(), any_size.rom_sha256);
    SnesProgramModule sized = any_size;
    sized.rom_size = 1048576;
    // The digest of the longer image under the size of the shorter one: only the size test can
    // refuse it.
    SnesProgramModule size_mismatch = module_named("mismatch");
    size_mismatch.rom_size = 1048576;
    sha256_compute(longer.data(), longer.size(), size_mismatch.rom_sha256);

    struct Case {
        const char* what;
        const SnesProgramModule* module;
        const std::vector<uint8_t>* image;
        uint64_t length;
        int expected;
    } cases[] = {
        {"size 0: any size is hashed", &any_size, &rom, rom.size(), 1},
        {"size 0: another image", &any_size, &other, other.size(), 0},
        {"size and digest agree", &sized, &rom, rom.size(), 1},
        {"right size, one bit off", &sized, &other, other.size(), 0},
        {"digest agrees, size does not", &size_mismatch, &longer, longer.size(), 0},
        {"a prefix of the right image", &any_size, &rom, rom.size() - 1, 0},
        {"no module", nullptr, &rom, rom.size(), 0},
        {"no image", &any_size, nullptr, rom.size(), 0},
        {"empty image", &any_size, &rom, 0, 0},
    };
    for (const Case& c : cases) {
        const uint8_t* bytes = c.image ? c.image->data() : nullptr;
        EXPECT_EQ(snes_program_module_rom_matches(c.module, bytes, c.length), c.expected) << c.what;
    }
}

// run_module calls $00:8000 with JSL from interpreted code; the routine there stores $11 at $30.
// The module's one compiled entry stands in for it and stores a marker at $31 instead.
constexpr uint32_t kRoutinePc = 0x008000;
constexpr uint8_t kMarker = 0xC3;

uint32_t compiled_routine(CpuState* state) {
    state->ram[0x31] = kMarker;
    state->sp = static_cast<uint16_t>(state->sp + 3);  // the JSL's return address
    return 0;
}

const CpuDispatchEntry kRows[] = {
    {kRoutinePc, {compiled_routine, compiled_routine, compiled_routine, compiled_routine}, 0},
};

const SnesProgramModule kModule = {
    "compiled-routine", nullptr, kRows, 1, nullptr, 0, 0, {},
};

class ProgramModuleRun : public RomRun {
   protected:
    void TearDown() override {
        snes_program_module_select(nullptr);
        RomRun::TearDown();
    }
};

TEST_F(ProgramModuleRun, SelectedModuleRunsItsCompiledEntryInPlaceOfTheRoutine) {
    ASSERT_TRUE(boot("run_module"));
    snes_program_module_select(&kModule);
    EXPECT_EQ(snes_program_module_active(), &kModule);
    run(3);
    ASSERT_EQ(wram(0x1F), 0xA5) << "the call returned and the set-up finished";
    EXPECT_EQ(wram(0x31), kMarker) << "the compiled entry ran";
    EXPECT_EQ(wram(0x30), 0x00) << "in place of the routine";
}

TEST_F(ProgramModuleRun, ClearedSelectionLeavesNoCompiledEntry) {
    ASSERT_TRUE(boot("run_module"));
    snes_program_module_select(&kModule);
    snes_program_module_select(nullptr);
    EXPECT_EQ(snes_program_module_active(), nullptr);
    EXPECT_FALSE(cpu_dispatch_has_entry(&g_cpu, kRoutinePc));
    run(3);
    ASSERT_EQ(wram(0x1F), 0xA5);
    EXPECT_EQ(wram(0x31), 0x00) << "the compiled entry must not run";
    EXPECT_EQ(wram(0x30), 0x11) << "the routine ran in the interpreter";
}

}  // namespace
