/*
 * Allocates, resets and serialises the register block that snapshots carry, and converts its
 * one-byte-per-flag fields to and from a packed status byte. A block from cpu_init is all zeros,
 * so cpu_reset has to run before it holds the emulation-mode start state. cpu_setFlags depends on
 * the e field, which the status byte does not carry, so e must be right before that call.
 */
#include "runtime/cpu.h"

#include <cstdlib>

#include "core/snapshot_stream.h"

Cpu* cpu_init() {
    return static_cast<Cpu*>(std::calloc(1, sizeof(Cpu)));
}

void cpu_free(Cpu* cpu) {
    std::free(cpu);
}

void cpu_reset(Cpu* cpu) {
    cpu->a = cpu->x = cpu->y = 0;
    cpu->pc = 0;
    cpu->dp = 0;
    cpu->k = cpu->db = 0;
    cpu->sp = 0x0100;
    cpu->c = cpu->z = cpu->v = cpu->n = cpu->d = 0;
    cpu->i = cpu->xf = cpu->mf = cpu->e = 1;
    cpu->reserved = 0;
}

// A flag counts as set for any non-zero byte, so c = 2 still gives bit 0.
uint8_t cpu_getFlags(const Cpu* cpu) {
    return static_cast<uint8_t>((cpu->c ? 0x01 : 0) | (cpu->z ? 0x02 : 0) | (cpu->i ? 0x04 : 0) |
                                (cpu->d ? 0x08 : 0) | (cpu->xf ? 0x10 : 0) | (cpu->mf ? 0x20 : 0) |
                                (cpu->v ? 0x40 : 0) | (cpu->n ? 0x80 : 0));
}

void cpu_setFlags(Cpu* cpu, uint8_t p) {
    cpu->c = p & 0x01;
    cpu->z = (p >> 1) & 1;
    cpu->i = (p >> 2) & 1;
    cpu->d = (p >> 3) & 1;
    cpu->xf = (p >> 4) & 1;
    cpu->mf = (p >> 5) & 1;
    cpu->v = (p >> 6) & 1;
    cpu->n = (p >> 7) & 1;
    if (cpu->e) {
        // Emulation mode pins the stack to page 1 and forces 8-bit registers.
        cpu->sp = static_cast<uint16_t>(0x0100 | (cpu->sp & 0xFF));
        cpu->xf = 1;
        cpu->mf = 1;
        cpu->x &= 0xFF;
        cpu->y &= 0xFF;
    } else if (p & 0x10) {
        // With e = 0 and p = 0x10, an x of 0x1234 becomes 0x0034: narrowing the index registers
        // discards their high bytes.
        cpu->x &= 0xFF;
        cpu->y &= 0xFF;
    }
}

void cpu_saveload(Cpu* cpu, SnapshotStream* stream) {
    // The call order fixes the stream order, which matches the field order of Cpu.
    snapshot_stream_u16(stream, &cpu->a);
    snapshot_stream_u16(stream, &cpu->x);
    snapshot_stream_u16(stream, &cpu->y);
    snapshot_stream_u16(stream, &cpu->sp);
    snapshot_stream_u16(stream, &cpu->pc);
    snapshot_stream_u16(stream, &cpu->dp);
    snapshot_stream_u8(stream, &cpu->k);
    snapshot_stream_u8(stream, &cpu->db);
    snapshot_stream_bool(stream, &cpu->c);
    snapshot_stream_bool(stream, &cpu->z);
    snapshot_stream_bool(stream, &cpu->v);
    snapshot_stream_bool(stream, &cpu->n);
    snapshot_stream_bool(stream, &cpu->i);
    snapshot_stream_bool(stream, &cpu->d);
    snapshot_stream_bool(stream, &cpu->xf);
    snapshot_stream_bool(stream, &cpu->mf);
    snapshot_stream_bool(stream, &cpu->e);
    snapshot_stream_u8(stream, &cpu->reserved);
}
