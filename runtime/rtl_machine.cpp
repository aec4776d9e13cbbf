// The machine's start-up and shutdown.
#include "runtime/rtl_machine.h"

#include <climits>

#include "hw/cart/cart.h"
#include "runtime/common_cpu_info.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/snes.h"
#include "runtime/vantrel_hw.h"

// Without an image this succeeds and leaves the slot empty. Both loaders take an int length, so a
// size above INT_MAX is refused before the cast could change it.
static bool load_cartridge(Snes* machine, const RtlMachineStart* start) {
    if (!start->rom) return true;
    if (start->rom_size > INT_MAX) return false;
    const int size = static_cast<int>(start->rom_size);
    if (start->board == CART_NONE) return snes_loadRom(machine, start->rom, size);
    return cart_load(machine->cart, start->board, start->rom, size, start->sram_size);
}

Snes* rtl_machine_start(const RtlMachineStart* start, RtlMachineFailure* failure) {
    const RtlMachineStart none;
    // A null request acts like a default one: no ROM, no game, the build's program and the full
    // RtlReset. `none` lives at function scope, so the pointer stays valid to the end.
    if (!start) start = &none;
    if (failure) *failure = RTL_MACHINE_OK;
    cart_set_rom_path(start->rom_path);
    Snes* machine = snes_init(g_ram);
    if (!machine) {
        if (failure) *failure = RTL_MACHINE_NO_MEMORY;
        return nullptr;
    }
    g_snes = machine;
    if (!load_cartridge(machine, start)) {
        if (failure) *failure = RTL_MACHINE_BAD_ROM;
        // The global is cleared before the free, so nothing reaches the dead machine through it.
        g_snes = nullptr;
        snes_free(machine);
        return nullptr;
    }
    rtl_machine_bind_cartridge(machine);
    cpu_state_init(&g_cpu, g_ram);
    if (start->program == RTL_MACHINE_PROGRAM_INTERPRETED) {
        cpu_select_interpreted_program();
    } else {
        cpu_select_program(nullptr, 0, nullptr, 0);
    }
    // Registration has to come before the reset, because RtlReset also runs the registered game's
    // reset.
    RtlRegisterGame(start->game);
    if (start->reset == RTL_MACHINE_RESET_CHIPS) {
        snes_reset(machine, true);
    } else {
        RtlReset(0);
    }
    return machine;
}

void rtl_machine_bind_cartridge(Snes* machine) {
    Cart* cart = machine ? machine->cart : nullptr;
    g_rom = cart ? cart->rom : nullptr;
    g_sram = cart ? cart->ram : nullptr;
    g_sram_size = cart ? static_cast<int>(cart->ramSize) : 0;
}

void rtl_machine_stop(Snes* machine) {
    RtlRegisterGame(nullptr);
    cpu_select_program(nullptr, 0, nullptr, 0);
    g_watchdog_enabled = 0;
    rtl_machine_bind_cartridge(nullptr);
    // Another machine may have become current meanwhile; its global is then left alone. snes_free
    // accepts null, so stopping a null machine just clears the bindings.
    if (g_snes == machine) g_snes = nullptr;
    snes_free(machine);
}
