/*
 * Emulates the SA-1 cartridge coprocessor: a second 65816 run by the interpreter, with its DMA,
 * character conversion, arithmetic, bit reader and timer. The main CPU enters through sa1_cpu_read
 * and sa1_cpu_write, the SA-1 through sa1_bus_read and sa1_bus_write, which the interpreter calls
 * back; both sides work on the same registers, I-RAM, BW-RAM and last bus value (mdr). sa1_sync
 * runs the SA-1 up to a given master clock, and the main CPU's side must call it before an access
 * so that both processors see events in order. Bus accesses and DMA add to waitCycles, which
 * sa1_sync turns into time together with the opcode's own cycles. Interrupt sources are flags in
 * the register block, sampled before each interpreter step.
 */
#include "hw/cart/sa1.h"

#include <cstdlib>
#include <cstring>

#include "core/interp816.h"
#include "core/snapshot_stream.h"

// The SA-1 runs at half the master clock; every timer count is one master clock.
static constexpr uint32_t SA1_CLOCK_DIVIDER = 2;
// In linear mode the horizontal counter wraps after 2,048 master clocks; otherwise a line is 1,364
// clocks and a frame 262 lines, 0 to 261.
static constexpr uint32_t TIMER_LINEAR_PERIOD = 2048;
static constexpr uint32_t TIMER_HV_LINE = 1364;
static constexpr uint16_t TIMER_HV_LAST_LINE = 261;
// Cannot collide with a real offset: a 3-bit bank above a 20-bit remainder gives at most 0x7FFFFF.
static constexpr uint32_t OFFSET_NONE = 0xFFFFFFFFu;
// Register block, I-RAM, then masterClock, instructionCount, hCounter, vCounter, cc2Line,
// cc1Active, mdr, vectorSelect, waitCycles and cpuBusAddress.
static_assert(sizeof(Sa1Registers) + SA1_IRAM_SIZE + 8 + 8 + 4 + 2 + 1 + 1 + 1 + 1 + 4 + 4 ==
                  SA1_SNAPSHOT_BYTES,
              "the SA-1 block after the interpreter's is 2,210 bytes");

// ---- little-endian fields of the register block -----------------------------------------------

static uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

static void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

static uint32_t le24(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
}

// Address fields take four bytes in the register block; the top one is kept zero.
static void put24(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = 0;
}

static uint64_t le40(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 4; i >= 0; i--) v = v << 8 | p[i];
    return v;
}

// The result field is eight bytes wide while the value has 40 bits, so the upper three bytes are
// written as zero.
static void put40(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = i < 5 ? static_cast<uint8_t>(v >> (8 * i)) : 0;
}

// ---- address classes -------------------------------------------------------------------------

static bool low_bank(uint8_t bank) {
    // Bit 6 clear selects banks $00-$3F and $80-$BF, the ones that hold registers, I-RAM and the 8
    // KiB BW-RAM window.
    return !(bank & 0x40);
}

// Where a ROM access of the main CPU and one of the SA-1 meet on the ROM bus.
static bool rom_address(uint32_t address24) {
    const uint8_t bank = static_cast<uint8_t>(address24 >> 16);
    return (low_bank(bank) && (address24 & 0x8000)) || bank >= 0xC0;
}

static bool in_iram_window(uint16_t addr) {
    return addr >= 0x3000 && addr < 0x3800;
}

// ---- ROM windows -----------------------------------------------------------------------------

// ROM offset behind a bank:address through windows C-F, before the reduction to the ROM size.
static uint32_t rom_offset(const Sa1* s, uint8_t bank, uint16_t addr) {
    if (low_bank(bank) && addr >= 0x8000) {
        // Packs the 32 KiB halves of the low banks into four 1 MiB windows: $00:8000 gives 0,
        // $20:8000 gives 0x100000 (window 1), $80:8000 gives 0x200000 (window 2) and $A0:8000
        // gives 0x300000 (window 3).
        const uint32_t linear =
            (bank & 0x80 ? 0x200000u : 0u) | static_cast<uint32_t>(bank & 0x7F) << 15 | (addr & 0x7FFFu);
        const int window = static_cast<int>(linear >> 20);
        // With the follow bit clear the window shows its fixed megabyte, whatever romBank holds.
        if (!s->regs.romFollow[window]) return linear;
        return static_cast<uint32_t>(s->regs.romBank[window]) << 20 | (linear & 0xFFFFF);
    }
    if (bank >= 0xC0) {
        // The upper banks go through romBank without looking at romFollow. $D2:1234 is window 1,
        // so with romBank[1] = 5 the offset is 0x521234.
        const uint32_t b = bank - 0xC0u;
        return static_cast<uint32_t>(s->regs.romBank[b >> 4]) << 20 | ((b << 16 | addr) & 0xFFFFF);
    }
    return OFFSET_NONE;
}

static uint8_t* rom_ptr(Sa1* s, uint8_t bank, uint16_t addr) {
    if (!s->rom || s->romSize == 0) return nullptr;
    const uint32_t offset = rom_offset(s, bank, addr);
    if (offset == OFFSET_NONE) return nullptr;
    // The remainder repeats a ROM smaller than the selected megabyte and keeps the pointer inside
    // the buffer.
    return s->rom + offset % s->romSize;
}

static uint8_t rom_read(Sa1* s, uint8_t bank, uint16_t addr, uint8_t open_bus) {
    const uint8_t* p = rom_ptr(s, bank, addr);
    return p ? *p : open_bus;
}

// ---- BW-RAM and its bitmap view ------------------------------------------------------------

static uint32_t bwram_index(const Sa1* s, uint32_t offset) {
    // The size must not be zero here; callers test for a missing BW-RAM first.
    return offset % s->bwramSize;
}

// The protected area at the bottom of BW-RAM takes writes only while a write enable is set.
// It is measured on the address the CPU gave, before a small BW-RAM repeats it: with a
// 128 KiB area on 128 KiB of BW-RAM, $42:0000 is writable and lands on $40:0000.
static bool bwram_writable(const Sa1* s, uint32_t offset) {
    // Either processor's enable opens the protected area to both of them.
    if (s->regs.mainBwramWrite || s->regs.sa1BwramWrite) return true;
    // A setting of 0 protects 256 bytes and 9 protects 128 KiB. From 10 upwards the limit is at
    // least 0x40000, more than the masked offset can reach, so all of BW-RAM is protected.
    return (offset & 0x3FFFF) >= (256u << s->regs.bwramProtect);
}

static uint8_t bwram_read(const Sa1* s, uint32_t offset, uint8_t open_bus) {
    if (!s->bwram || s->bwramSize == 0) return open_bus;
    return s->bwram[bwram_index(s, offset)];
}

static void bwram_write(Sa1* s, uint32_t offset, uint8_t value) {
    if (!s->bwram || s->bwramSize == 0) return;
    if (bwram_writable(s, offset)) s->bwram[bwram_index(s, offset)] = value;
}

// Each address stands for one pixel and the lowest pixel sits in the lowest bits. With two bits
// per pixel, address 6 is byte 1, bits 4-5; with four, address 5 is the high nibble of byte 2.
static uint8_t bitmap_read(const Sa1* s, uint32_t pixel_address, uint8_t open_bus) {
    if (!s->bwram || s->bwramSize == 0) return open_bus;
    if (s->regs.bitmapTwoBpp) {
        const uint8_t byte = s->bwram[bwram_index(s, pixel_address >> 2)];
        return (byte >> ((pixel_address & 3) * 2)) & 3;
    }
    const uint8_t byte = s->bwram[bwram_index(s, pixel_address >> 1)];
    return (byte >> ((pixel_address & 1) * 4)) & 15;
}

