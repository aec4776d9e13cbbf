/*
 * Emulates the SNES DMA controller: eight channels that move bytes between the CPU's A-bus and the
 * B-bus registers. Register writes fill the channel fields, and dma_startDma then arms channels
 * from a bit mask for either general DMA or HDMA. A general transfer advances through dma_cycle,
 * one byte or one slice of waiting per call; dma_general_plan works out beforehand how many bytes
 * fit, and dma_run_general drives the cycles to that plan. HDMA is set up from its tables by
 * dma_initHdma and then advanced by one dma_doHdma call per line. Both kinds work on the same
 * channel fields, so HDMA reuses the size register as its indirect data pointer. The snapshot code
 * stores the channels in a fixed byte layout and also reads an older, shorter form.
 */
#include "runtime/dma.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/snapshot_stream.h"
#include "hw/cart/cart.h"
#include "hw/cart/sdd1.h"
#include "hw/ppu/ppu.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "runtime/snes.h"

// Between general DMAs the pacing counter rests at 0; one step leaves at most 16 + 14 behind.
static constexpr uint32_t DMA_STALL_MAX = 32;

// The observer and the VRAM hook are file-wide, not per controller, so every Dma instance reports
// to the same function. Null means nobody listens, and each call is guarded by a null test.
static DmaTraceObserver s_trace_observer = nullptr;
static DmaVramNotifyHook s_vram_notify_hook = nullptr;
// Set by the first off-map warning and not cleared by dma_reset, so the message appears at most
// once per process.
static bool s_offmap_warned = false;

// Diagnostics need this switch as well as room in the site belonging to the message. dma_debug()
// is tested ahead of platform_diag_allow, so a site is not asked while the switch is off.
static PlatformEnvSwitch s_debug{"PELLORY_DMA_DEBUG"};
static PlatformDiagSite s_cfg_lo_site{PLATFORM_DIAG_FIRST_N, 40};
static PlatformDiagSite s_cfg_hi_site{PLATFORM_DIAG_FIRST_N, 40};
static PlatformDiagSite s_cfg_bank_site{PLATFORM_DIAG_FIRST_N, 40};
static PlatformDiagSite s_sdd1_arm_site{PLATFORM_DIAG_FIRST_N, 20};
static PlatformDiagSite s_channel_site{PLATFORM_DIAG_FIRST_N, 50};
static PlatformDiagSite s_sdd1_byte_site{PLATFORM_DIAG_FIRST_N, 30};
static PlatformDiagSite s_cgram_byte_site{PLATFORM_DIAG_FIRST_N, 30};

static bool dma_debug() {
    return s_debug.is_set();
}

static Cart* machine_cart(const Dma* dma) {
    return dma->machine ? dma->machine->cart : nullptr;
}

// Null on every board but S-DD1, so callers can test the pointer alone to choose between
// decompressed and plain source bytes.
static Sdd1* sdd1_of(const Dma* dma) {
    Cart* cart = machine_cart(dma);
    return (cart && cart->type == CART_SDD1) ? cart->sdd1 : nullptr;
}

// Work RAM as the A-bus sees it: banks $7E-$7F and the low 8 KiB mirror of banks $00-$3F/$80-$BF.
static bool abus_is_wram(uint8_t bank, uint16_t addr) {
    // Bit 6 of the bank separates $00-$3F and $80-$BF from the rest: $80:1FFF counts as the
    // mirror, while $C0:1FFF and $80:2000 do not.
    return bank == 0x7E || bank == 0x7F || (!(bank & 0x40) && addr < 0x2000);
}

// The block comes back zeroed, or null when the allocation fails. The register values of a reset
// are not set here; they need a dma_reset call. The machine is only referenced, and dma_free
// leaves it alone.
Dma* dma_init(Snes* machine) {
    Dma* dma = static_cast<Dma*>(std::calloc(1, sizeof(Dma)));
    if (dma) dma->machine = machine;
    return dma;
}

void dma_free(Dma* controller) {
    std::free(controller);
}

