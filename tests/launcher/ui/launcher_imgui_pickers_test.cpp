// Guards picker requests and the built-in browser against completions called twice or never,
// a cut native path handed on, a failed dialog taken as a cancel, patterns matching what they
// should not, a listing in the wrong order or with entries it cannot type, a wrong start folder,
// a typed open name looked up outside the shown folder, a folder or an existing file taken as a
// save target without a word, and paths too long for the browser's fields cut instead of refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_picker.h"
#include "launcher_screen_fixture.h"
#include "platform/platform_env.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// The parent folder must already exist, because std::ofstream creates the file but no folders.
void touch(const fs::path& path) {
    std::ofstream(path) << "x";
}

// ---- a native layer whose answers the test sets ----------------------------------------------
struct FakeNative {
    // At 1 ui_pick asks this layer; at 0 the request goes to the built-in browser without a call,
    // which is what open_request uses.
    int available = 1;
    // 1 means picked and 0 cancelled. Other values, such as -1 or 2, count as a failed dialog and
    // bring up the browser.
    int answer = 1;
    std::string path;
    // Counts the requests of all three kinds, since each entry point ends in fake_answer.
    int calls = 0;
    int kind_called = -1;  // 0 file, 1 save, 2 folder
    bool title_null = false, label_null = false, patterns_null = false;
    // Starting at -1 tells a request that arrived with zero patterns from one that did not arrive.
    int count = -1;
    std::vector<std::string> patterns;
};
// The native layer is a table of plain function pointers that carry no context, so its state has
// to live at file scope. SetUp resets it for each test.
FakeNative s_fake;

int fake_available() {
    return s_fake.available;
}
int fake_answer(char* out, size_t capacity) {
    s_fake.calls++;
    // The buffer is emptied first, so a cancel or a failure does not leave old text in it.
    out[0] = '\0';
    if (s_fake.answer == 1) {
        // The comparison leaves room for the terminator: a capacity of 10 takes 9 characters,
        // while 10 characters give -1.
        if (s_fake.path.size() >= capacity) return -1;  // as the real layer: never cut
        std::memcpy(out, s_fake.path.c_str(), s_fake.path.size() + 1);
    }
    return s_fake.answer;
}
// File and save requests share this recorder and differ only in the kind. It notes the arguments
// before answering, so they are recorded for cancelled and failed requests too.
int fake_file_like(int kind, const char* title, const char* const* patterns, int count, const char* label,
                   char* out, size_t capacity) {
    s_fake.kind_called = kind;
    s_fake.title_null = title == nullptr;
    s_fake.label_null = label == nullptr;
    s_fake.patterns_null = patterns == nullptr;
    s_fake.count = count;
    // Without this the patterns of an earlier request would stay in front of the new ones.
    s_fake.patterns.clear();
    // The texts are copied into strings, because the caller's array need not outlive the call. A
    // null array is skipped whatever the count says.
    for (int i = 0; patterns && i < count; i++) s_fake.patterns.emplace_back(patterns[i]);
    return fake_answer(out, capacity);
}
int fake_file(const char* t, const char* const* p, int n, const char* l, char* o, size_t c) {
    return fake_file_like(0, t, p, n, l, o, c);
}
int fake_save(const char* t, const char* const* p, int n, const char* l, char* o, size_t c) {
    return fake_file_like(1, t, p, n, l, o, c);
}
int fake_folder(const char* title, char* out, size_t capacity) {
    s_fake.kind_called = 2;
    s_fake.title_null = title == nullptr;
    return fake_answer(out, capacity);
}
// The entries go by position. File and save have the same signature, so swapping them would still
// compile and would show only in kind_called.
const LauncherNativePickers kFake = {fake_available, fake_file, fake_save, fake_folder};

// Completions recorded: every call with its path ("(null)" for a cancel).
struct Done {
    std::vector<std::string> calls;
    // The callback captures this object, so it must not be called after the Done is gone. A
    // request still open at the end of a test is dropped by TearDown without a call.
    PickDone fn() {
        return [this](const char* p) { calls.push_back(p ? p : "(null)"); };
    }
};

// Runs picker requests against the fake native layer or the built-in browser. The browser's state,
// the installed layer and the failure flag are globals, so they are reset before and after each
// test.
class PickerTest : public LauncherScreenTest {
   protected:
    void SetUp() override {
        LauncherScreenTest::SetUp();
        // Each test starts with a layer that is available and answers "picked" with an empty path,
        // until the test sets something else.
        s_fake = FakeNative{};
        ui_pick_set_native(&kFake);
        g_picker = BuiltinPicker{};
        g_native_picker_failed = false;
        m_dir = m_root + "/files";
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        g_picker = BuiltinPicker{};  // a request left open is dropped with its completion
        ui_pick_set_native(nullptr);
        g_native_picker_failed = false;
        // The base is torn down last, once the globals no longer hold anything from this test.
        LauncherScreenTest::TearDown();
    }
    // The browser for one frame in a plain window, as the setup wizard hosts it.
    void browser_frame() {
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(760, 620));
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
            // There is no model here, so tests see the effect of a press through g_picker, the
            // drawn text or the completion.
            draw_builtin_rom_picker_contents(nullptr, theme, false);
            ImGui::End();
        });
    }
    // Clicks an item of the browser (found after a drawn frame).
    bool press(const char* label) {
        // A click needs several frames: one to draw the item so that it can be found, one with the
        // pointer over it, one with the button down and one with it up. An item that is not drawn
        // gives false.
        browser_frame();
        if (!ui.find(label)) return false;
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ui.find(label)->center();
        browser_frame();
        // Button down and button up need a frame each. Set and cleared before the same frame, the
        // press would go unseen by ImGui.
        io.MouseDown[0] = true;
        browser_frame();
        io.MouseDown[0] = false;
        browser_frame();
        browser_frame();  // what the press changed, drawn
        return true;
    }
    // Types into a field of the browser and presses Enter when asked.
    void type_into(const char* field, const char* text, bool enter) {
        // The click gives the field keyboard focus. Typing adds to what the field holds, so tests
        // empty the buffer first when they want a new text. A failed ASSERT leaves this helper
        // only, not the calling test.
        ASSERT_TRUE(press(field)) << field;
        ui.type(text);
        browser_frame();
        // Enter comes after a frame that has taken in the typed characters, so it acts on the
        // whole text.
        if (enter) ui.key(ImGuiKey_Enter);
    }
    // Opens a request in the built-in browser through ui_pick, as a caller would on a system
    // without a native dialog.
    void open_request(int kind, std::vector<std::string> patterns, const char* label, PickDone done,
                      const std::string& start = "") {
        // The layer stays off for the rest of the test unless the test turns it on again.
        s_fake.available = 0;
        PickRequest r;
        r.kind = kind;
        r.patterns = std::move(patterns);
        if (label) r.filter_label = label;
        r.start_path = start;
        r.on_done = std::move(done);
        // With a null model there is no chosen ROM to start from, so only the start path and the
        // places after it in the chain count.
        ui_pick(nullptr, std::move(r));
        ASSERT_TRUE(g_picker.open);
    }
    std::string m_dir;
};

