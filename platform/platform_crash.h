// What a crash report needs from the system: the signals that end a run caught on an alternate
// stack (abort; segmentation and bus faults, illegal instructions and arithmetic faults), the
// exit hook, and the machine, modules, threads and frames of the process.
//
// "Signal-safe" below means the function may run inside the crash handler: it uses static or
// stack storage and plain system calls only, takes no lock and never allocates. Those that are
// not may still run on the normal exit path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// How a page fault touched memory, with the codes of the report's "access" member.
enum PlatformCrashAccess : int32_t {
    PLATFORM_CRASH_ACCESS_NONE = -1,  // not a page fault, or unknown
    PLATFORM_CRASH_ACCESS_READ = 0,
    PLATFORM_CRASH_ACCESS_WRITE = 1,
    PLATFORM_CRASH_ACCESS_EXECUTE = 8,
};

// One fault: the signal, where it happened and what it touched.
struct PlatformCrashInfo {
    int32_t signal;
    int32_t si_code;  // the kernel's reason; 0 or below when another process sent it
    uint64_t pc;      // the faulting instruction
    uint64_t sp;      // stack and frame pointers at the fault
    uint64_t fp;
    uint64_t fault_addr;  // the address the fault touched (si_addr)
    int32_t access;       // PlatformCrashAccess; set only for page faults
};

// `on_abort` runs for SIGABRT, `on_fault` for SIGSEGV, SIGBUS, SIGILL and SIGFPE, on whichever
// thread the signal hit, on an alternate stack (the installing thread's; other threads use their
// own stack). When the handler returns the process ends at once with exit code 128 + signal,
// without exit hooks. The first crashing thread owns the crash: another thread that crashes
// meanwhile waits for the process to end, and a fault inside the handler ends the process at
// once.
typedef void (*PlatformCrashAbortHandler)(int signal);
typedef int (*PlatformCrashFaultHandler)(const PlatformCrashInfo* info);

// ---- platform_crash.cpp: hooks -------------------------------------------------------------
// Installs both handlers and primes what the crash path needs (the stack walker, the module
// table, the processor count and brand). False when a handler could not be installed.
bool platform_crash_install(PlatformCrashAbortHandler on_abort, PlatformCrashFaultHandler on_fault);
// Runs `hook` when the process ends through exit() or a return from main.
bool platform_crash_set_exit_hook(void (*hook)(void));
// Runs the fault handler on the calling thread for a fault of the caller's own making, as the
// signal would, and ends the process the same way. A record without a pc places the fault at
// the caller's call.
[[noreturn]] void platform_crash_run_fault(const PlatformCrashInfo* info);
// Signal-safe. True on the thread that owns the crash being handled.
bool platform_crash_handling(void);
// Signal-safe. The fault being handled on this thread (SIGABRT included), else null.
const PlatformCrashInfo* platform_crash_current(void);
// Signal-safe. The calling thread's registers and program counter, for a report written
// without a fault.
void platform_crash_capture_here(PlatformCrashInfo* out);

// ---- platform_crash.cpp: the machine -------------------------------------------------------
struct PlatformOsInfo {
    char platform[16];    // "linux"
    uint32_t version[3];  // kernel release, major.minor.patch; zeros when unreadable
    uint32_t arch;        // architecture code: 9 x86-64, 12 ARM64, 0 x86, 0xFFFF unknown
    uint32_t cpus;        // processors online
    char cpu_brand[49];   // the processor's brand string, empty when it has none
    uint64_t ram_total_mb;
    uint64_t ram_avail_mb;
};
// Signal-safe.
void platform_crash_os_info(PlatformOsInfo* out);

// ---- platform_crash.cpp: modules -----------------------------------------------------------
inline constexpr int PLATFORM_CRASH_MODULES_MAX = 256;
inline constexpr size_t PLATFORM_CRASH_PATH_BYTES = 512;

struct PlatformModule {
    uint64_t base;                         // lowest loaded address
    uint64_t size;                         // bytes from base to the end of the highest loaded segment
    char path[PLATFORM_CRASH_PATH_BYTES];  // the executable's own full path for the program
};
// Signal-safe. The table taken at install or at the last refresh: its entries through `*out`,
// and their count.
int platform_crash_modules(const PlatformModule** out);
// Takes the table anew (modules loaded since). Not signal-safe.
void platform_crash_refresh_modules(void);

