// Guards the 65816 interpreter against wrong control flow, stack frames, address wrapping,
// cycle charges, word-hook traffic and snapshot handling, over a fake 24-bit bus.
#include "core/interp816.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/snapshot_stream.h"

namespace {

// One byte transfer on the fake bus. The equality operator lets tests compare a whole log with an
// expected vector, so the order of accesses is checked along with their addresses and values.
struct Access {
    char kind;  // 'r' or 'w'
    uint32_t address;
    uint8_t value;
    bool operator==(const Access& o) const {
        return kind == o.kind && address == o.address && value == o.value;
    }
};

// One offer made to a word hook. Read offers carry no data or order, so fake_read_hook files them
// with value 0 and highFirst false.
struct WordHookCall {
    uint32_t low, high;
    uint16_t value;
    bool highFirst;
};

// The machine around the interpreter: 16 MiB of flat, zero-filled memory with no mirrors or
// devices, plus records of what the interpreter did. It is passed as the user pointer, which the
// callbacks cast back to FakeBus.
struct FakeBus {
    std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 24);
    std::vector<Access> log;
    bool logging = false;
    // Accesses above $FFFFFF are counted here instead of being stored in the log. TearDown expects
    // zero, so each fixture test also checks address range without saying so.
    uint32_t beyond_24_bits = 0;
    // Answer given by fake_read_hook. False declines the offer, and the interpreter then has to
    // fetch the word as bytes; true hands over read_hook_value whatever memory holds.
    bool read_hook_accepts = false;
    uint16_t read_hook_value = 0;
    std::vector<WordHookCall> read_hook_calls;
    bool write_hook_accepts = false;
    std::vector<WordHookCall> write_hook_calls;

    // Stores bytes at rising addresses and wraps past $FFFFFF to 0. It writes mem directly, so
    // preparing a program or data leaves no entry in the log.
    void put(uint32_t at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) mem[at++ & 0xffffff] = b;
    }
    void put16(uint32_t at, uint16_t v) { put(at, {uint8_t(v), uint8_t(v >> 8)}); }
};

uint8_t fake_read(void* user, uint32_t address) {
    FakeBus* bus = static_cast<FakeBus*>(user);
    // The range test has to come before the index, because mem has exactly 2^24 elements. A stray
    // read yields 0 and is counted but not logged.
    if (address > 0xffffff) {
        bus->beyond_24_bits++;
        return 0;
    }
    const uint8_t v = bus->mem[address];
    if (bus->logging) bus->log.push_back({'r', address, v});
    return v;
}

void fake_write(void* user, uint32_t address, uint8_t value) {
    FakeBus* bus = static_cast<FakeBus*>(user);
    if (address > 0xffffff) {
        bus->beyond_24_bits++;
        return;
    }
    bus->mem[address] = value;
    if (bus->logging) bus->log.push_back({'w', address, value});
}

bool fake_read_hook(void* user, uint32_t low, uint32_t high, uint16_t* value) {
    FakeBus* bus = static_cast<FakeBus*>(user);
    // The offer is recorded before the answer is chosen, so declined offers can be inspected too.
    // *value is left untouched on a decline.
    bus->read_hook_calls.push_back({low, high, 0, false});
    if (bus->read_hook_accepts) *value = bus->read_hook_value;
    return bus->read_hook_accepts;
}

bool fake_write_hook(void* user, uint32_t low, uint32_t high, uint16_t value, bool highFirst) {
    FakeBus* bus = static_cast<FakeBus*>(user);
    // Accepting does not store anything in mem. A test can therefore tell an accepted word from
    // one the interpreter wrote itself by looking for the old bytes.
    bus->write_hook_calls.push_back({low, high, value, highFirst});
    return bus->write_hook_accepts;
}

// Vectors of the fake machine: each points at its own handler, which holds an RTI.
constexpr uint16_t VEC_COP_NATIVE = 0x6000, VEC_BRK_NATIVE = 0x6100, VEC_NMI_NATIVE = 0x6200,
                   VEC_IRQ_NATIVE = 0x6300, VEC_COP_EMU = 0x6400, VEC_NMI_EMU = 0x6500, VEC_IRQ_EMU = 0x6600,
                   VEC_RESET = 0x8000;

// Registers, flags, states and cycles (the record's padding is not compared).
bool same_state(const Interp816& a, const Interp816& b) {
    // The memcmp starts at field a and spans INTERP816_SNAPSHOT_BYTES, so it relies on the
    // registers and flags lying together in the struct from a onwards. The cycle count and
    // callbacks are outside that span and are compared one by one.
    return std::memcmp(&a.a, &b.a, INTERP816_SNAPSHOT_BYTES) == 0 && a.cycles == b.cycles &&
           a.readByte == b.readByte && a.writeByte == b.writeByte && a.userData == b.userData;
}

// GoogleTest builds a new fixture for each test, so memory, log and context do not carry over
// between tests. They do carry over between the rows of a table inside one test, which is why the
// loops below set their state again.
class Interp816Test : public ::testing::Test {
   protected:
    FakeBus bus;
    Interp816* c = nullptr;

    // Fills in the interrupt vectors and creates the context. Init leaves the registers at zero
    // and does not run a reset, so a test calls native() or emulation() before it executes code.
    void SetUp() override {
        bus.put16(0xffe4, VEC_COP_NATIVE);
        bus.put16(0xffe6, VEC_BRK_NATIVE);
        bus.put16(0xffea, VEC_NMI_NATIVE);
        bus.put16(0xffee, VEC_IRQ_NATIVE);
        bus.put16(0xfff4, VEC_COP_EMU);
        bus.put16(0xfffa, VEC_NMI_EMU);
        bus.put16(0xfffc, VEC_RESET);
        bus.put16(0xfffe, VEC_IRQ_EMU);
        // $40 is RTI. VEC_RESET is left out of the list because $8000 is where the tests place
        // their programs. VEC_IRQ_EMU also serves BRK in emulation mode.
        for (uint16_t v : {VEC_COP_NATIVE, VEC_BRK_NATIVE, VEC_NMI_NATIVE, VEC_IRQ_NATIVE, VEC_COP_EMU,
                           VEC_NMI_EMU, VEC_IRQ_EMU}) {
            bus.put(v, {0x40});
        }
        c = interp816_init(&bus, fake_read, fake_write);
        ASSERT_NE(c, nullptr);
        // BRK reports go to stderr and draw on a budget shared by the whole process, so they are
        // switched off for ordinary tests.
        interp816_set_brk_hook_enabled(c, false);
    }
    void TearDown() override {
        interp816_free(c);
        EXPECT_EQ(bus.beyond_24_bits, 0u) << "the interpreter addressed beyond 24 bits";
    }

    // Native mode at the given widths, program at pb:pc.
    void native(bool m8, bool x8, uint8_t pb = 0, uint16_t pc = 0x8000) {
        // The mode has to be cleared before setFlags runs: with emulation still 1, setFlags would
        // force m and x to 1 and ignore the widths asked for.
        c->emulation = 0;
        // $20 is the m bit and $10 the x bit. The other flags end up clear, so IRQs are unmasked
        // and arithmetic is binary until a test says otherwise. With x8 the high bytes of X and Y
        // are cleared as well.
        interp816_setFlags(c, static_cast<uint8_t>((m8 ? 0x20 : 0) | (x8 ? 0x10 : 0)));
        c->pb = pb;
        c->pc = pc;
        // dp, db and A are not touched here, so a test that depends on them sets them after this
        // call.
        c->sp = 0x1fff;
        c->stopped = c->waiting = c->irqPending = c->nmiPending = 0;
    }
    void emulation(uint16_t pc = 0x8000) {
        c->stopped = c->waiting = c->irqPending = c->nmiPending = 0;
        c->emulation = 1;
        c->pb = 0;
        c->pc = pc;
        c->sp = 0x01ff;
        // Runs last because it acts on the mode set above. The value $30 is m and x with the rest
        // clear, the widths that emulation mode imposes anyway.
        interp816_setFlags(c, 0x30);
    }
};

// ---- lifecycle and status byte -----------------------------------------------------------