// Leaves the registers reading as all ones: mode 7 plus the five flag bits makes DMAPx read $FF.
// Assigning an empty DmaChannel first clears what is not listed, including dma_active and
// hdma_active, so no channel runs after a reset. The machine pointer is kept.
void dma_reset(Dma* controller) {
    for (DmaChannel& ch : controller->channels) {
        ch = DmaChannel{};
        ch.b_addr = 0xFF;
        ch.a_addr = 0xFFFF;
        ch.a_bank = 0xFF;
        ch.size = 0xFFFF;
        ch.ind_bank = 0xFF;
        ch.table_addr = 0xFFFF;
        ch.line_counter = 0xFF;
        ch.spare_byte = 0xFF;
        ch.mode = 7;
        ch.fixed = 1;
        ch.decrement = 1;
        ch.indirect = 1;
        ch.from_b = 1;
        ch.spare_bit = 1;
    }
    controller->hdma_init_pending = 0;
    controller->stall = 0;
    controller->busy = 0;
    controller->bus_byte = 0;
}

// ---- snapshot block ----------------------------------------------------------------------

static void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
static uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
static void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
static uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The byte positions are the snapshot format and must stay in step with decode_channel. Writing
// field by field, with 16-bit values low byte first, keeps the format independent of the struct's
// padding and the host's byte order.
static void encode_channel(const DmaChannel& ch, uint8_t* p) {
    p[0] = ch.b_addr;
    p[1] = ch.reserved0;
    put16(p + 2, ch.a_addr);
    p[4] = ch.a_bank;
    p[5] = ch.reserved1;
    put16(p + 6, ch.size);
    p[8] = ch.ind_bank;
    p[9] = ch.reserved2;
    put16(p + 10, ch.table_addr);
    p[12] = ch.line_counter;
    p[13] = ch.spare_byte;
    p[14] = ch.dma_active;
    p[15] = ch.hdma_active;
    p[16] = ch.mode;
    p[17] = ch.fixed;
    p[18] = ch.decrement;
    p[19] = ch.indirect;
    p[20] = ch.from_b;
    p[21] = ch.spare_bit;
    p[22] = ch.do_transfer;
    p[23] = ch.terminated;
    p[24] = ch.offset_index;
    p[25] = ch.reserved3;
}

// Snapshot blocks are untrusted: flags become 0/1 and the pattern indices are masked, so
// nothing loaded can index past the mode tables.
static void decode_channel(DmaChannel& ch, const uint8_t* p) {
    ch.b_addr = p[0];
    ch.reserved0 = p[1];
    ch.a_addr = get16(p + 2);
    ch.a_bank = p[4];
    ch.reserved1 = p[5];
    ch.size = get16(p + 6);
    ch.ind_bank = p[8];
    ch.reserved2 = p[9];
    ch.table_addr = get16(p + 10);
    ch.line_counter = p[12];
    ch.spare_byte = p[13];
    ch.dma_active = p[14] != 0;
    ch.hdma_active = p[15] != 0;
    ch.mode = p[16] & 7;
    ch.fixed = p[17] != 0;
    ch.decrement = p[18] != 0;
    ch.indirect = p[19] != 0;
    ch.from_b = p[20] != 0;
    ch.spare_bit = p[21] != 0;
    ch.do_transfer = p[22] != 0;
    ch.terminated = p[23] != 0;
    // dma_cycle and hdma_transfer index the offset table by mode and position, four positions to a
    // mode, hence the masks 7 and 3.
    ch.offset_index = p[24] & 3;
    ch.reserved3 = p[25];
}

// Both forms start with the channels, then (after 2 zero bytes in the current form) the stall
// counter and the busy flag.
static void decode_block(Dma* dma, const uint8_t* block, bool legacy) {
    for (int c = 0; c < 8; c++) decode_channel(dma->channels[c], block + 26 * c);
    // Eight channels of 26 bytes end at 208. The older form puts the stall counter right there,
    // the current one at 210, with busy four bytes further on in both.
    const size_t at = legacy ? 208 : 210;
    dma->stall = get32(block + at);
    // dma_cycle drains the counter by 2 per call, so an oversized loaded value would hold the
    // channels back for a very long time. The cap limits the wait to 16 calls.
    if (dma->stall > DMA_STALL_MAX) dma->stall = DMA_STALL_MAX;
    dma->busy = block[at + 4] != 0;
}

