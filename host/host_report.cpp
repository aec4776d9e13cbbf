/*
 * Gathers what a crash or exit report says, writes it out as JSON members, keeps dated copies of
 * crash reports and puts the crash and exit hooks in place. Setters store the game, version,
 * output folder and SDL function table under one lock, and the dump reads them back through
 * with_state. Once host_report_install_hooks has run, a crash prints a short summary to descriptor
 * 2 and goes on to vantrel_post_mortem_dump, as an ordinary exit does unless its report was
 * already written or skipped. The crash path avoids s_lock throughout, so new code reached from it
 * must do the same.
 */
#include "host/host_report.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/host_main.h"
#include "host/post_mortem.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "runtime/common_cpu_info.h"
#include "runtime/cpu_state.h"

// std::mutex is constant-initialised, so the lock exists before any thread (or a static
// constructor) can use it, and is created exactly once. The crash path reads past it.
static std::mutex s_lock;

// Starting values, so a report made before host_report_init still names something and has a folder
// to go to.
static char s_game[HOST_REPORT_NAME_BYTES] = "unknown";
static char s_version[HOST_REPORT_NAME_BYTES] = "dev";
static char s_output_dir[HOST_REPORT_FOLDER_BYTES] = ".";
// host_report_preserve_crash_copy returns a pointer to this buffer; the next successful copy
// overwrites it.
static char s_last_copy[HOST_REPORT_PATH_BYTES];
// All null until host_report_set_sdl is called, so each use tests the function pointer first.
static HostReportSdl s_sdl;

// Byte by byte and terminated; no stdio, as the crash path uses it too.
static void copy_text(char* out, size_t size, const char* text) {
    if (!out || size == 0) return;
    // The test n + 1 < size leaves room for the terminator: with size 4, "abcdef" becomes "abc". A
    // null text gives an empty string. A cut may split a UTF-8 character; host_report_json_escape
    // later turns the broken piece into a replacement character.
    size_t n = 0;
    for (; text && text[n] && n + 1 < size; n++) out[n] = text[n];
    out[n] = '\0';
}

void host_report_init(const char* game, const char* version) {
    char game_now[HOST_REPORT_NAME_BYTES];
    char version_now[HOST_REPORT_NAME_BYTES];
    {
        // The new values are copied out while the lock is held, and the breadcrumb is written
        // after its release. s_lock is not recursive, so logging under it would deadlock if the
        // logging ever came back to a getter here.
        std::lock_guard<std::mutex> hold(s_lock);
        if (game) copy_text(s_game, sizeof s_game, game);
        if (version) copy_text(s_version, sizeof s_version, version);
        copy_text(game_now, sizeof game_now, s_game);
        copy_text(version_now, sizeof version_now, s_version);
    }
    host_report_breadcrumb("host_report: %s %s", game_now, version_now);
}

void host_report_set_output_directory(const char* folder) {
    // A null or empty folder keeps the previous one. An empty one would make copy_path build
    // "/crash_report_...", a file in the root folder.
    if (!folder || !*folder) return;
    std::lock_guard<std::mutex> hold(s_lock);
    copy_text(s_output_dir, sizeof s_output_dir, folder);
}

// The crash path takes no lock: the owner of the crash reads the state as it stands.
template <typename F>
static void with_state(F&& read) {
    // The crash may have interrupted the very thread that holds s_lock; waiting for it would then
    // hang the report.
    if (platform_crash_handling()) {
        read();
    } else {
        std::lock_guard<std::mutex> hold(s_lock);
        read();
    }
}

void host_report_get_game(char* game, size_t game_size, char* version, size_t version_size) {
    with_state([&] {
        copy_text(game, game_size, s_game);
        copy_text(version, version_size, s_version);
    });
}

void host_report_get_output_directory(char* out, size_t size) {
    with_state([&] { copy_text(out, size, s_output_dir); });
}

void host_report_set_sdl(const HostReportSdl* sdl) {
    std::lock_guard<std::mutex> hold(s_lock);
    // The table is copied, so the caller's struct may go away, but the functions it points to must
    // stay callable. Null clears the table.
    s_sdl = sdl ? *sdl : HostReportSdl{};
}

