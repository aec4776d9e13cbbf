/*
 * Interprets 65816 machine code one instruction at a time over a bus given as callbacks. A context
 * is created, reset so that PC comes from the reset vector, then stepped by interp816_runOpcode,
 * which settles stop, NMI, IRQ and wait states before it fetches an opcode and dispatches it for
 * the current m and x widths. Addressing helpers turn operand bytes into a pair of byte addresses
 * and operation helpers read or write there; both add to the cycle count the step returns.
 * Registers belong to the context, while the statistics and the PEA switch are shared by all
 * contexts.
 */
#include "core/interp816.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/snapshot_stream.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_time.h"

// 24-bit address of the instruction being executed. It is set after the opcode fetch and before
// the operation, so bus callbacks see the current instruction during operand accesses but still
// the previous one during the opcode fetch. Interrupt entry leaves it alone.
uint32_t g_interp816_cur_pc = 0;

static PlatformDiagSite s_brk_site{PLATFORM_DIAG_FIRST_N, 8};
// Shared by all contexts; neither interp816_reset nor a snapshot touches it.
static bool s_pea_c2ae_quirk = false;

// ---- statistics state (shared by every context, emulation thread only) --------------------
static uint64_t s_interp816_insns = 0;
// Sums the cycles of executed opcodes. Interrupt entries and the 1-cycle idle returns leave
// interp816_runOpcode before the tally, so this is less than the total of its return values.
static uint64_t s_interp816_cycles = 0;
// Indexed by bank and page, the 24-bit PC without its low byte: an opcode at $C2:1234 counts under
// 0xC212. 256 banks of 256 pages give the 65536 entries.
static uint64_t s_interp_page_insns[65536];
static uint64_t s_interp_page_cycles[65536];

static PlatformEnvSwitch s_phase_ms{"PELLORY_PHASE_MS"};
// Steps passed over since the last sample, 0 to 7.
static uint32_t s_pc_sample_skip = 0;
static uint32_t s_pc_bucket_total = 0;
// PC samples by hash bucket. Two PCs that hash alike share one count, and s_pc24 names whichever
// of them was sampled last.
static uint32_t s_pc_buckets[4096];
static uint32_t s_pc24[4096];

// Handed to platform_env_stale, so the variable is read again only when that call reports the
// cached answer out of date.
static uint32_t s_oh_generation = 0;
static bool s_oh_on = false;
// Free-running step counter. Its wrap at 2^32 does not disturb the sampling, since 64 divides
// 2^32.
static uint32_t s_oh_sample = 0;
static uint32_t s_oh_count[256];
// Host nanoseconds spent in the timed executions of each opcode, not in all of its executions.
static uint32_t s_oh_tot[256];

// Base CPU cycles per opcode: 8-bit registers, DL = 0, no page crossing, branches not taken,
// BRK/COP/RTI at their emulation-mode counts. The cycle rules add the rest during the step.
static const uint8_t cyclesPerOpcode[256] = {
    7, 6, 7, 4, 5, 3, 5, 6, 3, 2, 2, 4, 6, 4, 6, 5,  // 0x
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 2, 2, 6, 4, 7, 5,  // 1x
    6, 6, 8, 4, 3, 3, 5, 6, 4, 2, 2, 5, 4, 4, 6, 5,  // 2x
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 2, 2, 4, 4, 7, 5,  // 3x
    6, 6, 2, 4, 7, 3, 5, 6, 3, 2, 2, 3, 3, 4, 6, 5,  // 4x
    2, 5, 5, 7, 7, 4, 6, 6, 2, 4, 3, 2, 4, 4, 7, 5,  // 5x
    6, 6, 6, 4, 3, 3, 5, 6, 4, 2, 2, 6, 5, 4, 6, 5,  // 6x
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 4, 2, 6, 4, 7, 5,  // 7x
    3, 6, 4, 4, 3, 3, 3, 6, 2, 2, 2, 3, 4, 4, 4, 5,  // 8x
    2, 6, 5, 7, 4, 4, 4, 6, 2, 5, 2, 2, 4, 5, 5, 5,  // 9x
    2, 6, 2, 4, 3, 3, 3, 6, 2, 2, 2, 4, 4, 4, 4, 5,  // Ax
    2, 5, 5, 7, 4, 4, 4, 6, 2, 4, 2, 2, 4, 4, 4, 5,  // Bx
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // Cx
    2, 5, 5, 7, 6, 4, 6, 6, 2, 4, 3, 3, 6, 4, 7, 5,  // Dx
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // Ex
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 4, 2, 8, 4, 7, 5,  // Fx
};

// ---- bus, stack and flags -----------------------------------------------------------------

static inline uint8_t bus_read(Interp816* c, uint32_t address) {
    return c->readByte(c->userData, address);
}
static inline void bus_write(Interp816* c, uint32_t address, uint8_t value) {
    c->writeByte(c->userData, address, value);
}

// The two addresses are passed separately because the high byte is not always at low + 1: a bank 0
// pointer at $FFFF has its high byte at $0000. The hook gets the first chance to serve both bytes;
// when it returns false, two byte reads follow.
static inline uint16_t interp816_readWord(Interp816* c, uint32_t low, uint32_t high) {
    if (c->readWordHook) {
        uint16_t value;
        if (c->readWordHook(c->userData, low, high, &value)) return value;
    }
    // A separate statement fixes the order, low byte first. Inside one expression C++ would leave
    // the order of the two callbacks open, and reads of hardware registers can have side effects.
    const uint8_t lo = bus_read(c, low);
    return static_cast<uint16_t>(lo | (bus_read(c, high) << 8));
}

// highFirst carries the bus order of the instruction: plain stores write low then high,
// read-modify-write instructions high then low. The hook is told the order too, since it replaces
// both writes when it returns true.
static inline void interp816_writeWord(Interp816* c, uint32_t low, uint32_t high, uint16_t value,
                                       bool highFirst) {
    if (c->writeWordHook && c->writeWordHook(c->userData, low, high, value, highFirst)) return;
    if (highFirst) {
        bus_write(c, high, static_cast<uint8_t>(value >> 8));
        bus_write(c, low, static_cast<uint8_t>(value));
    } else {
        bus_write(c, low, static_cast<uint8_t>(value));
        bus_write(c, high, static_cast<uint8_t>(value >> 8));
    }
}

static inline uint8_t fetch8(Interp816* c) {
    // PC is 16 bits wide and PB is not touched, so code running past $FFFF continues at $0000 of
    // the same bank.
    const uint8_t v = bus_read(c, (uint32_t(c->pb) << 16) | c->pc);
    c->pc++;
    return v;
}
static inline uint16_t fetch16(Interp816* c) {
    // Held in a local so that the low byte is fetched first; both fetches move PC.
    const uint8_t lo = fetch8(c);
    return static_cast<uint16_t>(lo | (fetch8(c) << 8));
}

// In emulation mode the 6502's pushes and pulls keep S in page 1.
static inline void push8(Interp816* c, uint8_t v) {
    // S points at the next free byte in bank 0, so a push writes first and decrements after. In
    // emulation mode a push at $0100 leaves S at $01FF.
    bus_write(c, c->sp, v);
    c->sp--;
    if (c->emulation) c->sp = static_cast<uint16_t>(0x100 | (c->sp & 0xff));
}
static inline uint8_t pull8(Interp816* c) {
    // Mirror of push8: step up to the last pushed byte, then read it. In emulation mode S=$01FF
    // wraps to $0100 before the read.
    c->sp++;
    if (c->emulation) c->sp = static_cast<uint16_t>(0x100 | (c->sp & 0xff));
    return bus_read(c, c->sp);
}
static inline void push16(Interp816* c, uint16_t v) {
    // High byte first, so the word lies little-endian in memory and pull16 meets its low byte
    // first.
    push8(c, static_cast<uint8_t>(v >> 8));
    push8(c, static_cast<uint8_t>(v));
}
static inline uint16_t pull16(Interp816* c) {
    const uint8_t lo = pull8(c);
    return static_cast<uint16_t>(lo | (pull8(c) << 8));
}
// The 65816's own stack instructions (PEA, PEI, PER, PHD, PLD, PLB, JSL, RTL, JSR (a,X)) move S
// as a 16-bit register while they run, so in emulation mode they reach past page 1 (PLB with
// S=$01FF reads $0200); S is back in page 1 when the instruction ends.
static inline void push8_wide(Interp816* c, uint8_t v) {
    bus_write(c, c->sp, v);
    c->sp--;
}
static inline uint8_t pull8_wide(Interp816* c) {
    c->sp++;
    return bus_read(c, c->sp);
}
static inline void push16_wide(Interp816* c, uint16_t v) {
    push8_wide(c, static_cast<uint8_t>(v >> 8));
    push8_wide(c, static_cast<uint8_t>(v));
}
static inline uint16_t pull16_wide(Interp816* c) {
    const uint8_t lo = pull8_wide(c);
    return static_cast<uint16_t>(lo | (pull8_wide(c) << 8));
}
// Must follow the last wide push or pull of an instruction. From S=$0100 in emulation mode,
// push16_wide writes $0100 and $00FF and leaves S=$00FE; this turns it into $01FE. In native mode
// it does nothing.
static inline void stack_to_page1(Interp816* c) {
    if (c->emulation) c->sp = static_cast<uint16_t>(0x100 | (c->sp & 0xff));
}

// Flags are stored as 0 or 1, not as arbitrary non-zero values: the carry is added as a number in
// ADC, SBC and ROL.
static inline void set_zn8(Interp816* c, uint8_t v) {
    c->flagZ = v == 0;
    c->flagN = v >> 7;
}
static inline void set_zn16(Interp816* c, uint16_t v) {
    c->flagZ = v == 0;
    c->flagN = v >> 15;
}
// With W8 the value is narrowed first, so callers may pass a result with stray upper bits: $0100
// sets Z in 8-bit width and clears it in 16-bit width.
template <bool W8>
static inline void set_zn(Interp816* c, uint16_t v) {
    if constexpr (W8) {
        set_zn8(c, static_cast<uint8_t>(v));
    } else {
        set_zn16(c, v);
    }
}

