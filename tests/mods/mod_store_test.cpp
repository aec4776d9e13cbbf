// Guards the package store against a catalog that misses or invents packages (stray files,
// links, half-made version folders), against a scan that lets a bad package or a replaced
// engine-owned package through, and against file reads and digests that load too much, hang
// on special files or hash the wrong bytes.
#include "mods/mod_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform_process.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// 64 characters is the length of a SHA-256 digest in hex. The runtime and the manifests share this
// value, so the packages are made for the game the fixture claims to run.
const std::string kRomSha(64, 'c');

// Gives a small manifest that the scan accepts, with one target and one feature. The id and
// version are pasted in without escaping, so they must not contain quotes or backslashes.
std::string manifest(const std::string& id, const std::string& version) {
    return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"N\"\n" +
           "[[target]]\ngame_id = \"game\"\nrom_sha256 = \"" + kRomSha +
           "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n";
}

void write_file(const fs::path& path, const std::string& bytes) {
    // Makes the folders on the way, so a test can name a deep path at once. The path needs a
    // parent, which each one built from m_dir has.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class ModStore : public ::testing::Test {
   protected:
    void SetUp() override {
        m_dir = pellory_test_temp_dir("store");
        m_runtime.root = m_dir / "mods";
        m_runtime.game_id = "game";
        m_runtime.rom_sha256 = kRomSha;
    }
    void TearDown() override {
        // A test may leave "locked" without permissions, and then the folder could not be cleared
        // away. The form with an error code does not throw in the tests that never make that
        // folder.
        std::error_code ec;
        fs::permissions(m_runtime.root / "packages" / "locked", fs::perms::owner_all, ec);
    }
    fs::path packages() const { return m_runtime.root / "packages"; }
    // The folder names and the manifest text are separate arguments, so a test can make them
    // disagree.
    void install(const std::string& folder, const std::string& version_folder, const std::string& text) {
        write_file(packages() / folder / version_folder / "manifest.toml", text);
    }
    // Keeps the order in which the catalog iterates and does not sort, so a comparison with a list
    // checks the order too.
    std::vector<std::string> catalog_keys() const {
        std::vector<std::string> keys;
        for (const auto& [id, versions] : m_runtime.catalog) {
            for (const auto& [version, package] : versions) keys.push_back(id + "@" + version);
        }
        return keys;
    }

    fs::path m_dir;
    Pellory::Runtime m_runtime;
};

TEST_F(ModStore, MissingRootIsCreatedAndHoldsOnlyTheBuiltInPackage) {
    std::string error;
    // Nothing has made the mods root yet, so a first start with no folder must be a success and
    // not an error.
    ASSERT_TRUE(Pellory::scan(m_runtime, error)) << error;
    EXPECT_TRUE(error.empty());
    EXPECT_TRUE(fs::is_directory(packages()));
    EXPECT_EQ(catalog_keys(), std::vector<std::string>{"pellory.diagnostics.coverage@1.0.0"});

    const Pellory::Package& builtin = m_runtime.catalog.at("pellory.diagnostics.coverage").at("1.0.0");
    EXPECT_TRUE(builtin.builtin);
    // The manifests here say format_version 1. The built-in package has 0 and, as checked below,
    // no folder, since it does not come from disk.
    EXPECT_EQ(builtin.format_version, 0);
    EXPECT_EQ(builtin.name, "Developer diagnostics");
    EXPECT_EQ(builtin.author, "pellory");
    EXPECT_TRUE(builtin.folder.empty());
    ASSERT_EQ(builtin.targets.size(), 1u);
    // The target repeats the game and digest set in SetUp, so the built-in package fits the game
    // the runtime was set up for.
    EXPECT_EQ(builtin.targets[0].game_id, "game");
    EXPECT_EQ(builtin.targets[0].rom_sha256, kRomSha);
    ASSERT_EQ(builtin.features.size(), 1u);
    EXPECT_EQ(builtin.features[0].id, "capture");
    EXPECT_EQ(builtin.features[0].name, "Coverage Capture");
    EXPECT_EQ(builtin.features[0].group, "Developer");
    EXPECT_FALSE(builtin.features[0].default_enabled);
}

