/*
 * Runs the source generator as a child process and turns its output into progress, log text and an
 * error message. host_prepare_generate is the entry: it checks the ROM path and the tools, clears
 * the step's records, opens the log and calls run_generate_win. There the child's two output
 * streams are cut into lines, which go to handle_progress_line, step_log_line or step_stderr_line.
 * These fill global tables that the failure message is later built from. take_generate_settings
 * must run first, since generator_argv reads the folders it stores.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/codegen_host.h"
#include "launcher/launcher_jobs.h"
#include "platform/platform_diag.h"
#include "platform/platform_fs.h"
#include "platform/platform_process.h"
#include "platform/platform_time.h"

namespace codegen_host {

char g_display[128];
char g_cli_path[kPathCapacity];
char g_cfg_dir[kPathCapacity];
char g_out_dir[kPathCapacity];
char g_funcs_h[kPathCapacity];
int g_has_funcs_h;
int g_cfg_roots;
char g_build_dir[kPathCapacity];
int g_ready;
// Rolling window of the latest error-looking lines, oldest first; g_step_err_n is the number of
// rows in use.
char g_step_errs[kStepErrCount][kStepErrBytes];
int g_step_err_n;
char g_step_hint[256];
// Rolling window of the last standard error lines, whether or not they look like errors.
char g_step_stderr[kStepStderrCount][kStepErrBytes];
int g_step_stderr_n;
char g_step_log_path[kPathCapacity];

namespace {

constexpr const char* kTool = "pellory generate";
// host_prepare_generate opens it on first use and reuses it while it is set; with null, lines
// still reach platform_diag.
FILE* g_step_log = nullptr;
// Zero or less means that kGeneratorIdleLimitMs applies.
int s_idle_limit_ms = 0;

// Cuts a text that does not fit, writes an empty string for a null text and does nothing at
// capacity 0, so callers need not test for a missing buffer.
void put(char* out, size_t capacity, const char* text) {
    if (!out || capacity == 0) return;
    std::snprintf(out, capacity, "%s", text ? text : "");
}

// Appends to a terminated text in a buffer while room remains.
void append(char* out, size_t capacity, const char* format, ...) {
    const size_t used = std::strlen(out);
    // With 10 bytes and 9 characters used there is room for the terminator alone, so nothing is
    // written.
    if (used + 1 >= capacity) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(out + used, capacity - used, format, args);
    va_end(args);
}

// The number after the quoted key "pct" and its colon; -1 when there is none.
float pct_of(const char* line) {
    const char* at = std::strstr(line, "\"pct\"");
    if (!at) return -1.0f;
    // Steps over the five characters of the key, its two quotes included.
    at += 5;
    while (*at == ' ' || *at == '\t') at++;
    if (*at != ':') return -1.0f;
    at++;
    while (*at == ' ' || *at == '\t') at++;
    char* end = nullptr;
    const double v = std::strtod(at, &end);
    // strtod leaves end at the start when it finds no number: a pct of null gives -1, a pct of 0.5
    // gives 0.5.
    return end == at ? -1.0f : static_cast<float>(v);
}

void write_header(void) {
    if (!g_step_log) return;
    std::fprintf(g_step_log, "\n==== %s ====\n", kTool);
    std::fflush(g_step_log);
}

}  // namespace

// A null config and empty strings both take the defaults, except for the funcs_h setting below.
void take_generate_settings(const CodegenHostConfig* config) {
    auto text = [](const char* value, const char* fallback) { return value && *value ? value : fallback; };
    put(g_display, sizeof g_display, text(config ? config->display_name : nullptr, "Game"));
    put(g_cfg_dir, sizeof g_cfg_dir, text(config ? config->cfg_dir : nullptr, "vantrel"));
    put(g_out_dir, sizeof g_out_dir, text(config ? config->out_dir : nullptr, "src/gen"));
    // Null picks the default header, but an empty string means no header: g_has_funcs_h becomes 0
    // and generator_argv leaves out --funcs-h.
    const char* funcs = config ? config->funcs_h : nullptr;
    put(g_funcs_h, sizeof g_funcs_h, funcs ? funcs : "vantrel/funcs.h");
    g_has_funcs_h = !funcs || *funcs ? 1 : 0;
    g_cfg_roots = config && config->cfg_roots ? 1 : 0;
}

std::vector<std::string> generator_argv(const char* rom_path) {
    std::vector<std::string> argv = {g_python,
                                     g_cli_path,
                                     "generate",
                                     "--project-root",
                                     g_project_root,
                                     "--rom",
                                     rom_path ? rom_path : "",
                                     "--cfg-dir",
                                     g_cfg_dir,
                                     "--out-dir",
                                     g_out_dir};
    if (g_has_funcs_h) {
        argv.push_back("--funcs-h");
        argv.push_back(g_funcs_h);
    }
    if (g_cfg_roots) argv.push_back("--cfg-roots");
    // Without a configured checksum the option is left out altogether, not passed with an empty
    // value.
    if (g_cfg && g_cfg->expected_crc32 && *g_cfg->expected_crc32) {
        argv.push_back("--expected-crc32");
        argv.push_back(g_cfg->expected_crc32);
    }
    if (g_cfg && g_cfg->expected_sha256 && *g_cfg->expected_sha256) {
        argv.push_back("--expected-sha256");
        argv.push_back(g_cfg->expected_sha256);
    }
    // Asks for the JSON lines that run_generate_win tells apart by their opening brace.
    argv.push_back("--json-progress");
    return argv;
}

// Has to run before each generation: the hint and tables are shared globals, and a line left from
// the last run would show up in the next failure message. The log file and its path are kept.
void step_reset(void) {
    g_step_hint[0] = 0;
    g_step_err_n = 0;
    std::memset(g_step_errs, 0, sizeof g_step_errs);
    g_step_stderr_n = 0;
    std::memset(g_step_stderr, 0, sizeof g_step_stderr);
}

void step_log_line(const char* line) {
    if (!line) return;
    platform_diag(nullptr, "  %s\n", line);
    if (g_step_log) {
        std::fprintf(g_step_log, "%s\n", line);
        // Flushed line by line, so the file is up to date while the generator is still running.
        std::fflush(g_step_log);
    }
    // The first match sets the hint, and it stays until step_reset.
    if (!g_step_hint[0] && std::strstr(line, "still dirty after 100 tries"))
        put(g_step_hint, sizeof g_step_hint,
            "Files in this folder are dated in the future (zip from another time zone). In this folder run: "
            "find . -exec touch {} +");
    // Plain case-sensitive substrings, so a line such as "0 errors" counts as a match too.
    static const char* const kMarks[] = {"error",
                                         "Error",
                                         "ERROR",
                                         "FAILED",
                                         "undefined reference",
                                         "fatal",
                                         "No such file",
                                         "ninja: build stopped"};
    for (const char* mark : kMarks) {
        if (!std::strstr(line, mark)) continue;
        // A full table drops its oldest row and moves the others down, which keeps the newest line
        // at g_step_err_n - 1.
        if (g_step_err_n == kStepErrCount) {
            std::memmove(g_step_errs[0], g_step_errs[1], sizeof g_step_errs[0] * (kStepErrCount - 1));
            g_step_err_n--;
        }
        put(g_step_errs[g_step_err_n++], kStepErrBytes, line);
        // One mark is enough: "fatal error" matches twice but takes one row.
        break;
    }
}

// The line also passes through step_log_line, so one with an error mark lands in both tables;
// run_generate_win drops the repeat when it builds its message.
void step_stderr_line(const char* line) {
    if (!line || !line[0]) return;
    step_log_line(line);
    if (g_step_stderr_n == kStepStderrCount) {
        std::memmove(g_step_stderr[0], g_step_stderr[1], sizeof g_step_stderr[0] * (kStepStderrCount - 1));
        g_step_stderr_n--;
    }
    put(g_step_stderr[g_step_stderr_n++], kStepErrBytes, line);
}

// Acts on the events phase, log and error; a line with another event, or with none, is dropped.
void handle_progress_line(const char* line, LauncherProgressFn progress, void* user) {
    char event[64];
    if (!line || !json_get_string(line, "event", event, sizeof event)) return;
    std::string message(4096, '\0');
    json_get_string(line, "message", message.data(), message.size());
    // Trims the buffer to the text before its terminator, so that empty() tells whether there was
    // a message.
    message.resize(std::strlen(message.c_str()));
    if (std::strcmp(event, "phase") == 0) {
        char phase[64];
        json_get_string(line, "phase", phase, sizeof phase);
        const char* text = !message.empty() ? message.c_str() : phase[0] ? phase : nullptr;
        if (progress) progress(user, pct_of(line), text);
        return;
    }
    if ((std::strcmp(event, "log") == 0 || std::strcmp(event, "error") == 0) && !message.empty()) {
        step_log_line(message.c_str());
        // A log line carries no percentage; -1 is also what pct_of returns when it finds none.
        if (progress) progress(user, -1.0f, message.c_str());
    }
}

void set_generator_idle_limit_ms(int ms) {
    s_idle_limit_ms = ms;
}

// Returns 1 only for exit status 0. The loop has two stages: it reads until the output ends, then
// polls for the exit status. Both work in slices of 100 ms, so a cancel or a silent child is
// noticed in either stage.
int run_generate_win(const char* rom_path, LauncherProgressFn progress, void* user, char* error,
                     int error_capacity) {
    const size_t capacity = error && error_capacity > 0 ? static_cast<size_t>(error_capacity) : 0;
    if (capacity) error[0] = 0;
    PlatformChild child;
    // Its standard error is read too: that is where a failing generator says why (a traceback, a
    // file it could not read), and the player sees it in the dialog and the log.
    if (platform_spawn_reader_with_errors(generator_argv(rom_path), g_tool_env, g_project_root, &child) !=
        0) {
        put(error, capacity, "Failed to spawn pellory generate.");
        return 0;
    }
    const int idle_limit = s_idle_limit_ms > 0 ? s_idle_limit_ms : kGeneratorIdleLimitMs;
    auto on_line = [&](const std::string& line) {
        // On an empty string line[0] is the terminator, so an empty line falls through to the
        // second test and is dropped. Without a progress callback JSON lines are skipped, their
        // log and error messages included.
        if (line[0] == '{') {
            if (progress) handle_progress_line(line.c_str(), progress, user);
        } else if (!line.empty()) {
            step_log_line(line.c_str());
        }
    };
    auto on_error_line = [](const std::string& line) { step_stderr_line(line.c_str()); };
    // One line splitter per stream, so half a line from one is not joined to text from the other.
    GeneratorLines lines;
    GeneratorLines error_lines;
    // The idle clock starts with the child, so one that never writes at all is stopped as well.
    uint64_t last_output = platform_ticks_ms();
    const char* stopped = nullptr;
    char buffer[512];
    bool open = true;
    // -2 stands for a child whose exit has not been seen yet.
    int status = -2;
    while (!stopped && (open || status == -2)) {
        if (open) {
            bool from_error = false;
            const int n = platform_child_read_either(&child, buffer, sizeof buffer, 100, &from_error);
            if (n > 0) {
                if (from_error) {
                    error_lines.feed(buffer, static_cast<size_t>(n), on_error_line);
                } else {
                    lines.feed(buffer, static_cast<size_t>(n), on_line);
                }
                last_output = platform_ticks_ms();
            } else if (n == 0 || n == -1) {
                open = false;
                lines.finish(on_line);
                error_lines.finish(on_error_line);
                platform_child_close_output(&child);
            }
        } else {
            status = platform_wait_process(child.pid, 100);
        }
        if (launcher_prep_cancel_requested()) {
            stopped = "cancelled";
        } else if (platform_ticks_ms() - last_output >= static_cast<uint64_t>(idle_limit)) {
            stopped = "no output";
        }
    }
    if (stopped) {
        // The whole group is killed, so processes the generator started in it go too. This comes
        // before the wait, which would otherwise sit on a running child.
        platform_kill_process_group(child.pid);
        platform_child_close_output(&child);
        platform_wait_process(child.pid, -1);
        char text[160];
        if (std::strcmp(stopped, "no output") == 0) {
            std::snprintf(text, sizeof text, "%s was stopped: it wrote nothing for %d s.", kTool,
                          idle_limit / 1000);
        } else {
            std::snprintf(text, sizeof text, "%s was cancelled.", kTool);
        }
        platform_diag(nullptr, "pellory-codegen: %s\n", text);
        put(error, capacity, text);
        return 0;
    }
    if (status == 0) return 1;
    // Exit status 3 gets its own short message, without hint, log lines or log path.
    if (status == 3) {
        put(error, capacity, "ROM verification failed (wrong dump).");
        return 0;
    }
    if (capacity) {
        std::snprintf(error, capacity, "%s failed (exit %d).", kTool, status);
        // Each extra piece is added only while more than 8 bytes remain, and append cuts it to
        // fit.
        if (g_step_hint[0] && std::strlen(error) + 8 < capacity) append(error, capacity, "\n%s", g_step_hint);
        // The error-looking lines, then the generator's last words on standard error in their own
        // order (an error line that is one of them is shown there, once).
        auto from_stderr = [](const char* line) {
            for (int k = 0; k < g_step_stderr_n; k++)
                if (std::strcmp(g_step_stderr[k], line) == 0) return true;
            return false;
        };
        // Looks at the two newest rows, newest first: with 5 rows in use, rows 4 and 3. A row
        // skipped as a repeat still uses up its turn.
        for (int i = g_step_err_n - 1; i >= 0 && i >= g_step_err_n - 2; i--) {
            if (from_stderr(g_step_errs[i])) continue;
            if (std::strlen(error) + 8 >= capacity) break;
            append(error, capacity, "\n%.120s", g_step_errs[i]);
        }
        for (int i = 0; i < g_step_stderr_n; i++) {
            if (std::strlen(error) + 8 >= capacity) break;
            append(error, capacity, "\n%.120s", g_step_stderr[i]);
        }
        if (g_step_log_path[0] && std::strlen(error) + 12 < capacity)
            append(error, capacity, "\nLog: %s", g_step_log_path);
    }
    platform_diag(nullptr, "pellory-codegen: %s failed (exit %d)\n", kTool, status);
    if (g_step_hint[0]) platform_diag(nullptr, "pellory-codegen: %s\n", g_step_hint);
    // The diagnostic output gets all the kept error lines, not just two of them, and without the
    // cut at 120 characters.
    for (int i = 0; i < g_step_err_n; i++) platform_diag(nullptr, "pellory-codegen:   %s\n", g_step_errs[i]);
    if (g_step_log_path[0]) platform_diag(nullptr, "pellory-codegen: full log: %s\n", g_step_log_path);
    return 0;
}

// Returns 1 and copies the ROM path to out on success; on failure it returns 0, leaves out
// untouched and puts the reason in error.
int host_prepare_generate(const char* rom_path, char* out, int out_capacity, char* error, int error_capacity,
                          LauncherProgressFn progress, void* user) {
    const size_t capacity = error && error_capacity > 0 ? static_cast<size_t>(error_capacity) : 0;
    if (!g_ready) {
        put(error, capacity, "Local codegen tools are not available.");
        return 0;
    }
    if (!rom_path || !*rom_path) {
        put(error, capacity, "No ROM selected.");
        return 0;
    }
    if (!resolve_tools(error, capacity)) return 0;
    step_reset();
    if (g_step_log) {
        write_header();
    } else if (g_build_dir[0]) {
        platform_mkdir_recursive(g_build_dir);
        char path[kPathCapacity];
        // snprintf returns the length it wanted to write, so a result of sizeof path or more means
        // a cut path, which must not be opened. Without a log file the generation still goes on.
        const int n = std::snprintf(path, sizeof path, "%s/pellory_rebuild.log", g_build_dir);
        if (n > 0 && static_cast<size_t>(n) < sizeof path && (g_step_log = std::fopen(path, "ab"))) {
            put(g_step_log_path, sizeof g_step_log_path, path);
            write_header();
        }
    }
    platform_diag(nullptr, "pellory-codegen: ==== %s ====\n", kTool);
    if (progress) progress(user, 0.02f, "Starting pellory generate\xE2\x80\xA6");
    if (!run_generate_win(rom_path, progress, user, error, error_capacity)) return 0;
    put(out, out_capacity > 0 ? static_cast<size_t>(out_capacity) : 0, rom_path);
    if (progress) progress(user, 1.0f, "Generate complete");
    return 1;
}

}  // namespace codegen_host
