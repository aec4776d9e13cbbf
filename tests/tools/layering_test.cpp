// Guards the layering of the tree against an include that reaches upward: the core (runtime/,
// hw/) including the host, mods, content, netplay, launcher or game; a chip including more of
// the runtime than the core's base library holds; platform/ including anything above it, or a
// folder nobody placed in a layer; and against an SDL header included outside platform/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Which top-level folders a file in each folder may include. A new folder gets a row here.
struct LayerRow {
    const char* folder;
    std::vector<std::string> may_include;
};

const std::vector<std::string> kCore = {"platform", "hw", "runtime"};
const std::vector<std::string> kMiddle = {"platform", "hw",      "runtime", "host", "launcher",
                                          "mods",     "content", "netplay", "game"};
// The host declares what it hands to the game's netplay glue and what it calls of it; netplay/
// takes those records from the host and defines the calls, so the host never includes netplay/.
const std::vector<std::string> kHost = {"platform", "hw",   "runtime", "host",
                                        "launcher", "mods", "content", "game"};
const std::vector<std::string> kAnything = {};  // empty: no limit

const std::vector<LayerRow> kLayers = {
    {"platform", {"platform"}}, {"hw", kCore},  // from runtime/ only the headers of the core's base library
    {"runtime", kCore},         {"host", kHost},      {"launcher", kMiddle}, {"mods", kMiddle},
    {"content", kMiddle},       {"netplay", kMiddle}, {"game", kMiddle},     {"app", kAnything},
    {"tools", kAnything},       {"bench", kAnything}, {"tests", kAnything},  {"fuzz", kAnything},
};

bool is_source(const fs::path& p) {
    static const std::set<std::string> kExtensions = {".h", ".hpp", ".c", ".cc", ".cpp", ".inc"};
    return kExtensions.count(p.extension().string()) != 0;
}

std::string first_component(const fs::path& relative) {
    return relative.begin() == relative.end() ? std::string() : relative.begin()->string();
}

// The headers of the core's base library: its sources as the root CMakeLists.txt lists them in
// PELLORY_CORE_BASE_SOURCES, with .h for .cpp.
std::set<std::string> core_base_headers(const fs::path& root, std::string* error) {
    std::ifstream in(root / "CMakeLists.txt");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t start = text.find("set(PELLORY_CORE_BASE_SOURCES");
    const size_t end = start == std::string::npos ? start : text.find(')', start);
    std::set<std::string> headers;
    if (end == std::string::npos) {
        *error = "no set(PELLORY_CORE_BASE_SOURCES ...) in " + (root / "CMakeLists.txt").string();
        return headers;
    }
    const std::string list = text.substr(start, end - start);
    const std::regex source(R"re((runtime/[A-Za-z0-9_]+)\.cpp)re");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), source); it != std::sregex_iterator(); ++it)
        headers.insert((*it)[1].str() + ".h");
    if (headers.empty()) *error = "PELLORY_CORE_BASE_SOURCES names no runtime/ source";
    return headers;
}

// Every include of the tree at `root` that its folder's row does not allow, as
// "file:line: ..." lines. Includes that name no file of the tree (system and generated
// headers) are not judged.
std::vector<std::string> upward_includes(const fs::path& root) {
    std::vector<std::string> found;
    std::string error;
    const std::set<std::string> base = core_base_headers(root, &error);
    if (!error.empty()) found.push_back(error);
    std::map<std::string, const LayerRow*> rows;
    for (const LayerRow& row : kLayers) rows[row.folder] = &row;

    const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
    for (const fs::directory_entry& top : fs::directory_iterator(root)) {
        const std::string folder = top.path().filename().string();
        if (!top.is_directory() || folder[0] == '.' || folder.rfind("build", 0) == 0) continue;
        const auto row = rows.find(folder);
        std::vector<fs::path> files;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(top.path())) {
            if (e.is_regular_file() && is_source(e.path())) files.push_back(e.path());
        }
        std::sort(files.begin(), files.end());
        if (row == rows.end()) {
            if (!files.empty())
                found.push_back(folder + "/: a folder of sources with no row in the layer table");
            continue;
        }
        const std::vector<std::string>& allowed = row->second->may_include;
        for (const fs::path& file : files) {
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
                    continue;
                }
                const std::string to = first_component(target);
                bool ok = allowed.empty() || std::find(allowed.begin(), allowed.end(), to) != allowed.end();
                if (ok && folder == "hw" && to == "runtime") ok = base.count(target.generic_string()) != 0;
                if (ok) continue;
                found.push_back(fs::relative(file, root).generic_string() + ":" + std::to_string(line_no) +
                                ": includes \"" + name + "\", which " + folder + "/ may not use");
            }
        }
    }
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
    ASSERT_TRUE(fs::exists(root / "runtime" / "rtl_services.h")) << root;
    const std::vector<std::string> found = upward_includes(root);
    EXPECT_TRUE(found.empty()) << joined(found);
}

// A small tree with one file of each kind the check must tell apart.
TEST(Layering, TheCheckNamesEachUpwardIncludeByFileAndLine) {
    const fs::path root = pellory_test_temp_dir("layering");
    auto put = [&](const std::string& path, const std::string& text) { put_file(root, path, text); };
    put("CMakeLists.txt", "set(PELLORY_CORE_BASE_SOURCES\n    runtime/stream.cpp)\n");
    put("platform/os.h", "#pragma once\n");
    put("runtime/stream.h", "#pragma once\n");
    put("runtime/machine.h", "#pragma once\n#include \"platform/os.h\"\n");
    put("runtime/bus.cpp", "#include \"runtime/machine.h\"\n#include <cstdio>\n#include \"host/ui.h\"\n");
    put("hw/chip.cpp",
        "#include \"runtime/stream.h\"\n#include \"runtime/machine.h\"\n#include \"missing.h\"\n");
    put("hw/local.h", "#pragma once\n#include \"../host/ui.h\"\n");
    put("host/ui.h", "#pragma once\n#include \"runtime/machine.h\"\n#include \"mods/plugin.h\"\n");
    put("mods/plugin.h", "#pragma once\n  #  include \"host/ui.h\"\n");
    // The host's netplay records come from the host; netplay/ may take them, not the reverse.
    put("netplay/glue.h", "#pragma once\n#include \"host/ui.h\"\n");
    put("host/loop.cpp", "#include \"host/ui.h\"\n#include \"netplay/glue.h\"\n");
    put("platform/os.cpp", "#include \"platform/os.h\"\n#include \"runtime/stream.h\"\n");
    put("app/main.cpp", "#include \"host/ui.h\"\n#include \"mods/plugin.h\"\n");
    put("unplaced/x.cpp", "#include \"platform/os.h\"\n");
    put("build-dev/gen.cpp", "#include \"host/ui.h\"\n");  // build folders are not the tree
    put("docs/readme.txt", "#include \"host/ui.h\"\n");    // nor are folders without sources

    const std::vector<std::string> want = {
        "host/loop.cpp:2: includes \"netplay/glue.h\", which host/ may not use",
        "hw/chip.cpp:2: includes \"runtime/machine.h\", which hw/ may not use",
        "hw/local.h:2: includes \"../host/ui.h\", which hw/ may not use",
        "platform/os.cpp:2: includes \"runtime/stream.h\", which platform/ may not use",
        "runtime/bus.cpp:3: includes \"host/ui.h\", which runtime/ may not use",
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
