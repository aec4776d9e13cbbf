/*
 * Feeds the sound device from a block of rendered samples. SDL's thread calls the callback, which
 * copies from the current block and has the source render a new one whenever that is used up.
 * Opening sizes the block for the rate obtained, and playback begins only with the separate resume
 * call. The block, its two pointers and the source are shared between threads, so they are changed
 * under the audio lock.
 */
#include "host/host_audio.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/rtl_services.h"
#include "hw/audio/audio_trace.h"
#include "platform/platform_sdl.h"
#include "runtime/common_rtl.h"

uint32_t g_audio_device;
uint8_t g_audio_channels = 2;
int g_audio_rate;
uint32_t g_frames_per_block;
int16_t* g_audiobuffer;
int16_t* g_audiobuffer_cur;
int16_t* g_audiobuffer_end;
uint8_t g_audio_primed;
std::atomic<int> g_sdl_audio_mixer_volume{HOST_AUDIO_UNITY_GAIN};

namespace {

// SDL2 asks for this many frames per callback; about 11 ms at 48 kHz.
constexpr int CALLBACK_FRAMES = 512;

// Set by the first callback of the process and not cleared again, so the breadcrumb appears once
// even if the device is reopened.
std::atomic<int> first_cb{0};

void render_machine(int16_t* out, int frames, int channels) {
    RtlRenderAudio(out, frames, channels);
}

constexpr HostAudioSource kMachineSource = {rtl_audio_unread_frames, render_machine};
HostAudioSource s_source = kMachineSource;

// Called with g_audio_mutex held.
void next_block(void) {
    const uint32_t available = s_source.available();
    // Two thresholds keep the output from flickering between sound and silence. Starting takes
    // more than 2135 unread frames (exactly 2135 is still silent); once primed, blocks are
    // rendered without that test until 3 or fewer remain after one.
    if (g_audio_primed || available > HOST_AUDIO_PRIME_FRAMES) {
        g_audio_primed = 1;
        s_source.render(g_audiobuffer, static_cast<int>(g_frames_per_block), g_audio_channels);
        if (s_source.available() <= HOST_AUDIO_DRAIN_FRAMES) g_audio_primed = 0;
    } else {
        // A silent block takes nothing from the source, which lets the unread frames build up to
        // the starting threshold.
        std::memset(g_audiobuffer, 0, g_frames_per_block * g_audio_channels * sizeof(int16_t));
        audio_trace_on_output_underflow(available, g_frames_per_block);
    }
    g_audiobuffer_cur = g_audiobuffer;
    g_audiobuffer_end = g_audiobuffer + g_frames_per_block * g_audio_channels;
}

}  // namespace

uint32_t host_audio_frames_per_block(int rate) {
    if (rate <= 0) return 0;
    // 16020 is half the divisor and rounds to nearest: 48000 Hz gives 800 frames, 44100 Hz gives
    // 735. The 64-bit product cannot overflow for any int rate. Rates from 1 to 29 round down to 0
    // frames, which prepare_block treats as having no block.
    return static_cast<uint32_t>((static_cast<uint64_t>(rate) * 534 + 16020) / 32040);
}

void host_audio_prepare_block(int rate) {
    std::lock_guard<std::recursive_mutex> hold(g_audio_mutex);
    std::free(g_audiobuffer);
    g_audio_rate = rate;
    g_frames_per_block = host_audio_frames_per_block(rate);
    g_audiobuffer =
        g_frames_per_block
            ? static_cast<int16_t*>(std::calloc(g_frames_per_block * g_audio_channels, sizeof(int16_t)))
            : nullptr;
    // Keeps the pointer and the count in step: a block that exists has at least one frame, which
    // the callback's loop relies on to advance.
    if (!g_audiobuffer) g_frames_per_block = 0;
    // Equal pointers mean "used up", so the first callback asks for a block instead of playing the
    // empty one.
    g_audiobuffer_cur = g_audiobuffer_end = g_audiobuffer;
    g_audio_primed = 0;
}

