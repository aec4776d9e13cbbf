// The machine-state digest: seven CRC-32 values, one per partition of the machine, so that peers
// compare states cheaply and name the part that differs. Each partition is hashed by running the
// chips' own saveload functions into a write-only digest stream, so a digest covers exactly the
// bytes a snapshot would hold, without building one.
#pragma once

#include <cstdint>

#include "core/snapshot_stream.h"

struct Apu;

// Partition numbers; any other number is named "?".
enum SnesDigestPart {
    SNES_DIGEST_MASTER = 0,
    SNES_DIGEST_CPU = 1,
    SNES_DIGEST_WRAM = 2,
    SNES_DIGEST_APU = 3,
    SNES_DIGEST_PPU = 4,
    SNES_DIGEST_DMA = 5,
    SNES_DIGEST_CART = 6,
};

// One value per partition; master is the CRC-32 of the other six, each as 4 little-endian bytes
// in this order.
struct SnesStateDigestSet {
    uint32_t cpu;
    uint32_t wram;
    uint32_t apu;
    uint32_t ppu;
    uint32_t dma;
    uint32_t cart;
    uint32_t master;
};

// The S-DSP's output ring inside the APU block: [66,460, 99,240). It depends on how much audio
// the host has drained, not on the simulated state, and is left out of the apu value.
constexpr uint64_t SNES_DIGEST_DSP_RING_BEGIN = 66460;
constexpr uint64_t SNES_DIGEST_DSP_RING_END = 99240;

// A saving stream that folds every written byte into a running CRC-32 and counts a 64-bit
// position; bytes whose position lies in [skip_begin, skip_end) are counted but not hashed.
struct SnesDigestStream {
    SnapshotStream hdr;
    uint32_t state;  // raw CRC register
    uint64_t position;
    uint64_t skip_begin;
    uint64_t skip_end;
};

// ---- snes_state_digest.cpp ----------------------------------------------------------------
// An empty window (begin == end) hashes everything.
void snes_digest_stream_init(SnesDigestStream* stream, uint64_t skip_begin, uint64_t skip_end);
// The standard CRC-32 of what was hashed so far.
uint32_t snes_digest_stream_value(const SnesDigestStream* stream);

// The live machine's set; all zero without a machine, apu 0 without an APU.
void snes_state_digest_parts(SnesStateDigestSet* out);
// One partition's value (0: master, computing all); 0 without a machine and for unknown numbers.
uint32_t snes_state_digest(int part);
uint32_t snes_state_digest_apu_of(Apu* apu);
const char* snes_state_digest_part_name(int part);
// 1..6: the first of cpu, wram, apu, ppu, dma, cart that differs; 7 when they all agree or a set
// is missing. Master is not compared.
int snes_state_digest_first_diff(const SnesStateDigestSet* a, const SnesStateDigestSet* b);
uint32_t snes_digest_dsp_ring_bytes(void);