// Packs P as N V M X D I Z C from bit 7 down. In emulation mode m and x are held at 1, so bits 5
// and 4 come out set; pushes that need bit 4 to mean BRK or interrupt adjust it themselves.
uint8_t interp816_getFlags(const Interp816* c) {
    return static_cast<uint8_t>(((c->flagN != 0) << 7) | ((c->flagV != 0) << 6) | ((c->flagM != 0) << 5) |
                                ((c->flagX != 0) << 4) | ((c->flagD != 0) << 3) | ((c->flagI != 0) << 2) |
                                ((c->flagZ != 0) << 1) | (c->flagC != 0));
}

// PLP, RTI, REP, SEP, XCE and snapshot loading all change P through here, because a new m, x or e
// has effects on other registers. Setting flagX or emulation directly would leave those registers
// out of range.
void interp816_setFlags(Interp816* c, uint8_t p) {
    c->flagN = (p >> 7) & 1;
    c->flagV = (p >> 6) & 1;
    c->flagM = (p >> 5) & 1;
    c->flagX = (p >> 4) & 1;
    c->flagD = (p >> 3) & 1;
    c->flagI = (p >> 2) & 1;
    c->flagZ = (p >> 1) & 1;
    c->flagC = p & 1;
    // Emulation mode overrides whatever the new P says: 8-bit widths and S in page 1. A PLP there
    // cannot clear m or x.
    if (c->emulation) {
        c->sp = static_cast<uint16_t>(0x100 | (c->sp & 0xff));
        c->flagM = 1;
        c->flagX = 1;
    }
    // Keeps the rule that X and Y are at most $FF while x is set; the addressing helpers add them
    // without masking. The upper bytes are lost for good, so clearing x later does not bring them
    // back. A's upper byte is kept when m becomes 1.
    if (c->flagX) {
        c->x &= 0xff;
        c->y &= 0xff;
    }
}

// ---- addressing: each returns the second byte's address, the first through *low ----------

static inline uint32_t dp_penalty(Interp816* c) {
    if (c->dp & 0xff) c->cycles++;
    return c->dp;
}

// Gives the address of the operand in the instruction stream and moves PC past it, so immediate
// forms can use the same operation functions as memory forms. No byte is read here; the operation
// does that.
template <bool W8>
static inline uint32_t adr_imm(Interp816* c, uint32_t* low) {
    const uint32_t bank = uint32_t(c->pb) << 16;
    *low = bank | c->pc;
    // Wraps in the program bank, as fetch8 does: an operand starting at $FFFF has its second byte
    // at $0000.
    const uint32_t high = bank | uint16_t(c->pc + 1);
    c->pc = static_cast<uint16_t>(c->pc + (W8 ? 1 : 2));
    return high;
}
static inline uint32_t adr_dp(Interp816* c, uint32_t* low) {
    const uint32_t n = fetch8(c);
    // No page wrap is needed without an index: with DL = 0 the sum cannot leave the page. With
    // D=$FFFF and n=1 the 16-bit mask gives address $0000.
    const uint32_t base = dp_penalty(c) + n;
    *low = base & 0xffff;
    return (base + 1) & 0xffff;
}
// In emulation mode with DL = 0 the direct page is the 6502's zero page: indexing and the
// pointers of the 6502's indirect modes wrap within it. The 65816's own modes ([dp], [dp],Y,
// PEI) never wrap.
static inline bool dp_page_wraps(const Interp816* c) {
    return c->emulation && !(c->dp & 0xff);
}
// D + n + index, kept inside the page where the direct page wraps.
static inline uint32_t dp_indexed(Interp816* c, uint32_t n, uint16_t index) {
    const uint32_t d = dp_penalty(c);
    // With DL = 0 the OR acts as an addition. D=$0000, n=$F0, X=$20 gives $0010 here, where the
    // unwrapped path below would give $0110.
    if (dp_page_wraps(c)) return d | ((n + index) & 0xff);
    return (d + n + index) & 0xffff;
}
// The byte after a direct-page address for the 6502's pointer reads.
static inline uint32_t dp_next(const Interp816* c, uint32_t address) {
    // At a page end the two modes differ: the byte after $00FF is $0000 when the page wraps and
    // $0100 otherwise.
    if (dp_page_wraps(c)) return (address & 0xff00) | ((address + 1) & 0xff);
    return (address + 1) & 0xffff;
}
static inline uint32_t adr_dpi(Interp816* c, uint32_t* low, uint16_t index) {
    const uint32_t n = fetch8(c);
    const uint32_t base = dp_indexed(c, n, index);
    *low = base;
    return (base + 1) & 0xffff;
}
// Offset 1 names the last pushed byte, because S points one below it. The sum is not held in page
// 1 even in emulation mode: S=$01FF with offset 2 reads $0201.
static inline uint32_t adr_sr(Interp816* c, uint32_t* low) {
    const uint32_t base = uint32_t(c->sp) + fetch8(c);
    *low = base & 0xffff;
    return (base + 1) & 0xffff;
}
static inline uint32_t adr_abs(Interp816* c, uint32_t* low) {
    const uint32_t adr = (uint32_t(c->db) << 16) | fetch16(c);
    *low = adr;
    // Data addresses carry into the next bank, unlike direct-page, stack and program addresses:
    // the byte after $7E:FFFF is $7F:0000.
    return (adr + 1) & 0xffffff;
}
// Reads (not stores or read-modify-write) pay a cycle for crossing a page, and always with a
// 16-bit index.
static inline uint32_t adr_abi(Interp816* c, uint32_t* low, uint16_t index, bool write) {
    const uint32_t n = fetch16(c);
    // With an 8-bit index, $12F0 + $20 = $1310 leaves the page and costs a cycle, while $1210 +
    // $20 does not. Writes and read-modify-writes skip this because their table entry already
    // contains the cycle.
    if (!write && (((n & 0xff) + index) > 0xff || !c->flagX)) c->cycles++;
    // The index is added to the whole 24-bit address: DB=$7E, operand $FFF0 and X=$20 reach
    // $7F:0010.
    const uint32_t adr = ((uint32_t(c->db) << 16) + n + index) & 0xffffff;
    *low = adr;
    return (adr + 1) & 0xffffff;
}
static inline uint32_t interp816_adrAbx(Interp816* c, uint32_t* low, bool write) {
    return adr_abi(c, low, c->x, write);
}
static inline uint32_t interp816_adrAby(Interp816* c, uint32_t* low, bool write) {
    return adr_abi(c, low, c->y, write);
}
static inline uint32_t interp816_adrAbl(Interp816* c, uint32_t* low) {
    // The offset comes before the bank byte in the instruction, so it needs its own statement. DB
    // plays no part in the long modes.
    const uint32_t lo16 = fetch16(c);
    const uint32_t adr = (uint32_t(fetch8(c)) << 16) | lo16;
    *low = adr;
    return (adr + 1) & 0xffffff;
}
static inline uint32_t interp816_adrAlx(Interp816* c, uint32_t* low) {
    const uint32_t lo16 = fetch16(c);
    // The sum is masked to 24 bits, so an index can carry into the next bank. No page-crossing
    // cycle is charged, whatever the index.
    const uint32_t adr = (((uint32_t(fetch8(c)) << 16) | lo16) + c->x) & 0xffffff;
    *low = adr;
    return (adr + 1) & 0xffffff;
}
// 16-bit pointer in bank 0 at base and base + 1, both wrapping within the bank.
static inline uint16_t read_pointer(Interp816* c, uint32_t base) {
    return interp816_readWord(c, base & 0xffff, (base + 1) & 0xffff);
}
// The pointer of (dp) and (dp),Y: its high byte wraps within the page where the direct page
// does.
static inline uint16_t read_dp_pointer(Interp816* c, uint32_t address) {
    address &= 0xffff;
    return interp816_readWord(c, address, dp_next(c, address));
}
static inline uint32_t interp816_adrIdp(Interp816* c, uint32_t* low) {
    const uint32_t n = fetch8(c);
    // The pointer itself lies in bank 0; DB supplies only the bank of the data it points to.
    const uint32_t adr = (uint32_t(c->db) << 16) | read_dp_pointer(c, dp_penalty(c) + n);
    *low = adr;
    return (adr + 1) & 0xffffff;
}
// (dp,X) in emulation mode takes the pointer's high byte from within the low byte's page even
// when DL is not 0 (D=$011A, X=$EE, ($F7,X): low byte at $02FF, high byte at $0200).
static inline uint32_t interp816_adrIdx(Interp816* c, uint32_t* low) {
    const uint32_t n = fetch8(c);
    // X is applied before the pointer is read, so it selects the pointer. In interp816_adrIdy, Y
    // is added afterwards and moves the data address.
    const uint32_t at = dp_indexed(c, n, c->x);
    const uint32_t next = c->emulation ? (at & 0xff00) | ((at + 1) & 0xff) : (at + 1) & 0xffff;
    const uint32_t adr = (uint32_t(c->db) << 16) | interp816_readWord(c, at, next);
    *low = adr;
    return (adr + 1) & 0xffffff;
}
static inline uint32_t interp816_adrIdy(Interp816* c, uint32_t* low, bool write) {
    const uint32_t n = fetch8(c);
    const uint32_t pointer = read_dp_pointer(c, dp_penalty(c) + n);
    // Same cycle rule as in adr_abi, with the low byte of the fetched pointer in place of the
    // operand's.
    if (!write && (((pointer & 0xff) + c->y) > 0xff || !c->flagX)) c->cycles++;
    // Y can carry into the bank: DB=$7E, pointer $FFF0 and Y=$20 give $7F:0010.
    const uint32_t adr = ((uint32_t(c->db) << 16) + pointer + c->y) & 0xffffff;
    *low = adr;
    return (adr + 1) & 0xffffff;
}
// Reads a three-byte pointer from bank 0, offset first and bank last. The bank byte comes from the
// pointer, so DB is not used, and the three addresses wrap at $FFFF rather than at a page end.
static inline uint32_t long_pointer(Interp816* c) {
    const uint32_t base = dp_penalty(c) + fetch8(c);
    const uint32_t lo16 = read_pointer(c, base);
    return (uint32_t(bus_read(c, (base + 2) & 0xffff)) << 16) | lo16;
}
static inline uint32_t interp816_adrIdl(Interp816* c, uint32_t* low) {
    const uint32_t adr = long_pointer(c);
    *low = adr;
    return (adr + 1) & 0xffffff;
}
static inline uint32_t interp816_adrIly(Interp816* c, uint32_t* low) {
    // Y is added to the full 24-bit pointer, so it may carry into the bank. There is no
    // page-crossing charge here.
    const uint32_t adr = (long_pointer(c) + c->y) & 0xffffff;
    *low = adr;
    return (adr + 1) & 0xffffff;
}
static inline uint32_t interp816_adrIsy(Interp816* c, uint32_t* low) {
    const uint32_t n = fetch8(c);
    // The pointer sits on the stack at S + n, in bank 0; DB and Y are then applied as in (dp),Y. D
    // is not involved, so no dp_penalty is due.
    const uint32_t pointer = read_pointer(c, uint32_t(c->sp) + n);
    const uint32_t adr = ((uint32_t(c->db) << 16) + pointer + c->y) & 0xffffff;
    *low = adr;
    return (adr + 1) & 0xffffff;
}
// JMP (abs,X) and JSR (abs,X): the pointer lives in the program bank and wraps within it.
static inline uint16_t interp816_adrIax(Interp816* c) {
    const uint32_t n = fetch16(c);
    const uint32_t bank = uint32_t(c->pb) << 16;
    return interp816_readWord(c, bank | ((n + c->x) & 0xffff), bank | ((n + c->x + 1) & 0xffff));
}

