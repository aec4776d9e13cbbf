; Shows pad 1 as the backdrop colour, for tests that press keys as a person does: each NMI waits
; for the automatic pad read and paints colour 0 green ($03E0) while A is held, red ($001F)
; while any other button is held, and dark blue ($5000) otherwise. Nothing else is drawn, so the
; whole picture is the backdrop.
;
; Work RAM: $10/$11 JOY1 of the last read, $12/$13 the colour painted, $00/$01 NMI count,
; $1F $A5 once the set-up is done.
.define ROM_TITLE "PELLORY PAD ECHO"
.p816
.smart -

.include "run_common.inc"

.segment "CODE"
reset:
    RUN_START

    stz $2121                   ; colour 0: dark blue until the first read
    lda #$00
    sta $2122
    lda #$50
    sta $2122
    stz $212C                   ; no layer on the main screen: the backdrop alone
    lda #$0F                    ; screen on, full brightness
    sta $2100

    lda #$A5
    sta $1F
    lda #$81                    ; NMI and the automatic pad read
    sta $4200
@idle:
    wai
    bra @idle

nmi:
    rep #$30
    .a16
    .i16
    pha
    phx
    inc $00
    sep #$20
    .a8
    lda $4210
@busy:
    lda $4212                   ; the automatic read runs for the first lines of the blank
    and #$01
    bne @busy
    rep #$20
    .a16
    lda $4218
    sta $10
    ldx #$5000                  ; nothing held: dark blue
    bit #$0080                  ; A
    beq @not_a
    ldx #$03E0                  ; green
    bra @paint
@not_a:
    and #$FFF0                  ; the low four bits name the device, no button
    beq @paint
    ldx #$001F                  ; red
@paint:
    stx $12
    sep #$20
    .a8
    stz $2121
    lda $12
    sta $2122
    lda $13
    sta $2122
    rep #$30
    .a16
    plx
    pla
    rti

irq:
brk_handler:
cop_handler:
    rti

.include "lorom_header.inc"
