// The SPC700's instruction trace. Nothing here changes what the processor does.
#include "hw/audio/spc_trace.h"

#include "platform/platform_diag.h"

// It has to stay a power of two, because slots wrap with a mask of RING - 1.
static constexpr uint32_t RING = 65536;

PlatformEnvSwitch g_spc_trace{"PELLORY_SPC_TRACE"};

static uint16_t s_pc[RING];
static uint8_t s_op[RING];
// The next slot to write; once the ring is full, it also holds the oldest entry.
static uint32_t s_head;
static uint32_t s_count;

void spc_trace_note(uint16_t pc, uint8_t opcode) {
    s_pc[s_head] = pc;
    s_op[s_head] = opcode;
    s_head = (s_head + 1) & (RING - 1);
    if (s_count < RING) s_count++;
}

void spc_trace_halt_report(uint16_t pc, uint8_t opcode) {
    const char* kind = opcode == 0xEF ? "SLEEP" : opcode == 0xFF ? "STOP" : "other";
    platform_diag(nullptr, "[spc] HALT at pc=%04x opcode=%02x (%s) after %u traced insns\n", pc, opcode, kind,
                  s_count);
    const uint32_t n = s_count < RING ? s_count : RING;
    for (uint32_t i = 0; i < n; i++) {
        // Adding RING keeps the subtraction from going below zero: head 2 with 5 entries starts at
        // slot 65533.
        const uint32_t slot = (s_head + RING - n + i) & (RING - 1);
        platform_diag(nullptr, "[spc] %04x: %02x\n", s_pc[slot], s_op[slot]);
    }
    s_count = 0;
}
