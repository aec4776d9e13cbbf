/*
 * Prepares a rebuild of the game that runs after this process has exited, and reports a failed one
 * later. host_rebuild_game checks the project tree and tools, copies the namespace's global paths
 * into a RebuildScript, and writes the text that rebuild_script_text makes from it into the build
 * folder. It only writes the script and records its path in g_helper_path; nothing here starts it.
 * The script waits for this process to end, configures if there is no CMake cache, builds, and
 * then starts the game. When a step fails it leaves a status file in the build folder, which
 * take_rebuild_status turns into a message and deletes.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/codegen_host.h"
#include "launcher/launcher_files.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_process.h"

namespace codegen_host {

char g_exe_path[kPathCapacity];
// Written only on success and not cleared by a later failed call, so it is current only while
// g_relaunch_is_helper is 1.
char g_helper_path[kPathCapacity];
int g_relaunch_is_helper;
char g_cmake_target[kNameCapacity];
char g_exe_name[kNameCapacity];

namespace {

// Upper bound in bytes for reading the status file, which normally holds two short lines.
constexpr size_t kStatusLimit = 8192;

// Cuts text that does not fit and ends it with a NUL; null text becomes an empty string. A null or
// zero-sized buffer is skipped, so callers can pass optional outputs straight through.
void put(char* out, size_t capacity, const char* text) {
    if (!out || capacity == 0) return;
    std::snprintf(out, capacity, "%s", text ? text : "");
}

// Names go into the script unquoted after "export", so only shell identifiers may pass. An entry
// such as "a%%=x" would otherwise be a syntax error in the script.
bool is_name(const std::string& name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (const char c : name)
        if (!(c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

// A pattern of find's -path that matches the text itself: its pattern characters escaped.
std::string glob_literal(const std::string& text) {
    // For example "/b/a[1]" becomes "/b/a\[1]". A lone ']' needs no escape, because it is special
    // only after an opening '['.
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '*' || c == '?' || c == '[') out += '\\';
        out += c;
    }
    return out;
}

// The name is written as it is and must be a plain shell identifier; only the value is quoted.
void value_line(std::string& out, const char* name, const std::string& value) {
    out += name;
    out += '=';
    out += shell_quote(value);
    out += '\n';
}

// The script's fixed part, after the values. Every value is read from a variable, always within
// double quotes, so none of them is ever split, expanded as a pattern or run.
constexpr const char* kBody = R"SH(log="$build_dir/pellory_rebuild.log"
status="$build_dir/pellory_rebuild.status"

# The failed step and the log go to the status file, which the next start of the setup build
# reports.
fail() {
    printf '%s\n' "$2"
    printf 'step=%s\nlog=%s\n' "$1" "$log" >"$status"
    exit 1
}

# When the process with this id started (the 22nd field of its stat line, counted after the
# name's closing parenthesis); nothing when it is gone or has ended and only waits to be reaped.
start_time() {
    line=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    rest=${line##*)}
    set -f
    # shellcheck disable=SC2086
    set -- $rest
    set +f
    [ $# -ge 20 ] || return 0
    [ "$1" != Z ] || return 0
    shift 19
    printf '%s' "$1"
}

rm -f "$status"
printf '%s\n' "Waiting for $display to exit..."
while [ "$(start_time "$parent_pid")" = "$parent_start" ]; do
    sleep 1
done

cd "$root" || fail configure "Cannot enter $root."
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    mkdir -p "$build_dir" || fail configure "Cannot create $build_dir."
    # Sources unpacked from another time zone may be dated in the future, which would keep
    # Ninja rebuilding for ever: such times become now. The build folder is left alone.
    stamp="$build_dir/pellory_rebuild.now"
    : >"$stamp"
    find "$root" -path "$build_glob" -prune -o -type f -newer "$stamp" -exec touch -c -- {} +
    rm -f "$stamp"
    echo "Configuring..."
    (tool_env && exec "$cmake" -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release) ||
        fail configure "Configure failed. Fix the errors in $log, then retry."
fi
echo "Building..."
(tool_env && exec "$cmake" --build "$build_dir" --parallel --target "$target") ||
    fail build "Build failed. Fix the errors in $log, then rebuild manually."
printf '%s\n' "Starting $display..."
exec "$exe" --launcher </dev/null
)SH";

}  // namespace

// Within single quotes the shell treats everything literally except the quote itself. Each quote
// therefore closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'. An
// empty value gives '', which is still one word.
std::string shell_quote(const std::string& value) {
    std::string out = "'";
    for (const char c : value) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

// The order matters: the assignments come first because the fixed body uses $build_dir in its
// first lines, and tool_env must be defined before the body calls it.
std::string rebuild_script_text(const RebuildScript& s) {
    std::string out =
        "#!/bin/sh\n# Rebuilds the game once the program that wrote this has ended, then starts it.\n";
    value_line(out, "parent_pid", std::to_string(s.parent_pid));
    value_line(out, "parent_start", std::to_string(s.parent_start));
    value_line(out, "cmake", s.cmake);
    value_line(out, "build_dir", s.build_dir);
    // The same folder as build_dir, but in the form that find's -path takes as a pattern. With the
    // plain path, a '[' or '*' in a folder name could keep the build folder from being pruned.
    value_line(out, "build_glob", glob_literal(s.build_dir));
    value_line(out, "exe", s.exe);
    value_line(out, "root", s.root);
    value_line(out, "target", s.target);
    value_line(out, "display", s.display);
    value_line(out, "pack", s.pack);
    // The toolchain's environment holds for the cmake steps alone (each runs in a subshell); the
    // rebuilt game starts with the environment this program was given.
    out += "\ntool_env() {\n";
    const std::vector<std::string> own = platform_env_list();
    for (const std::string& entry : s.tool_env) {
        const size_t eq = entry.find('=');
        if (eq == std::string::npos || !is_name(entry.substr(0, eq))) continue;
        bool inherited = false;
        // Only an exact match of name and value counts as inherited. A variable that has the same
        // name here but another value is still exported.
        for (const std::string& e : own) inherited = inherited || e == entry;
        if (inherited) continue;
        out += "    export " + entry.substr(0, eq) + "=" + shell_quote(entry.substr(eq + 1)) + "\n";
    }
    // Sourced after the exports, so env.sh can override them. An empty pack skips it, and the if
    // then still returns 0, which lets the cmake step after && run.
    out += "    if [ -n \"$pack\" ] && [ -f \"$pack/env.sh\" ]; then . \"$pack/env.sh\"; fi\n";
    out += "}\n\n";
    out += kBody;
    return out;
}

int host_rebuild_game(const char* rom_path, char* out, int out_capacity, char* error, int error_capacity,
                      LauncherProgressFn progress, void* user) {
    (void)rom_path;
    // A null error buffer gives capacity 0, which turns every put below into a no-op.
    const size_t capacity = error && error_capacity > 0 ? static_cast<size_t>(error_capacity) : 0;
    if (capacity) error[0] = 0;
    // Reset before any check, so a failed call cannot leave the flag of an earlier success
    // standing.
    g_relaunch_is_helper = 0;
    if (!g_ready || !g_build_dir[0]) {
        put(error, capacity, "Project tree is not available.");
        return 0;
    }
    char why[256];
    if (!resolve_tools(why, sizeof why)) {
        if (progress) progress(user, 0.02f, "Toolchain missing \xE2\x80\x94 fetching\xE2\x80\xA6");
        if (!host_ensure_toolchain_with_progress(1, nullptr, error, error_capacity, progress, user)) return 0;
    }
    if (!g_cmake[0]) {
        put(error, capacity, "CMake build environment is not available.");
        return 0;
    }
    if (progress) progress(user, 0.40f, "Scheduling rebuild after exit\xE2\x80\xA6");
    char path[kPathCapacity];
    const int n = std::snprintf(path, sizeof path, "%s/vantrel_deferred_rebuild.sh", g_build_dir);
    // snprintf returns the length it wanted to write, so a value of at least the buffer size means
    // the path was cut.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
        put(error, capacity, "Failed to form helper path.");
        return 0;
    }
    RebuildScript s;
    s.parent_pid = platform_process_id();
    if (!platform_process_start_time(s.parent_pid, &s.parent_start)) {
        // Without its start time the script could not tell this process from a later one that
        // takes its id, and could wait on a stranger for ever.
        put(error, capacity, "Failed to write rebuild helper: this process's start time cannot be read.");
        return 0;
    }
    s.cmake = g_cmake;
    s.build_dir = g_build_dir;
    s.exe = g_exe_path;
    s.root = g_project_root;
    s.target = g_cmake_target;
    s.display = g_display;
    s.pack = g_toolchain_root;
    s.tool_env = g_tool_env;
    const std::string text = rebuild_script_text(s);
    // Mode 0700 lets the owner alone read, write and run the script.
    if (!platform_replace_file(path, text.data(), text.size(), 0700, false)) {
        if (capacity)
            std::snprintf(error, capacity, "Failed to write rebuild helper: %s", std::strerror(errno));
        return 0;
    }
    // All globals and outputs that announce the script are set only after the file is in place.
    put(g_helper_path, sizeof g_helper_path, path);
    g_relaunch_is_helper = 1;
    put(out, out_capacity > 0 ? static_cast<size_t>(out_capacity) : 0, path);
    if (progress) progress(user, 1.0f, "Exiting so the game can be rebuilt safely\xE2\x80\xA6");
    return 1;
}

// Returns true when a failed rebuild was recorded. The file is consumed even if message is null,
// so each failure is reported once.
bool take_rebuild_status(const char* build_dir, std::string* message) {
    if (!build_dir || !*build_dir) return false;
    const std::string path = std::string(build_dir) + "/pellory_rebuild.status";
    uint8_t* data = nullptr;
    size_t size = 0;
    if (!lm_read_file_at_most(path.c_str(), kStatusLimit, &data, &size)) return false;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::free(data);
    platform_remove_file(path.c_str());
    std::string step, log;
    size_t at = 0;
    while (at < text.size()) {
        // A last line without a newline runs to the end of the text; at then becomes size + 1 and
        // ends the loop. If a key occurs twice, the later line wins.
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.compare(0, 5, "step=") == 0) step = line.substr(5);
        if (line.compare(0, 4, "log=") == 0) log = line.substr(4);
        at = end + 1;
    }
    // The file is ours, but what it names is shown: nothing but printable text goes through.
    for (std::string* t : {&step, &log})
        for (char& c : *t)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    // By now control characters have become '?', while bytes from 0x80 up were kept so that UTF-8
    // paths stay readable. The cast to unsigned matters there: as signed chars those bytes would
    // be negative and count as below 0x20.
    if (step.empty()) step = "unknown";
    if (message) {
        *message = "The last rebuild of " + std::string(g_display[0] ? g_display : "the game") +
                   " failed at its " + step + " step.";
        if (!log.empty()) *message += "\nLog: " + log;
    }
    return true;
}

}  // namespace codegen_host
