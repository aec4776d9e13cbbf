// The shared replay program: one test for each target of the generated table.
#include "corpus_replay.h"

static const bool s_registered = [] {
    for (size_t i = 0; i < kFuzzReplayTargetCount; i++) fuzz_replay_register(kFuzzReplayTargets[i]);
    return true;
}();
