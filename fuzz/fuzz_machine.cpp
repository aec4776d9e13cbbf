/*
 * Keeps one emulated console alive across inputs and brings it back to a known base state. The
 * first start on a board and game fills the memories, runs three frames and stores an image and a
 * rollback snapshot; later calls reload the pair when s_changed is set. Loads under test go
 * through fuzz_machine_load, which compares digests and the state generation around the call.
 * Saving, loading and running act on the current machine, so fuzz_machine must be called first.
 */
#include "fuzz/fuzz_machine.h"

#include <cstring>
#include <map>

#include "core/rtl_services.h"
#include "fuzz/fuzz_support.h"
#include "hw/cart/cart.h"
#include "hw/ppu/ppu.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/checksum.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/rtl_machine.h"
#include "runtime/snes.h"

namespace {

constexpr uint8_t BOARDS[] = {CART_LOROM,      CART_HIROM,      CART_SUPERFX, CART_CX4,
                              CART_DSP1_LOROM, CART_DSP1_HIROM, CART_SA1,     CART_SDD1};
constexpr uint32_t ROM_BYTES = 0x40000;
constexpr int SRAM_BYTES = 0x2000;
constexpr int WIDTH = 256, HEIGHT = 224;

Snes* s_machine = nullptr;
// Set when the machine may differ from its base; the next fuzz_machine call reloads the base and
// clears it.
bool s_changed = false;
uint8_t s_board = CART_NONE;
const RtlGameInfo* s_game = nullptr;
// Per board and game: a machine restarted on a board it ran before loads these instead of running again.
struct Base {
    std::vector<uint8_t> image, rollback;
};
// The game is keyed by its pointer, not its contents, so a record must keep its address and stay
// unchanged to match its stored base.
std::map<std::pair<uint8_t, const RtlGameInfo*>, Base> s_bases;
std::vector<uint8_t> s_base_image, s_base_rollback;
std::vector<uint8_t> s_state_buffer;
std::vector<uint32_t> s_pixels(static_cast<size_t>(WIDTH) * HEIGHT);

// Turns the display on, enables NMI and the auto-joypad read, then waits for interrupts.
const uint8_t RESET_CODE[] = {
    0x78,              // SEI
    0x18, 0xFB,        // CLC; XCE
    0xE2, 0x20,        // SEP #$20
    0xA9, 0x0F,        // LDA #$0F
    0x8D, 0x00, 0x21,  // STA $2100
    0xA9, 0x1F,        // LDA #$1F
    0x8D, 0x2C, 0x21,  // STA $212C: every layer on the main screen
    0xA9, 0x81,        // LDA #$81
    0x8D, 0x00, 0x42,  // STA $4200
    0xCB,              // loop: WAI
    0x80, 0xFD,        // BRA loop
    0x40,              // the NMI handler: RTI
};
// The RTI is the last byte of RESET_CODE: 24 bytes from $8000 put it at $8017. Anything appended
// after the RTI would move this address off the handler.
constexpr uint16_t NMI_HANDLER = 0x8000 + sizeof RESET_CODE - 1;

// The program at $00:8000 and its vectors, for the LoROM and the HiROM layout alike.
const std::vector<uint8_t>& rom_image() {
    static std::vector<uint8_t> rom;
    if (!rom.empty()) return rom;
    rom.resize(ROM_BYTES);
    for (uint32_t i = 0; i < ROM_BYTES; i++) rom[i] = static_cast<uint8_t>(i * 29 + (i >> 9));
    // LoROM shows ROM offset 0 at $00:8000 and HiROM shows offset 0x8000 there, so both places get
    // the program, with its vectors 0x7FE0 further on, at $FFE0.
    for (uint32_t base : {0x0000u, 0x8000u}) {
        std::memcpy(&rom[base], RESET_CODE, sizeof RESET_CODE);
        uint8_t* vectors = &rom[base + 0x7FE0];
        for (int v = 0; v < 16; v++) {
            vectors[2 * v] = static_cast<uint8_t>(NMI_HANDLER);
            vectors[2 * v + 1] = static_cast<uint8_t>(NMI_HANDLER >> 8);
        }
        // The loop pointed all sixteen vectors at the RTI, so the reset vector at $FFFC has to be
        // written after it.
        vectors[0x1C] = 0x00;  // reset: $8000
        vectors[0x1D] = 0x80;
    }
    return rom;
}

// Fills the memories with fixed patterns, so the base state is far from all zeroes yet the same on
// each run, which keeps a failing input reproducible.
void fill_memories(Snes* machine) {
    for (uint32_t i = 0; i < SNES_WRAM_SIZE; i++) g_ram[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    Ppu* ppu = machine->ppu;
    for (uint32_t i = 0; i < 32768; i++) ppu->vram[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
    for (uint32_t i = 0; i < 256; i++) ppu->cgram[i] = static_cast<uint16_t>(i * 0x0421 & 0x7FFF);
    for (uint32_t i = 0; i < 256; i++) ppu->oam[i] = static_cast<uint16_t>(i * 0x3B1 + 7);
}

void take_base() {
    // With a null buffer the save returns the size it needs. The rollback save below has only an
    // upper bound, so its buffer is cut to the length written.
    s_base_image.assign(RtlSaveSnapshotToMemory(nullptr, 0), 0);
    FUZZ_CHECK(!s_base_image.empty());
    FUZZ_CHECK(RtlSaveSnapshotToMemory(s_base_image.data(), s_base_image.size()) == s_base_image.size());
    s_base_rollback.assign(RtlRollbackSnapshotBound(), 0);
    const size_t n = RtlRollbackSaveToMemory(s_base_rollback.data(), s_base_rollback.size());
    FUZZ_CHECK(n != 0);
    s_base_rollback.resize(n);
}

}  // namespace

uint8_t fuzz_machine_board(uint8_t selector) {
    // The entries are one byte each, so sizeof is also their count: selector 10 gives 10 % 8 = 2,
    // CART_SUPERFX.
    return BOARDS[selector % sizeof BOARDS];
}

Snes* fuzz_machine(uint8_t board, const RtlGameInfo* game) {
    if (!game) game = snes_beam_frame_driver_game_info("fuzz");
    if (s_machine && (board != s_board || game != s_game)) {
        rtl_machine_stop(s_machine);
        s_machine = nullptr;
    }
    if (!s_machine) {
        const std::vector<uint8_t>& rom = rom_image();
        RtlMachineStart start;
        start.rom = rom.data();
        start.rom_size = rom.size();
        start.board = board;
        start.sram_size = SRAM_BYTES;
        start.game = game;
        start.program = RTL_MACHINE_PROGRAM_INTERPRETED;
        s_machine = rtl_machine_start(&start, nullptr);
        FUZZ_CHECK(s_machine != nullptr);
        s_board = board;
        s_game = game;
        // The picture buffer is static and so outlives each machine drawing into it; a row is 256
        // pixels of 4 bytes.
        PpuBeginDrawing(s_machine->ppu, s_pixels.data(), WIDTH * 4, 1);
        const auto known = s_bases.find({board, game});
        if (known == s_bases.end()) {
            fill_memories(s_machine);
            for (int frame = 0; frame < 3; frame++) RtlRunFrame(0);
            take_base();
            s_bases[{board, game}] = {s_base_image, s_base_rollback};
            return s_machine;
        }
        s_base_image = known->second.image;
        s_base_rollback = known->second.rollback;
        // A restarted machine holds its power-on state, not the base, so this forces the loads
        // below.
        s_changed = true;
    }
    if (!s_changed) return s_machine;
    s_changed = false;
    // The image brings back the output ring too, which a rollback load never touches.
    FUZZ_CHECK(RtlLoadSnapshotFromMemory(s_base_image.data(), s_base_image.size()));
    // The rollback snapshot goes last, so its state is the one that stands.
    FUZZ_CHECK(RtlRollbackLoadFromMemory(s_base_rollback.data(), s_base_rollback.size()));
    return s_machine;
}

void fuzz_machine_image(std::vector<uint8_t>* out) {
    const size_t need = RtlSaveSnapshotToMemory(nullptr, 0);
    FUZZ_CHECK(need != 0);
    out->resize(need);
    FUZZ_CHECK(RtlSaveSnapshotToMemory(out->data(), out->size()) == need);
}

void fuzz_machine_rollback(std::vector<uint8_t>* out) {
    out->resize(RtlRollbackSnapshotBound());
    const size_t n = RtlRollbackSaveToMemory(out->data(), out->size());
    FUZZ_CHECK(n != 0);
    out->resize(n);
}

// The digest is taken over the rollback snapshot; the shared buffer keeps its capacity, so
// repeated digests seldom allocate.
std::array<uint8_t, 32> fuzz_machine_digest() {
    fuzz_machine_rollback(&s_state_buffer);
    std::array<uint8_t, 32> digest;
    sha256_compute(s_state_buffer.data(), s_state_buffer.size(), digest.data());
    return digest;
}

const std::vector<uint8_t>& fuzz_machine_base_image() {
    return s_base_image;
}

const std::vector<uint8_t>& fuzz_machine_base_rollback() {
    return s_base_rollback;
}

bool fuzz_machine_load(const std::function<bool()>& load, size_t alloc_limit, int raise) {
    const std::array<uint8_t, 32> before = fuzz_machine_digest();
    const uint64_t generation = RtlStateGeneration();
    bool loaded;
    {
        // The guard covers the load alone: the digest taken afterwards needs buffers of its own,
        // which must not count against alloc_limit.
        FuzzGuard guard(alloc_limit);
        loaded = load();
    }
    if (!loaded) {
        FUZZ_CHECK(RtlStateGeneration() == generation);
        FUZZ_CHECK(fuzz_machine_digest() == before);
        return false;
    }
    s_changed = true;
    // The expected generation is exact, so a load that raises it twice fails just like one that
    // forgets to.
    FUZZ_CHECK(RtlStateGeneration() == generation + static_cast<uint64_t>(raise));
    return true;
}

// Saves, loads that image and saves again; the two images must match byte for byte. The machine
// ends up holding what it held, so it is not marked changed here.
void fuzz_machine_check_image_round_trip() {
    static std::vector<uint8_t> saved, again;
    fuzz_machine_image(&saved);
    FUZZ_CHECK(RtlLoadSnapshotFromMemory(saved.data(), saved.size()));
    fuzz_machine_image(&again);
    FUZZ_CHECK(again == saved);
}

void fuzz_machine_check_rollback_round_trip() {
    static std::vector<uint8_t> saved, again;
    fuzz_machine_rollback(&saved);
    FUZZ_CHECK(RtlRollbackLoadFromMemory(saved.data(), saved.size()));
    fuzz_machine_rollback(&again);
    FUZZ_CHECK(again == saved);
}

void fuzz_machine_changed() {
    s_changed = true;
}

void fuzz_machine_run_lines(int lines) {
    s_changed = true;
    // One scanline is 1364 master cycles, so three lines advance 4092. The APU is caught up once
    // at the end, under its lock.
    for (int i = 0; i < lines; i++) snes_advance_master_cycles(s_machine, 1364);
    RtlApuLock();
    snes_catchupApu(s_machine);
    RtlApuUnlock();
}

void fuzz_apply_edits(const std::vector<uint8_t>& base, const uint8_t* data, size_t size,
                      std::vector<uint8_t>* out) {
    FuzzReader in(data, size);
    out->assign(base.begin(), base.end());
    const uint32_t length = in.u32();
    // The result is at most 63 bytes longer than the base, with zeroes in the added part. For a
    // 100-byte base, a length of 200 gives 200 % 164 = 36, and 164 gives an empty text, which
    // skips the edits and avoids a modulo by zero.
    if (length != 0) out->resize(length % (base.size() + 64));
    while (in.left() > 0 && !out->empty()) {
        const uint32_t at = in.u32() % out->size();
        const std::vector<uint8_t> bytes = in.bytes(in.u8());
        // A record running past the end is clipped: 5 bytes at offset 34 of a 36-byte text write
        // only two.
        for (size_t i = 0; i < bytes.size() && at + i < out->size(); i++) (*out)[at + i] = bytes[i];
    }
}
