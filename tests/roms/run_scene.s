; A small PPU scene drawn through the frame driver: BG mode 0 with three 2bpp tiles on BG1 (solid
; colour 1 red, solid colour 2 green, colour 3 white in a checkerboard) at tile column 2-4 of
; tile row 3, and one 8x8 sprite of solid yellow at (100, 50), over a dark blue backdrop.
.define ROM_TITLE "PELLORY RUN SCENE"
.p816
.smart -

.include "run_common.inc"

.segment "CODE"
reset:
    RUN_START

    ; palettes: backdrop, BG palette 0, sprite palette 0 (colour 129)
    stz $2121
    ldx #$0000
@bgpal:
    lda bg_palette,x
    sta $2122
    inx
    cpx #8
    bne @bgpal
    lda #129
    sta $2121
    lda #$FF                    ; yellow $03FF
    sta $2122
    lda #$03
    sta $2122

    ; VRAM: clear $0000-$07FF, then BG tiles 1-3 at word $0008, the sprite tile at word $0100
    lda #$80
    sta $2115
    ldx #$0000
    stx $2116
    rep #$20
    .a16
    ldx #$0800
@vclear:
    stz $2118
    dex
    bne @vclear
    sep #$20
    .a8
    ldx #$0008
    stx $2116
    ldx #$0000
@bgtiles:
    lda bg_tiles,x
    sta $2118
    lda bg_tiles+1,x
    sta $2119
    inx
    inx
    cpx #48
    bne @bgtiles
    ldx #$0100
    stx $2116
    ldx #$0000
@objtile:
    lda obj_tile,x
    sta $2118
    lda obj_tile+1,x
    sta $2119
    inx
    inx
    cpx #32
    bne @objtile

    ; BG1 map at word $0400: tiles 1, 2, 3 at columns 2-4 of row 3
    ldx #$0400 + 3 * 32 + 2
    stx $2116
    ldx #$0001
    stx $2118
    ldx #$0002
    stx $2118
    ldx #$0003
    stx $2118

    ; OAM: sprite 0 at (100, 50), tile $10; the others below the picture
    stz $2102
    stz $2103
    lda #100
    sta $2104
    lda #50
    sta $2104
    lda #$10
    sta $2104
    lda #$30
    sta $2104
    ldx #127
@oam:
    stz $2104
    lda #$F0
    sta $2104
    stz $2104
    stz $2104
    dex
    bne @oam
    ldx #32
@oamhi:
    stz $2104
    dex
    bne @oamhi

    stz $2105                   ; mode 0
    lda #$04
    sta $2107                   ; BG1 map at word $0400
    stz $210B                   ; BG1 tiles at word $0000
    stz $2101                   ; sprites 8x8, tiles at word $0000
    lda #$11
    sta $212C                   ; BG1 and sprites on the main screen
    lda #$0F
    sta $2100
    RUN_IDLE

.segment "RODATA"
bg_palette:
    .word $5000                 ; backdrop: dark blue
    .word $001F                 ; red
    .word $03E0                 ; green
    .word $7FFF                 ; white
bg_tiles:
    .repeat 8                   ; tile 1: colour 1 (plane 0 set)
    .byte $FF, $00
    .endrepeat
    .repeat 8                   ; tile 2: colour 2 (plane 1 set)
    .byte $00, $FF
    .endrepeat
    .repeat 4                   ; tile 3: colour 3 or transparent, alternating
    .byte $AA, $AA, $55, $55
    .endrepeat
obj_tile:
    .repeat 8                   ; 4bpp: planes 0 and 1 rows, then planes 2 and 3 rows
    .byte $FF, $00
    .endrepeat
    .repeat 8
    .byte $00, $00
    .endrepeat

.include "lorom_header.inc"
