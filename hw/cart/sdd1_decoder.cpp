// The S-DD1 decompressor: Golomb-coded runs of eight orders, a 33-state probability estimator
// per context, a context model over the previous bits of each bit plane, and the output logic
// that packs bit planes into bytes. Decoded exactly as the chip decodes, bit for bit.
#include <cstdlib>
#include <cstring>

#include "hw/cart/sdd1.h"
#include "hw/cart/sdd1_trace.h"

namespace {

// One estimator state: the order of the runs it reads, and the state that follows when a run ends
// with the most probable symbol or with the least probable one.
struct Evolution {
    uint8_t order;
    uint8_t nextMps;
    uint8_t nextLps;
};

// State 0 is just the starting point; no entry leads back to it. States 25 to 32 raise the order
// with each successful run for fast learning, and a miss drops into the slower ladder of states 1
// to 24. State 24 is its top and repeats itself on success.
constexpr Evolution kEvolution[33] = {
    {0, 25, 25}, {0, 2, 1},   {0, 3, 1},   {0, 4, 2},   {0, 5, 3},   {1, 6, 4},   {1, 7, 5},
    {1, 8, 6},   {1, 9, 7},   {2, 10, 8},  {2, 11, 9},  {2, 12, 10}, {2, 13, 11}, {3, 14, 12},
    {3, 15, 13}, {3, 16, 14}, {3, 17, 15}, {4, 18, 16}, {4, 19, 17}, {5, 20, 18}, {5, 21, 19},
    {6, 22, 20}, {6, 23, 21}, {7, 24, 22}, {7, 24, 23}, {0, 26, 1},  {1, 27, 2},  {2, 28, 4},
    {3, 29, 8},  {4, 30, 12}, {5, 31, 16}, {6, 32, 18}, {7, 24, 22},
};

// Most-probable symbols before the least-probable one, for an LPS codeword of highest bit k:
// (2^k - 1) minus the k-bit reversal of the bits below it.
struct RunTable {
    uint8_t entry[256];
};

// Built at compile time and indexed by a codeword whose highest set bit gives the order. Entry 5
// is binary 101: k is 2, the low bits 01 reverse to 10, and 3 - 2 gives a run of 1. Entry 0 is not
// used, since an LPS codeword has its top bit set.
constexpr RunTable make_run_table() {
    RunTable t{};
    for (int i = 1; i < 256; i++) {
        int k = 7;
        while (!(i >> k)) k--;
        const int low = i - (1 << k);
        int reversed = 0;
        for (int b = 0; b < k; b++) reversed |= ((low >> b) & 1) << (k - 1 - b);
        t.entry[i] = static_cast<uint8_t>((1 << k) - 1 - reversed);
    }
    return t;
}

constexpr RunTable kRuns = make_run_table();
static_assert(kRuns.entry[1] == 0 && kRuns.entry[2] == 1 && kRuns.entry[3] == 0 && kRuns.entry[4] == 3 &&
                  kRuns.entry[5] == 1 && kRuns.entry[6] == 2 && kRuns.entry[7] == 0,
              "run-count table");

// All state of one decoding. The run counters are kept per order, not per context, so contexts
// whose states share an order draw from the same run. That makes the sequence of golomb_bit calls
// part of the format.
struct Sdd1Decoder {
    Sdd1FetchFunc fetch;
    void* context;
    uint32_t address;  // 24-bit
    uint8_t bitCount;  // bits already taken of the byte at `address`
    uint8_t mpsCount[8];
    uint8_t lpsPending[8];
    uint8_t state[32];
    uint8_t mps[32];
    uint8_t bitplanesMode;
    uint8_t contextMode;
    uint8_t currentPlane;
    uint16_t previousBits[8];
    uint16_t bitNumber;
};

uint8_t input_byte(Sdd1Decoder* d, uint32_t address) {
    return d->fetch(d->context, address & 0xFFFFFF);
}

// Reads one codeword of order k. A leading 0 takes 1 bit and means 2^k most probable symbols; a
// leading 1 takes k more bits and means a shorter run closed by a least probable one. For k = 2,
// the bits 101 give one MPS and then an LPS.
void golomb_fetch(Sdd1Decoder* d, int k) {
    const bool trace = sdd1_trace_on();
    unsigned codeword = (static_cast<unsigned>(input_byte(d, d->address)) << d->bitCount) & 0xFF;
    if (trace) sdd1_trace_golomb_raw(d->address, d->bitCount, k, codeword);
    d->bitCount++;
    if (codeword & 0x80) {
        // Fills the low bits from the next byte. Having started at bit 6, bitCount is now 7, so
        // the byte shifts right by 2 to sit below the two bits already held.
        codeword |= input_byte(d, d->address + 1) >> (9 - d->bitCount);
        d->bitCount = static_cast<uint8_t>(d->bitCount + k);
    }
    // At most 8 + 7 bits have been counted, so a single step to the next byte is enough.
    if (d->bitCount >= 8) {
        d->address = (d->address + 1) & 0xFFFFFF;
        d->bitCount &= 7;
    }
    if (codeword & 0x80) {
        d->lpsPending[k] = 1;
        d->mpsCount[k] = kRuns.entry[codeword >> (7 - k)];
    } else {
        d->lpsPending[k] = 0;
        d->mpsCount[k] = static_cast<uint8_t>(1 << k);
    }
    if (trace)
        sdd1_trace_golomb_codeword(k, codeword, d->address, d->bitCount, d->mpsCount[k], d->lpsPending[k]);
}

// One bit of order k; *run_ended tells whether the run closed with it.
int golomb_bit(Sdd1Decoder* d, int k, bool* run_ended) {
    const bool trace = sdd1_trace_on();
    if (trace) sdd1_trace_golomb_counts("PRE", k, d->mpsCount[k], d->lpsPending[k]);
    // A new codeword is read only when the previous run of this order is used up, which keeps the
    // compressed stream in the order the bits are asked for.
    if (d->mpsCount[k] == 0 && d->lpsPending[k] == 0) golomb_fetch(d, k);
    if (trace) sdd1_trace_golomb_counts("MID", k, d->mpsCount[k], d->lpsPending[k]);
    int bit;
    if (d->mpsCount[k] != 0) {
        bit = 0;
        d->mpsCount[k]--;
    } else {
        bit = 1;
        d->lpsPending[k] = 0;
    }
    *run_ended = d->mpsCount[k] == 0 && d->lpsPending[k] == 0;
    if (trace) {
        sdd1_trace_golomb_counts("POST", k, d->mpsCount[k], d->lpsPending[k]);
        sdd1_trace_golomb_bit(k, bit, *run_ended);
    }
    return bit;
}

// The Golomb bit says whether the guess was wrong, so XOR with the context's most probable symbol
// gives the real bit. The state moves only when a run ends, not on each bit.
int probability_bit(Sdd1Decoder* d, int context) {
    const uint8_t s = d->state[context];
    const int k = kEvolution[s].order;
    bool ended = false;
    const int b = golomb_bit(d, k, &ended);
    const int mps = d->mps[context];
    if (ended) {
        if (b) {
            // In the two lowest states a miss means the guess itself is doubtful, so the symbol
            // flips. The old value in mps still decodes the current bit.
            if (s <= 1) d->mps[context] ^= 1;
            d->state[context] = kEvolution[s].nextLps;
        } else {
            d->state[context] = kEvolution[s].nextMps;
        }
    }
    if (sdd1_trace_on()) sdd1_trace_probability(context, s, k, mps, b ^ mps, ended);
    return b ^ mps;
}

int context_bit(Sdd1Decoder* d) {
    switch (d->bitplanesMode) {
        case 0x00: d->currentPlane ^= 1; break;
        case 0x40:
            d->currentPlane ^= 1;
            // Moves to the next plane pair every 128 bits, which is 16 output bytes: 0/1, 2/3,
            // 4/5, 6/7, then 0/1 again. bitNumber may wrap at 65,536 because that is a multiple of
            // 128.
            if ((d->bitNumber & 0x7F) == 0) d->currentPlane = (d->currentPlane + 2) & 7;
            break;
        case 0x80:
            d->currentPlane ^= 1;
            if ((d->bitNumber & 0x7F) == 0) d->currentPlane ^= 2;
            break;
        default: d->currentPlane = d->bitNumber & 7; break;
    }
    uint16_t& p = d->previousBits[d->currentPlane];
    // Bit 4 separates even and odd planes, and the low four bits come from that plane's history,
    // so the index stays within 0 to 31. Bits 6 to 8 of p are the neighbours one 8-pixel row back.
    // In mode 0x00, p = 0x0C1 gives 7, or 23 on an odd plane.
    int context = (d->currentPlane & 1) << 4;
    switch (d->contextMode) {
        case 0x00: context |= ((p >> 5) & 0x0E) | (p & 1); break;
        case 0x10: context |= ((p >> 5) & 0x0C) | (p & 1); break;
        case 0x20: context |= ((p >> 5) & 0x06) | (p & 1); break;
        default: context |= ((p >> 5) & 0x0C) | (p & 3); break;
    }
    const int bit = probability_bit(d, context);
    if (sdd1_trace_on())
        sdd1_trace_context(d->bitplanesMode, d->contextMode, d->bitNumber, d->currentPlane, context, bit);
    p = static_cast<uint16_t>(p << 1 | bit);
    d->bitNumber++;
    return bit;
}

void prepare(Sdd1Decoder* d, Sdd1FetchFunc fetch, void* context, uint32_t address24) {
    std::memset(d, 0, sizeof *d);
    d->fetch = fetch;
    d->context = context;
    d->address = address24 & 0xFFFFFF;
    const uint8_t header = input_byte(d, d->address);
    d->bitplanesMode = header & 0xC0;
    d->contextMode = header & 0x30;
    d->bitCount = 4;  // the header's low nibble starts the code stream
    // Starting values chosen so that the step context_bit takes before its first bit lands on
    // plane 0: 7 becomes 6 and then, with 2 added, wraps to 0. The default mode ignores the value.
    switch (d->bitplanesMode) {
        case 0x00: d->currentPlane = 1; break;
        case 0x40: d->currentPlane = 7; break;
        case 0x80: d->currentPlane = 3; break;
        default: d->currentPlane = 0; break;
    }
}

struct MemoryInput {
    const uint8_t* data;
    uint32_t size;
};

uint8_t memory_fetch(void* context, uint32_t address24) {
    const MemoryInput* in = static_cast<const MemoryInput*>(context);
    return address24 < in->size ? in->data[address24] : 0;
}

// The ROM copy of sdd1_test_decompress; past the copy the fetch goes on in ROM, and past the
// ROM it sees 0.
struct RomCopyInput {
    const uint8_t* copy;
    uint32_t copySize;
    const uint8_t* rom;
    uint32_t romSize;
    uint32_t romOffset;
};

uint8_t rom_copy_fetch(void* context, uint32_t address24) {
    const RomCopyInput* in = static_cast<const RomCopyInput*>(context);
    if (address24 < in->copySize) return in->copy[address24];
    // Widened to 64 bits so that the sum cannot wrap round to a valid offset.
    const uint64_t offset = static_cast<uint64_t>(in->romOffset) + address24;
    return offset < in->romSize ? in->rom[offset] : 0;
}

uint8_t mmc_fetch(void* context, uint32_t address24) {
    return sdd1_mmc_read(static_cast<Sdd1*>(context), address24);
}

}  // namespace

