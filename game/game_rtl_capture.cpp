// The render capture: arming (ZQ_CAPTURE_DIR, or a request file beside the executable), the
// trigger and schedule, the timed windows, the status files and the two writer threads.
//
// Trust: the request file "zq-capture-request-<pid>.txt" may be written by any local process,
// and its first line chooses the output folder. That is kept on purpose (the capture is a
// diagnostic run on a developer's machine): every file of a capture is created exclusively, so
// nothing that already exists is ever overwritten or written through, and a folder that is
// missing or not writable is refused at arming.
//
// Threads: the emulation thread runs everything here except rc_timed_writer and the attach
// writer; they share the timed window's progress only through the atomics below, and an attach
// block belongs to its writer once handed over.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "game/game_rtl_internal.h"
#include "hw/ppu/ppu.h"
#include "platform/platform_crash.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_process.h"
#include "platform/platform_time.h"
#include "runtime/dma.h"
#include "shell/host_paths.h"

// ---- state ---------------------------------------------------------------------------------

bool rc_initialized = false;
// Set when a capture has ended or was refused; rc_begin then opens no more records. A timed
// capture clears it when it re-arms, while an attach capture leaves it set, so one process gives
// one attach batch.
bool rc_done = false;
bool rc_timed = false;
// -1 leaves the render flags alone; 0 clears and 1 sets bit 0 of them for the length of one
// GameDrawPpuFrame.
int rc_requested_renderer = -1;
bool rc_box_enabled = false;
uint32_t rc_box_x = 0, rc_box_y = 0, rc_box_w = 0, rc_box_h = 0;
bool rc_er12_probe = false, rc_er07_boss_probe = false, rc_video_probe = false, rc_er07_bg2_defer = false;
// The trace_frame at which the capture was triggered, 0 while it waits. GameRunOneFrame counts the
// frame before it calls rc_begin, so the first frame is 1 and 0 is free to mean "none".
uint32_t rc_mark = 0;
uint32_t rc_armed_frame = 0;
uint32_t rc_resets = 0;
uint64_t rc_boundary_serial = 0;
uint32_t rc_draw_deferred_vofs_mask = 4;
uint32_t rc_draw_paired_hofs_mask = 0;

static constexpr size_t RC_DIR_BYTES = 1024;
static constexpr size_t RC_STATUS_PATH_BYTES = 2048;
static constexpr size_t RC_DATA_PATH_BYTES = 1024;
// The longest data file name of an export, "native-%08u.ppm" with a frame above 99,999,999.
static constexpr size_t RC_LONGEST_DATA_NAME = sizeof "native-4294967295.ppm" - 1;
static constexpr uint32_t RC_SETTING_MAX = 10000000;
static constexpr uint32_t RC_EXIT_WAIT_MS = 10000;

static std::string rc_dir;
static char rc_attached_dir[RC_DIR_BYTES];
// The block of records. An attach capture gives it away to its writer and sets this to null; a
// timed capture keeps it, so the next timed capture can use it again.
static CaptureFrameRecord* rc_ring = nullptr;
static uint32_t rc_capacity = 0;
// How many records the kept block really holds. rc_capacity follows the mode being armed and can
// be larger: a block made for 360 records cannot serve a 1240-record window.
static uint32_t rc_allocated_capacity = 0;
static CaptureFrameRecord* rc_current_record = nullptr;
static uint32_t rc_schedule = 0;
static uint32_t rc_timed_prep_ms = 0;
static uint32_t rc_timed_capture_ms = 2000;
static bool rc_timed_long_er05 = false;
static bool rc_timed_boss20 = false;
static uint64_t rc_capture_start_utc_ms = 0;
static uint64_t rc_requested_deadline_utc = 0;
static uint64_t rc_capture_start_counter = 0;
static uint64_t rc_deadline_counter = 0;
// The emulation thread's own count of finished records, which is also the index of the next free
// one. rc_timed_completed is the copy published for the writer.
static uint32_t rc_timed_used = 0;
static std::atomic<uint32_t> rc_timed_completed{0};
static std::atomic<uint32_t> rc_frame_cap_drops{0};
// Ends the window early or marks it as ended: set by a session reset or by the writer at the
// deadline. Once the emulation thread sees it, it neither opens nor counts further timed records.
static std::atomic<int> rc_timed_stop{0};
static std::atomic<int> rc_timed_reset{0};
// Tells rc_begin that a timed capture is over and may be re-armed. Where no writer was started,
// rc_fail or rc_session_reset sets it instead.
static std::atomic<int> rc_timed_writer_done{0};