static HostReportSdl sdl_table(void) {
    // Returns a copy so that the SDL functions are called with the lock released; a message box
    // can stay open for as long as the user leaves it.
    HostReportSdl sdl{};
    with_state([&] { sdl = s_sdl; });
    return sdl;
}

// ---- JSON -----------------------------------------------------------------------------------

// Length of the valid UTF-8 sequence at `s` (2-4), or 0 with `*prefix` set to how many of its
// first bytes could still begin one (at least 1).
static size_t utf8_sequence(const unsigned char* s, size_t* prefix) {
    const unsigned char b = s[0];
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    // Lead bytes 0x80 to 0xC1 and those above 0xF4 fall through to the last branch: continuation
    // bytes, overlong two-byte forms and values outside Unicode.
    if (b >= 0xC2 && b <= 0xDF) {
        need = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 3;
        if (b == 0xE0) lo = 0xA0;  // no overlong forms
        if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 4;
        // F0 with a second byte below 0x90 would encode a code point under U+10000, which belongs
        // in three bytes.
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        *prefix = 1;
        return 0;
    }
    // The terminating zero fails the range test, so a sequence cut off by the end of the string
    // stops there without reading on. For E2 82 41 the third byte fails, which gives a prefix of
    // 2.
    for (size_t i = 1; i < need; i++) {
        const unsigned char c = s[i];
        const bool ok = i == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
        if (!ok) {
            *prefix = i;
            return 0;
        }
    }
    return need;
}

size_t host_report_json_escape(char* out, size_t size, const char* in) {
    if (!out || size == 0) return 0;
    size_t n = 0;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(in ? in : "");
    // One step writes at most six bytes, and the seventh is for the terminator, so an escape or
    // character is not cut in half. With size 8, "abc" comes out as "ab"; below size 7 the result
    // is empty.
    while (*s && size - n >= 7) {
        const unsigned char c = *s;
        if (c == '\\' || c == '"') {
            out[n++] = '\\';
            out[n++] = static_cast<char>(c);
            s++;
        } else if (c == '\n' || c == '\r' || c == '\t') {
            out[n++] = '\\';
            out[n++] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
            s++;
        } else if (c < 0x20) {
            static const char k_hex[] = "0123456789abcdef";
            const char esc[6] = {'\\', 'u', '0', '0', k_hex[c >> 4], k_hex[c & 15]};
            memcpy(out + n, esc, sizeof esc);
            n += sizeof esc;
            s++;
        } else if (c < 0x80) {
            out[n++] = static_cast<char>(c);
            s++;
        } else {
            size_t prefix = 0;
            const size_t len = utf8_sequence(s, &prefix);
            if (len > 0) {
                memcpy(out + n, s, len);
                n += len;
                s += len;
            } else {
                // These three bytes are U+FFFD, the replacement character. One stands for the
                // whole broken prefix, so E2 82 41 gives U+FFFD and then "A". The prefix is at
                // least 1, which keeps the loop moving.
                out[n++] = static_cast<char>(0xEF);
                out[n++] = static_cast<char>(0xBF);
                out[n++] = static_cast<char>(0xBD);
                s += prefix;
            }
        }
    }
    out[n] = '\0';
    return n;
}

void host_report_json_string(FILE* file, const char* text) {
    // 512 input bytes escape to at most 3,072; longer texts here (paths, breadcrumbs, the fatal
    // message) stop at the buffer's end.
    char escaped[3200];
    host_report_json_escape(escaped, sizeof escaped, text ? text : "(null)");
    std::fputc('"', file);
    std::fputs(escaped, file);
    std::fputc('"', file);
}

static void put(FILE* file, const PlatformCrashText& text) {
    std::fwrite(text.text, 1, text.length, file);
}

