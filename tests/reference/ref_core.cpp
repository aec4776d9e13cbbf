/*
 * Loads a libretro core with dlopen, feeds it a ROM and a scripted pad, and collects what it hands
 * back. libretro callbacks take no user pointer, so the handle, the entry points and the collected
 * picture, sound and options live in file-level statics that the callbacks and the public
 * functions share. The order is open, load a ROM, then set the pad and run for each frame, read
 * the results, close. While a frame runs, the core calls back into video_cb and the audio
 * callbacks, which fill s_frame and s_audio. Without libretro.h a second set of the same functions
 * is built, whose open and load fail with a message.
 */
#include "reference/ref_core.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/platform_env.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#if __has_include(<libretro-common/libretro.h>)
#include <libretro-common/libretro.h>
#define REF_HAVE_LIBRETRO 1
#else
#define REF_HAVE_LIBRETRO 0
#endif

#ifndef PELLORY_REFERENCE_CORE
#define PELLORY_REFERENCE_CORE ""
#endif

// A non-empty environment value replaces the configured path outright: if its file cannot be
// opened, the result is empty and the configured path is not tried. Opening the file for reading
// is the whole test; whether it is a usable core shows in ref_core_open.
std::string ref_core_path() {
    const char* env = platform_env_get("PELLORY_REFERENCE_CORE");
    std::string path = (env && *env) ? env : PELLORY_REFERENCE_CORE;
    if (path.empty()) return std::string();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::string();
    std::fclose(f);
    return path;
}

#if REF_HAVE_LIBRETRO

