// Guards the code-generation host's toolchain side against a project root chosen by the working
// folder or a root without its marker, a pack missed or taken from a dot-folder, activation that
// leaks into this process or grows PATH, a wrong tool or message when something is missing, an
// unchecked or damaged download unpacked, an old pack lost to a bad zip, a nested pack whose links
// lead out of the folder it is installed in, an unpacking the job's cancel does not stop, and
// release records and versions misread.
#include "launcher/codegen_host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "launcher/launcher_files.h"
#include "launcher/launcher_jobs.h"
#include "launcher_model_fixture.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_time.h"
#include "runtime/checksum.h"
#include "test_support.h"
#include "test_wait.h"

namespace {

namespace fs = std::filesystem;
using namespace codegen_host;

// The download fixture serves its zip under this name, looks for the digest at this name plus
// ".sha256", and counts requests by it. Two expected messages below spell the name out in full, so
// a change here has to be made there as well.
constexpr const char* kAsset = "cmake-clang-v1-linux-x64.zip";

// The mode is set with chmod after the write, so the umask has no say in whether a fake tool is
// executable. An ASSERT in a helper ends only the helper: the test is marked failed, but the
// calling code runs on.
void write_file(const std::string& path, const std::string& text, unsigned mode = 0644) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(platform_write_file_atomic(path.c_str(), text.data(), text.size())) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// A pack as the layout has it; the tools are shell scripts that record their environment.
void make_pack(const std::string& pack, bool python = true, bool clang = true) {
    write_file(pack + "/bin/cmake", "#!/bin/sh\nenv > \"$1\"\n", 0755);
    if (clang) {
        write_file(pack + "/bin/clang", "#!/bin/sh\n", 0755);
        write_file(pack + "/bin/clang++", "#!/bin/sh\n", 0755);
    }
    if (python) write_file(pack + "/python/bin/python3", "#!/bin/sh\n", 0755);
    write_file(pack + "/tavrik-toolchain.json", R"({"version": "1.2"})");
}

// Gives 64 lower-case hex digits, high half of each byte first: 0xa7 becomes 'a' (0xa7 >> 4 = 10)
// and then '7'. A file that cannot be hashed gives an empty string.
std::string hex_digest(const std::string& path) {
    uint8_t d[32];
    if (!sha256_compute_file(path.c_str(), d)) return "";
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// The pack's zip entries: cmake script, clang and an interpreter under `prefix`.
std::string pack_entries(const std::string& prefix, const std::string& version = "2.0") {
    // The text is a JSON list in which the version file's content is itself a JSON string, hence
    // the backslashes the raw literals keep. A prefix must bring its own slash: "tc/" gives
    // "tc/bin/cmake", while "" puts bin/ at the top of the zip. There is no clang++ entry, so a
    // pack made from these entries has to be usable with clang alone.
    return R"([{"name": ")" + prefix + R"(bin/cmake", "data": "#!/bin/sh\n", "mode": "755"},
               {"name": ")" +
           prefix + R"(bin/clang", "data": "#!/bin/sh\n", "mode": "755"},
               {"name": ")" +
           prefix + R"(python/bin/python3", "data": "#!/bin/sh\n", "mode": "755"},
               {"name": ")" +
           prefix + R"(tavrik-toolchain.json", "data": "{\"version\": \")" + version + R"(\"}"}])";
}

// The entry list `list` with the entries `more` added.
std::string plus(const std::string& list, const std::string& more) {
    // Cuts the list at its last ']' and closes it again after the new entry: "[a]" and "b" give
    // "[a, b]". The list must already hold an entry, since "[]" would become "[, b]", which is not
    // JSON.
    return list.substr(0, list.rfind(']')) + ", " + more + "]";
}

// Fixture that gives each test its own folder and takes away what the host could otherwise find on
// the developer's machine: the variables it reads, the executable's folder and the release
// service. Tests then put back just the places they are about.
class CodegenHost : public ::testing::Test {
   protected:
    void SetUp() override {
        m_dir = pellory_test_temp_dir("codegen");
        // A null value unsets the variable. HOME and the data folders are in the list because a
        // pack really installed there would be found in a cache base. PATH is left out on purpose:
        // one test wants the machine's own tools, and the zip fixtures need its python3. Tests
        // that want neither call empty_path().
        for (const char* name : {"TAVRIK_TOOLCHAIN_CACHE", "TAVRIK_DATA_HOME", "LOCALAPPDATA",
                                 "XDG_DATA_HOME", "HOME", "TAVRIK_TOOLCHAIN_DIR", "CMAKE", "PYTHON",
                                 "PELLORY_PROJECT_ROOT", "CC", "CXX", "PYTHONNOUSERSITE"})
            m_env.push_back(std::make_unique<PelloryScopedEnv>(name, nullptr));
        load_config(nullptr);
        // The host looks for both the project root and a toolchain pack starting from this global,
        // so it is emptied to keep the test program's own folder out of the search. Tests that
        // need it write a path into it.
        g_exe_dir[0] = 0;
        m_saved_service = release_service();
        // With no service named, a test that asks for a download gets an error and no request goes
        // out. The download fixture names its local server afterwards, and TearDown puts back the
        // service saved on the line before.
        set_release_service(ReleaseService{});
    }
    void TearDown() override {
        set_release_service(m_saved_service);
        load_config(nullptr);
        m_env.clear();
    }
    // The override is stored in m_env so that it outlives this call and holds until TearDown.
    // Loops that need a value for a single case use a local PelloryScopedEnv instead, which ends
    // with the pass.
    void set_env(const char* name, const std::string& value) {
        m_env.push_back(std::make_unique<PelloryScopedEnv>(name, value.c_str()));
    }
    // A PATH holding only an empty folder: no cmake, python or compiler of the machine.
    void empty_path() {
        fs::create_directories(m_dir + "/emptybin");
        set_env("PATH", m_dir + "/emptybin");
    }
    std::string m_dir;
    std::vector<std::unique_ptr<PelloryScopedEnv>> m_env;
    ReleaseService m_saved_service;
};

// ---- project root ----------------------------------------------------------------------------

