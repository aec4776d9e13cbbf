; 16-bit stores to the VRAM data port ($2118/$2119 as one word) under each VMAIN step choice
; and address remapping, read back through $2139/$213A into work RAM from $7E:2000 ($1000
; words of VRAM from word $1000 on); then LoROM SRAM through its banks $70, $F0, $FE and $FF,
; each byte read back through another mirror into $7E:4000. $1F = $A5 when done.
.define ROM_TITLE "PELLORY REF VRAM SRAM"
ROM_SRAM_SIZE = 3                   ; 8 KiB
REF_NO_RANDOM = 1
.include "ref_common.inc"

; VMAIN `vmain`, address `addr`, then two 16-bit stores to $2118.
.macro WORDS vmain, addr, first, second
    lda #vmain
    sta $2115
    ldx #addr
    stx $2116
    rep #$20
    .a16
    lda #first
    sta $2118
    lda #second
    sta $2118
    sep #$20
    .a8
.endmacro

.segment "CODE"
ref_main:
    .a8
    .i16
    WORDS $80, $1000, $1101, $1202      ; step 1 after the high byte: the plain case
    WORDS $81, $1100, $2101, $2202      ; step 32 after the high byte
    WORDS $00, $1200, $3101, $3202      ; step 1 after the low byte
    WORDS $01, $1300, $4101, $4202      ; step 32 after the low byte
    WORDS $02, $1400, $5101, $5202      ; step 128 after the low byte
    WORDS $84, $1521, $6101, $6202      ; remapping 1 (2 bits per pixel)
    WORDS $88, $1641, $7101, $7202      ; remapping 2
    WORDS $8C, $1881, $8101, $8202      ; remapping 3
    WORDS $04, $1A21, $9101, $9202      ; remapping 1, step after the low byte
    WORDS $09, $1C41, $A101, $A202      ; remapping 2, step 32 after the low byte

    ; VRAM words $1000-$1FFF into $7E:2000 through the read port (prefetch on the address write).
    lda #$80
    sta $2115
    ldx #$1000
    stx $2116
    lda #$81                ; B to A, two registers: $2139, $213A
    sta $4300
    lda #$39
    sta $4301
    ldx #$2000
    stx $4302
    lda #$7E
    sta $4304
    ldx #$2000
    stx $4305
    lda #$01
    sta $420B

    ; SRAM: one byte written through each bank, all four read back through the others.
    lda #$11
    sta $700010
    lda #$22
    sta $F00020
    lda #$33
    sta $FE0030
    lda #$44
    sta $FF1FF0
    rep #$20
    .a16
    lda #$5655
    sta $FE0040             ; a word inside bank $FE
    sep #$20
    .a8
    lda $FF0010
    sta $7E4000
    lda $FE0020
    sta $7E4001
    lda $700030
    sta $7E4002
    lda $F01FF0
    sta $7E4003
    lda $7F1FF0             ; bank $7F is work RAM, not SRAM
    sta $7E4004
    rep #$20
    .a16
    lda $F00040
    sta $7E4005
    lda $FF0040
    sta $7E4007
    sep #$20
    .a8

    REF_DONE
@spin:
    bra @spin

    REF_NO_INTERRUPTS

.include "lorom_header.inc"
