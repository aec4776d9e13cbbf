#include "host/host_report.h"

#include <cstdio>
#include <mutex>

// std::mutex is constant-initialised, so the lock exists before any thread (or a static
// constructor) can use it, and is created exactly once.
static std::mutex s_lock;

static char s_game[HOST_REPORT_NAME_BYTES] = "unknown";
static char s_version[HOST_REPORT_NAME_BYTES] = "dev";
static char s_output_dir[HOST_REPORT_FOLDER_BYTES] = ".";

static void copy_text(char* out, size_t size, const char* text) {
    if (!out || size == 0) return;
    std::snprintf(out, size, "%s", text);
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

void host_report_set_output_directory(const char* folder) {
    if (!folder || !*folder) return;
    std::lock_guard<std::mutex> hold(s_lock);
    copy_text(s_output_dir, sizeof s_output_dir, folder);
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