static void put_version(FILE* file, int packed) {
    // The packed number holds major, minor and patch in steps of a thousand: 2030005 is written as
    // "2.30.5". Zero, which stands for an absent version function, and negative numbers give
    // "0.0.0".
    if (packed < 0) packed = 0;
    PlatformCrashText t;
    t.str("\"")
        .dec(packed / 1000000)
        .str(".")
        .dec(packed / 1000 % 1000)
        .str(".")
        .dec(packed % 1000)
        .str("\"");
    put(file, t);
}

static void dump_build(FILE* file) {
    char game[HOST_REPORT_NAME_BYTES], version[HOST_REPORT_NAME_BYTES];
    host_report_get_game(game, sizeof game, version, sizeof version);
    std::fputs("  \"build\": {\"game\": ", file);
    host_report_json_string(file, game);
    std::fputs(", \"version\": ", file);
    host_report_json_string(file, version);
    // The executable carries no PE header here.
    std::fputs(", \"pe_timestamp\": 0},\n", file);
}

static void dump_os(FILE* file) {
    PlatformOsInfo os;
    platform_crash_os_info(&os);
    std::fputs("  \"os\": {\"platform\": ", file);
    host_report_json_string(file, os.platform);
    PlatformCrashText t;
    // Numbers are collected in PlatformCrashText and written directly; the system's own strings go
    // through host_report_json_string, since they may hold quotes or bytes that need escaping.
    t.str(", \"version\": \"").udec(os.version[0]).str(".").udec(os.version[1]).str(".").udec(os.version[2]);
    t.str("\", \"arch\": ").udec(os.arch).str(", \"cpus\": ").udec(os.cpus).str(", \"cpu_brand\": ");
    put(file, t);
    host_report_json_string(file, os.cpu_brand);
    PlatformCrashText m;
    m.str(", \"ram_total_mb\": ").udec(os.ram_total_mb).str(", \"ram_avail_mb\": ").udec(os.ram_avail_mb);
    m.str("},\n");
    put(file, m);
}

static void dump_sdl(FILE* file) {
    const HostReportSdl sdl = sdl_table();
    std::fputs("  \"sdl\": {\"compiled\": ", file);
    put_version(file, sdl.version_compiled ? sdl.version_compiled() : 0);
    std::fputs(", \"linked\": ", file);
    put_version(file, sdl.version_linked ? sdl.version_linked() : 0);
    // A missing function and a driver call that returns null both end up as "(none)".
    const char* video = sdl.current_video_driver ? sdl.current_video_driver() : nullptr;
    const char* audio = sdl.current_audio_driver ? sdl.current_audio_driver() : nullptr;
    std::fputs(", \"video_driver\": ", file);
    host_report_json_string(file, video ? video : "(none)");
    std::fputs(", \"audio_driver\": ", file);
    host_report_json_string(file, audio ? audio : "(none)");
    std::fputs("},\n", file);
}

static void dump_modules(FILE* file) {
    // Outside a crash the list is taken anew, with the modules loaded since start-up.
    if (!platform_crash_handling()) platform_crash_refresh_modules();
    const PlatformModule* modules;
    const int count = platform_crash_modules(&modules);
    std::fputs("  \"modules\": [", file);
    for (int i = 0; i < count; i++) {
        PlatformCrashText t;
        // The comma comes before each entry but the first, so the list has no trailing comma,
        // which JSON forbids. An empty list closes as "[]" on the same line.
        t.str(i == 0 ? "\n" : ",\n").str("    {\"base\": \"").ptr(modules[i].base);
        t.str("\", \"size\": ").udec(modules[i].size).str(", \"path\": ");
        put(file, t);
        host_report_json_string(file, modules[i].path);
        std::fputs("}", file);
    }
    std::fputs(count > 0 ? "\n  ],\n" : "],\n", file);
}

// The breadcrumb that the exit report written by host_report_write_exit_report_now ends with,
// though the ring does not hold it yet; only that call sets it.
static const char* s_exit_note;

