/*
 * Changes the peripheral and save part of the launcher model in place: memory cards, multitap,
 * transfer paks, the battery save, and simpler options down to the light gun. Calls with no model,
 * a bad slot or port, or an option the host does not offer do nothing or return a neutral answer.
 * Choosing a card or pak file stores the path first and then inspects it, because the inspection
 * works from the stored settings. The battery save calls share the path and size that
 * lm_find_rom_save records for the chosen ROM, so it has to run first. Import and clear leave
 * their outcome as text in the model instead of returning it.
 */
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_files.h"
#include "launcher/launcher_model.h"
#include "launcher/memcard.h"
#include "platform/platform_diag.h"
#include "platform/platform_fs.h"
#include "runtime/common_rtl.h"

namespace {

// A save file larger than this is no save of any console the launcher serves.
constexpr size_t kMaxImportedSave = size_t{16} << 20;
// Room for "<save>.bak", terminator included.
constexpr size_t kBackupPathBytes = 600;

// A profile with no id counts as no match, which also keeps a null pointer out of strcmp. The
// multitap rules hang on this test.
bool is_psx(const LauncherModel* m) {
    return m->profile && m->profile->id && std::strcmp(m->profile->id, "vod") == 0;
}

bool valid_slot(const LauncherModel* m, int slot) {
    return m && slot >= 0 && slot < LAUNCHER_MEMCARD_SLOTS;
}

// The bound moves with the visible player count, so a port that was valid can be refused after the
// multitap is switched off.
bool valid_port(const LauncherModel* m, int player) {
    return m && player >= 0 && player < launcher_model_pak_ports(m);
}

int clamp(int value, int lo, int hi) {
    return value < lo ? lo : value > hi ? hi : value;
}

// Anything nonzero becomes 0, including -1. Settings that store "off" as -1 therefore need their
// own toggles, as the stylus and the transfer paks have.
int flip(int32_t value) {
    return value ? 0 : 1;
}

// Block i becomes bit i, so used blocks 0 and 3 give 1 + 8 = 9. With 15 blocks the top bit stays
// clear.
uint16_t block_mask(const LauncherMemcardInfo& info) {
    uint16_t mask = 0;
    for (int i = 0; i < 15; i++) {
        if (info.block_used[i]) mask = static_cast<uint16_t>(mask | (1u << i));
    }
    return mask;
}

// The text without leading and trailing spaces and tabs, cut to capacity - 1 characters.
void store_trimmed(char* out, size_t capacity, const char* text) {
    // A std::string cannot be built from a null pointer, so null is taken as empty text.
    std::string t = text ? text : "";
    const size_t first = t.find_first_not_of(" \t");
    const size_t last = t.find_last_not_of(" \t");
    // Text of nothing but blanks has no first character to keep and becomes empty. Otherwise both
    // ends are included: "  ab c " has first 2 and last 5, so 4 characters are kept and the inner
    // space survives.
    t = first == std::string::npos ? std::string() : t.substr(first, last - first + 1);
    safe_copy(out, capacity, t.c_str());
}

// The buffer must hold kBackupPathBytes. With ".bak" and the terminator added, the longest save
// path that fits has 595 characters; on a longer one the buffer is left unwritten.
bool backup_path(const char* save, char* out) {
    const std::string bak = std::string(save) + ".bak";
    if (bak.size() >= kBackupPathBytes) return false;
    std::memcpy(out, bak.c_str(), bak.size() + 1);
    return true;
}

}  // namespace

// ---- memory cards ------------------------------------------------------------------------------

void lm_inspect_memcard(LauncherModel* model, int slot) {
    // The flags drop before anything can fail, so a missing inspector, an empty path or a failed
    // look leaves the slot as not inspected, not showing the previous card's state. The old block
    // mask may stay behind; launcher_model_memcard_blocks_used reads it only while
    // memcard_inspected is set.
    if (!valid_slot(model, slot)) return;
    model->memcard_inspected[slot] = 0;
    model->memcard_formatted[slot] = 0;
    const char* path = model->settings.memcard_path[slot];
    if (!model->memcard_inspect || !path[0]) return;
    LauncherMemcardInfo info;
    // Zeroed so that a field the inspector does not fill in reads as unused or unformatted.
    std::memset(&info, 0, sizeof info);
    if (!model->memcard_inspect(path, &info)) return;
    model->memcard_blocks[slot] = block_mask(info);
    model->memcard_formatted[slot] = info.formatted != 0;
    model->memcard_inspected[slot] = 1;
}

