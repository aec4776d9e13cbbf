// Process entry: the modules above the core give it their services, the mod runtime gives the
// host its entry points, and the desktop host runs the game of this build's descriptor.
#include "app/host_glue.h"
#include "content/content_variant.h"
#include "content/mod_audio.h"
#include "content/snes_text_xlate.h"
#include "game/game_host.h"
#include "host/host_main.h"
#include "host/runahead.h"
#include "mods/mod_commit.h"
#include "mods/mod_runtime.h"
#include "netplay/snes_netplay.h"
#include "netplay/snes_rb_probe.h"

int main(int argc, char** argv) {
    snes_mod_runtime_install_core_hooks();
    snes_mod_audio_install_core_hooks();
    snes_text_xlate_install_core_hooks();
    snes_runahead_install_core_hooks();
    snes_netplay_install_core_hooks();
    snes_rb_probe_install_core_hooks();
    pellory_install_host_glue();
    static const ModVariantPublisher variants = {snes_variant_clear_declared, snes_variant_register_declared};
    snes_mod_runtime_set_variant_publisher(&variants);
    return pellory_desktop_main(&kGameHost, argc, argv);
}
