// romrun: runs a ROM headless in the interpreter through the beam frame driver, from the
// console's power-on state, and writes what tests and other tools compare: pictures, audio,
// memory images and per-frame hashes. A test tool, not part of the shipped program.
#include <stb/stb_image_write.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/rtl_services.h"
#include "hw/audio/apu.h"
#include "hw/audio/dsp.h"
#include "hw/cart/cart.h"
#include "hw/ppu/ppu.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/checksum.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/rtl_machine.h"
#include "runtime/snes.h"
#include "runtime/vantrel_hw.h"

namespace {

// Runs a ROM in an interpreted machine frame by frame and saves the results. Once the arguments
// are parsed, main loads the image, starts the machine and repeats one fixed sequence per frame:
// set the pads, run the frame, drain its audio, draw it, then save whatever was asked for of that
// frame. The order matters, because a picture or its CRC is only current after the draw. Video
// memory and work RAM are read through the globals g_ppu and g_ram, so the last dumps come before
// the machine is stopped. Bad input ends the program at once, while a failed write during the run
// only sets the exit status.
const char USAGE[] =
    "usage: romrun ROM [--frames N] [--input FILE] [--png FRAME:FILE]... [--wav FILE]\n"
    "              [--wram FILE] [--vram FILE] [--vram-at FRAME:FILE]... [--hashes FILE]\n"
    "Runs ROM in the interpreter, from the console's power-on state, for N frames.\n"
    "Frames are numbered from 1.\n"
    "  --frames N        frames to run (default 60)\n"
    "  --input FILE      lines \"FRAME PADWORD\": the hex pad word (pad 1 in bits 0-11, pad 2 in\n"
    "                    bits 12-23; B, Y, Select, Start, Up, Down, Left, Right, A, X, L, R from\n"
    "                    bit 0) is held from that frame on; '#' starts a comment\n"
    "  --png FRAME:FILE  the picture after that frame as PNG, 256 columns wide (512 when the\n"
    "                    frame used a hi-res mode, each column doubled); repeatable\n"
    "  --wav FILE        all audio produced, 32,040 Hz stereo 16-bit, from the S-DSP output\n"
    "  --wram FILE       the 128 KiB of work RAM after the last frame\n"
    "  --vram FILE       the 64 KiB of VRAM after the last frame (words little-endian)\n"
    "  --vram-at FRAME:FILE  the 64 KiB of VRAM after that frame; repeatable\n"
    "  --hashes FILE     one line per frame \"FRAME PICTURE_CRC32 WRAM_CRC32\" in hex; the\n"
    "                    picture CRC covers the 256x224 pixels as little-endian 0x00RRGGBB words\n"
    "Exit status: 0 success, 1 an output file could not be written, 2 bad arguments or an\n"
    "unreadable ROM.\n";

constexpr int PICTURE_W = 256;
constexpr int PICTURE_H = 224;
constexpr uint32_t WAV_RATE = 32040;

// A file written after a given frame: a picture or a VRAM image.
struct FrameFile {
    // From 1 up to the number of frames run; parse_args refuses anything outside that range.
    long frame;
    std::string path;
};

// One line of the input file. The pads stay as given until the frame of another change is reached,
// so the file lists changes rather than every frame.
struct InputChange {
    long frame;
    uint32_t pads;
};

// What the command line asked for. An empty path means that output, or the input file, was not
// requested.
struct Options {
    std::string rom;
    long frames = 60;
    std::string input;
    std::vector<FrameFile> pngs;
    std::vector<FrameFile> vrams;
    std::string wav;
    std::string wram;
    std::string vram;
    std::string hashes;
};

// Ends the process with std::exit, which does not unwind the stack: no local object of a caller is
// destroyed. Whoever holds something that must be closed does so before calling, as read_input
// does with its file.
[[noreturn]] void fail(int status, const std::string& message) {
    std::fflush(stdout);  // what the loader printed comes first
    std::fprintf(stderr, "romrun: %s\n", message.c_str());
    std::exit(status);
}

// Takes a whole decimal number from 0 up; on failure *out keeps its value. "12a" is refused
// because parsing stops at the 'a' and *end is not the terminator. strtol reports overflow only
// through errno and never clears it, hence the reset before the call.
bool parse_long(const char* text, long* out) {
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (errno || *end || v < 0) return false;
    *out = v;
    return true;
}

Options parse_args(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(USAGE, stdout);
            std::exit(0);
        }
        // An option with a value has to be named here as well as in the chain below. Missing here
        // it would be refused as unknown; missing there it would land in the last branch and be
        // stored as the hashes path.
        const bool takes_value = a == "--frames" || a == "--input" || a == "--png" || a == "--wav" ||
                                 a == "--wram" || a == "--vram" || a == "--vram-at" || a == "--hashes";
        if (takes_value) {
            if (i + 1 >= argc) fail(2, a + " needs a value (see --help)");
            const char* v = argv[++i];
            if (a == "--frames") {
                if (!parse_long(v, &o.frames)) fail(2, std::string("bad frame count: ") + v);
            } else if (a == "--input") {
                o.input = v;
            } else if (a == "--png" || a == "--vram-at") {
                // The first colon splits the value, so the path may hold more of them:
                // "10:out:a.png" is frame 10 and the file "out:a.png".
                const char* colon = std::strchr(v, ':');
                FrameFile p;
                // The tests run left to right: colon must be known to exist before the character
                // after it is read and before the text in front of it is copied.
                if (!colon || !colon[1] || !parse_long(std::string(v, colon).c_str(), &p.frame) ||
                    p.frame < 1)
                    fail(2, "bad " + a + " value (want FRAME:FILE, FRAME from 1): " + v);
                p.path = colon + 1;
                (a == "--png" ? o.pngs : o.vrams).push_back(p);
            } else if (a == "--wav") {
                o.wav = v;
            } else if (a == "--wram") {
                o.wram = v;
            } else if (a == "--vram") {
                o.vram = v;
            } else {
                o.hashes = v;
            }
        } else if (!a.empty() && a[0] == '-') {
            fail(2, "unknown option " + a + " (see --help)");
        } else if (o.rom.empty()) {
            o.rom = a;
        } else {
            fail(2, "more than one ROM given: " + a);
        }
    }
    if (o.rom.empty()) fail(2, "no ROM given (see --help)");
    // Checked after all arguments are read, since --frames may follow --png. "--png 100:a.png
    // --frames 120" is fine, though frame 100 lies past the default of 60.
    for (const FrameFile& p : o.pngs) {
        if (p.frame > o.frames)
            fail(2, "--png frame " + std::to_string(p.frame) + " lies past the last frame run");
    }
    for (const FrameFile& p : o.vrams) {
        if (p.frame > o.frames)
            fail(2, "--vram-at frame " + std::to_string(p.frame) + " lies past the last frame run");
    }
    return o;
}

