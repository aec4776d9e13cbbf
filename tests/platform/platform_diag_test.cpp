// Guards the diagnostics sink against lost or doubled lines, tags read wrongly from the text,
// and rate limits that let too much or too little through.
#include "platform/platform_diag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform_time.h"

namespace {

// Sends reports through platform_diag and its file and rate-limited forms, then reads them back
// from a PlatformDiagCapture, which must exist before the report is made. A capture splits a
// report into tag and text; with a null tag argument, the tag is taken from the text itself. The
// later tests drive a PlatformDiagSite, which carries the count its limit works on from one call
// to the next. Two of them need no capture, because platform_diag_allow gives the decision without
// writing a line.
TEST(PlatformDiag, CaptureSeesOneLinePerReportWithItsTag) {
    PlatformDiagCapture cap;
    platform_diag(nullptr, "[dsp1] unsupported command %02X\n", 0x1F);
    platform_diag(nullptr, "vnet_lobby: closed (%d)", 3);
    platform_diag("msu1", "[MSU-1] track %u missing", 7u);
    // The words before this colon contain a space, unlike "vnet_lobby:", so they must not be taken
    // for a tag.
    platform_diag(nullptr, "plain words: no tag");
    const auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].tag, "dsp1");
    EXPECT_EQ(lines[0].text, "[dsp1] unsupported command 1F");
    EXPECT_EQ(lines[1].tag, "vnet_lobby");
    EXPECT_EQ(lines[2].tag, "msu1");
    EXPECT_EQ(lines[3].tag, "");
    EXPECT_EQ(cap.texts("vnet_lobby").size(), 1u);
    EXPECT_EQ(cap.count_containing("track 7"), 1u);
}

TEST(PlatformDiag, LongLinesAreKeptWhole) {
    PlatformDiagCapture cap;
    const std::string big(5000, 'x');
    platform_diag("t", "[t] %s", big.c_str());
    ASSERT_EQ(cap.lines().size(), 1u);
    // The four extra characters are "[t] ", so 5004 are expected.
    EXPECT_EQ(cap.lines()[0].text.size(), big.size() + 4);
}

TEST(PlatformDiag, FileDumpsGoToTheFileOrTheSink) {
    PlatformDiagCapture cap;
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    platform_diag_file(f, "d", "  row %d\n", 1);  // a dump line: no newline added, nothing captured
    platform_diag_file(nullptr, "d", "  row %d\n", 2);
    platform_diag_file(stderr, "d", "  row %d\n", 3);
    // The stream was last written to, so it must be repositioned before it can be read.
    std::rewind(f);
    char text[32] = {};
    ASSERT_NE(std::fgets(text, sizeof text, f), nullptr);
    EXPECT_STREQ(text, "  row 1\n");
    // End of file right after row 1 proves that rows 2 and 3 went to the sink alone.
    EXPECT_EQ(std::fgetc(f), EOF);
    std::fclose(f);
    EXPECT_EQ(cap.texts("d"), (std::vector<std::string>{"  row 2", "  row 3"}));
}

TEST(PlatformDiag, LinesBuiltInPiecesStopAtTheirCapacity) {
    PlatformDiagLine line;
    line.add("[p] head:");
    for (int i = 0; i < 3; i++) line.add(" %02X", i + 0xA);
    EXPECT_STREQ(line.text, "[p] head: 0A 0B 0C");
    EXPECT_EQ(line.length, std::strlen(line.text));
    PlatformDiagLine full;
    // Offers 3000 characters, which fills the line only while its text array holds at most 3001
    // bytes; a larger array needs more rounds.
    for (int i = 0; i < 1000; i++) full.add("%s", "abc");
    EXPECT_EQ(full.length, sizeof full.text - 1);
    EXPECT_EQ(std::strlen(full.text), sizeof full.text - 1);
    full.add("more");  // no room: nothing changes, nothing overruns
    EXPECT_EQ(full.length, sizeof full.text - 1);
}

TEST(PlatformDiag, CapturesNestAndRestore) {
    PlatformDiagCapture outer;
    {
        PlatformDiagCapture inner;
        platform_diag("a", "[a] inner");
        EXPECT_EQ(inner.lines().size(), 1u);
    }
    platform_diag("a", "[a] outer");
    // A count of one shows that the inner report did not reach the outer capture as well.
    ASSERT_EQ(outer.lines().size(), 1u);
    EXPECT_EQ(outer.lines()[0].text, "[a] outer");
}

TEST(PlatformDiag, RateLimits) {
    struct Case {
        PlatformDiagRate rate;
        uint32_t limit;
        int reports;
        int written;
    } cases[] = {
        {PLATFORM_DIAG_EVERY, 0, 10, 10},     {PLATFORM_DIAG_FIRST_N, 3, 10, 3},
        {PLATFORM_DIAG_FIRST_N, 0, 10, 0},    {PLATFORM_DIAG_POWERS_OF_TWO, 0, 100, 7},  // 1 2 4 8 16 32 64
        {PLATFORM_DIAG_PER_SECOND, 2, 10, 2},
    };
    for (const Case& c : cases) {
        PlatformDiagCapture cap;
        // A new site for each case, so no count carries over from the row before.
        PlatformDiagSite site{c.rate, c.limit};
        int written = 0;
        for (int i = 0; i < c.reports; i++) written += platform_diag_limited(&site, "r", "[r] %d", i) ? 1 : 0;
        EXPECT_EQ(written, c.written) << "rate " << int(c.rate);
        EXPECT_EQ((int)cap.lines().size(), c.written);
        platform_diag_site_reset(&site);
        // After a reset the first report passes again, except with FIRST_N and limit 0, which
        // stays shut.
        EXPECT_EQ(platform_diag_allow(&site), c.written > 0);
    }
}

TEST(PlatformDiag, SpentFirstNSiteNeverOpensAgain) {
    PlatformDiagSite site{PLATFORM_DIAG_FIRST_N, 3};
    site.count.store(0xFFFFFFFEu);  // as after four billion reports of a hot site
    // A count that wrapped would run 0xFFFFFFFE, 0xFFFFFFFF, 0, 1, and the last two lie below the
    // limit of 3, so four calls are enough to expose it.
    for (int i = 0; i < 4; i++) EXPECT_FALSE(platform_diag_allow(&site)) << i;
}

TEST(PlatformDiag, PerSecondLimitOpensAgainAfterASecond) {
    PlatformDiagSite site{PLATFORM_DIAG_PER_SECOND, 1};
    EXPECT_TRUE(platform_diag_allow(&site));
    EXPECT_FALSE(platform_diag_allow(&site));
    // Ten milliseconds more than the second, so the wait does not end right on its edge.
    platform_sleep_ms(1010);
    EXPECT_TRUE(platform_diag_allow(&site));
}

TEST(PlatformDiag, LinesFromThreadsArriveWhole) {
    PlatformDiagCapture cap;
    std::thread a([] {
        for (int i = 0; i < 200; i++) platform_diag("a", "[a] %d", i);
    });
    std::thread b([] {
        for (int i = 0; i < 200; i++) platform_diag("b", "[b] %d", i);
    });
    // Both threads must have ended before their lines are counted, and destroying a thread that
    // was not joined would end the process.
    a.join();
    b.join();
    EXPECT_EQ(cap.texts("a").size(), 200u);
    EXPECT_EQ(cap.texts("b").size(), 200u);
}

}  // namespace