// The two forms differ in length, so the test looks at what follows: if a PPU0 header with the
// expected 32-bit value sits right behind a block of the old length, the block is the old form. It
// peeks without consuming, so it must run before the block is read. A stream that is saving or
// cannot peek counts as the current form.
bool dma_stream_has_legacy_block(SnapshotStream* stream) {
    if (!stream || snapshot_stream_saving(stream) || !stream->peek) return false;
    uint8_t hdr[8];
    if (!stream->peek(stream, DMA_LEGACY_BLOCK_SIZE, hdr, sizeof hdr)) return false;
    return std::memcmp(hdr, "PPU0", 4) == 0 && get32(hdr + 4) == 66656;
}

void dma_load_legacy_block(Dma* controller, SnapshotStream* stream) {
    uint8_t block[DMA_LEGACY_BLOCK_SIZE];
    snapshot_stream_bytes(stream, block, sizeof block);
    // A failed read returns before anything is decoded, so the controller keeps its previous state
    // rather than a half-filled one.
    if (snapshot_stream_failed(stream)) return;
    decode_block(controller, block, true);
    controller->hdma_init_pending = 0;
}

void dma_saveload(Dma* controller, SnapshotStream* stream) {
    // Zero-filled so that the bytes no field covers, such as the two at 208, are the same in every
    // snapshot.
    uint8_t block[DMA_BLOCK_SIZE] = {};
    if (snapshot_stream_saving(stream)) {
        for (int c = 0; c < 8; c++) encode_channel(controller->channels[c], block + 26 * c);
        put32(block + 210, controller->stall);
        block[214] = controller->busy ? 1 : 0;
        snapshot_stream_bytes(stream, block, DMA_BLOCK_SIZE);
        return;
    }
    const bool legacy = dma_stream_has_legacy_block(stream);
    snapshot_stream_bytes(stream, block, legacy ? DMA_LEGACY_BLOCK_SIZE : DMA_BLOCK_SIZE);
    if (snapshot_stream_failed(stream)) return;
    decode_block(controller, block, legacy);
}

// ---- registers ---------------------------------------------------------------------------

uint8_t dma_read(Dma* controller, uint16_t addr) {
    // Bits 4-6 of the address pick the channel and the low four bits the register: $4325 is
    // channel 2, low byte of the size. The values are the live working fields, so after a transfer
    // the address and size read back as it left them.
    const DmaChannel& ch = controller->channels[(addr >> 4) & 7];
    switch (addr & 0xF) {
        case 0x0:  // DMAPx
            return static_cast<uint8_t>((ch.mode & 7) | (ch.fixed ? 0x08 : 0) | (ch.decrement ? 0x10 : 0) |
                                        (ch.spare_bit ? 0x20 : 0) | (ch.indirect ? 0x40 : 0) |
                                        (ch.from_b ? 0x80 : 0));
        case 0x1: return ch.b_addr;                                 // BBADx
        case 0x2: return static_cast<uint8_t>(ch.a_addr);           // A1TxL
        case 0x3: return static_cast<uint8_t>(ch.a_addr >> 8);      // A1TxH
        case 0x4: return ch.a_bank;                                 // A1Bx
        case 0x5: return static_cast<uint8_t>(ch.size);             // DASxL
        case 0x6: return static_cast<uint8_t>(ch.size >> 8);        // DASxH
        case 0x7: return ch.ind_bank;                               // DASBx
        case 0x8: return static_cast<uint8_t>(ch.table_addr);       // A2AxL
        case 0x9: return static_cast<uint8_t>(ch.table_addr >> 8);  // A2AxH
        case 0xA: return ch.line_counter;                           // NTRLx
        case 0xB:
        case 0xF: return ch.spare_byte;  // UNUSEDx
        default: return 0;
    }
}

