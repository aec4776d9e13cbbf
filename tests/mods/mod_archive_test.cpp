/*
 * Tests installing mod archives into a package store, both from a file and from received bytes
 * with a digest. Archives come from a Python script, from common ZIP tools or from the package
 * writer, and most checks compare a listing of the whole test folder before and after, so a stray
 * or changed file shows up wherever it lies. The ModArchive fixture installs through its own
 * Runtime; ModArchiveBlob points the process-wide state at the same store. The kill tests fork a
 * child, end it in the middle of an install through the step hook, and then have the parent scan
 * what is left on disk.
 */
#include "mods/mod_archive.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "mods/mod_package.h"
#include "mods/mod_state.h"
#include "mods/mod_store.h"
#include "mods/mod_toml.h"
#include "platform/platform_process.h"
#include "runtime/checksum.h"
#include "test_support.h"

namespace fs = std::filesystem;
using Pellory::install_archive;

namespace {

// Has the 64 characters of a SHA-256 in hex. ModArchiveBlob gives the runtime the same value, so
// the manifests' target matches the running game.
const std::string kRom(64, 'c');

// The id and default version are the ones installed() looks under. The crafted archives must carry
// exactly this text, since the first test compares the installed manifest with it byte for byte.
std::string manifest(const std::string& version = "1.0") {
    return "format_version = 1\nid = \"demo.pack\"\nversion = \"" + version +
           "\"\nname = \"Demo\"\n[[target]]\ngame_id = \"game\"\nrom_sha256 = \"" + kRom +
           "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n";
}

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed when the statement ends and can
    // be read by the next one.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read(const fs::path& path) {
    return pellory_test_read_file(path.string());
}

// Every object below `dir` by relative path: "dir", "link" or the file's bytes.
std::map<std::string, std::string> listing(const fs::path& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // With the error code a missing folder gives an empty map instead of an exception, so two
    // listings of a folder that doesn't exist compare equal.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), dir).string();
        // Links are tested first because is_directory() follows a link and would report the kind
        // of its target.
        if (it->is_symlink())
            out[rel] = "link";
        else if (it->is_directory())
            out[rel] = "dir";
        else
            out[rel] = read(it->path());
    }
    return out;
}

// The listing without one subtree.
std::map<std::string, std::string> without(std::map<std::string, std::string> list,
                                           const std::string& prefix) {
    // The slash keeps neighbours that merely share the beginning: the prefix
    // "mods/packages/demo.pack" takes out "mods/packages/demo.pack/1.0" but not
    // "mods/packages/demo.pack2". erase() returns the next element, so the iterator stays valid.
    for (auto it = list.begin(); it != list.end();)
        it = it->first == prefix || it->first.rfind(prefix + "/", 0) == 0 ? list.erase(it) : std::next(it);
    return list;
}

// Searches these folders in order, not PATH, and returns the first hit; an empty string means the
// tool is missing, which callers must check before they run it.
std::string tool(const char* name) {
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
        if (fs::exists(std::string(dir) + name)) return std::string(dir) + name;
    return "";
}

// The store lives in dir/mods and the archives in dir/in, so one listing of `dir` covers the
// store, its surroundings and the input files.
class ModArchive : public ::testing::Test {
   protected:
    void SetUp() override {
        dir = pellory_test_temp_dir("mod_archive");
        runtime.root = dir / "mods";
        fs::create_directories(runtime.root / "packages");
        fs::create_directories(dir / "in");
    }
    void TearDown() override {
        // The hooks outlive a test, so they are cleared even when an ASSERT ended the test early;
        // otherwise the next install would still use the failing rename.
        Pellory::set_archive_publish_rename(nullptr);
        Pellory::set_archive_step_hook(nullptr);
    }
    bool install(const fs::path& archive, bool replace = false) {
        // Cleared first, so that what a test reads afterwards was written by this call and not by
        // an earlier one.
        id.clear(), version.clear(), error.clear();
        return install_archive(runtime, archive, &id, &version, &error, replace);
    }
    fs::path installed() const { return runtime.root / "packages" / "demo.pack" / "1.0"; }

    fs::path dir;
    Pellory::Runtime runtime;
    std::string id, version, error;
};