static void bitmap_write(Sa1* s, uint32_t pixel_address, uint8_t value) {
    if (!s->bwram || s->bwramSize == 0) return;
    const bool two = s->regs.bitmapTwoBpp != 0;
    const uint32_t offset = two ? pixel_address >> 2 : pixel_address >> 1;
    // Protection is measured on the byte offset, not on the pixel address, which is two or four
    // times as large.
    if (!bwram_writable(s, offset)) return;
    const uint32_t index = bwram_index(s, offset);
    const int shift = two ? (pixel_address & 3) * 2 : (pixel_address & 1) * 4;
    const uint8_t mask = static_cast<uint8_t>((two ? 3 : 15) << shift);
    // Read, merge and write back, so the other pixels sharing the byte keep their values.
    s->bwram[index] = static_cast<uint8_t>((s->bwram[index] & ~mask) | ((value << shift) & mask));
}

// ---- character conversion ------------------------------------------------------------------

// One byte per bit plane of a row of eight pixels: pixel 0's bit in bit 7.
static void planar_row(const uint8_t pixels[8], int planes, uint8_t out[8]) {
    // Entries of `out` from `planes` upwards are left unwritten, so callers read back no more than
    // they asked for. A row whose first pixel is 3 and the rest 0 gives 0x80 in planes 0 and 1.
    for (int p = 0; p < planes; p++) {
        uint8_t byte = 0;
        for (int i = 0; i < 8; i++) byte |= static_cast<uint8_t>(((pixels[i] >> p) & 1) << (7 - i));
        out[p] = byte;
    }
}

// Type 1: the main CPU reads BW-RAM and receives planar characters built in I-RAM.
static uint8_t cc1_read(Sa1* s, uint32_t offset, uint8_t open_bus) {
    // Depth code 0 means 8 bits per pixel, 1 means 4 and 2 means 2. A character then takes 64, 32
    // or 16 bytes, and one row of eight pixels 8, 4 or 2 bytes.
    const int code = s->regs.ccDepth;
    const uint32_t char_size = 64u >> code;
    const int bpp = 8 >> code;
    const uint32_t row_bytes = 2u << (2 - code);
    const uint32_t chars_per_line = 1u << s->regs.ccWidth;
    const uint32_t line_bytes = chars_per_line * row_bytes;
    const uint32_t source = le24(s->regs.dmaSourceAddress);
    const uint32_t dest = le24(s->regs.dmaDestAddress);
    const bool have_bwram = s->bwram && s->bwramSize != 0;
    // Reduced first, so that a read through a repeat of BW-RAM finds the same character as a read
    // of the original address.
    if (have_bwram) offset = bwram_index(s, offset);
    const uint32_t within = offset & (char_size - 1);

    // Conversion happens when byte 0 of a character is read, and the remaining bytes come from the
    // I-RAM copy. A character therefore has to be read from its start, since one that begins in
    // the middle gets whatever was converted last.
    if (within == 0) {
        uint32_t relative = (offset - source) & 0xFFFFFF;
        if (have_bwram) {
            // The source register may hold a full bus address such as $40:0000 while the offset is
            // already reduced. Taking the distance modulo the BW-RAM size cancels the difference,
            // and a negative remainder is lifted into range.
            const int64_t d = (static_cast<int64_t>(offset) - source) % static_cast<int64_t>(s->bwramSize);
            relative = static_cast<uint32_t>(d < 0 ? d + s->bwramSize : d);
        }
        const uint32_t number = relative >> (6 - code);
        // Finds the character's top-left pixel in the linear bitmap. With 4 bits per pixel and
        // four characters per line, a line is 16 bytes, so character 5 is column 1 of the second
        // character row: source + 4 + 16 x 8 = source + 132.
        const uint32_t first =
            source + (number % chars_per_line) * row_bytes + (number >> s->regs.ccWidth) * line_bytes * 8;
        const int pixels_per_byte = 8 / bpp;
        const uint8_t pixel_mask = static_cast<uint8_t>((1 << bpp) - 1);
        for (uint32_t r = 0; r < 8; r++) {
            const uint32_t row = first + r * line_bytes;
            uint8_t pixels[8];
            for (int i = 0; i < 8; i++) {
                const uint8_t byte =
                    bwram_read(s, row + static_cast<uint32_t>(i / pixels_per_byte), open_bus);
                pixels[i] = (byte >> ((i % pixels_per_byte) * bpp)) & pixel_mask;
            }
            uint8_t planes[8];
            planar_row(pixels, bpp, planes);
            for (int p = 0; p < bpp; p++) {
                // Planes are stored in pairs, 16 bytes per pair with the two planes interleaved by
                // row: plane 3 of row 2 lands at 16 + 4 + 1 = 21. Each character is built at the
                // same destination and replaces the previous one.
                const uint32_t at = dest + static_cast<uint32_t>((p >> 1) * 16) + 2 * r + (p & 1);
                s->iram[at & 0x7FF] = planes[p];
            }
        }
    }
    return s->iram[(dest + within) & 0x7FF];
}

// Type 2: the SA-1 fills the bitmap register file a row at a time; each row lands in I-RAM as
// one row of a planar character, two characters alternating.
static void cc2_row(Sa1* s) {
    const int code = s->regs.ccDepth;
    const int planes = 2 << (2 - code);
    // The destination is rounded down to a block of two characters: 128, 64 or 32 bytes for 8, 4
    // or 2 bits per pixel.
    const uint32_t base = (le24(s->regs.dmaDestAddress) & 0x7FF) & ~((1u << (7 - code)) - 1);
    // Even rows come from the first eight registers and odd rows from the last eight, so one half
    // can be filled after the other.
    const uint8_t* pixels = s->regs.bitmapFile + ((s->cc2Line & 1) ? 8 : 0);
    uint8_t out[8];
    planar_row(pixels, planes, out);
    for (int p = 0; p < planes; p++) {
        // Bit 3 of the row picks the second character, 8 x planes bytes further on. With four
        // planes, row 9 of plane 3 lands at 32 + 2 + 1 + 16 = 51.
        const uint32_t at = base + static_cast<uint32_t>((s->cc2Line & 8) * planes + (s->cc2Line & 7) * 2 +
                                                         (p & 1) + ((p * 8) & 0x30));
        s->iram[at & 0x7FF] = out[p];
    }
    // Sixteen rows complete both characters, then filling starts again at the first. Disabling DMA
    // through $2230 also returns to row 0.
    s->cc2Line = (s->cc2Line + 1) & 15;
}

// ---- DMA -------------------------------------------------------------------------------------

enum { DMA_FROM_ROM = 0, DMA_FROM_BWRAM = 1, DMA_FROM_IRAM = 2 };

