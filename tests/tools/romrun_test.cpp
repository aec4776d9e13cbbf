// Guards the headless runner's interface that other tools depend on against changed options,
// exit codes or messages, output files in the wrong size or format, pad input applied at the
// wrong frame, and runs that differ between two starts of the same ROM.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_process.h"
#include "runtime/checksum.h"
#include "test_support.h"

namespace {

// A non-empty PELLORY_ROMRUN wins; otherwise the path is taken relative to the test ROM directory,
// two levels up and into tools. Nothing here checks that the file exists: SetUp does that before
// any test starts it.
std::string romrun() {
    const char* env = platform_env_get("PELLORY_ROMRUN");
    if (env && *env) return env;
    return std::string(PELLORY_TEST_ROM_DIR) + "/../../tools/romrun";
}

// Reads four bytes, lowest first: 28 7D 00 00 gives 0x7D28, which is 32040. The uint8_t casts keep
// bytes from 0x80 up from being sign-extended into the higher ones, and the top byte is widened
// before its shift so that it can't reach the sign bit of an int. The caller must make sure that
// at + 3 lies inside the string.
uint32_t le32(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 |
                                 static_cast<uint8_t>(s[at + 2]) << 16 |
                                 static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24);
}
// Lowest byte first, so 90 92 reads as 0x9290; at + 1 must lie inside the string.
uint16_t le16(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}
// Highest byte first, the order PNG uses: 00 00 01 00 gives 256.
uint32_t be32(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at]) << 24 | static_cast<uint8_t>(s[at + 1]) << 16 |
                                 static_cast<uint8_t>(s[at + 2]) << 8 | static_cast<uint8_t>(s[at + 3]));
}

class Romrun : public ::testing::Test {
   protected:
    void SetUp() override {
        if (!platform_file_exists(romrun().c_str()))
            PELLORY_TEST_NEEDS("romrun is not built at " << romrun());
        dir = pellory_test_temp_dir("romrun");
    }
    // Runs romrun with these arguments; its output lands in `output`.
    int run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {romrun()};
        argv.insert(argv.end(), args.begin(), args.end());
        // All runs of a test share this log, and `output` is replaced each time, so a test must
        // look at the text of one run before it starts the next.
        const std::string log = dir + "/out.txt";
        const int status = platform_run_process(argv, log);
        output = pellory_test_read_file(log);
        return status;
    }
    std::string path(const char* name) const { return dir + "/" + name; }
    // ASSERT_TRUE needs a function returning void and leaves only this function: after a failed
    // write the test is marked as failed, but its body goes on.
    void write(const char* name, const std::string& text) const {
        ASSERT_TRUE(platform_write_file_atomic(path(name).c_str(), text.data(), text.size()));
    }

    std::string dir;
    std::string output;
};

TEST_F(Romrun, HelpDocumentsTheInterface) {
    ASSERT_EQ(run({"--help"}), 0);
    // Each text is searched for by itself, so the help may be reordered or laid out anew as long
    // as these spellings stay.
    for (const char* option : {"romrun ROM", "--frames N", "--input FILE", "--png FRAME:FILE", "--wav FILE",
                               "--wram FILE", "--vram FILE", "--vram-at FRAME:FILE", "--hashes FILE",
                               "FRAME PADWORD", "FRAME PICTURE_CRC32 WRAM_CRC32", "32,040 Hz"}) {
        EXPECT_NE(output.find(option), std::string::npos) << option;
    }
}

TEST_F(Romrun, BadArgumentsAndUnreadableRomsExitWithTwoAndOneLine) {
    const std::string rom = pellory_test_rom_path("run_scene");
    // Besides missing or malformed values, these cases hold the range of a frame number: frames
    // count from 1, so 0 is refused, and so is 4 in a run of 3.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {rom, "--frames", "many"},
        {rom, "--frames"},
        {rom, "--png", "5"},
        {rom, "--png", "0:a.png"},
        {rom, "--frames", "3", "--png", "4:a.png"},
        {rom, "--vram-at", "a.bin"},
        {rom, "--frames", "3", "--vram-at", "4:a.bin"},
        {rom, "--bogus"},
        {rom, rom},
        {rom, "--input", path("missing.txt")},
        {path("missing.sfc")},
    };
    // A file that exists and can be read but is far too small for a ROM, unlike missing.sfc, which
    // can't be opened at all.
    write("short.sfc", std::string(100, '\0'));
    std::vector<std::vector<std::string>> all = cases;
    all.push_back({path("short.sfc")});
    for (const auto& args : all) {
        std::string joined;
        for (const std::string& a : args) joined += " " + a;
        SCOPED_TRACE(joined);
        EXPECT_EQ(run(args), 2);
        // The loader may report on standard output first; the runner's own verdict is one line.
        const size_t at = output.find("romrun: ");
        ASSERT_NE(at, std::string::npos) << output;
        // The first newline after the verdict must also be the last character of the output, so a
        // second line, or a verdict without a newline, fails.
        EXPECT_EQ(output.find('\n', at), output.size() - 1) << output;
    }
}