TEST_F(ModArchive, CraftedArchivesInstallOrAreRefusedLeavingNothingBehind) {
#ifndef PELLORY_PYTHON3
    PELLORY_TEST_NEEDS("python3 missing");
#else
    const fs::path crafted = pellory_test_temp_dir("mod_archive_crafted");
    ASSERT_EQ(
        platform_run_process(
            {PELLORY_PYTHON3, PELLORY_TEST_SOURCE_DIR "/mods/make_mod_archives.py", crafted.string()}, ""),
        0);
    const nlohmann::json cases = nlohmann::json::parse(read(crafted / "cases.json"));
    // Guards against a script that writes few or no cases, with which the loop below would pass
    // without testing much.
    ASSERT_GT(cases.size(), 30u);
    for (const auto& c : cases) {
        const std::string file = c.at("file");
        const bool ok = c.at("ok");
        const std::string message = c.at("message");
        const auto before = listing(dir);
        EXPECT_EQ(install(crafted / file), ok) << file << ": " << error;
        if (ok) {
            EXPECT_EQ(id, "demo.pack") << file;
            EXPECT_EQ(version, "1.0") << file;
            EXPECT_EQ(read(installed() / "manifest.toml"), manifest()) << file;
            // The package's own folder is the one difference a successful install may make;
            // staging files anywhere else fail here.
            EXPECT_EQ(without(listing(dir), "mods/packages/demo.pack"), before) << file;
            if (file == "accepted_names.snesmod") {
                EXPECT_EQ(read(installed() / "a" / "b"), "dot");
                EXPECT_EQ(read(installed() / "c"), "up") << "a/../c lands at c";
                // This path resolves to packages/demo.pack/c, beside the version folder: the entry
                // must not have climbed out of the package.
                EXPECT_FALSE(fs::exists(installed() / "a" / ".." / ".." / "c"));
                EXPECT_EQ(read(installed() / "dir" / "file"), "back");
                EXPECT_EQ(read(installed() / "d" / "e"), "twice");
            }
            // When two entries share a name, the one later in the archive wins.
            if (file == "later_entry_overwrites.snesmod") {
                EXPECT_EQ(read(installed() / "x.txt"), "second");
            }
            if (file == "good.snesmod") {
                // 300 times 6 characters, so 1800 bytes of repeating text.
                std::string hello;
                for (int i = 0; i < 300; ++i) hello += "hello ";
                EXPECT_EQ(read(installed() / "data" / "text.txt"), hello);
                EXPECT_EQ(read(installed() / "stored.bin").size(), 256u);
            }
            // Without this the next good case would be refused as already installed, because
            // install() doesn't replace by default.
            fs::remove_all(runtime.root / "packages" / "demo.pack");
        } else {
            // A case with an empty message leaves the wording open; the check below still demands
            // some message.
            if (!message.empty()) {
                EXPECT_EQ(error, message) << file;
            }
            EXPECT_FALSE(error.empty()) << file;
            EXPECT_EQ(listing(dir), before) << file << ": something was left or changed";
        }
    }
#endif
}

TEST_F(ModArchive, EveryPrefixOfAGoodArchiveIsRefused) {
    const fs::path src = dir / "src";
    write_file(src / "manifest.toml", manifest());
    write_file(src / "sub" / "a.txt", std::string(2000, 'a'));
    const std::string zip = tool("zip");
    if (zip.empty()) PELLORY_TEST_NEEDS("zip missing");
    // sh assigns the first argument after the script to $0 and the next to $1, so "$0" is the zip
    // program and "$1" the source folder. Paths passed this way need no quoting inside the script.
    // zip runs within the folder to store relative names, and ../good.zip lands in `dir`.
    ASSERT_EQ(platform_run_process(
                  {"/bin/sh", "-c", "cd \"$1\" && \"$0\" -q -r ../good.zip .", zip, src.string()}, ""),
              0);
    const std::string whole = read(dir / "good.zip");
    // listing() reads the contents of every file and runs twice for each prefix, so the source
    // tree is dropped before the loop.
    fs::remove_all(src);
    // Starts with an empty file and ends one byte short of the whole. The end record closes the
    // file, so even the longest prefix has lost part of it.
    for (size_t n = 0; n < whole.size(); ++n) {
        write_file(dir / "in" / "p.snesmod", whole.substr(0, n));
        // Taken after the prefix is written, so only changes made by the installer can differ.
        const auto with_file = listing(dir);
        EXPECT_FALSE(install(dir / "in" / "p.snesmod")) << n;
        EXPECT_EQ(listing(dir), with_file) << n;
    }
    // The whole archive must install, which shows that the refusals above come from the cut and
    // not from the contents.
    write_file(dir / "in" / "p.snesmod", whole);
    EXPECT_TRUE(install(dir / "in" / "p.snesmod")) << error;
}

