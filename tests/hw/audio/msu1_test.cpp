// Guards MSU-1 against a misread setting or pack base, registers that answer the wrong bytes,
// tracks that loop to the wrong frame, play past their end or lose frames between mixer
// calls, and a mixer that scales, resamples or clamps wrongly.
#include "hw/audio/msu1.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/rtl_services.h"
#include "platform/platform_env.h"
#include "runtime/vantrel_hw.h"
#include "test_support.h"

namespace {

struct Frame {
    int16_t l, r;
};

// MSU-1 is driven through free functions with no instance argument, so its state outlives each
// test. The fixture therefore resets the setting, the resolver and the output rate, and its
// helpers build track files byte by byte. A typical test runs enable_pack, put_track, select, a
// write of play bits to 0x2007, then mix.
class Msu1Test : public ::testing::Test {
   protected:
    // Read by the static mix helper on each call, so a test can change the rate between two blocks
    // of the same track. SetUp puts it back to 44100.
    static inline double s_output_rate = 44100;

    void SetUp() override {
        m_dir = pellory_test_temp_dir("msu1");
        msu1_set_track_resolver(nullptr, nullptr);
        s_output_rate = 44100;
    }
    void TearDown() override {
        platform_env_set("PELLORY_MSU1", nullptr);
        // A test may have registered m_dir as the resolver's context. Dropping the resolver here
        // keeps that pointer from outliving the fixture.
        msu1_set_track_resolver(nullptr, nullptr);
        init_quietly(nullptr);  // closes the pack files
    }

    // msu1_init with PELLORY_MSU1 = value (null unsets); returns what it printed.
    static std::string init_quietly(const char* value) {
        if (value) {
            platform_env_set("PELLORY_MSU1", value);
        } else {
            platform_env_set("PELLORY_MSU1", nullptr);
        }
        ::testing::internal::CaptureStdout();
        // Only this call runs under the capture, so tests can compare the printed text exactly,
        // including an empty string when nothing is printed.
        msu1_init();
        return ::testing::internal::GetCapturedStdout();
    }
    // The base is a file-name prefix inside the temporary folder, not a folder itself: tracks are
    // pack-N.pcm and the data file is pack.msu.
    void enable_pack() { init_quietly((m_dir + "/pack").c_str()); }

