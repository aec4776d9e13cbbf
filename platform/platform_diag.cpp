// The diagnostics sink and its per-site limits.
#include "platform/platform_diag.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/platform_time.h"

namespace {

// Turns printf-style reports into single lines and hands each to one process-wide sink, or to
// standard error when no sink is set. platform_diag_v formats the text and settles the tag first,
// then takes s_sink_mutex and delivers while holding it. The mutex guards the sink and its user
// pointer as a pair and is not recursive, so a sink must not report or replace the sink itself.
// Site limits run on relaxed atomics outside the mutex, and a capture is a sink installed for the
// lifetime of its object.
std::mutex s_sink_mutex;
PlatformDiagSink s_sink = nullptr;
void* s_sink_user = nullptr;

// The text's own tag: "[dsp1] x" gives "dsp1", "vnet_lobby: x" gives "vnet_lobby".
std::string derived_tag(const char* line) {
    // A '[' with no ']' after it falls through to the colon rule.
    if (line[0] == '[') {
        const char* end = std::strchr(line, ']');
        if (end) return std::string(line + 1, end);
    }
    const char* colon = std::strchr(line, ':');
    if (colon && colon != line) {
        // A space before the colon marks ordinary prose: "read failed: x" gets an empty tag.
        for (const char* p = line; p < colon; p++)
            if (*p == ' ') return std::string();
        return std::string(line, colon);
    }
    return std::string();
}

}  // namespace

