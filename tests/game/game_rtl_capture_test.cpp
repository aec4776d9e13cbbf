// Guards the render capture against arming on malformed requests or settings, against writing
// where it must not (an existing file replaced, a missing folder reported nowhere), against
// exports that drop, misnumber or misdraw frames (a picture that is not what the PPU drew, a
// window that loses frames without counting them), against line records that lie about what
// was drawn, and against an export cut off when the process ends or the session resets.
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/game_profile.h"
#include "game/game_rtl.h"
#include "game/game_rtl_internal.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_process.h"
#include "platform/platform_time.h"
#include "runtime/rom_run_fixture.h"
#include "shell/host_paths.h"
#include "test_support.h"
#include "test_wait.h"

#ifndef PELLORY_ROMRUN
// Runs booted ROMs with the render capture armed through the environment or a request file, and
// checks the files it exports. A capture arms (capture.armed), records around a mark or inside a
// time window, then hands its frames to a writer, which leaves capture.tsv and one picture per
// frame and ends with capture.done or capture.failed. Capture state, settings and the request file
// belong to the process, so the fixture clears them around each test. Exports may be read only
// after rc_wait_for_export. Tests of timed windows swap in clocks that move only when told.
#define PELLORY_ROMRUN ""
#endif
#ifndef PELLORY_PYTHON3
// An empty path tells the tests that use the tool that it is not there.
#define PELLORY_PYTHON3 ""
#endif

namespace {

// These are cleared before and after each test, so neither the caller's shell nor an earlier test
// can arm a capture.
const char* const kCaptureEnv[] = {"ZQ_CAPTURE_DIR", "ZQ_CAPTURE_AT", "ZQ_TRACE_FILE"};

// Only the line feeds are removed, and one at the very end adds no empty line: "a\nb\n" gives two
// lines. A carriage return stays in its line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

void write_file(const std::string& path, const std::string& bytes) {
    // Binary mode keeps CR LF and NUL bytes as given, which the malformed requests below depend
    // on.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string request_path() {
    char path[2048];
    // The process id in the name keeps test processes that run side by side from taking each
    // other's requests.
    const std::string name = "zq-capture-request-" + std::to_string(platform_process_id()) + ".txt";
    if (!pellory_exe_dir_path(name.c_str(), path, sizeof path)) return {};
    return path;
}

// A PPM picture as 0x00RRGGBB pixels; empty when the header is not "P6 <w> 224 255".
std::vector<uint32_t> read_ppm(const std::string& bytes, uint32_t* width) {
    unsigned w = 0, h = 0, max = 0;
    int used = 0;
    // %n gives the length of the header read and does not count in the result, so 3 means all
    // three numbers were found. On a refusal *width stays as it was; callers preset it to 0 and so
    // notice.
    if (std::sscanf(bytes.c_str(), "P6\n%u %u\n%u\n%n", &w, &h, &max, &used) != 3 || h != 224 || max != 255)
        return {};
    // The size must match exactly, so a cut-off picture is refused. At 256 pixels a line that is
    // 256 * 224 * 3 = 172032 bytes behind the header.
    if (bytes.size() != static_cast<size_t>(used) + size_t{w} * h * 3) return {};
    std::vector<uint32_t> out(size_t{w} * h);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data()) + used;
    for (size_t i = 0; i < out.size(); i++)
        out[i] = uint32_t{p[3 * i]} << 16 | uint32_t{p[3 * i + 1]} << 8 | p[3 * i + 2];
    *width = w;
    return out;
}

class GameCapture : public RomRun {
   protected:
    void SetUp() override {
        // The capture keeps its state in globals, which an earlier test in this process may have
        // left armed or done.
        rc_forget_for_tests();
        trace_forget_for_tests();
        for (const char* v : kCaptureEnv) platform_env_set(v, nullptr);
        dir = pellory_test_temp_dir("game-capture");
        out = dir + "/out";
        // The folder must exist beforehand, since the capture refuses to arm for a missing one.
        ASSERT_TRUE(platform_mkdir(out.c_str()));
        request = request_path();
        ASSERT_FALSE(request.empty());
        // An earlier process with the same id may have left a request behind, and the first frame
        // would read it.
        platform_remove_file(request.c_str());
    }
    void TearDown() override {
        rc_forget_for_tests();
        // Puts the real clocks back after a test that used its own.
        rc_set_clocks(nullptr, nullptr);
        trace_forget_for_tests();
        for (const char* v : kCaptureEnv) platform_env_set(v, nullptr);
        platform_remove_file(request.c_str());
        game_profile_install(nullptr);
        RomRun::TearDown();
    }

    bool boot_layout() {
        if (!boot_image(pellory_test_read_file(pellory_test_rom_path("game_layout")), true, &kGameInfo))
            return false;
        // Makes the next frame number 1. The expected frame numbers count from here, and a request
        // file is looked for on frame 1.
        trace_frame = 0;
        return true;
    }
    // One frame and its picture; the picture is kept by frame number.
    void step() {
        run(1);
        draw();
        // run has already raised trace_frame, so the key is the number the export uses in its file
        // names.
        pictures[trace_frame] = pixels;
    }
    void steps(int n) {
        for (int i = 0; i < n; i++) step();
    }
    std::string file(const std::string& name, const std::string& in = {}) const {
        // An empty `in` means the usual output folder; cases with a folder of their own pass it.
        return pellory_test_read_file((in.empty() ? out : in) + "/" + name);
    }
    bool has(const std::string& name, const std::string& in = {}) const {
        return platform_file_exists(((in.empty() ? out : in) + "/" + name).c_str());
    }
    // capture.tsv's rows split at tabs, without the header.
    std::vector<std::vector<std::string>> rows(const std::string& in = {}) const {
        std::vector<std::vector<std::string>> r;
        for (const std::string& line : lines_of(file("capture.tsv", in))) {
            // Lines starting with '#' are the header and its schema notes; blank lines are left
            // out as well.
            if (!line.empty() && line[0] != '#') r.push_back(pellory_test_split(line, '\t'));
        }
        return r;
    }

    // `dir` is the test's temporary folder, `out` the capture's folder inside it, and `request`
    // the path where the game looks for a request file.
    std::string dir, out, request;
    std::map<uint32_t, std::vector<uint32_t>> pictures;
};

