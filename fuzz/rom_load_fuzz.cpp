// ROM images from the player's disk through the machine's ROM load: header scoring picks a board
// or refuses the image, and a refused image leaves the cartridge exactly as it was; an accepted
// one gives every CPU address either nothing or a byte of memory the board owns, and the
// machine resets and runs on it without reaching outside any chip's memory.
//
// Input: a mode byte. Mode bit 0 clear: the rest is the image. Set: an image is built around the
// input: a size selector (n + 1 times 32 KiB), a place selector (LoROM or HiROM header, with or
// without a copier header in front), up to 0x50 header bytes from 16 before the title (the
// extended header) to the vectors, and the rest as the code of that header's bank.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/rtl_services.h"
#include "fuzz/fuzz_support.h"
#include "hw/cart/cart.h"
#include "hw/cart/sa1.h"
#include "runtime/checksum.h"
#include "runtime/common_rtl.h"
#include "runtime/rtl_machine.h"
#include "runtime/snes.h"

namespace {

Snes* machine() {
    static Snes* s_machine = [] {
        // A plain LoROM image first, so that a refusal has a cartridge to leave alone.
        std::vector<uint8_t> rom(0x10000, 0xEA);
        RtlMachineStart start;
        start.rom = rom.data();
        start.rom_size = rom.size();
        start.board = CART_LOROM;
        start.sram_size = 0x800;
        start.program = RTL_MACHINE_PROGRAM_INTERPRETED;
        Snes* m = rtl_machine_start(&start, nullptr);
        FUZZ_CHECK(m != nullptr);
        return m;
    }();
    return s_machine;
}

// The cartridge as a refused load must leave it: its fields, its buffers and chip by address,
// and digests of the ROM and SRAM bytes.
struct CartPrint {
    std::vector<uint64_t> fields;
    std::array<uint8_t, 32> rom{}, ram{};
    bool operator==(const CartPrint& o) const { return fields == o.fields && rom == o.rom && ram == o.ram; }
};

CartPrint cart_print(const Cart* cart) {
    CartPrint p;
    p.fields = {cart->type,
                cart->romSize,
                cart->romOriginalSize,
                cart->ramSize,
                reinterpret_cast<uintptr_t>(cart->rom),
                reinterpret_cast<uintptr_t>(cart->ram),
                reinterpret_cast<uintptr_t>(cart->superfx),
                reinterpret_cast<uintptr_t>(cart->cx4),
                reinterpret_cast<uintptr_t>(cart->dsp1),
                reinterpret_cast<uintptr_t>(cart->sa1),
                reinterpret_cast<uintptr_t>(cart->sdd1)};
    if (cart->rom) sha256_compute(cart->rom, cart->romSize, p.rom.data());
    if (cart->ram) sha256_compute(cart->ram, cart->ramSize, p.ram.data());
    return p;
}

std::vector<uint8_t> build_image(FuzzReader& in) {
    static const uint32_t PLACES[] = {0x7FC0, 0xFFC0};
    const uint8_t size_selector = in.u8();
    const uint8_t place_selector = in.u8();
    const uint32_t copier = (place_selector & 2) ? 512 : 0;
    const uint32_t place = PLACES[place_selector & 1] + copier;
    // 32 KiB steps up to 1.5 MiB, so that sizes other than powers of two get mirrored.
    const uint32_t size = std::max<uint32_t>(0x8000u * (1 + size_selector % 48) + copier, place + 0x40);
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < 0x10000 && i < image.size(); i++)
        image[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
    const std::vector<uint8_t> header = in.bytes(0x50);
    std::copy(header.begin(), header.end(), image.begin() + (place - 0x10));
    const std::vector<uint8_t> code = in.rest();
    const uint32_t bank = place - 0x7FC0;
    std::copy_n(code.begin(), std::min<size_t>(code.size(), 0x7FB0), image.begin() + bank);
    return image;
}

// Whether a pointer the cartridge gives for a CPU address lies in memory the board owns: the ROM
// copy with the next byte (16-bit reads) inside it or its guard, and on SA-1 boards also the
// chip's I-RAM and the BW-RAM, which the main CPU reaches directly.
bool owned(Cart* cart, const uint8_t* p) {
    if (p >= cart->rom && p + 1 < cart->rom + cart->romSize + CART_ROM_GUARD_BYTES) return true;
    if (!cart->sa1) return false;
    const Sa1* sa1 = cart->sa1;
    if (p >= sa1->iram && p < sa1->iram + SA1_IRAM_SIZE) return true;
    return sa1->bwram && p >= sa1->bwram && p < sa1->bwram + sa1->bwramSize;
}

// Every address the CPU can name in a sample of each bank: nothing, or a byte of memory the
// board owns.
void check_mapping(Cart* cart) {
    static const uint16_t ADDRESSES[] = {0x0000, 0x1FFF, 0x2000, 0x3000, 0x4800, 0x5FFF, 0x6000, 0x7FFF,
                                         0x8000, 0x9FFF, 0xBFFE, 0xC000, 0xE000, 0xFFC0, 0xFFFE, 0xFFFF};
    for (int bank = 0; bank < 256; bank++) {
        for (uint16_t addr : ADDRESSES) {
            const uint8_t* p = cart_getRomPtr(cart, static_cast<uint8_t>(bank), addr);
            if (p) FUZZ_CHECK(owned(cart, p));
            const uint8_t value = cart_read(cart, static_cast<uint8_t>(bank), addr);
            cart_write(cart, static_cast<uint8_t>(bank), addr, value);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const uint8_t mode = in.u8();
    const std::vector<uint8_t> image = (mode & 1) ? build_image(in) : in.rest();
    Snes* m = machine();

    const CartPrint before = cart_print(m->cart);
    bool loaded;
    {
        // The mirrored copy (the next power of two), the cartridge's copy of it, SRAM and a chip.
        FuzzGuard guard(2 * image.size() + (1u << 20));
        loaded = snes_loadRom(m, image.data(), static_cast<int>(image.size()));
    }
    if (!loaded) {
        FUZZ_CHECK(cart_print(m->cart) == before);
        return 0;
    }
    Cart* cart = m->cart;
    FUZZ_CHECK(cart->romSize >= image.size() - 512 && (cart->romSize & (cart->romSize - 1)) == 0);
    FUZZ_CHECK(cart->ramSize <= CART_SRAM_MAX && (cart->ramSize & (cart->ramSize - 1)) == 0);
    rtl_machine_bind_cartridge(m);
    snes_reset(m, true);
    check_mapping(cart);
    for (int line = 0; line < 4; line++) snes_advance_master_cycles(m, 1364);
    RtlApuLock();
    snes_catchupApu(m);
    RtlApuUnlock();
    return 0;
}