TEST_F(Romrun, OutputFilesHaveTheirSizesAndFormats) {
    // Both --png and --vram-at are given twice with the later frame first, so the runner must
    // accept repeated options in any frame order.
    ASSERT_EQ(
        run({pellory_test_rom_path("run_scene"), "--frames", "4", "--png", "4:" + path("p.png"), "--png",
             "2:" + path("q.png"), "--wram", path("w.bin"), "--vram", path("v.bin"), "--vram-at",
             "4:" + path("v4.bin"), "--vram-at", "1:" + path("v1.bin"), "--hashes", path("h.txt")}),
        0)
        << output;
    // Audio from a ROM that talks to the sound chip, so the S-DSP runs in step with the frames.
    ASSERT_EQ(run({pellory_test_rom_path("run_spc_tone"), "--frames", "4", "--wav", path("a.wav")}), 0)
        << output;
    const std::string wram = pellory_test_read_file(path("w.bin"));
    EXPECT_EQ(wram.size(), 131072u);
    EXPECT_EQ(static_cast<uint8_t>(wram[0x1F]), 0xA5);
    const std::string vram = pellory_test_read_file(path("v.bin"));
    ASSERT_EQ(vram.size(), 65536u);
    // VRAM is addressed in words, hence the factor of 2: row 3, column 2 of a map 32 entries wide
    // at word 0x0400 is word 0x0462, byte 0x08C4.
    EXPECT_EQ(le16(vram, 2 * (0x0400 + 3 * 32 + 2)), 0x0001) << "the scene's tilemap word";
    EXPECT_EQ(pellory_test_read_file(path("v4.bin")), vram)
        << "VRAM after the last frame, named by its frame";
    const std::string first = pellory_test_read_file(path("v1.bin"));
    ASSERT_EQ(first.size(), 65536u);
    EXPECT_EQ(le16(first, 2 * (0x0400 + 3 * 32 + 2)), 0x0001) << "the scene is drawn during the first frame";

    std::istringstream hashes(pellory_test_read_file(path("h.txt")));
    std::string line;
    int frame = 0;
    std::string last;
    while (std::getline(hashes, line)) {
        frame++;
        // Eight hex digits and the terminating zero; the %8 in the format below keeps sscanf
        // within that.
        char picture[9], work[9];
        int n = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d %8[0-9A-F] %8[0-9A-F]", &n, picture, work), 3) << line;
        // Lines must be numbered from 1 without gaps, since `frame` was already advanced for this
        // line.
        EXPECT_EQ(n, frame);
        last = work;
    }
    EXPECT_EQ(frame, 4);
    char want[9];
    // The comparison is of text, so the checksum needs the same eight upper-case digits, leading
    // zeros included.
    std::snprintf(want, sizeof want, "%08X", crc32_compute(wram.data(), wram.size()));
    EXPECT_EQ(last, want) << "the last line's work RAM CRC is the dumped work RAM's";

    for (const char* png : {"p.png", "q.png"}) {
        const std::string image = pellory_test_read_file(path(png));
        // The signature takes 8 bytes and the IHDR length and type another 8, which puts the width
        // at 16 and the height at 20, ending at byte 24.
        ASSERT_GT(image.size(), 24u) << png;
        EXPECT_EQ(image.substr(1, 3), "PNG");
        EXPECT_EQ(be32(image, 16), 256u) << "width";
        EXPECT_EQ(be32(image, 20), 224u) << "height";
    }

    const std::string wav = pellory_test_read_file(path("a.wav"));
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le16(wav, 20), 1) << "PCM";
    EXPECT_EQ(le16(wav, 22), 2) << "stereo";
    EXPECT_EQ(le32(wav, 24), 32040u);
    EXPECT_EQ(le16(wav, 34), 16);
    // With a 44-byte header, the data size at 40 counts what follows the header, while the RIFF
    // size at 4 counts everything after its own first 8 bytes.
    EXPECT_EQ(le32(wav, 40), wav.size() - 44);
    EXPECT_EQ(le32(wav, 4), wav.size() - 8);
    // A stereo frame of 16-bit samples takes 4 bytes, and 32040 / 60 is 534. Four video frames
    // thus give about 2136, with one video frame of leeway either way.
    EXPECT_NEAR(static_cast<double>(wav.size() - 44) / 4, 4 * 534.0, 534)
        << "about 534 stereo frames a frame";
}

