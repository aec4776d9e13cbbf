// Guards the machine's start-up and shutdown against a machine left half-built after a refused
// ROM, ROM and SRAM pointers left on a freed cartridge, a game or program of an earlier machine
// still in force, and a reset that skips the game's own reset hook or the work RAM.
#include "runtime/rtl_machine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hw/cart/cart.h"
#include "runtime/common_cpu_info.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/snes.h"
#include "runtime/vantrel_hw.h"
#include "test_support.h"

namespace {

// Kept at file scope because the reset hook is a plain function that takes no argument, so it has
// no way to reach a fixture member.
int s_game_resets = 0;

void count_reset() {
    s_game_resets++;
}

// The tests look this entry up and never run it, so its return value plays no part in them.
uint32_t compiled_entry(CpuState*) {
    return 0;
}

// A program an earlier game selected: one compiled entry at $00:8000.
const CpuDispatchEntry kEarlierProgram[] = {
    {0x008000, {compiled_entry, compiled_entry, compiled_entry, compiled_entry}, 0},
};

// Holds the machine so that TearDown stops it even when a failed ASSERT leaves a test early. A
// test that stops its machine itself must set the pointer back to null, or TearDown would stop the
// same machine twice.
class RtlMachineTest : public ::testing::Test {
   protected:
    void SetUp() override {
        s_game_resets = 0;
        game = {};
        game.title = "start-up";
        game.reset = count_reset;
    }
    void TearDown() override {
        // Also reached with null, after a refused start or when the test has already stopped its
        // machine, so the stop has to accept null.
        rtl_machine_stop(machine);
        rtl_reset_host_pacing();
    }

