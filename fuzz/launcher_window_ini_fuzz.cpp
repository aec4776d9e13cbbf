// launcher-window.ini, which anyone may edit between runs: a size is either both sides within
// 200..16384 or nothing (the caller then opens at the default), a single value is accepted only
// as a whole decimal in range, and a size written back reads as itself.
//
// Input: the text of launcher-window.ini.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "launcher/launcher_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_temp_clear();
    const std::string ini = fuzz_temp_path("launcher-window.ini");
    FUZZ_CHECK(fuzz_write_file(ini, data, size));
    FuzzGuard guard(64 * 1024 + 2 * size);

    int w = -1, h = -1;
    if (launcher_window_ini_read(ini.c_str(), &w, &h)) {
        FUZZ_CHECK(w >= 200 && w <= 16384 && h >= 200 && h <= 16384);
        FUZZ_CHECK(launcher_window_ini_write(ini.c_str(), w, h));
        int w2 = -1, h2 = -1;
        FUZZ_CHECK(launcher_window_ini_read(ini.c_str(), &w2, &h2));
        FUZZ_CHECK(w2 == w && h2 == h);
    } else {
        FUZZ_CHECK(w == -1 && h == -1);
    }

    // The whole input as one value.
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const unsigned v = launcher_window_dimension(text.c_str())) {
        FUZZ_CHECK(v >= 200 && v <= 16384);
        errno = 0;
        char* end = nullptr;
        FUZZ_CHECK(std::strtol(text.c_str(), &end, 10) == static_cast<long>(v) && errno == 0);
        for (; *end; end++) FUZZ_CHECK(*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n');
    }
    return 0;
}