// ---- operations ---------------------------------------------------------------------------

// A 16-bit memory or immediate operand costs one cycle more than the table's 8-bit count.
template <bool W8>
static inline uint16_t read_operand(Interp816* c, uint32_t low, uint32_t high) {
    if constexpr (W8) {
        return bus_read(c, low);
    } else {
        // The cycle for a wide operand is charged here and in write_operand, not in the addressing
        // helpers, because the same addressing mode serves both widths. The result of an 8-bit
        // read is zero-extended, which ldx and ldy rely on.
        c->cycles++;
        return interp816_readWord(c, low, high);
    }
}
template <bool W8>
static inline void write_operand(Interp816* c, uint32_t low, uint32_t high, uint16_t v) {
    if constexpr (W8) {
        bus_write(c, low, static_cast<uint8_t>(v));
    } else {
        c->cycles++;
        interp816_writeWord(c, low, high, v, false);
    }
}
template <bool M8>
static inline void set_a(Interp816* c, uint16_t v) {
    if constexpr (M8) {
        c->a = static_cast<uint16_t>((c->a & 0xff00) | (v & 0xff));
    } else {
        c->a = v;
    }
}

template <bool M8>
static void interp816_lda(Interp816* c, uint32_t low, uint32_t high) {
    const uint16_t v = read_operand<M8>(c, low, high);
    set_a<M8>(c, v);
    set_zn<M8>(c, v);
}
template <bool X8>
static void interp816_ldx(Interp816* c, uint32_t low, uint32_t high) {
    // Assigned whole rather than merged as in set_a: the 8-bit read returns an upper byte of 0,
    // which keeps X within $FF while x is set.
    c->x = read_operand<X8>(c, low, high);
    set_zn<X8>(c, c->x);
}
template <bool X8>
static void interp816_ldy(Interp816* c, uint32_t low, uint32_t high) {
    c->y = read_operand<X8>(c, low, high);
    set_zn<X8>(c, c->y);
}
template <bool M8>
static void interp816_sta(Interp816* c, uint32_t low, uint32_t high) {
    write_operand<M8>(c, low, high, c->a);
}
template <bool X8>
static void interp816_stx(Interp816* c, uint32_t low, uint32_t high) {
    write_operand<X8>(c, low, high, c->x);
}
template <bool X8>
static void interp816_sty(Interp816* c, uint32_t low, uint32_t high) {
    write_operand<X8>(c, low, high, c->y);
}
template <bool M8>
static void interp816_stz(Interp816* c, uint32_t low, uint32_t high) {
    write_operand<M8>(c, low, high, 0);
}
template <bool M8>
static void interp816_ora(Interp816* c, uint32_t low, uint32_t high) {
    const uint16_t r = c->a | read_operand<M8>(c, low, high);
    set_a<M8>(c, r);
    set_zn<M8>(c, r);
}
template <bool M8>
static void interp816_and(Interp816* c, uint32_t low, uint32_t high) {
    // In 8-bit width the upper byte of r is 0 here. set_a takes only the low byte, so the upper
    // half of A is not cleared by the AND.
    const uint16_t r = c->a & read_operand<M8>(c, low, high);
    set_a<M8>(c, r);
    set_zn<M8>(c, r);
}
template <bool M8>
static void interp816_eor(Interp816* c, uint32_t low, uint32_t high) {
    const uint16_t r = c->a ^ read_operand<M8>(c, low, high);
    set_a<M8>(c, r);
    set_zn<M8>(c, r);
}

// The sum is built in 32 bits, so the carry out shows up above the operand width. Overflow means
// that both inputs have the same sign and the result another: $50 + $50 = $A0 sets V and leaves C
// clear.
template <bool M8>
static void interp816_adc(Interp816* c, uint32_t low, uint32_t high) {
    const uint32_t v = read_operand<M8>(c, low, high);
    uint32_t r;
    if constexpr (M8) {
        const uint32_t a = c->a & 0xff;
        if (c->flagD) {
            // Decimal mode corrects digit by digit. For $28 + $19 with C=0, 8 + 9 = $11 becomes
            // digit 7 with a carry of $10, so d0 is $17 and r = $20 + $10 + $17 = $47.
            uint32_t d0 = (a & 0x0f) + (v & 0x0f) + c->flagC;
            if (d0 >= 0x0a) d0 = ((d0 + 0x06) & 0x0f) + 0x10;
            r = (a & 0xf0) + (v & 0xf0) + d0;
            // V is taken after the low digit's correction but before the high digit's. Moving it
            // below the next line would change V for decimal sums.
            c->flagV = ((~(a ^ v) & (v ^ r)) >> 7) & 1;
            // Corrects the high digit and creates the decimal carry: $58 + $67 gives r=$C5, then
            // $125, so A=$25 and C=1.
            if (r >= 0xa0) r += 0x60;
        } else {
            r = a + v + c->flagC;
            c->flagV = ((~(a ^ v) & (v ^ r)) >> 7) & 1;
        }
        c->flagC = r > 0xff;
    } else {
        const uint32_t a = c->a;
        if (c->flagD) {
            // The same correction over four digits, each partial sum carrying into the next. $1999
            // + $0001 with C=0 runs d0=$0010, d1=$0100, d2=$1000 and ends as r=$2000.
            uint32_t d0 = (a & 0x000f) + (v & 0x000f) + c->flagC;
            if (d0 >= 0x000a) d0 = ((d0 + 0x0006) & 0x000f) + 0x0010;
            uint32_t d1 = (a & 0x00f0) + (v & 0x00f0) + d0;
            if (d1 >= 0x00a0) d1 = ((d1 + 0x0060) & 0x00ff) + 0x0100;
            uint32_t d2 = (a & 0x0f00) + (v & 0x0f00) + d1;
            if (d2 >= 0x0a00) d2 = ((d2 + 0x0600) & 0x0fff) + 0x1000;
            r = (a & 0xf000) + (v & 0xf000) + d2;
            c->flagV = ((~(a ^ v) & (v ^ r)) >> 15) & 1;
            // The top digit is adjusted after V, as in the 8-bit path, and before the carry test
            // below, which needs the corrected sum.
            if (r >= 0xa000) r += 0x6000;
        } else {
            r = a + v + c->flagC;
            c->flagV = ((~(a ^ v) & (v ^ r)) >> 15) & 1;
        }
        c->flagC = r > 0xffff;
    }
    set_a<M8>(c, static_cast<uint16_t>(r));
    // Z and N follow the corrected result in decimal mode as well.
    set_zn<M8>(c, static_cast<uint16_t>(r));
}

// Subtracts by adding the complement plus carry, so C=1 on entry means no borrow and C=1 on exit
// means none was needed. 8-bit $05 - $03 with C=1 is $05 + $FC + 1 = $102: A=$02, C=1.
template <bool M8>
static void interp816_sbc(Interp816* c, uint32_t low, uint32_t high) {
    const int32_t v = read_operand<M8>(c, low, high);
    int32_t r;
    if constexpr (M8) {
        const int32_t a = c->a & 0xff;
        const int32_t w = v ^ 0xff;
        if (c->flagD) {
            int32_t d0 = (a & 0x0f) + (w & 0x0f) + c->flagC;
            // A sum of at most $0F means that the digit borrowed, so 6 is taken off. $20 - $01
            // with C=1: d0 = 0 + $0E + 1 = $0F becomes 9, and r = $20 + $F0 + 9 = $119, giving
            // A=$19. The narrower mask for d0 below 6 applies only when the subtracted digit is
            // above 9; it drops the sign bits of the negative difference.
            if (d0 <= 0x0f) d0 = (d0 - 0x06) & (d0 < 0x06 ? 0x0f : 0x1f);
            r = (a & 0xf0) + (w & 0xf0) + d0;
            c->flagV = ((~(a ^ w) & (w ^ r)) >> 7) & 1;
            // No carry out of the top digit means that the whole subtraction borrowed. $10 - $20
            // with C=1 gives r=$F0, corrected to $90, with C=0: the decimal result modulo 100.
            if (r < 0x100) r -= 0x60;
        } else {
            r = a + w + c->flagC;
            c->flagV = ((~(a ^ w) & (w ^ r)) >> 7) & 1;
        }
        c->flagC = r > 0xff;
    } else {
        const int32_t a = c->a;
        const int32_t w = v ^ 0xffff;
        if (c->flagD) {
            // Four digits, each passing its borrow on by the missing carry. $1000 - $0001 with
            // C=1: d0=$0009, d1=$0099, d2=$0999, then r=$10999, so A=$0999 and C stays 1.
            int32_t d0 = (a & 0x000f) + (w & 0x000f) + c->flagC;
            if (d0 <= 0x000f) d0 = (d0 - 0x0006) & (d0 < 0x0006 ? 0x000f : 0x001f);
            int32_t d1 = (a & 0x00f0) + (w & 0x00f0) + d0;
            if (d1 <= 0x00ff) d1 = (d1 - 0x0060) & (d1 < 0x0060 ? 0x00ff : 0x01ff);
            int32_t d2 = (a & 0x0f00) + (w & 0x0f00) + d1;
            if (d2 <= 0x0fff) d2 = (d2 - 0x0600) & (d2 < 0x0600 ? 0x0fff : 0x1fff);
            r = (a & 0xf000) + (w & 0xf000) + d2;
            c->flagV = ((~(a ^ w) & (w ^ r)) >> 15) & 1;
            // Must come after V, which uses the uncorrected top digit, and before the carry test.
            // The test still reports the borrow, because the correction only lowers an r already
            // below $10000.
            if (r < 0x10000) r -= 0x6000;
        } else {
            r = a + w + c->flagC;
            c->flagV = ((~(a ^ w) & (w ^ r)) >> 15) & 1;
        }
        c->flagC = r > 0xffff;
    }
    set_a<M8>(c, static_cast<uint16_t>(r & 0xffff));
    set_zn<M8>(c, static_cast<uint16_t>(r & 0xffff));
}

