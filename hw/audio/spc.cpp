// SPC700 interpreter. Every access goes through the APU bus, so reads of the ports and of the
// timer counters have their side effects once per real access.
#include "hw/audio/spc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/snapshot_stream.h"
#include "hw/audio/apu.h"
#include "hw/audio/spc_trace.h"

// Base cycles per opcode, row = high nibble. Conditional branches add 2 when taken.
// EI and DI are charged 2 here; the console takes 3 for them.
// clang-format off
static const uint8_t cyclesPerOpcode[256] = {
    // 0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 6, 8,   // 0
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 4, 6,   // 1
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 5, 4,   // 2
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 3, 8,   // 3
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 6, 6,   // 4
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 4, 5, 2, 2, 4, 3,   // 5
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 5, 5,   // 6
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 6,   // 7
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 2, 4, 5,   // 8
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 12, 5,  // 9
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 2, 4, 4,   // A
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 4,   // B
    2, 8, 4, 5, 4, 5, 4, 7, 2, 5, 6, 4, 5, 2, 4, 9,   // C
    2, 8, 4, 5, 5, 6, 6, 7, 4, 5, 5, 5, 2, 2, 6, 3,   // D
    2, 8, 4, 5, 3, 4, 3, 6, 2, 4, 5, 3, 4, 3, 4, 3,   // E
    2, 8, 4, 5, 4, 5, 5, 6, 3, 4, 5, 4, 2, 2, 4, 3,   // F
};
// clang-format on

// ---- Bus and addressing -----------------------------------------------------------------
static inline uint8_t rd(Spc* s, uint16_t addr) {
    return apu_cpuRead(s->apu, addr);
}
static inline void wr(Spc* s, uint16_t addr, uint8_t v) {
    apu_cpuWrite(s->apu, addr, v);
}
static inline uint8_t fetch(Spc* s) {
    return rd(s, s->pc++);
}
static inline uint16_t fetchw(Spc* s) {
    uint8_t lo = fetch(s);
    return static_cast<uint16_t>(lo | (fetch(s) << 8));
}
static inline uint16_t dp(const Spc* s, uint8_t off) {
    return static_cast<uint16_t>((s->flag_p ? 0x100 : 0) | off);
}

static inline uint16_t adr_d(Spc* s) {
    return dp(s, fetch(s));
}
static inline uint16_t adr_dx(Spc* s) {
    return dp(s, static_cast<uint8_t>(fetch(s) + s->x));
}
static inline uint16_t adr_dy(Spc* s) {
    return dp(s, static_cast<uint8_t>(fetch(s) + s->y));
}
static inline uint16_t adr_abs(Spc* s) {
    return fetchw(s);
}
static inline uint16_t adr_absx(Spc* s) {
    return static_cast<uint16_t>(fetchw(s) + s->x);
}
static inline uint16_t adr_absy(Spc* s) {
    return static_cast<uint16_t>(fetchw(s) + s->y);
}
static inline uint16_t adr_ix(const Spc* s) {
    return dp(s, s->x);
}
static inline uint16_t adr_iy(const Spc* s) {
    return dp(s, s->y);
}
// [d+X]: pointer in the direct page, both bytes wrapping within it.
static inline uint16_t adr_idx(Spc* s) {
    uint8_t p = static_cast<uint8_t>(fetch(s) + s->x);
    uint8_t lo = rd(s, dp(s, p));
    return static_cast<uint16_t>(lo | (rd(s, dp(s, static_cast<uint8_t>(p + 1))) << 8));
}
// [d]+Y
static inline uint16_t adr_idy(Spc* s) {
    uint8_t p = fetch(s);
    uint8_t lo = rd(s, dp(s, p));
    uint16_t base = static_cast<uint16_t>(lo | (rd(s, dp(s, static_cast<uint8_t>(p + 1))) << 8));
    return static_cast<uint16_t>(base + s->y);
}
// m.b operand: 13-bit address, bit number in the top three bits.
static inline uint16_t adr_bit(Spc* s, uint8_t* bit) {
    uint16_t w = fetchw(s);
    *bit = static_cast<uint8_t>(w >> 13);
    return static_cast<uint16_t>(w & 0x1FFF);
}

static inline void push(Spc* s, uint8_t v) {
    wr(s, static_cast<uint16_t>(0x100 | s->sp--), v);
}
static inline uint8_t pop(Spc* s) {
    return rd(s, static_cast<uint16_t>(0x100 | ++s->sp));
}

