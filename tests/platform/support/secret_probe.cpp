// Stores, reads back, replaces and deletes secrets through the desktop's Secret Service (the real
// backend of platform_secret). Prints "ok", or the first step that went wrong and exits 1; exits 77
// when no Secret Service answers.
#include <cstdio>
#include <string>

#include "platform/platform_secret.h"

namespace {

// Runs one fixed sequence against two locations under the same name and stops at the first
// unexpected result. Later steps depend on what earlier ones stored, so their order matters. The
// step name and result code go to standard output, and the returned 1 becomes the exit status of
// main.
int failed(const char* step, int result) {
    std::printf("failed: %s (%d)\n", step, result);
    return 1;
}

}  // namespace

int main() {
    if (!platform_secret_available()) {
        std::printf("no Secret Service answered on the session bus\n");
        return 77;
    }
    std::string value;
    int r = platform_secret_store("netplay_secret", "/install/a", "probe a", "player-a secret with blanks");
    if (r != PLATFORM_SECRET_OK) return failed("store a", r);
    r = platform_secret_store("netplay_secret", "/install/b", "probe b", "player-b other");
    if (r != PLATFORM_SECRET_OK) return failed("store b", r);
    r = platform_secret_load("netplay_secret", "/install/a", &value);
    // A wrong value also ends here, and the number printed is then the OK code, which tells it
    // apart from a failed load.
    if (r != PLATFORM_SECRET_OK || value != "player-a secret with blanks") return failed("load a", r);
    r = platform_secret_store("netplay_secret", "/install/a", "probe a", "player-a replaced");
    if (r != PLATFORM_SECRET_OK) return failed("replace a", r);
    r = platform_secret_load("netplay_secret", "/install/a", &value);
    if (r != PLATFORM_SECRET_OK || value != "player-a replaced") return failed("load replaced a", r);
    r = platform_secret_delete("netplay_secret", "/install/a");
    if (r != PLATFORM_SECRET_OK) return failed("delete a", r);
    r = platform_secret_load("netplay_secret", "/install/a", &value);
    if (r != PLATFORM_SECRET_NOT_FOUND) return failed("load deleted a", r);
    r = platform_secret_load("netplay_secret", "/install/b", &value);
    if (r != PLATFORM_SECRET_OK || value != "player-b other") return failed("load b after deleting a", r);
    // The secret for "/install/b" is still stored here, so an empty location must count as a
    // location of its own and not match any other.
    r = platform_secret_load("netplay_secret", "", &value);
    if (r != PLATFORM_SECRET_NOT_FOUND) return failed("load without a location", r);
    std::printf("ok\n");
    return 0;
}
