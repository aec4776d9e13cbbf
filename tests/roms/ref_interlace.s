; Interlace and pseudo hi-res: BG mode 5 with interlace (SETINI bit 0), whose fields show the
; even and the odd character rows; BG mode 1 with interlace alone; pseudo hi-res (SETINI bit 3)
; with BG1 on the main screen, BG2 on the sub screen and half-add colour math whose fixed
; colour and CGADSUB HDMA rewrites on every line. Every character row has its own colour.
.define ROM_TITLE "PELLORY REF INTERLACE"
REF_NO_RANDOM = 1
.include "ref_common.inc"
.include "ref_scene.inc"

SCENE_FRAMES = 8

.segment "RODATA"
scene_table:
    .word s_mode5_interlace, s_mode1_interlace, s_pseudo_hires
    .word 0

.macro BASE mode, setini
    W $2100, $0F
    W $2105, mode
    W $2107, $00                ; BG1 map at word $0000
    W $2108, $08                ; BG2 map at word $0800
    W $210B, $21                ; BG1 characters at $1000, BG2 at $2000
    W $2133, setini
.endmacro

s_mode5_interlace:
    BASE $05, $01
    W $212C, $03
    W $212D, $00
    END_SCENE
s_mode1_interlace:
    BASE $01, $01
    W $212C, $03
    W $212D, $00
    END_SCENE
s_pseudo_hires:
    BASE $01, $08
    W $212C, $01
    W $212D, $02
    W $2130, $02                ; colour math with the sub screen
    W $2131, $41                ; half add on BG1
    ; HDMA channel 1: COLDATA, channel 2: CGADSUB, one entry per line.
    W $4310, $00
    W $4311, $32
    W $4312, <hdma_coldata
    W $4313, >hdma_coldata
    W $4314, $00
    W $4320, $00
    W $4321, $31
    W $4322, <hdma_cgadsub
    W $4323, >hdma_cgadsub
    W $4324, $00
    W $420C, $06
    END_SCENE

; 112 lines of two single-line entries: a fixed colour step (red, green, blue in turn) each line.
hdma_coldata:
    .repeat 112, i
        .byte $01, $20 | (i & 31) | ($20 << (i .mod 3))
    .endrepeat
    .repeat 112, i
        .byte $01, $80 | ((i * 3) & 31)
    .endrepeat
    .byte $00
; CGADSUB: half add, add, half subtract on BG1 and the backdrop, in turn.
hdma_cgadsub:
    .repeat 75
        .byte $01, $61, $01, $21, $01, $E1
    .endrepeat
    .byte $00

; 4 bits per pixel, rows of colours 1-8 then 9-15, 1 (tiles 0, 1, 16, 17 alike).
tile4:
    .repeat 8, r
        .byte <(-(((r + 1) >> 0) & 1)), <(-(((r + 1) >> 1) & 1))
    .endrepeat
    .repeat 8, r
        .byte <(-(((r + 1) >> 2) & 1)), <(-(((r + 1) >> 3) & 1))
    .endrepeat
; 2 bits per pixel: columns of colours 1, 2, 3, 0.
tile2:
    .repeat 8
        .byte $CC, $AA
    .endrepeat

colours:
    .word $0000, $001F, $03E0, $7C00, $03FF, $7C1F, $7FE0, $7FFF
    .word $0010, $0200, $4000, $0210, $4010, $4200, $294A, $5AD6
    .word $0000, $001F, $7C00, $03E0

.segment "CODE"
ref_setup:
    lda #$80
    sta $2115
    ; The 4-bit tile as characters 0, 1, 16 and 17 of BG1.
    ldy #$1000
    jsr load_tile4
    ldy #$1010
    jsr load_tile4
    ldy #$1100
    jsr load_tile4
    ldy #$1110
    jsr load_tile4
    ; The 2-bit tile as characters 0, 1, 16, 17 of BG2.
    ldy #$2000
    jsr load_tile2
    ldy #$2008
    jsr load_tile2
    ldy #$2080
    jsr load_tile2
    ldy #$2088
    jsr load_tile2
    ; Both maps hold character 0 with palette 0 (BG2's palette 0 is CGRAM 0-3 in mode 1,
    ; and the map words are already zero).
    ; Colours: 0-15 for BG1, then BG2's in mode 1 take CGRAM 0-3 too.
    stz $2121
    stz $4300
    lda #$22
    sta $4301
    ldx #.loword(colours)
    stx $4302
    stz $4304
    ldx #32
    stx $4305
    lda #$01
    sta $420B
    rts

load_tile4:
    sty $2116
    ldx #.loword(tile4)
    stx $4302
    ldx #32
    bra load_tile
load_tile2:
    sty $2116
    ldx #.loword(tile2)
    stx $4302
    ldx #16
load_tile:
    stx $4305
    lda #$01
    sta $4300
    lda #$18
    sta $4301
    stz $4304
    lda #$01
    sta $420B
    rts

frame_hook:
    rts

.include "lorom_header.inc"
