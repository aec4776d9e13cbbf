/*
 * Emulates the MSU-1 add-on: a byte stream from one data file, and stereo PCM tracks blended into
 * audio already rendered by the caller. Set-up fixes a base path, either from the environment or
 * later from the ROM path, and until it is ready register accesses and mixing do nothing. Register
 * writes then open a track and start it, and the mixer pulls frames from that file, resamples them
 * and adds them to the output block. Registers and mixer share one state record and one file
 * position per stream, which is why register accesses take the APU lock.
 */
#include "hw/audio/msu1.h"

#include <bit>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/rtl_services.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"

const uint8_t kMsuId[6] = {'S', '-', 'M', 'S', 'U', '1'};

static Msu1State s_msu;

// Mixer state, touched only under the APU lock.
static constexpr int MIX_CARRY_CAP = 8;
static int16_t* s_mix_buf = nullptr;
static int64_t s_mix_buf_cap = 0;  // frames
// Source frames read for one block but not yet passed by the playback position. They go in front
// of the next block's reads, so the file never has to be rewound between calls.
static int16_t s_mix_carry[MIX_CARRY_CAP][2];
static int s_mix_carry_count = 0;
// Position of the next output sample, in source frames, measured from the first carried frame. It
// can exceed 1 when the step skips past everything that was read.
static double s_mix_phase = 0.0;

static MsuTrackResolver s_track_resolver = nullptr;
static void* s_track_context = nullptr;

// Copies `text` into `out` when it fits whole; a longer text is refused, never cut.
static bool copy_fitting(char* out, size_t capacity, const char* text) {
    // The terminator needs a byte too, so a text of exactly `capacity` characters is refused. On
    // refusal `out` is left untouched, which callers rely on to keep their old path.
    const size_t n = std::strlen(text);
    if (n >= capacity) return false;
    std::memcpy(out, text, n + 1);
    return true;
}

static bool equals_ignoring_case(const char* a, const char* b) {
    for (; *a && *b; a++, b++) {
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    }
    // The loop stops at the first terminator, so this is true only when both strings end together;
    // "on" and "one" differ here.
    return *a == *b;
}

static void close_files() {
    if (s_msu.track_file) std::fclose(s_msu.track_file);
    if (s_msu.data_file) std::fclose(s_msu.data_file);
    s_msu.track_file = nullptr;
    s_msu.data_file = nullptr;
}

// ---- set-up ---------------------------------------------------------------------------------

void msu1_init(void) {
    RtlApuLock();
    // Must come before the memset, which would otherwise wipe the only handles to files left open
    // by an earlier initialisation.
    close_files();
    std::memset(&s_msu, 0, sizeof s_msu);
    s_msu.volume = 255;
    s_mix_phase = 0.0;
    s_mix_carry_count = 0;
    RtlApuUnlock();

    const char* v = platform_env_get("PELLORY_MSU1");
    if (!v || !*v) return;
    s_msu.active = true;
    // These words mean the base comes later from msu1_set_rom_path. Any other non-empty value is
    // taken as the base path itself.
    if (std::strcmp(v, "1") == 0 || equals_ignoring_case(v, "on") || equals_ignoring_case(v, "auto") ||
        equals_ignoring_case(v, "true")) {
        s_msu.from_rom_path = true;
    } else if (copy_fitting(s_msu.base_path, sizeof s_msu.base_path, v)) {
        s_msu.base_ready = true;
        msu_resolve_base_if_dir();
    } else {
        // The state stays active but has neither a base nor permission to take one from the ROM
        // path, so msu1_enabled remains false until the next initialisation.
        std::printf("[MSU-1] base path longer than %zu characters ignored\n", sizeof s_msu.base_path - 1);
    }
    std::printf("[MSU-1] enabled: base='%s'\n", s_msu.base_ready ? s_msu.base_path : "(awaiting ROM path)");
    std::fflush(stdout);
}

void msu1_set_rom_path(const char* rom_path) {
    // Once a base is ready it is kept, so a second ROM path changes nothing until msu1_init runs
    // again.
    if (!s_msu.active || !s_msu.from_rom_path || s_msu.base_ready || !rom_path || !*rom_path) return;
    char base[MSU1_PATH_BYTES];
    if (!copy_fitting(base, sizeof base, rom_path)) {
        std::printf("[MSU-1] ROM path longer than %zu characters: no pack base\n", sizeof base - 1);
        std::fflush(stdout);
        return;
    }
    char* dot = std::strrchr(base, '.');
    const char* slash = std::strrchr(base, '/');
    const char* backslash = std::strrchr(base, '\\');
    // Strips the extension only when the dot lies in the last path component: "roms/game.sfc"
    // gives "roms/game", while "roms.v2/game" stays whole.
    if (dot && (!slash || dot > slash) && (!backslash || dot > backslash)) *dot = '\0';
    std::memcpy(s_msu.base_path, base, sizeof base);
    s_msu.base_ready = true;
}

