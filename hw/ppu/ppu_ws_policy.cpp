// How a background layer of BG modes 0 and 1 fills the widened columns on one line: natively
// from its tilemap, kept to the console columns, or drawn into a scratch line and remapped
// (stretched, padded by repetition or reflection, reflected about a world range, or spread
// through elastic segments).
#include <cstdint>

#include "hw/ppu/ppu.h"
#include "hw/ppu/ppu_render.h"

static bool band_active(uint8_t first, uint8_t end, int line) {
    return first < end && first <= line && line < end;
}

static void draw_policy(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, int depth, uint16_t z_high,
                        uint16_t z_low, int mosaic) {
    const bool eligible = (ppu->extra_left || ppu->extra_right) &&
                          (ppu->ws_layer_mask == 0 || ((ppu->ws_layer_mask >> layer) & 1));
    const bool cl = (ppu->ws_clamp_mask >> layer) & 1;
    const bool mi = (ppu->ws_mirror_mask >> layer) & 1;
    const bool rp = (ppu->ws_repeat_mask >> layer) & 1;
    const bool clamp_band = band_active(ppu->clamp_band_first[layer], ppu->clamp_band_end[layer], line);
    const bool repeat_band = band_active(ppu->repeat_band_first[layer], ppu->repeat_band_end[layer], line);
    const bool stretch_band = band_active(ppu->stretch_band_first[layer], ppu->stretch_band_end[layer], line);
    const bool wide = eligible && !cl && !mi && !rp && !clamp_band && !repeat_band;

    // 1.6 KB on the stack, filled only over the widened range that the merges read.
    uint16_t scratch[PPU_LINE_ENTRIES];
    auto draw_scratch = [&] {
        ppu_fill_line(ppu, scratch);
        ppu_draw_layer_member(ppu, scratch, line, sub, layer, depth, z_high, z_low, mosaic);
    };
    auto draw_direct = [&] {
        ppu_draw_layer_member(ppu, dst, line, sub, layer, depth, z_high, z_low, mosaic);
    };

    if (stretch_band) {
        draw_scratch();
        PpuMergeStretchedBackground(ppu, dst, scratch);
        return;
    }
    if (!wide) {
        if (mi || rp || repeat_band) {
            draw_scratch();
            PpuMergePaddedBackground(ppu, dst, scratch, rp || repeat_band, repeat_band);
        } else {
            draw_direct();
        }
        return;
    }
    // BG3 of the 2-bit policy stays unwidened above its widen line.
    if (depth == 2 && layer == 2 && (ppu->bg3_widen == 0 || line < ppu->bg3_widen)) {
        draw_direct();
        return;
    }
    for (int slot = 0; slot < 6; slot++) {
        if (!ppu->elastic_count[slot][layer] ||
            !band_active(ppu->elastic_first[slot][layer], ppu->elastic_end[slot][layer], line))
            continue;
        draw_scratch();
        PpuMergeElasticBackground(ppu, dst, scratch, ppu->elastic_segments[slot][layer],
                                  ppu->elastic_count[slot][layer]);
        return;
    }
    for (int slot = 0; slot < 2; slot++) {
        const int x0 = ppu->mirror_x0[slot][layer], x1 = ppu->mirror_x1[slot][layer];
        if (!band_active(ppu->mirror_first[slot][layer], ppu->mirror_end[slot][layer], line) || x0 >= x1)
            continue;
        draw_scratch();
        PpuMergeWorldMirroredBackground(ppu, dst, scratch, x0, x1, ppu->regs.hofs[layer]);
        return;
    }
    draw_direct();
}

void PpuDrawBackground_4bpp_policy(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, uint16_t z_high,
                                   uint16_t z_low, int mosaic) {
    draw_policy(ppu, dst, line, sub, layer, 4, z_high, z_low, mosaic);
}

void PpuDrawBackground_2bpp_policy(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, uint16_t z_high,
                                   uint16_t z_low, int mosaic) {
    draw_policy(ppu, dst, line, sub, layer, 2, z_high, z_low, mosaic);
}