TEST_F(CodegenHost, RootComesFromTheVariableOrTheExecutablesFolderOnly) {
    // The marker is vantrel/bank00.cfg. A folder with the command-line script but without that
    // file must not be taken for a root.
    auto make_root = [&](const std::string& root, bool marker) {
        write_file(root + "/pellory/pellory_cli.py", "");
        if (marker) write_file(root + "/vantrel/bank00.cfg", "");
    };
    const std::string real = m_dir + "/real";
    make_root(real, true);
    make_root(m_dir + "/nomarker", false);
    write_file(m_dir + "/afile", "");
    // The executable seven folders below a root: found; eight below: not.
    const std::string deep7 = real + "/1/2/3/4/5/6/7";
    const std::string deep8 = real + "/1/2/3/4/5/6/7/8";
    // Creating the deeper folder creates the seven-deep one on the way, so both start points
    // exist.
    fs::create_directories(deep8);

    struct Case {
        const char* label;
        std::string root_var;  // empty: unset
        std::string exe_dir;
        bool found;
        std::string expected;
    };
    // In the second row the variable names a real folder without the marker, so it is passed over
    // and the search goes on from the executable's folder. A root found at the start folder keeps
    // the slash it was given ("real/"), while one reached by climbing has none, although that
    // search also started from a path ending in a slash. The two depth rows fix the limit from
    // both sides: seven steps up still reach the root, eight do not.
    const std::vector<Case> cases = {
        {"variable", real, "", true, real},
        {"variable_without_marker", m_dir + "/nomarker", deep7, true, real},
        {"variable_is_a_file", m_dir + "/afile", "", false, ""},
        {"variable_missing_folder", m_dir + "/absent", "", false, ""},
        {"variable_too_long", m_dir + "/" + std::string(1400, 'x'), "", false, ""},
        {"exe_dir_itself", "", real + "/", true, real + "/"},
        {"seven_up", "", deep7 + "/", true, real},
        {"eight_up", "", deep8, false, ""},
        {"nothing", "", "", false, ""},
    };
    for (const Case& c : cases) {
        PelloryScopedEnv var("PELLORY_PROJECT_ROOT", c.root_var.empty() ? nullptr : c.root_var.c_str());
        std::snprintf(g_exe_dir, sizeof g_exe_dir, "%s", c.exe_dir.c_str());
        // Cleared for each case because the expected text is compared on a miss too. Without this,
        // the root found by the row before would still be there and fail the next "not found" row.
        g_project_root[0] = 0;
        EXPECT_EQ(discover_project_root(), c.found ? 1 : 0) << c.label;
        EXPECT_EQ(std::string(g_project_root), c.expected) << c.label;
    }

    // Standing in a project root decides nothing.
    char cwd[4096];
    // The working folder belongs to the whole process, so the old one is put back before the
    // result is compared. By now the variable is unset again and the executable's folder is
    // emptied just below, which leaves the working folder as the one thing that could still lead
    // to `real`.
    ASSERT_TRUE(platform_get_cwd(cwd, sizeof cwd));
    ASSERT_TRUE(platform_set_cwd(real.c_str()));
    g_exe_dir[0] = 0;
    const int from_cwd = discover_project_root();
    ASSERT_TRUE(platform_set_cwd(cwd));
    EXPECT_EQ(from_cwd, 0);
}

// ---- packs and caches ---------------------------------------------------------------------------

TEST_F(CodegenHost, PacksAreFoundInTheirSearchOrder) {
    struct Case {
        const char* label;
        std::vector<std::string> packs;       // below the base
        std::vector<std::string> cmake_less;  // folders with bin/ but no bin/cmake
        std::string expected;                 // below the base; "-" none
    };
    // An expected "" means the base itself is the pack, which is why "no pack" needs the separate
    // mark "-". In the rows where "latest" lacks cmake it does have a bin folder, so a search that
    // looked only for bin/ would wrongly stop there. "zz-pack" is neither of the two preferred
    // names and must be found by going through the subfolders.
    const std::vector<Case> cases = {
        {"base_itself", {""}, {}, ""},
        {"latest_first", {"latest", "offline"}, {}, "latest"},
        {"offline_when_latest_lacks_cmake", {"offline"}, {"latest"}, "offline"},
        {"another_subfolder", {"zz-pack"}, {"latest"}, "zz-pack"},
        {"dot_folder_skipped", {".hidden"}, {}, "-"},
        {"nothing", {}, {"latest"}, "-"},
    };
    for (const Case& c : cases) {
        const std::string base = m_dir + "/" + c.label;
        fs::create_directories(base);
        for (const std::string& p : c.packs) make_pack(p.empty() ? base : base + "/" + p);
        for (const std::string& p : c.cmake_less) fs::create_directories(base + "/" + p + "/bin");
        // On a miss just the return value is checked; what the buffer then holds is left open.
        char out[kPathCapacity] = "unchanged";
        const int found = resolve_pack_under(base.c_str(), out, sizeof out);
        EXPECT_EQ(found, c.expected == "-" ? 0 : 1) << c.label;
        if (c.expected != "-") {
            EXPECT_EQ(std::string(out), c.expected.empty() ? base : base + "/" + c.expected) << c.label;
        }
    }
    char out[kPathCapacity];
    EXPECT_EQ(resolve_pack_under((m_dir + "/absent").c_str(), out, sizeof out), 0);
    // Uses the pack made by the "latest_first" case above. make_pack writes clang but no gcc, so
    // the same call shows a tool being found and one being refused.
    EXPECT_EQ(pack_tool((m_dir + "/latest_first/latest").c_str(), "clang", out, sizeof out), 1);
    EXPECT_EQ(std::string(out), m_dir + "/latest_first/latest/bin/clang");
    EXPECT_EQ(pack_tool((m_dir + "/latest_first/latest").c_str(), "gcc", out, sizeof out), 0);
}

TEST_F(CodegenHost, CacheBasesAndToolchainRootOrder) {
    set_env("TAVRIK_TOOLCHAIN_CACHE", m_dir + "/cache");
    set_env("TAVRIK_DATA_HOME", m_dir + "/data/");
    set_env("XDG_DATA_HOME", m_dir + "/" + std::string(1400, 'x'));  // too long: skipped
    set_env("HOME", m_dir + "/home");
    char bases[kMaxCacheBases][kCacheBaseCapacity];
    // Four variables are set but three bases come back, because a path that does not fit is left
    // out whole and not cut short. A cut path would name some other folder. The variable for the
    // cache is used as it stands, while the data folders get "toolchains/cmake-clang-v1" added,
    // with no doubled slash after "data/".
    ASSERT_EQ(collect_cache_bases(bases), 3);
    EXPECT_EQ(std::string(bases[0]), m_dir + "/cache");
    EXPECT_EQ(std::string(bases[1]), m_dir + "/data/toolchains/cmake-clang-v1");
    EXPECT_EQ(std::string(bases[2]), m_dir + "/home/.local/share/tavrik/toolchains/cmake-clang-v1");

    // Later places lose to earlier ones: the variable, the executable's folder, the root, caches.
    make_pack(m_dir + "/home/.local/share/tavrik/toolchains/cmake-clang-v1/offline");
    // Packs are added from the weakest place to the strongest and none is removed. Each later call
    // therefore has all the earlier packs to choose from and must still move to the new one,
    // overwriting the g_toolchain_root of the call before.
    ASSERT_EQ(resolve_toolchain_root(), 1);
    EXPECT_EQ(std::string(g_toolchain_root),
              m_dir + "/home/.local/share/tavrik/toolchains/cmake-clang-v1/offline");
    // Here the toolchain folder is the pack itself, while beside the executable the pack sits one
    // level lower in "latest". Both shapes have to be accepted.
    make_pack(m_dir + "/root/toolchain");
    std::snprintf(g_project_root, sizeof g_project_root, "%s", (m_dir + "/root").c_str());
    ASSERT_EQ(resolve_toolchain_root(), 1);
    EXPECT_EQ(std::string(g_toolchain_root), m_dir + "/root/toolchain");
    make_pack(m_dir + "/exe/toolchain/latest");
    std::snprintf(g_exe_dir, sizeof g_exe_dir, "%s/exe/", m_dir.c_str());
    ASSERT_EQ(resolve_toolchain_root(), 1);
    EXPECT_EQ(std::string(g_toolchain_root), m_dir + "/exe/toolchain/latest");
    make_pack(m_dir + "/named");
    set_env("TAVRIK_TOOLCHAIN_DIR", m_dir + "/named");
    ASSERT_EQ(resolve_toolchain_root(), 1);
    EXPECT_EQ(std::string(g_toolchain_root), m_dir + "/named");
}

