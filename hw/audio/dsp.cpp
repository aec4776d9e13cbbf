// S-DSP: one stereo frame per call, decoded a whole BRR block at a time.
#include "hw/audio/dsp.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "core/snapshot_stream.h"
#include "hw/audio/audio_trace.h"
#include "hw/audio/dsp_shadow.h"

// Frames per envelope, gain or noise step for each 5-bit rate; 0 never steps.
static const uint16_t rateValues[32] = {
    0,  2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256, 192, 160, 128, 96, 80,
    64, 48,   40,   32,   24,   20,  16,  12,  10,  8,   6,   5,   4,   3,   2,  1,
};

// The console's 4-point Gaussian interpolation kernel: entries f, 256 + f, 511 - f and 255 - f
// weight the four input samples; each such quadruple sums to 2047-2049.
// clang-format off
static const uint16_t gaussValues[512] = {
    0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000,
    0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x002, 0x002, 0x002, 0x002, 0x002,
    0x002, 0x002, 0x003, 0x003, 0x003, 0x003, 0x003, 0x004, 0x004, 0x004, 0x004, 0x004, 0x005, 0x005, 0x005, 0x005,
    0x006, 0x006, 0x006, 0x006, 0x007, 0x007, 0x007, 0x008, 0x008, 0x008, 0x009, 0x009, 0x009, 0x00A, 0x00A, 0x00A,
    0x00B, 0x00B, 0x00B, 0x00C, 0x00C, 0x00D, 0x00D, 0x00E, 0x00E, 0x00F, 0x00F, 0x00F, 0x010, 0x010, 0x011, 0x011,
    0x012, 0x013, 0x013, 0x014, 0x014, 0x015, 0x015, 0x016, 0x017, 0x017, 0x018, 0x018, 0x019, 0x01A, 0x01B, 0x01B,
    0x01C, 0x01D, 0x01D, 0x01E, 0x01F, 0x020, 0x020, 0x021, 0x022, 0x023, 0x024, 0x024, 0x025, 0x026, 0x027, 0x028,
    0x029, 0x02A, 0x02B, 0x02C, 0x02D, 0x02E, 0x02F, 0x030, 0x031, 0x032, 0x033, 0x034, 0x035, 0x036, 0x037, 0x038,
    0x03A, 0x03B, 0x03C, 0x03D, 0x03E, 0x040, 0x041, 0x042, 0x043, 0x045, 0x046, 0x047, 0x049, 0x04A, 0x04C, 0x04D,
    0x04E, 0x050, 0x051, 0x053, 0x054, 0x056, 0x057, 0x059, 0x05A, 0x05C, 0x05E, 0x05F, 0x061, 0x063, 0x064, 0x066,
    0x068, 0x06A, 0x06B, 0x06D, 0x06F, 0x071, 0x073, 0x075, 0x076, 0x078, 0x07A, 0x07C, 0x07E, 0x080, 0x082, 0x084,
    0x086, 0x089, 0x08B, 0x08D, 0x08F, 0x091, 0x093, 0x096, 0x098, 0x09A, 0x09C, 0x09F, 0x0A1, 0x0A3, 0x0A6, 0x0A8,
    0x0AB, 0x0AD, 0x0AF, 0x0B2, 0x0B4, 0x0B7, 0x0BA, 0x0BC, 0x0BF, 0x0C1, 0x0C4, 0x0C7, 0x0C9, 0x0CC, 0x0CF, 0x0D2,
    0x0D4, 0x0D7, 0x0DA, 0x0DD, 0x0E0, 0x0E3, 0x0E6, 0x0E9, 0x0EC, 0x0EF, 0x0F2, 0x0F5, 0x0F8, 0x0FB, 0x0FE, 0x101,
    0x104, 0x107, 0x10B, 0x10E, 0x111, 0x114, 0x118, 0x11B, 0x11E, 0x122, 0x125, 0x129, 0x12C, 0x130, 0x133, 0x137,
    0x13A, 0x13E, 0x141, 0x145, 0x148, 0x14C, 0x150, 0x153, 0x157, 0x15B, 0x15F, 0x162, 0x166, 0x16A, 0x16E, 0x172,
    0x176, 0x17A, 0x17D, 0x181, 0x185, 0x189, 0x18D, 0x191, 0x195, 0x19A, 0x19E, 0x1A2, 0x1A6, 0x1AA, 0x1AE, 0x1B2,
    0x1B7, 0x1BB, 0x1BF, 0x1C3, 0x1C8, 0x1CC, 0x1D0, 0x1D5, 0x1D9, 0x1DD, 0x1E2, 0x1E6, 0x1EB, 0x1EF, 0x1F3, 0x1F8,
    0x1FC, 0x201, 0x205, 0x20A, 0x20F, 0x213, 0x218, 0x21C, 0x221, 0x226, 0x22A, 0x22F, 0x233, 0x238, 0x23D, 0x241,
    0x246, 0x24B, 0x250, 0x254, 0x259, 0x25E, 0x263, 0x267, 0x26C, 0x271, 0x276, 0x27B, 0x280, 0x284, 0x289, 0x28E,
    0x293, 0x298, 0x29D, 0x2A2, 0x2A6, 0x2AB, 0x2B0, 0x2B5, 0x2BA, 0x2BF, 0x2C4, 0x2C9, 0x2CE, 0x2D3, 0x2D8, 0x2DC,
    0x2E1, 0x2E6, 0x2EB, 0x2F0, 0x2F5, 0x2FA, 0x2FF, 0x304, 0x309, 0x30E, 0x313, 0x318, 0x31D, 0x322, 0x326, 0x32B,
    0x330, 0x335, 0x33A, 0x33F, 0x344, 0x349, 0x34E, 0x353, 0x357, 0x35C, 0x361, 0x366, 0x36B, 0x370, 0x374, 0x379,
    0x37E, 0x383, 0x388, 0x38C, 0x391, 0x396, 0x39B, 0x39F, 0x3A4, 0x3A9, 0x3AD, 0x3B2, 0x3B7, 0x3BB, 0x3C0, 0x3C5,
    0x3C9, 0x3CE, 0x3D2, 0x3D7, 0x3DC, 0x3E0, 0x3E5, 0x3E9, 0x3ED, 0x3F2, 0x3F6, 0x3FB, 0x3FF, 0x403, 0x408, 0x40C,
    0x410, 0x415, 0x419, 0x41D, 0x421, 0x425, 0x42A, 0x42E, 0x432, 0x436, 0x43A, 0x43E, 0x442, 0x446, 0x44A, 0x44E,
    0x452, 0x455, 0x459, 0x45D, 0x461, 0x465, 0x468, 0x46C, 0x470, 0x473, 0x477, 0x47A, 0x47E, 0x481, 0x485, 0x488,
    0x48C, 0x48F, 0x492, 0x496, 0x499, 0x49C, 0x49F, 0x4A2, 0x4A6, 0x4A9, 0x4AC, 0x4AF, 0x4B2, 0x4B5, 0x4B7, 0x4BA,
    0x4BD, 0x4C0, 0x4C3, 0x4C5, 0x4C8, 0x4CB, 0x4CD, 0x4D0, 0x4D2, 0x4D5, 0x4D7, 0x4D9, 0x4DC, 0x4DE, 0x4E0, 0x4E3,
    0x4E5, 0x4E7, 0x4E9, 0x4EB, 0x4ED, 0x4EF, 0x4F1, 0x4F3, 0x4F5, 0x4F6, 0x4F8, 0x4FA, 0x4FB, 0x4FD, 0x4FF, 0x500,
    0x502, 0x503, 0x504, 0x506, 0x507, 0x508, 0x50A, 0x50B, 0x50C, 0x50D, 0x50E, 0x50F, 0x510, 0x511, 0x511, 0x512,
    0x513, 0x514, 0x514, 0x515, 0x516, 0x516, 0x517, 0x517, 0x517, 0x518, 0x518, 0x518, 0x518, 0x518, 0x519, 0x519,
};
// clang-format on

