// Guards the layering of the tree against an include that reaches upward or sideways: the core
// (core/, hw/, runtime/) including anything above it; the core's base including the chips or the
// runtime; a chip including another chip or the runtime; the shell's base including the host;
// the host including the launcher, netplay or mods; the mod runtime or the content extensions
// including the host; the mod runtime or netplay including the launcher; the launcher including
// its screens; the netplay engine including more than platform/; platform/ including anything
// above it; a folder nobody placed in a layer; a layer table that is no order; an include of a
// file by the path it had before it moved; and against an SDL header included outside platform/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The layers, bottom up. A row names a folder (its files and those of its sub-folders that have
// no row of their own) and what its files may include besides their own row's files; a folder
// of sources without a row is reported. A new folder gets a row here.
struct LayerRow {
    const char* folder;
    std::vector<std::string> may_include;  // empty: no limit
};

const std::vector<std::string> kCore = {"platform", "core", "hw/ppu", "hw/audio", "hw/cart", "runtime"};

std::vector<std::string> core_and(std::vector<std::string> more) {
    more.insert(more.begin(), kCore.begin(), kCore.end());
    return more;
}

const std::vector<LayerRow> kLayers = {
    {"platform", {"platform"}},
    {"core", {"platform"}},
    {"hw/ppu", {"platform", "core"}},
    {"hw/audio", {"platform", "core"}},
    {"hw/cart", {"platform", "core"}},
    {"runtime", {"platform", "core", "hw/ppu", "hw/audio", "hw/cart"}},
    // The netplay engine stands on the platform alone; its tests and peer programs link it alone.
    {"netplay/vnet", {"platform"}},
    {"shell", core_and({})},
    {"host", core_and({"shell"})},
    {"game", core_and({"shell", "host"})},
    // The mod runtime and the content extensions use the shell's base, not the host.
    {"mods", core_and({"shell"})},
    {"content", core_and({"shell", "mods"})},
    {"netplay", core_and({"shell", "host", "mods", "netplay/vnet"})},
    // One layer: the model calls the bindings, which work on the model's records.
    {"launcher", core_and({"shell", "host", "mods", "netplay", "launcher/binds"})},
    {"launcher/binds", core_and({"shell", "host", "mods", "netplay", "launcher"})},
    {"launcher/ui", core_and({"shell", "host", "mods", "netplay", "launcher", "launcher/binds"})},
    {"app", {}},
    {"tools", {}},
    {"bench", {}},
    {"tests", {}},
    {"fuzz", {}},
};
// Rows that form one layer: each may include the other.
const std::vector<std::pair<std::string, std::string>> kOneLayer = {{"launcher", "launcher/binds"}};

// Modules that moved to another folder, by their old path and their new one (without the
// extension): an include by the old path names no file of the tree and is reported with the new.
const std::map<std::string, std::string> kMoved = {
    {"runtime/snapshot_stream", "core/snapshot_stream"},
    {"runtime/interp816", "core/interp816"},
    {"runtime/game_profile", "core/game_profile"},
    {"runtime/rtl_services", "core/rtl_services"},
    {"host/util", "shell/util"},
    {"host/host_paths", "shell/host_paths"},
    {"host/rom_resolve", "shell/rom_resolve"},
    {"host/image_file", "shell/image_file"},
    {"host/stb_impl", "shell/stb_impl"},
    {"host/keybinds", "shell/keybinds"},
    {"host/overlay", "shell/overlay"},
    {"host/rom_patch", "shell/rom_patch"},
};

// The path a moved file has now, for an include that names it by its old path; "" for any other.
std::string moved_to(const std::string& name) {
    const fs::path old_path(name);
    const auto it = kMoved.find((old_path.parent_path() / old_path.stem()).generic_string());
    return it == kMoved.end() ? "" : it->second + old_path.extension().string();
}

bool is_source(const fs::path& p) {
    static const std::set<std::string> kExtensions = {".h", ".hpp", ".c", ".cc", ".cpp", ".inc"};
    return kExtensions.count(p.extension().string()) != 0;
}

