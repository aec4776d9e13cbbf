; The second form of "Test Quest" that a mod package declares as a variant (test_quest.inc).
.define ROM_TITLE "TEST QUEST ALT"
QUEST_ALT = 1
.include "test_quest.inc"
