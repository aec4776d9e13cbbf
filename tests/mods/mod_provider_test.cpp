// Guards the launcher's mod table against rows filled from the wrong place or written past their
// fields, records touched by a failed query, versions listed out of byte order or with the wrong
// one marked selected, changing operations that fail silently or with the wrong message, the
// built-in package shown or hidden at the wrong time, and a remove that deletes anything but
// one installed version folder inside the store.
#include "mods/mod_provider.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "mods/mod_package.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime_c.h"
#include "mods/mod_store.h"
#include "runtime/tier2_capture.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// 64 characters is the length of a SHA-256 written in hex. The same text goes into each manifest's
// rom_sha256 and into initialize(), so the test packages target the game the runtime is started
// for.
const std::string kSha(64, 'c');

// The parent folders are made first because an ofstream does not create them. The stream is a
// temporary, so it is closed at the end of the statement and the bytes are in the file before the
// next call reads it.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The order of the parts matters in TOML: a key belongs to the last table header above it. So head
// comes before [[target]], and body, which follows it, must open with a table header of its own. A
// head that is given replaces the name line, so it has to bring its own name; without one the name
// is the id.
std::string manifest(const std::string& id, const std::string& version, const std::string& body,
                     const std::string& head = "") {
    return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\n" +
           (head.empty() ? "name = \"" + id + "\"\n" : head) +
           "[[target]]\ngame_id = \"game\"\nrom_sha256 = \"" + kSha + "\"\n" + body;
}

// The extra text lands inside this [[feature]] table, so plain keys such as description must come
// before any new table header in it. The name is derived from the id: "main" becomes "main name".
std::string feature(const std::string& id, bool on, const std::string& extra = "") {
    return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id +
           " name\"\ndefault_enabled = " + (on ? "true" : "false") + "\n" + extra;
}

// Empty on purpose: registering it is enough to make a plugin id known to this build, and no test
// here looks at what an activation does.
void plugin_activate() {}

// Builds a store of four packages on disk, starts the runtime on it and keeps the provider table
// that the tests call through. The runtime and the capture setting are shared by the whole
// process, so both are put back after each test. Packages written to the store later need another
// initialize() before the provider lists them.
class ModProvider : public ::testing::Test {
   protected:
    void SetUp() override {
        // The capture setting decides whether the built-in package is listed, so it is put in a
        // known state before anything is counted. The first argument is the exposed flag; with 0
        // and no selection the package list holds only what is installed below.
        tier2_capture_configure(0, -1, -1);
        tier2_capture_set_selection(false);
        // Only this plugin id is registered. beta asks for "test.provider.absent", which is left
        // out so that beta needs attention.
        snes_mod_register_activation_plugin("test.provider.shared", plugin_activate);
        m_dir = pellory_test_temp_dir("modprovider");
        m_root = m_dir / "mods";
        // Longer than the description field of a feature record, which takes 511 bytes and a
        // terminator.
        const std::string description(600, 'd');
        // The options are interleaved on purpose: scale (main), flag (extra), style (main). An
        // index that counted over the whole package would give flag for index 1 of main, where
        // style is expected.
        install(
            "alpha", "1.0",
            feature("main", true, "description = \"" + description + "\"\ngroup = \"Visual\"\n") +
                feature("extra", false) +
                "[[option]]\nfeature = \"main\"\nid = \"scale\"\nlabel = \"Scale\"\ntype = \"integer\"\n"
                "min = 1\nmax = 4\ndefault = 2\ndescription = \"How big\"\ngroup = \"Look\"\n"
                "[[option]]\nfeature = \"extra\"\nid = \"flag\"\nlabel = \"Flag\"\n"
                "[[option]]\nfeature = \"main\"\nid = \"style\"\nlabel = \"Style\"\ntype = \"choice\"\n"
                "default = \"bold\"\n[[option.choice]]\nvalue = \"bold\"\nlabel = \"Bold\"\n"
                "[[option.choice]]\nvalue = \"thin\"\nlabel = \"Thin\"\n"
                "[[resource]]\nfeature = \"main\"\nid = \"pack\"\nlabel = \"Pack\"\nrequired = false\n"
                "shared_key = \"shared.pack\"\nfile_patterns = \"*.bin\"\nfile_description = \"Packs\"\n"
                "format = \"data\"\n",
            "name = \"Alpha\"\nauthor = \"A. Author\"\ndescription = \"About alpha\"\nlicense = \"MIT\"\n");
        // The feature is on by default and its plugin is unknown, so beta is enabled and in need
        // of attention at once, and it blocks a commit until it is turned off.
        install("beta", "2.0",
                feature("b", true) + "[[plugin]]\nfeature = \"b\"\nid = \"test.provider.absent\"\n");
        // The resource has another id than alpha's but the same shared_key, so a path set on one
        // must show on the other. The 200-byte name is longer than the package record's name field
        // can hold.
        install("delta", "1.0",
                feature("d", false) +
                    "[[resource]]\nfeature = \"d\"\nid = \"other\"\nlabel = \"Other\"\nrequired = false\n"
                    "shared_key = \"shared.pack\"\n",
                "name = \"" + std::string(200, 'n') + "\"\n");
        // These versions sort differently as text and as numbers: by bytes 1.9 comes last, by
        // number 1.10 is the newest. A mix-up of the two orders shows in either the listing or the
        // selection.
        for (const char* v : {"1.0", "1.10", "1.9"}) install("gamma", v, feature("g", false));
        // Comes after the folders are written, as the store is read at this point. A fatal failure
        // in SetUp keeps the test body from running, so no test calls through a null m_p.
        ASSERT_TRUE(initialize());
    }
    void TearDown() override {
        // Assigning a new Runtime drops selections, caches and the last error together, so nothing
        // leaks into the next test. GoogleTest calls TearDown even when SetUp failed.
        Pellory::state() = Pellory::Runtime{};
        tier2_capture_configure(0, -1, -1);
        tier2_capture_set_selection(false);
    }
    // Writes an unpacked version straight into the store, past the provider's own install, which
    // takes an archive. The catalog learns of it at the next initialize().
    void install(const std::string& id, const std::string& version, const std::string& body,
                 const std::string& head = "") {
        write_file(m_root / "packages" / id / version / "manifest.toml", manifest(id, version, body, head));
    }
    bool initialize() {
        // The provider is fetched only if the runtime started. A second call stands for the next
        // start of the program: it reads the store and state.toml again, and choices that were
        // never committed are gone.
        return snes_mod_runtime_initialize_c(m_root.string().c_str(), "game", kSha.c_str()) == 1 &&
               (m_p = snes_mod_runtime_launcher_provider_c()) != nullptr;
    }
    // A package archive of the folder, written by the runtime's own writer.
    std::string archive(const std::string& id, const std::string& version, const std::string& body) {
        // Each id and version has its own source folder, so files of two archives cannot mix. It
        // lies beside the mods root, so the store knows nothing of the package until it is
        // installed.
        const fs::path src = m_dir / ("src_" + id + version);
        write_file(src / "manifest.toml", manifest(id, version, body));
        std::vector<uint8_t> bytes;
        // EXPECT and not ASSERT, because GoogleTest's fatal assertions return without a value and
        // cannot be used in a function that returns one.
        EXPECT_TRUE(Pellory::zip_store_tree(src, bytes, nullptr));
        const fs::path path = m_dir / (id + "-" + version + ".snesmod");
        write_file(path, std::string(bytes.begin(), bytes.end()));
        return path.string();
    }
    std::string error() const { return m_p->error(nullptr); }
    // Gives an empty text when no version is selected, and also when the id is unknown, since the
    // count is then 0 and the loop does not run.
    std::string selected_version(const char* id) {
        VantrelLauncherCModVersion row;
        for (int i = 0; i < m_p->version_count(nullptr, id); i++) {
            // The result is tested before the row is read: a failed query leaves the record as it
            // was, and this one starts uninitialised.
            if (m_p->version_get(nullptr, id, i, &row) && row.selected) return row.version;
        }
        return "";
    }
    // Walks the flat feature list until feature_get answers 0 for the first index past the end.
    // The -1 keeps a feature that is not listed apart from one that is listed and off, which gives
    // 0.
    int feature_enabled(const std::string& package, const std::string& feature) {
        VantrelLauncherCModFeature row;
        for (int i = 0; m_p->feature_get(nullptr, i, &row); i++) {
            if (package == row.package_id && feature == row.id) return row.enabled;
        }
        return -1;
    }

