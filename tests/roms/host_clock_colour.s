; Shows the passing of time, for tests that save and load states as a person does: each NMI counts
; the frames and paints colour 0 with the count's low 15 bits, so every frame's picture differs
; from its neighbours' and a loaded state paints what it painted when it was saved. Nothing else
; is drawn, so the whole picture is the backdrop.
;
; Work RAM: $00/$01 the frame count, $1F $A5 once the set-up is done.
.define ROM_TITLE "PELLORY CLOCK COLOUR"
.p816
.smart -

.include "run_common.inc"

.segment "CODE"
reset:
    RUN_START

    stz $2121                   ; colour 0: black until the first frame
    stz $2122
    stz $2122
    stz $212C                   ; no layer on the main screen: the backdrop alone
    lda #$0F                    ; screen on, full brightness
    sta $2100

    lda #$A5
    sta $1F
    lda #$80                    ; NMI only
    sta $4200
@idle:
    wai
    bra @idle

nmi:
    rep #$30
    .a16
    .i16
    pha
    sep #$20
    .a8
    lda $4210
    rep #$20
    .a16
    inc $00
    sep #$20
    .a8
    stz $2121
    lda $00
    sta $2122
    lda $01
    and #$7F
    sta $2122
    rep #$30
    .a16
    pla
    rti

irq:
brk_handler:
cop_handler:
    rti

.include "lorom_header.inc"
