; CPU-bound work for throughput measurement: each frame, 560 rounds of a 16-bit generator
; (seed = seed * 5 + $3619) that folds every value into a 256-word table at $7E:2000 (EOR at
; the word its high byte picks) and into a running sum, then WAI for the next NMI. The work fits
; in a frame, so the state after n completed rounds of work is a function of n alone.
;
; Results: $00/$01 seed, $02/$03 sum, $04/$05 work units completed, table at $7E:2000.
.define ROM_TITLE "PELLORY RUN CPU HEAVY"
.p816
.smart -

seed  = $00
sum   = $02
units = $04
ROUNDS = 560

.include "run_common.inc"

.segment "CODE"
reset:
    NATIVE_ENTRY
    sep #$20
    .a8
    pha
    plb
    lda #$80
    sta $2100
    rep #$20
    .a16
    lda #$ACE1
    sta seed
    stz sum
    stz units
    ldx #$0000
    lda #$0000
@clear:
    sta f:$7E2000,x
    inx
    inx
    cpx #$0200
    bne @clear
    sep #$20
    .a8
    lda #$80
    sta $4200
    rep #$20
    .a16
frame:
    ldy #ROUNDS
@round:
    lda seed
    asl a
    asl a
    clc
    adc seed
    clc
    adc #$3619
    sta seed
    xba
    and #$00FF
    asl a
    tax
    lda f:$7E2000,x
    eor seed
    sta f:$7E2000,x
    lda sum
    clc
    adc seed
    sta sum
    dey
    bne @round
    inc units
    wai
    bra frame

nmi:
    sep #$20
    .a8
    pha
    lda $4210
    pla
    rti

irq:
brk_handler:
cop_handler:
    rti

.include "lorom_header.inc"
