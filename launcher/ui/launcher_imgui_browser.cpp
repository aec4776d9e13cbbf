// The built-in file browser: the launcher's own chooser of a file to open, a name to save under
// or a folder, drawn with ImGui where no desktop dialog serves. One request at a time.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"

// Runs one browsing request from opening to answer, with the fields and messages held in g_picker.
// open_builtin_picker fills that state and chooses a start folder;
// draw_builtin_rom_picker_contents then draws it frame by frame and lets one action per frame
// change it. The rows come from a cached listing in s_listing, re-read when the folder text, kind
// or request serial differs, when s_stale is set, or when the cache has aged out. A confirmed path
// or a cancel ends in builtin_picker_finish, which clears the state and then calls the request's
// callback.
BuiltinPicker g_picker;

namespace {

namespace fs = std::filesystem;

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

// The browser's one-line messages.
constexpr char kNoFolder[] = "That folder does not exist or cannot be opened.";
constexpr char kUnableToOpen[] = "Unable to open this folder.";
constexpr char kOpenFolderFirst[] = "Open an existing folder first.";
constexpr char kTypeName[] = "Type a file name to save as.";
constexpr char kNoTargetFolder[] = "That folder does not exist.";
constexpr char kExists[] = "That file already exists. Press Overwrite to replace it.";
constexpr char kIsFolder[] = "That is a folder; type a file name.";
constexpr char kTooLong[] = "That path is too long.";

// The folder shown is read again after this long even when nothing was done, so files that
// appear or go outside the launcher show up. A folder of 10,000 entries takes several
// milliseconds to list and sort; a frame over the cached listing takes a small part of one.
constexpr double kRelistSeconds = 0.5;

// The listing of the folder text it was read for.
struct Listing {
    std::string dir;
    int32_t kind = PICK_OPEN;
    uint64_t serial = 0;   // the request it was read for
    double read_at = 0.0;  // ImGui time
    // False until the first listing is read; relist_if_due sets it and nothing here clears it.
    bool valid = false;
    // Result of the last read. When false, entries is empty and draw_listing shows a message
    // instead of rows.
    bool opened = false;
    std::vector<PickerEntry> entries;
    // Runs index for index with entries, so the two must be rebuilt together.
    std::vector<std::string> shown;  // the row text of each entry
};
Listing s_listing;
uint64_t s_serial = 1;  // bumped for every request shown
bool s_stale = false;   // an action asks for a fresh listing

// Changes A to Z alone, so the bytes of multi-byte UTF-8 characters pass through untouched. Names
// differing in the case of accented letters therefore stay different.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// The comparison is strict to leave room for the closing null: a buffer of 8 takes a path of at
// most 7 bytes.
bool fits(const std::string& path, size_t capacity) {
    return path.size() < capacity;
}

void set_message(const char* text) {
    utf8_copy(g_picker.message, sizeof g_picker.message, tr(text));
}

// Null, empty and failed queries all give false, with no exception thrown. A link to a folder
// counts as a folder.
bool is_folder(const char* path) {
    std::error_code ec;
    return path && *path && fs::is_directory(fs::path(path), ec);
}

bool regular_file_at(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The type of a listed entry: the listing's own when it knows one that is no link, else what
// a status query following links answers; not_found when that fails.
fs::file_type entry_type(const fs::directory_entry& entry) {
    std::error_code ec;
    if (entry.is_directory(ec)) return fs::file_type::directory;
    if (ec) return fs::file_type::not_found;
    if (entry.is_regular_file(ec)) return fs::file_type::regular;
    if (ec) return fs::file_type::not_found;
    const fs::file_status status = entry.status(ec);
    // A link whose target is gone gives not_found, and builtin_picker_read_folder leaves such
    // entries out.
    if (ec || !fs::exists(status)) return fs::file_type::not_found;
    return status.type();
}

// The row text: a folder's name behind "[Folder] "; bytes that would break the row (line
// breaks and other controls) shown as '?'.
std::string row_text(const PickerEntry& entry) {
    std::string name = fs::path(entry.path).filename().string();
    // The cast matters where char is signed: without it, bytes of 0x80 and above would be
    // negative, fall below 0x20 and turn non-ASCII names into question marks.
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return entry.is_dir ? std::string("[Folder] ") + name : name;
}

void relist_if_due() {
    const double now = ImGui::GetTime();
    Listing& l = s_listing;
    // The patterns are not compared here because they change along with the serial. With the rest
    // unchanged, a listing read at 10.0 serves until 10.5.
    if (l.valid && !s_stale && l.serial == s_serial && l.kind == g_picker.kind && l.dir == g_picker.dir &&
        now - l.read_at < kRelistSeconds)
        return;
    // The key and the time are recorded before the read and whatever its outcome, so a folder that
    // fails to open is retried after the interval, not on every frame.
    l.dir = g_picker.dir;
    l.kind = g_picker.kind;
    l.serial = s_serial;
    l.read_at = now;
    l.valid = true;
    s_stale = false;
    l.opened = builtin_picker_read_folder(g_picker.dir, g_picker.kind, &l.entries);
    l.shown.clear();
    l.shown.reserve(l.entries.size());
    for (const PickerEntry& e : l.entries) l.shown.push_back(row_text(e));
}

// Changes only the fields; the rows are read again on the next draw_listing. The file name is
// cleared because it was picked or typed for the folder being left.
void open_folder(const std::string& path) {
    utf8_copy(g_picker.dir, sizeof g_picker.dir, path.c_str());
    g_picker.name[0] = '\0';
    g_picker.message[0] = '\0';
    s_stale = true;
}

// The folder text without trailing separators (the root keeps its own).
std::string without_trailing_separators(std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// The path must be a string of its own, not a view of g_picker, because builtin_picker_finish
// resets g_picker before handing the pointer on. Passing g_picker.dir works since the conversion
// to std::string copies it first.
void finish_from_button(const std::string& path, bool close_popup) {
    if (close_popup) ImGui::CloseCurrentPopup();
    builtin_picker_finish(path.c_str());
}

// The primary button: the request's answer when the fields hold one, else a message.
void confirm(bool close_popup) {
    const fs::path dir(g_picker.dir);
    if (g_picker.kind == PICK_FOLDER) {
        if (is_folder(g_picker.dir)) {
            finish_from_button(g_picker.dir, close_popup);
        } else {
            set_message(kOpenFolderFirst);
        }
        return;
    }
    // May be a bare name or a whole path: a clicked row stores the full path, while a typed name
    // is joined to the folder shown.
    fs::path target(g_picker.name);
    if (g_picker.kind == PICK_OPEN) {
        // A typed relative name means a file of the folder shown, as it does when saving.
        if (!target.empty() && target.is_relative()) target = dir / target;
        if (!target.empty() && regular_file_at(target) && builtin_picker_matches(target)) {
            finish_from_button(target.string(), close_popup);
        } else if (!g_picker.filter_label.empty()) {
            char text[sizeof g_picker.message];
            // The translated text is used as the format, so each translation must keep exactly one
            // %s.
            std::snprintf(text, sizeof text, tr("Select an existing file matching: %s"),
                          g_picker.filter_label.c_str());
            utf8_copy(g_picker.message, sizeof g_picker.message, text);
        } else {
            set_message("Select an existing file of the right type.");
        }
        return;
    }
    // Text ending in a separator, such as "/tmp/", has no file name part and is turned down here
    // along with empty text.
    if (target.empty() || !target.has_filename()) {
        set_message(kTypeName);
        return;
    }
    // An absolute name ignores the folder shown. With folder "/home/a", "x.sav" becomes
    // "/home/a/x.sav", while "/tmp/x.sav" stays as it is.
    if (target.is_relative()) target = dir / target;
    fs::path folder = target.parent_path();
    if (folder.empty()) folder = dir;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        set_message(kNoTargetFolder);
        return;
    }
    // Tested before the overwrite check, since an existing folder would otherwise be offered for
    // overwriting.
    if (fs::is_directory(target, ec)) {
        set_message(kIsFolder);
        return;
    }
    // The link itself is queried, not its target, so a link pointing nowhere still counts as an
    // existing file and asks for confirmation.
    const bool exists = fs::symlink_status(target, ec).type() != fs::file_type::not_found && !ec;
    // Saving over a file takes two presses. The first sets the flag, which changes the button to
    // Overwrite on the next frame; the second gets past this test. Editing the name or clicking a
    // file row clears the flag.
    if (exists && !g_picker.confirm_overwrite) {
        g_picker.confirm_overwrite = true;
        set_message(kExists);
        return;
    }
    finish_from_button(target.string(), close_popup);
}

void draw_listing(bool* acted) {
    relist_if_due();
    const Listing& l = s_listing;
    // Fills in only when no message is showing, so a more exact one set earlier in the frame is
    // kept.
    if (!l.opened && !g_picker.message[0]) set_message(kUnableToOpen);
    ImGui::BeginChild("##builtin_picker_entries", ImVec2(0.0f, 300.0f), true);
    if (l.opened) {
        // Only the rows in view are laid out, so a folder of many thousands costs no more a
        // frame than one screenful.
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(l.entries.size()));
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; i++) {
                const PickerEntry& e = l.entries[static_cast<size_t>(i)];
                // Compares full paths, so a row lights up after a click but not for a bare name
                // typed by hand.
                const bool selected = !e.is_dir && e.path == g_picker.name;
                ImGui::PushID(e.path.c_str());
                const float x = ImGui::GetCursorPosX();
                // Text after "##" is an ImGui id and is not displayed. The row is drawn without a
                // label and its text laid over it, so a file name that contains "##" itself still
                // appears whole.
                const std::string id = "##" + e.path;
                const bool clicked =
                    ImGui::Selectable(id.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick);
                // Moves back to where the row began, so the text lands on the selectable and not
                // to its right.
                ImGui::SameLine(x);
                ImGui::TextUnformatted(l.shown[static_cast<size_t>(i)].c_str());
                ImGui::PopID();
                // One action per frame: once the path field, a button or a row has acted, later
                // clicks are dropped. Opening a folder here leaves s_listing alone, so e and the
                // remaining rows stay valid until the loop ends.
                if (!clicked || *acted) continue;
                *acted = true;
                if (!fits(e.path, sizeof g_picker.name)) {
                    set_message(kTooLong);
                } else if (e.is_dir) {
                    open_folder(e.path);
                } else {
                    utf8_copy(g_picker.name, sizeof g_picker.name, e.path.c_str());
                    g_picker.message[0] = '\0';
                    g_picker.confirm_overwrite = false;
                }
            }
        }
    }
    ImGui::EndChild();
}

}  // namespace