namespace {

// The reference core is an oracle, not code of ours: what it allocates while it runs and
// keeps after it is unloaded (some ROMs leave a few of its objects behind) is not reported as
// a leak of the test. Without AddressSanitizer the guard is empty, and a scope that holds it uses
// it for nothing else.
struct [[maybe_unused]] CoreAllocations {
#if defined(__SANITIZE_ADDRESS__)
    CoreAllocations() {
        // These calls nest and must pair up, which is why they sit in a constructor and
        // destructor: an early return still switches leak tracking back on.
        __lsan_disable();
    }
    ~CoreAllocations() {
        __lsan_enable();
    }
#endif
};

// Entry points that ref_core_open looks up by name. They point into the loaded object, so they
// must not be called after dlclose.
struct CoreApi {
    void (*init)(void);
    void (*deinit)(void);
    unsigned (*api_version)(void);
    void (*get_system_av_info)(retro_system_av_info*);
    void (*set_environment)(retro_environment_t);
    void (*set_video_refresh)(retro_video_refresh_t);
    void (*set_audio_sample)(retro_audio_sample_t);
    void (*set_audio_sample_batch)(retro_audio_sample_batch_t);
    void (*set_input_poll)(retro_input_poll_t);
    void (*set_input_state)(retro_input_state_t);
    void (*set_controller_port_device)(unsigned, unsigned);
    void (*run)(void);
    bool (*load_game)(const retro_game_info*);
    void (*unload_game)(void);
    void* (*get_memory_data)(unsigned);
    size_t (*get_memory_size)(unsigned);
};

struct Option {
    std::string key;
    std::string value;  // the first value the core listed
};

void* s_handle = nullptr;
CoreApi s_api{};
bool s_initialised = false;
bool s_game_loaded = false;
// The core receives a pointer to this string's characters, so it must not change while a core is
// open.
std::string s_system_dir;
// GET_VARIABLE hands out pointers into these strings; they hold until the vector grows or is
// cleared.
std::vector<Option> s_options;
std::vector<std::string> s_option_lines;
// libretro assumes 0RGB1555 for a core that sets no format, so each open goes back to it.
retro_pixel_format s_pixel_format = RETRO_PIXEL_FORMAT_0RGB1555;
RefFrame s_frame;
// Grows with every frame run and is emptied by the next open, not by a load or a close.
std::vector<int16_t> s_audio;
// Kept here rather than in ref_core_load_rom so that the pointer passed in info.data still holds
// while the core runs.
std::vector<uint8_t> s_rom;
double s_sample_rate = 0;
uint16_t s_pad = 0;

// A key declared twice is stored twice, and GET_VARIABLE then answers with the earlier entry.
void add_option(const char* key, const char* first_value) {
    if (!key || !first_value) return;
    s_options.push_back(Option{key, first_value});
    s_option_lines.push_back(std::string(key) + "=" + first_value);
}

// "Description; first|second|..." -> "first"
void add_legacy_option(const retro_variable& v) {
    if (!v.key || !v.value) return;
    const char* semi = std::strchr(v.value, ';');
    // For "Speed; slow|fast" the scan starts after the semicolon, skips the space and stops at the
    // bar, giving "slow". Without a semicolon the whole text counts as the list, and without a bar
    // the rest of it is the single value.
    const char* start = semi ? semi + 1 : v.value;
    while (*start == ' ') ++start;
    const char* bar = std::strchr(start, '|');
    std::string first = bar ? std::string(start, bar) : std::string(start);
    add_option(v.key, first.c_str());
}

void log_cb(enum retro_log_level level, const char* fmt, ...) {
    if (level < RETRO_LOG_WARN) return;
    va_list ap;
    va_start(ap, fmt);
    std::fprintf(stderr, "[refcore] ");
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
}

bool environment_cb(unsigned cmd, void* data) {
    // libretro keeps its experimental and private flags above bit 15; the mask leaves the plain
    // command number.
    switch (cmd & 0xFFFF) {
        // Saying yes allows the core to send a null picture for a repeated frame, which video_cb
        // handles.
        case RETRO_ENVIRONMENT_GET_CAN_DUPE: *static_cast<bool*>(data) = true; return true;
        case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
        case RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY:
            *static_cast<const char**>(data) = s_system_dir.c_str();
            return true;
        case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT: {
            const auto fmt = *static_cast<const retro_pixel_format*>(data);
            // These are the formats video_cb can decode; any other is refused and the current one
            // stays.
            if (fmt != RETRO_PIXEL_FORMAT_0RGB1555 && fmt != RETRO_PIXEL_FORMAT_XRGB8888 &&
                fmt != RETRO_PIXEL_FORMAT_RGB565)
                return false;
            s_pixel_format = fmt;
            return true;
        }
        case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
            static_cast<retro_log_callback*>(data)->log = log_cb;
            return true;
        case RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION:
            // Version 0: the core declares its options through SET_VARIABLES.
            *static_cast<unsigned*>(data) = 0;
            return true;
        case RETRO_ENVIRONMENT_SET_VARIABLES: {
            for (auto* v = static_cast<const retro_variable*>(data); v && v->key; ++v) add_legacy_option(*v);
            return true;
        }
        case RETRO_ENVIRONMENT_SET_CORE_OPTIONS: {
            // Takes the first listed value, not the definition's default_value, so both ways of
            // declaring options follow the same rule. The list ends at a null key.
            for (auto* d = static_cast<const retro_core_option_definition*>(data); d && d->key; ++d)
                add_option(d->key, d->values[0].value);
            return true;
        }
        case RETRO_ENVIRONMENT_GET_VARIABLE: {
            auto* v = static_cast<retro_variable*>(data);
            if (!v || !v->key) return false;
            for (const Option& o : s_options) {
                if (o.key == v->key) {
                    v->value = o.value.c_str();
                    return true;
                }
            }
            v->value = nullptr;
            return false;
        }
        // The stored answers are not edited during a run, so the core is told there is nothing to
        // read again.
        case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE: *static_cast<bool*>(data) = false; return true;
        default: return false;
    }
}

// Rewrites s_frame in place, in whatever size the core sends this time, so a caller that wants to
// keep a picture must copy it before the next frame.
void video_cb(const void* data, unsigned width, unsigned height, size_t pitch) {
    if (!data) return;  // a duplicated frame
    s_frame.width = width;
    s_frame.height = height;
    s_frame.pixels.resize(static_cast<size_t>(width) * height);
    const auto* base = static_cast<const uint8_t*>(data);
    for (unsigned y = 0; y < height; ++y) {
        // The pitch counts bytes and may be larger than the visible row, so rows are found by
        // pitch and not by width.
        const uint8_t* row = base + y * pitch;
        uint32_t* out = &s_frame.pixels[static_cast<size_t>(y) * width];
        for (unsigned x = 0; x < width; ++x) {
            if (s_pixel_format == RETRO_PIXEL_FORMAT_XRGB8888) {
                uint32_t p;
                // memcpy avoids assuming that the core's buffer is aligned for a 32-bit read.
                std::memcpy(&p, row + x * 4, 4);
                out[x] = p & 0xFFFFFF;
            } else {
                uint16_t p;
                std::memcpy(&p, row + x * 2, 2);
                uint32_t r, g, b;
                if (s_pixel_format == RETRO_PIXEL_FORMAT_RGB565) {
                    r = (p >> 11) & 31;
                    g = (p >> 6) & 31;  // drop the extra green bit
                    b = p & 31;
                } else {
                    r = (p >> 10) & 31;
                    g = (p >> 5) & 31;
                    b = p & 31;
                }
                // Repeating the top bits below spreads 5 bits over the full 8-bit range: 31
                // becomes 248 | 7 = 255 and 16 becomes 128 | 4 = 132, so 0x4210 in 0RGB1555 comes
                // out as 0x848484.
                out[x] = ((r << 3 | r >> 2) << 16) | ((g << 3 | g >> 2) << 8) | (b << 3 | b >> 2);
            }
        }
    }
}

void audio_sample_cb(int16_t left, int16_t right) {
    s_audio.push_back(left);
    s_audio.push_back(right);
}

// A frame here is a left and right pair, so twice as many values are copied. Returning the full
// count tells the core that nothing is left to resend.
size_t audio_batch_cb(const int16_t* data, size_t frames) {
    s_audio.insert(s_audio.end(), data, data + frames * 2);
    return frames;
}

// Nothing to fetch: ref_core_set_pad has already stored the word that input_state_cb reads.
void input_poll_cb() {}

int16_t input_state_cb(unsigned port, unsigned device, unsigned index, unsigned id) {
    if (port != 0 || device != RETRO_DEVICE_JOYPAD || index != 0) return 0;
    // The mask request returns all twelve buttons at once. With the pad at 0x0081, single queries
    // give 1 for ids 0 and 7 and 0 for the others.
    if (id == RETRO_DEVICE_ID_JOYPAD_MASK) return static_cast<int16_t>(s_pad & 0x0FFF);
    // The runtime's pad bits are in libretro's joypad id order (B = 0 ... R = 11).
    return id < 12 ? (s_pad >> id) & 1 : 0;
}

// T comes from the slot's type, so each symbol is cast to its field's signature; dlsym cannot
// check that they match. On failure the slot keeps its old value.
template <typename T>
bool bind(const char* name, T* slot, std::string* error) {
    void* sym = dlsym(s_handle, name);
    if (!sym) {
        if (error) *error = std::string("reference core lacks ") + name;
        return false;
    }
    *slot = reinterpret_cast<T>(sym);
    return true;
}

}  // namespace