// The writers are kept joinable so that the exit hook can wait for an export in progress.
static std::thread s_attach_writer;
static std::thread s_timed_writer;
// Each of these two flags is raised before its thread starts and lowered as the thread's last act,
// so a wait that begins right after the start cannot miss the export.
static std::atomic<int> s_attach_writing{0};
static std::atomic<int> s_timed_writing{0};
static bool s_exit_hook_set = false;
static CaptureExport s_timed_job;
static std::string s_refused_env_dir;

// ---- status and data files -----------------------------------------------------------------

static bool rc_join_path(const char* dir, const char* name, char* out, size_t size) {
    // snprintf returns the length the whole path needs, without the terminator, so a result equal
    // to `size` was already cut: with 1024 bytes, 1023 characters fit and 1024 are refused.
    const int n = std::snprintf(out, size, "%s/%s", dir, name);
    return n > 0 && static_cast<size_t>(n) < size;
}

// Writes one small status file, without reporting failure. Since creation is exclusive, a name
// already present in the folder keeps its first text when a later capture uses the same folder.
void rc_status(const char* dir, const char* name, const char* text) {
    char path[RC_STATUS_PATH_BYTES];
    if (!dir || !*dir || !rc_join_path(dir, name, path, sizeof path)) return;
    FILE* file = platform_create_exclusive(path);
    if (!file) return;
    std::fputs(text, file);
    std::fclose(file);
}

FILE* rc_open(const char* dir, const char* name) {
    char path[RC_DATA_PATH_BYTES];
    if (!dir || !*dir || !rc_join_path(dir, name, path, sizeof path)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    return platform_create_exclusive(path);
}

// ---- the request file ----------------------------------------------------------------------

// One line of `text` from `*at`: its bytes up to (not including) the line feed, and whether a
// line feed ended it. False at the end of the text.
static bool rc_next_line(const std::string& text, size_t* at, std::string* line, bool* ended) {
    // The text "a\nb" gives "a" with `ended` true, then "b" with `ended` false, then no more. A
    // line feed at the very end adds no empty last line.
    if (*at >= text.size()) return false;
    const size_t lf = text.find('\n', *at);
    const size_t end = lf == std::string::npos ? text.size() : lf;
    line->assign(text, *at, end - *at);
    *ended = lf != std::string::npos;
    *at = lf == std::string::npos ? text.size() : lf + 1;
    return true;
}

static bool rc_starts_with(const std::string& line, const char* prefix) {
    return line.compare(0, std::strlen(prefix), prefix) == 0;
}

// Line 3: the first form that matches wins.
static void rc_apply_option(const std::string& line) {
    unsigned x = 0, y = 0, w = 0, h = 0;
    int value = 0;
    // The box must lie within 800 by 224. The test x <= 799 comes first so that 800 - x cannot
    // wrap below zero: at x = 700 the width may be 1 to 100. A box outside the range matches no
    // later form either, and the line is ignored.
    if (std::sscanf(line.c_str(), "box %u %u %u %u", &x, &y, &w, &h) == 4 && x <= 799 && y <= 223 && w >= 1 &&
        w <= 800 - x && h >= 1 && h <= 224 - y) {
        rc_box_enabled = true;
        rc_box_x = x;
        rc_box_y = y;
        rc_box_w = w;
        rc_box_h = h;
    } else if (std::sscanf(line.c_str(), "renderer %d", &value) == 1 && (value == 0 || value == 1)) {
        rc_requested_renderer = value;
    } else if (rc_starts_with(line, "er12 passive")) {
        rc_er12_probe = true;
        rc_video_probe = true;
    } else if (rc_starts_with(line, "er09 passive")) {
        rc_video_probe = true;
    } else if (std::sscanf(line.c_str(), "er07 boss renderer %d", &value) == 1 &&
               (value == 0 || value == 1)) {
        rc_er07_boss_probe = true;
        rc_video_probe = true;
        rc_requested_renderer = value;
    } else if (rc_starts_with(line, "er07 boss passive")) {
        rc_er07_boss_probe = true;
        rc_video_probe = true;
    }
}

// What a keyword on the request's second line stands for. The two flags also pick the number of
// records in rc_arm: boss20 gives 1240, long_flag alone 620, neither 360.
struct RcMode {
    const char* keyword;
    uint32_t prep_ms, capture_ms;
    bool long_flag, boss20;
};
static const RcMode kRcModes[] = {
    {"timed5", 0, 2000, false, false},
    {"timed2prep5", 5000, 2000, false, false},
    {"timed2prep5cap5", 5000, 5000, false, false},
    {"timed2prep5cap10", 5000, 10000, true, false},
    {"timed2prep5cap20", 5000, 20000, true, true},
};

// Reads, applies and deletes this process's request file; true when a capture is to arm with
// the folder now in rc_attached_dir.
static bool rc_read_request(void) {
    char name[64];
    // The process id in the name keeps two running copies in one folder from taking each other's
    // request.
    std::snprintf(name, sizeof name, "zq-capture-request-%u.txt", platform_process_id());
    char path[RC_STATUS_PATH_BYTES];
    if (!pellory_exe_dir_path(name, path, sizeof path)) return false;
    FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    // Four short lines; a longer file is read this far only.
    std::string text(4 * RC_DIR_BYTES, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file));
    std::fclose(file);

    size_t at = 0;
    std::string line;
    bool ended = false;
    if (!rc_next_line(text, &at, &line, &ended)) return false;
    // The folder name stops at the first carriage return, so a file with CR LF line ends names the
    // same folder.
    const std::string folder = line.substr(0, line.find('\r'));
    // An empty first line leaves the file for a later look.
    if (folder.empty()) return false;
    // The file goes before its contents are applied. One that cannot be removed is not acted on,
    // as it would be found again at each later look and arm the same capture again.
    if (!platform_remove_file(path)) return false;
    // The name must leave room for its terminator, so 1023 bytes is the longest. A null byte
    // inside it would cut the C string short and point the capture at another folder.
    if (folder.size() >= RC_DIR_BYTES || folder.find('\0') != std::string::npos) {
        platform_diag("capture", "ZQ capture: request folder line is not a usable path; request ignored\n");
        return false;
    }
    std::memcpy(rc_attached_dir, folder.c_str(), folder.size() + 1);

    const RcMode* mode = nullptr;
    // The keyword needs the whole line to itself and a line feed after it, so a word at the very
    // end of the file does not select a mode.
    if (rc_next_line(text, &at, &line, &ended) && ended) {
        for (const RcMode& m : kRcModes) {
            if (line == m.keyword) mode = &m;
        }
    }
    if (mode) {
        rc_timed = true;
        rc_timed_prep_ms = mode->prep_ms;
        rc_timed_capture_ms = mode->capture_ms;
        rc_timed_long_er05 = mode->long_flag;
        rc_timed_boss20 = mode->boss20;
    }
    rc_requested_renderer = -1;
    rc_box_enabled = false;
    rc_er12_probe = rc_er07_boss_probe = rc_video_probe = rc_er07_bg2_defer = false;
    if (rc_next_line(text, &at, &line, &ended)) {
        rc_apply_option(line);
        if (rc_er07_boss_probe && rc_next_line(text, &at, &line, &ended) &&
            rc_starts_with(line, "er07 experiment bg2vofs-delay1")) {
            rc_er07_bg2_defer = true;
        }
    }
    return true;
}

