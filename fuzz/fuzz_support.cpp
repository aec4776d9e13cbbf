/*
 * Gives the fuzz targets an input reader, a private temporary folder and a guard that stops the
 * run on an oversized allocation or a write outside that folder. FuzzGuard arms two process-wide
 * switches: the malloc hook reads s_alloc_limit, and the wrapped file calls consult s_fs_armed
 * through check_write. Violations end in fuzz_fail, which reports and traps. The folder is made on
 * first use, and the guard forces that before arming, because the path test compares against
 * s_temp_dir.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"

namespace fs = std::filesystem;

static std::atomic<bool> s_fs_armed{false};

// Disarms the file check before anything else, so that whatever is written while the process goes
// down is not itself reported as a stray write.
void fuzz_fail(const char* format, ...) {
    s_fs_armed.store(false);
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
    __builtin_trap();
}

// ---- the reader -------------------------------------------------------------------------------

uint8_t FuzzReader::u8() {
    // Reading past the end gives 0 without moving, so a target can decode a short input without
    // checking lengths.
    return m_at < m_size ? m_data[m_at++] : 0;
}

uint16_t FuzzReader::u16() {
    const uint16_t lo = u8();
    // The two reads stand in separate statements to fix their order, low byte first: 34 12 reads
    // as 0x1234, and a lone 34 as 0x0034.
    return static_cast<uint16_t>(lo | u8() << 8);
}

uint32_t FuzzReader::u32() {
    const uint32_t lo = u16();
    return lo | static_cast<uint32_t>(u16()) << 16;
}

std::vector<uint8_t> FuzzReader::bytes(size_t n) {
    // Clamped to what is left, so a count taken from the input may be larger than the input
    // itself.
    n = std::min(n, left());
    std::vector<uint8_t> out(m_data + m_at, m_data + m_at + n);
    m_at += n;
    return out;
}

std::vector<uint8_t> FuzzReader::rest() {
    return bytes(left());
}

std::string fuzz_first_line(const std::string& text) {
    // Without a newline, find returns npos and substr takes the whole text.
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Gives one piece more than there are separators, empty ones included: "a--b--" split at "--"
// gives "a", "b" and "", and empty input gives one empty piece. The separator must not be empty,
// or the search would never advance.
std::vector<std::string> fuzz_split(const uint8_t* data, size_t size, const std::string& separator) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> pieces;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(separator, from);
        if (at == std::string::npos) break;
        pieces.push_back(text.substr(from, at - from));
        from = at + separator.size();
    }
    pieces.push_back(text.substr(from));
    return pieces;
}

// ---- the temporary folder ------------------------------------------------------------------------

static std::string s_temp_dir;

static void remove_temp_dir() {
    std::error_code ec;
    if (!s_temp_dir.empty()) fs::remove_all(s_temp_dir, ec);
}

const std::string& fuzz_temp_dir() {
    if (!s_temp_dir.empty()) return s_temp_dir;
    std::random_device random;
    std::error_code ec;
    fs::path dir;
    for (int attempt = 0; attempt < 100; attempt++) {
        dir = fs::temp_directory_path(ec) / ("pellory-fuzz-" + std::to_string(platform_process_id()) + "-" +
                                             std::to_string(random() % 1000000));
        // Returns false for a folder that already exists, so a name in use leads to another random
        // number rather than to a shared folder.
        if (fs::create_directory(dir, ec)) break;
        dir.clear();
    }
    if (dir.empty()) fuzz_fail("no temporary folder for the fuzz target\n");
    // The real path is stored because check_write compares resolved paths with it; were the
    // system's temporary folder a link, no file inside would match otherwise.
    s_temp_dir = fs::canonical(dir, ec).string();
    if (ec) fuzz_fail("no real path for %s\n", dir.c_str());
    std::atexit(remove_temp_dir);
    return s_temp_dir;
}

void fuzz_temp_clear() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fuzz_temp_dir(), ec)) fs::remove_all(entry.path(), ec);
}

std::string fuzz_temp_path(const std::string& name) {
    const fs::path path = fs::path(fuzz_temp_dir()) / name;
    std::error_code ec;
    // A name may hold subfolders: "a/b.txt" makes folder a first, so the caller can write the file
    // at once.
    fs::create_directories(path.parent_path(), ec);
    return path.string();
}

bool fuzz_write_file(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

// Folders are listed with a trailing slash and no content, files with their bytes. Directory order
// is unspecified, so the sort is what lets two listings be compared directly.
std::vector<std::pair<std::string, std::string>> fuzz_temp_listing() {
    std::vector<std::pair<std::string, std::string>> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(fuzz_temp_dir(), ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        const std::string name = fs::relative(it->path(), fuzz_temp_dir(), ec).string();
        if (it->is_directory(ec)) {
            files.emplace_back(name + "/", "");
            continue;
        }
        std::ifstream in(it->path(), std::ios::binary);
        files.emplace_back(name,
                           std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    std::sort(files.begin(), files.end());
    return files;
}

FuzzInTempDir::FuzzInTempDir() {
    char old[4096];
    // If the working folder cannot be read, m_old stays empty and the destructor leaves the
    // process in the temporary folder.
    if (platform_get_cwd(old, sizeof old)) m_old = old;
    if (!platform_set_cwd(fuzz_temp_dir().c_str())) fuzz_fail("cannot enter %s\n", fuzz_temp_dir().c_str());
}

FuzzInTempDir::~FuzzInTempDir() {
    if (!m_old.empty()) platform_set_cwd(m_old.c_str());
}

// ---- the guard ----------------------------------------------------------------------------------

static std::atomic<size_t> s_alloc_limit{0};  // 0: no check

// Declared weak, so the program links without a sanitizer runtime too; the address is then null
// and allocation sizes go unchecked.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*))
    __attribute__((weak));

static void on_malloc(const volatile void*, size_t size) {
    const size_t limit = s_alloc_limit.load(std::memory_order_relaxed);
    if (limit == 0 || size <= limit) return;
    // Cleared before reporting, since printing may allocate and would otherwise enter this hook
    // again. The limit applies to each single allocation, not to their sum.
    s_alloc_limit.store(0);
    fuzz_fail("an allocation of %zu bytes passes the target's limit of %zu bytes\n", size, limit);
}

static void on_free(const volatile void*) {}

// Diagnostic lines of refused inputs would bury the fuzzer's own report; PELLORY_FUZZ_DIAG keeps
// them.
static void drop_line(const char*, const char*, void*) {}

FuzzGuard::FuzzGuard(size_t alloc_limit) {
    // Function statics, so the hooks and the diagnostic sink are installed once per process, by
    // the first guard.
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                               __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    static const bool quiet = platform_env_is_set("PELLORY_FUZZ_DIAG") ||
                              (platform_diag_set_sink(drop_line, nullptr, nullptr), true);
    (void)quiet;
    (void)fuzz_temp_dir();
    // The switches are set last, so the setup above is not itself checked.
    if (hooked) s_alloc_limit.store(alloc_limit);
    s_fs_armed.store(true);
}

// Guards do not nest: the end of an inner one switches both checks off for the outer one as well.
FuzzGuard::~FuzzGuard() {
    s_fs_armed.store(false);
    s_alloc_limit.store(0);
}

// libFuzzer writes the input that stopped a run while the guard may still be armed: under its
// -artifact_prefix, or as crash-*, leak-*, timeout-*, oom-* or slow-unit-* in the working folder.
static std::string s_artifact_prefix;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    std::error_code ec;
    // Joining with an empty name adds a trailing slash, which artifact() takes to mean a folder
    // rather than the start of a file name.
    s_artifact_prefix = (fs::current_path(ec) / "").string();
    for (int i = 1; i < *argc; i++) {
        const std::string arg = (*argv)[i];
        for (const char* option : {"-artifact_prefix=", "-exact_artifact_path="}) {
            if (arg.rfind(option, 0) != 0) continue;
            fs::path p(arg.substr(std::strlen(option)));
            // Made absolute now, because a target may change the working folder later. Started in
            // /work, "out/" becomes /work/out/ and "out/x-" becomes /work/out/x-.
            if (p.is_relative()) p = fs::current_path(ec) / p;
            s_artifact_prefix = p.lexically_normal().string();
        }
    }
    return 0;
}

// The real place a path names, with links resolved as far as the path exists.
static std::string resolved(const char* path) {
    std::error_code ec;
    fs::path p(path);
    if (p.is_relative()) p = fs::current_path(ec) / p;
    if (ec) return std::string();
    // The weak form accepts a file that does not exist yet. A failure gives an empty string, which
    // matches neither the temporary folder nor the allowed file.
    const fs::path real = fs::weakly_canonical(p.lexically_normal(), ec);
    return ec ? std::string() : real.string();
}

static bool inside_temp(const std::string& text) {
    const std::string& root = s_temp_dir;
    // The slash test keeps a sibling out: with root /tmp/f-1, the path /tmp/f-12/x shares the
    // prefix but is not inside. The root itself does not count as inside either.
    return text.size() > root.size() && text.compare(0, root.size(), root) == 0 && text[root.size()] == '/';
}

static bool artifact(const char* path) {
    if (s_artifact_prefix.empty()) return false;
    fs::path p(path);
    std::error_code ec;
    if (p.is_relative()) p = fs::current_path(ec) / p;
    const std::string text = p.lexically_normal().string();
    if (text.rfind(s_artifact_prefix, 0) != 0) return false;
    // A prefix that does not end in a slash already names the start of a file, so the match is
    // enough. For a folder, the name must also begin with one of the kinds below.
    if (s_artifact_prefix.back() != '/') return true;
    const std::string name = text.substr(s_artifact_prefix.size());
    for (const char* kind : {"crash-", "leak-", "timeout-", "oom-", "slow-unit-"})
        if (name.rfind(kind, 0) == 0) return true;
    return false;
}

static std::string s_allowed_file;

void fuzz_allow_file(const std::string& path) {
    // Holds one file at a time: a new path replaces the last, and an empty one withdraws the
    // permission.
    s_allowed_file = path.empty() ? std::string() : resolved(path.c_str());
}

static void check_write(const char* call, const char* path) {
    if (!s_fs_armed.load() || !path) return;
    const std::string real = resolved(path);
    if (inside_temp(real) || artifact(path) || (!s_allowed_file.empty() && real == s_allowed_file)) return;
    s_fs_armed.store(false);
    fuzz_fail("%s(\"%s\") writes outside the temporary folder %s\n", call, path, s_temp_dir.c_str());
}

extern "C" {

// With the linker's --wrap option, calls to fopen arrive at __wrap_fopen, and __real_fopen reaches
// the library's own; the others pair up likewise.
FILE* __real_fopen(const char* path, const char* mode);
int __real_open(const char* path, int flags, ...);
int __real_rename(const char* from, const char* to);
int __real_unlink(const char* path);
int __real_remove(const char* path);
int __real_mkdir(const char* path, mode_t mode);
int __real_rmdir(const char* path);

FILE* __wrap_fopen(const char* path, const char* mode) {
    // Modes "r" and "rb" pass unchecked, while "r+" can write and is checked.
    if (mode && std::strpbrk(mode, "wa+")) check_write("fopen", path);
    return __real_fopen(path, mode);
}

int __wrap_open(const char* path, int flags, ...) {
    mode_t mode = 0;
    // The third argument exists only when O_CREAT is given, so it is read only then, and as int
    // because of the promotion of variadic arguments.
    if (flags & O_CREAT) {
        std::va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if ((flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0) check_write("open", path);
    return __real_open(path, flags, mode);
}

int __wrap_rename(const char* from, const char* to) {
    // Both ends are checked, since a rename removes the old name as well as creating the new one.
    check_write("rename", from);
    check_write("rename", to);
    return __real_rename(from, to);
}

int __wrap_unlink(const char* path) {
    check_write("unlink", path);
    return __real_unlink(path);
}

int __wrap_remove(const char* path) {
    check_write("remove", path);
    return __real_remove(path);
}

int __wrap_mkdir(const char* path, mode_t mode) {
    check_write("mkdir", path);
    return __real_mkdir(path, mode);
}

int __wrap_rmdir(const char* path) {
    check_write("rmdir", path);
    return __real_rmdir(path);
}

}  // extern "C"
