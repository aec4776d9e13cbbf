/*
 * Emulates the DSP-1 either by interpreting its firmware instruction by instruction or, when no
 * dump is found, by handing the work to the HLE routines. dsp1_load_firmware picks the mode,
 * dsp1_sync turns elapsed master clocks into chip cycles, and dsp1_read and dsp1_write exchange
 * bytes with the running program through DR. RQM and DRS carry that handshake: the program raises
 * RQM when it touches DR, and the host clears it by finishing a transfer. Host accesses do not
 * advance the chip themselves, so the caller has to sync to the time of the access first.
 */
#include "hw/cart/dsp1.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/snapshot_stream.h"
#include "hw/cart/dsp1_trace.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"

// The chip runs one instruction per cycle at 7.6 MHz against the 21,477,272 Hz master clock.
static constexpr uint64_t MASTER_HZ = 21477272;
static constexpr uint64_t DSP_HZ = 7600000;

// 2,048 program words of 3 bytes and 1,024 data words of 2 bytes: 6,144 + 2,048 = 8,192.
static constexpr uint32_t FIRMWARE_BYTES = 8192;
static constexpr int PROGRAM_WORDS = 2048;
static constexpr int DATA_WORDS = 1024;
// The first instruction of the known firmware, which decides the dump's byte order.
static constexpr uint32_t FIRST_WORD = 0x97C000;

// One hook serves every Dsp1 record; while it is null, a stop is reported through platform_diag
// alone.
static Dsp1MessageHook s_message_hook = nullptr;

void dsp1_set_message_hook(Dsp1MessageHook hook) {
    s_message_hook = hook;
}

// ---- record ------------------------------------------------------------------------------------

// Registers, flags, stack and timing; data RAM, the ROMs and the mode survive.
static void clear_processor(Dsp1* d) {
    std::memset(d->stack, 0, sizeof(d->stack));
    d->pc = d->rp = d->dp = 0;
    d->sp = 0;
    d->si = d->so = d->k = d->l = d->m = d->n = d->a = d->b = d->tr = d->trb = d->dr = 0;
    d->p0 = d->p1 = d->ei = d->sic = d->soc = d->drc = d->dma = d->drs = d->usf0 = d->usf1 = d->rqm = 0;
    d->siack = d->soack = 0;
    d->flagsA = Dsp1Flags{};
    d->flagsB = Dsp1Flags{};
    d->pendingCycles = 0;
    d->fraction = 0;
    // The master clock keeps running across a reset or a chip created mid-game; counting from
    // time 0 would run every cycle since power-on in one sync.
    d->clockUnknown = 1;
}

Dsp1* dsp1_create(void) {
    // Zeroed memory means neither firmware nor HLE is active, so dsp1_load_firmware has to run
    // before the chip does anything.
    Dsp1* d = static_cast<Dsp1*>(std::calloc(1, sizeof(Dsp1)));
    if (d) d->clockUnknown = 1;
    return d;
}

void dsp1_destroy(Dsp1* dsp1) {
    std::free(dsp1);
}

void dsp1_reset(Dsp1* dsp1) {
    if (!dsp1) return;
    clear_processor(dsp1);
    // clear_processor does not touch the HLE state, which has its own reset.
    if (dsp1->hleActive) dsp1_hle_reset(dsp1);
}

// ---- firmware search ---------------------------------------------------------------------------