// A whole decimal text up to 10,000,000, else 0.
static uint32_t rc_schedule_setting(void) {
    const char* text = platform_env_get("ZQ_CAPTURE_AT");
    if (!text || !*text) return 0;
    uint64_t value = 0;
    for (const char* p = text; *p; p++) {
        if (*p < '0' || *p > '9') return 0;
        value = value * 10 + static_cast<uint32_t>(*p - '0');
        // Checked after every digit, so the value before the next multiplication is at most
        // 10,000,000 and no length of text can overflow 64 bits.
        if (value > RC_SETTING_MAX) return 0;
    }
    return static_cast<uint32_t>(value);
}

// ---- arming --------------------------------------------------------------------------------

static void rc_fail(const char* text) {
    rc_status(rc_dir.c_str(), "capture.failed", text);
    rc_done = true;
    // No writer will report the end of a timed capture that failed here, so the flag is raised
    // now; without it rc_begin would never re-arm.
    if (rc_timed) rc_timed_writer_done.store(1);
}

// Picks the text for capture.armed, the special cases first: the er12 and boss probes also set
// rc_video_probe, so testing that one earlier would hide them. The result is either a literal or
// `buf`, which must therefore outlive its use.
static const char* rc_armed_text(char* buf, size_t size) {
    if (rc_er12_probe) {
        return "zq-render-er12-passive-v1 preparation_seconds=5 capture_seconds=5 frame_cap=360 pre=0 "
               "renderer=unchanged phase=unchanged\n";
    }
    if (rc_er07_boss_probe && rc_requested_renderer >= 0) {
        std::snprintf(buf, size,
                      "zq-render-er07-boss-passive-v1 zq-render-er07-boss-select-v1 %s preparation_seconds=5 "
                      "capture_seconds=%u frame_cap=%u pre=0 renderer_requested=%d host_draw_only=1\n",
                      rc_timed_boss20 ? "zq-render-er07-boss-20s-v1" : "", rc_timed_capture_ms / 1000,
                      rc_capacity, rc_requested_renderer);
        return buf;
    }
    if (rc_er07_boss_probe && rc_timed_boss20) {
        return "zq-render-er07-boss-passive-v1 zq-render-er07-boss-20s-v1 preparation_seconds=5 "
               "capture_seconds=20 "
               "frame_cap=1240 pre=0 memory_budget_mib=1536 renderer=unchanged\n";
    }
    if (rc_er07_boss_probe) {
        return "zq-render-er07-boss-passive-v1 preparation_seconds=5 capture_seconds=10 frame_cap=620 pre=0 "
               "renderer=unchanged\n";
    }
    if (rc_video_probe) {
        return "zq-render-er09-passive-v1 preparation_seconds=5 capture_seconds=10 frame_cap=620 pre=0 "
               "renderer=unchanged\n";
    }
    if (rc_timed && rc_timed_long_er05) {
        return "zq-er07-bg3vofs-defer-v1 zq-render-vram-consumed-v1 zq-render-select-v1 zq-render-input-v1 "
               "zq-render-timed-window-v2 zq-render-timed-window-er05-10s-v1 preparation_seconds=5 "
               "capture_seconds=10 frame_cap=620 pre=0 memory_budget_mib=768\n";
    }
    if (!rc_timed) return "zq-render-attach-v1 pre=8 post=16 batch_cap=1\n";
    if (rc_timed_prep_ms > 0) {
        return "zq-render-timed-window-v2 preparation_seconds=5 capture_seconds=2 frame_cap=360 pre=0\n";
    }
    return "zq-render-timed-v1 seconds=5 frame_cap=360 pre=0\n";
}

