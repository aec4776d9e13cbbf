/*
 * Turns a request for frames, pictures, sound and memory images into a command line for an outside
 * program, waits for it to end, then loads the files it left behind. Paths on both sides of the
 * run are built from `work_dir`, so the files there and the exit status are all that comes back.
 * The first failure detected stops the work and fills `error`; success is reported only at the
 * very end.
 */
#include "reference/romrun_runner.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_process.h"

#ifndef PELLORY_ROMRUN
#define PELLORY_ROMRUN ""
#endif

std::string romrun_path() {
    // An empty variable counts as unset. A set one wins even when its file does not exist: the
    // result is then empty, with no second try at the built-in path.
    const char* env = platform_env_get("PELLORY_ROMRUN");
    const std::string path = (env && *env) ? env : PELLORY_ROMRUN;
    if (path.empty() || !platform_file_exists(path.c_str())) return std::string();
    return path;
}

static std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())
              : std::string();
}

RomrunResult romrun_run(const std::string& rom, int frames, const std::vector<int>& picture_frames,
                        const PadScript& input, bool want_audio, const std::string& work_dir,
                        const std::vector<int>& vram_frames) {
    RomrunResult r;
    const std::string exe = romrun_path();
    if (exe.empty()) {
        r.error = "romrun not built";
        return r;
    }
    std::vector<std::string> argv = {exe, rom, "--frames", std::to_string(frames)};
    const std::string wram = work_dir + "/wram.bin";
    const std::string wav = work_dir + "/audio.wav";
    // Asking for per-frame hashes makes the runner draw every frame, as the program does; the
    // draw is where HDMA runs and the sprite flags of STAT77 are set.
    argv.insert(argv.end(), {"--wram", wram, "--hashes", work_dir + "/hashes.txt"});
    if (want_audio) argv.insert(argv.end(), {"--wav", wav});
    if (!input.empty()) {
        const std::string path = work_dir + "/input.txt";
        FILE* f = std::fopen(path.c_str(), "w");
        if (!f) {
            r.error = "cannot write " + path;
            return r;
        }
        // One change per line, the frame in decimal and the pad in bare hex: frame 60 with pad
        // 0x1000 becomes "60 1000".
        for (const auto& [frame, pad] : input) std::fprintf(f, "%d %X\n", frame, pad);
        std::fclose(f);
        argv.insert(argv.end(), {"--input", path});
    }
    for (int frame : picture_frames) {
        argv.push_back("--png");
        argv.push_back(std::to_string(frame) + ":" + work_dir + "/frame" + std::to_string(frame) + ".png");
    }
    // Shared by the argument and the later read, so the two names cannot drift apart.
    auto vram_path = [&](int frame) { return work_dir + "/vram" + std::to_string(frame) + ".bin"; };
    for (int frame : vram_frames) {
        argv.push_back("--vram-at");
        argv.push_back(std::to_string(frame) + ":" + vram_path(frame));
    }
    const std::string log = work_dir + "/romrun.log";
    const int status = platform_run_process(argv, log);
    if (status != 0) {
        r.error = "romrun exited with " + std::to_string(status) + ": " + read_all(log);
        return r;
    }

    const std::string w = read_all(wram);
    r.wram.assign(w.begin(), w.end());
    for (int f : picture_frames) {
        std::vector<uint32_t> pixels;
        uint32_t width = 0, height = 0;
        const std::string path = work_dir + "/frame" + std::to_string(f) + ".png";
        if (!ref_read_png(path, &pixels, &width, &height)) {
            r.error = "romrun wrote no readable " + path;
            return r;
        }
        r.pictures[f] = std::move(pixels);
        r.picture_width[f] = width;
    }
    for (int f : vram_frames) {
        const std::string v = read_all(vram_path(f));
        // read_all gives an empty string for a file it cannot open, so this one size test catches
        // both a missing and a cut-off image.
        if (v.size() != 65536) {
            r.error = "romrun wrote no VRAM image " + vram_path(f);
            return r;
        }
        r.vram[f].assign(v.begin(), v.end());
    }
    if (want_audio && !ref_read_wav(wav, &r.audio)) {
        r.error = "romrun wrote no readable " + wav;
        return r;
    }
    // Set last: an early return leaves `ok` false, though pictures or work RAM read before the
    // failure may already be filled in.
    r.ok = true;
    return r;
}
