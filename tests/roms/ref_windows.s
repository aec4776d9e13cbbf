; Windows and colour math over random mode 1 layers and random sprites: one and two windows
; per layer with inversion and the four combining logics, empty windows (left past right),
; main- and sub-screen window masks, the colour window clipping to black and preventing math,
; add and subtract with and without halving against the sub screen and the fixed colour,
; math on sprites (palettes 4-7 only) and the backdrop, math in hi-res, and a dimmed screen.
.define ROM_TITLE "PELLORY REF WINDOWS"
.include "ref_common.inc"
.include "ref_scene.inc"

SCENE_FRAMES = 8

.macro BASE mode, tm, ts
    W $2100, $0F
    W $2101, $02
    W $2105, mode
    W $2107, $00
    W $2108, $11
    W $2109, $22
    W $210B, $21
    W $210C, $43
    W $212C, tm
    W $212D, ts
    W $212E, $00
    W $212F, $00
    W $2123, $00
    W $2124, $00
    W $2125, $00
    W $2126, 40
    W $2127, 200
    W $2128, 120
    W $2129, 250
    W $212A, $00
    W $212B, $00
    W $2130, $00
    W $2131, $00
    W $2132, $E0
    W $2133, $00
.endmacro

.segment "RODATA"
scene_table:
    .word s_w1, s_w1_inv_or, s_and_xor, s_xnor_obj, s_empty, s_sub_mask
    .word s_add_sub, s_sub_half, s_fixed_add, s_clip_black, s_prevent_inside
    .word s_obj_math, s_backdrop_half, s_hires_math, s_dim, s_fixed_sub_all
    .word 0

s_w1:
    BASE $01, $17, $00
    W $2123, $02                ; BG1: window 1 enabled
    W $212E, $01
    END_SCENE
s_w1_inv_or:
    BASE $01, $17, $00
    W $2123, $B3                ; BG1 W1 inverted, BG2 W1 inverted + W2
    W $212A, $00                ; OR
    W $212E, $03
    END_SCENE
s_and_xor:
    BASE $01, $17, $00
    W $2123, $AA                ; BG1 and BG2: both windows
    W $2124, $0A                ; BG3: both windows
    W $212A, $19                ; BG1 AND, BG2 XOR, BG3 AND... (2 bits each)
    W $212E, $07
    END_SCENE
s_xnor_obj:
    BASE $01, $17, $00
    W $2123, $0E                ; BG1 W1 + W2 inverted
    W $2125, $0B                ; OBJ W1 inverted + W2
    W $212A, $03                ; BG1 XNOR
    W $212B, $02                ; OBJ XOR
    W $212E, $11
    W $212C, $17
    END_SCENE
s_empty:
    BASE $01, $17, $00
    W $2126, 200                ; left past right: empty
    W $2127, 40
    W $2123, $03                ; BG1 W1 inverted: covers everything
    W $2124, $02                ; BG3 W1: covers nothing
    W $212E, $05
    END_SCENE
s_sub_mask:
    BASE $01, $01, $16
    W $2130, $02
    W $2131, $01
    W $2123, $20                ; BG2: W2
    W $212F, $02                ; mask BG2 on the sub screen
    END_SCENE
s_add_sub:
    BASE $01, $11, $06
    W $2130, $02                ; add the sub screen
    W $2131, $33                ; math on BG1, BG2, backdrop (sub screen adds)
    END_SCENE
s_sub_half:
    BASE $01, $15, $02
    W $2130, $02
    W $2131, $C5                ; subtract, half; BG1, BG3, backdrop
    END_SCENE
s_fixed_add:
    BASE $01, $17, $00
    W $2132, $3F                ; red 31
    W $2132, $48                ; green 8
    W $2132, $84                ; blue 4
    W $2131, $3F
    END_SCENE
s_clip_black:
    BASE $01, $17, $00
    W $2125, $20                ; colour window: W1
    W $2130, $40                ; clip main to black inside the colour window
    END_SCENE
s_prevent_inside:
    BASE $01, $13, $04
    W $2125, $A0                ; colour window: W1 inverted + W2
    W $212B, $04                ; colour window logic AND
    W $2130, $12                ; prevent math outside, sub screen add
    W $2131, $63                ; half add on BG1, BG2
    END_SCENE
s_obj_math:
    BASE $01, $11, $02
    W $2130, $02
    W $2131, $10                ; math on sprites only (palettes 4-7)
    END_SCENE
s_backdrop_half:
    BASE $01, $01, $00          ; sub screen is backdrop only: halving uses the fixed colour
    W $2132, $F4
    W $2130, $02
    W $2131, $61
    END_SCENE
s_hires_math:
    BASE $05, $01, $02
    W $2130, $02
    W $2131, $21
    END_SCENE
s_dim:
    BASE $01, $17, $02
    W $2100, $07                ; brightness 7
    W $2130, $02
    W $2131, $03
    END_SCENE
s_fixed_sub_all:
    BASE $01, $17, $00
    W $2132, $EA
    W $2131, $BF                ; subtract fixed colour everywhere, half
    END_SCENE

.segment "CODE"
ref_setup:
    jsr ref_vram_random
    jsr ref_cgram_random
    ; Random sprites.
    stz $2102
    stz $2103
    lda #$04
    ldx #544
    ldy #.loword(ref_random + $0200)
    jsr ref_dma_to
    rts

frame_hook:
    rts

.include "lorom_header.inc"