// Gets the records ready for the folder in rc_dir, then installs the observers and reports the
// capture as armed. Each refusal returns before the observers are set.
static void rc_arm(bool from_env) {
    rc_initialized = true;
    rc_capacity = !rc_timed            ? CAPTURE_ATTACH_RING
                  : rc_timed_boss20    ? 1240u
                  : rc_timed_long_er05 ? 620u
                                       : 360u;
    if (!rc_ring) {
        // calloc: the pages of records never opened are never touched and cost nothing.
        rc_ring = static_cast<CaptureFrameRecord*>(std::calloc(rc_capacity, sizeof(CaptureFrameRecord)));
        if (!rc_ring) {
            static PlatformDiagSite s_site{PLATFORM_DIAG_POWERS_OF_TWO, 0};
            platform_diag_limited(&s_site, "capture", "ZQ capture: allocation failed\n");
            rc_status(rc_dir.c_str(), "capture.failed", "Allocation failed\n");
            // Undoes the arming, so a later frame may try again. With ZQ_CAPTURE_DIR set that is
            // the very next frame, which is why the message goes through the limited diagnostic.
            rc_initialized = false;
            return;
        }
        rc_allocated_capacity = rc_capacity;
    } else if (rc_allocated_capacity < rc_capacity) {
        // The block is not enlarged. After a "timed5" capture of 360 records, a request for
        // "timed2prep5cap20" needs 1240 and ends here.
        rc_fail("Requested window exceeds retained allocation; restart the game before a longer capture.\n");
        return;
    }
    if (rc_requested_renderer == 0 && g_ppu && (g_ppu->extra_left || g_ppu->extra_right)) {
        rc_fail(
            "Renderer A requires native width; disable widescreen before arming. No input or configuration "
            "was changed.\n");
        return;
    }
    rc_armed_frame = trace_frame;
    // The schedule belongs to captures armed through the environment; one armed by a request file
    // waits for its trigger file.
    if (from_env) rc_schedule = rc_schedule_setting();
    ppu_set_display_observer(trace_observe);
    ppu_set_raster_probe_observer(rc_probe);
    dma_set_trace_observer(rc_dma_trace);
    if (rc_er07_boss_probe) {
        rc_status(rc_dir.c_str(), "capture.experiment",
                  rc_er07_bg2_defer
                      ? "zq-render-er07-bg2-phase-v1 mode=delay1 only_HDMA_BG2VOFS baseline_BG3_preserved\n"
                      : "zq-render-er07-bg2-phase-v1 mode=baseline baseline_BG3_preserved\n");
    }
    char text[320];
    rc_status(rc_dir.c_str(), "capture.armed", rc_armed_text(text, sizeof text));
    platform_diag("capture", "ZQ capture: armed, %zu bytes, one batch\n",
                  static_cast<size_t>(rc_capacity) * sizeof(CaptureFrameRecord));
}

