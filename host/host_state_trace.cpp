#include "host/host_state_trace.h"

#include <cstdio>
#include <map>
#include <string>

#include "runtime/checksum.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"

namespace {

FILE* s_file = nullptr;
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

void write_line(uint32_t frame, const std::string& line) {
    std::fputs(line.c_str(), s_file);
    s_written = frame;
    s_any_written = true;
}

}  // namespace

bool host_state_trace_open(const char* path) {
    host_state_trace_close();
    s_file = path ? std::fopen(path, "w") : nullptr;
    return s_file != nullptr;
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
    while (!s_held.empty() && s_held.begin()->first <= frame) {
        write_line(s_held.begin()->first, s_held.begin()->second);
        s_held.erase(s_held.begin());
    }
}

void host_state_trace_hold(bool hold) {
    if (!hold) host_state_trace_settle(UINT32_MAX);
    s_holding = hold;
}

uint32_t host_state_trace_last_frame(void) {
    return s_last;
}

void host_state_trace_close(void) {
    if (!s_file) return;
    host_state_trace_settle(UINT32_MAX);
    std::fclose(s_file);
    s_file = nullptr;
    s_holding = false;
    s_written = 0;
    s_any_written = false;
    s_last = 0;
}