TEST_F(Interp816Test, InitAndResetSetPowerOnState) {
    // A second context on the same bus is used because c has already had its BRK report switched
    // off, while this test needs the switch as init leaves it.
    Interp816* fresh = interp816_init(&bus, fake_read, fake_write);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->readWordHook, nullptr);
    EXPECT_EQ(fresh->writeWordHook, nullptr);
    EXPECT_EQ(fresh->brkReport, 1);
    // Or-ing the registers gives zero only if each of them is zero.
    EXPECT_EQ(fresh->a | fresh->x | fresh->y | fresh->sp | fresh->pc | fresh->dp, 0);
    EXPECT_EQ(fresh->emulation, 0);

    // Reset reads the vector as two bytes even with a willing read hook present, and keeps
    // the BRK-report switch.
    fresh->readWordHook = fake_read_hook;
    bus.read_hook_accepts = true;
    // $DEAD would show up in pc if reset fetched its vector through the hook.
    bus.read_hook_value = 0xdead;
    fresh->a = 0x1234;
    fresh->x = 0x5678;
    // All four states are raised first so that reset has something to clear; otherwise the zero
    // check after it would pass without any work being done.
    fresh->waiting = fresh->stopped = fresh->irqPending = fresh->nmiPending = 1;
    interp816_set_brk_hook_enabled(fresh, false);
    bus.logging = true;
    interp816_reset(fresh);
    // The whole log is compared, so reset may read the low byte, then the high byte, and make no
    // other access. The bytes $00 and $80 form $8000.
    EXPECT_EQ(bus.log, (std::vector<Access>{{'r', 0xfffc, 0x00}, {'r', 0xfffd, 0x80}}));
    EXPECT_TRUE(bus.read_hook_calls.empty());
    EXPECT_EQ(fresh->pc, VEC_RESET);
    EXPECT_EQ(fresh->sp, 0x0100);
    EXPECT_EQ(fresh->a | fresh->x | fresh->y, 0);
    // $34 is m ($20), x ($10) and I ($04): 8-bit widths with IRQs masked.
    EXPECT_EQ(interp816_getFlags(fresh), 0x34);
    EXPECT_EQ(fresh->emulation, 1);
    EXPECT_EQ(fresh->waiting | fresh->stopped | fresh->irqPending | fresh->nmiPending, 0);
    EXPECT_EQ(fresh->brkReport, 0);
    interp816_free(fresh);
    interp816_set_brk_hook_enabled(nullptr, true);  // ignored, must not crash
}

// Checks that writing the status byte also enforces what the new widths and mode imply for X, Y
// and S.
TEST_F(Interp816Test, SetFlagsAppliesModeConsequences) {
    struct Case {
        uint8_t emulation, p;
        uint16_t want_x, want_y, want_sp;
        uint8_t want_p;
    } cases[] = {
        {0, 0x00, 0x1234, 0xabcd, 0x2345, 0x00},  // 16-bit index keeps high bytes
        {0, 0xff, 0x0034, 0x00cd, 0x2345, 0xff},  // x = 1 clears them
        {1, 0x00, 0x0034, 0x00cd, 0x0145, 0x30},  // emulation forces m = x = 1 and page 1
        {1, 0xcf, 0x0034, 0x00cd, 0x0145, 0xff},
    };
    for (const Case& k : cases) {
        // The registers are reloaded for every row because a cleared high byte cannot come back.
        // They are written straight into the struct, so nothing is enforced until setFlags is
        // called.
        c->emulation = k.emulation;
        c->x = 0x1234;
        c->y = 0xabcd;
        c->sp = 0x2345;
        interp816_setFlags(c, k.p);
        EXPECT_EQ(c->x, k.want_x) << "p=" << int(k.p) << " e=" << int(k.emulation);
        EXPECT_EQ(c->y, k.want_y);
        EXPECT_EQ(c->sp, k.want_sp);
        EXPECT_EQ(interp816_getFlags(c), k.want_p);
    }
}

// PHP then PLP restores every flag the stack byte holds, with the consequences a pulled x or e
// has for the index registers, after the flags were changed in between.
TEST_F(Interp816Test, PullFlagsRestoresWhatWasPushed) {
    struct Case {
        const char* name;
        uint8_t emulation, p_pushed;
        uint16_t want_x;
        uint8_t want_p;
    } cases[] = {
        {"overflow, m, I, zero and carry come back", 0, 0x67, 0x1234, 0x67},
        {"16-bit index keeps its high byte", 0, 0xc3, 0x1234, 0xc3},
        {"x = 1 pushed and pulled keeps it cleared", 0, 0x10, 0x0034, 0x10},
        {"emulation keeps m = x = 1", 1, 0xc3, 0x0034, 0xf3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.emulation) {
            emulation();
        } else {
            native(false, false);
        }
        interp816_setFlags(c, k.p_pushed);
        // X is written after setFlags so that its high byte is set even when x is 1. In the $10
        // row the expected $0034 then shows that the program itself dropped the $12.
        c->x = 0x1234;
        const uint16_t sp0 = c->sp;
        // PHP; REP #$C3; SEP #$20; PLP
        bus.put(0x8000, {0x08, 0xc2, 0xc3, 0xe2, 0x20, 0x28});
        // PHP, REP and SEP run here. For $67, REP #$C3 leaves $24 and SEP #$20 changes nothing
        // more, so PLP has to bring back V, Z and C. For $C3 the byte is $20 by then, so PLP must
        // also clear m.
        for (int i = 0; i < 3; i++) interp816_runOpcode(c);
        EXPECT_EQ(interp816_runOpcode(c), 4) << "PLP";
        EXPECT_EQ(interp816_getFlags(c), k.want_p);
        EXPECT_EQ(c->x, k.want_x);
        EXPECT_EQ(c->sp, sp0);
        EXPECT_EQ(c->pc, 0x8006);
    }
}

// ---- interrupts, BRK, COP, RTI -----------------------------------------------------------

TEST_F(Interp816Test, InterruptEntryPushesTheModesFrameAndTakesItsVector) {
    // A single P value serves both modes. Native holds N, m, D and C, which is $80 + $20 + $08 +
    // $01 = $A9. Emulation also has bit 4 set, $B9, and pushing it with B clear gives $A9 again.
    struct Case {
        const char* name;
        bool emu, nmi;
        std::vector<uint8_t> frame;  // bytes from the old stack top downwards
        uint16_t vector;
    } cases[] = {
        // Native: bank, PC high, PC low, P.
        {"native NMI", false, true, {0x12, 0x34, 0x56, 0xa9}, VEC_NMI_NATIVE},
        {"native IRQ", false, false, {0x12, 0x34, 0x56, 0xa9}, VEC_IRQ_NATIVE},
        // Emulation: PC high, PC low, P with bit 4 (B) clear; no bank byte.
        {"emulation NMI", true, true, {0x34, 0x56, 0xa9}, VEC_NMI_EMU},
        {"emulation IRQ", true, false, {0x34, 0x56, 0xa9}, VEC_IRQ_EMU},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.emu) {
            emulation(0x3456);
        } else {
            native(true, false, 0x12, 0x3456);
        }
        const uint16_t sp0 = c->sp;
        c->flagN = c->flagD = c->flagC = 1;
        c->flagI = 0;
        (k.nmi ? c->nmiPending : c->irqPending) = 1;
        // The CPU is put in a wait as well, so one call has to end the wait and enter the handler.
        c->waiting = 1;
        EXPECT_EQ(interp816_runOpcode(c), 8);
        for (size_t i = 0; i < k.frame.size(); i++) {
            // S points at the next free byte, so the first byte pushed lies at sp0 itself and the
            // following ones below it.
            EXPECT_EQ(bus.mem[uint16_t(sp0 - i)], k.frame[i]) << "frame byte " << i;
        }
        EXPECT_EQ(c->sp, uint16_t(sp0 - k.frame.size()));
        EXPECT_EQ(c->pc, k.vector);
        EXPECT_EQ(c->pb, 0);
        EXPECT_EQ(c->flagI, 1);
        EXPECT_EQ(c->flagD, 0);
        // The request must be dropped on entry; if it stayed pending, it would be taken again once
        // the handler restored a clear I.
        EXPECT_EQ(c->nmiPending | c->irqPending | c->waiting, 0);
    }
}

