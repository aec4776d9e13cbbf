// A desktop host with the launcher, the real netplay glue, lobby host and mod runtime, installed as
// the program installs them, for the tests that start a match from the launcher's PLAY as a child
// process. The launcher's frame loop is replaced by one that answers at once. Switches
// (environment):
//   NPL_MARK=<path>         the first run (no file at the path yet) writes the file and plays:
//                           with NPL_ROOM=<endpoint> it hosts a LAN room "Friday" there first, then
//                           it takes the match of the launch record NPL_LAUNCH_FILE
//                           (np_launch_file.h) with the ROM NPL_ROM, as the lobby's "play" hands
//                           it over. Every later run (the program started again into the launcher)
//                           says what the launcher opened on, with the Netplay page's status line
//                           after it took the netplay host's code, and quits:
//                           "launcher-netplay: view=<v> mode=<np_mode> lan_room=<0|1>
//                           in_lobby=<0|1> hosting=<0|1> code=<c>", then "launcher-netplay:
//                           status=<text>".
//   NPL_TEST_RESOLVER=1     host names are looked up by the test resolver (vnet_test_resolver.h),
//                           never by a nameserver.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/host_glue.h"
#include "host/host_main.h"
#include "host/launcher_bridge.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/netplay_errors.h"
#include "netplay/snes_host_lobby.h"
#include "netplay/snes_netplay.h"
#include "netplay/snes_netplay_identity.h"
#include "np_launch_file.h"
#include "platform/platform_fs.h"
#include "runtime/beam_frame_driver.h"
#include "vnet_test_resolver.h"

namespace {

const char* env(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] ? value : nullptr;
}

// What the launcher opened on after the program started again.
int report(LauncherModel* model, const VantrelLauncherCNetplayCallbacks* cb) {
    void* ud = cb->user_data;
    const std::string code = cb->last_error ? cb->last_error(ud) : "";
    const int in_lobby = cb->in_lobby ? cb->in_lobby(ud) : 0;
    const int hosting = cb->is_host ? cb->is_host(ud) : 0;
    np_ingest_last_error(model, cb);
    std::fprintf(stderr, "launcher-netplay: view=%d mode=%d lan_room=%d in_lobby=%d hosting=%d code=%s\n",
                 model->view, model->np_mode, model->np_in_lan_room, in_lobby, hosting, code.c_str());
    std::fprintf(stderr, "launcher-netplay: status=%s\n", model->np_status);
    return LAUNCHER_ACTION_QUIT;
}

int answer(LauncherPlatform*, LauncherModel* model, const char*) {
    const VantrelLauncherCNetplayCallbacks* cb = model->netplay_callbacks;
    const char* mark = env("NPL_MARK");
    if (!cb || !model->netplay_on || !mark) {
        std::fprintf(stderr, "launcher-netplay: no netplay table or mark\n");
        return LAUNCHER_ACTION_QUIT;
    }
    if (platform_file_exists(mark)) return report(model, cb);
    if (FILE* f = std::fopen(mark, "w")) std::fclose(f);
    if (const char* room = env("NPL_ROOM")) {
        char bind[VANTREL_NETPLAY_ENDPOINT_BYTES];
        std::snprintf(bind, sizeof bind, "%s", room);
        if (!cb->create || cb->create(cb->user_data, "Friday", bind, "", &model->settings, 1, 2) != 0)
            std::fprintf(stderr, "launcher-netplay: the LAN room at %s was not created\n", room);
    }
    const char* launch = env("NPL_LAUNCH_FILE");
    if (!launch || !np_read_launch_file(launch, &model->settings.netplay_launch)) {
        std::fprintf(stderr, "launcher-netplay: cannot read the launch record\n");
        return LAUNCHER_ACTION_QUIT;
    }
    if (const char* rom = env("NPL_ROM")) std::snprintf(model->rom_path, sizeof model->rom_path, "%s", rom);
    return LAUNCHER_ACTION_PLAY;
}

}  // namespace

int main(int argc, char** argv) {
    if (env("NPL_TEST_RESOLVER")) {
        static VNetTestResolver names;
    }
    snes_netplay_install_core_hooks();
    pellory_install_host_glue();
    launcher_entry_set_frame_loop(answer);
    static const HostLauncherServices services = {vantrel_launcher_run_window,
                                                  vantrel_launcher_set_preserve_sdl,
                                                  nullptr,
                                                  nullptr,
                                                  pellory_lobby_host_init,
                                                  snes_host_lobby_callbacks,
                                                  snes_host_lobby_shutdown,
                                                  snes_netplay_identity_load,
                                                  nullptr,
                                                  snes_host_lobby_error_pending,
                                                  snes_host_lobby_lan_mode};
    pellory_desktop_set_launcher_services(&services);
    static DesktopGameDescriptor game{};
    game.display_name = "Pellory Netplay Launcher Host";
    game.version = "test";
    game.game_id = "netplay-launcher-test";
    game.lobby_players = 2;
    game.game_info = snes_beam_frame_driver_game_info("netplaylauncherhost");
    return pellory_desktop_main(&game, argc, argv);
}
