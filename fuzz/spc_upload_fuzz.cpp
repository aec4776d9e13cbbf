// SPC upload streams in a ROM image (the block lists a game hands its sound program to the APU
// with), taken the way generated code takes them: a stream the uploader refuses as malformed
// leaves the whole machine exactly as it was; an accepted one leaves an APU that runs on.
//
// Input: the 24-bit address the direct page points at, a variant byte (bits 0-1: plain, waiting
// for the APU, or with the game's registers; bit 2: the SPC700 no longer runs its boot program),
// then the stream, written into the ROM at that address when the address is ROM.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "fuzz/fuzz_support.h"
#include "hw/audio/apu.h"
#include "hw/cart/cart.h"
#include "platform/platform_diag.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/snes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const uint32_t address = in.u16() | static_cast<uint32_t>(in.u8()) << 16;
    const uint8_t variant = in.u8();
    const std::vector<uint8_t> stream = in.rest();
    Snes* m = fuzz_machine(CART_LOROM);
    if (variant & 4) {
        m->apu->boot_rom_mapped = false;
        fuzz_machine_changed();
    }

    // The stream goes into the ROM (which no snapshot holds) and the ROM gets its bytes back.
    Cart* cart = m->cart;
    uint8_t* at = cart_getRomPtr(cart, static_cast<uint8_t>(address >> 16), static_cast<uint16_t>(address));
    size_t placed = 0;
    std::vector<uint8_t> kept;
    if (at) {
        placed = std::min<size_t>(stream.size(), cart->rom + cart->romSize - at);
        kept.assign(at, at + placed);
        std::copy_n(stream.begin(), placed, at);
    }
    g_cpu.dp = 0x0040;
    g_ram[0x40] = static_cast<uint8_t>(address);
    g_ram[0x41] = static_cast<uint8_t>(address >> 8);
    g_ram[0x42] = static_cast<uint8_t>(address >> 16);
    fuzz_machine_changed();

    const std::array<uint8_t, 32> before = fuzz_machine_digest();
    int uploaded;
    size_t malformed;
    {
        PlatformDiagCapture diag;
        FuzzGuard guard(1u << 20);
        switch (variant & 3) {
            case 0: uploaded = RtlUploadSpcImageFromDp(&g_cpu); break;
            case 1: uploaded = RtlUploadSpcImageFromDpLive(&g_cpu); break;
            default: uploaded = RtlHandleSpcUpload(&g_cpu); break;
        }
        malformed = diag.count_containing("bad SPC upload stream");
    }
    if (malformed) {
        FUZZ_CHECK(uploaded == 0);
        FUZZ_CHECK(fuzz_machine_digest() == before);
    }
    if (uploaded) fuzz_machine_run_lines(2);
    if (at) std::copy(kept.begin(), kept.end(), at);
    return 0;
}
