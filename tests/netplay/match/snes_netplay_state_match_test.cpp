// Guards the bulk state a match's peers agree on: the host's SRAM at the start (and a guest that
// must not run a tick before it), the host's pushed save slots, and the agreed load of a slot with
// its "LOAD" handshake, hard resync, cooldown and time bound. Every peer is an np_game_peer process
// on loopback; after a load the peers' frames are compared tick by tick within the new epoch.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ice_fixtures.h"
#include "lab_process.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_process.h"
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
    void SetUp() override { dir_ = vnet_test_temp_dir("np-state"); }

    // Host (seat 0) and guest over direct LAN endpoints, delay-sync with input delay 2; both are
    // waited for.
    std::vector<Peer> run_pair(int frames, const std::vector<std::string>& host_args,
                               const std::vector<std::string>& guest_args,
                               const std::string& rom = "np_mix") {
        const int port = vnet_test_ephemeral_port();
        const std::string a = "127.0.0.1:" + std::to_string(port);
        const std::string b = "127.0.0.1:" + std::to_string(port + 1);
        std::vector<Peer> peers(2);
        for (int seat = 0; seat < 2; seat++) {
            Peer& p = peers[seat];
            p.dir = dir_ + "/seat" + std::to_string(seat);
            p.log = p.dir + ".log";
            platform_mkdir_recursive(p.dir.c_str());
            std::vector<std::string> env;
            for (const std::string& e : platform_env_list())
                if (e.rfind("SNES_", 0) != 0 && e.rfind("VNET_SIM_", 0) != 0) env.push_back(e);
            env.insert(env.end(), {"SNES_NETPLAY=1", "SNES_NET_MODE=lockstep", "SNES_NET_DELAY=2",
                                   "SNES_NET_SLOT=" + std::to_string(seat), "SNES_NET_BIND=" + (seat ? b : a),
                                   "SNES_NET_PEER=" + (seat ? a : b)});
            std::vector<std::string> argv = {
                NP_GAME_PEER, "--rom",    kRomDir + "/" + rom + ".sfc", "--dir",
                p.dir,        "--frames", std::to_string(frames),       "--frame-ms",
                "4"};
            const auto& extra = seat ? guest_args : host_args;
            argv.insert(argv.end(), extra.begin(), extra.end());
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

}  // namespace
