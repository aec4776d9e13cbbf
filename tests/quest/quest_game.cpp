// The own code of "Test Quest", the named test game, compiled into its program beside the
// shared libraries: what a title's generated code and its compiled-in plugins do with the
// content extensions, kept as small as the end-to-end tests need.
//
// - The title's variant "quest" (module "main") and the program module "quest-alt" of its second
//   form (tests/roms/test_quest_alt.s), which a mod package may declare as a variant; the variant
//   selector runs while the ROM's selector byte ($7E:0300) is 1, is painted over every finished
//   frame by the descriptor's draw hook, and a confirmed choice restarts the machine with the
//   variant's image through the generic frame driver.
// - Plugin "quest.text": the text translation of its feature's package ("translation.toml" in
//   the package folder, language from the feature's option "language").
// - Plugin "quest.voice": the voice of its feature's package ("voice.raw" in the package folder:
//   signed 16-bit little-endian mono samples at 16,000 Hz), looped at the gain of the feature's
//   option "gain" (percent).
//
// Everything runs on the emulation thread: the registrations at static initialisation, the rest
// from the mod runtime's activation and frame tick. Lines on standard error start with "[quest]".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "content/content_variant.h"
#include "content/mod_audio.h"
#include "content/program_module.h"
#include "content/snes_text_xlate.h"
#include "content/variant_select.h"
#include "host/host_main.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime_c.h"
#include "mods/mod_selection.h"
#include "mods/mod_state.h"
#include "quest_identity.h"
#include "quest_roms.h"
#include "runtime/joypad.h"
#include "runtime/rtl_machine.h"
#include "runtime/snes.h"
#include "runtime/widescreen.h"
#include "shell/util.h"

