// The netplay mode page, the sign-in page, the Player Name dialog and the name shown online. Texts
// that come from the sign-in service or the player (handles, user names, errors) are drawn as
// they stand: never as a format string and never as a widget label, so "%" and "##" show.
// Two timers of the UI clock (ImGui's time): how long a saved sign-in has been checked on the
// mode page, and how long the sign-in page has waited for the browser.
#include "launcher/ui/netplay_mode_page.h"

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>

#include "imgui_internal.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui.h"

namespace {

// Draws the first netplay screens and the dialog that sets the player's name. The two pages get
// their callbacks from np_table, pump them, then draw from the number account_state answers: 1 is
// a sign-in under way, 2 a signed-in account, 3 a failed sign-in. Choosing a card or finishing a
// sign-in writes np_mode and the list fields into the model before the view is switched. The name
// dialog runs from np_name_dialog_open and keeps the typed text and the last error in the model
// too. The text, button, popup and card helpers in between also serve other netplay dialogs.
constexpr double kQuietCheckSeconds = 5.0;
// The sign-in page offers its Retry button once state 1 has lasted longer than this.
constexpr double kSigninRetrySeconds = 10.0;
constexpr char kConnecting[] = "Connecting to lobby server…";
constexpr char kNameRejected[] = "That name can't be used. Please pick another one.";
constexpr char kAccountBody[] =
    "Find players on the lobby server. Sign in with your account so your name is yours across sessions.";

// 0 while not running.
double quiet_signin_since = 0.0;
// Also 0 while not running. It lives outside the model and is cleared by the sign-in page alone,
// so leaving that page during a sign-in and coming back does not start the wait again.
double s_signin_waiting_since = 0.0;

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

bool nonempty(const char* text) {
    return text && text[0];
}

void gap(float height) {
    ImGui::Dummy(ImVec2(0.0f, height));
}

// The handle in display form (emoji as sprites), `Capacity` bytes.
template <size_t Capacity>
struct EmojiText {
    char text[Capacity];
    explicit EmojiText(const char* source) { emoji_display(source ? source : "", text, Capacity); }
};

// Restarts `since` on the first frame of a running wait (and when the clock went back, as it does
// for a new UI context); the seconds waited.
double waited(double* since, double now) {
    // Zero means "not running", so a wait that begins at clock 0 is stored as a tiny positive
    // number instead. Example: the first call at 12.0 stores 12.0 and answers 0; a call at 17.5
    // answers 5.5, which is past the 5 second quiet check.
    if (*since <= 0.0 || now < *since) *since = now > 0.0 ? now : 1e-9;
    return now - *since;
}

// Turns an absent slot or a null answer into "", so callers can test the first character straight
// away. The caller has already read `slot` out of the table to pass it, so the table must be known
// to be non-null before the call; the check of `cb` here comes too late for that.
const char* slot_text(const VantrelLauncherCNetplayCallbacks* cb, const char* (*slot)(void*)) {
    if (!cb || !slot) return "";
    const char* text = slot(cb->user_data);
    return text ? text : "";
}

// Shared by the online card and the sign-in page, so both enter the lobby with the same mode, list
// flag and status text. Mode 2 is online play, mode 1 is LAN / Direct IP.
void go_online(LauncherModel* model) {
    model->np_mode = 2;
    model->np_list_started = 0;
    np_set_text(model->np_status, tr(kConnecting));
    launcher_model_set_view(model, LAUNCHER_VIEW_NETPLAY);
}

// "Signed in as" and the handle after 6 pixels.
void signed_in_line(const LauncherTheme& theme, const char* handle) {
    np_text_coloured(theme.text_muted, tr("Signed in as"));
    ImGui::SameLine(0.0f, 6.0f);
    const EmojiText<128> shown(handle);
    np_text_coloured(theme.ok, shown.text);
}

// ---- the mode page's online card ---------------------------------------------------------------

void draw_online_card(LauncherModel* model, const LauncherTheme& theme, float width, ImVec2 cards_top) {
    const VantrelLauncherCNetplayCallbacks* cb = np_table(model);
    void* ud = cb ? cb->user_data : nullptr;
    // Sign-in counts as offered only when all three slots exist and the service itself says it is
    // available. The slots are tested before the call, and the code below relies on `accounts` to
    // call account_state without testing it again.
    const bool accounts = cb && cb->account_state && cb->account_login_begin && cb->account_available &&
                          cb->account_available(ud) != 0;
    const int state = accounts ? cb->account_state(ud) : 0;
    const double now = ImGui::GetTime();
    bool checking = false, still_checking = false;
    if (accounts && state == 1) {
        // For the first 5 seconds of state 1 the card is disabled, which gives a saved sign-in
        // time to finish. After that the card can be clicked again even though the check is still
        // running.
        checking = waited(&quiet_signin_since, now) <= kQuietCheckSeconds;
        still_checking = !checking;
    } else {
        // Leaving state 1 stops the timer, so a later check gets its full 5 seconds.
        quiet_signin_since = 0.0;
    }

    const char* body = !accounts
                           ? "Find players on the lobby server. This server does not offer sign-in, so you "
                             "will play as a guest."
                       : checking ? "Checking your saved sign-in…"
                                  : kAccountBody;
    // A disabled item reports no click, so `clicked` stays false during the quiet check.
    ImGui::BeginDisabled(checking);
    const bool clicked = np_mode_card(theme, "online", tr("Online Netplay"), tr(body), width, true);
    ImGui::EndDisabled();
    if (clicked) {
        // The state is asked again at the click instead of using the value read at the top.
        // Without accounts the first test already decides and the slot is not called; any state
        // other than 2 leads to the sign-in page.
        if (!accounts || cb->account_state(ud) == 2)
            go_online(model);
        else
            launcher_model_set_view(model, LAUNCHER_VIEW_SIGN_IN);
    }

    // The status line belongs to both cards, so it starts at the left edge of the first one. The
    // cards are 150 high, which leaves 40 pixels between them and the line.
    ImGui::SetCursorScreenPos(ImVec2(cards_top.x, cards_top.y + 190.0f));
    if (checking) {
        np_text_coloured(theme.text_muted, tr("Checking your saved sign-in…"));
    } else if (still_checking) {
        np_text_coloured(theme.text_muted,
                         tr("Still checking your saved sign-in — you can continue as a guest."));
    } else if (accounts && state == 2) {
        signed_in_line(theme, slot_text(cb, cb->account_handle));
    } else if (accounts && state == 3) {
        std::string line = tr("Not signed in");
        const char* error = slot_text(cb, cb->account_error);
        if (error[0]) line = line + " — " + error;
        np_text_wrapped(theme.warn, 760.0f, line.c_str());
    }
    // In some states no status line is drawn. An empty item after the cursor was moved by hand
    // makes ImGui count the new position in the size of the content.
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
}

}  // namespace

