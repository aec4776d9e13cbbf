; H/V IRQ and NMI timing: each test arms the timer, and the interrupt handler latches the beam
; counters ($2137) and logs OPHCT, OPVCT and HVBJOY to work RAM from $0200, eight bytes an
; interrupt. Tests: V only, H only (every line), H and V, H at its last dot, V at line 0, WAI
; woken by the timer, NMI, and two $4212 polls (loop passes across one vertical blank and
; across one horizontal blank). $1F = $A5 when all tests ran; then NMI and IRQ stay off.
.define ROM_TITLE "PELLORY REF IRQ"
.include "ref_common.inc"

log_ptr     = $10       ; 16-bit
remaining   = $12       ; 8-bit: interrupts still to log
nmi_left    = $13
after_wai   = $14       ; 16-bit log pointer for the counters read right after WAI

.macro IRQ_TEST htime, vtime, mode, count
    sei
    ldx #htime
    stx $4207
    ldx #vtime
    stx $4209
    lda #count
    sta remaining
    lda $4211
    lda #mode
    sta $4200
    cli
:   lda remaining
    bne :-
    sei
.endmacro

.segment "CODE"
ref_main:
    .a8
    .i16
    ldx #$0200
    stx log_ptr
    lda #$0F
    sta $2100

    IRQ_TEST 0, 100, $20, 3
    IRQ_TEST 50, 0, $10, 6
    IRQ_TEST 200, 50, $30, 3
    IRQ_TEST 339, 10, $30, 2
    IRQ_TEST 0, 0, $20, 2
    IRQ_TEST 1, 224, $30, 2

    ; WAI woken by an H+V IRQ: latch the counters at once after the wake-up.
    sei
    ldx #100
    stx $4207
    ldx #120
    stx $4209
    lda #2
    sta remaining
    lda $4211
    lda #$30
    sta $4200
@wai_loop:
    cli
    wai
    sei
    jsr log_counters
    lda remaining
    bne @wai_loop

    ; NMI: three of them logged by the NMI handler.
    lda #3
    sta nmi_left
    lda $4210
    lda #$80
    sta $4200
:   lda nmi_left
    bne :-
    stz $4200

    ; Loop passes while HVBJOY shows vertical blank, from its first pass.
:   bit $4212
    bmi :-
:   bit $4212
    bpl :-
    ldx #$0000
:   inx
    bit $4212
    bmi :-
    stx $0180
    ; Loop passes while HVBJOY shows horizontal blank.
:   bit $4212
    bvs :-
:   bit $4212
    bvc :-
    ldx #$0000
:   inx
    bit $4212
    bvs :-
    stx $0182

    REF_DONE
@spin:
    bra @spin

; Latches the beam counters and appends OPHCT (9 bits), OPVCT (9 bits), HVBJOY, then pads the
; entry to eight bytes with the low byte of `frame`. A 8-bit, X/Y 16-bit.
log_counters:
    lda $2137
    lda $213F
    ldx log_ptr
    cpx #$0400
    bcs @full
    lda $213C
    sta $0000,x
    lda $213C
    and #$01
    sta $0001,x
    lda $213D
    sta $0002,x
    lda $213D
    and #$01
    sta $0003,x
    lda $4212
    sta $0004,x
    lda frame
    sta $0005,x
    rep #$20
    .a16
    txa
    clc
    adc #8
    sta log_ptr
    sep #$20
    .a8
@full:
    rts

irq:
    rep #$30
    .a16
    .i16
    pha
    phx
    phy
    sep #$20
    .a8
    lda $4211
    jsr log_counters
    dec remaining
    bne :+
    stz $4200
:   rep #$30
    .a16
    ply
    plx
    pla
    rti

nmi:
    rep #$30
    .a16
    .i16
    pha
    phx
    phy
    sep #$20
    .a8
    lda $4210
    jsr log_counters
    rep #$20
    .a16
    inc frame
    sep #$20
    .a8
    lda nmi_left
    beq :+
    dec nmi_left
:   rep #$30
    .a16
    ply
    plx
    pla
    rti

brk_handler:
cop_handler:
    rti

.include "lorom_header.inc"
