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
// Makes the entries of a folder (names created, renamed or removed in it) durable.
bool platform_folder_sync(const char* path);
// Renames `from` over `to` (same file system), replacing it atomically, and makes the rename
// itself durable.
bool platform_move_replace(const char* from, const char* to);
// Replaces the file at `path` with `size` bytes: they go to a temporary file in the same
// folder, which is synced and then renamed over `path`. On failure the temporary is removed
// and whatever was at `path` before is left as it was. The temporaries are named
// ".pellory-tmp-PID-SERIAL"; the first replacement this process makes in a folder removes the
// ones an earlier, interrupted process left there (platform_remove_stale_temporaries).
bool platform_write_file_atomic(const char* path, const void* data, size_t size);
// The same with the new file's permission bits (before the umask; 0600 for a file that holds a
// secret) and a choice of syncing: a file that lives only as long as the processes sharing it
// is replaced whole all the same, without waiting for the disk.
bool platform_replace_file(const char* path, const void* data, size_t size, unsigned mode, bool sync);

// Removes the temporaries of interrupted replacements from `folder`: the files named
// ".pellory-tmp-PID-SERIAL" last changed before `before_ns` (nanoseconds since 1970) whose
// process PID no longer runs. Returns how many went.
int platform_remove_stale_temporaries(const char* folder, int64_t before_ns);
