/*
 * Writes the machine's state at one frame as a set of files that share a label as name prefix: raw
 * memories, the picture, registers and event logs. The entry function at the bottom checks the
 * label, then runs the writers one after another, and they read the emulator's globals directly. A
 * writer gathers its data first, then opens its file through begin_file and publishes it through
 * end_file. What ties them together is the ok flag in Dump: the first failure clears it, and the
 * writers after that produce nothing.
 */
#include "host/state_dump.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "hw/audio/audio_trace.h"
#include "hw/cart/cart.h"
#include "hw/cart/superfx.h"
#include "hw/ppu/ppu.h"
#include "platform/platform_diag.h"
#include "platform/platform_fs.h"
#include "runtime/cpu_state.h"
#include "runtime/dma.h"
#include "runtime/ppu_dma_trace.h"
#include "runtime/snes.h"
#include "runtime/vantrel_hw.h"

namespace {

// Includes the terminator, so the longest path is 1023 characters. path_of hands this size to
// snprintf whatever buffer it is given, so a caller's buffer must be at least this large.
constexpr int kPathBytes = 1024;
// These capacities serve twice, as the size of the work buffer and as the limit given to the
// function that fills it. The two uses must stay equal.
constexpr int32_t kWlogEntries = 65536;
constexpr int32_t kDmaEntries = 4096;
constexpr int kGsuJobs = 4096;
constexpr uint32_t kApuEvents = 65536;

// A work buffer of the call; null when it cannot be had.
template <typename T>
std::unique_ptr<T[]> work_buffer(size_t count) {
    // Without the nothrow form a failed allocation would throw past the callers' null checks. The
    // array is not zeroed for plain types such as uint32_t, so read only the elements that were
    // filled.
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

// Lives for one call and borrows both strings from the caller.
struct Dump {
    const char* dir;
    const char* label;
    bool ok = true;  // every file so far written whole; after the first failure none is written
};

// The file's path; false (with the message) when it does not fit, as a cut name is another file.
bool path_of(const Dump& d, const char* suffix, char* out) {
    // Folder "out" with label "f12" and suffix ".regs.json" gives "out/f12.regs.json". A null or
    // empty folder gives "f12.regs.json", relative to the working directory.
    const bool in_dir = d.dir && d.dir[0];
    const int n =
        std::snprintf(out, kPathBytes, "%s%s%s%s", in_dir ? d.dir : "", in_dir ? "/" : "", d.label, suffix);
    // snprintf returns the length it wanted, without the terminator: 1023 still fits, 1024 has
    // already been cut.
    if (n < 0 || n >= kPathBytes) {
        platform_diag(nullptr, "state_dump: cannot open '%s%s' (path too long); the dump stops\n", d.label,
                      suffix);
        return false;
    }
    return true;
}

// The first file that cannot be written is said, and the dump stops there: a set with holes
// would pass for the machine's state.
void fail(Dump& d, const char* verb, const char* path) {
    // errno is read here, so call this straight after the operation that failed; another library
    // call in between could replace the reason.
    platform_diag(nullptr, "state_dump: cannot %s '%s' (%s); the dump stops\n", verb, path,
                  std::strerror(errno));
    d.ok = false;
}

// One file of the set, written under a temporary name and renamed into place when whole, so a
// full disk leaves no cut file. Null once the dump has failed.
FILE* begin_file(Dump& d, PlatformReplacement& file, const char* suffix) {
    if (!d.ok) return nullptr;
    char path[kPathBytes];
    if (!path_of(d, suffix, path)) {
        d.ok = false;
        return nullptr;
    }
    FILE* f = file.begin(path, 0666, 0);
    if (!f) fail(d, "open", path);
    return f;
}

// Call only after begin_file returned a file. The writers do not look at the results of fwrite and
// fprintf, so publish() alone decides here whether the file counts as written.
void end_file(Dump& d, PlatformReplacement& file) {
    if (!file.publish()) fail(d, "write", file.target().c_str());
}

// May be called on a failed dump without a check: begin_file then returns null and nothing
// happens.
void write_binary(Dump& d, const char* suffix, const void* data, size_t size) {
    PlatformReplacement file;
    FILE* f = begin_file(d, file, suffix);
    if (!f) return;
    std::fwrite(data, 1, size, f);
    end_file(d, file);
}

// A work buffer that cannot be had fails the dump too: its file would be missing.
void out_of_memory(Dump& d, const char* suffix) {
    // Keeps it to one message per dump when an earlier step has already reported a failure.
    if (!d.ok) return;
    platform_diag(nullptr, "state_dump: no memory for '%s%s'; the dump stops\n", d.label, suffix);
    d.ok = false;
}

// Appends the low 16 bits, low byte first, whatever the host's byte order: 0x1234 becomes 34 12.
// Higher bits of the argument are dropped.
void put_u16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Low half first, so 0x11223344 becomes 44 33 22 11.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    put_u16(out, v & 0xFFFF);
    put_u16(out, v >> 16);
}

// 24-bit, rows bottom to top.
std::vector<uint8_t> bmp24(const uint32_t* pixels, int32_t height) {
    // BMP rows must fill a multiple of four bytes. 256 pixels take 768 bytes, which already does,
    // so no padding is written; another width could need it.
    const uint32_t row = STATE_DUMP_FB_WIDTH * 3;
    // For 224 rows the pixels take 224 * 768 = 172032 bytes, and the file 172086 with its 54
    // header bytes.
    const uint32_t image = static_cast<uint32_t>(height) * row;
    std::vector<uint8_t> out;
    out.reserve(54 + image);
    // The pushes from here to the pixel loop are the header itself, 14 bytes of file header and 40
    // of image header. Their order and widths are the format, so none can be moved or dropped.
    out.push_back('B');
    out.push_back('M');
    put_u32(out, 54 + image);
    put_u32(out, 0);
    put_u32(out, 54);
    put_u32(out, 40);
    put_u32(out, STATE_DUMP_FB_WIDTH);
    // A positive height tells readers that the bottom row comes first, which the loop below relies
    // on by counting y down.
    put_u32(out, static_cast<uint32_t>(height));
    put_u16(out, 1);
    put_u16(out, 24);
    put_u32(out, 0);
    put_u32(out, image);
    for (int i = 0; i < 4; i++) put_u32(out, 0);
    for (int32_t y = height - 1; y >= 0; y--) {
        for (int32_t x = 0; x < STATE_DUMP_FB_WIDTH; x++) {
            const uint32_t p = pixels[static_cast<size_t>(y) * STATE_DUMP_FB_WIDTH + x];
            // Blue, green, red, with the top byte left out: 0xFF102030 is stored as 30 20 10.
            out.push_back(static_cast<uint8_t>(p));
            out.push_back(static_cast<uint8_t>(p >> 8));
            out.push_back(static_cast<uint8_t>(p >> 16));
        }
    }
    return out;
}

// Cuts a 256-pixel-wide window out of the frame buffer and writes it raw and as a BMP. The pitch
// is in bytes but fb_x in pixels: starting at column 8 needs a pitch of at least (8 + 256) * 4 =
// 1056. The height must be positive, which the caller checks; a negative one would turn into a
// huge count.
void write_picture(Dump& d, const uint32_t* fb, int32_t pitch, int32_t fb_x, int32_t height) {
    // A row must hold the 256 pixels from fb_x, or the copy would read the next row's.
    if (fb_x < 0 || pitch < (fb_x + STATE_DUMP_FB_WIDTH) * 4) {
        platform_diag(
            nullptr, "state_dump: the picture's rows do not hold 256 pixels from column %d; the dump stops\n",
            fb_x);
        d.ok = false;
        return;
    }
    const size_t count = static_cast<size_t>(height) * STATE_DUMP_FB_WIDTH;
    std::unique_ptr<uint32_t[]> copy = work_buffer<uint32_t>(count);
    if (!copy) return out_of_memory(d, ".fb.bgrx");
    const uint8_t* base = reinterpret_cast<const uint8_t*>(fb);
    for (int32_t y = 0; y < height; y++)
        std::memcpy(&copy[static_cast<size_t>(y) * STATE_DUMP_FB_WIDTH],
                    base + static_cast<size_t>(y) * pitch + static_cast<size_t>(fb_x) * 4,
                    STATE_DUMP_FB_WIDTH * 4);
    // The copy has no gaps between rows, so one write covers it. The words go out in the host's
    // byte order, which puts blue first on a little-endian machine.
    write_binary(d, ".fb.bgrx", copy.get(), count * 4);
    const std::vector<uint8_t> bmp = bmp24(copy.get(), height);
    write_binary(d, ".fb.bmp", bmp.data(), bmp.size());
}

// Goes through put_u16 instead of writing the array directly, so the file is little-endian on any
// host. It holds twice as many bytes as there are words.
std::vector<uint8_t> words_le(const uint16_t* words, size_t count) {
    std::vector<uint8_t> out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; i++) put_u16(out, words[i]);
    return out;
}

