// Guards against an archive entry written outside its folder (absolute names, "..", links that
// lead out, through other links too, or are written through, devices), an archive that unpacks
// past its size cap, an entry decoded with a method that is refused, a ZIP64 archive refused or
// checked elsewhere than libarchive reads it, a whole archive refused for its long comment, a
// refused archive leaving what it unpacked, lost executable bits, and damaged entries (links
// too), damaged or foreign files reported as unpacked; against an entry named twice unpacked with
// the last one winning, a link check that can be kept busy for minutes or that a stop request
// does not reach, a stop request that waits for a long entry's last block, links checked in one
// folder that lead out of another, and a step of a link's way that cannot be looked up taken as
// one that is not there.
#include "platform/platform_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform_fs.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

class PlatformArchive : public ::testing::Test {
   protected:
    void SetUp() override { m_dir = pellory_test_temp_dir("archive"); }
    // A fresh destination folder and the zip made from `entries`.
    std::string zip(const std::string& name, const std::string& entries) {
        const std::string path = m_dir + "/" + name + ".zip";
        if (!pellory_test_make_zip(path, entries)) return "";
        return path;
    }
    std::string dest(const std::string& name) {
        const std::string d = m_dir + "/" + name;
        fs::create_directories(d);
        return d;
    }
    // Unpacks the test's `<label>.zip` into a fresh folder: with no `refusal` it unpacks, with
    // `files` (name, bytes) there; else it is refused with `refusal` in the reason, and the folder
    // stays empty.
    void expect_unpacking(const std::string& label, const char* refusal,
                          const std::vector<std::pair<std::string, std::string>>& files) {
        const std::string d = dest("out-" + label);
        std::string error;
        const bool unpacks = !*refusal;
        EXPECT_EQ(platform_extract_zip((m_dir + "/" + label + ".zip").c_str(), d.c_str(), 1 << 20, &error),
                  unpacks)
            << label << ": " << error;
        if (unpacks) {
            for (const auto& [name, bytes] : files)
                EXPECT_EQ(pellory_test_read_file(d + "/" + name), bytes) << label << ": " << name;
        } else {
            EXPECT_NE(error.find(refusal), std::string::npos) << label << ": " << error;
            EXPECT_TRUE(fs::is_empty(d)) << label << ": something stayed unpacked";
        }
    }
    std::string m_dir;
};

TEST_F(PlatformArchive, UnpacksFilesFoldersInnerLinksAndModes) {
    const std::string z = zip("good", R"([
        {"name": "pack/bin/cmake", "data": "#!/bin/sh\n", "mode": "4775"},
        {"name": "pack/share/", "dir": true},
        {"name": "pack/share/readme.txt", "data": "text"},
        {"name": "pack/lib/libx.so.1", "data": "elf"},
        {"name": "pack/lib/libx.so", "link": "libx.so.1"},
        {"name": "pack/bin/up", "link": "../share/readme.txt"}])");
    if (z.empty()) PELLORY_TEST_NEEDS("python3 to write the ZIP fixtures");
    const std::string d = dest("good");
    std::string error;
    ASSERT_TRUE(platform_extract_zip(z.c_str(), d.c_str(), 1 << 20, &error)) << error;
    EXPECT_EQ(pellory_test_read_file(d + "/pack/share/readme.txt"), "text");
    EXPECT_EQ(pellory_test_read_file(d + "/pack/lib/libx.so"), "elf");
    EXPECT_EQ(pellory_test_read_file(d + "/pack/bin/up"), "text");
    EXPECT_TRUE(fs::is_symlink(d + "/pack/lib/libx.so"));
    struct stat st;
    ASSERT_EQ(stat((d + "/pack/bin/cmake").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);  // executable, without set-id or group write
}

