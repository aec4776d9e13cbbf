// A SuperFX on its own ROM and RAM for the chip's tests, and a few encoders for hand-written GSU
// programs (no assembler for the chip is packaged).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "hw/cart/superfx.h"

namespace gsu {

// Opcodes without operands.
constexpr uint8_t STOP = 0x00, NOP = 0x01, CACHE = 0x02, LSR = 0x03, ROL = 0x04;
constexpr uint8_t BRA = 0x05, BGE = 0x06, BLT = 0x07, BNE = 0x08, BEQ = 0x09, BPL = 0x0A, BMI = 0x0B;
constexpr uint8_t BCC = 0x0C, BCS = 0x0D, BVC = 0x0E, BVS = 0x0F;
constexpr uint8_t LOOP = 0x3C, ALT1 = 0x3D, ALT2 = 0x3E, ALT3 = 0x3F;
constexpr uint8_t PLOT = 0x4C, SWAP = 0x4D, COLOR = 0x4E, NOT = 0x4F, MERGE = 0x70;
constexpr uint8_t SBK = 0x90, SEX = 0x95, ASR = 0x96, ROR = 0x97, LOB = 0x9E, FMULT = 0x9F;
constexpr uint8_t HIB = 0xC0, GETC = 0xDF, GETB = 0xEF;

inline uint8_t TO(int n) {
    return static_cast<uint8_t>(0x10 | n);
}
inline uint8_t WITH(int n) {
    return static_cast<uint8_t>(0x20 | n);
}
inline uint8_t FROM(int n) {
    return static_cast<uint8_t>(0xB0 | n);
}
inline uint8_t INC(int n) {
    return static_cast<uint8_t>(0xD0 | n);
}
inline uint8_t DEC(int n) {
    return static_cast<uint8_t>(0xE0 | n);
}

struct Code {
    std::vector<uint8_t> bytes;
    Code() = default;
    Code(std::initializer_list<uint8_t> b) : bytes(b) {}
    Code& operator<<(uint8_t b) {
        bytes.push_back(b);
        return *this;
    }
    Code& operator<<(const Code& c) {
        bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
        return *this;
    }
};

inline Code IWT(int n, uint16_t v) {
    return {static_cast<uint8_t>(0xF0 | n), static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}
inline Code IBT(int n, uint8_t v) {
    return {static_cast<uint8_t>(0xA0 | n), v};
}
inline Code LM(int n, uint16_t addr) {
    return {ALT1, static_cast<uint8_t>(0xF0 | n), static_cast<uint8_t>(addr),
            static_cast<uint8_t>(addr >> 8)};
}
inline Code SM(int n, uint16_t addr) {
    return {ALT2, static_cast<uint8_t>(0xF0 | n), static_cast<uint8_t>(addr),
            static_cast<uint8_t>(addr >> 8)};
}
inline Code RPIX() {
    return {ALT1, PLOT};
}
inline Code CMODE() {
    return {ALT1, COLOR};
}

}  // namespace gsu

// ROM and RAM of their own, a master clock, and the main CPU's side through the window.
struct GsuRig {
    std::vector<uint8_t> rom;
    std::vector<uint8_t> ram;
    SuperFx* fx = nullptr;
    uint64_t now = 0;

    explicit GsuRig(uint32_t rom_size = 0x20000, uint32_t ram_size = 0x20000)
        : rom(rom_size, 0), ram(ram_size, 0) {
        fx = superfx_create(rom.data(), rom_size, ram.data(), ram_size);
    }
    ~GsuRig() { superfx_destroy(fx); }
    GsuRig(const GsuRig&) = delete;
    GsuRig& operator=(const GsuRig&) = delete;

    // Bank 0 shows ROM offset 0 at both $0000 and $8000; programs run from $8000, outside the cache.
    void put(uint32_t rom_offset, const gsu::Code& code) {
        std::memcpy(rom.data() + rom_offset, code.bytes.data(), code.bytes.size());
    }
    void io(uint16_t addr, uint8_t v) { superfx_cpu_write_io(fx, addr, v); }
    uint8_t io_read(uint16_t addr) { return superfx_cpu_read_io(fx, addr); }
    // Fills the whole cache through the window (every line valid), NOPs after the code; with
    // CBR 0 a program at $0000 then runs from the cache alone.
    void load_cache(const gsu::Code& code) {
        for (uint32_t i = 0; i < 512; i++)
            io(static_cast<uint16_t>(0x3100 + i), i < code.bytes.size() ? code.bytes[i] : gsu::NOP);
    }
    // The main CPU's start: R15 low, then R15 high.
    void start(uint16_t pc) {
        io(0x301E, static_cast<uint8_t>(pc));
        io(0x301F, static_cast<uint8_t>(pc >> 8));
    }
    // Runs until STOP or the clocks run out; true when it stopped.
    bool run(uint64_t clocks = 2000000) {
        now += clocks;
        superfx_sync(fx, now);
        return !superfx_is_running(fx);
    }
    // Runs exactly one step and returns its cost in master clocks.
    int64_t step() {
        fx->cycle_budget = 0;
        now += 6;
        superfx_sync(fx, now);
        return 6 - fx->cycle_budget;
    }
    uint16_t reg(int n) const { return superfx_reg(fx, n); }
    uint16_t ram_word(uint32_t at) const { return static_cast<uint16_t>(ram[at] | ram[at + 1] << 8); }
};