// Snapshot layout: 86 bytes per voice with its reserved bytes; the block holds the registers,
// the voices, 27 bytes of globals (dir_page to fir_index), the FIR state and the ring.
static_assert(2 + 2 + 1 + 1 + sizeof(DspVoice::decoded) + 1 + 1 + 2 + 1 + 1 + 2 + 2 + 1 + 1 +
                      sizeof(DspVoice::rates) + 2 + 1 + 1 + 2 + 1 + 1 + 1 + 1 + 2 + 2 + 1 + 1 + 2 + 1 + 1 +
                      1 + 1 ==
                  DSP_VOICE_BLOCK_SIZE,
              "a voice is 86 bytes in the snapshot");
// The last 4 + 4 + 4 bytes are the two ring counters and four reserved bytes. Saved state that
// grows must take its space from reserved bytes, or this size and the snapshots change.
static_assert(sizeof(Dsp::regs) + 8 * DSP_VOICE_BLOCK_SIZE + 27 + sizeof(Dsp::fir_coeffs) + 1 +
                      sizeof(Dsp::fir_left) + sizeof(Dsp::fir_right) + sizeof(Dsp::out_frames) + 4 + 4 + 4 ==
                  DSP_BLOCK_SIZE,
              "the S-DSP block is 33,664 bytes");

// Indexes into DspVoice::rates, in the order the snapshot stores them.
enum { RATE_ATTACK = 0, RATE_DECAY = 1, RATE_SUSTAIN = 2, RATE_GAIN = 3 };
// These values are written to snapshots as env_state, so renumbering them would change the meaning
// of saved states.
enum { ENV_ATTACK = 0, ENV_DECAY = 1, ENV_SUSTAIN = 2, ENV_RELEASE = 4 };

static inline int clamp16(int v) {
    return v < -32768 ? -32768 : v > 32767 ? 32767 : v;
}

// Addresses wrap at 64 KB, so a block or table that runs past 0xFFFF continues at 0.
static inline uint8_t ram_at(const Dsp* d, uint32_t addr) {
    return d->apu_ram[addr & 0xFFFF];
}

// Reads a word of the voice's 4-byte sample directory entry: offset 0 is the start address, offset
// 2 the loop address. With dir_page 0x0300 and source 5 these are at 0x0314 and 0x0316.
static inline uint16_t dir_word(const Dsp* d, const DspVoice* v, uint32_t offset) {
    uint32_t at = static_cast<uint32_t>(d->dir_page) + v->source * 4u + offset;
    return static_cast<uint16_t>(ram_at(d, at) | (ram_at(d, at + 1) << 8));
}

// ---- Lifecycle ----------------------------------------------------------------------------
Dsp* dsp_init(uint8_t* apu_ram) {
    // Zeroed memory is not the reset state: dsp_reset also sets nonzero values such as the noise
    // seed and an echo delay of 1, and it is not called here.
    Dsp* d = static_cast<Dsp*>(calloc(1, sizeof(Dsp)));
    if (!d) return nullptr;
    d->apu_ram = apu_ram;
    d->shadow = dsp_shadow_create();
    return d;
}