void dma_write(Dma* controller, uint16_t addr, uint8_t value) {
    const int c = (addr >> 4) & 7;
    DmaChannel& ch = controller->channels[c];
    switch (addr & 0xF) {
        case 0x0:  // DMAPx
            ch.mode = value & 7;
            ch.fixed = (value >> 3) & 1;
            ch.decrement = (value >> 4) & 1;
            ch.spare_bit = (value >> 5) & 1;
            ch.indirect = (value >> 6) & 1;
            ch.from_b = (value >> 7) & 1;
            break;
        case 0x1: ch.b_addr = value; break;  // BBADx
        case 0x2:                            // A1TxL
            ch.a_addr = static_cast<uint16_t>((ch.a_addr & 0xFF00) | value);
            if (dma_debug() && platform_diag_allow(&s_cfg_lo_site)) {
                platform_diag(nullptr, "[DMA_CFG] ch%d $43%01X(aAdr_lo)=$%02X -> aAdr=$%04X\n", c, 2, value,
                              ch.a_addr);
            }
            break;
        case 0x3:  // A1TxH
            ch.a_addr = static_cast<uint16_t>((ch.a_addr & 0x00FF) | value << 8);
            if (dma_debug() && platform_diag_allow(&s_cfg_hi_site)) {
                platform_diag(nullptr, "[DMA_CFG] ch%d $43%01X(aAdr_hi)=$%02X -> aAdr=$%04X\n", c, 3, value,
                              ch.a_addr);
            }
            break;
        case 0x4: {  // A1Bx
            const uint8_t before = ch.a_bank;
            ch.a_bank = value;
            if (dma_debug() && platform_diag_allow(&s_cfg_bank_site)) {
                platform_diag(nullptr, "[DMA_CFG] ch%d $43%01X(bank)=$%02X (was $%02X) src=$%02X:%04X\n", c,
                              4, value, before, ch.a_bank, ch.a_addr);
            }
            break;
        }
        case 0x5: ch.size = static_cast<uint16_t>((ch.size & 0xFF00) | value); break;              // DASxL
        case 0x6: ch.size = static_cast<uint16_t>((ch.size & 0x00FF) | value << 8); break;         // DASxH
        case 0x7: ch.ind_bank = value; break;                                                      // DASBx
        case 0x8: ch.table_addr = static_cast<uint16_t>((ch.table_addr & 0xFF00) | value); break;  // A2AxL
        case 0x9: ch.table_addr = static_cast<uint16_t>((ch.table_addr & 0x00FF) | value << 8); break;
        case 0xA: ch.line_counter = value; break;  // NTRLx
        case 0xB:
        case 0xF: ch.spare_byte = value; break;  // UNUSEDx
        default: break;
    }
    // Reported after the switch, so an observer that inspects the controller sees the new value
    // already in place.
    dma_trace_register_write(controller, addr, value);
}

// ---- general DMA -------------------------------------------------------------------------

bool dma_source_is_offmap(uint8_t cart_type, bool from_b, uint8_t bank, uint16_t addr) {
    return !from_b && (cart_type == CART_LOROM || cart_type == CART_DSP1_LOROM) && bank >= 0x80 &&
           addr < 0x8000;
}

// Arms the channels named in the mask and moves no byte itself. The off-map check runs first and
// stops at the first channel it reports; the transfer goes ahead regardless.
static void start_general(Dma* dma, uint8_t value) {
    Cart* cart = machine_cart(dma);
    const uint8_t cart_type = cart ? cart->type : static_cast<uint8_t>(CART_NONE);
    if (!s_offmap_warned) {
        for (int c = 0; c < 8; c++) {
            const DmaChannel& ch = dma->channels[c];
            if (!(value & (1 << c)) || !dma_source_is_offmap(cart_type, ch.from_b, ch.a_bank, ch.a_addr))
                continue;
            s_offmap_warned = true;
            platform_diag(
                nullptr,
                "[dma] channel %d armed from $%02X:%04X, which is not ROM on this cartridge (%u bytes to "
                "$21%02X)\n",
                c, ch.a_bank, ch.a_addr, static_cast<unsigned>(ch.size), ch.b_addr);
            break;
        }
    }
    // All eight flags are rewritten, so a channel missing from the mask is disarmed even if an
    // earlier transfer had left it armed.
    for (int c = 0; c < 8; c++) dma->channels[c].dma_active = (value >> c) & 1;
    dma->busy = value != 0;
    // Start-up delay: 16 is eight waiting calls of dma_cycle before the first byte moves. It is
    // added to whatever is still left in the counter.
    if (value != 0) dma->stall += 16;
    // The CPU's write of MDMAEN is the last thing the data bus carried.
    dma->bus_byte = value;

    Sdd1* sdd1 = sdd1_of(dma);
    Ppu* ppu = dma->machine ? dma->machine->ppu : nullptr;
    for (int c = 0; c < 8; c++) {
        if (!(value & (1 << c))) continue;
        const DmaChannel& ch = dma->channels[c];
        // The decompressor has to be primed with the source address and size before the first byte
        // is requested. Sources below bank $C0 and transfers from the B-bus are not set up here,
        // and take the ordinary bus path unless the chip reports the channel active.
        if (sdd1 && !ch.from_b && ch.a_bank >= 0xC0) {
            sdd1_dma_init(sdd1, c, static_cast<uint32_t>(ch.a_bank) << 16 | ch.a_addr, ch.size);
        }
        if (dma_debug()) {
            if (sdd1 && platform_diag_allow(&s_sdd1_arm_site)) {
                platform_diag(nullptr,
                              "[DMA_SDD1_ARM] ch%d mode=%d bAdr=$%02X src=%02X:%04X size=$%04X r4800=$%02X "
                              "r4801=$%02X\n",
                              c, ch.mode, ch.b_addr, ch.a_bank, ch.a_addr, ch.size, sdd1_read(sdd1, 0),
                              sdd1_read(sdd1, 1));
            }
            const bool vram_or_cgram =
                ch.b_addr == 0x18 || ch.b_addr == 0x19 || ch.b_addr == 0x21 || ch.b_addr == 0x22;
            if (vram_or_cgram && platform_diag_allow(&s_channel_site)) {
                platform_diag(
                    nullptr,
                    "[DMA_CH%d] mode=%d bAdr=$%02X src=%02X:%04X size=$%04X vmadd=$%04X fixed=%d dec=%d "
                    "fromB=%d\n",
                    c, ch.mode, ch.b_addr, ch.a_bank, ch.a_addr, ch.size, ppu ? ppu->vram_addr : 0, ch.fixed,
                    ch.decrement, ch.from_b);
            }
        }
        // Called while arming, so vram_addr is still the word address at which the transfer will
        // begin. The size is passed as the raw register, where 0 stands for 65,536 bytes.
        if (ppu && s_vram_notify_hook && (ch.b_addr == 0x18 || ch.b_addr == 0x19)) {
            s_vram_notify_hook(ch.a_bank, ch.a_addr, ppu->vram_addr, ch.size);
        }
    }
}