// The result is a bit mask with one bit per block, not a count. An inspected card wins, then a
// card known to be empty, then the profile's own inspector, then the sample.
int launcher_model_memcard_blocks_used(const LauncherModel* model, int slot) {
    if (!valid_slot(model, slot)) return 0;
    if (model->memcard_inspected[slot]) return model->memcard_blocks[slot];
    // When the host has an inspector but it could not read this card, the slot shows no used
    // blocks; the sample is not for such hosts.
    if (model->memcard_created[slot] || model->memcard_inspect) return 0;
    if (model->profile && model->profile->memcard_inspect) {
        LauncherMemcardInfo info;
        std::memset(&info, 0, sizeof info);
        // The model is const here, so this answer is not kept and the profile's inspector runs
        // again on the next call.
        if (model->profile->memcard_inspect(model->settings.memcard_path[slot], &info))
            return block_mask(info);
    }
    // A sample card for hosts that cannot look inside one: blocks 0, 2 and 5 in slot 1,
    // blocks 0 and 3 in slot 2.
    return slot == 0 ? 37 : 9;
}

void launcher_model_set_memcard_path(LauncherModel* model, int slot, const char* path) {
    if (!valid_slot(model, slot)) return;
    safe_copy(model->settings.memcard_path[slot], LAUNCHER_PATH_BYTES, path);
    // The chosen file may hold saves, so the slot no longer counts as a card just created. Without
    // this, an uninspected card would be reported as empty.
    model->memcard_created[slot] = 0;
    lm_inspect_memcard(model, slot);
}

void launcher_model_toggle_memcard(LauncherModel* model, int slot) {
    if (!valid_slot(model, slot)) return;
    model->settings.memcard_enabled[slot] = flip(model->settings.memcard_enabled[slot]);
}

void launcher_model_new_memcard(LauncherModel* model, int slot, const char* path) {
    if (!valid_slot(model, slot) || !path || !*path) return;
    // A path the slot cannot hold whole would leave the model naming some other file than
    // the card just written.
    if (std::strlen(path) >= LAUNCHER_PATH_BYTES) return;
    // The file is formatted before the slot changes, so a failure leaves the slot on its former
    // card.
    if (vantrelui_memcard_format_file(path) != 0) return;
    safe_copy(model->settings.memcard_path[slot], LAUNCHER_PATH_BYTES, path);
    model->memcard_blocks[slot] = 0;
    model->memcard_formatted[slot] = 0;
    model->memcard_inspected[slot] = 0;
    lm_inspect_memcard(model, slot);
    // Marks the card as known to be empty. Where no inspector answers, this makes the used blocks
    // 0 instead of the profile's answer or the sample.
    model->memcard_created[slot] = 1;
}

// ---- multitap, players and the stylus ----------------------------------------------------------

int launcher_model_multitap_available(const LauncherModel* model) {
    return model && model->player_count > 2 && is_psx(model) ? 1 : 0;
}

// The stored setting is masked, not cleared, while the multitap is unavailable, so the choice
// returns when it becomes available again.
int launcher_model_multitap_enabled(const LauncherModel* model) {
    return launcher_model_multitap_available(model) && model->settings.multitap_enabled ? 1 : 0;
}

void launcher_model_toggle_multitap(LauncherModel* model) {
    if (!launcher_model_multitap_available(model)) return;
    model->settings.multitap_enabled = flip(model->settings.multitap_enabled);
    const int visible =
        model->settings.multitap_enabled ? clamp(model->player_count, 1, LAUNCHER_PLAYERS) : 2;
    // config_player counts from 0 and must stay on a visible player. With player 3 selected,
    // switching the multitap off leaves 2 visible and moves the selection to 1.
    if (model->config_player >= visible) model->config_player = visible - 1;
}