// Moves the whole block at once, inside the register write that triggers it, so no instruction of
// either processor runs between two bytes.
static void dma_run(Sa1* s) {
    Sa1Registers& r = s->regs;
    // A count of zero stands for 65,536 bytes.
    const uint32_t count = le16(r.dmaCount) ? le16(r.dmaCount) : 0x10000u;
    uint32_t src = le24(r.dmaSourceAddress);
    uint32_t dst = le24(r.dmaDestAddress);
    // SA-1 cycles per byte: two when BW-RAM or I-RAM is the source or BW-RAM the destination, one
    // for ROM to I-RAM.
    const uint32_t cost =
        (r.dmaSource == DMA_FROM_BWRAM || r.dmaSource == DMA_FROM_IRAM) ? 2 : (r.dmaDest ? 2 : 1);
    for (uint32_t i = 0; i < count; i++) {
        uint8_t byte;
        switch (r.dmaSource) {
            case DMA_FROM_ROM:
                byte = rom_read(s, static_cast<uint8_t>(src >> 16), static_cast<uint16_t>(src), s->mdr);
                break;
            case DMA_FROM_BWRAM: byte = bwram_read(s, src, s->mdr); break;
            case DMA_FROM_IRAM: byte = s->iram[src & 0x7FF]; break;
            default: byte = s->mdr; break;
        }
        if (r.dmaDest) {
            // BW-RAM writes still obey the protected area, whereas the I-RAM branch consults
            // neither processor's page mask.
            bwram_write(s, dst, byte);
        } else {
            s->iram[dst & 0x7FF] = byte;
        }
        // When the SA-1's own write started the transfer, sa1_sync charges this to that
        // instruction.
        s->waitCycles += cost;
        src = (src + 1) & 0xFFFFFF;
        dst = (dst + 1) & 0xFFFFFF;
    }
    // The address registers are left just past the block and the count at zero. The flag reaches
    // the SA-1 as an IRQ when dmaIrqEnable is set, and stays until $220B clears it.
    put24(r.dmaSourceAddress, src);
    put24(r.dmaDestAddress, dst);
    r.dmaIrqFlag = 1;
    put16(r.dmaCount, 0);
}

// ---- arithmetic and the variable-length reader ------------------------------------------------

static void math_run(Sa1* s) {
    Sa1Registers& r = s->regs;
    const int32_t a = static_cast<int16_t>(le16(r.mathA));
    const int32_t b = static_cast<int16_t>(le16(r.mathB));
    // Accumulation takes precedence over the divide bit when both are set.
    if (r.mathCumulative) {
        // The signed product is added to an unsigned 40-bit total. A carry past bit 39 sets the
        // overflow flag, and the stored total wraps to 40 bits.
        const uint64_t sum = le40(r.mathResult) + static_cast<uint64_t>(static_cast<int64_t>(a) * b);
        r.mathOverflow = sum > 0xFFFFFFFFFFull;
        put40(r.mathResult, sum & 0xFFFFFFFFFFull);
        put16(r.mathB, 0);
    } else if (!r.mathDivide) {
        // The product is stored as 32 bits without sign extension into the fifth byte: -1 x 1
        // reads back as 00 FFFF FFFF. The first operand survives for further products; a division
        // clears both.
        put40(r.mathResult, static_cast<uint32_t>(a * b));
        put16(r.mathB, 0);
    } else {
        uint32_t result = 0;
        if (static_cast<uint16_t>(b) != 0) {
            int32_t remainder = a % b;
            // C++ truncates towards zero, but the remainder here must not be negative. For -7 / 2,
            // a remainder of -1 becomes 1 and the quotient (-7 - 1) / 2 = -4, so the result holds
            // 0xFFFC below 0x0001. A zero divisor leaves both halves zero.
            if (remainder < 0) remainder += b < 0 ? -b : b;
            const int32_t quotient = (a - remainder) / b;
            result = (static_cast<uint32_t>(quotient) & 0xFFFF) | (static_cast<uint32_t>(remainder) & 0xFFFF)
                                                                      << 16;
        }
        put40(r.mathResult, result);
        put16(r.mathA, 0);
        put16(r.mathB, 0);
    }
}

// Reads for the bit reader alone: unlike sa1_bus_read it leaves mdr and waitCycles untouched and
// answers 0xFF where nothing is mapped.
static uint8_t vbr_fetch(Sa1* s, uint32_t address24) {
    const uint8_t bank = static_cast<uint8_t>(address24 >> 16);
    const uint16_t addr = static_cast<uint16_t>(address24);
    if (rom_address(address24)) return rom_read(s, bank, addr, 0xFF);
    if (low_bank(bank)) {
        // ROM was handled above, so an address in a low bank is below $8000 here and this test
        // means $6000-$7FFF.
        if (addr >= 0x6000)
            return bwram_read(s, static_cast<uint32_t>(s->regs.mainBwramBlock) << 13 | (addr & 0x1FFF), 0xFF);
        if (addr < 0x0800 || in_iram_window(addr)) return s->iram[addr & 0x7FF];
        return 0xFF;
    }
    if (bank >= 0x40 && bank <= 0x4F)
        return bwram_read(s, static_cast<uint32_t>(bank & 0x0F) << 16 | addr, 0xFF);
    return 0xFF;
}

// Three bytes are fetched because the position within the first can be up to 7, and 24 - 7 = 17
// bits still cover a 16-bit read. The stream does not move.
static uint32_t vbr_peek(Sa1* s) {
    const uint32_t at = le24(s->regs.vbrAddress);
    const uint32_t data = vbr_fetch(s, at) | vbr_fetch(s, (at + 1) & 0xFFFFFF) << 8 |
                          static_cast<uint32_t>(vbr_fetch(s, (at + 2) & 0xFFFFFF)) << 16;
    return data >> s->regs.vbrBitPosition;
}

static void vbr_advance(Sa1* s, uint32_t bits) {
    // Whole bytes go into the address and the rest stays as the bit position: from position 5,
    // advancing 12 bits gives 17, that is two bytes on and position 1.
    const uint32_t n = s->regs.vbrBitPosition + bits;
    put24(s->regs.vbrAddress, (le24(s->regs.vbrAddress) + (n >> 3)) & 0xFFFFFF);
    s->regs.vbrBitPosition = static_cast<uint8_t>(n & 7);
}

// ---- interrupts ------------------------------------------------------------------------------

// The SA-1's NMI input is edge-triggered: only a change of (enable and flag) from low to high
// requests an entry. Keeping the request on while the flag stays set would re-enter the
// handler before every instruction until the SA-1 acknowledges it.
static void nmi_line_update(Sa1* s, bool was_high) {
    const bool high = s->regs.nmiEnable && s->regs.nmiFlag;
    if (high && !was_high) s->cpu->nmiPending = 1;
}

// Callers sample this before touching the enable or the flag and pass it to nmi_line_update, which
// could not recognise an edge otherwise.
static bool nmi_line(const Sa1* s) {
    return s->regs.nmiEnable && s->regs.nmiFlag;
}

static bool irq_line(const Sa1* s) {
    const Sa1Registers& r = s->regs;
    // Each source needs both its enable and its flag. A flag raised while disabled is remembered
    // and asserts the line once the enable is set.
    return (r.timerIrqEnable && r.timerIrqFlag) || (r.dmaIrqEnable && r.dmaIrqFlag) ||
           (r.irqFromMainEnable && r.irqFromMainFlag);
}

// Level of the IRQ line towards the main CPU. It stays up until the main CPU clears the flag
// through $2202 or disables the source through $2201.
int sa1_cpu_irq_pending(Sa1* sa1) {
    if (!sa1) return 0;
    const Sa1Registers& r = sa1->regs;
    return (r.sa1IrqEnable && r.sa1IrqFlag) || (r.ccIrqEnable && r.ccIrqFlag);
}

// ---- registers -------------------------------------------------------------------------------

