// What the detached daemon is as a process once start-up is over: its
// signal dispositions and mask whatever the launcher left, and the output
// directories made by the launched process, before the detach.
#include "e2e/cases.h"

#include <syslog.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

namespace {

// The signals of a SigIgn/SigBlk/SigCgt mask of /proc/PID/status that are
// among `of`, in the order of `of`.
std::vector<int> signals_in(pid_t pid, const std::string& mask_name, const std::vector<int>& of)
{
    const unsigned long long mask =
        std::strtoull(status_field(pid, mask_name).c_str(), nullptr, 16);
    std::vector<int> set;
    for (const int signum : of) {
        if ((mask >> (signum - 1)) & 1U) {
            set.push_back(signum);
        }
    }
    return set;
}

std::string signal_list(const std::vector<int>& signals)
{
    std::string text;
    for (const int signum : signals) {
        // Appended in two steps: GCC 12's -Wrestrict misreads the
        // temporary of "a" + b at -O3.
        text += text.empty() ? "" : " ";
        text += std::to_string(signum);
    }
    return "{" + text + "}";
}

bool expect_signals(pid_t pid, const std::string& mask_name, const std::vector<int>& of,
                    const std::vector<int>& want)
{
    return expect_equal(signal_list(signals_in(pid, mask_name, of)), signal_list(want),
                        mask_name + " of the daemon among " + signal_list(of));
}

const std::vector<int> handshake_signals = {SIGUSR1, SIGALRM, SIGCHLD};
const std::vector<int> ignored_signals = {SIGHUP, SIGTSTP, SIGTTOU, SIGTTIN};
const std::vector<int> stop_signals = {SIGUSR1, SIGALRM, SIGCHLD, SIGTERM};

struct SignalStateRow {
    const char* name;
    std::vector<int> blocked;  // by the launcher, inherited through exec
};

const std::vector<SignalStateRow> signal_state_rows = {
    {"signals_of_the_daemon", {}},
    // A launcher that blocks the handshake signals would wait for SIGUSR1
    // for ever, and its 2-second alarm would never come; a daemon that kept
    // SIGTERM blocked could not be stopped.
    {"signals_blocked_by_the_launcher",
     {SIGUSR1, SIGALRM, SIGCHLD, SIGTERM, SIGHUP, SIGTSTP, SIGTTOU, SIGTTIN}},
};

// SIGHUP and the job-control signals are ignored, no stop signal stays
// blocked whatever mask the launcher left, and SIGUSR1 still ends the
// running daemon with status 0.
void signal_state(Sandbox& sb, CaseEnv& env, const SignalStateRow& row)
{
    if (!prepare(sb, env, default_config(env))) {
        return;
    }
    Launch launch;
    LaunchOptions options;
    options.blocked = row.blocked;
    const pid_t daemon = start_daemon(sb, env, &launch, options);
    if (daemon < 0) {
        return;
    }
    if (runs_directly(env.build)) {
        expect_signals(daemon, "SigIgn", ignored_signals, ignored_signals);
        expect_signals(daemon, "SigBlk", stop_signals, {});
        expect_signals(daemon, "SigCgt", handshake_signals, {SIGUSR1, SIGALRM});
    }
    if (!feed(sb, daemon, {syn()})) {
        return;
    }
    expect(kill(daemon, SIGUSR1) == 0, "kill");
    int status = 0;
    if (expect(wait_exit(sb, daemon, wait_ms, &status) == 1, "the daemon did not end on SIGUSR1")) {
        expect_status(status, "exited 0", "the daemon");
    }
    expect_log(sb, startup_lines(launch.launcher));
}

// The launched process makes the output directories, with its umask (022
// in the handheld) applied to mode 0777; the detached daemon's umask is 0,
// so a directory made after the detach would be 0777.
void output_dirs_before_detach(Sandbox& sb, CaseEnv& env)
{
    Launch launch;
    const pid_t daemon = prepare_and_start(sb, env, default_config(env), &launch);
    if (daemon < 0) {
        return;
    }
    expect_mode(std::string(sandbox_card) + "/photo", 0755);
    expect_mode(photo_dir(env.depth), 0755);
    expect_equal(umask_of(daemon), 0, "file creation mask of the daemon");
    finish(sb, daemon);
    expect_log(sb, run_lines(launch, daemon));
}

}  // namespace

bool runs_directly(const Build& build)
{
    return build.emulator.empty();
}

std::vector<Case> process_cases()
{
    std::vector<Case> cases;
    for (const SignalStateRow& row : signal_state_rows) {
        add_per_depth(cases, row.name,
                      [&row](Sandbox& sb, CaseEnv& env) { signal_state(sb, env, row); });
    }
    add_per_depth(cases, "output_dirs_before_detach", output_dirs_before_detach);
    return cases;
}
