// Guards against the SPC700 regressing to the textbook divide (the chip's own results hold
// when the quotient overflows or X is 0), against a halted processor that keeps running, and
// against an instruction trace that a halt prints out of order, twice, or without its switch.
#include "hw/audio/spc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hw/audio/apu.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"

namespace {

struct SpcFixture : ::testing::Test {
    Apu* apu = nullptr;
    Spc* spc = nullptr;
    void SetUp() override {
        apu = apu_init();
        ASSERT_NE(apu, nullptr);
        apu_reset(apu);
        apu->flat_bus = true;
        spc = apu->spc;
    }
    void TearDown() override { apu_free(apu); }
    uint8_t step_at(uint16_t pc, std::initializer_list<uint8_t> code) {
        uint16_t a = pc;
        for (uint8_t b : code) apu->ram[a++] = b;
        spc->pc = pc;
        return spc_runOpcode(spc);
    }
};

// Regression: a plain YA / X with the quotient taken mod 256 gives other values than the chip
// once Y >= 2X, and a divide by zero does not give A = $FF in general.
TEST_F(SpcFixture, DivideMatchesTheChipWhenTheQuotientOverflows) {
    struct Case {
        uint8_t y, a, x;
        uint8_t want_a, want_y;
        bool v, n;
    };
    const Case cases[] = {
        {0x12, 0x34, 0x10, 0x23, 0x04, true, false},  // $1234 / $10: Y < 2X, quotient $123
        {0x00, 0x64, 0x07, 14, 2, false, false},      // plain 100 / 7
        {0xFF, 0x00, 0x02, 3, 250, true, false},      // $FF00 / 2: overflowing circuit result
        {0x12, 0x34, 0x00, 0xED, 0x34, true, true},   // divide by zero: A = $FF - Y, Y = old A
        {0x00, 0x34, 0x00, 0xFF, 0x34, true, true},   // divide by zero with Y = 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << (int)c.y << (int)c.a << "/" << (int)c.x);
        spc->y = c.y;
        spc->a = c.a;
        spc->x = c.x;
        EXPECT_EQ(step_at(0x0200, {0x9E}), 12);
        EXPECT_EQ(spc->a, c.want_a);
        EXPECT_EQ(spc->y, c.want_y);
        EXPECT_EQ(spc->flag_v, c.v);
        EXPECT_EQ(spc->flag_n, c.n);
    }
}

TEST_F(SpcFixture, StoppedProcessorDoesNothingUntilReset) {
    EXPECT_EQ(step_at(0x0300, {0xFF, 0xE8, 0x12}), 3);  // STOP
    EXPECT_TRUE(spc->stopped);
    for (int i = 0; i < 3; i++) EXPECT_EQ(spc_runOpcode(spc), 1);
    EXPECT_EQ(spc->pc, 0x0301);
    EXPECT_EQ(spc->a, 0);
    apu->flat_bus = false;
    apu_reset(apu);
    EXPECT_FALSE(spc->stopped);
    EXPECT_EQ(spc->pc, 0xFFC0);
}

TEST_F(SpcFixture, AHaltPrintsTheTracedInstructionsOldestFirstOnce) {
    PlatformDiagCapture cap;
    platform_env_set("PELLORY_SPC_TRACE", nullptr);
    EXPECT_EQ(step_at(0x0300, {0xFF}), 3);  // STOP, untraced
    EXPECT_TRUE(cap.lines().empty());

    platform_env_set("PELLORY_SPC_TRACE", "0");  // any value turns it on
    apu->flat_bus = false;
    apu_reset(apu);
    apu->flat_bus = true;
    const uint8_t code[] = {0x00, 0xE8, 0x12, 0xFF};  // NOP; MOV A,#$12; STOP
    for (size_t i = 0; i < sizeof code; i++) apu->ram[0x0200 + i] = code[i];
    spc->pc = 0x0200;
    for (int i = 0; i < 3; i++) spc_runOpcode(spc);
    EXPECT_EQ(cap.texts("spc"),
              (std::vector<std::string>{"[spc] HALT at pc=0203 opcode=ff (STOP) after 3 traced insns",
                                        "[spc] 0200: 00", "[spc] 0201: e8", "[spc] 0203: ff"}));

    cap.clear();
    spc_runOpcode(spc);  // stays halted: nothing more is traced or printed
    EXPECT_TRUE(cap.lines().empty());
    apu->flat_bus = false;
    apu_reset(apu);
    apu->flat_bus = true;
    EXPECT_EQ(step_at(0x0400, {0xEF}), 3);  // SLEEP: the ring was emptied by the first halt
    EXPECT_EQ(cap.texts("spc"),
              (std::vector<std::string>{"[spc] HALT at pc=0400 opcode=ef (SLEEP) after 1 traced insns",
                                        "[spc] 0400: ef"}));
    platform_env_set("PELLORY_SPC_TRACE", nullptr);
}

}  // namespace
