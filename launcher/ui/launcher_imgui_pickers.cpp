// Picker requests. Until the native dialogs and the built-in browser answer them, a request is
// answered as cancelled, once, inside the call.
#include "launcher/ui/launcher_imgui.h"

void ui_pick_file(LauncherModel*, const char*, std::vector<std::string>, const char*, PickDone done) {
    if (done) done(nullptr);
}
