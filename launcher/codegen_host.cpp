/*
 * Locates the game's source tree and finds or installs the toolchain that its code generator and
 * build need, all kept in process-wide globals. load_config has to come first: it empties those
 * globals and sets the executable's folder, from which the root and pack searches start.
 * resolve_tools then looks for a pack, has activate_toolchain build g_tool_env from it and fills
 * g_cmake and g_python; run_cmdline_wait starts children in that environment. When no usable tools
 * are found, host_ensure_toolchain_with_progress passes a given zip or a digest-checked download
 * through extract_zip into the first cache base and resolves again.
 */
#include "launcher/codegen_host.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "launcher/launcher_files.h"
#include "launcher/launcher_jobs.h"
#include "platform/platform_archive.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_http.h"
#include "platform/platform_process.h"
#include "runtime/checksum.h"
#include "shell/host_paths.h"

#ifndef PELLORY_TOOLCHAIN_WEB_HOST
// This setting and the three below can come from the build as compiler definitions; the #ifndef
// lets such a definition win. service_slot reads them once.
#define PELLORY_TOOLCHAIN_WEB_HOST ""
#endif
#ifndef PELLORY_TOOLCHAIN_API_HOST
#define PELLORY_TOOLCHAIN_API_HOST ""
#endif
#ifndef PELLORY_TOOLCHAIN_OWNER
#define PELLORY_TOOLCHAIN_OWNER ""
#endif
#ifndef PELLORY_TOOLCHAIN_SHA256
#define PELLORY_TOOLCHAIN_SHA256 ""
#endif

