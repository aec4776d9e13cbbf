; General DMA: A to B in increment, fixed and decrement address modes and transfer modes 0-4
; into WMDATA, VRAM, CGRAM and OAM; B to A read-back of VRAM (with its read prefetch), CGRAM
; and OAM into work RAM; VRAM increment after the low byte and the address remappings of
; VMAIN; several channels started by one write; and the channel registers after a transfer.
; Results from $7E:2000; $1F = $A5 when done.
.define ROM_TITLE "PELLORY REF DMA"
.include "ref_common.inc"

; Channel 0, bank 0 source.
.macro DMA ctrl, breg, src, len
    lda #ctrl
    sta $4300
    lda #breg
    sta $4301
    ldx #.loword(src)
    stx $4302
    lda #^(src)
    sta $4304
    ldx #len
    stx $4305
    lda #$01
    sta $420B
.endmacro

; Channel 0 from B bus to work RAM bank $7E.
.macro DMA_IN ctrl, breg, dest, len
    lda #ctrl | $80
    sta $4300
    lda #breg
    sta $4301
    ldx #dest
    stx $4302
    lda #$7E
    sta $4304
    ldx #len
    stx $4305
    lda #$01
    sta $420B
.endmacro

.macro WMADD addr
    ldx #.loword(addr)
    stx $2181
    lda #^addr
    sta $2183
.endmacro

.macro VADDR vmain, addr
    lda #vmain
    sta $2115
    ldx #addr
    stx $2116
.endmacro

.segment "CODE"
ref_main:
    .a8
    .i16
    ; Into work RAM through WMDATA: increment, fixed, decrement.
    WMADD $7E2000
    DMA $00, $80, ref_random, 256
    WMADD $7E2100
    DMA $08, $80, ref_random + 7, 64
    WMADD $7E2140
    DMA $10, $80, ref_random + 300, 192
    ; Mode 2 (same register twice) and mode 6 into WMDATA.
    WMADD $7E2200
    DMA $02, $80, ref_random + 600, 100
    DMA $06, $80, ref_random + 700, 100

    ; VRAM: mode 1 words, read back with mode 1 from VMDATAREAD. The first read after
    ; setting the address returns the prefetched word.
    VADDR $80, $1000
    DMA $01, $18, ref_random + 1000, 512
    VADDR $80, $1000
    DMA_IN $01, $39, $2400, 512
    VADDR $80, $0FFF
    lda $2139
    lda $213A
    DMA_IN $01, $39, $2600, 64
    ; Increment after the low byte, mode 0 to VMDATAL.
    VADDR $00, $1800
    DMA $00, $18, ref_random + 2000, 128
    VADDR $80, $1800
    lda $2139
    DMA_IN $01, $39, $2700, 256
    ; Mode 3 (L, L, H, H) and mode 4 (VMADDL, VMADDH, VMDATAL, VMDATAH).
    VADDR $80, $2000
    DMA $03, $18, ref_random + 2500, 64
    DMA $04, $16, vram_mode4, 16
    VADDR $80, $2000
    lda $2139
    DMA_IN $01, $39, $2800, 128
    ; Address remapping, increments of 32 and 128.
    .repeat 3, r
        VADDR $80 | ((r + 1) << 2), $3000
        DMA $01, $18, ref_random + 3000 + r * 256, 256
    .endrepeat
    VADDR $81, $3000
    DMA $01, $18, ref_random + 4000, 128
    VADDR $82, $3400
    DMA $01, $18, ref_random + 4200, 64
    VADDR $80, $3000
    lda $2139
    DMA_IN $01, $39, $2900, 1024
    VADDR $80, $3400
    lda $2139
    DMA_IN $01, $39, $2D00, 512

    ; CGRAM: mode 2 writes, read back as bytes.
    stz $2121
    DMA $02, $22, ref_random + 5000, 512
    stz $2121
    DMA_IN $00, $3B, $3000, 512
    lda #$10
    sta $2121
    DMA_IN $00, $3B, $3200, 33

    ; OAM: 544 bytes in, read back, then a partial write at an odd address.
    stz $2102
    stz $2103
    DMA $00, $04, ref_random + 6000, 544
    stz $2102
    stz $2103
    DMA_IN $00, $38, $3300, 544
    lda #$05
    sta $2102
    stz $2103
    DMA $00, $04, ref_random + 7000, 21
    stz $2102
    stz $2103
    DMA_IN $00, $38, $3600, 544

    ; Three channels in one start: 0, 1 and 3, each into WMDATA in channel order.
    WMADD $7E3900
    ldx #$0000
:   lda dma_multi,x
    sta $4300,x
    inx
    cpx #$0040
    bne :-
    lda #$0B
    sta $420B
    ; The channel registers after their transfers.
    ldx #$0000
:   lda $4300,x
    sta $3A00,x
    inx
    cpx #$0040
    bne :-

    REF_DONE
@spin:
    bra @spin

nmi:
irq:
brk_handler:
cop_handler:
    rti

.segment "RODATA"
vram_mode4:
    .byte $00, $21, $11, $22
    .byte $10, $21, $33, $44
    .byte $20, $21, $55, $66
    .byte $30, $21, $77, $88
; Registers $4300-$433F for the multi-channel start (channel 2 idle).
dma_multi:
    .byte $00, $80, <(ref_random + 8000), >(ref_random + 8000), $00, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    .byte $08, $80, <(ref_random + 8100), >(ref_random + 8100), $00, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    .byte $00, $80, <(ref_random + 8200), >(ref_random + 8200), $00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    .byte $10, $80, <(ref_random + 8300), >(ref_random + 8300), $00, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0

.include "lorom_header.inc"
