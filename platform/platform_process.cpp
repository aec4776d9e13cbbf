/*
 * Starts programs through posix_spawn, collects their exit statuses, carries bytes over pipes to
 * and from them, and looks processes up in the system's process table. The starters all turn their
 * texts into pointer arrays, queue descriptor changes for the child and hand back a process id,
 * either directly or in a PlatformChild. That id then goes to platform_wait_process, the one place
 * that collects a status; the run and stop functions end there too. For piped children,
 * PlatformChild holds the state between calls: a descriptor of -1 means that stream is closed or
 * was never opened, and the read, write and close functions rely on it.
 */
#include "platform/platform_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform_sigpipe.h"

extern char** environ;

namespace {

// The null-terminated pointer array posix_spawn takes, over texts that outlive it.
std::vector<char*> pointers_of(const std::vector<std::string>& texts) {
    // The array borrows the characters of the given strings, so those strings must stay unchanged
    // until the spawn call has returned. An empty list still yields one null entry, which as an
    // environment means no variables at all.
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (const std::string& t : texts) out.push_back(const_cast<char*>(t.c_str()));
    out.push_back(nullptr);
    return out;
}

// Folds a wait status into one number: a plain exit gives 0 to 255, and an end by signal gives 128
// plus its number, so SIGKILL (9) reads as 137. A program that itself exits with 137 looks the
// same to the caller.
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

namespace {

// Shared by the two starters that can send output to a file. File actions run in the child in the
// order they were added: descriptor 1 is opened on the file first, then copied to 2, so both
// streams share one file position and do not overwrite each other. With an empty path no action is
// added and the child inherits both streams.
int64_t spawn_with_environment(const std::vector<std::string>& argv, char* const* envp,
                               const std::string& output_path) {
    if (argv.empty() || argv[0].empty()) return -1;
    std::vector<char*> args = pointers_of(argv);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    bool ok = true;
    if (!output_path.empty()) {
        ok = posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                              0644) == 0 &&
             posix_spawn_file_actions_adddup2(&actions, 1, 2) == 0;
    }
    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, so zero is the only success;
    // the id is used only in that case.
    if (ok) ok = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return ok ? static_cast<int64_t>(pid) : -1;
}

}  // namespace

int64_t platform_spawn_process(const std::vector<std::string>& argv, const std::string& output_path) {
    return spawn_with_environment(argv, environ, output_path);
}

int64_t platform_spawn_process_env(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                   const std::string& output_path) {
    // An empty `env` gives the child an empty environment here. platform_start_program and the
    // reader starters differ: they take an empty list to mean this process's own environment.
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    return spawn_with_environment(argv, envp.data(), output_path);
}

int platform_run_process_env(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                             const std::string& output_path) {
    const int64_t pid = platform_spawn_process_env(argv, env, output_path);
    if (pid < 0) return -1;
    return platform_wait_process(pid, -1);
}

bool platform_find_in_path(const char* name, const char* search_path, std::string* out) {
    if (!name || !*name || std::strchr(name, '/') || !search_path) return false;
    const char* p = search_path;
    for (;;) {
        const char* end = std::strchr(p, ':');
        const size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
        // With the name "tool", the list "/usr/bin::/opt/" tries "/usr/bin/tool", skips the empty
        // entry, then tries "/opt/tool" without doubling the slash.
        if (len > 0) {
            std::string candidate(p, len);
            if (candidate.back() != '/') candidate += '/';
            candidate += name;
            struct stat st;
            // The regular-file test is needed besides X_OK, because a folder with search
            // permission passes access() as well. stat follows symbolic links, so a link to an
            // executable file counts.
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                access(candidate.c_str(), X_OK) == 0) {
                if (out) *out = candidate;
                return true;
            }
        }
        if (!end) return false;
        p = end + 1;
    }
}

int64_t platform_start_detached(const std::vector<std::string>& argv, int* error) {
    // The default options mean a new session, with folder, environment and the three standard
    // streams taken from this process.
    return platform_start_program(argv, PlatformStartOptions{}, error);
}

