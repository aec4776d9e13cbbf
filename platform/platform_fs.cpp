#include "platform/platform_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>

static bool copy_out(const std::string& text, char* out, size_t size) {
    if (!out || size == 0 || text.size() >= size) return false;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return true;
}

// ---- the process ------------------------------------------------------------------------

bool platform_exe_path(char* out, size_t size) {
    if (!out || size == 0) return false;
    const ssize_t n = readlink("/proc/self/exe", out, size);
    // readlink does not terminate and silently truncates: a result that fills the buffer may
    // be cut, so it is refused.
    if (n <= 0 || static_cast<size_t>(n) >= size) {
        out[0] = '\0';
        return false;
    }
    out[n] = '\0';
    return true;
}

static int64_t wall_clock_ns() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Taken while the program is loaded, before main runs.
static const int64_t s_started_ns = wall_clock_ns();

int64_t platform_process_started_ns(void) {
    return s_started_ns;
}

uint32_t platform_process_id(void) {
    return static_cast<uint32_t>(getpid());
}

bool platform_get_cwd(char* out, size_t size) {
    if (!out || size == 0) return false;
    if (!getcwd(out, size)) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool platform_set_cwd(const char* path) {
    return path && *path && chdir(path) == 0;
}

// ---- paths ------------------------------------------------------------------------------

bool platform_abspath(const char* path, char* out, size_t size) {
    if (!path || !*path || !out || size == 0) return false;
    std::string joined;
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (!platform_get_cwd(cwd, sizeof cwd)) return false;
        joined = cwd;
        joined += '/';
    }
    joined += path;

    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= joined.size()) {
        size_t end = joined.find('/', pos);
        if (end == std::string::npos) end = joined.size();
        const std::string part = joined.substr(pos, end - pos);
        if (part.empty() || part == ".") {
            // nothing
        } else if (part == "..") {
            if (!parts.empty()) parts.pop_back();  // ".." of the root is the root
        } else {
            parts.push_back(part);
        }
        pos = end + 1;
    }
    std::string result;
    for (const std::string& part : parts) {
        result += '/';
        result += part;
    }
    if (result.empty()) result.push_back('/');
    return copy_out(result, out, size);
}

bool platform_real_path(const char* path, char* out, size_t size) {
    if (!path || !*path || !out || size == 0) return false;
    char* resolved = realpath(path, nullptr);
    if (!resolved) return false;
    const bool fits = copy_out(resolved, out, size);
    std::free(resolved);
    return fits;
}

// ---- files and folders ------------------------------------------------------------------

bool platform_file_exists(const char* path) {
    struct stat st;
    return path && *path && stat(path, &st) == 0;
}

