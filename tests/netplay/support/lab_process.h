// Child programs of the socket tests (coturn, the router lab, the scripted STUN responder):
// started with an argument vector, waited for through a file they write once ready, and always
// ended by their own process id. Each gets a fresh folder for its files, removed afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct VNetLabProcess {
    int64_t pid = -1;
    std::string dir;     // the child's folder
    std::string output;  // its standard output and error

    explicit VNetLabProcess(const char* tag);
    ~VNetLabProcess();
    VNetLabProcess(const VNetLabProcess&) = delete;
    VNetLabProcess& operator=(const VNetLabProcess&) = delete;

    bool start(const std::vector<std::string>& argv);
    // True once `path` exists; false after `timeout_ms`.
    bool wait_for_file(const std::string& path, int timeout_ms) const;
    // Ends the child (once) and returns its status.
    int stop();
};

// Whole text of a file ("" when missing) and its lines.
std::string vnet_lab_read(const std::string& path);
std::vector<std::string> vnet_lab_lines(const std::string& path);
// True when `path` names an existing program.
bool vnet_lab_have(const std::string& path);