// ---- shared pieces -----------------------------------------------------------------------------

void np_copy_text(char* field, size_t capacity, const char* text) {
    utf8_copy(field, capacity, text);
}

void np_text_coloured(const ImVec4& colour, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

const VantrelLauncherCNetplayCallbacks* np_table(const LauncherModel* model) {
    return model && model->netplay_on ? model->netplay_callbacks : nullptr;
}

// The handle wins only while the account is signed in and the handle is not empty; otherwise the
// name from the settings is used, which may itself be empty. The answer points at the table's or
// the model's own text and is not a copy, so use it before that text changes.
const char* np_effective_name(LauncherModel* model) {
    if (!model) return "";
    const VantrelLauncherCNetplayCallbacks* cb = np_table(model);
    if (cb && cb->account_state && cb->account_handle && cb->account_state(cb->user_data) == 2) {
        const char* handle = cb->account_handle(cb->user_data);
        if (nonempty(handle)) return handle;
    }
    return model->settings.netplay_name;
}

void np_display_combo(LauncherModel* model) {
    if (!model || !model->netplay_display_labels || model->netplay_display_count <= 1) return;
    int32_t& index = model->settings.netplay_display_index;
    // The combo writes the chosen index straight into the settings through this reference. The
    // part of the label after "##" is identity only and is not drawn.
    ImGui::SetNextItemWidth(200.0f);
    ImGui::Combo(tr("Your display##netplay_view"), &index, model->netplay_display_labels,
                 model->netplay_display_count);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", tr("Only changes your view. Other players can use a different size."));
    ImGui::Spacing();
}

void np_verbatim_text_in(const char* text, ImVec2 min, ImVec2 max, ImVec2 align) {
    const char* end = text + std::strlen(text);
    // The false keeps the text after a "##" in the measured size. The Ex variant below takes an
    // explicit end for the same reason, as the plain RenderTextClipped stops at "##".
    const ImVec2 text_size = ImGui::CalcTextSize(text, end, false);
    const ImRect clip(min, max);
    // The alignment shares out the free space: a text 80 wide in a box 200 wide with align 0.5
    // starts 60 pixels in. A text wider than the box starts at its left edge and is clipped on the
    // right.
    ImGui::RenderTextClippedEx(ImGui::GetWindowDrawList(), min, max, text, end, &text_size, align, &clip);
}

void np_verbatim_text_over_item(const char* text, ImVec2 align) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // Reads the rectangle of the last submitted item, so this has to be called directly after the
    // widget it writes on.
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    np_verbatim_text_in(text, ImVec2(min.x + style.FramePadding.x, min.y + style.FramePadding.y),
                        ImVec2(max.x - style.FramePadding.x, max.y - style.FramePadding.y), align);
}