// A folder the export can write its files into: it exists, takes new files, and its longest
// data path fits.
static bool rc_folder_usable(const std::string& dir) {
    // One byte for the slash and 21 for the longest name must leave room for the terminator in
    // 1024, so a folder of up to 1001 bytes passes. Testing this at arming avoids finding out only
    // when the export opens its files.
    return dir.size() + 1 + RC_LONGEST_DATA_NAME < RC_DATA_PATH_BYTES && platform_dir_writable(dir.c_str());
}

// ---- writer threads ------------------------------------------------------------------------

bool rc_wait_for_export(uint32_t timeout_ms) {
    // Polls because std::thread has no join with a time limit. A thread is joined only once its
    // flag is down, when it has nothing left but to return, so the join does not stretch the wait.
    // False means an export was still running.
    const uint64_t until = platform_ticks_ms() + timeout_ms;
    while (s_attach_writing.load() || s_timed_writing.load()) {
        if (platform_ticks_ms() >= until) break;
        platform_sleep_ms(5);
    }
    const bool idle = !s_attach_writing.load() && !s_timed_writing.load();
    if (s_attach_writer.joinable() && !s_attach_writing.load()) s_attach_writer.join();
    if (s_timed_writer.joinable() && !s_timed_writing.load()) s_timed_writer.join();
    return idle;
}

static void rc_exit_hook(void) {
    if (!rc_wait_for_export(RC_EXIT_WAIT_MS)) {
        platform_diag("capture", "ZQ capture: export still running at exit; files may be incomplete\n");
        // A std::thread destroyed while still joinable ends the process through std::terminate, so
        // a writer that outlasts the wait is let go before the static objects are destroyed.
        if (s_attach_writer.joinable()) s_attach_writer.detach();
        if (s_timed_writer.joinable()) s_timed_writer.detach();
    }
}

static void rc_note_writer_started(void) {
    // Asked for once, at the first writer; while the call returns false, the next writer tries
    // again.
    if (!s_exit_hook_set) s_exit_hook_set = platform_crash_set_exit_hook(rc_exit_hook);
}

// Copies the capture's settings on the emulation thread, so the writer need not read globals that
// rc_begin may change. The cleared fields not set here, such as `last`, are filled in afterwards
// by the caller or the timed writer.
static void rc_fill_export(CaptureExport* job) {
    std::memset(job, 0, sizeof *job);
    job->block = rc_ring;
    job->capacity = rc_capacity;
    job->timed = rc_timed;
    job->mark = rc_mark;
    job->armed_frame = rc_armed_frame;
    job->resets = rc_resets;
    job->renderer = rc_requested_renderer;
    job->box = rc_box_enabled;
    job->er12 = rc_er12_probe;
    job->boss = rc_er07_boss_probe;
    job->video = rc_video_probe;
    job->bg2_defer = rc_er07_bg2_defer;
    job->long_mode = rc_timed_long_er05;
    job->boss20 = rc_timed_boss20;
    job->box_x = rc_box_x;
    job->box_y = rc_box_y;
    job->box_w = rc_box_w;
    job->box_h = rc_box_h;
    job->start_utc_ms = rc_capture_start_utc_ms;
    job->deadline_utc_ms = rc_requested_deadline_utc;
    job->start_counter = rc_capture_start_counter;
    job->deadline_counter = rc_deadline_counter;
    std::snprintf(job->dir, sizeof job->dir, "%s", rc_dir.c_str());
}

// Atomic because the timed writer reads the counter clock too. Passing null to rc_set_clocks puts
// the real clock back.
static std::atomic<uint64_t (*)(void)> s_counter_clock{pellory_host_now_ns};
static std::atomic<uint64_t (*)(void)> s_wall_clock{platform_wall_ms};

void rc_set_clocks(uint64_t (*counter)(void), uint64_t (*wall_ms)(void)) {
    s_counter_clock.store(counter ? counter : pellory_host_now_ns);
    s_wall_clock.store(wall_ms ? wall_ms : platform_wall_ms);
}

uint64_t rc_counter_now(void) {
    return s_counter_clock.load()();
}

static uint64_t rc_wall_now(void) {
    return s_wall_clock.load()();
}

