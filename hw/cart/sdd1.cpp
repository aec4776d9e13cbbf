/*
 * Maps bank addresses to ROM offsets and hands out decompressed graphics one byte at a time along
 * two separate paths, DMA and plain bus reads. Either path starts when a channel's bit is set in
 * both enable and trigger, decodes its full stream into a heap buffer at the first byte taken, and
 * clears the trigger bit after the last. A DMA needs sdd1_dma_init before sdd1_dma_get_byte; a bus
 * read needs sdd1_dma_channel_write to have recorded the address and size that sdd1_cpu_read uses.
 * Compressed input comes through the bank registers as they stand at decoding time.
 */
#include "hw/cart/sdd1.h"

#include <cstdlib>
#include <cstring>

#include "core/snapshot_stream.h"
#include "hw/cart/sdd1_trace.h"

// The DMA size registers are 16 bits wide and 0 stands for 65,536, so counts are widened to 32
// bits before they are compared with this.
static constexpr uint32_t MAX_TRANSFER = 0x10000;

// ---- life cycle ------------------------------------------------------------------------------

static void release_channels(Sdd1* s) {
    // Frees before clearing, since the memset wipes the only pointers to the buffers. Null buffers
    // are fine for free, so this may run on idle channels. It also erases shadowAddress and
    // shadowSize, so a bus-read stream needs its DMA registers written again afterwards.
    for (int c = 0; c < 8; c++) {
        std::free(s->dma[c].buffer);
        std::free(s->cpuRead[c].buffer);
        std::memset(&s->dma[c], 0, sizeof s->dma[c]);
        std::memset(&s->cpuRead[c], 0, sizeof s->cpuRead[c]);
    }
}

Sdd1* sdd1_create(uint8_t* rom, uint32_t rom_size, uint8_t*, uint32_t) {
    // The zeroed record gives release_channels null buffers to start from. The bank registers are
    // also 0 here; sdd1_reset is what gives them their 0 to 3 start values.
    Sdd1* s = static_cast<Sdd1*>(std::calloc(1, sizeof(Sdd1)));
    if (!s) return nullptr;
    s->rom = rom;
    // A null ROM gets size 0, so the bounds checks in the offset functions reject every offset and
    // nothing dereferences rom.
    s->romSize = rom ? rom_size : 0;
    return s;
}

void sdd1_destroy(Sdd1* sdd1) {
    if (!sdd1) return;
    release_channels(sdd1);
    std::free(sdd1);
}

void sdd1_reset(Sdd1* sdd1) {
    if (!sdd1) return;
    sdd1->enable = 0;
    sdd1->trigger = 0;
    // Identity mapping: $C0-$CF shows the first megabyte of ROM, $D0-$DF the second, and so on up
    // to $F0-$FF.
    for (int i = 0; i < 4; i++) sdd1->bank[i] = static_cast<uint8_t>(i);
    release_channels(sdd1);
}

void sdd1_sync(Sdd1*, uint64_t) {}

// ---- bank mapping ----------------------------------------------------------------------------

uint32_t sdd1_mmc_offset(Sdd1* sdd1, uint32_t address24) {
    if (!sdd1 || !sdd1->rom) return SDD1_UNMAPPED;
    address24 &= 0xFFFFFF;
    if (address24 < 0xC00000) return SDD1_UNMAPPED;
    // Address bits 20 and 21 pick the register: $C0 gives bank[0], $D0 bank[1], $E0 bank[2], $F0
    // bank[3]. With bank[2] at $05, address $E12345 becomes offset 0x512345. Bit 7 of the register
    // plays no part here; sdd1_lorom_window_offset tests it.
    const uint8_t reg = sdd1->bank[(address24 >> 20) & 3];
    const uint32_t offset = static_cast<uint32_t>(reg & 0x0F) << 20 | (address24 & 0xFFFFF);
    const uint32_t result = offset < sdd1->romSize ? offset : SDD1_UNMAPPED;
    sdd1_trace_mmc_map(address24, result, sdd1->bank);
    return result;
}

