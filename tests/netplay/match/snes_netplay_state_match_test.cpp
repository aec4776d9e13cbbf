// Guards the bulk state a match's peers agree on: the host's SRAM at the start (and a guest that
// must not run a tick before it), the host's pushed save slots, and the agreed load of a slot with
// its "LOAD" handshake, hard resync, cooldown and time bound. Every peer is an np_game_peer process
// on loopback; after a load the peers' frames are compared tick by tick within the new epoch. Two
// runs of the program itself go through its shared save-state menu, and their state traces are
// compared frame by frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../test_support.h"
#include "ice_fixtures.h"
#include "lab_process.h"
#include "lossy_relay.h"
#include "np_peer_output.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_process.h"
#include "platform/platform_time.h"
#include "test_ports.h"

namespace {

const std::string kRomDir = PELLORY_TEST_ROM_DIR;

struct Peer {
    int64_t pid = -1;
    std::string dir;
    std::string log;
    int status = -1;
    std::string text;
};

// "E epoch tick crc" lines: the frames run after the machine state was replaced.
std::map<std::pair<unsigned, unsigned>, std::string> epoch_frames(const std::string& log) {
    std::map<std::pair<unsigned, unsigned>, std::string> out;
    for (const std::string& line : vnet_lab_lines(log)) {
        unsigned e = 0, t = 0;
        char crc[16];
        if (std::sscanf(line.c_str(), "E %u %u %8[0-9a-f]", &e, &t, crc) == 3) out[{e, t}] = crc;
    }
    return out;
}

std::string value_after(const std::string& text, const std::string& key) {
    const size_t at = text.find("\n" + key + " ");
    if (at == std::string::npos) return "";
    const size_t from = at + key.size() + 2;
    return text.substr(from, text.find('\n', from) - from);
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
    std::fclose(f);
    return out;
}

class StateMatch : public ::testing::Test {
   protected:
    void SetUp() override { dir_ = pellory_test_temp_dir("np-state"); }

    // One np_game_peer per plan, each with our environment less any netplay setting plus its own;
    // every one is waited for.
    struct Plan {
        std::vector<std::string> args;
        std::vector<std::string> env;
    };
    std::vector<Peer> run_plans(int frames, const std::string& rom, const std::vector<Plan>& plans,
                                const std::string& tag = "seat") {
        std::vector<Peer> peers(plans.size());
        for (size_t seat = 0; seat < plans.size(); seat++) {
            Peer& p = peers[seat];
            p.dir = dir_ + "/" + tag + std::to_string(seat);
            p.log = p.dir + ".log";
            platform_mkdir_recursive(p.dir.c_str());
            std::vector<std::string> env;
            for (const std::string& e : platform_env_list())
                if (e.rfind("SNES_", 0) != 0 && e.rfind("VNET_SIM_", 0) != 0) env.push_back(e);
            env.insert(env.end(), plans[seat].env.begin(), plans[seat].env.end());
            std::vector<std::string> argv = {
                NP_GAME_PEER, "--rom",    kRomDir + "/" + rom + ".sfc", "--dir",
                p.dir,        "--frames", std::to_string(frames),       "--frame-ms",
                "4"};
            argv.insert(argv.end(), plans[seat].args.begin(), plans[seat].args.end());
            p.pid = platform_spawn_process_env(argv, env, p.log);
            EXPECT_GT(p.pid, 0);
        }
        for (Peer& p : peers) {
            p.status = platform_wait_process(p.pid, 90000);
            if (p.status == -2) p.status = platform_stop_process(p.pid, 500);
            p.text = "\n" + vnet_lab_read(p.log);
        }
        return peers;
    }

    // Host (seat 0) and guest over direct LAN endpoints, `mode` with input delay 2.
    // `guest_env` is added to the guest's environment.
    std::vector<Peer> run_pair(int frames, const std::vector<std::string>& host_args,
                               const std::vector<std::string>& guest_args, const std::string& rom = "np_mix",
                               const std::string& mode = "lockstep",
                               const std::vector<std::string>& guest_env = {}) {
        const int port = vnet_test_ephemeral_port();
        const std::string a = "127.0.0.1:" + std::to_string(port);
        const std::string b = "127.0.0.1:" + std::to_string(port + 1);
        std::vector<Plan> plans(2);
        for (int seat = 0; seat < 2; seat++)
            plans[seat] = {seat ? guest_args : host_args,
                           {"SNES_NETPLAY=1", "SNES_NET_MODE=" + mode, "SNES_NET_DELAY=2",
                            "SNES_NET_SLOT=" + std::to_string(seat), "SNES_NET_BIND=" + (seat ? b : a),
                            "SNES_NET_PEER=" + (seat ? a : b)}};
        plans[1].env.insert(plans[1].env.end(), guest_env.begin(), guest_env.end());
        return run_plans(frames, rom, plans);
    }