bool ref_core_open(const std::string& so_path, const std::string& system_dir, std::string* error) {
    if (s_handle) {
        if (error) *error = "a reference core is already open";
        return false;
    }
    // RTLD_NOW makes an unresolved function fail here instead of in the middle of a run, and
    // RTLD_LOCAL keeps the core's symbols from serving libraries loaded later.
    s_handle = dlopen(so_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!s_handle) {
        if (error) *error = std::string("cannot load ") + so_path + ": " + dlerror();
        return false;
    }
    // The chain stops at the first missing symbol, so the error names that one.
    const bool ok = bind("retro_init", &s_api.init, error) && bind("retro_deinit", &s_api.deinit, error) &&
                    bind("retro_api_version", &s_api.api_version, error) &&
                    bind("retro_get_system_av_info", &s_api.get_system_av_info, error) &&
                    bind("retro_set_environment", &s_api.set_environment, error) &&
                    bind("retro_set_video_refresh", &s_api.set_video_refresh, error) &&
                    bind("retro_set_audio_sample", &s_api.set_audio_sample, error) &&
                    bind("retro_set_audio_sample_batch", &s_api.set_audio_sample_batch, error) &&
                    bind("retro_set_input_poll", &s_api.set_input_poll, error) &&
                    bind("retro_set_input_state", &s_api.set_input_state, error) &&
                    bind("retro_set_controller_port_device", &s_api.set_controller_port_device, error) &&
                    bind("retro_run", &s_api.run, error) &&
                    bind("retro_load_game", &s_api.load_game, error) &&
                    bind("retro_unload_game", &s_api.unload_game, error) &&
                    bind("retro_get_memory_data", &s_api.get_memory_data, error) &&
                    bind("retro_get_memory_size", &s_api.get_memory_size, error);
    // The version is asked for only when every symbol was bound. Either failure unloads the object
    // and clears the handle, so another open can follow.
    if (!ok || s_api.api_version() != RETRO_API_VERSION) {
        if (ok && error) *error = "reference core speaks another libretro API version";
        dlclose(s_handle);
        s_handle = nullptr;
        return false;
    }
    // All state is reset before the callbacks are installed, because the core may declare options
    // or a pixel format from inside set_environment or init, and a later reset would wipe them.
    s_system_dir = system_dir;
    s_options.clear();
    s_option_lines.clear();
    s_frame = RefFrame{};
    s_audio.clear();
    s_pad = 0;
    s_pixel_format = RETRO_PIXEL_FORMAT_0RGB1555;
    s_api.set_environment(environment_cb);
    s_api.set_video_refresh(video_cb);
    s_api.set_audio_sample(audio_sample_cb);
    s_api.set_audio_sample_batch(audio_batch_cb);
    s_api.set_input_poll(input_poll_cb);
    s_api.set_input_state(input_state_cb);
    {
        CoreAllocations untracked;
        s_api.init();
    }
    s_initialised = true;
    return true;
}