// The header of an attach capture: everything the probes leave unchanged.
std::string attach_header(uint32_t mark, uint32_t first, uint32_t last) {
    // Only the mark and the first and last frame are filled in; everything else is compared
    // character by character, so a changed schema line shows at once. frame_cap=25 is 8 frames
    // before the mark, the mark itself and 16 after it.
    std::string h =
        "# zq-render-v3 request_mark=" + std::to_string(mark) + " first=" + std::to_string(first) +
        " last=" + std::to_string(last) +
        " pre=8 post=16frames preparation=none bytes=28299400 event_cap=8192 batch_cap=1 resets=0 "
        "frame_cap=25\n";
    // The register offsets listed further down are the ones the BG3 test uses to pick scroll and
    // base values out of a row's dump. per_row_bytes=52 is the 13 box fields of 4 bytes each.
    h += "# zq-render-raster-probe-v1 cap=12 states=INIDISP,TM,TS,CGADSUB,CGWSEL "
         "stages=1:boundary_before,2:boundary_after,3:render_begin_before,4:render_begin_after,5:render_end_"
         "before,"
         "6:render_end_after,7:cpu_begin,8:cpu_end physical_slots=0,1 recording=current "
         "completed=current^1_when_have_completed\n"
         "# counters=port-call; field=V225-journal-not-independent-ID; presentation=unavailable; beam during "
         "draw is "
         "parked; line=after-runLine-before-HDMA; clocks=master\n"
         "# event: frame cpu beam V H drawLine phase(0cpu/1draw) source boundary reg value(256=redacted)\n"
         "# zq-render-dma-hdma-v1 events=guest_writes_and_hdma_init_before_after channel_state=metadata_only "
         "pending_init=global_mask line=0_based_cpu_minus1\n"
         "# dma_event: frame cpu beam V H drawLine phase kind address value channel active_mask pending_init "
         "aBank "
         "aAdr bAdr size mode indirect indBank tableAdr repCount doTransfer terminated dmaActive fixed "
         "decrement "
         "fromB offIndex\n"
         "# hdma_sample: frame y channel hdmaActive terminated tableAdr repCount doTransfer indirect bAdr "
         "mode size "
         "aBank aAdr indBank dmaActive fixed decrement fromB unusedBit offIndex pending_init\n"
         "# zq-render-vram-consumed-v1 enabled=0 sampling=after_runLine_before_RenderEnd "
         "hashes=FNV1a_16_pages_4096bytes bg3=mode1_native256_no_mosaic_before_windows_priority_math "
         "pixel0=transparent payload=none\n"
         "# consumed_vram: frame y recording_field consumed_field memory_count memory_dropped memory_next "
         "hdma_sources_valid external_vram write_count pointer increment increment_on_high remap "
         "hash_pages_0_to_15\n"
         "# bg3_sample: frame y valid transparent color1 color2 color3 high_priority_nonzero fetch_hash\n"
         "# zq-er07-bg3vofs-defer-v1 candidate=1 scope=HDMA_BG3VOFS_only latency_lines=1 "
         "default_driver_unchanged "
         "validation=pending\n"
         "# zq-render-ab-v1 hotkey=R row_renderer=0:legacy,1:new\n"
         "# zq-render-input-v1 frequency=1000000000 clock=SDL_GetPerformanceCounter phase=before_guest "
         "same_frame_id_as_native r_cap=32 initial_R_state=unknown\n"
         "# pad: frame slot counter previous_counter previous_valid mask pressed released A_down A_up; hex "
         "runner "
         "bits B=001 Y=002 Select=004 Start=008 Up=010 Down=020 Left=040 Right=080 A=100 X=200 L=400 "
         "SNES_R=800; "
         "edges=sampled_not_physical_time\n"
         "# keyboard_r: next_guest_frame dequeue_counter pressed; repeats_preserved not_SNES_R; r_summary: "
         "frame "
         "count lost; actual_renderer_in_row\n"
         "# row: frame y valid width pitch cpu beam V H hashBGR nonblack journal dropped cursor completed "
         "gsuClock "
         "instructions SFR IRQ regs64 renderer\n"
         "# regs64 layout=local Ppu.inidisp..cgwsel; offsets follow\n"
         "# zq-render-box-v1 enabled=0 requested_roi=0,0,0,0 max_rows=224 per_row_bytes=52 "
         "coords=native_zero_based "
         "first_last_empty=800 run_tie=leftmost hash=FNV1a_RGB color_hash=FNV1a_RGB3 "
         "bulk_ports=counts_by_source_phase_when_enabled heuristic_not_object_tracking\n"
         "# zq-render-motion-v1 enabled=0 probe_cap=12 obj_phases=2 slots_per_phase=128 "
         "obj_bytes_per_frame=2080 "
         "signature=FNV1a_attr_and_size_no_coordinates hashes=FNV1a_raw_internal_bytes_no_payload "
         "boundary_serial=observer_stage2_notifications coords=SNES_signed_x_unsigned_y_before_widescreen "
         "size=square_renderer_model not_visibility_or_object_identity\n"
         "# reg inidisp offset=0 bytes=1\n# reg obsel offset=1 bytes=1\n# reg bgmode offset=4 bytes=1\n"
         "# reg mosaic offset=5 bytes=1\n# reg bgXsc offset=6 bytes=4\n# reg bgTileAdr offset=10 bytes=2\n"
         "# reg m7sel offset=12 bytes=1\n# reg setini offset=13 bytes=1\n# reg fixedColor offset=46 bytes=2\n"
         "# reg hScroll offset=14 bytes=8\n# reg vScroll offset=22 bytes=8\n# reg m7matrix offset=30 "
         "bytes=16\n"
         "# reg windowsel offset=48 bytes=4\n# reg window1left offset=52 bytes=1\n"
         "# reg window1right offset=53 bytes=1\n# reg window2left offset=54 bytes=1\n"
         "# reg window2right offset=55 bytes=1\n# reg wbgobjlog offset=56 bytes=2\n"
         "# reg screenEnabled offset=58 bytes=2\n# reg screenWindowed offset=60 bytes=2\n"
         "# reg cgadsub offset=62 bytes=1\n# reg cgwsel offset=63 bytes=1\n";
    return h;
}

TEST_F(GameCapture, AnAttachCaptureArmedAtFrameOneAndTriggeredAtThreeExportsFramesOneToNineteen) {
    ASSERT_TRUE(boot_layout());
    platform_env_set("ZQ_CAPTURE_DIR", out.c_str());
    // The mark is frame 3, so the last frame is 3 + 16 = 19. Only frames 1 and 2 exist before it,
    // which leaves 8 - 2 = 6 of the wanted earlier frames missing, as the summary line says.
    platform_env_set("ZQ_CAPTURE_AT", "3");
    // Must exist before the first frame, because the arming message is given there.
    PlatformDiagCapture diag;
    steps(19);
    EXPECT_FALSE(rc_current()) << "the ring went to the writer at frame 19";
    // The files are complete only once the writer has finished, so nothing is read before this.
    ASSERT_TRUE(rc_wait_for_export(60000));
    steps(2);  // a done capture records nothing more
    EXPECT_FALSE(rc_current());

    EXPECT_EQ(file("capture.armed"), "zq-render-attach-v1 pre=8 post=16 batch_cap=1\n");
    EXPECT_EQ(file("capture.done"), "Export complete; inspect drops and missing frames in capture.tsv\n");
    EXPECT_FALSE(has("capture.failed"));
    EXPECT_EQ(diag.count_containing("ZQ capture: armed, 28299400 bytes, one batch"), 1u);
    EXPECT_EQ(diag.count_containing("ZQ capture: batch exported; image failures=0 telemetry_error=0"), 1u);

    const std::string tsv = file("capture.tsv");
    const std::string header = attach_header(3, 1, 19);
    // Stops here on a difference, since the row checks below rely on this layout.
    ASSERT_EQ(tsv.substr(0, header.size()), header);
    const std::vector<std::string> all = lines_of(tsv);
    EXPECT_EQ(all.back(),
              "summary\tio_failures=0\tpre_missing=6\tgsu_evictions=unknown\tpresentation=unavailable");

    std::vector<uint32_t> frames;
    std::map<uint32_t, int> rows_per_frame, hdma_per_frame;
    int register_420c = 0, init_groups = 0;
    const auto r = rows();
    // Runs by index because a group of HDMA initialisation rows is checked in one go and then
    // skipped.
    for (size_t i = 0; i < r.size(); i++) {
        const auto& row = r[i];
        if (row[0] == "frame") frames.push_back(static_cast<uint32_t>(std::stoul(row[1])));
        if (row[0] == "row") {
            rows_per_frame[static_cast<uint32_t>(std::stoul(row[1]))]++;
            ASSERT_EQ(row.size(), 22u);
            EXPECT_EQ(row[3], "1") << "valid";
            EXPECT_EQ(row[4], "256");
            // The 64 register bytes are written as two hex digits each.
            EXPECT_EQ(row[20].size(), 128u);
            EXPECT_EQ(row[16] + "/" + row[17] + "/" + row[18] + "/" + row[19], "0/0/0000/0") << "no SuperFX";
        }
        if (row[0] == "hdma_sample") hdma_per_frame[static_cast<uint32_t>(std::stoul(row[1]))]++;
        if (row[0] != "dma_event") continue;
        // The kind, 13 columns, 15 channel columns and offIndex make 30, so the channel columns
        // are 14 to 28 and offIndex is 29.
        ASSERT_EQ(row.size(), 14u + 16u) << "13 columns, 15 channel columns and offIndex";
        if (row[8] == "register" && row[9] == "420C") {
            register_420c++;
            // A register write belongs to no channel. The channel column then holds 8, one past
            // the real numbers 0 to 7, and the channel columns hold dashes.
            EXPECT_EQ(row[11], "8");
            for (size_t c = 14; c < 29; c++) EXPECT_EQ(row[c], "-");
            EXPECT_EQ(row[29], "0");
        }
        if (row[8] == "hdma_init_before") {
            // Eight channels before, then the same eight after.
            ASSERT_LE(i + 16, r.size());
            for (uint32_t k = 0; k < 16; k++) {
                const auto& e = r[i + k];
                ASSERT_EQ(e[0], "dma_event");
                EXPECT_EQ(e[8], k < 8 ? "hdma_init_before" : "hdma_init_after");
                // k % 8 runs through channels 0 to 7 twice, once for the rows before and once for
                // the rows after.
                EXPECT_EQ(e[11], std::to_string(k % 8));
            }
            init_groups++;
            // 15 and not 16, because the loop's own i++ adds the last step.
            i += 15;
        }
    }
    std::vector<uint32_t> expected(19);
    for (uint32_t f = 0; f < 19; f++) expected[f] = f + 1;
    EXPECT_EQ(frames, expected);
    for (uint32_t f = 1; f <= 19; f++) {
        EXPECT_EQ(rows_per_frame[f], 224) << f;
        // Each of the 224 lines samples all eight channels, which makes 1792 rows a frame.
        EXPECT_EQ(hdma_per_frame[f], 224 * 8) << f;
    }
    EXPECT_GT(register_420c, 0) << "the NMI writes HDMAEN";
    EXPECT_GE(init_groups, 19) << "one HDMA initialisation per frame";

    for (uint32_t f = 1; f <= 19; f++) {
        char name[32];
        std::snprintf(name, sizeof name, "native-%08u.ppm", f);
        uint32_t width = 0;
        const std::vector<uint32_t> ppm = read_ppm(file(name), &width);
        ASSERT_EQ(width, 256u) << name;
        std::vector<uint32_t> drawn = pictures[f];
        // The PPM has no fourth byte, so the top byte of the drawn pixels is cleared before
        // comparing.
        for (uint32_t& p : drawn) p &= 0xFFFFFFu;
        EXPECT_TRUE(ppm == drawn) << name << " is not the picture drawn after frame " << f;
    }
}