TEST_F(PlatformArchive, EntriesLeadingOutAreRefused) {
    struct Case {
        const char* label;
        std::string entries;
        const char* error_part;
    };
    const std::vector<Case> cases = {
        {"dotdot", R"([{"name": "pack/../../evil.txt", "data": "x"}])", "outside the folder"},
        {"leading_dotdot", R"([{"name": "../evil.txt", "data": "x"}])", "outside the folder"},
        {"absolute", R"([{"name": "/tmp/pellory-archive-evil.txt", "data": "x"}])", "outside the folder"},
        {"link_absolute", R"([{"name": "pack/l", "link": "/etc"}])", "link leading out"},
        {"link_up", R"([{"name": "pack/l", "link": "../../x"}])", "link leading out"},
        {"link_then_write",
         R"([{"name": "pack/l", "link": "."}, {"name": "pack/l/sub", "dir": true},
             {"name": "pack/l/sub/x", "data": "through the link"}])",
         "cannot unpack"},
        {"device", R"([{"name": "pack/dev", "device": true}])", "special file"},
        // A backslash is part of a name on the disk: "p\ck" is one folder, removed as one.
        {"backslash_then_dotdot",
         R"([{"name": "p\\ck/a.txt", "data": "x"}, {"name": "../evil.txt", "data": "x"}])",
         "outside the folder"},
        // So ".." twice from inside "a\b" climbs out of the destination, whether or not the
        // link's target is there.
        {"link_past_a_backslash_folder",
         R"([{"name": "a\\b/", "dir": true}, {"name": "l", "link": "a\\b/../../evil.txt"}])",
         "link leading out"},
        {"link_past_a_backslash_folder_to_nothing",
         R"([{"name": "a\\b/", "dir": true}, {"name": "l", "link": "a\\b/../../nowhere"}])",
         "link leading out"},
        // A link's target is followed through the links on its way, whichever came first:
        // "x" is "pack" itself, so "x/../.." is the destination's parent.
        {"link_through_a_link",
         R"([{"name": "pack/x", "link": "."}, {"name": "pack/y", "link": "x/../../evil.txt"}])",
         "link leading out"},
        {"link_through_a_later_link",
         R"([{"name": "pack/y", "link": "x/../../evil.txt"}, {"name": "pack/x", "link": "."}])",
         "link leading out"},
    };
    std::vector<std::pair<std::string, std::string>> zips;
    for (const Case& c : cases) zips.emplace_back(m_dir + "/" + c.label + ".zip", c.entries);
    if (!pellory_test_make_zips(zips)) PELLORY_TEST_NEEDS("python3 to write the ZIP fixtures");
    for (const Case& c : cases) {
        const std::string z = m_dir + "/" + c.label + ".zip";
        const std::string d = dest(std::string(c.label) + "/out");
        std::string error;
        EXPECT_FALSE(platform_extract_zip(z.c_str(), d.c_str(), 1 << 20, &error)) << c.label;
        EXPECT_NE(error.find(c.error_part), std::string::npos) << c.label << ": " << error;
        // What unpacked before the refused entry is gone again,
        EXPECT_TRUE(fs::is_empty(d)) << c.label << ": something stayed unpacked";
        // and nothing landed beside the destination.
        EXPECT_FALSE(fs::exists(m_dir + "/" + c.label + "/evil.txt")) << c.label;
        EXPECT_FALSE(fs::exists(m_dir + "/evil.txt")) << c.label;
    }
    EXPECT_FALSE(fs::exists("/tmp/pellory-archive-evil.txt"));
}

