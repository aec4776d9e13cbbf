// APU shell: the SPC700's bus with its registers at $F0-$FF, the three timers, the boot ROM
// overlay, the per-cycle driver and the queue of CPU port writes tagged with APU cycles.
#include "hw/audio/apu.h"

#include <cstdlib>
#include <cstring>

#include "core/snapshot_stream.h"
#include "hw/audio/audio_trace.h"
#include "hw/audio/dsp.h"
#include "hw/audio/spc.h"

uint64_t g_apu_timer0_total_ticks;

// Our own boot program for $FFC0-$FFFF. It speaks the console's upload protocol at the ports:
// ready signature $AA/$BB in ports 0/1, start on $CC in port 0, then per block the destination
// in ports 2/3 and a nonzero port 1; each byte arrives in port 1 with its running index in
// port 0, which the loader echoes; a port-0 value ahead of the expected index starts the next
// block, and a block announced with port 1 = 0 jumps to the address in ports 2/3 with
// A = X = Y = 0. The destination pointer lives in $00/$01 and the running index is Y, so that
// a byte takes 25 cycles from one echo to the next when the CPU keeps pace, as on the console:
// uploads take the console's time.
static const uint8_t bootRom[64] = {
    0xCD, 0xEF,        // FFC0  mov x,#$EF
    0xBD,              // FFC2  mov sp,x            stack at $01EF
    0xE8, 0x00,        // FFC3  mov a,#$00
    0xC6,              // FFC5  mov (x),a           clear $01-$EF
    0x1D,              // FFC6  dec x
    0xD0, 0xFC,        // FFC7  bne $FFC5           X = 0 from here on
    0xE8, 0xAA,        // FFC9  mov a,#$AA
    0x8D, 0xBB,        // FFCB  mov y,#$BB
    0xDA, 0xF4,        // FFCD  movw $F4,ya         ready signature in ports 0 and 1
    0xE8, 0xCC,        // FFCF  mov a,#$CC
    0x2E, 0xF4, 0xFD,  // FFD1  cbne $F4,$FFD1      wait for the start command
    0xBA, 0xF6,        // FFD4  movw ya,$F6         block: destination from ports 2/3
    0xDA, 0x00,        // FFD6  movw $00,ya
    0xBA, 0xF4,        // FFD8  movw ya,$F4         A = command byte, Y = port 1
    0xC4, 0xF4,        // FFDA  mov $F4,a           acknowledge
    0xDD,              // FFDC  mov a,y
    0xD0, 0x03,        // FFDD  bne $FFE2           port 1 nonzero: data follows
    0x1F, 0x00, 0x00,  // FFDF  jmp [!$0000+x]      port 1 zero: run the upload
    0x8D, 0x00,        // FFE2  mov y,#$00          first index
    0x7E, 0xF4,        // FFE4  cmp y,$F4
    0xD0, 0xFC,        // FFE6  bne $FFE4           wait for index 0 exactly
    0xE4, 0xF5,        // FFE8  mov a,$F5           data byte
    0xCB, 0xF4,        // FFEA  mov $F4,y           echo its index
    0xD7, 0x00,        // FFEC  mov [$00]+y,a
    0xFC,              // FFEE  inc y
    0xF0, 0x08,        // FFEF  beq $FFF9           index wrapped: next page
    0x7E, 0xF4,        // FFF1  cmp y,$F4
    0xF0, 0xF3,        // FFF3  beq $FFE8           next index arrived
    0x10, 0xFA,        // FFF5  bpl $FFF1           port 0 still behind: wait
    0x2F, 0xDB,        // FFF7  bra $FFD4           port 0 ahead: a new block
    0xAB, 0x01,        // FFF9  inc $01
    0x2F, 0xF4,        // FFFB  bra $FFF1
    0x00,              // FFFD  unused
    0xC0, 0xFF,        // FFFE  reset vector $FFC0
};

// The snapshot block: RAM, flags and registers, 2 reserved bytes, phase, ports, five bytes per
// timer, spc_wait, 6 reserved bytes.
static_assert(sizeof(Apu::ram) + 1 + 1 + 2 + sizeof(Apu::phase_cycles) + sizeof(Apu::cpu_ports) +
                      sizeof(Apu::aux_regs) + sizeof(Apu::spc_ports) + 3 * 5 + 1 + 6 ==
                  APU_BLOCK_SIZE,
              "the APU block is 65,576 bytes");
static_assert(sizeof(ApuPortWrite) == 16, "a queue slot is stored as 16 bytes");