static void rc_timed_writer(void) {
    platform_thread_set_name("zq-capture-timed");
    while (!rc_timed_stop.load() && rc_counter_now() < s_timed_job.deadline_counter) platform_sleep_ms(5);
    // Stop is raised before the count is read, once: the export covers the records published by
    // then, and a record finished later is left out of it.
    rc_timed_stop.store(1);
    const uint32_t completed = rc_timed_completed.load();
    s_timed_job.reset = rc_timed_reset.load() != 0;
    s_timed_job.completed = completed;
    s_timed_job.frame_cap_drops = rc_frame_cap_drops.load();
    // With nothing completed, `last` is the frame before the mark: a mark of 500 gives 499, an
    // empty span.
    s_timed_job.last = completed ? s_timed_job.block[completed - 1].frame : s_timed_job.mark - 1;
    rc_flush(&s_timed_job);
    // Raised after rc_flush has returned, because rc_begin takes it as leave to reuse the records
    // that the flush was reading.
    rc_timed_writer_done.store(1);
    s_timed_writing.store(0);
}

// Owns `job` and deletes it after the flush. If the thread never starts, rc_end_of_draw has to do
// so itself.
static void rc_attach_writer(CaptureExport* job) {
    platform_thread_set_name("zq-capture-writer");
    rc_flush(job);
    delete job;
    s_attach_writing.store(0);
}

// ---- the timed trigger ---------------------------------------------------------------------

// Exactly `count` unsigned decimal numbers separated by blanks; false on anything else,
// including a number that does not fit 64 bits.
static bool rc_parse_numbers(const std::string& text, uint64_t* out, int count) {
    size_t i = 0;
    int got = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (true) {
        while (i < text.size() && blank(text[i])) i++;
        if (i == text.size()) break;
        // Refuses one number too many before anything is stored, which keeps the writes within
        // `out`.
        if (got == count || text[i] < '0' || text[i] > '9') return false;
        uint64_t value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
            // Tests before multiplying, as the product itself could wrap. After
            // 1844674407370955161 a last digit of 5 gives the largest 64-bit number and passes; a
            // 6 is refused.
            if (value > (UINT64_MAX - digit) / 10) return false;
            value = value * 10 + digit;
            i++;
        }
        if (i < text.size() && !blank(text[i])) return false;
        out[got++] = value;
    }
    return got == count;
}

// Reads the wall-clock times in the trigger file and turns them into counter readings, by which
// the window then runs, so a later change of the wall clock does not move it. Modes with
// preparation give start and deadline, the others the deadline alone.
static void rc_timed_trigger(FILE* file) {
    std::string text(256, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file));
    const uint64_t now = rc_wall_now();
    uint64_t numbers[2] = {0, 0};
    uint64_t start = now, deadline = 0;
    const bool prep = rc_timed_prep_ms > 0;
    if (!rc_parse_numbers(text, numbers, prep ? 2 : 1)) {
        rc_fail("Invalid timed trigger\n");
        return;
    }
    if (prep) {
        start = numbers[0];
        deadline = numbers[1];
        // The order of the tests matters: deadline < start is ruled out before the subtraction
        // could wrap. The length must match the mode exactly, and the start may lie at most one
        // second beyond the preparation time.
        if (deadline < start || deadline - start != rc_timed_capture_ms ||
            start > now + rc_timed_prep_ms + 1000) {
            rc_fail("Invalid timed window\n");
            return;
        }
    } else {
        deadline = numbers[0];
    }
    // With now = 1,000,000, 5 s of preparation and 2 s of capture, the text "1005000 1007000"
    // gives a delay of 5000 and a window of 7000, both counted from now. A start already past
    // gives delay 0; a deadline already past gives window 0, and the writer ends at once with no
    // records.
    const uint64_t delay = start > now ? std::min<uint64_t>(start - now, 6000) : 0;
    const uint64_t window =
        deadline > now ? std::min<uint64_t>(deadline - now, rc_timed_capture_ms + 6000ull) : 0;
    rc_capture_start_utc_ms = start;
    rc_requested_deadline_utc = deadline;
    const uint64_t counter = rc_counter_now();
    rc_capture_start_counter = counter + CAPTURE_COUNTER_HZ * delay / 1000;
    rc_deadline_counter = counter + CAPTURE_COUNTER_HZ * window / 1000;
    rc_fill_export(&s_timed_job);
    // Assigning to a std::thread that is still joinable would end the process, so an earlier
    // writer is joined first.
    if (s_timed_writer.joinable()) s_timed_writer.join();
    s_timed_writing.store(1);
    try {
        s_timed_writer = std::thread(rc_timed_writer);
    } catch (const std::system_error&) {
        // The thread that would lower this flag does not exist; left up, it would make
        // rc_wait_for_export run to its full time limit.
        s_timed_writing.store(0);
        rc_fail("Timer/writer thread failed\n");
        return;
    }
    rc_note_writer_started();
}

// ---- each frame ----------------------------------------------------------------------------

