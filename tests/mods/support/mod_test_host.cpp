// A desktop host with the mod runtime and one compiled-in plugin, for the tests that start the
// host as a child process with a mods folder. The game id is "testgame" and the expected ROM
// SHA-256 comes from TEST_HOST_ROM_SHA256. The plugin "test.frames" counts the frames it is
// ticked for; at shutdown one line "mod-test-host: activations=<n> frames=<n>" gives its counts.
#include <cstdio>
#include <cstdlib>

#include "content/content_variant.h"
#include "host/host_main.h"
#include "mods/mod_commit.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_c.h"
#include "runtime/beam_frame_driver.h"

namespace {

unsigned s_activations = 0;
unsigned s_frames = 0;

void count_frame(void) {
    s_frames++;
}

void activate(void) {
    s_activations++;
    snes_mod_register_frame_callback(count_frame);
}

void shutdown(void) {
    std::fprintf(stderr, "mod-test-host: activations=%u frames=%u\n", s_activations, s_frames);
}

}  // namespace

int main(int argc, char** argv) {
    snes_mod_register_activation_plugin("test.frames", activate);
    snes_mod_runtime_install_core_hooks();
    static const HostModServices mods = {snes_mod_runtime_initialize_c,
                                         snes_mod_runtime_last_error_c,
                                         snes_mod_runtime_commit_c,
                                         snes_mod_runtime_activate_plugins_c,
                                         nullptr,
                                         nullptr,
                                         nullptr};
    pellory_desktop_set_mod_services(&mods);
    static const ModVariantPublisher variants = {snes_variant_clear_declared, snes_variant_register_declared};
    snes_mod_runtime_set_variant_publisher(&variants);

    static DesktopGameDescriptor game{};
    game.display_name = "Pellory Mod Test Host";
    game.version = "test";
    game.game_info = snes_beam_frame_driver_game_info("modtesthost");
    game.game_id = "testgame";
    game.expected_sha256 = std::getenv("TEST_HOST_ROM_SHA256");
    game.shutdown = shutdown;
    return pellory_desktop_main(&game, argc, argv);
}