TEST_F(ModStore, CatalogHoldsEveryVersionFolderWithAManifestInTextOrder) {
    // Text order and version order differ here: "1.10.0" comes before "1.9.0" because '1' sorts
    // before '9'. The expected list below depends on that.
    for (const char* version : {"1.9.0", "1.10.0", "2.0"})
        install("alpha", version, manifest("alpha", version));
    write_file(packages() / "README.txt", "a file among the packages");
    write_file(packages() / "alpha" / "notes.txt", "a file among the versions");
    fs::create_directories(packages() / "alpha" / "3.0");                    // no manifest
    fs::create_directories(packages() / "alpha" / "4.0" / "manifest.toml");  // a folder
    fs::create_directories(packages() / "empty");
    // A package folder and a version folder reached through links count as folders.
    write_file(m_dir / "elsewhere" / "beta-store" / "1.0" / "manifest.toml", manifest("beta", "1.0"));
    fs::create_directory_symlink(m_dir / "elsewhere" / "beta-store", packages() / "beta");
    write_file(m_dir / "elsewhere" / "gamma-1.0" / "manifest.toml", manifest("gamma", "1.0"));
    fs::create_directories(packages() / "gamma");
    fs::create_directory_symlink(m_dir / "elsewhere" / "gamma-1.0", packages() / "gamma" / "1.0");
    // A link to nothing and a link to a plain file are passed over like stray files. They must not
    // fail the scan, unlike the link that loops in a later test.
    fs::create_symlink(m_dir / "nowhere", packages() / "dangling");
    fs::create_symlink(packages() / "README.txt", packages() / "file-link");

    std::string error;
    ASSERT_TRUE(Pellory::scan(m_runtime, error)) << error;
    EXPECT_EQ(catalog_keys(),
              (std::vector<std::string>{"alpha@1.10.0", "alpha@1.9.0", "alpha@2.0", "beta@1.0", "gamma@1.0",
                                        "pellory.diagnostics.coverage@1.0.0"}));
    EXPECT_EQ(m_runtime.catalog.at("alpha").at("1.10.0").folder, packages() / "alpha" / "1.10.0");
    // The folder is recorded as the path under packages, through the link, and not as the place
    // the link leads to.
    EXPECT_EQ(m_runtime.catalog.at("beta").at("1.0").folder, packages() / "beta" / "1.0");

    // A second scan starts from nothing.
    fs::remove_all(packages() / "alpha");
    // Versions left from the first scan would still show alpha here, with folders that no longer
    // exist.
    ASSERT_TRUE(Pellory::scan(m_runtime, error)) << error;
    EXPECT_EQ(catalog_keys(),
              (std::vector<std::string>{"beta@1.0", "gamma@1.0", "pellory.diagnostics.coverage@1.0.0"}));
}