    // Registered by address, as the comparison of g_rtl_game_info with &game shows, so it has to
    // outlive the running machine.
    RtlGameInfo game = {};
    Snes* machine = nullptr;
};

TEST_F(RtlMachineTest, StartBindsTheCartridgeRegistersTheGameAndStopUndoesIt) {
    const std::string image = pellory_test_read_file(pellory_test_rom_path("boot_loop"));
    ASSERT_FALSE(image.empty());
    struct Case {
        const char* what;
        RtlMachineReset reset;
        // How often game.reset must have run by the end of the start: the runtime reset goes
        // through the hook once, the chips reset bypasses it.
        int game_resets;
    } cases[] = {
        {"runtime reset", RTL_MACHINE_RESET_RUNTIME, 1},
        {"chips reset", RTL_MACHINE_RESET_CHIPS, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s_game_resets = 0;
        // g_ram outlives each machine, so it is dirtied first; otherwise zeros left by the
        // previous case would pass the clearing checks below.
        std::memset(g_ram, 0xAA, SNES_WRAM_SIZE);
        g_cpu.ram = nullptr;
        RtlMachineStart start;
        start.rom = reinterpret_cast<const uint8_t*>(image.data());
        start.rom_size = image.size();
        start.game = &game;
        start.program = RTL_MACHINE_PROGRAM_INTERPRETED;
        start.reset = c.reset;
        // Seeded with a failure, so reading RTL_MACHINE_OK afterwards proves that the start wrote
        // the result.
        RtlMachineFailure failure = RTL_MACHINE_NO_MEMORY;
        machine = rtl_machine_start(&start, &failure);
        ASSERT_NE(machine, nullptr);
        EXPECT_EQ(failure, RTL_MACHINE_OK);
        EXPECT_EQ(g_snes, machine);
        EXPECT_EQ(machine->ram, g_ram);
        EXPECT_EQ(g_cpu.ram, g_ram);
        EXPECT_EQ(machine->cart->type, CART_LOROM);
        EXPECT_EQ(g_rom, machine->cart->rom);
        EXPECT_EQ(g_sram, machine->cart->ram);
        EXPECT_EQ(g_sram_size, static_cast<int>(machine->cart->ramSize));
        EXPECT_EQ(g_rtl_game_info, &game);
        EXPECT_EQ(s_game_resets, c.game_resets);
        EXPECT_EQ(g_ram[0], 0);  // a hard reset clears work RAM
        EXPECT_EQ(g_ram[SNES_WRAM_SIZE - 1], 0);
        // The vector is stored low byte first: 0x00 then 0x80 gives the entry address $8000.
        EXPECT_EQ(snes_read(machine, 0x00FFFC), 0x00) << "the reset vector of the loaded image";
        EXPECT_EQ(snes_read(machine, 0x00FFFD), 0x80);

        g_watchdog_enabled = 1;  // as a frame step leaves it
        rtl_machine_stop(machine);
        machine = nullptr;
        EXPECT_EQ(g_snes, nullptr);
        EXPECT_EQ(g_rom, nullptr);
        EXPECT_EQ(g_sram, nullptr);
        EXPECT_EQ(g_sram_size, 0);
        EXPECT_EQ(g_rtl_game_info, nullptr);
        EXPECT_EQ(g_watchdog_enabled, 0);
    }
}

TEST_F(RtlMachineTest, ExplicitBoardMapsRawBytesWithTheAskedSram) {
    std::vector<uint8_t> rom(0x20000);
    // i * 13 alone repeats every 256 bytes and would make all 32 KiB blocks alike; i >> 15 adds
    // the block number, 0 to 3. Offset 0x18000 therefore holds 3 while 0x8000 holds 1, and a read
    // from the wrong block shows.
    for (size_t i = 0; i < rom.size(); i++) rom[i] = static_cast<uint8_t>(i * 13 + (i >> 15));
    RtlMachineStart start;
    start.rom = rom.data();
    start.rom_size = rom.size();
    // The pattern carries no header written for it, so board and SRAM size are given here.
    start.board = CART_HIROM;
    start.sram_size = 0x2000;
    start.reset = RTL_MACHINE_RESET_CHIPS;
    machine = rtl_machine_start(&start, nullptr);
    ASSERT_NE(machine, nullptr);
    EXPECT_EQ(machine->cart->type, CART_HIROM);
    EXPECT_EQ(g_sram_size, 0x2000);
    EXPECT_EQ(snes_read(machine, 0xC01234), rom[0x1234]);
    // HiROM maps banks from $C0 linearly, so the offset is the address less 0xC00000: 0xC18000
    // reads 0x18000, in the second 64 KiB bank.
    EXPECT_EQ(snes_read(machine, 0xC18000), rom[0x18000]);
}

TEST_F(RtlMachineTest, RefusedImagesLeaveNoMachineAndRegisterNothing) {
    std::vector<uint8_t> small(0x4000, 0xEA);  // under the 32 KiB a header needs
    struct Case {
        const char* what;
        size_t size;
    } cases[] = {
        {"too small for a header", small.size()},
        {"larger than a load can take", size_t{0x80000000}},  // refused before any byte is read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from no registered game, so the null check below shows that the refused start did
        // not register one.
        RtlRegisterGame(nullptr);
        RtlMachineStart start;
        start.rom = small.data();
        start.rom_size = c.size;
        start.game = &game;
        // Seeded with success, the opposite of what the refusal must report.
        RtlMachineFailure failure = RTL_MACHINE_OK;
        ::testing::internal::CaptureStdout();  // the loader says why
        EXPECT_EQ(rtl_machine_start(&start, &failure), nullptr);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(failure, RTL_MACHINE_BAD_ROM);
        EXPECT_EQ(g_snes, nullptr);
        EXPECT_EQ(g_rtl_game_info, nullptr);
        EXPECT_EQ(s_game_resets, 0);
    }
}

TEST_F(RtlMachineTest, AProgramOfAnEarlierGameIsNotSearched) {
    for (RtlMachineProgram program : {RTL_MACHINE_PROGRAM_BUILD, RTL_MACHINE_PROGRAM_INTERPRETED}) {
        SCOPED_TRACE(static_cast<int>(program));
        // Selected anew on each pass, because the start in the pass before is expected to have
        // dropped it.
        cpu_select_program(kEarlierProgram, 1, nullptr, 0);
        RtlMachineStart start;
        start.program = program;
        start.reset = RTL_MACHINE_RESET_CHIPS;
        // No ROM and no game are set, yet the start must still deliver a machine.
        machine = rtl_machine_start(&start, nullptr);
        ASSERT_NE(machine, nullptr);
        EXPECT_FALSE(cpu_dispatch_has_entry(&g_cpu, 0x008000));
        rtl_machine_stop(machine);
        machine = nullptr;
    }
}

}  // namespace
