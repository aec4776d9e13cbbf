// Process entry of the setup build: it carries the whole runtime but no translated game code,
// so its game entry ends the program with directions to the launcher.
#include "content/mod_audio.h"
#include "content/snes_text_xlate.h"
#include "host/runahead.h"
#include "mods/mod_runtime.h"
#include "netplay/snes_netplay.h"
#include "netplay/snes_rb_probe.h"
#include "runtime/common_rtl.h"

int main(int, char**) {
    // The modules above the core give it their services before anything runs.
    snes_mod_runtime_install_core_hooks();
    snes_mod_audio_install_core_hooks();
    snes_text_xlate_install_core_hooks();
    snes_runahead_install_core_hooks();
    snes_netplay_install_core_hooks();
    snes_rb_probe_install_core_hooks();
    return SnesInit(nullptr, 0);
}
