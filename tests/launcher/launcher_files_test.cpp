// Guards the launcher's sidecars, ROM cache file and file utilities against writing the wrong
// folders or values, losing a file that was there when a write fails or a value would break
// the one-line format, accepting a cut or damaged cached path, and off-by-one path limits.
#include "launcher/launcher_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "file_limit.h"
#include "platform/platform_fs.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// get() returns this for a missing path, so a test can expect absence with the same string
// comparison as file content. The CachedRomName rows also use it to mean that no cache file is
// created.
const std::string kAbsent = "(absent)";
// Content planted before an action. Finding it afterwards means the file was left alone, kAbsent
// means it was removed, and anything else means it was rewritten.
const std::string kOld = "old\n";

// Binary mode keeps CR and LF bytes exactly as given, which the line-ending rows need. A failed
// ASSERT returns from this helper alone: the calling test is marked as failed but runs on.
void put(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
    std::fclose(f);
}

// The three states of a path come back as one string. The folder check has to precede the read,
// because a folder also exists.
std::string get(const std::string& path) {
    if (!fs::exists(path)) return kAbsent;
    if (fs::is_directory(path)) return "(folder)";
    return pellory_test_read_file(path);
}

// A folder under `base` whose path is exactly `length` characters long.
std::string folder_of_length(const std::string& base, size_t length) {
    // Needs a base at least two characters shorter than `length`, for a slash and one more
    // character. A base that is already as long comes back unchanged, and one exactly one
    // character short would gain a bare trailing slash.
    std::string dir = base;
    while (dir.size() < length) {
        const size_t left = length - dir.size() - 1;
        // Names stay at 200 characters or fewer, since file systems commonly limit one name to 255
        // bytes. Halving between 201 and 400 avoids an empty last name: with 201 left it takes
        // 100, and after the next slash 100 remain. Taking 200 would leave room for a lone slash.
        const size_t n = left > 400 ? 200 : left > 200 ? left / 2 : left;
        dir += "/" + std::string(n, 'd');
    }
    fs::create_directories(dir);
    return dir;
}

// A working folder, a program folder and a rebuilt program's folder, all temporary.
class LauncherFiles : public ::testing::Test {
   protected:
    void SetUp() override {
        m_root = pellory_test_temp_dir("lfiles");
        m_work = m_root + "/work";
        m_prog = m_root + "/prog";
        m_rebuilt = m_root + "/rebuilt";
        for (const std::string& d : {m_work, m_prog, m_rebuilt}) fs::create_directories(d);
        // The working folder belongs to the whole process, so it is saved before the change and
        // put back in TearDown. Relative names such as "rom.cfg" land in m_work from here on.
        char cwd[4096];
        ASSERT_TRUE(platform_get_cwd(cwd, sizeof cwd));
        m_saved_cwd = cwd;
        ASSERT_TRUE(platform_set_cwd(m_work.c_str()));
        // The path names a program inside m_prog. No such file is created, as the tests look just
        // at the folder part of the path.
        lm_set_program_path((m_prog + "/pellory").c_str());
        // make_unique value-initialises the model. The tests that fill it without a memset first,
        // such as the commit and transfer pak ones, start from that state.
        m_model = std::make_unique<LauncherModel>();
    }
    // Both settings outlive the fixture object, so a later test in the same process would
    // otherwise inherit a temporary folder as its working or program folder.
    void TearDown() override {
        platform_set_cwd(m_saved_cwd.c_str());
        lm_set_program_path(nullptr);
    }

    std::string m_root, m_work, m_prog, m_rebuilt, m_saved_cwd;
    std::unique_ptr<LauncherModel> m_model;
};

// ---- sidecars ------------------------------------------------------------------------------------