static bool load_file(Dsp1* d, const char* path) {
    FILE* f = platform_open_regular(path, nullptr);
    if (!f) return false;
    // The extra byte exposes oversized files: they read as 8,193 bytes and are refused instead of
    // being cut short. The buffer is static, so two loads must not run at the same time.
    static uint8_t buf[FIRMWARE_BYTES + 1];
    const size_t got = std::fread(buf, 1, sizeof(buf), f);
    std::fclose(f);
    if (got != FIRMWARE_BYTES) {
        platform_diag(nullptr, "[dsp1] %s is %u bytes, expected 8192 - ignoring\n", path,
                      static_cast<unsigned>(got));
        return false;
    }
    // Bytes 00 C0 97 make le equal to $97C000 and select little-endian; 97 C0 00 makes be equal to
    // it and selects the other order.
    const uint32_t le = buf[0] | buf[1] << 8 | static_cast<uint32_t>(buf[2]) << 16;
    const uint32_t be = static_cast<uint32_t>(buf[0]) << 16 | buf[1] << 8 | buf[2];
    // Either order may come first in a dump: a top byte of $C0 or more is only a load
    // instruction, which the known firmware does not start with.
    const bool little = le == FIRST_WORD || (be != FIRST_WORD && ((le >> 22) == 3 || buf[0] < 0xC0));
    for (int i = 0; i < PROGRAM_WORDS; i++) {
        const uint8_t* p = buf + i * 3;
        d->programRom[i] = little ? (p[0] | p[1] << 8 | static_cast<uint32_t>(p[2]) << 16)
                                  : (static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2]);
    }
    for (int i = 0; i < DATA_WORDS; i++) {
        // Data words follow the program at byte 6,144 and share its byte order.
        const uint8_t* p = buf + PROGRAM_WORDS * 3 + i * 2;
        d->dataRom[i] =
            little ? static_cast<uint16_t>(p[0] | p[1] << 8) : static_cast<uint16_t>(p[0] << 8 | p[1]);
    }
    // The record is changed only from the decoding onwards, so a refused file leaves it as it was.
    // Processor and HLE state are cleared here because they belong to whatever ran before.
    clear_processor(d);
    std::memset(&d->hle, 0, sizeof(d->hle));
    d->firmwareLoaded = 1;
    platform_diag(nullptr, "[dsp1] loaded %s (%s firmware byte order)\n", path, little ? "ares" : "reversed");
    return true;
}

// The first acceptable file wins, in the order environment variable, working directory, folder of
// the game. A return of 0 for a valid record does not mean the chip is dead: it means HLE is
// active.
int dsp1_load_firmware(Dsp1* dsp1, const char* rom_path) {
    if (!dsp1) return 0;
    dsp1->firmwareLoaded = 0;
    dsp1->hleActive = 0;
    const char* env = platform_env_get("PELLORY_DSP1_ROM");
    if (env && *env && load_file(dsp1, env)) return 1;
    static const char* const NEARBY[] = {"dsp1b.rom",          "dsp1.rom",          "dsp1.bin",
                                         "firmware/dsp1b.rom", "firmware/dsp1.rom", "firmware/dsp1.bin"};
    for (const char* name : NEARBY) {
        if (load_file(dsp1, name)) return 1;
    }
    // At most 1,003 characters plus the longest name, dsp1b.rom, and the terminator stay within
    // path[1024]. Longer paths skip this search.
    if (rom_path && *rom_path && std::strlen(rom_path) < 1004) {
        size_t folder = 0;
        for (size_t i = 0; rom_path[i]; i++) {
            if (rom_path[i] == '/' || rom_path[i] == '\\') folder = i + 1;
        }
        static const char* const BESIDE[] = {"dsp1b.rom", "dsp1.rom", "dsp1.bin"};
        for (const char* name : BESIDE) {
            char path[1024];
            std::snprintf(path, sizeof(path), "%.*s%s", static_cast<int>(folder), rom_path, name);
            if (load_file(dsp1, path)) return 1;
        }
    }
    clear_processor(dsp1);
    dsp1->hleActive = 1;
    dsp1_hle_reset(dsp1);
    platform_diag(nullptr,
                  "[dsp1] no firmware found; using firmware-free HLE. Unverified commands stop execution and "
                  "request firmware.\n");
    return 0;
}

// ---- status register ---------------------------------------------------------------------------

static uint16_t status_word(const Dsp1* d) {
    // Bits 2 to 6 read as zero. The host sees just the high byte, where RQM is bit 7, DRS bit 4
    // and DRC bit 2; RQM alone therefore reads as $80.
    return static_cast<uint16_t>(d->p0 | d->p1 << 1 | d->ei << 7 | d->sic << 8 | d->soc << 9 | d->drc << 10 |
                                 d->dma << 11 | d->drs << 12 | d->usf0 << 13 | d->usf1 << 14 | d->rqm << 15);
}

uint8_t dsp1_status_byte(const Dsp1* dsp1) {
    return static_cast<uint8_t>(status_word(dsp1) >> 8);
}

