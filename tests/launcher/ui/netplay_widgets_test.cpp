// The shared netplay widgets: a chat panel that sends blank lines, loses a typed line on failure,
// loses the keyboard after Enter or stops following new lines; a flag drawn for a code that is
// not two letters; other players' texts taken as formats or widget labels.
#include "launcher/ui/netplay_widgets.h"

#include <cstring>
#include <string>
#include <vector>

#include "launcher/emoji.h"
#include "launcher_screen_fixture.h"
#include "netplay/vantrel_moderation.h"

namespace {

// An in-memory chat behind the panel's callbacks. The panel reads `lines` through count and get,
// and each text it sends is recorded in `sent`. A sent text is not added to `lines`, so a test of
// sending leaves the log as it was.
struct FakeChat {
    std::vector<VantrelLauncherCNetplayChatLine> lines;
    std::vector<std::string> sent;
    int send_answer = 0;

    static FakeChat& of(void* u) { return *static_cast<FakeChat*>(u); }
    static int send(void* u, const char* text) {
        of(u).sent.emplace_back(text);
        return of(u).send_answer;
    }
    static int count(void* u) { return static_cast<int>(of(u).lines.size()); }
    // Answers 1 with a copy of the line, or 0 for an index out of range, and then `out` is left
    // untouched. The negative test comes first because the cast would turn -1 into a huge size.
    static int get(void* u, int index, VantrelLauncherCNetplayChatLine* out) {
        if (index < 0 || static_cast<size_t>(index) >= of(u).lines.size()) return 0;
        *out = of(u).lines[static_cast<size_t>(index)];
        return 1;
    }
    // The table carries `this` as the user pointer, which of() casts back, so the fake must stay
    // in place while the table is in use.
    ChatPanelIo io() { return ChatPanelIo{this, send, count, get}; }

    void add(const char* sender, const char* account, const char* text, int own = 0, int system = 0) {
        VantrelLauncherCNetplayChatLine line{};
        std::snprintf(line.sender, sizeof line.sender, "%s", sender);
        std::snprintf(line.sender_account, sizeof line.sender_account, "%s", account);
        std::snprintf(line.text, sizeof line.text, "%s", text);
        line.own_line = own;
        line.system_line = system;
        // Sequences start at 1, above the fixture's initial `seq` of 0, so the first line already
        // counts as new; the 40th line gets 40.
        line.sequence = static_cast<int>(lines.size()) + 1;
        lines.push_back(line);
    }
};

class NetplayWidgets : public LauncherScreenTest {
   protected:
    void SetUp() override {
        LauncherScreenTest::SetUp();
        build();
        model->np_mode = 2;
        vantrel_moderation_load(".");
    }
    // The panel alone in a window `height` tall.
    void draw(float height = 400.0f) {
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
            ImGui::SetNextWindowSize(ImVec2(600.0f, height));
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
            // `edit`, `seq` and `refocus` belong to the fixture because the panel changes them
            // through these arguments and they must last from one frame to the next.
            draw_chat_panel(model.get(), theme, chat.io(), "test_chat", "CHAT", "Nothing said yet.",
                            "Say something", "Chat is down.", edit, &seq, &refocus);
            ImGui::End();
        });
    }
    const UiProbeItem* edit_field() { return ui.find("##chat_edit"); }
    // ActiveId is the item that holds the keyboard in ImGui. A field that was not drawn counts as
    // inactive.
    bool edit_active() {
        const UiProbeItem* item = edit_field();
        return item && ImGui::GetCurrentContext()->ActiveId == item->id;
    }
    // ImGui builds a child window's name from its parent's name, its own and an id, hence the
    // search for a part of it. Windows no longer drawn stay in the list, so Active is checked too.
    const ImGuiWindow* log_window() {
        for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && std::strstr(w->Name, "##chat_log")) return w;
        return nullptr;
    }
    // The frame between typing and Enter lets the field take in the characters before the key
    // arrives. A failed click ends only this helper, not the test that called it.
    void type_and_enter(const char* text) {
        ASSERT_TRUE(ui.click("##chat_edit"));
        ui.type(text);
        draw();
        ui.key(ImGuiKey_Enter);
    }

    FakeChat chat;
    char edit[NP_CHAT_EDIT_BYTES] = {};
    // The sequence of the newest line the log has followed.
    int32_t seq = 0;
    uint8_t refocus = 0;
};

