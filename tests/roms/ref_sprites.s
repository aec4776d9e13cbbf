; Sprites: random OAM under every size pair of OBSEL and several name bases and gaps, then
; hand-placed rows at the per-line limits (40 small sprites on one line: 32 shown and the range
; flag; 18 16x16 and 9 32x32 sprites on one line: 34 slivers and the time flag), the priority
; rotation of OAMADDH bit 7, sprites past the left edge and wrapping past the bottom.
; The frame hook ORs STAT77 ($213E) of each frame into work RAM $0100 + scene number.
.define ROM_TITLE "PELLORY REF SPRITES"
.include "ref_common.inc"
.include "ref_scene.inc"

SCENE_FRAMES = 8

.macro BASE obsel, tm
    W $2100, $0F
    W $2101, obsel
    W $2105, $01
    W $2107, $00
    W $210B, $21
    W $212C, tm
    W $212D, $00
    W $2130, $00
    W $2131, $00
    W $2133, $00
    W $2102, $00
    W $2103, $00
.endmacro

.segment "RODATA"
scene_table:
    .word s_rand0, s_rand1, s_rand2, s_rand3, s_rand4, s_rand5, s_rand6, s_rand7
    .word s_limits, s_limits_bg, s_limits_rot, s_big_rows, s_edges, s_interlaced_obj
    .word 0

s_rand0:
    OAM_FROM ref_random
    BASE $00, $10
    END_SCENE
s_rand1:
    OAM_FROM ref_random + $0400
    BASE $21, $10
    END_SCENE
s_rand2:
    OAM_FROM ref_random + $0800
    BASE $4A, $10
    END_SCENE
s_rand3:
    OAM_FROM ref_random + $0C00
    BASE $63, $10
    END_SCENE
s_rand4:
    OAM_FROM ref_random + $1000
    BASE $8C, $11
    END_SCENE
s_rand5:
    OAM_FROM ref_random + $1400
    BASE $A5, $10
    END_SCENE
s_rand6:
    OAM_FROM ref_random + $1800
    BASE $C6, $11
    END_SCENE
s_rand7:
    OAM_FROM ref_random + $1C00
    BASE $E7, $10
    END_SCENE
s_limits:
    OAM_FROM oam_limits
    BASE $02, $10
    END_SCENE
s_limits_bg:
    OAM_FROM oam_limits
    BASE $02, $11
    END_SCENE
s_limits_rot:
    OAM_FROM oam_limits
    BASE $02, $10
    W $2102, $0A                ; first sprite 20: priority rotation
    W $2103, $80
    END_SCENE
s_big_rows:
    OAM_FROM oam_big
    BASE $60, $10               ; 16x16 small, 32x32 large
    END_SCENE
s_edges:
    OAM_FROM oam_edges
    BASE $A0, $10               ; 32x32 small, 64x64 large
    END_SCENE
s_interlaced_obj:
    OAM_FROM ref_random + $2000
    BASE $03, $10
    W $2133, $02                ; OBJ interlace: half-height sprites
    END_SCENE

; 40 small sprites on line 40 (eight past the 32-sprite limit) and 18 16x16 sprites on line
; 120 (36 slivers, two past 34); the rest hidden.
oam_limits:
    .repeat 40, i
        .byte i * 6, 40, i * 3, $30 | ((i & 7) << 1)
    .endrepeat
    .repeat 18, i
        .byte i * 14, 120, i * 2 + $40, $20 | ((i & 7) << 1) | ((i & 1) << 6)
    .endrepeat
    .repeat 70
        .byte 0, 240, 0, 0
    .endrepeat
    .repeat 32, j
        .byte ((4*j+0 >= 40) .and (4*j+0 < 58)) << 1 | ((4*j+1 >= 40) .and (4*j+1 < 58)) << 3 | ((4*j+2 >= 40) .and (4*j+2 < 58)) << 5 | ((4*j+3 >= 40) .and (4*j+3 < 58)) << 7
    .endrepeat

; Rows of 16x16 and 32x32 sprites: 9 large (36 slivers) on line 60, 20 small on line 150
; overlapping 10 large on line 140, with flips and priorities varied.
oam_big:
    .repeat 9, i
        .byte i * 28, 60, i * 4, $30 | (i << 6 & $C0)
    .endrepeat
    .repeat 20, i
        .byte i * 12 + 3, 150, i * 2 + $80, (i & 3) << 4 | ((i >> 2) & 7) << 1
    .endrepeat
    .repeat 10, i
        .byte i * 25, 140, i * 4 + $20, $10 | (i & 1) << 7
    .endrepeat
    .repeat 89
        .byte 0, 240, 0, 0
    .endrepeat
    .repeat 32, j
        .byte ((4*j+0 < 9) .or ((4*j+0 >= 29) .and (4*j+0 < 39))) << 1 | ((4*j+1 < 9) .or ((4*j+1 >= 29) .and (4*j+1 < 39))) << 3 | ((4*j+2 < 9) .or ((4*j+2 >= 29) .and (4*j+2 < 39))) << 5 | ((4*j+3 < 9) .or ((4*j+3 >= 29) .and (4*j+3 < 39))) << 7
    .endrepeat

; Sprites straddling the left edge (X bit 8 set, X low near 255), the right edge, and Y near
; 255 so that they wrap to the top lines.
oam_edges:
    .repeat 16, i
        .byte 256 - i * 4 - 8, i * 12, i, $30
    .endrepeat
    .repeat 16, i
        .byte 240 + i, 100 + i * 5, i + 16, $22
    .endrepeat
    .repeat 16, i
        .byte i * 16, 230 + i, i + 32, $34
    .endrepeat
    .repeat 80
        .byte 0, 240, 0, 0
    .endrepeat
    .byte $55, $55, $55, $55    ; sprites 0-15: X bit 8 (left edge), small
    .byte $AA, $AA, $AA, $AA    ; 16-31: large
    .byte $AA, $00, $AA, $00    ; 32-47: mixed
    .repeat 20
        .byte $00
    .endrepeat

.segment "CODE"
ref_setup:
    jsr ref_vram_random
    jsr ref_cgram_random
    rts

    STAT77_FRAME_HOOK

.include "lorom_header.inc"