// ---- matching and order ------------------------------------------------------------------------

TEST_F(PickerTest, PatternsMatchByTailOrWholeNameIgnoringAsciiCase) {
    // A name matches when one of the patterns does, which the case with "*.smc" and "*.sfc" relies
    // on.
    struct Case {
        std::vector<std::string> patterns;
        const char* name;
        bool match;
    } cases[] = {
        {{"*.sfc"}, "Game.sfc", true},
        {{"*.sfc"}, "GAME.SFC", true},
        {{"*.sfc"}, "game.Sfc", true},
        {{"*.ips"}, "patch.ips32", false},
        {{"*.ips32"}, "patch.ips32", true},
        {{"readme.txt"}, "README.TXT", true},  // no star: the whole name, any case
        {{"readme.txt"}, "my readme.txt", false},
        {{"*"}, "noext", true},
        {{"*.*"}, "noext", true},
        {{""}, "anything", true},
        {{}, "anything", true},               // no patterns: every file
        {{"*sfc"}, "gamesfc", true},          // the tail need not begin with a dot
        {{"game?.sfc"}, "game1.sfc", false},  // a question mark stands for itself
        {{"game?.sfc"}, "GAME?.SFC", true},
        {{"*.s*c"}, "game.sfc", false},  // an inner star stands for itself
        {{"*.s*c"}, "game.s*c", true},
        {{"*.smc", "*.sfc"}, "b.sfc", true},
        {{"*.sfc"}, "sfc", false},
        {{"*.SFC"}, "x.sfc", true},
        {{"*.sfc"}, "\xC3\x89T\xC3\x89.SFC", true},  // non-ASCII bytes stay as they are
        {{"\xC3\xA9.sfc"}, "\xC3\x89.sfc", false},
    };
    // No request is opened: builtin_picker_matches reads the patterns from g_picker, so setting
    // them there is enough.
    for (const Case& c : cases) {
        g_picker.patterns = c.patterns;
        // The path has a folder in front, yet "readme.txt" has to match "/games/README.TXT": the
        // file name alone is compared.
        EXPECT_EQ(builtin_picker_matches(fs::path("/games") / c.name), c.match)
            << c.name << " against " << (c.patterns.empty() ? "(none)" : c.patterns[0]);
    }
    g_picker.patterns.clear();
}

TEST_F(PickerTest, EntriesListFoldersFirstThenNamesWithoutCase) {
    struct Case {
        PickerEntry a, b;
        bool a_first;
    } cases[] = {
        {{"/x/zeta", true}, {"/x/Alpha", false}, true},  // a folder before any file
        {{"/x/b.sfc", false}, {"/x/A.sfc", false}, false}, {{"/x/a.sfc", false}, {"/x/B.sfc", false}, true},
        {{"/x/ab", false}, {"/x/abc", false}, true},  // a prefix first
        {{"/x/_", false}, {"/x/B", false}, true},  // '_' (0x5F) before 'b' (0x62), though after 'B' unlowered
        {{"/x/\xC3\x89", false}, {"/x/z", false}, false},  // bytes above 0x7F after ASCII
    };
    for (const Case& c : cases) {
        EXPECT_EQ(picker_entry_before(c.a, c.b), c.a_first) << c.a.path << " vs " << c.b.path;
        // An entry must not come before itself. std::sort needs a strict ordering, and a true for
        // equal entries would make its behaviour undefined.
        EXPECT_FALSE(picker_entry_before(c.a, c.a)) << c.a.path;
    }
}

TEST_F(PickerTest, ListingKeepsWhatItCanTypeAndFiltersFiles) {
    // In plain byte order 'S' (0x53) comes before 'a' (0x61), so finding alpha ahead of Saves
    // shows that case is ignored for folders too.
    fs::create_directories(m_dir + "/Saves");
    fs::create_directories(m_dir + "/alpha");
    touch(m_dir + "/b.SFC");
    touch(m_dir + "/A.sfc");
    touch(m_dir + "/notes.txt");
    touch(m_dir + "/-dash.sfc");
    touch(m_dir + "/line\nbreak.sfc");
    touch(m_dir + "/bad\xFF\xFEutf8.sfc");
    fs::create_directory_symlink(m_dir + "/alpha", m_dir + "/zlink");  // a link to a folder: a folder
    fs::create_symlink(m_dir + "/gone.sfc", m_dir + "/dangling.sfc");  // target missing: left out
    fs::create_symlink(m_dir + "/loop.sfc", m_dir + "/loop.sfc");      // a link to itself: left out

    // The patterns filter files alone: notes.txt drops out, while the folders stay although their
    // names do not match.
    g_picker.patterns = {"*.sfc"};
    std::vector<PickerEntry> entries;
    ASSERT_TRUE(builtin_picker_read_folder(m_dir.c_str(), PICK_OPEN, &entries));
    std::vector<std::string> names;
    for (const PickerEntry& e : entries)
        names.push_back(fs::path(e.path).filename().string() + (e.is_dir ? "/" : ""));
    // Among the files '-' (0x2D) comes before the letters. b.SFC precedes the name starting with
    // "bad" because '.' (0x2E) is below 'a' (0x61). Invalid UTF-8 and a line break do not keep a
    // file out.
    EXPECT_EQ(names, (std::vector<std::string>{"alpha/", "Saves/", "zlink/", "-dash.sfc", "A.sfc", "b.SFC",
                                               "bad\xFF\xFEutf8.sfc", "line\nbreak.sfc"}));
    EXPECT_EQ(entries[0].path, m_dir + "/alpha") << "full paths";

    // The same vector is passed again, and the count of 3 shows that a read replaces the old
    // entries: alpha, Saves and zlink, without the files listed before.
    ASSERT_TRUE(builtin_picker_read_folder(m_dir.c_str(), PICK_FOLDER, &entries));
    EXPECT_EQ(entries.size(), 3u) << "a folder request lists folders only";

    // A file is no folder; neither is a missing path nor an empty text.
    EXPECT_FALSE(builtin_picker_read_folder((m_dir + "/A.sfc").c_str(), PICK_OPEN, &entries));
    EXPECT_FALSE(builtin_picker_read_folder((m_dir + "/missing").c_str(), PICK_OPEN, &entries));
    EXPECT_FALSE(builtin_picker_read_folder("", PICK_OPEN, &entries));
    // The vector held three folders before the failed reads, so a failure also has to empty it.
    EXPECT_TRUE(entries.empty());

    // A folder whose listing is refused for lack of permission lists as empty (root reads all).
    if (geteuid() != 0) {
        // The inner folder gives the check its meaning: without it the locked folder would list as
        // empty in any case.
        fs::create_directories(m_dir + "/locked/inner");
        chmod((m_dir + "/locked").c_str(), 0);
        // A folder that exists but may not be read gives true with no entries, unlike a missing
        // one, which gives false.
        EXPECT_TRUE(builtin_picker_read_folder((m_dir + "/locked").c_str(), PICK_OPEN, &entries));
        EXPECT_TRUE(entries.empty());
        // The permissions are given back so that the folder can be listed again and removed with
        // the rest of the test's files.
        chmod((m_dir + "/locked").c_str(), 0700);
    }
    g_picker.patterns.clear();
}

