// A desktop host built from the program's own libraries, with a game descriptor whose hooks count
// their calls and say so on standard error, for the tests that run the host as a child process.
// Switches (environment):
//   TEST_HOST_NO_TITLE=1        the descriptor has no display_name
//   TEST_HOST_PRESENT_RATE=<hz> the presentation_rate hook answers <hz> (also for 0)
//   TEST_HOST_WAITING_CLOCK=1   the loop paces by a clock that moves only while the loop waits
//                                  for a deadline, so its frames take no time on it however slow
//                                  the machine is
//   TEST_HOST_SCREENSHOT_FRAME=<n> the after_frame hook asks the OpenGL backend for a screenshot
//                                  of frame <n>
//   TEST_HOST_SPC_PLAYER=1      the descriptor makes a music-player object; the calls of its third
//                                  entry (initialisation, then one per console reset) are counted
// At shutdown one line "test-host: hooks ..." gives every hook's count, and the draw hook's alpha
// range "test-host: alpha min=... max=... between=<count strictly inside 0..1> draws=<count>"; with
// the music player, "test-host: spc player calls=<count>".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host_main.h"
#include "host/opengl.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/common_rtl.h"

namespace {

enum Hook {
    AFTER_CONFIG,
    ROM_LOADED,
    AFTER_STATE_CHANGE,
    BEFORE_FRAME,
    FRAME_REPORT,
    AFTER_FRAME,
    FRAME_PIXELS,
    DRAW,
    SHUTDOWN,
    HOOKS
};
const char* const kNames[HOOKS] = {"after_config", "rom_loaded",   "after_state_change",
                                   "before_frame", "frame_report", "after_frame",
                                   "frame_pixels", "draw",         "shutdown"};
unsigned s_count[HOOKS];
unsigned s_sequence = 0;
double s_rate = 0;
double s_alpha_min = 2, s_alpha_max = -1;
unsigned s_alpha_between = 0;
uint32_t s_screenshot_frame = 0;
// Seconds on the waiting clock; its start is arbitrary.
double s_waiting_clock = 1.0;

double waiting_clock_now(void) {
    return s_waiting_clock;
}
// A wait takes a microsecond at least, so a loop that waits for a deadline already passed still
// comes to its next one.
void waiting_clock_wait(double deadline) {
    s_waiting_clock = deadline > s_waiting_clock + 1e-6 ? deadline : s_waiting_clock + 1e-6;
}

// A music-player object as the host sees it: its third pointer-sized member is the entry the host
// calls once to initialise it and the runtime calls at every console reset.
struct SpcPlayer {
    void* first;
    void* second;
    void (*init_or_reset)(void* player);
};
unsigned s_spc_player_calls = 0;
bool s_spc_player_wanted = false;
void spc_player_entry(void*) {
    s_spc_player_calls++;
}
void* spc_player_factory(void) {
    static SpcPlayer player = {nullptr, nullptr, spc_player_entry};
    return &player;
}

// The first call of each hook is announced with its place in the order of first calls.
void count(Hook hook) {
    if (s_count[hook]++ == 0) std::fprintf(stderr, "test-host: first %s #%u\n", kNames[hook], ++s_sequence);
}

void after_config(void) {
    count(AFTER_CONFIG);
}
void rom_loaded(const uint8_t*, uint32_t) {
    count(ROM_LOADED);
}
void after_state_change(void) {
    count(AFTER_STATE_CHANGE);
}
void before_frame(void) {
    count(BEFORE_FRAME);
}
void frame_report(const FrameReport*) {
    count(FRAME_REPORT);
}
void after_frame(uint32_t frame) {
    count(AFTER_FRAME);
    if (s_screenshot_frame && frame == s_screenshot_frame) OpenGLRenderer_RequestScreenshot();
}
void frame_pixels(const void*, uint32_t) {
    count(FRAME_PIXELS);
}
int draw(uint32_t*, int32_t, const void*, int32_t, int32_t, double alpha) {
    count(DRAW);
    if (alpha < s_alpha_min) s_alpha_min = alpha;
    if (alpha > s_alpha_max) s_alpha_max = alpha;
    if (alpha > 0 && alpha < 1) s_alpha_between++;
    return 0;  // the host draws the frame
}
double presentation_rate(double) {
    return s_rate;
}
void shutdown(void) {
    count(SHUTDOWN);
    std::fprintf(stderr, "test-host: hooks");
    for (int i = 0; i < HOOKS; i++) std::fprintf(stderr, " %s=%u", kNames[i], s_count[i]);
    std::fprintf(stderr, "\n");
    std::fprintf(stderr, "test-host: alpha min=%.6f max=%.6f between=%u draws=%u\n", s_alpha_min, s_alpha_max,
                 s_alpha_between, s_count[DRAW]);
    if (s_spc_player_wanted) std::fprintf(stderr, "test-host: spc player calls=%u\n", s_spc_player_calls);
}

}  // namespace

int main(int argc, char** argv) {
    static DesktopGameDescriptor game{};
    const char* no_title = std::getenv("TEST_HOST_NO_TITLE");
    game.display_name = no_title && no_title[0] == '1' ? nullptr : "Pellory Test Host";
    game.version = "test";
    game.game_info = snes_beam_frame_driver_game_info("testhost");
    game.after_config = after_config;
    game.rom_loaded = rom_loaded;
    game.after_state_change = after_state_change;
    game.before_frame = before_frame;
    game.frame_report = frame_report;
    game.after_frame = after_frame;
    game.frame_pixels = frame_pixels;
    game.draw = draw;
    game.shutdown = shutdown;
    if (const char* rate = std::getenv("TEST_HOST_PRESENT_RATE")) {
        s_rate = std::atof(rate);
        game.presentation_rate = presentation_rate;
    }
    if (const char* player = std::getenv("TEST_HOST_SPC_PLAYER")) {
        s_spc_player_wanted = player[0] == '1';
        if (s_spc_player_wanted) game.spc_player_factory = spc_player_factory;
    }
    if (const char* waiting = std::getenv("TEST_HOST_WAITING_CLOCK"))
        if (waiting[0] == '1') host_set_pacing_clock(waiting_clock_now, waiting_clock_wait);
    if (const char* shot = std::getenv("TEST_HOST_SCREENSHOT_FRAME"))
        s_screenshot_frame = static_cast<uint32_t>(std::strtoul(shot, nullptr, 10));
    return pellory_desktop_main(&game, argc, argv);
}
