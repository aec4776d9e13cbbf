/*
 * Catches fatal signals, and faults reported by a direct call, gives the first crashing thread to
 * a registered callback and then ends the process with status 128 plus the signal.
 * platform_crash_install does the allocating work beforehand through prime(): it warms up the
 * unwinder, lists the modules, reads the processor and makes the one report stream. A crash then
 * claims ownership, fills the shared crash record and runs the callback, which can ask for
 * modules, threads, frames, machine data and time, and write through the stream. Other threads
 * that crash meanwhile wait for the process to end.
 */
#include "platform/platform_crash.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <stdio_ext.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/platform_fs.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

// ---- small signal-safe helpers ---------------------------------------------------------------

static size_t text_length(const char* s) {
    size_t n = 0;
    while (s[n]) n++;
    return n;
}

// Copies `s` into `out` when it fits whole; false (and `out` empty) otherwise.
static bool copy_whole(char* out, size_t size, const char* s) {
    if (!out || size == 0) return false;
    const size_t n = text_length(s);
    // The terminator needs a byte of its own: 7 characters fit in 8 bytes, 8 do not.
    if (n >= size) {
        out[0] = '\0';
        return false;
    }
    memcpy(out, s, n + 1);
    return true;
}

// Appends as much of `s` as fits and drops the rest silently, keeping one byte for the terminator.
// A full buffer is therefore the only sign that a text may have been cut, which
// platform_crash_copy_file relies on.
PlatformCrashText& PlatformCrashText::str(const char* s) {
    if (!s) s = "(null)";
    while (*s && length + 1 < sizeof text) text[length++] = *s++;
    text[length] = '\0';
    return *this;
}

// Collects the digits lowest first in `tmp`, pads with zeros to `min_digits` (24 at most) and
// reverses them: 255 in base 16 with 4 digits gives f, f, 0, 0 and comes out as "00ff".
static void put_digits(PlatformCrashText* t, uint64_t value, unsigned base, int min_digits, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char tmp[24];
    int n = 0;
    // The body runs once even for 0, which prints as "0" rather than as nothing.
    do {
        tmp[n++] = digits[value % base];
        value /= base;
    } while (value != 0 && n < 24);
    while (n < min_digits && n < 24) tmp[n++] = '0';
    char out[25];
    for (int i = 0; i < n; i++) out[i] = tmp[n - 1 - i];
    out[n] = '\0';
    t->str(out);
}

PlatformCrashText& PlatformCrashText::dec(int64_t value) {
    if (value < 0) {
        str("-");
        // The negation is done unsigned because INT64_MIN has no positive int64_t counterpart;
        // here it becomes 2^63 without overflow.
        put_digits(this, static_cast<uint64_t>(0) - static_cast<uint64_t>(value), 10, 1, false);
    } else {
        put_digits(this, static_cast<uint64_t>(value), 10, 1, false);
    }
    return *this;
}

PlatformCrashText& PlatformCrashText::udec(uint64_t value) {
    put_digits(this, value, 10, 1, false);
    return *this;
}

// `digits` is a minimum, not a limit: a longer value prints in full. Letters are upper case unless
// `lower` is set.
PlatformCrashText& PlatformCrashText::hex(uint64_t value, int digits, bool lower) {
    put_digits(this, value, 16, digits, !lower);
    return *this;
}

PlatformCrashText& PlatformCrashText::ptr(uint64_t value) {
    str("0x");
    put_digits(this, value, 16, 16, false);
    return *this;
}

PlatformCrashText& PlatformCrashText::dec0(uint64_t value, int digits) {
    put_digits(this, value, 10, digits, false);
    return *this;
}

void PlatformCrashText::write_to(int fd) const {
    platform_fd_write_all(fd, text, length);
}

// ---- state ---------------------------------------------------------------------------------

static std::atomic<PlatformCrashAbortHandler> s_on_abort{nullptr};
// A null handler is allowed: the process then ends without a report.
static std::atomic<PlatformCrashFaultHandler> s_on_fault{nullptr};
// Thread id of the thread handling the crash; 0 while none does.
static std::atomic<int32_t> s_owner{0};
// Written only after take_crash has returned, so by the one owning thread, and given out by
// platform_crash_current to that thread alone. That is why it needs no lock.
static PlatformCrashInfo s_info;

