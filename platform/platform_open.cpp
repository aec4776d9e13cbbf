#include "platform/platform_open.h"

#include "platform/platform_env.h"
#include "platform/platform_process.h"

#include <string>
#include <thread>
#include <vector>

int platform_open_external(const char* target) {
    if (!target || !*target || *target == '-') return PLATFORM_OPEN_REFUSED;
    for (const char* p = target; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) return PLATFORM_OPEN_REFUSED;
    }
    std::string opener;
    const char* path = platform_env_get("PATH");
    if (!platform_find_in_path("xdg-open", path ? path : "", &opener)) return PLATFORM_OPEN_NO_OPENER;
    int error = 0;
    const int64_t pid = platform_start_detached({opener, target}, &error);
    if (pid < 0) return PLATFORM_OPEN_START_FAILED;
    // The opener may stay until the program it started ends; a thread of its own collects it then,
    // so no finished opener is left behind as a zombie while this program runs on.
    std::thread([pid] { platform_wait_process(pid, -1); }).detach();
    return PLATFORM_OPEN_STARTED;
}