// ---- where a request starts -------------------------------------------------------------------

TEST_F(PickerTest, StartFollowsTheChainOfExistingPlaces) {
    // The browser tries the request's start path, the chosen ROM, the AppImage's folder, HOME and
    // at last the working folder, and takes the first that exists. Each place made here can serve
    // as one link of that chain.
    const std::string rom = m_dir + "/rom/game.sfc";
    const std::string app = m_dir + "/app";
    const std::string home = m_dir + "/home";
    const std::string start_folder = m_dir + "/start";
    fs::create_directories(m_dir + "/rom");
    fs::create_directories(app);
    fs::create_directories(home);
    fs::create_directories(start_folder);
    touch(rom);
    touch(start_folder + "/pick.sfc");
    build();
    char cwd[PATH_MAX];
    ASSERT_TRUE(platform_get_cwd(cwd, sizeof cwd));

    // A start that names a file gives its folder as dir and its full path as name. A start that
    // names a folder, or a folder request, leaves the name empty.
    struct Case {
        const char* what;
        int kind;
        std::string start;
        bool with_rom;
        std::string appimage;  // "-": unset
        std::string home;      // "-": unset
        std::string dir, name;
    } cases[] = {
        {"start file", PICK_OPEN, start_folder + "/pick.sfc", true, "-", "-", start_folder,
         start_folder + "/pick.sfc"},
        {"start folder", PICK_OPEN, start_folder, true, "-", "-", start_folder, ""},
        {"folder request at a file", PICK_FOLDER, start_folder + "/pick.sfc", true, "-", "-", start_folder,
         ""},
        {"missing start: the ROM", PICK_OPEN, m_dir + "/nope.sfc", true, "-", "-", m_dir + "/rom", rom},
        {"no ROM: the AppImage's folder", PICK_SAVE, "", false, app + "/Pellory.AppImage", home, app, ""},
        {"AppImage folder missing: HOME", PICK_OPEN, "", false, m_dir + "/gone/x.AppImage", home, home, ""},
        {"AppImage naming a folder: its parent", PICK_OPEN, "", false, app, home, m_dir, ""},
        {"HOME naming nothing: the working folder", PICK_OPEN, "", false, "-", m_dir + "/nohome", cwd, ""},
        {"HOME unset: the working folder", PICK_OPEN, "", false, "-", "-", cwd, ""},
        {"HOME a file: its folder", PICK_FOLDER, "", false, "-", rom, m_dir + "/rom", ""},
    };
    for (const Case& c : cases) {
        PelloryScopedEnv a("VANTREL_APPIMAGE_PATH", c.appimage == "-" ? nullptr : c.appimage.c_str());
        PelloryScopedEnv h("HOME", c.home == "-" ? nullptr : c.home.c_str());
        // The reset follows the change of both variables, and comes again after the loop, so that
        // no case runs on values read for another.
        platform_env_reset();
        std::snprintf(model->rom_path, sizeof model->rom_path, "%s", c.with_rom ? rom.c_str() : "");
        // Path and flag are set together, so a case without a ROM has neither an old path nor a
        // flag that still claims one.
        model->rom_selected = c.with_rom;
        PickRequest r;
        r.kind = c.kind;
        r.start_path = c.start;
        // Called directly, without ui_pick, so the native layer plays no part. Each call replaces
        // the request that the previous case left open.
        open_builtin_picker(model.get(), std::move(r));
        EXPECT_EQ(std::string(g_picker.dir), c.dir) << c.what;
        EXPECT_EQ(std::string(g_picker.name), c.name) << c.what;
        EXPECT_TRUE(g_picker.focus_name) << c.what;
        // The request has no title, so the text shown comes from the kind.
        EXPECT_STREQ(g_picker.title, c.kind == PICK_FOLDER ? "Select folder"
                                     : c.kind == PICK_SAVE ? "Save file"
                                                           : "Select file")
            << c.what;
    }
    platform_env_reset();
}

// ---- ui_pick over the native layer -------------------------------------------------------------