// Frees the shadow and the Dsp itself; the APU RAM belongs to the caller and is left alone.
void dsp_free(Dsp* d) {
    if (!d) return;
    dsp_shadow_free(d->shadow);
    free(d);
}

// Puts the chip state and the output ring back to their start; the RAM pointer and the shadow are
// kept.
void dsp_reset(Dsp* d) {
    memset(d->regs, 0, sizeof(d->regs));
    d->regs[0x7C] = 0xFF;
    memset(d->voices, 0, sizeof(d->voices));
    d->dir_page = 0;
    d->even_sample = false;
    d->mute = true;
    d->soft_reset = true;
    d->master_left = d->master_right = 0;
    // The noise generator needs a nonzero seed, because a value of 0 steps to 0 again.
    d->noise = -16384;
    d->noise_rate = 0;
    d->noise_counter = 0;
    d->echo_writes = false;
    d->echo_left = d->echo_right = 0;
    d->echo_feedback = 0;
    d->echo_start = 0;
    // The delay is at least one frame, so the countdown in dsp_echo starts at 1 and reaches 0 on
    // the first frame.
    d->echo_delay = 1;
    d->echo_remaining = 1;
    d->echo_index = 0;
    d->fir_index = 0;
    memset(d->fir_coeffs, 0, sizeof(d->fir_coeffs));
    memset(d->fir_left, 0, sizeof(d->fir_left));
    memset(d->fir_right, 0, sizeof(d->fir_right));
    memset(d->out_frames, 0, sizeof(d->out_frames));
    d->out_write = 0;
    d->out_read = 0;
}

// ---- Snapshot -----------------------------------------------------------------------------
static void reserved_bytes(SnapshotStream* st, uint32_t n) {
    // Works in both directions: zeros go out when saving, and whatever comes in when loading is
    // thrown away. `n` must not exceed the 8 bytes here.
    uint8_t zero[8] = {0};
    snapshot_stream_bytes(st, zero, n);
}

static void i8_field(SnapshotStream* st, int8_t* v) {
    snapshot_stream_u8(st, reinterpret_cast<uint8_t*>(v));
}
static void i16_field(SnapshotStream* st, int16_t* v) {
    snapshot_stream_u16(st, reinterpret_cast<uint16_t*>(v));
}

// The order and the reserved bytes are the snapshot format. Saving and loading share this one
// list, so the two cannot drift apart, but moving a field breaks existing snapshots.
static void voice_saveload(DspVoice* v, SnapshotStream* st) {
    snapshot_stream_u16(st, &v->pitch);
    snapshot_stream_u16(st, &v->pitch_counter);
    snapshot_stream_bool(st, &v->pitch_mod);
    reserved_bytes(st, 1);
    // Three samples carried over from the previous block, then the 16 of the current one.
    for (int i = 0; i < 19; i++) i16_field(st, &v->decoded[i]);
    snapshot_stream_u8(st, &v->source);
    reserved_bytes(st, 1);
    snapshot_stream_u16(st, &v->brr_address);
    snapshot_stream_u8(st, &v->brr_flags);
    reserved_bytes(st, 1);
    i16_field(st, &v->brr_prev1);
    i16_field(st, &v->brr_prev2);
    snapshot_stream_bool(st, &v->use_noise);
    reserved_bytes(st, 1);
    for (int i = 0; i < 4; i++) snapshot_stream_u16(st, &v->rates[i]);
    snapshot_stream_u16(st, &v->rate_counter);
    snapshot_stream_u8(st, &v->env_state);
    reserved_bytes(st, 1);
    snapshot_stream_u16(st, &v->sustain_level);
    snapshot_stream_bool(st, &v->use_gain);
    snapshot_stream_u8(st, &v->gain_mode);
    snapshot_stream_bool(st, &v->direct_gain);
    reserved_bytes(st, 1);
    snapshot_stream_u16(st, &v->gain_value);
    snapshot_stream_u16(st, &v->envelope);
    snapshot_stream_bool(st, &v->key_on);
    snapshot_stream_bool(st, &v->key_off);
    i16_field(st, &v->output);
    i8_field(st, &v->volume_left);
    i8_field(st, &v->volume_right);
    snapshot_stream_bool(st, &v->echo_on);
    reserved_bytes(st, 1);
}

// At most a full ring may be unread; a larger distance keeps the newest frames.
static void clamp_ring_counters(Dsp* d) {
    // The counters run freely and wrap, so the unsigned difference is the fill level even across
    // the wrap: write 5 and read 0xFFFFFFFE give 7.
    if (d->out_write - d->out_read > DSP_RING_FRAMES) d->out_read = d->out_write - DSP_RING_FRAMES;
}

