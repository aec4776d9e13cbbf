; Save-state replay: work that never waits, so every frame ends somewhere else in the middle of
; the main loop, with HDMA and sound that depend on it. The main loop steps a 16-bit generator
; (seed = seed * 5 + $3619) and stores its low byte into the data byte of HDMA table entry
; (seed >> 8) & $7F. HDMA channel 0 sends one table byte per line to WMDATA, so work RAM from
; $7E:1000 holds what the table said when the line was drawn. Each NMI sets the pitch of an
; uploaded SPC700 tone through port 0, writes the seed into a VRAM word and the backdrop
; colour, and points WMADD back at $7E:1000.
;
; Results: $00/$01 seed, $02-$05 loop count, $06/$07 frame count, $1F = $A5 once running.
.define ROM_TITLE "PELLORY SNAP REPLAY"
.p816
.smart -

seed  = $00
count = $02
frame = $06
TABLE = $0200                   ; 224 entries of (line count 1, data), then 0
TABLE_LINES = 224

.include "run_common.inc"

.segment "CODE"
reset:
    NATIVE_ENTRY
    sta seed
    sta count
    sta count + 2
    sta frame
    sep #$20
    .a8
    pha
    plb
    lda #$80
    sta $2100
    stz $4200
    stz $420C

    ; The HDMA table in work RAM.
    ldx #$0000
@table:
    lda #$01
    sta TABLE,x
    txa
    sta TABLE + 1,x
    inx
    inx
    cpx #TABLE_LINES * 2
    bne @table
    stz TABLE,x

    ; The sound program through the boot protocol.
    SPC_UPLOAD spc_image, spc_image_end
    SPC_RUN

    ; HDMA channel 0: mode 0, direct, table in bank $7E, to WMDATA.
    stz $4300
    lda #$80
    sta $4301
    ldx #TABLE
    stx $4302
    lda #$7E
    sta $4304
    ldx #$1000
    stx $2181
    stz $2183
    lda #$01
    sta $420C

    lda #$A5
    sta $1F
    lda #$0F
    sta $2100
    lda #$80
    sta $4200

    rep #$30
    .a16
    .i16
main:
    lda seed
    asl a
    asl a
    clc
    adc seed
    clc
    adc #$3619
    sta seed
    xba
    and #$007F
    asl a
    tax
    sep #$20
    .a8
    lda seed
    sta TABLE + 1,x
    rep #$20
    .a16
    inc count
    bne main
    inc count + 2
    bra main

nmi:
    rep #$30
    .a16
    .i16
    pha
    phx
    inc frame
    sep #$20
    .a8
    lda $4210
    lda frame
    and #$0F
    clc
    adc #$08
    sta $2140                   ; the tone's pitch, high byte
    ldx #$1000
    stx $2181
    stz $2183
    lda #$80
    sta $2115
    rep #$20
    .a16
    lda frame
    and #$03FF
    sta $2116
    lda seed
    sta $2118
    sep #$20
    .a8
    stz $2121
    lda seed
    sta $2122
    lda seed + 1
    and #$7F
    sta $2122
    lda #$01
    sta $420C
    rep #$30
    .a16
    plx
    pla
    rti

irq:
brk_handler:
cop_handler:
    rti

.segment "RODATA"
spc_image:                      ; loaded at $0200
    DSP $6C, $20                ; FLG: sound on, echo writes off
    DSP $5D, $03                ; DIR: $0300
    DSP $00, $7F                ; V0VOLL
    DSP $01, $7F                ; V0VOLR
    DSP $02, $00                ; V0PITCHL
    DSP $03, $10                ; V0PITCHH
    DSP $04, $00                ; V0SRCN
    DSP $05, $00                ; V0ADSR1: GAIN mode
    DSP $07, $7F                ; V0GAIN: direct, $7F
    DSP $0C, $7F                ; MVOLL
    DSP $1C, $7F                ; MVOLR
    DSP $2C, $00                ; EVOLL
    DSP $3C, $00                ; EVOLR
    DSP $2D, $00                ; PMON
    DSP $3D, $00                ; NON
    DSP $4D, $00                ; EON
    DSP $5C, $00                ; KOFF
    DSP $4C, $01                ; KON voice 0
spc_loop:                       ; V0PITCHH follows port 0
    .byte $E4, $F4              ; mov a,$F4
    .byte $8F, $03, $F2         ; mov $F2,#$03
    .byte $C4, $F3              ; mov $F3,a
    .byte $2F, <(spc_loop - (* + 2))  ; bra spc_loop
    .res $0300 - $0200 - (* - spc_image), $00
    .word $0400, $0400          ; source 0: start and loop
    .res $0400 - $0200 - (* - spc_image), $00
    .byte $C3                   ; BRR header: range 12, filter 0, loop, end
    .byte $44, $44, $44, $44, $CC, $CC, $CC, $CC
spc_image_end:

.include "lorom_header.inc"