// Regression: emulation-mode BRK pushed three bytes while RTI pulled four, so BRK (or an
// interrupt, or COP) followed by RTI came back to the wrong place with a shifted stack.
TEST_F(Interp816Test, InterruptThenRtiReturnsToTheInterruptedCode) {
    // BRK and COP resume at $8002, past the opcode and the signature byte after it. An IRQ is
    // taken before the instruction at pc, so it resumes at $8000.
    struct Case {
        const char* name;
        bool emu;
        int entry;  // opcode 0x00 BRK, 0x02 COP, or -1 for an IRQ
        uint16_t vector;
        int entry_cycles;
        uint16_t resume_pc;
    } cases[] = {
        {"native BRK", false, 0x00, VEC_BRK_NATIVE, 7, 0x8002},
        {"native COP", false, 0x02, VEC_COP_NATIVE, 8, 0x8002},
        {"native IRQ", false, -1, VEC_IRQ_NATIVE, 8, 0x8000},
        {"emulation BRK", true, 0x00, VEC_IRQ_EMU, 7, 0x8002},
        {"emulation COP", true, 0x02, VEC_COP_EMU, 8, 0x8002},
        {"emulation IRQ", true, -1, VEC_IRQ_EMU, 8, 0x8000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.emu) {
            emulation();
        } else {
            native(false, true, 0x05);
        }
        // The IRQ rows put a NOP ($EA) at pc, which must not run before the interrupt. $77 stands
        // where BRK and COP have their signature byte. Native rows use bank 5, so returning there
        // proves that the bank was pushed and pulled.
        bus.put((uint32_t(c->pb) << 16) | 0x8000, {uint8_t(k.entry < 0 ? 0xea : k.entry), 0x77});
        c->flagD = c->flagC = c->flagV = 1;
        c->flagI = 0;
        const uint8_t pb0 = c->pb;
        const uint16_t sp0 = c->sp;
        const uint8_t p0 = interp816_getFlags(c);
        if (k.entry < 0) c->irqPending = 1;

        EXPECT_EQ(interp816_runOpcode(c), k.entry_cycles);
        EXPECT_EQ(c->pc, k.vector);
        EXPECT_EQ(c->pb, 0);
        // Native mode pushes the bank, two PC bytes and P. Emulation mode has no bank byte, and
        // RTI has to pull the same number that entry pushed.
        EXPECT_EQ(sp0 - c->sp, k.emu ? 3 : 4);
        if (k.entry == 0x00 && k.emu) {
            // The frame is PC high, PC low, P, so P lies two below sp0. BRK shares its emulation
            // vector with IRQ, and bit 4 of this byte is what a handler can use to tell them
            // apart.
            EXPECT_EQ(bus.mem[uint16_t(sp0 - 2)] & 0x10, 0x10) << "B set";
        }

        // Runs the RTI that SetUp placed at the vector address in bank 0.
        EXPECT_EQ(interp816_runOpcode(c), 7);  // RTI
        EXPECT_EQ(c->pc, k.resume_pc);
        EXPECT_EQ(c->pb, pb0);
        EXPECT_EQ(c->sp, sp0);
        EXPECT_EQ(interp816_getFlags(c), p0);
    }
}

// Goes through STP, then WAI with no request, with a masked IRQ and with an NMI. The last three
// stages continue from one another's state, so their order matters.
TEST_F(Interp816Test, WaitAndStopStates) {
    // STP: later steps return 1, charge nothing and touch nothing.
    native(false, false);
    // STP followed by INX. If a later step ran code, X and pc would change.
    bus.put(0x8000, {0xdb, 0xe8});
    EXPECT_EQ(interp816_runOpcode(c), 3);
    EXPECT_EQ(c->stopped, 1);
    // Both requests are raised to show that neither ends a stop, unlike a wait.
    c->nmiPending = c->irqPending = 1;
    Interp816 before = *c;
    // The STP step left its own charge in cycles, while an idle step leaves 0 there. The copy is
    // adjusted so that same_state compares everything else.
    before.cycles = 0;
    bus.logging = true;
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(interp816_runOpcode(c), 1);
        EXPECT_EQ(c->cycles, 0);
    }
    EXPECT_TRUE(same_state(before, *c));
    EXPECT_TRUE(bus.log.empty());

    // WAI without a request: idle steps.
    native(false, false);
    c->flagI = 1;
    bus.put(0x8000, {0xcb, 0xe8, 0xe8});
    EXPECT_EQ(interp816_runOpcode(c), 3);
    EXPECT_EQ(c->waiting, 1);
    before = *c;
    before.cycles = 0;
    bus.log.clear();
    EXPECT_EQ(interp816_runOpcode(c), 1);
    EXPECT_TRUE(same_state(before, *c));
    EXPECT_TRUE(bus.log.empty());

    // A masked IRQ ends the wait: the next instruction runs and the request stays.
    c->irqPending = 1;
    const uint16_t x0 = c->x;
    // The 2 cycles are those of the INX at $8001, which shows that waking and running the next
    // instruction happen in the same call.
    EXPECT_EQ(interp816_runOpcode(c), 2);
    EXPECT_EQ(c->waiting, 0);
    EXPECT_EQ(c->irqPending, 1);
    EXPECT_EQ(c->x, x0 + 1);
    EXPECT_EQ(c->pc, 0x8002);

    // An NMI ends a wait whatever I says and is taken at once.
    c->irqPending = 0;
    c->waiting = 1;
    c->nmiPending = 1;
    EXPECT_EQ(interp816_runOpcode(c), 8);
    EXPECT_EQ(c->pc, VEC_NMI_NATIVE);
    EXPECT_EQ(c->waiting, 0);
}

// ---- cycles --------------------------------------------------------------------------------

TEST_F(Interp816Test, CycleRules) {
    // Each row runs one instruction and checks the returned cost. In the row names, DL is the low
    // byte of dp. A crossing means that adding the index changes the page: $20F0 + $20 = $2110
    // crosses, $2000 + $05 does not. Reads pay for a crossing or for a 16-bit index, while indexed
    // stores pay the extra cycle regardless.
    struct Case {
        const char* name;
        bool emu, m8, x8;
        uint16_t dp, x, y;
        std::vector<uint8_t> code;
        int cycles;
    } cases[] = {
        {"LDA # 8-bit", false, true, true, 0, 0, 0, {0xa9, 0x12}, 2},
        {"LDA # 16-bit", false, false, true, 0, 0, 0, {0xa9, 0x12, 0x34}, 3},
        {"LDA dp, DL = 0", false, true, true, 0x0100, 0, 0, {0xa5, 0x10}, 3},
        {"LDA dp, DL != 0", false, true, true, 0x0101, 0, 0, {0xa5, 0x10}, 4},
        {"LDA dp 16-bit, DL != 0", false, false, true, 0x0101, 0, 0, {0xa5, 0x10}, 5},
        {"LDA abs,X no crossing", false, true, true, 0, 0x05, 0, {0xbd, 0x00, 0x20}, 4},
        {"LDA abs,X crossing", false, true, true, 0, 0x20, 0, {0xbd, 0xf0, 0x20}, 5},
        {"LDA abs,X 16-bit index", false, true, false, 0, 0x05, 0, {0xbd, 0x00, 0x20}, 5},
        {"LDA abs,Y crossing 16-bit", false, false, true, 0, 0, 0x20, {0xb9, 0xf0, 0x20}, 6},
        {"STA abs,X crossing", false, true, true, 0, 0x20, 0, {0x9d, 0xf0, 0x20}, 5},
        {"STA abs,X 16-bit index", false, true, false, 0, 0x20, 0, {0x9d, 0xf0, 0x20}, 5},
        {"STA abs,X 16-bit", false, false, false, 0, 0x20, 0, {0x9d, 0xf0, 0x20}, 6},
        {"INC abs,X 16-bit index", false, true, false, 0, 0x20, 0, {0xfe, 0xf0, 0x20}, 7},
        {"LDA (dp),Y crossing", false, true, true, 0, 0, 0x20, {0xb1, 0x40}, 6},
        {"LDA (dp),Y no crossing", false, true, true, 0, 0, 0x01, {0xb1, 0x40}, 5},
        {"STA (dp),Y crossing", false, true, true, 0, 0, 0x20, {0x91, 0x40}, 6},
        {"LDA [dp],Y DL != 0", false, true, true, 0x0001, 0, 0, {0xb7, 0x40}, 7},
        {"INC abs 8-bit", false, true, true, 0, 0, 0, {0xee, 0x00, 0x20}, 6},
        {"INC abs 16-bit", false, false, true, 0, 0, 0, {0xee, 0x00, 0x20}, 8},
        {"ASL A 16-bit", false, false, true, 0, 0, 0, {0x0a}, 2},
        {"BIT # 16-bit", false, false, true, 0, 0, 0, {0x89, 0x00, 0x80}, 3},
        {"LDX # 16-bit", false, true, false, 0, 0, 0, {0xa2, 0x00, 0x80}, 3},
        {"CPY abs 16-bit", false, true, false, 0, 0, 0, {0xcc, 0x00, 0x20}, 5},
        {"PHA 16-bit", false, false, true, 0, 0, 0, {0x48}, 4},
        {"PLA 16-bit", false, false, true, 0, 0, 0, {0x68}, 5},
        {"PHX 16-bit", false, true, false, 0, 0, 0, {0xda}, 4},
        {"PEI DL != 0", false, true, true, 0x0001, 0, 0, {0xd4, 0x40}, 7},
        {"BNE taken", false, true, true, 0, 0, 0, {0xd0, 0x10}, 3},
        {"BEQ not taken", false, true, true, 0, 0, 0, {0xf0, 0x10}, 2},
        {"BNE taken across a page, emulation", true, true, true, 0, 0, 0, {0xd0, 0x80}, 3},
        {"BRA", false, true, true, 0, 0, 0, {0x80, 0x10}, 3},
        {"BRL", false, true, true, 0, 0, 0, {0x82, 0x00, 0x10}, 4},
        {"JSR abs", false, true, true, 0, 0, 0, {0x20, 0x00, 0x90}, 6},
        {"JSL", false, true, true, 0, 0, 0, {0x22, 0x00, 0x90, 0x01}, 8},
        {"MVN", false, true, false, 0, 0, 0, {0x54, 0x01, 0x02}, 7},
        {"REP", false, true, true, 0, 0, 0, {0xc2, 0x00}, 3},
        {"XBA", false, true, true, 0, 0, 0, {0xeb}, 3},
        {"BRK emulation", true, true, true, 0, 0, 0, {0x00, 0x00}, 7},
        {"BRK native", false, true, true, 0, 0, 0, {0x00, 0x00}, 7},
        {"COP emulation", true, true, true, 0, 0, 0, {0x02, 0x00}, 8},
    };
    bus.put16(0x0040, 0x20f0);  // (dp) pointer; crossing when Y pushes it past $20FF
    // The second store replaces the high byte of the first, leaving F0 F0 20 at $40 to $42. The
    // pointer at $40 therefore reads as $F0F0: Y = $20 reaches $F110 and crosses, Y = 1 does not.
    // The rows with dp = 1 use the pointer at $41, which is $20F0.
    bus.put16(0x0041, 0x20f0);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.emu) {
            emulation();
        } else {
            native(k.m8, k.x8);
        }
        // db is not set per row. MVN leaves its destination bank there, so rows that use the data
        // bank belong before the MVN row; the ones after it do not depend on db.
        c->dp = k.dp;
        c->x = k.x;
        c->y = k.y;
        // A clear Z makes BNE branch and BEQ fall through.
        c->flagZ = 0;
        c->a = 0;  // MVN moves a single byte
        std::copy(k.code.begin(), k.code.end(), bus.mem.begin() + 0x8000);
        EXPECT_EQ(interp816_runOpcode(c), k.cycles);
    }
}