// An unsigned compare: C=1 when the register is at least the operand, Z when they are equal, N
// from the top bit of the difference. It takes neither the carry nor decimal mode into account and
// leaves V alone.
template <bool W8>
static inline void compare(Interp816* c, uint16_t reg, uint16_t v) {
    if constexpr (W8) {
        // Drops A's hidden upper half in 8-bit width. Without it, A=$1201 compared with $05 would
        // count as larger. The operand needs no mask, as read_operand has zero-extended it.
        reg &= 0xff;
    }
    c->flagC = reg >= v;
    set_zn<W8>(c, static_cast<uint16_t>(reg - v));
}
template <bool M8>
static void interp816_cmp(Interp816* c, uint32_t low, uint32_t high) {
    compare<M8>(c, c->a, read_operand<M8>(c, low, high));
}
template <bool X8>
static void interp816_cpx(Interp816* c, uint32_t low, uint32_t high) {
    compare<X8>(c, c->x, read_operand<X8>(c, low, high));
}
template <bool X8>
static void interp816_cpy(Interp816* c, uint32_t low, uint32_t high) {
    compare<X8>(c, c->y, read_operand<X8>(c, low, high));
}
// N and V are copied from the operand's top two bits, not from the AND; only Z depends on A. A
// itself does not change.
template <bool M8>
static void interp816_bit(Interp816* c, uint32_t low, uint32_t high) {
    const uint16_t v = read_operand<M8>(c, low, high);
    if constexpr (M8) {
        c->flagN = (v >> 7) & 1;
        c->flagV = (v >> 6) & 1;
        c->flagZ = (c->a & v & 0xff) == 0;
    } else {
        c->flagN = v >> 15;
        c->flagV = (v >> 14) & 1;
        c->flagZ = (c->a & v) == 0;
    }
}
// BIT # only sets Z, and its operand bytes are plain byte fetches.
template <bool M8>
static void bit_immediate(Interp816* c) {
    uint16_t v = fetch8(c);
    if constexpr (!M8) {
        // The bytes come through fetch8 instead of read_operand, so the cycle for the wide operand
        // has to be added here.
        c->cycles++;
        v = static_cast<uint16_t>(v | (fetch8(c) << 8));
    }
    c->flagZ = (c->a & v & (M8 ? 0xff : 0xffff)) == 0;
}

// Read-modify-write on memory: 8-bit is one read and one write; 16-bit costs two cycles more
// and stores the high byte first.
template <bool M8, class F>
static inline void modify(Interp816* c, uint32_t low, uint32_t high, F f) {
    if constexpr (M8) {
        // The value is read, passed through f, then written. f also sets the flags, so they are
        // already updated when the write callback runs.
        bus_write(c, low, static_cast<uint8_t>(f(bus_read(c, low))));
    } else {
        c->cycles += 2;
        const uint16_t v = f(interp816_readWord(c, low, high));
        interp816_writeWord(c, low, high, v, true);
    }
}

template <bool M8>
static inline uint16_t op_asl(Interp816* c, uint16_t v) {
    constexpr uint16_t top = M8 ? 0x80 : 0x8000;
    c->flagC = (v & top) != 0;
    const uint16_t r = static_cast<uint16_t>(v << 1);
    set_zn<M8>(c, r);
    return r;
}
template <bool M8>
static inline uint16_t op_lsr(Interp816* c, uint16_t v) {
    // Without the mask, bit 8 of a wider value would shift into bit 7 of the result.
    if constexpr (M8) v &= 0xff;
    c->flagC = v & 1;
    const uint16_t r = v >> 1;
    set_zn<M8>(c, r);
    return r;
}
template <bool M8>
static inline uint16_t op_rol(Interp816* c, uint16_t v) {
    constexpr uint16_t top = M8 ? 0x80 : 0x8000;
    // The old carry enters at bit 0, so r must be formed before the next line replaces flagC.
    const uint16_t r = static_cast<uint16_t>((v << 1) | c->flagC);
    c->flagC = (v & top) != 0;
    set_zn<M8>(c, r);
    return r;
}
template <bool M8>
static inline uint16_t op_ror(Interp816* c, uint16_t v) {
    if constexpr (M8) v &= 0xff;
    // The old carry enters at the top bit of the current width. As in op_rol, it is used before it
    // is overwritten: $01 with C=1 becomes $80, again with C=1.
    const uint16_t r = static_cast<uint16_t>((v >> 1) | (c->flagC ? (M8 ? 0x80 : 0x8000) : 0));
    c->flagC = v & 1;
    set_zn<M8>(c, r);
    return r;
}
template <bool M8>
static inline uint16_t op_inc(Interp816* c, uint16_t v) {
    // Wraps without touching C or V: $FF in 8-bit width becomes $00 with Z=1 and the carry as it
    // was.
    const uint16_t r = static_cast<uint16_t>(v + 1);
    set_zn<M8>(c, r);
    return r;
}
template <bool M8>
static inline uint16_t op_dec(Interp816* c, uint16_t v) {
    const uint16_t r = static_cast<uint16_t>(v - 1);
    set_zn<M8>(c, r);
    return r;
}

template <bool M8>
static void interp816_asl(Interp816* c, uint32_t low, uint32_t high) {
    // The lambda supplies c, since modify passes its function only the value. modify_a passes
    // both, so the accumulator forms name op_asl directly.
    modify<M8>(c, low, high, [c](uint16_t v) { return op_asl<M8>(c, v); });
}
template <bool M8>
static void interp816_lsr(Interp816* c, uint32_t low, uint32_t high) {
    modify<M8>(c, low, high, [c](uint16_t v) { return op_lsr<M8>(c, v); });
}
template <bool M8>
static void interp816_rol(Interp816* c, uint32_t low, uint32_t high) {
    modify<M8>(c, low, high, [c](uint16_t v) { return op_rol<M8>(c, v); });
}
template <bool M8>
static void interp816_ror(Interp816* c, uint32_t low, uint32_t high) {
    modify<M8>(c, low, high, [c](uint16_t v) { return op_ror<M8>(c, v); });
}
template <bool M8>
static void interp816_inc(Interp816* c, uint32_t low, uint32_t high) {
    modify<M8>(c, low, high, [c](uint16_t v) { return op_inc<M8>(c, v); });
}
template <bool M8>
static void interp816_dec(Interp816* c, uint32_t low, uint32_t high) {
    modify<M8>(c, low, high, [c](uint16_t v) { return op_dec<M8>(c, v); });
}
template <bool M8>
static void interp816_tsb(Interp816* c, uint32_t low, uint32_t high) {
    modify<M8>(c, low, high, [c](uint16_t v) {
        // Z tells whether A and the old memory value share a set bit, so it is worked out before
        // the bits are merged. N and V are left alone.
        c->flagZ = (c->a & v & (M8 ? 0xff : 0xffff)) == 0;
        // In 8-bit width A's upper half is still in this value; modify writes only the low byte.
        return static_cast<uint16_t>(v | c->a);
    });
}
template <bool M8>
static void interp816_trb(Interp816* c, uint32_t low, uint32_t high) {
    modify<M8>(c, low, high, [c](uint16_t v) {
        c->flagZ = (c->a & v & (M8 ? 0xff : 0xffff)) == 0;
        // Clears the bits of A in memory, where TSB sets them. Z is computed the same way, from
        // the value before the change.
        return static_cast<uint16_t>(v & ~c->a);
    });
}

// Accumulator forms (ASL A, INC A, ...): no memory, no width penalty.
template <bool M8, class F>
static inline void modify_a(Interp816* c, F f) {
    // The 8-bit mask keeps A's upper half out of the operation; set_a then puts the result back
    // beside that untouched half.
    set_a<M8>(c, f(c, M8 ? uint16_t(c->a & 0xff) : c->a));
}

template <bool X8>
static inline void set_index(Interp816* c, uint16_t* reg, uint16_t v) {
    *reg = X8 ? uint16_t(v & 0xff) : v;
    set_zn<X8>(c, *reg);
}

// The width follows m for A and x for X and Y. A push and its pull therefore have to run under the
// same width, or S ends up one byte off.
template <bool W8>
static inline void push_width(Interp816* c, uint16_t v) {
    if constexpr (W8) {
        push8(c, static_cast<uint8_t>(v));
    } else {
        c->cycles++;
        push16(c, v);
    }
}
template <bool W8>
static inline uint16_t pull_width(Interp816* c) {
    if constexpr (W8) {
        return pull8(c);
    } else {
        c->cycles++;
        return pull16(c);
    }
}

static inline void branch(Interp816* c, bool taken) {
    // The offset is fetched whether or not the branch is taken, which moves PC to the next
    // instruction; the offset counts from there. A branch at $8000 with offset $FE goes to $8002 -
    // 2 = $8000.
    const int8_t offset = static_cast<int8_t>(fetch8(c));
    if (taken) {
        c->pc = static_cast<uint16_t>(c->pc + offset);
        c->cycles++;
    }
}

// Call it after the frame is pushed: it overwrites I, D and PB, which the frame has to hold in
// their old state. The vector is read from bank 0, where the handler starts as well.
static void enter_vector(Interp816* c, uint16_t vector) {
    c->flagI = 1;
    c->flagD = 0;
    c->pb = 0;
    c->pc = interp816_readWord(c, vector, vector + 1u);
}

// Emulation mode keeps the 6502's three-byte frame (no bank byte) and vectors, with bit 4 of
// the pushed P telling BRK (1) from a hardware interrupt (0); RTI pulls the same frame.
static void interp816_doInterrupt(Interp816* c, bool isIrq) {
    if (c->emulation) {
        push16(c, c->pc);
        // In emulation mode x is held at 1, so interp816_getFlags returns bit 4 set. It must be
        // cleared, or a handler sharing the $FFFE vector would take the IRQ for a BRK.
        push8(c, interp816_getFlags(c) & ~0x10);
    } else {
        push8(c, c->pb);
        push16(c, c->pc);
        push8(c, interp816_getFlags(c));
    }
    // Adds to the 7 cycles interp816_runOpcode has already put in the counter.
    c->cycles += 1;
    if (c->emulation) {
        enter_vector(c, isIrq ? 0xfffe : 0xfffa);
    } else {
        // Native mode has its own vectors, $FFEE for IRQ and $FFEA for NMI; BRK uses $FFE6, so no
        // bit in the pushed P is needed to tell them apart.
        enter_vector(c, isIrq ? 0xffee : 0xffea);
    }
}