    // Host and guest as run_pair, but every datagram between them passes a relay that delays it
    // by 5 to 25 ms (so they overtake one another) and sends it twice: a probe the host repeats
    // until answered reaches the guest again after it was answered and taken off.
    std::vector<Peer> run_pair_duplicating(int frames, const std::vector<std::string>& host_args,
                                           const std::vector<std::string>& guest_args,
                                           VNetRelayStats* stats) {
        const int a = vnet_test_ephemeral_port(), b = vnet_test_ephemeral_port();
        VNetRelayConfig relay{};
        relay.listen_a = static_cast<uint16_t>(vnet_test_ephemeral_port());
        relay.listen_b = static_cast<uint16_t>(vnet_test_ephemeral_port());
        relay.peer_a = vnet_sockaddr_ipv4(0x7F000001u, static_cast<uint16_t>(a));
        relay.peer_b = vnet_sockaddr_ipv4(0x7F000001u, static_cast<uint16_t>(b));
        relay.delay_ms = 5;
        relay.jitter_ms = 20;
        relay.dup_pct = 100;
        relay.seed = 7;
        relay.run_ms = 120000;
        std::atomic<bool> stop{false}, ready{false};
        std::thread thread([&] { vnet_relay_run(&relay, &stop, &ready, stats); });
        while (!ready.load()) platform_sleep_ms(1);
        const std::string local = "127.0.0.1:";
        std::vector<Plan> plans = {{host_args,
                                    {"SNES_NETPLAY=1", "SNES_NET_MODE=lockstep", "SNES_NET_DELAY=2",
                                     "SNES_NET_SLOT=0", "SNES_NET_BIND=" + local + std::to_string(a),
                                     "SNES_NET_PEER=" + local + std::to_string(relay.listen_a)}},
                                   {guest_args,
                                    {"SNES_NETPLAY=1", "SNES_NET_MODE=lockstep", "SNES_NET_DELAY=2",
                                     "SNES_NET_SLOT=1", "SNES_NET_BIND=" + local + std::to_string(b),
                                     "SNES_NET_PEER=" + local + std::to_string(relay.listen_b)}}};
        std::vector<Peer> peers = run_plans(frames, "np_mix", plans);
        stop.store(true);
        thread.join();
        return peers;
    }

    // Three peers over a LAN hub on seat 0, each from a launch record (delay-sync, input delay 2)
    // as a lobby match starts them; `env` per seat beside the three seats' setting.
    std::vector<Peer> run_hub(int frames, const std::vector<std::vector<std::string>>& args,
                              const std::vector<std::vector<std::string>>& env) {
        const int port = vnet_test_ephemeral_port();
        const std::string hub = "127.0.0.1:" + std::to_string(port);
        std::vector<Plan> plans(3);
        for (int seat = 0; seat < 3; seat++) {
            const std::string launch = dir_ + "/hub" + std::to_string(seat) + ".launch";
            FILE* f = std::fopen(launch.c_str(), "w");
            if (!f) {
                ADD_FAILURE() << launch;
                return {};
            }
            std::fprintf(
                f, "valid=1\nsession_number=42\ninput_delay=2\nlocal_slot=%d\nrollback=0\nlan_hub=1\n", seat);
            std::fprintf(f, "bind=%s\npeer=%s\n",
                         seat ? ("127.0.0.1:" + std::to_string(port + seat)).c_str() : hub.c_str(),
                         seat ? hub.c_str() : "");
            std::fclose(f);
            plans[seat].args = {"--launch", launch, "--multitap"};
            plans[seat].args.insert(plans[seat].args.end(), args[seat].begin(), args[seat].end());
            plans[seat].env = {"SNES_NET_SLOTS=3"};
            plans[seat].env.insert(plans[seat].env.end(), env[seat].begin(), env[seat].end());
        }
        return run_plans(frames, "np_mix", plans, "hub");
    }

    // Every tick both peers ran in a new epoch shows the same work RAM; at least `min` of them.
    static void expect_same_epoch_frames(const Peer& host, const Peer& guest, size_t min) {
        const auto h = epoch_frames(host.log), g = epoch_frames(guest.log);
        size_t common = 0;
        for (const auto& [key, crc] : h) {
            const auto it = g.find(key);
            if (it == g.end()) continue;
            common++;
            if (it->second != crc) {
                ADD_FAILURE() << "epoch " << key.first << " tick " << key.second << ": host " << crc
                              << " guest " << it->second;
                return;
            }
        }
        EXPECT_GE(common, min);
    }

