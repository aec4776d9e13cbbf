// Guards the write-log diagnostics against losing or misformatting stores, logging outside a
// scope or past its limit, and an address halt that fires on the wrong byte or not at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/platform_env.h"
#include "runtime/common_cpu_info.h"
#include "runtime/cpu_state.h"
#include "test_support.h"

namespace {

// The write log reads its settings once per process, so each case runs in a fresh child that
// inherits the settings the parent put in the environment. The child re-runs the test body, and
// takes the path the parent chose from its environment.
std::string log_path(const char* variable, const char* tag, const char* value_prefix = "") {
    if (const char* set = platform_env_get(variable)) {
        const std::string v = set;
        return v.substr(v.find('/'));
    }
    const std::string path = pellory_test_temp_dir(tag) + "/out.log";
    platform_env_set(variable, (value_prefix + path).c_str());
    return path;
}

TEST(WriteLogTest, ScopedCallLogRecordsStoresInsideMatchingFunctionsUpToTheLimit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = log_path("PELLORY_WLOG", "wlog");
    platform_env_set("PELLORY_WLOG_MAXCALLS", "1");
    platform_env_set("PELLORY_WLOG_FUNC_PREFIX", nullptr);
    EXPECT_EXIT(
        {
            cpu_state_init(&g_cpu, g_ram);
            g_cpu.a = 0x1111;
            g_cpu.db = 0x7E;
            cpu_write8(&g_cpu, 0x7E, 0x0001, 0x01);  // outside any scope
            VantrelStackPush("vram_payload_handler_M7");
            VantrelStackPush("helper");
            cpu_write8(&g_cpu, 0x7E, 0x1234, 0xAB);
            VantrelStackPop();
            cpu_write16(&g_cpu, 0x7F, 0x0010, 0xBEEF);
            g_cpu.a = 0x2222;
            VantrelStackPop();
            VantrelStackPush("vram_payload_handler_M8");  // over the limit of one scope
            cpu_write8(&g_cpu, 0x7E, 0x0002, 0x02);
            VantrelStackPop();
            std::exit(wlog_scope_available() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(pellory_test_read_file(path),
              "# CALL 0 vram_payload_handler_M7 A=1111 X=0000 Y=0000 M=1 Xf=1 DB=7E PB=00\n"
              "7E:1234=AB w1\n"
              "7F:0010=BEEF w2\n"
              "# EXIT 0 A=2222 X=0000 Y=0000 M=1 Xf=1 DB=7E\n");
    platform_env_set("PELLORY_WLOG", nullptr);
    platform_env_set("PELLORY_WLOG_MAXCALLS", nullptr);
}

TEST(WriteLogTest, AddressWatchNotesStoresAndHaltsOnTheWatchedByte) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = log_path("PELLORY_WLOG_ADDR", "wlog_addr", "1230:1240:");
    platform_env_set("PELLORY_WLOG_ADDR_HALT", "11235:80");
    platform_env_set("PELLORY_WLOG_STATE", nullptr);
    EXPECT_EXIT(
        {
            cpu_state_init(&g_cpu, g_ram);
            snes_frame_counter = 12;
            VantrelStackPush("poke_func");
            cpu_write8(&g_cpu, 0x00, 0x1230, 0xAB);       // low mirror, watched
            cpu_write8(&g_cpu, 0x7E, 0x1241, 0xCD);       // outside the range
            cpu_write16(&g_cpu, 0x7F, 0x1234, 0x7F00);    // high byte on the halt byte, below 80
            wlog_addr_note_direct(0x01235, 0x99, "dma");  // bank $7E: not the halt byte
            cpu_write16(&g_cpu, 0x7F, 0x1234, 0x8000);
            std::exit(0);
        },
        ::testing::ExitedWithCode(42),
        "HALT: write of 80 to g_ram\\[11235\\] at frame=12 func=poke_func IPC=000000");
    EXPECT_EQ(pellory_test_read_file(path),
              "f12     00:1230=AB w1 poke_func\n"
              "f12     7F:1234=7F00 w2 poke_func\n"
              "f12     7E:1235=99 w1 poke_func via=dma\n"
              "f12     7F:1234=8000 w2 poke_func\n");
    platform_env_set("PELLORY_WLOG_ADDR", nullptr);
    platform_env_set("PELLORY_WLOG_ADDR_HALT", nullptr);
}

}  // namespace