TEST_F(GameCapture, FramesBeforeTheArmingAreExportedAsMissing) {
    ASSERT_TRUE(boot_layout());
    // These four frames pass before the settings exist, so the capture arms on frame 5 and cannot
    // hold them.
    steps(4);
    platform_env_set("ZQ_CAPTURE_DIR", out.c_str());
    platform_env_set("ZQ_CAPTURE_AT", "6");
    // 4 + 18 = 22, which is the mark 6 plus its 16 later frames.
    steps(18);
    ASSERT_TRUE(rc_wait_for_export(60000));
    std::vector<std::string> kinds;
    for (const auto& row : rows()) {
        if (row[0] == "missing" || row[0] == "frame") kinds.push_back(row[0] + " " + row[1]);
    }
    std::vector<std::string> expected;
    // Eight frames before mark 6 would reach below frame 1, so the list starts at 1. Frames 1 to 4
    // are "missing" and 5 to 22 are there; only frame 5 precedes the mark, hence pre_missing=7.
    for (int f = 1; f <= 22; f++) expected.push_back((f < 5 ? "missing " : "frame ") + std::to_string(f));
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(lines_of(file("capture.tsv")).back(),
              "summary\tio_failures=0\tpre_missing=7\tgsu_evictions=unknown\tpresentation=unavailable");
}

TEST_F(GameCapture, ThePictureOfAFrameEqualsTheHeadlessRunnersPicture) {
    // A path in the environment goes before the one built in.
    const std::string exe =
        platform_env_get("PELLORY_ROMRUN") ? platform_env_get("PELLORY_ROMRUN") : PELLORY_ROMRUN;
    if (exe.empty() || !platform_file_exists(exe.c_str())) PELLORY_TEST_NEEDS("romrun is not built");
    const std::string rom = pellory_test_rom_path("run_scene");
    ASSERT_TRUE(boot_image(pellory_test_read_file(rom), true, &kGameInfo));
    trace_frame = 0;
    platform_env_set("ZQ_CAPTURE_DIR", out.c_str());
    platform_env_set("ZQ_CAPTURE_AT", "1");
    // Mark 1 plus its 16 later frames.
    steps(17);
    ASSERT_TRUE(rc_wait_for_export(60000));
    ASSERT_EQ(file("capture.done").empty(), false);
    // Both frames lie inside the exported range 1 to 17.
    for (uint32_t f : {4u, 12u}) {
        const std::string png = dir + "/f" + std::to_string(f) + ".png";
        // The runner draws the same ROM in a process of its own and saves only this frame, so the
        // two pictures share no state.
        ASSERT_EQ(platform_run_process(
                      {exe, rom, "--frames", std::to_string(f), "--png", std::to_string(f) + ":" + png},
                      dir + "/romrun.log"),
                  0)
            << pellory_test_read_file(dir + "/romrun.log");
        const std::string bytes = pellory_test_read_file(png);
        int w = 0, h = 0, n = 0;
        // The last argument asks for three channels whatever the PNG holds; n receives the file's
        // own number and is not used.
        uint8_t* rgb = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                             static_cast<int>(bytes.size()), &w, &h, &n, 3);
        ASSERT_TRUE(rgb);
        std::vector<uint32_t> expected(static_cast<size_t>(w) * h);
        for (size_t i = 0; i < expected.size(); i++) {
            expected[i] = uint32_t{rgb[3 * i]} << 16 | uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2];
        }
        // The pixels are copied by now and stb's buffer is released before the checks that can
        // leave the test early.
        stbi_image_free(rgb);
        char name[32];
        std::snprintf(name, sizeof name, "native-%08u.ppm", f);
        uint32_t width = 0;
        const std::vector<uint32_t> ppm = read_ppm(file(name), &width);
        ASSERT_EQ(static_cast<int>(width), w);
        ASSERT_EQ(h, 224);
        EXPECT_TRUE(ppm == expected) << name;
    }
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
    // again. `from` must not be empty, because an empty text matches at every position and the
    // loop would not end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

TEST_F(GameCapture, RequestFilesArmOnlyWhenWellFormedAndAreDeletedOnceRead) {
    struct Case {
        const char* what;
        std::string text;   // "{out}" stands for the case's output folder
        bool kept;          // still in place after the frame
        const char* armed;  // capture.armed, or null when nothing arms
        const char* diag;   // a diagnostic the frame must give, or null
    };
    // Longer than the 1,023 bytes a folder line may have.
    const std::string long_folder(1100, 'a');
    // An empty first line leaves the file in place. Once the folder line has text the request is
    // used up, whether or not it arms. The timed form needs "timed5" directly followed by a line
    // feed; with CR LF, or without a line feed, the request arms as an attach capture. The garbage
    // text is built with its length, 7, because it contains NUL bytes.
    const Case cases[] = {
        {"an empty file", "", true, nullptr, nullptr},
        {"an empty first line", "\ntimed5\n", true, nullptr, nullptr},
        {"a first line of a lone carriage return", "\r\ntimed5\n", true, nullptr, nullptr},
        {"timed5 with CR LF is ordinary text", "{out}\ntimed5\r\n", false,
         "zq-render-attach-v1 pre=8 post=16 batch_cap=1\n", nullptr},
        {"timed5 without a final line feed", "{out}\ntimed5", false,
         "zq-render-attach-v1 pre=8 post=16 batch_cap=1\n", nullptr},
        {"timed5", "{out}\ntimed5\n", false, "zq-render-timed-v1 seconds=5 frame_cap=360 pre=0\n", nullptr},
        {"a folder ended by CR LF, timed2prep5", "{out}\r\ntimed2prep5\n", false,
         "zq-render-timed-window-v2 preparation_seconds=5 capture_seconds=2 frame_cap=360 pre=0\n", nullptr},
        {"a folder line over 1,023 bytes", long_folder + "\nattach\n", false, nullptr,
         "ZQ capture: request folder line is not a usable path; request ignored"},
        {"binary garbage with a NUL in the folder", std::string("\x01\xFE\0\xFF\n\0\n", 7), false, nullptr,
         "ZQ capture: request folder line is not a usable path; request ignored"},
        {"a missing output folder", "{out}/missing\nattach\n", false, nullptr,
         "ZQ capture: output folder {out}/missing is not writable; capture not armed"},
        {"a file for a folder", "{out}/plain\nattach\n", false, nullptr,
         "ZQ capture: output folder {out}/plain is not writable; capture not armed"},
    };
    ASSERT_TRUE(boot_layout());
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rc_forget_for_tests();
        // Each case gets a fresh folder, so no file of an earlier case can satisfy or block a
        // later one.
        const std::string folder = dir + "/case" + std::to_string(n++);
        ASSERT_TRUE(platform_mkdir(folder.c_str()));
        // An ordinary file, for the case that names a file where a folder is needed.
        write_file(folder + "/plain", "x");
        write_file(request, replace_all(c.text, "{out}", folder));
        // Makes the next frame number 1, on which a request file is looked for.
        trace_frame = 0;
        PlatformDiagCapture diag;
        step();
        EXPECT_EQ(platform_file_exists(request.c_str()), c.kept);
        EXPECT_EQ(rc_initialized, c.armed != nullptr);
        if (c.armed) {
            EXPECT_EQ(file("capture.armed", folder), c.armed);
        }
        if (c.diag) {
            EXPECT_EQ(diag.count_containing(replace_all(c.diag, "{out}", folder).c_str()), 1u);
        }
        // The cases that keep their request would otherwise hand it to the next one.
        platform_remove_file(request.c_str());
    }
}