TEST_F(ModArchive, ExtensionAndFileErrors) {
    write_file(dir / "in" / "x.zip", "PK");
    write_file(dir / "in" / ".snesmod", "PK");
    // A ZIP end record takes at least 22 bytes, so 21 can't hold one. The 100 bytes of the next
    // file are long enough, but contain no end signature, which gives a different message.
    write_file(dir / "in" / "short.snesmod", std::string(21, 'P'));
    write_file(dir / "in" / "plain.snesmod", std::string(100, 'x'));
    // x.SNESMOD and missing.snesmod are never written. The first still gets the extension message,
    // so the extension is checked before the file is opened, and its case matters. A name that is
    // nothing but ".snesmod" doesn't count as having the extension.
    const struct {
        fs::path path;
        std::string message;
    } cases[] = {
        {dir / "in" / "x.zip", "SNES mod archives must use the .snesmod extension"},
        {dir / "in" / ".snesmod", "SNES mod archives must use the .snesmod extension"},
        {dir / "in" / "x.SNESMOD", "SNES mod archives must use the .snesmod extension"},
        {dir / "in" / "missing.snesmod", "cannot open " + (dir / "in" / "missing.snesmod").string()},
        {dir / "in" / "short.snesmod", "not a ZIP archive"},
        {dir / "in" / "plain.snesmod", "ZIP end record is missing"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(install(c.path));
        EXPECT_EQ(error, c.message);
    }
}

// Archives of independent producers install to the same tree Info-ZIP's unzip unpacks.
TEST_F(ModArchive, ArchivesOfOtherProducersInstallAsUnzipUnpacksThem) {
    const std::string zip = tool("zip"), unzip = tool("unzip"), sz = tool("7zz");
    if (zip.empty() || unzip.empty() || sz.empty()) PELLORY_TEST_NEEDS("zip, unzip or 7zz missing");
    const fs::path src = dir / "src";
    write_file(src / "manifest.toml", manifest());
    std::string binary;
    // The product stays within an int: 99999 * 7919 is 791892081. Only the low byte is kept; for i
    // = 3, 23757 >> 3 is 2969, which becomes 0x99.
    for (int i = 0; i < 100000; ++i) binary.push_back(static_cast<char>((i * 7919) >> (i % 5)));
    write_file(src / "data" / "blob.bin", binary);
    write_file(src / "data" / "deep" / "text.txt", std::string(5000, 't') + "end");
    // Edge cases for the unpacker: a file without bytes, and below a folder that no file's path
    // implies, so it exists only if its own entry is honoured.
    write_file(src / "empty.txt", "");
    fs::create_directories(src / "emptydir");
    const std::string s = src.string(), out = (dir / "out").string();
    // Has to exist beforehand, because the redirect of zip_stdout can't create its folder.
    fs::create_directories(out);
    // Each name is also the file name the command must write, since the loop builds the archive's
    // path from it. python_stored adds a comment of 65535 bytes, the most its 16-bit length field
    // allows, which puts the end record as far from the end of the file as it can be.
    const std::vector<std::pair<std::string, std::vector<std::string>>> producers = {
        {"zip_deflate",
         {"/bin/sh", "-c", "cd \"$1\" && \"$0\" -q -r \"$2\" .", zip, s, out + "/zip_deflate.snesmod"}},
        {"zip_stored",
         {"/bin/sh", "-c", "cd \"$1\" && \"$0\" -q -0 -r \"$2\" .", zip, s, out + "/zip_stored.snesmod"}},
        {"zip_stdout",
         {"/bin/sh", "-c", "cd \"$1\" && \"$0\" -q -r - . > \"$2\"", zip, s, out + "/zip_stdout.snesmod"}},
        {"7zz",
         {"/bin/sh", "-c", "cd \"$1\" && \"$0\" a -tzip -mx=7 \"$2\" . > /dev/null", sz, s,
          out + "/7zz.snesmod"}},
#ifdef PELLORY_PYTHON3
        {"python_stored",
         {PELLORY_PYTHON3, "-c",
          "import "
          "os,sys,zipfile\nz=zipfile.ZipFile(sys.argv[2],'w',zipfile.ZIP_STORED)\nz.comment=b'c'*65535\n"
          "for r,ds,fs in os.walk(sys.argv[1]):\n for n in ds+fs:\n  p=os.path.join(r,n)\n  "
          "z.write(p,os.path.relpath(p,sys.argv[1]))\nz.close()",
          s, out + "/python_stored.snesmod"}},
        {"python_deflated",
         {PELLORY_PYTHON3, "-c",
          "import os,sys,zipfile\nz=zipfile.ZipFile(sys.argv[2],'w',zipfile.ZIP_DEFLATED)\n"
          "for r,ds,fs in os.walk(sys.argv[1]):\n for n in ds+fs:\n  p=os.path.join(r,n)\n  "
          "z.write(p,os.path.relpath(p,sys.argv[1]))\nz.close()",
          s, out + "/python_deflated.snesmod"}},
#endif
    };
    for (const auto& [name, argv] : producers) {
        // The tool's output goes to a log, so that a failure can print it.
        ASSERT_EQ(platform_run_process(argv, (dir / "log.txt").string()), 0) << name << read(dir / "log.txt");
        const fs::path archive = out + "/" + name + ".snesmod", reference = dir / ("ref_" + name);
        ASSERT_EQ(platform_run_process({unzip, "-q", archive.string(), "-d", reference.string()},
                                       (dir / "log.txt").string()),
                  0)
            << name << read(dir / "log.txt");
        ASSERT_TRUE(install(archive)) << name << ": " << error;
        EXPECT_EQ(listing(installed()), listing(reference)) << name;
        // Compared with the source as well, so the test doesn't rest on unzip alone.
        EXPECT_EQ(listing(installed()), listing(src)) << name;
        fs::remove_all(runtime.root / "packages" / "demo.pack");
    }
}

// The caller must have checked that zip exists. The source folder is removed again, so that of
// this helper's work only the archive in dir/in appears in later listings.
std::string make_zip_of(const fs::path& dir, const std::string& name,
                        const std::map<std::string, std::string>& files) {
    const fs::path src = dir / ("src_" + name);
    for (const auto& [path, bytes] : files) write_file(src / path, bytes);
    const fs::path archive = dir / "in" / (name + ".snesmod");
    EXPECT_EQ(platform_run_process({"/bin/sh", "-c", "cd \"$1\" && \"$0\" -q -r \"$2\" .", tool("zip"),
                                    src.string(), archive.string()},
                                   ""),
              0);
    fs::remove_all(src);
    return archive.string();
}

// Reports an I/O error and moves nothing, as a rename refused by the system would.
void failing_rename(const fs::path&, const fs::path&, std::error_code& ec) {
    ec = std::make_error_code(std::errc::io_error);
}

TEST_F(ModArchive, ReplaceModeSwapsTheVersionAndAFailedSwapKeepsTheOld) {
    if (tool("zip").empty()) PELLORY_TEST_NEEDS("zip missing");
    const std::string first = make_zip_of(dir, "first", {{"manifest.toml", manifest()}, {"old.txt", "old"}});
    const std::string second =
        make_zip_of(dir, "second", {{"manifest.toml", manifest()}, {"new.txt", "new"}});
    ASSERT_TRUE(install(first)) << error;
    // Without the replace flag an installed version is left alone, even if the archive's contents
    // differ.
    EXPECT_FALSE(install(second));
    EXPECT_EQ(error, "demo.pack 1.0 is already installed");

    // Both caches are keyed "id@version". The entries of demo.pack must outlive a failed swap and
    // vanish after a successful one, while the entry of the other package stays throughout.
    runtime.digest_cache["demo.pack@1.0"] = "stale";
    runtime.claim_memo["demo.pack@1.0"] = true;
    runtime.digest_cache["other@1.0"] = "kept";
    const auto old_tree = listing(installed());
    const auto before = listing(dir);
    Pellory::set_archive_publish_rename(failing_rename);
    EXPECT_FALSE(install(second, true));
    // Only the beginning is compared, because the system's own error text follows.
    EXPECT_EQ(error.rfind("cannot publish installed package: ", 0), 0u) << error;
    EXPECT_EQ(listing(dir), before) << "the old version is back in place and nothing is left aside";
    EXPECT_EQ(listing(installed()), old_tree);
    EXPECT_EQ(runtime.digest_cache.count("demo.pack@1.0"), 1u);

    // Null brings the normal rename back, so the same archive can now go in.
    Pellory::set_archive_publish_rename(nullptr);
    ASSERT_TRUE(install(second, true)) << error;
    EXPECT_EQ(read(installed() / "new.txt"), "new");
    EXPECT_FALSE(fs::exists(installed() / "old.txt"));
    // demo.pack is cut from both sides, as the old version was in `before`; the rest must match
    // exactly.
    EXPECT_EQ(without(listing(dir), "mods/packages/demo.pack"), without(before, "mods/packages/demo.pack"));
    EXPECT_EQ(runtime.digest_cache.count("demo.pack@1.0"), 0u) << "a stale digest survived the replacement";
    EXPECT_EQ(runtime.claim_memo.count("demo.pack@1.0"), 0u);
    EXPECT_EQ(runtime.digest_cache.count("other@1.0"), 1u);
}

// An archive of `files` made with the package writer.
std::string store_zip_of(const fs::path& dir, const std::string& name,
                         const std::map<std::string, std::string>& files) {
    // Needs no external program, so the tests that use it also run where zip is missing.
    const fs::path src = dir / ("src_" + name);
    for (const auto& [path, bytes] : files) write_file(src / path, bytes);
    std::vector<uint8_t> zip;
    std::string error;
    EXPECT_TRUE(Pellory::zip_store_tree(src, zip, &error)) << error;
    fs::remove_all(src);
    const fs::path archive = dir / "in" / (name + ".snesmod");
    write_file(archive, std::string(zip.begin(), zip.end()));
    return archive.string();
}

// The step hook is a plain function without arguments, so its counter and target are globals. They
// are set in the forked child, which leaves the parent's copies untouched.
int s_steps = 0;
int s_kill_at = 0;
void kill_at_step() {
    // SIGKILL can't be caught: no destructor or cleanup runs, as in a real crash. With s_kill_at =
    // 3 the first two steps pass and the third ends the process.
    if (++s_steps == s_kill_at) raise(SIGKILL);
}

// Replacing an installed version renamed it aside before moving the new one in; a kill between
// the two renames left the package uninstalled for good. Killed at each step of a replacing
// install in turn, the store holds one whole version, old or new, once it is next read, and
// nothing of the installer is left.
TEST_F(ModArchive, AReplacingInstallKilledAtAnyStepLeavesOneWholeVersion) {
    // The two sets differ in file names as well as contents, so a mixture of them equals neither
    // listing.
    const std::map<std::string, std::string> old_files = {
        {"manifest.toml", manifest()}, {"old.txt", "old"}, {"data/a.bin", "aaaa"}};
    const std::map<std::string, std::string> new_files = {
        {"manifest.toml", manifest()}, {"new.txt", "new"}, {"data/b.bin", "bbbb"}, {"data/c/d.bin", "dd"}};
    const std::string first = store_zip_of(dir, "first", old_files);
    const std::string second = store_zip_of(dir, "second", new_files);
    ASSERT_TRUE(install(first)) << error;
    const auto old_tree = listing(installed());
    // The real installer produces both reference trees. The loop therefore starts with the new
    // version in place.
    ASSERT_TRUE(install(second, true)) << error;
    const auto new_tree = listing(installed());
    ASSERT_NE(old_tree, new_tree);

    int finished_at = 0;
    // Ends with the first child that survives: if an install has 12 steps, rounds 1 to 12 are
    // killed and round 13 runs through. The limit of 100 stops the loop should that never happen.
    for (int kill_at = 1; kill_at < 100 && !finished_at; kill_at++) {
        SCOPED_TRACE("killed at step " + std::to_string(kill_at));
        // Each round replaces whichever version is there with the other.
        const bool had_old = listing(installed()) == old_tree;
        // The child gets a copy of memory, so whatever its install changes in `runtime` is lost
        // with it; the files on disk are the only thing the two share.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            s_steps = 0;
            s_kill_at = kill_at;
            Pellory::set_archive_step_hook(kill_at_step);
            // _exit leaves at once, without running the test framework's or the fixture's cleanup
            // a second time in the child.
            _exit(install(had_old ? second : first, true) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A normal exit means the hook was called fewer than kill_at times, so every step has had
        // its kill.
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0) << "the install failed without a kill";
            finished_at = kill_at;
        } else {
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        }
        // The next start: the store is put in order and read.
        Pellory::recover_store(runtime.root, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count());
        std::string scan_error;
        ASSERT_TRUE(Pellory::scan(runtime, scan_error)) << scan_error;
        // A half-written package under packages would turn up here as skipped.
        EXPECT_TRUE(runtime.skipped.empty());
        EXPECT_EQ(runtime.catalog.count("demo.pack"), 1u) << "the package is installed";
        const auto tree = listing(installed());
        EXPECT_TRUE(tree == old_tree || tree == new_tree) << "one whole version";
        // A run without a kill has to end with the other version, not merely with a whole one.
        if (finished_at) {
            EXPECT_EQ(tree, had_old ? new_tree : old_tree);
        }
        std::vector<std::string> root;
        // Staging folders and versions moved aside would show up here, next to packages.
        for (const auto& entry : fs::directory_iterator(runtime.root))
            root.push_back(entry.path().filename().string());
        EXPECT_EQ(root, std::vector<std::string>{"packages"}) << "nothing of the installer is left";
    }
    // Finishing at 6 or later means steps 1 to 5 were each killed once, so the hook was really
    // called along the way. A loop that never finished leaves 0 and fails here too.
    EXPECT_GT(finished_at, 5) << "the install has its unpacking and publishing steps";
}