// Folders come first, then names without regard to ASCII case: the same order as the sort in
// builtin_picker_read_folder, so a change to one belongs in both.
bool picker_entry_before(const PickerEntry& a, const PickerEntry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return lowered(fs::path(a.path).filename().string()) < lowered(fs::path(b.path).filename().string());
}

// Looks at the file name alone, ignoring ASCII case; no patterns means everything matches. A star
// counts as a wildcard only at the start of a pattern; anywhere else it is compared as an ordinary
// character.
bool builtin_picker_matches(const fs::path& path) {
    if (g_picker.patterns.empty()) return true;
    const std::string name = lowered(path.filename().string());
    for (const std::string& raw : g_picker.patterns) {
        const std::string p = lowered(raw);
        if (p.empty() || p == "*" || p == "*.*") return true;
        if (p[0] == '*') {
            // The tail is what follows the star. For "*.bin" it is 4 long, so "game.bin" is
            // compared from position 4 and matches. A lone star was handled above, so the tail is
            // at least 1.
            const size_t tail = p.size() - 1;
            if (name.size() >= tail && name.compare(name.size() - tail, tail, p, 1, tail) == 0) return true;
        } else if (p == name) {
            return true;
        }
    }
    return false;
}

// Empties the output first, so a false return leaves no old entries behind. Patterns are taken
// from g_picker, which must already hold the request's own.
bool builtin_picker_read_folder(const char* dir, int32_t kind, std::vector<PickerEntry>* out) {
    out->clear();
    if (!dir || !*dir) return false;
    std::error_code ec;
    fs::directory_iterator it(fs::path(dir), fs::directory_options::skip_permission_denied, ec);
    if (ec) return false;
    // Keys lowered once per entry, not once per comparison.
    struct Keyed {
        std::string key;
        PickerEntry entry;
    };
    std::vector<Keyed> kept;
    // A read error after the folder opened ends the listing with what was read so far.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        // Uses an error code of its own, so one entry that cannot be queried is skipped without
        // ending the loop.
        const fs::file_type type = entry_type(entry);
        if (type == fs::file_type::not_found || type == fs::file_type::none) continue;
        const bool is_dir = type == fs::file_type::directory;
        if (kind == PICK_FOLDER && !is_dir) continue;
        // Folders bypass the patterns; otherwise a filter such as "*.bin" would leave no way down
        // into subfolders.
        if (!is_dir && !builtin_picker_matches(entry.path())) continue;
        kept.push_back({lowered(entry.path().filename().string()), {entry.path().string(), is_dir}});
    }
    std::sort(kept.begin(), kept.end(), [](const Keyed& a, const Keyed& b) {
        if (a.entry.is_dir != b.entry.is_dir) return a.entry.is_dir;
        return a.key < b.key;
    });
    out->reserve(kept.size());
    for (Keyed& k : kept) out->push_back(std::move(k.entry));
    return true;
}

