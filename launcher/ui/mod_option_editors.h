// One editor row for an option of a mod package or feature: a switch, a pick from a list, a whole
// number within bounds or a free text. Values travel as text both ways; an editor reports the
// frame on which an edit is finished with the new value text. Labels, choices and descriptions
// come from mod packages and are drawn exactly as written, under identities of the editors' own.
#pragma once

#include <cstdint>
#include <functional>

#include "mods/launcher_mod_provider.h"

struct LauncherModel;

// Reads the choice at `index` of the option being drawn into `out` (zeroed by the caller); false
// when there is none.
using ModChoiceSource = std::function<bool(int index, VantrelLauncherCModChoice* out)>;

// The most choices of one option that are read, whatever its choice_count says.
constexpr int kModChoiceCap = 4096;
// Where the editor of a labelled row starts (from the content region's left edge) and its width.
constexpr float kModEditorColumn = 260.0f;
constexpr float kModEditorWidth = 230.0f;
// The width at which option descriptions wrap in their tooltip.
constexpr float kModTooltipWrap = 420.0f;

// ---- mod_option_editors.cpp ------------------------------------------------------------------
// Each editor draws into the current window under the caller's id scope, once per frame while it
// is visible, and returns true on the frame an edit is finished with the new value text written
// into `out` (cut to out_size bytes and terminated); otherwise false, `out` untouched.
// A checkbox labelled with the option's label, ticked when the value is exactly "true".
bool draw_mod_bool_option(const VantrelLauncherCModOption& option, char* out, uint64_t out_size);
// A combo box "##choice" listing the choices (none without a source); its preview is the label of
// the first choice whose value equals the option's value, else the value itself.
bool draw_mod_choice_option(const VantrelLauncherCModOption& option, const ModChoiceSource& choices,
                            char* out, uint64_t out_size);
// A number field "##integer" with minus and plus buttons moving by `step` (1 when not above 0).
// What is typed lives in a cache per field until the stored text changes; a finished value is
// kept within min and max (min wins) and snapped down onto the grid of steps from min.
bool draw_mod_integer_option(const VantrelLauncherCModOption& option, char* out, uint64_t out_size);
// A text field "##text" of 128 bytes. One field at a time owns the edit buffer (the one being
// typed into); every other field shows its stored value. Leaving the field after an edit
// finishes it.
bool draw_mod_text_option(const VantrelLauncherCModOption& option, char* out, uint64_t out_size);
// The editor of the option's type (0 boolean, 1 choice, 3 text, anything else integer), drawn
// disabled when the option is locked, with its description as a tooltip while hovered. True when
// an unlocked option finished an edit; a locked one never finishes.
bool draw_mod_option_editor(const VantrelLauncherCModOption& option, const ModChoiceSource& choices,
                            char* out, uint64_t out_size);

// A feature option's row under an id scope named after the option: its editor, and on a
// finished edit the value handed to the model's provider through feature_set_option; a refusal
// puts the provider's error text (or the generic failure text) into the model's mod status.
void draw_mod_feature_option(LauncherModel* model, const VantrelLauncherCModFeature& feature,
                             const VantrelLauncherCModOption& option);

// Puts the provider's error text into the model's mod status, or "The mod operation failed."
// when the provider has no error slot or its text is empty.
void mod_status_failure(LauncherModel* model, const VantrelLauncherCModProvider* provider);