// The answer lies between 2 and 8 whichever source gives it.
int launcher_model_netplay_room_max_players(const LauncherModel* model, int lan) {
    if (!model) return 2;
    const VantrelLauncherCNetplayCallbacks* cb = model->netplay_callbacks;
    if (model->netplay_on && cb && cb->create_max_slots) {
        const int answer = cb->create_max_slots(cb->user_data, lan ? 1 : 0);
        // A host answer of 1 or less is not usable for a room and falls through to the game's own
        // player count, where 0 gives 2, 5 gives 5 and 12 gives 8.
        if (answer > 1) return answer > 8 ? 8 : answer;
    }
    return model->player_count <= 1 ? 2 : model->player_count > 8 ? 8 : model->player_count;
}

int launcher_model_visible_player_count(const LauncherModel* model) {
    if (!model) return 1;
    const int count = clamp(model->player_count, 1, LAUNCHER_PLAYERS);
    // Without the multitap such a console shows two players however many the game takes.
    // launcher_model_toggle_multitap works out the same number for its selection, so the two must
    // change together.
    if (count > 2 && is_psx(model) && !model->settings.multitap_enabled) return 2;
    return count;
}

int launcher_model_multitap_analog_available(const LauncherModel* model) {
    if (!launcher_model_multitap_available(model)) return 0;
    // Only a default pad type of 2 shared by all players rules the option out. Where the type is
    // chosen per player, some player may have another one.
    const bool every_pad_digital = !model->pad_type_per_player && model->default_pad_type == 2;
    return every_pad_digital ? 0 : 1;
}

int launcher_model_multitap_analog_enabled(const LauncherModel* model) {
    return launcher_model_multitap_analog_available(model) && model->settings.multitap_analog ? 1 : 0;
}

void launcher_model_toggle_multitap_analog(LauncherModel* model) {
    if (!launcher_model_multitap_analog_available(model)) return;
    model->settings.multitap_analog = flip(model->settings.multitap_analog);
}

int launcher_model_virtual_stylus_available(const LauncherModel* model) {
    return model && model->virtual_stylus_offered ? 1 : 0;
}

int launcher_model_virtual_stylus_enabled(const LauncherModel* model) {
    // Zero reads as on; only a negative value is off.
    return launcher_model_virtual_stylus_available(model) && model->settings.virtual_stylus >= 0 ? 1 : 0;
}

void launcher_model_toggle_virtual_stylus(LauncherModel* model) {
    if (!launcher_model_virtual_stylus_available(model)) return;
    // Off has to be stored as -1, since a 0 would read as on again.
    model->settings.virtual_stylus = model->settings.virtual_stylus < 0 ? 1 : -1;
}

// ---- transfer paks -------------------------------------------------------------------------

int launcher_model_pak_ports(const LauncherModel* model) {
    if (!model) return 0;
    const int visible = launcher_model_visible_player_count(model);
    const bool every_player = model->profile && model->profile->has_paks;
    // With has_paks every visible player gets a port; otherwise the smaller number wins, so 4
    // visible players and a pak_port_count of 1 give one port.
    const int ports = every_player || visible < model->pak_port_count ? visible : model->pak_port_count;
    return clamp(ports, 0, LAUNCHER_TPAK_PORTS);
}

void launcher_model_set_tpak_rom(LauncherModel* model, int player, const char* path) {
    if (!valid_port(model, player)) return;
    safe_copy(model->settings.tpak_rom_path[player], LAUNCHER_PATH_BYTES, path);
    // Picking a ROM switches the pak on even if it was switched off before. An empty path leaves
    // the switch as it was.
    if (model->settings.tpak_rom_path[player][0]) model->settings.tpak_enabled[player] = 1;
    lm_inspect_tpak(model, player);
}

void launcher_model_set_tpak_save(LauncherModel* model, int player, const char* path) {
    if (!valid_port(model, player)) return;
    safe_copy(model->settings.tpak_save_path[player], LAUNCHER_PATH_BYTES, path);
    lm_inspect_tpak(model, player);
}

void launcher_model_clear_tpak(LauncherModel* model, int player) {
    if (!valid_port(model, player)) return;
    model->settings.tpak_rom_path[player][0] = '\0';
    model->settings.tpak_save_path[player][0] = '\0';
    // Zero, not -1: the pak goes back to following its ROM path, which is now empty and so reads
    // as off.
    model->settings.tpak_enabled[player] = 0;
    lm_inspect_tpak(model, player);
}