bool host_audio_open(int rate) {
    const int count = platform_sdl_audio_device_count();
    const char* driver = platform_sdl_current_audio_driver();
    host_report_breadcrumb("audio: driver %s, %d playback device(s)", driver ? driver : "(none)", count);
    for (int i = 0; i < count; i++) {
        const char* name = platform_sdl_audio_device_name(i);
        host_report_breadcrumb("audio: device %d: %s", i, name ? name : "(unnamed)");
    }
    int obtained = 0;
    const uint32_t device = platform_sdl_open_audio_device(rate, g_audio_channels, CALLBACK_FRAMES,
                                                           AudioStreamCallback, nullptr, &obtained);
    if (!device) {
        host_report_breadcrumb("audio: no device opened at %d Hz: %s", rate, platform_sdl_get_error());
        return false;
    }
    // The device may run at another rate than asked; everything follows the one obtained.
    host_report_breadcrumb("audio: device opened at %d Hz (asked %d)", obtained, rate);
    // Done before the device is resumed, so that the callback finds a block of the right size.
    host_audio_prepare_block(obtained);
    if (!g_audiobuffer) {
        platform_sdl_close_audio_device(device);
        host_report_breadcrumb("audio: no block for %d Hz", obtained);
        return false;
    }
    RtlSetAudioOutputRate(static_cast<uint32_t>(obtained));
    rtl_apu_set_backlog_probe(rtl_audio_unread_frames);
    // Stored only once everything has succeeded; the failure paths above leave it untouched.
    g_audio_device = device;
    return true;
}

void host_audio_resume(void) {
    platform_sdl_pause_audio_device(g_audio_device, false);
}

void host_audio_close(void) {
    // Closing waits for a running callback, which takes the mutex: close before taking it.
    platform_sdl_close_audio_device(g_audio_device);
    g_audio_device = 0;
    rtl_apu_set_backlog_probe(nullptr);
    std::lock_guard<std::recursive_mutex> hold(g_audio_mutex);
    std::free(g_audiobuffer);
    g_audiobuffer = g_audiobuffer_cur = g_audiobuffer_end = nullptr;
    g_frames_per_block = 0;
    g_audio_primed = 0;
}

void host_audio_set_volume(int volume) {
    if (volume < 0) volume = 0;
    if (volume > 100) volume = 100;
    // Adding 50 rounds to nearest: volume 50 gives 6450 / 100 = 64, and 100 gives exactly 128,
    // which the callback copies without mixing.
    g_sdl_audio_mixer_volume.store((volume * HOST_AUDIO_UNITY_GAIN + 50) / 100);
}

void host_audio_reset_output(void) {
    RtlApuLock();
    g_audio_primed = 0;
    // SDL2 queues nothing beyond what the callback has handed over; the block is all there is.
    g_audiobuffer_end = g_audiobuffer_cur;
    RtlApuUnlock();
}

void host_audio_set_source(const HostAudioSource* source) {
    std::lock_guard<std::recursive_mutex> hold(g_audio_mutex);
    // The struct is copied, so the caller's need not outlive the call, but its two functions must
    // stay callable.
    s_source = source ? *source : kMachineSource;
}

void AudioStreamCallback(void* userdata, uint8_t* stream, int bytes) {
    (void)userdata;
    if (!stream || bytes <= 0) return;
    int expected = 0;
    if (first_cb.compare_exchange_strong(expected, 1))
        host_report_breadcrumb("first audio callback (len=%d)", bytes);

    std::lock_guard<std::recursive_mutex> hold(g_audio_mutex);
    rtl_apu_note_callback();
    // Read once, so a volume change takes effect from the next callback and not within this one.
    const int gain = g_sdl_audio_mixer_volume.load(std::memory_order_relaxed);
    const size_t frame_bytes = g_audio_channels * sizeof(int16_t);
    // Rounds down to whole frames: in stereo, 2050 bytes give 2048. Without a block it is 0, and
    // the final memset silences the whole request.
    const size_t whole = g_audiobuffer ? static_cast<size_t>(bytes) / frame_bytes * frame_bytes : 0;
    size_t filled = 0;
    while (filled < whole) {
        if (g_audiobuffer_cur == g_audiobuffer_end) next_block();
        const size_t unread = static_cast<size_t>(g_audiobuffer_end - g_audiobuffer_cur) * sizeof(int16_t);
        // A request may span blocks. With 800-frame stereo blocks (3200 bytes) and 2048-byte
        // requests, the second request takes the remaining 1152 bytes and then 896 from a new
        // block.
        const size_t chunk = unread < whole - filled ? unread : whole - filled;
        const uint8_t* from = reinterpret_cast<const uint8_t*>(g_audiobuffer_cur);
        if (gain == HOST_AUDIO_UNITY_GAIN) {
            std::memcpy(stream + filled, from, chunk);
        } else {
            // The mixer adds to what the destination holds, so it must start from silence.
            std::memset(stream + filled, 0, chunk);
            platform_sdl_mix_audio_s16(stream + filled, from, static_cast<uint32_t>(chunk), gain);
        }
        g_audiobuffer_cur += chunk / sizeof(int16_t);
        filled += chunk;
    }
    // SDL2 plays whatever the buffer holds: what was not rendered must be silence.
    std::memset(stream + filled, 0, static_cast<size_t>(bytes) - filled);
}
