#include "platform/platform_dialog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_process.h"

namespace {

// A path is a few KiB at most; a tool that prints more than this is not answering the dialog.
constexpr size_t kOutputCap = 64 * 1024;
// How long one look at the tool's output waits; the user may take minutes to choose.
constexpr int kReadStepMs = 1000;
// What execvp searches when PATH is unset.
constexpr char kDefaultPath[] = "/usr/local/bin:/usr/bin:/bin";

bool display_present() {
    return platform_env_has_value("DISPLAY") || platform_env_has_value("WAYLAND_DISPLAY");
}

// The first executable regular file `name` in a folder of PATH. Empty and relative entries are
// skipped: they name the working directory, where a downloaded file could stand in for the tool.
std::string find_tool(const char* name) {
    const char* path = platform_env_get("PATH");
    const std::string list = path ? path : kDefaultPath;
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t end = list.find(':', pos);
        if (end == std::string::npos) end = list.size();
        const std::string folder = list.substr(pos, end - pos);
        pos = end + 1;
        if (folder.empty() || folder[0] != '/') continue;
        const std::string candidate = folder + "/" + name;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string();
}

// The patterns of one filter, ';'-separated and blank-trimmed. "*.*" means every file on the
// desktop this program comes from, while the tools here read it as names with a dot.
std::vector<std::string> split_patterns(const char* patterns) {
    std::vector<std::string> out;
    const std::string text = patterns ? patterns : "";
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find(';', pos);
        if (end == std::string::npos) end = text.size();
        std::string p = text.substr(pos, end - pos);
        pos = end + 1;
        const size_t first = p.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        p = p.substr(first, p.find_last_not_of(" \t") - first + 1);
        out.push_back(p == "*.*" ? "*" : p);
    }
    return out;
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty()) out += separator;
        out += p;
    }
    return out;
}

std::vector<std::string> zenity_open_args(const std::string& tool, const char* title,
                                          const PlatformDialogFilter* filters, size_t count) {
    std::vector<std::string> args = {tool, "--file-selection"};
    if (title) args.push_back(std::string("--title=") + title);
    for (size_t i = 0; i < count; i++) {
        const std::vector<std::string> patterns = split_patterns(filters[i].patterns);
        if (patterns.empty()) continue;
        args.push_back(std::string("--file-filter=") + (filters[i].label ? filters[i].label : "") + " | " +
                       joined(patterns, " "));
    }
    return args;
}

std::vector<std::string> kdialog_open_args(const std::string& tool, const char* title,
                                           const PlatformDialogFilter* filters, size_t count) {
    std::vector<std::string> args = {tool};
    if (title) {
        args.push_back("--title");
        args.push_back(title);
    }
    args.push_back("--getopenfilename");
    args.push_back(".");
    std::vector<std::string> lines;
    for (size_t i = 0; i < count; i++) {
        const std::vector<std::string> patterns = split_patterns(filters[i].patterns);
        if (patterns.empty()) continue;
        lines.push_back(joined(patterns, " ") + "|" + (filters[i].label ? filters[i].label : ""));
    }
    if (!lines.empty()) args.push_back(joined(lines, "\n"));
    return args;
}

// Runs the tool and collects its standard output. Its exit status (as platform_run_process
// gives it), or -1 when it could not start or printed more than a path's worth.
int run_tool(const std::vector<std::string>& args, std::string* output) {
    PlatformChild child;
    if (platform_spawn_process(args, &child) != 0) {
        platform_diag("dialog", "[dialog] %s could not be started", args[0].c_str());
        return -1;
    }
    platform_child_close_input(&child);
    bool overflow = false;
    char buffer[4096];
    for (;;) {
        const int n = platform_child_read(&child, buffer, sizeof buffer, kReadStepMs);
        if (n == -2) continue;
        if (n <= 0) break;
        if (output->size() + static_cast<size_t>(n) > kOutputCap) {
            overflow = true;
            break;
        }
        output->append(buffer, static_cast<size_t>(n));
    }
    platform_child_close_output(&child);
    if (overflow) {
        platform_stop_process(child.pid, 0);
        platform_diag("dialog", "[dialog] %s printed more than %zu bytes; no file taken", args[0].c_str(),
                      kOutputCap);
        return -1;
    }
    return platform_wait_process(child.pid, -1);
}

// The one existing file the tool named, or false.
bool take_answer(const std::string& tool, int status, std::string answer, char* out, size_t size) {
    if (status == 1) return false;  // cancelled
    if (status != 0) {
        if (status != -1)
            platform_diag("dialog", "[dialog] %s ended with status %d; no file taken", tool.c_str(), status);
        return false;
    }
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    if (answer.empty()) return false;
    if (answer.find('\n') != std::string::npos || answer.find('\0') != std::string::npos) {
        platform_diag("dialog", "[dialog] %s answered more than one line; no file taken", tool.c_str());
        return false;
    }
    if (answer.size() >= size) {
        platform_diag("dialog", "[dialog] %s answered a path of %zu bytes, more than %zu; no file taken",
                      tool.c_str(), answer.size(), size - 1);
        return false;
    }
    struct stat st;
    if (stat(answer.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        platform_diag("dialog", "[dialog] %s answered '%s', which is no file; no file taken", tool.c_str(),
                      answer.c_str());
        return false;
    }
    std::memcpy(out, answer.c_str(), answer.size() + 1);
    return true;
}

}  // namespace

bool platform_dialog_open_file(const char* title, const PlatformDialogFilter* filters, size_t filter_count,
                               char* out, size_t size) {
    if (!out || size == 0) return false;
    out[0] = '\0';
    if (!filters) filter_count = 0;
    if (!display_present()) return false;
    std::vector<std::string> args;
    std::string tool = find_tool("zenity");
    if (!tool.empty()) {
        args = zenity_open_args(tool, title, filters, filter_count);
    } else {
        tool = find_tool("kdialog");
        if (tool.empty()) {
            platform_diag("dialog", "[dialog] neither zenity nor kdialog is on PATH; no dialog shown");
            return false;
        }
        args = kdialog_open_args(tool, title, filters, filter_count);
    }
    std::string answer;
    const int status = run_tool(args, &answer);
    return take_answer(tool, status, answer, out, size);
}