// The row a file of the tree belongs to: the deepest row folder holding it; "" when none does.
std::string row_of(const std::string& path) {
    std::string best;
    for (const LayerRow& row : kLayers) {
        const std::string folder = row.folder;
        if (path.rfind(folder + "/", 0) == 0 && folder.size() > best.size()) best = folder;
    }
    return best;
}

// Every include of the tree at `root` that its file's row does not allow, as "file:line: ..."
// lines, every include of a moved file by its old path, and every folder of sources without a
// row. Other includes that name no file of the tree (system and generated headers) are not judged.
std::vector<std::string> upward_includes(const fs::path& root) {
    std::vector<std::string> found;
    std::map<std::string, const LayerRow*> rows;
    for (const LayerRow& row : kLayers) rows[row.folder] = &row;

    std::set<std::string> unplaced;
    const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
    for (const fs::directory_entry& top : fs::directory_iterator(root)) {
        const std::string folder = top.path().filename().string();
        if (!top.is_directory() || folder[0] == '.' || folder.rfind("build", 0) == 0) continue;
        std::vector<fs::path> files;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(top.path())) {
            if (e.is_regular_file() && is_source(e.path())) files.push_back(e.path());
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            const std::string rel = fs::relative(file, root).generic_string();
            const std::string from = row_of(rel);
            if (from.empty()) {
                unplaced.insert(fs::path(rel).parent_path().generic_string());
                continue;
            }
            const std::vector<std::string>& allowed = rows[from]->may_include;
            std::ifstream in(file);
            std::string text;
            int line_no = 0;
            while (std::getline(in, text)) {
                line_no++;
                if (text.find("include") == std::string::npos) continue;
                std::smatch m;
                if (!std::regex_search(text, m, include_line)) continue;
                const std::string name = m[1].str();
                fs::path target;
                if (fs::exists(root / name)) {
                    target = fs::path(name);
                } else if (fs::exists(file.parent_path() / name)) {
                    target = fs::relative(fs::weakly_canonical(file.parent_path() / name), root);
                } else {
                    const std::string moved = moved_to(name);
                    if (!moved.empty())
                        found.push_back(rel + ":" + std::to_string(line_no) + ": includes \"" + name +
                                        "\", a file that moved to " + moved);
                    continue;
                }
                const std::string to = row_of(target.generic_string());
                if (allowed.empty() || to == from ||
                    std::find(allowed.begin(), allowed.end(), to) != allowed.end())
                    continue;
                found.push_back(rel + ":" + std::to_string(line_no) + ": includes \"" + name + "\", which " +
                                from + " may not use");
            }
        }
    }
    for (const std::string& folder : unplaced)
        found.push_back(folder + "/: a folder of sources with no row in the layer table");
    std::sort(found.begin(), found.end());
    return found;
}

