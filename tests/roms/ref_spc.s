; Sound: uploads an SPC700 program through the IPL boot protocol and then drives the S-DSP
; frame by frame from a script: BRR samples (a square, a two-block triangle, a filtered
; sample with an attack block), ADSR with release, the GAIN modes (direct, linear and
; exponential decrease, bent increase), noise, echo with feedback and an FIR filter, pitch
; modulation, and mute. The SPC700 program is written as bytes: it waits for port 0 to change,
; writes the DSP register named by port 1 with the value in port 2 and echoes port 0.
; Work RAM holds only the frame count and the script position; $1F = $A5 when the script
; has run out, after which NMI is off.
.define ROM_TITLE "PELLORY REF SPC DSP"
.include "ref_common.inc"

seq         = $10       ; 8-bit command number sent through port 0
script_pos  = $12       ; 16-bit

; SPC700 instructions used by the driver (operands are direct-page bytes or immediates).
.macro SPC_MOV_DP_IMM dp, imm       ; mov dp, #imm
    .byte $8F, imm, dp
.endmacro
.macro SPC_MOV_A_DP dp              ; mov a, dp
    .byte $E4, dp
.endmacro
.macro SPC_MOV_DP_A dp              ; mov dp, a
    .byte $C4, dp
.endmacro
.macro SPC_CMP_A_DP dp              ; cmp a, dp
    .byte $64, dp
.endmacro
.macro SPC_BEQ target               ; beq target (relative to the next instruction)
    .byte $F0, <(target - (* + 2))
.endmacro
.macro SPC_BRA target
    .byte $2F, <(target - (* + 2))
.endmacro

SPC_BASE = $0200

.segment "RODATA"
; The image uploaded to audio RAM $0200; addresses inside it are audio RAM addresses.
spc_image:
    .org SPC_BASE
spc_start:
    SPC_MOV_DP_IMM $F1, $00         ; timers off
    SPC_MOV_DP_IMM $00, $00
spc_loop:
    SPC_MOV_A_DP $F4
    SPC_CMP_A_DP $00
    SPC_BEQ spc_loop
    SPC_MOV_DP_A $00
    SPC_MOV_A_DP $F5
    SPC_MOV_DP_A $F2
    SPC_MOV_A_DP $F6
    SPC_MOV_DP_A $F3
    SPC_MOV_A_DP $00
    SPC_MOV_DP_A $F4
    SPC_BRA spc_loop
    .res $0300 - *, $00
; Sample directory at $0300 (DIR = 3): start and loop address per sample.
spc_dir:
    .word brr_square, brr_square
    .word brr_triangle, brr_triangle
    .word brr_filtered, brr_filtered_loop
brr_square:                          ; shift 11, filter 0, loop + end: +7, -7 halves
    .byte $B3, $77, $77, $77, $77, $99, $99, $99, $99
brr_triangle:                        ; shift 10, filter 0: up, then down with loop + end
    .byte $A0, $89, $AB, $CD, $EF, $01, $23, $45, $67
    .byte $A3, $76, $54, $32, $10, $FE, $DC, $BA, $98
brr_filtered:                        ; shift 9, filter 1 attack block
    .byte $94, $12, $34, $43, $21, $ED, $CB, $BC, $DE
brr_filtered_loop:                   ; shift 8, filter 2, loop + end
    .byte $8B, $11, $1F, $F1, $FF, $E2, $2E, $11, $F0
spc_end:
    .reloc
SPC_SIZE = spc_end - spc_start

; Script: frame, DSP register, value; ends with frame $FF.
.macro DSP frame_no, reg, value
    .byte frame_no, reg, value
