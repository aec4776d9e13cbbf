; Counts frames by polling the field bit of STAT78 ($213F bit 7), which the console flips at
; the start of every frame whether or not anything looks at the picture.
;
; Results in work RAM:
;   $10  field flips seen (counts up to 8, then stays)
;   $11  $A5 once eight flips were seen
.define ROM_TITLE "PELLORY FIELD POLL"
.p816
.smart -

.include "run_common.inc"

.segment "CODE"
reset:
    RUN_START
    stz $10
    stz $11
    lda $213F
    and #$80
    sta $12
@poll:
    lda $213F
    and #$80
    cmp $12
    beq @poll
    sta $12
    inc $10
    lda $10
    cmp #8
    bne @poll
    lda #$A5
    sta $11
@done:
    bra @done
nmi:
irq:
brk_handler:
cop_handler:
    rti

.include "lorom_header.inc"