int64_t platform_start_program(const std::vector<std::string>& argv, const PlatformStartOptions& options,
                               int* error) {
    if (error) *error = 0;
    if (argv.empty() || argv[0].empty()) {
        if (error) *error = EINVAL;
        return -1;
    }
    std::vector<char*> args = pointers_of(argv);
    std::vector<char*> envp = pointers_of(options.env);

    // From here `rc` carries the first error number: each later step runs only while it is 0, and
    // control still falls through to the common cleanup. The posix_spawn family returns its error
    // numbers directly; only open() needs errno.
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    int rc = posix_spawnattr_init(&attr);
    if (rc != 0) {
        if (error) *error = rc;
        return -1;
    }
    rc = posix_spawn_file_actions_init(&actions);
    if (rc != 0) {
        posix_spawnattr_destroy(&attr);
        if (error) *error = rc;
        return -1;
    }
    // The output file is opened here rather than in the child so that a failure to open it is
    // this call's failure with its own error number.
    int out_fd = -1;
    if (!options.append_output.empty()) {
        // Opened in this process, so a relative path is resolved against this process's working
        // folder, even when `options.cwd` names another one for the child.
        out_fd = open(options.append_output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (out_fd < 0) rc = errno;
    }
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // Ignored signals (SIGPIPE here) would stay ignored across exec; the new program starts as a
    // program started from the desktop does. Descriptors this process holds (sockets, pipes,
    // locks) stay with it, so the new instance can take the same ports.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.new_session) flags |= POSIX_SPAWN_SETSID;
    // The mask and the default-signal set take effect only because these flags name them; setting
    // the attributes alone would change nothing.
    if (rc == 0) rc = posix_spawnattr_setflags(&attr, flags);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
    if (rc == 0 && out_fd >= 0) {
        rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
        if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
    }
    if (rc == 0 && !options.cwd.empty())
        rc = posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    // Must stay the last file action: the copies of `out_fd` onto 1 and 2 have to be made before
    // everything from 3 upwards is closed in the child.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    // With an empty `options.env`, `envp` holds just the null entry and would strip the child of
    // all variables, hence the switch to `environ`.
    if (rc == 0)
        rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(),
                         options.env.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The child has its own copies on 1 and 2, so this process gives up its descriptor whether or
    // not the start succeeded.
    if (out_fd >= 0) close(out_fd);
    if (rc != 0) {
        if (error) *error = rc;
        return -1;
    }
    return static_cast<int64_t>(pid);
}

const char* platform_start_call(void) {
    return "posix_spawn";
}

// The state letter and start time of process `pid` from the system's process table; false when
// no such process is there.
static bool process_stat(int64_t pid, char* state, uint64_t* ticks) {
    if (pid <= 0) return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The name in the second field may hold spaces and parentheses; the fields after it start
    // after its last ')'. The state is the third field, the start time the 22nd.
    char text[4096];
    // The table entry is read until its end or until the buffer is full, with one byte kept back
    // for the terminator that the string searches below depend on.
    size_t used = 0;
    for (;;) {
        const ssize_t n = read(fd, text + used, sizeof text - 1 - used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used += static_cast<size_t>(n);
        if (used == sizeof text - 1) break;
    }
    close(fd);
    text[used] = '\0';
    // For "42 (a) b) S 1 ..." the last ')' is the one before "S", so a name containing ") " cannot
    // shift the field count.
    const char* at = std::strrchr(text, ')');
    if (!at) return false;
    at++;
    while (*at == ' ') at++;
    if (!*at) return false;
    *state = *at;
    // `at` stands on field 3, the state, and each pass steps over one field. The 19 passes for 3
    // to 21 leave it just before field 22; text that ends earlier is reported as no such process.
    for (int field = 3; field < 22; field++) {
        while (*at == ' ') at++;
        while (*at && *at != ' ') at++;
        if (!*at) return false;
    }
    while (*at == ' ') at++;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(at, &end, 10);
    if (end == at) return false;
    *ticks = value;
    return true;
}

bool platform_process_start_time(int64_t pid, uint64_t* ticks) {
    char state = 0;
    uint64_t start = 0;
    if (!process_stat(pid, &state, &start)) return false;
    if (ticks) *ticks = start;
    return true;
}

// Comparing the start time guards against a reused id: a later process under the same number has
// another start time and so does not count as the one asked about.
bool platform_process_running(int64_t pid, uint64_t start_ticks) {
    char state = 0;
    uint64_t start = 0;
    // A zombie has ended; only its parent has not collected it yet.
    return process_stat(pid, &state, &start) && start == start_ticks && state != 'Z' && state != 'X';
}

int platform_wait_process(int64_t pid, int timeout_ms) {
    if (pid <= 0) return -1;
    // Polled in 2 ms steps: children here are test servers and peers, never waited for in a
    // hot path, and a SIGCHLD handler would belong to the whole process.
    long waited_us = 0;
    for (;;) {
        int status = 0;
        // A negative timeout makes waitpid block, so the sleep below is reached only with a limit.
        // A successful call also collects the child: its status can be had once, and waiting again
        // for the same id gives -1.
        const pid_t r = waitpid(static_cast<pid_t>(pid), &status, timeout_ms < 0 ? 0 : WNOHANG);
        if (r == static_cast<pid_t>(pid)) return decode_status(status);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // Checked after waitpid, so a timeout of 0 still looks once. Only the nominal sleep is
        // counted: with 5 ms the child is looked at after 0, 2, 4 and 6 ms, then -2 is returned,
        // and real time may run somewhat longer.
        if (timeout_ms >= 0 && waited_us >= static_cast<long>(timeout_ms) * 1000) return -2;
        const timespec step{0, 2000000};
        nanosleep(&step, nullptr);
        waited_us += 2000;
    }
}

int platform_stop_process(int64_t pid, int grace_ms) {
    if (pid <= 0) return -1;
    // ESRCH is let through so that the wait below decides the result for an id that no longer
    // exists.
    if (kill(static_cast<pid_t>(pid), SIGTERM) != 0 && errno != ESRCH) return -1;
    // A negative grace becomes 0, since platform_wait_process would take it as waiting without
    // limit and SIGKILL would never be sent.
    const int status = platform_wait_process(pid, grace_ms < 0 ? 0 : grace_ms);
    if (status != -2) return status;
    kill(static_cast<pid_t>(pid), SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait has no limit; it also collects the child
    // so that no zombie stays.
    return platform_wait_process(pid, -1);
}

int platform_run_process(const std::vector<std::string>& argv, const std::string& output_path) {
    const int64_t pid = platform_spawn_process(argv, output_path);
    if (pid < 0) return -1;
    return platform_wait_process(pid, -1);
}

int platform_spawn_process(const std::vector<std::string>& argv, PlatformChild* child) {
    if (!child) return -1;
    *child = PlatformChild{};
    if (argv.empty() || argv[0].empty()) return -1;
    std::vector<char*> args = pointers_of(argv);

    // Both pipes are close-on-exec: only the child's own ends, moved to 0 and 1, survive into it.
    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    if (pipe2(in_pipe, O_CLOEXEC) != 0) return -1;
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        close(in_pipe[0]);
        close(in_pipe[1]);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    bool ok = posix_spawn_file_actions_init(&actions) == 0;
    pid_t pid = -1;
    if (ok) {
        ok = posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0) == 0 &&
             posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1) == 0 &&
             posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    // The child's ends must be closed here. While this process held the writing end of the output
    // pipe, reading would never reach the end of output, even after the child had ended.
    close(in_pipe[0]);
    close(out_pipe[1]);
    if (!ok) {
        close(in_pipe[1]);
        close(out_pipe[0]);
        return -1;
    }
    child->pid = pid;
    child->input_fd = in_pipe[1];
    child->output_fd = out_pipe[0];
    return 0;
}

// Common body of the two reader starters; `capture_errors` decides whether a second pipe exists.
// Without it both ends in `err_pipe` stay -1, which the cleanup skips and which leaves `error_fd`
// at -1.
static int spawn_reader(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        const std::string& cwd, PlatformChild* child, bool capture_errors) {
    if (!child) return -1;
    *child = PlatformChild{};
    if (argv.empty() || argv[0].empty()) return -1;
    std::vector<char*> args = pointers_of(argv);
    std::vector<char*> envp = pointers_of(env);

    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return -1;
    if (capture_errors && pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return -1;
    }
    auto close_pipes = [&] {
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            if (fd >= 0) close(fd);
    };
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        close_pipes();
        return -1;
    }
    // Remembered apart from `ok`, because the attributes may be destroyed only if their set-up
    // succeeded, whatever failed later.
    const bool attr_ok = posix_spawnattr_init(&attr) == 0;
    bool ok = attr_ok;
    pid_t pid = -1;
    if (ok) {
        // Process group 0 means a new group whose id is the child's own process id.
        // platform_kill_process_group relies on that when it is given only the child's id.
        ok = posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1) == 0 &&
             (!capture_errors || posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2) == 0) &&
             (cwd.empty() || posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str()) == 0) &&
             posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP) == 0 &&
             posix_spawnattr_setpgroup(&attr, 0) == 0 &&
             posix_spawn(&pid, args[0], &actions, &attr, args.data(), env.empty() ? environ : envp.data()) ==
                 0;
    }
    if (attr_ok) posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    // Marked as closed so that close_pipes on the failure path does not close the same number
    // twice.
    out_pipe[1] = -1;
    if (err_pipe[1] >= 0) close(err_pipe[1]);
    err_pipe[1] = -1;
    if (!ok) {
        close_pipes();
        return -1;
    }
    child->pid = pid;
    child->output_fd = out_pipe[0];
    child->error_fd = err_pipe[0];
    return 0;
}

