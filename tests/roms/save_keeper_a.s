; The save-keeping game "A": 2 KiB of SRAM, marker $A1.
.define ROM_TITLE "PELLORY SAVE KEEPER A"
ROM_SRAM_SIZE = 1
SAVE_MARKER = $A1
.include "save_keeper.inc"
