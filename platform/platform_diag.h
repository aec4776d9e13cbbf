// Diagnostics: single lines on standard error, each carrying the tag its module gives it
// ("[dsp1] ...", "vnet_lobby: ..."). Every diagnostic line of the program goes through this one
// sink, so tests can capture what a module reported and repeated reports are limited per call
// site in one way.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#if defined(__GNUC__)
#define PLATFORM_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define PLATFORM_PRINTF(fmt_index, first_arg)
#endif

// How often one call site may report.
enum PlatformDiagRate : uint8_t {
    PLATFORM_DIAG_EVERY = 0,          // no limit
    PLATFORM_DIAG_FIRST_N = 1,        // the first `limit` reports
    PLATFORM_DIAG_POWERS_OF_TWO = 2,  // reports number 1, 2, 4, 8, ...
    PLATFORM_DIAG_PER_SECOND = 3,     // at most `limit` reports in each second of host time
};

// One call site's limit and count; a function-local static.
//   static PlatformDiagSite s_site{PLATFORM_DIAG_FIRST_N, 8};
struct PlatformDiagSite {
    PlatformDiagRate rate;
    uint32_t limit;
    std::atomic<uint32_t> count{0};      // reports asked for so far (first-N: up to its limit)
    std::atomic<uint64_t> window_ms{0};  // PER_SECOND: start of the current second
    std::atomic<uint32_t> in_window{0};  // PER_SECOND: reports written in it
};

// ---- platform_diag.cpp ------------------------------------------------------------------
// Writes one line; a newline is added when the text has none. `tag` names the source for
// capture ("dsp1"); null takes the text's own leading "[tag]" or "name:".
void platform_diag(const char* tag, const char* fmt, ...) PLATFORM_PRINTF(2, 3);
void platform_diag_v(const char* tag, const char* fmt, va_list args);
// For dumps that go to a file of the caller's choice: written to `file` as it is, or, when
// `file` is null or standard error, to the sink as platform_diag would.
void platform_diag_file(FILE* file, const char* tag, const char* fmt, ...) PLATFORM_PRINTF(3, 4);
// Counts a report at `site` and says whether it may be written.
bool platform_diag_allow(PlatformDiagSite* site);
// platform_diag when the site allows it; true when written.
bool platform_diag_limited(PlatformDiagSite* site, const char* tag, const char* fmt, ...)
    PLATFORM_PRINTF(3, 4);
// Resets a site's count (tests, and modules that restart their reports).
void platform_diag_site_reset(PlatformDiagSite* site);

// A line put together in pieces and then reported once; text past the capacity is dropped.
//   PlatformDiagLine line;
//   line.add("[x] head:");
//   for (...) line.add(" %02X", b);
//   platform_diag("x", "%s", line.text);
struct PlatformDiagLine {
    char text[2048] = "";
    size_t length = 0;
    void add(const char* fmt, ...) PLATFORM_PRINTF(2, 3);
};

// Receives every line (without its newline). The default writes it to standard error.
typedef void (*PlatformDiagSink)(const char* tag, const char* line, void* user);
// Installs a sink (null restores standard error). Returns the previous one.
PlatformDiagSink platform_diag_set_sink(PlatformDiagSink sink, void* user, void** previous_user);

// Collects every line while it lives (and still writes them to standard error when `echo`).
class PlatformDiagCapture {
   public:
    struct Line {
        std::string tag;
        std::string text;
    };
    explicit PlatformDiagCapture(bool echo = false);
    ~PlatformDiagCapture();
    PlatformDiagCapture(const PlatformDiagCapture&) = delete;
    PlatformDiagCapture& operator=(const PlatformDiagCapture&) = delete;

    std::vector<Line> lines() const;
    // Lines whose tag is `tag`.
    std::vector<std::string> texts(const char* tag) const;
    // Number of lines containing `needle`.
    size_t count_containing(const char* needle) const;
    void clear();

   private:
    static void receive(const char* tag, const char* line, void* user);
    bool m_echo;
    PlatformDiagSink m_previous;
    void* m_previous_user;
    mutable std::atomic_flag m_busy = ATOMIC_FLAG_INIT;
    std::vector<Line> m_lines;
};