void open_builtin_picker(LauncherModel* model, PickRequest&& request) {
    g_picker = BuiltinPicker{};
    // Makes the cached listing out of date even if the new request shows the same folder and kind,
    // since its patterns may differ.
    s_serial++;
    g_picker.open = true;
    g_picker.kind = request.kind;
    g_picker.embedded = request.embedded;
    g_picker.patterns = std::move(request.patterns);
    g_picker.filter_label = std::move(request.filter_label);
    g_picker.on_done = std::move(request.on_done);
    const char* title = !request.title.empty()        ? request.title.c_str()
                        : request.kind == PICK_FOLDER ? "Select folder"
                        : request.kind == PICK_SAVE   ? "Save file"
                                                      : "Select file";
    utf8_copy(g_picker.title, sizeof g_picker.title, title);

    std::error_code ec;
    fs::path start;
    const char* rom = model ? launcher_model_rom_path(model) : nullptr;
    const char* appimage = platform_env_get("VANTREL_APPIMAGE_PATH");
    const char* home = platform_env_get("HOME");
    // The first usable candidate wins: the requested path, the model's ROM, the folder of the
    // AppImage, then HOME. A requested path that does not exist is passed over.
    if (!request.start_path.empty() &&
        (fs::is_regular_file(request.start_path, ec) || fs::is_directory(request.start_path, ec))) {
        start = request.start_path;
    } else if (rom && *rom && fs::is_regular_file(rom, ec)) {
        start = rom;
    } else if (appimage && *appimage && !fs::path(appimage).parent_path().empty() &&
               fs::exists(fs::path(appimage).parent_path(), ec)) {
        start = fs::path(appimage).parent_path();
    } else if (home) {
        start = home;
    }
    // A start that is a file splits in two: "/roms/a.bin" puts the full path in the name field and
    // "/roms" in the folder field. A path too long for the name field leaves it empty but still
    // gives the folder.
    if (!start.empty() && fs::is_regular_file(start, ec)) {
        if (g_picker.kind != PICK_FOLDER && fits(start.string(), sizeof g_picker.name))
            utf8_copy(g_picker.name, sizeof g_picker.name, start.string().c_str());
        start = start.parent_path();
    }
    // A start the folder field cannot hold whole is not cut into some other folder.
    if (start.empty() || !fs::is_directory(start, ec) || !fits(start.string(), sizeof g_picker.dir)) {
        // Sized like the folder field, so a working directory that fits here fits there too. The
        // root is the last resort.
        char cwd[sizeof g_picker.dir];
        start = platform_get_cwd(cwd, sizeof cwd) ? fs::path(cwd) : fs::path("/");
    }
    utf8_copy(g_picker.dir, sizeof g_picker.dir, start.string().c_str());
    // Used once: the first frame that draws the name field takes the keyboard focus and clears
    // this, so later frames leave the focus where the user puts it.
    g_picker.focus_name = true;
}