// The methods whose memory the unpacking keeps small unpack; LZMA, which sizes its window from the
// archive (a 150-byte entry can ask for 4 GB), is refused by name before anything is decoded,
// every entry's method checked before any entry is read: libarchive decodes a link's target while
// it reads the link's header, with the method its local header names. The refusal names the
// entry and leaves nothing unpacked. The last case is the fuzz finding this mends: a link
// stored by the central directory whose local header says LZMA (a 4 GiB window), after a folder
// whose local header names a method that does not exist and entries that unpacked before the
// link's header was read.
TEST_F(PlatformArchive, PackingMethods) {
    struct Case {
        const char* label;
        std::string entries;  // make_zip.py's list; empty: the fuzz corpus file of that name
        const char* refusal;  // empty: unpacks
    };
    const auto one = [](const char* method) {
        return std::string(R"([{"name": "pack/a.txt", "data": "hello hello hello", "method": ")") + method +
               "\"}]";
    };
    const std::vector<Case> cases = {
        {"stored", one("stored"), ""},
        {"deflate", one("deflate"), ""},
        {"bzip2", one("bzip2"), ""},
        {"lzma", one("lzma"),
         "cannot unpack pack/a.txt: it is packed with a method this program does not unpack (lzma)"},
        {"lzma_link_after_a_file",
         R"([{"name": "pack/a.txt", "data": "hello hello hello"},
             {"name": "pack/l", "link": "a.txt", "method": "lzma"}])",
         "cannot unpack pack/l: it is packed with a method this program does not unpack (lzma)"},
        {"link_lzma_in_local_header_only",
         R"([{"name": "pack/a.txt", "data": "hello hello hello"},
             {"name": "pack/l", "link": "a.txt", "local_method": "lzma"}])",
         "cannot unpack pack/l: its local header names another packing method than the archive's directory"},
        {"regress_lzma_link_local_method", "",
         "cannot unpack pack/: its local header names another packing method than the archive's directory"},
    };
    std::vector<std::pair<std::string, std::string>> zips;
    for (const Case& c : cases) {
        const std::string path = m_dir + "/" + c.label + ".zip";
        if (!c.entries.empty()) {
            zips.emplace_back(path, c.entries);
            continue;
        }
        // The corpus file is the limit byte, then the archive.
        const std::string input = pellory_test_read_file(std::string(PELLORY_TEST_SOURCE_DIR) +
                                                         "/../fuzz/corpus/zip_extract/" + c.label);
        ASSERT_GT(input.size(), 1u) << c.label;
        ASSERT_TRUE(platform_write_file_atomic(path.c_str(), input.data() + 1, input.size() - 1));
    }
    if (!pellory_test_make_zips(zips)) PELLORY_TEST_NEEDS("python3 to write the ZIP fixtures");
    for (const Case& c : cases) expect_unpacking(c.label, c.refusal, {{"pack/a.txt", "hello hello hello"}});
}

// libarchive reports an entry whose bytes do not match its check value, or that ends before the
// size it names, only as a warning, and the writer makes the file as long as the entry says all the
// same: each refuses the whole archive, naming the entry as damaged, with nothing left unpacked.
TEST_F(PlatformArchive, DamagedEntriesRefuseTheArchive) {
    struct Case {
        const char* label;
        const char* method;
        const char* spoil;  // make_zip.py's damage to pack/b.txt
        bool link;          // pack/b.txt is a link to a.txt, whose target libarchive reads itself
    };
    const std::vector<Case> cases = {
        {"byte_changed", "stored", "byte", false},  // the CRC-32 written for the bytes before
        {"crc_changed", "deflate", "crc", false},   // in the local header and the directory alike
        {"deflate_damaged", "deflate", "byte", false},
        {"ends_early", "deflate", "size", false},  // it names a byte more than its stream holds
        {"link_byte_changed", "stored", "byte", true},
        {"link_crc_changed", "stored", "crc", true},
        {"deflated_link_crc_changed", "deflate", "crc", true},
    };
    std::vector<std::pair<std::string, std::string>> zips;
    for (const Case& c : cases)
        zips.emplace_back(
            m_dir + "/" + c.label + ".zip",
            std::string(R"([{"name": "pack/a.txt", "data": "hello hello hello"},
                                          {"name": "pack/b.txt", "method": ")") +
                c.method + R"(", "spoil": ")" + c.spoil +
                (c.link ? R"(", "link": "a.txt"}])"
                        : R"(", "data": "one pack of tools, then another pack of tools and more tools"}])"));
    if (!pellory_test_make_zips(zips)) PELLORY_TEST_NEEDS("python3 to write the ZIP fixtures");
    for (const Case& c : cases) expect_unpacking(c.label, "cannot unpack pack/b.txt: it is damaged", {});
}