// ---- activation ----------------------------------------------------------------------------------

TEST_F(CodegenHost, ActivationBuildsAChildEnvironmentOnly) {
    const std::string pack = m_dir + "/pack";
    make_pack(pack);
    fs::create_directories(pack + "/python");  // python/ besides python/bin
    // These two paths feed the SDL3_DIR and ZLIB_ROOT checks below. The first variable is to name
    // this folder itself, the second the deps folder, two levels above zlib.h.
    fs::create_directories(pack + "/deps/lib/cmake/SDL3");
    write_file(pack + "/deps/include/zlib.h", "");
    set_env("PATH", "/usr/bin:/bin");
    set_env("TAVRIK_TOOLCHAIN_DIR", pack);
    ASSERT_EQ(resolve_toolchain_root(), 1);
    activate_toolchain();
    // Copied before the second call, as activation rebuilds the same global list. If it put the
    // pack's folders in front of its own earlier result, PATH would grow with each call and the
    // comparison would fail.
    const std::vector<std::string> first = g_tool_env;
    activate_toolchain();
    EXPECT_EQ(g_tool_env, first);  // a second activation changes nothing

    // Looks a name up in the "NAME=value" list. The "=" belongs to the prefix so that a longer
    // name with the same beginning does not match. Repeats are counted because, with two entries
    // for one name, it would depend on the reader which one wins. "<unset>" keeps a missing
    // variable apart from an empty one.
    auto value = [&](const char* name) -> std::string {
        const std::string prefix = std::string(name) + "=";
        int seen = 0;
        std::string v = "<unset>";
        for (const std::string& e : g_tool_env)
            if (e.compare(0, prefix.size(), prefix) == 0) {
                seen++;
                v = e.substr(prefix.size());
            }
        EXPECT_LE(seen, 1) << name;
        return v;
    };
    // The pack's three folders stand ahead of the machine's, so a bare "cmake" or "python3" finds
    // the pack's copy first, and the original entries follow in their old order.
    EXPECT_EQ(value("PATH"), pack + "/python:" + pack + "/python/bin:" + pack + "/bin:/usr/bin:/bin");
    EXPECT_EQ(value("CC"), pack + "/bin/clang");
    EXPECT_EQ(value("CXX"), pack + "/bin/clang++");
    EXPECT_EQ(value("SDL3_DIR"), pack + "/deps/lib/cmake/SDL3");
    EXPECT_EQ(value("ZLIB_ROOT"), pack + "/deps");
    EXPECT_EQ(value("PYTHONNOUSERSITE"), "1");
    EXPECT_EQ(value("TAVRIK_TOOLCHAIN_DIR"), pack);

    // This process keeps its own environment.
    platform_env_reset();
    EXPECT_STREQ(platform_env_get("PATH"), "/usr/bin:/bin");
    // The fixture unset CC and PYTHONNOUSERSITE, so a value seen here would have come from the
    // activation.
    EXPECT_EQ(platform_env_get("CC"), nullptr);
    EXPECT_EQ(platform_env_get("PYTHONNOUSERSITE"), nullptr);

    // A PATH that already holds an entry keeps it once; a bare program name is found on the
    // tool environment's PATH and runs with that environment.
    set_env("PATH", pack + "/bin:/usr/bin:/bin");
    activate_toolchain();
    EXPECT_EQ(value("PATH"), pack + "/python:" + pack + "/python/bin:" + pack + "/bin:/usr/bin:/bin");
    const std::string record = m_dir + "/child_env.txt";
    // Starts at a value the script never returns, so the check for 0 fails if the call leaves the
    // status unwritten.
    unsigned long status = 99;
    ASSERT_EQ(run_cmdline_wait({"cmake", record}, &status), 1);
    EXPECT_EQ(status, 0u);
    const std::string child = pellory_test_read_file(record);
    // The newline in the search text marks the end of the value. Without it ".../bin/clang++"
    // would pass for ".../bin/clang".
    EXPECT_NE(child.find("CC=" + pack + "/bin/clang\n"), std::string::npos) << child;
    EXPECT_NE(child.find("PYTHONNOUSERSITE=1\n"), std::string::npos) << child;
    // A program missing from PATH and an empty command line both give 0 as the return value, which
    // tells "could not be run" apart from the exit status of a program that did run.
    EXPECT_EQ(run_cmdline_wait({"no-such-program-anywhere"}, &status), 0);
    EXPECT_EQ(run_cmdline_wait({}, &status), 0);
}

// ---- tool resolution ---------------------------------------------------------------------------

TEST_F(CodegenHost, ToolsFromTheMachine) {
    // The build machine has cmake, python3 and a C compiler on PATH; no pack, no download.
    char error[256] = "";
    ASSERT_EQ(resolve_tools(error, sizeof error), 1) << error;
    EXPECT_EQ(fs::path(g_cmake).filename(), "cmake");
    EXPECT_TRUE(fs::path(g_cmake).is_absolute());
    EXPECT_EQ(fs::path(g_python).filename(), "python3");
    // No pack was used, so there must be no tool environment. When the activation test ran earlier
    // in this process it left its entries in the global, so resolving again also has to drop them.
    EXPECT_TRUE(g_tool_env.empty());
    EXPECT_EQ(host_toolchain_is_ready(), 1);
    // Mode 0 with no zip and no download succeeds when the tools already resolve. The null
    // arguments also show that a caller may go without a progress callback.
    EXPECT_EQ(host_ensure_toolchain_with_progress(0, nullptr, error, sizeof error, nullptr, nullptr), 1);
}

