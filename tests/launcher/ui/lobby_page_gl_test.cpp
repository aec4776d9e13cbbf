// What the lobby view looks like through the OpenGL renderer with the shipped fonts and the
// system's colour emoji: the seat tables, a spectator, the chat column and the bar under them,
// once for the host of a four-seat room and once for a guest in it, each compared with a picture
// a person checked. Guards against clipped names and status words, tables that overlap the chat column,
// and a footer whose right-hand control leaves the bar.

#include "fake_netplay_table.h"
#include "launcher/emoji.h"
#include "launcher/ui/lobby_page.h"
#include "launcher_screen_fixture.h"

namespace {

VantrelLauncherCNetplayMember seat(int number, const char* name, const char* country, int latency,
                                   bool ready = true) {
    VantrelLauncherCNetplayMember m = FakeNetplayTable::member(number, name, ready);
    std::snprintf(m.country, sizeof m.country, "%s", country);
    m.latency_ms = latency;
    return m;
}

VantrelLauncherCNetplayChatLine line(const char* sender, const char* text, int sequence, bool own = false,
                                     bool system = false) {
    VantrelLauncherCNetplayChatLine l{};
    std::snprintf(l.sender, sizeof l.sender, "%s", sender);
    std::snprintf(l.text, sizeof l.text, "%s", text);
    std::snprintf(l.message_id, sizeof l.message_id, "m%d", sequence);
    l.own_line = own;
    l.system_line = system;
    l.sequence = sequence;
    return l;
}

class LobbyPageGl : public LauncherScreenTest {
   protected:
    void SetUp() override {
        LauncherScreenTest::SetUp();
        // The flags come from the colour font, as in the reference pictures.
        vantrel_emoji_flags_unload();
        s_swap_decline_until = 0.0;
        s_lobby_rom_dismissed = false;
        descriptor.netplay_enabled = 1;
        descriptor.netplay_callbacks = np.table();
        build();
        choose_rom();
        for (const char* slot : {"pump", "member_count", "member_get", "seat_move_self", "seat_swap_request",
                                 "chat_send", "chat_count", "chat_get", "request_start"})
            np.on(slot);
        np.on("in_lobby", {1});
        np.on("lobby_max_slots", {4});
        np.on("lobby_allow_spectators", {1});
        np.on("lobby_max_spectators", {2});
        np.on("spectator_slot", {8});
        np.chat = {
            line("", "Ann created the room.", 1, false, true), line("Ann", "Welcome! Four seats tonight.", 2),
            line("Bob", "Hi all, ready when you are.", 3), line("Cleo", "Still picking my ROM, one sec", 4),
            line("Dee", "I'll watch this round.", 5)};
    }
    // The room as `local` (0 = Ann, the host; 1 = Bob) sees it: Ann, Bob and Cleo seated, P4
    // open, Dee watching from S1.
    void room(int local, bool cleo_ready) {
        np.on("is_host", {local == 0 ? 1 : 0});
        np.members = {seat(0, "Ann", "SE", -1), seat(1, "Bob", "BR", 38),
                      seat(2, "Cleo", "JP", 142, cleo_ready), seat(8, "Dee", "CA", 67)};
        np.members[0].is_host = 1;
        np.members[3].spectator = 1;
        np.members[static_cast<size_t>(local)].is_local = 1;
        if (local == 0) {
            np.on("move_member");
            np.on("kick_member");
        }
        for (VantrelLauncherCNetplayChatLine& l : np.chat)
            l.own_line = std::strcmp(l.sender, local ? "Bob" : "Ann") == 0;
        model->view = LAUNCHER_VIEW_LOBBY;
    }
    // Draws the page and its bar at 960 × 640 and compares it with the reference NAME.
    void expect_frame(const char* name) {
        if (!vantrel_emoji_backend_available())
            PELLORY_TEST_NEEDS("no colour emoji font (fonts-noto-color-emoji)");
        // The page fills the window above the bar the launcher frame's footer hands to it; the
        // page is 928 wide, so the chat column sits beside the seat tables.
        constexpr float w = 960.0f, h = 640.0f, kBar = 78.0f;
        expect_launcher_picture(name, 960, 640, [&] {
            constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration |
                                               ImGuiWindowFlags_NoSavedSettings |
                                               ImGuiWindowFlags_NoBackground;
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
            ImGui::SetNextWindowSize(ImVec2(w, h - kBar));
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16.0f, 16.0f));
            ImGui::Begin("lobby_view", nullptr, flags);
            ImGui::PopStyleVar();
            draw_lobby(model.get(), theme);
            ImGui::End();
            ImGui::SetNextWindowPos(ImVec2(0.0f, h - kBar));
            ImGui::SetNextWindowSize(ImVec2(w, kBar));
            ImGui::Begin("lobby_bar", nullptr, flags);
            const ImVec2 corner(16.0f, h - kBar + 16.0f);
            draw_lobby_footer(model.get(), theme, corner, corner.x, corner.y, w - 32.0f);
            ImGui::End();
        });
    }
    FakeNetplayTable np;
};

TEST_F(LobbyPageGl, AsHost) {
    room(0, true);
    expect_frame("lobby_page_host_960x640");
}

TEST_F(LobbyPageGl, AsGuest) {
    room(1, false);
    expect_frame("lobby_page_guest_960x640");
}

}  // namespace
