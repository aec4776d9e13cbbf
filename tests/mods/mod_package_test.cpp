// Guards the package archive writer and the package digest against archives other readers
// refuse or unpack differently, bytes that depend on file dates, attributes or the order the
// walk met the files, names ordered by bytes instead of UTF-16 units, limits missed by one, a
// link that smuggles a file from outside the package, a digest that survives a reinstall, and an
// export that cannot be installed on another peer under the same digest.
#include "mods/mod_package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_archive.h"
#include "mods/mod_runtime_c.h"
#include "mods/mod_store.h"
#include "mods/mod_toml.h"
#include "platform/platform_process.h"
#include "runtime/checksum.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Packs folders with Pellory::zip_store_tree and checks the result through outside tools, against
// literal bytes and by packing equal trees twice. The runtime tests lay packages out as
// packages/id/version under a mods root, initialize the C interface on that root, then query
// digests, export blobs and install them elsewhere. The package digest is the SHA-256 of the
// packed archive, so any change to the packed bytes changes the digests too. The runtime state is
// global: packages are written before initialize, and the fixture clears the state after each
// test. The manifests here and the initialize calls share this ROM digest.
const std::string kSha(64, 'c');

// Creates missing parent folders, so tests can name deep paths directly. The stream is a temporary
// and is closed before the function returns, so a pack that follows sees all the bytes; an
// existing file is replaced.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The smallest manifest these tests install. Its game_id and rom_sha256 must stay equal to what is
// passed to the runtime's initialize call, and id and version must match the folder names the
// package is stored under.
std::string manifest(const std::string& id, const std::string& version) {
    return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"N\"\n" +
           "[[target]]\ngame_id = \"game\"\nrom_sha256 = \"" + kSha +
           "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n";
}

// Takes the first hit in three fixed folders, without looking at PATH, and returns an empty string
// when there is none.
std::string tool(const char* name) {
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
        if (fs::exists(std::string(dir) + name)) return std::string(dir) + name;
    return "";
}

// Every regular file below `dir` by relative path, with its bytes.
std::map<std::string, std::string> files_below(const fs::path& dir) {
    // A map sorts by path, so two trees compare equal whatever order the directory walks took.
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // Folders are left out, so a tree with an empty folder equals the same tree without it,
        // which is what an archive of files alone can restore.
        if (entry.is_regular_file())
            out[fs::relative(entry.path(), dir).generic_string()] =
                pellory_test_read_file(entry.path().string());
    }
    return out;
}

// An empty result means failure, since even an archive without files would need its 22-byte end
// record. When an error string is given it is overwritten either way, and is empty after success.
std::string pack(const fs::path& folder, std::string* error = nullptr) {
    std::vector<uint8_t> out;
    std::string message;
    const bool ok = Pellory::zip_store_tree(folder, out, &message);
    if (error) *error = ok ? "" : message;
    return ok ? std::string(out.begin(), out.end()) : std::string();
}

// The entry names of the central directory, in order.
std::vector<std::string> names_of(const std::string& zip) {
    std::vector<std::string> names;
    // Zip numbers are little-endian. The casts to uint8_t matter because char may be signed, and a
    // byte such as 0xF0 would otherwise spread its sign into the upper bits.
    auto u16 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(zip[at]) | static_cast<uint8_t>(zip[at + 1]) << 8);
    };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    // The end record is 22 bytes only when it carries no comment, so it can be found by counting
    // back from the end. The argument must be a whole archive, not the empty string of a failed
    // pack.
    const size_t end = zip.size() - 22;
    // The end record holds the offset of the central directory at byte 16 and the total number of
    // entries at byte 10.
    size_t at = u32(end + 16);
    for (uint32_t i = 0; i < u16(end + 10); i++) {
        const size_t n = u16(at + 28);
        names.push_back(zip.substr(at + 46, n));
        // A central header is 46 bytes followed by the name, whose length stands at byte 28. The
        // step relies on entries having no extra field and no comment, as the writer produces
        // them.
        at += 46 + n;
    }
    return names;
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Reading each byte as unsigned keeps c >> 4 between 0 and 15; a negative char would index
    // before the digits. The high half comes first, so 0x1f gives 1f.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class ModPackage : public ::testing::Test {
   protected:
    void SetUp() override { m_dir = pellory_test_temp_dir("modpackage"); }
    // Tests that expect an uninitialized runtime depend on this reset, because the state would
    // otherwise outlive the test that set it.
    void TearDown() override { Pellory::state() = Pellory::Runtime{}; }
    // Puts the result code on the first line and the log after it, so callers test for success by
    // comparing the first two characters with "0\n" and can print the whole text when a check
    // fails.
    std::string run(const std::vector<std::string>& argv) {
        const std::string log = (m_dir / "log.txt").string();
        const int code = platform_run_process(argv, log);
        return std::to_string(code) + "\n" + pellory_test_read_file(log);
    }
    fs::path m_dir;
};