TEST_F(LauncherFiles, SidecarsInEveryFolder) {
    const std::string rom = m_root + "/media/game.sfc";
    const std::string disc1 = m_root + "/media/Game (Disc 1).cue";
    put(rom, "rom");
    put(disc1, "disc");
    const std::string long_host(2100, 'h');  // two of them pass 4,160 bytes
    // Line n of disc.cfg belongs to disc n. The user's pick in disc_paths[0] wins over
    // "host1.cue", disc 2 has no path and gives an empty line, and disc 3 falls back to the host's
    // path.
    static const LauncherDiscEntry kThree[] = {
        {1, "A", "host1.cue"}, {2, nullptr, nullptr}, {3, nullptr, "/h/d3.cue"}};
    // None of these files exists. The expected disc.cfg is then the single line from rom_path, not
    // a list of three paths.
    static const LauncherDiscEntry kMissing[] = {
        {1, nullptr, "/none/d1.cue"}, {2, nullptr, "/none/d2.cue"}, {3, nullptr, "/none/d3.cue"}};
    // Not static like the tables above, because the entries point into long_host, which lives as
    // long as this test body.
    const LauncherDiscEntry long_entries[] = {
        {1, nullptr, long_host.c_str()}, {2, nullptr, long_host.c_str()}, {3, nullptr, long_host.c_str()}};

    struct Case {
        const char* name;
        std::function<void(LauncherModel&)> setup;  // null: no model at all
        // The same three expectations are checked in m_work and m_prog, so a row fails if the two
        // folders differ.
        std::string rom_cfg, disc_cfg, bios_cfg;    // in the working and program folders
        std::string rebuilt_rom_cfg;                // beside the rebuilt program
    };
    // After the setup, a row lists rom.cfg, disc.cfg, bios.cfg and the rebuilt program's rom.cfg.
    // kAbsent there demands a removal, because every file starts out holding kOld.
    const Case cases[] = {
        {"no media and no BIOS system removes every sidecar",
         [&](LauncherModel& m) {
             std::strcpy(m.settings.bios_path, "/b/bios.bin");  // ignored: the system uses none
             // With this path set, the stale rom.cfg beside the rebuilt program is removed too.
             // Rows that leave the path empty expect kOld in that folder.
             std::strcpy(m.rebuilt_program_path, (m_rebuilt + "/game").c_str());
         },
         kAbsent, kAbsent, kAbsent, kAbsent},
        {"a ROM and a BIOS",
         [&](LauncherModel& m) {
             // Without a disc list, disc.cfg receives the ROM path as its one line, the same text
             // as rom.cfg.
             std::strcpy(m.rom_path, rom.c_str());
             m.uses_bios = 1;
             std::strcpy(m.settings.bios_path, "/b/bios.bin");
             std::strcpy(m.rebuilt_program_path, (m_rebuilt + "/game").c_str());
         },
         rom + "\n", rom + "\n", "/b/bios.bin\n", rom + "\n"},
        {"a BIOS system without a BIOS pick",
         [&](LauncherModel& m) {
             std::strcpy(m.rom_path, rom.c_str());
             // The system uses a BIOS but bios_path is empty, so an old bios.cfg has to go.
             // Leaving it would keep naming a pick that is no longer set.
             m.uses_bios = 1;
         },
         rom + "\n", rom + "\n", kAbsent, kOld},
        {"three discs, the first picked and present",
         [&](LauncherModel& m) {
             std::strcpy(m.rom_path, disc1.c_str());
             m.disc_list = kThree;
             m.disc_count = 3;
             std::strcpy(m.disc_paths[0], disc1.c_str());
         },
         disc1 + "\n", disc1 + "\n\n/h/d3.cue\n", kAbsent, kOld},
        {"three discs, none present",
         [&](LauncherModel& m) {
             std::strcpy(m.rom_path, "/none/d1.cue");
             m.disc_list = kMissing;
             m.disc_count = 3;
         },
         "/none/d1.cue\n", "/none/d1.cue\n", kAbsent, kOld},
        {"three discs whose list would not fit the runtime's buffer",
         [&](LauncherModel& m) {
             // The pick and two host paths of 2,100 characters exceed the limit. The list is
             // dropped as a whole, not cut in the middle of a path, and disc.cfg holds just the
             // picked disc.
             std::strcpy(m.rom_path, disc1.c_str());
             m.disc_list = long_entries;
             m.disc_count = 3;
             std::strcpy(m.disc_paths[0], disc1.c_str());
         },
         disc1 + "\n", disc1 + "\n", kAbsent, kOld},
        {"a ROM path holding a line break leaves the files as they were",
         [&](LauncherModel& m) { std::strcpy(m.rom_path, "/x/a\nb.sfc"); }, kOld, kOld, kAbsent, kOld},
        {"a host that keeps the picks gets no files",
         [&](LauncherModel& m) {
             std::strcpy(m.rom_path, rom.c_str());
             // This flag overrides everything else: a ROM and a rebuilt path are both set, yet the
             // old files are neither rewritten nor removed.
             m.sidecars_by_host = 1;
             std::strcpy(m.rebuilt_program_path, (m_rebuilt + "/game").c_str());
         },
         kOld, kOld, kOld, kOld},
        {"no model", nullptr, kAbsent, kAbsent, kAbsent, kOld},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All nine files are planted again for each row, so a removal or write in one row cannot
        // decide the result of the next.
        for (const std::string& d : {m_work, m_prog, m_rebuilt}) {
            for (const char* f : {"rom.cfg", "disc.cfg", "bios.cfg"}) put(d + "/" + f, kOld);
        }
        if (c.setup) {
            LauncherModel& m = *m_model;
            // Clears what the previous row set. Setups name just the fields they need and count on
            // the others being zero.
            std::memset(&m, 0, sizeof m);
            c.setup(m);
            lm_persist_setup_sidecars(&m);
        } else {
            // A null model acts like one without media: the sidecars in the working and program
            // folders are removed. With no model there is no rebuilt path, so that folder keeps
            // its file.
            lm_persist_setup_sidecars(nullptr);
        }
        for (const std::string& d : {m_work, m_prog}) {
            EXPECT_EQ(get(d + "/rom.cfg"), c.rom_cfg) << d;
            EXPECT_EQ(get(d + "/disc.cfg"), c.disc_cfg) << d;
            EXPECT_EQ(get(d + "/bios.cfg"), c.bios_cfg) << d;
        }
        EXPECT_EQ(get(m_rebuilt + "/rom.cfg"), c.rebuilt_rom_cfg);
        // Nothing but the three sidecars: no temporary file is left behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(m_work), fs::directory_iterator()),
                  3 - (get(m_work + "/rom.cfg") == kAbsent) - (get(m_work + "/disc.cfg") == kAbsent) -
                      (get(m_work + "/bios.cfg") == kAbsent));
    }
}

