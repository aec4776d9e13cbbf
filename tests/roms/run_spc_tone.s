; An SPC700 program uploaded through the APU's boot protocol plays a tone: voice 0 loops a
; 16-sample square wave (one BRR block) at pitch $1000, full volume, direct gain; the S-DSP's
; output is a 2,000 Hz square wave. The upload is one block from $0200: program, directory at
; $0300, sample at $0400.
;
; Results: $1F = $A5 when the upload was sent and the program started.
.define ROM_TITLE "PELLORY RUN SPC TONE"
.p816
.smart -

.include "run_common.inc"

.segment "CODE"
reset:
    RUN_START

    SPC_UPLOAD spc_image, spc_image_end

    SPC_RUN
    RUN_IDLE

.segment "RODATA"
spc_image:                      ; loaded at $0200
    DSP $6C, $20                ; FLG: sound on, echo writes off
    DSP $5D, $03                ; DIR: $0300
    DSP $00, $7F                ; V0VOLL
    DSP $01, $7F                ; V0VOLR
    DSP $02, $00                ; V0PITCHL
    DSP $03, $10                ; V0PITCHH: $1000, one sample per output sample
    DSP $04, $00                ; V0SRCN
    DSP $05, $00                ; V0ADSR1: GAIN mode
    DSP $07, $7F                ; V0GAIN: direct, $7F
    DSP $0C, $7F                ; MVOLL
    DSP $1C, $7F                ; MVOLR
    DSP $2C, $00                ; EVOLL
    DSP $3C, $00                ; EVOLR
    DSP $2D, $00                ; PMON
    DSP $3D, $00                ; NON
    DSP $4D, $00                ; EON
    DSP $5C, $00                ; KOFF
    DSP $4C, $01                ; KON voice 0
    .byte $2F, $FE              ; bra *
    .res $0300 - $0200 - (* - spc_image), $00
    .word $0400, $0400          ; source 0: start and loop
    .res $0400 - $0200 - (* - spc_image), $00
    .byte $C3                   ; BRR header: range 12, filter 0, loop, end
    .byte $44, $44, $44, $44, $CC, $CC, $CC, $CC  ; eight samples of +4, eight of -4 (half scale)
spc_image_end:

.include "lorom_header.inc"
