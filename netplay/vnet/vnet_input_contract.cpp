/*
 * Compares a predicted input frame with the one that arrived and answers with a significance flag,
 * a correction class or a replace decision. The public functions turn a null parameter record into
 * the defaults and pass the work to small helpers that measure a stick by the larger of its two
 * axes. The classifier and the replace decision are ordered chains of tests in which the first
 * match wins, so moving a test changes the answers. Host hooks can settle the replace decision at
 * fixed points in its chain.
 */
#include "netplay/vnet/vnet_input_contract.h"

namespace {

// The values are positional, in the declaration order of the struct, so a field inserted there
// shifts every value after it.
const VNetInputContractParams k_defaults = {12, 14, 3, 12, 12, 8, 4, 40, 56, 85};

const VNetInputContractParams& params(const VNetInputContractParams* p) {
    return p ? *p : k_defaults;
}

// |v| of a signed byte, 0..128.
int mag(int v) {
    // Working in int lets -128 give 128, which a signed byte cannot hold; axis differences up to
    // 255 pass through here too.
    return v < 0 ? -v : v;
}

int max_mag(const VNetContractFrame& f) {
    const int x = mag(f.stick_x), y = mag(f.stick_y);
    return x > y ? x : y;
}

bool inside(int x, int y, int r) {
    // The region is a square, not a circle: with r = 12 the corner (12, 12) is still inside.
    return mag(x) <= r && mag(y) <= r;
}

bool inside(const VNetContractFrame& f, int r) {
    return inside(f.stick_x, f.stick_y, r);
}

bool digital_axis(int v, int d) {
    // Without the test for d = 0, a centred axis would count as a digital direction whenever the
    // digital checks are switched off.
    return d != 0 && (v == d || v == -d);
}

bool has_digital_axis(const VNetContractFrame& f, int d) {
    return digital_axis(f.stick_x, d) || digital_axis(f.stick_y, d);
}

bool same_sign(int a, int b) {
    return (a > 0 && b > 0) || (a < 0 && b < 0);
}

// A release is a stick that starts outside the radius and either ends inside it or loses more than
// the radius in deflection. With radius 12, going from 80 to 60 is a release (80 > 72), while 70
// to 60 is not.
bool is_release(const VNetContractFrame& c, const VNetContractFrame& r, int radius) {
    if (inside(c, radius)) return false;
    return inside(r, radius) || max_mag(c) > radius + max_mag(r);
}

bool looks_analog(int x, int y, const VNetInputContractParams& p) {
    if (inside(x, y, p.analog_deadzone)) return false;
    // One axis at exactly the digital value is enough to disqualify the stick: with 85, (85, 10)
    // is not analog but (84, 10) is.
    return !digital_axis(x, p.digital_full) && !digital_axis(y, p.digital_full);
}

bool same_intent(int x1, int y1, int x2, int y2, const VNetInputContractParams& p) {
    if (!looks_analog(x1, y1, p) || !looks_analog(x2, y2, p)) return false;
    // Signs are compared where both frames push the axis far enough. With axis_engaged 8, y going
    // from 7 to -7 passes as wobble, but 8 to -8 is a change of intent.
    if (mag(x1) >= p.axis_engaged && mag(x2) >= p.axis_engaged && !same_sign(x1, x2)) return false;
    if (mag(y1) >= p.axis_engaged && mag(y2) >= p.axis_engaged && !same_sign(y1, y2)) return false;
    return true;
}

bool dash_gate_disagree(int x1, int x2, const VNetInputContractParams& p) {
    const int g = p.dash_gate;
    if (g <= 0) return false;
    const bool dash1 = mag(x1) >= g, dash2 = mag(x2) >= g;
    if (dash1 != dash2) return true;
    // Both sides agree about the gate by now, so dash1 means both are dashing, and opposite signs
    // then mean dashes in opposite directions. Two slow walks in opposite directions do not
    // disagree here.
    return x1 != 0 && x2 != 0 && !same_sign(x1, x2) && dash1;
}

bool significant(const VNetContractFrame& p, const VNetContractFrame& a, bool tolerant,
                 const VNetInputContractParams& q) {
    if (p.buttons != a.buttons) return true;
    const int t = tolerant ? q.tolerant_radius : q.release_radius;
    const int d = q.digital_full;
    // This has to come before the distance tests, which would otherwise report the pair. With d =
    // 85, a predicted (0, 85) against an actual (0, 25) is let through although y differs by 60.
    if (tolerant && d != 0) {
        // A digital full tilt on one axis against a near-centred analog value is the same input
        // read by two devices.
        if (digital_axis(p.stick_y, d) && !digital_axis(a.stick_y, d) && mag(p.stick_x) <= 14 &&
            mag(a.stick_x) <= 14 && mag(a.stick_y) <= 25)
            return false;
        if (digital_axis(p.stick_x, d) && !digital_axis(a.stick_x, d) && mag(p.stick_y) <= 14 &&
            mag(a.stick_y) <= 14 && mag(a.stick_x) <= 25)
            return false;
    }
    // Leaving the centre counts however small the step: with t = 12, 12 to 13 on x is significant
    // although the change is 1.
    if (inside(p, t) &&
        (mag(a.stick_x) > t || mag(a.stick_y) > t || mag(a.stick_x) > 25 || mag(a.stick_y) > 25))
        return true;
    // Catches reversals too small for the distance test: x from 5 to -5 differs by 10, under a
    // threshold of 12, yet it counts because both exceed the floor of 4.
    if (mag(p.stick_x) > q.flip_floor && mag(a.stick_x) > q.flip_floor && !same_sign(p.stick_x, a.stick_x))
        return true;
    const int dx = mag(p.stick_x - a.stick_x), dy = mag(p.stick_y - a.stick_y);
    if (dx > q.max_axis_jump || dy > q.max_axis_jump) return true;
    if (t == 0) return dx != 0 || dy != 0;
    return (dx > dy ? dx : dy) > t;
}

}  // namespace

