; The smallest bootable image: reset enters native mode and spins forever.
; It proves that the build assembles test ROMs with a valid LoROM header and vectors.
.define ROM_TITLE "PELLORY BOOT LOOP"

.segment "CODE"
reset:
    sei
    clc
    xce                 ; native mode
spin:
    bra spin
nmi:
irq:
brk_handler:
cop_handler:
    rti

.include "lorom_header.inc"