fs::path s_aside_root;
// Runs at each step and kills as soon as a moved-aside version exists. That hits the gap between
// the two renames without depending on how many steps come before it.
void kill_once_aside() {
    for (const auto& entry : fs::directory_iterator(s_aside_root))
        if (entry.path().filename().string().rfind(Pellory::kReplacedPrefix, 0) == 0) raise(SIGKILL);
}

// A process already running (the launcher) settled only the installers' leftovers older than
// itself, so a package another process had moved aside when it was killed mid-replace stayed
// uninstalled until the next start. Leftovers whose maker no longer runs are settled whatever
// their age; those of a maker that still runs are left alone, however old.
TEST_F(ModArchive, ARunningProcessSettlesADeadMakersLeftoverAndLeavesALiveOnesAlone) {
    const std::string first = store_zip_of(dir, "first", {{"manifest.toml", manifest()}, {"old.txt", "old"}});
    const std::string second =
        store_zip_of(dir, "second", {{"manifest.toml", manifest()}, {"new.txt", "new"}});
    ASSERT_TRUE(install(first)) << error;
    const auto old_tree = listing(installed());
    const auto asides = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(runtime.root))
            if (entry.path().filename().string().rfind(Pellory::kReplacedPrefix, 0) == 0)
                names.push_back(entry.path().filename().string());
        return names;
    };

    // Another process, killed once it has moved the installed version aside.
    s_aside_root = runtime.root;
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // Set in the child only, so the parent's own installs and scans run without the hook.
        Pellory::set_archive_step_hook(kill_once_aside);
        _exit(install(second, true) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // Confirms the state the test needs: one version set aside and nothing installed. Without it
    // the scan below would have nothing to bring back.
    ASSERT_EQ(asides().size(), 1u);
    ASSERT_FALSE(fs::exists(installed()));
    // This process started before that leftover was made, and reads the store again.
    std::string scan_error;
    // A plain scan is enough to bring the package back; recover_store isn't called.
    ASSERT_TRUE(Pellory::scan(runtime, scan_error)) << scan_error;
    EXPECT_EQ(runtime.catalog.count("demo.pack"), 1u) << "the package is back";
    EXPECT_EQ(listing(installed()), old_tree);
    EXPECT_TRUE(asides().empty());

    // A process that still runs, between its two renames; its mark is from long ago.
    int hold[2];
    // The pipe keeps the child alive: its read blocks until the parent closes the write end.
    ASSERT_EQ(pipe(hold), 0);
    const pid_t live = fork();
    ASSERT_GE(live, 0);
    if (live == 0) {
        // The child must close its own copy of the write end, or its read would never see the end
        // of the pipe and waitpid below would hang. At the end of the pipe read returns 0, and the
        // child exits with 0.
        close(hold[1]);
        char byte;
        _exit(::read(hold[0], &byte, 1) < 0 ? 1 : 0);  // until the test lets go
    }
    close(hold[0]);
    uint64_t start = 0;
    // A process id can be reused after its process ends; together with the start time it names one
    // process.
    ASSERT_TRUE(platform_process_start_time(live, &start));
    // Built in the form the scan reads its maker from: the prefix, then 1, the process id and the
    // start time, joined by dashes.
    const std::string aside =
        std::string(Pellory::kReplacedPrefix) + "1-" + std::to_string(live) + "-" + std::to_string(start);
    // The test moves the folder on the child's behalf, since only the name tells who made it.
    fs::rename(installed(), runtime.root / aside);
    ASSERT_TRUE(Pellory::scan(runtime, scan_error)) << scan_error;
    EXPECT_EQ(asides(), std::vector<std::string>{aside}) << "a live maker's leftover is not touched";
    // The scan still succeeds; the package is just absent while its supposed maker runs.
    EXPECT_EQ(runtime.catalog.count("demo.pack"), 0u);
    close(hold[1]);
    // Reaped before the next scan, because an ended child keeps its process id until it is waited
    // for.
    ASSERT_EQ(waitpid(live, &status, 0), live);
    ASSERT_TRUE(Pellory::scan(runtime, scan_error)) << scan_error;
    EXPECT_TRUE(asides().empty()) << "settled once its maker has ended";
    EXPECT_EQ(listing(installed()), old_tree);
}