// ---- addressing and wrapping ---------------------------------------------------------------

TEST_F(Interp816Test, AddressesWrapWhereTheModeSays) {
    // Every row loads a 16-bit A, so both the first and the second byte's address are tested.
    // Where a row has $99 in memory, it sits at an address that a wrong wrap would read.
    struct Case {
        const char* name;
        uint8_t pb;
        uint16_t pc, dp, x, y;
        uint8_t db;
        std::vector<uint8_t> code;
        std::vector<std::pair<uint32_t, uint8_t>> memory;
        uint16_t want_a;
    } cases[] = {
        // clang-format off
        {"16-bit absolute at $xx:FFFF takes its high byte from the next bank", 0, 0x8000, 0, 0, 0,
         0x12, {0xad, 0xff, 0xff}, {{0x12ffff, 0x34}, {0x130000, 0x12}, {0x120000, 0x99}}, 0x1234},
        {"16-bit direct page at $FFFF takes its high byte from $00:0000", 0, 0x8000, 0xff00, 0, 0,
         0x12, {0xa5, 0xff}, {{0x00ffff, 0x78}, {0x000000, 0x56}, {0x010000, 0x99}}, 0x5678},
        {"dp,X wraps in bank 0", 0, 0x8000, 0xfff0, 0x20, 0, 0x12, {0xb5, 0x00},
         {{0x000010, 0xcd}, {0x000011, 0xab}}, 0xabcd},
        {"long,X wraps at 24 bits", 0, 0x8000, 0, 0x0002, 0, 0, {0xbf, 0xff, 0xff, 0xff},
         {{0x000001, 0x11}, {0x000002, 0x22}}, 0x2211},
        {"(dp),Y runs into the next bank", 0, 0x8000, 0, 0, 0x0001, 0x12, {0xb1, 0x40},
         {{0x000040, 0xff}, {0x000041, 0xff}, {0x130000, 0x44}, {0x130001, 0x33}}, 0x3344},
        {"(dp,X) pointer wraps in bank 0", 0, 0x8000, 0xff00, 0x00ff, 0, 0x05, {0xa1, 0x00},
         {{0x00ffff, 0x00}, {0x000000, 0x30}, {0x053000, 0x66}, {0x053001, 0x55}}, 0x5566},
        {"[dp] bank byte at dp + n + 2 in bank 0", 0, 0x8000, 0xfffe, 0, 0, 0, {0xa7, 0x00},
         {{0x00fffe, 0x00}, {0x00ffff, 0x40}, {0x000000, 0x07}, {0x074000, 0x88}, {0x074001, 0x77}},
         0x7788},
        {"operand fetch wraps within the program bank", 0x07, 0xffff, 0, 0, 0, 0, {0xa9},
         {{0x070000, 0xef}, {0x070001, 0xbe}, {0x080000, 0x99}}, 0xbeef},
        // clang-format on
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Several rows keep pointers or data in page 0, and leftovers from an earlier row could
        // hide a wrong address.
        std::fill(bus.mem.begin(), bus.mem.begin() + 0x100, 0);
        native(false, false, k.pb, k.pc);
        c->dp = k.dp;
        c->x = k.x;
        c->y = k.y;
        c->db = k.db;
        c->a = 0;
        for (size_t i = 0; i < k.code.size(); i++)
            bus.mem[(uint32_t(k.pb) << 16) | uint16_t(k.pc + i)] = k.code[i];
        // Data goes in after the code. In the last row the program holds only the opcode at
        // $07:FFFF, and its operand bytes come from this list at $07:0000 and $07:0001.
        for (const auto& [adr, v] : k.memory) bus.mem[adr] = v;
        interp816_runOpcode(c);
        EXPECT_EQ(c->a, k.want_a);
        EXPECT_EQ(c->pb, k.pb);
    }
}

// Regression: emulation mode kept no 6502 zero page; with DL = 0 indexing and the 6502's pointer
// reads wrap within the page, and (dp,X) takes its pointer's high byte from the low byte's page
// even when DL is not 0. The 65816's own [dp] mode never wraps.
TEST_F(Interp816Test, EmulationDirectPageWrapsLikeThe6502) {
    // dp,X with DL = 0: $0100 + $F0 + $20 is $0210, brought back to $0110. With dp = $0101 the sum
    // $0211 stands. For (dp,X), $011A + $F7 + $EE = $02FF gives the pointer's low byte, and its
    // high byte comes from $0200 and not from $0300.
    struct Case {
        const char* name;
        uint16_t dp, x, y;
        std::vector<uint8_t> code;
        std::vector<std::pair<uint32_t, uint8_t>> memory;
        uint8_t want;
    } cases[] = {
        // clang-format off
        {"dp,X with DL=0 stays in the page", 0x0100, 0x20, 0, {0xb5, 0xf0}, {{0x0110, 0x11}, {0x0210, 0x99}}, 0x11},
        {"dp,X with DL!=0 does not", 0x0101, 0x20, 0, {0xb5, 0xf0}, {{0x0211, 0x22}, {0x0111, 0x99}}, 0x22},
        {"dp,Y (LDX) with DL=0 stays in the page", 0x0000, 0, 0x20, {0xb6, 0xf0}, {{0x0010, 0x33}}, 0x33},
        {"(dp) pointer high byte wraps", 0x0200, 0, 0,  {0xb2, 0xff},
         {{0x02ff, 0x34}, {0x0200, 0x12}, {0x0300, 0x99}, {0x7e1234, 0x44}}, 0x44},
        {"(dp),Y pointer high byte wraps", 0x0000, 0, 0x01, {0xb1, 0xff},
         {{0x00ff, 0x00}, {0x0000, 0x40}, {0x0100, 0x99}, {0x7e4001, 0x55}}, 0x55},
        {"(dp,X) with DL!=0: high byte from the low byte's page", 0x011a, 0xee, 0, {0xa1, 0xf7},
         {{0x02ff, 0x78}, {0x0200, 0x56}, {0x0300, 0x99}, {0x7e5678, 0x66}}, 0x66},
        {"[dp] does not wrap", 0x0000, 0, 0, {0xa7, 0xfe},
         {{0x00fe, 0x00}, {0x00ff, 0x30}, {0x0100, 0x7e}, {0x0000, 0x99}, {0x7e3000, 0x77}}, 0x77},
        // clang-format on
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Rows place pointers and decoys as far up as page 3, so four pages are cleared.
        std::fill(bus.mem.begin(), bus.mem.begin() + 0x400, 0);
        emulation();
        c->dp = k.dp;
        c->x = k.x;
        c->y = k.y;
        // Bank $7E is used for the pointer targets, which keeps the data apart from the direct
        // page and the program in bank 0.
        c->db = 0x7e;
        c->a = 0;
        std::copy(k.code.begin(), k.code.end(), bus.mem.begin() + 0x8000);
        for (const auto& [adr, v] : k.memory) bus.mem[adr] = v;
        interp816_runOpcode(c);
        // $B6 is LDX, the one row whose result lands in X. A was zeroed first, so its untouched
        // high byte does not disturb the comparison with an 8-bit value.
        EXPECT_EQ(k.code[0] == 0xb6 ? c->x : c->a, k.want);
    }
}

