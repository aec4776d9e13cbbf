#include "hw/ppu/ppu.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "runtime/snapshot_stream.h"

static_assert(std::endian::native == std::endian::little, "memories are streamed as stored");

Ppu* g_ppu = nullptr;
uint8_t g_ppu_wlog_src = 0;

static constexpr uint32_t PPU_CHUNK_PAYLOAD = 66656;

Ppu* ppu_init() {
    return static_cast<Ppu*>(std::calloc(1, sizeof(Ppu)));
}

void ppu_free(Ppu* ppu) {
    std::free(ppu);
}

void ppu_reset(Ppu* ppu) {
    if (ppu) std::memset(ppu, 0, sizeof *ppu);
}

void ppu_saveload(Ppu* ppu, SnapshotStream* stream) {
    // A load reads the header and checks nothing; the machine's reader looks for it.
    uint8_t header[8] = {'P',
                         'P',
                         'U',
                         '0',
                         PPU_CHUNK_PAYLOAD & 0xFF,
                         (PPU_CHUNK_PAYLOAD >> 8) & 0xFF,
                         (PPU_CHUNK_PAYLOAD >> 16) & 0xFF,
                         PPU_CHUNK_PAYLOAD >> 24};
    snapshot_stream_bytes(stream, header, sizeof header);
    snapshot_stream_bytes(stream, ppu->reg_block, sizeof ppu->reg_block);
    snapshot_stream_bytes(stream, ppu->cgram, sizeof ppu->cgram);
    snapshot_stream_bytes(stream, ppu->oam, sizeof ppu->oam);
    snapshot_stream_bytes(stream, ppu->oam_hi, sizeof ppu->oam_hi);
    snapshot_stream_bytes(stream, ppu->vram, sizeof ppu->vram);
}

uint8_t ppu_read(Ppu*, uint8_t) {
    return 0;
}

void ppu_write(Ppu*, uint8_t, uint8_t) {}

void ppu_wlog_note_reg(uint16_t, uint8_t) {}

void ppu_rasterReset() {}

void ppu_rasterFieldBoundary() {}

void ppu_rasterCaptureHdmaSources() {}

void ppu_rasterRecord(uint16_t, uint16_t, uint16_t) {}
