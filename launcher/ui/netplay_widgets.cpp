// The chat panel, the country flag and the copyable read-only field of the netplay pages. Names,
// countries and chat lines come from other players and are drawn with TextUnformatted under the
// panel's own identifiers, so "%" and "##" in them show as written.
#include "launcher/ui/netplay_widgets.h"

#include <cstdio>
#include <cstring>

#include "launcher/emoji.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/netplay_moderation_dialogs.h"
#include "netplay/vantrel_moderation.h"

namespace {

// Sprite code points and restored sequences take more bytes than the text typed.
constexpr size_t kRestoredBytes = 1024;

// The text stays the last item submitted, since popping the colour adds none, so a caller can
// attach a menu or tooltip to it right after the call.
void text_coloured(const ImVec4& colour, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// Scales only red, green and blue, so 0.20 becomes 0.13; alpha passes through and the frame keeps
// its transparency.
ImVec4 darkened(ImVec4 colour) {
    return ImVec4(colour.x * 0.65f, colour.y * 0.65f, colour.z * 0.65f, colour.w);
}

// Trims blanks from both ends of `edit` in place and sends it; a text of blanks only stays as it
// is and sends nothing.
void send_line(LauncherModel* model, const ChatPanelIo& io, const char* send_failure, char* edit) {
    const size_t length = std::strlen(edit);
    size_t first = 0, last = length;
    while (first < length && edit[first] == ' ') first++;
    while (last > first && edit[last - 1] == ' ') last--;
    if (first == last) return;
    // Source and destination overlap in the same buffer, hence memmove. For "  hi ", first is 2
    // and last is 4: two bytes move to the front and the terminator lands at index 2.
    std::memmove(edit, edit + first, last - first);
    edit[last - first] = '\0';
    if (!io.send) return;
    char plain[kRestoredBytes];
    emoji_restore(edit, plain, sizeof plain);
    // On failure the trimmed text stays in the edit line, so the player can send it again without
    // retyping; only success reaches the clearing below.
    if (io.send(io.user, plain) != 0) {
        std::snprintf(model->np_status, sizeof model->np_status, "%s", send_failure ? send_failure : "");
        return;
    }
    edit[0] = '\0';
}

void chat_line(LauncherModel* model, const LauncherTheme& theme,
               const VantrelLauncherCNetplayChatLine& line) {
    char shown[640];
    if (line.system_line) {
        emoji_display(line.text, shown, sizeof shown);
        text_coloured(theme.text_muted, shown);
        return;
    }
    char sender[128];
    emoji_display(line.sender[0] ? line.sender : "?", sender, sizeof sender);
    text_coloured(line.own_line ? theme.ok : theme.accent, sender);
    // The menu belongs to the item drawn just before, so this has to come ahead of SameLine and
    // the message text. It gets the sender's name as stored, not the converted display form.
    if (!line.own_line) np_player_menu(model, theme, line.sender_account, line.sender, line.message_id);
    ImGui::SameLine(0.0f, 6.0f);
    emoji_display(line.text, shown, sizeof shown);
    ImGui::TextUnformatted(shown);
}

}  // namespace

void draw_chat_panel(LauncherModel* model, const LauncherTheme& theme, const ChatPanelIo& io, const char* id,
                     const char* title, const char* empty_text, const char* hint, const char* send_failure,
                     char* edit, int32_t* last_sequence, uint8_t* refocus) {
    if (!model || !edit || !last_sequence || !refocus) return;
    // The widget identifiers inside are fixed strings, so this scope keeps two panels with
    // different ids apart. There is no return between here and the matching PopID.
    ImGui::PushID(id ? id : "chat");
    text_coloured(theme.accent_text, title ? title : "");
    ImGui::Spacing();

    const float edit_height = ImGui::GetFrameHeight();
    // Leaves room below the log for the edit line plus 10 pixels: with 300 available and a 20
    // pixel edit line, the log gets 270. The floor of 80 keeps it readable in a short window.
    float log_height = ImGui::GetContentRegionAvail().y - (edit_height + 10.0f);
    if (log_height < 80.0f) log_height = 80.0f;
    ImGui::BeginChild("##chat_log", ImVec2(0.0f, log_height), true);
    ImGui::PushTextWrapPos(0.0f);
    const int count = io.count ? io.count(io.user) : 0;
    int32_t newest = 0;
    if (count < 1) {
        text_coloured(theme.text_muted, empty_text ? empty_text : "");
    } else {
        for (int i = 0; i < count; i++) {
            VantrelLauncherCNetplayChatLine line{};
            if (!io.get || !io.get(io.user, i, &line)) continue;
            // Skipped before PushID, so the identifier stack stays balanced, and before `newest`
            // is updated, so an ignored sender's line does not scroll the log.
            if (!line.system_line && !line.own_line && vantrel_moderation_is_ignored(line.sender_account))
                continue;
            // Each line's player menu is its own popup.
            ImGui::PushID(i);
            chat_line(model, theme, line);
            ImGui::PopID();
            newest = line.sequence;
        }
    }
    // `newest` is the sequence of the last line drawn, or 0 when none was. The scroll must be
    // requested before EndChild, while the log is still the current window and the cursor is below
    // its last line.
    if (newest != *last_sequence) {
        ImGui::SetScrollHereY(1.0f);
        *last_sequence = newest;
    }
    ImGui::PopTextWrapPos();
    ImGui::EndChild();

    // 72 is the Send button's width and 8 the gap before it; both must match the SameLine and
    // Button calls below.
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - (72.0f + 8.0f));
    // Focus applies to the next widget submitted, so this must directly precede the input.
    // Clearing the flag makes it a single request rather than one that grabs the keyboard every
    // frame.
    if (*refocus) {
        ImGui::SetKeyboardFocusHere();
        *refocus = 0;
    }
    const bool enter = ImGui::InputTextWithHint(
        "##chat_edit", hint ? hint : "", edit, NP_CHAT_EDIT_BYTES,
        ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit, emoji_input_callback);
    if (enter) {
        *refocus = 1;
        send_line(model, io, send_failure, edit);
    }
    ImGui::SameLine(0.0f, 8.0f);
    // Unlike Enter, a click leaves `refocus` alone.
    if (ImGui::Button(launcher_i18n_text("Send"), ImVec2(72.0f, 0.0f)))
        send_line(model, io, send_failure, edit);
    ImGui::PopID();
}

