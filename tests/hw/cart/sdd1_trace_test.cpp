// Guards the S-DD1's diagnostic lines against reports written while their switch is off, caps
// that let more or fewer lines through, byte lists cut short or run long, and decoder lines lost
// on the way to the diagnostics sink.
#include "hw/cart/sdd1_trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hw/cart/sdd1.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"

namespace {

// Runs in a fresh process (the caps count per process): exit 0, or print the fault and exit 1.
[[noreturn]] void exit_with(const std::string& fault) {
    if (!fault.empty()) std::fprintf(stderr, "%s\n", fault.c_str());
    std::fflush(stderr);
    std::_Exit(fault.empty() ? 0 : 1);
}

std::string expect_count(const PlatformDiagCapture& cap, const char* needle, size_t want) {
    const size_t got = cap.count_containing(needle);
    return got == want
               ? ""
               : std::string(needle) + ": " + std::to_string(got) + " lines, want " + std::to_string(want);
}

std::string check_lines() {
    std::vector<uint8_t> rom(0x100000);
    for (size_t i = 0; i < rom.size(); i++) rom[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    Sdd1* s = sdd1_create(rom.data(), static_cast<uint32_t>(rom.size()), nullptr, 0);
    if (!s) return "no chip";
    sdd1_reset(s);
    PlatformDiagCapture cap;
    std::string fault;
    auto note = [&](const std::string& f) {
        if (fault.empty()) fault = f;
    };

    platform_env_set("PELLORY_SDD1_DEBUG", nullptr);
    platform_env_set("PELLORY_MMC_MAP", nullptr);
    sdd1_write(s, 0x4800, 0x01);
    sdd1_mmc_offset(s, 0xC20010);
    if (!cap.lines().empty()) note("a line while both switches are off: " + cap.lines()[0].text);

    platform_env_set("PELLORY_SDD1_DEBUG", "");  // any value, the empty one too
    platform_env_set("PELLORY_MMC_MAP", "1");
    for (int i = 0; i < 35; i++) sdd1_write(s, 0x4800, static_cast<uint8_t>(i));
    sdd1_write(s, 0x4804, 0x00);  // bank registers are not traced
    note(expect_count(cap, "[SDD1_WRITE]", 30));
    const std::vector<std::string> writes = cap.texts("SDD1_WRITE");
    if (writes.empty() || writes[0] != "[SDD1_WRITE] $4800=$00 (raw=$4800)") note("first write line differs");

    cap.clear();
    sdd1_mmc_offset(s, 0xC20010);  // a traced page
    sdd1_mmc_offset(s, 0xC30000);  // not traced
    platform_env_set("PELLORY_MMC_MAP", "0");
    sdd1_mmc_offset(s, 0xC2D000);
    const std::vector<std::string> maps = cap.texts("MMC_MAP");
    if (maps != std::vector<std::string>{"[MMC_MAP] addr24=C20010 off=020010 p4=00 p5=01 p6=02 p7=03"})
        note("mapping lines differ: " + std::to_string(maps.size()));

    cap.clear();
    const uint8_t input[] = {0xC5, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    uint8_t out[20];
    for (int i = 0; i < 11; i++) sdd1_decompress(out, input, sizeof input, sizeof out);
    note(expect_count(cap, "[SDD1_DECOMP_TEST]", 10));
    note(expect_count(cap, "[SDD1_CM]", 11 * 20 * 8));  // one per decoded bit, uncapped
    char want[128];
    int at = std::snprintf(want, sizeof want, "[SDD1_DECOMP_TEST] len=20 first16: ");
    for (int i = 0; i < 16; i++) at += std::snprintf(want + at, sizeof want - at, "%02X ", out[i]);
    const std::vector<std::string> tests = cap.texts("SDD1_DECOMP_TEST");
    if (tests.empty() || tests[0] != want) note("byte list differs: " + (tests.empty() ? "" : tests[0]));

    platform_env_set("PELLORY_SDD1_DEBUG", nullptr);
    platform_env_set("PELLORY_MMC_MAP", nullptr);
    sdd1_destroy(s);
    return fault;
}

TEST(Sdd1Trace, LinesFollowTheirSwitchesCapsAndTexts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit_with(check_lines()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