uint32_t sdd1_decode(Sdd1FetchFunc fetch, void* context, uint32_t address24, uint8_t* output,
                     uint32_t length) {
    Sdd1Decoder d;
    prepare(&d, fetch, context, address24);
    // Mode 0xC0 cycles through eight planes and builds each byte from bit 0 upwards. The other
    // modes alternate between two planes and fill two bytes side by side from bit 7 down.
    if (d.bitplanesMode == 0xC0) {
        for (uint32_t i = 0; i < length; i++) {
            uint8_t byte = 0;
            for (int b = 0; b < 8; b++) byte |= static_cast<uint8_t>(context_bit(&d) << b);
            output[i] = byte;
        }
    } else {
        for (uint32_t i = 0; i < length; i += 2) {
            uint8_t first = 0;
            uint8_t second = 0;
            for (int mask = 0x80; mask; mask >>= 1) {
                if (context_bit(&d)) first |= static_cast<uint8_t>(mask);
                if (context_bit(&d)) second |= static_cast<uint8_t>(mask);
            }
            output[i] = first;
            // For an odd length the last second-plane byte is decoded but dropped, so nothing is
            // written past the output.
            if (i + 1 < length) output[i + 1] = second;
        }
    }
    // A byte with some bits taken counts as read, so the result is the address after it.
    return (d.address + (d.bitCount ? 1 : 0)) & 0xFFFFFF;
}