// Set last in prime(), so whoever reads true may use the processor fields below without taking the
// lock.
static std::atomic<bool> s_primed{false};
static std::mutex s_prime_lock;
static uint32_t s_cpus;
static char s_cpu_brand[49];

// 512 KiB: the report is written on this stack after a stack overflow too, and sanitizer builds
// need several times the stack of a plain build.
alignas(16) static char s_alt_stack[512 * 1024];

static void prime(void);

int32_t platform_crash_thread_id(void) {
    return static_cast<int32_t>(gettid());
}

// ---- the handlers ----------------------------------------------------------------------------

// Takes the crash for this thread, or never returns: a fault inside the handler ends the
// process at once, and a thread that crashes while another handles its crash waits for the
// process to end.
static void take_crash(int sig) {
    const int32_t self = platform_crash_thread_id();
    int32_t expected = 0;
    // On failure the exchange puts the present owner's id into `expected`, which the next line
    // uses to tell a second crash of this thread from a crash of another one.
    if (s_owner.compare_exchange_strong(expected, self)) return;
    if (expected == self) _exit(128 + sig);
    // pause() returns whenever a signal handler has run, hence the loop.
    for (;;) pause();
}

// SIGABRT goes to its own handler, which gets just the signal number; the other signals go to the
// fault handler with the crash record. If the handler returns, _exit ends the process without
// running atexit hooks or flushing stdio streams.
[[noreturn]] static void handle(int sig) {
    if (sig == SIGABRT) {
        const PlatformCrashAbortHandler on_abort = s_on_abort.load();
        if (on_abort) on_abort(sig);
    } else {
        const PlatformCrashFaultHandler on_fault = s_on_fault.load();
        if (on_fault) on_fault(&s_info);
    }
    _exit(128 + sig);
}

static void fill_info(int sig, const siginfo_t* si, const void* context, PlatformCrashInfo* out) {
    *out = PlatformCrashInfo{};
    out->signal = sig;
    out->access = PLATFORM_CRASH_ACCESS_NONE;
    if (si) {
        out->si_code = si->si_code;
        // si_addr shares its storage with other siginfo fields and holds an address only for
        // faults the kernel raised, so read it together with si_code.
        out->fault_addr = reinterpret_cast<uint64_t>(si->si_addr);
    }
#if defined(__x86_64__)
    if (context) {
        const greg_t* regs = static_cast<const ucontext_t*>(context)->uc_mcontext.gregs;
        out->pc = static_cast<uint64_t>(regs[REG_RIP]);
        out->sp = static_cast<uint64_t>(regs[REG_RSP]);
        out->fp = static_cast<uint64_t>(regs[REG_RBP]);
        // Trap 14 is the page fault; its error code says write (bit 1) and instruction fetch
        // (bit 4). A kernel-sent SIGSEGV without it (a general-protection fault on a
        // non-canonical address) names no access.
        if (sig == SIGSEGV && si && si->si_code > 0 && regs[REG_TRAPNO] == 14) {
            const uint64_t error = static_cast<uint64_t>(regs[REG_ERR]);
            // The fetch bit is tested first. Error code 0x14 has bit 4 set and gives execute, 0x6
            // has bit 1 and gives write, 0x4 has neither and gives read.
            out->access = (error & 0x10)  ? PLATFORM_CRASH_ACCESS_EXECUTE
                          : (error & 0x2) ? PLATFORM_CRASH_ACCESS_WRITE
                                          : PLATFORM_CRASH_ACCESS_READ;
        }
    }
#else
    (void)context;
#endif
}

// Ownership comes before the record is filled: otherwise a second crashing thread could overwrite
// `s_info` while the first reports from it.
static void on_signal(int sig, siginfo_t* si, void* context) {
    take_crash(sig);
    fill_info(sig, si, context, &s_info);
    handle(sig);
}