int launcher_model_tpak_enabled(const LauncherModel* model, int player) {
    if (!valid_port(model, player)) return 0;
    // Three states: positive is on, negative is off, and 0 means no explicit choice, so the pak is
    // on exactly when a ROM path is set.
    const int32_t chosen = model->settings.tpak_enabled[player];
    if (chosen != 0) return chosen > 0 ? 1 : 0;
    return model->settings.tpak_rom_path[player][0] ? 1 : 0;
}

void launcher_model_toggle_tpak(LauncherModel* model, int player) {
    if (!valid_port(model, player)) return;
    // Works from the effective state, not the stored one. With 0 stored and a ROM set the pak
    // reads as on, so the toggle stores -1; a plain flip would store 1 and change nothing.
    model->settings.tpak_enabled[player] = launcher_model_tpak_enabled(model, player) ? -1 : 1;
}

// ---- audio device and the game's save ----------------------------------------------------------

void launcher_model_set_audio_device(LauncherModel* model, const char* name) {
    if (!model) return;
    safe_copy(model->settings.audio_device, sizeof model->settings.audio_device, name);
}

// The pointer may lead into the model's settings, so its text changes with the next
// launcher_model_set_audio_device.
const char* launcher_model_audio_device_label(const LauncherModel* model) {
    if (!model || !model->settings.audio_device[0]) return "(system default)";
    return model->settings.audio_device;
}

const char* launcher_model_sram_path(const LauncherModel* model) {
    if (!model) return "";
    // A host that finds saves per ROM is the only source here, even when its path is empty.
    // Falling back to sram_path would show a save that is not this ROM's.
    if (model->rom_save_file) return model->rom_sram_path;
    return model->sram_path ? model->sram_path : "";
}

bool launcher_model_sram_to_load(const LauncherModel* model, char* out, size_t capacity) {
    const char* save = launcher_model_sram_path(model);
    // The recorded size goes along only when the path came from rom_save_file. A null model gives
    // an empty path and an unknown size.
    const int32_t sram_size = model && model->rom_save_file ? model->rom_sram_size : RTL_SRAM_SIZE_UNKNOWN;
    return RtlSramFileToLoad(save, sram_size, out, capacity);
}

// Forgets what the last Clear or Import said: it belongs to the save shown then.
static void forget_clear(LauncherModel* model) {
    model->sram_cleared_name[0] = '\0';
    model->sram_cleared_also[0] = '\0';
    model->sram_clear_error[0] = '\0';
    model->sram_import_error[0] = '\0';
}

