; The CPU's multiplier and divider, and both ways of reading pad 1: the automatic read at
; vertical blank ($4218/$4219) and the serial port ($4016) after a strobe, each frame in NMI.
;
; Results in work RAM:
;   $20/$21  $12 * $34      $22/$23  $FF * $FF
;   $24/$25, $26/$27  $FFFF / 7: quotient, remainder
;   $28/$29, $2A/$2B  $1234 / 0: quotient, remainder
;   $10/$11  JOY1 of the last automatic read    $12/$13  the serial read (first bit in bit 15)
;   $00/$01  NMI count      $1F  $A5 when the arithmetic ran
.define ROM_TITLE "PELLORY RUN ARITH PAD"
.p816
.smart -

.include "run_common.inc"

.segment "CODE"
reset:
    RUN_START

    lda #$12
    sta $4202
    lda #$34
    sta $4203
    nop                         ; the multiplier needs 8 cycles
    nop
    nop
    nop
    ldx $4216
    stx $20
    lda #$FF
    sta $4202
    sta $4203
    nop
    nop
    nop
    nop
    ldx $4216
    stx $22

    ldx #$FFFF
    stx $4204
    lda #7
    sta $4206
    jsr wait16
    ldx $4214
    stx $24
    ldx $4216
    stx $26
    ldx #$1234
    stx $4204
    stz $4206
    jsr wait16
    ldx $4214
    stx $28
    ldx $4216
    stx $2A

    lda #$A5
    sta $1F
    lda #$81                    ; NMI and the automatic pad read
    sta $4200
@idle:
    wai
    bra @idle

; The divider needs 16 cycles.
wait16:
    nop
    nop
    nop
    nop
    nop
    nop
    rts

nmi:
    rep #$30
    .a16
    pha
    phx
    sep #$20
    .a8
    lda $4210
@busy:
    lda $4212                   ; the automatic read takes about three lines
    and #$01
    bne @busy
    ldx $4218
    stx $10
    lda #$01
    sta $4016
    stz $4016
    rep #$20
    .a16
    stz $12
    ldx #16
@bit:
    lda $4016
    lsr a
    rol $12
    dex
    bne @bit
    inc $00
    plx
    pla
    rti

irq:
brk_handler:
cop_handler:
    rti

.include "lorom_header.inc"
