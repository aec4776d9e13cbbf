/*
 * Keeps the pad fields of the launcher model (source, GUID, shown name, pad id, dead zone) in step
 * with the polled pads and the pad profiles kept on disk. PlayStation and N64 share one body each
 * for save, rename and delete: the public functions pick a family and a PadStore, and the shared
 * helper does the work. In those three the store is written first, between begin_write and
 * end_write, and the model's fields change only if that succeeded. The SNES part reads its
 * profiles through snes_profile_get instead. Indices named p and q count from 0.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/launcher_binds_internal.h"
#include "launcher/binds/n64_pad_binds.h"
#include "launcher/binds/vod_pad_binds.h"
#include "launcher/launcher_model.h"

using namespace binds_facade;

namespace {

// The 63 characters the model keeps and the terminator.
constexpr int kPadNameBytes = 64;

// The poll's texts are fixed fields; one filled to the brim has no terminator.
template <size_t N>
std::string_view field_text(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N));
}

// The view points into the poll's array, so it must not outlive that array.
std::string_view guid_of(const LauncherGamepadInfo& pad) {
    return field_text(pad.guid);
}

// A copy, so that c_str() is terminated even when the poll's field is full.
std::string name_of(const LauncherGamepadInfo& pad) {
    return std::string(field_text(pad.name));
}

bool pads_given(const LauncherGamepadInfo* pads, int count) {
    return pads && count > 0;
}

// The first match wins. An empty GUID would match a pad that reports none, so callers check that
// the player's GUID is not empty before they ask.
const LauncherGamepadInfo* find_pad(const LauncherGamepadInfo* pads, int count, std::string_view guid) {
    if (!pads_given(pads, count)) return nullptr;
    for (int i = 0; i < count; i++)
        if (guid_of(pads[i]) == guid) return &pads[i];
    return nullptr;
}

// Both texts go through std::string because a full field has no terminator; the temporaries live
// until set_source returns.
void assign_pad(LauncherModel* model, int p, const LauncherGamepadInfo& pad) {
    set_source(model, p, kSourceGamepad, static_cast<int>(pad.id), name_of(pad).c_str(),
               std::string(guid_of(pad)).c_str());
}

// "" and "Gamepad" stand for a pad that has no name of its own.
bool proper_name(const char* name) {
    return name && *name && std::strcmp(name, "Gamepad") != 0;
}

// The last eight characters tell pads apart in a short label: "030000005e040000" becomes
// "Controller …5e040000". A shorter GUID is shown whole, and null or empty gives the bare word.
std::string generated_name(const char* guid) {
    const size_t n = guid ? std::strlen(guid) : 0;
    if (n == 0) return "Controller";
    if (n < 8) return std::string("Controller ") + guid;
    return std::string("Controller \xE2\x80\xA6") + (guid + n - 8);
}

// Another of the eight players is a gamepad player on this pad.
bool guid_taken(const LauncherModel* model, int p, std::string_view guid) {
    // An empty GUID identifies no pad, so players without one never block each other.
    if (guid.empty()) return false;
    for (int q = 0; q < LAUNCHER_PLAYERS; q++)
        if (q != p && model->settings.player_source[q] == kSourceGamepad &&
            guid == model->settings.gamepad_guid[q])
            return true;
    return false;
}

bool is_pad_player(const LauncherModel* model, int p) {
    return model->settings.player_source[p] == kSourceGamepad;
}

// ---- one console's pad store: PlayStation or N64 ----

struct PadStore {
    // Held by value: the functions below get a pointer into this struct, so the store must live as
    // long as the call that uses its path.
    StorePath path;
    void (*name)(const char* path, const char* guid, char* out, int capacity);
    int (*is_custom)(const char* path, const char* guid);
    // Callers read a non-zero answer from save_profile, rename and remove as success.
    int (*save_profile)(const char* path, const char* guid, const char* name, int custom, int deadzone);
    int (*rename)(const char* path, const char* guid, const char* name);
    int (*remove)(const char* path, const char* guid);
};

// The initialisers go by position. The name_is_custom and delete functions have the same
// signature, so swapping them would still compile and turn a question into a removal.
PadStore vod_store() {
    return {store_beside(vod_keys_path()),  vui_vod_pad_binds_name,   vui_vod_pad_binds_name_is_custom,
            vui_vod_pad_binds_save_profile, vui_vod_pad_binds_rename, vui_vod_pad_binds_delete};
}

PadStore n64_store() {
    return {store_beside(n64_cfg_path()),   vui_n64_pad_binds_name,   vui_n64_pad_binds_name_is_custom,
            vui_n64_pad_binds_save_profile, vui_n64_pad_binds_rename, vui_n64_pad_binds_delete};
}

std::string stored_name(const PadStore& store, const char* guid) {
    // The buffer is not preset: the store's name function has to leave a terminated text in it,
    // for a GUID it does not know as well.
    char name[kPadNameBytes];
    store.name(store.path.text, guid, name, sizeof name);
    return name;
}

// The player's pad for a profile operation: player 1..8 of the console, with a pad GUID.
const char* profile_guid(const LauncherModel* model, Family family, int player) {
    if (family_of(model) != family || player < 1 || player > LAUNCHER_PLAYERS) return nullptr;
    // This points into the model's settings, so it changes with the player's field. A caller that
    // clears the field needs its own copy, as delete_gamepad makes.
    const char* guid = model->settings.gamepad_guid[player - 1];
    return *guid ? guid : nullptr;
}

void save_gamepad(LauncherModel* model, Family family, const PadStore& store, int player) {
    const char* guid = profile_guid(model, family, player);
    // Saving also needs the player to be on a gamepad at this moment; rename and delete go by the
    // GUID alone.
    if (!guid || !is_pad_player(model, player - 1)) return;
    const int p = player - 1;
    const std::string name = proper_name(model->pad_name[p])
                                 ? binds_one_line(model->pad_name[p]).substr(0, 63)
                                 : generated_name(guid);
    // Only the stored number is limited, 130 being saved as 100; the model keeps its own value.
    const int deadzone = std::clamp(model->settings.deadzone_pct[p], 0, 100);
    begin_write();
    // The custom mark is read from the store and handed straight back, so saving a profile does
    // not turn a reported name into a custom one or the reverse.
    if (!end_write(model,
                   store.save_profile(store.path.text, guid, name.c_str(),
                                      store.is_custom(store.path.text, guid), deadzone) != 0,
                   store.path.text))
        return;
    set_pad_name(model, p, name.c_str());
    if (family == Family::Vod)
        reload_player_display(model, player);
    else
        launcher_binds_refresh(model);
}

// The store receives the name as given, while set_pad_name cuts the model's copy at a line break
// and to 63 characters. After a failed write the old name stays on show.
void rename_gamepad(LauncherModel* model, Family family, const PadStore& store, int player,
                    const char* name) {
    const char* guid = profile_guid(model, family, player);
    if (!guid || !name || !*name) return;
    begin_write();
    if (end_write(model, store.rename(store.path.text, guid, name) != 0, store.path.text))
        set_pad_name(model, player - 1, name);
}

void delete_gamepad(LauncherModel* model, Family family, const PadStore& store, int player) {
    const char* held = profile_guid(model, family, player);
    if (!held) return;
    // The players' fields are cleared below; the GUID must outlive them.
    const std::string guid = held;
    begin_write();
    if (!end_write(model, store.remove(store.path.text, guid.c_str()) != 0, store.path.text)) return;
    // Several players can hold the same pad, so each gamepad player with this GUID goes back to
    // the keyboard, not just the one who asked.
    for (int q = 0; q < LAUNCHER_PLAYERS; q++)
        if (is_pad_player(model, q) && guid == model->settings.gamepad_guid[q])
            set_source(model, q, kSourceKeyboard, 0, nullptr, nullptr);
    launcher_binds_refresh(model);
}

}  // namespace

// ---- SNES --------------------------------------------------------------------------------------

void launcher_binds_hydrate_snes_pad_names(LauncherModel* model, const LauncherGamepadInfo* pads, int count) {
    // Works in two passes: gamepad players without a GUID first get a polled pad, then names are
    // filled in for those who have one. The second pass runs without a poll too, from the stored
    // profiles.
    if (family_of(model) != Family::Snes) return;
    LauncherSettings& s = model->settings;
    if (pads_given(pads, count) && can_set_source()) {
        for (int p = 0; p < 2; p++) {
            if (!is_pad_player(model, p) || s.gamepad_guid[p][0]) continue;
            const int other = 1 - p;
            // A GUID counts as held only while the other player is on a gamepad. With pads A and B
            // and two empty players, player 1 takes A, and player 2 then skips A and takes B. If A
            // is the only GUID polled, player 2 stays without a pad.
            const std::string_view held = is_pad_player(model, other) ? s.gamepad_guid[other] : "";
            for (int i = 0; i < count; i++) {
                const std::string_view guid = guid_of(pads[i]);
                if (guid.empty() || guid == held) continue;
                assign_pad(model, p, pads[i]);
                launcher_binds_apply_snes_pad_profile(model, p + 1);
                break;
            }
        }
    }
    for (int p = 0; p < 2; p++) {
        if (!is_pad_player(model, p) || !s.gamepad_guid[p][0]) continue;
        char name[kPadNameBytes];
        // A name in the stored profile wins over the polled one; with neither, the shown name
        // stays as it is.
        if (snes_profile_get(s.gamepad_guid[p], "Name", name, sizeof name)) {
            set_pad_name(model, p, name);
        } else if (const LauncherGamepadInfo* pad = find_pad(pads, count, s.gamepad_guid[p])) {
            set_pad_name(model, p, name_of(*pad).c_str());
            model->pad_id[p] = static_cast<int32_t>(pad->id);
        }
    }
}

// ---- PlayStation ---------------------------------------------------------------------------------

void launcher_binds_sync_vod_pad_sources(LauncherModel* model, const LauncherGamepadInfo* pads, int count) {
    // For each visible gamepad player this first finds a pad if the GUID is empty, then settles
    // the shown name and the pad id. It writes to the store only when a connected pad reports a
    // name that differs from the shown one.
    if (family_of(model) != Family::Vod) return;
    const PadStore store = vod_store();
    const bool given = pads_given(pads, count);
    const int visible = visible_players(model);
    for (int p = 0; p < visible; p++) {
        if (!is_pad_player(model, p)) continue;
        // A pointer into the settings, not a copy: the test after the assignment below sees the
        // GUID that set_source has just stored.
        char* guid = model->settings.gamepad_guid[p];
        if (!guid[0] && given) {
            // The fallback when each polled pad is taken or has no GUID. With one pad and two
            // empty players, both end up on that pad, unlike on the SNES.
            const LauncherGamepadInfo* pick = &pads[0];
            for (int i = 0; i < count; i++) {
                if (!guid_of(pads[i]).empty() && !guid_taken(model, p, guid_of(pads[i]))) {
                    pick = &pads[i];
                    break;
                }
            }
            assign_pad(model, p, *pick);
        } else if (!guid[0]) {
            // With no pads polled, the player gets the first profile in the store that no other
            // player holds. It is marked LAUNCHER_NO_PAD because nothing shows that the pad is
            // connected.
            const int known = vui_vod_pad_binds_known_count(store.path.text);
            for (int i = 0; i < known; i++) {
                char known_guid[VUI_PAD_GUID_BYTES] = {};
                if (!vui_vod_pad_binds_known_at(store.path.text, i, known_guid, sizeof known_guid, nullptr,
                                                0))
                    continue;
                if (known_guid[0] && guid_taken(model, p, known_guid)) continue;
                const std::string name = stored_name(store, known_guid);
                const std::string shown = proper_name(name.c_str()) ? name : generated_name(known_guid);
                set_source(model, p, kSourceGamepad, LAUNCHER_NO_PAD, shown.c_str(), known_guid);
                break;
            }
        }
        // Still empty when neither the poll nor the store had a pad to offer; there is nothing to
        // name then.
        if (!guid[0]) continue;
        const LauncherGamepadInfo* pad = find_pad(pads, count, guid);
        if (pad) {
            model->pad_id[p] = static_cast<int32_t>(pad->id);
            const std::string reported = name_of(*pad);
            // A name the user chose outranks what the pad reports, so the report is neither shown
            // nor stored for such a pad.
            if (store.is_custom(store.path.text, guid)) {
                const std::string name = stored_name(store, guid);
                if (!name.empty()) set_pad_name(model, p, name.c_str());
            } else if (proper_name(reported.c_str())) {
                // Has to be compared before set_pad_name overwrites the old name. An unchanged
                // name costs no write, so repeated syncs leave the file alone.
                if (reported != model->pad_name[p]) {
                    begin_write();
                    end_write(model,
                              vui_vod_pad_binds_remember(store.path.text, guid, reported.c_str(), -1) != 0,
                              store.path.text);
                }
                set_pad_name(model, p, reported.c_str());
            }
        } else {
            // The pad is not connected. The stored name comes first, then a proper name already on
            // show, then one made from the GUID; the old pad id is dropped because it no longer
            // stands for a polled pad.
            const std::string name = stored_name(store, guid);
            if (proper_name(name.c_str()))
                set_pad_name(model, p, name.c_str());
            else if (!proper_name(model->pad_name[p]))
                set_pad_name(model, p, generated_name(guid).c_str());
            model->pad_id[p] = LAUNCHER_NO_PAD;
        }
    }
}

// Saves a profile for each gamepad player that has a GUID, over all eight players and not just the
// visible ones, so the names and dead zones in the model are on disk before a launch.
void launcher_binds_prepare_vod_launch(LauncherModel* model, const LauncherGamepadInfo* pads, int count) {
    if (family_of(model) != Family::Vod) return;
    const PadStore store = vod_store();
    const bool given = pads_given(pads, count);
    LauncherSettings& s = model->settings;
    for (int p = 0; p < LAUNCHER_PLAYERS; p++) {
        if (!is_pad_player(model, p)) continue;
        if (!s.gamepad_guid[p][0] && given) {
            const LauncherGamepadInfo* pick = &pads[0];
            for (int i = 0; i < count; i++) {
                bool used = false;
                // Players are filled in ascending order, so a pad counts as used once an earlier
                // gamepad player holds it. If all are used, the first pad is shared.
                for (int q = 0; q < p && !used; q++)
                    used = is_pad_player(model, q) && guid_of(pads[i]) == s.gamepad_guid[q];
                if (!used) {
                    pick = &pads[i];
                    break;
                }
            }
            assign_pad(model, p, *pick);
        }
        const char* guid = s.gamepad_guid[p];
        if (!guid[0]) continue;
        const int custom = store.is_custom(store.path.text, guid);
        std::string name;
        // A custom name comes from the store. Otherwise the connected pad's own name is preferred,
        // then the shown name, then one made from the GUID.
        if (custom) {
            name = stored_name(store, guid);
            if (name.empty()) name = generated_name(guid);
        } else {
            name = proper_name(model->pad_name[p]) ? std::string(model->pad_name[p]) : generated_name(guid);
            for (int i = 0; given && i < count; i++) {
                if (guid_of(pads[i]) != guid || !pads[i].name[0]) continue;
                name = name_of(pads[i]);
                set_pad_name(model, p, name.c_str());
                model->pad_id[p] = static_cast<int32_t>(pads[i].id);
                break;
            }
        }
        // A failed save does not end the loop; the players after this one still get theirs
        // written.
        begin_write();
        end_write(model,
                  store.save_profile(store.path.text, guid, name.c_str(), custom,
                                     std::clamp(s.deadzone_pct[p], 0, 100)) != 0,
                  store.path.text);
    }
}

// Fills in names that are missing and leaves proper ones alone. It needs no poll and writes
// nothing to the store.
void launcher_binds_hydrate_vod_pad_names(LauncherModel* model) {
    if (family_of(model) != Family::Vod) return;
    const PadStore store = vod_store();
    for (int p = 0; p < LAUNCHER_PLAYERS; p++) {
        const char* guid = model->settings.gamepad_guid[p];
        if (!is_pad_player(model, p) || !guid[0] || proper_name(model->pad_name[p])) continue;
        const std::string name = stored_name(store, guid);
        // The generated name is a temporary that lasts until set_pad_name returns, which is long
        // enough for its c_str().
        set_pad_name(model, p, proper_name(name.c_str()) ? name.c_str() : generated_name(guid).c_str());
    }
}

void launcher_binds_apply_vod_pad_profile(LauncherModel* model, int player) {
    if (family_of(model) != Family::Vod) return;
    // The player is an index from 0 here and is clamped into range, whereas save, rename and
    // delete count from 1 and ignore a number out of range.
    const int p = std::clamp(player, 0, LAUNCHER_PLAYERS - 1);
    const char* guid = model->settings.gamepad_guid[p];
    if (!is_pad_player(model, p) || !guid[0]) return;
    const PadStore store = vod_store();
    const std::string name = stored_name(store, guid);
    // A profile without a proper name leaves the shown name alone; the dead zone is taken from the
    // store either way.
    if (proper_name(name.c_str())) set_pad_name(model, p, name.c_str());
    model->settings.deadzone_pct[p] = vui_vod_pad_binds_deadzone(store.path.text, guid);
    reload_player_display(model, p + 1);
}

void launcher_binds_save_vod_gamepad(LauncherModel* model, int player) {
    save_gamepad(model, Family::Vod, vod_store(), player);
}

void launcher_binds_rename_vod_gamepad(LauncherModel* model, int player, const char* name) {
    rename_gamepad(model, Family::Vod, vod_store(), player, name);
}

void launcher_binds_delete_vod_gamepad(LauncherModel* model, int player) {
    delete_gamepad(model, Family::Vod, vod_store(), player);
}

int launcher_binds_vod_known_count(void) {
    // The StorePath temporary lives until the end of the full expression, so its text can be
    // passed on directly.
    return vui_vod_pad_binds_known_count(store_beside(vod_keys_path()).text);
}

// A caller that wants only the GUID can pass null and 0 for the name, as the sync above does.
int launcher_binds_vod_known_at(int index, char* guid, int guid_capacity, char* name, int name_capacity) {
    return vui_vod_pad_binds_known_at(store_beside(vod_keys_path()).text, index, guid, guid_capacity, name,
                                      name_capacity);
}

int launcher_binds_vod_name_is_custom(const char* guid) {
    if (!guid || !*guid) return 0;
    return vui_vod_pad_binds_name_is_custom(store_beside(vod_keys_path()).text, guid);
}

// ---- N64 -----------------------------------------------------------------------------------------

void launcher_binds_save_n64_gamepad(LauncherModel* model, int player) {
    // For a model of another console profile_guid answers null, so the N64 calls then write
    // nothing.
    save_gamepad(model, Family::N64, n64_store(), player);
}

void launcher_binds_rename_n64_gamepad(LauncherModel* model, int player, const char* name) {
    rename_gamepad(model, Family::N64, n64_store(), player, name);
}

void launcher_binds_delete_n64_gamepad(LauncherModel* model, int player) {
    delete_gamepad(model, Family::N64, n64_store(), player);
}
