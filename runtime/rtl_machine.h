// The machine's start-up and shutdown: the one sequence that builds the process's console
// (`g_snes` over `g_ram`, with `g_cpu`), loads the cartridge, binds ROM and SRAM for generated
// code, selects the program, registers the game and resets; and its mirror. The program, the
// command-line tools, the benchmarks and the test fixtures all start the console through it.
#pragma once

#include <cstddef>
#include <cstdint>

struct Snes;
struct RtlGameInfo;

// Which dispatch rows computed jumps search.
enum RtlMachineProgram : uint8_t {
    RTL_MACHINE_PROGRAM_BUILD = 0,        // the build's own compiled program
    RTL_MACHINE_PROGRAM_INTERPRETED = 1,  // none: every target runs in the interpreter
};

// How the fresh machine is reset.
enum RtlMachineReset : uint8_t {
    RTL_MACHINE_RESET_RUNTIME = 0,  // RtlReset(0): chips, pacing, audio output, the game's reset
    RTL_MACHINE_RESET_CHIPS = 1,    // snes_reset(machine, hard) only
};

enum RtlMachineFailure : uint8_t {
    RTL_MACHINE_OK = 0,
    RTL_MACHINE_NO_MEMORY = 1,  // the machine could not be allocated
    RTL_MACHINE_BAD_ROM = 2,    // the image did not load (the loader said why)
};

struct RtlMachineStart {
    // The cartridge: a ROM file image whose header picks the board, or, with `board` other than
    // CART_NONE, raw ROM bytes mapped on that board with `sram_size` bytes of SRAM. Without
    // `rom` the machine has an empty slot until the caller loads one.
    const uint8_t* rom = nullptr;
    size_t rom_size = 0;
    uint8_t board = 0;
    int sram_size = 0;
    // The image's file, where the CX4 and DSP-1 look for their dumps; null for none.
    const char* rom_path = nullptr;
    // Registered before the reset; null registers none.
    const RtlGameInfo* game = nullptr;
    RtlMachineProgram program = RTL_MACHINE_PROGRAM_BUILD;
    RtlMachineReset reset = RTL_MACHINE_RESET_RUNTIME;
};

// ---- rtl_machine.cpp ---------------------------------------------------------------------
// Builds and resets the console; null (with `failure` set when given) leaves nothing behind.
Snes* rtl_machine_start(const RtlMachineStart* start, RtlMachineFailure* failure);
// Points `g_rom`, `g_sram` and `g_sram_size` at the machine's cartridge; for callers that load
// another cartridge into a started machine.
void rtl_machine_bind_cartridge(Snes* machine);
// Unregisters the game, restores the build's program, disarms the watchdog, unbinds ROM and
// SRAM and frees the machine.
void rtl_machine_stop(Snes* machine);