TEST_F(PickerTest, NativeAnswersCompleteOnceAndFailuresFallBackToTheBrowser) {
    struct Case {
        const char* what;
        int answer;
        std::string path;
        bool falls_back;
        const char* completion;  // what the native call completes with; null: nothing yet
    } cases[] = {
        {"picked", 1, "/games/a.sfc", false, "/games/a.sfc"},
        {"cancelled", 0, "", false, "(null)"},
        {"failed", -1, "", true, nullptr},
        {"failed with 2", 2, "", true, nullptr},
        {"too long", 1, "/" + std::string(PATH_MAX + 10, 'a'), true, nullptr},
    };
    for (const Case& c : cases) {
        // A failure sets this flag and a later success does not clear it, so each case has to
        // start it afresh.
        g_native_picker_failed = false;
        s_fake.answer = c.answer;
        // The path of the last case has PATH_MAX + 11 characters. When it does not fit the
        // caller's buffer, fake_answer returns -1, and the request takes the same way as after a
        // failed dialog.
        s_fake.path = c.path;
        Done done;
        // The native call blocks, so on return either the completion has run or the browser holds
        // the request.
        ui_pick_file(nullptr, "Pick", {"*.sfc"}, "ROMs", done.fn());
        if (c.completion) {
            ASSERT_EQ(done.calls.size(), 1u) << c.what;
            EXPECT_EQ(done.calls[0], c.completion) << c.what;
        } else {
            EXPECT_TRUE(done.calls.empty()) << c.what << ": the browser completes later";
        }
        EXPECT_EQ(g_picker.open, c.falls_back) << c.what;
        EXPECT_EQ(g_native_picker_failed, c.falls_back) << c.what;
        if (c.falls_back) {
            EXPECT_STREQ(g_picker.title, "Pick");
            EXPECT_EQ(g_picker.patterns, std::vector<std::string>{"*.sfc"});
            // Plays the user's choice in the browser that took over. It also closes the browser,
            // which the next case needs for its own check of g_picker.open.
            builtin_picker_finish("/from/browser.sfc");
            ASSERT_EQ(done.calls.size(), 1u) << c.what << ": one completion, from the browser";
            EXPECT_EQ(done.calls[0], "/from/browser.sfc");
        }
    }
    // Once set, the flag stays set through later successes.
    s_fake.answer = -1;
    ui_pick_folder(nullptr, "Folder", nullptr);
    // This request was made without a completion, so finishing it must cope with an empty one.
    builtin_picker_finish(nullptr);
    s_fake.answer = 1;
    s_fake.path = "/games";
    Done done;
    ui_pick_folder(nullptr, "Folder", done.fn());
    EXPECT_TRUE(g_native_picker_failed);
    EXPECT_EQ(done.calls, std::vector<std::string>{"/games"});
}

// Follows the arguments from ui_pick to the layer's three entry points, then shows that an
// unavailable layer is not asked.
TEST_F(PickerTest, RequestsReachTheNativeLayerAsTheirKind) {
    s_fake.answer = 0;
    ui_pick_file(nullptr, nullptr, {}, nullptr, nullptr);  // an empty completion is not called
    EXPECT_EQ(s_fake.kind_called, 0);
    // A missing title, a missing label and an empty pattern list all reach the layer as null
    // pointers, not as empty strings or an empty array.
    EXPECT_TRUE(s_fake.title_null && s_fake.label_null && s_fake.patterns_null);
    EXPECT_EQ(s_fake.count, 0);

    PickRequest save;
    save.kind = PICK_SAVE;
    save.title = "Create new memory card";
    save.patterns = {"*.mcd", "*.mcr", "*.mc"};
    save.filter_label = "PS1 memory card (.mcd)";
    ui_pick(nullptr, std::move(save));
    // Kind 1 is recorded by fake_save alone, so this shows that a save request does not end in the
    // open dialog.
    EXPECT_EQ(s_fake.kind_called, 1);
    EXPECT_FALSE(s_fake.title_null || s_fake.label_null);
    EXPECT_EQ(s_fake.patterns, (std::vector<std::string>{"*.mcd", "*.mcr", "*.mc"}));

    ui_pick_folder(nullptr, "", nullptr);
    EXPECT_EQ(s_fake.kind_called, 2);
    EXPECT_TRUE(s_fake.title_null) << "an empty title reaches the layer as null";
    // One call for each of the three requests so far; the check after the next request expects the
    // same number.
    EXPECT_EQ(s_fake.calls, 3);

    s_fake.available = 0;  // no native dialog: the browser, without asking the layer
    ui_pick_folder(nullptr, "", nullptr);
    EXPECT_EQ(s_fake.calls, 3);
    EXPECT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "Select folder");
    // Having no dialog is not a failed dialog, so the browser opens without the flag being set.
    EXPECT_FALSE(g_native_picker_failed);
}

// Through the launcher's own native layer and a fake zenity on PATH.
TEST_F(PickerTest, RealDialogToolAnswersEndInAPickACancelOrTheBrowser) {
    const std::string bin = m_root + "/bin";
    fs::create_directories(bin);
    // PATH holds this one folder, so a dialog tool installed on the machine is not found in place
    // of the fake.
    PelloryScopedEnv path("PATH", bin.c_str());
    PelloryScopedEnv display("DISPLAY", ":pellory-test");
    platform_env_reset();
    // SetUp installed the fake layer; null takes it out again, so the requests below run a real
    // process.
    ui_pick_set_native(nullptr);
    PelloryFakeDialogTool zenity(bin, "zenity");
    const std::string rom = m_dir + "/Real Game.sfc";
    touch(rom);
    // Status 0 with a usable path is a pick and status 1 a cancel. The rest goes to the browser:
    // another status even with a good path printed, or status 0 with no output, garbage or too
    // long a path.
    struct Case {
        const char* what;
        std::string output;
        int status;
        const char* completion;  // null: the browser took the request
    } cases[] = {
        {"picked", rom + "\n", 0, nullptr},
        {"cancelled", "", 1, "(null)"},
        {"exit 5", rom + "\n", 5, nullptr},
        {"nothing printed", "", 0, nullptr},
        {"garbage", "\x01\x02 not a path\n", 0, nullptr},
        {"a 5,000-byte path", "/" + std::string(4999, 'p') + "\n", 0, nullptr},
    };
    // The table has null here, which would mean that the browser took the request. The pointer
    // stays valid because rom is not changed afterwards.
    cases[0].completion = rom.c_str();
    for (const Case& c : cases) {
        g_native_picker_failed = false;
        zenity.answer(c.output, c.status);
        Done done;
        ui_pick_file(nullptr, "Pick", {"*.sfc"}, "ROMs", done.fn());
        if (c.completion) {
            EXPECT_EQ(done.calls, std::vector<std::string>{c.completion}) << c.what;
            EXPECT_FALSE(g_picker.open) << c.what;
            EXPECT_FALSE(g_native_picker_failed) << c.what;
        } else {
            EXPECT_TRUE(done.calls.empty()) << c.what;
            EXPECT_TRUE(g_picker.open) << c.what;
            EXPECT_TRUE(g_native_picker_failed) << c.what;
            // Cancelling in the browser closes it for the next case and shows that the request
            // kept its completion, which is called once with null.
            builtin_picker_finish(nullptr);
            EXPECT_EQ(done.calls, std::vector<std::string>{"(null)"}) << c.what;
        }
    }
    // One request to the tool for each case: a failed dialog goes to the browser without a second
    // try.
    EXPECT_EQ(zenity.file_requests().size(), std::size(cases));
    platform_env_reset();
}