void dma_startDma(Dma* controller, uint8_t value, bool hdma) {
    if (!hdma) {
        start_general(controller, value);
        return;
    }
    for (int c = 0; c < 8; c++) {
        const uint8_t bit = static_cast<uint8_t>(1 << c);
        DmaChannel& ch = controller->channels[c];
        if (value & bit) {
            // Only a switch from off to on marks the channel for a first descriptor fetch; writing
            // the same mask again mid-frame must not restart its table. The test therefore has to
            // come before hdma_active is overwritten below.
            if (!ch.hdma_active) controller->hdma_init_pending |= bit;
        } else {
            controller->hdma_init_pending &= static_cast<uint8_t>(~bit);
        }
        ch.hdma_active = (value & bit) ? 1 : 0;
    }
}

static void transfer_a_to_b(Dma* dma, int c, uint8_t reg) {
    DmaChannel& ch = dma->channels[c];
    Sdd1* sdd1 = sdd1_of(dma);
    uint8_t byte;
    // While the decompressor feeds the channel, the A-bus is not read at all; dma_cycle still
    // steps a_addr and size, so the registers end up as after a plain transfer.
    if (sdd1 && sdd1_dma_active(sdd1, c)) {
        byte = sdd1_dma_get_byte(sdd1, c);
        if (dma_debug() && platform_diag_allow(&s_sdd1_byte_site)) {
            platform_diag(nullptr, "[SDD1_DMA] ch%d bAdr=$%02X val=$%02X\n", c, reg, byte);
        }
    } else {
        const uint32_t full = static_cast<uint32_t>(ch.a_bank) << 16 | ch.a_addr;
        byte = snes_read(dma->machine, full);
        if (dma_debug() && (reg == 0x21 || reg == 0x22) && platform_diag_allow(&s_cgram_byte_site)) {
            platform_diag(nullptr, "[DMA_CGRAM] ch%d bAdr=$%02X val=$%02X src=%02X:%04X fullAddr=%06X\n", c,
                          reg, byte, ch.a_bank, ch.a_addr, full);
        }
    }
    snes_writeBBus(dma->machine, reg, byte);
    // Remembered as the last value on the data bus, which transfer_b_to_a hands out when a
    // WRAM-to-WRAM copy has no source byte.
    dma->bus_byte = byte;
}

