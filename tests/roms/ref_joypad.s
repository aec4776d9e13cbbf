; Joypad reads under a scripted pad: every frame, once the automatic read is over, JOY1
; ($4218) and a manual serial read of port 1 ($4016: strobe, 16 bits, then 8 more that read
; as 1 on a standard pad) are taken; each distinct triple is appended to a log at $7E:0200
; (four bytes: auto word, manual word; then the trailing byte at $0300 + entry). Logging only
; changes, and only frames whose two reads agree, keeps the log independent of the exact
; point where a pad change lands. From frame 150 NMI is off and work RAM stays still;
; $1F = $A5 then.
.define ROM_TITLE "PELLORY REF JOYPAD"
.include "ref_common.inc"

log_ptr     = $10       ; 16-bit
entry       = $12       ; 16-bit entry number
manual      = $14       ; 16-bit
trailing    = $16       ; 8-bit
last_auto   = $18       ; 16-bit
last_manual = $1A       ; 16-bit
last_trail  = $1C       ; 8-bit

.segment "CODE"
ref_main:
    .a8
    .i16
    ldx #$0200
    stx log_ptr
    ldx #$0000
    stx entry
    ldx #$FFFF
    stx last_auto
    stx last_manual
    lda #$0F
    sta $2100
    lda #$81
    sta $4200
@frame:
    wai
:   lda $4212
    and #$01
    bne :-
    ; Manual read of port 1.
    lda #$01
    sta $4016
    stz $4016
    ldx #16
    rep #$20
    .a16
    stz manual
    sep #$20
    .a8
:   lda $4016
    lsr
    rep #$20
    .a16
    rol manual
    sep #$20
    .a8
    dex
    bne :-
    stz trailing
    ldx #8
:   lda $4016
    lsr
    rol trailing
    dex
    bne :-
    ; Log the triple when it differs from the last one. A frame whose two reads disagree saw
    ; the pad change between them (the two emulators change the pad at slightly different
    ; points of vertical blank) and is left out.
    rep #$20
    .a16
    lda $4218
    cmp manual
    beq :+
    sep #$20
    .a8
    jmp @next
:   .a16
    cmp last_auto
    bne @log
    lda manual
    cmp last_manual
    bne @log
    sep #$20
    .a8
    lda trailing
    cmp last_trail
    beq @next
@log:
    rep #$20
    .a16
    ldx log_ptr
    cpx #$0300
    bcs @full
    lda $4218
    sta last_auto
    sta $0000,x
    lda manual
    sta last_manual
    sta $0002,x
    txa
    clc
    adc #4
    sta log_ptr
    ldx entry
    sep #$20
    .a8
    lda trailing
    sta last_trail
    sta $0300,x
    inx
    stx entry
@full:
    sep #$20
    .a8
@next:
    rep #$20
    .a16
    lda frame
    cmp #150
    sep #$20
    .a8
    bcs :+
    jmp @frame
:
    stz $4200
    REF_DONE
@spin:
    bra @spin

    REF_FRAME_COUNTING_NMI

.include "lorom_header.inc"
