#include "host/framedump.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/rtl_services.h"
#include "host/host_outputs.h"
#include "hw/ppu/ppu.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "runtime/checksum.h"

int32_t g_framedump_pixels = 0;
uint32_t g_framedump_start = 0;
uint32_t g_framedump_end = 0xFFFFFFFFu;
char g_framedump_dir[FRAMEDUMP_DIR_BYTES];

namespace {

constexpr uint32_t kWramBytes = 131072;
constexpr uint32_t kMaxSide = 16384;
constexpr int kPathBytes = FRAMEDUMP_DIR_BYTES + 64;

bool s_on = false;     // Init succeeded: the folder exists and the range is readable
bool s_video = false;  // PELLORY_FRAMEDUMP_VIDEO is "1"

bool in_range(uint32_t frame) {
    return s_on && frame >= g_framedump_start && frame <= g_framedump_end;
}

// An unset or empty switch keeps `fallback`; false for text that is no frame number (a sign,
// trailing characters, more than 32 bits).
bool read_frame_switch(const char* name, uint32_t fallback, uint32_t* out) {
    *out = fallback;
    const char* text = platform_env_get(name);
    if (!text || !text[0]) return true;
    const char* p = text;
    while (*p == ' ' || *p == '\t') p++;
    if (*p == '-' || *p == '+') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(p, &end, 0);
    if (end == p || *end || errno == ERANGE || v > 0xFFFFFFFFull) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

bool file_path(char* out, uint32_t frame, const char* suffix) {
    const int n = std::snprintf(out, kPathBytes, "%s/frame_%06u%s", g_framedump_dir, frame, suffix);
    return n > 0 && n < kPathBytes;
}

// Frame dumps are off, and the run is to end as a failure: the dumps asked for are not there.
void give_up(const char* what) {
    host_output_failed("frame dumps: %.200s", what);
}

// Each file goes to a temporary name and is renamed into place, so a full disk leaves no empty
// or cut file. The first that cannot be written is said, and frame dumps stop there: the game
// goes on, and the run ends as a failure. False then.
bool write_file(uint32_t frame, const char* suffix, const void* data, size_t size) {
    char path[kPathBytes];
    if (!file_path(path, frame, suffix)) {
        errno = ENAMETOOLONG;
    } else if (platform_replace_file(path, data, size, 0666, false)) {
        return true;
    }
    const char* reason = std::strerror(errno);
    platform_diag(nullptr, "framedump: cannot write '%s' (%s); frame dumps stop at frame %u\n", path, reason,
                  frame);
    char what[HOST_OUTPUT_FAILURE_BYTES];
    std::snprintf(what, sizeof what, "%.180s (%s)", path, reason);
    give_up(what);
    FrameDump_Shutdown();
    return false;
}

bool write_text(uint32_t frame, const char* suffix, const std::string& text) {
    return write_file(frame, suffix, text.data(), text.size());
}

// A folder may hold an earlier run's frames. A frame's record (".json", and "_ppu.json" of its
// video memory), written after the files it describes, goes before them: a dump that stops
// before the new record leaves no old one beside this run's files.
void remove_record(uint32_t frame, const char* suffix) {
    char path[kPathBytes];
    if (file_path(path, frame, suffix)) platform_remove_file(path);
}

void put_u16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    put_u16(out, v & 0xFFFF);
    put_u16(out, v >> 16);
}

}  // namespace

void FrameDump_Shutdown(void) {
    s_on = false;
    if (g_framedump_callback == framedump_callback) g_framedump_callback = nullptr;
}

void FrameDump_Init(const char* dir) {
    FrameDump_Shutdown();
    const char* pixels = platform_env_get("PELLORY_FRAMEDUMP_PIXELS");
    g_framedump_pixels = pixels && std::strcmp(pixels, "1") == 0;
    const char* video = platform_env_get("PELLORY_FRAMEDUMP_VIDEO");
    s_video = video && std::strcmp(video, "1") == 0;
    g_framedump_dir[0] = 0;
    if (!dir || !dir[0]) return;
    // A cut path would be some other folder.
    if (std::strlen(dir) >= sizeof g_framedump_dir) {
        platform_diag(nullptr, "framedump: the folder path is too long; frame dumps are off\n");
        give_up("the folder path is too long");
        return;
    }
    std::snprintf(g_framedump_dir, sizeof g_framedump_dir, "%s", dir);
    const bool start_ok = read_frame_switch("PELLORY_FRAMEDUMP_START", 0, &g_framedump_start);
    const bool end_ok = read_frame_switch("PELLORY_FRAMEDUMP_END", 0xFFFFFFFFu, &g_framedump_end);
    if (!start_ok || !end_ok) {
        platform_diag(nullptr, "framedump: PELLORY_FRAMEDUMP_%s is not a frame number; frame dumps are off\n",
                      start_ok ? "END" : "START");
        give_up(start_ok ? "PELLORY_FRAMEDUMP_END is not a frame number"
                         : "PELLORY_FRAMEDUMP_START is not a frame number");
        return;
    }
    platform_mkdir(g_framedump_dir);
    if (!platform_is_directory(g_framedump_dir) || !platform_dir_writable(g_framedump_dir)) {
        platform_diag(nullptr, "framedump: cannot create or write the folder '%s'; frame dumps are off\n",
                      g_framedump_dir);
        char what[HOST_OUTPUT_FAILURE_BYTES];
        std::snprintf(what, sizeof what, "cannot create or write the folder %.180s", g_framedump_dir);
        give_up(what);
        return;
    }
    s_on = true;
    g_framedump_callback = framedump_callback;
    platform_diag(nullptr, "framedump: writing to '%s' frames %u..%u\n", g_framedump_dir, g_framedump_start,
                  g_framedump_end);
}