// Large packs are written with ZIP64 records (past 65,535 entries or 4 GiB, or always, by some
// zippers): guards against refusing them, and against checking their entries elsewhere than
// libarchive reads them, which is the directory the ZIP64 end record names whenever its locator
// is there. The decoy archives show it: their classic end record names a directory of the first
// entry alone, whose comment covers the real directory; libarchive unpacks pack/b.txt all the
// same, so an LZMA entry hidden there must be refused. The damaged ones are refused, naming the
// damage, without a crash and with nothing unpacked.
TEST_F(PlatformArchive, Zip64Archives) {
    struct Case {
        const char* label;
        const char* options;  // make_zip.py's ZIP64 options, beside the entries
        const char* b_method;
        const char* refusal;  // empty: unpacks
    };
    const std::vector<Case> cases = {
        {"zip64", "", "deflate", ""},
        {"zip64_decoy", R"("decoy": true,)", "deflate", ""},
        {"zip64_lzma", "", "lzma",
         "cannot unpack pack/b.txt: it is packed with a method this program does not unpack (lzma)"},
        {"zip64_decoy_lzma", R"("decoy": true,)", "lzma",
         "cannot unpack pack/b.txt: it is packed with a method this program does not unpack (lzma)"},
        {"extra_overrun", R"("damage": "extra_overrun",)", "deflate",
         "not a readable ZIP archive: its central directory is damaged"},
        {"extra_short", R"("damage": "extra_short",)", "deflate",
         "not a readable ZIP archive: its central directory is damaged"},
        {"local_offset_outside", R"("damage": "local_offset_outside",)", "deflate",
         "cannot unpack pack/a.txt: its local header is missing"},
        {"locator_outside", R"("damage": "locator_outside",)", "deflate",
         "not a readable ZIP archive: its ZIP64 end record is damaged"},
        // The comment puts the locator 16,399 bytes from the end, farther back than libarchive
        // looks for the end record and its locator in a file: it unpacks all the same.
        {"locator_far_from_the_end", R"("comment_bytes": 16357,)", "deflate", ""},
    };
    std::vector<std::pair<std::string, std::string>> zips;
    for (const Case& c : cases)
        zips.emplace_back(m_dir + "/" + c.label + ".zip",
                          std::string(R"({"zip64": true, )") + c.options +
                              R"( "entries": [{"name": "pack/a.txt", "data": "hello hello hello"},
                                              {"name": "pack/b.txt", "data": "bbb", "method": ")" +
                              c.b_method + "\"}]}");
    if (!pellory_test_make_zips(zips)) PELLORY_TEST_NEEDS("python3 to write the ZIP fixtures");
    for (const Case& c : cases)
        expect_unpacking(c.label, c.refusal, {{"pack/a.txt", "hello hello hello"}, {"pack/b.txt", "bbb"}});
}

// An archive is read as its end record places it, which a zipper may write well away from the
// end of the file: guards against refusing a whole archive for a long comment (libarchive looks
// for the end record in the file's last 16 KiB only, and the longest comment is 65,535 bytes).
// Bytes in front of an archive whose offsets count them (an archive added to another file) are
// no damage; SizeCapAndDamagedFiles refuses them where the offsets do not count them.
TEST_F(PlatformArchive, CommentsAndBytesInFront) {
    struct Case {
        const char* label;
        const char* options;  // make_zip.py's, beside the entries
    };
    const std::vector<Case> cases = {
        {"comment_within_16_kib", R"("comment_bytes": 16361,)"},
        {"comment_past_16_kib", R"("comment_bytes": 16362,)"},
        {"longest_comment", R"("comment_bytes": 65535,)"},
        {"counted_bytes_in_front", R"("prefix": "#!/bin/sh\nexit 0\n",)"},
    };
    std::vector<std::pair<std::string, std::string>> zips;
    for (const Case& c : cases)
        zips.emplace_back(m_dir + "/" + c.label + ".zip",
                          std::string("{") + c.options +
                              R"( "entries": [{"name": "pack/a.txt", "data": "hello hello hello"},
                                              {"name": "pack/b.txt", "data": "bbb", "method": "stored"}]})");
    if (!pellory_test_make_zips(zips)) PELLORY_TEST_NEEDS("python3 to write the ZIP fixtures");
    for (const Case& c : cases)
        expect_unpacking(c.label, "", {{"pack/a.txt", "hello hello hello"}, {"pack/b.txt", "bbb"}});
}

