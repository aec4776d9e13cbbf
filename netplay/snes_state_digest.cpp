/*
 * Hashes the live machine by giving each chip's save function a stream whose callback updates a
 * CRC register instead of storing bytes. A partition gets a fresh stream on the stack, which is
 * initialised, filled by one save call and then read. The six partition values are hashed together
 * into the master, and two such sets can be compared to find the first partition that differs. No
 * result is kept between calls, so a digest describes g_snes as it stands at the call.
 */
#include "netplay/snes_state_digest.h"

#include "hw/audio/apu.h"
#include "hw/cart/cart.h"
#include "hw/ppu/ppu.h"
#include "runtime/checksum.h"
#include "runtime/cpu.h"
#include "runtime/dma.h"
#include "runtime/snes.h"

namespace {

// The save functions see just the SnapshotStream header, so the cast back needs hdr to stay the
// first member of SnesDigestStream. The position advances before the null check: a null block
// still counts, and later bytes keep their place relative to the skip window.
void digest_func(SnapshotStream* s, void* bytes, uint64_t length) {
    SnesDigestStream* d = reinterpret_cast<SnesDigestStream*>(s);
    const uint64_t begin = d->position;
    const uint64_t end = begin + length;
    d->position = end;
    if (!bytes || length == 0) return;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    if (d->skip_end <= d->skip_begin) {
        d->state = crc32_update(d->state, p, static_cast<size_t>(length));
        return;
    }
    // What lies before the window, then what lies after it.
    const uint64_t before_end = end < d->skip_begin ? end : d->skip_begin;
    if (begin < before_end) d->state = crc32_update(d->state, p, static_cast<size_t>(before_end - begin));
    // With the window [66460, 99240), a write of 40,000 bytes at 66000 hashes its first 460 bytes,
    // then resumes at offset 33240 for the last 6,760. A write wholly inside the window hashes
    // nothing.
    const uint64_t after_begin = begin > d->skip_end ? begin : d->skip_end;
    if (after_begin < end) {
        d->state = crc32_update(d->state, p + (after_begin - begin), static_cast<size_t>(end - after_begin));
    }
}

// Callers check the chip for null first; the shared template parameter keeps a chip from being
// paired with another chip's save function.
template <typename Chip>
uint32_t digest_block(Chip* chip, void (*saveload)(Chip*, SnapshotStream*)) {
    SnesDigestStream s;
    snes_digest_stream_init(&s, 0, 0);
    saveload(chip, &s.hdr);
    return snes_digest_stream_value(&s);
}

uint32_t wram_digest(Snes* machine) {
    SnesDigestStream s;
    snes_digest_stream_init(&s, 0, 0);
    snes_save_machine_block(machine, &s.hdr);
    return snes_digest_stream_value(&s);
}

uint32_t master_of(const SnesStateDigestSet& set) {
    const uint32_t values[6] = {set.cpu, set.wram, set.apu, set.ppu, set.dma, set.cart};
    uint8_t bytes[24];
    for (int i = 0; i < 6; i++) {
        // Shifting fixes the byte order, so peers with different endianness get the same master.
        for (int b = 0; b < 4; b++) bytes[i * 4 + b] = static_cast<uint8_t>(values[i] >> (8 * b));
    }
    return crc32_compute(bytes, sizeof bytes);
}

}  // namespace

void snes_digest_stream_init(SnesDigestStream* stream, uint64_t skip_begin, uint64_t skip_end) {
    stream->hdr.func = digest_func;
    stream->hdr.peek = nullptr;
    // All ones here and the complement at the end are the standard CRC-32 framing; a stream that
    // hashed nothing therefore reads 0, the same value as an absent chip.
    stream->state = 0xFFFFFFFFu;
    stream->position = 0;
    stream->skip_begin = skip_begin;
    stream->skip_end = skip_end;
}

uint32_t snes_digest_stream_value(const SnesDigestStream* stream) {
    return ~stream->state;
}

uint32_t snes_state_digest_apu_of(Apu* apu) {
    if (!apu) return 0;
    SnesDigestStream s;
    // The window counts from the start of the APU block, so it fits just a fresh stream, and must
    // move if the saved layout before the ring changes.
    snes_digest_stream_init(&s, SNES_DIGEST_DSP_RING_BEGIN, SNES_DIGEST_DSP_RING_END);
    apu_saveload(apu, &s.hdr);
    return snes_digest_stream_value(&s);
}

static uint32_t part_value(Snes* m, int part) {
    switch (part) {
        case SNES_DIGEST_CPU: return m->cpu ? digest_block(m->cpu, cpu_saveload) : 0;
        case SNES_DIGEST_WRAM: return wram_digest(m);
        case SNES_DIGEST_APU: return snes_state_digest_apu_of(m->apu);
        case SNES_DIGEST_PPU: return m->ppu ? digest_block(m->ppu, ppu_saveload) : 0;
        case SNES_DIGEST_DMA: return m->dma ? digest_block(m->dma, dma_saveload) : 0;
        case SNES_DIGEST_CART: return m->cart ? digest_block(m->cart, cart_saveload) : 0;
        default: return 0;
    }
}

void snes_state_digest_parts(SnesStateDigestSet* out) {
    if (!out) return;
    *out = SnesStateDigestSet{};
    Snes* m = g_snes;
    if (!m) return;
    out->cpu = part_value(m, SNES_DIGEST_CPU);
    out->wram = part_value(m, SNES_DIGEST_WRAM);
    out->apu = part_value(m, SNES_DIGEST_APU);
    out->ppu = part_value(m, SNES_DIGEST_PPU);
    out->dma = part_value(m, SNES_DIGEST_DMA);
    out->cart = part_value(m, SNES_DIGEST_CART);
    // Last, because it reads the six fields filled above.
    out->master = master_of(*out);
}

uint32_t snes_state_digest(int part) {
    if (!g_snes) return 0;
    if (part == SNES_DIGEST_MASTER) {
        SnesStateDigestSet set;
        snes_state_digest_parts(&set);
        return set.master;
    }
    return part_value(g_snes, part);
}

const char* snes_state_digest_part_name(int part) {
    // The order must follow SnesDigestPart, whose numbers index this table.
    static const char* const NAMES[] = {"master", "cpu", "wram", "apu", "ppu", "dma", "cart"};
    return part >= 0 && part <= SNES_DIGEST_CART ? NAMES[part] : "?";
}

int snes_state_digest_first_diff(const SnesStateDigestSet* a, const SnesStateDigestSet* b) {
    if (!a || !b) return 7;
    const uint32_t left[6] = {a->cpu, a->wram, a->apu, a->ppu, a->dma, a->cart};
    const uint32_t right[6] = {b->cpu, b->wram, b->apu, b->ppu, b->dma, b->cart};
    for (int i = 0; i < 6; i++) {
        // Adding 1 turns the index into a partition number: a difference in apu, index 2, gives 3.
        // The 7 for no difference is named "?" by the name function.
        if (left[i] != right[i]) return i + 1;
    }
    return 7;
}

uint32_t snes_digest_dsp_ring_bytes(void) {
    return static_cast<uint32_t>(SNES_DIGEST_DSP_RING_END - SNES_DIGEST_DSP_RING_BEGIN);
}
