; The CPU's multiplier and divider ($4202-$4206 into $4214-$4217) over 64 operand pairs with
; their full waits, division by zero, results read back early (before the 8 or 16 cycles
; have passed), and the PPU's signed multiplier ($211B x $211C into $2134-$2136).
; Results from $7E:1000; $1F = $A5 when done.
.define ROM_TITLE "PELLORY REF MULDIV"
.include "ref_common.inc"

.segment "CODE"
ref_main:
    .a8
    .i16
    ldy #$1000              ; output pointer
    ldx #$0000
@pairs:
    ; 8 x 8 multiply, full wait.
    lda operands,x
    sta $4202
    lda operands + 1,x
    sta $4203
    nop
    nop
    nop
    nop
    lda $4216
    sta $0000,y
    lda $4217
    sta $0001,y
    ; 16 / 8 divide, full wait.
    lda operands + 2,x
    sta $4204
    lda operands + 3,x
    sta $4205
    lda operands + 1,x
    sta $4206
    nop
    nop
    nop
    nop
    nop
    nop
    nop
    nop
    lda $4214
    sta $0002,y
    lda $4215
    sta $0003,y
    lda $4216
    sta $0004,y
    lda $4217
    sta $0005,y
    ; PPU signed multiply: 16-bit M7A (two writes) times the 8-bit M7B.
    lda operands + 2,x
    sta $211B
    lda operands + 3,x
    sta $211B
    lda operands,x
    sta $211C
    lda $2134
    sta $0006,y
    lda $2135
    sta $0007,y
    lda $2136
    sta $0008,y
    ; Early reads: the multiplier right after the write, the divider after a few cycles.
    lda operands,x
    sta $4202
    lda operands + 3,x
    sta $4203
    lda $4216
    sta $0009,y
    lda $4217
    sta $000A,y
    lda operands + 2,x
    sta $4204
    lda operands + 1,x
    sta $4205
    lda operands,x
    sta $4206
    nop
    lda $4214
    sta $000B,y
    lda $4216
    sta $000C,y
    rep #$20
    .a16
    tya
    clc
    adc #16
    tay
    sep #$20
    .a8
    inx
    inx
    inx
    inx
    cpx #64 * 4
    beq :+
    jmp @pairs
:
    REF_DONE
@spin:
    bra @spin

nmi:
irq:
brk_handler:
cop_handler:
    rti

.segment "RODATA"
; 64 operand quads: multiplicand, multiplier/divisor, dividend low, dividend high. The first
; entries pin the edges (zero divisor, $FF x $FF, $FFFF / 1).
operands:
    .byte $00, $00, $34, $12
    .byte $FF, $FF, $FF, $FF
    .byte $01, $01, $FF, $FF
    .byte $80, $00, $00, $80
    .scope
    rs .set $1D3B
    .repeat 60
        rs .set rs ^ ((rs << 7) & $FFFF)
        rs .set rs ^ (rs >> 9)
        rs .set rs ^ ((rs << 8) & $FFFF)
        .byte <rs, >rs
        rs .set rs ^ ((rs << 7) & $FFFF)
        rs .set rs ^ (rs >> 9)
        rs .set rs ^ ((rs << 8) & $FFFF)
        .byte <rs, >rs
    .endrepeat
    .endscope

.include "lorom_header.inc"