// $2231-$2237, written by either processor.
static void shared_write(Sa1* s, uint16_t addr, uint8_t v) {
    Sa1Registers& r = s->regs;
    switch (addr) {
        case 0x2231:  // CDMA
            // Depth 3 is stored as 2 and widths above 5 as 5, because cc1_read and cc2_row use
            // these fields as shift counts, including 2 - code.
            r.ccDepth = (v & 3) == 3 ? 2 : v & 3;
            r.ccWidth = ((v >> 2) & 7) > 5 ? 5 : (v >> 2) & 7;
            r.ccEnd = v >> 7;
            // Ends a type 1 conversion: main CPU reads of BW-RAM return the raw bytes again.
            if (v & 0x80) s->cc1Active = 0;
            break;
        case 0x2232:  // SDA
        case 0x2233:
        case 0x2234: r.dmaSourceAddress[addr - 0x2232] = v; break;
        case 0x2235: r.dmaDestAddress[0] = v; break;  // DDA
        // An I-RAM destination needs no more than the low two bytes, so the middle byte starts the
        // transfer. Source, count and control have to be written before it.
        case 0x2236:
            r.dmaDestAddress[1] = v;
            if (!r.dmaEnable) break;
            if (r.dmaCharConv && r.dmaCcType1) {
                // Nothing is converted yet. The flag tells the main CPU it may begin reading, and
                // cc1_read then builds each character on demand.
                s->cc1Active = 1;
                r.ccIrqFlag = 1;
            } else if (!r.dmaCharConv && !r.dmaDest) {
                dma_run(s);
            }
            break;
        case 0x2237:
            r.dmaDestAddress[2] = v;
            // A BW-RAM destination needs all 24 bits, so here the high byte is the trigger.
            if (r.dmaEnable && !r.dmaCharConv && r.dmaDest) dma_run(s);
            break;
        default: break;
    }
}

static void main_register_write(Sa1* s, uint16_t addr, uint8_t v) {
    Sa1Registers& r = s->regs;
    switch (addr) {
        case 0x2200: {  // CCNT
            // Both old states are taken before the fields change, since the reset release and the
            // NMI edge are found by comparing old with new.
            const bool was_reset = r.sa1Reset;
            const bool nmi_was_high = nmi_line(s);
            r.irqFromMainRequest = v >> 7;
            r.sa1Wait = (v >> 6) & 1;
            r.sa1Reset = (v >> 5) & 1;
            r.nmiFromMainRequest = (v >> 4) & 1;
            r.messageToSa1 = v & 0x0F;
            // Only the change from reset to running restarts the processor. The program counter
            // and bank are set after the interpreter's reset, so the start address is the one in
            // $2203/$2204, in bank 0.
            if (was_reset && !r.sa1Reset) {
                interp816_reset(s->cpu);
                s->cpu->pc = le16(r.resetVector);
                s->cpu->pb = 0;
                s->cpu->waiting = 0;
                s->cpu->stopped = 0;
                // I-RAM is closed to SA-1 writes after a restart until its program sets the page
                // mask through $222A.
                r.sa1IramWrite = 0;
            }
            // Writing 0 here does not withdraw an earlier request; the SA-1 clears the flag
            // through $220B.
            if (v & 0x80) r.irqFromMainFlag = 1;
            if (v & 0x10) {
                r.nmiFlag = 1;
                nmi_line_update(s, nmi_was_high);
            }
            break;
        }
        case 0x2201:  // SIE
            r.sa1IrqEnable = v >> 7;
            r.ccIrqEnable = (v >> 5) & 1;
            break;
        case 0x2202:  // SIC
            if (v & 0x20) r.ccIrqFlag = 0;
            if (v & 0x80) r.sa1IrqFlag = 0;
            break;
        case 0x2203: r.resetVector[0] = v; break;  // CRV
        case 0x2204: r.resetVector[1] = v; break;
        case 0x2205: r.nmiVector[0] = v; break;  // CNV
        case 0x2206: r.nmiVector[1] = v; break;
        case 0x2207: r.irqVector[0] = v; break;  // CIV
        case 0x2208: r.irqVector[1] = v; break;
        case 0x2220:  // CXB, DXB, EXB, FXB
        case 0x2221:
        case 0x2222:
        case 0x2223:
            // Bit 7 decides whether the low-bank window follows romBank, and the low three bits
            // choose one of eight megabytes. The upper banks use romBank either way.
            r.romFollow[addr - 0x2220] = v >> 7;
            r.romBank[addr - 0x2220] = v & 7;
            break;
        case 0x2224: r.mainBwramBlock = v & 0x1F; break;  // BMAPS
        case 0x2226: r.mainBwramWrite = v >> 7; break;    // SBWE
        case 0x2228: r.bwramProtect = v & 0x0F; break;    // BWPA
        // One bit for each 256-byte page of I-RAM; a clear bit blocks the main CPU's writes to
        // that page.
        case 0x2229: r.mainIramWrite = v; break;          // SIWP
        default:
            if (addr >= 0x2231 && addr <= 0x2237) shared_write(s, addr, v);
            break;
    }
}

