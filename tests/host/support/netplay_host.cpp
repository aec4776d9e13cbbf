// A desktop host built from the program's own libraries for the tests that run a netplay session
// as a child process. It is linked twice: with the scripted netplay glue and mod runtime of
// scripted_netplay_glue.cpp (the interfaces' own names, in place of netplay/ and mods/), and with
// the real netplay/ and mods/ as the program links them. The game's hooks say what happens on
// standard error, one "np: ..." line per event; NP_LAUNCH_FILE=<path> hands the host a launch
// record (np_launch_file.h) as the launcher's "play" would, so the session counts as a lobby
// match; NP_PAD_SEED=<n> holds np_pad_pattern(n, tick) on the gamepads for each tick to come;
// NP_WAIT_LEAD=<frame>:<lead> holds that frame back (pumping the session) until the other peer's
// inputs reach <lead> ticks past this machine's own, as a machine that fell behind finds them;
// NP_SAY_PRESENTS=1 says "np: present frame=<n>" for every presented picture;
// NP_PEER_SILENCE_MS=<ms> has the session count a peer as gone after <ms> without a word from it,
// in place of the host's own silence (a loaded machine may leave a peer unheard for seconds while
// its window opens). The scripted glue plays a session from environment switches:
//   NP_SESSION=1            the environment asks for a session
//   NP_ROLE=guest           this peer is a guest (default: the session's host)
//   NP_INPUT_PLAYER=<p>     the local input player
//   NP_STALL=<n>            the first n barrier calls stall; NP_NEVER_ADMIT=1: every call stalls;
//                           NP_WAITING=<text>: who the session waits for while a call stalls
//   NP_END_AT=<n>           the peer leaves at barrier call n (the session ends); it always leaves
//                           at NP_MAX_BARRIERS (20,000)
//   NP_BUDGET=<n>           the catch-up budget; NP_POLL_ADMIT=<n>: extra frames admitted per pass
//   NP_PUBLISHED=<hex>      the published inputs word
//   NP_ESCAPE_AFTER=<n>     an Escape key press is queued after barrier call n has polled, for
//                           the main loop's next pass; NP_QUIT_AFTER=<n>: likewise a quit (the
//                           window closed)
//   NP_ESCAPE_IN_BARRIER=<n>, NP_QUIT_IN_BARRIER=<n>: an Escape, or a quit, queued inside barrier
//                           call n before the glue polls the host's events
//   NP_MENU_AT=<n>          the host's save-state menu hotkey is raised at pump call n
//   NP_PAUSE_FROM=<a>, NP_PAUSE_TO=<b>: the shared menu holds the session from pump a to pump b
//   NP_PADS=<n>:<pads>:<keys>:<stick0>:<stick1>[;...]  at pump call n the gamepads' and the
//                           keyboard's pad words and both sticks (hex) change
//   NP_REPLAY_AT=<n>        barrier call n runs the installed replay step with NP_REPLAY_INPUTS
//                           (hex) for tick 41
//   NP_FROM_LOBBY=1, NP_RETURN_TO_LOBBY=1: the session started from a lobby match and asks to go
//                           back to it
//   NP_GATE_REFUSE=<text>, NP_REQUIRED_MODS_FAIL=<text>, NP_START_FAIL=<code>: start-up refusals
//   NP_MODSET_BYTES=<n>     the mod runtime's effective set is n bytes long
//   NP_GUEST_ACCEPTS=1      a guest's menu calls are accepted (a broken protocol)
//   NP_MIRROR_AT=<n>        a guest shows the host's menu from the first pump at frame n, with
//                           slot 12 selected three pumps later, until eight pumps later
//   NP_RELAUNCH_MARK=<path> a run started with --launcher (the return to the lobby) writes its
//                           arguments there and ends at once
#include <cstdio>
#include <cstring>
#include <string>

#include "app/host_glue.h"
#include "host/host_main.h"
#include "netplay/snes_netplay.h"
#include "netplay_script.h"
#include "np_launch_file.h"
#include "platform/platform_fs.h"
#include "platform/platform_time.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/joypad.h"
#include "test_wait.h"