bool msu1_enabled(void) {
    return s_msu.active && s_msu.base_ready;
}

void msu1_set_track_resolver(MsuTrackResolver resolver, void* context) {
    RtlApuLock();
    s_track_resolver = resolver;
    // The context is passed back as given and not owned here. Both fields change under the lock
    // because select_track reads them while holding it.
    s_track_context = resolver ? context : nullptr;
    RtlApuUnlock();
}

// Length of the prefix of a "<prefix>-<digits>.pcm" name (any letter case of "pcm"), or 0.
static size_t pack_track_prefix(const char* name) {
    const size_t n = std::strlen(name);
    // The shortest acceptable name, such as "a-1.pcm", has seven characters, and this check also
    // keeps `name + n - 4` inside the string.
    if (n <= 6 || !equals_ignoring_case(name + n - 4, ".pcm")) return 0;
    size_t i = n - 4;  // the dot
    size_t digits = 0;
    // Walks back over the track number. For "game-12.pcm" the dot is at 7, two digits bring i to
    // 5, name[4] is the dash, and the prefix length is 4.
    while (i > 0 && std::isdigit(static_cast<unsigned char>(name[i - 1]))) {
        i--;
        digits++;
    }
    if (digits == 0 || i == 0 || name[i - 1] != '-') return 0;
    const size_t prefix = i - 1;
    return prefix >= 1 && prefix < MSU1_PATH_BYTES ? prefix : 0;
}

// Turns a base that names a folder into "<folder>/<prefix>", using the prefix shared by the most
// track files. If the folder cannot be listed, holds no tracks or yields too long a path, the base
// stays as it was.
void msu_resolve_base_if_dir(void) {
    if (!platform_is_directory(s_msu.base_path)) return;
    std::string folder = s_msu.base_path;
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    std::vector<std::string> names;
    if (!platform_list_dir(folder.c_str(), &names)) return;

    // Prefixes in order of discovery; at most 16 distinct ones are counted.
    constexpr size_t MAX_PREFIXES = 16;
    std::vector<std::pair<std::string, int>> counts;
    for (const std::string& name : names) {
        const size_t len = pack_track_prefix(name.c_str());
        if (len == 0) continue;
        if (platform_is_directory((folder + "/" + name).c_str())) continue;
        const std::string prefix = name.substr(0, len);
        bool found = false;
        for (auto& entry : counts) {
            if (entry.first == prefix) {
                entry.second++;
                found = true;
                break;
            }
        }
        // After 16 prefixes a new one is dropped, but further files of the known ones still add to
        // their counts.
        if (!found && counts.size() < MAX_PREFIXES) counts.emplace_back(prefix, 1);
    }
    if (counts.empty()) return;
    size_t best = 0;
    for (size_t k = 1; k < counts.size(); k++) {
        // The strict comparison lets the earliest prefix win a tie, so the result then depends on
        // the listing order.
        if (counts[k].second > counts[best].second) best = k;
    }
    const std::string base = folder + "/" + counts[best].first;
    if (!copy_fitting(s_msu.base_path, sizeof s_msu.base_path, base.c_str())) return;
    std::printf("[MSU-1] pack base auto-detected: %s (%d tracks)\n", s_msu.base_path, counts[best].second);
}

// ---- registers --------------------------------------------------------------------------------

// Opens "<base>.msu" on first use; a failed open is not retried.
static FILE* data_file() {
    if (!s_msu.data_file && !s_msu.data_tried) {
        s_msu.data_tried = true;
        char path[MSU1_TRACK_PATH_BYTES];
        const int n = std::snprintf(path, sizeof path, "%s.msu", s_msu.base_path);
        if (n > 0 && static_cast<size_t>(n) < sizeof path)
            s_msu.data_file = platform_open_regular(path, nullptr);
    }
    return s_msu.data_file;
}