// A program write reaches P0, P1, EI, SIC, SOC, DRC, DMA and the user flags; RQM and DRS
// belong to the host handshake.
static void write_status(Dsp1* d, uint16_t v) {
    d->p0 = v & 1;
    d->p1 = (v >> 1) & 1;
    d->ei = (v >> 7) & 1;
    d->sic = (v >> 8) & 1;
    d->soc = (v >> 9) & 1;
    d->drc = (v >> 10) & 1;
    d->dma = (v >> 11) & 1;
    d->usf0 = (v >> 13) & 1;
    d->usf1 = (v >> 14) & 1;
}

// ---- instruction execution ---------------------------------------------------------------------

static uint16_t read_source(Dsp1* d, int src) {
    // Reading is not free of effects: source 8 takes DR and raises RQM to ask the host for the
    // next transfer, while source 9 takes the same value and leaves RQM alone.
    switch (src) {
        case 0: return d->trb;
        case 1: return d->a;
        case 2: return d->b;
        case 3: return d->tr;
        case 4: return d->dp;
        case 5: return d->rp;
        case 6: return d->dataRom[d->rp & 0x3FF];
        // Gives the saturation value for accumulator A. $7000 + $2000 wraps to $9000 and sets S1,
        // so this yields $7FFF; with S1 clear it yields $8000.
        case 7: return static_cast<uint16_t>(0x8000 - d->flagsA.s1);
        case 8: d->rqm = 1; return d->dr;
        case 9: return d->dr;
        case 10: return status_word(d);
        case 11:
        case 12: return d->si;
        case 13: return d->k;
        case 14: return d->l;
        default: return d->dataRam[d->dp & 0xFF];
    }
}

static void write_destination(Dsp1* d, int dst, uint16_t v) {
    switch (dst) {
        case 0: break;
        case 1: d->a = v; break;
        case 2: d->b = v; break;
        case 3: d->tr = v; break;
        case 4: d->dp = v & 0xFF; break;
        case 5: d->rp = v & 0x3FF; break;
        // Writing DR also raises RQM, which tells the host that a value is waiting.
        case 6:
            d->dr = v;
            d->rqm = 1;
            break;
        case 7: write_status(d, v); break;
        case 8:
        case 9: d->so = v; break;
        case 10: d->k = v; break;
        // Destinations 11 and 12 load both multiplier inputs at once. They use RP and DP as they
        // stand before execute_operation steps the pointers.
        case 11:
            d->k = v;
            d->l = d->dataRom[d->rp & 0x3FF];
            break;
        case 12:
            d->l = v;
            // The K operand comes from the address with bit 6 forced on: DP = $05 reads word $45.
            d->k = d->dataRam[(d->dp | 0x40) & 0xFF];
            break;
        case 13: d->l = v; break;
        case 14: d->trb = v; break;
        default: d->dataRam[d->dp & 0xFF] = v; break;
    }
}

