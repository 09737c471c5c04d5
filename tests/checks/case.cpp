/*
 * Runs a test body against a daemon in a simulated handheld and reports how it went. run_case
 * makes a Sandbox and a CaseEnv inside the isolated process and hands both to the body, which
 * calls prepare, start_daemon, feed or send_batch, and finish in that order. The steps check
 * themselves through expect, so a failure is recorded in GoogleTest's state and the return value
 * tells the body whether to go on. What comes back from the isolated process is an integer, which
 * expect_case_passes turns into the outcome of the test.
 */
#include "checks/case.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef KORVEL_WRAP_SCRIPT
#error "KORVEL_WRAP_SCRIPT must name tests/handheld/wrap.sh"
#endif

void add_per_depth(std::vector<Case>& cases, const std::string& name, const CaseBody& run)
{
    // The program's name goes in front because the same case is added once per depth and the test
    // names must differ: program "korveld16" and name "x" give "korveld16_x".
    for (const int depth : capture_depths()) {
        const std::string program = daemon_name(depth);
        cases.push_back({program + "_" + name, program, depth, run});
    }
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

SandboxConfig default_config(const CaseEnv& env)
{
    // env.depth and env.program must be set before this call, since both are copied into the
    // configuration here.
    SandboxConfig config;
    config.frame = varied_frame(env.depth);
    config.programs = {env.program};
    return config;
}

bool prepare(Sandbox& sb, CaseEnv& env, const SandboxConfig& config)
{
    // True only after use_tool has made the wrapper the first command word; a plain emulator
    // leaves it false. The empty test guards the access to element 0.
    const bool wrapped =
        !env.target.emulator.empty() && env.target.emulator[0] == sandbox_wrap_script;
    std::string script;
    if (wrapped) {
        // Read before sandbox_prepare, because the source tree may no longer be visible once the
        // sandbox is in place.
        std::ifstream source(KORVEL_WRAP_SCRIPT);
        std::stringstream text;
        text << source.rdbuf();
        script = text.str();
        // A file that cannot be opened also leaves the text empty, so this one check covers both
        // cases.
        if (!expect(!script.empty(), std::string("read ") + KORVEL_WRAP_SCRIPT)) {
            return false;
        }
    }
    std::string error;
    if (!expect(sandbox_prepare(sb, env.target, config, &error) == 1, "sandbox: " + error)) {
        return false;
    }
    if (wrapped) {
        // The path lies inside the sandbox, so this has to follow sandbox_prepare. The mode makes
        // the script executable.
        plant_file(sandbox_wrap_script, script, 0755);
    }
    // plant_file returns nothing, so its failure is picked up here; a failure recorded earlier in
    // the same test also makes this false.
    return !::testing::Test::HasFailure();
}

bool launch_and_expect(Sandbox& sb, const LaunchOptions& options, Launch* launch,
                       const std::string& status)
{
    std::string error;
    // The order matters: launch->status is looked at only after wait_launcher has reported
    // success.
    return expect(launch_program(sb, options, launch, &error) == 1, "launch: " + error) &&
           expect(wait_launcher(sb, *launch, wait_ms) == 1,
                  "the launcher did not exit within the wait") &&
           expect_status(launch->status, status, "the launcher");
}

pid_t start_daemon(Sandbox& sb, CaseEnv& env, Launch* launch, LaunchOptions options)
{
    // options is a copy, so filling in the default leaves the caller's object alone.
    if (options.program.empty()) {
        options.program = env.program;
    }
    if (!launch_and_expect(sb, options, launch, "exited 0")) {
        return -1;
    }
    const pid_t daemon = find_daemon(sb, *launch, wait_ms);
    // The pid is checked first, so wait_idle is not called without a process.
    if (!expect(daemon > 0, "no single daemon process after the launcher exited") ||
        !expect(wait_idle(sb, daemon, wait_ms) == 1,
                "the daemon never blocked reading /dev/input/event1")) {
        return -1;
    }
    return daemon;
}

void finish(Sandbox& sb, pid_t daemon)
{
    end_input(sb);
    // 0 as a wait status reads as "exited 0", so the status is checked only when wait_exit reports
    // 1; otherwise a daemon that is still running would pass.
    int status = 0;
    if (expect(wait_exit(sb, daemon, wait_ms, &status) == 1,
               "the daemon did not end after the end of input")) {
        expect_status(status, "exited 0", "the daemon");
    }
}

pid_t prepare_and_start(Sandbox& sb, CaseEnv& env, const SandboxConfig& config, Launch* launch)
{
    return prepare(sb, env, config) ? start_daemon(sb, env, launch) : -1;
}

bool send_batch(Sandbox& sb, pid_t daemon, const std::vector<InputEvent>& events)
{
    // Waiting first keeps this batch apart from the one before. Nothing waits afterwards, so the
    // daemon may still be working when this returns.
    return expect(wait_idle(sb, daemon, wait_ms) == 1, "the daemon is not waiting for input") &&
           expect(send_input(sb, encode_events(events, sb.target.layout)) == 1,
                  "cannot write to the input FIFO");
}

bool feed(Sandbox& sb, pid_t daemon, const std::vector<InputEvent>& events)
{
    return expect(feed_batch(sb, daemon, events, wait_ms) == 1,
                  "the daemon did not take a batch and wait for the next");
}

std::vector<ExpectedLine> startup_lines(pid_t launcher)
{
    return {{LOG_INFO, launcher, "starting"}, {LOG_NOTICE, launcher, "setting user to root"}};
}

std::vector<ExpectedLine> run_lines(const Launch& launch, pid_t daemon)
{
    std::vector<ExpectedLine> lines = startup_lines(launch.launcher);
    // This line is sent after the fork and so carries the daemon's pid: with launcher 10 and
    // daemon 12 the three pids are 10, 10, 12.
    lines.push_back({LOG_NOTICE, daemon, "terminated"});
    return lines;
}

void expect_pngs(CaseEnv& env, const std::vector<std::string>& names,
                 const std::vector<Rgba>& expected)
{
    for (const std::string& name : names) {
        expect_png(photo_dir(env.depth) + "/" + name, expected);
    }
}

int run_case(const Build& build, const std::string& program, int depth, const CaseBody& body,
             int timeout_seconds, Isolation isolation)
{
    return run_isolated(
        [&] {
            Sandbox sb;
            CaseEnv env;
            env.build = build;
            // The target starts out as the plain build; a body that wants a tool changes it
            // through use_tool before prepare.
            env.target = build;
            env.program = program;
            env.depth = depth;
            body(sb, env);
            // A skip reason is looked at before the failures, so it decides the result when both
            // are present.
            if (!env.skip_reason.empty()) {
                return skip_run(env.skip_reason);
            }
            if (::testing::Test::HasFailure()) {
                dump_sandbox(sb);
                return sandbox_fail;
            }
            return sandbox_pass;
        },
        timeout_seconds, isolation);
}

void expect_case_passes(const Build& build, const std::string& program, int depth,
                        const CaseBody& body, int timeout_seconds, Isolation isolation)
{
    const int result = run_case(build, program, depth, body, timeout_seconds, isolation);
    if (result == sandbox_skip) {
        // GTEST_SKIP returns from this function, so the comparison below is not reached. Any
        // result other than a pass or a skip fails the test there.
        GTEST_SKIP() << "cannot run here (the reason is printed above)";
    }
    EXPECT_EQ(result, sandbox_pass) << program << " in the simulated handheld";
}