static const int k_crash_signals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// The order matters: prime() allocates and takes locks, which must be over before a signal can
// arrive, and both callbacks are stored before the first sigaction so that an early crash finds
// them.
bool platform_crash_install(PlatformCrashAbortHandler on_abort, PlatformCrashFaultHandler on_fault) {
    prime();
    s_on_abort.store(on_abort);
    s_on_fault.store(on_fault);

    stack_t alt{};
    alt.ss_sp = s_alt_stack;
    alt.ss_size = sizeof s_alt_stack;
    alt.ss_flags = 0;
    // An alternate stack belongs to the thread that sets it. A thread without one runs the handler
    // on its ordinary stack, despite SA_ONSTACK.
    sigaltstack(&alt, nullptr);

    struct sigaction action {};
    action.sa_sigaction = on_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // Every crash signal stays blocked while the handler runs: one raised inside it cannot be
    // caught again, and the kernel ends the process with it.
    sigemptyset(&action.sa_mask);
    for (int sig : k_crash_signals) sigaddset(&action.sa_mask, sig);
    bool ok = true;
    // A signal that cannot be hooked does not stop the loop; the rest are still installed and the
    // result is false.
    for (int sig : k_crash_signals) {
        if (sigaction(sig, &action, nullptr) != 0) ok = false;
    }
    return ok;
}

// atexit hooks run when the process exits normally. A crash ends in _exit, so the hook does not
// run after one.
bool platform_crash_set_exit_hook(void (*hook)(void)) {
    return hook && std::atexit(hook) == 0;
}

// Takes the path of a signal without one being raised, and does not return. It is kept out of line
// so that its return address is the place of the call. A null `info` counts as SIGSEGV with no
// access named. Called by the thread that is already handling a crash, it ends the process at
// once.
__attribute__((noinline)) void platform_crash_run_fault(const PlatformCrashInfo* info) {
    const int sig = info ? info->signal : SIGSEGV;
    take_crash(sig);
    if (info) {
        s_info = *info;
    } else {
        s_info = PlatformCrashInfo{};
        s_info.signal = sig;
        s_info.access = PLATFORM_CRASH_ACCESS_NONE;
    }
    // A caller that supplies a pc keeps its own sp and fp too; only a pc of 0 replaces all three,
    // so that they describe one frame.
    if (s_info.pc == 0) {
        // The fault stands at the caller's call, which the stack walk from here meets.
        s_info.pc = reinterpret_cast<uint64_t>(__builtin_return_address(0));
        s_info.fp = reinterpret_cast<uint64_t>(__builtin_frame_address(0));
        // The address of a local stands in for the stack pointer; it lies within this function's
        // frame.
        volatile char here = 0;
        s_info.sp = reinterpret_cast<uint64_t>(&here);
    }
    handle(sig);
}

// No thread has id 0, so this is false while nobody handles a crash.
bool platform_crash_handling(void) {
    return s_owner.load() == platform_crash_thread_id();
}

const PlatformCrashInfo* platform_crash_current(void) {
    return platform_crash_handling() ? &s_info : nullptr;
}

// Records the caller's place as platform_crash_run_fault does, but takes no crash and leaves
// `s_info` alone. It must stay out of line, or the return address would be that of a frame further
// up.
__attribute__((noinline)) void platform_crash_capture_here(PlatformCrashInfo* out) {
    if (!out) return;
    *out = PlatformCrashInfo{};
    out->access = PLATFORM_CRASH_ACCESS_NONE;
    out->pc = reinterpret_cast<uint64_t>(__builtin_return_address(0));
    out->fp = reinterpret_cast<uint64_t>(__builtin_frame_address(0));
    volatile char here = 0;
    out->sp = reinterpret_cast<uint64_t>(&here);
}

// ---- the machine -----------------------------------------------------------------------------

static void read_cpu_brand(char* out) {
    // `out` must hold 49 bytes: 48 of brand text and the terminator. It stays empty where the
    // processor offers no brand.
    out[0] = '\0';
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    // Leaf 0x80000000 answers with the highest extended leaf; the brand lies in 0x80000002 to
    // 0x80000004, 16 bytes in each.
    if (!__get_cpuid(0x80000000u, &a, &b, &c, &d) || a < 0x80000004u) return;
    uint32_t words[12];
    for (unsigned leaf = 0; leaf < 3; leaf++) {
        __get_cpuid(0x80000002u + leaf, &a, &b, &c, &d);
        words[leaf * 4 + 0] = a;
        words[leaf * 4 + 1] = b;
        words[leaf * 4 + 2] = c;
        words[leaf * 4 + 3] = d;
    }
    char raw[49];
    memcpy(raw, words, 48);
    raw[48] = '\0';
    // Some processors pad the brand with leading spaces.
    const char* s = raw;
    while (*s == ' ') s++;
    size_t n = text_length(s);
    while (n > 0 && s[n - 1] == ' ') n--;
    memcpy(out, s, n);
    out[n] = '\0';
#endif
}

