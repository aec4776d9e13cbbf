// The built-in file browser. No request opens it yet.
#include "launcher/ui/launcher_imgui.h"

BuiltinPickerState g_picker = {};

void draw_builtin_rom_picker_contents(LauncherModel*, const LauncherTheme&, bool close_popup) {
    // Nothing to answer: the popup that holds the browser closes at once.
    if (close_popup) ImGui::CloseCurrentPopup();
    g_picker.open = false;
}