static void op_brk(Interp816* c) {
    // brkReport controls the message only; the BRK is carried out either way. PC has already moved
    // past the opcode, hence the PC - 1 in the report.
    if (c->brkReport && platform_diag_allow(&s_brk_site)) {
        platform_diag(nullptr,
                      "[brk] architectural BRK at $%02X:%04X (m=%d x=%d e=%d sp=$%04X) -- vectoring; "
                      "a guest that reaches BRK is off the rails\n",
                      c->pb, uint16_t(c->pc - 1), c->flagM, c->flagX, c->emulation, c->sp);
    }
    // Skipped before PC is pushed, so RTI resumes two bytes after the BRK opcode.
    fetch8(c);  // signature byte
    if (c->emulation) {
        push16(c, c->pc);
        push8(c, interp816_getFlags(c) | 0x10);
        enter_vector(c, 0xfffe);
    } else {
        push8(c, c->pb);
        push16(c, c->pc);
        push8(c, interp816_getFlags(c));
        enter_vector(c, 0xffe6);
    }
}

static void op_cop(Interp816* c) {
    fetch8(c);  // signature byte
    // Brings the table's 6 cycles to 7.
    c->cycles += 1;
    if (c->emulation) {
        push16(c, c->pc);
        push8(c, interp816_getFlags(c));
        // COP has a vector of its own in both modes, so its emulation-mode frame does not need the
        // bit 4 marking that BRK uses.
        enter_vector(c, 0xfff4);
    } else {
        push8(c, c->pb);
        push16(c, c->pc);
        push8(c, interp816_getFlags(c));
        enter_vector(c, 0xffe4);
    }
}

static void op_rti(Interp816* c) {
    c->cycles += 1;
    // P lies on top of the frame and is pulled first. Restoring it can change widths and, through
    // interp816_setFlags, cut X and Y to 8 bits, but it cannot change the mode tested below.
    interp816_setFlags(c, pull8(c));
    // Used as pulled. Interrupt frames hold the exact address to resume at, whereas RTS and RTL
    // have to add 1.
    c->pc = pull16(c);
    if (!c->emulation) c->pb = pull8(c);
}

// Block moves copy one byte per step and rewind PC until A has wrapped past 0.
template <bool X8>
static void block_move(Interp816* c, int step) {
    // The destination bank comes first in the instruction bytes.
    const uint8_t dst = fetch8(c);
    const uint8_t src = fetch8(c);
    // The destination bank stays in DB after the move; later absolute accesses use it.
    c->db = dst;
    const uint8_t v = bus_read(c, (uint32_t(src) << 16) | c->x);
    bus_write(c, (uint32_t(dst) << 16) | c->y, v);
    // A is the byte count minus 1 and is used in full 16-bit width whatever m says. A=$0002 moves
    // three bytes, with before being 2, 1 and 0, and ends at $FFFF.
    const uint16_t before = c->a;
    c->a = static_cast<uint16_t>(c->a - 1);
    c->x = static_cast<uint16_t>(c->x + step);
    c->y = static_cast<uint16_t>(c->y + step);
    // With 8-bit indexes the source and destination offsets wrap inside page 0 of their banks.
    if constexpr (X8) {
        c->x &= 0xff;
        c->y &= 0xff;
    }
    // Goes back over the opcode and two bank bytes so that the next step fetches the same
    // instruction again. Each byte is a step of its own, so an interrupt can be taken mid-move and
    // RTI resumes it from the registers.
    if (before != 0) c->pc = static_cast<uint16_t>(c->pc - 3);
}

// Serves TCS and TXS. It sets no flags, and in emulation mode the upper byte of the source is
// replaced by $01.
static inline void set_sp_from(Interp816* c, uint16_t v) {
    c->sp = c->emulation ? uint16_t(0x100 | (v & 0xff)) : v;
}

// ---- one instruction ----------------------------------------------------------------------

// clang-format off
// Each case computes the operand's two byte addresses (lo_, and the returned high address),
// then applies the operation. _R/_W pick the read or write form of the indexed modes.
#define MEM(code, adr, fn)                \
    case code: {                          \
        uint32_t lo_;                     \
        const uint32_t hi_ = adr;         \
        fn(c, lo_, hi_);                  \
        break;                            \
    }
// This operand's length follows m and IMM_X's follows x, so LDA # and LDX # can differ in size.
// These macros use names that exist only where MEM expands them: c, lo_ and the template widths.
#define IMM_M adr_imm<M8>(c, &lo_)
#define IMM_X adr_imm<X8>(c, &lo_)
#define DP adr_dp(c, &lo_)
#define DPX adr_dpi(c, &lo_, c->x)
#define DPY adr_dpi(c, &lo_, c->y)
#define SR adr_sr(c, &lo_)
#define ABS adr_abs(c, &lo_)
#define ABX_R interp816_adrAbx(c, &lo_, false)
#define ABX_W interp816_adrAbx(c, &lo_, true)
#define ABY_R interp816_adrAby(c, &lo_, false)
#define ABY_W interp816_adrAby(c, &lo_, true)
#define ABL interp816_adrAbl(c, &lo_)
#define ALX interp816_adrAlx(c, &lo_)
#define IDP interp816_adrIdp(c, &lo_)
#define IDX interp816_adrIdx(c, &lo_)
#define IDY_R interp816_adrIdy(c, &lo_, false)
#define IDY_W interp816_adrIdy(c, &lo_, true)
#define IDL interp816_adrIdl(c, &lo_)
#define ILY interp816_adrIly(c, &lo_)
#define ISY interp816_adrIsy(c, &lo_)

