// Mod PCM voices mixed over the game's audio output.
#pragma once

#include <cstdint>

// ---- mod_audio.cpp ----------------------------------------------------------------------
// Under the APU lock silences every voice and advances the voice reset generation.
void snes_mod_audio_stop_all(void);
// Voice reset generation: how many times every voice was silenced.
uint32_t snes_mod_audio_reset_generation(void);
// Adds the playing voices into signed 16-bit output (rate 8,000-192,000 Hz, 1 or 2 channels);
// called under the APU lock.
void snes_mod_audio_mix(int16_t* samples, int frames, int rate, int channels);
// Gives the core the mix and the stop above.
void snes_mod_audio_install_core_hooks(void);
