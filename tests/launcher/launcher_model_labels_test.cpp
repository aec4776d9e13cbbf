// Guards the launcher's small text services against name tables read past their end, a player
// index outside the model's arrays, a gamepad shown by its generic name when a better one is
// known, relay refusals matched loosely or by the flag's high bits, and a null text handed on.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher_model_fixture.h"

namespace {

TEST(LauncherLabels, NameTablesAnswerQuestionMarksOutsideTheirRange) {
    using Name = const char* (*)(int);
    // The function pointer lets three name tables share one loop, since each takes an index and
    // returns a text.
    struct Case {
        Name name;
        int index;
        const char* text;
    };
    // For each table the rows pair the last valid index with the first one past it: 11 and 12 for
    // buttons, 17 and 18 for hotkeys, 7 and 8 for views. The extreme int values check that no
    // arithmetic on the index brings it back into range.
    const Case cases[] = {
        {launcher_button_name, 0, "Up"},
        {launcher_button_name, 7, "Y"},
        {launcher_button_name, 11, "Select"},
        {launcher_button_name, 12, "?"},
        {launcher_button_name, -1, "?"},
        {launcher_hotkey_name, 0, "Fullscreen"},
        {launcher_hotkey_name, 13, "Resume live solar"},
        {launcher_hotkey_name, 17, "Fast-forward toggle"},
        {launcher_hotkey_name, 18, "?"},
        {launcher_hotkey_name, -1, "?"},
        {launcher_hotkey_name, INT_MIN, "?"},
        {launcher_view_name, 0, "Dashboard"},
        {launcher_view_name, 5, "Assist Tools"},
        {launcher_view_name, 7, "Lobby"},
        {launcher_view_name, 8, "?"},
        {launcher_view_name, INT_MAX, "?"},
    };
    for (const Case& c : cases) EXPECT_STREQ(c.name(c.index), c.text) << c.index;
}

TEST(LauncherLabels, RelayErrorTextsMatchWholeCodesAndTheFlagsLowByte) {
    // The code starts with a complete valid code, so a comparison that stops at the known length
    // would wrongly accept it. The expected answer is null.
    const std::string long_code = "relay_unavailable" + std::string(300, 'x');
    struct Case {
        const char* code;
        int flag;
        const char* starts;  // null: no text
    };
    // Only the low byte of the flag counts. 256 has a low byte of 0 and reads as unset, while
    // 0x101 has 1 and 0x80 is nonzero, so both read as set. INT_MIN also has a zero low byte.
    // Codes must match in full and in case, so "relay" and the upper-case form give no text.
    const Case cases[] = {
        {"ice_not_connected", 0, "Couldn't start: not every player"},
        {"host_relay_unproven", 1, "Couldn't start through the host: a guest hasn't proven"},
        {"host_relay_spectators", 0, "A match carried by the host can't include spectators."},
        {"relay_unavailable", 1, "Couldn't start through the host. A guest has no connection"},
        {"relay_unavailable", 0x80, "Couldn't start through the host. A guest has no connection"},
        {"relay_unavailable", 0, "Couldn't start through the host. A guest can't reach your port"},
        {"relay_unavailable", 256, "Couldn't start through the host. A guest can't reach your port"},
        {"relay_unavailable", INT_MIN, "Couldn't start through the host. A guest can't reach your port"},
        {"relay_unavailable", 0x101, "Couldn't start through the host. A guest has no connection"},
        {nullptr, 1, nullptr},
        {"", 1, nullptr},
        {"relay", 1, nullptr},
        {"ICE_NOT_CONNECTED", 0, nullptr},
        {long_code.c_str(), 1, nullptr},
    };
    for (const Case& c : cases) {
        // Building a std::string from null is undefined, so the null code gets its own label. The
        // cut at 40 characters keeps the long code from filling the trace.
        SCOPED_TRACE(c.code ? std::string(c.code).substr(0, 40) : "(null)");
        const char* text = launcher_model_relay_error_text(c.code, c.flag);
        if (!c.starts) {
            EXPECT_EQ(text, nullptr);
            continue;
        }
        // This must stop the test on null, because strncmp below would read through the pointer.
        ASSERT_NE(text, nullptr);
        // Only the opening words are compared, enough to tell the two relay_unavailable texts
        // apart; one message is checked in full after the loop.
        EXPECT_EQ(std::strncmp(text, c.starts, std::strlen(c.starts)), 0) << text;
    }
    EXPECT_STREQ(launcher_model_relay_error_text("host_relay_spectators", 0),
                 "A match carried by the host can't include spectators. Remove them and press Play again.");
}

TEST(LauncherLabels, PlayerSourceLabelShowsTheBestKnownName) {
    struct Case {
        const char* name;
        int player;  // as passed
        int slot;    // the player whose fields are filled
        int32_t source;
        const char* pad_name;
        const char* guid;
        bool mouse_offered, mouse_on;
        const char* text;
    };
    // Any source of 2 or more counts as a gamepad, even 5, and a negative one reads as none. The
    // guid replaces a name that is empty or just "Gamepad". The mouse is added only for player 1,
    // and only when it is both offered and on. Index -1 reads player 1, while 8 and 11 read player
    // 8.
    const Case cases[] = {
        {"none", 0, 0, 0, "", "", false, false, "None"},
        {"negative source", 2, 2, -4, "Pad", "", false, false, "None"},
        {"keyboard", 1, 1, 1, "", "", true, true, "Keyboard"},
        {"keyboard and mouse", 0, 0, 1, "", "", true, true, "Keyboard + Mouse"},
        {"mouse not offered", 0, 0, 1, "", "", false, true, "Keyboard"},
        {"mouse off", 0, 0, 1, "", "", true, false, "Keyboard"},
        {"index -1 reads player 1", -1, 0, 1, "", "", true, true, "Keyboard + Mouse"},
        {"pad name", 3, 3, 2, "Arcade Stick", "0300abcd", false, false, "Arcade Stick"},
        {"generic name shows the guid", 3, 3, 2, "Gamepad", "0300abcd", false, false, "0300abcd"},
        {"empty name shows the guid", 3, 3, 2, "", "0300abcd", false, false, "0300abcd"},
        {"nothing known", 3, 3, 5, "", "", false, false, "Gamepad"},
        {"index 8 reads player 8", 8, 7, 2, "Last Pad", "", false, false, "Last Pad"},
        {"index 11 reads player 8", 11, 7, 1, "", "", true, true, "Keyboard"},
    };
    for (const Case& c : cases) {
        // Each row gets its own model, so a name or guid from an earlier row can't show up in a
        // later label.
        auto m = blank_model();
        m->mouse_offered = c.mouse_offered;
        m->settings.mouse_enabled = c.mouse_on;
        m->settings.player_source[c.slot] = c.source;
        // strcpy checks no size, so names and guids added to the table must stay short enough for
        // the model's fixed arrays.
        std::strcpy(m->pad_name[c.slot], c.pad_name);
        std::strcpy(m->settings.gamepad_guid[c.slot], c.guid);
        EXPECT_STREQ(launcher_model_player_src_label(m.get(), c.player), c.text) << c.name;
    }
    EXPECT_STREQ(launcher_model_player_src_label(nullptr, 0), "");
}

TEST(LauncherLabels, ScaleAndFrequencyLabels) {
    auto m = blank_model();
    // Scales below 1 are shown as 1x, so 0 and -9 give the same label. INT_MAX checks that the
    // longest number is printed whole.
    const std::pair<int32_t, const char*> scales[] = {
        {3, "3x"}, {0, "1x"}, {-9, "1x"}, {INT_MAX, "2147483647x"}};
    for (auto [scale, text] : scales) {
        m->settings.window_scale = scale;
        EXPECT_STREQ(launcher_model_scale_label(m.get()), text);
    }
    // Unlike the scale, the frequency is printed as stored, with no lower limit. INT_MIN gives the
    // longest text, sign included.
    const std::pair<int32_t, const char*> rates[] = {{32040, "32040 Hz"}, {INT_MIN, "-2147483648 Hz"}};
    for (auto [rate, text] : rates) {
        m->settings.audio_freq = rate;
        EXPECT_STREQ(launcher_model_freq_label(m.get()), text);
    }
    EXPECT_STREQ(launcher_model_scale_label(nullptr), "");
    EXPECT_STREQ(launcher_model_freq_label(nullptr), "");
}

TEST(LauncherLabels, TheTextHookHandsTextsBackUnchanged) {
    const char* text = "Play";
    // This compares addresses, not characters: the hook must return the very pointer it was given.
    // Null is the exception and comes back as an empty string, so callers can print the result
    // directly.
    EXPECT_EQ(launcher_i18n_text(text), text);
    ASSERT_NE(launcher_i18n_text(nullptr), nullptr);
    EXPECT_STREQ(launcher_i18n_text(nullptr), "");
    EXPECT_STREQ(launcher_i18n_language(), "en");
}

}  // namespace
