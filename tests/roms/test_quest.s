; The named test game "Test Quest" (test_quest.inc says what it shows).
.define ROM_TITLE "TEST QUEST"
.include "test_quest.inc"