bool platform_is_directory(const char* path) {
    struct stat st;
    return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool platform_dir_writable(const char* path) {
    return platform_is_directory(path) && access(path, W_OK | X_OK) == 0;
}

bool platform_file_writable(const char* path) {
    return path && *path && access(path, W_OK) == 0;
}

bool platform_regular_file_size(const char* path, uint64_t* size) {
    return platform_regular_file_stat(path, size, nullptr);
}

bool platform_regular_file_stat(const char* path, uint64_t* size, int64_t* mtime) {
    struct stat st;
    if (!path || !*path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (size) *size = static_cast<uint64_t>(st.st_size);
    if (mtime) *mtime = static_cast<int64_t>(st.st_mtime);
    return true;
}

bool platform_same_file(const char* a, const char* b) {
    struct stat sa, sb;
    if (!a || !*a || !b || !*b || stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool platform_remove_file(const char* path) {
    return path && *path && unlink(path) == 0;
}

bool platform_mkdir(const char* path) {
    if (!path || !*path) return false;
    if (mkdir(path, 0777) == 0) return true;
    return errno == EEXIST && platform_is_directory(path);
}

bool platform_mkdir_recursive(const char* path) {
    if (!path || !*path) return false;
    if (platform_is_directory(path)) return true;
    std::string partial(path);
    // Create each prefix that ends just before a separator, then the whole path.
    for (size_t i = 1; i < partial.size(); i++) {
        if (partial[i] != '/' || partial[i - 1] == '/') continue;
        const std::string prefix = partial.substr(0, i);
        if (!platform_mkdir(prefix.c_str())) return false;
    }
    return platform_mkdir(path);
}

bool platform_list_dir(const char* path, std::vector<std::string>* names) {
    if (!path || !*path || !names) return false;
    DIR* dir = opendir(path);
    if (!dir) return false;
    names->clear();
    while (struct dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names->emplace_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names->begin(), names->end());
    return true;
}

// ---- durable writes ---------------------------------------------------------------------

// The folder part of `path` ("." when it has none, "/" for a file in the root).
static std::string folder_of(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (!slash) return ".";
    if (slash == path) return "/";
    return std::string(path, static_cast<size_t>(slash - path));
}

static bool sync_folder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // Some file systems cannot sync a folder at all; that is no failure of the write.
    const bool ok = fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
    close(fd);
    return ok;
}

bool platform_folder_sync(const char* path) {
    return path && *path && sync_folder(path);
}

bool platform_file_sync(FILE* file) {
    if (!file) return false;
    if (std::fflush(file) != 0) return false;
    return fsync(fileno(file)) == 0;
}

bool platform_file_truncate(FILE* file, uint64_t size) {
    if (!file || size > static_cast<uint64_t>(INT64_MAX)) return false;
    return ftruncate(fileno(file), static_cast<off_t>(size)) == 0;
}

bool platform_move_replace(const char* from, const char* to) {
    if (!from || !*from || !to || !*to) return false;
    if (rename(from, to) != 0) return false;
    return sync_folder(folder_of(to));
}

bool platform_fd_write_all(int fd, const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// ---- reading files a user names ---------------------------------------------------------

FILE* platform_open_regular(const char* path, uint64_t* size) {
    if (!path || !*path) {
        errno = ENOENT;
        return nullptr;
    }
    // Without O_NONBLOCK, opening a FIFO for reading waits until some process opens it for
    // writing, which may be never.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        err = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    } else {
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) err = errno;
    }
    FILE* file = err ? nullptr : ::fdopen(fd, "rb");
    if (!file) {
        if (!err) err = errno;
        ::close(fd);
        errno = err;
        return nullptr;
    }
    if (size) *size = static_cast<uint64_t>(st.st_size);
    return file;
}

bool platform_read_regular_file(const char* path, uint64_t cap, std::vector<uint8_t>* bytes) {
    if (!bytes) return false;
    bytes->clear();
    uint64_t size = 0;
    FILE* file = platform_open_regular(path, &size);
    if (!file) return false;
    if (size > cap || size > SIZE_MAX) {
        std::fclose(file);
        errno = EFBIG;
        return false;
    }
    bytes->resize(static_cast<size_t>(size));
    bool ok = std::fread(bytes->data(), 1, bytes->size(), file) == bytes->size();
    // A file that grew after its size was taken is not read in part.
    uint8_t extra;
    ok = ok && std::fread(&extra, 1, 1, file) == 0 && !std::ferror(file);
    std::fclose(file);
    if (!ok) {
        bytes->clear();
        errno = EIO;
    }
    return ok;
}

FILE* platform_create_exclusive(const char* path) {
    if (!path || !*path) {
        errno = ENOENT;
        return nullptr;
    }
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        const int err = errno;
        ::close(fd);
        ::unlink(path);
        errno = err;
    }
    return file;
}

static constexpr char kTempPrefix[] = ".pellory-tmp-";

// The process id in a temporary's name ".pellory-tmp-PID-SERIAL"; 0 when the name is no such.
static long temporary_owner(const char* name) {
    if (std::strncmp(name, kTempPrefix, sizeof kTempPrefix - 1) != 0) return 0;
    const char* p = name + sizeof kTempPrefix - 1;
    long pid = 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9' && pid < 100000000) pid = pid * 10 + (*p++ - '0');
    if (p == digits || *p != '-' || p[1] < '0' || p[1] > '9') return 0;
    for (p++; *p; p++)
        if (*p < '0' || *p > '9') return 0;
    return pid;
}

int platform_remove_stale_temporaries(const char* folder, int64_t before_ns) {
    std::vector<std::string> names;
    if (!platform_list_dir(folder, &names)) return 0;
    const std::string base = std::strcmp(folder, "/") == 0 ? std::string() : std::string(folder);
    int removed = 0;
    for (const std::string& name : names) {
        const long pid = temporary_owner(name.c_str());
        // A process that still runs may be about to rename its temporary into place.
        if (pid <= 0 || pid == static_cast<long>(getpid()) || kill(static_cast<pid_t>(pid), 0) == 0 ||
            errno == EPERM)
            continue;
        const std::string path = base + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const int64_t changed = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        if (changed < before_ns && unlink(path.c_str()) == 0) removed++;
    }
    return removed;
}

// The first replacement in a folder clears the temporaries earlier runs left there.
static void sweep_folder_once(const std::string& folder) {
    static std::mutex s_lock;
    static std::set<std::string> s_swept;
    {
        std::lock_guard<std::mutex> hold(s_lock);
        if (!s_swept.insert(folder).second) return;
    }
    platform_remove_stale_temporaries(folder.c_str(), s_started_ns);
}

// Where a chain of symbolic links at `path` leads: `path` itself when it is no link, the last
// name of the chain otherwise (which need not exist). False for a loop or a link that cannot be
// read; a chain that ends in anything but a regular file or nothing gives `path`.
static bool link_destination(const std::string& path, std::string* out) {
    std::string at = path;
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        const bool exists = lstat(at.c_str(), &st) == 0;
        if (!exists || !S_ISLNK(st.st_mode)) {
            const bool usable = exists ? S_ISREG(st.st_mode) : errno == ENOENT;
            *out = usable ? at : path;
            return true;
        }
        char text[PATH_MAX];
        const ssize_t n = readlink(at.c_str(), text, sizeof text);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof text) return false;
        const std::string to(text, static_cast<size_t>(n));
        if (to[0] == '/') {
            at = to;
        } else {
            const std::string folder = folder_of(at.c_str());
            at = (folder == "/" ? std::string() : folder) + "/" + to;
        }
    }
    errno = ELOOP;
    return false;
}

