; HDMA in every transfer mode (0-7), direct and indirect, with repeat and non-repeat line
; counts, several channels at once, and a channel writing WMDATA on every line so that what
; HDMA transferred lands in work RAM at $7E:1000 (the frame hook rewinds WMADD each frame).
.define ROM_TITLE "PELLORY REF HDMA"
.include "ref_common.inc"
.include "ref_scene.inc"

SCENE_FRAMES = 8

.macro BASE
    W $2100, $0F
    W $2105, $01
    W $2107, $00
    W $2108, $11
    W $2109, $22
    W $210B, $21
    W $210C, $43
    W $212C, $07
    W $212D, $00
    W $2123, $02                ; BG1 window 1
    W $2124, $00
    W $212E, $01
    W $2126, $00
    W $2127, $FF
    W $2128, $00
    W $2129, $00
    W $2130, $00
    W $2131, $20                ; backdrop takes the fixed colour
    W $2132, $E0
    W $420C, $00
    ; Scrolls last written by HDMA in the scene before.
    .repeat 8, k
        W $210D + k, $00
        W $210D + k, $00
    .endrepeat
.endmacro

.macro HDMA ch, mode, breg, table
    W $4300 + ch * 16, mode
    W $4301 + ch * 16, breg
    W $4302 + ch * 16, <(table)
    W $4303 + ch * 16, >(table)
    W $4304 + ch * 16, $00
    W $4307 + ch * 16, $00
.endmacro

.segment "RODATA"
; The scenes that leave HDMA-written CGRAM or work RAM behind come last, so that what they
; change cannot reach the scenes before them. The ROM ends with HDMA off: once the frame hook
; stops rewinding WMADD, HDMA into WMDATA would go on appending one field's bytes a frame, and
; work RAM at the end would depend on the exact frame the comparison stops at.
scene_table:
    .word s_plain, s_direct, s_more_modes, s_indirect, s_wram, s_palette, s_all_channels, s_end
    .word 0

s_plain:
    BASE
    END_SCENE

s_direct:
    BASE
    HDMA 0, $00, $32, t_gradient       ; mode 0: COLDATA
    HDMA 1, $02, $0D, t_wave           ; mode 2: BG1HOFS twice
    HDMA 2, $01, $26, t_window         ; mode 1: WH0, WH1
    HDMA 3, $03, $0F, t_bg2scroll      ; mode 3: BG2HOFS x2, BG2VOFS x2
    W $420C, $0F
    END_SCENE
s_more_modes:
    BASE
    W $2123, $0A                        ; BG1: both windows
    HDMA 4, $04, $26, t_windows4       ; mode 4: WH0-WH3
    HDMA 5, $05, $26, t_windows5       ; mode 5: WH0, WH1, WH0, WH1
    HDMA 6, $06, $10, t_wave           ; mode 6 (as 2): BG2VOFS
    HDMA 7, $07, $11, t_bg2scroll      ; mode 7 (as 3): BG3HOFS x2, BG3VOFS x2
    W $420C, $F0
    END_SCENE
s_palette:
    BASE
    HDMA 5, $05, $21, t_palette5       ; mode 5: CGADD, CGDATA, CGADD, CGDATA
    W $420C, $20
    END_SCENE
s_indirect:
    BASE
    HDMA 0, $40, $32, t_ind_gradient   ; indirect mode 0
    HDMA 1, $42, $0D, t_ind_wave       ; indirect mode 2
    HDMA 2, $41, $26, t_ind_window     ; indirect mode 1
    W $420C, $07
    END_SCENE
s_wram:
    BASE
    HDMA 0, $00, $80, t_gradient       ; mode 0 into WMDATA
    HDMA 1, $40, $80, t_ind_gradient   ; indirect mode 0 into WMDATA
    HDMA 2, $02, $80, t_wave           ; mode 2 into WMDATA
    W $420C, $07
    END_SCENE
s_end:
    BASE
    END_SCENE
s_all_channels:
    BASE
    HDMA 0, $00, $32, t_gradient
    HDMA 1, $02, $0D, t_wave
    HDMA 2, $01, $26, t_window
    HDMA 3, $43, $0F, t_ind_scroll
    HDMA 4, $00, $80, t_gradient
    HDMA 5, $05, $21, t_palette5
    HDMA 6, $02, $80, t_wave
    HDMA 7, $02, $12, t_wave
    W $420C, $FF
    END_SCENE

; Colour ramp: repeat blocks, one byte a line, red and blue stepping every 4 lines.
t_gradient:
    .repeat 2, blk
        .byte $80 | 112
        .repeat 112, j
            .byte $A0 | (((blk * 112 + j) >> 2) & 31)
        .endrepeat
    .endrepeat
    .byte $00
; Triangle wave, two bytes a line, 100 lines repeat then a 124-line hold.
t_wave:
    .byte $80 | 100
    .repeat 100, j
        .word (j & 16) * 0 + ((j & 16) = 0) * (j & 15) + ((j & 16) <> 0) * (15 - (j & 15))
    .endrepeat
    .byte 124
    .word 300
    .byte $00
; Non-repeat counts: the values hold for the whole count; a left past the right is empty.
t_window:
    .byte 20, $10, $F0
    .byte 40, $50, $60
    .byte 30, $A0, $20
    .byte $7F, $30, $C0
    .byte $10, $00, $FF
    .byte $00
t_bg2scroll:
    .byte $80 | 64
    .repeat 64, j
        .word j * 3
        .word (j * 7) & $3FF
    .endrepeat
    .byte 100
    .word 5, 17
    .byte $00
t_windows4:
    .byte $80 | 50
    .repeat 50, j
        .byte j, 100 + j, 150 - j, 250 - j
    .endrepeat
    .byte 90, 10, 20, 30, 40
    .byte $00
t_windows5:
    .byte $80 | 60
    .repeat 60, j
        .byte j * 2, 200 - j, j * 3, 250 - j
    .endrepeat
    .byte $00
t_palette5:
    .byte $80 | 112
    .repeat 112, j
        .byte 0, <(j * 37), 0, >(j * 37)
    .endrepeat
    .byte $00
; Indirect tables: count, then the address of the data (bank from DASB = 0).
t_ind_gradient:
    .byte $80 | 8
    .word d_ramp
    .byte 50
    .word d_ramp + 3
    .byte $80 | 16
    .word d_ramp + 1
    .byte $00
t_ind_wave:
    .byte $80 | 20
    .word d_wave
    .byte 60
    .word d_wave + 6
    .byte $00
t_ind_window:
    .byte 30
    .word d_win
    .byte $80 | 10
    .word d_win + 2
    .byte $00
t_ind_scroll:
    .byte $80 | 16
    .word d_scroll
    .byte $00
d_ramp:
    .repeat 32, j
        .byte $E0 | j
    .endrepeat
d_wave:
    .repeat 40, j
        .word j * 2
    .endrepeat
d_win:
    .repeat 24, j
        .byte j * 8, 255 - j * 8
    .endrepeat
d_scroll:
    .repeat 16, j
        .word j, j * 4
    .endrepeat

.segment "CODE"
ref_setup:
    jsr ref_vram_random
    jsr ref_cgram_random
    rts

frame_hook:
    stz $2181
    lda #$10
    sta $2182
    stz $2183
    rts

.include "lorom_header.inc"