static void dump_breadcrumbs(FILE* file) {
    // The ring is copied first (under the report lock outside a crash) and written afterwards.
    static HostReportBreadcrumb s_copy[HOST_REPORT_RING + 1];
    // The crash path has its own array, so a crash in the middle of an ordinary dump does not
    // overwrite the copy being written. Both are static to keep a whole ring off the stack, which
    // may be nearly used up in a crash.
    static HostReportBreadcrumb s_crash_copy[HOST_REPORT_RING];
    uint32_t write_idx = 0;
    uint32_t count;
    HostReportBreadcrumb* events;
    if (platform_crash_handling()) {
        events = s_crash_copy;
        count = host_report_copy_breadcrumbs_unlocked(events, HOST_REPORT_RING, &write_idx);
    } else {
        events = s_copy;
        count = host_report_copy_breadcrumbs(events, HOST_REPORT_RING, &write_idx);
        // The note goes into the extra slot of s_copy, which keeps events[count] in bounds even
        // with a full ring. write_idx moves on with it, as if the ring had recorded the note.
        if (s_exit_note) {
            events[count].t_ms = host_report_clock_ms();
            copy_text(events[count].msg, sizeof events[count].msg, s_exit_note);
            count++;
            write_idx++;
        }
    }
    PlatformCrashText head;
    head.str("  \"breadcrumbs\": {\"write_idx\": ").udec(write_idx).str(", \"events\": [");
    put(file, head);
    for (uint32_t i = 0; i < count; i++) {
        PlatformCrashText t;
        t.str(i == 0 ? "\n" : ",\n").str("    {\"t_ms\": ").udec(events[i].t_ms).str(", \"msg\": ");
        put(file, t);
        host_report_json_string(file, events[i].msg);
        std::fputs("}", file);
    }
    std::fputs(count > 0 ? "\n  ]},\n" : "]},\n", file);
}

void host_report_dump_json(FILE* file) {
    if (!file) return;
    // Each section ends with a comma and no braces are written here, so the caller has to open the
    // object first and add at least one more member before closing it.
    dump_build(file);
    dump_os(file);
    dump_sdl(file);
    dump_modules(file);
    dump_breadcrumbs(file);
    char fatal[HOST_REPORT_FATAL_BYTES];
    // Called without a buffer, this only asks whether there is a message. The text is then fetched
    // without the lock in a crash and through the ordinary call otherwise; without a message the
    // member is left out.
    if (host_report_get_fatal_unlocked(nullptr, 0)) {
        if (platform_crash_handling()) {
            host_report_get_fatal_unlocked(fatal, sizeof fatal);
        } else {
            host_report_get_fatal_message(fatal, sizeof fatal);
        }
        std::fputs("  \"fatal\": ", file);
        host_report_json_string(file, fatal);
        std::fputs(",\n", file);
    }
}

// ---- crash files ------------------------------------------------------------------------------

const char* host_report_write_minidump(const PlatformCrashInfo*) {
    // No minidump is written, whatever the crash information, so there is no path to return.
    return nullptr;
}

