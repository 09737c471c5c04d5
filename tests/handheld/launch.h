// Launching programs in the simulated handheld and waiting on their state:
// the event loop of pid 1 (pump), which reaps children, reads the log and
// the programs' output.
#pragma once

#include "handheld/state.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Reads pending log lines, program output and child exits, waiting up to
// timeout_ms for the first of them.
void pump(Sandbox& sb, int timeout_ms);

// 1 and *status set when pid has been reaped by pid 1.
int reaped_status(const Sandbox& sb, pid_t pid, int* status);

// Waits until pid has been reaped; 1 and *status set, or -1 on timeout.
int wait_exit(Sandbox& sb, pid_t pid, int timeout_ms, int* status);

// How a program is started.
struct LaunchOptions {
    std::string program;                   // a name bound into /dev/korvel
    std::string cwd = sandbox_launch_dir;  // its working directory
    std::vector<std::string> args;         // arguments after the program name
    bool direct = false;                   // started by pid 1 itself, so its parent pid is 1
    bool unprivileged = false;             // as the account "nobody" instead of root
    // As a set-user-ID root program run by "nobody": real uid nobody,
    // effective and saved uid root.
    bool setuid_root = false;
    std::vector<int> blocked;  // signals the program inherits blocked; none by default
    int cpu = -1;              // pinned to this processor; -1: any
    // The name the program sees as argv[0] when run directly; "" for its
    // path. An emulator in front passes the path on whatever this says.
    std::string argv0;
    // Run as it is, without the build's emulator or tool in front: a host
    // helper beside the programs under test (the stand-in game).
    bool native = false;
};

struct Launch {
    pid_t shell = -1;     // the intermediate process (a user's shell); -1 for direct
    pid_t launcher = -1;  // the launched program's own process
    int status_fd = -1;   // the shell reports the launcher's pid and wait status here
    bool done = false;
    int status = 0;  // the launcher's wait status once done
};

// Starts a program the way a user's shell would: a child of pid 1 forks and
// execs it (with the emulator in front, if any) and reports its exit status,
// so the program sees a parent other than pid 1. With options.direct pid 1
// execs it itself. Standard input, output and error are the sandbox's pipes.
// 1 on success; -1 with *error set.
int launch_program(Sandbox& sb, const LaunchOptions& options, Launch* launch, std::string* error);

// Starts the stand-in game bound into the sandbox as `name`
// (SandboxConfig::game) with `args` after it, by pid 1 and without the
// build's emulator in front, and waits until it holds /dev/fb0 open. Its
// pid, or -1 with *error set.
pid_t start_game(Sandbox& sb, const std::string& name, const std::vector<std::string>& args,
                 int timeout_ms, std::string* error);

// Waits until the launcher has exited; 1 with launch.done and launch.status
// set, -1 on timeout. For a direct launch it waits for the program itself.
int wait_launcher(Sandbox& sb, Launch& launch, int timeout_ms);

// The pid of the one process in the namespace besides pid 1 and the launch's
// shell (the detached daemon), once the shell is gone; -1 on timeout or when
// there is not exactly one.
pid_t find_daemon(Sandbox& sb, const Launch& launch, int timeout_ms);

// Every process in the namespace but pid 1 itself.
std::vector<pid_t> namespace_processes();

// Pumps the sandbox until pred() holds (true) or timeout_ms has passed
// (false).
bool wait_for(Sandbox& sb, int timeout_ms, const std::function<bool()>& pred);

// The next whole line of the programs' standard output after the first
// *taken bytes, without its "\n": 1 with *line set and *taken moved past
// it, or -1 when none is complete within timeout_ms.
int next_output_line(Sandbox& sb, std::size_t* taken, std::string* line, int timeout_ms);