void np_text_wrapped(const ImVec4& colour, float wrap, const char* text) {
    // ImGui takes the wrap position in window coordinates, not as a width, hence the cursor's x is
    // added.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    np_text_coloured(colour, text);
    ImGui::PopTextWrapPos();
}

bool np_verbatim_button(const char* id, const char* text, ImVec2 size) {
    // The button draws its own label first, so `id` should begin with "##" or it would show
    // beneath `text`. Drawing the text submits no item, so the button is still the last item when
    // this returns.
    const bool pressed = ImGui::Button(id, size);
    np_verbatim_text_over_item(text, ImGui::GetStyle().ButtonTextAlign);
    return pressed;
}

bool np_begin_modal(const char* title, bool requested, float width) {
    // The check for an open popup lets callers pass a flag that stays set for as long as the
    // dialog is up. Clearing the flag does not close the popup: the caller has to do that between
    // this call and EndPopup.
    if (requested && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // Equal minimum and maximum widths fix the width, while the height stays free for the
    // automatic resize.
    if (width > 0.0f) ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, FLT_MAX));
    return ImGui::BeginPopupModal(title, nullptr,
                                  ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
}

bool np_mode_card(const LauncherTheme& theme, const char* id, const char* title, const char* body,
                  float width, bool online) {
    ImGuiContext& g = *GImGui;
    const ImVec2 top = ImGui::GetCursorScreenPos();
    // The button takes the clicks and the keyboard focus but draws nothing; the face is painted
    // over its rectangle through the draw list, which moves no cursor.
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(width, 150.0f));
    // Gives ImGui's test engine the visible title, because the item itself is known only by `id`.
    IMGUI_TEST_ENGINE_ITEM_INFO(g.LastItemData.ID, title, g.LastItemData.StatusFlags);
    // Focus counts like hovering, so a player who moves with keyboard or gamepad sees which card
    // is chosen.
    const bool hot = ImGui::IsItemHovered() || ImGui::IsItemFocused();
    const ImVec2 bottom(top.x + width, top.y + 150.0f);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(top, bottom, ImGui::GetColorU32(hot ? theme.control_hover : theme.panel_raised),
                        10.0f);
    const ImVec4 outline = hot ? (online ? theme.accent : theme.focus) : theme.border;
    draw->AddRect(top, bottom, ImGui::GetColorU32(outline), 10.0f, 0, hot ? 2.0f : 1.0f);
    draw->AddText(ImVec2(top.x + 20.0f, top.y + 18.0f),
                  ImGui::GetColorU32(online ? theme.accent_text : theme.text), title);
    // The body starts 20 pixels in and wraps 48 before the right edge: a card 420 wide gives lines
    // of at most 352.
    draw->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(top.x + 20.0f, top.y + 50.0f),
                  ImGui::GetColorU32(theme.text_muted), body, nullptr, width - 48.0f - 20.0f);
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + 164.0f));
    return clicked;
}

