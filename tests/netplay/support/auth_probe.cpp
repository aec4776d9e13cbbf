// Runs the account sign-in against one lobby URL with a saved credential in the in-memory store:
// the resume, then a browser sign-in. Prints one JSON line per step: {"step","state","error"}.
// The sign-in tests run it inside a network namespace of its own.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "netplay/vnet_auth.h"
#include "platform/platform_secret.h"
#include "platform/platform_time.h"

namespace {

// Until the sign-in stops working, for a minute at most: only a stuck one takes that long.
void settle(void) {
    for (int i = 0; i < 6000 && vnet_account_state() == VNET_ACCOUNT_WORKING; i++) platform_sleep_ms(10);
}

void report(const char* step) {
    const nlohmann::json line = {
        {"step", step}, {"state", vnet_account_state()}, {"error", vnet_account_error()}};
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: auth_probe LOBBY_URL\n");
        return 2;
    }
    platform_secret_use_memory(true);
    platform_secret_store("netplay_secret", "", "probe", "probe-player probe-secret");
    vnet_account_init(argv[1]);
    vnet_account_pump();
    settle();
    report("resume");
    vnet_account_login_begin();
    settle();
    report("login");
    vnet_account_shutdown();
    return 0;
}
