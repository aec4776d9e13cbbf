// A launcher model built by hand for the setting operations: zeroed as the model's initialisation
// starts, with only the fields a test sets filled in; and the table rows the setting tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "launcher/launcher_model.h"

// The model is some 70 KB; it lives on the heap.
inline std::unique_ptr<LauncherModel> blank_model() {
    return std::make_unique<LauncherModel>();
}

using ModelOp = void (*)(LauncherModel*);
using ModelLabel = const char* (*)(const LauncherModel*);
using SettingField = int32_t LauncherSettings::*;

// One operation on one setting: `from` before, `to` after.
struct SettingStep {
    const char* name;
    ModelOp op;
    SettingField field;
    int32_t from, to;
};

// A label of one setting holding `value`.
struct SettingLabel {
    ModelLabel label;
    SettingField field;
    int32_t value;
    const char* text;
};

// Each step runs on a fresh model that `offer` has prepared (the features the host offers).
template <size_t N>
void expect_steps(const SettingStep (&steps)[N], void (*offer)(LauncherModel*)) {
    for (const SettingStep& s : steps) {
        auto m = blank_model();
        offer(m.get());
        m->settings.*s.field = s.from;
        s.op(m.get());
        EXPECT_EQ(m->settings.*s.field, s.to) << s.name << " from " << s.from;
    }
}

template <size_t N>
void expect_labels(const SettingLabel (&cases)[N]) {
    for (const SettingLabel& c : cases) {
        auto m = blank_model();
        m->settings.*c.field = c.value;
        EXPECT_STREQ(c.label(m.get()), c.text) << c.value;
    }
}
