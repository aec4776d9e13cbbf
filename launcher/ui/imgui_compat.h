// Calls the launcher's screens use that ImGui 1.86 does not have under these names: a bordered
// child that grows with its content, tooltips that also show on disabled items, a text link and
// an open-folder action that hand their target to the desktop, an indeterminate progress bar,
// pressed queries for named keys and pad buttons, the navigation cursor's newer names and its
// always-visible mode, the AllowOverlap names, texture-id casts and the version check.
#pragma once

#include <cstdint>

#include "imgui.h"
#include "imgui_internal.h"

// Newer names of 1.86 things.
constexpr ImGuiCol ImGuiCol_NavCursor = ImGuiCol_NavHighlight;
constexpr ImGuiSelectableFlags ImGuiSelectableFlags_AllowOverlap = ImGuiSelectableFlags_AllowItemOverlap;
constexpr ImGuiTreeNodeFlags ImGuiTreeNodeFlags_AllowOverlap = ImGuiTreeNodeFlags_AllowItemOverlap;
constexpr ImGuiButtonFlags ImGuiButtonFlags_AllowOverlap = ImGuiButtonFlags_AllowItemOverlap;

namespace ImCompat {

// The ImGui these helpers were written for.
constexpr int kVersionNum = 18600;
static_assert(IMGUI_VERSION_NUM == kVersionNum, "the launcher's screens are written for ImGui 1.86");
// The library linked is 1.86 and its structures have the layout this build expects (ImGui's own
// check, which asserts on a mismatch, is only asked once the version text agrees).
bool VersionMatches();

// ---- layout ------------------------------------------------------------------------------------
// A child window with a border, as wide as `width` (0: the rest of the row), as tall as its
// content was on the previous frame (one frame row on the first). Always pair with
// EndGrowingChild, whatever Begin returned.
bool BeginGrowingChild(const char* str_id, float width = 0.0f, ImGuiWindowFlags flags = 0);
void EndGrowingChild();

// ---- tooltips ----------------------------------------------------------------------------------
// The tooltip hover delay of newer versions, in seconds.
constexpr float kTooltipDelay = 0.40f;
// Shows `text` as the last item's tooltip while the pointer rests on it, whether it is disabled
// or not: after kTooltipDelay of rest, or at once with `at_once`; wrapped at `wrap_width` pixels
// when that is above 0; `hover_flags` are added to the hover test. True while shown.
bool ItemTooltip(const char* text, bool at_once = false, float wrap_width = 0.0f,
                 ImGuiHoveredFlags hover_flags = 0);

// ---- the desktop's opener ----------------------------------------------------------------------
// What hands a web address or folder to the desktop: the result of platform_open_external (0
// started). Tests put their own in place.
using Opener = int (*)(const char* target);
// Installs `opener` (null: the desktop's, platform_open_external).
void SetOpener(Opener opener);
// Whether `url` is a web address the link may open: "http://" or "https://" (either case) and
// something after it, no control characters or spaces.
bool IsOpenableUrl(const char* url);
// `label` in the link colour, underlined while hovered; a click hands `url` to the opener when it
// is openable. True when clicked.
bool TextLink(const char* label, const char* url);
// TextLink showing `text` exactly as given (outside text), under the identity `str_id`.
bool TextLinkVerbatim(const char* str_id, const char* text, const char* url);
// The colour links are drawn in (the theme's link colour).
void SetLinkColor(const ImVec4& color);
// Hands the folder `path` to the opener (nothing for a null or empty path); the opener's result,
// PLATFORM_OPEN_REFUSED for no path.
int OpenFolder(const char* path);

// ---- progress ----------------------------------------------------------------------------------
// A bar of `size` (0 in a direction: the default of ProgressBar) with a segment sweeping from
// left to right and back, for work of unknown length; `overlay` (may be null) written over it.
void SweepBar(const ImVec2& size, const char* overlay = nullptr);

// ---- input -------------------------------------------------------------------------------------
// The named key (ImGuiKey_Enter, ImGuiKey_Escape, arrows...) went down this frame (or repeated,
// with `repeat`); false for keys without a mapping.
bool KeyPressed(ImGuiKey key, bool repeat = false);
bool KeyDown(ImGuiKey key);
// The pad's navigation input (ImGuiNavInput_Activate, ImGuiNavInput_Cancel, ...) went down this
// frame.
bool PadPressed(ImGuiNavInput input);

// ---- navigation cursor -------------------------------------------------------------------------
// Draws the navigation cursor around `bb` when item `id` holds it.
void RenderNavCursor(const ImRect& bb, ImGuiID id);
// Whether "ZID_NAV_ALWAYS" asks for an always visible navigation cursor (set, first character '1').
bool NavCursorAlwaysRequested();
// With `always`, the current context keeps its navigation cursor visible through mouse use (from
// the start of each frame and again at its end); without, mouse use hides it as usual.
void SetNavCursorAlwaysVisible(bool always);

// ---- text from outside ----------------------------------------------------------------------
// Widgets whose shown text comes from elsewhere (mod packages, peers): the text is drawn exactly
// as given, never read as a format or for "##", and the widget's identity is `str_id` alone in
// the current id scope. Item probes see the text as the item's label.
// A checkbox with `text` beside it; true on the frame it toggled `*v`.
bool CheckboxVerbatim(const char* str_id, const char* text, bool* v);
// A selectable row showing `text` (its lines one under the other), as wide as the space left and
// `height` tall (0: one line of text); true when pressed.
bool SelectableVerbatim(const char* str_id, const char* text, bool selected, float height = 0.0f);
// BeginCombo with `preview` shown in the closed box; pair with EndCombo when true.
bool BeginComboVerbatim(const char* str_id, const char* preview);

// ---- textures ----------------------------------------------------------------------------------
inline ImTextureID TextureId(uint32_t gl_texture) {
    return reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(gl_texture));
}
inline uint32_t GlTexture(ImTextureID id) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(id));
}

}  // namespace ImCompat
