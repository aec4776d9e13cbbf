#include "host/host_state_trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "host/host_outputs.h"
#include "platform/platform_diag.h"
#include "runtime/checksum.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"

namespace {

FILE* s_file = nullptr;
std::string s_path;
uint64_t s_bytes = 0;  // the whole lines written so far
bool s_holding = false;
std::map<uint32_t, std::string> s_held;
uint32_t s_written = 0;  // the highest frame written; frames are written in order
bool s_any_written = false;
uint32_t s_last = 0;

std::string line_now(uint32_t frame) {
    char line[96];
    const uint32_t crc = crc32_compute(g_ram, SNES_WRAM_SIZE);
    std::snprintf(line, sizeof line, "%u,%08x,%04x,%04x,%04x,%04x,%04x,%02x,%02x,%02x\n", frame, crc, g_cpu.a,
                  g_cpu.x, g_cpu.y, g_cpu.sp, g_cpu.dp, g_cpu.db, g_cpu.pb, g_cpu.p);
    return line;
}

void forget(void) {
    s_file = nullptr;
    s_path.clear();
    s_bytes = 0;
    s_held.clear();
    s_holding = false;
    s_written = 0;
    s_any_written = false;
    s_last = 0;
}

// The trace ends at its last whole line: a line the disk took only part of is cut off again, the
// failure is said, and no further line is written.
void stop(uint32_t frame) {
    const char* reason = std::strerror(errno);
    std::fclose(s_file);
    if (s_any_written) {
        platform_diag(nullptr, "state trace: cannot write '%s' (%s); it stops after the line of frame %u\n",
                      s_path.c_str(), reason, s_written);
    } else {
        platform_diag(nullptr, "state trace: cannot write '%s' (%s); it holds no line\n", s_path.c_str(),
                      reason);
    }
    host_output_failed("state trace %.180s at frame %u (%s)", s_path.c_str(), frame, reason);
    forget();
}

// False once the trace has stopped.
bool write_line(uint32_t frame, const std::string& line) {
    // The stream holds nothing back (it is unbuffered), so a failure is seen at the line it hit.
    if (!host_output_append(s_file, line.data(), line.size(), &s_bytes)) {
        stop(frame);
        return false;
    }
    s_written = frame;
    s_any_written = true;
    return true;
}

}  // namespace

bool host_state_trace_open(const char* path) {
    host_state_trace_close();
    s_file = path ? std::fopen(path, "w") : nullptr;
    if (!s_file) return false;
    std::setvbuf(s_file, nullptr, _IONBF, 0);
    s_path = path;
    return true;
}

bool host_state_trace_active(void) {
    return s_file != nullptr;
}

void host_state_trace_frame(uint32_t frame) {
    if (!s_file) return;
    if (s_any_written && frame <= s_written) return;
    if (frame > s_last) s_last = frame;
    if (s_holding) {
        s_held[frame] = line_now(frame);
    } else {
        write_line(frame, line_now(frame));
    }
}

void host_state_trace_settle(uint32_t frame) {
    if (!s_file) return;
    while (s_file && !s_held.empty() && s_held.begin()->first <= frame) {
        if (!write_line(s_held.begin()->first, s_held.begin()->second)) return;
        s_held.erase(s_held.begin());
    }
}

void host_state_trace_hold(bool hold) {
    if (!hold) host_state_trace_settle(UINT32_MAX);
    if (s_file) s_holding = hold;
}

uint32_t host_state_trace_last_frame(void) {
    return s_last;
}

void host_state_trace_close(void) {
    if (!s_file) return;
    host_state_trace_settle(UINT32_MAX);
    if (!s_file) return;
    if (std::fclose(s_file) != 0) {
        host_output_failed("state trace %.180s (%s)", s_path.c_str(), std::strerror(errno));
    }
    forget();
}