uint8_t sdd1_mmc_read(Sdd1* sdd1, uint32_t address24) {
    if (!sdd1) return 0;
    const uint32_t offset = sdd1_mmc_offset(sdd1, address24);
    const uint8_t byte = offset == SDD1_UNMAPPED ? 0 : sdd1->rom[offset];
    // An unmapped read returns 0 to the caller, yet its trace line shows FF, so the two values
    // differ on purpose in that case.
    if (sdd1_trace_on()) {
        sdd1_trace_mmc_read(address24 & 0xFFFFFF, offset, sdd1->romSize,
                            offset == SDD1_UNMAPPED ? 0xFF : byte, sdd1->bank);
    }
    return byte;
}

uint32_t sdd1_lorom_window_offset(Sdd1* sdd1, uint8_t bank, uint16_t addr) {
    // Bit 6 rejects banks $40-$7F and $C0-$FF. What is left after the 0x7F mask is a block from 0
    // to 0x3F, with $80-$BF mirroring $00-$3F.
    if (!sdd1 || (bank & 0x40) || addr < 0x8000) return SDD1_UNMAPPED;
    uint32_t block = bank & 0x7F;
    // Bit 7 of bank[1] folds $20-$3F onto blocks 0 to 0x1F, and bit 7 of bank[3] does the same for
    // $A0-$BF. Bank $21, address $8010 gives 0x108010 normally and 0x008010 when folded.
    if (bank >= 0x20 && bank <= 0x3F && (sdd1->bank[1] & 0x80)) block = bank & 0x1F;
    if (bank >= 0xA0 && bank <= 0xBF && (sdd1->bank[3] & 0x80)) block = bank & 0x1F;
    const uint32_t offset = block << 15 | (addr & 0x7FFFu);
    return offset < sdd1->romSize ? offset : SDD1_UNMAPPED;
}

// Adapts sdd1_mmc_read to the decoder's callback. Each compressed byte is mapped separately, so a
// stream running from $CFFFFF into $D00000 moves on to the next bank register. It bypasses
// sdd1_cpu_read, so decoding cannot trigger itself.
static uint8_t stream_fetch(void* context, uint32_t address24) {
    return sdd1_mmc_read(static_cast<Sdd1*>(context), address24);
}

// ---- registers -------------------------------------------------------------------------------

uint8_t sdd1_read(Sdd1* sdd1, uint16_t addr) {
    if (!sdd1) return 0;
    switch (addr & 0xF) {
        case 0x0: return sdd1->enable;   // $4800 DMA enable
        case 0x1: return sdd1->trigger;  // $4801 DMA trigger
        case 0x4:                        // $4804-$4807 ROM bank of $C0-$FF
        case 0x5:
        case 0x6:
        case 0x7: return sdd1->bank[(addr & 0xF) - 4];
        default: return 0;
    }
}

// Brings the bus-read channels in line with the registers after a trigger write or a snapshot
// load. A channel that stays armed keeps its buffer and position, so setting its bit again does
// not restart the stream; one that loses its bit drops the decoded data but keeps its shadow
// address and size.
static void cpu_read_arming(Sdd1* s) {
    const uint8_t armed = s->enable & s->trigger;
    for (int c = 0; c < 8; c++) {
        Sdd1CpuReadChannel& ch = s->cpuRead[c];
        if (armed & (1 << c)) {
            ch.armed = 1;
        } else if (ch.armed) {
            std::free(ch.buffer);
            ch.buffer = nullptr;
            ch.bufferSize = 0;
            ch.position = 0;
            ch.armed = 0;
        }
    }
}