static void rc_open_record(CaptureFrameRecord* record) {
    rc_record_open(record, trace_frame, rc_counter_now());
    rc_current_record = record;
    rc_probe(7);
}

void rc_begin(void) {
    // A finished timed capture makes room for the next one here, on the emulation thread, once its
    // writer is done and no record is open. The block and rc_timed are kept; marks, counts, flags
    // and times go back to zero.
    if (rc_timed && rc_initialized && rc_timed_writer_done.load() && !rc_current_record) {
        if (s_timed_writer.joinable()) s_timed_writer.join();
        rc_initialized = rc_done = false;
        rc_mark = rc_schedule = rc_timed_used = rc_armed_frame = 0;
        rc_frame_cap_drops.store(0);
        rc_timed_completed.store(0);
        rc_timed_stop.store(0);
        rc_timed_reset.store(0);
        rc_timed_writer_done.store(0);
        rc_capture_start_utc_ms = rc_requested_deadline_utc = 0;
        rc_capture_start_counter = rc_deadline_counter = 0;
        rc_status(rc_dir.c_str(), "capture.rearmed", "zq-render-repeat-v1\n");
    }
    if (!rc_initialized) {
        rc_dir.clear();
        const char* env = platform_env_get("ZQ_CAPTURE_DIR");
        const bool from_env = env && *env;
        std::string dir;
        if (from_env) {
            // The environment wins: while ZQ_CAPTURE_DIR is set, no request file is looked for.
            // Otherwise the look comes every 30 frames, at 1, 31, 61 and so on, to spare the other
            // frames a file access.
            dir = env;
        } else if (trace_frame % 30 == 1 && rc_read_request()) {
            dir = rc_attached_dir;
        } else {
            return;
        }
        if (!rc_folder_usable(dir)) {
            // ZQ_CAPTURE_DIR is looked at every frame: its refusal is said once per folder.
            if (!from_env || dir != s_refused_env_dir) {
                platform_diag("capture", "ZQ capture: output folder %s is not writable; capture not armed\n",
                              dir.c_str());
            }
            if (from_env) s_refused_env_dir = dir;
            return;
        }
        rc_dir = dir;
        rc_arm(from_env);
    }
    // Also reached straight after rc_arm, which may have failed to get its block or refused the
    // capture.
    if (!rc_initialized || !rc_ring || rc_done) return;

    if (rc_mark == 0) {
        char path[RC_DATA_PATH_BYTES];
        FILE* trigger =
            rc_join_path(rc_dir.c_str(), "trigger", path, sizeof path) ? std::fopen(path, "rb") : nullptr;
        if (trigger) {
            // The mark is set even if the trigger's text then proves invalid, in which case
            // rc_fail has set rc_done and no record is opened below.
            rc_mark = trace_frame;
            if (rc_timed) rc_timed_trigger(trigger);
            std::fclose(trigger);
        } else if (rc_schedule && trace_frame >= rc_schedule) {
            rc_mark = trace_frame;
            // A timed window needs the times that a trigger file carries, and a schedule has none
            // to give.
            if (rc_timed) rc_fail("Invalid timed trigger\n");
        }
        if (rc_done) return;
    }

    if (!rc_timed) {
        // Recording runs from arming on, before any trigger, and each frame takes over the slot of
        // the frame one ring length earlier. That is how the batch can hold frames from before the
        // mark.
        rc_open_record(&rc_ring[(trace_frame - 1) % CAPTURE_ATTACH_RING]);
    } else if (rc_mark != 0) {
        const uint64_t now = rc_counter_now();
        if (!rc_timed_stop.load() && now >= rc_capture_start_counter && now < rc_deadline_counter) {
            if (rc_timed_used < rc_capacity) {
                // The slot is not counted yet. rc_end_of_draw counts it if the frame finishes
                // inside the window; otherwise it stays outside the published count.
                rc_open_record(&rc_ring[rc_timed_used]);
            } else {
                // The block is full but the window still open: the frame runs unrecorded, and the
                // export is told how many were missed.
                rc_frame_cap_drops.fetch_add(1);
            }
        }
    }
}

CaptureFrameRecord* rc_current(void) {
    return rc_current_record;
}

bool rc_ring_exists(void) {
    return rc_ring != nullptr;
}

// A timed capture keeps its renderer through the export as well, until the writer is done. The
// background delay in rc_draw_bg2_delay stops sooner, with the window itself.
static bool rc_drawing_for_capture(void) {
    return rc_initialized && !rc_done && (!rc_timed || !rc_timed_writer_done.load());
}

int rc_draw_renderer(void) {
    return rc_drawing_for_capture() ? rc_requested_renderer : -1;
}

