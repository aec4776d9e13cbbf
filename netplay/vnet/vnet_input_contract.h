// Analog stick correction rules: whether a late real input that differs from its prediction is
// worth a rollback. Buttons always are; for sticks the rules tell a change of intent (a release
// to the centre, a push out of it, a reversal, a dash-gate crossing, a large jump) from noise
// (jitter, slow drift, a digital full-tilt value). Stateless and pure; every peer must judge the
// same frames the same way. A null parameter record means the defaults.
#pragma once

#include <cstdint>

#include "netplay/vnet/vnet_input_history.h"

struct VNetInputContractParams {
    int32_t release_radius;   // 12: release test; the non-tolerant significance threshold
    int32_t tolerant_radius;  // 14: press-out-of-centre; the tolerant significance threshold
    int32_t jitter_max;       // 3: largest axis change still jitter (0: no jitter)
    int32_t drift_max;        // 12: largest axis change still drift
    int32_t analog_deadzone;  // 12: a stick inside this box does not look analog
    int32_t axis_engaged;     // 8: axes this far out on both frames must agree in sign
    int32_t flip_floor;       // 4: x beyond this on both frames for a sign flip to count
    int32_t max_axis_jump;    // 40: any axis change beyond this is significant
    int32_t dash_gate;        // 56: x separating walking from dashing (0 or less: no gate)
    int8_t digital_full;      // 85: the axis value of a digital direction (0: no such checks)
};

// Optional host hooks of the replace decision; `user` is passed first to each.
struct VNetStickRuleHooks {
    void* user;
    int (*same)(void* user, const VNetContractFrame* actual, int intent_rules,
                const VNetInputContractParams* p);
    int (*pre)(void* user, const VNetContractFrame* actual, int intent_rules,
               const VNetInputContractParams* p);
    int (*delta)(void* user, int dx, int dy, int jitter_max, uint8_t predicted_invented);
    int (*veto)(void* user);
    int (*drift)(void* user);
    int (*centre)(void* user, const VNetContractFrame* actual, int radius, uint8_t predicted_y);
};

enum VNetStickDecision : int {
    VNET_STICK_REPLACE = 0,
    VNET_STICK_SAME_BY_HOOK = 1,
    VNET_STICK_SAME = 2,
    VNET_STICK_PRE_HOOK = 3,
    VNET_STICK_DELTA_HOOK = 4,
    VNET_STICK_JITTER = 5,
    VNET_STICK_DRIFT = 6,
    VNET_STICK_DRIFT_HOOK = 7,
    VNET_STICK_CENTRE_HOOK = 8,
    VNET_STICK_NOT_SIGNIFICANT = 9,
};

enum VNetCorrectionClass : int {
    VNET_CORRECTION_BUTTONS = 0,
    VNET_CORRECTION_RELEASE = 1,
    VNET_CORRECTION_PRESS = 2,
    VNET_CORRECTION_JITTER = 3,
    VNET_CORRECTION_DRIFT = 4,
    VNET_CORRECTION_OTHER = 5,
};

// ---- vnet_input_contract.cpp ------------------------------------------------------------
void vnet_input_contract_params_init_defaults(VNetInputContractParams* p);
int vnet_input_contract_stick_looks_analog(int x, int y, const VNetInputContractParams* p);
int vnet_input_contract_stick_same_analog_intent(int x1, int y1, int x2, int y2,
                                                 const VNetInputContractParams* p);
int vnet_input_contract_stick_dash_gate_disagree_x(int x1, int x2, const VNetInputContractParams* p);
// False when either frame is null.
int vnet_input_contract_stick_replace_is_release(const VNetContractFrame* current,
                                                 const VNetContractFrame* replacement,
                                                 const VNetInputContractParams* p);
// True when either frame is null.
int vnet_input_contract_correction_is_significant(const VNetContractFrame* predicted,
                                                  const VNetContractFrame* actual, int tolerant,
                                                  const VNetInputContractParams* p);
// Class 0..5 (0 when either frame is null).
int vnet_input_contract_classify_correction(const VNetContractFrame* predicted,
                                            const VNetContractFrame* actual,
                                            const VNetInputContractParams* p);
// Decision 0..9 (0, replace, when either frame is null); `hooks` may be null.
int vnet_input_contract_stick_replace_decide(const VNetContractFrame* predicted,
                                             const VNetContractFrame* actual, int intent_rules,
                                             const VNetInputContractParams* p,
                                             const VNetStickRuleHooks* hooks);
