// Guards the stick correction rules, which every peer must apply identically: a threshold moved
// by one, a sign test inverted, a hook consulted out of turn or a switch-off value ignored would
// make peers disagree on whether to roll back.
#include "netplay/vnet/vnet_input_contract.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes the stick as plain ints so the tables below can use bare literals, then narrows to int8_t;
// values must stay within -128 to 127 to survive. Two frames built with the default tick of 10
// differ just in what a row spells out, which matters because the decision rules don't treat
// frames with different ticks as the same.
VNetContractFrame f(int x, int y, uint16_t buttons = 0, uint8_t invented = 0, uint32_t tick = 10) {
    VNetContractFrame c{};
    c.tick = tick;
    c.buttons = buttons;
    c.stick_x = static_cast<int8_t>(x);
    c.stick_y = static_cast<int8_t>(y);
    c.invented = invented;
    return c;
}

VNetInputContractParams defaults() {
    VNetInputContractParams p;
    vnet_input_contract_params_init_defaults(&p);
    return p;
}

// Pins the numbers that the boundary rows in the later tests are built on. Changing a default
// means reworking those rows too: 12 and 13, for example, are chosen to sit on either side of the
// release radius.
TEST(VnetInputContract, Defaults) {
    const VNetInputContractParams p = defaults();
    EXPECT_EQ(p.release_radius, 12);
    EXPECT_EQ(p.tolerant_radius, 14);
    EXPECT_EQ(p.jitter_max, 3);
    EXPECT_EQ(p.drift_max, 12);
    EXPECT_EQ(p.analog_deadzone, 12);
    EXPECT_EQ(p.axis_engaged, 8);
    EXPECT_EQ(p.flip_floor, 4);
    EXPECT_EQ(p.max_axis_jump, 40);
    EXPECT_EQ(p.dash_gate, 56);
    EXPECT_EQ(p.digital_full, 85);
    // Passing null has to be harmless; the check is simply that the call returns.
    vnet_input_contract_params_init_defaults(nullptr);
}

TEST(VnetInputContract, PredicateTables) {
    VNetInputContractParams p = defaults();
    // Copies of the defaults with one field set to 0, so a row using them differs from its twin by
    // that switch alone.
    VNetInputContractParams no_digital = p;
    no_digital.digital_full = 0;
    VNetInputContractParams no_gate = p;
    no_gate.dash_gate = 0;
    struct Analog {
        int x, y;
        const VNetInputContractParams* p;
        int want;
    };
    // An analog stick needs an axis beyond the dead zone: 12 isn't enough, 13 is. One axis at
    // exactly 85 or -85 marks the whole stick as digital, even with the other axis at 40. The test
    // is for equality, not for "at least", since -128,-128 still counts as analog. With
    // digital_full at 0, the same 85,40 turns analog.
    for (const Analog& c :
         {Analog{0, 12, &p, 0}, Analog{0, 13, &p, 1}, Analog{85, 40, &p, 0}, Analog{-85, 0, &p, 0},
          Analog{40, -85, &p, 0}, Analog{85, 40, &no_digital, 1}, Analog{-128, -128, &p, 1}})
        EXPECT_EQ(vnet_input_contract_stick_looks_analog(c.x, c.y, c.p), c.want) << c.x << "," << c.y;

    struct Intent {
        int x1, y1, x2, y2, want;
    };
    // Intent breaks when an axis changes sign while engaged on both sides. From 20 to -5 is fine
    // because 5 is below the engaged level of 8; y from 8 to -8 is a reversal, while 7 to -8 is
    // not. The pair 10 and 11 fails for another reason: neither leaves the dead zone of 12, so
    // there is no analog intent to share.
    for (const Intent& c : {Intent{20, 0, 30, 5, 1}, Intent{20, 0, -20, 0, 0}, Intent{20, 0, -5, 20, 1},
                            Intent{10, 0, 11, 0, 0}, Intent{0, 20, 0, -20, 0}, Intent{20, 8, 20, -8, 0},
                            Intent{20, 7, 20, -8, 1}})
        EXPECT_EQ(vnet_input_contract_stick_same_analog_intent(c.x1, c.y1, c.x2, c.y2, &p), c.want)
            << c.x1 << "," << c.y1 << " / " << c.x2 << "," << c.y2;

    struct Gate {
        int x1, x2;
        const VNetInputContractParams* p;
        int want;
    };
    // The gate itself belongs to the outside: 56 against 55 disagrees, 56 against 70 agrees. Two
    // sticks past the gate on opposite sides also disagree, while 50 against -50 doesn't, since
    // neither reaches it. A gate of 0 turns the rule off, so even 60 against -60 passes.
    for (const Gate& c :
         {Gate{60, 50, &p, 1}, Gate{60, -60, &p, 1}, Gate{-60, 60, &p, 1}, Gate{60, 0, &p, 1},
          Gate{50, -50, &p, 0}, Gate{56, 55, &p, 1}, Gate{56, 70, &p, 0}, Gate{60, -60, &no_gate, 0}})
        EXPECT_EQ(vnet_input_contract_stick_dash_gate_disagree_x(c.x1, c.x2, c.p), c.want)
            << c.x1 << "," << c.x2;

    struct Release {
        VNetContractFrame cur, rep;
        int want;
    };
    // A release starts outside the 12 box, so 10,10 to the centre is none. Ending in the box is
    // enough, as in 13,0 to 12,12, but not required: 40 to 20 counts as well, while 40 to 28 and
    // 40 to 30 don't.
    for (const Release& c :
         {Release{f(40, 0), f(5, 3), 1}, Release{f(40, 0), f(20, 0), 1}, Release{f(40, 0), f(30, 0), 0},
          Release{f(10, 10), f(0, 0), 0}, Release{f(13, 0), f(12, 12), 1}, Release{f(40, 0), f(28, 0), 0}})
        EXPECT_EQ(vnet_input_contract_stick_replace_is_release(&c.cur, &c.rep, &p), c.want)
            << int(c.cur.stick_x) << " -> " << int(c.rep.stick_x);
    // Without both frames there is no release to report, so the answer is 0. The significance test
    // below answers 1 in the same situation.
    const VNetContractFrame any = f(40, 0);
    EXPECT_EQ(vnet_input_contract_stick_replace_is_release(nullptr, &any, &p), 0);
    EXPECT_EQ(vnet_input_contract_stick_replace_is_release(&any, nullptr, &p), 0);
}