TEST_F(PlatformArchive, SizeCapAndDamagedFiles) {
    const std::string z =
        zip("big", R"([{"name": "a", "data": "0123456789"}, {"name": "b", "data": "0123456789"}])");
    if (z.empty()) PELLORY_TEST_NEEDS("python3 to write the ZIP fixtures");
    std::string error;
    EXPECT_TRUE(platform_extract_zip(z.c_str(), dest("exact").c_str(), 20, &error)) << error;
    const std::string over = dest("over");
    EXPECT_FALSE(platform_extract_zip(z.c_str(), over.c_str(), 19, &error));
    EXPECT_NE(error.find("more than 19 bytes"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(over)) << "the first entry, which fitted, stayed";

    const std::string empty_zip = zip("empty", "[]");
    EXPECT_TRUE(platform_extract_zip(empty_zip.c_str(), dest("empty").c_str(), 20, &error)) << error;

    struct Case {
        const char* label;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"text", "this is not a zip file at all"},
        {"nothing", ""},
        {"cut", pellory_test_read_file(z).substr(0, 40)},
        // Its offsets would need mending by the bytes in front, which the check of the methods
        // does not guess at.
        {"data_before", "MZ" + pellory_test_read_file(z)},
    };
    for (const Case& c : cases) {
        const std::string path = m_dir + "/" + c.label + ".bin";
        ASSERT_TRUE(platform_write_file_atomic(path.c_str(), c.bytes.data(), c.bytes.size()));
        EXPECT_FALSE(platform_extract_zip(path.c_str(), dest(c.label).c_str(), 1 << 20, &error)) << c.label;
        EXPECT_FALSE(error.empty()) << c.label;
    }
    EXPECT_FALSE(platform_extract_zip((m_dir + "/absent.zip").c_str(), dest("absent").c_str(), 20, &error));
}

// An entry's file is made as long as the entry says even when little or no data follows, so the
// size it names counts against the cap: here a stored entry that names 65,536 bytes and brings
// none, then an entry cut short.
TEST_F(PlatformArchive, SizesTheEntriesNameCountAgainstTheCap) {
    static const unsigned char kBytes[] = {
        0x50, 0x4b, 0x03, 0x04, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00,
        0x6e, 0x50, 0x4b, 0x03, 0x04, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0x00,
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x17, 0x03, 0x00, 0x00, 0x00, 0x0e, 0x00, 0x00,
        0x00, 0x70, 0x61, 0x07, 0x00, 0x07, 0x00, 0xa0, 0x01, 0x00, 0x00, 0x5d, 0x00, 0x00, 0x00};
    const std::string path = m_dir + "/named.zip";
    ASSERT_TRUE(platform_write_file_atomic(path.c_str(), kBytes, sizeof kBytes));
    const std::string d = dest("named");
    std::string error;
    EXPECT_FALSE(platform_extract_zip(path.c_str(), d.c_str(), 65536, &error));
    EXPECT_FALSE(error.empty());
    uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(d))
        if (entry.is_regular_file()) bytes += entry.file_size();
    EXPECT_LE(bytes, 65536u) << "even what a refused archive leaves stays within the cap";
}