void sdd1_decompress(uint8_t* output, const uint8_t* input, uint32_t input_size, uint32_t length) {
    if (!output) return;
    const uint32_t n = length ? (length > 0x10000 ? 0x10000 : length) : 0x10000;
    // A null input gets size 0, so memory_fetch supplies zeros and never touches the pointer.
    MemoryInput in{input, input ? input_size : 0};
    sdd1_decode(memory_fetch, &in, 0, output, n);
    sdd1_trace_test_decompress(n, output);
}

// With length 0x10000 and capacity 0x20000 the result is 65,535, unlike sdd1_decompress, which
// allows the full 65,536.
static uint32_t produced_length(uint32_t length, uint32_t capacity) {
    uint32_t n = length < capacity ? length : capacity;
    return n > 0xFFFF ? 0xFFFF : n;
}

uint32_t sdd1_decompress_to_buf(Sdd1* sdd1, uint32_t address24, uint32_t length, uint8_t* output,
                                uint32_t capacity) {
    if (!sdd1 || !output || length == 0 || capacity == 0 || !sdd1->rom || sdd1->romSize == 0) return 0;
    const uint32_t n = produced_length(length, capacity);
    sdd1_decode(mmc_fetch, sdd1, address24, output, n);
    return n;
}

// Decodes linearly from one mapped offset, so a stream crossing a megabyte boundary continues in
// ROM order and not through the next bank register, as it would in sdd1_decompress_to_buf.
uint32_t sdd1_test_decompress(Sdd1* sdd1, uint32_t address24, uint32_t length, uint8_t* output,
                              uint32_t capacity) {
    if (!sdd1 || !output || length == 0 || capacity == 0 || !sdd1->rom || sdd1->romSize == 0) return 0;
    const uint32_t offset = sdd1_mmc_offset(sdd1, address24);
    if (offset == SDD1_UNMAPPED) return 0;
    const uint32_t n = produced_length(length, capacity);
    const uint32_t copy_size = n + 256;
    uint8_t* copy = static_cast<uint8_t*>(std::calloc(copy_size, 1));
    if (!copy) return 0;
    // Cannot underflow, since sdd1_mmc_offset returns offsets below romSize. Near the end of the
    // ROM the rest of the copy stays zero, matching what rom_copy_fetch gives beyond the ROM.
    const uint32_t available = sdd1->romSize - offset;
    std::memcpy(copy, sdd1->rom + offset, available < copy_size ? available : copy_size);
    RomCopyInput in{copy, copy_size, sdd1->rom, sdd1->romSize, offset};
    sdd1_decode(rom_copy_fetch, &in, 0, output, n);
    std::free(copy);
    return n;
}
