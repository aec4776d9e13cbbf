// The DSP-1's commands computed without its firmware: the chip's fixed-point primitives, the
// twelve commands games use, and the data-register handshake that serves them to the host.
#pragma once

#include <cstdint>

struct Dsp1;
struct SnapshotStream;

// Projection parameters that command $02 leaves for $06 and $0A.
struct Dsp1HleState {
    int16_t sinAz, cosAz;  // azimuth
    int16_t sinZe, cosZe;  // zenith
    int16_t nx, ny, nz;    // unit normal of the screen plane
    int16_t gx, gy, gz;    // the eye point
    int16_t sMant, sExp;   // normalised screen distance
    int16_t s;
    int16_t czMant, czExp;    // normalised height of the screen centre
    int16_t vOffset;          // vertical offset, cos(zenith) x S
    int16_t secMant, secExp;  // 1 / cos(zenith)
    uint8_t valid;
    uint8_t unused;
};
static_assert(sizeof(Dsp1HleState) == 38, "projection state is 19 words");

// Phases of the host handshake.
enum : uint8_t {
    DSP1_HLE_IDLE = 0,
    DSP1_HLE_RECEIVING = 1,
    DSP1_HLE_SENDING = 2,
    DSP1_HLE_STOPPED = 3,
};

// The command emulation's part of the DSP-1 record; the last 104 bytes of its snapshot.
struct Dsp1Hle {
    Dsp1HleState state;
    int16_t input[7];
    int16_t output[4];
    uint8_t phase;
    uint8_t command;
    uint8_t input_count;
    uint8_t output_count;
    uint8_t input_index;   // bytes received, low byte of each word first
    uint8_t output_index;  // bytes sent
    uint8_t wrote_during_output;
    uint8_t stopped_command;
    uint32_t busy;      // DSP cycles until the result is ready
    int16_t last02[7];  // inputs of the last $02, which decide how long $06 takes
    uint8_t unused0[2];
    uint64_t last_access_master;
    uint8_t access_recorded;
    uint8_t unused1[7];
};
static_assert(sizeof(Dsp1Hle) == 104, "the emulation block is 104 bytes");

// ---- dsp1_hle.cpp: primitives --------------------------------------------------------------
// Angles are 16-bit with 65,536 to the full circle; results are Q15.
int16_t dsp1_sin(int16_t angle);
int16_t dsp1_cos(int16_t angle);
// Reciprocal of coefficient x 2^exponent as a normalised mantissa and exponent.
void inverse(int16_t coefficient, int16_t exponent, int16_t* outCoefficient, int16_t* outExponent);

// ---- dsp1_hle.cpp: commands ----------------------------------------------------------------
// True with the input and output word counts for a supported command byte.
bool dsp1_hle_command_shape(uint8_t command, int* inputs, int* outputs);
// Runs one command; false when it is unsupported, the counts do not fit, it needs a valid
// projection state it does not have, or its inputs lie outside the range known to be right.
bool dsp1_hle_execute_state(Dsp1HleState* state, uint8_t command, const int16_t* inputs, int inputCount,
                            int16_t* outputs, int outputCapacity, int* outputCount);
// The same without projection state ($02, $06 and $0A fail).
bool dsp1_hle_execute(uint8_t command, const int16_t* inputs, int inputCount, int16_t* outputs,
                      int outputCapacity, int* outputCount);
void dsp1_hle_state_reset(Dsp1HleState* state);
// DSP cycles the chip spends on the command whose inputs are in `hle`.
uint32_t dsp1_hle_busy_estimate(const Dsp1Hle* hle);

// ---- dsp1_hle.cpp: the handshake, called by dsp1.cpp -----------------------------------------
// Clears the emulation and leaves the chip waiting for a command in 8-bit mode.
void dsp1_hle_reset(Dsp1* dsp1);
uint8_t dsp1_hle_read_data(Dsp1* dsp1);
void dsp1_hle_write_data(Dsp1* dsp1, uint8_t value);
// The chip ran this many DSP cycles.
void dsp1_hle_advance(Dsp1* dsp1, uint64_t cycles);
void dsp1_hle_saveload(Dsp1Hle* hle, SnapshotStream* stream);
// Brings a freshly loaded block back to a state the handshake can index safely.
void dsp1_hle_validate(Dsp1Hle* hle);