// A loaded block is untrusted: every value that indexes, bounds a loop or scales a level is
// brought back into the range the chip itself can produce.
static void dsp_clamp_loaded(Dsp* d) {
    for (int i = 0; i < 8; i++) {
        DspVoice* v = &d->voices[i];
        v->pitch &= 0x3FFF;
        v->brr_flags &= 3;
        v->gain_mode &= 3;
        // The accepted states are not consecutive, so each is tested by name and any other value
        // becomes release.
        if (v->env_state != ENV_ATTACK && v->env_state != ENV_DECAY && v->env_state != ENV_SUSTAIN)
            v->env_state = ENV_RELEASE;
        if (v->envelope > 2047) v->envelope = 2047;
        if (v->gain_value > 2047) v->gain_value = 2047;
        for (int r = 0; r < 4; r++)
            if (v->rates[r] > 2048) v->rates[r] = 2048;
        // 2048 is the highest level ADSR2 can set: (7 + 1) * 256.
        if (v->sustain_level > 2048) v->sustain_level = 2048;
    }
    if (d->noise_rate > 2048) d->noise_rate = 2048;
    d->fir_index &= 7;
    // The longest echo buffer is 15 << 9 frames.
    if (d->echo_delay == 0 || d->echo_delay > 7680) d->echo_delay = 7680;
    // Must follow the check of echo_delay, whose corrected value it uses. A countdown of 0 would
    // wrap to 65535 at the next decrement.
    if (d->echo_remaining == 0 || d->echo_remaining > 7680) d->echo_remaining = d->echo_delay;
    if (d->echo_index >= 7680) d->echo_index = 0;
    clamp_ring_counters(d);
}

void dsp_saveload(Dsp* d, SnapshotStream* st) {
    snapshot_stream_bytes(st, d->regs, sizeof(d->regs));
    for (int i = 0; i < 8; i++) voice_saveload(&d->voices[i], st);
    snapshot_stream_u16(st, &d->dir_page);
    snapshot_stream_bool(st, &d->even_sample);
    snapshot_stream_bool(st, &d->mute);
    snapshot_stream_bool(st, &d->soft_reset);
    i8_field(st, &d->master_left);
    i8_field(st, &d->master_right);
    reserved_bytes(st, 1);
    i16_field(st, &d->noise);
    snapshot_stream_u16(st, &d->noise_rate);
    snapshot_stream_u16(st, &d->noise_counter);
    snapshot_stream_bool(st, &d->echo_writes);
    i8_field(st, &d->echo_left);
    i8_field(st, &d->echo_right);
    i8_field(st, &d->echo_feedback);
    snapshot_stream_u16(st, &d->echo_start);
    snapshot_stream_u16(st, &d->echo_delay);
    snapshot_stream_u16(st, &d->echo_remaining);
    snapshot_stream_u16(st, &d->echo_index);
    snapshot_stream_u8(st, &d->fir_index);
    for (int i = 0; i < 8; i++) i8_field(st, &d->fir_coeffs[i]);
    reserved_bytes(st, 1);
    for (int i = 0; i < 8; i++) i16_field(st, &d->fir_left[i]);
    for (int i = 0; i < 8; i++) i16_field(st, &d->fir_right[i]);
    // The ring is nine tenths of the block and rollback saves it every frame: on a little-endian
    // host its memory already is the stream's image, so it moves in one transfer (measured: a
    // rollback load went from 182 to about 23 microseconds in Release).
    if constexpr (std::endian::native == std::endian::little) {
        snapshot_stream_bytes(st, d->out_frames, sizeof d->out_frames);
    } else {
        for (uint32_t i = 0; i < DSP_RING_FRAMES; i++) {
            i16_field(st, &d->out_frames[i][0]);
            i16_field(st, &d->out_frames[i][1]);
        }
    }
    snapshot_stream_u32(st, &d->out_write);
    snapshot_stream_u32(st, &d->out_read);
    reserved_bytes(st, 4);
    // Loading needs the clamps; saving must leave the live state as it is.
    if (!snapshot_stream_saving(st)) dsp_clamp_loaded(d);
}

// ---- Registers ----------------------------------------------------------------------------
uint8_t dsp_read(Dsp* d, uint8_t reg) {
    return d->regs[reg & 0x7F];
}