static void transfer_b_to_a(Dma* dma, int c, uint8_t reg) {
    DmaChannel& ch = dma->channels[c];
    const uint32_t full = static_cast<uint32_t>(ch.a_bank) << 16 | ch.a_addr;
    uint8_t byte;
    if (reg == 0x80 && abus_is_wram(ch.a_bank, ch.a_addr)) {
        // WRAM has one data port: it cannot drive the B-bus ($2180) and take the A-bus write in
        // the same cycle, so no WRAM byte is read and the destination gets the floating bus.
        byte = dma->bus_byte;
    } else {
        byte = snes_readBBus(dma->machine, reg);
    }
    snes_write(dma->machine, full, byte);
    dma->bus_byte = byte;
}

// One step of general DMA; false only when the controller was already idle. A byte costs four
// calls: the one that moves it adds 6 to the counter, and three more drain that by 2 each. At 2
// clocks a call this is the 8 clocks per byte that dma_general_plan charges.
bool dma_cycle(Dma* controller) {
    if (!controller->busy) return false;
    if (controller->stall != 0) {
        controller->stall = controller->stall >= 2 ? controller->stall - 2 : 0;
        return true;
    }
    // The lowest armed channel is looked up again for every byte, so channels run one after
    // another in ascending order, each to its end.
    int c = 0;
    while (c < 8 && !controller->channels[c].dma_active) c++;
    if (c == 8) {
        // The call that finds no armed channel still returns true; the next one returns false.
        // Callers looping on the result thus drain the final delay first.
        controller->busy = 0;
        return true;
    }
    DmaChannel& ch = controller->channels[c];
    // Marks PPU writes made from here as general DMA: 1 during this transfer, 2 during an HDMA
    // write, 0 otherwise. It must return to 0 afterwards, or later CPU writes would carry the
    // wrong source.
    g_ppu_wlog_src = 1;
    // The sum wraps within the 256 B-bus registers. With offsets 0, 1, 0, 1 and a base of $18,
    // bytes go alternately to $18 and $19.
    const uint8_t reg =
        static_cast<uint8_t>(ch.b_addr + DMA_B_ADDR_OFFSETS[ch.mode & 7][ch.offset_index & 3]);
    ch.offset_index++;
    if (ch.from_b) {
        transfer_b_to_a(controller, c, reg);
    } else {
        transfer_a_to_b(controller, c, reg);
    }
    g_ppu_wlog_src = 0;
    ch.offset_index &= 3;
    controller->stall += 6;
    // Only the 16-bit address moves; the bank stays, so $7E:FFFF is followed by $7E:0000.
    if (!ch.fixed) ch.a_addr = static_cast<uint16_t>(ch.decrement ? ch.a_addr - 1 : ch.a_addr + 1);
    // Decrementing before the zero test makes a size of 0 wrap to $FFFF and run for 65,536 bytes.
    ch.size = static_cast<uint16_t>(ch.size - 1);
    if (ch.size == 0) {
        ch.offset_index = 0;
        ch.dma_active = 0;
        controller->stall += 8;
    }
    return true;
}

void dma_doDma(Dma* controller) {
    dma_cycle(controller);
}

// ---- HDMA --------------------------------------------------------------------------------

static uint8_t read_a(Dma* dma, uint8_t bank, uint16_t addr) {
    return snes_read(dma->machine, static_cast<uint32_t>(bank) << 16 | addr);
}

// Reads the next table entry: a count byte and, for indirect channels, a two-byte data pointer. A
// zero count ends the table, and no pointer is read then. The channel stays terminated until
// dma_initHdma or a fresh switch-on starts the table again.
static void load_descriptor(Dma* dma, DmaChannel& ch) {
    const uint8_t byte = read_a(dma, ch.a_bank, ch.table_addr++);
    ch.line_counter = byte;
    ch.terminated = byte == 0;
    if (ch.indirect == 1 && byte != 0) {
        const uint8_t lo = read_a(dma, ch.a_bank, ch.table_addr++);
        const uint8_t hi = read_a(dma, ch.a_bank, ch.table_addr++);
        ch.size = static_cast<uint16_t>(lo | hi << 8);
    }
    ch.do_transfer = byte != 0;
}

