// The render capture's request file (beside the program, named after the process), the trigger
// file in the capture folder, and the register-write trace's settings, as any local process may
// have written them: a request is read only when its first line names a folder, and is then
// removed; a capture arms only in a folder that exists, and says so there; a timed trigger
// either starts its window or fails the capture with its reason, never both; the trace window
// stays inside its limits and its scene label stays one printable line; nothing is written
// outside the capture folder but the request file itself.
//
// Input: the request file, "--8<--" on a line of its own, the trigger file (absent without
// this part), "--8<--", then ZQ_TRACE_START, ZQ_TRACE_FRAMES and ZQ_TRACE_SCENE on three lines.
// In the request's first line "{out}" stands for the capture folder; any other folder is taken
// inside the temporary folder, where it does not exist.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "game/game_rtl.h"
#include "game/game_rtl_internal.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_process.h"
#include "shell/host_paths.h"

namespace {

std::string request_path() {
    char path[2048];
    const std::string name = "zq-capture-request-" + std::to_string(platform_process_id()) + ".txt";
    FUZZ_CHECK(pellory_exe_dir_path(name.c_str(), path, sizeof path));
    return path;
}

std::string read_text(const std::string& path) {
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t lf = text.find('\n', at);
        lines.push_back(text.substr(at, lf == std::string::npos ? std::string::npos : lf - at));
        at = lf == std::string::npos ? text.size() : lf + 1;
    }
    return lines;
}

void forget() {
    rc_forget_for_tests();
    trace_forget_for_tests();
    for (const char* v : {"ZQ_CAPTURE_DIR", "ZQ_CAPTURE_AT", "ZQ_TRACE_FILE", "ZQ_TRACE_START",
                          "ZQ_TRACE_FRAMES", "ZQ_TRACE_SCENE"})
        platform_env_set(v, nullptr);
}

void trace_settings(const std::string& part) {
    const std::vector<std::string> lines = lines_of(part);
    const char* names[] = {"ZQ_TRACE_START", "ZQ_TRACE_FRAMES", "ZQ_TRACE_SCENE"};
    for (size_t i = 0; i < 3 && i < lines.size(); i++) platform_env_set(names[i], lines[i].c_str());
    const std::string file = fuzz_temp_path("trace.tsv");
    platform_env_set("ZQ_TRACE_FILE", file.c_str());
    trace_open_once();
    FUZZ_CHECK(trace_window_start() <= TRACE_MAX_SETTING);
    FUZZ_CHECK(trace_window_end() >= trace_window_start() &&
               trace_window_end() - trace_window_start() < TRACE_MAX_FRAMES);
    trace_forget_for_tests();  // closes the file
    const std::vector<std::string> header = lines_of(read_text(file));
    FUZZ_CHECK(header.size() == 2 && header[1].rfind("# scene=", 0) == 0);
    FUZZ_CHECK(header[1].size() <= std::strlen("# scene=") + TRACE_SCENE_BYTES);
    for (unsigned char c : header[1]) FUZZ_CHECK(c >= 0x20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> parts = fuzz_split(data, size, "\n--8<--\n");
    std::string request = parts[0];
    // The first line chooses the folder: the capture folder, or one that does not exist.
    const size_t first_end = request.find('\n');
    std::string first = request.substr(0, first_end);
    if (first.find("..") != std::string::npos) return 0;
    static const std::string kOut = "{out}";
    fuzz_temp_clear();
    const std::string out = fuzz_temp_path("out/x");
    const std::string out_dir = out.substr(0, out.size() - 2);
    const std::string named = first.rfind(kOut, 0) == 0           ? out_dir + first.substr(kOut.size())
                              : first.empty() || first[0] == '\r' ? first
                                                                  : fuzz_temp_dir() + "/nowhere/" + first;
    request.replace(0, first.size(), named);

    static const std::string kRequest = request_path();
    forget();
    fuzz_allow_file(kRequest);
    {
        FILE* f = std::fopen(kRequest.c_str(), "wb");
        FUZZ_CHECK(f != nullptr);
        std::fwrite(request.data(), 1, request.size(), f);
        std::fclose(f);
    }
    const bool has_trigger = parts.size() > 1;
    if (has_trigger) FUZZ_CHECK(fuzz_write_file(out_dir + "/trigger", parts[1].data(), parts[1].size()));

    {
        // The largest ring a request can ask for (a 20-second window) is what a request justifies.
        FuzzGuard guard(1240 * sizeof(CaptureFrameRecord) + 64 * 1024 + 4 * size);
        trace_frame = 1;
        rc_begin();

        const std::string folder = named.substr(0, named.find('\r'));
        const bool named_any = !folder.empty();
        FUZZ_CHECK(platform_file_exists(kRequest.c_str()) == !named_any);
        const std::string armed = read_text(out_dir + "/capture.armed");
        const bool initialized = rc_initialized, timed = rc_timed, done = rc_done;
        const uint32_t mark = rc_mark;
        if (initialized) {
            FUZZ_CHECK(folder.rfind(out_dir, 0) == 0 && platform_dir_writable(folder.c_str()));
            FUZZ_CHECK(folder != out_dir || !armed.empty());
            FUZZ_CHECK(rc_requested_renderer >= -1 && rc_requested_renderer <= 1);
            FUZZ_CHECK(!rc_box_enabled || (rc_box_x + rc_box_w <= 800 && rc_box_y + rc_box_h <= 224 &&
                                           rc_box_w >= 1 && rc_box_h >= 1));
        } else {
            FUZZ_CHECK(armed.empty());
        }
        // Ends a running window; its export (into the capture folder) is complete afterwards.
        forget();
        const std::string failed = read_text(out_dir + "/capture.failed");
        const bool refused = failed == "Invalid timed trigger\n" || failed == "Invalid timed window\n";
        if (!failed.empty()) {
            FUZZ_CHECK(initialized && timed);
            FUZZ_CHECK(refused || failed.rfind("Export has errors or no complete frames", 0) == 0);
        }
        // A timed trigger in the capture folder is taken at once: it starts the window, or the
        // capture ends refusing it.
        if (initialized && timed && has_trigger && folder == out_dir)
            FUZZ_CHECK(mark == 1 && done == refused);
        fuzz_allow_file("");
    }
    platform_remove_file(kRequest.c_str());

    if (parts.size() > 2) trace_settings(parts[2]);
    forget();
    return 0;
}
