// Guards ROM resolution against hashing a copier header (or missing one), loading what is no ROM
// file (empty, a folder, a pipe, above 1 GiB), a rom.cfg line that is cut, junk or keeps its CR,
// a wrong image remembered in rom.cfg, a launcher's pick that never loaded left there, a deleted
// cached file that is not replaced through the dialog, a cancelled dialog that is not the end, and
// a check that reads a file it need not read.
#include "shell/rom_resolve.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform_diag.h"
#include "platform/platform_fs.h"
#include "runtime/checksum.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;
using Digest = std::array<uint8_t, 32>;

Bytes pattern(size_t size, uint8_t seed) {
    Bytes b(size);
    uint32_t x = 0x9E3779B9u * (seed + 1u);
    for (size_t i = 0; i < size; i++) {
        x = x * 1664525u + 1013904223u;
        b[i] = static_cast<uint8_t>(x >> 24);
    }
    return b;
}

Digest sha(const Bytes& bytes) {
    Digest d;
    sha256_compute(bytes.data(), bytes.size(), d.data());
    return d;
}

std::string hex(const Digest& d) {
    std::string s;
    for (uint8_t b : d) s += pellory_test_hex(b, 2);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST(RomImageCopierHeader, OnlyFilesHalfAKibPastAWholeKibHaveOne) {
    struct Case {
        uint64_t size;
        uint32_t header;
    };
    for (const Case& c :
         {Case{0, 0}, Case{511, 0}, Case{512, 512}, Case{513, 0}, Case{1024, 0}, Case{1536, 512},
          Case{32768, 0}, Case{32768 + 512, 512}, Case{4u * 1024 * 1024 + 512, 512},
          Case{4u * 1024 * 1024 + 1024, 0}, Case{(uint64_t{1} << 33) + 512, 512}}) {
        EXPECT_EQ(rom_image_copier_header_size(c.size), c.header) << c.size;
    }
}

// Every test runs in its own folder with rom.cfg there, a recording zenity first on PATH and a
// display named, so the dialog and the "Wrong ROM" box reach the stand-in.
class RomTest : public ::testing::Test {
   protected:
    void SetUp() override {
        dir_ = pellory_test_temp_dir("rom");
        fs::create_directories(dir_ + "/bin");
        zenity_ = std::make_unique<PelloryFakeDialogTool>(dir_ + "/bin", "zenity");
        path_ = std::make_unique<PelloryScopedEnv>("PATH", (dir_ + "/bin:/usr/bin:/bin").c_str());
        cache_ = dir_ + "/rom.cfg";
        pellory_rom_cache_use_path(cache_.c_str());
        ASSERT_TRUE(platform_get_cwd(cwd_, sizeof cwd_));
        ASSERT_TRUE(platform_set_cwd(dir_.c_str()));
    }
    void TearDown() override {
        platform_set_cwd(cwd_);
        pellory_rom_cache_use_path(nullptr);
    }
    std::string put(const std::string& name, const Bytes& bytes) {
        const std::string p = dir_ + "/" + name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return p;
    }
    std::string put_text(const std::string& name, const std::string& text) {
        return put(name, Bytes(text.begin(), text.end()));
    }
    std::string cached() const { return pellory_test_read_file(cache_); }
    // The "Wrong ROM" boxes SDL asked zenity for, by the text each showed.
    std::vector<std::string> wrong_rom_boxes() const {
        std::vector<std::string> texts;
        for (const auto& call : zenity_->calls()) {
            bool wrong_rom = false;
            for (const std::string& a : call) wrong_rom = wrong_rom || a == "Wrong ROM";
            for (size_t i = 0; wrong_rom && i + 1 < call.size(); i++) {
                if (call[i] == "--text") texts.push_back(call[i + 1]);
            }
        }
        return texts;
    }

    std::string dir_;
    std::string cache_;
    char cwd_[PATH_MAX];
    std::unique_ptr<PelloryFakeDialogTool> zenity_;
    std::unique_ptr<PelloryScopedEnv> path_;
    PelloryScopedEnv display_{"DISPLAY", ":pellory-test"};
    PelloryScopedEnv wayland_{"WAYLAND_DISPLAY", nullptr};
};

TEST_F(RomTest, ACopierHeaderStaysOutOfTheDataAndItsDigest) {
    const Bytes data = pattern(1048576, 1);
    Bytes headed = pattern(512, 2);
    headed.insert(headed.end(), data.begin(), data.end());
    ASSERT_EQ(headed.size(), 1049088u);
    const Bytes whole = pattern(1049600, 3);  // 1,025 KiB: a multiple of 1,024, no header

    struct Case {
        const char* what;
        const Bytes& file;
        const Bytes expected;
    } cases[] = {{"1,049,088 bytes", headed, data}, {"1,049,600 bytes", whole, whole}};
    for (const Case& c : cases) {
        const std::string path = put("game.sfc", c.file);
        RomImage image;
        ASSERT_TRUE(rom_image_load(path.c_str(), &image)) << c.what;
        ASSERT_EQ(image.size, c.expected.size()) << c.what;
        EXPECT_EQ(std::memcmp(image.data, c.expected.data(), image.size), 0) << c.what;
        rom_image_free(&image);
        EXPECT_EQ(image.file, nullptr);
        EXPECT_TRUE(pellory_rom_verify_sha256(path.c_str(), sha(c.expected).data())) << c.what;
        EXPECT_TRUE(
            pellory_rom_verify_crc32(path.c_str(), crc32_compute(c.expected.data(), c.expected.size())))
            << c.what;
    }
    const std::string path = put("game.sfc", headed);
    PlatformDiagCapture diag;
    EXPECT_FALSE(pellory_rom_verify_sha256(path.c_str(), sha(headed).data())) << "the header is not hashed";
}

TEST_F(RomTest, WhatIsNoRomFileIsNotLoaded) {
    fs::create_directories(dir_ + "/folder.sfc");
    ASSERT_EQ(mkfifo((dir_ + "/pipe.sfc").c_str(), 0600), 0);  // opening it would wait for a writer
    put("empty.sfc", {});
    put("header-only.smc", pattern(512, 4));
    // Sparse: 1 GiB of data and 1 KiB more, refused before anything is read.
    const std::string huge = put("huge.sfc", {});
    fs::resize_file(huge, (uint64_t{1} << 30) + 1024);
    struct Case {
        const char* name;
        const char* reported;
    } cases[] = {
        {"missing.sfc", "[Launcher] Cannot open '"},
        {"folder.sfc", "[Launcher] Cannot open '"},
        {"pipe.sfc", "[Launcher] Cannot open '"},
        {"empty.sfc", nullptr},
        {"header-only.smc", nullptr},
        {"huge.sfc", "is too large for a ROM image"},
    };
    for (const Case& c : cases) {
        const std::string path = dir_ + "/" + c.name;
        PlatformDiagCapture diag;
        RomImage image{reinterpret_cast<uint8_t*>(1), nullptr, 77};
        EXPECT_FALSE(rom_image_load(path.c_str(), &image)) << c.name;
        EXPECT_EQ(image.file, nullptr) << c.name;
        EXPECT_EQ(image.size, 0u) << c.name;
        EXPECT_EQ(diag.count_containing(c.reported ? c.reported : "[Launcher]"), c.reported ? 1u : 0u)
            << c.name;
        EXPECT_FALSE(pellory_rom_verify_sha256(path.c_str(), sha({}).data())) << c.name;
        EXPECT_EQ(pellory_rom_match_sha256(path.c_str(), nullptr, 0), -1) << c.name;
    }
    EXPECT_FALSE(pellory_rom_is_readable((dir_ + "/folder.sfc").c_str()));
    EXPECT_FALSE(pellory_rom_is_readable((dir_ + "/pipe.sfc").c_str()));
    EXPECT_TRUE(pellory_rom_is_readable((dir_ + "/empty.sfc").c_str()));
    if (geteuid() != 0) {  // root reads anything
        const std::string locked = put("locked.sfc", pattern(1024, 5));
        chmod(locked.c_str(), 0);
        RomImage image;
        EXPECT_FALSE(rom_image_load(locked.c_str(), &image));
        EXPECT_FALSE(pellory_rom_is_readable(locked.c_str()));
    }
}

// What the start-up tells the user about a ROM file it cannot use, before reading any of it.
TEST_F(RomTest, TheCheckSaysWhyAFileCannotBeTheRom) {
    fs::create_directories(dir_ + "/folder.sfc");
    ASSERT_EQ(mkfifo((dir_ + "/pipe.sfc").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (dir_ + "/zero.sfc").c_str()), 0);
    put("empty.sfc", {});
    put("small.sfc", pattern(32767, 1));
    put("smallest.sfc", pattern(32768, 2));
    const auto sparse = [&](const char* name, uint64_t size) { fs::resize_file(put(name, {}), size); };
    sparse("largest.smc", (16u << 20) + 512);  // 16 MiB behind a copier header
    sparse("large.sfc", (16u << 20) + 1024);
    sparse("huge.sfc", 64u << 20);
    struct Case {
        const char* name;
        const char* reason;  // "" when the file can be the ROM
    } const cases[] = {
        {"missing.sfc", "there is no file at this path"},
        {"folder.sfc", "it is a folder, not a ROM image"},
        {"pipe.sfc", "it is not a regular file (a pipe or a device), not a ROM image"},
        {"zero.sfc", "it is not a regular file (a pipe or a device), not a ROM image"},
        {"empty.sfc", "the file is empty"},
        {"small.sfc", "it is too small to be a SNES ROM image (32767 bytes; at least 32768)"},
        {"smallest.sfc", ""},
        {"largest.smc", ""},
        {"large.sfc", "it is larger than any SNES cartridge (16778240 bytes; at most 16 MiB)"},
        {"huge.sfc", "it is larger than any SNES cartridge (67108864 bytes; at most 16 MiB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char reason[192] = "stale";
        EXPECT_EQ(pellory_rom_check((dir_ + "/" + c.name).c_str(), reason, sizeof reason), !c.reason[0]);
        EXPECT_STREQ(reason, c.reason);
    }
    if (geteuid() != 0) {  // root reads anything
        const std::string locked = put("locked.sfc", pattern(32768, 5));
        chmod(locked.c_str(), 0);
        char reason[192];
        EXPECT_FALSE(pellory_rom_check(locked.c_str(), reason, sizeof reason));
        EXPECT_STREQ(reason, "it cannot be read (Permission denied)");
    }
}

TEST_F(RomTest, AWrongImageIsReportedWithBothDigestsAndTheWrongRomBox) {
    const Bytes data = pattern(2048, 6);
    const std::string path = put("game.sfc", data);
    Digest want = sha(data);
    want[31] ^= 1;
    {
        PlatformDiagCapture diag;
        EXPECT_FALSE(pellory_rom_verify_sha256(path.c_str(), want.data()));
        const std::string text = "ROM SHA-256 mismatch.\n\nExpected:\n" + hex(want) + "\n\nGot:\n" +
                                 hex(sha(data)) + "\n\nPlease select the correct ROM file.";
        EXPECT_EQ(diag.texts("Launcher"), std::vector<std::string>{"[Launcher] " + text});
        EXPECT_EQ(wrong_rom_boxes(), std::vector<std::string>{text});
    }
    {
        PlatformDiagCapture diag;
        const uint32_t crc = crc32_compute(data.data(), data.size());
        EXPECT_FALSE(pellory_rom_verify_crc32(path.c_str(), 0xABCD));
        const std::string text =
            "ROM CRC32 mismatch.\n\nExpected: 0000ABCD\nGot:      " + pellory_test_hex(crc, 8) +
            "\n\nPlease select the correct ROM file.";
        EXPECT_EQ(diag.texts("Launcher"), std::vector<std::string>{"[Launcher] " + text});
        EXPECT_EQ(wrong_rom_boxes().size(), 2u);
        EXPECT_EQ(wrong_rom_boxes().back(), text);
    }
    {
        // No expected identity: nothing is read, so a missing file passes without a word.
        PlatformDiagCapture diag;
        EXPECT_TRUE(pellory_rom_verify_sha256((dir_ + "/missing.sfc").c_str(), nullptr));
        EXPECT_TRUE(pellory_rom_verify_crc32((dir_ + "/missing.sfc").c_str(), 0));
        EXPECT_TRUE(diag.lines().empty());
    }
}

TEST_F(RomTest, MatchingAgainstADigestList) {
    const Bytes data = pattern(4096, 7);
    const std::string path = put("game.sfc", data);
    uint8_t list[3][32] = {};
    std::memcpy(list[0], sha(pattern(16, 8)).data(), 32);
    std::memcpy(list[2], sha(data).data(), 32);
    EXPECT_EQ(pellory_rom_match_sha256(path.c_str(), list, 3), 2);
    PlatformDiagCapture diag;
    EXPECT_EQ(pellory_rom_match_sha256(path.c_str(), list, 2), -1);
    EXPECT_EQ(diag.texts("Launcher"), std::vector<std::string>{"[Launcher] ROM SHA-256 " + hex(sha(data)) +
                                                               " matches no known hash."});
}

TEST_F(RomTest, RomCfgYieldsOnlyAWholeCleanFirstLine) {
    const std::string p = dir_ + "/roms/Game.sfc";
    struct Case {
        const char* what;
        std::string content;
        size_t size;
        const char* expected;  // null: no remembered path
    } cases[] = {
        {"LF", p + "\n", 1024, p.c_str()},
        {"CR LF", p + "\r\n", 1024, p.c_str()},
        {"no line end", p, 1024, p.c_str()},
        {"several CRs", p + "\r\r\n\n", 1024, p.c_str()},
        {"first of two lines", p + "\n/other.sfc\n", 1024, p.c_str()},
        {"just fits", p + "\n", p.size() + 1, p.c_str()},
        {"one byte short", p + "\n", p.size(), nullptr},
        {"5,000 characters", "/" + std::string(4999, 'a') + "\n", 1024, nullptr},
        {"empty line", "\n", 1024, nullptr},
        {"empty file", "", 1024, nullptr},
        {"NUL inside", std::string("/roms/a\0b.sfc\n", 14), 1024, nullptr},
        {"binary junk",
         "\x7f"
         "ELF\x02\x01\x01\x00\xff\xfe\n",
         1024, nullptr},
        {"a tab inside", "/roms/a\tb.sfc\n", 1024, nullptr},
        {"CR inside", "/roms/a\rb.sfc\n", 1024, nullptr},
        // A short front, then more carriage returns than the read takes, then the rest of the
        // path: the front alone would seem whole once its line-end bytes are trimmed.
        {"cut front before CRs", "/a.sfc" + std::string(40, '\r') + "/b.sfc\n", 16, nullptr},
        // Line-end bytes take no room of the path's, however many there are.
        {"more CRs than the path's room", p + std::string(300, '\r') + "\n", p.size() + 1, p.c_str()},
        {"CRs past the most that is read", p + std::string(ROM_CACHE_FILE_CAP, '\r') + "\n", 1024, nullptr},
    };
    for (const Case& c : cases) {
        put_text("rom.cfg", c.content);
        std::vector<char> out(c.size, 'x');
        const bool ok = pellory_rom_cache_read(out.data(), out.size());
        EXPECT_EQ(ok, c.expected != nullptr) << c.what;
        EXPECT_STREQ(out.data(), c.expected ? c.expected : "") << c.what;
    }
    fs::remove(cache_);
    char out[64] = "x";
    EXPECT_FALSE(pellory_rom_cache_read(out, sizeof out));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(pellory_rom_cache_read(out, 0));
}

TEST_F(RomTest, RomCfgIsWrittenWholeOrNotAtAll) {
    EXPECT_TRUE(pellory_rom_cache_write("/roms/My Game (U) [!].sfc"));
    EXPECT_EQ(cached(), "/roms/My Game (U) [!].sfc\n");
    for (const char* bad : {"", "/roms/a\nb.sfc", "/roms/a\rb.sfc"}) {
        EXPECT_FALSE(pellory_rom_cache_write(bad)) << bad;
    }
    EXPECT_FALSE(pellory_rom_cache_write(nullptr));
    EXPECT_EQ(cached(), "/roms/My Game (U) [!].sfc\n");
    pellory_rom_cache_use_path((dir_ + "/missing/rom.cfg").c_str());
    EXPECT_FALSE(pellory_rom_cache_write("/roms/x.sfc"));
}

// A launcher closed without playing left the ROM it was closed on in rom.cfg, though it had never
// loaded. Each place of rom.cfg (the host's and the working folder's) that names another ROM than
// at the hold gets back what it held then, or goes when it held nothing; one that names the ROM it
// held, however spelt, stays as it is. Regression too: each change was said as "<rom> has not
// loaded", as if the ROM had failed, where the player had only closed the launcher; and then as
// "the launcher was closed without playing <rom>; <place> no longer names it", also where there
// had been no rom.cfg. Every place ends as it stood at the hold, which is nothing to tell.
TEST_F(RomTest, AClosedLaunchersPickGivesEachPlaceBackWhatItHeld) {
    const std::string host = dir_ + "/bin/rom.cfg", work = dir_ + "/rom.cfg";
    pellory_rom_cache_use_path(host.c_str());
    put("a.sfc", pattern(32768, 1));
    put("b.sfc", pattern(32768, 2));
    const std::string a = dir_ + "/a.sfc\n", b = dir_ + "/b.sfc\n", a_again = dir_ + "/bin/../a.sfc\n";
    const auto set = [](const std::string& path, const std::string& text) {
        std::error_code ec;
        fs::remove(path, ec);
        if (!text.empty()) std::ofstream(path, std::ios::binary) << text;
    };
    struct Case {
        const char* what;
        std::string held_host, held_work;  // "": no file
        std::string now_host, now_work;
        std::string after_host, after_work;
    };
    const Case cases[] = {
        {"a pick over a remembered ROM", a, a, b, b, a, a},
        {"a pick with no ROM remembered", "", "", b, b, "", ""},
        {"the remembered ROM picked again", a, a, a_again, a_again, a_again, a_again},
        {"places that held different ROMs", a, b, b, b, a, b},
        {"a place the pick did not reach", a, a, b, a, a, a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set(host, c.held_host);
        set(work, c.held_work);
        pellory_rom_cache_hold();
        set(host, c.now_host);
        set(work, c.now_work);
        PlatformDiagCapture diag;
        pellory_rom_cache_give_back();
        for (const PlatformDiagCapture::Line& line : diag.lines()) ADD_FAILURE() << line.text;
        EXPECT_EQ(pellory_test_read_file(host), c.after_host);
        EXPECT_EQ(pellory_test_read_file(work), c.after_work);
        EXPECT_EQ(fs::exists(host), !c.after_host.empty());
        EXPECT_EQ(fs::exists(work), !c.after_work.empty());
    }
}

// Resolution by SHA-256 with the three sources. Each case lists the arguments, what rom.cfg
// holds, what the dialog answers in turn, and what must come of it.
TEST_F(RomTest, ResolutionTakesTheCommandLineThenRomCfgThenTheDialog) {
    const Bytes good_data = pattern(32768, 9);
    const std::string good = put("good.sfc", good_data);
    const std::string bad = put("bad.sfc", pattern(32768, 10));
    const std::string gone = dir_ + "/deleted.sfc";
    const Digest want = sha(good_data);
    const std::string dialog_title = "--title=Select SNES ROM";

    struct Answer {
        std::string output;
        int status;
    };
    struct Case {
        const char* what;
        std::vector<std::string> args;  // after the program's name
        const char* cache;              // rom.cfg's content before, null: none
        std::vector<Answer> dialog;
        bool ok;
        std::string chosen;
        std::string cache_after;  // "" when rom.cfg must not exist
        size_t dialogs;
        size_t boxes;
        std::vector<std::string> lines;  // the "[Launcher]" lines, in order
    };
    const std::string rom_line = "[Launcher] ROM: ";
    const std::vector<Case> cases = {
        {"a good command-line ROM, relative",
         {"", "--paused", "-x", "good.sfc"},
         nullptr,
         {},
         true,
         good,
         good + "\n",
         0,
         0,
         {rom_line + good}},
        {"a wrong command-line ROM plays but is not remembered",
         {"bad.sfc"},
         nullptr,
         {},
         true,
         bad,
         "",
         0,
         1,
         {"*ROM SHA-256 mismatch.",
          "[Launcher] Warning: SHA-256 mismatch for '" + bad + "' - continuing anyway", rom_line + bad}},
        {"a wrong command-line ROM leaves the remembered one alone",
         {"bad.sfc"},
         "/kept.sfc\n",
         {},
         true,
         bad,
         "/kept.sfc\n",
         0,
         1,
         {"*ROM SHA-256 mismatch.", "*continuing anyway", rom_line + bad}},
        {"rom.cfg with CR LF", {}, "GOOD\r\n", {}, true, good, good + "\n", 0, 0, {rom_line + good}},
        {"a remembered file that was deleted opens the dialog",
         {},
         "GONE\n",
         {{good + "\n", 0}},
         true,
         good,
         good + "\n",
         1,
         0,
         {"*Cannot open '" + gone + "'", rom_line + good}},
        {"a remembered wrong image opens the dialog; a wrong pick asks again",
         {},
         "BAD\n",
         {{bad + "\n", 0}, {good + "\n", 0}},
         true,
         good,
         good + "\n",
         2,
         2,
         {"*ROM SHA-256 mismatch.", "*ROM SHA-256 mismatch.", rom_line + good}},
        {"a cancelled dialog is the end",
         {},
         nullptr,
         {{"", 1}},
         false,
         "",
         "",
         1,
         0,
         {"[Launcher] No ROM selected - exiting."}},
        {"a cancel after a wrong pick",
         {},
         "/kept.sfc\n",
         {{bad + "\n", 0}, {"", 1}},
         false,
         "",
         "/kept.sfc\n",
         2,
         1,
         {"[Launcher] Cannot open '/kept.sfc'", "*ROM SHA-256 mismatch.",
          "[Launcher] No ROM selected - exiting."}},
    };
    auto fill = [&](std::string text) {
        for (const auto& [key, value] :
             {std::pair<std::string, std::string>{"GOOD", good}, {"BAD", bad}, {"GONE", gone}}) {
            const size_t at = text.find(key);
            if (at != std::string::npos) text.replace(at, key.size(), value);
        }
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(cache_);
        if (c.cache) put_text("rom.cfg", fill(c.cache));
        zenity_ = std::make_unique<PelloryFakeDialogTool>(dir_ + "/bin/" + std::to_string(&c - cases.data()),
                                                          "zenity");
        PelloryScopedEnv path("PATH",
                              (fs::path(zenity_->path()).parent_path().string() + ":/usr/bin:/bin").c_str());
        for (const Answer& a : c.dialog) zenity_->answer(a.output, a.status);

        std::vector<const char*> argv = {"pellory"};
        for (const std::string& a : c.args) argv.push_back(a.c_str());
        char out[1024] = "stale";
        PlatformDiagCapture diag;
        EXPECT_EQ(pellory_launcher_resolve_rom_sha256(static_cast<int>(argv.size()), argv.data(), out,
                                                      sizeof out, want.data()),
                  c.ok);
        EXPECT_EQ(out, c.chosen);
        EXPECT_EQ(fs::exists(cache_) ? cached() : "", c.cache_after);
        const auto requests = zenity_->file_requests();
        EXPECT_EQ(requests.size(), c.dialogs);
        for (const auto& r : requests) {
            EXPECT_EQ(r, (std::vector<std::string>{"--file-selection", dialog_title,
                                                   "--file-filter=SNES ROMs (*.sfc;*.smc) | *.sfc *.smc",
                                                   "--file-filter=All Files (*.*) | *"}));
        }
        EXPECT_EQ(wrong_rom_boxes().size(), c.boxes);
        const std::vector<std::string> lines = diag.texts("Launcher");
        ASSERT_EQ(lines.size(), c.lines.size()) << testing::PrintToString(lines);
        for (size_t i = 0; i < lines.size(); i++) {
            const std::string& w = c.lines[i];
            if (w[0] == '*') {
                EXPECT_NE(lines[i].find(w.substr(1)), std::string::npos) << lines[i];
            } else {
                EXPECT_EQ(lines[i], w);
            }
        }
    }
}

TEST_F(RomTest, ResolutionByCrcAndWithoutExpectations) {
    const Bytes data = pattern(32768, 11);
    const std::string rom = put("game.sfc", data);
    const uint32_t crc = crc32_compute(data.data(), data.size());
    const char* argv[] = {"pellory", "game.sfc"};
    char out[1024];
    {
        PlatformDiagCapture diag;
        EXPECT_TRUE(pellory_launcher_resolve_rom(2, argv, out, sizeof out, crc ^ 1));
        EXPECT_EQ(diag.count_containing(
                      ("[Launcher] Warning: CRC mismatch for '" + rom + "' - continuing anyway").c_str()),
                  1u);
        EXPECT_FALSE(fs::exists(cache_));
        EXPECT_TRUE(pellory_launcher_resolve_rom(2, argv, out, sizeof out, crc));
        EXPECT_EQ(cached(), rom + "\n");
    }
    // No expected identity: a path is taken as it comes, without reading it.
    const char* missing[] = {"pellory", "missing.sfc"};
    PlatformDiagCapture diag;
    EXPECT_TRUE(pellory_launcher_resolve_rom_sha256(2, missing, out, sizeof out, nullptr));
    EXPECT_EQ(std::string(out), dir_ + "/missing.sfc");
    EXPECT_EQ(diag.count_containing("Cannot open"), 0u);
    // ... but a mistyped path, or a file the cartridge cannot take, never replaces the ROM that
    // rom.cfg remembers.
    EXPECT_EQ(cached(), rom + "\n");
    const std::string small = put("small.sfc", pattern(4096, 12));
    const char* too_small[] = {"pellory", "small.sfc"};
    EXPECT_TRUE(pellory_launcher_resolve_rom_sha256(2, too_small, out, sizeof out, nullptr));
    EXPECT_EQ(std::string(out), small);
    EXPECT_EQ(cached(), rom + "\n");
    // A caller that remembers only what loaded is told whether to, and rom.cfg waits for it.
    const std::string other = put("other.sfc", pattern(32768, 13));
    const char* loadable[] = {"pellory", "other.sfc"};
    for (const auto& [argv, want] : {std::pair{too_small, false}, std::pair{loadable, true}}) {
        bool remember = !want;
        EXPECT_TRUE(pellory_launcher_resolve_rom_sha256(2, argv, out, sizeof out, nullptr, &remember));
        EXPECT_EQ(remember, want) << out;
        EXPECT_EQ(cached(), rom + "\n");
    }

    // A picked file is accepted as it is.
    fs::remove(cache_);
    zenity_->answer(rom + "\n", 0);
    EXPECT_TRUE(pellory_launcher_resolve_rom(0, nullptr, out, sizeof out, 0));
    EXPECT_EQ(std::string(out), rom);
    EXPECT_EQ(cached(), rom + "\n");
}

TEST_F(RomTest, ResolutionFailsCleanly) {
    char out[1024] = "stale";
    const char* argv[] = {"pellory"};
    {
        // Without a display the dialog answers "cancelled" without starting a tool.
        PelloryScopedEnv display("DISPLAY", nullptr);
        PlatformDiagCapture diag;
        EXPECT_FALSE(pellory_launcher_resolve_rom_sha256(1, argv, out, sizeof out, nullptr));
        EXPECT_STREQ(out, "");
        EXPECT_EQ(diag.count_containing("[Launcher] No ROM selected - exiting."), 1u);
        EXPECT_TRUE(zenity_->calls().empty());
    }
    // A path that does not fit is refused, never cut to a path naming another file.
    const std::string longer = "/" + std::string(1100, 'r') + ".sfc";
    const char* too_long[] = {"pellory", longer.c_str()};
    std::strcpy(out, "stale");
    PlatformDiagCapture diag;
    EXPECT_FALSE(pellory_launcher_resolve_rom_sha256(2, too_long, out, sizeof out, nullptr));
    EXPECT_STREQ(out, "");
    EXPECT_EQ(diag.count_containing("ROM path is too long"), 1u);
    EXPECT_FALSE(fs::exists(cache_));
    EXPECT_FALSE(pellory_launcher_resolve_rom_sha256(1, argv, nullptr, 1024, nullptr));
    EXPECT_FALSE(pellory_launcher_resolve_rom(1, argv, out, 0, 0));
    EXPECT_FALSE(pellory_launcher_resolve_rom_sha256_multi(1, argv, out, 0, nullptr, 0));
    EXPECT_TRUE(zenity_->calls().empty());
}

TEST_F(RomTest, ResolutionAgainstADigestListWarnsAndRemembersOnlyKnownImages) {
    const Bytes known_data = pattern(4096, 12);
    const std::string known = put("known.sfc", known_data);
    const std::string unknown = put("unknown.sfc", pattern(4096, 13));
    uint8_t digests[2][32];
    std::memcpy(digests[0], sha(pattern(8, 14)).data(), 32);
    std::memcpy(digests[1], sha(known_data).data(), 32);
    char out[1024];

    // The command line is taken without a look at the file; an unknown image only warns.
    const char* argv[] = {"pellory", "unknown.sfc"};
    {
        PlatformDiagCapture diag;
        EXPECT_TRUE(pellory_launcher_resolve_rom_sha256_multi(2, argv, out, sizeof out, digests, 2));
        EXPECT_EQ(std::string(out), unknown);
        EXPECT_EQ(
            diag.count_containing(("[Launcher] Warning: '" + unknown +
                                   "' is not a recognized ROM for this build - loading anyway; the game may "
                                   "misbehave.")
                                      .c_str()),
            1u);
        EXPECT_FALSE(fs::exists(cache_));
        EXPECT_TRUE(pellory_launcher_resolve_rom_sha256_multi(2, argv, out, sizeof out, digests, 0));
        EXPECT_EQ(cached(), unknown + "\n") << "with no list every image counts as known";
    }
    // A remembered file that cannot be opened sends the user to the dialog.
    put_text("rom.cfg", dir_ + "/deleted.sfc\n");
    zenity_->answer(dir_ + "/known.sfc\n", 0);
    PlatformDiagCapture diag;
    EXPECT_TRUE(pellory_launcher_resolve_rom_sha256_multi(1, argv, out, sizeof out, digests, 2));
    EXPECT_EQ(std::string(out), known);
    EXPECT_EQ(diag.count_containing(
                  ("[Launcher] '" + dir_ + "/deleted.sfc' is not readable - pick again.").c_str()),
              1u);
    EXPECT_EQ(cached(), known + "\n");
    EXPECT_EQ(zenity_->file_requests().size(), 1u);
}

}  // namespace