// The file name of a path: the text after its last slash.
static const char* name_of(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Only records the message; the caller still has to return.
static void refuse_import(LauncherModel* model, const std::string& why) {
    safe_copy(model->sram_import_error, sizeof model->sram_import_error, why.c_str());
}

// Path, size and messages are reset before the early returns, so a ROM without a battery save, or
// a disc, does not keep what was found for the previous choice.
void lm_find_rom_save(LauncherModel* model) {
    if (!model) return;
    model->rom_sram_path[0] = '\0';
    model->rom_sram_size = RTL_SRAM_SIZE_UNKNOWN;
    forget_clear(model);
    if (!model->has_sram || !model->rom_selected || lm_disc_media(model)) return;
    if (!model->rom_save_file) {
        // Such a host can tell the size but not a file of its own, so rom_sram_path stays empty
        // and launcher_model_sram_path gives the shared sram_path.
        if (model->rom_sram_size_of) model->rom_sram_size = model->rom_sram_size_of(model->rom_path);
        return;
    }
    // Passes 0, as this is only a lookup; the import passes 1 to have the folder made ready.
    if (!model->rom_save_file(model->rom_path, 0, model->rom_sram_path, sizeof model->rom_sram_path,
                              &model->rom_sram_size))
        model->rom_sram_path[0] = '\0';
    // The host's callback filled this buffer, so its end is terminated here whatever was written.
    model->rom_sram_path[sizeof model->rom_sram_path - 1] = '\0';
}

// Once past the first check, an empty sram_import_error on return means the save was written.
void launcher_model_import_sram(LauncherModel* model, const char* path) {
    if (!path || !path[0] || !launcher_model_sram_path(model)[0]) return;
    forget_clear(model);
    // Anything its run would not load (a file of another size than the cartridge's SRAM, where
    // that is known) and anything but a plausible save (a folder, an empty or a huge file) is
    // refused before the current save is touched.
    const std::string name = name_of(path);
    const int32_t sram_size =
        model->rom_save_file || model->rom_sram_size_of ? model->rom_sram_size : RTL_SRAM_SIZE_UNKNOWN;
    // Zero is a definite answer: no battery save. A positive size has to match exactly further
    // down, and a negative one skips that comparison.
    if (sram_size == 0) {
        refuse_import(model, "this game has no battery save");
        return;
    }
    std::vector<uint8_t> data;
    // EFBIG marks a file above kMaxImportedSave, 16 << 20 or 16777216 bytes; other errors are
    // reported in the system's words.
    if (!platform_read_regular_file(path, kMaxImportedSave, &data)) {
        refuse_import(model, errno == EFBIG ? name + " is too large for a battery save"
                                            : name + " cannot be read: " + std::strerror(errno));
        return;
    }
    if (data.empty()) {
        refuse_import(model, name + " is empty");
        return;
    }
    // For a save of 8192 bytes, a file of 8704 is refused. Testing for a positive size first keeps
    // a negative value out of the unsigned cast.
    if (sram_size > 0 && data.size() != static_cast<size_t>(sram_size)) {
        refuse_import(model, name + " holds " + std::to_string(data.size()) +
                                 " bytes; this game's battery save holds " + std::to_string(sram_size));
        return;
    }
    // The chosen ROM's folder is made ready, and the save file asked for again: the shared
    // folder may have been taken by another ROM since it was shown.
    if (model->rom_save_file) {
        // This is the model's own field, so the path on show follows whatever the host answers
        // now.
        char* own = model->rom_sram_path;
        const bool found = model->rom_save_file(model->rom_path, 1, own, sizeof model->rom_sram_path,
                                                &model->rom_sram_size) != 0;
        own[sizeof model->rom_sram_path - 1] = '\0';
        if (!found) {
            // With the path emptied, further imports stop at the first check until
            // lm_find_rom_save finds a path again.
            own[0] = '\0';
            refuse_import(model, "the save folder of this ROM cannot be made ready");
            return;
        }
    }
    // Read only now, because the step above may have changed the path.
    const char* save = launcher_model_sram_path(model);
    if (platform_file_exists(save)) {
        char bak[kBackupPathBytes];
        const bool named = backup_path(save, bak);
        // The current save must have its copy before it is replaced; if that fails, the import
        // ends with the save untouched.
        if (!named || !lm_copy_file(save, bak)) {
            // When backup_path refuses, bak was not filled in and must not be read, so the message
            // uses general words instead.
            refuse_import(model, std::string("the current save could not be kept as ") +
                                     (named ? name_of(bak) : "its backup"));
            return;
        }
    }
    // A save.srm linked into another folder stays that link; the file it leads to takes the save.
    if (!platform_replace_file_with(save, data.data(), data.size(), 0666,
                                    PLATFORM_REPLACE_SYNC | PLATFORM_REPLACE_THROUGH_LINK))
        refuse_import(model, std::string(name_of(save)) + " could not be written: " + std::strerror(errno));
}

// The save and its backup leave for names of their own that no run reads (a run without
// save.srm loads the backup), each in one rename, so no failure can lose either.
void launcher_model_clear_sram(LauncherModel* model) {
    const char* save = launcher_model_sram_path(model);
    char bak[kBackupPathBytes];
    // A backup alone is enough to go on, as a run would load it.
    if (!save[0] || !backup_path(save, bak) || (!platform_file_exists(save) && !platform_file_exists(bak)))
        return;
    // Comes after the check, so a call with nothing to clear leaves the earlier messages standing.
    forget_clear(model);
    char loaded[kBackupPathBytes];
    // Has to be asked before the files are moved, since afterwards neither name leads to the save
    // that a run would have loaded.
    const bool from_backup =
        launcher_model_sram_to_load(model, loaded, sizeof loaded) && std::strcmp(loaded, bak) == 0;
    RtlKeptSave kept;
    if (!RtlKeepSaveAside(save, "cleared", true, &kept)) {
        std::string why = std::strerror(kept.error);
        if (kept.backup[0])
            why += std::string("; its backup could not go back and is kept as ") + name_of(kept.backup);
        safe_copy(model->sram_clear_error, sizeof model->sram_clear_error, why.c_str());
        platform_diag("launcher", "[launcher] could not clear the save %s: %s", save,
                      model->sram_clear_error);
        return;
    }
    // The first name shown belongs to the file a run would have loaded. If the save was passed
    // over for its backup, the backup is named first and the save goes to sram_cleared_also; if
    // only a backup existed, it is named alone.
    const bool save_first = !from_backup && kept.save[0];
    safe_copy(model->sram_cleared_name, sizeof model->sram_cleared_name,
              name_of(save_first ? kept.save : kept.backup));
    const char* also = save_first ? kept.backup : kept.save;
    if (also[0]) safe_copy(model->sram_cleared_also, sizeof model->sram_cleared_also, name_of(also));
}

// ---- MSU-1, solar sensor, scaling, HD pack ------------------------------------------------------

void launcher_model_toggle_msu1(LauncherModel* model) {
    if (!model || !model->msu1_supported) return;
    model->settings.msu1_enabled = flip(model->settings.msu1_enabled);
}

void launcher_model_set_msu1_dir(LauncherModel* model, const char* path) {
    if (!model) return;
    safe_copy(model->settings.msu1_dir, LAUNCHER_PATH_BYTES, path);
}

void launcher_model_set_solar_zip(LauncherModel* model, const char* text) {
    if (!model || !model->solar_offered) return;
    store_trimmed(model->settings.solar_zip, sizeof model->settings.solar_zip, text);
}

void launcher_model_set_solar_country(LauncherModel* model, const char* text) {
    if (!model || !model->solar_offered) return;
    store_trimmed(model->settings.solar_country, sizeof model->settings.solar_country, text);
}

void launcher_model_set_solar_source(LauncherModel* model, int source) {
    if (!model || !model->solar_offered) return;
    // Any nonzero source is stored as 1.
    model->settings.solar_source = source ? 1 : 0;
}

void launcher_model_set_solar_manual_step(LauncherModel* model, int step) {
    if (!model || !model->solar_offered) return;
    // Steps outside 0 to 8 are pulled to the nearer end, so 12 becomes 8.
    model->settings.solar_manual_step = clamp(step, 0, 8);
}

void launcher_model_set_solar_full_sun(LauncherModel* model, int value) {
    if (!model || !model->solar_offered) return;
    // Held between 300 and 1200, so 150 becomes 300.
    model->settings.solar_full_sun = clamp(value, 300, 1200);
}

void launcher_model_toggle_integer_scale(LauncherModel* model) {
    if (!model || !model->integer_scale_offered) return;
    model->settings.integer_scale = flip(model->settings.integer_scale);
}

void launcher_model_toggle_hdpack(LauncherModel* model) {
    if (!model || !model->hdpack_offered) return;
    model->settings.hdpack_enabled = flip(model->settings.hdpack_enabled);
}

void launcher_model_set_hdpack_dir(LauncherModel* model, const char* path) {
    if (!model) return;
    safe_copy(model->settings.hdpack_dir, LAUNCHER_PATH_BYTES, path);
}

// ---- light gun ---------------------------------------------------------------------------------

namespace {

// Hosts that keep bindings in the settings block get the switch there; the others in the
// binding file, which takes both switches at once.
void store_zapper(LauncherModel* model, uint8_t LauncherModel::*flag, int32_t LauncherSettings::*setting) {
    if (!model || !model->zapper_offered) return;
    // The flag changes first, because both ways of storing it below read the new value.
    model->*flag = model->*flag ? 0 : 1;
    if (!model->bindings_in_settings) {
        launcher_binds_set_zapper(model->zapper_mouse, model->zapper_crosshair);
    } else {
        // Off is stored as -1, which keeps it distinct from a setting of 0.
        model->settings.*setting = model->*flag ? 1 : -1;
    }
}

}  // namespace

// The two member pointers must name the same switch, since the new value of the first is what gets
// stored in the second.
void launcher_model_toggle_zapper_mouse(LauncherModel* model) {
    store_zapper(model, &LauncherModel::zapper_mouse, &LauncherSettings::zapper_mouse);
}

void launcher_model_toggle_zapper_crosshair(LauncherModel* model) {
    store_zapper(model, &LauncherModel::zapper_crosshair, &LauncherSettings::zapper_crosshair);
}