// clang-format off
void dsp_write(Dsp* d, uint8_t reg, uint8_t value) {
    // Addresses from 0x80 up mirror the lower half. The mask also keeps reg >> 4 within the eight
    // voices and eight FIR coefficients.
    reg &= 0x7F;
    // Traced before the switch, so a write to ENDX is recorded with the value given and not with
    // the 0 that is stored.
    audio_trace_on_reg_write(reg, value);
    DspVoice* v = &d->voices[reg >> 4];
    switch (reg & 0x0F) {
        case 0x0: v->volume_left = static_cast<int8_t>(value); break;   // VOLL
        case 0x1: v->volume_right = static_cast<int8_t>(value); break;  // VOLR
        case 0x2: v->pitch = static_cast<uint16_t>((v->pitch & 0x3F00) | value); break;  // PITCHL
        // Each pitch register replaces its own part of the 14-bit pitch and keeps the other. The
        // result stays at or below 0x3FFF, which dsp_cycle relies on.
        case 0x3: v->pitch = static_cast<uint16_t>(((value << 8) | (v->pitch & 0xFF)) & 0x3FFF); break;  // PITCHH
        case 0x4: v->source = value; break;  // SRCN
        case 0x5:  // ADSR1
            // The attack field picks the odd table entries and the decay field the even ones from
            // 16 up. For 0x8F the attack rate is rateValues[31] = 1, the decay rate is
            // rateValues[16] = 64, and the envelope follows ADSR.
            v->rates[RATE_ATTACK] = rateValues[(value & 15) * 2 + 1];
            v->rates[RATE_DECAY] = rateValues[((value >> 4) & 7) * 2 + 16];
            v->use_gain = (value & 0x80) == 0;
            break;
        case 0x6:  // ADSR2
            v->rates[RATE_SUSTAIN] = rateValues[value & 31];
            // 0x60 gives a sustain level of 1024. The top setting gives 2048, above the highest
            // envelope level of 2047, so decay then turns into sustain at its first step.
            v->sustain_level = static_cast<uint16_t>(((value >> 5) + 1) * 256);
            break;
        case 0x7:  // GAIN
            v->direct_gain = (value & 0x80) == 0;
            // With bit 7 set the low bits are a mode and a rate; otherwise they are the level
            // itself, 0x7F giving 2032. The fields of the form not in use keep their old values.
            if (value & 0x80) {
                v->gain_mode = (value >> 5) & 3;
                v->rates[RATE_GAIN] = rateValues[value & 31];
            } else {
                v->gain_value = static_cast<uint16_t>(value * 16);
            }
            break;
        case 0xF: d->fir_coeffs[reg >> 4] = static_cast<int8_t>(value); break;  // FIRx
        case 0xC:
            switch (reg) {
                case 0x0C: d->master_left = static_cast<int8_t>(value); break;   // MVOLL
                case 0x1C: d->master_right = static_cast<int8_t>(value); break;  // MVOLR
                case 0x2C: d->echo_left = static_cast<int8_t>(value); break;     // EVOLL
                case 0x3C: d->echo_right = static_cast<int8_t>(value); break;    // EVOLR
                case 0x4C:  // KON
                    // Just notes the request; dsp_envelope acts on it on a frame with even_sample
                    // set. A later write with the bit clear before then withdraws it.
                    for (int i = 0; i < 8; i++) d->voices[i].key_on = (value >> i) & 1;
                    break;
                case 0x5C:  // KOF
                    for (int i = 0; i < 8; i++) d->voices[i].key_off = (value >> i) & 1;
                    break;
                case 0x6C:  // FLG
                    d->soft_reset = (value & 0x80) != 0;
                    d->mute = (value & 0x40) != 0;
                    // The FLG bit disables echo writes, hence the inversion.
                    d->echo_writes = (value & 0x20) == 0;
                    d->noise_rate = rateValues[value & 31];
                    break;
                case 0x7C: value = 0; break;  // ENDX: any write clears it
            }
            break;
        case 0xD:
            switch (reg) {
                case 0x0D: d->echo_feedback = static_cast<int8_t>(value); break;  // EFB
                case 0x2D:  // PMON
                    for (int i = 0; i < 8; i++) d->voices[i].pitch_mod = (value >> i) & 1;
                    break;
                case 0x3D:  // NON
                    for (int i = 0; i < 8; i++) d->voices[i].use_noise = (value >> i) & 1;
                    break;
                case 0x4D:  // EON
                    for (int i = 0; i < 8; i++) d->voices[i].echo_on = (value >> i) & 1;
                    break;
                case 0x5D: d->dir_page = static_cast<uint16_t>(value << 8); break;    // DIR
                case 0x6D: d->echo_start = static_cast<uint16_t>(value << 8); break;  // ESA
                case 0x7D:  // EDL
                    // Each step is 512 frames of 4 bytes, so a setting of 5 is 2560 frames or
                    // 10240 bytes. The new length takes effect when dsp_echo finishes its current
                    // pass.
                    d->echo_delay = (value & 15) ? static_cast<uint16_t>((value & 15) << 9) : 1;
                    break;
            }
            break;
        default: break;  // ENVX, OUTX and the unused slots are only stored
    }
    d->regs[reg] = value;
}
// clang-format on

// ---- Voices -------------------------------------------------------------------------------
static void brr_decode_block(Dsp* d, DspVoice* v, int vi) {
    // The last three samples move to the front, because the interpolation reads four neighbours
    // and its window would otherwise break at the block border.
    v->decoded[0] = v->decoded[16];
    v->decoded[1] = v->decoded[17];
    v->decoded[2] = v->decoded[18];
    // These flags are still those of the block just finished, so its end is handled when the next
    // block is needed, not when it was decoded.
    if (v->brr_flags & 1) {
        v->brr_address = dir_word(d, v, 2);
        if (!(v->brr_flags & 2)) {
            // An end without loop silences the voice at once. Decoding still goes on from the loop
            // address.
            v->env_state = ENV_RELEASE;
            v->envelope = 0;
        }
        // ENDX gets the voice's bit for a looping end as well.
        d->regs[0x7C] |= static_cast<uint8_t>(1 << vi);
    }
    uint8_t header = ram_at(d, v->brr_address);
    v->brr_address++;
    // For a header of 0xC3 the flags are 3 (end and loop), the filter is 0 and the shift is 12.
    v->brr_flags = header & 3;
    int filter = (header >> 2) & 3;
    int shift = header >> 4;
    for (int i = 0; i < 16; i++) {
        uint8_t byte = ram_at(d, v->brr_address);
        int nibble = (i & 1) ? (byte & 15) : (byte >> 4);
        if (i & 1) v->brr_address++;
        // Sign-extends 4 bits: 15 becomes 7 - 8 = -1, and 7 becomes 15 - 8 = 7.
        int n = (nibble ^ 8) - 8;
        // At shift 12 a nibble of -1 gives -4096 >> 1 = -2048. Shifts 13 to 15 ignore the size of
        // the nibble and leave -2048 or 0.
        int x = shift <= 12 ? (n * (1 << shift)) >> 1 : (n < 0 ? -2048 : 0);
        int a = v->brr_prev1;
        int b = v->brr_prev2;
        // Filters 1 to 3 predict from the last two decoded samples. The shifts round down, so
        // writing these sums as plain fractions would change the low bits, and the error would
        // carry into later samples.
        switch (filter) {
            case 1: x += a + ((-a) >> 4); break;
            case 2: x += 2 * a + ((-3 * a) >> 5) - b + (b >> 4); break;
            case 3: x += 2 * a + ((-13 * a) >> 6) - b + ((3 * b) >> 4); break;
            default: break;
        }
        x = clamp16(x);
        // Keeps 15 bits and wraps instead of clamping: 20000 doubles to 40000, which reads as
        // -25536 and halves to -12768.
        x = static_cast<int16_t>(static_cast<uint16_t>(x * 2)) >> 1;
        v->decoded[3 + i] = static_cast<int16_t>(x);
        v->brr_prev2 = static_cast<int16_t>(a);
        v->brr_prev1 = static_cast<int16_t>(x);
    }
}

