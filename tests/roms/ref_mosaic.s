; Mosaic: sizes 2, 4, 7 and 16 on chosen layers in modes 1, 3, 5 (hi-res), 7 and 7 with
; EXTBG, with scrolling so the blocks do not start at the layer's origin. The mosaic counter
; restarts at the top of the frame, so the first block row is a full one.
.define ROM_TITLE "PELLORY REF MOSAIC"
.include "ref_common.inc"
.include "ref_scene.inc"

SCENE_FRAMES = 8

.macro BASE mode, mosaic, tm
    W $2100, $0F
    W $2105, mode
    W $2106, mosaic
    W $2107, $00
    W $2108, $11
    W $2109, $22
    W $210B, $21
    W $210C, $43
    W $212C, tm
    W $212D, $00
    W $2130, $00
    W $2131, $00
    W $2133, $00
    W $210D, $00
    W $210D, $00
    W $210E, $00
    W $210E, $00
.endmacro

.macro M7 ma, mb, mc, md
    W $211A, $00
    W $211B, <(ma)
    W $211B, >(ma)
    W $211C, <(mb)
    W $211C, >(mb)
    W $211D, <(mc)
    W $211D, >(mc)
    W $211E, <(md)
    W $211E, >(md)
    W $211F, 128
    W $211F, 0
    W $2120, 112
    W $2120, 0
.endmacro

.segment "RODATA"
scene_table:
    .word s_m1_2, s_m1_7, s_m1_16, s_m3_4, s_m5_3, s_m7_5, s_m7_ext, s_m1_scroll
    .word 0

s_m1_2:
    BASE $01, $11, $07          ; size 2 on BG1
    END_SCENE
s_m1_7:
    BASE $01, $67, $07          ; size 7 on BG1-BG3
    END_SCENE
s_m1_16:
    BASE $01, $F5, $07          ; size 16 on BG1 and BG3
    END_SCENE
s_m3_4:
    BASE $03, $33, $03
    END_SCENE
s_m5_3:
    BASE $05, $21, $03
    W $212D, $03
    END_SCENE
s_m7_5:
    BASE $07, $41, $01
    M7 $0100, $0000, $0000, $0100
    END_SCENE
s_m7_ext:
    BASE $07, $53, $03
    W $2133, $40                ; EXTBG: BG2 from the colour's top bit
    M7 $00C0, $0020, $FFE0, $00C0
    END_SCENE
s_m1_scroll:
    BASE $01, $37, $07
    W $210D, 3
    W $210D, 0
    W $210E, 5
    W $210E, 0
    END_SCENE

.segment "CODE"
ref_setup:
    jsr ref_vram_random
    jsr ref_cgram_random
    rts

frame_hook:
    rts

.include "lorom_header.inc"