int platform_spawn_reader(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& cwd, PlatformChild* child) {
    return spawn_reader(argv, env, cwd, child, false);
}

int platform_spawn_reader_with_errors(const std::vector<std::string>& argv,
                                      const std::vector<std::string>& env, const std::string& cwd,
                                      PlatformChild* child) {
    return spawn_reader(argv, env, cwd, child, true);
}

void platform_kill_process_group(int64_t pid) {
    // A negative id addresses the whole group, so programs the child started in that group end
    // with it. This does not collect the child; platform_wait_process is still needed for that.
    if (pid > 0) kill(-static_cast<pid_t>(pid), SIGKILL);
}

int platform_child_write(PlatformChild* child, const void* bytes, size_t length) {
    if (!child || child->input_fd < 0 || (!bytes && length > 0)) return -1;
    PlatformSigpipeGuard guard;
    const char* p = static_cast<const char*>(bytes);
    // A pipe may take fewer bytes than offered, so the rest is sent in further rounds. The write
    // blocks while the pipe is full, until the child reads. On -1 some of the bytes may already
    // have been delivered.
    while (length > 0) {
        const ssize_t n = write(static_cast<int>(child->input_fd), p, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

int platform_child_read(PlatformChild* child, void* buffer, size_t capacity, int timeout_ms) {
    if (!child || child->output_fd < 0 || !buffer || capacity == 0) return -1;
    pollfd p{};
    p.fd = static_cast<int>(child->output_fd);
    p.events = POLLIN;
    int r;
    do {
        // A negative timeout means no waiting here, unlike in platform_wait_process, where it
        // means no limit.
        r = poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    if (r == 0) return -2;
    ssize_t n;
    do {
        // When the child has closed its output, poll reports a hang-up and this read returns 0,
        // the end mark. The descriptor stays open until platform_child_close_output.
        n = read(static_cast<int>(child->output_fd), buffer, capacity);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int>(n);
}

int platform_child_read_either(PlatformChild* child, void* buffer, size_t capacity, int timeout_ms,
                               bool* from_error) {
    if (!child || !buffer || capacity == 0) return -1;
    for (;;) {
        if (child->output_fd < 0 && child->error_fd < 0) return 0;
        pollfd p[2] = {};
        int n = 0;
        // Points back at the PlatformChild fields behind the poll entries, so that a stream that
        // ends can be marked -1 in the caller's struct and its origin told. A stream already at -1
        // is left out, so either one may sit alone in entry 0.
        int64_t* fds[2] = {};
        for (int64_t* fd : {&child->output_fd, &child->error_fd}) {
            if (*fd < 0) continue;
            p[n].fd = static_cast<int>(*fd);
            p[n].events = POLLIN;
            fds[n++] = fd;
        }
        int r;
        do {
            r = poll(p, static_cast<nfds_t>(n), timeout_ms < 0 ? 0 : timeout_ms);
        } while (r < 0 && errno == EINTR);
        if (r < 0) return -1;
        if (r == 0) return -2;
        // Standard output comes first in the list, so it is served first when both streams are
        // ready. Each call returns bytes from a single stream.
        for (int i = 0; i < n; i++) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got;
            do {
                got = read(p[i].fd, buffer, capacity);
            } while (got < 0 && errno == EINTR);
            if (got < 0) return -1;
            if (got == 0) {
                // This stream ended; the other may still have more.
                close(p[i].fd);
                *fds[i] = -1;
                // Leaves only the inner loop: the poll list is then rebuilt without the ended
                // stream, and once both are gone the check at the top returns 0.
                break;
            }
            if (from_error) *from_error = fds[i] == &child->error_fd;
            return static_cast<int>(got);
        }
    }
}

void platform_child_close_input(PlatformChild* child) {
    if (!child || child->input_fd < 0) return;
    // With the last writing end closed, the child reads end of file on its standard input, which a
    // program that reads all its input before answering waits for.
    close(static_cast<int>(child->input_fd));
    child->input_fd = -1;
}

void platform_child_close_output(PlatformChild* child) {
    if (!child) return;
    for (int64_t* fd : {&child->output_fd, &child->error_fd}) {
        if (*fd < 0) continue;
        close(static_cast<int>(*fd));
        *fd = -1;
    }
}

void platform_thread_set_name(const char* name) {
    if (!name) return;
    // The system's limit is 16 bytes with the terminator, and pthread_setname_np refuses a longer
    // name outright, so it is cut first. strncpy adds no terminator when the name fills the space,
    // hence the explicit one.
    char cut[16];
    std::strncpy(cut, name, sizeof cut - 1);
    cut[sizeof cut - 1] = '\0';
    pthread_setname_np(pthread_self(), cut);
}