    std::string dir_;
};

TEST_F(StateMatch, TheGuestRunsNoTickBeforeTheHostsSramArrives) {
    std::vector<Peer> p = run_pair(120, {"--sram-fill", "0x11"}, {"--sram-fill", "0x22"});
    for (const Peer& peer : p) ASSERT_EQ(peer.status, 0) << peer.text;
    const std::string host_sram = value_after(p[0].text, "SRAM_START");
    ASSERT_FALSE(host_sram.empty());
    EXPECT_NE(value_after(p[1].text, "SRAM_START"), host_sram) << "the fills must differ to show anything";
    // The guest's first tick already ran on the host's SRAM.
    EXPECT_EQ(value_after(p[1].text, "SRAM_FIRST_FRAME"), host_sram) << p[1].text;
    EXPECT_EQ(count(p[0].text, "snes_netplay: syncing host SRAM (2048 bytes)"), 1u);
    EXPECT_EQ(count(p[1].text, "snes_netplay: applied synced SRAM (2048 bytes)"), 1u);
    // The match's SRAM stays in the guest's netplay folder: the host's bytes.
    std::vector<std::string> names;
    ASSERT_TRUE(platform_list_dir((p[1].dir + "/saves/netplay").c_str(), &names));
    bool found = false;
    for (const std::string& n : names) {
        if (n.size() < 4 || n.compare(n.size() - 4, 4, ".srm") != 0) continue;
        found = true;
        EXPECT_EQ(file_bytes(p[1].dir + "/saves/netplay/" + n), std::vector<uint8_t>(2048, 0x11)) << n;
    }
    EXPECT_TRUE(found) << "no SRAM file in the guest's netplay folder";
}

TEST_F(StateMatch, ACartridgeWithoutSramNeverWaits) {
    std::vector<Peer> p = run_pair(60, {}, {}, "run_pad_fold");
    for (const Peer& peer : p) {
        ASSERT_EQ(peer.status, 0) << peer.text;
        EXPECT_NE(peer.text.find("END frames=60"), std::string::npos) << peer.text;
        EXPECT_EQ(peer.text.find("SRAM ("), std::string::npos) << "no SRAM transfer without SRAM";
    }
}

TEST_F(StateMatch, AHostSaveGivesTheGuestAByteIdenticalSlot) {
    std::vector<Peer> p = run_pair(120, {"--at", "40:save=25"}, {"--at", "40:save=2"});
    for (const Peer& peer : p) ASSERT_EQ(peer.status, 0) << peer.text;
    EXPECT_NE(p[0].text.find("snes_netplay: host saved; async sync slot=19 ("), std::string::npos)
        << p[0].text;
    EXPECT_NE(p[1].text.find("snes_netplay: ignore save (guest; host-only)"), std::string::npos);
    const std::string host_slot = value_after(p[0].text, "SLOT 19");
    ASSERT_FALSE(host_slot.empty()) << p[0].text;
    const std::string name = host_slot.substr(host_slot.rfind('/') + 1);
    const std::vector<uint8_t> mine = file_bytes(p[0].dir + "/" + host_slot);
    ASSERT_GT(mine.size(), 1000u);
    EXPECT_EQ(file_bytes(p[1].dir + "/saves/netplay/" + name), mine);
}

// The guest's slot 3 equals the host's (pushed by the host's save) or was replaced by other bytes
// before the load.
struct LoadCase {
    const char* name;
    bool guest_differs;
    const char* host_line;
    const char* guest_line;
};

TEST_F(StateMatch, AnAgreedLoadLeavesEveryPeerOnTheSameFrames) {
    const LoadCase cases[] = {
        {"equal files", false, "snes_netplay: host load slot=3 — hashes match, skip transfer",
         "snes_netplay: guest load slot=3 — hashes match, applied (skip transfer)"},
        {"different files", true, "snes_netplay: host load slot=3 — transferring",
         "snes_netplay: guest load slot=3 — hash miss, waiting transfer"},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A guest runs a frame or two beyond the host's request before the load stops it, so it
        // counts that many more live frames afterwards: it is given more to run and is ended by
        // the host's goodbye.
        std::vector<std::string> guest = {"--frames", "300"};
        if (c.guest_differs) guest.insert(guest.end(), {"--at", "100:seed=3"});
        std::vector<Peer> p =
            run_pair(260, {"--at", "60:save=3", "--at", "150:load=3", "--at", "156:load=3"}, guest);
        ASSERT_EQ(p[0].status, 0) << p[0].text;
        EXPECT_EQ(p[1].status, 10) << p[1].text;
        EXPECT_NE(p[0].text.find(c.host_line), std::string::npos) << p[0].text;
        EXPECT_NE(p[1].text.find(c.guest_line), std::string::npos) << p[1].text;
        EXPECT_EQ(count(p[1].text, "snes_netplay: applied synced load"), c.guest_differs ? 1u : 0u);
        for (const Peer& peer : p)
            EXPECT_EQ(count(peer.text, "snes_netplay: load sync committed (hard_resync)"), 1u) << peer.text;
        // The second request came six frames after the commit.
        EXPECT_EQ(count(p[0].text, "snes_netplay: load cooldown"), 1u) << p[0].text;
        expect_same_epoch_frames(p[0], p[1], 50);
    }
}

TEST_F(StateMatch, AGuestThatCannotLoadEndsTheMatchWithLoadTimeout) {
    // The state clock runs a hundred times as fast: the 30 s bound passes in about 0.3 s.
    std::vector<Peer> p =
        run_pair(400, {"--at", "60:save=3", "--at", "150:load=3", "--clock-x", "100"}, {"--load-fails"});
    EXPECT_EQ(p[0].status, 10) << p[0].text;
    EXPECT_NE(p[1].text.find("snes_netplay: load snapshot failed"), std::string::npos) << p[1].text;
    EXPECT_NE(p[0].text.find("snes_netplay: load slot=3 — no ready answer in 30000 ms; ending the match"),
              std::string::npos)
        << p[0].text;
    EXPECT_NE(p[0].text.find("snes_netplay: match refused (load_timeout)"), std::string::npos) << p[0].text;
    EXPECT_EQ(p[0].text.find("load sync committed"), std::string::npos);
    EXPECT_EQ(p[1].status, 10) << "the host's goodbye ends the guest too\n" << p[1].text;
}

TEST_F(StateMatch, TheSharedMenuHoldsBothPeersSavesOnEachAndResumesInTheSameEpoch) {
    // Opened at tick 100 with input delay 2: every peer stops at 100 + 16 + 2.
    std::vector<Peer> p = run_pair(240,
                                   {"--at", "100:menu-open", "--at", "100:menu-cursor=2", "--at",
                                    "100:menu-save=2", "--at", "100:menu-close"},
                                   {"--frames", "260", "--at", "120:menu-open"});
    ASSERT_EQ(p[0].status, 0) << p[0].text;
    EXPECT_NE(p[0].text.find("snes_netplay: menu serial=1 hold at tick 118 (sim 100)"), std::string::npos)
        << p[0].text;
    EXPECT_NE(p[1].text.find("hold at tick 118"), std::string::npos) << p[1].text;
    EXPECT_NE(p[0].text.find("snes_netplay: menu paused at tick 118"), std::string::npos);
    EXPECT_NE(p[1].text.find("snes_netplay: menu save slot=2 verify match"), std::string::npos) << p[1].text;
    for (const Peer& peer : p)
        EXPECT_NE(peer.text.find("snes_netplay: menu resumed serial=1 hold=118 epoch=kept"),
                  std::string::npos)
            << peer.text;
    // A guest's menu operations are refused.
    EXPECT_EQ(p[1].text.find("AT 120 menu-open"), std::string::npos);
    const std::string host_slot = value_after(p[0].text, "SLOT 2");
    ASSERT_FALSE(host_slot.empty()) << p[0].text;
    const std::vector<uint8_t> mine = file_bytes(p[0].dir + "/" + host_slot);
    ASSERT_FALSE(mine.empty());
    EXPECT_EQ(file_bytes(p[1].dir + "/saves/netplay/" + host_slot.substr(host_slot.rfind('/') + 1)), mine);
    // Without a new epoch the peers' frames go on as one match.
    const auto h = vnet_lab_lines(p[0].log);
    size_t compared = 0;
    std::map<std::string, std::string> host_frames;
    for (const std::string& line : h)
        if (line.size() > 9 && line[line.size() - 9] == ' ')
            host_frames[line.substr(0, line.size() - 9)] = line;
    for (const std::string& line : vnet_lab_lines(p[1].log)) {
        const auto it =
            line.size() > 9 ? host_frames.find(line.substr(0, line.size() - 9)) : host_frames.end();
        if (it == host_frames.end() || line.rfind("SRAM", 0) == 0 || line.rfind("SLOT", 0) == 0) continue;
        EXPECT_EQ(it->second, line);
        compared++;
    }
    EXPECT_GE(compared, 200u);
}

// ---- the shared menu over processes ------------------------------------------------------------

// Every tick that all peers counted shows the same work RAM; at least `min` of them.
void expect_same_frames(const std::vector<Peer>& peers, size_t min) {
    const auto first = np_peer_frame_crcs(peers[0].log);
    for (size_t i = 1; i < peers.size(); i++) {
        SCOPED_TRACE("seat " + std::to_string(i));
        const auto other = np_peer_frame_crcs(peers[i].log);
        size_t common = 0;
        for (const auto& [tick, crc] : first) {
            const auto it = other.find(tick);
            if (it == other.end()) continue;
            common++;
            if (it->second != crc) {
                ADD_FAILURE() << "tick " << tick << ": host " << crc << " peer " << it->second;
                break;
            }
        }
        EXPECT_GE(common, min);
    }
}

TEST_F(StateMatch, AForcedDivergenceOnOneOfThreePeersIsMendedOnThatGuestAloneAndAllResumeTogether) {
    // Opened at tick 100 with input delay 2: every peer stops at 118. Seat 2's validation knob
    // changes its work RAM before it hashes its pause state.
    std::vector<Peer> p = run_hub(
        240, {{"--at", "100:menu-open", "--at", "100:menu-close"}, {"--frames", "260"}, {"--frames", "260"}},
        {{}, {}, {"SNES_NET_MENU_FORCE_MISMATCH=1"}});
    ASSERT_EQ(p.size(), 3u);
    ASSERT_EQ(p[0].status, 0) << p[0].text;
    EXPECT_NE(p[0].text.find("snes_netplay: menu serial=1 hold at tick 118 (sim 100)"), std::string::npos)
        << p[0].text;
    EXPECT_NE(p[0].text.find("peers MISMATCH - sending host state"), std::string::npos) << p[0].text;
    EXPECT_NE(p[0].text.find("snes_netplay: menu state sent; every peer paused on host state"),
              std::string::npos)
        << p[0].text;
    // The guest that agreed keeps its state; only the one that diverged receives the host's.
    EXPECT_NE(p[1].text.find(" match\n"), std::string::npos) << p[1].text;
    EXPECT_EQ(count(p[1].text, "snes_netplay: menu applied host state"), 0u) << p[1].text;
    EXPECT_EQ(count(p[2].text, "snes_netplay: menu FORCED state divergence (validation knob)"), 1u)
        << p[2].text;
    EXPECT_NE(p[2].text.find("MISMATCH - waiting for host state"), std::string::npos) << p[2].text;
    EXPECT_EQ(count(p[2].text, "snes_netplay: menu applied host state at tick 118"), 1u) << p[2].text;
    for (const Peer& peer : p) {
        EXPECT_EQ(count(peer.text, "\nMENU open"), 1u) << peer.text;
        EXPECT_EQ(count(peer.text, "\nMENU closed"), 1u) << peer.text;
        // A state was applied in the episode: every peer resumes in a new epoch.
        EXPECT_EQ(count(peer.text, "snes_netplay: menu resumed serial=1 hold=118 epoch=new"), 1u)
            << peer.text;
        EXPECT_EQ(peer.text.find("menu sync failed"), std::string::npos) << peer.text;
    }
    expect_same_frames(p, 200);
}

// The guest's slot 2 equals the host's (both saved it through the host's synced save) or was
// replaced by other bytes before the menu opened.
struct MenuLoadCase {
    const char* name;
    bool guest_differs;
    const char* host_line;
    const char* guest_line;
};

TEST_F(StateMatch, ALoadInTheSharedMenuClosesItAndEveryPeerGoesOnInTheSameNewEpoch) {
    const MenuLoadCase cases[] = {
        {"equal files", false, "snes_netplay: menu load slot=2 verify peers match",
         "snes_netplay: menu load slot=2 verify match"},
        {"different files", true, "snes_netplay: menu load slot=2 verify peers MISMATCH - sending host slot",
         "snes_netplay: menu load slot=2 received host copy"},
    };
    for (const MenuLoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> guest = {"--frames", "300"};
        if (c.guest_differs) guest.insert(guest.end(), {"--at", "80:seed=2"});
        // No close is asked for: the load closes the menu by itself.
        std::vector<Peer> p =
            run_pair(260, {"--at", "60:save=2", "--at", "100:menu-open", "--at", "100:menu-load=2"}, guest);
        ASSERT_EQ(p[0].status, 0) << p[0].text;
        EXPECT_NE(p[0].text.find(c.host_line), std::string::npos) << p[0].text;
        EXPECT_NE(p[1].text.find(c.guest_line), std::string::npos) << p[1].text;
        EXPECT_EQ(count(p[0].text, "snes_netplay: menu load slot=2 applied on every peer"), 1u) << p[0].text;
        EXPECT_EQ(count(p[1].text, "snes_netplay: menu load slot=2 applied\n"), 1u) << p[1].text;
        for (const Peer& peer : p) {
            EXPECT_EQ(count(peer.text, "snes_netplay: menu resumed serial=1 hold=118 epoch=new"), 1u)
                << peer.text;
            EXPECT_EQ(count(peer.text, "\nMENU closed"), 1u) << peer.text;
            EXPECT_EQ(peer.text.find("menu sync failed"), std::string::npos) << peer.text;
        }
        expect_same_epoch_frames(p[0], p[1], 50);
    }
}

TEST_F(StateMatch, TheCursorTheHostMovedReachesTheGuestBeforeItsSave) {
    std::vector<Peer> p = run_pair(240,
                                   {"--at", "100:menu-open", "--at", "100:menu-cursor=5", "--at",
                                    "100:menu-save=5", "--at", "100:menu-close"},
                                   {"--frames", "260"});
    ASSERT_EQ(p[0].status, 0) << p[0].text;
    const std::string& g = p[1].text;
    const size_t open = g.find("\nMENU open 0");
    const size_t cursor = g.find("\nMENU cursor 5");
    const size_t saved = g.find("snes_netplay: menu save slot=5 written locally");
    ASSERT_NE(open, std::string::npos) << g;
    ASSERT_NE(cursor, std::string::npos) << g;
    ASSERT_NE(saved, std::string::npos) << g;
    EXPECT_LT(open, cursor) << g;
    EXPECT_LT(cursor, saved) << "the cursor command goes out before the save command\n" << g;
    EXPECT_EQ(count(g, "\nMENU cursor"), 1u) << g;
}

// Regression: a late copy of the load episode's slot probe, arriving once the menu had closed,
// started an agreed load of that slot on the guest alone, which then waited for a handshake that
// never came and the match ended.
TEST_F(StateMatch, ACommandWordThatArrivesTwiceRunsOnceOnTheGuest) {
    VNetRelayStats stats{};
    std::vector<Peer> p =
        run_pair_duplicating(320,
                             {"--at", "100:menu-open", "--at", "100:menu-cursor=3", "--at", "100:menu-save=3",
                              "--at", "100:menu-close", "--at", "180:menu-open", "--at", "180:menu-load=3"},
                             {"--frames", "360"}, &stats);
    ASSERT_EQ(p[0].status, 0) << p[0].text << "\nthe guest:\n" << p[1].text;
    EXPECT_GT(stats.duplicated, 1000u);
    EXPECT_EQ(count(p[1].text, "snes_netplay: menu save slot=3 written locally"), 1u) << p[1].text;
    EXPECT_EQ(count(p[1].text, "snes_netplay: menu load slot=3 applied\n"), 1u) << p[1].text;
    EXPECT_EQ(count(p[1].text, "\nMENU cursor 3"), 1u) << p[1].text;
    EXPECT_EQ(count(p[0].text, "snes_netplay: menu save slot=3 verify peers match"), 1u) << p[0].text;
    EXPECT_EQ(count(p[0].text, "snes_netplay: menu load slot=3 applied on every peer"), 1u) << p[0].text;
    for (const Peer& peer : p) {
        EXPECT_EQ(count(peer.text, "epoch=kept"), 1u) << peer.text;
        EXPECT_EQ(count(peer.text, "epoch=new"), 1u) << peer.text;
        EXPECT_EQ(peer.text.find("menu sync failed"), std::string::npos) << peer.text;
    }
    expect_same_epoch_frames(p[0], p[1], 50);
}

// Pads that change every few ticks, seat-specific, so that the rollback driver predicts wrong.
std::string write_pads(const std::string& dir, int seat, int ticks) {
    const std::string path = dir + "/pads" + std::to_string(seat) + ".txt";
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return path;
    uint32_t x = 0x9E3779B9u * static_cast<uint32_t>(seat + 1);
    unsigned pad = 0;
    for (int i = 0; i < ticks; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        if (i % 5 == 0) pad = x & 0xFFF;
        std::fprintf(f, "%03x\n", pad);
    }
    std::fclose(f);
    return path;
}

// The rollback episodes after the load: the "RESIM episode" lines after the driver's second start.
size_t episodes_after_load(const std::string& text) {
    const size_t first = text.find("snes_netplay: ROLLBACK start");
    const size_t second =
        first == std::string::npos ? first : text.find("snes_netplay: ROLLBACK start", first + 1);
    return second == std::string::npos ? 0 : count(text.substr(second), "rbe: RESIM episode #");
}

// Regression: a peer counted a tick's first, predicted run as its frame even when a rollback
// episode ran it again, took a follower's tip going back after an episode for a new epoch, and
// counted the ticks it ran past the end of the drained match, so peers that agreed seemed to
// differ in the new epoch. The guest's datagrams arriving late make episodes in the new epoch
// certain.
TEST_F(StateMatch, ALoadInTheSharedMenuUnderRollbackRestartsTheDriverAndThePeersStayAlike) {
    const struct {
        const char* name;
        std::vector<std::string> guest_env;
    } cases[] = {
        {"loopback", {}},
        {"guest's datagrams 20 ms late", {"VNET_SIM_LATENCY_MS=20"}},
    };
    const std::string base = dir_;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's peers start from folders of their own.
        dir_ = base + "/" + std::to_string(&c - cases);
        platform_mkdir_recursive(dir_.c_str());
        std::vector<Peer> p =
            run_pair(300,
                     {"--inputs", write_pads(dir_, 0, 300), "--at", "60:save=2", "--at", "100:menu-open",
                      "--at", "100:menu-load=2"},
                     {"--inputs", write_pads(dir_, 1, 300)}, "np_mix", "rollback", c.guest_env);
        for (const Peer& peer : p) {
            EXPECT_EQ(peer.status, 0) << peer.text;
            // The driver started again from the loaded state, and the peers agreed on it.
            EXPECT_EQ(count(peer.text, "snes_netplay: ROLLBACK start"), 2u) << peer.text;
            EXPECT_EQ(count(peer.text, "snes_netplay: RB boot digest agreed"), 2u) << peer.text;
            EXPECT_EQ(count(peer.text, "epoch=new"), 1u) << peer.text;
            EXPECT_EQ(peer.text.find("menu sync failed"), std::string::npos) << peer.text;
        }
        if (!c.guest_env.empty()) {
            EXPECT_GT(episodes_after_load(p[1].text), 0u) << p[1].text;
        }
        EXPECT_EQ(count(p[1].text, "snes_netplay: menu load slot=2 applied\n"), 1u) << p[1].text;
        expect_same_epoch_frames(p[0], p[1], 100);
        expect_same_frames(p, 250);
    }
}