TEST_F(ModPackage, IndependentReadersAcceptTheArchiveAndUnpackThePackage) {
    const std::string unzip = tool("unzip"), zipinfo = tool("zipinfo"), sz = tool("7zz"),
                      sum = tool("sha256sum");
    // All four tools are looked up before any work, so a missing one is reported by name rather
    // than as a failed check.
    if (unzip.empty() || zipinfo.empty() || sz.empty() || sum.empty())
        PELLORY_TEST_NEEDS("unzip, zipinfo, 7zz or sha256sum missing");
    const fs::path src = m_dir / "src";
    write_file(src / "manifest.toml", manifest("demo.pack", "1.0"));
    std::string binary;
    // The content is fixed by the formula, so every run packs the same bytes. 70000 is more than
    // 65535, so its size does not fit in 16 bits, and the largest product, 69999 * 7919, still
    // fits in an int.
    for (int i = 0; i < 70000; i++) binary.push_back(static_cast<char>((i * 7919) >> (i % 5)));
    write_file(src / "data" / "blob.bin", binary);
    write_file(src / "data" / "deep" / "text.txt", "text");
    write_file(src / "empty.txt", "");
    // The empty folder must not become an entry: the counts below expect four, one for each file.
    fs::create_directories(src / "emptydir");
    const std::string zip = pack(src);
    ASSERT_FALSE(zip.empty());
    const fs::path archive = m_dir / "demo.snesmod";
    write_file(archive, zip);

    // The streamed command runs a second time only if the check fails, to put the tool's output
    // into the message.
    EXPECT_EQ(run({unzip, "-t", archive.string()}).substr(0, 2), "0\n")
        << run({unzip, "-t", archive.string()});
    const std::string info = run({zipinfo, "-v", archive.string()});
    ASSERT_EQ(info.substr(0, 2), "0\n") << info;
    // Counts how often a line occurs in the listing. The column spacing is part of the searched
    // text, so it must match zipinfo exactly.
    auto count = [&](const std::string& line) {
        size_t n = 0;
        for (size_t pos = info.find(line); pos != std::string::npos; pos = info.find(line, pos + 1)) n++;
        return n;
    };
    // Every one of the four entries stored, dated zero, without attributes.
    EXPECT_EQ(count("compression method:                             none (stored)"), 4u) << info;
    // A DOS date of zero reads as year 1980 with month 0 and day 0, which is why no real date
    // appears.
    EXPECT_EQ(count("file last modified on (DOS date/time):          1980 000 0 00:00:00"), 4u) << info;
    EXPECT_EQ(count("non-MSDOS external file attributes:             000000 hex"), 4u) << info;
    EXPECT_EQ(count("MS-DOS file attributes (00 hex):                none"), 4u) << info;
    EXPECT_EQ(run({sz, "t", archive.string()}).substr(0, 2), "0\n") << run({sz, "t", archive.string()});
#ifdef PELLORY_PYTHON3
    // Python's zipfile repeats the check with another reader: testzip compares the CRCs, and a
    // failed assert ends with a non-zero code, so the expected text starting with 0 would not
    // match. The printed names also pin the order of the entries.
    const std::string python = run(
        {PELLORY_PYTHON3, "-c",
         "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n"
         "for i in z.infolist():\n assert i.compress_type==0 and i.external_attr==0 and i.flag_bits==0, i\n"
         " assert i.date_time==(1980,0,0,0,0,0), i.date_time\n print(i.filename, i.file_size)\n",
         archive.string()});
    EXPECT_EQ(python, "0\ndata/blob.bin 70000\ndata/deep/text.txt 4\nempty.txt 0\nmanifest.toml " +
                          std::to_string(manifest("demo.pack", "1.0").size()) + "\n")
        << python;
#endif
    // Unpacked by another reader, the archive is the package again.
    const fs::path out = m_dir / "out";
    // Nothing further can be compared if unpacking fails, hence the ASSERT.
    ASSERT_EQ(run({unzip, "-q", archive.string(), "-d", out.string()}).substr(0, 2), "0\n");
    EXPECT_EQ(files_below(out), files_below(src));

    // The size is exactly 22 plus 76 + 2n + size per file.
    size_t expected = 22;
    // A file costs a 30-byte local header and a 46-byte central header, 76 together, and its name
    // is stored in both. For data/blob.bin with 13 characters that is 76 + 26 + 70000 = 70102
    // bytes.
    for (const auto& [name, bytes] : files_below(src)) expected += 76 + 2 * name.size() + bytes.size();
    EXPECT_EQ(zip.size(), expected);

    // The exported blob is these bytes, and its SHA-256 is the package digest.
    fs::create_directories(m_dir / "mods" / "packages" / "demo.pack");
    // The copy has other file dates and another parent folder, yet its export must match the
    // archive packed from src.
    fs::copy(src, m_dir / "mods" / "packages" / "demo.pack" / "1.0", fs::copy_options::recursive);
    ASSERT_EQ(snes_mod_runtime_initialize_c((m_dir / "mods").string().c_str(), "game", kSha.c_str()), 1)
        << snes_mod_runtime_last_error_c();
    uint8_t* blob = nullptr;
    int size = 0;
    char digest[65], error[128];
    // The digest buffer needs 65 bytes, 64 hex digits and the terminator. On success the caller
    // owns the blob and returns it through snes_mod_runtime_free_blob_c.
    ASSERT_EQ(snes_mod_runtime_export_package_c("demo.pack", "1.0", &blob, &size, digest, sizeof digest,
                                                error, sizeof error),
              1)
        << error;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob), static_cast<size_t>(size)), zip);
    write_file(m_dir / "blob.snesmod",
               std::string(reinterpret_cast<const char*>(blob), static_cast<size_t>(size)));
    snes_mod_runtime_free_blob_c(blob);
    char memo[65];
    // This goes through the query function rather than the export, so both ways of obtaining a
    // digest must agree.
    ASSERT_EQ(snes_mod_runtime_package_digest_c("demo.pack", "1.0", memo, sizeof memo), 1);
    EXPECT_STREQ(memo, digest);
    const std::string summed = run({sum, (m_dir / "blob.snesmod").string()});
    // An outside tool computes the same sum; substr(2, 64) skips the "0\n" that run puts in front.
    EXPECT_EQ(summed.substr(2, 64), digest) << summed;
}

