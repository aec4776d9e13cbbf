; The CPU's status registers as read back: RDNMI ($4210), TIMEUP ($4211) and HVBJOY ($4212)
; through absolute, long and indexed loads (the bits the registers leave alone show the bus's
; last byte, which differs between the forms), with their flags set and clear; the timers as
; they come out of reset (no IRQ may fire before HTIME and VTIME are written); and the NMI
; flag read around the start of vertical blank. Results from $7E:0200; $1F = $A5 when done.
.define ROM_TITLE "PELLORY REF CPU FLAGS"
REF_NO_RANDOM = 1
.include "ref_common.inc"

irq_count   = $10       ; 8-bit
out         = $7E0200

; Reads register `reg` four ways into out + `at` .. out + `at` + 3: absolute (the last byte
; fetched before the read is $42) and long through banks $00, $3F and $80.
.macro READ4 reg, at
    lda reg
    sta out + at
    lda f:$000000 | reg
    sta out + at + 1
    lda f:$3F0000 | reg
    sta out + at + 2
    lda f:$800000 | reg
    sta out + at + 3
.endmacro

.segment "CODE"
ref_main:
    .a8
    .i16
    ; Timers at power-on: both IRQ enables on, HTIME and VTIME never written, three frames.
    stz irq_count
    lda $4211
    lda #$30
    sta $4200
    cli
    ldy #$0003
@frames:
:   bit $4212
    bpl :-
:   bit $4212
    bmi :-
    dey
    bne @frames
    sei
    stz $4200
    lda irq_count
    sta out + $00

    ; RDNMI with its flag set (inside vertical blank, NMI disabled) and clear (second read).
:   bit $4212
    bpl :-
    READ4 $4210, $10
    READ4 $4210, $14

    ; TIMEUP with its flag set by an H-IRQ that the CPU does not take, then clear.
    ldx #$0040
    stx $4207
    lda $4211
    lda #$10
    sta $4200
:   bit $4211
    bpl :-
    lda #$10
    sta $4200                   ; keeps the enable, so the flag is not cleared by the write
    ldx #$0000
:   inx                         ; let the flag rise again
    cpx #$0200
    bne :-
    READ4 $4211, $20
    READ4 $4211, $24
    stz $4200

    ; HVBJOY just after vertical blank began, in horizontal blank of a display line, and in
    ; the display.
:   bit $4212
    bmi :-
:   bit $4212
    bpl :-
    READ4 $4212, $30
:   bit $4212
    bmi :-
:   bit $4212
    bvc :-
    READ4 $4212, $34
:   bit $4212
    bvs :-
    READ4 $4212, $38

    ; The NMI flag polled from the end of the display into vertical blank: the number of
    ; passes that saw it clear after HVBJOY first showed vertical blank.
:   bit $4212
    bmi :-
:   bit $4212
    bpl :-
    ldx #$0000
:   inx
    lda $4210
    bpl :-
    stx $0240

    REF_CLEAR_STACK_TAIL
    REF_DONE
@spin:
    bra @spin

irq:
    pha
    lda $4211
    inc irq_count
    pla
    rti

nmi:
brk_handler:
cop_handler:
    rti

.include "lorom_header.inc"
