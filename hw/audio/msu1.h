// MSU-1: the cartridge extension with a seekable data file and numbered 44,100 Hz stereo audio
// tracks, reached through the registers $2000-$2007, and the mixer that adds the playing track
// to the host's audio output. Switched on by PELLORY_MSU1 (a base path, a pack folder, or
// "1"/"on"/"auto"/"true" to take the base from the ROM path).
//
// Pack files share one base path: "<base>.msu" is the data file, "<base>-<n>.pcm" track n. A
// track file that starts with "MSU1" carries a little-endian u32 loop frame and its audio from
// byte 8; any other file is audio from byte 0 with loop frame 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr size_t MSU1_PATH_BYTES = 1024;        // base path, terminator included
constexpr size_t MSU1_TRACK_PATH_BYTES = 1056;  // a track's path, terminator included
constexpr uint32_t MSU1_TRACK_RATE = 44100;

struct Msu1State {
    bool active;         // switched on by the environment
    bool from_rom_path;  // the base comes from msu1_set_rom_path
    bool base_ready;
    char base_path[MSU1_PATH_BYTES];  // without extension
    FILE* track_file;
    uint32_t loop_frame;
    uint32_t pcm_offset;  // 8 for a tagged track, else 0
    bool playing;         // status bit 4
    bool repeat;          // status bit 5
    bool track_missing;   // status bit 3: the last track request failed
    uint8_t volume;
    uint16_t track_low;  // last value written to $2004
    FILE* data_file;
    bool data_tried;
    uint8_t seek_bytes[4];  // $2000-$2003, low byte first
};

// Names the file of track `track` for the base path; true when it wrote a non-empty path
// terminated within `capacity` (1,056) bytes.
typedef bool (*MsuTrackResolver)(void* context, const char* base_path, uint16_t track, char* out,
                                 size_t capacity);

extern "C" {

// Identification bytes read at $2002-$2007.
extern const uint8_t kMsuId[6];

// ---- msu1.cpp ---------------------------------------------------------------------------
// Closes any open pack file, zeroes the state (volume 255) and reads PELLORY_MSU1.
void msu1_init(void);
// The base from the ROM path without its extension, once, in automatic mode.
void msu1_set_rom_path(const char* rom_path);
bool msu1_enabled(void);
// Register access; both take the APU lock. Not enabled: reads give 0, writes do nothing.
uint8_t msu1_read(uint16_t addr);
void msu1_write(uint16_t addr, uint8_t value);
// Null restores the "<base>-<n>.pcm" rule.
void msu1_set_track_resolver(MsuTrackResolver resolver, void* context);
// Adds the playing track, resampled to `output_rate` Hz, into `count` interleaved stereo frames;
// the caller holds the APU lock.
void msu1_mix(int16_t* frames, int count, double output_rate);
// Turns a pack folder in the base path into folder/prefix, by the prefix with most tracks.
void msu_resolve_base_if_dir(void);

}  // extern "C"