// Every include of an SDL header outside platform/, as "file:line" lines: SDL is reached only
// through platform/platform_sdl.h.
std::vector<std::string> sdl_includes_outside_platform(const fs::path& root) {
    std::vector<std::string> found;
    const std::regex sdl_include(R"re(^\s*#\s*include\s*[<"](SDL2?/)?SDL[A-Za-z0-9_]*\.h[>"])re");
    for (const fs::directory_entry& top : fs::directory_iterator(root)) {
        const std::string folder = top.path().filename().string();
        if (!top.is_directory() || folder[0] == '.' || folder.rfind("build", 0) == 0 || folder == "platform")
            continue;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(top.path())) {
            if (!e.is_regular_file() || !is_source(e.path())) continue;
            // The platform layer's own tests drive SDL directly to feed its translations.
            const std::string rel = fs::relative(e.path(), root).generic_string();
            if (rel.rfind("tests/platform/", 0) == 0) continue;
            std::ifstream in(e.path());
            std::string text;
            int line_no = 0;
            while (std::getline(in, text)) {
                line_no++;
                if (std::regex_search(text, sdl_include))
                    found.push_back(fs::relative(e.path(), root).generic_string() + ":" +
                                    std::to_string(line_no));
            }
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

void put_file(const fs::path& root, const std::string& path, const std::string& text) {
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path) << text;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

TEST(Layering, NoIncludeOfTheTreeReachesUpward) {
    const fs::path root = fs::path(PELLORY_TEST_SOURCE_DIR).parent_path();
    ASSERT_TRUE(fs::exists(root / "core" / "rtl_services.h")) << root;
    const std::vector<std::string> found = upward_includes(root);
    EXPECT_TRUE(found.empty()) << joined(found);
}

const LayerRow& row_named(const std::string& folder) {
    static const LayerRow kNone = {"", {"(no such row)"}};
    for (const LayerRow& row : kLayers)
        if (folder == row.folder) return row;
    return kNone;
}

// The rows whose files may include files of `folder`'s row (a row without limit included).
std::vector<std::string> rows_allowing(const std::string& folder) {
    std::vector<std::string> rows;
    for (const LayerRow& row : kLayers) {
        const std::vector<std::string>& allowed = row.may_include;
        if (folder != row.folder &&
            (allowed.empty() || std::find(allowed.begin(), allowed.end(), folder) != allowed.end()))
            rows.push_back(row.folder);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The table is an order: every name it allows is a row, and no chain of rows leads back to its
// start, except within the rows that form one layer.
TEST(Layering, TheLayerTableIsAnOrder) {
    std::map<std::string, std::string> layer;  // row -> the row that stands for its layer
    for (const LayerRow& row : kLayers) layer[row.folder] = row.folder;
    for (const auto& [a, b] : kOneLayer) {
        ASSERT_TRUE(layer.count(a) && layer.count(b)) << a << " / " << b;
        layer[b] = a;
    }
    std::map<std::string, std::set<std::string>> below;
    for (const LayerRow& row : kLayers) {
        for (const std::string& name : row.may_include) {
            EXPECT_TRUE(layer.count(name)) << row.folder << " names " << name << ", which has no row";
            if (layer.count(name) && layer[name] != layer[row.folder])
                below[layer[row.folder]].insert(layer[name]);
        }
    }
    // Depth-first walk: a row met again while it is still on the path closes a cycle.
    std::map<std::string, int> state;  // 1 on the path, 2 done
    std::vector<std::string> cycles;
    std::function<void(const std::string&, std::vector<std::string>&)> walk =
        [&](const std::string& row, std::vector<std::string>& path) {
            state[row] = 1;
            path.push_back(row);
            for (const std::string& next : below[row]) {
                if (state[next] == 1) {
                    std::string cycle;
                    for (const std::string& r : path) cycle += r + " -> ";
                    cycles.push_back(cycle + next);
                } else if (state[next] == 0) {
                    walk(next, path);
                }
            }
            path.pop_back();
            state[row] = 2;
        };
    for (const LayerRow& row : kLayers) {
        std::vector<std::string> path;
        if (state[layer[row.folder]] == 0) walk(layer[row.folder], path);
    }
    EXPECT_TRUE(cycles.empty()) << joined(cycles);
    // The rows the order is made for stand where the tree needs them: nothing below the screens
    // includes them, nothing below the launcher's layer includes it, the netplay engine stands
    // on the platform alone and the mod runtime below the content extensions.
    EXPECT_EQ(rows_allowing("launcher/ui"),
              std::vector<std::string>({"app", "bench", "fuzz", "tests", "tools"}));
    EXPECT_EQ(rows_allowing("launcher"), std::vector<std::string>({"app", "bench", "fuzz", "launcher/binds",
                                                                   "launcher/ui", "tests", "tools"}));
    EXPECT_EQ(row_named("netplay/vnet").may_include, std::vector<std::string>({"platform"}));
    EXPECT_EQ(
        std::count(row_named("mods").may_include.begin(), row_named("mods").may_include.end(), "content"), 0);
    // The two bases: the chips stand on the core's base and the platform alone, the core's base on
    // the platform; the mod runtime and the content extensions use the shell's base, not the host,
    // and the shell's base uses nothing of the host.
    EXPECT_EQ(row_named("core").may_include, std::vector<std::string>({"platform"}));
    for (const char* chip : {"hw/ppu", "hw/audio", "hw/cart"})
        EXPECT_EQ(row_named(chip).may_include, std::vector<std::string>({"platform", "core"})) << chip;
    for (const char* folder : {"mods", "content"}) {
        const std::vector<std::string>& allowed = row_named(folder).may_include;
        EXPECT_EQ(std::count(allowed.begin(), allowed.end(), "shell"), 1) << folder;
        EXPECT_EQ(std::count(allowed.begin(), allowed.end(), "host"), 0) << folder;
    }
    EXPECT_EQ(
        std::count(row_named("shell").may_include.begin(), row_named("shell").may_include.end(), "host"), 0);
}

// A small tree with one file of each kind the check must tell apart.
TEST(Layering, TheCheckNamesEachUpwardIncludeByFileAndLine) {
    const fs::path root = pellory_test_temp_dir("layering");
    auto put = [&](const std::string& path, const std::string& text) { put_file(root, path, text); };
    put("platform/os.h", "#pragma once\n");
    put("core/stream.h", "#pragma once\n");
    put("core/stream.cpp", "#include \"core/stream.h\"\n#include \"runtime/machine.h\"\n");
    put("runtime/machine.h", "#pragma once\n#include \"platform/os.h\"\n");
    put("runtime/bus.cpp", "#include \"runtime/machine.h\"\n#include <cstdio>\n#include \"host/ui.h\"\n");
    // A chip takes the core's base, not the runtime nor another chip.
    put("hw/ppu/chip.cpp",
        "#include \"core/stream.h\"\n#include \"runtime/machine.h\"\n#include \"missing.h\"\n"
        "#include \"hw/cart/cart.h\"\n");
    put("hw/ppu/local.h", "#pragma once\n#include \"../../host/ui.h\"\n");
    put("hw/cart/cart.h", "#pragma once\n#include \"core/stream.h\"\n");
    put("hw/loose.cpp", "#include \"platform/os.h\"\n");  // hw/ itself has no row
    // Files named by the paths they had before they moved to the bases' folders.
    put("hw/audio/dsp.cpp", "#include \"core/stream.h\"\n#include \"runtime/rtl_services.h\"\n");
    put("tests/mods/loader_test.cpp", "#include \"host/util.h\"\n#include \"runtime/fixture.h\"\n");
    // The shell's base takes nothing of the host; the host takes nothing above it.
    put("shell/paths.h", "#pragma once\n#include \"runtime/machine.h\"\n");
    put("shell/paths.cpp", "#include \"shell/paths.h\"\n#include \"host/ui.h\"\n");
    put("host/ui.h", "#pragma once\n#include \"shell/paths.h\"\n#include \"mods/plugin.h\"\n");
    put("host/loop.cpp",
        "#include \"host/ui.h\"\n#include \"netplay/glue.h\"\n#include \"launcher/model.h\"\n");
    // The mod runtime uses the shell's base only.
    put("mods/plugin.h", "#pragma once\n#include \"shell/paths.h\"\n  #  include \"host/ui.h\"\n");
    put("netplay/glue.h", "#pragma once\n#include \"host/ui.h\"\n#include \"mods/plugin.h\"\n");
    put("netplay/glue.cpp", "#include \"netplay/glue.h\"\n#include \"launcher/model.h\"\n");
    // The netplay engine stands on the platform alone.
    put("netplay/vnet/link.cpp", "#include \"platform/os.h\"\n#include \"netplay/glue.h\"\n");
    // The launcher and its bindings are one layer; the screens stand above both.
    put("launcher/model.h",
        "#pragma once\n#include \"launcher/binds/binds.h\"\n#include \"netplay/glue.h\"\n");
    put("launcher/entry.cpp", "#include \"launcher/model.h\"\n#include \"launcher/ui/loop.h\"\n");
    put("launcher/binds/binds.h", "#pragma once\n#include \"host/ui.h\"\n");
    put("launcher/binds/binds.cpp", "#include \"launcher/model.h\"\n#include \"launcher/ui/loop.h\"\n");
    put("launcher/ui/loop.h",
        "#pragma once\n#include \"launcher/model.h\"\n#include \"launcher/binds/binds.h\"\n");
    put("platform/os.cpp", "#include \"platform/os.h\"\n#include \"core/stream.h\"\n");
    put("app/main.cpp", "#include \"host/ui.h\"\n#include \"launcher/ui/loop.h\"\n");
    put("unplaced/x.cpp", "#include \"platform/os.h\"\n");
    put("build-dev/gen.cpp", "#include \"host/ui.h\"\n");  // build folders are not the tree
    put("docs/readme.txt", "#include \"host/ui.h\"\n");    // nor are folders without sources

    const std::vector<std::string> want = {
        "core/stream.cpp:2: includes \"runtime/machine.h\", which core may not use",
        "host/loop.cpp:2: includes \"netplay/glue.h\", which host may not use",
        "host/loop.cpp:3: includes \"launcher/model.h\", which host may not use",
        "host/ui.h:3: includes \"mods/plugin.h\", which host may not use",
        "hw/: a folder of sources with no row in the layer table",
        "hw/audio/dsp.cpp:2: includes \"runtime/rtl_services.h\", a file that moved to core/rtl_services.h",
        "hw/ppu/chip.cpp:2: includes \"runtime/machine.h\", which hw/ppu may not use",
        "hw/ppu/chip.cpp:4: includes \"hw/cart/cart.h\", which hw/ppu may not use",
        "hw/ppu/local.h:2: includes \"../../host/ui.h\", which hw/ppu may not use",
        "launcher/binds/binds.cpp:2: includes \"launcher/ui/loop.h\", which launcher/binds may not use",
        "launcher/entry.cpp:2: includes \"launcher/ui/loop.h\", which launcher may not use",
        "mods/plugin.h:3: includes \"host/ui.h\", which mods may not use",
        "netplay/glue.cpp:2: includes \"launcher/model.h\", which netplay may not use",
        "netplay/vnet/link.cpp:2: includes \"netplay/glue.h\", which netplay/vnet may not use",
        "platform/os.cpp:2: includes \"core/stream.h\", which platform may not use",
        "runtime/bus.cpp:3: includes \"host/ui.h\", which runtime may not use",
        "shell/paths.cpp:2: includes \"host/ui.h\", which shell may not use",
        "tests/mods/loader_test.cpp:1: includes \"host/util.h\", a file that moved to shell/util.h",
        "unplaced/: a folder of sources with no row in the layer table",
    };
    EXPECT_EQ(upward_includes(root), want) << joined(upward_includes(root));
}

TEST(Layering, OnlyThePlatformIncludesSdl) {
    const fs::path root = fs::path(PELLORY_TEST_SOURCE_DIR).parent_path();
    const std::vector<std::string> found = sdl_includes_outside_platform(root);
    EXPECT_TRUE(found.empty()) << joined(found);

    const fs::path tree = pellory_test_temp_dir("layering-sdl");
    auto put = [&](const std::string& path, const std::string& text) { put_file(tree, path, text); };
    put("platform/platform_sdl.cpp", "#include <SDL2/SDL.h>\n");
    put("host/window.cpp", "#include <cstdio>\n  #  include <SDL2/SDL_video.h>\n");
    put("launcher/ui/frame.cpp", "#include \"SDL.h\"\n");
    put("tests/platform/events_test.cpp", "#include <SDL2/SDL.h>\n");
    put("tests/host/window_test.cpp", "#include <SDL2/SDL.h>\n");
    put("host/notes.cpp",
        "// SDL_Init is called through platform_sdl_init\n#include \"platform/platform_sdl.h\"\n");
    const std::vector<std::string> want = {"host/window.cpp:2", "launcher/ui/frame.cpp:1",
                                           "tests/host/window_test.cpp:1"};
    EXPECT_EQ(sdl_includes_outside_platform(tree), want) << joined(sdl_includes_outside_platform(tree));
}

}  // namespace