// ---- Lifecycle ----------------------------------------------------------------------------
Apu* apu_init() {
    Apu* apu = static_cast<Apu*>(calloc(1, sizeof(Apu)));
    if (!apu) return nullptr;
    apu->spc = spc_init(apu);
    apu->dsp = dsp_init(apu->ram);
    if (!apu->spc || !apu->dsp) {
        apu_free(apu);
        return nullptr;
    }
    return apu;
}

void apu_free(Apu* apu) {
    if (!apu) return;
    spc_free(apu->spc);
    dsp_free(apu->dsp);
    free(apu);
}

void apu_reset(Apu* apu) {
    apu->boot_rom_mapped = true;
    memset(apu->ram, 0, sizeof(apu->ram));
    spc_reset(apu->spc);
    dsp_reset(apu->dsp);
    apu->dsp_address = 0;
    apu->phase_cycles = 0;
    memset(apu->cpu_ports, 0, sizeof(apu->cpu_ports));
    memset(apu->spc_ports, 0, sizeof(apu->spc_ports));
    memset(apu->aux_regs, 0, sizeof(apu->aux_regs));
    memset(apu->timers, 0, sizeof(apu->timers));
    apu->spc_wait = 7;
    apu->queue_read = 0;
    apu->queue_write = 0;
    apu->apu_clock = 0;
    apu->base_guest = 0;
    apu->base_apu = 0;
    apu->last_guest = 0;
    apu->last_target = 0;
    apu->base_valid = false;
}

void apu_saveload(Apu* apu, SnapshotStream* st) {
    uint8_t reserved[6] = {0};
    snapshot_stream_bytes(st, apu->ram, sizeof(apu->ram));
    snapshot_stream_bool(st, &apu->boot_rom_mapped);
    snapshot_stream_u8(st, &apu->dsp_address);
    snapshot_stream_bytes(st, reserved, 2);
    snapshot_stream_u32(st, &apu->phase_cycles);
    snapshot_stream_bytes(st, apu->cpu_ports, 4);
    snapshot_stream_bytes(st, apu->aux_regs, 2);
    snapshot_stream_bytes(st, apu->spc_ports, 4);
    for (int i = 0; i < 3; i++) {
        ApuTimer* t = &apu->timers[i];
        snapshot_stream_u8(st, &t->prescaler);
        snapshot_stream_u8(st, &t->divider);
        snapshot_stream_u8(st, &t->target);
        snapshot_stream_u8(st, &t->counter);
        snapshot_stream_bool(st, &t->enabled);
    }
    snapshot_stream_u8(st, &apu->spc_wait);
    memset(reserved, 0, sizeof(reserved));
    snapshot_stream_bytes(st, reserved, 6);
    if (!snapshot_stream_saving(st)) {
        // The counters are four bits on the chip.
        for (int i = 0; i < 3; i++) apu->timers[i].counter &= 15;
    }
    dsp_saveload(apu->dsp, st);
    spc_saveload(apu->spc, st);
}

