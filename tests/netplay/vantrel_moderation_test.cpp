// Guards the moderation list against a hand-edited file read wrongly (blanks, CR LF ends,
// sections of other names, entries before any section, keys that are too long, long lines,
// 600 entries, a folder in the file's place), removals that reorder the list, labels lost on
// update, a file written in another shape, a matchmaker list cut inside an id, a cut path
// naming another file, a failed save that destroys the list already on disk, and an id or
// label from the lobby service that writes entries of its own into the file.
#include "netplay/vantrel_moderation.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform_fs.h"
#include "test_support.h"

namespace {

const char k_header[] =
    "# Players you have chosen not to hear from, or not to meet.\n"
    "#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n"
    "#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n"
    "#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";

struct Entry {
    std::string id;
    std::string label;
    int level;
    bool operator==(const Entry& o) const { return id == o.id && label == o.label && level == o.level; }
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << "{" << e.id << ", " << e.label << ", " << e.level << "}";
}

std::vector<Entry> entries() {
    std::vector<Entry> out;
    for (int i = 0; i < vantrel_moderation_count(); i++) {
        char id[40], label[64];
        int level = -1;
        EXPECT_EQ(vantrel_moderation_get(i, id, sizeof id, label, sizeof label, &level), 1);
        out.push_back({id, label, level});
    }
    return out;
}

class Moderation : public ::testing::Test {
   protected:
    void SetUp() override {
        dir = pellory_test_temp_dir("moderation");
        path = dir + "/moderation.ini";
    }
    void write(const std::string& text) {
        ASSERT_TRUE(platform_write_file_atomic(path.c_str(), text.data(), text.size()));
    }
    std::string dir, path;
};

TEST_F(Moderation, HandEditedFileReadsAsWritten) {
    write(
        "stray = before any section\r\n"
        "[blocked]\r\n"
        "  \t acc-1 \t =   Ann Smith  \t\r\n"
        "; a comment\n"
        "   # another\n"
        "acc-2\n"          // no '=': empty label
        "acc-3 = a = b\n"  // split at the first '='
        " = no key\n"
        "[friends]\n"
        "acc-4 = dropped\n"
        "[ignored]   \n"
        "acc-1 = duplicate kept\n" +
        std::string(39, 'k') + " = thirty-nine\n" + std::string(40, 'k') + " = forty\n" +
        "acc-5 = " + std::string(100, 'L') + "\n");
    EXPECT_EQ(vantrel_moderation_load(dir.c_str()), 1);
    const std::vector<Entry> want = {
        {"acc-1", "Ann Smith", 2},
        {"acc-2", "", 2},
        {"acc-3", "a = b", 2},
        {"acc-1", "duplicate kept", 1},
        {std::string(39, 'k'), "thirty-nine", 1},
        {"acc-5", std::string(63, 'L'), 1},
    };
    EXPECT_EQ(entries(), want);
    // The first entry of an id decides.
    EXPECT_EQ(vantrel_moderation_level("acc-1"), 2);
    EXPECT_EQ(vantrel_moderation_is_blocked("acc-1"), 1);
    EXPECT_EQ(vantrel_moderation_is_ignored("acc-1"), 1);
    EXPECT_EQ(vantrel_moderation_is_ignored(std::string(39, 'k').c_str()), 1);
    EXPECT_EQ(vantrel_moderation_is_blocked(std::string(39, 'k').c_str()), 0);
    EXPECT_EQ(vantrel_moderation_level("ACC-1"), 0);  // case matters
    EXPECT_EQ(vantrel_moderation_level("acc-4"), 0);
    EXPECT_EQ(vantrel_moderation_level("stray"), 0);
    EXPECT_EQ(vantrel_moderation_level(""), 0);
    EXPECT_EQ(vantrel_moderation_level(nullptr), 0);
}

TEST_F(Moderation, LongLinesAndFullListsStayBounded) {
    // A 600-byte line reads as two: the first 511 bytes (a 511-byte key, dropped), then the rest.
    std::string text = "[blocked]\n" + std::string(511, 'x') + "tail-id = kept\n";
    for (int i = 0; i < 600; i++) text += "id-" + std::to_string(i) + " = p\n";
    write(text);
    EXPECT_EQ(vantrel_moderation_load(dir.c_str()), 1);
    EXPECT_EQ(vantrel_moderation_count(), VANTREL_MODERATION_MAX);
    const std::vector<Entry> all = entries();
    EXPECT_EQ(all.front(), (Entry{"tail-id", "kept", 2}));
    EXPECT_EQ(all.back(), (Entry{"id-510", "p", 2}));
    // Full: a new id is not added, a known one still changes.
    vantrel_moderation_set("new-id", "n", 1);
    EXPECT_EQ(vantrel_moderation_level("new-id"), 0);
    vantrel_moderation_set("id-3", "", 1);
    EXPECT_EQ(vantrel_moderation_level("id-3"), 1);
}

TEST_F(Moderation, MissingOrUnreadableFilesGiveAnEmptyList) {
    vantrel_moderation_set("someone", "x", 2);  // whatever was there before
    EXPECT_EQ(vantrel_moderation_load(dir.c_str()), 0);
    EXPECT_EQ(vantrel_moderation_count(), 0);
    ASSERT_TRUE(platform_mkdir(path.c_str()));  // a folder where the file belongs
    EXPECT_EQ(vantrel_moderation_load(dir.c_str()), 0);
    EXPECT_EQ(vantrel_moderation_count(), 0);
    vantrel_moderation_set("acc-1", "Ann", 2);
    EXPECT_EQ(vantrel_moderation_save(), -1);  // the change lives in memory
    EXPECT_EQ(vantrel_moderation_level("acc-1"), 2);
    EXPECT_TRUE(platform_is_directory(path.c_str()));
}

// `dir` and further folders of at most 200 characters, `length` bytes in all.
std::string nested_folder(const std::string& dir, size_t length) {
    const size_t rest = length - dir.size();
    const size_t pieces = (rest + 200) / 201;
    std::string folder = dir;
    for (size_t i = 0; i < pieces; i++)
        folder += "/" + std::string(rest / pieces - 1 + (i < rest % pieces), 'y');
    return folder;
}

TEST_F(Moderation, ATooLongFolderIsRefusedNotCut) {
    // "/moderation.ini" is 15 bytes: a 1,009-byte folder makes a 1,024-byte path, which cut to
    // 1,023 would name "moderation.in".
    const std::string fits = nested_folder(dir, 1008);
    ASSERT_EQ(fits.size(), 1008u);
    ASSERT_TRUE(platform_mkdir_recursive(fits.c_str()));
    const std::string too_long = fits + "z";
    ASSERT_TRUE(platform_mkdir(too_long.c_str()));
    EXPECT_EQ(vantrel_moderation_load(too_long.c_str()), 0);
    vantrel_moderation_set("acc-1", "Ann", 2);
    EXPECT_EQ(vantrel_moderation_save(), -1);
    EXPECT_EQ(vantrel_moderation_count(), 1);
    std::vector<std::string> names;
    ASSERT_TRUE(platform_list_dir(too_long.c_str(), &names));
    EXPECT_TRUE(names.empty());
    // The longest folder that fits works.
    EXPECT_EQ(vantrel_moderation_load(fits.c_str()), 0);
    vantrel_moderation_set("acc-1", "Ann", 2);
    EXPECT_EQ(vantrel_moderation_save(), 0);
    EXPECT_TRUE(platform_regular_file_size((fits + "/moderation.ini").c_str(), nullptr));
}

TEST_F(Moderation, ChangesKeepOrderAndLabels) {
    EXPECT_EQ(vantrel_moderation_load(dir.c_str()), 0);
    vantrel_moderation_set("a", "Ann", 1);
    vantrel_moderation_set("b", "Bea", 2);
    vantrel_moderation_set("c", "Cy", 1);
    vantrel_moderation_set("b", "", 0);
    EXPECT_EQ(entries(), (std::vector<Entry>{{"a", "Ann", 1}, {"c", "Cy", 1}}));
    // The last entry takes the removed one's place.
    vantrel_moderation_set("d", "Di", 2);
    vantrel_moderation_set("a", nullptr, 0);
    EXPECT_EQ(entries(), (std::vector<Entry>{{"d", "Di", 2}, {"c", "Cy", 1}}));
    // An empty label keeps the old one; a new one replaces it.
    vantrel_moderation_set("c", "", 2);
    vantrel_moderation_set("d", "Dee", 1);
    EXPECT_EQ(entries(), (std::vector<Entry>{{"d", "Dee", 1}, {"c", "Cy", 2}}));
    // Level 0 for an unknown id, and empty ids, change nothing.
    vantrel_moderation_set("zz", "Zed", 0);
    vantrel_moderation_set("", "Nobody", 2);
    vantrel_moderation_set(nullptr, "Nobody", 2);
    EXPECT_EQ(vantrel_moderation_count(), 2);
    // Labels are cut to 63 characters.
    vantrel_moderation_set(std::string(39, 'i').c_str(), std::string(70, 'l').c_str(), 2);
    EXPECT_EQ(entries().back(), (Entry{std::string(39, 'i'), std::string(63, 'l'), 2}));
    // Every change was saved: a fresh load reads the same list (in section order).
    const std::vector<Entry> before = entries();
    EXPECT_EQ(vantrel_moderation_load(dir.c_str()), 1);
    EXPECT_EQ(entries(), before);
    // get with no outputs, and out of range.
    EXPECT_EQ(vantrel_moderation_get(0, nullptr, 0, nullptr, 0, nullptr), 1);
    EXPECT_EQ(vantrel_moderation_get(3, nullptr, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(vantrel_moderation_get(-1, nullptr, 0, nullptr, 0, nullptr), 0);
    char small[4];
    EXPECT_EQ(vantrel_moderation_get(2, small, sizeof small, nullptr, 0, nullptr), 1);
    EXPECT_STREQ(small, "iii");
}

// Regression: an account id was written into the file as it came from the lobby service, so
// ignoring "acct-1\n[blocked]\nvictim-9" blocked victim-9 as well (and told the matchmaker), and a
// 40-byte id was cut into another account's 39. The list holds only ids that read back as
// themselves; a label keeps to its one line. Regression too: an id holding '#' or '[' past its
// first byte ("name#1234") was refused, though the file reads it back as itself.
TEST_F(Moderation, EveryIdReadsBackAsItselfOrIsRefused) {
    struct Case {
        const char* what;
        std::string id;
        int level;
        bool kept;
    } const cases[] = {
        {"plain", "acct-1", 1, true},
        {"inner blank", "Ann Smith", 2, true},
        {"UTF-8", "\xc3\xa9t\xc3\xa9", 1, true},
        {"39 bytes", std::string(39, 'k'), 2, true},
        {"40 bytes", std::string(40, 'q'), 2, false},
        {"line feeds", "acct-2\n[blocked]\nvictim-9", 1, false},
        {"CR LF", "acct-3\r\n[blocked]\r\nvictim-8", 1, false},
        {"lone CR", "acct-4\rvictim-7", 2, false},
        {"tab", "acct\t5", 2, false},
        {"other C0", "acct\x01-6", 2, false},
        {"DEL", "acct\x7f", 2, false},
        {"C1", "acct\xc2\x85", 2, false},
        {"equals sign", "victim-6=x", 2, false},
        {"section", "[blocked]", 1, false},
        {"inner bracket", "acct[7]", 1, true},
        {"comment", "#acct", 2, false},
        {"inner hash", "acct#8", 2, true},
        {"name and number", "name#1234", 1, true},
        {"semicolon comment", ";acct", 2, false},
        {"matchmaker separator", "acct-9;victim-5", 2, false},
        {"leading blank", " acct-10", 1, false},
        {"trailing blank", "acct-11 ", 1, false},
    };
    EXPECT_EQ(vantrel_moderation_load(dir.c_str()), 0);
    std::vector<Entry> want;
    for (int level : {VANTREL_MODERATION_IGNORED, VANTREL_MODERATION_BLOCKED}) {
        for (const Case& c : cases) {
            if (c.level != level) continue;
            vantrel_moderation_set(c.id.c_str(), ("Label of " + c.id).c_str(), c.level);
            EXPECT_EQ(vantrel_moderation_level(c.id.c_str()), c.kept ? c.level : 0) << c.what;
            if (c.kept) want.push_back({c.id, "Label of " + c.id, c.level});
        }
    }
    // A label from the service is one line: its breaks become blanks.
    vantrel_moderation_set("acct-12", "Ann\n[blocked]\nvictim-4 = x\x1b[2J", VANTREL_MODERATION_IGNORED);
    want.insert(want.begin() + 4, Entry{"acct-12", "Ann [blocked] victim-4 = x[2J", 1});
    EXPECT_EQ(vantrel_moderation_load(dir.c_str()), 1);
    EXPECT_EQ(entries(), want);
    const std::string cut(39, 'q');
    for (const char* victim : {"victim-9", "victim-8", "victim-7", "victim-6", "victim-5", "victim-4",
                               "acct-2", "acct-3", "acct-9", cut.c_str()})
        EXPECT_EQ(vantrel_moderation_level(victim), 0) << victim;
    char blocked[256];
    vantrel_moderation_blocked_list(blocked, sizeof blocked);
    EXPECT_EQ(std::string(blocked), "Ann Smith;" + std::string(39, 'k') + ";acct#8");
    // The same ids written by hand are skipped on load as well; '#' and '[' inside a key are
    // the key's own.
    write("[blocked]\nacct#8 = x\nacct[7] = y\nacct-9;victim-5 = z\nacct\x01-6 = w\nok = v\n");
    EXPECT_EQ(vantrel_moderation_load(dir.c_str()), 1);
    EXPECT_EQ(entries(), (std::vector<Entry>{{"acct#8", "x", 2}, {"acct[7]", "y", 2}, {"ok", "v", 2}}));
}

TEST_F(Moderation, SavedFileHasTheCommentThenEachSection) {
    EXPECT_EQ(vantrel_moderation_load(dir.c_str()), 0);
    EXPECT_EQ(std::string(k_header).size(), 561u);
    vantrel_moderation_set("acc-9", "Nine", 2);
    EXPECT_EQ(pellory_test_read_file(path), std::string(k_header) + "\n[blocked]\nacc-9 = Nine\n");
    vantrel_moderation_set("acc-1", "", 1);
    vantrel_moderation_set("acc-2", "Two", 2);
    EXPECT_EQ(pellory_test_read_file(path), std::string(k_header) +
                                                "\n[ignored]\nacc-1 = \n"
                                                "\n[blocked]\nacc-9 = Nine\nacc-2 = Two\n");
    vantrel_moderation_set("acc-9", "", 0);
    vantrel_moderation_set("acc-2", "", 0);
    EXPECT_EQ(pellory_test_read_file(path), std::string(k_header) + "\n[ignored]\nacc-1 = \n");
}

TEST_F(Moderation, BlockedListJoinsWholeIdsOnly) {
    EXPECT_EQ(vantrel_moderation_load(dir.c_str()), 0);
    char buffer[16] = "junk";
    EXPECT_EQ(vantrel_moderation_blocked_list(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    vantrel_moderation_set("ab", "", 2);
    vantrel_moderation_set("zz", "", 1);  // ignored only: not for the matchmaker
    vantrel_moderation_set("cde", "", 2);
    EXPECT_EQ(vantrel_moderation_blocked_list(nullptr, 0), 6);
    struct Case {
        size_t capacity;
        const char* want;
    } cases[] = {{16, "ab;cde"}, {7, "ab;cde"}, {6, "ab"}, {5, "ab"}, {3, "ab"}, {2, ""}, {1, ""}};
    for (const Case& c : cases) {
        char out[16];
        std::memset(out, 'q', sizeof out);
        EXPECT_EQ(vantrel_moderation_blocked_list(out, c.capacity), 6) << c.capacity;
        EXPECT_STREQ(out, c.want) << c.capacity;
    }
}

TEST_F(Moderation, AFailedSaveLeavesThePreviousFile) {
    EXPECT_EQ(vantrel_moderation_load(dir.c_str()), 0);
    vantrel_moderation_set("acc-1", "Ann", 2);
    const std::string before = pellory_test_read_file(path);
    ASSERT_FALSE(before.empty());
    // Files may not grow past 100 bytes for a moment: the new list cannot be written.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    vantrel_moderation_set("acc-2", "Bea", 1);
    const int saved = vantrel_moderation_save();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(saved, -1);
    EXPECT_EQ(pellory_test_read_file(path), before);
    EXPECT_EQ(vantrel_moderation_level("acc-2"), 1);  // kept in memory
    // No temporary left behind.
    std::vector<std::string> names;
    ASSERT_TRUE(platform_list_dir(dir.c_str(), &names));
    EXPECT_EQ(names, std::vector<std::string>{"moderation.ini"});
}

}  // namespace
