// The overlays that stop the game while they are open: the rewind filmstrip, the save-state
// browser and the in-game launcher. Each runs its own loop inside a pass of the main loop over
// the last presented frame (audio paused, the guest frozen); when it closes the host resumes
// cleanly: audio reset, clock reset, and the buttons still held kept from the game until they
// are released. Also the diagnostics self-tests that drive the overlays from environment
// switches, and the one-time pictures of the composed overlays. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Config;

// ---- host_overlays.cpp: the overlays -------------------------------------------------------------
// The frozen frame at twice its size with the browser's panel or the filmstrip over it.
void PresentFrozenWithOverlay(void);
// The filmstrip's loop, entered after snes_rewind_open succeeded; clears *running when the
// window was closed.
void RunRewindLoop(bool* running);
// The save-state browser's loop while the menu is open.
void RunSaveStateBrowserLoop(bool* running);
// The launcher over the running game; may clear *running (quit, or a restart through the
// relaunch record) and then sets *exit_reason.
void RunInGameLauncher(bool* running, const char** exit_reason);
// What a running game can take of a changed configuration (`before` is the record before).
void ApplyLiveSettings(const Config* before);

// ---- host_overlays.cpp: the main loop's steps ------------------------------------------------------
// Reads the self-test switches (once per run).
void host_overlays_configure(void);
// Once per pass after the events: the pad self-test and VOLUME_DEMO at their frames.
void host_overlays_pass_tick(uint32_t frames);
// Before the frame's input is used: the browser and launcher self-tests at their frames.
void host_overlays_input_selftests(uint32_t frames);
// The overlay step of a pass: opens at most one overlay, whose loop runs to its end. `guest` is
// the frame's guest input; the held buttons are taken out of it. True when an overlay ran (the
// pass ends there).
bool host_overlays_step(bool* running, const char** exit_reason, uint32_t* guest);
// Keeps the buttons held when an overlay closed away from the game until each is released: the
// guest input without them.
uint32_t host_overlay_mask_guest(uint32_t guest);
// The exit steps every overlay shares (modal off, audio reset and resumed unless paused, the
// held buttons masked, a clock reset).
void host_overlay_leave(void);

// ---- host_overlays.cpp: the filmstrip's pad navigation ------------------------------------------
struct HostFilmstripNav {
    uint32_t previous;    // buttons of the last tick
    uint32_t repeat_due;  // tick time of the next repeated step
    int32_t repeat_dir;   // the one direction held, 0 for none
};
enum : int32_t { HOST_FILMSTRIP_NONE = 0, HOST_FILMSTRIP_COMMIT = 1, HOST_FILMSTRIP_CLOSE = 2 };
// One tick of the filmstrip's buttons at `now_ms`: the steps to take go to steps[0..*count)
// (at most 3), the result is commit, close or none. A direction steps once when pressed; while
// it alone stays held it steps again 350 ms after its press and every 90 ms after that.
int32_t host_filmstrip_nav(HostFilmstripNav* nav, uint32_t buttons, uint32_t now_ms, int32_t steps[3],
                           int32_t* count);

// ---- host_overlays.cpp: the self-test pad ----------------------------------------------------------
// One step of the pad self-test inside an overlay loop (pump = the loop's pass count).
void OverlaySelftestPadTick(unsigned pump);

// ---- host_overlays.cpp: what the in-game launcher compares -------------------------------------
// The most of a file read to compare it: 16 MiB.
constexpr size_t HOST_FILE_SNAPSHOT_CAP = 16u * 1024 * 1024;
// A file read whole up to the cap; a larger file, or one that cannot be read, keeps no bytes.
struct HostFileSnapshot {
    bool present = false;   // the path names something
    bool readable = false;  // read whole, within the cap
    std::string bytes;
};
HostFileSnapshot host_file_snapshot(const char* path);
// A file that appeared, went, or changed; one unreadable or too large either time counts as
// changed.
bool host_file_snapshot_changed(const HostFileSnapshot& before, const HostFileSnapshot& after);
// Whether two files hold the same bytes; false when either cannot be read.
bool host_files_same_contents(const char* a, const char* b);
