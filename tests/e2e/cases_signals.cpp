// Signals to the daemon, one table: each row names the signal, when it
// arrives, and what it leaves: the launcher's and the daemon's ends, the log
// lines, the screenshots and the counter. A stop that arrives while the
// counter is saved or the PNG is written waits until that file is complete
// on the card, so no file under a screenshot name is ever cut short, and no
// temporary copy of the counter stays behind.
//
// The timing is strace's: it sends the signal as the daemon enters the call
// that marks the moment (setsid during start-up, fsync of the counter's new
// copy, the first write of the PNG), so each row hits its moment every time.
#include "checks/earlier_card.h"
#include "checks/tools.h"
#include "e2e/cases.h"

#include <syslog.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>

namespace {

constexpr const char* trace_file = "/tmp/signal.trace";

enum class Arrives {
    startup,       // in the detaching child, at its setsid, before the handshake
    idle,          // after a capture, while the daemon waits for input
    png_write,     // at the first write of the PNG
    counter_save,  // at the fsync of the counter's new copy, before its rename
};

struct SignalRow {
    const char* name;
    int signum;
    Arrives when;
    const char* launcher;  // the launcher's exit
    const char* daemon;    // the daemon's end; nullptr: it runs on (and ends with the input)
    std::vector<std::string> daemon_log = {};  // logged by the daemon after start-up, notice level
    std::vector<int> screenshots;              // on the card afterwards, all complete but number 1
    const char* counter;                       // the counter file afterwards
};

const char* const terminated = "terminated";
const char* const killed_by_term = "killed by signal 15 (Terminated)";

// The card holds screenshot1.png (not a PNG, never to change) and a counter
// of 1, so the first capture is screenshot2.png. A daemon that runs on after
// the signal captures once more.
const std::vector<SignalRow> signal_rows = {
    // The child dies before its handshake: the launcher sees it die first.
    {.name = "sigusr1_at_startup",
     .signum = SIGUSR1,
     .when = Arrives::startup,
     .launcher = "exited 1",
     .daemon = "exited 0",
     .screenshots = {1},
     .counter = "1\n"},
    {.name = "sigterm_at_startup",
     .signum = SIGTERM,
     .when = Arrives::startup,
     .launcher = "exited 1",
     .daemon = killed_by_term,
     .screenshots = {1},
     .counter = "1\n"},
    {.name = "sighup_at_startup",
     .signum = SIGHUP,
     .when = Arrives::startup,
     .launcher = "exited 0",
     .daemon = nullptr,
     .daemon_log = {terminated},
     .screenshots = {1, 2},
     .counter = "2\n"},

    {.name = "sigusr1_when_idle",
     .signum = SIGUSR1,
     .when = Arrives::idle,
     .launcher = "exited 0",
     .daemon = "exited 0",
     .screenshots = {1, 2},
     .counter = "2\n"},
    {.name = "sigalrm_when_idle",
     .signum = SIGALRM,
     .when = Arrives::idle,
     .launcher = "exited 0",
     .daemon = "exited 1",
     .screenshots = {1, 2},
     .counter = "2\n"},
    {.name = "sigterm_when_idle",
     .signum = SIGTERM,
     .when = Arrives::idle,
     .launcher = "exited 0",
     .daemon = killed_by_term,
     .screenshots = {1, 2},
     .counter = "2\n"},
    {.name = "sighup_when_idle",
     .signum = SIGHUP,
     .when = Arrives::idle,
     .launcher = "exited 0",
     .daemon = nullptr,
     .daemon_log = {terminated},
     .screenshots = {1, 2, 3},
     .counter = "3\n"},

    // The PNG is finished, closed and synced; then the stop acts.
    {.name = "sigusr1_during_png_write",
     .signum = SIGUSR1,
     .when = Arrives::png_write,
     .launcher = "exited 0",
     .daemon = "exited 0",
     .screenshots = {1, 2},
     .counter = "2\n"},
    {.name = "sigalrm_during_png_write",
     .signum = SIGALRM,
     .when = Arrives::png_write,
     .launcher = "exited 0",
     .daemon = "exited 1",
     .screenshots = {1, 2},
     .counter = "2\n"},
    {.name = "sigterm_during_png_write",
     .signum = SIGTERM,
     .when = Arrives::png_write,
     .launcher = "exited 0",
     .daemon = killed_by_term,
     .screenshots = {1, 2},
     .counter = "2\n"},
    {.name = "sighup_during_png_write",
     .signum = SIGHUP,
     .when = Arrives::png_write,
     .launcher = "exited 0",
     .daemon = nullptr,
     .daemon_log = {terminated},
     .screenshots = {1, 2, 3},
     .counter = "3\n"},

    // The counter is renamed into place and the capture's PNG written
    // before the stop acts.
    {.name = "sigusr1_during_counter_save",
     .signum = SIGUSR1,
     .when = Arrives::counter_save,
     .launcher = "exited 0",
     .daemon = "exited 0",
     .screenshots = {1, 2},
     .counter = "2\n"},
    {.name = "sigterm_during_counter_save",
     .signum = SIGTERM,
     .when = Arrives::counter_save,
     .launcher = "exited 0",
     .daemon = killed_by_term,
     .screenshots = {1, 2},
     .counter = "2\n"},
};

// strace's options that send the row's signal at its moment; none when idle.
std::vector<std::string> injection(const SignalRow& row, const CaseEnv& env)
{
    const std::string signal = "signal=" + std::to_string(row.signum);
    switch (row.when) {
    case Arrives::startup: return {"-e", "trace=setsid", "-e", "inject=setsid:" + signal};
    case Arrives::idle: return {};
    case Arrives::png_write:
        return {"-e", "trace=write,writev",
                "-P", screenshot_path(env.depth, 2),
                "-e", "inject=write,writev:" + signal + ":when=1"};
    case Arrives::counter_save:
        // The counter's new copy is the one file the daemon fsyncs.
        return {"-e", "trace=fsync", "-e", "inject=fsync:" + signal + ":when=1"};
    }
    return {};
}

// The process that entered setsid in the trace (strace -f -o puts each
// line's pid first), or -1.
pid_t setsid_caller()
{
    std::ifstream lines(trace_file);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" setsid(") != std::string::npos) {
            return static_cast<pid_t>(std::strtol(line.c_str(), nullptr, 10));
        }
    }
    return -1;
}

