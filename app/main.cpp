// Process entry: the modules above the core give it their services, the mod runtime gives the
// host its entry points, and the desktop host runs the game of this build's descriptor.
#include "app/host_glue.h"
#include "content/content_variant.h"
#include "content/mod_audio.h"
#include "content/snes_text_xlate.h"
#include "game/game_host.h"
#include "host/host_main.h"
#include "host/launcher_bridge.h"
#include "host/runahead.h"
#include "launcher/codegen_host.h"
#include "launcher/launcher_entry.h"
#include "launcher/ui/launcher_imgui.h"
#include "mods/mod_commit.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_c.h"
#include "netplay/snes_host_lobby.h"
#include "netplay/snes_netplay.h"
#include "netplay/snes_netplay_identity.h"
#include "netplay/snes_rb_probe.h"

namespace {

// Adapts the relaunch call to the plain void function of one path that its slot in the launcher
// table takes; the path is passed on unchanged.
void codegen_relaunch_or_exit(const char* rom_path) {
    pellory_codegen_host_relaunch_or_exit(rom_path);
}

}  // namespace

// Every hook and table is registered before the last statement enters the desktop host, so a new
// registration belongs above that call: placed after it, it would not run until the host had
// returned.
int main(int argc, char** argv) {
    snes_mod_runtime_install_core_hooks();
    snes_mod_audio_install_core_hooks();
    snes_text_xlate_install_core_hooks();
    snes_runahead_install_core_hooks();
    snes_netplay_install_core_hooks();
    snes_rb_probe_install_core_hooks();
    // Hands over two tables, the mod services and the netplay glue; the lobby start from the same
    // header goes in through the launcher table below instead.
    pellory_install_host_glue();
    launcher_entry_set_frame_loop(launcher_backend_frame_loop);
    // Entries are matched to fields by position, so their order must follow the struct's
    // declaration; swapping two of the same signature would still compile. Static storage keeps
    // the table's address valid until the process exits.
    static const HostLauncherServices launcher = {vantrel_launcher_run_window,
                                                  vantrel_launcher_set_preserve_sdl,
                                                  pellory_codegen_host_autowire,
                                                  codegen_relaunch_or_exit,
                                                  pellory_lobby_host_init,
                                                  snes_host_lobby_callbacks,
                                                  snes_host_lobby_shutdown,
                                                  snes_netplay_identity_load,
                                                  snes_mod_runtime_launcher_provider_c,
                                                  snes_host_lobby_error_pending,
                                                  snes_host_lobby_lan_mode};
    pellory_desktop_set_launcher_services(&launcher);
    static const ModVariantPublisher variants = {snes_variant_clear_declared, snes_variant_register_declared,
                                                 snes_variant_check_declared};
    snes_mod_runtime_set_variant_publisher(&variants);
    // The host's result becomes the process exit status.
    return pellory_desktop_main(&kGameHost, argc, argv);
}
