; HiROM image laid out like the game the frame glue is tuned for, so that its profile's rules
; meet the code they expect:
;   $C0:849E  LDA $4212 / BPL  (wait for vertical blank)     both on the list of known waits
;   $C0:84A3  LDA $4212 / BMI  (wait for the blank to end)
;   $C0:84B2  LDA $D9 / BEQ    (A5 D9 F0 FC): main loop waits for the V-timer IRQ at line 216,
;                              which sets $D9
;   $C2:0B51, $C6:18D1, $CC:0538  more known waits (passed at once in the active display)
;   $C2:FC40  the frame's work: a 16-bit LFSR over 512 bytes of work RAM (the C2WATCH range)
; The scene is Mode 1 with BG1-BG3 and sprites; HDMA writes BG2VOFS and BG3VOFS on every line.
; VRAM, CGRAM and OAM are loaded by DMA at reset; the NMI sends a tilemap row and OAM by DMA
; each frame and reads the joypad.
;
; Work RAM: $10-$11 frames seen by the NMI, $12-$13 LFSR state, $20-$21 joypad 1 ($4218),
; $D9 the IRQ's flag, $0300-$051F the OAM copy, $1000-$11FF the LFSR buffer (its first 64 bytes
; go to BG1's tilemap row 0 every frame), $1F00-$1FFF the stack.

.p816
.smart

.segment "TABLES"
; HDMA tables, mode 2 (one register written twice): three repeat blocks, 96 + 64 + 64 lines.
bg2_vofs_table:
    .byte $80 | 96
    .repeat 96, i
    .word (i * 3) & $FF
    .endrepeat
    .byte $80 | 64
    .repeat 64, i
    .word (i * 5 + 40) & $FF
    .endrepeat
    .byte $80 | 64
    .repeat 64, i
    .word (200 - i) & $FF
    .endrepeat
    .byte 0
bg3_vofs_table:
    .byte $80 | 96
    .repeat 96, i
    .word (i / 2) & $FF
    .endrepeat
    .byte $80 | 64
    .repeat 64, i
    .word (i * 7) & $FF
    .endrepeat
    .byte $80 | 64
    .repeat 64, i
    .word (i * 2 + 9) & $FF
    .endrepeat
    .byte 0

.segment "CODE"
reset:
    sei
    clc
    xce                                 ; native mode
    jml reset_c0                        ; on in bank $C0
reset_c0:
    rep #$30
    ldx #$1FFF
    txs
    lda #$0000
    tcd                                 ; D = 0
    sep #$20
    pha
    plb                                 ; DB = 0
    lda #$80
    sta $2100                           ; forced blank while loading

    ; VRAM: 64 KiB of pattern from bank $C1.
    stz $2115
    lda #$80
    sta $2115                           ; VMAIN: word steps after the high byte
    stz $2116
    stz $2117
    lda #$01
    sta $4300                           ; two registers, $2118/$2119
    lda #$18
    sta $4301
    stz $4302
    stz $4303
    lda #$C1
    sta $4304
    stz $4305
    stz $4306                           ; count 0: 65,536 bytes
    lda #$01
    sta $420B

    ; CGRAM: 512 bytes of the same pattern.
    stz $2121
    stz $4300
    lda #$22
    sta $4301
    stz $4302
    stz $4303
    lda #$C1
    sta $4304
    stz $4305
    lda #$02
    sta $4306
    lda #$01
    sta $420B

    ; OAM copy in work RAM: 128 sprites spread over the screen, then the high table.
    rep #$30
    ldx #$0000
@oam:
    txa
    asl a
    and #$00FF
    sta $0300,x                         ; X, Y
    txa
    lsr a
    and #$00FF
    ora #$3000                          ; tile, priority 3
    sta $0302,x
    inx
    inx
    inx
    inx
    cpx #$0200
    bne @oam
    lda #$5555
@oamhi:
    sta $0300,x
    inx
    inx
    cpx #$0220
    bne @oamhi
    lda #$ACE1
    sta $12                             ; LFSR seed
    sep #$20
    jsr send_oam

    ; Mode 1: BG1 map $0400, BG2 map $0800, BG3 map $0C00 (words); characters at $1000/$2000.
    lda #$01
    sta $2105
    lda #$04
    sta $2107
    lda #$08
    sta $2108
    lda #$0C
    sta $2109
    lda #$11
    sta $210B
    lda #$02
    sta $210C
    lda #$03
    sta $2101                           ; OBSEL: sprite characters at $6000
    lda #$17
    sta $212C                           ; TM: BG1-BG3 and sprites

    ; HDMA channel 1 -> BG2VOFS, channel 2 -> BG3VOFS, both from bank $C0.
    lda #$02
    sta $4310
    sta $4320
    lda #$10
    sta $4311
    lda #$12
    sta $4321
    rep #$20
    lda #.loword(bg2_vofs_table)
    sta $4312
    lda #.loword(bg3_vofs_table)
    sta $4322
    sep #$20
    lda #$C0
    sta $4314
    sta $4324

    ; V-timer IRQ at line 216, NMI, auto joypad read.
    rep #$20
    lda #216
    sta $4209
    sep #$20
    lda #$0F
    sta $2100
    stz $D9
    lda #$A1
    sta $4200
    cli
    jml wait_vblank

