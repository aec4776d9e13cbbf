// One frame of the lobby view without a renderer: a full room of 8 seats and 4 spectators with 64
// chat lines, the page and its footer bar from NewFrame to the finished draw data, as the host
// (every kick cell a button, PLAY with its start rule) and as a guest. The page and the footer each
// take a fresh snapshot of the room every frame, so a frame should stay under 0.5 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "bench_launcher_ui.h"
#include "fake_netplay_table.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui.h"

namespace {

constexpr int kSeats = 8, kSpectators = 4, kChatLines = 64, kSpectatorBase = 8;

void fill_room(FakeNetplayTable& np, bool host) {
    for (const char* slot :
         {"pump", "member_count", "member_get", "move_member", "kick_member", "seat_move_self",
          "seat_swap_request", "chat_send", "chat_count", "chat_get", "request_start"})
        np.on(slot);
    np.on("in_lobby", {1});
    np.on("is_host", {host ? 1 : 0});
    np.on("lobby_max_slots", {kSeats});
    np.on("lobby_allow_spectators", {1});
    np.on("lobby_max_spectators", {kSpectators});
    np.on("spectator_slot", {kSpectatorBase});
    static const char* const kCountries[] = {"SE", "BR", "JP", "CA", "DE", "AU", "KR", "MX"};
    for (int i = 0; i < kSeats + kSpectators; ++i) {
        const bool spectator = i >= kSeats;
        char name[32];
        std::snprintf(name, sizeof name, "%s %d", spectator ? "Watcher" : "Player", i + 1);
        VantrelLauncherCNetplayMember m = FakeNetplayTable::member(
            spectator ? kSpectatorBase + i - kSeats : i, name, true, i == 0, i == (host ? 0 : 1));
        m.spectator = spectator ? 1 : 0;
        m.latency_ms = i == 0 ? -1 : 20 + 13 * i;
        std::snprintf(m.country, sizeof m.country, "%s", kCountries[i % 8]);
        np.members.push_back(m);
    }
    for (int i = 0; i < kChatLines; ++i) {
        VantrelLauncherCNetplayChatLine line{};
        std::snprintf(line.sender, sizeof line.sender, "Player %d", i % kSeats + 1);
        std::snprintf(line.text, sizeof line.text, "Chat line %d: ready when you are, the room fills up.", i);
        std::snprintf(line.message_id, sizeof line.message_id, "m%d", i);
        line.sequence = i + 1;
        np.chat.push_back(line);
    }
}

void BM_LobbyPageFrame(benchmark::State& state) {
    BenchLauncherUi ui;
    const LauncherTheme& theme = ui.theme;
    FakeNetplayTable np;
    fill_room(np, state.range(0) != 0);
    LauncherSystemDescriptor descriptor{};
    descriptor.title = "Test Quest";
    descriptor.console_name = "Super Nintendo";
    descriptor.netplay_enabled = 1;
    descriptor.netplay_callbacks = np.table();
    LauncherSettings settings{};
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), &settings, &descriptor, nullptr);
    // A chosen game copy, so the page raises no "Game ROM needed" dialog.
    model->rom_selected = 1;
    std::snprintf(model->rom_size_text, sizeof model->rom_size_text, "%s", "1.00 MB (8 Mbit)");
    model->view = LAUNCHER_VIEW_LOBBY;
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    constexpr float kFooter = 78.0f;

    for (auto _ : state) {
        // The fake's call log would grow without end.
        np.clear_log();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(size.x, size.y - kFooter));
        ImGui::Begin("lobby", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        draw_lobby(model.get(), theme);
        ImGui::End();
        ImGui::SetNextWindowPos(ImVec2(0, size.y - kFooter));
        ImGui::SetNextWindowSize(ImVec2(size.x, kFooter));
        ImGui::Begin("footer", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        draw_lobby_footer(model.get(), theme, ImVec2(16.0f, size.y - kFooter + 16.0f), 16.0f,
                          size.y - kFooter + 16.0f, size.x - 32.0f);
        ImGui::End();
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
    // What a frame drew, so a page that stopped early (out of the room, a modal in the way)
    // shows as a drop here rather than as a fast frame.
    state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
    state.counters["chat_reads"] = np.calls("chat_get");
}
// 1: as the host; 0: as a guest.
BENCHMARK(BM_LobbyPageFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