TEST_F(CodegenHost, ToolsFromAPackAndWhatIsMissing) {
    empty_path();
    const std::string pack = m_dir + "/pack";
    make_pack(pack);
    set_env("TAVRIK_TOOLCHAIN_DIR", pack);
    char error[256] = "";
    ASSERT_EQ(resolve_tools(error, sizeof error), 1) << error;
    // PATH holds nothing here, so the pack alone has to supply cmake, python and the compiler.
    EXPECT_EQ(std::string(g_cmake), pack + "/bin/cmake");
    EXPECT_EQ(std::string(g_python), pack + "/python/bin/python3");
    EXPECT_EQ(std::string(g_toolchain_root), pack);

    const std::string bare = m_dir + "/bare";  // a pack with cmake only
    make_pack(bare, false, false);
    // Empty files with the execute bit are enough, because these cases only look the tools up and
    // never run them.
    write_file(m_dir + "/tools/cmake", "", 0755);
    write_file(m_dir + "/tools/python3", "", 0755);
    write_file(m_dir + "/tools/gcc", "", 0755);
    struct Case {
        const char* label;
        std::string pack_dir;  // TAVRIK_TOOLCHAIN_DIR
        std::string cmake_var, python_var, path;
        int result;
        std::string message;
        std::string python;
    };
    const std::string empty = m_dir + "/emptybin";
    // The first rows supply one more tool each time and so show the order of the checks: with
    // nothing, cmake is named; with cmake, python3; with both, the compiler. A CMAKE variable
    // naming a missing file counts as no cmake at all. The rows with the bare pack show that
    // python and the compiler may come from outside it, here gcc on PATH, and that the python
    // message changes when a pack was found but holds none.
    const std::vector<Case> cases = {
        {"nothing", "", "", "", empty, 0, "cmake was not found (no toolchain pack, none on PATH).", ""},
        {"cmake_variable", "", m_dir + "/tools/cmake", "", empty, 0,
         "python3 was not found (no toolchain pack, none on PATH).", ""},
        {"cmake_variable_missing_file", "", m_dir + "/tools/absent", "", empty, 0,
         "cmake was not found (no toolchain pack, none on PATH).", ""},
        {"python_variable", "", m_dir + "/tools/cmake", m_dir + "/tools/python3", empty, 0,
         "No C compiler found (toolchain pack incomplete?).", ""},
        {"tools_on_path", "", "", "", m_dir + "/tools", 1, "", m_dir + "/tools/python3"},
        {"pack_without_python_uses_variable", bare, "", m_dir + "/tools/python3", empty, 0,
         "No C compiler found (toolchain pack incomplete?).", ""},
        {"pack_without_python_or_clang_uses_path", bare, "", "", m_dir + "/tools", 1, "",
         m_dir + "/tools/python3"},
        {"pack_without_python", bare, "", "", empty, 0,
         "python3 was not found (the toolchain pack holds none, none on PATH).", ""},
    };
    for (const Case& c : cases) {
        PelloryScopedEnv dir("TAVRIK_TOOLCHAIN_DIR", c.pack_dir.empty() ? nullptr : c.pack_dir.c_str());
        PelloryScopedEnv cmake("CMAKE", c.cmake_var.empty() ? nullptr : c.cmake_var.c_str());
        PelloryScopedEnv python("PYTHON", c.python_var.empty() ? nullptr : c.python_var.c_str());
        PelloryScopedEnv path("PATH", c.path.c_str());
        // Starts empty because the successful rows expect an empty message: success must not leave
        // the text of a search that failed on the way.
        char message[256] = "";
        EXPECT_EQ(resolve_tools(message, sizeof message), c.result) << c.label;
        EXPECT_EQ(std::string(message), c.message) << c.label;
        if (c.result) {
            EXPECT_EQ(std::string(g_python), c.python) << c.label;
        }
    }
}

// ---- ensuring: zips chosen by the user ------------------------------------------------------------

struct Progress {
    // Kept in the order of the calls, so a test can check both that a text appeared and that the
    // fractions never went back.
    std::vector<std::pair<float, std::string>> steps;
    // Static, so that it can be passed as a plain function pointer. The Progress object itself
    // travels as the `user` argument and must outlive the call that reports to it. A null text is
    // stored as "", since a std::string cannot be built from null.
    static void record(void* user, float fraction, const char* text) {
        static_cast<Progress*>(user)->steps.emplace_back(fraction, text ? text : "");
    }
    bool saw(const std::string& text) const {
        for (const auto& s : steps)
            if (s.second == text) return true;
        return false;
    }
};

TEST_F(CodegenHost, EnsureWithoutAnythingNamesWhatIsMissing) {
    empty_path();
    char error[256] = "";
    // With HOME and the other data variables unset there is no cache base at all, and this is
    // reported before the missing release service.
    EXPECT_EQ(host_ensure_toolchain_with_progress(1, nullptr, error, sizeof error, nullptr, nullptr), 0);
    EXPECT_STREQ(error, "No writable toolchain cache (set TAVRIK_TOOLCHAIN_CACHE).");
    write_file(m_dir + "/blocked", "");  // a file where the cache folder would go
    // The parent of this cache path is a plain file, so the folder cannot be created. That must
    // read the same to the user as having no cache set.
    set_env("TAVRIK_TOOLCHAIN_CACHE", m_dir + "/blocked/cache");
    EXPECT_EQ(host_ensure_toolchain_with_progress(1, nullptr, error, sizeof error, nullptr, nullptr), 0);
    EXPECT_STREQ(error, "No writable toolchain cache (set TAVRIK_TOOLCHAIN_CACHE).");

    set_env("TAVRIK_TOOLCHAIN_CACHE", m_dir + "/cache");
    EXPECT_EQ(host_ensure_toolchain_with_progress(0, nullptr, error, sizeof error, nullptr, nullptr), 0);
    // The resolver's own message is put in brackets at the end, so the user sees both what can be
    // done and which tool was missing.
    EXPECT_STREQ(error,
                 "No portable toolchain found. Enable download, pick a cmake-clang-v1 zip, or set "
                 "TAVRIK_TOOLCHAIN_DIR. (cmake was not found (no toolchain pack, none on PATH).)");
    // Download asked for, but this build names no release service.
    EXPECT_EQ(host_ensure_toolchain_with_progress(1, nullptr, error, sizeof error, nullptr, nullptr), 0);
    EXPECT_NE(std::string(error).find("no release service configured"), std::string::npos) << error;
    // A small error buffer is cut, never overrun.
    char tiny[8];
    EXPECT_EQ(host_ensure_toolchain_with_progress(0, nullptr, tiny, sizeof tiny, nullptr, nullptr), 0);
    // Eight bytes hold seven characters and the ending zero, and "No port" is exactly seven.
    EXPECT_STREQ(tiny, "No port");
}