// Runs with the APU lock held, the resolver call included. The old track is closed and playback
// stopped first, so each failure below leaves no file and the missing flag set, and a successful
// selection still needs a control write to start.
static void select_track(uint16_t track) {
    if (s_msu.track_file) std::fclose(s_msu.track_file);
    s_msu.track_file = nullptr;
    s_msu.playing = false;
    s_msu.track_missing = false;
    // Phase and carried frames belong to the old track; keeping them would start the new one with
    // a few stale frames.
    s_mix_phase = 0.0;
    s_mix_carry_count = 0;

    char path[MSU1_TRACK_PATH_BYTES] = {};
    if (s_track_resolver) {
        const bool ok = s_track_resolver(s_track_context, s_msu.base_path, track, path, sizeof path);
        // The buffer starts zeroed, so a resolver that reports success without writing a path is
        // caught as empty. The memchr rejects a path that fills the buffer without a terminator.
        if (!ok || path[0] == '\0' || !std::memchr(path, '\0', sizeof path)) {
            s_msu.track_missing = true;
            return;
        }
    } else {
        const int n =
            std::snprintf(path, sizeof path, "%s-%u.pcm", s_msu.base_path, static_cast<unsigned>(track));
        if (n <= 0 || static_cast<size_t>(n) >= sizeof path) {
            s_msu.track_missing = true;
            return;
        }
    }
    FILE* f = platform_open_regular(path, nullptr);
    if (!f) {
        s_msu.track_missing = true;
        return;
    }
    uint8_t header[8];
    const size_t got = std::fread(header, 1, sizeof header, f);
    if (got == sizeof header && std::memcmp(header, "MSU1", 4) == 0) {
        // The loop point is little-endian and counts stereo frames: bytes 10 27 00 00 in hex give
        // frame 10000. The top byte is widened before its shift to stay out of signed overflow.
        s_msu.loop_frame = static_cast<uint32_t>(header[4] | header[5] << 8 | header[6] << 16) |
                           static_cast<uint32_t>(header[7]) << 24;
        s_msu.pcm_offset = 8;
    } else {
        // Without the signature the file is treated as bare PCM, and repeat goes back to its very
        // start.
        s_msu.loop_frame = 0;
        s_msu.pcm_offset = 0;
    }
    // Needed for bare PCM, where the eight bytes read as a possible header are really the first
    // two frames.
    std::fseek(f, static_cast<long>(s_msu.pcm_offset), SEEK_SET);
    s_msu.track_file = f;
}

void msu1_write(uint16_t addr, uint8_t value) {
    if (!msu1_enabled()) return;
    RtlApuLock();
    switch (addr & 7) {
        case 0:  // $2000 MSU_SEEK0
        case 1:  // $2001 MSU_SEEK1
        case 2:  // $2002 MSU_SEEK2
            s_msu.seek_bytes[addr & 7] = value;
            break;
        case 3: {  // $2003 MSU_SEEK3: the seek happens now
            s_msu.seek_bytes[3] = value;
            const uint32_t offset = static_cast<uint32_t>(s_msu.seek_bytes[0] | s_msu.seek_bytes[1] << 8 |
                                                          s_msu.seek_bytes[2] << 16) |
                                    static_cast<uint32_t>(s_msu.seek_bytes[3]) << 24;
            // The three lower bytes were only latched, so the game must write this one last. Bytes
            // 00 10 00 00 in hex seek to offset 4096.
            if (FILE* f = data_file()) std::fseek(f, static_cast<long>(offset), SEEK_SET);
            break;
        }
        case 4:  // $2004 MSU_TRACK low
            s_msu.track_low = value;
            break;
        case 5:  // $2005 MSU_TRACK high: selects the track
            // The low byte stays latched between selections. Low 0x2C followed by high 0x01
            // selects track 300.
            select_track(static_cast<uint16_t>(value << 8 | s_msu.track_low));
            break;
        case 6:  // $2006 MSU_VOLUME
            s_msu.volume = value;
            break;
        case 7:  // $2007 MSU_CONTROL: bit 0 play, bit 1 repeat
            s_msu.repeat = (value & 2) != 0;
            // Clearing bit 0 works as a pause: file position, phase and carried frames are kept,
            // so setting it again resumes at the same place.
            s_msu.playing = (value & 1) && s_msu.track_file && !s_msu.track_missing;
            break;
    }
    RtlApuUnlock();
}

uint8_t msu1_read(uint16_t addr) {
    if (!msu1_enabled()) return 0;
    RtlApuLock();
    uint8_t v;
    switch (addr & 7) {
        case 0:  // $2000 MSU_STATUS: revision 1, never busy
            v = static_cast<uint8_t>(1 | (s_msu.track_missing ? 8 : 0) | (s_msu.playing ? 16 : 0) |
                                     (s_msu.repeat ? 32 : 0));
            break;
        case 1: {  // $2001 MSU_READ
            FILE* f = data_file();
            const int c = f ? std::fgetc(f) : EOF;
            // Each read moves the stream on by one byte. Past the end, or with no data file, the
            // game gets 0.
            v = c == EOF ? 0 : static_cast<uint8_t>(c);
            break;
        }
        default:  // $2002-$2007 MSU_ID
            v = kMsuId[(addr & 7) - 2];
            break;
    }
    RtlApuUnlock();
    return v;
}

// ---- mixer --------------------------------------------------------------------------------------

// Reads up to `frames` stereo frames of the track into `dst`; returns the whole frames read.
static int64_t read_track_frames(int16_t* dst, int64_t frames) {
    // One element is four bytes, a left and right 16-bit sample, so a cut-off frame at the end of
    // the file is not counted.
    const size_t got = std::fread(dst, 4, static_cast<size_t>(frames), s_msu.track_file);
    if constexpr (std::endian::native == std::endian::big) {
        for (size_t i = 0; i < got * 2; i++)
            dst[i] = static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(dst[i])));
    }
    return static_cast<int64_t>(got);
}