static void sa1_register_write(Sa1* s, uint16_t addr, uint8_t v) {
    Sa1Registers& r = s->regs;
    switch (addr) {
        case 0x2209:  // SCNT
            r.irqToMainRequest = v >> 7;
            r.mainIrqSwitch = (v >> 6) & 1;
            r.mainNmiSwitch = (v >> 4) & 1;
            r.messageToMain = v & 0x0F;
            // Sets the main CPU's IRQ flag; as with $2200, writing 0 does not take the request
            // back.
            if (v & 0x80) r.sa1IrqFlag = 1;
            break;
        case 0x220A: {  // CIE
            // Enabling the NMI while its flag is already set is also a rising edge and requests an
            // entry, hence the level is sampled before the enable changes.
            const bool nmi_was_high = nmi_line(s);
            r.irqFromMainEnable = v >> 7;
            r.timerIrqEnable = (v >> 6) & 1;
            r.dmaIrqEnable = (v >> 5) & 1;
            r.nmiEnable = (v >> 4) & 1;
            nmi_line_update(s, nmi_was_high);
            break;
        }
        case 0x220B:  // CIC
            // Clearing the flag lowers the NMI input, which is what allows a later request from
            // the main CPU to count as a new edge.
            if (v & 0x10) r.nmiFlag = 0;
            if (v & 0x20) r.dmaIrqFlag = 0;
            if (v & 0x40) r.timerIrqFlag = 0;
            if (v & 0x80) r.irqFromMainFlag = 0;
            break;
        case 0x220C: r.mainNmiVector[0] = v; break;  // SNV
        case 0x220D: r.mainNmiVector[1] = v; break;
        case 0x220E: r.mainIrqVector[0] = v; break;  // SIV
        case 0x220F: r.mainIrqVector[1] = v; break;
        case 0x2210:  // TMC
            r.hCompareEnable = v & 1;
            r.vCompareEnable = (v >> 1) & 1;
            r.timerLinear = v >> 7;
            break;
        case 0x2211:  // CTR
            s->hCounter = 0;
            s->vCounter = 0;
            break;
        case 0x2212: r.hCompare[0] = v; break;  // HCNT
        case 0x2213: r.hCompare[1] = v; break;
        case 0x2214: r.vCompare[0] = v; break;  // VCNT
        case 0x2215: r.vCompare[1] = v; break;
        case 0x2225:  // BMAP
            r.sa1BwramBitmap = v >> 7;
            r.sa1BwramBlock = v & 0x7F;
            break;
        case 0x2227: r.sa1BwramWrite = v >> 7; break;  // CBWE
        case 0x222A: r.sa1IramWrite = v; break;        // CIWP
        case 0x2230:                                   // DCNT
            r.dmaEnable = v >> 7;
            r.dmaPriority = (v >> 6) & 1;
            r.dmaCharConv = (v >> 5) & 1;
            r.dmaCcType1 = (v >> 4) & 1;
            r.dmaDest = (v >> 2) & 1;
            r.dmaSource = v & 3;
            // Clearing the enable restarts type 2 conversion at row 0 of the first character.
            if (!(v & 0x80)) s->cc2Line = 0;
            break;
        case 0x2238: r.dmaCount[0] = v; break;  // DTC
        case 0x2239: r.dmaCount[1] = v; break;
        case 0x223F: r.bitmapTwoBpp = v >> 7; break;  // BBF
        case 0x2250:                                  // MCNT
            r.mathDivide = v & 1;
            r.mathCumulative = (v >> 1) & 1;
            // Selecting accumulation clears the running total, so this register is written before
            // a series of products and not between them.
            if (v & 2) put40(r.mathResult, 0);
            break;
        case 0x2251: r.mathA[0] = v; break;  // MA
        case 0x2252: r.mathA[1] = v; break;
        case 0x2253: r.mathB[0] = v; break;  // MB
        case 0x2254:
            r.mathB[1] = v;
            math_run(s);
            break;
        case 0x2258:  // VBD
            // A length of 0 stands for 16 bits.
            r.vbrLength = (v & 0x0F) ? (v & 0x0F) : 16;
            r.vbrAutoIncrement = v >> 7;
            // Without auto-increment the write itself consumes the bits, by the length just given.
            // With it, the stream moves when $230D is read.
            if (!(v & 0x80)) vbr_advance(s, r.vbrLength);
            break;
        case 0x2259: r.vbrAddress[0] = v; break;  // VDA
        case 0x225A: r.vbrAddress[1] = v; break;
        case 0x225B:
            r.vbrAddress[2] = v;
            // The high byte comes last: writing it restarts the stream at bit 0 of the new
            // address.
            r.vbrBitPosition = 0;
            break;
        default:
            if (addr >= 0x2231 && addr <= 0x2237) {
                shared_write(s, addr, v);
            } else if (addr >= 0x2240 && addr <= 0x224F) {  // BRF
                r.bitmapFile[addr - 0x2240] = v;
                // The eighth byte of either half completes a row. cc2_row picks the half by the
                // parity of its row counter, so the halves must be filled alternately, beginning
                // with the first.
                if ((addr == 0x2247 || addr == 0x224F) && r.dmaEnable && r.dmaCharConv && !r.dmaCcType1)
                    cc2_row(s);
            }
            break;
    }
}

static uint8_t sa1_register_read(Sa1* s, uint16_t addr) {
    Sa1Registers& r = s->regs;
    switch (addr) {
        case 0x2301:  // CFR
            return static_cast<uint8_t>(r.messageToSa1 | r.nmiFlag << 4 | r.dmaIrqFlag << 5 |
                                        r.timerIrqFlag << 6 | r.irqFromMainFlag << 7);
        case 0x2302:  // HCR, latching both counts
            // Reading $2302 freezes both counters, so the reads of $2303-$2305 that follow belong
            // to the same moment. The horizontal count is latched in units of four master clocks:
            // 1,360 reads as 340.
            put16(r.hCountLatch, static_cast<uint16_t>(s->hCounter >> 2));
            put16(r.vCountLatch, s->vCounter);
            return r.hCountLatch[0];
        case 0x2303: return r.hCountLatch[1];
        case 0x2304: return r.vCountLatch[0];  // VCR
        case 0x2305: return r.vCountLatch[1];
        case 0x2306:  // MR
        case 0x2307:
        case 0x2308:
        case 0x2309:
        case 0x230A: return r.mathResult[addr - 0x2306];
        case 0x230B: return static_cast<uint8_t>(r.mathOverflow << 7);  // OF
        case 0x230C: return static_cast<uint8_t>(vbr_peek(s));          // VDP
        case 0x230D: {
            const uint8_t value = static_cast<uint8_t>(vbr_peek(s) >> 8);
            // The high byte has to be read after the low one at $230C, because in auto-increment
            // mode this read moves the stream on.
            if (r.vbrAutoIncrement) vbr_advance(s, r.vbrLength);
            return value;
        }
        default: return 0xFF;
    }
}

// ---- the main CPU's view ---------------------------------------------------------------------

uint8_t sa1_cpu_read(Sa1* sa1, uint8_t bank, uint16_t addr, uint8_t open_bus) {
    if (!sa1) return open_bus;
    uint8_t value;
    if (low_bank(bank) && addr >= 0x2200 && addr < 0x2400) {
        // $2300 is the one register the main CPU can read; the rest of the range returns open bus.
        const Sa1Registers& r = sa1->regs;
        value = addr == 0x2300  // SFR
                    ? static_cast<uint8_t>(r.messageToMain | r.mainNmiSwitch << 4 | r.ccIrqFlag << 5 |
                                           r.mainIrqSwitch << 6 | r.sa1IrqFlag << 7)
                    : open_bus;
    } else if (low_bank(bank) && in_iram_window(addr)) {
        value = sa1->iram[addr & 0x7FF];
    } else if ((low_bank(bank) && addr >= 0x6000 && addr < 0x8000) || (bank >= 0x40 && bank <= 0x4F)) {
        const uint32_t offset = low_bank(bank)
                                    ? static_cast<uint32_t>(sa1->regs.mainBwramBlock) << 13 | (addr & 0x1FFF)
                                    : static_cast<uint32_t>(bank & 0x0F) << 16 | addr;
        // While a type 1 conversion is active, a read of BW-RAM gets planar data out of I-RAM and
        // can trigger the building of a character.
        value = sa1->cc1Active ? cc1_read(sa1, offset, open_bus) : bwram_read(sa1, offset, open_bus);
    } else if ((bank == 0x00 || bank == 0x80) && sa1->regs.mainNmiSwitch &&
               (addr == 0xFFEA || addr == 0xFFEB)) {
        value = sa1->regs.mainNmiVector[addr & 1];
    } else if ((bank == 0x00 || bank == 0x80) && sa1->regs.mainIrqSwitch &&
               (addr == 0xFFEE || addr == 0xFFEF)) {
        value = sa1->regs.mainIrqVector[addr & 1];
    } else {
        value = rom_read(sa1, bank, addr, open_bus);
    }
    sa1->mdr = value;
    return value;
}

void sa1_cpu_write(Sa1* sa1, uint8_t bank, uint16_t addr, uint8_t value) {
    if (!sa1) return;
    // Recorded even when a mask or the protected area then drops the write.
    sa1->mdr = value;
    if (low_bank(bank) && addr >= 0x2200 && addr < 0x2400) {
        main_register_write(sa1, addr, value);
    } else if (low_bank(bank) && in_iram_window(addr)) {
        // Address bits 8-10 give the page: $3512 is page 5, so bit 0x20 of the mask must be set.
        if (sa1->regs.mainIramWrite & (1 << ((addr >> 8) & 7))) sa1->iram[addr & 0x7FF] = value;
    } else if (low_bank(bank) && addr >= 0x6000 && addr < 0x8000) {
        bwram_write(sa1, static_cast<uint32_t>(sa1->regs.mainBwramBlock) << 13 | (addr & 0x1FFF), value);
    } else if (bank >= 0x40 && bank <= 0x4F) {
        bwram_write(sa1, static_cast<uint32_t>(bank & 0x0F) << 16 | addr, value);
    }
}