// ---- the mode page (view 8) --------------------------------------------------------------------

void draw_netplay_mode_page(LauncherModel* model, const LauncherTheme& theme) {
    if (!model) return;
    const VantrelLauncherCNetplayCallbacks* cb = np_table(model);
    np_display_combo(model);
    // Pumped before the cards are drawn, so the online card reads the account state after this
    // frame's pump.
    if (cb && cb->pump) cb->pump(cb->user_data);

    np_text_coloured(theme.accent_text, tr("NETPLAY"));
    ImGui::Spacing();
    const float avail = ImGui::GetContentRegionAvail().x;
    np_text_wrapped(theme.text_muted, avail < 760.0f ? avail : 760.0f,
                    tr("How do you want to play? You can change this any time by coming back here."));
    gap(18.0f);

    // Two cards and the 24 pixel gap have to fit side by side. With 800 available each card is 385
    // wide and the pair takes 794; above 900 the width stays at 420.
    const float width = avail > 900.0f ? 420.0f : (avail - 30.0f) * 0.5f;
    const ImVec2 cards_top = ImGui::GetCursorScreenPos();
    if (np_mode_card(theme, "lan", tr("LAN / Direct IP"),
                     tr("Play with someone on your network, or connect straight to an address they give "
                        "you. No account, no lobby server."),
                     width, false)) {
        model->np_list_started = 0;
        model->np_mode = 1;
        model->np_status[0] = '\0';
        launcher_model_set_view(model, LAUNCHER_VIEW_NETPLAY);
    }
    // np_mode_card leaves the cursor below the first card, so the second is placed by hand at the
    // same height.
    ImGui::SetCursorScreenPos(ImVec2(cards_top.x + width + 24.0f, cards_top.y));
    draw_online_card(model, theme, width, cards_top);
}

// ---- the sign-in page (view 9) -----------------------------------------------------------------

void draw_signin_page(LauncherModel* model, const LauncherTheme& theme) {
    if (!model) return;
    const VantrelLauncherCNetplayCallbacks* cb = np_table(model);
    void* ud = cb ? cb->user_data : nullptr;
    int state = 0;
    if (cb) {
        if (cb->pump) cb->pump(ud);
        if (cb->account_state) state = cb->account_state(ud);
        // A finished sign-in leaves at once and draws nothing more of this page. As the state is
        // polled every frame, the browser part needs no other signal to move the player on.
        if (state == 2) {
            go_online(model);
            return;
        }
    }

    np_text_coloured(theme.accent_text, tr("SIGN IN"));
    ImGui::Spacing();
    np_text_wrapped(
        theme.text, 640.0f,
        tr("Signing in with your account gives you a name that is yours across sessions and devices, "
           "on this server and any other that uses it."));
    ImGui::Spacing();
    np_text_wrapped(
        theme.text_muted, 640.0f,
        tr("Online play from this page starts with signing in. LAN and Direct IP need no account — go "
           "back and pick those to play without signing in."));
    gap(16.0f);

    // State 1 can only have come from the table, so `cb` is not null in this branch and the retry
    // below tests just the slot.
    if (state == 1) {
        const double waiting = waited(&s_signin_waiting_since, ImGui::GetTime());
        np_text_coloured(theme.accent_text, tr("Waiting for the sign-in page…"));
        np_text_wrapped(
            theme.text_muted, 640.0f,
            tr("Finish signing in on the page that opened in your browser. This screen will move on "
               "by itself."));
        if (waiting > kSigninRetrySeconds) {
            ImGui::Spacing();
            np_text_coloured(
                theme.text_muted,
                tr("Still waiting. If the browser never opened, or you closed the page, start again:"));
            ImGui::Spacing();
            if (ImGui::Button(tr("Retry Sign In"), ImVec2(240.0f, 36.0f))) {
                // Restarting the wait hides the Retry button for another 10 seconds, which gives
                // the new attempt its own time.
                s_signin_waiting_since = ImGui::GetTime();
                if (cb->account_login_begin) cb->account_login_begin(ud);
            }
        }
    } else {
        s_signin_waiting_since = 0.0;
        // After a failed sign-in the reason asks for Retry: the button says so.
        const char* error = state == 3 ? slot_text(cb, cb->account_error) : "";
        const char* label = state == 3 ? tr("Retry Sign In") : tr("Sign in with your account");
        // The button is drawn even without a table or a login slot; pressing it then does nothing.
        if (ImGui::Button(label, ImVec2(240.0f, 40.0f)) && cb && cb->account_login_begin)
            cb->account_login_begin(ud);
        if (error[0]) np_text_wrapped(theme.warn, 640.0f, error);
    }
    gap(20.0f);
    if (ImGui::Button(tr("Back"), ImVec2(120.0f, 34.0f)))
        launcher_model_set_view(model, LAUNCHER_VIEW_NETPLAY_MODE);
}

