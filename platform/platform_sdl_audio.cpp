/*
 * Plays sound through SDL2: it lists the output devices, opens the default one for signed 16-bit
 * little-endian samples, and pauses, closes or mixes for it. Device id 0 means no device, so the
 * pause and close calls ignore it.
 */
#include <SDL2/SDL.h>

#include "platform/platform_sdl.h"

int platform_sdl_audio_device_count(void) {
    return SDL_GetNumAudioDevices(0);
}

const char* platform_sdl_audio_device_name(int index) {
    return SDL_GetAudioDeviceName(index, 0);
}

// SDL opens a device paused, so the callback stays silent until platform_sdl_pause_audio_device is
// called with false. On failure the result is 0 and obtained_rate is left untouched.
uint32_t platform_sdl_open_audio_device(int rate, int channels, int frames_per_callback,
                                        PlatformSdlAudioCallback callback, void* userdata,
                                        int* obtained_rate) {
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_S16LSB;
    want.channels = static_cast<Uint8>(channels);
    want.samples = static_cast<Uint16>(frames_per_callback);
    want.callback = callback;
    want.userdata = userdata;
    SDL_AudioSpec have{};
    // Format and channels stay as asked (SDL converts); the rate may follow the hardware.
    const SDL_AudioDeviceID device =
        SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device == 0) return 0;
    if (obtained_rate) *obtained_rate = have.freq;
    return device;
}

void platform_sdl_pause_audio_device(uint32_t device, bool paused) {
    if (device) SDL_PauseAudioDevice(device, paused ? 1 : 0);
}

void platform_sdl_close_audio_device(uint32_t device) {
    if (device) SDL_CloseAudioDevice(device);
}

void platform_sdl_mix_audio_s16(uint8_t* target, const uint8_t* source, uint32_t bytes, int volume) {
    SDL_MixAudioFormat(target, source, AUDIO_S16LSB, bytes, volume);
}