// Gives the raw byte behind an address for direct reading, or null where sa1_cpu_read has to
// decide, as for registers and replaced vectors. Writing through the pointer would skip the page
// masks and the protected area. A pointer must not be kept across register writes, since those can
// move the windows or start a conversion.
uint8_t* sa1_cpu_memory_ptr(Sa1* sa1, uint8_t bank, uint16_t addr) {
    if (!sa1) return nullptr;
    const bool have_bwram = sa1->bwram && sa1->bwramSize != 0;
    if (low_bank(bank) && in_iram_window(addr)) return sa1->iram + (addr & 0x7FF);
    // While a type 1 conversion runs, BW-RAM reads are answered from I-RAM; a pointer to the
    // raw bytes would bypass that.
    if (low_bank(bank) && addr >= 0x6000 && addr < 0x8000) {
        if (!have_bwram || sa1->cc1Active) return nullptr;
        return sa1->bwram +
               bwram_index(sa1, static_cast<uint32_t>(sa1->regs.mainBwramBlock) << 13 | (addr & 0x1FFF));
    }
    if (bank >= 0x40 && bank <= 0x4F) {
        if (!have_bwram || sa1->cc1Active) return nullptr;
        return sa1->bwram + bwram_index(sa1, static_cast<uint32_t>(bank - 0x40) << 16 | addr);
    }
    if (bank == 0x00 || bank == 0x80) {
        if (sa1->regs.mainNmiSwitch && (addr == 0xFFEA || addr == 0xFFEB)) return nullptr;
        if (sa1->regs.mainIrqSwitch && (addr == 0xFFEE || addr == 0xFFEF)) return nullptr;
    }
    if (rom_address(static_cast<uint32_t>(bank) << 16 | addr)) return rom_ptr(sa1, bank, addr);
    return nullptr;
}

// ---- the SA-1's own view ---------------------------------------------------------------------

static bool vector_address(uint16_t addr) {
    switch (addr) {
        case 0xFFEA:
        case 0xFFEB:
        case 0xFFEE:
        case 0xFFEF:
        case 0xFFFA:
        case 0xFFFB:
        case 0xFFFE:
        case 0xFFFF: return true;
        default: return false;
    }
}

uint8_t sa1_bus_read(Sa1* sa1, uint32_t address24) {
    const uint8_t bank = static_cast<uint8_t>(address24 >> 16);
    const uint16_t addr = static_cast<uint16_t>(address24);
    uint8_t value;
    // During an interrupt entry the vector comes from the registers the main CPU filled,
    // $2205/$2206 for NMI and $2207/$2208 for IRQ, and not from ROM.
    if (bank == 0x00 && sa1->vectorSelect && vector_address(addr)) {
        const uint8_t* vector = sa1->vectorSelect == 1 ? sa1->regs.nmiVector : sa1->regs.irqVector;
        value = vector[addr & 1];
    } else if (low_bank(bank) && addr >= 0x2200 && addr < 0x2400) {
        value = sa1_register_read(sa1, addr);
    } else if (low_bank(bank) && (addr < 0x0800 || in_iram_window(addr))) {
        value = sa1->iram[addr & 0x7FF];
    } else if (low_bank(bank) && addr >= 0x6000 && addr < 0x8000) {
        // Each BW-RAM access costs the SA-1 one extra cycle, here and in the bitmap banks.
        sa1->waitCycles++;
        const uint32_t offset = static_cast<uint32_t>(sa1->regs.sa1BwramBlock) << 13 | (addr & 0x1FFF);
        value =
            sa1->regs.sa1BwramBitmap ? bitmap_read(sa1, offset, sa1->mdr) : bwram_read(sa1, offset, sa1->mdr);
    } else if (bank >= 0x40 && bank <= 0x5F) {
        sa1->waitCycles++;
        value = bwram_read(sa1, static_cast<uint32_t>(bank - 0x40) << 16 | addr, sa1->mdr);
    } else if (bank >= 0x60 && bank <= 0x6F) {
        sa1->waitCycles++;
        value = bitmap_read(sa1, static_cast<uint32_t>(bank - 0x60) << 16 | addr, sa1->mdr);
    } else {
        // The ROM bus is shared: the SA-1 loses a cycle when the main CPU's last reported address
        // lies in ROM too.
        if (rom_address(sa1->cpuBusAddress)) sa1->waitCycles++;
        value = rom_read(sa1, bank, addr, sa1->mdr);
    }
    sa1->mdr = value;
    return value;
}

void sa1_bus_write(Sa1* sa1, uint32_t address24, uint8_t value) {
    const uint8_t bank = static_cast<uint8_t>(address24 >> 16);
    const uint16_t addr = static_cast<uint16_t>(address24);
    sa1->mdr = value;
    if (low_bank(bank) && addr >= 0x2200 && addr < 0x2400) {
        sa1_register_write(sa1, addr, value);
    } else if (low_bank(bank) && (addr < 0x0800 || in_iram_window(addr))) {
        // The SA-1 has its own page mask, separate from the main CPU's, and it also applies to the
        // I-RAM copy at $0000-$07FF.
        if (sa1->regs.sa1IramWrite & (1 << ((addr >> 8) & 7))) sa1->iram[addr & 0x7FF] = value;
    } else if (low_bank(bank) && addr >= 0x6000 && addr < 0x8000) {
        sa1->waitCycles++;
        const uint32_t offset = static_cast<uint32_t>(sa1->regs.sa1BwramBlock) << 13 | (addr & 0x1FFF);
        if (sa1->regs.sa1BwramBitmap) {
            bitmap_write(sa1, offset, value);
        } else {
            bwram_write(sa1, offset, value);
        }
    } else if (bank >= 0x40 && bank <= 0x5F) {
        sa1->waitCycles++;
        bwram_write(sa1, static_cast<uint32_t>(bank - 0x40) << 16 | addr, value);
    } else if (bank >= 0x60 && bank <= 0x6F) {
        sa1->waitCycles++;
        bitmap_write(sa1, static_cast<uint32_t>(bank - 0x60) << 16 | addr, value);
    } else if (rom_address(address24) && rom_address(sa1->cpuBusAddress)) {
        // A write to ROM changes nothing but still takes its turn on the shared bus.
        sa1->waitCycles++;
    }
}

// Adapters for the interpreter, which hands back the Sa1 pointer given to interp816_init.
static uint8_t interp_read(void* user, uint32_t address) {
    return sa1_bus_read(static_cast<Sa1*>(user), address);
}

static void interp_write(void* user, uint32_t address, uint8_t value) {
    sa1_bus_write(static_cast<Sa1*>(user), address, value);
}

// ---- timer -------------------------------------------------------------------------------------