TEST_F(NetplayWidgets, SendTrimsRefusesBlanksAndKeepsTheLineOnFailure) {
    draw();
    EXPECT_TRUE(drew("Nothing said yet."));

    // Blanks only: nothing is sent and the blanks stay.
    type_and_enter("   ");
    EXPECT_TRUE(chat.sent.empty());
    EXPECT_STREQ(edit, "   ");

    // A failed send keeps the (trimmed) line and shows the failure text.
    std::memset(edit, 0, sizeof edit);
    chat.send_answer = 1;
    type_and_enter("  hi there ");
    // The fake records a text before it answers, so the refused send is listed too, already
    // without its outer blanks.
    EXPECT_EQ(chat.sent, std::vector<std::string>{"hi there"});
    EXPECT_STREQ(edit, "hi there");
    EXPECT_STREQ(model->np_status, "Chat is down.");

    // The Send button sends as Enter does; a sent line empties the field.
    chat.send_answer = 0;
    // Cleared by hand, so the last check shows that a successful send writes no failure text.
    model->np_status[0] = '\0';
    ASSERT_TRUE(ui.click("Send"));
    EXPECT_EQ(chat.sent.back(), "hi there");
    EXPECT_STREQ(edit, "");
    EXPECT_STREQ(model->np_status, "");
}

TEST_F(NetplayWidgets, EnterKeepsTheKeyboardInTheEditLine) {
    draw();
    type_and_enter("hello");
    EXPECT_EQ(chat.sent, std::vector<std::string>{"hello"});
    // The keyboard comes back on a frame after the Enter, and `refocus` must then be 0 again, or
    // the request would still be pending.
    draw();
    EXPECT_TRUE(edit_active()) << "the field takes the keyboard back after Enter";
    EXPECT_EQ(refocus, 0);
    // Typing goes on without a click.
    ui.type("again");
    draw();
    ui.key(ImGuiKey_Enter);
    EXPECT_EQ(chat.sent.back(), "again");
}

TEST_F(NetplayWidgets, LogFollowsNewLinesOnly) {
    for (int i = 0; i < 40; i++) chat.add("Ada", "acc-ada", ("line " + std::to_string(i)).c_str());
    // ImGui works out the scroll range from the previous frame's content and applies a scroll
    // request on a later frame, so the position is read after two frames.
    draw(300.0f);
    draw(300.0f);
    const ImGuiWindow* log = log_window();
    ASSERT_NE(log, nullptr);
    // Without an overflowing log, Scroll and ScrollMax would both be 0 and the checks below would
    // prove nothing.
    ASSERT_GT(log->ScrollMax.y, 0.0f);
    EXPECT_FLOAT_EQ(log->Scroll.y, log->ScrollMax.y);
    EXPECT_EQ(seq, 40);

    // The reader scrolls up: no new line, the log stays where the reader put it.
    ImGui::SetScrollY(const_cast<ImGuiWindow*>(log), 0.0f);
    // SetScrollY only sets a target, which the next frame applies.
    draw(300.0f);
    draw(300.0f);
    EXPECT_FLOAT_EQ(log_window()->Scroll.y, 0.0f);

    // Sequence 41 is above the stored 40, so the log goes to its end even though the reader had
    // scrolled to the top.
    chat.add("Bob", "acc-bob", "new line");
    draw(300.0f);
    draw(300.0f);
    EXPECT_FLOAT_EQ(log_window()->Scroll.y, log_window()->ScrollMax.y);
    EXPECT_EQ(seq, 41);
}