// ---- platform_crash.cpp: threads and frames ------------------------------------------------
inline constexpr size_t PLATFORM_CRASH_THREAD_NAME_BYTES = 128;

struct PlatformThreadEntry {
    int32_t tid;
    char name[PLATFORM_CRASH_THREAD_NAME_BYTES];  // the thread's name, empty when unreadable
};
// Signal-safe. Fills up to `capacity` threads of this process; their count, or -1 when the
// thread list cannot be read.
int platform_crash_threads(PlatformThreadEntry* out, int capacity);
// Signal-safe.
int32_t platform_crash_thread_id(void);
// Signal-safe once installed. Up to `capacity` program counters of the calling thread's stack:
// from `from_pc` on when it is not 0 (a fault's own instruction, found in the walk; when the
// walk does not reach it, only that one), else from the caller of this function.
int platform_crash_backtrace(uint64_t* pcs, int capacity, uint64_t from_pc);
// Signal-safe. "<module file name>+0x<offset>" from the module table; false (and "?") when no
// module holds `pc`.
bool platform_crash_module_name(uint64_t pc, char* out, size_t size);
// The symbol holding `pc` as the dynamic linker names it, else as platform_crash_module_name.
// Not signal-safe.
bool platform_crash_symbol_name(uint64_t pc, char* out, size_t size);

// ---- platform_crash.cpp: files ---------------------------------------------------------------
// Signal-safe. Creates or replaces `path` and gives it as a stdio stream that writes without
// allocating or locking. One such stream is open at a time: null (errno EBUSY) while another is;
// null with errno when the file cannot be created.
FILE* platform_crash_file_create(const char* path);
// Signal-safe. Flushes the stream, pushes it to the disk and closes it; false when any write
// failed (errno says why).
bool platform_crash_file_close(FILE* file);
// Signal-safe. Copies the file at `from` to `to`, which must not exist yet, in chunks of 4,096
// bytes, through a temporary file in the same folder that becomes `to` only when complete.
// False (and `to` absent) on failure; errno EEXIST when `to` existed.
bool platform_crash_copy_file(const char* from, const char* to);
// Signal-safe. Renames `from` over `to`.
bool platform_crash_rename(const char* from, const char* to);
// Signal-safe.
bool platform_crash_remove(const char* path);
// Signal-safe. Calls `fn` with every entry name of the folder (not "." and ".."); false when the
// folder cannot be read.
bool platform_crash_list_dir(const char* path, void (*fn)(const char* name, void* user), void* user);
// Signal-safe. The system's text for an errno value.
const char* platform_crash_error_text(int error);

// ---- platform_crash.cpp: time and text -------------------------------------------------------
struct PlatformUtcTime {
    int32_t year;
    int32_t month;  // 1-12
    int32_t day;    // 1-31
    int32_t hour;
    int32_t minute;
    int32_t second;
};
// Signal-safe. False when the wall clock cannot be read.
bool platform_crash_utc_now(PlatformUtcTime* out);
// Signal-safe. The civil date and time of a count of seconds since 1970-01-01 00:00:00 UTC.
void platform_crash_utc_from_seconds(int64_t seconds, PlatformUtcTime* out);

// Signal-safe text put together in a fixed buffer; what does not fit is dropped, and the text
// is always terminated.
struct PlatformCrashText {
    char text[1024];
    size_t length = 0;

    PlatformCrashText() { text[0] = '\0'; }
    PlatformCrashText& str(const char* s);
    PlatformCrashText& dec(int64_t value);
    PlatformCrashText& udec(uint64_t value);
    // Hexadecimal digits (upper case unless `lower`), at least `digits` of them.
    PlatformCrashText& hex(uint64_t value, int digits, bool lower = false);
    // "0x" and 16 lower-case digits.
    PlatformCrashText& ptr(uint64_t value);
    // Decimal padded with zeros to `digits`.
    PlatformCrashText& dec0(uint64_t value, int digits);
    // The whole text to a file descriptor (2 for standard error).
    void write_to(int fd) const;
};