// ---- the browser's flows -----------------------------------------------------------------------

TEST_F(PickerTest, OpenFlowTakesARowOrANameTypedRelativeToTheShownFolder) {
    touch(m_dir + "/one.sfc");
    touch(m_dir + "/two.sfc");
    touch(m_dir + "/skip.txt");
    fs::create_directories(m_dir + "/sub");
    touch(m_dir + "/sub/deep.sfc");
    Done done;
    open_request(PICK_OPEN, {"*.sfc"}, "SNES ROM", done.fn(), m_dir);
    browser_frame();
    // A row's id is "##" and its full path, so a test names the row by path and not by the text
    // shown.
    EXPECT_TRUE(ui.find(("##" + m_dir + "/one.sfc").c_str()));
    EXPECT_FALSE(ui.find(("##" + m_dir + "/skip.txt").c_str())) << "filtered out";
    EXPECT_TRUE(drew("Showing: SNES ROM"));

    // A typed name that matches nothing, then one relative to the shown folder.
    type_into("##builtin_picker_selected", "skip.txt", false);
    // skip.txt exists in the shown folder but does not match "*.sfc". A typed name has to pass the
    // filter as well, and the refusal leaves the request open.
    ASSERT_TRUE(press("Use selected file"));
    EXPECT_TRUE(drew("Select an existing file matching: SNES ROM"));
    EXPECT_TRUE(done.calls.empty());
    // The refused name is still in the field, and typing would add to it.
    g_picker.name[0] = '\0';
    type_into("##builtin_picker_selected", "two.sfc", false);
    ASSERT_TRUE(press("Use selected file"));
    // The bare name was joined to the shown folder, so the completion gets a full path.
    EXPECT_EQ(done.calls, std::vector<std::string>{m_dir + "/two.sfc"});
    EXPECT_FALSE(g_picker.open);

    // Into a folder by its row, then a file by its row.
    Done second;
    open_request(PICK_OPEN, {"*.sfc"}, nullptr, second.fn(), m_dir);
    // A press on a folder's row enters it, while a press on a file's row below only fills in the
    // name; neither completes the request.
    ASSERT_TRUE(press(("##" + m_dir + "/sub").c_str()));
    EXPECT_EQ(std::string(g_picker.dir), m_dir + "/sub");
    ASSERT_TRUE(press(("##" + m_dir + "/sub/deep.sfc").c_str()));
    EXPECT_EQ(std::string(g_picker.name), m_dir + "/sub/deep.sfc");
    ASSERT_TRUE(press("Up"));
    EXPECT_EQ(std::string(g_picker.dir), m_dir);
    EXPECT_STREQ(g_picker.name, "") << "Up clears the name";
    // The name is empty after Up, so this press is refused. The request was opened without a
    // label, so the message is the general one.
    ASSERT_TRUE(press("Use selected file"));
    EXPECT_TRUE(drew("Select an existing file of the right type."));
    ASSERT_TRUE(press("Cancel"));
    EXPECT_EQ(second.calls, std::vector<std::string>{"(null)"});
    EXPECT_FALSE(g_picker.open);
}

// Goes through the refusals of a save request one by one: no name, a folder, a missing folder.
// Then come an existing file, which needs a second press, and a new one, which does not.
TEST_F(PickerTest, SaveFlowAsksBeforeOverwritingAndRefusesAFolder) {
    touch(m_dir + "/card.mcd");
    // The folder's name matches the pattern, so the refusal below has to come from what it is and
    // not from its ending.
    fs::create_directories(m_dir + "/cards.mcd");
    Done done;
    open_request(PICK_SAVE, {"*.mcd"}, nullptr, done.fn(), m_dir);
    browser_frame();
    EXPECT_TRUE(drew("Save as"));

    ASSERT_TRUE(press("Save here"));
    EXPECT_TRUE(drew("Type a file name to save as."));

    type_into("##builtin_picker_selected", "cards.mcd", false);
    ASSERT_TRUE(press("Save here"));
    EXPECT_TRUE(drew("That is a folder; type a file name."));
    EXPECT_TRUE(done.calls.empty());

    g_picker.name[0] = '\0';
    // A typed name may lead into another folder, but that folder has to exist: the browser refuses
    // it rather than creating it.
    type_into("##builtin_picker_selected", "missing/x.mcd", false);
    ASSERT_TRUE(press("Save here"));
    EXPECT_TRUE(drew("That folder does not exist."));

    g_picker.name[0] = '\0';
    type_into("##builtin_picker_selected", "card.mcd", false);
    // The first press completes nothing. It sets confirm_overwrite, and the button then reads
    // Overwrite in place of Save here.
    ASSERT_TRUE(press("Save here"));
    EXPECT_TRUE(drew("That file already exists. Press Overwrite to replace it."));
    EXPECT_TRUE(ui.find("Overwrite"));
    EXPECT_FALSE(ui.find("Save here"));
    // An edit of the name turns the question back.
    type_into("##builtin_picker_selected", "x", false);
    EXPECT_TRUE(ui.find("Save here"));
    EXPECT_FALSE(g_picker.confirm_overwrite);
    // With the "x" removed the name is the one asked about before, yet the question has to be put
    // again, as the next two presses show.
    ui.key(ImGuiKey_Backspace);
    EXPECT_STREQ(g_picker.name, "card.mcd");
    ASSERT_TRUE(press("Save here"));
    ASSERT_TRUE(press("Overwrite"));
    EXPECT_EQ(done.calls, std::vector<std::string>{m_dir + "/card.mcd"});

    // A new name is taken at once; nothing was written by the browser itself.
    Done fresh;
    // Nothing matches an existing file here, so a single press completes the request, and with no
    // patterns the ending is free.
    open_request(PICK_SAVE, {}, nullptr, fresh.fn(), m_dir);
    type_into("##builtin_picker_selected", "new.mcd", false);
    ASSERT_TRUE(press("Save here"));
    EXPECT_EQ(fresh.calls, std::vector<std::string>{m_dir + "/new.mcd"});
    EXPECT_FALSE(fs::exists(m_dir + "/new.mcd"));
}

