// Guards the script that fetches ImGui's source into a build tree: a failing apt step must fail
// the script with that step named, never leave a half-unpacked tree that a later run takes for
// complete, and a tree that has the source must not be fetched again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform_process.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kScript = std::string(PELLORY_TEST_SOURCE_DIR) + "/../scripts/fetch_imgui_source.sh";

// A stand-in apt-get in `bin` that fails the step `failing` ("update" or "source") and records
// its arguments.
void fake_apt(const std::string& bin, const char* failing) {
    fs::create_directories(bin);
    const std::string path = bin + "/apt-get";
    std::ofstream(path) << "#!/bin/sh\n"
                        << "echo \"$@\" >> \"" << bin << "/calls\"\n"
                        << "for a in \"$@\"; do [ \"$a\" = " << failing
                        << " ] && { echo 'E: no such thing' >&2; exit 100; }; done\n"
                        << "exit 0\n";
    fs::permissions(path, fs::perms::owner_all);
}

int run_script(const std::string& bin, const std::string& build, const std::string& log) {
    return platform_run_process_env({"/bin/bash", kScript, build}, {"PATH=" + bin + ":/usr/bin:/bin"}, log);
}

TEST(FetchImguiSource, AFailingAptStepFailsTheScriptNamingTheStep) {
    const struct {
        const char* failing;
        const char* named;
    } cases[] = {
        {"update", "'apt-get update' of the private deb-src list failed"},
        {"source", "'apt-get source --download-only imgui=1.86+ds-1' failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        const std::string dir = pellory_test_temp_dir("fetch-imgui");
        const std::string bin = dir + "/bin", build = dir + "/build", log = dir + "/log";
        fake_apt(bin, c.failing);
        EXPECT_EQ(run_script(bin, build, log), 1);
        const std::string out = pellory_test_read_file(log);
        EXPECT_NE(out.find(c.named), std::string::npos) << out;
        EXPECT_NE(out.find("E: no such thing"), std::string::npos) << out;  // apt's own words follow
        EXPECT_FALSE(fs::exists(build + "/imgui-src"));
        // Only the private lists were used: every call names them.
        std::ifstream calls(bin + "/calls");
        std::string line;
        int seen = 0;
        while (std::getline(calls, line)) {
            seen++;
            EXPECT_NE(line.find("Dir::Etc::SourceList=" + build + "/imgui-apt/sources.list"),
                      std::string::npos)
                << line;
        }
        EXPECT_GT(seen, 0);
    }
}

TEST(FetchImguiSource, ATreeWithTheSourceIsLeftAlone) {
    const std::string dir = pellory_test_temp_dir("fetch-imgui");
    const std::string bin = dir + "/bin", build = dir + "/build", log = dir + "/log";
    fake_apt(bin, "update");
    fs::create_directories(build + "/imgui-src/backends");
    std::ofstream(build + "/imgui-src/imgui.h") << "// present\n";
    std::ofstream(build + "/imgui-src/backends/imgui_impl_opengl3.cpp") << "// present\n";
    EXPECT_EQ(run_script(bin, build, log), 0) << pellory_test_read_file(log);
    EXPECT_FALSE(fs::exists(bin + "/calls"));
}

}  // namespace