void np_draw_country_flag(const LauncherTheme& theme, const char* code) {
    if (!code || std::strlen(code) != 2) return;
    char letters[2];
    for (int i = 0; i < 2; i++) {
        const char c = code[i];
        letters[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        // Checked before anything is drawn, so a rejected code such as "1A" leaves the cursor
        // where it was.
        if (letters[i] < 'A' || letters[i] > 'Z') return;
    }
    const bool font =
        vantrel_emoji_backend_available() && std::strcmp(vantrel_emoji_backend_name(), "directwrite") != 0;
    // A backend other than "directwrite" is taken to draw any letter pair; otherwise the flag set
    // is asked about this particular pair.
    if (font || vantrel_emoji_flags_has(letters[0], letters[1])) {
        // Two regional indicator symbols, U+1F1E6 + letter - 'A' each: F0 9F 87 A6+n.
        char flag[9];
        for (int i = 0; i < 2; i++) {
            flag[i * 4 + 0] = static_cast<char>(0xF0);
            flag[i * 4 + 1] = static_cast<char>(0x9F);
            flag[i * 4 + 2] = static_cast<char>(0x87);
            // For "DE", D gives A6+3 = A9 and E gives A6+4 = AA. Z gives BF, the highest UTF-8
            // continuation byte, so the first three bytes never change.
            flag[i * 4 + 3] = static_cast<char>(0xA6 + (letters[i] - 'A'));
        }
        flag[8] = '\0';
        char shown[32];
        emoji_display(flag, shown, sizeof shown);
        ImGui::TextUnformatted(shown);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%c%c", letters[0], letters[1]);
    } else {
        const char bracketed[5] = {'[', letters[0], letters[1], ']', '\0'};
        text_coloured(theme.text_muted, bracketed);
    }
    ImGui::SameLine(0.0f, 6.0f);
}

void np_copyable_readonly_input(const char* label, char* buffer, size_t capacity,
                                const LauncherTheme& theme) {
    if (!buffer || capacity == 0) return;
    // Read before the pushes below, so it derives from the theme's own frame colour. Using it for
    // the hovered and active states too keeps the field from lighting up as if editable.
    const ImVec4 frame = darkened(ImGui::GetStyleColorVec4(ImGuiCol_FrameBg));
    ImGui::PushStyleColor(ImGuiCol_Text, theme.text_muted);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, frame);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, frame);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, frame);
    ImGui::InputText(label ? label : "##copyable", buffer, capacity, ImGuiInputTextFlags_ReadOnly);
    // The count must equal the four pushes above, or the colours leak into later widgets.
    ImGui::PopStyleColor(4);
}