static void timer_compare(Sa1* s) {
    const Sa1Registers& r = s->regs;
    // The register counts in units of four master clocks: a compare value of 100 matches when
    // hCounter is 400.
    const uint32_t h = static_cast<uint32_t>(le16(r.hCompare)) * 4;
    const uint16_t v = le16(r.vCompare);
    bool hit;
    if (r.hCompareEnable && r.vCompareEnable) {
        hit = s->hCounter == h && s->vCounter == v;
    } else if (r.hCompareEnable) {
        hit = s->hCounter == h;
    } else {
        // Reached with just the vertical compare enabled, since timer_run does not call in with
        // both off. It hits once, at the start of the line.
        hit = s->hCounter == 0 && s->vCounter == v;
    }
    if (hit) s->regs.timerIrqFlag = 1;
}

// Runs the timer for `clocks` master clocks. Without a compare enabled nothing is watched, so
// the counters jump; otherwise every count is compared, as the hardware does.
static void timer_run(Sa1* s, uint64_t clocks) {
    const bool linear = s->regs.timerLinear != 0;
    const uint32_t period = linear ? TIMER_LINEAR_PERIOD : TIMER_HV_LINE;
    const bool compare = s->regs.hCompareEnable || s->regs.vCompareEnable;
    while (clocks > 0) {
        uint64_t step = 1;
        if (!compare) {
            // The counter can already be past the period, for instance after a switch from linear
            // mode (2,048) to line mode (1,364). A step of one clock then makes it wrap instead of
            // underflowing the subtraction.
            const uint64_t to_wrap = s->hCounter < period ? period - s->hCounter : 1;
            step = clocks < to_wrap ? clocks : to_wrap;
        }
        clocks -= step;
        s->hCounter += static_cast<uint32_t>(step);
        if (s->hCounter >= period) {
            s->hCounter = 0;
            if (linear) {
                s->vCounter = (s->vCounter + 1) & 511;
            } else {
                s->vCounter = s->vCounter >= TIMER_HV_LAST_LINE ? 0 : s->vCounter + 1;
            }
        }
        // Compared after the wrap, so that position 0 of a new line can match.
        if (compare) timer_compare(s);
    }
}

// ---- life cycle and execution -----------------------------------------------------------------

static void power_on(Sa1* s) {
    std::memset(&s->regs, 0, sizeof s->regs);
    std::memset(s->iram, 0, sizeof s->iram);
    // The SA-1 starts halted and runs nothing until the main CPU releases the reset through $2200.
    s->regs.sa1Reset = 1;
    // The four windows start on the first four megabytes in order, and a protection setting of 15
    // closes all of BW-RAM until a write enable is set. The contents of BW-RAM are left alone.
    for (int w = 0; w < 4; w++) s->regs.romBank[w] = static_cast<uint8_t>(w);
    s->regs.bwramProtect = 15;
    s->regs.vbrLength = 16;
    s->vectorSelect = 0;
    s->cpuBusAddress = 0;
    interp816_reset(s->cpu);
    interp816_set_brk_hook_enabled(s->cpu, false);
    s->hCounter = 0;
    s->vCounter = 0;
    s->cc2Line = 0;
    s->cc1Active = 0;
    s->waitCycles = 0;
    s->masterClock = 0;
    s->instructionCount = 0;
    s->mdr = 0xFF;
}

// The ROM and BW-RAM buffers are borrowed: sa1_destroy does not free them, so they must outlive
// the object. A null buffer gets size 0, and its reads then return open bus. Returns null when
// memory or the interpreter cannot be had.
Sa1* sa1_create(uint8_t* rom, uint32_t rom_size, uint8_t* bwram, uint32_t bwram_size) {
    Sa1* s = static_cast<Sa1*>(std::calloc(1, sizeof(Sa1)));
    if (!s) return nullptr;
    s->rom = rom;
    s->romSize = rom ? rom_size : 0;
    s->bwram = bwram;
    s->bwramSize = bwram ? bwram_size : 0;
    s->cpu = interp816_init(s, interp_read, interp_write);
    if (!s->cpu) {
        std::free(s);
        return nullptr;
    }
    power_on(s);
    return s;
}

void sa1_destroy(Sa1* sa1) {
    if (!sa1) return;
    interp816_free(sa1->cpu);
    std::free(sa1);
}

// Buffers and an installed observer survive a reset; registers, I-RAM, clocks and counters do not.
void sa1_reset(Sa1* sa1) {
    if (sa1) power_on(sa1);
}

// Tells the SA-1 where the main CPU is on the bus, which decides the ROM wait cycles. It has to be
// current when sa1_sync runs.
void sa1_set_cpu_bus_address(Sa1* sa1, uint32_t address24) {
    if (sa1) sa1->cpuBusAddress = address24 & 0xFFFFFF;
}

// Returns 1 on success and 0 when the arguments are refused. Everything is checked before anything
// is stored, so a refused call leaves the previous observer working. A null callback removes the
// observer, and the addresses are copied.
int sa1_set_observer(Sa1* sa1, const uint32_t* addresses, int count, Sa1ObserverFunc callback, void* user) {
    if (!sa1 || count < 0 || count > SA1_OBSERVER_MAX) return 0;
    if (!callback) {
        sa1->observer = nullptr;
        sa1->observerUser = nullptr;
        sa1->observerCount = 0;
        return 1;
    }
    if (!addresses || count == 0) return 0;
    for (int i = 0; i < count; i++) {
        if (addresses[i] > 0xFFFFFF) return 0;
    }
    for (int i = 0; i < count; i++) sa1->observerAddresses[i] = addresses[i];
    sa1->observerCount = count;
    sa1->observer = callback;
    sa1->observerUser = user;
    return 1;
}

uint64_t sa1_instructions_executed(const Sa1* sa1) {
    return sa1 ? sa1->instructionCount : 0;
}

uint64_t sa1_master_clock(const Sa1* sa1) {
    return sa1 ? sa1->masterClock : 0;
}

// True when the next interpreter step executes the instruction at the program counter rather
// than entering an interrupt (or idling).
static bool executes_instruction(const Interp816* c) {
    if (c->stopped) return false;
    if (!c->waiting) return !c->nmiPending && (c->flagI || !c->irqPending);
    // A masked IRQ ends the wait without entering a handler, so execution continues with the next
    // instruction.
    return c->irqPending && c->flagI && !c->nmiPending;
}

// Called before the opcode runs, so the callback sees memory and X as they were ahead of the
// instruction. The memory pointers refer to live data, not copies. An address listed twice is
// reported once.
static void observe(Sa1* s, uint32_t program_address) {
    for (int i = 0; i < s->observerCount; i++) {
        if (s->observerAddresses[i] != program_address) continue;
        Sa1ObserverInfo info;
        info.programAddress = program_address;
        info.masterClock = s->masterClock;
        info.iram = s->iram;
        info.bwram = s->bwram;
        info.iramSize = SA1_IRAM_SIZE;
        info.bwramSize = s->bwramSize;
        info.x = s->cpu->x;
        s->observer(s->observerUser, &info);
        return;
    }
}

static Sa1InstructionReport s_report = nullptr;
static const int* s_report_active = nullptr;

// The hook is shared by all Sa1 objects. `active` is read again for every instruction, so it must
// stay valid while installed; passing null for it removes the report, which keeps sa1_sync from
// dereferencing it.
void sa1_set_instruction_report(Sa1InstructionReport report, const int* active) {
    s_report = active ? report : nullptr;
    s_report_active = active;
}