// Covers jumps that read their target from memory and the two call and return pairs, all started
// from bank 5 so that a lost or wrongly kept bank is visible.
TEST_F(Interp816Test, JumpsThroughPointersStayInTheirBank) {
    // JMP (abs,X): n + X beyond $FFFF wraps within the program bank.
    native(true, false, 0x05);
    c->x = 0x0003;
    // $FFFE + 3 = $10001, which wraps to $05:0001. The $99 bytes at $06:0001 would be picked up if
    // the sum carried into the bank.
    bus.put(0x058000, {0x7c, 0xfe, 0xff});
    bus.put(0x050001, {0x34, 0x12});
    bus.put(0x060001, {0x99, 0x99});
    interp816_runOpcode(c);
    EXPECT_EQ(c->pb, 0x05);
    EXPECT_EQ(c->pc, 0x1234);

    // JML [abs]: pointer and bank byte in bank 0, wrapping there.
    native(true, true, 0x05);
    bus.put(0x058000, {0xdc, 0xfe, 0xff});
    // The pointer occupies $FFFE and $FFFF, so the bank byte is read from $00:0000. This replaces
    // the emulation IRQ vector, which the rest of the test does not use.
    bus.put(0x00fffe, {0x78, 0x56});
    bus.put(0x000000, {0x09});
    interp816_runOpcode(c);
    EXPECT_EQ(c->pb, 0x09);
    EXPECT_EQ(c->pc, 0x5678);

    // JSR abs / RTS and JSL / RTL come back after their operands.
    native(true, true, 0x05);
    bus.put(0x058000, {0x22, 0x00, 0x90, 0x02});  // JSL $02:9000
    bus.put(0x029000, {0x20, 0x00, 0xa0, 0x6b});  // JSR $A000 ; RTL
    bus.put(0x02a000, {0x60});                    // RTS
    const uint16_t sp0 = c->sp;
    interp816_runOpcode(c);
    // JSL pushes the bank first and then the address of its own last byte, $8003. RTL adds one,
    // which gives $8004; in the same way JSR at $9000 pushes $9002 and RTS returns to $9003.
    EXPECT_EQ(bus.mem[sp0], 0x05);
    EXPECT_EQ(bus.mem[sp0 - 1], 0x80);
    EXPECT_EQ(bus.mem[sp0 - 2], 0x03);
    interp816_runOpcode(c);
    EXPECT_EQ(c->pc, 0xa000);
    interp816_runOpcode(c);
    EXPECT_EQ(c->pc, 0x9003);
    interp816_runOpcode(c);
    EXPECT_EQ(c->pb, 0x05);
    EXPECT_EQ(c->pc, 0x8004);
    EXPECT_EQ(c->sp, sp0);
}

// Separates two kinds of stack access in emulation mode: PHA and PLA wrap inside page 1 at each
// byte, while the other rows may touch $00FF or $0200 before S is put back.
TEST_F(Interp816Test, EmulationStackStaysInPageOne) {
    struct Case {
        const char* name;
        uint16_t sp;
        std::vector<uint8_t> code;
        uint16_t want_sp;
        // The expected writes are in the order made, because the vectors are compared element by
        // element.
        std::vector<std::pair<uint16_t, uint8_t>> written;
    } cases[] = {
        // clang-format off
        {"PHA at $0100 wraps to $01FF", 0x0100, {0x48}, 0x01ff, {{0x0100, 0xcd}}},
        // Regression: the 65816's own stack instructions run S as 16 bits until they end, as the
        // console does (the self-checking CPU test ROM checks it); S is put back in page 1.
        {"PEA at $0100 writes $00FF", 0x0100, {0xf4, 0x34, 0x12}, 0x01fe, {{0x0100, 0x12}, {0x00ff, 0x34}}},
        {"PHD at $0100 writes $00FF", 0x0100, {0x0b}, 0x01fe, {{0x0100, 0x56}, {0x00ff, 0x78}}},
        {"JSL at $0101 writes $00FF", 0x0101, {0x22, 0x00, 0x90, 0x00}, 0x01fe,
         {{0x0101, 0x00}, {0x0100, 0x80}, {0x00ff, 0x03}}},
        {"PLB at $01FF reads $0200", 0x01ff, {0xab}, 0x0100, {}},
        {"PLA at $01FF reads $0100", 0x01ff, {0x68}, 0x0100, {}},
        // clang-format on
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        emulation();
        c->sp = k.sp;
        c->a = 0xabcd;
        c->dp = 0x5678;
        // $0100 and $0200 hold different bytes so that the value pulled tells which address was
        // read. They are set again for each row, since the push rows overwrite $0100.
        bus.mem[0x0100] = 0x42;
        bus.mem[0x0200] = 0x24;
        std::copy(k.code.begin(), k.code.end(), bus.mem.begin() + 0x8000);
        // Logging covers just the one instruction; reads are recorded too and are filtered out
        // below.
        bus.logging = true;
        bus.log.clear();
        interp816_runOpcode(c);
        bus.logging = false;
        EXPECT_EQ(c->sp, k.want_sp);
        std::vector<std::pair<uint16_t, uint8_t>> writes;
        for (const Access& a : bus.log) {
            if (a.kind == 'w') writes.push_back({uint16_t(a.address), a.value});
        }
        EXPECT_EQ(writes, k.written);
    }
    // These checks look at what the last rows left behind. A is reloaded at the top of each row,
    // so the PLA row has to stay last; db is not reloaded, so no row after PLB may change it.
    EXPECT_EQ(c->a & 0xff, 0x42);  // PLA took the byte at $0100
    EXPECT_EQ(c->db, 0x24);        // PLB took the byte at $0200
}

// TXS and TCS feed S directly, so emulation mode has to force page 1 even when the source has
// another high byte or none.
TEST_F(Interp816Test, StackPointerTransfers) {
    struct Case {
        bool emu;
        uint8_t opcode;
        uint16_t a, x, want_sp;
    } cases[] = {
        // clang-format off
        {true, 0x9a, 0, 0x00ff, 0x01ff},       // TXS, emulation
        {false, 0x9a, 0, 0x00ff, 0x00ff},      // TXS, native
        {false, 0x9a, 0, 0x1234, 0x1234},      // TXS, native 16-bit X
        {true, 0x1b, 0x1234, 0, 0x0134},       // TCS, emulation
        {false, 0x1b, 0x1234, 0, 0x1234},      // TCS, native with 8-bit A
        // clang-format on
    };
    for (const Case& k : cases) {
        if (k.emu) {
            emulation();
        } else {
            // A 16-bit index is chosen only when the row's X needs it, because an X above $FF
            // cannot exist with x = 1.
            native(true, k.x > 0xff ? false : true);
        }
        c->a = k.a;
        c->x = k.x;
        const uint8_t p0 = interp816_getFlags(c);
        bus.put(0x8000, {k.opcode});
        interp816_runOpcode(c);
        EXPECT_EQ(c->sp, k.want_sp) << "opcode " << int(k.opcode) << " e=" << k.emu;
        // Neither transfer to S affects the flags, unlike TSC below.
        EXPECT_EQ(interp816_getFlags(c), p0);
    }
    // TSC moves all 16 bits and sets N from bit 15 even with an 8-bit accumulator.
    native(true, true);
    // $8100 tells the widths apart. Taken as 16 bits it is negative and not zero; its low byte
    // alone is $00, which would give N = 0 and Z = 1.
    c->sp = 0x8100;
    bus.put(0x8000, {0x3b});
    interp816_runOpcode(c);
    EXPECT_EQ(c->a, 0x8100);
    EXPECT_EQ(c->flagN, 1);
    EXPECT_EQ(c->flagZ, 0);
}

// ---- arithmetic -----------------------------------------------------------------------------