TEST_F(GameCapture, TheOptionLineChoosesTheFirstFormThatFitsAndTheFourthLineNeedsABossForm) {
    struct Case {
        const char* options;
        // -1 means that no renderer was asked for.
        int renderer;
        bool box, er12, boss, video, bg2;
        const char* experiment;  // capture.experiment, or null when none is written
    };
    const char* const delay =
        "zq-render-er07-bg2-phase-v1 mode=delay1 only_HDMA_BG2VOFS baseline_BG3_preserved\n";
    // A box must end within 800 columns and 224 rows: 799 + 1 = 800 fits, 799 + 2 = 801 does not,
    // and a width of 0 is refused too. The renderer is 0 or 1. The fourth line counts only after a
    // valid boss form, so it has no effect after "er09 passive". "er07 boss renderer 7" is no
    // valid form, and without it no boss probe is set.
    const Case cases[] = {
        {"box 799 223 1 1", -1, true, false, false, false, false, nullptr},
        {"box 0 0 800 224", -1, true, false, false, false, false, nullptr},
        {"box 799 223 2 1", -1, false, false, false, false, false, nullptr},
        {"box 0 0 0 5", -1, false, false, false, false, false, nullptr},
        {"renderer 1", 1, false, false, false, false, false, nullptr},
        {"renderer 2", -1, false, false, false, false, false, nullptr},
        {"er12 passive anything", -1, false, true, false, true, false, nullptr},
        {"er09 passive\ner07 experiment bg2vofs-delay1", -1, false, false, false, true, false, nullptr},
        {"er07 boss renderer 0\ner07 experiment bg2vofs-delay1", 0, false, false, true, true, true, delay},
        {"er07 boss renderer 7", -1, false, false, false, false, false, nullptr},
        {"er07 boss passive", -1, false, false, true, true, false,
         "zq-render-er07-bg2-phase-v1 mode=baseline baseline_BG3_preserved\n"},
        {"er07 boss passive\ner07 experiment bg2vofs-delay1", -1, false, false, true, true, true, delay},
    };
    ASSERT_TRUE(boot_layout());
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        rc_forget_for_tests();
        const std::string folder = dir + "/case" + std::to_string(n++);
        ASSERT_TRUE(platform_mkdir(folder.c_str()));
        // The options stand on the third line. A line feed inside them puts the rest on the
        // fourth.
        write_file(request, folder + "\nattach\n" + c.options + "\n");
        trace_frame = 0;
        step();
        // Options that fit no form still arm an ordinary capture, with no probe and no renderer
        // set.
        ASSERT_TRUE(rc_initialized);
        EXPECT_EQ(rc_requested_renderer, c.renderer);
        EXPECT_EQ(rc_box_enabled, c.box);
        EXPECT_EQ(rc_er12_probe, c.er12);
        EXPECT_EQ(rc_er07_boss_probe, c.boss);
        EXPECT_EQ(rc_video_probe, c.video);
        EXPECT_EQ(rc_er07_bg2_defer, c.bg2);
        EXPECT_EQ(has("capture.experiment", folder), c.experiment != nullptr);
        if (c.experiment) {
            EXPECT_EQ(file("capture.experiment", folder), c.experiment);
        }
    }
}

TEST_F(GameCapture, ARequestIsLookedForOnlyOnFramesOneThirtyOneAndSixtyOne) {
    ASSERT_TRUE(boot_layout());
    step();
    // Written after frame 1, so the first look has already passed and the next comes on frame 31.
    write_file(request, out + "\nattach\n");
    // 1 + 29 = 30, the last frame on which the file must still be there.
    steps(29);
    EXPECT_EQ(trace_frame, 30u);
    EXPECT_TRUE(platform_file_exists(request.c_str()));
    EXPECT_FALSE(rc_initialized);
    step();
    EXPECT_FALSE(platform_file_exists(request.c_str()));
    EXPECT_TRUE(rc_initialized);
    EXPECT_EQ(rc_armed_frame, 31u);
}

TEST_F(GameCapture, RendererZeroIsRefusedWhileThePictureIsWidened) {
    ASSERT_TRUE(boot_layout());
    step();
    // Frame 1 has run already; setting the number back makes the next frame look for a request
    // again.
    trace_frame = 0;
    write_file(request, out + "\nattach\nrenderer 0\n");
    g_ppu->extra_left = g_ppu->extra_right = 8;
    run(1);  // the request is read before the guest runs; the widened picture is never drawn here
    // Taken back before draw() at the end, which draws the picture at its normal width.
    g_ppu->extra_left = g_ppu->extra_right = 0;
    EXPECT_EQ(
        file("capture.failed"),
        "Renderer A requires native width; disable widescreen before arming. No input or configuration was "
        "changed.\n");
    // The refusal ends the capture at once: it is done although nothing was armed or recorded.
    EXPECT_TRUE(rc_done);
    EXPECT_FALSE(rc_current());
    EXPECT_FALSE(has("capture.armed"));
    draw();
}

TEST_F(GameCapture, TheScheduleTakesOnlyAWholeNumberUpToTenMillion) {
    struct Case {
        const char* value;
        uint32_t before;  // the glue's frame number before the four frames
        uint32_t mark;    // after them
    };
    // The whole text must be a plain number, so "3x", "x3" and "+3" set no mark, and 0 means none.
    // Starting at 9999998, the four frames pass 9999999 to 10000002. The mark 10000000 is reached
    // on the second; 10000001 would be reached on the third but is over the limit.
    const Case cases[] = {{"3", 0, 3},
                          {"0", 0, 0},
                          {"3x", 0, 0},
                          {"x3", 0, 0},
                          {"", 0, 0},
                          {"+3", 0, 0},
                          {"10000000", 9999998, 10000000},
                          {"10000001", 9999998, 0}};
    ASSERT_TRUE(boot_layout());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        rc_forget_for_tests();
        platform_env_set("ZQ_CAPTURE_DIR", out.c_str());
        platform_env_set("ZQ_CAPTURE_AT", c.value);
        // The cases share one folder, so the capture.armed of the case before is taken away first.
        platform_remove_file((out + "/capture.armed").c_str());
        trace_frame = c.before;
        steps(4);
        // A refused schedule does not stop the arming; only the mark stays 0.
        EXPECT_TRUE(rc_initialized);
        EXPECT_EQ(rc_mark, c.mark);
    }
}

TEST_F(GameCapture, AMissingCaptureFolderIsReportedOnceAndNothingArms) {
    ASSERT_TRUE(boot_layout());
    const std::string missing = dir + "/nowhere";
    platform_env_set("ZQ_CAPTURE_DIR", missing.c_str());
    PlatformDiagCapture diag;
    // Three frames find the folder missing, yet only one message may be given.
    steps(3);
    EXPECT_FALSE(rc_initialized);
    EXPECT_FALSE(rc_current());
    EXPECT_EQ(diag.count_containing(
                  ("ZQ capture: output folder " + missing + " is not writable; capture not armed").c_str()),
              1u);
    ASSERT_TRUE(platform_mkdir(missing.c_str()));
    step();
    EXPECT_TRUE(rc_initialized) << "the folder is looked at again every frame";
}

TEST_F(GameCapture, AnOutputFolderThatHoldsACaptureAlreadyIsNeverOverwritten) {
    ASSERT_TRUE(boot_layout());
    // Files from an earlier capture with known content, so that any overwriting shows.
    write_file(out + "/capture.tsv", "an earlier capture\n");
    write_file(out + "/capture.failed", "earlier\n");
    platform_env_set("ZQ_CAPTURE_DIR", out.c_str());
    platform_env_set("ZQ_CAPTURE_AT", "1");
    PlatformDiagCapture diag;
    // Mark 1 plus 16 frames, so the export really is tried.
    steps(17);
    ASSERT_TRUE(rc_wait_for_export(60000));
    EXPECT_EQ(file("capture.tsv"), "an earlier capture\n");
    EXPECT_EQ(file("capture.failed"), "earlier\n");
    // Neither a success file nor a new failure text is written, so the diagnostic is the only sign
    // of the refusal.
    EXPECT_FALSE(has("capture.done"));
    EXPECT_FALSE(has("native-00000001.ppm")) << "the export stops at capture.tsv";
    EXPECT_EQ(diag.count_containing("ZQ capture.tsv: File exists"), 1u);
}

TEST_F(GameCapture, ASessionResetDuringAnAttachCaptureFreesTheRingAndExportsNothing) {
    ASSERT_TRUE(boot_layout());
    // No frame is scheduled, so the ring keeps recording and waits for a trigger file.
    platform_env_set("ZQ_CAPTURE_DIR", out.c_str());
    steps(5);
    ASSERT_TRUE(rc_ring_exists());
    PlatformDiagCapture diag;
    GameSessionReset();
    EXPECT_FALSE(rc_ring_exists());
    EXPECT_EQ(rc_resets, 1u);
    EXPECT_EQ(
        diag.count_containing("ZQ capture: aborted by session reset; restart process for a new capture"), 1u);
    // A trigger after the reset must be ignored. The 20 frames that follow are more than the 16 an
    // export waits for, so a capture that was still alive would have written its files.
    write_file(out + "/trigger", "");
    steps(20);
    EXPECT_TRUE(rc_wait_for_export(PELLORY_TEST_PATIENCE_MS));
    EXPECT_FALSE(has("capture.tsv"));
    EXPECT_FALSE(rc_initialized && !rc_done) << "an attach capture needs a new process";
}