// Without a PPU the file is still published, but empty. Numbers are printed in decimal, as JSON
// has no hexadecimal form.
void write_regs(Dump& d, const Ppu* ppu, uint32_t frame) {
    PlatformReplacement file;
    FILE* f = begin_file(d, file, ".regs.json");
    if (!f) return;
    if (ppu) {
        const PpuRegs& r = ppu->regs;
        std::fprintf(f, "{\n  \"frame\": %u,\n", frame);
        std::fprintf(f, "  \"inidisp\": %u, \"obsel\": %u, \"bgmode\": %u, \"mosaic\": %u,\n", r.inidisp,
                     r.obsel, r.bgmode, r.mosaic);
        // Both tile address registers share one number, the first in the low byte: 0x22 and 0x03
        // give 0x0322, printed as 802.
        std::fprintf(f, "  \"bgsc\": [%u, %u, %u, %u], \"bg_tile_adr\": %u,\n", r.bgsc[0], r.bgsc[1],
                     r.bgsc[2], r.bgsc[3], static_cast<unsigned>(r.bg12nba | r.bg34nba << 8));
        std::fprintf(f, "  \"hscroll\": [%u, %u, %u, %u], \"vscroll\": [%u, %u, %u, %u],\n", r.hofs[0],
                     r.hofs[1], r.hofs[2], r.hofs[3], r.vofs[0], r.vofs[1], r.vofs[2], r.vofs[3]);
        // The eight words from the matrix on: A-D, then the centre and the Mode 7 scroll.
        const int16_t m7[8] = {r.m7matrix[0],
                               r.m7matrix[1],
                               r.m7matrix[2],
                               r.m7matrix[3],
                               static_cast<int16_t>(r.m7x),
                               static_cast<int16_t>(r.m7y),
                               static_cast<int16_t>(r.m7hofs),
                               static_cast<int16_t>(r.m7vofs)};
        // These are printed signed, so a word of 0xFFFF appears as -1.
        std::fprintf(f, "  \"m7sel\": %u, \"setini\": %u, \"m7matrix\": [%d, %d, %d, %d, %d, %d, %d, %d],\n",
                     r.m7sel, r.setini, m7[0], m7[1], m7[2], m7[3], m7[4], m7[5], m7[6], m7[7]);
        // The three window selects are packed a byte each, lowest first, and the two logic
        // registers likewise. A reader has to split them again by shifting.
        std::fprintf(f, "  \"fixed_color\": %u, \"windowsel\": %u, \"wbgobjlog\": %u,\n", r.fixed_color,
                     static_cast<unsigned>(r.w12sel | r.w34sel << 8 | r.wobjsel << 16),
                     static_cast<unsigned>(r.wbglog | r.wobjlog << 8));
        std::fprintf(f, "  \"window\": [%u, %u, %u, %u],\n", r.wh[0], r.wh[1], r.wh[2], r.wh[3]);
        std::fprintf(f, "  \"tm\": %u, \"ts\": %u, \"tmw\": %u, \"tsw\": %u,\n", r.tm, r.ts, r.tmw, r.tsw);
        std::fprintf(f, "  \"cgwsel\": %u, \"cgadsub\": %u,\n", r.cgwsel, r.cgadsub);
        std::fprintf(f, "  \"hdmaen_last\": %u,\n  \"dma\": [\n", g_pellory_last_hdmaen);
        const Dma* dma = g_snes ? g_snes->dma : nullptr;
        for (int ch = 0; ch < 8; ch++) {
            // Starts zeroed, so without a machine or its DMA the array still has eight entries,
            // all zero. The comma is left off after channel 7 because JSON allows no trailing one.
            DmaChannel c{};
            if (dma) c = dma->channels[ch];
            std::fprintf(
                f,
                "    {\"ch\": %d, \"mode\": %u, \"indirect\": %d, \"fromB\": %d, \"bAdr\": %u, \"aBank\": "
                "%u, \"aAdr\": %u, \"indBank\": %u, \"size\": %u, \"hdmaActive\": %d}%s\n",
                ch, c.mode, c.indirect, c.from_b, c.b_addr, c.a_bank, c.a_addr, c.ind_bank, c.size,
                c.hdma_active, ch < 7 ? "," : "");
        }
        std::fprintf(f, "  ]\n}\n");
    }
    end_file(d, file);
}