// A folder request returns the shown folder itself, so there is no name field and what counts is
// the text of the folder field.
TEST_F(PickerTest, FolderFlowListsFoldersAndFollowsTheTypedFolder) {
    fs::create_directories(m_dir + "/a");
    fs::create_directories(m_dir + "/b");
    touch(m_dir + "/f.sfc");
    Done done;
    open_request(PICK_FOLDER, {}, nullptr, done.fn(), m_dir);
    browser_frame();
    EXPECT_TRUE(ui.find(("##" + m_dir + "/a").c_str()));
    EXPECT_FALSE(ui.find(("##" + m_dir + "/f.sfc").c_str()));
    EXPECT_FALSE(ui.find("##builtin_picker_selected")) << "no name row";

    // Typing a missing folder and Enter: its message, not replaced by the listing's.
    g_picker.dir[0] = '\0';
    type_into("##builtin_picker_directory", (m_dir + "/zz").c_str(), true);
    // Two messages compete after Enter: the one for the typed folder and the one the failed
    // listing would set. The first has to survive the frames that follow.
    EXPECT_TRUE(drew("That folder does not exist or cannot be opened."));
    EXPECT_FALSE(drew("Unable to open this folder."));
    // The button checks the folder again, so a missing one is refused here too and the request
    // stays open.
    ASSERT_TRUE(press("Use this folder"));
    EXPECT_TRUE(drew("Open an existing folder first."));

    // Back to an existing folder: Enter clears the message and the listing follows.
    g_picker.dir[0] = '\0';
    g_picker.message[0] = '\0';
    type_into("##builtin_picker_directory", (m_dir + "/a").c_str(), true);
    EXPECT_STREQ(g_picker.message, "");
    ASSERT_TRUE(press("Use this folder"));
    EXPECT_EQ(done.calls, std::vector<std::string>{m_dir + "/a"});
}

// The message about a folder that cannot be opened is set by the listing, but a later good listing
// does not remove it; a press such as Home does.
TEST_F(PickerTest, AFileAsFolderShowsUnableToOpenUntilAnActionClearsIt) {
    touch(m_dir + "/plain.sfc");
    Done done;
    open_request(PICK_OPEN, {}, nullptr, done.fn(), m_dir);
    // Written straight into the buffer, so the listing meets a file in place of a folder without
    // Enter being pressed.
    std::snprintf(g_picker.dir, sizeof g_picker.dir, "%s/plain.sfc", m_dir.c_str());
    browser_frame();
    EXPECT_STREQ(g_picker.message, "Unable to open this folder.");
    std::snprintf(g_picker.dir, sizeof g_picker.dir, "%s", m_dir.c_str());
    browser_frame();
    EXPECT_STREQ(g_picker.message, "Unable to open this folder.") << "stays until an action";
    ASSERT_TRUE(press("Home"));  // HOME is set in tests
    EXPECT_STREQ(g_picker.message, "");

    // "Up" on a bare one-word folder text does nothing; at the root it stays at the root.
    std::snprintf(g_picker.dir, sizeof g_picker.dir, "%s", "word");
    // "word" has no separator and so no parent to go to; the text is left as it is.
    ASSERT_TRUE(press("Up"));
    EXPECT_STREQ(g_picker.dir, "word");
    std::snprintf(g_picker.dir, sizeof g_picker.dir, "%s", "/");
    ASSERT_TRUE(press("Up"));
    EXPECT_STREQ(g_picker.dir, "/");
    // m_dir is m_root + "/files", so Up from "<m_root>/files/" has to give m_root. Cutting at the
    // last separator alone would stop at m_dir.
    std::snprintf(g_picker.dir, sizeof g_picker.dir, "%s/", m_dir.c_str());
    ASSERT_TRUE(press("Up"));
    EXPECT_EQ(std::string(g_picker.dir), m_root) << "a trailing separator is not a level";
}

// There is one browser and one open request. A second request takes its place, and the first
// caller hears nothing, not even a cancel.
TEST_F(PickerTest, ASecondRequestReplacesTheFirstWhoseCompletionIsNeverCalled) {
    Done first, second;
    open_request(PICK_OPEN, {"*.sfc"}, "ROMs", first.fn(), m_dir);
    // This request has neither patterns nor a label, so the two checks below show that nothing of
    // the first one is left behind.
    open_request(PICK_FOLDER, {}, nullptr, second.fn(), m_dir);
    EXPECT_TRUE(g_picker.patterns.empty());
    EXPECT_TRUE(g_picker.filter_label.empty());
    ASSERT_TRUE(press("Cancel"));
    EXPECT_TRUE(first.calls.empty());
    EXPECT_EQ(second.calls, std::vector<std::string>{"(null)"});

    // A completion may open the next request at once.
    Done third;
    open_request(
        PICK_OPEN, {}, nullptr,
        [&](const char*) {
            PickRequest next;
            next.kind = PICK_FOLDER;
            next.on_done = third.fn();
            // builtin_picker_finish has to let go of the old request before it calls the
            // completion, or it would close the one opened here.
            open_builtin_picker(nullptr, std::move(next));
        },
        m_dir);
    builtin_picker_finish(nullptr);
    EXPECT_TRUE(g_picker.open);
    EXPECT_EQ(g_picker.kind, PICK_FOLDER);
    builtin_picker_finish("/x");
    EXPECT_EQ(third.calls, std::vector<std::string>{"/x"});
}