// The "# timed" header line's fields by name.
std::map<std::string, std::string> timed_fields(const std::string& tsv) {
    std::map<std::string, std::string> fields;
    for (const std::string& line : lines_of(tsv)) {
        // rfind with position 0 only tests whether the line begins with this text, which is 8
        // characters long, as substr below needs.
        if (line.rfind("# timed ", 0) != 0) continue;
        for (const std::string& word : pellory_test_split(line.substr(8), ' ')) {
            // Splits at the first '=', and words without one are skipped.
            const size_t eq = word.find('=');
            if (eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
        }
    }
    return fields;
}

// The capture's clocks while a test holds them: they stand still until the test moves them.
std::atomic<uint64_t> s_counter_ns{7000000000000ull}, s_wall_ms{1700000000000ull};
// Stands in for the performance counter and counts nanoseconds. The value is atomic because the
// capture's writer may read the clocks while the test moves them.
uint64_t test_counter(void) {
    return s_counter_ns.load();
}
// Stands in for the wall clock in milliseconds, the unit in which trigger files give their times.
uint64_t test_wall(void) {
    return s_wall_ms.load();
}
// Moves both clocks by the same time, one millisecond being 1,000,000 counter steps. A trigger
// names wall-clock times while the window is kept in counter values, so the two must not drift
// apart.
void advance_clocks_ms(uint64_t ms) {
    s_counter_ns += ms * 1000000ull;
    s_wall_ms += ms;
}

TEST_F(GameCapture, ATimedWindowRecordsTheFramesInsideItThenReArmsAndRefusesALongerOne) {
    ASSERT_TRUE(boot_layout());
    write_file(request, out + "\ntimed5\n");
    step();
    ASSERT_TRUE(rc_initialized);
    ASSERT_EQ(file("capture.armed"), "zq-render-timed-v1 seconds=5 frame_cap=360 pre=0\n");
    // The capture's clocks move 30 ms between frames and stand still within one, so which frames
    // the 400 ms window holds is the test's to say, however long a frame takes to run.
    rc_set_clocks(test_counter, test_wall);
    // A single number is the wall-clock time at which the window ends. With 30 ms between frames,
    // a window that opens on the first of them holds those at 0, 30 and so on up to 390 ms, 14
    // frames.
    write_file(out + "/trigger", std::to_string(test_wall() + 400) + "\n");
    struct Span {
        uint64_t before, after;
    };
    std::vector<Span> spans;
    // Each round that finds no result file runs one more frame, so the game goes on until the
    // writer has finished.
    pellory_test_wait_until([&] {
        if (has("capture.done") || has("capture.failed")) return true;
        const uint64_t before = rc_counter_now();
        step();
        spans.push_back({before, rc_counter_now()});
        // Moves the clocks only after the frame, so its `before` and `after` are equal and it lies
        // entirely on one side of an edge.
        advance_clocks_ms(30);
        return false;
    });
    ASSERT_TRUE(rc_wait_for_export(PELLORY_TEST_PATIENCE_MS));
    ASSERT_EQ(file("capture.done"), "Export complete; inspect drops and missing frames in capture.tsv\n");

    const std::string tsv = file("capture.tsv");
    std::map<std::string, std::string> t = timed_fields(tsv);
    EXPECT_EQ(t["host_counter_frequency"], "1000000000");
    EXPECT_EQ(t["end"], "monotonic_deadline");
    EXPECT_EQ(t["incomplete_current_frame"], "excluded");
    const uint64_t start = std::stoull(t["start_counter"]), end = std::stoull(t["end_counter"]);
    // 400 ms in nanoseconds, exactly, because the clocks stood still while the trigger was read.
    EXPECT_EQ(end - start, 400000000ull);
    const uint32_t completed = static_cast<uint32_t>(std::stoul(t["completed"]));
    const uint32_t drops = static_cast<uint32_t>(std::stoul(t["frame_cap_drops"]));
    // Frames wholly inside the window were recorded or dropped; frames across one of its edges
    // may or may not have been.
    uint32_t inside = 0, across = 0;
    for (const Span& s : spans) {
        if (s.before >= start && s.after < end) inside++;
        if ((s.before < start && s.after >= start) || (s.before < end && s.after >= end)) across++;
    }
    // Frames dropped for lack of room count too, so the sum can be compared with what the test
    // saw.
    EXPECT_GE(completed + drops, inside);
    EXPECT_LE(completed + drops, inside + across);
    EXPECT_GT(completed, 0u);
    std::vector<uint32_t> frames;
    for (const auto& row : rows()) {
        if (row[0] == "frame") frames.push_back(static_cast<uint32_t>(std::stoul(row[1])));
    }
    ASSERT_EQ(frames.size(), completed);
    // No number may be left out between the first and the last recorded frame.
    for (size_t i = 1; i < frames.size(); i++) EXPECT_EQ(frames[i], frames[i - 1] + 1);
    EXPECT_EQ(
        tsv.substr(0, tsv.find('\n')),
        "# zq-render-v3 request_mark=2 first=" + std::to_string(frames.front()) +
            " last=" + std::to_string(frames.back()) +
            " pre=0 post=2seconds preparation=5seconds bytes=407511360 event_cap=8192 batch_cap=1 resets=0 "
            "frame_cap=360");

    // The next frame re-arms; a request for the 20-second window then finds too small a block.
    step();
    EXPECT_EQ(file("capture.rearmed"), "zq-render-repeat-v1\n");
    EXPECT_FALSE(rc_initialized);
    const std::string second = dir + "/second";
    ASSERT_TRUE(platform_mkdir(second.c_str()));
    write_file(request, second + "\ntimed2prep5cap20\n");
    // Looks for a request are 30 frames apart, so 30 steps must reach the next one wherever the
    // frame number stands now.
    for (int i = 0; i < 30 && platform_file_exists(request.c_str()); i++) step();
    // The block from the first capture is kept and was sized for the shorter window, so the longer
    // request is refused and not given a new block.
    EXPECT_EQ(file("capture.failed", second),
              "Requested window exceeds retained allocation; restart the game before a longer capture.\n");
    EXPECT_FALSE(has("capture.armed", second));
}

TEST_F(GameCapture, FramesBeyondTheCapacityOfATimedWindowAreCountedAsDrops) {
    ASSERT_TRUE(boot_layout());
    write_file(request, out + "\ntimed5\n");
    step();
    ASSERT_TRUE(rc_initialized);
    // Frame starts and ends without a guest: the emulation outrunning real time. The capture's
    // clocks stand still, so every frame falls inside the window however long it takes.
    rc_set_clocks(test_counter, test_wall);
    write_file(out + "/trigger", std::to_string(test_wall() + 8000) + "\n");
    // 400 frames against room for 360 leave 40 to be counted as drops.
    for (uint32_t frames = 0; frames < 400; frames++) {
        trace_frame++;
        // One rc_begin and one rc_end_of_draw make up a frame for the capture; no line is drawn in
        // between, which is why the export ends with capture.failed.
        rc_begin();
        rc_end_of_draw(rc_counter_now());
    }
    GameSessionReset();  // ends the window now instead of at its deadline
    ASSERT_TRUE(rc_wait_for_export(PELLORY_TEST_PATIENCE_MS));
    // A const map has no operator[]; at() throws when a field is not in the header, which fails
    // the test.
    const std::map<std::string, std::string> t = timed_fields(file("capture.tsv"));
    EXPECT_EQ(t.at("completed"), "360");
    EXPECT_EQ(t.at("frame_cap_drops"), "40");
    EXPECT_TRUE(has("capture.failed")) << "frames without a drawn picture";
}

TEST_F(GameCapture, ASessionResetEndsATimedCaptureWithWhatItHas) {
    ASSERT_TRUE(boot_layout());
    write_file(request, out + "\ntimed5\n");
    step();
    rc_set_clocks(test_counter, test_wall);  // the window lasts as long as the test says
    write_file(out + "/trigger", std::to_string(test_wall() + 5000) + "\n");
    // The clocks stand still, so all four frames fall inside the window.
    steps(4);
    // The deadline is never reached, so the reset is the only thing that ends the window, and the
    // header must say so.
    GameSessionReset();
    ASSERT_TRUE(rc_wait_for_export(PELLORY_TEST_PATIENCE_MS));
    const std::map<std::string, std::string> t = timed_fields(file("capture.tsv"));
    EXPECT_EQ(t.at("end"), "reset_partial");
    EXPECT_EQ(t.at("completed"), "4");
    EXPECT_TRUE(has("capture.done"));
}

TEST_F(GameCapture, ASessionResetBeforeTheTriggerEndsATimedCaptureSoThatItCanBeRequestedAgain) {
    ASSERT_TRUE(boot_layout());
    write_file(request, out + "\ntimed5\n");
    steps(2);
    ASSERT_TRUE(rc_initialized);
    // Armed but not triggered, so there is nothing to export. The next frame re-arms, whereas an
    // attach capture cannot be requested again after a reset.
    GameSessionReset();
    step();
    EXPECT_FALSE(rc_initialized);
    EXPECT_EQ(file("capture.rearmed"), "zq-render-repeat-v1\n");
    EXPECT_FALSE(has("capture.tsv"));
}

TEST_F(GameCapture, MalformedTimedTriggersAreRefused) {
    struct Case {
        const char* what;
        const char* mode;
        std::string trigger;  // "{now}" is replaced by the wall clock in milliseconds
        const char* failed;
    };
    const char* const bad_trigger = "Invalid timed trigger\n";
    const char* const bad_window = "Invalid timed window\n";
    // The accepted window for timed2prep5 is 2000 ms long. "-1 1999" spans exactly that, so only
    // its sign gives it away. 18446744073709551616 is one more than 64 bits can hold. The last
    // case has the right length but begins 7 seconds ahead.
    const Case cases[] = {
        {"text", "timed5", "soon\n", bad_trigger},
        {"a number over 2^64", "timed5", "18446744073709551616\n", bad_trigger},
        {"two numbers without preparation", "timed5", "{now} {now}\n", bad_trigger},
        {"one number with preparation", "timed2prep5", "{now}\n", bad_trigger},
        {"a negative number", "timed2prep5", "-1 1999\n", bad_trigger},
        {"a reversed window", "timed2prep5", "{now+2000} {now}\n", bad_window},
        {"a window of the wrong length", "timed2prep5", "{now} {now+2500}\n", bad_window},
        {"a start too far ahead", "timed2prep5", "{now+7000} {now+9000}\n", bad_window},
    };
    ASSERT_TRUE(boot_layout());
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rc_forget_for_tests();
        const std::string folder = dir + "/case" + std::to_string(n++);
        ASSERT_TRUE(platform_mkdir(folder.c_str()));
        write_file(request, folder + "\n" + c.mode + "\n");
        trace_frame = 0;
        step();
        ASSERT_TRUE(rc_initialized);
        rc_set_clocks(test_counter, test_wall);  // "now" is the capture's now to the millisecond
        const uint64_t now = test_wall();
        // "{now}" includes its closing brace, so it does not match inside "{now+2000}" and the
        // order of the replacements does not matter.
        std::string text = replace_all(c.trigger, "{now}", std::to_string(now));
        text = replace_all(text, "{now+2000}", std::to_string(now + 2000));
        text = replace_all(text, "{now+2500}", std::to_string(now + 2500));
        text = replace_all(text, "{now+7000}", std::to_string(now + 7000));
        text = replace_all(text, "{now+9000}", std::to_string(now + 9000));
        write_file(folder + "/trigger", text);
        // This frame reads the trigger and refuses it; the step after the checks is the one that
        // re-arms.
        step();
        EXPECT_EQ(file("capture.failed", folder), c.failed);
        EXPECT_TRUE(rc_done);
        EXPECT_FALSE(rc_current());
        step();
        EXPECT_TRUE(has("capture.rearmed", folder)) << "a refused timed capture can be requested again";
    }
}

