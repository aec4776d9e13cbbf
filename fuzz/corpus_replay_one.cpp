// The replay program of one fuzz target that needs a program of its own: PELLORY_FUZZ_NAME and
// PELLORY_FUZZ_CORPUS are set for it by fuzz/CMakeLists.txt.
#include "corpus_replay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static const bool s_registered =
    (fuzz_replay_register({PELLORY_FUZZ_NAME, LLVMFuzzerTestOneInput, PELLORY_FUZZ_CORPUS}), true);