// One broken installed package used to fail the whole scan, and with it every mod from then on
// ("mods: unavailable"). It is now left out alone, with a message naming its folder.
TEST_F(ModStore, ABadPackageIsLeftOutAndTheOthersStay) {
    struct Row {
        const char* what;
        const char* folder;
        const char* version_folder;
        std::string text;
        std::string problem;  // the manifest's path is appended where the text ends in ": "
    };
    // Folder and manifest are compared as exact text: "1.0" is not "1.0.0", and "Zeta" is not
    // "zeta". The engine-owned row has matching names, so it is refused for its id alone.
    const Row rows[] = {
        {"version differs", "zeta", "1.0", manifest("zeta", "1.0.0"),
         "package directory does not match manifest: "},
        {"capital folder", "Zeta", "1.0", manifest("zeta", "1.0"),
         "package directory does not match manifest: "},
        {"engine-owned id", "pellory.diagnostics.coverage", "1.0.0",
         manifest("pellory.diagnostics.coverage", "1.0.0"),
         "Coverage Capture is an engine-owned mod; it cannot be replaced by a package."},
        {"invalid manifest", "zeta", "1.0", "format_version = 2\n",
         "invalid or unsupported manifest field 'format_version' on line 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(m_runtime.root);
        // The good packages sort before and after the bad one, so a scan that visits folders in
        // name order has to carry on past it to reach "zzz".
        install("0good", "1", manifest("0good", "1"));
        install(row.folder, row.version_folder, row.text);
        install("zzz", "2", manifest("zzz", "2"));
        std::string error;
        // The scan reports success with an empty error. The trouble with a single package goes to
        // m_runtime.skipped, so a caller that checks only the result would not learn of it.
        EXPECT_TRUE(Pellory::scan(m_runtime, error)) << error;
        EXPECT_TRUE(error.empty()) << error;
        EXPECT_EQ(catalog_keys(),
                  (std::vector<std::string>{"0good@1", "pellory.diagnostics.coverage@1.0.0", "zzz@2"}));
        const fs::path folder = packages() / row.folder / row.version_folder;
        // Two kinds of problem end in ": " and are completed with the manifest's path, which is
        // known only once the temporary folder exists. The others are compared as they stand.
        const std::string problem =
            row.problem.ends_with(": ") ? row.problem + (folder / "manifest.toml").string() : row.problem;
        // Compares the whole list, so the three good packages must not be mentioned, and nothing
        // may remain from the row before.
        EXPECT_EQ(m_runtime.skipped,
                  std::vector<std::string>{"the mod package in " + folder.string() + " is off: " + problem});
        EXPECT_EQ(m_runtime.catalog.at("pellory.diagnostics.coverage").at("1.0.0").builtin, true);
    }
}

// An installer stopped part-way leaves its temporaries in the mods root; the next scan puts a
// version that was moved aside back in its place (or drops it when a new copy took the place)
// and removes the rest, but leaves what an installer running now may still be using.
TEST_F(ModStore, LeftoversOfAStoppedInstallerAreSettledAtTheNextScan) {
    install("kept", "1.0", manifest("kept", "1.0"));
    const fs::path root = m_runtime.root;
    // The three moved-aside folders meet three different ends. Version 2.0 of "lost" is not
    // installed, so it goes back; "kept" 1.0 has a copy in place, so the old one is dropped; the
    // third has no readable manifest to say where it belongs, so it is removed.
    write_file(root / ".replaced-10" / "manifest.toml", manifest("lost", "2.0"));
    write_file(root / ".replaced-10" / "data.bin", "the installed files");
    write_file(root / ".replaced-11" / "manifest.toml", manifest("kept", "1.0"));
    write_file(root / ".replaced-12" / "manifest.toml", "not a manifest");
    write_file(root / ".staging-13" / "half.bin", "half");
    write_file(root / ".incoming-14.snesmod", "PK");
    // The number in a temporary's name is read as a time in nanoseconds. 13 and 14 lie just after
    // the clock's epoch and so count as old, while this value is fresh and protects its folder.
    const std::string now = std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
    write_file(root / (".staging-" + now) / "busy.bin", "an installer of this run");
    write_file(root / ".staging-x" / "other", "no time in the name");
    write_file(root / "notes.txt", "the user's");

    std::string error;
    ASSERT_TRUE(Pellory::scan(m_runtime, error)) << error;
    EXPECT_EQ(catalog_keys(),
              (std::vector<std::string>{"kept@1.0", "lost@2.0", "pellory.diagnostics.coverage@1.0.0"}));
    // Checks a file other than the manifest, to show that the whole folder came back and was not
    // made anew from its manifest.
    EXPECT_EQ(pellory_test_read_file((packages() / "lost" / "2.0" / "data.bin").string()),
              "the installed files");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // The folder with the fresh time, the one without a time and the user's own file stay. The
    // clean-up must pass over names it cannot date.
    EXPECT_EQ(names, (std::vector<std::string>{".staging-" + now, ".staging-x", "notes.txt", "packages"}));
}

TEST_F(ModStore, FoldersThatCannotBeMadeOrListedFailTheScan) {
    write_file(packages(), "a file where the packages folder belongs");
    std::string error;
    EXPECT_FALSE(Pellory::scan(m_runtime, error));
    EXPECT_TRUE(error.starts_with("cannot create mods directory: ")) << error;
    // Something must follow the prefix, namely the system's reason, whose wording the test leaves
    // open.
    EXPECT_GT(error.size(), std::string("cannot create mods directory: ").size());
    // Even the built-in package is absent after a failed scan, so a caller cannot take a failure
    // for an empty store.
    EXPECT_TRUE(m_runtime.catalog.empty());

    // A link that leads back to itself has no status to ask for.
    fs::remove(packages());
    fs::create_directories(packages());
    fs::create_symlink(packages() / "loop", packages() / "loop");
    EXPECT_FALSE(Pellory::scan(m_runtime, error));
    // Here the message names the entry that failed. The expected reason is built from the error
    // code, so the test does not depend on the platform's wording.
    EXPECT_EQ(error, "cannot scan mods directory: " + (packages() / "loop").string() + ": " +
                         std::make_error_code(std::errc::too_many_symbolic_link_levels).message());
    // With the loop still in place, the next scan could fail for this old reason instead of the
    // one being tested.
    fs::remove(packages() / "loop");

    // A package folder its owner may not list; the superuser lists it regardless, so the scan runs
    // as a user without privileges.
    install("locked", "1", manifest("locked", "1"));
    // The result 0 is checked as well, since the expectations inside the callback run under
    // another user and their outcome has to be carried back.
    EXPECT_EQ(pellory_test_unprivileged(
                  {m_dir.string()},
                  [&] {
                      fs::permissions(packages() / "locked", fs::perms::none);
                      EXPECT_FALSE(Pellory::scan(m_runtime, error));
                      EXPECT_EQ(error, "cannot scan mods directory: " +
                                           std::make_error_code(std::errc::permission_denied).message());
                  }),
              0);
}

TEST_F(ModStore, ReadFileLoadsUpToTheLimitAndOnlyRegularFiles) {
    const fs::path at_limit = m_dir / "at-limit.bin";
    const fs::path over_limit = m_dir / "over-limit.bin";
    write_file(at_limit, "");
    fs::resize_file(at_limit, Pellory::kReadFileLimit);  // sparse
    write_file(over_limit, "");
    // One byte past the limit, so this file and the one before it fix the exact boundary: the
    // limit itself is still allowed.
    fs::resize_file(over_limit, Pellory::kReadFileLimit + 1);

    // Three marker bytes make it visible whether a refused read touched the buffer. The capacity
    // check below also catches space reserved before the size was looked at.
    std::vector<uint8_t> bytes = {1, 2, 3};
    std::string error = "untouched";
    EXPECT_FALSE(Pellory::read_file(over_limit, bytes, &error));
    EXPECT_EQ(error, "archive is too large");
    EXPECT_EQ(bytes.size(), 3u);  // refused before anything was allocated
    EXPECT_EQ(bytes.capacity(), 3u);

    error = "untouched";
    ASSERT_TRUE(Pellory::read_file(at_limit, bytes, &error));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(bytes.size(), Pellory::kReadFileLimit);
    EXPECT_EQ(bytes[0], 0);
    // Gives the large buffer back at once. Assigning an empty list may keep the capacity, so
    // shrink_to_fit follows.
    bytes = {};
    bytes.shrink_to_fit();

    write_file(m_dir / "empty.bin", "");
    bytes = {9};
    // An empty file is a success that clears the old content, so the stale 9 must be gone. The
    // null pointer shows that a caller may leave out the error text.
    ASSERT_TRUE(Pellory::read_file(m_dir / "empty.bin", bytes, nullptr));
    EXPECT_TRUE(bytes.empty());

    // A FIFO would block a reader until a writer came; folders and missing files cannot be read.
    const fs::path fifo = m_dir / "fifo";
    ASSERT_EQ(platform_run_process({"/usr/bin/mkfifo", fifo.string()}, ""), 0);
    // All three give the same message. The FIFO has no writer, so a reader that opened it in the
    // ordinary way would hang the test here.
    for (const fs::path& path : {fifo, m_dir, m_dir / "missing"}) {
        EXPECT_FALSE(Pellory::read_file(path, bytes, &error));
        EXPECT_EQ(error, "cannot open " + path.string());
        EXPECT_FALSE(Pellory::read_file(path, bytes, nullptr));
    }
}

TEST_F(ModStore, FileDigestLeavesOutACopierHeader) {
    struct Case {
        size_t size;
        size_t header;
    };
    // 1,536 bytes carry a header: 512 past a whole KiB, though not past a whole 32 KiB.
    const Case cases[] = {{0, 0},
                          {512, 512},
                          {513, 0},
                          {1536, 512},
                          {32768, 0},
                          {32768 + 512, 512},
                          {3 * 32768 + 512, 512},
                          {3 * 32768 + 1024, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::string bytes(c.size, '\0');
        // The i / 256 term shifts the pattern with each 256 bytes: byte 0 is 0, byte 256 is 1 and
        // byte 512 is 2. Without it the content would repeat, and reading from a wrong offset
        // could go unnoticed.
        for (size_t i = 0; i < c.size; i++) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
        const fs::path file = m_dir / "rom.bin";
        const fs::path body = m_dir / "body.bin";
        write_file(file, bytes);
        write_file(body, bytes.substr(c.header));
        const fs::path sum_out = m_dir / "sum.txt";
        // The system's tool hashes the body alone, which gives a reference that does not rest on
        // the code under test.
        ASSERT_EQ(platform_run_process({"/usr/bin/sha256sum", body.string()}, sum_out.string()), 0);
        // The tool prints the 64 hex digits first and the file name after them, so the rest is cut
        // off.
        const std::string expected = pellory_test_read_file(sum_out.string()).substr(0, 64);

        std::string digest;
        std::string error = "untouched";
        ASSERT_TRUE(Pellory::sha256_file(file, digest, &error));
        EXPECT_EQ(digest, expected);
        EXPECT_EQ(error, "untouched");
    }

    std::string digest = "untouched";
    std::string error;
    EXPECT_FALSE(Pellory::sha256_file(m_dir / "missing", digest, &error));
    // On failure the caller's digest keeps its old value, so the return value must be checked
    // before the digest is used.
    EXPECT_EQ(digest, "untouched");
    EXPECT_EQ(error, "cannot open " + (m_dir / "missing").string());
}

}  // namespace