// Two entries of one name unpack with the last one winning, and two directory records of one
// local header with libarchive reading the entry once: each is refused, naming the entry, with
// nothing left.
TEST_F(PlatformArchive, AnEntryNamedTwiceIsRefused) {
    struct Case {
        const char* label;
        std::string spec;  // make_zip.py's
        const char* refusal;
    };
    const std::vector<Case> cases = {
        {"same_name",
         R"([{"name": "pack/x", "data": "first"}, {"name": "pack/y", "data": "y"},
             {"name": "pack/x", "data": "second"}])",
         "cannot unpack pack/x: the archive holds two entries of that name"},
        {"one_path_spelled_twice",
         R"([{"name": "pack/x", "data": "first"}, {"name": "pack/./x", "data": "second"}])",
         "cannot unpack pack/./x: the archive holds two entries of that name"},
        {"a_file_then_a_folder", R"([{"name": "pack/x", "data": "first"}, {"name": "pack/x/", "dir": true}])",
         "cannot unpack pack/x/: the archive holds two entries of that name"},
        {"a_link_then_a_file", R"([{"name": "pack/x", "link": "y"}, {"name": "pack/x", "data": "second"}])",
         "cannot unpack pack/x: the archive holds two entries of that name"},
        {"one_local_header_twice",
         R"({"record_twice": true,
             "entries": [{"name": "pack/x", "data": "first"}, {"name": "pack/y", "data": "y"}]})",
         "cannot unpack pack/x: the archive's directory names its entry twice"},
    };
    std::vector<std::pair<std::string, std::string>> zips;
    for (const Case& c : cases) zips.emplace_back(m_dir + "/" + c.label + ".zip", c.spec);
    if (!pellory_test_make_zips(zips)) PELLORY_TEST_NEEDS("python3 to write the ZIP fixtures");
    for (const Case& c : cases) expect_unpacking(c.label, c.refusal, {});
}

// Every link is followed as the kernel follows it, and the check of a pack's links could be kept
// busy for minutes: each link followed afresh, every step a look-up, with no budget. Where links
// lead is kept now, so many links into one long chain unpack (followed afresh, these 200 would
// take 6 million steps); the kernel's count of links still holds, a link met twice on one way
// counting twice; and links whose targets alone take more steps than the budget are refused,
// saying so.
TEST_F(PlatformArchive, LinksThroughLongWays) {
    struct Case {
        const char* label;
        std::string entries;
        const char* refusal;  // empty: unpacks
        std::vector<std::pair<std::string, std::string>> files;
    };
    std::string climb;  // 800 steps that end where they began, through a folder that is there
    for (int i = 0; i < 400; i++) climb += "d/../";
    // Links into a chain of `chain` links, each of whose targets takes the climb first.
    const auto chain = [&](int links, int chain) {
        return R"([{"name": "pack/d/", "dir": true}, {"name": "pack/c)" + std::to_string(chain) +
               R"(", "data": "the end"},
                   {"name": "pack/c{i}", "link": ")" +
               climb + R"(c{next}", "count": )" + std::to_string(chain) + R"(},
                   {"name": "pack/l{i}", "link": "c0", "count": )" +
               std::to_string(links) + "}]";
    };
    // A link to its own folder, met `times` times on the way of pack/l.
    const auto again = [](int times) {
        std::string way;
        for (int i = 0; i < times; i++) way += "a/";
        return R"([{"name": "pack/f", "data": "f"}, {"name": "pack/a", "link": "."},
                   {"name": "pack/l", "link": ")" +
               way + R"(f"}])";
    };
    std::string budget_climb;  // 1,600 steps, and 700 links of it: past the budget
    for (int i = 0; i < 800; i++) budget_climb += "d/../";
    const std::vector<Case> cases = {
        // Each of pack/l* passes 40 links: itself and the chain.
        {"many_links_into_a_long_chain",
         chain(200, 39),
         "",
         {{"pack/l0", "the end"}, {"pack/l199", "the end"}}},
        {"one_link_too_many", chain(3, 40), "refused link that runs through more than 40 links", {}},
        {"a_link_met_40_times", again(39), "", {{"pack/l", "f"}}},
        {"a_link_met_41_times", again(40), "refused link that runs through more than 40 links", {}},
        {"links_in_a_ring",
         R"([{"name": "pack/a", "link": "b"}, {"name": "pack/b", "link": "a"}])",
         "refused link that runs through more than 40 links",
         {}},
        {"past_the_budget",
         R"([{"name": "pack/d/", "dir": true}, {"name": "pack/f", "data": "f"},
             {"name": "pack/l{i}", "link": ")" +
             budget_climb + R"(f", "method": "deflate", "count": 700}])",
         "refused links that take more than 1048576 steps to follow",
         {}},
    };
    std::vector<std::pair<std::string, std::string>> zips;
    for (const Case& c : cases) zips.emplace_back(m_dir + "/" + c.label + ".zip", c.entries);
    if (!pellory_test_make_zips(zips)) PELLORY_TEST_NEEDS("python3 to write the ZIP fixtures");
    for (const Case& c : cases) expect_unpacking(c.label, c.refusal, c.files);
}

