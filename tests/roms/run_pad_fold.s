; Every frame, in NMI, folds both pads of the automatic read into work RAM in an order that
; matters: h = h * 33 XOR pad, so two frames whose pads are swapped leave a different value.
; A rollback peer whose prediction of a pad was wrong differs in this state until it replays.
;
; Results in work RAM:
;   $00/$01  NMI count
;   $30/$31  the fold of JOY1      $32/$33  the fold of JOY2
;   $0200..$02FF  JOY1 of the last 128 frames, by frame number
; Both folds start from PAD_FOLD_SEED (0 unless the including ROM sets another), so a ROM that
; differs from this one in that constant alone leaves another state from the first frame on.
.define ROM_TITLE "PELLORY RUN PAD FOLD"
.ifndef PAD_FOLD_SEED
PAD_FOLD_SEED = 0
.endif
.p816
.smart -

.include "run_common.inc"

.segment "CODE"
reset:
    RUN_START
    rep #$20
    .a16
    lda #PAD_FOLD_SEED
    sta $30
    sta $32
    sep #$20
    .a8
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
    sep #$20
    .a8
    lda $4210
@busy:
    lda $4212                   ; the automatic read takes about three lines
    and #$01
    bne @busy
    rep #$20
    .a16
    lda $30
    asl a
    asl a
    asl a
    asl a
    asl a
    clc
    adc $30
    eor $4218
    sta $30
    lda $32
    asl a
    asl a
    asl a
    asl a
    asl a
    clc
    adc $32
    eor $421A
    sta $32
    lda $00
    asl a
    and #$00FE
    tax
    lda $4218
    sta $0200,x
    inc $00
    plx
    pla
    rti

irq:
brk_handler:
cop_handler:
    rti

.include "lorom_header.inc"