TEST_F(PickerTest, AnEntryTooLongForTheFieldsIsRefusedNotCut) {
    // Nested folders 960 bytes deep, whatever the temporary folder's path: the folder fits the
    // 1,024-byte fields, the full paths of its entries (over 1,060 bytes) do not.
    constexpr size_t kDepth = 960;
    // The nesting needs room for at least one more folder name, so a long temporary path stops the
    // test here with a message.
    ASSERT_LT(m_dir.size() + 2, kDepth) << "the temporary folder's path leaves no room: " << m_dir;
    std::string deep = m_dir;
    while (deep.size() + 62 < kDepth) deep += "/" + std::string(60, 'd');
    // The last folder fills the path up to exactly 960 bytes. If the loop stopped at 905, this
    // adds a '/' and 960 - 905 - 1 = 54 letters.
    deep += "/" + std::string(kDepth - deep.size() - 1, 'd');
    fs::create_directories(deep);
    // The folder's path has 960 + 1 + 100 = 1,061 bytes and the file's 1,065, both more than the
    // 1,023 a field can hold beside its terminator.
    const std::string long_dir = deep + "/" + std::string(100, 'e');
    const std::string long_file = deep + "/" + std::string(100, 'f') + ".sfc";
    fs::create_directories(long_dir);
    touch(long_file);
    Done done;
    ASSERT_LT(deep.size(), sizeof g_picker.dir);
    // A start inside the too-long folder is not cut: the browser starts in the working folder.
    open_request(PICK_OPEN, {}, nullptr, nullptr, long_dir);
    char cwd[PATH_MAX];
    ASSERT_TRUE(platform_get_cwd(cwd, sizeof cwd));
    EXPECT_STREQ(g_picker.dir, cwd);
    EXPECT_STREQ(g_picker.name, "");
    open_request(PICK_OPEN, {}, nullptr, done.fn(), m_dir);
    // The deep folder itself fits, so it can be shown and its rows pressed; only the step to one
    // of its entries goes over the limit.
    std::snprintf(g_picker.dir, sizeof g_picker.dir, "%s", deep.c_str());
    ASSERT_TRUE(press(("##" + long_file).c_str()));
    EXPECT_STREQ(g_picker.message, "That path is too long.");
    EXPECT_STREQ(g_picker.name, "");
    // A folder that is too long is refused like a file. A path cut to the field's size would name
    // another place or nothing.
    ASSERT_TRUE(press(("##" + long_dir).c_str()));
    EXPECT_EQ(std::string(g_picker.dir), deep) << "not entered";
}

TEST_F(PickerTest, TheListingFollowsOutsideChangesWithinHalfASecond) {
    touch(m_dir + "/first.sfc");
    Done done;
    open_request(PICK_OPEN, {}, nullptr, done.fn(), m_dir);
    browser_frame();
    EXPECT_TRUE(ui.find(("##" + m_dir + "/first.sfc").c_str()));
    touch(m_dir + "/later.sfc");
    browser_frame();
    // The file already exists, but the next frame still shows the listing read before it was made.
    EXPECT_FALSE(ui.find(("##" + m_dir + "/later.sfc").c_str())) << "the cached listing";
    // At 60 frames a second half a second is 30 frames; 40 frames are about 0.67 s, enough for the
    // listing to be read again.
    for (int i = 0; i < 40; i++) browser_frame();  // 40 frames of 1/60 s
    EXPECT_TRUE(ui.find(("##" + m_dir + "/later.sfc").c_str()));
    // A change of the folder text lists the new folder on the same frame.
    fs::create_directories(m_dir + "/sub");
    touch(m_dir + "/sub/inner.sfc");
    // The cached listing belongs to the old folder text, so a change of the text must not wait for
    // the half second.
    std::snprintf(g_picker.dir, sizeof g_picker.dir, "%s/sub", m_dir.c_str());
    browser_frame();
    EXPECT_TRUE(ui.find(("##" + m_dir + "/sub/inner.sfc").c_str()));
}

}  // namespace

// ---- ROM, disc and BIOS requests ----------------------------------------------------------------

