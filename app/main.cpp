// Process entry of the setup build: it carries the whole runtime but no translated game code.
#include "host/host_report.h"

int main(int, char**) {
    Die("This is a setup build with no zorazeiled game code.\n"
        "Start it with --launcher and use \"Generate & rebuild\" with your own ROM; the rebuilt "
        "executable in build/ is the playable one.");
}
