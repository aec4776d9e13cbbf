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

// A filter's label as the tool shows it: zenity takes the text before the first '|' of a filter
// as its label and kdialog one filter a line, so neither character may come through.
std::string filter_label(const char* label, char banned, char replacement) {
    std::string out = label ? label : "";
    for (char& c : out) {
        if (c == banned || c == '\n' || c == '\r') c = replacement;
    }
    return out;
}

// What a dialog asks for; each tool has its own words for the three.
enum class Ask { kOpenFile, kSaveFile, kFolder };

std::vector<std::string> zenity_args(const std::string& tool, Ask ask, const char* title,
                                     const PlatformDialogFilter* filters, size_t count) {
    std::vector<std::string> args = {tool, "--file-selection"};
    if (ask == Ask::kFolder) args.push_back("--directory");
    if (ask == Ask::kSaveFile) args.push_back("--save");
    if (title) args.push_back(std::string("--title=") + title);
    for (size_t i = 0; i < count; i++) {
        const std::vector<std::string> patterns = split_patterns(filters[i].patterns);
        if (patterns.empty()) continue;
        args.push_back(std::string("--file-filter=") + filter_label(filters[i].label, '|', '/') + " | " +
                       joined(patterns, " "));
    }
    return args;
}

std::vector<std::string> kdialog_args(const std::string& tool, Ask ask, const char* title,
                                      const PlatformDialogFilter* filters, size_t count) {
    std::vector<std::string> args = {tool};
    if (title) {
        args.push_back("--title");
        args.push_back(title);
    }
    args.push_back(ask == Ask::kFolder     ? "--getexistingdirectory"
                   : ask == Ask::kSaveFile ? "--getsavefilename"
                                           : "--getopenfilename");
    args.push_back(".");
    std::vector<std::string> lines;
    for (size_t i = 0; i < count; i++) {
        const std::vector<std::string> patterns = split_patterns(filters[i].patterns);
        if (patterns.empty()) continue;
        lines.push_back(joined(patterns, " ") + "|" + filter_label(filters[i].label, '\n', ' '));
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

// Whether the named path is what was asked for: an existing file, an existing folder, or a file
// name (not a folder) in an existing folder.
bool fits_request(Ask ask, const std::string& path) {
    struct stat st;
    if (ask == Ask::kOpenFile) return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (ask == Ask::kFolder) return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return false;
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    return slash + 1 < path.size() && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The one path of the asked kind the tool named (chosen); a cancel; or an answer that is no
// usable path, which counts as a failed dialog.
PlatformDialogAnswer take_answer(const std::string& tool, Ask ask, int status, std::string answer, char* out,
                                 size_t size) {
    if (status == 1) return PLATFORM_DIALOG_CANCELLED;
    if (status != 0) {
        if (status != -1)
            platform_diag("dialog", "[dialog] %s ended with status %d; no file taken", tool.c_str(), status);
        return PLATFORM_DIALOG_FAILED;
    }
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    if (answer.empty()) return PLATFORM_DIALOG_FAILED;
    if (answer.find('\n') != std::string::npos || answer.find('\0') != std::string::npos) {
        platform_diag("dialog", "[dialog] %s answered more than one line; no file taken", tool.c_str());
        return PLATFORM_DIALOG_FAILED;
    }
    if (answer.size() >= size) {
        platform_diag("dialog", "[dialog] %s answered a path of %zu bytes, more than %zu; no file taken",
                      tool.c_str(), answer.size(), size - 1);
        return PLATFORM_DIALOG_FAILED;
    }
    if (!fits_request(ask, answer)) {
        platform_diag("dialog", "[dialog] %s answered '%s', which is no %s; no file taken", tool.c_str(),
                      answer.c_str(),
                      ask == Ask::kFolder     ? "folder"
                      : ask == Ask::kSaveFile ? "file name"
                                              : "file");
        return PLATFORM_DIALOG_FAILED;
    }
    std::memcpy(out, answer.c_str(), answer.size() + 1);
    return PLATFORM_DIALOG_CHOSEN;
}

}  // namespace

namespace {

PlatformDialogAnswer run_dialog(Ask ask, const char* title, const PlatformDialogFilter* filters,
                                size_t filter_count, char* out, size_t size) {
    if (!out || size == 0) return PLATFORM_DIALOG_FAILED;
    out[0] = '\0';
    if (!filters) filter_count = 0;
    if (!display_present()) return PLATFORM_DIALOG_FAILED;
    std::vector<std::string> args;
    std::string tool = find_tool("zenity");
    if (!tool.empty()) {
        args = zenity_args(tool, ask, title, filters, filter_count);
    } else {
        tool = find_tool("kdialog");
        if (tool.empty()) {
            platform_diag("dialog", "[dialog] neither zenity nor kdialog is on PATH; no dialog shown");
            return PLATFORM_DIALOG_FAILED;
        }
        args = kdialog_args(tool, ask, title, filters, filter_count);
    }
    std::string answer;
    const int status = run_tool(args, &answer);
    return take_answer(tool, ask, status, answer, out, size);
}

}  // namespace

PlatformDialogAnswer platform_dialog_ask_open_file(const char* title, const PlatformDialogFilter* filters,
                                                   size_t filter_count, char* out, size_t size) {
    return run_dialog(Ask::kOpenFile, title, filters, filter_count, out, size);
}

PlatformDialogAnswer platform_dialog_ask_save_file(const char* title, const PlatformDialogFilter* filters,
                                                   size_t filter_count, char* out, size_t size) {
    return run_dialog(Ask::kSaveFile, title, filters, filter_count, out, size);
}

PlatformDialogAnswer platform_dialog_ask_folder(const char* title, char* out, size_t size) {
    return run_dialog(Ask::kFolder, title, nullptr, 0, out, size);
}

bool platform_dialog_open_file(const char* title, const PlatformDialogFilter* filters, size_t filter_count,
                               char* out, size_t size) {
    return platform_dialog_ask_open_file(title, filters, filter_count, out, size) == PLATFORM_DIALOG_CHOSEN;
}

bool platform_dialog_save_file(const char* title, const PlatformDialogFilter* filters, size_t filter_count,
                               char* out, size_t size) {
    return platform_dialog_ask_save_file(title, filters, filter_count, out, size) == PLATFORM_DIALOG_CHOSEN;
}

bool platform_dialog_open_folder(const char* title, char* out, size_t size) {
    return platform_dialog_ask_folder(title, out, size) == PLATFORM_DIALOG_CHOSEN;
}

bool platform_dialog_available(void) {
    return display_present() && (!find_tool("zenity").empty() || !find_tool("kdialog").empty());
}