    static void put_file(const std::string& path, const std::string& bytes) {
        // Binary mode matters because sample bytes can equal a newline, which text mode would
        // expand on Windows.
        FILE* f = std::fopen(path.c_str(), "wb");
        // A fatal assertion in a helper returns from the helper only. The test is marked failed
        // but its remaining lines still run.
        ASSERT_NE(f, nullptr) << path;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    // Packs each frame into four bytes, left then right, low byte first. For example 1234 (0x04D2)
    // becomes D2 04, whatever the byte order of the host.
    static std::string pcm(const std::vector<Frame>& frames) {
        std::string s;
        for (const Frame& f : frames) {
            for (int16_t v : {f.l, f.r}) {
                s += static_cast<char>(v & 0xFF);
                s += static_cast<char>((v >> 8) & 0xFF);
            }
        }
        return s;
    }
    // Puts an eight-byte header before the audio: the tag, then the loop point, low byte first.
    // The loop point counts frames of audio, so the header is not part of it.
    static std::string tagged(uint32_t loop, const std::vector<Frame>& frames) {
        std::string s = "MSU1";
        for (int k = 0; k < 4; k++) s += static_cast<char>((loop >> (8 * k)) & 0xFF);
        return s + pcm(frames);
    }
    // Frames n = 0..count-1 with left 100 * (n + 1) and right -(left).
    static std::vector<Frame> numbered(int count) {
        std::vector<Frame> v;
        for (int n = 0; n < count; n++)
            v.push_back({static_cast<int16_t>(100 * (n + 1)), static_cast<int16_t>(-100 * (n + 1))});
        return v;
    }
    void put_track(int n, const std::string& bytes) {
        put_file(m_dir + "/pack-" + std::to_string(n) + ".pcm", bytes);
    }

    // Writes the track number low byte first: track 5 goes out as 0x05, then 0x00. The file name
    // is resolved during these writes, so a test must create the file and set any resolver before
    // it selects.
    static void select(uint16_t track) {
        msu1_write(0x2004, static_cast<uint8_t>(track));
        msu1_write(0x2005, static_cast<uint8_t>(track >> 8));
    }
    // Fills the buffer with start before mixing. Because msu1_mix adds to what is there, a nonzero
    // start shows both the sum and the samples left untouched. The result holds two values per
    // frame.
    static std::vector<int16_t> mix(int frames, int16_t start = 0) {
        std::vector<int16_t> out(static_cast<size_t>(frames) * 2, start);
        // The mix call runs with the APU lock held, and each call takes and releases it once.
        RtlApuLock();
        msu1_mix(out.data(), frames, s_output_rate);
        RtlApuUnlock();
        return out;
    }
    static std::vector<int16_t> lefts(const std::vector<int16_t>& out) {
        std::vector<int16_t> l;
        for (size_t i = 0; i < out.size(); i += 2) l.push_back(out[i]);
        return l;
    }

    std::string m_dir;
};

TEST_F(Msu1Test, SettingChoosesAutomaticBaseOrAPath) {
    struct Case {
        const char* value;
        bool waits;  // base comes from the ROM path
        const char* printed;
    };
    // Words match in any letter case, but a number is automatic only when it is exactly "1". "12"
    // and "0" are taken as paths, so they are enabled at once without a ROM path.
    const Case cases[] = {
        {"on", true, "[MSU-1] enabled: base='(awaiting ROM path)'\n"},
        {"AUTO", true, "[MSU-1] enabled: base='(awaiting ROM path)'\n"},
        {"True", true, "[MSU-1] enabled: base='(awaiting ROM path)'\n"},
        {"1", true, "[MSU-1] enabled: base='(awaiting ROM path)'\n"},
        {"12", false, "[MSU-1] enabled: base='12'\n"},
        {"0", false, "[MSU-1] enabled: base='0'\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(init_quietly(c.value), c.printed) << c.value;
        EXPECT_EQ(msu1_enabled(), !c.waits) << c.value;
        msu1_set_rom_path("/roms/game.sfc");
        EXPECT_TRUE(msu1_enabled()) << c.value;
    }
    // The cast gives both list elements the type const char*. With a bare nullptr the element type
    // could not be deduced.
    for (const char* off : {"", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(init_quietly(off), "");
        msu1_set_rom_path("/roms/game.sfc");
        EXPECT_FALSE(msu1_enabled());
        EXPECT_EQ(msu1_read(0x2002), 0) << "disabled registers read 0";
        EXPECT_EQ(ReadRegOpenBus(0x2002, 0xEE), 0xEE) << "and the bus gives the open-bus byte";
    }
}

// Filled by capture_base while a track is selected. Neighbouring cases expect different bases, so
// a value left over from the previous case would not match.
static std::string s_seen_base;
static bool capture_base(void*, const char* base, uint16_t, char*, size_t) {
    s_seen_base = base;
    // Refusing the track means no file has to exist: the test needs only the base it was handed
    // and the missing-track bit.
    return false;
}

TEST_F(Msu1Test, RomPathLosesOnlyARealExtension) {
    struct Case {
        const char* rom;
        const char* base;
    };
    // A dot counts as an extension only after the last separator, and both slash kinds are
    // separators. So "dir.old/game" stays whole while "a/b.c/d.smc" loses just ".smc".
    const Case cases[] = {
        {"dir.old/game", "dir.old/game"}, {"game.sfc", "game"},
        {"a/b.c/d.smc", "a/b.c/d"},       {"x.y\\z", "x.y\\z"},
        {"roms\\z.sfc", "roms\\z"},
    };
    msu1_set_track_resolver(capture_base, nullptr);
    for (const Case& c : cases) {
        // The first ROM path sticks until the next init, so each case has to start with a fresh
        // one.
        init_quietly("auto");
        msu1_set_rom_path("");
        EXPECT_FALSE(msu1_enabled()) << "an empty path is no base";
        msu1_set_rom_path(c.rom);
        msu1_set_rom_path("later.sfc");  // the first base holds
        select(1);
        EXPECT_EQ(s_seen_base, c.base) << c.rom;
        EXPECT_EQ(msu1_read(0x2000) & 0x08, 0x08) << "the resolver refused: track missing";
    }
    init_quietly("auto");
    msu1_set_rom_path(std::string(1100, 'r').c_str());
    EXPECT_FALSE(msu1_enabled()) << "a path that does not fit is refused, not cut";
}

TEST_F(Msu1Test, PackFolderResolvesToThePrefixWithMostTracks) {
    for (const char* name :
         {"a-1.pcm", "a-2.pcm", "b-1.pcm", "b-x1.pcm", "-1.pcm", "a-.pcm", "readme.txt", "c-7.PCM"}) {
        // Empty files are enough, since detection goes by names. Prefix a scores 2, because
        // "a-.pcm" has no number and does not count.
        put_file(m_dir + "/" + name, "");
    }
    EXPECT_EQ(init_quietly((m_dir + "//").c_str()), "[MSU-1] pack base auto-detected: " + m_dir +
                                                        "/a (2 tracks)\n[MSU-1] enabled: base='" + m_dir +
                                                        "/a'\n");
    // With c-7.PCM these make three tracks for c against two for a. If the upper-case name were
    // skipped, c would only tie.
    put_file(m_dir + "/c-8.pcm", "");
    put_file(m_dir + "/c-9.pcm", "");
    EXPECT_EQ(init_quietly(m_dir.c_str()), "[MSU-1] pack base auto-detected: " + m_dir +
                                               "/c (3 tracks)\n[MSU-1] enabled: base='" + m_dir + "/c'\n")
        << "the letter case of .pcm does not matter";

    // A folder without any tracks gives no prefix to choose, so the folder path itself stays as
    // the base.
    const std::string empty = pellory_test_temp_dir("msu1-empty");
    EXPECT_EQ(init_quietly(empty.c_str()), "[MSU-1] enabled: base='" + empty + "'\n");
}

TEST_F(Msu1Test, RegistersIdentifyAndStreamTheDataFile) {
    // The filler pushes "END" to offset 0x10003, so the seek address has a nonzero third byte and
    // an ignored 0x2002 write would land in the wrong place. The explicit length 3 fixes how many
    // bytes of the literal are used.
    put_file(m_dir + "/pack.msu", std::string("\x10\x20\x30", 3) + std::string(0x10000, 'x') + "END");
    enable_pack();
    const uint8_t id[6] = {'S', '-', 'M', 'S', 'U', '1'};
    for (int k = 0; k < 6; k++) EXPECT_EQ(msu1_read(static_cast<uint16_t>(0x2002 + k)), id[k]);
    EXPECT_EQ(msu1_read(0x2000), 0x01) << "revision 1, idle";
    EXPECT_EQ(ReadRegOpenBus(0x2003, 0), '-') << "the register layer routes to MSU-1";

    EXPECT_EQ(msu1_read(0x2001), 0x10);
    EXPECT_EQ(msu1_read(0x2001), 0x20);
    const uint32_t end = 3 + 0x10000;
    msu1_write(0x2000, static_cast<uint8_t>(end));
    msu1_write(0x2001, static_cast<uint8_t>(end >> 8));
    msu1_write(0x2002, static_cast<uint8_t>(end >> 16));
    EXPECT_EQ(msu1_read(0x2001), 0x30) << "the seek happens on the fourth byte";
    // The top address byte is zero but must still be written, since this write triggers the seek.
    // Going through WriteReg also covers the write side of the register routing.
    WriteReg(0x2003, 0);
    EXPECT_EQ(msu1_read(0x2001), 'E');
    EXPECT_EQ(msu1_read(0x2001), 'N');
    EXPECT_EQ(msu1_read(0x2001), 'D');
    EXPECT_EQ(msu1_read(0x2001), 0) << "past the end";
}

TEST_F(Msu1Test, MissingDataFileAndTrackAreReportedNotFatal) {
    enable_pack();
    EXPECT_EQ(msu1_read(0x2001), 0);
    // A seek with no data file present must be harmless.
    msu1_write(0x2003, 0);
    select(5);
    EXPECT_EQ(msu1_read(0x2000), 0x09) << "bit 3: track missing";
    msu1_write(0x2007, 0x03);
    // 0x29 is repeat (0x20), track missing (0x08) and revision 1. The playing bit 0x10 stays clear
    // although play was requested.
    EXPECT_EQ(msu1_read(0x2000), 0x29) << "repeat set, but nothing plays";
    EXPECT_EQ(lefts(mix(2)), (std::vector<int16_t>{0, 0}));
}

TEST_F(Msu1Test, UntaggedOrShortTracksPlayFromTheirFirstByte) {
    enable_pack();
    put_track(1, pcm({{1234, -1234}}));  // 4 bytes: shorter than a tag
    // Eight bytes, as long as a full header, but the tag differs in its last character, so length
    // alone must not make it a header.
    put_track(2, "MSU2" + pcm({{7, 8}}));
    select(1);
    msu1_write(0x2007, 0x01);
    EXPECT_EQ(msu1_read(0x2000), 0x11);
    std::vector<int16_t> out = mix(1);
    // The volume register is not written in this test, so an unchanged 1234 also shows that
    // playback starts at full level.
    EXPECT_EQ(out, (std::vector<int16_t>{1234, -1234}));

    select(2);
    EXPECT_EQ(msu1_read(0x2000), 0x01) << "a new selection stops playback";
    msu1_write(0x2007, 0x01);
    out = mix(1);
    EXPECT_EQ(out[0], static_cast<int16_t>('M' | 'S' << 8)) << "no tag: the bytes are audio";
}

TEST_F(Msu1Test, RepeatContinuesFromTheLoopFrameWithinOneBlock) {
    enable_pack();
    put_track(3, tagged(2, numbered(6)));
    select(3);
    msu1_write(0x2007, 0x03);
    // This block ends exactly on the last frame, so the jump to the loop point falls on the start
    // of the next call. The second mix then wraps again in mid-block.
    EXPECT_EQ(lefts(mix(6)), (std::vector<int16_t>{100, 200, 300, 400, 500, 600}));
    EXPECT_EQ(lefts(mix(5)), (std::vector<int16_t>{300, 400, 500, 600, 300})) << "looped to frame 2";
    EXPECT_EQ(msu1_read(0x2000) & 0x10, 0x10) << "still playing";
}

// A repeating track whose loop section was shorter than one mix block (about 736 frames at 60
// blocks a second) looped once and then stopped within that block. It now loops as often as the
// block needs; only a section with no frames (a loop point at or past the end) stops.
TEST_F(Msu1Test, ALoopSectionShorterThanABlockRepeatsThroughIt) {
    constexpr int kBlock = 736;
    struct Case {
        int frames;     // the track's length
        uint32_t loop;  // its loop point
        bool tagged;    // false: raw audio, looping to frame 0
        bool loops;     // false: the section is empty and playback stops at the end
    };
    // The sections are 10, 500, 1, 4 and 800 frames long, so they lie on both sides of the block
    // size. The last two cases have a loop point at the end and past it.
    const Case cases[] = {
        {20, 10, true, true}, {501, 1, true, true}, {3, 2, true, true},  {4, 0, false, true},
        {800, 0, true, true}, {5, 5, true, false},  {5, 9, true, false},
    };
    enable_pack();
    uint16_t track = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE("track of " + std::to_string(c.frames) + " frames looping at " + std::to_string(c.loop));
        // Frame n holds n + 1 on the left and its negation on the right.
        std::vector<Frame> frames;
        for (int n = 0; n < c.frames; n++)
            frames.push_back({static_cast<int16_t>(n + 1), static_cast<int16_t>(-(n + 1))});
        put_track(track, c.tagged ? tagged(c.loop, frames) : pcm(frames));
        select(track++);
        msu1_write(0x2007, 0x03);
        // Three blocks: the third of the 500-frame section needs two passes through it.
        std::vector<int16_t> got;
        for (int block = 0; block < 3; block++) {
            const std::vector<int16_t> more = lefts(mix(kBlock));
            got.insert(got.end(), more.begin(), more.end());
        }
        std::vector<int16_t> want;
        for (int i = 0; i < 3 * kBlock; i++) {
            int n = i;
            if (i >= c.frames)
                n = c.loops ? static_cast<int>(c.loop) + (i - c.frames) % (c.frames - c.loop) : -1;
            want.push_back(static_cast<int16_t>(n + 1));
        }
        EXPECT_EQ(got, want);
        EXPECT_EQ(msu1_read(0x2000) & 0x10, c.loops ? 0x10 : 0) << "playing";
    }
}

TEST_F(Msu1Test, WithoutRepeatATrackEndsInSilence) {
    enable_pack();
    put_track(4, tagged(0, numbered(3)));
    select(4);
    msu1_write(0x2007, 0x01);
    // The buffer starts at 10, so the last three frames show that a finished track leaves the
    // other audio as it was.
    const std::vector<int16_t> out = mix(6, 10);
    EXPECT_EQ(lefts(out), (std::vector<int16_t>{110, 210, 310, 10, 10, 10}));
    EXPECT_EQ(msu1_read(0x2000), 0x01) << "playback stopped";
}

TEST_F(Msu1Test, VolumeScalesAndClampsAndZeroStillConsumes) {
    enable_pack();
    put_track(6, pcm({{1000, -1000}, {2000, -2000}, {400, -400}, {500, -500}, {30000, -30000}, {600, -600}}));
    select(6);
    msu1_write(0x2007, 0x01);
    msu1_write(0x2006, 0);
    EXPECT_EQ(lefts(mix(2, 5)), (std::vector<int16_t>{5, 5}));
    msu1_write(0x2006, 128);
    // 400 * 128 / 255 is 200.78 and comes out as 200. Integer division truncates toward zero, so
    // the right channel gives -200, not -201.
    EXPECT_EQ(mix(2),
              (std::vector<int16_t>{400 * 128 / 255, -400 * 128 / 255, 500 * 128 / 255, -500 * 128 / 255}))
        << "frames 0 and 1 went by at volume 0";
    msu1_write(0x2006, 255);
    // On the left 32000 + 30000 = 62000 is clamped to 32767; on the right 32000 - 30000 = 2000
    // fits.
    EXPECT_EQ(mix(1, 32000), (std::vector<int16_t>{32767, 2000})) << "clamped to 16 bits";
}

TEST_F(Msu1Test, ResamplingCarriesFramesAndPhaseBetweenCalls) {
    enable_pack();
    put_track(7, pcm(numbered(40)));
    select(7);
    msu1_write(0x2007, 0x01);
    // Five outputs at two frames each read frames 0, 2, 4, 6 and 8 and leave the position at 10.
    // The next mix therefore starts at 1100, even though the rate changes in between.
    s_output_rate = 22050;  // two track frames per output frame
    EXPECT_EQ(lefts(mix(3)), (std::vector<int16_t>{100, 300, 500}));
    EXPECT_EQ(lefts(mix(2)), (std::vector<int16_t>{700, 900}));
    s_output_rate = 88200;  // midpoints
    EXPECT_EQ(lefts(mix(4)), (std::vector<int16_t>{1100, 1150, 1200, 1250}));
    EXPECT_EQ(lefts(mix(2)), (std::vector<int16_t>{1300, 1350}));
}

// Tracks 9 and 10 return true with unusable names: one fills the whole buffer without a
// terminator, the other is empty. Other tracks share one file whose name does not follow the pack
// rule.
static bool named_track(void* context, const char*, uint16_t track, char* out, size_t capacity) {
    const std::string* dir = static_cast<const std::string*>(context);
    if (track == 9) {
        std::memset(out, 'z', capacity);  // never terminated
        return true;
    }
    if (track == 10) {
        out[0] = '\0';
        return true;
    }
    std::snprintf(out, capacity, "%s/custom.raw", dir->c_str());
    return true;
}

TEST_F(Msu1Test, AResolverNamesTheTrackFile) {
    enable_pack();
    put_file(m_dir + "/custom.raw", pcm({{42, 43}}));
    msu1_set_track_resolver(named_track, &m_dir);
    select(1);
    EXPECT_EQ(msu1_read(0x2000), 0x01);
    msu1_write(0x2007, 0x01);
    EXPECT_EQ(mix(1), (std::vector<int16_t>{42, 43}));
    for (uint16_t bad : {9, 10}) {
        select(bad);
        // Success from the resolver is not enough: a bad name must end as a missing track, the
        // same status as an absent file.
        EXPECT_EQ(msu1_read(0x2000), 0x09) << bad;
    }
    msu1_set_track_resolver(nullptr, nullptr);
    // These samples differ from those in custom.raw, so the result tells which file was opened.
    // The name is resolved at selection, so track 1 must be selected again.
    put_track(1, pcm({{-5, -6}}));
    select(1);
    msu1_write(0x2007, 0x01);
    EXPECT_EQ(mix(1), (std::vector<int16_t>{-5, -6})) << "back to the file-name rule";
}

}  // namespace
