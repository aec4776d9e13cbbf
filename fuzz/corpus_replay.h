// Replays of the fuzz targets' committed corpora under the sanitizer build: any input the fuzzer
// once found interesting must still run without reading outside its buffer or tripping a check.
// Each target's corpus is one GoogleTest test, fuzz_<name>.EveryInputRunsClean.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int (*FuzzReplayEntry)(const uint8_t* data, size_t size);

struct FuzzReplayTarget {
    const char* name;
    FuzzReplayEntry run;
    const char* corpus_dir;
};

// Registers the test of one target: every regular file of `corpus_dir` is given to `run`.
// Call before the tests run (a static initialiser does).
void fuzz_replay_register(const FuzzReplayTarget& target);

// The targets of the shared replay program (a table the build generates).
extern const FuzzReplayTarget kFuzzReplayTargets[];
extern const size_t kFuzzReplayTargetCount;