// Blends four neighbouring samples, with `index` 0-15 as the oldest and `fraction` as the position
// in 1/256 steps. Four samples of 1000 at fraction 0 give 361 + 1274 + 365 + 0 = 2000, halved to
// 1000.
int16_t dsp_getSample(Dsp* d, int voice, int index, int fraction) {
    const int16_t* s = d->voices[voice & 7].decoded + (index & 15);
    int f = fraction & 255;
    int t = ((gaussValues[255 - f] * s[0]) >> 10) + ((gaussValues[511 - f] * s[1]) >> 10) +
            ((gaussValues[256 + f] * s[2]) >> 10);
    // The sum of the first three terms wraps to 16 bits, and clamping starts with the fourth.
    // Clamping throughout would give another result for loud input.
    t = static_cast<int16_t>(t);
    t += (gaussValues[f] * s[3]) >> 10;
    t = clamp16(t);
    return static_cast<int16_t>(t >> 1);
}

// Follows the level into decay and sustain as the hardware does, also under GAIN.
static inline void env_follow_state(DspVoice* v, int e, bool clamped) {
    if (v->env_state == ENV_ATTACK && (e >= 2016 || clamped)) {
        v->env_state = ENV_DECAY;
    } else if (v->env_state == ENV_DECAY && e < v->sustain_level) {
        v->env_state = ENV_SUSTAIN;
    }
}

// Counts frames towards one step at `rate`; true when the step is due.
static inline bool env_tick(DspVoice* v, uint16_t rate) {
    // The counter stands still at rate 0 and is shared by all phases, so a change of phase goes on
    // from the frames already counted.
    if (rate == 0) return false;
    v->rate_counter++;
    // Tests for less-than, not equality, so a rate lowered below the current count makes a step
    // due at once instead of waiting for the counter to wrap.
    if (v->rate_counter < rate) return false;
    v->rate_counter = 0;
    return true;
}

// Returns the new envelope level, or -1 for silence (level 0, output 0).
static int dsp_envelope(Dsp* d, DspVoice* v) {
    // Key changes are looked at on every second frame. Key-off wins, and a key-on held back by it
    // stays pending until key-off is cleared.
    if (d->even_sample) {
        if (v->key_off) {
            v->env_state = ENV_RELEASE;
        } else if (v->key_on) {
            v->key_on = false;
            // Clears the end flag of the old sample; otherwise the next decode would jump to the
            // loop address instead of using the start address set here.
            v->brr_flags = 0;
            v->brr_address = dir_word(d, v, 0);
            // The voice plays these zeros until pitch_counter next overflows and the first block
            // is decoded.
            memset(v->decoded, 0, sizeof(v->decoded));
            v->envelope = 0;
            v->env_state = ENV_ATTACK;
        }
    }
    // Comes after the key handling, so a key-on that arrives during soft reset is used up and the
    // voice still ends in release.
    if (d->soft_reset) {
        v->env_state = ENV_RELEASE;
        v->envelope = 0;
        return -1;
    }
    int e = v->envelope;
    if (v->env_state == ENV_RELEASE) {
        // Release falls by 8 each frame whatever the rates say: from 2047 it takes 256 frames to
        // silence.
        e -= 8;
        if (e < 0) {
            v->envelope = 0;
            return -1;
        }
        v->envelope = static_cast<uint16_t>(e);
        return e;
    }
    if (!v->use_gain) {
        uint16_t rate = v->env_state == ENV_ATTACK  ? v->rates[RATE_ATTACK]
                        : v->env_state == ENV_DECAY ? v->rates[RATE_DECAY]
                                                    : v->rates[RATE_SUSTAIN];
        if (!env_tick(v, rate)) return e;
        if (v->env_state == ENV_ATTACK) {
            // The fastest attack rises by 1024 a frame, so it reaches full level in two steps:
            // 1024, then 2048 cut to 2047.
            e += v->rates[RATE_ATTACK] == 1 ? 1024 : 32;
            if (e > 2047) {
                e = 2047;
                v->env_state = ENV_DECAY;
            } else if (e >= 2016) {
                v->env_state = ENV_DECAY;
            }
        } else {
            // An exponential fall: 2047 drops by 8 to 2039, while levels up to 256 drop by 1. At 0
            // the two terms cancel and the level stays 0.
            e = e - 1 - ((e - 1) >> 8);
            if (e < 0) e = 0;
            if (v->env_state == ENV_DECAY && e < v->sustain_level) v->env_state = ENV_SUSTAIN;
        }
    } else if (v->direct_gain) {
        e = v->gain_value;
    } else {
        if (!env_tick(v, v->rates[RATE_GAIN])) return e;
        bool clamped = false;
        switch (v->gain_mode) {
            case 0:
                e -= 32;
                if (e < 0) e = 0;
                break;
            case 1:
                e = e - 1 - ((e - 1) >> 8);
                if (e < 0) e = 0;
                break;
            case 2: e += 32; break;
            // The bent rise: steps of 32 up to 1536, then steps of 8.
            default: e += e < 1536 ? 32 : 8; break;
        }
        if (e > 2047) {
            e = 2047;
            clamped = true;
        }
        env_follow_state(v, e, clamped);
    }
    v->envelope = static_cast<uint16_t>(e);
    return e;
}

