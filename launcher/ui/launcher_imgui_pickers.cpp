// Picker requests: the desktop's own dialog first, the built-in browser when there is none or it
// could not serve; and the builders of the game-file, disc and BIOS requests.
#include <climits>
#include <cstring>
#include <utility>

#include "launcher/launcher_picker.h"
#include "launcher/ui/launcher_imgui.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"

// A path request travels as one PickRequest value: a builder fills in title, patterns, start path
// and callback, and ui_pick consumes it. The answer reaches the caller only through on_done, as a
// path or as null for a cancelled dialog. The start path and the embedded flag are not handed to
// the native layer, so they matter only once the request moves on to the built-in browser. The
// ROM, disc and BIOS callbacks capture the raw model pointer, so the model must outlive a pending
// request. The flag below is raised when a native pick fails, and nothing here lowers it again.
bool g_native_picker_failed = false;

namespace {

// The initialisers are positional and must follow the field order of the struct. The file and save
// entries are called with the same argument list, so swapping them could compile unnoticed.
const LauncherNativePickers kLauncherPickers = {
    launcher_native_file_picker_available,
    launcher_try_pick_file,
    launcher_try_pick_save_file,
    launcher_try_pick_folder,
};
// Never null: ui_pick calls through it without a check, and the setter below turns null into the
// default table.
const LauncherNativePickers* s_native = &kLauncherPickers;

// The native answer. A path that does not fit is never cut: the layer answers a failure and the
// built-in browser takes the request.
char s_pick_buf[PATH_MAX];

}  // namespace

// Null restores the launcher's own table. Only the pointer is kept, so a table passed in must stay
// alive for as long as picks may use it.
void ui_pick_set_native(const LauncherNativePickers* native) {
    s_native = native ? native : &kLauncherPickers;
}

void ui_pick(LauncherModel* model, PickRequest request) {
    if (!s_native->available()) {
        open_builtin_picker(model, std::move(request));
        return;
    }
    // These pointers borrow the strings inside the request, so the request may be moved away only
    // after the native call has returned.
    std::vector<const char*> patterns;
    patterns.reserve(request.patterns.size());
    for (const std::string& p : request.patterns) patterns.push_back(p.c_str());
    // An empty list, title or label goes to the native layer as null, not as an empty array or
    // string.
    const char* const* list = patterns.empty() ? nullptr : patterns.data();
    const int count = static_cast<int>(patterns.size());
    const char* title = request.title.empty() ? nullptr : request.title.c_str();
    const char* label = request.filter_label.empty() ? nullptr : request.filter_label.c_str();
    int answer;
    if (request.kind == PICK_SAVE) {
        answer = s_native->pick_save(title, list, count, label, s_pick_buf, sizeof s_pick_buf);
    } else if (request.kind == PICK_FOLDER) {
        answer = s_native->pick_folder(title, s_pick_buf, sizeof s_pick_buf);
    } else {
        answer = s_native->pick_file(title, list, count, label, s_pick_buf, sizeof s_pick_buf);
    }
    // A layer that claims a pick without a terminated path in the buffer did not serve either.
    if (answer == 1 && std::memchr(s_pick_buf, '\0', sizeof s_pick_buf) == nullptr) answer = -1;
    // An answer of 1 is a picked path and 0 a cancel; every other value counts as a failure.
    if (answer == 1) {
        // The buffer is shared by all native picks, so a callback that needs the path later must
        // copy it before another pick starts.
        if (request.on_done) request.on_done(s_pick_buf);
        return;
    }
    if (answer == 0) {
        // A cancel ends the request here, so the user does not get a second dialog after
        // dismissing the first.
        if (request.on_done) request.on_done(nullptr);
        return;
    }
    // The callback has not run on this path; it moves along with the request.
    g_native_picker_failed = true;
    open_builtin_picker(model, std::move(request));
}

void ui_pick_file(LauncherModel* model, const char* title, std::vector<std::string> patterns,
                  const char* filter_label, PickDone done) {
    PickRequest request;
    request.kind = PICK_OPEN;
    if (title) request.title = title;
    request.patterns = std::move(patterns);
    if (filter_label) request.filter_label = filter_label;
    request.on_done = std::move(done);
    ui_pick(model, std::move(request));
}

