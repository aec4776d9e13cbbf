// vnet-lossy-relay: the lossy UDP relay as a program of its own, for tests that run peers as
// separate processes. Every option is required to be a whole number except the two peers.
//   vnet-lossy-relay --listen-a P --listen-b P --peer-a HOST:PORT --peer-b HOST:PORT
//                    [--delay MS] [--jitter MS] [--loss PCT] [--dup PCT] [--seed N]
//                    [--run-ms MS] [--max N]
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lossy_relay.h"
#include "netplay/vnet/vnet_address.h"

namespace {

// Accepts plain decimal digits up to `limit`; a sign, a space or an empty text is refused, and
// *out is written on success alone.
bool number(const char* text, uint64_t limit, uint64_t* out) {
    if (!text || !*text) return false;
    uint64_t v = 0;
    for (const char* p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        // Checking after each digit keeps v small. With the limit of UINT32_MAX that main()
        // passes, the largest value reached is below 42949672960, far from overflowing 64 bits.
        if (v > limit) return false;
    }
    *out = v;
    return true;
}

bool endpoint(const char* text, VNetSockAddr* out) {
    char host[64];
    uint16_t port = 0;
    // Port 0 is refused because a peer needs a real port to be sent to. The name is resolved last,
    // once host and port have parsed.
    return text && vnet_os_parse_hostport(text, host, sizeof host, &port) == 0 && port != 0 &&
           vnet_os_resolve_sockaddr(host, port, out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    VNetRelayConfig c{};
    c.run_ms = 60000;
    bool have_a = false, have_b = false, have_pa = false, have_pb = false;
    // Arguments are taken two at a time, a name and its value. A repeated option overwrites the
    // earlier value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const char* k = argv[i];
        const char* v = argv[i + 1];
        uint64_t n = 0;
        bool ok = true;
        // The peers are tested before number() runs, because HOST:PORT would fail as a number.
        if (!std::strcmp(k, "--peer-a")) {
            ok = have_pa = endpoint(v, &c.peer_a);
        } else if (!std::strcmp(k, "--peer-b")) {
            // The flag takes the result of this parse, so it is true just when peer_b has been
            // filled in.
            ok = have_pb = endpoint(v, &c.peer_b);
        } else if ((ok = number(v, UINT32_MAX, &n))) {
            // The range is part of the condition: "--listen-a 0" matches no branch and ends in the
            // last else, where it is reported like an unknown option.
            if (!std::strcmp(k, "--listen-a") && n >= 1 && n <= 65535) {
                c.listen_a = static_cast<uint16_t>(n);
                have_a = true;
            } else if (!std::strcmp(k, "--listen-b") && n >= 1 && n <= 65535) {
                c.listen_b = static_cast<uint16_t>(n);
                have_b = true;
            } else if (!std::strcmp(k, "--delay")) {
                c.delay_ms = static_cast<uint32_t>(n);
            } else if (!std::strcmp(k, "--jitter")) {
                c.jitter_ms = static_cast<uint32_t>(n);
            } else if (!std::strcmp(k, "--loss") && n <= 100) {
                c.loss_pct = static_cast<uint32_t>(n);
            } else if (!std::strcmp(k, "--dup") && n <= 100) {
                c.dup_pct = static_cast<uint32_t>(n);
            } else if (!std::strcmp(k, "--seed")) {
                // Seed 0, also the value when the option is absent, makes the relay use its fixed
                // built-in seed, so runs without --seed start from the same generator state.
                c.seed = static_cast<uint32_t>(n);
            } else if (!std::strcmp(k, "--run-ms") && n <= 600000) {
                c.run_ms = n;
            } else if (!std::strcmp(k, "--max")) {
                c.max_datagrams = n;
            } else {
                ok = false;
            }
        }
        if (!ok) {
            std::fprintf(stderr, "vnet-lossy-relay: bad option %s %s\n", k, v);
            return 2;
        }
    }
    // These four have no usable default. Exit status 2 marks a bad command line, and 1 further
    // down marks a relay that could not start.
    if (!have_a || !have_b || !have_pa || !have_pb) {
        std::fprintf(
            stderr,
            "usage: vnet-lossy-relay --listen-a P --listen-b P --peer-a HOST:PORT --peer-b HOST:PORT "
            "[--delay MS] [--jitter MS] [--loss PCT] [--dup PCT] [--seed N] [--run-ms MS] [--max N]\n");
        return 2;
    }
    VNetRelayStats st{};
    // Without a stop flag the run ends by its time or by --max, whichever comes first.
    if (vnet_relay_run(&c, nullptr, nullptr, &st) != 0) {
        std::fprintf(stderr, "vnet-lossy-relay: cannot bind 127.0.0.1:%u and 127.0.0.1:%u\n", c.listen_a,
                     c.listen_b);
        return 1;
    }
    std::printf("vnet-lossy-relay: received=%" PRIu64 " forwarded=%" PRIu64 " lost=%" PRIu64
                " duplicated=%" PRIu64 "\n",
                st.received, st.forwarded, st.lost, st.duplicated);
    return 0;
}