// Appends to *out, so the caller passes an empty vector. An empty file is a success here; main
// refuses it for a ROM.
bool read_file(const std::string& path, std::vector<uint8_t>* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    // fread returns 0 both at the end of the file and on an error, and only ferror tells them
    // apart.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Reads the changes in file order, without sorting them or dropping duplicates; main copes with
// both. A file that cannot be opened or a malformed line ends the program with status 2.
std::vector<InputChange> read_input(const std::string& path) {
    std::vector<InputChange> changes;
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) fail(2, "cannot read input file " + path);
    char line[256];
    int number = 0;
    while (std::fgets(line, sizeof line, f)) {
        number++;
        char* p = line;
        while (*p == ' ' || *p == '\t') p++;
        if (*p == '#' || *p == '\n' || *p == '\r' || *p == 0) continue;
        char* end = nullptr;
        const long frame = std::strtol(p, &end, 10);
        char* end2 = nullptr;
        // Reads on from where the frame number stopped. "30 8" gives frame 30 and bit 3, Start on
        // pad 1. A pointer that did not move means that no digits were found, which the next test
        // catches for both numbers. Text after the pad word is ignored.
        const unsigned long pads = std::strtoul(end, &end2, 16);
        if (end == p || end2 == end || frame < 1) {
            std::fclose(f);
            fail(2, path + ":" + std::to_string(number) + ": want \"FRAME PADWORD\"");
        }
        // Keeps the 24 bits that two pads of 12 buttons use.
        changes.push_back({frame, static_cast<uint32_t>(pads) & 0xFFFFFF});
    }
    std::fclose(f);
    return changes;
}