    fs::path m_dir, m_root;
    const VantrelLauncherCModProvider* m_p = nullptr;
};

TEST_F(ModProvider, TheTableHoldsItsOperationsAndConstants) {
    // The C++ and the C accessor must hand out the same table, not two copies that could drift
    // apart.
    const VantrelLauncherCModProvider* p = Pellory::mod_runtime_launcher_provider();
    EXPECT_EQ(p, m_p);
    EXPECT_EQ(p->user_data, nullptr);
    EXPECT_STREQ(p->extension, ".snesmod");
    EXPECT_STREQ(p->filter_label, "Pellory mod package (.snesmod)");
    // Not offered by this runtime: load errors, match preparation, background commit.
    EXPECT_EQ(p->prepare_for_match, nullptr);
    EXPECT_EQ(p->load_failure_count, nullptr);
    EXPECT_EQ(p->load_failure_get, nullptr);
    EXPECT_EQ(p->conceal_features, 0u);
    EXPECT_EQ(p->background_commit, 0u);
    EXPECT_EQ(p->prepare, nullptr);
    EXPECT_EQ(p->prepare_token, nullptr);
    for (void* r : p->reserved) EXPECT_EQ(r, nullptr);
    // The function pointers have different types, so they are turned into plain addresses to go
    // through one loop. A C caller reaches each operation through its slot, and a null one would
    // be a call through null.
    const void* const offered[] = {
        reinterpret_cast<const void*>(p->package_count),
        reinterpret_cast<const void*>(p->package_get),
        reinterpret_cast<const void*>(p->option_get),
        reinterpret_cast<const void*>(p->choice_get),
        reinterpret_cast<const void*>(p->version_count),
        reinterpret_cast<const void*>(p->version_get),
        reinterpret_cast<const void*>(p->install),
        reinterpret_cast<const void*>(p->remove),
        reinterpret_cast<const void*>(p->enable),
        reinterpret_cast<const void*>(p->select),
        reinterpret_cast<const void*>(p->set_option),
        reinterpret_cast<const void*>(p->commit),
        reinterpret_cast<const void*>(p->error),
        reinterpret_cast<const void*>(p->feature_count),
        reinterpret_cast<const void*>(p->feature_get),
        reinterpret_cast<const void*>(p->feature_option_get),
        reinterpret_cast<const void*>(p->feature_choice_get),
        reinterpret_cast<const void*>(p->feature_enable),
        reinterpret_cast<const void*>(p->feature_set_option),
        reinterpret_cast<const void*>(p->diagnostic_count),
        reinterpret_cast<const void*>(p->diagnostic_get),
        reinterpret_cast<const void*>(p->feature_resource_count),
        reinterpret_cast<const void*>(p->feature_resource_get),
        reinterpret_cast<const void*>(p->feature_resource_set_path),
        reinterpret_cast<const void*>(p->notice),
    };
    for (const void* slot : offered) EXPECT_NE(slot, nullptr);
    // Package-level options exist as slots but never give a row.
    VantrelLauncherCModOption option;
    VantrelLauncherCModChoice choice;
    // alpha and its style option both exist, and style has choices, so the 0 comes from the slots
    // themselves and not from a name they failed to find.
    EXPECT_EQ(p->option_get(nullptr, "alpha", 0, &option), 0);
    EXPECT_EQ(p->choice_get(nullptr, "alpha", "style", 0, &choice), 0);
}