struct Heard {
    std::vector<std::string> calls;
};
// The callbacks are plain functions without captures, so what they hear goes into this global. It
// must be emptied before each row.
Heard s_heard;

// One call becomes one string, such as "media u /r/game.sfc []". The brackets make an empty BIOS
// path visible, and the user text proves that the host's own pointer came through. Neither path
// may be null, since both are appended as C strings.
void on_media(void* user, const char* rom, const char* bios) {
    s_heard.calls.push_back(std::string("media ") + static_cast<const char*>(user) + " " + rom + " [" + bios +
                            "]");
}
// Paths are recorded in disc order. A disc without a path has to arrive as an empty string, not as
// null, because each entry is appended to the line directly.
void on_discs(void* user, const char* const* paths, int count, const char* bios) {
    std::string line = std::string("discs ") + static_cast<const char*>(user) + " " + std::to_string(count);
    for (int i = 0; i < count; i++) line += std::string(" [") + paths[i] + "]";
    s_heard.calls.push_back(line + " bios [" + bios + "]");
}

TEST_F(LauncherFiles, SidecarsTellTheHost) {
    // A writable array, because disc_set_user is handed on as a pointer to non-const void.
    static char user[] = "u";
    static const LauncherDiscEntry kThree[] = {
        {1, nullptr, "h1.cue"}, {2, nullptr, nullptr}, {3, nullptr, "h3.cue"}};
    struct Case {
        const char* name;
        std::function<void(LauncherModel&)> setup;
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        {"one ROM",
         [](LauncherModel& m) {
             std::strcpy(m.rom_path, "/r/game.sfc");
             // Both callbacks are set here and in the disc set row, and one call is expected in
             // each. This shows that the disc list decides which callback is used and that the
             // host is not told twice.
             m.media_changed = on_media;
             m.disc_set_changed = on_discs;
         },
         {"media u /r/game.sfc []"}},
        {"a disc set",
         [](LauncherModel& m) {
             std::strcpy(m.rom_path, "/r/d1.cue");
             // uses_bios stays 0 in this row, yet the host is still given the BIOS path. That
             // differs from bios.cfg, which is removed when the system uses no BIOS.
             std::strcpy(m.settings.bios_path, "/b/bios.bin");
             m.disc_list = kThree;
             m.disc_count = 3;
             std::strcpy(m.disc_paths[0], "/r/d1.cue");
             m.media_changed = on_media;
             m.disc_set_changed = on_discs;
         },
         {"discs u 3 [/r/d1.cue] [] [h3.cue] bios [/b/bios.bin]"}},
        {"a disc set told as media when the host has no set callback",
         [](LauncherModel& m) {
             // Without a set callback the host hears of the disc named by rom_path alone; the
             // other two discs are not reported.
             std::strcpy(m.rom_path, "/r/d1.cue");
             m.disc_list = kThree;
             m.disc_count = 3;
             m.media_changed = on_media;
         },
         {"media u /r/d1.cue []"}},
        {"a host keeping the picks is still told",
         [](LauncherModel& m) {
             m.sidecars_by_host = 1;
             std::strcpy(m.rom_path, "/r/game.sfc");
             m.media_changed = on_media;
         },
         {"media u /r/game.sfc []"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s_heard = {};
        LauncherModel& m = *m_model;
        std::memset(&m, 0, sizeof m);
        // Has to follow the memset, which would otherwise clear the pointer, and precede the call,
        // because the callbacks read it as text.
        m.disc_set_user = user;
        c.setup(m);
        lm_persist_setup_sidecars(&m);
        // Comparing the whole vector checks the number and order of calls as well as their text.
        EXPECT_EQ(s_heard.calls, c.heard);
    }
}

TEST_F(LauncherFiles, WriteSidecarInFolder) {
    struct Case {
        const char* dir;
        const char* name;
        const char* value;
        std::string file;
        std::string expected;
    };
    const std::string sub = m_root + "/sub";
    fs::create_directories(sub);
    // Kept in a named string because the table stores its c_str(), which must stay valid until the
    // loop has run.
    const std::string sub_slash = sub + "/";
    // An empty or null value deletes the sidecar, while a value with a line break leaves the old
    // file alone. A trailing CR counts as a line break too. An empty name writes nothing, so the
    // row checks that the folder itself is still there.
    const Case cases[] = {
        {sub.c_str(), "a.cfg", "value", sub + "/a.cfg", "value\n"},
        {sub_slash.c_str(), "b.cfg", "v", sub + "/b.cfg", "v\n"},
        {"", "c.cfg", "here", m_work + "/c.cfg", "here\n"},
        {nullptr, "d.cfg", "here", m_work + "/d.cfg", "here\n"},
        {sub.c_str(), "", "v", sub + "/", "(folder)"},
        {sub.c_str(), "old1.cfg", "", sub + "/old1.cfg", kAbsent},
        {sub.c_str(), "old2.cfg", nullptr, sub + "/old2.cfg", kAbsent},
        {sub.c_str(), "old3.cfg", "two\nlines", sub + "/old3.cfg", kOld},
        {sub.c_str(), "old4.cfg", "ends in CR\r", sub + "/old4.cfg", kOld},
        {sub.c_str(), "new.cfg", "a\nb", sub + "/new.cfg", kAbsent},
    };
    // Planted once before the loop, which works because each old file is used by a single row.
    for (const char* f : {"old1.cfg", "old2.cfg", "old3.cfg", "old4.cfg"}) put(sub + "/" + f, kOld);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        lm_write_sidecar_in_dir(c.dir, c.name, c.value);
        EXPECT_EQ(get(c.file), c.expected);
    }

    // The whole path may have 1,099 characters, not one more.
    const std::string deep = folder_of_length(m_root, 1099 - 1 - std::strlen("rom.cfg"));
    // The folder has 1099 - 1 - 7 = 1,091 characters. With a slash and the seven of "rom.cfg" the
    // path is exactly 1,099 long.
    lm_write_sidecar_in_dir(deep.c_str(), "rom.cfg", "fits");
    EXPECT_EQ(get(deep + "/rom.cfg"), "fits\n");
    // One more character in the name makes 1,100. The write must be dropped, not redirected to a
    // shortened name.
    lm_write_sidecar_in_dir(deep.c_str(), "rom.cfgx", "too long");
    EXPECT_EQ(get(deep + "/rom.cfgx"), kAbsent);
}

// ---- the ROM cache ---------------------------------------------------------------------------

TEST_F(LauncherFiles, CachedRomName) {
    const std::string rom = m_root + "/media/game.sfc";
    const std::string other = m_root + "/media/other.sfc";
    put(rom, "rom");
    put(other, "rom");
    // A path of exactly 1,023 characters, and a longer line whose first 1,023 name it.
    const std::string deep = folder_of_length(m_root, 1023 - 1 - std::strlen("r.sfc")) + "/r.sfc";
    // Checks the helper's arithmetic, 1,017 + 1 + 5 characters, and also fails if the temporary
    // root is already too long. The two long-line rows below mean nothing at another length.
    ASSERT_EQ(deep.size(), 1023u);
    put(deep, "rom");

    struct Case {
        const char* name;
        std::string here;     // the cache file in the working folder (kAbsent: none)
        std::string program;  // the same name in the program's folder
        std::string found;    // empty: nothing
    };
    // In the row with several CRs and LFs both cache files name an existing ROM and the working
    // folder's wins. The program folder is consulted when the first file is missing, empty or
    // names a ROM that is gone.
    const Case cases[] = {
        {"a plain line", rom + "\n", kAbsent, rom},
        {"CR LF", rom + "\r\n", kAbsent, rom},
        {"several trailing CRs and LFs", rom + "\r\r\n\n", other + "\n", rom},
        {"no newline", rom, kAbsent, rom},
        {"only the first line counts", rom + "\n" + other + "\n", kAbsent, rom},
        {"a missing file falls back to the program folder", "/no/such/rom.sfc\n", other + "\n", other},
        {"an empty file falls back too", "", other + "\n", other},
        {"a missing cache file falls back too", kAbsent, other + "\n", other},
        {"junk", "\x01\x02\xFFgarbage", kAbsent, ""},
        {"an empty first line", "\n" + rom + "\n", kAbsent, ""},
        {"a NUL inside the line", rom + std::string("\0x", 2) + "\n", kAbsent, ""},
        {"a line naming a folder", m_root + "/media\n", kAbsent, ""},
        {"a line of 1,023 characters", deep + "\n", kAbsent, deep},
        // Cut to its first 1,023 characters this line would name an existing file.
        {"a line of 2,000 characters", deep + std::string(977, 'x') + "\n", kAbsent, ""},
        {"nothing anywhere", kAbsent, kAbsent, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are removed first because kAbsent rows create none, and a file from the
        // previous row would be read in its place.
        fs::remove(m_work + "/rom.cfg");
        fs::remove(m_prog + "/rom.cfg");
        if (c.here != kAbsent) put(m_work + "/rom.cfg", c.here);
        if (c.program != kAbsent) put(m_prog + "/rom.cfg", c.program);
        char out[LM_CACHED_ROM_BYTES];
        std::strcpy(out, "untouched");
        const int found = lm_try_cached_rom_name("rom.cfg", out);
        EXPECT_EQ(found, c.found.empty() ? 0 : 1);
        // The text in `out` is compared on success alone; this test promises callers nothing about
        // the buffer after a 0.
        if (found) {
            EXPECT_EQ(std::string(out), c.found);
        }
    }

    // A cache "file" that is a folder is skipped for the program folder's.
    fs::remove(m_work + "/rom.cfg");
    // The folder occupies the cache file's name in the working folder, so a check for mere
    // existence would stop here and miss the usable file beside the program.
    fs::create_directory(m_work + "/rom.cfg");
    put(m_prog + "/rom.cfg", rom + "\n");
    char out[LM_CACHED_ROM_BYTES];
    EXPECT_EQ(lm_try_cached_rom_name("rom.cfg", out), 1);
    EXPECT_EQ(std::string(out), rom);
    // An empty or null name finds nothing, even though a valid rom.cfg still lies in the program
    // folder.
    EXPECT_EQ(lm_try_cached_rom_name("", out), 0);
    EXPECT_EQ(lm_try_cached_rom_name(nullptr, out), 0);
}

TEST_F(LauncherFiles, PersistCartRom) {
    put(m_work + "/roms/game.sfc", std::string(0x8000, 'r'));  // the smallest SNES ROM image
    put(m_work + "/roms/tiny.gb", "rom");                      // too small for one
    put(m_work + "/roms/ga\nme.sfc", "rom");
    fs::create_directories(m_work + "/roms/folder.sfc");
    const std::string full = m_work + "/roms/game.sfc", tiny = m_work + "/roms/tiny.gb";
    static const char* const kSha1[] = {"0000000000000000000000000000000000000000"};
    static const uint8_t kSha256[32] = {};
    // The baseline is a pick that gets remembered. Rows change it slightly, so a refusal can be
    // traced to that change. The pass flags are set by hand: the rows test the decision, not the
    // hashing.
    auto verified = [](LauncherModel& m) {
        m.profile = &kSystemProfileSnes;
        m.rom_selected = 1;
        // Relative and with a detour through "..", while the expected text is absolute and tidy. A
        // relative path would name another file once the program starts from a different folder.
        std::strcpy(m.rom_path, "roms/../roms/game.sfc");
        m.expected_crc32_known = 1;
        m.rom_crc_ok = 1;
        m.expected_sha256 = kSha256;
        m.expected_sha256_count = 1;
        m.rom_sha256_ok = 1;
        m.expected_sha1 = kSha1;
        m.expected_sha1_count = 1;
        m.rom_sha1_ok = 1;
    };
    // The pass flags are cleared along with the declarations, so a pick accepted after this cannot
    // owe it to a flag left over from the baseline.
    auto no_digests = [](LauncherModel& m) {
        m.expected_crc32_known = 0;
        m.expected_sha256_count = 0;
        m.expected_sha1_count = 0;
        m.rom_crc_ok = m.rom_sha256_ok = m.rom_sha1_ok = 0;
    };
    struct Case {
        const char* name;
        std::function<void(LauncherModel&)> change;
        std::string written;  // the path rom.cfg then names; "": it stays as it was
    };
    const Case cases[] = {
        {"every declared digest passed", [](LauncherModel&) {}, full},
        {"no digest declared", no_digests, full},
        {"a SNES ROM image, no digest declared",
         [&](LauncherModel& m) {
             no_digests(m);
             m.console_name = "Super Nintendo";
         },
         full},
        // Without digests any readable file passed: a file that is no ROM image was remembered,
        // and a start that skips the launcher failed with it.
        {"a SNES pick too small for a ROM image, no digest declared",
         [&](LauncherModel& m) {
             no_digests(m);
             // The profile is the same SNES one as in the accepted rows. With this console name
             // the three-byte tiny.gb is refused, whereas the 32,768-byte image in the row above
             // passes.
             m.console_name = "Super Nintendo";
             std::strcpy(m.rom_path, "roms/tiny.gb");
         },
         ""},
        {"another console's small cartridge, no digest declared",
         [&](LauncherModel& m) {
             no_digests(m);
             // The same three-byte file is accepted here, so the minimum size must not be applied
             // to other consoles.
             m.console_name = "GAME BOY";
             m.profile = &kSystemProfileGb;
             std::strcpy(m.rom_path, "roms/tiny.gb");
         },
         tiny},
        {"CRC-32 failed", [](LauncherModel& m) { m.rom_crc_ok = 0; }, ""},
        {"SHA-256 failed", [](LauncherModel& m) { m.rom_sha256_ok = 0; }, ""},
        {"SHA-1 failed", [](LauncherModel& m) { m.rom_sha1_ok = 0; }, ""},
        {"setup offered", [](LauncherModel& m) { m.setup_offered = 1; }, ""},
        {"a disc set", [](LauncherModel& m) { m.disc_count = 2; }, ""},
        {"a disc profile", [](LauncherModel& m) { m.profile = &kSystemProfileVod; }, ""},
        {"not selected", [](LauncherModel& m) { m.rom_selected = 0; }, ""},
        {"the file is gone", [](LauncherModel& m) { std::strcpy(m.rom_path, "roms/gone.sfc"); }, ""},
        {"the path is a folder", [](LauncherModel& m) { std::strcpy(m.rom_path, "roms/folder.sfc"); }, ""},
        // The one-line file would name roms/ga and add a line.
        {"the path holds a line break", [](LauncherModel& m) { std::strcpy(m.rom_path, "roms/ga\nme.sfc"); },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused pick keeps the previously remembered ROM. Planting old content in both folders
        // tells that apart from deleting the file.
        put(m_work + "/rom.cfg", kOld);
        put(m_prog + "/rom.cfg", kOld);
        LauncherModel& m = *m_model;
        std::memset(&m, 0, sizeof m);
        // The baseline has to come before the row's change, or it would overwrite it.
        verified(m);
        c.change(m);
        lm_persist_cart_rom(&m);
        const std::string expected = c.written.empty() ? kOld : c.written + "\n";
        EXPECT_EQ(get(m_work + "/rom.cfg"), expected);
        EXPECT_EQ(get(m_prog + "/rom.cfg"), expected);
    }

    // Another cache name; then an absolute one, the same file for both writes.
    LauncherModel& m = *m_model;
    std::memset(&m, 0, sizeof m);
    verified(m);
    // The memset left this name null in the rows above, and they wrote "rom.cfg", so null stands
    // for that default.
    m.rom_cache_name = "game.cfg";
    lm_persist_cart_rom(&m);
    EXPECT_EQ(get(m_work + "/game.cfg"), full + "\n");
    EXPECT_EQ(get(m_prog + "/game.cfg"), full + "\n");
    // A name that contains a folder is used as it stands, so the working and program folder
    // candidates are one path. The model keeps a pointer into this string, which must therefore
    // outlive the call.
    const std::string absolute = m_root + "/elsewhere/cache.cfg";
    fs::create_directories(m_root + "/elsewhere");
    m.rom_cache_name = absolute.c_str();
    lm_persist_cart_rom(&m);
    EXPECT_EQ(get(absolute), full + "\n");
    // A single entry shows that writing the same file twice left no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_root + "/elsewhere"), fs::directory_iterator()), 1);
}

// A FIFO picked as the ROM made the launcher wait at PLAY for a writer that never came (the
// check that the file reads opened it); a link to a device is no ROM file either.
TEST_F(LauncherFiles, FifosAndDevicesAreNeverReadableFilesAndNeverWaitedOn) {
    const std::string pipe = m_work + "/pipe.sfc", zero = m_work + "/zero.sfc";
    // Opening a FIFO for reading normally blocks until a writer opens it, and no writer exists
    // here.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // /dev/zero has no end, so a reader that accepted the link would go on reading until some
    // limit stopped it.
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    put(m_work + "/game.sfc", "rom");
    // Runs in a child process so that a blocked open shows up as a result instead of hanging the
    // whole test run. The returned number names the check that failed.
    const int result = pellory_test_in_child([&] {
        // An ordinary file must pass first; otherwise a check that refuses everything would look
        // correct.
        if (!lm_file_readable((m_work + "/game.sfc").c_str())) return 1;
        uint8_t* data = nullptr;
        size_t size = 0;
        for (const std::string& path : {pipe, zero}) {
            if (lm_file_readable(path.c_str())) return 2;
            if (lm_read_whole_file(path.c_str(), &data, &size)) return 3;
        }
        return 0;
    });
    EXPECT_EQ(result, 0) << "-1: the launcher waited on the FIFO; 1: a file was refused; 2, 3: taken";
}

TEST_F(LauncherFiles, CommitCopiesSettingsThenRecordsTheRom) {
    put(m_work + "/game.sfc", "rom");
    LauncherModel& m = *m_model;
    // No digest is declared and no console name is set, so the small file below is accepted as a
    // ROM.
    m.profile = &kSystemProfileSnes;
    m.rom_selected = 1;
    std::strcpy(m.rom_path, "game.sfc");
    m.settings.volume = 77;
    std::strcpy(m.settings.msu1_dir, "/msu");
    LauncherSettings out;
    // The pattern makes a setting that was not copied stand out, where a zeroed buffer could match
    // by chance.
    std::memset(&out, 0xAB, sizeof out);
    launcher_model_commit(&m, &out);
    // Compares raw bytes, padding included, so the commit has to copy the whole structure and not
    // field by field.
    EXPECT_EQ(std::memcmp(&out, &m.settings, sizeof out), 0);
    EXPECT_EQ(get(m_work + "/rom.cfg"), m_work + "/game.sfc\n");

    fs::remove(m_work + "/rom.cfg");
    // A null output skips the copy of the settings but must not skip recording the ROM. The file
    // was removed just before, so it can exist only if this call wrote it.
    launcher_model_commit(&m, nullptr);
    EXPECT_EQ(get(m_work + "/rom.cfg"), m_work + "/game.sfc\n");
    launcher_model_commit(nullptr, &out);  // nothing to do, nothing to crash
}

// ---- paths and texts -------------------------------------------------------------------------

TEST(LauncherFileNames, CacheCandidatePath) {
    struct Case {
        const char* dir;
        const char* name;
        size_t capacity;
        int ok;
        const char* out;
    };
    // A slash, a backslash or a drive prefix followed by more text means the name already has a
    // place and is used unchanged; "C:" alone is joined to the folder. "/p/rom.cfg" has 10
    // characters, so it needs a capacity of 11 with its NUL and fails at 10.
    const Case cases[] = {
        {"/p", "rom.cfg", 64, 1, "/p/rom.cfg"},
        {"/p", "sub/rom.cfg", 64, 1, "sub/rom.cfg"},
        {"/p", "sub\\rom.cfg", 64, 1, "sub\\rom.cfg"},
        {"/p", "C:rom.cfg", 64, 1, "C:rom.cfg"},
        {"/p", "C:", 64, 1, "/p/C:"},
        {nullptr, "rom.cfg", 64, 1, "rom.cfg"},
        {"", "rom.cfg", 64, 1, "rom.cfg"},
        {"/p", "", 64, 0, ""},
        {"/p", nullptr, 64, 0, ""},
        {"/p", "rom.cfg", 11, 1, "/p/rom.cfg"},
        {"/p", "rom.cfg", 10, 0, ""},
    };
    for (const Case& c : cases) {
        char out[64];
        // Filled beforehand so that the failing rows prove the output is emptied, not left as it
        // was.
        std::strcpy(out, "junk");
        EXPECT_EQ(lm_cache_candidate_path(c.dir, c.name, out, c.capacity), c.ok)
            << (c.dir ? c.dir : "(null)") << " " << (c.name ? c.name : "(null)") << " " << c.capacity;
        EXPECT_STREQ(out, c.out);
    }
}

TEST(LauncherFileNames, CaseBlindComparisons) {
    struct Case {
        const char* a;
        const char* b;
        // Compares the parts after the last separator, and a backslash separates as well as a
        // slash. An empty or null argument matches nothing, not even another empty one.
        int same_name;
        // Compares whole texts without regard to ASCII case. Unlike same_name, two empty or two
        // null arguments are equal.
        int equal;
    };
    const Case cases[] = {
        {"/x/ROM.CFG", "rom.cfg", 1, 0},
        {"C:\\games\\Rom.Cfg", "/other/rom.cfg", 1, 0},
        {"rom.cfg", "rom.cfg", 1, 1},
        {"rom.cfg", "Rom.CFG", 1, 1},
        {"/x/rom.cfg", "/x/rom.cf", 0, 0},
        {"", "", 0, 1},
        {"rom.cfg", "", 0, 0},
        {nullptr, "rom.cfg", 0, 0},
        {nullptr, nullptr, 0, 1},
        {"/x/", "/y/", 1, 0},      // both file-name parts empty
        {"a\xC4", "A\xE4", 0, 0},  // only ASCII letters fold
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " | " + (c.b ? c.b : "(null)"));
        EXPECT_EQ(lm_same_cache_name(c.a, c.b), c.same_name);
        EXPECT_EQ(lps_streq_ci(c.a, c.b), c.equal);
    }
}

TEST(LauncherFileNames, SafeCopy) {
    struct Case {
        size_t capacity;
        const char* text;
        size_t length;
        const char* out;
    };
    // The result is the length actually stored, not the length of the source: "abc" into 3 bytes
    // stores "ab" plus a NUL and returns 2.
    const Case cases[] = {
        {8, "abc", 3, "abc"}, {4, "abc", 3, "abc"}, {3, "abc", 2, "ab"},
        {1, "abc", 0, ""},    {8, nullptr, 0, ""},
    };
    for (const Case& c : cases) {
        // One byte more than the largest capacity tested, so that buffer[c.capacity] is still
        // inside the array when the capacity is 8.
        char buffer[9];
        std::memset(buffer, 'Z', sizeof buffer);
        EXPECT_EQ(safe_copy(buffer, c.capacity, c.text), c.length);
        EXPECT_STREQ(buffer, c.out);
        EXPECT_EQ(buffer[c.capacity], 'Z');  // nothing past the capacity
    }
    // With a capacity of 0 there is no room even for the NUL, so the byte must stay as it was.
    char untouched = 'Z';
    EXPECT_EQ(safe_copy(&untouched, 0, "abc"), 0u);
    EXPECT_EQ(untouched, 'Z');
}

// ---- whole files and copies ----------------------------------------------------------------

TEST_F(LauncherFiles, ReadWholeFile) {
    // A NUL and a byte above 127 show that the file is handled as bytes, not as text. The explicit
    // length keeps the string from ending at its first character.
    put(m_work + "/data.bin", std::string("\0ab\xFF", 4));
    put(m_work + "/empty.bin", "");
    fs::create_directories(m_work + "/folder");
    // A sparse file one byte above the limit: refused without reading a byte of it.
    {
        FILE* f = std::fopen((m_work + "/huge.bin").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        // Extending the file sets its size without writing that much data, which keeps the test
        // quick. The extra byte puts it just past the largest accepted size.
        fs::resize_file(m_work + "/huge.bin", LM_MAX_FILE_BYTES + 1);
    }
    struct Case {
        const char* path;
        bool ok;
        std::string bytes;
    };
    const Case cases[] = {
        {"data.bin", true, std::string("\0ab\xFF", 4)},
        {"empty.bin", true, ""},
        {"folder", false, ""},
        {"missing.bin", false, ""},
        {"huge.bin", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        uint8_t* data = reinterpret_cast<uint8_t*>(&m_root);  // garbage that must be cleared
        size_t size = 99;
        const int ok = lm_read_whole_file(c.path, &data, &size);
        EXPECT_EQ(ok, c.ok ? 1 : 0);
        if (ok) {
            // An empty file is a success with size 0 and still returns a buffer, so callers can
            // tell it from a failure by the pointer.
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), c.bytes);
            // The buffer belongs to the caller and is released with free, not delete.
            std::free(data);
        } else {
            // On failure both outputs are reset, so a caller that frees the pointer regardless
            // does not free the garbage it held before.
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(size, 0u);
        }
    }
}

TEST_F(LauncherFiles, CopyFile) {
    // Old and new content have the same size and differ in every byte, so a destination
    // overwritten half-way cannot pass for either.
    const std::string big_old(131072, 'o');
    const std::string big_new(131072, 'n');
    put(m_work + "/src.bin", "new bytes");
    put(m_work + "/big.bin", big_new);
    fs::create_directories(m_work + "/folder");
    struct Case {
        const char* name;
        const char* source;
        const char* destination;
        size_t write_limit;  // 0: none
        int ok;
        std::string after;  // the destination afterwards
    };
    const Case cases[] = {
        {"a copy", "src.bin", "dst.bin", 0, 1, "new bytes"},
        {"over an existing file", "src.bin", "old.bin", 0, 1, "new bytes"},
        {"a missing source keeps the destination", "none.bin", "old.bin", 0, 0, big_old},
        {"a folder as source", "folder", "old.bin", 0, 0, big_old},
        {"a folder as destination", "src.bin", "folder", 0, 0, "(folder)"},
        {"a write that stops half-way keeps the destination", "big.bin", "old.bin", 65536, 0, big_old},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(m_work + "/old.bin", big_old);
        fs::remove(m_work + "/dst.bin");
        // Neither 0 nor 1, so a row in which the copy did not run cannot match the expected
        // result.
        int ok = -1;
        if (c.write_limit) {
            // The limit stops the 131,072-byte copy at 65,536 bytes. Its scope must end before the
            // next row, whose put() writes 131,072 bytes again.
            ScopedFileSizeLimit limit(c.write_limit);
            ASSERT_TRUE(limit.ok());
            ok = lm_copy_file(c.source, c.destination);
        } else {
            ok = lm_copy_file(c.source, c.destination);
        }
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(get(m_work + "/" + c.destination), c.after);
    }
}

// ---- transfer paks ---------------------------------------------------------------------------

struct TpakCall {
    std::string rom;
    std::string save;  // "(null)" when none was passed
};
std::vector<TpakCall> s_tpak_calls;
// Returned by inspect_tpak, so the test can make the host accept or reject a cartridge without a
// second callback.
int s_tpak_answer = 1;

int inspect_tpak(const char* rom, const char* save, LauncherTpakInfo* out) {
    s_tpak_calls.push_back({rom, save ? save : "(null)"});
    // Port data starts out with a stale 99 in words[5], so this also fails if old results are
    // handed to the host.
    for (int i = 0; i < 19; i++) EXPECT_EQ(out->words[i], 0u);  // handed over zeroed
    // The first and last words are set to show that the whole array reaches the model. They are
    // written even when the answer is 0, so the failure check below proves that a rejected result
    // is discarded.
    out->words[0] = 0x1234;
    out->words[18] = 0x5678;
    return s_tpak_answer;
}

TEST_F(LauncherFiles, InspectTpak) {
    LauncherModel& m = *m_model;
    m.tpak_inspect = inspect_tpak;
    // Port 1 gets a ROM without a save, port 2 gets both, and ports 0 and 3 get nothing.
    std::strcpy(m.settings.tpak_rom_path[1], "/r/pokemon.gb");
    std::strcpy(m.settings.tpak_rom_path[2], "/r/other.gb");
    std::strcpy(m.settings.tpak_save_path[2], "/r/other.sav");
    for (int p = 0; p < LAUNCHER_TPAK_PORTS; p++) {
        m.tpak_info[p].words[5] = 99;  // stale results
        m.tpak_info_valid[p] = 1;
    }

    s_tpak_calls.clear();
    s_tpak_answer = 1;
    lm_inspect_tpak(&m, 0);  // no ROM: cleared, host not asked
    lm_inspect_tpak(&m, 1);
    lm_inspect_tpak(&m, 2);
    // Has to be an ASSERT, since the lines below index the first two calls.
    ASSERT_EQ(s_tpak_calls.size(), 2u);
    EXPECT_EQ(s_tpak_calls[0].rom, "/r/pokemon.gb");
    EXPECT_EQ(s_tpak_calls[0].save, "(null)");
    EXPECT_EQ(s_tpak_calls[1].save, "/r/other.sav");
    EXPECT_EQ(m.tpak_info_valid[0], 0);
    EXPECT_EQ(m.tpak_info[0].words[5], 0u);
    EXPECT_EQ(m.tpak_info_valid[1], 1);
    EXPECT_EQ(m.tpak_info[1].words[0], 0x1234u);
    EXPECT_EQ(m.tpak_info[1].words[5], 0u);
    EXPECT_EQ(m.tpak_info[1].words[18], 0x5678u);

    s_tpak_answer = 0;  // the host could not read it: no result kept
    // Port 1 still holds the good result from before, so this checks that a failed inspection
    // clears it instead of leaving the old one marked valid.
    lm_inspect_tpak(&m, 1);
    EXPECT_EQ(m.tpak_info_valid[1], 0);
    EXPECT_EQ(m.tpak_info[1].words[0], 0u);

    // Players outside the four ports change nothing.
    lm_inspect_tpak(&m, -1);
    // 4 is the first number past the last port, index 3. Port 3 was not inspected either, so its
    // stale 99 and valid flag must both survive.
    lm_inspect_tpak(&m, 4);
    EXPECT_EQ(m.tpak_info_valid[3], 1);
    EXPECT_EQ(m.tpak_info[3].words[5], 99u);
}

}  // namespace
