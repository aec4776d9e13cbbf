// A launcher model built by hand for the setting operations: zeroed as the model's initialisation
// starts, with only the fields a test sets filled in.
#pragma once

#include <memory>

#include "launcher/launcher_model.h"

// The model is some 70 KB; it lives on the heap.
inline std::unique_ptr<LauncherModel> blank_model() {
    return std::make_unique<LauncherModel>();
}