TEST_F(CodegenHost, EnsureFromAChosenZip) {
    const std::string cache = m_dir + "/cache";
    set_env("TAVRIK_TOOLCHAIN_CACHE", cache);
    struct Case {
        const char* label;
        std::string entries;
        bool ok;
        // Compared with the start of the message only, so a row can leave out a tail that names
        // paths or details.
        std::string error_part;
        std::string pack;  // below the cache when ok
    };
    // Why links are judged by where the pack ends up: "tc/bin/esc" points to
    // "../../latest/bin/cmake". While unpacked in a folder X it leads to X/latest, still inside X.
    // Once tc is installed as cache/offline, the same link leads to cache/latest, outside the
    // pack. "../bin/clang" stays inside in both places and is allowed.
    const std::vector<Case> cases = {
        {"flat", pack_entries(""), true, "", "offline"},
        // The nested folder itself becomes the pack, where the cache search finds it.
        {"one_folder_deep", pack_entries("cmake-clang-v1/"), true, "", "offline"},
        {"one_folder_deep_with_inner_links",
         plus(pack_entries("tc/"), R"({"name": "tc/bin/cc", "link": "../bin/clang"})"), true, "", "offline"},
        // Inside the folder the pack was unpacked into, its links climb out of the folder the pack
        // is installed as: to the other pack beside it, or to nothing there yet.
        {"one_folder_deep_link_to_the_other_pack",
         plus(pack_entries("tc/"), R"({"name": "tc/bin/esc", "link": "../../latest/bin/cmake"})"), false,
         "Failed to extract the toolchain zip: refused link leading out of the folder: bin/esc", ""},
        {"one_folder_deep_link_to_nothing",
         plus(pack_entries("tc/"), R"({"name": "tc/bin/esc2", "link": "../../nowhere"})"), false,
         "Failed to extract the toolchain zip: refused link leading out of the folder: bin/esc2", ""},
        // The pack found is a link to a folder of the zip, which would be installed as a link.
        {"pack_folder_is_a_link", plus(pack_entries("real/"), R"({"name": "latest", "link": "real"})"), false,
         "Failed to extract the toolchain zip: refused link leading out of the folder", ""},
        {"no_cmake", R"([{"name": "bin/clang", "data": "x"}])", false,
         "The zip did not contain a cmake-clang-v1 pack (no bin/cmake).", ""},
        {"empty", "[]", false, "The zip did not contain a cmake-clang-v1 pack (no bin/cmake).", ""},
        {"dotdot", R"([{"name": "bin/cmake", "data": "x"}, {"name": "../../escaped", "data": "x"}])", false,
         "Failed to extract the toolchain zip: refused archive entry outside the folder", ""},
        {"absolute",
         R"([{"name": "bin/cmake", "data": "x"}, {"name": "/tmp/pellory-codegen-escaped", "data": "x"}])",
         false, "Failed to extract the toolchain zip: refused archive entry outside the folder", ""},
        {"symlink_out",
         R"([{"name": "bin/cmake", "data": "x"}, {"name": "bin/python3", "link": "../../../usr"}])", false,
         "Failed to extract the toolchain zip: refused link leading out of the folder", ""},
        // Refused by name before libarchive decodes the link's target with LZMA, which sizes its
        // window from the archive (the fuzz finding: 4 GiB).
        {"link_lzma_in_local_header",
         R"([{"name": "bin/cmake", "data": "x"}, {"name": "bin/python3", "link": "cmake", "local_method": "lzma"}])",
         false,
         "Failed to extract the toolchain zip: cannot unpack bin/python3: its local header names another "
         "packing method than the archive's directory",
         ""},
        // A byte changed under the entry's CRC-32: refused whole, after the entries before it.
        {"damaged",
         R"([{"name": "bin/cmake", "data": "#!/bin/sh\n", "mode": "755"},
             {"name": "bin/clang", "data": "#!/bin/sh\n", "mode": "755", "method": "stored", "spoil": "byte"},
             {"name": "python/bin/python3", "data": "#!/bin/sh\n", "mode": "755"}])",
         false, "Failed to extract the toolchain zip: cannot unpack bin/clang: it is damaged", ""},
    };
    std::vector<std::pair<std::string, std::string>> zips;
    for (const Case& c : cases) zips.emplace_back(m_dir + "/" + c.label + ".zip", c.entries);
    // A whole pack that holds no python3.
    zips.emplace_back(m_dir + "/no_python.zip",
                      R"([{"name": "bin/cmake", "data": "#!/bin/sh\n", "mode": "755"},
                          {"name": "bin/clang", "data": "#!/bin/sh\n", "mode": "755"}])");
    // The zips are all written before empty_path() is called, because writing them needs the
    // machine's python3. Swapping the two would leave the test without its fixtures.
    if (!pellory_test_make_zips(zips)) PELLORY_TEST_NEEDS("python3 to write the ZIP fixtures");
    empty_path();
    for (const Case& c : cases) {
        // An installed pack that a failure must leave as it was.
        fs::remove_all(cache);
        make_pack(cache + "/offline");
        // No zip contains this file, so it tells the packs apart: still there means the old pack
        // was kept, gone means it was replaced as a whole and not unpacked over.
        write_file(cache + "/offline/old-marker", "old");
        const std::string zip = m_dir + "/" + c.label + ".zip";
        Progress progress;
        char error[256] = "";
        // Mode 2: the installed pack resolves, and the zip is to replace it all the same.
        const int result = host_ensure_toolchain_with_progress(2, zip.c_str(), error, sizeof error,
                                                               Progress::record, &progress);
        EXPECT_EQ(result, c.ok ? 1 : 0) << c.label << ": " << error;
        EXPECT_TRUE(progress.saw("Installing toolchain from zip…")) << c.label;
        if (c.ok) {
            EXPECT_TRUE(progress.saw("Toolchain ready")) << c.label;
            EXPECT_EQ(std::string(g_toolchain_root), cache + "/" + c.pack) << c.label;
            EXPECT_FALSE(fs::exists(cache + "/offline/old-marker")) << c.label;
        } else {
            EXPECT_EQ(std::string(error).find(c.error_part), 0u) << c.label << ": " << error;
            EXPECT_EQ(pellory_test_read_file(cache + "/offline/old-marker"), "old") << c.label;
        }
        // Nothing is left beside the pack, and nothing escaped.
        for (const auto& entry : fs::directory_iterator(cache))
            EXPECT_EQ(entry.path().filename(), "offline") << c.label;
        // Where the "dotdot" entry would land from a folder directly inside the cache:
        // cache/<folder>/../.. is m_dir.
        EXPECT_FALSE(fs::exists(m_dir + "/escaped")) << c.label;
    }
    EXPECT_FALSE(fs::exists("/tmp/pellory-codegen-escaped"));

    fs::remove_all(cache);  // with a usable pack the chosen zip is not looked at
    char error[256];
    EXPECT_EQ(host_ensure_toolchain_with_progress(0, (m_dir + "/absent.zip").c_str(), error, sizeof error,
                                                  nullptr, nullptr),
              0);
    EXPECT_EQ(std::string(error), "Toolchain zip not found: " + m_dir + "/absent.zip");
    // Only the part before the colon is checked, as the reason after it depends on how the archive
    // is read.
    write_file(m_dir + "/text.zip", "not a zip");
    EXPECT_EQ(host_ensure_toolchain_with_progress(0, (m_dir + "/text.zip").c_str(), error, sizeof error,
                                                  nullptr, nullptr),
              0);
    EXPECT_EQ(std::string(error).find("Failed to extract the toolchain zip: "), 0u) << error;
    // Nothing installed yet, no download allowed: the chosen zip makes the toolchain.
    EXPECT_EQ(host_ensure_toolchain_with_progress(0, (m_dir + "/flat.zip").c_str(), error, sizeof error,
                                                  nullptr, nullptr),
              1)
        << error;
    // From here on a usable pack is installed, so the next call has to use mode 2. In mode 0 the
    // host would be content with this pack and never open the other zip.
    EXPECT_EQ(std::string(g_cmake), cache + "/offline/bin/cmake");

    // Installed, the pack without python3 is named as what lacks it.
    EXPECT_EQ(host_ensure_toolchain_with_progress(2, (m_dir + "/no_python.zip").c_str(), error, sizeof error,
                                                  nullptr, nullptr),
              0);
    // The zip has a bin/cmake and so passes as a pack and is installed. The failure comes from
    // resolving the tools afterwards, and the message says so, where the earlier ones speak of
    // extracting.
    EXPECT_STREQ(
        error,
        "Toolchain installed but unusable: python3 was not found (the toolchain pack holds none, none "
        "on PATH).");
}