bool write_file(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    // fclose comes first in the expression so that the file is closed even after a short write.
    // Its result counts too, because buffered data may only fail to reach the disk at that point.
    return std::fclose(f) == 0 && ok;
}

// VRAM as 64 KiB, words little-endian; reports a failure itself.
bool write_vram(const std::string& path) {
    std::vector<uint8_t> bytes(sizeof g_ppu->vram);
    // Splitting each word by shifts gives the same file on any host byte order: 0x1234 at word 5
    // becomes 0x34 at byte 10 and 0x12 at byte 11.
    for (size_t i = 0; i < 32768; i++) {
        bytes[2 * i] = static_cast<uint8_t>(g_ppu->vram[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(g_ppu->vram[i] >> 8);
    }
    if (write_file(path, bytes.data(), bytes.size())) return true;
    std::fprintf(stderr, "romrun: cannot write %s\n", path.c_str());
    return false;
}

// A WAV file whose sizes are filled in when it is closed.
struct WavWriter {
    // Stays null when no --wav was given, which is how main knows to skip the writer.
    FILE* file = nullptr;
    // Stereo frames written so far, four bytes each; close() derives both sizes in the header from
    // it.
    uint32_t frames = 0;

    bool open(const std::string& path) {
        file = std::fopen(path.c_str(), "wb");
        if (!file) return false;
        // Zeros hold the place of the header, as the length of the audio is not known until the
        // end.
        uint8_t header[44] = {};
        return std::fwrite(header, 1, sizeof header, file) == sizeof header;
    }
    // count is in stereo frames, so interleaved holds twice as many samples. They are converted to
    // little-endian in blocks of at most 1024 frames, which fill the 4096-byte buffer exactly:
    // 2500 frames go out as 1024, 1024 and 452.
    bool append(const int16_t* interleaved, uint32_t count) {
        uint8_t bytes[4 * 1024];
        uint32_t done = 0;
        while (done < count) {
            const uint32_t n = count - done < 1024 ? count - done : 1024;
            for (uint32_t i = 0; i < n * 2; i++) {
                const uint16_t s = static_cast<uint16_t>(interleaved[done * 2 + i]);
                bytes[2 * i] = static_cast<uint8_t>(s);
                bytes[2 * i + 1] = static_cast<uint8_t>(s >> 8);
            }
            if (std::fwrite(bytes, 1, n * 4, file) != n * 4) return false;
            done += n;
        }
        frames += count;
        return true;
    }
    // Writes the real header over the zeros and closes the file. It needs a file that was opened.
    bool close() {
        const uint32_t data = frames * 4;
        uint8_t h[44];
        auto put32 = [&](int at, uint32_t v) {
            for (int i = 0; i < 4; i++) h[at + i] = static_cast<uint8_t>(v >> (8 * i));
        };
        auto put16 = [&](int at, uint16_t v) {
            h[at] = static_cast<uint8_t>(v);
            h[at + 1] = static_cast<uint8_t>(v >> 8);
        };
        std::memcpy(h, "RIFF", 4);
        // The RIFF size leaves out its own first 8 bytes, so of the 44-byte header 36 count. For
        // 534 frames data is 2136 and this field 2172.
        put32(4, 36 + data);
        std::memcpy(h + 8, "WAVEfmt ", 8);
        put32(16, 16);
        put16(20, 1);  // PCM
        put16(22, 2);
        put32(24, WAV_RATE);
        put32(28, WAV_RATE * 4);
        // Bytes per stereo frame: two channels of two bytes. The byte rate above is the sample
        // rate times the same 4.
        put16(32, 4);
        put16(34, 16);
        std::memcpy(h + 36, "data", 4);
        put32(40, data);
        const bool ok = std::fseek(file, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, file) == sizeof h;
        return std::fclose(file) == 0 && ok;
    }
};

// The drawn picture: console columns only, whatever widescreen margin the PPU draws.
struct Picture {
    std::vector<uint32_t> buffer;
    uint32_t width = PICTURE_W;  // row length of the buffer in pixels
    uint32_t margin = 0;
    bool hires = false;

    // Hands the PPU the buffer that all later draws fill, so the vector must not be resized or
    // moved afterwards. Rows include the margin on both sides: with a margin of 8 a row is 272
    // pixels, or 1088 bytes.
    void bind(Ppu* ppu) {
        margin = ppu->extra_space;
        width = PICTURE_W + 2 * margin;
        buffer.assign(static_cast<size_t>(width) * PICTURE_H, 0);
        PpuBeginDrawing(ppu, buffer.data(), width * 4, 1);
    }
    // x counts console columns from 0 to 255, so the left margin is skipped. With a margin of 8,
    // pixel(0, 1) is buffer entry 1 * 272 + 8 = 280.
    uint32_t pixel(int x, int y) const { return buffer[static_cast<size_t>(y) * width + margin + x]; }
    // Feeds the picture to the CRC row by row, carrying the state across rows, which gives the
    // same value as one pass over all pixels. State starts as all ones and is inverted at the end,
    // as CRC-32 demands. The margin is left out, so the value does not depend on the drawn width.
    uint32_t crc() const {
        uint32_t state = 0xFFFFFFFFu;
        for (int y = 0; y < PICTURE_H; y++) {
            uint8_t row[PICTURE_W * 4];
            for (int x = 0; x < PICTURE_W; x++) {
                const uint32_t p = pixel(x, y);
                for (int i = 0; i < 4; i++) row[x * 4 + i] = static_cast<uint8_t>(p >> (8 * i));
            }
            state = crc32_update(state, row, sizeof row);
        }
        return ~state;
    }
    bool write_png(const std::string& path) const {
        // In a hi-res frame each column is written twice, as x / scale maps output columns 0 and 1
        // to pixel 0, and 2 and 3 to pixel 1. The height stays at 224.
        const int scale = hires ? 2 : 1;
        const int w = PICTURE_W * scale;
        std::vector<uint8_t> rgb(static_cast<size_t>(w) * PICTURE_H * 3);
        for (int y = 0; y < PICTURE_H; y++) {
            for (int x = 0; x < w; x++) {
                const uint32_t p = pixel(x / scale, y);
                uint8_t* o = &rgb[(static_cast<size_t>(y) * w + x) * 3];
                o[0] = static_cast<uint8_t>(p >> 16);
                o[1] = static_cast<uint8_t>(p >> 8);
                o[2] = static_cast<uint8_t>(p);
            }
        }
        return stbi_write_png(path.c_str(), w, PICTURE_H, 3, rgb.data(), w * 3) != 0;
    }
};

std::string base_name(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
    const Options opt = parse_args(argc, argv);
    const std::vector<InputChange> input =
        opt.input.empty() ? std::vector<InputChange>{} : read_input(opt.input);

    std::vector<uint8_t> rom;
    if (!read_file(opt.rom, &rom) || rom.empty()) fail(2, "cannot read ROM " + opt.rom);

    const std::string title = base_name(opt.rom);
    // Holds plain pointers into rom, opt and title. All three are locals of main, so they outlive
    // the machine.
    RtlMachineStart start;
    start.rom = rom.data();
    start.rom_size = rom.size();
    start.rom_path = opt.rom.c_str();
    start.game = snes_beam_frame_driver_game_info(title.c_str());
    start.program = RTL_MACHINE_PROGRAM_INTERPRETED;
    RtlMachineFailure failure = RTL_MACHINE_OK;
    Snes* machine = rtl_machine_start(&start, &failure);
    // The reason is looked at only when no machine came back. A bad image is the caller's mistake
    // and gives 2; anything else gives 1.
    if (!machine && failure == RTL_MACHINE_BAD_ROM) fail(2, "not a loadable ROM: " + opt.rom);
    if (!machine) fail(1, "cannot create the machine");

    // Opened before the first frame, so that a path that cannot be written ends the program before
    // a long run.
    WavWriter wav;
    if (!opt.wav.empty() && !wav.open(opt.wav)) fail(1, "cannot write " + opt.wav);
    FILE* hashes = nullptr;
    if (!opt.hashes.empty() && !(hashes = std::fopen(opt.hashes.c_str(), "w")))
        fail(1, "cannot write " + opt.hashes);

    Picture picture;
    picture.bind(g_ppu);
    // Room for a full ring in stereo, so one call per frame can take all that is waiting.
    std::vector<int16_t> audio(2 * DSP_RING_FRAMES);
    // Lives outside the loop, which is what holds the buttons from one change to the next.
    uint32_t pads = 0;
    int status = 0;
    for (long frame = 1; frame <= opt.frames; frame++) {
        // The whole list is searched each frame, so the file need not be in order. When two lines
        // name the same frame, the later one wins.
        for (const InputChange& c : input) {
            if (c.frame == frame) pads = c.pads;
        }
        RtlRunFrame(pads);

        Dsp* dsp = machine->apu ? machine->apu->dsp : nullptr;
        if (dsp) {
            // The samples are taken even without --wav, so the run is the same whatever outputs
            // were asked for. The lock covers only the copy, not the write to the file.
            RtlApuLock();
            const int32_t got = dsp_getSamples(dsp, audio.data(), static_cast<int32_t>(DSP_RING_FRAMES));
            RtlApuUnlock();
            if (wav.file && got > 0 && !wav.append(audio.data(), static_cast<uint32_t>(got))) {
                std::fprintf(stderr, "romrun: cannot write %s\n", opt.wav.c_str());
                status = 1;
            }
        }

        // Every frame is drawn, as on the console, whatever was asked for: the PPU's frame-start
        // work (the field bit of $213F, the sprite range and time flags) happens when a frame is
        // drawn, so a run that drew only the frames it saved would show the guest another machine.
        snes_beam_frame_driver_draw_ppu_frame();
        // Read after the draw, as it describes the frame just drawn; write_png depends on it.
        picture.hires = ppu_frame_hires(g_ppu);
        for (const FrameFile& p : opt.pngs) {
            if (p.frame == frame && !picture.write_png(p.path)) {
                std::fprintf(stderr, "romrun: cannot write %s\n", p.path.c_str());
                status = 1;
            }
        }
        for (const FrameFile& v : opt.vrams) {
            if (v.frame == frame && !write_vram(v.path)) status = 1;
        }
        if (hashes) {
            std::fprintf(hashes, "%ld %08X %08X\n", frame, picture.crc(),
                         crc32_compute(g_ram, SNES_WRAM_SIZE));
        }
    }

    if (wav.file && !wav.close()) {
        std::fprintf(stderr, "romrun: cannot write %s\n", opt.wav.c_str());
        status = 1;
    }
    // Lines still buffered are written out by the close, so its failure counts as a failed output.
    if (hashes && std::fclose(hashes) != 0) {
        std::fprintf(stderr, "romrun: cannot write %s\n", opt.hashes.c_str());
        status = 1;
    }
    if (!opt.wram.empty() && !write_file(opt.wram, g_ram, SNES_WRAM_SIZE)) {
        std::fprintf(stderr, "romrun: cannot write %s\n", opt.wram.c_str());
        status = 1;
    }
    if (!opt.vram.empty() && !write_vram(opt.vram)) status = 1;
    rtl_machine_stop(machine);
    return status;
}