// ---- ApuPortSched ----------------------------------------------------------------------------
static inline void put_le(uint8_t* p, uint64_t v, int n) {
    for (int i = 0; i < n; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
static inline uint64_t get_le(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; i++) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

void apu_port_sched_save(const Apu* apu, ApuPortSched* out) {
    if (!apu || !out) return;
    uint8_t* b = out->bytes;
    for (uint32_t i = 0; i < APU_QUEUE_SIZE; i++) {
        const ApuPortWrite* w = &apu->port_queue[i];
        uint8_t* e = b + i * 16;
        put_le(e, w->target_cycle, 8);
        e[8] = w->port;
        e[9] = w->value;
        memset(e + 10, 0, 6);
    }
    put_le(b + 16384, apu->queue_read, 4);
    put_le(b + 16388, apu->queue_write, 4);
    put_le(b + 16392, apu->apu_clock, 8);
    put_le(b + 16400, apu->base_guest, 8);
    put_le(b + 16408, apu->base_apu, 8);
    put_le(b + 16416, apu->last_guest, 8);
    put_le(b + 16424, apu->last_target, 8);
    b[16432] = apu->base_valid ? 1 : 0;
}

void apu_port_sched_restore(Apu* apu, const ApuPortSched* in) {
    if (!apu || !in) return;
    const uint8_t* b = in->bytes;
    for (uint32_t i = 0; i < APU_QUEUE_SIZE; i++) {
        ApuPortWrite* w = &apu->port_queue[i];
        const uint8_t* e = b + i * 16;
        w->target_cycle = get_le(e, 8);
        w->port = e[8] & 3;
        w->value = e[9];
        memset(w->reserved, 0, sizeof(w->reserved));
    }
    apu->queue_read = static_cast<uint32_t>(get_le(b + 16384, 4));
    apu->queue_write = static_cast<uint32_t>(get_le(b + 16388, 4));
    apu->apu_clock = get_le(b + 16392, 8);
    apu->base_guest = get_le(b + 16400, 8);
    apu->base_apu = get_le(b + 16408, 8);
    apu->last_guest = get_le(b + 16416, 8);
    apu->last_target = get_le(b + 16424, 8);
    apu->base_valid = b[16432] != 0;
    // The blob is untrusted: never more pending entries than the ring holds.
    if (apu->queue_write - apu->queue_read > APU_QUEUE_SIZE)
        apu->queue_read = apu->queue_write - APU_QUEUE_SIZE;
}

// ---- Running --------------------------------------------------------------------------------
static inline bool queue_empty(const Apu* apu) {
    return apu->queue_read == apu->queue_write;
}

static inline const ApuPortWrite* queue_head(const Apu* apu) {
    return &apu->port_queue[apu->queue_read & (APU_QUEUE_SIZE - 1)];
}

static inline void timer_step(ApuTimer* t, uint8_t reload, bool is_timer0) {
    if (t->prescaler != 0) {
        t->prescaler--;
        return;
    }
    if (t->enabled) {
        t->divider++;
        if (t->divider == t->target) {
            t->counter = (t->counter + 1) & 15;
            t->divider = 0;
            if (is_timer0) g_apu_timer0_total_ticks++;
        }
    }
    t->prescaler = reload;
}

void apu_cycle(Apu* apu) {
    while (!queue_empty(apu) && queue_head(apu)->target_cycle <= apu->apu_clock) {
        const ApuPortWrite* w = queue_head(apu);
        apu->cpu_ports[w->port & 3] = w->value;
        audio_trace_on_cpu_port_apply(w->port & 3, w->value);
        apu->queue_read++;
    }
    if (apu->spc_wait == 0) apu->spc_wait = spc_runOpcode(apu->spc);
    apu->spc_wait--;
    if ((apu->phase_cycles & 31) == 0) dsp_cycle(apu->dsp);
    timer_step(&apu->timers[0], 127, true);
    timer_step(&apu->timers[1], 127, false);
    timer_step(&apu->timers[2], 15, false);
    apu->phase_cycles++;
    apu->apu_clock++;
}

static inline void new_base(Apu* apu, uint64_t guest) {
    apu->base_guest = guest;
    apu->base_apu = apu->apu_clock;
    apu->base_valid = true;
}

bool apu_schedulePortWrite(Apu* apu, uint8_t port, uint8_t value, uint64_t guest) {
    if (apu->queue_write - apu->queue_read > APU_QUEUE_SIZE - 1) return false;
    uint64_t now = apu->apu_clock;
    uint64_t candidate;
    if (!apu->base_valid || guest < apu->last_guest) {
        new_base(apu, guest);
        candidate = now;
    } else {
        candidate = apu->base_apu + (guest - apu->base_guest);
        if (candidate < now) {
            new_base(apu, guest);
            candidate = now;
        }
    }
    uint64_t target = candidate > apu->last_target ? candidate : apu->last_target;
    ApuPortWrite* w = &apu->port_queue[apu->queue_write & (APU_QUEUE_SIZE - 1)];
    w->target_cycle = target;
    w->port = port & 3;
    w->value = value;
    memset(w->reserved, 0, sizeof(w->reserved));
    apu->queue_write++;
    apu->last_guest = guest;
    apu->last_target = target;
    return true;
}

// A bound of 0 (or less) allows no further cycle.
static inline bool take_cycle(int32_t* bound) {
    if (*bound <= 0) return false;
    (*bound)--;
    return true;
}

bool apu_runToGuestCycle(Apu* apu, uint64_t guest, int32_t bound) {
    if (!apu->base_valid || guest < apu->base_guest) return true;
    uint64_t target = apu->base_apu + (guest - apu->base_guest);
    if (target < apu->last_target) target = apu->last_target;
    for (;;) {
        if ((queue_empty(apu) || queue_head(apu)->target_cycle > target) && apu->apu_clock >= target)
            return true;
        if (!take_cycle(&bound)) return false;
        apu_cycle(apu);
    }
}

bool apu_runUntilPortQueueEmpty(Apu* apu, int32_t bound) {
    while (!queue_empty(apu)) {
        if (!take_cycle(&bound)) return false;
        apu_cycle(apu);
    }
    return true;
}

bool apu_waitForTransferReady(Apu* apu, uint8_t port, uint8_t value, int32_t bound) {
    port &= 3;
    while (apu->spc_ports[0] != 0xAA || apu->spc_ports[1] != 0xBB) {
        if (apu->cpu_ports[port] != value) {
            apu->cpu_ports[port] = value;
            audio_trace_on_cpu_port_apply(port, value);
        }
        if (!take_cycle(&bound)) return false;
        apu_cycle(apu);
    }
    return true;
}

bool apu_finishHleTransfer(Apu* apu, uint16_t address, int32_t bound) {
    apu_writePortNow(apu, 2, static_cast<uint8_t>(address));
    apu_writePortNow(apu, 3, static_cast<uint8_t>(address >> 8));
    apu_writePortNow(apu, 1, 0);
    apu_writePortNow(apu, 0, 0xCC);
    while (apu->spc_ports[0] != 0xCC) {
        if (!take_cycle(&bound)) return false;
        apu_cycle(apu);
    }
    memset(apu->cpu_ports, 0, sizeof(apu->cpu_ports));
    return true;
}

void apu_clearPortQueue(Apu* apu) {
    apu->queue_read = 0;
    apu->queue_write = 0;
    apu->base_valid = false;
    apu->base_guest = 0;
    apu->base_apu = 0;
    apu->last_guest = 0;
    apu->last_target = 0;
}

void apu_writePortNow(Apu* apu, uint8_t port, uint8_t value) {
    port &= 3;
    apu->cpu_ports[port] = value;
    audio_trace_on_cpu_port_apply(port, value);
}

uint32_t apu_portQueueDepth(const Apu* apu) {
    return apu->queue_write - apu->queue_read;
}

// ---- The SPC700's bus -------------------------------------------------------------------------
// clang-format off
uint8_t apu_cpuRead(Apu* apu, uint16_t addr) {
    if (apu->flat_bus) return apu->ram[addr];
    if ((addr & 0xFFF0) == 0x00F0) {
        switch (addr) {
            case 0xF2: return apu->dsp_address;                         // DSPADDR
            case 0xF3: return dsp_read(apu->dsp, apu->dsp_address & 0x7F);  // DSPDATA
            case 0xF4: case 0xF5: case 0xF6: case 0xF7: {               // CPUIO0-3
                uint8_t port = static_cast<uint8_t>(addr - 0xF4);
                uint8_t v = apu->cpu_ports[port];
                audio_trace_on_spc_port_read(port, v);
                return v;
            }
            case 0xF8: case 0xF9: return apu->aux_regs[addr - 0xF8];    // AUXIO4-5
            case 0xFD: case 0xFE: case 0xFF: {                          // T0OUT-T2OUT
                ApuTimer* t = &apu->timers[addr - 0xFD];
                uint8_t v = t->counter;
                t->counter = 0;
                return v;
            }
            default: return 0;  // TEST, CONTROL and the timer targets read as 0
        }
    }
    if (addr >= 0xFFC0 && apu->boot_rom_mapped) return bootRom[addr - 0xFFC0];
    return apu->ram[addr];
}
// clang-format on

// clang-format off
void apu_cpuWrite(Apu* apu, uint16_t addr, uint8_t value) {
    if (!apu->flat_bus && (addr & 0xFFF0) == 0x00F0) {
        switch (addr) {
            case 0xF1:  // CONTROL
                for (int i = 0; i < 3; i++) {
                    ApuTimer* t = &apu->timers[i];
                    bool on = (value >> i) & 1;
                    if (!t->enabled && on) {
                        t->divider = 0;
                        t->counter = 0;
                    }
                    t->enabled = on;
                }
                if (value & 0x10) apu->cpu_ports[0] = apu->cpu_ports[1] = 0;
                if (value & 0x20) apu->cpu_ports[2] = apu->cpu_ports[3] = 0;
                apu->boot_rom_mapped = (value & 0x80) != 0;
                break;
            case 0xF2: apu->dsp_address = value; break;  // DSPADDR
            case 0xF3:                                   // DSPDATA
                if (apu->dsp_address < 0x80) dsp_write(apu->dsp, apu->dsp_address, value);
                break;
            case 0xF4: case 0xF5: case 0xF6: case 0xF7: {  // CPUIO0-3
                uint8_t port = static_cast<uint8_t>(addr - 0xF4);
                audio_trace_on_spc_port_write(port, value);
                apu->spc_ports[port] = value;
            } break;
            case 0xF8: case 0xF9: apu->aux_regs[addr - 0xF8] = value; break;  // AUXIO4-5
            case 0xFA: case 0xFB: case 0xFC: apu->timers[addr - 0xFA].target = value; break;  // T0-T2 TARGET
            default: break;  // TEST and the counters: RAM only
        }
    }
    apu->ram[addr] = value;
}
// clang-format on