// ---- the Player Name dialog --------------------------------------------------------------------

namespace {

// Must run between BeginPopupModal and EndPopup, as CloseCurrentPopup acts on the popup being
// drawn. The flag is cleared with it, since a set flag would open the dialog again on the next
// frame.
void close_name_dialog(LauncherModel* model) {
    model->np_name_dialog_open = 0;
    model->np_name_error[0] = '\0';
    ImGui::CloseCurrentPopup();
}

// The account part; true when it showed a signed-in account.
bool draw_account_part(LauncherModel* model, const LauncherTheme& theme) {
    const VantrelLauncherCNetplayCallbacks* cb = np_table(model);
    if (!cb || !cb->account_state || !cb->account_available) return false;
    void* ud = cb->user_data;
    // A service without accounts draws nothing here, not even the separator, and the dialog treats
    // the player as a guest.
    if (cb->account_available(ud) == 0) return false;
    const int state = cb->account_state(ud);
    if (state == 2) {
        const char* handle = slot_text(cb, cb->account_handle);
        signed_in_line(theme, handle[0] ? handle : tr("Signed in"));
        const char* user = slot_text(cb, cb->account_username);
        if (user[0]) {
            ImGui::SameLine(0.0f, 6.0f);
            const std::string at = std::string("@") + user;
            np_text_coloured(theme.text_muted, at.c_str());
        }
        if (ImGui::Button(tr("Sign out"), ImVec2(120.0f, 0.0f))) {
            if (cb->account_sign_out) cb->account_sign_out(ud);
            model->np_name_error[0] = '\0';
        }
    } else if (state == 1) {
        np_text_coloured(theme.accent_text, tr("Waiting for the sign-in page…"));
        np_text_wrapped(
            theme.text_muted, 360.0f,
            tr("Finish signing in on the page that opened in your browser, then come back here."));
    } else {
        np_text_wrapped(
            theme.text_muted, 360.0f,
            tr("Sign in with your account so your name is yours across sessions. Optional — you can "
               "play as a guest."));
        // After a failed sign-in the reason asks for Retry: the button says so.
        const char* label = state == 3 ? tr("Retry Sign In") : tr("Sign in with your account");
        if (ImGui::Button(label, ImVec2(200.0f, 0.0f)) && cb->account_login_begin) {
            // A nonzero answer means the sign-in did not start. Its reason goes to np_name_error,
            // which the dialog shows under the name field, while the state 3 reason below is read
            // from the table each frame.
            if (cb->account_login_begin(ud) != 0) {
                const char* error = slot_text(cb, cb->account_error);
                np_set_text(model->np_name_error, error[0] ? error : tr("Could not start the sign-in."));
            } else {
                model->np_name_error[0] = '\0';
            }
        }
        const char* error = state == 3 ? slot_text(cb, cb->account_error) : "";
        if (error[0]) np_text_wrapped(theme.warn, 360.0f, error);
    }
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    return state == 2;
}

// Save: true when the dialog closes.
bool save_name(LauncherModel* model, bool signed_in) {
    const VantrelLauncherCNetplayCallbacks* cb = np_table(model);
    void* ud = cb ? cb->user_data : nullptr;
    const char* edit = model->np_name_edit;
    if (cb) {
        // The table's name check comes first and applies to guests and accounts alike, before
        // anything is stored. A refusal leaves the dialog open with the typed name intact.
        if (cb->name_rejected && edit[0] && cb->name_rejected(ud, edit) != 0) {
            np_set_text(model->np_name_error, tr(kNameRejected));
            return false;
        }
        if (signed_in) {
            // For an account the new handle must be accepted before set_player_name passes it on.
            // The guest name in the settings is left as it was.
            if (cb->account_set_handle && cb->account_set_handle(ud, edit) != 0) {
                np_set_text(model->np_name_error, tr(kNameRejected));
                return false;
            }
            if (cb->set_player_name) cb->set_player_name(ud, edit);
            return true;
        }
    } else if (signed_in) {
        return true;
    }
    // The guest's name; the default lobby title follows it, a title of the player's own stays.
    char old_title[96];
    // Built before netplay_name is overwritten, because it must match the title made from the old
    // name. Example: going from "Ann" to "Bob" turns "Ann's Lobby" into "Bob's Lobby", but "Friday
    // games" stays. The translation is used as a format, so it has to keep exactly one %s.
    std::snprintf(old_title, sizeof old_title, tr("%s's Lobby"), model->settings.netplay_name);
    np_set_text(model->settings.netplay_name, edit);
    if (!model->room_name[0] || std::strcmp(model->room_name, old_title) == 0)
        std::snprintf(model->room_name, sizeof model->room_name, tr("%s's Lobby"), np_effective_name(model));
    if (cb && cb->set_player_name) cb->set_player_name(ud, model->settings.netplay_name);
    return true;
}

}  // namespace