// Computes one accumulator and its flags. Function 0 means no operation and must be filtered out
// by the caller, because the default branch would treat it as an addition.
static void alu(Dsp1* d, int fn, bool use_b, uint16_t p) {
    uint16_t& acc = use_b ? d->b : d->a;
    Dsp1Flags& f = use_b ? d->flagsB : d->flagsA;
    // Carry comes in from the other accumulator's flags, which lets a program chain A and B into
    // 32-bit sums and shifts.
    const uint16_t c = use_b ? d->flagsA.c : d->flagsB.c;
    const uint16_t q = acc;
    uint16_t r = 0;
    bool arithmetic = false;
    uint8_t carry = 0, ov0 = 0;
    switch (fn) {
        case 1: r = q | p; break;
        case 2: r = q & p; break;
        case 3: r = q ^ p; break;
        case 10: r = static_cast<uint16_t>(~q); break;
        case 11:
            // The signed cast keeps the top bit: $8003 becomes $C001 with carry 1.
            r = static_cast<uint16_t>(static_cast<int16_t>(q) >> 1);
            carry = q & 1;
            break;
        case 12:
            r = static_cast<uint16_t>(q << 1 | c);
            carry = q >> 15;
            break;
        case 13: r = static_cast<uint16_t>(q << 2 | 3); break;
        case 14: r = static_cast<uint16_t>(q << 4 | 15); break;
        case 15: r = static_cast<uint16_t>(q << 8 | q >> 8); break;
        default: {
            arithmetic = true;
            // Functions 4, 6 and 8 subtract, 5, 7 and 9 add; 6 and 7 include the carry, and 8 and
            // 9 use the constant 1 in place of P.
            const bool sub = fn == 4 || fn == 6 || fn == 8;
            const uint32_t operand = (fn == 8 || fn == 9) ? 1u : p;
            const uint32_t cin = (fn == 6 || fn == 7) ? c : 0u;
            // The 32-bit width keeps the carry or borrow in bit 16: $FFFF + 1 gives $10000, and 0
            // - 1 gives $FFFFFFFF, so both set it.
            const uint32_t wide = sub ? q - operand - cin : q + operand + cin;
            r = static_cast<uint16_t>(wide);
            carry = (wide >> 16) & 1;
            const uint16_t o = static_cast<uint16_t>(operand);
            // Addition overflows when both operands have the same sign and the result another;
            // subtraction when the signs differ and the result leaves the sign of q.
            ov0 = sub ? (((q ^ o) & (q ^ r)) >> 15) & 1 : ((~(q ^ o) & (q ^ r)) >> 15) & 1;
            break;
        }
    }
    const uint8_t old_ov1 = f.ov1;
    const uint8_t old_s1 = f.s1;
    f.s0 = r >> 15;
    f.z = r == 0;
    f.c = carry;
    if (arithmetic) {
        f.ov0 = ov0;
        // A second overflow in the opposite direction cancels the first. After $7000 + $2000 =
        // $9000 (S1 = 1, OV1 = 1), subtracting $2000 overflows back to $7000 with S0 = 0; that
        // differs from the old S1, so OV1 clears.
        f.ov1 = (old_ov1 && ov0) ? static_cast<uint8_t>(old_s1 == f.s0) : static_cast<uint8_t>(old_ov1 | ov0);
    } else {
        f.ov0 = 0;
        f.ov1 = 0;
    }
    // S1 follows S0 only while no overflow was pending before this operation, so after a first
    // overflow it holds the wrapped sign that SGN ($8000 - S1) turns into the saturated value.
    if (!old_ov1) f.s1 = f.s0;
    acc = r;
}

// Performs the parallel parts of one instruction in a fixed order: bus read, ALU, bus write, then
// pointer updates. Every memory access in it therefore sees the old DP and RP.
static void execute_operation(Dsp1* d, uint32_t op) {
    const int psel = (op >> 20) & 3;
    const int fn = (op >> 16) & 15;
    const bool use_b = (op >> 15) & 1;
    const int dpl = (op >> 13) & 3;
    const int dphm = (op >> 9) & 15;
    const bool rpdcr = (op >> 8) & 1;
    const int src = (op >> 4) & 15;
    const int dst = op & 15;

    // Read before the ALU runs, so an instruction can store an accumulator's old value while
    // computing its new one.
    const uint16_t idb = read_source(d, src);
    if (fn) {
        uint16_t p = 0;
        switch (psel) {
            case 0: p = d->dataRam[d->dp & 0xFF]; break;
            case 1: p = idb; break;
            case 2: p = d->m; break;
            default: p = d->n; break;
        }
        alu(d, fn, use_b, p);
    }
    // Coming after the ALU, a move into the same accumulator replaces the result, but the flags of
    // the operation remain.
    write_destination(d, dst, idb);
    // A value just written to DP is kept and not stepped; RP gets the same treatment below.
    if (dst != 4) {
        uint16_t low = d->dp & 0x0F;
        if (dpl == 1) low = (low + 1) & 0x0F;
        if (dpl == 2) low = (low - 1) & 0x0F;
        if (dpl == 3) low = 0;
        // The low nibble wraps without carrying into the high one, which is XORed instead. DP =
        // $35 with dpl = 1 and dphm = 1 becomes $26; $3F with dpl = 1 and dphm = 0 becomes $30.
        d->dp = static_cast<uint16_t>(((d->dp & 0xF0) ^ (dphm << 4)) | low) & 0xFF;
    }
    if (rpdcr && dst != 5) d->rp = (d->rp - 1) & 0x3FF;
}