// A stop request reaches the unpacking wherever it is, reading entries and data or checking the
// links, and what was unpacked is removed again.
TEST_F(PlatformArchive, AStopRequestEndsTheUnpacking) {
    const std::string z = zip("stop", R"([{"name": "pack/a.txt", "data": "hello hello hello"},
                                         {"name": "pack/l", "link": "a.txt"},
                                         {"name": "pack/m", "link": "l"},
                                         {"name": "pack/b.txt", "data": "bbb"}])");
    if (z.empty()) PELLORY_TEST_NEEDS("python3 to write the ZIP fixtures");
    int asked = 0;
    std::string error;
    ASSERT_TRUE(platform_extract_zip(z.c_str(), dest("whole").c_str(), 1 << 20, &error, [&] {
        asked++;
        return false;
    })) << error;
    EXPECT_EQ(pellory_test_read_file(m_dir + "/whole/pack/m"), "hello hello hello");
    // Before each of the 4 entries, each of their blocks of data and each of the 2 links checked.
    ASSERT_GE(asked, 4 + 2);
    for (int stop_at = 1; stop_at <= asked; stop_at++) {
        const std::string d = dest("stop-" + std::to_string(stop_at));
        int calls = 0;
        EXPECT_FALSE(platform_extract_zip(z.c_str(), d.c_str(), 1 << 20, &error, [&] {
            return ++calls == stop_at;
        })) << stop_at;
        EXPECT_EQ(error, "unpacking was cancelled") << stop_at;
        EXPECT_EQ(calls, stop_at);
        EXPECT_TRUE(fs::is_empty(d)) << stop_at << ": something stayed unpacked";
    }
}

// A stop request reaches the unpacking inside one long entry too, asked before each block of its
// data: here 64 MiB of zeros (256 blocks of 256 KiB, packed into 64 KiB) whose stop turns true
// once its first block is on the disk. Asked only before the next entry, it ended the unpacking
// once the whole entry was written.
TEST_F(PlatformArchive, AStopRequestEndsALongEntry) {
    constexpr uint64_t kLength = uint64_t{64} << 20;
    const std::string z =
        zip("long", R"([{"name": "pack/zeros", "zeros": )" + std::to_string(kLength) + "}]");
    if (z.empty()) PELLORY_TEST_NEEDS("python3 to write the ZIP fixtures");
    const std::string d = dest("long");
    uintmax_t written = 0;  // the entry's bytes on the disk when the stop turned true
    std::string error;
    EXPECT_FALSE(platform_extract_zip(z.c_str(), d.c_str(), kLength, &error, [&] {
        std::error_code ec;
        written = fs::file_size(d + "/pack/zeros", ec);
        return !ec && written > 0;
    }));
    EXPECT_EQ(error, "unpacking was cancelled");
    EXPECT_GT(written, 0u);
    EXPECT_LE(written, uintmax_t{1} << 20)
        << "the stop was not asked again until more than 4 of the entry's 256 blocks were unpacked";
    EXPECT_TRUE(fs::is_empty(d)) << "something stayed unpacked";
}

