// The setup build's game entry. It lives in its own object so that a build with generated game
// code, which defines SnesInit itself, never pulls this one in from the runtime library.
#include "runtime/common_rtl.h"
#include "runtime/rtl_services.h"

int SnesInit(const uint8_t*, uint32_t) {
    Die("This is a setup build with no zorazeiled game code.\n"
        "Start it with --launcher and use \"Generate & rebuild\" with your own ROM; "
        "the rebuilt executable in build/ is the playable one.");
}