namespace codegen_host {

const CodegenHostConfig* g_cfg = nullptr;
char g_project_root[kRootCapacity];
char g_exe_dir[kPathCapacity];
char g_toolchain_root[kPathCapacity];
char g_cmake[kToolCapacity];
char g_python[kToolCapacity];
std::vector<std::string> g_tool_env;

namespace {

namespace fs = std::filesystem;

// The same text is spelled out again in kAsset and in the table of collect_cache_bases, so a new
// layout name has to change in all of these places together.
constexpr const char* kLayout = "cmake-clang-v1";
constexpr const char* kAsset = "cmake-clang-v1-linux-x64.zip";
constexpr const char* kRepository = "tavrik-toolchains";
constexpr const char* kVersionFile = "tavrik-toolchain.json";
// Longest path a search step joins; longer ones are skipped.
constexpr size_t kJoinLimit = 1399;
// The unpacked pack may not grow past this.
constexpr uint64_t kUnpackLimit = 4ull << 30;
// Release records carry release notes and asset lists; this is far above any real one.
constexpr uint64_t kRecordLimit = 1 << 20;
// 1 << 16 is 65,536 bytes, the most that host_toolchain_update_available reads of a pack's version
// file.
constexpr size_t kVersionFileLimit = 1 << 16;

// Treats null and empty alike. The result points into the caller's text or at the fallback, so it
// lives only as long as these do.
const char* text_or(const char* text, const char* fallback) {
    return text && *text ? text : fallback;
}

// Works before load_config too: with g_cfg still null the default name is used.
const char* cfg_root_env() {
    return text_or(g_cfg ? g_cfg->root_env : nullptr, "PELLORY_PROJECT_ROOT");
}
const char* cfg_generator_script() {
    return text_or(g_cfg ? g_cfg->generator_script : nullptr, "pellory/pellory_cli.py");
}
const char* cfg_project_marker() {
    return text_or(g_cfg ? g_cfg->project_marker : nullptr, "vantrel/bank00.cfg");
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// folder + "/" + part, unless the folder is empty or already ends in a separator.
std::string join(const std::string& folder, const std::string& part) {
    // An empty folder gives `part` alone, not "/" + part, which would turn a relative name into an
    // absolute path.
    if (folder.empty() || is_separator(folder.back())) return folder + part;
    return folder + "/" + part;
}

bool is_file(const std::string& path) {
    return platform_regular_file_size(path.c_str(), nullptr);
}

bool is_dir(const std::string& path) {
    return platform_is_directory(path.c_str());
}

// The parent as the walk up takes it: trailing separators dropped, cut at the last separator,
// the separators before the cut dropped; "." for a path without one.
std::string parent_of(std::string path) {
    while (path.size() > 1 && is_separator(path.back())) path.pop_back();
    // Worked through: "/a/b/" loses its end separator and is cut to "/a"; "/a" has its only
    // separator at 0 and gives "/"; "/" gives "/" again. That fixed point is what ends the walk in
    // discover_project_root.
    const size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return ".";
    size_t end = cut;
    while (end > 0 && is_separator(path[end - 1])) end--;
    if (end == 0) return path.substr(0, 1);
    return path.substr(0, end);
}

// The terminator must fit too, so a buffer of 512 takes 511 characters. A text that is too long
// leaves `out` untouched instead of being cut, since a shortened path would name another file.
bool copy_fits(char* out, size_t capacity, const std::string& text) {
    if (!out || capacity == 0 || text.size() >= capacity) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// A null buffer or zero capacity is accepted and does nothing, so callers need not check whether
// an error text is wanted. Longer messages are cut to fit and still terminated.
void set_error(char* error, size_t capacity, const char* format, ...) {
    if (!error || capacity == 0) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(error, capacity, format, args);
    va_end(args);
}

// The character after the name must be '=', so looking for "PATH" does not stop at "PATHEXT=...".
// The result points into the vector's own string and is good only until that entry or the vector
// changes.
const char* env_value(const std::vector<std::string>& env, const char* name) {
    const size_t n = std::strlen(name);
    for (const std::string& e : env)
        if (e.size() > n && e.compare(0, n, name) == 0 && e[n] == '=') return e.c_str() + n + 1;
    return nullptr;
}

// Replaces the first entry of that name in place, or appends one when there is none, so a variable
// already in the list is not added a second time.
void env_put(std::vector<std::string>& env, const char* name, const std::string& value) {
    const size_t n = std::strlen(name);
    for (std::string& e : env) {
        if (e.size() > n && e.compare(0, n, name) == 0 && e[n] == '=') {
            e = std::string(name) + "=" + value;
            return;
        }
    }
    env.push_back(std::string(name) + "=" + value);
}

// Compares whole entries between colons, not substrings: "/opt/tool" is not found in
// "/opt/toolbox:/bin". The text must match exactly, so "/opt/tool/" counts as a different entry.
bool path_has_entry(const std::string& path, const std::string& entry) {
    size_t at = 0;
    for (;;) {
        const size_t end = path.find(':', at);
        if (path.compare(at, end == std::string::npos ? std::string::npos : end - at, entry) == 0 &&
            (end == std::string::npos ? path.size() - at : end - at) == entry.size())
            return true;
        if (end == std::string::npos) return false;
        at = end + 1;
    }
}

// The PATH the tool children see.
std::string tool_path() {
    // Once a pack is active, lookups use the PATH that the children will get; the process's own
    // PATH was never changed and lacks the pack's folders.
    const char* p = g_tool_env.empty() ? platform_env_get("PATH") : env_value(g_tool_env, "PATH");
    return p ? p : "";
}

bool on_path(const char* name, std::string* found) {
    return platform_find_in_path(name, tool_path().c_str(), found);
}

// The file named by `variable` when it exists, else the first of `names` on the tool PATH.
bool find_tool(const char* variable, std::initializer_list<const char*> names, char* out, size_t capacity) {
    const char* named = platform_env_get(variable);
    // A variable that names no existing file is passed over silently and the search goes on by
    // name.
    if (named && *named && is_file(named) && copy_fits(out, capacity, named)) return true;
    std::string found;
    for (const char* name : names)
        if (on_path(name, &found)) return copy_fits(out, capacity, found);
    return false;
}

// The variable's value when set, non-empty and short enough to be a path here.
const char* path_variable(const char* name) {
    const char* v = platform_env_get(name);
    if (!v || !*v || std::strlen(v) > kJoinLimit) return nullptr;
    return v;
}

void report(LauncherProgressFn progress, void* user, float fraction, const char* text) {
    if (progress) progress(user, fraction, text);
}

std::string release_download_url(const ReleaseService& s, const std::string& asset) {
    return s.web_base + "/" + s.owner + "/" + kRepository + "/releases/latest/download/" + asset;
}

bool parse_hex_digest(const std::string& text, uint8_t out[32]) {
    // The first word of the text: sha256sum's "<digest>  <name>" or the bare digest.
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) at++;
    size_t end = at;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) end++;
    // The length is checked before any digit is read, which keeps the index at + 2 * i + k inside
    // the text for all 32 bytes.
    if (end - at != 64) return false;
    for (int i = 0; i < 32; i++) {
        unsigned value = 0;
        for (int k = 0; k < 2; k++) {
            const char c = text[at + 2 * i + k];
            unsigned d;
            if (c >= '0' && c <= '9')
                d = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = static_cast<unsigned>(c - 'A' + 10);
            else
                return false;
            // Two digits make one byte, high digit first: "a7" gives 0 * 16 + 10 = 10, then 10 *
            // 16 + 7 = 167. On a bad digit the bytes before it are already written, so `out`
            // counts only when the function returns true.
            value = value * 16 + d;
        }
        out[i] = static_cast<uint8_t>(value);
    }
    return true;
}

// `path` lies strictly below one of the cache bases (compared as absolute paths).
bool inside_cache_base(const char* path) {
    char absolute[4096];
    if (!platform_abspath(path, absolute, sizeof absolute)) return false;
    const std::string target = absolute;
    char bases[kMaxCacheBases][kCacheBaseCapacity];
    const int count = collect_cache_bases(bases);
    for (int i = 0; i < count; i++) {
        char base[4096];
        if (!platform_abspath(bases[i], base, sizeof base)) continue;
        std::string prefix = base;
        // The closing '/' makes the prefix test respect folder names. With the base "/c/tc",
        // "/c/tc/latest" passes, while "/c/tc2" and the base itself do not.
        if (prefix.back() != '/') prefix += '/';
        if (target.size() > prefix.size() && target.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

// A new folder named after `stem` that did not exist before.
bool make_fresh_folder(const std::string& stem, std::string* made) {
    // The process id keeps two running launchers apart, and the attempt number steps past folders
    // left by an earlier process with the same id.
    for (int attempt = 0; attempt < 100; attempt++) {
        const std::string candidate =
            stem + "-" + std::to_string(platform_process_id()) + "-" + std::to_string(attempt);
        std::error_code ec;
        // create_directory returns false without an error when the folder already exists, so only
        // a folder made by this very call is accepted.
        if (fs::create_directory(candidate, ec) && !ec) {
            *made = candidate;
            return true;
        }
    }
    return false;
}

// Errors are dropped on purpose of the error_code overload: removal is cleanup here, and a missing
// path is no failure.
void remove_tree(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

bool read_small_file(const std::string& path, size_t limit, std::string* text) {
    uint8_t* data = nullptr;
    size_t size = 0;
    // On success the buffer belongs to this function, which copies it and releases it with
    // std::free.
    if (!lm_read_file_at_most(path.c_str(), limit, &data, &size)) return false;
    text->assign(reinterpret_cast<const char*>(data), size);
    std::free(data);
    return true;
}

// Progress of a download into the launcher's bar between `from` and `to`, and the job's stop.
PlatformHttpRequest download_request(const std::string& url, LauncherProgressFn progress, void* user,
                                     float from, float to, const char* text) {
    PlatformHttpRequest r;
    r.url = url;
    r.retries = 3;
    r.retry_delay_ms = 2000;
    r.stall_seconds = 60;
    // Shared because the lambda holds its captures by value and as const, yet must remember the
    // last reported fraction between calls. Starting at -1 lets the first fraction through.
    auto last = std::make_shared<float>(-1.0f);
    r.progress = [=](uint64_t received, uint64_t total) {
        // Returning false asks the transfer to stop. The check comes before the size test, so a
        // stop also works while the total is unknown.
        if (launcher_prep_cancel_requested()) return false;
        if (total > 0) {
            // Maps the bytes onto the part of the bar given to the download: with 0.05 to 0.70 and
            // half received, f is 0.05 + 0.65 * 0.5 = 0.375. Steps under 0.01 are not reported, so
            // the bar is not redrawn for each chunk.
            const float f = from + (to - from) * static_cast<float>(static_cast<double>(received) / total);
            if (f - *last >= 0.01f) {
                *last = f;
                report(progress, user, f, text);
            }
        }
        return true;
    };
    return r;
}

ReleaseService& service_slot() {
    static ReleaseService s_service = [] {
        ReleaseService r;
        if (*PELLORY_TOOLCHAIN_WEB_HOST) r.web_base = std::string("https://") + PELLORY_TOOLCHAIN_WEB_HOST;
        if (*PELLORY_TOOLCHAIN_API_HOST) r.api_base = std::string("https://") + PELLORY_TOOLCHAIN_API_HOST;
        r.owner = PELLORY_TOOLCHAIN_OWNER;
        r.asset_sha256 = PELLORY_TOOLCHAIN_SHA256;
        return r;
    }();
    return s_service;
}

}  // namespace

// Everything derived from the previous configuration is dropped, so the root and the tools must be
// searched for again afterwards. The release service is left as it was.
void load_config(const CodegenHostConfig* config) {
    g_cfg = config;
    g_project_root[0] = 0;
    g_toolchain_root[0] = 0;
    g_cmake[0] = 0;
    g_python[0] = 0;
    g_tool_env.clear();
    if (!pellory_exe_dir_path("", g_exe_dir, sizeof g_exe_dir)) g_exe_dir[0] = 0;
}

const ReleaseService& release_service(void) {
    return service_slot();
}

void set_release_service(const ReleaseService& service) {
    service_slot() = service;
}

// ---- project root --------------------------------------------------------------------------

int looks_like_project_root(const char* folder) {
    if (!folder || !*folder) return 0;
    const std::string script = join(folder, cfg_generator_script());
    const std::string marker = join(folder, cfg_project_marker());
    // Both paths must fit a buffer of kPathCapacity with the terminator, which makes 1,099
    // characters the longest accepted.
    if (script.size() >= kPathCapacity || marker.size() >= kPathCapacity) return 0;
    return is_file(script) && is_file(marker) ? 1 : 0;
}

int discover_project_root(void) {
    // Only the root variable and the executable's own folder decide: a working folder the user
    // merely stands in must not choose which generator script runs.
    if (const char* named = path_variable(cfg_root_env())) {
        // A variable that names no project root is no error; the search goes on at the
        // executable's folder. The same happens when the path does not fit g_project_root, whose
        // 1,023 characters are fewer than the 1,399 that path_variable lets through.
        if (looks_like_project_root(named) && copy_fits(g_project_root, sizeof g_project_root, named))
            return 1;
    }
    if (!g_exe_dir[0]) return 0;
    std::string folder = g_exe_dir;
    // Eight steps are the folder itself and seven ancestors. From "/g/build/bin" the walk tries
    // that folder, "/g/build", "/g" and "/", then stops because the parent of "/" is "/".
    for (int step = 0; step < 8; step++) {
        if (looks_like_project_root(folder.c_str()) &&
            copy_fits(g_project_root, sizeof g_project_root, folder))
            return 1;
        const std::string up = parent_of(folder);
        if (up == folder) break;
        folder = up;
    }
    return 0;
}

// ---- the toolchain pack --------------------------------------------------------------------

int pack_tool(const char* pack, const char* name, char* out, size_t capacity) {
    if (!pack || !*pack || !name || !*name) return 0;
    const std::string path = join(join(pack, "bin"), name);
    // A tool path that is too long is reported as absent, here and when it does not fit `out`
    // below.
    if (path.size() > kJoinLimit || !is_file(path)) return 0;
    return copy_fits(out, capacity, path) ? 1 : 0;
}

int resolve_pack_under(const char* folder, char* out, size_t capacity) {
    if (!folder || !*folder || !is_dir(folder)) return 0;
    auto holds_pack = [](const std::string& f) {
        const std::string cmake = join(f, "bin/cmake");
        return cmake.size() <= kJoinLimit && is_file(cmake);
    };
    // The order decides which of several packs wins: the folder itself, "latest", "offline", then
    // the other subfolders as listed. The listing may name "latest" and "offline" again, which
    // merely repeats a check that failed.
    std::vector<std::string> candidates = {folder, join(folder, "latest"), join(folder, "offline")};
    std::vector<std::string> names;
    if (platform_list_dir(folder, &names)) {
        for (const std::string& n : names)
            if (!n.empty() && n[0] != '.') candidates.push_back(join(folder, n));
    }
    for (const std::string& c : candidates) {
        if (c.size() > kJoinLimit) continue;
        if (holds_pack(c) && copy_fits(out, capacity, c)) return 1;
    }
    return 0;
}

int collect_cache_bases(char out[kMaxCacheBases][kCacheBaseCapacity]) {
    struct Source {
        const char* variable;
        const char* below;  // null: the variable itself
    };
    static const Source sources[kMaxCacheBases] = {
        {"TAVRIK_TOOLCHAIN_CACHE", nullptr},
        {"TAVRIK_DATA_HOME", "toolchains/cmake-clang-v1"},
        {"LOCALAPPDATA", "tavrik/toolchains/cmake-clang-v1"},
        {"XDG_DATA_HOME", "tavrik/toolchains/cmake-clang-v1"},
        {"HOME", ".local/share/tavrik/toolchains/cmake-clang-v1"},
    };
    int count = 0;
    for (const Source& s : sources) {
        const char* v = platform_env_get(s.variable);
        // Unset and empty variables leave no gap in `out`. With only HOME=/home/u set, the count
        // is 1 and out[0] is "/home/u/.local/share/tavrik/toolchains/cmake-clang-v1". The first
        // slot matters most, because new packs are installed there.
        if (!v || !*v) continue;
        const std::string base = s.below ? join(v, s.below) : std::string(v);
        // 1,399 characters plus the terminator fill kCacheBaseCapacity exactly, so the copy below
        // cannot overrun its slot.
        if (base.size() > kJoinLimit) continue;
        std::memcpy(out[count], base.c_str(), base.size() + 1);
        count++;
    }
    return count;
}

int resolve_toolchain_root(void) {
    // The places are tried in the order they are added: the folder named by the variable,
    // "toolchain" beside the executable, "toolchain" in the project root, then the cache bases.
    // The project root counts only if discover_project_root has already filled it.
    std::vector<std::string> places;
    if (const char* dir = path_variable("TAVRIK_TOOLCHAIN_DIR")) places.emplace_back(dir);
    if (g_exe_dir[0]) places.push_back(join(g_exe_dir, "toolchain"));
    if (g_project_root[0]) places.push_back(join(g_project_root, "toolchain"));
    char bases[kMaxCacheBases][kCacheBaseCapacity];
    const int count = collect_cache_bases(bases);
    for (int i = 0; i < count; i++) places.emplace_back(bases[i]);
    for (const std::string& p : places) {
        if (p.size() > kJoinLimit) continue;
        if (resolve_pack_under(p.c_str(), g_toolchain_root, sizeof g_toolchain_root)) return 1;
    }
    // resolve_tools reads an empty root as "no pack".
    g_toolchain_root[0] = 0;
    return 0;
}

void activate_toolchain(void) {
    if (!g_toolchain_root[0]) return;
    const std::string pack = g_toolchain_root;
    // Built afresh from this process's environment each time, which itself never changes.
    std::vector<std::string> env = platform_env_list();
    const char* old = env_value(env, "PATH");
    // Copied now because env_put further down rewrites the entry that `old` points into.
    std::string path = old ? old : "";
    bool path_set = old != nullptr;
    // Each entry goes in front of the earlier ones, so the last in this list is searched first.
    // For the pack "/p" with both Python folders and PATH "/usr/bin", the result is
    // "/p/python:/p/python/bin:/p/bin:/usr/bin".
    for (const std::string& entry : {join(pack, "bin"), join(pack, "python/bin"), join(pack, "python")}) {
        // The bin folder needs no check, since a folder counts as a pack only when it holds
        // bin/cmake. The Python folders are optional.
        if (entry != join(pack, "bin") && !is_dir(entry)) continue;
        if (path_set && path_has_entry(path, entry)) continue;
        // An unset PATH gets no trailing separator: an empty entry would mean the working folder.
        path = path_set ? entry + ":" + path : entry;
        path_set = true;
    }
    env_put(env, "PATH", path);
    env_put(env, "TAVRIK_TOOLCHAIN_DIR", pack);
    char tool[kToolCapacity];
    // CC and CXX are replaced only when the pack has the compiler; otherwise values inherited from
    // the user stay in force.
    if (pack_tool(pack.c_str(), "clang", tool, sizeof tool)) env_put(env, "CC", tool);
    if (pack_tool(pack.c_str(), "clang++", tool, sizeof tool)) env_put(env, "CXX", tool);
    // CMake's find_package looks in SDL3_DIR for the package's configuration file, and ZLIB_ROOT
    // below guides its zlib search the same way.
    if (is_dir(join(pack, "deps/lib/cmake/SDL3")))
        env_put(env, "SDL3_DIR", join(pack, "deps/lib/cmake/SDL3"));
    if (is_file(join(pack, "deps/include/zlib.h"))) env_put(env, "ZLIB_ROOT", join(pack, "deps"));
    // Makes Python ignore the user's own site-packages folder, so modules installed there cannot
    // shadow those the generator expects.
    env_put(env, "PYTHONNOUSERSITE", "1");
    g_tool_env = std::move(env);
}

int resolve_tools(char* error, size_t capacity) {
    g_toolchain_root[0] = 0;
    // Must be emptied before any lookup: tool_path prefers this environment, and one left from an
    // earlier pack would send find_tool to that pack's folders.
    g_tool_env.clear();
    if (resolve_toolchain_root()) activate_toolchain();
    g_cmake[0] = 0;
    g_python[0] = 0;
    const bool pack = g_toolchain_root[0] != 0;
    if (pack) {
        // With a pack, its cmake is taken and the CMAKE variable is not consulted; the variable
        // and PATH serve only when no pack was found.
        pack_tool(g_toolchain_root, "cmake", g_cmake, sizeof g_cmake);
        for (const char* candidate : {"python/bin/python3", "python/python", "python/python3"}) {
            const std::string p = join(g_toolchain_root, candidate);
            if (is_file(p) && copy_fits(g_python, sizeof g_python, p)) break;
        }
    } else if (!find_tool("CMAKE", {"cmake"}, g_cmake, sizeof g_cmake)) {
        set_error(error, capacity, "cmake was not found (no toolchain pack, none on PATH).");
        return 0;
    }
    // A pack without Python is still usable: the PYTHON variable and then the tool PATH fill the
    // gap.
    if (!g_python[0] && !find_tool("PYTHON", {"python3", "python"}, g_python, sizeof g_python)) {
        set_error(error, capacity,
                  pack ? "python3 was not found (the toolchain pack holds none, none on PATH)."
                       : "python3 was not found (no toolchain pack, none on PATH).");
        return 0;
    }
    char clang[kToolCapacity];
    std::string found;
    // Only the presence of a compiler is tested. The paths in `clang` and `found` are not kept, as
    // the build finds its compiler through CC or PATH.
    const bool compiler = (pack && pack_tool(g_toolchain_root, "clang", clang, sizeof clang)) ||
                          on_path("cc", &found) || on_path("clang", &found) || on_path("gcc", &found);
    if (!compiler) {
        set_error(error, capacity, "No C compiler found (toolchain pack incomplete?).");
        return 0;
    }
    return 1;
}

// ---- the launcher's toolchain callbacks -------------------------------------------------------

int host_toolchain_is_ready(void) {
    char scratch[256];
    // The reason for a failure is thrown away, but the call is more than a query: it searches
    // afresh and rewrites the root, the tools and the tool environment.
    return resolve_tools(scratch, sizeof scratch);
}

// Runs in three stages: return early if the tools resolve, put a pack into the first cache base
// from the zip or a download, then resolve again to prove that the result works. A given zip takes
// precedence over any download, whatever the mode.
int host_ensure_toolchain_with_progress(int mode, const char* zip_path, char* error, int error_capacity,
                                        LauncherProgressFn progress, void* user) {
    const size_t cap = error_capacity > 0 ? static_cast<size_t>(error_capacity) : 0;
    char why[256] = {0};
    // Mode 2 skips this shortcut, since an update is wanted although the tools already work. On
    // failure `why` keeps the reason for the mode 0 message.
    if (mode != 2 && resolve_tools(why, sizeof why)) return 1;

    char bases[kMaxCacheBases][kCacheBaseCapacity];
    // Only the first base is tried for writing; later ones serve the search alone. Testing the
    // folder again covers a path that exists but is no folder.
    if (collect_cache_bases(bases) == 0 || !platform_mkdir_recursive(bases[0]) || !is_dir(bases[0])) {
        set_error(error, cap, "No writable toolchain cache (set TAVRIK_TOOLCHAIN_CACHE).");
        return 0;
    }
    const std::string base = bases[0];

    if (zip_path && *zip_path) {
        report(progress, user, 0.05f, "Installing toolchain from zip…");
        // Zips picked by the user go to "offline" and downloads to "latest", so neither replaces
        // the other. resolve_pack_under prefers "latest" when both hold a pack.
        if (!extract_zip(zip_path, join(base, "offline").c_str(), error, error_capacity)) return 0;
    } else if (mode == 0) {
        set_error(
            error, cap,
            "No portable toolchain found. Enable download, pick a %s zip, or set TAVRIK_TOOLCHAIN_DIR. (%s)",
            kLayout, why);
        return 0;
    } else {
        const ReleaseService& service = release_service();
        if (!service.configured()) {
            set_error(
                error, cap,
                "This build has no release service configured for downloading the toolchain. Pick a %s zip, "
                "or set TAVRIK_TOOLCHAIN_DIR.",
                kLayout);
            return 0;
        }
        const char* text = mode == 2
                               ? "Downloading toolchain update…"
                               : "Downloading portable cmake/clang (this is large; one time per machine)…";
        report(progress, user, 0.05f, text);
        const std::string dl = join(base, "dl");
        const std::string target = join(dl, kAsset);
        platform_mkdir_recursive(dl.c_str());
        // Clears a leftover from an interrupted run, so the file hashed below comes from this
        // download.
        platform_remove_file(target.c_str());

        // Nothing downloaded is unpacked before its digest matched: the one pinned in this build,
        // else the one published beside the asset in the same release.
        uint8_t expected[32];
        // The digest is settled before the large download starts, so a missing or malformed one
        // costs no long wait.
        if (!service.asset_sha256.empty()) {
            if (!parse_hex_digest(service.asset_sha256, expected)) {
                set_error(error, cap,
                          "Toolchain download refused: the pinned SHA-256 of %s is not 64 hex digits.",
                          kAsset);
                return 0;
            }
        } else {
            PlatformHttpRequest r =
                download_request(release_download_url(service, std::string(kAsset) + ".sha256"), nullptr,
                                 nullptr, 0.0f, 0.0f, nullptr);
            // A digest line is short; the limit keeps a wrong answer, such as a long error page,
            // from being read in full. This request shows no progress but still obeys the job's
            // stop.
            r.max_bytes = 4096;
            std::string published;
            PlatformHttpResult result;
            if (!platform_http_get_text(r, &published, &result) || !parse_hex_digest(published, expected)) {
                // A stopped transfer looks like any other failure to the caller, so the stop
                // request is asked again to choose the right message.
                if (launcher_prep_cancel_requested()) {
                    set_error(error, cap, "Toolchain download cancelled.");
                } else {
                    set_error(
                        error, cap,
                        "Toolchain download refused: no SHA-256 digest is published for %s (%s). Pick a %s "
                        "zip you downloaded.",
                        kAsset, result.error.empty() ? "not 64 hex digits" : result.error.c_str(), kLayout);
                }
                return 0;
            }
        }

        PlatformHttpResult result;
        const PlatformHttpRequest r =
            download_request(release_download_url(service, kAsset), progress, user, 0.05f, 0.70f, text);
        if (!platform_http_get_file(r, target, &result)) {
            platform_remove_file(target.c_str());
            if (launcher_prep_cancel_requested()) {
                set_error(error, cap, "Toolchain download cancelled.");
            } else {
                set_error(
                    error, cap,
                    "Toolchain download failed (curl exit %lu). Check your network, or pick a %s zip you "
                    "downloaded.",
                    static_cast<unsigned long>(result.code), kLayout);
            }
            return 0;
        }
        if (!is_file(target)) return 0;
        uint8_t actual[32];
        if (!sha256_compute_file(target.c_str(), actual) || std::memcmp(actual, expected, 32) != 0) {
            // A file with the wrong digest is deleted, so it cannot remain in the cache and be
            // taken for a good download.
            platform_remove_file(target.c_str());
            set_error(error, cap,
                      "Toolchain download refused: its SHA-256 does not match the published digest.");
            return 0;
        }
        report(progress, user, 0.70f, "Unpacking toolchain…");
        if (!extract_zip(target.c_str(), join(base, "latest").c_str(), error, error_capacity)) return 0;
        platform_remove_file(target.c_str());
    }

    report(progress, user, 0.95f, "Checking toolchain…");
    // Unpacking proves only that bin/cmake is there. This full search also checks Python and a
    // compiler and fills the globals for the steps that follow.
    if (resolve_tools(why, sizeof why)) {
        report(progress, user, 1.0f, "Toolchain ready");
        return 1;
    }
    set_error(error, cap, "Toolchain installed but unusable: %s", why);
    return 0;
}

// A result of 0 means either "up to date" or "could not tell". The output texts separate the two:
// both start empty, and `latest_tag` is filled only after the release record was read.
int host_toolchain_update_available(char* installed_version, int installed_capacity, char* latest_tag,
                                    int latest_capacity) {
    const size_t icap = installed_capacity > 0 ? static_cast<size_t>(installed_capacity) : 0;
    const size_t lcap = latest_capacity > 0 ? static_cast<size_t>(latest_capacity) : 0;
    if (installed_version && icap) installed_version[0] = 0;
    if (latest_tag && lcap) latest_tag[0] = 0;
    g_toolchain_root[0] = 0;
    if (!resolve_toolchain_root()) return 0;
    // Asking for an update also selects the pack: g_toolchain_root and g_tool_env are rewritten,
    // while g_cmake and g_python stay as they were.
    activate_toolchain();

    std::string text;
    char installed[256];
    if (!read_small_file(join(g_toolchain_root, kVersionFile), kVersionFileLimit, &text) ||
        !json_get_string(text.c_str(), "version", installed, sizeof installed))
        return 0;
    // Written before the network is used, so the caller can show the installed version even when
    // the service cannot be reached.
    if (installed_version && icap) safe_copy(installed_version, icap, installed);

    const ReleaseService& service = release_service();
    if (!service.configured()) return 0;
    PlatformHttpRequest r;
    r.url = service.api_base + "/repos/" + service.owner + "/" + kRepository + "/releases/latest";
    r.connect_timeout_ms = 5000;
    r.total_timeout_ms = 15000;
    r.max_bytes = kRecordLimit;
    // Not tied to the job's stop request: the launcher asks this while its model starts, outside
    // any job, and the time limits above bound it.
    std::string record;
    if (!platform_http_get_text(r, &record, nullptr)) return 0;
    char latest[256];
    if (!json_get_string(record.c_str(), "tag_name", latest, sizeof latest)) return 0;
    if (latest_tag && lcap) safe_copy(latest_tag, lcap, latest);
    return version_is_newer(installed, latest);
}

// ---- helpers -----------------------------------------------------------------------------------

int extract_zip(const char* zip_path, const char* destination, char* error, int error_capacity) {
    const size_t cap = error_capacity > 0 ? static_cast<size_t>(error_capacity) : 0;
    if (!zip_path || !is_file(zip_path)) {
        set_error(error, cap, "Toolchain zip not found: %s", zip_path ? zip_path : "");
        return 0;
    }
    if (!destination || !*destination) {
        set_error(error, cap, "No folder to unpack the toolchain into.");
        return 0;
    }
    // With the end separator kept, adding ".unpack" to "/c/latest/" would give
    // "/c/latest/.unpack", a folder inside the one to be replaced instead of beside it.
    std::string dest = destination;
    while (dest.size() > 1 && is_separator(dest.back())) dest.pop_back();
    const bool replaces = platform_file_exists(dest.c_str());
    if (replaces && !inside_cache_base(dest.c_str())) {
        set_error(error, cap, "Refusing to replace %s: it is not inside the toolchain cache.", dest.c_str());
        return 0;
    }
    platform_mkdir_recursive(parent_of(dest).c_str());
    std::string staging;
    // Staging sits beside the destination so that the later rename stays on one file system; a
    // rename cannot cross to another.
    if (!make_fresh_folder(dest + ".unpack", &staging)) {
        set_error(error, cap, "Cannot create a folder beside %s to unpack into.", dest.c_str());
        return 0;
    }
    std::string why;
    // The last argument is polled for the job's stop, and kUnpackLimit bounds the unpacked size.
    // On failure only the staging folder is removed; the destination has not been touched yet.
    if (!platform_extract_zip(zip_path, staging.c_str(), kUnpackLimit, &why,
                              [] { return launcher_prep_cancel_requested() != 0; })) {
        remove_tree(staging);
        if (launcher_prep_cancel_requested())
            set_error(error, cap, "Toolchain unpacking cancelled.");
        else
            set_error(error, cap, "Failed to extract the toolchain zip: %s", why.c_str());
        return 0;
    }
    char pack[kPathCapacity];
    // Rejects a zip without a pack while the old one is still in place.
    if (!resolve_pack_under(staging.c_str(), pack, sizeof pack)) {
        remove_tree(staging);
        set_error(error, cap, "The zip did not contain a %s pack (no bin/cmake).", kLayout);
        return 0;
    }
    // A pack nested one folder deep is installed as the destination itself: the search from a
    // cache base looks only one level below "latest" and "offline".
    const std::string incoming = pack;
    // The old pack steps aside first and is removed only once the new one is in its place.
    std::string retired;
    std::error_code ec;
    if (replaces) {
        retired = dest + ".old-" + std::to_string(platform_process_id());
        remove_tree(retired);
        // A rename cannot put a folder over one that is not empty, so the old pack has to leave
        // the name first.
        fs::rename(dest, retired, ec);
        if (ec) {
            remove_tree(staging);
            set_error(error, cap, "Cannot move the old toolchain aside: %s", ec.message().c_str());
            return 0;
        }
    }
    fs::rename(incoming, dest, ec);
    if (ec) {
        std::error_code back;
        // Gives the old pack its name back, so a failed install leaves the earlier toolchain
        // usable. The error goes to a separate variable and is not reported, as the first failure
        // is the one that matters.
        if (replaces) fs::rename(retired, dest, back);
        remove_tree(staging);
        set_error(error, cap, "Cannot move the new toolchain into place: %s", dest.c_str());
        return 0;
    }
    // The links were checked where they were unpacked; a pack nested in a folder has moved out of
    // it, and a link there that climbs to its old folder leads beside the installed pack now.
    if (!platform_links_stay_inside(dest.c_str(), &why)) {
        // The new pack already holds the final name here, so it has to be removed before the old
        // one can return to it.
        remove_tree(dest);
        std::error_code back;
        if (replaces) fs::rename(retired, dest, back);
        remove_tree(staging);
        set_error(error, cap, "Failed to extract the toolchain zip: %s", why.c_str());
        return 0;
    }
    // If the pack was the staging folder itself, the rename has moved it away. Only a nested pack
    // leaves its outer folder behind.
    if (incoming != staging) remove_tree(staging);
    if (replaces) remove_tree(retired);
    return 1;
}

// A return of 1 says that the program ran, not that it succeeded: callers must look at the exit
// code as well. When the result is 0, `exit_code` is left untouched.
int run_cmdline_wait(const std::vector<std::string>& argv, unsigned long* exit_code) {
    if (argv.empty() || argv[0].empty()) return 0;
    std::vector<std::string> args = argv;
    // A bare name is resolved here because the tool PATH exists only in g_tool_env, not in this
    // process's environment. A name with a '/' is used as given.
    if (args[0].find('/') == std::string::npos) {
        std::string found;
        if (!on_path(args[0].c_str(), &found)) return 0;
        args[0] = found;
    }
    const int status =
        g_tool_env.empty() ? platform_run_process(args, "") : platform_run_process_env(args, g_tool_env, "");
    if (status < 0) return 0;
    if (exit_code) *exit_code = static_cast<unsigned long>(status);
    return 1;
}

int json_get_string(const char* text, const char* key, char* out, size_t capacity) {
    if (!out || capacity == 0) return 0;
    // Emptied first, so each later failure leaves a valid empty text.
    out[0] = 0;
    if (!text || !key) return 0;
    // The last argument turns exceptions off: malformed text gives a discarded value, which the
    // next line tests.
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return 0;
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return 0;
    const std::string& value = it->get_ref<const std::string&>();
    if (value.empty()) return 0;
    size_t n = 0;
    // n + 1 < capacity keeps one place for the terminator. Longer values are cut and still count
    // as success.
    for (size_t i = 0; i < value.size() && n + 1 < capacity; i++) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if ((c & 0xC0) == 0x80) continue;  // the rest of a character already replaced
        const bool kept =
            (c >= 0x20 && c <= 0x7E) || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t';
        // One '?' stands for a whole UTF-8 character: the two bytes of "é" give one mark, because
        // the second byte, of the form 10xxxxxx, was skipped above.
        out[n++] = kept ? static_cast<char>(c) : '?';
    }
    out[n] = 0;
    return 1;
}

// Compares number by number, not as text: "1.9" is older than "1.10" because 9 < 10. For "v1.2"
// against "1.2.1" the 'v' is dropped, 1 and 2 match, the installed tag ends, and the "1" left in
// the other makes it newer.
int version_is_newer(const char* installed, const char* latest) {
    const char* a = installed ? installed : "";
    const char* b = latest ? latest : "";
    if (*a == 'v' || *a == 'V') a++;
    if (*b == 'v' || *b == 'V') b++;
    if (!*a && !*b) return 0;
    auto number = [](const char*& p) {
        uint64_t value = 0;
        while (*p >= '0' && *p <= '9') {
            // Digits that would overflow 64 bits are read past but not added, so a very long
            // number stays large instead of wrapping to a small one.
            if (value < (UINT64_MAX - 9) / 10) value = value * 10 + static_cast<uint64_t>(*p - '0');
            p++;
        }
        return value;
    };
    for (;;) {
        const char* a_before = a;
        const char* b_before = b;
        const uint64_t x = number(a);
        const uint64_t y = number(b);
        // The first differing number decides; what follows it is not looked at.
        if (x != y) return x < y ? 1 : 0;
        if (*a == '.') a++;
        if (*b == '.') b++;
        if (!*a) return *b ? 1 : 0;
        if (!*b) return 0;
        // Text that is no number on both sides ("1.x" against "1.y") ends the comparison.
        if (a == a_before && b == b_before) return 0;
    }
}

}  // namespace codegen_host