bool rc_draw_bg2_delay(void) {
    return rc_initialized && !rc_done && rc_er07_boss_probe && rc_er07_bg2_defer &&
           (!rc_timed || (!rc_timed_stop.load() && !rc_timed_writer_done.load()));
}

void rc_end_of_draw(uint64_t now) {
    CaptureFrameRecord* record = rc_current_record;
    if (!record) return;
    rc_record_finish(record, now);
    if (rc_timed) {
        // Tested again at the end of the draw, since the deadline or a stop may have come while
        // the frame ran. The count is published after rc_record_finish, so the writer never sees
        // an unfinished record as completed.
        if (!rc_timed_stop.load() && now < rc_deadline_counter) {
            rc_timed_used++;
            rc_timed_completed.store(rc_timed_used);
        }
    } else if (rc_mark != 0 && trace_frame - rc_mark > 15) {
        // A mark at frame 100 leads here at frame 116, the sixteenth frame after it.
        CaptureExport* job = new CaptureExport;
        rc_fill_export(job);
        job->last = trace_frame;
        rc_done = true;
        // The job already holds the pointer, so the block now belongs to the export. With rc_ring
        // null, a session reset leaves it alone instead of freeing it under the writer.
        rc_ring = nullptr;
        rc_current_record = nullptr;
        if (s_attach_writer.joinable()) s_attach_writer.join();
        s_attach_writing.store(1);
        try {
            s_attach_writer = std::thread(rc_attach_writer, job);
            rc_note_writer_started();
        } catch (const std::system_error&) {
            s_attach_writing.store(0);
            platform_diag("capture", "ZQ capture: writer thread failed; batch lost\n");
            rc_status(job->dir, "capture.failed", "Writer thread failed\n");
            // Without a writer, block and job come back to this thread and are freed here, after
            // the status file has used the job's folder.
            std::free(job->block);
            delete job;
        }
    }
    rc_current_record = nullptr;
}

void rc_session_reset(void) {
    // Without a block there is no capture to end, or its export already owns the records and runs
    // on undisturbed.
    if (!rc_ring) return;
    platform_diag("capture", "ZQ capture: aborted by session reset; restart process for a new capture\n");
    if (rc_timed) {
        rc_done = true;
        rc_current_record = nullptr;
        // Set before the stop, so a writer woken by the stop also sees that a reset caused it. The
        // block is not freed here, because that writer may still read it.
        rc_timed_reset.store(1);
        rc_timed_stop.store(1);
        // Before its trigger no writer runs to end the capture: it ends here, so that the next
        // frame re-arms as after any other ending.
        if (rc_mark == 0) rc_timed_writer_done.store(1);
        return;
    }
    // An attach block that is still here has not been handed to a writer, so it can be freed at
    // once. rc_done stays set and no further capture starts in this process.
    std::free(rc_ring);
    rc_ring = nullptr;
    rc_allocated_capacity = 0;
    rc_resets++;
    rc_current_record = nullptr;
    rc_done = true;
}

void rc_forget_for_tests(void) {
    // Stops a timed writer now instead of at its deadline, then waits up to a minute for the
    // exports before the block they may read is freed. Clocks given to rc_set_clocks stay in
    // place.
    rc_timed_stop.store(1);
    rc_wait_for_export(60000);
    std::free(rc_ring);
    rc_ring = nullptr;
    rc_capacity = rc_allocated_capacity = 0;
    rc_current_record = nullptr;
    rc_initialized = rc_done = rc_timed = false;
    rc_requested_renderer = -1;
    rc_box_enabled = rc_er12_probe = rc_er07_boss_probe = rc_video_probe = rc_er07_bg2_defer = false;
    rc_box_x = rc_box_y = rc_box_w = rc_box_h = 0;
    rc_mark = rc_schedule = rc_armed_frame = rc_resets = rc_timed_used = 0;
    rc_timed_prep_ms = 0;
    rc_timed_capture_ms = 2000;
    rc_timed_long_er05 = rc_timed_boss20 = false;
    rc_capture_start_utc_ms = rc_requested_deadline_utc = rc_capture_start_counter = rc_deadline_counter = 0;
    rc_timed_completed.store(0);
    rc_frame_cap_drops.store(0);
    rc_timed_stop.store(0);
    rc_timed_reset.store(0);
    rc_timed_writer_done.store(0);
    rc_boundary_serial = 0;
    rc_dir.clear();
    s_refused_env_dir.clear();
    ppu_set_display_observer(nullptr);
    ppu_set_raster_probe_observer(nullptr);
    dma_set_trace_observer(nullptr);
}
