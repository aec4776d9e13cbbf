; The SPC700's timers and the S-DSP's read-back registers, measured inside the APU: after
; syncing to a timer 0 tick, the program reads timer 2's counter (target 3) and timer 0's
; (target 2) every 17 cycles, then keys on a voice and reads its ENVX every 17 cycles through
; the attack, then its OUTX, then ENDX. The 449 results go to the CPU through the ports, one byte
; per handshake, into work RAM $7E:2000. $1F = $A5 when done.
.define ROM_TITLE "PELLORY REF SPC TIMER"
REF_NO_RANDOM = 1
.include "ref_common.inc"
.include "run_common.inc"

; SPC700 instructions as bytes (dp: direct page; abs: 16-bit address). A branch's offset is
; taken from a label at its opcode: `*` inside .byte is the address of the byte being made.
.macro SPC_MOV_DP_IMM dp, imm       ; mov dp, #imm
    .byte $8F, imm, dp
.endmacro
.macro SPC_MOV_A_DP dp              ; mov a, dp
    .byte $E4, dp
.endmacro
.macro SPC_MOV_DP_A dp              ; mov dp, a
    .byte $C4, dp
.endmacro
.macro SPC_MOV_ABS_A abs            ; mov !abs, a
    .byte $C5, <(abs), >(abs)
.endmacro
.macro SPC_MOV_A_IMM imm            ; mov a, #imm
    .byte $E8, imm
.endmacro
.macro SPC_MOV_X_IMM imm            ; mov x, #imm
    .byte $CD, imm
.endmacro
.macro SPC_MOV_A_ABSX abs           ; mov a, !abs + x
    .byte $F5, <(abs), >(abs)
.endmacro
.macro SPC_MOV_ABSX_A abs           ; mov !abs + x, a
    .byte $D5, <(abs), >(abs)
.endmacro
.macro SPC_INC_X                    ; inc x
    .byte $3D
.endmacro
.macro SPC_CMP_X_IMM imm            ; cmp x, #imm
    .byte $C8, imm
.endmacro
.macro SPC_MOV_A_X                  ; mov a, x
    .byte $7D
.endmacro
.macro SPC_OR_A_IMM imm             ; or a, #imm
    .byte $08, imm
.endmacro
.macro SPC_CMP_A_DP dp              ; cmp a, dp
    .byte $64, dp
.endmacro
.macro SPC_BNE target
    .local here
here:
    .byte $D0, <(target - (here + 2))
.endmacro
.macro SPC_BEQ target
    .local here
here:
    .byte $F0, <(target - (here + 2))
.endmacro
.macro SPC_BRA target
    .local here
here:
    .byte $2F, <(target - (here + 2))
.endmacro
.macro SPC_DSP reg, value           ; S-DSP register write
    SPC_MOV_DP_IMM $F2, reg
    SPC_MOV_DP_IMM $F3, value
.endmacro
; 17 cycles a pass: read `dp`, store at abs + x, next x up to `count`.
.macro SPC_SAMPLE dp, abs, count
    .local loop
    SPC_MOV_X_IMM $00
loop:
    SPC_MOV_A_DP dp
    SPC_MOV_ABSX_A abs
    SPC_INC_X
    SPC_CMP_X_IMM count
    SPC_BNE loop
.endmacro
; Sends the 256 bytes at page `page`: port 1 the byte, port 0 $80 | index (low seven bits); the
; next goes once the CPU has echoed port 0.
.macro SPC_SEND page
    .local next, echo
    SPC_MOV_X_IMM $00
next:
    SPC_MOV_A_ABSX page << 8
    SPC_MOV_DP_A $F5
    SPC_MOV_A_X
    SPC_OR_A_IMM $80
    SPC_MOV_DP_A $F4
echo:
    SPC_CMP_A_DP $F4
    SPC_BNE echo
    SPC_INC_X
    SPC_BNE next
.endmacro

SPC_BASE = $0200

.segment "RODATA"
spc_image:
    .org SPC_BASE
spc_start:
    SPC_MOV_DP_IMM $F1, $30         ; timers off, ports cleared
    ; Page 5 is sent whole: what the measurements leave of it is zeroed first, not power-on RAM.
    SPC_MOV_A_IMM $00
    SPC_MOV_X_IMM $00
spc_clear:
    SPC_MOV_ABSX_A $0500
    SPC_INC_X
    SPC_BNE spc_clear
    ; Sync to a tick of timer 0 (target 1: every 128 cycles).
    SPC_MOV_DP_IMM $FA, $01
    SPC_MOV_DP_IMM $F1, $01
spc_sync:
    SPC_MOV_A_DP $FD
    SPC_BEQ spc_sync
    ; Timer 2, target 3 (a tick every 48 cycles), started now: 64 reads.
    SPC_MOV_DP_IMM $FC, $03
    SPC_MOV_DP_IMM $F1, $05
    SPC_SAMPLE $FF, $0400, $40
    ; Timer 0 restarted with target 2 (a tick every 256 cycles): 64 reads.
    SPC_MOV_DP_IMM $F1, $00
    SPC_MOV_DP_IMM $FA, $02
    SPC_MOV_DP_IMM $F1, $01
    SPC_SAMPLE $FD, $0440, $40
    ; Voice 0: the square sample, attack 14 (+32 every 3 samples), sustain at full level.
    SPC_DSP $6C, $20                ; FLG: out of reset, unmuted, no echo writes
    SPC_DSP $5D, $03                ; DIR $0300
    SPC_DSP $00, $40
    SPC_DSP $01, $40
    SPC_DSP $02, $00
    SPC_DSP $03, $10                ; pitch $1000: one sample per S-DSP sample
    SPC_DSP $04, $00
    SPC_DSP $05, $8E
    SPC_DSP $06, $E0
    SPC_DSP $0C, $40                ; MVOL
    SPC_DSP $1C, $40
    SPC_DSP $5C, $00                ; KOF
    SPC_DSP $7C, $00                ; ENDX cleared
    SPC_DSP $4C, $01                ; KON
    SPC_MOV_DP_IMM $F2, $08         ; ENVX: 128 reads
    SPC_SAMPLE $F3, $0480, $80
    SPC_MOV_DP_IMM $F2, $09         ; OUTX: 64 reads
    SPC_SAMPLE $F3, $0500, $40
    SPC_MOV_DP_IMM $F2, $7C         ; ENDX
    SPC_MOV_A_DP $F3
    SPC_MOV_ABS_A $0540
    SPC_SEND $04
    SPC_SEND $05
spc_idle:
    SPC_BRA spc_idle
    .res $0300 - *, $00
; Sample directory at $0300: sample 0 starts and loops at $0310.
    .word $0310, $0310
    .res $0310 - *, $00
    .byte $B3, $77, $77, $77, $77, $99, $99, $99, $99
    .reloc
spc_image_end:
RESULTS = 512

.segment "CODE"
ref_main:
    .a8
    .i16
    SPC_UPLOAD spc_image, spc_image_end
    SPC_RUN
:   cmp $2140
    bne :-
    ; Receive: wait for port 0 = $80 | index, take port 1, echo port 0.
    ldx #$0000
@receive:
    txa
    ora #$80
:   cmp $2140
    bne :-
    pha
    lda $2141
    sta $7E2000,x
    pla
    sta $2140
    inx
    cpx #RESULTS
    bne @receive
    REF_DONE
@spin:
    bra @spin

    REF_NO_INTERRUPTS

.include "lorom_header.inc"