TEST_F(Interp816Test, DecimalAndBinaryAdcSbc) {
    // SBC takes carry as the absence of a borrow: $46 - $12 with C = 0 gives $33. In the row $58 +
    // $46 + 1 the decimal sum is 105, so A is $05 with C = 1. The binary sum $9F has bit 7 set
    // although neither operand does, hence V = 1, while N follows the corrected $05.
    struct Case {
        bool sbc, m8, decimal;
        uint16_t a, v;
        uint8_t c_in;
        uint16_t want_a;
        uint8_t want_c, want_z, want_v, want_n;
    } cases[] = {
        {false, true, true, 0x99, 0x01, 0, 0x00, 1, 1, 0, 0},
        {false, true, true, 0x15, 0x27, 0, 0x42, 0, 0, 0, 0},
        {false, true, true, 0x58, 0x46, 1, 0x05, 1, 0, 1, 0},  // V from the uncorrected sum
        {true, true, true, 0x00, 0x01, 1, 0x99, 0, 0, 0, 1},
        {true, true, true, 0x50, 0x25, 1, 0x25, 1, 0, 0, 0},
        {true, true, true, 0x46, 0x12, 0, 0x33, 1, 0, 0, 0},
        {false, false, true, 0x9999, 0x0001, 0, 0x0000, 1, 1, 0, 0},
        {false, false, true, 0x1234, 0x4321, 0, 0x5555, 0, 0, 0, 0},
        {false, false, true, 0x0999, 0x0001, 0, 0x1000, 0, 0, 0, 0},
        {true, false, true, 0x0000, 0x0001, 1, 0x9999, 0, 0, 0, 1},
        {true, false, true, 0x1000, 0x0001, 1, 0x0999, 1, 0, 0, 0},
        {false, true, false, 0x7f, 0x01, 0, 0x80, 0, 0, 1, 1},
        {false, false, false, 0xffff, 0x0001, 0, 0x0000, 1, 1, 0, 0},
        {true, false, false, 0x8000, 0x0001, 1, 0x7fff, 1, 0, 1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << (k.sbc ? "SBC " : "ADC ") << std::hex << k.a << " " << k.v << " C=" << int(k.c_in)
                     << (k.m8 ? " 8-bit" : " 16-bit") << (k.decimal ? " decimal" : " binary"));
        native(k.m8, true);
        // At 8 bits the hidden half of A is filled with $AB, so a carry or borrow leaking out of
        // the low byte would change it.
        c->a = static_cast<uint16_t>(k.m8 ? (0xab00 | k.a) : k.a);
        c->flagD = k.decimal;
        c->flagC = k.c_in;
        // $E9 and $69 are the immediate forms. The operand's length follows m, so the program
        // below has one or two operand bytes.
        const uint8_t op = k.sbc ? 0xe9 : 0x69;
        if (k.m8) {
            bus.put(0x8000, {op, uint8_t(k.v)});
        } else {
            bus.put(0x8000, {op, uint8_t(k.v), uint8_t(k.v >> 8)});
        }
        interp816_runOpcode(c);
        EXPECT_EQ(c->a, k.m8 ? (0xab00 | k.want_a) : k.want_a);  // high half kept at 8 bits
        EXPECT_EQ(c->flagC, k.want_c);
        EXPECT_EQ(c->flagZ, k.want_z);
        EXPECT_EQ(c->flagV, k.want_v);
        EXPECT_EQ(c->flagN, k.want_n);
    }
}

// Checks results, flags and stored memory for instructions whose top bit moves from 7 to 15 with
// the width.
TEST_F(Interp816Test, ShiftsAndBitTestsAtBothWidths) {
    struct Case {
        const char* name;
        bool m8;
        std::vector<uint8_t> code;
        uint16_t a, mem;
        uint8_t c_in;
        uint16_t want_a, want_mem;
        uint8_t want_c, want_n, want_z, want_v;
    } cases[] = {
        // clang-format off
        {"LSR abs 16-bit clears N", false, {0x4e, 0x00, 0x20}, 0, 0x8001, 0, 0, 0x4000, 1, 0, 0, 0},
        {"ROR A 8-bit carries in", true, {0x6a}, 0xff02, 0, 1, 0xff81, 0, 0, 1, 0, 0},
        {"ROL abs 8-bit", true, {0x2e, 0x00, 0x20}, 0, 0x80, 0, 0, 0x00, 1, 0, 1, 0},
        {"ASL A 16-bit", false, {0x0a}, 0x4000, 0, 0, 0x8000, 0, 0, 1, 0, 0},
        {"TSB sets Z from A AND old", true, {0x0c, 0x00, 0x20}, 0x0f, 0xf0, 0, 0x0f, 0xff, 0, 0, 1, 0},
        {"TRB clears bits", false, {0x1c, 0x00, 0x20}, 0x00ff, 0x1234, 0, 0x00ff, 0x1200, 0, 0, 0, 0},
        {"BIT abs 16-bit N and V from the operand", false, {0x2c, 0x00, 0x20}, 0x0001, 0xc000, 0,
         0x0001, 0xc000, 0, 1, 1, 1},
        {"BIT # only changes Z", true, {0x89, 0xc0}, 0x0001, 0, 0, 0x0001, 0, 0, 0, 1, 0},
        {"INC abs 8-bit wraps to zero", true, {0xee, 0x00, 0x20}, 0, 0xff, 0, 0, 0x00, 0, 0, 1, 0},
        // clang-format on
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        native(k.m8, true);
        c->db = 0;
        c->a = k.a;
        c->flagC = k.c_in;
        // N, V and Z start at 0, so an expected 1 has to come from the instruction itself.
        c->flagN = c->flagV = c->flagZ = 0;
        bus.put16(0x2000, k.mem);
        std::copy(k.code.begin(), k.code.end(), bus.mem.begin() + 0x8000);
        interp816_runOpcode(c);
        EXPECT_EQ(c->a, k.want_a);
        // An 8-bit row compares just the byte it can have changed; a 16-bit row joins both bytes,
        // low byte first.
        EXPECT_EQ(k.m8 ? bus.mem[0x2000] : bus.mem[0x2000] | (bus.mem[0x2001] << 8), k.want_mem);
        EXPECT_EQ(c->flagC, k.want_c);
        EXPECT_EQ(c->flagN, k.want_n);
        EXPECT_EQ(c->flagZ, k.want_z);
        EXPECT_EQ(c->flagV, k.want_v);
    }
}

// ---- word hooks ----------------------------------------------------------------------------

TEST_F(Interp816Test, WordHooksSeeSixteenBitDataTraffic) {
    // The stages share one context and one bus, and the accept switches and logging stay as the
    // previous stage left them. Check them before moving or inserting a stage.
    c->readWordHook = fake_read_hook;
    c->writeWordHook = fake_write_hook;

    // 16-bit INC on memory: the hook is offered the new value with highFirst set.
    native(false, true);
    bus.put(0x8000, {0xee, 0x00, 0x20});
    // $12FF + 1 carries into the high byte, so the offered $1300 shows that the increment was done
    // on the whole word.
    bus.put16(0x2000, 0x12ff);
    bus.write_hook_accepts = true;
    interp816_runOpcode(c);
    ASSERT_EQ(bus.write_hook_calls.size(), 1u);
    EXPECT_EQ(bus.write_hook_calls[0].low, 0x2000u);
    EXPECT_EQ(bus.write_hook_calls[0].high, 0x2001u);
    EXPECT_EQ(bus.write_hook_calls[0].value, 0x1300);
    EXPECT_TRUE(bus.write_hook_calls[0].highFirst);
    EXPECT_EQ(bus.mem[0x2000], 0xff) << "an accepting hook performs the write itself";

    // Declined: high byte stored before the low byte.
    native(false, true);
    bus.write_hook_accepts = false;
    bus.logging = true;
    // The same INC runs again. Memory still holds $12FF, because the accepting hook stored
    // nothing, so the value written is $1300 once more.
    interp816_runOpcode(c);
    std::vector<Access> writes;
    for (const Access& a : bus.log) {
        if (a.kind == 'w') writes.push_back(a);
    }
    EXPECT_EQ(writes, (std::vector<Access>{{'w', 0x2001, 0x13}, {'w', 0x2000, 0x00}}));

    // A 16-bit store is offered without highFirst and falls back to low then high.
    native(false, true);
    bus.put(0x8000, {0x8d, 0x00, 0x30});
    // $BEEF has two different bytes, which makes the store order visible in the log.
    c->a = 0xbeef;
    bus.write_hook_calls.clear();
    bus.log.clear();
    interp816_runOpcode(c);
    ASSERT_EQ(bus.write_hook_calls.size(), 1u);
    EXPECT_FALSE(bus.write_hook_calls[0].highFirst);
    writes.clear();
    for (const Access& a : bus.log) {
        if (a.kind == 'w') writes.push_back(a);
    }
    EXPECT_EQ(writes, (std::vector<Access>{{'w', 0x3000, 0xef}, {'w', 0x3001, 0xbe}}));

    // A 16-bit immediate is a data word at pb:pc and pb:pc+1 within the bank.
    native(false, true, 0x04, 0xfffe);
    // The opcode is at $FFFE, so the operand's low byte is at $04:FFFF and its high byte wraps to
    // $04:0000. After three bytes pc is $0001, still in bank 4.
    bus.put(0x04fffe, {0xa9, 0x11});
    bus.put(0x040000, {0x22});
    bus.read_hook_calls.clear();
    bus.read_hook_accepts = true;
    // Differs from the $2211 in memory, so A shows that the word came from the hook.
    bus.read_hook_value = 0x5a5a;
    interp816_runOpcode(c);
    // Exactly one call also means that the opcode fetch was not offered.
    ASSERT_EQ(bus.read_hook_calls.size(), 1u);
    EXPECT_EQ(bus.read_hook_calls[0].low, 0x04ffffu);
    EXPECT_EQ(bus.read_hook_calls[0].high, 0x040000u);
    EXPECT_EQ(c->a, 0x5a5a);
    EXPECT_EQ(c->pc, 0x0001);

    // BIT # and the stack never go through the hooks.
    native(false, true);
    // BIT #$8000, PHA, PLA. The read hook is still accepting with $5A5A, so a pull that went
    // through it would also change A.
    bus.put(0x8000, {0x89, 0x00, 0x80, 0x48, 0x68});
    bus.read_hook_calls.clear();
    bus.write_hook_calls.clear();
    c->a = 0x8000;
    for (int i = 0; i < 3; i++) interp816_runOpcode(c);
    EXPECT_TRUE(bus.read_hook_calls.empty());
    EXPECT_TRUE(bus.write_hook_calls.empty());
    EXPECT_EQ(c->a, 0x8000);

    // Interrupt vectors are data words: offered to the hook.
    native(true, true);
    bus.read_hook_value = 0x7777;
    c->nmiPending = 1;
    interp816_runOpcode(c);
    ASSERT_EQ(bus.read_hook_calls.size(), 1u);
    // $FFEA is the native NMI vector. Memory holds VEC_NMI_NATIVE there, so pc = $7777 can only
    // have come from the hook.
    EXPECT_EQ(bus.read_hook_calls[0].low, 0xffeau);
    EXPECT_EQ(c->pc, 0x7777);
}