namespace {

// Checks the request as built, before a dialog or the browser sees it. The start is the chosen ROM
// if it is an existing file, else the hint if that is one, else empty.
TEST_F(PickerTest, GameFileRequestsTakeTitlePatternsAndAnExistingStart) {
    const std::string rom = m_dir + "/chosen.sfc";
    const std::string hint = m_dir + "/hint.cue";
    touch(rom);
    touch(hint);
    build();
    // Four entries, but the call below passes a count of 3: the null is skipped yet still counted,
    // so "*.smc" is taken and "*.fig" is not.
    const char* patterns[] = {"*.sfc", nullptr, "*.smc", "*.fig"};
    struct Case {
        const char* what;
        const char* title;
        std::string rom;   // the model's chosen ROM
        std::string hint;  // VANTREL_DISC_HINT; "-" unset
        std::string start;
    } cases[] = {
        {"chosen ROM", "Select ROM", rom, hint, rom},
        {"no title", "", rom, "-", rom},
        {"null title", nullptr, rom, "-", rom},
        {"ROM deleted: the hint", "T", m_dir + "/deleted.sfc", hint, hint},
        {"ROM a folder: the hint", "T", m_dir, hint, hint},
        {"hint a folder: none", "T", "", m_dir, ""},
        {"hint missing: none", "T", "", m_dir + "/gone.cue", ""},
    };
    for (const Case& c : cases) {
        PelloryScopedEnv h("VANTREL_DISC_HINT", c.hint == "-" ? nullptr : c.hint.c_str());
        platform_env_reset();
        std::snprintf(model->rom_path, sizeof model->rom_path, "%s", c.rom.c_str());
        // The flag follows the path, so a deleted ROM and a folder still count as selected. It is
        // the check of the file that has to turn them down.
        model->rom_selected = !c.rom.empty();
        const PickRequest r = rom_pick_request(model.get(), c.title, patterns, 3, "SNES", true);
        EXPECT_EQ(r.kind, PICK_OPEN) << c.what;
        // A null and an empty title both give the default text.
        EXPECT_EQ(r.title, c.title && *c.title ? c.title : "Select game file") << c.what;
        EXPECT_EQ(r.patterns, (std::vector<std::string>{"*.sfc", "*.smc"})) << "nulls skipped, count kept";
        EXPECT_EQ(r.filter_label, "SNES");
        EXPECT_TRUE(r.embedded);
        EXPECT_EQ(r.start_path, c.start) << c.what;
    }
    platform_env_reset();
    // A null array with a count of 5 must give no patterns rather than be read, and a null model
    // must be accepted as well.
    EXPECT_TRUE(rom_pick_request(nullptr, "T", nullptr, 5, nullptr, false).patterns.empty());
}

// The host's patterns and label replace those of the profile. A profile with neither gives a count
// of 0 and a null label.
TEST_F(PickerTest, GamePatternsComeFromTheHostElseTheProfile) {
    build();
    const char* host[] = {"*.iso"};
    struct Case {
        const char* profile;  // the profile's id
        bool host;
        std::vector<std::string> patterns;
        const char* label;
    } cases[] = {
        {"snes", false, {"*.sfc", "*.smc", "*.fig", "*.swc"}, "SNES ROM (.sfc .smc .fig .swc)"},
        {"vod",
         false,
         {"*.cue", "*.bin", "*.car", "*.sbi", "*.chd"},
         "PlayStation disc / SBI (.cue/.bin/.car/.sbi/.chd)"},
        {"n64", false, {"*.z64", "*.n64", "*.v64"}, "N64 ROM (.z64 .n64 .v64)"},
        {"nes", false, {"*.nes"}, "NES ROM (.nes)"},
        {"genesis", false, {"*.bin", "*.md", "*.gen", "*.smd"}, "Sega Genesis ROM (.bin/.md/.gen/.smd)"},
        {"gb", false, {"*.gb", "*.gbc", "*.sgb"}, "Game Boy ROM (.gb/.gbc)"},
        {"gbc", false, {"*.gb", "*.gbc", "*.sgb"}, "Game Boy Color ROM (.gbc/.gb)"},
        {"gba", false, {"*.gba", "*.agb", "*.bin"}, "Game Boy Advance ROM (.gba)"},
        {"nds", false, {"*.nds", "*.srl"}, "Nintendo DS ROM (.nds .srl)"},
        {"vb", false, {}, nullptr},
        {"smsgg", false, {}, nullptr},
        {"vb", true, {"*.iso"}, "Host discs"},
    };
    const LauncherSystemProfile* profiles[] = {
        &kSystemProfileSnes,    &kSystemProfileVod, &kSystemProfileN64,   &kSystemProfileNes,
        &kSystemProfileGenesis, &kSystemProfileGb,  &kSystemProfileGbc,   &kSystemProfileGba,
        &kSystemProfileNds,     &kSystemProfile_vb, &kSystemProfile_smsgg};
    for (const Case& c : cases) {
        // Cleared first, so an id that no profile has stops at the ASSERT below and does not pass
        // with the profile of the case before.
        model->profile = nullptr;
        for (const LauncherSystemProfile* p : profiles)
            if (std::strcmp(p->id, c.profile) == 0) model->profile = p;
        ASSERT_TRUE(model->profile) << c.profile;
        model->media_patterns = c.host ? host : nullptr;
        model->media_pattern_count = c.host ? 1 : 0;
        model->media_picker_label = c.host ? "Host discs" : nullptr;
        const GamePatterns g = game_file_patterns(model.get());
        std::vector<std::string> got;
        for (int i = 0; i < g.count; i++) got.emplace_back(g.patterns[i]);
        EXPECT_EQ(got, c.patterns) << c.profile;
        // EXPECT_STREQ takes two null pointers as equal, which the profiles without a label need.
        EXPECT_STREQ(g.filter_label, c.label) << c.profile;
    }
}

// Three requests follow one another, each replacing the one still open: one with the defaults, one
// with the host's patterns and a working path, one with a missing path.
TEST_F(PickerTest, BiosRequestsDefaultTheirPatternsAndStartAtTheWorkingPath) {
    const std::string bios = m_dir + "/bios/scph.bin";
    fs::create_directories(m_dir + "/bios");
    touch(bios);
    build();
    s_fake.available = 0;
    request_bios_picker(model.get(), "", false);
    EXPECT_STREQ(g_picker.title, "Select BIOS file");
    EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.bin", "*.rom"}));
    EXPECT_EQ(g_picker.filter_label, "BIOS image (.bin .rom)");

    const char* host[] = {"*.BIN", nullptr, "*.img"};
    model->bios_patterns = host;
    // The count includes the null in the middle, which is skipped, so two patterns reach the
    // browser.
    model->bios_pattern_count = 3;
    std::snprintf(model->settings.bios_path, sizeof model->settings.bios_path, "%s", bios.c_str());
    request_bios_picker(model.get(), "Select PlayStation BIOS (SCPH1001.BIN)", true);
    EXPECT_STREQ(g_picker.title, "Select PlayStation BIOS (SCPH1001.BIN)");
    EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.BIN", "*.img"}));
    // With the host's own patterns the label names no endings, since the default's ".bin .rom"
    // would not fit them.
    EXPECT_EQ(g_picker.filter_label, "BIOS image");
    EXPECT_TRUE(g_picker.embedded);
    EXPECT_EQ(std::string(g_picker.dir), m_dir + "/bios") << "starts at the working BIOS path";
    EXPECT_EQ(std::string(g_picker.name), bios);

    // A missing BIOS path is handed on unchecked; the browser then chooses its own start.
    std::snprintf(model->settings.bios_path, sizeof model->settings.bios_path, "%s/gone.bin", m_dir.c_str());
    request_bios_picker(model.get(), nullptr, false);
    // The missing file's folder exists, but it is not used as a start: a path that is not there is
    // passed over as a whole.
    EXPECT_NE(std::string(g_picker.dir), m_dir);
}

// Covers both ways into the model: the native layer, which completes during the request, and the
// browser, which completes later.
TEST_F(PickerTest, PickedGameFilesReachTheModelAndCancelsChangeNothing) {
    const std::string rom = m_dir + "/picked.sfc";
    std::ofstream(rom) << std::string(0x8000, '\0');
    build();
    // A cancel comes first, while the model has no ROM yet, so an empty path afterwards shows that
    // null was not taken as a choice.
    s_fake.answer = 0;
    request_rom_picker(model.get(), "Select ROM", nullptr, 0, nullptr, false);
    EXPECT_STREQ(launcher_model_rom_path(model.get()), "");

    s_fake.answer = 1;
    s_fake.path = rom;
    request_rom_picker(model.get(), "Select ROM", nullptr, 0, nullptr, false);
    // The native answer is in the model as soon as the request returns; no frame has to be drawn.
    EXPECT_EQ(std::string(model->rom_path), rom);

    // Through the built-in browser, on a later frame.
    s_fake.available = 0;
    const std::string disc = m_dir + "/disc2.cue";
    touch(disc);
    // Slots count from 0, so index 1 below is the second disc, and a count of 2 makes that slot
    // exist.
    model->disc_count = 2;
    request_disc_slot_picker(model.get(), 1, "Select Disc 2", nullptr, 0, nullptr, false);
    ASSERT_TRUE(g_picker.open);
    // Stands for a choice in the browser. The completion has to remember the slot, since only the
    // path is handed to it here.
    builtin_picker_finish(disc.c_str());
    EXPECT_EQ(std::string(launcher_model_disc_path(model.get(), 1)), disc);
}

}  // namespace
