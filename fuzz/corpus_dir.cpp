// The committed corpus folder of one fuzz target, for its replay program; PELLORY_FUZZ_CORPUS is
// set per program by fuzz/CMakeLists.txt.
extern const char kFuzzCorpusDir[];
const char kFuzzCorpusDir[] = PELLORY_FUZZ_CORPUS;
