// A desktop host with the launcher, for the tests that run the launcher at start-up and over the
// running game as a child process. Its game offers the rewind keys and the in-game launcher.
// Switches (environment):
//   TEST_HOST_LAUNCHER=<what>  the launcher's frame loop is replaced by one that answers at once:
//       quit            the player picks TEST_HOST_LAUNCHER_ROM, when given, and quits
//       play            PLAY with the model's ROM (the hint, or TEST_HOST_LAUNCHER_ROM)
//       volume=<n>      sets the volume to <n> and resumes (or plays)
//       freq=<n>        sets the audio rate to <n> and resumes
//   unset: the launcher's own frame loop, driven by its automation script (ZID_SCRIPT).
// Every run of the launcher prints "launcher-test-host: in_game=<0|1> volume=<n>" first.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host_main.h"
#include "host/launcher_bridge.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui.h"
#include "runtime/beam_frame_driver.h"

namespace {

int answer(LauncherPlatform*, LauncherModel* model, const char*) {
    std::fprintf(stderr, "launcher-test-host: in_game=%d volume=%d\n", model->in_game,
                 model->settings.volume);
    const char* what = std::getenv("TEST_HOST_LAUNCHER");
    if (std::strcmp(what, "quit") == 0) {
        if (const char* rom = std::getenv("TEST_HOST_LAUNCHER_ROM")) launcher_model_set_rom(model, rom);
        return LAUNCHER_ACTION_QUIT;
    }
    if (std::strncmp(what, "volume=", 7) == 0) model->settings.volume = std::atoi(what + 7);
    if (std::strncmp(what, "freq=", 5) == 0) model->settings.audio_freq = std::atoi(what + 5);
    if (const char* rom = std::getenv("TEST_HOST_LAUNCHER_ROM"))
        std::snprintf(model->rom_path, sizeof model->rom_path, "%s", rom);
    return LAUNCHER_ACTION_PLAY;
}

}  // namespace

int main(int argc, char** argv) {
    static DesktopGameDescriptor game{};
    game.display_name = "Pellory Launcher Test Host";
    game.version = "test";
    game.region = "USA";
    game.sram_path = "saves/test.srm";
    game.lobby_players = 2;
    game.game_info = snes_beam_frame_driver_game_info("launchertesthost");
    game.rewind_keys = 1;
    game.in_game_launcher = 1;
    game.display_aspect_offered = 1;
    const char* what = std::getenv("TEST_HOST_LAUNCHER");
    launcher_entry_set_frame_loop(what && what[0] ? answer : launcher_backend_frame_loop);
    static const HostLauncherServices services = {vantrel_launcher_run_window,
                                                  vantrel_launcher_set_preserve_sdl,
                                                  nullptr,
                                                  nullptr,
                                                  nullptr,
                                                  nullptr,
                                                  nullptr,
                                                  nullptr,
                                                  nullptr,
                                                  nullptr,
                                                  nullptr};
    pellory_desktop_set_launcher_services(&services);
    return pellory_desktop_main(&game, argc, argv);
}