static inline void set_nz(Spc* s, uint8_t v) {
    s->flag_n = (v & 0x80) != 0;
    s->flag_z = v == 0;
}
static inline void set_nz16(Spc* s, uint16_t v) {
    s->flag_n = (v & 0x8000) != 0;
    s->flag_z = v == 0;
}

uint8_t spc_get_psw(const Spc* s) {
    return static_cast<uint8_t>((s->flag_n << 7) | (s->flag_v << 6) | (s->flag_p << 5) | (s->flag_b << 4) |
                                (s->flag_h << 3) | (s->flag_i << 2) | (s->flag_z << 1) |
                                static_cast<uint8_t>(s->flag_c));
}

void spc_set_psw(Spc* s, uint8_t v) {
    s->flag_n = (v & 0x80) != 0;
    s->flag_v = (v & 0x40) != 0;
    s->flag_p = (v & 0x20) != 0;
    s->flag_b = (v & 0x10) != 0;
    s->flag_h = (v & 0x08) != 0;
    s->flag_i = (v & 0x04) != 0;
    s->flag_z = (v & 0x02) != 0;
    s->flag_c = (v & 0x01) != 0;
}

// ---- Arithmetic -------------------------------------------------------------------------
static uint8_t op_or(Spc* s, uint8_t a, uint8_t b) {
    uint8_t r = a | b;
    set_nz(s, r);
    return r;
}
static uint8_t op_and(Spc* s, uint8_t a, uint8_t b) {
    uint8_t r = a & b;
    set_nz(s, r);
    return r;
}
static uint8_t op_eor(Spc* s, uint8_t a, uint8_t b) {
    uint8_t r = a ^ b;
    set_nz(s, r);
    return r;
}
static uint8_t op_adc(Spc* s, uint8_t a, uint8_t b) {
    int r = a + b + s->flag_c;
    s->flag_v = ((~(a ^ b)) & (a ^ r) & 0x80) != 0;
    s->flag_h = ((a & 15) + (b & 15) + s->flag_c) > 15;
    s->flag_c = r > 0xFF;
    set_nz(s, static_cast<uint8_t>(r));
    return static_cast<uint8_t>(r);
}
static uint8_t op_sbc(Spc* s, uint8_t a, uint8_t b) {
    return op_adc(s, a, static_cast<uint8_t>(~b));
}
// CMP leaves the register as it was.
static uint8_t op_cmp(Spc* s, uint8_t a, uint8_t b) {
    int r = a - b;
    s->flag_c = r >= 0;
    set_nz(s, static_cast<uint8_t>(r));
    return a;
}

static uint8_t op_asl(Spc* s, uint8_t v) {
    s->flag_c = (v & 0x80) != 0;
    v = static_cast<uint8_t>(v << 1);
    set_nz(s, v);
    return v;
}
static uint8_t op_rol(Spc* s, uint8_t v) {
    bool c = s->flag_c;
    s->flag_c = (v & 0x80) != 0;
    v = static_cast<uint8_t>((v << 1) | c);
    set_nz(s, v);
    return v;
}
static uint8_t op_lsr(Spc* s, uint8_t v) {
    s->flag_c = (v & 1) != 0;
    v = static_cast<uint8_t>(v >> 1);
    set_nz(s, v);
    return v;
}
static uint8_t op_ror(Spc* s, uint8_t v) {
    bool c = s->flag_c;
    s->flag_c = (v & 1) != 0;
    v = static_cast<uint8_t>((v >> 1) | (c << 7));
    set_nz(s, v);
    return v;
}
static uint8_t op_inc(Spc* s, uint8_t v) {
    v++;
    set_nz(s, v);
    return v;
}
static uint8_t op_dec(Spc* s, uint8_t v) {
    v--;
    set_nz(s, v);
    return v;
}

typedef uint8_t (*SpcAluFn)(Spc*, uint8_t, uint8_t);
typedef uint8_t (*SpcRmwFn)(Spc*, uint8_t);

static inline void rmw(Spc* s, uint16_t addr, SpcRmwFn fn) {
    wr(s, addr, fn(s, rd(s, addr)));
}