// A machine name not in the table gives 0xFFFF, the value platform_crash_os_info also leaves when
// uname fails.
static uint32_t arch_code(const char* machine) {
    struct Arch {
        const char* name;
        uint32_t code;
    };
    static const Arch k_arches[] = {{"x86_64", 9}, {"aarch64", 12}, {"arm64", 12}, {"i386", 0},
                                    {"i486", 0},   {"i586", 0},     {"i686", 0}};
    for (const Arch& a : k_arches) {
        if (strcmp(machine, a.name) == 0) return a.code;
    }
    return 0xFFFF;
}

// "MemAvailable:   12345678 kB" from /proc/meminfo, in KiB; false when absent.
static bool mem_available_kib(uint64_t* out) {
    const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[4096];
    size_t have = 0;
    ssize_t n;
    // A read may return less than was asked for, so it repeats until the end or until one byte is
    // left for the terminator. A read error ends the loop as well, and what came before it is
    // searched.
    while (have + 1 < sizeof buf && (n = ::read(fd, buf + have, sizeof buf - 1 - have)) > 0) {
        have += static_cast<size_t>(n);
    }
    ::close(fd);
    buf[have] = '\0';
    const char* key = "MemAvailable:";
    const char* at = strstr(buf, key);
    if (!at) return false;
    at += text_length(key);
    while (*at == ' ') at++;
    if (*at < '0' || *at > '9') return false;
    uint64_t v = 0;
    while (*at >= '0' && *at <= '9') v = v * 10 + static_cast<uint64_t>(*at++ - '0');
    *out = v;
    return true;
}

void platform_crash_os_info(PlatformOsInfo* out) {
    if (!out) return;
    *out = PlatformOsInfo{};
    copy_whole(out->platform, sizeof out->platform, "linux");
    out->arch = 0xFFFF;
    struct utsname names;
    if (uname(&names) == 0) {
        const char* s = names.release;
        // Reads up to three dotted numbers and stops at the first other character:
        // "6.8.0-45-generic" gives 6, 8, 0, while "5.15-rc1" gives 5 and 15 and leaves the third
        // as it was.
        for (int part = 0; part < 3; part++) {
            uint32_t v = 0;
            bool any = false;
            while (*s >= '0' && *s <= '9') {
                v = v * 10 + static_cast<uint32_t>(*s++ - '0');
                any = true;
            }
            if (!any) break;
            out->version[part] = v;
            if (*s != '.') break;
            s++;
        }
        out->arch = arch_code(names.machine);
    }
    // Once primed, the cached values save a crash handler from calling sysconf. The copy takes
    // sizeof out->cpu_brand bytes, so that field must not be larger than `s_cpu_brand`.
    if (s_primed.load()) {
        out->cpus = s_cpus;
        memcpy(out->cpu_brand, s_cpu_brand, sizeof out->cpu_brand);
    } else {
        const long n = sysconf(_SC_NPROCESSORS_ONLN);
        out->cpus = n > 0 ? static_cast<uint32_t>(n) : 0;
        read_cpu_brand(out->cpu_brand);
    }
    struct sysinfo mem;
    if (sysinfo(&mem) == 0) {
        // sysinfo counts memory in units of mem_unit bytes, with 0 taken as 1: 4,194,304 units of
        // 4096 bytes are 16,384 MB.
        const uint64_t unit = mem.mem_unit ? mem.mem_unit : 1;
        out->ram_total_mb = static_cast<uint64_t>(mem.totalram) * unit / (1024 * 1024);
        uint64_t avail_kib;
        if (mem_available_kib(&avail_kib)) {
            out->ram_avail_mb = avail_kib / 1024;
        } else {
            // Used when MemAvailable cannot be read. It leaves out page cache that the kernel
            // could reclaim, so it tends to be lower.
            out->ram_avail_mb = (static_cast<uint64_t>(mem.freeram) + mem.bufferram) * unit / (1024 * 1024);
        }
    }
}

