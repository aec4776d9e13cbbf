// Guards scripts/run.sh, the command that plays a ROM, against building more than playing needs:
// every test and fuzz program of the tree took over an hour on a loaded machine before the game
// opened. The script runs for real in a copy of the scripts folder, with stand-ins for cmake and
// the package query on PATH that record what they were asked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform_process.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

void write_file(const std::string& path, const std::string& text, bool executable = false) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    if (executable) fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

TEST(RunScript, BuildsOnlyTheProgramThenPlaysTheRomWithItsArguments) {
    const std::string dir = pellory_test_temp_dir("run_script");
    const fs::path source = fs::path(PELLORY_TEST_SOURCE_DIR).parent_path() / "scripts";
    fs::create_directories(dir + "/scripts");
    for (const char* name : {"run.sh", "common.sh", "fetch_imgui_source.sh", "packages.txt"})
        fs::copy_file(source / name, fs::path(dir) / "scripts" / name, fs::copy_options::none);
    // The ImGui source is there already, so nothing is fetched.
    write_file(dir + "/build/imgui-src/imgui.h", "");
    write_file(dir + "/build/imgui-src/backends/imgui_impl_opengl3.cpp", "");
    // Every package counts as installed; cmake notes its arguments, and its build makes a program
    // that notes its own.
    write_file(dir + "/bin/dpkg-query", "#!/bin/sh\necho 'install ok installed'\n", true);
    write_file(dir + "/bin/cmake",
               "#!/bin/sh\n"
               "echo \"cmake $*\" >> \"" +
                   dir +
                   "/calls.txt\"\n"
                   "if [ \"$1\" = --build ]; then\n"
                   "  printf '#!/bin/sh\\necho \"pellory $*\" >> \"" +
                   dir +
                   "/calls.txt\"\\n' > \"$2/pellory\"\n"
                   "  chmod +x \"$2/pellory\"\n"
                   "fi\n",
               true);
    const std::vector<std::string> env = {"PATH=" + dir + "/bin:/usr/bin:/bin", "HOME=" + dir};
    const int status = platform_run_process_env(
        {"/bin/bash", dir + "/scripts/run.sh", "my game (USA).sfc", "--paused"}, env, dir + "/output.txt");
    const std::string calls = pellory_test_read_file(dir + "/calls.txt");
    EXPECT_EQ(status, 0) << pellory_test_read_file(dir + "/output.txt");

    // One configure of the Release tree, one build of the program alone (its fonts come with it),
    // then the program with the arguments as given.
    std::vector<std::string> builds;
    for (const std::string& line : pellory_test_split(calls, '\n'))
        if (line.rfind("cmake --build", 0) == 0) builds.push_back(line);
    ASSERT_EQ(builds.size(), 1u) << calls;
    EXPECT_NE(builds[0].find(" --target pellory"), std::string::npos) << builds[0];
    EXPECT_NE(calls.find("-DCMAKE_BUILD_TYPE=Release"), std::string::npos) << calls;
    EXPECT_NE(calls.find("pellory my game (USA).sfc --paused\n"), std::string::npos) << calls;
}

}  // namespace
