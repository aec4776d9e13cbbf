#include "mods/mod_state.h"

namespace Pellory {

Runtime& state() {
    static Runtime s_runtime;
    return s_runtime;
}

}  // namespace Pellory
