#include "host/host_report.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/platform_time.h"

// std::mutex is constant-initialised, so the lock exists before any thread (or a static
// constructor) can leave a breadcrumb, and is created exactly once.
static std::mutex s_lock;

static HostReportBreadcrumb s_ring[HOST_REPORT_RING];
static uint32_t s_write_idx;
static bool s_origin_set;
static uint64_t s_origin_ms;

static bool s_fatal;
static char s_fatal_msg[HOST_REPORT_FATAL_BYTES];
static char s_game[HOST_REPORT_NAME_BYTES] = "unknown";
static char s_version[HOST_REPORT_NAME_BYTES] = "dev";
static char s_output_dir[HOST_REPORT_FOLDER_BYTES] = ".";

static void copy_text(char* out, size_t size, const char* text) {
    if (!out || size == 0) return;
    std::snprintf(out, size, "%s", text);
}

static void record(const char* msg) {
    uint32_t t_ms;
    {
        std::lock_guard<std::mutex> hold(s_lock);
        const uint64_t now_ms = pellory_host_now_ns() / 1000000ull;
        if (!s_origin_set) {
            s_origin_set = true;
            s_origin_ms = now_ms;
        }
        t_ms = static_cast<uint32_t>(now_ms - s_origin_ms);
        HostReportBreadcrumb* slot = &s_ring[s_write_idx % HOST_REPORT_RING];
        slot->t_ms = t_ms;
        copy_text(slot->msg, sizeof slot->msg, msg);
        s_write_idx++;
    }
    std::fprintf(stderr, "[host +%u.%03us] %s\n", t_ms / 1000u, t_ms % 1000u, msg);
    std::fflush(stdout);
    std::fflush(stderr);
}

int host_report_breadcrumb(const char* format, ...) {
    char msg[HOST_REPORT_MSG_BYTES];
    msg[0] = '\0';
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(msg, sizeof msg, format, args);
        va_end(args);
    }
    record(msg);
    return 1;
}

void host_report_init(const char* game, const char* version) {
    char game_now[HOST_REPORT_NAME_BYTES];
    char version_now[HOST_REPORT_NAME_BYTES];
    {
        std::lock_guard<std::mutex> hold(s_lock);
        if (game) copy_text(s_game, sizeof s_game, game);
        if (version) copy_text(s_version, sizeof s_version, version);
        copy_text(game_now, sizeof game_now, s_game);
        copy_text(version_now, sizeof version_now, s_version);
    }
    host_report_breadcrumb("host_report: %s %s", game_now, version_now);
}

void host_report_fatal(const char* message) {
    const char* text = message ? message : "(null)";
    {
        std::lock_guard<std::mutex> hold(s_lock);
        copy_text(s_fatal_msg, sizeof s_fatal_msg, text);
        s_fatal = true;
    }
    host_report_breadcrumb("FATAL: %s", text);
}

bool host_report_has_fatal(void) {
    std::lock_guard<std::mutex> hold(s_lock);
    return s_fatal;
}

void host_report_set_output_directory(const char* folder) {
    if (!folder || !*folder) return;
    std::lock_guard<std::mutex> hold(s_lock);
    copy_text(s_output_dir, sizeof s_output_dir, folder);
}

uint32_t host_report_breadcrumb_count(void) {
    std::lock_guard<std::mutex> hold(s_lock);
    return s_write_idx;
}

uint32_t host_report_copy_breadcrumbs(HostReportBreadcrumb* out, uint32_t capacity) {
    if (!out) return 0;
    std::lock_guard<std::mutex> hold(s_lock);
    uint32_t n = s_write_idx < HOST_REPORT_RING ? s_write_idx : HOST_REPORT_RING;
    if (n > capacity) n = capacity;
    const uint32_t first = s_write_idx - n;
    for (uint32_t i = 0; i < n; i++) out[i] = s_ring[(first + i) % HOST_REPORT_RING];
    return n;
}

void host_report_get_fatal_message(char* out, size_t size) {
    std::lock_guard<std::mutex> hold(s_lock);
    copy_text(out, size, s_fatal_msg);
}

void host_report_get_game(char* game, size_t game_size, char* version, size_t version_size) {
    std::lock_guard<std::mutex> hold(s_lock);
    copy_text(game, game_size, s_game);
    copy_text(version, version_size, s_version);
}

void host_report_get_output_directory(char* out, size_t size) {
    std::lock_guard<std::mutex> hold(s_lock);
    copy_text(out, size, s_output_dir);
}

void Die(const char* message) {
    const char* text = message ? message : "(null)";
    host_report_fatal(text);
    std::fprintf(stderr, "Error: %s\n", text);
    std::fflush(stderr);
    std::exit(1);
}