// One instance per m/x width pair; a duplicated case label does not compile.
template <bool M8, bool X8>
static void interp816_doOpcodeWidth(Interp816* c, uint8_t opcode) {
    switch (opcode) {
        case 0x00: op_brk(c); break;
        MEM(0x01, IDX, interp816_ora<M8>)
        case 0x02: op_cop(c); break;
        MEM(0x03, SR, interp816_ora<M8>)
        MEM(0x04, DP, interp816_tsb<M8>)
        MEM(0x05, DP, interp816_ora<M8>)
        MEM(0x06, DP, interp816_asl<M8>)
        MEM(0x07, IDL, interp816_ora<M8>)
        case 0x08: push8(c, interp816_getFlags(c)); break;
        MEM(0x09, IMM_M, interp816_ora<M8>)
        case 0x0a: modify_a<M8>(c, op_asl<M8>); break;
        case 0x0b:
            push16_wide(c, c->dp);
            stack_to_page1(c);
            break;
        MEM(0x0c, ABS, interp816_tsb<M8>)
        MEM(0x0d, ABS, interp816_ora<M8>)
        MEM(0x0e, ABS, interp816_asl<M8>)
        MEM(0x0f, ABL, interp816_ora<M8>)

        case 0x10: branch(c, !c->flagN); break;
        MEM(0x11, IDY_R, interp816_ora<M8>)
        MEM(0x12, IDP, interp816_ora<M8>)
        MEM(0x13, ISY, interp816_ora<M8>)
        MEM(0x14, DP, interp816_trb<M8>)
        MEM(0x15, DPX, interp816_ora<M8>)
        MEM(0x16, DPX, interp816_asl<M8>)
        MEM(0x17, ILY, interp816_ora<M8>)
        case 0x18: c->flagC = 0; break;
        MEM(0x19, ABY_R, interp816_ora<M8>)
        case 0x1a: modify_a<M8>(c, op_inc<M8>); break;
        // TCS copies from all 16 bits of A even when m is 1.
        case 0x1b: set_sp_from(c, c->a); break;
        MEM(0x1c, ABS, interp816_trb<M8>)
        MEM(0x1d, ABX_R, interp816_ora<M8>)
        MEM(0x1e, ABX_W, interp816_asl<M8>)
        MEM(0x1f, ALX, interp816_ora<M8>)

        case 0x20: {
            const uint16_t target = fetch16(c);
            // Pushes the address of the instruction's last byte, not of the next one; RTS adds the
            // 1 back. A JSR at $8000 pushes $8002. The target has to be fetched first, as that
            // moves PC to its final place.
            push16(c, static_cast<uint16_t>(c->pc - 1));
            c->pc = target;
            break;
        }
        MEM(0x21, IDX, interp816_and<M8>)
        case 0x22: {
            const uint16_t target = fetch16(c);
            const uint8_t bank = fetch8(c);
            // The bank goes first, so RTL pulls the address and then the bank. PB must keep its
            // old value until the operand is fetched and this push is done.
            push8_wide(c, c->pb);
            push16_wide(c, static_cast<uint16_t>(c->pc - 1));
            stack_to_page1(c);
            c->pb = bank;
            c->pc = target;
            break;
        }
        MEM(0x23, SR, interp816_and<M8>)
        MEM(0x24, DP, interp816_bit<M8>)
        MEM(0x25, DP, interp816_and<M8>)
        MEM(0x26, DP, interp816_rol<M8>)
        MEM(0x27, IDL, interp816_and<M8>)
        case 0x28: interp816_setFlags(c, pull8(c)); break;
        MEM(0x29, IMM_M, interp816_and<M8>)
        case 0x2a: modify_a<M8>(c, op_rol<M8>); break;
        case 0x2b:
            c->dp = pull16_wide(c);
            stack_to_page1(c);
            // D is always 16 bits wide, so its flags are too, whatever m is.
            set_zn16(c, c->dp);
            break;
        MEM(0x2c, ABS, interp816_bit<M8>)
        MEM(0x2d, ABS, interp816_and<M8>)
        MEM(0x2e, ABS, interp816_rol<M8>)
        MEM(0x2f, ABL, interp816_and<M8>)

        case 0x30: branch(c, c->flagN); break;
        MEM(0x31, IDY_R, interp816_and<M8>)
        MEM(0x32, IDP, interp816_and<M8>)
        MEM(0x33, ISY, interp816_and<M8>)
        MEM(0x34, DPX, interp816_bit<M8>)
        MEM(0x35, DPX, interp816_and<M8>)
        MEM(0x36, DPX, interp816_rol<M8>)
        MEM(0x37, ILY, interp816_and<M8>)
        case 0x38: c->flagC = 1; break;
        MEM(0x39, ABY_R, interp816_and<M8>)
        case 0x3a: modify_a<M8>(c, op_dec<M8>); break;
        // TSC fills all 16 bits of A regardless of m; TDC does the same.
        case 0x3b: c->a = c->sp; set_zn16(c, c->a); break;
        MEM(0x3c, ABX_R, interp816_bit<M8>)
        MEM(0x3d, ABX_R, interp816_and<M8>)
        MEM(0x3e, ABX_W, interp816_rol<M8>)
        MEM(0x3f, ALX, interp816_and<M8>)

        case 0x40: op_rti(c); break;
        MEM(0x41, IDX, interp816_eor<M8>)
        case 0x42: fetch8(c); break;
        MEM(0x43, SR, interp816_eor<M8>)
        case 0x44: block_move<X8>(c, -1); break;
        MEM(0x45, DP, interp816_eor<M8>)
        MEM(0x46, DP, interp816_lsr<M8>)
        MEM(0x47, IDL, interp816_eor<M8>)
        case 0x48: push_width<M8>(c, c->a); break;
        MEM(0x49, IMM_M, interp816_eor<M8>)
        case 0x4a: modify_a<M8>(c, op_lsr<M8>); break;
        case 0x4b: push8(c, c->pb); break;
        // PB is unchanged; a jump out of the bank needs one of the long forms.
        case 0x4c: c->pc = fetch16(c); break;
        MEM(0x4d, ABS, interp816_eor<M8>)
        MEM(0x4e, ABS, interp816_lsr<M8>)
        MEM(0x4f, ABL, interp816_eor<M8>)

        case 0x50: branch(c, !c->flagV); break;
        MEM(0x51, IDY_R, interp816_eor<M8>)
        MEM(0x52, IDP, interp816_eor<M8>)
        MEM(0x53, ISY, interp816_eor<M8>)
        case 0x54: block_move<X8>(c, 1); break;
        MEM(0x55, DPX, interp816_eor<M8>)
        MEM(0x56, DPX, interp816_lsr<M8>)
        MEM(0x57, ILY, interp816_eor<M8>)
        case 0x58: c->flagI = 0; break;
        MEM(0x59, ABY_R, interp816_eor<M8>)
        case 0x5a: push_width<X8>(c, c->y); break;
        // TCD takes all 16 bits of A, so with m=1 the hidden upper half goes into D's high byte.
        case 0x5b: c->dp = c->a; set_zn16(c, c->dp); break;
        case 0x5c: {
            // All three operand bytes come from the old bank, so PB is replaced only by the last
            // fetch and PC after that.
            const uint16_t target = fetch16(c);
            c->pb = fetch8(c);
            c->pc = target;
            break;
        }
        MEM(0x5d, ABX_R, interp816_eor<M8>)
        MEM(0x5e, ABX_W, interp816_lsr<M8>)
        MEM(0x5f, ALX, interp816_eor<M8>)

        case 0x60: c->pc = static_cast<uint16_t>(pull16(c) + 1); break;
        MEM(0x61, IDX, interp816_adc<M8>)
        case 0x62: {
            const uint16_t offset = fetch16(c);
            // PER pushes an address relative to the next instruction and reads no data from it.
            // The sum wraps at 16 bits, so a negative offset works without sign handling.
            push16_wide(c, static_cast<uint16_t>(c->pc + offset));
            stack_to_page1(c);
            break;
        }
        MEM(0x63, SR, interp816_adc<M8>)
        MEM(0x64, DP, interp816_stz<M8>)
        MEM(0x65, DP, interp816_adc<M8>)
        MEM(0x66, DP, interp816_ror<M8>)
        MEM(0x67, IDL, interp816_adc<M8>)
        case 0x68: {
            const uint16_t v = pull_width<M8>(c);
            set_a<M8>(c, v);
            // PLA sets Z and N from the pulled width only; the upper half of A plays no part after
            // an 8-bit pull.
            set_zn<M8>(c, v);
            break;
        }
        MEM(0x69, IMM_M, interp816_adc<M8>)
        case 0x6a: modify_a<M8>(c, op_ror<M8>); break;
        case 0x6b: {
            // Reverses JSL: address, then bank. The 1 is added after the pull and wraps in 16
            // bits, so it never carries into PB.
            const uint16_t ret = pull16_wide(c);
            c->pb = pull8_wide(c);
            stack_to_page1(c);
            c->pc = static_cast<uint16_t>(ret + 1);
            break;
        }
        case 0x6c: {
            const uint16_t n = fetch16(c);
            // The pointer is read from bank 0, not from the program bank; the target stays in the
            // current PB. A pointer at $10FF takes its high byte from $1100, with no page wrap.
            c->pc = read_pointer(c, n);
            break;
        }
        MEM(0x6d, ABS, interp816_adc<M8>)
        MEM(0x6e, ABS, interp816_ror<M8>)
        MEM(0x6f, ABL, interp816_adc<M8>)

        case 0x70: branch(c, c->flagV); break;
        MEM(0x71, IDY_R, interp816_adc<M8>)
        MEM(0x72, IDP, interp816_adc<M8>)
        MEM(0x73, ISY, interp816_adc<M8>)
        MEM(0x74, DPX, interp816_stz<M8>)
        MEM(0x75, DPX, interp816_adc<M8>)
        MEM(0x76, DPX, interp816_ror<M8>)
        MEM(0x77, ILY, interp816_adc<M8>)
        case 0x78: c->flagI = 1; break;
        MEM(0x79, ABY_R, interp816_adc<M8>)
        case 0x7a: set_index<X8>(c, &c->y, pull_width<X8>(c)); break;
        case 0x7b: c->a = c->dp; set_zn16(c, c->a); break;
        case 0x7c: c->pc = interp816_adrIax(c); break;
        MEM(0x7d, ABX_R, interp816_adc<M8>)
        MEM(0x7e, ABX_W, interp816_ror<M8>)
        MEM(0x7f, ALX, interp816_adc<M8>)

        case 0x80: {
            // Does not use branch(): the table's 3 cycles for BRA already contain the taken cycle,
            // and branch() would add another.
            const int8_t offset = static_cast<int8_t>(fetch8(c));
            c->pc = static_cast<uint16_t>(c->pc + offset);
            break;
        }
        MEM(0x81, IDX, interp816_sta<M8>)
        case 0x82: {
            const uint16_t offset = fetch16(c);
            // The unsigned 16-bit sum wraps, so backward offsets need no sign extension. BRL at
            // $8000 with offset $FFFD gives $8003 + $FFFD = $8000.
            c->pc = static_cast<uint16_t>(c->pc + offset);
            break;
        }
        MEM(0x83, SR, interp816_sta<M8>)
        MEM(0x84, DP, interp816_sty<X8>)
        MEM(0x85, DP, interp816_sta<M8>)
        MEM(0x86, DP, interp816_stx<X8>)
        MEM(0x87, IDL, interp816_sta<M8>)
        case 0x88: set_index<X8>(c, &c->y, static_cast<uint16_t>(c->y - 1)); break;
        case 0x89: bit_immediate<M8>(c); break;
        // The destination's width decides. With m=1 only the low byte of X is copied and A's upper
        // half stays; with m=0 and x=1 the upper byte of A becomes 0, since X is at most $FF.
        case 0x8a: set_a<M8>(c, c->x); set_zn<M8>(c, c->x); break;
        case 0x8b: push8(c, c->db); break;
        MEM(0x8c, ABS, interp816_sty<X8>)
        MEM(0x8d, ABS, interp816_sta<M8>)
        MEM(0x8e, ABS, interp816_stx<X8>)
        MEM(0x8f, ABL, interp816_sta<M8>)

        case 0x90: branch(c, !c->flagC); break;
        MEM(0x91, IDY_W, interp816_sta<M8>)
        MEM(0x92, IDP, interp816_sta<M8>)
        MEM(0x93, ISY, interp816_sta<M8>)
        MEM(0x94, DPX, interp816_sty<X8>)
        MEM(0x95, DPX, interp816_sta<M8>)
        MEM(0x96, DPY, interp816_stx<X8>)
        MEM(0x97, ILY, interp816_sta<M8>)
        case 0x98: set_a<M8>(c, c->y); set_zn<M8>(c, c->y); break;
        MEM(0x99, ABY_W, interp816_sta<M8>)
        case 0x9a: set_sp_from(c, c->x); break;
        case 0x9b: set_index<X8>(c, &c->y, c->x); break;
        MEM(0x9c, ABS, interp816_stz<M8>)
        MEM(0x9d, ABX_W, interp816_sta<M8>)
        MEM(0x9e, ABX_W, interp816_stz<M8>)
        MEM(0x9f, ALX, interp816_sta<M8>)

        MEM(0xa0, IMM_X, interp816_ldy<X8>)
        MEM(0xa1, IDX, interp816_lda<M8>)
        MEM(0xa2, IMM_X, interp816_ldx<X8>)
        MEM(0xa3, SR, interp816_lda<M8>)
        MEM(0xa4, DP, interp816_ldy<X8>)
        MEM(0xa5, DP, interp816_lda<M8>)
        MEM(0xa6, DP, interp816_ldx<X8>)
        MEM(0xa7, IDL, interp816_lda<M8>)
        case 0xa8: set_index<X8>(c, &c->y, c->a); break;
        MEM(0xa9, IMM_M, interp816_lda<M8>)
        case 0xaa: set_index<X8>(c, &c->x, c->a); break;
        case 0xab:
            // DB is one byte in every mode, so this pull and its flags do not depend on m.
            c->db = pull8_wide(c);
            stack_to_page1(c);
            set_zn8(c, c->db);
            break;
        MEM(0xac, ABS, interp816_ldy<X8>)
        MEM(0xad, ABS, interp816_lda<M8>)
        MEM(0xae, ABS, interp816_ldx<X8>)
        MEM(0xaf, ABL, interp816_lda<M8>)

        case 0xb0: branch(c, c->flagC); break;
        MEM(0xb1, IDY_R, interp816_lda<M8>)
        MEM(0xb2, IDP, interp816_lda<M8>)
        MEM(0xb3, ISY, interp816_lda<M8>)
        MEM(0xb4, DPX, interp816_ldy<X8>)
        MEM(0xb5, DPX, interp816_lda<M8>)
        MEM(0xb6, DPY, interp816_ldx<X8>)
        MEM(0xb7, ILY, interp816_lda<M8>)
        case 0xb8: c->flagV = 0; break;
        MEM(0xb9, ABY_R, interp816_lda<M8>)
        case 0xba: set_index<X8>(c, &c->x, c->sp); break;
        case 0xbb: set_index<X8>(c, &c->x, c->y); break;
        MEM(0xbc, ABX_R, interp816_ldy<X8>)
        MEM(0xbd, ABX_R, interp816_lda<M8>)
        MEM(0xbe, ABY_R, interp816_ldx<X8>)
        MEM(0xbf, ALX, interp816_lda<M8>)

        MEM(0xc0, IMM_X, interp816_cpy<X8>)
        MEM(0xc1, IDX, interp816_cmp<M8>)
        case 0xc2: interp816_setFlags(c, interp816_getFlags(c) & ~fetch8(c)); break;
        MEM(0xc3, SR, interp816_cmp<M8>)
        MEM(0xc4, DP, interp816_cpy<X8>)
        MEM(0xc5, DP, interp816_cmp<M8>)
        MEM(0xc6, DP, interp816_dec<M8>)
        MEM(0xc7, IDL, interp816_cmp<M8>)
        case 0xc8: set_index<X8>(c, &c->y, static_cast<uint16_t>(c->y + 1)); break;
        MEM(0xc9, IMM_M, interp816_cmp<M8>)
        case 0xca: set_index<X8>(c, &c->x, static_cast<uint16_t>(c->x - 1)); break;
        // PC is already past WAI, so the frame pushed by the waking interrupt returns to the next
        // instruction. interp816_runOpcode does the waiting.
        case 0xcb: c->waiting = 1; break;
        MEM(0xcc, ABS, interp816_cpy<X8>)
        MEM(0xcd, ABS, interp816_cmp<M8>)
        MEM(0xce, ABS, interp816_dec<M8>)
        MEM(0xcf, ABL, interp816_cmp<M8>)

        case 0xd0: branch(c, !c->flagZ); break;
        MEM(0xd1, IDY_R, interp816_cmp<M8>)
        MEM(0xd2, IDP, interp816_cmp<M8>)
        MEM(0xd3, ISY, interp816_cmp<M8>)
        case 0xd4: {
            const uint32_t base = dp_penalty(c) + fetch8(c);
            // PEI pushes the word stored at the direct-page address, not the address itself.
            push16_wide(c, read_pointer(c, base));
            stack_to_page1(c);
            break;
        }
        MEM(0xd5, DPX, interp816_cmp<M8>)
        MEM(0xd6, DPX, interp816_dec<M8>)
        MEM(0xd7, ILY, interp816_cmp<M8>)
        case 0xd8: c->flagD = 0; break;
        MEM(0xd9, ABY_R, interp816_cmp<M8>)
        case 0xda: push_width<X8>(c, c->x); break;
        // interp816_runOpcode checks this before any pending interrupt, so an NMI does not restart
        // the CPU; interp816_reset does.
        case 0xdb: c->stopped = 1; break;
        case 0xdc: {
            const uint16_t n = fetch16(c);
            // The three pointer bytes are in bank 0, and the bank byte's address wraps at $FFFF as
            // well. PB changes only after the offset has been read.
            const uint16_t target = read_pointer(c, n);
            c->pb = bus_read(c, (n + 2u) & 0xffff);
            c->pc = target;
            break;
        }
        MEM(0xdd, ABX_R, interp816_cmp<M8>)
        MEM(0xde, ABX_W, interp816_dec<M8>)
        MEM(0xdf, ALX, interp816_cmp<M8>)

        MEM(0xe0, IMM_X, interp816_cpx<X8>)
        MEM(0xe1, IDX, interp816_sbc<M8>)
        case 0xe2: interp816_setFlags(c, interp816_getFlags(c) | fetch8(c)); break;
        MEM(0xe3, SR, interp816_sbc<M8>)
        MEM(0xe4, DP, interp816_cpx<X8>)
        MEM(0xe5, DP, interp816_sbc<M8>)
        MEM(0xe6, DP, interp816_inc<M8>)
        MEM(0xe7, IDL, interp816_sbc<M8>)
        case 0xe8: set_index<X8>(c, &c->x, static_cast<uint16_t>(c->x + 1)); break;
        MEM(0xe9, IMM_M, interp816_sbc<M8>)
        case 0xea: break;
        // XBA swaps both halves whatever m is, and its flags describe the new low byte even in
        // 16-bit width: $1200 becomes $0012 with Z=0.
        case 0xeb: c->a = static_cast<uint16_t>((c->a >> 8) | (c->a << 8)); set_zn8(c, c->a & 0xff); break;
        MEM(0xec, ABS, interp816_cpx<X8>)
        MEM(0xed, ABS, interp816_sbc<M8>)
        MEM(0xee, ABS, interp816_inc<M8>)
        MEM(0xef, ABL, interp816_sbc<M8>)

        case 0xf0: branch(c, c->flagZ); break;
        MEM(0xf1, IDY_R, interp816_sbc<M8>)
        MEM(0xf2, IDP, interp816_sbc<M8>)
        MEM(0xf3, ISY, interp816_sbc<M8>)
        case 0xf4: {
            const uint16_t v = fetch16(c);
            // With the switch on, PEA $C2AE also zeroes Y, without touching the flags. Other
            // operands are not affected, and the push below is the same either way.
            if (v == 0xc2ae && s_pea_c2ae_quirk) c->y = 0;
            push16_wide(c, v);
            stack_to_page1(c);
            break;
        }
        MEM(0xf5, DPX, interp816_sbc<M8>)
        MEM(0xf6, DPX, interp816_inc<M8>)
        MEM(0xf7, ILY, interp816_sbc<M8>)
        case 0xf8: c->flagD = 1; break;
        MEM(0xf9, ABY_R, interp816_sbc<M8>)
        case 0xfa: set_index<X8>(c, &c->x, pull_width<X8>(c)); break;
        case 0xfb: {
            // Carry and e trade places, so one of them has to be saved first.
            const uint8_t carry = c->flagC;
            c->flagC = c->emulation;
            c->emulation = carry;
            // Applies the rules of the new mode, so e must be set before this call. Entering
            // emulation forces 8-bit widths, cuts X and Y and moves S to page 1. Entering native
            // mode leaves m and x at 1 until REP clears them.
            interp816_setFlags(c, interp816_getFlags(c));
            break;
        }
        case 0xfc: {
            // The pointer is read before anything is pushed, so a push that overwrites it cannot
            // change the target. Fetching the operand also moves PC to the place the return
            // address needs.
            const uint16_t target = interp816_adrIax(c);
            push16_wide(c, static_cast<uint16_t>(c->pc - 1));
            stack_to_page1(c);
            c->pc = target;
            break;
        }
        MEM(0xfd, ABX_R, interp816_sbc<M8>)
        MEM(0xfe, ABX_W, interp816_inc<M8>)
        MEM(0xff, ALX, interp816_sbc<M8>)
    }
}
// clang-format on