// In a child process: arms as PELLORY_CAPTURE_CHILD says and ends the process.
PELLORY_TEST_CHILD_F(GameCapture, ChildProcessBody, "PELLORY_CAPTURE_CHILD") {
    const char* mode = platform_env_get("PELLORY_CAPTURE_CHILD");
    // The parent's output folder is handed over by name, because the child's fixture makes a
    // temporary folder of its own.
    const std::string folder = platform_env_get("PELLORY_CAPTURE_CHILD_DIR");
    ASSERT_TRUE(boot_layout());
    if (std::strcmp(mode, "allocation") == 0) {
        write_file(request, folder + "\ntimed2prep5cap20\n");
        step();
        // 3 tells the parent that the capture armed in spite of the memory limit; 0 is the
        // expected outcome.
        std::exit(rc_initialized ? 3 : 0);
    }
    write_file(request, folder + "\ntimed5\n");
    step();
    // Three frames inside the window, however long they take; its deadline passes as the
    // process ends.
    rc_set_clocks(test_counter, test_wall);
    write_file(folder + "/trigger", std::to_string(test_wall() + 1500) + "\n");
    steps(3);
    // Moves the clocks exactly to the deadline, so the window is over but the export may not have
    // begun.
    advance_clocks_ms(1500);
    // std::exit runs the exit handlers and destroys static objects, which leaves the capture its
    // chance to finish the export.
    std::exit(0);  // the timed writer may still be waiting to see its deadline
}

class GameCaptureChild : public GameCapture {
   protected:
    // The prefix goes in front of the test binary, so a tool such as prlimit can start it. -1
    // means that the binary's own path could not be found.
    int run_child(const char* mode, std::vector<std::string> prefix) {
        char exe[4096];
        if (!platform_exe_path(exe, sizeof exe)) return -1;
        // A child inherits the environment, so the mode is set here and taken away again once the
        // child has ended.
        platform_env_set("PELLORY_CAPTURE_CHILD", mode);
        platform_env_set("PELLORY_CAPTURE_CHILD_DIR", out.c_str());
        prefix.push_back(exe);
        // Only the child body runs; without the filter the child would run the whole suite, this
        // test included.
        prefix.push_back("--gtest_filter=GameCapture.ChildProcessBody");
        const int status = platform_run_process(prefix, dir + "/child.log");
        platform_env_set("PELLORY_CAPTURE_CHILD", nullptr);
        platform_env_set("PELLORY_CAPTURE_CHILD_DIR", nullptr);
        return status;
    }
};

TEST_F(GameCaptureChild, AProcessThatEndsRightAfterItsTriggerStillFinishesTheExport) {
    ASSERT_EQ(run_child("quit", {}), 0) << pellory_test_read_file(dir + "/child.log");
    EXPECT_EQ(file("capture.done"), "Export complete; inspect drops and missing frames in capture.tsv\n");
    // The three frames drawn before the process ended, none lost.
    EXPECT_EQ(timed_fields(file("capture.tsv"))["completed"], "3");
}

TEST_F(GameCaptureChild, AFailedAllocationIsReportedAndLeavesTheCaptureUnarmed) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer reserves far more address space than any limit; its allocator limit stands in.
    platform_env_set("ASAN_OPTIONS", "allocator_may_return_null=1:max_allocation_size_mb=1024");
    const int status = run_child("allocation", {});
    platform_env_set("ASAN_OPTIONS", nullptr);
#else
    if (!platform_file_exists("/usr/bin/prlimit")) PELLORY_TEST_NEEDS("prlimit is not installed");
    // Limits the address space to 1 GiB, too little for the block of the 20-second window. "--"
    // ends prlimit's own options, so what follows is the command to run.
    const int status = run_child("allocation", {"/usr/bin/prlimit", "--as=1073741824", "--"});
#endif
    // The child exits with 0 only when the capture did not arm.
    EXPECT_EQ(status, 0) << pellory_test_read_file(dir + "/child.log");
    EXPECT_EQ(file("capture.failed"), "Allocation failed\n");
    EXPECT_FALSE(has("capture.armed"));
    EXPECT_NE(pellory_test_read_file(dir + "/child.log").find("ZQ capture: allocation failed"),
              std::string::npos);
}

// 32-bit FNV-1a. The start value can be the result of an earlier call, so hashing in pieces gives
// the same value as hashing everything at once; the box test uses this pixel by pixel.
uint32_t fnv(const uint8_t* p, size_t n, uint32_t h = 0x811C9DC5u) {
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 16777619u;
    return h;
}

