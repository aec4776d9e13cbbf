// The generator's standard output, which the launcher reads line by line while it runs: however
// the bytes arrive, every line handed on holds no line end and at most 1,023 characters, progress
// texts are terminated and bounded, and at most six error lines are kept, each terminated.
//
// Input: a byte giving the size of the pieces the stream arrives in, then the stream.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "launcher/codegen_host.h"

namespace {

void check_progress(void*, float, const char* text) {
    if (text) FUZZ_CHECK(std::strlen(text) < 4096);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = static_cast<size_t>(data[0]) + 1;
    const char* stream = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    FuzzGuard guard(64 * 1024 + 4 * size);
    codegen_host::step_reset();
    codegen_host::GeneratorLines lines;
    size_t total = 0;
    auto on_line = [&](const std::string& line) {
        FUZZ_CHECK(line.size() <= 1023);
        FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
        total += line.size();
        if (!line.empty() && line[0] == '{') {
            codegen_host::handle_progress_line(line.c_str(), check_progress, nullptr);
        } else if (!line.empty()) {
            codegen_host::step_log_line(line.c_str());
        }
    };
    for (size_t at = 0; at < length; at += piece)
        lines.feed(stream + at, std::min(piece, length - at), on_line);
    lines.finish(on_line);
    FUZZ_CHECK(total <= length);
    FUZZ_CHECK(codegen_host::g_step_err_n >= 0 && codegen_host::g_step_err_n <= codegen_host::kStepErrCount);
    for (int i = 0; i < codegen_host::g_step_err_n; i++)
        FUZZ_CHECK(fuzz_terminated(codegen_host::g_step_errs[i]));
    FUZZ_CHECK(fuzz_terminated(codegen_host::g_step_hint));
    return 0;
}
