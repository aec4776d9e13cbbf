// Files, folders and the process: the few operating-system services the program needs beyond
// plain stdio. Paths use '/' as the separator. Text comes back through the caller's buffer and
// is always terminated on success; a result that would not fit is a failure, never a cut path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// ---- platform_fs.cpp: the process -------------------------------------------------------
// Full path of the running executable.
bool platform_exe_path(char* out, size_t size);
uint32_t platform_process_id(void);
bool platform_get_cwd(char* out, size_t size);
bool platform_set_cwd(const char* path);
// When this process started, in nanoseconds since 1970 (taken as the program is loaded).
int64_t platform_process_started_ns(void);

// ---- platform_fs.cpp: paths -------------------------------------------------------------
// Absolute form of `path`, which need not exist: relative paths are joined to the working
// directory, then "." and ".." are folded and repeated or trailing separators dropped, without
// asking the file system (symbolic links are not resolved).
bool platform_abspath(const char* path, char* out, size_t size);
// The one absolute name of an existing file or folder: symbolic links resolved, "." and ".."
// folded. False when nothing is at `path` or the name does not fit.
bool platform_real_path(const char* path, char* out, size_t size);

// ---- platform_fs.cpp: files and folders --------------------------------------------------
// Something (file, folder or other) exists at `path`.
bool platform_file_exists(const char* path);
bool platform_is_directory(const char* path);
// `path` is a folder in which this process may create files.
bool platform_dir_writable(const char* path);
// This process may write the existing file at `path` (its permissions allow it).
bool platform_file_writable(const char* path);
// `path` names a regular file (links followed); its size in bytes goes to `size` when not null.
// Folders, pipes and devices answer false.
bool platform_regular_file_size(const char* path, uint64_t* size);
// The same, with the last modification time in seconds since 1970 to `mtime` when not null.
bool platform_regular_file_stat(const char* path, uint64_t* size, int64_t* mtime);
// Both paths name one file (the same device and inode: a hard link or another spelling counts);
// false when either cannot be looked at.
bool platform_same_file(const char* a, const char* b);
bool platform_remove_file(const char* path);
// Creates one folder; true when it exists as a folder afterwards.
bool platform_mkdir(const char* path);
// Creates the folder and every missing parent; true when it exists as a folder afterwards.
bool platform_mkdir_recursive(const char* path);
// Names of the entries of a folder, without "." and "..", in byte order.
bool platform_list_dir(const char* path, std::vector<std::string>* names);

// ---- platform_fs.cpp: reading files a user names ------------------------------------------
// Opens the regular file at `path` (links followed) for binary reading without ever waiting on
// it: a FIFO, a device or a socket is refused before anything is read from it (errno ENXIO), a
// folder too (errno EISDIR). Its size at the opening goes to `size` when not null. Null, errno
// telling why, when it cannot be opened.
FILE* platform_open_regular(const char* path, uint64_t* size);
// The whole regular file, opened as above, when it holds at most `cap` bytes. False for
// anything else (errno EFBIG for a larger file), and for a file whose size changed while it
// was read; `bytes` is then empty.
bool platform_read_regular_file(const char* path, uint64_t cap, std::vector<uint8_t>* bytes);

// Creates a new file for writing and opens it as a buffered stream; null when anything exists at
// `path` already (errno EEXIST) or the file cannot be created, errno telling why. Nothing that
// was there is touched.
FILE* platform_create_exclusive(const char* path);