// Pins the exact layout, because a changed header field would give every package a new digest and
// peers would no longer agree on it.
TEST_F(ModPackage, AOneFilePackageGivesTheSameBytesAsEver) {
    write_file(m_dir / "p" / "manifest.toml", "x\n");
    // Local header (30 + 13 + 2), central header (46 + 13), end record (22): 22 + 76 + 26 + 2.
    EXPECT_EQ(hex(pack(m_dir / "p")),
              // local header: signature, version 20, flags, stored, time, date, CRC-32, sizes, n, extra
              "504b0304"
              "1400"
              "0000"
              "0000"
              "0000"
              "0000"
              "1f08ea46"
              "02000000"
              "02000000"
              "0d00"
              "0000"
              "6d616e69666573742e746f6d6c"
              "780a"
              // central header: made by 20, needed 20, ..., comment, disk, attributes, offset 0
              "504b0102"
              "1400"
              "1400"
              "0000"
              "0000"
              "0000"
              "0000"
              "1f08ea46"
              "02000000"
              "02000000"
              "0d00"
              "0000"
              "0000"
              "0000"
              "0000"
              "00000000"
              "00000000"
              "6d616e69666573742e746f6d6c"
              // end record: one entry, directory of 59 bytes at 45
              "504b0506"
              "0000"
              "0000"
              "0100"
              "0100"
              "3b000000"
              "2d000000"
              "0000");
}