// Two-address forms: source read first, then destination; CMP writes nothing back.
static inline void alu_mem(Spc* s, uint16_t dst, uint8_t src_value, SpcAluFn fn, bool store) {
    uint8_t r = fn(s, rd(s, dst), src_value);
    if (store) wr(s, dst, r);
}

void spc_adcm(Spc* s, uint16_t dst, uint16_t src) {
    uint8_t b = rd(s, src);
    wr(s, dst, op_adc(s, rd(s, dst), b));
}

void spc_sbcm(Spc* s, uint16_t dst, uint16_t src) {
    uint8_t b = rd(s, src);
    wr(s, dst, op_sbc(s, rd(s, dst), b));
}

static inline void branch(Spc* s, bool taken) {
    int8_t rel = static_cast<int8_t>(fetch(s));
    if (taken) {
        s->pc = static_cast<uint16_t>(s->pc + rel);
        s->cycles += 2;
    }
}

static inline uint16_t read_word_dp(Spc* s, uint8_t off, uint16_t* lo_addr) {
    *lo_addr = dp(s, off);
    uint8_t lo = rd(s, *lo_addr);
    return static_cast<uint16_t>(lo | (rd(s, dp(s, static_cast<uint8_t>(off + 1))) << 8));
}

static void call_to(Spc* s, uint16_t target) {
    push(s, static_cast<uint8_t>(s->pc >> 8));
    push(s, static_cast<uint8_t>(s->pc));
    s->pc = target;
}

static inline uint16_t read_vector(Spc* s, uint16_t addr) {
    uint8_t lo = rd(s, addr);
    return static_cast<uint16_t>(lo | (rd(s, static_cast<uint16_t>(addr + 1)) << 8));
}

// The console's divider: exact while Y < 2X; beyond that its shift-subtract circuit yields
// these values (a divide by zero included).
static void op_div(Spc* s) {
    uint32_t ya = static_cast<uint32_t>(s->y << 8) | s->a;
    uint32_t x = s->x;
    s->flag_h = (s->y & 15) >= (x & 15);
    s->flag_v = s->y >= x;
    if (s->y < (x << 1)) {
        s->a = static_cast<uint8_t>(ya / x);
        s->y = static_cast<uint8_t>(ya % x);
    } else {
        uint32_t rest = ya - (x << 9);
        s->a = static_cast<uint8_t>(255 - rest / (256 - x));
        s->y = static_cast<uint8_t>(x + rest % (256 - x));
    }
    set_nz(s, s->a);
}

// clang-format off
// The eight ALU forms with A as destination plus the memory forms, for OR/AND/EOR/CMP/ADC/SBC.
#define SPC_ALU_GROUP(base, fn, store)                                                      \
    case (base) + 0x04: s->a = fn(s, s->a, rd(s, adr_d(s))); break;                          \
    case (base) + 0x05: s->a = fn(s, s->a, rd(s, adr_abs(s))); break;                        \
    case (base) + 0x06: s->a = fn(s, s->a, rd(s, adr_ix(s))); break;                         \
    case (base) + 0x07: s->a = fn(s, s->a, rd(s, adr_idx(s))); break;                        \
    case (base) + 0x08: s->a = fn(s, s->a, fetch(s)); break;                                 \
    case (base) + 0x09: { uint8_t src = rd(s, adr_d(s)); alu_mem(s, adr_d(s), src, fn, store); } break; \
    case (base) + 0x14: s->a = fn(s, s->a, rd(s, adr_dx(s))); break;                         \
    case (base) + 0x15: s->a = fn(s, s->a, rd(s, adr_absx(s))); break;                       \
    case (base) + 0x16: s->a = fn(s, s->a, rd(s, adr_absy(s))); break;                       \
    case (base) + 0x17: s->a = fn(s, s->a, rd(s, adr_idy(s))); break;                        \
    case (base) + 0x18: { uint8_t imm = fetch(s); alu_mem(s, adr_d(s), imm, fn, store); } break; \
    case (base) + 0x19: { uint8_t src = rd(s, adr_iy(s)); alu_mem(s, adr_ix(s), src, fn, store); } break;

// Shift and step instructions on d, !a, d+X and A (or the index registers for DEC/INC).
#define SPC_RMW_GROUP(base, fn)                                \
    case (base) + 0x0B: rmw(s, adr_d(s), fn); break;           \
    case (base) + 0x0C: rmw(s, adr_abs(s), fn); break;         \
    case (base) + 0x1B: rmw(s, adr_dx(s), fn); break;