// The job's cancel reaches the unpacking of a chosen zip: asked for as the install begins, it ends
// the job with nothing installed and nothing left in the cache.
LauncherModel* s_cancelled_model = nullptr;

// Cancelling from inside the progress report, at the text that announces the install, makes the
// moment certain without any waiting. The report is first handed on to the job as usual. The
// callback receives only the job, so the model to cancel has to come from the global above.
void cancel_at_install(void* job, float fraction, const char* text) {
    prep_progress_cb(job, fraction, text);
    if (std::string(text) == "Installing toolchain from zip…") launcher_model_cancel_job(s_cancelled_model);
}

// Has the signature the model expects of its ensure function. It drops the callback it is given
// and puts cancel_at_install in its place, passing the job through as the user pointer.
int ensure_then_cancel(int mode, const char* zip, char* error, int capacity, LauncherProgressFn, void* job) {
    return host_ensure_toolchain_with_progress(mode, zip, error, capacity, cancel_at_install, job);
}

TEST_F(CodegenHost, ACancelStopsTheUnpacking) {
    const std::string cache = m_dir + "/cache";
    set_env("TAVRIK_TOOLCHAIN_CACHE", cache);
    const std::string zip = m_dir + "/pack.zip";
    if (!pellory_test_make_zip(zip, pack_entries("cmake-clang-v1/")))
        PELLORY_TEST_NEEDS("python3 to write the ZIP fixtures");
    // Comes after the zip is written, which needs python3. With no tools to be found, the job has
    // to go on to the chosen zip.
    empty_path();
    auto m = blank_model();
    s_cancelled_model = m.get();
    m->toolchain_step = 1;
    m->toolchain_probe = host_toolchain_is_ready;
    m->toolchain_ensure = ensure_then_cancel;
    safe_copy(m->toolchain_zip_path, sizeof m->toolchain_zip_path, zip.c_str());
    launcher_model_start_ensure_toolchain(m.get());
    ASSERT_EQ(m->job_running, 1);
    // The job ends on its own here, before any shutdown is asked for. Its state is shared with the
    // job's thread, so each look at `done` takes g_prep_lock.
    ASSERT_TRUE(pellory_test_wait_until([] {
        std::lock_guard<std::mutex> lock(g_prep_lock);
        return g_prep_job.done != 0;
    }));
    launcher_prep_shutdown();
    {
        std::lock_guard<std::mutex> lock(g_prep_lock);
        // The text names the unpacking. A cancelled download has its own message, so this also
        // shows which stage was stopped.
        EXPECT_STREQ(g_prep_job.error, "Toolchain unpacking cancelled.");
        EXPECT_EQ(g_prep_job.result, 0);
    }
    EXPECT_FALSE(fs::exists(cache + "/offline"));
    // is_empty throws for a path that does not exist, so this also requires that the cache folder
    // itself was made and stayed.
    EXPECT_TRUE(fs::is_empty(cache));
    // The model dies at the end of this test, and the global must not keep pointing at it.
    s_cancelled_model = nullptr;
}

TEST_F(CodegenHost, ExtractReplacesOnlyInsideTheCache) {
    const std::string zip = m_dir + "/pack.zip";
    if (!pellory_test_make_zip(zip, pack_entries("")))
        PELLORY_TEST_NEEDS("python3 to write the ZIP fixtures");
    set_env("TAVRIK_TOOLCHAIN_CACHE", m_dir + "/cache");
    write_file(m_dir + "/elsewhere/keep", "mine");
    char error[256] = "";
    // The target exists and lies outside the cache, so replacing it could delete a user's own
    // folder. The refusal must come before anything in it is touched.
    EXPECT_EQ(extract_zip(zip.c_str(), (m_dir + "/elsewhere").c_str(), error, sizeof error), 0);
    EXPECT_EQ(std::string(error),
              "Refusing to replace " + m_dir + "/elsewhere: it is not inside the toolchain cache.");
    EXPECT_EQ(pellory_test_read_file(m_dir + "/elsewhere/keep"), "mine");
    // A new folder outside the cache is fine; a folder holding the cache is not "inside" it.
    EXPECT_EQ(extract_zip(zip.c_str(), (m_dir + "/fresh").c_str(), error, sizeof error), 1) << error;
    EXPECT_TRUE(fs::exists(m_dir + "/fresh/bin/cmake"));
    EXPECT_EQ(extract_zip(zip.c_str(), (m_dir + "/cache").c_str(), error, sizeof error), 1) << error;
    // The same call as the line before, with the opposite result. The first time the folder did
    // not exist and nothing could be lost; now it exists, and the cache does not count as inside
    // itself.
    EXPECT_EQ(extract_zip(zip.c_str(), (m_dir + "/cache").c_str(), error, sizeof error), 0);
}

// ---- ensuring: downloads -------------------------------------------------------------------------

class CodegenHostDownload : public CodegenHost {
   protected:
    void SetUp() override {
        // Must come first: it makes m_dir, which the paths below are built from, and clears the
        // service and the variables that are set again here.
        CodegenHost::SetUp();
        m_site = m_dir + "/site";
        // The folders copy the path the host asks for below web_base: owner, repository, then
        // releases/latest/download and the asset's name.
        m_release = m_site + "/owner/tavrik-toolchains/releases/latest/download";
        fs::create_directories(m_release);
        if (!pellory_test_make_zip(m_release + "/" + kAsset, pack_entries("cmake-clang-v1/")))
            PELLORY_TEST_NEEDS("python3 to write the ZIP fixtures");
        m_server = std::make_unique<PelloryTestHttpServer>(m_site);
        if (!m_server->running()) PELLORY_TEST_NEEDS("python3 for the local HTTP server");
        ReleaseService s;
        // Both bases can point at one tree because the paths below them differ: downloads are read
        // under owner/, release records under repos/owner/.
        s.web_base = m_server->url("/files");
        s.api_base = m_server->url("/files");
        s.owner = "owner";
        set_release_service(s);
        // Left until the zip is written and the server runs, since both need python3 from the
        // machine's PATH.
        empty_path();
        set_env("TAVRIK_TOOLCHAIN_CACHE", m_dir + "/cache");
    }
    // A test that does not call this leaves the digest file missing, and the server then answers
    // 404 for it.
    void publish_digest(const std::string& text) { write_file(m_release + "/" + kAsset + ".sha256", text); }
    std::string asset_path() const { return m_release + "/" + kAsset; }
    std::string m_site, m_release;
    std::unique_ptr<PelloryTestHttpServer> m_server;
};

