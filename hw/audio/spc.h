// The sound unit's 8-bit processor: an interpreter of the SPC700 instruction set that reaches
// audio RAM, the ports and the S-DSP through the APU shell's bus.
#pragma once

#include <cstdint>

struct Apu;
struct SnapshotStream;

struct Spc {
    Apu* apu;  // bus owner, not owned
    uint8_t a;
    uint8_t x;
    uint8_t y;
    uint8_t sp;  // stack lives in page 1
    uint16_t pc;
    bool flag_c;
    bool flag_z;
    bool flag_v;
    bool flag_n;
    bool flag_i;
    bool flag_h;
    bool flag_p;  // direct page at $0100
    bool flag_b;
    bool stopped;    // SLEEP or STOP ran; only a reset clears it
    uint8_t cycles;  // charged to the instruction being run; not saved
};

// Size of the processor's snapshot block.
constexpr uint32_t SPC_BLOCK_SIZE = 15;

// ---- spc.cpp ------------------------------------------------------------------------------
Spc* spc_init(Apu* apu);
void spc_free(Spc* spc);
// Registers and flags cleared; PC from the word at $FFFE through the bus.
void spc_reset(Spc* spc);
void spc_saveload(Spc* spc, SnapshotStream* stream);
// Runs one instruction and returns its cycles; a stopped processor returns 1.
uint8_t spc_runOpcode(Spc* spc);
void spc_doOpcode(Spc* spc, uint8_t opcode);
// Memory-to-memory ADC and SBC (dd,ds and (X),(Y)): source read before destination.
void spc_adcm(Spc* spc, uint16_t dst, uint16_t src);
void spc_sbcm(Spc* spc, uint16_t dst, uint16_t src);
// The status byte N V P B H I Z C, bit 7 first.
uint8_t spc_get_psw(const Spc* spc);
void spc_set_psw(Spc* spc, uint8_t psw);