#undef MEM
#undef IMM_M
#undef IMM_X
#undef DP
#undef DPX
#undef DPY
#undef SR
#undef ABS
#undef ABX_R
#undef ABX_W
#undef ABY_R
#undef ABY_W
#undef ABL
#undef ALX
#undef IDP
#undef IDX
#undef IDY_R
#undef IDY_W
#undef IDL
#undef ILY
#undef ISY

// The widths are fixed for the whole instruction (only its last action may change m or x),
// so one dispatch per step picks the instance. Measured on the mixed-code benchmark (Release,
// x86-64, statistics on): about 7.6 ns per instruction, most of it the byte callbacks.
static inline void interp816_doOpcode(Interp816* c, uint8_t opcode) {
    // Makes the index m * 2 + x: m=1 and x=0 give 2, the instance with 8-bit A and 16-bit indexes.
    switch (((c->flagM != 0) << 1) | (c->flagX != 0)) {
        case 0: interp816_doOpcodeWidth<false, false>(c, opcode); break;
        case 1: interp816_doOpcodeWidth<false, true>(c, opcode); break;
        case 2: interp816_doOpcodeWidth<true, false>(c, opcode); break;
        default: interp816_doOpcodeWidth<true, true>(c, opcode); break;
    }
}

// ---- statistics hooks inside a step --------------------------------------------------------

static void interp816_phase_sample(const Interp816* c) {
    // Lets seven calls pass and samples the eighth. Idle steps of a waiting or stopped CPU are
    // counted too, because the caller samples before it checks those states.
    const uint32_t skip = s_pc_sample_skip + 1;
    if (skip <= 7) {
        s_pc_sample_skip = skip;
        return;
    }
    s_pc_sample_skip = 0;
    s_pc_bucket_total++;
    const uint32_t key = (uint32_t(c->pb) << 16) | c->pc;
    // The multiplication spreads neighbouring PCs over the table, and the shift keeps the top 12
    // bits, an index from 0 to 4095.
    const uint32_t bucket = (key * 0x9E3779B1u) >> 20;
    s_pc_buckets[bucket]++;
    s_pc24[bucket] = key;
}

static bool interp816_opcode_hist_on() {
    if (platform_env_stale(&s_oh_generation)) {
        const char* v = platform_env_get("PELLORY_INTERP_OPCODE_HIST");
        // An unset or empty variable, or a value that begins with 0, leaves the histogram off.
        s_oh_on = v && v[0] != '\0' && v[0] != '0';
    }
    return s_oh_on;
}

static bool interp816_opcode_hist_due() {
    // True on the first call and on every 64th after it, so most steps avoid the two clock reads.
    return (s_oh_sample++ & 63) == 0;
}

// ---- contexts ------------------------------------------------------------------------------

Interp816* interp816_init(void* userData, Interp816ReadByte readByte, Interp816WriteByte writeByte) {
    // Returns null when memory runs out. The caller owns the context and releases it with
    // interp816_free. PC is not loaded here; interp816_reset does that, once the bus can answer.
    Interp816* c = new (std::nothrow) Interp816{};
    if (!c) return nullptr;
    c->userData = userData;
    c->readByte = readByte;
    c->writeByte = writeByte;
    c->brkReport = 1;
    return c;
}

void interp816_free(Interp816* context) {
    // Null is accepted, as delete ignores it.
    delete context;
}