// ---- modules -----------------------------------------------------------------------------------

struct ModuleTable {
    // Entries from `count` on may be left over from an earlier refresh and must not be read.
    int count;
    PlatformModule entries[PLATFORM_CRASH_MODULES_MAX];
};
// Two tables: a refresh fills the one not in use and then publishes it, so a crash during a
// refresh reads a whole table.
static ModuleTable s_modules[2];
// -1 until the first refresh, then the index of the table readers use.
static std::atomic<int> s_modules_current{-1};
static std::mutex s_modules_lock;

// Called by dl_iterate_phdr for each loaded object; a result other than 0 ends the walk. A full
// table ends it too, keeping what was collected.
static int collect_module(dl_phdr_info* info, size_t, void* data) {
    ModuleTable* table = static_cast<ModuleTable*>(data);
    if (table->count >= PLATFORM_CRASH_MODULES_MAX) return 1;
    // The module spans from its lowest loaded byte to its highest, gaps included: segments at
    // 0x1000 (0x500 long) and 0x3000 (0x800 long) give base 0x1000 and size 0x2800.
    uint64_t low = UINT64_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        const uint64_t start = info->dlpi_addr + ph.p_vaddr;
        if (start < low) low = start;
        if (start + ph.p_memsz > high) high = start + ph.p_memsz;
    }
    if (high <= low) return 0;
    PlatformModule* m = &table->entries[table->count];
    m->base = low;
    m->size = high - low;
    const char* name = info->dlpi_name;
    if (!name || !name[0]) {
        // The program itself; its full path from the kernel.
        const ssize_t n = readlink("/proc/self/exe", m->path, sizeof m->path - 1);
        // readlink adds no terminator, and its -1 on failure leaves the path empty.
        m->path[n > 0 ? n : 0] = '\0';
    } else if (!copy_whole(m->path, sizeof m->path, name)) {
        // A path that does not fit is left out rather than cut to name another file.
        m->path[0] = '\0';
    }
    table->count++;
    return 0;
}

void platform_crash_refresh_modules(void) {
    std::lock_guard<std::mutex> hold(s_modules_lock);
    // Both -1 and 1 lead to table 0, and 0 leads to table 1. A pointer handed out by
    // platform_crash_modules thus outlives the next refresh, but the one after that fills its
    // table again.
    const int next = s_modules_current.load() == 0 ? 1 : 0;
    s_modules[next].count = 0;
    dl_iterate_phdr(collect_module, &s_modules[next]);
    s_modules_current.store(next);
}

// Takes no lock, so a crash handler can call it even if the crash interrupted a refresh. Before
// the first refresh it gives null and 0.
int platform_crash_modules(const PlatformModule** out) {
    const int current = s_modules_current.load();
    if (current < 0) {
        if (out) *out = nullptr;
        return 0;
    }
    if (out) *out = s_modules[current].entries;
    return s_modules[current].count;
}

static const char* base_name(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Writes file name and offset: a pc 0x1234 past the base of /usr/lib/libfoo.so gives
// "libfoo.so+0x1234". When no module holds the pc, or the text does not fit whole, it writes "?"
// and returns false.
bool platform_crash_module_name(uint64_t pc, char* out, size_t size) {
    if (!out || size == 0) return false;
    const PlatformModule* modules;
    const int count = platform_crash_modules(&modules);
    for (int i = 0; i < count; i++) {
        const PlatformModule& m = modules[i];
        // Comparing the offset with the size avoids adding base and size, which could wrap around.
        if (pc < m.base || pc - m.base >= m.size) continue;
        PlatformCrashText t;
        t.str(m.path[0] ? base_name(m.path) : "?").str("+0x").hex(pc - m.base, 1, true);
        if (copy_whole(out, size, t.text)) return true;
        break;
    }
    copy_whole(out, size, "?");
    return false;
}

// dladdr knows dynamic symbols only, so a static function may come out under the name of a nearby
// exported one. A missing name, or one too long for `out`, falls back to module and offset.
bool platform_crash_symbol_name(uint64_t pc, char* out, size_t size) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(pc), &info) != 0 && info.dli_sname && info.dli_sname[0]) {
        if (copy_whole(out, size, info.dli_sname)) return true;
    }
    return platform_crash_module_name(pc, out, size);
}