static bool jump_taken(const Dsp1* d, int cond, bool rqm_before) {
    // Apart from the DP tests $0B0 to $0B3 and the unconditional codes, bit 1 of the code chooses
    // between testing a flag for clear and for set. Unlisted codes fall through to the next
    // instruction.
    switch (cond) {
        case 0x080: return !d->flagsA.c;
        case 0x082: return d->flagsA.c;
        case 0x084: return !d->flagsB.c;
        case 0x086: return d->flagsB.c;
        case 0x088: return !d->flagsA.z;
        case 0x08A: return d->flagsA.z;
        case 0x08C: return !d->flagsB.z;
        case 0x08E: return d->flagsB.z;
        case 0x090: return !d->flagsA.ov0;
        case 0x092: return d->flagsA.ov0;
        case 0x094: return !d->flagsB.ov0;
        case 0x096: return d->flagsB.ov0;
        case 0x098: return !d->flagsA.ov1;
        case 0x09A: return d->flagsA.ov1;
        case 0x09C: return !d->flagsB.ov1;
        case 0x09E: return d->flagsB.ov1;
        case 0x0A0: return !d->flagsA.s0;
        case 0x0A2: return d->flagsA.s0;
        case 0x0A4: return !d->flagsB.s0;
        case 0x0A6: return d->flagsB.s0;
        case 0x0A8: return !d->flagsA.s1;
        case 0x0AA: return d->flagsA.s1;
        case 0x0AC: return !d->flagsB.s1;
        case 0x0AE: return d->flagsB.s1;
        case 0x0B0: return (d->dp & 0x0F) == 0;
        case 0x0B1: return (d->dp & 0x0F) != 0;
        case 0x0B2: return (d->dp & 0x0F) == 0x0F;
        case 0x0B3: return (d->dp & 0x0F) != 0x0F;
        case 0x0B4: return !d->siack;
        case 0x0B6: return d->siack;
        case 0x0B8: return !d->soack;
        case 0x0BA: return d->soack;
        case 0x0BC: return !rqm_before;
        case 0x0BE: return rqm_before;
        case 0x100:
        case 0x101: return true;
        default: return false;
    }
}

static void execute_jump(Dsp1* d, uint32_t op, bool rqm_before) {
    const uint16_t target = (op >> 2) & 0x7FF;
    // The known first word $97C000 decodes to condition $0BE and target 0, so the program waits at
    // address 0 for as long as RQM is set.
    const int cond = (op >> 13) & 0x1FF;
    if (cond == 0x000) {
        d->pc = d->so & 0x7FF;
    } else if (cond == 0x140 || cond == 0x141) {
        // PC has already moved past the call, so this is the return address. The stack is a ring
        // of 16 entries: a 17th nested call overwrites the oldest.
        d->stack[d->sp & 15] = d->pc;
        d->sp = (d->sp + 1) & 15;
        d->pc = target;
    } else if (jump_taken(d, cond, rqm_before)) {
        d->pc = target;
    }
}

static void execute_one(Dsp1* d) {
    const uint32_t op = d->programRom[d->pc & 0x7FF] & 0xFFFFFF;
    // Advanced before execution, so that jumps and returns can simply overwrite it.
    d->pc = (d->pc + 1) & 0x7FF;
    const bool rqm_before = d->rqm;
    switch (op >> 22) {
        case 0: execute_operation(d, op); break;
        case 1:
            // A return carries out a full operation first and pops the address afterwards.
            execute_operation(d, op);
            d->sp = (d->sp - 1) & 15;
            d->pc = d->stack[d->sp] & 0x7FF;
            break;
        case 2: execute_jump(d, op, rqm_before); break;
        // Immediate load: bits 6 to 21 are the value and the low 4 bits the destination, with the
        // same side effects as a bus write, such as RQM for DR.
        default: write_destination(d, op & 15, static_cast<uint16_t>(op >> 6)); break;
    }
    d->instructionsExecuted++;
    // The multiplier runs after each instruction, so M and N reflect new K and L values from the
    // next instruction on. With K = L = $4000 the product is $10000000, giving M = $2000 and N =
    // 0: 0.5 x 0.5 = 0.25 in 15-bit fractions.
    const int32_t product = static_cast<int32_t>(static_cast<int16_t>(d->k)) * static_cast<int16_t>(d->l);
    d->m = static_cast<uint16_t>(product >> 15);
    d->n = static_cast<uint16_t>(static_cast<uint32_t>(product) << 1);
    if (!rqm_before && d->rqm && dsp1_trace_on()) dsp1_trace_request(d);
}