void platform_diag_v(const char* tag, const char* fmt, va_list args) {
    char stack_buf[1024];
    va_list copy;
    // The first vsnprintf uses up its argument list, so it gets a copy and `args` stays good for a
    // second pass.
    va_copy(copy, args);
    const int n = std::vsnprintf(stack_buf, sizeof stack_buf, fmt, copy);
    va_end(copy);
    if (n < 0) return;
    std::string heap;
    const char* text = stack_buf;
    size_t len = (size_t)n;
    // The returned length leaves out the terminator: 1023 characters fit the stack buffer, 1024
    // need the heap.
    if (len >= sizeof stack_buf) {
        heap.resize(len + 1);
        std::vsnprintf(heap.data(), heap.size(), fmt, args);
        heap.resize(len);
        text = heap.c_str();
    }
    // One line per report: a trailing newline is the line's own end, not part of the text.
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r')) len--;
    std::string line(text, len);
    const std::string tag_text = tag ? std::string(tag) : derived_tag(line.c_str());

    std::lock_guard<std::mutex> lock(s_sink_mutex);
    if (s_sink) {
        s_sink(tag_text.c_str(), line.c_str(), s_sink_user);
        return;
    }
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void platform_diag(const char* tag, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    platform_diag_v(tag, fmt, args);
    va_end(args);
}

void platform_diag_file(FILE* file, const char* tag, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    if (file && file != stderr) {
        std::vfprintf(file, fmt, args);
    } else {
        platform_diag_v(tag, fmt, args);
    }
    va_end(args);
}

void PlatformDiagLine::add(const char* fmt, ...) {
    if (length >= sizeof text - 1) return;
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(text + length, sizeof text - length, fmt, args);
    va_end(args);
    // vsnprintf returns the length it wanted, not what it wrote: 20 characters added at 2040 give
    // 2060, clamped to 2047 to match the cut text.
    if (n > 0) length = std::min(length + static_cast<size_t>(n), sizeof text - 1);
}

bool platform_diag_allow(PlatformDiagSite* site) {
    if (!site) return true;
    // A spent first-N site stays shut without counting on, so its count never wraps around and
    // a hot call site pays one plain load.
    if (site->rate == PLATFORM_DIAG_FIRST_N && site->count.load(std::memory_order_relaxed) >= site->limit)
        return false;
    // Each caller gets its own number, starting at 1, so threads that pass the check above
    // together are still held to the limit below.
    const uint32_t n = site->count.fetch_add(1, std::memory_order_relaxed) + 1;
    switch (site->rate) {
        case PLATFORM_DIAG_EVERY: return true;
        case PLATFORM_DIAG_FIRST_N: return n <= site->limit;
        // A power of two has a single bit set: 8 & 7 is 0 and passes, 6 & 5 is 4 and does not.
        case PLATFORM_DIAG_POWERS_OF_TWO: return (n & (n - 1)) == 0;
        case PLATFORM_DIAG_PER_SECOND: {
            const uint64_t now = platform_ticks_ms();
            uint64_t start = site->window_ms.load(std::memory_order_relaxed);
            // Zero means no window has opened yet, so a clock reading of 0 is stored as 1. Of the
            // threads that saw the same old start, one wins the exchange and resets the tally.
            if (start == 0 || now - start >= 1000) {
                if (site->window_ms.compare_exchange_strong(start, now ? now : 1, std::memory_order_relaxed))
                    site->in_window.store(0, std::memory_order_relaxed);
            }
            return site->in_window.fetch_add(1, std::memory_order_relaxed) < site->limit;
        }
    }
    return true;
}

bool platform_diag_limited(PlatformDiagSite* site, const char* tag, const char* fmt, ...) {
    if (!platform_diag_allow(site)) return false;
    va_list args;
    va_start(args, fmt);
    platform_diag_v(tag, fmt, args);
    va_end(args);
    return true;
}

void platform_diag_site_reset(PlatformDiagSite* site) {
    if (!site) return;
    site->count.store(0, std::memory_order_relaxed);
    site->window_ms.store(0, std::memory_order_relaxed);
    site->in_window.store(0, std::memory_order_relaxed);
}

PlatformDiagSink platform_diag_set_sink(PlatformDiagSink sink, void* user, void** previous_user) {
    std::lock_guard<std::mutex> lock(s_sink_mutex);
    PlatformDiagSink previous = s_sink;
    if (previous_user) *previous_user = s_sink_user;
    s_sink = sink;
    s_sink_user = user;
    return previous;
}

// ---- capture ----------------------------------------------------------------------------

PlatformDiagCapture::PlatformDiagCapture(bool echo) : m_echo(echo) {
    // The members are already initialized here, so another thread's line may arrive at once.
    m_previous = platform_diag_set_sink(&PlatformDiagCapture::receive, this, &m_previous_user);
}

PlatformDiagCapture::~PlatformDiagCapture() {
    // Puts back the sink found at construction, so nested captures must end in reverse order.
    platform_diag_set_sink(m_previous, m_previous_user, nullptr);
}

// Called with the sink mutex held, so lines from several threads arrive one at a time.
void PlatformDiagCapture::receive(const char* tag, const char* line, void* user) {
    auto* self = static_cast<PlatformDiagCapture*>(user);
    // Readers do not hold the sink mutex, so this spin flag is what keeps them off m_lines while
    // it grows.
    while (self->m_busy.test_and_set(std::memory_order_acquire)) {
    }
    self->m_lines.push_back(Line{tag, line});
    self->m_busy.clear(std::memory_order_release);
    // Written directly, since platform_diag would lock the mutex already held here.
    if (self->m_echo) std::fprintf(stderr, "%s\n", line);
}

std::vector<PlatformDiagCapture::Line> PlatformDiagCapture::lines() const {
    while (m_busy.test_and_set(std::memory_order_acquire)) {
    }
    std::vector<Line> copy = m_lines;
    m_busy.clear(std::memory_order_release);
    return copy;
}

std::vector<std::string> PlatformDiagCapture::texts(const char* tag) const {
    std::vector<std::string> out;
    for (const Line& l : lines())
        if (l.tag == tag) out.push_back(l.text);
    return out;
}

size_t PlatformDiagCapture::count_containing(const char* needle) const {
    size_t n = 0;
    for (const Line& l : lines())
        if (l.text.find(needle) != std::string::npos) n++;
    return n;
}

void PlatformDiagCapture::clear() {
    while (m_busy.test_and_set(std::memory_order_acquire)) {
    }
    m_lines.clear();
    m_busy.clear(std::memory_order_release);
}