void sdd1_write(Sdd1* sdd1, uint16_t addr, uint8_t value) {
    if (!sdd1) return;
    const int reg = addr & 0xF;
    if (reg == 0 || reg == 1) sdd1_trace_register_write(reg, value, addr);
    switch (reg) {
        case 0x0: sdd1->enable = value; break;
        case 0x1:
            sdd1->trigger = value;
            cpu_read_arming(sdd1);
            break;
        case 0x4:
        case 0x5:
        case 0x6:
        // Keeps the four bits that choose a megabyte and bit 7, which controls the folding of the
        // LoROM window.
        case 0x7: sdd1->bank[reg - 4] = value & 0x8F; break;
        default: break;
    }
}

// ---- decompression through bus reads ----------------------------------------------------------

void sdd1_dma_channel_write(Sdd1* sdd1, uint16_t addr, uint8_t value) {
    if (!sdd1 || addr < 0x4300 || addr > 0x437F) return;
    // Address bits 4 to 6 are the channel and the low nibble is the register, so $4354 sets the
    // bank byte of channel 5. Each case replaces one byte of the shadow, which lets the program
    // write them in any order.
    const int c = (addr >> 4) & 7;
    const int reg = addr & 0xF;
    Sdd1CpuReadChannel& ch = sdd1->cpuRead[c];
    switch (reg) {
        case 2: ch.shadowAddress = (ch.shadowAddress & 0xFFFF00) | value; break;
        case 3: ch.shadowAddress = (ch.shadowAddress & 0xFF00FF) | static_cast<uint32_t>(value) << 8; break;
        case 4: ch.shadowAddress = (ch.shadowAddress & 0x00FFFF) | static_cast<uint32_t>(value) << 16; break;
        case 5: ch.shadowSize = static_cast<uint16_t>((ch.shadowSize & 0xFF00) | value); break;
        case 6: ch.shadowSize = static_cast<uint16_t>((ch.shadowSize & 0x00FF) | value << 8); break;
        default: return;
    }
    sdd1_trace_channel_write(c, addr, value);
}

bool sdd1_cpu_read(Sdd1* sdd1, uint32_t address24, uint8_t* out) {
    if (!sdd1 || !out) return false;
    const uint8_t live = sdd1->enable & sdd1->trigger;
    if (!live) return false;
    address24 &= 0xFFFFFF;
    for (int c = 0; c < 8; c++) {
        Sdd1CpuReadChannel& ch = sdd1->cpuRead[c];
        // The program reads the same source address over and over to draw successive bytes, so the
        // match is exact. If several live channels share an address, the lowest-numbered one with
        // data answers.
        if (!(live & (1 << c)) || ch.shadowAddress != address24) continue;
        if (!ch.buffer) {
            const uint32_t size = ch.shadowSize ? ch.shadowSize : MAX_TRANSFER;
            // Uninitialised memory is enough because sdd1_decode writes all size bytes before one
            // is handed out.
            ch.buffer = static_cast<uint8_t*>(std::malloc(size));
            if (!ch.buffer) return false;
            ch.bufferSize = size;
            ch.position = 0;
            sdd1_decode(stream_fetch, sdd1, address24, ch.buffer, size);
            sdd1_trace_cpu_decompress(c, address24, size, ch.buffer);
        }
        if (ch.position >= ch.bufferSize) continue;
        sdd1_trace_cpu_read(address24, live, sdd1->enable, sdd1->trigger);
        *out = ch.buffer[ch.position++];
        // The last byte ends the stream. With the trigger bit cleared, the next read of this
        // address is no longer answered for this channel, and the program must set the bit again
        // to start over.
        if (ch.position >= ch.bufferSize) {
            std::free(ch.buffer);
            ch.buffer = nullptr;
            ch.bufferSize = 0;
            ch.position = 0;
            ch.armed = 0;
            sdd1->trigger &= static_cast<uint8_t>(~(1 << c));
        }
        return true;
    }
    return false;
}

// ---- the DMA hand-off ------------------------------------------------------------------------