TEST_F(CodegenHostDownload, ADownloadWithItsDigestIsInstalled) {
    // Without python3 the fixture may have stopped before making the server, so the pointer can be
    // null here.
    if (!m_server || !m_server->running()) return;
    // Digest, two spaces and file name, the line that sha256sum writes. The host has to pick the
    // digest out of it.
    publish_digest(hex_digest(asset_path()) + "  " + kAsset + "\n");
    Progress progress;
    char error[256] = "";
    ASSERT_EQ(
        host_ensure_toolchain_with_progress(1, nullptr, error, sizeof error, Progress::record, &progress), 1)
        << error;
    // A downloaded pack goes to "latest" and a chosen zip to "offline", so neither replaces the
    // other.
    EXPECT_EQ(std::string(g_toolchain_root), m_dir + "/cache/latest");
    EXPECT_FALSE(fs::exists(m_dir + "/cache/dl/" + kAsset));  // the zip is gone once unpacked
    EXPECT_TRUE(progress.saw("Downloading portable cmake/clang (this is large; one time per machine)…"));
    EXPECT_TRUE(progress.saw("Unpacking toolchain…"));
    ASSERT_FALSE(progress.steps.empty());
    EXPECT_EQ(progress.steps.back(), std::make_pair(1.0f, std::string("Toolchain ready")));
    // Each fraction is compared with the one before it. The same value twice is allowed, a step
    // back is not, although downloading and unpacking are separate stages sharing one bar.
    for (size_t i = 1; i < progress.steps.size(); i++)
        EXPECT_GE(progress.steps[i].first, progress.steps[i - 1].first) << progress.steps[i].second;

    // With the tools resolving, mode 1 downloads nothing; mode 2 fetches the update.
    const int asks =
        m_server->hits("/files/owner/tavrik-toolchains/releases/latest/download/" + std::string(kAsset));
    // The request count for the zip is compared before and after, because the return value alone
    // would be 1 with or without another download.
    EXPECT_EQ(host_ensure_toolchain_with_progress(1, nullptr, error, sizeof error, nullptr, nullptr), 1);
    EXPECT_EQ(
        m_server->hits("/files/owner/tavrik-toolchains/releases/latest/download/" + std::string(kAsset)),
        asks);
    Progress update;
    EXPECT_EQ(host_ensure_toolchain_with_progress(2, nullptr, error, sizeof error, Progress::record, &update),
              1);
    EXPECT_TRUE(update.saw("Downloading toolchain update…"));
    EXPECT_EQ(
        m_server->hits("/files/owner/tavrik-toolchains/releases/latest/download/" + std::string(kAsset)),
        asks + 1);
}

TEST_F(CodegenHostDownload, UncheckedOrMissingDownloadsAreRefused) {
    if (!m_server || !m_server->running()) return;
    const std::string good = hex_digest(asset_path());
    std::string wrong = good;
    // Changes one digit and keeps the text a well-formed digest: a leading '0' becomes '1', any
    // other digit becomes '0'. The refusal must then come from the comparison and not from the
    // form of the text.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    struct Case {
        const char* label;
        std::string published;  // empty: no .sha256 file
        // Goes into the service's asset_sha256. Empty means nothing is pinned, and the published
        // file decides.
        std::string pinned;
        bool remove_asset;
        int result;
        std::string error_part;
    };
    // A pinned digest overrides the published one both ways: a good pin passes beside a wrong
    // file, and a wrong pin fails beside a good one. In the garbled row the digest file is served
    // but holds no digest, so its expected text stops before the "(HTTP 404)" of the row above it.
    // Exit 22 is what curl returns when told to fail on an HTTP error status.
    const std::vector<Case> cases = {
        {"pinned_digest", "", good, false, 1, ""},
        {"pinned_wins_over_published", wrong, good, false, 1, ""},
        {"wrong_pinned_digest", good, wrong, false, 0,
         "Toolchain download refused: its SHA-256 does not match the published digest."},
        {"wrong_published_digest", wrong, "", false, 0,
         "Toolchain download refused: its SHA-256 does not match the published digest."},
        {"no_published_digest", "", "", false, 0,
         "Toolchain download refused: no SHA-256 digest is published for cmake-clang-v1-linux-x64.zip (HTTP "
         "404)."},
        {"garbled_published_digest", "not a digest", "", false, 0,
         "Toolchain download refused: no SHA-256 digest is published for cmake-clang-v1-linux-x64.zip"},
        {"asset_404", good, "", true, 0, "Toolchain download failed (curl exit 22). Check your network"},
    };
    for (const Case& c : cases) {
        fs::remove_all(m_dir + "/cache");
        make_pack(m_dir + "/cache/latest");
        write_file(m_dir + "/cache/latest/old-marker", "old");
        // Removing a file that is not there is no error for fs::remove, so the first pass and
        // those after a row without a digest need no check.
        fs::remove(m_release + "/" + kAsset + ".sha256");
        if (!c.published.empty()) publish_digest(c.published);
        // Takes the current service, changes just the pin and sets it back, so the server's
        // addresses stay. The pin is written even when empty, or the one from the row before would
        // still apply.
        ReleaseService s = release_service();
        s.asset_sha256 = c.pinned;
        set_release_service(s);
        const std::string parked = m_dir + "/parked.zip";
        // Moved aside and not deleted, so that the line after the call can put the same zip back,
        // whose digest was computed once at the top.
        if (c.remove_asset) fs::rename(asset_path(), parked);
        char error[256] = "";
        EXPECT_EQ(host_ensure_toolchain_with_progress(2, nullptr, error, sizeof error, nullptr, nullptr),
                  c.result)
            << c.label << ": " << error;
        if (c.remove_asset) fs::rename(parked, asset_path());
        if (c.result) {
            EXPECT_FALSE(fs::exists(m_dir + "/cache/latest/old-marker")) << c.label;
        } else {
            EXPECT_EQ(std::string(error).find(c.error_part), 0u) << c.label << ": " << error;
            EXPECT_EQ(pellory_test_read_file(m_dir + "/cache/latest/old-marker"), "old") << c.label;
            EXPECT_FALSE(fs::exists(m_dir + "/cache/dl/" + kAsset)) << c.label;  // no unchecked zip kept
        }
    }
}

