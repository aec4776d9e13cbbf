// Starting another program and waiting for it: an argument vector handed to the system as is,
// never through a shell, so no argument can change what runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- platform_process.cpp ------------------------------------------------------------------
// Runs argv[0] (a path, not searched in PATH) with `argv` and waits for it to end. Its standard
// output and error go to the file `output_path` when that is not empty (replacing it), else they
// are inherited. Returns the exit status, 128 + the signal when a signal ended it, or -1 when it
// could not be started.
int platform_run_process(const std::vector<std::string>& argv, const std::string& output_path);
// Starts a program as platform_run_process does without waiting for it: its process id, or -1
// when it could not be started. Every started child must be waited for or stopped.
int64_t platform_spawn_process(const std::vector<std::string>& argv, const std::string& output_path);
// The same two with the child's whole environment given as "NAME=value" entries instead of this
// process's, which stays untouched.
int platform_run_process_env(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                             const std::string& output_path);
int64_t platform_spawn_process_env(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                   const std::string& output_path);
// Looks `name` up in the ':'-separated folder list `search_path` (a PATH value) as the system
// does before running a program: the first folder holding an executable regular file of that
// name wins, its path goes to `out`. Empty entries are skipped rather than read as the working
// folder. A name holding '/' is not searched: false.
bool platform_find_in_path(const char* name, const char* search_path, std::string* out);
// Starts argv[0] (a path, not searched in PATH) with `argv` as a program of its own: in a new
// session (no terminal's or parent's signals reach it), with default signal handling and an
// empty signal mask, standard input, output and error shared, no other open descriptor, this
// process's environment and working folder. Nobody waits for it. Its process id, or -1 with the
// system's error number in `*error` (when not null).
int64_t platform_start_detached(const std::vector<std::string>& argv, int* error);
// How platform_start_program starts a program that nobody waits for.
struct PlatformStartOptions {
    std::string cwd;               // empty: this process's working folder
    std::vector<std::string> env;  // its whole environment as "NAME=value" entries; empty: this process's
    // Not empty: standard output and error are appended to this file (created 0600 when missing)
    // and standard input reads /dev/null; empty: all three are shared with this process.
    std::string append_output;
    bool new_session = true;  // false: it stays in this process's session and process group
};
// Starts argv[0] (a path, not searched in PATH) as platform_start_detached does, with the
// folder, environment, output and session the options give. Its process id, or -1 with the
// system's error number in `*error` (when not null); an output file that cannot be opened is
// such a failure.
int64_t platform_start_program(const std::vector<std::string>& argv, const PlatformStartOptions& options,
                               int* error);
// The system call the two above start a program with ("posix_spawn"), for a message that names
// the call that failed along with the error number they give.
const char* platform_start_call(void);
// When process `pid` started, in clock ticks since the machine booted (the system's process
// table): together with the id it names one process, even after the id is reused. False when
// no such process is there.
bool platform_process_start_time(int64_t pid, uint64_t* ticks);
// The process named by `pid` and its start time (as platform_process_start_time gives it) still
// runs: it is there and has not ended (a zombie waiting for its parent has).
bool platform_process_running(int64_t pid, uint64_t start_ticks);
// Waits up to `timeout_ms` (negative: without limit) for a started child to end: its status as
// platform_run_process gives it, -2 while it still runs, -1 for an id that is no child of ours.
int platform_wait_process(int64_t pid, int timeout_ms);
// Asks a started child to end (SIGTERM), waits up to `grace_ms`, then kills it (SIGKILL) and
// waits for it: its status, or -1 for an id that is no child of ours.
int platform_stop_process(int64_t pid, int grace_ms);

// Names the calling thread for debuggers and process listings; the system keeps the first 15
// bytes.
void platform_thread_set_name(const char* name);

// A started child whose standard input and output are pipes to this process.
struct PlatformChild {
    int64_t pid = -1;
    int64_t input_fd = -1;   // writes reach the child's standard input; -1 once closed
    int64_t output_fd = -1;  // reads the child's standard output; -1 once closed
    int64_t error_fd = -1;   // reads the child's standard error when captured; -1 otherwise
};
// Starts argv[0] (a path, not searched in PATH) with pipes on its standard input and output;
// its standard error is inherited. 0, or -1 with nothing started and `child` left empty. The
// pipe ends stay out of every other child this process starts.
int platform_spawn_process(const std::vector<std::string>& argv, PlatformChild* child);
// Writes all bytes to the child's standard input: 0, or -1 when its input is closed or the child
// is gone (never a SIGPIPE).
int platform_child_write(PlatformChild* child, const void* bytes, size_t length);
// Reads what the child wrote, waiting at most `timeout_ms` for the first byte: the byte count,
// 0 at the end of its output, -2 when nothing came in time, -1 on failure.
int platform_child_read(PlatformChild* child, void* buffer, size_t capacity, int timeout_ms);
// Starts argv[0] (a path, not searched in PATH) with its standard output a pipe to this process
// (`child->output_fd`; standard input and error are inherited, `input_fd` stays -1), in the
// folder `cwd` (empty: this process's), with `env` as its whole environment (empty: this
// process's), as the leader of a process group of its own. 0, or -1 with nothing started.
int platform_spawn_reader(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& cwd, PlatformChild* child);
// The same with the child's standard error a second pipe (`child->error_fd`) instead of this
// process's.
int platform_spawn_reader_with_errors(const std::vector<std::string>& argv,
                                      const std::vector<std::string>& env, const std::string& cwd,
                                      PlatformChild* child);
// Reads what the child wrote on its standard output or, when captured, its standard error,
// whichever has bytes first, waiting at most `timeout_ms`: the byte count with `*from_error`
// telling which stream it came from, -2 when nothing came in time, 0 once both streams have
// ended (each is closed as it ends), -1 on failure.
int platform_child_read_either(PlatformChild* child, void* buffer, size_t capacity, int timeout_ms,
                               bool* from_error);
// Kills (SIGKILL) every process of the group that a child started by platform_spawn_reader leads.
void platform_kill_process_group(int64_t pid);
void platform_child_close_input(PlatformChild* child);
// Closes the reading ends of standard output and, when captured, standard error.
void platform_child_close_output(PlatformChild* child);
