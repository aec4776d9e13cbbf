; General DMA and HDMA through the interpreter. Three transfers at start-up: 64 bytes from ROM
; into VRAM at word $1000 (mode 1, $2118/$2119), 32 bytes into work RAM at $7E:3000 through
; WMDATA ($2180, mode 0), 16 colours into CGRAM (mode 2 on $2122); then VRAM $1000 is read
; back into work RAM at $7E:3100 (B to A, mode 1 from $2139/$213A). HDMA channel 7 then writes
; INIDISP every line: brightness 15, 8, 15, 3 in bands of 16 lines over a red backdrop.
;
; Results: $7E:3000 and $7E:3100 as above, $1F = $A5 when the set-up ran.
.define ROM_TITLE "PELLORY RUN DMA"
.p816
.smart -

.include "run_common.inc"

.segment "CODE"
reset:
    RUN_START
    stz $420C

    ; ROM -> VRAM $1000, words
    lda #$80
    sta $2115
    ldx #$1000
    stx $2116
    lda #$01
    sta $4300
    lda #$18
    sta $4301
    ldx #vram_src
    stx $4302
    lda #^vram_src
    sta $4304
    ldx #64
    stx $4305
    lda #$01
    sta $420B

    ; ROM -> WMDATA -> $7E:3000
    ldx #$3000
    stx $2181
    stz $2183
    stz $4310
    lda #$80
    sta $4311
    ldx #wram_src
    stx $4312
    lda #^wram_src
    sta $4314
    ldx #32
    stx $4315
    lda #$02
    sta $420B

    ; ROM -> CGRAM 0-15, two writes per colour
    stz $2121
    lda #$02
    sta $4320
    lda #$22
    sta $4321
    ldx #cgram_src
    stx $4322
    lda #^cgram_src
    sta $4324
    ldx #32
    stx $4325
    lda #$04
    sta $420B

    ; VRAM $1000 -> $7E:3100: setting the address fills the read latch
    lda #$80
    sta $2115
    ldx #$1000
    stx $2116
    lda #$81
    sta $4330
    lda #$39
    sta $4331
    ldx #$3100
    stx $4332
    lda #$7E
    sta $4334
    ldx #64
    stx $4335
    lda #$08
    sta $420B

    ; HDMA channel 7: INIDISP from a table
    stz $4370
    stz $4371
    ldx #hdma_table
    stx $4372
    lda #^hdma_table
    sta $4374
    stz $212C                   ; nothing on the main screen: the backdrop shows
    stz $212D
    lda #$80
    sta $420C
    lda #$0F
    sta $2100
    RUN_IDLE

.segment "RODATA"
vram_src:
    .repeat 64, i
    .byte (i * 7 + 3) & $FF
    .endrepeat
wram_src:
    .repeat 32, i
    .byte (i * 11 + 5) & $FF
    .endrepeat
cgram_src:
    .word $001F                 ; backdrop: red
    .repeat 15, i
    .word (i + 1) * $0421
    .endrepeat
hdma_table:
    .byte 16, $0F
    .byte 16, $08
    .byte 16, $0F
    .byte 16, $03
    .byte 0

.include "lorom_header.inc"