// The links of a folder are checked against that folder: a pack unpacked one folder deep and then
// moved elsewhere must not hold a link that climbs to where it was unpacked.
TEST_F(PlatformArchive, TheLinksOfAFolderStayInsideIt) {
    const std::string root = dest("staging");
    fs::create_directories(root + "/tc/bin");
    ASSERT_TRUE(platform_write_file_atomic((root + "/tc/bin/cmake").c_str(), "x", 1));
    fs::create_symlink("cmake", root + "/tc/bin/tool");
    fs::create_symlink("../bin/./tool", root + "/tc/bin/again");
    std::string refusal;
    EXPECT_TRUE(platform_links_stay_inside((root + "/tc").c_str(), &refusal)) << refusal;
    struct Case {
        const char* link;
        const char* target;
    };
    for (const Case& c : {Case{"tc/bin/esc", "../../latest/bin/cmake"}, Case{"tc/bin/esc2", "../../nowhere"},
                          Case{"tc/bin/esc3", "tool/../../../x"}}) {
        fs::create_symlink(c.target, root + "/" + c.link);
        // Inside the folder it was unpacked into, outside the pack's own.
        EXPECT_TRUE(platform_links_stay_inside(root.c_str(), &refusal)) << c.link << ": " << refusal;
        EXPECT_FALSE(platform_links_stay_inside((root + "/tc").c_str(), &refusal)) << c.link;
        EXPECT_EQ(refusal, "refused link leading out of the folder: " + std::string(c.link).substr(3))
            << c.link;
        fs::remove(root + "/" + c.link);
    }
    // A folder that is itself a link leads wherever its target is.
    fs::create_symlink("tc", root + "/pack");
    EXPECT_FALSE(platform_links_stay_inside((root + "/pack").c_str(), &refusal));
    EXPECT_NE(refusal.find("refused link leading out of the folder"), std::string::npos) << refusal;
    EXPECT_FALSE(platform_links_stay_inside((root + "/absent").c_str(), &refusal));
}

// Only a step that is not there is taken as a folder still to be made. One that cannot be looked
// up refuses the links, naming the link whose way it is on: here a folder whose whole path is
// past PATH_MAX, which holds a link the kernel follows out on a relative way, and a pack's link
// through a name past 255 bytes. Taken as not there, each link was passed without being followed.
TEST_F(PlatformArchive, AStepThatCannotBeLookedUpRefusesTheLinks) {
    const std::string root = dest("deep");
    // No one path may name the deepest folder: it is made in two halves, the second moved into
    // the first. Its link climbs out of "tc".
    std::string half;
    for (int i = 0; i < 15; i++) half += "/" + std::string(200, 'c');
    fs::create_directories(root + "/tc" + half);
    fs::create_directories(root + "/b" + half);
    std::string up;
    for (int i = 0; i < 32; i++) up += "../";
    fs::create_symlink(up + "x", root + "/b" + half + "/out");
    fs::rename(root + "/b", root + "/tc" + half + "/b");
    std::string refusal;
    EXPECT_FALSE(platform_links_stay_inside((root + "/tc").c_str(), &refusal));
    const std::string link = half.substr(1) + "/b" + half + "/out";
    // The walk names the real path it looked up.
    const std::string real = fs::canonical(root).string();
    EXPECT_EQ(refusal.rfind("cannot check the links: cannot look up " + real + "/tc/", 0), 0u) << refusal;
    const std::string end = ": File name too long; the check stopped at " + link;
    EXPECT_EQ(refusal.substr(refusal.size() > end.size() ? refusal.size() - end.size() : 0), end);

    const std::string name(256, 'n');  // a byte past the longest name the file system takes
    if (zip("long_name", R"([{"name": "pack/f", "data": "f"}, {"name": "pack/l", "link": ")" + name + "\"}]")
            .empty())
        PELLORY_TEST_NEEDS("python3 to write the ZIP fixtures");
    expect_unpacking("long_name", ": File name too long; the check stopped at pack/l", {});
}

}  // namespace