// ---- Echo and output ----------------------------------------------------------------------
static inline int16_t ram_word(const Dsp* d, uint32_t addr) {
    return static_cast<int16_t>(static_cast<uint16_t>(ram_at(d, addr) | (ram_at(d, addr + 1) << 8)));
}

static inline void ram_put_word(Dsp* d, uint32_t addr, int v) {
    d->apu_ram[addr & 0xFFFF] = static_cast<uint8_t>(v);
    d->apu_ram[(addr + 1) & 0xFFFF] = static_cast<uint8_t>(v >> 8);
}

// `fir_index` is the slot of the newest input, so the slot after it is the oldest. Coefficients
// 0-6 go from the oldest up and their sum wraps to 16 bits; coefficient 7 weights the newest and
// is added before the clamp. The lowest bit of the result is cleared.
static int fir_filter(const Dsp* d, const int16_t* taps) {
    int sum = 0;
    for (int k = 0; k < 7; k++) sum += (d->fir_coeffs[k] * taps[(d->fir_index + k + 1) & 7]) >> 6;
    sum = static_cast<int16_t>(sum);
    sum += static_cast<int16_t>((d->fir_coeffs[7] * taps[d->fir_index]) >> 6);
    return clamp16(sum) & ~1;
}

static void dsp_echo(Dsp* d, int* left, int* right) {
    // The 16-bit cast wraps the echo buffer inside the APU RAM.
    uint32_t a = static_cast<uint16_t>(d->echo_start + d->echo_index * 4);
    // The old buffer content must be read before it is overwritten below: it is the sound written
    // one echo delay ago.
    d->fir_left[d->fir_index] = static_cast<int16_t>(ram_word(d, a) >> 1);
    d->fir_right[d->fir_index] = static_cast<int16_t>(ram_word(d, a + 2) >> 1);
    int fl = fir_filter(d, d->fir_left);
    int fr = fir_filter(d, d->fir_right);

    int el = 0;
    int er = 0;
    // The echo input is built from the voices' own outputs, so neither the master volume nor the
    // shadow mix in *left and *right reaches the echo buffer.
    for (int i = 0; i < 8; i++) {
        const DspVoice* v = &d->voices[i];
        if (!v->echo_on) continue;
        el = clamp16(el + ((v->volume_left * v->output) >> 6));
        er = clamp16(er + ((v->volume_right * v->output) >> 6));
    }
    // With writes off, the buffer is still read and filtered, so its content repeats without
    // change.
    if (d->echo_writes) {
        int wl = clamp16(el + ((fl * d->echo_feedback) >> 7)) & ~1;
        int wr = clamp16(er + ((fr * d->echo_feedback) >> 7)) & ~1;
        ram_put_word(d, a, wl);
        ram_put_word(d, a + 2, wr);
    }
    d->echo_index++;
    d->echo_remaining--;
    d->fir_index = (d->fir_index + 1) & 7;
    // echo_delay is read just here, so a new EDL value waits until the running pass ends.
    if (d->echo_remaining == 0) {
        d->echo_index = 0;
        d->echo_remaining = d->echo_delay;
    }
    // Mute silences the finished frame, dry part included, but the echo above keeps running and is
    // in step when mute ends.
    if (d->mute) {
        *left = 0;
        *right = 0;
    } else {
        *left = clamp16(*left + ((d->echo_left * fl) >> 7));
        *right = clamp16(*right + ((d->echo_right * fr) >> 7));
    }
}

static inline void dsp_noise_step(Dsp* d) {
    if (d->noise_rate == 0) return;
    d->noise_counter++;
    if (d->noise_counter < d->noise_rate) return;
    d->noise_counter = 0;
    // A 15-bit shift register whose new top bit is the XOR of the two lowest bits. From the seed
    // -16384 the first step gives 8192.
    int n = d->noise;
    int h = n >> 1;
    int bit14 = (n ^ h) & 1;
    int v = (bit14 << 14) | (h & 0x3FFF);
    // Sign-extends bit 14, which keeps the noise in the same 15-bit range as a decoded sample.
    d->noise = static_cast<int16_t>((v ^ 0x4000) - 0x4000);
}

static inline void dsp_ring_put(Dsp* d, int16_t left, int16_t right) {
    uint32_t unread = d->out_write - d->out_read;
    // A full ring drops the new frame and keeps the old ones; moving out_read here would take
    // frames from under the reader.
    bool dropped = unread >= DSP_RING_FRAMES;
    if (!dropped) {
        uint32_t slot = d->out_write & (DSP_RING_FRAMES - 1);
        d->out_frames[slot][0] = left;
        d->out_frames[slot][1] = right;
        d->out_write++;
        unread++;
    }
    // Dropped frames are reported too, so the trace's sample clock counts every frame produced.
    audio_trace_on_sample(left, right, dropped, unread);
}

