// The tools put in front of the shipped daemons in
// the simulated handheld (strace, libfiu, valgrind).
#pragma once

#include "checks/case.h"

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Puts the tool whose command words, one per line, are `words` (strace,
// libfiu's preload, valgrind) in front of every program the sandbox launches,
// and the build's emulator, if any, between the two; "" for no tool. Sets
// env.target: call before prepare(), or assign it to sb.target after.
void use_tool(CaseEnv& env, const std::string& words);

// strace in front of the program: follows the fork (-f), runs as a detached
// process (-D) so that the launcher's own exit is what the shell sees, and
// writes its trace to `log` inside the sandbox. `options` are its -e/-P
// options, one word each.
std::string strace_words(const std::vector<std::string>& options,
                         const std::string& log = "/dev/null");

// Whether `path` (a leaf, or a path ending in one) is a temporary name of
// screenshot<n>.png as the daemon writes it, ".screenshot<n>.png.<pid>.<hex>",
// of process `pid` (0: of any).
bool is_png_temporary(const std::string& path, int n, pid_t pid = 0);

// The PNG is written under a temporary name that no -P can name before the
// daemon makes it. To act on the PNG's writes alone, a row starts the daemon
// behind png_hold_options, whose strace stops it (SIGSTOP) as it creates
// the temporary file of its capture, then calls retrace_png_writes.
std::vector<std::string> png_hold_options(const CaseEnv& env);

// Once the daemon (behind png_hold_options) is stopped with the temporary
// file of screenshot<n>.png made: ends that strace, attaches a new one with
// -P on the file and `options` (its -e words, e.g. "-e", "trace=write",
// "-e", "inject=write:error=ENOSPC"), writing its trace to `log`, and
// continues the daemon. The file's path, or "" after a recorded failure.
std::string retrace_png_writes(Sandbox& sb, const CaseEnv& env, pid_t daemon, int n,
                               const std::vector<std::string>& options,
                               const std::string& log = "/dev/null");

// libfiu's POSIX failure points in front of the program (dynamically linked
// programs only), with one fiu control command such as
// "enable name=posix/proc/fork,failinfo=11".
std::string fiu_words(const std::string& enable);

// Launches env's program, expects the launcher to exit with
// `launcher_status` ("exited 0") and returns the one daemon process besides
// any tracer, once it blocks on the input device and is seen to run the
// program (its path among the command words); -1 after a recorded failure.
// Daemons already running are listed in `running`. With `unprivileged` the
// program is launched as the account "nobody".
pid_t start_traced_daemon(Sandbox& sb, CaseEnv& env, Launch* launch,
                          const std::string& launcher_status = "exited 0",
                          const std::vector<pid_t>& running = {}, bool unprivileged = false);

// The namespace's processes other than tracers (strace) and `running`;
// waits until the launch's shell is gone and exactly one remains. -1 on
// timeout. An emulated daemon is its emulator's process.
pid_t daemon_beside_tools(Sandbox& sb, const Launch& launch, int timeout_ms,
                          const std::vector<pid_t>& running = {});

// strace words that hold the program right after its nth stat-family call
// (fstatat or fstat) on `path` or on a descriptor of it, for two minutes or
// until the tracer dies: newfstatat of the host's C library, statx of musl
// (under qemu, the emulator's host call). The trace goes to `log`, where the
// held call's line ends in "(DELAYED)" once it is held.
std::string hold_after_stat_words(const std::string& path, int nth,
                                  const std::string& log = "/dev/null");

// Whether pid is in a stat-family call (held there by hold_after_stat_words).
bool in_stat_call(pid_t pid);

// The process tracing pid (TracerPid in /proc/PID/status), or -1. Killing
// it lets a tracee held in an injected delay go on.
pid_t tracer_of(pid_t pid);

// The log lines from index `from` on, as expect_log checks the whole log.
bool expect_log_from(const Sandbox& sb, std::size_t from, const std::vector<ExpectedLine>& want);