// Sends one line's unit, whose length depends on the mode. Direct data lies in the table itself,
// so reading it also moves table_addr on to the next descriptor; indirect data comes from ind_bank
// with size as the running pointer, and table_addr stays put.
static void hdma_transfer(Dma* dma, DmaChannel& ch) {
    const int mode = ch.mode & 7;
    for (int j = 0; j < DMA_TRANSFER_LENGTH[mode]; j++) {
        uint8_t byte;
        if (ch.indirect) {
            byte = read_a(dma, ch.ind_bank, ch.size++);
        } else {
            byte = read_a(dma, ch.a_bank, ch.table_addr++);
        }
        g_ppu_wlog_src = 2;
        snes_writeBBus(dma->machine, static_cast<uint8_t>(ch.b_addr + DMA_B_ADDR_OFFSETS[mode][j]), byte);
        g_ppu_wlog_src = 0;
    }
}

void dma_initHdma(Dma* controller) {
    if (s_trace_observer) s_trace_observer(1, controller, 0, 0);
    for (int c = 0; c < 8; c++) {
        DmaChannel& ch = controller->channels[c];
        if (!ch.hdma_active) continue;
        // The first descriptor is fetched here, so the pending bit must go; otherwise dma_doHdma
        // would fetch it again and lose the first line's transfer.
        controller->hdma_init_pending &= static_cast<uint8_t>(~(1 << c));
        const uint8_t byte = read_a(controller, ch.a_bank, ch.a_addr);
        ch.line_counter = byte;
        // Each initialisation restarts from a_addr, which HDMA leaves unchanged; table_addr is the
        // copy that walks through the table.
        ch.table_addr = static_cast<uint16_t>(ch.a_addr + 1);
        ch.terminated = byte == 0;
        if (ch.indirect == 1 && byte != 0) {
            const uint8_t lo = read_a(controller, ch.a_bank, ch.table_addr++);
            const uint8_t hi = read_a(controller, ch.a_bank, ch.table_addr++);
            ch.size = static_cast<uint16_t>(lo | hi << 8);
        }
        ch.offset_index = 0;
        ch.do_transfer = !ch.terminated;
    }
    if (s_trace_observer) s_trace_observer(2, controller, 0, 0);
}

void dma_doHdma(Dma* controller) {
    for (int c = 0; c < 8; c++) {
        DmaChannel& ch = controller->channels[c];
        if (!ch.hdma_active) continue;
        const uint8_t bit = static_cast<uint8_t>(1 << c);
        if (controller->hdma_init_pending & bit) {
            // Switched on mid-frame: this line only fetches the first descriptor.
            controller->hdma_init_pending &= static_cast<uint8_t>(~bit);
            ch.table_addr = ch.a_addr;
            load_descriptor(controller, ch);
            ch.offset_index = 0;
            continue;
        }
        if (ch.terminated) continue;
        // The transfer uses the decision made on the previous line or by the descriptor load, so
        // it must precede the counter update.
        if (ch.do_transfer) hdma_transfer(controller, ch);
        ch.line_counter--;
        // Bit 7 of the count asks for a transfer on every line. Count $03 transfers once and then
        // idles for two lines; count $83 goes $82, $81, $80 and transfers on all three.
        ch.do_transfer = (ch.line_counter & 0x80) ? 1 : 0;
        // Checked on the low seven bits after the decrement, and the load replaces the do_transfer
        // value just set. A count of $80 becomes $7F after its first line, so it lasts 128 lines
        // with one transfer.
        if ((ch.line_counter & 0x7F) == 0) load_descriptor(controller, ch);
    }
}

void dma_primeHdmaFirstLine(Dma* controller) {
    for (DmaChannel& ch : controller->channels) {
        if (!ch.hdma_active || ch.terminated || !ch.do_transfer) continue;
        // hdma_transfer advances table_addr or size. Restoring the copy keeps the register writes
        // but rewinds the channel, so the next dma_doHdma sends the same unit again and the table
        // stays in step.
        const DmaChannel before = ch;
        hdma_transfer(controller, ch);
        ch = before;
    }
}