void draw_netplay_player_modal(LauncherModel* model, const LauncherTheme& theme) {
    if (!model) return;
    // The title is also the popup's identity, so the open check, the opening and the drawing must
    // all use the same string.
    const char* kTitle = "Player Name";
    if (model->np_name_dialog_open && !ImGui::IsPopupOpen(kTitle)) ImGui::OpenPopup(kTitle);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(kTitle, nullptr,
                                ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
        return;
    // The flag can be cleared from elsewhere while the popup is still up; the popup then follows
    // it and closes.
    if (!model->np_name_dialog_open) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }

    // Drawn first because its answer picks both the label of the field and the way save_name
    // stores the name.
    const bool signed_in = draw_account_part(model, theme);
    np_text_coloured(theme.text_muted,
                     signed_in ? tr("Display name (other players see this)") : tr("Player name"));
    ImGui::SetNextItemWidth(320.0f);
    const bool entered = ImGui::InputText("##player_name", model->np_name_edit, sizeof model->np_name_edit,
                                          ImGuiInputTextFlags_EnterReturnsTrue);
    // Refers to the input field just above, so nothing may be submitted in between. The first edit
    // after a refusal removes the old error.
    if (ImGui::IsItemEdited())
        model->np_name_error[0] = '\0';
    else if (model->np_name_error[0])
        np_text_wrapped(theme.warn, 320.0f, model->np_name_error);

    if (ImGui::Button(tr("Cancel"), ImVec2(120.0f, 0.0f))) {
        const char* name = np_effective_name(model);
        np_set_text(model->np_name_edit, name);
        // A player who cancels without having any name is sent back to the dashboard, and the
        // prompt mark is cleared.
        if (!name[0]) {
            model->np_name_prompted = 0;
            launcher_model_set_view(model, LAUNCHER_VIEW_DASHBOARD);
        }
        close_name_dialog(model);
        ImGui::EndPopup();
        return;
    }
    ImGui::SameLine();
    const bool empty = model->np_name_edit[0] == '\0';
    ImGui::BeginDisabled(empty);
    const bool save = ImGui::Button(tr("Save"), ImVec2(120.0f, 0.0f));
    ImGui::EndDisabled();
    // Enter does not go through the disabled Save button, so the empty name is ruled out for it
    // separately. save_name runs only when a save was asked for, and the dialog stays open when it
    // answers false.
    if ((save || (entered && !empty)) && save_name(model, signed_in)) close_name_dialog(model);
    ImGui::EndPopup();
}