// Produces one frame: eight voices in order, master volume, shadow, echo, noise and ring. The
// voices must run in ascending order, because pitch modulation uses the output of the voice
// before.
void dsp_cycle(Dsp* d) {
    int left = 0;
    int right = 0;
    int prev_output = 0;
    for (int vi = 0; vi < 8; vi++) {
        DspVoice* v = &d->voices[vi];
        int p = v->pitch;
        // Voice 0 has no predecessor, so its modulation flag does nothing. A previous output of
        // 8192 gives a factor of (512 + 1024) / 1024, which raises pitch 0x1000 to 0x1800.
        if (vi >= 1 && v->pitch_mod) {
            p = (((prev_output >> 4) + 1024) * p) >> 10;
            p = p < 0 ? 0 : p > 0x3FFF ? 0x3FFF : p;
        }
        // The top four bits of the counter pick the sample and the next eight the fraction, so
        // 0x1000 is one sample a frame. An overflow means the 16 samples are used up: 0xF800 +
        // 0x1000 wraps to 0x0800, halfway past the first sample of the new block. With p at most
        // 0x3FFF, one block per frame is enough.
        if (v->pitch_counter + p > 0xFFFF) brr_decode_block(d, v, vi);
        v->pitch_counter = static_cast<uint16_t>(v->pitch_counter + p);
        int s = v->use_noise ? d->noise
                             : dsp_getSample(d, vi, v->pitch_counter >> 12, (v->pitch_counter >> 4) & 255);
        int e = dsp_envelope(d, v);
        // The envelope scales by e / 2048: a sample of 16000 at level 1024 gives 8000.
        int out = e < 0 ? 0 : static_cast<int16_t>((s * e) >> 11);
        // ENVX and OUTX show the upper bits of the level and the output, overwriting what the
        // program last wrote there.
        d->regs[(vi << 4) | 0x8] = static_cast<uint8_t>((e < 0 ? 0 : e) >> 4);
        d->regs[(vi << 4) | 0x9] = static_cast<uint8_t>(out >> 7);
        v->output = static_cast<int16_t>(out);
        prev_output = out;
        // Clamped after each voice, so the result depends on the order of the voices once the mix
        // is loud enough to clip.
        left = clamp16(left + ((v->volume_left * out) >> 6));
        right = clamp16(right + ((v->volume_right * out) >> 6));
    }
    left = clamp16((d->master_left * left) >> 7);
    right = clamp16((d->master_right * right) >> 7);
    if (d->shadow) {
        // Both start as the hardware mix. The shadow runs after the voices, so it sees this
        // frame's state, and before the echo, which is then added to whichever mix comes back.
        int32_t sl = left;
        int32_t sr = right;
        dsp_shadow_process(d->shadow, d, left, right, &sl, &sr);
        left = clamp16(sl);
        right = clamp16(sr);
    }
    dsp_echo(d, &left, &right);
    dsp_noise_step(d);
    dsp_ring_put(d, static_cast<int16_t>(left), static_cast<int16_t>(right));
    d->even_sample = !d->even_sample;
}

// ---- Output ring --------------------------------------------------------------------------
uint32_t dsp_available(const Dsp* d) {
    return d->out_write - d->out_read;
}

void dsp_peek(const Dsp* d, uint32_t offset, int16_t* left, int16_t* right) {
    uint32_t slot = (d->out_read + offset) & (DSP_RING_FRAMES - 1);
    *left = d->out_frames[slot][0];
    *right = d->out_frames[slot][1];
}

static void dsp_consume(Dsp* d, uint32_t n) {
    uint32_t old = d->out_read;
    d->out_read += n;
    audio_trace_on_consume(old, n, d->out_write - d->out_read);
}

void dsp_advance(Dsp* d, uint32_t count) {
    // Asking for more than is there takes what there is; an empty ring records no consumption.
    uint32_t unread = dsp_available(d);
    uint32_t n = count < unread ? count : unread;
    if (n) dsp_consume(d, n);
}

int32_t dsp_getSamples(Dsp* d, int16_t* frames, int32_t count) {
    if (count <= 0) return 0;
    uint32_t unread = dsp_available(d);
    uint32_t n = static_cast<uint32_t>(count) < unread ? static_cast<uint32_t>(count) : unread;
    for (uint32_t i = 0; i < n; i++) dsp_peek(d, i, &frames[2 * i], &frames[2 * i + 1]);
    if (n) dsp_consume(d, n);
    return static_cast<int32_t>(n);
}

uint32_t dsp_trimSamples(Dsp* d, uint32_t keep) {
    uint32_t unread = dsp_available(d);
    if (unread <= keep) return 0;
    uint32_t dropped = unread - keep;
    // Moves the read counter directly, not through dsp_consume, so trimmed frames are not traced
    // as consumed. The caller gets their number back.
    d->out_read += dropped;
    return dropped;
}

// Copies just the ring and its counters, not the voices or registers, so the output can be kept
// apart from the rest of the DSP state.
void dsp_output_ring_save(const Dsp* d, DspOutputRing* out) {
    if (!d || !out) return;
    memcpy(out->out_frames, d->out_frames, sizeof(out->out_frames));
    out->out_write = d->out_write;
    out->out_read = d->out_read;
}

void dsp_output_ring_restore(Dsp* d, const DspOutputRing* in) {
    if (!d || !in) return;
    memcpy(d->out_frames, in->out_frames, sizeof(d->out_frames));
    d->out_write = in->out_write;
    d->out_read = in->out_read;
}

uint32_t dsp_output_ring_write(const Dsp* d) {
    return d ? d->out_write : 0;
}

void dsp_output_ring_set_write(Dsp* d, uint32_t counter) {
    if (!d) return;
    // The signed difference puts the counters in order even across their wrap. A target behind the
    // reader becomes an empty ring; without this, the fill level would come out near 2^32.
    d->out_write = static_cast<int32_t>(counter - d->out_read) < 0 ? d->out_read : counter;
}