// ---- clock -------------------------------------------------------------------------------------

void dsp1_sync(Dsp1* dsp1, uint64_t master_clock) {
    // The syncing flag turns a nested call into a no-op, so the instruction loop cannot be entered
    // twice.
    if (!dsp1 || dsp1->syncing) return;
    // With no known start, or a clock that has not advanced, this call only sets the reference
    // point; no cycles are run.
    if (dsp1->clockUnknown || master_clock <= dsp1->lastSync) {
        dsp1->lastSync = master_clock;
        dsp1->clockUnknown = 0;
        return;
    }
    const uint64_t elapsed = master_clock - dsp1->lastSync;
    dsp1->lastSync = master_clock;
    // The remainder is carried over so that frequent short syncs lose no time. From fraction 0,
    // 100 master clocks give 760,000,000 / 21,477,272 = 35 cycles and leave 8,295,480. The 128-bit
    // product cannot overflow for large gaps.
    const unsigned __int128 total = static_cast<unsigned __int128>(elapsed) * DSP_HZ + dsp1->fraction;
    const uint64_t cycles = static_cast<uint64_t>(total / MASTER_HZ);
    dsp1->fraction = static_cast<uint32_t>(total % MASTER_HZ);

    if (dsp1->hleActive) {
        dsp1_hle_advance(dsp1, cycles);
        return;
    }
    if (!dsp1->firmwareLoaded) {
        if (!dsp1->missingWarned) {
            platform_diag(nullptr,
                          "[dsp1] firmware missing; DSP-1 will not execute. Set PELLORY_DSP1_ROM or place "
                          "dsp1b.rom/dsp1.rom nearby.\n");
            dsp1->missingWarned = 1;
        }
        // Time that passes without firmware is dropped rather than saved up as a backlog.
        dsp1->pendingCycles = 0;
        return;
    }
    dsp1->pendingCycles += static_cast<int64_t>(cycles);
    dsp1->syncing = 1;
    // The host cannot act during this loop, so a program polling RQM just spends its cycles and
    // resumes polling at the next sync.
    while (dsp1->pendingCycles > 0) {
        execute_one(dsp1);
        dsp1->pendingCycles--;
    }
    dsp1->syncing = 0;
}

// ---- host interface ----------------------------------------------------------------------------

static void note_access(Dsp1* d, uint8_t value, bool write) {
    // accessHead is the next slot to fill, so a full ring loses its oldest entry. The time noted
    // is that of the last sync; the status is the one after a read but before a write takes
    // effect.
    Dsp1Access& e = d->accesses[d->accessHead % DSP1_ACCESS_RING];
    e.master = d->lastSync;
    e.value = value;
    e.write = write;
    e.status = dsp1_status_byte(d);
    e.phase = d->hle.phase;
    e.command = d->hle.command;
    e.input_byte = d->hle.input_index;
    e.output_byte = d->hle.output_index;
    d->accessHead = (d->accessHead + 1) % DSP1_ACCESS_RING;
    if (d->accessCount < DSP1_ACCESS_RING) d->accessCount++;
}

void dsp1_report_stop(Dsp1* dsp1, uint8_t command) {
    const uint32_t count = dsp1->accessCount;
    for (uint32_t i = 0; i < count; i++) {
        // Walks from oldest to newest. Adding the ring size first keeps the index from going below
        // zero: head 1 with 3 entries visits the last two slots and then slot 0.
        const Dsp1Access& e =
            dsp1->accesses[(dsp1->accessHead + DSP1_ACCESS_RING - count + i) % DSP1_ACCESS_RING];
        platform_diag(
            nullptr,
            "[dsp1-host] master=%llu %c=%02x sr=%02x phase=%u command=%02x input_byte=%u output_byte=%u\n",
            static_cast<unsigned long long>(e.master), e.write ? 'W' : 'R', e.value, e.status, e.phase,
            e.command, e.input_byte, e.output_byte);
    }
    platform_diag(
        nullptr,
        "[dsp1] HLE stopped on unsupported or invalid command %02x; provide DSP-1 firmware to continue\n",
        command);
    if (s_message_hook) {
        // The text lives on this stack frame, so a hook that needs it later has to copy it.
        char text[192];
        std::snprintf(
            text, sizeof(text),
            "DSP-1 stopped: command %02X needs the chip's firmware. Place dsp1b.rom beside the game "
            "or set PELLORY_DSP1_ROM.",
            command);
        s_message_hook(text);
    }
}