namespace {

constexpr char k_copy_prefix[] = "crash_report_";
constexpr size_t k_stamp_len = 15;  // YYYYMMDD_HHMMSS

struct CrashCopy {
    char stamp[k_stamp_len + 1];
    uint32_t seq;  // 1 for the plain name, N for "_N"
};

struct CopyList {
    // Unsorted, in the order the folder is listed; matching names beyond the 1,024th are ignored.
    CrashCopy entries[1024];
    int count;
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// "crash_report_YYYYMMDD_HHMMSS[_N].json" and nothing else; "unknown" stamps are never
// removed, since their age is not known.
bool parse_copy_name(const char* name, CrashCopy* out) {
    const size_t prefix = sizeof k_copy_prefix - 1;
    if (strncmp(name, k_copy_prefix, prefix) != 0) return false;
    const char* s = name + prefix;
    for (size_t i = 0; i < k_stamp_len; i++) {
        // Position 8 is the underscore between date and time. A name that is too short fails here
        // at its terminating zero, so the memcpy below has all 15 characters to read.
        if (i == 8 ? s[i] != '_' : !is_digit(s[i])) return false;
    }
    memcpy(out->stamp, s, k_stamp_len);
    out->stamp[k_stamp_len] = '\0';
    s += k_stamp_len;
    out->seq = 1;
    if (*s == '_') {
        s++;
        uint32_t seq = 0;
        int digits = 0;
        // Six digits cannot overflow seq; a seventh is left over and fails the final comparison
        // with ".json".
        while (is_digit(*s) && digits < 6) {
            seq = seq * 10 + static_cast<uint32_t>(*s++ - '0');
            digits++;
        }
        // The first copy has no suffix and numbering starts at "_2", so "_0" and "_1" are not
        // names made here and their files are left alone.
        if (digits == 0 || seq < 2) return false;
        out->seq = seq;
    }
    return strcmp(s, ".json") == 0;
}

void collect_copy(const char* name, void* user) {
    CopyList* list = static_cast<CopyList*>(user);
    if (list->count >= static_cast<int>(sizeof list->entries / sizeof list->entries[0])) return;
    // The name is parsed straight into the next free slot, which counts only on a match; the next
    // name overwrites a failed attempt.
    if (parse_copy_name(name, &list->entries[list->count])) list->count++;
}

bool newer(const CrashCopy& a, const CrashCopy& b) {
    // The stamps have a fixed width with the largest unit first, so text order is time order. The
    // suffix is compared as a number, because as text "_10" would sort before "_2".
    const int order = strcmp(a.stamp, b.stamp);
    return order > 0 || (order == 0 && a.seq > b.seq);
}

// "<folder>/crash_report_<stamp>[_<seq>].json"; false when it does not fit.
bool copy_path(const char* folder, const char* stamp, uint32_t seq, char* out, size_t size) {
    PlatformCrashText t;
    t.str(folder).str("/").str(k_copy_prefix).str(stamp);
    if (seq > 1) t.str("_").udec(seq);
    t.str(".json");
    // A text that fills its own buffer may have been cut, so it is refused as well as one too long
    // for the caller; a cut path would name another file.
    if (t.length + 1 >= sizeof t.text || t.length + 1 > size) return false;
    memcpy(out, t.text, t.length + 1);
    return true;
}

void prune_copies(const char* folder) {
    // Static because the list takes about 20 KB, too much to put on the stack of a crashing
    // thread.
    static CopyList s_list;
    s_list.count = 0;
    if (!platform_crash_list_dir(folder, collect_copy, &s_list)) return;
    for (int i = 0; i < s_list.count; i++) {
        // A copy goes when at least HOST_REPORT_CRASH_COPIES_KEPT others are newer, which needs
        // neither sorting nor allocation. With a limit of 3 and five copies, the two oldest have 4
        // and 3 newer ones and are removed.
        int newer_count = 0;
        for (int j = 0; j < s_list.count; j++) {
            if (j != i && newer(s_list.entries[j], s_list.entries[i])) newer_count++;
        }
        if (newer_count < HOST_REPORT_CRASH_COPIES_KEPT) continue;
        char path[HOST_REPORT_PATH_BYTES];
        if (copy_path(folder, s_list.entries[i].stamp, s_list.entries[i].seq, path, sizeof path)) {
            platform_crash_remove(path);
        }
    }
}

}  // namespace

const char* host_report_preserve_crash_copy(const char* path) {
    if (!path) return nullptr;
    char folder[HOST_REPORT_FOLDER_BYTES];
    host_report_get_output_directory(folder, sizeof folder);
    PlatformUtcTime now;
    PlatformCrashText stamp;
    if (platform_crash_utc_now(&now)) {
        // The padded widths give the 15-character stamp that parse_copy_name accepts and newer
        // compares as text.
        stamp.dec0(static_cast<uint64_t>(now.year), 4).dec0(static_cast<uint64_t>(now.month), 2);
        stamp.dec0(static_cast<uint64_t>(now.day), 2).str("_").dec0(static_cast<uint64_t>(now.hour), 2);
        stamp.dec0(static_cast<uint64_t>(now.minute), 2).dec0(static_cast<uint64_t>(now.second), 2);
    } else {
        stamp.str("unknown");
    }
    // Two crashes within one second get "_2", "_3" ... rather than one replacing the other.
    for (uint32_t seq = 1; seq <= 999; seq++) {
        char target[HOST_REPORT_PATH_BYTES];
        if (!copy_path(folder, stamp.text, seq, target, sizeof target)) return nullptr;
        // This relies on the copy failing with EEXIST when the target is there. If the plain name
        // and "_2" exist, the third round writes "_3". Any other error ends the search, since
        // another name would not help; errno must be read before another call can change it.
        if (platform_crash_copy_file(path, target)) {
            copy_text(s_last_copy, sizeof s_last_copy, target);
            // Old copies are pruned only after the new one is written, so a failed copy costs no
            // earlier report.
            prune_copies(folder);
            return s_last_copy;
        }
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

// ---- the crash drill ----------------------------------------------------------------------------

namespace {
// The environment is read on the first tick only; changing the variable later has no effect.
enum DrillState : uint8_t { DRILL_UNREAD, DRILL_OFF, DRILL_ON };
DrillState s_drill = DRILL_UNREAD;
char s_drill_mode[64];
bool s_drill_die;
uint32_t s_drill_calls;
}  // namespace

void host_report_crash_test_tick(void) {
    if (s_drill == DRILL_UNREAD) {
        const char* value = platform_env_get("PELLORY_CRASH_TEST");
        if (!value || !value[0]) {
            s_drill = DRILL_OFF;
            return;
        }
        // "die" takes the Die route; any other non-empty value, such as "1", takes the simulated
        // fault.
        s_drill_die = strcmp(value, "die") == 0;
        copy_text(s_drill_mode, sizeof s_drill_mode, value);
        s_drill = DRILL_ON;
    }
    if (s_drill != DRILL_ON) return;
    // Testing for equality makes the drill fire on that one call; later calls just count past it.
    if (++s_drill_calls != HOST_REPORT_CRASH_TEST_TICKS) return;
    host_report_breadcrumb("PELLORY_CRASH_TEST firing (mode=%s)", s_drill_mode);
    if (s_drill_die) Die("PELLORY_CRASH_TEST=die drill");
    // Describes a write through a null pointer, and hands it to the fault handling without
    // touching memory.
    PlatformCrashInfo drill{};
    drill.signal = SIGSEGV;
    drill.si_code = SEGV_MAPERR;
    drill.fault_addr = 0;
    drill.access = PLATFORM_CRASH_ACCESS_WRITE;
    platform_crash_run_fault(&drill);  // pc 0: the fault is placed at this call
}

// ---- the hooks --------------------------------------------------------------------------------------

static const char* last_func(const char* none) {
    return g_last_vantrel_func ? g_last_vantrel_func : none;
}

static void print_cpu_and_stack(void) {
    PlatformCrashText cpu;
    cpu.str("  CpuState: A=").hex(g_cpu.a, 4).str(" X=").hex(g_cpu.x, 4).str(" Y=").hex(g_cpu.y, 4);
    cpu.str(" S=").hex(g_cpu.sp, 4).str(" D=").hex(g_cpu.dp, 4).str(" DB=").hex(g_cpu.db, 2);
    cpu.str(" PB=").hex(g_cpu.pb, 2).str(" P=").hex(g_cpu.p, 2).str(" m=").udec(g_cpu.mf);
    cpu.str(" x=").udec(g_cpu.xf).str(" e=").udec(g_cpu.e).str("\n");
    // Goes straight to descriptor 2, since the crash may have interrupted code that holds the
    // stderr stream's lock.
    cpu.write_to(2);
    // The call stack as VantrelStackDump prints it, through write(2) rather than stdio.
    const int top = g_vantrel_stack_top;
    PlatformCrashText head;
    head.str("Vantrel call stack (").dec(top).str(" deep):\n");
    head.write_to(2);
    // A crash can leave the depth damaged, and it may exceed the array. The heading prints the raw
    // value, while the loop stays within the stored slots.
    const int shown = top < 0 ? 0 : top > VANTREL_STACK_CAP ? VANTREL_STACK_CAP : top;
    for (int k = 0; k < shown; k++) {
        // Innermost call first: with three entries the slots are read as 2, 1, 0.
        const char* name = g_vantrel_stack[shown - 1 - k];
        PlatformCrashText line;
        line.str("  [").dec(k).str("] ").str(name ? name : "(null)").str("\n");
        line.write_to(2);
    }
}

void crash_handler(int signal) {
    PlatformCrashText head;
    head.str("\n*** CRASH (signal ").dec(signal).str(") in vantrel func: ").str(last_func("(unknown)"));
    head.str(" ***\n");
    head.write_to(2);
    print_cpu_and_stack();
    // A bare signal number carries no address or access kind, so the dump gets null here, while
    // seh_handler passes its details on.
    vantrel_post_mortem_dump("signal", nullptr);
}

static const char* access_text(int32_t access) {
    // Everything that is neither read nor write counts as "execute", so the caller has to rule out
    // PLATFORM_CRASH_ACCESS_NONE first.
    return access == PLATFORM_CRASH_ACCESS_READ    ? "read"
           : access == PLATFORM_CRASH_ACCESS_WRITE ? "write"
                                                   : "execute";
}

int seh_handler(const PlatformCrashInfo* exception) {
    PlatformCrashText head;
    // A null exception is tolerated: signal and address print as 0 and the access line is left
    // out.
    head.str("\n*** CRASH (signal ").dec(exception ? exception->signal : 0);
    head.str(") at ")
        .ptr(exception ? exception->pc : 0)
        .str(", last vantrel func: ")
        .str(last_func("(unknown)"));
    head.str(" ***\n");
    head.write_to(2);
    if (exception && exception->access != PLATFORM_CRASH_ACCESS_NONE) {
        PlatformCrashText av;
        av.str("    access violation: ")
            .str(access_text(exception->access))
            .str(" at ")
            .ptr(exception->fault_addr);
        av.str("\n");
        av.write_to(2);
    }
    print_cpu_and_stack();
    vantrel_post_mortem_dump("seh", exception);
    return 1;
}

// Set once the exit report is written or waived; post_mortem_atexit then leaves it at that.
static std::atomic<bool> s_exit_report_written{false};

void post_mortem_atexit(void) {
    if (!s_exit_report_written.load()) vantrel_post_mortem_dump("atexit", nullptr);
}

void host_report_write_exit_report_now(const char* last_breadcrumb) {
    // Set before the dump, so an exit hook that runs during or after it does not write a second
    // report.
    s_exit_report_written.store(true);
    s_exit_note = last_breadcrumb && last_breadcrumb[0] ? last_breadcrumb : nullptr;
    vantrel_post_mortem_dump("atexit", nullptr);
    // The note points to the caller's text, which need only last for this call, so the pointer
    // must not remain.
    s_exit_note = nullptr;
}

void host_report_skip_exit_report(void) {
    s_exit_report_written.store(true);
}

static void die_message_box(const char* message) {
    const HostReportSdl sdl = sdl_table();
    if (sdl.show_simple_message_box) {
        sdl.show_simple_message_box(HOST_REPORT_MESSAGEBOX_ERROR, g_window_title, message, g_window);
    }
}

int host_report_user_error(const char* message) {
    const char* text = message ? message : "(null)";
    // The breadcrumb comes before the message box, which can block until it is closed; the reason
    // is then recorded even if the process is ended while the box is open. The function returns 1
    // and leaves the exit to its caller.
    host_report_breadcrumb("exit: %s", text);
    die_message_box(text);
    platform_diag(nullptr, "Error: %s\n", text);
    std::fflush(stderr);
    return 1;
}

bool host_report_install_hooks(void) {
    // The exit hook's call stands to the left of "&& ok", so it is installed even when the crash
    // handlers were not. The other way round, a first failure would skip it.
    bool ok = platform_crash_install(crash_handler, seh_handler);
    // The other system's error mode (no critical-error or fault dialogs) has no counterpart:
    // nothing here raises such dialogs.
    ok = platform_crash_set_exit_hook(post_mortem_atexit) && ok;
    rtl_services_set_die_hook(die_message_box);
    return ok;
}
