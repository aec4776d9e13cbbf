; The netplay match tests' game: the pad-folding ROM (both pads folded into work RAM every
; frame) on a cartridge with 2 KiB of battery-backed SRAM, so a match has SRAM to keep apart.
ROM_SRAM_SIZE = 1
.include "run_pad_fold.s"