// Two peers must obtain the same digest for the same package, so neither the creation order nor
// dates and modes may reach the archive.
TEST_F(ModPackage, BytesDependOnlyOnNamesAndContents) {
    // The file a.txt beside the folder a is the telling case: '.' (2E) is below '/' (2F), so
    // comparing whole paths would put a.txt first, while comparing components puts everything in a
    // before it.
    const std::map<std::string, std::string> files = {
        {"manifest.toml", "m"}, {"b/z.bin", "zz"}, {"a.txt", "a"}, {"a/b", "ab"}, {"a/c/d", "acd"}};
    // The same files created in opposite orders, with other dates and modes.
    const fs::path one = m_dir / "one", two = m_dir / "two";
    for (const auto& [name, bytes] : files) write_file(one / name, bytes);
    // Written in reverse so that a walk returning files in creation order would meet them
    // differently in the two folders.
    for (auto it = files.rbegin(); it != files.rend(); ++it) write_file(two / it->first, it->second);
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    for (const auto& [name, bytes] : files) {
        fs::last_write_time(two / name, old_time);
        // Owner read is kept, since the file must still be readable for packing.
        fs::permissions(two / name, fs::perms::owner_read | fs::perms::owner_write);
    }
    const std::string zip = pack(one);
    ASSERT_FALSE(zip.empty());
    EXPECT_EQ(pack(two), zip);
    // Components compare one by one: 'a/b' and 'a/c/d' before 'a.txt'.
    EXPECT_EQ(names_of(zip), (std::vector<std::string>{"a/b", "a/c/d", "a.txt", "b/z.bin", "manifest.toml"}));

    // An empty folder adds nothing; an empty file is an entry.
    fs::create_directories(two / "empty" / "deeper");
    EXPECT_EQ(pack(two), zip);
    write_file(two / "empty" / "file", "");
    const std::string with_empty = pack(two);
    // The name has 10 characters and the file no bytes, so the archive grows by 76 + 20 = 96.
    EXPECT_EQ(with_empty.size(), zip.size() + 76 + 2 * std::strlen("empty/file"));
    EXPECT_NE(with_empty, zip);

    // U+FF21 (EF BC A1) sorts after U+1F600 (F0 9F 98 80, units D83D DE00) by UTF-16 units,
    // though before it by bytes.
    const fs::path three = m_dir / "three";
    write_file(three / "\xef\xbc\xa1", "wide");
    write_file(three / "\xf0\x9f\x98\x80", "face");
    write_file(three / "z", "z");
    // By units, z (007A) comes before D83D and D83D before FF21; sorting by bytes would swap the
    // last two, as EF is below F0.
    EXPECT_EQ(names_of(pack(three)), (std::vector<std::string>{"z", "\xf0\x9f\x98\x80", "\xef\xbc\xa1"}));
}

