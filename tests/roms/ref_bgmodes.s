; Every background mode over random VRAM and CGRAM: modes 0-6 with 8x8 and 16x16 tiles,
; mode 1 with and without the BG3 priority bit, offset-per-tile in modes 2, 4 and 6, 8-bit
; colour and direct colour in mode 3, hi-res modes 5 and 6, pseudo hi-res, large tilemaps with
; scrolling, and a plain Mode 7 plane. One scene every 8 frames.
.define ROM_TITLE "PELLORY REF BG MODES"
.include "ref_common.inc"
.include "ref_scene.inc"

SCENE_FRAMES = 8

; Registers every scene sets, so nothing of the scene before leaks through.
.macro BASE mode, tm, ts
    W $2100, $0F
    W $2105, mode
    W $2106, $00
    W $2107, $00                ; BG1 map at word $0000, 32x32
    W $2108, $11                ; BG2 map at $1000, 64x32... bit 0: 64 wide
    W $2109, $22                ; BG3 map at $2000, 32x64
    W $210A, $33                ; BG4 map at $3000, 64x64
    W $210B, $21                ; BG1 chars at $1000, BG2 at $2000
    W $210C, $43                ; BG3 chars at $3000, BG4 at $4000
    W $210D, $00
    W $210D, $00
    W $210E, $00
    W $210E, $00
    W $210F, $00
    W $210F, $00
    W $2110, $00
    W $2110, $00
    W $2111, $00
    W $2111, $00
    W $2112, $00
    W $2112, $00
    W $2113, $00
    W $2113, $00
    W $2114, $00
    W $2114, $00
    W $212C, tm
    W $212D, ts
    W $212E, $00
    W $212F, $00
    W $2130, $00
    W $2131, $00
    W $2133, $00
    W $2123, $00
    W $2124, $00
    W $2125, $00
.endmacro

.macro SCROLL reg, value
    W reg, <(value)
    W reg, >(value)
.endmacro

.segment "RODATA"
scene_table:
    .word s_mode0, s_mode0_big, s_mode1, s_mode1_bg3prio, s_mode2, s_mode3, s_mode3_direct
    .word s_mode4, s_mode5, s_mode5_big, s_mode6, s_pseudo_hires, s_mode1_scrolled, s_mode7
    .word s_mode0_sub
    .word 0

s_mode0:
    BASE $00, $0F, $00
    END_SCENE
s_mode0_big:
    BASE $F0, $0F, $00          ; 16x16 tiles on all four layers
    SCROLL $210D, 300
    SCROLL $210E, 77
    SCROLL $2111, 513
    SCROLL $2114, 1000
    END_SCENE
s_mode1:
    BASE $01, $17, $00
    END_SCENE
s_mode1_bg3prio:
    BASE $09, $17, $00
    END_SCENE
s_mode2:
    BASE $02, $13, $00
    SCROLL $210D, 5
    SCROLL $2111, 12            ; BG3 scroll moves the offset-per-tile map
    END_SCENE
s_mode3:
    BASE $03, $13, $00
    END_SCENE
s_mode3_direct:
    BASE $03, $13, $00
    W $2130, $01
    END_SCENE
s_mode4:
    BASE $04, $13, $00
    W $2130, $01
    SCROLL $210F, 9
    END_SCENE
s_mode5:
    BASE $05, $13, $13
    END_SCENE
s_mode5_big:
    BASE $35, $13, $13          ; 16x16 tiles, 16 hi-res pixels wide
    SCROLL $210D, 123
    SCROLL $2110, 45
    END_SCENE
s_mode6:
    BASE $06, $11, $11
    SCROLL $210D, 17
    END_SCENE
s_pseudo_hires:
    BASE $01, $01, $02
    W $2133, $08
    END_SCENE
s_mode1_scrolled:
    BASE $11, $17, $00          ; BG1 16x16
    SCROLL $210D, 1023
    SCROLL $210E, 511
    SCROLL $210F, 257
    SCROLL $2110, 999
    SCROLL $2111, 31
    SCROLL $2112, 700
    END_SCENE
s_mode7:
    BASE $07, $11, $00
    W $211A, $00
    SCROLL $211B, $0180         ; A = 1.5
    SCROLL $211C, $0040         ; B = 0.25
    SCROLL $211D, $FFC0         ; C = -0.25
    SCROLL $211E, $0180         ; D = 1.5
    SCROLL $211F, 128
    SCROLL $2120, 112
    SCROLL $210D, 40
    SCROLL $210E, 20
    END_SCENE
s_mode0_sub:
    BASE $00, $05, $0A          ; BG1+BG3 main, BG2+BG4 sub: no math, sub screen unseen
    END_SCENE

.segment "CODE"
ref_setup:
    jsr ref_vram_random
    jsr ref_cgram_random
    rts

frame_hook:
    rts

.include "lorom_header.inc"