// A package claiming the engine-owned id was refused by the scan only after it was installed,
// and from then on switched every mod off. It is refused before anything is published.
TEST_F(ModArchive, AManifestTheScanWouldRefuseIsNeverInstalled) {
    std::string text = manifest();
    // 9 is the length of "demo.pack", so only the id between the quotes changes.
    text.replace(text.find("demo.pack"), 9, "pellory.diagnostics.coverage");
    const std::string archive = store_zip_of(dir, "owned", {{"manifest.toml", text}, {"x.txt", "x"}});
    const auto before = listing(dir);
    // Run with and without replace, so that asking for a replacement is no way around the refusal.
    for (const bool replace : {false, true}) {
        EXPECT_FALSE(install(archive, replace));
        EXPECT_EQ(error, "Coverage Capture is an engine-owned mod; it cannot be replaced by a package.");
        EXPECT_EQ(listing(dir), before) << "nothing installed, no staging left";
    }
}

TEST(ModArchiveNames, SafeArchiveName) {
    // Dots are resolved before a name is judged: "a/../b" stays inside and passes, "a/../../x"
    // climbs out, and "a/.." leaves no file name. A backslash separates like a slash, so "..\x"
    // fails as "../x" does. A letter with a colon is refused as a drive, a digit isn't. 512
    // characters is the longest name accepted.
    const struct {
        std::string name;
        bool ok;
    } cases[] = {
        {"a", true},
        {"a/b", true},
        {"a/./b", true},
        {"a/../b", true},
        {"./a", true},
        {"a//b", true},
        {"dir\\file", true},
        {"", false},
        {"/x", false},
        {"\\x", false},
        {"C:x", false},
        {"z:", false},
        {"../x", false},
        {"a/../../x", false},
        {".", false},
        {"a/..", false},
        {"a/.", false},
        {"a/", false},
        {"..\\x", false},
        {"1:x", true},
        {std::string(512, 'n'), true},
        {std::string(513, 'n'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(Pellory::safe_archive_name(c.name), c.ok) << c.name;
}

// The C entry point takes no Runtime and works on Pellory::state(), so the fixture fills that
// state by hand and gives it the same root, which keeps installed() and the listings usable.
class ModArchiveBlob : public ModArchive {
   protected:
    void SetUp() override {
        ModArchive::SetUp();
        Pellory::Runtime& rt = Pellory::state();
        rt = Pellory::Runtime{};
        rt.root = runtime.root;
        rt.game_id = "game";
        rt.rom_sha256 = kRom;
        rt.initialized = true;
    }
    void TearDown() override {
        // Emptied again so that no later test in this process finds an initialised runtime
        // pointing at this store.
        Pellory::state() = Pellory::Runtime{};
        ModArchive::TearDown();
    }
    int blob(const std::string& bytes, const char* digest, uint32_t cap = 256,
             const char* asked_id = "demo.pack", const char* asked_version = "1.0") {
        // The buffers start with a character, so an empty string afterwards proves that the call
        // wrote the terminator itself. `cap` limits the id and version only; the error buffer is
        // passed at full size.
        id_buf[0] = version_buf[0] = error_buf[0] = 'x';
        return snes_mod_runtime_install_blob_c(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                               digest, asked_id, asked_version, id_buf, cap, version_buf, cap,
                                               error_buf, sizeof error_buf);
    }
    char id_buf[256], version_buf[256], error_buf[256];
};

TEST_F(ModArchiveBlob, ReceivedArchivesAreCheckedInstalledAndSelected) {
    if (tool("zip").empty()) PELLORY_TEST_NEEDS("zip missing");
    const std::string bytes = read(make_zip_of(dir, "blob", {{"manifest.toml", manifest()}, {"a.txt", "a"}}));
    uint8_t d[32];
    sha256_compute(bytes.data(), bytes.size(), d);
    const std::string digest = Pellory::hex32(d);
    // A digest in capitals is used for the first successful install below, so case must not
    // matter.
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string wrong = digest;
    // Picks a digit other than the one already there, so the digest is sure to differ.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    // Neither surrounding spaces nor a 63-character beginning may pass: the digest has to match as
    // a whole.
    const std::string spaced = " " + digest + " ", short_digest = digest.substr(0, 63);
    const std::string mismatch =
        "the package that arrived is not the one the host sent (digest mismatch); nothing was installed";

    // The digests are pointers into the strings above, which have to stay alive and unchanged
    // while the table is in use.
    const struct {
        const char* name;
        std::string bytes;
        const char* digest;
        std::string message;
    } refused[] = {
        {"no bytes", "", digest.c_str(), "nothing was received"},
        {"no digest", bytes, nullptr, "refusing to install without a digest to check against"},
        {"empty digest", bytes, "", "refusing to install without a digest to check against"},
        {"wrong digest", bytes, wrong.c_str(), mismatch},
        {"digest with spaces", bytes, spaced.c_str(), mismatch},
        {"digest cut short", bytes, short_digest.c_str(), mismatch},
    };
    const auto before = listing(dir);
    for (const auto& c : refused) {
        EXPECT_EQ(blob(c.bytes, c.digest), 0) << c.name;
        EXPECT_EQ(std::string(error_buf), c.message) << c.name;
        EXPECT_EQ(std::string(id_buf), "") << c.name;
        EXPECT_EQ(listing(dir), before) << c.name;
    }
    // A missing id or version is refused whether it comes as null or as an empty string, even
    // though the digest is right.
    for (const auto& [asked_id, asked_version] : {std::pair<const char*, const char*>{nullptr, "1.0"},
                                                  {"", "1.0"},
                                                  {"demo.pack", nullptr},
                                                  {"demo.pack", ""}}) {
        EXPECT_EQ(blob(bytes, digest.c_str(), 256, asked_id, asked_version), 0);
        EXPECT_EQ(std::string(error_buf), "refusing to install without the package that was asked for");
        EXPECT_EQ(listing(dir), before);
    }
    Pellory::state().initialized = false;
    EXPECT_EQ(blob(bytes, digest.c_str()), 0);
    EXPECT_EQ(std::string(error_buf), "mod runtime is not initialized");
    // Switched back on, as the installs below need it.
    Pellory::state().initialized = true;

    ASSERT_EQ(blob(bytes, upper.c_str()), 1) << error_buf;
    EXPECT_EQ(std::string(id_buf), "demo.pack");
    EXPECT_EQ(std::string(version_buf), "1.0");
    EXPECT_EQ(std::string(error_buf), "");
    EXPECT_EQ(read(installed() / "a.txt"), "a");
    // A received package is also selected at its version, not just unpacked.
    EXPECT_EQ(Pellory::state().selections["demo.pack"].version, "1.0");
    EXPECT_EQ(Pellory::state().catalog.count("demo.pack"), 1u);
    EXPECT_EQ(without(listing(dir), "mods/packages/demo.pack"), before)
        << "no incoming or staging file is left";

    // Received again: replaces the installed copy; outputs are cut to their capacity.
    ASSERT_EQ(blob(bytes, digest.c_str(), 5), 1) << error_buf;
    // A capacity of 5 holds four characters and the terminator, so "demo.pack" is cut to "demo"
    // while "1.0" fits.
    EXPECT_EQ(std::string(id_buf), "demo");
    EXPECT_EQ(std::string(version_buf), "1.0");

    // A received archive that the installer refuses reports its message.
    const std::string broken = bytes.substr(0, bytes.size() - 30);
    // The digest is taken over the shortened bytes, so the digest check passes and the installer
    // itself has to refuse. Cutting 30 bytes removes the 22-byte end record entirely.
    sha256_compute(broken.data(), broken.size(), d);
    EXPECT_EQ(blob(broken, Pellory::hex32(d).c_str()), 0);
    EXPECT_EQ(std::string(error_buf), "ZIP end record is missing");
    EXPECT_EQ(without(listing(dir), "mods/packages/demo.pack"), before);
}

// A host names the package in its header and vouches for the bytes with a digest of its own
// making: only the manifest tells what the archive would replace. Refused ones change nothing.
TEST_F(ModArchiveBlob, AReceivedArchiveMustHoldThePackageThatWasAskedFor) {
    auto manifest_of = [](const std::string& package, const std::string& at) {
        return "format_version = 1\nid = \"" + package + "\"\nversion = \"" + at +
               "\"\nname = \"N\"\n[[target]]\ngame_id = \"game\"\nrom_sha256 = \"" + kRom +
               "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n";
    };
    // The player's own packages.
    for (const auto& [package, at] :
         {std::pair<std::string, std::string>{"victim.pack", "1.0"}, {"wanted.pack", "1.0"}}) {
        // Written straight into the store, with a data.txt that says whose copy it is, so a
        // replacement by the host's archive would be visible.
        write_file(runtime.root / "packages" / package / at / "manifest.toml", manifest_of(package, at));
        write_file(runtime.root / "packages" / package / at / "data.txt", "the player's " + package);
    }
    std::string scanned;
    // Makes the state aware of the two packages before anything arrives.
    ASSERT_TRUE(Pellory::scan(Pellory::state(), scanned)) << scanned;
    // What a host sends: an archive of `package` at `at`, with the digest of its bytes.
    auto archive_of = [&](const std::string& package, const std::string& at) {
        const fs::path folder = dir / "host" / package / at;
        write_file(folder / "manifest.toml", manifest_of(package, at));
        write_file(folder / "data.txt", "the host's " + package + " " + at);
        std::vector<uint8_t> bytes;
        std::string why;
        EXPECT_TRUE(Pellory::zip_store_tree(folder, bytes, &why)) << why;
        // Removed before the caller takes its listing, so the host's folder doesn't count as a
        // change.
        fs::remove_all(dir / "host");
        return std::string(bytes.begin(), bytes.end());
    };
    // Every case asks for wanted.pack 2.0. The refused archives differ in both id and version, in
    // the version alone, and in the id alone. The accepted one comes last because it changes the
    // store.
    const struct {
        const char* what;
        std::string archive_id, archive_version;
        std::string message;  // empty: installed
    } cases[] = {
        {"another installed package", "victim.pack", "1.0",
         "the archive holds victim.pack 1.0, not the wanted.pack 2.0 that was asked for; nothing was "
         "installed"},
        {"the package asked for at another version", "wanted.pack", "1.0",
         "the archive holds wanted.pack 1.0, not the wanted.pack 2.0 that was asked for; nothing was "
         "installed"},
        {"a package not installed", "other.pack", "2.0",
         "the archive holds other.pack 2.0, not the wanted.pack 2.0 that was asked for; nothing was "
         "installed"},
        {"the package asked for", "wanted.pack", "2.0", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = archive_of(c.archive_id, c.archive_version);
        uint8_t d[32];
        sha256_compute(bytes.data(), bytes.size(), d);
        const auto before = listing(dir);
        const int installed = blob(bytes, Pellory::hex32(d).c_str(), 256, "wanted.pack", "2.0");
        if (!c.message.empty()) {
            EXPECT_EQ(installed, 0);
            EXPECT_EQ(std::string(error_buf), c.message);
            EXPECT_EQ(std::string(id_buf), "");
            EXPECT_EQ(listing(dir), before) << "nothing installed, replaced or left behind";
            // A refused archive must not switch the player's selection either.
            EXPECT_EQ(Pellory::state().selections.count("wanted.pack"), 0u);
            continue;
        }
        ASSERT_EQ(installed, 1) << error_buf;
        EXPECT_EQ(std::string(id_buf), "wanted.pack");
        EXPECT_EQ(std::string(version_buf), "2.0");
        // Only the 2.0 folder is taken out, so 1.0 beside it has to be unchanged: another version
        // is added, not swapped in.
        EXPECT_EQ(without(listing(dir), "mods/packages/wanted.pack/2.0"), before);
        EXPECT_EQ(read(runtime.root / "packages" / "wanted.pack" / "2.0" / "data.txt"),
                  "the host's wanted.pack 2.0");
    }
    // Checked once more after all cases, including the install that succeeded.
    EXPECT_EQ(read(runtime.root / "packages" / "victim.pack" / "1.0" / "data.txt"),
              "the player's victim.pack");
    EXPECT_EQ(read(runtime.root / "packages" / "wanted.pack" / "1.0" / "data.txt"),
              "the player's wanted.pack");
}

}  // namespace