// The launcher's stop request reaches a download that has stalled: the job ends at once.
TEST_F(CodegenHostDownload, AStalledDownloadStopsWithTheJob) {
    if (!m_server || !m_server->running()) return;
    ReleaseService s = release_service();
    s.web_base = m_server->url("/stall");
    // With a digest pinned, none has to be fetched from the stalling address, so the job goes on
    // to the zip itself. Its value does not matter, as the download never gets as far as being
    // checked.
    s.asset_sha256 = std::string(64, '0');
    set_release_service(s);
    auto m = blank_model();
    m->toolchain_step = 1;
    m->toolchain_auto_download = 1;
    m->toolchain_probe = host_toolchain_is_ready;
    m->toolchain_ensure = host_ensure_toolchain_with_progress;
    launcher_model_start_ensure_toolchain(m.get());
    ASSERT_EQ(m->job_running, 1);
    // Waits until the server has seen the request for the zip. Stopping sooner might catch the job
    // before its download began and would prove nothing about a running transfer.
    ASSERT_TRUE(pellory_test_wait_until(
        [&] {
            return m_server->hits("/stall/owner/tavrik-toolchains/releases/latest/download/" +
                                  std::string(kAsset)) > 0;
        },
        PELLORY_TEST_PATIENCE_MS, 10));
    // The server stalls for 30 s after the first bytes: the job ends long before that.
    const uint64_t start = platform_ticks_ms();
    launcher_prep_shutdown();
    // The measured time is that of the shutdown call. If the stop did not reach the transfer, the
    // shutdown would sit out the server's 30 seconds.
    EXPECT_LT(platform_ticks_ms() - start, 30000u);
    {
        std::lock_guard<std::mutex> lock(g_prep_lock);
        EXPECT_STREQ(g_prep_job.error, "Toolchain download cancelled.");
        EXPECT_EQ(g_prep_job.result, 0);
    }
    // The first bytes had already been sent, so a partly written zip must be cleared away too.
    EXPECT_FALSE(fs::exists(m_dir + "/cache/dl/" + std::string(kAsset)));
}

// ---- update check ------------------------------------------------------------------------------

TEST(CodegenHostVersions, NewerReleaseTags) {
    struct Case {
        const char* installed;
        const char* latest;
        int newer;
    };
    // Parts are compared as numbers from the left, so "10" beats "9" and "1.10" beats "1.9", which
    // comparing as text would turn round. When all shared parts are equal, more parts win: "1.0"
    // is newer than "1", as "1.2.1" is than "1.2". A leading v or V is ignored. The odd rows fit a
    // part without digits counting as 0: "1.x" equals "1.y" and loses to "1.2", and so does
    // "1..2".
    const std::vector<Case> cases = {
        {"1.2", "v1.2.1", 1}, {"1.10", "1.9", 0}, {"1.2", "1.2", 0}, {"v1.2", "V1.2", 0},
        {"9", "10", 1},       {"10", "9", 0},     {"v", "v", 0},     {"", "", 0},
        {"v", "1", 1},        {"1..2", "1.2", 1}, {"1.x", "1.y", 0}, {"1.x", "1.2", 1},
        {"1.2.3", "1.2", 0},  {"2", "1.99", 0},   {"1", "1.0", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(version_is_newer(c.installed, c.latest), c.newer) << c.installed << " vs " << c.latest;
}

TEST(CodegenHostJson, TopLevelStringsWithEscapes) {
    struct Case {
        const char* text;
        const char* key;
        size_t capacity;
        int found;
        std::string value;
    };
    const std::vector<Case> cases = {
        {R"({"tag_name": "v1.2"})", "tag_name", 64, 1, "v1.2"},
        {R"({"tag_name":"caf\u00e9"})", "tag_name", 64, 1, "caf?"},
        {"{\"tag_name\": \"caf\xc3\xa9!\"}", "tag_name", 64, 1, "caf?!"},
        {R"({"k": "a\"b\\c\/d\te\nf"})", "k", 64, 1, "a\"b\\c/d\te\nf"},
        {R"({"k": "\u0001\u007f\u0041"})", "k", 64, 1, "??A"},
        {R"({"k": "abcdef"})", "k", 4, 1, "abc"},
        {R"({"k": ""})", "k", 64, 0, ""},
        {R"({"k": 12})", "k", 64, 0, ""},
        {R"({"other": "x"})", "k", 64, 0, ""},
        {R"({"k": "unterminated)", "k", 64, 0, ""},
        {R"(["k", "v"])", "k", 64, 0, ""},
        // The release notes mention a tag first; the record's own member wins.
        {R"({"body": "{\"tag_name\":\"v99\"}", "assets": [{"tag_name": "v98"}], "tag_name": "v2"})",
         "tag_name", 64, 1, "v2"},
    };
    for (const Case& c : cases) {
        // Filled beforehand because a miss must empty the buffer; otherwise a caller could take
        // old text for an answer.
        char out[64] = "unchanged";
        EXPECT_EQ(json_get_string(c.text, c.key, out, c.capacity), c.found) << c.text;
        EXPECT_EQ(std::string(out), c.value) << c.text;
    }
}

TEST_F(CodegenHostDownload, UpdateCheckReadsTheInstalledVersionAndTheLatestTag) {
    if (!m_server || !m_server->running()) return;
    const std::string pack = m_dir + "/cache/latest";
    make_pack(pack);  // version 1.2
    // Here "latest" is a file with the record, while in the download tree it is a folder. Keeping
    // the records under repos/ lets both exist side by side.
    const std::string record = m_site + "/repos/owner/tavrik-toolchains/releases/latest";
    // A real record runs to many KiB of notes before the tag.
    const std::string notes(20 * 1024, 'n');
    struct Case {
        const char* label;
        std::string record;  // empty: none served
        std::string version_file;
        int result;
        std::string installed, latest;
    };
    // In the first row 20,480 characters of notes and a quoted tag "v0.1" come before the real
    // tag, so a reply cut short, or a search for the bare name, would miss "v1.3". With no record
    // the installed version is still reported. With no installed version there is nothing to
    // compare, and the latest tag stays empty although "v9" is served.
    const std::vector<Case> cases = {
        {"newer", R"({"body": ")" + notes + R"( \"tag_name\":\"v0.1\"", "tag_name": "v1.3"})",
         R"({"version": "1.2"})", 1, "1.2", "v1.3"},
        {"same", R"({"tag_name": "1.2"})", R"({"version": "1.2"})", 0, "1.2", "1.2"},
        {"no_tag", R"({"name": "release"})", R"({"version": "1.2"})", 0, "1.2", ""},
        {"no_record", "", R"({"version": "1.2"})", 0, "1.2", ""},
        {"no_version_key", R"({"tag_name": "v9"})", R"({"name": "pack"})", 0, "", ""},
    };
    for (const Case& c : cases) {
        write_file(pack + "/tavrik-toolchain.json", c.version_file);
        // Takes away the record of the row before, so that the row without one really gets no
        // answer from the server.
        fs::remove(record);
        if (!c.record.empty()) write_file(record, c.record);
        // Both buffers start with a text no row expects, so one that the call leaves untouched
        // fails the comparison.
        char installed[64] = "x";
        char latest[64] = "x";
        EXPECT_EQ(host_toolchain_update_available(installed, sizeof installed, latest, sizeof latest),
                  c.result)
            << c.label;
        EXPECT_EQ(std::string(installed), c.installed) << c.label;
        EXPECT_EQ(std::string(latest), c.latest) << c.label;
    }
    // Without a pack there is nothing to update.
    fs::remove_all(m_dir + "/cache");
    char installed[64] = "x";
    char latest[64] = "x";
    // The server may still hold records at this point; the missing pack alone must make the answer
    // 0, with both texts emptied.
    EXPECT_EQ(host_toolchain_update_available(installed, sizeof installed, latest, sizeof latest), 0);
    EXPECT_STREQ(installed, "");
    EXPECT_STREQ(latest, "");
}

}  // namespace
