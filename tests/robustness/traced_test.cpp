// The shipped daemon under strace in the simulated handheld: the start-up
// steps after the fork failed (their message, level and exit status), and
// what only the system calls show: the length of the pause after each pass
// and how the counter file is replaced.
#include "checks/case_name.h"
#include "checks/tools.h"

#include <gtest/gtest.h>

#include <syslog.h>

#include <fstream>
#include <sstream>

namespace {

// --- A start-up step of the detached child fails ---------------------------

struct ChildFailure {
    const char* name;
    const char* call;  // failed by strace with `errno`
    const char* errno_name;
    const char* error;  // logged at error level by the child
};

const std::vector<ChildFailure> child_failures = {
    {"setsid_fails", "setsid", "EPERM",
     "unable to create a new session, code 1 (Operation not permitted)"},
    {"chdir_fails", "chdir", "EACCES",
     "unable to change directory to /, code 13 (Permission denied)"},
};

// The child logs the failure at error level and exits 1; its death makes
// the launcher exit 1 too; nothing runs on, nothing is captured.
void child_fails(Sandbox& sb, CaseEnv& env, const ChildFailure& row)
{
    const std::string call = row.call;
    use_tool(env, strace_words({"-e", "trace=" + call, "-e",
                                "inject=" + call + ":error=" + row.errno_name}));
    if (!prepare(sb, env, default_config(env))) {
        return;
    }
    Launch launch;
    LaunchOptions options;
    options.program = env.program;
    if (!launch_and_expect(sb, options, &launch, "exited 1") ||
        !expect(wait_for(sb, wait_ms, [] { return namespace_processes().empty(); }),
                "a process was left behind")) {
        return;
    }
    pump(sb, 0);
    pid_t child = -1;
    for (const LogLine& line : sb.log) {
        if (line.level == LOG_ERR) {
            child = line.sender;
        }
    }
    if (!expect(child > 0 && child != launch.launcher,
                "no error logged by a process other than the launcher")) {
        dump_sandbox(sb);
        return;
    }
    int status = 0;
    if (expect(reaped_status(sb, child, &status) == 1, "the child was never reaped")) {
        expect_status(status, "exited 1", "the child");
    }
    std::vector<ExpectedLine> lines = startup_lines(launch.launcher);
    lines.push_back({LOG_ERR, child, row.error});
    expect_log(sb, lines);
    expect_equal(list_dir(photo_dir(env.depth)), {}, "the screenshots");
}

// --- What the trace of a capture shows -------------------------------------

// Runs the daemon under strace (`options`, writing `trace`), with the card
// holding the counter's directory, for one capture and the end of input;
// the trace's lines of the daemon's own thread (strace -f starts each with
// the thread's id; an emulator's helper threads sleep on their own) once
// the daemon and its tracer are gone, or nothing after a recorded failure.
std::vector<std::string> traced_run(Sandbox& sb, CaseEnv& env,
                                    const std::vector<std::string>& options)
{
    const std::string trace = "/tmp/daemon.trace";
    use_tool(env, strace_words(options, trace));
    if (!prepare(sb, env, default_config(env))) {
        return {};
    }
    plant_dir(std::string(sandbox_card) + "/photo");
    plant_dir(counter_dir());
    Launch launch;
    const pid_t daemon = start_traced_daemon(sb, env, &launch);
    if (daemon < 0 || !feed(sb, daemon, {syn()})) {
        return {};
    }
    finish(sb, daemon);
    if (!expect(wait_for(sb, wait_ms, [] { return namespace_processes().empty(); }),
                "a process was left behind")) {
        return {};
    }
    expect_equal(list_dir(photo_dir(env.depth)), screenshot_names(1, 2), "the screenshots");
    std::vector<std::string> lines;
    std::ifstream file(trace);
    const std::string own = std::to_string(daemon) + " ";
    for (std::string line; std::getline(file, line);) {
        if (line.rfind(own, 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

bool has(const std::string& line, const std::string& part)
{
    return line.find(part) != std::string::npos;
}

// The descriptor a traced call returned ("... = 5"), or "".
std::string result_of(const std::string& line)
{
    const std::size_t at = line.rfind(" = ");
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t end = line.find_first_not_of("0123456789", at + 3);
    return line.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3);
}

// Every pass ends with a pause of 25 microseconds (not milliseconds): two
// passes here, the capture's and the one that meets the end of input.
void pause_of_a_pass(Sandbox& sb, CaseEnv& env)
{
    const std::vector<std::string> lines =
        traced_run(sb, env, {"-e", "trace=nanosleep,clock_nanosleep"});
    int pauses = 0;
    for (const std::string& line : lines) {
        if (has(line, "nanosleep(")) {
            ++pauses;
            expect(has(line, "{tv_sec=0, tv_nsec=25000}"), "a pause other than 25 us: " + line);
        }
    }
    expect_equal(pauses, 2, "pauses in the trace");
}

// The counter is replaced, never rewritten in place: a temporary file
// beside it, created exclusively (a name planted there is never opened),
// written and flushed to the card with fsync, then renamed over the
// counter file.
void counter_replaced(Sandbox& sb, CaseEnv& env)
{
    const std::vector<std::string> lines =
        traced_run(sb, env, {"-e", "trace=openat,fsync,fdatasync,rename,renameat,renameat2"});
    const std::string temp = "\".lastscreenshot" + std::to_string(env.depth) + ".";
    const std::string counter = "\"lastscreenshot" + std::to_string(env.depth) + "\"";
    // Both captures save the counter; each save must show the three steps.
    int saves = 0;
    std::string fd;
    bool synced = false;
    for (const std::string& line : lines) {
        if (has(line, "openat(") && has(line, temp)) {
            expect(has(line, "O_CREAT") && has(line, "O_EXCL"),
                   "the counter's temporary file is not created exclusively: " + line);
            fd = result_of(line);
            synced = false;
        } else if (!fd.empty() && has(line, "fsync(" + fd + ")")) {
            synced = true;
        } else if (has(line, "rename") && has(line, temp) && has(line, counter)) {
            expect(!fd.empty() && synced, "renamed before an fsync of the new file: " + line);
            ++saves;
            fd.clear();
        }
    }
    expect_equal(saves, 2, "replacements of the counter file");
    expect_equal(read_text(counter_file(env.depth)), "2\n", "the counter file");
    expect_equal(list_dir(counter_dir()), {"lastscreenshot" + std::to_string(env.depth)},
                 "the counter directory");
}

// --- Registration ---------------------------------------------------------

std::vector<Case> traced_cases()
{
    std::vector<Case> cases;
    for (const ChildFailure& row : child_failures) {
        add_per_depth(cases, row.name,
                      [&row](Sandbox& sb, CaseEnv& env) { child_fails(sb, env, row); });
    }
    add_per_depth(cases, "pause_of_a_pass", pause_of_a_pass);
    add_per_depth(cases, "counter_replaced", counter_replaced);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Traced, Daemon, testing::ValuesIn(traced_cases()), case_name<Case>);

}  // namespace
