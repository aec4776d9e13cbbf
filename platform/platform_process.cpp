#include "platform/platform_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

extern char** environ;

namespace {

// Spawns the child; -1 when it could not be started.
pid_t spawn_child(const std::vector<std::string>& argv, const std::string& output_path) {
    if (argv.empty() || argv[0].empty()) return -1;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    bool ok = true;
    if (!output_path.empty()) {
        ok = posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                              0644) == 0 &&
             posix_spawn_file_actions_adddup2(&actions, 1, 2) == 0;
    }
    pid_t pid = -1;
    if (ok) ok = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return ok ? pid : -1;
}

int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

int platform_run_process(const std::vector<std::string>& argv, const std::string& output_path) {
    const pid_t pid = spawn_child(argv, output_path);
    if (pid < 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return decode_status(status);
}

long platform_start_process(const std::vector<std::string>& argv, const std::string& output_path) {
    return static_cast<long>(spawn_child(argv, output_path));
}

int platform_stop_process(long pid, int grace_ms) {
    if (pid <= 0) return -1;
    const pid_t child = static_cast<pid_t>(pid);
    if (kill(child, SIGTERM) != 0 && errno != ESRCH) return -1;
    int status = 0;
    for (int waited = 0;; waited += 10) {
        const pid_t r = waitpid(child, &status, WNOHANG);
        if (r == child) return decode_status(status);
        if (r < 0 && errno != EINTR) return -1;
        if (waited >= grace_ms) break;
        usleep(10000);
    }
    kill(child, SIGKILL);
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return decode_status(status);
}