send_oam:                               ; DMA the OAM copy; 8-bit A
    stz $2102
    stz $2103
    stz $4300
    lda #$04
    sta $4301
    lda #$00
    sta $4302
    lda #$03
    sta $4303
    stz $4304
    lda #$20
    sta $4305
    lda #$02
    sta $4306                           ; 544 bytes
    lda #$01
    sta $420B
    rts

nmi:
    rep #$30
    pha
    phx
    phy
    sep #$20
    lda $4210                           ; acknowledge
    rep #$20
    inc $10
    lda $4218
    sta $20
    sep #$20
    ; Tilemap row 0 of BG1 from the LFSR buffer.
    lda #$80
    sta $2115
    stz $2116
    lda #$04
    sta $2117
    lda #$01
    sta $4300
    lda #$18
    sta $4301
    stz $4302
    lda #$10
    sta $4303
    stz $4304
    lda #64
    sta $4305
    stz $4306
    lda #$01
    sta $420B
    jsr send_oam
    lda #$06
    sta $420C                           ; HDMA channels 1 and 2
    rep #$30
    ply
    plx
    pla
    rti

irq:
    sep #$20
    pha
    lda $4211                           ; acknowledge the timer
    lda #$01
    sta $D9
    pla
    rti

brk_handler:
cop_handler:
    rti

.segment "LOOP"
wait_vblank:
    lda $4212                           ; $C0:849E
    bpl wait_vblank
wait_active:
    lda $4212                           ; $C0:84A3
    bmi wait_active
    jsl work                            ; $C0:84A8
    jsl other_waits                     ; $C0:84AC
    nop
    nop
.assert * = $C084B2, error, "the wait loop must sit at $C0:84B2"
wait_d9:
    lda z:$D9
    beq wait_d9
    stz $D9
    bra wait_vblank

.segment "C2WAIT"
other_waits:
    lda $4212                           ; $C2:0B51: in the active display, passes at once
    bmi other_waits
    jsl wait_c6
    jsl wait_cc
    rtl

.segment "C6WAIT"
wait_c6:
    lda f:$004212                       ; $C6:18D1, the long form
    bmi wait_c6
    rtl

.segment "CCWAIT"
wait_cc:
    lda $4212                           ; $CC:0538
    bmi wait_cc
    rtl

.segment "WORK"
; Two passes of a 16-bit Galois LFSR (taps $B400) over the 512-byte buffer, and the first four
; sprites follow the frame count.
work:
    rep #$30
    ldy #$0002
@pass:
    ldx #$0000
@byte:
    lda $12
    lsr a
    bcc @nofeed
    eor #$B400
@nofeed:
    sta $12
    sep #$20
    sta $1000,x
    rep #$20
    inx
    cpx #$0200
    bne @byte
    dey
    bne @pass
    lda $10
    sta $0300
    sta $0304
    sta $0308
    sta $030C
    sep #$30
    rtl

.segment "PATTERN"
    ; byte (lo * 7 + hi * 13 + (lo / 16) * 3) & $FF at hi * 256 + lo, made by rom_tables.py
    .incbin "game_layout_pattern.bin"

.segment "HEADER"
    .byte "GAME LAYOUT TEST"                ; $FFC0 title, 21 bytes, space padded
    .res 21 - 16, $20
    .byte $21                           ; $FFD5 map mode: HiROM, slow ROM
    .byte $00                           ; $FFD6 ROM only
    .byte $0A                           ; $FFD7 ROM size: 1 << 10 KiB = 1 MiB
    .byte $00                           ; $FFD8 no SRAM
    .byte $01                           ; $FFD9 region: North America
    .byte $00                           ; $FFDA developer
    .byte $00                           ; $FFDB version
    .word $FFFF                         ; $FFDC checksum complement (fixed up)
    .word $0000                         ; $FFDE checksum (fixed up)

.segment "VECTORS"
    .word 0, 0                          ; $FFE0 unused
    .word .loword(cop_handler)          ; $FFE4 native COP
    .word .loword(brk_handler)          ; $FFE6 native BRK
    .word 0                             ; $FFE8 native ABORT
    .word .loword(nmi)                  ; $FFEA native NMI
    .word 0                             ; $FFEC unused
    .word .loword(irq)                  ; $FFEE native IRQ
    .word 0, 0                          ; $FFF0 unused
    .word .loword(cop_handler)          ; $FFF4 emulation COP
    .word 0                             ; $FFF6 unused
    .word 0                             ; $FFF8 emulation ABORT
    .word .loword(nmi)                  ; $FFFA emulation NMI
    .word .loword(reset)                ; $FFFC emulation RESET
    .word .loword(irq)                  ; $FFFE emulation IRQ/BRK