void spc_doOpcode(Spc* s, uint8_t op) {
    switch (op) {
        SPC_ALU_GROUP(0x00, op_or, true)
        SPC_ALU_GROUP(0x20, op_and, true)
        SPC_ALU_GROUP(0x40, op_eor, true)
        SPC_ALU_GROUP(0x60, op_cmp, false)
        SPC_ALU_GROUP(0x80, op_adc, true)
        SPC_ALU_GROUP(0xA0, op_sbc, true)
        SPC_RMW_GROUP(0x00, op_asl)
        SPC_RMW_GROUP(0x20, op_rol)
        SPC_RMW_GROUP(0x40, op_lsr)
        SPC_RMW_GROUP(0x60, op_ror)
        SPC_RMW_GROUP(0x80, op_dec)
        SPC_RMW_GROUP(0xA0, op_inc)

        // Column 0: branches and flag instructions.
        case 0x00: break;  // NOP
        case 0x10: branch(s, !s->flag_n); break;  // BPL
        case 0x20: s->flag_p = false; break;      // CLRP
        case 0x30: branch(s, s->flag_n); break;   // BMI
        case 0x40: s->flag_p = true; break;       // SETP
        case 0x50: branch(s, !s->flag_v); break;  // BVC
        case 0x60: s->flag_c = false; break;      // CLRC
        case 0x70: branch(s, s->flag_v); break;   // BVS
        case 0x80: s->flag_c = true; break;       // SETC
        case 0x90: branch(s, !s->flag_c); break;  // BCC
        case 0xA0: s->flag_i = true; break;       // EI
        case 0xB0: branch(s, s->flag_c); break;   // BCS
        case 0xC0: s->flag_i = false; break;      // DI
        case 0xD0: branch(s, !s->flag_z); break;  // BNE
        case 0xE0: s->flag_v = false; s->flag_h = false; break;  // CLRV
        case 0xF0: branch(s, s->flag_z); break;   // BEQ

        // Column 1: TCALL n through the vector at $FFDE - 2n.
        case 0x01: case 0x11: case 0x21: case 0x31: case 0x41: case 0x51: case 0x61: case 0x71:
        case 0x81: case 0x91: case 0xA1: case 0xB1: case 0xC1: case 0xD1: case 0xE1: case 0xF1:
            call_to(s, read_vector(s, static_cast<uint16_t>(0xFFDE - 2 * (op >> 4))));
            break;

        // Column 2: SET1 d.n (even rows of each pair) and CLR1 d.n.
        case 0x02: case 0x12: case 0x22: case 0x32: case 0x42: case 0x52: case 0x62: case 0x72:
        case 0x82: case 0x92: case 0xA2: case 0xB2: case 0xC2: case 0xD2: case 0xE2: case 0xF2: {
            uint16_t addr = adr_d(s);
            uint8_t bit = static_cast<uint8_t>(1 << (op >> 5));
            uint8_t v = rd(s, addr);
            wr(s, addr, (op & 0x10) ? static_cast<uint8_t>(v & ~bit) : static_cast<uint8_t>(v | bit));
        } break;

        // Column 3: BBS d.n,r and BBC d.n,r.
        case 0x03: case 0x13: case 0x23: case 0x33: case 0x43: case 0x53: case 0x63: case 0x73:
        case 0x83: case 0x93: case 0xA3: case 0xB3: case 0xC3: case 0xD3: case 0xE3: case 0xF3: {
            uint8_t v = rd(s, adr_d(s));
            bool set = (v >> (op >> 5)) & 1;
            branch(s, (op & 0x10) ? !set : set);
        } break;

        // Stores from A: the destination is read once before it is written.
        case 0xC4: { uint16_t a = adr_d(s); rd(s, a); wr(s, a, s->a); } break;      // MOV d,A
        case 0xC5: { uint16_t a = adr_abs(s); rd(s, a); wr(s, a, s->a); } break;    // MOV !a,A
        case 0xC6: { uint16_t a = adr_ix(s); rd(s, a); wr(s, a, s->a); } break;     // MOV (X),A
        case 0xC7: { uint16_t a = adr_idx(s); rd(s, a); wr(s, a, s->a); } break;    // MOV [d+X],A
        case 0xD4: { uint16_t a = adr_dx(s); rd(s, a); wr(s, a, s->a); } break;     // MOV d+X,A
        case 0xD5: { uint16_t a = adr_absx(s); rd(s, a); wr(s, a, s->a); } break;   // MOV !a+X,A
        case 0xD6: { uint16_t a = adr_absy(s); rd(s, a); wr(s, a, s->a); } break;   // MOV !a+Y,A
        case 0xD7: { uint16_t a = adr_idy(s); rd(s, a); wr(s, a, s->a); } break;    // MOV [d]+Y,A
        case 0x8F: { uint8_t imm = fetch(s); uint16_t a = adr_d(s); rd(s, a); wr(s, a, imm); } break;  // MOV d,#i
        case 0xC9: { uint16_t a = adr_abs(s); rd(s, a); wr(s, a, s->x); } break;    // MOV !a,X
        case 0xCB: { uint16_t a = adr_d(s); rd(s, a); wr(s, a, s->y); } break;      // MOV d,Y
        case 0xCC: { uint16_t a = adr_abs(s); rd(s, a); wr(s, a, s->y); } break;    // MOV !a,Y
        case 0xD8: { uint16_t a = adr_d(s); rd(s, a); wr(s, a, s->x); } break;      // MOV d,X
        case 0xD9: { uint16_t a = adr_dy(s); rd(s, a); wr(s, a, s->x); } break;     // MOV d+Y,X
        case 0xDB: { uint16_t a = adr_dx(s); rd(s, a); wr(s, a, s->y); } break;     // MOV d+X,Y
        case 0xAF: wr(s, adr_ix(s), s->a); s->x++; break;                           // MOV (X)+,A
        case 0xFA: { uint8_t v = rd(s, adr_d(s)); wr(s, adr_d(s), v); } break;      // MOV dd,ds

        // Loads.
        case 0xE4: s->a = rd(s, adr_d(s)); set_nz(s, s->a); break;     // MOV A,d
        case 0xE5: s->a = rd(s, adr_abs(s)); set_nz(s, s->a); break;   // MOV A,!a
        case 0xE6: s->a = rd(s, adr_ix(s)); set_nz(s, s->a); break;    // MOV A,(X)
        case 0xE7: s->a = rd(s, adr_idx(s)); set_nz(s, s->a); break;   // MOV A,[d+X]
        case 0xE8: s->a = fetch(s); set_nz(s, s->a); break;            // MOV A,#i
        case 0xF4: s->a = rd(s, adr_dx(s)); set_nz(s, s->a); break;    // MOV A,d+X
        case 0xF5: s->a = rd(s, adr_absx(s)); set_nz(s, s->a); break;  // MOV A,!a+X
        case 0xF6: s->a = rd(s, adr_absy(s)); set_nz(s, s->a); break;  // MOV A,!a+Y
        case 0xF7: s->a = rd(s, adr_idy(s)); set_nz(s, s->a); break;   // MOV A,[d]+Y
        case 0xBF: s->a = rd(s, adr_ix(s)); s->x++; set_nz(s, s->a); break;  // MOV A,(X)+
        case 0xCD: s->x = fetch(s); set_nz(s, s->x); break;            // MOV X,#i
        case 0xF8: s->x = rd(s, adr_d(s)); set_nz(s, s->x); break;     // MOV X,d
        case 0xF9: s->x = rd(s, adr_dy(s)); set_nz(s, s->x); break;    // MOV X,d+Y
        case 0xE9: s->x = rd(s, adr_abs(s)); set_nz(s, s->x); break;   // MOV X,!a
        case 0x8D: s->y = fetch(s); set_nz(s, s->y); break;            // MOV Y,#i
        case 0xEB: s->y = rd(s, adr_d(s)); set_nz(s, s->y); break;     // MOV Y,d
        case 0xFB: s->y = rd(s, adr_dx(s)); set_nz(s, s->y); break;    // MOV Y,d+X
        case 0xEC: s->y = rd(s, adr_abs(s)); set_nz(s, s->y); break;   // MOV Y,!a

        // Register transfers.
        case 0x5D: s->x = s->a; set_nz(s, s->x); break;   // MOV X,A
        case 0x7D: s->a = s->x; set_nz(s, s->a); break;   // MOV A,X
        case 0xDD: s->a = s->y; set_nz(s, s->a); break;   // MOV A,Y
        case 0xFD: s->y = s->a; set_nz(s, s->y); break;   // MOV Y,A
        case 0x9D: s->x = s->sp; set_nz(s, s->x); break;  // MOV X,SP
        case 0xBD: s->sp = s->x; break;                   // MOV SP,X

        // Index compares.
        case 0xC8: op_cmp(s, s->x, fetch(s)); break;            // CMP X,#i
        case 0x3E: op_cmp(s, s->x, rd(s, adr_d(s))); break;     // CMP X,d
        case 0x1E: op_cmp(s, s->x, rd(s, adr_abs(s))); break;   // CMP X,!a
        case 0xAD: op_cmp(s, s->y, fetch(s)); break;            // CMP Y,#i
        case 0x7E: op_cmp(s, s->y, rd(s, adr_d(s))); break;     // CMP Y,d
        case 0x5E: op_cmp(s, s->y, rd(s, adr_abs(s))); break;   // CMP Y,!a

        // Accumulator and index steps and shifts.
        case 0x1C: s->a = op_asl(s, s->a); break;  // ASL A
        case 0x3C: s->a = op_rol(s, s->a); break;  // ROL A
        case 0x5C: s->a = op_lsr(s, s->a); break;  // LSR A
        case 0x7C: s->a = op_ror(s, s->a); break;  // ROR A
        case 0x9C: s->a = op_dec(s, s->a); break;  // DEC A
        case 0xBC: s->a = op_inc(s, s->a); break;  // INC A
        case 0x1D: s->x = op_dec(s, s->x); break;  // DEC X
        case 0x3D: s->x = op_inc(s, s->x); break;  // INC X
        case 0xDC: s->y = op_dec(s, s->y); break;  // DEC Y
        case 0xFC: s->y = op_inc(s, s->y); break;  // INC Y

        // Bit operations on m.b.
        case 0x0A: { uint8_t b; uint16_t a = adr_bit(s, &b); if ((rd(s, a) >> b) & 1) s->flag_c = true; } break;   // OR1 C,m.b
        case 0x2A: { uint8_t b; uint16_t a = adr_bit(s, &b); if (!((rd(s, a) >> b) & 1)) s->flag_c = true; } break;  // OR1 C,/m.b
        case 0x4A: { uint8_t b; uint16_t a = adr_bit(s, &b); if (!((rd(s, a) >> b) & 1)) s->flag_c = false; } break;  // AND1 C,m.b
        case 0x6A: { uint8_t b; uint16_t a = adr_bit(s, &b); if ((rd(s, a) >> b) & 1) s->flag_c = false; } break;   // AND1 C,/m.b
        case 0x8A: { uint8_t b; uint16_t a = adr_bit(s, &b); if ((rd(s, a) >> b) & 1) s->flag_c = !s->flag_c; } break;  // EOR1 C,m.b
        case 0xAA: { uint8_t b; uint16_t a = adr_bit(s, &b); s->flag_c = (rd(s, a) >> b) & 1; } break;  // MOV1 C,m.b
        case 0xCA: {  // MOV1 m.b,C
            uint8_t b;
            uint16_t a = adr_bit(s, &b);
            uint8_t v = rd(s, a);
            wr(s, a, s->flag_c ? static_cast<uint8_t>(v | (1 << b)) : static_cast<uint8_t>(v & ~(1 << b)));
        } break;
        case 0xEA: { uint8_t b; uint16_t a = adr_bit(s, &b); wr(s, a, static_cast<uint8_t>(rd(s, a) ^ (1 << b))); } break;  // NOT1 m.b
        case 0x0E: {  // TSET1 !a
            uint16_t a = adr_abs(s);
            uint8_t v = rd(s, a);
            set_nz(s, static_cast<uint8_t>(s->a - v));
            wr(s, a, v | s->a);
        } break;
        case 0x4E: {  // TCLR1 !a
            uint16_t a = adr_abs(s);
            uint8_t v = rd(s, a);
            set_nz(s, static_cast<uint8_t>(s->a - v));
            wr(s, a, static_cast<uint8_t>(v & ~s->a));
        } break;

        // 16-bit direct-page operations; the high byte's address wraps within the page.
        case 0x1A: case 0x3A: {  // DECW d, INCW d
            uint8_t off = fetch(s);
            uint16_t lo_addr;
            uint16_t v = read_word_dp(s, off, &lo_addr);
            v = static_cast<uint16_t>(op == 0x3A ? v + 1 : v - 1);
            wr(s, lo_addr, static_cast<uint8_t>(v));
            wr(s, dp(s, static_cast<uint8_t>(off + 1)), static_cast<uint8_t>(v >> 8));
            set_nz16(s, v);
        } break;
        case 0x5A: {  // CMPW YA,d
            uint16_t lo_addr;
            uint16_t w = read_word_dp(s, fetch(s), &lo_addr);
            int ya = (s->y << 8) | s->a;
            int r = ya - w;
            s->flag_c = r >= 0;
            set_nz16(s, static_cast<uint16_t>(r));
        } break;
        case 0x7A: {  // ADDW YA,d: no carry in; H is the carry out of bit 11
            uint16_t lo_addr;
            uint32_t w = read_word_dp(s, fetch(s), &lo_addr);
            uint32_t ya = static_cast<uint32_t>(s->y << 8) | s->a;
            uint32_t r = ya + w;
            s->flag_c = r > 0xFFFF;
            s->flag_v = ((~(ya ^ w)) & (ya ^ r) & 0x8000) != 0;
            s->flag_h = ((ya & 0xFFF) + (w & 0xFFF)) > 0xFFF;
            s->a = static_cast<uint8_t>(r);
            s->y = static_cast<uint8_t>(r >> 8);
            set_nz16(s, static_cast<uint16_t>(r));
        } break;
        case 0x9A: {  // SUBW YA,d: no borrow in; H set when bit 11 does not borrow
            uint16_t lo_addr;
            int32_t w = read_word_dp(s, fetch(s), &lo_addr);
            int32_t ya = (s->y << 8) | s->a;
            int32_t r = ya - w;
            s->flag_c = r >= 0;
            s->flag_v = ((ya ^ w) & (ya ^ r) & 0x8000) != 0;
            s->flag_h = (ya & 0xFFF) >= (w & 0xFFF);
            s->a = static_cast<uint8_t>(r);
            s->y = static_cast<uint8_t>(static_cast<uint32_t>(r) >> 8);
            set_nz16(s, static_cast<uint16_t>(r));
        } break;
        case 0xBA: {  // MOVW YA,d
            uint16_t lo_addr;
            uint16_t w = read_word_dp(s, fetch(s), &lo_addr);
            s->a = static_cast<uint8_t>(w);
            s->y = static_cast<uint8_t>(w >> 8);
            set_nz16(s, w);
        } break;
        case 0xDA: {  // MOVW d,YA: reads the low byte's address once
            uint8_t off = fetch(s);
            rd(s, dp(s, off));
            wr(s, dp(s, off), s->a);
            wr(s, dp(s, static_cast<uint8_t>(off + 1)), s->y);
        } break;

        // Multiply, divide, decimal adjust, nibble swap.
        case 0xCF: {  // MUL YA
            uint16_t r = static_cast<uint16_t>(s->y * s->a);
            s->a = static_cast<uint8_t>(r);
            s->y = static_cast<uint8_t>(r >> 8);
            set_nz(s, s->y);
        } break;
        case 0x9E: op_div(s); break;  // DIV YA,X
        case 0xDF:  // DAA
            if (s->a > 0x99 || s->flag_c) {
                s->a = static_cast<uint8_t>(s->a + 0x60);
                s->flag_c = true;
            }
            if ((s->a & 15) > 9 || s->flag_h) s->a = static_cast<uint8_t>(s->a + 6);
            set_nz(s, s->a);
            break;
        case 0xBE:  // DAS
            if (s->a > 0x99 || !s->flag_c) {
                s->a = static_cast<uint8_t>(s->a - 0x60);
                s->flag_c = false;
            }
            if ((s->a & 15) > 9 || !s->flag_h) s->a = static_cast<uint8_t>(s->a - 6);
            set_nz(s, s->a);
            break;
        case 0x9F: s->a = static_cast<uint8_t>((s->a >> 4) | (s->a << 4)); set_nz(s, s->a); break;  // XCN

        // Carry.
        case 0xED: s->flag_c = !s->flag_c; break;  // NOTC

        // Stack.
        case 0x0D: push(s, spc_get_psw(s)); break;  // PUSH PSW
        case 0x2D: push(s, s->a); break;            // PUSH A
        case 0x4D: push(s, s->x); break;            // PUSH X
        case 0x6D: push(s, s->y); break;            // PUSH Y
        case 0x8E: spc_set_psw(s, pop(s)); break;   // POP PSW
        case 0xAE: s->a = pop(s); break;            // POP A
        case 0xCE: s->x = pop(s); break;            // POP X
        case 0xEE: s->y = pop(s); break;            // POP Y

        // Loops and compares with branch.
        case 0x2E: { uint8_t v = rd(s, adr_d(s)); branch(s, s->a != v); } break;   // CBNE d,r
        case 0xDE: { uint8_t v = rd(s, adr_dx(s)); branch(s, s->a != v); } break;  // CBNE d+X,r
        case 0x6E: {  // DBNZ d,r
            uint16_t a = adr_d(s);
            uint8_t v = static_cast<uint8_t>(rd(s, a) - 1);
            wr(s, a, v);
            branch(s, v != 0);
        } break;
        case 0xFE: s->y--; branch(s, s->y != 0); break;  // DBNZ Y,r

        // Jumps and calls.
        case 0x2F: { int8_t rel = static_cast<int8_t>(fetch(s)); s->pc = static_cast<uint16_t>(s->pc + rel); } break;  // BRA
        case 0x5F: s->pc = adr_abs(s); break;                                                  // JMP !a
        case 0x1F: s->pc = read_vector(s, adr_absx(s)); break;                                  // JMP [!a+X]
        case 0x3F: { uint16_t t = adr_abs(s); call_to(s, t); } break;                           // CALL !a
        case 0x4F: { uint8_t u = fetch(s); call_to(s, static_cast<uint16_t>(0xFF00 | u)); } break;         // PCALL u
        case 0x6F: { uint8_t lo = pop(s); s->pc = static_cast<uint16_t>(lo | (pop(s) << 8)); } break;      // RET
        case 0x7F: {  // RETI
            spc_set_psw(s, pop(s));
            uint8_t lo = pop(s);
            s->pc = static_cast<uint16_t>(lo | (pop(s) << 8));
        } break;
        case 0x0F: {  // BRK
            push(s, static_cast<uint8_t>(s->pc >> 8));
            push(s, static_cast<uint8_t>(s->pc));
            push(s, spc_get_psw(s));
            s->flag_b = true;
            s->flag_i = false;
            s->pc = read_vector(s, 0xFFDE);
        } break;

        case 0xEF: case 0xFF: s->stopped = true; break;  // SLEEP, STOP

        default: break;  // every slot is filled above
    }
}

