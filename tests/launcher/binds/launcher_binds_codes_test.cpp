// Guards binding labels and hotkey chord texts against mouse codes shown as keys, nameless codes
// shown as empty text, modifiers in the wrong order or stored without a key, and labels that
// overrun their 32-byte fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/binds/launcher_binds.h"

namespace {

TEST(BindingLabels, CodesShowAsKeysMouseButtonsOrUnbound) {
    struct Case {
        int32_t code;
        const char* label;
    };
    const Case cases[] = {
        {0, "(unbound)"},   {4, "A"},           {40, "Return"},    {229, "Right Shift"},
        {513, "Mouse1"},    {515, "Mouse3"},    {517, "Mouse5"},   {512, "(unbound)"},
        {518, "(unbound)"}, {300, "(unbound)"}, {-1, "(unbound)"}, {100000, "(unbound)"},
    };
    for (const Case& c : cases) {
        char label[BINDING_LABEL_BYTES];
        std::memset(label, 'x', sizeof label);
        binding_code_label(c.code, label);
        EXPECT_STREQ(label, c.label) << c.code;
    }
}

TEST(BindingChords, ModifiersInFixedOrderThenTheKeyName) {
    constexpr int32_t kS = 's', kF1 = 0x4000003A, kKeypadPlus = 0x40000057, kReturn = '\r';
    constexpr int32_t kNameless = 0x40000000 | 300;
    // Left and right keys of each modifier; GUI (0x0C00), Num Lock (0x1000), Caps Lock (0x2000)
    // never show.
    constexpr uint16_t kLCtrl = 0x0040, kRCtrl = 0x0080, kLAlt = 0x0100, kRAlt = 0x0200, kLShift = 0x0001,
                       kRShift = 0x0002, kIgnored = 0x0C00 | 0x1000 | 0x2000;
    struct Case {
        int32_t keycode;
        uint16_t mods;
        const char* text;
        const char* label;
    };
    const Case cases[] = {
        {kS, 0, "S", "S"},
        {kS, kLCtrl, "Ctrl+S", "Ctrl+S"},
        {kS, kRAlt, "Alt+S", "Alt+S"},
        {kS, kRShift, "Shift+S", "Shift+S"},
        {kS, kRCtrl | kLAlt, "Ctrl+Alt+S", "Ctrl+Alt+S"},
        {kS, kLShift | kLCtrl, "Ctrl+Shift+S", "Ctrl+Shift+S"},
        {kS, kLShift | kRAlt, "Alt+Shift+S", "Alt+Shift+S"},
        {kS, kRShift | kRAlt | kRCtrl | kIgnored, "Ctrl+Alt+Shift+S", "Ctrl+Alt+Shift+S"},
        {kS, kIgnored, "S", "S"},
        {kReturn, kLAlt, "Alt+Return", "Alt+Return"},
        {kF1, kLCtrl | kLShift, "Ctrl+Shift+F1", "Ctrl+Shift+F1"},
        {kKeypadPlus, 0, "Keypad +", "Keypad +"},
        {0, kLCtrl, "None", "(unbound)"},
        {kNameless, kLCtrl | kLShift, "None", "(unbound)"},
        // 33 characters stored whole, shown cut to 31.
        {0x400000D4, kLCtrl | kLAlt | kLShift, "Ctrl+Alt+Shift+Keypad MemSubtract",
         "Ctrl+Alt+Shift+Keypad MemSubtra"},
    };
    for (const Case& c : cases) {
        char text[BINDING_CHORD_BYTES];
        char label[BINDING_LABEL_BYTES];
        binding_chord_text(c.keycode, c.mods, text);
        binding_chord_label(text, label);
        EXPECT_STREQ(text, c.text) << c.keycode << " " << c.mods;
        EXPECT_STREQ(label, c.label) << c.keycode << " " << c.mods;
    }
    char label[BINDING_LABEL_BYTES];
    binding_chord_label("", label);
    EXPECT_STREQ(label, "") << "a hotkey without a default shows nothing";
}

}  // namespace