void sa1_sync(Sa1* sa1, uint64_t master_clock) {
    if (!sa1) return;
    Interp816* cpu = sa1->cpu;
    // Whole steps are run, so the clock can end past the target; the next call begins from there
    // and does nothing if it is already ahead.
    while (sa1->masterClock < master_clock) {
        if (sa1->regs.sa1Reset || sa1->regs.sa1Wait) {
            // Only a main-CPU write of $2200 ends the halt, and every such write syncs first,
            // so the whole stretch passes in one go.
            const uint64_t passes =
                (master_clock - sa1->masterClock + SA1_CLOCK_DIVIDER - 1) / SA1_CLOCK_DIVIDER;
            sa1->masterClock += passes * SA1_CLOCK_DIVIDER;
            timer_run(sa1, passes * SA1_CLOCK_DIVIDER);
            continue;
        }
        // The IRQ input is level-sensitive: the request follows the sources, so one that the
        // SA-1 acknowledged while masked is not entered later with no source left.
        const bool irq = irq_line(sa1);
        cpu->irqPending = irq ? 1 : 0;
        // Chosen before the step because the vector is fetched inside it. NMI goes first when both
        // are pending.
        sa1->vectorSelect = cpu->nmiPending ? 1 : irq ? 2 : 0;
        sa1->waitCycles = 0;
        // This and the values below are captured ahead of the step, which changes the program
        // counter, the flags and the pending requests.
        const bool instruction = executes_instruction(cpu);
        if (sa1->observer && instruction) observe(sa1, static_cast<uint32_t>(cpu->pb) << 16 | cpu->pc);
        const uint32_t program_address = static_cast<uint32_t>(cpu->pb) << 16 | cpu->pc;
        const uint8_t mx = static_cast<uint8_t>((cpu->flagM & 1) << 1 | (cpu->flagX & 1));
        const uint8_t emulation = cpu->emulation;
        int cycles = interp816_runOpcode(cpu);
        // A step that reports no cycles still counts as one; otherwise the loop would not end.
        if (cycles < 1) cycles = 1;
        if (s_report && *s_report_active && instruction)
            s_report(program_address, mx, emulation, static_cast<uint32_t>(cycles));
        // waitCycles was collected by the bus callbacks during this step: 4 cycles and 1 wait make
        // 10 master clocks.
        const uint64_t elapsed = (static_cast<uint64_t>(cycles) + sa1->waitCycles) * SA1_CLOCK_DIVIDER;
        sa1->masterClock += elapsed;
        // The timer catches up after the step, so a compare hit inside an instruction is seen as
        // an IRQ before the next one.
        timer_run(sa1, elapsed);
        // Counts every interpreter step, interrupt entries and idle steps included, but not the
        // time spent halted.
        sa1->instructionCount++;
        // Outside a step, the vector addresses read ROM again.
        sa1->vectorSelect = 0;
    }
}

// ---- snapshot ----------------------------------------------------------------------------------

// Every field of the block that holds a flag: any nonzero byte loads as 1.
static const uint8_t kFlagOffsets[] = {0,  1,  2,  3,  5,   6,   14,  15,  16,  18,  19,  20, 21, 26,
                                       27, 28, 34, 35, 36,  37,  43,  45,  46,  50,  51,  52, 53, 54,
                                       56, 70, 87, 88, 104, 105, 112, 113, 114, 115, 116, 117};

// A loaded block is untrusted: masks bring every field back to what the registers can hold, so
// nothing used as an index, shift or bound goes out of range.
static void registers_sanitize(Sa1Registers* r) {
    uint8_t* raw = reinterpret_cast<uint8_t*>(r);
    for (uint8_t offset : kFlagOffsets) raw[offset] = raw[offset] != 0;
    r->messageToSa1 &= 0x0F;
    r->messageToMain &= 0x0F;
    for (int w = 0; w < 4; w++) r->romBank[w] &= 7;
    r->mainBwramBlock &= 0x1F;
    r->sa1BwramBlock &= 0x7F;
    r->bwramProtect &= 0x0F;
    // The same limits as in shared_write; a larger depth would make the shift 2 - code negative.
    if (r->ccWidth > 5) r->ccWidth = 5;
    if (r->ccDepth > 2) r->ccDepth = 2;
    r->dmaSource &= 3;
    r->dmaSourceAddress[3] = 0;
    r->dmaDestAddress[3] = 0;
    r->vbrAddress[3] = 0;
    // The register can yield lengths from 1 to 16, so anything else becomes 16, the meaning of a
    // written 0.
    if (r->vbrLength < 1 || r->vbrLength > 16) r->vbrLength = 16;
    r->vbrBitPosition &= 7;
    for (int i = 5; i < 8; i++) r->mathResult[i] = 0;
}

void sa1_saveload(Sa1* sa1, SnapshotStream* stream) {
    if (!sa1 || !stream) return;
    // The interpreter's part comes first in the stream and loads directly into the processor,
    // outside the staging below.
    interp816_saveload(sa1->cpu, stream);

    // Loads go through a staged copy so a short stream changes nothing here.
    Sa1Registers regs = sa1->regs;
    uint8_t* iram = sa1->iram;
    uint8_t staged_iram[SA1_IRAM_SIZE];
    const bool saving = snapshot_stream_saving(stream);
    // Saving reads the live I-RAM; loading fills the staged array instead.
    if (!saving) iram = staged_iram;
    uint64_t master_clock = sa1->masterClock;
    uint64_t instructions = sa1->instructionCount;
    uint32_t h_counter = sa1->hCounter;
    uint16_t v_counter = sa1->vCounter;
    uint8_t cc2_line = sa1->cc2Line;
    uint8_t cc1_active = sa1->cc1Active;
    uint8_t mdr = sa1->mdr;
    uint8_t vector_select = sa1->vectorSelect;
    uint32_t wait_cycles = sa1->waitCycles;
    uint32_t bus_address = sa1->cpuBusAddress;

    // The order and widths of these calls are the snapshot format, whose total the assertion at
    // the top checks.
    snapshot_stream_bytes(stream, &regs, sizeof regs);
    snapshot_stream_bytes(stream, iram, SA1_IRAM_SIZE);
    snapshot_stream_u64(stream, &master_clock);
    snapshot_stream_u64(stream, &instructions);
    snapshot_stream_u32(stream, &h_counter);
    snapshot_stream_u16(stream, &v_counter);
    snapshot_stream_u8(stream, &cc2_line);
    snapshot_stream_u8(stream, &cc1_active);
    snapshot_stream_u8(stream, &mdr);
    snapshot_stream_u8(stream, &vector_select);
    snapshot_stream_u32(stream, &wait_cycles);
    snapshot_stream_u32(stream, &bus_address);
    // Saving ends here, and so does a load that ran short, before any field is replaced.
    if (saving || snapshot_stream_failed(stream)) return;

    // Cleaned while still staged, so the live registers do not hold an out-of-range value at any
    // point.
    registers_sanitize(&regs);
    sa1->regs = regs;
    std::memcpy(sa1->iram, staged_iram, SA1_IRAM_SIZE);
    sa1->masterClock = master_clock;
    sa1->instructionCount = instructions;
    sa1->hCounter = h_counter;
    sa1->vCounter = v_counter;
    // The row counter and vector selector live outside the register block, so they get their own
    // limits. hCounter needs none, because timer_run wraps any value at or beyond the period.
    sa1->cc2Line = cc2_line & 15;
    sa1->cc1Active = cc1_active != 0;
    sa1->mdr = mdr;
    sa1->vectorSelect = vector_select <= 2 ? vector_select : 0;
    sa1->waitCycles = wait_cycles;
    sa1->cpuBusAddress = bus_address & 0xFFFFFF;
}
