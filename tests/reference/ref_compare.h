// The comparison side of the differential tests: pictures brought to one form (256 or 512
// columns of 15-bit colour), work RAM compared byte by byte, and audio reduced to a loudness
// envelope and a pitch per 10 ms window, since the two emulators' samples are not expected to
// be equal one for one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- pictures ----------------------------------------------------------------------------

// A picture at the console's 15-bit precision: each pixel (R5 | G5 << 5 | B5 << 10).
struct Picture15 {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint16_t> pixels;
};

// 8-bit channels to 5 bits by dropping the low three: both sides expand 5-bit colour so that
// the top five bits survive (v << 3 | v >> 2, or v * 255 / 31 rounded down).
uint16_t ref_rgb8_to_15(uint32_t xrgb);

// Converts a 32-bit 0RGB picture, keeping every column when `keep_columns` is its width, or
// one of each pair (the first for phase 0, the second for phase 1) when it is half of it: a
// 512-column picture of a 256-column mode holds each column twice, one of a hi-res mode shows
// the sub screen in the first and the main screen in the second half-column.
Picture15 ref_picture_from_xrgb(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height,
                                uint32_t keep_columns, uint32_t phase = 0);

// A picture at 256 columns and 224 lines, whatever its size: of a 512-column picture one
// half-column of each pair (`phase` as above; ignored for narrower pictures), of a 448-line
// interlaced one the lines of one field (`field` 0 the even, 1 the odd lines), of a taller
// one the first 224 lines.
Picture15 ref_picture_normalised(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height,
                                 uint32_t phase, uint32_t field = 0);

// Decodes a PNG file (8-bit RGB or RGBA) into 0RGB pixels. False when it cannot be read.
bool ref_read_png(const std::string& path, std::vector<uint32_t>* pixels, uint32_t* width, uint32_t* height);

// Writes 0RGB pixels as an 8-bit RGB PNG file; false when it cannot be written.
bool ref_write_png(const std::string& path, const std::vector<uint32_t>& pixels, uint32_t width,
                   uint32_t height);

// The check of a picture against its committed reference PNG, shared by every suite that keeps
// reference pictures: "" when `pixels` (0RGB, alpha ignored) has the reference's size and no
// channel of any pixel differs from it by more than `tolerance` levels. Otherwise the message of
// the failure, after writing into `shots_dir` the candidate <name>.png and, when the reference
// exists, <name>_diff.png (differing pixels magenta over a dimmed reference). A reference is
// committed, or replaced, only after someone looked at the candidate and found it right.
std::string ref_check_picture(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height,
                              const std::string& reference_path, const std::string& shots_dir,
                              const std::string& name, int tolerance = 0);

struct PictureDiff {
    size_t differing = 0;  // pixels that differ
    int first_x = -1;      // the first one in row order
    int first_y = -1;
    uint16_t ours = 0;  // its colours
    uint16_t reference = 0;
    bool size_mismatch = false;
};
PictureDiff ref_compare_pictures(const Picture15& ours, const Picture15& reference);
std::string ref_describe(const PictureDiff& diff);

// ---- work RAM ----------------------------------------------------------------------------

// Bytes of work RAM set apart from the exact comparison: from `first` to `last`, in each
// group of `step` bytes the first `span`, and in each such byte the bits of `mask`.
struct ByteRange {
    uint32_t first;
    uint32_t last;
    uint32_t step;
    uint32_t span;
    uint8_t mask;
};

struct MemoryDiff {
    size_t differing = 0;  // bytes outside the excluded ranges that differ
    long first = -1;       // the first such address
    uint8_t ours = 0;
    uint8_t reference = 0;
    size_t differing_excluded = 0;  // bytes that differ only in excluded bits
    bool size_mismatch = false;
};
MemoryDiff ref_compare_memory(const uint8_t* ours, size_t ours_size, const uint8_t* reference,
                              size_t ref_size, const std::vector<ByteRange>& excluded);
std::string ref_describe(const MemoryDiff& diff);

// ---- audio -------------------------------------------------------------------------------

// Interleaved stereo 16-bit samples and their rate.
struct Audio {
    double rate = 0;
    std::vector<int16_t> samples;
};

// Reads a 16-bit PCM WAV file (mono or stereo; mono is doubled to stereo).
bool ref_read_wav(const std::string& path, Audio* out);

// Per-window summary of a stereo stream mixed to mono.
struct AudioWindow {
    double rms = 0;     // loudness, in sample units
    double period = 0;  // fundamental period in samples, 0 when the window is not periodic
};

// Windows of `window_seconds` starting `offset` samples into the stream.
std::vector<AudioWindow> ref_audio_windows(const Audio& audio, long offset, double window_seconds);

// The lag in samples (reference minus ours) that best lines the two loudness contours up,
// searched in [-max_lag, max_lag]: the two emulators may start producing sound a frame apart.
long ref_audio_best_lag(const Audio& ours, const Audio& reference, long max_lag);

struct AudioTolerance {
    double silence_rms;      // both below: silent, nothing more to compare
    double relative_rms;     // loudness may lie outside the reference's range over the window
    double absolute_rms;     // and its neighbours by this fraction of the louder one plus this
    double relative_period;  // periods of two periodic windows may differ by this fraction
};

struct AudioDiff {
    size_t windows = 0;       // windows compared
    size_t loud_windows = 0;  // windows where at least one side was above silence
    size_t envelope_failures = 0;
    size_t pitch_compared = 0;
    size_t pitch_failures = 0;
    long lag = 0;
    long first_failure = -1;  // window number
    AudioWindow first_ours;
    AudioWindow first_reference;
};
AudioDiff ref_compare_audio(const Audio& ours, const Audio& reference, double window_seconds, long max_lag,
                            const AudioTolerance& tolerance);
std::string ref_describe(const AudioDiff& diff);

// The comparison the differential suites use between our sound and the reference core's:
// 10 ms windows after the best alignment within 100 ms. Loudness within 10 % (+ 48, about
// -57 dBFS, for the quantisation of quiet tails) of the range the reference spans over the same
// window and its two neighbours, since a key-on or key-off written through the ports may reach
// the S-DSP a few milliseconds apart in the two emulators; pitch within 1 % in every window that
// is periodic on both sides; windows quieter than 32 on both sides count as silence. The two
// S-DSPs are not expected to agree sample for sample (their APUs start at different phases of
// the master clock), so only envelope and pitch are compared.
AudioDiff ref_compare_emulator_audio(const Audio& ours, const Audio& reference);
// Agreement under that comparison: sound on at least one side and no window out of tolerance.
bool ref_audio_agrees(const AudioDiff& diff);
