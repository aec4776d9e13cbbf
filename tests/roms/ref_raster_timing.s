; Writes that land mid-frame at known beam positions: INIDISP brightness written by the CPU
; from H+V IRQs early in a line, in its middle and in its horizontal blank; HDMA writing
; INIDISP on a band of lines; and a general DMA into work RAM inside that band, whose HDMA
; lines fall due while it runs, followed at once by another brightness write. BG1 shows one
; colour everywhere, so each write shows where it took effect; every brightness is 8 or more,
; where the console's dimming and ours round alike. $1F = $A5 after 16 frames.
.define ROM_TITLE "PELLORY REF RASTER"
REF_NO_RANDOM = 1
.include "ref_common.inc"

event       = $10       ; 16-bit offset of the next IRQ event

; Interrupt entry and exit: A and X saved 16 bits wide; the handler runs with A 8-bit.
.macro SAVE_AX
    rep #$30
    .a16
    .i16
    pha
    phx
    sep #$20
    .a8
.endmacro
.macro RESTORE_AX
    rep #$30
    .a16
    plx
    pla
    rti
    .a8
.endmacro

.segment "RODATA"
; IRQ events: VTIME, HTIME, action (0 INIDISP = value, 1 work RAM DMA, then INIDISP = value),
; value.
events:
    .word 40, 30
    .byte 0, $0B
    .word 48, 150
    .byte 0, $0F
    .word 56, 300
    .byte 0, $09
    .word 64, 330
    .byte 0, $0F
    .word 110, 250
    .byte 1, $0D
events_end:

; 4 bits per pixel, colour 1 in every pixel.
white_tile:
    .repeat 8
        .byte $FF, $00
    .endrepeat
    .repeat 8
        .byte $00, $00
    .endrepeat
.segment "CODE"
ref_main:
    .a8
    .i16
    ; BG1: character 1 (colour 1 everywhere) over the whole map, CGRAM 1 white.
    lda #$80
    sta $2115
    ldx #$1010
    stx $2116
    ldx #$0000
:   lda white_tile,x
    sta $2118
    lda white_tile + 1,x
    sta $2119
    inx
    inx
    cpx #32
    bne :-
    ldx #$0000
    stx $2116
    ldx #$0000
:   lda #$01
    sta $2118
    stz $2119
    inx
    cpx #1024
    bne :-
    lda #$01
    sta $2121
    lda #$FF
    sta $2122
    lda #$7F
    sta $2122
    lda #$01
    sta $2105
    stz $2107
    lda #$01
    sta $210B
    lda #$01
    sta $212C
    ; HDMA channel 1 on INIDISP from line 100 (a first entry that waits 99 lines).
    stz $4310
    stz $4311
    ldx #.loword(hdma_wait)
    stx $4312
    stz $4314
    lda #$0F
    sta $2100
    ; Frames: NMI and the IRQ events on every frame.
    lda #$81
    sta $4200
    cli
@frame:
    wai
    rep #$20
    .a16
    lda frame
    cmp #16
    sep #$20
    .a8
    bcc @frame
    sei
    stz $4200
    stz $420C
    REF_CLEAR_STACK_TAIL
    REF_DONE
@spin:
    bra @spin

; HDMA on INIDISP: full brightness for 99 lines, then eight steps down, four lines each.
hdma_wait:
    .byte 99, $0F
    .byte $04, $0F, $04, $0E, $04, $0D, $04, $0C, $04, $0B, $04, $0A, $04, $09, $04, $08
    .byte $01, $0F, $00

nmi:
    SAVE_AX
    lda $4210
    lda #$02
    sta $420C
    ldx #$0000
    stx event
    jsr arm_event
    lda #$B1                ; NMI, H+V IRQ, auto-read
    sta $4200
    rep #$20
    .a16
    inc frame
    RESTORE_AX

; Programs VTIME/HTIME from the event at `event`. A 8-bit, X 16-bit.
.a8
arm_event:
    ldx event
    lda events,x
    sta $4209
    lda events + 1,x
    sta $420A
    lda events + 2,x
    sta $4207
    lda events + 3,x
    sta $4208
    rts

irq:
    SAVE_AX
    lda $4211
    ldx event
    lda events + 4,x
    beq @inidisp
    ; 1 KiB into work RAM $7E:3000 through channel 0, then the brightness.
    stz $4300
    lda #$80
    sta $4301
    ldx #.loword(white_tile)
    stx $4302
    stz $4304
    ldx #$0400
    stx $4305
    stz $2181
    lda #$30
    sta $2182
    stz $2183
    lda #$01
    sta $420B
    ldx event
@inidisp:
    lda events + 5,x
    sta $2100
    rep #$20
    .a16
    lda event
    clc
    adc #6
    sta event
    cmp #events_end - events
    sep #$20
    .a8
    bcs @last
    jsr arm_event
    bra @out
@last:
    lda #$81                ; no more IRQs this frame
    sta $4200
@out:
    RESTORE_AX

.a8
brk_handler:
cop_handler:
    rti

.include "lorom_header.inc"
