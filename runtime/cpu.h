// The machine's 65816 register block, carried in snapshots. The live 65816 state of compiled
// code is CpuState; this block is what the machine stream stores for the CPU.
#pragma once

#include <cstddef>
#include <cstdint>

struct SnapshotStream;

// 24 bytes, saved raw in the machine stream: the layout is a file format.
struct Cpu {
    uint16_t a;
    uint16_t x;
    uint16_t y;
    uint16_t sp;
    uint16_t pc;
    uint16_t dp;
    uint8_t k;   // program bank
    uint8_t db;  // data bank
    uint8_t c;
    uint8_t z;
    uint8_t v;
    uint8_t n;
    uint8_t i;
    uint8_t d;
    uint8_t xf;
    uint8_t mf;
    uint8_t e;
    uint8_t reserved;
};
static_assert(sizeof(Cpu) == 24, "Cpu block is 24 bytes in snapshots");
static_assert(offsetof(Cpu, k) == 12 && offsetof(Cpu, c) == 14 && offsetof(Cpu, e) == 22,
              "Cpu block layout is a file format");

// ---- cpu.cpp ---------------------------------------------------------------------------
Cpu* cpu_init();
void cpu_free(Cpu* cpu);
void cpu_reset(Cpu* cpu);
uint8_t cpu_getFlags(const Cpu* cpu);
void cpu_setFlags(Cpu* cpu, uint8_t p);
void cpu_saveload(Cpu* cpu, SnapshotStream* stream);