namespace {

constexpr uint32_t kSelectorByte = 0x0300;
constexpr uint32_t kVoiceRate = 16000;

// The second form has no compiled code: every row is missing and the interpreter runs it.
const CpuDispatchEntry kNoRows[1] = {};
const SnesProgramModule kAltModule = {
    "quest-alt", nullptr, kNoRows, 0, nullptr, 0, QUEST_ALT_ROM_SIZE, {QUEST_ALT_ROM_SHA256_BYTES}};

std::vector<uint8_t> s_launched;  // the ROM the host started, for the variant checks
int s_voice_clip = 0;
bool s_voice_playing = false;
int s_voice_gain = 100;
uint32_t s_voice_generation = 0;

// The package and feature whose enabled feature named `plugin` in the last commit.
bool own_feature(const char* plugin, std::string* package, std::string* feature) {
    for (const Pellory::ResolvedPlugin& p : Pellory::state().committed.plugins) {
        if (p.plugin_id != plugin) continue;
        *package = p.package_id;
        *feature = p.feature_id;
        return true;
    }
    return false;
}

// The package's folder joined with `name`; "" when the package has none.
std::string package_file(const std::string& package, const char* name) {
    char root[1024];
    if (!snes_mod_runtime_package_root_c(package.c_str(), nullptr, root, sizeof root)) return "";
    return std::string(root) + "/" + name;
}

std::string option_value(const std::string& package, const std::string& feature, const char* option) {
    char value[128] = "";
    snes_mod_runtime_feature_option_value_c(package.c_str(), feature.c_str(), option, value, sizeof value);
    return value;
}

// ---- variants ------------------------------------------------------------------------------------

void start_variant(SnesVariant* variant, int profile) {
    uint8_t* image = nullptr;
    uint64_t length = 0;
    int owned = 0;
    char message[160];
    if (!snes_variant_prepare(variant->id, profile, s_launched.data(), s_launched.size(), &image, &length,
                              &owned, message, sizeof message)) {
        std::fprintf(stderr, "[quest] variant '%s' not started: %s\n", variant->id, message);
        return;
    }
    // The cartridge keeps its own copy; the machine restarts on it at the next frame.
    const bool loaded = g_snes && snes_loadRom(g_snes, image, static_cast<int>(length));
    if (owned) std::free(image);
    if (!loaded) {
        std::fprintf(stderr, "[quest] variant '%s': its image did not load\n", variant->id);
        return;
    }
    rtl_machine_bind_cartridge(g_snes);
    RtlReset(1);
    snes_variant_selector_sync();
    if (snes_generic_frame_driver_runs(g_rtl_game_info))
        std::fprintf(stderr, "[quest] variant '%s' runs on the generic frame driver\n", variant->id);
}

// The selector sees each frame's pad word after the frame ran: the game reads no pad, so the
// buttons it takes need not be kept from it.
void variant_frame(void) {
    snes_variant_selector_filter_input(joypad_get_pad(0), g_ram);
    SnesVariant* variant = nullptr;
    int profile = 1;
    if (snes_variant_selector_take_switch(&variant, &profile) && variant) start_variant(variant, profile);
}

// Each activation: a voice of the last one is gone, the variants are checked against the
// launched ROM, and the selector runs.
void quest_activation(void) {
    snes_mod_audio_unregister(s_voice_clip);
    s_voice_clip = 0;
    s_voice_playing = false;
    if (s_launched.empty() && g_rom_path) {
        size_t length = 0;
        if (char* rom = ReadWholeFile(g_rom_path, &length)) {
            s_launched.assign(rom, rom + length);
            std::free(rom);
        }
    }
    snes_variant_refresh(s_launched.data(), s_launched.size());
    snes_variant_selector_sync();
    snes_mod_register_frame_callback(variant_frame);
}

// ---- text ------------------------------------------------------------------------------------------

void text_activate(void) {
    std::string package, feature;
    if (!own_feature("quest.text", &package, &feature)) return;
    const std::string table = package_file(package, "translation.toml");
    const std::string language = option_value(package, feature, "language");
    if (!snes_text_xlate_init_c(table.c_str(), language.c_str())) {
        std::fprintf(stderr, "[quest] translation not loaded: %s\n", snes_text_xlate_last_error_c());
        return;
    }
    std::fprintf(stderr, "[quest] translation '%s' from %s\n", language.c_str(), package.c_str());
    snes_mod_register_frame_callback(snes_text_xlate_on_frame_c);
}

// ---- voice ------------------------------------------------------------------------------------------

// A reset or a state load silences every mod voice; the loop starts again on the next frame.
void voice_frame(void) {
    const uint32_t generation = snes_mod_audio_reset_generation();
    if (s_voice_clip == 0 || (s_voice_playing && generation == s_voice_generation)) return;
    s_voice_generation = generation;
    s_voice_playing = snes_mod_audio_play_loop(s_voice_clip, s_voice_gain, 0, 0) != 0;
}

void voice_activate(void) {
    std::string package, feature;
    if (!own_feature("quest.voice", &package, &feature)) return;
    const std::string gain = option_value(package, feature, "gain");
    s_voice_gain = gain.empty() ? 100 : std::atoi(gain.c_str());
    {
        size_t length = 0;
        char* raw = ReadWholeFile(package_file(package, "voice.raw").c_str(), &length);
        if (!raw) length = 0;
        std::vector<int16_t> samples(length / 2);
        for (size_t i = 0; i < samples.size(); i++)
            samples[i] = static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) |
                                              static_cast<uint8_t>(raw[2 * i + 1]) << 8);
        std::free(raw);
        s_voice_clip = samples.empty()
                           ? 0
                           : snes_mod_audio_register_pcm_s16(
                                 samples.data(), static_cast<uint32_t>(samples.size()), kVoiceRate, 1);
        if (s_voice_clip == 0) {
            std::fprintf(stderr, "[quest] voice of %s not loaded\n", package.c_str());
            return;
        }
    }
    std::fprintf(stderr, "[quest] voice from %s at %d%%\n", package.c_str(), s_voice_gain);
    snes_mod_register_frame_callback(voice_frame);
}

// ---- registration -------------------------------------------------------------------------------------

const bool s_registered = [] {
    snes_program_module_register(&kAltModule);
    snes_variant_register_builtin("quest", "Test Quest", "main", "quest", 0, 1, kSelectorByte, 1);
    snes_mod_register_reset_callback(quest_activation);
    snes_mod_register_activation_plugin("quest.text", text_activate);
    snes_mod_register_activation_plugin("quest.voice", voice_activate);
    return true;
}();

}  // namespace

// The picture as the host draws it, with the selector over it while it shows.
int quest_draw_frame(uint32_t* destination, int32_t pitch_bytes, const void* pixels, int32_t width,
                     int32_t height, double) {
    RtlWidescreenPresent(destination, pitch_bytes, pixels, width, height);
    snes_variant_selector_draw(destination, pitch_bytes, width, height);
    return 1;
}