// ---- platform_fs.cpp: durable writes -----------------------------------------------------
// Writes every byte to an open file descriptor, again after an interrupted write. Signal-safe.
bool platform_fd_write_all(int fd, const void* data, size_t size);
// Pushes an open stdio file's buffered bytes through to the disk.
bool platform_file_sync(FILE* file);
// Cuts an open file back to its first `size` bytes. Bytes still in the stream's own buffer are
// not written first: meant for an unbuffered stream, or after a flush.
bool platform_file_truncate(FILE* file, uint64_t size);
// Makes the entries of a folder (names created, renamed or removed in it) durable.
bool platform_folder_sync(const char* path);
// Renames `from` over `to` (same file system), replacing it atomically, and makes the rename
// itself durable.
bool platform_move_replace(const char* from, const char* to);
// How a file is replaced whole (PlatformReplacement::begin, platform_replace_file_with).
enum : unsigned {
    // The new file and the rename that puts it in place reach the disk before publishing ends.
    PLATFORM_REPLACE_SYNC = 1u,
    // A symbolic link at the path (or a chain of them) stays as it is: the file it leads to is
    // replaced, in that file's own folder, or created there when the link leads to nothing. A
    // link that leads to something other than a regular file (a folder, a device) is replaced
    // itself, as any path is without this flag.
    PLATFORM_REPLACE_THROUGH_LINK = 2u,
    // A regular file at the path (the file the link leads to, with PLATFORM_REPLACE_THROUGH_LINK)
    // gives the new file its permission bits, so a file its user made read-only stays read-only;
    // the asked mode is for a file that is not there yet.
    PLATFORM_REPLACE_KEEP_MODE = 4u,
};

// One whole-file replacement, the one way every file the program owns is written: the new
// bytes go to a temporary in the folder of the file, named ".pellory-tmp-PID-SERIAL" so that no
// two writers (two threads, two instances of the program) ever share one; finishing pushes the
// bytes through (to the disk with PLATFORM_REPLACE_SYNC) and closes it; publishing renames it
// over the file in one step. A failure at any step, and an object that goes before it was
// published, removes the temporary, and whatever was at the path stays as it was. A writer that
// has work between finishing and publishing (keeping a backup) does it in between. The first
// replacement this process makes in a folder removes the temporaries an earlier, interrupted
// process left there (platform_remove_stale_temporaries).
class PlatformReplacement {
   public:
    PlatformReplacement() = default;
    ~PlatformReplacement();
    PlatformReplacement(const PlatformReplacement&) = delete;
    PlatformReplacement& operator=(const PlatformReplacement&) = delete;

    // Creates the temporary with the permission bits `mode` (before the umask) and opens it for
    // buffered writing; null, errno telling why, when it cannot be created.
    FILE* begin(const char* path, unsigned mode, unsigned flags);
    // True when every write so far went through and the temporary is closed whole.
    bool finish();
    // Renames the finished temporary over the file.
    bool publish();
    // The file the temporary replaces: the path, or the file its link leads to.
    const std::string& target() const { return m_target; }

   private:
    void discard();

    FILE* m_file = nullptr;
    std::string m_temp;  // empty once the temporary is gone or published
    std::string m_target;
    std::string m_folder;
    unsigned m_flags = 0;
    bool m_finished = false;
};

// Replaces the file at `path` with `size` bytes through a PlatformReplacement.
bool platform_replace_file_with(const char* path, const void* data, size_t size, unsigned mode,
                                unsigned flags);
// The same with the permission bits 0666 and PLATFORM_REPLACE_SYNC.
bool platform_write_file_atomic(const char* path, const void* data, size_t size);
// The same with the new file's permission bits (before the umask; 0600 for a file that holds a
// secret) and a choice of syncing: a file that lives only as long as the processes sharing it
// is replaced whole all the same, without waiting for the disk.
bool platform_replace_file(const char* path, const void* data, size_t size, unsigned mode, bool sync);
// A file its user may keep (a one-line setting beside the program): a regular file at `path` that
// holds these bytes already is left as it is, its time and inode too; otherwise it is replaced as
// by platform_write_file_atomic, with PLATFORM_REPLACE_KEEP_MODE.
bool platform_update_file(const char* path, const void* data, size_t size);

// Removes the temporaries of interrupted replacements from `folder`: the files named
// ".pellory-tmp-PID-SERIAL" last changed before `before_ns` (nanoseconds since 1970) whose
// process PID no longer runs. Returns how many went.
int platform_remove_stale_temporaries(const char* folder, int64_t before_ns);