void vnet_input_contract_params_init_defaults(VNetInputContractParams* p) {
    if (p) *p = k_defaults;
}

int vnet_input_contract_stick_looks_analog(int x, int y, const VNetInputContractParams* p) {
    return looks_analog(x, y, params(p)) ? 1 : 0;
}

int vnet_input_contract_stick_same_analog_intent(int x1, int y1, int x2, int y2,
                                                 const VNetInputContractParams* p) {
    return same_intent(x1, y1, x2, y2, params(p)) ? 1 : 0;
}

int vnet_input_contract_stick_dash_gate_disagree_x(int x1, int x2, const VNetInputContractParams* p) {
    return dash_gate_disagree(x1, x2, params(p)) ? 1 : 0;
}

int vnet_input_contract_stick_replace_is_release(const VNetContractFrame* current,
                                                 const VNetContractFrame* replacement,
                                                 const VNetInputContractParams* p) {
    if (!current || !replacement) return 0;
    return is_release(*current, *replacement, params(p).release_radius) ? 1 : 0;
}

int vnet_input_contract_correction_is_significant(const VNetContractFrame* predicted,
                                                  const VNetContractFrame* actual, int tolerant,
                                                  const VNetInputContractParams* p) {
    if (!predicted || !actual) return 1;
    return significant(*predicted, *actual, tolerant != 0, params(p)) ? 1 : 0;
}

int vnet_input_contract_classify_correction(const VNetContractFrame* predicted,
                                            const VNetContractFrame* actual,
                                            const VNetInputContractParams* params_in) {
    if (!predicted || !actual) return VNET_CORRECTION_BUTTONS;
    const VNetInputContractParams& q = params(params_in);
    const VNetContractFrame& p = *predicted;
    const VNetContractFrame& a = *actual;
    if (p.buttons != a.buttons) return VNET_CORRECTION_BUTTONS;
    // Release is tested before press, and both before the analog checks, because a stick that ends
    // or starts near the centre would otherwise fall into OTHER.
    if (is_release(p, a, q.release_radius)) return VNET_CORRECTION_RELEASE;
    if (inside(p, q.tolerant_radius) && !inside(a, q.tolerant_radius)) return VNET_CORRECTION_PRESS;
    // Jitter and drift have meaning just between two analog sticks with the same intent, so
    // whatever fails that is classed here before any distance is measured.
    if (inside(p, q.analog_deadzone) || has_digital_axis(p, q.digital_full) || inside(a, q.analog_deadzone) ||
        has_digital_axis(a, q.digital_full) || !same_intent(p.stick_x, p.stick_y, a.stick_x, a.stick_y, q))
        return VNET_CORRECTION_OTHER;
    const int dx = mag(p.stick_x - a.stick_x), dy = mag(p.stick_y - a.stick_y);
    const int m = dx > dy ? dx : dy;
    // The larger axis change picks the band. With the defaults, x from 50 to 53 is jitter, 50 to
    // 58 is drift and 50 to 70 is OTHER.
    if (q.jitter_max != 0 && m <= q.jitter_max) return VNET_CORRECTION_JITTER;
    // The drift band exists when it reaches beyond the jitter band. The comparison is unsigned, so
    // a negative jitter_max becomes huge and closes the band for an ordinary drift_max.
    if (static_cast<uint32_t>(q.jitter_max) < static_cast<uint32_t>(q.drift_max) && m <= q.drift_max)
        return VNET_CORRECTION_DRIFT;
    return VNET_CORRECTION_OTHER;
}