void interp816_reset(Interp816* c) {
    c->a = 0;
    c->x = 0;
    c->y = 0;
    // The reset state obeys the emulation-mode rules that interp816_setFlags enforces: S in page
    // 1, 8-bit widths, X and Y within $FF.
    c->sp = 0x0100;
    c->dp = 0;
    c->pb = 0;
    c->db = 0;
    c->flagC = c->flagZ = c->flagV = c->flagN = 0;
    c->flagI = 1;
    c->flagD = 0;
    c->flagX = 1;
    c->flagM = 1;
    c->emulation = 1;
    c->irqPending = 0;
    c->nmiPending = 0;
    c->waiting = 0;
    c->stopped = 0;
    c->cycles = 0;
    // The vector at $00:FFFC goes through the read callback, so the cartridge must be mapped
    // before a reset. The callbacks, user data, brkReport and the shared statistics keep their
    // values.
    const uint8_t lo = bus_read(c, 0xfffc);
    c->pc = static_cast<uint16_t>(lo | (bus_read(c, 0xfffd) << 8));
}

void interp816_set_brk_hook_enabled(Interp816* context, bool on) {
    if (context) context->brkReport = on ? 1 : 0;
}

void interp816_set_pea_c2ae_quirk(bool on) {
    s_pea_c2ae_quirk = on;
}

void interp816_saveload(Interp816* c, SnapshotStream* stream) {
    uint8_t b[INTERP816_SNAPSHOT_BYTES];
    // The block holds six little-endian words followed by 16 single bytes, 28 in all. These two
    // lists define the order, and the loading half below repeats it by index, so a change in one
    // needs the same change in the other.
    const uint16_t words[6] = {c->a, c->x, c->y, c->sp, c->pc, c->dp};
    const uint8_t bytes[16] = {
        c->pb,    c->db,    c->flagC,     c->flagZ,      c->flagV,      c->flagN,   c->flagI,   c->flagD,
        c->flagX, c->flagM, c->emulation, c->irqPending, c->nmiPending, c->waiting, c->stopped, c->brkReport};
    if (snapshot_stream_saving(stream)) {
        for (int i = 0; i < 6; i++) {
            b[2 * i] = static_cast<uint8_t>(words[i]);
            b[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
        }
        for (int i = 0; i < 16; i++) b[12 + i] = bytes[i];
        snapshot_stream_bytes(stream, b, sizeof b);
        return;
    }
    snapshot_stream_bytes(stream, b, sizeof b);
    // A failed read returns before the live context is touched, so it keeps its previous state.
    if (snapshot_stream_failed(stream)) return;

    // Staged copy: the block is untrusted, so flags become 0/1 and the registers are masked to
    // what the CPU can hold in the stored mode before anything reaches the live context.
    Interp816 t = *c;
    auto word = [&b](int i) { return static_cast<uint16_t>(b[2 * i] | (b[2 * i + 1] << 8)); };
    // Counts from the start of the byte list. Entries 0 and 1 are PB and DB, which are full bytes
    // and are read directly, so the flags begin at 2.
    auto flag = [&b](int i) { return static_cast<uint8_t>(b[12 + i] != 0); };
    t.a = word(0);
    t.x = word(1);
    t.y = word(2);
    t.sp = word(3);
    t.pc = word(4);
    t.dp = word(5);
    t.pb = b[12];
    t.db = b[13];
    t.flagC = flag(2);
    t.flagZ = flag(3);
    t.flagV = flag(4);
    t.flagN = flag(5);
    t.flagI = flag(6);
    t.flagD = flag(7);
    t.flagX = flag(8);
    t.flagM = flag(9);
    t.emulation = flag(10);
    t.irqPending = flag(11);
    t.nmiPending = flag(12);
    t.waiting = flag(13);
    t.stopped = flag(14);
    t.brkReport = flag(15);
    // Enforces the register rules for the stored mode, and must come after all fields are filled
    // in. A block with e=1 and S=$1234 loads as S=$0134, with m and x set.
    interp816_setFlags(&t, interp816_getFlags(&t));
    *c = t;
}

// ---- one step ------------------------------------------------------------------------------

int interp816_runOpcode(Interp816* c) {
    // Runs one step and returns its CPU cycles, which the caller uses to advance the rest of the
    // machine. A step is one instruction, one interrupt entry, one byte of a block move or one
    // idle cycle.
    c->cycles = 0;
    if (__builtin_expect(s_phase_ms.is_set(), 0)) interp816_phase_sample(c);
    // Reports one cycle so that the caller's clock keeps moving while the CPU does nothing.
    if (c->stopped) return 1;
    if (c->nmiPending) {
        c->waiting = 0;
        c->nmiPending = 0;
        c->cycles = 7;
        interp816_doInterrupt(c, false);
        return c->cycles;
    }
    if (c->irqPending) {
        c->waiting = 0;
        if (!c->flagI) {
            c->irqPending = 0;
            c->cycles = 7;
            interp816_doInterrupt(c, true);
            return c->cycles;
        }
    } else if (c->waiting) {
        return 1;
    }

    // Saved before the fetch moves PC and before the instruction can change PB, for the published
    // PC and the page statistics below.
    const uint32_t opcode_at = (uint32_t(c->pb) << 16) | c->pc;
    const uint8_t opcode = fetch8(c);
    g_interp816_cur_pc = opcode_at;
    // Assigned, not added; the addressing and operation helpers then add their extra cycles on
    // top.
    c->cycles = cyclesPerOpcode[opcode];

    // The order of the two tests matters: the sample counter advances only while the histogram is
    // on.
    if (__builtin_expect(interp816_opcode_hist_on(), 0) && interp816_opcode_hist_due()) {
        const uint64_t t0 = pellory_host_now_ns();
        interp816_doOpcode(c, opcode);
        const uint64_t t1 = pellory_host_now_ns();
        const uint64_t spent = t1 - t0;
        s_oh_count[opcode]++;
        // Clamps a single timing to 32 bits, so a long pause of the host during the instruction is
        // not cut down to a small number.
        s_oh_tot[opcode] += spent > 0xffffffffu ? 0xffffffffu : uint32_t(spent);
    } else {
        interp816_doOpcode(c, opcode);
    }

    // The whole instruction is charged to the page of its opcode, even when its operand bytes
    // cross into the next page.
    const uint32_t page = opcode_at >> 8;
    s_interp816_insns++;
    s_interp816_cycles += c->cycles;
    s_interp_page_insns[page]++;
    s_interp_page_cycles[page] += c->cycles;
    return c->cycles;
}

// ---- statistics queries and dumps ----------------------------------------------------------

uint64_t interp816_insns_total() {
    return s_interp816_insns;
}
uint64_t interp816_cycles_total() {
    return s_interp816_cycles;
}
uint64_t interp816_page_insns(uint32_t index) {
    // Out-of-range pages read as 0, so a caller may pass any index.
    return index > 0xffff ? 0 : s_interp_page_insns[index];
}
uint64_t interp816_page_cycles(uint32_t index) {
    return index > 0xffff ? 0 : s_interp_page_cycles[index];
}
uint32_t interp816_page_count() {
    return 65536;
}

// Stable order by count, largest first: ties keep ascending index.
template <size_t N, class Key>
static void order_by(uint16_t (&order)[N], Key key) {
    // Sorts an array of indexes and leaves the keyed data in place. The indexes are 16 bits wide,
    // so N may not exceed 65536.
    for (size_t i = 0; i < N; i++) order[i] = static_cast<uint16_t>(i);
    // Insertion sort over at most 4,096 entries; dumps are rare and most counts are zero.
    for (size_t i = 1; i < N; i++) {
        const uint16_t v = order[i];
        size_t j = i;
        // The strict comparison is what keeps ties in index order; with <= equal entries would
        // change places.
        while (j > 0 && key(order[j - 1]) < key(v)) {
            order[j] = order[j - 1];
            j--;
        }
        order[j] = v;
    }
}

void interp816_perf_dump() {
    // Static, which keeps 8 KB off the stack; order_by refills it at each dump.
    static uint16_t order[4096];
    order_by(order, [](uint16_t i) { return s_pc_buckets[i]; });
    platform_diag(nullptr, "[phase] top interp PCs (sampled %u):\n", s_pc_bucket_total);
    for (int i = 0; i < 16; i++) {
        const uint16_t b = order[i];
        // Counts are in descending order, so the first empty bucket ends the list. It also
        // protects the percentage: a non-empty bucket means that the sample total is not 0.
        if (s_pc_buckets[b] == 0) break;
        platform_diag(nullptr, "  $%06X  %u (%.1f%%)\n", s_pc24[b], s_pc_buckets[b],
                      s_pc_buckets[b] * 100.0 / s_pc_bucket_total);
    }
    // Cleared after printing, so each dump covers only the samples since the one before.
    for (int i = 0; i < 4096; i++) {
        s_pc_buckets[i] = 0;
        s_pc24[i] = 0;
    }
    s_pc_bucket_total = 0;
}

void interp816_opcode_hist_dump() {
    int samples = 0;
    uint64_t total = 0;
    for (int i = 0; i < 256; i++) {
        samples += static_cast<int>(s_oh_count[i]);
        total += s_oh_tot[i];
    }
    uint16_t order[256];
    // Ranked by total host time, so a rare but slow opcode can stand above a frequent cheap one.
    order_by(order, [](uint16_t i) { return s_oh_tot[i]; });
    platform_diag(nullptr, "[opcode_hist] samples=%d totalhost_ns=%llu\n", samples,
                  static_cast<unsigned long long>(total));
    for (int i = 0; i < 24; i++) {
        const uint16_t op = order[i];
        // Stops at an opcode without samples, which also keeps the average below from dividing by
        // 0.
        if (s_oh_count[op] == 0) break;
        // Covers a run in which the clock never advanced during the timed instructions, leaving a
        // total of 0.
        const double share = total ? s_oh_tot[op] * 100.0 / double(total) : 0.0;
        platform_diag(nullptr, "  op=%02X cnt=%u tot_ns=%u avg=%llu (%.1f%%)\n", op, s_oh_count[op],
                      s_oh_tot[op], static_cast<unsigned long long>(s_oh_tot[op] / s_oh_count[op]), share);
    }
    // Starts a new measuring period; the sampling counter runs on.
    for (int i = 0; i < 256; i++) {
        s_oh_count[i] = 0;
        s_oh_tot[i] = 0;
    }
}
