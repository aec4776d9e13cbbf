; The save-keeping game "C": 8 KiB of SRAM, marker $C3.
.define ROM_TITLE "PELLORY SAVE KEEPER C"
ROM_SRAM_SIZE = 3
SAVE_MARKER = $C3
.include "save_keeper.inc"
