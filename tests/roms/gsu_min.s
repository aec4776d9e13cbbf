; The smallest SuperFX cartridge: every NMI starts a short GSU job (a 16-pass count-down, then
; STOP) so that a frame always holds one job. While the GSU owns the ROM the main CPU reads
; dummy bytes there, so it waits and starts the job from code copied into work RAM:
;   $00:0200  WAI / BRA      the main loop
;   $00:0210  the NMI's second half: acknowledge, start the job at R15 = gsu_job, RTI
; The GSU's IRQ is masked (CFGR bit 7); work RAM $10 counts NMIs.

.p816
.smart

.segment "CODE"
reset:
    sei
    clc
    xce
    rep #$30
    ldx #$1FFF
    txs
    lda #$0000
    tcd
    sep #$20
    pha
    plb
    lda #$80
    sta $2100
    ldx #$0000
@copy:
    lda f:wram_code,x
    sta $0200,x
    inx
    cpx #wram_code_end - wram_code
    bne @copy
    lda #$80
    sta $3037                           ; CFGR: GSU IRQ masked
    stz $3034                           ; PBR: bank $00
    lda #$18
    sta $303A                           ; SCMR: the GSU owns ROM and RAM while it runs
    stz $10
    lda #$80
    sta $4200                           ; NMI on
    jml $000200

nmi:
    jml $000210

irq:
brk_handler:
cop_handler:
    rti

; Copied to $00:0200; relative branches only.
wram_code:
@loop:
    wai
    bra @loop
    .res 16 - (* - wram_code), $EA
    sep #$20                            ; $00:0210
    pha
    lda $4210
    inc $10
    lda #<gsu_job
    sta $301E
    lda #>gsu_job
    sta $301F                           ; R15 high byte: GO
    pla
    rti
wram_code_end:

; GSU code.
gsu_job:
    .byte $A1, $10                      ; IBT R1,#$10
    .byte $E1                           ; DEC R1
    .byte $09, $FD                      ; BNE back to DEC
    .byte $01                           ; NOP (branch delay slot)
    .byte $00                           ; STOP
    .byte $01                           ; NOP

.segment "HEADER"
    .byte "GSU MIN TEST"                ; $FFC0 title, 21 bytes, space padded
    .res 21 - 12, $20
    .byte $20                           ; $FFD5 map mode: LoROM, slow ROM
    .byte $13                           ; $FFD6 SuperFX with RAM
    .byte $05                           ; $FFD7 ROM size: 32 KiB
    .byte $05                           ; $FFD8 RAM size: 32 KiB
    .byte $01                           ; $FFD9 region: North America
    .byte $00                           ; $FFDA developer
    .byte $00                           ; $FFDB version
    .word $FFFF                         ; $FFDC checksum complement (fixed up)
    .word $0000                         ; $FFDE checksum (fixed up)

.segment "VECTORS"
    .word 0, 0
    .word cop_handler                   ; $FFE4 native COP
    .word brk_handler                   ; $FFE6 native BRK
    .word 0
    .word nmi                           ; $FFEA native NMI
    .word 0
    .word irq                           ; $FFEE native IRQ
    .word 0, 0
    .word cop_handler                   ; $FFF4 emulation COP
    .word 0
    .word 0
    .word nmi                           ; $FFFA emulation NMI
    .word reset                         ; $FFFC emulation RESET
    .word irq                           ; $FFFE emulation IRQ/BRK