// The launch for a start-up row: the launcher's end, then the child's
// (reaped by pid 1 once the launcher is gone). The child's pid, or -1.
pid_t launch_dying_child(Sandbox& sb, CaseEnv& env, const SignalRow& row, Launch* launch)
{
    LaunchOptions options;
    options.program = env.program;
    if (!launch_and_expect(sb, options, launch, row.launcher) ||
        !expect(wait_for(sb, wait_ms, [] { return namespace_processes().empty(); }),
                "a process was left behind")) {
        return -1;
    }
    const pid_t child = setsid_caller();
    int status = 0;
    if (expect(child > 0, "the trace shows no setsid") &&
        expect(reaped_status(sb, child, &status) == 1, "the child was not reaped")) {
        expect_status(status, row.daemon, "the daemon");
    }
    return child;
}

void signal_arrives(Sandbox& sb, CaseEnv& env, const SignalRow& row)
{
    const std::vector<std::string> options = injection(row, env);
    use_tool(env, options.empty() ? "" : strace_words(options, trace_file));
    if (!prepare_earlier_card(sb, env)) {
        return;
    }
    Launch launch;
    pid_t daemon = -1;
    if (row.when == Arrives::startup && row.daemon != nullptr) {
        daemon = launch_dying_child(sb, env, row, &launch);
    } else {
        daemon = start_traced_daemon(sb, env, &launch, row.launcher);
        if (daemon < 0) {
            return;
        }
        if (row.when == Arrives::idle) {
            if (!feed(sb, daemon, press_LR)) {
                return;
            }
            expect(kill(daemon, row.signum) == 0, "send the signal");
        } else if (row.when != Arrives::startup && !send_batch(sb, daemon, press_LR)) {
            return;
        }
        if (row.daemon == nullptr) {
            // It runs on, and captures again.
            if (!feed(sb, daemon, press_LR)) {
                return;
            }
            finish(sb, daemon);
        } else {
            int status = 0;
            if (expect(wait_exit(sb, daemon, wait_ms, &status) == 1, "the daemon did not end")) {
                expect_status(status, row.daemon, "the daemon");
            }
        }
    }
    std::vector<ExpectedLine> lines = startup_lines(launch.launcher);
    for (const std::string& text : row.daemon_log) {
        lines.push_back({LOG_NOTICE, daemon, text});
    }
    expect_log(sb, lines);

    const std::vector<Rgba> pixels = expected_pixels(*default_config(env).frame, env.depth);
    std::vector<std::string> names;
    for (const int n : row.screenshots) {
        names.push_back("screenshot" + std::to_string(n) + ".png");
        if (n > 1) {
            expect_png(screenshot_path(env.depth, n), pixels);
        }
    }
    std::sort(names.begin(), names.end());
    expect_equal(list_dir(photo_dir(env.depth)), names, "the screenshots");
    expect_earlier_unchanged(photo_dir(env.depth));
    expect_equal(read_text(counter_file(env.depth)), row.counter, "the counter file");
    expect_equal(list_dir(counter_dir()), {"lastscreenshot" + std::to_string(env.depth)},
                 "the counter directory (no temporary copy left)");

    // A daemon started afterwards captures under the next number.
    use_tool(env, "");
    sb.target = env.target;
    if (!expect(wait_for(sb, wait_ms, [] { return namespace_processes().empty(); }),
                "a process was left behind") ||
        !expect(reopen_input(sb) == 1, "reopen the input FIFO")) {
        return;
    }
    Launch again;
    const pid_t next = start_daemon(sb, env, &again);
    if (next > 0 && feed(sb, next, press_LR)) {
        finish(sb, next);
        const int n = *std::max_element(row.screenshots.begin(), row.screenshots.end()) + 1;
        expect_png(screenshot_path(env.depth, n), pixels);
    }
}

}  // namespace

std::vector<Case> signal_cases()
{
    std::vector<Case> cases;
    for (const SignalRow& row : signal_rows) {
        add_per_depth(cases, row.name,
                      [&row](Sandbox& sb, CaseEnv& env) { signal_arrives(sb, env, row); });
    }
    return cases;
}
