; The save-keeping game "B": 2 KiB of SRAM, marker $B2.
.define ROM_TITLE "PELLORY SAVE KEEPER B"
ROM_SRAM_SIZE = 1
SAVE_MARKER = $B2
.include "save_keeper.inc"
