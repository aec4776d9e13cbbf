// A desktop host with the mod runtime and one compiled-in plugin, for the tests that start the
// host as a child process with a mods folder. The game id is "testgame" and the expected ROM
// SHA-256 comes from TEST_HOST_ROM_SHA256. The plugin "test.frames" counts the frames it is
// ticked for; at shutdown one line "mod-test-host: activations=<n> frames=<n>" gives its counts.
// Two program modules stand for forms of the game a package may declare as variants: "test.same"
// of the expected ROM itself, "test.other" of an image no ROM is.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "content/content_variant.h"
#include "content/program_module.h"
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

const CpuDispatchEntry kNoRows[1] = {};
SnesProgramModule s_same = {"test.same", nullptr, kNoRows, 0, nullptr, 0, 0, {}};
const SnesProgramModule kOther = {"test.other", nullptr, kNoRows, 0, nullptr, 0, 0, {}};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void shutdown(void) {
    std::fprintf(stderr, "mod-test-host: activations=%u frames=%u\n", s_activations, s_frames);
}

}  // namespace

int main(int argc, char** argv) {
    snes_mod_register_activation_plugin("test.frames", activate);
    const char* sha = std::getenv("TEST_HOST_ROM_SHA256");
    for (int i = 0; sha && std::strlen(sha) == 64 && i < 32; i++)
        s_same.rom_sha256[i] = static_cast<uint8_t>(hex_digit(sha[2 * i]) << 4 | hex_digit(sha[2 * i + 1]));
    snes_program_module_register(&s_same);
    snes_program_module_register(&kOther);
    snes_mod_runtime_install_core_hooks();
    static const HostModServices mods = {snes_mod_runtime_initialize_c,
                                         snes_mod_runtime_last_error_c,
                                         snes_mod_runtime_commit_c,
                                         snes_mod_runtime_activate_plugins_c,
                                         nullptr,
                                         nullptr,
                                         nullptr};
    pellory_desktop_set_mod_services(&mods);
    static const ModVariantPublisher variants = {snes_variant_clear_declared, snes_variant_register_declared,
                                                 snes_variant_check_declared};
    snes_mod_runtime_set_variant_publisher(&variants);

    static DesktopGameDescriptor game{};
    game.display_name = "Pellory Mod Test Host";
    game.version = "test";
    game.game_info = snes_beam_frame_driver_game_info("modtesthost");
    game.game_id = "testgame";
    game.expected_sha256 = sha;
    game.shutdown = shutdown;
    return pellory_desktop_main(&game, argc, argv);
}