TEST(VnetInputContract, SignificanceTable) {
    const VNetInputContractParams p = defaults();
    VNetInputContractParams zero = p;
    // A radius of 0 makes the smallest stick change significant, yet identical frames must still
    // compare as unchanged; the two rows at 50,50 hold both halves of that.
    zero.release_radius = 0;
    VNetInputContractParams no_digital = p;
    no_digital.digital_full = 0;
    struct Case {
        VNetContractFrame pred, act;
        int tolerant;
        const VNetInputContractParams* p;
        int want;
        const char* why;
    };
    // Rows come in pairs around a limit, with the strict flag using radius 12 and the tolerant one
    // 14: a move from 0 to 13 is significant in the first and not in the second. The digital
    // exception needs the tolerant flag, a nonzero digital_full and an analog value of at most 25,
    // so 85 against 20 is forgiven and 85 against 26 isn't.
    const Case cases[] = {
        {f(0, 0), f(0, 13), 0, &p, 1, "leaves the 12 box"},
        {f(0, 0), f(0, 12), 0, &p, 0, "stays in the 12 box"},
        {f(0, 0), f(0, 13), 1, &p, 0, "inside the tolerant 14 box"},
        {f(30, 0), f(-30, 0), 0, &p, 1, "x flip"},
        {f(0, 30), f(0, -30), 0, &p, 1, "y flip is not tested, but 60 > 40 is a jump"},
        {f(0, 20), f(0, -20), 0, &p, 1, "40 apart: larger than 12"},
        {f(30, 0), f(38, 0), 0, &p, 0, "8 <= 12"},
        {f(30, 0), f(45, 0), 0, &p, 1, "15 > 12"},
        {f(30, 0), f(30, 0, 1), 0, &p, 1, "buttons differ"},
        {f(0, 85), f(0, 20), 1, &p, 0, "digital y against a near-centred analog y"},
        {f(0, 85), f(0, 20), 1, &no_digital, 1, "digital_full 0 switches the exception off"},
        {f(0, 85), f(0, 26), 1, &p, 1, "analog y beyond 25"},
        {f(-85, 0), f(-20, 3), 1, &p, 0, "digital x against a near-centred analog x"},
        {f(-85, 0), f(-20, 3), 0, &p, 1, "the exception needs the tolerant flag"},
        {f(50, 50), f(51, 50), 0, &zero, 1, "threshold 0: any change"},
        {f(50, 50), f(50, 50), 0, &zero, 0, "threshold 0: no change"},
        {f(60, 0), f(19, 0), 0, &p, 1, "41 > max jump 40"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vnet_input_contract_correction_is_significant(&c.pred, &c.act, c.tolerant, c.p), c.want)
            << c.why;
    // A missing frame counts as significant, so the caller corrects rather than keeping a
    // prediction it couldn't compare.
    const VNetContractFrame any = f(0, 0);
    EXPECT_EQ(vnet_input_contract_correction_is_significant(nullptr, &any, 0, &p), 1);
    EXPECT_EQ(vnet_input_contract_correction_is_significant(&any, nullptr, 0, &p), 1);
}

TEST(VnetInputContract, ClassTable) {
    const VNetInputContractParams p = defaults();
    VNetInputContractParams no_jitter = p;
    no_jitter.jitter_max = 0;
    struct Case {
        VNetContractFrame pred, act;
        const VNetInputContractParams* p;
        int want;
    };
    // Buttons win over any stick class. Limits are inclusive: a change of 3 is jitter, 4 and 12
    // are drift, 13 is other. Setting jitter_max to 0 removes the jitter class, and a change of 1
    // then lands in drift. Size alone doesn't decide: 85 to 80 is just 5 apart, but the digital
    // value keeps it out of drift.
    const Case cases[] = {
        {f(40, 0), f(40, 0, 2), &p, VNET_CORRECTION_BUTTONS},
        {f(40, 0), f(5, 0), &p, VNET_CORRECTION_RELEASE},
        {f(5, 0), f(40, 0), &p, VNET_CORRECTION_PRESS},
        {f(40, 0), f(42, 1), &p, VNET_CORRECTION_JITTER},
        {f(40, 0), f(40, 3), &p, VNET_CORRECTION_JITTER},
        {f(40, 0), f(44, 0), &p, VNET_CORRECTION_DRIFT},
        {f(40, 0), f(52, 0), &p, VNET_CORRECTION_DRIFT},
        {f(40, 0), f(53, 0), &p, VNET_CORRECTION_OTHER},
        {f(40, 0), f(41, 0), &no_jitter, VNET_CORRECTION_DRIFT},
        {f(85, 20), f(80, 20), &p, VNET_CORRECTION_OTHER},
        {f(40, 20), f(40, -20), &p, VNET_CORRECTION_OTHER},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vnet_input_contract_classify_correction(&c.pred, &c.act, c.p), c.want)
            << int(c.pred.stick_x) << "," << int(c.pred.stick_y) << " -> " << int(c.act.stick_x) << ","
            << int(c.act.stick_y);
    // With jitter up to 5 and drift up to 4 there is no room for a drift class. The change of 6 is
    // past both limits and must come out as other.
    VNetInputContractParams drift_below_jitter = p;
    drift_below_jitter.jitter_max = 5;
    drift_below_jitter.drift_max = 4;
    const VNetContractFrame a = f(40, 0), b = f(46, 0);
    EXPECT_EQ(vnet_input_contract_classify_correction(&a, &b, &drift_below_jitter), VNET_CORRECTION_OTHER);
}

// A hook table whose answers and calls a case sets and reads.
struct Hooks {
    // Answers given by the hooks. 0 means the hook declines and the decision goes on, so a fresh
    // object describes a table that is consulted but changes nothing.
    int same = 0, pre = 0, delta = 0, veto = 0, drift = 0, centre = 0;
    std::vector<std::string> calls;
    // Starts at -1, a value no real radius takes, so a hook that never ran can't be mistaken for
    // one that was passed 0.
    int centre_radius = -1;
    int delta_dx = -1;
};

// The lambdas capture nothing, which lets them convert to plain function pointers; their state
// travels through user instead. The table keeps the raw pointer, so the Hooks object must outlive
// each use of it.
VNetStickRuleHooks table(Hooks* h) {
    VNetStickRuleHooks t{};
    t.user = h;
    t.same = [](void* u, const VNetContractFrame*, int, const VNetInputContractParams*) {
        static_cast<Hooks*>(u)->calls.push_back("same");
        return static_cast<Hooks*>(u)->same;
    };
    t.pre = [](void* u, const VNetContractFrame*, int, const VNetInputContractParams*) {
        static_cast<Hooks*>(u)->calls.push_back("pre");
        return static_cast<Hooks*>(u)->pre;
    };
    t.delta = [](void* u, int dx, int, int, uint8_t) {
        static_cast<Hooks*>(u)->calls.push_back("delta");
        static_cast<Hooks*>(u)->delta_dx = dx;
        return static_cast<Hooks*>(u)->delta;
    };
    t.veto = [](void* u) {
        static_cast<Hooks*>(u)->calls.push_back("veto");
        return static_cast<Hooks*>(u)->veto;
    };
    t.drift = [](void* u) {
        static_cast<Hooks*>(u)->calls.push_back("drift");
        return static_cast<Hooks*>(u)->drift;
    };
    t.centre = [](void* u, const VNetContractFrame*, int radius, uint8_t) {
        static_cast<Hooks*>(u)->calls.push_back("centre");
        static_cast<Hooks*>(u)->centre_radius = radius;
        return static_cast<Hooks*>(u)->centre;
    };
    return t;
}

TEST(VnetInputContract, DecisionTable) {
    const VNetInputContractParams p = defaults();
    VNetInputContractParams wide_jitter = p;
    wide_jitter.jitter_max = 12;  // jitter at or above drift: no drift class
    // NONE passes no table at all, while QUIET passes a full one whose hooks all answer 0. Both
    // are needed, since a null table and declining hooks have to lead to the same result. The
    // other values make a single hook answer 1.
    enum HookUse { NONE, QUIET, SAME, PRE, DELTA, VETO, DRIFT, CENTRE };
    struct Case {
        const char* name;
        VNetContractFrame pred, act;
        // With 1 the analog intent rules apply, giving jitter, drift and their hooks. With 0 the
        // outcome rests on significance and the centre hook; the pre hook is asked either way.
        int intent;
        HookUse hooks;
        const VNetInputContractParams* p;
        int want;
    };
    // Many rows are small moves that must still be replaced: 12 to 14 starts in the dead zone, 84
    // to 85 turns digital, and an invented 40 to 41 isn't accepted as jitter without a hook's
    // consent. That consent has a limit too: the drift hook accepts 41 but not 53, which is 13
    // away. A differing tick alone makes frames unequal, so that row reports jitter instead of
    // same.
    const Case cases[] = {
        {"equal frames", f(40, 0), f(40, 0), 1, NONE, &p, VNET_STICK_SAME},
        {"equal frames, invented, same hook", f(40, 0, 0, 1), f(40, 0), 1, SAME, &p, VNET_STICK_SAME_BY_HOOK},
        {"equal frames, real, same hook not asked", f(40, 0), f(40, 0), 1, SAME, &p, VNET_STICK_SAME},
        {"equal but another tick", f(40, 0, 0, 0, 9), f(40, 0), 1, NONE, &p, VNET_STICK_JITTER},
        {"buttons differ", f(40, 0), f(40, 0, 1), 1, NONE, &p, VNET_STICK_REPLACE},
        {"pre hook", f(40, 0), f(41, 1), 1, PRE, &p, VNET_STICK_PRE_HOOK},
        {"jitter", f(40, 0), f(41, 1), 1, NONE, &p, VNET_STICK_JITTER},
        {"drift", f(40, 0), f(48, 0), 1, NONE, &p, VNET_STICK_DRIFT},
        {"beyond drift", f(40, 0), f(53, 0), 1, NONE, &p, VNET_STICK_REPLACE},
        {"jitter at or above drift: no drift", f(40, 0), f(53, 0), 1, NONE, &wide_jitter, VNET_STICK_REPLACE},
        {"dash gate crossed", f(40, 0), f(60, 0), 1, NONE, &p, VNET_STICK_REPLACE},
        {"release", f(40, 0), f(5, 0), 1, NONE, &p, VNET_STICK_REPLACE},
        {"predicted in the dead zone", f(12, 0), f(14, 0), 1, NONE, &p, VNET_STICK_REPLACE},
        {"digital prediction", f(85, 20), f(84, 20), 1, NONE, &p, VNET_STICK_REPLACE},
        {"digital actual", f(84, 20), f(85, 20), 1, NONE, &p, VNET_STICK_REPLACE},
        {"reversed y", f(40, 20), f(40, -20), 1, NONE, &p, VNET_STICK_REPLACE},
        {"invented, no hooks", f(40, 0, 0, 1), f(41, 0), 1, NONE, &p, VNET_STICK_REPLACE},
        {"invented, quiet hooks", f(40, 0, 0, 1), f(41, 0), 1, QUIET, &p, VNET_STICK_REPLACE},
        {"invented, drift hook", f(40, 0, 0, 1), f(41, 0), 1, DRIFT, &p, VNET_STICK_DRIFT_HOOK},
        {"invented beyond drift, drift hook", f(40, 0, 0, 1), f(53, 0), 1, DRIFT, &p, VNET_STICK_REPLACE},
        {"delta hook", f(40, 0), f(41, 0), 1, DELTA, &p, VNET_STICK_DELTA_HOOK},
        {"veto hook", f(40, 0), f(41, 0), 1, VETO, &p, VNET_STICK_REPLACE},
        {"real, quiet hooks: jitter", f(40, 0), f(41, 0), 1, QUIET, &p, VNET_STICK_JITTER},
        {"no intent rules, small", f(0, 0), f(0, 5), 0, NONE, &p, VNET_STICK_NOT_SIGNIFICANT},
        {"no intent rules, large", f(0, 0), f(0, 20), 0, NONE, &p, VNET_STICK_REPLACE},
        {"no intent rules, release", f(40, 0), f(5, 0), 0, NONE, &p, VNET_STICK_REPLACE},
        {"no intent rules, buttons differ, small", f(0, 0, 0), f(0, 1, 4), 0, NONE, &p, VNET_STICK_REPLACE},
        {"no intent rules, centre hook", f(0, 0), f(0, 20), 0, CENTRE, &p, VNET_STICK_CENTRE_HOOK},
        {"no intent rules, pre hook", f(0, 0), f(0, 20), 0, PRE, &p, VNET_STICK_PRE_HOOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Hooks h;
        h.same = c.hooks == SAME;
        h.pre = c.hooks == PRE;
        h.delta = c.hooks == DELTA;
        h.veto = c.hooks == VETO;
        h.drift = c.hooks == DRIFT;
        h.centre = c.hooks == CENTRE;
        const VNetStickRuleHooks t = table(&h);
        EXPECT_EQ(vnet_input_contract_stick_replace_decide(&c.pred, &c.act, c.intent, c.p,
                                                           c.hooks == NONE ? nullptr : &t),
                  c.want);
    }
}

TEST(VnetInputContract, HooksAreAskedInTheirOrderWithTheirArguments) {
    const VNetInputContractParams p = defaults();
    Hooks h;
    VNetStickRuleHooks t = table(&h);
    // The prediction is invented and differs by 5, and every hook declines, so the decision walks
    // the whole intent path. The same hook is absent from the list because the frames aren't
    // equal, and centre because it belongs to the path without intent rules. The delta is actual
    // minus predicted: 45 - 40 = 5.
    const VNetContractFrame pred = f(40, 0, 0, 1), act = f(45, 0);
    EXPECT_EQ(vnet_input_contract_stick_replace_decide(&pred, &act, 1, &p, &t), VNET_STICK_REPLACE);
    EXPECT_EQ(h.calls, (std::vector<std::string>{"pre", "delta", "veto", "drift"}));
    EXPECT_EQ(h.delta_dx, 5);

    // A second recorder keeps the first run's calls out of the list, and the table is rebuilt to
    // point at it.
    Hooks g;
    t = table(&g);
    const VNetContractFrame centred = f(20, -7), moved = f(20, 9);
    EXPECT_EQ(vnet_input_contract_stick_replace_decide(&centred, &moved, 0, &p, &t), VNET_STICK_REPLACE);
    EXPECT_EQ(g.calls, (std::vector<std::string>{"pre", "centre"}));
    EXPECT_EQ(g.centre_radius, 20);  // the larger of 12 and max|predicted|

    // Tables with only some hooks: the missing ones are skipped.
    VNetStickRuleHooks only_drift{};
    only_drift.drift = [](void*) { return 1; };
    EXPECT_EQ(vnet_input_contract_stick_replace_decide(&pred, &act, 1, &p, &only_drift),
              VNET_STICK_DRIFT_HOOK);
    EXPECT_EQ(vnet_input_contract_stick_replace_decide(nullptr, &act, 1, &p, nullptr), VNET_STICK_REPLACE);
    // Null parameters must not stop the decision: the change of 5 still reaches the drift hook, as
    // it did with the defaults.
    EXPECT_EQ(vnet_input_contract_stick_replace_decide(&pred, &act, 1, nullptr, &only_drift),
              VNET_STICK_DRIFT_HOOK);
}

}  // namespace