// ---- block moves and PEA -------------------------------------------------------------------

TEST_F(Interp816Test, BlockMovesOneBytePerStep) {
    // A block move handles one byte per call and leaves pc on itself until the count runs out, so
    // interrupts can be taken between bytes. A holds the number of bytes minus one.
    struct Case {
        const char* name;
        uint8_t opcode;
        bool x8;
        uint16_t a, x, y;
        int steps;
        uint16_t want_x, want_y;
    } cases[] = {
        // clang-format off
        {"MVN with A = 0 moves one byte", 0x54, false, 0, 0x1000, 0x2000, 1, 0x1001, 0x2001},
        {"MVN with A = 2 moves three", 0x54, false, 2, 0x1000, 0x2000, 3, 0x1003, 0x2003},
        {"MVP with A = 2 moves three downwards", 0x44, false, 2, 0x1002, 0x2002, 3, 0x0fff, 0x1fff},
        {"MVN with 8-bit index wraps X and Y in the page", 0x54, true, 1, 0x00ff, 0x00fe, 2, 0x0001,
         0x0000},
        // clang-format on
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        native(true, k.x8);
        bus.put(0x8000, {k.opcode, 0x7e, 0x7f});  // destination bank, then source bank
        for (uint32_t i = 0; i < 0x10000; i += 0x1000) bus.mem[0x7e0000 + i] = 0;
        // Seeds the source with $A0, $A1, $A2 in the order the move will read them: upwards for
        // MVN, downwards for MVP. With an 8-bit index the offsets wrap, so X = $FF is followed by
        // $00.
        for (uint16_t i = 0; i < 3; i++) {
            const uint16_t src = uint16_t(k.x + (k.opcode == 0x54 ? i : -i));
            bus.mem[0x7f0000 | (k.x8 ? src & 0xff : src)] = uint8_t(0xa0 + i);
        }
        // A is a 16-bit count even though this test runs with m = 1.
        c->a = k.a;
        c->x = k.x;
        c->y = k.y;
        c->db = 0;
        for (int s = 0; s < k.steps; s++) {
            EXPECT_EQ(interp816_runOpcode(c), 7);
            // With A = 2 the first two steps end at $8000 with A at 1 and 0; the third takes A to
            // $FFFF and moves on to $8003.
            EXPECT_EQ(c->pc, s + 1 < k.steps ? 0x8000 : 0x8003) << "step " << s;
            const uint16_t dst = uint16_t(k.y + (k.opcode == 0x54 ? s : -s));
            EXPECT_EQ(bus.mem[0x7e0000 | (k.x8 ? dst & 0xff : dst)], 0xa0 + s);
        }
        EXPECT_EQ(c->a, 0xffff);
        EXPECT_EQ(c->x, k.want_x);
        EXPECT_EQ(c->y, k.want_y);
        // db started at 0, so finding $7E shows that the instruction loads it with the destination
        // bank.
        EXPECT_EQ(c->db, 0x7e);
    }
}

// The Y change needs both the switch and the operand $C2AE; the rows take away one condition at a
// time.
TEST_F(Interp816Test, PeaC2aeZeroesYOnlyWhenTheGameAsksForIt) {
    struct Case {
        bool quirk;
        uint16_t operand, want_y;
    } cases[] = {
        {false, 0xc2ae, 0x1234},
        {true, 0xc2ae, 0x0000},
        {true, 0xc2af, 0x1234},
    };
    for (const Case& k : cases) {
        // The switch takes no context, so it holds for the whole process. That is why it is turned
        // off again after the loop: tests that run later would otherwise inherit it.
        interp816_set_pea_c2ae_quirk(k.quirk);
        native(true, false);
        c->y = 0x1234;
        bus.put(0x8000, {0xf4, uint8_t(k.operand), uint8_t(k.operand >> 8)});
        interp816_runOpcode(c);
        EXPECT_EQ(c->y, k.want_y) << "quirk " << k.quirk << " operand " << k.operand;
        // The push itself has to be the same in every row, high byte at $1FFF and low byte at
        // $1FFE. The quirk affects Y alone.
        EXPECT_EQ(bus.mem[0x1fff] << 8 | bus.mem[0x1ffe], k.operand);
        EXPECT_EQ(c->sp, 0x1ffd);
    }
    interp816_set_pea_c2ae_quirk(false);
}

// ---- snapshot block -------------------------------------------------------------------------

TEST_F(Interp816Test, SnapshotBlockLayoutAndRoundTrip) {
    c->a = 0x1234;
    c->x = 0x5678;
    c->y = 0x9abc;
    c->sp = 0x1ff0;
    c->pc = 0x8001;
    c->dp = 0x0300;
    c->pb = 0x12;
    c->db = 0x34;
    c->emulation = 0;
    // Called after emulation is cleared, so S keeps $1FF0. $65 leaves x at 0, which lets X and Y
    // keep their 16-bit values for the image.
    interp816_setFlags(c, 0x65);  // V M I C
    c->irqPending = 1;
    c->waiting = 1;
    c->brkReport = 1;
    c->cycles = 9;  // not part of the block

    // Larger than the block, so that the cursor check shows where saving stops and not where the
    // buffer ends.
    uint8_t image[40] = {};
    SnapshotMemoryStream save;
    snapshot_memory_stream_init_save(&save, image, sizeof image);
    interp816_saveload(c, &save.hdr);
    ASSERT_FALSE(snapshot_stream_failed(&save.hdr));
    ASSERT_EQ(save.cursor, 28u);
    // Fixes the stored format byte by byte: six words, low byte first (A, X, Y, S, PC, DP), then
    // pb and db, then fourteen single bytes, which makes 12 + 2 + 14 = 28. Reordering the struct's
    // fields would break stored snapshots, and this array would show it.
    const uint8_t want[28] = {0x34, 0x12, 0x78, 0x56, 0xbc, 0x9a, 0xf0, 0x1f, 0x01, 0x80, 0x00, 0x03,
                              0x12, 0x34, 1,    0,    1,    0,    1,    0,    0,    1,  // C Z V N I D X M
                              0,    1,    0,    1,    0,    1};  // E irq nmi waiting stopped brkReport
    EXPECT_EQ(std::memcmp(image, want, 28), 0);

    Interp816* other = interp816_init(&bus, fake_read, fake_write);
    SnapshotMemoryStream load;
    // The length is exactly 28, so a load that wanted more bytes would fail the stream.
    snapshot_memory_stream_init_load(&load, image, 28);
    interp816_saveload(other, &load.hdr);
    EXPECT_FALSE(snapshot_stream_failed(&load.hdr));
    EXPECT_EQ(std::memcmp(&other->a, &c->a, INTERP816_SNAPSHOT_BYTES), 0);
    EXPECT_EQ(other->readByte, fake_read) << "callbacks are not part of the block";
    interp816_free(other);

    SnapshotMemoryStream count;
    // A save stream without a buffer still advances its cursor, which gives the block's size
    // without storing it.
    snapshot_memory_stream_init_save(&count, nullptr, 0);
    interp816_saveload(c, &count.hdr);
    EXPECT_EQ(count.cursor, 28u);
}

