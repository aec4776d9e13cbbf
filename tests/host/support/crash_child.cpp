// The program the crash-report tests start: it installs the host's hooks the way the start-up
// does, leaves 200 breadcrumbs, starts a named worker thread, and then ends the way its first
// argument says.
//   crash_child <mode> <folder> [run]
// Modes: null_write, null_read, exec, fpe, abort, die, drill (main-loop passes until the drill
// fires), return, fault_in_report (the game section faults while the report is written),
// gone_folder (the report folder is removed first, then the program returns).
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "host/host_main.h"
#include "host/host_report.h"
#include "host/post_mortem.h"
#include "platform/platform_fs.h"
#include "runtime/common_cpu_info.h"

namespace {

int s_run = 0;

void game_section(FILE* file) {
    std::fprintf(file, "  \"game\": {\"run\": %d},\n", s_run);
}

// Die's message box, recorded for the test instead of shown.
bool record_message_box(uint32_t flags, const char* title, const char* message, SDL_Window*) {
    if (FILE* f = std::fopen("messagebox.txt", "w")) {
        std::fprintf(f, "%u\n%s\n%s\n", flags, title, message);
        std::fclose(f);
    }
    return true;
}
int sdl_compiled(void) {
    return 2026005;
}
int sdl_linked(void) {
    return 2026006;
}
const char* sdl_video(void) {
    return "offscreen";
}

__attribute__((no_sanitize("undefined"), noinline)) void null_write(void) {
    *static_cast<volatile int*>(nullptr) = 1;
}

void faulting_game_section(FILE* file) {
    game_section(file);
    null_write();
}

__attribute__((no_sanitize("undefined"), noinline)) int null_read(void) {
    return *static_cast<volatile int*>(nullptr);
}

// A return instruction in writable data, which the processor may not execute.
unsigned char s_data_code[16] = {0xC3};

__attribute__((no_sanitize("undefined"), noinline)) void exec_data(void) {
    reinterpret_cast<void (*)(void)>(reinterpret_cast<uintptr_t>(s_data_code))();
}

// Both operands read at run time, so the compiler has to divide.
volatile int s_dividend = 1;
volatile int s_divisor = 0;
volatile int s_quotient = 0;

__attribute__((no_sanitize("undefined"), noinline)) void divide_by_zero(void) {
    s_quotient = s_dividend / s_divisor;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string mode = argv[1];
    if (!platform_set_cwd(argv[2])) return 3;
    if (argc > 3) s_run = std::atoi(argv[3]);

    if (!host_report_install_hooks()) return 4;
    std::snprintf(g_window_title, sizeof g_window_title, "Crash Child (Zorazeiled)");
    HostReportSdl sdl{};
    sdl.show_simple_message_box = record_message_box;
    sdl.version_compiled = sdl_compiled;
    sdl.version_linked = sdl_linked;
    sdl.current_video_driver = sdl_video;
    host_report_set_sdl(&sdl);
    host_report_init("Crash Child", nullptr);  // breadcrumb 1
    vantrel_post_mortem_set_game_section(mode == "fault_in_report" ? faulting_game_section : game_section);

    for (int k = 2; k < 200; k++) host_report_breadcrumb("crumb %d", k);
    // The last one carries what the report must escape: quotes, a tab, a control byte and a
    // byte that is not UTF-8.
    host_report_breadcrumb("crumb 200 \"q\"\t\x01\xFF");

    VantrelStackPush("outer_func");
    VantrelStackPush("inner_func");

    std::mutex lock;
    std::condition_variable named;
    bool ready = false;
    std::thread worker([&] {
        pthread_setname_np(pthread_self(), "crash-worker");
        {
            std::lock_guard<std::mutex> hold(lock);
            ready = true;
        }
        named.notify_one();
        for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    {
        std::unique_lock<std::mutex> hold(lock);
        named.wait(hold, [&] { return ready; });
    }

    if (mode == "null_write" || mode == "fault_in_report") null_write();
    if (mode == "null_read") null_read();
    if (mode == "exec") exec_data();
    if (mode == "fpe") divide_by_zero();
    if (mode == "abort") std::abort();
    if (mode == "die") Die("child says \"no\"");
    if (mode == "drill") {
        for (int pass = 0; pass < 1000; pass++) host_report_crash_test_tick();
    }
    if (mode == "gone_folder") {
        std::error_code ignored;
        std::filesystem::remove(argv[2], ignored);
    }

    // A normal end with the worker still running: the report lists it.
    worker.detach();
    return 0;
}
