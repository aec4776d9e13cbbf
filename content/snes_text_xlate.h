// Text translation: a table read once from a text file rewrites known places of the cartridge ROM
// image, work RAM and VRAM with the selected language's native glyph bytes, once per frame.
// Entry points for the generated game code, plus the VRAM-write notice of the PPU's data port.
#pragma once

#include <cstdint>

// ---- snes_text_xlate.cpp ----------------------------------------------------------------
// Drops any table, then reads the one at `table_path` (UTF-8) and selects `language` ("off" when
// null or empty). 1 when the whole table was read; 0 with the reason in the last error.
int snes_text_xlate_init_c(const char* table_path, const char* language);
// Selects a language ("off" when null or empty) and has the next frame pass redo ROM and VRAM.
void snes_text_xlate_set_language_c(const char* language);
// Told of every VRAM data-port write ($2118/$2119) after the word is stored.
void snes_text_xlate_on_vram_write_c(uint16_t word_address);
// Between frames: the ROM pass (after a load or a language change), the work-RAM pass (every
// frame) and the VRAM pass (after VRAM was written or the language changed).
void snes_text_xlate_on_frame_c(void);
// The selected language while a table is loaded, else "off"; cut to capacity - 1 and terminated.
void snes_text_xlate_identity_c(char* buffer, int capacity);
// "" when none; valid until the next call that changes it.
const char* snes_text_xlate_last_error_c(void);
// Answers "stats" (also for a null command) as JSON, cut to size - 1 and terminated; returns the
// length of the whole answer. 0 without a buffer.
int snes_text_xlate_debug_json_c(const char* command, char* buffer, int size);
// Drops the table and resets the language to "off".
void snes_text_xlate_shutdown_c(void);