// Predicts a general transfer without changing the controller: fills the bytes each channel will
// move and returns the clocks, 12 overall plus 8 per channel and 8 per byte. One channel with size
// $0100 takes 12 + 8 * 257 = 2068. A null controller or empty mask gives 0 clocks and no bytes.
uint64_t dma_general_plan(const Dma* controller, uint8_t value, uint64_t until_hdma_init, uint32_t bytes[8]) {
    for (int c = 0; c < 8; c++) bytes[c] = 0;
    if (!controller || value == 0) return 0;
    uint64_t clocks = 12;
    for (int c = 0; c < 8; c++) {
        if (!(value & (1 << c))) continue;
        const DmaChannel& ch = controller->channels[c];
        const uint32_t count = ch.size == 0 ? 0x10000u : ch.size;
        // The start of a frame initialises every channel HDMA uses and drops the general
        // transfer still pending on it: a channel that has not begun moves nothing, one under
        // way stops after the bytes that fit before that point.
        if (ch.hdma_active && clocks + 8 + 8ull * count > until_hdma_init) {
            // Also keeps the unsigned subtraction below from wrapping. A channel skipped here adds
            // no clocks, so a later channel is measured from the same point.
            if (clocks + 8 > until_hdma_init) continue;
            // With 12 clocks used and the initialisation 100 away, (100 - 12 - 8) / 8 gives 10
            // bytes, and the total then becomes 12 + 8 * 11 = 100.
            bytes[c] = static_cast<uint32_t>((until_hdma_init - clocks - 8) / 8);
        } else {
            bytes[c] = count;
        }
        clocks += 8 * (static_cast<uint64_t>(bytes[c]) + 1);
    }
    return clocks;
}

uint64_t dma_general_clocks(const Dma* controller, uint8_t value, uint64_t until_hdma_init) {
    uint32_t bytes[8];
    return dma_general_plan(controller, value, until_hdma_init, bytes);
}

// Runs the transfer to completion in one call, holding each channel to its planned byte count. The
// plan has to be made beforehand from the same mask and registers, since the transfer changes
// address and size as it goes.
void dma_run_general(Dma* controller, uint8_t value, const uint32_t bytes[8]) {
    dma_startDma(controller, value, false);
    uint32_t moved[8] = {};
    for (;;) {
        int c = 0;
        while (c < 8 && !controller->channels[c].dma_active) c++;
        // Disarms a channel whose share is used up before it can move another byte; a planned 0
        // stops it before its first. Its address and size stay where the transfer stopped. A
        // channel that runs to its full size is disarmed by dma_cycle instead.
        if (c < 8 && moved[c] >= bytes[c]) {
            controller->channels[c].dma_active = 0;
            continue;
        }
        const uint16_t before = c < 8 ? controller->channels[c].size : 0;
        if (!dma_cycle(controller)) break;
        // Many cycles only drain the stall counter, so a byte is counted when the size changed.
        // This also holds for a size of 0, which becomes $FFFF.
        if (c < 8 && controller->channels[c].size != before) moved[c]++;
    }
}

// A rough upper figure for a frame: it charges every active channel on all 224 lines, ignoring
// terminated tables and idle lines. One direct channel moving 2 bytes a line gives 224 * (16 + 8)
// + 4160 = 9536. Without active channels the result is 0.
uint64_t dma_hdmaMasterEstimate(const Dma* controller) {
    uint64_t per_line = 0;
    bool any = false;
    for (const DmaChannel& ch : controller->channels) {
        if (!ch.hdma_active) continue;
        any = true;
        per_line += 8u * DMA_TRANSFER_LENGTH[ch.mode & 7] + (ch.indirect ? 16u : 0u) + 8u;
    }
    return any ? 224 * per_line + 4160 : 0;
}

// The pending mask is not part of the block dma_saveload writes, so this getter and the setter
// below are the way to carry it across a save and load. A null controller reads as 0 and ignores
// the set.
uint8_t dma_hdma_pending_init_get(const Dma* controller) {
    return controller ? controller->hdma_init_pending : 0;
}

void dma_hdma_pending_init_set(Dma* controller, uint8_t mask) {
    if (controller) controller->hdma_init_pending = mask;
}

// ---- hooks -------------------------------------------------------------------------------

void dma_set_trace_observer(DmaTraceObserver fn) {
    s_trace_observer = fn;
}

// Passes on writes to $4300-$437F and $420C as event 0; events 1 and 2 come from dma_initHdma,
// before and after its work. It needs the full address, although dma_write itself decodes only the
// low seven bits.
void dma_trace_register_write(Dma* controller, uint16_t addr, uint8_t value) {
    if (!controller || !s_trace_observer) return;
    if ((addr >= 0x4300 && addr <= 0x437F) || addr == 0x420C) s_trace_observer(0, controller, addr, value);
}

void dma_set_vram_notify_hook(DmaVramNotifyHook fn) {
    s_vram_notify_hook = fn;
}