TEST_F(ModProvider, PackageRows) {
    struct Row {
        const char* id;
        const char* version;
        std::string name;
        const char* status;
        int enabled, options, needs_attention;
    };
    // One row per package, in id order. alpha is enabled because one of its features is on, while
    // its option count of 3 takes in the disabled feature too. beta is enabled as well, but its
    // status shows the attention it needs instead of "Enabled".
    const Row rows[] = {
        {"alpha", "1.0", "Alpha", "Enabled", 1, 3, 0},
        {"beta", "2.0", "beta", "Needs attention", 1, 0, 1},            // its plugin is not in this build
        {"delta", "1.0", std::string(127, 'n'), "Installed", 0, 0, 0},  // a 200-byte name cut
        {"gamma", "1.10", "gamma", "Installed", 0, 0, 0},               // the newest of three
    };
    ASSERT_EQ(m_p->package_count(nullptr), 4);  // the built-in package is hidden
    for (int i = 0; i < 4; i++) {
        const Row& want = rows[i];
        SCOPED_TRACE(want.id);
        VantrelLauncherCModPackage row;
        // Filled with a nonzero byte so that a field the provider forgets to write stands out:
        // numbers would not be 0 and texts would not be terminated where expected.
        std::memset(&row, 0x5A, sizeof row);
        ASSERT_EQ(m_p->package_get(nullptr, i, &row), 1);
        EXPECT_STREQ(row.id, want.id);
        EXPECT_STREQ(row.version, want.version);
        EXPECT_EQ(std::string(row.name), want.name);
        EXPECT_STREQ(row.status, want.status);
        EXPECT_EQ(row.enabled, want.enabled);
        EXPECT_EQ(row.option_count, want.options);
        EXPECT_EQ(row.needs_attention, want.needs_attention);
        EXPECT_EQ(row.removable, 1);
        // Fields this runtime never sets are zero, not left over from the caller.
        EXPECT_EQ(row.author_link_count, 0);
        EXPECT_EQ(row.source_label[0], '\0');
        EXPECT_EQ(row.source_url[0], '\0');
        // A byte deep inside the nested link array. It must be zero although the link count is 0,
        // which shows that the record is cleared beyond the fields at its start.
        EXPECT_EQ(row.author_links[7].url[255], '\0');
    }
    VantrelLauncherCModPackage alpha;
    ASSERT_EQ(m_p->package_get(nullptr, 0, &alpha), 1);
    EXPECT_STREQ(alpha.author, "A. Author");
    EXPECT_STREQ(alpha.description, "About alpha");
    EXPECT_STREQ(alpha.license, "MIT");
}

TEST_F(ModProvider, FeatureOptionChoiceDiagnosticAndResourceRows) {
    struct Row {
        const char* package;
        const char* feature;
        const char* version;
        const char* status;
        int enabled, options, needs_attention;
    };
    // The list is flat: packages in the order of the package list, and the features of each in
    // manifest order, with the version that is selected (1.10 for gamma). The built-in package's
    // feature comes last and is listed even here, where its package is hidden.
    const Row rows[] = {
        {"alpha", "main", "1.0", "Enabled", 1, 2, 0},
        {"alpha", "extra", "1.0", "Disabled", 0, 1, 0},
        {"beta", "b", "2.0", "Needs attention", 1, 0, 1},
        {"delta", "d", "1.0", "Disabled", 0, 0, 0},
        {"gamma", "g", "1.10", "Disabled", 0, 0, 0},
        {Pellory::kCoveragePackageId, "capture", "1.0.0", "Disabled (default)", 0, 0, 0},
    };
    // Two features of alpha, one each of beta, delta and gamma, and the built-in one. gamma counts
    // once, not once for each of its three versions.
    ASSERT_EQ(m_p->feature_count(nullptr), 6);
    for (int i = 0; i < 6; i++) {
        const Row& want = rows[i];
        SCOPED_TRACE(want.feature);
        VantrelLauncherCModFeature row;
        std::memset(&row, 0x5A, sizeof row);
        ASSERT_EQ(m_p->feature_get(nullptr, i, &row), 1);
        EXPECT_STREQ(row.package_id, want.package);
        EXPECT_STREQ(row.id, want.feature);
        EXPECT_STREQ(row.package_version, want.version);
        EXPECT_STREQ(row.status, want.status);
        EXPECT_EQ(row.enabled, want.enabled);
        EXPECT_EQ(row.option_count, want.options);
        EXPECT_EQ(row.needs_attention, want.needs_attention);
        EXPECT_EQ(row.camera_controls, 0);
        EXPECT_EQ(row.maturity, 0);
        EXPECT_EQ(row.author_link_count, 0);
    }
    VantrelLauncherCModFeature main;
    ASSERT_EQ(m_p->feature_get(nullptr, 0, &main), 1);
    // Building a std::string from the field reads up to the terminator, so this checks both the
    // cut and that the 512th byte ends the text.
    EXPECT_EQ(std::string(main.description), std::string(511, 'd'));  // 600 bytes cut to the field
    EXPECT_STREQ(main.group, "Visual");
    EXPECT_STREQ(main.name, "main name");
    EXPECT_STREQ(main.package_name, "Alpha");
    EXPECT_STREQ(main.author, "A. Author");
    EXPECT_EQ(main.concealed, 0);

    // Options of the feature in manifest order, with the stored value or the default.
    ASSERT_EQ(m_p->feature_set_option(nullptr, "alpha", "main", "style", "thin"), 1);
    VantrelLauncherCModOption option;
    // The index counts only the options of the named feature: for main 0 is scale, 1 is style and
    // 2 is past the end, although the manifest holds flag between the two.
    ASSERT_EQ(m_p->feature_option_get(nullptr, "alpha", "main", 0, &option), 1);
    EXPECT_STREQ(option.id, "scale");
    EXPECT_STREQ(option.label, "Scale");
    EXPECT_STREQ(option.description, "How big");
    EXPECT_STREQ(option.group, "Look");
    EXPECT_STREQ(option.value, "2");
    EXPECT_STREQ(option.default_value, "2");
    // In these rows type 2 is the integer option and type 1 the choice option. The manifest gives
    // no step, so the 1 below is a default.
    EXPECT_EQ(option.type, 2);
    EXPECT_EQ(option.min, 1);
    EXPECT_EQ(option.max, 4);
    EXPECT_EQ(option.step, 1);
    EXPECT_EQ(option.choice_count, 0);
    ASSERT_EQ(m_p->feature_option_get(nullptr, "alpha", "main", 1, &option), 1);
    EXPECT_STREQ(option.id, "style");
    EXPECT_STREQ(option.value, "thin");
    // The stored value and the default are separate fields: style now holds "thin", and "bold"
    // must still be reported as its default.
    EXPECT_STREQ(option.default_value, "bold");
    EXPECT_EQ(option.type, 1);
    EXPECT_EQ(option.choice_count, 2);
    EXPECT_EQ(m_p->feature_option_get(nullptr, "alpha", "main", 2, &option), 0);
    ASSERT_EQ(m_p->feature_option_get(nullptr, "alpha", "extra", 0, &option), 1);
    EXPECT_STREQ(option.id, "flag");
    // The manifest gives flag neither a type nor a default; its value then reads "false".
    EXPECT_STREQ(option.value, "false");

    VantrelLauncherCModChoice choice;
    ASSERT_EQ(m_p->feature_choice_get(nullptr, "alpha", "main", "style", 1, &choice), 1);
    EXPECT_STREQ(choice.value, "thin");
    EXPECT_STREQ(choice.label, "Thin");
    EXPECT_EQ(m_p->feature_choice_get(nullptr, "alpha", "main", "style", 2, &choice), 0);
    // style belongs to main, so asking for its choices through extra must find nothing, even
    // though both are features of the same package.
    EXPECT_EQ(m_p->feature_choice_get(nullptr, "alpha", "extra", "style", 0, &choice), 0);

    ASSERT_EQ(m_p->diagnostic_count(nullptr, "beta", "b"), 1);
    // An empty feature id is not a wildcard: b has one diagnostic, and it is not counted here.
    EXPECT_EQ(m_p->diagnostic_count(nullptr, "beta", ""), 0);
    EXPECT_EQ(m_p->diagnostic_count(nullptr, "alpha", "main"), 0);
    VantrelLauncherCModDiagnostic diagnostic;
    ASSERT_EQ(m_p->diagnostic_get(nullptr, "beta", "b", 0, &diagnostic), 1);
    EXPECT_EQ(diagnostic.severity, 2);
    // The key is made of the kind of the problem and the id of the plugin that was not found, so
    // it names the exact cause.
    EXPECT_STREQ(diagnostic.key, "plugin:test.provider.absent");
    EXPECT_STREQ(diagnostic.message, "The executable does not provide this trusted plugin.");
    EXPECT_STREQ(diagnostic.other_package_id, "");
    EXPECT_EQ(m_p->diagnostic_get(nullptr, "beta", "b", 1, &diagnostic), 0);

    ASSERT_EQ(m_p->feature_resource_count(nullptr, "alpha", "main"), 1);
    EXPECT_EQ(m_p->feature_resource_count(nullptr, "alpha", "extra"), 0);
    EXPECT_EQ(m_p->feature_resource_count(nullptr, "alpha", "nope"), 0);
    VantrelLauncherCModResource resource;
    ASSERT_EQ(m_p->feature_resource_get(nullptr, "alpha", "main", 0, &resource), 1);
    EXPECT_STREQ(resource.id, "pack");
    EXPECT_STREQ(resource.label, "Pack");
    EXPECT_STREQ(resource.path, "");
    EXPECT_STREQ(resource.status, "Not selected");
    // The manifest says required = false, so a resource with no file chosen still counts as valid.
    // That fits the package row, where alpha is enabled and needs no attention.
    EXPECT_EQ(resource.valid, 1);
    EXPECT_EQ(resource.required, 0);
    EXPECT_STREQ(resource.file_patterns, "*.bin");
    EXPECT_STREQ(resource.file_description, "Packs");
    EXPECT_STREQ(resource.format, "data");
}

