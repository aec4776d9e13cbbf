// Guards the build's identity of an assembled ROM (tools/rom_identity), which a game's program is
// compiled with, against a digest in the wrong form or of the wrong bytes, a header rewritten when
// nothing changed (every program of the game would rebuild), and a bad request that still leaves a
// header behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform_process.h"
#include "test_support.h"

#ifndef PELLORY_ROM_IDENTITY
#define PELLORY_ROM_IDENTITY ""
#endif

namespace {

namespace fs = std::filesystem;

TEST(RomIdentity, WritesTheDigestsOfEachImageAndLeavesAnUnchangedHeaderAlone) {
    if (!fs::exists(PELLORY_ROM_IDENTITY)) PELLORY_TEST_NEEDS("rom_identity is not built");
    const std::string dir = pellory_test_temp_dir("rom-identity");
    const std::string image = dir + "/check.sfc", header = dir + "/identity.h";
    // The check string of both algorithms, whose digests are published with them.
    std::ofstream(image, std::ios::binary) << "123456789";
    ASSERT_EQ(platform_run_process({PELLORY_ROM_IDENTITY, header, "CHECK_ROM=" + image}, dir + "/out.txt"), 0)
        << pellory_test_read_file(dir + "/out.txt");
    const std::string text = pellory_test_read_file(header);
    for (const char* line :
         {"#define CHECK_ROM_SHA256 \"15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225\"\n",
          "#define CHECK_ROM_SHA256_BYTES 0x15, 0xe2, 0xb0, 0xd3, ", ", 0x44, 0x8e, 0xb2, 0x25\n",
          "#define CHECK_ROM_CRC32 \"CBF43926\"\n", "#define CHECK_ROM_SIZE 9u\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

    const auto old = fs::last_write_time(header) - std::chrono::hours(1);
    fs::last_write_time(header, old);
    ASSERT_EQ(platform_run_process({PELLORY_ROM_IDENTITY, header, "CHECK_ROM=" + image}, ""), 0);
    EXPECT_EQ(fs::last_write_time(header), old) << "rewritten without a change";

    struct Refusal {
        const char* what;
        std::vector<std::string> args;
        int status;
    };
    for (const Refusal& r :
         {Refusal{"a lower-case name", {"check_rom=" + image}, 2}, Refusal{"no name", {image}, 2},
          Refusal{"a missing image", {"CHECK_ROM=" + dir + "/none.sfc"}, 1},
          Refusal{"no image at all", {}, 2}}) {
        SCOPED_TRACE(r.what);
        const std::string fresh = dir + "/fresh.h";
        std::vector<std::string> argv = {PELLORY_ROM_IDENTITY, fresh};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        EXPECT_EQ(platform_run_process(argv, dir + "/out.txt"), r.status);
        EXPECT_FALSE(fs::exists(fresh));
    }
}

}  // namespace
