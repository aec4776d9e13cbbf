; Interrupt delivery through the interpreter: the vertical, horizontal and combined timer IRQs,
; WAI woken by an IRQ with I clear (the handler runs) and with I set (it does not), and NMIs.
; The IRQ handler latches the beam counters and logs V and H (low, high each) from log_ptr.
;
; Results in work RAM:
;   $0200  3 entries of the V-IRQ at line 100          $0210  5 entries of the H-IRQ at dot $80
;   $0240  2 entries of the H+V IRQ at dot $40, line 60  $0260  the IRQ that woke WAI (line 150)
;   $10/$11  V counter right after that WAI
;   $14/$15  V counter after WAI with I set (woken by the IRQ at line 150, not taken)
;   $16  TIMEUP read then ($80: the IRQ was raised)   $17/$18  IRQ entries after / before it
;   $1A/$1B, $1C/$1D  NMI count before and after ten WAIs woken by NMI
;   $1F  $A5 when every phase ran
.define ROM_TITLE "PELLORY RUN IRQ"
.p816
.smart -

nmi_count   = $00       ; 16-bit
irq_count   = $02
want        = $03
log_ptr     = $04       ; 16-bit

.include "run_common.inc"

.segment "CODE"
reset:
    NATIVE_ENTRY
    ldx #$0000
@clear:
    stz $00,x
    inx
    inx
    cpx #$0400
    bne @clear
    sep #$20
    .a8
    pha
    plb
    lda #$80
    sta $2100
    stz $420C
    lda #$80
    sta $4200               ; NMI only

    ; V-IRQ at line 100, three times
    ldx #$0200
    stx log_ptr
    ldx #100
    stx $4209
    lda #3
    sta want
    lda #$A0
    jsr irq_phase

    ; H-IRQ at dot $80 of every line, five times
    ldx #$0210
    stx log_ptr
    ldx #$0080
    stx $4207
    lda #5
    sta want
    lda #$90
    jsr irq_phase

    ; H and V: dot $40 of line 60, twice
    ldx #$0240
    stx log_ptr
    ldx #$0040
    stx $4207
    ldx #60
    stx $4209
    lda #2
    sta want
    lda #$B0
    jsr irq_phase

    ; WAI with I clear, woken by the V-IRQ at line 150: the handler runs first
    ldx #$0260
    stx log_ptr
    ldx #150
    stx $4209
    jsr wait_nmi
    stz irq_count
    lda $4211
    lda #$A0
    sta $4200
    cli
    wai
    lda $2137
    lda $213D
    sta $10
    lda $213D
    and #$01
    sta $11
    lda $213F
    sei
    lda #$80
    sta $4200

    ; WAI with I set: the IRQ ends the wait but is not taken
    jsr wait_nmi
    lda irq_count
    sta $18
    lda $4211
    lda #$A0
    sta $4200
    wai
    lda $2137
    lda $213D
    sta $14
    lda $213D
    and #$01
    sta $15
    lda $213F
    lda $4211
    sta $16
    lda irq_count
    sta $17
    lda #$80
    sta $4200

    ; ten WAIs, each woken by an NMI
    rep #$20
    .a16
    lda nmi_count
    sta $1A
    sep #$20
    .a8
    ldy #10
@nmis:
    wai
    dey
    bne @nmis
    rep #$20
    .a16
    lda nmi_count
    sta $1C
    sep #$20
    .a8
    lda #$A5
    sta $1F
@idle:
    wai
    bra @idle

; A = NMITIMEN value; returns once `want` IRQs were taken, with the timer IRQs off again.
irq_phase:
    .a8
    stz irq_count
    pha
    lda $4211
    pla
    sta $4200
    cli
@wait:
    lda irq_count
    cmp want
    bcc @wait
    sei
    lda #$80
    sta $4200
    rts

wait_nmi:
    .a8
    lda nmi_count
@wait:
    cmp nmi_count
    beq @wait
    rts

nmi:
    rep #$30
    .a16
    pha
    sep #$20
    .a8
    lda $4210
    rep #$20
    .a16
    inc nmi_count
    pla
    rti

irq:
    rep #$30
    .a16
    .i16
    pha
    phx
    sep #$20
    .a8
    lda $4211
    lda $2137
    ldx log_ptr
    lda $213D
    sta $0000,x
    lda $213D
    and #$01
    sta $0001,x
    lda $213C
    sta $0002,x
    lda $213C
    and #$01
    sta $0003,x
    lda $213F
    inx
    inx
    inx
    inx
    stx log_ptr
    inc irq_count
    rep #$30
    .a16
    plx
    pla
    rti

brk_handler:
cop_handler:
    rti

.include "lorom_header.inc"
