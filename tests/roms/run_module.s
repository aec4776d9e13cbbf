; One long call from the interpreted reset code into a routine that compiled code may stand in
; for. The routine sits first in the image, at $00:8000.
;
; Results: $30 = $11 when the routine itself ran; $1F = $A5 once the call returned.
.define ROM_TITLE "PELLORY RUN MODULE"
.p816
.smart -

.include "run_common.inc"

.segment "CODE"
routine:                        ; $00:8000
    lda #$11
    sta $30
    rtl

reset:
    RUN_START
    stz $30
    stz $31
    jsl routine
    RUN_IDLE

.include "lorom_header.inc"