void sdd1_dma_init(Sdd1* sdd1, int channel, uint32_t source24, uint16_t size) {
    if (!sdd1 || channel < 0 || channel > 7 || !sdd1->rom || sdd1->romSize == 0) return;
    // A channel that is not armed is left untouched, so its transfer is not taken over by the
    // decompressor.
    if (!((sdd1->enable & sdd1->trigger) & (1 << channel))) return;
    Sdd1DmaChannel& ch = sdd1->dma[channel];
    std::free(ch.buffer);
    ch.buffer = nullptr;
    ch.bufferSize = 0;
    ch.position = 0;
    // Nothing is decoded yet: bufferValid at 0 makes the first sdd1_dma_get_byte call dma_decode,
    // starting at streamAddress.
    ch.active = 1;
    ch.sourceAddress = source24 & 0xFFFFFF;
    ch.streamAddress = ch.sourceAddress;
    ch.remaining = size ? size : MAX_TRANSFER;
    ch.bufferValid = 0;
}

bool sdd1_dma_active(Sdd1* sdd1, int channel) {
    if (!sdd1 || channel < 0 || channel > 7) return false;
    return sdd1->dma[channel].active && sdd1->dma[channel].remaining > 0;
}

// Ends a transfer and disarms its channel. The buffer stays allocated until the next sdd1_dma_init
// on the channel, a reset, a snapshot load or destruction frees it.
static void dma_finish(Sdd1* s, int channel) {
    s->dma[channel].active = 0;
    s->trigger &= static_cast<uint8_t>(~(1 << channel));
}

// Decodes the whole transfer. A transfer restored from a snapshot had its buffer dropped after
// `skip` bytes were delivered: it is decoded again from its source, and decoding is
// deterministic, so the same bytes follow.
static bool dma_decode(Sdd1* s, int channel, bool restored, uint32_t skip) {
    Sdd1DmaChannel& ch = s->dma[channel];
    // For a restored transfer this rebuilds the original length: with 0x300 bytes delivered and
    // 0x500 remaining, 0x800 bytes are decoded from sourceAddress and position is set to 0x300. A
    // fresh transfer has skip 0.
    uint32_t size = ch.remaining + skip;
    if (size > MAX_TRANSFER) size = MAX_TRANSFER;
    uint8_t* buffer = static_cast<uint8_t*>(std::calloc(size, 1));
    if (!buffer) return false;
    const uint32_t from = restored ? ch.sourceAddress : ch.streamAddress;
    const uint32_t after = sdd1_decode(stream_fetch, s, from, buffer, size);
    std::free(ch.buffer);
    ch.buffer = buffer;
    ch.bufferSize = size;
    ch.position = skip < size ? skip : size;
    ch.bufferValid = 1;
    ch.streamAddress = after;
    sdd1_trace_dma_decompress(channel, from, ch.remaining, size, buffer);
    return true;
}

uint8_t sdd1_dma_get_byte(Sdd1* sdd1, int channel) {
    if (!sdd1 || channel < 0 || channel > 7) return 0;
    Sdd1DmaChannel& ch = sdd1->dma[channel];
    if (!ch.active || ch.remaining == 0) return 0;
    if (!ch.bufferValid || !ch.buffer) {
        // A valid buffer without bytes is a transfer restored from a snapshot at `position`.
        const bool restored = ch.bufferValid != 0;
        // If memory runs out the transfer is closed at once, so sdd1_dma_active turns false and
        // later calls return 0 without trying again.
        if (!dma_decode(sdd1, channel, restored, restored ? ch.position : 0)) {
            dma_finish(sdd1, channel);
            return 0;
        }
    }
    uint8_t byte = 0;
    // remaining goes down even when the buffer has no byte to give, so the transfer still ends
    // after the requested count.
    if (ch.position < ch.bufferSize) byte = ch.buffer[ch.position++];
    if (--ch.remaining == 0) dma_finish(sdd1, channel);
    return byte;
}

