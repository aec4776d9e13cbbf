#include "launcher/ui/mod_option_editors.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/mod_search.h"

namespace {

constexpr size_t kTextBytes = 128;

// The integer editor's state of one field: the number being edited and the stored text it was
// taken from. Kept for the whole run; a field's entry is reloaded when the stored text changes.
struct IntegerEdit {
    int64_t value = 0;
    std::string source;
};
std::unordered_map<ImGuiID, IntegerEdit> s_integer_edits;

// The text editor's one edit buffer and the field that owns it (0 none). When another field takes
// the buffer over before the owner has seen that it was left (the new one drawn first in the
// frame), the owner's text is kept aside until it has been finished.
char s_text_edit[kTextBytes];
ImGuiID s_text_owner = 0;
char s_text_left[kTextBytes];
ImGuiID s_text_left_by = 0;

void put(char* out, uint64_t out_size, std::string_view text) {
    if (!out || out_size == 0) return;
    const size_t n = text.size() < out_size - 1 ? text.size() : static_cast<size_t>(out_size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// The option's label as plain text, then the cursor on the same line at the editor column with
// the editor's width set.
void label_and_column(const VantrelLauncherCModOption& option) {
    const std::string_view label = mod_text(option.label);
    ImGui::TextUnformatted(label.data(), label.data() + label.size());
    ImGui::SameLine(kModEditorColumn);
    ImGui::SetNextItemWidth(kModEditorWidth);
}

// The stored text as a number: base 10, leading blanks and a sign allowed; out of range or
// followed by anything, `min`. An empty text is 0.
int64_t stored_number(std::string_view stored, int64_t min) {
    const std::string text(stored);
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || !end || *end != '\0') return min;
    return value;
}

int64_t bounded(int64_t value, int64_t min, int64_t max) {
    if (value > max) value = max;
    if (value < min) value = min;
    return value;
}

bool choice_editor(const VantrelLauncherCModOption& option, const ModChoiceSource& choices, char* out,
                   uint64_t out_size, bool* open) {
    const std::string_view value = mod_text(option.value);
    int count = option.choice_count;
    if (count < 0 || !choices) count = 0;
    if (count > kModChoiceCap) count = kModChoiceCap;
    auto read = [&](int index, VantrelLauncherCModChoice* choice) {
        *choice = VantrelLauncherCModChoice{};
        if (!choices(index, choice)) return false;
        mod_terminate(choice->value);
        mod_terminate(choice->label);
        return true;
    };

    std::string preview(value);
    VantrelLauncherCModChoice choice;
    for (int i = 0; i < count; i++) {
        if (!read(i, &choice) || mod_text(choice.value) != value) continue;
        preview = choice.label[0] ? choice.label : choice.value;
        break;
    }

    label_and_column(option);
    *open = ImCompat::BeginComboVerbatim("##choice", preview.c_str());
    if (!*open) return false;
    bool done = false;
    for (int i = 0; i < count; i++) {
        if (!read(i, &choice)) continue;
        const bool selected = mod_text(choice.value) == value;
        ImGui::PushID(i);
        if (ImCompat::SelectableVerbatim("##pick", choice.label, selected) && !done) {
            put(out, out_size, mod_text(choice.value));
            done = true;
        }
        if (selected) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
    }
    ImGui::EndCombo();
    return done;
}

// Draws the editor of the option's type; `open` tells whether a choice list is showing (the
// editor's hover then belongs to the list).
bool draw_typed(const VantrelLauncherCModOption& option, const ModChoiceSource& choices, char* out,
                uint64_t out_size, bool* open) {
    *open = false;
    switch (option.type) {
        case 0: return draw_mod_bool_option(option, out, out_size);
        case 1: return choice_editor(option, choices, out, out_size, open);
        case 3: return draw_mod_text_option(option, out, out_size);
        default: return draw_mod_integer_option(option, out, out_size);
    }
}

}  // namespace

bool draw_mod_bool_option(const VantrelLauncherCModOption& option, char* out, uint64_t out_size) {
    bool on = mod_text(option.value) == "true";
    const std::string label(mod_text(option.label));
    if (!ImCompat::CheckboxVerbatim("##bool", label.c_str(), &on)) return false;
    put(out, out_size, on ? "true" : "false");
    return true;
}

bool draw_mod_choice_option(const VantrelLauncherCModOption& option, const ModChoiceSource& choices,
                            char* out, uint64_t out_size) {
    bool open = false;
    return choice_editor(option, choices, out, out_size, &open);
}

bool draw_mod_integer_option(const VantrelLauncherCModOption& option, char* out, uint64_t out_size) {
    const std::string_view stored = mod_text(option.value);
    const int64_t min = option.min, max = option.max;
    label_and_column(option);
    const ImGuiID field = ImGui::GetID("##integer");
    IntegerEdit& edit = s_integer_edits[field];
    if (edit.source != stored) {
        edit.value = bounded(stored_number(stored, min), min, max);
        edit.source.assign(stored);
    }
    const int64_t step = option.step > 0 ? option.step : 1;
    const bool changed =
        ImGui::InputScalar("##integer", ImGuiDataType_S64, &edit.value, &step, nullptr, nullptr, 0);
    // Left after an edit, or changed by the step buttons while the text part (whose id the field's
    // is) is not being edited. Asked of the text part itself: the group around the field and its
    // buttons loses sight of it on the frames its text changes.
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    const bool left_after_edit =
        g.ActiveIdPreviousFrame == field && g.ActiveId != field &&
        (g.ActiveIdPreviousFrameHasBeenEditedBefore || (g.ActiveId == 0 && g.ActiveIdHasBeenEditedBefore));
    const bool finished = left_after_edit || (changed && g.ActiveId != field);
    if (!finished) return false;
    int64_t value = bounded(edit.value, min, max);
    // Down onto the grid of steps that starts at min; the distance is taken unsigned so that any
    // pair of bounds fits.
    const uint64_t off =
        (static_cast<uint64_t>(value) - static_cast<uint64_t>(min)) % static_cast<uint64_t>(step);
    value = static_cast<int64_t>(static_cast<uint64_t>(value) - off);
    edit.value = value;
    char text[32];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    put(out, out_size, text);
    edit.source = text;
    return true;
}

bool draw_mod_text_option(const VantrelLauncherCModOption& option, char* out, uint64_t out_size) {
    label_and_column(option);
    const ImGuiID id = ImGui::GetID("##text");
    // An owner that is neither being edited nor just left lost its field (it was not drawn while
    // the edit ended): its buffer is stale.
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    if (id == s_text_owner && g.ActiveId != id && g.ActiveIdPreviousFrame != id) s_text_owner = 0;
    // Only the owner draws on the shared buffer; every other field shows its stored value.
    char shown[kTextBytes];
    char* buffer = s_text_edit;
    if (id != s_text_owner) {
        put(shown, sizeof shown, mod_text(option.value));
        buffer = shown;
    }
    ImGui::InputText("##text", buffer, kTextBytes, 0);
    if (ImGui::IsItemActivated() && id != s_text_owner) {
        if (s_text_owner != 0) {
            std::memcpy(s_text_left, s_text_edit, sizeof s_text_left);
            s_text_left_by = s_text_owner;
        }
        std::memcpy(s_text_edit, buffer, sizeof s_text_edit);
        s_text_owner = id;
    }
    bool finished = false;
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        const char* text = id == s_text_left_by ? s_text_left : buffer;
        put(out, out_size, std::string_view(text, strnlen(text, kTextBytes)));
        finished = true;
    }
    if (ImGui::IsItemDeactivated()) {
        if (s_text_owner == id) s_text_owner = 0;
        if (s_text_left_by == id) s_text_left_by = 0;
    }
    return finished;
}