// A record opened for one more frame after an attach capture armed; the test then calls the
// line observer itself on pictures it builds.
class GameCaptureLines : public GameCapture {
   protected:
    void SetUp() override {
        GameCapture::SetUp();
        ASSERT_TRUE(boot_layout());
        platform_env_set("ZQ_CAPTURE_DIR", out.c_str());
        // Frame 1 arms the capture.
        step();
        trace_frame++;
        // Opens the record of the next frame without running the guest, so every line in it comes
        // from the test's own calls.
        rc_begin();
        record = rc_current();
        ASSERT_TRUE(record);
        // The PPU's own output settings are kept, since the tests point the output at their
        // pictures.
        saved = g_ppu->host;
        picture.assign(256 * 224, 0);
        g_ppu->host.out_pixels = picture.data();
        // The pitch is in bytes, four for each pixel.
        g_ppu->host.out_pitch = 256 * 4;
    }
    void TearDown() override {
        // Done before the base class tears down, so the PPU does not keep a pointer into
        // `picture`, which is freed with the fixture. The check covers a SetUp that stopped before
        // there was a PPU.
        if (g_ppu) g_ppu->host = saved;
        GameCapture::TearDown();
    }
    // Belongs to the capture; the tests only read it.
    CaptureFrameRecord* record = nullptr;
    PpuHostBindings saved{};
    std::vector<uint32_t> picture;
};

TEST_F(GameCaptureLines, BoxRowsFindTheLongestRunsAndKeepTheLeftmostOnATie) {
    const uint32_t R = 0xFF0000, G = 0x00FF00;
    // Columns 10-29 of picture row 5: black 10-11, red 12-14, green 15-16, black 17-20, red 21-23,
    // then black to 29.
    const uint32_t row[20] = {0, 0, R, R, R, G, G, 0, 0, 0, 0, R, R, R, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 20; i++) picture[5 * 256 + 10 + i] = row[i];
    rc_box_enabled = true;
    rc_box_x = 10;
    rc_box_y = 5;
    rc_box_w = 20;
    rc_box_h = 1;
    rc_drawn_line(g_ppu, 6);
    rc_drawn_line(g_ppu, 7);
    const uint32_t* b = record->lines[5].box;
    uint32_t hash = 0x811C9DC5u;
    for (uint32_t c : row) {
        const uint8_t rgb[3] = {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                                static_cast<uint8_t>(c)};
        // The record hashes three bytes per pixel in the order red, green, blue, so the hash is
        // carried on from pixel to pixel.
        hash = fnv(rgb, 3, hash);
    }
    const uint8_t red[3] = {0xFF, 0, 0};
    // In order: valid, left edge 10, width 20 and the hash; 8 lit pixels from column 12 to 23 and
    // the sum of their columns, 136; the longest run of one colour, at 12 with length 3, and its
    // colour's hash; the longest black run, at 24 with length 6. Columns 12 to 16 are all lit but
    // change colour, so they do not count as a run of 5. The red runs at 12 and 21 tie, and the
    // left one wins.
    const uint32_t expected[13] = {
        1, 10, 20, hash, 8, 12, 23, 12 + 13 + 14 + 15 + 16 + 21 + 22 + 23, 12, 3, fnv(red, 3), 24, 6};
    for (int i = 0; i < 13; i++) EXPECT_EQ(b[i], expected[i]) << "box field " << i;
    EXPECT_EQ(record->lines[6].box[0], 0u) << "row 6 lies outside the box";

    // A box reaching past the picture's right edge is cut at it; a row without a lit pixel keeps
    // its empty bounds.
    rc_box_x = 250;
    rc_box_y = 9;
    rc_drawn_line(g_ppu, 10);
    const uint32_t* edge = record->lines[9].box;
    EXPECT_EQ(edge[2], 6u);
    EXPECT_EQ(edge[4], 0u);
    // 800 is one past the highest possible column and marks empty bounds; the black run still
    // reports all six columns from 250.
    EXPECT_EQ(edge[5], 800u);
    EXPECT_EQ(edge[6], 800u);
    EXPECT_EQ(edge[11], 250u);
    EXPECT_EQ(edge[12], 6u);
}

TEST_F(GameCaptureLines, AWidenedLineIsCopiedAtItsWidthAndOneWiderThan800IsInvalid) {
    // Wider than the 800 columns a record holds, so the second line can ask for too many and still
    // read inside this buffer.
    std::vector<uint32_t> wide(900 * 224, 0);
    for (uint32_t x = 0; x < 272; x++) wide[x] = 0x00102030u + x;
    g_ppu->host.out_pixels = wide.data();
    g_ppu->host.out_pitch = 900 * 4;
    // The extra width counts on both sides: 256 + 2 * 8 = 272 here, and 256 + 2 * 300 = 856 with
    // the next value.
    g_ppu->extra_left = 8;
    rc_drawn_line(g_ppu, 1);
    g_ppu->extra_left = 300;
    rc_drawn_line(g_ppu, 2);
    g_ppu->extra_left = 0;
    EXPECT_EQ(record->lines[0].valid, 1u);
    EXPECT_EQ(record->lines[0].width, 272u);
    EXPECT_EQ(record->lines[0].nonblack, 272u);
    // Column 271 holds 0x0010213F: R, G, B in that order.
    EXPECT_EQ(record->pixels[0][3 * 271], 0x10);
    EXPECT_EQ(record->pixels[0][3 * 271 + 1], 0x21);
    EXPECT_EQ(record->pixels[0][3 * 271 + 2], 0x3F);
    EXPECT_EQ(record->lines[1].valid, 0u);
    // An invalid line still records the width that was asked for, and the frame counts it.
    EXPECT_EQ(record->lines[1].width, 856u);
    EXPECT_EQ(record->invalid_rows, 1u);
}

TEST_F(GameCaptureLines, VramPageHashesAreReusedUntilSomethingThatReachesVramChanges) {
    rc_video_probe = true;
    // Hashes the first page of the PPU's own VRAM as it is now, to compare with what a line
    // recorded.
    auto page0 = [&]() { return fnv(reinterpret_cast<const uint8_t*>(g_ppu->vram), 4096); };
    rc_drawn_line(g_ppu, 1);
    const uint32_t before = page0();
    EXPECT_EQ(record->lines[0].vram_pages[0], before);
    g_ppu->vram[3] ^= 0x5A5A;  // unseen by the write counter: the previous line's hashes stand
    rc_drawn_line(g_ppu, 2);
    EXPECT_EQ(record->lines[1].vram_pages[0], before);
    // Only the counter changes here, and that alone must make the next line hash again.
    g_ppu->vram_changes++;
    rc_drawn_line(g_ppu, 3);
    EXPECT_EQ(record->lines[2].vram_pages[0], page0());
    EXPECT_NE(page0(), before);
    // Captured VRAM is hashed afresh on every line it is drawn from.
    std::vector<uint16_t> captured(32768, 0x1234);
    g_ppu->tile_source = captured.data();
    rc_drawn_line(g_ppu, 4);
    // Changed without touching the write counter, which does not cover this memory; the next line
    // must notice all the same.
    captured[0] = 0;
    rc_drawn_line(g_ppu, 5);
    // Reset before `captured` goes out of scope, or the PPU would keep a pointer to freed memory.
    g_ppu->tile_source = nullptr;
    EXPECT_EQ(record->lines[3].external_vram, 1u);
    std::vector<uint8_t> page(4096);
    for (size_t i = 0; i < page.size(); i += 2) {
        // Each word lies in memory with its low byte first, so 0x1234 is hashed as 34 12.
        page[i] = 0x34;
        page[i + 1] = 0x12;
    }
    EXPECT_EQ(record->lines[3].vram_pages[0], fnv(page.data(), page.size()));
    EXPECT_NE(record->lines[4].vram_pages[0], record->lines[3].vram_pages[0]);
}