void ui_pick_folder(LauncherModel* model, const char* title, PickDone done) {
    PickRequest request;
    request.kind = PICK_FOLDER;
    if (title) request.title = title;
    request.on_done = std::move(done);
    ui_pick(model, std::move(request));
}

// ---- ROM, disc and BIOS requests -----------------------------------------------------------------

namespace {

// Null and empty paths count as missing. The size is not wanted, so only the success of the query
// is used.
bool existing_file(const char* path) {
    return path && *path && platform_regular_file_size(path, nullptr);
}

}  // namespace

// The model's media patterns win over those of the system profile, and each list brings its own
// label, even a null one. The result borrows its pointers from the model or profile; a null list
// with count 0 means no filter is known.
GamePatterns game_file_patterns(const LauncherModel* model) {
    if (!model) return {nullptr, 0, nullptr};
    if (model->media_patterns && model->media_pattern_count > 0)
        return {model->media_patterns, model->media_pattern_count, model->media_picker_label};
    const LauncherSystemProfile* profile = model->profile;
    if (profile && profile->file_patterns && profile->file_pattern_count >= 1)
        return {profile->file_patterns, profile->file_pattern_count, profile->picker_label};
    return {nullptr, 0, nullptr};
}

// Builds the request without a callback; the caller sets on_done before passing it to ui_pick.
// Null entries in the pattern array are skipped.
PickRequest rom_pick_request(LauncherModel* model, const char* title, const char* const* patterns, int count,
                             const char* filter_label, bool embedded) {
    PickRequest request;
    request.kind = PICK_OPEN;
    request.title = title && *title ? title : "Select game file";
    for (int i = 0; patterns && i < count; i++)
        if (patterns[i]) request.patterns.emplace_back(patterns[i]);
    if (filter_label) request.filter_label = filter_label;
    request.embedded = embedded;
    const char* rom = model ? launcher_model_rom_path(model) : nullptr;
    const char* hint = platform_env_get("VANTREL_DISC_HINT");
    // The current ROM decides where browsing starts, then the environment hint. If neither names
    // an existing regular file, the start path stays empty.
    if (existing_file(rom)) {
        request.start_path = rom;
    } else if (existing_file(hint)) {
        request.start_path = hint;
    }
    return request;
}

void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* filter_label, bool embedded) {
    PickRequest request = rom_pick_request(model, title, patterns, count, filter_label, embedded);
    request.on_done = [model](const char* path) {
        if (path) launcher_model_set_rom(model, path);
    };
    ui_pick(model, std::move(request));
}

void request_disc_slot_picker(LauncherModel* model, int disc, const char* title, const char* const* patterns,
                              int count, const char* filter_label, bool embedded) {
    PickRequest request = rom_pick_request(model, title, patterns, count, filter_label, embedded);
    // A cancel leaves the slot as it was. The start path still comes from the current ROM, not
    // from this slot's disc.
    request.on_done = [model, disc](const char* path) {
        if (path) launcher_model_set_disc_path(model, disc, path);
    };
    ui_pick(model, std::move(request));
}

void request_bios_picker(LauncherModel* model, const char* title, bool embedded) {
    PickRequest request;
    request.kind = PICK_OPEN;
    request.title = title && *title ? title : "Select BIOS file";
    if (model && model->bios_patterns && model->bios_pattern_count > 0) {
        for (int i = 0; i < model->bios_pattern_count; i++)
            if (model->bios_patterns[i]) request.patterns.emplace_back(model->bios_patterns[i]);
        // The host names no label of its own for its BIOS patterns.
        request.filter_label = "BIOS image";
    } else {
        // Used when there is no model or it offers no BIOS patterns.
        request.patterns = {"*.bin", "*.rom"};
        request.filter_label = "BIOS image (.bin .rom)";
    }
    if (model && model->settings.bios_path[0]) request.start_path = model->settings.bios_path;
    request.embedded = embedded;
    request.on_done = [model](const char* path) {
        if (path) launcher_model_request_bios_path(model, path);
    };
    ui_pick(model, std::move(request));
}