bool draw_mod_option_editor(const VantrelLauncherCModOption& option, const ModChoiceSource& choices,
                            char* out, uint64_t out_size) {
    const bool locked = option.locked != 0;
    const std::string description(mod_text(option.description));
    if (locked) ImGui::BeginDisabled();
    bool open = false;
    const bool finished = draw_typed(option, choices, out, out_size, &open);
    if (locked) ImGui::EndDisabled();
    // The integer editor is a group of the field and its buttons: hovered wherever the pointer
    // rests on one of them.
    if (!open && !description.empty())
        ImCompat::ItemTooltip(description.c_str(), false, kModTooltipWrap,
                              ImGuiHoveredFlags_AllowWhenOverlapped);
    return finished && !locked;
}

void mod_status_failure(LauncherModel* model, const VantrelLauncherCModProvider* provider) {
    if (!model) return;
    const char* error = provider && provider->error ? provider->error(provider->user_data) : nullptr;
    std::snprintf(model->mod_error, sizeof model->mod_error, "%s",
                  error && error[0] ? error : kLauncherModFailed);
}

void draw_mod_feature_option(LauncherModel* model, const VantrelLauncherCModFeature& feature,
                             const VantrelLauncherCModOption& option) {
    if (!model) return;
    const VantrelLauncherCModProvider* provider = model->mod_provider;
    const std::string package_id(mod_text(feature.package_id));
    const std::string feature_id(mod_text(feature.id));
    const std::string option_id(mod_text(option.id));
    ImGui::PushID(option_id.data(), option_id.data() + option_id.size());
    char value[kTextBytes];
    put(value, sizeof value, mod_text(option.value));
    ModChoiceSource choices;
    if (provider && provider->feature_choice_get)
        choices = [&](int index, VantrelLauncherCModChoice* choice) {
            return provider->feature_choice_get(provider->user_data, package_id.c_str(), feature_id.c_str(),
                                                option_id.c_str(), index, choice) != 0;
        };
    if (draw_mod_option_editor(option, choices, value, sizeof value) && provider &&
        provider->feature_set_option &&
        !provider->feature_set_option(provider->user_data, package_id.c_str(), feature_id.c_str(),
                                      option_id.c_str(), value))
        mod_status_failure(model, provider);
    ImGui::PopID();
}