// ---- the host loop's menu self-test over the real glue ---------------------------------------------

// Every line of `want` in `text`, in that order.
void expect_in_order(const std::string& text, const std::vector<std::string>& want) {
    size_t at = 0;
    for (const std::string& w : want) {
        const size_t found = text.find(w, at);
        if (found == std::string::npos) {
            ADD_FAILURE() << "missing in order: " << w << "\n" << text;
            return;
        }
        at = found + w.size();
    }
}

TEST_F(StateMatch, TheHostLoopsMenuSelfTestSavesLoadsAndCancelsOnBothPeersOverTheRealGlue) {
    namespace fs = std::filesystem;
    const auto trace_path = [this](int seat) { return dir_ + "/trace" + std::to_string(seat) + ".txt"; };
    const int port = vnet_test_ephemeral_port();
    const std::string a = "127.0.0.1:" + std::to_string(port);
    const std::string b = "127.0.0.1:" + std::to_string(port + 1);
    const std::string shots = dir_ + "/shots";
    platform_mkdir_recursive(shots.c_str());
    char old_cwd[4096];
    ASSERT_TRUE(platform_get_cwd(old_cwd, sizeof old_cwd));
    std::vector<Peer> peers(2);
    for (int seat = 0; seat < 2; seat++) {
        Peer& p = peers[seat];
        // The program keeps its settings and saves beside itself: one copy per peer.
        p.dir = dir_ + "/program" + std::to_string(seat);
        p.log = p.dir + ".log";
        fs::create_directories(p.dir + "/bin");
        fs::create_directories(p.dir + "/work");
        const std::string exe = p.dir + "/bin/" + fs::path(PELLORY_PROGRAM).filename().string();
        fs::copy_file(PELLORY_PROGRAM, exe);
        std::vector<std::string> env;
        for (const std::string& e : platform_env_list())
            if (e.rfind("SNES_", 0) != 0 && e.rfind("VNET_SIM_", 0) != 0 && e.rfind("PELLORY_", 0) != 0 &&
                e.rfind("SDL_", 0) != 0 && e.rfind("ASAN_OPTIONS=", 0) != 0)
                env.push_back(e);
        env.insert(env.end(), {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "PELLORY_NO_LAUNCHER=1",
                               "ASAN_OPTIONS=detect_leaks=0", "SNES_NETPLAY=1", "SNES_NET_MODE=lockstep",
                               "SNES_NET_DELAY=2", "SNES_NET_SLOT=" + std::to_string(seat),
                               "SNES_NET_BIND=" + (seat ? b : a), "SNES_NET_PEER=" + (seat ? a : b),
                               "SNES_NET_MENU_SELFTEST=1", "SNES_NET_MENU_SELFTEST_HOLD_MS=30",
                               "SNES_NET_MENU_SELFTEST_START=40", "SNES_NET_MENU_SELFTEST_SHOTS=" + shots,
                               // The host opens its menu only after the guest's refusals at frame 30.
                               // The guest outlasts the host and is ended by its goodbye.
                               std::string("PELLORY_RUN_FRAMES=") + (seat ? "2000" : "400"),
                               "PELLORY_STATE_TRACE=" + trace_path(seat)});
        ASSERT_TRUE(platform_set_cwd((p.dir + "/work").c_str()));
        p.pid = platform_spawn_process_env({exe, kRomDir + "/np_mix.sfc"}, env, p.log);
        platform_set_cwd(old_cwd);
        ASSERT_GT(p.pid, 0);
    }
    for (Peer& p : peers) {
        p.status = platform_wait_process(p.pid, 120000);
        if (p.status == -2) p.status = platform_stop_process(p.pid, 500);
        p.text = "\n" + vnet_lab_read(p.log);
    }
    const Peer& host = peers[0];
    const Peer& guest = peers[1];
    ASSERT_EQ(host.status, 0) << host.text;
    EXPECT_TRUE(host.text.find("exit: RUN_FRAMES reached") != std::string::npos) << host.text;
    // The host's three openings: a save of slot 12, a load of it (which closes the menu in a new
    // epoch) and a cancel; the self-test's lines and the glue's each in their order.
    expect_in_order(host.text, {"[netplay_menu_test] action=save", "[netplay_menu_test] action=load",
                                "[netplay_menu_test] action=cancel"});
    expect_in_order(host.text,
                    {"snes_netplay: menu serial=1 hold", "snes_netplay: menu save slot=11 verify peers match",
                     "snes_netplay: menu resumed serial=1", "epoch=kept", "snes_netplay: menu serial=2 hold",
                     "snes_netplay: menu load slot=11 applied on every peer",
                     "snes_netplay: menu resumed serial=2", "epoch=new", "snes_netplay: menu serial=3 hold",
                     "snes_netplay: menu resumed serial=3", "epoch=kept"});
    EXPECT_EQ(host.text.find("menu sync failed"), std::string::npos) << host.text;
    // The guest's menu calls were refused and it mirrored every opening, saving and loading with
    // the host (the self-test's lines and the glue's are on two streams: each in its order).
    expect_in_order(guest.text, {"[netplay_menu_test] guest actions refused",
                                 "[netplay_menu_test] guest mirror open frame="});
    expect_in_order(guest.text,
                    {"snes_netplay: menu serial=1 hold", "snes_netplay: menu save slot=11 written locally",
                     "snes_netplay: menu serial=2 hold", "snes_netplay: menu load slot=11 applied",
                     "epoch=new", "snes_netplay: menu serial=3 hold", "snes_netplay: menu resumed serial=3"});
    EXPECT_EQ(count(guest.text, "[netplay_menu_test] guest mirror open frame="), 3u) << guest.text;
    EXPECT_EQ(guest.text.find("menu sync failed"), std::string::npos) << guest.text;
    EXPECT_EQ(guest.text.find("a guest menu action was accepted"), std::string::npos) << guest.text;
    for (const char* shot :
         {"menu-host-1.bmp", "menu-host-4.bmp", "menu-guest-2.bmp", "menu-guest-3.bmp", "menu-guest-4.bmp"})
        EXPECT_TRUE(platform_file_exists((shots + "/" + shot).c_str())) << shot;
    // Regression: a match wrote nothing to the state trace. Each program writes one line per frame,
    // numbered from 1; the guest, ended by the host's goodbye, may lack the last input delay's
    // worth; across the agreed load both show the same states frame by frame.
    std::vector<std::string> trace[2];
    for (int seat = 0; seat < 2; seat++) {
        trace[seat] = vnet_lab_lines(trace_path(seat));
        for (size_t i = 0; i < trace[seat].size(); i++)
            ASSERT_EQ(trace[seat][i].rfind(std::to_string(i + 1) + ",", 0), 0u)
                << "seat " << seat << " line " << i + 1 << ": " << trace[seat][i];
    }
    EXPECT_EQ(trace[0].size(), 400u);
    EXPECT_GE(trace[1].size(), 397u);
    for (size_t i = 0; i < std::min(trace[0].size(), trace[1].size()); i++)
        ASSERT_EQ(trace[0][i], trace[1][i]) << "frame " << i + 1;
}

}  // namespace