// An unknown code becomes "?", so the row keeps its number of columns.
const char* wlog_source(uint8_t code) {
    switch (code) {
        case 0: return "cpu";
        case 1: return "dma";
        case 2: return "hdma";
        case 3: return "replay";
        default: return "?";
    }
}

// Handles codes 4 to 8; these are separate from the codes of wlog_source, and the two tables
// cannot be exchanged.
const char* port_event_name(uint8_t code) {
    switch (code) {
        case 4: return "cpu_wr";
        case 5: return "spc_rd";
        case 6: return "spc_wr";
        case 7: return "cpu_rd";
        case 8: return "cpu_ap";
        default: return "?";
    }
}

// Checks the flag before allocating, so a failed dump does no collecting. The entries are fetched
// before the file is opened, so running out of memory leaves no file begun.
void write_ppu_writes(Dump& d, uint32_t frame) {
    if (!d.ok) return;
    std::unique_ptr<PpuWlogEntry[]> entries = work_buffer<PpuWlogEntry>(kWlogEntries);
    if (!entries) return out_of_memory(d, ".ppuw.tsv");
    int32_t truncated = 0;
    int32_t count = ppu_wlog_collect(frame, entries.get(), kWlogEntries, &truncated);
    // The count is held within the buffer before the loop indexes by it. A negative result becomes
    // zero rows, leaving a file with just its heading.
    if (count < 0) count = 0;
    if (count > kWlogEntries) count = kWlogEntries;
    PlatformReplacement file;
    FILE* f = begin_file(d, file, ".ppuw.tsv");
    if (!f) return;
    // A frame that was only partly recorded is marked in the heading line, so a short list is not
    // mistaken for a complete one.
    std::fprintf(f, "# frame\tline\taddr\tvalue\tsource%s\n",
                 truncated ? "\t(ring evicted part of this frame)" : "");
    for (int32_t i = 0; i < count; i++) {
        const PpuWlogEntry& e = entries[i];
        std::fprintf(f, "%u\t%d\t%04X\t%02X\t%s\n", e.frame, e.line, e.reg, e.value, wlog_source(e.source));
    }
    end_file(d, file);
}