// A failure here leaves the core open, so the caller still has to call ref_core_close.
bool ref_core_load_rom(const std::string& rom_path, std::string* error) {
    if (!s_initialised) {
        if (error) *error = "no reference core is open";
        return false;
    }
    std::ifstream in(rom_path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot read " + rom_path;
        return false;
    }
    s_rom.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    retro_game_info info{};
    info.path = rom_path.c_str();
    info.data = s_rom.data();
    info.size = s_rom.size();
    CoreAllocations untracked;
    if (!s_api.load_game(&info)) {
        if (error) *error = "reference core refused " + rom_path;
        return false;
    }
    s_game_loaded = true;
    s_api.set_controller_port_device(0, RETRO_DEVICE_JOYPAD);
    retro_system_av_info av{};
    // libretro defines these values only once a game is loaded, so the sample rate cannot be read
    // earlier.
    s_api.get_system_av_info(&av);
    s_sample_rate = av.timing.sample_rate;
    return true;
}

// Goes backwards through the set-up: unload the game, deinitialise, then unload the object whose
// code the first two need. Picture, audio and option lines stay readable until the next open, but
// pointers from ref_core_wram and ref_core_vram do not. Does nothing when no core is open.
void ref_core_close() {
    if (!s_handle) return;
    CoreAllocations untracked;
    if (s_game_loaded) s_api.unload_game();
    if (s_initialised) s_api.deinit();
    s_game_loaded = false;
    s_initialised = false;
    dlclose(s_handle);
    s_handle = nullptr;
    s_api = CoreApi{};
}

void ref_core_set_pad(uint16_t pad_word) {
    s_pad = pad_word;
}

// Without a loaded game this does nothing, so the picture and audio stay as they were.
void ref_core_run_frame() {
    CoreAllocations untracked;
    if (s_game_loaded) s_api.run();
}

const RefFrame& ref_core_frame() {
    return s_frame;
}
const std::vector<int16_t>& ref_core_audio() {
    return s_audio;
}
double ref_core_sample_rate() {
    return s_sample_rate;
}

// The result points at the core's own memory: its contents move on with each frame and it must be
// copied before ref_core_close. Without a game or such a memory it is null with size 0.
static const uint8_t* memory(unsigned id, size_t* size) {
    *size = 0;
    if (!s_game_loaded) return nullptr;
    void* data = s_api.get_memory_data(id);
    if (!data) return nullptr;
    *size = s_api.get_memory_size(id);
    return static_cast<const uint8_t*>(data);
}

const uint8_t* ref_core_wram(size_t* size) {
    return memory(RETRO_MEMORY_SYSTEM_RAM, size);
}
const uint8_t* ref_core_vram(size_t* size) {
    return memory(RETRO_MEMORY_VIDEO_RAM, size);
}
const std::vector<std::string>& ref_core_options() {
    return s_option_lines;
}

#else  // no libretro.h on this machine: every open fails, so the tests skip

// Same interface as above, so callers build unchanged; the accessors below return empty results,
// and the memory ones null with size 0.
bool ref_core_open(const std::string&, const std::string&, std::string* error) {
    if (error) *error = "built without libretro.h (install retroarch-dev)";
    return false;
}
bool ref_core_load_rom(const std::string&, std::string* error) {
    if (error) *error = "no reference core";
    return false;
}
void ref_core_close() {}
void ref_core_set_pad(uint16_t) {}
void ref_core_run_frame() {}
const RefFrame& ref_core_frame() {
    // Static because the function returns a reference, which must outlive the call.
    static RefFrame none;
    return none;
}
const std::vector<int16_t>& ref_core_audio() {
    static std::vector<int16_t> none;
    return none;
}
double ref_core_sample_rate() {
    return 0;
}
const uint8_t* ref_core_wram(size_t* size) {
    *size = 0;
    return nullptr;
}
const uint8_t* ref_core_vram(size_t* size) {
    *size = 0;
    return nullptr;
}
const std::vector<std::string>& ref_core_options() {
    static std::vector<std::string> none;
    return none;
}

#endif
