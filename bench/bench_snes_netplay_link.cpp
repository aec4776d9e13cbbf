// A rollback match over a harsh link, as two players would see it: two np_game_peer processes
// (the desktop host's way of driving a session, one seat each, the netplay test ROM under the
// interpreter) paced at 60 frames/s, each receiving through the engine's link simulator. Links:
// 20 % loss at 150 +- 60 ms, and 25 % loss at 250 +- 100 ms. The figure is the frames per second
// the match really ran from its first frame to its last, the climb of the automatic delay
// included (goal: a playable rate; a delay stuck at 3 crawls). Also reported: the input delay the
// host ended on.
//
// Measured on the CI build (RelWithDebInfo, ASan + UBSan, processors 2-7 shared with other
// builds, load about 25), 1,200 frames at 25 % and 250 +- 100 ms: a window had to hold 120 lead
// samples before the automatic delay judged it, so the match never left D = 3 and ran at 19.3
// frames/s; judged on the ticks each window ran, D went 3 -> 7 -> 11 -> 15 and the match ran at
// 35.7 frames/s. At 20 % and 150 +- 60 ms both ran at 45-46 frames/s here (the first windows
// already held 120 samples).
//
// Pads that never change are never mispredicted, so those cases run no rollback episode at all.
// The third case gives each seat pads held 2 to 12 frames, as a player presses them: late rows then
// turn out mispredicted and episodes run all match long. Measured in a Release tree on a machine
// shared with other builds (four runs each, 1,200 frames at 25 % and 250 +- 100 ms): while an
// episode waited for its peers' digests of a span it had already replayed, admission stood still
// for a round trip, and the match ran at 23.0-24.3 frames/s (the same link with unchanging pads:
// 38.7-40.3); once play went on while an episode verifies, at 31.6-36.1 frames/s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_process.h"
#include "platform/platform_time.h"
#include "test_ports.h"

namespace {

#if defined(BENCH_NP_GAME_PEER) && defined(BENCH_TEST_ROM_DIR)

std::string read_all(const std::string& path) {
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    return text.str();
}

// The delay of the last "delay committed A → B" line, or `fallback`.
int last_delay(const std::string& log, int fallback) {
    int delay = fallback;
    const std::string mark = "delay committed ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        const size_t arrow = log.find("\xE2\x86\x92 ", at);
        if (arrow != std::string::npos) delay = std::atoi(log.c_str() + arrow + 4);
    }
    return delay;
}

// A seat's pads as a player presses them: each held for 2 to 12 frames, seeded per seat; one hex
// word a line, indexed by tick, as np_game_peer reads them.
std::string write_pads(const std::string& path, int frames, uint32_t seed) {
    std::ofstream out(path);
    uint32_t x = seed * 0x9E3779B9u + 1;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    for (int tick = 0; tick < frames;) {
        const uint32_t pad = next() & 0x0FFFu;
        for (uint32_t held = 2 + next() % 11; held > 0 && tick < frames; held--, tick++) {
            char line[8];
            std::snprintf(line, sizeof line, "%03x\n", pad);
            out << line;
        }
    }
    return path;
}

void BM_RollbackMatchOverAHarshLink(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    const std::string latency = std::to_string(state.range(1)), jitter = std::to_string(state.range(2)),
                      loss = std::to_string(state.range(3));
    const bool pads_change = state.range(4) != 0;
    const std::string rom = std::string(BENCH_TEST_ROM_DIR) + "/np_mix.sfc";
    const std::string dir =
        std::string(platform_env_get("TMPDIR") ? platform_env_get("TMPDIR") : "/tmp") + "/pellory-bench-link";
    platform_mkdir_recursive(dir.c_str());
    for (auto _ : state) {
        const int port = vnet_test_ephemeral_port();
        const std::string a = "127.0.0.1:" + std::to_string(port);
        const std::string b = "127.0.0.1:" + std::to_string(port + 1);
        std::vector<int64_t> pids;
        std::vector<std::string> logs;
        for (int seat = 0; seat < 2; seat++) {
            const std::string seat_dir = dir + "/seat" + std::to_string(seat);
            platform_mkdir_recursive(seat_dir.c_str());
            std::vector<std::string> env;
            for (const std::string& e : platform_env_list())
                if (e.rfind("SNES_", 0) != 0 && e.rfind("VNET_SIM_", 0) != 0) env.push_back(e);
            env.insert(env.end(), {"SNES_NETPLAY=1", "SNES_NET_MODE=rollback", "SNES_NET_DELAY=3",
                                   "SNES_NET_SLOT=" + std::to_string(seat), "SNES_NET_BIND=" + (seat ? b : a),
                                   "SNES_NET_PEER=" + (seat ? a : b), "VNET_SIM_LATENCY_MS=" + latency,
                                   "VNET_SIM_JITTER_MS=" + jitter, "VNET_SIM_LOSS_PCT=" + loss,
                                   "VNET_SIM_SEED=" + std::to_string(77 + seat)});
            logs.push_back(dir + "/seat" + std::to_string(seat) + ".log");
            std::vector<std::string> argv = {BENCH_NP_GAME_PEER, "--rom", rom, "--dir", seat_dir};
            argv.insert(argv.end(), {"--frames", std::to_string(frames), "--frame-ms", "16"});
            argv.insert(argv.end(), {"--connect-timeout", "30000"});
            if (pads_change) {
                const std::string pads = dir + "/seat" + std::to_string(seat) + ".pads";
                argv.insert(argv.end(),
                            {"--inputs", write_pads(pads, frames, static_cast<uint32_t>(seat + 1))});
            }
            pids.push_back(platform_spawn_process_env(argv, env, logs.back()));
        }
        // Timed from the host's first frame to the end of the match.
        using Clock = std::chrono::steady_clock;
        Clock::time_point first{};
        bool running = false;
        int status = -2;
        while (status == -2) {
            status = platform_wait_process(pids[0], 20);
            if (!running && read_all(logs[0]).find("RUNNING") != std::string::npos) {
                running = true;
                first = Clock::now();
            }
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - first).count();
        if (platform_wait_process(pids[1], 60000) == -2) platform_stop_process(pids[1], 1000);
        if (status != 0 || !running) {
            state.SkipWithError("the match did not run to its end");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["frames_per_s"] = frames / seconds;
        state.counters["final_delay"] = last_delay(read_all(logs[0]), 3);
    }
}
// Args: frames, latency ms, jitter ms, loss %, pads that change (0: they never do, so nothing is
// ever mispredicted and no episode runs; 1: each seat's pads change every 2 to 12 frames).
BENCHMARK(BM_RollbackMatchOverAHarshLink)
    ->Args({1200, 150, 60, 20, 0})
    ->Args({1200, 250, 100, 25, 0})
    ->Args({1200, 250, 100, 25, 1})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

#endif

}  // namespace