uint8_t dsp1_read(Dsp1* dsp1, uint8_t reg) {
    if (!dsp1) return 0;
    dsp1->hostReads++;
    // Status reads are counted but neither logged in the access ring nor able to disturb the
    // handshake.
    if (reg != 0) return dsp1_status_byte(dsp1);
    uint8_t value = 0;
    if (dsp1->hleActive) {
        value = dsp1_hle_read_data(dsp1);
    } else if (dsp1->drc) {
        dsp1->rqm = 0;
        value = static_cast<uint8_t>(dsp1->dr);
    } else if (!dsp1->drs) {
        dsp1->drs = 1;
        value = static_cast<uint8_t>(dsp1->dr);
    } else {
        dsp1->drs = 0;
        dsp1->rqm = 0;
        value = static_cast<uint8_t>(dsp1->dr >> 8);
        dsp1_trace_word(dsp1, false, dsp1->dr);
    }
    note_access(dsp1, value, false);
    return value;
}

void dsp1_write(Dsp1* dsp1, uint8_t reg, uint8_t value) {
    if (!dsp1 || reg != 0) return;
    dsp1->hostWrites++;
    // Noted before it is handled, so the report of a command that stops the emulation ends
    // with that command.
    note_access(dsp1, value, true);
    if (dsp1->hleActive) {
        dsp1_hle_write_data(dsp1, value);
    } else if (dsp1->drc) {
        // A byte counts as a command only if the program was asking for one. In 16-bit mode bytes
        // are never counted here.
        if (dsp1->rqm) {
            dsp1->commandCount[value]++;
            dsp1_trace_command(dsp1, value);
        }
        dsp1->rqm = 0;
        dsp1->dr = static_cast<uint16_t>((dsp1->dr & 0xFF00) | value);
    } else if (!dsp1->drs) {
        dsp1->drs = 1;
        dsp1->dr = static_cast<uint16_t>((dsp1->dr & 0xFF00) | value);
    } else {
        dsp1->drs = 0;
        dsp1->rqm = 0;
        dsp1->dr = static_cast<uint16_t>(value << 8 | (dsp1->dr & 0xFF));
        dsp1_trace_word(dsp1, true, dsp1->dr);
    }
}

// The byte address selects a word by its upper bits and the half by bit 0, odd being the high
// byte. The 512-byte window repeats: $0201 is the high byte of word 0.
uint8_t dsp1_read_data_ram(Dsp1* dsp1, uint16_t address) {
    if (!dsp1) return 0;
    const uint16_t w = dsp1->dataRam[(address >> 1) & 0xFF];
    return static_cast<uint8_t>((address & 1) ? w >> 8 : w);
}

void dsp1_write_data_ram(Dsp1* dsp1, uint16_t address, uint8_t value) {
    if (!dsp1) return;
    uint16_t& w = dsp1->dataRam[(address >> 1) & 0xFF];
    w = (address & 1) ? static_cast<uint16_t>((w & 0x00FF) | value << 8)
                      : static_cast<uint16_t>((w & 0xFF00) | value);
}

// ---- queries -----------------------------------------------------------------------------------

int dsp1_firmware_loaded(Dsp1* dsp1) {
    return dsp1 ? dsp1->firmwareLoaded : 0;
}

int dsp1_hle_active(Dsp1* dsp1) {
    return dsp1 ? dsp1->hleActive : 0;
}

int dsp1_hle_failed(Dsp1* dsp1) {
    return dsp1 && dsp1->hleActive && dsp1->hle.phase == DSP1_HLE_STOPPED;
}

int dsp1_hle_failed_command(Dsp1* dsp1) {
    // A null record also gives 0, so dsp1_hle_failed is what tells whether a stop occurred.
    return dsp1 ? dsp1->hle.stopped_command : 0;
}