// Builds exactly 4096 empty files, 256 in each of 16 folders, so the limit applies to the whole
// package rather than to one folder.
TEST_F(ModPackage, FileCountLimit) {
    const fs::path folder = m_dir / "many";
    for (int i = 0; i < 4096; i++)
        write_file(folder / ("d" + std::to_string(i % 16)) / std::to_string(i), "");
    std::string error;
    const std::string zip = pack(folder, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(names_of(zip).size(), 4096u);
    write_file(folder / "one-more", "");
    // File 4097 refuses the whole package; no shortened archive is returned.
    EXPECT_EQ(pack(folder, &error), "");
    EXPECT_EQ(error, "package has too many files");
}

TEST_F(ModPackage, PackagesThatCannotBePacked) {
    const fs::path outside = m_dir / "outside.txt";
    write_file(outside, "secret");
    // The folder is built only when make is called, so each case creates its files just before it
    // is packed. The lambdas capture by reference and must run while outside and the fixture
    // exist.
    struct Case {
        const char* name;
        std::function<fs::path()> make;
        std::string error;
    };
    // The outward link is reported by where it leads, ../outside.txt, not by its own name evil.
    // The bytes ED A0 80 would decode to D800, a lone surrogate, which is not valid UTF-8. In the
    // last case the two halves roughly fill the limit by themselves, and the 22 + 2 * (76 + 10) =
    // 194 bytes of headers push the archive over it.
    const Case cases[] = {
        {"missing folder", [&] { return m_dir / "none"; }, "package directory is empty"},
        {"only folders",
         [&] {
             fs::create_directories(m_dir / "hollow" / "a" / "b");
             return m_dir / "hollow";
         },
         "package directory is empty"},
        {"link leading out",
         [&] {
             write_file(m_dir / "linked" / "manifest.toml", "m");
             fs::create_symlink(outside, m_dir / "linked" / "evil");
             return m_dir / "linked";
         },
         "unsafe path in package: ../outside.txt"},
        {"name that is not UTF-8",
         [&] {
             write_file(m_dir / "latin" / "manifest.toml", "m");
             write_file(m_dir / "latin" / "sub" / "caf\xe9", "x");
             return m_dir / "latin";
         },
         "unsafe path in package: sub/caf\xe9"},
        {"surrogate coded in UTF-8",
         [&] {
             write_file(m_dir / "surrogate" / "\xed\xa0\x80", "x");
             return m_dir / "surrogate";
         },
         "unsafe path in package: \xed\xa0\x80"},
        {"file above the reader's limit",
         [&] {
             write_file(m_dir / "huge" / "manifest.toml", "m");
             write_file(m_dir / "huge" / "big.bin", "");
             fs::resize_file(m_dir / "huge" / "big.bin", Pellory::kReadFileLimit + 1);  // sparse
             return m_dir / "huge";
         },
         "archive is too large"},
        {"archive above the limit",
         [&] {
             write_file(m_dir / "two" / "a.bin", "");
             fs::resize_file(m_dir / "two" / "a.bin", Pellory::kPackageMaxArchive / 2);
             write_file(m_dir / "two" / "b.bin", "");
             fs::resize_file(m_dir / "two" / "b.bin", Pellory::kPackageMaxArchive / 2);
             return m_dir / "two";
         },
         "package exceeds the archive size limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        // An empty archive has to come with the exact message, so a case cannot pass by failing
        // for another reason.
        EXPECT_EQ(pack(c.make(), &error), "");
        EXPECT_EQ(error, c.error);
    }
    // A link to a file inside the package is packed under the name of what it points to, and a
    // dangling link is no file.
    write_file(m_dir / "inner" / "real.txt", "r");
    fs::create_symlink("nowhere", m_dir / "inner" / "dangling");
    EXPECT_EQ(names_of(pack(m_dir / "inner")), std::vector<std::string>{"real.txt"});

    // Root can read a file whatever its mode, so the unreadable file proves something only for
    // other users.
    if (geteuid() != 0) {
        write_file(m_dir / "locked" / "manifest.toml", "m");
        chmod((m_dir / "locked" / "manifest.toml").c_str(), 0);
        std::string error;
        EXPECT_EQ(pack(m_dir / "locked", &error), "");
        EXPECT_EQ(error, "cannot read " + (m_dir / "locked" / "manifest.toml").string());
    }
}

// Adds shortcuts for tests that go through the C interface. install writes straight into the
// packages folder, so the tests call it before initialize; installing through the runtime is a
// separate call.
class ModPackageRuntime : public ModPackage {
   protected:
    void install(const fs::path& root, const std::string& id, const std::string& version,
                 const std::string& extra = "") {
        write_file(root / "packages" / id / version / "manifest.toml", manifest(id, version));
        if (!extra.empty()) write_file(root / "packages" / id / version / "data.txt", extra);
    }
    bool initialize(const fs::path& root) {
        return snes_mod_runtime_initialize_c(root.string().c_str(), "game", kSha.c_str()) == 1;
    }
    // Returns "(none)" for a refused query, which cannot be mistaken for a digest. Null ids and
    // versions are passed through so that tests can check how they are answered.
    std::string digest_of(const char* id, const char* version) {
        char digest[65];
        return snes_mod_runtime_package_digest_c(id, version, digest, sizeof digest) ? digest : "(none)";
    }
};

// Follows one version through its first query, a change on disk and a new install, to show when
// the stored digest is used and when it is dropped.
TEST_F(ModPackageRuntime, DigestQueriesAndTheirMemo) {
    const fs::path root = m_dir / "mods";
    install(root, "demo.pack", "1.0", "one");
    install(root, "demo.pack", "1.10", "ten");
    char digest[65];
    EXPECT_EQ(snes_mod_runtime_package_digest_c("demo.pack", "1.0", digest, sizeof digest),
              0);  // not initialised
    ASSERT_TRUE(initialize(root));

    // This first query computes the digest and stores it; the later check against the changed
    // folder depends on that.
    const std::string first = digest_of("demo.pack", "1.0");
    ASSERT_TRUE(Pellory::is_lower_hex(first, 64)) << first;
    // An empty or null version is the selected one (1.10, the newest).
    EXPECT_EQ(digest_of("demo.pack", ""), digest_of("demo.pack", "1.10"));
    EXPECT_EQ(digest_of("demo.pack", nullptr), digest_of("demo.pack", "1.10"));
    EXPECT_NE(digest_of("demo.pack", "1.10"), first);
    EXPECT_EQ(digest_of("demo.pack", "2.0"), "(none)");
    EXPECT_EQ(digest_of("nope", ""), "(none)");
    EXPECT_EQ(digest_of(nullptr, "1.0"), "(none)");

    // A 64-byte buffer holds no digest and is left empty; no buffer at all still answers.
    char short_buffer[64];
    // Filled with x so that the empty string below can only come from the call. With 64 bytes
    // there is room for the digits but not for the terminator.
    std::memset(short_buffer, 'x', sizeof short_buffer);
    EXPECT_EQ(snes_mod_runtime_package_digest_c("demo.pack", "1.0", short_buffer, sizeof short_buffer), 0);
    EXPECT_STREQ(short_buffer, "");
    // Without a buffer the result only tells whether there is a digest.
    EXPECT_EQ(snes_mod_runtime_package_digest_c("demo.pack", "1.0", nullptr, 0), 1);

    // Later queries are memo look-ups: a change behind the runtime's back is not seen...
    write_file(root / "packages" / "demo.pack" / "1.0" / "data.txt", "changed");
    // The folder now packs to other bytes, so an equal digest shows that it was not packed again.
    EXPECT_EQ(digest_of("demo.pack", "1.0"), first);
    // ...but installing that version again drops the memo entry.
    write_file(m_dir / "new" / "manifest.toml", manifest("demo.pack", "1.0"));
    write_file(m_dir / "new" / "data.txt", "new");
    const std::string blob = pack(m_dir / "new");
    uint8_t sum[32];
    sha256_compute(blob.data(), blob.size(), sum);
    char error[160];
    // The expected digest, id and version are handed in with the blob. The output buffers for id
    // and version may be null with size 0.
    ASSERT_EQ(snes_mod_runtime_install_blob_c(reinterpret_cast<const uint8_t*>(blob.data()), blob.size(),
                                              Pellory::hex32(sum).c_str(), "demo.pack", "1.0", nullptr, 0,
                                              nullptr, 0, error, sizeof error),
              1)
        << error;
    // The installed folder must pack back to the very bytes of the blob for this to hold, and the
    // stored first digest must be gone.
    EXPECT_EQ(digest_of("demo.pack", "1.0"), Pellory::hex32(sum));
}

TEST_F(ModPackageRuntime, ExportChecksItsArgumentsInOrder) {
    const fs::path root = m_dir / "mods";
    install(root, "demo.pack", "1.0");
    // A non-null pointer and a non-zero size, so that the checks for null and 0 prove that a
    // refused export clears both.
    uint8_t* blob = reinterpret_cast<uint8_t*>(1);
    int size = 7;
    char digest[65], error[128];
    // Refills both buffers with x before each call, so text from an earlier call cannot pass as
    // the result of this one.
    auto call = [&](const char* id, const char* version, bool with_blob, char* digest_out,
                    unsigned digest_cap) {
        std::memset(error, 'x', sizeof error);
        std::memset(digest, 'x', sizeof digest);
        return snes_mod_runtime_export_package_c(id, version, with_blob ? &blob : nullptr, &size, digest_out,
                                                 digest_cap, error, sizeof error);
    };
    // The arguments are all valid here, so only the missing initialization can cause the refusal.
    EXPECT_EQ(call("demo.pack", "1.0", true, digest, sizeof digest), 0);
    EXPECT_STREQ(error, "mod runtime is not initialized");
    EXPECT_EQ(blob, nullptr);
    EXPECT_EQ(size, 0);
    ASSERT_TRUE(initialize(root));
    struct Case {
        const char* id;
        const char* version;
        bool with_blob;
        unsigned digest_cap;
        const char* error;
    };
    // An unknown id and a known id at a missing version give different messages. A digest buffer
    // that is given must hold 65 bytes, so 64 is refused, and so is 0.
    const Case cases[] = {
        {nullptr, "1.0", true, 65, "bad arguments"},
        {"demo.pack", nullptr, true, 65, "bad arguments"},
        {"demo.pack", "1.0", false, 65, "bad arguments"},
        {"nope", "1.0", true, 65, "not installed: nope"},
        {"demo.pack", "2.0", true, 65, "demo.pack is not installed at version 2.0"},
        {"demo.pack", "1.0", true, 0, "digest buffer too small"},
        {"demo.pack", "1.0", true, 64, "digest buffer too small"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // Set again for every row, since the preceding call may have cleared it.
        blob = reinterpret_cast<uint8_t*>(1);
        EXPECT_EQ(call(c.id, c.version, c.with_blob, digest, c.digest_cap), 0);
        EXPECT_STREQ(error, c.error);
        // When no blob pointer is passed the call cannot reach the variable, so it keeps its
        // marker and is not checked.
        if (c.with_blob) {
            EXPECT_EQ(blob, nullptr);
        }
        EXPECT_EQ(size, 0);
    }
    // Without a digest buffer the export still succeeds; export never fills the memo.
    ASSERT_EQ(call("demo.pack", "1.0", true, nullptr, 0), 1);
    EXPECT_STREQ(error, "");
    // 26 is twice the 13 characters of manifest.toml; together with the end record and both
    // headers this is the full size of a one-file archive.
    EXPECT_EQ(static_cast<size_t>(size), 22 + 76 + 26 + manifest("demo.pack", "1.0").size());
    snes_mod_runtime_free_blob_c(blob);
    // Freeing null is allowed, so callers can free after a refused export without a test.
    snes_mod_runtime_free_blob_c(nullptr);
    // No digest was queried in this test, so any entry would have come from the export.
    EXPECT_TRUE(Pellory::state().digest_cache.empty());
}

// Plays both peers in one process: initializing on guest moves the runtime over from host, and
// from then on queries are answered for the guest root.
TEST_F(ModPackageRuntime, AnExportInstallsOnAnotherModsRootUnderTheSameDigest) {
    const fs::path host = m_dir / "host", guest = m_dir / "guest";
    install(host, "demo.pack", "1.0", "payload");
    // Added before initialize so that the export carries a nested folder as well as the files at
    // the top.
    write_file(host / "packages" / "demo.pack" / "1.0" / "sub" / "deep.bin", std::string(3000, '\x7f'));
    ASSERT_TRUE(initialize(host));
    uint8_t* blob = nullptr;
    int size = 0;
    char digest[65], error[160];
    ASSERT_EQ(snes_mod_runtime_export_package_c("demo.pack", "1.0", &blob, &size, digest, sizeof digest,
                                                error, sizeof error),
              1)
        << error;
    // The bytes are copied out first, because the blob is released before the runtime is moved to
    // the other root.
    const std::vector<uint8_t> bytes(blob, blob + size);
    snes_mod_runtime_free_blob_c(blob);

    ASSERT_TRUE(initialize(guest));
    char id[96], version[32];
    std::string upper = digest;
    // An upper-case digest must be accepted as well. The cast to unsigned char is needed because
    // toupper is undefined for negative values other than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_EQ(snes_mod_runtime_install_blob_c(bytes.data(), bytes.size(), upper.c_str(), "demo.pack", "1.0",
                                              id, sizeof id, version, sizeof version, error, sizeof error),
              1)
        << error;
    EXPECT_STREQ(id, "demo.pack");
    EXPECT_STREQ(version, "1.0");
    // The query gives the lower-case form again, equal to what the host exported.
    EXPECT_EQ(digest_of("demo.pack", "1.0"), digest);
    // Compares both trees in full, so a file lost, changed or left over by the install would show.
    EXPECT_EQ(files_below(guest / "packages" / "demo.pack" / "1.0"),
              files_below(host / "packages" / "demo.pack" / "1.0"));
}

}  // namespace