.endmacro
script:
    DSP 2, $6C, $00                 ; FLG: out of reset, unmuted, echo writes on, noise clock 0
    DSP 2, $0C, $7F                 ; MVOL
    DSP 2, $1C, $7F
    DSP 2, $2C, $00                 ; EVOL 0 while the echo buffer is wiped
    DSP 2, $3C, $00
    DSP 2, $5D, $03                 ; DIR
    DSP 2, $5C, $00                 ; KOF
    DSP 2, $2D, $00                 ; PMON
    DSP 2, $3D, $00                 ; NON
    DSP 2, $4D, $00                 ; EON
    DSP 2, $6D, $80                 ; ESA $8000
    DSP 2, $7D, $02                 ; EDL 2: 32 ms
    DSP 2, $0D, $00                 ; EFB 0 while wiping
    DSP 2, $0F, $7F                 ; FIR C0
    DSP 2, $1F, $00
    DSP 2, $2F, $00
    DSP 2, $3F, $00
    DSP 2, $4F, $00
    DSP 2, $5F, $00
    DSP 2, $6F, $00
    DSP 2, $7F, $00
    ; Voice 0: square, ADSR attack A, decay 2, sustain level 5, sustain rate $0C.
    DSP 4, $00, $50
    DSP 4, $01, $30
    DSP 4, $02, $00
    DSP 4, $03, $08
    DSP 4, $04, $00
    DSP 4, $05, $AA
    DSP 4, $06, $AC
    DSP 4, $4C, $01
    ; Voice 1: triangle, direct GAIN, then linear decrease.
    DSP 20, $10, $40
    DSP 20, $11, $40
    DSP 20, $12, $00
    DSP 20, $13, $06
    DSP 20, $14, $01
    DSP 20, $15, $00
    DSP 20, $17, $50
    DSP 20, $4C, $02
    DSP 30, $17, $9C
    ; Voice 2: filtered sample, bent increase, then exponential decrease; voice 0 released.
    DSP 35, $20, $40
    DSP 35, $21, $20
    DSP 35, $22, $00
    DSP 35, $23, $10
    DSP 35, $24, $02
    DSP 35, $25, $00
    DSP 35, $27, $E8
    DSP 35, $4C, $04
    DSP 50, $27, $B4
    DSP 50, $5C, $01
    ; Voice 3: noise through ADSR, at the fastest noise clock: the generator's phase at the
    ; key-on depends on how long the APU has run since power-on, which differs between
    ; emulators, and only a fast noise averages out within a 10 ms window.
    DSP 60, $5C, $00
    DSP 60, $3D, $08
    DSP 60, $6C, $1F
    DSP 60, $30, $30
    DSP 60, $31, $30
    DSP 60, $34, $00
    DSP 60, $35, $8F
    DSP 60, $36, $F0
    DSP 60, $4C, $08
    ; Echo on voices 0-2 with feedback, left positive, right negative.
    DSP 75, $5C, $08
    DSP 75, $0D, $50
    DSP 75, $4D, $07
    DSP 75, $2C, $40
    DSP 75, $3C, $C0
    DSP 75, $1F, $20                ; FIR C1
    DSP 75, $2F, $F0                ; FIR C2
    DSP 80, $5C, $00
    DSP 80, $4C, $01
    DSP 95, $5C, $07
    ; Echo off before the pitch modulation, so that the two voices keyed together are all
    ; that sounds and their phase relation is the same in any emulator.
    DSP 100, $2C, $00
    DSP 100, $3C, $00
    DSP 100, $4D, $00
    ; Pitch modulation of voice 1 by voice 0.
    DSP 110, $5C, $00
    DSP 110, $2D, $02
    DSP 110, $15, $00
    DSP 110, $17, $60
    DSP 110, $4C, $03
    DSP 125, $5C, $03
    ; Mute and stop the echo writes.
    DSP 140, $6C, $60
    .byte $FF

.segment "CODE"
ref_main:
    .a8
    .i16
    lda #$0F
    sta $2100
    ; IPL: wait for $BBAA, announce a transfer to $0200.
:   ldx $2140
    cpx #$BBAA
    bne :-
    ldx #SPC_BASE
    stx $2142
    lda #$01
    sta $2141
    lda #$CC
    sta $2140
:   cmp $2140
    bne :-
    ldy #$0000
@byte:
    lda spc_image,y
    sta $2141
    tya
    sta $2140
:   cmp $2140
    bne :-
    iny
    cpy #SPC_SIZE
    bne @byte
    ; Start the program: entry address, zero in port 1, port 0 past the last index.
    ldx #SPC_BASE
    stx $2142
    stz $2141
    tya
    clc
    adc #$02
    bne :+
    inc a
:   sta $2140
    sta seq
:   cmp $2140
    bne :-

    ldx #$0000
    stx script_pos
    lda #$81
    sta $4200
@frame:
    wai
@command:
    ldx script_pos
    lda script,x
    cmp #$FF
    beq @done
    cmp frame
    beq :+
    bcs @frame                      ; not yet
:   lda script + 1,x
    sta $2141
    lda script + 2,x
    sta $2142
    inc seq
    lda seq
    sta $2140
:   cmp $2140
    bne :-
    inx
    inx
    inx
    stx script_pos
    bra @command
@done:
    ; Let the last command sound for a while before stopping the frame count.
    rep #$20
    .a16
    lda frame
    cmp #170
    sep #$20
    .a8
    bcc @frame
    stz $4200
    REF_DONE
@spin:
    bra @spin

    REF_FRAME_COUNTING_NMI

.include "lorom_header.inc"