void write_dma_log(Dump& d, uint32_t frame) {
    if (!d.ok) return;
    std::unique_ptr<PpuDmaEvent[]> events = work_buffer<PpuDmaEvent>(kDmaEntries);
    if (!events) return out_of_memory(d, ".dma.tsv");
    int32_t evicted = 0;
    int32_t count = ppudma_dma_collect(frame, events.get(), kDmaEntries, &evicted);
    if (count < 0) count = 0;
    if (count > kDmaEntries) count = kDmaEntries;
    PlatformReplacement file;
    FILE* f = begin_file(d, file, ".dma.tsv");
    if (!f) return;
    std::fprintf(f, "# frame\tline\tphase\tchannel\tdir\tsource\tbreg\tdest\tsize%s\n",
                 evicted ? "\t(ring evicted part of this frame)" : "");
    // The trace keeps no beam line for a transfer: -1. A general DMA is started by the CPU.
    for (int32_t i = 0; i < count; i++) {
        const PpuDmaEvent& e = events[i];
        // The source column holds the A-bus address in both directions, while dest follows the
        // direction. With A-bus address 7E:2000 and B-bus register 18, A2B prints dest 2118 and
        // B2A prints 2000. The size is decimal, unlike the addresses.
        std::fprintf(f, "%d\t%d\t%s\t%u\t%s\t%02X:%04X\t21%02X\t%04X\t%u\n", static_cast<int>(e.frame), -1,
                     "cpu", e.channel, e.to_a_bus ? "B2A" : "A2B", e.a_bank, e.a_addr, e.b_addr,
                     e.to_a_bus ? e.a_addr : 0x2100u + e.b_addr, e.byte_count);
    }
    end_file(d, file);
}

