// The launcher's first steps into netplay: the mode page (view 8) that chooses LAN / Direct IP or
// online play, the sign-in page (view 9) of a lobby service that offers accounts, the Player Name
// dialog and the name the player shows online. Everything netplay goes through the model's
// netplay table, and only while netplay is available; a missing slot hides or skips its feature.
// The page entries themselves (draw_netplay_mode_page, draw_signin_page,
// draw_netplay_player_modal, np_effective_name) are declared with the other screens in
// launcher_imgui.h.
#pragma once

#include "imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/runtime_ui_imgui.h"

// The netplay table while netplay is available, else null.
const VantrelLauncherCNetplayCallbacks* np_table(const LauncherModel* model);

// The "Your display" combo over the netplay display size, with its spacing; nothing with fewer
// than two sizes.
void np_display_combo(LauncherModel* model);

// One choice card of the mode page, `width` × 150 at the cursor under `id`; true on the frame it
// is clicked. The cursor ends at the card's left edge, 164 below its top.
bool np_mode_card(const LauncherTheme& theme, const char* id, const char* title, const char* body,
                  float width, bool online);

// A button `size` large under `id` whose face shows `text` exactly as it stands (a "##" or a "%"
// in a player's name is drawn, not interpreted); true when pressed.
bool np_verbatim_button(const char* id, const char* text, ImVec2 size);

// `text` exactly as it stands inside the box from `min` to `max`, placed by `align` (0 left or
// top, 1 right or bottom) and clipped to the box.
void np_verbatim_text_in(const char* text, ImVec2 min, ImVec2 max, ImVec2 align);
// The same inside the last item's frame, less the frame padding.
void np_verbatim_text_over_item(const char* text, ImVec2 align);

// Opens the modal popup `title` on a frame `requested` is set, centred on the main viewport and,
// with a `width` above 0, that wide; its height follows its content. True while it is drawn (end
// it with ImGui::EndPopup).
bool np_begin_modal(const char* title, bool requested, float width);