// A loaded block is brought into a state the CPU can be in, while a truncated one is refused
// whole.
TEST_F(Interp816Test, SnapshotLoadMasksOrRejectsBadBlocks) {
    // Out-of-range values: flag bytes other than 0/1, an emulation-mode S outside page 1 and
    // 16-bit index values with an 8-bit index mode.
    uint8_t bad[28] = {0xff, 0xff, 0xcd, 0xab, 0x34, 0x12, 0x45, 0x23, 0x00, 0x90, 0x00, 0x00, 0x01, 0x02,
                       0x80, 0x02, 0x00, 0xff, 0x00, 0x00, 0x00, 0x00, 0x07, 0x01, 0x00, 0x00, 0x00, 0x00};
    SnapshotMemoryStream load;
    snapshot_memory_stream_init_load(&load, bad, sizeof bad);
    interp816_saveload(c, &load.hdr);
    ASSERT_FALSE(snapshot_stream_failed(&load.hdr));
    // The stored byte was $07. Since it becomes 1, m and x are forced to 1 although their bytes
    // are 0, S = $2345 becomes $0145, and X and Y lose their high bytes.
    EXPECT_EQ(c->emulation, 1);
    EXPECT_EQ(c->sp, 0x0145);
    EXPECT_EQ(c->x, 0x00cd);
    EXPECT_EQ(c->y, 0x0034);
    EXPECT_EQ(c->flagM, 1);
    EXPECT_EQ(c->flagX, 1);
    // The stored bytes for C and Z are $80 and $02, whose lowest bit is 0. Both load as 1, so what
    // counts is being non-zero and not bit 0.
    EXPECT_EQ(c->flagC, 1);
    EXPECT_EQ(c->flagZ, 1);
    EXPECT_EQ(c->flagN, 1);
    // Walks the flag and state bytes as one run, which relies on the struct keeping them next to
    // each other from flagC to brkReport.
    for (const uint8_t* f = &c->flagC; f <= &c->brkReport; f++) EXPECT_LE(*f, 1) << f - &c->flagC;

    // A short block fails the stream and leaves the context exactly as it was.
    const Interp816 before = *c;
    uint8_t good[28] = {};
    SnapshotMemoryStream save;
    snapshot_memory_stream_init_save(&save, good, sizeof good);
    interp816_saveload(c, &save.hdr);
    // The image is a valid save of c with one changed byte, the low half of A. A load that applied
    // fields as it read them would leave $77 there.
    good[0] = 0x77;
    // Only the last byte is absent, so everything before it could be read. The context must still
    // stay unchanged, which means nothing may be applied until the whole block has arrived.
    snapshot_memory_stream_init_load(&load, good, 27);
    interp816_saveload(c, &load.hdr);
    EXPECT_TRUE(snapshot_stream_failed(&load.hdr));
    EXPECT_TRUE(same_state(before, *c));
}

// ---- robustness -------------------------------------------------------------------------------

// Random code over random memory from random states: every access stays within 24 bits and
// the registers never hold what the CPU's mode cannot.
TEST_F(Interp816Test, RandomCodeKeepsRegistersAndAddressesInRange) {
    // A fixed seed makes each run repeat the same sequence, so the run and step printed by a
    // failure can be reached again. Adding or removing an rng() call changes everything after it.
    std::mt19937 rng(0x65816);
    for (size_t i = 0; i < bus.mem.size(); i += 4) {
        const uint32_t r = rng();
        // This overwrites the vectors and handlers from SetUp too, so interrupts lead to random
        // addresses.
        std::memcpy(&bus.mem[i], &r, 4);
    }
    c->readWordHook = fake_read_hook;
    c->writeWordHook = fake_write_hook;
    for (int run = 0; run < 200; run++) {
        c->a = uint16_t(rng());
        c->x = uint16_t(rng());
        c->y = uint16_t(rng());
        c->sp = uint16_t(rng());
        c->dp = uint16_t(rng());
        c->pc = uint16_t(rng());
        c->pb = uint8_t(rng());
        c->db = uint8_t(rng());
        c->emulation = rng() & 1;
        // Has to follow the raw register writes: it puts S in page 1 and trims X and Y where the
        // random mode and flags demand it, so the checks below start from a legal state.
        interp816_setFlags(c, uint8_t(rng()));
        // An accepting read hook supplies 0 and an accepting write hook drops the word, so runs
        // differ in whether words go through the hooks or through memory.
        bus.read_hook_accepts = rng() & 1;
        bus.write_hook_accepts = rng() & 1;
        for (int step = 0; step < 500; step++) {
            // Random code will hit STP and WAI. Clearing both states keeps the run going, and it
            // also keeps idle steps, which return 1, out of the range check below.
            c->stopped = 0;
            c->waiting = 0;
            // An IRQ is requested in about one step of 64 and an NMI in about one of 256, so
            // handlers are entered at random points in the code.
            if ((rng() & 63) == 0) c->irqPending = 1;
            if ((rng() & 255) == 0) c->nmiPending = 1;
            const int cycles = interp816_runOpcode(c);
            ASSERT_GE(cycles, 2);
            ASSERT_LE(cycles, 12);
            if (c->emulation) {
                ASSERT_EQ(c->sp >> 8, 1) << "run " << run << " step " << step;
                ASSERT_EQ(c->flagM & c->flagX, 1);
            }
            if (c->flagX) {
                ASSERT_EQ((c->x | c->y) >> 8, 0) << "run " << run << " step " << step;
            }
            for (const uint8_t* f = &c->flagC; f <= &c->stopped; f++) ASSERT_LE(*f, 1);
        }
        // Every offered word adds a record, so the lists are emptied after each run to keep memory
        // use down over 100,000 steps.
        bus.read_hook_calls.clear();
        bus.write_hook_calls.clear();
    }
    EXPECT_EQ(bus.beyond_24_bits, 0u);
}

// ---- the BRK report (process-wide budget, so checked in a fresh process) ------------------

[[noreturn]] void exit_with(const std::string& fault) {
    if (!fault.empty()) std::fprintf(stderr, "%s\n", fault.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(fault.empty() ? 0 : 1);
}

// Runs three BRKs on a reporting context and three on a quiet one, twice over, resetting each
// in between; returns what was printed.
std::string brk_round(FakeBus* bus) {
    Interp816* quiet = interp816_init(bus, fake_read, fake_write);
    // Left with the switch as init sets it, which is on.
    Interp816* loud = interp816_init(bus, fake_read, fake_write);
    interp816_set_brk_hook_enabled(quiet, false);
    bus->put(0x8000, {0x00, 0x00});
    testing::internal::CaptureStderr();
    // The quiet context goes first and runs as many BRKs as the loud one. If silent BRKs used up
    // the budget, fewer lines than expected would be printed.
    for (Interp816* ctx : {quiet, loud, quiet, loud}) {
        for (int i = 0; i < 3; i++) {
            // The state is rebuilt before each BRK because the previous one moved pc and S. These
            // values also appear in the expected text as m=0 x=0 e=0 sp=$1FFF.
            ctx->emulation = 0;
            interp816_setFlags(ctx, 0);
            ctx->pb = 0;
            ctx->pc = 0x8000;
            ctx->sp = 0x1fff;
            interp816_runOpcode(ctx);
        }
        interp816_reset(ctx);  // keeps each context's switch
    }
    interp816_free(quiet);
    interp816_free(loud);
    // Ends the capture started above. GoogleTest allows one stderr capture at a time, so the two
    // calls must stay paired.
    return testing::internal::GetCapturedStderr();
}

// Returns an empty string on success or a description with the text actually printed. A string is
// used because this runs in the child process, whose result reaches the parent through its exit
// status and stderr.
std::string check_brk_reports(FakeBus* bus) {
    const std::string line =
        "[brk] architectural BRK at $00:8000 (m=0 x=0 e=0 sp=$1FFF) -- vectoring; a guest that "
        "reaches BRK is off the rails\n";
    // Both rounds run in the same process on purpose. The first prints 6 lines, and 8 - 6 = 2 are
    // left for the second, although its contexts are new.
    std::string first = brk_round(bus);
    std::string second = brk_round(bus);
    std::string want_first, want_second;
    for (int i = 0; i < 6; i++) want_first += line;   // the loud context's six
    for (int i = 0; i < 2; i++) want_second += line;  // then the cap of 8 per process
    if (first != want_first) return "first round printed:\n" + first;
    if (second != want_second) return "second round printed:\n" + second;
    return "";
}

// The parent only looks at the exit status; the comparison of the printed lines happens in the
// child.
TEST_F(Interp816Test, BrkReportIsCappedPerProcessAndFollowsItsSwitch) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the budget is unused
    // The empty pattern matches whatever the child wrote to stderr, so the exit status alone
    // decides.
    EXPECT_EXIT(exit_with(check_brk_reports(&bus)), ::testing::ExitedWithCode(0), "");
}

}  // namespace