// No frame is passed to the job log, so the rows are not limited to the dumped frame.
void write_gsu_jobs(Dump& d) {
    if (!d.ok) return;
    std::unique_ptr<SuperFxJob[]> jobs = work_buffer<SuperFxJob>(kGsuJobs);
    if (!jobs) return out_of_memory(d, ".gsu.tsv");
    int count = superfx_job_log(jobs.get(), kGsuJobs);
    if (count < 0) count = 0;
    if (count > kGsuJobs) count = kGsuJobs;
    PlatformReplacement file;
    FILE* f = begin_file(d, file, ".gsu.tsv");
    if (!f) return;
    std::fprintf(f, "# start_master\tstop_master\tclocks\tpc24\n");
    for (int i = 0; i < count; i++) {
        const SuperFxJob& j = jobs[i];
        // A stop of 0 gives -1 clocks instead of a meaningless difference. A job from 1000 to 1600
        // gives 600.
        const long long clocks = j.stop ? static_cast<long long>(j.stop - j.start) : -1;
        std::fprintf(f, "%llu\t%llu\t%lld\t%06X\n", static_cast<unsigned long long>(j.start),
                     static_cast<unsigned long long>(j.stop), clocks, j.pc & 0xFFFFFFu);
    }
    end_file(d, file);
}

// Takes no frame, unlike the PPU and DMA logs: the rows can come from other frames, and the first
// column tells which.
void write_apu_events(Dump& d) {
    if (!d.ok) return;
    std::unique_ptr<AudioPortEvent[]> events = work_buffer<AudioPortEvent>(kApuEvents);
    if (!events) return out_of_memory(d, ".apu.tsv");
    uint64_t oldest = 0, total = 0;
    uint32_t count = audio_trace_copy_port_events(0, kApuEvents, events.get(), &oldest, &total);
    // The count is unsigned, so only the upper bound needs holding.
    if (count > kApuEvents) count = kApuEvents;
    PlatformReplacement file;
    FILE* f = begin_file(d, file, ".apu.tsv");
    if (!f) return;
    std::fprintf(f, "# frame\tscanline\thclock\tevent\tport\tvalue\tsample\n");
    for (uint32_t i = 0; i < count; i++) {
        const AudioPortEvent& e = events[i];
        std::fprintf(f, "%u\t%u\t%u\t%s\t%u\t%02X\t%llu\n", e.frame, e.beam_a, e.beam_b,
                     port_event_name(e.kind), e.port, e.value,
                     static_cast<unsigned long long>(e.sample_clock));
    }
    end_file(d, file);
}

