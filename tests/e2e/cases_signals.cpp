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

#include <sys/stat.h>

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
    case Arrives::png_write: return png_hold_options(env);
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
        if (row.when == Arrives::png_write &&
            retrace_png_writes(
                sb, env, daemon, 2,
                {"-e", "trace=write,writev", "-e",
                 "inject=write,writev:signal=" + std::to_string(row.signum) + ":when=1"})
                .empty()) {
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

// SIGKILL, which nothing holds off (the OOM killer; a flat battery or a
// pulled card cut the daemon off the same way): the PNG is written under a
// temporary name in the output directory, and only a complete one is put
// under its screenshot name. Each row kills the daemon as it enters the call
// of its moment; a daemon started afterwards removes the temporary file and
// captures under the next free number.
enum class Cut {
    png_write,     // the first write of the PNG, into the new temporary file
    link,          // the link of the complete, synced file to its screenshot name
    temp_removal,  // the removal of the temporary name, once the link is made
};

// What the temporary file holds once the daemon is gone.
enum class Left {
    empty,        // created, nothing written yet
    png,          // the whole PNG, under the temporary name only
    second_name,  // the screenshot itself, also under its screenshot name
};

struct KillRow {
    const char* name;
    Cut when;
    Left left;
    std::vector<int> screenshots;  // on the card after the kill
};

const char* const killed = "killed by signal 9 (Killed)";

// The card holds screenshot1.png and a counter of 1: the capture that is
// cut off is the one of screenshot2.png, whose number is saved before the
// PNG is written.
const std::vector<KillRow> kill_rows = {
    {"sigkill_at_png_write", Cut::png_write, Left::empty, {1}},
    {"sigkill_at_png_link", Cut::link, Left::png, {1}},
    {"sigkill_at_temp_removal", Cut::temp_removal, Left::second_name, {1, 2}},
};

std::vector<std::string> kill_injection(const KillRow& row, const CaseEnv& env)
{
    switch (row.when) {
    case Cut::png_write: return png_hold_options(env);
    case Cut::link:
        return {"-P", photo_dir(env.depth),
                "-e", "trace=linkat,renameat,renameat2",
                "-e", "inject=linkat,renameat,renameat2:signal=KILL:when=1"};
    case Cut::temp_removal:
        return {"-P", photo_dir(env.depth),
                "-e", "trace=unlinkat",
                "-e", "inject=unlinkat:signal=KILL:when=1"};
    }
    return {};
}

// The one temporary PNG file of process `pid` for screenshot<n>.png in
// names, or "".
std::string temporary_of(const std::vector<std::string>& names, pid_t pid, int n)
{
    std::string found;
    for (const std::string& name : names) {
        if (is_png_temporary(name, n, pid)) {
            if (!found.empty()) {
                fail("two temporary files: " + found + " and " + name);
            }
            found = name;
        }
    }
    return found;
}

void expect_left(const std::string& temp, Left left, int depth, const std::vector<Rgba>& pixels)
{
    struct stat info {};
    if (!expect(lstat(temp.c_str(), &info) == 0 && S_ISREG(info.st_mode),
                temp + " is no regular file")) {
        return;
    }
    switch (left) {
    case Left::empty: expect_equal(info.st_size, 0, "the bytes written into " + temp); break;
    case Left::png: expect_png(temp, pixels); break;
    case Left::second_name: {
        struct stat shot {};
        expect(stat(screenshot_path(depth, 2).c_str(), &shot) == 0 && shot.st_ino == info.st_ino &&
                   info.st_nlink == 2,
               temp + " is not screenshot2.png's second name");
        break;
    }
    }
}

void killed_during_capture(Sandbox& sb, CaseEnv& env, const KillRow& row)
{
    use_tool(env, strace_words(kill_injection(row, env), trace_file));
    if (!prepare_earlier_card(sb, env)) {
        return;
    }
    Launch launch;
    const pid_t daemon = start_traced_daemon(sb, env, &launch);
    if (daemon < 0 || !send_batch(sb, daemon, press_LR) ||
        (row.when == Cut::png_write &&
         retrace_png_writes(
             sb, env, daemon, 2,
             {"-e", "trace=write,writev", "-e", "inject=write,writev:signal=KILL:when=1"})
             .empty())) {
        return;
    }
    int status = 0;
    if (!expect(wait_exit(sb, daemon, wait_ms, &status) == 1, "the daemon was not killed")) {
        return;
    }
    expect_status(status, killed, "the daemon");
    expect_log(sb, startup_lines(launch.launcher));

    // No screenshot name holds an incomplete PNG; the cut-off file is under
    // a temporary name of the daemon's, which no reader takes for a PNG.
    const std::vector<Rgba> pixels = expected_pixels(*default_config(env).frame, env.depth);
    const std::string dir = photo_dir(env.depth);
    const std::vector<std::string> names = list_dir(dir);
    const std::string temp = temporary_of(names, daemon, 2);
    if (!expect(!temp.empty(), "no temporary file of pid " + std::to_string(daemon))) {
        return;
    }
    expect_left(dir + "/" + temp, row.left, env.depth, pixels);
    std::vector<std::string> want = {temp};
    for (const int n : row.screenshots) {
        want.push_back("screenshot" + std::to_string(n) + ".png");
    }
    std::sort(want.begin(), want.end());
    expect_equal(names, want, "the output directory after the kill");
    if (row.screenshots.back() == 2) {
        expect_png(screenshot_path(env.depth, 2), pixels);
    }
    expect_earlier_unchanged(dir);
    expect_equal(read_text(counter_file(env.depth)), "2\n", "the counter file");

    // The next start removes the temporary file before it detaches, and
    // the next capture takes the first free number from the counter on.
    use_tool(env, "");
    sb.target = env.target;
    if (!expect(wait_for(sb, wait_ms, [] { return namespace_processes().empty(); }),
                "a process was left behind") ||
        !expect(reopen_input(sb) == 1, "reopen the input FIFO")) {
        return;
    }
    Launch again;
    const pid_t next = start_daemon(sb, env, &again);
    if (next < 0) {
        return;
    }
    want.erase(std::find(want.begin(), want.end(), temp));
    expect_equal(list_dir(dir), want, "the output directory after the restart");
    if (!feed(sb, next, press_LR)) {
        return;
    }
    finish(sb, next);
    const int n = row.screenshots.back() + 1;
    expect_png(screenshot_path(env.depth, n), pixels);
    want.push_back("screenshot" + std::to_string(n) + ".png");
    std::sort(want.begin(), want.end());
    expect_equal(list_dir(dir), want, "the output directory after the next capture");
    expect_equal(read_text(counter_file(env.depth)), std::to_string(n) + "\n",
                 "the counter file after the next capture");
    expect_equal(list_dir(counter_dir()), {"lastscreenshot" + std::to_string(env.depth)},
                 "the counter directory (no temporary copy left)");
}

}  // namespace

std::vector<Case> signal_cases()
{
    std::vector<Case> cases;
    for (const SignalRow& row : signal_rows) {
        add_per_depth(cases, row.name,
                      [&row](Sandbox& sb, CaseEnv& env) { signal_arrives(sb, env, row); });
    }
    for (const KillRow& row : kill_rows) {
        add_per_depth(cases, row.name,
                      [&row](Sandbox& sb, CaseEnv& env) { killed_during_capture(sb, env, row); });
    }
    return cases;
}