uint32_t sdd1_dma_src_addr(Sdd1* sdd1, int channel) {
    if (!sdd1 || channel < 0 || channel > 7) return 0;
    return sdd1->dma[channel].sourceAddress;
}

// ---- snapshot --------------------------------------------------------------------------------

// Per channel the block holds 24-bit addresses in 4-byte fields. The top byte of the source and
// stream fields carries the low and high byte of how far a started transfer had got, so a
// snapshot taken in the middle of a DMA resumes with the same data; blocks whose top bytes are
// 0 resume at the start of the decoded data.
void sdd1_saveload(Sdd1* sdd1, SnapshotStream* stream) {
    if (!sdd1 || !stream) return;
    const bool saving = snapshot_stream_saving(stream);
    // The stream calls work on local copies in both directions, so a load that fails partway
    // leaves the chip as it was.
    uint8_t enable = sdd1->enable;
    uint8_t trigger = sdd1->trigger;
    uint8_t bank[4];
    std::memcpy(bank, sdd1->bank, sizeof bank);
    struct Record {
        uint8_t active;
        uint32_t source;
        uint32_t stream;
        uint32_t remaining;
        uint8_t bufferValid;
    } records[8];
    for (int c = 0; c < 8; c++) {
        const Sdd1DmaChannel& ch = sdd1->dma[c];
        // Progress 0x1234 is stored as 0x34 above the source address and 0x12 above the stream
        // address. It fits 16 bits because at least one byte of at most 65,536 is still to come.
        const uint32_t progress = (ch.bufferValid && ch.remaining > 0) ? ch.position & 0xFFFF : 0;
        records[c] = {ch.active, ch.sourceAddress | (progress & 0xFF) << 24,
                      ch.streamAddress | (progress >> 8) << 24, ch.remaining, ch.bufferValid};
    }

    // The order and widths here are the snapshot format: 6 register bytes plus 8 records of 14
    // bytes make the 118 of SDD1_SNAPSHOT_BYTES.
    snapshot_stream_u8(stream, &enable);
    snapshot_stream_u8(stream, &trigger);
    snapshot_stream_bytes(stream, bank, sizeof bank);
    for (Record& r : records) {
        snapshot_stream_u8(stream, &r.active);
        snapshot_stream_u32(stream, &r.source);
        snapshot_stream_u32(stream, &r.stream);
        snapshot_stream_u32(stream, &r.remaining);
        snapshot_stream_u8(stream, &r.bufferValid);
    }
    if (saving || snapshot_stream_failed(stream)) return;

    // Must come before the fields are filled in, as it frees the old buffers and zeroes the
    // channels. A started transfer then has bufferValid set with a null buffer, which is how
    // sdd1_dma_get_byte recognises it.
    release_channels(sdd1);
    sdd1->enable = enable;
    sdd1->trigger = trigger;
    for (int i = 0; i < 4; i++) sdd1->bank[i] = bank[i] & 0x8F;
    for (int c = 0; c < 8; c++) {
        const Record& r = records[c];
        Sdd1DmaChannel& ch = sdd1->dma[c];
        ch.active = r.active != 0;
        ch.sourceAddress = r.source & 0xFFFFFF;
        ch.streamAddress = r.stream & 0xFFFFFF;
        ch.remaining = r.remaining > MAX_TRANSFER ? MAX_TRANSFER : r.remaining;
        ch.bufferValid = r.bufferValid != 0;
        // The decoded length is at most 65,536, so what was delivered plus what remains fits it.
        const uint32_t progress = (r.source >> 24) | (r.stream >> 24) << 8;
        ch.position = (ch.bufferValid && progress + ch.remaining <= MAX_TRANSFER) ? progress : 0;
    }
    // The bus-read streams are not in the block: channels that the registers arm start their
    // stream again at the next matching read, once the program has written the DMA registers.
    cpu_read_arming(sdd1);
}
