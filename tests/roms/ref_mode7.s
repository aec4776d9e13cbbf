; Mode 7 with the matrix changed on every line by HDMA (mode 3 into M7A/M7B and M7C/M7D),
; the centre moved by HDMA, each screen-over mode (wrap, transparent, tile 0), flips, EXTBG
; with its priority bit, and sprites over the plane.
.define ROM_TITLE "PELLORY REF MODE 7"
.include "ref_common.inc"
.include "ref_scene.inc"

SCENE_FRAMES = 8

.macro BASE m7sel, tm
    W $2100, $0F
    W $2101, $02
    W $2105, $07
    W $211A, m7sel
    W $212C, tm
    W $212D, $00
    W $2130, $00
    W $2131, $00
    W $2133, $00
    W $420C, $00
    W $211F, 128
    W $211F, 0
    W $2120, 112
    W $2120, 0
    W $210D, <(-64)
    W $210D, >(-64)
    W $210E, 16
    W $210E, 0
.endmacro

.macro M7 ma, mb, mc, md
    W $211B, <(ma)
    W $211B, >(ma)
    W $211C, <(mb)
    W $211C, >(mb)
    W $211D, <(mc)
    W $211D, >(mc)
    W $211E, <(md)
    W $211E, >(md)
.endmacro

; HDMA channel ch: mode and B-bus register, table in bank 0.
.macro HDMA ch, mode, breg, table
    W $4300 + ch * 16, mode
    W $4301 + ch * 16, breg
    W $4302 + ch * 16, <(table)
    W $4303 + ch * 16, >(table)
    W $4304 + ch * 16, $00
    W $4307 + ch * 16, $00
.endmacro

.segment "RODATA"
scene_table:
    .word s_static, s_hdma_persp, s_hdma_transparent, s_hdma_tile0, s_flips, s_extbg
    .word s_hdma_centre, s_with_sprites
    .word 0

s_static:
    BASE $00, $01
    M7 $0100, $0000, $0000, $0100
    END_SCENE
s_hdma_persp:
    BASE $00, $01
    M7 $0100, $0000, $0000, $0100
    HDMA 1, $03, $1B, hdma_ab
    HDMA 2, $03, $1D, hdma_cd
    W $420C, $06
    END_SCENE
s_hdma_transparent:
    BASE $80, $01
    HDMA 1, $03, $1B, hdma_ab
    HDMA 2, $03, $1D, hdma_cd
    W $420C, $06
    END_SCENE
s_hdma_tile0:
    BASE $C0, $01
    HDMA 1, $03, $1B, hdma_ab
    HDMA 2, $03, $1D, hdma_cd
    W $420C, $06
    END_SCENE
s_flips:
    BASE $03, $01
    M7 $00C0, $0030, $FFD0, $00C0
    END_SCENE
s_extbg:
    BASE $00, $03
    W $2133, $40
    HDMA 1, $03, $1B, hdma_ab
    HDMA 2, $03, $1D, hdma_cd
    W $420C, $06
    END_SCENE
s_hdma_centre:
    BASE $00, $01
    M7 $0080, $0040, $FFC0, $0080
    HDMA 3, $02, $1F, hdma_centre_x
    HDMA 4, $02, $0E, hdma_vscroll
    W $420C, $18
    END_SCENE
s_with_sprites:
    BASE $00, $11
    HDMA 1, $03, $1B, hdma_ab
    HDMA 2, $03, $1D, hdma_cd
    W $420C, $06
    END_SCENE

; Two repeat blocks of 112 lines, four bytes a line: A, A, B, B and C, C, D, D.
hdma_ab:
    .repeat 2, blk
        .byte $80 | 112
        .repeat 112, j
            .word $0100 + (blk * 112 + j) * 3
            .word ((blk * 112 + j) * 5 - 300) & $FFFF
        .endrepeat
    .endrepeat
    .byte $00
hdma_cd:
    .repeat 2, blk
        .byte $80 | 112
        .repeat 112, j
            .word (300 - (blk * 112 + j) * 5) & $FFFF
            .word $0100 + (blk * 112 + j) * 3
        .endrepeat
    .endrepeat
    .byte $00
; The centre's X every 8 lines (mode 2: one register written twice).
hdma_centre_x:
    .repeat 28, j
        .byte 8
        .word (j * 9) & $1FFF
    .endrepeat
    .byte $00
hdma_vscroll:
    .byte $80 | 100
    .repeat 100, j
        .word (j * 2) & $1FFF
    .endrepeat
    .byte 124
    .word 40
    .byte $00

.segment "CODE"
ref_setup:
    jsr ref_vram_random
    jsr ref_cgram_random
    stz $2102
    stz $2103
    lda #$04
    ldx #544
    ldy #.loword(ref_random + $0600)
    jsr ref_dma_to
    rts

frame_hook:
    rts

.include "lorom_header.inc"