// The BG3 fetch of the line records, recomputed by an independent reader from the runner's VRAM.
const char* const kBg3Script = R"(import struct, sys
vram = struct.unpack('<32768H', open(sys.argv[1], 'rb').read())
for text in open(sys.argv[2]):
    y, hofs, vofs, bgmode, sc, nba = (int(v) for v in text.split())
    size = 16 if bgmode & 0x40 else 8
    counts, high, h = [0, 0, 0, 0], 0, 0x811C9DC5
    row = (y + 1 + vofs) & 0x3FF
    for i in range(256):
        col = (hofs + i) & 0x3FF
        tx = (col // size) & (63 if sc & 1 else 31)
        ty = (row // size) & (63 if sc & 2 else 31)
        addr = ((sc >> 2) << 10) + (ty % 32) * 32 + tx % 32
        if tx >= 32: addr += 0x400
        if ty >= 32: addr += 0x800 if sc & 1 else 0x400
        addr &= 0x7FFF
        entry = vram[addr]
        px, py = col % size, row % size
        if entry & 0x4000: px = size - 1 - px
        if entry & 0x8000: py = size - 1 - py
        tile = (entry & 0x3FF) + (px >= 8) + 16 * (py >= 8)
        char = (((nba & 15) << 12) + (tile & 0x3FF) * 8 + py % 8) & 0x7FFF
        word = vram[char]
        bit = 7 - px % 8
        value = (word >> bit) & 1 | ((word >> (bit + 8)) & 1) << 1
        counts[value] += 1
        if value and entry & 0x2000: high += 1
        for byte in (addr, addr >> 8, entry, entry >> 8, char, char >> 8, word, word >> 8):
            h = ((h ^ (byte & 0xFF)) * 16777619) & 0xFFFFFFFF
    print(y, *counts, high, '%08X' % h)
)";

TEST_F(GameCapture, TheBg3SampleMatchesARecomputationFromTheRunnersVram) {
    const std::string exe =
        platform_env_get("PELLORY_ROMRUN") ? platform_env_get("PELLORY_ROMRUN") : PELLORY_ROMRUN;
    const std::string python = PELLORY_PYTHON3;
    if (exe.empty() || !platform_file_exists(exe.c_str())) PELLORY_TEST_NEEDS("romrun is not built");
    if (python.empty()) PELLORY_TEST_NEEDS("python3 is not installed");
    ASSERT_TRUE(boot_layout());
    // "er09 passive" turns on the video probe, which the BG3 samples need.
    write_file(request, out + "\nattach\ner09 passive\n");
    platform_env_set("ZQ_CAPTURE_AT", nullptr);
    steps(1);
    // The trigger appears after frame 1, so frame 2 is the mark, and 1 + 17 = 18 steps reach its
    // last frame, 2 + 16.
    write_file(out + "/trigger", "");
    steps(17);
    ASSERT_TRUE(rc_wait_for_export(60000));
    ASSERT_TRUE(has("capture.done"));
    const uint32_t frame = 6;
    std::string params;
    std::map<std::string, std::string> recorded;  // y -> the record's counts and hash
    for (const auto& row : rows()) {
        // Only the rows of one frame are used, because the runner saves VRAM for that frame alone.
        if (row.size() < 3 || row[1] != std::to_string(frame)) continue;
        if (row[0] == "row") {
            const std::string& hex = row[20];
            auto byte = [&](size_t at) {
                // Register byte n stands at hex digits 2n and 2n + 1.
                return static_cast<unsigned>(std::stoul(hex.substr(2 * at, 2), nullptr, 16));
            };
            // The offsets come from the header's register list, where BG3 is the third layer: its
            // hScroll is at 14 + 4 = 18, its vScroll at 22 + 4 = 26, its screen base at 6 + 2 = 8,
            // and its tile base in the second byte from 10, at 11. The scroll values have their
            // low byte first.
            params += row[2] + " " + std::to_string(byte(18) | byte(19) << 8) + " " +
                      std::to_string(byte(26) | byte(27) << 8) + " " + std::to_string(byte(4)) + " " +
                      std::to_string(byte(8)) + " " + std::to_string(byte(11)) + "\n";
        }
        if (row[0] == "consumed_vram") {
            EXPECT_EQ(row[9], "0") << "drawn from the PPU's own VRAM";
        }
        if (row[0] == "bg3_sample") {
            ASSERT_EQ(row[3], "1") << "mode 1 without mosaic";
            // Joined in the order and form the script prints, so that both sides can be compared
            // as plain text.
            recorded[row[2]] =
                row[4] + " " + row[5] + " " + row[6] + " " + row[7] + " " + row[8] + " " + row[9];
        }
    }
    ASSERT_EQ(recorded.size(), 224u);
    // The script reads one parameter line per row, walks 256 columns at height y + 1 + vofs, and
    // hashes address, map entry, tile address and tile word of every pixel. It shares no code with
    // the recorder, so an error in one of them shows as a difference.
    write_file(dir + "/bg3.py", kBg3Script);
    write_file(dir + "/params.txt", params);
    // A separate process runs the same ROM to the same frame and saves its VRAM.
    ASSERT_EQ(
        platform_run_process({exe, pellory_test_rom_path("game_layout"), "--frames", std::to_string(frame),
                              "--vram-at", std::to_string(frame) + ":" + dir + "/vram.bin"},
                             dir + "/romrun.log"),
        0);
    ASSERT_EQ(platform_run_process({python, dir + "/bg3.py", dir + "/vram.bin", dir + "/params.txt"},
                                   dir + "/py.txt"),
              0)
        << pellory_test_read_file(dir + "/py.txt");
    int compared = 0;
    for (const std::string& line : lines_of(pellory_test_read_file(dir + "/py.txt"))) {
        // The first word is the line number, the key in `recorded`; the rest is the result to
        // compare.
        const size_t space = line.find(' ');
        EXPECT_EQ(recorded[line.substr(0, space)], line.substr(space + 1))
            << "line " << line.substr(0, space);
        compared++;
    }
    // Without this count an empty script output would pass, as the loop would compare nothing.
    EXPECT_EQ(compared, 224);
}

TEST_F(GameCapture, TheBossProbeForcesTheRendererForTheDrawOnlyAndDelaysBg2) {
    ASSERT_TRUE(boot_layout());
    write_file(request, out + "\ntimed5\ner07 boss renderer 0\ner07 experiment bg2vofs-delay1\n");
    step();
    ASSERT_TRUE(rc_initialized);
    EXPECT_EQ(file("capture.armed"),
              "zq-render-er07-boss-passive-v1 zq-render-er07-boss-select-v1  preparation_seconds=5 "
              "capture_seconds=2 "
              "frame_cap=360 pre=0 renderer_requested=0 host_draw_only=1\n");
    EXPECT_EQ(file("capture.experiment"),
              "zq-render-er07-bg2-phase-v1 mode=delay1 only_HDMA_BG2VOFS baseline_BG3_preserved\n");
    const uint32_t flags = g_ppu->host.render_flags;
    // Bit 0 has to be set at the start, so that the renderer 0 found in the rows below can only
    // come from the capture's request.
    ASSERT_EQ(flags & 1u, 1u);
    rc_set_clocks(test_counter, test_wall);  // the window lasts as long as the test says
    write_file(out + "/trigger", std::to_string(test_wall() + 5000) + "\n");
    steps(3);
    EXPECT_EQ(g_ppu->host.render_flags, flags) << "the caller's flags are back after each draw";
    // 6 has bits 1 and 2 set, for BG2 and BG3. Once the capture has ended only bit 2 is left, so 4
    // is the mask without the experiment.
    EXPECT_EQ(rc_draw_deferred_vofs_mask, 6u);
    GameSessionReset();
    ASSERT_TRUE(rc_wait_for_export(PELLORY_TEST_PATIENCE_MS));
    step();
    EXPECT_EQ(rc_draw_deferred_vofs_mask, 4u) << "the capture has ended";

    const std::string tsv = file("capture.tsv");
    for (const char* schema :
         {"# zq-render-er07-boss-passive-v1 renderer_requested=0 "
          "selection=explicit_host_draw_override scope=Boss_1-4 not_historical_ER07_ER10",
          "# zq-render-er07-bg2-phase-v1 requested=delay1 scope=HDMA_BG2VOFS "
          "consumption_latency_lines=1 baseline_BG3_preserved=1 guest_state_restored_by_driver",
          "# zq-render-motion-v1 enabled=1 "}) {
        EXPECT_NE(tsv.find(schema), std::string::npos) << schema;
    }
    std::map<std::string, int> kinds;
    for (const auto& row : rows()) {
        kinds[row[0]]++;
        if (row[0] == "row") {
            EXPECT_EQ(row[21], "0") << "drawn by the requested renderer";
        }
        if (row[0] == "phase_line") {
            // The same mask as above, written as two hex digits for each line.
            EXPECT_EQ(row[3], "06");
        }
        if (row[0] == "gsu_video") {
            // The four columns joined are all zero, since this ROM runs without a SuperFX.
            EXPECT_EQ(row[3] + row[4] + row[5] + row[6], "00000000");
        }
        if (row[0] == "obj_phase") {
            EXPECT_EQ(row[3], "valid=1");
        }
    }
    // Three frames were recorded before the reset, so each per-line kind has 3 * 224 = 672 rows.
    EXPECT_EQ(kinds["row"], 3 * 224);
    EXPECT_EQ(kinds["phase_line"], 3 * 224);
    EXPECT_EQ(kinds["obj_line"], 3 * 224);
    EXPECT_EQ(kinds["video_state"], 3 * 224);
    // 128 sprite slots are listed in each of two phases of a frame, which gives 768 rows.
    EXPECT_EQ(kinds["obj_slot"], 3 * 2 * 128);
    EXPECT_EQ(kinds["hdma_sample"], 3 * 224 * 8);
}

}  // namespace
