// Process entry of the setup build: it carries the whole runtime but no translated game code,
// so its game entry ends the program with directions to the launcher.
#include "content/mod_audio.h"
#include "content/snes_text_xlate.h"
#include "host/host_report.h"
#include "host/runahead.h"
#include "mods/mod_runtime.h"
#include "netplay/snes_netplay.h"
#include "netplay/snes_rb_probe.h"
#include "platform/platform_sdl.h"
#include "runtime/common_rtl.h"

int main(int, char**) {
    // Crash and exit reports first, so that whatever follows can be reported; fatal errors show
    // their box and the report names the SDL build through the platform's SDL layer.
    host_report_install_hooks();
    static const HostReportSdl sdl = {platform_sdl_show_simple_message_box, platform_sdl_version_compiled,
                                      platform_sdl_version_linked, platform_sdl_current_video_driver,
                                      platform_sdl_current_audio_driver};
    host_report_set_sdl(&sdl);
    // The modules above the core give it their services before anything runs.
    snes_mod_runtime_install_core_hooks();
    snes_mod_audio_install_core_hooks();
    snes_text_xlate_install_core_hooks();
    snes_runahead_install_core_hooks();
    snes_netplay_install_core_hooks();
    snes_rb_probe_install_core_hooks();
    return SnesInit(nullptr, 0);
}
