// The in-memory network that stands for the operating system's sockets in the netplay targets:
// installed once per process, with a virtual clock.
#pragma once

#include <cstdint>

#include "vnet_memnet.h"

inline VNetMemNet* fuzz_network() {
    static VNetMemNet* net = [] {
        VNetMemNet* n = vnet_memnet_create(1);
        vnet_memnet_install(n);
        return n;
    }();
    return net;
}