uint64_t dsp1_instructions_executed(Dsp1* dsp1) {
    return dsp1 ? dsp1->instructionsExecuted : 0;
}

uint64_t dsp1_host_reads(Dsp1* dsp1) {
    return dsp1 ? dsp1->hostReads : 0;
}

uint64_t dsp1_host_writes(Dsp1* dsp1) {
    return dsp1 ? dsp1->hostWrites : 0;
}

uint64_t dsp1_command_count(Dsp1* dsp1, uint8_t command) {
    return dsp1 ? dsp1->commandCount[command] : 0;
}

// ---- snapshot ----------------------------------------------------------------------------------

static void stream_flags(SnapshotStream* s, Dsp1Flags* f) {
    // The order of these calls, like that in dsp1_saveload, is the snapshot layout; changing it
    // breaks existing snapshots.
    snapshot_stream_bool(s, &f->ov0);
    snapshot_stream_bool(s, &f->ov1);
    snapshot_stream_bool(s, &f->z);
    snapshot_stream_bool(s, &f->c);
    snapshot_stream_bool(s, &f->s0);
    snapshot_stream_bool(s, &f->s1);
}

// One routine serves both directions. ROM contents, the firmware or HLE mode, the statistics and
// lastSync are not streamed, so the record must be set up by dsp1_load_firmware before a load.
void dsp1_saveload(Dsp1* dsp1, SnapshotStream* stream) {
    if (!dsp1 || !stream) return;
    SnapshotStream* s = stream;
    for (uint16_t& w : dsp1->dataRam) snapshot_stream_u16(s, &w);
    for (uint16_t& w : dsp1->stack) snapshot_stream_u16(s, &w);
    snapshot_stream_u16(s, &dsp1->pc);
    snapshot_stream_u16(s, &dsp1->rp);
    snapshot_stream_u16(s, &dsp1->dp);
    snapshot_stream_u8(s, &dsp1->sp);
    // A filler byte that keeps its place in the layout; its loaded value is discarded.
    uint8_t unused = 0;
    snapshot_stream_u8(s, &unused);
    uint16_t* regs[] = {&dsp1->si, &dsp1->so, &dsp1->k,  &dsp1->l,   &dsp1->m, &dsp1->n,
                        &dsp1->a,  &dsp1->b,  &dsp1->tr, &dsp1->trb, &dsp1->dr};
    for (uint16_t* r : regs) snapshot_stream_u16(s, r);
    uint8_t* bits[] = {&dsp1->p0,  &dsp1->p1,    &dsp1->ei,   &dsp1->sic,  &dsp1->soc,
                       &dsp1->drc, &dsp1->dma,   &dsp1->drs,  &dsp1->usf0, &dsp1->usf1,
                       &dsp1->rqm, &dsp1->siack, &dsp1->soack};
    for (uint8_t* b : bits) snapshot_stream_bool(s, b);
    unused = 0;
    snapshot_stream_u8(s, &unused);
    stream_flags(s, &dsp1->flagsA);
    stream_flags(s, &dsp1->flagsB);
    snapshot_stream_i64(s, &dsp1->pendingCycles);
    snapshot_stream_u32(s, &dsp1->fraction);
    dsp1_hle_saveload(&dsp1->hle, s);
    if (snapshot_stream_saving(s)) return;

    // Loaded bytes are untrusted: keep every pointer and counter inside what the chip has.
    dsp1->pc &= 0x7FF;
    dsp1->rp &= 0x3FF;
    dsp1->dp &= 0xFF;
    dsp1->sp &= 15;
    if (dsp1->pendingCycles < 0) dsp1->pendingCycles = 0;
    // Caps the backlog at one second of chip time, so a bad value cannot keep dsp1_sync looping
    // almost without end.
    if (dsp1->pendingCycles > static_cast<int64_t>(DSP_HZ)) dsp1->pendingCycles = DSP_HZ;
    // Restores the rule that the fraction is a remainder below MASTER_HZ.
    dsp1->fraction %= MASTER_HZ;
    dsp1_hle_validate(&dsp1->hle);
    // A flag left set would make every later dsp1_sync return at once.
    dsp1->syncing = 0;
    // The snapshot's time line starts at the next sync.
    dsp1->clockUnknown = 1;
}