namespace {

// ---- the game -------------------------------------------------------------------------------------------

// The gamepads' pad word for the tick about to be staged, from NP_PAD_SEED (none when unset).
void hold_pattern_pad(uint32_t tick) {
    const long seed = np_env_int("NP_PAD_SEED", -1);
    if (seed >= 0) g_pad_buttons = np_pad_pattern(static_cast<uint32_t>(seed), tick);
}

void before_frame(void) {
    np_say("before_frame");
    // A machine that fell behind: "frame:lead" waits before that frame until the other peer has
    // run ahead by that many ticks of input (or the tests' patience ran out, which the test sees
    // in the lead it reports).
    unsigned long frame = 0;
    long lead = 0;
    const char* wait = np_env_text("NP_WAIT_LEAD");
    if (wait && std::sscanf(wait, "%lu:%ld", &frame, &lead) == 2 && g_present_frame + 1 == frame) {
        pellory_test_wait_until([lead] {
            snes_netplay_pump();
            return snes_netplay_remote_lead() >= lead;
        });
        np_say("lead %d before frame %lu", snes_netplay_remote_lead(), frame);
    }
}

void frame_report(const FrameReport* report) {
    np_say("frame_report frame=%u frame_seconds=%.3f", report->frame, report->frame_seconds);
}

void after_frame(uint32_t frame) {
    np_say("after_frame frame=%u pad0=%03x pad1=%03x", frame, joypad_get_pad(0), joypad_get_pad(1));
    hold_pattern_pad(frame);
}

// Draws nothing itself (the host's own drawing follows); says when a picture is presented, so a
// test can count the frames each presentation follows.
int draw_present(uint32_t*, int32_t, const void*, int32_t, int32_t, double) {
    np_say("present frame=%u", g_present_frame);
    return 0;
}

void frame_pixels(const void* pixels, uint32_t frame) {
    np_say("frame_pixels frame=%u pixels=%d", frame, pixels ? 1 : 0);
}

int launch_gate(int32_t from_lobby, char* error, int32_t capacity) {
    const char* refuse = np_env_text("NP_GATE_REFUSE");
    np_say("launch gate from_lobby=%d", from_lobby);
    if (!refuse) return 1;
    std::snprintf(error, static_cast<size_t>(capacity), "%s", refuse);
    return 0;
}

uint32_t s_peer_silence_ms = 0;

int barrier_admit_with_silence(int from_lobby, int* keep_running, const SnesHostBarrierHooks* hooks) {
    SnesHostBarrierHooks own = *hooks;
    own.peer_silence_ms = s_peer_silence_ms;
    return snes_host_barrier_admit(from_lobby, keep_running, &own);
}

int required_mods(char* error, int32_t capacity) {
    const char* fail = np_env_text("NP_REQUIRED_MODS_FAIL");
    if (!fail) return 1;
    std::snprintf(error, static_cast<size_t>(capacity), "%s", fail);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--launcher") != 0) continue;
        // The return to the lobby: say how this run was started, and go no further.
        // Written whole at once: the test reads the file as soon as it is there.
        if (const char* mark = np_env_text("NP_RELAUNCH_MARK")) {
            std::string args;
            for (int j = 1; j < argc; j++) args.append(argv[j]).append("\n");
            platform_write_file_atomic(mark, args.data(), args.size());
        }
        return 0;
    }
    snes_netplay_install_core_hooks();
    pellory_install_host_glue();
    if (const long silence = np_env_int("NP_PEER_SILENCE_MS", 0); silence > 0) {
        s_peer_silence_ms = static_cast<uint32_t>(silence);
        static HostNetplayGlue glue = pellory_host_netplay_glue();
        glue.barrier_admit = barrier_admit_with_silence;
        host_netplay_set_glue(&glue);
    }
    if (const char* path = np_env_text("NP_LAUNCH_FILE")) {
        VantrelLauncherCNetplayLaunch launch;
        if (!np_read_launch_file(path, &launch)) {
            std::fprintf(stderr, "np: cannot read the launch record %s\n", path);
            return 2;
        }
        host_netplay_take_launch(&launch);
    }

    static DesktopGameDescriptor game{};
    game.display_name = "Pellory Netplay Host";
    game.version = "test";
    game.game_id = "netplay-test";
    game.game_info = snes_beam_frame_driver_game_info("netplayhost");
    game.before_frame = before_frame;
    game.frame_report = frame_report;
    game.after_frame = after_frame;
    game.frame_pixels = frame_pixels;
    game.netplay_launch_gate = launch_gate;
    game.netplay_required_mods = required_mods;
    if (np_env_int("NP_SAY_PRESENTS", 0)) game.draw = draw_present;
    hold_pattern_pad(0);
    return pellory_desktop_main(&game, argc, argv);
}