int vnet_input_contract_stick_replace_decide(const VNetContractFrame* predicted,
                                             const VNetContractFrame* actual, int intent_rules,
                                             const VNetInputContractParams* params_in,
                                             const VNetStickRuleHooks* h) {
    if (!predicted || !actual) return VNET_STICK_REPLACE;
    const VNetInputContractParams& q = params(params_in);
    const VNetInputContractParams* qp = &q;
    const VNetContractFrame& p = *predicted;
    const VNetContractFrame& a = *actual;
    const int f = intent_rules ? 1 : 0;
    // The invented flag is left out of the comparison, so a correct guess counts as the same
    // frame; the hook is consulted just for such guesses.
    if (p.tick == a.tick && p.buttons == a.buttons && p.stick_x == a.stick_x && p.stick_y == a.stick_y)
        return p.invented && h && h->same && h->same(h->user, &a, f, qp) ? VNET_STICK_SAME_BY_HOOK
                                                                         : VNET_STICK_SAME;

    // Selects between two chains: the intent chain runs with intent_rules on and equal buttons,
    // the general one whenever the rules are off.
    bool general = false;
    if (p.buttons != a.buttons) {
        if (f) return VNET_STICK_REPLACE;
        general = true;
    } else {
        // Asked before the release test, so a nonzero answer overrides even a release.
        if (h && h->pre && h->pre(h->user, &a, f, qp)) return VNET_STICK_PRE_HOOK;
        general = !f;
    }

    if (!general) {
        if (is_release(p, a, q.release_radius)) return VNET_STICK_REPLACE;  // a release is always replayed
        if (inside(p, q.analog_deadzone) || has_digital_axis(p, q.digital_full)) return VNET_STICK_REPLACE;
        if (inside(a, q.analog_deadzone) || has_digital_axis(a, q.digital_full)) return VNET_STICK_REPLACE;
        if (!same_intent(p.stick_x, p.stick_y, a.stick_x, a.stick_y, q)) return VNET_STICK_REPLACE;
        // Needed although drift is checked later: x from 50 to 58 is within a drift of 12 but
        // crosses the gate at 56.
        if (dash_gate_disagree(p.stick_x, a.stick_x, q)) return VNET_STICK_REPLACE;
        const int dx = mag(p.stick_x - a.stick_x), dy = mag(p.stick_y - a.stick_y);
        const int m = dx > dy ? dx : dy;
        if (h) {
            // The order matters: delta can accept the change before veto is able to force a
            // replacement.
            if (h->delta && h->delta(h->user, dx, dy, q.jitter_max, p.invented)) return VNET_STICK_DELTA_HOOK;
            if (h->veto && h->veto(h->user)) return VNET_STICK_REPLACE;
            // An invented prediction never reaches the jitter and drift bands below. It survives
            // here through the drift hook, and just for changes up to drift_max.
            if (p.invented) {
                if (m > q.drift_max) return VNET_STICK_REPLACE;
                return h->drift && h->drift(h->user) ? VNET_STICK_DRIFT_HOOK : VNET_STICK_REPLACE;
            }
        } else if (p.invented) {
            return VNET_STICK_REPLACE;
        }
        if (q.jitter_max != 0 && m <= q.jitter_max) return VNET_STICK_JITTER;
        if (static_cast<uint32_t>(q.jitter_max) >= static_cast<uint32_t>(q.drift_max))
            return VNET_STICK_REPLACE;
        return m <= q.drift_max ? VNET_STICK_DRIFT : VNET_STICK_REPLACE;
    }

    if (is_release(p, a, q.release_radius)) return VNET_STICK_REPLACE;
    // The hook gets the larger of the release radius and the prediction's own deflection, so a
    // predicted (30, -20) gives 30. The predicted y travels as a raw byte, -20 arriving as 236.
    const int radius = q.release_radius > max_mag(p) ? q.release_radius : max_mag(p);
    if (h && h->centre && h->centre(h->user, &a, radius, static_cast<uint8_t>(p.stick_y)))
        return VNET_STICK_CENTRE_HOOK;
    return significant(p, a, false, q) ? VNET_STICK_REPLACE : VNET_STICK_NOT_SIGNIFICANT;
}