TEST_F(ModProvider, BadArgumentsLeaveTheRecordAlone) {
    VantrelLauncherCModPackage package;
    VantrelLauncherCModVersion version;
    VantrelLauncherCModFeature feature;
    VantrelLauncherCModOption option;
    VantrelLauncherCModChoice choice;
    VantrelLauncherCModDiagnostic diagnostic;
    VantrelLauncherCModResource resource;
    // Pairs a call with the record it is given, so that records of different types go through one
    // loop. The lambda captures the records above by reference, and record and size must name the
    // same one, or the loop would check bytes the call never had.
    struct Case {
        const char* name;
        std::function<int()> call;
        void* record;
        size_t size;
    };
    // The ends follow from SetUp: four packages make 4 the first bad package index, and gamma's
    // three versions make 3 the first bad version index. 0x7FFFFFFF is the largest int, where
    // adding one to the index would overflow.
    const Case cases[] = {
        {"package -1", [&] { return m_p->package_get(nullptr, -1, &package); }, &package, sizeof package},
        {"package past the end", [&] { return m_p->package_get(nullptr, 4, &package); }, &package,
         sizeof package},
        {"version null id", [&] { return m_p->version_get(nullptr, nullptr, 0, &version); }, &version,
         sizeof version},
        {"version unknown id", [&] { return m_p->version_get(nullptr, "nope", 0, &version); }, &version,
         sizeof version},
        {"version -1", [&] { return m_p->version_get(nullptr, "gamma", -1, &version); }, &version,
         sizeof version},
        {"version past the end", [&] { return m_p->version_get(nullptr, "gamma", 3, &version); }, &version,
         sizeof version},
        {"feature -1", [&] { return m_p->feature_get(nullptr, -1, &feature); }, &feature, sizeof feature},
        {"feature huge", [&] { return m_p->feature_get(nullptr, 0x7FFFFFFF, &feature); }, &feature,
         sizeof feature},
        {"option null feature",
         [&] { return m_p->feature_option_get(nullptr, "alpha", nullptr, 0, &option); }, &option,
         sizeof option},
        {"option unknown feature",
         [&] { return m_p->feature_option_get(nullptr, "alpha", "nope", 0, &option); }, &option,
         sizeof option},
        {"option -1", [&] { return m_p->feature_option_get(nullptr, "alpha", "main", -1, &option); }, &option,
         sizeof option},
        {"choice null option",
         [&] { return m_p->feature_choice_get(nullptr, "alpha", "main", nullptr, 0, &choice); }, &choice,
         sizeof choice},
        {"choice -1", [&] { return m_p->feature_choice_get(nullptr, "alpha", "main", "style", -1, &choice); },
         &choice, sizeof choice},
        {"diagnostic null package",
         [&] { return m_p->diagnostic_get(nullptr, nullptr, "b", 0, &diagnostic); }, &diagnostic,
         sizeof diagnostic},
        {"diagnostic -1", [&] { return m_p->diagnostic_get(nullptr, "beta", "b", -1, &diagnostic); },
         &diagnostic, sizeof diagnostic},
        {"resource past the end",
         [&] { return m_p->feature_resource_get(nullptr, "alpha", "main", 1, &resource); }, &resource,
         sizeof resource},
        {"resource null feature",
         [&] { return m_p->feature_resource_get(nullptr, "alpha", nullptr, 0, &resource); }, &resource,
         sizeof resource},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pattern is laid down again before each call, since several cases share one record.
        std::memset(c.record, 0x5A, c.size);
        EXPECT_EQ(c.call(), 0);
        const auto* bytes = static_cast<const unsigned char*>(c.record);
        size_t changed = 0;
        // Counts the bytes that differ, so a failure gives one number instead of one message per
        // byte. Clearing the record before the arguments are checked would count as a change too.
        for (size_t i = 0; i < c.size; i++) changed += bytes[i] != 0x5A;
        EXPECT_EQ(changed, 0u);
    }
    // Null records and texts are refused everywhere, and counts of unknown ids are 0.
    EXPECT_EQ(m_p->package_get(nullptr, 0, nullptr), 0);
    EXPECT_EQ(m_p->feature_get(nullptr, 0, nullptr), 0);
    EXPECT_EQ(m_p->version_get(nullptr, "gamma", 0, nullptr), 0);
    EXPECT_EQ(m_p->version_count(nullptr, nullptr), 0);
    EXPECT_EQ(m_p->version_count(nullptr, "nope"), 0);
    EXPECT_EQ(m_p->diagnostic_count(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(m_p->feature_resource_count(nullptr, nullptr, "main"), 0);
    // Changing operations with a null text fail without touching the last error.
    Pellory::state().last_error = "earlier";
    // The text planted above is read back at the end of the test, so an operation that cleared or
    // replaced it would be noticed. Each call here has a null in a place where a text is needed.
    EXPECT_EQ(m_p->install(nullptr, nullptr), 0);
    EXPECT_EQ(m_p->remove(nullptr, "gamma", nullptr), 0);
    EXPECT_EQ(m_p->remove(nullptr, nullptr, "1.0"), 0);
    EXPECT_EQ(m_p->enable(nullptr, nullptr, 1), 0);
    EXPECT_EQ(m_p->select(nullptr, "gamma", nullptr), 0);
    EXPECT_EQ(m_p->set_option(nullptr, nullptr, "o", "v"), 0);
    EXPECT_EQ(m_p->feature_enable(nullptr, "alpha", nullptr, 1), 0);
    EXPECT_EQ(m_p->feature_set_option(nullptr, "alpha", "main", "scale", nullptr), 0);
    EXPECT_EQ(m_p->feature_resource_set_path(nullptr, "alpha", "main", "pack", nullptr), 0);
    EXPECT_EQ(m_p->enable(nullptr, "nope", 1), 0);  // no selected version: no message either
    // An unknown feature, option or resource is refused as quietly as a null. A known option given
    // a bad value is different: it does set a message.
    EXPECT_EQ(m_p->feature_enable(nullptr, "alpha", "nope", 1), 0);
    EXPECT_EQ(m_p->feature_set_option(nullptr, "alpha", "main", "nope", "1"), 0);
    EXPECT_EQ(m_p->feature_resource_set_path(nullptr, "alpha", "main", "nope", "/x"), 0);
    EXPECT_EQ(error(), "earlier");
}

TEST_F(ModProvider, VersionsAreListedInByteOrderWithTheSelectedOneMarked) {
    ASSERT_EQ(m_p->version_count(nullptr, "gamma"), 3);
    // Writes each version as its text, "*" if selected, then "-" for inactive or "+" for active.
    // "1.10*- " is thus the selected version with nothing enabled. The fixed 3 rests on the count
    // asserted just above.
    auto listing = [&] {
        std::string out;
        VantrelLauncherCModVersion row;
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(m_p->version_get(nullptr, "gamma", i, &row), 1);
            out += std::string(row.version) + (row.selected ? "*" : "") + (row.inactive ? "-" : "+") + " ";
        }
        return out;
    };
    // Byte order of the texts; the newest by number is selected; nothing enabled yet.
    EXPECT_EQ(listing(), "1.0- 1.10*- 1.9- ");
    // Enabling acts on the package, but only the selected version turns active; the other two keep
    // their "-".
    ASSERT_EQ(m_p->enable(nullptr, "gamma", 1), 1);
    EXPECT_EQ(listing(), "1.0- 1.10*+ 1.9- ");
    ASSERT_EQ(m_p->select(nullptr, "gamma", "1.9"), 1);
    // The feature choice stays with the package, so the newly selected version is active.
    EXPECT_EQ(listing(), "1.0- 1.10- 1.9*+ ");
}

TEST_F(ModProvider, TheBuiltInPackageFollowsTheCoverageCapture) {
    const std::string source = std::string(" (") + tier2_capture_setting_source() + ")";
    struct Case {
        const char* name;
        int exposed;
        int enable;  // through the provider, -1 left alone
        int packages;
        int concealed;
        std::string status;
    };
    // The package is listed when it is exposed or when its capture is on, while concealed looks at
    // the exposure alone. The last case tells them apart: the capture runs, so there are 5
    // packages, yet the feature is still concealed.
    const Case cases[] = {
        {"neither", 0, -1, 4, 1, "Disabled"},
        {"exposed", 1, -1, 5, 0, "Disabled"},
        {"exposed and enabled", 1, 1, 5, 0, "Capturing"},
        {"enabled while not exposed", 0, 1, 5, 1, "Capturing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both settings are set again for each case, so that no case inherits them from the one
        // before.
        tier2_capture_configure(c.exposed, -1, -1);
        tier2_capture_set_selection(false);
        if (c.enable >= 0) {
            ASSERT_EQ(m_p->feature_enable(nullptr, Pellory::kCoveragePackageId, "capture", c.enable), 1);
        }
        EXPECT_EQ(m_p->package_count(nullptr), c.packages);
        VantrelLauncherCModFeature row;
        // The built-in feature is at index 5 in all four cases, also when its package is hidden,
        // because the feature list leaves nothing out.
        ASSERT_EQ(m_p->feature_get(nullptr, 5, &row), 1);
        ASSERT_STREQ(row.package_id, Pellory::kCoveragePackageId);
        EXPECT_EQ(row.concealed, c.concealed);
        // The source is asked for after the case has made its changes, so the expected text
        // follows what it says at that moment.
        EXPECT_EQ(std::string(row.status), c.status + " (" + tier2_capture_setting_source() + ")");
        // Index 4 exists only while the built-in package is listed; it comes after the four
        // installed ones.
        if (c.packages == 5) {
            VantrelLauncherCModPackage package;
            ASSERT_EQ(m_p->package_get(nullptr, 4, &package), 1);
            EXPECT_STREQ(package.id, Pellory::kCoveragePackageId);
            EXPECT_EQ(package.removable, 0);
        }
        // Turned off the same way it was turned on, so the next case does not start with the
        // feature enabled.
        if (c.enable >= 0) {
            ASSERT_EQ(m_p->feature_enable(nullptr, Pellory::kCoveragePackageId, "capture", 0), 1);
        }
    }
    // The built-in package cannot be removed, and says nothing about it.
    tier2_capture_configure(1, -1, -1);
    // The package is exposed at this point, so the refusal cannot come from its being hidden.
    Pellory::state().last_error = "earlier";
    EXPECT_EQ(m_p->remove(nullptr, Pellory::kCoveragePackageId, "1.0.0"), 0);
    EXPECT_EQ(error(), "earlier");
}

TEST_F(ModProvider, ChangingOperationsAndTheirMessages) {
    // Both rivals claim the same registered plugin, so only one of them can be on. ra is off and
    // rb is on by default, which leaves no clash at the start.
    install("rival.a", "1.0",
            feature("ra", false) + "[[plugin]]\nfeature = \"ra\"\nid = \"test.provider.shared\"\n");
    install("rival.b", "1.0",
            feature("rb", true) + "[[plugin]]\nfeature = \"rb\"\nid = \"test.provider.shared\"\n");
    ASSERT_TRUE(initialize());
    const std::string v1 = archive("epsilon", "1.0", feature("e", false));
    const std::string v2 = archive("epsilon", "2.0", feature("e", false));
    // The folder and the FIFO below carry the right extension, so they are refused for what they
    // are and not for their name.
    const fs::path folder = m_dir / "folder.snesmod";
    fs::create_directories(folder);
    const fs::path fifo = m_dir / "fifo.snesmod";
    // Opening a FIFO for reading waits until something opens it for writing. Nothing does here, so
    // an install that simply opened the path would hang the test instead of failing.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path plain = m_dir / "plain.zip";
    // The same bytes as the archive that installs, so the name alone makes the difference.
    fs::copy_file(v1, plain);
    const std::string rom = (m_dir / "missing.sfc").string();

    // One call with the result and the message it must leave behind, and an optional look at the
    // state after it. The steps run on one store and build on each other, so moving or dropping
    // one can change what later ones see.
    struct Step {
        const char* name;
        std::function<int()> call;
        int result;
        std::string error;
        std::function<void()> check;
    };
    // beta, on by default with an absent plugin, is the conflict that stops the first commit. It
    // lasts until beta is disabled and removed, and then the same call succeeds. The commit with
    // the missing ROM runs while beta still blocks, yet names the ROM, so the file is opened
    // before conflicts are judged. By the last step alpha's main and delta's d are off, so the
    // resource path that leads to no file does not hold up the commit.
    const Step steps[] = {
        {"install", [&] { return m_p->install(nullptr, v1.c_str()); }, 1, "",
         [&] { EXPECT_EQ(selected_version("epsilon"), "1.0"); }},
        {"install a newer version selects it", [&] { return m_p->install(nullptr, v2.c_str()); }, 1, "",
         [&] { EXPECT_EQ(selected_version("epsilon"), "2.0"); }},
        {"then select the older", [&] { return m_p->select(nullptr, "epsilon", "1.0"); }, 1, "",
         [&] { EXPECT_EQ(selected_version("epsilon"), "1.0"); }},
        {"install again", [&] { return m_p->install(nullptr, v1.c_str()); }, 0,
         "epsilon 1.0 is already installed", [&] { EXPECT_EQ(selected_version("epsilon"), "1.0"); }},
        {"install a folder", [&] { return m_p->install(nullptr, folder.c_str()); }, 0,
         "cannot open " + folder.string(), nullptr},
        {"install a FIFO", [&] { return m_p->install(nullptr, fifo.c_str()); }, 0,
         "cannot open " + fifo.string(), nullptr},
        {"install without the extension", [&] { return m_p->install(nullptr, plain.c_str()); }, 0,
         "SNES mod archives must use the .snesmod extension", nullptr},
        {"select an unknown version", [&] { return m_p->select(nullptr, "epsilon", "3.0"); }, 0,
         "Unknown package version.", [&] { EXPECT_EQ(selected_version("epsilon"), "1.0"); }},
        {"select an unknown id", [&] { return m_p->select(nullptr, "nope", "1.0"); }, 0,
         "Unknown package version.", nullptr},
        {"enable with rivals", [&] { return m_p->enable(nullptr, "rival.a", 1); }, 1, "",
         [&] {
             // Enabling one rival turns the other off by itself. This counts as success with an
             // empty message, not as a conflict.
             EXPECT_EQ(feature_enabled("rival.a", "ra"), 1);
             EXPECT_EQ(feature_enabled("rival.b", "rb"), 0);
         }},
        {"feature enable with rivals", [&] { return m_p->feature_enable(nullptr, "rival.b", "rb", 1); }, 1,
         "",
         [&] {
             // The same swap the other way round, through the feature operation, which is a
             // separate slot in the table.
             EXPECT_EQ(feature_enabled("rival.a", "ra"), 0);
             EXPECT_EQ(feature_enabled("rival.b", "rb"), 1);
         }},
        {"disable a package", [&] { return m_p->enable(nullptr, "alpha", 0); }, 1, "",
         [&] { EXPECT_EQ(feature_enabled("alpha", "main"), 0); }},
        {"set a valid option",
         [&] { return m_p->feature_set_option(nullptr, "alpha", "main", "scale", "3"); }, 1, "", nullptr},
        {"set an option out of range",
         [&] { return m_p->feature_set_option(nullptr, "alpha", "main", "scale", "9"); }, 0,
         "Scale is outside its allowed range",
         [&] {
             // The refused 9 is above the maximum of 4 and must leave the 3 that the step before
             // stored.
             VantrelLauncherCModOption o;
             ASSERT_EQ(m_p->feature_option_get(nullptr, "alpha", "main", 0, &o), 1);
             EXPECT_STREQ(o.value, "3");
         }},
        {"set an unknown choice",
         [&] { return m_p->feature_set_option(nullptr, "alpha", "main", "style", "x"); }, 0,
         "Style has an unknown choice", nullptr},
        {"package-level option", [&] { return m_p->set_option(nullptr, "alpha", "scale", "2"); }, 0,
         "Package-level options are not used; edit the feature.", nullptr},
        {"commit with a conflict", [&] { return m_p->commit(nullptr, nullptr); }, 0,
         "Resolve the highlighted mod conflicts before Play.", nullptr},
        {"commit with a missing ROM", [&] { return m_p->commit(nullptr, rom.c_str()); }, 0,
         "cannot open " + rom, nullptr},
        {"resource path through a shared key",
         [&] { return m_p->feature_resource_set_path(nullptr, "alpha", "main", "pack", "../any text\n"); }, 1,
         "",
         [&] {
             // The path was set on alpha's pack and is read back through delta's other, which is
             // reached only by the shared key.
             VantrelLauncherCModResource r;
             ASSERT_EQ(m_p->feature_resource_get(nullptr, "delta", "d", 0, &r), 1);
             EXPECT_STREQ(r.path, "../any text\n");  // stored as given, judged by validation
             EXPECT_STREQ(r.status, "File not found");
             EXPECT_EQ(r.valid, 0);
         }},
        {"remove the enabled selected version", [&] { return m_p->remove(nullptr, "beta", "2.0"); }, 0,
         "Disable this package's features before removing it.",
         [&] { EXPECT_TRUE(fs::exists(m_root / "packages" / "beta" / "2.0" / "manifest.toml")); }},
        {"remove another version",
         [&] {
             // Entries are planted under "id@version" to see that a removal drops them. If they
             // stayed, a later install of the same id and version could be judged by what was
             // remembered of the old one. Version 1.0 is not the selected one here, 1.10 is.
             Pellory::state().digest_cache["gamma@1.0"] = "stale";
             Pellory::state().claim_memo["gamma@1.0"] = true;
             return m_p->remove(nullptr, "gamma", "1.0");
         },
         1, "",
         [&] {
             EXPECT_FALSE(fs::exists(m_root / "packages" / "gamma" / "1.0"));
             EXPECT_EQ(m_p->version_count(nullptr, "gamma"), 2);
             EXPECT_EQ(Pellory::state().digest_cache.count("gamma@1.0"), 0u);
             EXPECT_EQ(Pellory::state().claim_memo.count("gamma@1.0"), 0u);
         }},
        {"remove the selected version once disabled",
         [&] {
             // Disabling beta lifts the refusal met two steps earlier for the same version.
             EXPECT_EQ(m_p->enable(nullptr, "beta", 0), 1);
             return m_p->remove(nullptr, "beta", "2.0");
         },
         1, "", [&] { EXPECT_EQ(m_p->version_count(nullptr, "beta"), 0); }},
        {"commit once the conflict is gone", [&] { return m_p->commit(nullptr, nullptr); }, 1, "",
         [&] { EXPECT_TRUE(fs::exists(m_root / "state.toml")); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Planted before each step so that both outcomes are visible: a success has to clear it,
        // and a failure has to replace it with its own message.
        Pellory::state().last_error = "earlier";
        EXPECT_EQ(step.call(), step.result);
        EXPECT_EQ(error(), step.error);
        // A check given as nullptr is an empty std::function, and calling that would throw.
        if (step.check) step.check();
    }
}

// A damaged state file was said only on the terminal: the Mods page showed what its lines had
// held as "Disabled" without a word. A key this build does not know counted as damage too, and
// had the file set aside. The provider's notice says it for the page, and then where the copy is
// kept; a key it does not know is passed over without either.
TEST_F(ModProvider, ADamagedStateFileIsNoticedForTheModsPageAndAnUnknownKeyIsNot) {
    const fs::path state = m_root / "state.toml";
    const std::string head = "format_version = 1\n\n[[feature]]\npackage_id = \"beta\"\nid = \"b\"\n";
    const std::string notice =
        "Some of your saved mod choices could not be read: state.toml has a damaged line (line 6), and "
        "what they held shows its default here. ";
    struct Case {
        const char* what;
        std::string text;
        std::string before, after;  // the notice before and after a commit
        bool kept;
    } const cases[] = {
        {"a misspelt value", head + "enabled = flase\n",
         notice + "PLAY keeps a copy of the damaged file beside it.",
         notice + "The damaged file is kept as state.toml.damaged.", true},
        {"a key of a later build", head + "enabled = false\nsticker = \"blue\"\n", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the copy an earlier case may have left, so that the last check of the loop speaks
        // for this case alone. Removing a file that is not there is no error.
        fs::remove(m_root / "state.toml.damaged");
        write_file(state, c.text);
        ASSERT_TRUE(initialize());
        // With nothing to report the notice must be an empty text and not null, as a null pointer
        // cannot be compared with a std::string.
        EXPECT_EQ(m_p->notice(nullptr), c.before);
        // The feature the damaged line was about shows its default, which is on; it is turned off,
        // so that nothing stops the commit.
        ASSERT_EQ(m_p->feature_enable(nullptr, "beta", "b", 0), 1);
        ASSERT_EQ(m_p->commit(nullptr, nullptr), 1) << error();
        // The notice outlives the commit but changes from what PLAY will do to what was done. In
        // the case with the unknown key it stays empty throughout.
        EXPECT_EQ(m_p->notice(nullptr), c.after);
        EXPECT_EQ(fs::exists(m_root / "state.toml.damaged"), c.kept);
    }
}

// After Disable all and Remove, a run ended without PLAY left the removed package in state.toml,
// enabled as before, and its empty folder in the store: the next start, or a later install of
// the package, took both up. The last version's removal takes the package's folder and its
// choices away, from the file on the disk too, which keeps the rest as it was (the other changes
// wait for PLAY); a version removed beside others leaves the package as it is.
TEST_F(ModProvider, RemovingAPackagesLastVersionTakesItsFolderAndItsSavedChoices) {
    const fs::path state = m_root / "state.toml";
    // alpha has a feature choice but no [[package]] block, beta is saved with its only version,
    // and gamma is pinned to 1.0 while two other versions lie in the store. All three are saved as
    // enabled.
    write_file(state,
               "format_version = 1\n"
               "\n[[package]]\nid = \"beta\"\nversion = \"2.0\"\n"
               "\n[[package]]\nid = \"gamma\"\nversion = \"1.0\"\n"
               "\n[[feature]]\npackage_id = \"alpha\"\nid = \"main\"\nenabled = true\n"
               "\n[[feature]]\npackage_id = \"beta\"\nid = \"b\"\nenabled = true\n"
               "\n[[feature]]\npackage_id = \"gamma\"\nid = \"g\"\nenabled = true\n");
    ASSERT_TRUE(initialize());
    // These three changes live only in memory, as no commit follows. They are needed because a
    // selected version with enabled features cannot be removed.
    ASSERT_EQ(m_p->enable(nullptr, "alpha", 0), 1);
    ASSERT_EQ(m_p->enable(nullptr, "beta", 0), 1);
    ASSERT_EQ(m_p->enable(nullptr, "gamma", 0), 1);
    // beta has only this version, so its folder and saved choices go with it. gamma keeps 1.9 and
    // 1.10, so its entries stay.
    ASSERT_EQ(m_p->remove(nullptr, "beta", "2.0"), 1) << error();
    ASSERT_EQ(m_p->remove(nullptr, "gamma", "1.0"), 1) << error();
    EXPECT_FALSE(fs::exists(m_root / "packages" / "beta"));
    EXPECT_TRUE(fs::exists(m_root / "packages" / "gamma" / "1.9"));
    const std::string saved = pellory_test_read_file(state.string());
    // Only beta's blocks are gone. alpha and gamma still read enabled = true although both were
    // just disabled in memory, because those changes wait for a commit. gamma still names 1.0, the
    // version just removed, and alpha gains a block with an empty version, since it had a choice
    // but no version saved.
    EXPECT_EQ(saved,
              "format_version = 1\n"
              "\n[[package]]\nid = \"alpha\"\nversion = \"\"\n"
              "\n[[package]]\nid = \"gamma\"\nversion = \"1.0\"\n"
              "\n[[feature]]\npackage_id = \"alpha\"\nid = \"main\"\nenabled = true\n"
              "\n[[feature]]\npackage_id = \"gamma\"\nid = \"g\"\nenabled = true\n");
    EXPECT_EQ(Pellory::state().selections.count("beta"), 0u);

    // The next start finds neither, and the choices a commit did not save are as they were.
    ASSERT_TRUE(initialize());
    EXPECT_EQ(Pellory::state().selections.count("beta"), 0u);
    // The uncommitted disable is lost with the restart, and main is on again as the file says.
    EXPECT_EQ(feature_enabled("alpha", "main"), 1);
}

TEST_F(ModProvider, NoCraftedRemoveReachesOutsideTheStore) {
    // Beside the mods root, and a version folder that is a link to a folder outside the store.
    const fs::path outside = m_dir / "outside";
    // The file to be found intact at the end. The folder lies beside the mods root, three levels
    // above a version folder's parent path once "packages" and the id are counted.
    write_file(outside / "keep.txt", "keep");
    const fs::path linked = m_dir / "linked";
    // The target of the link holds a real manifest, so the link is catalogued as zeta 1.0 like any
    // installed version.
    write_file(linked / "manifest.toml", manifest("zeta", "1.0", feature("z", false)));
    write_file(linked / "data.bin", "data");
    fs::create_directories(m_root / "packages" / "zeta");
    fs::create_directory_symlink(linked, m_root / "packages" / "zeta" / "1.0");
    ASSERT_TRUE(initialize());
    // Without this the removal further down could be refused as unknown, and would say nothing
    // about links.
    ASSERT_EQ(m_p->version_count(nullptr, "zeta"), 1);

    // Joined under packages, gamma with "../../../outside" climbs past gamma, packages and mods
    // and lands on the real folder made above. An empty version would name gamma's whole folder,
    // and two empty texts the packages folder itself. With std::filesystem, appending "/" replaces
    // the path by the root. The pairs that look ordinary, such as gamma 2.0, are simply not
    // installed.
    const std::pair<const char*, const char*> crafted[] = {
        {"x", "../../outside"},
        {"gamma", "../../../outside"},
        {"gamma", "1.0/../../../outside"},
        {"../outside", "1.0"},
        {"..", ".."},
        {"gamma/../..", "outside"},
        {"gamma", ""},
        {"", ""},
        {"gamma", "2.0"},
        {"nope", "1.0"},
        {"gamma:1", "1.0"},
        {"gamma", "/"},
    };
    for (const auto& [id, version] : crafted) {
        SCOPED_TRACE(std::string(id) + " " + version);
        // Unlike a null argument, which fails without a word, each of these texts must be refused
        // with a message.
        EXPECT_EQ(m_p->remove(nullptr, id, version), 0);
        EXPECT_EQ(error(), "Cannot remove package version.");
    }
    // The results above only say that the calls refused; these lines check that nothing was
    // deleted on the way, outside the store or in it.
    EXPECT_EQ(pellory_test_read_file((outside / "keep.txt").string()), "keep");
    EXPECT_EQ(m_p->version_count(nullptr, "gamma"), 3);
    EXPECT_EQ(m_p->version_count(nullptr, "alpha"), 1);

    // Removing the linked version removes the link, never what it points to.
    ASSERT_EQ(m_p->remove(nullptr, "zeta", "1.0"), 1) << error();
    // symlink_status looks at the link itself. A plain exists() follows the link and would also
    // answer false for one that was left behind with its target gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_root / "packages" / "zeta" / "1.0")));
    // A recursive delete that went through the link would have emptied this folder.
    EXPECT_EQ(pellory_test_read_file((linked / "data.bin").string()), "data");
    EXPECT_EQ(m_p->version_count(nullptr, "zeta"), 0);

    // A version whose folder went away behind the catalog's back cannot be removed again.
    fs::remove_all(m_root / "packages" / "gamma" / "1.9");
    // The catalog was not read again, so it still knows 1.9. The removal must report that there
    // was nothing to delete, not claim a success.
    EXPECT_EQ(m_p->remove(nullptr, "gamma", "1.9"), 0);
    EXPECT_EQ(error(), "Cannot remove package version.");
}

}  // namespace
