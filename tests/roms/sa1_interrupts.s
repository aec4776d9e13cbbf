; SA-1 interrupt test image: code for both processors of an SA-1 board in one 32 KiB bank.
;
; The SA-1 side (entered through the reset vector the main CPU writes to $2203/$2204) enables
; its NMI and timer IRQ, tells the main CPU it is up, then counts loop passes in I-RAM while its
; handlers count their entries:
;   I-RAM $10-$11  main-loop passes           $20  NMI entries      $30  IRQ entries
;   I-RAM $21      nonzero: the NMI handler acknowledges its flag
;   I-RAM $40      $EE if an interrupt ever went through the ROM's own vectors (it must not:
;                  the SA-1 takes its vectors from $2205-$2208)
; The main CPU side does the same hand-shake a game does: vectors, release, wait for the
; message; the host tests play that part through the cartridge bus until the main CPU runs ROM.
;
; The entry table at $8000 gives the test the SA-1 addresses.

.smart                                  ; track REP/SEP for immediate sizes

.segment "CODE"
entry_table:
    .word sa1_start                     ; $8000 SA-1 reset
    .word sa1_nmi                       ; $8002 SA-1 NMI
    .word sa1_irq                       ; $8004 SA-1 IRQ
    .word sa1_loop                      ; $8006 SA-1 main loop

; ---- SA-1 -------------------------------------------------------------------------------
sa1_start:
    sei
    clc
    xce                                 ; native mode
    sep #$30
    ldx #$FF
    txs                                 ; stack in I-RAM page 1
    lda #$FF
    sta $222A                           ; CIWP: the SA-1 may write all of I-RAM
    lda #$02
    sta $2210                           ; TMC: H/V mode, V compare only
    lda #10
    sta $2214                           ; VCNT: line 10
    stz $2215
    lda #$50
    sta $220A                           ; CIE: timer IRQ and NMI enabled
    lda #$05
    sta $2209                           ; SCNT: message 5 to the main CPU
    cli
sa1_loop:
    rep #$20
    inc $10
    sep #$20
    bra sa1_loop

sa1_nmi:
    sep #$20                            ; the loop may be in 16-bit A; RTI restores it
    pha
    inc $20
    lda $21
    beq @keep
    lda #$10
    sta $220B                           ; CIC: NMI flag cleared
@keep:
    pla
    rti

sa1_irq:
    sep #$20
    pha
    inc $30
    lda #$40
    sta $220B                           ; CIC: timer IRQ flag cleared
    pla
    rti

; ---- main CPU ----------------------------------------------------------------------------
main_reset:
    sei
    clc
    xce
    rep #$20
    lda #sa1_start
    sta $2203                           ; CRV
    lda #sa1_nmi
    sta $2205                           ; CNV
    lda #sa1_irq
    sta $2207                           ; CIV
    sep #$20
    stz $2200                           ; CCNT: SA-1 released
@wait:
    lda $2300                           ; SFR: message from the SA-1
    and #$0F
    cmp #$05
    bne @wait
    lda #$10
    sta $2200                           ; NMI to the SA-1
@spin:
    bra @spin

; Whoever arrives through these ROM vectors marks I-RAM $40; the SA-1 never should.
rom_vector_trap:
    sep #$20
    lda #$EE
    sta $3040
    rti

.segment "HEADER"
    .byte "PELLORY SA-1 IRQ"               ; $FFC0 title, 21 bytes
    .res 21 - 16, $20
    .byte $23                           ; $FFD5 map mode: SA-1
    .byte $34                           ; $FFD6 SA-1, ROM and RAM
    .byte $05                           ; $FFD7 32 KiB
    .byte $03                           ; $FFD8 8 KiB BW-RAM
    .byte $01, $00, $00
    .word $FFFF, $0000                  ; checksum complement and checksum (fixed up)

.segment "VECTORS"
    .word 0, 0
    .word rom_vector_trap               ; $FFE4 COP
    .word rom_vector_trap               ; $FFE6 BRK
    .word 0
    .word rom_vector_trap               ; $FFEA NMI
    .word 0
    .word rom_vector_trap               ; $FFEE IRQ
    .word 0, 0
    .word rom_vector_trap               ; $FFF4
    .word 0, 0
    .word rom_vector_trap               ; $FFFA emulation NMI
    .word main_reset                    ; $FFFC reset
    .word rom_vector_trap               ; $FFFE emulation IRQ/BRK
