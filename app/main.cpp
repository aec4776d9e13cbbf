// Process entry of the setup build: it carries the whole runtime but no translated game code,
// so its game entry ends the program with directions to the launcher.
#include "runtime/common_rtl.h"

int main(int, char**) {
    return SnesInit(nullptr, 0);
}