TEST_F(NetplayWidgets, IgnoredSendersVanishExceptTheLocalPlayer) {
    vantrel_moderation_set("acc-ign", "Ign", VANTREL_MODERATION_IGNORED);
    vantrel_moderation_set("acc-blk", "Blk", VANTREL_MODERATION_BLOCKED);
    chat.add("Ignored", "acc-ign", "from ignored");
    chat.add("Blocked", "acc-blk", "from blocked");
    // The account is the blocked one, but own_line is 1, and that outranks the block.
    chat.add("Me", "acc-blk", "my own line", 1);
    chat.add("", "", "server notice %n%s", 0, 1);
    // A line without a sender name is drawn with "?" in its place.
    chat.add("", "acc-x", "nameless");
    // ImGui hides what follows "##" in a widget label, so this sender shows whole only when drawn
    // as plain text.
    chat.add("##x", "acc-y", "%n%n and a\x01 control");
    draw();
    EXPECT_FALSE(drew("from ignored"));
    EXPECT_FALSE(drew("from blocked"));
    EXPECT_TRUE(drew("my own line"));
    EXPECT_TRUE(drew("server notice %n%s"));
    EXPECT_TRUE(drew("?"));
    EXPECT_TRUE(drew("##x"));
    EXPECT_TRUE(drew("%n%n and a"));
    // The own line's sender is in the success colour, another's in the accent colour.
    const std::vector<UiDrawnText> texts = ui.texts();
    ASSERT_NE(ui.drawn(texts, "Me"), nullptr);
    EXPECT_EQ(ui.drawn(texts, "Me")->color, ImGui::GetColorU32(theme.ok));
    ASSERT_NE(ui.drawn(texts, "##x"), nullptr);
    EXPECT_EQ(ui.drawn(texts, "##x")->color, ImGui::GetColorU32(theme.accent));
}

TEST_F(NetplayWidgets, FlagOnlyForTwoLetters) {
    const bool pictures = vantrel_emoji_backend_available() != 0;
    struct Case {
        const char* code;
        const char* fallback;  // drawn without a picture; null: nothing at all
    } const cases[] = {
        {"se", "[SE]"},   {"US", "[US]"},  {"Z1", nullptr}, {"", nullptr},
        {"USA", nullptr}, {"%n", nullptr}, {"##", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ui.frame([&] {
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::TextUnformatted("before");
            np_draw_country_flag(theme, c.code);
            ImGui::TextUnformatted("after");
            ImGui::End();
        });
        const std::vector<UiDrawnText> texts = ui.texts();
        const UiDrawnText* before = ui.drawn(texts, "before");
        const UiDrawnText* after = ui.drawn(texts, "after");
        ASSERT_TRUE(before && after);
        // A refused code must leave the layout alone: two texts in all, the second on the next
        // line.
        if (!c.fallback) {
            EXPECT_EQ(texts.size(), 2u) << "nothing between the two texts";
            EXPECT_GT(after->pos.y, before->pos.y) << "the cursor did not stay on the line";
            continue;
        }
        EXPECT_FLOAT_EQ(after->pos.y, before->pos.y) << "the cursor stays on the line";
        // The bracketed code, "[SE]" for "se", is expected only when neither the emoji backend nor
        // flags are available; otherwise only the position is checked.
        if (!pictures && !vantrel_emoji_flags_available()) {
            ASSERT_NE(ui.drawn(texts, c.fallback), nullptr);
            EXPECT_EQ(ui.drawn(texts, c.fallback)->color, ImGui::GetColorU32(theme.text_muted));
        }
    }
}

TEST_F(NetplayWidgets, CopyableFieldIsReadOnly) {
    // The address takes 9 of the 32 bytes, so a typed "x" would fit: if the text stays the same,
    // that is not for lack of room.
    char text[32] = "10.0.0.5";
    ui.frame([&] {
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        np_copyable_readonly_input("##ip", text, sizeof text, theme);
        ImGui::End();
    });
    ASSERT_TRUE(ui.click("##ip"));
    ui.type("x");
    // The typed character reaches the field on this second frame, where an editable field would
    // write it into `text`.
    ui.frame([&] {
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        np_copyable_readonly_input("##ip", text, sizeof text, theme);
        ImGui::End();
    });
    EXPECT_STREQ(text, "10.0.0.5");
    EXPECT_EQ(ui.drawn(ui.texts(), "10.0.0.5")->color, ImGui::GetColorU32(theme.text_muted));
}

}  // namespace
