/*
 * Runs one child program at a time in a temporary folder of its own and reads back the text it
 * leaves there. Starting again first stops the earlier child, and destruction stops the child
 * before its folder is deleted.
 */
#include "lab_process.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/platform_fs.h"
#include "platform/platform_process.h"

namespace {
std::atomic<int> s_next{0};
}

VNetLabProcess::VNetLabProcess(const char* tag) {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    // Process id plus counter keeps folders apart between parallel test processes and within one,
    // as in pellory-vnet-turn-4242-0.
    dir = (base / ("pellory-vnet-" + std::string(tag) + "-" + std::to_string(platform_process_id()) + "-" +
                   std::to_string(s_next++)))
              .string();
    std::error_code ec;
    // Clears what an earlier process with the same id may have left.
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    output = dir + "/output.txt";
}

VNetLabProcess::~VNetLabProcess() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

bool VNetLabProcess::start(const std::vector<std::string>& argv) {
    stop();
    pid = platform_spawn_process(argv, output);
    return pid > 0;
}

bool VNetLabProcess::wait_for_file(const std::string& path, int timeout_ms) const {
    // Counts sleeps, not clock time: a timeout of 40 checks at 0, 20 and 40.
    for (int waited = 0; waited <= timeout_ms; waited += 20) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int VNetLabProcess::stop() {
    if (pid <= 0) return -1;
    const int status = platform_stop_process(pid, 5000);
    // Forgetting the pid makes a second stop return -1 without touching any process.
    pid = -1;
    return status;
}

std::string vnet_lab_read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::vector<std::string> vnet_lab_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(vnet_lab_read(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool vnet_lab_have(const std::string& path) {
    return !path.empty() && std::filesystem::exists(path);
}