// Runs last, and begin_file opens nothing after a failure, so this call publishes the file only
// when the earlier ones succeeded. A height of 0 means that no picture was given; the beam
// position reads 0 without a machine.
void write_info(Dump& d, uint32_t frame, int32_t fb_height, uint32_t sram_size) {
    PlatformReplacement file;
    FILE* f = begin_file(d, file, ".info.json");
    if (!f) return;
    std::fprintf(
        f,
        "{\"frame\": %u, \"fb_width\": 256, \"fb_height\": %d, \"pixel_format\": \"BGRX8888\", \"source\": "
        "\"pellory\", \"layer_mask\": %u, \"sram_size\": %u, \"master_clock\": %llu, \"vpos\": %u, \"hpos\": "
        "%u}\n",
        frame, fb_height, g_snes_ppu_dbg_layer_mask, sram_size, static_cast<unsigned long long>(g_cpu.clock),
        g_snes ? g_snes->timing.v_pos : 0u, g_snes ? g_snes->timing.h_pos : 0u);
    end_file(d, file);
}

}  // namespace

// Returns 0 when the whole set was written, otherwise -1. Files published before a failure stay in
// the folder.
int32_t snes_state_dump(const char* dir, const char* label, const uint32_t* fb, int32_t fb_pitch_bytes,
                        int32_t fb_x, int32_t fb_height, uint32_t frame) {
    // The label becomes part of file names in the folder: it may not lead out of it.
    if (!label || !label[0] || std::strchr(label, '/') || std::strchr(label, '\\') ||
        std::strstr(label, "..")) {
        // Refused before anything is opened, so no file is left behind. The test for two dots
        // looks anywhere in the label, so "a..b" is refused as well.
        platform_diag(nullptr, "state_dump: bad dump name '%s'\n", label ? label : "");
        return -1;
    }
    Dump d{dir, label};
    // A missing picture is not a failure: its two files are left out and the rest is still dumped.
    const bool picture = fb && fb_height > 0;
    if (picture) write_picture(d, fb, fb_pitch_bytes, fb_x, fb_height);
    write_binary(d, ".wram.bin", g_ram, SNES_WRAM_SIZE);
    const Ppu* ppu = g_ppu;
    if (ppu) {
        // The counts are in words: 32768 make a file of 65536 bytes, and the 256 of CGRAM make
        // 512.
        const std::vector<uint8_t> vram = words_le(ppu->vram, 32768);
        write_binary(d, ".vram.bin", vram.data(), vram.size());
        const std::vector<uint8_t> cgram = words_le(ppu->cgram, 256);
        write_binary(d, ".cgram.bin", cgram.data(), cgram.size());
        // The 32 bytes of the high table follow the 512 bytes of the main one, giving 544 in all.
        std::vector<uint8_t> oam = words_le(ppu->oam, 256);
        oam.insert(oam.end(), ppu->oam_hi, ppu->oam_hi + 32);
        write_binary(d, ".oam.bin", oam.data(), oam.size());
    }
    const Cart* cart = g_snes ? g_snes->cart : nullptr;
    // Stays 0 without a machine, a cartridge or its RAM. A non-zero size therefore also proves
    // that the pointers used on the next line are not null.
    const uint32_t sram_size = cart && cart->ram ? cart->ramSize : 0;
    if (sram_size) write_binary(d, ".sram.bin", cart->ram, sram_size);
    write_regs(d, ppu, frame);
    write_ppu_writes(d, frame);
    write_dma_log(d, frame);
    // Cartridges without the chip get no job file at all, not an empty one.
    if (cart && cart->superfx) write_gsu_jobs(d);
    write_apu_events(d);
    write_info(d, frame, picture ? fb_height : 0, sram_size);
    return d.ok ? 0 : -1;
}