// A null path means cancelled. The callback is moved out and the state cleared before the call, so
// the callback may open another request without having it wiped on return. The path is only sure
// to last for the duration of the call.
void builtin_picker_finish(const char* path) {
    PickDone done = std::move(g_picker.on_done);
    g_picker = BuiltinPicker{};
    s_serial++;
    if (done) done(path);
}

void draw_builtin_rom_picker_contents(LauncherModel*, const LauncherTheme& theme, bool close_popup) {
    // The request may have ended while its popup was still up; the popup is closed here, from
    // inside its own drawing.
    if (!g_picker.open) {
        if (close_popup) ImGui::CloseCurrentPopup();
        return;
    }
    // The title goes through "%s" because it can come from the request and may contain percent
    // signs.
    ImGui::TextColored(theme.accent, "%s", g_picker.title);
    ImGui::TextColored(theme.text_muted, "%s",
                       tr("Built-in browser (no desktop file-picker service required)"));
    if (!g_picker.filter_label.empty())
        ImGui::TextColored(theme.text_muted, tr("Showing: %s"), g_picker.filter_label.c_str());
    ImGui::Dummy(ImVec2(0.0f, 6.0f));

    bool acted = false;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(tr("Folder"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(500.0f);
    if (ImGui::InputText("##builtin_picker_directory", g_picker.dir, sizeof g_picker.dir,
                         ImGuiInputTextFlags_EnterReturnsTrue)) {
        acted = true;
        // Enter forces a fresh read even when the folder text is unchanged.
        s_stale = true;
        if (is_folder(g_picker.dir)) {
            g_picker.message[0] = '\0';
        } else {
            set_message(kNoFolder);
        }
    }
    // The button is called before acted is tested, so it is drawn even in a frame where something
    // else has acted. The same holds for Home.
    if (ImGui::Button(tr("Up"), ImVec2(82.0f, 30.0f)) && !acted) {
        acted = true;
        // The parent of "/a/b/" would be "/a/b", the same folder again; with the separator
        // stripped it is "/a". A relative name with no parent gives empty text and the folder
        // stays.
        const std::string parent = fs::path(without_trailing_separators(g_picker.dir)).parent_path().string();
        if (!parent.empty()) open_folder(parent);
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("Home"), ImVec2(82.0f, 30.0f)) && !acted) {
        acted = true;
        const char* home = platform_env_get("HOME");
        if (home) open_folder(home);
    }

    draw_listing(&acted);

    if (g_picker.kind != PICK_FOLDER) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(tr(g_picker.kind == PICK_SAVE ? "Save as" : "File"));
        ImGui::SameLine();
        if (g_picker.focus_name) {
            ImGui::SetKeyboardFocusHere();
            g_picker.focus_name = false;
        }
        ImGui::SetNextItemWidth(-1.0f);
        ImGui::InputText("##builtin_picker_selected", g_picker.name, sizeof g_picker.name);
        // Refers to the item drawn last, so this must directly follow the name field. A changed
        // name needs its own overwrite confirmation.
        if (ImGui::IsItemEdited()) g_picker.confirm_overwrite = false;
    }
    if (g_picker.message[0]) ImGui::TextColored(theme.warn, "%s", g_picker.message);
    ImGui::Dummy(ImVec2(0.0f, 6.0f));

    const char* primary = g_picker.kind == PICK_FOLDER ? "Use this folder"
                          : g_picker.kind == PICK_OPEN ? "Use selected file"
                          : g_picker.confirm_overwrite ? "Overwrite"
                                                       : "Save here";
    const bool pressed = ImGui::Button(tr(primary), ImVec2(180.0f, 34.0f));
    ImGui::SameLine();
    const bool cancelled = ImGui::Button(tr("Cancel"), ImVec2(110.0f, 34.0f));
    // Both buttons are already drawn, so the layout stays steady, but a press in the same frame as
    // another action is ignored.
    if (acted) return;
    if (cancelled) {
        if (close_popup) ImGui::CloseCurrentPopup();
        builtin_picker_finish(nullptr);
    } else if (pressed) {
        // Asks for a fresh listing in case the answer is refused and the browser stays open.
        s_stale = true;
        // Kept last because a successful answer resets g_picker and runs the callback; drawing
        // after it would use cleared fields or those of a new request.
        confirm(close_popup);
    }
}
