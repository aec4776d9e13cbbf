// What the fuzz targets share besides their entry point: a stop that keeps the input, a reader
// that cuts an input into fields, a private temporary folder, and the guard each target holds
// around the code under test. While a guard lives:
//  - a file opened for writing, created, renamed or removed, or a folder made or removed,
//    anywhere but inside the temporary folder stops the run (the C library calls of the
//    program's own code are routed here at link time, see fuzz/CMakeLists.txt);
//  - under the sanitizers, one allocation larger than the limit the target names stops the run:
//    a parser must not reserve what its input cannot justify.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Prints the message and traps: libFuzzer keeps the input as a crash, the replay test fails.
[[noreturn]] void fuzz_fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
#define FUZZ_CHECK(cond) \
    ((cond) ? (void)0 : fuzz_fail("%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond))

// Reads an input front to back; past the end every field reads 0 and `bytes` gives nothing.
class FuzzReader {
   public:
    FuzzReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    // Up to `n` bytes (fewer at the end).
    std::vector<uint8_t> bytes(size_t n);
    // Everything not read yet.
    std::vector<uint8_t> rest();
    size_t left() const { return m_size - m_at; }

   private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// A fixed text field holds its terminator.
template <size_t N>
bool fuzz_terminated(const char (&field)[N]) {
    for (size_t i = 0; i < N; i++)
        if (field[i] == 0) return true;
    return false;
}

// The text up to its first line feed, without the carriage returns before it.
std::string fuzz_first_line(const std::string& text);

// Splits an input at every occurrence of `separator` (the pieces exclude it).
std::vector<std::string> fuzz_split(const uint8_t* data, size_t size, const std::string& separator);

// A folder of this process's own under the system's temporary folder, made on first use and
// removed at exit; its real path (no symbolic links).
const std::string& fuzz_temp_dir();
// Removes everything inside it.
void fuzz_temp_clear();
// `name` inside it; parent folders of `name` are made.
std::string fuzz_temp_path(const std::string& name);
bool fuzz_write_file(const std::string& path, const void* data, size_t size);
// Sorted names and contents of every file below the temporary folder.
std::vector<std::pair<std::string, std::string>> fuzz_temp_listing();

// One more file the guard lets the code under test create, write or remove: a file it keeps
// beside the program by design (a request file named after the process). An empty path
// allows none again.
void fuzz_allow_file(const std::string& path);

class FuzzGuard {
   public:
    explicit FuzzGuard(size_t alloc_limit);
    ~FuzzGuard();
    FuzzGuard(const FuzzGuard&) = delete;
    FuzzGuard& operator=(const FuzzGuard&) = delete;
};

// Runs with the working folder inside the temporary folder, and puts the old one back.
class FuzzInTempDir {
   public:
    FuzzInTempDir();
    ~FuzzInTempDir();
    FuzzInTempDir(const FuzzInTempDir&) = delete;
    FuzzInTempDir& operator=(const FuzzInTempDir&) = delete;

   private:
    std::string m_old;
};
