; Text in three places, the way a game keeps it: a string in ROM at $F000 (ROM offset $7000),
; and after every NMI, unless $7E:0010 is nonzero, five glyph bytes copied from ROM data into
; work RAM at $7E:0200 and three groups of words stored through the VRAM data port: six text
; bytes at word $1000, the marker word $A55A at word $1100 and four $EE bytes at word $1200.
;
; Glyph bytes of this font: H $10, E $11, L $12, O $13.
; Results: $1F = $A5 when the set-up ran; $7E:0011 counts the frames that wrote.
.define ROM_TITLE "PELLORY RUN XLATE"
.p816
.smart -

.include "run_common.inc"

.segment "CODE"
reset:
    RUN_START
    stz $10
    stz $11
    lda #$80                    ; VMAIN: word address steps after the high byte
    sta $2115
    lda #$A5
    sta $1F
    lda #$80
    sta $4200
idle:
    wai
    lda $10
    bne idle
    inc $11

    ldx #$0000
wram_copy:
    lda wram_text,x
    sta $0200,x
    inx
    cpx #wram_text_end - wram_text
    bne wram_copy

    ldx #$1000
    stx $2116
    ldx #$0000
vram_text_copy:
    lda vram_text,x
    sta $2118
    lda vram_text+1,x
    sta $2119
    inx
    inx
    cpx #vram_text_end - vram_text
    bne vram_text_copy

    ldx #$1100
    stx $2116
    lda #$5A
    sta $2118
    lda #$A5
    sta $2119

    ldx #$1200
    stx $2116
    lda #$EE
    sta $2118
    sta $2119
    sta $2118
    sta $2119
    bra idle

    RUN_HANDLERS

.segment "RODATA"
wram_text:
    .byte $10, $11, $12, $12, $13       ; HELLO
wram_text_end:
vram_text:
    .byte $10, $11, $12, $12, $13, $00  ; HELLO and a blank
vram_text_end:

.segment "TEXT"
    .byte $10, $11, $12, $12, $13       ; HELLO

.include "lorom_header.inc"
