// A PPU with mode 1 layers whose pixels tell where they were fetched from, drawn into a frame
// widened by E columns on each side.
#pragma once

#include <cstdint>
#include <vector>

#include "hw/ppu/ppu.h"
#include "hw/ppu/ppu_widescreen.h"
#include "ppu_scene.h"

struct WsScene : PpuScene {
    int extra = 0;

    // Mode 1. BG1 (map 0x0000, characters 0x2000) and BG2 (map 0x0400, characters 0x2000):
    // pixel k of every tile has colour k + 1 and map column i palette i & 7, so an entry names
    // its source column modulo 64. BG3 (map 0x0800, characters 0x3000): colours 1-3 by pixel
    // pair, palette by map column. Every CGRAM colour differs.
    void build_mode1() {
        w(0x05, 0x01);
        w(0x07, 0x00);
        w(0x08, 0x04);
        w(0x09, 0x08);
        w(0x0B, 0x22);
        w(0x0C, 0x03);
        for (int r = 0; r < 8; r++) {
            uint8_t plane[4] = {};
            for (int k = 0; k < 8; k++)
                for (int b = 0; b < 4; b++)
                    if (((k + 1) >> b) & 1) plane[b] |= static_cast<uint8_t>(0x80 >> k);
            vram(static_cast<uint16_t>(0x2010 + r), static_cast<uint16_t>(plane[0] | plane[1] << 8));
            vram(static_cast<uint16_t>(0x2018 + r), static_cast<uint16_t>(plane[2] | plane[3] << 8));
            // BG3 character 1: pixels 0-1 colour 1, 2-4 colour 2, 5-7 colour 3.
            uint8_t p0 = 0, p1 = 0;
            for (int k = 0; k < 8; k++) {
                const int c = k < 2 ? 1 : (k < 5 ? 2 : 3);
                if (c & 1) p0 |= static_cast<uint8_t>(0x80 >> k);
                if (c & 2) p1 |= static_cast<uint8_t>(0x80 >> k);
            }
            vram(static_cast<uint16_t>(0x3008 + r), static_cast<uint16_t>(p0 | p1 << 8));
        }
        for (int row = 0; row < 32; row++)
            for (int i = 0; i < 32; i++) {
                const uint16_t e = static_cast<uint16_t>(1 | (i & 7) << 10);
                vram(static_cast<uint16_t>(0x0000 + row * 32 + i), e);
                vram(static_cast<uint16_t>(0x0400 + row * 32 + i), e);
                vram(static_cast<uint16_t>(0x0800 + row * 32 + i), e);
            }
        for (int i = 0; i < 256; i++)
            cgram(static_cast<uint8_t>(i), static_cast<uint16_t>((i * 97 + 13) & 0x7FFF));
        w(0x00, 0x0F);
    }

    // Binds a frame of 256 + 2E columns; E as the settings hold it.
    void bind() {
        extra = ppu->extra_space;
        frame.assign(static_cast<size_t>(256 + 2 * extra) * 224, 0xDEADBEEFu);
        PpuBeginDrawing(ppu, frame.data(), static_cast<uint32_t>((256 + 2 * extra) * 4), 1);
    }
    // Runs line 0 and then `line`; the screen lines keep what that line composed.
    void draw(int line) {
        ppu_runLine(ppu, 0);
        ppu_runLine(ppu, line);
    }
    // Line entry of console column x (negative in the left margin).
    uint16_t main_at(int x) const { return ppu->main_line[x + 272]; }
    // Output pixel of console column x on `line`.
    uint32_t px(int x, int line) const {
        return frame[static_cast<size_t>(line - 1) * (256 + 2 * extra) + x + extra];
    }
};