TEST_F(Romrun, PicturesOfHiresFramesAreTwiceAsWide) {
    // The ROM shows modes 5 and 6 and pseudo-hires from frame 70 to frame 100, narrow modes
    // before and after.
    ASSERT_EQ(run({pellory_test_rom_path("ref_bgmodes"), "--frames", "110", "--png", "4:" + path("a.png"),
                   "--png", "80:" + path("b.png"), "--png", "110:" + path("c.png")}),
              0)
        << output;
    const struct {
        const char* png;
        uint32_t width;
    } cases[] = {{"a.png", 256}, {"b.png", 512}, {"c.png", 256}};
    // Only the width doubles in hires; the height stays 224.
    for (const auto& c : cases) {
        const std::string image = pellory_test_read_file(path(c.png));
        ASSERT_GT(image.size(), 24u) << c.png;
        EXPECT_EQ(be32(image, 16), c.width) << c.png;
        EXPECT_EQ(be32(image, 20), 224u) << c.png;
    }
}

TEST_F(Romrun, InputHoldsEachPadWordFromItsFrame) {
    // Pad words are hexadecimal with or without 0x. Their bits run opposite to the auto-read word,
    // bit 0 becoming bit 15: 0x949 has bits 0, 3, 6, 8 and 11 set, which gives 0x9290.
    write("pads.txt", "# frame pad\n3 949\n6 0x001\n");
    // No line names frame 4 or 5, so the word from frame 3 must still be held when this run ends.
    ASSERT_EQ(run({pellory_test_rom_path("run_arith_joypad"), "--frames", "5", "--input", path("pads.txt"),
                   "--wram", path("w5.bin")}),
              0)
        << output;
    ASSERT_EQ(run({pellory_test_rom_path("run_arith_joypad"), "--frames", "8", "--input", path("pads.txt"),
                   "--wram", path("w8.bin")}),
              0)
        << output;
    const std::string w5 = pellory_test_read_file(path("w5.bin"));
    const std::string w8 = pellory_test_read_file(path("w8.bin"));
    ASSERT_EQ(w5.size(), 131072u);
    ASSERT_EQ(w8.size(), 131072u);
    EXPECT_EQ(le16(w5, 0x10), 0x9290) << "B, Start, Left, A, R as the console's auto-read word";
    // The new word replaces the old one rather than adding to it, or the other four buttons would
    // still show.
    EXPECT_EQ(le16(w8, 0x10), 0x8000) << "B alone from frame 6";
}

// The guest sees the same machine whatever outputs are asked for: a ROM that counts frames by
// the field bit of $213F, which flips at each frame's start, reaches its count in a run that
// saves no picture as in one that saves every frame's hashes.
TEST_F(Romrun, TheGuestRunsAlikeWhateverOutputsAreAsked) {
    const std::string rom = pellory_test_rom_path("run_field_poll");
    ASSERT_EQ(run({rom, "--frames", "12", "--wram", path("plain.bin")}), 0) << output;
    ASSERT_EQ(run({rom, "--frames", "12", "--wram", path("hashed.bin"), "--hashes", path("h.txt"), "--png",
                   "6:" + path("f6.png")}),
              0)
        << output;
    const std::string plain = pellory_test_read_file(path("plain.bin"));
    ASSERT_EQ(plain.size(), 131072u);
    EXPECT_EQ(static_cast<uint8_t>(plain[0x10]), 8) << "field flips seen";
    EXPECT_EQ(static_cast<uint8_t>(plain[0x11]), 0xA5);
    // Comparing all of work RAM also catches a difference that leaves the count at 0x10 unchanged.
    EXPECT_EQ(plain, pellory_test_read_file(path("hashed.bin")));
}

TEST_F(Romrun, TwoRunsOfOneRomGiveTheSameHashes) {
    const std::string rom = pellory_test_rom_path("run_cpu_heavy");
    ASSERT_EQ(run({rom, "--frames", "30", "--hashes", path("a.txt")}), 0) << output;
    ASSERT_EQ(run({rom, "--frames", "30", "--hashes", path("b.txt")}), 0) << output;
    const std::string a = pellory_test_read_file(path("a.txt"));
    // Without this, two empty results would pass as equal.
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, pellory_test_read_file(path("b.txt")));
}

}  // namespace