#undef SPC_ALU_GROUP
#undef SPC_RMW_GROUP
// clang-format on

// ---- Lifecycle ----------------------------------------------------------------------------
Spc* spc_init(Apu* apu) {
    Spc* s = static_cast<Spc*>(calloc(1, sizeof(Spc)));
    if (s) s->apu = apu;
    return s;
}

void spc_free(Spc* spc) {
    free(spc);
}

void spc_reset(Spc* s) {
    s->a = s->x = s->y = s->sp = 0;
    spc_set_psw(s, 0);
    s->stopped = false;
    s->cycles = 0;
    s->pc = read_vector(s, 0xFFFE);
}

void spc_saveload(Spc* s, SnapshotStream* st) {
    snapshot_stream_u8(st, &s->a);
    snapshot_stream_u8(st, &s->x);
    snapshot_stream_u8(st, &s->y);
    snapshot_stream_u8(st, &s->sp);
    snapshot_stream_u16(st, &s->pc);
    snapshot_stream_bool(st, &s->flag_c);
    snapshot_stream_bool(st, &s->flag_z);
    snapshot_stream_bool(st, &s->flag_v);
    snapshot_stream_bool(st, &s->flag_n);
    snapshot_stream_bool(st, &s->flag_i);
    snapshot_stream_bool(st, &s->flag_h);
    snapshot_stream_bool(st, &s->flag_p);
    snapshot_stream_bool(st, &s->flag_b);
    snapshot_stream_bool(st, &s->stopped);
}

uint8_t spc_runOpcode(Spc* s) {
    s->cycles = 0;
    if (s->stopped) return 1;
    uint16_t at = s->pc;
    uint8_t op = fetch(s);
    if (spc_trace_on()) spc_trace_note(at, op);
    s->cycles = cyclesPerOpcode[op];
    spc_doOpcode(s, op);
    if (s->stopped && spc_trace_on()) spc_trace_halt_report(at, op);
    return s->cycles;
}
