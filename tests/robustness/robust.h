// Running the shipped daemons in the simulated handheld behind a
// fault-injection tool, for the fault table and the soak.
#pragma once

#include "e2e/cases.h"

#include <sys/types.h>

#include <functional>
#include <string>

// Puts the tool whose command words, one per line, are `words` (strace,
// libfiu's preload, valgrind) in front of every program the sandbox launches; "" for
// none. Call before prepare(), which copies the target.
void use_tool(CaseEnv& env, const std::string& words);

// prepare(), then tests/robustness/wrap.sh copied into the sandbox, where
// use_tool's target finds it.
bool prepare_with_tools(Sandbox& sb, CaseEnv& env, const SandboxConfig& config);

// strace in front of the program: follows the fork (-f), runs as a detached
// process (-D) so that the launcher's own exit is what the shell sees, and
// writes its trace to `log` inside the sandbox. `options` are its -e/-P
// options, one word each.
std::string strace_words(const std::vector<std::string>& options,
                         const std::string& log = "/dev/null");

// libfiu's POSIX failure points in front of the program (dynamically linked
// programs only), with one fiu control command such as
// "enable name=posix/proc/fork,failinfo=11".
std::string fiu_words(const std::string& enable);

// Launches env's program, expects the launcher to exit with
// `launcher_status` ("exited 0") and returns the one daemon process besides
// any tracer, once it blocks on the input device; -1 after a recorded
// failure.
// Daemons already running are listed in `running`.
pid_t start_traced_daemon(Sandbox& sb, CaseEnv& env, Launch* launch,
                          const std::string& launcher_status = "exited 0",
                          const std::vector<pid_t>& running = {});

// The namespace's processes other than tracers (strace) and `running`;
// waits until the launch's shell is gone and exactly one remains. -1 on
// timeout.
pid_t daemon_beside_tools(Sandbox& sb, const Launch& launch, int timeout_ms,
                          const std::vector<pid_t>& running = {});

// Waits (bounded) until pred() holds, pumping the sandbox; true if it did.
bool wait_for(Sandbox& sb, int timeout_ms, const std::function<bool()>& pred);

// The system call a stopped or sleeping process is in, or -1 when running.
long current_syscall(pid_t pid);

// The log lines from index `from` on, as expect_log checks the whole log.
bool expect_log_from(Report& report, const Sandbox& sb, std::size_t from,
                     const std::vector<ExpectedLine>& want);

// Runs body for `program` in a fresh sandbox of its own, in a child process
// so that every case gets new namespaces; sandbox_pass, sandbox_fail or
// sandbox_skip.
int run_case(const std::string& program, int depth,
             const std::function<void(Sandbox&, CaseEnv&)>& body, int timeout_seconds);

// The host's programs under test (the build's korveld16 and korveld24).
Target host_target();