// ---- threads and frames ------------------------------------------------------------------------

struct LinuxDirent64 {
    // The layout must match the records getdents64 writes. The name runs on past its one declared
    // byte, within d_reclen.
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// Reads the records straight from the kernel because opendir would allocate, which a crash handler
// must not do. `name` points into a buffer that is reused, so `fn` must copy what it keeps. A
// false result can come after some names have already been passed on.
bool platform_crash_list_dir(const char* path, void (*fn)(const char* name, void* user), void* user) {
    if (!path || !fn) return false;
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    alignas(8) char buf[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = getdents64(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        for (ssize_t at = 0; at < n;) {
            const LinuxDirent64* d = reinterpret_cast<const LinuxDirent64*>(buf + at);
            // A record of length 0 would never move `at` forward.
            if (d->d_reclen == 0) break;
            const char* name = d->d_name;
            const bool dots = name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
            if (!dots) fn(name, user);
            at += d->d_reclen;
        }
    }
    ::close(fd);
    return ok;
}

struct ThreadCollect {
    PlatformThreadEntry* out;
    int capacity;
    int count;
};

static void read_thread_name(int32_t tid, char* out, size_t size) {
    out[0] = '\0';
    PlatformCrashText path;
    path.str("/proc/self/task/").dec(tid).str("/comm");
    const int fd = ::open(path.text, O_RDONLY | O_CLOEXEC);
    // A thread can end between the listing and this open; its name then stays empty.
    if (fd < 0) return;
    ssize_t n;
    do {
        n = ::read(fd, out, size - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return;
    out[n] = '\0';
    if (out[n - 1] == '\n') out[n - 1] = '\0';
}

static void collect_thread(const char* name, void* user) {
    ThreadCollect* c = static_cast<ThreadCollect*>(user);
    int64_t tid = 0;
    for (const char* s = name; *s; s++) {
        // Skips names that are not plain numbers. The bound is checked before multiplying, so
        // `tid` cannot overflow.
        if (*s < '0' || *s > '9' || tid > INT32_MAX / 10) return;
        tid = tid * 10 + (*s - '0');
    }
    // Threads past the capacity are dropped without an error, so a full array may not be the whole
    // list.
    if (tid <= 0 || c->count >= c->capacity) return;
    PlatformThreadEntry* e = &c->out[c->count++];
    e->tid = static_cast<int32_t>(tid);
    read_thread_name(e->tid, e->name, sizeof e->name);
}

// Returns -1 for bad arguments or a listing that failed, even if part of `out` was filled by then.
int platform_crash_threads(PlatformThreadEntry* out, int capacity) {
    if (!out || capacity <= 0) return -1;
    ThreadCollect c{out, capacity, 0};
    if (!platform_crash_list_dir("/proc/self/task", collect_thread, &c)) return -1;
    return c.count;
}

// With `from_pc` the result starts at that frame and leaves out the handler's own: for a walk of
// this function, handler, trampoline, pc, caller it begins at index 3. The match is exact. A pc
// that the walk does not meet is returned alone, as the frames found would not lead to it. The 128
// raw frames include those skipped.
__attribute__((noinline)) int platform_crash_backtrace(uint64_t* pcs, int capacity, uint64_t from_pc) {
    if (!pcs || capacity <= 0) return 0;
    void* raw[128];
    const int n = backtrace(raw, 128);
    int start = 1;  // the walk begins inside this function
    if (from_pc != 0) {
        start = -1;
        for (int i = 0; i < n; i++) {
            if (reinterpret_cast<uint64_t>(raw[i]) == from_pc) {
                start = i;
                break;
            }
        }
        if (start < 0) {
            pcs[0] = from_pc;
            return 1;
        }
    }
    int count = 0;
    for (int i = start; i < n && count < capacity; i++) {
        const uint64_t pc = reinterpret_cast<uint64_t>(raw[i]);
        if (pc == 0) break;
        pcs[count++] = pc;
    }
    return count;
}

// ---- files ---------------------------------------------------------------------------------------

struct CrashStream {
    // -1 while no report is open.
    int fd;
    int error;  // errno of the first failed write, 0 while none failed
};
static CrashStream s_stream{-1, 0};
static FILE* s_stream_file;
static char s_stream_buffer[16384];
// Held from platform_crash_file_create to platform_crash_file_close: there is one stream, so one
// file at a time.
static std::atomic<bool> s_stream_busy{false};

static ssize_t stream_write(void* cookie, const char* data, size_t size) {
    CrashStream* stream = static_cast<CrashStream*>(cookie);
    if (stream->fd < 0 || !platform_fd_write_all(stream->fd, data, size)) {
        // Keeps the first failure, since later writes could fail for a different reason. errno is
        // read only if a write was really tried.
        if (stream->error == 0) stream->error = stream->fd < 0 ? EBADF : errno;
        return 0;  // the cookie protocol's failure
    }
    return static_cast<ssize_t>(size);
}

// Made before any crash: fopencookie allocates, writing through it afterwards does not, and the
// stream takes no lock of its own.
static void make_stream(void) {
    if (s_stream_file) return;
    cookie_io_functions_t io{};
    io.write = stream_write;
    // The cookie is the static `s_stream`, so changing its fd points the same FILE at another file
    // without allocating again.
    FILE* file = fopencookie(&s_stream, "w", io);
    if (!file) return;
    setvbuf(file, s_stream_buffer, _IOFBF, sizeof s_stream_buffer);
    __fsetlocking(file, FSETLOCKING_BYCALLER);
    s_stream_file = file;
}

static void prime(void) {
    if (s_primed.load()) return;
    std::lock_guard<std::mutex> hold(s_prime_lock);
    // Another thread may have finished priming while this one waited for the lock.
    if (s_primed.load()) return;
    // The first walk loads the unwinder (and allocates); later walks do neither.
    void* warm[4];
    backtrace(warm, 4);
    platform_crash_refresh_modules();
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    s_cpus = n > 0 ? static_cast<uint32_t>(n) : 0;
    read_cpu_brand(s_cpu_brand);
    make_stream();
    s_primed.store(true);
}

FILE* platform_crash_file_create(const char* path) {
    if (!path || !path[0]) {
        errno = ENOENT;
        return nullptr;
    }
    if (!s_primed.load()) prime();
    // make_stream failed during priming. It is not tried again, because `s_primed` is set
    // regardless.
    if (!s_stream_file) {
        errno = ENOMEM;
        return nullptr;
    }
    bool expected = false;
    if (!s_stream_busy.compare_exchange_strong(expected, true)) {
        errno = EBUSY;
        return nullptr;
    }
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        s_stream_busy.store(false);
        errno = error;
        return nullptr;
    }
    s_stream.fd = fd;
    s_stream.error = 0;
    clearerr_unlocked(s_stream_file);
    return s_stream_file;
}

// Closes the descriptor but not the FILE, which stays for the next create. The flush comes first
// because buffered bytes, and their errors, reach the file only then; the busy flag is released
// last, when `s_stream` is no longer touched.
bool platform_crash_file_close(FILE* file) {
    if (!file || file != s_stream_file || s_stream.fd < 0) {
        errno = EBADF;
        return false;
    }
    fflush_unlocked(file);
    bool ok = s_stream.error == 0 && !ferror_unlocked(file);
    int error = s_stream.error ? s_stream.error : EIO;
    // fsync answers EINVAL for files that cannot be synced, such as pipes; that is no lost data
    // and does not count.
    if (ok && fsync(s_stream.fd) != 0 && errno != EINVAL) {
        ok = false;
        error = errno;
    }
    // The close happens even after a failure, but its error is reported only if nothing failed
    // earlier.
    if (::close(s_stream.fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    s_stream.fd = -1;
    clearerr_unlocked(file);
    s_stream_busy.store(false);
    if (!ok) errno = error;
    return ok;
}

// Writes a temporary file beside `to`, syncs it and then gives it the final name, so a
// half-written copy never appears under `to`. An existing `to` makes it fail with EEXIST.
bool platform_crash_copy_file(const char* from, const char* to) {
    if (!from || !to) {
        errno = EINVAL;
        return false;
    }
    char temp[PLATFORM_CRASH_PATH_BYTES + 32];
    PlatformCrashText t;
    t.str(to).str(".tmp-").dec(getpid());
    // The text object cuts silently, so one that filled its buffer is refused as well: a cut name
    // could belong to another file.
    if (!copy_whole(temp, sizeof temp, t.text) || t.length + 1 >= sizeof t.text) {
        errno = ENAMETOOLONG;
        return false;
    }
    const int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const int out = ::open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        errno = error;
        return false;
    }
    char chunk[4096];
    bool ok = true;
    int error = 0;
    for (;;) {
        const ssize_t n = ::read(in, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            error = errno;
            break;
        }
        if (!platform_fd_write_all(out, chunk, static_cast<size_t>(n))) {
            ok = false;
            error = errno;
            break;
        }
    }
    ::close(in);
    if (ok && fsync(out) != 0 && errno != EINVAL) {
        ok = false;
        error = errno;
    }
    if (::close(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok) {
        // A hard link never replaces an existing copy; where the file system has none, the
        // rename follows a look for the name.
        if (::link(temp, to) != 0) {
            // EEXIST means the copy is already there. Other errors are taken as hard links not
            // working here and lead to the rename.
            if (errno == EEXIST) {
                ok = false;
                error = EEXIST;
            } else if (::access(to, F_OK) == 0) {
                ok = false;
                error = EEXIST;
            } else if (::rename(temp, to) != 0) {
                ok = false;
                error = errno;
            }
        }
    }
    ::unlink(temp);
    // The unlink removes the spare name after a link, or the partial file after a failure; after a
    // rename it finds nothing. It can change errno, so the saved error is put back.
    if (!ok) errno = error;
    return ok;
}

// Unlike platform_crash_copy_file, this replaces an existing `to`.
bool platform_crash_rename(const char* from, const char* to) {
    return from && to && ::rename(from, to) == 0;
}

bool platform_crash_remove(const char* path) {
    return path && ::unlink(path) == 0;
}

const char* platform_crash_error_text(int error) {
    const char* text = strerrordesc_np(error);
    return text ? text : "Unknown error";
}

// ---- time ----------------------------------------------------------------------------------------

void platform_crash_utc_from_seconds(int64_t seconds, PlatformUtcTime* out) {
    if (!out) return;
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Division rounds toward zero, so times before 1970 need a step back: -1 second gives rest
    // 86,399 and day -1, which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        days--;
    }
    out->hour = static_cast<int32_t>(rest / 3600);
    out->minute = static_cast<int32_t>(rest / 60 % 60);
    out->second = static_cast<int32_t>(rest % 60);
    // Gregorian calendar counted in 400-year cycles of 146,097 days from 0000-03-01, so that
    // the leap day falls at the end of each counted year.
    const int64_t z = days + 719468;
    // Rounds down for negative days too: z = -1 gives cycle -1 and day 146,096 of it, so the day
    // within the cycle is never negative.
    const int64_t cycle = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t day_of_cycle = z - cycle * 146097;
    // Takes out the leap days passed so far before dividing by 365. For 2000-02-29, z is 730,484,
    // cycle 4 and day 146,096; (146,096 - 100 + 4 - 1) / 365 gives year 399, and the day of that
    // year is 365.
    const int64_t year_of_cycle =
        (day_of_cycle - day_of_cycle / 1460 + day_of_cycle / 36524 - day_of_cycle / 146096) / 365;
    const int64_t day_of_year =
        day_of_cycle - (365 * year_of_cycle + year_of_cycle / 4 - year_of_cycle / 100);
    // From March on, month lengths repeat 31, 30, 31, 30, 31, which is 153 days in five months.
    // Day 365 gives month 11 and day 29; 11 - 9 is February, and January and February belong to
    // the next calendar year: 399 + 1600 + 1 = 2000.
    const int64_t month_from_march = (5 * day_of_year + 2) / 153;
    const int64_t day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
    const int64_t month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
    const int64_t year = year_of_cycle + cycle * 400 + (month <= 2 ? 1 : 0);
    out->year = static_cast<int32_t>(year);
    out->month = static_cast<int32_t>(month);
    out->day = static_cast<int32_t>(day);
}

bool platform_crash_utc_now(PlatformUtcTime* out) {
    if (!out) return false;
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    platform_crash_utc_from_seconds(static_cast<int64_t>(now.tv_sec), out);
    return true;
}