PlatformReplacement::~PlatformReplacement() {
    discard();
}

void PlatformReplacement::discard() {
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
    if (!m_temp.empty()) unlink(m_temp.c_str());
    m_temp.clear();
    m_finished = false;
}

FILE* PlatformReplacement::begin(const char* path, unsigned mode, unsigned flags) {
    discard();
    if (!path || !*path) {
        errno = ENOENT;
        return nullptr;
    }
    m_flags = flags;
    m_target = path;
    if ((flags & PLATFORM_REPLACE_THROUGH_LINK) && !link_destination(path, &m_target)) return nullptr;
    static std::atomic<uint32_t> s_serial{0};
    m_folder = folder_of(m_target.c_str());
    sweep_folder_once(m_folder);
    struct stat old {};
    const bool keep_mode =
        (flags & PLATFORM_REPLACE_KEEP_MODE) && lstat(m_target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // The temporary's name does not grow with the target's, so a target whose name is near the
    // file system's limit can still be replaced; the process id and serial keep two processes
    // replacing one file from sharing a temporary. A name that is taken (left by an earlier
    // process that had this one's id, which the sweep keeps) is passed over for the next serial.
    std::string temp;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; tries++) {
        temp = (m_folder == "/" ? std::string() : m_folder) + "/" + kTempPrefix +
               std::to_string(platform_process_id()) + "-" + std::to_string(s_serial++);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode & 07777));
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return nullptr;
    // Read, write and search bits only: a set-user-id bit is not carried to a file this process
    // wrote. A file system that keeps no modes refuses the change; the file keeps `mode` then.
    if (keep_mode) (void)fchmod(fd, old.st_mode & 0777);
    m_file = fdopen(fd, "wb");
    if (!m_file) {
        const int err = errno;
        close(fd);
        unlink(temp.c_str());
        errno = err;
        return nullptr;
    }
    m_temp = std::move(temp);
    return m_file;
}

bool PlatformReplacement::finish() {
    if (!m_file) return m_finished;
    bool ok = std::fflush(m_file) == 0 && !std::ferror(m_file);
    ok = ok && (!(m_flags & PLATFORM_REPLACE_SYNC) || fsync(fileno(m_file)) == 0);
    const int err = errno;
    ok = std::fclose(m_file) == 0 && ok;
    m_file = nullptr;
    if (!ok) {
        discard();
        if (err) errno = err;
        return false;
    }
    m_finished = true;
    return true;
}

bool PlatformReplacement::publish() {
    if (!m_finished && !finish()) return false;
    if (m_temp.empty() || rename(m_temp.c_str(), m_target.c_str()) != 0) {
        const int err = errno;
        discard();
        errno = err;
        return false;
    }
    m_temp.clear();
    m_finished = false;
    return !(m_flags & PLATFORM_REPLACE_SYNC) || sync_folder(m_folder);
}

bool platform_replace_file_with(const char* path, const void* data, size_t size, unsigned mode,
                                unsigned flags) {
    if (!path || !*path || (!data && size != 0)) return false;
    PlatformReplacement replacement;
    FILE* file = replacement.begin(path, mode, flags);
    if (!file) return false;
    if (size && std::fwrite(data, 1, size, file) != size) return false;
    return replacement.publish();
}

bool platform_write_file_atomic(const char* path, const void* data, size_t size) {
    return platform_replace_file_with(path, data, size, 0666, PLATFORM_REPLACE_SYNC);
}

bool platform_replace_file(const char* path, const void* data, size_t size, unsigned mode, bool sync) {
    return platform_replace_file_with(path, data, size, mode,
                                      sync ? static_cast<unsigned>(PLATFORM_REPLACE_SYNC) : 0u);
}

bool platform_update_file(const char* path, const void* data, size_t size) {
    if (!path || !*path || (!data && size != 0)) return false;
    std::vector<uint8_t> now;
    if (platform_read_regular_file(path, size, &now) && now.size() == size &&
        (size == 0 || std::memcmp(now.data(), data, size) == 0))
        return true;
    return platform_replace_file_with(path, data, size, 0666,
                                      PLATFORM_REPLACE_SYNC | PLATFORM_REPLACE_KEEP_MODE);
}
