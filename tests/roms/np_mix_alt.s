; The netplay match tests' game in another revision: np_mix with one constant changed (the pad
; folds' starting value), as two builds of a game that carry the same name and version can differ.
; A match in which one seat runs it must be refused before it plays on.
ROM_SRAM_SIZE = 1
PAD_FOLD_SEED = $1234
.include "run_pad_fold.s"