// Adds `count` stereo frames at `rate` to what `out` already holds. It takes no lock, so the
// caller must hold the APU lock.
void msu1_mix(int16_t* out, int count, double rate) {
    if (!msu1_enabled() || !s_msu.playing || !s_msu.track_file || count <= 0 || !out) return;
    const double step = rate < 1.0 ? 1.0 : static_cast<double>(MSU1_TRACK_RATE) / rate;
    const double phase = s_mix_phase;

    // Covers the last output's source frame and the neighbour it blends with. With step 1.5, phase
    // 0 and count 4, the last position is 4.5, which needs frames 0 to 5, so need is 6.
    int64_t need = static_cast<int64_t>((count - 1) * step + phase) + 2;
    if (need < 2) need = 2;
    if (need > s_mix_buf_cap) {
        void* grown = std::realloc(s_mix_buf, static_cast<size_t>(need) * 2 * sizeof(int16_t));
        // Nothing has been read or changed yet, so the block simply goes without music and the
        // next call continues from the same place.
        if (!grown) return;
        s_mix_buf = static_cast<int16_t*>(grown);
        s_mix_buf_cap = need;
    }

    const int64_t carried = s_mix_carry_count < need ? s_mix_carry_count : need;
    std::memcpy(s_mix_buf, s_mix_carry, static_cast<size_t>(carried) * 2 * sizeof(int16_t));
    int64_t filled = carried;
    // Frames read since the last jump to the loop point; -1 before the first. A loop section
    // shorter than the block is played through as often as the block needs; one with no frames
    // (a loop point at or past the end) ends playback, as it would never fill the block.
    int64_t since_loop = -1;
    while (filled < need) {
        const int64_t got = read_track_frames(s_mix_buf + filled * 2, need - filled);
        filled += got;
        if (since_loop >= 0) since_loop += got;
        if (filled >= need) break;
        // The loop point is in frames of four bytes after any header: frame 1000 behind an 8-byte
        // header is byte 4008.
        const long loop_at = static_cast<long>(s_msu.pcm_offset) + 4L * static_cast<long>(s_msu.loop_frame);
        if (s_msu.repeat && since_loop != 0 && std::fseek(s_msu.track_file, loop_at, SEEK_SET) == 0) {
            since_loop = 0;
            continue;
        }
        s_msu.playing = false;
        // Silence fills the rest so the interpolation below never reads leftovers from an earlier
        // block.
        std::memset(s_mix_buf + filled * 2, 0, static_cast<size_t>(need - filled) * 2 * sizeof(int16_t));
        filled = need;
    }

    // Muting skips only the blending; frames were still read and the position below still
    // advances, so the track keeps its time.
    if (s_msu.volume != 0) {
        const int volume = s_msu.volume;
        for (int i = 0; i < count; i++) {
            const double p = i * step + phase;
            const int64_t h = static_cast<int64_t>(p);
            const double f = p - static_cast<double>(h);
            const int64_t ia = h < need - 1 ? h : need - 1;
            const int64_t ib = h + 1 < need - 1 ? h + 1 : need - 1;
            for (int side = 0; side < 2; side++) {
                const int a = s_mix_buf[ia * 2 + side];
                const int b = s_mix_buf[ib * 2 + side];
                // Linear interpolation between neighbouring frames: a = 100, b = 200 and f = 0.25
                // give 125.
                const int v = static_cast<int>(a + (b - a) * f);
                int sum = out[i * 2 + side] + v * volume / 255;
                // Saturates, since a sum outside 16 bits would wrap to the opposite sign and
                // click.
                if (sum > 32767) sum = 32767;
                if (sum < -32768) sum = -32768;
                out[i * 2 + side] = static_cast<int16_t>(sum);
            }
        }
    }

    const double end = count * step + phase;
    int64_t used = static_cast<int64_t>(end);
    // A large step can end beyond the frames read. With step 3 and count 2, need is 5 and end is
    // 6, so used is 5 and the remaining phase of 1 skips a frame next time.
    if (used > need) used = need;
    const int64_t left = need - used;
    // At most two frames are ever left. With step 0.5, phase 0 and count 4, need is 3 and used is
    // 2, so one frame is carried and becomes index 0 of the next block.
    s_mix_carry_count = static_cast<int>(left < MIX_CARRY_CAP ? left : MIX_CARRY_CAP);
    std::memcpy(s_mix_carry, s_mix_buf + used * 2,
                static_cast<size_t>(s_mix_carry_count) * 2 * sizeof(int16_t));
    s_mix_phase = end - static_cast<double>(used);
}
