; Sprites dropped by the per-line limits when sprites parked at X -256 (ninth X bit set, low
; byte 0) share the line: the console counts such a sprite as on the line for the 32-sprite
; range limit and fetches its slivers, though it shows none of it. Scenes: 32 parked 8x8
; sprites ahead of 8 visible ones in OAM order; the same with the priority rotation starting at
; the visible ones; 16 parked 16x16 sprites ahead of 12 visible ones (slivers past 34).
; The frame hook ORs STAT77 ($213E) of each frame into work RAM $0100 + scene number.
.define ROM_TITLE "PELLORY REF DROPOUT"
REF_NO_RANDOM = 1
.include "ref_common.inc"
.include "ref_scene.inc"

SCENE_FRAMES = 8

.macro BASE obsel
    W $2100, $0F
    W $2101, obsel
    W $2105, $01
    W $212C, $10
.endmacro

.segment "RODATA"
scene_table:
    .word s_small, s_small_rot, s_wide
    .word 0

s_small:
    OAM_FROM oam_small
    BASE $00                    ; 8x8 small
    END_SCENE
s_small_rot:
    OAM_FROM oam_small
    BASE $00
    W $2102, $40                ; first sprite 32: the visible ones are found first
    W $2103, $80
    END_SCENE
s_wide:
    OAM_FROM oam_wide
    BASE $60                    ; 16x16 small
    END_SCENE

; `parked` sprites at X -256 on line `top`, then `visible` ones from column `left` every `step`
; columns, all with character `tile`; the rest at Y 240.
.macro OAM_PARKED_AHEAD parked, visible, top, tile, left, step
    .repeat parked
        .byte 0, top, tile, $30
    .endrepeat
    .repeat visible, i
        .byte left + i * step, top, tile, $32 | (i & 3) << 1
    .endrepeat
    .repeat 128 - parked - visible
        .byte 0, 240, 0, 0
    .endrepeat
    .repeat parked / 4
        .byte $55               ; X bit 8, small
    .endrepeat
    .repeat 32 - parked / 4
        .byte $00
    .endrepeat
.endmacro

; 32 parked 8x8 sprites and 8 visible ones on lines 60-67.
oam_small:
    OAM_PARKED_AHEAD 32, 8, 60, 1, 20, 24
; 16 parked 16x16 sprites and 12 visible ones on lines 100-115.
oam_wide:
    OAM_PARKED_AHEAD 16, 12, 100, 2, 8, 20

; 4 bits per pixel: tile 1 solid colour 1, tiles 2, 3, 18 and 19 (a 16x16 sprite) stripes.
obj_tiles:
    .repeat 8
        .byte $FF, $00
    .endrepeat
    .repeat 8
        .byte $00, $00
    .endrepeat
    .repeat 4
        .repeat 8, r
            .byte $F0 >> (r & 3), $0F
        .endrepeat
        .repeat 8
            .byte $00, $00
        .endrepeat
    .endrepeat
obj_tiles_end:

obj_colours:
    .word $0000, $001F, $03E0, $7C00, $7FFF, $7C1F, $03FF, $7FE0
    .word $0000, $3DEF, $0210, $4000, $0010, $4010, $0200, $5294

.segment "CODE"
ref_setup:
    ; Tiles 1-3 at VRAM word $0010 (name base 0), tiles 18-19 at $0120.
    lda #$80
    sta $2115
    ldx #$0010
    stx $2116
    lda #$01
    sta $4300
    lda #$18
    sta $4301
    ldx #.loword(obj_tiles)
    stx $4302
    stz $4304
    ldx #96
    stx $4305
    lda #$01
    sta $420B
    ldx #$0120
    stx $2116
    ldx #.loword(obj_tiles + 32)
    stx $4302
    ldx #64
    stx $4305
    lda #$01
    sta $420B
    ; The same 16 colours for the eight sprite palettes.
    ldy #$0008
    lda #$80
    sta $2121
@palettes:
    stz $4300
    lda #$22
    sta $4301
    ldx #.loword(obj_colours)
    stx $4302
    ldx #32
    stx $4305
    lda #$01
    sta $420B
    dey
    bne @palettes
    rts

    STAT77_FRAME_HOOK

.include "lorom_header.inc"
