// The setup build's game entry. It lives in its own object so that a build with generated game
// code, which defines SnesInit itself, never pulls this one in from the runtime library.
//
// Without translated code the build still carries the whole runtime, which boots a ROM from its
// reset vector in the interpreter: the machine is started as every other caller starts it, with
// the interpreted program and the registered record (the beam frame driver's when none is).
#include <cstdio>
#include <string>

#include "hw/cart/cart.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/common_rtl.h"
#include "runtime/rtl_machine.h"

int SnesInit(const uint8_t* rom, uint32_t size) {
    if (!rom || size == 0) return 0;
    // Kept for the CX4 and DSP-1 dumps beside the ROM; the start sets it again from this copy.
    const char* given = cart_rom_path();
    const std::string rom_path = given ? given : "";
    RtlMachineStart start;
    start.rom = rom;
    start.rom_size = size;
    start.rom_path = rom_path.empty() ? nullptr : rom_path.c_str();
    start.game = g_rtl_game_info ? g_rtl_game_info : snes_beam_frame_driver_game_info(nullptr);
    start.program = RTL_MACHINE_PROGRAM_INTERPRETED;
    if (!rtl_machine_start(&start, nullptr)) return 0;
    std::fputs(
        "This setup build plays the ROM in the interpreter; start it with --launcher and use "
        "\"Generate & rebuild\" to make the compiled game.\n",
        stdout);
    std::fflush(stdout);
    return 1;
}