void framedump_callback(uint32_t frame, const uint8_t* wram) {
    if (!wram || !in_range(frame)) return;
    char json[128];
    std::snprintf(json, sizeof json,
                  "{\n  \"frame\": %u,\n  \"wram_size\": %u,\n  \"crc32_wram\": \"0x%08X\"\n}\n", frame,
                  kWramBytes, crc32_compute(wram, kWramBytes));
    // The record names the work RAM's checksum: it follows the work RAM, so a dump that stops
    // between the two leaves no record of a frame whose memory is not there.
    remove_record(frame, ".json");
    if (write_file(frame, "_wram.bin", wram, kWramBytes)) write_text(frame, ".json", json);
}

void FrameDump_Present(uint32_t frame, const uint32_t* pixels, uint32_t pitch_bytes, uint32_t width,
                       uint32_t height) {
    if (!g_framedump_pixels || !pixels || !in_range(frame)) return;
    if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide || pitch_bytes < width * 4) return;
    const uint32_t image = width * height * 4;
    std::vector<uint8_t> out;
    out.reserve(54 + static_cast<size_t>(image));
    out.push_back('B');
    out.push_back('M');
    put_u32(out, image + 54);
    put_u32(out, 0);
    put_u32(out, 54);
    put_u32(out, 40);
    put_u32(out, width);
    put_u32(out, static_cast<uint32_t>(-static_cast<int32_t>(height)));  // rows top to bottom
    put_u16(out, 1);
    put_u16(out, 32);
    put_u32(out, 0);
    put_u32(out, image);
    for (int i = 0; i < 4; i++) put_u32(out, 0);
    const uint8_t* row = reinterpret_cast<const uint8_t*>(pixels);
    for (uint32_t y = 0; y < height; y++, row += pitch_bytes) {
        for (uint32_t x = 0; x < width; x++) {
            uint32_t p;
            std::memcpy(&p, row + x * 4, 4);
            put_u32(out, p);
        }
    }
    write_file(frame, ".bmp", out.data(), out.size());
}

void FrameDump_Ppu(uint32_t frame, const Ppu* ppu) {
    if (!g_framedump_pixels || !s_video || !ppu || !in_range(frame)) return;
    remove_record(frame, "_ppu.json");
    std::vector<uint8_t> bytes;
    bytes.reserve(65536);
    for (uint16_t w : ppu->vram) put_u16(bytes, w);
    if (!write_file(frame, "_vram.bin", bytes.data(), bytes.size())) return;
    bytes.clear();
    for (uint16_t c : ppu->cgram) put_u16(bytes, c);
    if (!write_file(frame, "_cgram.bin", bytes.data(), bytes.size())) return;
    const PpuRegs& r = ppu->regs;
    char line[1024];
    std::snprintf(
        line, sizeof line,
        "{\"frame\":%u,\"bgmode\":%u,\"bg_tile_address\":%u,\"bg_maps\":[%u,%u,%u,%u],\"hscroll\":[%u,%u,%u,%"
        "u],\"vscroll\":[%u,%u,%u,%u],\"screen_enabled\":[%u,%u],\"screen_windowed\":[%u,%u],\"cgadsub\":%u,"
        "\"cgwsel\":%u,\"fixed_color\":%u,\"windowsel\":%u,\"window_positions\":[%u,%u,%u,%u]}\n",
        frame, r.bgmode, static_cast<unsigned>(r.bg12nba | r.bg34nba << 8), r.bgsc[0], r.bgsc[1], r.bgsc[2],
        r.bgsc[3], r.hofs[0], r.hofs[1], r.hofs[2], r.hofs[3], r.vofs[0], r.vofs[1], r.vofs[2], r.vofs[3],
        r.tm, r.ts, r.tmw, r.tsw, r.cgadsub, r.cgwsel, r.fixed_color,
        static_cast<unsigned>(r.w12sel | r.w34sel << 8 | r.wobjsel << 16), r.wh[0], r.wh[1], r.wh[2],
        r.wh[3]);
    write_text(frame, "_ppu.json", line);
}
