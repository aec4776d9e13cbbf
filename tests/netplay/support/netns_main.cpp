// The netplay suites' main: before any test (and before any thread) the process moves into a
// network namespace of its own with only loopback up, so no datagram of a test can leave the
// machine or meet another program's ports. Where the system refuses (no privilege), the tests
// run in the shared namespace on their own port ranges, serially.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "netns.h"
#include "platform/platform_net.h"

namespace {
bool s_private = false;
}

bool vnet_test_private_namespace(void) {
    return s_private;
}

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; i++)
        if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) listing = true;
    if (!listing) {
        const int err = platform_net_enter_private_namespace();
        s_private = err == 0;
        if (err != 0)
            std::fprintf(stderr, "netplay tests: no private network namespace (%s); using the shared one\n",
                         std::strerror(err));
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
